/*
 * Runs CurlWrapper against local servers and checks what it sends, follows, refuses and keeps. An
 * environment starts libcurl for the whole run; each fixture then makes its own certificates and
 * points the wrapper at their CA. CurlWrapperTls offers routes on an HTTP server, while
 * CurlWrapperRaw serves one fixed text. A test sets the wrapper's fields, calls Fetch, and reads
 * the returned body along with the status, curl result, headers and error text left in the
 * wrapper. Body and header list serve one Fetch; settings such as the time-out and CA file stay.
 */
#include "rest/CurlWrapper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fakes/HttpTestServer.h"
#include "fakes/RawServer.h"
#include "fakes/TestPki.h"
#include "support/TempDir.h"

namespace {

// libcurl's global set-up must come before the first transfer and its clean-up after the last, so
// both are tied to the test run and not to a fixture.
class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(CurlGlobalInit()); }
    void TearDown() override { CurlGlobalCleanup(); }
};

// Static initialisation registers the environment before the tests run. The variable exists just
// for the call; googletest owns and deletes the object.
const auto* const g_curlEnv = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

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
        // The redirect leads to the same server and port under the name localhost, so a changed
        // host name is what the wrapper has to notice. The port is read at request time, after
        // Start.
        s.Get("/away", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("https://localhost:" + std::to_string(server->port()) + "/hello");
        });
        s.Get("/downgrade", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("http://127.0.0.1:1/x"); });
        s.Get("/file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/hostname"); });
        // 8 MiB of blanks, about 8 KiB on the wire.
        s.Get("/bomb", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(bomb, "application/octet-stream");
        });
        s.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(3000, 'x'), "application/octet-stream");
        });
        server->Start();
        curl.m_CaInfo = pki.caCert.string();
        curl.m_TimeOut = 20;
    }

    static constexpr size_t kBombSize = size_t{8} << 20;
    // Members are destroyed in reverse order, so the server goes before bomb, which its handler
    // reads through this, and before the directory with its certificates.
    const std::string bomb = kv::fakes::GzipCompress(std::string(kBombSize, ' '));
    kv::test::TempDir dir;
    kv::fakes::TestPki pki;
    std::unique_ptr<kv::fakes::HttpTestServer> server;
    CurlWrapper curl;
};

// A raw answer over TLS, trusted through the test's own authority.
class CurlWrapperRaw : public ::testing::Test {
protected:
    void SetUp() override
    {
        pki = kv::fakes::MakeTestPki(dir.path());
        curl.m_CaInfo = pki.caCert.string();
        curl.m_TimeOut = 10;
    }
    // Needs the certificates from SetUp. The caller has to keep the returned server alive until
    // Fetch is done.
    std::unique_ptr<kv::fakes::RawServer> Serve(const std::string& response)
    {
        return std::make_unique<kv::fakes::RawServer>(response, pki.serverCert, pki.serverKey);
    }

    kv::test::TempDir dir;
    kv::fakes::TestPki pki;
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
    // Setting both switches to 0 must change nothing: the unknown issuer still fails the transfer.
    curl.m_SslVerifyPeer = 0;
    curl.m_SslVerifyHost = 0;
    EXPECT_EQ(curl.Fetch(server->BaseUrl() + "/hello", CurlWrapper::kGet), "");
    EXPECT_EQ(curl.m_CurlResult, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_NE(curl.GetErrorBufferText(), "");
    EXPECT_TRUE(curl.m_ResponseHeaders.empty());
}

TEST_F(CurlWrapperTls, BodiesAreSentOnceAndWiped)
{
    // The echo shows what went over the wire; afterwards the field is empty, so the password does
    // not slip into the next request.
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

// Fetch returns the body of a 500 answer and leaves m_CurlResult at 0. A caller has to look at
// m_HttpStatus as well to notice the error.
TEST_F(CurlWrapperTls, HttpErrorIsNoTransferFailure)
{
    EXPECT_EQ(curl.Fetch(server->BaseUrl() + "/fail", CurlWrapper::kGet), "{\"Message\":\"boom\"}");
    EXPECT_EQ(curl.m_HttpStatus, 500);
    EXPECT_EQ(curl.m_CurlResult, 0);
    EXPECT_TRUE(curl.HasResponseHeader("Kolvane-Handled-Error"));
    // Header names are looked up in the exact letter case the server sent.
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
    // The one request is /away itself. Had the redirect been followed, the same server would have
    // recorded a second one for /hello.
    EXPECT_EQ(server->Requests().size(), 1u);

    // The same request without secrets may go to the other host.
    EXPECT_EQ(curl.Fetch(server->BaseUrl() + "/away", CurlWrapper::kGet), "Привет");

    // Never from https to http, nor to any other scheme.
    EXPECT_EQ(curl.Fetch(server->BaseUrl() + "/downgrade", CurlWrapper::kGet), "");
    EXPECT_NE(curl.m_CurlResult, 0);
    EXPECT_EQ(curl.Fetch(server->BaseUrl() + "/file", CurlWrapper::kGet), "");
    EXPECT_NE(curl.m_CurlResult, 0);
}

TEST(HttpsAddress, OnlyAnHttpsSchemeWithSomethingAfterItCounts)
{
    // The portal's, the update service's and the document service's
    // addresses are checked by this one rule before anything is sent.
    const struct {
        // The scheme must be https in any letter case, followed by two slashes and at least one
        // character. A leading blank, a single slash or an extra letter as in httpss fails.
        const char* url;
        bool https;
    } cases[] = {
        {"https://portal.example/api/", true},
        {"HTTPS://portal.example/", true},
        {"hTtPs://127.0.0.1:8443/auth/service/", true},
        {"https://x", true},
        {"https://", false},  // no host at all
        {"", false},
        {"http://portal.example/", false},
        {"https:/portal.example/", false},
        {"https:portal.example", false},
        {" https://portal.example/", false},
        {"httpss://portal.example/", false},
        {"file:///etc/passwd", false},
        {"portal.example", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsHttpsUrl(c.url), c.https) << c.url;
}

TEST_F(CurlWrapperTls, OnlyHttpsAddressesAreFetched)
{
    // This plain server would answer ok, so zero connections at the end show that addresses are
    // refused before a connection is made.
    kv::fakes::RawServer plain("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    // The file exists and has text, so an empty result cannot come from a missing file.
    const auto local = dir.path() / "local.txt";
    std::ofstream(local) << "local file";
    const std::string port = std::to_string(plain.port());
    const std::string refused[] = {plain.Url(),
                                   "HTTP://127.0.0.1:" + port + "/",
                                   "file://" + local.string(),
                                   "dict://127.0.0.1:" + port + "/d:word",
                                   "ftp://127.0.0.1:" + port + "/x",
                                   "gopher://127.0.0.1:" + port + "/",
                                   "127.0.0.1:" + port + "/"};
    for (const std::string& url : refused) {
        // Body and header are set again in each round because Fetch drops both, also when it
        // refuses an address.
        curl.SetPostFields("{\"Password\":\"secret\"}");
        curl.AppendHeader("Kolvane-Session: abc");
        EXPECT_EQ(curl.Fetch(url, CurlWrapper::kPost), "") << url;
        EXPECT_EQ(curl.m_CurlResult, CURLE_UNSUPPORTED_PROTOCOL) << url;
        EXPECT_EQ(curl.GetErrorBufferText(), "Refused: the address is not https") << url;
        EXPECT_TRUE(curl.m_PostFields.empty()) << url;
        EXPECT_EQ(curl.m_HeaderList, nullptr) << url;
    }
    EXPECT_EQ(plain.Connections(), 0);
    // The scheme's letter case does not matter.
    const std::string url = server->BaseUrl() + "/hello";
    EXPECT_EQ(curl.Fetch("HTTPS" + url.substr(5), CurlWrapper::kGet), "Привет");
}

// The cases divide by the part before the first slash or question mark. Login has no dot or colon
// there and counts as a bare path, while portal.example and localhost:8443 look like a host. The
// dot in File?fileName=kolvane.dat comes after the question mark and does not count.
TEST_F(CurlWrapperTls, APathWithoutAnAddressIsCalledMissingNotInsecure)
{
    // What a client sends when its base address was never set: the bare
    // request path.
    for (const std::string url : {"", "Login", "CompanyList?rowVer=0", "Settings?key=UpdateServiceUrl",
                                  "File?fileName=kolvane.dat&offset=0", "/upd/Login", "?x=1"}) {
        curl.SetPostFields("{\"Password\":\"secret\"}");
        EXPECT_EQ(curl.Fetch(url, CurlWrapper::kPost), "") << url;
        EXPECT_EQ(curl.m_CurlResult, CURLE_UNSUPPORTED_PROTOCOL) << url;
        EXPECT_EQ(curl.GetErrorBufferText(), "Refused: the address is missing") << url;
        EXPECT_TRUE(curl.m_PostFields.empty()) << url;
    }
    // An address without a scheme is an address, just not an https one.
    for (const std::string url : {"127.0.0.1:8443/Login", "portal.example/Login", "localhost:8443"}) {
        EXPECT_EQ(curl.Fetch(url, CurlWrapper::kGet), "") << url;
        EXPECT_EQ(curl.GetErrorBufferText(), "Refused: the address is not https") << url;
    }
}

TEST_F(CurlWrapperTls, AnswersAreLimitedAfterDecompression)
{
    // Proves the answer is small on the wire: 8388608 / 500 is 16777, so the compressed bytes stay
    // far below the limits set for /bomb and the refusal must come from counting unpacked ones.
    ASSERT_LT(bomb.size(), kBombSize / 500);
    curl.m_AcceptEncoding = "gzip,deflate";
    curl.m_MaxResponseBytes = kBombSize - 1;
    EXPECT_EQ(curl.Fetch(server->BaseUrl() + "/bomb", CurlWrapper::kGet), "");
    EXPECT_EQ(curl.m_CurlResult, CURLE_FILESIZE_EXCEEDED);
    EXPECT_EQ(curl.GetErrorBufferText(), "The answer is larger than " + std::to_string(kBombSize - 1) + " bytes");
    // What arrived before the limit was hit is thrown away, headers included, so no partial answer
    // is left to read.
    EXPECT_TRUE(curl.m_ResponseBody.empty());
    EXPECT_TRUE(curl.m_ResponseHeaders.empty());

    // Exactly the limit is allowed.
    curl.m_MaxResponseBytes = kBombSize;
    EXPECT_EQ(curl.Fetch(server->BaseUrl() + "/bomb", CurlWrapper::kGet).size(), kBombSize);
    EXPECT_EQ(curl.m_CurlResult, CURLE_OK);

    // Uncompressed answers count the same way.
    curl.m_MaxResponseBytes = 2999;
    // The route sends 3000 bytes, so 2999 refuses it and 3000 lets it through.
    EXPECT_EQ(curl.Fetch(server->BaseUrl() + "/plain", CurlWrapper::kGet), "");
    EXPECT_EQ(curl.m_CurlResult, CURLE_FILESIZE_EXCEEDED);
    curl.m_MaxResponseBytes = 3000;
    EXPECT_EQ(curl.Fetch(server->BaseUrl() + "/plain", CurlWrapper::kGet).size(), 3000u);
}

TEST(CurlWrapperLimit, DefaultLimitComesFromTheIniFile)
{
    kv::test::TempDir dir;
    const auto ini = dir.path() / "Kolvane.ini";
    EXPECT_EQ(CurlWrapper::kDefaultMaxAnswerSize, uint64_t{256} << 20);
    // A wrapper takes the default as its own limit when it is constructed; setting
    // m_MaxResponseBytes afterwards changes that object alone.
    EXPECT_EQ(CurlWrapper().m_MaxResponseBytes, CurlWrapper::kDefaultMaxAnswerSize);
    // The setting counts in MiB, so 3 becomes 3 << 20 = 3145728 bytes. Zero, a negative number,
    // trailing letters, a number too big to hold and a key in another section all give the
    // built-in default.
    struct Case {
        const char* text;
        uint64_t limit;
    } cases[] = {{"[Network]\nMaxAnswerMiB=3\n", uint64_t{3} << 20},
                 {"[Network]\nMaxAnswerMiB = 1024\n", uint64_t{1024} << 20},
                 {"[Network]\nMaxAnswerMiB=0\n", CurlWrapper::kDefaultMaxAnswerSize},
                 {"[Network]\nMaxAnswerMiB=-1\n", CurlWrapper::kDefaultMaxAnswerSize},
                 {"[Network]\nMaxAnswerMiB=12x\n", CurlWrapper::kDefaultMaxAnswerSize},
                 {"[Network]\nMaxAnswerMiB=99999999999999999999\n", CurlWrapper::kDefaultMaxAnswerSize},
                 {"[Settings]\nMaxAnswerMiB=3\n", CurlWrapper::kDefaultMaxAnswerSize}};
    // A rejected value does not keep the previous one: the file with 0 follows the one with 1024
    // and gives 256 MiB, not 1 GiB.
    for (const Case& c : cases) {
        // The temporary stream closes at the end of the statement, so the text is written out
        // before the setting is read.
        std::ofstream(ini, std::ios::trunc) << c.text;
        CurlWrapper::LoadMaxAnswerSetting(ini.string());
        EXPECT_EQ(CurlWrapper::GetDefaultMaxAnswerSize(), c.limit) << c.text;
        EXPECT_EQ(CurlWrapper().m_MaxResponseBytes, c.limit) << c.text;
    }
    // A missing file also restores the built-in default. That default is shared by the whole
    // process, so this last load keeps the test's values away from later tests.
    CurlWrapper::LoadMaxAnswerSetting((dir.path() / "missing.ini").string());
    EXPECT_EQ(CurlWrapper::GetDefaultMaxAnswerSize(), CurlWrapper::kDefaultMaxAnswerSize);
}

TEST_F(CurlWrapperRaw, HeadersAreParsedFromTheRawText)
{
    // The text holds a sample for each parsing rule: blanks around yes are trimmed, X-Empty is
    // present with an empty value, and the second X-Twice replaces the first.
    auto raw = Serve("HTTP/1.1 200 OK\r\n"
                     "Kolvane-Handled-Error:  yes \r\n"
                     "X-Empty:\r\n"
                     "X-Twice: one\r\n"
                     "X-Twice: two\r\n"
                     "Content-Length: 2\r\n"
                     "Connection: close\r\n"
                     "\r\n"
                     "ok");
    EXPECT_EQ(curl.Fetch(raw->Url(), CurlWrapper::kGet), "ok");
    EXPECT_EQ(curl.m_ResponseHeaders["Kolvane-Handled-Error"], "yes");
    EXPECT_TRUE(curl.HasResponseHeader("X-Empty"));
    EXPECT_EQ(curl.m_ResponseHeaders["X-Empty"], "");
    EXPECT_EQ(curl.m_ResponseHeaders["X-Twice"], "two");
    // The status line is not stored as a header; it is found in the raw header text instead.
    EXPECT_EQ(curl.m_ResponseHeaders.count("HTTP/1.1 200 OK"), 0u);
    EXPECT_NE(curl.GetResponseHeaderText().find("HTTP/1.1 200 OK\r\n"), std::string::npos);
}

TEST_F(CurlWrapperRaw, ProxyWithoutTypeIsNotUsed)
{
    auto raw = Serve("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    // Host and port alone leave the proxy type at -1, which means no proxy, so the request goes
    // straight to the server.
    curl.SetProxy("127.0.0.1");
    curl.SetProxyPort("1");  // nothing listens there
    EXPECT_EQ(curl.Fetch(raw->Url(), CurlWrapper::kGet), "ok");
    // With a type set, the same host and port come into use and the connection to the dead port
    // fails.
    curl.m_ProxyType = CURLPROXY_HTTP;
    EXPECT_EQ(curl.Fetch(raw->Url(), CurlWrapper::kGet), "");
    EXPECT_EQ(curl.m_CurlResult, CURLE_COULDNT_CONNECT);
    // Reset puts the proxy type back to -1 and empties the host, so later requests go direct
    // again.
    curl.Reset();
    EXPECT_EQ(curl.m_ProxyType, -1);
    EXPECT_EQ(curl.m_ProxyHost, "");
    EXPECT_EQ(curl.m_TimeOut, 10);
}
