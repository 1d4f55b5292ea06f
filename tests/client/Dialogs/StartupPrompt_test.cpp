// What the start tells before the main window exists, through the prompt
// the program installs first: a database that cannot be opened is told in a
// box whenever a display is there, and always on standard error; the box
// says why (a key that does not fit, a data folder that cannot be written).
#include <easylogging++.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Dialogs/MainDlg.h"
#include "client/DbTestEnv.h"
#include "fakes/FakeDesktop.h"
#include "support/ReadOnlyFolder.h"

using namespace kv::test;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
namespace fs = std::filesystem;

namespace {

class StartupPrompt : public DbTest {
protected:
    // Opens the database through the program's start-up prompt; the exit
    // code it ended with (0: it opened).
    int OpenThroughPrompt(const std::wstring& path, bool display)
    {
        int argc = 1;
        char name[] = "kolvane";
        char* argv[] = {name, nullptr};
        CKVStartupPrompt startup(argc, argv, [display] { return display; }, &box);
        kv::platform::SetMessagePrompt(&startup);
        int code = 0;
        try {
            Open(path);
        } catch (const ExitRequested& e) {
            code = e.code;
        }
        kv::platform::SetMessagePrompt(&prompt);
        return code;
    }

    FakeMessageBox box;
};

TEST_F(StartupPrompt, ADatabaseOfAnotherFolderOrKeyTextIsToldInABoxWithTheWayBack)
{
    Open(exePath);
    Close();
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"the program folder moved", [] {}},
        {"another key text", [] { CKVCryptKey::SetKeyText("ZYXWVUTSRQPONMLK"); }},
    };
    secrets.push_back("ZYXWVUTSRQPONMLK");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const std::wstring path =
            std::string(c.name) == "another key text" ? exePath : Utf8ToWide((m_dir / "moved" / "Kolvane").string());
        for (const bool display : {true, false}) {
            SCOPED_TRACE(display ? "display" : "no display");
            const size_t before = box.Shown().size();
            EXPECT_EQ(OpenThroughPrompt(path, display), 2);
            if (!display) {
                EXPECT_EQ(box.Shown().size(), before);
                continue;
            }
            ASSERT_EQ(box.Shown().size(), before + 1);
            const kv::platform::MessageBoxRequest shown = box.Shown().back();
            EXPECT_EQ(shown.icon, kv::platform::eMessageIcon::Error);
            EXPECT_THAT(shown.text, StartsWith(L"Ошибка при открытии базы данных.\n\n"));
            EXPECT_THAT(shown.text, HasSubstr(L"создана программой из другой папки или с другим текстом ключа"));
            EXPECT_THAT(shown.text, HasSubstr(L"Чтобы вернуться к ней, запустите программу из той папки"));
            EXPECT_THAT(shown.text, HasSubstr(Utf8ToWide(DbFile().string())));
        }
        CKVCryptKey::SetKeyText("");
    }
    kv::FlushLog();
    EXPECT_THAT(Log(), HasSubstr("создана программой из другой папки"));
}

TEST_F(StartupPrompt, AReadOnlyDataFolderIsToldWithItsReasonInTheLog)
{
    Open(exePath);
    Close();
    ReadOnlyFolder readOnly(dataFolder);
    if (!readOnly.ok())
        GTEST_SKIP() << "the data folder cannot be made read-only here";
    EXPECT_EQ(OpenThroughPrompt(exePath, true), 2);
    ASSERT_EQ(box.Shown().size(), 1u);
    EXPECT_THAT(box.Shown()[0].text, StartsWith(L"Ошибка при открытии базы данных.\n\n"));
    EXPECT_THAT(box.Shown()[0].text, HasSubstr(L"Папка данных " + Utf8ToWide(dataFolder.string()) +
                                               L"/ недоступна для записи."));
    kv::FlushLog();
    EXPECT_THAT(Log(), HasSubstr("The data folder " + dataFolder.string() + "/ cannot be written: "));
}

// A data folder the start refuses, with its real reason and the way out,
// ending with 2; the database there is neither opened nor replaced by a new
// one elsewhere: a folder of another user (root starting on a user's
// folder), a link to a folder that is not there (a disk not mounted). A
// link to the moved folder is no refusal: the real folder is opened.
TEST_F(StartupPrompt, ARefusedDataFolderIsToldWithItsRealReasonAndItsDatabaseLeftAsItIs)
{
    Open(exePath);
    Close();
    const fs::path moved = m_dir / "bigger-disk";
    fs::rename(dataFolder, moved);
    const std::string before = ReadFileBytes(moved / "Kolvane.db3");
    const auto listed = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(moved))
            names.push_back(entry.path().string() + " " + std::to_string(static_cast<int>(entry.status().permissions())));
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> namesBefore = listed();
    const std::wstring data = Utf8ToWide(dataFolder.string()) + L"/";
    const std::wstring real = Utf8ToWide(fs::canonical(moved).string()) + L"/";
    struct Case {
        const char* name;
        std::function<bool()> make;  // false: the case cannot be made here
        std::wstring starts;
        std::wstring wayOut;
        std::function<void()> undo;
    };
    const Case cases[] = {
        {"a folder of another user",
         [&] { return ::geteuid() != 0 ? false : (fs::rename(moved, dataFolder), ::chown(dataFolder.c_str(), 4242, 4242) == 0); },
         L"Папка данных " + data + L" не используется (принадлежит другому пользователю)",
         L"Укажите в Kolvane.ini (DataFolder) свою папку или запускайте программу от имени владельца папки.",
         [&] {
             EXPECT_EQ(::chown(dataFolder.c_str(), 0, 0), 0);
             fs::rename(dataFolder, moved);
         }},
        {"a link to a folder that is not there",
         [&] {
             fs::create_directory_symlink(m_dir / "disk-not-mounted", dataFolder);
             return true;
         },
         L"Папка данных " + data + L" не используется (символическая ссылка на папку, которой нет)",
         L"Подключите диск или папку, на которую ведёт ссылка", [&] { fs::remove(dataFolder); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.make()) {
            ADD_FAILURE() << "the case needs root";
            continue;
        }
        const size_t shown = box.Shown().size();
        ini.Load(Utf8ToWide(programFolder.string() + "/"));
        paths = std::make_unique<CAppPaths>(&ini);
        EXPECT_EQ(OpenThroughPrompt(exePath, true), 2);
        ASSERT_EQ(box.Shown().size(), shown + 1);
        EXPECT_THAT(box.Shown().back().text, StartsWith(L"Ошибка при открытии базы данных.\n\n" + c.starts));
        EXPECT_THAT(box.Shown().back().text, HasSubstr(c.wayOut));
        EXPECT_THAT(box.Shown().back().text, Not(HasSubstr(L"саму папку (ту, на которую ведёт ссылка)")));
        EXPECT_FALSE(fs::exists(m_dir / "disk-not-mounted"));
        c.undo();
        EXPECT_EQ(ReadFileBytes(moved / "Kolvane.db3"), before);
        EXPECT_EQ(listed(), namesBefore);
    }
    // The link to the moved folder opens its database.
    fs::create_directory_symlink(moved, dataFolder);
    const size_t shown = box.Shown().size();
    ini.Load(Utf8ToWide(programFolder.string() + "/"));
    paths = std::make_unique<CAppPaths>(&ini);
    EXPECT_EQ(paths->GetDataFolder(), real);
    EXPECT_EQ(OpenThroughPrompt(exePath, true), 0);
    EXPECT_EQ(box.Shown().size(), shown);
    Close();
}

// A folder Kolvane.ini names that cannot be taken is told in the box with its
// reason and the way out, ending with 2, and no other folder is taken in its
// place: a file, a folder the user may not open, a folder missing under a
// place that cannot be written (a disk not mounted), links in a loop.
TEST_F(StartupPrompt, ANamedDataFolderThatCannotBeTakenIsToldInABoxAndNoOtherIsTaken)
{
    struct Case {
        const char* name;
        fs::path named;
        std::function<std::string()> make;  // why the case cannot be made here; empty: made
        std::wstring says;                  // what follows "Папка данных <named>/ "
        std::wstring wayOut;
    };
    const fs::path disk = m_dir / "media" / "DISK";
    // The default folder the start would take instead lies in the test's
    // own folder.
    struct DefaultFolder {
        explicit DefaultFolder(const fs::path& xdg)
        {
            if (const char* value = std::getenv("XDG_DATA_HOME"))
                before = value;
            ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        }
        ~DefaultFolder()
        {
            if (before)
                ::setenv("XDG_DATA_HOME", before->c_str(), 1);
            else
                ::unsetenv("XDG_DATA_HOME");
        }
        std::optional<std::string> before;
    } defaultFolder(m_dir / "xdg");
    std::optional<ReadOnlyFolder> readOnly;
    const Case cases[] = {
        {"a regular file", m_dir / "a file",
         [&] {
             WriteFileBytes(m_dir / "a file", "not a folder");
             return std::string();
         },
         L"не используется (это не папка, а файл, или на пути к ней файл)",
         L"Укажите в Kolvane.ini (DataFolder) папку с базой данных."},
        {"a folder beneath a regular file", m_dir / "a file" / "Kolvane",
         [&] {
             WriteFileBytes(m_dir / "a file", "not a folder");
             return std::string();
         },
         L"не используется (это не папка, а файл, или на пути к ней файл)",
         L"Укажите в Kolvane.ini (DataFolder) папку с базой данных."},
        {"a folder of mode 0000", m_dir / "closed",
         [&] {
             fs::create_directories(m_dir / "closed");
             fs::permissions(m_dir / "closed", fs::perms::none);
             return ::geteuid() == 0 ? std::string("root opens a folder of mode 0000") : std::string();
         },
         L"недоступна (нет прав на её открытие)", L"Дайте своему пользователю права на папку"},
        {"a folder missing on a disk that is not mounted", disk / "Kolvane",
         [&] {
             fs::create_directories(disk.parent_path());
             readOnly.emplace(disk.parent_path());
             return readOnly->ok() ? std::string() : std::string("the place above cannot be made read-only here");
         },
         L"не найдена: программа не создаёт вместо неё новую. Если папка лежит на диске, который сейчас не "
         L"подключён, подключите его",
         L"укажите в Kolvane.ini (DataFolder) папку, которую можно создать."},
        {"links in a loop", m_dir / "loop-a",
         [&] {
             fs::create_symlink(m_dir / "loop-b", m_dir / "loop-a");
             fs::create_symlink(m_dir / "loop-a", m_dir / "loop-b");
             return std::string();
         },
         L"не используется (символические ссылки на пути к ней ведут по кругу)",
         L"Исправьте ссылку так, чтобы она вела в папку данных"},
    };
    std::string notRun;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        readOnly.reset();
        if (const std::string why = c.make(); !why.empty()) {
            notRun += std::string(notRun.empty() ? "" : "; ") + c.name + ": " + why;
            continue;
        }
        WriteFileBytes(programFolder / "Kolvane.ini", "[Settings]\nDataFolder=" + c.named.string() + "\n");
        ini.Load(Utf8ToWide(programFolder.string() + "/"));
        paths = std::make_unique<CAppPaths>(&ini);
        const std::wstring named = Utf8ToWide(c.named.string()) + L"/";
        EXPECT_EQ(paths->GetDataFolder(), named);
        const size_t shown = box.Shown().size();
        EXPECT_EQ(OpenThroughPrompt(exePath, true), 2);
        ASSERT_EQ(box.Shown().size(), shown + 1);
        EXPECT_THAT(box.Shown().back().text,
                    StartsWith(L"Ошибка при открытии базы данных.\n\nПапка данных " + named + L" " + c.says));
        EXPECT_THAT(box.Shown().back().text, HasSubstr(c.wayOut));
        // Nothing is made in its place or beneath it.
        std::error_code error;
        EXPECT_FALSE(fs::exists(c.named / "Kolvane.db3", error));
        EXPECT_FALSE(fs::exists(c.named / "Kolvane-Update", error));
        EXPECT_FALSE(fs::exists(disk));
        EXPECT_FALSE(fs::exists(m_dir / "xdg"));
    }
    readOnly.reset();
    fs::permissions(m_dir / "closed", fs::perms::owner_all);
    EXPECT_EQ(ReadFileBytes(m_dir / "a file"), "not a folder");
    if (!notRun.empty())
        std::printf("not run here: %s\n", notRun.c_str());
}

}  // namespace
