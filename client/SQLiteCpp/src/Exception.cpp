#include "SQLiteCpp/Exception.h"

#include <easylogging++.h>

namespace SQLite {

Exception::Exception(const std::string& message) : m_message(message)
{
    if (el::Loggers::getLogger("default", false) != nullptr)
        CLOG(ERROR, "default") << m_message;
    throw ExceptionThrow(m_message);
}

Exception::Exception(const char* message) : Exception(std::string(message ? message : ""))
{
}

void Raise(const std::string& message)
{
    Exception error(message);
    throw ExceptionThrow(message);  // not reached: the constructor raises
}

}  // namespace SQLite
