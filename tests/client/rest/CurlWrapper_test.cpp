#include "rest/CurlWrapper.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fakes/HttpTestServer.h"
#include "fakes/TestPki.h"
#include "support/TempDir.h"

namespace {

class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(CurlGlobalInit()); }
    void TearDown() override { CurlGlobalCleanup(); }
};

const auto* const g_curlEnv = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

// Answers each connection on 127.0.0.1 with a canned response, byte for byte.
class RawServer {
public:
    explicit RawServer(std::string response) : m_response(std::move(response))
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        listen(m_fd, 4);
        m_thread = std::thread([this] {
            for (;;) {
                int c = accept(m_fd, nullptr, nullptr);
                if (c < 0 || m_stop)
                    break;
                std::string req;
                char buf[4096];
                while (req.find("\r\n\r\n") == std::string::npos) {
                    ssize_t n = recv(c, buf, sizeof(buf), 0);
                    if (n <= 0)
                        break;
                    req.append(buf, static_cast<size_t>(n));
                }
                send(c, m_response.data(), m_response.size(), MSG_NOSIGNAL);
                close(c);
            }
        });
    }
    ~RawServer()
    {
        m_stop = true;
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        m_thread.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

private:
    std::string m_response;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class CurlWrapperTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        pki = kv::fakes::MakeTestPki(dir.path());
        server = std::make_unique<kv::fakes::HttpTestServer>(pki.serverCert, pki.serverKey);
        auto& s = server->server();
        s.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("Привет", "text/plain"); });
        s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
        s.Delete("/echo", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
        s.Get("/fail", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_header("Kolvane-Handled-Error", "yes");
            res.set_content("{\"Message\":\"boom\"}", "application/json");
        });
        s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            res.set_content("late", "text/plain");
        });
        s.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-First", "1");
            res.set_header("X-Both", "first");
            res.set_redirect("/hello");
        });
        s.Get("/away", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("https://localhost:" + std::to_string(server->port()) + "/hello");
        });
        s.Get("/downgrade", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("http://127.0.0.1:1/x"); });
        server->Start();
        curl.m_CaInfo = pki.caCert.string();
        curl.m_TimeOut = 20;
    }

    kv::test::TempDir dir;
    kv::fakes::TestPki pki;
    std::unique_ptr<kv::fakes::HttpTestServer> server;
    CurlWrapper curl;
};

}  // namespace

TEST_F(CurlWrapperTls, GetOverVerifiedTls)
{
    curl.m_UserAgent = "Brantex Kolvane Client";
    curl.AppendHeader("Kolvane-Session: abc");
    EXPECT_EQ(curl.Fetch(server->BaseUrl() + "/hello", CurlWrapper::kGet), "Привет");
    EXPECT_EQ(curl.m_HttpStatus, 200);
    EXPECT_EQ(curl.m_CurlResult, 0);
    EXPECT_EQ(curl.m_HeaderList, nullptr);
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("User-Agent"), "Brantex Kolvane Client");
    EXPECT_EQ(requests[0].Header("Kolvane-Session"), "abc");
    // The header list was used once: the next request carries no session.
    curl.Fetch(server->BaseUrl() + "/hello", CurlWrapper::kGet);
    EXPECT_EQ(server->Requests().at(1).Header("Kolvane-Session"), "");
}

TEST_F(CurlWrapperTls, VerificationCannotBeSwitchedOff)
{
    curl.m_CaInfo.clear();  // the system's bundle does not know the test CA
    curl.m_SslVerifyPeer = 0;
    curl.m_SslVerifyHost = 0;
    EXPECT_EQ(curl.Fetch(server->BaseUrl() + "/hello", CurlWrapper::kGet), "");
    EXPECT_EQ(curl.m_CurlResult, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_NE(curl.GetErrorBufferText(), "");
    EXPECT_TRUE(curl.m_ResponseHeaders.empty());
}

TEST_F(CurlWrapperTls, BodiesAreSentOnceAndWiped)
{
    curl.SetPostFields("{\"Password\":\"secret\"}");
    EXPECT_EQ(curl.Fetch(server->BaseUrl() + "/echo", CurlWrapper::kPost), "{\"Password\":\"secret\"}");
    EXPECT_TRUE(curl.m_PostFields.empty());
    // A DELETE right after carries no body; an empty POST neither.
    EXPECT_EQ(curl.Fetch(server->BaseUrl() + "/echo", CurlWrapper::kDelete), "");
    EXPECT_EQ(curl.m_HttpStatus, 200);
    EXPECT_EQ(curl.Fetch(server->BaseUrl() + "/echo", CurlWrapper::kPost), "");
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].body, "");
}

TEST_F(CurlWrapperTls, HttpErrorIsNoTransferFailure)
{
    EXPECT_EQ(curl.Fetch(server->BaseUrl() + "/fail", CurlWrapper::kGet), "{\"Message\":\"boom\"}");
    EXPECT_EQ(curl.m_HttpStatus, 500);
    EXPECT_EQ(curl.m_CurlResult, 0);
    EXPECT_TRUE(curl.HasResponseHeader("Kolvane-Handled-Error"));
    EXPECT_FALSE(curl.HasResponseHeader("kolvane-handled-error"));
}

TEST_F(CurlWrapperTls, TimeOutEndsAHungRequest)
{
    // The server answers only after 2.5 s: a time-out result shows the
    // request gave up before the answer came.
    curl.m_TimeOut = 1;
    EXPECT_EQ(curl.Fetch(server->BaseUrl() + "/slow", CurlWrapper::kGet), "");
    EXPECT_EQ(curl.m_CurlResult, CURLE_OPERATION_TIMEDOUT);
}

TEST_F(CurlWrapperTls, RedirectsAreCheckedHopByHop)
{
    // Same host: followed; the headers of both answers are kept.
    EXPECT_EQ(curl.Fetch(server->BaseUrl() + "/hop", CurlWrapper::kGet), "Привет");
    EXPECT_EQ(curl.m_ResponseHeaders["X-First"], "1");
    EXPECT_EQ(curl.m_ResponseHeaders.count("X-Both"), 1u);

    // Another host while a session header travels: refused before sending.
    server->ClearRequests();
    curl.AppendHeader("Kolvane-Session: abc");
    EXPECT_EQ(curl.Fetch(server->BaseUrl() + "/away", CurlWrapper::kGet), "");
    EXPECT_NE(curl.m_CurlResult, 0);
    EXPECT_EQ(server->Requests().size(), 1u);

    // The same request without secrets may go to the other host.
    EXPECT_EQ(curl.Fetch(server->BaseUrl() + "/away", CurlWrapper::kGet), "Привет");

    // Never from https to http.
    EXPECT_EQ(curl.Fetch(server->BaseUrl() + "/downgrade", CurlWrapper::kGet), "");
    EXPECT_NE(curl.m_CurlResult, 0);
}

TEST(CurlWrapperHeaders, ParsedFromTheRawText)
{
    RawServer raw("HTTP/1.1 200 OK\r\n"
                  "Kolvane-Handled-Error:  yes \r\n"
                  "X-Empty:\r\n"
                  "X-Twice: one\r\n"
                  "X-Twice: two\r\n"
                  "Content-Length: 2\r\n"
                  "Connection: close\r\n"
                  "\r\n"
                  "ok");
    CurlWrapper curl;
    curl.m_TimeOut = 10;
    EXPECT_EQ(curl.Fetch(raw.Url(), CurlWrapper::kGet), "ok");
    EXPECT_EQ(curl.m_ResponseHeaders["Kolvane-Handled-Error"], "yes");
    EXPECT_TRUE(curl.HasResponseHeader("X-Empty"));
    EXPECT_EQ(curl.m_ResponseHeaders["X-Empty"], "");
    EXPECT_EQ(curl.m_ResponseHeaders["X-Twice"], "two");
    EXPECT_EQ(curl.m_ResponseHeaders.count("HTTP/1.1 200 OK"), 0u);
    EXPECT_NE(curl.GetResponseHeaderText().find("HTTP/1.1 200 OK\r\n"), std::string::npos);
}

TEST(CurlWrapperProxy, ProxyWithoutTypeIsNotUsed)
{
    RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    CurlWrapper curl;
    curl.m_TimeOut = 10;
    curl.SetProxy("127.0.0.1");
    curl.SetProxyPort("1");  // nothing listens there
    EXPECT_EQ(curl.Fetch(raw.Url(), CurlWrapper::kGet), "ok");
    curl.m_ProxyType = CURLPROXY_HTTP;
    EXPECT_EQ(curl.Fetch(raw.Url(), CurlWrapper::kGet), "");
    EXPECT_EQ(curl.m_CurlResult, CURLE_COULDNT_CONNECT);
    curl.Reset();
    EXPECT_EQ(curl.m_ProxyType, -1);
    EXPECT_EQ(curl.m_ProxyHost, "");
    EXPECT_EQ(curl.m_TimeOut, 10);
}
