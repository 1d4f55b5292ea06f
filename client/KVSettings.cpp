/*
 * Gives the rest of the program typed access to the user's settings and moves them between memory
 * and the database. Protected values pass straight through to the secret store under a name chosen
 * by eSecretSetting, so a setter changes only the store in memory until Save writes it out.
 * Exchange servers, upload sources and the LAN records are held as members, filled by Load and
 * written by Save in one transaction together with the store. The flag of an unresolved password
 * change takes neither path: it is read from and written to the database at each call. Two lookup
 * tables turn the saved proxy choices into libcurl constants.
 */
#include "KVSettings.h"

#include <curl/curl.h>

#include <exception>
#include <iterator>

#include "KVConnection.h"
#include "KVCryptoStorage.h"
#include "KVExchangeSettings.h"
#include "KVSecretStore.h"
#include "KVSettingsNames.h"
#include "KVStoreHelpers.h"
#include "KVVariables.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

namespace {

// Type codes of the store's fixed-size entries.
constexpr int32_t kTypeInteger = 0;
// The getter and the setter of a setting pass the same code, and the store keeps it in the entry
// header of the saved blob, so these numbers are part of the stored format.
constexpr int32_t kTypeBool = 8;

// The variable of an unresolved password change (not shown).
constexpr char kPasswordChangeUnresolved[] = "PasswordChangeUnresolved";

}  // namespace

CKVSettings::CKVSettings(CKVCmdLineParser* cmdLine, CKVSecretStore* store, CCryptoStorage* holder,
                         CKVResourceDataWorker* resources)
    : m_cmdLine(cmdLine), m_store(store), m_holder(holder), m_resources(resources)
{
}

CKVSettings::~CKVSettings()
{
    UploadList.FreeSettingsGoodsMoveItems();
    ExchangeServers.clear();
}

void CKVSettings::Load()
{
    // Nothing is caught here: a database error in one step reaches the caller and the steps after
    // it do not run.
    LoadExchangeServers();
    UploadList.Load();
    if (m_holder)
        m_holder->LoadFromDB();
    Net.NetClient.Load();
    Net.NetServer.Load();
}

bool CKVSettings::Save()
{
    try {
        // This has to leave the block before the next statement dereferences the pointer.
        if (!g_pDataBase)
            SQLite::Raise("No database.");
        // Every part reads its script before it deletes anything, and all of
        // them are stored together or not at all.
        CStoreWrite write(*g_pDataBase);
        if (m_holder)
            m_holder->WriteToDB();
        SaveExchangeServers();
        UploadList.Save(m_resources);
        Net.NetClient.Save(m_resources);
        Net.NetServer.Save(m_resources);
        // An exception from any step above skips this call, and the write object is then destroyed
        // uncommitted, so rows already deleted or replaced in the transaction keep their earlier
        // content.
        write.commit();
        // The mark is cleared only after the commit has succeeded. Cleared earlier, a failed
        // commit would leave a store that reports nothing to save while its changes exist only in
        // memory.
        if (m_holder && m_holder->GetStore())
            m_holder->GetStore()->ResetModified();
        return true;
    } catch (const SQLite::ExceptionThrow&) {
        // The wrapper has logged the cause.
    } catch (const std::exception& error) {
        CLogger::Error(error.what());
    }
    // Both handlers end up here. The literal holds Cyrillic text in UTF-8 and is converted to the
    // ANSI code page for the log; the plain ASCII messages further down need no conversion.
    CLogger::Error(Utf8ToAnsi("Настройки не сохранены: в базе данных остались сохранённые прежде."));
    return false;
}

bool ReadPasswordChangeUnresolved(SQLite::Database& db)
{
    // A database without the table has never had the flag set, so the answer is false and no query
    // is made on a missing table.
    if (!db.IsTableExist("Variables"))
        return false;
    const CVariables variables(db);
    return variables.GetBool(kPasswordChangeUnresolved);
}

void WritePasswordChangeUnresolved(SQLite::Database& db, bool unresolved)
{
    // Turning the flag on always stores it. Turning it off stores false over an existing entry and
    // leaves the entry in place, so a later call with false finds it and writes again.
    CVariables variables(db);
    // Nothing is written for a flag that is off and was never set.
    if (!unresolved && !variables.Exists(kPasswordChangeUnresolved))
        return;
    variables.SetBool(kPasswordChangeUnresolved, unresolved, false);
}

bool CKVSettings::GetPasswordChangeUnresolved() const
{
    // A missing database gives a quiet false here, while the setter logs it as a failure because
    // the flag would be lost.
    if (!g_pDataBase)
        return false;
    try {
        return ReadPasswordChangeUnresolved(*g_pDataBase);
    } catch (const SQLite::ExceptionThrow&) {
        // The wrapper has logged the cause.
    } catch (const std::exception& error) {
        CLogger::Error(error.what());
    }
    return false;
}

bool CKVSettings::SetPasswordChangeUnresolved(bool unresolved)
{
    try {
        if (!g_pDataBase)
            SQLite::Raise("No database.");
        // The object is built only for the effect of its constructor and is destroyed at once.
        // Only turning the flag on creates the table.
        if (unresolved && !g_pDataBase->IsTableExist("Variables"))
            CVariables created(m_resources ? m_resources : g_pResourceData);  // makes the table
        WritePasswordChangeUnresolved(*g_pDataBase, unresolved);
        return true;
    } catch (const SQLite::ExceptionThrow&) {
        // The wrapper has logged the cause.
    } catch (const std::exception& error) {
        CLogger::Error(error.what());
    }
    CLogger::Error(unresolved ? "The unresolved password change could not be stored"
                              : "The resolved password change could not be stored");
    return false;
}

void CKVSettings::LoadExchangeServers()
{
    LoadExchangeServerList(ExchangeServers, m_resources);
}

void CKVSettings::SaveExchangeServers()
{
    SaveExchangeServerList(ExchangeServers, m_resources);
}

std::string CKVSettings::GetExchangeServer() const
{
    // The empty check is required, since front() on an empty vector is undefined.
    return ExchangeServers.empty() ? std::string() : WideToAnsi(ExchangeServers.front());
}

// Name is pasted as an enumerator of eSecretSetting, and both functions use it, so they address
// the same store entry. Without a store the getter returns an empty string and the setter drops
// the value silently.
#define KV_TEXT_SETTING(Getter, Setter, Name)                                                \
    esapi::SecureStringW CKVSettings::Getter() const                                         \
    {                                                                                        \
        return m_store ? m_store->GetWString(SecretSettingName(eSecretSetting::Name))        \
                       : esapi::SecureStringW();                                             \
    }                                                                                        \
    void CKVSettings::Setter(esapi::SecureStringW value)                                     \
    {                                                                                        \
        if (m_store)                                                                         \
            m_store->SetWString(SecretSettingName(eSecretSetting::Name), value);             \
    }

// The result is 0 without a store and also for an absent entry, so callers cannot tell either from
// a stored 0. For the two proxy choices 0 is the first position, which maps to HTTP and to no
// authorisation.
#define KV_INT_SETTING(Getter, Setter, Name)                                                 \
    int32_t CKVSettings::Getter() const                                                      \
    {                                                                                        \
        return m_store ? m_store->GetInt(SecretSettingName(eSecretSetting::Name), kTypeInteger, 0) : 0; \
    }                                                                                        \
    void CKVSettings::Setter(int32_t value)                                                  \
    {                                                                                        \
        if (m_store)                                                                         \
            m_store->SetInt(SecretSettingName(eSecretSetting::Name), kTypeInteger, value);   \
    }

// The flag is kept as one byte: the setter writes 1 or 0, and the getter takes any nonzero byte as
// true.
#define KV_FLAG_SETTING(Getter, Setter, Name)                                                \
    bool CKVSettings::Getter() const                                                         \
    {                                                                                        \
        return m_store && m_store->GetByte(SecretSettingName(eSecretSetting::Name), kTypeBool, 0) != 0; \
    }                                                                                        \
    void CKVSettings::Setter(bool value)                                                     \
    {                                                                                        \
        if (m_store)                                                                         \
            m_store->SetByte(SecretSettingName(eSecretSetting::Name), kTypeBool, value ? 1 : 0); \
    }

// The first two arguments must match declarations in the class, but the third is checked only for
// being an enumerator. With EdoUserName and EdoAdminName swapped there, the code would still
// compile and each getter would read the other login.
KV_INT_SETTING(GetUserCode, SetUserCode, UserCode)
KV_TEXT_SETTING(GetUserPassword, SetUserPassword, UserPassword)
KV_FLAG_SETTING(GetUseProxyServer, SetUseProxyServer, UseProxyServer)
KV_TEXT_SETTING(GetProxyServerName, SetProxyServerName, ProxyServerName)
KV_INT_SETTING(GetProxyPort, SetProxyPort, ProxyPort)
KV_TEXT_SETTING(GetProxyUserName, SetProxyUserName, ProxyUserName)
KV_TEXT_SETTING(GetProxyPassword, SetProxyPassword, ProxyPassword)
KV_INT_SETTING(GetProxyType, SetProxyType, ProxyType)
KV_INT_SETTING(GetProxyAuthType, SetProxyAuthType, ProxyAuthType)
KV_FLAG_SETTING(GetEdoEnabled, SetEdoEnabled, EdoEnabled)
KV_TEXT_SETTING(GetEdoAuthServer, SetEdoAuthServer, EdoAuthServer)
KV_TEXT_SETTING(GetEdoServer, SetEdoServer, EdoServer)
KV_TEXT_SETTING(GetEdoAdminName, SetEdoAdminName, EdoAdminName)
KV_TEXT_SETTING(GetEdoUserName, SetEdoUserName, EdoUserName)
KV_TEXT_SETTING(GetEdoAdminPassword, SetEdoAdminPassword, EdoAdminPassword)
KV_TEXT_SETTING(GetEdoUserPassword, SetEdoUserPassword, EdoUserPassword)

esapi::SecureStringA CKVSettings::GetLanSecret() const
{
    // Kept as a narrow string because it is a sequence of bytes, so it cannot use the wide text
    // macro above.
    return m_store ? m_store->GetString(SecretSettingName(eSecretSetting::LanSecret)) : esapi::SecureStringA();
}

void CKVSettings::SetLanSecret(const esapi::SecureStringA& value)
{
    if (!m_store)
        return;
    // An empty secret deletes the entry, which makes clearing it the same state as never having
    // set it.
    if (value.empty())
        m_store->Remove(SecretSettingName(eSecretSetting::LanSecret));
    else
        m_store->SetString(SecretSettingName(eSecretSetting::LanSecret), value);
}

#undef KV_TEXT_SETTING
#undef KV_INT_SETTING
#undef KV_FLAG_SETTING

// Lets a caller show or compare a stored value without receiving its text. A checksum of 0 can
// also belong to an entry whose value is empty, because the store records 0 for those.
#define KV_LENGTH_AND_CHECKSUM(Length, Checksum, Name)                                       \
    uint64_t CKVSettings::Length() const                                                     \
    {                                                                                        \
        return m_store ? m_store->GetValueLength(SecretSettingName(eSecretSetting::Name)) : 0; \
    }                                                                                        \
    uint64_t CKVSettings::Checksum() const                                                   \
    {                                                                                        \
        return m_store ? m_store->GetValueChecksum(SecretSettingName(eSecretSetting::Name)) : 0; \
    }

KV_LENGTH_AND_CHECKSUM(GetEdoAdminNameLength, GetEdoChecksum1, EdoAdminName)
KV_LENGTH_AND_CHECKSUM(GetEdoUserNameLength, GetEdoChecksum2, EdoUserName)
KV_LENGTH_AND_CHECKSUM(GetEdoAdminPasswordLength, GetEdoChecksum3, EdoAdminPassword)
KV_LENGTH_AND_CHECKSUM(GetEdoUserPasswordLength, GetEdoChecksum4, EdoUserPassword)

#undef KV_LENGTH_AND_CHECKSUM

long CKVSettings::ProxyTypeToCurl(int32_t position)
{
    // The saved number is an index into this table, so its order must stay that of the page's
    // list; inserting a kind in the middle would change the meaning of saved settings. Position 3
    // gives SOCKS5 and 5 gives SOCKS5 with the host name resolved by the proxy, while -1 or 6
    // falls back to HTTP.
    static const long kTypes[] = {CURLPROXY_HTTP,   CURLPROXY_HTTP_1_0, CURLPROXY_SOCKS4,
                                  CURLPROXY_SOCKS5, CURLPROXY_SOCKS4A,  CURLPROXY_SOCKS5_HOSTNAME};
    if (position < 0 || position >= static_cast<int32_t>(std::size(kTypes)))
        return CURLPROXY_HTTP;
    return kTypes[position];
}

unsigned long CKVSettings::ProxyAuthTypeToCurl(int32_t position)
{
    // Positions are not the mask bits themselves: 1 gives basic, 4 gives negotiate and 7 gives the
    // combined mask for any method. Position 9 is past the end and gives none. As with the proxy
    // kinds, the order is tied to the saved numbers.
    static const unsigned long kMasks[] = {CURLAUTH_NONE,      CURLAUTH_BASIC, CURLAUTH_DIGEST,
                                           CURLAUTH_DIGEST_IE, CURLAUTH_NEGOTIATE, CURLAUTH_NTLM,
                                           CURLAUTH_NTLM_WB,   CURLAUTH_ANY,   CURLAUTH_ANYSAFE};
    if (position < 0 || position >= static_cast<int32_t>(std::size(kMasks)))
        return CURLAUTH_NONE;
    return kMasks[position];
}
