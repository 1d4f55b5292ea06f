/*
 * Turns column values and archive scripts into the encodings callers need, groups several
 * statements into one locked write, and words database failures for the user. A CStoreWrite is
 * created first, the statements then run on the same connection, and commit() comes last. An
 * SQLite error caught around such work can be passed to DatabaseFailureText.
 */
#include "KVStoreHelpers.h"

#include <sqlcipher/sqlite3.h>

#include "KVConnection.h"
#include "KVResourceDataWorker.h"
#include "SQLiteCpp/Database.h"
#include "SQLiteCpp/Exception.h"
#include "SQLiteCpp/Transaction.h"

#include "shared/TextConv.h"

bool ColumnAsBool(const SQLite::Column& column)
{
    // The value's own storage class decides, not the declared column type: the integer 2, the text
    // "on" and a blob are all false.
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

CStoreWrite::CStoreWrite(SQLite::Database& db) : m_writer(db.WriterLock())
{
    // With the writer lock held, an open transaction can only be this
    // thread's own.
    if (sqlite3_get_autocommit(db.getHandle()) != 0)
        m_transaction = std::make_unique<SQLite::Transaction>(db, SQLite::Transaction::IMMEDIATE, true, kStoreBusyWaitMs);
}

// Members are destroyed in reverse order of declaration, so an uncommitted transaction rolls back
// while the writer lock is still held.
CStoreWrite::~CStoreWrite() = default;

void CStoreWrite::commit()
{
    if (m_transaction)
        m_transaction->commit();
}

const wchar_t kDetailsInLog[] = L"Подробности записаны в журнал программы.";

std::wstring DatabaseFailureText(const std::wstring& failedAction, const SQLite::ExceptionThrow& error)
{
    std::wstring text = failedAction;
    const std::string& message = error.GetMessage();
    // The whole message must equal SQLite's standard text for the code; a message with anything
    // added gets no reason, only the action and the pointer to the log.
    if (message == sqlite3_errstr(SQLITE_READONLY))
        text += L": база данных программы открыта только для чтения (нет права записи в папку данных программы "
                L"или в её файл)";
    else if (message == sqlite3_errstr(SQLITE_FULL))
        text += L": на диске не осталось места";
    text += L". ";
    text += kDetailsInLog;
    return text;
}
