#include "app/DesktopDisplay.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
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

// Empty when the X server answers within kXAnswerLimit. libxcb waits for
// the server's answer without end (a stopped server, a dead SSH forward)
// and goes back to waiting when a signal interrupts it: the connection is
// made in a child process, which is ended past the limit or when an end
// signal arrives.
std::string XProblem()
{
    const std::string display = Env("DISPLAY");
    if (display.empty())
        return "DISPLAY is not set";
    const pid_t child = ::fork();
    if (child == 0) {
        int screen = 0;
        xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
        ::_exit(xcb_connection_has_error(connection) ? 1 : 0);
    }
    if (child < 0)
        return std::string("the X display \"") + display + "\" cannot be asked: " + std::strerror(errno);
    const auto until = std::chrono::steady_clock::now() + kXAnswerLimit;
    std::string problem;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0
                       ? std::string()
                       : "the X display \"" + display + "\" cannot be opened";
        if (ended < 0 && errno != EINTR)
            return "the X display \"" + display + "\" cannot be asked: " + std::strerror(errno);
        if (kv::EndSignalArrived()) {
            problem = "the start ends (signal " + std::to_string(kv::EndSignalNumber()) + ") while the X display \"" +
                      display + "\" does not answer";
            break;
        }
        if (std::chrono::steady_clock::now() >= until) {
            problem = "the X display \"" + display + "\" does not answer within " +
                      std::to_string(kXAnswerLimit.count()) + " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return problem;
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
