// The document-service client against the fake service over TLS on
// 127.0.0.1. The log lives in the test's folder and must not hold a password
// or a session id when a test ends.
#include "sbis/SbisService.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "KVSecretStore.h"
#include "KVSettings.h"
#include "LogSetup.h"
#include "fakes/FakeSbis.h"
#include "fakes/RawServer.h"
#include "sbis/SbisJson.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"

namespace {

using kv::fakes::FakeSbis;

// Short names for the fake's method constants, used both to inject faults and to recognise
// recorded calls, so the two can't drift apart.
const char* const kVersion = FakeSbis::kVersionMethod;
const char* const kLogIn = FakeSbis::kLogInMethod;
const char* const kCertificates = FakeSbis::kCertificatesMethod;
const char* const kList = FakeSbis::kListMethod;
const char* const kRead = FakeSbis::kReadMethod;
const char* const kWrite = FakeSbis::kWriteMethod;
const char* const kPrepare = FakeSbis::kPrepareMethod;
const char* const kExecute = FakeSbis::kExecuteMethod;

std::string A(const char* utf8)
{
    return Utf8ToAnsi(utf8);
}

esapi::SecureStringW W(const std::wstring& text)
{
    return esapi::SecureStringW(text.begin(), text.end());
}

// The overload for UTF-8 text. It goes through UTF-16 first, because widening the bytes one by one
// would break the Cyrillic names and passwords.
esapi::SecureStringW W(const std::string& utf8)
{
    return W(Utf8ToWide(utf8));
}

std::string ToString(const esapi::SecureStringA& text)
{
    return std::string(text.data(), text.size());
}

// A member of the request's "params" (UTF-8 path of object names).
std::string Param(const std::string& body, std::initializer_list<const char*> path)
{
    rapidjson::Document document;
    document.Parse(body.c_str(), body.size());
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("params"))
        return "<none>";
    const rapidjson::Value* value = &document["params"];
    for (const char* name : path) {
        if (!value->IsObject() || !value->HasMember(name))
            return "<none>";
        value = &(*value)[name];
    }
    return value->IsString() ? value->GetString() : "<not a string>";
}

class SbisServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetAnsiCodePage(1251);
        // Logging starts before the fake and the client exist, so that TearDown can search
        // everything they caused to be logged.
        m_logFile = kv::SetupLogging(m_dir.path() / "log");
        fake = std::make_unique<FakeSbis>(m_dir.path() / "pki");
        fake->SetAdministrator(adminLogin, adminPassword);
        fake->SetUser(userLogin, userPassword);
        // The key is computed from the index, so each run gets the same one. From i = 20 on, i *
        // 13 is above 255, and the cast keeps the low eight bits.
        std::vector<uint8_t> key(32);
        for (size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<uint8_t>(0xA5 ^ (i * 13));
        store = std::make_unique<CKVSecretStore>(key.data(), key.size());
        // The settings get a plain pointer to the store, so the store has to be made first and has
        // to outlive them.
        settings = std::make_unique<CKVSettings>(nullptr, store.get());
        // The addresses come from the running fake, which is why it is created before the settings
        // are filled.
        settings->SetEdoAuthServer(W(fake->AuthUrl()));
        settings->SetEdoServer(W(fake->ServiceUrl()));
        settings->SetEdoAdminName(W(adminLogin));
        settings->SetEdoAdminPassword(W(adminPassword));
        settings->SetEdoUserName(W(userLogin));
        settings->SetEdoUserPassword(W(userPassword));
        service = MakeService();
    }

    void TearDown() override
    {
        if (service) {
            // Nothing of the last exchange stays in the HTTP client.
            EXPECT_TRUE(service->m_cURL.m_PostFields.empty());
            EXPECT_TRUE(service->m_cURL.m_ResponseBody.empty());
        }
        // The client goes first, while the fake it talks to still runs. The issued session ids
        // have to be fetched before the fake is destroyed too, since they are needed for the
        // search below.
        service.reset();
        const std::vector<std::string> sessions = fake->IssuedSessions();
        fake.reset();
        // Read after both sides have ended, so that lines written while they shut down are
        // searched as well.
        const std::string log = kv::test::ReadFileBytes(m_logFile);
        kv::SilenceLogging();
        std::vector<std::string> secrets = sessions;
        // A password could be logged as UTF-8 or in the ANSI code page. With Cyrillic letters the
        // bytes differ, so both forms are looked for.
        for (const std::string& password : {adminPassword, userPassword}) {
            secrets.push_back(password);
            secrets.push_back(Utf8ToAnsi(password));
        }
        for (const std::string& secret : secrets)
            EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds a secret";
    }

    std::unique_ptr<CSbisService> MakeService(int64_t timeOut = 20)
    {
        auto made = std::make_unique<CSbisService>(*settings, *store, timeOut);
        // The fake's certificate comes from its own authority, which the HTTP client has to know
        // before the first TLS connection.
        made->m_cURL.m_CaInfo = fake->CaFile().string();
        made->LoadProxySettings();
        // The result is dropped here because one test makes a client with a refused address on
        // purpose. That test calls LoadServerUrls again to see the result.
        made->LoadServerUrls();
        return made;
    }

    std::string StoredSession(CSbisService::eUserCredentialType type)
    {
        const std::string header = ToString(service->GetSessionHeader(type));
        // Cuts the header name off and leaves the id. With no session stored the header still has
        // its name, so the result is "". A header shorter than the name would make substr throw.
        return header.substr(std::string("X-SBISSessionID: ").size());
    }

    void LogInBoth()
    {
        // The administrator logs in first, so in the tests that call this IssuedSessions()[0] is
        // the administrator's session and [1] the user's. A failed assertion here leaves this
        // helper but not the calling test.
        ASSERT_EQ(service->CheckSession(CSbisService::Administrator), 0);
        ASSERT_EQ(service->CheckSession(CSbisService::User), 0);
        fake->ClearCalls();
    }

    std::string Log() const { return kv::test::ReadFileBytes(m_logFile); }

    // Members are destroyed in reverse order. The folder is declared first and so goes last, after
    // the fake, whose key files lie in it.
    kv::test::TempDir m_dir;
    std::filesystem::path m_logFile;
    const std::string adminLogin = "admin@аптека";
    const std::string adminPassword = "Пароль-Админ-1";
    const std::string userLogin = "user@аптека";
    const std::string userPassword = "Пароль-Кассир-2";
    std::unique_ptr<FakeSbis> fake;
    // Store, settings and service are declared in the order in which they depend on each other, so
    // the service is destroyed before what it was given.
    std::unique_ptr<CKVSecretStore> store;
    std::unique_ptr<CKVSettings> settings;
    std::unique_ptr<CSbisService> service;
};

// --- sessions ----------------------------------------------------------------------

TEST_F(SbisServiceTest, BothRolesLogInOnceAndTheirSessionsAreReused)
{
    int started = 0;
    service->SigLogInStarted.connect([&] { ++started; });
    EXPECT_EQ(service->CheckSession(CSbisService::Administrator), 0);
    EXPECT_EQ(service->CheckSession(CSbisService::User), 0);
    // The signal fires once for each log-in, not for each session check: two roles, two log-ins.
    EXPECT_EQ(started, 2);
    ASSERT_EQ(fake->IssuedSessions().size(), 2u);
    EXPECT_EQ(StoredSession(CSbisService::Administrator), fake->IssuedSessions()[0]);
    EXPECT_EQ(StoredSession(CSbisService::User), fake->IssuedSessions()[1]);

    const auto calls = fake->Calls();
    // Four calls, two per role: a session test that is refused, then the log-in. Indexes 0 and 1
    // are the administrator's, 2 and 3 the user's.
    ASSERT_EQ(calls.size(), 4u);
    // No session stored yet: the test goes out without the header, is
    // refused, and the log-in follows on the authorisation endpoint.
    EXPECT_EQ(calls[0].method, kVersion);
    EXPECT_EQ(calls[0].endpoint, "service");
    EXPECT_FALSE(calls[0].hasSessionHeader);
    EXPECT_EQ(calls[1].method, kLogIn);
    EXPECT_EQ(calls[1].endpoint, "auth");
    EXPECT_FALSE(calls[1].hasSessionHeader);
    EXPECT_EQ(Param(calls[1].body, {"Логин"}), adminLogin);
    EXPECT_EQ(Param(calls[1].body, {"Пароль"}), adminPassword);
    EXPECT_EQ(Param(calls[3].body, {"Логин"}), userLogin);
    EXPECT_EQ(Param(calls[3].body, {"Пароль"}), userPassword);

    // Every request: one Accept, one Content-Type, the program's agent.
    for (const auto& request : fake->Requests()) {
        EXPECT_EQ(request.headers.count("Accept"), 1u);
        EXPECT_EQ(request.Header("Accept"), "*/*, application/json-rpc");
        EXPECT_EQ(request.headers.count("Content-Type"), 1u);
        EXPECT_EQ(request.Header("Content-Type"), "application/json-rpc; charset=utf-8");
        EXPECT_EQ(request.Header("User-Agent"), "Brantex Kolvane Client");
        EXPECT_EQ(request.method, "POST");
    }

    // A new client object (the next operation) finds both sessions stored and
    // valid: one test each, no log-in, and its ids start at 1 again.
    fake->ClearCalls();
    // The old client is destroyed here, so the sessions used below can only come from what it left
    // in the store.
    service = MakeService();
    EXPECT_EQ(service->CheckSession(CSbisService::Administrator), 0);
    EXPECT_EQ(service->CheckSession(CSbisService::User), 0);
    const auto again = fake->Calls();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].session, fake->IssuedSessions()[0]);
    EXPECT_EQ(again[1].session, fake->IssuedSessions()[1]);
    EXPECT_NE(again[0].body.find("\"id\":1}"), std::string::npos);
    // The second role's request has id 2: one client numbers its requests in a single sequence,
    // whichever role sends them.
    EXPECT_NE(again[1].body.find("\"id\":2}"), std::string::npos);
    EXPECT_EQ(fake->IssuedSessions().size(), 2u);
    EXPECT_FALSE(service->IsError());
}

TEST_F(SbisServiceTest, ExpiredSessionLogsInAgainOnceAndAClearedOneToo)
{
    LogInBoth();
    fake->ExpireSessions();
    // TestSession just reports the refusal. Logging in again is the work of CheckSession, which is
    // why the stored session is still the expired one afterwards.
    EXPECT_EQ(service->TestSession(CSbisService::User), CSbisService::kSessionRefused);
    EXPECT_EQ(service->GetError().code, FakeSbis::kNotAuthorized);
    EXPECT_EQ(service->GetError().message, A(FakeSbis::kNotAuthorizedText));
    fake->ClearCalls();

    EXPECT_EQ(service->CheckSession(CSbisService::User), 0);
    const auto calls = fake->Calls();
    ASSERT_EQ(calls.size(), 2u);  // refused test, log-in; no second test
    EXPECT_EQ(calls[0].method, kVersion);
    EXPECT_EQ(calls[1].method, kLogIn);
    ASSERT_EQ(fake->IssuedSessions().size(), 3u);
    // The new id must replace the expired one in the store. The administrator's entry is not
    // renewed by a check of the user.
    EXPECT_EQ(StoredSession(CSbisService::User), fake->IssuedSessions()[2]);

    // Cleared sessions: both entries are gone and the next check logs in.
    service->ClearSessions();
    EXPECT_EQ(StoredSession(CSbisService::User), "");
    EXPECT_EQ(StoredSession(CSbisService::Administrator), "");
    EXPECT_EQ(service->CheckSession(CSbisService::Administrator), 0);
    EXPECT_EQ(fake->IssuedSessions().size(), 4u);

    // A refused log-in: the check reports 1 and stores nothing.
    fake->ExpireSessions();
    // Only the fake's password changes. The settings still hold the old one, so the log-in that
    // follows the refused test is refused as well.
    fake->SetUser(userLogin, "другой пароль");
    EXPECT_EQ(service->CheckSession(CSbisService::User), 1);
    EXPECT_TRUE(service->IsError());
    EXPECT_EQ(service->GetError().code, FakeSbis::kBadCredentials);
    EXPECT_EQ(service->GetError().GetMessage(), Utf8ToWide(FakeSbis::kBadCredentialsText));
    EXPECT_EQ(StoredSession(CSbisService::User), "");

    // There is no login to take for this type, so the call returns false.
    EXPECT_FALSE(service->LogInStored(CSbisService::NoCredential));
}

TEST_F(SbisServiceTest, LogInAnswerWithoutASessionIdStoresNothing)
{
    fake->SetLogInResult("{\"id\":5}");
    // The exchange itself succeeded, so the log-in returns true although no id could be taken from
    // the result. Success here does not prove that a session is stored.
    EXPECT_TRUE(service->LogInStored(CSbisService::User));
    EXPECT_EQ(StoredSession(CSbisService::User), "");
    // So the next call goes without a session and is refused.
    CSbisVersionInfo info;
    EXPECT_FALSE(service->GetVersionInfo(CSbisService::User, info));
    // The status confirms that the request really went out and was refused by the service, not
    // stopped inside the client.
    EXPECT_EQ(service->m_cURL.m_HttpStatus, 401);
}

// --- the error model ---------------------------------------------------------------

TEST_F(SbisServiceTest, EveryErrorAnswerFailsTheCallAndFillsTheError)
{
    LogInBoth();
    struct Case {
        const char* name;
        FakeSbis::Fault fault;
        int32_t code;
        const char* message;
        const char* type;
        int session;  // TestSession's result
    };
    // The error is taken from the body whatever the HTTP status is. An error given as a plain
    // string gets code -1, an answer without a usable error object leaves code 0 and an empty
    // message, and an error next to a result still fails the call. TestSession gives 1 for the 401
    // answer and 2 for the other failures.
    const Case cases[] = {
        {"internal error, HTTP 500", FakeSbis::Fault::Rpc(500, FakeSbis::kInternalError, "Внутренняя ошибка", "сбой"),
         FakeSbis::kInternalError, "Внутренняя ошибка", "error", 2},
        {"server error, HTTP 500", FakeSbis::Fault::Rpc(500, -32050, "Сервер занят"), -32050, "Сервер занят", "error", 2},
        {"error with HTTP 200", FakeSbis::Fault::Rpc(200, -32099, "Ошибка при статусе 200"), -32099,
         "Ошибка при статусе 200", "error", 2},
        {"error with HTTP 401", FakeSbis::Fault::Rpc(401, FakeSbis::kNotAuthorized, "Нет сессии"), FakeSbis::kNotAuthorized,
         "Нет сессии", "error", 1},
        {"error string, HTTP 200", FakeSbis::Fault::ErrorString(200, "Строка ошибки"), -1, "Строка ошибки", "error", 2},
        {"error string, HTTP 500", FakeSbis::Fault::ErrorString(500, "Строка ошибки"), -1, "Строка ошибки", "error", 2},
        {"no result, HTTP 200", FakeSbis::Fault::NoResult(), 0, "", "", 2},
        {"empty body, HTTP 200", FakeSbis::Fault::Raw(200, ""), 0, "", "", 2},
        {"malformed body, HTTP 200", FakeSbis::Fault::Raw(200, R"({"jsonrpc":"2.0","result":)"), 0, "", "", 2},
        {"result and error, HTTP 200", FakeSbis::Fault::Raw(200, R"({"result":{},"error":{"code":7,"message":"m"}})"), 7,
         "m", "", 2},
        {"HTML, HTTP 502", FakeSbis::Fault::Raw(502, "<html>Bad gateway</html>"), 0, "", "", 2},
    };
    for (const Case& c : cases) {
        fake->SetFault(kVersion, c.fault);
        CSbisVersionInfo info;
        // The output is filled beforehand to show that a failed call leaves the caller's record
        // untouched.
        info.Версия = "kept";
        EXPECT_FALSE(service->GetVersionInfo(CSbisService::User, info)) << c.name;
        EXPECT_TRUE(service->IsError()) << c.name;
        EXPECT_EQ(info.Версия, "kept") << c.name;
        const CSbisError error = service->GetError();
        EXPECT_EQ(error.code, c.code) << c.name;
        EXPECT_EQ(error.message, A(c.message)) << c.name;
        EXPECT_EQ(error.type, c.type) << c.name;
        // The injected fault is still active, so this second request gets the same answer and
        // shows how the session test classes it.
        EXPECT_EQ(service->TestSession(CSbisService::User), c.session) << c.name;

        // A good answer clears the flag but keeps the last error.
        fake->ClearFaults();
        EXPECT_TRUE(service->GetVersionInfo(CSbisService::User, info)) << c.name;
        EXPECT_FALSE(service->IsError()) << c.name;
        EXPECT_EQ(info.Версия, "24.1100") << c.name;
        // GetError still describes the earlier failure after a good call. Ask IsError first; a
        // nonzero code alone says nothing about the latest call.
        EXPECT_EQ(service->GetError().code, c.code) << c.name;
    }
    // The data member of the service's error object.
    fake->SetFault(kVersion, FakeSbis::Fault::Rpc(500, -32010, "m", "d"));
    CSbisVersionInfo info;
    EXPECT_FALSE(service->GetVersionInfo(CSbisService::User, info));
    // The service's own error number comes from the nested data object, where the fake sends 32010
    // for the code -32010.
    EXPECT_EQ(service->GetError().data.error_code, 32010);
    EXPECT_EQ(service->GetError().data.classid, "{8a1e2c6d-sbis-fake}");
    EXPECT_EQ(service->GetError().GetDetails(), L"d");
}

TEST_F(SbisServiceTest, ProtocolErrorsOfTheServiceWithEachStatus)
{
    LogInBoth();
    struct Case {
        const char* name;
        std::string body;
        int32_t code;
    };
    const Case cases[] = {
        {"parse error", "{not json", FakeSbis::kParseError},
        {"invalid request: no version", R"({"method":"СБИС.ИнформацияОВерсии","params":{},"id":9})", FakeSbis::kInvalidRequest},
        {"invalid request: params an array", R"({"jsonrpc":"2.0","method":"СБИС.ИнформацияОВерсии","params":[],"id":9})",
         FakeSbis::kInvalidRequest},
        {"method not found", R"({"jsonrpc":"2.0","method":"СБИС.Удалить","params":{},"id":9})", FakeSbis::kMethodNotFound},
        {"invalid params", R"({"jsonrpc":"2.0","method":"СБИС.СписокСертификатов","params":{"Фильтр":{}},"id":9})",
         FakeSbis::kInvalidParams},
        {"document not found", R"({"jsonrpc":"2.0","method":"СБИС.ПрочитатьДокумент","params":{"Документ":{"Идентификатор":"x"}},"id":9})",
         FakeSbis::kNotFound},
    };
    for (int status : {200, 500}) {
        fake->SetErrorStatus(status);
        for (const Case& c : cases) {
            // The request body is set by hand, past the builder, because the builder can't produce
            // these malformed requests. It must be set again in each pass, since nothing of an
            // exchange stays in the client.
            service->m_cURL.m_PostFields = c.body;
            // The one well-formed case reads a document, which is done with the administrator's
            // session. The other bodies go out with the user's.
            const bool administrator = c.body.find("ПрочитатьДокумент") != std::string::npos;
            const esapi::SecureStringA answer = service->PostRequest(
                administrator ? CSbisService::Administrator : CSbisService::User, true, service->GetServerUrl(1));
            EXPECT_TRUE(answer.empty()) << c.name << " " << status;
            EXPECT_TRUE(service->IsError()) << c.name << " " << status;
            // The same error code is expected under 200 and 500, so the client must not decide by
            // the status whether an answer is an error.
            EXPECT_EQ(service->m_cURL.m_HttpStatus, status) << c.name;
            EXPECT_EQ(service->GetError().code, c.code) << c.name << " " << status;
            EXPECT_EQ(service->GetError().type, "error") << c.name;
            EXPECT_FALSE(service->GetError().message.empty()) << c.name;
        }
    }
}

TEST_F(SbisServiceTest, AHungServiceTimesOut)
{
    // A limit of two seconds instead of the usual twenty keeps the wait for the hanging answer
    // short. The new client needs its own log-in check afterwards.
    service = MakeService(2);
    LogInBoth();
    fake->SetFault(kVersion, FakeSbis::Fault::Hang());
    CSbisVersionInfo info;
    EXPECT_FALSE(service->GetVersionInfo(CSbisService::Administrator, info));
    EXPECT_TRUE(service->IsError());
    EXPECT_EQ(service->m_cURL.m_CurlResult, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(service->GetError().code, 0);  // nothing came to read
    // 2 means that the session could not be tested. It differs from 1, a refused log-in, because a
    // timeout says nothing about whether the session is valid.
    EXPECT_EQ(service->CheckSession(CSbisService::Administrator), 2);
}

TEST_F(SbisServiceTest, AnAnswerBeyondTheBoundEndsTheTransfer)
{
    LogInBoth();
    EXPECT_EQ(service->m_cURL.m_MaxResponseBytes, kSbisMaxAnswerBytes);
    // The real bound is checked above and then lowered to 4096 bytes, so an answer of a little
    // over 8000 is enough to pass it.
    service->m_cURL.m_MaxResponseBytes = 4096;
    fake->SetFault(kVersion, FakeSbis::Fault::Raw(200, R"({"jsonrpc":"2.0","result":")" + std::string(8000, 'x') + "\"}"));
    CSbisVersionInfo info;
    EXPECT_FALSE(service->GetVersionInfo(CSbisService::User, info));
    EXPECT_EQ(service->m_cURL.m_CurlResult, CURLE_FILESIZE_EXCEEDED);
    fake->ClearFaults();
    // The aborted transfer must not spoil the client: the next answer is small, fits the lowered
    // bound and is read normally.
    EXPECT_TRUE(service->GetVersionInfo(CSbisService::User, info));
}

// --- endpoints and proxy ---------------------------------------------------------------

TEST_F(SbisServiceTest, EndpointsThatAreNotHttpsAreRefused)
{
    std::string plain = fake->AuthUrl();
    // Replaces the five letters of "https" with the four of "http", so the address differs in its
    // scheme alone.
    plain.replace(0, 5, "http");
    settings->SetEdoAuthServer(W(plain));
    auto refused = MakeService();
    EXPECT_FALSE(refused->LoadServerUrls());
    // The refused address is left empty, while the good one is still loaded. Index 0 is the log-in
    // address and 1 the service; any other index, such as 2, gives an empty text.
    EXPECT_EQ(refused->GetServerUrl(0), "");
    EXPECT_EQ(refused->GetServerUrl(1), fake->ServiceUrl());
    EXPECT_EQ(refused->GetServerUrl(2), "");
    fake->ClearCalls();
    EXPECT_FALSE(refused->LogInStored(CSbisService::Administrator));
    EXPECT_TRUE(refused->IsError());
    // The client raises this error itself, without any exchange, and code -1 comes with a message
    // that can be shown.
    EXPECT_EQ(refused->GetError().code, -1);
    EXPECT_FALSE(refused->GetError().message.empty());
    EXPECT_TRUE(fake->Calls().empty());  // the password went nowhere
    EXPECT_TRUE(refused->m_cURL.m_PostFields.empty());

    // Another scheme, an empty setting and a bare scheme without a host must each make loading
    // fail.
    for (const std::string& url : {std::string("ftp://127.0.0.1/"), std::string(""), std::string("https://")}) {
        settings->SetEdoServer(W(url));
        EXPECT_FALSE(refused->LoadServerUrls()) << url;
    }
    // The scheme's letter case does not matter.
    std::string upper = fake->ServiceUrl();
    upper.replace(0, 5, "HTTPS");
    settings->SetEdoAuthServer(W(fake->AuthUrl()));
    settings->SetEdoServer(W(upper));
    EXPECT_TRUE(refused->LoadServerUrls());
    EXPECT_EQ(refused->CheckSession(CSbisService::User), 0);
}

TEST_F(SbisServiceTest, ProxySettingsReachTheHttpClient)
{
    EXPECT_EQ(service->m_cURL.m_ProxyHost, "");
    // -1 marks "no proxy". It can't be 0, because the setting value 0 is itself a proxy type, used
    // further down for a proxy that answers CONNECT.
    EXPECT_EQ(service->m_cURL.m_ProxyType, -1);
    EXPECT_EQ(service->m_cURL.m_ProxyAuth, 0);

    settings->SetUseProxyServer(true);
    settings->SetProxyServerName(W(L"прокси.local"));
    settings->SetProxyPort(3128);
    settings->SetProxyUserName(W(L"pu"));
    settings->SetProxyPassword(W(L"pp"));
    settings->SetProxyType(3);
    settings->SetProxyAuthType(1);
    // The HTTP client holds its own copy of the proxy settings, so changes take effect only after
    // this call.
    service->LoadProxySettings();
    EXPECT_EQ(service->m_cURL.m_ProxyHost, A("прокси.local"));
    EXPECT_EQ(service->m_cURL.m_ProxyPort, "3128");
    EXPECT_EQ(service->m_cURL.m_ProxyUserName, "pu");
    EXPECT_EQ(service->m_cURL.m_ProxyPassword, "pp");
    // The stored numbers are the program's own and get translated for libcurl: type 3 becomes
    // SOCKS5 and authentication type 1 becomes Basic.
    EXPECT_EQ(service->m_cURL.m_ProxyType, CURLPROXY_SOCKS5);
    EXPECT_EQ(service->m_cURL.m_ProxyAuth, static_cast<int32_t>(CURLAUTH_BASIC));

    settings->SetUseProxyServer(false);
    service->LoadProxySettings();
    EXPECT_EQ(service->m_cURL.m_ProxyHost, "");
    // Switching the proxy off must empty the copied password too, although the settings still hold
    // it.
    EXPECT_EQ(service->m_cURL.m_ProxyPassword, "");
    EXPECT_EQ(service->m_cURL.m_ProxyType, -1);
}

// A write told as possibly done is one that reached the service: a proxy
// that refuses the tunnel, or whose tunnel ends before the TLS handshake,
// carried nothing there (its CONNECT is no request of the service's), while
// a write the service took and whose answer was lost may be done.
TEST_F(SbisServiceTest, OnlyAWriteThatReachedTheServiceIsToldAsPossiblyDone)
{
    LogInBoth();
    struct Case {
        const char* name;
        const char* proxyAnswer;  // nullptr: no proxy
        bool reached;
    };
    const Case cases[] = {
        {"the proxy refuses the tunnel", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", false},
        {"the proxy's tunnel ends before the handshake", "HTTP/1.1 200 Connection established\r\n\r\n", false},
        {"the service took it and its answer was lost", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake->ClearFaults();
        fake->ClearCalls();
        // Declared inside the loop, so each case has its own proxy and it is gone before the next
        // case starts.
        std::unique_ptr<kv::fakes::RawServer> proxy;
        if (c.proxyAnswer) {
            proxy = std::make_unique<kv::fakes::RawServer>(c.proxyAnswer);
            settings->SetUseProxyServer(true);
            settings->SetProxyServerName(W(L"127.0.0.1"));
            settings->SetProxyPort(proxy->port());
            settings->SetProxyType(0);
        } else {
            settings->SetUseProxyServer(false);
            // The fake takes the write and then drops the connection once. To the client this is a
            // failed call, although the service has the request.
            fake->SetFault(kWrite, FakeSbis::Fault::DropAnswer().Times(1));
        }
        service->LoadProxySettings();
        CSbisDocument document;
        document.SetNumber("A-7");
        EXPECT_FALSE(service->WriteDocument(document));
        if (proxy) {
            // Without this check the zero calls expected below could also mean that the client
            // never tried the proxy.
            ASSERT_GT(proxy->Connections(), 0) << "the proxy was not asked";
        }
        EXPECT_EQ(fake->Calls().size(), c.reached ? 1u : 0u);
        // The message is the only place where the two kinds of failure differ for the caller. The
        // phrase says that the answer to the request was lost, and it may appear only when the
        // service was reached.
        const std::wstring told = AnsiToWide(service->GetError().message);
        EXPECT_EQ(told.find(L"ответ на него потерян") != std::wstring::npos, c.reached) << WideToUtf8(told);
    }
    settings->SetUseProxyServer(false);
    service->LoadProxySettings();
}

// --- listing ---------------------------------------------------------------------------

std::string Document(const std::string& id, const std::string& number, int state = 1, const std::string& extra = "")
{
    // The extra text is placed before the closing brace as it is, so it has to begin with a comma,
    // as in ,"Вложение":[...].
    return R"({"Идентификатор":")" + id + R"(","Номер":")" + number + R"(","Состояние":{"Код":")" + std::to_string(state) +
           R"(","Название":"с"})" + extra + "}";
}

TEST_F(SbisServiceTest, ListingFollowsThePagesWithTheAdministratorsSession)
{
    LogInBoth();
    for (int i = 0; i < 23; ++i)
        fake->AddDocument(Document("d" + std::to_string(i), "N-" + std::to_string(i)));
    CSbisDocumentFilter filter;
    // The list starts with one leftover entry. The expected size of 23, not 24, shows that the
    // listing replaces what was there.
    std::vector<CSbisDocument> list(1);
    ASSERT_TRUE(service->GetDocumentList(list, filter));
    ASSERT_EQ(list.size(), 23u);
    for (int i = 0; i < 23; ++i)
        EXPECT_EQ(list[i].Номер, "N-" + std::to_string(i));
    const auto calls = fake->Calls();
    // 23 documents at 10 a page take pages 0, 1 and 2, with 10, 10 and 3 documents.
    ASSERT_EQ(calls.size(), 3u);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].method, kList);
        EXPECT_EQ(calls[i].session, fake->IssuedSessions()[0]);
        EXPECT_EQ(Param(calls[i].body, {"Фильтр", "Навигация", "Страница"}), std::to_string(i));
        EXPECT_EQ(Param(calls[i].body, {"Фильтр", "Навигация", "РазмерСтраницы"}), "10");
    }
    // The caller's filter is advanced in place and stays at the last page read. The next listing
    // must start at page 0 again, which the ten documents checked below confirm.
    EXPECT_EQ(filter.Навигация.Страница.Text, "2");

    // A later page that fails: false, the first page's documents stay.
    fake->ClearCalls();
    // The first page passes and the second fails, so the list is left partly filled. The return
    // value has to be checked before the list is used.
    fake->SetFault(kList, FakeSbis::Fault::Rpc(500, FakeSbis::kInternalError, "сбой").After(1));
    EXPECT_FALSE(service->GetDocumentList(list, filter));
    EXPECT_TRUE(service->IsError());
    EXPECT_EQ(list.size(), 10u);
    EXPECT_EQ(fake->Calls().size(), 2u);
}

TEST_F(SbisServiceTest, ListingStopsAfterPageOneThousand)
{
    LogInBoth();
    fake->SetFault(kList, FakeSbis::Fault::Raw(
                              200, R"({"jsonrpc":"2.0","result":{"Документ":[],"Навигация":{"ЕстьЕще":"Да"}},"id":1})"));
    CSbisDocumentFilter filter;
    std::vector<CSbisDocument> list;
    EXPECT_TRUE(service->GetDocumentList(list, filter));
    const auto calls = fake->Calls();
    // The answer promises more pages forever, so only the limit ends the loop. Pages 0 to 1000
    // make 1001 requests, and reaching the limit still counts as success.
    ASSERT_EQ(calls.size(), 1001u);
    EXPECT_EQ(Param(calls.back().body, {"Фильтр", "Навигация", "Страница"}), "1000");

    // Far more documents than a listing takes: a failure, not a crash.
    std::string many = R"({"jsonrpc":"2.0","result":{"Документ":[)";
    // The "<=" makes one document more than the limit, the smallest number that has to fail.
    for (size_t i = 0; i <= CSbisService::kMaxListedDocuments; ++i)
        many += i ? ",{}" : "{}";
    many += R"(]},"id":1})";
    fake->SetFault(kList, FakeSbis::Fault::Raw(200, many));
    EXPECT_FALSE(service->GetDocumentList(list, filter));
    EXPECT_TRUE(service->IsError());
    EXPECT_FALSE(service->GetError().message.empty());
}

// --- existence test ----------------------------------------------------------------------

TEST_F(SbisServiceTest, ExistenceTestFollowsNumberStateAndAnnulments)
{
    LogInBoth();
    const std::string annul = R"({"Тип":"АннулПредлож"})";
    const std::string clarify = R"({"Тип":"УведУточ"})";
    struct Case {
        const char* name;
        std::vector<std::string> documents;
        bool exists;
        std::vector<std::string> read;  // ids read in full
    };
    // A listed document counts when its number matches exactly, its state is suitable, and its
    // annulment offers do not outnumber the notices. One offer and one notice leave it live; two
    // offers and one notice annul it, and the search goes on. The first live document ends the
    // search, so later ones are not read.
    const Case cases[] = {
        {"nothing listed", {}, false, {}},
        {"live, no attachments", {Document("a", "A-7", 3)}, true, {"a"}},
        {"each state that counts",
         {Document("a", "A-7", 2), Document("b", "A-7", 4), Document("c", "A-7", 7)},
         true,
         {"a"}},
        {"state 5 is never read", {Document("a", "A-7", 5)}, false, {}},
        {"another number is skipped", {Document("a", "A-70", 3)}, false, {}},
        {"one annulment answered by one notice",
         {Document("a", "A-7", 3, R"(,"Вложение":[)" + annul + "," + clarify + "]")},
         true,
         {"a"}},
        {"annulled, the next one counts",
         {Document("a", "A-7", 3, R"(,"Вложение":[)" + annul + "," + annul + "," + clarify + "]"), Document("b", "A-7", 2)},
         true,
         {"a", "b"}},
        {"annulled, nothing else",
         {Document("a", "A-7", 3, R"(,"Вложение":[)" + annul + "]")},
         false,
         {"a"}},
    };
    for (const Case& c : cases) {
        fake->ClearDocuments();
        for (const std::string& document : c.documents)
            fake->AddDocument(document);
        fake->ClearCalls();

        CSbisDocumentFilter filter;
        EXPECT_EQ(service->DocumentExists(filter, "A-7"), c.exists) << c.name;
        EXPECT_FALSE(service->IsError()) << c.name;
        // The test puts the number into the caller's filter as its mask, so the filter is changed
        // by the call.
        EXPECT_EQ(filter.Маска, "A-7") << c.name;
        std::vector<std::string> read;
        for (const auto& call : fake->Calls()) {
            // The listing narrows the candidates by number and state, and the attachments are
            // judged from the full reading. The recorded reads therefore show which documents got
            // past the first stage.
            if (call.method == kRead)
                read.push_back(Param(call.body, {"Документ", "Идентификатор"}));
            else
                EXPECT_EQ(call.method, kList) << c.name;
            EXPECT_EQ(call.session, fake->IssuedSessions()[0]) << c.name;
        }
        EXPECT_EQ(read, c.read) << c.name;
        EXPECT_EQ(Param(fake->Calls().front().body, {"Фильтр", "Маска"}), "A-7") << c.name;
    }
}

TEST_F(SbisServiceTest, ADraftWithTheNumberIsNamedButDoesNotCount)
{
    LogInBoth();
    fake->AddDocument(Document("other", "A-70", 1));
    fake->AddDocument(Document("draft", "A-7", 1));
    fake->AddDocument(Document("later", "A-7", 1));
    CSbisDocumentFilter filter;
    // The stale entry must disappear: the draft list is rebuilt by each call and not appended to.
    std::vector<std::string> drafts = {"stale"};
    EXPECT_FALSE(service->DocumentExists(filter, "A-7", &drafts));
    EXPECT_FALSE(service->IsError());
    // Every draft of the number, in the order listed.
    EXPECT_EQ(drafts, (std::vector<std::string>{"draft", "later"}));
    // A live document with the number counts; no draft is named for another number.
    fake->AddDocument(Document("live", "A-7", 3));
    EXPECT_TRUE(service->DocumentExists(filter, "A-7", &drafts));
    // No document has this number, so the drafts found by the earlier calls must not be reported
    // again.
    EXPECT_FALSE(service->DocumentExists(filter, "B-1", &drafts));
    EXPECT_TRUE(drafts.empty());
}

TEST_F(SbisServiceTest, ExistenceTestThatCouldNotReadACandidateHasFailed)
{
    LogInBoth();
    // The first candidate cannot be read; the second is read and annulled.
    fake->AddDocument(Document("a", "A-7", 3));
    fake->AddDocument(Document("b", "A-7", 3, R"(,"Вложение":[{"Тип":"АннулПредлож"}])"));
    // The fault applies once, so the second document is still read. A good answer normally clears
    // the error flag, and here the failure of the first read has to survive it.
    fake->SetFault(kRead, FakeSbis::Fault::Rpc(500, FakeSbis::kInternalError, "Сбой чтения").Times(1));
    CSbisDocumentFilter filter;
    EXPECT_FALSE(service->DocumentExists(filter, "A-7"));
    EXPECT_TRUE(service->IsError());  // not "absent": the act must not be sent
    EXPECT_EQ(service->GetError().message, A("Сбой чтения"));

    // The listing itself failing.
    fake->SetFault(kList, FakeSbis::Fault::Rpc(200, FakeSbis::kInternalError, "Сбой списка"));
    // The answer has HTTP status 200, yet its error object makes the existence test fail as well.
    // A caller must look at IsError before taking false to mean "absent".
    EXPECT_FALSE(service->DocumentExists(filter, "A-7"));
    EXPECT_TRUE(service->IsError());
    EXPECT_EQ(service->GetError().message, A("Сбой списка"));
}

// --- sending an act ------------------------------------------------------------------------

std::string CertificateJson(const std::string& inn, const std::string& validTo, const std::string& thumbprint)
{
    return R"({"ДвоичныеДанные":"TUlJQg==","ДействителенПо":")" + validTo +
           R"(","ДействителенС":"01.01.2020","Должность":"Директор","ИНН":")" + inn +
           R"(","Издатель":"УЦ","Квалифицированный":"Да","Название":"Подпись","Отпечаток":")" + thumbprint +
           R"(","СерийныйНомер":"01","ФИО":"Иванов И. И.","Ключ":{"Активирован":"Да","СпособАктивации":"Облако","Тип":"Сервер"}})";
}

TEST_F(SbisServiceTest, AnActIsWrittenPreparedAndExecutedOnce)
{
    // Three certificates: one of our INN that has expired, one of our INN that is valid, and one
    // of another INN. The service's list leaves out the last, and the selection leaves out the
    // first.
    fake->AddCertificate(CertificateJson("7701234567", "01.01.2020", "OLD1"));
    fake->AddCertificate(CertificateJson("7701234567", "31.12.2999", "GOOD"));
    fake->AddCertificate(CertificateJson("5001234567", "31.12.2999", "OTHER"));
    ASSERT_EQ(service->CheckSession(CSbisService::Administrator), 0);
    ASSERT_EQ(service->CheckSession(CSbisService::User), 0);
    fake->ClearCalls();

    CSbisParticipant ours;
    ours.IsLegalEntity = true;
    ours.SetInn(L"7701234567", CSbisParticipant::LegalEntityPart);
    ours.SetKpp(L"770101001", CSbisParticipant::LegalEntityPart);
    CSbisParticipant recipient;
    recipient.IsLegalEntity = true;
    recipient.SetInn(L"7702000000", CSbisParticipant::LegalEntityPart);
    recipient.SetKpp(L"770201001", CSbisParticipant::LegalEntityPart);

    CSbisDocumentFilter filter;
    filter.НашаОрганизация = ours;
    filter.Контрагент = recipient;
    filter.IncludeOurOrganization = true;
    filter.IncludeCounterparty = true;
    ASSERT_FALSE(service->DocumentExists(filter, "A-7"));
    ASSERT_FALSE(service->IsError());

    std::vector<CSbisCertificate> certificates;
    ASSERT_TRUE(service->GetCertificates(esapi::SecureStringA("7701234567"), true, certificates));
    // The service filters by INN and qualification but not by date, so the expired certificate is
    // still in the list.
    ASSERT_EQ(certificates.size(), 2u);
    CSbisCertificate signer;
    ASSERT_TRUE(SelectSigningCertificate(certificates, signer, "7701234567"));
    EXPECT_EQ(signer.Отпечаток, "GOOD");

    CSbisDocument act;
    act.SetDate("05.03.2021");
    act.SetOutgoing();
    act.SetKindShipmentOut();
    act.SetNumber("A-7");
    act.SetOurOrganization(ours);
    act.SetCounterparty(recipient);
    // The number travels inside the XML. The record's own Номер is not part of the write request,
    // as checked further down.
    const std::string actXml = "<Файл><Документ НомДок=\"A-7\"/></Файл>";
    act.AddAttachment("DP_IAKTPRM.xml", actXml.data(), actXml.size());
    act.AddAttachment("ON_SFACT.xml", "<invoice/>", 10);
    ASSERT_TRUE(service->WriteDocument(act));
    // The answer is read back into the same record. The identifier given by the service is needed
    // for the later steps.
    ASSERT_FALSE(act.Идентификатор.empty());
    EXPECT_EQ(act.Вложение.size(), 2u);
    EXPECT_EQ(act.Дата.Text, "05.03.2021");
    EXPECT_EQ(act.Состояние.Код.Number, 1);
    EXPECT_TRUE(act.НашаОрганизация.IsLegalEntity);

    // The later steps get a new record with the identifier, state, date, parties and stage. The
    // attachments are not sent a second time.
    CSbisDocument sending;
    sending.Идентификатор = act.Идентификатор;
    sending.Состояние = act.Состояние;
    sending.SetDate(act.Дата.Text);
    sending.SetOurOrganization(ours);
    sending.SetCounterparty(recipient);
    CSbisStage stage;
    stage.Название = A("Отправка");
    CSbisAction send;
    send.Название = A("Отправить");
    send.SetRequiresSigning(true);
    send.SetRequiresDecryption(false);
    send.SetRequiresComment(false);
    send.SetOutgoing();
    send.Сертификат.push_back(signer);
    stage.Действие.push_back(send);
    sending.Этап.push_back(stage);

    // Each step works on its own copy, because a successful call overwrites the record with the
    // answer. Executing the prepared answer would send the service's stage and not ours.
    CSbisDocument prepare = sending;
    ASSERT_TRUE(service->PrepareAction(prepare));
    ASSERT_EQ(prepare.Этап.size(), 1u);
    EXPECT_EQ(prepare.Этап[0].Название, A("Отправка"));
    CSbisDocument execute = sending;
    ASSERT_TRUE(service->ExecuteAction(execute));
    EXPECT_EQ(execute.Идентификатор, act.Идентификатор);
    // The document has moved from state 1, written, to state 3, sent. From then on it counts for
    // the existence test.
    EXPECT_EQ(execute.Состояние.Код.Number, 3);
    EXPECT_EQ(execute.Состояние.Название, A("Отправлен"));

    // Which session each step used, and what the steps carried.
    const auto calls = fake->Calls();
    const std::string admin = fake->IssuedSessions()[0], user = fake->IssuedSessions()[1];
    for (const auto& call : calls) {
        // Listing and reading use the administrator's session. Certificates, writing, preparing
        // and executing use the user's.
        const bool byAdministrator = call.method == kList || call.method == kRead;
        EXPECT_EQ(call.session, byAdministrator ? admin : user) << call.method;
    }
    // The result can be dereferenced without comparing it with end() because the write was
    // asserted to succeed above.
    const auto& written = *std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.method == kWrite; });
    EXPECT_EQ(Param(written.body, {"Документ", "Тип"}), "ДокОтгрИсх");
    EXPECT_EQ(Param(written.body, {"Документ", "НашаОрганизация", "СвЮЛ", "КПП"}), "770101001");
    EXPECT_EQ(Param(written.body, {"Документ", "Номер"}), "<none>");
    const auto& executed = calls.back();
    EXPECT_EQ(executed.method, kExecute);
    EXPECT_NE(executed.body.find(R"("Сертификат":[{"Название":"Подпись","Отпечаток":"GOOD")"), std::string::npos);

    // A document once sent is not written again.
    CSbisDocument again = act;
    EXPECT_FALSE(service->WriteDocument(again));
    EXPECT_EQ(service->GetError().code, FakeSbis::kWrongState);

    // The service has read the act's number from its XML: the act is there
    // now, and a second signing would stop at the existence test.
    fake->SetDocumentNumber(act.Идентификатор, "A-7");
    // A repeated act is recognised only once the service shows its number. The filter is the one
    // used before sending, so the two answers can be compared directly.
    EXPECT_TRUE(service->DocumentExists(filter, "A-7"));
    EXPECT_FALSE(service->IsError());
}

TEST_F(SbisServiceTest, AFailedStepLeavesTheCallersDocumentAsItWas)
{
    LogInBoth();
    CSbisDocument document;
    document.SetDate("05.03.2021");
    document.SetNumber("A-7");
    document.AddAttachment("DP_IAKTPRM.xml", "<a/>", 4);
    // A copy taken before the first failure. The same record goes through all the faults, so a
    // change made by any of them would be seen.
    const CSbisDocument before = document;
    for (const FakeSbis::Fault& fault :
         {FakeSbis::Fault::Rpc(200, FakeSbis::kInternalError, "Ошибка записи"), FakeSbis::Fault::NoResult(),
          FakeSbis::Fault::Rpc(500, FakeSbis::kInvalidParams, "Неверные параметры"),
          FakeSbis::Fault::Rpc(401, FakeSbis::kNotAuthorized, "Нет сессии")}) {
        // Covers an error with status 200, a missing result, an error with 500 and a refused
        // session. None of them may write into the record, not even in part.
        fake->SetFault(kWrite, fault);
        EXPECT_FALSE(service->WriteDocument(document));
        EXPECT_TRUE(service->IsError());
        EXPECT_EQ(document.Номер, before.Номер);
        EXPECT_EQ(document.Дата.Text, before.Дата.Text);
        ASSERT_EQ(document.Вложение.size(), 1u);
        EXPECT_EQ(document.Вложение[0].Идентификатор, before.Вложение[0].Идентификатор);
    }
    fake->SetFault(kPrepare, FakeSbis::Fault::Rpc(200, FakeSbis::kWrongState, "Нельзя"));
    EXPECT_FALSE(service->PrepareAction(document));
    EXPECT_EQ(document.Номер, "A-7");
    // Executing what was never prepared: the service's own refusal.
    fake->ClearFaults();
    // This write succeeds, so the record now carries the service's identifier, and the refusal
    // below concerns a document that exists.
    ASSERT_TRUE(service->WriteDocument(document));
    CSbisStage stage;
    stage.Название = "s";
    CSbisAction action;
    action.Название = "a";
    CSbisCertificate certificate;
    certificate.Отпечаток = "GOOD";
    action.Сертификат.push_back(certificate);
    stage.Действие.push_back(action);
    document.Этап.push_back(stage);
    // The thumbprint is made known to the fake, so that what remains to object to is the missing
    // preparation.
    fake->AddCertificate(CertificateJson("1", "31.12.2999", "GOOD"));
    const std::string id = document.Идентификатор;
    EXPECT_FALSE(service->ExecuteAction(document));
    EXPECT_EQ(service->GetError().code, FakeSbis::kWrongState);
    EXPECT_EQ(document.Идентификатор, id);
    // The stage added by the caller is still there, so the same record can be used again after the
    // refusal.
    EXPECT_EQ(document.Этап.size(), 1u);

    // Reading with an administrator's session into a fresh document.
    CSbisDocument read;
    ASSERT_TRUE(service->ReadDocument(id, read));
    EXPECT_EQ(read.Идентификатор, id);
    EXPECT_EQ(read.Вложение.size(), 1u);
}

TEST_F(SbisServiceTest, AResultOfNullIsNoAnswer)
{
    LogInBoth();
    const std::string null = R"({"jsonrpc":"2.0","result":null,"id":1})";
    // The lambdas give the four calls one signature, so a single loop can check them. The log-in
    // has no document and ignores that argument.
    struct Case {
        const char* method;
        std::function<bool(CSbisService&, CSbisDocument&)> call;
    } cases[] = {
        {kWrite, [](CSbisService& s, CSbisDocument& d) { return s.WriteDocument(d); }},
        {kPrepare, [](CSbisService& s, CSbisDocument& d) { return s.PrepareAction(d); }},
        {kExecute, [](CSbisService& s, CSbisDocument& d) { return s.ExecuteAction(d); }},
        {kLogIn, [](CSbisService& s, CSbisDocument&) { return s.LogInStored(CSbisService::User); }},
    };
    for (const Case& c : cases) {
        fake->ClearFaults();
        fake->SetFault(c.method, FakeSbis::Fault::Raw(200, null));
        CSbisDocument document;
        document.Идентификатор = "d1";
        document.SetNumber("A-7");
        // A null result fails even the log-in, whereas a result object without a session id passed
        // as a success in the earlier test.
        EXPECT_FALSE(c.call(*service, document)) << c.method;
        EXPECT_TRUE(service->IsError()) << c.method;
        EXPECT_EQ(document.Идентификатор, "d1") << c.method;
    }
}

TEST_F(SbisServiceTest, EscapedAnswersReadLikePlainOnes)
{
    LogInBoth();
    fake->SetEscapeNonAscii(true);
    fake->AddDocument(Document("d1", "Акт-1", 3));
    CSbisDocument read;
    ASSERT_TRUE(service->ReadDocument("d1", read));
    EXPECT_EQ(read.Номер, A("Акт-1"));
    CSbisDocumentFilter filter;
    EXPECT_TRUE(service->DocumentExists(filter, A("Акт-1")));
    // The last call is the full reading of the candidate, so the escaped number was decoded well
    // enough to match the one searched for.
    EXPECT_EQ(Param(fake->Calls().back().body, {"Документ", "Идентификатор"}), "d1");
}

TEST_F(SbisServiceTest, TheLogHoldsErrorsButNoSecret)
{
    fake->SetUser(userLogin, "сменили");
    // The user is checked first, so the log receives a refused log-in. The administrator's log-in
    // then shows that the client still works.
    EXPECT_EQ(service->CheckSession(CSbisService::User), 1);
    // The service's refusal names the login.
    EXPECT_NE(AnsiToUtf8(service->GetError().details).find(userLogin), std::string::npos);
    EXPECT_EQ(service->CheckSession(CSbisService::Administrator), 0);
    // Read while the client is still alive, so the lines about the refusal must already be in the
    // file by now.
    const std::string log = Log();
    EXPECT_NE(log.find("CSbisService::PostRequest"), std::string::npos);
    EXPECT_NE(log.find("401"), std::string::npos);
    // The code of the refusal, but not the service's text, which names the login.
    EXPECT_NE(log.find("error code " + std::to_string(FakeSbis::kBadCredentials)), std::string::npos) << log;
    // The login contains Cyrillic letters, so it is searched for in both encodings, as TearDown
    // does with the passwords.
    for (const std::string& login : {userLogin, Utf8ToAnsi(userLogin)})
        EXPECT_EQ(log.find(login), std::string::npos) << log;
    // (TearDown checks that no password and no session id is in it.)
}

}  // namespace
