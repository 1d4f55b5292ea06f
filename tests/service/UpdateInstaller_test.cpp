/*
 * Runs CKVUpdateInstaller against a temporary folder tree and checks the result on disk and in the
 * log. The fixture describes one update: tests put files in the download folder together with
 * matching items, and may then spoil an item, a file or a setting. An installation runs in stages,
 * with LoadFileContents reading and checking the downloads before UpdateAppFiles touches the
 * program folder, so a test can tell a refusal while loading from a rollback while replacing. The
 * later tests use real child processes for the waiting, starting and ending of programs, and find
 * out what was started from a record that a small shell script writes.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "InstallerTestSupport.h"
#include "ServiceTestSupport.h"
#include "service/UpdateInstaller.h"
#include "shared/FileUtils.h"
#include "shared/TextConv.h"

using namespace kv::test;
namespace fs = std::filesystem;

namespace {

// The mask drops the file type but keeps the set-id and sticky bits with the permissions. A
// missing file gives 0, which fails a comparison with a real mode.
mode_t ModeOf(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A missing file gives -1 rather than 0, because 0 is a valid time that one of the tests expects.
int64_t MTimeOf(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

// The mode is set by chmod after the write, since the umask can narrow a mode given at creation
// but does not affect chmod.
void WriteWithMode(const fs::path& path, const std::string& bytes, mode_t mode)
{
    WriteFileBytes(path, bytes);
    ::chmod(path.c_str(), mode);
}

class UpdateInstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetAnsiCodePage(1251);
        fs::create_directories(program);
        fs::create_directories(downloads);
        // TargetFolder and the wide ProgramFolder below name the same folder, both with a closing
        // slash; a test that wants a mismatch changes TargetFolder afterwards.
        update.TargetFolder = program.string() + "/";
        update.UpdateFolder = downloads.string() + "/";
        settings.ProgramFolder = Utf8ToWide(program.string()) + L"/";
        settings.SiblingExecutable = settings.ProgramFolder + L"MarvelloApp";
        // Short, so that the test that runs into the time limit ends quickly; the test in which
        // the client ends by itself raises it.
        settings.WaitTimeoutMs = 300;
    }

    // A downloaded file and its item.
    void AddFile(const std::string& name, const std::string& bytes, int64_t modified, bool isUpdate = true)
    {
        // File and item are made from the same bytes, so they agree until a test changes one of
        // them.
        WriteFileBytes(downloads / name, bytes);
        update.FilesInfo.AddUpdateFileItem(ItemFor(name, bytes, modified, isUpdate));
    }

    // Must stay ahead of the two paths: members are initialised in the order of declaration, and
    // both paths are built from it.
    TempDir dir;
    LogScope log;
    fs::path program = dir / "program";
    fs::path downloads = dir / "data" / "Kolvane-Update";
    CKVUpdate update;
    UpdateInstallerSettings settings;
};

}  // namespace

TEST_F(UpdateInstallerTest, ReplacesFilesKeepingModesAndStampsTheirTimes)
{
    WriteWithMode(program / "kolvane", "old client", 0750);
    WriteWithMode(program / "readme.txt", "old text", 0640);
    // A backup left from before must neither stop the replacement nor survive it; the loop over
    // the .old names checks the latter.
    WriteFileBytes(program / "readme.txt.old", "stale backup");
    WriteFileBytes(program / "skipped.txt", "kept");
    AddFile("kolvane", "new client", 1700000000);
    // Time 0 is the start of 1970 and has to be applied like any other, not taken as "no time
    // given".
    AddFile("readme.txt", "new text", 0);
    AddFile("ravolt32", "new updater", 1600000000);
    AddFile("notes.txt", "added", 1650000000);
    AddFile("skipped.txt", "never", 1, false);

    CKVUpdateInstaller installer(update, settings);
    ASSERT_TRUE(installer.CheckTargetFolder());
    ASSERT_TRUE(installer.LoadFileContents());
    ASSERT_TRUE(installer.UpdateAppFiles());

    EXPECT_EQ(ReadFileBytes(program / "kolvane"), "new client");
    EXPECT_EQ(ReadFileBytes(program / "readme.txt"), "new text");
    EXPECT_EQ(ReadFileBytes(program / "ravolt32"), "new updater");
    EXPECT_EQ(ReadFileBytes(program / "notes.txt"), "added");
    EXPECT_EQ(ReadFileBytes(program / "skipped.txt"), "kept");
    // A replaced file keeps its mode; a new one gets 0755 when it is one of
    // the program's executables, else 0644 (whatever the umask).
    EXPECT_EQ(ModeOf(program / "kolvane"), 0750u);
    EXPECT_EQ(ModeOf(program / "readme.txt"), 0640u);
    EXPECT_EQ(ModeOf(program / "ravolt32"), 0755u);
    EXPECT_EQ(ModeOf(program / "notes.txt"), 0644u);
    // "Modified" is seconds since 1970 in UTC, given to the file unchanged.
    EXPECT_EQ(MTimeOf(program / "kolvane"), 1700000000);
    EXPECT_EQ(MTimeOf(program / "readme.txt"), 0);
    EXPECT_EQ(MTimeOf(program / "notes.txt"), 1650000000);
    for (const char* name : {"kolvane.old", "readme.txt.old", "ravolt32.old", "notes.txt.old"})
        EXPECT_FALSE(fs::exists(program / name)) << name;

    const std::string text = log.Text();
    EXPECT_NE(text.find("Обновление файла " + downloads.string() + "/kolvane"), std::string::npos);
    EXPECT_NE(text.find("Файл пропущен из-за настроек обновления. skipped.txt"), std::string::npos);
}

// A write that fails on the third file puts the installation back as it was:
// replaced files return from their backups, added files are deleted.
TEST_F(UpdateInstallerTest, AWriteFailurePutsEveryFileBack)
{
    WriteWithMode(program / "kolvane", "old client", 0755);
    WriteWithMode(program / "lib.so", "old lib", 0644);
    AddFile("kolvane", "new client", 1700000000);
    AddFile("added.txt", "added", 1700000000);
    AddFile("lib.so", "new lib that fails", 1700000000);
    AddFile("later.txt", "never written", 1700000000);

    // Items are written in the order they were added, so the third write is lib.so: by then
    // kolvane is replaced and added.txt is new, which covers both kinds of undoing, while
    // later.txt is not reached.
    FailingWriter writer(3);
    CKVUpdateInstaller installer(update, settings);
    installer.SetFileWriter(&writer);
    ASSERT_TRUE(installer.LoadFileContents());
    EXPECT_FALSE(installer.UpdateAppFiles());

    EXPECT_EQ(ReadFileBytes(program / "kolvane"), "old client");
    EXPECT_EQ(ReadFileBytes(program / "lib.so"), "old lib");
    EXPECT_EQ(ModeOf(program / "kolvane"), 0755u);
    for (const char* name : {"added.txt", "later.txt", "kolvane.old", "lib.so.old", "added.txt.old"})
        EXPECT_FALSE(fs::exists(program / name)) << name;
    const std::string text = log.Text();
    EXPECT_NE(text.find("Ошибка обновления: Не удалось записать данные в файл или данные записаны частично. " +
                        (program / "lib.so").string() + " Код ошибки " + std::to_string(ENOSPC)),
              std::string::npos);
    EXPECT_NE(text.find("Обновление отменено: файлы программы восстановлены."), std::string::npos);
}

// A target that is a folder is neither moved nor deleted; the file's
// creation fails and the files before it are put back.
TEST_F(UpdateInstallerTest, AFolderInTheWayFailsTheCreationAndIsLeftAlone)
{
    WriteWithMode(program / "kolvane", "old client", 0755);
    // The inner folder makes the target non-empty and shows afterwards whether its contents were
    // disturbed.
    fs::create_directories(program / "plugin" / "inner");
    AddFile("kolvane", "new client", 1700000000);
    AddFile("plugin", "file", 1700000000);

    CKVUpdateInstaller installer(update, settings);
    ASSERT_TRUE(installer.LoadFileContents());
    EXPECT_FALSE(installer.UpdateAppFiles());
    EXPECT_TRUE(fs::is_directory(program / "plugin" / "inner"));
    EXPECT_EQ(ReadFileBytes(program / "kolvane"), "old client");
    // EEXIST is what an exclusive creation reports for a name already taken; opening a folder for
    // writing without that flag would give EISDIR.
    EXPECT_NE(log.Text().find("Ошибка обновления: Не удалось создать файл. " + (program / "plugin").string() +
                              std::string(" Код ошибки ") + std::to_string(EEXIST)),
              std::string::npos);
}

// Every file to update must be there with its size and MD5 before anything
// is replaced.
TEST_F(UpdateInstallerTest, LoadsContentsOnlyWhenSizeAndChecksumMatch)
{
    // Each change is made after the file and its item exist, and may alter the item, the disk or
    // both.
    struct Case {
        const char* what;
        std::function<void(CKVUpdateFileItem&)> change;
        bool loads;
    };
    const Case cases[] = {
        {"as downloaded", [](CKVUpdateFileItem&) {}, true},
        {"checksum differs", [](CKVUpdateFileItem& i) { i.MD5 = std::string(32, '0'); }, false},
        {"checksum in upper case", [](CKVUpdateFileItem& i) { i.MD5 = ToUpperA(i.MD5); }, true},
        {"no checksum", [](CKVUpdateFileItem& i) { i.MD5.clear(); }, false},
        {"size differs", [](CKVUpdateFileItem& i) { i.SizeByte += 1; }, false},
        {"size beyond the limit", [](CKVUpdateFileItem& i) { i.SizeByte = int64_t{1} << 40; }, false},
        {"negative size", [](CKVUpdateFileItem& i) { i.SizeByte = -1; }, false},
        {"only the temporary file",
         [this](CKVUpdateFileItem& i) {
             // Nothing is left under the final name, so loading succeeds only if it finds the
             // bytes through TempFileName.
             fs::rename(downloads / i.FileName, downloads / "tmp123");
             i.TempFileName = "tmp123";
         },
         true},
        {"missing", [this](CKVUpdateFileItem& i) { fs::remove(downloads / i.FileName); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture: the list is emptied, and AddFile writes kolvane anew, which
        // also brings it back after a case that renamed or removed it.
        update.FilesInfo.Clear();
        AddFile("kolvane", "client bytes", 1);
        AddFile("skip", "x", 1, false);
        fs::remove(downloads / "skip");  // a skipped file is not read
        c.change(*update.FilesInfo.At(0));
        CKVUpdateInstaller installer(update, settings);
        EXPECT_EQ(installer.LoadFileContents(), c.loads);
        // The contents are looked at only after a successful load; index 0 is kolvane, the first
        // item added.
        if (c.loads) {
            EXPECT_EQ(std::string(installer.Contents()[0].begin(), installer.Contents()[0].end()), "client bytes");
        }
    }
    EXPECT_NE(log.Text().find("Обнаружено расхождение в данных файла: kolvane"), std::string::npos);
}

TEST_F(UpdateInstallerTest, RefusesADescriptionForAnotherFolder)
{
    CKVUpdateInstaller installer(update, settings);
    EXPECT_TRUE(installer.CheckTargetFolder());
    // The other folder exists, so the refusal comes from the difference and not from a missing
    // folder.
    fs::create_directories(dir / "elsewhere");
    // The installer was built before this change, so the check has to read the description when it
    // is called.
    update.TargetFolder = (dir / "elsewhere").string() + "/";
    EXPECT_FALSE(installer.CheckTargetFolder());
    update.TargetFolder = "";
    EXPECT_FALSE(installer.CheckTargetFolder());
    EXPECT_NE(log.Text().find("Папка программы в описании обновления не совпадает"), std::string::npos);
}

TEST_F(UpdateInstallerTest, WaitsForTheClientUntilItEndsOrTheTimeLimit)
{
    CKVUpdateInstaller installer(update, settings);
    // Id 0 names no client, and kill() would take it as the caller's own process group; the call
    // just has to return.
    installer.SetClientProcessId(0);
    installer.WaitForProcessId();

    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    installer.SetClientProcessId(child);
    auto started = std::chrono::steady_clock::now();
    installer.WaitForProcessId();
    // Slightly under the 300 ms limit, to allow for coarse timing.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
    EXPECT_NE(log.Text().find(std::string("Ожидание завершения процесса с ID ") + std::to_string(child) + " завершилось по таймауту"),
              std::string::npos);

    // The client ends during the wait.
    settings.WaitTimeoutMs = 20000;
    CKVUpdateInstaller patient(update, settings);
    patient.SetClientProcessId(child);
    std::thread killer([child] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(child, SIGTERM);
    });
    started = std::chrono::steady_clock::now();
    patient.WaitForProcessId();
    // The killed child stays a zombie until the waitpid below, and a zombie still answers
    // kill(pid, 0). The wait must therefore count it as ended, or it would last the full 20
    // seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // A thread still joinable when destroyed would terminate the whole test program.
    killer.join();
    int status = 0;
    ::waitpid(child, &status, 0);
}

namespace {

// A stand-in program that records its arguments and working folder, then
// ends.
void WriteStandIn(const fs::path& path, const fs::path& record)
{
    // The record is one line: the working folder, a space, then the arguments joined by spaces.
    WriteFileBytes(path, "#!/bin/sh\necho \"$(pwd) $*\" > '" + record.string() + "'\n");
    ::chmod(path.c_str(), 0755);
}

// Polls for about 5 seconds at most. The size is checked too, because the shell creates the file
// before echo fills it.
bool WaitForFile(const fs::path& path)
{
    for (int i = 0; i < 500; ++i) {
        if (fs::exists(path) && fs::file_size(path) > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

// Only the program's own executables are started, from the program folder.
TEST_F(UpdateInstallerTest, StartsTheProgramsOwnClientWhateverTheDescriptionNames)
{
    WriteStandIn(program / "kolvane", dir / "client.txt");
    for (const char* app : {"kolvane", "../../bin/sh", "/bin/sh", ""}) {
        SCOPED_TRACE(app);
        // Without this, the record of the previous round would satisfy the wait at once.
        fs::remove(dir / "client.txt");
        update.AppToRun = app;
        // The quotes must be gone from the record, but since $* joins with spaces it cannot show
        // that "a b" arrived as one argument.
        update.Params = "-x \"a b\"";
        CKVUpdateInstaller installer(update, settings);
        EXPECT_TRUE(installer.RunUpdatedApp(eRunType::AfterUpdate));
        ASSERT_TRUE(WaitForFile(dir / "client.txt"));
        EXPECT_EQ(ReadFileBytes(dir / "client.txt"), program.string() + " -x a b\n");
    }
    fs::remove(program / "kolvane");
    update.AppToRun = "kolvane";
    CKVUpdateInstaller installer(update, settings);
    EXPECT_FALSE(installer.RunUpdatedApp(eRunType::Normal));
    EXPECT_NE(log.Text().find("Не удалось запустить программу после обновления. "), std::string::npos);
}

// Only the user's processes of the configured sibling executable are ended,
// and it is started again from the program folder.
TEST_F(UpdateInstallerTest, EndsAndRestartsOnlyTheConfiguredSiblingProgram)
{
    // Real binaries are needed here: for a script, /proc/<pid>/exe would point to the shell
    // instead of the file in the program folder.
    fs::copy_file("/bin/sleep", program / "MarvelloApp");
    fs::copy_file("/bin/sleep", dir / "other-sleep");
    auto spawn = [](const fs::path& exe) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(exe.c_str(), exe.c_str(), "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    };
    // No sibling is running yet, so there is nothing to end and the answer is false.
    EXPECT_FALSE(TerminateMarvelloProcesses(settings));
    const pid_t sibling = spawn(program / "MarvelloApp");
    const pid_t other = spawn(dir / "other-sleep");
    // Both have reached their executables.
    for (auto [pid, exe] : {std::pair{sibling, program / "MarvelloApp"}, std::pair{other, dir / "other-sleep"}}) {
        std::error_code error;
        // Between fork and exec a child still shows the test's own executable, and a search by
        // path would miss it. A failed read gives an empty path and is tried again, for about 5
        // seconds in all.
        for (int i = 0; i < 1000 && fs::read_symlink(std::string("/proc/") + std::to_string(pid) + "/exe", error) != exe; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(TerminateMarvelloProcesses(settings));
    int status = 0;
    // WNOHANG does not wait, so this holds only if the sibling had already ended when the call
    // returned.
    EXPECT_EQ(::waitpid(sibling, &status, WNOHANG), sibling);
    // A result of 0 means the child exists and has not ended.
    EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0);
    ::kill(other, SIGKILL);
    ::waitpid(other, &status, 0);

    fs::remove(program / "MarvelloApp");
    WriteStandIn(program / "MarvelloApp", dir / "sibling.txt");
    CKVUpdateInstaller installer(update, settings);
    EXPECT_TRUE(installer.StartMarvello());
    ASSERT_TRUE(WaitForFile(dir / "sibling.txt"));
    // No arguments are passed, so only the space after the folder remains before the line end.
    EXPECT_EQ(ReadFileBytes(dir / "sibling.txt"), program.string() + " \n");
}
