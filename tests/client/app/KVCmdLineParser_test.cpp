#include "app/KVCmdLineParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "KVSecretStore.h"
#include "KVSettings.h"
#include "shared/TextConv.h"

namespace {

struct Expected {
    int autorun, imp, server, client, hasCode;
    long code;
};

TEST(CommandLine, SwitchesAndCode)
{
    struct Case {
        std::vector<std::wstring> args;
        Expected expected;
    };
    const Case cases[] = {
        {{L"-autorun"}, {1, 0, 0, 0, 0, 0}},
        {{L"autorun"}, {1, 0, 0, 0, 0, 0}},
        {{L"-AUTORUN"}, {0, 0, 0, 0, 0, 0}},
        {{L"-imp"}, {0, 1, 0, 0, 0, 0}},
        {{L"/imp"}, {0, 1, 0, 0, 0, 0}},
        {{L"\u2013imp"}, {0, 1, 0, 0, 0, 0}},
        {{L"--imp"}, {0, 1, 0, 0, 0, 0}},
        {{L"--autorun", L"--server"}, {1, 0, 1, 0, 0, 0}},
        {{L"--code", L"321"}, {0, 0, 0, 0, 1, 321}},
        {{L"--IMP"}, {0, 0, 0, 0, 0, 0}},
        {{L"---imp"}, {0, 0, 0, 0, 0, 0}},
        {{L"-server", L"-client"}, {0, 0, 1, 1, 0, 0}},
        {{L"-code", L"12345"}, {0, 0, 0, 0, 1, 12345}},
        {{L"/CODE", L"  77x"}, {0, 0, 0, 0, 1, 77}},
        {{L"-code"}, {0, 0, 0, 0, 0, 0}},
        {{L"-code", L"abc"}, {0, 0, 0, 0, 0, 0}},
        // Only the whole word: a part of it is an ordinary, unknown argument.
        {{L"-co", L"12345"}, {0, 0, 0, 0, 0, 0}},
        {{L"-", L"12345"}, {0, 0, 0, 0, 0, 0}},
        // Outside the client code's range: no code.
        {{L"-code", L"99999999999"}, {0, 0, 0, 0, 0, 0}},
        // The value after "code" is visited once more as an ordinary argument.
        {{L"-code", L"imp"}, {0, 1, 0, 0, 0, 0}},
        {{L"-imp", L"-code", L"5", L"-autorun"}, {1, 1, 0, 0, 1, 5}},
        // The update program's restart: "update" sets nothing.
        {{L"-update", L"-imp"}, {0, 1, 0, 0, 0, 0}},
        {{L"-update", L"-autorun", L"-imp"}, {1, 1, 0, 0, 0, 0}},
        {{L"-update"}, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        CKVCmdLineParser parser;
        parser.ParseArguments(c.args);
        std::string name;
        for (const auto& a : c.args)
            name += std::string(a.begin(), a.end()) + " ";
        EXPECT_EQ(parser.autorun, c.expected.autorun) << name;
        EXPECT_EQ(parser.imp, c.expected.imp) << name;
        EXPECT_EQ(parser.server, c.expected.server) << name;
        EXPECT_EQ(parser.client, c.expected.client) << name;
        EXPECT_EQ(parser.hasCode, c.expected.hasCode) << name;
        EXPECT_EQ(parser.code, c.expected.code) << name;
    }
}

// Every marked argument that names no switch is kept, as given, for the
// program to report; plain arguments (a file handed over) and the value
// after "code" are not switches.
TEST(CommandLine, UnknownSwitchesAreKept)
{
    struct Case {
        std::vector<std::wstring> args;
        std::vector<std::wstring> unknown;
    };
    const Case cases[] = {
        {{L"-imp", L"--imp", L"/imp", L"\u2013imp", L"imp"}, {}},
        {{L"-IMP"}, {L"-IMP"}},
        {{L"--IMP"}, {L"--IMP"}},
        {{L"--Imp", L"-autorun", L"/x"}, {L"--Imp", L"/x"}},
        {{L"---imp"}, {L"---imp"}},
        {{L"-"}, {L"-"}},
        {{L"--"}, {L"--"}},
        {{L"-code", L"12"}, {}},
        {{L"--CODE", L"-5"}, {}},
        {{L"-code", L"-imp"}, {}},
        {{L"-code"}, {}},  // without its value: ignored
        {{L"report.txt", L"выгрузка"}, {}},
        {{L"-co", L"12345"}, {L"-co"}},
        // What the update program starts the client with.
        {{L"-update", L"-imp"}, {}},
        {{L"-update", L"-autorun", L"-imp"}, {}},
        {{L"/update", L"--update", L"update"}, {}},
        {{L"-UPDATE", L"-updater"}, {L"-UPDATE", L"-updater"}},
    };
    for (const Case& c : cases) {
        CKVCmdLineParser parser;
        parser.ParseArguments(c.args);
        std::string name;
        for (const auto& a : c.args)
            name += WideToUtf8(a) + " ";
        EXPECT_EQ(parser.UnknownSwitches(), c.unknown) << name;
    }
}

TEST(CommandLine, NarrowArgumentsSkipTheProgramPath)
{
    const char* argv[] = {"imp", "-server", "–imp"};  // the path happens to read "imp"
    CKVCmdLineParser parser;
    parser.ParseArguments(2, argv);
    EXPECT_EQ(parser.imp, 0);
    EXPECT_EQ(parser.server, 1);
    parser.ParseArguments(3, argv);
    EXPECT_EQ(parser.imp, 1);  // the en dash in UTF-8
}

TEST(CommandLine, ANewCodeTakesThePlaceholderPasswordAndARoleIsStored)
{
    std::vector<uint8_t> key(32);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(0x3C + i * 7);
    CKVSecretStore store(key.data(), key.size());
    CKVSettings settings(nullptr, &store);
    auto secure = [](const std::wstring& text) { return esapi::SecureStringW(text.begin(), text.end()); };
    auto apply = [&settings](const std::vector<std::wstring>& arguments) {
        CKVCmdLineParser parser;
        parser.ParseArguments(arguments);
        return ApplyCommandLineSettings(parser, settings);
    };
    settings.SetUserCode(11);
    settings.SetUserPassword(secure(L"пароль-11"));

    // The previous code's password is not kept: seven control characters
    // stand in its place.
    EXPECT_TRUE(apply({L"-code", L"12345"}));
    EXPECT_EQ(settings.GetUserCode(), 12345);
    const esapi::SecureStringW placeholder = settings.GetUserPassword();
    EXPECT_EQ(placeholder.size(), 7u);
    EXPECT_TRUE(std::all_of(placeholder.begin(), placeholder.end(), [](wchar_t c) { return std::iswcntrl(c) != 0; }));
    EXPECT_TRUE(placeholder == CodePlaceholderPassword());

    // The same code again changes nothing: the password entered since stays.
    settings.SetUserPassword(secure(L"пароль-12345"));
    EXPECT_FALSE(apply({L"-code", L"12345"}));
    EXPECT_TRUE(settings.GetUserPassword() == secure(L"пароль-12345"));
    EXPECT_TRUE(apply({L"/code", L"7"}));
    EXPECT_TRUE(settings.GetUserPassword() == placeholder);

    // Both roles given: the workstation is a LAN client.
    EXPECT_TRUE(apply({L"-server", L"-client"}));
    EXPECT_TRUE(settings.NetClient.isActiv);
    EXPECT_FALSE(settings.NetServer.isActiv);
    EXPECT_FALSE(apply({L"-imp"}));
}

TEST(CommandLine, FlagTableOrder)
{
    CKVCmdLineParser parser;
    std::vector<std::wstring> names;
    for (const auto& flag : parser.Flags())
        names.push_back(flag.name);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"autorun", L"imp", L"server", L"client"}));
}

}  // namespace
