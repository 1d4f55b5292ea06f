// The settings row of the table Settings as older versions kept it: the
// credentials, proxy and EDI settings in plain columns, beside the schema
// version; with the exchange servers and the upload sources of their own
// tables. The program now keeps the protected values in the secret store;
// this record serves the schema update that moves them there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GoodsMovementUploadList.h"

class CKVResourceDataWorker;

// The exchange server list in the table SettingsExchangeServers, shared by
// the settings object and this record. Loading empties the list and reads
// the rows by ID; saving an empty list leaves the table alone, otherwise the
// table's rows are replaced by the list numbered from 0, in one transaction
// (or inside the caller's). Database errors pass to the caller.
void LoadExchangeServerList(std::vector<std::wstring>& servers, CKVResourceDataWorker* resources);
void SaveExchangeServerList(const std::vector<std::wstring>& servers, CKVResourceDataWorker* resources);

class CKVExchangeSettings {
public:
    // Without a reader the application's one is used.
    explicit CKVExchangeSettings(CKVResourceDataWorker* resources = nullptr);
    ~CKVExchangeSettings();
    CKVExchangeSettings(const CKVExchangeSettings&) = delete;
    CKVExchangeSettings& operator=(const CKVExchangeSettings&) = delete;

    // Every field to its empty value (ProxyType -1); the server list and the
    // upload sources stay.
    void Reset();
    // Servers, upload sources, then the settings row (no row keeps the
    // fields). Database errors pass to the caller.
    void Load();
    // The settings row with the current schema version, the servers and the
    // upload sources, in one transaction (joining one this thread has open).
    // Database errors pass to the caller, and nothing of the save stays.
    void Save();
    // The same with the schema version to record (a schema update step
    // writes the version it reaches).
    void Save(double dbVersion);
    void LoadServers();
    void SaveServers();

    int32_t UserCode = 0;
    std::wstring UserPassword;
    std::vector<std::wstring> ExchangeServers;
    bool IsUseProxyServer = false;
    std::wstring ProxyServerName;
    int32_t ProxyPort = 0;
    std::wstring ProxyUserName;
    std::wstring ProxyPassword;
    int32_t ProxyType = -1;
    int32_t ProxyAuthType = 0;
    bool IsEdoEnabled = false;
    std::wstring EdoAuthServer;
    std::wstring EdoServer;
    std::wstring EdoAdminName;
    std::wstring EdoUserName;
    std::wstring EdoAdminPassword;
    std::wstring EdoUserPassword;
    CGoodsMovementUploadList UploadList;

private:
    void WipeTexts();

    CKVResourceDataWorker* m_resources;
};
