// The user's settings. Protected values (client code, portal password, proxy
// and EDI settings) live only in the secret store, saved as its blob in the
// table CryptoStorage, and are never cached here. The exchange servers, the
// upload sources and the LAN role records live in tables of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GoodsMovementUploadList.h"
#include "NetSettings.h"
#include "platform/SecureMemory.h"

namespace SQLite {
class Database;
}

class CKVCmdLineParser;
class CKVSecretStore;
class CCryptoStorage;
class CKVResourceDataWorker;

class CKVSettings {
public:
    // Pointers the application owns; the settings object never deletes them.
    // A short-lived object over another store replaces the store pointers.
    // Without a reader the application's one is used.
    CKVSettings(CKVCmdLineParser* cmdLine = nullptr, CKVSecretStore* store = nullptr, CCryptoStorage* holder = nullptr,
                CKVResourceDataWorker* resources = nullptr);
    ~CKVSettings();
    CKVSettings(const CKVSettings&) = delete;
    CKVSettings& operator=(const CKVSettings&) = delete;

    void SetSecretStore(CKVSecretStore* store, CCryptoStorage* holder)
    {
        m_store = store;
        m_holder = holder;
    }
    CKVSecretStore* GetSecretStore() const { return m_store; }
    CCryptoStorage* GetCryptoStorage() const { return m_holder; }
    CKVCmdLineParser* GetCmdLine() const { return m_cmdLine; }

    // Servers, upload sources, the store, the LAN client and server records.
    // Database errors of the tables pass to the caller.
    void Load();
    // The store, servers, upload sources, the LAN client and server records,
    // as one transaction that waits while another connection holds the
    // database. True when all were stored; on a failure none is (the
    // database keeps the settings saved before), an Error line says so and
    // the result is false.
    bool Save();
    void LoadExchangeServers();
    // An empty list is not saved (the table keeps its rows). Database errors
    // pass to the caller.
    void SaveExchangeServers();
    // The first server in the ANSI code page; empty when there is none.
    std::string GetExchangeServer() const;

    int32_t GetUserCode() const;
    void SetUserCode(int32_t value);
    esapi::SecureStringW GetUserPassword() const;
    void SetUserPassword(esapi::SecureStringW value);
    bool GetUseProxyServer() const;
    void SetUseProxyServer(bool value);
    esapi::SecureStringW GetProxyServerName() const;
    void SetProxyServerName(esapi::SecureStringW value);
    int32_t GetProxyPort() const;
    void SetProxyPort(int32_t value);
    esapi::SecureStringW GetProxyUserName() const;
    void SetProxyUserName(esapi::SecureStringW value);
    esapi::SecureStringW GetProxyPassword() const;
    void SetProxyPassword(esapi::SecureStringW value);
    // Position in the proxy page's list of kinds (0 the first).
    int32_t GetProxyType() const;
    void SetProxyType(int32_t value);
    int32_t GetProxyAuthType() const;
    void SetProxyAuthType(int32_t value);
    // The two choices as the transfer library takes them: its proxy type
    // (HTTP for a position outside the page's list) and its authorisation
    // mask (none for a position outside the list).
    static long ProxyTypeToCurl(int32_t position);
    static unsigned long ProxyAuthTypeToCurl(int32_t position);
    long GetCurlProxyType() const { return ProxyTypeToCurl(GetProxyType()); }
    unsigned long GetCurlProxyAuthType() const { return ProxyAuthTypeToCurl(GetProxyAuthType()); }
    bool GetEdoEnabled() const;
    void SetEdoEnabled(bool value);
    esapi::SecureStringW GetEdoAuthServer() const;
    void SetEdoAuthServer(esapi::SecureStringW value);
    esapi::SecureStringW GetEdoServer() const;
    void SetEdoServer(esapi::SecureStringW value);
    esapi::SecureStringW GetEdoAdminName() const;
    void SetEdoAdminName(esapi::SecureStringW value);
    esapi::SecureStringW GetEdoUserName() const;
    void SetEdoUserName(esapi::SecureStringW value);
    esapi::SecureStringW GetEdoAdminPassword() const;
    void SetEdoAdminPassword(esapi::SecureStringW value);
    esapi::SecureStringW GetEdoUserPassword() const;
    void SetEdoUserPassword(esapi::SecureStringW value);

    // The LAN secret: bytes that every workstation of the pharmacy shares and
    // that key the LAN channel together with the session key. Empty when not
    // set; a text is kept as its UTF-8 bytes.
    esapi::SecureStringA GetLanSecret() const;
    void SetLanSecret(const esapi::SecureStringA& value);

    // A password change whose answer was lost and that no log-in could
    // resolve: the portal may hold the old or the new password. Kept in the
    // database (a flag only, never a password) for every program of the data
    // folder and the next start, until a log-in at the portal works. Read
    // from the database at each call (another program may have changed it);
    // false when it cannot be read. The setter logs and returns false when
    // the flag could not be stored.
    bool GetPasswordChangeUnresolved() const;
    bool SetPasswordChangeUnresolved(bool unresolved);

    // Character counts of the stored EDI logins and passwords; 0 when absent.
    uint64_t GetEdoAdminNameLength() const;
    uint64_t GetEdoUserNameLength() const;
    uint64_t GetEdoAdminPasswordLength() const;
    uint64_t GetEdoUserPasswordLength() const;
    // The stored value checksums of the EDI administrator login, user login,
    // administrator password and user password; 0 when absent. They change
    // exactly when the stored value changes.
    uint64_t GetEdoChecksum1() const;
    uint64_t GetEdoChecksum2() const;
    uint64_t GetEdoChecksum3() const;
    uint64_t GetEdoChecksum4() const;

    // The names the settings dialog and the acts dialog use for the same
    // lengths and checksums.
    uint64_t GetEdoSetting1() const { return GetEdoAdminNameLength(); }
    uint64_t GetEdoSetting2() const { return GetEdoUserNameLength(); }
    uint64_t GetEdoAdminNameChecksum() const { return GetEdoChecksum1(); }
    uint64_t GetEdoUserNameChecksum() const { return GetEdoChecksum2(); }
    uint64_t GetEdoAdminPasswordChecksum() const { return GetEdoChecksum3(); }
    uint64_t GetEdoUserPasswordChecksum() const { return GetEdoChecksum4(); }

    // Portal addresses in order; the first is the one in use.
    std::vector<std::wstring> ExchangeServers;
    CGoodsMovementUploadList UploadList;
    NetSettings Net;
    // The LAN records under the names the windows use.
    NetClientSettings& NetClient = Net.NetClient;
    NetServerSettings& NetServer = Net.NetServer;

private:
    CKVCmdLineParser* m_cmdLine;
    CKVSecretStore* m_store;
    CCryptoStorage* m_holder;
    CKVResourceDataWorker* m_resources;
};

// The unresolved password change's flag in a database of the program (the
// settings object uses these on the program's connection). Database errors
// pass to the caller.
bool ReadPasswordChangeUnresolved(SQLite::Database& db);
void WritePasswordChangeUnresolved(SQLite::Database& db, bool unresolved);
