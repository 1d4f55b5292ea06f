/*
 * Keeps a cooling time for each peer group, which grows as its log-ins fail. NoteFailure() writes
 * the records and Cooling() and GroupCooling() read them, under one lock and with the time passed
 * in by the caller. An expired record stays in the map, and in Count(), until its group fails
 * again or a full map needs room.
 */
#include "cs/KVNetAddressRecords.h"

#include <asio/ip/address.hpp>

#include <algorithm>

using Clock = std::chrono::steady_clock;

std::string CKVNetAddressRecords::Group(const std::string& address)
{
    asio::error_code error;
    const asio::ip::address parsed = asio::ip::make_address(address, error);
    if (error || !parsed.is_v6())
        return address;
    const asio::ip::address_v6 v6 = parsed.to_v6();
    if (v6.is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

CKVNetAddressRecords::Noted CKVNetAddressRecords::NoteFailure(const std::string& peer, Clock::time_point now)
{
    const std::string address = Group(peer);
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
    // Failures 1, 2 and 10 cool for 1, 2 and 512 seconds; the 11th would give 1024 and is cut to
    // 600. Capping the shift at 20 keeps the product from overflowing however high the count
    // grows.
    const auto cooling = std::min<Clock::duration>(kFirstCooling * (int64_t{1} << std::min<uint32_t>(record.count - 1, 20)),
                                                   kMaxCooling);
    record.coolUntil = std::max(record.coolUntil, now + cooling);
    record.forgetAt = record.coolUntil + kMaxCooling;
    return Noted{record.count, cooling};
}

bool CKVNetAddressRecords::Cooling(const std::string& peer, Clock::time_point now)
{
    return GroupCooling(Group(peer), now);
}

bool CKVNetAddressRecords::GroupCooling(const std::string& group, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_records.find(group);
    return it != m_records.end() && now < it->second.coolUntil;
}

size_t CKVNetAddressRecords::Count()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_records.size();
}
