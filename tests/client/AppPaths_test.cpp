#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <easylogging++.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "AppPaths.h"
#include "LogSetup.h"
#include "shared/PrivateFiles.h"
#include "shared/TextConv.h"
#include "support/FileModes.h"
#include "support/OwnMountNamespace.h"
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

// A folder Kolvane.ini names is the data folder, made when missing; one that
// cannot be taken (a file in its place or on the way to it) is refused with
// its reason and stays the data folder: the default one is taken only when
// no folder is named.
TEST_F(AppPathsTest, IniMovesTheDataFolder)
{
    const fs::path data = dir / "Данные";
    fs::create_directories(data);
    WriteFileBytes(dir / "plain", "a file");
    const int plainMode = ModeOf(dir / "plain");
    const fs::path missing = dir / "missing" / "Аптека";
    struct Case {
        std::string value;
        fs::path folder;  // empty: the default folder
        std::string problem;
        eDataFolderRefusal refusal = eDataFolderRefusal::None;
    };
    const fs::path plainSub = dir / "plain" / "sub";
    for (const Case& c :
         {Case{data.string(), data, ""}, Case{data.string() + "/", data, ""}, Case{missing.string(), missing, ""},
          Case{"", {}, ""},
          Case{plainSub.string(), plainSub, plainSub.string() + "/: не папка", eDataFolderRefusal::NotFolder},
          Case{(dir / "plain").string(), dir / "plain", (dir / "plain").string() + "/: не папка",
               eDataFolderRefusal::NotFolder}}) {
        SCOPED_TRACE(c.value);
        const bool usable = !c.folder.empty() && c.refusal == eDataFolderRefusal::None;
        WriteFileBytes(program / "Kolvane.ini", "[Settings]\nDataFolder=" + c.value + "\n");
        CIniSettings ini;
        ini.Load(W(program));
        EXPECT_EQ(ini.IsDataFolderUsable(), usable);
        EXPECT_EQ(ini.IsDataFolderRefused(), c.refusal != eDataFolderRefusal::None);
        EXPECT_EQ(ini.GetDataFolderProblem(), c.problem);
        // The same folder named on a tool's command line is taken alike.
        CIniSettings named;
        named.Load(W(dir / "no ini here"));
        named.SetDataFolder(Utf8ToWide(c.value));
        EXPECT_EQ(named.GetDataFolder(), ini.GetDataFolder());
        EXPECT_EQ(named.IsDataFolderUsable(), usable);
        EXPECT_EQ(named.GetDataFolderProblem(), c.problem);
        CAppPaths paths(&ini);
        EXPECT_EQ(paths.GetDataFolderRefusal(), c.refusal);
        if (!c.folder.empty()) {
            EXPECT_EQ(paths.GetDbPath(), W(c.folder) + L"/Kolvane.db3");
            EXPECT_EQ(fs::is_directory(c.folder / "Kolvane-Update"), usable);
        } else {
            EXPECT_EQ(paths.GetDataFolder(), W(dir / "xdg") + L"/Brantex/Kolvane/");
        }
    }
    EXPECT_EQ(ReadFileBytes(dir / "plain"), "a file");
    EXPECT_EQ(ModeOf(dir / "plain"), plainMode);
    // A folder the INI file names is made private to the user, with its
    // missing parents; an existing one is left as it is.
    for (const fs::path& made : {missing.parent_path(), missing}) {
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    }
}

TEST(PrivateFolders, CreatedWithTheirParentsOrTheReasonGiven)
{
    TempDir dir;
    std::string error;
    EXPECT_TRUE(CreatePrivateFolders(W(dir / "a" / "b" / "c") + L"/", error));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    EXPECT_TRUE(CreatePrivateFolders(W(dir / "a" / "b"), error));  // exists already
    WriteFileBytes(dir / "f", "x");
    EXPECT_FALSE(CreatePrivateFolders(W(dir / "f" / "g"), error));
    EXPECT_EQ(error, "Not a directory");
    EXPECT_FALSE(CreatePrivateFolders(L"", error));
    EXPECT_FALSE(error.empty());
    fs::create_directories(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() != 0) {  // root passes every permission check
        EXPECT_FALSE(CreatePrivateFolders(W(dir / "locked" / "x"), error));
        EXPECT_EQ(error, "Permission denied");
    }
    fs::permissions(dir / "locked", fs::perms::owner_all);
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

TEST_F(AppPathsTest, FoldersItMakesArePrivateWhateverTheMask)
{
    ScopedUmask mask(022);
    fs::create_directories(dir / "xdg");
    chmod((dir / "xdg").c_str(), 0755);
    CIniSettings ini;
    ini.Load(W(program));
    CAppPaths paths(&ini);
    EXPECT_EQ(ModeOf(dir / "xdg"), 0755);  // not made by the program
    EXPECT_EQ(ModeOf(dir / "xdg" / "Brantex"), 0700);
    EXPECT_EQ(ModeOf(dir / "xdg" / "Brantex" / "Kolvane"), 0700);
    EXPECT_EQ(ModeOf(dir / "xdg" / "Brantex" / "Kolvane" / "Kolvane-Update"), 0700);
}

TEST_F(AppPathsTest, StartUpClosesWhatWasLeftOpenAndSaysSo)
{
    const fs::path data = dir / "xdg" / "Brantex" / "Kolvane";
    CIniSettings ini;
    ini.Load(W(program));
    CAppPaths paths(&ini);
    const fs::path logFile = kv::SetupLogging(data);
    ASSERT_FALSE(logFile.empty());
    struct Item {
        fs::path path;
        bool folder;
        mode_t start;
        mode_t after;
    };
    const Item items[] = {
        {data, true, 0755, 0700},
        {data / "Log", true, 0775, 0700},
        {data / "Log" / "KolvaneNew", true, 0700, 0700},
        {data / "Kolvane-Update", true, 0751, 0700},
        {data / "Kolvane.db3", false, 0644, 0600},
        {data / "Kolvane.db3-journal", false, 0664, 0600},
    };
    for (const Item& item : items) {
        if (!item.folder)
            WriteFileBytes(item.path, "x");
        ASSERT_EQ(chmod(item.path.c_str(), item.start), 0) << item.path;
    }
    MakeDataFolderPrivate(paths);
    MakeDataFolderPrivate(paths);  // a second start finds nothing to change
    kv::FlushLog();
    kv::SilenceLogging();

    const std::string log = ReadFileBytes(logFile);
    size_t warnings = 0;
    for (size_t at = log.find(" WARNING [default] "); at != std::string::npos; at = log.find(" WARNING [default] ", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 5u) << log;
    for (const Item& item : items) {
        SCOPED_TRACE(item.path);
        EXPECT_EQ(ModeOf(item.path), static_cast<int>(item.after));
        const bool named = log.find(item.path.string()) != std::string::npos;
        EXPECT_EQ(named, item.start != item.after) << log;
    }
    EXPECT_NE(log.find("0755 -> 0700): " + data.string() + "/\n"), std::string::npos) << log;
}

// A folder of the user's mounted in the place of "Log", "Log/KolvaneNew" or
// "Kolvane-Update" (a bind mount of the same file system) is not the
// program's: the start leaves its mode as it is and says so.
TEST_F(AppPathsTest, AFolderMountedInThePlaceOfAFolderOfTheProgramKeepsItsMode)
{
    OwnMountNamespace space;
    if (!space.problem.empty())
        GTEST_SKIP() << space.problem;
    const fs::path data = dir / "xdg" / "Brantex" / "Kolvane";
    const fs::path places[] = {data / "Log", data / "Log" / "KolvaneNew", data / "Kolvane-Update"};
    for (const fs::path& place : places) {
        SCOPED_TRACE(place);
        fs::remove_all(dir / "xdg");
        CIniSettings ini;
        ini.Load(W(program));
        CAppPaths paths(&ini);
        fs::create_directories(data / "Log" / "KolvaneNew");
        const fs::path mine = dir / ("mine-" + place.filename().string());
        fs::create_directories(mine);
        ASSERT_EQ(chmod(mine.c_str(), 0755), 0);
        if (::mount(mine.c_str(), place.c_str(), nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << "no bind mount: " << std::strerror(errno);
        // The log goes elsewhere, so that what is mounted stays untouched.
        const fs::path logFile = kv::SetupLogging(dir / "log");
        ASSERT_FALSE(logFile.empty());
        MakeDataFolderPrivate(paths);
        kv::FlushLog();
        kv::SilenceLogging();
        EXPECT_EQ(ModeOf(place), 0755);
        EXPECT_NE(ReadFileBytes(logFile).find("Права не изменены (в её месте смонтирована другая папка): " +
                                              place.string() + "/"),
                  std::string::npos)
            << ReadFileBytes(logFile);
        ASSERT_EQ(::umount2(place.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        EXPECT_EQ(ModeOf(mine), 0755);
    }
}

// The folders the program makes private as links to folders of the user's:
// the data folder's link is resolved once and its real folder used; the
// update folder and "Log" as links are never followed, emptied or made
// private, and the start names each link it left alone.
TEST_F(AppPathsTest, FoldersOfTheProgramThatAreLinksAreNeverFollowed)
{
    const fs::path outside = dir / "bigger-disk";
    auto userFolder = [&](const char* name) {
        const fs::path folder = outside / name;
        fs::create_directories(folder);
        WriteFileBytes(folder / "user.txt", name);
        chmod(folder.c_str(), 0755);
        return folder;
    };
    fs::create_directories(dir / "named");
    const fs::path named = dir / "named" / "data";
    fs::create_directory_symlink(userFolder("named"), named);
    WriteFileBytes(program / "Kolvane.ini", "[Settings]\nDataFolder=" + named.string() + "\n");
    CIniSettings ini;
    ini.Load(W(program));
    EXPECT_TRUE(ini.IsDataFolderUsable());
    EXPECT_FALSE(ini.IsDataFolderRefused());
    EXPECT_EQ(ini.GetDataFolderProblem(), "");
    CAppPaths linked(&ini);
    const fs::path real = fs::canonical(outside / "named");
    EXPECT_EQ(linked.GetDataFolder(), W(real) + L"/");
    EXPECT_EQ(linked.GetDataFolderRefusal(), eDataFolderRefusal::None);
    EXPECT_TRUE(fs::is_directory(real / "Kolvane-Update"));
    const fs::path data = dir / "xdg" / "Brantex" / "Kolvane";
    EXPECT_FALSE(fs::exists(data)) << "the default folder is not taken in the link's place";

    WriteFileBytes(program / "Kolvane.ini", "[Settings]\n");
    CIniSettings defaults;
    defaults.Load(W(program));
    CAppPaths paths(&defaults);
    ASSERT_EQ(paths.GetDataFolder(), W(data) + L"/");
    EXPECT_EQ(paths.GetDataFolderRefusal(), eDataFolderRefusal::None);
    fs::remove_all(data / "Kolvane-Update");
    fs::create_directory_symlink(userFolder("update"), data / "Kolvane-Update");
    fs::create_directory_symlink(userFolder("log"), data / "Log");
    EXPECT_TRUE(kv::SetupLogging(data).empty());
    fs::create_directories(dir / "own-log");
    const fs::path logFile = kv::SetupLogging(dir / "own-log");
    ASSERT_FALSE(logFile.empty());
    MakeDataFolderPrivate(linked);
    MakeDataFolderPrivate(paths);
    CAppPaths again(&defaults);
    CAppPaths linkedAgain(&ini);
    kv::FlushLog();
    kv::SilenceLogging();

    for (const char* name : {"update", "log"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ModeOf(outside / name), 0755);
        EXPECT_EQ(std::distance(fs::directory_iterator(outside / name), fs::directory_iterator()), 1);
        EXPECT_EQ(ReadFileBytes(outside / name / "user.txt"), name);
    }
    // The real folder is the data folder: private, the user's file kept.
    EXPECT_EQ(ModeOf(real), 0700);
    EXPECT_EQ(ReadFileBytes(real / "user.txt"), "named");
    const std::string log = ReadFileBytes(logFile);
    EXPECT_NE(log.find("Папка данных " + named.string() + "/ ведёт в " + real.string() + "/; используется эта папка"),
              std::string::npos)
        << log;
    for (const fs::path& link : {data / "Kolvane-Update", data / "Log"})
        EXPECT_NE(log.find(" ERROR [default] Права не изменены (символическая ссылка): " + link.string() + "/\n"),
                  std::string::npos)
            << log;
}

// A link to a disk not mounted now holds the user's data, however the
// folder is named through it: it stays the data folder (refused), and
// neither the default folder nor one beneath the link's target is made.
TEST_F(AppPathsTest, ALinkLeadingNowhereIsRefusedAlsoOnTheWayToTheFolder)
{
    const fs::path target = dir / "disk-not-mounted";
    const fs::path link = dir / "data";
    fs::create_directory_symlink(target, link);
    for (const std::string& value : {link.string(), link.string() + "/.", link.string() + "/Аптека"}) {
        SCOPED_TRACE(value);
        WriteFileBytes(program / "Kolvane.ini", "[Settings]\nDataFolder=" + value + "\n");
        CIniSettings ini;
        ini.Load(W(program));
        EXPECT_FALSE(ini.IsDataFolderUsable());
        EXPECT_TRUE(ini.IsDataFolderRefused());
        CAppPaths paths(&ini);
        EXPECT_EQ(paths.GetDataFolderRefusal(), eDataFolderRefusal::DeadLink);
        EXPECT_EQ(paths.GetDataFolder(), Utf8ToWide(value) + L"/");
        EXPECT_THAT(WideToUtf8(DataFolderRefusalText(paths.GetDataFolderPlace())),
                    ::testing::HasSubstr("(символическая ссылка на папку, которой нет)"));
        MakeDataFolderPrivate(paths);
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(dir / "xdg" / "Brantex" / "Kolvane"));
    }
}

// The calling thread as another user for the file system where the test
// runs as root, whom modes do not stop (setfsuid drops the file
// capabilities with it); back at the end. Nothing for another user.
class OtherFileSystemUser {
public:
    OtherFileSystemUser()
    {
        if (::geteuid() != 0)
            return;
        m_previous = static_cast<int>(::syscall(SYS_setfsuid, kNobody));
        m_changed = static_cast<int>(::syscall(SYS_setfsuid, -1)) == kNobody;
    }
    ~OtherFileSystemUser()
    {
        if (m_changed)
            ::syscall(SYS_setfsuid, m_previous);
    }
    OtherFileSystemUser(const OtherFileSystemUser&) = delete;
    OtherFileSystemUser& operator=(const OtherFileSystemUser&) = delete;
    bool ok() const { return ::geteuid() != 0 || m_changed; }

private:
    static constexpr int kNobody = 65534;
    int m_previous = 0;
    bool m_changed = false;
};

// A refused data folder is told in Russian with its real reason: a folder
// on the way that cannot be entered is named (the user may own the data
// folder beneath it), links leading round in a loop are told as such
// wherever they stand on the way, and a reason the system gives in English
// reaches the user in Russian.
TEST_F(AppPathsTest, ARefusedDataFolderIsToldWithItsRealReasonInRussian)
{
    // A folder the user owns under a folder closed to the user; the way to
    // that folder is open to every user.
    fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    const fs::path closed = dir / "closed";
    fs::create_directories(closed / "data");
    fs::permissions(closed, fs::perms::none);
    DataFolderPlace underClosed;
    {
        OtherFileSystemUser user;
        ASSERT_TRUE(user.ok());
        underClosed = PlaceDataFolder(W(closed / "data"));
    }
    fs::permissions(closed, fs::perms::owner_all);
    EXPECT_EQ(underClosed.refusal, eDataFolderRefusal::ClosedOnTheWay);
    EXPECT_EQ(underClosed.onTheWay, W(closed) + L"/");
    const std::string closedText = WideToUtf8(DataFolderRefusalText(underClosed));
    EXPECT_THAT(closedText, ::testing::HasSubstr("в папку " + closed.string() + "/ на пути к ней"));
    EXPECT_THAT(closedText, ::testing::Not(::testing::HasSubstr("владельца")));
    // The folder itself closed: its owner is the way out, as before.
    fs::create_directories(dir / "shut");
    fs::permissions(dir / "shut", fs::perms::none);
    DataFolderPlace shut;
    {
        OtherFileSystemUser user;
        shut = PlaceDataFolder(W(dir / "shut"));
    }
    fs::permissions(dir / "shut", fs::perms::owner_all);
    fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::remove);
    EXPECT_EQ(shut.refusal, eDataFolderRefusal::NoAccess);

    // Links that lead round in a loop, as the folder, on the way to it, or
    // above a folder not made yet.
    fs::create_directory_symlink(dir / "loop-b", dir / "loop-a");
    fs::create_directory_symlink(dir / "loop-a", dir / "loop-b");
    fs::create_directory_symlink("self", dir / "self");
    fs::create_directory_symlink("deeper/sub", dir / "deeper");
    fs::create_directory_symlink(dir / "loop-a", dir / "to-loop");
    fs::create_directories(dir / "real");
    for (const fs::path& named :
         {dir / "loop-a", dir / "loop-a" / "data", dir / "loop-a" / "new" / "data", dir / "loop-a" / ".",
          dir / "self", dir / "self" / "data", dir / "deeper", dir / "deeper" / "data", dir / "to-loop" / "data",
          dir / "real" / ".." / "loop-a" / "data", fs::path(dir.path().string() + "/loop-a/")}) {
        SCOPED_TRACE(named.string());
        const DataFolderPlace place = PlaceDataFolder(W(named));
        EXPECT_EQ(place.refusal, eDataFolderRefusal::LinkLoop);
        EXPECT_THAT(WideToUtf8(DataFolderRefusalText(place)),
                    ::testing::HasSubstr("(символические ссылки на пути к ней ведут по кругу)"));
    }

    // Reasons the system words in English.
    const struct {
        int error;
        std::string russian;
    } reasons[] = {
        {ENOSPC, "на диске не осталось места"}, {EDQUOT, "на диске не осталось места"},
        {EACCES, "нет прав на доступ"},        {EROFS, "диск открыт только для чтения"},
        {EIO, "ошибка чтения или записи на диске"}, {EOVERFLOW, "ошибка системы " + std::to_string(EOVERFLOW)},
    };
    for (const auto& r : reasons) {
        SCOPED_TRACE(r.error);
        EXPECT_EQ(PrivatePlaceRefusal(r.error), r.russian);
    }
}

// A data folder not made yet on a full disk is refused in Russian, naming
// the folder (a disk of the test's own: a small memory file system).
TEST_F(AppPathsTest, ADataFolderOnAFullDiskIsToldInRussian)
{
    OwnMountNamespace space;
    if (!space.problem.empty())
        GTEST_SKIP() << space.problem;
    const fs::path disk = dir / "disk";
    fs::create_directories(disk);
    if (::mount("kolvane-test", disk.c_str(), "tmpfs", 0, "size=64k,nr_inodes=3") != 0)
        GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    // Every inode taken: no folder can be made there.
    for (int i = 0; i < 8; ++i)
        ::mkdir((disk / ("f" + std::to_string(i))).c_str(), 0700);
    const DataFolderPlace place = PlaceDataFolder(W(disk / "data"));
    EXPECT_EQ(place.refusal, eDataFolderRefusal::Unusable);
    const std::string text = WideToUtf8(DataFolderRefusalText(place));
    EXPECT_THAT(text, ::testing::HasSubstr((disk / "data").string() + "/ не используется (на диске не осталось места)"));
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("No space")));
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
