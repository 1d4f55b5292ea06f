/*
 * Holds the working copy behind the settings dialog: loads it from the live settings, applies the
 * pages' rules to it and writes it back on save. Load() fills the copy and ends in
 * ReloadSchemes(), which needs the upload records already in place. Save() refuses an unusable LAN
 * key first, then reads the settings as last saved into a second object, applies the copy to the
 * live one and compares the two to decide what to wipe or clear. The rest checks and runs the
 * portal password change, settling a lost answer by trial log-ins, and runs a cancellable LAN
 * server search that shares one cancel flag between threads.
 */
#include "Dialogs/model/SettingsModel.h"

#include <easylogging++.h>

#include <algorithm>
#include <climits>
#include <cwctype>
#include <exception>
#include <thread>

#include "AppPaths.h"
#include "KVConnection.h"
#include "KVCryptKey.h"
#include "KVCryptoStorage.h"
#include "KVDataBaseService.h"
#include "KVNetUtils.h"
#include "KVSecretStore.h"
#include "KVSettings.h"
#include "KVVariables.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "cs/KVNetCipher.h"
#include "app/KolvaneApp.h"
#include "parser/IParser.h"
#include "parser/ParserSchemesStore.h"
#include "parser/ParsersList.h"
#include "rest/KVWebService.h"
#include "sbis/SbisService.h"
#include "shared/SecureTextConv.h"
#include "shared/TextConv.h"

namespace {

// Copies by iterators because the secure and the plain string are distinct types. In this model it
// carries hosts and user names into the live settings.
esapi::SecureStringW Secure(const std::wstring& text)
{
    return esapi::SecureStringW(text.begin(), text.end());
}

// The reverse of Secure(). Load() uses it for hosts and names only; for passwords the copy learns
// just whether one is stored.
std::wstring Plain(const esapi::SecureStringW& text)
{
    return std::wstring(text.begin(), text.end());
}

// The ANSI form of a password in a plain string the caller wipes.
std::string AnsiOf(const esapi::SecureStringW& text)
{
    // WideToAnsi() is given a plain string, so the password passes through a temporary that is
    // wiped here before it is released. The wipe counts bytes, so the length is multiplied by the
    // size of wchar_t.
    std::wstring wide(text.begin(), text.end());
    std::string ansi = WideToAnsi(wide);
    kv::platform::SecureZero(wide.data(), wide.size() * sizeof(wchar_t));
    return ansi;
}

}  // namespace

const std::wstring& SettingsPasswordMask()
{
    // Eight characters whatever the stored password's length, so the field does not show how long
    // it is. The static local lets the function return a reference that stays valid.
    static const std::wstring mask(8, L'*');
    return mask;
}

bool IsSettingsPasswordMask(const esapi::SecureStringW& text)
{
    const std::wstring& mask = SettingsPasswordMask();
    // Lengths are compared first, which also keeps text[i] in range below. Seven or nine asterisks
    // are therefore taken as a real password, not as the mask.
    if (text.size() != mask.size())
        return false;
    for (size_t i = 0; i < mask.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(text[i])) != std::towlower(static_cast<wint_t>(mask[i])))
            return false;
    }
    return true;
}

// Used for the client code and the ports as typed. For example " -12ab" skips the blank, notes the
// minus, reads 12, stops at "a" and gives -12; an empty text gives 0.
int32_t LeadingInteger(const std::wstring& text)
{
    size_t at = 0;
    while (at < text.size() && (text[at] == L' ' || text[at] == L'\t'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == L'-' || text[at] == L'+')) {
        negative = text[at] == L'-';
        ++at;
    }
    // Wider than the result so that the limit can be tested after each digit. "3000000000" passes
    // INT32_MAX on its last digit and returns 2147483647, or INT32_MIN with a minus; returning at
    // once keeps a longer digit run from overflowing the 64-bit value.
    int64_t value = 0;
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
        value = value * 10 + (text[at] - L'0');
        if (value > INT32_MAX)
            return negative ? INT32_MIN : INT32_MAX;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

// --- CKVMaskedSecret -----------------------------------------------------------

void CKVMaskedSecret::Reset(bool stored)
{
    m_stored = stored;
    m_typed = false;
    m_byCommand = false;
    m_value.clear();
    m_commandValue.clear();
}

void CKVMaskedSecret::Edit(const esapi::SecureStringW& text)
{
    // The mask coming back withdraws the typed text but leaves m_byCommand alone. A value set by
    // the password change is thus still written on save, even if the user typed over it and then
    // restored the mask.
    if (IsSettingsPasswordMask(text)) {
        m_typed = false;
        m_value.clear();
        return;
    }
    // An empty text counts as typed too: Changed() is then true with an empty NewValue(), which is
    // how a stored password gets cleared.
    m_typed = true;
    m_value = text;
}

void CKVMaskedSecret::SetByCommand(const esapi::SecureStringW& value)
{
    // The typed state has to go, because NewValue() prefers the typed text and would hide the
    // command's value.
    m_typed = false;
    m_value.clear();
    m_byCommand = true;
    m_commandValue = value;
}

std::wstring CKVMaskedSecret::InitialFieldText() const
{
    // Takes the source a save would use, in the same order as NewValue(): typed text, then the
    // command's value, then the stored flag. A password typed as empty therefore shows an empty
    // field even though one is still stored.
    const bool present = m_typed ? !m_value.empty() : (m_byCommand ? !m_commandValue.empty() : m_stored);
    return present ? SettingsPasswordMask() : std::wstring();
}

// --- environment ---------------------------------------------------------------

CKVSettingsEnvironment CKVSettingsEnvironment::FromApplication()
{
    CKVSettingsEnvironment env;
    // Without the application object the environment stays empty, with settings null. Load() and
    // Save() dereference settings, so such an environment cannot be given to them.
    if (!g_pApp)
        return env;
    env.settings = g_pApp->p_Settings;
    env.db = g_pDataBase;
    // The connection, the web service and the paths may each be absent; what is derived from them
    // is then null or empty.
    env.tables = g_pApp->p_Connection ? g_pApp->p_Connection->GetTablesList() : nullptr;
    env.web = g_pApp->p_WebService;
    env.rowVers = env.web ? env.web->GetRowVersStore() : nullptr;
    env.variables = g_pApp->p_Variables;
    env.resources = g_pApp->p_ResWorker;
    // Copied into the closure below, so making a store later does not reach back to the
    // application's paths object.
    const std::wstring exePath = g_pApp->p_Paths ? g_pApp->p_Paths->GetExePath() : std::wstring();
    env.makeStore = [exePath](std::unique_ptr<CKVSecretStore>& store, std::unique_ptr<CCryptoStorage>& holder) {
        if (exePath.empty())
            return false;
        // CreateSecretStore() hands back two raw pointers; the unique_ptrs take them over before
        // the result is judged, so a half-made pair is released as well.
        CKVSecretStore* rawStore = nullptr;
        CCryptoStorage* rawHolder = nullptr;
        CreateSecretStore(exePath, rawStore, rawHolder);
        store.reset(rawStore);
        holder.reset(rawHolder);
        // Both objects must exist and the key must be ready. A false result makes Save() stop with
        // NoFreshStore before it touches the live settings.
        return store && holder && store->IsKeyReady();
    };
    return env;
}

// --- the model -----------------------------------------------------------------

CKVSettingsModel::CKVSettingsModel(CKVSettingsEnvironment env)
    : m_env(std::move(env)), m_schemes(kUploadKinds), m_pathEnabled(kUploadKinds, true)
{
}

void CKVSettingsModel::Load()
{
    // The settings pointer must be set: it is dereferenced without a check, here and in Save().
    CKVSettings& live = *m_env.settings;
    CKVSettingsWorkCopy& w = m_work;
    w.codeText = std::to_wstring(live.GetUserCode());
    // Only the presence of a password enters the copy, never its text. An untouched field thus has
    // nothing to write back, and ApplyToLive() skips it.
    w.userPassword.Reset(!live.GetUserPassword().empty());
    w.servers = live.ExchangeServers;
    w.useProxy = live.GetUseProxyServer();
    w.proxyHost = Plain(live.GetProxyServerName());
    w.proxyPortText = std::to_wstring(live.GetProxyPort());
    w.proxyUser = Plain(live.GetProxyUserName());
    w.proxyPassword.Reset(!live.GetProxyPassword().empty());
    w.proxyType = live.GetProxyType();
    w.proxyAuth = live.GetProxyAuthType();
    w.edoEnabled = live.GetEdoEnabled();
    w.edoAuthServer = Plain(live.GetEdoAuthServer());
    w.edoServer = Plain(live.GetEdoServer());
    w.edoAdminName = Plain(live.GetEdoAdminName());
    w.edoUserName = Plain(live.GetEdoUserName());
    w.edoAdminPassword.Reset(live.GetEdoAdminPasswordLength() > 0);
    w.edoUserPassword.Reset(live.GetEdoUserPasswordLength() > 0);
    w.uploads.clear();
    // Pushed in type order, so that the position in uploads equals the type; Upload() and
    // SelectedScheme() index by it. The live list must hold a record for each type from 0 to 5,
    // since the pointer is dereferenced directly.
    for (int type = 0; type < kUploadKinds; ++type)
        w.uploads.push_back(*live.UploadList.GetByType(type));
    w.net = live.Net;
    w.lanSecret.Reset(!live.GetLanSecret().empty());
    // Has to come after the uploads are filled: it checks their scheme ids against the database
    // and skips kinds that have no record.
    ReloadSchemes();
}

int CKVSettingsModel::StartPage(int requested)
{
    return requested >= 1 && requested <= kPageCount ? requested : 1;
}

void CKVSettingsModel::ShowPage(int page)
{
    // Showing the current page again runs no rule. The first call comes from page 0, for which
    // LanPageRule() does nothing.
    if (page == m_page)
        return;
    LanPageRule(m_page);
    m_page = page;
    LanPageRule(m_page);
}

// Page 6 edits the server role and page 7 the client role. If both flags were loaded as on, the
// first of the two pages shown loses its role: opening page 6 turns the server off, and page 7
// then finds nothing to clear.
void CKVSettingsModel::LanPageRule(int page)
{
    // The two roles exclude each other: the page of one role clears its
    // record while the other role is on.
    if (page == 6 && m_work.net.NetClient.isActiv)
        m_work.net.NetServer.isActiv = false;
    if (page == 7 && m_work.net.NetServer.isActiv)
        m_work.net.NetClient.isActiv = false;
}

void CKVSettingsModel::AddServer(const std::wstring& text)
{
    m_work.servers.push_back(text);
}

void CKVSettingsModel::RemoveServer(int index)
{
    if (index >= 0 && index < static_cast<int>(m_work.servers.size()))
        m_work.servers.erase(m_work.servers.begin() + index);
}

void CKVSettingsModel::RenameServer(int index, const std::wstring& text)
{
    if (index >= 0 && index < static_cast<int>(m_work.servers.size()))
        m_work.servers[static_cast<size_t>(index)] = text;
}

bool CKVSettingsModel::MoveServer(int index, int delta)
{
    // Both ends are checked before the swap. With three servers, moving index 2 by 1 gives
    // position 3 and is refused, as is moving index 0 by -1; the list is then unchanged.
    const int to = index + delta;
    const int count = static_cast<int>(m_work.servers.size());
    if (index < 0 || index >= count || to < 0 || to >= count)
        return false;
    std::swap(m_work.servers[static_cast<size_t>(index)], m_work.servers[static_cast<size_t>(to)]);
    return true;
}

void CKVSettingsModel::ReloadSchemes()
{
    // The inner lists are emptied but not removed, so m_schemes keeps one list per kind and the
    // at() calls stay valid.
    for (auto& list : m_schemes)
        list.clear();
    if (m_env.db) {
        try {
            // The store lives only inside this block, so the fields the page needs are copied out
            // of its items into m_schemes.
            CParserSchemesStore store(*m_env.db);
            store.Load();
            for (int type = 0; type < kUploadKinds; ++type) {
                for (const CParserSchemesItem* item : store.GetByType(type))
                    m_schemes[static_cast<size_t>(type)].push_back({item->ID, item->Name, item->ParserGUID});
            }
        } catch (const SQLite::ExceptionThrow&) {
            // Logged by the wrapper; the lists stay empty.
        }
    }
    // A kind whose scheme is gone keeps no choice; the path enabling follows
    // the chosen loader. Purchases first, then the other kinds in type order.
    static const int order[] = {1, 0, 2, 3, 4, 5};
    // Selecting the already selected position looks idle but does two jobs. With ids 7 and 12 in
    // the list, a stored 12 gives position 1 and is written back as 12 with its path rule set
    // anew; a stored 9 gives -1, which resets the choice to -1 and enables the path.
    for (int type : order) {
        // Before Load() there are no upload records, and Upload() would throw for them.
        if (m_work.uploads.size() <= static_cast<size_t>(type))
            continue;
        SelectScheme(type, SelectedScheme(type));
    }
}

// Turns the stored scheme id into a list position. It gives -1 for three cases alike: no record
// for the kind, no scheme chosen, and an id that is not in the list.
int CKVSettingsModel::SelectedScheme(int type) const
{
    if (m_work.uploads.size() <= static_cast<size_t>(type))
        return -1;
    const int32_t id = m_work.uploads[static_cast<size_t>(type)].IdScheme;
    if (id == -1)
        return -1;
    const auto& list = m_schemes.at(static_cast<size_t>(type));
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].id == id)
            return static_cast<int>(i);
    }
    return -1;
}

// Goes through the list position rather than returning IdScheme directly, so an id without a
// listed scheme comes back as -1.
int64_t CKVSettingsModel::SelectedSchemeId(int type) const
{
    const int index = SelectedScheme(type);
    return index < 0 ? -1 : m_schemes.at(static_cast<size_t>(type))[static_cast<size_t>(index)].id;
}

void CKVSettingsModel::SelectScheme(int type, int index)
{
    CSettingsGoodsMoveItem& item = Upload(type);
    const auto& list = m_schemes.at(static_cast<size_t>(type));
    // A position outside the list means "no scheme", and the path is then open for editing because
    // no loader forbids it.
    if (index < 0 || index >= static_cast<int>(list.size())) {
        item.IdScheme = -1;
        m_pathEnabled[static_cast<size_t>(type)] = true;
        return;
    }
    const CKVSchemeChoice& scheme = list[static_cast<size_t>(index)];
    item.IdScheme = static_cast<int32_t>(scheme.id);
    CParsersList parsers;
    // The parser is created only to ask whether it reads files and is released on return. If none
    // can be created for the GUID, the scheme stays chosen and the path field keeps its former
    // state.
    std::unique_ptr<IParser> parser(parsers.CreateParser(scheme.parserGuid));
    if (parser)
        m_pathEnabled[static_cast<size_t>(type)] = parser->IsFileBased();
}

void CKVSettingsModel::SetUploadPath(int type, const std::wstring& path)
{
    Upload(type).FileName = path;
}

void CKVSettingsModel::SetServerActive(bool on)
{
    // Turning the role on is refused while the client role is on; turning it off works in either
    // case. SetClientActive() mirrors this, so these two setters cannot switch both roles on.
    m_work.net.NetServer.isActiv = on && ServerCheckEnabled();
}

void CKVSettingsModel::SetClientActive(bool on)
{
    m_work.net.NetClient.isActiv = on && ClientCheckEnabled();
}

void CKVSettingsModel::SetClientHost(const std::wstring& host)
{
    // The LAN record holds the host as ANSI text; ClientHostText() converts it back for the field.
    m_work.net.NetClient.Host = WideToAnsi(host);
}

void CKVSettingsModel::SetClientPortText(const std::wstring& text)
{
    // Parsed on each edit, so ClientPortText() shows the number and not the typed text: "80a"
    // reads back as "80" and an empty field as "0".
    m_work.net.NetClient.Port = LeadingInteger(text);
}

std::wstring CKVSettingsModel::ClientHostText() const
{
    return AnsiToWide(m_work.net.NetClient.Host);
}

std::wstring CKVSettingsModel::ClientPortText() const
{
    return std::to_wstring(m_work.net.NetClient.Port);
}

// Overwrites the live settings in memory only; Save() stores them afterwards. Passwords are
// written just when Changed() says so, because the copy does not hold the stored ones and would
// otherwise erase them.
void CKVSettingsModel::ApplyToLive(CKVSettings& live) const
{
    const CKVSettingsWorkCopy& w = m_work;
    live.SetUserCode(LeadingInteger(w.codeText));
    if (w.userPassword.Changed())
        live.SetUserPassword(w.userPassword.NewValue());
    live.ExchangeServers = w.servers;
    live.SetUseProxyServer(w.useProxy);
    live.SetProxyServerName(Secure(w.proxyHost));
    live.SetProxyPort(LeadingInteger(w.proxyPortText));
    live.SetProxyUserName(Secure(w.proxyUser));
    if (w.proxyPassword.Changed())
        live.SetProxyPassword(w.proxyPassword.NewValue());
    live.SetProxyType(w.proxyType);
    live.SetProxyAuthType(w.proxyAuth);
    live.SetEdoEnabled(w.edoEnabled);
    live.SetEdoAuthServer(Secure(w.edoAuthServer));
    live.SetEdoServer(Secure(w.edoServer));
    live.SetEdoAdminName(Secure(w.edoAdminName));
    live.SetEdoUserName(Secure(w.edoUserName));
    if (w.edoAdminPassword.Changed())
        live.SetEdoAdminPassword(w.edoAdminPassword.NewValue());
    if (w.edoUserPassword.Changed())
        live.SetEdoUserPassword(w.edoUserPassword.NewValue());
    for (const CSettingsGoodsMoveItem& source : w.uploads) {
        // Matched by the record's own type, not by its position. Only the scheme and the file name
        // are taken over; other fields of the live record stay.
        CSettingsGoodsMoveItem* item = live.UploadList.GetByType(source.Type);
        item->IdScheme = source.IdScheme;
        item->FileName = source.FileName;
    }
    live.Net = w.net;
    // Stored as UTF-8, the same form in which Save() measures the key. That is why a Cyrillic
    // letter counts as two towards the minimum length.
    if (w.lanSecret.Changed())
        live.SetLanSecret(WideToSecureUtf8(w.lanSecret.NewValue()));
}

CKVSettingsModel::eSaveResult CKVSettingsModel::Save()
{
    CLOG(TRACE, "default") << "Start";
    // Cleared up front so that a refused save does not report the actions of the one before it.
    m_LastSaveWiped = false;
    m_LastSaveClearedEdi = false;
    CKVSettings& live = *m_env.settings;
    // A key the LAN server would refuse every log-in with is refused here,
    // before anything is saved or a server started with it: a key typed,
    // and the key the server would hold (typed, cleared, or the stored one,
    // which an older build may have stored short) while it is to be on.
    const bool keyTyped = m_work.lanSecret.Changed();
    // An unchanged field stands for the stored key, so turning the server on is checked against
    // that key even if the LAN secret was not edited.
    const esapi::SecureStringA lanKey =
        keyTyped ? WideToSecureUtf8(m_work.lanSecret.NewValue()) : live.GetLanSecret();
    // An empty typed key passes here, since clearing the key is allowed while the server is off.
    // With the server on, the next check refuses it.
    if (keyTyped && !lanKey.empty() && !KVNetLanSecretUsable(lanKey, "LAN key typed"))
        return eSaveResult::LanSecretTooShort;
    if (m_work.net.NetServer.isActiv && !KVNetLanSecretUsable(lanKey, "LAN server"))
        return eSaveResult::LanServerWithoutSecret;

    // The settings saved before, from a store of their own read from the
    // database: without it no change of the client code or of the EDI
    // credentials could be seen, so nothing is saved.
    std::unique_ptr<CKVSecretStore> freshStore;
    // Declared before the settings object that uses them, the store and the holder are destroyed
    // after it.
    std::unique_ptr<CCryptoStorage> freshHolder;
    if (!m_env.makeStore || !m_env.makeStore(freshStore, freshHolder) || !freshStore || !freshHolder) {
        CLogger::Error("The settings were not saved: no secret store for the saved settings");
        return eSaveResult::NoFreshStore;
    }
    // The holder arrives unloaded. It must be read before live.Save() writes the new values, or
    // both sides of the comparisons below would be the same.
    freshHolder->LoadFromDB();
    CKVSettings saved(live.GetCmdLine(), freshStore.get(), freshHolder.get(), m_env.resources);
    try {
        saved.Net.Load();
    } catch (const SQLite::ExceptionThrow&) {
        // Logged by the wrapper; the old LAN records count as unset.
    }

    // The refusals above return with the live settings untouched; from here on they carry the new
    // values. The comparisons need this order: live is the new state, saved the old one.
    ApplyToLive(live);

    // Compares the parsed numbers, not the text: with 1001 saved, typing "1001 " changes nothing,
    // while "1002" leads to the wipe. An emptied field counts as code 0.
    if (live.GetUserCode() != saved.GetUserCode()) {
        // The data of one client is never kept under another client's code.
        try {
            CKVDataBaseService service(m_env.db, m_env.tables, m_env.rowVers, m_env.resources);
            if (m_env.variables)
                service.WipeDBData(*m_env.variables);
            m_LastSaveWiped = true;
        } catch (const SQLite::ExceptionThrow&) {
            // Logged by the wrapper.
        }
    }

    // A change in any one of the four EDI credentials is enough. Server addresses and the enabled
    // flag do not take part.
    const bool ediChanged = live.GetEdoAdminNameChecksum() != saved.GetEdoAdminNameChecksum() ||
                            live.GetEdoUserNameChecksum() != saved.GetEdoUserNameChecksum() ||
                            live.GetEdoAdminPasswordChecksum() != saved.GetEdoAdminPasswordChecksum() ||
                            live.GetEdoUserPasswordChecksum() != saved.GetEdoUserPasswordChecksum();
    if (ediChanged) {
        // A supplied function replaces the default clean-up entirely. FromApplication() sets none,
        // so the running program uses the document service's own, provided the live settings have
        // a secret store.
        if (m_env.clearEdiSessions) {
            m_env.clearEdiSessions(live);
        } else if (live.GetSecretStore()) {
            CSbisService sbis(live, *live.GetSecretStore());
            sbis.ClearSessions();
        }
        m_LastSaveClearedEdi = true;
    }

    if (!live.Save()) {
        // The database keeps what was saved before; so do the live settings.
        try {
            // ApplyToLive() has already changed the objects in memory, so they are read back from
            // the database. The working copy is left alone and keeps the user's edits for another
            // try.
            live.LoadExchangeServers();
            live.UploadList.Load();
            if (live.GetCryptoStorage())
                live.GetCryptoStorage()->LoadFromDB();
            live.Net.Load();
        } catch (const SQLite::ExceptionThrow&) {
        }
        return eSaveResult::SaveFailed;
    }

    // Done only after the save succeeded, so the web service is not switched to a proxy or server
    // that was not stored.
    if (m_env.web) {
        m_env.web->ApplyProxySettings();
        m_env.web->SetExchangeServerUrl(live.GetExchangeServer());
    }
    SigSaved.emit(&saved, &live);
    return eSaveResult::Saved;
}

// An empty text means there is nothing to tell, as after a successful save. The minimum key length
// is put in from the constant the messages share, so they follow it if it changes.
std::wstring CKVSettingsModel::SaveResultText(eSaveResult result)
{
    switch (result) {
    case eSaveResult::Saved:
        return {};
    case eSaveResult::NoFreshStore:
        return L"Не удалось прочитать сохранённые настройки. Настройки не сохранены.";
    case eSaveResult::SaveFailed:
        return L"Не удалось сохранить настройки. Сохранённые ранее настройки не изменены.";
    case eSaveResult::LanSecretTooShort:
        return L"Ключ локальной сети слишком короткий: сервер локальной сети не примет с ним ни одного входа. "
               L"Укажите ключ не короче " +
               std::to_wstring(kKVNetMinLanSecretLength) +
               L" латинских букв или цифр (буква кириллицы считается за две). Настройки не сохранены.";
    case eSaveResult::LanServerWithoutSecret:
        return L"Сервер локальной сети не примет ни одного входа без общего ключа локальной сети. "
               L"Укажите ключ не короче " +
               std::to_wstring(kKVNetMinLanSecretLength) +
               L" латинских букв или цифр (буква кириллицы считается за две) или выключите сервер. "
               L"Настройки не сохранены.";
    }
    return {};
}

// --- the password change -------------------------------------------------------

CKVChangePwdModel::eCheck CKVChangePwdModel::Check()
{
    if (m_OldPassword.empty())
        return eCheck::NoOld;
    if (m_NewPassword.empty())
        return eCheck::NoNew;
    if (m_ConfirmPassword.empty())
        return eCheck::NoConfirm;
    if (m_NewPassword != m_ConfirmPassword) {
        // Both new texts go, since it is unknown which one was mistyped; the old password is kept.
        // FocusOf() sends a mismatch to the new-password edit for the same reason.
        m_NewPassword.clear();
        m_ConfirmPassword.clear();
        return eCheck::Mismatch;
    }
    return eCheck::Ok;
}

std::wstring CKVChangePwdModel::MessageOf(eCheck check)
{
    switch (check) {
    case eCheck::Ok:
        return {};
    case eCheck::NoOld:
        return L"Не указан старый пароль";
    case eCheck::NoNew:
        return L"Не указан новый пароль";
    case eCheck::NoConfirm:
        return L"Не указан пароль подтверждение";
    case eCheck::Mismatch:
        return L"Новый пароль и его подтверждение не совпадают";
    }
    return {};
}

int CKVChangePwdModel::FocusOf(eCheck check)
{
    switch (check) {
    case eCheck::NoOld:
        return kOldEdit;
    case eCheck::NoConfirm:
        return kConfirmEdit;
    case eCheck::NoNew:
    case eCheck::Mismatch:
        return kNewEdit;
    case eCheck::Ok:
        break;
    }
    // Zero means that no edit needs the focus.
    return 0;
}

// A clear answer to the change ends it at once. If the answer was lost, the outcome comes from
// log-ins: new accepted gives kNewHolds; new refused and old accepted kOldHolds; both refused
// kOldRefused; new refused and the old one's log-in failing otherwise kNewRefused. If the new
// one's log-in itself fails without a refusal, the old one is not tried and kUnknown stays.
CKVPasswordChangeResult RunPortalPasswordChange(CKVWebService& web, int32_t clientCode,
                                                const esapi::SecureStringW& oldPassword,
                                                const esapi::SecureStringW& newPassword)
{
    using eOutcome = CKVPasswordChangeResult::eOutcome;
    CKVPasswordChangeResult result;
    web.ClearLastError();
    web.LogInIfNeeded();
    // Plain copies made for the portal calls; they must stay alive through the trial log-ins and
    // are wiped right after them.
    std::string oldAnsi = AnsiOf(oldPassword);
    std::string newAnsi = AnsiOf(newPassword);
    result.ok = web.ChangePwd(clientCode, oldAnsi, newAnsi);
    result.outcome = result.ok ? eOutcome::kChanged : eOutcome::kFailed;
    if (!result.ok && web.LastFailure().OutcomeUnknown()) {
        // The portal may hold either password now: log-ins tell which.
        web.LogOut();
        // Assumed until a log-in proves otherwise, so leaving the loop early keeps the cautious
        // answer.
        result.outcome = eOutcome::kUnknown;
        bool newRefused = false;
        // Iterates over pointers so that the checks below can tell the two apart by address, which
        // works even if both passwords have the same text.
        for (const std::string* password : {&newAnsi, &oldAnsi}) {
            web.ClearLastError();
            web.LogIn(clientCode, *password);
            if (web.IsLoggedIn()) {
                result.outcome = password == &newAnsi ? eOutcome::kNewHolds : eOutcome::kOldHolds;
                break;
            }
            // Neither logged in nor refused: the attempt says nothing about the password, so
            // trying further would prove nothing. The reason is copied now because the error is
            // cleared after the loop.
            if (!web.LogInRefused()) {
                result.cause = PortalFailureText(web.LastFailure());
                // The new one refused already tells that the change was
                // not made, whatever became of the old one's log-in.
                if (newRefused)
                    result.outcome = eOutcome::kNewRefused;
                break;
            }
            // The portal refused the new password: it does not hold it, the
            // change was not made. The old one refused too is the one typed
            // that the portal never took.
            if (password == &newAnsi)
                newRefused = true;
            else if (newRefused)
                result.outcome = eOutcome::kOldRefused;
        }
        // The change counts as done only if the new password was seen to work.
        result.ok = result.outcome == eOutcome::kNewHolds;
        // A refusal of the new one says nothing of an earlier change whose outcome
        // is still unknown: its state stays as it is.
        if (result.outcome != eOutcome::kOldRefused && result.outcome != eOutcome::kNewRefused)
            web.NotePasswordChangeUnresolved(result.outcome == eOutcome::kUnknown);
        web.LogOut();
        web.ClearLastError();
    }
    // Past the last use of both copies, and before the remaining calls to the portal service.
    kv::platform::WipeString(oldAnsi);
    kv::platform::WipeString(newAnsi);
    // A confirmed change also settles any earlier one whose outcome was left open; a plain failure
    // leaves that state as it was.
    if (result.outcome == eOutcome::kChanged)
        web.NotePasswordChangeUnresolved(false);
    // The log-out must not hide the change's own error.
    if (result.ok)
        web.LogOut();
    else
        web.LogOutKeepingError();
    return result;
}

// Empty for kChanged and kFailed, where no answer was lost. The cause is read only for kNewRefused
// and kUnknown, the two outcomes reached through a log-in that failed without a refusal.
std::wstring PasswordChangeOutcomeText(const CKVPasswordChangeResult& result, bool saved)
{
    using eOutcome = CKVPasswordChangeResult::eOutcome;
    const std::wstring lost = L"Ответ портала на смену пароля потерян. ";
    switch (result.outcome) {
    case eOutcome::kNewHolds:
        return lost + L"Вход с новым паролем выполнен: пароль изменён. " +
               (saved ? std::wstring(L"Новый пароль сохранён в настройках программы.")
                      : std::wstring(L"Сохранить его в настройках не удалось: укажите новый пароль на этой "
                                     L"странице и сохраните настройки."));
    case eOutcome::kOldHolds:
        return lost + L"Вход с прежним паролем выполнен: пароль не изменён, действует прежний. Повторите смену "
                      L"пароля.";
    case eOutcome::kOldRefused:
        return lost + L"Вход с новым паролем не выполнен: пароль не изменён. Портал не принял и текущий пароль в "
                      L"том виде, как он введён: проверьте его и повторите смену пароля.";
    case eOutcome::kNewRefused:
        return lost + L"Вход с новым паролем не выполнен: пароль не изменён. Проверить вход с прежним паролем не "
                      L"удалось: " +
               result.cause + L"\n\nПовторите смену пароля.";
    case eOutcome::kUnknown:
        return lost + L"Проверить, какой пароль действует, не удалось: " + result.cause +
               L"\n\nПароль мог быть изменён. В настройках остался прежний пароль; если обмен сообщит "
               L"«Неверный код клиента или пароль.», укажите в настройках новый пароль.";
    case eOutcome::kChanged:
    case eOutcome::kFailed:
        break;
    }
    return {};
}

bool KeepChangedPassword(CKVSettingsModel& model, const esapi::SecureStringW& newPassword)
{
    // Goes first so that the page's copy holds the new password even when the settings are absent
    // or the save below fails; a later Save() of the dialog then writes it again.
    model.Work().userPassword.SetByCommand(newPassword);
    CKVSettings* live = model.Env().settings;
    if (!live)
        return false;
    // Only the password is put into the live settings. Other unsaved edits stay in the working
    // copy and are not stored by this save.
    live->SetUserPassword(newPassword);
    return live->Save();
}

// --- the server search ---------------------------------------------------------

std::atomic<int> CKVServerSearch::s_live{0};

CKVServerSearch::CKVServerSearch(CKVNetClientOptions options) : m_client(std::make_unique<CKVNetClient>(std::move(options)))
{
    // Counted after the client was built: if building it throws, the destructor does not run
    // either, and the count stays right.
    ++s_live;
}

CKVServerSearch::~CKVServerSearch()
{
    // The client is destroyed before the count drops, so a LiveCount() of 0 means that the clients
    // are gone too, not merely that their searches ended.
    m_client.reset();
    --s_live;
}

std::vector<std::shared_ptr<CNetServerInfo>> CKVServerSearch::Run()
{
    std::vector<std::shared_ptr<CNetServerInfo>> found;
    try {
        m_client->StartFindServer();
        for (;;) {
            // The window's request is consumed and turned into the search's own flag. Nothing
            // resets that flag, so a cancelled search object stays cancelled.
            if (m_progress && m_progress->IsCancelRequested()) {
                m_progress->ResetCancel();
                m_cancel = true;
            }
            if (m_cancel) {
                m_client->RequestStopFind();
                break;
            }
            if (m_client->IsFindServerReady())
                break;
            // Polling in 20 ms steps bounds how long a cancel waits here without keeping a
            // processor busy.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A cancelled search returns an empty list, even if servers had already answered. Once the
        // name look-ups below have begun, a cancel no longer shortens them.
        if (!m_cancel) {
            for (const auto& [host, port] : m_client->GetFoundServers()) {
                auto server = std::make_shared<CNetServerInfo>();
                server->address = host;
                server->port = port;
                // A server without a reverse name is still listed; its hostName stays empty and
                // HostToEnter() falls back to the address.
                const auto names = CKVNetUtils::gethostbyaddr(host);
                if (!names.empty())
                    server->hostName = names.front();
                found.push_back(server);
            }
        }
    } catch (const std::exception& e) {
        // Exceptions end here rather than leaving the worker's body; servers already added to the
        // list are still returned.
        CLOG(ERROR, "default") << e.what();
    } catch (...) {
        CLOG(ERROR, "default") << "Unknown error.";
    }
    return found;
}

std::wstring CKVServerSearch::RowText(const CNetServerInfo& server)
{
    return AnsiToWide(server.address) + L":" + std::to_wstring(server.port);
}

std::wstring CKVServerSearch::HostToEnter(const CNetServerInfo& server)
{
    return AnsiToWide(server.hostName.empty() ? server.address : server.hostName);
}
