// The settings dialog's world for tests: a keyed database with the
// program's catalogue, the live settings over a secret store under the
// program's key, the row versions and variables the wipe needs, and a
// settings object read back from the database as a restarted program would.
#pragma once

#include <gtest/gtest.h>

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
#include "shared/TextConv.h"

namespace kv::test {

struct StoredSettings {
    std::unique_ptr<CKVSecretStore> store;
    std::unique_ptr<CCryptoStorage> holder;
    std::unique_ptr<CKVSettings> settings;
};

class SettingsWorld {
public:
    SettingsWorld()
    {
        SetAnsiCodePage(1251);
        m_log = kv::SetupLogging(m_logDir.path());
        tables = std::make_unique<CKVTablesList>(&db.db(), db.resources(), paths.get());
        tables->CreateTables();
        rowVers = std::make_unique<CRowVersStore>(db.resources());
        rowVers->CreateTable();
        rowVers->Load();
        variables = std::make_unique<CVariables>(db.resources());
        CKVSecretStore* store = nullptr;
        CCryptoStorage* holder = nullptr;
        CreateSecretStore(paths.get()->GetExePath(), store, holder);
        liveStore.reset(store);
        liveHolder.reset(holder);
        live = std::make_unique<CKVSettings>(nullptr, liveStore.get(), liveHolder.get(), db.resources());
        live->Load();
    }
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
        env.makeStore = [this, exePath](std::unique_ptr<CKVSecretStore>& store, std::unique_ptr<CCryptoStorage>& holder) {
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
        env.searchOptions.discoveryAttempts = 1;
        env.searchOptions.discoveryWaitMs = 200;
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
        out.settings = std::make_unique<CKVSettings>(nullptr, s, h, db.resources());
        out.settings->Load();
        return out;
    }

    std::string Log() const { return ReadFileBytes(m_log); }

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
    bool storeAvailable = true;
    int storesMade = 0;
    int ediClears = 0;
};

inline esapi::SecureStringW SecureW(const std::wstring& text)
{
    return esapi::SecureStringW(text.begin(), text.end());
}

inline std::wstring PlainW(const esapi::SecureStringW& text)
{
    return std::wstring(text.begin(), text.end());
}

}  // namespace kv::test
