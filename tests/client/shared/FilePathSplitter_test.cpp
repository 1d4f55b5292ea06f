/*
 * Checks two text helpers: the splitter, which takes a path apart and joins it again from parts
 * that may have been replaced, and the conversion of GUIDs to text and back.
 */
#include "shared/FilePathSplitter.h"

#include <gtest/gtest.h>

#include <regex>

#include "shared/TextConv.h"

TEST(FilePathSplitter, SplitsAndJoins)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* dir;
        const wchar_t* name;
        const wchar_t* ext;
    };
    // The extension starts at the last dot and keeps it, so "b.tar.gz" gives "b.tar" and ".gz",
    // while ".bashrc" is all extension.
    for (const Case& c : {Case{L"/data/file.txt", L"/data/", L"file", L".txt"}, Case{L"file.txt", L"", L"file", L".txt"},
                          Case{L"/data/sub/", L"/data/sub/", L"", L""}, Case{L"/a/b.tar.gz", L"/a/", L"b.tar", L".gz"},
                          Case{L"/a/noext", L"/a/", L"noext", L""}, Case{L"/home/u/.bashrc", L"/home/u/", L"", L".bashrc"}}) {
        SCOPED_TRACE(WideToUtf8(c.path));
        CFilePathSplitter s;
        s.SetPath(c.path);
        ASSERT_TRUE(s.SplitPath());
        EXPECT_EQ(s.GetDrive(), L"");
        EXPECT_EQ(s.GetDir(), c.dir);
        EXPECT_EQ(s.GetFileName(), c.name);
        EXPECT_EQ(s.GetExt(), c.ext);
        // Emptying the path leaves the parts alone, so MakePath has to rebuild the text from them.
        s.SetPath(L"");
        ASSERT_TRUE(s.MakePath());
        EXPECT_EQ(s.GetPath(), c.path);
    }
}

TEST(FilePathSplitter, DerivesANewPath)
{
    CFilePathSplitter s;
    s.SetPathA(WideToAnsi(L"/opt/Колване/Kolvane.db3"));
    s.SplitPath();
    EXPECT_EQ(s.GetFileNameA(), "Kolvane");
    s.SetExt(L"bak");
    s.MakePath();
    // Joining adds the dot that "bak" lacks, and later the slash after "/tmp", but the stored
    // extension stays as it was set.
    EXPECT_EQ(s.GetPath(), L"/opt/Колване/Kolvane.bak");
    EXPECT_EQ(s.GetExtA(), "bak");
    s.SetDir(L"/tmp");
    s.MakePath();
    EXPECT_EQ(s.GetPath(), L"/tmp/Kolvane.bak");
}

TEST(FilePathSplitter, PartsOverTheLimitAreRefused)
{
    CFilePathSplitter s;
    s.SetPath(L"/x/" + std::wstring(300, L'n') + L".txt");
    EXPECT_FALSE(s.SplitPath());
    EXPECT_EQ(s.GetFileName(), L"");
    s.SetPath(L"/keep");
    s.SetFileName(std::wstring(256, L'n'));
    EXPECT_FALSE(s.MakePath());
    // A refused join keeps the earlier path, while the refused split above leaves the name empty.
    EXPECT_EQ(s.GetPath(), L"/keep");
}

TEST(GuidText, BothFormsArePaddedAndCased)
{
    GUID g;
    g.Data1 = 0xA;
    g.Data2 = 0xB;
    g.Data3 = 0xC;
    const uint8_t d4[8] = {0x0D, 0x0E, 0, 1, 2, 3, 4, 0xF5};
    std::copy(d4, d4 + 8, g.Data4);
    EXPECT_EQ(GuidToAnsiString(g), "0000000a-000b-000c-0d0e-0001020304f5");
    EXPECT_EQ(GuidToString(g), L"0000000a-000b-000c-0d0e-0001020304f5");
    EXPECT_EQ(GuidToBracedUpperString(g), "{0000000A-000B-000C-0D0E-0001020304F5}");
    EXPECT_EQ(GuidToBracedUpperWString(g), L"{0000000A-000B-000C-0D0E-0001020304F5}");

    GUID back;
    ASSERT_TRUE(StringToGuid("{0000000A-000B-000C-0D0E-0001020304F5}", back));
    EXPECT_EQ(back, g);
    ASSERT_TRUE(StringToGuid("0000000a-000b-000c-0d0e-0001020304f5", back));
    EXPECT_EQ(back, g);
    // The last group is one digit short here, and the next text has a letter that is not
    // hexadecimal.
    EXPECT_FALSE(StringToGuid("{0000000A-000B-000C-0D0E-0001020304F}", back));
    EXPECT_FALSE(StringToGuid("0000000g-000b-000c-0d0e-0001020304f5", back));
}

TEST(GuidText, NewGuidsAreVersion4AndDistinct)
{
    const std::string a = NewGuidText(), b = NewGuidText();
    EXPECT_NE(a, b);
    // The third group starts with the version digit 4, the fourth with the variant, one of 8, 9, a
    // or b.
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << a;
}
