#include "fakes/HttpTestServer.h"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

namespace kv::fakes {

namespace {
// An answer whose request its handler recorded already.
constexpr const char* kRecordedMark = "Kolvane-Test-Recorded";
}  // namespace

namespace {

std::atomic<uint64_t> g_sequence{0};

}  // namespace

HttpTestServer::HttpTestServer() : m_server(std::make_unique<httplib::Server>()) {}

HttpTestServer::HttpTestServer(const std::filesystem::path& cert, const std::filesystem::path& key)
    : m_server(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())), m_tls(true)
{
    if (!m_server->is_valid())
        throw std::runtime_error("test server: bad certificate or key");
}

HttpTestServer::~HttpTestServer()
{
    Stop();
}

void HttpTestServer::Start()
{
    m_server->set_tcp_nodelay(true);
    // Recorded after the handler ran and before the answer goes out, so a
    // client that has its answer finds its request recorded.
    m_server->set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (res.has_header(kRecordedMark))
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_recording)
            m_requests.push_back({req.method, req.path, req.body, req.headers, req.target, ++g_sequence});
    });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("test server: cannot bind 127.0.0.1");
    // The server counts as started once its worker threads exist: httplib
    // says it runs before it makes them, and a test that counts the
    // process's threads would see them appear later.
    auto pool = std::make_shared<std::promise<void>>();
    auto made = std::make_shared<std::atomic<bool>>(false);
    m_server->new_task_queue = [pool, made] {
        auto* queue = new httplib::ThreadPool(CPPHTTPLIB_THREAD_POOL_COUNT);
        if (!made->exchange(true))
            pool->set_value();
        return queue;
    };
    std::future<void> poolMade = pool->get_future();
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    poolMade.wait();
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HttpTestServer::Stop()
{
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

std::string HttpTestServer::BaseUrl() const
{
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

void HttpTestServer::RecordNow(const httplib::Request& req, httplib::Response& res)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_recording)
        m_requests.push_back({req.method, req.path, req.body, req.headers, req.target, ++g_sequence});
    res.set_header(kRecordedMark, "yes");
}

std::vector<RecordedRequest> HttpTestServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void HttpTestServer::SetRecording(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recording = on;
}

void HttpTestServer::ClearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

}  // namespace kv::fakes
