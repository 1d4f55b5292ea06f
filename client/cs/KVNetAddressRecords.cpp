#include "cs/KVNetAddressRecords.h"

#include <algorithm>

using Clock = std::chrono::steady_clock;

CKVNetAddressRecords::Noted CKVNetAddressRecords::NoteFailure(const std::string& address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_records.find(address);
    if (it == m_records.end()) {
        if (m_records.size() >= kMaxAddresses) {
            std::erase_if(m_records, [&](const auto& record) { return now >= record.second.forgetAt; });
            if (m_records.size() >= kMaxAddresses)
                m_records.erase(std::min_element(m_records.begin(), m_records.end(), [](const auto& a, const auto& b) {
                    return a.second.coolUntil < b.second.coolUntil;
                }));
        }
        it = m_records.try_emplace(address).first;
    } else if (now >= it->second.forgetAt) {
        it->second = Record{};
    }
    Record& record = it->second;
    ++record.count;
    const auto cooling = std::min<Clock::duration>(kFirstCooling * (int64_t{1} << std::min<uint32_t>(record.count - 1, 20)),
                                                   kMaxCooling);
    record.coolUntil = std::max(record.coolUntil, now + cooling);
    record.forgetAt = record.coolUntil + kMaxCooling;
    return Noted{record.count, cooling};
}

bool CKVNetAddressRecords::Cooling(const std::string& address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_records.find(address);
    return it != m_records.end() && now < it->second.coolUntil;
}

size_t CKVNetAddressRecords::Count()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_records.size();
}
