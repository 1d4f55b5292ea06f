/*
 * Checks how command line arguments turn into the fields of ServiceGlobals. Switches set a flag
 * when their word matches, while the updfile and pid arguments carry a value after a colon. Each
 * case is parsed into fresh globals, so no result depends on an earlier case.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "service/ServiceProgram.h"
#include "shared/Crc64.h"
#include "shared/TextConv.h"

namespace {

// The arguments go in order into the same globals, so a later one can replace the value of an
// earlier one.
ServiceGlobals Parse(const std::vector<std::wstring>& arguments)
{
    ServiceGlobals g;
    for (const auto& a : arguments)
        ParseCommandLineArg(g, a);
    return g;
}

}  // namespace

// The stored values are the CRC-64 registers of the words.
TEST(CommandLine, SwitchValuesAreTheCrc64OfTheWords)
{
    for (const char* word : {"updater", "install", "remove", "start", "idle"}) {
        CCrc64 crc;
        // The length leaves out the terminating zero, which would otherwise enter the checksum.
        crc.Add(word, std::strlen(word));
        EXPECT_EQ(SwitchCrc64(word), crc.GetValue()) << word;
    }
}

TEST(CommandLine, RecognisesSwitchesWithOneLeadingMarkInAnyCase)
{
    struct Case {
        const wchar_t* argument;
        // A pointer to member, so that one loop can check a different flag in each row.
        uint32_t ServiceGlobals::*flag;
        bool set;
    };
    // At most one leading mark is dropped: "--updater" still has a dash before the word and
    // "-updaterx" a letter after it, so neither sets the flag.
    const Case cases[] = {
        {L"-UPDATER", &ServiceGlobals::UpdateSwitch, true},   {L"/updater", &ServiceGlobals::UpdateSwitch, true},
        {L"updater", &ServiceGlobals::UpdateSwitch, true},    {L"--updater", &ServiceGlobals::UpdateSwitch, false},
        {L"-updaterx", &ServiceGlobals::UpdateSwitch, false}, {L"-Install", &ServiceGlobals::InstallSwitch, true},
        {L"/REMOVE", &ServiceGlobals::RemoveSwitch, true},    {L"-start", &ServiceGlobals::StartSwitch, true},
        {L"-idle", &ServiceGlobals::IdleSwitch, true},        {L"-ИДЛ", &ServiceGlobals::IdleSwitch, false},
    };
    for (const Case& c : cases) {
        const ServiceGlobals g = Parse({c.argument});
        EXPECT_EQ(g.*(c.flag), c.set ? 1u : 0u) << WideToUtf8(c.argument);
    }
}

TEST(CommandLine, ReadsTheDescriptionPathAndTheProcessId)
{
    EXPECT_EQ(Parse({L"-updfile:/Data/Kolvane-Update/updateinfo.dat"}).UpdateFile, L"/Data/Kolvane-Update/updateinfo.dat");
    EXPECT_EQ(Parse({L"-UPDFILE:/Data/Kolvane-Update/updateinfo.dat"}).UpdateFile, L"/Data/Kolvane-Update/updateinfo.dat");
    EXPECT_EQ(Parse({L"-updfile:/a", L"/updfile:/b"}).UpdateFile, L"/b");
    EXPECT_EQ(Parse({L"-updfile:/Папка/ф.dat"}).UpdateFile, L"/Папка/ф.dat");

    // Text that is no number, an empty value and a negative number all give 0, the same as an
    // explicit 0.
    const std::pair<const wchar_t*, uint32_t> pids[] = {
        {L"-pid:1234", 1234}, {L"-PID:77", 77}, {L"-pid:abc", 0}, {L"-pid:0", 0}, {L"-pid:", 0}, {L"-pid:-5", 0},
    };
    for (const auto& [argument, pid] : pids)
        EXPECT_EQ(Parse({argument}).ClientProcessId, pid) << WideToUtf8(argument);
    EXPECT_EQ(Parse({L"-pid:5", L"-pid:6"}).ClientProcessId, 6u);

    // Anything else is ignored.
    const ServiceGlobals g = Parse({L"-whatever", L"", L"-", L"pid", L"updfile"});
    EXPECT_EQ(g.UpdateSwitch + g.InstallSwitch + g.RemoveSwitch + g.StartSwitch + g.IdleSwitch, 0u);
    EXPECT_TRUE(g.UpdateFile.empty());
}
