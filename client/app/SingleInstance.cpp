/*
 * Lets one process per instance name run as the first, with a lock file to decide which and a Unix
 * stream socket to carry a later start's text to it. A start calls Acquire(); the winner calls
 * Listen(), which runs Serve() on its own thread, and a start that finds the lock taken can call
 * HandOver(). The lock also guards the socket file: its path is removed and bound only while the
 * lock is held. The end of the stream marks the end of a message, so the sender's close is part of
 * the exchange.
 */
#include "app/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shared/Keccak.h"
#include "shared/TextConv.h"

namespace {

// The socket's address; a path longer than an address holds is reached
// through the folder's descriptor ("/proc/self/fd/<n>/<name>"), which stays
// open while the address is used.
class SocketAddress {
public:
    explicit SocketAddress(const std::string& path)
    {
        std::string usable = path;
        // On Linux an address holds 108 bytes with the final zero, so 107 characters fit. A
        // 60-character folder and a 56-character name give 60 + 9 + 56 + 5 = 130 for the socket;
        // through descriptor 7 this shrinks to 15 + 70 = 85.
        if (usable.size() >= sizeof(m_address.sun_path)) {
            const size_t slash = path.rfind('/');
            if (slash != std::string::npos) {
                m_folderFd = ::open(path.substr(0, slash + 1).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (m_folderFd >= 0)
                    usable = "/proc/self/fd/" + std::to_string(m_folderFd) + path.substr(slash);
            }
        }
        m_address.sun_family = AF_UNIX;
        m_valid = usable.size() < sizeof(m_address.sun_path);
        if (m_valid)
            std::memcpy(m_address.sun_path, usable.c_str(), usable.size() + 1);
    }
    ~SocketAddress()
    {
        if (m_folderFd >= 0)
            ::close(m_folderFd);
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    bool Valid() const { return m_valid; }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t Size() const { return sizeof(m_address); }

private:
    sockaddr_un m_address{};
    int m_folderFd = -1;
    bool m_valid = false;
};

// The first count characters of the text.
std::wstring FirstChars(const std::wstring& text, size_t count)
{
    return text.size() > count ? text.substr(0, count) : text;
}

}  // namespace

std::wstring GetInstanceName(const std::wstring& exePath)
{
    if (exePath.empty())
        return {};
    CKeccak keccak(224);
    return Utf8ToWide(keccak.HashWString(ToLowerW(exePath)));
}

std::string InstanceFolder(const std::wstring& dataFolder)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    // The variable counts only when it is an absolute path to an existing folder owned by this
    // user. Starts that arrive at different folders here do not see each other's lock.
    if (runtime && *runtime == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
        return runtime;
    std::string folder = WideToUtf8(dataFolder);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

CSingleInstance::CSingleInstance(const std::string& folder, const std::wstring& name)
    : m_base(folder + "/kolvane-" + WideToUtf8(name))
{
}

CSingleInstance::~CSingleInstance()
{
    // The socket file must go while the lock is still held: after the close, a new first start may
    // already have bound its own socket at this path.
    StopListening();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

bool CSingleInstance::Acquire()
{
    m_elsewhere = false;
    m_lockFd = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockFd < 0) {
        m_error = LockPath() + ": " + std::strerror(errno);
        return false;
    }
    // The kernel drops this lock when the descriptor closes, even after a crash, so a lock file
    // left on disk does not block a later start.
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            m_elsewhere = true;
        else
            m_error = LockPath() + ": " + std::strerror(errno);
        ::close(m_lockFd);
        m_lockFd = -1;
        return false;
    }
    return true;
}

bool CSingleInstance::HandOver(const std::wstring& text)
{
    const SocketAddress address(SocketPath());
    if (!address.Valid()) {
        m_error = SocketPath() + ": the path is too long";
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool sent = false;
    if (::connect(fd, address.Get(), address.Size()) == 0) {
        const std::string bytes = WideToUtf8(FirstChars(text, kMaxHandOverChars));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // True once the kernel took every byte; the receiver may not have read them yet. An empty
        // text sends nothing and still counts as sent.
        sent = done == bytes.size();
    } else {
        m_error = SocketPath() + ": " + std::strerror(errno);
    }
    ::close(fd);
    return sent;
}

bool CSingleInstance::Listen(Receiver receiver)
{
    if (m_lockFd < 0 || m_listenFd >= 0)
        return false;
    const SocketAddress address(SocketPath());
    if (!address.Valid()) {
        m_error = SocketPath() + ": the path is too long";
        return false;
    }
    // Holding the lock makes a socket file left by an earlier run ours.
    ::unlink(SocketPath().c_str());
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Only bind() needs the shortened address; chmod() and unlink() take the full path.
    if (m_listenFd < 0 || ::bind(m_listenFd, address.Get(), address.Size()) != 0 ||
        ::chmod(SocketPath().c_str(), 0600) != 0 || ::listen(m_listenFd, 4) != 0 || ::pipe2(m_wakeFds, O_CLOEXEC) != 0) {
        m_error = SocketPath() + ": " + std::strerror(errno);
        StopListening();
        return false;
    }
    m_receiver = std::move(receiver);
    m_thread = std::thread([this] { Serve(); });
    return true;
}

void CSingleInstance::StopListening()
{
    // The byte in the pipe ends the poll() in Serve(), which waits without a timeout. The join
    // comes before the closes because the thread still uses these descriptors. The receiver must
    // not call this, since it runs on the thread being joined. A repeated call finds nothing to
    // join and the descriptors at -1.
    if (m_thread.joinable()) {
        const char wake = 1;
        (void)!::write(m_wakeFds[1], &wake, 1);
        m_thread.join();
    }
    for (int* fd : {&m_listenFd, &m_wakeFds[0], &m_wakeFds[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (m_lockFd >= 0)
        ::unlink(SocketPath().c_str());
}

void CSingleInstance::Serve()
{
    // A character takes at most four bytes in UTF-8.
    constexpr size_t kMaxBytes = kMaxHandOverChars * 4;
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFds[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int peer = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            continue;
        ucred credentials{};
        socklen_t size = sizeof(credentials);
        if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != ::getuid()) {
            ::close(peer);
            continue;
        }
        // A peer that sends nothing does not hold the listener long.
        timeval timeout{2, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        std::string bytes;
        char buffer[256];
        bool complete = false;
        // The limit is 256 * 4 = 1024 bytes. After exactly 1024 the loop still makes the recv()
        // that can see the end of the stream; with more, it ends with complete false and the
        // message is dropped, as after a timeout or error.
        while (bytes.size() <= kMaxBytes) {
            const ssize_t n = ::recv(peer, buffer, sizeof(buffer), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                complete = true;
            if (n <= 0)
                break;
            bytes.append(buffer, static_cast<size_t>(n));
        }
        ::close(peer);
        if (!complete)
            continue;
        if (m_receiver)
            m_receiver(FirstChars(Utf8ToWide(bytes), kMaxHandOverChars));
    }
}
