#include "KVConnection.h"

#include <SimpleIni.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include "AppPaths.h"
#include "KVCryptKey.h"
#include "KVResourceDataWorker.h"
#include "KVStoreHelpers.h"
#include "KVTablesList.h"
#include "KVVariables.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "SqlFunctions.h"
#include "platform/MessagePrompt.h"
#include "shared/FileInfo.h"
#include "shared/FilePathSplitter.h"
#include "shared/TextConv.h"

CKVResourceDataWorker* g_pResourceData = nullptr;
CAppPaths* g_pAppPaths = nullptr;

namespace {

std::mutex g_edoMutex;
std::wstring g_edoHost = kDefaultEdoHost;

// The statements run on the keyed connection: keep deleted content out of
// the file and temporary data out of files altogether.
std::string SecureDeleteStatement()
{
    return std::string("PRAGMA ") + "secure_delete" + "=1;";
}
std::string TempStoreStatement()
{
    return std::string("PRAGMA ") + "temp_store" + "=MEMORY;";
}
// "PRAGMA key = ": the 13 characters put before the key literal.
std::string KeyStatementPrefix()
{
    return std::string("PRAGMA ") + "key" + " = ";
}

}  // namespace

KVEdoDefaults GetEdoDefaults()
{
    std::lock_guard<std::mutex> lock(g_edoMutex);
    return {L"https://" + g_edoHost + L"/service/?srv=1", L"https://" + g_edoHost + L"/auth/service/"};
}

void SetEdoHost(const std::wstring& host)
{
    std::lock_guard<std::mutex> lock(g_edoMutex);
    g_edoHost = host.empty() ? std::wstring(kDefaultEdoHost) : host;
}

void LoadKeySettings(const CIniSettings& ini)
{
    CSimpleIniA file(true, true, true);
    if (ini.GetIniPath().empty() || file.LoadFile(WideToUtf8(ini.GetIniPath()).c_str()) < 0)
        return;
    if (const char* text = file.GetValue("Settings", "KeyText", nullptr))
        CKVCryptKey::SetKeyText(esapi::SecureStringA(text));
    if (const char* host = file.GetValue("Settings", "EdoHost", nullptr))
        SetEdoHost(Utf8ToWide(host));
}

std::wstring CKVConnection::DefaultCandidatePath(int kind)
{
    return GetProgramPath(kind);
}

CKVConnection::CKVConnection(CAppPaths* paths, CKVResourceDataWorker* resources, CandidatePaths candidates)
    : m_paths(paths), m_resources(resources), m_candidates(std::move(candidates))
{
    if (!m_candidates)
        m_candidates = &CKVConnection::DefaultCandidatePath;
    g_pAppPaths = m_paths;
    g_pResourceData = m_resources;
    OpenGuarded();
    SetSqlFunctionsResources(m_resources);
    RegisterSqlFunctions(g_pDataBase->getHandle());
    m_tables = new CKVTablesList(g_pDataBase, m_resources, m_paths);
    m_tables->CreateTables();
}

CKVConnection::~CKVConnection()
{
    delete m_tables;
    m_tables = nullptr;
    delete g_pDataBase;
    g_pDataBase = nullptr;
    if (g_pAppPaths == m_paths)
        g_pAppPaths = nullptr;
    if (g_pResourceData == m_resources)
        g_pResourceData = nullptr;
}

void CKVConnection::OpenGuarded()
{
    const std::wstring dbPath = m_paths->GetDbPath();
    try {
        g_pDataBase = new SQLite::Database(WideToUtf8(dbPath), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        TryToSetKeyAndOpenDB();
        g_pDataBase->exec(SecureDeleteStatement());
        g_pDataBase->exec(TempStoreStatement());
    } catch (const SQLite::ExceptionThrow& e) {
        if (g_pDataBase) {
            CLogger::Error(std::string(g_pDataBase->getErrorMsg()));
            kv::platform::GetMessagePrompt().ShowError(L"Ошибка при открытии базы данных.", L"Kolvane");
        } else {
            CLogger::Error(std::string(std::strerror(errno)));
            CLogger::Error(Utf8ToAnsi("Файл базы данных не может быть создан: ") + WideToAnsi(dbPath));
            CLogger::Error(e.GetMessage());
            CLogger::Error(WideToUtf8(dbPath));
            kv::platform::GetMessagePrompt().ShowError(
                L"Файл базы данных не может быть создан: " + AnsiToWide(e.GetMessage()), L"Kolvane");
        }
        kv::platform::ExitProcess(2);
    } catch (const std::exception& e) {
        CLogger::Error(std::string(std::strerror(errno)));
        CLogger::Error(Utf8ToAnsi("Ошибка при открытии файла БД: ") + WideToAnsi(dbPath));
        CLogger::Error(std::string(e.what()));
        CLogger::Error(WideToUtf8(dbPath));
        kv::platform::GetMessagePrompt().ShowError(L"Ошибка при открытии файла БД: " + AnsiToWide(e.what()), L"Kolvane");
        kv::platform::ExitProcess(2);
    }
}

void CKVConnection::TryToSetKeyAndOpenDB()
{
    int waits = 0;
    int pauseMs = 1000;
    const int kMaxWaits = 10;
    for (int attempt = 0; attempt < 3;) {
        try {
            CKVCryptKey key;
            const std::wstring path = m_candidates(attempt);
            CLogger::Info(WideToAnsi(path));
            key.SetPath(path);
            CLogger::Info("i=" + std::to_string(attempt));
            {
                esapi::SecureStringA statement(KeyStatementPrefix().c_str());
                const esapi::SecureStringA literal = key.GetDBKeyLiteral();
                statement.append(literal.data(), literal.size());
                // Keyed through the C interface so that the statement text
                // goes nowhere but to SQLite.
                char* message = nullptr;
                const int rc = sqlite3_exec(g_pDataBase->getHandle(), statement.c_str(), nullptr, nullptr, &message);
                sqlite3_free(message);
                g_pDataBase->check(rc);
            }
            g_pDataBase->IsTableExist("sqlite_master");
            g_pDataBase->exec("create table if not exists db_write_test(a);");
            g_pDataBase->exec("drop table db_write_test;");
            ApplyKeyExePath(m_paths, path);
            return;
        } catch (const SQLite::ExceptionThrow&) {
            if (!g_pDataBase)
                throw;
            const int extended = g_pDataBase->getExtendedErrorCode();
            CLogger::Error("sc=" + std::to_string(extended));
            if (extended == SQLITE_LOCKED || extended == SQLITE_BUSY) {
                if (waits >= kMaxWaits)
                    throw;
                CLogger::Info("Wait db ready TryCount=" + std::to_string(waits));
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                ++waits;
                pauseMs *= 2;
                continue;  // the same attempt again
            }
            if (attempt == 2)
                throw;
            if (g_pDataBase->getErrorCode() != SQLITE_NOTADB)
                throw;
            ++attempt;
        }
    }
}

void ApplyKeyExePath(CAppPaths* paths, const std::wstring& path)
{
    if (!paths)
        return;
    paths->SetExePath(path);
    CFilePathSplitter splitter;
    splitter.SetPath(path);
    splitter.SplitPath();
    paths->SetExeName(splitter.GetFileName() + splitter.GetExt());
}

double GetDBVersion()
{
    SQLite::Statement query(*g_pDataBase, "select `dbversion` from Settings;");
    if (!query.executeStep())
        return 0;
    return query.getColumn("dbversion").getDouble();
}

void UpdSettingsDBVersion(double version, CKVResourceDataWorker* resources)
{
    if (!resources)
        resources = g_pResourceData;
    std::string script;
    if (resources)
        resources->GetText(script, "/Sql/Updates/UpdSettingsDBVersion.sql");
    CJoinedTransaction transaction(*g_pDataBase);
    SQLite::Statement update(*g_pDataBase, AnsiToUtf8(script));
    update.bind(":dbversion", version);
    update.exec();
    transaction.commit();
}

void EnsureDBCreateDateTime(CVariables& variables)
{
    if (!variables.Exists(kDBCreateDateTime))
        SetDBCreateDateTime(variables);
}

void SetDBCreateDateTime(CVariables& variables)
{
    variables.SetInt64(kDBCreateDateTime, CurrentTimestamp(), false);
}

int64_t GetDBCreateDateTime(const CVariables& variables)
{
    return variables.GetInt64(kDBCreateDateTime);
}
