// What the fakes of the outside services over TLS share: a throw-away
// authority and server certificate of their own, their HTTPS servers on
// 127.0.0.1, and a stop (of them all or of one) that at once ends every
// answer a fault holds back (a delay or a hang), so that no server waits for
// a test that has ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fakes/HttpTestServer.h"
#include "fakes/TestPki.h"

namespace kv::fakes {

class TlsFakeHost {
public:
    // Makes the folder and the certificates in it.
    explicit TlsFakeHost(const std::filesystem::path& folder);
    // Serves with certificates made before (another fake's), so that a
    // client trusts both fakes alike.
    explicit TlsFakeHost(TestPki pki);
    ~TlsFakeHost();
    TlsFakeHost(const TlsFakeHost&) = delete;
    TlsFakeHost& operator=(const TlsFakeHost&) = delete;

    const TestPki& Pki() const { return m_pki; }

    // A started HTTPS server with the handlers `route` adds (it sets no
    // pre-routing handler: the host keeps that one); one connection serves up
    // to `keepAliveMax` requests, and an idle one ends after 5 s. The server
    // lives until Stop.
    HttpTestServer& Serve(size_t keepAliveMax, const std::function<void(httplib::Server&)>& route);

    // Ends every wait, then stops every server (their handlers have all
    // returned when it returns). A second call does nothing.
    void Stop();
    // The same for one server of the host: the waits of its answers end, and
    // it stops; the other servers go on.
    void Stop(HttpTestServer& server);
    // Called by a handler: waits for the delay, or less once the stop of its
    // server (or of the whole host) has begun; true when the stop ended the
    // wait.
    bool WaitFor(std::chrono::milliseconds delay);
    // A fault that holds a handler's answer back: a delay, after which the
    // answer goes on as usual (false), or a hang until its server stops,
    // which answers 503 (true).
    bool HoldAnswer(bool hang, std::chrono::milliseconds delay, httplib::Response& res);
    // Called by a handler after it did what the request asks: ends the
    // connection the request came on without a byte of the answer (what a
    // client sees when a front end or the network loses it).
    static void DropConnection(const httplib::Request& req);
    // A fault marks the answer to be dropped; once the handler is done,
    // DropIfMarked records the request on its server (which would record it
    // with its answer) and drops the connection.
    static void MarkDrop(httplib::Response& res);
    static void DropIfMarked(HttpTestServer& server, const httplib::Request& req, httplib::Response& res);

private:
    TestPki m_pki;
    std::vector<std::unique_ptr<HttpTestServer>> m_servers;
    std::mutex m_mutex;
    std::condition_variable m_stopCv;
    bool m_stopping = false;
    std::set<const HttpTestServer*> m_stopped;  // stopped alone
};

// `bytes` random bytes as lower-case hexadecimal text; throws when the
// random source fails.
std::string RandomHex(size_t bytes);

}  // namespace kv::fakes
