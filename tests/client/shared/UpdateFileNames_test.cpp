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
        // C1 controls, as UTF-8 writes them (U+0085, U+009B), and their
        // neighbours, which are letters.
        {"next\xc2\x85line", false, ""},
        {"csi\xc2\x9b", false, ""},
        {"nbsp\xc2\xa0", true, "nbsp\xc2\xa0"},
        {"\xc2\xa9 \xd0\x80", true, "\xc2\xa9 \xd0\x80"},
        // Windows drops a dot or a blank at a part's end: such a part would
        // be another name there.
        {"kolvane.", false, ""},
        {"kolvane ", false, ""},
        {"kolvane..", false, ""},
        {"lib./x.so", false, ""},
        {"lib /x.so", false, ""},
        {"...", false, ""},
        {"a. b", true, "a. b"},
        {" lead", true, " lead"},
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
        // A name (or a name beside it) that is a folder on the way to
        // another: one of the two could never be put in place, and the
        // folder a download made would block every later list.
        {{"kolvane/x", "kolvane"}, Refusal::Clash},
        {{"kolvane", "kolvane/x"}, Refusal::Clash},
        {{"a", "a/b"}, Refusal::Clash},
        {{"a/b", "a"}, Refusal::Clash},
        {{"a", "A/b/c"}, Refusal::Clash},
        {{"lib/a/b", "LIB\\A"}, Refusal::Clash},
        {{"kolvane.tmp/x", "kolvane"}, Refusal::Clash},
        {{"kolvane", "kolvane.tmp/x"}, Refusal::Clash},
        {{"lib/x", "X.TMP/y"}, Refusal::Clash},
        {{"kolvane", "kolvane.old/x"}, Refusal::Clash},
        {{"kolvane.old/x", "kolvane"}, Refusal::Clash},
        {{"kolvane", "Kolvane.KVNEW/x"}, Refusal::Clash},
        {{"Kolvane.kvnew/x", "kolvane"}, Refusal::Clash},
        {{"Справка", "справка/руководство.txt"}, Refusal::Clash},
        {{"updateinfo.dat/x"}, Refusal::Reserved},
        {{"Kolvane-Update.Journal/x"}, Refusal::Reserved},
        {{"kolvane-update.journal.tmp\\x"}, Refusal::Reserved},
        // Names outside the ANSI code page, and bytes that are no UTF-8.
        {{"caf\xc3\xa9.txt"}, Refusal::Invalid},
        {{"kolvane", "lib/\xe2\x82\xac\xe2\x84\xa2\xf0\x9f\x98\x80"}, Refusal::Invalid},
        {{"\xff\xfe.txt"}, Refusal::Invalid},
        // Names that meet nothing.
        {{"kolvane", "lib/kolvane.old"}, Refusal::None},
        {{"lib/x.bin.tmp", "x.bin"}, Refusal::None},
        {{"lib/a.so", "bin/a.so"}, Refusal::None},  // one temporary name, one download after the other
        {{"doc/updateinfo.dat", "doc/kolvane-update.journal"}, Refusal::None},
        {{"notes.old", "notes.txt"}, Refusal::None},
        {{"a.kvnew.txt", "a"}, Refusal::None},
        {{"a/b", "a/c"}, Refusal::None},
        {{"a/b", "ab"}, Refusal::None},
        {{"a/b", "a.b"}, Refusal::None},
        {{"lib/kolvane.tmp/x", "kolvane"}, Refusal::None},  // a temporary download is at the top only
        {{"kolvane", "lib/kolvane.old/x"}, Refusal::None},
        {{"doc/updateinfo.dat/x", "doc/kolvane-update.journal/y"}, Refusal::None},
        {{"Справка/руководство.txt", "справка.txt", "\xe2\x80\x94\xe2\x84\x96.txt"}, Refusal::None},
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
    EXPECT_EQ(set.Add("lib/x/y", normal), Refusal::Clash);
    EXPECT_EQ(AnsiToUtf8(set.Refusal()),
              "Список файлов обновления отклонён: имена lib/x и lib/x/y не уживаются: одно из них ведёт в папку, имя "
              "которой занимает другое (его имя, его копия \".old\" или \".kvnew\" или его временный файл "
              "загрузки).");
    // A refused name is shown with its control characters and the
    // characters the code page lacks as escapes.
    EXPECT_EQ(set.Add("bad\nname/..", normal), Refusal::Invalid);
    EXPECT_EQ(AnsiToUtf8(set.Refusal()), "Недопустимое имя файла (управляющий знак в имени): \"bad\\x0Aname/..\"");
    EXPECT_EQ(set.Add("next\xc2\x85line", normal), Refusal::Invalid);
    EXPECT_EQ(AnsiToUtf8(set.Refusal()), "Недопустимое имя файла (управляющий знак в имени): \"next\\u0085line\"");
    EXPECT_EQ(set.Add("caf\xc3\xa9.txt", normal), Refusal::Invalid);
    EXPECT_EQ(AnsiToUtf8(set.Refusal()), "Недопустимое имя файла (знак вне кодовой страницы 1251): caf\\u00E9.txt");
    EXPECT_EQ(set.Add("\xf0\x9f\x98\x80", normal), Refusal::Invalid);
    EXPECT_EQ(AnsiToUtf8(set.Refusal()), "Недопустимое имя файла (знак вне кодовой страницы 1251): \\U0001F600");
    // Bytes that are no UTF-8 are said to be so.
    for (const char* malformed : {"bad\xff.txt", "cut\xd0", "\xc0\xafover-long"}) {
        SCOPED_TRACE(malformed);
        EXPECT_EQ(set.Add(malformed, normal), Refusal::Invalid);
        EXPECT_EQ(AnsiToUtf8(set.Refusal()).rfind("Недопустимое имя файла (неверная запись UTF-8): ", 0), 0u)
            << AnsiToUtf8(set.Refusal());
    }
    // The name is quoted and the reason given: a blank at its end shows.
    const struct {
        const char* name;
        const char* refusal;
    } reasons[] = {
        {"kolvane.", "Недопустимое имя файла (часть имени оканчивается точкой): \"kolvane.\""},
        {"kolvane ", "Недопустимое имя файла (часть имени оканчивается пробелом): \"kolvane \""},
        {"lib /a.so", "Недопустимое имя файла (часть имени оканчивается пробелом): \"lib /a.so\""},
        {"/etc/passwd", "Недопустимое имя файла (абсолютный путь): \"/etc/passwd\""},
        {"C:kolvane", "Недопустимое имя файла (абсолютный путь): \"C:kolvane\""},
        {"a/../b", "Недопустимое имя файла (часть имени \"..\"): \"a/../b\""},
        {"lib/", "Недопустимое имя файла (имя папки, а не файла): \"lib/\""},
        {"", "Недопустимое имя файла (пустое имя): \"\""},
    };
    for (const auto& c : reasons) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(set.Add(c.name, normal), Refusal::Invalid);
        EXPECT_EQ(AnsiToUtf8(set.Refusal()), c.refusal);
    }
}
