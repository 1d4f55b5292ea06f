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
    if (!DefaultLoggerRegistered())
        return;
    el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
    CLOG(FATAL, "default") << AnsiToUtf8(text);
}
