// The refresh plan: the eleven table refreshes of the portal, or, on a LAN
// client, the tables the LAN server shares. The plan goes on whatever a
// step's outcome; its result is the number of steps that failed. A portal
// step holds no transaction while it waits on the network: each page, and
// each item with its documents, is merged and committed in a short write of
// its own, so a step keeps what it committed before a request failed. The
// LAN pull is one transaction (a wipe is final only with the whole pull),
// each table in a savepoint of its own.
#include <easylogging++.h>
#include <sqlcipher/sqlite3.h>

#include "AppPaths.h"
#include "KVConnection.h"
#include "KVDataBaseService.h"
#include "KVResourceDataWorker.h"
#include "KVRowVersStore.h"
#include "KVTablesList.h"
#include "KVVariables.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "rest/KVWebService.h"
#include "shared/ExchangeRunLock.h"
#include "shared/TextConv.h"

namespace {

// How long the plan waits for a database that another writer holds.
constexpr int kPlanWaitMs = 300000;
constexpr const char kStepSavepoint[] = "kv_plan_step";

bool InTransaction(SQLite::Database& db)
{
    return sqlite3_get_autocommit(db.getHandle()) == 0;
}

}  // namespace

void CKVWebService::InitRefresh()
{
    if (m_DataBase && m_DataBase == g_pDataBase) {
        try {
            m_RowVers = std::make_unique<CRowVersStore>(m_Resources);
        } catch (const SQLite::ExceptionThrow&) {
            // logged by the wrapper; row versions then come from the tables
        }
    }
    AddPlanItem(&CKVWebService::CompanyListUpdate, Utf8ToAnsi("Запрос справочника контрагентов"));
    AddPlanItem(&CKVWebService::ProdActionListUpdate, Utf8ToAnsi("Запрос списка заявок на сбор данных"));
    AddPlanItem(&CKVWebService::BonusTotalUpdate, Utf8ToAnsi("Запрос данных по накоплениям (суммарно)"));
    AddPlanItem(&CKVWebService::BonusDetailUpdate, Utf8ToAnsi("Запрос данных по накоплениям (детализация)"));
    AddPlanItem(&CKVWebService::DepartmentListUpdate, Utf8ToAnsi("Запрос справочника подразделений"));
    AddPlanItem(&CKVWebService::DepartmentMapUpdate, Utf8ToAnsi("Запрос данных по привязкам подразделений"));
    AddPlanItem(&CKVWebService::ProdActListUpdate, Utf8ToAnsi("Запрос списка актов"));
    AddPlanItem(&CKVWebService::ProdContractListUpdate, Utf8ToAnsi("Запрос списка договоров для всех контрагентов"));
    AddPlanItem(&CKVWebService::BankDetailsUpdate, Utf8ToAnsi("Запрос банковских реквизитов"));
    AddPlanItem(&CKVWebService::DataQueryUpdate, Utf8ToAnsi("Запрос обновлений для импорта данных"));
    AddPlanItem(&CKVWebService::DataGapUpdate, Utf8ToAnsi("Запрос дат для импорта данных"));
}

void CKVWebService::AddPlanItem(PlanStep step, const std::string& text)
{
    m_PlanSteps.push_back(step);
    m_PlanTexts.push_back(text);
}

// The cache follows the table again after a rollback (or a pull that
// replaced the table): it must never run ahead of what is stored.
void CKVWebService::ReloadRowVers()
{
    if (!m_RowVers)
        return;
    m_RowVers->Clear();
    try {
        m_RowVers->CreateTable();
        m_RowVers->Load();
    } catch (const SQLite::ExceptionThrow&) {
        // logged by the wrapper; the versions then come from the tables
        m_RowVers->Clear();
    }
}

// The transaction of a run is gone: every step counts as failed (at least
// one), and the row-version cache follows the table again.
int CKVWebService::FailWholePlan(const std::string& text, size_t steps, bool log)
{
    ReloadRowVers();
    if (log)
        FailWith(text);
    else
        FailQuietly(text);  // logged by the database wrapper
    return steps > 0 ? static_cast<int>(steps) : 1;
}

int CKVWebService::FailWholePlan(const SQLite::ExceptionThrow& error, size_t steps)
{
    ReloadRowVers();
    FailOnDatabase(error);
    return steps > 0 ? static_cast<int>(steps) : 1;
}

// One step. It fails on an exception, an error signal, a refresh that
// failed or stopped, or (for portal steps) a log-in that did not happen.
// A portal step (keepMerged) runs outside any transaction: what it committed
// stays whatever becomes of it. A step of the LAN pull runs in a savepoint
// of the pull's transaction and is rolled back to it when it fails. Errors
// of the savepoint itself leave as exceptions.
template <typename Step>
CKVWebService::StepResult CKVWebService::RunPlanStep(Step&& step, bool needsLogIn, bool keepMerged)
{
    SQLite::Database& db = *m_DataBase;
    if (!keepMerged)
        db.exec(std::string("SAVEPOINT ") + kStepSavepoint + ";");
    const uint64_t errors = m_ErrorSignals;
    m_StepErrorsAtStart = errors;
    m_StepError.clear();
    m_StepFailure = CKVPortalFailure();
    const uint64_t refreshes = m_FailedRefreshes;
    m_StepBroken = false;
    bool ok = true;
    bool broken = false;
    try {
        ok = step();
    } catch (const SQLite::ExceptionThrow& e) {
        FailOnDatabase(e);
        ok = false;
        broken = true;
    } catch (const std::exception& e) {
        FailWith(e.what());
        ok = false;
        broken = true;
    } catch (...) {
        FailWith("Unknown error.");
        ok = false;
        broken = true;
    }
    broken = broken || m_StepBroken;
    ok = ok && !broken && m_ErrorSignals == errors && m_FailedRefreshes == refreshes && (!needsLogIn || IsLoggedIn());
    if (keepMerged) {
        // The cache follows what was committed.
        if (!ok)
            ReloadRowVers();
        return ok ? StepResult::Done : StepResult::Failed;
    }
    if (!InTransaction(db))
        return StepResult::TransactionGone;
    if (!ok) {
        db.exec(std::string("ROLLBACK TO ") + kStepSavepoint + ";");
        ReloadRowVers();
    }
    db.exec(std::string("RELEASE ") + kStepSavepoint + ";");
    return ok ? StepResult::Done : StepResult::Failed;
}

std::string CKVWebService::StepFailureText(const std::string& stepText) const
{
    if (m_ErrorSignals > m_StepErrorsAtStart && !m_StepError.empty())
        return m_StepError;
    return f_LastError.empty() ? stepText : f_LastError;
}

CKVPortalFailure CKVWebService::StepFailure(CKVPortalFailure::eKind fallback) const
{
    if (m_ErrorSignals > m_StepErrorsAtStart && m_StepFailure.kind != CKVPortalFailure::eKind::kNone)
        return m_StepFailure;
    if (m_LastFailure.kind != CKVPortalFailure::eKind::kNone)
        return m_LastFailure;
    CKVPortalFailure failure;
    failure.kind = fallback;
    if (fallback == CKVPortalFailure::eKind::kLanTransfer)
        failure.server = CKVPortalFailure::eServer::kLanServer;
    else
        failure.serverUrl = AnsiToWide(m_ExchangeServerUrl);
    return failure;
}

int CKVWebService::PlanUpdateInfoAndUpdate()
{
    SigUpdateStarted.emit();
    m_PendingItemCount = 0;
    m_PendingItems.clear();
    // One time budget for the items of every list of the run.
    m_ItemsStarted.reset();
    m_PlanRunning = true;
    m_DataGapsRefreshed = false;
    // Errors of the run are counted through the portal client's own signal.
    struct ErrorCounting {
        CKVWebService* self;
        explicit ErrorCounting(CKVWebService* s) : self(s) { self->SigError.connect(self, &CKVWebService::CountError); }
        ~ErrorCounting() { self->SigError.disconnect(self); }
    } counting(this);
    int failed = 0;
    // One exchange run of the data folder at a time: the plan waits for a
    // run of another program (or thread) as a writer waits for the database.
    CExchangeRunLock runLock;
    if (!m_DataBase) {
        CheckInit();
        failed = static_cast<int>(m_PlanSteps.size());
    } else if (!TakeExchangeRun(runLock, [this] { return m_AbortTransfers.load(); })) {
        // Nothing of the plan ran: every step counts as failed.
        FailWith(runLock.Error(), ExchangeRunFailureKind(runLock));
        failed = m_PlanSteps.empty() ? 1 : static_cast<int>(m_PlanSteps.size());
    } else if (IsNetClientMode()) {
        failed = RunNetClientPlan();
        m_DataGapsRefreshed = failed == 0;
    } else {
        failed = RunPortalPlan();
    }
    m_PlanRunning = false;
    m_ItemsStarted.reset();
    SigUpdateFinished.emit();
    return failed;
}

namespace {

thread_local const std::atomic<bool>* t_exchangeRunStop = nullptr;

}  // namespace

CKVExchangeRunStop::CKVExchangeRunStop(const std::atomic<bool>& stop) : m_outer(t_exchangeRunStop)
{
    t_exchangeRunStop = &stop;
}

CKVExchangeRunStop::~CKVExchangeRunStop()
{
    t_exchangeRunStop = m_outer;
}

bool CKVExchangeRunStop::Raised()
{
    return t_exchangeRunStop && t_exchangeRunStop->load();
}

bool CKVWebService::TakeExchangeRun(CExchangeRunLock& lock, const std::function<bool()>& stop)
{
    bool waited = false;
    const auto stopped = [&stop] { return (stop && stop()) || CKVExchangeRunStop::Raised(); };
    const bool taken = lock.Acquire(ExchangeLockFolder(), stopped, m_ExchangeRunWaitMs, [this, &waited] {
        waited = true;
        CLogger::Info("Another exchange run holds the data folder: this run waits for its end.");
        SigExchangeRunWait.emit(true);
    });
    if (waited)
        SigExchangeRunWait.emit(false);
    return taken;
}

CKVPortalFailure::eKind CKVWebService::ExchangeRunFailureKind(const CExchangeRunLock& lock)
{
    if (lock.Stopped())
        return CKVPortalFailure::eKind::kStopped;
    // Anything else kept the lock from being taken at all: its file or the
    // folder, before anything was asked.
    return lock.Busy() ? CKVPortalFailure::eKind::kExchangeRunBusy : CKVPortalFailure::eKind::kExchangeLock;
}

std::string CKVWebService::ExchangeLockFolder() const
{
    if (!m_DataBase)
        return {};
    const char* file = sqlite3_db_filename(m_DataBase->getHandle(), "main");
    if (!file || !*file)
        return {};
    const std::string path(file);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

int CKVWebService::RunPortalPlan()
{
    const size_t n = m_PlanSteps.size();
    int failed = 0;
    int gapSteps = 0;
    std::string firstFailure;
    CKVPortalFailure firstRecord;
    try {
        for (size_t i = 0; i < n; ++i) {
            if (m_AbortTransfers) {
                // The run was stopped: the steps not begun fail unasked.
                failed += static_cast<int>(n - i);
                if (firstFailure.empty()) {
                    firstFailure = m_PlanTexts[i];
                    firstRecord = StepFailure(CKVPortalFailure::eKind::kOther);
                }
                CLogger::Warning("The refresh was stopped before its step: " + m_PlanTexts[i]);
                break;
            }
            SigProgress.emit(i, n, m_PlanTexts[i]);
            const PlanStep step = m_PlanSteps[i];
            const StepResult result = RunPlanStep(
                [this, step] {
                    (this->*step)();
                    return true;
                },
                true, true);
            if (result == StepResult::Done &&
                (step == &CKVWebService::DataQueryUpdate || step == &CKVWebService::DataGapUpdate))
                ++gapSteps;
            if (result != StepResult::Done) {
                ++failed;
                CLogger::Error(Utf8ToAnsi("Шаг обновления не выполнен: ") + m_PlanTexts[i]);
                if (firstFailure.empty()) {
                    firstFailure = StepFailureText(m_PlanTexts[i]);
                    firstRecord = StepFailure(CKVPortalFailure::eKind::kOther);
                }
            }
        }
    } catch (const SQLite::ExceptionThrow& e) {
        // What the steps committed stays; the cache follows it.
        return FailWholePlan(e, n);
    } catch (const std::exception& e) {
        return FailWholePlan(e.what(), n, true);
    }
    m_DataGapsRefreshed = gapSteps == 2;
    SigProgress.emit(n, n, Utf8ToAnsi("Выполнено"));
    if (failed > 0 && !m_Failed) {
        // The last request may have succeeded: the failure stays visible.
        m_Failed = true;
        f_LastError = firstFailure;
        m_LastFailure = firstRecord;
    }
    return failed;
}

int CKVWebService::RunNetClientPlan()
{
    SQLite::Database& db = *m_DataBase;
    std::unique_ptr<CKVTablesList> ownTables;
    CKVTablesList* tables = m_Tables;
    if (!tables) {
        ownTables = std::make_unique<CKVTablesList>(m_DataBase, m_Resources);
        tables = ownTables.get();
    }
    std::unique_ptr<CVariables> ownVariables;
    CVariables* variables = m_Variables;
    if (!variables) {
        ownVariables = std::make_unique<CVariables>(m_Resources);
        variables = ownVariables.get();
    }

    std::unique_ptr<IKVNetTableSync> sync = m_NetClient->MakeTableSync();
    if (!sync) {
        FailWith("The LAN client has no table synchroniser.");
        return 1;
    }
    uint64_t serverDate = 0;
    std::string refusal;
    const bool answered = m_NetClient->GetServerDBDateTime(serverDate, refusal);
    const bool wipe = answered && static_cast<int64_t>(serverDate) != GetDBCreateDateTime(*variables);
    sync->LoadTablesList();
    const std::vector<CKVTablesList::_TableRec*> shared = sync->GetTables();
    const size_t n = shared.size();
    m_LanTableFailures.clear();
    m_LanPullUndone = false;
    // Without the creation time the client cannot tell whether the server
    // holds the database its rows came from: nothing is pulled.
    if (!answered && !refusal.empty())
        return FailWholePlan("The LAN server did not give its database's creation time: " + refusal, n, true);
    int failed = 0;
    std::string firstFailure;
    CKVPortalFailure firstRecord;
    try {
        SQLite::Transaction transaction(db, SQLite::Transaction::IMMEDIATE, true, kPlanWaitMs);
        if (wipe) {
            // The wipe becomes final only with the commit, and only when the
            // server answered the first table: a failed pull keeps the data.
            CLOG(INFO, "default") << "Дата БД сервера не совпадает с локальной. Очистка локальной БД.";
            CKVDataBaseService service(m_DataBase, tables, m_RowVers.get(), m_Resources);
            service.WipeTables();
            ReloadRowVers();
        }
        for (size_t i = 0; i < n; ++i) {
            SigProgress.emit(i, n, shared[i]->m_Description);
            if (!InTransaction(db))
                SQLite::Raise("The transaction of the LAN pull ended before its commit.");
            CKVTablesList::_TableRec* table = shared[i];
            const StepResult result = RunPlanStep([&sync, table] { return sync->UpdateTable(table); }, false, false);
            if (result == StepResult::TransactionGone)
                SQLite::Raise("The transaction of the LAN pull ended before its commit.");
            if (result == StepResult::Failed) {
                ++failed;
                const std::string why = sync->FailureText();
                // The table's line is the synchroniser's.
                m_LanTableFailures.push_back(table->m_Name + ": " + (why.empty() ? std::string("not pulled") : why));
                if (firstFailure.empty()) {
                    firstFailure = StepFailureText("UpdateTable failed: " + table->m_Name);
                    firstRecord = StepFailure(CKVPortalFailure::eKind::kLanTransfer);
                }
                // A wiped table that is not pulled would stay empty: the
                // wipe is undone with the whole pull.
                if (wipe)
                    SQLite::Raise("The LAN server did not give the table " + table->m_Name +
                                  " after a wipe; the local data are kept.");
            }
        }
        transaction.commit();
    } catch (const SQLite::ExceptionThrow& e) {
        m_LanPullUndone = true;
        return FailWholePlan(e, n);
    } catch (const std::exception& e) {
        m_LanPullUndone = true;
        return FailWholePlan(e.what(), n, true);
    }
    // The pull may have replaced the table of row versions.
    ReloadRowVers();
    SigProgress.emit(n, n, Utf8ToAnsi("Выполнено"));
    // No VACUUM after a wipe: the pull has refilled the pages the wipe freed
    // (zeroed by secure_delete), and with the temporary storage in memory
    // the compaction would build a copy of the whole database in RAM.
    if (CKVTablesList::_TableRec* derived = tables->FindTable("BonusDetailAndGuidProdAct")) {
        try {
            SQLite::Transaction transaction(db, SQLite::Transaction::IMMEDIATE, true, kPlanWaitMs);
            db.ClearTable(derived->m_Name);
            std::wstring script;
            if (m_Resources && m_Resources->GetWText(script, AnsiToWide(derived->m_UpdateScript)))
                db.ExecScript(true, script);
            transaction.commit();
        } catch (const SQLite::ExceptionThrow& e) {
            FailOnDatabase(e);
            ++failed;
        }
    }
    if (answered)
        variables->SetInt64(kDBCreateDateTime, static_cast<int64_t>(serverDate), false);
    if (failed > 0 && !m_Failed) {
        m_Failed = true;
        f_LastError = firstFailure;
        m_LastFailure = firstRecord;
    }
    return failed;
}
