#include "fakes/TlsFakeHost.h"

#include <openssl/rand.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <stdexcept>
#include <utility>

namespace kv::fakes {

namespace {

// The server whose handler runs on this thread: each server answers on
// threads of its own, and marks them before routing a request.
thread_local const HttpTestServer* t_answering = nullptr;

}  // namespace

TlsFakeHost::TlsFakeHost(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    m_pki = MakeTestPki(folder);
}

TlsFakeHost::TlsFakeHost(TestPki pki) : m_pki(std::move(pki)) {}

TlsFakeHost::~TlsFakeHost()
{
    Stop();
}

HttpTestServer& TlsFakeHost::Serve(size_t keepAliveMax, const std::function<void(httplib::Server&)>& route)
{
    auto server = std::make_unique<HttpTestServer>(m_pki.serverCert, m_pki.serverKey);
    server->server().set_read_timeout(5, 0);
    server->server().set_keep_alive_max_count(keepAliveMax);
    server->server().set_pre_routing_handler(
        [answering = server.get()](const httplib::Request&, httplib::Response&) {
            t_answering = answering;
            return httplib::Server::HandlerResponse::Unhandled;
        });
    route(server->server());
    server->Start();
    m_servers.push_back(std::move(server));
    return *m_servers.back();
}

void TlsFakeHost::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_stopCv.notify_all();
    for (auto& server : m_servers)
        server->Stop();
}

void TlsFakeHost::Stop(HttpTestServer& server)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped.insert(&server);
    }
    m_stopCv.notify_all();
    server.Stop();
}

bool TlsFakeHost::WaitFor(std::chrono::milliseconds delay)
{
    const HttpTestServer* server = t_answering;
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_stopCv.wait_for(lock, delay, [&] { return m_stopping || m_stopped.count(server) != 0; });
}

bool TlsFakeHost::HoldAnswer(bool hang, std::chrono::milliseconds delay, httplib::Response& res)
{
    if (!hang) {
        WaitFor(delay);
        return false;
    }
    WaitFor(std::chrono::hours(1));
    res.status = 503;
    return true;
}

std::string RandomHex(size_t bytes)
{
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
        throw std::runtime_error("fake service: no random bytes");
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes);
    for (unsigned char b : raw) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

namespace {

int PortOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

}  // namespace

namespace {
// The header a dropping fault marks its answer with until it is dropped.
constexpr const char* kDropMark = "Kolvane-Fake-Drop";
}  // namespace

void TlsFakeHost::MarkDrop(httplib::Response& res)
{
    res.set_header(kDropMark, "yes");
}

void TlsFakeHost::DropIfMarked(HttpTestServer& server, const httplib::Request& req, httplib::Response& res)
{
    if (!res.has_header(kDropMark))
        return;
    server.RecordNow(req, res);
    DropConnection(req);
}

void TlsFakeHost::DropConnection(const httplib::Request& req)
{
    // The server library gives a handler no socket: the connection's socket
    // is found among the process's descriptors by its two ports and put
    // aside for /dev/null in the same descriptor, so that the peer sees the
    // connection end at once while the library's writes of the answer go
    // nowhere and its next read ends the connection as a client's close.
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return;
    std::vector<int> sockets;
    while (const dirent* entry = readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(fds))
            continue;
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
            continue;
        if (PortOf(local) == req.local_port && PortOf(peer) == req.remote_port)
            sockets.push_back(static_cast<int>(fd));
    }
    closedir(fds);
    for (int fd : sockets) {
        const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (nothing < 0)
            continue;
        shutdown(fd, SHUT_RDWR);
        dup2(nothing, fd);
        close(nothing);
    }
}

}  // namespace kv::fakes
