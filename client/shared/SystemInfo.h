// Facts about the machine and the user: the distribution and kernel, the
// user's languages, the user identity text used in key derivation, the
// administrator test, and small text helpers around them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Gathered once, on first use, and read-only afterwards.
struct OsVersionInfo {
    std::wstring prettyName;  // os-release PRETTY_NAME, else NAME and VERSION, else the kernel's name
    std::wstring name;        // os-release NAME
    std::wstring versionId;   // os-release VERSION_ID
    std::wstring variant;     // os-release VARIANT (an edition such as "Server Edition"), often empty
    std::wstring kernelName;  // uname: sysname, release, machine
    std::wstring kernelRelease;
    std::wstring machine;
    uint32_t major = 0;  // the kernel's version numbers from its release text
    uint32_t minor = 0;
    uint32_t build = 0;
};

const OsVersionInfo& GetOsVersionInfo();

// Fields of os-release text (KEY=value lines, values optionally quoted).
void ParseOsRelease(const std::string& text, OsVersionInfo& info);
// The leading numbers of a kernel release text such as "6.1.0-18-amd64".
void ParseKernelRelease(const std::string& release, uint32_t& major, uint32_t& minor, uint32_t& build);

// The system runs a 64-bit kernel.
bool Is64BitSystem();
// A 32-bit process on a 64-bit kernel.
bool IsRunningUnderWow64();
// The edition part of the system description: os-release VARIANT.
std::wstring GetEditionText();

// Language names in English, from the locale settings: the system's default
// locale (/etc/default/locale or /etc/locale.conf), the user's locale
// (LC_ALL, LC_CTYPE, LANG) and the user's message languages (LANGUAGE,
// LC_ALL, LC_MESSAGES, LANG). "C" for the C and POSIX locales.
std::wstring GetSystemLanguageName();
std::wstring GetUserLocaleLanguage();
std::wstring GetSystemUiLanguageName();
std::wstring GetUserUiLanguageName();
// "ru_RU.UTF-8@euro" -> "Russian (Russia)"; with languageOnly "Russian".
std::wstring LocaleDisplayName(const std::string& posixLocale, bool languageOnly);

// Finds the first plain file named name in a ";"-separated list of folders
// (items trimmed, empty ones skipped); empty text when none holds it.
std::wstring FindFileInFolders(const std::wstring& name, const std::wstring& folders);
std::vector<std::wstring> SplitByDelimiter(const std::wstring& text, const std::wstring& delimiter);
void TrimLeftSpaces(std::wstring& text);
void TrimRightSpaces(std::wstring& text);

// The user identity text: "S-1-22-1-" and the uid.
std::wstring UserSidString(uid_t uid);
// The effective user's identity text; false (text empty) never happens here
// but callers keep testing it.
bool GetCurrentUserSidString(std::wstring& text);
// The account of an identity text: the user name and the host as domain.
// When the text names no known account, the user is the text itself and the
// domain is empty. False for a text that is not a user identity.
bool GetAccountNameFromSid(const std::wstring& sid, std::wstring& user, std::wstring& domain);
// The process runs as root.
bool IsCurrentUserAdmin();
