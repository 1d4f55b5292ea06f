/*
 * Checks that connected slots receive what a signal emits, that a connection ends with whichever
 * side is destroyed first, and that several threads may emit one signal together.
 */
#include "platform/sigslot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Both slots append to one list, so the order of calls from different signals shows in it.
struct Receiver : public sigslot::has_slots<> {
    std::vector<std::string> seen;
    void OnProgress(uint64_t done, uint64_t total, std::string text)
    {
        seen.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + text);
    }
    void OnStarted() { seen.push_back("started"); }
};

}  // namespace

TEST(Sigslot, SlotsRunInConnectionOrder)
{
    sigslot::signal3<uint64_t, uint64_t, std::string> progress;
    sigslot::signal0<> started;
    Receiver a, b;
    progress.connect(&a, &Receiver::OnProgress);
    progress.connect(&b, &Receiver::OnProgress);
    started.connect(&a, &Receiver::OnStarted);
    started.emit();
    progress(1, 3, "Компании");
    EXPECT_EQ(a.seen, (std::vector<std::string>{"started", "1/3 Компании"}));
    EXPECT_EQ(b.seen, (std::vector<std::string>{"1/3 Компании"}));
    progress.disconnect(&a);
    progress(2, 3, "x");
    // Only b gets the second call: a stays at "started" and "1/3 Компании", while b grows from one
    // entry to two.
    EXPECT_EQ(a.seen.size(), 2u);
    EXPECT_EQ(b.seen.size(), 2u);
}

TEST(Sigslot, EitherSideMayGoFirst)
{
    sigslot::signal0<> s;
    {
        Receiver r;
        s.connect(&r, &Receiver::OnStarted);
        EXPECT_FALSE(s.empty());
    }
    EXPECT_TRUE(s.empty());
    s.emit();  // nothing left to call

    Receiver r;
    {
        sigslot::signal0<> inner;
        inner.connect(&r, &Receiver::OnStarted);
    }
    r.disconnect_all();  // the signal is gone: nothing to touch
}

TEST(Sigslot, EmitFromManyThreads)
{
    sigslot::signal1<int> s;
    // Atomic because the slot may run on several threads at once; 4 threads with 1000 emits each
    // must add up to exactly 4000.
    std::atomic<int> sum{0};
    s.connect([&](int v) { sum += v; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                s.emit(1);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(sum.load(), 4000);
}
