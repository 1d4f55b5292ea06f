// The replacement of the program files killed at random moments and at each
// call that changes the folder, and the recovery at the next start of either
// program (itself killed too): every trial ends with exactly the old set or
// exactly the new set, and the client starts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "InstallerTestSupport.h"
#include "ServiceTestSupport.h"
#include "service/ServiceProgram.h"
#include "service/UpdateInstaller.h"
#include "shared/FileReplacement.h"
#include "shared/TextConv.h"

using namespace kv::test;
namespace fs = std::filesystem;

namespace {

enum class eSet { Old, New, Mixed };

// A set of program files by name; a name missing from the map is absent.
using FileSet = std::map<std::string, std::string>;

class ReplacementKill : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetAnsiCodePage(1251);
        // The client is a real program (sleep) with the set's mark after its
        // end, so that it is running while it is replaced and must start
        // afterwards.
        const std::string sleep = ReadFileBytes("/bin/sleep");
        ASSERT_FALSE(sleep.empty());
        oldSet = {{"kolvane", sleep + "\nold client\n" + std::string(256 << 10, 'o')},
                  {"lib/libkv.so", "old library" + std::string(64 << 10, 'l')},
                  {"readme.txt", "old text"},
                  {"ravolt32", "old updater"}};
        newSet = {{"kolvane", sleep + "\nnew client\n" + std::string(1 << 20, 'n')},
                  {"lib/libkv.so", "new library" + std::string(64 << 10, 'L')},
                  {"readme.txt", "new text, longer"},
                  {"ravolt32", "new updater"},
                  {"added.txt", "a file the old set did not have"}};
        for (const auto& [name, bytes] : newSet)
            update.FilesInfo.AddUpdateFileItem(ItemFor(name, bytes));
        update.TargetFolder = program.string() + "/";
        update.UpdateFolder = downloads.string() + "/";
        settings.ProgramFolder = Utf8ToWide(program.string()) + L"/";
        settings.SiblingExecutable = settings.ProgramFolder + L"MarvelloApp";
    }

    // The old set installed, the new one downloaded (a successful update
    // deletes the downloaded copies).
    void InstallOldSet()
    {
        fs::create_directories(downloads / "lib");
        for (const auto& [name, bytes] : newSet)
            if (!fs::exists(downloads / name))
                WriteFileBytes(downloads / name, bytes);
        fs::remove_all(program);
        fs::create_directories(program / "lib");
        for (const auto& [name, bytes] : oldSet)
            WriteFileBytes(program / name, bytes);
        ::chmod((program / "kolvane").c_str(), 0755);
    }

    eSet Classify(std::string& detail) const
    {
        bool isOld = true, isNew = true;
        std::set<std::string> names;
        for (const FileSet* set : {&oldSet, &newSet})
            for (const auto& entry : *set)
                names.insert(entry.first);
        for (const std::string& name : names) {
            const fs::path path = program / name;
            const bool exists = fs::exists(path);
            const std::string bytes = exists ? ReadFileBytes(path) : std::string();
            const auto o = oldSet.find(name), n = newSet.find(name);
            const bool matchesOld = o == oldSet.end() ? !exists : exists && bytes == o->second;
            const bool matchesNew = n == newSet.end() ? !exists : exists && bytes == n->second;
            if (!matchesOld && !matchesNew)
                detail += name + " is neither (" + std::to_string(bytes.size()) + " bytes); ";
            isOld = isOld && matchesOld;
            isNew = isNew && matchesNew;
        }
        // Nothing of the replacement is left beside the files.
        for (const auto& entry : fs::recursive_directory_iterator(program)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".kvnew") != std::string::npos || name.find(".old") != std::string::npos ||
                name.find(kv::files::kJournalName) != std::string::npos) {
                detail += "left: " + name + "; ";
                return eSet::Mixed;
            }
        }
        return isOld ? eSet::Old : isNew ? eSet::New : eSet::Mixed;
    }

    // The installed client starts and ends well.
    bool ClientStarts() const
    {
        const std::string exe = (program / "kolvane").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(exe.c_str(), exe.c_str(), "0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // The old client, running while it is replaced.
    pid_t StartRunningClient() const
    {
        const std::string exe = (program / "kolvane").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(exe.c_str(), exe.c_str(), "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }

    // A child replaces the files as Ravolt32 does: with 'ready', it writes a
    // byte to the pipe that '*ready' then reads when it starts replacing;
    // with 'killAtStep' > 0, it is killed at that call that changes the
    // folder. Its pid.
    pid_t StartReplacement(int killAtStep, int* ready = nullptr)
    {
        int pipeEnds[2] = {-1, -1};
        if (ready && ::pipe(pipeEnds) != 0)
            return -1;
        fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid != 0 && ready) {
            ::close(pipeEnds[1]);
            *ready = pipeEnds[0];
        }
        if (pid == 0) {
            if (ready)
                ::close(pipeEnds[0]);
            if (killAtStep > 0) {
                auto calls = std::make_shared<int>(0);
                kv::files::SetReplacementStepHook([calls, killAtStep] {
                    if (++*calls == killAtStep)
                        ::raise(SIGKILL);
                });
            }
            CKVUpdateInstaller installer(update, settings);
            if (!installer.LoadFileContents())
                ::_exit(3);
            const char c = 1;
            if (ready && ::write(pipeEnds[1], &c, 1) != 1)
                ::_exit(5);
            ::_exit(installer.UpdateAppFiles() ? 0 : 4);
        }
        return pid;
    }

    // A recovery in a child, killed at that call; true when it ran to its end.
    bool RecoverInChild(int killAtStep)
    {
        fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            auto calls = std::make_shared<int>(0);
            kv::files::SetReplacementStepHook([calls, killAtStep] {
                if (++*calls == killAtStep)
                    ::raise(SIGKILL);
            });
            kv::files::RecoverFileReplacement(program.string());
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status);
    }

    // The next start of one program or the other: the client's check, or
    // Ravolt32's entry.
    void NextStart(int which)
    {
        if (which % 2 == 0) {
            kv::files::RecoverFileReplacement(program.string());
        } else {
            ServiceGlobals globals;
            globals.IdleSwitch = 1;
            globals.Installer = settings;
            EXPECT_EQ(ServiceProgramMain(globals), 0);
        }
    }

    // Kills the child at its end; true when it was killed, not ended.
    static bool Reap(pid_t pid, int* code = nullptr)
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (code)
            *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return WIFSIGNALED(status);
    }

    TempDir dir;
    LogScope log;
    fs::path program = dir / "program";
    fs::path downloads = dir / "data" / "Kolvane-Update";
    FileSet oldSet, newSet;
    CKVUpdate update;
    UpdateInstallerSettings settings;
};

}  // namespace

// A kill at each call that changes the folder, in turn, until the
// replacement runs through; then a kill at random moments.
TEST_F(ReplacementKill, EveryTrialHoldsTheOldOrTheNewSetAndTheClientStarts)
{
    std::map<eSet, int> counts;
    int steps = 0;
    for (int step = 1;; ++step) {
        SCOPED_TRACE("killed at call " + std::to_string(step));
        InstallOldSet();
        const pid_t running = StartRunningClient();
        int code = 0;
        const bool killed = Reap(StartReplacement(step), &code);
        ::kill(running, SIGKILL);
        Reap(running);
        NextStart(step);
        std::string detail;
        const eSet found = Classify(detail);
        ASSERT_NE(found, eSet::Mixed) << detail;
        EXPECT_TRUE(ClientStarts());
        ++counts[found];
        if (!killed) {
            ASSERT_EQ(code, 0);
            EXPECT_EQ(found, eSet::New);
            steps = step - 1;
            break;
        }
        ASSERT_LT(step, 200) << "the replacement never ends";
    }
    // Every file's swap is a call of its own.
    EXPECT_GE(steps, 2 * static_cast<int>(newSet.size()));
    EXPECT_GE(counts[eSet::Old], 1);
    EXPECT_GE(counts[eSet::New], 1);

    // How long a whole replacement takes here, to spread the kills over it.
    InstallOldSet();
    int ready = -1;
    const pid_t whole = StartReplacement(0, &ready);
    char c = 0;
    ASSERT_EQ(::read(ready, &c, 1), 1);
    ::close(ready);
    const auto started = std::chrono::steady_clock::now();
    int code = -1;
    Reap(whole, &code);
    ASSERT_EQ(code, 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

    std::mt19937 random(20240713);
    std::uniform_int_distribution<int64_t> pauseUs(0, span.count() + span.count() / 5);
    const int kTrials = 60;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        InstallOldSet();
        const pid_t running = StartRunningClient();
        const pid_t child = StartReplacement(0, &ready);
        const bool started = ::read(ready, &c, 1) == 1;
        ::close(ready);
        if (!started) {
            Reap(child, &code);
            FAIL() << "the replacement did not start: " << code;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
        ::kill(child, SIGKILL);
        Reap(child);
        ::kill(running, SIGKILL);
        Reap(running);
        NextStart(trial);
        std::string detail;
        const eSet found = Classify(detail);
        ASSERT_NE(found, eSet::Mixed) << detail;
        EXPECT_TRUE(ClientStarts());
        ++counts[found];
    }
    std::printf("old sets %d, new sets %d over %d calls and %d random kills\n", counts[eSet::Old], counts[eSet::New],
                steps + 1, kTrials);
}

// Power loss and kills during the recovery: the recovery itself killed at
// each of its calls, after the replacement was killed at each of its calls,
// still converges when it is done again; which set it gives depends only on
// whether the replacement had committed.
TEST_F(ReplacementKill, ARecoveryKilledAtAnyCallConvergesWhenRunAgain)
{
    int recoveries = 0;
    for (int step = 1;; ++step) {
        eSet first = eSet::Mixed;
        for (int recoveryStep = 1;; ++recoveryStep) {
            SCOPED_TRACE("replacement killed at " + std::to_string(step) + ", recovery at " +
                         std::to_string(recoveryStep));
            // The same kill leaves the same state each time.
            InstallOldSet();
            int code = 0;
            if (!Reap(StartReplacement(step), &code)) {
                ASSERT_EQ(code, 0);
                EXPECT_GE(recoveries, static_cast<int>(newSet.size()));
                return;
            }
            ASSERT_LT(step, 200);
            const bool ended = RecoverInChild(recoveryStep);
            NextStart(recoveryStep);
            std::string detail;
            const eSet found = Classify(detail);
            ASSERT_NE(found, eSet::Mixed) << detail;
            if (recoveryStep == 1)
                first = found;
            EXPECT_EQ(found, first);
            EXPECT_TRUE(ClientStarts());
            if (ended)
                break;
            ++recoveries;
            ASSERT_LT(recoveryStep, 200);
        }
    }
}

// Ravolt32 run again after a killed run, this time failing on a write:
// the earlier run is settled first (its originals are never deleted as stale
// copies), the failed run leaves that set, and "restored" is said only of a
// set that is whole.
TEST_F(ReplacementKill, ARerunThatFailsAfterAKilledRunLeavesAWholeSet)
{
    int step = 1;
    for (;; ++step) {
        SCOPED_TRACE("killed at call " + std::to_string(step));
        InstallOldSet();
        int code = 0;
        if (!Reap(StartReplacement(step), &code))
            break;
        ASSERT_LT(step, 200);
        // Committed before the kill: the new set; else the old one.
        const fs::path journal = program / kv::files::kJournalName;
        const bool committed = fs::exists(journal) &&
                               ReadFileBytes(journal).find("state committed") != std::string::npos;
        const std::string logBefore = log.Text();

        FailingWriter writer(3);
        CKVUpdateInstaller installer(update, settings);
        installer.SetFileWriter(&writer);
        ASSERT_TRUE(installer.LoadFileContents());
        EXPECT_FALSE(installer.UpdateAppFiles());
        std::string detail;
        EXPECT_EQ(Classify(detail), committed ? eSet::New : eSet::Old) << detail;
        EXPECT_TRUE(ClientStarts());
        const std::string logged = log.Text().substr(logBefore.size());
        EXPECT_NE(logged.find("Обновление отменено: файлы программы восстановлены."), std::string::npos);
        EXPECT_EQ(logged.find("не все файлы программы удалось восстановить"), std::string::npos);
    }
    // Killed at every swap of every file.
    EXPECT_GT(step, 2 * static_cast<int>(newSet.size()));
}
