// Small pieces that the settings and data stores share: readings of a
// column of the current row and the script entries they run.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "SQLiteCpp/Column.h"

class CKVResourceDataWorker;
namespace SQLite {
class Database;
class Transaction;
}  // namespace SQLite

// A stored flag: the integer 1, the real 1.0, or the text "true", "yes" or
// "1" in any letter case is true; everything else (NULL included) is false.
bool ColumnAsBool(const SQLite::Column& column);

// The column's UTF-8 text as wide text; NULL gives an empty text.
std::wstring ColumnAsWide(const SQLite::Column& column);

// The column's UTF-8 text converted to the ANSI code page; NULL gives an
// empty text.
std::string ColumnAsAnsi(const SQLite::Column& column);

// The text of a script entry of the resource archive (stored in the ANSI
// code page) in UTF-8, ready to be compiled. Without a reader the
// application's one is used. A missing archive or entry raises the wrapper's
// error with the entry name followed by " not found.".
std::string GetScriptText(CKVResourceDataWorker* resources, const std::string& name);

// The writes of one save as one transaction: one this thread already has open
// on the connection (a schema update step, an outer save) is joined, else an
// IMMEDIATE one of its own is begun, waiting while the database is busy.
// Holds the connection's writer lock for its life. commit() commits only a
// transaction of its own; without it, its own is rolled back.
class CJoinedTransaction {
public:
    explicit CJoinedTransaction(SQLite::Database& db);
    ~CJoinedTransaction();
    CJoinedTransaction(const CJoinedTransaction&) = delete;
    CJoinedTransaction& operator=(const CJoinedTransaction&) = delete;

    void commit();

private:
    std::unique_lock<std::recursive_timed_mutex> m_lock;
    std::unique_ptr<SQLite::Transaction> m_own;
};
