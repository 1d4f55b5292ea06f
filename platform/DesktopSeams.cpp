/*
 * Holds the process-wide message box, file dialogs, print dialog, desktop opener and tray icon
 * factory, each replaceable at run time and each with a fallback that needs no desktop toolkit. A
 * getter reads its slot under one shared lock and returns the installed object, or a static
 * fallback when the slot is null. The launcher-based opener first classifies a text, then turns it
 * into a single argument, and then starts the launcher on a thread that is joined by a later
 * opening or by the destructor. Two text functions add invisible break points to long runs of
 * characters and take them out again from copied text.
 */
#include "platform/DesktopOpen.h"
#include "platform/FileDialogs.h"
#include "platform/MessageBox.h"
#include "platform/PrintDialog.h"
#include "platform/TrayIcon.h"
#include "platform/Utf8.h"

#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace kv::platform {

namespace {

// Guards the five slots below, but only while a slot is read or written. The pointers are not
// owned, and a getter's reference is used after the lock is released, so an installed object must
// outlive its last user.
std::mutex g_lock;
IMessageBox* g_messageBox = nullptr;
IFileDialogs* g_fileDialogs = nullptr;
IPrintDialog* g_printDialog = nullptr;
IDesktopOpener* g_opener = nullptr;
std::function<std::unique_ptr<ITrayIcon>()> g_trayFactory;

class StandardErrorBox : public IMessageBox {
public:
    eMessageAnswer Show(const MessageBoxRequest& request) override { return ShowOnStandardError(request); }
};

class NoFileDialogs : public IFileDialogs {
public:
    FileDialogAnswer Ask(const FileDialogRequest&) override { return FileDialogAnswer{-1, {}, 0}; }
};

class NoPrintDialog : public IPrintDialog {
public:
    PrintDialogAnswer Ask(const PrintDialogRequest&) override
    {
        PrintDialogAnswer answer;
        answer.result = -1;
        return answer;
    }
};

// Remembers only whether it was shown or hidden, so callers can use it like a real icon while
// IsAvailable stays false.
class SilentTrayIcon : public ITrayIcon {
public:
    bool IsAvailable() const override { return false; }
    bool SetIcon(const std::vector<uint8_t>&) override { return false; }
    void SetToolTip(const std::wstring&) override {}
    void SetMenu(const std::vector<TrayMenuItem>&) override {}
    void Show() override { m_visible = true; }
    void Hide() override { m_visible = false; }
    bool IsVisible() const override { return m_visible; }
    void ShowMessage(const std::wstring&, const std::wstring&, int) override {}

private:
    bool m_visible = false;
};

// The slot comes in by reference so that it is read after the lock is taken; passed by value, it
// would be copied before.
template <typename T>
T* Installed(T* const& slot)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return slot;
}

template <typename T>
void Install(T*& slot, T* value)
{
    std::lock_guard<std::mutex> lock(g_lock);
    slot = value;
}

// The prefix must be given in lower case, because only the text's letters are folded, and only A
// to Z, whatever the locale.
bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        wchar_t c = text[i];
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

int HexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// The local path a text names: a plain path, or a file:// address whose
// escapes are decoded (UTF-8 bytes). Empty when the address is malformed.
std::string LocalPathOf(const std::wstring& text)
{
    if (!StartsWithNoCase(text, L"file://"))
        return EncodeUtf8(text);
    std::wstring rest = text.substr(7);
    if (StartsWithNoCase(rest, L"localhost/"))
        rest = rest.substr(9);
    if (rest.empty() || rest[0] != L'/')
        return {};
    const std::string encoded = EncodeUtf8(rest);
    std::string path;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            path += encoded[i];
            continue;
        }
        // Both hex digits must be there: "%4" at the end is malformed.
        if (i + 2 >= encoded.size())
            return {};
        const int high = HexValue(static_cast<wchar_t>(encoded[i + 1]));
        const int low = HexValue(static_cast<wchar_t>(encoded[i + 2]));
        // "%00" is refused too, since a zero byte would cut the path short wherever it is passed
        // on as a C string.
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return {};
        // "%2F" gives 2 * 16 + 15 = 47, a slash. Bytes are appended as they come, so "%C3%A9"
        // becomes the two UTF-8 bytes of one character.
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return path;
}

// The argument handed to the launcher for an accepted target: the address
// itself, or the local file's absolute path (so it never reads as an option).
std::string LauncherArgument(const std::wstring& text, eOpenTarget kind)
{
    if (kind == eOpenTarget::WebAddress)
        return EncodeUtf8(text);
    // Failure is reported through the error code, not thrown; it becomes an empty argument, which
    // Open turns into false.
    std::error_code error;
    const auto absolute = std::filesystem::absolute(LocalPathOf(text), error);
    return error ? std::string() : absolute.lexically_normal().string();
}

}  // namespace

eMessageAnswer ShowOnStandardError(const MessageBoxRequest& request)
{
    std::string out;
    if (!request.caption.empty())
        out = EncodeUtf8(request.caption) + ": ";
    out += EncodeUtf8(request.text);
    out += '\n';
    // The line is built first and written in one call, so output from other threads cannot land in
    // the middle of it.
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
    return UnansweredResult(request.buttons);
}

namespace {

// The text as the box shows it; `added` (when given) marks each character
// of it the box added.
std::wstring ShownWithBreaks(const std::wstring& text, size_t longestRun, std::vector<bool>* added)
{
    std::wstring shown;
    // Zero means no breaking, and leaving here also keeps the division below from dividing by
    // zero.
    if (longestRun == 0) {
        if (added)
            added->assign(text.size(), false);
        return text;
    }
    shown.reserve(text.size() + text.size() / longestRun);
    if (added)
        added->reserve(shown.capacity());
    size_t run = 0;
    for (const wchar_t c : text) {
        // A zero-width space already in the text restarts the run like a blank does, and is marked
        // as not added, so it survives the way back.
        if (c == L' ' || c == L'\n' || c == L'\u200B') {
            run = 0;
        } else if (++run > longestRun) {
            // The break goes before the character that would exceed the run, and that character
            // counts as the first of the next. With a limit of 4, ten letters are shown as 4, 4
            // and 2 with two breaks.
            shown += L'\u200B';
            if (added)
                added->push_back(true);
            run = 1;
        }
        shown += c;
        if (added)
            added->push_back(false);
    }
    return shown;
}

}  // namespace

std::wstring WithBreakOpportunities(const std::wstring& text, size_t longestRun)
{
    return ShownWithBreaks(text, longestRun, nullptr);
}

// Rebuilds the shown text to learn which characters were added, so text and longestRun must be the
// same as those given to WithBreakOpportunities. A copy that is not found in the shown text is
// returned unchanged.
std::wstring WithoutAddedBreaks(const std::wstring& text, const std::wstring& copied, size_t longestRun,
                                size_t shownAt)
{
    std::vector<bool> added;
    const std::wstring shown = ShownWithBreaks(text, longestRun, &added);
    if (shown == text || copied.empty())
        return copied;
    // The box copied whole: its text stands in the copy as shown.
    if (const size_t at = copied.find(shown); at != std::wstring::npos)
        return std::wstring(copied).replace(at, shown.size(), text);
    // A selection: a part of the text as shown, at its place when known.
    const size_t at = shownAt < shown.size() && shown.compare(shownAt, copied.size(), copied) == 0
                          ? shownAt
                          : shown.find(copied);
    if (at == std::wstring::npos)
        return copied;
    std::wstring kept;
    kept.reserve(copied.size());
    // The range is within bounds, because both ways of finding the place match the whole of the
    // copied text. The place matters when the same characters occur twice, once with an added
    // break and once with one of the text's own.
    for (size_t i = at; i < at + copied.size(); ++i)
        if (!added[i])
            kept += shown[i];
    return kept;
}

eMessageAnswer UnansweredResult(eMessageButtons buttons)
{
    // Picks the answer that commits to least: Cancel where the box offers it, No for a yes/no
    // question. A value outside the enumeration also ends as Cancel.
    switch (buttons) {
    case eMessageButtons::Ok:
        return eMessageAnswer::Ok;
    case eMessageButtons::YesNo:
        return eMessageAnswer::No;
    case eMessageButtons::OkCancel:
    case eMessageButtons::YesNoCancel:
        break;
    }
    return eMessageAnswer::Cancel;
}

IMessageBox& GetMessageBox()
{
    static StandardErrorBox fallback;
    IMessageBox* box = Installed(g_messageBox);
    return box ? *box : fallback;
}

void SetMessageBox(IMessageBox* box)
{
    Install(g_messageBox, box);
}

void ShowMessage(const std::wstring& text, const std::wstring& caption, eMessageIcon icon, QWidget* parent)
{
    MessageBoxRequest request;
    request.text = text;
    request.caption = caption;
    request.icon = icon;
    request.parent = parent;
    GetMessageBox().Show(request);
}

bool AskYesNo(const std::wstring& text, const std::wstring& caption, QWidget* parent)
{
    MessageBoxRequest request;
    request.text = text;
    request.caption = caption;
    request.icon = eMessageIcon::Question;
    request.buttons = eMessageButtons::YesNo;
    request.parent = parent;
    // Anything but Yes counts as no, so with no box installed the fallback prints the question and
    // the caller gets false.
    return GetMessageBox().Show(request) == eMessageAnswer::Yes;
}

IFileDialogs& GetFileDialogs()
{
    static NoFileDialogs fallback;
    IFileDialogs* dialogs = Installed(g_fileDialogs);
    return dialogs ? *dialogs : fallback;
}

void SetFileDialogs(IFileDialogs* dialogs)
{
    Install(g_fileDialogs, dialogs);
}

IPrintDialog& GetPrintDialog()
{
    static NoPrintDialog fallback;
    IPrintDialog* dialog = Installed(g_printDialog);
    return dialog ? *dialog : fallback;
}

void SetPrintDialog(IPrintDialog* dialog)
{
    Install(g_printDialog, dialog);
}

std::unique_ptr<ITrayIcon> CreateTrayIcon()
{
    std::function<std::unique_ptr<ITrayIcon>()> factory;
    {
        // The factory is copied under the lock but called outside it; the mutex is not recursive,
        // so a factory that used one of these getters or setters would otherwise deadlock.
        std::lock_guard<std::mutex> lock(g_lock);
        factory = g_trayFactory;
    }
    if (factory)
        if (auto icon = factory())
            return icon;
    // Reached with no factory or when it returns null, so callers always get an icon object.
    return std::make_unique<SilentTrayIcon>();
}

void SetTrayIconFactory(std::function<std::unique_ptr<ITrayIcon>()> factory)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_trayFactory = std::move(factory);
}

eOpenTarget ClassifyOpenTarget(const std::wstring& text)
{
    if (text.empty())
        return eOpenTarget::Refused;
    for (wchar_t c : text)
        if (c < 0x20 || c == 0x7F)
            return eOpenTarget::Refused;
    if (StartsWithNoCase(text, L"http://") || StartsWithNoCase(text, L"https://")) {
        const size_t hostStart = text.find(L"//") + 2;
        if (hostStart >= text.size() || text[hostStart] == L'/' || text.find(L' ') != std::wstring::npos)
            return eOpenTarget::Refused;
        return eOpenTarget::WebAddress;
    }
    // Any other scheme ("mailto:", "javascript:", "smb://", ...) is refused.
    const size_t colon = text.find(L':');
    if (colon != std::wstring::npos && !StartsWithNoCase(text, L"file://")) {
        // A colon marks a scheme only when no slash comes before it: "mailto:a" is refused while
        // "/tmp/a:b" goes on as a path. A bare file name "a:b" is refused as well, but "./a:b" is
        // not.
        const size_t slash = text.find(L'/');
        if (slash == std::wstring::npos || colon < slash)
            return eOpenTarget::Refused;
    }
    const std::string path = LocalPathOf(text);
    if (path.empty())
        return eOpenTarget::Refused;
    std::error_code error;
    // Links are followed, so a link to a file is accepted; folders, devices and missing paths are
    // refused. A relative path is taken from the current folder.
    if (!std::filesystem::is_regular_file(path, error) || error)
        return eOpenTarget::Refused;
    return eOpenTarget::LocalFile;
}

// The thread sets `ended` through a reference, so a Launch must not move while it runs; a
// std::list keeps its elements in place when others are added or erased.
struct CLauncherOpener::Launch {
    std::thread thread;
    std::atomic<bool> ended{false};
};

// If the event cannot be created, m_ending is -1 and the launch threads fall back to waiting for
// their launcher to exit, which the destructor then waits for too.
CLauncherOpener::CLauncherOpener(std::string launcher)
    : m_launcher(std::move(launcher)), m_ending(::eventfd(0, EFD_CLOEXEC))
{
}

CLauncherOpener::~CLauncherOpener()
{
    if (m_ending >= 0) {
        const uint64_t one = 1;
        // The event must be set before the joins, as the threads may be blocked in poll. Nobody
        // reads it back, so it stays readable and one write wakes every thread.
        while (::write(m_ending, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    std::lock_guard<std::mutex> lock(m_lock);
    for (Launch& launch : m_launches)
        if (launch.thread.joinable())
            launch.thread.join();
    m_launches.clear();
    // Closed only after the joins, because the threads poll this descriptor until they end.
    if (m_ending >= 0)
        ::close(m_ending);
}

// The caller must hold m_lock. Since `ended` is the last thing a thread sets, the join here
// returns almost at once.
void CLauncherOpener::JoinEnded()
{
    for (auto it = m_launches.begin(); it != m_launches.end();) {
        if (it->ended.load() || !it->thread.joinable()) {
            if (it->thread.joinable())
                it->thread.join();
            it = m_launches.erase(it);
        } else {
            ++it;
        }
    }
}

bool CLauncherOpener::Open(const std::wstring& text)
{
    const eOpenTarget kind = ClassifyOpenTarget(text);
    if (kind == eOpenTarget::Refused)
        return false;
    const std::string argument = LauncherArgument(text, kind);
    if (argument.empty())
        return false;
    // The launcher is started and reaped on a thread of its own so that a
    // slow desktop never holds the caller. The thread stops waiting when
    // the opener ends.
    std::lock_guard<std::mutex> lock(m_lock);
    // Ended threads are collected only here and in the destructor, so between openings a finished
    // one may stay in the list.
    JoinEnded();
    Launch& launch = m_launches.emplace_back();
    // Strings and descriptor are captured by value, so the thread touches nothing of the opener
    // but its own `ended` flag.
    launch.thread = std::thread([launcher = m_launcher, argument, ending = m_ending, &ended = launch.ended] {
        std::string program = launcher;
        std::string target = argument;
        // argv needs writable characters, hence the local copies. The target is one element of the
        // array, so spaces or quotes in it are never split or interpreted.
        std::vector<char*> argv{program.data(), target.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0) {
            // (Debian's C library declares pidfd_open without C linkage.)
            const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
            // Stays true when either descriptor is missing; waitpid below then blocks until the
            // launcher exits.
            bool reap = true;
            if (process >= 0 && ending >= 0) {
                pollfd events[2] = {{process, POLLIN, 0}, {ending, POLLIN, 0}};
                while (::poll(events, 2, -1) < 0 && errno == EINTR) {
                }
                // A process descriptor becomes readable when its process ends, so waitpid then
                // returns without blocking. If only the ending event fired, the launcher is still
                // running and waiting for it would hold up the destructor.
                reap = (events[0].revents & POLLIN) != 0;
            }
            if (process >= 0)
                ::close(process);
            int status = 0;
            while (reap && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        // Set after a failed start as well, so that JoinEnded can collect the thread.
        ended.store(true);
    });
    // True means the target was accepted and a thread started; a launcher that cannot be run is
    // not reported.
    return true;
}

IDesktopOpener& GetDesktopOpener()
{
    static CLauncherOpener fallback;
    IDesktopOpener* opener = Installed(g_opener);
    return opener ? *opener : fallback;
}

void SetDesktopOpener(IDesktopOpener* opener)
{
    Install(g_opener, opener);
}

}  // namespace kv::platform
