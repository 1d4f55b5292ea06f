// The program's connection to its SQLCipher database.
//
// One object serves every thread. SQLite serialises the calls on the
// connection; on top of that the connection's transactions are serialised
// across threads by a writer lock that a `Transaction` holds for its life,
// and that plain writes outside a transaction (`exec`, `ExecScript`, a
// writing statement's step) take for their duration. A second thread that
// begins a transaction therefore waits for the first one to end instead of
// joining or failing it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "KVNetDBTableFieldsInfo.h"
#include "SQLiteCpp/Column.h"
#include "SQLiteCpp/Exception.h"

struct sqlite3;

namespace SQLite {

class Statement;

extern const int OPEN_READONLY;
extern const int OPEN_READWRITE;
extern const int OPEN_CREATE;
extern const int OPEN_URI;
extern const int OPEN_NOMUTEX;
extern const int OPEN_FULLMUTEX;

extern const int OK;  // SQLITE_OK

class Database {
public:
    // Opens (and with OPEN_CREATE creates) the file named in UTF-8. A failure
    // closes the half-open handle and raises with SQLite's message.
    Database(const char* fileName, int flags = OPEN_READONLY, int busyTimeoutMs = 0, const char* vfs = nullptr);
    Database(const std::string& fileName, int flags = OPEN_READONLY, int busyTimeoutMs = 0,
             const std::string& vfs = {});
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    virtual ~Database();

    void setBusyTimeout(int busyTimeoutMs);

    // Runs every statement of the text (rows discarded); gives sqlite3_changes.
    int exec(const char* queries);
    int exec(const std::string& queries) { return exec(queries.c_str()); }
    // The first column of the first row of a query.
    Column execAndGet(const char* query);
    Column execAndGet(const std::string& query) { return execAndGet(query.c_str()); }

    // Passes SQLITE_OK, SQLITE_ROW and SQLITE_DONE (low 8 bits); any other
    // result raises with the connection's message.
    void check(int result) const;

    // Runs the statements of a script one by one; gives how many it ran. With
    // throwOnError false a failing statement is logged and skipped.
    int ExecScript(bool throwOnError, const std::wstring& script);

    // Appends one element per column of the table, in column order.
    void GetTableInfo(std::vector<CKVNetDBTableFieldsInfo>& fields, const std::string& tableName);
    bool IsTableExist(const std::string& tableName);
    // Deletes every row of the table when it exists. It gives no count of
    // the rows deleted: no caller needs one.
    void ClearTable(const std::string& tableName);
    // True when a trigger of that name exists (compared ignoring case).
    bool SchemaObjectExists(const std::string& name);

    bool tableExists(const char* tableName);
    bool tableExists(const std::string& tableName) { return tableExists(tableName.c_str()); }

    int64_t getLastInsertRowid() const noexcept;
    int getChanges() const noexcept;
    int getTotalChanges() const noexcept;
    int getErrorCode() const noexcept;
    int getExtendedErrorCode() const noexcept;
    const char* getErrorMsg() const noexcept;
    const std::string& getFilename() const noexcept { return m_fileName; }
    sqlite3* getHandle() const noexcept { return m_handle; }

    // Keys the connection (SQLCipher); a key "x'<64 hex>'" is a raw key.
    void key(const std::string& key) const;
    void rekey(const std::string& newKey) const;

    // The writer lock of the connection (see the header comment).
    std::recursive_timed_mutex& WriterLock() noexcept { return m_writerLock; }

private:
    sqlite3* m_handle = nullptr;
    std::string m_fileName;
    std::recursive_timed_mutex m_writerLock;
};

}  // namespace SQLite

// The program's one database, set by the connection at start-up.
extern SQLite::Database* g_pDataBase;

// Helpers on g_pDataBase.
void DropTableIfExist(const std::string& tableName);
void DropTriggerIfExist(const std::string& triggerName);
bool TableFieldExists(const std::string& tableName, const std::string& fieldName);
// Owned by the caller; null when there is no row or the BLOB is NULL or empty.
std::vector<uint8_t>* QueryBlob(const std::string& query, const std::string& columnName);
std::vector<uint8_t>* ReadBlobColumn(SQLite::Statement* statement, const std::string& columnName);
