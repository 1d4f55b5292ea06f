/*
 * Builds databases as older versions left them, runs the update of the start over them and
 * compares the result with a newly created database; further tests cover failing steps, the script
 * runner, the wipe and the derived tables. The usual order is MakeFixture, then StartUp, which
 * creates the missing tables and the service, then UpdateDBStructure. Functions such as
 * GetDBVersion take no connection and work on g_pDataBase, so a test with a second database has to
 * mind which one the global points at.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "AppPaths.h"
#include "KVConnection.h"
#include "KVCryptoStorage.h"
#include "KVDataBaseService.h"
#include "KVRowVersStore.h"
#include "KVSecretStore.h"
#include "KVSettings.h"
#include "KVTablesList.h"
#include "KVVariables.h"
#include "ResourcePack.h"
#include "StoreTestSupport.h"

using namespace kv::test;
using ::testing::HasSubstr;

namespace {

// One fixed key for all stores of these tests, so a store built in a test can read what the
// service saved.
std::vector<uint8_t> StoreKey()
{
    return std::vector<uint8_t>(32, 0x3C);
}

// Replaces the key derived from the executable's path by the fixed one. The two objects come back
// through the reference parameters and belong to the caller.
SecretStoreFactory TestStores()
{
    return [](CKVSecretStore*& store, CCryptoStorage*& holder) {
        store = new CKVSecretStore(StoreKey().data(), 32);
        holder = new CCryptoStorage(store);
    };
}

// The versions an update step starts from; 3.62, the current one, has no step.
const double kVersions[] = {3.1, 3.2, 3.3, 3.4, 3.5, 3.6, 3.61};

// The database of an older version: the tables whose form changed since, in
// the form they had then, with rows; the settings row at that version.
// `broken` leaves a column out of ProdActList that its update copies.
void MakeFixture(SQLite::Database& db, double version, bool broken = false)
{
    // True when the fixture is older than the version that brought a change: for 3.3, before(3.4)
    // holds and before(3.3) does not. The comparison is exact, which works because both sides come
    // from the same decimal literals.
    auto before = [version](double change) { return version < change; };
    db.exec(R"(
create table Settings (ID INTEGER PRIMARY KEY, dbversion REAL DEFAULT 0, UserCode INTEGER DEFAULT 0, UserPassword TEXT,
  IDExchangeServer INTEGER DEFAULT 0, IsUseProxyServer INTEGER DEFAULT 0, ProxyServerName TEXT, ProxyPort INTEGER DEFAULT 0,
  ProxyUserName TEXT, ProxyPassword TEXT, ProxyType INTEGER DEFAULT -1, ProxyAuthType INTEGER DEFAULT 0,
  IsEdoEnabled INTEGER DEFAULT 0, EdoAuthServer TEXT, EdoServer TEXT, EdoAdminName TEXT, EdoUserName TEXT,
  EdoAdminPassword TEXT, EdoUserPassword TEXT);
create table SettingsExchangeServers (ID INTEGER PRIMARY KEY, ServerName TEXT);
insert into SettingsExchangeServers values (0, 'https://portal.example/');
create table CryptoStorage (ID INTEGER PRIMARY KEY, Data BLOB);
)");
    SQLite::Statement settings(db, "insert into Settings values (0, :v, 0, '', 0, 0, '', 0, '', '', -1, 0, 0, '', '', '', '', '', '');");
    settings.bind(":v", version);
    settings.exec();
    // Only 3.1 of the tested versions still keeps credentials in the row; the later ones have them
    // empty, as the move has already happened.
    if (before(3.2))
        db.exec("update Settings set UserCode=4321, UserPassword='Пароль', IsUseProxyServer=1, ProxyServerName='proxy.local',"
                " ProxyPort=3128, ProxyType=1, IsEdoEnabled=1, EdoAdminName='админ', EdoAdminPassword='edo-pass';");

    db.exec(before(3.2) ? "create table Variables (ID INTEGER PRIMARY KEY, Name TEXT, Type INTEGER, Value BLOB);"
                        : "create table Variables (ID INTEGER PRIMARY KEY, Name TEXT, Type INTEGER, Value BLOB,"
                          " isVisible INTEGER DEFAULT 0);");
    db.exec("insert into Variables (ID, Name, Type, Value) values (1, 'Ключ', 3, x'4100');");

    db.exec(R"(create table guidProdAction (ID INTEGER PRIMARY KEY, GuidProdAction TEXT, Name TEXT, ActionType TEXT,
  Producer TEXT, DateFrom INTEGER, DateTo INTEGER, Criterion REAL, Price REAL, Budget REAL, BudgetRest REAL,
  isBudget INTEGER DEFAULT 0, Description TEXT, RowVer INTEGER DEFAULT 0, LastUpdate INTEGER DEFAULT 0);
insert into guidProdAction (ID, GuidProdAction, Name) values (1, 'G1', 'old copy');
insert into guidProdAction (ID, GuidProdAction, Name) values (2, 'G2', 'Акция');)");
    // Version 3.1 has no unique index yet, so G1 can occur twice. The update has to drop the older
    // copy, ID 1, before the index can be created; from 3.2 on the index is there and the second
    // copy is not.
    if (before(3.2))
        db.exec("insert into guidProdAction (ID, GuidProdAction, Name) values (3, 'G1', 'new copy');");
    else
        db.exec("create unique index UX_guidProdAction_GuidProdAction on guidProdAction (GuidProdAction);");

    // Three forms of the table: without ExternalCode before 3.3, with it up to 3.5, and with
    // LastUpdate as well from 3.6.
    if (before(3.3))
        db.exec("create table DepartmentMap (ID INTEGER PRIMARY KEY, IdDepartmentMap INTEGER, IdCompany INTEGER,"
                " IdDepartment INTEGER, IsDeleted INTEGER DEFAULT 0, RowVer INTEGER DEFAULT 0);");
    else if (before(3.6))
        db.exec("create table DepartmentMap (ID INTEGER PRIMARY KEY, IdDepartmentMap INTEGER, IdCompany INTEGER,"
                " IdDepartment INTEGER, ExternalCode TEXT, IsDeleted INTEGER DEFAULT 0, RowVer INTEGER DEFAULT 0);");
    else
        db.exec("create table DepartmentMap (ID INTEGER PRIMARY KEY, IdDepartmentMap INTEGER, IdCompany INTEGER,"
                " IdDepartment INTEGER, ExternalCode TEXT, IsDeleted INTEGER DEFAULT 0, RowVer INTEGER DEFAULT 0,"
                " LastUpdate INTEGER DEFAULT 0);");
    db.exec("create unique index UX_DepartmentMap_IdDepartmentMap on DepartmentMap (IdDepartmentMap);"
            "insert into DepartmentMap (ID, IdDepartmentMap, IdCompany, IdDepartment, RowVer) values (5, 50, 7, 70, 11);");

    const std::string lastUpdate = before(3.6) ? "" : ", LastUpdate INTEGER DEFAULT 0";
    db.exec("create table DepartmentList (ID INTEGER PRIMARY KEY, IdDepartment INTEGER, IdCompany INTEGER, Name TEXT,"
            " DepartmentAddress TEXT, IsDeleted INTEGER DEFAULT 0, RowVer INTEGER DEFAULT 0" + lastUpdate + ");"
            "create unique index UX_DepartmentList_IdDepartment on DepartmentList (IdDepartment);"
            "insert into DepartmentList (ID, IdDepartment, IdCompany, Name, RowVer) values (1, 70, 7, 'Аптека №1', 12);");
    // The two versions are set to 900 and 800 so that the checks can tell a reset to 0 from a
    // value left alone.
    db.exec("create table RowVers (ID INTEGER PRIMARY KEY, TABLENAME TEXT, TABLE_ROWVER INTEGER DEFAULT 0" + lastUpdate +
            ");"
            "create unique index UX_RowVers_TABLENAME on RowVers (TABLENAME);"
            "insert into RowVers (ID, TABLENAME, TABLE_ROWVER) values (1, 'departmentlist', 900);"
            "insert into RowVers (ID, TABLENAME, TABLE_ROWVER) values (2, 'banner', 800);");

    // These fragments bring their own comma, so leaving one out still gives a valid column list.
    const std::string docNum = broken ? "" : " DocNum TEXT,";
    const std::string signedDate = before(3.61) ? "" : " SignedDate INTEGER DEFAULT 0,";
    const std::string printedDate = before(3.61) ? "" : " PrintedDate INTEGER DEFAULT 0,";
    db.exec("create table ProdActList (ID INTEGER PRIMARY KEY, GuidProdAct TEXT, IdCompany INTEGER," + docNum +
            " DocDate INTEGER DEFAULT 0, TotalSum REAL, TotalSumVat REAL, IDSTATE INTEGER DEFAULT 0,"
            " IdDocState INTEGER DEFAULT 0, Signed INTEGER DEFAULT 0," + signedDate + " PRINTED INTEGER DEFAULT 0," + printedDate +
            " IsDeleted INTEGER DEFAULT 0, RowVer INTEGER DEFAULT 0, LastUpdate INTEGER DEFAULT 0);"
            "create unique index UX_ProdActList_GuidProdAct on ProdActList (GuidProdAct);"
            "insert into ProdActList (ID, GuidProdAct, IdCompany, TotalSum, Signed) values (9, 'A9', 7, 1234.5, 1);");

    // From 3.4 on the fixture leaves this table out, and StartUp creates it in its current form.
    if (before(3.4))
        db.exec("create table PROD_ACT_STATUS (ID INTEGER PRIMARY KEY, STATUS TEXT);"
                "insert into PROD_ACT_STATUS values (0, 'старый');");
    db.exec("create table BANNER (ID INTEGER PRIMARY KEY, GID TEXT, POSITION TEXT, URL_CLICK TEXT, DISPLAY_TIME INTEGER,"
            " CONTENT BLOB, RowVer INTEGER DEFAULT 0, LastUpdate INTEGER DEFAULT 0);"
            "insert into BANNER (ID, GID) values (1, 'b1');");
}

class DataBaseServiceTest : public ::testing::Test {
protected:
    // What start-up does before the update: the missing tables are created.
    void StartUp()
    {
        // CreateTables adds what is missing and leaves an existing table in its old form, so the
        // update still finds its work. The service is given the catalogue's raw pointer; `tables`
        // is declared before `service` and therefore outlives it.
        tables = std::make_unique<CKVTablesList>(&store.db(), store.resources(), paths.get());
        tables->CreateTables();
        service = std::make_unique<CKVDataBaseService>(&store.db(), tables.get(), nullptr, store.resources());
        service->SetSecretStoreFactory(TestStores());
    }

    std::vector<std::string> Columns(SQLite::Database& db, const std::string& table)
    {
        // The names keep their order in the table, so a column in another place also counts as a
        // difference.
        std::vector<CKVNetDBTableFieldsInfo> fields;
        db.GetTableInfo(fields, table);
        std::vector<std::string> names;
        for (const auto& f : fields)
            names.push_back(f.m_name);
        return names;
    }

    std::string Text(const std::string& query) { return store.db().execAndGet(query).getString(); }
    int64_t Number(const std::string& query) { return store.db().execAndGet(query).getInt64(); }

    StoreDatabase store;
    TestAppPaths paths;
    std::unique_ptr<CKVTablesList> tables;
    std::unique_ptr<CKVDataBaseService> service;
};

class SchemaUpdateTest : public DataBaseServiceTest, public ::testing::WithParamInterface<double> {};

TEST_P(SchemaUpdateTest, ReachesTheCurrentSchemaAndKeepsTheData)
{
    const double version = GetParam();
    MakeFixture(store.db(), version);
    StartUp();
    // Capturing begins after StartUp, so the log holds the lines of the update alone.
    CapturedLog log(store.dir().path() / "log");
    ASSERT_TRUE(service->UpdateDBStructure());
    EXPECT_DOUBLE_EQ(GetDBVersion(), 3.62);

    // The step lines of exactly the steps from this version on, in order.
    const std::vector<std::pair<double, std::string>> steps = {
        {3.1, "update from 3.1 to 3.2"},  {3.2, "update from 3.2 to 3.3"},  {3.3, "update from 3.3 to 3.4"},
        {3.4, "update from 3.4 to 3.5"},  {3.5, "update from 3.5 to 3.6"},  {3.6, "update from 3.6 to 3.61"},
        {3.61, "update from 3.61 to 3.62"}};
    const std::string text = log.Text();
    size_t at = 0;
    for (const auto& [from, line] : steps) {
        const size_t found = text.find(line);
        // A step below the fixture's version must not be logged. For 3.4 the first three lines
        // must be missing and the other four must follow one another, each found beyond the
        // position of the one before.
        if (from < version) {
            EXPECT_EQ(found, std::string::npos) << line;
            continue;
        }
        ASSERT_NE(found, std::string::npos) << line;
        EXPECT_GT(found, at) << line;
        at = found;
    }
    EXPECT_EQ(log.ErrorLines(), 0u) << text;

    // Every changed table has the form a new database gets.
    StoreDatabase fresh;
    CKVTablesList freshTables(&fresh.db(), fresh.resources(), paths.get());
    freshTables.CreateTables();
    // Constructed while the fresh database is still the current one; its Variables table is
    // compared below.
    CVariables freshVariables(fresh.resources());
    // Points the global back to the updated database, since the store and settings read further
    // down are given no connection of their own.
    g_pDataBase = &store.db();
    for (const char* table : {"guidProdAction", "DepartmentMap", "DepartmentList", "RowVers", "ProdActList",
                              "PROD_ACT_STATUS", "BANNER", "Settings"})
        EXPECT_EQ(Columns(store.db(), table), Columns(fresh.db(), table)) << table;
    EXPECT_EQ(Columns(store.db(), "Variables"), Columns(fresh.db(), "Variables"));
    for (const char* index : {"UX_guidProdAction_GuidProdAction", "UX_DepartmentMap_IdDepartmentMap",
                              "UX_DepartmentList_IdDepartment", "UX_RowVers_TABLENAME", "UX_ProdActList_GuidProdAct"})
        EXPECT_EQ(Number(std::string("select count(*) from sqlite_master where type='index' and name='") + index + "';"),
                  1) << index;
    // The underscore in LIKE stands for any one character, so this finds every name that ends in
    // upd after at least one other character; rebuilt tables must leave no scratch copy.
    EXPECT_EQ(Number("select count(*) from sqlite_master where name like '%_upd';"), 0);

    // The data stayed.
    EXPECT_EQ(Text("select Name from Variables where ID=1;"), "Ключ");
    // In 3.1 row 3 is the newer copy of G1 and wins over row 1; from 3.2 on there was a single
    // copy, which stays.
    EXPECT_EQ(Text("select group_concat(ID || Name, ';') from guidProdAction order by ID;"),
              version < 3.2 ? "2Акция;3new copy" : "1old copy;2Акция");
    EXPECT_EQ(Text("select IdDepartmentMap || '/' || IdCompany || '/' || IdDepartment || '/' || RowVer from DepartmentMap;"),
              "50/7/70/11");
    EXPECT_EQ(Text("select Name || '/' || RowVer from DepartmentList where ID=1;"), "Аптека №1/12");
    EXPECT_EQ(Text("select GuidProdAct || '/' || TotalSum || '/' || Signed from ProdActList where ID=9;"), "A9/1234.5/1");
    // Reset by the step 3.2 to 3.3: the two older fixtures run it and end at 0, the later ones
    // keep 900. The banner version is 0 for every fixture, 3.61 included, so the last step resets
    // it and also empties BANNER.
    EXPECT_EQ(Number("select TABLE_ROWVER from RowVers where TABLENAME='departmentlist';"), version < 3.3 ? 0 : 900);
    EXPECT_EQ(Number("select TABLE_ROWVER from RowVers where TABLENAME='banner';"), 0);
    EXPECT_EQ(Number("select count(*) from BANNER;"), 0);
    EXPECT_EQ(Text("select STATUS from PROD_ACT_STATUS where ID=0;"), version < 3.4 ? "Все акты" : "Все акты");
    EXPECT_EQ(Number("select count(*) from PROD_ACT_STATUS;"), 6);
    EXPECT_EQ(Text("select ServerName from SettingsExchangeServers;"), "https://portal.example/");

    // Credentials of the oldest form moved into the store; the row is empty.
    CKVSecretStore secrets(StoreKey().data(), 32);
    CCryptoStorage holder(&secrets);
    holder.LoadFromDB();
    CKVSettings settings(nullptr, &secrets, &holder, store.resources());
    // A code of 0 joined with empty texts gives "0". A NULL in any column would turn the whole
    // expression into NULL, so the columns are shown to be empty, not null.
    EXPECT_EQ(Text("select UserCode || UserPassword || ProxyServerName || EdoAdminName || EdoAdminPassword from Settings;"),
              "0");
    if (version < 3.2) {
        EXPECT_EQ(settings.GetUserCode(), 4321);
        EXPECT_EQ(settings.GetUserPassword(), esapi::SecureStringW(L"Пароль"));
        EXPECT_TRUE(settings.GetUseProxyServer());
        EXPECT_EQ(settings.GetProxyServerName(), esapi::SecureStringW(L"proxy.local"));
        EXPECT_EQ(settings.GetProxyPort(), 3128);
        EXPECT_EQ(settings.GetProxyType(), 1);
        EXPECT_TRUE(settings.GetEdoEnabled());
        EXPECT_EQ(settings.GetEdoAdminName(), esapi::SecureStringW(L"админ"));
        EXPECT_EQ(settings.GetEdoAdminPassword(), esapi::SecureStringW(L"edo-pass"));
        // -1 is the column's default; the 1 of the fixture went into the store.
        EXPECT_EQ(Number("select ProxyType from Settings;"), -1);
    } else {
        EXPECT_EQ(settings.GetUserCode(), 0);
    }

    // A second start runs no step.
    CapturedLog again(store.dir().path() / "log2");
    EXPECT_TRUE(service->UpdateDBStructure());
    EXPECT_EQ(again.Count("update from"), 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryOlderVersion, SchemaUpdateTest, ::testing::ValuesIn(kVersions),
                         [](const ::testing::TestParamInfo<double>& info) {
                             // Test names may not contain a dot, so 3.61 becomes v361. Adding 0.5
                             // before the cut guards against a product that lands just below the
                             // whole number.
                             std::string name = "v" + std::to_string(static_cast<int>(info.param * 100 + 0.5));
                             return name;
                         });

TEST_F(DataBaseServiceTest, AFailingStepStopsAtTheStepBeforeAndReportsIt)
{
    // Without DocNum, the step 3.6 to 3.61 fails when it copies ProdActList. The five steps before
    // it run, so the version ends at 3.6.
    MakeFixture(store.db(), 3.1, true);
    StartUp();
    CapturedLog log(store.dir().path() / "log");
    EXPECT_FALSE(service->UpdateDBStructure());
    EXPECT_DOUBLE_EQ(GetDBVersion(), 3.6);
    EXPECT_EQ(log.Count("update from 3.61 to 3.62"), 0u);
    EXPECT_EQ(log.Count("Обновление базы данных остановлено"), 1u);
    EXPECT_THAT(log.Text(), HasSubstr("Обновление базы данных остановлено: update from 3.6 to 3.61"));
    // The failed step left the table as it was, rows included.
    EXPECT_EQ(Number("select count(*) from sqlite_master where name='ProdActList_upd';"), 0);
    EXPECT_EQ(Text("select GuidProdAct || '/' || TotalSum from ProdActList where ID=9;"), "A9/1234.5");
    EXPECT_FALSE(TableFieldExists("ProdActList", "SignedDate"));
    // The earlier steps kept their effect.
    EXPECT_TRUE(TableFieldExists("DepartmentMap", "ExternalCode"));
    EXPECT_TRUE(TableFieldExists("Variables", "isVisible"));

    // Started again, it stops at the same place.
    EXPECT_FALSE(service->UpdateDBStructure());
    EXPECT_DOUBLE_EQ(GetDBVersion(), 3.6);
}

// The settings move of the step 3.1 -> 3.2 is part of the step: when it
// fails (here the upload sources cannot be written back, or the secret store
// cannot be saved) nothing of the step stays, the version stays 3.1 and
// neither credentials nor upload sources are lost; once the fault is gone
// the update runs through. The row records the version each step reaches.
TEST_F(DataBaseServiceTest, AFailedSettingsMoveUndoesItsStep)
{
    // fault installs a trigger that aborts an insert, as a full disk might; mend removes it so the
    // same database can be updated again.
    struct Case {
        const char* name;
        const char* fault;
        const char* mend;
    } cases[] = {
        {"upload sources", "create trigger Fault before insert on SettingGoodsMovementUpload"
                           " begin select raise(abort, 'disk full'); end;",
         "drop trigger Fault;"},
        {"secret store", "create trigger Fault before insert on CryptoStorage begin select raise(abort, 'disk full'); end;",
         "drop trigger Fault;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreDatabase db;
        MakeFixture(db.db(), 3.1);
        // No program paths are passed: they are needed to create the Settings table, and the
        // fixture already has one.
        tables = std::make_unique<CKVTablesList>(&db.db(), db.resources());
        tables->CreateTables();
        service = std::make_unique<CKVDataBaseService>(&db.db(), tables.get(), nullptr, db.resources());
        service->SetSecretStoreFactory(TestStores());
        auto count = [&db](const std::string& what) { return db.db().execAndGet("select count(*) from " + what).getInt64(); };
        // The sources go in before the trigger, which would otherwise stop this insert too.
        db.db().exec("insert into SettingGoodsMovementUpload (FileName, Type, IdScheme) values ('sales.csv', 0, 3),"
                     " ('stock.csv', 4, 5);");
        db.db().exec(c.fault);

        bool ok = true;
        // `ok` begins as true, so the false below must come from the call; the failure is reported
        // by the result and not by an exception.
        EXPECT_NO_THROW(ok = service->UpdateDBStructure());
        EXPECT_FALSE(ok);
        EXPECT_DOUBLE_EQ(GetDBVersion(), 3.1);
        EXPECT_EQ(db.db().execAndGet("select UserCode || '/' || UserPassword from Settings;").getString(), "4321/Пароль");
        EXPECT_EQ(count("SettingGoodsMovementUpload"), 2);
        EXPECT_EQ(count("CryptoStorage"), 0);
        EXPECT_FALSE(TableFieldExists("Variables", "isVisible"));  // the step's scripts were undone too
        // Three rows include the older copy of G1, so its removal does not outlast the failed
        // step.
        EXPECT_EQ(count("guidProdAction"), 3);

        db.db().exec(c.mend);
        ASSERT_TRUE(service->UpdateDBStructure());
        EXPECT_DOUBLE_EQ(GetDBVersion(), 3.62);
        // The sources come back in their order with type and scheme intact, although the step
        // writes them anew.
        EXPECT_EQ(db.db().execAndGet("select group_concat(FileName || ':' || Type || ':' || IdScheme, ';')"
                                     " from SettingGoodsMovementUpload order by ID;")
                      .getString(),
                  "sales.csv:0:3;stock.csv:4:5");
        EXPECT_EQ(db.db().execAndGet("select UserCode from Settings;").getInt64(), 0);
        EXPECT_EQ(count("CryptoStorage"), 1);
    }
}

// The step 3.1 -> 3.2 records 3.2 with the moved settings, not the current
// version: a later step that fails leaves the version of the last step that
// succeeded.
TEST_F(DataBaseServiceTest, TheSettingsMoveRecordsTheVersionItsStepReaches)
{
    MakeFixture(store.db(), 3.1);
    StartUp();
    // The trigger lets 3.2 through and stops anything higher, so the step 3.2 to 3.3 fails when it
    // records its version. If the move recorded 3.62 right away, the first step would fail as well
    // and the version would stay 3.1.
    store.db().exec("create trigger Stop before update on Settings when new.dbversion > 3.2"
                    " begin select raise(abort, 'stopped'); end;");
    EXPECT_FALSE(service->UpdateDBStructure());
    EXPECT_DOUBLE_EQ(GetDBVersion(), 3.2);
    // The first step was complete, so its move stays: the row's code is 0 and the store holds one
    // blob.
    EXPECT_EQ(Number("select UserCode from Settings;"), 0);
    EXPECT_EQ(Number("select count(*) from CryptoStorage;"), 1);
}

TEST_F(DataBaseServiceTest, ClientCodeZeroLeavesTheRowAlone)
{
    MakeFixture(store.db(), 3.1);
    // A code of 0 counts as no credentials to move. The other fields stay in the row untouched and
    // no store is saved, though the update itself succeeds.
    store.db().exec("update Settings set UserCode=0;");
    StartUp();
    ASSERT_TRUE(service->UpdateDBStructure());
    EXPECT_EQ(Text("select UserPassword || '/' || ProxyServerName || '/' || EdoAdminPassword from Settings;"),
              "Пароль/proxy.local/edo-pass");
    EXPECT_EQ(Number("select count(*) from CryptoStorage;"), 0);
}

// The old row is emptied only once the secret store holds every value as
// saved; a store that could not be saved, or that reads back otherwise,
// leaves the row as it was.
TEST_F(DataBaseServiceTest, CredentialsLeaveTheRowOnlyOnceTheStoreHoldsThem)
{
    struct Case {
        const char* name;
        const char* spoil;
    };
    // The second trigger lets the save succeed and then replaces the blob by a single zero byte,
    // so the loss shows only when the store is read back.
    const Case cases[] = {
        {"the store cannot be saved", "drop table CryptoStorage;"},
        {"the saved store reads back otherwise",
         "create trigger Spoil after insert on CryptoStorage begin"
         " update CryptoStorage set Data = x'00' where ID = new.ID; end;"},
    };
    const std::string row = "select UserCode || '/' || UserPassword || '/' || ProxyServerName || '/' || EdoAdminPassword"
                            " from Settings;";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreDatabase fresh;
        MakeFixture(fresh.db(), 3.1);
        CKVTablesList(&fresh.db(), fresh.resources()).CreateTables();
        // Spoiled after CreateTables, which would otherwise create the dropped table again.
        fresh.db().exec(c.spoil);
        CapturedLog log(fresh.dir().path() / "log");
        // Called without the service around it; 3.2 is the version the move is to record.
        EXPECT_FALSE(MoveSettingsToSecretStore(3.2, fresh.resources(), TestStores()));
        EXPECT_EQ(fresh.db().execAndGet(row).getString(), "4321/Пароль/proxy.local/edo-pass");
        EXPECT_THAT(log.Text(), HasSubstr("Учётные данные не перенесены в хранилище секретов"));
    }

    // Saved and read back: the row is emptied.
    g_pDataBase = &store.db();
    MakeFixture(store.db(), 3.1);
    StartUp();
    EXPECT_TRUE(MoveSettingsToSecretStore(3.2, store.resources(), TestStores()));
    // The code is 0 and the three texts are empty, so just the slashes follow it.
    EXPECT_EQ(Text(row), "0///");
}

TEST_F(DataBaseServiceTest, AVersionNoStepStartsFromEndsAtThePassLimit)
{
    StartUp();
    // With no row the version reads as 0, from which no step starts, so the loop can end only at
    // its pass limit.
    store.db().exec("delete from Settings;");
    CapturedLog log(store.dir().path() / "log");
    EXPECT_FALSE(service->UpdateDBStructure());
    EXPECT_EQ(log.Count("Превышен лимит счетчика."), 1u);
    EXPECT_EQ(log.Count("update from"), 0u);
}

TEST_F(DataBaseServiceTest, ScriptRunnerResults)
{
    StartUp();
    CapturedLog log(store.dir().path() / "log");
    // Three outcomes: a missing entry is logged and gives false, a script that runs gives true,
    // and one that fails throws after logging the entry's name.
    EXPECT_FALSE(service->ExecSqlFromRes("/Sql/Updates/NoSuchScript.sql"));
    EXPECT_EQ(log.Count("/Sql/Updates/NoSuchScript.sql not found."), 1u);
    EXPECT_TRUE(service->ExecSqlFromRes("/upd/zerorowvers.sql"));
    // A failing script is the caller's error, logged with the entry's name.
    store.db().exec("drop table RowVers;");
    EXPECT_THROW(service->ExecSqlFromRes("/upd/zerorowvers.sql"), SQLite::ExceptionThrow);
    EXPECT_EQ(log.Count("/upd/zerorowvers.sql: "), 1u);
    EXPECT_GE(log.ErrorLines(), 2u);
}

TEST_F(DataBaseServiceTest, ScriptWithOnlyCommentsRunsNothing)
{
    TempDir dir;
    // Two scripts for the runner: one without a statement, which gives false, and one whose second
    // of three statements fails for want of a table.
    Put(dir / "src/upd/comments.sql", "-- nothing to do\n/* at all */\n");
    Put(dir / "src/upd/partly.sql", "create table Done (x);\ninsert into Missing values (1);\ncreate table NotReached (x);\n");
    // The identifier given to Pack is the one the reader is opened with.
    Pack(dir / "src", dir / "bin" / "Resources.dat", "{11111111-2222-3333-4444-555555555555}", "upd");
    CKVResourceDataWorker archive("{11111111-2222-3333-4444-555555555555}", Utf8ToWide((dir / "bin").string() + "/"));
    CKVDataBaseService runner(&store.db(), nullptr, nullptr, &archive);
    EXPECT_FALSE(runner.ExecSqlFromRes("/upd/comments.sql"));
    // The failing statement ends the script; what ran before it stays.
    EXPECT_THROW(runner.ExecSqlFromRes("upd/partly.sql"), SQLite::ExceptionThrow);
    // Statements run one after another with no transaction around the script, so the first table
    // stays and the third is not made. The name was found without its leading slash as well.
    EXPECT_TRUE(store.db().IsTableExist("Done"));
    EXPECT_FALSE(store.db().IsTableExist("NotReached"));
}

TEST_F(DataBaseServiceTest, CollectGarbageDropsTheScratchTables)
{
    StartUp();
    service->CollectGarbage();  // none of them exists: an empty transaction
    store.Create("TmpBonusDetail");
    store.Create("TmpDataQuery");
    store.db().exec("create table Keep (x);");
    service->CollectGarbage();
    EXPECT_FALSE(store.db().IsTableExist("TmpBonusDetail"));
    EXPECT_FALSE(store.db().IsTableExist("TmpDataQuery"));
    EXPECT_TRUE(store.db().IsTableExist("Keep"));
    // DataQuery must survive although TmpDataQuery, whose name contains it, is dropped.
    EXPECT_TRUE(store.db().IsTableExist("DataQuery"));
}

TEST_F(DataBaseServiceTest, WipeKeepsTheEightTablesAndRecreatesTheRestEmpty)
{
    StartUp();
    // The version store needs its table before it can load. It is given to the wiper so that
    // versions held in memory are reset along with the table.
    CRowVersStore rowVers(store.resources());
    rowVers.CreateTable();
    rowVers.Load();
    rowVers.SetRowVer("departmentlist", 77);
    CKVDataBaseService wiper(&store.db(), tables.get(), &rowVers, store.resources());

    const std::set<std::string> kept = {"CryptoStorage", "Settings",  "ParserSchemes", "SettingGoodsMovementUpload",
                                        "NetServer",     "NetClient", "DataGap",       "DataQuery"};
    // A row in every created table, and the view.
    std::map<std::string, int64_t> before;
    for (const auto* table : tables->GetTables()) {
        if (!table->m_CreateOnOpen)
            continue;
        // The ID serves as a marker that tells this row from those a table is created with;
        // `before` counts both kinds.
        store.db().exec("insert into \"" + table->m_Name + "\" (ID) values (100001);");
        before[table->m_Name] = store.Count("\"" + table->m_Name + "\"");
    }
    store.db().exec("create view BonusUnpaid as select * from BonusDetail;");
    CVariables variables(store.resources());
    variables.SetInt64(kDBCreateDateTime, 5, false);

    // Nanoseconds divided by 100 give ticks, and the constant is the distance from 1601 to 1970 in
    // them. The division rounds down, so the wipe's later time cannot fall below this start.
    const int64_t start =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count() /
            100 +
        116444736000000000LL;  // now as a FILETIME
    wiper.WipeDBData(variables);

    CKVTablesList fresh(&store.db(), store.resources());
    for (const auto* table : tables->GetTables()) {
        if (!table->m_CreateOnOpen)
            continue;
        ASSERT_TRUE(store.db().IsTableExist(table->m_Name)) << table->m_Name;
        const int64_t rows = store.Count("\"" + table->m_Name + "\" where ID=100001");
        if (kept.count(table->m_Name)) {
            EXPECT_EQ(rows, 1) << table->m_Name;
            EXPECT_EQ(store.Count("\"" + table->m_Name + "\""), before[table->m_Name]) << table->m_Name;
        } else {
            EXPECT_EQ(rows, 0) << table->m_Name;
            // A table outside the list must also carry the wipe flag in the catalogue, so the two
            // cannot drift apart.
            EXPECT_TRUE(table->m_WipeOnReset) << table->m_Name;
        }
    }
    // Counted over the whole catalogue, with the tables that are not created on opening, so no
    // ninth table can be marked as kept unnoticed.
    size_t keptInCatalogue = 0;
    for (const auto* table : tables->GetTables())
        keptInCatalogue += table->m_WipeOnReset ? 0 : 1;
    EXPECT_EQ(keptInCatalogue, kept.size());
    EXPECT_EQ(store.Count("sqlite_master where type='view' and name='BonusUnpaid'"), 0);
    EXPECT_EQ(rowVers.GetRowVer("departmentlist"), -1);  // none: everything is asked for again
    EXPECT_EQ(store.Count("RowVers"), 0);
    // The application's store has the new time at once, and so has the table.
    EXPECT_GE(GetDBCreateDateTime(variables), start);
    // A second CVariables reads the table anew, so equal times show that memory and table agree.
    CVariables after(store.resources());
    EXPECT_EQ(GetDBCreateDateTime(after), GetDBCreateDateTime(variables));
}

TEST_F(DataBaseServiceTest, DerivedTablesNeedTheirCatalogueRecords)
{
    StartUp();
    CKVTablesList empty(&store.db(), store.resources());
    // With its catalogue emptied the service has no record to build from; it logs that and returns
    // without throwing.
    empty.Clear();
    CKVDataBaseService service2(&store.db(), &empty, nullptr, store.resources());
    CapturedLog log(store.dir().path() / "log");
    service2.CreateBonusDetailEx();
    service2.CreateCompanyListEx();
    EXPECT_EQ(log.Count("No table info BonusDetailEx."), 1u);
    EXPECT_EQ(log.Count("No table info CompanyListEx."), 1u);

    service->CreateCompanyListEx();
    service->CreateBonusDetailEx();
    EXPECT_TRUE(store.db().IsTableExist("CompanyListEx"));
    EXPECT_TRUE(store.db().IsTableExist("BonusDetailEx"));
    // The scratch table exists after the rebuild but holds no rows.
    EXPECT_EQ(store.Count("TmpBonusDetailEx"), 0);
}

TEST_F(DataBaseServiceTest, DerivedTablesSkipAMissingScriptButNotAFailingOne)
{
    StartUp();
    // An archive with the create scripts alone: each missing filling script
    // is logged and skipped, the rebuilds complete.
    TempDir dir;
    for (const char* table : {"BonusDetailEx", "TmpBonusDetailEx", "CompanyListEx"}) {
        const std::string entry = std::string("Sql/CreateTables/") + table + ".sql";
        std::string bytes;
        ASSERT_TRUE(store.resources()->GetText(bytes, entry)) << entry;
        Put(dir / "src" / entry, bytes);
    }
    Pack(dir / "src", dir / "bin" / "Resources.dat", "{11111111-2222-3333-4444-555555555555}", "Sql");
    CKVResourceDataWorker createOnly("{11111111-2222-3333-4444-555555555555}", Utf8ToWide((dir / "bin").string() + "/"));
    CKVDataBaseService partial(&store.db(), tables.get(), nullptr, &createOnly);
    {
        CapturedLog log(store.dir().path() / "log");
        EXPECT_NO_THROW(partial.CreateBonusDetailEx());
        EXPECT_NO_THROW(partial.CreateCompanyListEx());
        // Six messages for both rebuilds together; the next check makes sure the one for
        // CompanyListEx is among them.
        EXPECT_EQ(log.Count(" not found."), 6u);
        EXPECT_EQ(log.Count("/Sql/Updates/BuildCompanyListEx.sql not found."), 1u);
    }
    EXPECT_TRUE(store.db().IsTableExist("BonusDetailEx"));
    EXPECT_TRUE(store.db().IsTableExist("CompanyListEx"));

    // A table the filling reads is gone: the rebuild fails to its caller.
    store.db().exec("drop table CompanyList;");
    EXPECT_THROW(service->CreateCompanyListEx(), SQLite::ExceptionThrow);
    store.db().exec("drop table BonusDetail;");
    EXPECT_THROW(service->CreateBonusDetailEx(), SQLite::ExceptionThrow);
}

TEST_F(DataBaseServiceTest, ANewSettingsTableNeedsTheProgramPaths)
{
    // Without paths the EDI defaults cannot be stored under the executable's
    // key: the creation fails and leaves no settings row marked as current.
    ASSERT_EQ(g_pAppPaths, nullptr);
    CKVTablesList catalogue(&store.db(), store.resources());
    EXPECT_THROW(catalogue.CreateTables(), SQLite::ExceptionThrow);
    // The table itself must be gone too: if it stayed, a later start would find it, take it as
    // complete and not write the defaults.
    EXPECT_FALSE(store.db().IsTableExist("Settings"));
    EXPECT_EQ(store.Count("CryptoStorage"), 0);

    // With them the same catalogue writes both.
    CKVTablesList complete(&store.db(), store.resources(), paths.get());
    complete.CreateTables();
    EXPECT_DOUBLE_EQ(GetDBVersion(), 3.62);
    // One row: the store with the EDI defaults.
    EXPECT_EQ(store.Count("CryptoStorage"), 1);
}

}  // namespace
