// The schema objects of a database as rows of sqlite_master.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SQLite {

class Database;

struct SchemaObject {
    enum Kind { Index = 0, Table = 1, Trigger = 2, View = 3, Other = 4 };

    int64_t rowid = -1;
    std::string type;
    Kind kind = Other;
    std::string name;
    std::string tbl_name;
    int64_t rootpage = -1;
    std::string sql;

    // The kind of a type text, ignoring letter case.
    static Kind KindOf(const std::string& type);
};

class SchemaObjectList {
public:
    explicit SchemaObjectList(Database& db) : m_db(db) {}

    void Load();
    bool HasTrigger(const std::string& name) const;
    const std::vector<SchemaObject>& Items() const { return m_items; }

private:
    Database& m_db;
    std::vector<SchemaObject> m_items;
};

}  // namespace SQLite
