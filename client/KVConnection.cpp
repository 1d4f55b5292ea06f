#include "KVConnection.h"

#include <SimpleIni.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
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
#include "shared/FileUtils.h"
#include "shared/FilePathSplitter.h"
#include "shared/PrivateFiles.h"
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
// The texts of a database that cannot be opened, after the first line.
std::wstring KeyDoesNotFitText(const std::wstring& dbPath)
{
    return L"База данных " + dbPath +
           L" создана программой из другой папки или с другим текстом ключа (KeyText в Kolvane.ini): ключ базы "
           L"зависит от пути к программе и от этого текста. Чтобы вернуться к ней, запустите программу из той "
           L"папки, откуда она работала с этой базой (верните туда папку программы), с прежним KeyText. Чтобы "
           L"начать с новой базой, укажите в Kolvane.ini другую папку данных (DataFolder).";
}

std::wstring BusyText(const std::wstring& dbPath)
{
    return L"База данных " + dbPath + L" занята другой программой (Kolvane или kolvane-lan) и не освободилась за " +
           std::to_wstring(kOpenBusyWaitSeconds) + L" с. Повторите запуск позже.";
}

// Why the data folder or the database file cannot be written, with the
// system's reason in the log; empty when both can be.
std::wstring UnwritableDataText(const CAppPaths& paths)
{
    const std::wstring folder = paths.GetDataFolder();
    const std::wstring dbPath = paths.GetDbPath();
    std::wstring text;
    if (::access(WideToUtf8(folder).c_str(), W_OK) != 0) {
        CLogger::Error("The data folder " + WideToAnsi(folder) + " cannot be written: " + std::strerror(errno));
        text = L"Папка данных " + folder + L" недоступна для записи.";
    } else if (::access(WideToUtf8(dbPath).c_str(), W_OK) != 0) {
        CLogger::Error("The database file " + WideToAnsi(dbPath) + " cannot be written: " + std::strerror(errno));
        text = L"Файл базы данных " + dbPath + L" недоступен для записи.";
    } else {
        return text;
    }
    return text + L" Дайте пользователю право записи или укажите в Kolvane.ini другую папку данных "
                  L"(DataFolder).";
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
    if (ini.GetIniPath().empty())
        return;
    const std::string path = WideToUtf8(ini.GetIniPath());
    // The file is judged and read through one descriptor, so the file read
    // is the file judged.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    esapi::SecureStringA content;
    bool readOk = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    while (readOk) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0)
            content.append(buffer, static_cast<size_t>(n));
        kv::platform::SecureZero(buffer, sizeof(buffer));
        if (n == 0)
            break;
        if (n < 0)
            readOk = false;
    }
    ::close(fd);
    CSimpleIniA file(true, true, true);
    if (!readOk || file.LoadData(content.data(), content.size()) < 0)
        return;

    if (const char* text = file.GetValue("Settings", "KeyText", nullptr)) {
        // The key text is one of the inputs of the database key: it is taken
        // only from a file that no other account can change.
        const bool ownerTrusted = st.st_uid == ::geteuid() || st.st_uid == 0;
        const bool othersCannotWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
        if (ownerTrusted && othersCannotWrite) {
            CKVCryptKey::SetKeyText(esapi::SecureStringA(text));
        } else {
            char mode[8];
            std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
            CLogger::Error(Utf8ToAnsi(std::string("Ключ KeyText не принят: файл ") + path +
                                      " может изменить другой пользователь (права " + mode + ", владелец " +
                                      std::to_string(st.st_uid) + "); используется встроенный текст."));
        }
    }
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
    try {
        OpenGuarded();
    } catch (...) {
        // No destructor runs for an object whose constructor failed: nothing
        // it published may outlive it.
        Release();
        throw;
    }
}

CKVConnection::~CKVConnection()
{
    Release();
}

void CKVConnection::Release()
{
    delete m_tables;
    m_tables = nullptr;
    delete g_pDataBase;
    g_pDataBase = nullptr;
    if (GetSqlFunctionsResources() == m_resources)
        SetSqlFunctionsResources(nullptr);
    if (g_pAppPaths == m_paths)
        g_pAppPaths = nullptr;
    if (g_pResourceData == m_resources)
        g_pResourceData = nullptr;
}

void CKVConnection::OpenGuarded()
{
    const std::wstring dbPath = m_paths->GetDbPath();
    m_keyDidNotFit = false;
    if (m_paths->GetDataFolderRefusal() != eDataFolderRefusal::None) {
        // A refused data folder is never written: the database it may hold
        // is neither opened nor replaced by a new one.
        const std::wstring text = L"Ошибка при открытии базы данных.\n\n" + DataFolderRefusalText(m_paths->GetDataFolderPlace());
        CLogger::Error(text);
        kv::platform::GetMessagePrompt().ShowError(text, L"Kolvane");
        kv::platform::ExitProcess(2);
        return;
    }
    try {
        // A new database starts as an empty private file; its journal files
        // take the database file's mode. A failure shows at the opening.
        CreatePrivateFile(dbPath);
        g_pDataBase = new SQLite::Database(WideToUtf8(dbPath), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // Every statement of the connection waits a moment for a lock another
        // program holds (another client, kolvane-lan) before it fails.
        g_pDataBase->setBusyTimeout(kDatabaseBusyTimeoutMs);
        TryToSetKeyAndOpenDB();
        g_pDataBase->exec(SecureDeleteStatement());
        g_pDataBase->exec(TempStoreStatement());
        // The tables are created under the same guard: a database that
        // cannot take them ends the start as one that cannot be opened.
        SetSqlFunctionsResources(m_resources);
        RegisterSqlFunctions(g_pDataBase->getHandle());
        m_tables = new CKVTablesList(g_pDataBase, m_resources, m_paths);
        m_tables->CreateTables();
    } catch (const SQLite::ExceptionThrow& e) {
        if (g_pDataBase) {
            const int extended = g_pDataBase->getExtendedErrorCode();
            CLogger::Error(std::string(g_pDataBase->getErrorMsg()));
            std::wstring text = L"Ошибка при открытии базы данных.";
            if (m_keyDidNotFit) {
                text += L"\n\n" + KeyDoesNotFitText(dbPath);
            } else if (extended == SQLITE_BUSY || extended == SQLITE_LOCKED) {
                text += L"\n\n" + BusyText(dbPath);
            } else if ((extended & 0xFF) == SQLITE_FULL ||
                       IsNoRoomError(sqlite3_system_errno(g_pDataBase->getHandle()))) {
                // The log beneath the folder may not have been written either:
                // the box and standard error say it all.
                text += L"\n\n" + NoRoomInFolderText(m_paths->GetDataFolder()) +
                        L": база данных не может быть открыта. Освободите место на диске и запустите программу снова.";
            } else if (const std::wstring reason = UnwritableDataText(*m_paths); !reason.empty()) {
                text += L"\n\n" + reason;
            }
            CLogger::Error(text);
            kv::platform::GetMessagePrompt().ShowError(text, L"Kolvane");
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
                if (waits >= kOpenBusyWaits)
                    throw;
                CLogger::Info("Wait db ready TryCount=" + std::to_string(waits));
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                ++waits;
                pauseMs *= 2;
                continue;  // the same attempt again
            }
            if (g_pDataBase->getErrorCode() != SQLITE_NOTADB)
                throw;
            if (attempt == 2) {
                // No candidate's key opens the file.
                m_keyDidNotFit = true;
                throw;
            }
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

esapi::SecureStringA ProgramDBKeyLiteral()
{
    if (!g_pAppPaths || g_pAppPaths->GetExePath().empty())
        return esapi::SecureStringA();
    CKVCryptKey key;
    key.SetPath(g_pAppPaths->GetExePath());
    return key.GetDBKeyLiteral();
}

std::unique_ptr<SQLite::Database> OpenReadConnection(const std::string& file, const esapi::SecureStringA& keyLiteral)
{
    auto db = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READONLY);
    db->setBusyTimeout(kDatabaseBusyTimeoutMs);
    esapi::SecureStringA statement(KeyStatementPrefix().c_str());
    statement.append(keyLiteral.data(), keyLiteral.size());
    // Keyed through the C interface so that the statement text goes nowhere
    // but to SQLite.
    char* message = nullptr;
    const int rc = sqlite3_exec(db->getHandle(), statement.c_str(), nullptr, nullptr, &message);
    sqlite3_free(message);
    db->check(rc);
    // The key fits only when the first page reads.
    db->execAndGet("select count(*) from sqlite_master");
    RegisterSqlFunctions(db->getHandle());
    return db;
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
    CStoreWrite transaction(*g_pDataBase);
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
