#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "AppPaths.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"

using namespace kv::test;
namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p)
{
    return Utf8ToWide(p.string());
}

class AppPathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(program);
        setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }

    TempDir dir;
    fs::path program = dir / "opt" / "kolvane";
};

TEST_F(AppPathsTest, WithoutIniTheDataFolderIsTheXdgDefault)
{
    CIniSettings ini;
    ini.Load(W(program));
    EXPECT_EQ(ini.GetIniPath(), W(program) + L"/Kolvane.ini");
    EXPECT_TRUE(ini.GetDataFolder().empty());
    EXPECT_FALSE(ini.IsDataFolderUsable());

    CAppPaths paths(&ini);
    const std::wstring data = W(dir / "xdg") + L"/Brantex/Kolvane/";
    EXPECT_EQ(paths.GetDataFolder(), data);
    EXPECT_EQ(paths.GetDbPath(), data + L"Kolvane.db3");
    EXPECT_EQ(paths.GetDbFileName(), L"Kolvane.db3");
    EXPECT_EQ(paths.GetUpdateFolder(), data + L"Kolvane-Update/");
    EXPECT_EQ(paths.GetUpdateInfoFile(), data + L"Kolvane-Update/updateinfo.dat");
    EXPECT_EQ(paths.GetLogFolder(), data + L"Log/KolvaneNew/");
    EXPECT_EQ(paths.GetProgramFolder(), W(program) + L"/");
    EXPECT_TRUE(fs::is_directory(dir / "xdg" / "Brantex" / "Kolvane" / "Kolvane-Update"));
    // The running executable.
    EXPECT_EQ(paths.GetExePath(), Utf8ToWide(fs::read_symlink("/proc/self/exe").string()));
    EXPECT_EQ(paths.GetExeName(), Utf8ToWide(fs::read_symlink("/proc/self/exe").filename().string()));
    paths.Clear();
    EXPECT_TRUE(paths.GetDbPath().empty());
}

TEST_F(AppPathsTest, HomeDefaultWhenXdgIsUnset)
{
    unsetenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(GetDefaultDataFolder(), Utf8ToWide(home) + L"/.local/share/Brantex/Kolvane/");
}

TEST_F(AppPathsTest, IniMovesTheDataFolder)
{
    const fs::path data = dir / "Данные";
    fs::create_directories(data);
    struct Case {
        std::string value;
        bool usable;
    };
    for (const Case& c : {Case{data.string(), true}, Case{data.string() + "/", true},
                          Case{(dir / "missing").string(), false}, Case{"", false}}) {
        WriteFileBytes(program / "Kolvane.ini", "[Settings]\nDataFolder=" + c.value + "\n");
        CIniSettings ini;
        ini.Load(W(program));
        EXPECT_EQ(ini.IsDataFolderUsable(), c.usable) << c.value;
        CAppPaths paths(&ini);
        if (c.usable) {
            EXPECT_EQ(paths.GetDbPath(), W(data) + L"/Kolvane.db3");
            EXPECT_TRUE(fs::is_directory(data / "Kolvane-Update"));
        } else {
            EXPECT_EQ(paths.GetDataFolder(), W(dir / "xdg") + L"/Brantex/Kolvane/") << c.value;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(AppPathsTest, BrokenIniGivesTheDefaults)
{
    WriteFileBytes(program / "Kolvane.ini", std::string("\xFF\xFE[\x00S\x00", 6));
    CIniSettings ini;
    ini.Load(W(program));
    EXPECT_FALSE(ini.IsDataFolderUsable());
    fs::remove(program / "Kolvane.ini");
    fs::create_directories(program / "Kolvane.ini");
    ini.Load(W(program));
    EXPECT_FALSE(ini.IsDataFolderUsable());
    EXPECT_TRUE(ini.GetDataFolder().empty());
}

TEST(PathHelpers, FolderOfPathAndLanDownloadPath)
{
    EXPECT_EQ(GetFolderOfPath(L"/opt/k/kolvane"), L"/opt/k/");
    EXPECT_EQ(GetFolderOfPath(L"kolvane"), L"");
    EXPECT_EQ(GetFolderOfPath(L"/"), L"/");
    EXPECT_EQ(GetLanDownloadFilePath(L"/opt/k/", L"sub/dir/file.dat"), L"/opt/k/file.dat");
    EXPECT_EQ(GetLanDownloadFilePath(L"/opt/k/", L"..\\..\\etc\\passwd"), L"/opt/k/passwd");
    EXPECT_EQ(GetLanDownloadFilePath(L"/opt/k/", L"/abs/Файл.txt"), L"/opt/k/Файл.txt");
    EXPECT_EQ(GetLanDownloadFilePath(L"name.zip"), GetProgramFolder() + L"name.zip");
    EXPECT_EQ(GetProgramFolder(), GetFolderOfPath(GetProgramExecutablePath()));
}

}  // namespace
