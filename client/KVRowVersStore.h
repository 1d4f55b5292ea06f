// The largest row version received per local table, in the table RowVers
// and in a cache. Table names are kept in lower case.
//
// The cache is reached from the exchange thread and the interface thread and
// is guarded by a lock of its own; writers take the connection's writer lock
// first.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class CKVResourceDataWorker;
namespace SQLite {
class Database;
}

class CRowVersStore {
public:
    explicit CRowVersStore(CKVResourceDataWorker* resources);
    ~CRowVersStore();
    CRowVersStore(const CRowVersStore&) = delete;
    CRowVersStore& operator=(const CRowVersStore&) = delete;

    // The cached version of the name in lower case; -1 when there is none.
    int64_t GetRowVer(const std::string& tableName) const;
    // Stores the version under the name in lower case; always true.
    bool SetRowVer(const std::string& tableName, int64_t rowVer);
    // Creates RowVers from its script when missing; errors are ignored.
    void CreateTable();
    void Load();
    void Clear();

    std::string BuildUpsertSql() const;
    std::string BuildInsertSql() const;

private:
    struct Record {
        int64_t id = 0;
        int64_t rowVer = 0;
        std::string tableName;
    };

    std::string m_tableName = "RowVers";
    std::string m_colId = "ID";
    std::string m_colRowVer = "TABLE_ROWVER";
    std::string m_colTableName = "TABLENAME";
    SQLite::Database* m_db;
    CKVResourceDataWorker* m_resources;

    mutable std::mutex m_mutex;
    std::list<std::unique_ptr<Record>> m_records;
    std::map<std::string, Record*> m_byName;
};
