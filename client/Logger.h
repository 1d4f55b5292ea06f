// Static entry points that write one line each to the logger "default".
// The log file is UTF-8; narrow texts given here are in the ANSI code page.
#pragma once

#include <string>

class CLogger {
public:
    static void Error(const std::string& text);
    static void Error(const std::wstring& text);
    static void Info(const std::string& text);
    static void Warning(const std::string& text);
    // A Fatal line reports an internal inconsistency; it does not end the
    // program.
    static void Fatal(const std::string& text);
};
