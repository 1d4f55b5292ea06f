// The fixed list of the local database's tables, in the order in which they
// are created, dropped and synchronised: each with its create script, an
// optional fill script, its flags (created on opening, scratch, dropped after
// an exchange, wiped on reset, shared over the LAN) and a description.
#pragma once

#include <functional>
#include <string>
#include <vector>

class CKVResourceDataWorker;
class CAppPaths;
namespace SQLite {
class Database;
}

class CKVTablesList {
public:
    struct _TableRec {
        std::string m_Name;
        std::string m_CreateScript;
        unsigned char m_CreateOnOpen = 0;
        std::string m_UpdateScript;
        unsigned char m_IsTemporary = 0;
        unsigned char m_DropOnCollect = 0;
        unsigned char m_WipeOnReset = 0;
        unsigned char m_SyncOverLan = 0;
        // The create script also runs on a table that exists (a fixed list
        // whose script corrects the rows of an older version).
        bool m_RerunOnOpen = false;
        std::string m_Description;  // Windows-1251
        std::function<void()> m_OnCreate;
    };

    // The archive reader and the program paths default to the application's
    // (g_pResourceData, g_pAppPaths).
    explicit CKVTablesList(SQLite::Database* db, CKVResourceDataWorker* resources = nullptr, CAppPaths* paths = nullptr);
    ~CKVTablesList();
    CKVTablesList(const CKVTablesList&) = delete;
    CKVTablesList& operator=(const CKVTablesList&) = delete;

    void AddTable(unsigned char open, unsigned char tmp, unsigned char collect, unsigned char wipe, unsigned char lan,
                  const std::string& name, const std::string& createFile, const std::string& updateFile,
                  const std::string& description, std::function<void()> action);
    void CreateTables();
    _TableRec* FindTable(const std::string& name) const;
    std::vector<_TableRec*> GetSyncTables() const;
    const std::vector<_TableRec*>& GetTables() const { return m_Tables; }
    void Clear();

    // The action of the Settings record: default EDI addresses into the
    // secret store and schema version 3.62.
    void InitSettingsOnCreate();

private:
    SQLite::Database* m_db;
    CKVResourceDataWorker* m_resources;
    CAppPaths* m_paths;
    std::vector<_TableRec*> m_Tables;
};
