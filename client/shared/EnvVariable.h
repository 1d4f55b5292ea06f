// The machine environment variable through which the program publishes its
// executable path. It lives in the process environment and in the user's
// environment.d file "kolvane.conf" (under $XDG_CONFIG_HOME, by default
// ~/.config), which new sessions read.
#pragma once

#include <string>

// Result codes of AppendSystemEnvironmentVariable.
constexpr int kEnvSetOk = 0;
constexpr int kEnvSetAccessDenied = 5;
constexpr int kEnvSetFailed = 1;

// The file the variables are kept in; empty when neither XDG_CONFIG_HOME nor
// HOME is set.
std::wstring GetEnvironmentConfigPath();

// Position of the first ';'-separated item of the list that equals the value
// exactly (letter case matters); -1 when none or the list is empty.
int ListContainsValue(const std::wstring& list, const std::wstring& value);

// The stored value; empty when the variable or the file is missing.
std::wstring GetSystemEnvironmentVariable(const std::wstring& name);

// Sets the variable. A value that begins with "%" is appended (without the
// "%") to a list variable, ';'-separated and never twice, and makes the
// variable a list; any other value replaces a plain variable and is appended
// to a list variable. Returns kEnvSetOk, kEnvSetAccessDenied when the file
// cannot be written for lack of rights, or kEnvSetFailed (also for a name
// that is no variable name or a value the file cannot hold literally).
int AppendSystemEnvironmentVariable(const std::wstring& name, const std::wstring& value);
