// The LAN server's records of the addresses whose log-ins failed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// A log-in from an address (its group, see Group) failed: the address cools for a time that starts
// at kFirstCooling and doubles with each further failure up to kMaxCooling.
// The record of an address is forgotten kMaxCooling after its cooling ends;
// at most kMaxAddresses are kept (those forgotten go first, then the one
// whose cooling ends first). Its own lock: a session notes its failure as
// it ends, while the server's lock may be held to join it.
class CKVNetAddressRecords {
public:
    // What an address counts as: an IPv4 address itself (also written as
    // an IPv6-mapped one), an IPv6 address its /64 ("2001:db8::/64"), since
    // one host may take any address of its network. The places of the
    // sessions and the records count peers by it.
    static std::string Group(const std::string& address);

    static constexpr std::chrono::seconds kFirstCooling{1};
    static constexpr std::chrono::seconds kMaxCooling{600};
    static constexpr size_t kMaxAddresses = 4096;

    struct Noted {
        uint32_t count = 0;                 // the failures now recorded
        std::chrono::steady_clock::duration cooling{};  // the cooling this one adds
    };
    Noted NoteFailure(const std::string& address, std::chrono::steady_clock::time_point now);
    // The address has failed log-ins and still cools from them.
    bool Cooling(const std::string& address, std::chrono::steady_clock::time_point now);
    // The same by the address's group (see Group), which a caller that asks
    // often keeps.
    bool GroupCooling(const std::string& group, std::chrono::steady_clock::time_point now);
    size_t Count();

private:
    struct Record {
        uint32_t count = 0;
        std::chrono::steady_clock::time_point coolUntil;
        std::chrono::steady_clock::time_point forgetAt;
    };
    std::mutex m_lock;
    std::map<std::string, Record> m_records;
};
