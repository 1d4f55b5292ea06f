/*
 * Serves a loopback socket from a single thread that takes connections one after another, so a
 * client that stays silent holds up the next one. The constructors set the answer, the behaviour
 * and any TLS context before Start binds the socket and launches the thread; the port is therefore
 * known once construction ends. Serve handles one connection according to the behaviour, and the
 * accept loop closes its descriptor afterwards. A null TLS context means plain TCP throughout.
 */
#include "fakes/RawServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <stdexcept>

namespace kv::fakes {

RawServer::RawServer(std::string response) : m_response(std::move(response))
{
    Start();
}

RawServer::RawServer(Behaviour behaviour, const std::filesystem::path& cert, const std::filesystem::path& key)
    : RawServer(std::string(), behaviour, cert, key)
{
}

RawServer::RawServer(std::string response, const std::filesystem::path& cert, const std::filesystem::path& key)
    : RawServer(std::move(response), Behaviour::kAnswer, cert, key)
{
}

RawServer::RawServer(std::string response, Behaviour behaviour, const std::filesystem::path& cert,
                     const std::filesystem::path& key)
    : m_response(std::move(response)), m_behaviour(behaviour)
{
    m_tls = SSL_CTX_new(TLS_server_method());
    if (!m_tls || SSL_CTX_use_certificate_chain_file(m_tls, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_tls, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        // The destructor does not run when this constructor throws, so the context is released
        // here; SSL_CTX_free accepts null.
        SSL_CTX_free(m_tls);
        throw std::runtime_error("raw server: bad certificate or key");
    }
    Start();
}

void RawServer::Start()
{
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which makes the system pick a free one; getsockname then writes the chosen
    // port back into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || listen(m_fd, 8) != 0) {
        if (m_fd >= 0)
            close(m_fd);
        SSL_CTX_free(m_tls);
        throw std::runtime_error("raw server: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] {
        for (;;) {
            const int client = accept(m_fd, nullptr, nullptr);
            if (client < 0 || m_stop)
                break;
            // Counted before Serve, so a connection whose handshake fails counts too.
            ++m_connections;
            Serve(client);
            close(client);
        }
    });
}

void RawServer::Serve(int client)
{
    // A close with a zero linger time sends a reset instead of a FIN.
    const auto reset = [client] {
        // Only sets the option; the reset goes out when the accept loop closes the descriptor.
        const linger now{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
    };
    // Comes before any TLS work, so with a certificate the first bytes are the client's handshake
    // message and the handshake is never answered.
    if (m_behaviour == Behaviour::kResetOnFirstBytes) {
        // After the client's first bytes: its connection is made, so the
        // reset ends the conversation, not the connecting.
        char first[64];
        if (recv(client, first, sizeof(first), 0) > 0)
            reset();
        return;
    }
    SSL* tls = nullptr;
    if (m_tls) {
        tls = SSL_new(m_tls);
        SSL_set_fd(tls, client);
        if (SSL_accept(tls) != 1) {
            SSL_free(tls);
            return;
        }
        if (m_behaviour == Behaviour::kResetAfterHandshake) {
            // Freed without SSL_shutdown, so no TLS closing message precedes the reset. The
            // descriptor stays open, because SSL_set_fd does not hand over its ownership.
            SSL_free(tls);
            return reset();
        }
    }
    auto receive = [&](char* buffer, int size) {
        return tls ? SSL_read(tls, buffer, size) : static_cast<int>(recv(client, buffer, static_cast<size_t>(size), 0));
    };
    std::string request;
    char buffer[4096];
    // The blank line that ends the head may be split between two reads, so the search covers all
    // the text so far. If the client stops early, the answer is still sent.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = receive(buffer, sizeof(buffer));
        if (n <= 0)
            break;
        request.append(buffer, static_cast<size_t>(n));
    }
    if (tls) {
        SSL_write(tls, m_response.data(), static_cast<int>(m_response.size()));
        SSL_shutdown(tls);
        SSL_free(tls);
    } else {
        // Without MSG_NOSIGNAL, a client that has already gone would raise SIGPIPE, which by
        // default ends the whole test process.
        send(client, m_response.data(), m_response.size(), MSG_NOSIGNAL);
    }
}

RawServer::~RawServer()
{
    m_stop = true;
    // Wakes the thread blocked in accept, without which the join would not return. The join also
    // waits for a connection still in Serve, which is why the TLS context is freed only after it.
    shutdown(m_fd, SHUT_RDWR);
    close(m_fd);
    m_thread.join();
    SSL_CTX_free(m_tls);
}

std::string RawServer::Url() const
{
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + "/";
}

std::string GzipCompress(const std::string& bytes)
{
    z_stream z{};
    // 15 is the largest window, 32 KiB, and the added 16 asks zlib for a gzip header and trailer
    // instead of its own format.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip: deflateInit2");
    // The buffer has the upper bound for this input, so a single deflate call with Z_FINISH can
    // complete the stream; the string is cut to the real length afterwards.
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // Checked after deflateEnd, so the stream's memory is released on failure too.
    if (result != Z_STREAM_END)
        throw std::runtime_error("gzip: deflate");
    return out;
}

}  // namespace kv::fakes
