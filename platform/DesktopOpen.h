// Opening a document or a web address with the desktop's own program. Only
// http and https addresses and existing local files are opened, never
// through a shell command line; the opening runs off the calling thread.
#pragma once

#include <string>

namespace kv::platform {

// What a text asks to open: an http(s) address, an existing local file (a
// path or a file:// address), or nothing that may be opened.
enum class eOpenTarget { Refused, WebAddress, LocalFile };
eOpenTarget ClassifyOpenTarget(const std::wstring& text);

class IDesktopOpener {
public:
    virtual ~IDesktopOpener() = default;
    // Starts the opening off the calling thread and returns at once; false
    // when the text is refused.
    virtual bool Open(const std::wstring& text) = 0;
};

// Opens through a launcher program (by default "xdg-open") started with the
// target as its only argument, on a short-lived thread that also waits for it.
class CLauncherOpener : public IDesktopOpener {
public:
    explicit CLauncherOpener(std::string launcher = "xdg-open");
    bool Open(const std::wstring& text) override;

private:
    std::string m_launcher;
};

// The opener in use; by default a CLauncherOpener.
IDesktopOpener& GetDesktopOpener();
void SetDesktopOpener(IDesktopOpener* opener);

}  // namespace kv::platform
