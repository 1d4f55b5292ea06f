// Opening a document or a web address with the desktop's own program. Only
// http and https addresses and existing local files are opened, never
// through a shell command line; the opening runs off the calling thread.
#pragma once

#include <list>
#include <mutex>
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
// target as its only argument, on a thread of the opener's own that also
// waits for it. The opener ends and joins its threads when it is destroyed;
// a launcher still running then (some wait for the program they started) is
// left to the desktop and not waited for.
class CLauncherOpener : public IDesktopOpener {
public:
    explicit CLauncherOpener(std::string launcher = "xdg-open");
    ~CLauncherOpener() override;
    CLauncherOpener(const CLauncherOpener&) = delete;
    CLauncherOpener& operator=(const CLauncherOpener&) = delete;
    bool Open(const std::wstring& text) override;

private:
    struct Launch;
    // Joins the threads whose launcher has ended.
    void JoinEnded();

    std::string m_launcher;
    int m_ending = -1;  // an event that is set when the opener ends
    std::mutex m_lock;
    std::list<Launch> m_launches;
};

// The opener in use; by default a CLauncherOpener.
IDesktopOpener& GetDesktopOpener();
void SetDesktopOpener(IDesktopOpener* opener);

}  // namespace kv::platform
