// The LAN client's table synchroniser: for each shared table it sends the
// server the local (id, LastUpdate) pairs and applies what the server
// answers (ids to delete, rows to write). It opens no transaction of its
// own: the caller (the refresh plan) holds one, and each table runs in a
// savepoint of it, so a table that fails half-way is rolled back whole and
// reported while the other tables go on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KVTablesList.h"
#include "cs/KVNetProtocol.h"
#include "rest/KVPortalLinks.h"

class CKVNetReadWrite;
namespace SQLite {
class Database;
}

class CKVNetDBWorker : public IKVNetTableSync {
public:
    // The packet layer of a logged-in client, valid for the worker's life;
    // the database defaults to the program's.
    explicit CKVNetDBWorker(CKVNetReadWrite* channel, SQLite::Database* db = nullptr);
    ~CKVNetDBWorker() override;
    CKVNetDBWorker(const CKVNetDBWorker&) = delete;
    CKVNetDBWorker& operator=(const CKVNetDBWorker&) = delete;

    void LoadTablesList() override;
    const std::vector<CKVTablesList::_TableRec*>& GetTables() const override { return m_Tables; }
    // Commands 7, 8, 9 and 10 for the table, then its deletions and rows in
    // a savepoint. False (and nothing of the table kept) when any step failed.
    bool UpdateTable(CKVTablesList::_TableRec* rec) override;

    // The table's (ID, LastUpdate) pairs in ascending id order, appended;
    // nothing for a missing table; an error stops the list where it is.
    static void LoadTableInfoIDandLastUpdate(SQLite::Database& db, const std::string& name,
                                             std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>& list);
    void LoadTableInfoIDandLastUpdate(const std::string& name,
                                      std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>& list);
    // Every server column exists locally (letter case aside); each missing
    // one is logged.
    bool CheckFieldsExists(const std::string& name, const std::vector<std::shared_ptr<CKVNetDBTableFieldsInfo>>& columns);
    // "delete from T where id in(...)"; false when the database refused it.
    bool DeleteFromTableById(const std::string& name, const std::vector<int64_t>& ids);

private:
    bool UpdateTableSteps(const std::string& name);

    std::vector<CKVTablesList::_TableRec*> m_Tables;
    SQLite::Database* m_db;
    std::unique_ptr<CKVTablesList> m_Catalogue;
    CKVNetReadWrite* m_Channel;
};
