// The database side of a table row: reading it from the server's select
// statement and writing it into the client's table.
#include <easylogging++.h>
#include <sqlcipher/sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "LogSetup.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "cs/KVNetDBTableRow.h"
#include "cs/KVNetMsgpack.h"
#include "cs/KVNetRowWire.h"
#include "shared/TextConv.h"

namespace {

// A name between back-quotes, a back-quote inside doubled.
std::string BackQuoted(const std::string& name)
{
    // Doubling keeps a back-quote inside the name from ending the quoted part early: a`b becomes
    // `a``b`.
    std::string quoted = "`";
    for (char c : name) {
        quoted += c;
        if (c == '`')
            quoted += '`';
    }
    quoted += '`';
    return quoted;
}

// A packer target that only counts the bytes.
struct ByteCounter {
    // Given to the same packing code as the real writer, so the total is the exact wire size
    // although no byte is stored.
    size_t count = 0;
    void write(const char*, size_t size) { count += size; }
};

// The row's wire form from the statement's current row; texts[i] holds the
// travelling form of column i's text when it is not valid UTF-8.
template <class Writer>
void PackColumns(sqlite3_stmt* stmt, const std::vector<std::shared_ptr<CKVNetDBTableRowData>>& cells,
                 const std::vector<std::string>& texts, Writer& writer)
{
    // When withValue is false only the name, kind and blob length are wanted, so the callback
    // leaves the value unfetched and marks it nil.
    KVNetPackRow(writer, cells.size(), [&](size_t i, bool withValue) {
        const int at = static_cast<int>(i);
        KVNetWireColumn column;
        column.name = cells[i]->name;
        switch (sqlite3_column_type(stmt, at)) {
        case SQLITE_INTEGER:
            column.kind = CKVNetDBTableRowData::Integer;
            if (withValue)
                column.integer = sqlite3_column_int64(stmt, at);
            break;
        case SQLITE_FLOAT:
            column.kind = CKVNetDBTableRowData::Float;
            if (withValue)
                column.real = sqlite3_column_double(stmt, at);
            break;
        case SQLITE_TEXT:
            column.kind = CKVNetDBTableRowData::Text;
            if (withValue) {
                // The text is fetched before its byte count: sqlite3_column_text may convert the
                // value, and sqlite3_column_bytes then gives the size of the converted form.
                const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, at));
                if (text && !texts[i].empty())  // a repaired text is never empty
                    column.bytes = texts[i];
                else if (text)
                    column.bytes = std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt, at)));
            }
            break;
        case SQLITE_BLOB: {
            column.kind = CKVNetDBTableRowData::Blob;
            // SQLite gives a null pointer for a zero-length blob. The column still goes out as
            // kind Blob with length 0, so it stays distinct from a NULL.
            const void* blob = sqlite3_column_blob(stmt, at);
            const size_t size = blob ? static_cast<size_t>(sqlite3_column_bytes(stmt, at)) : 0;
            column.length = static_cast<int32_t>(size);
            if (withValue && blob)
                column.bytes = std::string_view(static_cast<const char*>(blob), size);
            break;
        }
        default:
            column.kind = CKVNetDBTableRowData::Null;
            // Returning here skips the assignment to nil below, which would mark the NULL as
            // having a value whenever values are asked for.
            return column;  // nil
        }
        column.nil = !withValue;
        return column;
    });
}

}  // namespace

// Works in two steps: the first loop repairs texts and adds up the payload, then PackColumns
// writes the row using those repaired texts. The size is settled before the first byte is written,
// so a refused row leaves nothing half-packed in out.
bool CKVNetDBTableRow::PackStatementRow(std::vector<uint8_t>& out, size_t limit)
{
    out.clear();
    if (!statement || !statement->hasRow() || cells.empty())
        return false;
    sqlite3_stmt* stmt = statement->getStatement();
    const size_t count = std::min(cells.size(), static_cast<size_t>(columnCount));
    // More cells than result columns would make the loops below ask the statement for columns it
    // does not have.
    if (count != cells.size())
        return false;
    // Texts travel as the client reads them back: what is not valid UTF-8
    // goes as its repaired form, which ReadValues and Pack give too.
    m_texts.resize(count);
    size_t payload = 0;
    for (size_t i = 0; i < count; ++i) {
        const int column = static_cast<int>(i);
        // m_texts is kept between rows, so an old repaired text has to go, or PackColumns would
        // send it in place of this row's text.
        m_texts[i].clear();
        payload += cells[i]->name.size();
        const int type = sqlite3_column_type(stmt, column);
        if (type == SQLITE_TEXT) {
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
            const size_t size = text ? static_cast<size_t>(sqlite3_column_bytes(stmt, column)) : 0;
            if (text && !IsValidUtf8(text, size))
                m_texts[i] = WideToUtf8(Utf8ToWide(std::string(text, size)));
            // An empty entry means the statement's own bytes travel, so their size counts;
            // otherwise the repaired text's size does, which can differ from the original's.
            payload += m_texts[i].empty() ? size : m_texts[i].size();
        } else if (type == SQLITE_BLOB) {
            payload += static_cast<size_t>(sqlite3_column_bytes(stmt, column));
        }
    }
    // Every column adds at most 40 bytes of heads and numbers to its name
    // and payload; only near the limit are they counted exactly.
    if (payload + 40 * (count + 1) > limit) {
        // With a limit of 1000 and 3 columns, the allowance is 40 * 4 = 160 bytes. A payload of
        // 800 gives 960 and is packed without counting; a payload of 900 gives 1060 and is counted
        // here, and may still fit.
        ByteCounter counter;
        PackColumns(stmt, cells, m_texts, counter);
        if (counter.count > limit)
            return false;
    }
    KVNetByteWriter writer{out};
    PackColumns(stmt, cells, m_texts, writer);
    return true;
}

// The pointer is kept as given and used again by ReadValues and PackStatementRow, so the statement
// must still exist when they are called.
CKVNetDBTableRow::CKVNetDBTableRow(SQLite::Statement* source) : statement(source)
{
    if (statement)
        ReadColumnNames();
}

void CKVNetDBTableRow::ReadColumnNames()
{
    CLOG(TRACE, "default") << ".";
    FreeValues();
    cells.clear();
    columnCount = 0;
    if (!statement)
        return;
    columnCount = statement->getColumnCount();
    cells.reserve(static_cast<size_t>(columnCount));
    for (int i = 0; i < columnCount; ++i) {
        auto cell = std::make_shared<CKVNetDBTableRowData>();
        // The origin is the table's own column name, not an alias: "select id as x" gives id. An
        // expression such as count(*) has no origin, so its cell gets an empty name.
        const char* origin = statement->getColumnOriginName(i);
        cell->name = origin ? origin : "";
        cells.push_back(std::move(cell));
    }
}

void CKVNetDBTableRow::ReadValues()
{
    // Freed before the check for a row, so a call after the last row leaves no values of the
    // previous one behind.
    FreeValues();
    if (!statement || !statement->hasRow())
        return;
    sqlite3_stmt* stmt = statement->getStatement();
    // Both numbers are public and can be changed separately; the smaller one keeps the loop inside
    // the cells and the result.
    const int count = std::min(columnCount, static_cast<int32_t>(cells.size()));
    for (int i = 0; i < count; ++i) {
        CKVNetDBTableRowData& cell = *cells[static_cast<size_t>(i)];
        switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            cell.SetInt64(sqlite3_column_int64(stmt, i));
            break;
        case SQLITE_FLOAT:
            cell.SetDouble(sqlite3_column_double(stmt, i));
            break;
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            const int size = sqlite3_column_bytes(stmt, i);
            // Built from pointer and size rather than up to the first zero byte, so a text holding
            // a zero character is not cut there.
            cell.SetText(text ? Utf8ToWide(std::string(text, static_cast<size_t>(size))) : std::wstring());
            break;
        }
        case SQLITE_BLOB: {
            const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, i));
            const int size = sqlite3_column_bytes(stmt, i);
            cell.SetBlob(blob, blob ? static_cast<size_t>(size) : 0);
            break;
        }
        default:
            cell.SetNull();
            break;
        }
    }
}

bool CKVNetDBTableRow::InsertDataToTable(const std::string& tableName)
{
    CLOG_IF(kv::DetailedTrace(), TRACE, "default") << ".";  // a line per row: only when asked for
    if (cells.empty() || !g_pDataBase)
        return false;
    std::vector<CKVNetDBTableFieldsInfo> fields;
    try {
        g_pDataBase->GetTableInfo(fields, tableName);
    } catch (const SQLite::ExceptionThrow& e) {
        CLogger::Error(std::string("InsertDataToTable: ") + e.what());
        return false;
    }
    return InsertDataToTable(tableName, fields);
}

// The order of names fixes the parameter numbers, which CKVNetRowWriter::Write relies on when it
// binds value i to parameter i + 1. For table t, names id and NAME, and local columns id and Name,
// the text is: insert or replace into `t` (`id`,`Name`) values (?,?);
bool CKVNetDBTableRow::InsertSql(const std::string& tableName, const std::vector<std::string_view>& names,
                                 const std::vector<CKVNetDBTableFieldsInfo>& fields, std::string& sql)
{
    // Names from the wire become SQL only when they are columns of the
    // local table, and then in the local spelling.
    std::vector<const std::string*> columns;
    columns.reserve(names.size());
    for (const std::string_view name : names) {
        const std::string* local = nullptr;
        for (const auto& field : fields) {
            // The sizes must agree first, since strncasecmp looks only at the given number of
            // characters: without that check the name id would match a column idx.
            if (field.m_name.size() == name.size() && strncasecmp(field.m_name.data(), name.data(), name.size()) == 0) {
                local = &field.m_name;
                break;
            }
        }
        if (!local) {
            // The server's name, cut and escaped: it reaches the log as text.
            CLogger::Error("InsertDataToTable: " + EscapeControlChars(std::string(name.substr(0, 64))) +
                           " is not a column of " + tableName);
            return false;
        }
        // Pointers into fields are compared, not spellings, so ID and id lead to the same column
        // and count as a repeat.
        if (std::find(columns.begin(), columns.end(), local) != columns.end()) {
            CLogger::Error("InsertDataToTable: " + *local + " named twice");
            return false;
        }
        columns.push_back(local);
    }

    // sql is first touched here, after every name has passed; on a false return the caller's
    // string is unchanged.
    sql = "insert or replace into " + BackQuoted(tableName) + " (";
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i)
            sql += ',';
        sql += BackQuoted(*columns[i]);
    }
    sql += ") values (";
    for (size_t i = 0; i < columns.size(); ++i)
        sql += i ? ",?" : "?";
    sql += ");";
    return true;
}

bool CKVNetDBTableRow::InsertDataToTable(const std::string& tableName,
                                         const std::vector<CKVNetDBTableFieldsInfo>& fields)
{
    if (cells.empty() || !g_pDataBase)
        return false;
    // The row goes as a received row goes: its wire form through the writer.
    const std::vector<uint8_t> body = Pack();
    // The view points into body, so body has to stay alive and unchanged until Write has returned.
    CKVNetRowView view;
    if (!view.Parse(body.data(), body.size())) {
        CLogger::Error("InsertDataToTable: a cell of " + tableName + " holds no value of a kind that travels");
        return false;
    }
    // This writer lives for one call, so the insert is prepared anew for each row written this
    // way.
    CKVNetRowWriter writer(*g_pDataBase, tableName, fields);
    return writer.Write(view);
}

// The column information is not read here but by the first Prepare. The database is held by
// reference and must outlive the writer.
CKVNetRowWriter::CKVNetRowWriter(SQLite::Database& db, std::string tableName) : m_db(db), m_table(std::move(tableName))
{
}

// m_fieldsRead starts true, so Prepare takes the given list as it is and does not query the table;
// with an empty list every name is refused.
CKVNetRowWriter::CKVNetRowWriter(SQLite::Database& db, std::string tableName,
                                 std::vector<CKVNetDBTableFieldsInfo> fields)
    : m_db(db), m_table(std::move(tableName)), m_fieldsRead(true), m_fields(std::move(fields))
{
}

// Defined here because the header only declares SQLite::Statement, and the unique_ptr needs the
// complete type to delete it.
CKVNetRowWriter::~CKVNetRowWriter() = default;

bool CKVNetRowWriter::Prepare(const CKVNetRowView& row)
{
    const auto& columns = row.Columns();
    // The names must match exactly and in the same order, because the order decides which
    // parameter gets which value. A change of letter case alone just causes a new statement.
    if (m_insert && m_names.size() == columns.size() &&
        std::equal(m_names.begin(), m_names.end(), columns.begin(),
                   [](const std::string& name, const CKVNetRowView::Column& column) { return name == column.name; }))
        return true;
    // The old statement and names go before anything can fail, so after a failure the next row
    // starts from scratch instead of matching names that have no statement.
    m_insert.reset();
    m_names.clear();
    if (!m_fieldsRead) {
        // If this raises, m_fieldsRead stays false and the next row tries the read again.
        m_db.GetTableInfo(m_fields, m_table);
        m_fieldsRead = true;
    }
    std::vector<std::string_view> names;
    names.reserve(columns.size());
    for (const auto& column : columns)
        names.push_back(column.name);
    std::string sql;
    if (!CKVNetDBTableRow::InsertSql(m_table, names, m_fields, sql))
        return false;
    m_insert = std::make_unique<SQLite::Statement>(m_db, sql);
    // Copied into strings of their own, because the view's names point into a row body that may be
    // gone by the next call.
    for (const auto& column : columns)
        m_names.emplace_back(column.name);
    return true;
}

bool CKVNetRowWriter::Write(const CKVNetRowView& row)
{
    try {
        if (row.Columns().empty() || !Prepare(row))
            return false;
        SQLite::Statement& insert = *m_insert;
        sqlite3_stmt* stmt = insert.getStatement();
        const auto& columns = row.Columns();
        const auto& values = row.Values();
        for (size_t i = 0; i < columns.size(); ++i) {
            const int index = static_cast<int>(i) + 1;
            const msgpack::object& value = values[i];
            // NULL is bound explicitly: a reset SQLite statement keeps its bindings, so a skipped
            // parameter would write the previous row's value again.
            if (value.type == msgpack::type::NIL) {
                insert.bind(index);
                continue;
            }
            switch (columns[i].kind) {
            case CKVNetDBTableRowData::Integer:
                insert.bind(index, value.as<int64_t>());
                break;
            case CKVNetDBTableRowData::Float:
                insert.bind(index, value.as<double>());
                break;
            case CKVNetDBTableRowData::Text: {
                // What is not valid UTF-8 is written repaired, as the row's
                // cells would hold it (Utf8ToWide and back).
                const char* text = value.via.str.size ? value.via.str.ptr : "";
                const size_t size = value.via.str.size;
                if (!IsValidUtf8(text, size))
                    insert.bind(index, WideToUtf8(Utf8ToWide(std::string(text, size))));
                else if (sqlite3_bind_text(stmt, index, text, static_cast<int>(size), SQLITE_STATIC) != SQLITE_OK)
                    SQLite::Raise(sqlite3_errmsg(m_db.getHandle()));
                break;
            }
            default:  // a blob: the view lets no other kind have a value
                // As with texts, a zero-length blob gets a pointer that is not null, so that it is
                // not bound as NULL.
                insert.bindNoCopy(index, value.via.bin.size ? value.via.bin.ptr : "",
                                  static_cast<int>(value.via.bin.size));
                break;
            }
        }
        insert.exec();
        // Texts and blobs stay bound to this row's body after the reset; the next Write binds
        // every parameter again before it runs the statement.
        insert.reset();
        return true;
    } catch (const SQLite::ExceptionThrow& e) {
        CLogger::Error(std::string("InsertDataToTable: ") + e.what());
    } catch (const std::exception& e) {
        CLogger::Error(std::string("InsertDataToTable: ") + e.what());
    }
    // Prepare may have failed and left no statement. One that exists is kept for the next row, so
    // it is reset after the failed run.
    if (m_insert)
        m_insert->tryReset();
    return false;
}
