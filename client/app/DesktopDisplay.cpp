#include "app/DesktopDisplay.h"

#include <dirent.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/EndSignals.h"

namespace kv {

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The platform names Qt tries, in its order: those QT_QPA_PLATFORM names,
// else "wayland" in a Wayland session (WAYLAND_DISPLAY set, or the session
// type says so) and then "xcb".
std::vector<std::string> QtPlatforms()
{
    std::vector<std::string> names;
    const std::string chosen = Env("QT_QPA_PLATFORM");
    if (!chosen.empty()) {
        size_t start = 0;
        while (start <= chosen.size()) {
            const size_t end = std::min(chosen.find(';', start), chosen.size());
            const std::string entry = chosen.substr(start, end - start);
            const std::string name = Lower(entry.substr(0, entry.find(':')));
            if (!name.empty())
                names.push_back(name);
            start = end + 1;
        }
        return names;
    }
    if (std::getenv("WAYLAND_DISPLAY") || Env("XDG_SESSION_TYPE") == "wayland")
        names.push_back("wayland");
    names.push_back("xcb");
    return names;
}

// The folders Qt looks for its platform plugins in.
std::vector<std::string> PlatformPluginFolders()
{
    std::vector<std::string> folders;
    const auto add = [&folders](const std::string& list, const char* below) {
        size_t start = 0;
        while (start <= list.size()) {
            const size_t end = std::min(list.find(':', start), list.size());
            if (end > start)
                folders.push_back(list.substr(start, end - start) + below);
            start = end + 1;
        }
    };
    add(Env("QT_QPA_PLATFORM_PLUGIN_PATH"), "");
    add(Env("QT_PLUGIN_PATH"), "/platforms");
    folders.emplace_back(KV_QT_PLATFORM_PLUGINS);
    return folders;
}

// Qt has a plugin whose file name begins with 'prefix' ("libqwayland",
// "libqoffscreen"): without one it goes on to the next platform, or ends
// the process when it was told that one.
bool HasPlatformPlugin(const std::string& prefix)
{
    for (const std::string& folder : PlatformPluginFolders()) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            continue;
        bool found = false;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() + 2 &&
                name.compare(name.size() - 3, 3, ".so") == 0) {
                found = true;
                break;
            }
        }
        ::closedir(dir);
        if (found)
            return true;
    }
    return false;
}

// How long the X server may take to answer the connection.
constexpr std::chrono::seconds kXAnswerLimit{4};

// Waits until the socket is ready for 'events' or the time is up; an end
// signal ends the wait at once. 1 ready, 0 the time is up, -1 a signal.
int WaitForSocket(int fd, short events, std::chrono::steady_clock::time_point until)
{
    for (;;) {
        if (kv::EndSignalArrived())
            return -1;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        pollfd wait{fd, events, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (ready > 0)
            return 1;
    }
}

// How many host look-ups may run at once (those that outlived their probe
// included); a probe beyond that starts none and counts as late.
constexpr int kRunningLookupsLimit = 4;
std::atomic<int> g_runningLookups{0};

// A look-up of the X server's host by name, on a thread of its own, so that
// a resolver that never answers cannot hold the start: the probe waits for
// it only until its bound. Its state is shared by the probe and the thread
// and freed by whichever lets go of it last. The probe joins a thread whose
// look-up ended; one that is late is left to end by itself (the resolver's
// own time-outs end it), counted in g_runningLookups.
class HostLookup {
public:
    enum class eEnd { Found, NotFound, Late, Signalled };

    static std::shared_ptr<HostLookup> Start(const std::string& host, const std::string& service)
    {
        auto lookup = std::shared_ptr<HostLookup>(new HostLookup(host, service));
        if (g_runningLookups.fetch_add(1) >= kRunningLookupsLimit) {
            g_runningLookups.fetch_sub(1);
            lookup->m_tooMany = true;
            return lookup;
        }
        // The thread takes no signal: the end signals stay the main
        // thread's, as the probe's wait looks for them there.
        sigset_t all, before;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            lookup->m_thread = std::thread([lookup] { lookup->Run(); });
        } catch (const std::system_error&) {
            g_runningLookups.fetch_sub(1);
            lookup->m_failed = true;
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return lookup;
    }

    ~HostLookup()
    {
        if (m_result)
            ::freeaddrinfo(m_result);
    }

    // Waits for the end of the look-up until 'until' or an end signal.
    eEnd Wait(std::chrono::steady_clock::time_point until)
    {
        if (m_failed)
            return eEnd::NotFound;
        if (m_tooMany)
            return eEnd::Late;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_ended)
                return m_error == 0 ? eEnd::Found : eEnd::NotFound;
            if (kv::EndSignalArrived())
                return eEnd::Signalled;
            const auto now = std::chrono::steady_clock::now();
            if (now >= until)
                return eEnd::Late;
            m_changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(100)));
        }
    }

    // The addresses found, once Wait said Found; valid while the look-up is
    // held.
    const addrinfo* Addresses() const { return m_result; }

    // The probe lets go: the thread of a look-up that ended is joined; a
    // late one ends by itself.
    void Release()
    {
        if (!m_thread.joinable())
            return;
        bool ended = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ended = m_ended;
        }
        if (ended)
            m_thread.join();
        else
            m_thread.detach();
    }

    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

private:
    HostLookup(const std::string& host, const std::string& service) : m_host(host), m_service(service) {}

    void Run()
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* result = nullptr;
        const int error = ::getaddrinfo(m_host.c_str(), m_service.c_str(), &hints, &result);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_result = error == 0 ? result : nullptr;
            m_error = error == 0 ? 0 : error;
            m_ended = true;
        }
        m_changed.notify_all();
        g_runningLookups.fetch_sub(1);
    }

    const std::string m_host;
    const std::string m_service;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    addrinfo* m_result = nullptr;  // the thread's, until m_ended
    int m_error = 0;
    bool m_ended = false;
    bool m_failed = false;   // no thread could be made
    bool m_tooMany = false;  // kRunningLookupsLimit look-ups ran already
};

// A socket connected to the X server the way libxcb reaches it (a local
// display: the abstract and then the file socket; a host: TCP port 6000
// plus the display number), non-blocking; -1 when none takes the
// connection. 'signalled' when an end signal came meanwhile, 'late' when the
// host's look-up had not ended by 'until'.
int ConnectToXServer(const std::string& host, int number, std::chrono::steady_clock::time_point until, bool& signalled,
                     bool& late)
{
    signalled = false;
    late = false;
    const auto tryConnect = [&](int family, const sockaddr* address, socklen_t length) {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, address, length) == 0)
            return fd;
        if (errno == EINPROGRESS) {
            const int ready = WaitForSocket(fd, POLLOUT, until);
            int error = 0;
            socklen_t size = sizeof error;
            if (ready == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
                return fd;
            signalled = ready < 0;
        }
        ::close(fd);
        return -1;
    };
    std::string tcpHost = host;
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() + 1 >= sizeof address.sun_path)
            return -1;
        // The abstract name first, as libxcb tries it.
        std::memcpy(address.sun_path + 1, path.c_str(), path.size());
        int fd = tryConnect(AF_UNIX, reinterpret_cast<const sockaddr*>(&address),
                            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size()));
        if (fd < 0 && !signalled) {
            std::memset(address.sun_path, 0, sizeof address.sun_path);
            std::memcpy(address.sun_path, path.c_str(), path.size());
            fd = tryConnect(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
        // A local display without its socket is looked for on TCP too.
        if (fd >= 0 || signalled || !host.empty())
            return fd;
        tcpHost = "localhost";
    }
    const std::string name = tcpHost.size() > 2 && tcpHost.front() == '[' && tcpHost.back() == ']'
                                 ? tcpHost.substr(1, tcpHost.size() - 2)
                                 : tcpHost;
    const std::shared_ptr<HostLookup> lookup = HostLookup::Start(name, std::to_string(6000 + number));
    const HostLookup::eEnd end = lookup->Wait(until);
    signalled = end == HostLookup::eEnd::Signalled;
    late = end == HostLookup::eEnd::Late;
    int fd = -1;
    if (end == HostLookup::eEnd::Found)
        for (const addrinfo* a = lookup->Addresses(); a && fd < 0 && !signalled; a = a->ai_next)
            fd = tryConnect(a->ai_family, a->ai_addr, a->ai_addrlen);
    lookup->Release();
    return fd;
}

// Whether the X server answers the start of a connection within the limit:
// libxcb waits for its answer without end (a stopped server, a dead SSH
// forward) and goes back to waiting when a signal interrupts it, so the
// server is asked first, without the session's authority, on a socket of
// our own: any answer (a refusal for the authority too) shows it alive.
// Empty when it answers (or when the display's form is not known here:
// libxcb then decides alone); the socket that had the answer is then left
// in 'probe' for the caller to close (else -1).
std::string XServerSilence(const std::string& display, int& probe)
{
    probe = -1;
    char* host = nullptr;
    int number = 0;
    int screen = 0;
    if (!xcb_parse_display(display.c_str(), &host, &number, &screen))
        return {};
    const std::string hostName = host ? host : "";
    std::free(host);
    if (!hostName.empty() && hostName[0] == '/')
        return {};
    const auto until = std::chrono::steady_clock::now() + kXAnswerLimit;
    bool signalled = false;
    bool late = false;
    const int fd = ConnectToXServer(hostName, number, until, signalled, late);
    const auto signalText = [&display] {
        return "the start ends (signal " + std::to_string(kv::EndSignalNumber()) + ") while the X display \"" +
               display + "\" does not answer";
    };
    if (fd < 0 && late)
        return "the host of the X display \"" + display + "\" is not found within " +
               std::to_string(kXAnswerLimit.count()) + " s";
    if (fd < 0)
        return signalled ? signalText() : "the X display \"" + display + "\" cannot be opened";
    // The connection setup without authority (little-endian, protocol 11.0).
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const bool sent = ::send(fd, setup, sizeof setup, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof setup);
    const int ready = sent ? WaitForSocket(fd, POLLIN, until) : 1;
    // An X server resets when its last client goes, and refuses the
    // connections that come meanwhile: the probe's stays open until the
    // caller's own connection has its answer.
    if (ready == 1)
        probe = fd;
    else
        ::close(fd);
    if (ready < 0)
        return signalText();
    if (ready == 0)
        return "the X display \"" + display + "\" does not answer within " + std::to_string(kXAnswerLimit.count()) +
               " s";
    return {};
}

// Empty when the X server answers within kXAnswerLimit and takes a
// connection with the session's authority.
std::string XProblem()
{
    const std::string display = Env("DISPLAY");
    if (display.empty())
        return "DISPLAY is not set";
    int probe = -1;
    if (std::string silence = XServerSilence(display, probe); !silence.empty())
        return silence;
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (probe >= 0)
        ::close(probe);
    return error ? "the X display \"" + display + "\" cannot be opened" : std::string();
}

// Empty when the Wayland compositor's socket takes a connection.
std::string WaylandProblem()
{
    const std::string name = Env("WAYLAND_DISPLAY");
    if (name.empty())
        return "WAYLAND_DISPLAY is not set";
    std::string path = name;
    if (name[0] != '/') {
        const std::string runtime = Env("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return "the Wayland display \"" + name + "\" has no XDG_RUNTIME_DIR";
        path = runtime + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return "the Wayland display's path is too long: " + path;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("no socket for the Wayland display: ") + std::strerror(errno);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int error = errno;
    ::close(fd);
    return connected ? std::string()
                     : "the Wayland display \"" + path + "\" cannot be reached: " + std::strerror(error);
}

}  // namespace

std::string DesktopDisplayProblem()
{
    std::string problems;
    for (const std::string& platform : QtPlatforms()) {
        std::string problem;
        if (platform == "xcb")
            problem = XProblem();
        else if (platform.rfind("wayland", 0) == 0)
            problem = HasPlatformPlugin("libqwayland") ? WaylandProblem() : "Qt has no plugin for Wayland";
        else if (!HasPlatformPlugin("libq" + platform))
            // Qt ends the process on a platform it has no plugin for.
            problem = "Qt has no platform plugin \"" + platform + "\"";
        if (problem.empty())
            return problem;
        if (!problems.empty())
            problems += "; ";
        problems += problem;
    }
    return problems.empty() ? std::string("no platform for windows") : problems;
}

}  // namespace kv
