// An HTTP or HTTPS server on 127.0.0.1 (port chosen by the system) running
// on its own thread for the length of a test, recording every request.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::fakes {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
    std::string target;  // the path with its query, as sent
    // Order of recording among every server of the process: requests of
    // several servers merge in the order they were answered.
    uint64_t sequence = 0;

    std::string Header(const std::string& name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class HttpTestServer {
public:
    // Plain HTTP.
    HttpTestServer();
    // HTTPS with the given certificate and key files.
    HttpTestServer(const std::filesystem::path& cert, const std::filesystem::path& key);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Handlers are added before Start().
    httplib::Server& server() { return *m_server; }
    void Start();
    void Stop();

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
    std::string BaseUrl() const;

    std::vector<RecordedRequest> Requests() const;
    // Records the request from within its handler (before a handler ends
    // the connection without an answer, so that the client finds it
    // recorded); the answer is marked so that it is not recorded again.
    void RecordNow(const httplib::Request& req, httplib::Response& res);
    void ClearRequests();
    // Off: requests are answered but not recorded (benchmarks of large posts).
    void SetRecording(bool on);

private:
    std::unique_ptr<httplib::Server> m_server;
    bool m_tls = false;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
    bool m_recording = true;
};

}  // namespace kv::fakes
