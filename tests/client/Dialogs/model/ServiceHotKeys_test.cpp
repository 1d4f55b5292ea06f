/*
 * Tests the handlers behind the service keys: wiping the database, setting the force-update
 * variable, running a Lua script, and opening an SQL console after a challenge and response. The
 * fixture opens a test database, builds the handler object on first use and replaces its text
 * editor with a callback that records what was shown and gives back queued answers. Message boxes
 * and file dialogs go to a fake desktop, so a test queues the answer before it calls a handler.
 * The results are then read from the database, the recorded dialogs and the log.
 */
#include "Dialogs/model/ServiceHotKeys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "KVRowVersStore.h"
#include "KVVariables.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "client/DbTestEnv.h"
#include "fakes/FakeDesktop.h"
#include "scripter/KVScripter.h"

using kv::platform::eMessageAnswer;
using kv::test::ReadFileBytes;
using kv::test::WriteFileBytes;

TEST(SqlConsoleCodes, ChallengeAndResponseDependOnTheInstallationAndTheKey)
{
    // Equal paths must give equal challenges: the console test further down computes the challenge
    // and the response on its own and expects the handler to accept them.
    const esapi::SecureStringA one = SqlConsoleChallenge(L"/opt/kolvane/Kolvane");
    const esapi::SecureStringA same = SqlConsoleChallenge(L"/opt/kolvane/Kolvane");
    const esapi::SecureStringA other = SqlConsoleChallenge(L"/srv/kolvane/Kolvane");
    EXPECT_EQ(one.size(), 20u);
    EXPECT_EQ(one, same);
    EXPECT_NE(one, other);
    EXPECT_TRUE(SqlConsoleChallenge(L"").empty());

    const esapi::SecureStringA response = SqlConsoleResponse(one, esapi::SecureStringA(kDefaultSqlConsoleKey));
    EXPECT_EQ(response.size(), 20u);
    EXPECT_NE(response, one);
    EXPECT_EQ(response, SqlConsoleResponse(one, esapi::SecureStringA()));  // empty key: the default
    EXPECT_NE(response, SqlConsoleResponse(one, esapi::SecureStringA("another key")));
    EXPECT_NE(response, SqlConsoleResponse(other, esapi::SecureStringA()));
}

TEST(SqlConsoleCodes, TheKeyIsASettingOfTheIniFile)
{
    kv::test::TempDir dir;
    const auto ini = dir.path() / "Kolvane.ini";
    // The file does not exist yet at this point, so a missing file, like the empty value further
    // down, yields the default key.
    EXPECT_EQ(LoadSqlConsoleKey(Utf8ToWide(ini.string())), esapi::SecureStringA(kDefaultSqlConsoleKey));
    WriteFileBytes(ini, "[Settings]\nSqlConsoleKey=site key\n");
    EXPECT_EQ(LoadSqlConsoleKey(Utf8ToWide(ini.string())), esapi::SecureStringA("site key"));
    WriteFileBytes(ini, "[Settings]\nSqlConsoleKey=\n");
    EXPECT_EQ(LoadSqlConsoleKey(Utf8ToWide(ini.string())), esapi::SecureStringA(kDefaultSqlConsoleKey));
}

namespace {

class ServiceHotKeysTest : public kv::test::DbTest {
protected:
    // The base class goes first, and the database has to be open before the variables and the row
    // versions are built. CreateTable runs before Load, which needs the table to read from.
    void SetUp() override
    {
        DbTest::SetUp();
        Open(exePath);
        ASSERT_NE(g_pDataBase, nullptr);
        variables = std::make_unique<CVariables>(resources.get());
        rowVers = std::make_unique<CRowVersStore>(resources.get());
        rowVers->CreateTable();
        rowVers->Load();
    }
    // The keys go first, since their context holds raw pointers to the scripter, the row versions
    // and the variables. The base class tears down last, after the objects built on its resources
    // are gone.
    void TearDown() override
    {
        keys.reset();
        scripter.reset();
        rowVers.reset();
        variables.reset();
        DbTest::TearDown();
    }

    // Builds the handlers on the first call and returns the same object afterwards, so state such
    // as a stored console response lasts from one key press to the next within a test.
    CServiceHotKeys& Keys()
    {
        if (!keys) {
            CServiceHotKeys::Context context;
            context.tables = connection->GetTablesList();
            context.rowVers = rowVers.get();
            context.variables = variables.get();
            context.scripter = scripter.get();
            context.resources = resources.get();
            context.exePath = exePath;
            // Plays the editor: the text comes by reference, so a queued answer overwrites it as
            // if typed, and with no answer left it goes back unchanged. The return value is the OK
            // or Cancel button.
            keys = std::make_unique<CServiceHotKeys>(context, [this](std::wstring& text) {
                shownInEditor.push_back(text);
                if (!editorAnswers.empty()) {
                    text = editorAnswers.front();
                    editorAnswers.erase(editorAnswers.begin());
                }
                return editorOk;
            });
            keys->afterWipe = [this] { ++wipes; };
        }
        return *keys;
    }

    int64_t Count(const std::string& table) { return g_pDataBase->execAndGet("select count(*) from " + table).getInt64(); }

    kv::test::FakeDesktop desktop;
    std::unique_ptr<CVariables> variables;
    std::unique_ptr<CRowVersStore> rowVers;
    std::unique_ptr<CKVScripter> scripter;
    std::unique_ptr<CServiceHotKeys> keys;
    std::vector<std::wstring> shownInEditor;
    std::vector<std::wstring> editorAnswers;
    bool editorOk = true;
    int wipes = 0;
};

}  // namespace

TEST_F(ServiceHotKeysTest, TheWipeKeepsTheSettingsAndAsksFirst)
{
    g_pDataBase->exec("insert into CompanyList (IdCompany, Name) values (7, 'ООО Ромашка');");
    // quote() renders the value as an SQL literal, so a change of type, such as 5 to '5', would
    // show as well as a change of value.
    const std::string settingsBefore = g_pDataBase->execAndGet("select quote(dbversion) from Settings").getString();
    variables->SetInt64("KeptVariable", 42, true);

    // No: nothing happens.
    desktop.messages.Answer(eMessageAnswer::No);
    Keys().OnClearDatabase();
    ASSERT_EQ(desktop.messages.Shown().size(), 1u);
    EXPECT_EQ(desktop.messages.Shown()[0].text, L"Произвести очистку БД? (Настройки будут сохранены)");
    EXPECT_EQ(desktop.messages.Shown()[0].caption, L"Подтвердите действие");
    EXPECT_EQ(desktop.messages.Shown()[0].buttons, kv::platform::eMessageButtons::YesNo);
    EXPECT_EQ(Count("CompanyList"), 1);
    EXPECT_EQ(wipes, 0);

    desktop.messages.Answer(eMessageAnswer::Yes);
    Keys().OnClearDatabase();
    EXPECT_EQ(Count("CompanyList"), 0);
    EXPECT_EQ(g_pDataBase->execAndGet("select quote(dbversion) from Settings").getString(), settingsBefore);
    EXPECT_EQ(Count("Settings"), 1);
    // A second CVariables, built after the wipe, has to take the value from storage and not from
    // what the first object holds in memory.
    CVariables reread(resources.get());
    EXPECT_EQ(reread.GetInt64("KeptVariable"), 42);
    EXPECT_EQ(wipes, 1);
}

TEST_F(ServiceHotKeysTest, TheForceUpdateVariableFollowsTheAnswer)
{
    const std::wstring question =
        L"Установить или сбросить переменную форсированного обновления?\n (Да-установить, Нет-сбросить)";
    desktop.messages.Answer(eMessageAnswer::Yes);
    Keys().OnToggleForceUpdate();
    EXPECT_TRUE(variables->Exists("ForceUpdate"));
    EXPECT_TRUE(variables->GetBool("ForceUpdate"));
    desktop.messages.Answer(eMessageAnswer::No);
    Keys().OnToggleForceUpdate();
    // No writes false instead of deleting the variable: it still exists, and a newly built
    // CVariables sees it.
    EXPECT_TRUE(CVariables(resources.get()).Exists("ForceUpdate"));
    EXPECT_FALSE(CVariables(resources.get()).GetBool("ForceUpdate"));
    ASSERT_EQ(desktop.messages.Shown().size(), 2u);
    EXPECT_EQ(desktop.messages.Shown()[1].text, question);
}

// A database that refuses the variable: a box that says in Russian what was
// not saved, and nothing leaves the key's handler; SQLite's text is logged.
TEST_F(ServiceHotKeysTest, AForceUpdateTheDatabaseRefusesIsToldInRussian)
{
    // query_only makes SQLite refuse writes on this connection while reads go on. It is switched
    // off again before the first ASSERT, which could leave the test early.
    g_pDataBase->exec("PRAGMA query_only = 1");
    desktop.messages.Answer(eMessageAnswer::Yes);
    Keys().OnToggleForceUpdate();
    g_pDataBase->exec("PRAGMA query_only = 0");
    ASSERT_EQ(desktop.messages.Shown().size(), 2u);
    EXPECT_EQ(desktop.messages.Shown()[1].text,
              L"Не удалось сохранить переменную форсированного обновления: база данных программы открыта только "
              L"для чтения (нет права записи в папку данных программы или в её файл). Подробности записаны в журнал "
              L"программы.");
    EXPECT_EQ(desktop.messages.Shown()[1].caption, L"Ошибка");
    EXPECT_NE(Log().find("attempt to write a readonly database"), std::string::npos);
}

TEST_F(ServiceHotKeysTest, TheLuaEditorRunsItsScriptOnlyAfterOk)
{
    // Made before the first Keys() call, which copies the pointer into the context; a scripter
    // made later would not reach the handlers.
    scripter = std::make_unique<CKVScripter>();
    editorOk = false;
    // The editor hands back a script and still reports Cancel, so the missing table shows that the
    // returned flag decides, not the changed text.
    editorAnswers = {L"CKVLuaDB():Exec('create table FromCancelled (A)')"};
    Keys().OnRunLuaScript();
    EXPECT_FALSE(g_pDataBase->IsTableExist("FromCancelled"));
    ASSERT_EQ(shownInEditor.size(), 1u);
    EXPECT_EQ(shownInEditor[0], L"");  // the editor opens empty

    editorOk = true;
    // One Exec runs two SQL statements, and the Cyrillic letter read back shows that the script's
    // text reaches the database as UTF-8.
    editorAnswers = {L"local db = CKVLuaDB() db:Exec('create table LuaMade (A); insert into LuaMade values (\\'ы\\')')"};
    Keys().OnRunLuaScript();
    ASSERT_TRUE(g_pDataBase->IsTableExist("LuaMade"));
    EXPECT_EQ(g_pDataBase->execAndGet("select A from LuaMade").getString(), "ы");
}

TEST_F(ServiceHotKeysTest, TheConsoleOpensOnlyAfterTheRightResponse)
{
    const esapi::SecureStringA challenge = SqlConsoleChallenge(exePath);
    const std::wstring challengeText(challenge.begin(), challenge.end());
    const esapi::SecureStringA response = SqlConsoleResponse(challenge, esapi::SecureStringA());
    const std::wstring responseText(response.begin(), response.end());

    // Leaving the challenge unchanged stores nothing; the next press shows it again.
    Keys().OnSqlConsole();
    EXPECT_FALSE(Keys().HasConsoleAccessText());
    Keys().OnSqlConsole();
    ASSERT_EQ(shownInEditor, (std::vector<std::wstring>{challengeText, challengeText}));

    // A wrong response is kept, checked on the next press, and the challenge shows again.
    editorAnswers = {L"wrong"};
    Keys().OnSqlConsole();
    EXPECT_TRUE(Keys().HasConsoleAccessText());
    // No answer is queued for this press. The kept text "wrong" fails the check, so the editor
    // opens again and the count of shown texts goes from 3 to 4.
    Keys().OnSqlConsole();
    EXPECT_EQ(shownInEditor.size(), 4u);
    EXPECT_TRUE(desktop.files.asked.empty());

    // The right response: the next press opens the console.
    editorAnswers = {responseText};
    // This press still shows the challenge, the fifth text, and takes in the response. The check
    // comes with the press after it, which is why no file has been asked for yet.
    Keys().OnSqlConsole();
    EXPECT_TRUE(desktop.files.asked.empty());
    const auto sql = m_dir / "query.sql";
    g_pDataBase->exec("create table Sample (Name TEXT, Qty INTEGER); insert into Sample values ('Аспирин', 3);");
    WriteFileBytes(sql, "select Name, Qty from Sample;");
    desktop.files.AnswerPath(Utf8ToWide(sql.string()));
    Keys().OnSqlConsole();
    ASSERT_EQ(desktop.files.asked.size(), 1u);
    const auto& request = desktop.files.asked[0];
    ASSERT_EQ(request.filters.size(), 1u);
    EXPECT_EQ(request.filters[0].first, L"Sql запрос");
    EXPECT_EQ(request.filters[0].second, L"*.sql");
    EXPECT_NE(request.flags & kv::platform::OFN_FILEMUSTEXIST, 0u);
    // The result lands beside the query under the same name with the extension .txt, and finding
    // "Qty" in it shows that column names are written too.
    const auto txt = m_dir / "query.txt";
    ASSERT_TRUE(std::filesystem::exists(txt));
    EXPECT_NE(ReadFileBytes(txt).find("Qty"), std::string::npos);
    EXPECT_EQ(shownInEditor.size(), 5u);  // no challenge any more

    // Cancelling the file dialog does nothing; the console stays open to this run.
    Keys().OnSqlConsole();
    EXPECT_EQ(desktop.files.asked.size(), 2u);
    EXPECT_EQ(shownInEditor.size(), 5u);
}

TEST_F(ServiceHotKeysTest, NoKeyMaterialReachesTheLog)
{
    const esapi::SecureStringA challenge = SqlConsoleChallenge(exePath);
    const esapi::SecureStringA response = SqlConsoleResponse(challenge, esapi::SecureStringA());
    editorAnswers = {std::wstring(response.begin(), response.end())};
    // The first press stores the response and the second checks it, so both steps have had their
    // chance to log before the log is read.
    Keys().OnSqlConsole();
    Keys().OnSqlConsole();
    const std::string log = Log();
    EXPECT_EQ(log.find(std::string(response.begin(), response.end())), std::string::npos);
    EXPECT_EQ(log.find(std::string(challenge.begin(), challenge.end())), std::string::npos);
}
