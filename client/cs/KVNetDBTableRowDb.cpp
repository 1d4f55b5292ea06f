// The database side of a table row: reading it from the server's select
// statement and writing it into the client's table.
#include <easylogging++.h>
#include <sqlcipher/sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <exception>

#include "LogSetup.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "cs/KVNetDBTableRow.h"
#include "shared/TextConv.h"

namespace {

// A name between back-quotes, a back-quote inside doubled.
std::string BackQuoted(const std::string& name)
{
    std::string quoted = "`";
    for (char c : name) {
        quoted += c;
        if (c == '`')
            quoted += '`';
    }
    quoted += '`';
    return quoted;
}

}  // namespace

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
        const char* origin = statement->getColumnOriginName(i);
        cell->name = origin ? origin : "";
        cells.push_back(std::move(cell));
    }
}

void CKVNetDBTableRow::ReadValues()
{
    FreeValues();
    if (!statement || !statement->hasRow())
        return;
    sqlite3_stmt* stmt = statement->getStatement();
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

bool CKVNetDBTableRow::InsertDataToTable(const std::string& tableName,
                                         const std::vector<CKVNetDBTableFieldsInfo>& fields)
{
    if (cells.empty() || !g_pDataBase)
        return false;
    try {
        // Names from the wire become SQL only when they are columns of the
        // local table, and then in the local spelling.
        std::vector<const std::string*> columns;
        columns.reserve(cells.size());
        for (const auto& cell : cells) {
            const std::string* local = nullptr;
            for (const auto& field : fields) {
                if (field.m_name.size() == cell->name.size() &&
                    strcasecmp(field.m_name.c_str(), cell->name.c_str()) == 0) {
                    local = &field.m_name;
                    break;
                }
            }
            if (!local) {
                CLogger::Error("InsertDataToTable: " + cell->name.substr(0, 64) + " is not a column of " + tableName);
                return false;
            }
            if (std::find(columns.begin(), columns.end(), local) != columns.end()) {
                CLogger::Error("InsertDataToTable: " + *local + " named twice");
                return false;
            }
            columns.push_back(local);
        }

        std::string sql = "insert or replace into " + BackQuoted(tableName) + " (";
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i)
                sql += ',';
            sql += BackQuoted(*columns[i]);
        }
        sql += ") values (";
        for (size_t i = 0; i < columns.size(); ++i)
            sql += i ? ",?" : "?";
        sql += ");";

        SQLite::Statement insert(*g_pDataBase, sql);
        for (size_t i = 0; i < cells.size(); ++i) {
            const CKVNetDBTableRowData& cell = *cells[i];
            const int index = static_cast<int>(i) + 1;
            if (!cell.value) {
                insert.bind(index);
                continue;
            }
            switch (cell.kind) {
            case CKVNetDBTableRowData::Integer:
                insert.bind(index, cell.GetInt64());
                break;
            case CKVNetDBTableRowData::Float:
                insert.bind(index, cell.GetDouble());
                break;
            case CKVNetDBTableRowData::Text:
                insert.bind(index, WideToUtf8(cell.GetText()));
                break;
            case CKVNetDBTableRowData::Blob:
                insert.bind(index, cell.value, cell.length > 0 ? cell.length : 0);
                break;
            default:
                insert.bind(index);
                break;
            }
        }
        insert.exec();
        return true;
    } catch (const SQLite::ExceptionThrow& e) {
        CLogger::Error(std::string("InsertDataToTable: ") + e.what());
    } catch (const std::exception& e) {
        CLogger::Error(std::string("InsertDataToTable: ") + e.what());
    }
    return false;
}
