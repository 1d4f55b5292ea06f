// The data job: log-in, the portal client's refresh plan into the encrypted
// database, log-out; finished only when every step of the plan was done.
#include <gtest/gtest.h>

#include "client/DbTestEnv.h"
#include "client/rest/PortalTestSupport.h"
#include "rest/KVWebService.h"
#include "update/KVUpdateProgram.h"

namespace {

using kv::fakes::FakePortal;

class DataJobTest : public kv::test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        Open(exePath);
        ASSERT_NE(g_pDataBase, nullptr);
        portal = std::make_unique<FakePortal>(m_dir / "pki");
        portal->SeedDemoData(settings.userCode, WideToUtf8(settings.password));
        service = std::make_unique<CKVWebService>(&settings, resources.get(), g_pDataBase);
        service->m_cURL.m_CaInfo = portal->CaFile().string();
        service->m_cURL.m_TimeOut = 10;
        service->SetTablesList(connection->GetTablesList());
        host.webService = service.get();
        host.exchangeServer = [this] { return portal->BaseUrl(); };
    }

    void TearDown() override
    {
        if (portal) {
            for (const std::string& session : portal->IssuedSessions())
                secrets.push_back(session);
        }
        secrets.push_back(WideToUtf8(settings.password));
        service.reset();
        portal.reset();
        DbTest::TearDown();
    }

    // "finished" or "failed", as the job said.
    std::string Run()
    {
        std::string outcome;
        CKVUpdateData job(host);
        job.SigFinished.connect([&] { outcome += "finished"; });
        job.SigFailed.connect([&] { outcome += "failed"; });
        job.Update();
        return outcome;
    }

    int64_t Count(const std::string& table) { return g_pDataBase->execAndGet("select count(*) from " + table).getInt64(); }

    kv::test::TestPortalSettings settings;
    std::unique_ptr<FakePortal> portal;
    std::unique_ptr<CKVWebService> service;
    CKVUpdateJobHost host;
};

TEST_F(DataJobTest, FinishedOnlyWhenEveryStepOfThePlanWasDone)
{
    // The update job leaves the client at the update service.
    service->SetBaseSelector(1);
    EXPECT_EQ(Run(), "finished");
    EXPECT_GT(Count("CompanyList"), 0);
    EXPECT_EQ(service->GetBaseSelector(), 0);
    EXPECT_FALSE(service->IsLoggedIn());
    EXPECT_EQ(portal->OpenSessionCount(), 0u);
    const auto requests = portal->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().path, "/Login");
    EXPECT_EQ(requests.back().path, "/Logout");

    // One step of the plan fails: the refresh is reported as failed.
    portal->SetFault("BankDetails", FakePortal::Fault::Http(500, "down"));
    EXPECT_EQ(Run(), "failed");
    EXPECT_EQ(portal->OpenSessionCount(), 0u);
    portal->ClearFaults();

    // No log-in: nothing is refreshed.
    portal->SetFault("Login", FakePortal::Fault::Http(503, "unavailable"));
    portal->ClearRequests();
    EXPECT_EQ(Run(), "failed");
    for (const auto& r : portal->Requests())
        EXPECT_EQ(r.path, "/Login");
}

TEST_F(DataJobTest, TheDataGapsCountAsRefreshedOnlyByTheRunThatRefreshedThem)
{
    // Each run after the one before it on the same client.
    struct Case {
        const char* faultAt;  // nullptr: none
        const char* outcome;
        bool gapsRefreshed;
    };
    const Case cases[] = {
        {nullptr, "finished", true},
        {"BankDetails", "failed", true},  // another step failed, the gaps arrived
        {"Login", "failed", false},       // after a run that refreshed them
        {"DataGapList", "failed", false},
        {nullptr, "finished", true},
        {"Login", "failed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faultAt ? c.faultAt : "no fault");
        portal->ClearFaults();
        if (c.faultAt)
            portal->SetFault(c.faultAt, FakePortal::Fault::Http(503, "unavailable"));
        EXPECT_EQ(Run(), c.outcome);
        EXPECT_EQ(service->DataGapsRefreshed(), c.gapsRefreshed);
    }
}

}  // namespace
