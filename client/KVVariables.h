// Named typed values kept in one table of the local database ("Variables"),
// with all rows cached in memory: when the local data were created, when the
// last exchange finished, whether an update is forced.
//
// The cache is reached from the interface thread and the exchange thread and
// is guarded by a lock of its own. Writers take the connection's writer lock
// before it, in that order, so a writer inside another thread's transaction
// cannot deadlock with a reader.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shared/TypedValue.h"

class CKVResourceDataWorker;
namespace SQLite {
class Database;
}

// A blank, a back-quote, the name, a back-quote and a blank: the form in which
// upsert statements write table and column names. A back-quote inside the
// name is written twice, so no name can end the quoting (SQLite reads the
// name back as it was).
std::string QuoteSqlName(const std::string& name);
// The name with every back-quote written twice, for use between back-quotes.
std::string DoubleBackquotes(const std::string& name);

class CVariables {
public:
    // Creates the table from "/Sql/CreateTables/Variables.sql" when it does
    // not exist and loads every row.
    CVariables(CKVResourceDataWorker* resources, const std::string& tableName = "Variables");
    // Only loads the rows of the database's table (a read connection): a
    // table that is not there raises, and nothing is written.
    explicit CVariables(SQLite::Database& db, const std::string& tableName = "Variables");
    ~CVariables();
    CVariables(const CVariables&) = delete;
    CVariables& operator=(const CVariables&) = delete;

    bool Exists(const std::string& name) const;
    int64_t GetInt64(const std::string& name) const;
    bool GetBool(const std::string& name) const;
    int64_t GetDateTime(const std::string& name) const;

    void SetInt64(const std::string& name, int64_t value, bool visible);
    void SetBool(const std::string& name, bool value, bool visible);
    void SetDateTime(const std::string& name, int64_t value, bool visible);
    // The common path of the setters: the payload passes to the store (it is
    // freed by its kind when the write fails).
    void SetValue(eValueType kind, void* payload, bool visible, const std::string& name);

    int64_t GetId(const std::string& name) const;
    std::string BuildUpsertSql(bool withId) const;
    static std::string QuoteSqlName(const std::string& name) { return ::QuoteSqlName(name); }

    const std::string& GetTableName() const { return m_tableName; }

private:
    struct Record {
        int32_t id = 0;
        std::string name;
        eValueType type = eValueType::Null;
        void* value = nullptr;
        bool isVisible = false;
    };

    void Load();
    const Record* FindLocked(const std::string& name) const;

    std::string m_tableName;
    std::string m_colId = "ID";
    std::string m_colName = "Name";
    std::string m_colType = "Type";
    std::string m_colValue = "Value";
    std::string m_colVisible = "isVisible";
    SQLite::Database* m_db;
    CKVResourceDataWorker* m_resources;

    mutable std::mutex m_mutex;
    std::list<std::unique_ptr<Record>> m_records;
    std::map<std::string, Record*> m_byName;
};
