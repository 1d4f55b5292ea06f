// One row of a shared table as it travels between the LAN server and a
// client: typed cells read from a statement on the server, packed into a
// plain sequence of msgpack objects, unpacked on the client and written into
// its local table.
//
// Wire form (no array or map around it):
//   column count n; then per column its name (str), kind (1 integer, 2 float,
//   3 text, 4 blob, 5 null) and blob length (-1 for other kinds); then per
//   column its value: integer, float 64, str, bin or nil by kind.
// Text travels as UTF-8, so every character survives and an empty text stays
// an empty text (a NULL travels as nil).
#pragma once

#include <msgpack.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KVNetDBTableFieldsInfo.h"

namespace SQLite {
class Database;
class Statement;
}

// One cell. The value is a payload of the typed-value routines (Int64,
// Double, a UTF-16 WString buffer), or for a blob a plain block of length
// bytes; null for NULL.
class CKVNetDBTableRowData {
public:
    enum eKind : int32_t { Unknown = -1, Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

    CKVNetDBTableRowData() = default;
    ~CKVNetDBTableRowData() { FreeValue(); }
    CKVNetDBTableRowData(const CKVNetDBTableRowData&) = delete;
    CKVNetDBTableRowData& operator=(const CKVNetDBTableRowData&) = delete;

    void FreeValue();
    void SetInt64(int64_t value);
    void SetDouble(double value);
    // An empty text is a value too (not NULL).
    void SetText(const std::wstring& text);
    void SetBlob(const uint8_t* data, size_t size);
    void SetNull();

    int64_t GetInt64() const;
    double GetDouble() const;
    std::wstring GetText() const;
    const uint8_t* GetBlob() const { return static_cast<const uint8_t*>(value); }

    void* value = nullptr;
    int32_t kind = Unknown;
    std::string name;
    int32_t length = -1;
};

class CKVNetDBTableRow {
public:
    // Bounds of a row from the wire.
    static constexpr int32_t kMaxColumns = 2000;

    CKVNetDBTableRow() = default;
    // With a statement: the column names of its result.
    explicit CKVNetDBTableRow(SQLite::Statement* statement);
    ~CKVNetDBTableRow();
    CKVNetDBTableRow(const CKVNetDBTableRow&) = delete;
    CKVNetDBTableRow& operator=(const CKVNetDBTableRow&) = delete;

    // One cell per result column, named by the table column it comes from.
    void ReadColumnNames();
    // The values of the row the statement stands on (the cells' values are
    // freed first; nothing more without a statement).
    void ReadValues();
    void FreeValues();

    // The wire bytes; none for a row without cells.
    std::vector<uint8_t> Pack() const;
    // The wire bytes of the row the statement stands on, the same as
    // ReadValues then Pack give, written straight from the statement's
    // columns into out (emptied first; its room is kept for the next row).
    // False, with out empty and nothing packed, when they would be more
    // than limit bytes.
    bool PackStatementRow(std::vector<uint8_t>& out, size_t limit);
    // Fills the row from wire bytes. The row's cells are removed first. A
    // body whose column count is outside 1..kMaxColumns, whose objects run
    // out or do not fit their kinds (a kind outside 1..5 included), or that
    // breaks the unpack limits leaves the row without cells and gives false.
    static bool Unpack(const std::vector<uint8_t>& bytes, CKVNetDBTableRow& row);

    // "insert or replace" of the row into the table on the program's
    // connection, through CKVNetRowWriter. Every cell's name must be a column
    // of the local table (its table information is read first; letter case
    // aside), each named once; otherwise nothing is run. False when the row
    // has no cells, a cell has no value of a kind that travels (1..5), a name
    // is not a column, or the database raised (logged).
    bool InsertDataToTable(const std::string& tableName);
    // The same with the table's information read by the caller, who writes
    // many rows of one table.
    bool InsertDataToTable(const std::string& tableName, const std::vector<CKVNetDBTableFieldsInfo>& fields);
    // The statement text of that insert for the named columns; false (and
    // why logged) when a name is not a column of the local table or is
    // named twice.
    static bool InsertSql(const std::string& tableName, const std::vector<std::string_view>& names,
                          const std::vector<CKVNetDBTableFieldsInfo>& fields, std::string& sql);

    int32_t columnCount = 0;
    SQLite::Statement* statement = nullptr;
    std::vector<std::shared_ptr<CKVNetDBTableRowData>> cells;

private:
    // The texts of the current row that are not valid UTF-8, as they travel.
    std::vector<std::string> m_texts;
};

// A row body read in place, with the checks of CKVNetDBTableRow::Unpack:
// the column names, kinds and lengths, and one value per column (nil for
// none). Names, texts and blobs point into the body, which must outlive
// what Parse found. One object reads many rows.
class CKVNetRowView {
public:
    struct Column {
        std::string_view name;
        int32_t kind = -1;
        int32_t length = -1;
    };

    // False when the body breaks the wire form (see CKVNetDBTableRow::Unpack).
    bool Parse(const uint8_t* data, size_t size);

    const std::vector<Column>& Columns() const { return m_columns; }
    const std::vector<msgpack::object>& Values() const { return m_values; }

private:
    msgpack::zone m_zone;
    std::vector<Column> m_columns;
    std::vector<msgpack::object> m_values;
};

// Writes rows into one local table ("insert or replace", names checked
// against the local columns), keeping the prepared statement while the rows
// name the same columns: the received rows, and those of InsertDataToTable.
class CKVNetRowWriter {
public:
    CKVNetRowWriter(SQLite::Database& db, std::string tableName);
    // With the table's information read by the caller.
    CKVNetRowWriter(SQLite::Database& db, std::string tableName, std::vector<CKVNetDBTableFieldsInfo> fields);
    ~CKVNetRowWriter();
    CKVNetRowWriter(const CKVNetRowWriter&) = delete;
    CKVNetRowWriter& operator=(const CKVNetRowWriter&) = delete;

    // False when the row was not written (why is logged).
    bool Write(const CKVNetRowView& row);

private:
    bool Prepare(const CKVNetRowView& row);

    SQLite::Database& m_db;
    std::string m_table;
    bool m_fieldsRead = false;
    std::vector<CKVNetDBTableFieldsInfo> m_fields;
    std::vector<std::string> m_names;
    std::unique_ptr<SQLite::Statement> m_insert;
};
