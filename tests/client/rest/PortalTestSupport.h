// The portal client against the fake portal: settings of the test's own, a
// LAN client stand-in and the log in a temporary folder, which must not
// hold the password or any session id when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "LogSetup.h"
#include "client/rest/PortalTestSettings.h"
#include "fakes/FakePortal.h"
#include "rest/KVPortalLinks.h"
#include "rest/KVWebService.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"

namespace kv::test {

// The bytes as SQLite's hex() writes them.
inline std::string SqlHex(std::string_view bytes)
{
    // SQLite's hex() gives capital letters and the tests compare the two as text, so the byte 0xAB
    // has to read "AB", not "ab".
    return ToUpperA(BytesToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Scripted by its public fields, which a test may change between calls; the methods that log in or
// out, disconnect, abort or ask the server append their name to calls, so a test can check their
// order.
class FakeNetClient : public IKVNetClientLink {
public:
    bool LogIn() override
    {
        calls.push_back("LogIn");
        loggedIn = logInSucceeds;
        return loggedIn;
    }
    // No update from this stand-in; a test's own stand-in serves one.
    bool UpdateSettings(CKVNetUpdateSettings&) override { return false; }
    bool FilesListUpdate(CKVUpdateFilesInfo&) override { return false; }
    bool DownloadFile(const std::string&, uint64_t, std::vector<uint8_t>&) override { return false; }
    bool LogOut() override
    {
        calls.push_back("LogOut");
        loggedIn = false;
        return true;
    }
    void Disconnect() override { calls.push_back("Disconnect"); }
    void Abort() override { calls.push_back("Abort"); }
    bool IsLoggedIn() const override { return loggedIn; }
    bool GetServerDBDateTime(uint64_t& value, std::string& refusal) override
    {
        calls.push_back("GetServerDBDateTime");
        // Set before the answer is decided, so the caller's text is overwritten on both paths,
        // while value stays untouched when the server does not answer.
        refusal = serverRefusal;
        if (!serverAnswers)
            return false;
        value = serverDate;
        return true;
    }
    std::unique_ptr<IKVNetTableSync> MakeTableSync() override
    {
        calls.push_back("MakeTableSync");
        // Calling an empty std::function would throw, so a test that sets no factory gets a null
        // pointer.
        return makeSync ? makeSync() : nullptr;
    }

    bool logInSucceeds = true;
    bool loggedIn = false;
    bool serverAnswers = true;
    uint64_t serverDate = 0;
    std::string serverRefusal;  // given with a date not answered
    std::function<std::unique_ptr<IKVNetTableSync>()> makeSync;
    std::vector<std::string> calls;
};

class PortalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetAnsiCodePage(1251);
        m_logFile = kv::SetupLogging(m_dir.path() / "log");
        portal = std::make_unique<kv::fakes::FakePortal>(m_dir.path() / "pki");
        // The account comes from the same settings object the service reads, so the log-in matches
        // without further set-up.
        portal->AddAccount(settings.userCode, WideToUtf8(settings.password));
        service = std::make_unique<CKVWebService>(&settings, nullptr, nullptr);
        service->m_cURL.m_CaInfo = portal->CaFile().string();
        service->m_cURL.m_TimeOut = 5;
        service->SetExchangeServerUrl(portal->BaseUrl());
        service->SigError.connect([this](std::string text, std::string, std::string, int32_t, std::string) {
            errors.push_back(text);
        });
    }

    void TearDown() override
    {
        // The service goes first, while the portal it talks to still exists.
        service.reset();
        // Copied before the portal is destroyed; the pointer is null if SetUp ended before
        // creating it.
        const std::vector<std::string> sessions = portal ? portal->IssuedSessions() : std::vector<std::string>();
        portal.reset();
        // Read once service and portal are gone, so that lines written during their destruction
        // are searched too.
        const std::string log = Log();
        kv::SilenceLogging();
        std::vector<std::string> secrets = sessions;
        secrets.push_back(WideToUtf8(settings.password));
        // The same password can have different bytes in the ANSI code page and in UTF-8, so both
        // spellings are searched for.
        secrets.push_back(WideToAnsi(settings.password));
        secrets.insert(secrets.end(), extraSecrets.begin(), extraSecrets.end());
        for (const std::string& secret : secrets) {
            // Searching for an empty string succeeds at position 0, which would fail the test for
            // nothing.
            if (!secret.empty()) {
                EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds a secret";
            }
        }
    }

    std::string Log() const { return ReadFileBytes(m_logFile); }
    // Error lines of the log written since the mark.
    size_t CountInLog(const std::string& text) const
    {
        const std::string log = Log();
        size_t n = 0;
        // Counts occurrences in the whole log, not lines; the search resumes one character on, so
        // overlapping matches count: "aa" is found twice in "aaa".
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }

    // Declared first and so destroyed last, after the portal and the service whose files lie in
    // it.
    TempDir m_dir;
    std::filesystem::path m_logFile;
    TestPortalSettings settings;
    std::unique_ptr<kv::fakes::FakePortal> portal;
    std::unique_ptr<CKVWebService> service;
    std::vector<std::string> errors;
    // A test adds its own values here, and TearDown checks that the log holds none of them.
    std::vector<std::string> extraSecrets;
};

}  // namespace kv::test
