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
};
