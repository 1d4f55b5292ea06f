// The update description: its file (the hand-over to Ravolt32), the Key's
// scrambling, the update service's answers, names from outside, the version
// test, the MD5 check and the updater's command line.
#include <gtest/gtest.h>

#include "support/FileModes.h"
#include "client/update/UpdateTestSupport.h"
#include "shared/JsonXmlHelpers.h"

namespace {

using kv::test::ReadFileBytes;
using kv::test::WriteFileBytes;

// Lays out a small installation in a temporary folder, with a program folder, a data folder, an
// ini file that links them and a stamped executable, and hands its paths to a CKVUpdate. The tests
// fill that object directly, from a server answer or from LAN settings, save it as the description
// file, and usually read the file back with a second, fresh CKVUpdate, because loading adds to the
// list an object already has. Other tests write the description by hand to show what the reader
// takes, skips or refuses. Files that stand for downloads go to the update folder beside the
// description.
class DescriptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Keys are held as bytes of this code page, so the Cyrillic keys below need one that has
        // those letters.
        SetAnsiCodePage(1251);
        prog = dir.path() / "prog";
        data = dir.path() / "data";
        std::filesystem::create_directories(prog);
        std::filesystem::create_directories(data);
        WriteFileBytes(prog / "Kolvane.ini", "[Settings]\nDataFolder=" + data.string() + "\n");
        ini.Load(Utf8ToWide(prog.string()));
        paths = std::make_unique<CAppPaths>(&ini);
        paths->SetExePath(Utf8ToWide((prog / "kolvane").string()));
        WriteFileBytes(prog / "kolvane", kv::test::VersionStampBytes("3.61.0.5"));
        update.SetAppPaths(paths.get());
        update.SetFoldersFromAppPaths();
        infoFile = data / "Kolvane-Update" / "updateinfo.dat";
    }

    std::wstring InfoPath() const { return Utf8ToWide(infoFile.string()); }

    // Builds a list entry with fixed values, so a test names only what it is about. The MD5
    // belongs to no file here; a test that checks contents must replace it. The temporary name is
    // always the final name plus ".tmp".
    static CKVUpdateFileItem Item(const std::string& name, int64_t size, bool isUpdate, bool complete = false)
    {
        CKVUpdateFileItem item;
        item.FileName = name;
        item.TempFileName = name + ".tmp";
        item.MD5 = "0123456789abcdef0123456789abcdef";
        item.Attr = 32;
        item.SizeByte = size;
        item.Modified = 1709287200;
        item.isUpdate = isUpdate;
        item.isDownloadCopmplete = complete;
        return item;
    }

    // The order of these members is also their lifetime: paths points to ini and update is given a
    // pointer to paths, so each must be declared after what it points to. Destruction runs
    // backwards, with dir going last.
    kv::test::TempDir dir;
    std::filesystem::path prog, data, infoFile;
    CIniSettings ini;
    std::unique_ptr<CAppPaths> paths;
    CKVUpdate update;
};

// Compares the file byte for byte, so attribute names, their spelling and order, the tabs and the
// escaping are all part of the agreement. Renaming "isDownloadCopmplete" or "RestartMarvello" on
// one side only would lose the value on the other.
TEST_F(DescriptionTest, TheFileIsTheDocumentBothProgramsAgreeOn)
{
    update.UpdateFolder = "/u/";
    update.TargetFolder = "/p/";
    update.Key = "abc";
    update.xKey = 0;
    update.AssignedVersion.Parse("3.62.0.7");
    update.ForceUpdateDate = 1709287200;
    update.PerformDbBackup = true;
    update.AppToRun = "kolvane";
    update.Params = "-update -autorun";
    update.FilesInfo.Key = "k";
    // The name holds the characters that need care inside an attribute: &, the quote and < are
    // escaped, while > stays as it is. The entry's element is called I0, as numbering starts at
    // zero.
    update.FilesInfo.AddUpdateFileItem(Item("a&b\"<c>.so", 7, true, true));
    ASSERT_TRUE(update.SaveUpdateInfoToXmlFile(InfoPath()));
    // The two keys are stored differently: the update's own Key appears scrambled and in hex,
    // 3d76e4 for "abc", while the list's Key appears as plain text.
    EXPECT_EQ(ReadFileBytes(infoFile),
              "<?xml version=\"1.0\"?>\n"
              "<update>\n"
              "\t<info UpdateFolder=\"/u/\" TargetFolder=\"/p/\" Key=\"3d76e4\" xKey=\"0\" AssignedVersion=\"3.62.0.7\" "
              "ForceUpdateDate=\"1709287200\" PerformDbBackup=\"true\" RestartMarvello=\"false\" AppToRun=\"kolvane\" "
              "Params=\"-update -autorun\" />\n"
              "\t<files count=\"1\" Key=\"k\">\n"
              "\t\t<I0 FileName=\"a&amp;b&quot;&lt;c>.so\" TempFileName=\"a&amp;b&quot;&lt;c>.so.tmp\" "
              "MD5=\"0123456789abcdef0123456789abcdef\" Attr=\"32\" SizeByte=\"7\" Modified=\"1709287200\" "
              "isDownloadCopmplete=\"true\" isUpdate=\"true\" />\n"
              "\t</files>\n"
              "</update>\n");
    // Whatever the file-creation mask, the description is the user's alone.
    kv::test::ScopedUmask open(0);
    // With a mask of 0 nothing is taken away from the mode asked for at creation, so 0600 can only
    // come from the writing code itself. This save also replaces the file left by the first one.
    ASSERT_TRUE(update.SaveUpdateInfoToXmlFile(InfoPath()));
    EXPECT_EQ(kv::test::ModeOf(infoFile), 0600);
}

// Traced for "abc": 'a' is 61, its NOT is 9e, and rotated left by 1 that is 3d; 'b' is 62, then
// 9d, by 2 gives 76; 'c' is 63, then 9c, by 3 gives e4. The one-byte zero key is built with an
// explicit length, since a "\0" literal would turn into an empty std::string.
TEST_F(DescriptionTest, KeyIsScrambledByTheKeyByteAndComesBackUnchanged)
{
    // "abc" with the key character 0 (computed by hand): NOT of each byte
    // rotated left by 1, 2 and 3 bits; with the key character 1 each byte
    // is also XOR 1.
    EXPECT_EQ(ScrambleUpdateKey("abc", std::string(1, '\0')), "\x3d\x76\xe4");
    // The XOR comes after the rotation: 3d becomes 3c. Done before it, 'a' would give 9f and then
    // 3f.
    EXPECT_EQ(ScrambleUpdateKey("abc", "\x01"), "\x3c\x77\xe5");
    EXPECT_EQ(ScrambleUpdateKey("abc", ""), "abc");
    EXPECT_EQ(UnscrambleUpdateKey("", "\x01"), "");

    // Holds each byte value once, zero included, so the round trip covers bytes that could not
    // stand in XML as they are. At 256 bytes it also runs far past the eight positions after which
    // a byte's rotation repeats.
    std::string anyBytes;
    for (int i = 0; i < 256; ++i)
        anyBytes += static_cast<char>(i);
    for (uint8_t xKey : {0, 1}) {
        for (const std::string& key : {std::string("abc"), anyBytes, std::string()}) {
            CKVUpdate written;
            written.Key = key;
            written.xKey = xKey;
            ASSERT_TRUE(written.SaveUpdateInfoToXmlFile(InfoPath()));
            const std::string text = ReadFileBytes(infoFile);
            if (key == "abc") {
                EXPECT_NE(text.find(xKey ? "Key=\"3c77e5\"" : "Key=\"3d76e4\""), std::string::npos) << text;
            }
            CKVUpdate read;
            // These descriptions list no files, and that is not an error: an empty list loads
            // successfully, unlike a missing "files" element.
            EXPECT_TRUE(read.LoadUpdateInfoFromXmlFile(InfoPath()));
            // Printed as int because a uint8_t would show up in the message as a control
            // character.
            EXPECT_EQ(read.Key, key) << int(xKey);
            EXPECT_EQ(read.xKey, xKey);
        }
    }
}

TEST_F(DescriptionTest, WritingThenReadingGivesBackEveryField)
{
    // Both keys are code page bytes, whereas file names are UTF-8. The Cyrillic text makes a
    // mix-up of the two encodings visible after the round trip.
    update.Key = Utf8ToAnsi("ключ");
    update.xKey = 1;
    // 65535 is the largest number that fits a 16-bit version part, the width used by the packed
    // version in the LAN settings.
    update.AssignedVersion.Parse("3.62.65535.9");
    // A negative date must come back negative, so the value has to stay signed on both ways.
    update.ForceUpdateDate = -5;
    update.RestartMarvello = true;
    update.SetAppToRun("Kolvane-client");
    update.Params = "-update -imp";
    update.FilesInfo.Key = Utf8ToAnsi("Ключ списка");
    update.FilesInfo.AddUpdateFileItem(Item("Справка.pdf", 0, false));
    // 1 << 40 does not fit in 32 bits, so a size cut short on the way would show. The entry is
    // marked complete but is not an update file, so the reader's size check leaves its flag alone
    // even though no such file exists.
    update.FilesInfo.AddUpdateFileItem(Item("sub/lib.so", 1ll << 40, false, true));
    update.FilesInfo.AddUpdateFileItem(Item("b", 3, false));
    // The server's list is working data and stays out of the file; the reader's copy must
    // therefore be empty below.
    update.ServerFilesInfo.AddUpdateFileItem(Item("never written", 1, true));
    ASSERT_TRUE(update.SaveUpdateInfoToXmlFile(InfoPath()));

    CKVUpdate read;
    ASSERT_TRUE(read.LoadUpdateInfoFromXmlFile(InfoPath()));
    EXPECT_EQ(read.UpdateFolder, update.UpdateFolder);
    EXPECT_EQ(read.TargetFolder, update.TargetFolder);
    EXPECT_EQ(read.Key, update.Key);
    EXPECT_EQ(read.xKey, 1);
    EXPECT_EQ(read.AssignedVersion.ToString(), "3.62.65535.9");
    EXPECT_EQ(read.ForceUpdateDate, -5);
    EXPECT_FALSE(read.PerformDbBackup);
    EXPECT_TRUE(read.RestartMarvello);
    EXPECT_EQ(read.AppToRun, "Kolvane-client");
    EXPECT_EQ(read.Params, "-update -imp");
    EXPECT_EQ(read.FilesInfo.Key, update.FilesInfo.Key);
    EXPECT_TRUE(read.ServerFilesInfo.Empty());
    ASSERT_EQ(read.FilesInfo.Size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const CKVUpdateFileItem& a = *update.FilesInfo.At(i);
        const CKVUpdateFileItem& b = *read.FilesInfo.At(i);
        EXPECT_EQ(b.FileName, a.FileName);
        EXPECT_EQ(b.TempFileName, a.TempFileName);
        EXPECT_EQ(b.MD5, a.MD5);
        EXPECT_EQ(b.Attr, a.Attr);
        EXPECT_EQ(b.SizeByte, a.SizeByte);
        EXPECT_EQ(b.Modified, a.Modified);
        EXPECT_EQ(b.isDownloadCopmplete, a.isDownloadCopmplete);
        EXPECT_EQ(b.isUpdate, a.isUpdate);
    }
    // The reader appends to the list it has.
    EXPECT_TRUE(read.LoadUpdateInfoFromXmlFile(InfoPath()));
    // Three entries from each load. A caller that wants only what the file holds must start with
    // an empty list.
    EXPECT_EQ(read.FilesInfo.Size(), 6u);
}

TEST_F(DescriptionTest, ReaderFindsNamesInAnyCaseAndSkipsMissingItems)
{
    // With a count of 3 the valid names are I0 to I2. I1 is absent and is passed over, I3 lies
    // beyond the count, and I01 is not accepted as another spelling of I1. "Yes" and "T" read as
    // true, "0" as false.
    WriteFileBytes(infoFile, "<?xml version=\"1.0\"?>\n"
                             "<UPDATE><Info UPDATEFOLDER=\"/u/\" xkey=\"1\" assignedversion=\"1.2.3.4\" "
                             "performdbbackup=\"Yes\" restartmarvello=\"0\" apptorun=\"/bin/sh\" />"
                             "<FILES COUNT=\"3\" key=\"k\">"
                             "<i0 filename=\"A\" sizebyte=\"1\" isupdate=\"T\" />"
                             "<I2 FileName=\"C\" />"
                             "<I3 FileName=\"beyond the count\" />"
                             "<I01 FileName=\"not the name of I1\" />"
                             "</FILES></UPDATE>");
    EXPECT_TRUE(update.LoadUpdateInfoFromXmlFile(InfoPath()));
    EXPECT_EQ(update.UpdateFolder, "/u/");
    EXPECT_EQ(update.xKey, 1);
    EXPECT_EQ(update.AssignedVersion.ToString(), "1.2.3.4");
    EXPECT_TRUE(update.PerformDbBackup);
    EXPECT_FALSE(update.RestartMarvello);
    // Ravolt32 starts only one of the client's own programs.
    EXPECT_EQ(update.AppToRun, "kolvane");
    EXPECT_EQ(update.FilesInfo.Key, "k");
    ASSERT_EQ(update.FilesInfo.Size(), 2u);
    EXPECT_EQ(update.FilesInfo.At(0)->FileName, "A");
    EXPECT_TRUE(update.FilesInfo.At(0)->isUpdate);
    // Places in the list are not element numbers: I2 lands at index 1 because I1 was skipped.
    EXPECT_EQ(update.FilesInfo.At(1)->FileName, "C");
    // Missing attributes read as nothing.
    EXPECT_EQ(update.FilesInfo.At(1)->Attr, 0u);
    // Missing attributes replace the defaults of a new item too: Attr reads as 0 here, while a
    // freshly made item has 128.
    EXPECT_EQ(update.FilesInfo.At(1)->SizeByte, 0);
    EXPECT_FALSE(update.FilesInfo.At(1)->isUpdate);

    // The count is no number of lookups: only the elements there are read.
    WriteFileBytes(infoFile, "<update><info/><files count=\"4294967295\"><I4294967294 FileName=\"last\"/>"
                             "<I4294967295 FileName=\"beyond\"/></files></update>");
    CKVUpdate read;
    EXPECT_TRUE(read.LoadUpdateInfoFromXmlFile(InfoPath()));
    // The count is the largest 32-bit number, so the last valid element is I4294967294 and the one
    // numbered like the count is already outside. A loop over the count would make over four
    // billion lookups for this short file.
    ASSERT_EQ(read.FilesInfo.Size(), 1u);
    EXPECT_EQ(read.FilesInfo.At(0)->FileName, "last");
}

TEST_F(DescriptionTest, ReaderRefusesBrokenFilesAndForeignNames)
{
    EXPECT_FALSE(update.LoadUpdateInfoFromXmlFile(InfoPath()));  // no file
    EXPECT_FALSE(update.LoadUpdateInfoFromXmlFile(Utf8ToWide(data.string())));  // a folder
    WriteFileBytes(infoFile, "<update><info");
    EXPECT_FALSE(update.LoadUpdateInfoFromXmlFile(InfoPath()));
    WriteFileBytes(infoFile, "<other/>");
    EXPECT_FALSE(update.LoadUpdateInfoFromXmlFile(InfoPath()));

    // Without "files" the info is still read.
    WriteFileBytes(infoFile, "<update><info Params=\"-x\"/></update>");
    // A false result does not mean the object is unchanged: Params has already been taken from
    // "info".
    EXPECT_FALSE(update.LoadUpdateInfoFromXmlFile(InfoPath()));
    EXPECT_EQ(update.Params, "-x");

    // A name that leaves its folder is not taken; '\' separates folders.
    WriteFileBytes(infoFile, "<update><info/><files count=\"5\">"
                             "<I0 FileName=\"../../.bashrc\"/><I1 FileName=\"/etc/passwd\"/>"
                             "<I2 FileName=\"sub\\lib.so\"/><I3 FileName=\"ok\" TempFileName=\"..\\x\"/>"
                             "<I4 FileName=\"sub\\..\\..\\x\"/></files></update>");
    // A fresh object, so that the list size below counts only what this file brought.
    CKVUpdate read;
    EXPECT_FALSE(read.LoadUpdateInfoFromXmlFile(InfoPath()));
    // Bad entries are dropped one by one and the good one is kept, but the load as a whole still
    // reports failure. I3 falls because of its temporary name alone; I4 steps into "sub" and then
    // two levels up, which ends outside.
    ASSERT_EQ(read.FilesInfo.Size(), 1u);
    EXPECT_EQ(read.FilesInfo.At(0)->FileName, "sub/lib.so");

    // The file is read only up to its limit.
    WriteFileBytes(infoFile, "<update><info/><files count=\"0\"/></update>" +
                                 std::string(CKVUpdate::kMaxUpdateInfoSize, ' '));
    // The document itself is well formed and would load. The spaces alone push it past the limit,
    // so the size is what gets it refused.
    EXPECT_FALSE(read.LoadUpdateInfoFromXmlFile(InfoPath()));
}

// Entries claim 3 bytes and are marked complete; the reader compares that with the file under its
// final name in the update folder. A shorter file, or only a temporary one, clears the mark so the
// file counts as not yet downloaded.
TEST_F(DescriptionTest, AnUpdateFileOfAnotherSizeIsNoLongerComplete)
{
    const auto folder = data / "Kolvane-Update";
    WriteFileBytes(folder / "right.so", "123");
    WriteFileBytes(folder / "wrong.so", "12");
    WriteFileBytes(folder / "part.so.tmp", "1");
    update.FilesInfo.AddUpdateFileItem(Item("right.so", 3, true, true));
    update.FilesInfo.AddUpdateFileItem(Item("wrong.so", 3, true, true));
    update.FilesInfo.AddUpdateFileItem(Item("part.so", 3, true, true));  // only its temporary file is there
    update.FilesInfo.AddUpdateFileItem(Item("skipped.so", 3, false, true));
    update.FilesInfo.AddUpdateFileItem(Item("absent.so", 3, true, true));
    ASSERT_TRUE(update.SaveUpdateInfoToXmlFile(InfoPath()));
    CKVUpdate read;
    // False here reports that marks were cleared; all five entries are still in the list.
    EXPECT_FALSE(read.LoadUpdateInfoFromXmlFile(InfoPath()));
    ASSERT_EQ(read.FilesInfo.Size(), 5u);
    EXPECT_TRUE(read.FilesInfo.At(0)->isDownloadCopmplete);
    EXPECT_FALSE(read.FilesInfo.At(1)->isDownloadCopmplete);
    EXPECT_FALSE(read.FilesInfo.At(2)->isDownloadCopmplete);
    EXPECT_TRUE(read.FilesInfo.At(3)->isDownloadCopmplete);
    // With neither the file nor its temporary one there, the mark stays. CheckUpdate is stricter
    // and clears it for its missing file.
    EXPECT_TRUE(read.FilesInfo.At(4)->isDownloadCopmplete);
}

TEST(UpdateFileNames, OnlyNamesInsideTheFolderAreTaken)
{
    // The names are std::string with an explicit length where needed, so that the text after an
    // embedded zero byte is really tested. Two dots count only as a whole path part: "a..b" is an
    // ordinary name, while "a/.." is refused even though it would not leave the folder.
    const struct {
        std::string name;
        bool taken;
        std::string result;
    } cases[] = {
        {"kolvane", true, "kolvane"},
        {"Resources.dat", true, "Resources.dat"},
        {"sub\\dir\\lib.so", true, "sub/dir/lib.so"},
        {"./a", true, "a"},
        {"lib//x.old", true, "lib/x.old"},
        {"a..b", true, "a..b"},
        {"plugin.kvnew", false, ""},
        {"", false, ""},
        {".", false, ""},
        {"..", false, ""},
        {"../x", false, ""},
        {"..\\x", false, ""},
        {"a/../../x", false, ""},
        {"a/..", false, ""},
        {"/etc/passwd", false, ""},
        {"\\etc\\passwd", false, ""},
        {"C:\\Windows\\x.dll", false, ""},
        {"dir/", false, ""},
        {std::string("a\0/../../x", 10), false, ""},
    };
    for (const auto& c : cases) {
        std::string name = c.name;
        // The name is passed as a copy because an accepted one is rewritten in place: '\' becomes
        // '/', and "." and empty parts are dropped.
        EXPECT_EQ(ConfineUpdateFileName(name), c.taken) << c.name;
        if (c.taken) {
            // Only an accepted name has a defined result; callers must not use a name after a
            // refusal.
            EXPECT_EQ(name, c.result);
        }
    }
}

// A name that is not accepted is replaced by "kolvane" and not reported, so there is always
// something to start. The comparison is exact: another letter case, any folder in front, or the
// updater's own name gives the default.
TEST(UpdateFileNames, RavoltStartsOnlyTheClientsOwnPrograms)
{
    for (const std::string name : {"kolvane", "Kolvane.x86_64", "Kolvane-client"})
        EXPECT_EQ(OwnProgramToRun(name), name);
    for (const std::string name : {"", "Kolvane.exe", "/bin/sh", "../kolvane", "sub/kolvane", "ravolt32", "KOLVANE"})
        EXPECT_EQ(OwnProgramToRun(name), "kolvane") << name;
}

TEST(UpdateFilesList, NamesAreFoundRegardlessOfLetterCase)
{
    // This test does not use the fixture, so it has to set the code page itself.
    SetAnsiCodePage(1251);
    CKVUpdateFilesInfo list;
    CKVUpdateFileItem item;
    item.FileName = "Справка.PDF";
    EXPECT_TRUE(list.AddUpdateFileItem(item));
    // Reusing the variable is fine because the list keeps its own copy; the first entry is still
    // found under its old name below.
    item.FileName = "b";
    list.AddUpdateFileItem(item);
    // The comparison is between pointers: the search returns the list's own entry, which a caller
    // can change in place.
    EXPECT_EQ(list.FindByName("сПРАВКА.pdf"), list.At(0));
    EXPECT_EQ(list.FindByName("B"), list.At(1));
    EXPECT_EQ(list.FindByName("c"), nullptr);
    EXPECT_FALSE(list.RemoveByName("c"));
    EXPECT_TRUE(list.RemoveByName("СПРАВКА.pdf"));
    ASSERT_EQ(list.Size(), 1u);
    // Removal closes the gap, so "b" moves from index 1 to 0 and indexes kept from before are no
    // longer valid.
    EXPECT_EQ(list.At(0)->FileName, "b");
    // A new item.
    const CKVUpdateFileItem fresh;
    EXPECT_EQ(fresh.Attr, 128u);
    EXPECT_FALSE(fresh.isUpdate || fresh.isDownloadCopmplete);
}

TEST_F(DescriptionTest, UpdateSettingsAnswerFillsTheDescription)
{
    ASSERT_TRUE(update.ParseUpdateSettings(kv::fakes::FakePortal::UpdateSettingsJson(3, 62, 1, 2, "2024-03-01T10:00:00",
                                                                                     true, true)));
    EXPECT_EQ(update.AssignedVersion.ToString(), "3.62.1.2");
    EXPECT_EQ(update.ForceUpdateDate, 1709287200);  // UTC
    EXPECT_TRUE(update.PerformDbBackup);
    EXPECT_TRUE(update.RestartMarvello);

    // Members of another type or missing read as nothing.
    ASSERT_TRUE(update.ParseUpdateSettings(
        "{\"AssignedVersion\":{\"Major\":-1,\"Minor\":\"62\"},\"ForceUpdateDate\":null,\"PerformDbBackup\":1}"));
    // The values of the first answer are overwritten, not kept: a negative number, a number given
    // as text and missing parts each become 0. In the same way PerformDbBackup given as 1 is not
    // true, and the missing RestartMarvello goes back to false.
    EXPECT_EQ(update.AssignedVersion.ToString(), "0.0.0.0");
    EXPECT_EQ(update.ForceUpdateDate, 0);
    EXPECT_FALSE(update.PerformDbBackup);
    EXPECT_FALSE(update.RestartMarvello);

    // Single members may be missing, but an empty object is refused, as is anything that is not an
    // object.
    for (const std::string bad : {"", "{", "{}", "[]", "\"text\"", "[1]"})
        EXPECT_FALSE(update.ParseUpdateSettings(bad)) << bad;
    // Deep nesting is read without recursion, and refused past the depth
    // limit of every outside JSON, also where the rest of the answer is fine.
    EXPECT_FALSE(update.ParseUpdateSettings(std::string(100000, '[') + std::string(100000, ']')));
    const std::string deep = std::string(kJsonMaxDepth + 1, '[') + std::string(kJsonMaxDepth + 1, ']');
    EXPECT_FALSE(update.ParseUpdateSettings("{\"AssignedVersion\":{\"Major\":3},\"Extra\":" + deep + "}"));
    EXPECT_FALSE(update.ParseFilesList("[{\"FileName\":\"a\",\"SizeByte\":1,\"Extra\":" + deep + "}]"));
    // The brackets sit inside the list and its object, two levels more, so the total is
    // kJsonMaxDepth - 1 and still passes. An unknown member is then simply ignored.
    const std::string shallow = std::string(kJsonMaxDepth - 3, '[') + std::string(kJsonMaxDepth - 3, ']');
    EXPECT_TRUE(update.ParseFilesList("[{\"FileName\":\"a\",\"SizeByte\":1,\"Extra\":" + shallow + "}]"));
}

TEST_F(DescriptionTest, FileListAnswerReplacesTheServerListOnlyWhenEveryFileIsAcceptable)
{
    // After C++ and JSON unescaping the second name holds a single '\', which is stored as '/'. A
    // date that cannot be read becomes 0 and does not spoil the entry, unlike a bad name or size.
    ASSERT_TRUE(update.ParseFilesList("[{\"FileName\":\"kolvane\",\"SizeByte\":12,\"Modified\":\"2024-03-01T10:00:00\"},"
                                      "{\"FileName\":\"sub\\\\Справка.pdf\",\"SizeByte\":0,\"Modified\":\"bad\"}]"));
    ASSERT_EQ(update.ServerFilesInfo.Size(), 2u);
    const CKVUpdateFileItem& first = *update.ServerFilesInfo.At(0);
    EXPECT_EQ(first.FileName, "kolvane");
    EXPECT_EQ(first.SizeByte, 12);
    EXPECT_EQ(first.Modified, 1709287200);
    EXPECT_EQ(first.Attr, 128u);
    EXPECT_TRUE(first.MD5.empty() && first.TempFileName.empty());
    // Entries from the server start as files to update, not yet downloaded and without an MD5.
    EXPECT_TRUE(first.isUpdate);
    EXPECT_FALSE(first.isDownloadCopmplete);
    EXPECT_EQ(update.ServerFilesInfo.At(1)->FileName, "sub/Справка.pdf");
    EXPECT_EQ(update.ServerFilesInfo.At(1)->Modified, 0);

    // The last case has a good first entry and a bad second one. The old two entries must survive
    // it, so the new list has to be complete before it takes the place of the old one.
    for (const std::string& bad :
         {std::string("{}"), std::string("[{\"FileName\":\"../../.profile\",\"SizeByte\":1,\"Modified\":\"\"}]"),
          std::string("[{\"FileName\":\"/usr/bin/x\",\"SizeByte\":1}]"),
          std::string("[{\"FileName\":\"a\",\"SizeByte\":-1}]"), std::string("[{\"FileName\":\"a\",\"SizeByte\":\"1\"}]"),
          std::string("[{\"SizeByte\":1}]"), std::string("[{\"FileName\":\"a\\u0000/../../x\",\"SizeByte\":1}]"),
          std::string("[{\"FileName\":\"ok\",\"SizeByte\":1},{\"FileName\":\"..\",\"SizeByte\":1}]")}) {
        EXPECT_FALSE(update.ParseFilesList(bad)) << bad;
        EXPECT_EQ(update.ServerFilesInfo.Size(), 2u) << bad;
    }
    // An empty array is a valid answer and empties the list, unlike a refused one.
    EXPECT_TRUE(update.ParseFilesList("[]"));
    EXPECT_TRUE(update.ServerFilesInfo.Empty());
}

TEST_F(DescriptionTest, LanServerSettingsFillTheDescription)
{
    // The LAN settings set neither of these two, so values set beforehand must survive the call.
    update.RestartMarvello = true;
    update.Params = "-update";
    CKVNetUpdateSettings settings;
    // Four 16-bit parts from the top down: 0003, 003E, 0001 and 0005 give 3.62.1.5.
    settings.m_AssignedVersion = 0x0003003E00010005ull;
    settings.m_ForceUpdateDate = 1709287200;
    settings.m_PerformDbBackup = true;
    settings.m_Key = "key";
    settings.m_xKey = 1;
    settings.m_AppToRun = "Kolvane.x86_64";
    update.SetFromNetUpdateSettings(settings);
    EXPECT_EQ(update.AssignedVersion.ToString(), "3.62.1.5");
    EXPECT_EQ(update.ForceUpdateDate, 1709287200);
    EXPECT_TRUE(update.PerformDbBackup);
    EXPECT_EQ(update.Key, "key");
    EXPECT_EQ(update.xKey, 1);
    EXPECT_EQ(update.AppToRun, "Kolvane.x86_64");
    EXPECT_TRUE(update.RestartMarvello);
    EXPECT_EQ(update.Params, "-update");
    // A program name from the LAN server goes through the same restriction as one read from the
    // file.
    settings.m_AppToRun = "../../usr/bin/evil";
    update.SetFromNetUpdateSettings(settings);
    EXPECT_EQ(update.AppToRun, "kolvane");
}

TEST_F(DescriptionTest, NewVersionOnlyWhenTheAssignedOneIsGreater)
{
    const struct {
        const char* assigned;
        bool newer;
    } cases[] = {{"3.61.0.5", false}, {"3.61.1.0", true}, {"3.61.0.6", true}, {"3.60.9.9", false}, {"4.0.0.0", true},
                 {"0.0.0.0", false}};
    for (const auto& c : cases) {
        update.AssignedVersion.Parse(c.assigned);
        EXPECT_EQ(update.IsNewVersionAssigned(), c.newer) << c.assigned;
    }
}

TEST_F(DescriptionTest, CheckUpdatePassesOnlyFilesWithTheirListedMd5)
{
    EXPECT_TRUE(update.CheckUpdate());  // nothing to check
    const auto folder = data / "Kolvane-Update";
    WriteFileBytes(folder / "a.so", "abc");
    // Same length as "abc", so only the MD5 can tell the two apart.
    WriteFileBytes(folder / "b.so", "abd");
    // Returns a pointer into the list, and the test goes on using it after further entries are
    // added. The list must therefore not move its entries when it grows, or these pointers would
    // dangle.
    auto add = [&](const std::string& name, const std::string& md5, bool isUpdate) {
        CKVUpdateFileItem item = Item(name, 3, isUpdate, true);
        item.MD5 = md5;
        update.FilesInfo.AddUpdateFileItem(item);
        return update.FilesInfo.At(update.FilesInfo.Size() - 1);
    };
    // The listed MD5 is in capitals on purpose: hex digits must match in either case.
    CKVUpdateFileItem* upper = add("a.so", "900150983CD24FB0D6963F7D28E17F72", true);  // MD5 of "abc"
    EXPECT_TRUE(update.CheckUpdate());
    EXPECT_TRUE(upper->isDownloadCopmplete);

    // Its MD5 does not match the file, but an entry that is not to be updated is not checked and
    // keeps its mark.
    CKVUpdateFileItem* skipped = add("b.so", "900150983cd24fb0d6963f7d28e17f72", false);
    EXPECT_TRUE(update.CheckUpdate());
    CKVUpdateFileItem* wrong = add("b.so", "900150983cd24fb0d6963f7d28e17f72", true);
    // A missing file whose MD5 never came is not a verified file either.
    CKVUpdateFileItem* missing = add("c.so", "", true);
    // The check does not stop at the first failure: both the wrong and the missing file lose their
    // mark in one call, while the good one keeps it.
    EXPECT_FALSE(update.CheckUpdate());
    EXPECT_TRUE(upper->isDownloadCopmplete);
    EXPECT_TRUE(skipped->isDownloadCopmplete);
    EXPECT_FALSE(wrong->isDownloadCopmplete);
    EXPECT_FALSE(missing->isDownloadCopmplete);

    update.Key = "k";
    update.xKey = 1;
    // Afterwards neither the file list nor the key of the finished update is left over for the
    // next one.
    update.ResetAfterUpdate();
    EXPECT_TRUE(update.FilesInfo.Empty());
    EXPECT_EQ(update.Key, "");
    EXPECT_EQ(update.xKey, 0);
}

TEST_F(DescriptionTest, UpdaterCommandLineQuotesThePathsAndEndsWithABlank)
{
    // The updater is taken from the target folder, and the description's path is quoted after the
    // "-updfile:" switch, so blanks in either path do not split it.
    EXPECT_EQ(update.MakeUpdaterCommandLine(4242),
              L"\"" + Utf8ToWide(prog.string()) + L"/ravolt32\" -updater -updfile:\"" + Utf8ToWide(infoFile.string()) +
                  L"\" -pid:4242 ");
    // A quote inside a path would let the path end early.
    update.TargetFolder = "/a\" -x \"/";
    // Unchecked, this folder would turn into "/a" -x "/ravolt32", that is, another program and an
    // extra switch. The empty line means refusal, and DoKolvaneUpdate then starts nothing.
    EXPECT_EQ(update.MakeUpdaterCommandLine(1), L"");
    EXPECT_FALSE(update.DoKolvaneUpdate());
    // A target folder alone is not enough: without the application's paths no command line is
    // made.
    CKVUpdate noPaths;
    noPaths.TargetFolder = "/p/";
    EXPECT_EQ(noPaths.MakeUpdaterCommandLine(1), L"");
    // An updater that is not there is reported.
    update.SetFoldersFromAppPaths();
    // The folders are valid again, so this failure comes from the start itself: the fixture puts
    // no ravolt32 into the program folder.
    EXPECT_FALSE(update.DoKolvaneUpdate());
}

}  // namespace
