// The settings dialog without its widgets: a working copy of everything the
// seven pages edit, the rules of what each page shows and enables, and the
// save that puts the copy into the live settings and the database. Only the
// save touches the live settings; closing the dialog any other way drops the
// copy. Also the checks of the password change dialog and the password
// change itself, and the LAN server search.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Dialogs/model/LanRole.h"  // CNetServerInfo
#include "GoodsMovementUploadList.h"
#include "Dialogs/model/SmallViewers.h"
#include "NetSettings.h"
#include "cs/KVNetClient.h"
#include "platform/SecureMemory.h"
#include "platform/sigslot.h"

class CCryptoStorage;
class CKVResourceDataWorker;
class CKVSecretStore;
class CKVSettings;
class CKVTablesList;
class CKVWebService;
class CRowVersStore;
class CVariables;
namespace SQLite {
class Database;
}

// The text a password field shows while a password is stored.
const std::wstring& SettingsPasswordMask();
// True when the text is the mask (compared case-insensitively).
bool IsSettingsPasswordMask(const esapi::SecureStringW& text);
// The integer value of a typed number: optional blanks and sign, then the
// leading decimal digits; 0 when there are none; held to the int32 range.
int32_t LeadingInteger(const std::wstring& text);

// One password field of the settings. The field shows the mask while a
// value is stored and it is unchanged; what the user types replaces the
// stored value when saved, except the mask itself, which means "unchanged".
class CKVMaskedSecret {
public:
    // The stored state: whether a non-empty value is stored.
    void Reset(bool stored);
    // The field's text after an edit.
    void Edit(const esapi::SecureStringW& text);
    // A value set by a command (the password change): kept unless the field
    // is edited to another text.
    void SetByCommand(const esapi::SecureStringW& value);

    // The text the field shows when the page is built: the mask or empty.
    std::wstring InitialFieldText() const;
    // Whether saving writes a value, and which.
    bool Changed() const { return m_typed || m_byCommand; }
    const esapi::SecureStringW& NewValue() const { return m_typed ? m_value : m_commandValue; }

private:
    bool m_stored = false;
    bool m_typed = false;
    bool m_byCommand = false;
    esapi::SecureStringW m_value;
    esapi::SecureStringW m_commandValue;
};

// What the dialog works on: the services of the program it reads and
// writes. FromApplication() gives the running program's.
struct CKVSettingsEnvironment {
    CKVSettings* settings = nullptr;
    SQLite::Database* db = nullptr;
    CKVTablesList* tables = nullptr;
    CRowVersStore* rowVers = nullptr;
    CVariables* variables = nullptr;
    CKVWebService* web = nullptr;
    CKVResourceDataWorker* resources = nullptr;
    // A fresh secret store and its holder under the program's key, not yet
    // loaded; false when none can be made.
    std::function<bool(std::unique_ptr<CKVSecretStore>&, std::unique_ptr<CCryptoStorage>&)> makeStore;
    // Removes the stored EDI session ids from the live settings' store (the
    // document-service client's own clean-up when not set).
    std::function<void(CKVSettings&)> clearEdiSessions;
    // Where the server search listens (the program's defaults).
    CKVNetClientOptions searchOptions;

    static CKVSettingsEnvironment FromApplication();
};

// The values of the seven pages.
struct CKVSettingsWorkCopy {
    // Page 1.
    std::wstring codeText;
    CKVMaskedSecret userPassword;
    // Page 2.
    std::vector<std::wstring> servers;
    // Page 3.
    bool useProxy = false;
    std::wstring proxyHost;
    std::wstring proxyPortText;
    std::wstring proxyUser;
    CKVMaskedSecret proxyPassword;
    int proxyType = 0;
    int proxyAuth = 0;
    // Page 4.
    bool edoEnabled = false;
    std::wstring edoAuthServer;
    std::wstring edoServer;
    std::wstring edoAdminName;
    std::wstring edoUserName;
    CKVMaskedSecret edoAdminPassword;
    CKVMaskedSecret edoUserPassword;
    // Page 5: the source of each kind, by type 0 to 5.
    std::vector<CSettingsGoodsMoveItem> uploads;
    // Pages 6 and 7.
    NetSettings net;
    CKVMaskedSecret lanSecret;
};

// One loader scheme as page 5 lists it.
struct CKVSchemeChoice {
    int64_t id = -1;
    std::wstring name;
    std::string parserGuid;
};

class CKVSettingsModel {
public:
    static constexpr int kPageCount = 7;
    static constexpr int kUploadKinds = 6;

    // LanSecretTooShort: a LAN key typed on the page that the LAN server and
    // its clients would refuse (shorter than kKVNetMinLanSecretLength bytes
    // as stored): nothing is saved. LanServerWithoutSecret: the LAN server
    // is to be on without such a key (none, cleared, or a short one stored
    // by an older build): nothing is saved.
    enum class eSaveResult { Saved, NoFreshStore, SaveFailed, LanSecretTooShort, LanServerWithoutSecret };

    explicit CKVSettingsModel(CKVSettingsEnvironment env);

    // Fills the working copy from the live settings and the page-5 schemes
    // from the database.
    void Load();
    CKVSettingsWorkCopy& Work() { return m_work; }
    const CKVSettingsWorkCopy& Work() const { return m_work; }
    const CKVSettingsEnvironment& Env() const { return m_env; }

    // The page shown first: 1 to 7; page 1 for -1, 0 or anything above 7.
    static int StartPage(int requested);
    // Switching pages: the LAN pages' rules run for the page hidden and the
    // page shown (the two roles exclude each other).
    void ShowPage(int page);
    int CurrentPage() const { return m_page; }

    // While this workstation is a LAN client, the credentials, servers,
    // proxy, EDI and upload pages are disabled.
    bool LanClientActive() const { return m_work.net.NetClient.isActiv; }
    bool CredentialPagesEnabled() const { return !LanClientActive(); }
    // The check boxes as shown: off on a LAN client (the values are kept).
    bool ShownUseProxy() const { return m_work.useProxy && !LanClientActive(); }
    bool ShownEdoEnabled() const { return m_work.edoEnabled && !LanClientActive(); }
    bool ProxyDetailsEnabled() const { return ShownUseProxy(); }
    bool EdoDetailsEnabled() const { return ShownEdoEnabled(); }

    // Page 2: the server list.
    void AddServer(const std::wstring& text);
    void RemoveServer(int index);
    void RenameServer(int index, const std::wstring& text);
    // Moves an item one place up (-1) or down (+1); false when it cannot.
    bool MoveServer(int index, int delta);

    // Page 5.
    void ReloadSchemes();
    const std::vector<CKVSchemeChoice>& Schemes(int type) const { return m_schemes.at(static_cast<size_t>(type)); }
    // The list position of the kind's scheme; -1 when none.
    int SelectedScheme(int type) const;
    // Chooses a scheme by list position (-1: none) and sets the path
    // field's enabling by the loader: file loaders only.
    void SelectScheme(int type, int index);
    void SetUploadPath(int type, const std::wstring& path);
    bool UploadPathEnabled(int type) const { return m_pathEnabled.at(static_cast<size_t>(type)); }
    CSettingsGoodsMoveItem& Upload(int type) { return m_work.uploads.at(static_cast<size_t>(type)); }
    // The scheme to show first in the loader editor (-1: none).
    int64_t SelectedSchemeId(int type) const;

    // Pages 6 and 7.
    bool ServerCheckEnabled() const { return !m_work.net.NetClient.isActiv; }
    bool ClientCheckEnabled() const { return !m_work.net.NetServer.isActiv; }
    bool ClientFieldsEnabled() const { return m_work.net.NetClient.isActiv; }
    void SetServerActive(bool on);
    void SetClientActive(bool on);
    void SetClientHost(const std::wstring& host);
    void SetClientPortText(const std::wstring& text);
    std::wstring ClientHostText() const;
    std::wstring ClientPortText() const;

    // "Сохранить": the copy goes into the live settings, the portal data is
    // wiped when the client code changed, the EDI sessions are cleared when
    // an EDI credential changed, everything is saved, the proxy and server
    // are re-applied and SigSaved is emitted. Nothing of it happens when no
    // fresh secret store can be made for the comparison.
    eSaveResult Save();
    // The message of a refused or failed save.
    static std::wstring SaveResultText(eSaveResult result);

    // Emitted after a successful save with (settings saved before, live
    // settings); the first lives only during the emission.
    sigslot::signal2<CKVSettings*, CKVSettings*, sigslot::single_threaded> SigSaved;

    // What a save did (for the tests and the log).
    bool m_LastSaveWiped = false;
    bool m_LastSaveClearedEdi = false;

private:
    void ApplyToLive(CKVSettings& live) const;
    void LanPageRule(int page);

    CKVSettingsEnvironment m_env;
    CKVSettingsWorkCopy m_work;
    int m_page = 0;
    std::vector<std::vector<CKVSchemeChoice>> m_schemes;
    std::vector<bool> m_pathEnabled;
};

// The checks of the password change dialog, in order.
class CKVChangePwdModel {
public:
    enum class eCheck { Ok, NoOld, NoNew, NoConfirm, Mismatch };
    enum { kOldEdit = 1729, kNewEdit = 1731, kConfirmEdit = 1733 };

    // Takes the three texts (already out of the fields); on a mismatch both
    // new-password texts are emptied.
    eCheck Check();
    static std::wstring MessageOf(eCheck check);
    // The edit that gets the focus after a failed check.
    static int FocusOf(eCheck check);

    esapi::SecureStringW m_OldPassword;
    esapi::SecureStringW m_NewPassword;
    esapi::SecureStringW m_ConfirmPassword;
};

// The password change through the portal: log in when needed, change, log
// out. Runs on a worker; the client code is the stored one. A change whose
// outcome stayed unknown (PortalFailure's OutcomeUnknown: its answer lost,
// late or replaced by a gateway's) is resolved by log-ins, which change
// nothing on the portal: first with the new password, then, when the
// portal refuses it, with the old one.
struct CKVPasswordChangeResult {
    enum class eOutcome {
        kChanged,   // the portal answered that it changed the password
        kFailed,    // the portal refused it, or it did not reach the portal
        kNewHolds,  // the answer was lost; a log-in with the new password worked
        kOldHolds,  // the answer was lost; the new one was refused, the old one worked
        kUnknown,   // the answer was lost and the log-ins could not tell
        kOldRefused,  // the answer was lost; the new one and the old one as typed were both refused
        kNewRefused,  // the answer was lost; the new one was refused, the old one's log-in failed otherwise
    };
    bool ok = false;  // the portal holds the new password (kChanged, kNewHolds)
    eOutcome outcome = eOutcome::kFailed;
    // kUnknown: why the log-ins could not tell (as the user is told it).
    std::wstring cause;
};
CKVPasswordChangeResult RunPortalPasswordChange(CKVWebService& web, int32_t clientCode,
                                                const esapi::SecureStringW& oldPassword,
                                                const esapi::SecureStringW& newPassword);
// The box's text after a change whose answer was lost (kNewHolds, kOldHolds,
// kUnknown, kOldRefused, kNewRefused); `saved` tells whether the new password could be saved (kNewHolds).
std::wstring PasswordChangeOutcomeText(const CKVPasswordChangeResult& result, bool saved);
// A change whose answer was lost, found done: the new password goes into the
// page's working copy and is saved in the stored settings at once, so that
// the program is never left with a password the portal no longer takes.
// False when the save failed (the working copy holds it all the same).
bool KeepChangedPassword(CKVSettingsModel& model, const esapi::SecureStringW& newPassword);


// A server search on a worker. The state is shared by the worker and the
// page; either may go first. Cancel() is safe from any thread, also after
// the page has gone.
class CKVServerSearch {
public:
    explicit CKVServerSearch(CKVNetClientOptions options);
    ~CKVServerSearch();
    // The search itself (the worker's body): discovery until it ends or is
    // cancelled, then the reverse names. Errors are logged; what was found
    // so far is the result.
    std::vector<std::shared_ptr<CNetServerInfo>> Run();
    void Cancel() { m_cancel = true; }
    // The progress window's state: its cancel request cancels the search.
    void SetProgress(std::shared_ptr<CProgressState> progress) { m_progress = std::move(progress); }
    bool Cancelled() const { return m_cancel; }

    // The text and value of a list row: "host:port" and the name.
    static std::wstring RowText(const CNetServerInfo& server);
    // The host to enter for a chosen server: its name, else its address.
    static std::wstring HostToEnter(const CNetServerInfo& server);
    // Searches that exist now (a worker may outlive its page).
    static int LiveCount() { return s_live; }

private:
    std::unique_ptr<CKVNetClient> m_client;
    std::atomic<bool> m_cancel{false};
    std::shared_ptr<CProgressState> m_progress;
    static std::atomic<int> s_live;
};
