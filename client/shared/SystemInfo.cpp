/*
 * Reads facts about the system from os-release, uname, the locale settings and the passwd
 * database, and turns them into wide text. The distribution and kernel facts are collected once
 * and shared through GetOsVersionInfo; languages and accounts are looked up anew on each call.
 * Language names take a POSIX locale from the environment or the system files and pass it to ICU.
 * Identity texts are built by UserSidString and parsed back by GetAccountNameFromSid, so the two
 * must agree on the format.
 */
#include "shared/SystemInfo.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unicode/uloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shared/TextConv.h"

namespace {

// A file that cannot be opened gives the same empty text as an empty file, and callers go on to
// their next source.
std::string ReadTextFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A value of a shell-style KEY=value line: quotes removed, backslash escapes
// inside double quotes resolved.
std::string Unquote(const std::string& value)
{
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        std::string inner = value.substr(1, value.size() - 2);
        if (value.front() == '\'')
            return inner;
        std::string out;
        for (size_t i = 0; i < inner.size(); ++i) {
            // Skips the backslash and keeps the character after it, whatever it is: a\"b becomes
            // a"b. A backslash at the very end stays.
            if (inner[i] == '\\' && i + 1 < inner.size())
                ++i;
            out += inner[i];
        }
        return out;
    }
    return value;
}

// KEY=value pairs of a file of such lines; empty for a missing key.
std::string ShellVariable(const std::string& text, const std::string& key)
{
    std::istringstream in(text);
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        line = line.substr(start);
        if (line.compare(0, 7, "export ") == 0)
            line = line.substr(7);
        // The whole key must match, so asking for VERSION does not pick up a VERSION_ID line.
        size_t eq = line.find('=');
        if (eq == std::string::npos || line.substr(0, eq) != key)
            continue;
        std::string value = line.substr(eq + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        // The search goes on after a match, so the last assignment wins, as it would in a shell,
        // even when its value is empty.
        found = Unquote(value);
    }
    return found;
}

OsVersionInfo CollectOsVersionInfo()
{
    OsVersionInfo info;
    std::string release = ReadTextFile("/etc/os-release");
    if (release.empty())
        release = ReadTextFile("/usr/lib/os-release");
    ParseOsRelease(release, info);
    // If uname fails, the kernel texts stay empty and the version numbers 0. This must run before
    // the fallback below, which uses the kernel name.
    struct utsname u {};
    if (uname(&u) == 0) {
        info.kernelName = Utf8ToWide(u.sysname);
        info.kernelRelease = Utf8ToWide(u.release);
        info.machine = Utf8ToWide(u.machine);
        ParseKernelRelease(u.release, info.major, info.minor, info.build);
    }
    if (info.prettyName.empty())
        info.prettyName = info.kernelName.empty() ? L"Linux" : info.kernelName;
    return info;
}

// The first non-empty environment variable of the list.
std::string FirstEnvironment(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return {};
}

// The first file with a non-empty LANG decides; without one the result is "C".
std::string SystemLocale()
{
    for (const char* file : {"/etc/default/locale", "/etc/locale.conf"}) {
        std::string value = ShellVariable(ReadTextFile(file), "LANG");
        if (!value.empty())
            return value;
    }
    return "C";
}

std::wstring FromUChars(const UChar* text, int32_t length)
{
    return Utf16ToWide(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length));
}

}  // namespace

void ParseOsRelease(const std::string& text, OsVersionInfo& info)
{
    info.name = Utf8ToWide(ShellVariable(text, "NAME"));
    info.versionId = Utf8ToWide(ShellVariable(text, "VERSION_ID"));
    info.variant = Utf8ToWide(ShellVariable(text, "VARIANT"));
    info.prettyName = Utf8ToWide(ShellVariable(text, "PRETTY_NAME"));
    // VERSION is read just for this fallback: NAME "Debian" and VERSION "12 (bookworm)" give
    // "Debian 12 (bookworm)".
    if (info.prettyName.empty() && !info.name.empty()) {
        std::wstring version = Utf8ToWide(ShellVariable(text, "VERSION"));
        info.prettyName = version.empty() ? info.name : info.name + L" " + version;
    }
}

// Stops at the first thing that is not a number followed by a dot, and leaves the remaining parts
// 0: "6.1.0-18-amd64" gives 6, 1, 0 and "6.10-rc1" gives 6, 10, 0.
void ParseKernelRelease(const std::string& release, uint32_t& major, uint32_t& minor, uint32_t& build)
{
    uint32_t parts[3] = {};
    size_t i = 0;
    for (int k = 0; k < 3; ++k) {
        uint64_t value = 0;
        size_t start = i;
        // Digits stop being taken once the value passes 32 bits, so the 64-bit sum cannot overflow
        // however long the run is. Such a part is then rejected below and stays 0.
        while (i < release.size() && release[i] >= '0' && release[i] <= '9' && value <= UINT32_MAX)
            value = value * 10 + static_cast<uint64_t>(release[i++] - '0');
        if (i == start || value > UINT32_MAX)
            break;
        parts[k] = static_cast<uint32_t>(value);
        if (i >= release.size() || release[i] != '.')
            break;
        ++i;
    }
    major = parts[0];
    minor = parts[1];
    build = parts[2];
}

const OsVersionInfo& GetOsVersionInfo()
{
    // The static is initialised once even when several threads arrive together, and the returned
    // reference stays valid until the program exits.
    static const OsVersionInfo info = CollectOsVersionInfo();
    return info;
}

bool Is64BitSystem()
{
    const std::wstring& m = GetOsVersionInfo().machine;
    // Without a machine name the program's own pointer size has to answer, which cannot reveal a
    // 64-bit kernel under a 32-bit build.
    if (m.empty())
        return sizeof(void*) == 8;
    // Names such as x86_64, aarch64 and ppc64le contain "64"; s390x is 64-bit but does not, so it
    // is tested by name.
    return m.find(L"64") != std::wstring::npos || m == L"s390x";
}

bool IsRunningUnderWow64()
{
    return sizeof(void*) == 4 && Is64BitSystem();
}

std::wstring GetEditionText()
{
    return GetOsVersionInfo().variant;
}

std::wstring LocaleDisplayName(const std::string& posixLocale, bool languageOnly)
{
    // Drop the encoding and modifier: "ru_RU.UTF-8@euro" -> "ru_RU".
    std::string id = posixLocale.substr(0, posixLocale.find_first_of(".@"));
    // The encoding is already cut off, so "C.UTF-8" ends here too.
    if (id.empty() || id == "C" || id == "POSIX")
        return L"C";
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = languageOnly ? uloc_getDisplayLanguage(id.c_str(), "en", buffer, 256, &status)
                                  : uloc_getDisplayName(id.c_str(), "en", buffer, 256, &status);
    // A name too long for the buffer counts as a failure as well; the locale id, such as "ru_RU",
    // is shown instead.
    if (U_FAILURE(status) || length <= 0)
        return Utf8ToWide(id);
    // A name of exactly 256 units succeeds without a terminating zero, which is why the length is
    // passed along.
    return FromUChars(buffer, std::min<int32_t>(length, 256));
}

std::wstring GetSystemLanguageName()
{
    return LocaleDisplayName(SystemLocale(), false);
}

std::wstring GetSystemUiLanguageName()
{
    return LocaleDisplayName(SystemLocale(), false);
}

std::wstring GetUserLocaleLanguage()
{
    // Variables that are set but empty are skipped, so an empty LC_ALL does not hide LC_CTYPE or
    // LANG.
    std::string locale = FirstEnvironment({"LC_ALL", "LC_CTYPE", "LANG"});
    return LocaleDisplayName(locale.empty() ? SystemLocale() : locale, true);
}

std::wstring GetUserUiLanguageName()
{
    std::string languages = FirstEnvironment({"LANGUAGE"});
    // LANGUAGE may list several languages by preference; "ru:en" gives "ru".
    std::string locale = languages.substr(0, languages.find(':'));
    if (locale.empty())
        locale = FirstEnvironment({"LC_ALL", "LC_MESSAGES", "LANG"});
    return LocaleDisplayName(locale.empty() ? SystemLocale() : locale, false);
}

// Empty pieces are kept, so there is one piece more than there are delimiters: "a;;b" gives "a",
// "" and "b", and empty text gives one empty piece.
std::vector<std::wstring> SplitByDelimiter(const std::wstring& text, const std::wstring& delimiter)
{
    std::vector<std::wstring> pieces;
    // An empty delimiter would match at every position without moving start forward, and the loop
    // below would never end.
    if (delimiter.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    size_t start = 0;
    for (;;) {
        size_t at = text.find(delimiter, start);
        if (at == std::wstring::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + delimiter.size();
    }
}

namespace {

// A fixed set that does not depend on the locale; a no-break space, for instance, is not blank.
bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

}  // namespace

void TrimLeftSpaces(std::wstring& text)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    text.erase(0, i);
}

void TrimRightSpaces(std::wstring& text)
{
    while (!text.empty() && IsBlank(text.back()))
        text.pop_back();
}

std::wstring FindFileInFolders(const std::wstring& name, const std::wstring& folders)
{
    if (name.empty())
        return {};
    // Each folder is taken as a copy because it is trimmed and given a closing slash. The order of
    // the list decides which match is returned.
    for (std::wstring folder : SplitByDelimiter(folders, L";")) {
        TrimLeftSpaces(folder);
        TrimRightSpaces(folder);
        if (folder.empty())
            continue;
        if (folder.back() != L'/')
            folder += L'/';
        std::wstring candidate = folder + name;
        struct stat st {};
        // stat follows symbolic links, so a link to a file is accepted and a link to a folder is
        // not.
        if (::stat(WideToUtf8(candidate).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return candidate;
    }
    return {};
}

// The number is written in plain decimal, so uid 1000 gives "S-1-22-1-1000".
std::wstring UserSidString(uid_t uid)
{
    return L"S-1-22-1-" + std::to_wstring(uid);
}

bool GetCurrentUserSidString(std::wstring& text)
{
    text = UserSidString(geteuid());
    return true;
}

bool GetAccountNameFromSid(const std::wstring& sid, std::wstring& user, std::wstring& domain)
{
    user.clear();
    domain.clear();
    const std::wstring prefix = L"S-1-22-1-";
    // The largest uid, 4294967295, has ten digits. Refusing longer texts also keeps the 64-bit sum
    // below from overflowing; ten-digit values that are still too large are refused after the
    // loop.
    if (sid.compare(0, prefix.size(), prefix) != 0 || sid.size() == prefix.size() || sid.size() > prefix.size() + 10)
        return false;
    uint64_t uid = 0;
    for (size_t i = prefix.size(); i < sid.size(); ++i) {
        if (sid[i] < L'0' || sid[i] > L'9')
            return false;
        uid = uid * 10 + static_cast<uint64_t>(sid[i] - L'0');
    }
    if (uid > UINT32_MAX)
        return false;
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A lookup error and a missing entry are treated alike. On success the strings of the entry
    // lie in buffer, so the name is copied while buffer still exists.
    if (getpwuid_r(static_cast<uid_t>(uid), &pw, buffer.data(), buffer.size(), &found) != 0 || !found) {
        user = sid;
        return true;
    }
    user = Utf8ToWide(found->pw_name);
    // One byte is held back from gethostname, so the text ends in a zero even when a long name is
    // cut. If the call fails, the domain stays empty and the result is still true.
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) == 0)
        domain = Utf8ToWide(host);
    return true;
}

bool IsCurrentUserAdmin()
{
    // Uses the effective uid, so a program started through sudo or a setuid-root file counts as
    // root.
    return geteuid() == 0;
}
