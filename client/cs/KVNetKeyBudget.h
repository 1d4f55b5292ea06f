// The keys all sessions of the LAN server hold for their comparisons.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// The keys the clients announce (plus the server's own rows of each table
// announced for) are bounded over all sessions by the budget; one session
// alone may always hold its table's.
class CKVNetKeyBudget {
public:
    CKVNetKeyBudget(uint64_t most, int32_t waitSeconds) : m_most(most), m_waitSeconds(waitSeconds) {}

    // Room for the count among those held; waits at most the budget's wait
    // (or until stopping says so, checked whenever Wake is called). False:
    // no room.
    bool Hold(uint64_t count, const std::function<bool()>& stopping);
    void Release(uint64_t count);
    uint64_t Held();
    // Wakes those waiting for room (one of them stops).
    void Wake();

private:
    uint64_t m_most;
    int32_t m_waitSeconds;
    std::mutex m_lock;
    std::condition_variable m_free;
    uint64_t m_held = 0;
};
