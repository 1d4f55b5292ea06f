#include "Logger.h"

#include <easylogging++.h>

#include "shared/TextConv.h"

namespace {

bool DefaultLoggerRegistered()
{
    return el::Loggers::getLogger("default", false) != nullptr;
}

}  // namespace

void CLogger::Error(const std::string& text)
{
    if (DefaultLoggerRegistered())
        CLOG(ERROR, "default") << AnsiToUtf8(text);
}

void CLogger::Error(const std::wstring& text)
{
    Error(WideToAnsi(text, CP_ACP));
}

void CLogger::Info(const std::string& text)
{
    if (DefaultLoggerRegistered())
        CLOG(INFO, "default") << AnsiToUtf8(text);
}

void CLogger::Warning(const std::string& text)
{
    if (DefaultLoggerRegistered())
        CLOG(WARNING, "default") << AnsiToUtf8(text);
}

void CLogger::Fatal(const std::string& text)
{
    // The line does not end the program: the library's flag for that is set
    // once with its storage (platform/elpp/LogStorage.cpp).
    if (DefaultLoggerRegistered())
        CLOG(FATAL, "default") << AnsiToUtf8(text);
}
