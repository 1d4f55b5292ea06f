/*
 * Builds a one-line description of the machine and its user in two steps.
 * CollectSystemDescriptionFacts gathers the values into a struct, and FormatSystemDescription
 * turns that struct into text without querying the system itself. The last two functions chain
 * these steps.
 */
#include "shared/SystemDescription.h"

#include <unistd.h>

#include <fstream>

#include "shared/SystemInfo.h"
#include "shared/TextConv.h"

uid_t GetInteractiveUid()
{
    std::ifstream in("/proc/self/loginuid");
    // An unreadable file leaves 0 here, which is also root's uid, so the read itself must be
    // tested before the value counts.
    unsigned long long uid = 0;
    // 4294967295 marks a process outside any login session.
    if (in >> uid && uid < 4294967295ULL)
        return static_cast<uid_t>(uid);
    return getuid();
}

bool GetInteractiveUser(std::wstring& user, std::wstring& domain)
{
    return GetAccountNameFromSid(UserSidString(GetInteractiveUid()), user, domain);
}

SystemDescriptionFacts CollectSystemDescriptionFacts()
{
    const OsVersionInfo& os = GetOsVersionInfo();
    SystemDescriptionFacts f;
    f.distribution = os.prettyName;
    f.is64Bit = Is64BitSystem();
    f.edition = GetEditionText();
    f.major = os.major;
    f.minor = os.minor;
    f.build = os.kernelRelease;
    f.systemLanguage = GetSystemLanguageName();
    f.userLocale = GetUserLocaleLanguage();
    f.systemUiLanguage = GetSystemUiLanguageName();
    f.userUiLanguage = GetUserUiLanguageName();
    // An account without a passwd entry is no failure: the user becomes a text such as
    // "S-1-22-1-1000" and the domain stays empty.
    if (!GetInteractiveUser(f.user, f.domain)) {
        f.user.clear();
        f.domain.clear();
    }
    // This tests the effective uid, while the name comes from the login uid, so under sudo the
    // line shows the logged-in user with "(admin)".
    f.admin = IsCurrentUserAdmin();
    return f;
}

std::wstring FormatSystemDescription(const SystemDescriptionFacts& f)
{
    std::wstring text = f.distribution + L" ";
    text += f.is64Bit ? L"x64" : L"x32";
    text += L" " + f.edition + L"; Major.Minor: ";
    text += std::to_wstring(f.major) + L"." + std::to_wstring(f.minor) + L" (" + f.build + L" build); ";
    text += L"Lang:" + f.systemLanguage + L"; ";
    text += L"Locale:" + f.userLocale + L"; ";
    text += L"SystemLanUI:" + f.systemUiLanguage + L"; ";
    text += L"UserLanUI:" + f.userUiLanguage + L"; ";
    text += L"User:" + f.domain + L"\\" + f.user + L" ";
    if (f.admin)
        text += L"(admin)";
    return text;
}

std::wstring GetSystemInfoText()
{
    return FormatSystemDescription(CollectSystemDescriptionFacts());
}

std::string GetSystemInfoTextA()
{
    return WideToAnsi(GetSystemInfoText(), CP_ACP);
}
