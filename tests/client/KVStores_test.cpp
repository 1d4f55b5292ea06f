/*
 * Checks the database side of the program: the catalogue of tables, the cached stores for
 * variables and row versions, the status queries and the text shown for a refused write. Tests
 * share the global connection g_pDataBase, which the fixture opens before each test body. A store
 * loads its table into a cache when constructed and writes changes through to the table, so many
 * tests build a second store to see what really reached the database. Rows written by plain SQL
 * are likewise seen only by a store built or loaded afterwards. The catalogue tests instead drop
 * tables, call CreateTables and look at which scripts left a trace.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <sqlite3.h>

#include "DbTestEnv.h"
#include "KVRowVersStore.h"
#include "KVStoreHelpers.h"
#include "KVStatusQueries.h"
#include "KVTablesList.h"
#include "KVVariables.h"
#include "SqlFunctions.h"

using namespace kv::test;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// Base fixture of the other suites here. Open runs after the base set-up, so a test body starts
// with the connection made and tables such as BANNER, Settings and RowVers present; tests drop
// these without creating them first.
class CatalogueTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        Open(exePath);
    }
};

// Pins the catalogue's contents and order. Adding, removing or moving a table record means
// changing the counts and lists here as well.
TEST_F(CatalogueTest, RecordsFlagsAndLookUps)
{
    CKVTablesList list(g_pDataBase);
    // The 66 records are the 25 scratch tables counted below plus 41 permanent ones.
    ASSERT_EQ(list.GetTables().size(), 66u);
    EXPECT_EQ(list.GetTables().front()->m_Name, "CryptoStorage");
    EXPECT_EQ(list.GetTables().back()->m_Name, "TmpDataQuery");

    // FindTable ignores case: "settings" finds the record spelled "Settings", and an unknown name
    // gives null.
    auto* settings = list.FindTable("settings");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->m_Name, "Settings");
    EXPECT_EQ(settings->m_UpdateScript, "/Sql/Updates/InitSettingsOnCreate.sql");
    EXPECT_TRUE(static_cast<bool>(settings->m_OnCreate));
    auto* tmp = list.FindTable("TmpBonusDetailEx");
    ASSERT_NE(tmp, nullptr);
    EXPECT_EQ(tmp->m_CreateScript, "/Sql/CreateTables/TmpBonusDetailEx.sql");
    EXPECT_EQ(list.FindTable("NoSuchTable"), nullptr);
    // The table name starts with a small g but its script path with a capital G; the path is
    // compared exactly as the record holds it.
    EXPECT_EQ(list.FindTable("guidProdAction")->m_CreateScript, "/Sql/CreateTables/GuidProdAction.sql");
    EXPECT_EQ(list.FindTable("guidProdContract")->m_CreateScript, "/Sql/CreateTables/GuidProdContract.sql");
    EXPECT_EQ(list.FindTable("guidProdAction")->m_Description, list.FindTable("ProdActionList")->m_Description);
    // Descriptions are held in the ANSI code page, so they are converted before being compared
    // with this UTF-8 literal.
    EXPECT_EQ(AnsiToUtf8(list.FindTable("guidProdAction")->m_Description), "Запрос списка заявок на сбор данных");
    EXPECT_EQ(list.FindTable("BANNER")->m_UpdateScript, "/Sql/Updates/InitBannersOnCreate.sql");
    EXPECT_TRUE(list.FindTable("CryptoStorage")->m_UpdateScript.empty());

    const auto sync = list.GetSyncTables();
    std::vector<std::string> names;
    for (auto* rec : sync)
        names.push_back(rec->m_Name);
    // The vectors are compared element by element, so the order of the 20 synchronised tables is
    // pinned too, not just their presence.
    EXPECT_EQ(names, (std::vector<std::string>{"BANNER", "BonusDetail", "BonusTotal", "CompanyList", "DepartmentList",
                                               "DepartmentMap", "guidProdAction", "ProdActionList", "RowVers", "ProdActList",
                                               "GuidProdAct", "ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf",
                                               "ProdContractList", "ProdContractRtf", "ProdContractPdf", "guidProdContract",
                                               "BankDetails"}));
    int scratch = 0;
    std::vector<std::string> kept;
    for (auto* rec : list.GetTables()) {
        // rfind with position 0 can match only at the very start, which makes it a prefix test:
        // "TmpDataQuery" passes, "DataQuery" does not. The prefix alone must predict all three
        // flags: scratch tables are temporary, dropped on collect and not created on open, and
        // permanent ones are the reverse.
        const bool isTmp = rec->m_Name.rfind("Tmp", 0) == 0;
        EXPECT_EQ(rec->m_IsTemporary, isTmp ? 1 : 0) << rec->m_Name;
        EXPECT_EQ(rec->m_DropOnCollect, isTmp ? 1 : 0) << rec->m_Name;
        EXPECT_EQ(rec->m_CreateOnOpen, isTmp ? 0 : 1) << rec->m_Name;
        scratch += isTmp;
        // Collects the tables that survive a reset. None of the scratch tables is among the
        // expected eight, so 58 of the 66 are wiped.
        if (!rec->m_WipeOnReset)
            kept.push_back(rec->m_Name);
    }
    EXPECT_EQ(scratch, 25);
    // Texts of the scripts arrive in the database as the UTF-8 they were written in.
    SQLite::Statement tax(*g_pDataBase, "select TAX_TYPE_STR from COMPANY_TAXTYPES where ID=2");
    ASSERT_TRUE(tax.executeStep());
    EXPECT_STREQ(tax.getColumn(0).getText(), "УСН");
    EXPECT_EQ(kept, (std::vector<std::string>{"CryptoStorage", "Settings", "ParserSchemes", "SettingGoodsMovementUpload",
                                              "NetServer", "NetClient", "DataGap", "DataQuery"}));
}

TEST_F(CatalogueTest, EveryScratchAndDerivedScriptRunsOnTheShippedSqlite)
{
    // The scratch tables are made by the code that fills them; their scripts
    // must run here too.
    CKVTablesList list(g_pDataBase);
    // Tables such as BANNER already exist at this point, so their create scripts also have to run
    // without error over an existing table.
    for (auto* rec : list.GetTables()) {
        std::string text;
        ASSERT_TRUE(resources->GetText(text, rec->m_CreateScript)) << rec->m_CreateScript;
        // ExecScript returns a count, 2 for the trigger script below; a result of 0 would mean
        // that nothing was executed.
        EXPECT_GT(g_pDataBase->ExecScript(true, AnsiToWide(text)), 0) << rec->m_CreateScript;
        EXPECT_TRUE(g_pDataBase->IsTableExist(rec->m_Name)) << rec->m_Name;
    }
    // These run after the loop, when every table of the catalogue exists, scratch tables included.
    for (const char* update : {"BonusDetailExP1.sql", "BonusDetailExP2.sql", "BonusDetailExP3.sql", "BonusDetailExFromTmp.sql",
                               "BuildCompanyListEx.sql", "UBonusDetailAndGuidProdAct.sql", "InitBannersOnCreate.sql"}) {
        std::string text;
        ASSERT_TRUE(resources->GetText(text, std::string("/Sql/Updates/") + update)) << update;
        EXPECT_GT(g_pDataBase->ExecScript(true, AnsiToWide(text)), 0) << update;
    }
    std::string triggers;
    ASSERT_TRUE(resources->GetText(triggers, "/Sql/Updates/NetServerTableTriggers.sql"));
    // The script is a template: the placeholder has to be filled before execution, and the table
    // name then becomes part of the trigger names, as in Tr_NetServer_Insert_BankDetails.
    ReplaceAllA(triggers, "%%tablename", "BankDetails");
    // Taken before the insert, so the trigger's time cannot be smaller. The comparison allows
    // equality because both may fall on the same clock reading.
    const int64_t before = CurrentTimestamp();
    EXPECT_EQ(g_pDataBase->ExecScript(true, AnsiToWide(triggers)), 2);
    EXPECT_TRUE(g_pDataBase->SchemaObjectExists("Tr_NetServer_Insert_BankDetails"));
    // LastUpdate is left out on purpose: a value there has to come from the trigger, since a
    // column left NULL would read as 0.
    g_pDataBase->exec("insert into BankDetails (IdBankDetails, Bic) values (1, '044525225');");
    SQLite::Statement q(*g_pDataBase, "select LastUpdate from BankDetails where IdBankDetails=1");
    ASSERT_TRUE(q.executeStep());
    EXPECT_GE(q.getColumn(0).getInt64(), before);  // gettimestamp() of the connection
}

// CreateTables on a database that lacks one table must leave the others and their data alone.
TEST_F(CatalogueTest, OnlyTheMissingTableIsCreatedAndItsFillScriptRuns)
{
    CRowVersStore rowVers(resources.get());
    rowVers.SetRowVer("BANNER", 500);
    rowVers.SetRowVer("BonusDetail", 600);
    // Differs from the 3.62 that a newly created Settings receives, so the final check would
    // notice if Settings were made again.
    g_pDataBase->exec("update Settings set dbversion = 3.5;");
    g_pDataBase->exec("drop table BANNER;");
    CKVTablesList list(g_pDataBase);
    list.CreateTables();
    EXPECT_TRUE(g_pDataBase->IsTableExist("BANNER"));
    // The fill script changes the RowVers table with SQL, behind the cache of the first store, so
    // a new store is needed to see it. BANNER then reads 0, not the -1 of a name that has no row.
    CRowVersStore reloaded(resources.get());
    EXPECT_EQ(reloaded.GetRowVer("banner"), 0);       // the fill script asked for every banner again
    EXPECT_EQ(reloaded.GetRowVer("bonusdetail"), 600);  // untouched
    EXPECT_DOUBLE_EQ(GetDBVersion(), 3.5);
}

TEST_F(CatalogueTest, AMissingCreateEntryRunsNeitherItsFillScriptNorItsAction)
{
    // An archive with the fill script of BANNER but not its create script.
    const fs::path src = m_dir / "src";
    // Writes one file of the archive's source tree, making its parent folders first.
    auto put = [&](const std::string& name, const std::string& text) {
        fs::create_directories((src / name).parent_path());
        WriteFileBytes(src / name, text);
    };
    put("Sql/Updates/InitBannersOnCreate.sql", "create table banner_fill_ran(a);\n");
    put("Sql/CreateTables/Settings.sql", "create table Settings (ID INTEGER PRIMARY KEY, dbversion REAL);\n");
    put("Sql/Updates/InitSettingsOnCreate.sql", "insert into Settings (ID, dbversion) values (0, 0);\n");
    put("Sql/Updates/UpdSettingsDBVersion.sql", "update Settings set dbversion = :dbversion;\n");
    fs::create_directories(m_dir / "bin2");
    // Arguments are the archive to write, its password, the folder to pack and the source root,
    // each in single quotes for the shell. Leak detection is off so that a leak report from the
    // packer in a sanitizer build does not turn its exit status into a failure.
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 '" + (fs::path(KV_BINARY_DIR) / "bin" / "kv_pack_resources").string() +
                                "' '" + (m_dir / "bin2" / "Resources.dat").string() + "' '" +
                                CKVResourceDataWorker::DefaultPassword() + "' 'Sql' '" + src.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    CKVResourceDataWorker small(CKVResourceDataWorker::DefaultPassword(), Utf8ToWide((m_dir / "bin2").string() + "/"));

    // Settings is the control: its create script is in the archive, so it must come back, while
    // BANNER must not. The remaining permanent tables still exist and need nothing from this small
    // archive.
    g_pDataBase->exec("drop table BANNER; drop table Settings;");
    CKVTablesList list(g_pDataBase, &small, paths.get());
    list.CreateTables();
    EXPECT_FALSE(g_pDataBase->IsTableExist("BANNER"));
    EXPECT_FALSE(g_pDataBase->IsTableExist("banner_fill_ran"));
    EXPECT_TRUE(g_pDataBase->IsTableExist("Settings"));
    // The fill script stores 0, so 3.62 shows that the version update ran after it. A table that
    // was created gets both its fill script and its action.
    EXPECT_DOUBLE_EQ(GetDBVersion(), 3.62);
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class VariablesTest : public CatalogueTest {};

// With the ID in the statement, INSERT OR REPLACE hits the existing row and keeps its number;
// without it SQLite assigns one. The texts are compared exactly, spaces around the quoted names
// included.
TEST_F(VariablesTest, StatementTexts)
{
    CVariables variables(resources.get());
    EXPECT_EQ(variables.BuildUpsertSql(true),
              "INSERT OR REPLACE INTO  `Variables` ( `ID` ,  `Name` ,  `Type` ,  `isVisible` ,  `Value` ) VALUES( :ID, :Name, "
              ":Type, :isVisible, :Value); ");
    EXPECT_EQ(variables.BuildUpsertSql(false),
              "INSERT OR REPLACE INTO  `Variables` ( `Name` ,  `Type` ,  `isVisible` ,  `Value` ) VALUES( :Name, :Type, "
              ":isVisible, :Value); ");
    EXPECT_EQ(QuoteSqlName("RowVers"), " `RowVers` ");
    EXPECT_EQ(CVariables::QuoteSqlName("x"), " `x` ");
}

TEST_F(VariablesTest, NoNameEndsItsQuoting)
{
    // A backquote inside a name is doubled, so it cannot end the quoting: a`b becomes a``b between
    // the outer quotes.
    EXPECT_EQ(QuoteSqlName("a`b"), " `a``b` ");
    EXPECT_EQ(DoubleBackquotes("``"), "````");
    // SQLite reads every quoted name back as it was: as a result column and
    // as a table and column name.
    g_pDataBase->exec("create table Keep (x);");
    // The names cover lone and paired backquotes, a fake second column, an injected statement, the
    // other quoting characters and non-Latin letters.
    for (const std::string name : {"Plain", "`", "``", "a` , `b", "x`) ; drop table Keep; --", "'\"[]", "Имя"}) {
        {
            // Column names are known once the statement is prepared, so no step is needed here.
            SQLite::Statement as(*g_pDataBase, "select 1 as" + QuoteSqlName(name));
            EXPECT_EQ(as.getColumnName(0), name);
        }
        g_pDataBase->exec("create table" + QuoteSqlName(name) + "(" + QuoteSqlName(name) + " TEXT);");
        g_pDataBase->exec("insert into" + QuoteSqlName(name) + "(" + QuoteSqlName(name) + ") values ('v');");
        EXPECT_TRUE(g_pDataBase->tableExists(name)) << name;
        {
            // The inner block ends this statement before the drop below: SQLite refuses to drop a
            // table while a SELECT on the same connection is still reading it.
            SQLite::Statement back(*g_pDataBase, "select" + QuoteSqlName(name) + "from" + QuoteSqlName(name));
            ASSERT_TRUE(back.executeStep()) << name;
            EXPECT_EQ(back.getColumnName(0), name);
        }
        g_pDataBase->exec("drop table" + QuoteSqlName(name) + ";");
    }
    // One of the names carries "drop table Keep"; had it escaped its quotes, exec would have run
    // it as a statement.
    EXPECT_TRUE(g_pDataBase->tableExists("Keep"));
}

TEST_F(VariablesTest, KindsIdsAndReload)
{
    {
        CVariables variables(resources.get());
        EXPECT_FALSE(variables.Exists("ForceUpdate"));
        // -1 is the ID of a name that is not stored.
        EXPECT_EQ(variables.GetId("ForceUpdate"), -1);
        variables.SetBool("ForceUpdate", true, false);
        variables.SetInt64("DBCreateDateTime", 134100000000000000LL, false);
        variables.SetDateTime("LastUpdate", 1760000000, false);
        const int64_t id = variables.GetId("ForceUpdate");
        EXPECT_GT(id, 0);
        // Writing an existing name again changes the value and keeps the ID.
        variables.SetBool("ForceUpdate", false, false);
        EXPECT_EQ(variables.GetId("ForceUpdate"), id);
        EXPECT_FALSE(variables.GetBool("ForceUpdate"));
        EXPECT_FALSE(variables.GetBool("DBCreateDateTime"));  // a kind mismatch reads as false
        EXPECT_EQ(variables.GetInt64("LastUpdate"), 0);
        EXPECT_EQ(variables.GetDateTime("LastUpdate"), 1760000000);
        EXPECT_NE(variables.GetId("LastUpdate"), id);
    }
    // Rows written by scripts: a Date, a NULL value and a value shorter than its kind.
    g_pDataBase->exec("insert into Variables (Name, Type, Value, isVisible) values ('d', 9, x'0807060504030201', 0);"
                      "insert into Variables (Name, Type, Value, isVisible) values ('n', 2, NULL, 1);"
                      "insert into Variables (Name, Type, Value, isVisible) values ('s', 2, x'2a', 0);");
    // Only a new store sees the rows inserted above, because the first one had loaded its cache
    // before them.
    CVariables reloaded(resources.get());
    EXPECT_EQ(reloaded.GetInt64("DBCreateDateTime"), 134100000000000000LL);
    EXPECT_EQ(reloaded.GetDateTime("LastUpdate"), 1760000000);
    EXPECT_FALSE(reloaded.GetBool("ForceUpdate"));
    // Values are stored with the lowest byte first: in x'0807060504030201' the leading 08 is the
    // least significant byte, which gives 0x0102030405060708.
    EXPECT_EQ(reloaded.GetDateTime("d"), 0x0102030405060708LL);
    EXPECT_TRUE(reloaded.Exists("n"));
    // A NULL value still counts as an existing variable and reads as zero.
    EXPECT_EQ(reloaded.GetInt64("n"), 0);
    // The single byte 2a is the lowest one and the missing higher bytes count as zero, so the
    // result is 42.
    EXPECT_EQ(reloaded.GetInt64("s"), 42);
    SQLite::Statement q(*g_pDataBase, "select count(*) from Variables where Name='ForceUpdate'");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getInt(), 1);
}

TEST_F(VariablesTest, ATableOfAnotherNameIsCreatedFromTheSameScript)
{
    CVariables variables(resources.get(), "OtherVariables");
    EXPECT_TRUE(g_pDataBase->IsTableExist("OtherVariables"));
    variables.SetBool("x", true, true);
    // hex shows the raw bytes: a true value is stored as the single byte 01. The last argument of
    // SetBool ends up in isVisible.
    SQLite::Statement q(*g_pDataBase, "select isVisible, hex(Value) from OtherVariables where Name='x'");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getInt(), 1);
    EXPECT_STREQ(q.getColumn(1).getText(), "01");
}

TEST_F(VariablesTest, WritersAndReadersOnSeveralThreads)
{
    CVariables variables(resources.get());
    // Stored before the threads start, so the write inside the transaction below meets an existing
    // name.
    variables.SetInt64("DBCreateDateTime", 1, false);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop)
            (void)variables.GetInt64("DBCreateDateTime"), (void)variables.Exists("n9");
    });
    // A thread inside its own transaction writes an existing name (the write
    // joins that transaction) while another thread writes new names.
    std::thread inTransaction([&] {
        SQLite::Transaction t(*g_pDataBase, SQLite::Transaction::IMMEDIATE, true, 300000);
        for (int i = 0; i < 20; ++i)
            variables.SetInt64("DBCreateDateTime", i, false);
        t.commit();
    });
    std::thread writer([&] {
        for (int i = 0; i < 10; ++i) {
            std::string name(1, 'n');
            name += std::to_string(i);
            variables.SetBool(name, true, false);
        }
    });
    // Both writers are joined before the reader is told to stop, so the reads overlap all of their
    // work.
    inTransaction.join();
    writer.join();
    stop = true;
    reader.join();
    // The loop writes 0 to 19, so 19 is the last value. The store built next reads the same from
    // the table, which shows that the commit reached it and not just the cache.
    EXPECT_EQ(variables.GetInt64("DBCreateDateTime"), 19);
    EXPECT_TRUE(variables.GetBool("n9"));
    CVariables reloaded(resources.get());
    EXPECT_EQ(reloaded.GetInt64("DBCreateDateTime"), 19);
}

class RowVersTest : public CatalogueTest {};

TEST_F(RowVersTest, NamesInLowerCase)
{
    CRowVersStore store(resources.get());
    EXPECT_EQ(store.BuildUpsertSql(),
              "INSERT OR REPLACE INTO  `RowVers` ( `ID` ,  `TABLE_ROWVER` ,  `TABLENAME` ) VALUES( :ID, :TABLE_ROWVER, :TABLENAME); ");
    EXPECT_EQ(store.BuildInsertSql(), "insert into `RowVers` ( `TABLENAME` ,  `TABLE_ROWVER` ) VALUES( :TABLENAME, :TABLE_ROWVER); ");
    // -1 means that no version is stored, which differs from a stored 0.
    EXPECT_EQ(store.GetRowVer("CompanyList"), -1);
    EXPECT_TRUE(store.SetRowVer("CompanyList", 10));
    EXPECT_EQ(store.GetRowVer("companylist"), 10);
    EXPECT_EQ(store.GetRowVer("COMPANYLIST"), 10);
    EXPECT_TRUE(store.SetRowVer("companyLIST", 1234567890123LL));
    SQLite::Statement q(*g_pDataBase, "select ID, TABLENAME, TABLE_ROWVER from RowVers");
    ASSERT_TRUE(q.executeStep());
    const int64_t id = q.getColumn(0).getInt64();
    EXPECT_STREQ(q.getColumn(1).getText(), "companylist");
    EXPECT_EQ(q.getColumn(2).getInt64(), 1234567890123LL);
    // Three spellings of one name were used, yet there is a single row: the second write replaced
    // the first.
    EXPECT_FALSE(q.executeStep());

    g_pDataBase->exec("insert into RowVers (TABLENAME, TABLE_ROWVER) values ('BankDetails', 5);");
    CRowVersStore reloaded(resources.get());
    EXPECT_EQ(reloaded.GetRowVer("CompanyList"), 1234567890123LL);
    // The name asked for is lowered before the lookup, while names loaded from the table stay as
    // they are. SQL that writes to RowVers directly therefore has to use lower case.
    EXPECT_EQ(reloaded.GetRowVer("BankDetails"), -1);  // stored with capitals: not found
    // The ID comes back with the loaded row, so a write from a new store replaces that row under
    // its old ID.
    reloaded.SetRowVer("CompanyList", 1);
    SQLite::Statement again(*g_pDataBase, "select ID from RowVers where TABLENAME='companylist'");
    ASSERT_TRUE(again.executeStep());
    EXPECT_EQ(again.getColumn(0).getInt64(), id);

    // Clear empties only the cache. The row stays in the table, CreateTable leaves an existing
    // table's rows alone, and Load brings the value 1 back.
    reloaded.Clear();
    EXPECT_EQ(reloaded.GetRowVer("companylist"), -1);
    reloaded.CreateTable();
    reloaded.Load();
    EXPECT_EQ(reloaded.GetRowVer("companylist"), 1);
}

// Two programs on one database (the window and "kolvane -imp") each keep
// their own cache: a table's first row version written by one is known to
// the other only in the table, and setting it there replaces it.
TEST_F(RowVersTest, ARowVersionTheOtherProgramWroteFirstIsReplaced)
{
    // Both stores are built before either writes, so the second writer's cache does not know the
    // row that the first one adds.
    CRowVersStore window(resources.get());
    CRowVersStore windowless(resources.get());
    EXPECT_TRUE(windowless.SetRowVer("CompanyList", 10));
    EXPECT_TRUE(window.SetRowVer("CompanyList", 20));
    EXPECT_EQ(window.GetRowVer("companylist"), 20);
    SQLite::Statement q(*g_pDataBase, "select TABLE_ROWVER from RowVers where TABLENAME = 'companylist'");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getInt64(), 20);
    EXPECT_FALSE(q.executeStep());
    CRowVersStore reloaded(resources.get());
    EXPECT_EQ(reloaded.GetRowVer("CompanyList"), 20);
}

TEST_F(RowVersTest, AMissingTableIsCreated)
{
    // The constructor has to make the table itself, before it can load from it.
    g_pDataBase->exec("drop table RowVers;");
    CRowVersStore store(resources.get());
    EXPECT_TRUE(g_pDataBase->IsTableExist("RowVers"));
    store.SetRowVer("BANNER", 3);
    EXPECT_EQ(store.GetRowVer("banner"), 3);
}

class StatusTest : public CatalogueTest {};

TEST_F(StatusTest, ActMarks)
{
    CStatusQueries status(g_pDataBase, resources.get());
    EXPECT_FALSE(status.HasNewActs());
    EXPECT_FALSE(status.HasNewActDetails());
    // Only isShow = 1 counts as new: the values 0 and 2 in ProdActList_Log leave its count at 0,
    // while the single 1 in GuidProdAct_Log is found. The two logs are judged separately.
    g_pDataBase->exec("insert into ProdActList_Log (GuidProdAct, isShow) values ('a', 0), ('b', 2);"
                      "insert into GuidProdAct_Log (GuidProdAct, isShow) values ('a', 1);");
    EXPECT_FALSE(status.HasNewActs());
    EXPECT_EQ(status.GetProdActListLogCount(), 0);
    EXPECT_TRUE(status.HasNewActDetails());
    EXPECT_EQ(status.GetGuidProdActLogCount(), 1);
    g_pDataBase->exec("insert into ProdActList_Log (GuidProdAct, isShow) values ('c', 1), ('d', 1);");
    EXPECT_TRUE(status.HasNewActs());
    EXPECT_EQ(status.GetProdActListLogCount(), 2);
    g_pDataBase->exec("drop table GuidProdAct_Log;");
    // A failing query is passed on as an exception, not reported as "nothing new".
    EXPECT_THROW(status.HasNewActDetails(), SQLite::ExceptionThrow);
}

TEST_F(StatusTest, BudgetAboutToRunOut)
{
    CStatusQueries status(g_pDataBase, resources.get());
    EXPECT_FALSE(status.IsBudgetExpire());
    const long long future = static_cast<long long>(std::time(nullptr)) + 86400;
    const long long past = static_cast<long long>(std::time(nullptr)) - 86400;
    // Each row misses one condition: a has half its budget left (500 of 1000), b is nearly spent
    // but ended yesterday, and c is nearly spent but is not marked as having a budget.
    g_pDataBase->exec("insert into guidProdAction (GuidProdAction, isBudget, Budget, BudgetRest, DateTo) values ('a', 1, 1000, 500, " +
                      std::to_string(future) + "), ('b', 1, 1000, 5, " + std::to_string(past) + "), ('c', 0, 1000, 5, " +
                      std::to_string(future) + ");");
    EXPECT_FALSE(status.IsBudgetExpire());
    // Row d meets them all: it has a budget, 50 of 1000 is left, and it ends tomorrow.
    g_pDataBase->exec("insert into guidProdAction (GuidProdAction, isBudget, Budget, BudgetRest, DateTo) values ('d', 1, 1000, 50, " +
                      std::to_string(future) + ");");
    EXPECT_TRUE(status.IsBudgetExpire());
    CStatusQueries noScripts(g_pDataBase, nullptr);
    // Without a resource reader the check throws; it does not answer false.
    EXPECT_THROW(noScripts.IsBudgetExpire(), SQLite::ExceptionThrow);
}

// What a window says of a write the database refused: the action, the reason
// where SQLite names a common one, and where the details are; never SQLite's
// English text.
TEST_F(VariablesTest, ARefusedWriteIsToldInRussian)
{
    std::string readOnly;
    // query_only makes SQLite refuse writes on this connection, which yields a genuine read-only
    // message to use as the first case.
    g_pDataBase->exec("PRAGMA query_only = 1");
    try {
        g_pDataBase->exec("create table Refused (x)");
    } catch (const SQLite::ExceptionThrow& error) {
        readOnly = error.GetMessage();
    }
    // Switched back before the assertion, so that a failing test does not leave the connection
    // refusing writes.
    g_pDataBase->exec("PRAGMA query_only = 0");
    ASSERT_FALSE(readOnly.empty());
    // Pairs an error text with the full message expected for it. The first two get a reason of
    // their own; the third, a missing table, gets only the action and the pointer to the log. The
    // disk-full text is taken from sqlite3_errstr, so it follows the wording of the linked
    // library.
    const struct {
        std::string error;
        std::wstring text;
    } cases[] = {
        {readOnly, L"Не удалось сохранить: база данных программы открыта только для чтения (нет права записи в папку "
                   L"данных программы или в её файл). Подробности записаны в журнал программы."},
        {sqlite3_errstr(SQLITE_FULL), L"Не удалось сохранить: на диске не осталось места. Подробности записаны в "
                                      L"журнал программы."},
        {"no such table: Variables", L"Не удалось сохранить. Подробности записаны в журнал программы."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The exception is built from text alone, so the reason has to be recognised from the
        // message and not from an error code.
        EXPECT_EQ(DatabaseFailureText(L"Не удалось сохранить", SQLite::ExceptionThrow(c.error)), c.text);
    }
}

}  // namespace
