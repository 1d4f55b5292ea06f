// The Qt side of the desktop seams (platform/MessageBox.h, FileDialogs.h,
// PrintDialog.h, TrayIcon.h, MessagePrompt.h): QMessageBox, QFileDialog,
// QPrintDialog and QSystemTrayIcon. Only the program's window code links it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/FileDialogs.h"
#include "platform/MessageBox.h"
#include "platform/MessagePrompt.h"
#include "platform/PrintDialog.h"
#include "platform/TrayIcon.h"

class QMessageBox;

namespace kv::platform {

// Whether Qt windows can be shown to a person: a QApplication exists and its
// platform is a real display (not "offscreen" or "minimal").
bool HasDisplay();

// The box of a request: its text as plain text, caption, icon and buttons.
void PrepareMessageBox(QMessageBox& box, const MessageBoxRequest& request);

// Message boxes on the UI thread; a call from another thread waits for the
// box there. Without a display the text goes to standard error and the
// question gets its cautious answer.
class CQtMessageBox : public IMessageBox, public IMessagePrompt {
public:
    eMessageAnswer Show(const MessageBoxRequest& request) override;
    void ShowError(const std::wstring& text, const std::wstring& caption) override;
};

class CQtFileDialogs : public IFileDialogs {
public:
    FileDialogAnswer Ask(const FileDialogRequest& request) override;
};

class CQtPrintDialog : public IPrintDialog {
public:
    PrintDialogAnswer Ask(const PrintDialogRequest& request) override;
};

// The Qt name filter of a (description, pattern) pair: "*.*" becomes "*",
// ';' between patterns becomes a blank.
std::wstring QtNameFilter(const std::wstring& description, const std::wstring& pattern);

// Installs the Qt implementations as the program's seams for its lifetime
// and puts the defaults back when it goes.
class CQtDesktop {
public:
    CQtDesktop();
    ~CQtDesktop();
    CQtDesktop(const CQtDesktop&) = delete;
    CQtDesktop& operator=(const CQtDesktop&) = delete;

private:
    CQtMessageBox m_messageBox;
    CQtFileDialogs m_fileDialogs;
    CQtPrintDialog m_printDialog;
};

}  // namespace kv::platform
