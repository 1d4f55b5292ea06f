#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "ServiceTestSupport.h"
#include "service/SharedMemQueue.h"

using namespace kv::test;

namespace {

std::string Receive(CSharedMemQueue& queue, const CStopEvent* stop = nullptr, int timeoutMs = 2000)
{
    uint32_t* state = nullptr;
    const uint8_t* data = queue.Receive(stop, state, timeoutMs);
    if (!data)
        return "<none>";
    std::vector<uint8_t> copy(data, data + queue.GetSlotSize());
    queue.FreeSlot(state);
    uint32_t length = 0;
    std::memcpy(&length, copy.data(), 4);  // the tests put the body's length in the first word
    return std::string(copy.begin() + 8, copy.begin() + 8 + length);
}

std::string Message(const std::string& body)
{
    std::string bytes(8, '\0');
    const uint32_t length = static_cast<uint32_t>(body.size());
    std::memcpy(bytes.data(), &length, 4);
    return bytes + body;
}

mode_t ModeOfObject(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

// The header as the listener leaves it, private objects, and nothing left
// behind after Close.
TEST(SharedMemQueue, CreatesPrivateObjectsWithTheHeaderAndRemovesThemOnClose)
{
    const std::string name = UniqueQueueName("layout");
    {
        CSharedMemQueue queue;
        queue.SetBaseName(name);
        ASSERT_TRUE(queue.Create(65536, 8));
        const uint32_t expected[11] = {8, 0, 0, 0, 0, 8, 65536, 524288, 2, 0, 2};
        for (unsigned i = 0; i < 11; ++i)
            EXPECT_EQ(*kvqueue::Word(queue.GetHeader(), i), expected[i]) << "word " << i;
        for (const char* suffix : {"_mem", "_sig", "_data_0"})
            EXPECT_EQ(ModeOfObject(kvqueue::ShmObjectPath(kvqueue::ObjectName(name, suffix))), 0600u) << suffix;
        for (const char* suffix : {"_evt_filled", "_evt_avail"})
            EXPECT_EQ(ModeOfObject(kvqueue::SemaphoreObjectPath(kvqueue::ObjectName(name, suffix))), 0600u) << suffix;
        struct stat st {};
        ASSERT_EQ(::stat(kvqueue::ShmObjectPath(kvqueue::ObjectName(name, "_data_0")).c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 524320);
        EXPECT_NE(::stat(kvqueue::ShmObjectPath(kvqueue::ObjectName(name, "_data_1")).c_str(), &st), 0);  // block 1 is never mapped

        // A second listener of the same queue is refused while the first runs.
        CSharedMemQueue second;
        second.SetBaseName(name);
        EXPECT_FALSE(second.Create(65536, 8));
        EXPECT_TRUE(queue.IsOpen());
    }
    struct stat st {};
    for (const char* suffix : {"_mem", "_sig", "_data_0"})
        EXPECT_NE(::stat(kvqueue::ShmObjectPath(kvqueue::ObjectName(name, suffix)).c_str(), &st), 0) << suffix;
    EXPECT_NE(::stat(kvqueue::SemaphoreObjectPath(kvqueue::ObjectName(name, "_evt_filled")).c_str(), &st), 0);
}

// A listener that died leaves its objects: the next one removes them and
// creates its own.
TEST(SharedMemQueue, ReplacesLeftoversOfTheSameUser)
{
    const std::string name = UniqueQueueName("leftover");
    const int fd = ::shm_open((kvqueue::ObjectName(name, "_mem")).c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 48), 0);
    ::close(fd);
    sem_t* stale = ::sem_open((kvqueue::ObjectName(name, "_evt_filled")).c_str(), O_CREAT, 0600, 5);
    ASSERT_NE(stale, SEM_FAILED);
    ::sem_close(stale);

    CSharedMemQueue queue;
    queue.SetBaseName(name);
    ASSERT_TRUE(queue.Create(256, 8));
    EXPECT_EQ(ModeOfObject(kvqueue::ShmObjectPath(kvqueue::ObjectName(name, "_mem"))), 0600u);
    // The stale semaphore's count is gone: an empty queue times out.
    EXPECT_EQ(Receive(queue, nullptr, 100), "<none>");
}

// Messages come out in the order they went in, across the wrap of the ring.
TEST(SharedMemQueue, ReceivesInOrderAcrossTheWrap)
{
    const std::string name = UniqueQueueName("order");
    CSharedMemQueue queue;
    queue.SetBaseName(name);
    ASSERT_TRUE(queue.Create(64, 8));
    QueueTestSender sender(name);
    ASSERT_TRUE(sender.IsOpen());

    std::thread producer([&] {
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(sender.SendRaw(Message(std::string("m") + std::to_string(i))));
    });
    std::vector<std::string> got;
    for (int i = 0; i < 20; ++i)
        got.push_back(Receive(queue));
    producer.join();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(got[i], std::string("m") + std::to_string(i));
    EXPECT_EQ(sender.Load(kvqueue::kReadIndex), 20u % 8u);
}

// A pending receive ends at once, with nothing, when the queue is stopped or
// the caller's stop event is set; the stop bit set by another party is seen
// too.
TEST(SharedMemQueue, StopsEndPendingReceivesAtOnce)
{
    const std::string name = UniqueQueueName("stop");
    struct Case {
        const char* what;
        std::function<void(CSharedMemQueue&, CStopEvent&, QueueTestSender&)> stop;
    };
    const Case cases[] = {
        {"stop all", [](CSharedMemQueue& q, CStopEvent&, QueueTestSender&) { q.StopAll(); }},
        {"caller's stop event",
         [](CSharedMemQueue& q, CStopEvent& e, QueueTestSender&) {
             e.Set();
             q.WakeListeners();
         }},
        {"stop bit from a sender",
         [](CSharedMemQueue&, CStopEvent&, QueueTestSender& s) {
             s.SetStopBit();
             s.PostFilled();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSharedMemQueue queue;
        queue.SetBaseName(name);
        ASSERT_TRUE(queue.Create(64, 8));
        QueueTestSender sender(name);
        CStopEvent stop;
        std::string got;
        std::thread listener([&] { got = Receive(queue, &stop, 15000); });
        // Let the listener reach its wait.
        while (sender.Load(kvqueue::kWaitingConsumers) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto started = std::chrono::steady_clock::now();
        c.stop(queue, stop, sender);
        listener.join();
        EXPECT_EQ(got, "<none>");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}

// The objects are named for the user, with the queue's names before.
TEST(SharedMemQueue, ObjectNamesCarryTheUser)
{
    EXPECT_EQ(kvqueue::ObjectName("/KVupd", "_mem"), "/KVupd_mem.u" + std::to_string(::geteuid()));
    const std::string name = UniqueQueueName("user");
    CSharedMemQueue queue;
    queue.SetBaseName(name);
    ASSERT_TRUE(queue.Create(64, 8));
    struct stat st {};
    EXPECT_EQ(::stat(kvqueue::ShmObjectPath(name + "_mem.u" + std::to_string(::geteuid())).c_str(), &st), 0);
    EXPECT_NE(::stat(kvqueue::ShmObjectPath(name + "_mem").c_str(), &st), 0);
}

// A read index outside the slots is set back to 0 instead of being spun on:
// the wait costs no processor time and a message in slot 0 still arrives.
TEST(SharedMemQueue, AReadIndexOutsideTheSlotsIsSetBack)
{
    LogScope log;
    const std::string name = UniqueQueueName("index");
    CSharedMemQueue queue;
    queue.SetBaseName(name);
    ASSERT_TRUE(queue.Create(64, 8));
    QueueTestSender sender(name);
    ASSERT_TRUE(sender.IsOpen());
    sender.Store(kvqueue::kReadIndex, 1000);
    timespec before {}, after {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    EXPECT_EQ(Receive(queue, nullptr, 400), "<none>");
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    const double cpuMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_LT(cpuMs, 200.0);
    EXPECT_EQ(sender.Load(kvqueue::kReadIndex), 0u);

    sender.Store(kvqueue::kReadIndex, 0xFFFFFFFFu);
    ASSERT_TRUE(sender.SendRaw(Message("after")));
    EXPECT_EQ(Receive(queue), "after");
    EXPECT_NE(log.Text().find("read index 4294967295 outside the 8 slots"), std::string::npos);
}

// Waiting counters a sender filled with garbage: a shutdown wakes the
// listener's own waiting threads and at most kMaxWaitingSenders senders.
TEST(SharedMemQueue, AShutdownWakesOnlyWhoCanWait)
{
    const std::string name = UniqueQueueName("counters");
    CSharedMemQueue queue;
    queue.SetBaseName(name);
    ASSERT_TRUE(queue.Create(64, 8));
    QueueTestSender sender(name);
    ASSERT_TRUE(sender.IsOpen());
    sender.Store(kvqueue::kWaitingConsumers, 0xFFFFFFF0u);
    sender.Store(kvqueue::kWaitingProducers, 0xFFFFFFF0u);
    queue.WakeListeners();
    queue.StopAll();
    for (const auto& [suffix, most] : {std::pair{"_evt_filled", 0}, std::pair{"_evt_avail", 256}}) {
        sem_t* semaphore = ::sem_open(kvqueue::ObjectName(name, suffix).c_str(), 0);
        ASSERT_NE(semaphore, SEM_FAILED) << suffix;
        int value = -1;
        ::sem_getvalue(semaphore, &value);
        EXPECT_EQ(value, most) << suffix;
        ::sem_close(semaphore);
    }
}

// An object cut short by another process of the user ends the queue with
// an Error line instead of a bus error.
TEST(SharedMemQueue, AnObjectCutShortEndsTheQueue)
{
    for (const char* suffix : {"_data_0", "_mem"}) {
        SCOPED_TRACE(suffix);
        LogScope log;
        const std::string name = UniqueQueueName("cut");
        CSharedMemQueue queue;
        queue.SetBaseName(name);
        ASSERT_TRUE(queue.Create(64, 8));
        const int fd = ::shm_open(kvqueue::ObjectName(name, suffix).c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ::close(fd);
        EXPECT_EQ(Receive(queue, nullptr, 200), "<none>");
        EXPECT_FALSE(queue.IsOpen());
        EXPECT_FALSE(queue.IsStopFlagSet());
        queue.StopAll();
        queue.WakeListeners();
        EXPECT_NE(log.Text().find("was cut short; the queue ends"), std::string::npos);
    }
}

// A semaphore another process of the user overwrote or cut short ends the
// queue with an Error line; the listener neither aborts nor faults, and its
// objects are still removed when it closes.
TEST(SharedMemQueue, ADamagedSemaphoreEndsTheQueue)
{
    for (const char* suffix : {"_evt_filled", "_evt_avail"}) {
        for (const bool cut : {false, true}) {
            SCOPED_TRACE(std::string(suffix) + (cut ? " cut short" : " overwritten"));
            LogScope log;
            const std::string name = UniqueQueueName("semaphore");
            CSharedMemQueue queue;
            queue.SetBaseName(name);
            ASSERT_TRUE(queue.Create(64, 8));
            const std::string path = kvqueue::SemaphoreObjectPath(kvqueue::ObjectName(name, suffix));
            const int fd = ::open(path.c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            if (cut) {
                ASSERT_EQ(::ftruncate(fd, 0), 0);
            } else {
                const std::vector<unsigned char> garbage(sizeof(sem_t) - 8, 0xA5);
                ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), 8), static_cast<ssize_t>(garbage.size()));
            }
            ::close(fd);
            EXPECT_EQ(Receive(queue, nullptr, 200), "<none>");
            EXPECT_FALSE(queue.IsOpen());
            queue.WakeListeners();
            queue.StopAll();
            queue.Close();
            struct stat st {};
            EXPECT_NE(::stat(path.c_str(), &st), 0);
            EXPECT_NE(::stat(kvqueue::ShmObjectPath(kvqueue::ObjectName(name, "_mem")).c_str(), &st), 0);
            EXPECT_NE(log.Text().find("a semaphore of the queue " + name + " was damaged; the queue ends"),
                      std::string::npos);
        }
    }
}

// Posts that bring no message are taken off in bulk: one short receive
// leaves none of a flood behind.
TEST(SharedMemQueue, AFloodOfPostsIsTakenInFewWakeUps)
{
    const std::string name = UniqueQueueName("flood");
    CSharedMemQueue queue;
    queue.SetBaseName(name);
    ASSERT_TRUE(queue.Create(64, 8));
    sem_t* filled = ::sem_open(kvqueue::ObjectName(name, "_evt_filled").c_str(), 0);
    ASSERT_NE(filled, SEM_FAILED);
    for (int i = 0; i < 200000; ++i)
        ASSERT_EQ(::sem_post(filled), 0);
    EXPECT_EQ(Receive(queue, nullptr, 300), "<none>");
    int value = -1;
    ::sem_getvalue(filled, &value);
    EXPECT_EQ(value, 0);
    ::sem_close(filled);
    // A message after the flood still arrives.
    QueueTestSender sender(name);
    ASSERT_TRUE(sender.IsOpen());
    ASSERT_TRUE(sender.SendRaw(Message("after")));
    EXPECT_EQ(Receive(queue), "after");
}

TEST(SharedMemQueue, HandlesMessagesByLengthAndType)
{
    std::vector<std::string> texts;
    SetQueueTextObserver([](const std::string& t, void* c) { static_cast<std::vector<std::string>*>(c)->push_back(t); },
                         &texts);
    const uint8_t seven[7] = {};
    EXPECT_FALSE(HandleQueueMessage(seven, 7));
    const uint8_t eight[8] = {};
    EXPECT_TRUE(HandleQueueMessage(eight, 8));
    const uint8_t withZero[11] = {0, 0, 0, 0, 0, 0, 0, 0, 'a', 0, 'b'};
    EXPECT_TRUE(HandleQueueMessage(withZero, 11));
    const uint8_t otherType[10] = {0, 0, 0, 0, 5, 0, 0, 0, 'x', 'y'};
    EXPECT_TRUE(HandleQueueMessage(otherType, 10));
    SetQueueTextObserver(nullptr, nullptr);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "");
    EXPECT_EQ(texts[1], std::string("a\0b", 3));
}
