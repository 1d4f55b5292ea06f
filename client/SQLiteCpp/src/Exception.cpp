/*
 * Logs an error and throws it as ExceptionThrow. Constructing an Exception never completes: it
 * writes to the default logger if one is registered, then throws, so Raise() only has to build
 * one.
 */
#include "SQLiteCpp/Exception.h"

#include <sqlcipher/sqlite3.h>

#include <easylogging++.h>

namespace SQLite {

Exception::Exception(const std::string& message, int code) : m_message(message)
{
    if (el::Loggers::getLogger("default", false) != nullptr)
        CLOG(ERROR, "default") << m_message;
    throw ExceptionThrow(m_message, code);
}

Exception::Exception(const char* message) : Exception(std::string(message ? message : ""))
{
}

void Raise(const std::string& message)
{
    Exception error(message);
    throw ExceptionThrow(message);  // not reached: the constructor raises
}

void Raise(const std::string& message, int code)
{
    Exception error(message, code);
    throw ExceptionThrow(message, code);  // not reached: the constructor raises
}

bool ExceptionThrow::IsBusy() const noexcept
{
    // Extended codes count as well: 517 & 0xff is 5, SQLITE_BUSY.
    const int primary = m_code & 0xff;
    return m_code != kNoCode && (primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
}

}  // namespace SQLite
