// The owner of a window's workers: a work's end comes back through the
// window's queue; a stop cancels what runs, joins every thread and drops
// the ends that have not run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "Dialogs/model/WorkerOwner.h"
#include "client/Dialogs/model/MainDlgTestSupport.h"

namespace {

// The window's thread: the main window's recording view queues the calls;
// they run when the test runs them.
CKVWorkerOwner::Post PostTo(kv::test::RecordingMainView& window)
{
    return [&window](std::function<void()> call) { window.Post(std::move(call)); };
}

TEST(WorkerOwner, TheEndRunsOnTheWindowsThreadAfterTheWork)
{
    kv::test::RecordingMainView window;
    CKVWorkerOwner owner(PostTo(window));
    const std::thread::id windowThread = std::this_thread::get_id();
    std::thread::id workedOn;
    std::thread::id endedOn;
    owner.Run([&] { workedOn = std::this_thread::get_id(); }, [&] { endedOn = std::this_thread::get_id(); });
    EXPECT_TRUE(owner.IsRunning());
    ASSERT_TRUE(window.RunUntil([&] { return !owner.IsRunning(); }));
    EXPECT_NE(workedOn, windowThread);
    EXPECT_EQ(endedOn, windowThread);
    EXPECT_FALSE(owner.IsRunning());
}

TEST(WorkerOwner, AStopCancelsJoinsAndDropsTheEnds)
{
    kv::test::RecordingMainView window;
    auto owner = std::make_unique<CKVWorkerOwner>(PostTo(window));
    int ends = 0;
    // One work waits for its cancel (as a search does), one for the stop
    // flag (as a transfer given the flag does), one has ended already.
    std::atomic<bool> cancelled{false};
    bool sawCancel = false;
    bool sawStop = false;
    owner->Run(
        [&] {
            while (!cancelled)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawCancel = true;
        },
        [&] { ++ends; }, [&] { cancelled = true; });
    const std::atomic<bool>* stop = &owner->StopFlag();
    owner->Run(
        [&, stop] {
            while (!stop->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawStop = true;
        },
        [&] { ++ends; });
    owner->Run([] {}, [&] { ++ends; });
    EXPECT_FALSE(owner->Stopping());

    owner->Stop();
    // Every thread has been joined: what the works did is seen here.
    EXPECT_TRUE(sawCancel);
    EXPECT_TRUE(sawStop);
    EXPECT_TRUE(owner->Stopping());
    EXPECT_FALSE(owner->IsRunning());
    window.RunPending();
    EXPECT_EQ(ends, 0);

    // A stopped owner starts nothing.
    bool ran = false;
    owner->Run([&] { ran = true; }, [&] { ++ends; });
    EXPECT_FALSE(owner->IsRunning());
    owner.reset();
    window.RunPending();
    EXPECT_FALSE(ran);
    EXPECT_EQ(ends, 0);
}

}  // namespace
