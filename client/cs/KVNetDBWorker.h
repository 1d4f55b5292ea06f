// The LAN client's table synchroniser: for each shared table it sends the
// server the local (id, LastUpdate) pairs and applies what the server
// answers (ids to delete, rows to write). It opens no transaction of its
// own: the caller (the refresh plan) holds one, and each table runs in a
// savepoint of it, so a table that fails half-way is rolled back whole and
// reported while the other tables go on.
//
// A pull keeps kMinFreeDisk free on the disk of the database: before the
// first row of a table and after every kDiskCheckBytes of its rows the free
// space is looked at, and when it is under that margin (or cannot be read)
// the table's rows stop there and the table fails with a line that says so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
    static constexpr uint64_t kMinFreeDisk = 256ull << 20;
    static constexpr size_t kDiskCheckBytes = 4u << 20;
    // The free bytes of the database's disk; none when they cannot be read.
    using FreeSpaceProbe = std::function<std::optional<uint64_t>()>;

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
    std::string FailureText() const override { return m_Failure; }

    // The table's (ID, LastUpdate) pairs in ascending id order, appended;
    // raises SQLite::ExceptionThrow (the list then partly appended) when the
    // database fails.
    static void ReadTableKeys(SQLite::Database& db, const std::string& name,
                              std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>& list);
    // The same, nothing for a missing table; false (nothing appended) when
    // the database failed.
    static bool LoadTableInfoIDandLastUpdate(SQLite::Database& db, const std::string& name,
                                             std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>& list);
    bool LoadTableInfoIDandLastUpdate(const std::string& name,
                                      std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>& list);
    // Every server column exists locally (letter case aside); each missing
    // one is logged.
    bool CheckFieldsExists(const std::string& name, const std::vector<std::shared_ptr<CKVNetDBTableFieldsInfo>>& columns);
    // "delete from T where id in(...)"; false when the database refused it.
    bool DeleteFromTableById(const std::string& name, const std::vector<int64_t>& ids);
    // Where the free space comes from: by default the file system of the
    // database's folder (no limit for a database without a file).
    void SetFreeSpaceProbe(FreeSpaceProbe probe) { m_FreeSpace = std::move(probe); }
    // Whether the rows of the table may go on: false when the free space is
    // under kMinFreeDisk or cannot be read (why is the table's failure).
    bool DiskHasRoom();

private:
    // The table's steps; a step that fails says why in m_Failure.
    bool UpdateTableSteps(const std::string& name);
    // The step failed: the server's refusal when it refused, else the text.
    bool Fail(const std::string& otherwise);

    std::vector<CKVTablesList::_TableRec*> m_Tables;
    SQLite::Database* m_db;
    std::unique_ptr<CKVTablesList> m_Catalogue;
    CKVNetReadWrite* m_Channel;
    FreeSpaceProbe m_FreeSpace;
    std::string m_Failure;  // why the last table failed
    std::string m_LocalFailure;  // why this end stopped the table's rows
};
