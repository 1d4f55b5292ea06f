/*
 * Runs RunBonusRefresh against a fake portal and a real database, then checks the outcome it
 * returns, the rows it leaves and whether the session is closed. The fixture starts the portal
 * first, points a web service at the portal's address and certificate, and takes the two down in
 * the reverse order. The tests differ in where the run is made to break: at the log-in, at a
 * portal step, or at the writing of the derived tables.
 */
#include "Dialogs/model/BonusRefresh.h"

#include <gtest/gtest.h>

#include <memory>
#include <sqlcipher/sqlite3.h>

#include "KVTablesList.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "client/DbTestEnv.h"
#include "client/rest/PortalTestSupport.h"
#include "rest/KVWebService.h"

namespace {

class BonusRefreshTest : public kv::test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        Open(exePath);
        ASSERT_NE(g_pDataBase, nullptr);
        portal = std::make_unique<kv::fakes::FakePortal>(m_dir / "pki");
        portal->SeedDemoData(settings.userCode, WideToUtf8(settings.password));
        service = std::make_unique<CKVWebService>(&settings, resources.get(), g_pDataBase);
        service->m_cURL.m_CaInfo = portal->CaFile().string();
        service->m_cURL.m_TimeOut = 60;
        service->SetExchangeServerUrl(portal->BaseUrl());
        service->SetTablesList(connection->GetTablesList());
    }
    void TearDown() override
    {
        // The service goes first because it is set to the portal's address. The issued sessions
        // are read before the portal is destroyed, and the secrets list is complete before the
        // base TearDown runs.
        service.reset();
        // The portal is null when the database assertion ended SetUp early; TearDown runs even
        // then.
        if (portal)
            for (const std::string& s : portal->IssuedSessions())
                secrets.push_back(s);
        secrets.push_back(WideToUtf8(settings.password));
        portal.reset();
        DbTest::TearDown();
    }
    // The argument is pasted after "from", so it may carry a condition as well, as in
    // "BonusDetailEx where IdCompany = 99".
    int64_t Count(const std::string& table) { return g_pDataBase->execAndGet("select count(*) from " + table).getInt64(); }

    kv::test::TestPortalSettings settings;
    std::unique_ptr<kv::fakes::FakePortal> portal;
    std::unique_ptr<CKVWebService> service;
};

}  // namespace

TEST_F(BonusRefreshTest, ASuccessfulRefreshRebuildsTheBonusTablesAndLogsOut)
{
    const BonusRefreshResult result = RunBonusRefresh(*service, g_pDataBase, connection->GetTablesList());
    EXPECT_EQ(result.outcome, BonusRefreshResult::Succeeded) << WideToUtf8(result.errorText);
    EXPECT_GT(Count("BonusDetail"), 0);
    EXPECT_GT(Count("BonusDetailEx"), 0);
    EXPECT_GT(Count("CompanyListEx"), 0);
    EXPECT_FALSE(service->IsLoggedIn());
}

TEST_F(BonusRefreshTest, AFailedLogInEndsWithoutLogOut)
{
    // SetUp seeded the portal with the former password, so changing it only now makes the two
    // sides differ.
    settings.password = L"не тот";
    const BonusRefreshResult result = RunBonusRefresh(*service, g_pDataBase, connection->GetTablesList());
    EXPECT_EQ(result.outcome, BonusRefreshResult::NotLoggedIn);
    EXPECT_FALSE(result.errorText.empty());
    for (const auto& request : portal->Requests())
        EXPECT_EQ(request.path.find("Logout"), std::string::npos) << request.path;
    EXPECT_EQ(Count("BonusDetail"), 0);
}

TEST_F(BonusRefreshTest, AFailingStepIsReportedAndTheDerivedTablesStay)
{
    // A marker row: finding it once afterwards shows that the failed step left the derived table
    // as it was.
    g_pDataBase->exec("insert into BonusDetailEx (IdCompany, Name) values (99, 'прежняя строка');");
    portal->SetFault("BonusDetail", kv::fakes::FakePortal::Fault::Http(500, "<html>down</html>"));
    const BonusRefreshResult result = RunBonusRefresh(*service, g_pDataBase, connection->GetTablesList());
    EXPECT_EQ(result.outcome, BonusRefreshResult::Failed);
    EXPECT_EQ(Count("BonusDetailEx where IdCompany = 99"), 1);
    EXPECT_FALSE(service->IsLoggedIn());
}

TEST_F(BonusRefreshTest, ARefusedWriteOfTheDerivedTablesIsTheRefreshsFailure)
{
    // The derived tables go to a database that takes no writes.
    SQLite::Database readOnly(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    readOnly.exec("create table TmpBonusDetailEx (IdCompany INTEGER);");
    readOnly.exec("PRAGMA query_only=1");
    BonusRefreshResult result;
    ASSERT_NO_THROW(result = RunBonusRefresh(*service, &readOnly, connection->GetTablesList()));
    EXPECT_EQ(result.outcome, BonusRefreshResult::Failed);
    EXPECT_FALSE(result.errorText.empty());
    EXPECT_FALSE(service->IsLoggedIn());

    // The program's database refuses only the filling of one derived table:
    // the scripts that fill it fail, everything else of the rebuild works.
    for (std::string table : {"BonusDetailEx", "CompanyListEx"}) {
        SCOPED_TRACE(table);
        // SQLite asks this callback while it compiles a statement, and a denial makes the
        // compilation fail. A C callback cannot capture, so the table's name travels through the
        // user pointer.
        sqlite3_set_authorizer(
            g_pDataBase->getHandle(),
            [](void* refused, int action, const char* name, const char*, const char*, const char*) {
                return action == SQLITE_INSERT && name && *static_cast<const std::string*>(refused) == name
                           ? SQLITE_DENY
                           : SQLITE_OK;
            },
            &table);
        EXPECT_NO_THROW(result = RunBonusRefresh(*service, g_pDataBase, connection->GetTablesList()));
        // Taken off within the same pass, because the callback reads the loop's own string.
        sqlite3_set_authorizer(g_pDataBase->getHandle(), nullptr, nullptr);
        EXPECT_EQ(result.outcome, BonusRefreshResult::Failed);
        // In Russian; SQLite's "not authorized" is in the log only.
        EXPECT_EQ(result.errorText, L"Не удалось обновить таблицы бонусов. Подробности записаны в журнал программы.");
        EXPECT_EQ(Count(table), 0);
        EXPECT_FALSE(service->IsLoggedIn());
    }
}
