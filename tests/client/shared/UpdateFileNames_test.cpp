#include "shared/UpdateFileNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/TextConv.h"

using kv::files::CUpdateNameSet;
using kv::files::NormalFileName;
using Refusal = CUpdateNameSet::eRefusal;

TEST(UpdateFileNames, ANameIsReadIntoItsNormalFormOrRefused)
{
    const struct {
        std::string name;
        bool taken;
        std::string normal;
    } cases[] = {
        {"kolvane", true, "kolvane"},
        {"app.dll", true, "app.dll"},
        {"lang\\ru.dat", true, "lang/ru.dat"},
        {"sub\\dir/lib.so", true, "sub/dir/lib.so"},
        {"./a", true, "a"},
        {".\\a", true, "a"},
        {"./kolvane.old", true, "kolvane.old"},
        {"lib//x.old", true, "lib/x.old"},
        {"lib/./x", true, "lib/x"},
        {"a..b", true, "a..b"},
        {"..name", true, "..name"},
        {".hidden", true, ".hidden"},
        {"Справка.pdf", true, "Справка.pdf"},
        {"", false, ""},
        {".", false, ""},
        {"./", false, ""},
        {"..", false, ""},
        {"../x", false, ""},
        {"..\\x", false, ""},
        {"a/../../x", false, ""},
        {"a\\..", false, ""},
        {"a/..", false, ""},
        {"/etc/passwd", false, ""},
        {"\\etc\\passwd", false, ""},
        {"C:\\Windows\\x.exe", false, ""},
        {"dir/", false, ""},
        {"dir\\", false, ""},
        {"dir/.", false, ""},
        {std::string("a\0/../../x", 10), false, ""},
        {"line\nbreak", false, ""},
        {"tab\there", false, ""},
        {std::string(4096, 'a'), true, std::string(4096, 'a')},
        {std::string(4097, 'a'), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        std::string normal = "stale";
        EXPECT_EQ(NormalFileName(c.name, normal), c.taken);
        EXPECT_EQ(normal, c.normal);
    }
    EXPECT_EQ(kv::files::DownloadTempName("lib/app.so"), "app.so.tmp");
    EXPECT_EQ(kv::files::DownloadTempName("kolvane"), "kolvane.tmp");
}

// A list is taken only when its files can be put in place together: no two
// names for one file, no name that is another's ".old" or ".kvnew" (the
// replacement's copies in the program folder) or its temporary download
// (in the update folder's top), and none of the update's own names.
TEST(UpdateFileNames, AListIsTakenOnlyWhenItsNamesCannotMeet)
{
    SetAnsiCodePage(1251);
    const struct {
        std::vector<std::string> names;
        Refusal last;  // how the last name is taken
    } cases[] = {
        {{"kolvane", "./kolvane.old"}, Refusal::Clash},
        {{"./kolvane.old", "kolvane"}, Refusal::Clash},
        {{"lib/x", "lib//x.old"}, Refusal::Clash},
        {{"notes.txt", "notes.txt.old"}, Refusal::Clash},
        {{"notes.txt", "notes.txt.kvnew"}, Refusal::Reserved},
        {{"plugin.kvnew"}, Refusal::Reserved},
        {{"lib/plugin.KvNew"}, Refusal::Reserved},
        {{"x.bin", "x.bin.tmp"}, Refusal::Clash},
        {{"x.bin.tmp", "x.bin"}, Refusal::Clash},
        {{"lib/x.bin", "x.bin.tmp"}, Refusal::Clash},
        {{"a", "./a"}, Refusal::Clash},
        {{"lib\\a", "lib/a"}, Refusal::Clash},
        {{"Kolvane", "kolvane"}, Refusal::Clash},
        {{"Справка.pdf", "СПРАВКА.PDF.old"}, Refusal::Clash},
        {{"updateinfo.dat"}, Refusal::Reserved},
        {{".\\UpdateInfo.DAT"}, Refusal::Reserved},
        {{"kolvane-update.journal"}, Refusal::Reserved},
        {{"kolvane-update.journal.tmp"}, Refusal::Reserved},
        {{"kolvane", "../kolvane"}, Refusal::Invalid},
        // Names that meet nothing.
        {{"kolvane", "lib/kolvane.old"}, Refusal::None},
        {{"lib/x.bin.tmp", "x.bin"}, Refusal::None},
        {{"lib/a.so", "bin/a.so"}, Refusal::None},  // one temporary name, one download after the other
        {{"doc/updateinfo.dat", "doc/kolvane-update.journal"}, Refusal::None},
        {{"notes.old", "notes.txt"}, Refusal::None},
        {{"a.kvnew.txt", "a"}, Refusal::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.front() + ", " + c.names.back());
        CUpdateNameSet set;
        std::string normal;
        for (size_t i = 0; i + 1 < c.names.size(); ++i)
            ASSERT_EQ(set.Add(c.names[i], normal), Refusal::None);
        EXPECT_EQ(set.Add(c.names.back(), normal), c.last);
        EXPECT_EQ(normal.empty(), c.last != Refusal::None);
        EXPECT_EQ(set.Refusal().empty(), c.last == Refusal::None);
    }

    // A refused name is not taken, and the texts name what met.
    CUpdateNameSet set;
    std::string normal;
    ASSERT_EQ(set.Add("kolvane", normal), Refusal::None);
    EXPECT_EQ(set.Add("./kolvane.old", normal), Refusal::Clash);
    EXPECT_EQ(AnsiToUtf8(set.Refusal()),
              "Список файлов обновления отклонён: имена kolvane и ./kolvane.old ведут к одному файлу (одно имя "
              "совпадает с другим, с его копией \".old\" или \".kvnew\" или с его временным файлом загрузки).");
    EXPECT_EQ(set.Add("lib/x", normal), Refusal::None);
    EXPECT_EQ(normal, "lib/x");
    EXPECT_EQ(set.Add("plugin.kvnew", normal), Refusal::Reserved);
    EXPECT_EQ(AnsiToUtf8(set.Refusal()),
              "Список файлов обновления отклонён: имя файла программы занято самим обновлением: plugin.kvnew");
    EXPECT_EQ(set.Add("bad\nname/..", normal), Refusal::Invalid);
    EXPECT_EQ(AnsiToUtf8(set.Refusal()), "Недопустимое имя файла: bad?name/..");
}
