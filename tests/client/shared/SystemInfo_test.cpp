/*
 * Checks what is told about the system and its user, on two kinds of input. Parsers and formatters
 * get fixed texts, so their results are exact; several functions that read the running machine are
 * compared with the same fact taken another way, such as geteuid, gethostname or /proc. The
 * language test changes environment variables through ScopedEnvironment, which must outlive its
 * last check.
 */
#include "shared/SystemInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "shared/SystemDescription.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"

namespace {

// Sets environment variables for one test and puts them back afterwards.
class ScopedEnvironment {
public:
    // Saves the present value, then sets the new one; a null value removes the variable.
    void Set(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        // The value is copied at once, as setenv may invalidate the pointer from getenv.
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        // Newest first, because a name may be set twice: LANGUAGE goes back to de_DE:en and only
        // then to its value before the test.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    // An empty optional means the variable was absent, which differs from an empty value.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST(SystemInfo, OsReleaseFields)
{
    OsVersionInfo info;
    ParseOsRelease("# comment\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME='Debian GNU/Linux'\n"
                   "VERSION_ID=12\nVARIANT=\"Server \\\"Edition\\\"\"\n",
                   info);
    EXPECT_EQ(info.prettyName, L"Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(info.name, L"Debian GNU/Linux");
    EXPECT_EQ(info.versionId, L"12");
    EXPECT_EQ(info.variant, L"Server \"Edition\"");

    OsVersionInfo noPretty;
    ParseOsRelease("NAME=Fedora\nVERSION=\"39 (Workstation Edition)\"\n", noPretty);
    // Without PRETTY_NAME the name and VERSION are joined by a blank.
    EXPECT_EQ(noPretty.prettyName, L"Fedora 39 (Workstation Edition)");
    OsVersionInfo none;
    ParseOsRelease("", none);
    EXPECT_EQ(none.prettyName, L"");
}

TEST(SystemInfo, KernelReleaseNumbers)
{
    // Missing parts count as 0, and reading ends at the first character that fits no number:
    // 6.1.0-18-amd64 gives 6, 1, 0. A major number beyond 32 bits zeroes the minor one too.
    struct Case {
        const char* text;
        uint32_t major, minor, build;
    } cases[] = {{"6.1.0-18-amd64", 6, 1, 0}, {"5.15", 5, 15, 0}, {"4.19.260+", 4, 19, 260},
                 {"abc", 0, 0, 0},          {"", 0, 0, 0},      {"99999999999.1", 0, 0, 0}};
    for (const Case& c : cases) {
        // Starting from 9 shows that all three are written even when nothing can be read.
        uint32_t a = 9, b = 9, d = 9;
        ParseKernelRelease(c.text, a, b, d);
        EXPECT_EQ(a, c.major) << c.text;
        EXPECT_EQ(b, c.minor) << c.text;
        EXPECT_EQ(d, c.build) << c.text;
    }
}

TEST(SystemInfo, RunningSystemFacts)
{
    const OsVersionInfo& os = GetOsVersionInfo();
    EXPECT_FALSE(os.prettyName.empty());
    EXPECT_EQ(os.kernelName, L"Linux");
    EXPECT_GT(os.major, 2u);
    // The same address twice: the facts are kept in one object and handed out by reference.
    EXPECT_EQ(&os, &GetOsVersionInfo());
    if (sizeof(void*) == 8) {
        EXPECT_TRUE(Is64BitSystem());
        EXPECT_FALSE(IsRunningUnderWow64());
    }
}

TEST(SystemInfo, SplitAndTrim)
{
    // Three delimiters give four pieces, the last one empty because the text ends in a delimiter.
    EXPECT_EQ(SplitByDelimiter(L"a;;b;", L";"), (std::vector<std::wstring>{L"a", L"", L"b", L""}));
    EXPECT_EQ(SplitByDelimiter(L"a<>b", L"<>"), (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_EQ(SplitByDelimiter(L"", L";"), (std::vector<std::wstring>{L""}));
    std::wstring t = L" \t x y \r\n";
    TrimLeftSpaces(t);
    EXPECT_EQ(t, L"x y \r\n");
    TrimRightSpaces(t);
    EXPECT_EQ(t, L"x y");
}

TEST(SystemInfo, FindFileInFolders)
{
    kv::test::TempDir dir;
    std::filesystem::create_directories(dir / "a" / "lib.so");  // a folder of that name
    std::filesystem::create_directories(dir / "b");
    std::ofstream(dir / "b" / "lib.so") << "x";
    const std::wstring a = Utf8ToWide((dir / "a").string());
    const std::wstring b = Utf8ToWide((dir / "b").string());
    // Blanks around an entry and the empty last entry are ignored, and the slash after b is not
    // doubled. Folder a comes first but is passed over, since its lib.so is no file.
    EXPECT_EQ(FindFileInFolders(L"lib.so", L" " + a + L" ; " + b + L"/;"), b + L"/lib.so");
    EXPECT_EQ(FindFileInFolders(L"lib.so", a + L";;"), L"");
    EXPECT_EQ(FindFileInFolders(L"", b), L"");
    EXPECT_EQ(FindFileInFolders(L"absent", b), L"");
}

TEST(SystemInfo, UserIdentity)
{
    std::wstring sid;
    EXPECT_TRUE(GetCurrentUserSidString(sid));
    EXPECT_EQ(sid, L"S-1-22-1-" + std::to_wstring(geteuid()));
    EXPECT_EQ(IsCurrentUserAdmin(), geteuid() == 0);

    std::wstring user, domain;
    ASSERT_TRUE(GetAccountNameFromSid(L"S-1-22-1-0", user, domain));
    EXPECT_EQ(user, L"root");
    // One byte less than the zeroed buffer, so that a cut name still ends in a zero.
    char host[256] = {};
    gethostname(host, sizeof(host) - 1);
    EXPECT_EQ(domain, Utf8ToWide(host));

    // A well-formed SID whose number has no account still succeeds and gives the SID itself as the
    // user.
    ASSERT_TRUE(GetAccountNameFromSid(L"S-1-22-1-3999999999", user, domain));
    EXPECT_EQ(user, L"S-1-22-1-3999999999");
    EXPECT_EQ(domain, L"");

    for (const wchar_t* bad : {L"S-1-5-21-1", L"S-1-22-1-", L"S-1-22-1-12a", L"S-1-22-1-99999999999"}) {
        EXPECT_FALSE(GetAccountNameFromSid(bad, user, domain)) << bad;
        // The first round starts with the user left by the call above, so failure must clear it.
        EXPECT_EQ(user, L"");
    }
}

TEST(SystemInfo, LanguageNames)
{
    // The flag asks for the language alone; encoding and modifier are dropped either way.
    EXPECT_EQ(LocaleDisplayName("ru_RU.UTF-8", false), L"Russian (Russia)");
    EXPECT_EQ(LocaleDisplayName("ru_RU.UTF-8@euro", true), L"Russian");
    EXPECT_EQ(LocaleDisplayName("en_US", false), L"English (United States)");
    EXPECT_EQ(LocaleDisplayName("C.UTF-8", false), L"C");
    EXPECT_EQ(LocaleDisplayName("POSIX", true), L"C");
    EXPECT_EQ(LocaleDisplayName("", true), L"C");

    ScopedEnvironment env;
    env.Set("LANGUAGE", "de_DE:en");
    env.Set("LC_ALL", nullptr);
    env.Set("LC_CTYPE", "uk_UA.UTF-8");
    env.Set("LC_MESSAGES", "fr_FR.UTF-8");
    env.Set("LANG", "ru_RU.UTF-8");
    // LANGUAGE comes first, and of its list de_DE:en the first entry counts; the locale language
    // ignores it and uses LC_CTYPE.
    EXPECT_EQ(GetUserUiLanguageName(), L"German (Germany)");
    EXPECT_EQ(GetUserLocaleLanguage(), L"Ukrainian");
    env.Set("LANGUAGE", nullptr);
    EXPECT_EQ(GetUserUiLanguageName(), L"French (France)");
    env.Set("LC_ALL", "en_GB.UTF-8");
    EXPECT_EQ(GetUserUiLanguageName(), L"English (United Kingdom)");
    EXPECT_EQ(GetUserLocaleLanguage(), L"English");
    EXPECT_FALSE(GetSystemLanguageName().empty());
    EXPECT_EQ(GetSystemUiLanguageName(), GetSystemLanguageName());
}

TEST(SystemDescription, Format)
{
    SystemDescriptionFacts f;
    f.distribution = L"Debian GNU/Linux 12 (bookworm)";
    f.is64Bit = true;
    f.edition = L"";
    f.major = 6;
    f.minor = 1;
    f.build = L"6.1.0-18-amd64";
    f.systemLanguage = L"English (United States)";
    f.userLocale = L"Russian";
    f.systemUiLanguage = L"English (United States)";
    f.userUiLanguage = L"Russian (Russia)";
    f.domain = L"PC01";
    f.user = L"operator";
    f.admin = true;
    // The empty edition leaves its blank before the semicolon.
    EXPECT_EQ(FormatSystemDescription(f),
              L"Debian GNU/Linux 12 (bookworm) x64 ; Major.Minor: 6.1 (6.1.0-18-amd64 build); "
              L"Lang:English (United States); Locale:Russian; SystemLanUI:English (United States); "
              L"UserLanUI:Russian (Russia); User:PC01\\operator (admin)");

    f.is64Bit = false;
    f.edition = L"Server Edition";
    f.admin = false;
    f.domain.clear();
    f.user.clear();
    const std::wstring text = FormatSystemDescription(f);
    EXPECT_EQ(text.substr(0, 62), L"Debian GNU/Linux 12 (bookworm) x32 Server Edition; Major.Minor");
    EXPECT_EQ(text.substr(text.size() - 7), L"User:\\ ");
}

TEST(SystemDescription, RunningSystem)
{
    const std::wstring text = GetSystemInfoText();
    const OsVersionInfo& os = GetOsVersionInfo();
    // rfind from position 0 matches only at the start of the text.
    EXPECT_EQ(text.rfind(os.prettyName + (Is64BitSystem() ? L" x64 " : L" x32 "), 0), 0u) << WideToUtf8(text);
    EXPECT_NE(text.find(L"; Major.Minor: " + std::to_wstring(os.major) + L"." + std::to_wstring(os.minor) + L" (" +
                        os.kernelRelease + L" build); Lang:"),
              std::wstring::npos);
    std::wstring user, domain;
    EXPECT_TRUE(GetInteractiveUser(user, domain));
    const std::wstring tail = L"User:" + domain + L"\\" + user + L" " + (geteuid() == 0 ? L"(admin)" : L"");
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(GetSystemInfoTextA(), WideToAnsi(text, CP_ACP));
}

TEST(SystemDescription, UserOutsideLoginSessionIsOwnAccount)
{
    std::ifstream in("/proc/self/loginuid");
    // The largest 32-bit value stands for no login session; it also remains if the file cannot be
    // opened.
    unsigned long long loginUid = 4294967295ULL;
    in >> loginUid;
    if (loginUid == 4294967295ULL)
        EXPECT_EQ(GetInteractiveUid(), getuid());
    else
        EXPECT_EQ(GetInteractiveUid(), static_cast<uid_t>(loginUid));
}

}  // namespace
