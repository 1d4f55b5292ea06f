// What the converter's source files share among themselves.
#pragma once

#include <stdexcept>
#include <string>

#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "rest/JsonToSQLiteConverter.h"

namespace json_to_sqlite {

// The text with ASCII capitals made small, and nothing else changed: keys
// and column names are compared so, whatever the locale.
std::string LowerAscii(const std::string& text);

// A failure of the database itself (a full disk, an I/O error, a read-only
// or damaged file, no memory), not of one row or answer: it leaves the
// converter as it came, for the write to fail as a database error.
bool IsDatabaseFailure(const SQLite::ExceptionThrow& error);

}  // namespace json_to_sqlite

template <class Body>
bool CJsonToSQLiteConverter::Guarded(Body&& body)
{
    try {
        body();
        return true;
    } catch (const SQLite::ExceptionThrow& e) {
        if (json_to_sqlite::IsDatabaseFailure(e))
            throw;
        Fail(e.what());  // the wrapper logged it
    } catch (const std::exception& e) {
        Fail(e.what());
        CLogger::Error(m_LastError);
    }
    return false;
}
