/*
 * Limits the log lines of each peer address: under the mutex, Write finds or makes the address's
 * entry, restarts it when its window has passed, then writes the line or counts it. WriteHeld
 * reports that count when an entry is restarted, swept out or destroyed with the log.
 */
#include "cs/KVNetPeerLog.h"

#include <algorithm>

#include "Logger.h"

using Clock = std::chrono::steady_clock;

CKVNetPeerLog::CKVNetPeerLog(std::chrono::seconds window) : m_window(window) {}

CKVNetPeerLog::~CKVNetPeerLog()
{
    for (const auto& [peer, entry] : m_peers)
        WriteHeld(peer, entry);
}

void CKVNetPeerLog::WriteHeld(const std::string& peer, const Entry& entry)
{
    if (entry.held > 0)
        CLogger::Info("LAN peer " + peer + " without log-in: " + std::to_string(entry.held) +
                      " more lines not written");
}

void CKVNetPeerLog::Write(const std::string& peer, bool error, const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const Clock::time_point now = Clock::now();
    auto it = m_peers.find(peer);
    if (it == m_peers.end()) {
        // A full map is swept only once the earliest window left by the last sweep can have ended,
        // so a stream of new addresses does not cost a whole pass each.
        if (m_peers.size() >= kMaxPeers && now >= m_sweepAt) {
            Clock::time_point earliest = now;
            for (auto old = m_peers.begin(); old != m_peers.end();) {
                if (now - old->second.start >= m_window) {
                    WriteHeld(old->first, old->second);
                    old = m_peers.erase(old);
                } else {
                    earliest = std::min(earliest, old->second.start);
                    ++old;
                }
            }
            m_sweepAt = earliest + m_window;
        }
        // The shared entry may take the map one past kMaxPeers; try_emplace leaves its counts
        // alone when it is already there.
        const std::string key = m_peers.size() >= kMaxPeers ? std::string("(other peers)") : peer;
        it = m_peers.try_emplace(key, Entry{now, 0, 0}).first;
    }
    Entry& entry = it->second;
    if (now - entry.start >= m_window) {
        WriteHeld(it->first, entry);
        entry = Entry{now, 0, 0};
    }
    if (entry.written >= kLinesPerWindow) {
        ++entry.held;
        return;
    }
    ++entry.written;
    if (error)
        CLogger::Error(text);
    else
        CLogger::Info(text);
}
