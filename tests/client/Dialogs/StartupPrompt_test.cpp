// What the start tells before the main window exists, through the prompt
// the program installs first: a database that cannot be opened is told in a
// box whenever a display is there, and always on standard error; the box
// says why (a key that does not fit, a data folder that cannot be written).
#include <easylogging++.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Dialogs/MainDlg.h"
#include "client/DbTestEnv.h"
#include "fakes/FakeDesktop.h"
#include "support/ReadOnlyFolder.h"

using namespace kv::test;
using ::testing::HasSubstr;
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

// A data folder moved to a bigger disk with a link in its old place: the
// start neither opens the database through the link nor starts a new one
// elsewhere; it says which folder and the way out, and ends with 2.
TEST_F(StartupPrompt, ADataFolderThatIsALinkIsRefusedAndItsDatabaseLeftAsItIs)
{
    Open(exePath);
    Close();
    const fs::path moved = m_dir / "bigger-disk";
    fs::rename(dataFolder, moved);
    fs::create_directory_symlink(moved, dataFolder);
    const std::string before = ReadFileBytes(moved / "Kolvane.db3");
    const auto listed = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(moved))
            names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> namesBefore = listed();
    ini.Load(Utf8ToWide(programFolder.string() + "/"));
    paths = std::make_unique<CAppPaths>(&ini);
    ASSERT_EQ(paths->GetDataFolder(), Utf8ToWide(dataFolder.string()) + L"/");
    EXPECT_EQ(OpenThroughPrompt(exePath, true), 2);
    ASSERT_EQ(box.Shown().size(), 1u);
    EXPECT_THAT(box.Shown()[0].text, StartsWith(L"Ошибка при открытии базы данных.\n\nПапка данных " +
                                                Utf8ToWide(dataFolder.string()) +
                                                L"/ не используется (символическая ссылка)"));
    EXPECT_THAT(box.Shown()[0].text, HasSubstr(L"Укажите в Kolvane.ini (DataFolder) саму папку"));
    EXPECT_EQ(ReadFileBytes(moved / "Kolvane.db3"), before);
    EXPECT_EQ(listed(), namesBefore);
}

}  // namespace
