/*
 * Checks that the application's settings survive saving, loading, failed saves and killed writers,
 * working against a real keyed SQLite database. Secret values travel from CKVSettings through a
 * secret store and its holder into the CryptoStorage table, while server lists, upload sources and
 * network parts go to tables of their own. The usual path is to fill a settings object, save it,
 * and then read it through a second StorePair under the same key, so the values compared come from
 * the database and not from memory. The later tests cover CKVExchangeSettings, which works on the
 * plain columns of the Settings row without a store, and the mapping of proxy choices to transfer
 * library values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>

#include "KVCryptoStorage.h"
#include "KVExchangeSettings.h"
#include "KVSecretStore.h"
#include "KVSettings.h"
#include "KVSettingsNames.h"
#include "ResourcePack.h"
#include "StoreTestSupport.h"

using namespace kv::test;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// The key is the same on every call, which is what lets a second StorePair read what an earlier
// one saved. Byte i is 0x5A + i * 11 cut to eight bits: byte 0 is 0x5A, byte 1 is 0x65, byte 15 is
// 0xFF, and byte 16 wraps to 0x0A.
std::vector<uint8_t> StoreKey()
{
    std::vector<uint8_t> key(32);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(0x5A + i * 11);
    return key;
}

// The application's pair: a store and its holder, under one key.
struct StorePair {
    // The holder takes the store's address, so the store must stay declared first: members are
    // built in declaration order and destroyed in reverse. The key is a temporary vector that dies
    // when the store's initializer ends, so its pointer is good only during that constructor call.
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
        // The row with ID 0 that the exchange settings tests change with "update"; without it
        // those updates would touch nothing. Its ProxyType of -1 differs from the 0 that
        // CKVSettings reports on a new database.
        store.db().exec("insert into Settings (ID, dbversion, UserPassword, ProxyType) values (0, 3.62, '', -1);");
    }

    // Every text and blob value of every table but the named one, as bytes.
    std::vector<std::pair<std::string, std::string>> AllValuesExcept(const std::string& skipped)
    {
        std::vector<std::pair<std::string, std::string>> values;
        std::vector<std::string> tables;
        // Table names come from the schema itself, so a table added later is searched for leaked
        // secrets without a change here.
        SQLite::Statement list(store.db(), "select name from sqlite_master where type='table';");
        while (list.executeStep())
            tables.push_back(list.getColumn(0).getString());
        for (const auto& table : tables) {
            if (table == skipped)
                continue;
            SQLite::Statement rows(store.db(), "select * from \"" + table + "\";");
            // getString gives numbers as decimal text and blobs as their raw bytes, zeros
            // included, so one substring search serves every column type.
            while (rows.executeStep())
                for (int i = 0; i < rows.getColumnCount(); ++i)
                    values.emplace_back(table, rows.getColumn(i).getString());
        }
        return values;
    }

    StoreDatabase store;
};

// Gives each text field a different value, so two fields swapped on save or load show up as a
// mismatch. Cyrillic letters in the password, a server and a file name exercise the text
// conversions. The read-back test repeats these strings both as expected values and in its list of
// secrets, so the two must change together.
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
    // Nothing has been saved under this pair, so Load finds no secrets and must leave plain
    // defaults without failing. The first exchange server of an empty list is expected as an empty
    // string.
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
    // The first pair and its settings are gone by now, and the database is reopened, so everything
    // checked below has been through the file.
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
    // These lengths are counted in characters of the entered values: "admin-edo" has 9, "user-edo"
    // 8, "admin-pass-7" 12 and "user-pass-8" 11. GetEdoSetting2 is thus the length of the EDO user
    // name.
    EXPECT_EQ(settings.GetEdoAdminNameLength(), 9u);
    EXPECT_EQ(settings.GetEdoSetting2(), 8u);
    EXPECT_EQ(settings.GetEdoAdminPasswordLength(), 12u);
    EXPECT_EQ(settings.GetEdoUserPasswordLength(), 11u);
    EXPECT_EQ(settings.GetLanSecret(), std::string("lan-shared-secret-of-pharmacy"));
    ASSERT_EQ(settings.ExchangeServers.size(), 3u);
    EXPECT_EQ(settings.ExchangeServers[1], L"https://запас.example/");
    // The single exchange server is the first entry of the list, returned as narrow text.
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
    // With no values collected the searches below would pass without having checked anything.
    ASSERT_FALSE(values.empty());
    for (const auto& secret : secrets) {
        const auto utf16 = WideToUtf16LEBytes(secret);
        // The same secret has different bytes in UTF-8, in the ANSI code page and in UTF-16LE, so
        // each form is searched for on its own.
        const std::string forms[] = {WideToUtf8(secret), WideToAnsi(secret), std::string(utf16.begin(), utf16.end())};
        for (const auto& [table, value] : values)
            for (const auto& form : forms)
                EXPECT_EQ(value.find(form), std::string::npos) << "table " << table;
    }
    // The user code is a number, so its decimal digits are searched for; an integer column holding
    // it would be caught too, because the values were read as text.
    for (const auto& [table, value] : values)
        EXPECT_EQ(value.find("123456"), std::string::npos) << "table " << table;
}

TEST_F(SettingsTest, ServerListRules)
{
    StorePair pair;
    CKVSettings settings(nullptr, &pair.store, &pair.holder, store.resources());
    settings.ExchangeServers = {L"a", L"b"};
    settings.SaveExchangeServers();
    // Emptying the list in memory makes the later load prove that the two rows are still in the
    // table: saving an empty list leaves the stored servers alone instead of deleting them.
    settings.ExchangeServers.clear();
    settings.SaveExchangeServers();  // an empty list is not saved
    settings.LoadExchangeServers();
    EXPECT_EQ(settings.ExchangeServers, (std::vector<std::wstring>{L"a", L"b"}));

    // The select orders by ID, whatever the insertion order of the rows.
    store.db().exec("delete from SettingsExchangeServers;"
                    "insert into SettingsExchangeServers values (2, 'z');"
                    "insert into SettingsExchangeServers values (0, 'x');"
                    "insert into SettingsExchangeServers values (1, 'y');");
    // The list still holds "a" and "b" here, so the exact match below also shows that loading
    // replaces the entries and does not append to them.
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
    // Loading the holder alone is enough for the snapshot's getters: they answer from the store
    // the settings object points to, even though that object was built before the load.
    saved.holder.LoadFromDB();
    auto checksums = [](const CKVSettings& s) {
        return std::vector<uint64_t>{s.GetEdoAdminNameChecksum(), s.GetEdoUserNameChecksum(),
                                     s.GetEdoAdminPasswordChecksum(), s.GetEdoUserPasswordChecksum()};
    };
    EXPECT_EQ(checksums(settings), checksums(snapshot));
    // Zero is what a checksum reads as when no value is stored, as the new database test expects,
    // so a stored value must give something else.
    for (uint64_t c : checksums(settings))
        EXPECT_NE(c, 0u);

    settings.SetEdoUserPassword(L"p2");  // the same value again
    EXPECT_EQ(checksums(settings), checksums(snapshot));
    // The change shows in the live object before any save, while the snapshot keeps the old value.
    // Checksum 4 follows the EDO user password and checksum 3 the admin password, so only the
    // former may differ.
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
    // Same length as StoreKey but different bytes, so the CryptoStorage content written above
    // cannot be read with it. Load is expected to fall back to the default code 0 instead of
    // throwing or returning 77.
    std::vector<uint8_t> otherKey(32, 0x11);
    CKVSecretStore other(otherKey.data(), otherKey.size());
    CCryptoStorage holder(&other);
    CKVSettings settings(nullptr, &other, &holder, store.resources());
    settings.Load();
    EXPECT_EQ(settings.GetUserCode(), 0);
}

TEST_F(SettingsTest, AFailedSaveStoresNothingAndSaysSo)
{
    StorePair pair;
    CKVSettings settings(nullptr, &pair.store, &pair.holder, store.resources());
    EnterEverything(settings);
    ASSERT_TRUE(settings.Save());
    // Sets the baseline: a successful save clears the modified mark, so the mark seen after the
    // failed save comes from the later changes.
    EXPECT_FALSE(pair.store.IsModified());

    // Every part changes; the last one cannot be written.
    settings.SetUserCode(999);
    settings.ExchangeServers = {L"https://other.example/"};
    settings.UploadList.ClearSettingsGoodsMoveItems();
    settings.UploadList.AddSettingsGoodsMoveItem(1, 2, L"/other.csv");
    settings.NetClient = {false, "other-host", 1};
    // The drop comes after the good save, so the next Save has valid data for the other parts and
    // fails on this one. Whatever it wrote before that point has to be undone.
    store.db().exec("drop table NetServer;");
    CapturedLog log(store.dir().path() / "log");
    EXPECT_FALSE(settings.Save());
    EXPECT_THAT(log.Text(), HasSubstr("Настройки не сохранены"));
    EXPECT_TRUE(pair.store.IsModified());  // the store is still to be saved

    // The first pair still holds code 999 in memory, so the database is read through a fresh one.
    StorePair reread;
    CKVSettings saved(nullptr, &reread.store, &reread.holder, store.resources());
    // Load gets its table back, so the values below show what the failed save left in the other
    // tables, which must be the first save's.
    store.Create("NetServer");
    saved.Load();
    EXPECT_EQ(saved.GetUserCode(), 123456);
    EXPECT_EQ(saved.ExchangeServers.size(), 3u);
    ASSERT_EQ(saved.UploadList.Items.size(), 1u);
    EXPECT_EQ(saved.UploadList.Items[0]->FileName, L"/data/продажи.dbf");
    EXPECT_EQ(saved.NetClient.Host, "lan-server");
}

TEST_F(SettingsTest, APartWhoseScriptIsMissingDeletesNothing)
{
    // An archive with every insert script of the settings but the one of
    // the upload sources.
    TempDir dir;
    const std::string password = "{11111111-2222-3333-4444-555555555555}";
    for (const char* name : {"InsertServers.sql", "InsertSettingNetClient.sql", "InsertSettingNetServer.sql"}) {
        std::string text;
        // The scripts are taken from the real resources and converted from ANSI to UTF-8 before
        // being packed again, so the partial archive differs by the absent script and not by the
        // content of the others.
        ASSERT_TRUE(store.resources()->GetText(text, std::string("/Sql/Updates/") + name));
        Put(dir / "src" / "Sql" / "Updates" / name, AnsiToUtf8(text));
    }
    Pack(dir / "src", dir / "bin" / "Resources.dat", password, "Sql");
    CKVResourceDataWorker partial(password, Utf8ToWide((dir / "bin").string() + "/"));

    store.db().exec("insert into SettingsExchangeServers values (0, 'https://kept.example/');"
                    "insert into SettingGoodsMovementUpload (IdScheme, Type, FileName) values (3, 1, 'kept.csv');");
    CGoodsMovementUploadList list;
    list.AddSettingsGoodsMoveItem(0, 1, L"new.csv");
    // Called by itself, the list reports the absent insert script by throwing. The old row must
    // survive, so the delete that goes with a save may not take effect when the insert cannot
    // follow it.
    EXPECT_THROW(list.Save(&partial), SQLite::ExceptionThrow);
    EXPECT_EQ(store.db().execAndGet("select group_concat(FileName) from SettingGoodsMovementUpload;").getString(),
              "kept.csv");

    StorePair pair;
    CKVSettings settings(nullptr, &pair.store, &pair.holder, &partial);
    settings.ExchangeServers = {L"https://new.example/"};
    settings.UploadList.AddSettingsGoodsMoveItem(0, 1, L"new.csv");
    // The full save reports the same failure by returning false. The servers' own script is
    // present in the archive, yet their table must stay unchanged too, because the parts are saved
    // together or not at all.
    EXPECT_FALSE(settings.Save());
    EXPECT_EQ(store.db().execAndGet("select group_concat(ServerName) from SettingsExchangeServers;").getString(),
              "https://kept.example/");
    EXPECT_EQ(store.db().execAndGet("select group_concat(FileName) from SettingGoodsMovementUpload;").getString(),
              "kept.csv");
}

TEST_F(SettingsTest, TheStoresSaveWaitsForABusyDatabaseAndReportsAFailure)
{
    StorePair pair;
    pair.store.SetInt(SecretSettingName(eSecretSetting::UserCode), 0, 4711);

    // Another process holds the write lock until the parent lets it go.
    int ready[2];
    // Two pipes order the processes: the child writes to "ready" once it holds the lock, and the
    // parent writes to "release" when the child may commit.
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    // fork copies unwritten stdio buffers, so they are emptied first; otherwise the child could
    // print the parent's pending output a second time.
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Each side closes the ends it does not use. A read then ends with end-of-file if the
        // other process dies, where an end left open would keep it waiting forever.
        close(ready[0]);
        close(release[1]);
        try {
            // The child opens its own connection because a SQLite connection must not be used
            // across a fork.
            auto other = OpenKeyed(store.file());
            // BEGIN IMMEDIATE takes the write lock at once, so the lock is held by the time the
            // ready byte is sent.
            other->exec("BEGIN IMMEDIATE TRANSACTION; insert into NetServer (isActiv) values (0);");
            char c = 1;
            if (write(ready[1], &c, 1) != 1 || read(release[0], &c, 1) != 1)
                _exit(3);
            other->exec("COMMIT;");
        } catch (...) {
            // _exit skips the destructors and exit handlers inherited from the test process, which
            // belong to the parent. The codes 3 and 5 tell a broken pipe from an exception.
            _exit(5);
        }
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    CapturedLog log(store.dir().path() / "log");
    // SaveToDB blocks this thread while the lock is held, so another thread has to release it. The
    // 1.5 second delay makes the save meet a busy database and log at least one wait before it
    // succeeds.
    std::thread letGo([&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        char one = 1;
        if (write(release[1], &one, 1) != 1)
            ADD_FAILURE() << "cannot signal the lock holder";
    });
    EXPECT_TRUE(pair.holder.SaveToDB());
    // The thread uses the release pipe by reference, so it must finish before the pipe is closed
    // and the child is waited for.
    letGo.join();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
    close(release[1]);
    EXPECT_GE(log.Count("Wait db ready "), 1u);
    EXPECT_FALSE(pair.store.IsModified());
    StorePair reread;
    reread.holder.LoadFromDB();
    EXPECT_EQ(reread.store.GetInt(SecretSettingName(eSecretSetting::UserCode), 0, 0), 4711);

    // A failed write says so and leaves the store to be saved.
    pair.store.SetInt(SecretSettingName(eSecretSetting::UserCode), 0, 4712);
    // With its table gone the write fails for good, unlike the busy case above. The store must
    // stay marked as modified, so a later save would still try to write 4712.
    store.db().exec("drop table CryptoStorage;");
    EXPECT_FALSE(pair.holder.SaveToDB());
    EXPECT_THAT(log.Text(), HasSubstr("Хранилище секретов не сохранено в базе данных."));
    EXPECT_TRUE(pair.store.IsModified());
}

// Settings of one generation: every part holds the generation's number, and
// the lists' lengths change with it, so a half-written save shows.
void EnterGeneration(CKVSettings& settings, int g)
{
    const std::wstring n = std::to_wstring(g);
    settings.SetUserCode(1000 + g);
    settings.SetUserPassword(esapi::SecureStringW((L"pw-" + n).c_str()));
    settings.SetProxyPort(g);
    // One settings object is reused for many generations, so both lists are emptied before they
    // are filled. Generation 5 gets 1 + 5 % 3 = 3 servers and 1 + 5 % 4 = 2 upload sources;
    // generation 6 gets 1 and 3, so neighbouring generations differ in both lengths.
    settings.ExchangeServers.clear();
    for (int i = 0; i < 1 + g % 3; ++i)
        settings.ExchangeServers.push_back(L"https://s" + n + L"-" + std::to_wstring(i) + L".example/");
    settings.UploadList.ClearSettingsGoodsMoveItems();
    for (int i = 0; i < 1 + g % 4; ++i)
        settings.UploadList.AddSettingsGoodsMoveItem(i, g, L"/f/" + n + L"/" + std::to_wstring(i));
    settings.NetClient.isActiv = g % 2 == 0;
    settings.NetClient.Host = "h" + std::to_string(g);
    settings.NetClient.Port = g;
    settings.NetServer.isActiv = g % 2 == 1;
    settings.NetServer.isBroadcast = g % 3 == 0;
}

// The generation the loaded settings hold whole; -1 when parts differ.
int GenerationOf(CKVSettings& loaded)
{
    // The user code names the generation, and the expected settings are rebuilt from it and
    // compared part by part. A code of 1007 gives 7, which calls for 2 servers, 4 upload sources
    // and port 7. A code from one save beside a list from another therefore fails the comparison.
    const int g = loaded.GetUserCode() - 1000;
    StorePair pair;
    // No resources are passed, since this object is filled in memory and is neither loaded nor
    // saved.
    CKVSettings expected(nullptr, &pair.store, &pair.holder);
    EnterGeneration(expected, g);
    if (loaded.GetUserPassword() != expected.GetUserPassword() || loaded.GetProxyPort() != g ||
        loaded.ExchangeServers != expected.ExchangeServers || loaded.NetClient.Host != expected.NetClient.Host ||
        loaded.NetClient.Port != g || loaded.NetClient.isActiv != expected.NetClient.isActiv ||
        loaded.NetServer.isActiv != expected.NetServer.isActiv ||
        loaded.NetServer.isBroadcast != expected.NetServer.isBroadcast ||
        loaded.UploadList.Items.size() != expected.UploadList.Items.size())
        return -1;
    // The sizes were found equal above, so one index is valid in both lists.
    for (size_t i = 0; i < loaded.UploadList.Items.size(); ++i) {
        const auto* a = loaded.UploadList.Items[i];
        const auto* b = expected.UploadList.Items[i];
        if (a->FileName != b->FileName || a->Type != b->Type || a->IdScheme != b->IdScheme)
            return -1;
    }
    return g;
}

// A process killed at any point of a save leaves the settings of the last
// save that ended or of the one it was making, never a mixture.
TEST(SettingsKilledWriter, EveryReopenedDatabaseHoldsOneWholeSave)
{
    TempDir dir;
    const fs::path file = dir / "Kolvane.db";
    const std::wstring archiveFolder = Utf8ToWide(std::string(KV_BINARY_DIR) + "/bin/");
    int generation = 0;
    {
        auto db = OpenKeyed(file);
        g_pDataBase = db.get();
        CKVResourceDataWorker resources(CKVResourceDataWorker::DefaultPassword(), archiveFolder);
        for (const char* table : {"CryptoStorage", "Settings", "SettingGoodsMovementUpload", "NetClient", "NetServer"})
            CKVDataBaseService(db.get(), nullptr, nullptr, &resources).ExecSqlFromRes(std::string("/Sql/CreateTables/") + table + ".sql");
        StorePair pair;
        CKVSettings settings(nullptr, &pair.store, &pair.holder, &resources);
        EnterGeneration(settings, generation);
        ASSERT_TRUE(settings.Save());
        // The connection closes at the end of this block, before the first fork, so no child
        // inherits an open database.
        g_pDataBase = nullptr;
    }

    // The fixed seed repeats the same pauses on each run, although the exact point of a kill still
    // depends on scheduling.
    std::mt19937 random(20240613);
    std::uniform_int_distribution<int> pauseUs(0, 20000);
    const int kTrials = 80;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        int saved[2];
        ASSERT_EQ(pipe(saved), 0);
        fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(saved[0]);
            try {
                auto db = OpenKeyed(file);
                g_pDataBase = db.get();
                CKVResourceDataWorker resources(CKVResourceDataWorker::DefaultPassword(), archiveFolder);
                StorePair pair;
                CKVSettings settings(nullptr, &pair.store, &pair.holder, &resources);
                // Saves one generation after another, telling the parent of
                // each that ended, until it is killed.
                for (int g = generation + 1;; ++g) {
                    EnterGeneration(settings, g);
                    if (!settings.Save())
                        _exit(4);
                    // A generation is reported after its save has returned true, so the parent
                    // cannot hear of one that did not end. Writes this small go into a pipe whole,
                    // so the parent reads complete numbers.
                    if (write(saved[1], &g, sizeof g) != static_cast<ssize_t>(sizeof g))
                        _exit(3);
                }
            } catch (...) {
                _exit(5);
            }
        }
        // The parent must drop its copy of the write end; otherwise the draining loop below would
        // wait forever after the child is dead.
        close(saved[1]);
        int last = 0;
        // Waiting for the first report means at least one save has ended before the kill, so
        // "last" holds a real generation and not its initial 0.
        ASSERT_EQ(read(saved[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child that left through one of its _exit calls was not killed in mid-save, so the
        // trial would prove nothing; its exit code says why it stopped.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << WEXITSTATUS(status);
        // Reads the reports still in the pipe, keeping the newest, until the closed pipe gives
        // end-of-file.
        for (int g = 0; read(saved[0], &g, sizeof g) == static_cast<ssize_t>(sizeof g);)
            last = g;
        close(saved[0]);

        // The first access to the reopened file lets SQLite undo or complete what the killed
        // writer left behind.
        auto db = OpenKeyed(file);
        g_pDataBase = db.get();
        ASSERT_EQ(db->execAndGet("PRAGMA integrity_check;").getString(), "ok");
        CKVResourceDataWorker resources(CKVResourceDataWorker::DefaultPassword(), archiveFolder);
        StorePair pair;
        CKVSettings loaded(nullptr, &pair.store, &pair.holder, &resources);
        loaded.Load();
        const int found = GenerationOf(loaded);
        g_pDataBase = nullptr;
        // The last save reported as ended, or the next one, ended but not yet
        // reported.
        ASSERT_TRUE(found == last || found == last + 1)
            << "found " << found << " (client code " << loaded.GetUserCode() << "), last ended " << last;
        // The next writer goes on from what is really in the file. With 12 reported last, finding
        // 13 is valid when the kill fell between the commit and the report, and the next child
        // then starts at 14. The -1 for mixed parts matches neither allowed value.
        generation = found;
    }
}

// Takes over the tables and the seeded Settings row under a separate suite name.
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

    // Reset returns the row's fields to their defaults, with -1 for the proxy type, but leaves the
    // two lists as loaded. The save that follows therefore writes the same server and upload
    // source back.
    record.Reset();
    EXPECT_EQ(record.ProxyType, -1);
    EXPECT_EQ(record.ExchangeServers.size(), 1u);
    record.Save();
    EXPECT_EQ(store.Count("Settings"), 1);
    // The columns are joined with bars, so three empty texts, -1, 0, 0 and 3.62 read as
    // "|||-1|0|0|3.62". A NULL in any of them would make the whole result NULL, so the emptied
    // texts must be stored as empty strings. The dbversion must survive the save.
    EXPECT_EQ(store.db().execAndGet("select UserPassword || '|' || EdoAdminPassword || '|' || ProxyServerName || '|' ||"
                                    " ProxyType || '|' || IDExchangeServer || '|' || UserCode || '|' || dbversion"
                                    " from Settings;")
                  .getString(),
              "|||-1|0|0|3.62");
    EXPECT_EQ(store.db().execAndGet("select ServerName from SettingsExchangeServers where ID=0;").getString(),
              "https://один.example/");
    EXPECT_EQ(store.db().execAndGet("select FileName from SettingGoodsMovementUpload;").getString(), "f.csv");
}

// The row, the servers and the upload sources are one save: a failure in the
// last table leaves all three as they were.
TEST_F(ExchangeSettingsTest, AFailedSaveLeavesEveryTableAsItWas)
{
    // The trigger is created after the old upload row is inserted, so it stops later inserts and
    // not this one.
    store.db().exec(
        "update Settings set UserCode=42, UserPassword='секрет';"
        "insert into SettingsExchangeServers values (0, 'https://old.example/');"
        "insert into SettingGoodsMovementUpload (IdScheme, Type, FileName) values (3, 1, 'f.csv');"
        "create trigger Fault before insert on SettingGoodsMovementUpload begin select raise(abort, 'disk full'); end;");
    CKVExchangeSettings record(store.resources());
    record.Load();
    // The upload list keeps f.csv through the reset, so the save has a row to insert and sets off
    // the trigger. By then the changed row and server list may already be written, and both must
    // be rolled back.
    record.Reset();
    record.ExchangeServers = {L"https://new.example/"};
    EXPECT_THROW(record.Save(), SQLite::ExceptionThrow);
    EXPECT_EQ(store.db().execAndGet("select UserCode || '/' || UserPassword from Settings;").getString(), "42/секрет");
    EXPECT_EQ(store.db().execAndGet("select ServerName from SettingsExchangeServers;").getString(), "https://old.example/");
    EXPECT_EQ(store.db().execAndGet("select FileName from SettingGoodsMovementUpload;").getString(), "f.csv");
    EXPECT_EQ(store.Count("SettingGoodsMovementUpload"), 1);
}

TEST_F(ExchangeSettingsTest, NoRowKeepsResetValues)
{
    store.db().exec("delete from Settings;");
    CKVExchangeSettings record(store.resources());
    record.UserCode = 5;
    // Reset turns the 5 into 0, and Load with no row to read must leave these values alone without
    // throwing.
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
    // This class reports a failed save by throwing, where CKVSettings::Save returns false. The new
    // server must not reach its table when the Settings row cannot be written.
    EXPECT_THROW(record.Save(), SQLite::ExceptionThrow);
    EXPECT_EQ(store.Count("SettingsExchangeServers"), 0);
}

}  // namespace

namespace {

TEST(ProxyChoices, PositionsMapToTheTransferLibrarysValues)
{
    // Positions 0 to 5 are the known choices, and their values skip from 1 to 4, so a position
    // cannot be passed on as it is. Positions outside the range, such as -1 and 6, fall back to 0.
    const std::pair<int32_t, long> types[] = {{0, 0}, {1, 1}, {2, 4}, {3, 5}, {4, 6}, {5, 7}, {-1, 0}, {6, 0}};
    for (const auto& [position, value] : types)
        EXPECT_EQ(CKVSettings::ProxyTypeToCurl(position), value) << position;
    const unsigned long all = ~0ul;
    // Positions 3 and 4 map to 16 and 4, so the values do not rise with the position. Position 7
    // is every bit except 16, and position 8 also leaves out bit 1. Out-of-range positions give 0.
    const std::pair<int32_t, unsigned long> auths[] = {
        {0, 0},  {1, 1},  {2, 2},  {3, 16},          {4, 4},
        {5, 8},  {6, 32}, {7, all & ~16ul},          {8, all & ~(16ul | 1ul)},
        {9, 0},  {-1, 0},
    };
    for (const auto& [position, value] : auths)
        EXPECT_EQ(CKVSettings::ProxyAuthTypeToCurl(position), value) << position;
}

}  // namespace
