/*
 * Compiles one SQL statement, binds its values, steps through its rows and hands out Column
 * readers for the current row. tryExecuteStep() keeps m_hasRow and m_done up to date: column
 * access requires the first, and the second blocks further steps until a reset. The usual order is
 * bind, step until false, reset, then bind again. Writing steps take the connection's writer lock,
 * reading steps do not.
 */
#include "SQLiteCpp/Statement.h"

#include <sqlcipher/sqlite3.h>

#include <mutex>

#include "SQLiteCpp/Database.h"
#include "SQLiteCpp/Exception.h"

namespace SQLite {

namespace {

// The text of a failed call's result code: the connection's message while
// it still belongs to that code (another thread may have made a call on
// the connection since), else the code's own text.
std::string ErrorText(sqlite3* handle, int rc)
{
    // tryExecuteStep() can return this code without calling SQLite, so the connection may hold no
    // message for it.
    if (rc == SQLITE_MISUSE)
        return "Statement needs to be reseted.";
    if (handle && (sqlite3_extended_errcode(handle) & 0xff) == (rc & 0xff))
        return sqlite3_errmsg(handle);
    return sqlite3_errstr(rc);
}

// Compiles only the first statement in the query and ignores the rest. Blank or comment-only text
// succeeds with a null statement, which tryExecuteStep() later answers with SQLITE_MISUSE.
Column::TStatementPtr Prepare(sqlite3* handle, const std::string& query)
{
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(handle, query.c_str(), static_cast<int>(query.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        Raise(ErrorText(handle, rc), rc);
    }
    return Column::TStatementPtr(stmt, [](sqlite3_stmt* s) { sqlite3_finalize(s); });
}

}  // namespace

Statement::Statement(Database& db, const char* query) : Statement(db, std::string(query ? query : ""))
{
}

Statement::Statement(Database& db, const std::string& query)
    : m_db(&db), m_handle(db.getHandle()), m_query(query), m_stmt(Prepare(db.getHandle(), query))
{
    m_columnCount = sqlite3_column_count(m_stmt.get());
}

Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db),
      m_handle(other.m_handle),
      m_query(std::move(other.m_query)),
      m_stmt(std::move(other.m_stmt)),
      m_columnCount(other.m_columnCount),
      m_hasRow(other.m_hasRow),
      m_done(other.m_done),
      m_columnNames(std::move(other.m_columnNames))
{
    // From here on checkRow() and checkIndex() reject calls on the moved-from object.
    other.m_columnCount = 0;
    other.m_hasRow = false;
    other.m_done = false;
}

Statement::~Statement() = default;

void Statement::reset()
{
    check(tryReset());
}

// Bindings survive a reset. sqlite3_reset() repeats the error of a failed last step although it
// does reset the statement, so the flags are cleared regardless of its result, and reset() raises
// after such a step.
int Statement::tryReset() noexcept
{
    m_hasRow = false;
    m_done = false;
    return m_stmt ? sqlite3_reset(m_stmt.get()) : SQLITE_MISUSE;
}

void Statement::clearBindings()
{
    check(sqlite3_clear_bindings(m_stmt.get()));
}

// Parameter indexes start at 1. Values can be bound before the first step or after a reset; SQLite
// refuses them while the statement is running.
void Statement::bind(int index, int32_t value)
{
    check(sqlite3_bind_int(m_stmt.get(), index, value));
}

void Statement::bind(int index, uint32_t value)
{
    // Widened to 64 bits, 4000000000 stays positive instead of wrapping to a negative number.
    check(sqlite3_bind_int64(m_stmt.get(), index, value));
}

void Statement::bind(int index, int64_t value)
{
    check(sqlite3_bind_int64(m_stmt.get(), index, value));
}

void Statement::bind(int index, double value)
{
    check(sqlite3_bind_double(m_stmt.get(), index, value));
}

void Statement::bind(int index, const std::string& value)
{
    // The explicit size keeps embedded zero bytes, and SQLITE_TRANSIENT makes SQLite copy the
    // text, so value may go away right after the call.
    check(sqlite3_bind_text(m_stmt.get(), index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
}

void Statement::bind(int index, const char* value)
{
    // Reads up to the terminating zero; a null pointer binds NULL.
    check(sqlite3_bind_text(m_stmt.get(), index, value, -1, SQLITE_TRANSIENT));
}

void Statement::bind(int index, const void* value, int size)
{
    check(sqlite3_bind_blob(m_stmt.get(), index, value, size, SQLITE_TRANSIENT));
}

void Statement::bind(int index)
{
    check(sqlite3_bind_null(m_stmt.get(), index));
}

// SQLite keeps the pointer, so the buffer must stay alive and unchanged until the parameter is
// bound again or the statement is finalized. A reset does not release it.
void Statement::bindNoCopy(int index, const std::string& value)
{
    check(sqlite3_bind_text(m_stmt.get(), index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC));
}

void Statement::bindNoCopy(int index, const char* value)
{
    check(sqlite3_bind_text(m_stmt.get(), index, value, -1, SQLITE_STATIC));
}

void Statement::bindNoCopy(int index, const void* value, int size)
{
    check(sqlite3_bind_blob(m_stmt.get(), index, value, size, SQLITE_STATIC));
}

// The name includes its prefix, as in :id. An unknown name gives 0, which bind() then rejects as
// out of range.
int Statement::getIndex(const char* name) const
{
    return sqlite3_bind_parameter_index(m_stmt.get(), name);
}

bool Statement::executeStep()
{
    const int rc = tryExecuteStep();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        Raise(ErrorText(m_handle, rc), rc);
    return m_hasRow;
}

int Statement::tryExecuteStep() noexcept
{
    // Without the m_done test, another step would make SQLite run a finished statement again from
    // the start.
    if (!m_stmt || m_done)
        return SQLITE_MISUSE;
    int rc;
    if (sqlite3_stmt_readonly(m_stmt.get())) {
        rc = sqlite3_step(m_stmt.get());
    } else {
        // A write outside a transaction waits for another thread's
        // transaction to end instead of slipping into it.
        std::lock_guard<std::recursive_timed_mutex> lock(m_db->WriterLock());
        rc = sqlite3_step(m_stmt.get());
    }
    if (rc == SQLITE_ROW) {
        m_hasRow = true;
    } else {
        m_hasRow = false;
        // A failed step leaves m_done false, so a busy one can be tried again without a reset.
        m_done = rc == SQLITE_DONE;
    }
    return rc;
}

// For statements that return no rows: a first row raises. The count is that of the connection's
// latest INSERT, UPDATE or DELETE, whichever statement made it.
int Statement::exec()
{
    const int rc = tryExecuteStep();
    if (rc != SQLITE_DONE) {
        if (rc == SQLITE_ROW)
            Raise("exec() does not expect results. Use executeStep.");
        Raise(ErrorText(m_handle, rc), rc);
    }
    return sqlite3_changes(m_handle);
}

void Statement::checkRow() const
{
    if (!m_hasRow)
        Raise("No row to get a column from. executeStep() was not called, or returned false.");
}

void Statement::checkIndex(int index) const
{
    if (index < 0 || index >= m_columnCount)
        Raise("Column index out of range.");
}

Column Statement::getColumn(int index) const
{
    checkRow();
    checkIndex(index);
    return Column(m_stmt, index);
}

Column Statement::getColumn(const char* name) const
{
    checkRow();
    return Column(m_stmt, getColumnIndex(name));
}

bool Statement::isColumnNull(int index) const
{
    checkRow();
    checkIndex(index);
    return sqlite3_column_type(m_stmt.get(), index) == SQLITE_NULL;
}

bool Statement::isColumnNull(const char* name) const
{
    checkRow();
    return sqlite3_column_type(m_stmt.get(), getColumnIndex(name)) == SQLITE_NULL;
}

int Statement::getColumnIndex(const char* name) const
{
    // The names are collected at the first lookup and kept, so this const method does change the
    // object.
    if (m_columnNames.empty()) {
        for (int i = 0; i < m_columnCount; ++i) {
            const char* columnName = sqlite3_column_name(m_stmt.get(), i);
            if (columnName)
                m_columnNames.emplace(columnName, i);
        }
    }
    const auto found = m_columnNames.find(name ? name : "");
    if (found == m_columnNames.end())
        Raise("Unknown column name.");
    return found->second;
}

const char* Statement::getColumnName(int index) const
{
    checkIndex(index);
    return sqlite3_column_name(m_stmt.get(), index);
}

const char* Statement::getColumnOriginName(int index) const
{
    checkIndex(index);
    return sqlite3_column_origin_name(m_stmt.get(), index);
}

const char* Statement::getColumnDeclaredType(int index) const
{
    checkIndex(index);
    // Only a column taken directly from a table has a declared type; an expression such as
    // count(*) gives null and raises.
    const char* type = sqlite3_column_decltype(m_stmt.get(), index);
    if (!type)
        Raise("Could not determine declared column type.");
    return type;
}

int Statement::getBindParameterCount() const noexcept
{
    return sqlite3_bind_parameter_count(m_stmt.get());
}

std::string Statement::getExpandedSQL() const
{
    // SQLite allocates this text, so it has to go back through sqlite3_free(), which accepts null.
    char* expanded = sqlite3_expanded_sql(m_stmt.get());
    std::string text = expanded ? expanded : "";
    sqlite3_free(expanded);
    return text;
}

int Statement::getErrorCode() const noexcept
{
    return sqlite3_errcode(m_handle);
}

int Statement::getExtendedErrorCode() const noexcept
{
    return sqlite3_extended_errcode(m_handle);
}

const char* Statement::getErrorMsg() const noexcept
{
    return sqlite3_errmsg(m_handle);
}

void Statement::check(int result) const
{
    if (result != SQLITE_OK)
        Raise(sqlite3_errmsg(m_handle));
}

}  // namespace SQLite
