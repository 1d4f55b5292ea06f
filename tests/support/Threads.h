// The threads of the test process, for the rule that a test leaves no thread
// running for the next, and for a test that forks: it must do so where no
// other thread runs (a thread caught inside a lock leaves that lock held in
// the child, and ThreadSanitizer ends a process that starts a thread after
// it forked beside others).
#pragma once

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace kv::test {

// The threads of this process as the kernel lists them.
inline int ThreadsOfThisProcess()
{
    int count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count;
}

// The threads the test program ran before its first test; main() sets it.
inline int& ThreadsBeforeTheTests()
{
    static int count = 0;
    return count;
}

// The threads a test may find beside its own when no test left one: those
// of the start, and ThreadSanitizer's own, which it starts with the first
// thread of the program and does not count as one when the process forks.
inline int ThreadsWhenNoneIsLeft()
{
#if defined(__SANITIZE_THREAD__)
    return ThreadsBeforeTheTests() + 1;
#else
    return ThreadsBeforeTheTests();
#endif
}

// Whether no thread runs beside those, waiting up to five seconds for the
// threads that were told to end to be gone (Qt's threads are detached: one
// may still be leaving when a wait for it has returned).
inline bool NoThreadIsLeft()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ThreadsOfThisProcess() > ThreadsWhenNoneIsLeft()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace kv::test
