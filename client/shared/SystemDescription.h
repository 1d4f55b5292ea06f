// The one log line that describes the machine when the main window comes
// up: distribution and edition, bitness, kernel version, languages and the
// user who owns the desktop session, marked when the program runs as root.
#pragma once

#include <string>

#include <sys/types.h>

// The user of the login session the program runs in (the audit login uid,
// which stays the logged-in user under sudo); the program's own user when
// the process belongs to no login session (a service). The domain is the
// host name. False when the account cannot be named.
bool GetInteractiveUser(std::wstring& user, std::wstring& domain);
// The uid GetInteractiveUser names.
uid_t GetInteractiveUid();

struct SystemDescriptionFacts {
    std::wstring distribution;
    bool is64Bit = false;
    std::wstring edition;
    unsigned major = 0;
    unsigned minor = 0;
    std::wstring build;
    std::wstring systemLanguage;
    std::wstring userLocale;
    std::wstring systemUiLanguage;
    std::wstring userUiLanguage;
    std::wstring domain;
    std::wstring user;
    bool admin = false;
};

SystemDescriptionFacts CollectSystemDescriptionFacts();
// "<distribution> x64 <edition>; Major.Minor: 6.1 (<kernel release> build);
// Lang:...; Locale:...; SystemLanUI:...; UserLanUI:...; User:<host>\<user> "
// followed by "(admin)" when running as root.
std::wstring FormatSystemDescription(const SystemDescriptionFacts& facts);

std::wstring GetSystemInfoText();
// The same in the ANSI code page, as the log takes it.
std::string GetSystemInfoTextA();
