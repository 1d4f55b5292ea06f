#include "fakes/HttpTestServer.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <stdexcept>

namespace kv::fakes {

namespace {
// An answer whose request its handler recorded already.
constexpr const char* kRecordedMark = "Kolvane-Test-Recorded";
}  // namespace

namespace {

std::atomic<uint64_t> g_sequence{0};

#if defined(__SANITIZE_THREAD__)
// Runs each connection on the listening thread itself.
class InlineQueue : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// Debian's cpp-httplib is a shared library not built with ThreadSanitizer.
// Its request-line parser builds a static set of method names at the first
// request of the process and reads it at each later one; the check of that
// static's guard is inside the library and not seen, so a reading on a
// thread of another server is reported against the building. A suppression
// cannot name that set (the library's own functions have no names in the
// reports), and leaving out every call of the library hides its opening and
// closing of sockets, which then shows as races on the reused descriptors.
// So the first request is read here, on a thread the first server's starter
// joins before any server of the tests has a thread.
void ReadTheFirstRequestOfTheProcess()
{
    httplib::Server server;
    server.new_task_queue = [] { return new InlineQueue; };
    server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return;
    std::thread listening([&server] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        httplib::Client client("127.0.0.1", port);
        client.Get("/");
    }
    server.stop();
    listening.join();
}
#endif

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
#if defined(__SANITIZE_THREAD__)
    static std::once_flag firstRequest;
    std::call_once(firstRequest, ReadTheFirstRequestOfTheProcess);
#endif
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
