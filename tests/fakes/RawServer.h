// A server on 127.0.0.1 (port chosen by the system) that answers every
// connection with the same bytes, over TLS or plain TCP, for tests that need
// an answer byte for byte (odd header lines, a compressed body) or need to
// know whether anything connected at all; or that ends every connection with
// a reset, once the client spoke or right after the TLS handshake.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace kv::fakes {

class RawServer {
public:
    enum class Behaviour {
        kAnswer,               // reads the request head and sends the bytes
        kResetOnFirstBytes,    // resets each connection once the client's first bytes came
        kResetAfterHandshake,  // TLS: completes the handshake, then resets without reading
    };
    // Plain TCP.
    explicit RawServer(std::string response);
    // TLS with the given certificate and key files.
    RawServer(std::string response, const std::filesystem::path& cert, const std::filesystem::path& key);
    // TLS, with a behaviour other than the answer.
    RawServer(Behaviour behaviour, const std::filesystem::path& cert, const std::filesystem::path& key);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    // "https://127.0.0.1:<port>/" or "http://127.0.0.1:<port>/".
    std::string Url() const;
    int port() const { return m_port; }
    // Connections accepted so far.
    int Connections() const { return m_connections.load(); }

private:
    RawServer(std::string response, Behaviour behaviour, const std::filesystem::path& cert,
              const std::filesystem::path& key);
    void Start();
    void Serve(int client);

    std::string m_response;
    Behaviour m_behaviour = Behaviour::kAnswer;
    SSL_CTX* m_tls = nullptr;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The bytes gzip-compressed (RFC 1952), for a body sent with
// "Content-Encoding: gzip".
std::string GzipCompress(const std::string& bytes);

}  // namespace kv::fakes
