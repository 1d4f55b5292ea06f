// The exchange lock of a data folder: a second run waits for the first,
// a stop or the end of the wait ends the wait, the thread that holds the
// lock takes it again at once, and the file is the program's own.
#include "shared/ExchangeRunLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/FileModesHeld.h"
#include "support/TempDir.h"

using kv::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A run of another program: the lock file opened on its own and locked.
class OtherProgramRun {
public:
    explicit OtherProgramRun(const fs::path& folder)
        : m_fd(::open((folder / CExchangeRunLock::kFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        locked = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~OtherProgramRun() { End(); }
    void End()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    bool locked = false;

private:
    int m_fd;
};

// Waits on another thread until the lock is taken or refused; the stop
// condition counts its turns and says stop once told to.
struct Waiter {
    std::atomic<int> turns{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    bool taken = false;
    CExchangeRunLock lock;
    std::thread thread;

    void Start(const std::string& folder, int waitMs)
    {
        thread = std::thread([this, folder, waitMs] {
            taken = lock.Acquire(
                folder,
                [this] {
                    ++turns;
                    return stop.load();
                },
                waitMs);
            ended = true;
        });
    }
    // Returns once the waiter asked its stop condition twice: it is waiting.
    void UntilWaiting() const
    {
        while (turns.load() < 2 && !ended.load())
            std::this_thread::yield();
    }
    ~Waiter()
    {
        if (thread.joinable())
            thread.join();
    }
};

TEST(ExchangeRunLock, ASecondRunWaitsForTheFirstAndAStopEndsTheWait)
{
    TempDir dir;
    const std::string folder = dir.path().string();
    enum class eEnd { kFirstEnds, kStopped };
    for (const eEnd end : {eEnd::kFirstEnds, eEnd::kStopped}) {
        SCOPED_TRACE(end == eEnd::kFirstEnds ? "the first run ends" : "the waiting run is stopped");
        OtherProgramRun first(dir.path());
        ASSERT_TRUE(first.locked);
        Waiter second;
        second.Start(folder, CExchangeRunLock::kWaitMs);
        second.UntilWaiting();
        EXPECT_FALSE(second.ended.load());
        if (end == eEnd::kFirstEnds)
            first.End();
        else
            second.stop = true;
        second.thread.join();
        EXPECT_EQ(second.taken, end == eEnd::kFirstEnds) << second.lock.Error();
        EXPECT_EQ(second.lock.Stopped(), end == eEnd::kStopped);
        EXPECT_EQ(second.lock.Error().empty(), end == eEnd::kFirstEnds);
    }
}

TEST(ExchangeRunLock, TwoThreadsOfOneProgramTakeItInTurnAndTheHolderTakesItAgain)
{
    TempDir dir;
    const std::string folder = dir.path().string();
    auto first = std::make_unique<CExchangeRunLock>();
    ASSERT_TRUE(first->Acquire(folder, {}));
    {
        // The plan inside the holder's own run.
        CExchangeRunLock inner;
        EXPECT_TRUE(inner.Acquire(folder, {}, 0));
    }
    // Still held after the inner taking ended.
    CExchangeRunLock refused;
    std::thread([&] { EXPECT_FALSE(refused.Acquire(folder, {}, 0)); }).join();
    EXPECT_NE(refused.Error().find("did not end"), std::string::npos) << refused.Error();
    EXPECT_FALSE(refused.Stopped());

    Waiter second;
    second.Start(folder, CExchangeRunLock::kWaitMs);
    second.UntilWaiting();
    EXPECT_FALSE(second.ended.load());
    first.reset();
    second.thread.join();
    EXPECT_TRUE(second.taken) << second.lock.Error();
}

// A thread that holds one folder's lock and takes another's, each again
// inside, keeps each counted on its own: ending the other's leaves the
// first held, and taken again at once.
TEST(ExchangeRunLock, AHolderOfTwoFoldersKeepsEachTakingApart)
{
    TempDir one;
    TempDir two;
    CExchangeRunLock first;
    ASSERT_TRUE(first.Acquire(one.path().string(), {})) << first.Error();
    {
        CExchangeRunLock second;
        ASSERT_TRUE(second.Acquire(two.path().string(), {})) << second.Error();
        CExchangeRunLock secondInside;
        EXPECT_TRUE(secondInside.Acquire(two.path().string(), {}, 0));
    }
    CExchangeRunLock firstInside;
    EXPECT_TRUE(firstInside.Acquire(one.path().string(), {}, 0)) << firstInside.Error();
    bool firstTaken = true;
    bool secondTaken = false;
    std::thread([&] {
        CExchangeRunLock otherFirst;
        firstTaken = otherFirst.Acquire(one.path().string(), {}, 0);
        CExchangeRunLock otherSecond;
        secondTaken = otherSecond.Acquire(two.path().string(), {}, 0);
    }).join();
    EXPECT_FALSE(firstTaken);
    EXPECT_TRUE(secondTaken);
}

TEST(ExchangeRunLock, TheFileIsPrivateStaysAndALinkInItsPlaceIsRefused)
{
    TempDir dir;
    const fs::path file = dir / CExchangeRunLock::kFileName;
    {
        CExchangeRunLock lock;
        ASSERT_TRUE(lock.Acquire(dir.path().string(), {})) << lock.Error();
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_TRUE(fs::exists(file));

    // A database in memory has no folder: nothing to lock.
    CExchangeRunLock none;
    EXPECT_TRUE(none.Acquire("", {}, 0));

    TempDir other;
    const fs::path target = other / "target";
    fs::remove(file);
    fs::create_symlink(target, file);
    CExchangeRunLock lock;
    EXPECT_FALSE(lock.Acquire(dir.path().string(), {}, 0));
    EXPECT_FALSE(lock.Error().empty());
    EXPECT_FALSE(fs::exists(target));
}

// The owner made the file read-only: a lock needs only a read descriptor,
// so the run takes it, and it still holds another run off.
TEST(ExchangeRunLock, AFileItsOwnerMadeReadOnlyIsTakenAndStillHoldsAnotherRunOff)
{
    TempDir dir;
    const fs::path file = dir / CExchangeRunLock::kFileName;
    {
        CExchangeRunLock lock;
        ASSERT_TRUE(lock.Acquire(dir.path().string(), {})) << lock.Error();
    }
    fs::permissions(file, fs::perms::owner_read, fs::perm_options::replace);
    const bool held = kv::test::RunWithFileModesHeld([&] {
        CExchangeRunLock lock;
        ASSERT_TRUE(lock.Acquire(dir.path().string(), {}, 0)) << lock.Error();
        bool otherTaken = true;
        bool otherBusy = false;
        std::thread([&] {
            CExchangeRunLock other;
            otherTaken = other.Acquire(dir.path().string(), {}, 0);
            otherBusy = other.Busy();
        }).join();
        EXPECT_FALSE(otherTaken);
        EXPECT_TRUE(otherBusy);
    });
    if (!held)
        GTEST_SKIP() << "the capabilities that override file modes cannot be dropped here";
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read);
}

}  // namespace
