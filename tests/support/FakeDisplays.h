// The displays a program may be told of: a Wayland compositor as far as a
// program sees it before it speaks to it (a socket that takes connections),
// an X display no server answers, and whether Qt's plugin for Wayland is
// installed in Qt's own plugin folder (KV_QT_PLATFORM_PLUGINS).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/TempDir.h"

namespace kv::test {

class FakeCompositor {
public:
    explicit FakeCompositor(const std::filesystem::path& socket) : m_path(socket)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socket.string().size() >= sizeof address.sun_path)
            return;
        std::strcpy(address.sun_path, socket.c_str());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                          ::listen(m_fd, 16) != 0)) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~FakeCompositor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            std::error_code ignored;
            std::filesystem::remove(m_path, ignored);
        }
    }
    FakeCompositor(const FakeCompositor&) = delete;
    FakeCompositor& operator=(const FakeCompositor&) = delete;

    bool Listening() const { return m_fd >= 0; }

private:
    std::filesystem::path m_path;
    int m_fd = -1;
};

// A display name no X server of this machine answers to.
inline std::string DisplayWithoutServer()
{
    const std::string sockets = ReadFileBytes("/proc/net/unix");
    for (int number = 170; number < 400; ++number) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (!std::filesystem::exists(socket) && !std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock") &&
            sockets.find(socket + "\n") == std::string::npos)
            return ":" + std::to_string(number);
    }
    return ":399";
}

#ifdef KV_QT_PLATFORM_PLUGINS
inline bool QtHasWaylandPlugin()
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(KV_QT_PLATFORM_PLUGINS, error))
        if (entry.path().filename().string().rfind("libqwayland", 0) == 0)
            return true;
    return false;
}
#endif

}  // namespace kv::test
