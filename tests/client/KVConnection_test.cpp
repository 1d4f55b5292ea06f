/*
 * Starts and stops the program's encrypted database through the DbTest fixture and checks what
 * remains: tables, file modes, key, log lines, stored secrets and the message shown when opening
 * fails. Open publishes the connection and its helpers in globals; Close or a failed Open must
 * leave them null. An end of the process arrives as an ExitRequested exception, so a test can read
 * its code. The second fixture repeats this with a key text and host taken from the ini file,
 * which are process-wide and have to be put back.
 */
#include <easylogging++.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "DbTestEnv.h"
#include "KVCryptoStorage.h"
#include "KVSecretStore.h"
#include "KVSettingsNames.h"
#include "KVTablesList.h"
#include "KVVariables.h"
#include "SqlFunctions.h"
#include "support/FileModes.h"
#include "support/OwnMountNamespace.h"

using namespace kv::test;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Tables()
{
    std::vector<std::string> names;
    SQLite::Statement q(*g_pDataBase, "select name from sqlite_master where type='table' order by name");
    while (q.executeStep())
        names.push_back(q.getColumn(0).getText());
    return names;
}

// Runs Debian's sqlcipher shell on the file with the given input.
std::string RunCli(const fs::path& db, const fs::path& scratch, const std::string& input)
{
    // The input reaches the shell through a scratch file, and 2>&1 merges its error text into the
    // result so that refusals can be matched as well. If popen fails, the result is an empty
    // string.
    WriteFileBytes(scratch, input);
    const std::string command = "sqlcipher '" + db.string() + "' < '" + scratch.string() + "' 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[512];
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    if (pipe)
        pclose(pipe);
    fs::remove(scratch);
    return out;
}

// Counts matches that do not overlap: "aa" in "aaaa" is found at 0 and 2, giving 2. The needle
// must not be empty, since the search moves on by its length.
size_t CountOf(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// Reads one secret with a store of its own, keyed for the given executable, so the path must be
// the one the value was saved under. The database has to be open.
esapi::SecureStringW ReadSecret(const std::wstring& exe, eSecretSetting setting)
{
    CKVSecretStore* store = nullptr;
    CCryptoStorage* holder = nullptr;
    CreateSecretStore(exe, store, holder);
    holder->LoadFromDB();
    esapi::SecureStringW value = store->GetWString(SecretSettingName(setting));
    // CreateSecretStore leaves both objects to the caller. The holder was built around the store,
    // so it goes first.
    delete holder;
    delete store;
    return value;
}

class ConnectionTest : public DbTest {
protected:
    // A connection whose constructor failed leaves nothing published: the
    // next user of these globals would read freed objects.
    void ExpectNothingPublished()
    {
        EXPECT_EQ(g_pDataBase, nullptr);
        EXPECT_EQ(g_pAppPaths, nullptr);
        EXPECT_EQ(g_pResourceData, nullptr);
        EXPECT_EQ(GetSqlFunctionsResources(), nullptr);
    }
};

TEST_F(ConnectionTest, FirstStartCreatesTheEncryptedDatabaseAndASecondStartNothing)
{
    Open(exePath);
    ASSERT_NE(g_pDataBase, nullptr);
    EXPECT_TRUE(fs::exists(DbFile()));
    EXPECT_THAT(Log(), HasSubstr("i=0"));
    EXPECT_THAT(Log(), HasSubstr(WideToUtf8(exePath)));
    EXPECT_THAT(Log(), HasSubstr("GetCurrentProcessStrTokenUserSid() ok"));  // the log is written, without the user's text

    // The tables created on opening, and no scratch table.
    CKVTablesList catalogue(g_pDataBase, resources.get(), paths.get());
    // Adding the flags counts the tables made on opening; the comparison in the loop also demands
    // that a catalogued table without the flag is absent.
    int open = 0;
    for (auto* rec : catalogue.GetTables()) {
        EXPECT_EQ(g_pDataBase->IsTableExist(rec->m_Name), rec->m_CreateOnOpen == 1) << rec->m_Name;
        open += rec->m_CreateOnOpen;
    }
    EXPECT_EQ(open, 41);
    EXPECT_TRUE(g_pDataBase->IsTableExist("SettingsExchangeServers"));
    EXPECT_DOUBLE_EQ(GetDBVersion(), 3.62);

    const KVEdoDefaults defaults = GetEdoDefaults();
    EXPECT_EQ(defaults.server, L"https://online.sbis.ru/service/?srv=1");
    EXPECT_EQ(defaults.authServer, L"https://online.sbis.ru/auth/service/");
    EXPECT_EQ(ReadSecret(exePath, eSecretSetting::EdoServer), esapi::SecureStringW(defaults.server.c_str()));
    EXPECT_EQ(ReadSecret(exePath, eSecretSetting::EdoAuthServer), esapi::SecureStringW(defaults.authServer.c_str()));
    EXPECT_EQ(paths->GetExePath(), exePath);
    EXPECT_EQ(paths->GetExeName(), L"Kolvane");

    const auto tables = Tables();
    const auto blob = std::unique_ptr<std::vector<uint8_t>>(QueryBlob("select Data from CryptoStorage where ID=0", "Data"));
    ASSERT_NE(blob, nullptr);
    // Serves as a mark: if the second start treated the settings as new, it would write 3.62 over
    // this value.
    g_pDataBase->exec("update Settings set dbversion = 3.5;");
    Close();
    ExpectNothingPublished();

    Open(exePath);
    EXPECT_EQ(Tables(), tables);
    const auto again = std::unique_ptr<std::vector<uint8_t>>(QueryBlob("select Data from CryptoStorage where ID=0", "Data"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(*again, *blob);
    EXPECT_DOUBLE_EQ(GetDBVersion(), 3.5);  // no settings action on a second start
    EXPECT_TRUE(prompt.shown.empty());
}

TEST_F(ConnectionTest, TheDatabaseAndItsJournalArePrivateWhateverTheMask)
{
    // Under this mask a file created with the usual 0666 would end up as 0644, so the 0600
    // expected below has to come from the program itself.
    ScopedUmask mask(022);
    Open(exePath);
    EXPECT_EQ(ModeOf(DbFile()), 0600);
    {
        // The rollback journal exists only while a writing transaction is open, so its mode is
        // checked before the commit.
        SQLite::Transaction transaction(*g_pDataBase, SQLite::Transaction::IMMEDIATE, true, 300000);
        g_pDataBase->exec("create table J(a); insert into J values (randomblob(5000));");
        const fs::path journal = DbFile().string() + "-journal";
        ASSERT_TRUE(fs::exists(journal));
        EXPECT_EQ(ModeOf(journal), 0600);
        transaction.commit();
    }
    // A query's export file is private too.
    const fs::path exported = m_dir / "export.txt";
    ASSERT_TRUE(CSQLiteCPPExport::ExportQueryToTxt("select 1 as a;", Utf8ToWide(exported.string())));
    EXPECT_EQ(ReadFileBytes(exported), "a\n1\n");
    EXPECT_EQ(ModeOf(exported), 0600);
}

TEST_F(ConnectionTest, TheShellOpensTheFileOnlyWithTheKeyLiteral)
{
    Open(exePath);
    Close();
    const std::string literal = KeyLiteral(exePath);
    const std::string keyed =
        RunCli(DbFile(), m_dir / "in.sql", "PRAGMA key = " + literal + ";\nselect count(*) from sqlite_master where type='table';\n");
    EXPECT_EQ(keyed, "42\n");  // 41 tables and the exchange-server list
    const std::string bare = RunCli(DbFile(), m_dir / "in.sql", "select count(*) from sqlite_master;\n");
    EXPECT_THAT(bare, HasSubstr("file is encrypted or is not a database"));
    const std::string wrong = RunCli(DbFile(), m_dir / "in.sql",
                                     "PRAGMA key = " + KeyLiteral(L"/elsewhere/Kolvane") + ";\nselect count(*) from sqlite_master;\n");
    EXPECT_THAT(wrong, HasSubstr("file is encrypted or is not a database"));
    // No plain SQLite text in the file.
    EXPECT_EQ(ReadFileBytes(DbFile()).find("SQLite format 3"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(DbFile()).find("CryptoStorage"), std::string::npos);
}

TEST_F(ConnectionTest, ACopyInAnotherFolderCannotOpenItAndTheProcessEnds)
{
    Open(exePath);
    Close();
    // Same program name, another folder: the key depends on the whole path, so it differs although
    // the file is untouched.
    const std::wstring other = Utf8ToWide((m_dir / "copy" / "Kolvane").string());
    try {
        Open(other);
        FAIL() << "the connection opened a database keyed for another path";
    } catch (const ExitRequested& e) {
        EXPECT_EQ(e.code, 2);
    }
    ExpectNothingPublished();
    ASSERT_EQ(prompt.shown.size(), 1u);
    // The first line as ever, then why and the way back.
    EXPECT_EQ(prompt.shown[0].rfind(L"Ошибка при открытии базы данных.\n\n", 0), 0u) << WideToUtf8(prompt.shown[0]);
    EXPECT_NE(prompt.shown[0].find(L"создана программой из другой папки или с другим текстом ключа"), std::wstring::npos);
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("i=0"));
    EXPECT_THAT(log, HasSubstr("i=1"));
    EXPECT_THAT(log, HasSubstr("i=2"));
    // 26 is SQLite's SQLITE_NOTADB: with a wrong key the file does not look like a database.
    EXPECT_THAT(log, HasSubstr("sc=26"));
}

TEST_F(ConnectionTest, AnotherCandidateThatFitsOpensItAndBecomesTheExecutable)
{
    const std::wstring keyedFor = Utf8ToWide((programFolder / "Kolvane.x86_64").string());
    Open(keyedFor);
    Close();
    // The fitting path stands second: attempt 0 fails with code 26, attempt 1 opens the file, and
    // the paths object then reports that candidate as the executable.
    Open(std::vector<std::wstring>{exePath, keyedFor, exePath});
    EXPECT_THAT(Log(), HasSubstr("sc=26"));
    EXPECT_THAT(Log(), HasSubstr("i=1"));
    EXPECT_EQ(paths->GetExePath(), keyedFor);
    EXPECT_EQ(paths->GetExeName(), L"Kolvane.x86_64");
    EXPECT_TRUE(prompt.shown.empty());
    // The secret store follows the executable that opened the database.
    EXPECT_FALSE(ReadSecret(paths->GetExePath(), eSecretSetting::EdoServer).empty());
}

TEST_F(ConnectionTest, AFileThatCannotBeCreatedEndsTheProcess)
{
    // A plain file in place of the folder blocks creation even for root, whom permission bits
    // would not stop.
    fs::remove_all(dataFolder);
    WriteFileBytes(dataFolder, "a file where the data folder should be");
    try {
        Open(exePath);
        FAIL();
    } catch (const ExitRequested& e) {
        EXPECT_EQ(e.code, 2);
    }
    ExpectNothingPublished();
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].rfind(L"Файл базы данных не может быть создан: ", 0), 0u);
    EXPECT_THAT(Log(), HasSubstr("Файл базы данных не может быть создан: "));
}

// An existing database on a full disk: the box (standard error where none
// can be shown; the log under the folder may not be written) says that the
// disk of the data folder is full, naming the folder, as the upload does.
// The folder is on a small memory file system of the test's own.
TEST_F(ConnectionTest, ADatabaseOnAFullDiskIsToldAsAFullDisk)
{
    // Mounting happens in a mount namespace of the test's own; where that or the mount itself is
    // not permitted, the test is skipped instead of failing.
    OwnMountNamespace space;
    if (!space.problem.empty())
        GTEST_SKIP() << space.problem;
    if (::mount("kolvane-test", dataFolder.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
    // Unmounts on every way out, including the early returns of ASSERT and FAIL. MNT_DETACH works
    // even while files on the mount are still open.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{dataFolder};
    Open(exePath);
    Close();
    {
        FILE* filler = std::fopen((dataFolder / "filler").c_str(), "wb");
        ASSERT_NE(filler, nullptr);
        const std::string block(65536, 'x');
        // fflush pushes each block to the file system, so the loop ends at the first one that no
        // longer fits; 4 MB hold at most 64 blocks of 65536 bytes.
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    try {
        Open(exePath);
        FAIL() << "the database opened on a full disk";
    } catch (const ExitRequested& e) {
        EXPECT_EQ(e.code, 2);
    }
    ExpectNothingPublished();
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0], L"Ошибка при открытии базы данных.\n\nНедостаточно места на диске в папке " +
                                   paths->GetDataFolder() +
                                   L": база данных не может быть открыта. Освободите место на диске и запустите "
                                   L"программу снова.");
}

TEST_F(ConnectionTest, ALockedDatabaseIsWaitedFor)
{
    Open(exePath);
    Close();
    // Another connection holds the write lock for a while.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(DbFile().c_str(), &other), SQLITE_OK);
    // Key first, then an exclusive transaction with a row in it: until the commit no other
    // connection can read or write the file.
    const std::string key = "PRAGMA key = " + KeyLiteral(exePath) + "; BEGIN EXCLUSIVE; insert into NetServer (isActiv) values (1);";
    ASSERT_EQ(sqlite3_exec(other, key.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // The release runs on a second thread because Open blocks this one. The raw handle is not
    // touched here again after this point, and the join makes sure it is closed before the checks.
    std::thread release([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    });
    Open(exePath);
    release.join();
    // 5 is SQLITE_BUSY: the opening met the lock and waited, instead of ending the process.
    EXPECT_THAT(Log(), HasSubstr("sc=5"));
    EXPECT_THAT(Log(), HasSubstr("Wait db ready TryCount=0"));
    EXPECT_TRUE(prompt.shown.empty());
    SQLite::Statement q(*g_pDataBase, "select count(*) from NetServer");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getInt(), 1);
}

TEST_F(ConnectionTest, SchemaVersionAndCreationTime)
{
    Open(exePath);
    // With no settings row the version reads as 0.0, and recording a version changes rows without
    // inserting one.
    g_pDataBase->exec("delete from Settings;");
    EXPECT_EQ(GetDBVersion(), 0.0);
    UpdSettingsDBVersion(3.62, resources.get());  // no row: nothing to update
    EXPECT_EQ(GetDBVersion(), 0.0);

    CVariables variables(resources.get());
    EXPECT_EQ(GetDBCreateDateTime(variables), 0);
    // The clock is read before and after, so the stored time can be checked by bounds; the second
    // Ensure call must then keep the first value and add no row.
    const int64_t before = CurrentTimestamp();
    EnsureDBCreateDateTime(variables);
    const int64_t first = GetDBCreateDateTime(variables);
    EXPECT_GE(first, before);
    EXPECT_LE(first, CurrentTimestamp());
    EnsureDBCreateDateTime(variables);
    EXPECT_EQ(GetDBCreateDateTime(variables), first);
    SQLite::Statement q(*g_pDataBase, "select Type, count(*) from Variables where Name='DBCreateDateTime'");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getInt(), 2);
    EXPECT_EQ(q.getColumn(1).getInt(), 1);
    // 2026 is 13.4e16 ticks after 1601.
    EXPECT_GT(first, 134000000000000000LL);
}

TEST_F(ConnectionTest, ASecretSurvivesARestartOfTheProcess)
{
    Open(exePath);
    // The file exists before the fork, and the connection is closed because an SQLite connection
    // must not be carried into a child process.
    Close();
    const std::string secret = "пароль портала 12345";
    secrets.push_back(Utf8ToAnsi(secret));
    secrets.push_back(secret);
    // Empties the stdio buffers, or the child would inherit pending output and could write it a
    // second time.
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first process: opens, saves the secret and ends.
        int code = 1;
        // The child reports through its exit code: 0 is set only after the final Close, and an
        // exception leaves 1. A failed gtest check in here would not reach the parent.
        try {
            Open(exePath);
            CKVSecretStore* store = nullptr;
            CCryptoStorage* holder = nullptr;
            CreateSecretStore(paths->GetExePath(), store, holder);
            // Loading comes before changing: SaveToDB writes the store as a whole, and without the
            // load the EDI defaults from the first start would be lost.
            holder->LoadFromDB();
            store->SetWString(SecretSettingName(eSecretSetting::UserPassword), esapi::SecureStringW(Utf8ToWide(secret).c_str()));
            store->SetInt(SecretSettingName(eSecretSetting::UserCode), 0, 777);
            holder->SaveToDB();
            delete holder;
            delete store;
            Close();
            code = 0;
        } catch (...) {
        }
        // _exit skips the fixture's teardown and the static destructors, which belong to the
        // parent.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    Open(exePath);
    CKVSecretStore* store = nullptr;
    CCryptoStorage* holder = nullptr;
    CreateSecretStore(paths->GetExePath(), store, holder);
    holder->LoadFromDB();
    EXPECT_TRUE(store->IsLocked());
    EXPECT_EQ(std::wstring(store->GetWString(SecretSettingName(eSecretSetting::UserPassword)).c_str()), Utf8ToWide(secret));
    EXPECT_EQ(store->GetInt(SecretSettingName(eSecretSetting::UserCode), 0, 0), 777);
    EXPECT_FALSE(store->GetWString(SecretSettingName(eSecretSetting::EdoServer)).empty());
    delete holder;
    delete store;
}

TEST_F(ConnectionTest, AStoreSavedByAnotherUserStartsEmpty)
{
    Open(exePath);
    CKVSecretStore* store = nullptr;
    CCryptoStorage* holder = nullptr;
    CreateSecretStore(paths->GetExePath(), store, holder);
    holder->LoadFromDB();
    store->SetWString("mine", L"value of the first user");
    holder->SaveToDB();
    delete holder;
    delete store;
    secrets.push_back("value of the first user");

    // The user's text enters the key of the store but not the key of the database, so the open
    // connection goes on working.
    identity->sid = L"S-1-22-1-5151";
    secrets.push_back("S-1-22-1-5151");
    CreateSecretStore(paths->GetExePath(), store, holder);
    std::unique_ptr<std::vector<uint8_t>> blob(QueryBlob("select Data from CryptoStorage where ID=0", "Data"));
    ASSERT_NE(blob, nullptr);
    // Called directly to see the result code that a blob under another user's key gives;
    // LoadFromDB below turns the same case into an empty, unlocked store.
    EXPECT_EQ(store->LoadFromBlob(blob->data(), blob->size()), CKVSecretStore::kLoadBadMagic);
    holder->LoadFromDB();
    EXPECT_EQ(store->GetEntryCount(), 0u);
    EXPECT_FALSE(store->IsLocked());
    EXPECT_TRUE(store->GetWString("mine").empty());
    // The store is usable and the new user's save replaces the blob.
    store->SetWString("mine", L"second");
    holder->SaveToDB();
    delete holder;
    delete store;
    CreateSecretStore(paths->GetExePath(), store, holder);
    holder->LoadFromDB();
    EXPECT_EQ(std::wstring(store->GetWString("mine").c_str()), L"second");
    delete holder;
    delete store;
}

TEST_F(ConnectionTest, AnEmptyStoreSavesAnEmptyBlob)
{
    Open(exePath);
    CKVSecretStore* store = nullptr;
    CCryptoStorage* holder = nullptr;
    CreateSecretStore(paths->GetExePath(), store, holder);
    holder->SaveToDB();
    SQLite::Statement q(*g_pDataBase, "select typeof(Data), length(Data) from CryptoStorage where ID=0");
    ASSERT_TRUE(q.executeStep());
    // The type is checked as well as the length, because a NULL would also read as length 0.
    EXPECT_STREQ(q.getColumn(0).getText(), "blob");
    EXPECT_EQ(q.getColumn(1).getInt(), 0);
    holder->LoadFromDB();  // -1: the store stays as it is, unlocked
    EXPECT_FALSE(store->IsLocked());
    delete holder;
    delete store;
}

}  // namespace

namespace {

// Key text and EDI host are process-wide settings, so TearDown puts them back; otherwise the next
// tests would derive other keys and defaults.
class KeySettingsTest : public DbTest {
protected:
    void TearDown() override
    {
        CKVCryptKey::SetKeyText("");
        SetEdoHost(L"");
        DbTest::TearDown();
    }
};

TEST_F(KeySettingsTest, TheKeyTextAndTheEdiHostComeFromTheIniFile)
{
    const std::string before = KeyLiteral(exePath);
    WriteFileBytes(programFolder / "Kolvane.ini",
                   "[Settings]\nDataFolder=" + dataFolder.string() + "\nKeyText=ZYXWVUTSRQPONMLK\nEdoHost=edo.example.test\n");
    // The mode is set outright so that it does not hang on the umask: a file that group or others
    // may write would have its key text refused.
    chmod((programFolder / "Kolvane.ini").c_str(), 0644);
    CIniSettings custom;
    custom.Load(Utf8ToWide(programFolder.string() + "/"));
    LoadKeySettings(custom);
    secrets.push_back("ZYXWVUTSRQPONMLK");
    EXPECT_NE(KeyLiteral(exePath), before);
    EXPECT_EQ(GetEdoDefaults().server, L"https://edo.example.test/service/?srv=1");
    EXPECT_EQ(GetEdoDefaults().authServer, L"https://edo.example.test/auth/service/");

    // A database made under the configured text opens under it again.
    Open(exePath);
    EXPECT_EQ(ReadSecret(exePath, eSecretSetting::EdoServer), esapi::SecureStringW(L"https://edo.example.test/service/?srv=1"));
    Close();
    CKVCryptKey::SetKeyText("");
    // With the configured text gone the literal is the built-in one again, so the database just
    // made no longer opens.
    EXPECT_EQ(KeyLiteral(exePath), before);
    try {
        Open(exePath);
        FAIL();
    } catch (const ExitRequested& e) {
        EXPECT_EQ(e.code, 2);
    }
}

TEST_F(KeySettingsTest, AKeyTextOthersCouldChangeIsRefused)
{
    const std::string builtIn = KeyLiteral(exePath);
    secrets.push_back("ZYXWVUTSRQPONMLK");
    struct Case {
        const char* name;
        mode_t mode;
        bool otherOwner;
        bool taken;
    };
    // A file is taken when it is the process's own and neither group nor others may write: 0444 &
    // 022 is 0, while 0664 & 022 leaves 020 and is refused.
    std::vector<Case> cases = {
        {"owner only", 0600, false, true},          {"readable by all", 0644, false, true},
        {"read-only", 0444, false, true},           {"group may write", 0664, false, false},
        {"others may write", 0646, false, false},   {"everyone may write", 0666, false, false},
    };
    if (geteuid() == 0)  // only root can give the file to another account
        cases.push_back({"another account's file", 0644, true, false});
    const fs::path ini = programFolder / "Kolvane.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(ini, "[Settings]\nDataFolder=" + dataFolder.string() + "\nKeyText=ZYXWVUTSRQPONMLK\n");
        ASSERT_EQ(chmod(ini.c_str(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(chown(ini.c_str(), 4242, 4242), 0);
        }
        // The log keeps growing over the cases, so errors are counted before and after, with a
        // flush each time; the difference belongs to this case: none when taken, one when refused.
        kv::FlushLog();
        const size_t errorsBefore = CountOf(Log(), " ERROR [default] ");
        CIniSettings custom;
        custom.Load(Utf8ToWide(programFolder.string() + "/"));
        LoadKeySettings(custom);
        kv::FlushLog();
        const std::string log = Log();
        EXPECT_EQ(KeyLiteral(exePath) != builtIn, c.taken);
        EXPECT_EQ(CountOf(log, " ERROR [default] ") - errorsBefore, c.taken ? 0u : 1u);
        if (!c.taken) {
            EXPECT_THAT(log, HasSubstr("KeyText не принят: файл " + ini.string()));
        }
        // Back to the built-in text, or a file refused after an accepted one could still show the
        // earlier text in effect.
        CKVCryptKey::SetKeyText("");
        fs::remove(ini);
    }
    // Without a key text nothing is judged or said.
    WriteFileBytes(ini, "[Settings]\nDataFolder=" + dataFolder.string() + "\n");
    ASSERT_EQ(chmod(ini.c_str(), 0666), 0);
    kv::FlushLog();
    const size_t errorsBefore = CountOf(Log(), " ERROR [default] ");
    CIniSettings plain;
    plain.Load(Utf8ToWide(programFolder.string() + "/"));
    LoadKeySettings(plain);
    kv::FlushLog();
    EXPECT_EQ(CountOf(Log(), " ERROR [default] "), errorsBefore);
    EXPECT_EQ(KeyLiteral(exePath), builtIn);
}

}  // namespace
