// The acts refresh against the fake portal, into the program's database.
#include <gtest/gtest.h>

#include "Dialogs/acts/ActsModel.h"
#include "Dialogs/grid/ConcreteGrids.h"
#include "KVTablesList.h"
#include "client/DbTestEnv.h"
#include "client/Dialogs/acts/ActsTestSupport.h"
#include "client/rest/PortalTestSupport.h"
#include "fakes/FakeDesktop.h"
#include "rest/KVWebService.h"

namespace {

using Fault = kv::fakes::FakePortal::Fault;

// Runs the real web service client against a fake portal and the database that the base fixture
// opens as the program's own.
class ActsRefreshTest : public kv::test::DbTest {
protected:
    void SetUp() override
    {
        // The base class comes first: the folder, the resources and the connection used below are
        // its members.
        DbTest::SetUp();
        Open(exePath);
        ASSERT_NE(g_pDataBase, nullptr);
        portal = std::make_unique<kv::fakes::FakePortal>(m_dir / "pki");
        portal->SeedDemoData(settings.userCode, WideToUtf8(settings.password));
        web = std::make_unique<CKVWebService>(&settings, resources.get(), g_pDataBase);
        // The CA file and the address of the fake portal must both be in place before the first
        // request.
        web->m_cURL.m_CaInfo = portal->CaFile().string();
        web->m_cURL.m_TimeOut = 60;
        web->SetExchangeServerUrl(portal->BaseUrl());
        web->SetTablesList(connection->GetTablesList());
    }
    // The client goes before the portal it talks to. The session ids have to be read while the
    // portal still exists, and secrets must be complete before the base TearDown runs. The portal
    // is null when SetUp stopped at its assertion, since TearDown runs even then.
    void TearDown() override
    {
        web.reset();
        if (portal)
            for (const std::string& s : portal->IssuedSessions())
                secrets.push_back(s);
        secrets.push_back(WideToUtf8(settings.password));
        portal.reset();
        DbTest::TearDown();
    }

    kv::test::FakeDesktop desktop;
    kv::test::TestPortalSettings settings;
    std::unique_ptr<kv::fakes::FakePortal> portal;
    std::unique_ptr<CKVWebService> web;
};

TEST_F(ActsRefreshTest, ARefreshBringsTheActsAndLogsOut)
{
    kv::test::RecordingGridControl mainControl, detailsControl;
    CKVGridModel main(eGridKind::ActsMain), details(eGridKind::ActsDetails);
    main.Create(&mainControl, resources.get(), g_pDataBase);
    details.Create(&detailsControl, resources.get(), g_pDataBase);
    // Only the resources and the table list are filled in; the database is not passed here.
    CKVActsEnvironment env;
    env.resources = resources.get();
    env.tables = connection->GetTablesList();
    CKVActsModel model(main, details, env);
    EXPECT_EQ(main.data.viewRowCount, 0);

    ASSERT_TRUE(RunActsRefresh(*web)) << web->f_LastError;
    EXPECT_FALSE(web->IsLoggedIn());
    // The same order as in the model's own tests: first the filters and range are reset, then the
    // rows are read.
    model.OnRefreshSucceeded();
    ASSERT_TRUE(model.ReloadActs());
    ASSERT_EQ(main.data.viewRowCount, 1);
    EXPECT_EQ(main.data.GetCellText(0, main.data.GetColumnIndex(L"DocNum")), L"А-17");
    EXPECT_GT(model.RangeTo(), 0);
    ASSERT_TRUE(model.OnActSelected(0));
    EXPECT_EQ(details.data.viewRowCount, 2);
    std::vector<uint8_t> pdf;
    CKVActRecord act;
    ASSERT_TRUE(model.GetSelectedAct(act));
    // The documents come with the refresh too, stored under the act's id.
    EXPECT_TRUE(ReadActDocument(kActPdfTable, act.Gid, pdf));
}

TEST_F(ActsRefreshTest, ARefusedLogInOrAFailedStepFails)
{
    settings.password = L"неверный";
    EXPECT_FALSE(RunActsRefresh(*web));
    EXPECT_FALSE(web->GetLastErrorText().empty());
    // The right password is back, so the second refresh can fail only through the fault set on the
    // next line.
    settings.password = L"Пароль-42";
    portal->SetFault("ProdActList", Fault::Http(500, "boom"));
    EXPECT_FALSE(RunActsRefresh(*web));
    // A step that fails after the log-in must not leave the session open.
    EXPECT_FALSE(web->IsLoggedIn());
}

}  // namespace
