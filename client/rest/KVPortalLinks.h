// What the portal client needs of its neighbours: the settings it reads
// (client code, password, proxy) and the LAN client that takes over log-in,
// log-out and the logged-in state when this workstation is a LAN client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KVTablesList.h"
#include "platform/SecureMemory.h"

class CKVSettings;
struct CKVNetUpdateSettings;
class CKVUpdateFilesInfo;

// The settings the portal client reads. The proxy kind and authorisation
// are positions in the lists of the proxy settings page.
class IKVPortalSettings {
public:
    virtual ~IKVPortalSettings() = default;
    virtual int32_t GetUserCode() const = 0;
    virtual esapi::SecureStringW GetUserPassword() const = 0;
    virtual bool GetUseProxyServer() const = 0;
    virtual esapi::SecureStringW GetProxyServerName() const = 0;
    virtual int32_t GetProxyPort() const = 0;
    virtual esapi::SecureStringW GetProxyUserName() const = 0;
    virtual esapi::SecureStringW GetProxyPassword() const = 0;
    virtual int32_t GetProxyType() const = 0;
    virtual int32_t GetProxyAuthType() const = 0;
    // The active flag of the LAN client record.
    virtual bool GetNetClientActive() const = 0;
    // A password change whose answer was lost and that no log-in resolved,
    // kept with the settings until a log-in at the portal works.
    virtual bool GetPasswordChangeUnresolved() const = 0;
    // False when it could not be stored.
    virtual bool SetPasswordChangeUnresolved(bool unresolved) = 0;
};

// The portal client's view of the program's settings object.
class CKVPortalSettingsOf : public IKVPortalSettings {
public:
    explicit CKVPortalSettingsOf(CKVSettings* settings) : m_Settings(settings) {}
    int32_t GetUserCode() const override;
    esapi::SecureStringW GetUserPassword() const override;
    bool GetUseProxyServer() const override;
    esapi::SecureStringW GetProxyServerName() const override;
    int32_t GetProxyPort() const override;
    esapi::SecureStringW GetProxyUserName() const override;
    esapi::SecureStringW GetProxyPassword() const override;
    int32_t GetProxyType() const override;
    int32_t GetProxyAuthType() const override;
    bool GetNetClientActive() const override;
    bool GetPasswordChangeUnresolved() const override;
    bool SetPasswordChangeUnresolved(bool unresolved) override;

private:
    CKVSettings* m_Settings;
};

// The LAN client's table synchroniser as the refresh plan uses it: the
// tables the server shares, and the pull of one of them into the local
// table inside the caller's transaction.
class IKVNetTableSync {
public:
    virtual ~IKVNetTableSync() = default;
    // Takes the shared tables of the catalogue, in catalogue order.
    virtual void LoadTablesList() = 0;
    // The tables taken by LoadTablesList; valid while the synchroniser lives.
    virtual const std::vector<CKVTablesList::_TableRec*>& GetTables() const = 0;
    // False when the client is not connected or any step of the pull failed
    // (the failed table is logged once, with why, by the synchroniser).
    virtual bool UpdateTable(CKVTablesList::_TableRec* table) = 0;
    // Why the last UpdateTable failed, in a few words (a text the server
    // sent is escaped); empty after one that succeeded.
    virtual std::string FailureText() const = 0;
};

// The LAN client as the portal client uses it.
class IKVNetClientLink {
public:
    virtual ~IKVNetClientLink() = default;
    // The LAN server's update: its settings, its file list (names, MD5,
    // sizes and times) and the next piece of a file from an offset; false on
    // any failure.
    virtual bool UpdateSettings(CKVNetUpdateSettings& settings) = 0;
    virtual bool FilesListUpdate(CKVUpdateFilesInfo& files) = 0;
    virtual bool DownloadFile(const std::string& fileName, uint64_t offset, std::vector<uint8_t>& piece) = 0;
    virtual bool LogIn() = 0;
    virtual bool LogOut() = 0;
    virtual void Disconnect() = 0;
    // The program ends: the conversation under way ends at once and every
    // later one fails at once (any thread may call it).
    virtual void Abort() = 0;
    virtual bool IsLoggedIn() const = 0;
    // The creation time of the server's database (a FILETIME); false, with
    // the value untouched, when the server did not answer. A server that
    // refused it with a reason (its database busy or failing) leaves that
    // reason, escaped, in refusal.
    virtual bool GetServerDBDateTime(uint64_t& value, std::string& refusal) = 0;
    // A synchroniser over a copy of the client's connection state; the copy
    // lives as long as the synchroniser.
    virtual std::unique_ptr<IKVNetTableSync> MakeTableSync() = 0;
};

// The application's LAN client; null when there is none. The portal client
// takes it when its proxy settings are applied.
extern IKVNetClientLink* g_pNetClient;
