// The portal and its update service are two services: each keeps its own
// sessions and serves only its own resources, as the portal client meets
// them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client/rest/PortalTestSupport.h"
#include "fakes/FakePortal.h"
#include "rest/CurlWrapper.h"
#include "rest/KVWebService.h"
#include "shared/TextConv.h"

namespace {

using kv::fakes::FakePortal;
using Service = FakePortal::Service;

class TwoServices : public kv::test::PortalTest {
protected:
    void SetUp() override
    {
        PortalTest::SetUp();
        portal->SetUpdateServiceUrl(portal->UpdateServiceBaseUrl());
        portal->SetUpdateSettingsAnswer(FakePortal::UpdateSettingsJson(3, 62, 0, 1));
        service->SetUpdateServiceUrl(portal->UpdateServiceBaseUrl());
    }

    // A GET of the path under the selected service's address with the
    // client's session; the HTTP status.
    long Get(int32_t selector, const std::string& path)
    {
        service->SetBaseSelector(selector);
        service->cURLFeathcPage(service->MakeUrl(path), CurlWrapper::kGet, true, CKVWebService::kJson);
        return service->m_cURL.m_HttpStatus;
    }

    // Logs out where the client is, then in at the selected service.
    void LogInAt(int32_t selector)
    {
        if (service->IsLoggedIn())
            service->LogOut();
        service->SetBaseSelector(selector);
        ASSERT_TRUE(service->LogInIfNeeded());
    }
};

TEST_F(TwoServices, TheUpdateServiceHasItsOwnAddressAndSessions)
{
    EXPECT_NE(portal->UpdateServiceBaseUrl().rfind(portal->BaseUrl(), 0), 0u);

    // A portal session is refused at the update service.
    LogInAt(0);
    EXPECT_EQ(Get(1, "UpdateSettings"), 401);
    EXPECT_EQ(service->f_ServerJsonErrorMessage, Utf8ToAnsi(FakePortal::kSessionExpired));
    EXPECT_EQ(Get(0, "CompanyList?rowVer=0"), 200);

    // An update-service session is refused at the portal.
    LogInAt(1);
    EXPECT_EQ(Get(1, "UpdateSettings"), 200);
    EXPECT_EQ(Get(0, "CompanyList?rowVer=0"), 401);
    EXPECT_EQ(service->f_ServerJsonErrorMessage, Utf8ToAnsi(FakePortal::kSessionExpired));
    EXPECT_EQ(portal->OpenSessionCount(Service::kUpdate), 1u);
    EXPECT_EQ(portal->OpenSessionCount(Service::kPortal), 0u);
    EXPECT_EQ(portal->IssuedSessions(Service::kUpdate).size(), 1u);
    EXPECT_EQ(portal->IssuedSessions(Service::kPortal).size(), 1u);
    service->SetBaseSelector(1);
    EXPECT_TRUE(service->LogOut());
    EXPECT_EQ(portal->OpenSessionCount(Service::kUpdate), 0u);
}

TEST_F(TwoServices, TheUpdateServiceAnswersItsResourcesOnlyToAGet)
{
    LogInAt(1);
    for (const char* path : {"UpdateSettings", "FileList"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Get(1, path), 200);
        service->SetBaseSelector(1);
        service->cURLFeathcPage(service->MakeUrl(path), CurlWrapper::kPost, true, CKVWebService::kJson);
        EXPECT_EQ(service->m_cURL.m_HttpStatus, 405);
    }
}

TEST_F(TwoServices, EachServiceRefusesTheOthersResources)
{
    LogInAt(1);
    for (const char* path : {"CompanyList?rowVer=0", "Settings?key=UpdateServiceUrl", "Purchase", "ChangePwd"})
        EXPECT_EQ(Get(1, path), 404) << path;
    LogInAt(0);
    for (const char* path : {"UpdateSettings", "FileList", "upd/UpdateSettings"})
        EXPECT_EQ(Get(0, path), 404) << path;
    // A path outside the update service's folder on its port.
    service->SetBaseSelector(1);
    service->cURLFeathcPage(portal->UpdateServiceBaseUrl().substr(0, portal->UpdateServiceBaseUrl().size() - 4) +
                                "UpdateSettings",
                            CurlWrapper::kGet, true, CKVWebService::kJson);
    EXPECT_EQ(service->m_cURL.m_HttpStatus, 404);

    // The fake lists what went to the wrong service, by service.
    const auto wrong = portal->Misdirected();
    EXPECT_EQ(wrong.size(), 8u);
    size_t atUpdate = 0;
    for (const auto& r : portal->Requests(Service::kUpdate))
        atUpdate += r.path == "/upd/Login" || r.path == "/upd/Logout" ? 0 : 1;
    EXPECT_EQ(atUpdate, 5u);
    EXPECT_EQ(portal->RequestCount(Service::kUpdate, "CompanyList"), 1u);
    EXPECT_EQ(portal->RequestCount(Service::kPortal, "UpdateSettings"), 1u);
    EXPECT_EQ(portal->RequestCount("Login"), 2u);
}

TEST_F(TwoServices, FaultsAndOutagesOfOneServiceLeaveTheOther)
{
    portal->SetFault(Service::kUpdate, "Login", FakePortal::Fault::Http(503, "down"));
    service->SetBaseSelector(1);
    EXPECT_FALSE(service->LogInIfNeeded());
    LogInAt(0);
    service->LogOut();

    portal->ClearFaults();
    portal->StopUpdateService();
    service->SetBaseSelector(1);
    EXPECT_FALSE(service->LogInIfNeeded());
    EXPECT_EQ(service->m_cURL.m_HttpStatus, 0);
    LogInAt(0);
    EXPECT_EQ(Get(0, "CompanyList?rowVer=0"), 200);
}

// The stop of the update service ends an answer a fault holds back at once:
// the stop returns, and the client waiting for that answer sees its transfer
// end (it has no time limit of its own here).
TEST_F(TwoServices, StoppingTheUpdateServiceEndsAHangingAnswer)
{
    portal->SetFault(Service::kUpdate, "Login", FakePortal::Fault::Hang());
    service->m_cURL.m_TimeOut = 0;
    service->SetBaseSelector(1);
    bool loggedIn = true;
    {
        std::jthread client([&] { loggedIn = service->LogInIfNeeded(); });
        while (portal->RequestCount(Service::kUpdate, "Login") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        portal->StopUpdateService();
    }
    EXPECT_FALSE(loggedIn);
    EXPECT_EQ(portal->OpenSessionCount(Service::kUpdate), 0u);
    // The portal goes on.
    LogInAt(0);
}

}  // namespace

namespace {

// The log-in body both services (and the hostile update services of the
// update tests) read: the program's name and both versions must be there.
TEST(FakeLogIn, ABodyWithoutTheProgramsNameOrVersionsIsRefused)
{
    int32_t code = 0;
    std::string password;
    const std::string whole =
        R"({"IdInstallPoint":1001,"Password":"demo","AppName":"Kolvane","CurrentVersion":"3.62.0.1","DownloadedVersion":""})";
    ASSERT_TRUE(FakePortal::ReadLogIn(whole, code, password));
    EXPECT_EQ(code, 1001);
    EXPECT_EQ(password, "demo");
    for (const char* member : {"\"AppName\":\"Kolvane\",", "\"CurrentVersion\":\"3.62.0.1\",", ",\"DownloadedVersion\":\"\""}) {
        std::string body = whole;
        body.erase(body.find(member), std::string(member).size());
        EXPECT_FALSE(FakePortal::ReadLogIn(body, code, password)) << body;
    }
}

}  // namespace
