// The system's open and save dialogs, as a seam: the file-dialog wrappers
// (client/shared/FileDialog.h) ask through it, the Qt implementation shows
// QFileDialog, tests answer with a scripted fake.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace kv::platform {

// Dialog results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Dialog flags (the values of the open-file-name record).
constexpr uint32_t OFN_OVERWRITEPROMPT = 0x00000002;
constexpr uint32_t OFN_HIDEREADONLY = 0x00000004;
constexpr uint32_t OFN_PATHMUSTEXIST = 0x00000800;
constexpr uint32_t OFN_FILEMUSTEXIST = 0x00001000;
constexpr uint32_t OFN_CREATEPROMPT = 0x00002000;
constexpr uint32_t OFN_NOREADONLYRETURN = 0x00008000;

struct FileDialogRequest {
    bool save = false;
    std::wstring defaultExtension;  // with or without the leading '.'
    std::wstring initialFileName;   // may be a pattern such as "*.sql"
    uint32_t flags = 0;
    std::vector<std::pair<std::wstring, std::wstring>> filters;  // (description, pattern) in order
    QWidget* parent = nullptr;
};

struct FileDialogAnswer {
    int result = IDCANCEL;  // IDOK, IDCANCEL or -1 when the dialog could not be shown
    std::wstring path;      // the chosen full path (IDOK only)
    int filterIndex = 0;    // 1-based index of the chosen filter (IDOK only; 0 = none)
};

class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    virtual FileDialogAnswer Ask(const FileDialogRequest& request) = 0;
};

// The dialogs in use. Without one installed every request answers -1 (no
// dialog can be shown).
IFileDialogs& GetFileDialogs();
void SetFileDialogs(IFileDialogs* dialogs);

}  // namespace kv::platform
