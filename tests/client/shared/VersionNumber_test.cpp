/*
 * Checks how a version is parsed from text, packed into one integer, formatted, and read from the
 * stamp inside a file. The file tests build stamps byte by byte with the helpers below, write them
 * into a temporary folder and look values up by name. One test instead reads the stamp of the
 * running test program itself, so that program has to be built with one.
 */
#include <gtest/gtest.h>

#include <string>

#include "kv_version.h"
#include "shared/TextConv.h"
#include "shared/VersionNumber.h"
#include "support/TempDir.h"

namespace {

// The stamp's magic, assembled at run time so that this test program does
// not carry a second copy of it beside its own stamp.
std::string Magic()
{
    std::string m = "KvVersionStamp";
    // Volatile makes both end bytes run-time reads, so the compiler cannot fold the whole magic
    // into one constant.
    volatile char first = 0x7f, last = 0x01;
    return char(first) + m + char(last);
}

// A version stamp as the build writes it, inside other bytes.
std::string Stamp(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string s = Magic();
    for (const auto& [key, value] : pairs) {
        s += key;
        s.push_back('\0');
        s += value;
        s.push_back('\0');
    }
    // Keys and values each end with a zero byte; one more zero where the next key would begin ends
    // the list.
    s.push_back('\0');
    // The leading filler puts the stamp away from the file's start, so it has to be searched for.
    return std::string(1000, 'x') + s + std::string(100, '\0');
}

std::wstring WriteStampFile(const kv::test::TempDir& dir, const std::string& name, const std::string& bytes)
{
    kv::test::WriteFileBytes(dir / name, bytes);
    return Utf8ToWide((dir / name).string());
}

}  // namespace

TEST(VersionNumber, ParsesDottedText)
{
    struct Case {
        const char* text;
        uint32_t start;  // the value every part holds before parsing
        uint32_t major, minor, build, revision;
    };
    // A piece that is no number gives 0, and a fifth piece is ignored. Empty text sets every part
    // to 0 rather than keeping the start value. Only dots separate pieces, so the text with commas
    // is a single piece read as 3.
    const Case cases[] = {
        {"3.62.1.15", 0, 3, 62, 1, 15},
        {"3.62", 0, 3, 62, 0, 0},
        {"3.62", 9, 3, 62, 9, 9},  // parts without a piece keep their value
        {"", 9, 0, 0, 0, 0},
        {"a.b.7.x", 0, 0, 0, 7, 0},
        {"1.2.3.4.5", 0, 1, 2, 3, 4},
        {"3..1.", 9, 3, 0, 1, 0},  // empty pieces count
        {"3, 62, 1, 15", 9, 3, 9, 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VersionNumber v{c.start, c.start, c.start, c.start};
        v.Parse(c.text);
        EXPECT_EQ(v.Major, c.major);
        EXPECT_EQ(v.Minor, c.minor);
        EXPECT_EQ(v.Build, c.build);
        EXPECT_EQ(v.Revision, c.revision);
    }
    VersionNumber w;
    w.ParseWide(L"4.0.12.7");
    EXPECT_EQ(w.ToString(), "4.0.12.7");
}

TEST(VersionNumber, PacksSixteenBitsAPartFirstPartHighest)
{
    VersionNumber v{3, 62, 1, 15};
    EXPECT_EQ(v.ToUInt64(), 0x0003003E0001000FULL);
    v.Minor = 70000;
    // 70000 does not fit in sixteen bits: the part keeps 4464, and nothing carries into Major.
    EXPECT_EQ(v.ToUInt64(), 0x0003000000000000ULL | (uint64_t{70000 % 65536} << 32) | 0x0001000FULL);
    EXPECT_GT((VersionNumber{3, 62, 1, 16}.ToUInt64()), (VersionNumber{3, 62, 1, 15}.ToUInt64()));
    // The packed values order like versions: a higher Major outweighs the largest values of the
    // other three parts.
    EXPECT_GT((VersionNumber{4, 0, 0, 0}.ToUInt64()), (VersionNumber{3, 65535, 65535, 65535}.ToUInt64()));
}

TEST(VersionNumber, TextForms)
{
    const VersionNumber v{3, 62, 1, 15};
    EXPECT_EQ(v.ToString(), "3.62.1.15");
    EXPECT_EQ(v.ToShortWString(), L"3.62.1");
    // The largest 32-bit value shows that parts are printed as unsigned.
    EXPECT_EQ(FormatVersion4(4294967295u, 0, 0, 1), "4294967295.0.0.1");
    EXPECT_EQ(FormatVersion3(1, 2, 3), "1.2.3");
}

TEST(VersionNumber, ReadsTheStampBuiltIntoTheRunningProgram)
{
    VersionNumber own;
    // On Linux this path leads to the executable of the running process.
    own.FromFileProductVersion(L"/proc/self/exe");
    const VersionNumber expected{KV_VERSION_MAJOR, KV_VERSION_MINOR, KV_VERSION_BUILD, KV_VERSION_REVISION};
    EXPECT_EQ(own.ToString(), expected.ToString());
    VersionNumber built;
    built.FromProgramVersion();
    EXPECT_EQ(built.ToUInt64(), own.ToUInt64());
    EXPECT_EQ(GetFileVersionString(L"FileVersion", L"/proc/self/exe"), Utf8ToWide(KV_VERSION_TEXT));
}

TEST(VersionNumber, FileStampsAreReadUnderTheirTranslation)
{
    kv::test::TempDir dir;
    // The translation selects the second block although another comes first, and its E4 matches
    // the key's e4 despite the case.
    const std::wstring withTranslation = WriteStampFile(
        dir, "a.bin",
        Stamp({{"\\VarFileInfo\\Translation", "040904E4"},
               {"\\StringFileInfo\\041904b0\\ProductVersion", "9.9.9.9"},
               {"\\StringFileInfo\\040904e4\\ProductVersion", "5.4.3.2"}}));
    EXPECT_EQ(GetFileVersionString(L"ProductVersion", withTranslation), L"5.4.3.2");
    EXPECT_EQ(GetFileVersionString(L"CompanyName", withTranslation), L"");

    // With no translation entry, the value is found under 041904b0.
    const std::wstring noTranslation =
        WriteStampFile(dir, "b.bin", Stamp({{"\\StringFileInfo\\041904b0\\ProductVersion", "7.1.0.3"}}));
    VersionNumber v;
    v.FromFileProductVersion(noTranslation);
    EXPECT_EQ(v.ToString(), "7.1.0.3");

    const std::wstring commas =
        WriteStampFile(dir, "c.bin", Stamp({{"\\StringFileInfo\\041904b0\\ProductVersion", "3, 62, 1, 15"}}));
    VersionNumber c;
    c.FromFileProductVersion(commas);
    // The commas are kept in the value read, so parsing gives 3 and the other parts are 0.
    EXPECT_EQ(c.ToString(), "3.0.0.0");

    const std::wstring longValue = WriteStampFile(
        dir, "d.bin", Stamp({{"\\StringFileInfo\\041904b0\\Comments", std::string(400, 'z')}}));
    // A value of 400 characters comes back cut to 259.
    EXPECT_EQ(GetFileVersionString(L"Comments", longValue).size(), 259u);
}

TEST(VersionNumber, FilesWithoutAStampGiveZeros)
{
    kv::test::TempDir dir;
    const std::wstring plain = WriteStampFile(dir, "plain.txt", "no version here");
    // The magic is there, but the file ends inside the first key, before its zero byte.
    const std::wstring cut = WriteStampFile(dir, "cut.bin", Magic() + "\\StringFi");
    for (const std::wstring& path : {plain, cut, Utf8ToWide((dir / "missing").string()),
                                     Utf8ToWide(dir.path().string()), std::wstring()}) {
        SCOPED_TRACE(WideToUtf8(path));
        EXPECT_EQ(GetFileVersionString(L"ProductVersion", path), L"");
        // Nonzero parts show that a failed read clears the old version instead of leaving it in
        // place.
        VersionNumber v{1, 2, 3, 4};
        v.FromFileProductVersion(path);
        EXPECT_EQ(v.ToUInt64(), 0u);
    }
}
