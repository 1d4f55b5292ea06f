// A compiled statement of the program's connection: binding, stepping and
// the columns of the current row.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "SQLiteCpp/Column.h"

struct sqlite3;
struct sqlite3_stmt;

namespace SQLite {

class Database;

// The usual order is bind, executeStep until it gives false, and getColumn between the steps. The
// Database is held by plain pointer, so it must outlive the statement.
class Statement {
public:
    Statement(Database& db, const char* query);
    Statement(Database& db, const std::string& query);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;
    ~Statement();

    void reset();
    // Being noexcept, it reports a failure only through the returned result code; tryExecuteStep
    // does the same for a step.
    int tryReset() noexcept;
    void clearBindings();

    // Parameters are numbered from 1; names include their prefix (":a").
    void bind(int index, int32_t value);
    void bind(int index, uint32_t value);
    void bind(int index, int64_t value);
    void bind(int index, double value);
    void bind(int index, const std::string& value);
    void bind(int index, const char* value);
    void bind(int index, const void* value, int size);
    void bind(int index);  // NULL
    // The bindNoCopy forms leave the value in the caller's buffer, which must stay alive and
    // unchanged while it is bound.
    void bindNoCopy(int index, const std::string& value);
    void bindNoCopy(int index, const char* value);
    void bindNoCopy(int index, const void* value, int size);

    // The name becomes an index, and the value's type then picks the overload: bind(":Port", Port)
    // with an int32_t ends in bind(int, int32_t). An unsigned 64-bit value matches no overload
    // exactly and is ambiguous, so cast it to int64_t.
    template <typename T>
    void bind(const char* name, T&& value) { bind(getIndex(name), std::forward<T>(value)); }
    // A blob needs its size, since a bare pointer carries no length.
    void bind(const char* name, const void* value, int size) { bind(getIndex(name), value, size); }
    void bind(const char* name) { bind(getIndex(name)); }
    template <typename T>
    void bind(const std::string& name, T&& value) { bind(getIndex(name.c_str()), std::forward<T>(value)); }
    void bind(const std::string& name) { bind(getIndex(name.c_str())); }
    void bindNoCopy(const char* name, const std::string& value) { bindNoCopy(getIndex(name), value); }
    void bindNoCopy(const char* name, const void* value, int size) { bindNoCopy(getIndex(name), value, size); }

    // One step: true when a row is ready, false at the end of the result.
    bool executeStep();
    int tryExecuteStep() noexcept;
    // Runs a statement that returns no rows; gives the number of changed rows.
    int exec();

    // The Column holds the shared statement handle and an index, not a value: its getters read the
    // row that is current when they are called. Take what is needed before the next step.
    Column getColumn(int index) const;
    Column getColumn(const char* name) const;
    bool isColumnNull(int index) const;
    bool isColumnNull(const char* name) const;
    int getColumnIndex(const char* name) const;
    const char* getColumnName(int index) const;
    const char* getColumnOriginName(int index) const;
    const char* getColumnDeclaredType(int index) const;
    int getColumnCount() const noexcept { return m_columnCount; }
    int getBindParameterCount() const noexcept;

    bool hasRow() const noexcept { return m_hasRow; }
    bool isDone() const noexcept { return m_done; }
    const std::string& getQuery() const noexcept { return m_query; }
    std::string getExpandedSQL() const;
    int getErrorCode() const noexcept;
    int getExtendedErrorCode() const noexcept;
    const char* getErrorMsg() const noexcept;

    sqlite3_stmt* getStatement() const noexcept { return m_stmt.get(); }
    Database& getDatabase() const noexcept { return *m_db; }

private:
    int getIndex(const char* name) const;
    void check(int result) const;
    void checkRow() const;
    void checkIndex(int index) const;

    Database* m_db;
    sqlite3* m_handle;
    std::string m_query;
    // Shared with each Column given out, so the compiled statement lives until the last of them is
    // gone, even after this object.
    Column::TStatementPtr m_stmt;
    int m_columnCount = 0;
    bool m_hasRow = false;
    bool m_done = false;
    // Mutable so that const lookups by name can fill it; constness therefore doesn't make
    // concurrent use of one Statement free of writes.
    mutable std::map<std::string, int> m_columnNames;
};

}  // namespace SQLite
