/*
 * Checks that the client's and the server's network settings come back from the tables NetClient
 * and NetServer as they were saved, and that broadcast addresses are worked out from an address, a
 * netmask or a configured list. The settings tests share a fixture whose store gives both the
 * tables and the script resources that Save takes. The NetUtils tests call static functions of
 * CKVNetUtils; the configured destinations are state shared by the whole process, so a test that
 * reads them sets them first.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "KVNetUtils.h"
#include "NetSettings.h"
#include "StoreTestSupport.h"

using namespace kv::test;

namespace {

class NetSettingsTest : public ::testing::Test {
protected:
    // Load and Save of a settings type need its table: with NetClient dropped, both throw.
    void SetUp() override
    {
        store.Create("NetClient");
        store.Create("NetServer");
    }
    StoreDatabase store;
};

TEST_F(NetSettingsTest, EmptyTablesLoadAsDefaultsAndResetEarlierValues)
{
    NetSettings net;
    // The fields start with values other than their defaults, so a Load that passed over a table
    // without rows would leave them standing and fail below.
    net.NetClient.isActiv = true;
    net.NetClient.Host = "old";
    net.NetClient.Port = 5;
    net.NetServer.isActiv = true;
    net.NetServer.isBroadcast = true;
    net.Load();
    EXPECT_FALSE(net.NetClient.isActiv);
    EXPECT_EQ(net.NetClient.Host, "");
    EXPECT_EQ(net.NetClient.Port, 0);
    EXPECT_FALSE(net.NetServer.isActiv);
    EXPECT_FALSE(net.NetServer.isBroadcast);
}

TEST_F(NetSettingsTest, SaveWritesOneRowAndReadsBackAfterRestart)
{
    NetSettings net;
    net.NetClient = {true, WideToAnsi(L"сервер-аптеки"), 8123};
    net.NetServer.isActiv = true;
    net.NetServer.isBroadcast = false;
    net.Save(store.resources());
    // The second Save replaces the first one's row: the count stays 1 and the later host is the
    // one read back.
    net.NetClient.Host = "second";
    net.Save(store.resources());
    EXPECT_EQ(store.Count("NetClient"), 1);
    EXPECT_EQ(store.Count("NetServer"), 1);

    // Reading into a new object after reopening shows that the values come from the database and
    // not from memory.
    store.Reopen();
    NetSettings loaded;
    loaded.Load();
    EXPECT_TRUE(loaded.NetClient.isActiv);
    EXPECT_EQ(loaded.NetClient.Host, "second");
    EXPECT_EQ(loaded.NetClient.Port, 8123);
    EXPECT_TRUE(loaded.NetServer.isActiv);
    EXPECT_FALSE(loaded.NetServer.isBroadcast);

    // The host's bytes are stored as they are.
    loaded.NetClient.Host = WideToAnsi(L"сервер");
    // One half of the settings can be saved and loaded by itself, without NetSettings around it.
    loaded.NetClient.Save(store.resources());
    NetClientSettings client;
    client.Load();
    EXPECT_EQ(client.Host, WideToAnsi(L"сервер"));
}

TEST_F(NetSettingsTest, FlagFormsOfTheColumn)
{
    // The first member is spliced into the insert as an SQL literal, quotes included, so the same
    // flag is tried as a number and as text. A number other than 1 is not true: 2 loads as false,
    // and so does NULL.
    const std::pair<const char*, bool> cases[] = {
        {"1", true}, {"'true'", true}, {"'1'", true}, {"'Yes'", true}, {"1.0", true},
        {"2", false}, {"0", false},    {"NULL", false}, {"'no'", false},
    };
    for (const auto& [value, expected] : cases) {
        // The row of the case before must go, or Load could read that one.
        store.db().exec("delete from NetClient; delete from NetServer;");
        store.db().exec(std::string("insert into NetClient (isActiv, Host, Port) values (") + value + ", NULL, 7);");
        store.db().exec(std::string("insert into NetServer (isActiv, isBroadcast) values (0, ") + value + ");");
        NetSettings net;
        net.Load();
        EXPECT_EQ(net.NetClient.isActiv, expected) << value;
        EXPECT_EQ(net.NetServer.isBroadcast, expected) << value;
        // A NULL host loads as an empty text and does not stop the port beside it from being read.
        EXPECT_EQ(net.NetClient.Host, "");
        EXPECT_EQ(net.NetClient.Port, 7);
    }
}

TEST_F(NetSettingsTest, MissingTableRaisesAndLeavesDefaults)
{
    store.db().exec("drop table NetClient;");
    NetClientSettings client;
    client.isActiv = true;
    client.Port = 9;
    // The defaults are set before the table is read: Port is 9 before the call and 0 after it,
    // though the call throws. A caller that catches the error holds no stale values.
    EXPECT_THROW(client.Load(), SQLite::ExceptionThrow);
    EXPECT_FALSE(client.isActiv);
    EXPECT_EQ(client.Port, 0);
    EXPECT_THROW(client.Save(store.resources()), SQLite::ExceptionThrow);
}

TEST_F(NetSettingsTest, MissingInsertScriptKeepsTheSavedRow)
{
    NetServerSettings server;
    server.isActiv = true;
    server.Save(store.resources());
    server.isActiv = false;
    // With no resources there is no insert script to run. The failed Save must leave the earlier
    // row in place, which the Load below shows by turning isActiv back to true.
    EXPECT_THROW(server.Save(nullptr), SQLite::ExceptionThrow);
    server.Load();
    EXPECT_TRUE(server.isActiv);
}

TEST(NetUtils, DirectedBroadcastByClassfulNetwork)
{
    // The first octet chooses how much of the address is kept: one octet up to 127, two from 128
    // to 191, three from 192 to 223. From 224 on the address comes back unchanged. The cases sit
    // on both sides of these borders.
    const std::pair<const char*, const char*> cases[] = {
        {"10.1.2.3", "10.255.255.255"},     {"127.0.0.1", "127.255.255.255"}, {"128.9.1.2", "128.9.255.255"},
        {"172.16.5.4", "172.16.255.255"},   {"191.255.0.1", "191.255.255.255"}, {"192.168.1.20", "192.168.1.255"},
        {"223.1.2.3", "223.1.2.255"},       {"224.0.0.5", "224.0.0.5"},       {"255.255.255.255", "255.255.255.255"},
    };
    for (const auto& [host, broadcast] : cases)
        EXPECT_EQ(CKVNetUtils::DirectedBroadcastAddress(asio::ip::make_address_v4(host)).to_string(), broadcast) << host;
}

TEST(NetUtils, InterfaceBroadcastBySubnetMask)
{
    struct Case {
        const char* address;
        const char* netmask;
        const char* broadcast;
    };
    const Case cases[] = {
        {"192.168.1.20", "255.255.255.0", "192.168.1.255"},
        {"10.1.2.3", "255.255.255.0", "10.1.2.255"},  // not the classful 10.255.255.255
        {"172.16.5.4", "255.255.240.0", "172.16.15.255"},
        {"192.168.7.9", "255.255.0.0", "192.168.255.255"},
        {"127.0.0.1", "255.0.0.0", "127.255.255.255"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKVNetUtils::InterfaceBroadcastAddress(asio::ip::make_address_v4(c.address),
                                                         asio::ip::make_address_v4(c.netmask))
                      .to_string(),
                  c.broadcast)
            << c.address;
    // Without a setting the destinations are the interfaces' own.
    CKVNetUtils::SetBroadcastDestinations("");
    // The interfaces differ from machine to machine, so the two lists are compared with each other
    // and not with fixed addresses.
    EXPECT_EQ(CKVNetUtils::GetBroadcastDestinations(), CKVNetUtils::GetInterfaceBroadcastAddresses());
}

TEST(NetUtils, ConfiguredDestinationsReplaceTheComputedOnes)
{
    CKVNetUtils::SetBroadcastDestinations("127.255.255.255");
    auto destinations = CKVNetUtils::GetBroadcastDestinations();
    ASSERT_EQ(destinations.size(), 1u);
    EXPECT_EQ(destinations[0].to_string(), "127.255.255.255");

    // Separators and texts that are no address.
    CKVNetUtils::SetBroadcastDestinations(" nonsense;127.255.255.255, 300.1.1.1");
    destinations = CKVNetUtils::GetConfiguredBroadcastDestinations();
    ASSERT_EQ(destinations.size(), 1u);
    EXPECT_EQ(destinations[0].to_string(), "127.255.255.255");

    TempDir dir;
    WriteFileBytes(dir / "Kolvane.ini", "[Network]\nBroadcastAddresses=127.255.255.255\n");
    // Cleared first, so that the same address found below can have come from the INI file alone.
    CKVNetUtils::SetBroadcastDestinations("");
    CKVNetUtils::LoadBroadcastSetting((dir / "Kolvane.ini").string());
    destinations = CKVNetUtils::GetBroadcastDestinations();
    ASSERT_EQ(destinations.size(), 1u);
    EXPECT_EQ(destinations[0].to_string(), "127.255.255.255");
}

// Numeric host texts only: the tests make no name-service queries.
TEST(NetUtils, LocalAddressesKeepOnlyIPv4)
{
    const auto loopback = CKVNetUtils::GetLocalIPv4Addresses("127.0.0.1");
    ASSERT_EQ(loopback.size(), 1u);
    EXPECT_EQ(loopback[0].to_string(), "127.0.0.1");
    // A valid IPv6 text gives an empty list, not an error.
    EXPECT_TRUE(CKVNetUtils::GetLocalIPv4Addresses("::1").empty());
}

TEST(NetUtils, ReverseLookUpOfABadTextLogsAndGivesNothing)
{
    TempDir dir;
    CapturedLog log(dir.path());
    EXPECT_TRUE(CKVNetUtils::gethostbyaddr("not an address").empty());
    EXPECT_TRUE(CKVNetUtils::gethostbyaddr("::1").empty());
    EXPECT_EQ(log.Count("Address not found: "), 2u);
}

}  // namespace
