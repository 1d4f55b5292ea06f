// The replacement of a set of files and its recovery: names that meet,
// journals of earlier runs, clean-ups that find less than they expect, the
// order in which a new file reaches the disk, and sets larger than the
// process may hold handles for.
#include "shared/FileReplacement.h"

#include <easylogging++.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "LogSetup.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using kv::files::eRecovery;
using kv::test::ReadFileBytes;
using kv::test::TempDir;
using kv::test::WriteFileBytes;

namespace {

// Called with the descriptor of every fsync of this executable (the link
// wraps fsync), before the sync.
std::function<void(int fd)> g_BeforeSync;
// Set where a test counts handles, not what reaches the disk: the syncs of
// a few hundred files would only make it slow.
bool g_SkipSyncs = false;

}  // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd)
{
    if (g_BeforeSync)
        g_BeforeSync(fd);
    return g_SkipSyncs ? 0 : __real_fsync(fd);
}

namespace {

using Files = std::map<std::string, std::string>;

class FileReplacementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetAnsiCodePage(1251);
        fs::create_directories(program);
        m_Log = kv::SetupLogging(dir / "data");
    }
    void TearDown() override
    {
        g_BeforeSync = nullptr;
        g_SkipSyncs = false;
        kv::files::SetReplacementStepHook(nullptr);
        kv::SilenceLogging();
    }

    std::string Log() const
    {
        kv::FlushLog();
        return ReadFileBytes(m_Log);
    }

    void Install(const Files& files)
    {
        for (const auto& [name, bytes] : files) {
            fs::create_directories((program / name).parent_path());
            WriteFileBytes(program / name, bytes);
        }
    }

    // One replacement of the files by the bytes given.
    bool Replace(const std::vector<std::pair<std::string, std::string>>& files, int64_t modified = 1700000000)
    {
        kv::files::CFileSetReplacement replacement(program.string(), 0);
        for (const auto& [name, bytes] : files)
            replacement.Add(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0644, modified);
        return replacement.Apply();
    }

    // Every file beneath the program folder by its relative path.
    Files OnDisk() const
    {
        Files files;
        for (const auto& entry : fs::recursive_directory_iterator(program))
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), program).string()] = ReadFileBytes(entry.path());
        return files;
    }

    uint64_t InodeOf(const std::string& name) const
    {
        struct stat st {};
        return ::stat((program / name).c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
    }

    // A journal as the replacement writes it: each entry's name as given,
    // whether it had an installed file, and that file's inode.
    void WriteJournal(bool committed, const std::vector<std::tuple<std::string, bool, uint64_t>>& entries)
    {
        std::string text = "kolvane-update-journal 1\nstate ";
        text += committed ? "committed\n" : "prepared\n";
        for (const auto& [name, had, inode] : entries) {
            text += had ? "file 1 " : "file 0 ";
            text += std::to_string(inode);
            text += ' ';
            text += BytesToHex(reinterpret_cast<const uint8_t*>(name.data()), name.size());
            text += '\n';
        }
        WriteFileBytes(program / kv::files::kJournalName, text + "end\n");
    }

    TempDir dir;
    fs::path program = dir / "program";

private:
    fs::path m_Log;
};

}  // namespace

// Two names for one file, or a name that is another's ".old" or ".kvnew",
// are refused before anything changes: the installed set stays whole and
// the next update goes through.
TEST_F(FileReplacementTest, NamesThatMeetLeaveTheInstalledSetWholeAndTheNextUpdatePossible)
{
    const Files installed = {{"kolvane", "installed client"}, {"lib/x", "installed x"}, {"notes.txt", "installed notes"}};
    const std::vector<std::vector<std::string>> lists = {
        {"kolvane", "./kolvane.old"}, {"lib/x", "lib//x.old"}, {"notes.txt", "notes.txt.old"},
        {"./kolvane.old", "kolvane"}, {"plugin.kvnew"},        {"lib/x", "lib\\x"},
        {"kolvane", "kolvane/x"},     {"lib", "lib/x"},        {"notes.txt.old/x", "notes.txt"},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.front() + ", " + list.back());
        fs::remove_all(program);
        Install(installed);
        std::vector<std::pair<std::string, std::string>> files;
        for (const std::string& name : list)
            files.emplace_back(name, "new bytes of " + name);
        EXPECT_FALSE(Replace(files));
        EXPECT_EQ(OnDisk(), installed);
        EXPECT_EQ(kv::files::RecoverFileReplacement(program.string()), eRecovery::Nothing);

        ASSERT_TRUE(Replace({{"kolvane", "next client"}, {"./lib/x", "next x"}}));
        EXPECT_EQ(OnDisk(), (Files{{"kolvane", "next client"}, {"lib/x", "next x"}, {"notes.txt", "installed notes"}}));
    }
    const std::string log = Log();
    EXPECT_NE(log.find("Ошибка обновления: Список файлов обновления отклонён: имена kolvane и ./kolvane.old ведут к "
                       "одному файлу"),
              std::string::npos);
    EXPECT_NE(log.find("Ошибка обновления: Список файлов обновления отклонён: имена kolvane и kolvane/x не уживаются"),
              std::string::npos);
    // Nothing was changed, and the log says so.
    EXPECT_NE(log.find("Обновление отменено: файлы программы не изменялись."), std::string::npos);
    EXPECT_EQ(log.find("Обновление отменено: файлы программы восстановлены."), std::string::npos);
}

// A journal of an earlier version that names one file twice ("kolvane" and
// "./kolvane.old"), left after the second swap failed: the roll-back takes
// the installed client found under the other entry's name for no new file
// and puts it back.
TEST_F(FileReplacementTest, TheRollBackNeverDeletesAnInstalledFileFoundUnderAnotherEntrysName)
{
    Install({{"kolvane", "new client"}, {"kolvane.old", "installed client"}, {"kolvane.old.kvnew", "new old"}});
    WriteJournal(false, {{"kolvane", true, InodeOf("kolvane.old")}, {"./kolvane.old", false, 0}});
    EXPECT_EQ(kv::files::RecoverFileReplacement(program.string()), eRecovery::RolledBack);
    EXPECT_EQ(OnDisk(), (Files{{"kolvane", "installed client"}}));
}

// Once committed, the new set is in place: a folder the journal names that is
// gone (or is a file now) and copies that are missing leave nothing to do.
TEST_F(FileReplacementTest, ACommittedJournalWhoseCleanUpFindsLessIsDone)
{
    Install({{"kolvane", "new client"}, {"kolvane.old", "installed client"}, {"lib/a.so", "new a"},
             {"plain", "a file where a folder was"}});
    WriteJournal(true, {{"kolvane", true, InodeOf("kolvane.old")},
                        {"lib/a.so", true, 4242},
                        {"lib/b.so", false, 0},
                        {"gone/c.so", true, 4343},
                        {"plain/d.so", false, 0}});
    EXPECT_EQ(kv::files::RecoverFileReplacement(program.string()), eRecovery::Finished);
    EXPECT_EQ(OnDisk(), (Files{{"kolvane", "new client"}, {"lib/a.so", "new a"}, {"plain", "a file where a folder was"}}));
    // The next update is not refused.
    EXPECT_TRUE(Replace({{"kolvane", "next client"}}));
    EXPECT_EQ(ReadFileBytes(program / "kolvane"), "next client");
}

// Once committed, a clean-up that cannot delete a copy (its folder is a link
// now, or cannot be written) leaves the copy and says so: the new set is in
// place, so the start goes on. The journal goes with a folder that is a link
// now, and stays for a copy a later start can still delete.
TEST_F(FileReplacementTest, ACommittedJournalWhoseCleanUpFailsIsDoneAndItsLeftoversLogged)
{
    const fs::path outside = dir / "outside";
    const struct {
        const char* name;
        std::function<uint64_t()> arrange;  // the inode of the old copy
        const char* leftover;               // the copy the log names
        bool needsNonRoot;
        bool journalKept;
    } cases[] = {
        {"a folder that is a link now",
         [&] {
             fs::create_directories(outside);
             WriteFileBytes(outside / "a.so.old", "outside, not the program's");
             fs::create_directory_symlink(outside, program / "lib");
             struct stat st {};
             ::stat((outside / "a.so.old").c_str(), &st);
             return static_cast<uint64_t>(st.st_ino);
         },
         "lib/a.so.old", false, false},
        {"a folder that cannot be written",
         [&] {
             Install({{"lib/a.so", "new a"}, {"lib/a.so.old", "installed a"}});
             const uint64_t inode = InodeOf("lib/a.so.old");
             fs::permissions(program / "lib", fs::perms::owner_read | fs::perms::owner_exec,
                             fs::perm_options::replace);
             return inode;
         },
         "lib/a.so.old", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsNonRoot && ::geteuid() == 0)
            continue;  // root writes any folder
        Install({{"kolvane", "new client"}, {"kolvane.old", "installed client"}});
        WriteJournal(true, {{"kolvane", true, InodeOf("kolvane.old")}, {"lib/a.so", true, c.arrange()}});
        EXPECT_EQ(kv::files::RecoverFileReplacement(program.string()), eRecovery::Finished);
        EXPECT_EQ(fs::exists(program / kv::files::kJournalName), c.journalKept);
        EXPECT_FALSE(fs::exists(program / "kolvane.old"));
        EXPECT_EQ(ReadFileBytes(program / "kolvane"), "new client");
        EXPECT_NE(Log().find("Обновление установлено, но не удалось удалить старую копию файла программы: " +
                             (program / c.leftover).string()),
                  std::string::npos);
        // The next update goes through.
        EXPECT_TRUE(Replace({{"kolvane", "next client"}}));
        EXPECT_EQ(ReadFileBytes(program / "kolvane"), "next client");
        if (fs::is_symlink(program / "lib"))
            fs::remove(program / "lib");
        else
            fs::permissions(program / "lib", fs::perms::owner_all, fs::perm_options::replace);
        fs::remove_all(program);
        fs::create_directories(program);
    }
    EXPECT_EQ(ReadFileBytes(outside / "a.so.old"), "outside, not the program's");
}

// A roll-back that cannot find an installed file under any of its names keeps
// the journal and says what to do: put the file back, then remove the
// journal.
TEST_F(FileReplacementTest, ARollBackThatCannotFindAnOriginalNamesTheWayOut)
{
    Install({{"kolvane", "new client"}});
    WriteJournal(false, {{"kolvane", true, InodeOf("kolvane") + 1000003}});
    EXPECT_EQ(kv::files::RecoverFileReplacement(program.string()), eRecovery::Failed);
    EXPECT_TRUE(fs::exists(program / kv::files::kJournalName));
    EXPECT_NE(Log().find("Ошибка обновления: Не удалось восстановить файл. " + (program / "kolvane").string() +
                         " Прежний файл не найден ни под своим именем, ни под именами \".kvnew\" и \".old\" рядом с "
                         "ним: верните его из копии программы (или установите программу заново), затем удалите "
                         "журнал " +
                         (program / kv::files::kJournalName).string() + "."),
              std::string::npos);
}

// A download moved into a folder it had to make: a move that fails takes the
// folders it made away again, and leaves those that were there.
TEST_F(FileReplacementTest, AFailedMoveRemovesTheFoldersItMade)
{
    const fs::path folder = dir / "updates";
    fs::create_directories(folder / "kept");
    errno = 0;
    EXPECT_FALSE(kv::files::MoveFileBeneath(folder.string(), "kept/new/deeper/file", (dir / "no such file").string()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(fs::is_directory(folder / "kept"));
    EXPECT_FALSE(fs::exists(folder / "kept" / "new"));
    // A move that works keeps them.
    WriteFileBytes(dir / "source", "bytes");
    EXPECT_TRUE(kv::files::MoveFileBeneath(folder.string(), "kept/new/deeper/file", (dir / "source").string()));
    EXPECT_EQ(ReadFileBytes(folder / "kept/new/deeper/file"), "bytes");
}

// The folder keeps what the rule keeps and nothing else; a link is removed
// itself, never followed.
TEST_F(FileReplacementTest, ClearingAFolderKeepsWhatIsNamedAndNeverLeavesIt)
{
    const fs::path folder = dir / "updates";
    const fs::path outside = dir / "outside";
    fs::create_directories(outside / "inner");
    WriteFileBytes(outside / "file", "outside file");
    WriteFileBytes(outside / "inner" / "file", "outside inner file");
    fs::create_directories(folder);
    const Files kept = {{"updateinfo.dat", "description"}, {"kolvane", "client"}, {"lib/x", "x"}};
    for (const auto& [name, bytes] : kept) {
        fs::create_directories((folder / name).parent_path());
        WriteFileBytes(folder / name, bytes);
    }
    WriteFileBytes(folder / "lib" / "stray", "stray");
    fs::create_directories(folder / "old" / "deep" / "er");
    WriteFileBytes(folder / "old" / "deep" / "er" / "file", "old");
    fs::create_symlink(outside / "file", folder / "kolvane.tmp");  // a kept name, but a link
    fs::create_directory_symlink(outside, folder / "linked");
    fs::create_directory_symlink(outside, folder / "lib" / "sub");  // a kept folder, but a link
    fs::create_directories(folder / "a");                           // a kept file's name, but a folder
    WriteFileBytes(folder / "a" / "file", "in a folder named as a file");
    WriteFileBytes(folder / "b", "a file named as a kept folder");
    ::mkfifo((folder / "fifo").c_str(), 0600);
    const std::set<std::string> files = {"updateinfo.dat", "kolvane", "kolvane.tmp", "lib/x", "a", "lib/sub/y"};
    const std::set<std::string> folders = {"lib", "lib/sub", "b"};
    std::string failed;
    EXPECT_TRUE(kv::files::ClearFolderExcept(
        folder.string(), [&](const std::string& name) { return files.count(name) != 0; },
        [&](const std::string& name) { return folders.count(name) != 0; }, failed))
        << failed;
    Files left;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        EXPECT_FALSE(entry.is_symlink()) << entry.path();
        if (entry.is_regular_file())
            left[fs::relative(entry.path(), folder).string()] = ReadFileBytes(entry.path());
        else
            EXPECT_TRUE(entry.is_directory() && entry.path() == folder / "lib") << entry.path();
    }
    EXPECT_EQ(left, kept);
    EXPECT_EQ(ReadFileBytes(outside / "file"), "outside file");
    EXPECT_EQ(ReadFileBytes(outside / "inner" / "file"), "outside inner file");

    // Folders deeper than the bound are not gone through.
    fs::path deep = folder / "deep";
    for (int i = 0; i <= kv::files::kMaxClearDepth; ++i)
        deep /= "d";
    fs::create_directories(deep);
    errno = 0;
    EXPECT_FALSE(kv::files::ClearFolderExcept(
        folder.string(), [](const std::string&) { return false; }, [](const std::string&) { return false; }, failed));
    EXPECT_EQ(errno, ELOOP);

    // A link in the place of the folder itself is refused, never followed,
    // with or without a '/' at its end.
    fs::create_directory_symlink(outside, dir / "linked-updates");
    for (const std::string& path : {(dir / "linked-updates").string(), (dir / "linked-updates").string() + "/"}) {
        errno = 0;
        EXPECT_FALSE(kv::files::ClearFolderExcept(
            path, [](const std::string&) { return false; }, [](const std::string&) { return false; }, failed));
        EXPECT_EQ(errno, ELOOP);
        EXPECT_EQ(failed, path);
    }
    EXPECT_EQ(ReadFileBytes(outside / "file"), "outside file");
    EXPECT_EQ(ReadFileBytes(outside / "inner" / "file"), "outside inner file");
}

// A new file is synced with its time already set: after a power loss it
// carries the listed time, not the time it was written.
TEST_F(FileReplacementTest, ANewFileHasItsTimeBeforeItIsSynced)
{
    Install({{"kolvane", "installed client"}});
    fs::create_directories(program / "lib");
    std::vector<std::pair<std::string, int64_t>> synced;
    g_BeforeSync = [&synced](int fd) {
        struct stat st {};
        char path[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
        if (n > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            synced.emplace_back(std::string(path, static_cast<size_t>(n)), static_cast<int64_t>(st.st_mtime));
    };
    ASSERT_TRUE(Replace({{"kolvane", "new client"}, {"lib/new.so", "new library"}}, 1500000000));
    g_BeforeSync = nullptr;
    size_t staged = 0;
    for (const auto& [path, mtime] : synced) {
        if (path.size() < 6 || path.compare(path.size() - 6, 6, ".kvnew") != 0)
            continue;
        ++staged;
        EXPECT_EQ(mtime, 1500000000) << path;
    }
    EXPECT_EQ(staged, 2u);
    struct stat st {};
    ASSERT_EQ(::stat((program / "lib/new.so").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1500000000);
}

namespace {

// Runs the function in a child whose soft limit of open files is 'limit'
// above the descriptors it has open; its exit code (-1 for a kill).
int InChild(const std::function<int()>& body, int limit = 0)
{
    fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (limit > 0) {
            int open = 0;
            for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
                (void)entry;
                ++open;
            }
            rlimit files{};
            ::getrlimit(RLIMIT_NOFILE, &files);
            files.rlim_cur = static_cast<rlim_t>(open + limit);
            if (::setrlimit(RLIMIT_NOFILE, &files) != 0)
                ::_exit(100);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// More files than the process may hold handles for, in more folders than the
// replacement keeps open: the replacement, a roll-back after a kill in the
// swap and the clean-up after a kill past the commit each run through.
TEST_F(FileReplacementTest, NoHandleIsNeededPerFile)
{
    constexpr int kFolders = 40;
    constexpr int kPerFolder = 2;
    constexpr int kFiles = kFolders * kPerFolder;
    constexpr int kLimit = 64;  // handles beyond those open at the start
    static_assert(kFiles > kLimit);
    Files oldSet, newSet;
    std::vector<std::pair<std::string, std::string>> files;
    for (int f = 0; f < kFolders; ++f)
        for (int i = 0; i < kPerFolder; ++i) {
            const std::string name = "d" + std::to_string(f) + "/f" + std::to_string(i);
            oldSet[name] = "old " + name;
            newSet[name] = "new " + name;
            files.emplace_back(name, newSet[name]);
        }
    auto replace = [&] { return Replace(files) ? 0 : 1; };
    auto recover = [&] {
        const eRecovery result = kv::files::RecoverFileReplacement(program.string());
        return result == eRecovery::RolledBack ? 2 : result == eRecovery::Finished ? 3 : 1;
    };
    // Killed at that call that changes the folder.
    auto killedAt = [&](int step) {
        return InChild([&] {
            auto calls = std::make_shared<int>(0);
            kv::files::SetReplacementStepHook([calls, step] {
                if (++*calls == step)
                    ::raise(SIGKILL);
            });
            return replace();
        });
    };
    auto journal = [&] { return ReadFileBytes(program / kv::files::kJournalName); };

    g_SkipSyncs = true;
    Install(oldSet);
    EXPECT_EQ(InChild(replace, kLimit), 0);
    EXPECT_EQ(OnDisk(), newSet);

    // The journal (2 calls), every new file written (1 each), half of the
    // swaps (2 each).
    fs::remove_all(program);
    Install(oldSet);
    ASSERT_EQ(killedAt(2 + kFiles + kFiles), -1);
    ASSERT_NE(journal().find("state prepared"), std::string::npos);
    EXPECT_EQ(InChild(recover, kLimit), 2);
    EXPECT_EQ(OnDisk(), oldSet);

    // Past the swaps and the committed journal (2 calls), at the first copy
    // deleted.
    fs::remove_all(program);
    Install(oldSet);
    ASSERT_EQ(killedAt(2 + kFiles + 2 * kFiles + 2 + 1), -1);
    ASSERT_NE(journal().find("state committed"), std::string::npos);
    EXPECT_EQ(InChild(recover, kLimit), 3);
    EXPECT_EQ(OnDisk(), newSet);
}

// A committed replacement whose clean-up runs out of handles (an open-file
// limit) keeps its journal and the copies it could not reach: the new set is
// in place, and the next start deletes the copies and then the journal.
TEST_F(FileReplacementTest, ACleanUpThatRunsOutOfHandlesKeepsTheJournalForTheNextStart)
{
    Files newSet;
    std::vector<std::tuple<std::string, bool, uint64_t>> entries;
    for (const char* name : {"kolvane", "lib/a.so", "doc/c.txt"}) {
        Install({{name, std::string("new ") + name}, {std::string(name) + ".old", std::string("old ") + name}});
        newSet[name] = std::string("new ") + name;
        entries.emplace_back(name, true, InodeOf(std::string(name) + ".old"));
    }
    WriteJournal(true, entries);
    // From the first copy deleted (in the program folder itself) on, no
    // handle can be opened: the subfolders cannot be.
    EXPECT_EQ(InChild([&] {
                  auto limited = std::make_shared<bool>(false);
                  kv::files::SetReplacementStepHook([limited] {
                      if (*limited)
                          return;
                      *limited = true;
                      const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                      ::close(lowestFree);
                      rlimit files{};
                      ::getrlimit(RLIMIT_NOFILE, &files);
                      files.rlim_cur = static_cast<rlim_t>(lowestFree);
                      ::setrlimit(RLIMIT_NOFILE, &files);
                  });
                  const eRecovery result = kv::files::RecoverFileReplacement(program.string());
                  kv::FlushLog();
                  return result == eRecovery::Finished ? 3 : 1;
              }),
              3);
    EXPECT_TRUE(fs::exists(program / kv::files::kJournalName));
    EXPECT_FALSE(fs::exists(program / "kolvane.old"));
    EXPECT_TRUE(fs::exists(program / "lib" / "a.so.old"));
    EXPECT_TRUE(fs::exists(program / "doc" / "c.txt.old"));
    const std::string log = Log();
    EXPECT_NE(log.find("Обновление установлено, но не удалось удалить старую копию файла программы: " +
                       (program / "lib" / "a.so.old").string() + " Код ошибки " + std::to_string(EMFILE)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Журнал замены файлов оставлен до удаления старых копий при следующем запуске: " +
                       (program / kv::files::kJournalName).string()),
              std::string::npos);

    EXPECT_EQ(kv::files::RecoverFileReplacement(program.string()), eRecovery::Finished);
    EXPECT_EQ(OnDisk(), newSet);
    EXPECT_FALSE(fs::exists(program / kv::files::kJournalName));
}
