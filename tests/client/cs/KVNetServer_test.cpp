// The LAN server and client over 127.0.0.1 (port 0): log-in with the LAN
// secret, the commands, the pull of the shared tables and of update files,
// the session limits and the discovery by announcement.
#include <gtest/gtest.h>

#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <easylogging++.h>

#include <fcntl.h>
#include <sqlcipher/sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <random>
#include <thread>

#include "../DbTestEnv.h"
#include "AppPaths.h"
#include "LogSetup.h"
#include "KVCryptKey.h"
#include "KVTablesList.h"
#include "SqlFunctions.h"
#include "client/rest/PortalTestSettings.h"
#include "cs/KVNetCipher.h"
#include "cs/KVNetClient.h"
#include "cs/KVNetDBTableRow.h"
#include "cs/KVNetDBWorker.h"
#include "cs/KVNetServer.h"
#include "rest/KVWebService.h"
#include "LanServerDb.h"
#include "LanTestSupport.h"
#include "shared/FileInfo.h"
#include "shared/TextConv.h"
#include "shared/VersionNumber.h"
#include "support/LocalIPv6.h"
#include "support/NetNamespace.h"
#include "support/TimeZoneScope.h"

namespace {

const esapi::SecureStringA kSecret("lan secret of the pharmacy, long enough");

using Keys = std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>;

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Whether the peer closes the connection within the time (what it sends
// meanwhile is skipped).
bool ClosedWithin(asio::ip::tcp::socket& socket, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{socket.native_handle(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            return false;
        uint8_t bytes[4096];
        asio::error_code error;
        socket.read_some(asio::buffer(bytes), error);
        if (error)
            return true;
    }
}

Keys MakeKeys(std::initializer_list<std::pair<uint64_t, uint64_t>> pairs)
{
    Keys keys;
    for (const auto& [id, stamp] : pairs)
        keys.push_back(std::make_shared<CKVNetDBTableIDandLastUpdate>(CKVNetDBTableIDandLastUpdate{id, stamp}));
    return keys;
}

TEST(LanCompare, ChangedAndMissingRowsToUpdateUnknownRowsToDelete)
{
    constexpr uint64_t kMin = 0x8000000000000000ull;  // the smallest signed id
    constexpr uint64_t kMax = 0x7fffffffffffffffull;
    constexpr uint64_t kMinus5 = static_cast<uint64_t>(int64_t{-5});
    constexpr uint64_t kMinus1 = static_cast<uint64_t>(int64_t{-1});
    struct Case {
        const char* name;
        Keys client;
        Keys server;
        std::vector<uint64_t> toDelete;
        std::vector<uint64_t> toUpdate;
    };
    const Case cases[] = {
        {"mixed", MakeKeys({{1, 10}, {2, 20}, {4, 40}}), MakeKeys({{1, 10}, {2, 21}, {3, 30}}), {4}, {2, 3}},
        {"empty client", {}, MakeKeys({{1, 1}, {5, 1}, {9, 1}}), {}, {1, 5, 9}},
        {"empty server", MakeKeys({{7, 1}, {8, 1}}), {}, {7, 8}, {}},
        {"equal", MakeKeys({{1, 1}, {2, 2}}), MakeKeys({{1, 1}, {2, 2}}), {}, {}},
        {"ids above 2^63", MakeKeys({{0x8000000000000001ull, 1}}), MakeKeys({{1, 1}, {0x8000000000000001ull, 2}}),
         {}, {0x8000000000000001ull, 1}},
        // Both ends list their ids as the tables order them: signed.
        {"negative and extreme ids", MakeKeys({{kMin, 1}, {kMinus5, 1}, {kMinus1, 1}, {0, 1}, {3, 1}, {kMax, 1}}),
         MakeKeys({{kMin, 1}, {kMinus5, 1}, {kMinus1, 2}, {0, 1}, {3, 1}, {kMax, 1}}), {}, {kMinus1}},
        {"negative ids, one on each end only", MakeKeys({{kMinus5, 1}, {0, 1}}), MakeKeys({{kMinus1, 1}, {0, 1}}),
         {kMinus5}, {kMinus1}},
    };
    for (const Case& c : cases) {
        const auto result = CKVNetServerCommunication::Compare(c.server, c.client);
        EXPECT_EQ(result->m_IdToDelete, c.toDelete) << c.name;
        EXPECT_EQ(result->m_IdToUpdate, c.toUpdate) << c.name;
    }
}

TEST(LanAnnouncement, PortIsReadAfterTheGreeting)
{
    struct Case {
        std::string text;
        int port;
    };
    const Case cases[] = {
        {g_KVNetGreeting + ": port=62345", 62345},
        {"kolvane. hello from server!: port=5000", 5000},
        {g_KVNetGreeting + ": port=12ab", 12},
        {g_KVNetGreeting + ": port=0", 0},
        {g_KVNetGreeting + ": port=abc", 0},
        {g_KVNetGreeting, 0},
        {"Another greeting: port=5000", 0},
        {g_KVNetGreeting + ": port=70000", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKVNetClient::ParseAnnouncement(c.text), c.port) << c.text;
    EXPECT_EQ(CKVUdpBroadcastServer::Announcement(62345), g_KVNetGreeting + ": port=62345");
}

// Peers that connect to the port, send the bytes given (none: they stay
// silent; one: they stall within their first packet's head) and connect
// again as soon as the server closes the connection: all from one address
// (127.0.0.2 unless another is given), or each from an address of its own
// (127.0.1.1 and on); all on one thread.
class SilentPeers {
public:
    SilentPeers(uint16_t port, size_t count, bool oneAddress, std::vector<uint8_t> sent = {},
                uint32_t address = 0x7F000002u)
        : m_server(asio::ip::make_address("127.0.0.1"), port), m_sent(std::move(sent))
    {
        for (size_t i = 0; i < count; ++i) {
            const uint32_t source = oneAddress ? address : 0x7F000100u + 1 + static_cast<uint32_t>(i);
            m_peers.push_back(std::make_unique<Peer>(m_context, asio::ip::address_v4(source)));
        }
        for (auto& peer : m_peers)
            Connect(*peer);
        m_thread = std::thread([this] { m_context.run(); });
    }
    ~SilentPeers() { Stop(); }
    void Stop()
    {
        m_context.stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    size_t Connects() const { return m_connects; }

private:
    struct Peer {
        Peer(asio::io_context& context, asio::ip::address_v4 address) : socket(context), retry(context), source(address)
        {
        }
        asio::ip::tcp::socket socket;
        asio::steady_timer retry;
        asio::ip::address_v4 source;
        uint8_t byte = 0;
    };
    void Connect(Peer& peer)
    {
        asio::error_code error;
        peer.socket.close(error);
        peer.socket.open(asio::ip::tcp::v4(), error);
        if (!error)
            peer.socket.bind({peer.source, 0}, error);
        if (error)
            return Retry(peer);
        peer.socket.async_connect(m_server, [this, &peer](const asio::error_code& failed) {
            if (failed)
                return Retry(peer);
            ++m_connects;
            if (!m_sent.empty()) {
                asio::error_code ignored;
                asio::write(peer.socket, asio::buffer(m_sent), ignored);
            }
            // Whatever ends the wait (the server's close): again.
            peer.socket.async_read_some(asio::buffer(&peer.byte, 1),
                                        [this, &peer](const asio::error_code&, size_t) { Connect(peer); });
        });
    }
    void Retry(Peer& peer)
    {
        peer.retry.expires_after(std::chrono::milliseconds(5));
        peer.retry.async_wait([this, &peer](const asio::error_code& error) {
            if (!error)
                Connect(peer);
        });
    }

    asio::io_context m_context;
    asio::ip::tcp::endpoint m_server;
    std::vector<uint8_t> m_sent;
    std::vector<std::unique_ptr<Peer>> m_peers;
    std::atomic<size_t> m_connects{0};
    std::thread m_thread;
};

// A server over a database of its own (the shared tables only) and the
// program's database as the client's.
class LanServerTest : public kv::test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        Open(exePath);
        ASSERT_NE(g_pDataBase, nullptr);
        serverDb = kv::test::MakeLanServerDb(m_dir / "server.db3", *resources, *paths, 5, "x'00ff10'", &shared);
        served = programFolder / kServedFileNames[2];
        std::string bytes(70000, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7 + 3);
        kv::test::WriteFileBytes(served, bytes);
        kv::test::WriteFileBytes(programFolder / "notes.txt", "not served");
    }
    void TearDown() override
    {
        server.reset();
        serverDb.reset();
        DbTest::TearDown();
    }

    CKVNetServerOptions ServerOptions()
    {
        CKVNetServerOptions options;
        options.tcpPort = 0;
        options.listenAddress = "127.0.0.1";
        options.broadcast = false;
        options.db = serverDb.get();
        options.dbKey = kv::test::kLanServerDbKey;
        options.resources = resources.get();
        options.programFolder = Utf8ToWide(programFolder.string() + "/");
        options.programPath = exePath;
        options.lanSecret = kSecret;
        options.dbCreateDateTime = [] { return uint64_t{133000000000000000}; };
        return options;
    }
    void StartServer(CKVNetServerOptions options)
    {
        server = std::make_unique<CKVNetServer>(std::move(options));
        server->ActivateServer();
        server->Start();
    }
    void StartServer() { StartServer(ServerOptions()); }
    std::unique_ptr<CKVNetClient> MakeClient(const esapi::SecureStringA& secret = kSecret)
    {
        CKVNetClientOptions options;
        options.host = server->Options().listenAddress;  // 127.0.0.1 unless a test's server listens elsewhere
        options.port = server->GetListenPort();
        options.lanSecret = secret;
        return std::make_unique<CKVNetClient>(std::move(options));
    }
    // Every shared table in one transaction, as the refresh plan pulls them.
    int Pull(CKVNetClient& client)
    {
        auto sync = client.MakeTableSync();
        sync->LoadTablesList();
        int failed = 0;
        SQLite::Transaction transaction(*g_pDataBase, SQLite::Transaction::IMMEDIATE, true, 10000);
        for (auto* table : sync->GetTables()) {
            if (!sync->UpdateTable(table)) {
                ++failed;
                ADD_FAILURE() << table->m_Name;
            }
        }
        transaction.commit();
        return failed;
    }
    static std::string Rows(SQLite::Database& db, const std::string& table, const std::string& where = "1")
    {
        SQLite::Statement query(db, "select ID, GID, POSITION, hex(CONTENT), LastUpdate from " + table + " where " +
                                        where + " order by ID");
        std::string text;
        while (query.executeStep()) {
            for (int i = 0; i < 5; ++i)
                text += query.getColumn(i).getString() + "|";
            text += "\n";
        }
        return text;
    }

    // A creation time the server reads from the database like its tables
    // (on its sessions' connection, under their lock).
    uint64_t CreationFromTheServersConnection()
    {
        return static_cast<uint64_t>(
            server->Db().execAndGet("select 133000000000000000 + count(*) from BANNER").getInt64());
    }
    // The length limit of the statements of the server's sessions.
    void SetSqlLengthLimit(int length)
    {
        std::lock_guard<std::mutex> lock(server->DbLock());
        sqlite3_limit(server->Db().getHandle(), SQLITE_LIMIT_SQL_LENGTH, length);
    }

    // Pulls every shared table, changes rows on both ends, pulls again.
    void PullTwice(CKVNetClient& client);

    std::unique_ptr<SQLite::Database> serverDb;
    std::unique_ptr<CKVNetServer> server;
    std::vector<std::string> shared;
    std::filesystem::path served;
};

bool RunCommand(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

void LanServerTest::PullTwice(CKVNetClient& client)
{
    ASSERT_TRUE(client.LogIn());
    EXPECT_EQ(shared.size(), 20u);
    EXPECT_EQ(Pull(client), 0);
    EXPECT_EQ(Rows(*g_pDataBase, "BANNER"), Rows(*serverDb, "BANNER"));
    EXPECT_NE(Rows(*g_pDataBase, "BANNER").find("|00FF10|"), std::string::npos);

    // The server changes a row, deletes one and adds one; the client changes
    // a row of its own that the server left alone.
    serverDb->exec("update BANNER set GID='changed', LastUpdate=LastUpdate+1 where ID=2");
    serverDb->exec("delete from BANNER where ID=3");
    serverDb->exec("insert into BANNER (ID, GID, POSITION) values (9, 'new', 'bottom')");
    g_pDataBase->exec("update BANNER set POSITION='local' where ID=4");
    EXPECT_EQ(Pull(client), 0);
    const std::string rows = Rows(*g_pDataBase, "BANNER");
    EXPECT_NE(rows.find("2|changed|"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("3|g3|"), std::string::npos) << rows;
    EXPECT_NE(rows.find("9|new|bottom|"), std::string::npos) << rows;
    // Only the differences travelled: the unchanged row keeps the local edit.
    EXPECT_NE(rows.find("4|g4|local|"), std::string::npos) << rows;
    EXPECT_TRUE(client.LogOut());
}

TEST_F(LanServerTest, PullsEverySharedTableThenOnlyWhatChanged)
{
    StartServer();
    PullTwice(*MakeClient());
}

// In a network namespace of the test's own: the program's ports, discovery
// by broadcast to 127.255.255.255, then the pull.
TEST_F(LanServerTest, LoopbackNamespaceDiscoversAndPulls)
{
    std::string why;
    std::thread run([&] {
        why = kv::test::EnterNetworkNamespace();
        if (!why.empty())
            return;
        CKVNetServerOptions options = ServerOptions();
        options.tcpPort = 62345;
        options.listenAddress = "0.0.0.0";
        options.broadcast = true;
        options.broadcastDestinations = {asio::ip::make_address_v4("127.255.255.255")};
        StartServer(options);
        CKVNetClientOptions clientOptions;
        clientOptions.discoveryAttempts = 2;
        clientOptions.discoveryWaitMs = 5000;
        CKVNetClient finder(clientOptions);
        finder.StartFindServer();
        while (!finder.IsFindServerReady())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto found = finder.GetFoundServers();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.begin()->second, 62345);
        CKVNetClientOptions pullOptions;
        pullOptions.host = found.begin()->first;
        pullOptions.port = found.begin()->second;
        pullOptions.lanSecret = kSecret;
        CKVNetClient client(pullOptions);
        PullTwice(client);
        pullOptions.lanSecret = esapi::SecureStringA("another secret of some other pharmacy");
        CKVNetClient stranger(pullOptions);
        EXPECT_FALSE(stranger.LogIn());
        server.reset();
    });
    run.join();
    if (!why.empty())
        GTEST_SKIP() << why;
}

// Two namespaces joined by a veth pair: the client reaches the server by
// its address.
TEST_F(LanServerTest, VethBetweenNamespacesPulls)
{
    std::string why;
    std::promise<pid_t> clientThread;
    std::promise<bool> linkMade;
    std::promise<bool> serverUp;
    std::promise<void> clientDone;
    std::thread serverSide([&] {
        why = kv::test::EnterNetworkNamespace();
        const pid_t peer = clientThread.get_future().get();
        if (!why.empty() || peer == 0) {
            linkMade.set_value(false);
            return;
        }
        const bool made = RunCommand("ip link add kvsrv0 type veth peer name kvcli0 netns " + std::to_string(peer)) &&
                          RunCommand("ip addr add 10.201.0.1/24 dev kvsrv0") && RunCommand("ip link set kvsrv0 up");
        linkMade.set_value(made);
        if (!made) {
            why = "no veth pair (the ip command failed)";
            return;
        }
        CKVNetServerOptions options = ServerOptions();
        options.tcpPort = 62345;
        options.listenAddress = "0.0.0.0";
        StartServer(options);
        serverUp.set_value(true);
        clientDone.get_future().wait();
        server.reset();
    });
    std::thread clientSide([&] {
        const std::string entered = kv::test::EnterNetworkNamespace();
        clientThread.set_value(entered.empty() ? static_cast<pid_t>(::syscall(SYS_gettid)) : 0);
        if (!linkMade.get_future().get())
            return;
        // The server side waits for this however the client side ends.
        std::unique_ptr<std::promise<void>, void (*)(std::promise<void>*)> done(&clientDone,
                                                                                [](std::promise<void>* p) { p->set_value(); });
        ASSERT_TRUE(RunCommand("ip addr add 10.201.0.2/24 dev kvcli0") && RunCommand("ip link set kvcli0 up"));
        serverUp.get_future().wait();
        CKVNetClientOptions options;
        options.host = "10.201.0.1";
        options.port = 62345;
        options.lanSecret = kSecret;
        CKVNetClient client(options);
        PullTwice(client);
    });
    clientSide.join();
    serverSide.join();
    if (!why.empty())
        GTEST_SKIP() << why;
}

// Negative and extreme ids stay in place over several pulls, and a change to
// one of them arrives.
TEST_F(LanServerTest, NegativeAndExtremeIdsSurviveThreePulls)
{
    for (const char* id : {"-9223372036854775808", "-5", "-1", "0", "9223372036854775807"})
        serverDb->exec(std::string("insert into BANNER (ID, GID, POSITION) values (") + id + ", 'id " + id + "', 'top')");
    StartServer();
    auto client = MakeClient();
    ASSERT_TRUE(client->LogIn());
    for (int pull = 1; pull <= 3; ++pull) {
        if (pull == 3)
            serverDb->exec("update BANNER set GID='changed' where ID=-5");
        EXPECT_EQ(Pull(*client), 0) << "pull " << pull;
        EXPECT_EQ(Rows(*g_pDataBase, "BANNER"), Rows(*serverDb, "BANNER")) << "pull " << pull;
    }
    EXPECT_NE(Rows(*g_pDataBase, "BANNER").find("-5|changed|"), std::string::npos);
}

TEST_F(LanServerTest, ATableThatFailsHalfWayIsRolledBackAndTheOthersGoOn)
{
    StartServer();
    auto client = MakeClient();
    ASSERT_TRUE(client->LogIn());
    g_pDataBase->exec("insert into BANNER (ID, GID) values (40, 'only local')");
    g_pDataBase->exec("create trigger RefuseThree before insert on BANNER when new.ID = 3 "
                      "begin select raise(abort, 'row three refused'); end;");
    serverDb->exec("insert into CompanyList (IdCompany, Name) values (8, 'from the server')");
    auto sync = client->MakeTableSync();
    sync->LoadTablesList();
    std::vector<std::string> failed;
    {
        SQLite::Transaction transaction(*g_pDataBase, SQLite::Transaction::IMMEDIATE, true, 10000);
        for (auto* table : sync->GetTables()) {
            if (!sync->UpdateTable(table))
                failed.push_back(table->m_Name);
        }
        transaction.commit();
    }
    EXPECT_EQ(failed, std::vector<std::string>{"BANNER"});
    // Nothing of the failed table: neither its deletion nor its other rows.
    EXPECT_EQ(Rows(*g_pDataBase, "BANNER"), "40|only local|||0|\n");
    EXPECT_EQ(g_pDataBase->execAndGet("select Name from CompanyList where IdCompany=8").getString(), "from the server");
}

// A client may announce no more keys of a table than the server's table has
// rows and a margin: a larger count is refused before any key is read, and
// keys sent after the refusal are not taken for the table.
TEST_F(LanServerTest, TheKeysAClientAnnouncesAreBoundedByTheTable)
{
    StartServer();
    auto client = MakeClient();
    ASSERT_TRUE(client->LogIn());
    CKVNetReadWrite& channel = client->GetReadWrite();
    channel.SetReadTimeout(20);  // a fault fails rather than hangs
    constexpr uint64_t kMargin = CKVNetServerCommunication::kKeyMargin;
    struct Case {
        const char* table;
        uint64_t count;
        bool accepted;
    };
    const Case cases[] = {
        {"BANNER", 5 + kMargin, true},  // five rows on the server
        {"BANNER", 5 + kMargin + 1, false},
        {"BANNER", UINT64_MAX, false},
        {"CompanyList", kMargin, true},  // an empty table
        {"CompanyList", kMargin + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.count));
        ASSERT_TRUE(channel.SendCommand(CKVNetPacketCommand::TableInfoNameAndRowCount));
        ASSERT_TRUE(channel.WritePacket(KVNetPack(CKVNetTableInfo{c.table, c.count})));
        const auto confirm = channel.ReadActionConfirm();
        EXPECT_EQ(confirm->m_Status, c.accepted ? CKVNetActionConfirm::Accepted : CKVNetActionConfirm::Refused);
        EXPECT_EQ(confirm->m_Code, c.accepted ? CKVNetActionConfirm::kCodeOk : CKVNetActionConfirm::kCodeNoTable);
    }
    // The keys after the refusal are no keys of the table: none comes back
    // to be deleted.
    ASSERT_TRUE(channel.SendTableInfoIDandLastUpdate(MakeKeys({{101, 1}, {102, 1}, {103, 1}})));
    std::vector<std::shared_ptr<CKVNetDBTableRow>> rows;
    std::vector<int64_t> ids;
    EXPECT_TRUE(channel.ReadTableUpdate(rows, ids));
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(rows.empty());
    // The session goes on.
    EXPECT_EQ(Pull(*client), 0);
    EXPECT_EQ(Rows(*g_pDataBase, "BANNER"), Rows(*serverDb, "BANNER"));
}

// A pull leaves room on the database's disk: when the free space is under
// the margin before the first row of a table, or falls under it while the
// rows come, the rows stop there, the table fails with a line that says why
// and nothing of it is kept.
TEST_F(LanServerTest, APullStopsATableWhenTheDiskRunsShort)
{
    serverDb->exec("with recursive n(i) as (select 6 union all select i + 1 from n where i < 12) "
                   "insert into BANNER (ID, GID) select i, 'g' || i from n");
    serverDb->exec("update BANNER set CONTENT = zeroblob(1048576)");  // 12 rows of 1 MiB
    StartServer();
    constexpr uint64_t kPlenty = uint64_t{1} << 40;
    constexpr uint64_t kShort = CKVNetDBWorker::kMinFreeDisk - 1;
    struct Case {
        const char* what;
        std::function<std::optional<uint64_t>(int call)> free;
        const char* line;
    };
    const Case cases[] = {
        {"short before the first row", [](int) { return kShort; }, "MiB free, under the 256 MiB a pull leaves free"},
        {"short while the rows come", [](int call) { return call == 1 ? kPlenty : kShort; },
         "MiB free, under the 256 MiB a pull leaves free"},
        {"free space unknown", [](int) { return std::optional<uint64_t>(); },
         "the free space of the database's disk cannot be read"},
        {"room enough", [](int) { return kPlenty; }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = MakeClient();
        ASSERT_TRUE(client->LogIn());
        CKVNetDBWorker worker(&client->GetReadWrite(), g_pDataBase);
        int calls = 0;
        worker.SetFreeSpaceProbe([&] { return c.free(++calls); });
        worker.LoadTablesList();
        const auto& tables = worker.GetTables();
        const auto banner = std::find_if(tables.begin(), tables.end(), [](const auto* t) { return t->m_Name == "BANNER"; });
        ASSERT_NE(banner, tables.end());
        const bool pulled = worker.UpdateTable(*banner);
        kv::FlushLog();
        if (!c.line) {
            EXPECT_TRUE(pulled);
            EXPECT_GT(calls, 1);  // looked at again while the rows came
            EXPECT_EQ(Rows(*g_pDataBase, "BANNER"), Rows(*serverDb, "BANNER"));
            continue;
        }
        EXPECT_FALSE(pulled);
        EXPECT_EQ(Rows(*g_pDataBase, "BANNER"), "");
        EXPECT_NE(Log().find("LAN: table BANNER not pulled: "), std::string::npos);
        EXPECT_NE(Log().find(c.line), std::string::npos);
        EXPECT_FALSE(client->GetReadWrite().IsOpen());  // the rows still on their way went with the connection
    }
}

// Thousands of rows of every kind stream through read-ahead and gathered
// writes: after each pull, with changes and deletions on both ends in
// between, the client's table is the server's.
TEST_F(LanServerTest, ManyRowsArriveIdenticalAcrossPullsChangesAndDeletions)
{
    serverDb->exec("delete from BANNER");
    serverDb->exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < 3000) "
                   "insert into BANNER (ID, GID, POSITION, URL_CLICK, DISPLAY_TIME, CONTENT) "
                   "select i, 'Аптека №' || i || ' 😀', case when i % 7 = 0 then null else 'top' end, "
                   "case when i % 5 = 0 then '' else 'https://example.org/' || i end, i * 1.5, "
                   "case when i % 11 = 0 then null else randomblob(i % 1500) end from n");
    StartServer();
    auto client = MakeClient();
    ASSERT_TRUE(client->LogIn());
    const auto dump = [](SQLite::Database& db) {
        return db.execAndGet("select group_concat(quote(ID) || quote(GID) || quote(POSITION) || quote(URL_CLICK) || "
                             "quote(DISPLAY_TIME) || quote(CONTENT) || quote(LastUpdate), '|') from "
                             "(select * from BANNER order by ID)")
            .getString();
    };
    EXPECT_EQ(Pull(*client), 0);
    EXPECT_EQ(g_pDataBase->execAndGet("select count(*) from BANNER").getInt64(), 3000);
    EXPECT_EQ(dump(*g_pDataBase), dump(*serverDb));

    serverDb->exec("update BANNER set GID = GID || ' изменено', CONTENT = randomblob(700) where ID % 13 = 0");
    serverDb->exec("delete from BANNER where ID % 17 = 0");
    serverDb->exec("insert into BANNER (ID, GID, CONTENT) select ID + 5000, 'новая ' || ID, zeroblob(ID) "
                   "from BANNER where ID <= 200");
    g_pDataBase->exec("delete from BANNER where ID % 19 = 0");
    g_pDataBase->exec("insert into BANNER (ID, GID) values (99999, 'only here')");
    EXPECT_EQ(Pull(*client), 0);
    EXPECT_EQ(dump(*g_pDataBase), dump(*serverDb));
    EXPECT_EQ(Pull(*client), 0);
    EXPECT_EQ(dump(*g_pDataBase), dump(*serverDb));
    EXPECT_TRUE(client->IsConnected());
}

// When the server's select of a table's rows cannot start, the table fails
// with the server's reason and nothing of it is applied: the session and
// the tables after it go on.
TEST_F(LanServerTest, RowsTheServerCannotReadFailTheTableNamedAndTheSessionGoesOn)
{
    for (int i = 10; i < 60; ++i)
        serverDb->exec("insert into BANNER (ID, GID) values (" + std::to_string(1000000 + i) + ", 'g" +
                       std::to_string(i) + "')");
    serverDb->exec("insert into CompanyList (IdCompany, Name) values (8, 'from the server')");
    StartServer();
    auto client = MakeClient();
    ASSERT_TRUE(client->LogIn());
    // The select of 55 ids is longer than the server's statements may be:
    // it does not start, and the table fails with the server's reason.
    SetSqlLengthLimit(300);
    {
        auto sync = client->MakeTableSync();
        sync->LoadTablesList();
        std::vector<std::string> failed;
        SQLite::Transaction transaction(*g_pDataBase, SQLite::Transaction::IMMEDIATE, true, 10000);
        for (auto* table : sync->GetTables()) {
            if (!sync->UpdateTable(table)) {
                failed.push_back(table->m_Name);
                EXPECT_EQ(sync->FailureText(), "the server answered: " + KVNetServerDbErrorText());
            }
        }
        transaction.commit();
        EXPECT_EQ(failed, std::vector<std::string>{"BANNER"});
    }
    EXPECT_EQ(Rows(*g_pDataBase, "BANNER"), "");
    EXPECT_EQ(g_pDataBase->execAndGet("select Name from CompanyList where IdCompany=8").getString(), "from the server");
    EXPECT_TRUE(client->IsConnected());
    SetSqlLengthLimit(1000000000);
    EXPECT_EQ(Pull(*client), 0);
    EXPECT_EQ(Rows(*g_pDataBase, "BANNER"), Rows(*serverDb, "BANNER"));
}

// Another writer holds the served database (a second connection in an
// EXCLUSIVE transaction, as the server workstation's own exchange does
// while it commits). The server waits for it within its busy wait; a table
// that still cannot be read is refused with the reason, which the client
// logs, and the session and the tables after it go on.
TEST_F(LanServerTest, ABusyServerDatabaseFailsOnlyTheTableItHolds)
{
    serverDb->setBusyTimeout(100);  // each statement's own wait, as the program's connection has one
    serverDb->exec("insert into CompanyList (IdCompany, Name) values (8, 'from the server')");
    CKVNetServerOptions options = ServerOptions();
    options.busyWait = 1;
    StartServer(options);
    SQLite::Database writer((m_dir / "server.db3").string(), SQLite::OPEN_READWRITE);
    writer.setBusyTimeout(10000);  // it waits for the server's reads to take its lock
    struct Case {
        const char* what;
        bool heldOverBanner;   // held from before BANNER is named until it has failed
        int bursts;            // else locked in bursts shorter than the wait
        std::vector<std::string> failed;
    };
    const Case cases[] = {
        {"held longer than the wait", true, 0, {"BANNER"}},
        {"held in bursts shorter than the wait", false, 40, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_pDataBase->exec("delete from BANNER");
        g_pDataBase->exec("delete from CompanyList");
        serverDb->exec("update BANNER set LastUpdate = LastUpdate + 1");
        kv::FlushLog();
        const size_t logFrom = Log().size();
        auto client = MakeClient();
        client->GetReadWrite().SetReadTimeout(20);  // a fault fails rather than hangs
        ASSERT_TRUE(client->LogIn());
        std::atomic<bool> stop{false};
        std::thread bursts([&] {
            try {
                for (int i = 0; i < c.bursts && !stop; ++i) {
                    writer.exec("BEGIN EXCLUSIVE");
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    writer.exec("COMMIT");
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                }
            } catch (const SQLite::ExceptionThrow& e) {
                ADD_FAILURE() << "the other writer: " << e.what();
            }
        });
        auto sync = client->MakeTableSync();
        sync->LoadTablesList();
        std::vector<std::string> failed;
        {
            SQLite::Transaction transaction(*g_pDataBase, SQLite::Transaction::IMMEDIATE, true, 10000);
            for (auto* table : sync->GetTables()) {
                const bool hold = c.heldOverBanner && table->m_Name == "BANNER";
                if (hold)
                    writer.exec("BEGIN EXCLUSIVE");
                if (!sync->UpdateTable(table))
                    failed.push_back(table->m_Name);
                if (hold)
                    writer.exec("COMMIT");
            }
            transaction.commit();
        }
        stop = true;
        bursts.join();
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(g_pDataBase->execAndGet("select Name from CompanyList where IdCompany=8").getString(),
                  "from the server");
        EXPECT_TRUE(client->IsConnected());
        kv::FlushLog();
        const bool named = Log().find("LAN: table BANNER not pulled: the server answered: база данных сервера занята",
                                      logFrom) != std::string::npos;
        EXPECT_EQ(named, !c.failed.empty());
        // The session goes on: the next pull brings what the busy one left.
        EXPECT_EQ(Pull(*client), 0);
        EXPECT_EQ(Rows(*g_pDataBase, "BANNER"), Rows(*serverDb, "BANNER"));
        EXPECT_TRUE(client->LogOut());
    }
    EXPECT_EQ(Log().find("Unknown error"), std::string::npos);
}

// Another connection takes the served database at the moment the server's
// select of a table's rows begins (after the table was named and its keys
// compared), and holds it for the time given.
class LockAtRowsSelect {
public:
    LockAtRowsSelect(SQLite::Database& served, const std::string& file, const std::string& table,
                     std::chrono::milliseconds hold)
        : m_served(served), m_prefix("select * from " + table + " where id in"), m_hold(hold),
          m_writer(file, SQLite::OPEN_READWRITE)
    {
        m_writer.setBusyTimeout(2000);
        sqlite3_trace_v2(m_served.getHandle(), SQLITE_TRACE_STMT, &LockAtRowsSelect::Trace, this);
    }
    ~LockAtRowsSelect()
    {
        sqlite3_trace_v2(m_served.getHandle(), 0, nullptr, nullptr);
        if (m_thread.joinable())
            m_thread.join();
    }
    bool Locked() const { return m_locked; }

private:
    static int Trace(unsigned, void* self, void* statement, void*)
    {
        auto* lock = static_cast<LockAtRowsSelect*>(self);
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (lock->m_thread.joinable() || !sql || std::string(sql).rfind(lock->m_prefix, 0) != 0)
            return 0;
        std::promise<void> taken;
        auto done = taken.get_future();
        lock->m_thread = std::thread([lock, &taken] {
            try {
                lock->m_writer.exec("BEGIN EXCLUSIVE");
                lock->m_locked = true;
            } catch (const SQLite::ExceptionThrow& e) {
                ADD_FAILURE() << "the other writer: " << e.what();
            }
            taken.set_value();
            if (!lock->m_locked)
                return;
            std::this_thread::sleep_for(lock->m_hold);
            lock->m_writer.exec("COMMIT");
        });
        done.wait();
        return 0;
    }

    SQLite::Database& m_served;
    std::string m_prefix;
    std::chrono::milliseconds m_hold;
    SQLite::Database m_writer;
    std::atomic<bool> m_locked{false};
    std::thread m_thread;
};

// At the moment the server's first select of a table's rows begins, another
// connection deletes every row of the table: the server then refuses each
// row it announced, as a server of an earlier build answers when its
// database is busy at the rows' select.
class EmptyAtRowsSelect {
public:
    EmptyAtRowsSelect(SQLite::Database& served, const std::string& file, const std::string& table)
        : m_served(served), m_table(table), m_prefix("select * from " + table + " where id in"),
          m_writer(file, SQLite::OPEN_READWRITE)
    {
        m_writer.setBusyTimeout(2000);
        sqlite3_trace_v2(m_served.getHandle(), SQLITE_TRACE_STMT, &EmptyAtRowsSelect::Trace, this);
    }
    ~EmptyAtRowsSelect() { sqlite3_trace_v2(m_served.getHandle(), 0, nullptr, nullptr); }
    bool Emptied() const { return m_emptied; }

private:
    static int Trace(unsigned, void* self, void* statement, void*)
    {
        auto* empty = static_cast<EmptyAtRowsSelect*>(self);
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (empty->m_emptied || !sql || std::string(sql).rfind(empty->m_prefix, 0) != 0)
            return 0;
        try {
            empty->m_writer.exec("delete from " + empty->m_table);
            empty->m_emptied = true;
        } catch (const SQLite::ExceptionThrow& e) {
            ADD_FAILURE() << "the other writer: " << e.what();
        }
        return 0;
    }

    SQLite::Database& m_served;
    std::string m_table;
    std::string m_prefix;
    SQLite::Database m_writer;
    std::atomic<bool> m_emptied{false};
};

// The rows' select is the server's last read of a table. When it gives up
// busy, the table fails named with the server's reason and nothing of it is
// applied (no deletion either); the server and the client each write one
// line for it, not one per id; the tables after it and the session go on.
// A server of an earlier build answers a busy select by refusing every row
// it announced: that table fails named the same way.
TEST_F(LanServerTest, ATableWhoseRowsTheBusyServerCannotReadFailsNamedAndKeepsTheClientsRows)
{
    serverDb->setBusyTimeout(100);
    for (int i = 10; i < 60; ++i)
        serverDb->exec("insert into BANNER (ID, GID) values (" + std::to_string(i) + ", 'g" + std::to_string(i) + "')");
    CKVNetServerOptions options = ServerOptions();
    options.busyWait = 2;
    StartServer(options);
    auto client = MakeClient();
    client->GetReadWrite().SetReadTimeout(20);
    // The lock outlasts the wait of the rows' read (it ends about 2.1 s after
    // the select began) but not that of the table after it.
    ASSERT_TRUE(client->LogIn());
    ASSERT_EQ(Pull(*client), 0);
    enum class Answer { Busy, EveryRowRefused, Rows };
    struct Case {
        const char* what;
        Answer answer;
        std::vector<std::string> failed;
        std::string why;  // the client's failure of the table and the start of its line
        bool emptyHere = false;  // the client's table is empty (wiped)
    };
    const Case cases[] = {
        {"the rows' read gives up busy", Answer::Busy, {"BANNER"}, "the server answered: " + KVNetServerDbBusyText()},
        {"rows read", Answer::Rows, {}, ""},
        // Every row of the table is to be sent (each was changed).
        {"every row refused, as an earlier server answers when busy", Answer::EveryRowRefused, {"BANNER"},
         "the server refused each of its 52 rows (the first, row 1: " + KVNetRowRefusedText() + ")"},
        // None is held here: the table would stay empty.
        {"every row refused to a client whose table is empty", Answer::EveryRowRefused, {"BANNER"},
         "the server refused each of its 10 rows (the first, row 60: " + KVNetRowRefusedText() + ")", true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row changed, one deleted and a row of a later table added.
        serverDb->exec("update BANNER set LastUpdate = LastUpdate + 1");
        serverDb->exec("delete from BANNER where ID = " + std::to_string(10 + round));
        serverDb->exec("insert into CompanyList (IdCompany, Name) values (" + std::to_string(100 + round) + ", 'new')");
        if (c.emptyHere) {
            // The case before emptied the server's table: rows again.
            for (int i = 60; i < 70; ++i)
                serverDb->exec("insert into BANNER (ID, GID) values (" + std::to_string(i) + ", 'g" + std::to_string(i) + "')");
            g_pDataBase->exec("delete from BANNER");
        }
        const std::string before = Rows(*g_pDataBase, "BANNER");
        kv::FlushLog();
        const size_t logFrom = Log().size();
        const bool busy = c.answer == Answer::Busy;
        std::optional<LockAtRowsSelect> lock;
        if (busy)
            lock.emplace(server->Db(), (m_dir / "server.db3").string(), "BANNER", std::chrono::milliseconds(3000));
        std::optional<EmptyAtRowsSelect> empty;
        if (c.answer == Answer::EveryRowRefused)
            empty.emplace(server->Db(), (m_dir / "server.db3").string(), "BANNER");
        auto sync = client->MakeTableSync();
        sync->LoadTablesList();
        std::vector<std::string> failed;
        std::string why;
        {
            SQLite::Transaction transaction(*g_pDataBase, SQLite::Transaction::IMMEDIATE, true, 10000);
            for (auto* table : sync->GetTables()) {
                if (!sync->UpdateTable(table)) {
                    failed.push_back(table->m_Name);
                    why = sync->FailureText();
                }
            }
            transaction.commit();
        }
        if (lock) {
            EXPECT_TRUE(lock->Locked());
        }
        lock.reset();
        if (empty) {
            EXPECT_TRUE(empty->Emptied());
        }
        empty.reset();
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(Rows(*g_pDataBase, "BANNER"), c.failed.empty() ? Rows(*serverDb, "BANNER") : before);
        EXPECT_EQ(g_pDataBase->execAndGet("select count(*) from CompanyList where IdCompany = " +
                                          std::to_string(100 + round)).getInt(), 1);
        EXPECT_TRUE(client->IsConnected());
        kv::FlushLog();
        const std::string log = Log().substr(logFrom);
        if (!c.why.empty()) {
            EXPECT_EQ(CountOf(log, "LAN: table BANNER not pulled: " + AnsiToUtf8(c.why)), 1u) << log;
        }
        // No line for each id, on either side.
        EXPECT_EQ(CountOf(log, " of BANNER "), 0u) << log;
        // The session goes on: the next pull brings what the busy one left.
        EXPECT_EQ(Pull(*client), 0);
        EXPECT_EQ(Rows(*g_pDataBase, "BANNER"), Rows(*serverDb, "BANNER"));
        ++round;
    }
    EXPECT_TRUE(client->LogOut());
}

// The program's own thread works on its connection while a client pulls:
// what it writes in a transaction it then rolls back never reaches the
// client, which gets only what the server's database holds.
TEST_F(LanServerTest, AClientNeverGetsRowsTheProgramRollsBack)
{
    StartServer();
    auto client = MakeClient();
    ASSERT_TRUE(client->LogIn());
    ASSERT_EQ(Pull(*client), 0);
    const std::string committed = Rows(*serverDb, "BANNER");
    {
        SQLite::Transaction program(*serverDb, SQLite::Transaction::IMMEDIATE, true, 10000);
        serverDb->exec("insert into BANNER (ID, GID) values (77, 'rolled back')");
        serverDb->exec("update BANNER set POSITION = 'rolled back' where ID = 2");
        EXPECT_EQ(Pull(*client), 0);
    }  // rolled back
    EXPECT_EQ(Rows(*serverDb, "BANNER"), committed);
    EXPECT_EQ(Rows(*g_pDataBase, "BANNER"), committed);
    EXPECT_TRUE(client->LogOut());
}

// Interrupts the rows' select of a table on the server's connection once it
// has given a number of rows: the step after fails.
class InterruptRowsSelect {
public:
    InterruptRowsSelect(CKVNetServer& server, const std::string& table, int after)
        : m_server(server), m_prefix("select * from " + table + " where id in"), m_after(after)
    {
        std::lock_guard<std::mutex> lock(m_server.DbLock());
        sqlite3_trace_v2(m_server.Db().getHandle(), SQLITE_TRACE_ROW, &InterruptRowsSelect::Trace, this);
    }
    ~InterruptRowsSelect()
    {
        std::lock_guard<std::mutex> lock(m_server.DbLock());
        sqlite3_trace_v2(m_server.Db().getHandle(), 0, nullptr, nullptr);
    }

private:
    static int Trace(unsigned, void* self, void* statement, void*)
    {
        auto* interrupt = static_cast<InterruptRowsSelect*>(self);
        auto* step = static_cast<sqlite3_stmt*>(statement);
        const char* sql = sqlite3_sql(step);
        if (sql && std::string(sql).rfind(interrupt->m_prefix, 0) == 0 && ++interrupt->m_rows == interrupt->m_after)
            sqlite3_interrupt(sqlite3_db_handle(step));
        return 0;
    }

    CKVNetServer& m_server;
    std::string m_prefix;
    int m_after;
    int m_rows = 0;  // on the session's thread, under the server's lock
};

// What a client of an earlier build reads of a table's update: each
// refusal of code -4 is a skipped row (the first one's text is what it
// logs); anything else must unpack as a row, or the table and the
// connection fail ("row N does not unpack").
struct EarlierClientRead {
    int32_t announced = 0;
    size_t rows = 0;
    size_t skipped = 0;
    std::string firstSkipped;
    std::string failure;
};
EarlierClientRead ReadTableAsAnEarlierClient(CKVNetReadWrite& channel, SQLite::Database& db, const std::string& table)
{
    EarlierClientRead read;
    std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>> keys;
    CKVNetDBWorker::ReadTableKeys(db, table, keys);
    std::vector<std::shared_ptr<CKVNetDBTableFieldsInfo>> columns;
    std::vector<uint8_t> body;
    CKVNetTableUpdate update;
    if (!channel.SendTableInfoNameAndRowCount(table, keys) || !channel.SendTableInfoIDandLastUpdate(keys) ||
        !channel.ReadTableFieldsInfo(columns) || !channel.SendCommand(CKVNetPacketCommand::ReadTableUpdate) ||
        !channel.ReadPacket(body) || !KVNetUnpack(body, update) || (update.m_ToDelete > 0 && !channel.ReadPacket(body))) {
        read.failure = "the table's commands";
        return read;
    }
    read.announced = update.m_ToUpdate;
    for (int32_t i = 0; i < update.m_ToUpdate; ++i) {
        if (!channel.ReadPacket(body)) {
            read.failure = "row " + std::to_string(i) + " not read";
            return read;
        }
        CKVNetRowRefusal refusal;
        const bool map = !body.empty() && ((body[0] & 0xF0) == 0x80 || body[0] == 0xDE || body[0] == 0xDF);
        if (map && KVNetUnpack(body, refusal) && refusal.m_Head == g_KVNetPacketMagic &&
            refusal.m_Code == CKVNetActionConfirm::kCodeRowRefused) {
            if (read.skipped++ == 0)
                read.firstSkipped = refusal.m_Message;
            continue;
        }
        CKVNetDBTableRow row;
        if (!CKVNetDBTableRow::Unpack(body, row)) {
            read.failure = "row " + std::to_string(i) + " does not unpack";
            return read;
        }
        ++read.rows;
    }
    return read;
}

// A step of the rows' select that fails, before the first row is sent or
// after rows have gone: the table fails named with the server's reason and
// nothing of it is applied; the tables after it and the session go on. A
// client of an earlier build, which skips every refused row, reads the
// answer of a failure after rows have gone to its end: it loses that table's
// rows left (as an earlier server's answer cost it), not the connection and
// the tables after it.
TEST_F(LanServerTest, ARowsSelectThatFailsOnItsWayFailsTheTableNamed)
{
    for (int i = 10; i < 1210; ++i)
        serverDb->exec("insert into BANNER (ID, GID) values (" + std::to_string(i) + ", 'g" + std::to_string(i) + "')");
    StartServer();
    auto client = MakeClient();
    ASSERT_TRUE(client->LogIn());
    ASSERT_EQ(Pull(*client), 0);
    const struct {
        const char* what;
        int after;  // the rows the select gives before its step fails
        bool earlierClient;
    } cases[] = {
        {"before any row is sent", 3, false},
        {"after rows were sent", 900, false},
        {"after rows were sent, to a client of an earlier build", 900, true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serverDb->exec("update BANNER set GID = GID || '+'");
        serverDb->exec("insert into CompanyList (IdCompany, Name) values (" + std::to_string(100 + round) + ", 'new')");
        const std::string before = Rows(*g_pDataBase, "BANNER");
        kv::FlushLog();
        const size_t logFrom = Log().size();
        std::vector<std::string> failed;
        std::string why;
        EarlierClientRead earlier;
        {
            InterruptRowsSelect interrupt(*server, "BANNER", c.after);
            auto sync = client->MakeTableSync();
            sync->LoadTablesList();
            SQLite::Transaction transaction(*g_pDataBase, SQLite::Transaction::IMMEDIATE, true, 10000);
            for (auto* table : sync->GetTables()) {
                if (c.earlierClient && table->m_Name == "BANNER") {
                    earlier = ReadTableAsAnEarlierClient(client->GetReadWrite(), *g_pDataBase, "BANNER");
                    continue;
                }
                if (!sync->UpdateTable(table)) {
                    failed.push_back(table->m_Name);
                    why = sync->FailureText();
                }
            }
            transaction.commit();
        }
        if (c.earlierClient) {
            // Every row announced was read, the first 500 (one batch) as
            // rows, the others refused, the first with the reason.
            EXPECT_EQ(earlier.failure, "");
            EXPECT_EQ(earlier.announced, 1205);
            EXPECT_EQ(earlier.rows, 500u);
            EXPECT_EQ(earlier.skipped, 705u);
            EXPECT_EQ(earlier.firstSkipped, KVNetServerDbErrorText());
            EXPECT_EQ(failed, std::vector<std::string>{});
        } else {
            EXPECT_EQ(failed, std::vector<std::string>{"BANNER"});
            EXPECT_EQ(why, "the server answered: " + KVNetServerDbErrorText());
        }
        EXPECT_EQ(Rows(*g_pDataBase, "BANNER"), before);
        EXPECT_EQ(g_pDataBase->execAndGet("select count(*) from CompanyList where IdCompany = " +
                                          std::to_string(100 + round)).getInt(), 1);
        EXPECT_TRUE(client->IsConnected());
        kv::FlushLog();
        const std::string log = Log().substr(logFrom);
        // One line on each side, none for each id.
        EXPECT_EQ(CountOf(log, "LAN server: BANNER: the rows cannot be read: interrupted"), 1u) << log;
        EXPECT_EQ(CountOf(log, "BANNER not pulled"), c.earlierClient ? 0u : 1u) << log;
        EXPECT_EQ(CountOf(log, "rows not sent"), 0u) << log;
        // The next pull brings what the failed one left.
        EXPECT_EQ(Pull(*client), 0);
        EXPECT_EQ(Rows(*g_pDataBase, "BANNER"), Rows(*serverDb, "BANNER"));
        ++round;
    }
    EXPECT_TRUE(client->LogOut());
}

// Three workstations pull at once while another writer takes the served
// database again and again, each time for less than the server's wait. The
// server's creation time is read from the database like the tables: every
// one is answered and every table pulled, and no session's failure is
// another's error (the sessions share the server's one connection).
TEST_F(LanServerTest, ThreeClientsPullBesideAHeldLock)
{
    serverDb->setBusyTimeout(100);
    CKVNetServerOptions options = ServerOptions();
    options.busyWait = 3;
    options.dbCreateDateTime = [this] { return CreationFromTheServersConnection(); };
    StartServer(options);
    SQLite::Database writer((m_dir / "server.db3").string(), SQLite::OPEN_READWRITE);
    writer.setBusyTimeout(10000);
    std::atomic<bool> stop{false};
    std::thread locks([&] {
        try {
            while (!stop) {
                writer.exec("BEGIN EXCLUSIVE");
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                writer.exec("COMMIT");
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        } catch (const SQLite::ExceptionThrow& e) {
            ADD_FAILURE() << "the other writer: " << e.what();
        }
    });
    kv::FlushLog();
    const size_t logFrom = Log().size();
    // Each client pulls into a database of its own, as a workstation does.
    std::vector<std::unique_ptr<SQLite::Database>> owns;
    for (int i = 0; i < 3; ++i)
        owns.push_back(kv::test::MakeLanServerDb(m_dir / ("client" + std::to_string(i) + ".db3"), *resources, *paths, 0));
    std::vector<std::future<std::string>> pulls;
    for (int i = 0; i < 3; ++i) {
        pulls.push_back(std::async(std::launch::async, [this, &own = *owns[i]] {
            CKVNetClientOptions clientOptions;
            clientOptions.host = "127.0.0.1";
            clientOptions.port = server->GetListenPort();
            clientOptions.lanSecret = kSecret;
            clientOptions.db = &own;
            CKVNetClient client(clientOptions);
            client.GetReadWrite().SetReadTimeout(30);
            std::string outcome;
            if (!client.LogIn())
                return std::string("no log-in");
            for (int round = 0; round < 3; ++round) {
                uint64_t created = 0;
                std::string refusal;
                if (!client.GetServerDBDateTime(created, refusal))
                    outcome += "no creation time (" + refusal + "); ";
                auto sync = client.MakeTableSync();
                sync->LoadTablesList();
                SQLite::Transaction transaction(own, SQLite::Transaction::IMMEDIATE, true, 10000);
                for (auto* table : sync->GetTables()) {
                    if (!sync->UpdateTable(table))
                        outcome += table->m_Name + " (" + sync->FailureText() + "); ";
                }
                transaction.commit();
            }
            if (own.execAndGet("select count(*) from BANNER").getInt() != 5)
                outcome += "BANNER incomplete; ";
            client.LogOut();
            return outcome;
        }));
    }
    for (auto& pull : pulls)
        EXPECT_EQ(pull.get(), "");
    stop = true;
    locks.join();
    kv::FlushLog();
    const std::string log = Log().substr(logFrom);
    EXPECT_EQ(log.find("Statement needs to be reseted"), std::string::npos) << log;
    EXPECT_EQ(log.find("not an error"), std::string::npos) << log;
    EXPECT_EQ(log.find("cannot be read"), std::string::npos) << log;
}

// A lock longer than the server's wait: the creation time is refused with
// the reason and the session goes on; during the tables, each table the
// server could not read fails named with the reason and the pull goes on
// with the next, which arrive once the lock ends.
TEST_F(LanServerTest, ALockLongerThanTheWaitFailsWhatItHoldsEachNamed)
{
    serverDb->setBusyTimeout(100);
    CKVNetServerOptions options = ServerOptions();
    options.busyWait = 1;
    options.dbCreateDateTime = [this] { return CreationFromTheServersConnection(); };
    StartServer(options);
    SQLite::Database writer((m_dir / "server.db3").string(), SQLite::OPEN_READWRITE);
    writer.setBusyTimeout(10000);
    auto client = MakeClient();
    client->GetReadWrite().SetReadTimeout(20);
    ASSERT_TRUE(client->LogIn());

    writer.exec("BEGIN EXCLUSIVE");
    uint64_t created = 0;
    std::string refusal;
    EXPECT_FALSE(client->GetServerDBDateTime(created, refusal));
    EXPECT_EQ(refusal, KVNetServerDbBusyText());
    EXPECT_TRUE(client->IsConnected());
    writer.exec("COMMIT");
    EXPECT_TRUE(client->GetServerDBDateTime(created, refusal));
    EXPECT_EQ(created, 133000000000000005u);

    // Held from before the first table for about three tables' waits.
    auto sync = client->MakeTableSync();
    sync->LoadTablesList();
    const auto tables = sync->GetTables();
    ASSERT_GT(tables.size(), 6u);
    std::vector<std::string> failed;
    {
        SQLite::Transaction transaction(*g_pDataBase, SQLite::Transaction::IMMEDIATE, true, 10000);
        writer.exec("BEGIN EXCLUSIVE");
        const auto release = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
        bool held = true;
        for (auto* table : tables) {
            if (held && std::chrono::steady_clock::now() >= release) {
                writer.exec("COMMIT");
                held = false;
            }
            if (!sync->UpdateTable(table)) {
                failed.push_back(table->m_Name);
                EXPECT_EQ(sync->FailureText(), "the server answered: " + KVNetServerDbBusyText()) << table->m_Name;
            }
        }
        if (held)
            writer.exec("COMMIT");
        transaction.commit();
    }
    EXPECT_GE(failed.size(), 2u);
    EXPECT_LT(failed.size(), tables.size());
    EXPECT_EQ(failed.front(), tables.front()->m_Name);
    EXPECT_TRUE(client->IsConnected());
    EXPECT_EQ(Pull(*client), 0);
    EXPECT_EQ(Rows(*g_pDataBase, "BANNER"), Rows(*serverDb, "BANNER"));
}

// A row larger than a packet may be cannot travel: the server refuses it in
// its place, the client skips it with a line, and the other rows of the
// table and the tables after it arrive, pull after pull. Two such rows are
// the only ones a later pull asks for: both come refused, and they stay
// skipped (a row that cannot travel is never held here, unlike the rows an
// earlier server refuses when busy).
TEST_F(LanServerTest, ARowTooLargeToTravelIsSkippedAndTheRestArrives)
{
    const auto at = [&](const std::string& name) { return std::find(shared.begin(), shared.end(), name) - shared.begin(); };
    ASSERT_LT(at("BANNER"), at("CompanyList"));  // a table after it
    serverDb->exec("insert into CompanyList (IdCompany, Name) values (8, 'from the server')");
    StartServer();
    auto client = MakeClient();
    ASSERT_TRUE(client->LogIn());
    struct Case {
        const char* what;
        std::string make;      // the rows too large
        const char* tooLarge;  // their ids
        const char* arrive;
    };
    const Case cases[] = {
        {"a row of 64 MiB among the others",
         "update BANNER set CONTENT = zeroblob(" + std::to_string(CKVNetPacketHead::kMaxPlainLength) + ") where ID = 3",
         "3", "1,2,4,5"},
        // After the first pull they are the only rows to send.
        {"two new rows of 65 MiB",
         "insert into BANNER (ID, GID, CONTENT) values (6, 'g6', zeroblob(" +
             std::to_string(CKVNetPacketHead::kMaxPlainLength + (1u << 20)) + ")), (7, 'g7', zeroblob(" +
             std::to_string(CKVNetPacketHead::kMaxPlainLength + (1u << 20)) + "))",
         "6, 7", "1,2,3,4,5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serverDb->exec(c.make);
        for (int pull = 0; pull < 3; ++pull) {
            SCOPED_TRACE(pull);
            kv::FlushLog();
            const size_t logFrom = Log().size();
            EXPECT_EQ(Pull(*client), 0);
            EXPECT_EQ(g_pDataBase->execAndGet("select group_concat(ID) from (select ID from BANNER order by ID)").getString(),
                      c.arrive);
            EXPECT_EQ(Rows(*g_pDataBase, "BANNER"), Rows(*serverDb, "BANNER", std::string("ID not in (") + c.tooLarge + ")"));
            EXPECT_EQ(g_pDataBase->execAndGet("select Name from CompanyList where IdCompany=8").getString(), "from the server");
            EXPECT_TRUE(client->IsConnected());
            kv::FlushLog();
            const std::string log = Log().substr(logFrom);
            const std::string skipped = (std::string(c.tooLarge).size() > 1 ? "2" : "1") + std::string(" rows of BANNER skipped");
            EXPECT_EQ(CountOf(log, skipped), 1u) << log;
            EXPECT_EQ(CountOf(log, "LAN: table BANNER not pulled"), 0u) << log;
        }
        // Once they fit, they come.
        serverDb->exec(std::string("update BANNER set CONTENT = x'01' where ID in (") + c.tooLarge + ")");
        EXPECT_EQ(Pull(*client), 0);
        EXPECT_EQ(Rows(*g_pDataBase, "BANNER"), Rows(*serverDb, "BANNER"));
    }
}

TEST_F(LanServerTest, WrongSecretGetsNothing)
{
    StartServer();
    auto client = MakeClient(esapi::SecureStringA("another secret of some other pharmacy"));
    EXPECT_FALSE(client->LogIn());
    EXPECT_FALSE(client->IsLoggedIn());
    uint64_t date = 7;
    std::string refusal;
    EXPECT_FALSE(client->GetServerDBDateTime(date, refusal));
    EXPECT_EQ(date, 7u);
    EXPECT_EQ(refusal, "");
    auto sync = client->MakeTableSync();
    sync->LoadTablesList();
    for (auto* table : sync->GetTables())
        EXPECT_FALSE(sync->UpdateTable(table)) << table->m_Name;
    EXPECT_EQ(Rows(*g_pDataBase, "BANNER"), "");
}

// A failed log-in says what happened: a full server is no wrong secret.
TEST_F(LanServerTest, AFailedLogInSaysWhy)
{
    CKVNetServerOptions options = ServerOptions();
    options.maxSessions = 1;
    StartServer(options);
    auto first = MakeClient();
    ASSERT_TRUE(first->LogIn());
    auto second = MakeClient();
    EXPECT_FALSE(second->LogIn());
    EXPECT_EQ(second->GetLastError().m_Status, CKVNetActionConfirm::Refused);
    EXPECT_NE(second->GetLastError().m_Message, KVNetNoLoginText());
    EXPECT_NE(second->GetLastError().m_Message.find("all its sessions are taken"), std::string::npos)
        << second->GetLastError().m_Message;
    EXPECT_NE(second->GetLastError().m_Message.find("the server was busy"), std::string::npos);

    first->Disconnect();
    ASSERT_TRUE(kv::test::WaitUntil([&] { return server->GetSessionCount() == 0; }));
    auto stranger = MakeClient(esapi::SecureStringA("another secret of some other pharmacy"));
    EXPECT_FALSE(stranger->LogIn());
    // The server ends a client of another secret as it ends one it makes
    // room from: the message names both.
    EXPECT_EQ(stranger->GetLastError().m_Message, CKVNetClient::LogInEndedText());
    EXPECT_EQ(stranger->GetLastError().m_Code, CKVNetActionConfirm::kCodeNoLogin);
}

TEST_F(LanServerTest, CommandsAnswerAfterLogIn)
{
    StartServer();
    server->SetUpdateKey("key", 1, "app.exe");
    auto client = MakeClient();
    EXPECT_TRUE(client->LogIn());
    EXPECT_TRUE(client->LogIn());  // already logged in: nothing sent
    std::string reply;
    EXPECT_TRUE(client->SendEcho("ping", reply));
    EXPECT_EQ(reply, "ping");
    CKVNetUpdateSettings settings;
    ASSERT_TRUE(client->UpdateSettings(settings));
    EXPECT_EQ(settings.m_ForceUpdateDate, 1504828800);
    EXPECT_FALSE(settings.m_PerformDbBackup);
    EXPECT_EQ(settings.m_Key, "key");
    EXPECT_EQ(settings.m_xKey, 1);
    EXPECT_EQ(settings.m_AppToRun, "app.exe");
    uint64_t date = 0;
    std::string refusal;
    ASSERT_TRUE(client->GetServerDBDateTime(date, refusal));
    EXPECT_EQ(date, 133000000000000000u);

    // A table that exists but is not shared is refused.
    CKVNetReadWrite& channel = client->GetReadWrite();
    EXPECT_FALSE(channel.SendTableInfoNameAndRowCount("Settings", {}));
    EXPECT_EQ(channel.GetConfirm().m_Code, CKVNetActionConfirm::kCodeNoTable);
    // A read of updates with no comparison pending answers with none.
    std::vector<std::shared_ptr<CKVNetDBTableRow>> rows;
    std::vector<int64_t> ids;
    EXPECT_TRUE(channel.ReadTableUpdate(rows, ids));
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(client->SendEcho("still here", reply));

    EXPECT_TRUE(client->LogOut());
    EXPECT_FALSE(client->LogOut());
    // The server ended the session after the log-out.
    EXPECT_FALSE(client->SendEcho("gone", reply));
}

TEST_F(LanServerTest, UpdateFilesAreDownloadedPieceByPiece)
{
    StartServer();
    auto client = MakeClient();
    ASSERT_TRUE(client->LogIn());
    std::vector<std::shared_ptr<CKVNetFileInfo>> files;
    ASSERT_TRUE(client->ReadFilesInfo(files));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]->m_FileName, "Resources.dat");
    EXPECT_EQ(files[0]->m_SizeByte, 70000u);
    const std::string expected = kv::test::ReadFileBytes(served);
    EXPECT_EQ(files[0]->m_MD5, GetFileMD5(Utf8ToWide(served.string())));

    std::string got;
    std::vector<uint8_t> piece;
    while (got.size() < files[0]->m_SizeByte) {
        ASSERT_TRUE(client->DownloadFile(files[0]->m_FileName, got.size(), piece));
        ASSERT_LE(piece.size(), 65536u);
        got.append(piece.begin(), piece.end());
    }
    EXPECT_EQ(got, expected);

    // A piece that cannot be served ends the connection instead of leaving
    // the client waiting.
    EXPECT_FALSE(client->DownloadFile("Resources.dat", 70000, piece));
    EXPECT_FALSE(client->IsConnected());
    ASSERT_TRUE(client->LogIn());
    EXPECT_FALSE(client->DownloadFile("notes.txt", 0, piece));
    ASSERT_TRUE(client->LogIn());
    EXPECT_FALSE(client->DownloadFile("../notes.txt", 0, piece));
}

// The portal client's settings on a LAN client workstation.
kv::test::TestPortalSettings LanClientSettings()
{
    kv::test::TestPortalSettings settings;
    settings.userCode = 1;
    settings.password.clear();
    settings.netClientActive = true;
    return settings;
}

// Another workstation, a LAN client with its own program and data folders,
// whose portal client takes the server's update files.
struct LanClientWorkstation {
    LanClientWorkstation(const std::filesystem::path& root, CKVNetClient* client)
        : data(root / "client-data")
    {
        const auto program = root / "client-prog";
        std::filesystem::create_directories(program);
        std::filesystem::create_directories(data);
        kv::test::WriteFileBytes(program / "Kolvane.ini", "[Settings]\nDataFolder=" + data.string() + "\n");
        ini.Load(Utf8ToWide(program.string()));
        paths = std::make_unique<CAppPaths>(&ini);
        g_pNetClient = client;
        service = std::make_unique<CKVWebService>(&settings, nullptr, nullptr);
        service->ApplyProxySettings();
        g_pNetClient = nullptr;
        service->GetUpdate()->SetAppPaths(paths.get());
        service->GetUpdate()->SetFoldersFromAppPaths();
        service->m_DownloadRetryPauseMs = 0;
    }
    ~LanClientWorkstation() { service->LogOut(); }
    // Logged in, the update settings and the file list taken.
    bool ListFiles() { return service->LogInIfNeeded() && service->UpdateSettings() && service->FileList(); }
    std::filesystem::path Downloaded(const std::string& name) const { return data / "Kolvane-Update" / name; }

    std::filesystem::path data;
    CIniSettings ini;
    std::unique_ptr<CAppPaths> paths;
    kv::test::TestPortalSettings settings = LanClientSettings();
    std::unique_ptr<CKVWebService> service;
};

// The version is the running program's; Key, xKey and AppToRun are what the
// workstation's portal client last published of its update description.
TEST_F(LanServerTest, UpdateSettingsCarryTheProgramVersionAndThePublishedKey)
{
    kv::test::TestPortalSettings portalSettings = LanClientSettings();
    CKVWebService service(&portalSettings, nullptr, nullptr);
    CKVNetServerOptions options = ServerOptions();
    options.programPath = GetProgramExecutablePath();  // carries the version stamp
    options.webService = &service;
    StartServer(options);
    server->SetUpdateKey("set by the owner", 0, "ravolt32");
    auto client = MakeClient();
    ASSERT_TRUE(client->LogIn());

    VersionNumber running;
    running.FromProgramVersion();
    ASSERT_NE(running.ToUInt64(), 0u);
    CKVNetUpdateSettings settings;
    ASSERT_TRUE(client->UpdateSettings(settings));
    EXPECT_EQ(settings.m_AssignedVersion, running.ToUInt64());
    EXPECT_EQ(settings.m_Key, "set by the owner");  // nothing published yet

    CKVUpdate& update = *service.GetUpdate();
    update.Key = "key of the update";
    update.xKey = 1;
    update.AppToRun = "kolvane";
    service.PublishUpdateKey();
    update.Key = "written later by the update job";  // not yet published
    ASSERT_TRUE(client->UpdateSettings(settings));
    EXPECT_EQ(settings.m_AssignedVersion, running.ToUInt64());
    EXPECT_EQ(settings.m_Key, "key of the update");
    EXPECT_EQ(settings.m_xKey, 1);
    EXPECT_EQ(settings.m_AppToRun, "kolvane");
    EXPECT_EQ(settings.m_ForceUpdateDate, 1504828800);
}

TEST_F(LanServerTest, ALanClientTakesItsUpdateFilesFromTheServer)
{
    // Times are UTC on both sides whatever the machine's zone.
    kv::test::TimeZoneScope far("<+14>-14");
    const int64_t modified = 1709287200;
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, served.c_str(), times, 0), 0);
    StartServer();
    auto client = MakeClient();
    LanClientWorkstation workstation(m_dir / "workstation", client.get());
    CKVWebService& service = *workstation.service;
    ASSERT_TRUE(workstation.ListFiles());
    const CKVUpdateFilesInfo& files = service.GetUpdate()->FilesInfo;
    ASSERT_EQ(files.Size(), 1u);
    const CKVUpdateFileItem& item = *files.At(0);
    EXPECT_EQ(item.FileName, "Resources.dat");
    EXPECT_EQ(item.SizeByte, 70000);
    EXPECT_EQ(item.Modified, modified);  // UTC, as the description counts
    EXPECT_EQ(item.MD5, GetFileMD5(Utf8ToWide(served.string())));
    EXPECT_TRUE(item.isUpdate);

    service.DownloadFiles();
    EXPECT_TRUE(item.isDownloadCopmplete);
    EXPECT_EQ(kv::test::ReadFileBytes(workstation.Downloaded("Resources.dat")), kv::test::ReadFileBytes(served));
    EXPECT_TRUE(service.GetUpdate()->CheckUpdate());
}

// A packet always has a body, so an empty file cannot come as a piece: it is
// complete without one, and the files after it still arrive.
TEST_F(LanServerTest, AZeroByteUpdateFileArrivesBesideTheOthers)
{
    kv::test::WriteFileBytes(programFolder / "ravolt32", "");
    StartServer();
    auto client = MakeClient();
    LanClientWorkstation workstation(m_dir / "workstation", client.get());
    CKVWebService& service = *workstation.service;
    ASSERT_TRUE(workstation.ListFiles());
    const CKVUpdateFilesInfo& files = service.GetUpdate()->FilesInfo;
    ASSERT_EQ(files.Size(), 2u);
    EXPECT_EQ(files.At(0)->FileName, "ravolt32");
    EXPECT_EQ(files.At(0)->SizeByte, 0);
    service.DownloadFiles();
    for (const auto& item : files.Items())
        EXPECT_TRUE(item->isDownloadCopmplete) << item->FileName;
    EXPECT_TRUE(std::filesystem::is_regular_file(workstation.Downloaded("ravolt32")));
    EXPECT_EQ(std::filesystem::file_size(workstation.Downloaded("ravolt32")), 0u);
    EXPECT_TRUE(kv::test::ReadFileBytes(workstation.Downloaded("Resources.dat")) == kv::test::ReadFileBytes(served));
    EXPECT_TRUE(service.GetUpdate()->CheckUpdate());
    EXPECT_TRUE(client->IsConnected());
}

TEST_F(LanServerTest, SessionsEndWithoutLogInWhenThePeerGoesAndAtStop)
{
    CKVNetServerOptions options = ServerOptions();
    options.loginLimit = 1;
    options.maxSessions = 2;
    StartServer(options);
    asio::io_context context;
    // No log-in within the limit: the server closes the connection.
    asio::ip::tcp::socket silent(context);
    silent.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(server->GetListenPort())});
    EXPECT_TRUE(kv::test::PeerClosed(silent));

    // A connection beyond the limit is closed at once.
    auto first = MakeClient();
    auto second = MakeClient();
    ASSERT_TRUE(first->LogIn());
    ASSERT_TRUE(second->LogIn());
    asio::ip::tcp::socket third(context);
    third.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(server->GetListenPort())});
    EXPECT_TRUE(kv::test::PeerClosed(third));

    // A peer that goes away leaves no session behind.
    second->Disconnect();
    ASSERT_TRUE(kv::test::WaitUntil([&] { return server->GetSessionCount() == 1; }));

    // Stop ends the remaining session and returns with it joined.
    server->Stop();
    EXPECT_FALSE(server->IsRunning());
    EXPECT_EQ(server->GetSessionCount(), 0u);
    std::string reply;
    EXPECT_FALSE(first->SendEcho("after stop", reply));
    server->Stop();  // not running: nothing
}

// Peers without the secret that send a plain Echo again and again, from
// addresses of their own, hold no session beyond the log-in limit counted
// from their accept; while they fill every session, a client with the secret
// gets the place of one of them once it stalls (plain Echoes are no step of
// a log-in) or ends.
TEST_F(LanServerTest, EchoSendersWithoutLogInAreClosedAtTheLimitOfTheirAccept)
{
    CKVNetServerOptions options = ServerOptions();
    options.loginLimit = 2;
    options.maxSessions = 64;
    StartServer(options);
    const auto port = static_cast<uint16_t>(server->GetListenPort());
    CKVNetPacketCommand echo;
    echo.m_Head = g_KVNetPacketMagic;
    echo.m_Command = CKVNetPacketCommand::Echo;
    std::vector<uint8_t> packets = kv::test::PlainPacket(KVNetPack(echo));
    const std::vector<uint8_t> text = kv::test::PlainPacket(kv::test::Bytes("still here"));
    packets.insert(packets.end(), text.begin(), text.end());

    asio::io_context context;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> senders;
    for (uint32_t i = 0; i < 64; ++i) {
        senders.push_back(std::make_unique<asio::ip::tcp::socket>(context));
        senders.back()->open(asio::ip::tcp::v4());
        senders.back()->bind({asio::ip::address_v4(0x7F000200u + 1 + i), 0});  // 127.0.2.1 and on
        senders.back()->connect({asio::ip::make_address("127.0.0.1"), port});
    }
    // They take the places a connection without log-in may hold.
    ASSERT_TRUE(kv::test::WaitUntil([&] { return server->GetSessionCount() == server->Options().maxUnproven; }));
    std::atomic<bool> stop{false};
    std::thread sending([&] {
        while (!stop) {
            for (auto& sender : senders) {
                asio::error_code ignored;
                asio::write(*sender, asio::buffer(packets), ignored);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    auto client = MakeClient();
    const bool in = client->LogIn();
    std::string reply;
    EXPECT_TRUE(in && client->SendEcho("ping", reply)) << client->GetLastError().m_Message;
    stop = true;
    sending.join();
    for (auto& sender : senders)
        EXPECT_TRUE(kv::test::PeerClosed(*sender));
}

// Silent peers that connect again as soon as the server closes them, from
// one address or from many, keep no client with the secret out: every pull
// succeeds while they storm, and the one address never holds more than its
// few sessions without log-in.
TEST_F(LanServerTest, ReconnectingSilentPeersKeepNoClientOut)
{
    struct Case {
        size_t peers;
        bool oneAddress;
    };
    for (const Case c : {Case{64, true}, Case{200, true}, Case{64, false}, Case{200, false}}) {
        SCOPED_TRACE(std::to_string(c.peers) + (c.oneAddress ? " peers from one address" : " peers from as many"));
        StartServer();
        const size_t perAddress = server->Options().maxPendingPerAddress;
        SilentPeers storm(static_cast<uint16_t>(server->GetListenPort()), c.peers, c.oneAddress);
        // The storm has taken what it can: the address's few sessions, or
        // those of all connections without log-in.
        const size_t taken = c.oneAddress ? perAddress : server->Options().maxUnproven;
        ASSERT_TRUE(kv::test::WaitUntil([&] { return server->GetSessionCount() == taken; }));
        auto client = MakeClient();
        client->GetReadWrite().SetReadTimeout(20);  // a fault fails the pull rather than hanging it
        ASSERT_TRUE(client->LogIn()) << client->GetLastError().m_Message;
        size_t most = server->GetSessionCount();
        EXPECT_EQ(Pull(*client), 0);
        most = std::max(most, server->GetSessionCount());
        EXPECT_TRUE(client->LogOut());
        // They came again (those the server holds without a session are
        // closed once the step limit passes).
        EXPECT_TRUE(kv::test::WaitUntil([&] { return storm.Connects() > c.peers; }));
        if (c.oneAddress) {
            EXPECT_LE(most, perAddress + 1);  // theirs and the client's
        }
        storm.Stop();
        server.reset();
    }
}

// Real clients behind one address (a terminal server, a NAT) log in back to
// back and all get in: a session that moves through its log-in at a
// client's pace is never ended for a newcomer, and the address then holds
// more sessions without log-in than its few. Peers that send one byte and
// stall, from the clients' own address or from many, keep none of them out,
// nor do they take the one place 63 logged-in clients leave each time it
// frees.
TEST_F(LanServerTest, RealClientsLogInBesideStallingPeers)
{
    struct Case {
        const char* what;
        size_t stallers;
        bool oneAddress;   // the stallers come from the clients' address
        size_t loggedIn;   // clients that keep their sessions meanwhile
        size_t clients;
    };
    const Case cases[] = {
        {"16 clients of one address beside 64 one-byte peers of that address", 64, true, 0, 16},
        {"16 clients of one address", 0, true, 0, 16},
        {"4 clients through the one place beside 100 one-byte peers of as many addresses", 100, false, 63, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartServer();
        const auto port = static_cast<uint16_t>(server->GetListenPort());
        std::vector<std::unique_ptr<CKVNetClient>> holders;
        for (size_t i = 0; i < c.loggedIn; ++i) {
            holders.push_back(MakeClient());
            ASSERT_TRUE(holders.back()->LogIn()) << i;
        }
        std::optional<SilentPeers> storm;
        if (c.stallers > 0) {
            storm.emplace(port, c.stallers, c.oneAddress, std::vector<uint8_t>{0x10}, 0x7F000001u);
            // The stallers hold what they can: their address's few sessions,
            // or the one place left.
            const size_t taken = c.oneAddress ? server->Options().maxPendingPerAddress : c.loggedIn + 1;
            ASSERT_TRUE(kv::test::WaitUntil([&] { return server->GetSessionCount() == taken; }));
        }
        std::vector<std::unique_ptr<CKVNetClient>> clients;
        size_t in = 0;
        for (size_t i = 0; i < c.clients; ++i) {
            auto client = MakeClient();
            client->GetReadWrite().SetReadTimeout(20);  // a fault fails rather than hangs
            if (client->LogIn())
                ++in;
            else
                ADD_FAILURE() << "client " << i << ": " << client->GetLastError().m_Message;
            if (c.loggedIn > 0)
                client->Disconnect();  // the place frees again
            else
                clients.push_back(std::move(client));
        }
        EXPECT_EQ(in, c.clients);
        if (storm)
            storm->Stop();
        clients.clear();
        holders.clear();
        server.reset();
    }
}

// Peers without the LAN secret that keep the step pace: each sends the
// log-in command at once, then its key part and its proof (a keyed packet
// under keys that are not the server's) each a pace after the server's
// answer, and connects again as soon as the server ends the connection; the
// peers take the source addresses given in turn (with rotate, each connect
// takes the next one); all on one thread. Peers that send no key part send
// a plain Echo command a pace after each answer instead, for ever.
class StepPacePeers {
public:
    // KeyPartAndProof: each step at the pace, the proof a wrong one;
    // NoKeyPart: Echo commands at the pace in place of the key part;
    // KeyPartAtOnceThenSilent: the log-in command and a key part at once,
    // then nothing; WrongProofAtOnce: the log-in command, a key part and a
    // wrong proof at once. After the at-once shapes a peer reads until the
    // server ends the connection and connects again. ProofShortOfItsLastByte:
    // as KeyPartAndProof, but the proof's last byte never comes.
    enum class Steps { KeyPartAndProof, NoKeyPart, KeyPartAtOnceThenSilent, WrongProofAtOnce, ProofShortOfItsLastByte };
    // To the server at 127.0.0.1.
    StepPacePeers(uint16_t port, const std::vector<asio::ip::address_v4>& sources, size_t count,
                  std::chrono::milliseconds pace, Steps steps = Steps::KeyPartAndProof, bool rotate = false)
        : m_server(asio::ip::make_address("127.0.0.1"), port), m_pace(pace), m_steps(steps),
          m_rotate(rotate ? sources : std::vector<asio::ip::address_v4>{})
    {
        Start(count, [&](size_t i) { return asio::ip::address(sources[i % sources.size()]); });
    }
    // To the server at the endpoint, each connect from a fresh random address
    // of the IPv6 /64 that starts with the address given (as a flood that
    // rotates through its network): the network must be local (see
    // LocalIPv6.h), the sockets bind with IPV6_FREEBIND.
    StepPacePeers(const asio::ip::tcp::endpoint& server, const asio::ip::address_v6& network, size_t count,
                  std::chrono::milliseconds pace, Steps steps = Steps::KeyPartAndProof)
        : m_server(server), m_pace(pace), m_steps(steps), m_network(network), m_random(std::random_device{}())
    {
        Start(count, [](size_t) { return asio::ip::address(); });
    }
    ~StepPacePeers() { Stop(); }
    void Stop()
    {
        m_context.stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    size_t Proofs() const { return m_proofs; }
    size_t Connects() const { return m_connects; }

private:
    struct Peer {
        Peer(asio::io_context& context, asio::ip::address address) : socket(context), timer(context), source(address)
        {
        }
        asio::ip::tcp::socket socket;
        asio::steady_timer timer;
        asio::ip::address source;
        std::vector<uint8_t> out;
        std::vector<uint8_t> in;
    };
    using Step = std::function<void()>;

    void Start(size_t count, const std::function<asio::ip::address(size_t)>& source)
    {
        for (size_t i = 0; i < count; ++i)
            m_peers.push_back(std::make_unique<Peer>(m_context, source(i)));
        for (auto& peer : m_peers)
            Connect(*peer);
        m_thread = std::thread([this] { m_context.run(); });
    }
    // A random address of the /64 (never its first, the routers' anycast one).
    asio::ip::address_v6 RandomOfTheNetwork()
    {
        asio::ip::address_v6::bytes_type bytes = m_network->to_bytes();
        uint64_t host = 0;
        while (host == 0)
            host = m_random();
        for (size_t i = 0; i < 8; ++i)
            bytes[8 + i] = static_cast<uint8_t>(host >> (8 * i));
        return asio::ip::address_v6(bytes);
    }
    void Connect(Peer& peer)
    {
        asio::error_code error;
        peer.socket.close(error);
        if (m_network)
            peer.source = RandomOfTheNetwork();
        else if (!m_rotate.empty())
            peer.source = m_rotate[m_next++ % m_rotate.size()];
        peer.socket.open(peer.source.is_v6() ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), error);
        const int on = 1;
        if (!error && m_network &&
            ::setsockopt(peer.socket.native_handle(), IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof on) != 0)
            error = asio::error_code(errno, asio::system_category());
        if (!error)
            peer.socket.bind({peer.source, 0}, error);
        if (error)
            return Again(peer);
        peer.socket.async_connect(m_server, [this, &peer](const asio::error_code& failed) {
            if (failed)
                return Again(peer);
            ++m_connects;
            const CKVNetPacketCommand logIn{g_KVNetPacketMagic, CKVNetPacketCommand::Loggin};
            if (m_steps == Steps::KeyPartAtOnceThenSilent || m_steps == Steps::WrongProofAtOnce) {
                std::vector<uint8_t> bytes = kv::test::PlainPacket(KVNetPack(logIn));
                const std::vector<uint8_t> part = kv::test::PlainPacket(std::vector<uint8_t>(32, 0x5A));
                bytes.insert(bytes.end(), part.begin(), part.end());
                if (m_steps == Steps::WrongProofAtOnce) {
                    const std::vector<uint8_t> proof = WrongProof();
                    bytes.insert(bytes.end(), proof.begin(), proof.end());
                }
                return Send(peer, std::move(bytes), [this, &peer] {
                    if (m_steps == Steps::WrongProofAtOnce)
                        ++m_proofs;
                    Silent(peer);
                });
            }
            Send(peer, kv::test::PlainPacket(KVNetPack(logIn)), [this, &peer] {
                if (m_steps == Steps::NoKeyPart)
                    return Answer(peer, [this, &peer] { EchoCommands(peer); });
                Answer(peer, [this, &peer] {
                    Send(peer, kv::test::PlainPacket(std::vector<uint8_t>(32, 0x5A)), [this, &peer] {
                        Answer(peer, [this, &peer] {
                            std::vector<uint8_t> proof = WrongProof();
                            if (m_steps == Steps::ProofShortOfItsLastByte)
                                proof.pop_back();
                            Send(peer, std::move(proof), [this, &peer] {
                                ++m_proofs;
                                // Whatever ends the wait (the server's close): again.
                                peer.in.resize(1);
                                peer.socket.async_read_some(asio::buffer(peer.in),
                                                            [this, &peer](const asio::error_code&, size_t) { Again(peer); });
                            });
                        });
                    });
                });
            });
        });
    }
    // A keyed packet of a proof's length whose bytes no key made.
    static std::vector<uint8_t> WrongProof()
    {
        CKVNetPacketHead head;
        CKVNetPacketHead::Make(32, true, head);
        std::vector<uint8_t> proof(CKVNetPacketHead::kSize + head.m_WireLength, 0xA5);
        head.ToBytes(proof.data());
        return proof;
    }
    // Takes what the server sends until it ends the connection.
    void Silent(Peer& peer)
    {
        peer.in.resize(4096);
        peer.socket.async_read_some(asio::buffer(peer.in), [this, &peer](const asio::error_code& error, size_t) {
            if (error)
                return Again(peer);
            Silent(peer);
        });
    }
    void EchoCommands(Peer& peer)
    {
        const CKVNetPacketCommand echo{g_KVNetPacketMagic, CKVNetPacketCommand::Echo};
        Send(peer, kv::test::PlainPacket(KVNetPack(echo)), [this, &peer] {
            ++m_proofs;
            Answer(peer, [this, &peer] { EchoCommands(peer); });
        });
    }
    void Send(Peer& peer, std::vector<uint8_t> bytes, Step then)
    {
        peer.out = std::move(bytes);
        asio::async_write(peer.socket, asio::buffer(peer.out), [this, &peer, then](const asio::error_code& error, size_t) {
            if (error)
                return Again(peer);
            then();
        });
    }
    // Reads the server's answer (one packet), then waits the pace.
    void Answer(Peer& peer, Step then)
    {
        peer.in.resize(CKVNetPacketHead::kSize);
        asio::async_read(peer.socket, asio::buffer(peer.in), [this, &peer, then](const asio::error_code& error, size_t) {
            if (error)
                return Again(peer);
            const CKVNetPacketHead head = CKVNetPacketHead::FromBytes(peer.in.data());
            peer.in.resize(std::min<size_t>(head.m_WireLength, 4096));
            asio::async_read(peer.socket, asio::buffer(peer.in), [this, &peer, then](const asio::error_code& failed, size_t) {
                if (failed)
                    return Again(peer);
                peer.timer.expires_after(m_pace);
                peer.timer.async_wait([this, &peer, then](const asio::error_code& stopped) {
                    if (stopped)
                        return Again(peer);
                    then();
                });
            });
        });
    }
    void Again(Peer& peer)
    {
        asio::error_code ignored;
        peer.socket.close(ignored);
        peer.timer.expires_after(std::chrono::milliseconds(5));
        peer.timer.async_wait([this, &peer](const asio::error_code& error) {
            if (!error)
                Connect(peer);
        });
    }

    asio::io_context m_context;
    asio::ip::tcp::endpoint m_server;
    std::chrono::milliseconds m_pace;
    Steps m_steps;
    std::vector<asio::ip::address_v4> m_rotate;
    size_t m_next = 0;
    std::optional<asio::ip::address_v6> m_network;  // the sources' /64 (each connect a random one of it)
    std::mt19937_64 m_random;
    std::vector<std::unique_ptr<Peer>> m_peers;
    std::atomic<size_t> m_proofs{0};  // proofs sent (Echo commands without a key part)
    std::atomic<size_t> m_connects{0};
    std::thread m_thread;
};

// Peers that keep the step pace and fail their proofs hold no place against
// real clients: one address holds no more sessions without log-in than its
// few, and an address whose log-ins failed waits behind the others for a
// while. The clients log in and pull beside such peers of other addresses
// and of their own.
TEST_F(LanServerTest, RealClientsLogInBesideStepPacePeersThatFailTheirProofs)
{
    const auto pace = std::chrono::milliseconds(1500);  // within the server's step limit of 2 s
    const asio::ip::address_v4 own = asio::ip::make_address_v4("127.0.0.1");
    struct Case {
        const char* what;
        size_t own;          // peers of the clients' address
        size_t addresses;    // other addresses
        size_t perAddress;   // peers of each
        size_t clients;
    };
    const Case cases[] = {
        {"40 peers of one other address", 0, 1, 40, 2},
        {"600 peers of 30 other addresses", 0, 30, 20, 4},
        {"8 peers of the clients' address, more than its places without log-in", 8, 0, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKVNetServerOptions options = ServerOptions();
        // The peers' pace is taken as a workstation's here: their place is
        // kept until their proofs fail, and the cooling alone keeps them
        // behind the clients.
        options.paceLimitMs = 2000;
        StartServer(options);
        const auto port = static_cast<uint16_t>(server->GetListenPort());
        std::vector<asio::ip::address_v4> sources;
        for (size_t i = 0; i < c.addresses; ++i)
            sources.push_back(asio::ip::address_v4(0x7F000201u + static_cast<uint32_t>(i)));  // 127.0.2.1 and on
        std::optional<StepPacePeers> ownPeers;
        if (c.own > 0)
            ownPeers.emplace(port, std::vector<asio::ip::address_v4>{own}, c.own, pace);
        std::optional<StepPacePeers> peers;
        if (c.addresses > 0)
            peers.emplace(port, sources, c.addresses * c.perAddress, pace);
        // Until a log-in of every address has failed, with the sessions
        // counted meanwhile: one address never holds more than its few.
        size_t most = 0;
        ASSERT_TRUE(kv::test::WaitUntil([&] {
            most = std::max(most, server->GetSessionCount());
            return server->FailedLogInAddresses() == c.addresses + (c.own > 0 ? 1 : 0);
        }, std::chrono::seconds(60)));
        if (c.addresses == 1 && c.own == 0) {
            EXPECT_LE(most, server->Options().maxPendingPerAddress);
        }
        std::vector<std::unique_ptr<CKVNetClient>> clients;
        for (size_t i = 0; i < c.clients; ++i) {
            auto client = MakeClient();
            client->GetReadWrite().SetReadTimeout(20);  // a fault fails rather than hangs
            if (client->LogIn())
                clients.push_back(std::move(client));
            else
                ADD_FAILURE() << "client " << i << ": " << client->GetLastError().m_Message;
        }
        EXPECT_EQ(clients.size(), c.clients);
        if (!clients.empty()) {
            EXPECT_EQ(Pull(*clients.front()), 0);
        }
        EXPECT_GT((peers ? peers->Proofs() : 0) + (ownPeers ? ownPeers->Proofs() : 0), 0u);
        peers.reset();
        ownPeers.reset();
        clients.clear();
        server.reset();
    }
}

// Workstations log in and pull beside peers without the secret that keep
// the step pace from the workstations' own address (a NAT, a terminal
// server): the peers' sessions, slower than a workstation, give their
// places up to the connections that wait, so the workstations, which answer
// each step at once, get in and prove the secret.
TEST_F(LanServerTest, WorkstationsLogInBesideStepPacePeersOfTheirOwnAddress)
{
    const auto pace = std::chrono::milliseconds(1500);  // within the server's step limit of 2 s
    const asio::ip::address_v4 own = asio::ip::make_address_v4("127.0.0.1");
    for (const size_t count : {16u, 32u, 200u}) {
        SCOPED_TRACE(std::to_string(count) + " peers");
        StartServer();
        StepPacePeers peers(static_cast<uint16_t>(server->GetListenPort()), {own}, count, pace);
        // The peers hold their address's places without log-in, the others wait.
        ASSERT_TRUE(kv::test::WaitUntil([&] { return server->GetSessionCount() == server->Options().maxPendingPerAddress; }));
        std::this_thread::sleep_for(pace * 2);
        std::vector<std::unique_ptr<CKVNetClient>> clients;
        for (size_t i = 0; i < 4; ++i) {
            auto client = MakeClient();
            client->GetReadWrite().SetReadTimeout(20);  // a fault fails rather than hangs
            if (client->LogIn())
                clients.push_back(std::move(client));
            else
                ADD_FAILURE() << "client " << i << ": " << client->GetLastError().m_Message;
        }
        EXPECT_EQ(clients.size(), 4u);
        if (!clients.empty()) {
            EXPECT_EQ(Pull(*clients.front()), 0);
        }
        peers.Stop();
        clients.clear();
        server.reset();
    }
}

// Raises the process's limit of open files to at least the count; empty,
// or why it cannot.
std::string OpenFilesAtLeast(rlim_t count)
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return "the limit of open files cannot be read";
    if (files.rlim_cur >= count)
        return std::string();
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < count)
        return "at most " + std::to_string(files.rlim_max) + " open files, " + std::to_string(count) + " needed";
    files.rlim_cur = count;
    return ::setrlimit(RLIMIT_NOFILE, &files) == 0 ? std::string() : "the limit of open files cannot be raised";
}

// Workstations log in and pull beside peers without the secret, however
// many and from wherever: those that prove the secret come first. Peers that
// keep the pace without ever sending a key part count as failed log-ins; a
// workstation of a wrong secret looping behind the workstations' own
// address costs them no log-in. Peers from random addresses of one IPv6
// /64 count as one address: that row runs in a network namespace of its
// own, where the server listens on an IPv6 address of another /64 and the
// flood's /64 is local.
TEST_F(LanServerTest, WorkstationsComeFirstBesidePeersWithoutTheSecret)
{
    const asio::ip::address_v4 own = asio::ip::make_address_v4("127.0.0.1");
    const std::string ownIPv6 = "2001:db8:5:5::1";  // the server's and the workstations'
    const std::string floodNetwork = "2001:db8:5:6::";  // its /64
    enum class From { OwnAddress, OneOther, ManyInTurn, SixOthers, OneIPv6Network };
    struct Case {
        const char* what;
        size_t peers;
        From from;
        StepPacePeers::Steps steps;
        bool wrongSecretBehindOwn;  // a workstation of another secret logs in again and again
        size_t logIns;              // each workstation's log-ins, one after another
        bool counted;               // the peers' address has failed log-ins
        size_t workstations = 1;    // logging in at once, each from its own thread
        // Of the step-pace peers: within the server's step limit of 2 s.
        std::chrono::milliseconds pace = std::chrono::milliseconds(1500);
        bool silent = false;        // the peers connect and send nothing (SilentPeers)
        bool coolFirst = false;     // the peers' address cools before they come
        // The workstations' log-in command comes this long after their
        // connect (a loaded workstation); turned away for room, each tries
        // again as `kolvane-lan pull` does.
        std::chrono::milliseconds logInAfter = std::chrono::milliseconds(0);
    };
    const Case cases[] = {
        {"1,400 step-pace peers taking 8,000 addresses in turn", 1400, From::ManyInTurn,
         StepPacePeers::Steps::KeyPartAndProof, false, 4, false},
        // One other address, and one IPv6 /64, which counts as one address.
        {"1,400 step-pace peers of one other address", 1400, From::OneOther, StepPacePeers::Steps::KeyPartAndProof,
         false, 4, false},
        {"1,400 step-pace peers from random addresses of one IPv6 /64", 1400, From::OneIPv6Network,
         StepPacePeers::Steps::KeyPartAndProof, false, 4, false},
        // The key part is 32 bytes anyone may send at once: no proof.
        {"1,400 peers taking 8,000 addresses in turn that send a key part at once, then nothing", 1400,
         From::ManyInTurn, StepPacePeers::Steps::KeyPartAtOnceThenSilent, false, 4, false},
        {"16 peers of another address that keep the pace and never send a key part", 16, From::OneOther,
         StepPacePeers::Steps::NoKeyPart, false, 4, true},
        {"6 step-pace peers elsewhere and a wrong-secret workstation behind the workstations' address", 6,
         From::SixOthers, StepPacePeers::Steps::KeyPartAndProof, true, 20, true},
        // Their address cools from the wrong proofs, and so does the
        // workstations': a workstation's proof still takes it in.
        {"1,400 peers of the workstations' address that send a log-in, a key part and a wrong proof at once, "
         "beside 8 workstations",
         1400, From::OwnAddress, StepPacePeers::Steps::WrongProofAtOnce, false, 3, true, 8},
        // Each step after the server's answer, as a workstation sends it:
        // nothing tells them from the workstations before their proofs are
        // checked, so every connection waits its turn.
        {"1,400 peers of the workstations' address that send each step at once after the server's answer, the "
         "proof a wrong one, beside 8 workstations",
         1400, From::OwnAddress, StepPacePeers::Steps::KeyPartAndProof, false, 3, true, 8,
         std::chrono::milliseconds(0)},
        // The last byte of each proof never comes: no proof to check, each
        // lags once the pace is up.
        {"1,400 peers of the workstations' address that send each step at once after the server's answer but "
         "the proof's last byte, beside 8 workstations",
         1400, From::OwnAddress, StepPacePeers::Steps::ProofShortOfItsLastByte, false, 3, true, 8,
         std::chrono::milliseconds(0), false, true},
        {"1,400 silent peers of the workstations' address after it cooled, beside 8 workstations whose log-in "
         "command comes 300 ms after their connect",
         1400, From::OwnAddress, StepPacePeers::Steps::KeyPartAndProof, false, 3, true, 8,
         std::chrono::milliseconds(1500), true, true, std::chrono::milliseconds(300)},
    };
    const std::string limit = OpenFilesAtLeast(4096);
    if (!limit.empty())
        GTEST_SKIP() << limit;
    // A row, on the calling thread.
    const auto run = [&](const Case& c) {
        SCOPED_TRACE(c.what);
        CKVNetServerOptions options = ServerOptions();
        options.loginLimit = 4;  // the peers without a key part end within it
        if (c.from == From::OneIPv6Network)
            options.listenAddress = ownIPv6;
        StartServer(options);
        const auto port = static_cast<uint16_t>(server->GetListenPort());
        std::vector<asio::ip::address_v4> sources;
        const uint32_t other = 0x7F020001u;  // 127.2.0.1 and on
        const size_t addresses = c.from == From::ManyInTurn ? 8000 : c.from == From::SixOthers ? 6 : 1;
        for (size_t i = 0; i < addresses; ++i)
            sources.push_back(c.from == From::OwnAddress ? own : asio::ip::address_v4(other + static_cast<uint32_t>(i)));
        if (c.coolFirst) {
            for (int i = 0; i < 10; ++i)
                server->NoteFailedLogIn(sources.front().to_string());
        }
        std::optional<StepPacePeers> flood;
        std::optional<SilentPeers> silentFlood;
        if (c.silent)
            silentFlood.emplace(port, c.peers, true, std::vector<uint8_t>{}, sources.front().to_uint());
        else if (c.from == From::OneIPv6Network)
            flood.emplace(asio::ip::tcp::endpoint(asio::ip::make_address(ownIPv6), port),
                          asio::ip::make_address_v6(floodNetwork), c.peers, c.pace, c.steps);
        else
            flood.emplace(port, sources, c.peers, c.pace, c.steps, c.from == From::ManyInTurn);
        struct Peers {
            std::optional<StepPacePeers>& paced;
            std::optional<SilentPeers>& silent;
            size_t Connects() const { return paced ? paced->Connects() : silent->Connects(); }
            void Stop()
            {
                if (paced)
                    paced->Stop();
                if (silent)
                    silent->Stop();
            }
        } peers{flood, silentFlood};
        std::atomic<bool> stop{false};
        std::atomic<size_t> wrongTries{0};
        std::thread wrong;
        // A row that ends early on a failed assertion still stops the loop.
        struct StopAndJoin {
            std::atomic<bool>& stop;
            std::thread& thread;
            ~StopAndJoin()
            {
                stop = true;
                if (thread.joinable())
                    thread.join();
            }
        } stopAndJoin{stop, wrong};
        if (c.wrongSecretBehindOwn) {
            wrong = std::thread([&] {
                while (!stop) {
                    auto stranger = MakeClient(esapi::SecureStringA("another secret of some other pharmacy"));
                    stranger->GetReadWrite().SetReadTimeout(20);
                    EXPECT_FALSE(stranger->LogIn());
                    ++wrongTries;
                }
            });
        }
        // The peers are at it: each has connected, and the places without
        // log-in are taken.
        ASSERT_TRUE(kv::test::WaitUntil([&] { return peers.Connects() >= c.peers; }, std::chrono::seconds(60)));
        ASSERT_TRUE(kv::test::WaitUntil([&] {
            return server->GetSessionCount() >= std::min(c.peers, server->Options().maxPendingPerAddress);
        }));
        if (c.from == From::OneIPv6Network) {
            // The /64 counts as one address: its peers, watched a while, hold
            // no more places than one address's few.
            size_t most = 0;
            kv::test::WaitUntil([&] {
                most = std::max(most, server->GetSessionCount());
                return false;
            }, std::chrono::seconds(2));
            EXPECT_LE(most, server->Options().maxPendingPerAddress);
        }
        if (c.counted) {
            EXPECT_TRUE(kv::test::WaitUntil([&] { return server->FailedLogInAddresses() > 0; }, std::chrono::seconds(60)));
        }
        // The first workstation pulls after its first log-in (the others
        // ask for the update settings: one database takes the pull).
        std::atomic<size_t> in{0};
        std::atomic<size_t> turnedAway{0};
        const auto logIn = [&](CKVNetClient& client) {
            if (c.logInAfter.count() == 0)
                return client.LogIn();
            // As LogInWithin tries, with the pause before each log-in command.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (;;) {
                if (!client.Connect(server->Options().listenAddress, server->GetListenPort()))
                    return false;
                std::this_thread::sleep_for(c.logInAfter);
                if (client.LogIn())
                    return true;
                if (!client.TurnedAwayForRoom() || std::chrono::steady_clock::now() >= until)
                    return false;
                ++turnedAway;
                client.Disconnect();
            }
        };
        const auto workstation = [&](size_t w) {
            for (size_t i = 0; i < c.logIns; ++i) {
                auto client = MakeClient();
                client->GetReadWrite().SetReadTimeout(20);  // a fault fails rather than hangs
                if (!logIn(*client)) {
                    ADD_FAILURE() << "workstation " << w << ", log-in " << i << ": "
                                  << client->GetLastError().m_Message;
                    continue;
                }
                ++in;
                if (w == 0 && i == 0) {
                    EXPECT_EQ(Pull(*client), 0);
                } else {
                    CKVNetUpdateSettings settings;
                    EXPECT_TRUE(client->UpdateSettings(settings));
                }
                EXPECT_TRUE(client->LogOut());
            }
        };
        std::vector<std::thread> others;
        for (size_t w = 1; w < c.workstations; ++w)
            others.emplace_back(workstation, w);
        workstation(0);
        for (auto& other : others)
            other.join();
        EXPECT_EQ(in.load(), c.logIns * c.workstations);
        std::cout << "[   ROW    ] " << c.what << ": " << in.load() << " of " << c.logIns * c.workstations
                  << " log-ins, " << turnedAway.load() << " turned away and tried again\n";
        stop = true;
        if (wrong.joinable())
            wrong.join();
        if (c.wrongSecretBehindOwn) {
            EXPECT_GT(wrongTries.load(), 0u);
        }
        peers.Stop();
        server.reset();
    };
    for (const Case& c : cases) {
        if (c.from != From::OneIPv6Network) {
            run(c);
            continue;
        }
        // Every socket of the row (the server's, the peers', the
        // workstations') is made on this thread or on one it starts, in the
        // namespace.
        std::string why;
        std::thread inNamespace([&] {
            why = kv::test::EnterNetworkNamespace();
            if (why.empty())
                why = kv::test::AddLoopbackIPv6Address(ownIPv6);
            if (why.empty())
                why = kv::test::RouteIPv6NetworkToLoopback(floodNetwork, 64);
            if (why.empty())
                run(c);
        });
        inNamespace.join();
        if (!why.empty())
            std::cout << "[ SKIPPED  ] the row \"" << c.what << "\": " << why << "\n";
    }
}

// Sessions without log-in hold no more than their share of the places,
// however many peers come; the places beyond it stay for workstations that
// prove the secret, which log in and keep their sessions beside them.
TEST_F(LanServerTest, SessionsWithoutLogInKeepToTheirShareOfThePlaces)
{
    CKVNetServerOptions options = ServerOptions();
    options.maxSessions = 8;
    options.maxUnproven = 3;
    StartServer(options);
    SilentPeers storm(static_cast<uint16_t>(server->GetListenPort()), 20, false);
    ASSERT_TRUE(kv::test::WaitUntil([&] { return storm.Connects() >= 20 && server->GetSessionCount() == 3; }));
    // Watched a while: never more.
    size_t most = 0;
    kv::test::WaitUntil([&] {
        most = std::max(most, server->GetSessionCount());
        return false;
    }, std::chrono::seconds(1));
    EXPECT_EQ(most, 3u);
    std::vector<std::unique_ptr<CKVNetClient>> clients;
    for (size_t i = 0; i < 5; ++i) {
        clients.push_back(MakeClient());
        clients.back()->GetReadWrite().SetReadTimeout(20);
        EXPECT_TRUE(clients.back()->LogIn()) << i << ": " << clients.back()->GetLastError().m_Message;
    }
    EXPECT_LE(server->GetSessionCount(), 8u);
    storm.Stop();
}

// The addresses with failed log-ins are remembered up to a bound, however
// many there are.
TEST_F(LanServerTest, TheRecordsOfFailedLogInsAreBounded)
{
    StartServer();
    for (uint32_t i = 0; i < CKVNetServer::kMaxFailedAddresses + 100; ++i)
        server->NoteFailedLogIn(asio::ip::address_v4(0x0A000000u + i).to_string());
    EXPECT_EQ(server->FailedLogInAddresses(), CKVNetServer::kMaxFailedAddresses);
}

// When a connection needs room, the session that ends is a stalled one (its
// peer has not answered within the step limit) at the earliest step of the
// log-in; one that stalled later in its log-in stays and still logs in.
TEST_F(LanServerTest, AStalledSessionAtTheEarliestStepMakesRoom)
{
    CKVNetServerOptions options = ServerOptions();
    options.maxPendingPerAddress = 2;
    options.stepLimit = 1;
    StartServer(options);
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"),
                                           static_cast<uint16_t>(server->GetListenPort()));
    asio::io_context context;
    // Keys exchanged, then nothing: stalled before its proof.
    asio::ip::tcp::socket keyed(context);
    keyed.connect(endpoint);
    CKVNetReadWrite channel;
    channel.SetSocket(&keyed);
    channel.SetReadTimeout(20);
    std::vector<uint8_t> own;
    std::vector<uint8_t> serverPart;
    std::vector<uint8_t> key;
    std::shared_ptr<aesobject> cipher;
    ASSERT_TRUE(CKVCryptKey::GetSessionKey(own));
    ASSERT_TRUE(channel.ClientKeyExchange(own, serverPart, key, cipher, kSecret));
    // Silent since its accept, which came later.
    asio::ip::tcp::socket silent(context);
    silent.connect(endpoint);
    ASSERT_TRUE(kv::test::WaitUntil([&] { return server->GetSessionCount() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // both stall
    asio::ip::tcp::socket newcomer(context);
    newcomer.connect(endpoint);
    EXPECT_TRUE(kv::test::PeerClosed(silent));
    EXPECT_TRUE(channel.ClientProveServer());
    EXPECT_TRUE(kv::test::WaitUntil([&] { return server->GetSessionCount() == 2; }));  // the keyed and the newcomer
}

// A relay between a client and the server that passes the client's first
// packets and holds back the next ones: a client slowed in its log-in.
class HoldingRelay {
public:
    HoldingRelay(uint16_t serverPort, size_t passed) : m_passed(passed)
    {
        m_acceptor.open(asio::ip::tcp::v4());
        m_acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
        m_acceptor.listen();
        m_thread = std::thread([this, serverPort] {
            asio::error_code error;
            m_acceptor.accept(m_client, error);
            if (!error)
                m_server.connect({asio::ip::make_address("127.0.0.1"), serverPort}, error);
            if (error)
                return;
            std::thread down([this] {
                uint8_t buffer[4096];
                asio::error_code failed;
                for (;;) {
                    const size_t n = m_server.read_some(asio::buffer(buffer), failed);
                    if (failed || !asio::write(m_client, asio::buffer(buffer, n), failed) || failed)
                        break;
                }
                m_client.shutdown(asio::socket_base::shutdown_both, failed);  // the server's end reaches the client
            });
            try {
                for (size_t packets = 0;; ++packets) {
                    const std::vector<uint8_t> packet = kv::test::ReadRawPacket(m_client);
                    if (packets >= m_passed) {
                        m_holding = true;
                        break;
                    }
                    kv::test::WriteRaw(m_server, packet);
                }
            } catch (const std::exception&) {
            }
            down.join();
        });
    }
    ~HoldingRelay()
    {
        asio::error_code ignored;
        m_server.shutdown(asio::socket_base::shutdown_both, ignored);
        m_client.shutdown(asio::socket_base::shutdown_both, ignored);
        m_acceptor.close(ignored);
        if (m_thread.joinable())
            m_thread.join();
    }
    uint16_t Port() const { return m_acceptor.local_endpoint().port(); }
    bool Holding() const { return m_holding; }

private:
    asio::io_context m_context;
    asio::ip::tcp::acceptor m_acceptor{m_context};
    asio::ip::tcp::socket m_client{m_context};
    asio::ip::tcp::socket m_server{m_context};
    size_t m_passed;
    std::atomic<bool> m_holding{false};
    std::thread m_thread;
};

// A client whose log-in stalls after the key exchange (its network is slow)
// is ended to make room for a newcomer of its address: its message says the
// server was busy, not only that the secrets differ. A client of another
// secret is told both causes as well: the server ends its connection the
// same way.
TEST_F(LanServerTest, AnEndedLogInSaysTheServerWasBusy)
{
    CKVNetServerOptions options = ServerOptions();
    options.maxPendingPerAddress = 1;
    options.stepLimit = 1;
    StartServer(options);
    const auto port = static_cast<uint16_t>(server->GetListenPort());
    // The log-in command and the key part pass, the proof's Echo is held.
    HoldingRelay relay(port, 2);
    CKVNetClientOptions clientOptions;
    clientOptions.host = "127.0.0.1";
    clientOptions.port = relay.Port();
    clientOptions.lanSecret = kSecret;
    CKVNetClient slow(clientOptions);
    slow.GetReadWrite().SetReadTimeout(20);
    std::future<bool> loggedIn = std::async(std::launch::async, [&slow] { return slow.LogIn(); });
    ASSERT_TRUE(kv::test::WaitUntil([&] { return relay.Holding(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // its session stalls
    asio::io_context context;
    asio::ip::tcp::socket newcomer(context);
    newcomer.connect({asio::ip::make_address("127.0.0.1"), port});
    EXPECT_FALSE(loggedIn.get());
    const std::string message = slow.GetLastError().m_Message;
    EXPECT_NE(message.find("the server was busy"), std::string::npos) << message;
    EXPECT_EQ(message, CKVNetClient::LogInEndedText());

    auto stranger = MakeClient(esapi::SecureStringA("another secret of some other pharmacy"));
    EXPECT_FALSE(stranger->LogIn());
    EXPECT_EQ(stranger->GetLastError().m_Message, CKVNetClient::LogInEndedText());
    EXPECT_NE(stranger->GetLastError().m_Message.find("the LAN secrets differ"), std::string::npos);
}

// Only a log-in that failed counts against its address: a proof that is
// not the secret's, or packets that make no progress (a peer that keeps the
// pace and never sends a key part); a slow link whose log-in runs out of
// time before its proof is no failure. The line names the address.
TEST_F(LanServerTest, WhatCountsAsAFailedLogInOfItsAddress)
{
    enum class Peer { WrongSecret, SlowLink, NoProgress };
    struct Case {
        const char* what;
        Peer peer;
        size_t counted;
    };
    const Case cases[] = {
        {"a wrong secret", Peer::WrongSecret, 1},
        {"a slow link runs out of time before its proof", Peer::SlowLink, 0},
        {"packets that make no progress", Peer::NoProgress, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKVNetServerOptions options = ServerOptions();
        options.loginLimit = 2;
        StartServer(options);
        const auto port = static_cast<uint16_t>(server->GetListenPort());
        kv::FlushLog();
        const size_t logFrom = Log().size();
        if (c.peer == Peer::WrongSecret) {
            auto stranger = MakeClient(esapi::SecureStringA("another secret of some other pharmacy"));
            EXPECT_FALSE(stranger->LogIn());
        } else if (c.peer == Peer::SlowLink) {
            // The log-in command and the key part pass, the proof is held.
            HoldingRelay relay(port, 2);
            CKVNetClientOptions clientOptions;
            clientOptions.host = "127.0.0.1";
            clientOptions.port = relay.Port();
            clientOptions.lanSecret = kSecret;
            CKVNetClient slow(clientOptions);
            slow.GetReadWrite().SetReadTimeout(10);
            std::future<bool> loggedIn = std::async(std::launch::async, [&slow] { return slow.LogIn(); });
            ASSERT_TRUE(kv::test::WaitUntil([&] { return relay.Holding(); }));
            EXPECT_FALSE(loggedIn.get());
        } else {
            asio::io_context context;
            asio::ip::tcp::socket peer(context);
            peer.connect({asio::ip::make_address("127.0.0.1"), port});
            const auto echo = kv::test::PlainPacket(KVNetPack(CKVNetPacketCommand{g_KVNetPacketMagic, CKVNetPacketCommand::Echo}));
            const auto body = kv::test::PlainPacket(kv::test::Bytes("ping"));
            // Whether the server has closed it (its answers are skipped).
            auto closed = [&peer] {
                pollfd fd{peer.native_handle(), POLLIN, 0};
                while (::poll(&fd, 1, 0) > 0) {
                    uint8_t bytes[4096];
                    asio::error_code error;
                    peer.read_some(asio::buffer(bytes), error);
                    if (error)
                        return true;
                }
                return false;
            };
            for (int i = 0; i < 40 && !closed(); ++i) {
                asio::error_code ignored;
                asio::write(peer, asio::buffer(echo), ignored);
                asio::write(peer, asio::buffer(body), ignored);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        }
        EXPECT_TRUE(kv::test::WaitUntil([&] { return server->GetSessionCount() == 0; }));
        EXPECT_EQ(server->FailedLogInAddresses(), c.counted);
        kv::FlushLog();
        const std::string log = Log().substr(logFrom);
        EXPECT_EQ(log.find("LAN server: a log-in from 127.0.0.1 failed") != std::string::npos, c.counted > 0) << log;
        server.reset();
    }
}

// A relay between one client and the server that delivers every piece of
// either direction the given time after it arrived: a slow link.
class DelayingRelay {
public:
    DelayingRelay(uint16_t serverPort, std::chrono::milliseconds delay) : m_delay(delay)
    {
        m_acceptor.open(asio::ip::tcp::v4());
        m_acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
        m_acceptor.listen();
        m_thread = std::thread([this, serverPort] {
            asio::error_code error;
            m_acceptor.accept(m_client, error);
            if (!error)
                m_server.connect({asio::ip::make_address("127.0.0.1"), serverPort}, error);
            if (error)
                return;
            std::thread up([this] { Pass(m_client, m_server); });
            Pass(m_server, m_client);
            up.join();
        });
    }
    ~DelayingRelay()
    {
        asio::error_code ignored;
        m_server.shutdown(asio::socket_base::shutdown_both, ignored);
        m_client.shutdown(asio::socket_base::shutdown_both, ignored);
        m_acceptor.close(ignored);
        if (m_thread.joinable())
            m_thread.join();
    }
    uint16_t Port() const { return m_acceptor.local_endpoint().port(); }

private:
    // What arrives from one end reaches the other the delay later; the end
    // of one end, too.
    void Pass(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to)
    {
        struct Piece {
            std::chrono::steady_clock::time_point due;
            std::vector<uint8_t> bytes;  // empty: the end
        };
        std::mutex lock;
        std::condition_variable changed;
        std::deque<Piece> pieces;
        std::thread writer([&] {
            for (;;) {
                Piece piece;
                {
                    std::unique_lock<std::mutex> held(lock);
                    changed.wait(held, [&] { return !pieces.empty(); });
                    piece = std::move(pieces.front());
                    pieces.pop_front();
                }
                std::this_thread::sleep_until(piece.due);
                asio::error_code failed;
                if (piece.bytes.empty() || (asio::write(to, asio::buffer(piece.bytes), failed), failed)) {
                    to.shutdown(asio::socket_base::shutdown_both, failed);
                    return;
                }
            }
        });
        for (;;) {
            std::vector<uint8_t> buffer(4096);
            asio::error_code failed;
            buffer.resize(from.read_some(asio::buffer(buffer), failed));
            if (failed)
                buffer.clear();
            {
                std::lock_guard<std::mutex> held(lock);
                pieces.push_back({std::chrono::steady_clock::now() + m_delay, buffer});
            }
            changed.notify_one();
            if (buffer.empty())
                break;
        }
        writer.join();
    }

    std::chrono::milliseconds m_delay;
    asio::io_context m_context;
    asio::ip::tcp::acceptor m_acceptor{m_context};
    asio::ip::tcp::socket m_client{m_context};
    asio::ip::tcp::socket m_server{m_context};
    std::thread m_thread;
};

// A workstation on a slow link logs in while each step of its log-in comes
// within the log-in limit of the step before, however long the whole log-in
// takes within its total limit; a step slower than the limit, or a log-in
// beyond the total, ends it. None of these counts as a failed log-in.
TEST_F(LanServerTest, ASlowLinkLogsInWhileEachStepComesInTime)
{
    struct Case {
        const char* what;
        std::chrono::milliseconds delay;  // each way
        int32_t totalLimit;
        bool loggedIn;
    };
    // A step of the log-in is one round trip of the link; a whole log-in
    // several, longer than the log-in limit of 2 s.
    const Case cases[] = {
        {"0.6 s each way", std::chrono::milliseconds(600), 30, true},
        {"0.6 s each way, the whole log-in beyond its total", std::chrono::milliseconds(600), 3, false},
        {"1.3 s each way, a step beyond the limit", std::chrono::milliseconds(1300), 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKVNetServerOptions options = ServerOptions();
        options.loginLimit = 2;
        options.loginTotalLimit = c.totalLimit;
        options.stepLimit = 2;
        StartServer(options);
        DelayingRelay relay(static_cast<uint16_t>(server->GetListenPort()), c.delay);
        CKVNetClientOptions clientOptions;
        clientOptions.host = "127.0.0.1";
        clientOptions.port = relay.Port();
        clientOptions.lanSecret = kSecret;
        CKVNetClient client(clientOptions);
        client.GetReadWrite().SetReadTimeout(20);
        EXPECT_EQ(client.LogIn(), c.loggedIn) << client.GetLastError().m_Message;
        if (c.loggedIn) {
            EXPECT_TRUE(client.LogOut());
        }
        client.Disconnect();
        EXPECT_TRUE(kv::test::WaitUntil([&] { return server->GetSessionCount() == 0; }));
        EXPECT_EQ(server->FailedLogInAddresses(), 0u);
        server.reset();
    }
}

// A connection the server closes without serving it is told why, and the
// client says so: all sessions logged in, its address cooling from failed
// log-ins (the waiting list full), or no place in time.
TEST_F(LanServerTest, AConnectionClosedUnservedIsToldWhy)
{
    enum class Why { AllLoggedIn, Cooling, NoPlaceInTime };
    struct Case {
        const char* what;
        Why why;
        std::string told;
    };
    const Case cases[] = {
        {"every session logged in", Why::AllLoggedIn, KVNetServerFullText()},
        // A workstation whose log-in command has not come half a second
        // after its connect, in the list's one place.
        {"its address cools, the waiting list is full and its log-in has not come", Why::Cooling,
         KVNetServerCoolingText()},
        {"no place within the log-in limit", Why::NoPlaceInTime, KVNetServerNoPlaceText()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKVNetServerOptions options = ServerOptions();
        options.maxSessions = 1;
        options.maxWaiting = 1;
        options.loginLimit = 2;
        options.loginTotalLimit = 60;
        options.stepLimit = 10;       // a silent session keeps the one place meanwhile
        options.paceLimitMs = 2000;   // and so does a slow link's
        if (c.why == Why::Cooling)
            options.paceLimitMs = 500;
        StartServer(options);
        const auto port = static_cast<uint16_t>(server->GetListenPort());
        asio::io_context context;
        auto connect = [&](const char* from) {
            auto socket = std::make_unique<asio::ip::tcp::socket>(context);
            socket->open(asio::ip::tcp::v4());
            socket->bind({asio::ip::make_address(from), 0});
            socket->connect({asio::ip::make_address("127.0.0.1"), port});
            return socket;
        };
        std::unique_ptr<CKVNetClient> holder;
        std::unique_ptr<asio::ip::tcp::socket> occupant;
        std::unique_ptr<asio::ip::tcp::socket> waiting;
        std::optional<DelayingRelay> relay;
        std::unique_ptr<CKVNetClient> slow;
        std::future<bool> slowIn;
        if (c.why == Why::AllLoggedIn) {
            holder = MakeClient();
            ASSERT_TRUE(holder->LogIn());
        } else if (c.why == Why::Cooling) {
            occupant = connect("127.0.0.2");
            ASSERT_TRUE(kv::test::WaitUntil([&] { return server->GetSessionCount() == 1; }));
            for (int i = 0; i < 5; ++i)
                server->NoteFailedLogIn("127.0.0.1");  // the client's address cools for 16 s
        } else {
            // A workstation on a slow link holds the one place for its
            // log-in, each step within the limits.
            relay.emplace(port, std::chrono::milliseconds(600));
            CKVNetClientOptions slowOptions;
            slowOptions.host = "127.0.0.1";
            slowOptions.port = relay->Port();
            slowOptions.lanSecret = kSecret;
            slow = std::make_unique<CKVNetClient>(slowOptions);
            slow->GetReadWrite().SetReadTimeout(20);
            slowIn = std::async(std::launch::async, [&] { return slow->LogIn(); });
            ASSERT_TRUE(kv::test::WaitUntil([&] { return server->GetSessionCount() == 1; }));
        }
        auto client = MakeClient();
        client->GetReadWrite().SetReadTimeout(20);
        if (c.why == Why::Cooling) {
            // The client takes the list's one place and stays silent; a
            // newcomer of its address that sends its log-in takes its room.
            ASSERT_TRUE(client->Connect("127.0.0.1", port));
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            waiting = connect("127.0.0.1");
            kv::test::WriteRaw(*waiting, kv::test::PlainPacket(KVNetPack(
                                             CKVNetPacketCommand{g_KVNetPacketMagic, CKVNetPacketCommand::Loggin})));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        EXPECT_FALSE(client->LogIn());
        const std::string message = client->GetLastError().m_Message;
        EXPECT_NE(message.find(c.told), std::string::npos) << message;
        if (c.why != Why::AllLoggedIn) {
            EXPECT_EQ(message.find("all its sessions are taken"), std::string::npos) << message;
        }
        EXPECT_EQ(client->GetLastError().m_Code, CKVNetActionConfirm::kCodeServerBusy);
        if (slowIn.valid()) {
            EXPECT_TRUE(slowIn.get()) << slow->GetLastError().m_Message;
        }
        server.reset();
    }
}

// A full waiting list still takes a connection of an address without
// failed log-ins: the connection of a cooling address that came last gives
// its room, the newcomer waits.
TEST_F(LanServerTest, AFullWaitingListMakesRoomFromACoolingAddress)
{
    CKVNetServerOptions options = ServerOptions();
    options.maxSessions = 1;
    options.maxWaiting = 2;
    options.stepLimit = 10;  // the silent session keeps its place meanwhile
    StartServer(options);
    for (int i = 0; i < 5; ++i)
        server->NoteFailedLogIn("127.0.0.5");  // it cools for 16 s
    const auto port = static_cast<uint16_t>(server->GetListenPort());
    asio::io_context context;
    auto connect = [&](const char* from) {
        auto socket = std::make_unique<asio::ip::tcp::socket>(context);
        socket->open(asio::ip::tcp::v4());
        socket->bind({asio::ip::make_address(from), 0});
        socket->connect({asio::ip::make_address("127.0.0.1"), port});
        return socket;
    };
    auto occupant = connect("127.0.0.1");
    ASSERT_TRUE(kv::test::WaitUntil([&] { return server->GetSessionCount() == 1; }));
    auto first = connect("127.0.0.5");
    auto second = connect("127.0.0.5");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both wait: the list is full
    auto newcomer = connect("127.0.0.6");
    EXPECT_TRUE(ClosedWithin(*second, std::chrono::milliseconds(3000)));
    EXPECT_FALSE(ClosedWithin(*first, std::chrono::milliseconds(200)));
    EXPECT_FALSE(ClosedWithin(*newcomer, std::chrono::milliseconds(500)));
    EXPECT_EQ(server->GetSessionCount(), 1u);
}

// Turned away for room, LogInWithin tries again within its budget and gets
// in once a place frees; another secret is not tried again.
TEST_F(LanServerTest, ALogInTurnedAwayForRoomIsTriedAgainWithinItsBudget)
{
    CKVNetServerOptions options = ServerOptions();
    options.maxSessions = 1;
    StartServer(options);
    auto holder = MakeClient();
    ASSERT_TRUE(holder->LogIn());
    auto client = MakeClient();
    EXPECT_FALSE(client->LogIn());
    EXPECT_TRUE(client->TurnedAwayForRoom()) << client->GetLastError().m_Message;
    client->Disconnect();
    auto in = std::async(std::launch::async, [&] { return client->LogInWithin(std::chrono::seconds(10)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    holder.reset();
    EXPECT_TRUE(in.get()) << client->GetLastError().m_Message;
    EXPECT_TRUE(client->LogOut());
    client->Disconnect();
    auto stranger = MakeClient(esapi::SecureStringA("another secret of some other pharmacy"));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(stranger->LogInWithin(std::chrono::seconds(10)));
    EXPECT_FALSE(stranger->TurnedAwayForRoom());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

// A connection of a cooling address whose right proof was checked while it
// waited no longer cools: in a full list it keeps its room for a newcomer
// of another address (a connection of its address that has proved nothing
// gives it up, though it came first), and it logs in once a place frees.
TEST_F(LanServerTest, AProvedConnectionKeepsItsRoomInAFullListOfItsCoolingAddress)
{
    CKVNetServerOptions options = ServerOptions();
    options.maxSessions = 1;
    options.maxWaiting = 2;
    options.stepLimit = 10;  // the silent session keeps its place meanwhile
    StartServer(options);
    for (int i = 0; i < 5; ++i)
        server->NoteFailedLogIn("127.0.0.5");  // it cools for 16 s
    const auto port = static_cast<uint16_t>(server->GetListenPort());
    asio::io_context context;
    auto connect = [&](const char* from) {
        auto socket = std::make_unique<asio::ip::tcp::socket>(context);
        socket->open(asio::ip::tcp::v4());
        socket->bind({asio::ip::make_address(from), 0});
        socket->connect({asio::ip::make_address("127.0.0.1"), port});
        return socket;
    };
    auto occupant = connect("127.0.0.1");
    ASSERT_TRUE(kv::test::WaitUntil([&] { return server->GetSessionCount() == 1; }));
    auto first = connect("127.0.0.5");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A workstation behind the cooling address: its proof arrives and is
    // checked while it waits.
    auto workstation = connect("127.0.0.5");
    CKVNetReadWrite channel;
    channel.SetSocket(workstation.get());
    channel.SetReadTimeout(20);
    std::vector<uint8_t> own;
    std::vector<uint8_t> serverPart;
    std::vector<uint8_t> key;
    std::shared_ptr<aesobject> cipher;
    ASSERT_TRUE(CKVCryptKey::GetSessionKey(own));
    ASSERT_TRUE(channel.ClientKeyExchange(own, serverPart, key, cipher, kSecret));
    auto proved = std::async(std::launch::async, [&] { return channel.ClientProveServer(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // checked within the keying share of a second
    auto newcomer = connect("127.0.0.6");
    EXPECT_TRUE(ClosedWithin(*first, std::chrono::milliseconds(3000)));
    EXPECT_FALSE(ClosedWithin(*newcomer, std::chrono::milliseconds(200)));
    EXPECT_EQ(proved.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    occupant.reset();  // the place frees
    ASSERT_EQ(proved.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(proved.get());
}

// A connection of a cooling address takes no place while a connection of
// another address waits, even where there is room it could take.
TEST_F(LanServerTest, ACoolingAddressTakesNoPlaceWhileAnotherWaits)
{
    CKVNetServerOptions options = ServerOptions();
    options.maxSessions = 3;
    options.maxPendingPerAddress = 1;
    options.stepLimit = 10;  // the silent session keeps its address's one place meanwhile
    StartServer(options);
    for (int i = 0; i < 5; ++i)
        server->NoteFailedLogIn("127.0.0.5");
    const auto port = static_cast<uint16_t>(server->GetListenPort());
    asio::io_context context;
    auto connect = [&](const char* from) {
        auto socket = std::make_unique<asio::ip::tcp::socket>(context);
        socket->open(asio::ip::tcp::v4());
        socket->bind({asio::ip::make_address(from), 0});
        socket->connect({asio::ip::make_address("127.0.0.1"), port});
        return socket;
    };
    auto occupant = connect("127.0.0.1");
    ASSERT_TRUE(kv::test::WaitUntil([&] { return server->GetSessionCount() == 1; }));
    auto waiting = connect("127.0.0.1");  // waits for its address's place
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto cooling = connect("127.0.0.5");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // ten ticks of the waiting list
    EXPECT_EQ(server->GetSessionCount(), 1u);
    EXPECT_FALSE(ClosedWithin(*cooling, std::chrono::milliseconds(100)));
}

// A proof that arrived while its address did not cool is checked once the
// address cools: a wrong one ends its connection and counts, a right one
// keeps its place in the list and logs in once a place frees.
TEST_F(LanServerTest, AProofThatCameBeforeItsAddressCooledIsCheckedOnceItCools)
{
    struct Case {
        const char* what;
        esapi::SecureStringA secret;
        bool right;
    };
    for (const Case& c : {Case{"a wrong secret", esapi::SecureStringA("another pharmacy's secret, long enough"), false},
                          Case{"the right secret", kSecret, true}}) {
        SCOPED_TRACE(c.what);
        CKVNetServerOptions options = ServerOptions();
        options.maxSessions = 1;
        options.stepLimit = 10;  // the silent session keeps the one place meanwhile
        StartServer(options);
        const auto port = static_cast<uint16_t>(server->GetListenPort());
        asio::io_context context;
        auto occupant = std::make_unique<asio::ip::tcp::socket>(context);
        occupant->connect({asio::ip::make_address("127.0.0.1"), port});
        ASSERT_TRUE(kv::test::WaitUntil([&] { return server->GetSessionCount() == 1; }));
        asio::ip::tcp::socket socket(context);
        socket.open(asio::ip::tcp::v4());
        socket.bind({asio::ip::make_address("127.0.0.5"), 0});
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        CKVNetReadWrite channel;
        channel.SetSocket(&socket);
        channel.SetReadTimeout(20);
        std::vector<uint8_t> own;
        std::vector<uint8_t> serverPart;
        std::vector<uint8_t> key;
        std::shared_ptr<aesobject> cipher;
        ASSERT_TRUE(CKVCryptKey::GetSessionKey(own));
        ASSERT_TRUE(channel.ClientKeyExchange(own, serverPart, key, cipher, c.secret));  // answered while waiting
        auto proved = std::async(std::launch::async, [&] { return channel.ClientProveServer(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its proof has arrived; no place
        EXPECT_EQ(server->FailedLogInAddresses(), 0u);
        for (int i = 0; i < 5; ++i)
            server->NoteFailedLogIn("127.0.0.5");  // now its address cools
        if (!c.right) {
            ASSERT_EQ(proved.wait_for(std::chrono::seconds(3)), std::future_status::ready);
            EXPECT_FALSE(proved.get());
            EXPECT_EQ(server->GetSessionCount(), 1u);  // closed while it waited
        } else {
            EXPECT_EQ(proved.wait_for(std::chrono::seconds(1)), std::future_status::timeout);
            occupant.reset();  // the place frees
            ASSERT_EQ(proved.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_TRUE(proved.get());
        }
        socket.close();
        server->Stop();
        server.reset();
    }
}

// The log-in's limits also end the reads within a log-in step: a peer that
// sends the log-in command late and then no key part is closed at the total
// limit of its accept, or at the log-in limit of its last step, not a whole
// channel time-out later.
TEST_F(LanServerTest, TheLogInLimitEndsTheReadsWithinAStep)
{
    struct Case {
        const char* what;
        int32_t loginLimit;
        int32_t totalLimit;
        std::chrono::seconds late;   // the command after the accept
        std::chrono::seconds closed;  // the close after the command, at the latest
        int32_t command = CKVNetPacketCommand::Loggin;
    };
    const Case cases[] = {
        // About 2 s are left of the total; the channel's time-out would be 60.
        {"the total limit", 6, 6, std::chrono::seconds(4), std::chrono::seconds(4)},
        // The step's 3 s from the command's answer.
        {"the limit of the step", 3, 60, std::chrono::seconds(2), std::chrono::seconds(5)},
        // A plain Echo is no step: its text is awaited only for what is left
        // of the limit when the command came (about 2 s), not for the wait
        // that began before it (6 s).
        {"the limit, within an Echo's read", 6, 60, std::chrono::seconds(4), std::chrono::seconds(4),
         CKVNetPacketCommand::Echo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKVNetServerOptions options = ServerOptions();
        options.loginLimit = c.loginLimit;
        options.loginTotalLimit = c.totalLimit;
        options.stepLimit = 10;
        options.channelTimeout = 60;
        StartServer(options);
        asio::io_context context;
        asio::ip::tcp::socket peer(context);
        peer.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(server->GetListenPort())});
        std::this_thread::sleep_for(c.late);
        kv::test::WriteRaw(peer, kv::test::PlainPacket(KVNetPack(CKVNetPacketCommand{g_KVNetPacketMagic, c.command})));
        EXPECT_TRUE(ClosedWithin(peer, c.closed));
        server.reset();
    }
}

// The records of failed log-ins count an IPv6 address by its /64 (one host
// may take any address of its network) and an IPv4 address by itself, also
// when written as an IPv6-mapped one.
TEST_F(LanServerTest, FailedLogInsCountAnIPv6AddressByItsNetwork)
{
    struct Case {
        std::vector<std::string> addresses;
        size_t records;
    };
    const Case cases[] = {
        {{"2001:db8:1:2::1", "2001:db8:1:2:ffff:eeee:dddd:7"}, 1},
        {{"2001:db8:1:2::1", "2001:db8:1:3::1"}, 2},
        {{"127.0.0.5", "::ffff:127.0.0.5"}, 1},
        {{"127.0.0.5", "127.0.0.6"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addresses.back());
        StartServer();
        for (const auto& address : c.addresses)
            server->NoteFailedLogIn(address);
        EXPECT_EQ(server->FailedLogInAddresses(), c.records);
        server.reset();
    }
}

// The keys the clients announce are bounded over all sessions together, the
// server's own keys of each table counted: an announcement that does not fit
// waits for another session to give its keys back, and is refused when none
// does in time. A session that goes gives its keys back.
TEST_F(LanServerTest, TheKeysOfAllSessionsTogetherAreBounded)
{
    constexpr uint64_t kMost = 5 + CKVNetServerCommunication::kKeyMargin;  // what BANNER's five rows allow
    constexpr uint64_t kHeld = kMost + 5;                                  // with the server's own keys
    struct Case {
        int32_t wait;
        bool freed;  // another session gives its keys back meanwhile
    };
    for (const Case c : {Case{1, false}, Case{60, true}}) {
        SCOPED_TRACE(c.freed ? "keys given back" : "none given back");
        CKVNetServerOptions options = ServerOptions();
        options.maxKeysHeld = 2 * kHeld + kHeld / 2;
        options.keysWait = c.wait;
        StartServer(options);
        auto announce = [](CKVNetClient& client, const char* table, uint64_t count) {
            CKVNetReadWrite& channel = client.GetReadWrite();
            return channel.SendCommand(CKVNetPacketCommand::TableInfoNameAndRowCount) &&
                   channel.WritePacket(KVNetPack(CKVNetTableInfo{table, count})) &&
                   channel.ReadActionConfirm()->m_Status == CKVNetActionConfirm::Accepted;
        };
        std::vector<std::unique_ptr<CKVNetClient>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(MakeClient());
            clients.back()->GetReadWrite().SetReadTimeout(90);
            ASSERT_TRUE(clients.back()->LogIn());
        }
        EXPECT_TRUE(announce(*clients[0], "BANNER", kMost));
        EXPECT_TRUE(announce(*clients[1], "BANNER", kMost));
        EXPECT_EQ(server->KeysHeld(), 2 * kHeld);
        std::future<bool> third =
            std::async(std::launch::async, [&] { return announce(*clients[2], "BANNER", kMost); });
        if (c.freed) {
            EXPECT_TRUE(announce(*clients[0], "CompanyList", 0));  // the next table: BANNER's keys go back
        }
        EXPECT_EQ(third.get(), c.freed);
        EXPECT_LE(server->KeysHeld(), options.maxKeysHeld);
        // The refused one's session goes on.
        EXPECT_TRUE(announce(*clients[2], "CompanyList", 0));
        clients.clear();
        EXPECT_TRUE(kv::test::WaitUntil([&] { return server->GetSessionCount() == 0 && server->KeysHeld() == 0; }));
        server.reset();
    }
}

// Every file of a log folder: their number, bytes, lines and text.
struct LogFolder {
    size_t files = 0;
    size_t bytes = 0;
    size_t lines = 0;
    std::string text;
};

LogFolder ReadLogFolder(const std::filesystem::path& folder)
{
    kv::FlushLog();
    LogFolder log;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string text = kv::test::ReadFileBytes(entry.path());
        ++log.files;
        log.bytes += text.size();
        log.lines += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        log.text += text;
    }
    return log;
}

// Peers without the secret that keep connecting, sending Echoes and
// garbage: their lines are counted, not written each time, and the log
// stays under its cap.
TEST_F(LanServerTest, TheLogStaysUnderItsCapWhilePeersWithoutTheSecretKeepSending)
{
    const kv::LogLimits limits{32 * 1024, 2};
    const auto file = kv::SetupLogging(m_dir / "attack", "Kolvane", limits);
    ASSERT_FALSE(file.empty());
    kv::SetDetailedTrace(false);
    CKVNetServerOptions options = ServerOptions();
    options.loginLimit = 1;
    options.peerLogWindow = 1;
    StartServer(options);
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"),
                                           static_cast<uint16_t>(server->GetListenPort()));
    CKVNetPacketCommand echo;
    echo.m_Head = g_KVNetPacketMagic;
    echo.m_Command = CKVNetPacketCommand::Echo;
    std::vector<uint8_t> packets = kv::test::PlainPacket(KVNetPack(echo));
    const std::vector<uint8_t> text = kv::test::PlainPacket(kv::test::Bytes("ping"));
    packets.insert(packets.end(), text.begin(), text.end());

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::thread echoes([&] {
        asio::io_context context;
        std::vector<std::unique_ptr<asio::ip::tcp::socket>> senders(64);
        while (std::chrono::steady_clock::now() < until) {
            for (auto& sender : senders) {
                asio::error_code error;
                if (!sender) {
                    sender = std::make_unique<asio::ip::tcp::socket>(context);
                    sender->connect(endpoint, error);
                }
                if (!error)
                    asio::write(*sender, asio::buffer(packets), error);
                if (error)
                    sender.reset();  // closed by the server: again
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::thread garbage([&] {
        asio::io_context context;
        const std::vector<uint8_t> junk(16, 0xEE);
        while (std::chrono::steady_clock::now() < until) {
            asio::ip::tcp::socket socket(context);
            asio::error_code error;
            socket.connect(endpoint, error);
            if (!error)
                asio::write(socket, asio::buffer(junk), error);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    echoes.join();
    garbage.join();
    server.reset();  // the counts still held are written
    const LogFolder log = ReadLogFolder(file.parent_path());
    EXPECT_LE(log.files, 3u);
    EXPECT_LE(log.bytes, 3 * (limits.fileSize + 300));
    EXPECT_NE(log.text.find("more lines not written"), std::string::npos);
    // Ten lines a second from the one address, and the counts.
    EXPECT_LT(log.lines, 200u) << log.text.substr(0, 4000);
}

// Beyond the addresses the peer log follows, the others share one count;
// once the windows of the followed ones have ended, a new address is
// followed on its own again.
TEST_F(LanServerTest, ThePeerLogFollowsANewAddressOnceTheOthersWindowsEnd)
{
    const auto file = kv::SetupLogging(m_dir / "peers", "Kolvane", kv::LogLimits{4 * 1024 * 1024, 2});
    ASSERT_FALSE(file.empty());
    {
        CKVNetPeerLog peers(std::chrono::seconds(1));
        for (size_t i = 0; i < CKVNetPeerLog::kMaxPeers; ++i)
            peers.Write("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), false, "a line");
        for (size_t i = 0; i < CKVNetPeerLog::kLinesPerWindow + 2; ++i)
            peers.Write("192.0.2.1", false, "a line of one beyond them");
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        for (size_t i = 0; i < CKVNetPeerLog::kLinesPerWindow + 3; ++i)
            peers.Write("192.0.2.2", false, "a line of a later one");
    }
    const LogFolder log = ReadLogFolder(file.parent_path());
    EXPECT_NE(log.text.find("LAN peer (other peers) without log-in: 2 more lines not written"), std::string::npos);
    EXPECT_NE(log.text.find("LAN peer 192.0.2.2 without log-in: 3 more lines not written"), std::string::npos);
}

// A pull of many rows writes no line for each row or packet unless the
// detailed trace is asked for.
TEST_F(LanServerTest, APullWithoutTheDetailedTraceWritesNoLineForEachRow)
{
    {
        SQLite::Transaction transaction(*serverDb);
        for (int i = 100; i < 3100; ++i)
            serverDb->exec("insert into BANNER (ID, GID, POSITION) values (" + std::to_string(i) + ", 'g" +
                           std::to_string(i) + "', 'top')");
        transaction.commit();
    }
    StartServer();
    const auto file = kv::SetupLogging(m_dir / "pull");
    ASSERT_FALSE(file.empty());
    kv::SetDetailedTrace(false);
    auto client = MakeClient();
    ASSERT_TRUE(client->LogIn());
    EXPECT_EQ(Pull(*client), 0);
    EXPECT_EQ(g_pDataBase->execAndGet("select count(*) from BANNER").getInt(), 3005);
    EXPECT_TRUE(client->LogOut());
    // The session writes its last lines as it ends.
    EXPECT_TRUE(kv::test::WaitUntil([&] { return server->GetSessionCount() == 0; }));
    // Lines for the commands of each table on both ends, none for each row.
    const LogFolder log = ReadLogFolder(file.parent_path());
    EXPECT_LT(log.lines, 1500u) << log.text.substr(0, 4000);
}

TEST_F(LanServerTest, SecondServerOnThePortFailsAtBind)
{
    StartServer();
    CKVNetServerOptions options = ServerOptions();
    options.tcpPort = server->GetListenPort();
    CKVNetServer second(options);
    try {
        second.Start();
        ADD_FAILURE() << "a second server started on the same port";
    } catch (const std::system_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("bind", 0), 0u) << e.what();
    }
    EXPECT_FALSE(second.IsRunning());
}

TEST_F(LanServerTest, ActivateStampsAndDeActivateReleases)
{
    server = std::make_unique<CKVNetServer>(ServerOptions());
    server->ActivateServer();
    EXPECT_TRUE(serverDb->SchemaObjectExists("Tr_NetServer_Insert_BANNER"));
    EXPECT_TRUE(serverDb->SchemaObjectExists("Tr_NetServer_Update_BANNER"));
    EXPECT_EQ(serverDb->execAndGet("select count(*) from BANNER where LastUpdate=0").getInt64(), 0);
    serverDb->exec("update BANNER set LastUpdate=5");
    server->ActivateServer();  // triggers there: the table is left as it is
    EXPECT_EQ(serverDb->execAndGet("select count(*) from BANNER where LastUpdate=5").getInt64(), 5);
    server->DeActivateServer();
    server->DeActivateServer();
    EXPECT_FALSE(serverDb->SchemaObjectExists("Tr_NetServer_Insert_BANNER"));
    EXPECT_FALSE(serverDb->SchemaObjectExists("Tr_NetServer_Update_BANNER"));
    EXPECT_EQ(serverDb->execAndGet("select count(*) from BANNER where LastUpdate<>0").getInt64(), 0);
}

TEST_F(LanServerTest, DiscoveryFindsTheAnnouncingServer)
{
    // A free UDP port of 127.0.0.1 for the announcements.
    uint16_t udpPort = 0;
    {
        asio::io_context context;
        asio::ip::udp::socket probe(context, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        udpPort = probe.local_endpoint().port();
    }
    CKVNetServerOptions options = ServerOptions();
    options.broadcast = true;
    options.broadcastDestinations = {asio::ip::make_address_v4("127.0.0.1")};
    options.broadcastPort = udpPort;
    StartServer(options);

    CKVNetClientOptions clientOptions;
    clientOptions.discoveryAddress = "127.0.0.1";
    clientOptions.discoveryPort = udpPort;
    clientOptions.discoveryAttempts = 2;
    clientOptions.discoveryWaitMs = 5000;
    CKVNetClient client(clientOptions);
    EXPECT_TRUE(client.GetFoundServers().empty());
    client.StartFindServer();
    while (!client.IsFindServerReady())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto found = client.GetFoundServers();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->first, "127.0.0.1");
    EXPECT_EQ(found.begin()->second, server->GetListenPort());
    // The trial connections leave no session behind.
    EXPECT_TRUE(kv::test::WaitUntil([&] { return server->GetSessionCount() == 0; }));
}

}  // namespace
