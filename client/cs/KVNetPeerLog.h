// The lines about LAN peers that have not logged in.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

// The lines about peers that have not logged in (their connection, its end,
// a refused packet or log-in step): in each window the first
// kLinesPerWindow lines of one address are written, the others counted and
// their number written with that address's first line of a later window
// (or when the log is destroyed). At most kMaxPeers addresses are followed;
// beyond them the others share one count.
class CKVNetPeerLog {
public:
    static constexpr size_t kLinesPerWindow = 10;
    static constexpr size_t kMaxPeers = 1024;

    explicit CKVNetPeerLog(std::chrono::seconds window = std::chrono::seconds(60));
    ~CKVNetPeerLog();
    CKVNetPeerLog(const CKVNetPeerLog&) = delete;
    CKVNetPeerLog& operator=(const CKVNetPeerLog&) = delete;

    void Write(const std::string& peer, bool error, const std::string& text);

private:
    struct Entry {
        std::chrono::steady_clock::time_point start;
        size_t written = 0;
        size_t held = 0;
    };
    static void WriteHeld(const std::string& peer, const Entry& entry);

    std::chrono::seconds m_window;
    std::mutex m_lock;
    std::map<std::string, Entry> m_peers;
    // While every address is followed, none ends its window before this:
    // the entries are looked over for ended ones no sooner.
    std::chrono::steady_clock::time_point m_sweepAt{};
};
