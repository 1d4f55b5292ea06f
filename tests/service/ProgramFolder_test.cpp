// Ravolt32 works beneath its program folder and the update folder only: a
// linked subfolder or file leads nowhere. After a successful update the
// verified copies leave the update folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "InstallerTestSupport.h"
#include "ServiceTestSupport.h"
#include "service/UpdateInstaller.h"
#include "shared/FileReplacement.h"
#include "shared/TextConv.h"

using namespace kv::test;
namespace fs = std::filesystem;

namespace {

class ProgramFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetAnsiCodePage(1251);
        fs::create_directories(program);
        fs::create_directories(downloads);
        fs::create_directories(outside);
        update.TargetFolder = program.string() + "/";
        update.UpdateFolder = downloads.string() + "/";
        settings.ProgramFolder = Utf8ToWide(program.string()) + L"/";
        settings.SiblingExecutable = settings.ProgramFolder + L"MarvelloApp";
    }
    void TearDown() override { kv::files::UseOpenat2(true); }

    void AddFile(const std::string& name, const std::string& bytes)
    {
        fs::create_directories((downloads / name).parent_path());
        WriteFileBytes(downloads / name, bytes);
        update.FilesInfo.AddUpdateFileItem(ItemFor(name, bytes));
    }

    TempDir dir;
    LogScope log;
    fs::path program = dir / "program";
    fs::path downloads = dir / "data" / "Kolvane-Update";
    fs::path outside = dir / "outside";
    CKVUpdate update;
    UpdateInstallerSettings settings;
};

}  // namespace

// "lib" is a link to a folder outside, "notes.txt" a link to a file outside:
// the update writes through neither, fails, and leaves the installation as it
// was; with openat2 and with the walk part by part alike.
TEST_F(ProgramFolder, ALinkedSubfolderOrFileReceivesNothing)
{
    WriteFileBytes(program / "kolvane", "old client");
    fs::create_directory_symlink(outside, program / "lib");
    WriteFileBytes(outside / "notes.txt", "outside notes");
    fs::create_symlink(outside / "notes.txt", program / "notes.txt");
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"lib/evil-sym.txt", "Ошибка обновления: Не удалось создать файл. " + (program / "lib/evil-sym.txt").string() +
                                 " Код ошибки " + std::to_string(ELOOP)},
        {"notes.txt", "Ошибка обновления: Не удалось создать файл. " + (program / "notes.txt").string() +
                          " Код ошибки " + std::to_string(EEXIST)},
    };
    for (const bool openat2 : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (openat2 ? ", openat2" : ", part by part"));
            kv::files::UseOpenat2(openat2);
            update.FilesInfo.Clear();
            AddFile("kolvane", "new client");
            AddFile(c.name, "evil");
            CKVUpdateInstaller installer(update, settings);
            ASSERT_TRUE(installer.LoadFileContents());
            EXPECT_FALSE(installer.UpdateAppFiles());
            EXPECT_EQ(ReadFileBytes(program / "kolvane"), "old client");
            EXPECT_FALSE(fs::exists(outside / "evil-sym.txt"));
            EXPECT_EQ(ReadFileBytes(outside / "notes.txt"), "outside notes");
            EXPECT_TRUE(fs::is_symlink(program / "lib"));
            EXPECT_TRUE(fs::is_symlink(program / "notes.txt"));
            EXPECT_NE(log.Text().find(c.text), std::string::npos) << log.Text();
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

// The downloaded files are read beneath the update folder: a file reached
// through a linked subfolder is no verified copy.
TEST_F(ProgramFolder, ADownloadBehindALinkIsNotRead)
{
    WriteFileBytes(outside / "plugin.so", "plugin bytes");
    fs::create_directory_symlink(outside, downloads / "lib");
    update.FilesInfo.AddUpdateFileItem(ItemFor("lib/plugin.so", "plugin bytes", 0));
    CKVUpdateInstaller installer(update, settings);
    EXPECT_FALSE(installer.LoadFileContents());
    EXPECT_NE(log.Text().find("Обнаружено расхождение в данных файла: lib/plugin.so"), std::string::npos);
}

// Once the new set is in place the verified copies (and their temporary
// names) leave "Kolvane-Update/"; after a failed update they stay for the
// next attempt.
TEST_F(ProgramFolder, TheVerifiedCopiesGoAfterASuccessfulUpdateOnly)
{
    WriteFileBytes(program / "kolvane", "old client");
    fs::create_directories(program / "lib");
    AddFile("kolvane", "new client");
    AddFile("lib/libkv.so", "new library");
    WriteFileBytes(downloads / "other.txt", "not of this update");
    update.FilesInfo.At(1)->TempFileName = "libkv.so.tmp";
    WriteFileBytes(downloads / "libkv.so.tmp", "left by a download");

    // A folder where a file should go fails the update.
    fs::create_directories(program / "lib" / "libkv.so");
    {
        CKVUpdateInstaller installer(update, settings);
        ASSERT_TRUE(installer.LoadFileContents());
        EXPECT_FALSE(installer.UpdateAppFiles());
    }
    EXPECT_TRUE(fs::exists(downloads / "kolvane"));
    EXPECT_TRUE(fs::exists(downloads / "lib" / "libkv.so"));

    fs::remove(program / "lib" / "libkv.so");
    CKVUpdateInstaller installer(update, settings);
    ASSERT_TRUE(installer.LoadFileContents());
    ASSERT_TRUE(installer.UpdateAppFiles());
    EXPECT_EQ(ReadFileBytes(program / "kolvane"), "new client");
    EXPECT_EQ(ReadFileBytes(program / "lib" / "libkv.so"), "new library");
    for (const char* name : {"kolvane", "lib/libkv.so", "libkv.so.tmp"})
        EXPECT_FALSE(fs::exists(downloads / name)) << name;
    EXPECT_EQ(ReadFileBytes(downloads / "other.txt"), "not of this update");
}

namespace {

// Runs the program with one argument (or none), with a soft limit of open
// files when one is given; its exit status.
int RunProgram(const fs::path& exe, const char* argument, rlim_t openFiles = 0)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        rlimit limit{};
        if (openFiles != 0 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_cur = openFiles;
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                ::_exit(126);
        }
        ::execl(exe.c_str(), exe.c_str(), argument, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Set in a child whose replacement is killed anyway: a kill loses nothing
// the page cache holds, so its fsyncs (the link wraps them) are skipped to
// keep a run of a thousand files short.
bool g_SkipSyncs = false;

void InstallBuiltPrograms(const fs::path& folder)
{
    for (const char* name : {"kolvane", "ravolt32"}) {
        std::error_code error;
        fs::create_hard_link(fs::path(KV_BINARY_DIR) / "bin" / name, folder / name, error);
        if (error)
            fs::copy_file(fs::path(KV_BINARY_DIR) / "bin" / name, folder / name);
    }
}

}  // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd)
{
    return g_SkipSyncs ? 0 : __real_fsync(fd);
}

// The built client and Ravolt32 in the program folder, started after a
// replacement killed at each of its calls in turn: each settles the journal
// before anything else (the client before it finds no resource archive and
// ends), leaving the old set or, once the journal was committed, the new one.
TEST_F(ProgramFolder, EitherProgramSettlesAnInterruptedReplacementWhenItStarts)
{
    InstallBuiltPrograms(program);
    WriteFileBytes(program / "Kolvane.ini", "[Settings]\nDataFolder=" + (dir / "data").string() + "\n");
    const std::map<std::string, std::pair<std::string, std::string>> files = {
        {"a.txt", {"old a", "new a"}}, {"lib/b.txt", {"old b", "new b"}}, {"c.txt", {"", "added c"}}};
    for (const auto& [name, bytes] : files)
        AddFile(name, bytes.second);
    int step = 1;
    for (;; ++step) {
        SCOPED_TRACE("killed at call " + std::to_string(step));
        fs::create_directories(program / "lib");
        for (const auto& [name, bytes] : files) {
            fs::remove(program / name);
            if (!bytes.first.empty())
                WriteFileBytes(program / name, bytes.first);
            WriteFileBytes(downloads / name, bytes.second);
        }
        fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            auto calls = std::make_shared<int>(0);
            kv::files::SetReplacementStepHook([calls, step] {
                if (++*calls == step)
                    ::raise(SIGKILL);
            });
            CKVUpdateInstaller installer(update, settings);
            ::_exit(installer.LoadFileContents() && installer.UpdateAppFiles() ? 0 : 4);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
            break;
        }
        ASSERT_LT(step, 100);
        const fs::path journal = program / kv::files::kJournalName;
        const bool committed = fs::exists(journal) && ReadFileBytes(journal).find("state committed") != std::string::npos;

        if (step % 2 == 0)
            EXPECT_EQ(RunProgram(program / "ravolt32", "-idle"), 0);
        else
            RunProgram(program / "kolvane", nullptr);

        for (const auto& [name, bytes] : files) {
            const std::string& expected = committed ? bytes.second : bytes.first;
            EXPECT_EQ(fs::exists(program / name), !expected.empty()) << name;
            EXPECT_EQ(ReadFileBytes(program / name), expected) << name;
            EXPECT_FALSE(fs::exists(program / (name + ".old"))) << name;
            EXPECT_FALSE(fs::exists(program / (name + ".kvnew"))) << name;
        }
        EXPECT_FALSE(fs::exists(journal));
    }
    EXPECT_GT(step, 2 * static_cast<int>(files.size()));
}

// A list of a thousand files, its replacement killed in the middle of the
// swaps: the next start of either program rolls it back whole, allowed half
// as many open files as there are files (a handle per file never fits).
TEST_F(ProgramFolder, EitherProgramRecoversAThousandFileReplacementKilledMidSwap)
{
    constexpr int kFolders = 10;
    constexpr int kPerFolder = 100;
    constexpr int kFiles = kFolders * kPerFolder;
    std::map<std::string, std::string> installed;
    for (int f = 0; f < kFolders; ++f) {
        fs::create_directories(program / ("lib" + std::to_string(f)));
        for (int i = 0; i < kPerFolder; ++i) {
            const std::string name = "lib" + std::to_string(f) + "/file" + std::to_string(i) + ".so";
            installed[name] = "old " + name;
            WriteFileBytes(program / name, installed[name]);
            AddFile(name, "new " + name);
        }
    }
    fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        g_SkipSyncs = true;
        // The journal (2 calls), every new file written (1 each), half of
        // the swaps (2 each).
        auto calls = std::make_shared<int>(0);
        kv::files::SetReplacementStepHook([calls] {
            if (++*calls == 2 + kFiles + kFiles)
                ::raise(SIGKILL);
        });
        CKVUpdateInstaller installer(update, settings);
        ::_exit(installer.LoadFileContents() && installer.UpdateAppFiles() ? 0 : 4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_NE(ReadFileBytes(program / kv::files::kJournalName).find("state prepared"), std::string::npos);
    int swapped = 0;
    for (const auto& [name, bytes] : installed)
        swapped += ReadFileBytes(program / name) != bytes;
    ASSERT_EQ(swapped, kFiles / 2);

    // The same interrupted replacement in a second program folder: the
    // first's files linked into it.
    const fs::path second = dir / "program2";
    for (const auto& entry : fs::recursive_directory_iterator(program)) {
        const fs::path copy = second / fs::relative(entry.path(), program);
        if (entry.is_directory())
            fs::create_directories(copy);
        else
            fs::create_hard_link(entry.path(), copy);
    }
    const fs::path folders[] = {program, second};
    for (const fs::path& folder : folders) {
        InstallBuiltPrograms(folder);
        std::string ini = "[Settings]\nDataFolder=";
        ini += (dir / "data").string();
        ini += '-';
        ini += folder.filename().string();
        ini += '\n';
        WriteFileBytes(folder / "Kolvane.ini", ini);
    }
    RunProgram(program / "kolvane", nullptr, kFiles / 2);
    EXPECT_EQ(RunProgram(second / "ravolt32", "-idle", kFiles / 2), 0);

    for (const fs::path& folder : folders) {
        SCOPED_TRACE(folder.string());
        int whole = 0;
        for (const auto& [name, bytes] : installed)
            whole += ReadFileBytes(folder / name) == bytes;
        EXPECT_EQ(whole, kFiles);
        int left = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            left += name.find(".kvnew") != std::string::npos || name.find(".old") != std::string::npos ||
                    name.find(kv::files::kJournalName) != std::string::npos;
        }
        EXPECT_EQ(left, 0);
    }
}

// The client started from a file that an interrupted replacement had just put
// in place: its recovery puts the old client back and starts that one, once,
// with the same arguments.
TEST_F(ProgramFolder, TheClientTakenAwayByTheRecoveryStartsTheInstalledOne)
{
    std::error_code error;
    fs::create_hard_link(fs::path(KV_BINARY_DIR) / "bin" / "kolvane", program / "kolvane", error);
    if (error)
        fs::copy_file(fs::path(KV_BINARY_DIR) / "bin" / "kolvane", program / "kolvane");
    WriteFileBytes(program / "Kolvane.ini", "[Settings]\nDataFolder=" + (dir / "data").string() + "\n");
    // The old client, beside the new one as the swap left it.
    const fs::path record = dir / "restarted.txt";
    WriteFileBytes(program / "kolvane.kvnew",
                   "#!/bin/sh\necho \"$* ${KOLVANE_RESTARTED_AFTER_RECOVERY}\" >> '" + record.string() + "'\n");
    ::chmod((program / "kolvane.kvnew").c_str(), 0755);
    struct stat st {};
    ASSERT_EQ(::stat((program / "kolvane.kvnew").c_str(), &st), 0);
    WriteFileBytes(program / kv::files::kJournalName, "kolvane-update-journal 1\nstate prepared\nfile 1 " +
                                                          std::to_string(st.st_ino) + " 6b6f6c76616e65\nend\n");

    EXPECT_EQ(RunProgram(program / "kolvane", "-x"), 0);
    EXPECT_EQ(ReadFileBytes(record), "-x 1\n");
    EXPECT_FALSE(fs::exists(program / kv::files::kJournalName));
    EXPECT_FALSE(fs::exists(program / "kolvane.kvnew"));
    EXPECT_EQ(ReadFileBytes(program / "kolvane").rfind("#!/bin/sh", 0), 0u);
}

// A journal that cannot be read is never guessed at: it stays, the files stay
// as they are, and no update is installed over it.
TEST_F(ProgramFolder, AJournalThatCannotBeReadStopsTheUpdate)
{
    WriteFileBytes(program / "kolvane", "old client");
    WriteFileBytes(program / "kolvane.old", "the only original, perhaps");
    AddFile("kolvane", "new client");
    const std::string journals[] = {
        "kolvane-update-journal 1\nstate prepared\nfile 1 12 6b6f6c76616e65\n",  // no end
        "kolvane-update-journal 1\nstate prepared\nfile 1 12 2e2e2f78\nend\n",    // "../x"
        "kolvane-update-journal 2\nstate prepared\nend\n",
        "kolvane-update-journal 1\nstate prepared\nfile 3 12 6b\nend\n",
        std::string(17 << 20, 'x'),
    };
    for (const std::string& text : journals) {
        SCOPED_TRACE(text.substr(0, 60));
        WriteFileBytes(program / kv::files::kJournalName, text);
        EXPECT_EQ(kv::files::RecoverFileReplacement(program.string()), kv::files::eRecovery::Failed);
        CKVUpdateInstaller installer(update, settings);
        ASSERT_TRUE(installer.LoadFileContents());
        EXPECT_FALSE(installer.UpdateAppFiles());
        EXPECT_EQ(ReadFileBytes(program / "kolvane"), "old client");
        EXPECT_EQ(ReadFileBytes(program / "kolvane.old"), "the only original, perhaps");
        EXPECT_EQ(ReadFileBytes(program / kv::files::kJournalName).size(), text.size());
    }
    const std::string text = log.Text();
    EXPECT_NE(text.find("Журнал замены файлов программы не прочитан: " + (program / kv::files::kJournalName).string()),
              std::string::npos);
    EXPECT_NE(text.find("незавершённая замена файлов программы не исправлена, файлы не заменялись"), std::string::npos);
}
