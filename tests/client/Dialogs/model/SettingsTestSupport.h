// The settings dialog's world for tests: a keyed database with the
// program's catalogue, the live settings over a secret store under the
// program's key, the row versions and variables the wipe needs, and a
// settings object read back from the database as a restarted program would.
#pragma once

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include <memory>
#include <string>
#include <vector>

#include "Dialogs/model/SettingsModel.h"
#include "KVCryptKey.h"
#include "KVCryptoStorage.h"
#include "KVRowVersStore.h"
#include "KVSecretStore.h"
#include "KVSettings.h"
#include "KVTablesList.h"
#include "KVVariables.h"
#include "LogSetup.h"
#include "client/StoreTestSupport.h"
#include "cs/KVNetProtocol.h"
#include "shared/TextConv.h"

namespace kv::test {

// Binding to port 0 lets the system pick an unused UDP port. The socket closes on return, so the
// number is free for a later bind but not reserved.
inline int FreeUdpPort()
{
    asio::io_context context;
    asio::ip::udp::socket socket(context, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return socket.local_endpoint().port();
}

// The settings hold raw pointers to the store and holder. Members are destroyed in reverse order,
// so the settings go first; keep them declared last.
struct StoredSettings {
    std::unique_ptr<CKVSecretStore> store;
    std::unique_ptr<CCryptoStorage> holder;
    std::unique_ptr<CKVSettings> settings;
};

class SettingsWorld {
public:
    SettingsWorld()
    {
        // Set before the log, the tables and the settings are created, so that all of them start
        // under code page 1251.
        SetAnsiCodePage(1251);
        m_log = kv::SetupLogging(m_logDir.path());
        tables = std::make_unique<CKVTablesList>(&db.db(), db.resources(), paths.get());
        tables->CreateTables();
        rowVers = std::make_unique<CRowVersStore>(db.resources());
        rowVers->CreateTable();
        rowVers->Load();
        variables = std::make_unique<CVariables>(db.resources());
        // CreateSecretStore hands its two objects back through raw pointer references; the
        // unique_ptrs below take ownership.
        CKVSecretStore* store = nullptr;
        CCryptoStorage* holder = nullptr;
        CreateSecretStore(paths.get()->GetExePath(), store, holder);
        liveStore.reset(store);
        liveHolder.reset(holder);
        live = std::make_unique<CKVSettings>(nullptr, liveStore.get(), liveHolder.get(), db.resources());
        live->Load();
    }
    // The body runs before any member is destroyed, so logging is silenced while m_logDir still
    // exists.
    ~SettingsWorld() { kv::SilenceLogging(); }

    // The environment of a dialog over this world; `web` may be null.
    CKVSettingsEnvironment Env(CKVWebService* web = nullptr)
    {
        CKVSettingsEnvironment env;
        env.settings = live.get();
        env.db = &db.db();
        env.tables = tables.get();
        env.rowVers = rowVers.get();
        env.variables = variables.get();
        env.web = web;
        env.resources = db.resources();
        const std::wstring exePath = paths.get()->GetExePath();
        // The lambda captures this, so the environment must not outlive the world. Flags and
        // counters are read when it is called: a test can clear storeAvailable after Env() and the
        // next request fails.
        env.makeStore = [this, exePath](std::unique_ptr<CKVSecretStore>& store, std::unique_ptr<CCryptoStorage>& holder) {
            // Counted before the availability check, so refused requests count too.
            ++storesMade;
            if (!storeAvailable)
                return false;
            CKVSecretStore* s = nullptr;
            CCryptoStorage* h = nullptr;
            CreateSecretStore(exePath, s, h);
            store.reset(s);
            holder.reset(h);
            return true;
        };
        env.clearEdiSessions = [this](CKVSettings&) { ++ediClears; };
        env.searchOptions.discoveryAddress = "127.0.0.1";
        // Copied here, unlike storeAvailable: a port or wait changed after Env() doesn't reach an
        // environment already built.
        env.searchOptions.discoveryPort = discoveryPort;
        env.searchOptions.discoveryAttempts = 1;
        env.searchOptions.discoveryWaitMs = discoveryWaitMs;
        return env;
    }

    // The settings as a restarted program reads them.
    StoredSettings ReadBack()
    {
        StoredSettings out;
        CKVSecretStore* s = nullptr;
        CCryptoStorage* h = nullptr;
        CreateSecretStore(paths.get()->GetExePath(), s, h);
        out.store.reset(s);
        out.holder.reset(h);
        // Moving the result keeps these raw pointers valid, since the unique_ptrs pass on the same
        // heap objects.
        out.settings = std::make_unique<CKVSettings>(nullptr, s, h, db.resources());
        out.settings->Load();
        return out;
    }

    std::string Log() const { return ReadFileBytes(m_log); }

    // Declaration order matters from here on: the database and paths are built before the objects
    // that use them, and live is destroyed before its store and holder.
    TempDir m_logDir;
    std::filesystem::path m_log;
    StoreDatabase db;
    TestAppPaths paths;
    std::unique_ptr<CKVTablesList> tables;
    std::unique_ptr<CRowVersStore> rowVers;
    std::unique_ptr<CVariables> variables;
    std::unique_ptr<CKVSecretStore> liveStore;
    std::unique_ptr<CCryptoStorage> liveHolder;
    std::unique_ptr<CKVSettings> live;
    // Affects only makeStore; the constructor and ReadBack create their stores regardless.
    bool storeAvailable = true;
    // Where a dialog's server search listens (a free port on 127.0.0.1).
    int discoveryPort = FreeUdpPort();
    int discoveryWaitMs = 300;
    int storesMade = 0;
    int ediClears = 0;
};

// Copies by iterator range because the two string types differ; embedded nulls survive.
inline esapi::SecureStringW SecureW(const std::wstring& text)
{
    return esapi::SecureStringW(text.begin(), text.end());
}

inline std::wstring PlainW(const esapi::SecureStringW& text)
{
    return std::wstring(text.begin(), text.end());
}

// A LAN server stand-in on 127.0.0.1: a TCP listener and its announcement.
class AnnouncingServer {
public:
    // The acceptor listens on a system-chosen port as soon as it is built. Nothing accepts, but
    // the system can still complete a client's connection from the backlog.
    AnnouncingServer() : m_acceptor(m_context, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0))
    {
        port = m_acceptor.local_endpoint().port();
    }
    // Sends the announcement to the discovery port until stopped.
    void AnnounceTo(int discoveryPort)
    {
        // Call once per object: assigning over a thread that is still joinable terminates the
        // program.
        m_thread = std::thread([this, discoveryPort]() {
            // A context of its own keeps the thread off m_context. send_to is synchronous, so no
            // run() is needed.
            asio::io_context context;
            asio::ip::udp::socket socket(context, asio::ip::udp::v4());
            // With port 50123 the datagram is the greeting followed by "=50123".
            const std::string text = g_KVNetGreeting + "=" + std::to_string(port);
            const asio::ip::udp::endpoint to(asio::ip::make_address_v4("127.0.0.1"),
                                             static_cast<uint16_t>(discoveryPort));
            while (!m_stop) {
                // A failed send is dropped because the loop repeats about every 20 ms, roughly 15
                // tries within a 300 ms discovery wait.
                asio::error_code ignored;
                socket.send_to(asio::buffer(text), to, 0, ignored);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~AnnouncingServer()
    {
        // Set before the join, or the loop would never end; the join then waits for about one
        // sleep at most. Without AnnounceTo there is no thread to join.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    int port = 0;

private:
    asio::io_context m_context;
    asio::ip::tcp::acceptor m_acceptor;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};


}  // namespace kv::test
