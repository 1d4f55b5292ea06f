/*
 * Counts the keys held over the sessions under one mutex: Hold waits on the condition variable for
 * room, and Release and Wake rouse the waiters to look again.
 */
#include "cs/KVNetKeyBudget.h"

#include <algorithm>
#include <chrono>

bool CKVNetKeyBudget::Hold(uint64_t count, const std::function<bool()>& stopping)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // An empty budget takes any count, even one above m_most; testing m_held <= m_most first keeps
    // the unsigned subtraction from wrapping after such a hold.
    const auto fits = [&] { return m_held == 0 || (m_held <= m_most && count <= m_most - m_held); };
    m_free.wait_for(lock, std::chrono::seconds(std::max<int32_t>(m_waitSeconds, 0)),
                    [&] { return fits() || stopping(); });
    if (stopping() || !fits())
        return false;
    m_held += count;
    return true;
}

void CKVNetKeyBudget::Release(uint64_t count)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_held -= std::min(count, m_held);
    }
    m_free.notify_all();
}

uint64_t CKVNetKeyBudget::Held()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_held;
}

void CKVNetKeyBudget::Wake()
{
    // Under the lock: a waiter that has just found no room is then waiting.
    std::lock_guard<std::mutex> lock(m_lock);
    m_free.notify_all();
}
