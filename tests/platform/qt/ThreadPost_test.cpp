// Calls handed from a worker to the UI thread run there, after what the
// worker did before handing them over and before what it does once a call it
// waited for has run. A ThreadSanitizer build checks that order too: the
// values passed below are plain memory.
#include "platform/qt/ThreadPost.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>

#include <memory>
#include <string>
#include <thread>

namespace {

void ProcessUntil(const bool& done)
{
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

TEST(ThreadPost, CallsFromAWorkerRunOnTheReceiversThreadAfterWhatItDid)
{
    QObject window;
    std::string written;
    std::string seen;
    int result = 0;
    int resultSeen = 0;
    QThread* ranOn = nullptr;
    bool done = false;
    // Not joined before the calls have run: only the hand-overs order them.
    std::thread worker([&] {
        written = "from the worker";
        kv::platform::PostToThreadOf(&window, [&] {
            seen = written;
            ranOn = QThread::currentThread();
        });
        kv::platform::RunOnThreadOfAndWait(&window, [&] { result = 7; });
        resultSeen = result;
        kv::platform::PostToThreadOf(&window, [&] { done = true; });
    });
    ProcessUntil(done);
    EXPECT_EQ(seen, "from the worker");
    EXPECT_EQ(ranOn, window.thread());
    EXPECT_EQ(resultSeen, 7);
    worker.join();
}

TEST(ThreadPost, ACallStillQueuedWhenTheReceiverGoesIsDropped)
{
    auto window = std::make_unique<QObject>();
    bool ran = false;
    kv::platform::PostToThreadOf(window.get(), [&] { ran = true; });
    window.reset();
    QObject last;
    bool done = false;
    kv::platform::PostToThreadOf(&last, [&] { done = true; });
    ProcessUntil(done);
    EXPECT_FALSE(ran);
}

}  // namespace
