// The LAN role decisions: which objects are made at start and after the
// settings were saved, when a discovery runs, and what it stores.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Dialogs/model/LanRole.h"
#include "KVConnection.h"
#include "KVSecretStore.h"
#include "KVSettings.h"
#include "KVTablesList.h"
#include "SqlFunctions.h"
#include "client/DbTestEnv.h"
#include "client/cs/LanServerDb.h"
#include "client/Dialogs/model/MainDlgTestSupport.h"
#include "cs/KVNetClient.h"
#include "cs/KVNetServer.h"
#include "support/NetNamespace.h"

namespace {

class RecordingLanObjects : public ILanRoleObjects {
public:
    bool HasServer() const override { return server; }
    void CreateServer() override
    {
        calls.push_back("CreateServer");
        server = true;
    }
    void ShutDownServer(bool deactivate) override
    {
        if (!server)
            return;
        calls.push_back(deactivate ? "ShutDownServer+deactivate" : "ShutDownServer");
        server = false;
    }
    bool HasClient() const override { return client; }
    void CreateClient() override
    {
        calls.push_back("CreateClient");
        client = true;
    }
    void ShutDownClient() override
    {
        if (!client)
            return;
        calls.push_back("ShutDownClient");
        client = false;
    }
    std::map<std::string, int> FindServers(const std::shared_ptr<CKVNetFindStop>&) override
    {
        ++finds;
        if (onFind)
            onFind();
        return found;
    }
    std::string ResolveHostName(const std::string& address) override
    {
        auto it = names.find(address);
        return it == names.end() ? std::string() : it->second;
    }

    bool server = false;
    bool client = false;
    int finds = 0;
    std::map<std::string, int> found;
    std::map<std::string, std::string> names;
    std::vector<std::string> calls;
    // Runs inside the discovery's search (its worker thread).
    std::function<void()> onFind;
};

class LanRoleTest : public kv::test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        Open(exePath);
        settings = std::make_unique<CKVSettings>(nullptr, nullptr, nullptr, resources.get());
        settings->Load();
    }
    void TearDown() override
    {
        settings.reset();
        DbTest::TearDown();
    }

    std::unique_ptr<CKVLanRole> NewRole(bool clientSwitch)
    {
        auto role = std::make_unique<CKVLanRole>(settings.get(), &objects, clientSwitch);
        role->post = [this](std::function<void()> call) { posted.push_back(std::move(call)); };
        role->openSettings = [this](int page) { pages.push_back(page); };
        role->chooseServer = [this](const std::vector<CNetServerInfo>& servers) {
            offered = servers;
            return choice;
        };
        return role;
    }
    // The discovery ends and its result is handled on "the UI thread".
    void FinishDiscovery(CKVLanRole& role)
    {
        role.WaitForDiscovery();
        while (!posted.empty()) {
            auto call = std::move(posted.front());
            posted.pop_front();
            call();
        }
    }
    void SetRole(bool server, bool client, const std::string& host = "", int port = 0)
    {
        settings->NetServer.isActiv = server;
        settings->NetClient.isActiv = client;
        settings->NetClient.Host = host;
        settings->NetClient.Port = port;
        ASSERT_TRUE(settings->Save());
    }
    NetClientSettings Stored()
    {
        CKVSettings stored(nullptr, nullptr, nullptr, resources.get());
        stored.Load();
        return stored.NetClient;
    }

    std::unique_ptr<CKVSettings> settings;
    RecordingLanObjects objects;
    std::deque<std::function<void()>> posted;
    std::vector<int> pages;
    std::vector<CNetServerInfo> offered;
    int choice = -1;
};

TEST_F(LanRoleTest, TheServerRoleMakesTheServerAndEveryStartRebuildsIt)
{
    SetRole(true, false);
    auto role = NewRole(false);
    role->CreateServerOrClientIfNeed();
    role->CreateServerOrClientIfNeed();
    EXPECT_EQ(objects.calls, (std::vector<std::string>{"CreateServer", "ShutDownServer", "CreateServer"}));
    EXPECT_FALSE(objects.client);
}

TEST_F(LanRoleTest, DiscoveryRunsOnlyWithTheClientSwitchAndNoServerConfigured)
{
    struct Case {
        bool clientSwitch;
        std::string host;
        int port;
        bool discovers;
    } cases[] = {
        {true, "", 0, true},        {true, "lan-server", 0, true}, {true, "", 62345, true},
        {true, "lan-server", 62345, false}, {false, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + ":" + std::to_string(c.port) + (c.clientSwitch ? " -client" : ""));
        SetRole(false, true, c.host, c.port);
        objects = RecordingLanObjects();
        auto role = NewRole(c.clientSwitch);
        role->CreateServerOrClientIfNeed();
        FinishDiscovery(*role);
        EXPECT_TRUE(objects.client);
        EXPECT_EQ(objects.finds, c.discovers ? 1 : 0);
    }
}

TEST_F(LanRoleTest, OneServerFoundIsStoredByNameOrAddress)
{
    SetRole(false, true);
    objects.found = {{"127.0.0.7", 62345}};
    objects.names = {{"127.0.0.7", "apteka-server"}};
    auto role = NewRole(true);
    role->CreateServerOrClientIfNeed();
    FinishDiscovery(*role);
    EXPECT_TRUE(offered.empty());
    EXPECT_EQ(Stored().Host, "apteka-server");
    EXPECT_EQ(Stored().Port, 62345);

    // A reverse look-up without a name stores the address.
    SetRole(false, true);
    objects.names.clear();
    objects.found = {{"127.0.0.8", 62400}};
    role->CreateServerOrClientIfNeed();
    FinishDiscovery(*role);
    EXPECT_EQ(Stored().Host, "127.0.0.8");
    EXPECT_EQ(Stored().Port, 62400);
}

TEST_F(LanRoleTest, SeveralServersAreOfferedAndNoneLeadsToTheSettings)
{
    SetRole(false, true);
    objects.found = {{"127.0.0.9", 62345}, {"127.0.0.10", 62350}};
    objects.names = {{"127.0.0.10", "second"}};
    auto role = NewRole(true);
    role->CreateServerOrClientIfNeed();
    FinishDiscovery(*role);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].address, "127.0.0.10");  // in address order as the map keeps it
    EXPECT_EQ(offered[0].hostName, "second");
    EXPECT_EQ(offered[1].port, 62345);
    EXPECT_EQ(Stored().Host, "");  // no choice: the settings stay

    choice = 1;
    role->CreateServerOrClientIfNeed();
    FinishDiscovery(*role);
    EXPECT_EQ(Stored().Host, "127.0.0.9");
    EXPECT_TRUE(pages.empty());

    SetRole(false, true);
    objects.found.clear();
    role->CreateServerOrClientIfNeed();
    FinishDiscovery(*role);
    EXPECT_EQ(pages, std::vector<int>{7});
}

// The user saves the LAN settings while a start-up discovery still
// searches: what was saved stands, whatever the search finds.
TEST_F(LanRoleTest, WhatTheUserSavesDuringTheDiscoveryStandsOverItsResult)
{
    struct Case {
        const char* name;
        std::map<std::string, int> found;
        std::string savedHost;  // empty: saved without a change
        int savedPort;
        std::string host;
        int port;
        std::vector<int> pages;
    } cases[] = {
        {"one server found", {{"127.0.0.7", 62345}}, "pharmacy-main", 7000, "pharmacy-main", 7000, {}},
        {"none found", {}, "pharmacy-main", 7000, "pharmacy-main", 7000, {}},
        {"several found", {{"127.0.0.7", 62345}, {"127.0.0.8", 62345}}, "pharmacy-main", 7000, "pharmacy-main", 7000, {}},
        {"saved unchanged, one found", {{"127.0.0.7", 62345}}, "", 0, "127.0.0.7", 62345, {}},
        {"saved unchanged, none found", {}, "", 0, "", 0, {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRole(false, true);
        objects = RecordingLanObjects();
        objects.found = c.found;
        pages.clear();
        offered.clear();
        choice = 0;
        std::promise<void> saved;
        std::shared_future<void> savedFuture = saved.get_future().share();
        objects.onFind = [savedFuture] { savedFuture.wait_for(std::chrono::seconds(60)); };
        auto role = NewRole(true);
        role->CreateServerOrClientIfNeed();
        ASSERT_TRUE(role->IsDiscovering());
        // The settings dialog saves on the window's thread while the search
        // goes on; the window then hands the switches to the role.
        SetRole(false, true, c.savedHost, c.savedPort);
        role->OnSaveSettings({false, true}, {false, true});
        saved.set_value();
        FinishDiscovery(*role);
        EXPECT_EQ(Stored().Host, c.host);
        EXPECT_EQ(Stored().Port, c.port);
        EXPECT_EQ(pages, c.pages);
        EXPECT_TRUE(offered.empty());
        EXPECT_FALSE(role->IsDiscovering());
        EXPECT_FALSE(CPortalRunGuard::Instance().IsHeld());
    }
}

TEST_F(LanRoleTest, SavedSettingsStartAndStopTheRoles)
{
    auto role = NewRole(false);
    SetRole(true, false);
    role->OnSaveSettings({false, false}, {true, false});
    EXPECT_EQ(objects.calls, std::vector<std::string>{"CreateServer"});

    // A change of the server address alone starts nothing.
    objects.calls.clear();
    role->OnSaveSettings({true, false}, {true, false});
    EXPECT_TRUE(objects.calls.empty());

    role->OnSaveSettings({true, false}, {false, false});
    EXPECT_EQ(objects.calls, std::vector<std::string>{"ShutDownServer+deactivate"});

    objects.calls.clear();
    SetRole(false, true, "lan-server", 62345);
    role->OnSaveSettings({false, false}, {false, true});
    EXPECT_EQ(objects.calls, std::vector<std::string>{"CreateClient"});
    role->OnSaveSettings({false, true}, {false, false});
    EXPECT_EQ(objects.calls, (std::vector<std::string>{"CreateClient", "ShutDownClient"}));
    const std::string log = Log();
    for (const char* line : {"Start server.", "Shutdown server.", "Activate client.", "Shutdown client."})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// The roles as the main window builds them, over the program's ports in a
// network namespace of the test's own: one workstation is the server over
// its data folder, another the client over its own; both have only the LAN
// secret of their settings.
class LanRolesTogether : public kv::test::DbTest {
protected:
    struct Workstation {
        explicit Workstation(const std::vector<uint8_t>& key) : store(key.data(), key.size()), settings(nullptr, &store) {}
        CKVSecretStore store;
        CKVSettings settings;
    };
    static std::vector<uint8_t> Key(uint8_t seed)
    {
        std::vector<uint8_t> key(32);
        for (size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<uint8_t>(seed + i * 7);
        return key;
    }
    // The program's database, the server's own data folder with its database
    // (the shared tables and three banner rows), and both workstations'
    // settings with the one LAN secret: the server's role on one, the
    // client's, set to the server's address, on the other.
    void SetUpWorkstations(const esapi::SecureStringA& secret)
    {
        Open(exePath);
        ASSERT_NE(g_pDataBase, nullptr);
        const auto serverFolder = m_dir / "server-data";
        std::filesystem::create_directories(serverFolder);
        // Keyed as the program keys its database: the server reads it on a
        // connection of its own under the program's key.
        serverDb = kv::test::MakeLanServerDb(serverFolder / "Kolvane.db3", *resources, *paths, 3, "null", nullptr,
                                             ProgramDBKeyLiteral());
        ASSERT_FALSE(ProgramDBKeyLiteral().empty());
        serverSide = std::make_unique<Workstation>(Key(0x11));
        serverSide->settings.SetLanSecret(secret);
        serverSide->settings.NetServer.isActiv = true;
        clientSide = std::make_unique<Workstation>(Key(0x33));
        clientSide->settings.SetLanSecret(secret);
        clientSide->settings.NetClient = {true, "127.0.0.1", 62345};
    }
    // Both workstations' roles as the main window builds them at start.
    struct Roles {
        explicit Roles(LanRolesTogether& t)
            : folder(Utf8ToWide(t.programFolder.string() + "/")),
              serverObjects(&t.serverSide->settings, t.serverDb.get(), t.resources.get(), folder, t.exePath),
              serverRole(&t.serverSide->settings, &serverObjects, false),
              clientObjects(&t.clientSide->settings, g_pDataBase, t.resources.get(), folder, t.exePath),
              clientRole(&t.clientSide->settings, &clientObjects, false)
        {
            serverRole.CreateServerOrClientIfNeed();
            clientRole.CreateServerOrClientIfNeed();
        }
        std::wstring folder;
        CKVLanRoleObjects serverObjects;
        CKVLanRole serverRole;
        CKVLanRoleObjects clientObjects;
        CKVLanRole clientRole;
    };
    void TearDown() override
    {
        clientSide.reset();
        serverSide.reset();
        serverDb.reset();
        DbTest::TearDown();
    }
    // Logs in and pulls the shared tables; the BANNER rows pulled, empty when
    // the log-in failed.
    static std::string Pull(CKVNetClient& client)
    {
        if (!client.LogIn())
            return {};
        auto sync = client.MakeTableSync();
        sync->LoadTablesList();
        SQLite::Transaction transaction(*g_pDataBase, SQLite::Transaction::IMMEDIATE, true, 10000);
        for (auto* table : sync->GetTables())
            EXPECT_TRUE(sync->UpdateTable(table)) << table->m_Name;
        transaction.commit();
        const std::string pulled = Rows(*g_pDataBase, "BANNER");
        client.LogOut();
        return pulled;
    }
    std::unique_ptr<SQLite::Database> serverDb;
    std::unique_ptr<Workstation> serverSide;
    std::unique_ptr<Workstation> clientSide;
    // Rows of the table in id order.
    static std::string Rows(SQLite::Database& db, const std::string& table)
    {
        std::string text;
        SQLite::Statement query(db, "select ID, GID, POSITION from " + table + " order by ID;");
        while (query.executeStep())
            text += query.getColumn(0).getString() + "|" + query.getColumn(1).getString() + "|" +
                    query.getColumn(2).getString() + "\n";
        return text;
    }
};

TEST_F(LanRolesTogether, AClientPullsTheServersRowsWithTheSecretOfItsSettings)
{
    secrets.push_back("the pharmacy's own LAN secret, long enough");
    SetUpWorkstations(esapi::SecureStringA("the pharmacy's own LAN secret, long enough"));
    if (HasFatalFailure())
        return;

    std::string why;
    std::string pulled;
    bool loggedIn = false;
    std::thread run([&] {
        why = kv::test::EnterNetworkNamespace();
        if (!why.empty())
            return;
        Roles roles(*this);
        if (!roles.serverObjects.Server() || !roles.clientObjects.Client())
            return;
        CKVNetClient& client = *roles.clientObjects.Client();
        loggedIn = client.LogIn();
        if (loggedIn)
            pulled = Pull(client);
    });
    run.join();
    if (!why.empty())
        GTEST_SKIP() << why;
    EXPECT_TRUE(loggedIn) << Log();
    EXPECT_EQ(pulled, "1|g1|top\n2|g2|top\n3|g3|top\n");
    EXPECT_EQ(Log().find("the LAN secret is not set"), std::string::npos);
}

// The settings dialog saves a new LAN secret on both workstations: the
// running server and client are made again with it, and a workstation still
// on the old secret is refused. A save that leaves the secret alone keeps
// them running.
TEST_F(LanRolesTogether, ASavedNewSecretRemakesTheRunningRoles)
{
    const esapi::SecureStringA oldSecret("the pharmacy's first LAN secret, long enough");
    const esapi::SecureStringA newSecret("the pharmacy's second LAN secret, long too");
    secrets.push_back("the pharmacy's first LAN secret, long enough");
    secrets.push_back("the pharmacy's second LAN secret, long too");
    SetUpWorkstations(oldSecret);
    if (HasFatalFailure())
        return;
    const LanSwitches serverRoleOnly{true, false};
    const LanSwitches clientRoleOnly{false, true};

    std::string why;
    bool loggedInBefore = false;
    bool keptOnSameSecret = false;
    bool oldSessionEnded = false;
    std::string pulled;
    bool oldSecretLoggedIn = true;
    std::thread run([&] {
        why = kv::test::EnterNetworkNamespace();
        if (!why.empty())
            return;
        Roles roles(*this);
        CKVLanRoleObjects& serverObjects = roles.serverObjects;
        CKVLanRoleObjects& clientObjects = roles.clientObjects;
        if (!serverObjects.Server() || !clientObjects.Client())
            return;
        loggedInBefore = clientObjects.Client()->LogIn();

        const CKVNetServer* server = serverObjects.Server();
        roles.serverRole.OnSaveSettings(serverRoleOnly, serverRoleOnly);
        roles.clientRole.OnSaveSettings(clientRoleOnly, clientRoleOnly);
        keptOnSameSecret = serverObjects.Server() == server && clientObjects.Client() &&
                           clientObjects.Client()->IsLoggedIn();

        // As the settings dialog saves the secret on each workstation.
        serverSide->settings.SetLanSecret(newSecret);
        roles.serverRole.OnSaveSettings(serverRoleOnly, serverRoleOnly);
        clientSide->settings.SetLanSecret(newSecret);
        roles.clientRole.OnSaveSettings(clientRoleOnly, clientRoleOnly);
        if (!serverObjects.Server() || !clientObjects.Client())
            return;
        oldSessionEnded = !clientObjects.Client()->IsLoggedIn();
        // The pull logs in anew, with the new secret.
        clientObjects.Client()->LogOut();
        pulled = Pull(*clientObjects.Client());

        CKVNetClientOptions stale;
        stale.host = "127.0.0.1";
        stale.port = 62345;
        stale.lanSecret = oldSecret;
        stale.db = g_pDataBase;
        CKVNetClient staleClient(stale);
        oldSecretLoggedIn = staleClient.LogIn();
    });
    run.join();
    if (!why.empty())
        GTEST_SKIP() << why;
    EXPECT_TRUE(loggedInBefore) << Log();
    EXPECT_TRUE(keptOnSameSecret);
    EXPECT_TRUE(oldSessionEnded);
    EXPECT_EQ(pulled, "1|g1|top\n2|g2|top\n3|g3|top\n") << Log();
    EXPECT_FALSE(oldSecretLoggedIn);
}

// The window's thread stops a start-up discovery as soon as it began (the
// user saved the settings, or the window closes): the stop is not lost on
// the way to the search, which would wait ten attempts of ten seconds.
TEST_F(LanRolesTogether, AStopRightAfterTheDiscoveryBeganEndsTheSearch)
{
    secrets.push_back("the pharmacy's own LAN secret, long enough");
    SetUpWorkstations(esapi::SecureStringA("the pharmacy's own LAN secret, long enough"));
    if (HasFatalFailure())
        return;
    clientSide->settings.NetClient = {true, "", 0};

    std::string why;
    bool discovering = false;
    bool clientGone = false;
    auto run = std::async(std::launch::async, [&] {
        why = kv::test::EnterNetworkNamespace();
        if (!why.empty())
            return;
        const std::wstring folder = Utf8ToWide(programFolder.string() + "/");
        CKVLanRoleObjects objects(&clientSide->settings, g_pDataBase, resources.get(), folder, exePath);
        CKVLanRole role(&clientSide->settings, &objects, true);
        role.post = [](std::function<void()>) {};
        role.CreateServerOrClientIfNeed();
        discovering = role.IsDiscovering();
        role.ShutDownClient();
        clientGone = !objects.HasClient();
    });
    // A guard only: the search alone would take 100 s.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    run.get();
    if (!why.empty())
        GTEST_SKIP() << why;
    EXPECT_TRUE(discovering);
    EXPECT_TRUE(clientGone);
}

TEST_F(LanRoleTest, ADiscoveryHoldsTheRunGuardUntilItsResultIsHandled)
{
    struct Case {
        const char* name;
        std::map<std::string, int> found;
        bool guardAtSettings;  // held when the settings open (no server found)
    } cases[] = {{"one server", {{"127.0.0.7", 62345}}, false}, {"none", {}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRole(false, true);
        objects = RecordingLanObjects();
        objects.found = c.found;
        bool heldInSearch = false;
        bool anotherRunRefused = false;
        objects.onFind = [&] {
            heldInSearch = CPortalRunGuard::Instance().Holder() == CKVLanRole::kDiscoveryRun;
            anotherRunRefused = !CPortalRunTicket(L"обмен данными").Taken();
        };
        bool heldAtSettings = true;
        auto role = NewRole(true);
        role->openSettings = [&](int) { heldAtSettings = CPortalRunGuard::Instance().IsHeld(); };
        int ended = 0;
        role->discoveryEnded = [&] {
            ++ended;
            EXPECT_FALSE(role->IsDiscovering());
        };
        role->CreateServerOrClientIfNeed();
        EXPECT_TRUE(role->IsDiscovering());
        role->WaitForDiscovery();
        EXPECT_TRUE(heldInSearch);
        EXPECT_TRUE(anotherRunRefused);
        // Searched, not yet handled: still held.
        EXPECT_TRUE(role->IsDiscovering());
        EXPECT_TRUE(CPortalRunGuard::Instance().IsHeld());
        FinishDiscovery(*role);
        EXPECT_EQ(ended, 1);
        EXPECT_FALSE(CPortalRunGuard::Instance().IsHeld());
        if (c.found.empty())
            EXPECT_EQ(heldAtSettings, c.guardAtSettings);
        else
            EXPECT_EQ(Stored().Host, "127.0.0.7");
    }

    // A portal run going on: no discovery now.
    SetRole(false, true);
    objects = RecordingLanObjects();
    CPortalRunTicket run(L"обмен данными");
    ASSERT_TRUE(run.Taken());
    auto role = NewRole(true);
    role->CreateServerOrClientIfNeed();
    FinishDiscovery(*role);
    EXPECT_EQ(objects.finds, 0);
    EXPECT_FALSE(role->IsDiscovering());
}

// The main window's wiring of its LAN role and its model: the first timer's
// exchange waits for a discovery that still searches, and runs once the
// found server is stored.
class DiscoveryBeforeExchange : public kv::test::MainDlgTest {};

TEST_F(DiscoveryBeforeExchange, TheTimersExchangeWaitsForTheDiscovery)
{
    CKVSettings settings(nullptr, nullptr, nullptr, resources.get());
    settings.Load();
    settings.NetClient = {true, "", 0};
    ASSERT_TRUE(settings.Save());
    RecordingLanObjects objects;
    objects.found = {{"127.0.0.7", 62345}};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    objects.onFind = [released] { released.wait(); };
    auto model = NewModel();
    CKVLanRole role(&settings, &objects, true);
    role.post = [this](std::function<void()> call) { view.Post(std::move(call)); };
    role.discoveryEnded = [&] { model->OnDiscoveryEnded(); };
    model->discoveryRunning = [&] { return role.IsDiscovering(); };

    role.CreateServerOrClientIfNeed();
    model->OnWindowOpened();
    model->OnExchangeTimer();
    EXPECT_FALSE(model->IsBusy());
    EXPECT_EQ(view.timers.count(MainDlgIds::kExchangeTimer), 0u);
    // A manual start is refused while the discovery searches.
    model->OnExchangeNow();
    EXPECT_FALSE(model->IsBusy());
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0], std::wstring(L"Дождитесь окончания: ") + CKVLanRole::kDiscoveryRun + L".");
    EXPECT_EQ(portal->Requests().size(), 0u);

    release.set_value();
    ASSERT_TRUE(view.RunUntil([&] { return model->IsBusy(); }));
    EXPECT_FALSE(role.IsDiscovering());
    EXPECT_TRUE(model->IsSilentRun());
    CKVSettings stored(nullptr, nullptr, nullptr, resources.get());
    stored.Load();
    EXPECT_EQ(stored.NetClient.Host, "127.0.0.7");
    ASSERT_TRUE(view.RunUntil([&] { return !model->IsBusy(); }));
    model->WaitForWorkers();
    EXPECT_EQ(view.timers.at(MainDlgIds::kExchangeTimer), CKVMainDlgModel::kExchangeInterval);
}

}  // namespace
