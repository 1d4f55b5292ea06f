// The main window without widgets: its labels, the rules of its two timers,
// the tray and close decisions, the upload prompt, and the exchange and
// upload runs on worker threads.
//
// Everything here is called on the UI thread. The runs report back through
// IMainDlgView::Post, which queues a call to the UI thread; nothing a worker
// does touches the view directly. Each run holds the program's portal-run
// ticket from its start until its result has been handled, so a timer that
// fires during a run, a second click or another window's portal request does
// not start a second one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Dialogs/model/PortalRunGuard.h"
#include "Dialogs/model/WorkerOwner.h"
#include "platform/sigslot.h"
#include "rest/KVWebServiceImport.h"

class CGoodsMovementUploadList;
class CKVResourceDataWorker;
class CKVSettings;
class CKVTablesList;
class CKVWebService;
class CStatusQueries;
class CVariables;
namespace SQLite {
class Database;
}

// The control ids, timers and messages of the main window.
namespace MainDlgIds {
constexpr int kActs = 1004;
constexpr int kBonuses = 1005;
constexpr int kRequisites = 1006;
constexpr int kHelp = 1010;
constexpr int kSettings = 1011;
constexpr int kMinimize = 1012;
constexpr int kExchange = 1013;
constexpr int kUpload = 1185;
constexpr int kSupportLink = 1175;
constexpr int kBanner = 1002;
constexpr int kLogo = 1003;
constexpr int kAccumulations = 1009;
constexpr int kTradeName = 1014;
constexpr int kVersionCaption = 1015;
constexpr int kVersion = 1016;
constexpr int kStatusPlaceholder = 1022;
constexpr int kLastExchangeCaption = 1228;
constexpr int kLastExchange = 1229;
constexpr int kFlame = 1286;
constexpr int kUploadHint = 1518;
constexpr int kActsHint = 1225;
constexpr int kBonusesHint = 1226;
constexpr int kRequisitesHint = 1227;
constexpr int kExchangeHint = 1230;
constexpr int kAbout = 16;  // the system menu's item
constexpr int kTrayOpen = 32887;
constexpr int kTrayExchange = 32885;
constexpr int kTrayExit = 32886;
constexpr int kActsTimer = 104;
constexpr int kExchangeTimer = 1127;
}  // namespace MainDlgIds

// Appends the kind's name in the form (0 or 1) and ", " to the text.
void UploadKindName(std::wstring& text, int32_t kind, int form);

// The question of the upload button for the kinds whose sources are ready
// (indexed by kind); empty when none is ready.
std::wstring UploadQuestion(const std::array<bool, 6>& ready);

constexpr wchar_t kAccumulationPrefix[] = L"Накопления: ";
// "Накопления: " and "0.00р": the label before the first exchange.
std::wstring DefaultAccumulationText();

// The start-up's log lines: the system description, then one Info line
// "Version of file "<name>" is a.b.c.d" for each executable and then each
// shared library of the program folder that carries a version stamp.
void LogVersionsInformation(const std::wstring& programFolder);
// The files whose version lines LogVersionsInformation writes, in order.
std::vector<std::wstring> VersionedProgramFiles(const std::wstring& programFolder);
// "Код установки: <code>" (Info) when the code is not 0.
void LogClientID(int32_t clientCode);


// What the main window reads and runs with; the application's services in
// the program, a test's own in the tests.
struct CKVMainDlgServices {
    CKVWebService* webService = nullptr;
    // The settings object (the LAN role, the settings dialog); the runs read
    // the three below, which FromSettings fills from it.
    CKVSettings* settings = nullptr;
    CGoodsMovementUploadList* uploads = nullptr;
    std::function<std::string()> exchangeServer;
    std::function<int32_t()> userCode;
    CVariables* variables = nullptr;
    CStatusQueries* status = nullptr;
    CKVResourceDataWorker* resources = nullptr;
    CKVTablesList* tables = nullptr;
    SQLite::Database* db = nullptr;
    // The program's folder, ending with '/'.
    std::wstring programFolder;
    // The start-up's switches "autorun" and "client".
    bool autorun = false;
    bool clientSwitch = false;

    // uploads, exchangeServer and userCode from the settings object.
    void FromSettings(CKVSettings* object);
};

// What the model asks of its window. Post may be called from any thread;
// every other call comes on the UI thread.
class IMainDlgView {
public:
    virtual ~IMainDlgView() = default;
    // Queues the call to the UI thread.
    virtual void Post(std::function<void()> call) = 0;
    // No modal dialog of the program is open.
    virtual bool IsIdle() const = 0;
    virtual void SetTimer(int id, int milliseconds) = 0;
    virtual void KillTimer(int id) = 0;
    virtual void EnableCommandButtons(bool enable) = 0;
    virtual void ShowProgress(bool marquee) = 0;
    virtual void CloseProgress() = 0;
    virtual void SetProgressMessage(const std::wstring& text) = 0;
    // percent 0..100; an empty text keeps the message line.
    virtual void SetProgress(int percent, const std::wstring& text) = 0;
    virtual void SetStatusText(const std::wstring& text) = 0;
    virtual void ShowError(const std::wstring& text) = 0;
    virtual void ShowImportResult(const std::wstring& text) = 0;
    // The labels show the state of the database.
    virtual void RefreshLabels() = 0;
    // The exchange succeeded (banners reload on it).
    virtual void ExchangeSucceeded() = 0;
    // The update program runs: the window closes and the program ends.
    virtual void EndForUpdate() = 0;
    // The act notifications: 1 new acts, 2 changed acts.
    virtual void ShowActsNotification(int which) = 0;
};

// The labels' texts.
struct MainDlgLabels {
    std::wstring lastExchange;  // empty: no exchange yet
    std::wstring accumulations;
    bool budgetExpires = false;
    bool uploadEnabled = true;
};

class CKVMainDlgModel : public IKVImportWindow, public sigslot::has_slots<> {
public:
    static constexpr int kExchangeInterval = 14400000;  // 4 hours
    static constexpr int kActsFirstDelay = 900000;
    static constexpr int kActsAfterExchange = 60000;
    static constexpr int kFirstExchangeDelay = 10000;
    static constexpr int kFirstExchangeDelayAutorun = 120000;

    CKVMainDlgModel(const CKVMainDlgServices& services, IMainDlgView* view);
    ~CKVMainDlgModel() override;
    CKVMainDlgModel(const CKVMainDlgModel&) = delete;
    CKVMainDlgModel& operator=(const CKVMainDlgModel&) = delete;

    const CKVMainDlgServices& Services() const { return m_Services; }

    // The window opened: arms both timers.
    void OnWindowOpened();

    // --- Labels ---------------------------------------------------------
    MainDlgLabels ReadLabels();
    std::wstring LastExchangeText();
    // Rebuilds CompanyListEx and sums the accumulations.
    std::wstring AccumulationText();
    bool IsUploadAvailable() const;

    // --- Timers -----------------------------------------------------------
    // While a LAN discovery runs, the timer's exchange waits for its end.
    void OnExchangeTimer();
    void OnActsTimer();
    // Whether a LAN server discovery runs (the main window's LAN role).
    std::function<bool()> discoveryRunning;
    // The discovery has ended: an exchange that waited for it runs now.
    void OnDiscoveryEnded();

    // --- Window and tray ----------------------------------------------------
    enum class eCloseAction { Hide, Close };
    // The caption's close or a minimise: with a tray icon the window hides;
    // without one, close ends the program and minimise goes to the task bar.
    eCloseAction OnCloseRequest(bool trayShown) const;
    bool MinimiseHides(bool trayShown) const { return trayShown && !m_Exit; }
    // The tray's "Выход": true when the window is to close now.
    bool OnTrayExit();
    // Windows ending the session: the window really closes.
    void OnEndSession() { m_Exit = true; }
    bool IsExitSet() const { return m_Exit; }

    // --- Runs -----------------------------------------------------------
    // The "Обновить" button: a manual exchange with its progress window.
    void OnExchangeNow();
    // The tray's "Обновить": an exchange without progress window.
    void OnTrayExchange();
    // Starts the exchange; false when a portal run already holds the guard.
    bool StartExchange();
    // The upload button: the prompt, then the upload with progress.
    void OnUpload();
    // Starts the upload, silent (only the kinds the portal asked for, no
    // result shown) or not; false when a portal run holds the guard.
    bool StartImport(bool withProgress, bool silent);
    bool IsBusy() const { return m_Ticket.Taken(); }
    bool IsSilentRun() const { return m_Silent; }
    // The portal client's own progress (any thread).
    void OnExchangeProgress(uint64_t done, uint64_t total, std::string text);
    // The run waits for another exchange run of the data folder, or no
    // longer does (any thread).
    void OnExchangeRunWait(bool waiting);
    // Round(done / total * 100); 0 when total is below 1.
    static int ProgressPercent(uint64_t done, uint64_t total);

    // Waits until no worker of this model runs any more (tests, teardown);
    // the ends of their runs stay queued.
    void WaitForWorkers();
    // The window closes for good: the portal requests and the LAN client's
    // conversation under way stop at once, so the workers end soon after.
    void AbortRuns();

    // IKVImportWindow (the upload's worker thread).
    void SetProgressMessage(const std::wstring& text) override;
    std::wstring GetImportResult() const override;
    void SetImportResult(const std::wstring& text) override;

    // The settings opener for the upload prompt's "open the settings" (page 5).
    std::function<void(int page)> openSettings;

    // The question the upload prompt asks (Yes: true); the message box by
    // default.
    std::function<bool(const std::wstring& text)> ask;

    bool IsForceUpdateSet() const;

private:
    // The runs' works: each gives back its end, run on the UI thread once
    // its thread is joined.
    std::function<void()> ExchangeThread(bool silent);
    std::function<void()> ImportThread(bool silent);
    void OnUpdateComplete();
    void OnUpdateFailed(const std::wstring& error);
    void OnExchangeThreadEnd(bool silent);
    void OnImportThreadEnd(bool showResult);
    void StartWorker(std::function<std::function<void()>()> work);

    CKVMainDlgServices m_Services;
    IMainDlgView* m_View;
    CPortalRunTicket m_Ticket;
    bool m_Silent = false;
    bool m_Exit = false;
    // The status line's count of items whose documents are still awaited;
    // empty when none is.
    std::wstring AwaitedDocumentsText() const;
    // Set by an exchange that refreshed the data gaps: its timer run uploads.
    bool m_UploadsDue = false;
    bool m_ExchangeAfterDiscovery = false;

    mutable std::mutex m_ResultLock;
    std::wstring m_ImportResult;

    // Shared with the workers: tells whether the model still lives when a
    // queued call arrives.
    std::shared_ptr<std::atomic<bool>> m_Alive = std::make_shared<std::atomic<bool>>(true);
    // The exchange's and the upload's threads: each is joined when its run
    // has ended, every one when the model goes.
    CKVWorkerOwner m_Workers{[this](std::function<void()> call) { m_View->Post(std::move(call)); }};
};
