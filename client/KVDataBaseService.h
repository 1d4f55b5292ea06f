// Operations on the local database as a whole: the schema update to the
// current version at start-up, the clean-up of scratch tables after an
// exchange, the wipe of the local data, the rebuilding of two derived tables
// and the running of script entries of the resource archive.
#pragma once

#include <functional>
#include <string>

namespace SQLite {
class Database;
}
class CKVTablesList;
class CRowVersStore;
class CKVResourceDataWorker;
class CKVSecretStore;
class CCryptoStorage;
class CVariables;

// Makes a secret store and its holder, which the caller deletes.
using SecretStoreFactory = std::function<void(CKVSecretStore*& store, CCryptoStorage*& holder)>;

// The application's factory: the store under the key of the program paths.
SecretStoreFactory DefaultSecretStoreFactory();

// Moves the credentials and the proxy and EDI settings of an older settings
// row into the secret store, then empties the row, recording `dbVersion` as
// its schema version; all in one transaction (joining one this thread has
// open). Nothing changes when the row has no client code or no password
// (true). The row is emptied only after the store was saved and a store
// loaded back from the database holds every value; otherwise an Error line
// says so, nothing of the move stays and the result is false. Database errors
// of the row pass on.
bool MoveSettingsToSecretStore(double dbVersion, CKVResourceDataWorker* resources = nullptr,
                               const SecretStoreFactory& factory = {});

class CKVDataBaseService {
public:
    // The database is the program's one (g_pDataBase when null); the row
    // version store is needed by the wipe only; without a reader the
    // application's one is used.
    CKVDataBaseService(SQLite::Database* db, CKVTablesList* tables, CRowVersStore* rowVers = nullptr,
                       CKVResourceDataWorker* resources = nullptr);

    // Brings the schema to the current version, one step after another.
    // A step whose script, settings move or version write fails is undone
    // whole and stops the update: the recorded version stays at the last step
    // that succeeded, an Error line says so and the result is false. False as
    // well when the version is one that no step starts from. Errors reading
    // the version pass on.
    bool UpdateDBStructure();
    // Drops the scratch tables of an exchange in one transaction.
    void CollectGarbage();
    // Drops the portal's data and re-creates the tables empty, compacts the
    // file, resets the row versions and the creation time, which it writes
    // through the application's variables store (so that store's cache, which
    // the LAN server reads, holds the new time at once).
    void WipeDBData(CVariables& variables);
    // The dropping and re-creating alone, inside the caller's transaction;
    // the caller reloads the row-version store.
    void WipeTables();
    // The rebuilds of the two derived tables. A script entry that is missing
    // is logged and skipped; a failing statement ends the rebuild with the
    // database wrapper's error (what ran before it stays).
    void CreateBonusDetailEx();
    void CreateCompanyListEx();
    // Runs a script entry, stopping at its first failing statement. False
    // when the entry is missing (logged) or holds no statement. A failing
    // statement is logged with the entry's name and its error passes on as
    // the database wrapper's error; the statements before it keep their
    // effect.
    bool ExecSqlFromRes(const std::string& name);

    bool UpdateFrom_3_1_to_3_2();
    bool UpdateFrom_3_2_to_3_3();
    bool UpdateFrom_3_3_to_3_4();
    bool UpdateFrom_3_4_to_3_5();
    bool UpdateFrom_3_5_to_3_6();
    bool UpdateFrom_3_6_to_3_61();
    bool UpdateFrom_3_61_to_3_62();

    // The store the settings move into (tests give their own).
    void SetSecretStoreFactory(SecretStoreFactory factory) { m_storeFactory = std::move(factory); }

private:
    enum class ScriptResult { Missing, Empty, Ran, Failed };
    // A failure is logged and, with `passOnFailure`, raised as the database
    // wrapper's error instead of being reported as Failed.
    ScriptResult RunScript(const std::string& name, bool passOnFailure = false);
    // Runs the step's actions when the version is `from`, and records `to`,
    // inside a savepoint that a failure rolls back whole; the connection's
    // writer lock is held throughout.
    bool RunStep(double from, double to, const char* text, const std::function<bool()>& actions);
    bool RunIfTableExists(const std::string& table, const std::string& script);
    bool RefillBanners();

    SQLite::Database* m_db;
    CKVTablesList* m_tables;
    CRowVersStore* m_rowVers;
    CKVResourceDataWorker* m_resources;
    SecretStoreFactory m_storeFactory;
};
