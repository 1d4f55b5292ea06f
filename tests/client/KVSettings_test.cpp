#include <gtest/gtest.h>

#include <memory>

#include "KVCryptoStorage.h"
#include "KVExchangeSettings.h"
#include "KVSecretStore.h"
#include "KVSettings.h"
#include "StoreTestSupport.h"

using namespace kv::test;

namespace {

std::vector<uint8_t> StoreKey()
{
    std::vector<uint8_t> key(32);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(0x5A + i * 11);
    return key;
}

// The application's pair: a store and its holder, under one key.
struct StorePair {
    StorePair() : store(StoreKey().data(), 32), holder(&store) {}
    CKVSecretStore store;
    CCryptoStorage holder;
};

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* table : {"CryptoStorage", "Settings", "SettingGoodsMovementUpload", "NetClient", "NetServer"})
            store.Create(table);
        store.db().exec("insert into Settings (ID, dbversion, UserPassword, ProxyType) values (0, 3.62, '', -1);");
    }

    // Every text and blob value of every table but the named one, as bytes.
    std::vector<std::pair<std::string, std::string>> AllValuesExcept(const std::string& skipped)
    {
        std::vector<std::pair<std::string, std::string>> values;
        std::vector<std::string> tables;
        SQLite::Statement list(store.db(), "select name from sqlite_master where type='table';");
        while (list.executeStep())
            tables.push_back(list.getColumn(0).getString());
        for (const auto& table : tables) {
            if (table == skipped)
                continue;
            SQLite::Statement rows(store.db(), "select * from \"" + table + "\";");
            while (rows.executeStep())
                for (int i = 0; i < rows.getColumnCount(); ++i)
                    values.emplace_back(table, rows.getColumn(i).getString());
        }
        return values;
    }

    StoreDatabase store;
};

void EnterEverything(CKVSettings& settings)
{
    settings.SetUserCode(123456);
    settings.SetUserPassword(L"Пароль-портала#1");
    settings.SetUseProxyServer(true);
    settings.SetProxyServerName(L"proxy.apteka.local");
    settings.SetProxyPort(3128);
    settings.SetProxyUserName(L"proxy-user");
    settings.SetProxyPassword(L"proxy-secret-9");
    settings.SetProxyType(2);
    settings.SetProxyAuthType(1);
    settings.SetEdoEnabled(true);
    settings.SetEdoAuthServer(L"https://edo.example/auth/");
    settings.SetEdoServer(L"https://edo.example/service/");
    settings.SetEdoAdminName(L"admin-edo");
    settings.SetEdoUserName(L"user-edo");
    settings.SetEdoAdminPassword(L"admin-pass-7");
    settings.SetEdoUserPassword(L"user-pass-8");
    settings.SetLanSecret("lan-shared-secret-of-pharmacy");
    settings.ExchangeServers = {L"https://portal.example/api/", L"https://запас.example/", L"https://third.example/"};
    settings.UploadList.AddSettingsGoodsMoveItem(0, 4, L"/data/продажи.dbf");
    settings.NetClient = {true, "lan-server", 62345};
    settings.NetServer.isActiv = false;
    settings.NetServer.isBroadcast = true;
}

TEST_F(SettingsTest, NewDatabaseGivesDefaults)
{
    StorePair pair;
    CKVSettings settings(nullptr, &pair.store, &pair.holder, store.resources());
    settings.Load();
    EXPECT_EQ(settings.GetUserCode(), 0);
    EXPECT_TRUE(settings.GetUserPassword().empty());
    EXPECT_FALSE(settings.GetUseProxyServer());
    EXPECT_EQ(settings.GetProxyType(), 0);
    EXPECT_EQ(settings.GetProxyPort(), 0);
    EXPECT_FALSE(settings.GetEdoEnabled());
    EXPECT_EQ(settings.GetEdoAdminPasswordLength(), 0u);
    EXPECT_EQ(settings.GetEdoChecksum1(), 0u);
    EXPECT_TRUE(settings.GetLanSecret().empty());
    EXPECT_EQ(settings.GetExchangeServer(), "");
    EXPECT_FALSE(settings.NetClient.isActiv);
}

TEST_F(SettingsTest, SavedSettingsReadBackAfterRestartAndSecretsStayInTheStore)
{
    {
        StorePair pair;
        CKVSettings settings(nullptr, &pair.store, &pair.holder, store.resources());
        settings.Load();
        EnterEverything(settings);
        settings.Save();
    }
    store.Reopen();

    StorePair pair;
    CKVSettings settings(nullptr, &pair.store, &pair.holder, store.resources());
    settings.Load();
    EXPECT_EQ(settings.GetUserCode(), 123456);
    EXPECT_EQ(settings.GetUserPassword(), esapi::SecureStringW(L"Пароль-портала#1"));
    EXPECT_TRUE(settings.GetUseProxyServer());
    EXPECT_EQ(settings.GetProxyServerName(), esapi::SecureStringW(L"proxy.apteka.local"));
    EXPECT_EQ(settings.GetProxyPort(), 3128);
    EXPECT_EQ(settings.GetProxyUserName(), esapi::SecureStringW(L"proxy-user"));
    EXPECT_EQ(settings.GetProxyPassword(), esapi::SecureStringW(L"proxy-secret-9"));
    EXPECT_EQ(settings.GetProxyType(), 2);
    EXPECT_EQ(settings.GetProxyAuthType(), 1);
    EXPECT_TRUE(settings.GetEdoEnabled());
    EXPECT_EQ(settings.GetEdoAuthServer(), esapi::SecureStringW(L"https://edo.example/auth/"));
    EXPECT_EQ(settings.GetEdoServer(), esapi::SecureStringW(L"https://edo.example/service/"));
    EXPECT_EQ(settings.GetEdoAdminName(), esapi::SecureStringW(L"admin-edo"));
    EXPECT_EQ(settings.GetEdoUserName(), esapi::SecureStringW(L"user-edo"));
    EXPECT_EQ(settings.GetEdoAdminPassword(), esapi::SecureStringW(L"admin-pass-7"));
    EXPECT_EQ(settings.GetEdoUserPassword(), esapi::SecureStringW(L"user-pass-8"));
    EXPECT_EQ(settings.GetEdoAdminNameLength(), 9u);
    EXPECT_EQ(settings.GetEdoSetting2(), 8u);
    EXPECT_EQ(settings.GetEdoAdminPasswordLength(), 12u);
    EXPECT_EQ(settings.GetEdoUserPasswordLength(), 11u);
    EXPECT_EQ(settings.GetLanSecret(), std::string("lan-shared-secret-of-pharmacy"));
    ASSERT_EQ(settings.ExchangeServers.size(), 3u);
    EXPECT_EQ(settings.ExchangeServers[1], L"https://запас.example/");
    EXPECT_EQ(settings.GetExchangeServer(), "https://portal.example/api/");
    ASSERT_EQ(settings.UploadList.Items.size(), 1u);
    EXPECT_EQ(settings.UploadList.Items[0]->FileName, L"/data/продажи.dbf");
    EXPECT_TRUE(settings.NetClient.isActiv);
    EXPECT_EQ(settings.NetClient.Host, "lan-server");
    EXPECT_EQ(settings.NetClient.Port, 62345);
    EXPECT_TRUE(settings.NetServer.isBroadcast);
    EXPECT_EQ(store.db().execAndGet("select group_concat(ID) from SettingsExchangeServers order by ID;").getString(),
              "0,1,2");

    // No protected value appears in any table but CryptoStorage, in any of
    // the forms a text could be stored in.
    const std::wstring secrets[] = {L"Пароль-портала#1", L"proxy.apteka.local", L"proxy-user", L"proxy-secret-9",
                                    L"https://edo.example/auth/", L"https://edo.example/service/", L"admin-edo",
                                    L"user-edo", L"admin-pass-7", L"user-pass-8", L"lan-shared-secret-of-pharmacy"};
    const auto values = AllValuesExcept("CryptoStorage");
    ASSERT_FALSE(values.empty());
    for (const auto& secret : secrets) {
        const auto utf16 = WideToUtf16LEBytes(secret);
        const std::string forms[] = {WideToUtf8(secret), WideToAnsi(secret), std::string(utf16.begin(), utf16.end())};
        for (const auto& [table, value] : values)
            for (const auto& form : forms)
                EXPECT_EQ(value.find(form), std::string::npos) << "table " << table;
    }
    for (const auto& [table, value] : values)
        EXPECT_EQ(value.find("123456"), std::string::npos) << "table " << table;
}

TEST_F(SettingsTest, ServerListRules)
{
    StorePair pair;
    CKVSettings settings(nullptr, &pair.store, &pair.holder, store.resources());
    settings.ExchangeServers = {L"a", L"b"};
    settings.SaveExchangeServers();
    settings.ExchangeServers.clear();
    settings.SaveExchangeServers();  // an empty list is not saved
    settings.LoadExchangeServers();
    EXPECT_EQ(settings.ExchangeServers, (std::vector<std::wstring>{L"a", L"b"}));

    // The select orders by ID, whatever the insertion order of the rows.
    store.db().exec("delete from SettingsExchangeServers;"
                    "insert into SettingsExchangeServers values (2, 'z');"
                    "insert into SettingsExchangeServers values (0, 'x');"
                    "insert into SettingsExchangeServers values (1, 'y');");
    settings.LoadExchangeServers();
    EXPECT_EQ(settings.ExchangeServers, (std::vector<std::wstring>{L"x", L"y", L"z"}));
}

TEST_F(SettingsTest, ChecksumsFollowStoredValues)
{
    StorePair live;
    CKVSettings settings(nullptr, &live.store, &live.holder, store.resources());
    settings.SetEdoAdminName(L"adm");
    settings.SetEdoUserName(L"usr");
    settings.SetEdoAdminPassword(L"p1");
    settings.SetEdoUserPassword(L"p2");
    settings.Save();

    StorePair saved;
    CKVSettings snapshot(nullptr, &saved.store, &saved.holder, store.resources());
    saved.holder.LoadFromDB();
    auto checksums = [](const CKVSettings& s) {
        return std::vector<uint64_t>{s.GetEdoAdminNameChecksum(), s.GetEdoUserNameChecksum(),
                                     s.GetEdoAdminPasswordChecksum(), s.GetEdoUserPasswordChecksum()};
    };
    EXPECT_EQ(checksums(settings), checksums(snapshot));
    for (uint64_t c : checksums(settings))
        EXPECT_NE(c, 0u);

    settings.SetEdoUserPassword(L"p2");  // the same value again
    EXPECT_EQ(checksums(settings), checksums(snapshot));
    settings.SetEdoUserPassword(L"p3");
    EXPECT_NE(settings.GetEdoChecksum4(), snapshot.GetEdoChecksum4());
    EXPECT_EQ(settings.GetEdoChecksum3(), snapshot.GetEdoChecksum3());
}

TEST_F(SettingsTest, StoreUnderAnotherKeyStartsEmpty)
{
    {
        StorePair pair;
        CKVSettings settings(nullptr, &pair.store, &pair.holder, store.resources());
        settings.SetUserCode(77);
        settings.Save();
    }
    std::vector<uint8_t> otherKey(32, 0x11);
    CKVSecretStore other(otherKey.data(), otherKey.size());
    CCryptoStorage holder(&other);
    CKVSettings settings(nullptr, &other, &holder, store.resources());
    settings.Load();
    EXPECT_EQ(settings.GetUserCode(), 0);
}

class ExchangeSettingsTest : public SettingsTest {};

TEST_F(ExchangeSettingsTest, ResetAndSaveEmptiesTheRowAndKeepsListsAsLoaded)
{
    store.db().exec(
        "update Settings set UserCode=42, UserPassword='секрет', IsUseProxyServer=1, ProxyPort=3128, ProxyType=3,"
        " ProxyServerName='proxy', EdoAdminPassword='x', IDExchangeServer=5;"
        "insert into SettingsExchangeServers values (0, 'https://один.example/');"
        "insert into SettingGoodsMovementUpload (IdScheme, Type, FileName) values (3, 1, 'f.csv');");
    CKVExchangeSettings record(store.resources());
    record.Load();
    EXPECT_EQ(record.UserCode, 42);
    EXPECT_EQ(record.UserPassword, L"секрет");
    EXPECT_TRUE(record.IsUseProxyServer);
    EXPECT_EQ(record.ProxyPort, 3128);
    EXPECT_EQ(record.ProxyType, 3);
    EXPECT_EQ(record.ProxyServerName, L"proxy");
    EXPECT_EQ(record.EdoAdminPassword, L"x");
    ASSERT_EQ(record.ExchangeServers.size(), 1u);
    ASSERT_EQ(record.UploadList.Items.size(), 1u);

    record.Reset();
    EXPECT_EQ(record.ProxyType, -1);
    EXPECT_EQ(record.ExchangeServers.size(), 1u);
    record.Save();
    EXPECT_EQ(store.Count("Settings"), 1);
    EXPECT_EQ(store.db().execAndGet("select UserPassword || '|' || EdoAdminPassword || '|' || ProxyServerName || '|' ||"
                                    " ProxyType || '|' || IDExchangeServer || '|' || UserCode || '|' || dbversion"
                                    " from Settings;")
                  .getString(),
              "|||-1|0|0|3.62");
    EXPECT_EQ(store.db().execAndGet("select ServerName from SettingsExchangeServers where ID=0;").getString(),
              "https://один.example/");
    EXPECT_EQ(store.db().execAndGet("select FileName from SettingGoodsMovementUpload;").getString(), "f.csv");
}

TEST_F(ExchangeSettingsTest, NoRowKeepsResetValues)
{
    store.db().exec("delete from Settings;");
    CKVExchangeSettings record(store.resources());
    record.UserCode = 5;
    record.Reset();
    record.Load();
    EXPECT_EQ(record.UserCode, 0);
    EXPECT_EQ(record.ProxyType, -1);
    EXPECT_TRUE(record.UserPassword.empty());
}

TEST_F(ExchangeSettingsTest, FailedRowWriteWritesNothingElse)
{
    store.db().exec("drop table Settings;");
    CKVExchangeSettings record(store.resources());
    record.ExchangeServers = {L"https://new.example/"};
    EXPECT_THROW(record.Save(), SQLite::ExceptionThrow);
    EXPECT_EQ(store.Count("SettingsExchangeServers"), 0);
}

}  // namespace

namespace {

TEST(ProxyChoices, PositionsMapToTheTransferLibrarysValues)
{
    const std::pair<int32_t, long> types[] = {{0, 0}, {1, 1}, {2, 4}, {3, 5}, {4, 6}, {5, 7}, {-1, 0}, {6, 0}};
    for (const auto& [position, value] : types)
        EXPECT_EQ(CKVSettings::ProxyTypeToCurl(position), value) << position;
    const unsigned long all = ~0ul;
    const std::pair<int32_t, unsigned long> auths[] = {
        {0, 0},  {1, 1},  {2, 2},  {3, 16},          {4, 4},
        {5, 8},  {6, 32}, {7, all & ~16ul},          {8, all & ~(16ul | 1ul)},
        {9, 0},  {-1, 0},
    };
    for (const auto& [position, value] : auths)
        EXPECT_EQ(CKVSettings::ProxyAuthTypeToCurl(position), value) << position;
}

}  // namespace
