/*
 * Opens an SQLCipher connection, runs SQL on it and answers questions about its schema, turning
 * failed results into exceptions through check() and Raise(). exec() and ExecScript() take the
 * writer lock that a Transaction holds, so they wait for another thread's transaction to end;
 * Statement takes the same lock for its own writing steps. The free functions at the end work on
 * g_pDataBase, which starts null and has to point to an open connection before they are called.
 */
#include "SQLiteCpp/Database.h"

#include <sqlcipher/sqlite3.h>

#include <strings.h>

#include <cstring>
#include <mutex>

#include "SQLiteCpp/SchemaObjectList.h"
#include "SQLiteCpp/Statement.h"
#include "shared/TextConv.h"

SQLite::Database* g_pDataBase = nullptr;

namespace SQLite {

const int OPEN_READONLY = SQLITE_OPEN_READONLY;
const int OPEN_READWRITE = SQLITE_OPEN_READWRITE;
const int OPEN_CREATE = SQLITE_OPEN_CREATE;
const int OPEN_URI = SQLITE_OPEN_URI;
const int OPEN_NOMUTEX = SQLITE_OPEN_NOMUTEX;
const int OPEN_FULLMUTEX = SQLITE_OPEN_FULLMUTEX;
const int OK = SQLITE_OK;

namespace {

bool ResultPasses(int result)
{
    // Extended codes carry the primary code in their low byte: 517 & 0xff is 5, SQLITE_BUSY, which
    // fails.
    const int primary = result & 0xff;
    return primary == SQLITE_OK || primary == SQLITE_ROW || primary == SQLITE_DONE;
}

std::string QuoteIdentifier(const std::string& name)
{
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        // A quote inside the name is doubled so that it does not end the identifier: a"b becomes
        // "a""b".
        if (c == '"')
            quoted += '"';
    }
    quoted += '"';
    return quoted;
}

std::string ColumnText(sqlite3_stmt* stmt, int index)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    // The text is fetched before its size because the fetch may convert the value, and the size
    // must be that of the converted text.
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, index))) : std::string();
}

}  // namespace

Database::Database(const char* fileName, int flags, int busyTimeoutMs, const char* vfs)
    : m_fileName(fileName ? fileName : "")
{
    const int rc = sqlite3_open_v2(m_fileName.c_str(), &m_handle, flags, vfs);
    // A failed open usually still yields a handle. Its message is copied before the close frees
    // it, and the close belongs here because a destructor does not run when its constructor
    // throws.
    if (rc != SQLITE_OK) {
        const std::string message = m_handle ? sqlite3_errmsg(m_handle) : sqlite3_errstr(rc);
        sqlite3_close(m_handle);
        m_handle = nullptr;
        Raise(message);
    }
    if (busyTimeoutMs > 0)
        setBusyTimeout(busyTimeoutMs);
}

Database::Database(const std::string& fileName, int flags, int busyTimeoutMs, const std::string& vfs)
    : Database(fileName.c_str(), flags, busyTimeoutMs, vfs.empty() ? nullptr : vfs.c_str())
{
}

Database::~Database()
{
    sqlite3_close(m_handle);
}

void Database::setBusyTimeout(int busyTimeoutMs)
{
    check(sqlite3_busy_timeout(m_handle, busyTimeoutMs));
}

void Database::check(int result) const
{
    if (ResultPasses(result))
        return;
    // The connection's text only while it still belongs to this result:
    // another thread may have called on the connection since.
    if ((sqlite3_extended_errcode(m_handle) & 0xff) == (result & 0xff))
        Raise(sqlite3_errmsg(m_handle), result);
    Raise(sqlite3_errstr(result), result);
}

// Several statements may be given, separated by semicolons; the first failure stops the rest. The
// result counts the rows of the latest INSERT, UPDATE or DELETE, so after other SQL it is left
// over from earlier. The recursive lock lets a Transaction call this on the thread that already
// holds it.
int Database::exec(const char* queries)
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_writerLock);
    check(sqlite3_exec(m_handle, queries, nullptr, nullptr, nullptr));
    return sqlite3_changes(m_handle);
}

Column Database::execAndGet(const char* query)
{
    Statement statement(*this, query);
    if (!statement.executeStep())
        Raise("No row to get a column from. executeStep() was not called, or returned false.");
    return statement.getColumn(0);
}

// Runs the script one statement at a time and returns how many were run, failed ones included.
// With throwOnError false, a failed step is passed over and the next statement still runs, while a
// compile error ends the script. No transaction is opened here, so a failure does not undo the
// statements before it.
int Database::ExecScript(bool throwOnError, const std::wstring& script)
{
    if (script.empty())
        return 0;
    const std::string text = Utf8FromWide(script);
    const char* position = text.c_str();
    size_t left = text.size();
    int count = 0;

    std::lock_guard<std::recursive_timed_mutex> lock(m_writerLock);
    while (left > 0) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        const int prepared = sqlite3_prepare_v2(m_handle, position, static_cast<int>(left + 1), &stmt, &tail);
        if (prepared != SQLITE_OK) {
            // The rest of the text cannot be located: the script ends here.
            sqlite3_finalize(stmt);
            if (throwOnError)
                Raise(sqlite3_errmsg(m_handle), prepared);
            try {
                // Constructing the Exception logs the message and throws; catching that keeps the
                // log entry and lets the script go on.
                Exception error(sqlite3_errmsg(m_handle));
            } catch (const ExceptionThrow&) {
            }
            return count;
        }
        if (!stmt)
            break;  // only blanks or comments are left

        int result;
        do {
            result = sqlite3_step(stmt);
        } while (result == SQLITE_ROW);
        const int finalized = sqlite3_finalize(stmt);
        // sqlite3_finalize() reports the failure of the last step again, so its code replaces only
        // a good result or the generic 1, SQLITE_ERROR, which it may make more specific.
        if ((result == SQLITE_OK || result == SQLITE_DONE || result == 1) && finalized != SQLITE_OK)
            result = finalized;
        if (!ResultPasses(result)) {
            const std::string message = sqlite3_errmsg(m_handle);
            if (throwOnError)
                Raise(message, result);
            try {
                Exception error(message);
            } catch (const ExceptionThrow&) {
            }
        }

        const size_t consumed = static_cast<size_t>(tail - position);
        position = tail;
        left = consumed <= left ? left - consumed : 0;
        ++count;
    }
    return count;
}

void Database::GetTableInfo(std::vector<CKVNetDBTableFieldsInfo>& fields, const std::string& tableName)
{
    Statement statement(*this, "PRAGMA table_info(" + QuoteIdentifier(tableName) + ");");
    sqlite3_stmt* stmt = statement.getStatement();
    while (statement.executeStep()) {
        CKVNetDBTableFieldsInfo field;
        field.m_cid = sqlite3_column_int(stmt, 0);
        field.m_name = ColumnText(stmt, 1);
        field.m_type = ColumnText(stmt, 2);
        field.m_notnull = sqlite3_column_int(stmt, 3);
        field.m_dflt_value = ColumnText(stmt, 4);
        field.m_pk = sqlite3_column_int(stmt, 5);
        fields.push_back(std::move(field));
    }
}

// A view has columns too and so counts here, while tableExists() accepts only tables and compares
// the name with exact case.
bool Database::IsTableExist(const std::string& tableName)
{
    std::vector<CKVNetDBTableFieldsInfo> fields;
    GetTableInfo(fields, tableName);
    return !fields.empty();
}

void Database::ClearTable(const std::string& tableName)
{
    if (IsTableExist(tableName))
        exec("delete from " + tableName + ";");
}

// Only triggers count: a table, index or view of that name gives false. The schema is read afresh
// on each call.
bool Database::SchemaObjectExists(const std::string& name)
{
    SchemaObjectList list(*this);
    list.Load();
    return list.HasTrigger(name);
}

bool Database::tableExists(const char* tableName)
{
    Statement query(*this, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?");
    query.bind(1, tableName);
    query.executeStep();
    return query.getColumn(0).getInt() == 1;
}

int64_t Database::getLastInsertRowid() const noexcept
{
    return sqlite3_last_insert_rowid(m_handle);
}

int Database::getChanges() const noexcept
{
    return sqlite3_changes(m_handle);
}

int Database::getTotalChanges() const noexcept
{
    return sqlite3_total_changes(m_handle);
}

int Database::getErrorCode() const noexcept
{
    return sqlite3_errcode(m_handle);
}

int Database::getExtendedErrorCode() const noexcept
{
    return sqlite3_extended_errcode(m_handle);
}

const char* Database::getErrorMsg() const noexcept
{
    return sqlite3_errmsg(m_handle);
}

// Has to come right after opening, before the database is first read. SQLCipher does not test the
// key here, so a wrong one shows only at the first access.
void Database::key(const std::string& key) const
{
    check(sqlite3_key(m_handle, key.data(), static_cast<int>(key.size())));
}

void Database::rekey(const std::string& newKey) const
{
    check(sqlite3_rekey(m_handle, newKey.data(), static_cast<int>(newKey.size())));
}

}  // namespace SQLite

void DropTableIfExist(const std::string& tableName)
{
    if (g_pDataBase->IsTableExist(tableName))
        g_pDataBase->exec("drop table if exists " + tableName + ";");
}

void DropTriggerIfExist(const std::string& triggerName)
{
    g_pDataBase->exec("drop trigger if exists " + triggerName + ";");
}

bool TableFieldExists(const std::string& tableName, const std::string& fieldName)
{
    std::vector<CKVNetDBTableFieldsInfo> fields;
    g_pDataBase->GetTableInfo(fields, tableName);
    for (const auto& field : fields) {
        if (field.m_name.size() == fieldName.size() && strcasecmp(field.m_name.c_str(), fieldName.c_str()) == 0)
            return true;
    }
    return false;
}

// Looks at the first row only. Null stands for no row, a NULL value and an empty value alike;
// otherwise the caller owns the vector and must delete it.
std::vector<uint8_t>* QueryBlob(const std::string& query, const std::string& columnName)
{
    SQLite::Statement statement(*g_pDataBase, query);
    if (!statement.executeStep())
        return nullptr;
    return ReadBlobColumn(&statement, columnName);
}

std::vector<uint8_t>* ReadBlobColumn(SQLite::Statement* statement, const std::string& columnName)
{
    if (!statement || statement->getColumnCount() == 0)
        return nullptr;
    // Raises when there is no current row or no column of that name, unlike the quiet null
    // returned above.
    const SQLite::Column column = statement->getColumn(columnName.c_str());
    sqlite3_stmt* stmt = statement->getStatement();
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, column.getIndex()));
    const int size = sqlite3_column_bytes(stmt, column.getIndex());
    if (size < 1 || !data)
        return nullptr;
    return new std::vector<uint8_t>(data, data + size);
}
