// Opens the program's one database at start-up: "Kolvane.db3" in the data
// folder, keyed with the key literal of one of three candidate executable
// paths, proved readable and writable, with the program's tables created.
// A database that cannot be opened, keyed or written ends the process with
// exit code 2 after telling the user.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/SecureMemory.h"

class CAppPaths;
class CIniSettings;
class CKVResourceDataWorker;
class CKVTablesList;
class CVariables;
namespace SQLite {
class Database;
}

// How long the program's connection waits for a lock another program holds:
// each statement up to kDatabaseBusyTimeoutMs; the opening tries again after
// pauses of 1, 2, 4 and 8 s, so a start gives up after about
// kOpenBusyWaitSeconds.
inline constexpr int kDatabaseBusyTimeoutMs = 1000;
inline constexpr int kOpenBusyWaits = 4;
inline constexpr int kOpenBusyWaitSeconds = 20;

// The schema version this program writes.
inline constexpr double kCurrentDBVersion = 3.62;

// The application's archive reader and program paths, for the catalogues and
// stores made without them; set by the connection.
extern CKVResourceDataWorker* g_pResourceData;
extern CAppPaths* g_pAppPaths;

// The default addresses of the EDI service, on a host that is a setting.
struct KVEdoDefaults {
    std::wstring server;      // https://<host>/service/?srv=1
    std::wstring authServer;  // https://<host>/auth/service/
};
inline constexpr const wchar_t kDefaultEdoHost[] = L"online.sbis.ru";
KVEdoDefaults GetEdoDefaults();
void SetEdoHost(const std::wstring& host);  // empty restores the default

// Reads the settings of "Kolvane.ini" that concern keys and hosts: "KeyText"
// (the 16-character key text) and "EdoHost" of the section "Settings".
// "KeyText" is taken only from a file owned by the user or root that neither
// group nor others may write; from any other file it is refused with an Error
// line and the built-in text stays. Call it once the log is open.
void LoadKeySettings(const CIniSettings& ini);

class CKVConnection {
public:
    // A candidate executable path by kind: 0 the running executable, 1 and 2
    // the program folder with the two alternative names (or the running
    // executable when that file does not exist).
    using CandidatePaths = std::function<std::wstring(int kind)>;

    // Opens, keys, tests, builds the catalogue and creates the tables (see
    // above). Returns only when all of that succeeded; every failure of it
    // is told (a busy database, a key that does not fit, a folder that
    // cannot be written named as such) and ends the process with code 2
    // through kv::platform::ExitProcess.
    CKVConnection(CAppPaths* paths, CKVResourceDataWorker* resources, CandidatePaths candidates = {});
    ~CKVConnection();
    CKVConnection(const CKVConnection&) = delete;
    CKVConnection& operator=(const CKVConnection&) = delete;

    void TryToSetKeyAndOpenDB();
    CKVTablesList* GetTablesList() const { return m_tables; }

    // The program's own path (0) or, when present beside it, one of the
    // alternative executable names (1, 2).
    static std::wstring DefaultCandidatePath(int kind);

private:
    void OpenGuarded();
    // Deletes the catalogue and the database and withdraws what the
    // connection published; run by the destructor and by a failed
    // constructor.
    void Release();

    CAppPaths* m_paths;
    CKVResourceDataWorker* m_resources;
    CandidatePaths m_candidates;
    CKVTablesList* m_tables = nullptr;
    bool m_keyDidNotFit = false;  // no candidate's key opened the file
};

// The program paths name the executable whose key opened the database.
void ApplyKeyExePath(CAppPaths* paths, const std::wstring& path);
// The key literal of the program's database: that of the executable whose key
// opened it (g_pAppPaths); empty when no database was opened.
esapi::SecureStringA ProgramDBKeyLiteral();
// A second, read-only connection to a database file, keyed with the literal
// as the program's connection is, with its busy time-out and the program's
// SQL functions. Raises SQLite::ExceptionThrow when the file does not open or
// the key does not fit. It creates no file.
std::unique_ptr<SQLite::Database> OpenReadConnection(const std::string& file, const esapi::SecureStringA& keyLiteral);
// The schema version of the Settings row; 0 without a row.
double GetDBVersion();
// Writes the schema version with "/Sql/Updates/UpdSettingsDBVersion.sql",
// inside a transaction this thread has open (a schema update step) or one of
// its own.
void UpdSettingsDBVersion(double version, CKVResourceDataWorker* resources = nullptr);
// The creation time of the local data ("DBCreateDateTime", a FILETIME).
void EnsureDBCreateDateTime(CVariables& variables);
void SetDBCreateDateTime(CVariables& variables);
int64_t GetDBCreateDateTime(const CVariables& variables);
