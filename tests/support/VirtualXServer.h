// A virtual X server (Xvfb) of the test's own: it picks a free display
// itself (-displayfd) and listens on no TCP port; ended with the object.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace kv::test {

class VirtualXServer {
public:
    // Whether the server resets when its last client goes. A bare server
    // does (xvfb-run, a kiosk started by xinit); tests whose own connections
    // come and go use one that does not, as one refuses the connections that
    // come during its reset.
    enum class eReset { WhenTheLastClientGoes, Never };

    VirtualXServer() = default;
    VirtualXServer(const VirtualXServer&) = delete;
    VirtualXServer& operator=(const VirtualXServer&) = delete;
    // The server removes its socket and lock file on the way out.
    ~VirtualXServer() { Stop(); }

    // The path of Xvfb; empty when it is not installed.
    static std::string Program()
    {
        for (const char* path : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
            if (std::filesystem::exists(path))
                return path;
        return {};
    }

    // Starts the server, its output in 'output'; false when there is no
    // Xvfb or it named no display.
    bool Start(const std::filesystem::path& output, eReset reset, const std::string& screen = "1024x768x24")
    {
        const std::string xvfb = Program();
        int fds[2];
        if (xvfb.empty() || !m_display.empty() || ::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        std::vector<std::string> argv = {xvfb, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp"};
        if (reset == eReset::Never)
            argv.emplace_back("-noreset");
        argv.insert(argv.end(), {"-screen", "0", screen});
        const bool started = m_server.Start(argv, {}, output, fds[1]);
        ::close(fds[1]);
        // The server writes its display number and a line end once it listens.
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        while (started && ::poll(&wait, 1, 30000) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty())
            m_display = ":" + number;
        return !m_display.empty();
    }

    // ":<number>"; empty before a start that succeeded.
    const std::string& Display() const { return m_display; }

    void Stop()
    {
        if (m_server.Pid() > 0 && !m_stopped) {
            m_server.Signal(SIGTERM);
            m_server.WaitForEnd(std::chrono::seconds(30));
            m_stopped = true;
        }
    }

private:
    Child m_server;
    std::string m_display;
    bool m_stopped = false;
};

}  // namespace kv::test
