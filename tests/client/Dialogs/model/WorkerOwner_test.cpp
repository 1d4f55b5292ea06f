// The owner of a window's workers: a work's end comes back through the
// window's queue; a stop cancels what runs, joins every thread and drops
// the ends that have not run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Dialogs/model/WorkerOwner.h"

namespace {

// The window's thread: queued calls run when the test runs them.
class WindowQueue {
public:
    CKVWorkerOwner::Post Poster()
    {
        return [this](std::function<void()> call) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_calls.push_back(std::move(call));
            m_wake.notify_all();
        };
    }
    // Runs the next call, waiting for it; false when none came.
    bool RunNext()
    {
        std::function<void()> call;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            if (!m_wake.wait_for(lock, std::chrono::seconds(60), [this] { return !m_calls.empty(); }))
                return false;
            call = std::move(m_calls.front());
            m_calls.pop_front();
        }
        call();
        return true;
    }
    void RunQueued()
    {
        for (;;) {
            std::function<void()> call;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_calls.empty())
                    return;
                call = std::move(m_calls.front());
                m_calls.pop_front();
            }
            call();
        }
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_calls;
};

TEST(WorkerOwner, TheEndRunsOnTheWindowsThreadAfterTheWork)
{
    WindowQueue queue;
    CKVWorkerOwner owner(queue.Poster());
    const std::thread::id window = std::this_thread::get_id();
    std::thread::id workedOn;
    std::thread::id endedOn;
    owner.Run([&] { workedOn = std::this_thread::get_id(); }, [&] { endedOn = std::this_thread::get_id(); });
    EXPECT_TRUE(owner.IsRunning());
    ASSERT_TRUE(queue.RunNext());
    EXPECT_NE(workedOn, window);
    EXPECT_EQ(endedOn, window);
    EXPECT_FALSE(owner.IsRunning());
}

TEST(WorkerOwner, AStopCancelsJoinsAndDropsTheEnds)
{
    WindowQueue queue;
    auto owner = std::make_unique<CKVWorkerOwner>(queue.Poster());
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
    queue.RunQueued();
    EXPECT_EQ(ends, 0);

    // A stopped owner starts nothing.
    bool ran = false;
    owner->Run([&] { ran = true; }, [&] { ++ends; });
    EXPECT_FALSE(owner->IsRunning());
    owner.reset();
    queue.RunQueued();
    EXPECT_FALSE(ran);
    EXPECT_EQ(ends, 0);
}

}  // namespace
