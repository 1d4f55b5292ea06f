/*
 * Runs the main window's portal work, the data exchange with its program update and the upload of
 * goods data, and prepares the texts of its labels. A run starts from a timer, the tray or a
 * button, takes the portal-run ticket, and does its work on a worker thread. The worker reaches
 * the window only through posted calls and hands back a closure that ends the run: it restores the
 * buttons, releases the ticket and shows the outcome. The exchange timer is armed again after each
 * exchange, and an exchange started by it may lead straight into a silent upload. The alive flag
 * guards posted calls, and m_ResultLock guards the upload's result text.
 */
#include "Dialogs/model/MainDlgModel.h"

#include <easylogging++.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ctime>
#include <exception>

#include "DataGapList.h"
#include "Dialogs/model/MoneyText.h"
#include "Dialogs/model/PortalFailure.h"
#include "KVDataBaseService.h"
#include "KVResourceDataWorker.h"
#include "KVSettings.h"
#include "KVStoreHelpers.h"
#include "KVStatusQueries.h"
#include "KVVariables.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "platform/MessageBox.h"
#include "platform/MessageWindow.h"
#include "rest/KVPortalLinks.h"
#include "rest/KVRefreshRetries.h"
#include "rest/KVWebService.h"
#include "shared/DateTime.h"
#include "shared/ResString.h"
#include "shared/SystemDescription.h"
#include "shared/VersionNumber.h"
#include "shared/TextConv.h"
#include "update/KVUpdateProgram.h"

namespace {

// Written by OnUpdateComplete after a successful refresh and read by LastExchangeText.
const char kLastUpdateVariable[] = "LastUpdate";
const char kForceUpdateVariable[] = "ForceUpdate";
constexpr unsigned kResConfirmCaption = 225;
// The upload's result text when the upload stopped on an error.
const wchar_t kUploadFailed[] = L"Выгрузка прервана из-за ошибки";

// The update program's posts to the window: 105 closes the progress window
// before Ravolt32 starts; the program's end is handled by the run's result.
class UpdateWindowRelay : public IMessageWindow {
public:
    explicit UpdateWindowRelay(std::function<void()> closeProgress) : m_close(std::move(closeProgress)) {}
    void PostMessage(uint32_t message, uint64_t, int64_t) override
    {
        // Other messages of the update program are dropped here.
        if (message == CKVUpdateProgram::kMsgBeforeUpdater && m_close)
            m_close();
    }

private:
    // ExchangeThread supplies a closure that posts to the window, because the update runs on the
    // worker thread.
    std::function<void()> m_close;
};

}  // namespace

// Appends the name and a separator, so a finished list ends in a spare ", " that UploadQuestion
// cuts off. A kind without a name adds nothing, not even the separator.
void UploadKindName(std::wstring& text, int32_t kind, int form)
{
    const std::wstring name = BinderTypeName(kind, form != 0);
    if (name.empty())
        return;
    text += name;
    text += L", ";
}

// Returns an empty string when no kind is ready. With kinds named A and B ready and C not, the
// lists grow to "A, B, " and "C, ", are cut to "A, B" and "C", and the question names C as lacking
// settings before it offers A and B.
std::wstring UploadQuestion(const std::array<bool, 6>& ready)
{
    std::wstring readyList;
    std::wstring missingList;
    // The kinds index the array directly, so the order table may hold only 0 to 5.
    for (int32_t kind : kUploadKindOrder) {
        // Kinds from 2 up take the opposite name form: 0 in the ready list and 1 in the missing
        // one, where kinds 0 and 1 take 1 and 0.
        const bool directory = kind >= 2;
        if (ready[static_cast<size_t>(kind)])
            UploadKindName(readyList, kind, directory ? 0 : 1);  // what is uploaded
        else
            UploadKindName(missingList, kind, directory ? 1 : 0);  // what has no settings
    }
    if (readyList.empty())
        return {};
    const auto cut = [](std::wstring& list) {
        if (list.size() >= 2 && list.compare(list.size() - 2, 2, L", ") == 0)
            list.resize(list.size() - 2);
    };
    cut(readyList);
    cut(missingList);
    if (missingList.empty())
        return L"Выгрузить: " + readyList + L"?";
    return L"Нет настроек для: " + missingList + L". Выгрузить: " + readyList + L"?";
}

std::wstring DefaultAccumulationText()
{
    return std::wstring(kAccumulationPrefix) + L"0.00р";
}

// Lists executables first and libraries after them, each group sorted by path. A folder that
// cannot be opened gives an empty list, since the iterator reports through the error code instead
// of throwing.
std::vector<std::wstring> VersionedProgramFiles(const std::wstring& programFolder)
{
    namespace fs = std::filesystem;
    std::vector<std::wstring> executables;
    std::vector<std::wstring> libraries;
    std::error_code error;
    for (fs::directory_iterator it(fs::path(WideToUtf8(programFolder)), error), end; !error && it != end;
         it.increment(error)) {
        // Kept apart from the loop's own error code, so one file that cannot be examined is
        // skipped without ending the walk.
        std::error_code statError;
        if (!it->is_regular_file(statError))
            continue;
        const std::string name = it->path().filename().string();
        // Matches a name ending in ".so" as well as a versioned one such as "libx.so.1". A library
        // that also has the execute bit is still listed as a library.
        const bool library = name.size() > 3 && (name.compare(name.size() - 3, 3, ".so") == 0 || name.find(".so.") != std::string::npos);
        const bool executable = (it->status(statError).permissions() & fs::perms::owner_exec) != fs::perms::none;
        if (!library && !executable)
            continue;
        const std::wstring path = Utf8ToWide(it->path().string());
        // Files without a product version have nothing to report and are left out.
        if (GetFileVersionString(L"ProductVersion", path).empty())
            continue;
        (library ? libraries : executables).push_back(path);
    }
    // The order in which a directory is walked is unspecified; sorting makes the log the same from
    // run to run.
    std::sort(executables.begin(), executables.end());
    std::sort(libraries.begin(), libraries.end());
    executables.insert(executables.end(), libraries.begin(), libraries.end());
    return executables;
}

void LogVersionsInformation(const std::wstring& programFolder)
{
    CLOG(TRACE, "default") << AnsiToUtf8(GetSystemInfoTextA());
    for (const std::wstring& path : VersionedProgramFiles(programFolder)) {
        VersionNumber version;
        version.FromFileProductVersion(path);
        const std::string name = std::filesystem::path(WideToUtf8(path)).filename().string();
        CLOG(INFO, "default") << "Version of file \"" << name << "\" is " << version.ToString();
    }
}

void LogClientID(int32_t clientCode)
{
    // Zero counts as no code, and nothing is logged.
    if (clientCode != 0)
        CLOG(INFO, "default") << "Код установки: " << clientCode;
}

// The getters hold the pointer and read the settings at each call, so later changes are seen, but
// the settings object must outlive them and uploads, which points into it. A null object gives an
// empty address and code 0.
void CKVMainDlgServices::FromSettings(CKVSettings* object)
{
    settings = object;
    uploads = object ? &object->UploadList : nullptr;
    exchangeServer = [object] { return object ? object->GetExchangeServer() : std::string(); };
    userCode = [object] { return object ? object->GetUserCode() : 0; };
}

// ---------------------------------------------------------------------------

CKVMainDlgModel::CKVMainDlgModel(const CKVMainDlgServices& services, IMainDlgView* view)
    : m_Services(services), m_View(view)
{
    // A default that the owner may replace, since every question of this class goes through ask.
    ask = [](const std::wstring& text) {
        return kv::platform::AskYesNo(text, LoadResString(kResConfirmCaption));
    };
    if (m_Services.webService) {
        m_Services.webService->SigProgress.connect(this, &CKVMainDlgModel::OnExchangeProgress);
        m_Services.webService->SigExchangeRunWait.connect(this, &CKVMainDlgModel::OnExchangeRunWait);
    }
}

CKVMainDlgModel::~CKVMainDlgModel()
{
    // The order matters: first no signal can reach this object any more, then the workers are
    // stopped while the members they use still exist, and last the flag turns calls still queued
    // into no-ops.
    if (m_Services.webService) {
        m_Services.webService->SigProgress.disconnect(this);
        m_Services.webService->SigExchangeRunWait.disconnect(this);
    }
    m_Workers.Stop();
    *m_Alive = false;
}

void CKVMainDlgModel::OnWindowOpened()
{
    m_Silent = false;
    m_View->SetTimer(MainDlgIds::kActsTimer, kActsFirstDelay);
    m_View->SetTimer(MainDlgIds::kExchangeTimer, m_Services.autorun ? kFirstExchangeDelayAutorun : kFirstExchangeDelay);
}

// --- Labels -----------------------------------------------------------------

std::wstring CKVMainDlgModel::LastExchangeText()
{
    CVariables* variables = m_Services.variables;
    if (!variables)
        return {};
    try {
        // A missing variable, a stored zero and a read error all give an empty label.
        if (!variables->Exists(kLastUpdateVariable))
            return {};
        const int64_t when = variables->GetDateTime(kLastUpdateVariable);
        if (when == 0)
            return {};
        return FormatTime(&when, L"%d.%m.%Y %H:%M:%S", true);
    } catch (const std::exception& e) {
        CLOG(ERROR, "default") << "LastUpdate: " << e.what();
        return {};
    } catch (const SQLite::ExceptionThrow& e) {
        CLOG(ERROR, "default") << "LastUpdate: " << e.what();
        return {};
    }
}

std::wstring CKVMainDlgModel::AccumulationText()
{
    if (!m_Services.db || !m_Services.resources)
        return DefaultAccumulationText();
    try {
        // The derived table is rebuilt before the query runs. Without the table catalogue this
        // step is skipped and the query works on the database as it stands.
        if (m_Services.tables) {
            CKVDataBaseService service(m_Services.db, m_Services.tables, nullptr, m_Services.resources);
            service.CreateCompanyListEx();
        }
        std::string script;
        // A missing or empty script is raised as a database error, so it takes the same path as a
        // failing query: logged, and shown as a zero amount.
        if (!m_Services.resources->GetText(script, "/Sql/Selects/GetProfit.sql") || script.empty())
            SQLite::Raise("The query GetProfit.sql is missing.");
        // SQLite expects UTF-8, so the script text is converted first.
        SQLite::Statement query(*m_Services.db, AnsiToUtf8(script));
        if (!query.executeStep())
            return DefaultAccumulationText();
        return kAccumulationPrefix + FormatMoney(query.getColumn(0).getDouble());
    } catch (const std::exception& e) {
        CLOG(ERROR, "default") << "GetProfit: " << e.what();
        return kAccumulationPrefix + FormatMoney(0);
    } catch (const SQLite::ExceptionThrow& e) {
        CLOG(ERROR, "default") << "GetProfit: " << e.what();
        return kAccumulationPrefix + FormatMoney(0);
    }
}

bool CKVMainDlgModel::IsUploadAvailable() const
{
    // A workstation that works as a LAN client cannot upload; without a web service the command
    // stays enabled.
    return !(m_Services.webService && m_Services.webService->IsNetClientMode());
}

MainDlgLabels CKVMainDlgModel::ReadLabels()
{
    // Each value deals with its own failure, so one bad query does not keep the others from being
    // shown. A failed budget check leaves the field's default.
    MainDlgLabels labels;
    labels.lastExchange = LastExchangeText();
    labels.accumulations = AccumulationText();
    if (m_Services.status) {
        try {
            labels.budgetExpires = m_Services.status->IsBudgetExpire();
        } catch (const std::exception& e) {
            CLOG(ERROR, "default") << "IsBudgetExpire: " << e.what();
        } catch (const SQLite::ExceptionThrow& e) {
            CLOG(ERROR, "default") << "IsBudgetExpire: " << e.what();
        }
    }
    labels.uploadEnabled = IsUploadAvailable();
    return labels;
}

bool CKVMainDlgModel::IsForceUpdateSet() const
{
    CVariables* variables = m_Services.variables;
    try {
        // Existence is checked before the value is read. A missing variable or a read error means
        // no forced update.
        return variables && variables->Exists(kForceUpdateVariable) && variables->GetBool(kForceUpdateVariable);
    } catch (const std::exception& e) {
        CLOG(ERROR, "default") << "ForceUpdate: " << e.what();
        return false;
    } catch (const SQLite::ExceptionThrow& e) {
        CLOG(ERROR, "default") << "ForceUpdate: " << e.what();
        return false;
    }
}

// --- Timers -----------------------------------------------------------------

void CKVMainDlgModel::OnExchangeTimer()
{
    // Each tick is used up here, and every path but the wait for the discovery arms the timer
    // again.
    m_View->KillTimer(MainDlgIds::kExchangeTimer);
    if (discoveryRunning && discoveryRunning()) {
        // The discovery may store the LAN server in the settings the
        // exchange reads.
        m_ExchangeAfterDiscovery = true;
        return;
    }
    // A tick that meets a run or a busy window is not queued; the next chance comes after
    // kExchangeInterval.
    if (m_View->IsIdle() && !IsBusy() && !CPortalRunGuard::Instance().IsHeld()) {
        // Set before the start, because StartExchange copies the flag for the worker.
        m_Silent = true;
        StartExchange();
    }
    // StartExchange has killed the timer, so this arms it even while the run goes on. A tick
    // during the run finds IsBusy() and only arms it again.
    m_View->SetTimer(MainDlgIds::kExchangeTimer, kExchangeInterval);
}

void CKVMainDlgModel::OnDiscoveryEnded()
{
    // The end of a discovery starts an exchange only when a timer tick was held back for it.
    if (!m_ExchangeAfterDiscovery)
        return;
    // Cleared before the call, since OnExchangeTimer sets it again if another discovery is running
    // by then.
    m_ExchangeAfterDiscovery = false;
    OnExchangeTimer();
}

void CKVMainDlgModel::OnActsTimer()
{
    // Fires once and is not armed again here; the end of a silent exchange does that.
    m_View->KillTimer(MainDlgIds::kActsTimer);
    if (!m_View->IsIdle() || !m_Services.status)
        return;
    try {
        // At most one notification per tick: the second count is asked for only when the first is
        // zero.
        if (m_Services.status->GetProdActListLogCount() > 0)
            m_View->ShowActsNotification(1);
        else if (m_Services.status->GetGuidProdActLogCount() > 0)
            m_View->ShowActsNotification(2);
    } catch (const std::exception& e) {
        CLOG(ERROR, "default") << "Acts notification: " << e.what();
    } catch (const SQLite::ExceptionThrow& e) {
        CLOG(ERROR, "default") << "Acts notification: " << e.what();
    }
}

// --- Window and tray --------------------------------------------------------

CKVMainDlgModel::eCloseAction CKVMainDlgModel::OnCloseRequest(bool trayShown) const
{
    // With the tray icon shown, closing only hides the window until m_Exit is set. Without the
    // icon a hidden window could not be brought back from the tray, so it really closes.
    if (m_Exit || !trayShown)
        return eCloseAction::Close;
    return eCloseAction::Hide;
}

bool CKVMainDlgModel::OnTrayExit()
{
    // Refused while the window is not idle; the caller must then not close it, as m_Exit stays
    // unset.
    if (!m_View->IsIdle())
        return false;
    m_Exit = true;
    CLOG(TRACE, "default") << "Выход из приложения.";
    return true;
}

// --- Runs -------------------------------------------------------------------

void CKVMainDlgModel::OnExchangeNow()
{
    // Also affects a timer's run already under way: OnUpdateFailed reads m_Silent at its end, so a
    // failure of that run is then shown to the user and not just logged.
    m_Silent = false;
    if (IsBusy()) {
        // The run goes on; its progress window comes to the front.
        m_View->ShowProgress(false);
        return;
    }
    if (CPortalRunGuard::Instance().IsHeld()) {
        m_View->ShowError(L"Дождитесь окончания: " + CPortalRunGuard::Instance().Holder() + L".");
        return;
    }
    // The window opens before the start and is closed again if the start is refused.
    m_View->ShowProgress(false);
    if (!StartExchange())
        m_View->CloseProgress();
}

void CKVMainDlgModel::OnTrayExchange()
{
    // A refused start passes without a message here, unlike the button's.
    if (m_View->IsIdle())
        StartExchange();
}

bool CKVMainDlgModel::StartExchange()
{
    if (IsBusy())
        return false;
    // The ticket lives in a member, so it outlasts this call and is held until the run's closing
    // closure releases it.
    m_Ticket = CPortalRunTicket(L"обмен данными");
    if (!m_Ticket.Taken())
        return false;
    // Neither timer may fire into the run; OnExchangeThreadEnd arms them again.
    m_View->KillTimer(MainDlgIds::kExchangeTimer);
    m_View->KillTimer(MainDlgIds::kActsTimer);
    m_View->EnableCommandButtons(false);
    // The worker gets a copy, because m_Silent may change on the window's side while the run goes
    // on.
    const bool silent = m_Silent;
    StartWorker([this, silent] { return ExchangeThread(silent); });
    return true;
}

// Splits a run in two: work returns the closure that finishes it, and the second function calls
// that closure. Both share one slot on the heap, since this call returns long before the run ends.
// An empty closure is skipped.
void CKVMainDlgModel::StartWorker(std::function<std::function<void()>()> work)
{
    auto end = std::make_shared<std::function<void()>>();
    m_Workers.Run([end, work = std::move(work)] { *end = work(); },
                  [end] {
                      if (*end)
                          (*end)();
                  });
}

void CKVMainDlgModel::AbortRuns()
{
    if (m_Services.webService)
        m_Services.webService->AbortTransfers();
    // A LAN client's run talks to the LAN server instead. The link is made
    // and dropped on this thread only.
    if (g_pNetClient)
        g_pNetClient->Abort();
}

void CKVMainDlgModel::WaitForWorkers()
{
    m_Workers.Join();
}

// Runs on the worker thread: first the program update, then the data refresh, then the log-out.
// Values for the window are collected in locals and copied into the returned closure, so window,
// ticket and flags are touched only when the run ends.
std::function<void()> CKVMainDlgModel::ExchangeThread(bool silent)
{
    CLOG(TRACE, "default") << "Start";
    CKVWebService* service = m_Services.webService;
    const auto alive = m_Alive;
    IMainDlgView* view = m_View;
    // Wraps each call to the window with the alive check, so one that arrives after the model has
    // gone does nothing.
    const auto post = [view, alive](std::function<void()> call) {
        view->Post([alive, call = std::move(call)] {
            if (*alive)
                call();
        });
    };

    CKVUpdateJobHost host;
    host.webService = service;
    // The fallback keeps the getter callable, since it is called below without a check.
    host.exchangeServer = m_Services.exchangeServer ? m_Services.exchangeServer : [] { return std::string(); };
    if (service) {
        service->ApplyProxySettings();
        service->SetExchangeServerUrl(host.exchangeServer());
    }

    // Each step tells its own first failure, in one message box: the data
    // exchange first, the program update after it when it failed.
    CKVFirstPortalFailure firstFailure(service);
    // Failed until Update() says otherwise.
    int result = CKVUpdateProgram::Failed;
    std::wstring updateError;
    bool exchangeServerSilent = false;
    bool exchangeServerFailed = false;
    {
        // The inner block ends the update's objects before the refresh starts; what is needed
        // later is copied out of them first.
        CKVUpdateProgram update(host);
        UpdateWindowRelay relay([view, post] { post([view] { view->CloseProgress(); }); });
        update.window = &relay;
        update.force = IsForceUpdateSet();
        update.autorun = silent;
        update.SigCloseProgress.connect([view, post] { post([view] { view->CloseProgress(); }); });
        update.SigShowProgress.connect([view, post](int marquee) { post([view, marquee] { view->ShowProgress(marquee != 0); }); });
        update.SigMessage.connect([view, post](std::wstring text) { post([view, text] { view->SetProgressMessage(text); }); });
        update.SigProgress.connect([view, post](int done, int total, std::string text) {
            // A negative done and a total below 1 become 0 before the conversion to unsigned,
            // where -1 would turn into a huge number. 30 of 120 gives 25 percent.
            const int percent = ProgressPercent(done < 0 ? 0 : static_cast<uint64_t>(done),
                                                total < 1 ? 0 : static_cast<uint64_t>(total));
            const std::wstring wide = AnsiToWide(text);
            post([view, percent, wide] { view->SetProgress(percent, wide); });
        });
        result = update.Update();
        updateError = update.m_ErrorText;
        update.m_ErrorText.clear();
        exchangeServerSilent = update.exchangeServerSilent;
        exchangeServerFailed = update.exchangeServerFailed;
    }
    // The updater is about to replace the program, so there is no refresh. The closure sets m_Exit
    // first, so that a close request ends the program instead of hiding the window.
    if (result == CKVUpdateProgram::UpdaterStarted) {
        return [this] {
            m_Exit = true;
            m_Ticket.Release();
            m_View->EndForUpdate();
        };
    }
    bool refreshed = false;
    bool gapsRefreshed = false;
    std::wstring refreshError;
    if (exchangeServerSilent) {
        // The exchange server did not answer the update's log-in and is not
        // asked again: that wait is the data exchange's failure, told once.
        if (service)
            refreshError = PortalFailureText(*service, firstFailure);
        // Together with NotUpdated this keeps the update branch below from adding a second failure
        // text.
        updateError.clear();
        result = CKVUpdateProgram::NotUpdated;
    } else {
        // A watcher of its own, so the refresh is explained by its own first failure and not by
        // one the update met earlier.
        CKVFirstPortalFailure refreshFailure(service);
        CKVUpdateData data(host);
        data.SigFinished.connect([&refreshed] { refreshed = true; });
        data.SigFailed.connect([&refreshed] { refreshed = false; });
        data.Update();
        // The gaps may be up to date although a later step of the refresh failed, so they are
        // tracked apart from refreshed.
        gapsRefreshed = refreshed || (service && service->DataGapsRefreshed());
        if (!refreshed && service && (refreshFailure.Seen() || service->IsFailed()))
            refreshError = PortalFailureText(*service, refreshFailure);
    }
    if (service) {
        // Comes after the failure texts were built, because it wipes the error they are made from.
        service->ClearLastError();
        if (service->IsLoggedIn())
            service->LogOut();
    }
    ExchangeFailure failure;
    // A LAN client needs no exchange server address of its own, so an empty one counts as a fault
    // only outside that mode.
    failure.noServer = service && !service->IsNetClientMode() && host.exchangeServer().empty();
    // A failure without a text still gets a general sentence; an empty updateError would read as
    // no failure.
    if (result == CKVUpdateProgram::Failed)
        failure.updateError = updateError.empty() ? L"Обновление программы не выполнено." : updateError;
    // The update that failed only because the exchange server did is told
    // by the exchange's own failure.
    if (exchangeServerFailed && !refreshed)
        failure.updateError.clear();
    failure.refreshFailed = !refreshed;
    failure.refreshError = refreshError;
    const std::wstring failureText = ExchangeFailureText(failure);
    // Everything is captured by value, since the locals are gone when this runs.
    // OnExchangeThreadEnd comes last on both paths, so the outcome is handled while the ticket is
    // still held.
    return [this, refreshed, gapsRefreshed, failureText, silent] {
        // The timer's upload follows the data gaps, whatever became of the
        // refresh's other steps.
        m_UploadsDue = gapsRefreshed;
        if (refreshed) {
            OnUpdateComplete();
            // The program update failed, the refresh did not: the update's
            // failure is told in a manual run only.
            if (!silent && !failureText.empty())
                m_View->ShowError(failureText);
        } else {
            OnUpdateFailed(failureText);
        }
        OnExchangeThreadEnd(silent);
    };
}

void CKVMainDlgModel::OnUpdateComplete()
{
    m_View->CloseProgress();
    if (m_Services.db) {
        // A failed clean-up is only logged; the exchange still counts as successful.
        try {
            CKVDataBaseService service(m_Services.db, m_Services.tables, nullptr, m_Services.resources);
            service.CollectGarbage();
        } catch (const std::exception& e) {
            CLOG(ERROR, "default") << "CollectGarbage: " << e.what();
        } catch (const SQLite::ExceptionThrow& e) {
            CLOG(ERROR, "default") << "CollectGarbage: " << e.what();
        }
    }
    m_View->ExchangeSucceeded();
    m_View->EnableCommandButtons(true);
    // The line tells this exchange: the documents still awaited, or nothing
    // (a failure of an earlier exchange goes).
    m_View->SetStatusText(AwaitedDocumentsText());
    if (m_Services.variables) {
        try {
            // Stored before RefreshLabels, which reads it back; the other way round the label
            // would show the previous exchange.
            m_Services.variables->SetDateTime(kLastUpdateVariable, static_cast<int64_t>(std::time(nullptr)), false);
        } catch (const std::exception& e) {
            CLOG(ERROR, "default") << "LastUpdate: " << e.what();
        } catch (const SQLite::ExceptionThrow& e) {
            CLOG(ERROR, "default") << "LastUpdate: " << e.what();
        }
    }
    m_View->RefreshLabels();
}

// The items whose documents the refresh still waits for: it asks for them
// again by itself.
std::wstring CKVMainDlgModel::AwaitedDocumentsText() const
{
    if (!m_Services.db)
        return {};
    int64_t count = 0;
    try {
        count = CKVRefreshRetries::CountAllPending(*m_Services.db);
    } catch (const SQLite::ExceptionThrow&) {
        // A failed count is treated like zero: no notice.
        return {};  // logged by the wrapper
    }
    if (count <= 0)
        return {};
    return L"Ещё не получены с портала документы (актов, договоров, акций): " + std::to_wstring(count) +
           L". Они загрузятся сами при следующих обменах данными.";
}

void CKVMainDlgModel::OnUpdateFailed(const std::wstring& error)
{
    m_View->CloseProgress();
    m_View->EnableCommandButtons(true);
    // The status line shows the failure in silent runs too; only the message box depends on
    // m_Silent.
    m_View->SetStatusText(error);
    if (m_Silent)
        CLOG(ERROR, "default") << WideToUtf8(error);
    else
        m_View->ShowError(error);
}

void CKVMainDlgModel::OnExchangeThreadEnd(bool silent)
{
    // The pause counts from the end of the run, however long the run took.
    m_View->SetTimer(MainDlgIds::kExchangeTimer, kExchangeInterval);
    // The acts check follows timer runs only.
    if (silent)
        m_View->SetTimer(MainDlgIds::kActsTimer, kActsAfterExchange);
    // The guard goes back before the silent upload takes it again, in the
    // same call: nothing else can start in between.
    m_Ticket.Release();
    // The upload that follows a timer's run is silent like the run, even
    // when the button was pressed meanwhile.
    if (silent && m_UploadsDue)
        StartImport(false, true);
}

void CKVMainDlgModel::OnUpload()
{
    CGoodsMovementUploadList* uploads = m_Services.uploads;
    if (!uploads)
        return;
    std::array<bool, 6> ready{};
    bool anyReady = false;
    // The index is the kind itself, which is how UploadQuestion reads the array. A kind without a
    // settings item counts as not ready.
    for (int32_t kind = 0; kind < 6; ++kind) {
        CSettingsGoodsMoveItem* item = uploads->GetByType(kind);
        ready[static_cast<size_t>(kind)] = item && uploads->IsItemReady(item);
        anyReady = anyReady || ready[static_cast<size_t>(kind)];
    }
    // With nothing set up there is nothing to upload, so the settings are offered at page 5
    // instead, if a handler is set and the user agrees.
    if (!anyReady) {
        if (ask(L"Необходимо настроить выгрузку, открыть форму настройки?") && openSettings)
            openSettings(5);
        return;
    }
    if (!ask(UploadQuestion(ready)))
        return;
    // Asked after the questions, because a run may have begun while they were open. StartImport
    // would refuse as well, but without telling the user why.
    if (IsBusy() || CPortalRunGuard::Instance().IsHeld()) {
        m_View->ShowError(L"Дождитесь окончания: " + CPortalRunGuard::Instance().Holder() + L".");
        return;
    }
    StartImport(true, false);
}

bool CKVMainDlgModel::StartImport(bool withProgress, bool silent)
{
    if (IsBusy())
        return false;
    m_Ticket = CPortalRunTicket(L"выгрузка данных");
    if (!m_Ticket.Taken())
        return false;
    if (withProgress)
        m_View->ShowProgress(true);
    m_View->EnableCommandButtons(false);
    {
        // The previous upload's text is cleared before the worker starts, so it cannot show up in
        // this run's result.
        std::lock_guard<std::mutex> lock(m_ResultLock);
        m_ImportResult.clear();
    }
    StartWorker([this, silent] { return ImportThread(silent); });
    return true;
}

// Runs on the worker thread. A manual upload always goes ahead; a silent one only when the portal
// still has unexecuted data gaps, and then only for the kinds concerned.
std::function<void()> CKVMainDlgModel::ImportThread(bool silent)
{
    CLOG(TRACE, "default") << "Start";
    CKVWebService* service = m_Services.webService;
    if (service) {
        service->ApplyProxySettings();
        service->SetExchangeServerUrl(m_Services.exchangeServer ? m_Services.exchangeServer() : std::string());
    }
    try {
        const int32_t code = m_Services.userCode ? m_Services.userCode() : 0;
        // The upload is handed this object, which therefore has to stay alive until the run ends;
        // the destructor stops the workers before anything else is torn down.
        CKVWebServiceImport import(service, m_Services.uploads, code, this);
        const bool go = !silent || HasUnexecutedDataGaps();
        // The window's end stops the run (a loader that waits behind another
        // one's ODBC connecting too).
        const auto stop = [this] { return m_Workers.Stopping(); };
        if (go) {
            if (silent) {
                // Only the kinds the portal asks again for.
                CDataGapList gaps;
                // Loaded once before the run, so the filter judges every kind by the same list.
                // The filter turns the binder kind into the portal's data kind before it looks.
                gaps.Load();
                import.UploadRun(
                    [&](int32_t kind) { return gaps.HasNotExecutedFor(code, DataKindOfBinderType(kind)); }, stop);
            } else {
                import.UploadRun({}, stop);
            }
        } else {
            import.SaveAndFreeParserParams();
        }
    } catch (const std::exception& e) {
        CLOG(ERROR, "default") << "Upload: " << EscapeControlChars(e.what());
        // The failure is added below the text gathered so far, so the user still sees what had
        // been done before the stop.
        SetImportResult(GetImportResult() + L"\n" + kUploadFailed + L". " + kDetailsInLog);
    } catch (const SQLite::ExceptionThrow& e) {
        CLOG(ERROR, "default") << "Upload: " << EscapeControlChars(e.what());
        SetImportResult(GetImportResult() + L"\n" + DatabaseFailureText(kUploadFailed, e));
    }
    // Only an upload the user asked for shows its result.
    return [this, silent] { OnImportThreadEnd(!silent); };
}

void CKVMainDlgModel::OnImportThreadEnd(bool showResult)
{
    m_View->CloseProgress();
    m_View->EnableCommandButtons(true);
    // Released before the result is shown, so the ticket is not held while the user reads it.
    m_Ticket.Release();
    m_Silent = false;
    std::wstring result;
    {
        std::lock_guard<std::mutex> lock(m_ResultLock);
        // The swap takes the text and leaves the member empty in one step. The lock ends with this
        // block and is not held while the window shows the result.
        result.swap(m_ImportResult);
    }
    if (showResult && !result.empty())
        m_View->ShowImportResult(result);
}

void CKVMainDlgModel::OnExchangeProgress(uint64_t done, uint64_t total, std::string text)
{
    // The percentage and text are worked out on the calling thread, and the posted call carries
    // copies, so it needs nothing from the sender later.
    const int percent = ProgressPercent(done, total);
    const std::wstring wide = AnsiToWide(text);
    IMainDlgView* view = m_View;
    const auto alive = m_Alive;
    view->Post([view, alive, percent, wide] {
        if (*alive)
            view->SetProgress(percent, wide);
    });
}

void CKVMainDlgModel::OnExchangeRunWait(bool waiting)
{
    // The status line says so while the run waits; the run's own progress
    // and end take it over once it goes on.
    const std::wstring text = waiting ? ExchangeRunWaitText() : std::wstring();
    // The end of the wait posts an empty text: it clears the status line but leaves the progress
    // window's message as it is.
    IMainDlgView* view = m_View;
    const auto alive = m_Alive;
    view->Post([view, alive, text] {
        if (!*alive)
            return;
        view->SetStatusText(text);
        if (!text.empty())
            view->SetProgressMessage(text);
    });
}

int CKVMainDlgModel::ProgressPercent(uint64_t done, uint64_t total)
{
    // Keeps a zero total from being a division by zero.
    if (total < 1)
        return 0;
    // Rounds to the nearest whole number: 1 of 3 gives 33 and 2 of 3 gives 67. The result is not
    // limited to 100, so done should not exceed total.
    return static_cast<int>(std::lround(static_cast<double>(done) / static_cast<double>(total) * 100.0));
}

void CKVMainDlgModel::SetProgressMessage(const std::wstring& text)
{
    IMainDlgView* view = m_View;
    const auto alive = m_Alive;
    // Posted rather than called, so it can be used from the upload's worker thread.
    view->Post([view, alive, text] {
        if (*alive)
            view->SetProgressMessage(text);
    });
}

std::wstring CKVMainDlgModel::GetImportResult() const
{
    // Returns a copy made under the lock, so the caller can use it while the worker goes on
    // writing.
    std::lock_guard<std::mutex> lock(m_ResultLock);
    return m_ImportResult;
}

void CKVMainDlgModel::SetImportResult(const std::wstring& text)
{
    // Replaces the whole text. The lock covers this call alone, so appending by reading and then
    // setting, as ImportThread does, is not one step and relies on there being no other writer at
    // that moment.
    std::lock_guard<std::mutex> lock(m_ResultLock);
    m_ImportResult = text;
}
