// A program folder with its INI file, a data folder, the built resource
// archive, a recording message prompt, an identity of the test's own and the
// log in a temporary folder; checks at the end that the log holds no key
// material.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AppPaths.h"
#include "KVConnection.h"
#include "KVCryptKey.h"
#include "KVResourceDataWorker.h"
#include "LogSetup.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "platform/InstallIdentity.h"
#include "platform/MessagePrompt.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"

namespace kv::test {

// Thrown in place of ending the process, so that a test can catch it and check the exit code.
struct ExitRequested {
    int code;
};

class RecordingPrompt : public kv::platform::IMessagePrompt {
public:
    void ShowError(const std::wstring& text, const std::wstring&) override { shown.push_back(text); }
    std::vector<std::wstring> shown;
};

// Gives the same answers on every machine, whatever volume is asked for. A test that changes sid
// should add the new text to secrets, which lists only the default one.
class TestIdentity : public kv::platform::IInstallIdentity {
public:
    std::wstring sid = L"S-1-22-1-4242";
    uint32_t serial = 0x5eed1234;
    bool GetCurrentUserSidString(esapi::SecureStringW& out) override
    {
        out.assign(sid.begin(), sid.end());
        return true;
    }
    bool GetVolumeSerialNumber(const std::wstring&, uint32_t& out) override
    {
        out = serial;
        return true;
    }
};

// Swaps process-wide hooks for the test's own in SetUp and puts them back or clears them in
// TearDown, so tests of this fixture cannot share a process in parallel.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Logging starts first, so that whatever the later steps write is covered by the check at
        // the end.
        m_logFile = kv::SetupLogging(m_dir / "log");
        kv::platform::SetMessagePrompt(&prompt);
        // The exception leaves through the code that asked to exit. If that is the connection's
        // constructor, its destructor never runs and connection stays unset.
        kv::platform::SetExitHandler([](int code) { throw ExitRequested{code}; });
        m_previousIdentity = kv::platform::SetInstallIdentity(identity);
        programFolder = m_dir / "prog";
        dataFolder = m_dir / "data";
        std::filesystem::create_directories(programFolder);
        std::filesystem::create_directories(dataFolder);
        // Must be written before ini.Load, which reads the folder from it.
        WriteFileBytes(programFolder / "Kolvane.ini", "[Settings]\nDataFolder=" + dataFolder.string() + "\n");
        ini.Load(Utf8ToWide(programFolder.string() + "/"));
        paths = std::make_unique<CAppPaths>(&ini);
        resources = std::make_unique<CKVResourceDataWorker>(
            CKVResourceDataWorker::DefaultPassword(), Utf8ToWide((std::filesystem::path(KV_BINARY_DIR) / "bin").string() + "/"));
        exePath = Utf8ToWide((programFolder / "Kolvane").string());
    }

    void TearDown() override
    {
        // The connection goes first: it was given raw pointers to paths and resources.
        connection.reset();
        if (g_pDataBase) {  // left by a connection whose constructor ended the "process"
            delete g_pDataBase;
            g_pDataBase = nullptr;
        }
        // Cleared only when it points to this fixture's object, which is destroyed after TearDown
        // and would leave the global dangling.
        if (g_pAppPaths == paths.get())
            g_pAppPaths = nullptr;
        if (g_pResourceData == resources.get())
            g_pResourceData = nullptr;
        kv::platform::SetMessagePrompt(nullptr);
        kv::platform::SetExitHandler({});
        kv::platform::SetInstallIdentity(m_previousIdentity);
        // Read after the connection is closed, so that messages written while closing are searched
        // too.
        const std::string log = ReadFileBytes(m_logFile);
        kv::SilenceLogging();
        // Nothing secret reaches the log: no key text, key literal, user text
        // or stored value.
        for (const std::string& secret : secrets)
            EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds " << secret;
    }

    // Opens the database with candidates that all are the given path.
    void Open(const std::wstring& path)
    {
        // One entry for each kind from 0 to 2; at() throws for a higher kind.
        Open(std::vector<std::wstring>{path, path, path});
    }
    void Open(std::vector<std::wstring> candidates)
    {
        // Keys are noted before opening, so the log is checked for them even if opening fails.
        for (const auto& c : candidates)
            RememberKeyOf(c);
        // The callback holds its own copy of the candidates, so it stays valid after this call
        // returns. On a repeated Open the new connection is built before the old one is destroyed,
        // unless Close was called.
        connection = std::make_unique<CKVConnection>(paths.get(), resources.get(),
                                                     [candidates](int kind) { return candidates.at(static_cast<size_t>(kind)); });
    }
    void Close() { connection.reset(); }

    std::string KeyLiteral(const std::wstring& path)
    {
        CKVCryptKey key;
        key.SetPath(path);
        const auto literal = key.GetDBKeyLiteral();
        return std::string(literal.data(), literal.size());
    }
    void RememberKeyOf(const std::wstring& path)
    {
        const std::string literal = KeyLiteral(path);
        // Leaves out the first three characters and keeps the next 64, so the key is found in the
        // log even without what surrounds it in the literal.
        secrets.push_back(literal.substr(3, 64));
    }
    std::string Log() const { return ReadFileBytes(m_logFile); }
    std::filesystem::path DbFile() const { return dataFolder / "Kolvane.db3"; }

    // Declared first and so destroyed last, after the members that work with files in it.
    TempDir m_dir;
    std::filesystem::path m_logFile;
    std::filesystem::path programFolder;
    std::filesystem::path dataFolder;
    RecordingPrompt prompt;
    // Shared, so a test can change the sid or serial after SetUp has installed it.
    std::shared_ptr<TestIdentity> identity = std::make_shared<TestIdentity>();
    std::shared_ptr<kv::platform::IInstallIdentity> m_previousIdentity;
    // Stands before paths, which keeps its address; likewise paths and resources stand before
    // connection.
    CIniSettings ini;
    std::unique_ptr<CAppPaths> paths;
    std::unique_ptr<CKVResourceDataWorker> resources;
    std::unique_ptr<CKVConnection> connection;
    std::wstring exePath;
    // Tests may append their own texts. An empty one would fail the check, as it is found in any
    // log.
    std::vector<std::string> secrets{"Kolvane-Ravolt32", "S-1-22-1-4242"};
};

}  // namespace kv::test
