#include "KVStoreHelpers.h"

#include <sqlcipher/sqlite3.h>

#include <chrono>

#include "KVConnection.h"
#include "KVResourceDataWorker.h"
#include "SQLiteCpp/Database.h"
#include "SQLiteCpp/Exception.h"
#include "SQLiteCpp/Transaction.h"

#include "shared/TextConv.h"

bool ColumnAsBool(const SQLite::Column& column)
{
    const int type = column.getType();
    if (type == SQLite::INTEGER)
        return column.getInt64() == 1;
    if (type == SQLite::FLOAT)
        return column.getDouble() == 1.0;
    if (type == SQLite::TEXT) {
        const std::string text = ToLowerA(column.getText());
        return text == "true" || text == "yes" || text == "1";
    }
    return false;
}

std::wstring ColumnAsWide(const SQLite::Column& column)
{
    return Utf8ToWide(column.getText());
}

std::string ColumnAsAnsi(const SQLite::Column& column)
{
    return Utf8ToAnsi(column.getText());
}

std::string GetScriptText(CKVResourceDataWorker* resources, const std::string& name)
{
    if (!resources)
        resources = g_pResourceData;
    std::string text;
    if (!resources || !resources->GetText(text, name))
        SQLite::Raise(name + " not found.");
    return AnsiToUtf8(text);
}

CJoinedTransaction::CJoinedTransaction(SQLite::Database& db) : m_lock(db.WriterLock(), std::defer_lock)
{
    if (!m_lock.try_lock_for(std::chrono::milliseconds(300000)))
        SQLite::Raise("database is locked by another transaction of this connection");
    // With the writer lock held, an open transaction can only be this
    // thread's own.
    if (sqlite3_get_autocommit(db.getHandle()) != 0)
        m_own = std::make_unique<SQLite::Transaction>(db, SQLite::Transaction::IMMEDIATE, true, 300000);
}

CJoinedTransaction::~CJoinedTransaction() = default;

void CJoinedTransaction::commit()
{
    if (m_own)
        m_own->commit();
}
