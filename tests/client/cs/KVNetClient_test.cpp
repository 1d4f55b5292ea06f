// The LAN client's own waits: a discovery ends as soon as it is asked to,
// whenever the request comes, and an aborted client ends the conversation
// under way and starts no other. Every wait here is far longer than a test
// may take, so only a stop that works lets the test end early; the guards
// make a broken stop fail instead of hang.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <poll.h>

#include <chrono>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "LogSetup.h"
#include "cs/KVNetClient.h"
#include "support/TempDir.h"

namespace {

const esapi::SecureStringA kSecret("lan secret of the pharmacy, long enough");

// Longer than any guard: a search that waits for it has missed its stop.
constexpr int kLongWaitMs = 600000;
constexpr auto kGuard = std::chrono::seconds(60);

class LanClientWaits : public ::testing::Test {
protected:
    void SetUp() override { kv::SetupLogging(m_dir.path() / "log"); }
    void TearDown() override { kv::SilenceLogging(); }

    // A discovery listening on a loopback port of the system's choice, where
    // no server announces itself.
    static CKVNetClientOptions QuietDiscovery()
    {
        CKVNetClientOptions options;
        options.discoveryAddress = "127.0.0.1";
        options.discoveryPort = 0;
        options.discoveryAttempts = 10;
        options.discoveryWaitMs = kLongWaitMs;
        return options;
    }
    // Whether the discovery ended within the guard.
    static bool Ended(CKVNetClient& client)
    {
        const auto until = std::chrono::steady_clock::now() + kGuard;
        while (!client.IsFindServerReady()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
        }
        return true;
    }

    kv::test::TempDir m_dir;
};

TEST_F(LanClientWaits, AStopEndsTheDiscoveryWheneverItComes)
{
    struct Case {
        const char* name;
        std::function<void(CKVNetClient&)> run;
    } cases[] = {
        {"requested before the search starts",
         [](CKVNetClient& client) {
             auto stop = std::make_shared<CKVNetFindStop>();
             stop->Request();
             client.StartFindServer(stop);
         }},
        {"requested right after the start",
         [](CKVNetClient& client) {
             client.StartFindServer();
             client.RequestStopFind();
         }},
        {"requested while the search waits",
         [](CKVNetClient& client) {
             client.StartFindServer();
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
             client.RequestStopFind();
         }},
        {"through the caller's own request, from another thread",
         [](CKVNetClient& client) {
             auto stop = std::make_shared<CKVNetFindStop>();
             client.StartFindServer(stop);
             std::thread([stop] { stop->Request(); }).join();
         }},
        {"a new discovery ends the one under way",
         [](CKVNetClient& client) {
             client.StartFindServer();
             client.StartFindServer();
             client.RequestStopFind();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKVNetClient client(QuietDiscovery());
        c.run(client);
        ASSERT_TRUE(Ended(client));
        EXPECT_TRUE(client.GetFoundServers().empty());
    }
}

// A LAN server that takes connections and never answers: the kernel
// completes the handshakes, nobody reads.
class SilentServer {
public:
    SilentServer() : m_acceptor(m_context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
    int Port() const { return m_acceptor.local_endpoint().port(); }
    // Takes the next connection; false when none comes within the wait.
    bool Accept(std::chrono::milliseconds wait)
    {
        pollfd fd{m_acceptor.native_handle(), POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(wait.count())) <= 0)
            return false;
        m_peers.emplace_back(m_context);
        m_acceptor.accept(m_peers.back());
        return true;
    }

private:
    asio::io_context m_context;
    asio::ip::tcp::acceptor m_acceptor;
    std::list<asio::ip::tcp::socket> m_peers;
};

TEST_F(LanClientWaits, AnAbortEndsTheConversationUnderWayAndStartsNoOther)
{
    SilentServer server;
    CKVNetClientOptions options;
    options.host = "127.0.0.1";
    options.port = server.Port();
    options.lanSecret = kSecret;
    CKVNetClient client(options);
    client.GetReadWrite().SetReadTimeout(kLongWaitMs / 1000);

    // The log-in waits for the server's key.
    auto login = std::async(std::launch::async, [&client] { return client.LogIn(); });
    ASSERT_TRUE(server.Accept(kGuard));
    client.Abort();
    ASSERT_EQ(login.wait_for(kGuard), std::future_status::ready);
    EXPECT_FALSE(login.get());
    EXPECT_FALSE(client.IsLoggedIn());

    // Nothing after the abort reaches the network.
    EXPECT_FALSE(client.LogIn());
    EXPECT_FALSE(server.Accept(std::chrono::milliseconds(0)));
    EXPECT_EQ(client.GetLastError().m_Message, "KV Connect. The LAN conversations were aborted: the program ends");
}

}  // namespace
