// The system's print dialog, as a seam: the printer and the page range are
// asked through it. The printer itself is a Qt object that only the Qt side
// creates and uses; here it is an opaque shared pointer.
#pragma once

#include <memory>

class QPrinter;
class QWidget;

namespace kv::platform {

struct PrintDialogRequest {
    int pageCount = 0;  // the allowed range is 1 .. pageCount
    int fromPage = 1;
    int toPage = 1;
    QWidget* parent = nullptr;
};

struct PrintDialogAnswer {
    int result = 2;                     // IDOK (1), IDCANCEL (2) or -1 when no dialog could be shown
    bool allPages = true;               // else fromPage .. toPage as entered
    int fromPage = 0;
    int toPage = 0;
    std::shared_ptr<QPrinter> printer;  // the chosen printer; null when there is none
};

class IPrintDialog {
public:
    virtual ~IPrintDialog() = default;
    virtual PrintDialogAnswer Ask(const PrintDialogRequest& request) = 0;
};

// The dialog in use. Without one installed every request answers -1.
IPrintDialog& GetPrintDialog();
void SetPrintDialog(IPrintDialog* dialog);

}  // namespace kv::platform
