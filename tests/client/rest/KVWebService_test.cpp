#include "rest/KVWebService.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "client/rest/PortalTestSupport.h"
#include "fakes/FakePortalProcess.h"
#include "fakes/HttpTestServer.h"
#include "fakes/RawServer.h"
#include "fakes/TestPki.h"
#include "platform/MessageBox.h"
#include "platform/SecureMemory.h"
#include "shared/JsonXmlHelpers.h"
#include "shared/VersionNumber.h"
#include "support/FreedMemory.h"

namespace {

using kv::fakes::FakePortal;
using kv::test::PortalTest;

std::string Ansi(const char* utf8)
{
    return Utf8ToAnsi(utf8);
}

// --- log-in, password change, log-out over TLS -----------------------------

TEST_F(PortalTest, LogInSendsTheBodyAndEveryLaterRequestCarriesTheSession)
{
    int started = 0;
    service->SigLogInStarted.connect([&] { ++started; });
    ASSERT_TRUE(service->LogInIfNeeded());
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(service->IsLoggedIn());

    const auto requests = portal->Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& login = requests[0];
    EXPECT_EQ(login.method, "POST");
    EXPECT_EQ(login.path, "/Login");
    EXPECT_EQ(login.Header("Kolvane-Session"), "");
    EXPECT_EQ(login.Header("User-Agent"), "Brantex Kolvane Client");
    EXPECT_EQ(login.Header("Accept"), "application/json");
    EXPECT_EQ(login.Header("Content-Type"), "application/json; charset=utf-8");

    rapidjson::Document body;
    body.Parse(login.body.c_str());
    ASSERT_FALSE(body.HasParseError());
    const char* order[] = {"IdInstallPoint", "Password", "AppName", "CurrentVersion", "DownloadedVersion"};
    ASSERT_EQ(body.MemberCount(), 5u);
    size_t i = 0;
    for (auto it = body.MemberBegin(); it != body.MemberEnd(); ++it, ++i)
        EXPECT_STREQ(it->name.GetString(), order[i]);
    EXPECT_EQ(body["IdInstallPoint"].GetInt(), 4711);
    // The Cyrillic password arrives as UTF-8.
    EXPECT_EQ(std::string(body["Password"].GetString()), WideToUtf8(settings.password));
    EXPECT_STREQ(body["AppName"].GetString(), "Brantex Kolvane Client");
    VersionNumber own;
    own.FromProgramVersion();
    EXPECT_EQ(body["CurrentVersion"]["Major"].GetUint(), own.Major);
    EXPECT_EQ(body["CurrentVersion"]["Revision"].GetUint(), own.Revision);
    EXPECT_EQ(body["DownloadedVersion"]["Major"].GetUint(), 1u);
    EXPECT_EQ(body["DownloadedVersion"]["Minor"].GetUint(), 0u);
    EXPECT_EQ(body["DownloadedVersion"]["Build"].GetUint(), 0u);
    EXPECT_EQ(body["DownloadedVersion"]["Revision"].GetUint(), 1u);

    // Already logged in: no second request.
    EXPECT_TRUE(service->LogInIfNeeded());
    EXPECT_EQ(portal->Requests().size(), 1u);

    portal->SetUpdateServiceUrl("https://updates.example/svc");
    EXPECT_EQ(service->GetExchangeProgramUpdateUrlFromServer(), "https://updates.example/svc");
    const auto after = portal->Requests();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].target, "/Settings?key=UpdateServiceUrl");
    ASSERT_EQ(portal->IssuedSessions().size(), 1u);
    EXPECT_EQ(after[1].Header("Kolvane-Session"), portal->IssuedSessions()[0]);
}

TEST_F(PortalTest, LogOutEndsTheSessionOnBothSidesAndSignalsOnce)
{
    int loggedOut = 0;
    service->SigLoggedOut.connect([&] { ++loggedOut; });
    EXPECT_FALSE(service->LogOut());  // not logged in: no request, no signal
    EXPECT_EQ(loggedOut, 0);
    EXPECT_TRUE(portal->Requests().empty());

    ASSERT_TRUE(service->LogInIfNeeded());
    EXPECT_EQ(portal->OpenSessionCount(), 1u);
    EXPECT_TRUE(service->LogOut());
    EXPECT_EQ(loggedOut, 1);
    EXPECT_FALSE(service->IsLoggedIn());
    EXPECT_EQ(service->MakeSessionHeader(), "Kolvane-Session: ");
    EXPECT_EQ(portal->OpenSessionCount(), 0u);
    const auto requests = portal->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].path, "/Logout");
}

TEST_F(PortalTest, LogOutEndsTheLocalSessionEvenWhenThePortalIsGone)
{
    ASSERT_TRUE(service->LogInIfNeeded());
    int loggedOut = 0;
    service->SigLoggedOut.connect([&] { ++loggedOut; });
    service->SetExchangeServerUrl("https://127.0.0.1:1/");
    EXPECT_FALSE(service->LogOut());
    EXPECT_FALSE(service->IsLoggedIn());
    EXPECT_EQ(loggedOut, 1);
    EXPECT_TRUE(service->IsFailed());
    EXPECT_FALSE(service->f_LastError.empty());  // the transfer library's text
}

// The program ends: the transfers are aborted, but the log-out still goes
// out, so the portal's session closes; later transfers stay aborted.
TEST_F(PortalTest, AnAbortedClientStillLogsOut)
{
    ASSERT_TRUE(service->LogInIfNeeded());
    const int64_t timeOut = service->m_cURL.m_TimeOut;
    service->AbortTransfers();
    EXPECT_TRUE(service->GetExchangeProgramUpdateUrlFromServer().empty());
    EXPECT_EQ(service->m_cURL.m_CurlResult, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_TRUE(service->LogOut());
    EXPECT_EQ(portal->OpenSessionCount(), 0u);
    EXPECT_EQ(service->m_cURL.m_TimeOut, timeOut);
    EXPECT_FALSE(service->LogInIfNeeded());
    EXPECT_EQ(service->m_cURL.m_CurlResult, CURLE_ABORTED_BY_CALLBACK);
}

// A portal that stalls the log-out of an ending program holds it for the
// log-out's own deadline, not for the client's time-out.
TEST_F(PortalTest, AnAbortedClientsLogOutEndsAtItsOwnDeadline)
{
    ASSERT_TRUE(service->LogInIfNeeded());
    service->m_cURL.m_TimeOut = 3600;
    portal->SetFault("Logout", FakePortal::Fault::Hang());
    service->AbortTransfers();
    EXPECT_FALSE(service->LogOut());
    EXPECT_EQ(service->m_cURL.m_CurlResult, CURLE_OPERATION_TIMEDOUT);
    EXPECT_FALSE(service->IsLoggedIn());
    EXPECT_EQ(service->m_cURL.m_TimeOut, 3600);
}

TEST_F(PortalTest, LogInAnswersThatAreEmptyOrOnlyAQuote)
{
    portal->SetFault("Login", FakePortal::Fault::Http(200, ""));
    EXPECT_FALSE(service->LogInIfNeeded());  // success without an answer: still logged out, no text
    EXPECT_FALSE(service->IsFailed());
    EXPECT_EQ(service->f_LastError, "");
    EXPECT_TRUE(errors.empty());

    portal->SetFault("Login", FakePortal::Fault::Http(200, "\""));
    EXPECT_TRUE(service->LogInIfNeeded());
    EXPECT_EQ(service->MakeSessionHeader(), "Kolvane-Session: ");
    portal->ClearFaults();
    portal->ClearRequests();
    EXPECT_FALSE(service->LogOut());  // an empty session: no request
    EXPECT_TRUE(portal->Requests().empty());
}

TEST_F(PortalTest, WrongPasswordLeavesTheClientLoggedOutWithThePortalsMessage)
{
    settings.password = L"неверный";
    EXPECT_FALSE(service->LogInIfNeeded());
    EXPECT_FALSE(service->IsLoggedIn());
    EXPECT_TRUE(service->IsFailed());
    EXPECT_EQ(service->f_LastError, Ansi(FakePortal::kBadCredentials));
    EXPECT_EQ(service->f_ServerJsonErrorMessage, Ansi(FakePortal::kBadCredentials));
    EXPECT_EQ(service->f_ServerJsonErrorCode, 1001);
    EXPECT_EQ(service->f_ServerJsonErrorStatus, "Unauthorized");
    EXPECT_TRUE(service->IsHandledError());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], service->f_LastError);
    EXPECT_EQ(CountInLog("Url=" + portal->BaseUrl() + "Login, f_LastError="), 1u);
    EXPECT_EQ(CountInLog("f_ServerJsonErrorCode=1001, f_ServerJsonErrorStatus=Unauthorized"), 1u);
    extraSecrets.push_back("неверный");
}

TEST_F(PortalTest, PasswordChangeNeedsTheCurrentPasswordAndLeavesTheSessionAlone)
{
    const std::string current = WideToAnsi(settings.password);
    const std::string next = Ansi("Новый-пароль-7");
    extraSecrets = {"Новый-пароль-7", next};

    EXPECT_FALSE(service->ChangePwd(settings.userCode, Ansi("не тот"), next));
    EXPECT_EQ(service->f_LastError, Ansi(FakePortal::kBadCredentials));
    EXPECT_EQ(portal->PasswordOf(settings.userCode), WideToUtf8(settings.password));

    EXPECT_TRUE(service->ChangePwd(settings.userCode, current, next));
    EXPECT_EQ(portal->PasswordOf(settings.userCode), "Новый-пароль-7");
    EXPECT_FALSE(service->IsLoggedIn());

    const auto requests = portal->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/ChangePwd");
    EXPECT_EQ(requests[1].Header("Kolvane-Session"), "");
    rapidjson::Document body;
    body.Parse(requests[1].body.c_str());
    ASSERT_TRUE(body.IsObject());
    const char* order[] = {"Password", "IdInstallPoint", "OldPassWord"};
    size_t i = 0;
    for (auto it = body.MemberBegin(); it != body.MemberEnd(); ++it, ++i)
        EXPECT_STREQ(it->name.GetString(), order[i]);

    // Always the exchange server, whatever the base selector says.
    service->SetBaseSelector(1);
    EXPECT_TRUE(service->ChangePwd(settings.userCode, next, current));
    EXPECT_EQ(portal->PasswordOf(settings.userCode), WideToUtf8(settings.password));
    service->SetBaseSelector(0);
    EXPECT_TRUE(service->LogInIfNeeded());
}

TEST_F(PortalTest, ExpiredSessionGivesThePortalsTextAndKeepsNoAnswer)
{
    ASSERT_TRUE(service->LogInIfNeeded());
    portal->ExpireSessions();
    EXPECT_EQ(service->GetExchangeProgramUpdateUrlFromServer(), "");
    EXPECT_TRUE(service->IsFailed());
    EXPECT_EQ(service->f_LastError, Ansi(FakePortal::kSessionExpired));
    EXPECT_EQ(service->f_ServerJsonErrorStatus, "SessionExpired");
    EXPECT_EQ(errors.size(), 1u);
}

// --- failures of the transfer and of the answer ------------------------------

TEST_F(PortalTest, HttpErrorWithAnHtmlBodyGivesTheStatusText)
{
    ASSERT_TRUE(service->LogInIfNeeded());
    portal->SetFault("Settings", FakePortal::Fault::Http(500, "<html><body>Internal error</body></html>"));
    EXPECT_EQ(service->GetExchangeProgramUpdateUrlFromServer(), "");
    EXPECT_EQ(service->f_LastError, "HTTP error code: 500");
    EXPECT_EQ(service->m_cURL.m_HttpStatus, 500);
    EXPECT_EQ(CountInLog("f_LastError=HTTP error code: 500"), 1u);
}

TEST_F(PortalTest, ErrorWithAJsonBodyWithoutTheHeaderIsStillReadAsAnEnvelope)
{
    ASSERT_TRUE(service->LogInIfNeeded());
    portal->SetFault("Settings", FakePortal::Fault::Http(503, R"({"Message":"Обслуживание","Data":"до 10:00","Code":"7","Status":"Down"})"));
    EXPECT_EQ(service->GetExchangeProgramUpdateUrlFromServer(), "");
    EXPECT_FALSE(service->IsHandledError());
    EXPECT_EQ(service->f_LastError, Ansi("Обслуживание"));
    EXPECT_EQ(service->f_ServerJsonDataMessage, Ansi("до 10:00"));
    EXPECT_EQ(service->f_ServerJsonErrorCode, 0);  // a string is no code
    EXPECT_EQ(service->f_ServerJsonErrorStatus, "Down");
    EXPECT_EQ(service->GetLastErrorText(), L"Обслуживание\nErrorMessage=Обслуживание\nDataMessage=до 10:00\n"
                                           L"ErrorCode=0\nErrorStatus=Down");
    EXPECT_EQ(service->PopLastError(), Ansi("Обслуживание"));
    EXPECT_EQ(service->f_LastError, "");
    EXPECT_TRUE(service->IsFailed());
}

TEST_F(PortalTest, AnyStatusBut200IsAFailure)
{
    ASSERT_TRUE(service->LogInIfNeeded());
    portal->SetFault("Settings", FakePortal::Fault::Http(201, R"({"Message":"Создано","Code":201})"));
    EXPECT_EQ(service->GetExchangeProgramUpdateUrlFromServer(), "");
    EXPECT_TRUE(service->IsFailed());
    EXPECT_EQ(service->f_LastError, Ansi("Создано"));
    EXPECT_EQ(service->f_ServerJsonErrorCode, 201);
}

// An answer with no body has no text of its own: it is told by its status.
TEST_F(PortalTest, NotFoundWithAnEmptyBodyFailsWithItsStatus)
{
    ASSERT_TRUE(service->LogInIfNeeded());
    portal->SetFault("Settings", FakePortal::Fault::Http(404, ""));
    EXPECT_EQ(service->GetExchangeProgramUpdateUrlFromServer(), "");
    EXPECT_TRUE(service->IsFailed());
    EXPECT_EQ(service->f_LastError, "HTTP error code: 404");
    EXPECT_EQ(service->LastFailure().kind, CKVPortalFailure::eKind::kHttpStatus);
    EXPECT_EQ(service->LastFailure().code, 404);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(CountInLog("Url=" + portal->BaseUrl() + "Settings?key=UpdateServiceUrl, f_LastError=HTTP error code: 404, "),
              1u);
}

// The failure's text names the server by its address, never with the user
// name and password the address may carry.
TEST(PortalFailureText, NeverShowsTheCredentialsOfAnAddress)
{
    for (const std::wstring url : {L"https://user:secret@127.0.0.1:8443/api/", L"https://secret@127.0.0.1/",
                                   L"https://127.0.0.1/api/?token=secret#secret", L"user:secret@127.0.0.1/"}) {
        for (const auto kind : {CKVPortalFailure::eKind::kTimedOut, CKVPortalFailure::eKind::kNoConnection,
                                CKVPortalFailure::eKind::kHttpStatus, CKVPortalFailure::eKind::kConnectionEnded}) {
            for (const auto server : {CKVPortalFailure::eServer::kExchangeServer,
                                      CKVPortalFailure::eServer::kUpdateService}) {
                CKVPortalFailure failure;
                failure.kind = kind;
                failure.server = server;
                failure.serverUrl = url;
                failure.code = 503;
                const std::wstring text = PortalFailureText(failure);
                EXPECT_EQ(text.find(L"secret"), std::wstring::npos) << WideToUtf8(text);
                // Every kind names the server, the time-out too.
                EXPECT_NE(text.find(L"127.0.0.1"), std::wstring::npos) << WideToUtf8(text);
            }
        }
    }
}

TEST_F(PortalTest, MalformedAnswerGivesTheParseErrorText)
{
    ASSERT_TRUE(service->LogInIfNeeded());
    portal->SetFault("Settings", FakePortal::Fault::Malformed());
    EXPECT_EQ(service->GetExchangeProgramUpdateUrlFromServer(), "");
    EXPECT_TRUE(service->IsFailed());
    EXPECT_EQ(service->f_LastError.rfind("ParseJsonReturnError: JSON parse error: ", 0), 0u) << service->f_LastError;
    EXPECT_EQ(errors.size(), 1u);

    portal->ClearFaults();
    portal->SetUpdateServiceUrl("");
    portal->SetFault("Settings", FakePortal::Fault::Http(200, "42"));
    EXPECT_EQ(service->GetExchangeProgramUpdateUrlFromServer(), "");
    EXPECT_EQ(service->f_LastError, "Update program url is not a string.");
}

TEST_F(PortalTest, ACutTransferGivesTheLibrarysTextEvenWhenThePartReadsAsAnEnvelope)
{
    // A server that promises 200 bytes and closes after an error envelope
    // that is whole JSON by itself: the transfer failed, and that is the
    // error, not the envelope's message.
    std::filesystem::create_directories(m_dir.path() / "cut");
    const auto pki = kv::fakes::MakeTestPki(m_dir.path() / "cut");
    kv::fakes::HttpTestServer server(pki.serverCert, pki.serverKey);
    const std::string part = R"({"Message":"Всё в порядке","Code":1})";
    server.server().Get(R"(/.*)", [&part](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_header("Kolvane-Handled-Error", "1");
        res.set_content_provider(200, "application/json", [&part](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0)
                sink.write(part.data(), part.size());
            return false;  // the connection ends here
        });
    });
    server.Start();
    service->m_cURL.m_CaInfo = pki.caCert.string();
    service->SetExchangeServerUrl(server.BaseUrl() + "/");

    EXPECT_EQ(service->GetExchangeProgramUpdateUrlFromServer(), "");
    EXPECT_TRUE(service->IsFailed());
    EXPECT_NE(service->m_cURL.m_CurlResult, CURLE_OK);
    EXPECT_EQ(service->f_LastError, service->m_cURL.GetErrorBufferText());
    EXPECT_FALSE(service->f_LastError.empty());
    EXPECT_EQ(service->f_ServerJsonErrorMessage, "");
    EXPECT_EQ(service->f_ServerJsonErrorCode, 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], service->f_LastError);
}

TEST_F(PortalTest, HungPortalEndsAtTheTimeOutWithTheLibrarysText)
{
    service->m_cURL.m_TimeOut = 1;
    portal->SetFault("Login", FakePortal::Fault::Hang());
    EXPECT_FALSE(service->LogInIfNeeded());
    EXPECT_EQ(service->m_cURL.m_CurlResult, CURLE_OPERATION_TIMEDOUT);
    EXPECT_NE(service->f_LastError.find("timed out"), std::string::npos) << service->f_LastError;
    EXPECT_FALSE(service->IsLoggedIn());
}

// The client tells itself whether a failed request's server answered, as a
// slot of its error signal reads it; an answered request or a failure without
// a request says nothing of an earlier one.
TEST_F(PortalTest, TheClientSaysWhenAServerDidNotAnswer)
{
    using eNoAnswer = CKVWebService::eNoAnswer;
    const std::string base = portal->BaseUrl();
    std::vector<eNoAnswer> seen;
    service->SigError.connect(
        [&](std::string, std::string, std::string, int32_t, std::string) { seen.push_back(service->LastNoAnswer()); });
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::vector<eNoAnswer> signalled;
    } cases[] = {
        {"nothing listens at the address", [&] { service->SetExchangeServerUrl("https://127.0.0.1:1/"); },
         {eNoAnswer::kCouldNotConnect}},
        {"no answer in time",
         [&] {
             service->m_cURL.m_TimeOut = 1;
             portal->SetFault("Login", FakePortal::Fault::Hang());
         },
         {eNoAnswer::kTimedOut}},
        {"an error status", [&] { portal->SetFault("Login", FakePortal::Fault::Http(500, "down")); },
         {eNoAnswer::kNone}},
        // After the time-out above: the refused address and the request
        // without an address are failures of this program.
        {"an address in clear",
         [&] {
             service->m_cURL.m_TimeOut = 1;
             portal->SetFault("Login", FakePortal::Fault::Hang());
             ASSERT_FALSE(service->LogInIfNeeded());
             seen.clear();
             service->SetExchangeServerUrl("http://127.0.0.1:1/");
         },
         {eNoAnswer::kNone, eNoAnswer::kNone}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal->ClearFaults();
        service->m_cURL.m_TimeOut = 5;
        service->SetExchangeServerUrl(base);
        seen.clear();
        c.arrange();
        EXPECT_FALSE(service->LogInIfNeeded());
        EXPECT_EQ(seen, c.signalled);
        EXPECT_EQ(service->LastNoAnswer(), c.signalled.back());
    }
    portal->ClearFaults();
    service->m_cURL.m_TimeOut = 5;
    service->SetExchangeServerUrl("https://127.0.0.1:1/");
    EXPECT_FALSE(service->LogInIfNeeded());
    service->SetExchangeServerUrl(base);
    EXPECT_TRUE(service->LogInIfNeeded());
    EXPECT_EQ(service->LastNoAnswer(), eNoAnswer::kNone);
    EXPECT_EQ(service->RequestTimeOutSeconds(), 5);
}

// Every failed request is sorted where it happens, as a slot of the error
// signal reads it; the library's text or the status goes to the log (an
// answer with no body has its status there too).
TEST_F(PortalTest, EveryFailedRequestIsSortedForItsText)
{
    using eKind = CKVPortalFailure::eKind;
    const std::string base = portal->BaseUrl();
    std::vector<CKVPortalFailure> seen;
    service->SigError.connect(
        [&](std::string, std::string, std::string, int32_t, std::string) { seen.push_back(service->LastFailure()); });
    std::filesystem::create_directories(m_dir.path() / "foreign");
    const kv::fakes::TestPki foreign = kv::fakes::MakeTestPki(m_dir.path() / "foreign", "Unknown Test CA");
    kv::fakes::RawServer untrusted("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ntrue", foreign.serverCert,
                                   foreign.serverKey);
    kv::fakes::RawServer resetting(kv::fakes::RawServer::Behaviour::kResetOnFirstBytes, foreign.serverCert,
                                   foreign.serverKey);
    const struct {
        const char* name;
        std::function<void()> arrange;
        eKind kind;
        int32_t code;
        std::wstring text;
        const char* logged;
    } cases[] = {
        {"an empty body", [&] { portal->SetFault("Login", FakePortal::Fault::Http(503, "")); }, eKind::kHttpStatus,
         503, L"", "HTTP error code: 503"},
        {"a gateway's page", [&] { portal->SetFault("Login", FakePortal::Fault::Http(502, "<html>Bad Gateway</html>")); },
         eKind::kHttpStatus, 502, L"", "HTTP error code: 502"},
        {"the portal's message",
         [&] { portal->SetFault("Login", FakePortal::Fault::Http(500, R"({"Message":"Сбой\u0007 портала"})")); },
         eKind::kPortalMessage, 0, L"Сбой\\x07 портала", nullptr},
        // Line breaks stay line breaks, a tab a blank; a character the
        // code page lacks stays itself.
        {"the portal's message over lines",
         [&] {
             portal->SetFault("Login",
                              FakePortal::Fault::Http(500, R"({"Message":"Сбой портала\r\nКод:\t17 \u2713"})"));
         },
         eKind::kPortalMessage, 0, L"Сбой портала\nКод: 17 \u2713", nullptr},
        {"an untrusted certificate", [&] { service->SetExchangeServerUrl(untrusted.Url()); },
         eKind::kUntrustedCertificate, CURLE_PEER_FAILED_VERIFICATION, L"", "SSL certificate problem"},
        {"a reset", [&] { service->SetExchangeServerUrl(resetting.Url()); }, eKind::kConnectionEnded, -1, L"",
         nullptr},
        {"a closed port", [&] { service->SetExchangeServerUrl("https://127.0.0.1:1/"); }, eKind::kNoConnection,
         CURLE_COULDNT_CONNECT, L"", "Couldn't connect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal->ClearFaults();
        service->SetExchangeServerUrl(base);
        seen.clear();
        c.arrange();
        EXPECT_FALSE(service->LogInIfNeeded());
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].kind, c.kind) << service->f_LastError;
        if (c.code >= 0) {
            EXPECT_EQ(seen[0].code, c.code);
        }
        EXPECT_EQ(seen[0].text, c.text);
        EXPECT_EQ(seen[0].server, CKVPortalFailure::eServer::kExchangeServer);
        EXPECT_FALSE(service->f_LastError.empty());
        if (c.logged) {
            EXPECT_NE(Log().find(c.logged), std::string::npos);
        }
        EXPECT_FALSE(PortalFailureText(seen[0]).empty());
    }
    portal->ClearFaults();
}

TEST_F(PortalTest, SlowAnswerWithinTheTimeOutSucceeds)
{
    service->m_cURL.m_TimeOut = 5;
    portal->SetFault("Login", FakePortal::Fault::Delay(std::chrono::milliseconds(300)));
    EXPECT_TRUE(service->LogInIfNeeded());
}

TEST_F(PortalTest, ThePortalsCertificateIsChecked)
{
    service->m_cURL.m_CaInfo.clear();  // the system's authorities do not know the test CA
    EXPECT_FALSE(service->LogInIfNeeded());
    EXPECT_NE(service->m_cURL.m_CurlResult, 0);
    EXPECT_FALSE(service->f_LastError.empty());
    EXPECT_TRUE(portal->IssuedSessions().empty());
}

TEST_F(PortalTest, DeeplyNestedErrorBodiesAndAnswersFailWithAText)
{
    ASSERT_TRUE(service->LogInIfNeeded());
    // An error body is no envelope when it nests too deep: the status tells.
    portal->SetFault("Settings", FakePortal::Fault::Http(500, std::string(55000, '[') + std::string(55000, ']')));
    EXPECT_EQ(service->GetExchangeProgramUpdateUrlFromServer(), "");
    EXPECT_EQ(service->f_LastError, "HTTP error code: 500");

    std::string objects;
    for (int i = 0; i < 130000; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(130000, '}');
    portal->SetFault("Settings", FakePortal::Fault::Http(200, objects));
    EXPECT_EQ(service->GetExchangeProgramUpdateUrlFromServer(), "");
    EXPECT_EQ(service->f_LastError, "ParseJsonReturnError: " + FormatJsonParseError(JsonTooDeepMessage(), 256 * 5));
    EXPECT_EQ(CountInLog(service->f_LastError), 1u);
}

TEST_F(PortalTest, AnswerOverTheLimitAfterDecompressionFailsTheRequest)
{
    ASSERT_TRUE(service->LogInIfNeeded());
    service->m_cURL.m_MaxResponseBytes = uint64_t{1} << 20;
    // 32 MiB decoded from about 32 KiB on the wire.
    portal->SetFault("Settings", FakePortal::Fault::Gzipped(std::string(size_t{32} << 20, ' ')));
    EXPECT_EQ(service->GetExchangeProgramUpdateUrlFromServer(), "");
    EXPECT_TRUE(service->IsFailed());
    EXPECT_EQ(service->m_cURL.m_CurlResult, CURLE_FILESIZE_EXCEEDED);
    EXPECT_EQ(service->f_LastError, "The answer is larger than 1048576 bytes");
    EXPECT_EQ(CountInLog("f_LastError=The answer is larger than 1048576 bytes"), 1u);
    EXPECT_EQ(errors.back(), service->f_LastError);

    // Within the limit a compressed answer is read as usual.
    portal->SetFault("Settings", FakePortal::Fault::Gzipped("\"https://updates.example/svc\"" + std::string(1000, ' ')));
    EXPECT_EQ(service->GetExchangeProgramUpdateUrlFromServer(), "https://updates.example/svc");
}

TEST_F(PortalTest, OnlyHttpsAddressesAreUsed)
{
    // An http exchange server is refused before the password could go there.
    kv::fakes::HttpTestServer plain;
    plain.server().Post("/Login", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("\"plain-session\"", "application/json");
    });
    plain.Start();
    service->SetExchangeServerUrl(plain.BaseUrl() + "/");
    EXPECT_TRUE(service->IsFailed());
    EXPECT_EQ(service->f_LastError, CKVWebService::kExchangeServerNotHttps);
    EXPECT_EQ(service->GetExchangeServerUrl(), "");
    EXPECT_EQ(errors.back(), CKVWebService::kExchangeServerNotHttps);
    EXPECT_EQ(CountInLog(CKVWebService::kExchangeServerNotHttps), 1u);
    EXPECT_FALSE(service->LogInIfNeeded());
    EXPECT_TRUE(plain.Requests().empty());

    service->SetExchangeServerUrl(portal->BaseUrl());
    ASSERT_TRUE(service->LogInIfNeeded());

    // An update service address from the portal must be https as well.
    for (const char* url : {"http://updates.example/svc", "file:///etc/passwd", "dict://updates.example/d:x", "updates"}) {
        portal->SetUpdateServiceUrl(url);
        EXPECT_EQ(service->GetExchangeProgramUpdateUrlFromServer(), "") << url;
        EXPECT_TRUE(service->IsFailed()) << url;
        EXPECT_EQ(service->f_LastError, CKVWebService::kUpdateServiceNotHttps) << url;
    }
    EXPECT_EQ(CountInLog(CKVWebService::kUpdateServiceNotHttps), 4u);
    service->SetUpdateServiceUrl("http://updates.example/svc");
    EXPECT_EQ(service->GetUpdateServiceUrl(), "");
    EXPECT_EQ(service->f_LastError, CKVWebService::kUpdateServiceNotHttps);
    portal->SetUpdateServiceUrl("HTTPS://updates.example/svc");
    EXPECT_EQ(service->GetExchangeProgramUpdateUrlFromServer(), "HTTPS://updates.example/svc");
}

TEST_F(PortalTest, WithoutAnAddressTheLogSaysTheAddressIsMissing)
{
    service->SetExchangeServerUrl("");
    EXPECT_FALSE(service->LogInIfNeeded());
    EXPECT_EQ(service->f_LastError, "Refused: the address is missing");
    // No server was asked: nothing is told of an answer.
    EXPECT_EQ(service->LastFailure().kind, CKVPortalFailure::eKind::kNoAddress);
    EXPECT_EQ(PortalFailureText(service->LastFailure()).find(L"прислал ответ"), std::wstring::npos);
    // The update service before the portal named it.
    service->SetBaseSelector(1);
    EXPECT_FALSE(service->LogInIfNeeded());
    EXPECT_EQ(service->f_LastError, "Refused: the address is missing");
    EXPECT_EQ(CountInLog("Refused: the address is missing"), 2u);
    EXPECT_EQ(CountInLog("not https"), 0u);
    EXPECT_TRUE(portal->Requests().empty());
}

// A request whose answer is lost after the portal took it: a read is sent
// again by the transfer library, a change never (it fails, told as a lost
// answer that may have been carried out).
TEST_F(PortalTest, AChangeWhoseAnswerIsLostGoesOutOnceAndAReadIsSentAgain)
{
    using eKind = CKVPortalFailure::eKind;
    portal->SetUpdateServiceUrl("https://updates.example/svc");
    const struct {
        const char* name;
        const char* resource;
        const char* method;
        std::function<bool()> send;
        size_t requests;  // of the resource and method that reached the portal
    } cases[] = {
        {"a read", "Settings", "GET", [&] { return !service->GetExchangeProgramUpdateUrlFromServer().empty(); }, 2},
        {"a post", "BankDetails", "POST",
         [&] { return service->BankDetailsPost(1, "40702810500000000009", "040025225", false); }, 1},
        {"a put", "ProdContract", "PUT",
         [&] { return service->ProdContractSignPut("{7E9A1C3B-5D2F-4A6C-8B0E-1F3D5C7A9B22}", 5, 1, true); }, 1},
        {"a delete", "BankDetails", "DELETE", [&] { return service->BankDetailsDelete(31, 401); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal->ClearFaults();
        service->LogOut();
        ASSERT_TRUE(service->LogInIfNeeded());
        // A read first leaves a connection open for the next request.
        ASSERT_FALSE(service->GetExchangeProgramUpdateUrlFromServer().empty());
        portal->ClearRequests();
        portal->SetFault(c.resource, FakePortal::Fault::DropAnswer(c.method).Once());
        const bool sent = c.send();
        size_t requests = 0;
        for (const auto& r : portal->Requests())
            requests += r.path == std::string("/") + c.resource && r.method == c.method;
        EXPECT_EQ(requests, c.requests);
        if (std::string(c.method) == "GET") {
            EXPECT_TRUE(sent) << service->f_LastError;
        } else {
            EXPECT_FALSE(sent);
            EXPECT_EQ(service->LastFailure().kind, eKind::kAnswerLost) << service->f_LastError;
            EXPECT_TRUE(service->LastFailure().OutcomeUnknown());
            const std::wstring text = PortalFailureText(service->LastFailure());
            EXPECT_NE(text.find(L"ответ на него потерян"), std::wstring::npos) << WideToUtf8(text);
            EXPECT_NE(text.find(L"https://127.0.0.1:"), std::wstring::npos) << WideToUtf8(text);
        }
    }
    portal->ClearFaults();
}

// A change a proxy did not let through (its tunnel refused, or ended before
// the TLS handshake) never reached the portal: its failure is no lost
// answer and leaves no outcome unknown.
TEST_F(PortalTest, AChangeAProxyDidNotLetThroughIsNoLostAnswer)
{
    ASSERT_TRUE(service->LogInIfNeeded());
    for (const char* answer :
         {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 200 Connection established\r\n\r\n"}) {
        SCOPED_TRACE(answer);
        kv::fakes::RawServer proxy(answer);
        settings.useProxy = true;
        settings.proxyHost = L"127.0.0.1";
        settings.proxyPort = proxy.port();
        settings.proxyType = 0;
        service->ApplyProxySettings();
        portal->ClearRequests();
        EXPECT_FALSE(service->BankDetailsPost(1, "40702810500000000009", "040025225", false));
        ASSERT_GT(proxy.Connections(), 0) << "the proxy was not asked";
        EXPECT_TRUE(portal->Requests().empty());
        EXPECT_NE(service->LastFailure().kind, CKVPortalFailure::eKind::kAnswerLost) << service->f_LastError;
        EXPECT_FALSE(service->LastFailure().OutcomeUnknown()) << service->f_LastError;
    }
    settings.useProxy = false;
    service->ApplyProxySettings();
}

// A server's close that crossed a request on a connection that served one
// before: the portal read nothing. A request that changes nothing (the
// log-in, a read) is sent again and works; a change (an edit, an upload's
// portion) still goes out once and fails, told as an answer that never came,
// never as a request the portal took.
TEST_F(PortalTest, ARequestThatChangesNothingIsSentAgainWhenACloseCrossedIt)
{
    using eKind = CKVPortalFailure::eKind;
    const struct {
        const char* name;
        const char* resource;
        const char* method;
        std::function<bool()> send;
        bool resent;
    } cases[] = {
        {"the log-in", "Login", "POST", [&] { return service->LogInIfNeeded(); }, true},
        {"a read", "Settings", "GET", [&] { return !service->GetExchangeProgramUpdateUrlFromServer().empty(); }, true},
        {"an edit", "BankDetails", "POST",
         [&] { return service->BankDetailsPost(1, "40702810500000000009", "040025225", false); }, false},
        {"an upload's portion", "Sale", "POST",
         [&] { return service->PostUploadBody(R"([{"Row":1}])", "Sale"); }, false},
    };
    portal->SetUpdateServiceUrl("https://updates.example/svc");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal->ClearFaults();
        service->LogOut();
        ASSERT_TRUE(service->LogInIfNeeded());
        // A read first leaves a connection open for the next request.
        ASSERT_FALSE(service->GetExchangeProgramUpdateUrlFromServer().empty());
        if (std::string(c.resource) == "Login")
            service->LogOut();  // a read too: the connection stays open
        portal->ClearRequests();
        portal->Uploads().Clear();
        const size_t crossed = portal->ClosesCrossed();
        portal->SetFault(c.resource, FakePortal::Fault::CloseCrossed(c.method).Once());
        const bool sent = c.send();
        ASSERT_EQ(portal->ClosesCrossed(), crossed + 1) << "the close met the request";
        size_t requests = 0;
        for (const auto& r : portal->Requests())
            requests += r.path == std::string("/") + c.resource && r.method == c.method;
        EXPECT_EQ(requests, c.resent ? 2u : 1u);
        EXPECT_EQ(sent, c.resent) << service->f_LastError;
        if (!c.resent) {
            EXPECT_TRUE(portal->Uploads().Edits().empty());
            EXPECT_EQ(portal->Uploads().Posts("Sale"), 0);
            EXPECT_EQ(service->LastFailure().kind, eKind::kAnswerLost) << service->f_LastError;
            EXPECT_TRUE(service->LastFailure().OutcomeUnknown());
            const std::wstring text = PortalFailureText(service->LastFailure());
            EXPECT_EQ(text.find(L"принял"), std::wstring::npos) << WideToUtf8(text);
            EXPECT_NE(text.find(L"Выполнен ли запрос, неизвестно"), std::wstring::npos) << WideToUtf8(text);
        }
    }
    portal->ClearFaults();
}

// The one rule of an unknown outcome: a change that went out and got no
// answer of the portal's own (lost, or a gateway's 502 or 504 in its place);
// every other answered failure, and any failed read, is known.
TEST_F(PortalTest, AGatewaysLostAnswerToAChangeIsAnUnknownOutcome)
{
    const struct {
        const char* name;
        FakePortal::Fault fault;
        bool change;
        bool unknown;
        int carriedOut;  // edits the portal carried out; -1: not looked at (it ends after the client)
    } cases[] = {
        {"a change, the answer lost", FakePortal::Fault::DropAnswer("POST"), true, true, true},
        {"a change, a gateway's 504 after it", FakePortal::Fault::GatewayAnswer(504, "POST"), true, true, true},
        {"a change, a gateway's 502 after it", FakePortal::Fault::GatewayAnswer(502, "POST"), true, true, true},
        {"a change, a gateway's 504 alone", FakePortal::Fault::Http(504, "<html>504</html>"), true, true, false},
        {"a change, 503", FakePortal::Fault::Http(503, ""), true, false, false},
        {"a change, 500", FakePortal::Fault::Http(500, ""), true, false, false},
        {"a change refused", FakePortal::Fault::Http(409, R"({"Message":"Нет."})"), true, false, false},
        {"a read, a gateway's 504", FakePortal::Fault::GatewayAnswer(504, "GET"), false, false, false},
        // No answer in time: "повторите обмен позже" would send the user
        // to the exchange, not to what the window does after it.
        {"a change, no answer in time", FakePortal::Fault::Delay(std::chrono::milliseconds(2500)), true, true, -1},
    };
    service->m_cURL.m_TimeOut = 1;
    portal->SetUpdateServiceUrl("https://updates.example/svc");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal->ClearFaults();
        portal->Uploads().Clear();
        service->LogOut();
        ASSERT_TRUE(service->LogInIfNeeded());
        portal->SetFault(c.change ? "BankDetails" : "Settings", c.fault);
        const bool done = c.change ? service->BankDetailsPost(1, "40702810500000000009", "040025225", false)
                                   : !service->GetExchangeProgramUpdateUrlFromServer().empty();
        EXPECT_FALSE(done);
        EXPECT_EQ(service->LastFailure().OutcomeUnknown(), c.unknown) << service->f_LastError;
        if (c.carriedOut >= 0) {
            EXPECT_EQ(portal->Uploads().Edits().size(), static_cast<size_t>(c.carriedOut));
        }
        const std::wstring text = PortalFailureText(service->LastFailure());
        EXPECT_EQ(text.find(L"повторите обмен позже"), std::wstring::npos) << WideToUtf8(text);
        EXPECT_EQ(text.find(L"Выполнен ли запрос, неизвестно") != std::wstring::npos, c.unknown) << WideToUtf8(text);
        EXPECT_EQ(text.find(L"Повторите попытку позже") != std::wstring::npos,
                  !c.unknown && service->LastFailure().kind == CKVPortalFailure::eKind::kHttpStatus)
            << WideToUtf8(text);
    }
    portal->ClearFaults();
}

// The log never holds the user name and password of a server's address, nor
// a query the configured address carries itself; the request's own
// parameters stay for support to read.
TEST_F(PortalTest, TheLogKeepsNoCredentialsOrKeyOfTheConfiguredAddress)
{
    const std::string base = portal->BaseUrl();  // "https://127.0.0.1:<port>/"
    const std::string host = base.substr(8);
    extraSecrets = {"s3cr3tUser", "s3cr3tPass", "s3cr3tKey"};
    portal->SetFault("Settings", FakePortal::Fault::Http(500, ""));
    const struct {
        std::string configured;
        std::string logged;  // the address in the log
    } cases[] = {
        {"https://s3cr3tUser:s3cr3tPass@" + host, base + "Settings?key=UpdateServiceUrl"},
        {"https://s3cr3tUser@" + host, base + "Settings?key=UpdateServiceUrl"},
        {base + "?token=s3cr3tKey#s3cr3tKey", base + "Settings?key=UpdateServiceUrl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        service->LogOut();
        service->SetExchangeServerUrl(c.configured);
        service->SetBaseSelector(0);
        service->LogInIfNeeded();
        service->GetExchangeProgramUpdateUrlFromServer();
        EXPECT_EQ(service->AddressForLog(service->GetExchangeServerUrl() + "Settings?key=UpdateServiceUrl"), c.logged);
    }
    EXPECT_GE(CountInLog("Url=" + base + "Settings?key=UpdateServiceUrl,"), 2u);
    EXPECT_EQ(CountInLog("s3cr3t"), 0u);
    portal->ClearFaults();
}

TEST(PortalFailureText, AddressesLoseTheirCredentialsAndTheConfiguredKeyOnly)
{
    const std::string base = "https://127.0.0.1:8443/api/";
    const struct {
        std::string url;
        std::string shown;
    } cases[] = {
        {"https://u:p@127.0.0.1:8443/api/BankDetails?rowVer=7", "https://127.0.0.1:8443/api/BankDetails?rowVer=7"},
        {"https://u@h/a?b=c#d", "https://h/a?b=c#d"},
        {"https://h/a@b/c", "https://h/a@b/c"},  // an @ in the path is no user
        {"https://u:p@h", "https://h"},
        {"u:p@h/x", "h/x"},
        {"https://h/x?rowVer=1", "https://h/x?rowVer=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddressWithoutSecrets(c.url), c.shown) << c.url;
    const std::string keyed = "https://u:p@127.0.0.1/api/?key=K#F";
    EXPECT_EQ(AddressWithoutSecrets(keyed + "Login", {base, keyed}), "https://127.0.0.1/api/Login");
    EXPECT_EQ(AddressWithoutSecrets(base + "ProdAct?guidProdAct=G", {base, keyed}), base + "ProdAct?guidProdAct=G");
}

// A change the portal took whose refresh after it failed: what to try again
// is the refresh, never the change.
TEST(PortalFailureText, AChangeDoneWhoseRefreshFailedSaysToRetryTheRefresh)
{
    const std::wstring done = L"Реквизиты контрагента сохранены на портале.";
    const auto failure = [](CKVPortalFailure::eKind kind, int32_t code) {
        CKVPortalFailure f;
        f.kind = kind;
        f.code = code;
        f.timeoutSeconds = 30;
        f.serverUrl = L"https://h/";
        return PortalFailureText(f);
    };
    const struct {
        std::wstring cause;
        std::wstring why;  // the cause as it is kept
    } cases[] = {
        // The mapping's own texts whose advice to try again is joined to
        // the check before it.
        {failure(CKVPortalFailure::eKind::kTimedOut, 0),
         L"Сервер обмена данными https://h/ не ответил за 30 с. Проверьте подключение к интернету."},
        {failure(CKVPortalFailure::eKind::kTransfer, 99),
         L"Запрос к серверу обмена данными https://h/ не выполнен (ошибка передачи 99). Проверьте подключение к "
         L"интернету."},
        {L"Сервер обмена данными https://h/ ответил ошибкой 503. Повторите попытку позже.",
         L"Сервер обмена данными https://h/ ответил ошибкой 503."},
        {L"Сервер обмена данными https://h/ разорвал соединение. Повторите попытку позже.",
         L"Сервер обмена данными https://h/ разорвал соединение."},
        {L"Портал занят", L"Портал занят."},
    };
    for (const auto& c : cases) {
        const std::wstring text = ChangeDoneRefreshFailedText(done, c.cause);
        EXPECT_EQ(text, done + L" Сохранять снова не нужно. Обновить данные программы после этого не удалось: " +
                            c.why + L" Повторите обновление данных позже; они будут обновлены и при следующем обмене.")
            << WideToUtf8(text);
    }
}

TEST(PortalFailureText, ThePortalsMessageKeepsItsLinesAndIsCutAtAWord)
{
    const std::wstring word(70, L'ж');
    const struct {
        std::wstring message;
        size_t max;
        std::wstring shown;
    } cases[] = {
        {L"Строка 1\r\nСтрока 2\rСтрока 3\nконец", 1000, L"Строка 1\nСтрока 2\nСтрока 3\nконец"},
        {L"a\tb\x01" L"c\x7F\x85", 1000, L"a b\\x01c\\x7F\\x85"},
        // A direction override or isolate would turn what follows around
        // when drawn ("отчёт<U+202E>txt.exe" is drawn as "отчётexe.txt").
        {L"отчёт\u202Etxt.exe \u2067x\u2069 \u202Ay\u202C", 1000,
         L"отчёт\\u202Etxt.exe \\u2067x\\u2069 \\u202Ay\\u202C"},
        {L"один два три", 10, L"один два…"},
        {L"один два три", 12, L"один два три"},
        {L"abcdefghij", 5, L"abcd…"},  // no blank within the bound: cut in the word
        // No invisible character in the text itself: it is logged and stored.
        {L"x " + word, 1000, L"x " + word},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShownPortalMessage(c.message, c.max), c.shown) << WideToUtf8(c.message);
    // Every piece of a long text without blanks wraps in the box that shows it.
    const std::wstring text = ShownPortalMessage(std::wstring(1500, L'я'));
    EXPECT_EQ(text.size(), 1000u);
    EXPECT_EQ(text.back(), L'…');
    EXPECT_EQ(text.find(L'\u200B'), std::wstring::npos);
    const std::wstring shown = kv::platform::WithBreakOpportunities(text);
    EXPECT_EQ(shown.size(), 1000u + 999u / 60u);
    size_t run = 0, longest = 0;
    for (const wchar_t ch : shown) {
        run = ch == L'\u200B' ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    EXPECT_LE(longest, 60u);
}

TEST_F(PortalTest, SessionIdsOfAnythingButVisibleCharactersFailTheLogIn)
{
    const std::string refused[] = {"\"abc\r\nX-Injected: 1\"", "\"abc\n\"", "\"a b\"", "\"a\tb\"", "\"ab\x7f\"",
                                   "\"\xd0\x90\xd0\x91\"", std::string("\"ab\0cd\"", 7)};
    for (const std::string& answer : refused) {
        portal->SetFault("Login", FakePortal::Fault::Http(200, answer));
        EXPECT_FALSE(service->LogInIfNeeded()) << answer;
        EXPECT_FALSE(service->IsLoggedIn()) << answer;
        EXPECT_TRUE(service->IsFailed()) << answer;
        EXPECT_EQ(service->f_LastError, CKVWebService::kBadSessionId) << answer;
        EXPECT_EQ(service->MakeSessionHeader(), "Kolvane-Session: ") << answer;
    }
    EXPECT_EQ(CountInLog(CKVWebService::kBadSessionId), std::size(refused));
    portal->ClearFaults();
    ASSERT_TRUE(service->LogInIfNeeded());
    EXPECT_EQ(service->GetExchangeProgramUpdateUrlFromServer(), "");  // no address set: an empty answer
    for (const auto& request : portal->Requests())
        EXPECT_EQ(request.Header("X-Injected"), "");
}

// The portal runs as a process of its own here, so that every copy of the
// password or the session id in this process's freed memory is the client's.
TEST(PortalSecrets, LogInLeavesNoPasswordOrSessionIdInFreedMemory)
{
    if (!kv::test::kCanSeeFreedMemory)
        GTEST_SKIP() << "freed memory is told apart only under AddressSanitizer";
    SetAnsiCodePage(1251);
    kv::test::TempDir dir;
    const auto logFile = kv::SetupLogging(dir.path() / "log");
    uint8_t random[8];
    ASSERT_TRUE(kv::platform::FillRandom(random, sizeof(random)));
    // Built in place, so that no freed temporary of the test holds its end.
    kv::test::TestPortalSettings settings;
    settings.password = L"Длинный-пароль-для-проверки-";
    settings.password.reserve(settings.password.size() + 2 * sizeof(random));
    for (const uint8_t b : random) {
        settings.password += L"0123456789abcdef"[b >> 4];
        settings.password += L"0123456789abcdef"[b & 15];
    }
    const std::string passwordUtf8 = WideToUtf8(settings.password);
    const std::string passwordAnsi = WideToAnsi(settings.password, 1251);
    kv::fakes::FakePortalProcess portal(std::filesystem::path(KV_BINARY_DIR) / "bin" / "kv_fake_portal",
                                        dir.path() / "portal", settings.userCode, passwordUtf8);
    auto service = std::make_unique<CKVWebService>(&settings, nullptr, nullptr);
    service->m_cURL.m_CaInfo = portal.CaFile();
    service->m_cURL.m_TimeOut = 10;
    service->SetExchangeServerUrl(portal.BaseUrl());
    ASSERT_TRUE(service->LogInIfNeeded()) << service->f_LastError;
    EXPECT_NE(service->GetExchangeProgramUpdateUrlFromServer(), "");  // a request with the session

    std::string header = service->MakeSessionHeader();
    const std::string session = header.substr(std::strlen(CKVWebService::kSessionHeader));
    kv::platform::WipeString(header);
    ASSERT_GE(session.size(), 16u);
    // The sanitizer reuses the first bytes of a freed block: the ends of the
    // secrets are looked for (the random part of the password is at its end).
    const std::wstring& wide = settings.password;
    const struct {
        const char* name;
        std::string tail;
    } secrets[] = {{"password (UTF-8)", passwordUtf8.substr(passwordUtf8.size() - 16)},
                   {"password (ANSI)", passwordAnsi.substr(passwordAnsi.size() - 16)},
                   {"password (wide)", std::string(reinterpret_cast<const char*>(wide.data() + wide.size() - 8),
                                                   8 * sizeof(wchar_t))},
                   {"session id", session.substr(session.size() - 16)}};
    for (const auto& secret : secrets)
        EXPECT_EQ(kv::test::CountInFreedMemory(secret.tail), 0) << secret.name;
    service.reset();
    kv::SilenceLogging();
}

// --- small routines ------------------------------------------------------------

TEST(WebServiceUnits, BaseUrlsSessionIdsAndAnswers)
{
    kv::test::TestPortalSettings settings;
    CKVWebService service(&settings, nullptr, nullptr);
    service.SetExchangeServerUrl("https://portal.example/api");
    EXPECT_EQ(service.GetExchangeServerUrl(), "https://portal.example/api/");
    service.SetExchangeServerUrl("https://portal.example/api/");
    EXPECT_EQ(service.GetExchangeServerUrl(), "https://portal.example/api/");
    service.SetUpdateServiceUrl("");
    EXPECT_EQ(service.GetUpdateServiceUrl(), "");
    service.SetUpdateServiceUrl("https://upd.example");
    EXPECT_EQ(service.MakeUrl("Login"), "https://portal.example/api/Login");
    service.SetBaseSelector(1);
    EXPECT_EQ(service.MakeUrl("FileList"), "https://upd.example/FileList");
    service.SetBaseSelector(2);
    EXPECT_EQ(service.MakeUrl("Login"), "");

    struct {
        const char* answer;
        const char* id;
        bool accepted;
    } cases[] = {{"\"abc\"", "abc", true},       {"abc", "abc", true},   {"\"", "", true},
                 {"\"a\\\"b\"", "a\\\"b", true}, {"\"a b\"", "", false}, {"\"a\r\n\"", "", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(service.SetSessionId(c.answer), c.accepted) << c.answer;
        EXPECT_EQ(service.MakeSessionHeader(), std::string("Kolvane-Session: ") + c.id) << c.answer;
    }

    // The handled-error header counts by its exact name, its value in any case.
    service.m_cURL.m_ResponseHeaders = {{"kolvane-handled-error", "yes"}};
    EXPECT_FALSE(service.IsHandledError());
    service.m_cURL.m_ResponseHeaders = {{"Kolvane-Handled-Error", "YES"}};
    EXPECT_TRUE(service.IsHandledError());
    service.m_cURL.m_ResponseHeaders = {{"Kolvane-Handled-Error", "no"}};
    EXPECT_FALSE(service.IsHandledError());

    EXPECT_TRUE(IsTrueAnswer("true"));
    EXPECT_TRUE(IsTrueAnswer("TRUE"));
    EXPECT_FALSE(IsTrueAnswer("1"));
    EXPECT_FALSE(IsTrueAnswer("\"true\""));
}

TEST(WebServiceUnits, ProxySettingsReachTheHttpClientAsLibraryValues)
{
    kv::test::TestPortalSettings settings;
    settings.useProxy = true;
    settings.proxyHost = L"proxy.local";
    settings.proxyPort = 3128;
    settings.proxyUser = L"user";
    settings.proxyPassword = L"proxy-secret";
    settings.proxyType = 4;
    settings.proxyAuth = 8;
    CKVWebService service(&settings, nullptr, nullptr);
    service.ApplyProxySettings();
    EXPECT_EQ(service.m_cURL.m_ProxyHost, "proxy.local");
    EXPECT_EQ(service.m_cURL.m_ProxyPort, "3128");
    EXPECT_EQ(service.m_cURL.m_ProxyUserName, "user");
    EXPECT_EQ(service.m_cURL.m_ProxyPassword, "proxy-secret");
    EXPECT_EQ(service.m_cURL.m_ProxyType, 6);  // SOCKS4A
    EXPECT_EQ(service.m_cURL.m_ProxyAuth, static_cast<int32_t>(CURLAUTH_ANYSAFE));

    settings.useProxy = false;
    service.ApplyProxySettings();
    EXPECT_EQ(service.m_cURL.m_ProxyHost, "");
    EXPECT_EQ(service.m_cURL.m_ProxyPassword, "");
    EXPECT_EQ(service.m_cURL.m_ProxyType, -1);
    EXPECT_EQ(service.m_cURL.m_ProxyAuth, 0);

    const int32_t types[] = {0, 1, 4, 5, 6, 7};
    for (int32_t p = 0; p < 6; ++p)
        EXPECT_EQ(CKVWebService::ProxyTypeOfPosition(p), types[p]);
    const int32_t auth[] = {0, 1, 2, 16, 4, 8, 32};
    for (int32_t p = 0; p < 7; ++p)
        EXPECT_EQ(CKVWebService::ProxyAuthOfPosition(p), auth[p]);
    EXPECT_EQ(CKVWebService::ProxyAuthOfPosition(7), static_cast<int32_t>(CURLAUTH_ANY));
    EXPECT_EQ(CKVWebService::ProxyAuthOfPosition(7) & CURLAUTH_DIGEST_IE, 0);
}

TEST(WebServiceUnits, OnALanClientLogInAndLogOutAreTheLanClients)
{
    kv::test::TestPortalSettings settings;
    kv::test::FakeNetClient net;
    g_pNetClient = &net;
    CKVWebService service(&settings, nullptr, nullptr);
    service.SetExchangeServerUrl("https://127.0.0.1:1/");
    service.ApplyProxySettings();
    g_pNetClient = nullptr;
    EXPECT_EQ(service.GetNetClient(), &net);
    EXPECT_FALSE(service.IsNetClientMode());  // the record is not active

    settings.netClientActive = true;
    EXPECT_TRUE(service.IsNetClientMode());
    int loggedOut = 0;
    service.SigLoggedOut.connect([&] { ++loggedOut; });
    EXPECT_TRUE(service.LogInIfNeeded());
    EXPECT_TRUE(service.m_LoggedIn);
    EXPECT_EQ(service.m_cURL.m_HttpStatus, 0);  // no portal request was made
    EXPECT_FALSE(service.IsFailed());

    EXPECT_FALSE(service.LogOut());
    EXPECT_EQ(loggedOut, 1);
    EXPECT_FALSE(service.IsLoggedIn());
    EXPECT_EQ(net.calls, (std::vector<std::string>{"LogIn", "LogOut", "Disconnect"}));

    net.logInSucceeds = false;
    EXPECT_FALSE(service.LogInIfNeeded());
}

}  // namespace
