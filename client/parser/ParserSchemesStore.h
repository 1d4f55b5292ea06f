// The user's loader schemes (table ParserSchemes), the last upload dates of
// date-ranged loaders (table ParserParams), and the ID rule of these small
// in-memory stores.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

// Largest ID of the records plus one; 1 when there is none. Every record
// type passed here begins with its 64-bit ID.
template <class Record>
int64_t GetNextId(const std::vector<Record*>& records)
{
    int64_t largest = 0;
    bool any = false;
    for (const Record* r : records) {
        if (!r)
            continue;
        if (!any || r->ID > largest)
            largest = r->ID;
        any = true;
    }
    return any ? largest + 1 : 1;
}

class CParserSchemesItem {
public:
    int64_t ID = -1;
    std::wstring Name;
    std::wstring TeplateFileName;
    int Type = -1;              // KVParserBinderType::Type; -1 on a new record
    std::string ParserGUID;     // "{XXXXXXXX-...}"
    std::vector<uint8_t> Data;  // the binder JSON, no terminating zero

    std::wstring GetName() const { return Name; }
    void SetName(const std::wstring& name) { Name = name; }
    std::wstring GetTeplateFileName() const { return TeplateFileName; }
    void SetTeplateFileName(const std::wstring& name) { TeplateFileName = name; }
    std::string GetParserGuid() const { return ParserGUID; }
    void SetParserGuid(const std::string& guid) { ParserGUID = guid; }
    std::vector<uint8_t> GetData() const { return Data; }
    void SetData(const std::vector<uint8_t>& data) { Data = data; }
    void SetData(const std::string& data) { Data.assign(data.begin(), data.end()); }
    std::string GetDataText() const { return std::string(Data.begin(), Data.end()); }
};

// The text of "/Sql/Updates/InsertParserSchemes.sql".
extern const char* const kInsertParserSchemesSql;

class CParserSchemesStore {
public:
    // On the program's database, with the insert statement of the resource
    // archive when it is open.
    CParserSchemesStore();
    explicit CParserSchemesStore(SQLite::Database& db);
    ~CParserSchemesStore();
    CParserSchemesStore(const CParserSchemesStore&) = delete;
    CParserSchemesStore& operator=(const CParserSchemesStore&) = delete;

    // Replaces the items by every row of the table.
    void Load();
    // Rewrites the table from the items in one transaction: on a failure the
    // table keeps its previous rows and the error is raised.
    void Save();
    void Clear();
    CParserSchemesItem* FindById(int id) const;
    // The items of one data kind, in store order; the store keeps them.
    std::vector<CParserSchemesItem*> GetByType(int type) const;
    CParserSchemesItem* AddNew(const std::wstring& name);
    // Numbers the item and takes it over.
    void Add(CParserSchemesItem* item);
    bool Rename(int id, const std::wstring& name);
    void Delete(int id);

    // The insert statement (the resource entry's text when read from the
    // archive); kInsertParserSchemesSql until set.
    void SetInsertSql(const std::string& sql) { m_insertSql = sql; }

    std::vector<CParserSchemesItem*> Items;

private:
    SQLite::Database& m_db;
    std::string m_insertSql;
};

class CParserParamsItem {
public:
    int64_t ID = 0;
    int64_t Date = 0;  // end of the last uploaded period, seconds since 1970
    std::string GuidParser;
    int64_t IdScheme = 0;
};

class CParserParamsStore {
public:
    // On the program's database, with the creation script that the table
    // catalogue names for ParserParams (read from the resource archive).
    CParserParamsStore();
    // `createSql`: the creation script used when Save recreates the table.
    CParserParamsStore(SQLite::Database& db, const std::string& createSql);
    virtual ~CParserParamsStore();
    CParserParamsStore(const CParserParamsStore&) = delete;
    CParserParamsStore& operator=(const CParserParamsStore&) = delete;

    // Appends every row of the table to the items held.
    void Load();
    // Recreates the table and writes every item, in one transaction.
    void Save();
    void Clear();
    // Date of (parser GUID, letter case ignored; scheme); 0 when none.
    int64_t GetDateForParserAndScheme(const std::string& guidParser, int idScheme) const;
    void SetDateForParserAndScheme(const std::string& guidParser, int idScheme, int64_t date);

    std::vector<CParserParamsItem*> Items;

private:
    SQLite::Database& m_db;
    std::string m_createSql;
};
