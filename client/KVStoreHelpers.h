// Small pieces that the settings and data stores share: readings of a
// column of the current row and the script entries they run.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "SQLiteCpp/Column.h"

namespace SQLite {
class Database;
class ExceptionThrow;
class Transaction;
}  // namespace SQLite
class CKVResourceDataWorker;
namespace SQLite {
class Database;
class Transaction;
}  // namespace SQLite

// How long a write waits while another connection holds the database.
inline constexpr int kStoreBusyWaitMs = 300000;

// A write of several statements that is stored whole or not at all: an
// IMMEDIATE transaction that waits for a busy database, or, when this thread
// already has a transaction open on the connection, a part of that one (which
// then decides). Holds the connection's writer lock for its life; without
// commit() its own transaction rolls back.
class CStoreWrite {
public:
    explicit CStoreWrite(SQLite::Database& db);
    ~CStoreWrite();
    CStoreWrite(const CStoreWrite&) = delete;
    CStoreWrite& operator=(const CStoreWrite&) = delete;

    void commit();

private:
    std::unique_lock<std::recursive_timed_mutex> m_writer;
    std::unique_ptr<SQLite::Transaction> m_transaction;
};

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

// The sentence that sends the reader of a message to the program's log for
// the technical details.
extern const wchar_t kDetailsInLog[];

// What a window tells the user when the database refused an action: the
// action that failed (a whole phrase, "Не удалось сохранить ..."), the reason
// in plain words where SQLite's text names a common one (a database open for
// reading only, a full disk), and kDetailsInLog. SQLite's own text was logged
// when the error was raised and is not shown.
std::wstring DatabaseFailureText(const std::wstring& failedAction, const SQLite::ExceptionThrow& error);
