/*
 * Runs whole-database maintenance on one SQLite connection: schema steps, scratch clean-up, wipe
 * and the rebuild of derived tables. UpdateDBStructure chains the UpdateFrom steps, each of which
 * hands its actions to RunStep; that wraps them and the version write in one savepoint. SQL comes
 * from resource entries through RunScript, whose result tells a missing or empty entry from a
 * failed one. The first step also moves the old settings row into the secret store through
 * MoveSettingsToSecretStore, which joins the step's transaction. The clean-up and the full wipe
 * log their errors, whereas the rebuilds let them pass to the caller.
 */
#include "KVDataBaseService.h"

#include <easylogging++.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include "AppPaths.h"
#include "KVConnection.h"
#include "KVCryptKey.h"
#include "KVCryptoStorage.h"
#include "KVExchangeSettings.h"
#include "KVResourceDataWorker.h"
#include "KVRowVersStore.h"
#include "KVSecretStore.h"
#include "KVSettings.h"
#include "KVStoreHelpers.h"
#include "KVTablesList.h"
#include "KVVariables.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

namespace {

// RunStep opens, rolls back and releases the savepoint by this one name, so the three statements
// must keep using the same constant.
constexpr const char kStepSavepoint[] = "kv_schema_step";

void LogFatal(const std::string& text)
{
    CLogger::Fatal(text);
}

// Texts of this file are UTF-8; the logger facade takes the ANSI code page.
void LogErrorUtf8(const std::string& text)
{
    CLogger::Error(Utf8ToAnsi(text));
}

}  // namespace

SecretStoreFactory DefaultSecretStoreFactory()
{
    // The path is worked out when the factory is called, not when it is made, so g_pAppPaths may
    // be set in between. An unset or empty path falls back to GetProgramExecutablePath.
    return [](CKVSecretStore*& store, CCryptoStorage*& holder) {
        const std::wstring exePath = g_pAppPaths && !g_pAppPaths->GetExePath().empty() ? g_pAppPaths->GetExePath()
                                                                                      : GetProgramExecutablePath();
        CreateSecretStore(exePath, store, holder);
    };
}

namespace {

// A store and its holder from a factory, deleted together.
struct OwnedStore {
    // The default initialisers have already set both pointers to null when the factory runs, so a
    // factory that fills in nothing leaves Ready() false.
    explicit OwnedStore(const SecretStoreFactory& factory) { factory(store, holder); }
    ~OwnedStore()
    {
        // The holder keeps a plain pointer to the store, so it goes first and never outlives what
        // it points to.
        delete holder;
        delete store;
    }
    // A copy would delete the same two objects a second time.
    OwnedStore(const OwnedStore&) = delete;
    OwnedStore& operator=(const OwnedStore&) = delete;
    bool Ready() const { return store && holder; }

    CKVSecretStore* store = nullptr;
    CCryptoStorage* holder = nullptr;
};

esapi::SecureStringW Secure(const std::wstring& text)
{
    return esapi::SecureStringW(text.c_str());
}

bool SameText(const esapi::SecureStringW& stored, const std::wstring& text)
{
    // The sizes are compared first because std::equal takes its length from `stored` alone; with a
    // shorter `text` it would read past the end.
    return stored.size() == text.size() && std::equal(stored.begin(), stored.end(), text.begin());
}

// Has to cover the same fields as SettingsHold. A field copied here but not compared there would
// be emptied from the row without proof that it was stored.
void CopyToSettings(const CKVExchangeSettings& record, CKVSettings& settings)
{
    settings.SetUserCode(record.UserCode);
    settings.SetUserPassword(Secure(record.UserPassword));
    settings.SetUseProxyServer(record.IsUseProxyServer);
    settings.SetProxyServerName(Secure(record.ProxyServerName));
    settings.SetProxyPort(record.ProxyPort);
    settings.SetProxyUserName(Secure(record.ProxyUserName));
    settings.SetProxyPassword(Secure(record.ProxyPassword));
    settings.SetProxyType(record.ProxyType);
    settings.SetProxyAuthType(record.ProxyAuthType);
    settings.SetEdoEnabled(record.IsEdoEnabled);
    settings.SetEdoAuthServer(Secure(record.EdoAuthServer));
    settings.SetEdoServer(Secure(record.EdoServer));
    settings.SetEdoAdminName(Secure(record.EdoAdminName));
    settings.SetEdoUserName(Secure(record.EdoUserName));
    settings.SetEdoAdminPassword(Secure(record.EdoAdminPassword));
    settings.SetEdoUserPassword(Secure(record.EdoUserPassword));
}

// Compares the settings read back with the old record, field by field; a single difference makes
// the move fail and keeps the row.
bool SettingsHold(const CKVSettings& settings, const CKVExchangeSettings& record)
{
    return settings.GetUserCode() == record.UserCode && SameText(settings.GetUserPassword(), record.UserPassword) &&
           settings.GetUseProxyServer() == record.IsUseProxyServer &&
           SameText(settings.GetProxyServerName(), record.ProxyServerName) &&
           settings.GetProxyPort() == record.ProxyPort && SameText(settings.GetProxyUserName(), record.ProxyUserName) &&
           SameText(settings.GetProxyPassword(), record.ProxyPassword) && settings.GetProxyType() == record.ProxyType &&
           settings.GetProxyAuthType() == record.ProxyAuthType && settings.GetEdoEnabled() == record.IsEdoEnabled &&
           SameText(settings.GetEdoAuthServer(), record.EdoAuthServer) &&
           SameText(settings.GetEdoServer(), record.EdoServer) &&
           SameText(settings.GetEdoAdminName(), record.EdoAdminName) &&
           SameText(settings.GetEdoUserName(), record.EdoUserName) &&
           SameText(settings.GetEdoAdminPassword(), record.EdoAdminPassword) &&
           SameText(settings.GetEdoUserPassword(), record.EdoUserPassword);
}

}  // namespace

bool MoveSettingsToSecretStore(double dbVersion, CKVResourceDataWorker* resources, const SecretStoreFactory& factory)
{
    if (!g_pDataBase)
        SQLite::Raise("No database.");
    // Opened before the row is read, so the read, the blob and the emptied row belong to one unit.
    // Each return before commit() leaves the database as it was.
    CStoreWrite transaction(*g_pDataBase);
    CKVExchangeSettings record(resources);
    record.Load();
    if (record.UserCode == 0 || record.UserPassword.empty())
        return true;

    const SecretStoreFactory make = factory ? factory : DefaultSecretStoreFactory();
    // Stays false when the factory gives no pair, the save fails, the second pair is not ready or
    // a value differs, so all of these end in the same refusal below.
    bool moved = false;
    {
        // The inner scope ends the life of both stores and their settings objects before the row
        // is rewritten.
        OwnedStore target(make);
        if (target.Ready()) {
            // SaveToDB replaces the whole blob, so the stored one is loaded first to carry over
            // what it already holds.
            target.holder->LoadFromDB();
            CKVSettings settings(nullptr, target.store, target.holder, resources);
            CopyToSettings(record, settings);
            // The row is emptied only once a store read back from the
            // database holds every value.
            if (target.holder->SaveToDB()) {
                // A second pair from the same factory reads the blob just written, so the
                // comparison tests what the database holds and not the memory of the first store.
                OwnedStore saved(make);
                if (saved.Ready()) {
                    saved.holder->LoadFromDB();
                    CKVSettings check(nullptr, saved.store, saved.holder, resources);
                    moved = SettingsHold(check, record);
                }
            }
        }
    }
    if (!moved) {
        LogErrorUtf8("Учётные данные не перенесены в хранилище секретов: строка Settings оставлена как была.");
        return false;
    }
    // Reset keeps the server list and the upload sources that Load filled in, so the Save below
    // writes those back while the credentials, proxy and EDI columns become empty.
    record.Reset();
    record.Save(dbVersion);
    transaction.commit();
    return true;
}

// The globals are read once, here, so they must be set before the service is made if it is to fall
// back on them. The table list and the row-version store may stay null; the methods that use them
// check first.
CKVDataBaseService::CKVDataBaseService(SQLite::Database* db, CKVTablesList* tables, CRowVersStore* rowVers,
                                       CKVResourceDataWorker* resources)
    : m_db(db ? db : g_pDataBase), m_tables(tables), m_rowVers(rowVers), m_resources(resources ? resources : g_pResourceData)
{
}

// Missing and Empty are kept apart from Failed because the schema steps stop only at Failed, while
// ExecSqlFromRes returns true only for Ran.
CKVDataBaseService::ScriptResult CKVDataBaseService::RunScript(const std::string& name, bool passOnFailure)
{
    std::wstring script;
    if (!m_resources || !m_resources->GetWText(script, AnsiToWide(name))) {
        CLogger::Error(name + " not found.");
        return ScriptResult::Missing;
    }
    try {
        return m_db->ExecScript(true, script) > 0 ? ScriptResult::Ran : ScriptResult::Empty;
    } catch (const SQLite::ExceptionThrow& error) {
        // The wrapper's messages are UTF-8 and the logger takes ANSI, so the text is converted
        // here; `name` is ANSI already.
        CLogger::Error(name + ": " + Utf8ToAnsi(error.what()));
        if (passOnFailure)
            throw;
    } catch (const std::exception& error) {
        // Callers that asked for errors get one type to catch: another exception is turned into
        // the wrapper's error, with the entry's name converted to UTF-8 to match.
        if (passOnFailure)
            SQLite::Raise(AnsiToUtf8(name) + ": " + error.what());
        CLogger::Error(name + ": " + error.what());
    }
    return ScriptResult::Failed;
}

// Failed never comes back here, since RunScript raises it; false therefore means a missing or an
// empty entry.
bool CKVDataBaseService::ExecSqlFromRes(const std::string& name)
{
    const ScriptResult result = RunScript(name, true);
    return result == ScriptResult::Ran;
}

bool CKVDataBaseService::RunStep(double from, double to, const char* text, const std::function<bool()>& actions)
{
    // A step that does not apply reports success so that the chain goes on. The doubles are
    // compared exactly, so the `to` of one step and the `from` of the next must be the same
    // literal, such as 3.61 and 3.61.
    if (GetDBVersion() != from)
        return true;
    CLogger::Info(text);
    // Held until the savepoint is closed, so that a writer on another thread using this lock
    // cannot put its changes inside the savepoint and lose them in a rollback. It is recursive, so
    // the actions may take it again on this thread.
    std::lock_guard<std::recursive_timed_mutex> lock(m_db->WriterLock());
    m_db->exec(std::string("SAVEPOINT ") + kStepSavepoint + ";");
    bool ok = false;
    try {
        // The version is written after the actions and inside the same savepoint, so the new
        // number and the changes it stands for are kept or undone together.
        ok = actions();
        if (ok)
            UpdSettingsDBVersion(to, m_resources);
    } catch (const SQLite::ExceptionThrow&) {
        ok = false;  // logged by the wrapper
    } catch (const std::exception& error) {
        CLogger::Error(error.what());
        ok = false;
    }
    if (!ok) {
        // ROLLBACK TO undoes the changes but leaves the savepoint open; the RELEASE after it is
        // what closes it.
        m_db->exec(std::string("ROLLBACK TO ") + kStepSavepoint + ";");
        m_db->exec(std::string("RELEASE ") + kStepSavepoint + ";");
        LogErrorUtf8(std::string("Обновление базы данных остановлено: ") + text +
                     " не выполнено, версия базы данных не изменена.");
        return false;
    }
    m_db->exec(std::string("RELEASE ") + kStepSavepoint + ";");
    return true;
}

// A table that does not exist needs no update and counts as success, and so does a missing or
// empty script; only a failing statement stops the step.
bool CKVDataBaseService::RunIfTableExists(const std::string& table, const std::string& script)
{
    if (!m_db->IsTableExist(table))
        return true;
    return RunScript(script) != ScriptResult::Failed;
}

bool CKVDataBaseService::RefillBanners()
{
    CKVTablesList::_TableRec* banner = m_tables ? m_tables->FindTable("BANNER") : nullptr;
    if (!m_db->IsTableExist("BANNER") || !banner)
        return true;
    // The old rows go before the script puts in the new ones. As this runs inside RunStep, a
    // failing script brings the old rows back.
    m_db->ClearTable("BANNER");
    if (banner->m_UpdateScript.empty())
        return true;
    return RunScript(banner->m_UpdateScript) != ScriptResult::Failed;
}

bool CKVDataBaseService::UpdateFrom_3_1_to_3_2()
{
    // The move comes last, so its row is emptied only after the scripts have run. It gets 3.2
    // because saving the emptied row also records a version, which must be the one this step
    // reaches.
    return RunStep(3.1, 3.2, "update from 3.1 to 3.2", [this] {
        if (!RunIfTableExists("Variables", "/upd/3.1-3.2/variables.sql") ||
            !RunIfTableExists("guidProdAction", "/upd/3.1-3.2/GuidProdAction.sql") ||
            !RunIfTableExists("RowVers", "/upd/zerorowvers.sql"))
            return false;
        // The row is emptied, and the step done, only once the store holds
        // every value; otherwise the whole step is undone and runs again at
        // the next start.
        return MoveSettingsToSecretStore(3.2, m_resources, m_storeFactory);
    });
}

bool CKVDataBaseService::UpdateFrom_3_2_to_3_3()
{
    return RunStep(3.2, 3.3, "update from 3.2 to 3.3", [this] {
        return RunIfTableExists("DepartmentMap", "/upd/3.2-3.3/DepartmentMap.sql") &&
               RunIfTableExists("RowVers", "/upd/zerorowvers.sql");
    });
}

bool CKVDataBaseService::UpdateFrom_3_3_to_3_4()
{
    return RunStep(3.3, 3.4, "update from 3.3 to 3.4", [this] {
        // Only an existing table is replaced; its rows are dropped with it and not carried over.
        if (!m_db->IsTableExist("PROD_ACT_STATUS"))
            return true;
        DropTableIfExist("PROD_ACT_STATUS");
        return RunScript("/Sql/CreateTables/PROD_ACT_STATUS.SQL") != ScriptResult::Failed;
    });
}

bool CKVDataBaseService::UpdateFrom_3_4_to_3_5()
{
    return RunStep(3.4, 3.5, "update from 3.4 to 3.5", [this] { return RefillBanners(); });
}

bool CKVDataBaseService::UpdateFrom_3_5_to_3_6()
{
    return RunStep(3.5, 3.6, "update from 3.5 to 3.6",
                   [this] { return RunScript("/upd/3.5-3.6/LastUpdateField.sql") != ScriptResult::Failed; });
}

bool CKVDataBaseService::UpdateFrom_3_6_to_3_61()
{
    return RunStep(3.6, 3.61, "update from 3.6 to 3.61",
                   [this] { return RunIfTableExists("ProdActList", "/upd/3.6-3.61/ProdActList.sql"); });
}

bool CKVDataBaseService::UpdateFrom_3_61_to_3_62()
{
    return RunStep(3.61, 3.62, "update from 3.61 to 3.62", [this] { return RefillBanners(); });
}

// One pass can run several steps: from 3.4 the first three calls return true untouched, then 3.5,
// 3.6, 3.61 and 3.62 follow in the same pass. The order of the calls must therefore follow the
// versions.
bool CKVDataBaseService::UpdateDBStructure()
{
    int passes = 0;
    while (GetDBVersion() < kCurrentDBVersion) {
        const bool ok = UpdateFrom_3_1_to_3_2() && UpdateFrom_3_2_to_3_3() && UpdateFrom_3_3_to_3_4() &&
                        UpdateFrom_3_4_to_3_5() && UpdateFrom_3_5_to_3_6() && UpdateFrom_3_6_to_3_61() &&
                        UpdateFrom_3_61_to_3_62();
        if (!ok)
            return false;
        // Ends the loop for a version no step starts from. With 3.45, for example, each call
        // returns true and nothing changes; `passes` reaches 1001 in the 1002nd pass and the
        // update gives up.
        if (passes > 1000) {
            LogErrorUtf8("Обновление базы данный прошло с ошибками. Превышен лимит счетчика.");
            return false;
        }
        ++passes;
    }
    return true;
}

void CKVDataBaseService::CollectGarbage()
{
    try {
        // IMMEDIATE takes the write lock at the start, before the first drop. An error on the way
        // leaves without commit, so the transaction's destructor restores the tables already
        // dropped.
        SQLite::Transaction transaction(*m_db, SQLite::Transaction::IMMEDIATE, true, 300000);
        if (m_tables)
            for (const auto* table : m_tables->GetTables())
                if (table->m_DropOnCollect)
                    m_db->ExecScript(false, L"drop table if exists " + AnsiToWide(table->m_Name) + L";");
        transaction.commit();
    } catch (const SQLite::ExceptionThrow& error) {
        CLogger::Error(Utf8ToAnsi(error.what()));
    } catch (const std::exception& error) {
        CLogger::Error(error.what());
    }
}

// Dropping comes before CreateTables so that the tables are built from their current scripts.
// Without a table list only the view is dropped.
void CKVDataBaseService::WipeTables()
{
    if (m_tables) {
        for (const auto* table : m_tables->GetTables())
            if (table->m_WipeOnReset)
                m_db->ExecScript(false, L"drop table if exists " + AnsiToWide(table->m_Name) + L";");
    }
    m_db->exec("drop view if exists BonusUnpaid;");
    if (m_tables)
        m_tables->CreateTables();
}

void CKVDataBaseService::WipeDBData(CVariables& variables)
{
    try {
        {
            // The scope closes the transaction before VACUUM, which SQLite refuses to run inside
            // one.
            SQLite::Transaction transaction(*m_db, SQLite::Transaction::IMMEDIATE, true, 300000);
            WipeTables();
            transaction.commit();
        }
        m_db->exec("VACUUM;");
        m_db->exec("REINDEX;");
        if (m_rowVers) {
            // The table must exist before it can be cleared, and Load comes last so that the store
            // takes in the emptied table.
            m_rowVers->CreateTable();
            m_rowVers->Clear();
            m_rowVers->Load();
        }
        SetDBCreateDateTime(variables);
    } catch (const SQLite::ExceptionThrow& error) {
        CLogger::Error(Utf8ToAnsi(error.what()));
    } catch (const std::exception& error) {
        CLogger::Error(error.what());
    }
}

void CKVDataBaseService::CreateBonusDetailEx()
{
    CKVTablesList::_TableRec* table = m_tables ? m_tables->FindTable("BonusDetailEx") : nullptr;
    if (!table) {
        LogFatal("No table info BonusDetailEx.");
        return;
    }
    ExecSqlFromRes(table->m_CreateScript);
    CKVTablesList::_TableRec* scratch = m_tables->FindTable("TmpBonusDetailEx");
    if (!scratch) {
        LogFatal("No table info TmpBonusDetailEx.");
        return;
    }
    ExecSqlFromRes(scratch->m_CreateScript);
    // The first two scripts and the copy from the scratch table form one batch, the third script
    // and the same copy another. Clearing the scratch table in between keeps the first batch out
    // of the second copy, so the order matters.
    ExecSqlFromRes("/Sql/Updates/BonusDetailExP1.sql");
    ExecSqlFromRes("/Sql/Updates/BonusDetailExP2.sql");
    ExecSqlFromRes("/Sql/Updates/BonusDetailExFromTmp.sql");
    m_db->ClearTable("TmpBonusDetailEx");
    ExecSqlFromRes("/Sql/Updates/BonusDetailExP3.sql");
    ExecSqlFromRes("/Sql/Updates/BonusDetailExFromTmp.sql");
    m_db->ClearTable("TmpBonusDetailEx");
}

void CKVDataBaseService::CreateCompanyListEx()
{
    CKVTablesList::_TableRec* table = m_tables ? m_tables->FindTable("CompanyListEx") : nullptr;
    if (!table) {
        LogFatal("No table info CompanyListEx.");
        return;
    }
    // The table's create script has to run before the script that builds its contents.
    ExecSqlFromRes(table->m_CreateScript);
    ExecSqlFromRes("/Sql/Updates/BuildCompanyListEx.sql");
}
