// The LAN client's own waits: a discovery ends as soon as it is asked to,
// whenever the request comes. Every wait here is far longer than a test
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

}  // namespace
