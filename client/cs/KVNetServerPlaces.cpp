// The places of the LAN server's sessions and the connections that wait for
// one: which connection gets a session, which waits, which is closed.
#include "cs/KVNetServer.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "Logger.h"

using Clock = std::chrono::steady_clock;

void CKVNetServer::do_accept()
{
    if (!m_acceptor)
        return;
    m_accepting = true;
    m_acceptor->async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
        if (error == asio::error::operation_aborted)
            return;  // the acceptor was closed
        m_accepting = false;
        if (error) {
            // Out of descriptors, say: the tick accepts again.
            CLogger::Error("LAN server: accept: " + error.message());
            if (!m_ticking)
                Tick();
            return;
        }
        asio::error_code peerError;
        const auto peer = socket.remote_endpoint(peerError);
        const std::string address = peerError ? std::string("unknown peer") : peer.address().to_string();
        auto waiting = std::make_shared<Waiting>(std::move(socket), address, Clock::now());
        bool gone = false;
        waiting->ready = FirstPacketArrived(waiting->socket, gone);
        ePlace place = ePlace::Wait;
        // While others wait, a newcomer takes no place before them: it joins
        // the waiting list and takes its turn in the list's order (a peer
        // that connects again at once would otherwise take every place that
        // frees from those that waited for it).
        bool queued = false;
        if (!gone) {
            std::lock_guard<std::mutex> lock(m_lock);
            Reap(false);
            queued = std::any_of(m_waiting.begin(), m_waiting.end(), [](const auto& w) { return !w->gone; });
            if (!queued)
                place = Place(*waiting, Clock::now(), false);
        }
        if (gone) {
            Close(*waiting, nullptr);
        } else if (place == ePlace::Refused) {
            m_peerLog.Write(address, true, "LAN server: too many sessions; a connection is refused");
            Close(*waiting, nullptr);
        } else if (place == ePlace::Wait) {
            if (!RoomToWait(*waiting, Clock::now())) {
                Close(*waiting, "its address cools from failed log-ins and the waiting list is full");
            } else {
                Hold(std::move(waiting));
                if (queued)
                    PlaceWaiting();  // accepts again itself when there is room
            }
        }
        if (!m_accepting && MayAccept(Clock::now()))
            do_accept();
    });
}

bool CKVNetServer::MayAccept(Clock::time_point now)
{
    // A full list still takes a connection when one of its own waits for
    // an address that cools: the newcomer may take its room.
    const size_t most = std::max<size_t>(m_options.maxWaiting, 1);
    size_t live = 0;
    bool cooling = false;
    for (const auto& w : m_waiting) {
        if (w->gone)
            continue;
        ++live;
        cooling = cooling || Cooling(w->address, now);
    }
    return live < most || cooling;
}

bool CKVNetServer::RoomToWait(const Waiting& newcomer, Clock::time_point now)
{
    const size_t most = std::max<size_t>(m_options.maxWaiting, 1);
    const size_t live = static_cast<size_t>(std::count_if(m_waiting.begin(), m_waiting.end(), [](const auto& w) { return !w->gone; }));
    if (live < most)
        return true;
    if (Cooling(newcomer.address, now))
        return false;
    // The connection of a cooling address that came last makes room.
    for (auto it = m_waiting.rbegin(); it != m_waiting.rend(); ++it) {
        if (!(*it)->gone && Cooling((*it)->address, now)) {
            Close(**it, "its address cools from failed log-ins and a connection of another needs its room");
            return true;
        }
    }
    return true;  // not reached full: MayAccept accepted for a cooling one
}

CKVNetServer::ePlace CKVNetServer::Place(Waiting& waiting, Clock::time_point now, bool othersWait)
{
    if (othersWait && Cooling(waiting.address, now))
        return ePlace::Wait;
    const size_t perAddress = std::max<size_t>(m_options.maxPendingPerAddress, 1);
    auto evict = [this](const std::shared_ptr<CKVServerSession>& room) {
        if (!room->Evict())
            return;  // it logged in meanwhile: it stays
        m_peerLog.Write(room->Peer(), false,
                        "LAN server: a stalled session without log-in ends to make room for a connection");
        m_sessions.erase(std::find(m_sessions.begin(), m_sessions.end(), room));
        m_ending.push_back(room);
    };
    for (;;) {
        const size_t pending = static_cast<size_t>(std::count_if(m_sessions.begin(), m_sessions.end(), [&](const auto& s) {
            return !s->LoggedIn() && s->Group() == waiting.group;
        }));
        if (pending >= perAddress) {
            if (auto room = Stalled(waiting.group, now)) {
                evict(room);
                continue;
            }
            return ePlace::Wait;  // every one of them progresses
        }
        if (m_sessions.size() < m_options.maxSessions)
            break;
        if (auto room = Stalled(std::string(), now)) {
            evict(room);
            continue;
        }
        const bool allLoggedIn =
            std::all_of(m_sessions.begin(), m_sessions.end(), [](const auto& s) { return s->LoggedIn(); });
        return allLoggedIn ? ePlace::Refused : ePlace::Wait;
    }
    asio::error_code peerError;
    const auto peer = waiting.socket.remote_endpoint(peerError);
    auto session = std::make_shared<CKVServerSession>(this, std::move(waiting.socket));
    waiting.gone = true;
    m_sessions.push_back(session);
    session->Begin();
    if (!peerError)
        m_peerLog.Write(waiting.address, false, "\nconnection=" + waiting.address + ":" + std::to_string(peer.port()));
    return ePlace::Admitted;
}

std::shared_ptr<CKVServerSession> CKVNetServer::Stalled(const std::string& group, Clock::time_point now)
{
    const Clock::duration silentLimit = std::chrono::seconds(std::max<int32_t>(m_options.stepLimit, 0));
    const Clock::duration paceLimit =
        std::min(silentLimit, Clock::duration(std::chrono::milliseconds(std::max<int32_t>(m_options.paceLimitMs, 0))));
    std::shared_ptr<CKVServerSession> chosen;
    for (const auto& session : m_sessions) {
        const Clock::duration limit = session->Steps() > 0 ? paceLimit : silentLimit;
        if ((!group.empty() && session->Group() != group) || !session->Stalled(now, limit))
            continue;
        if (!chosen || session->Steps() < chosen->Steps() ||
            (session->Steps() == chosen->Steps() && session->LastProgress() < chosen->LastProgress()))
            chosen = session;
    }
    return chosen;
}

bool CKVNetServer::FirstPacketArrived(asio::ip::tcp::socket& socket, bool& gone)
{
    uint8_t bytes[CKVNetPacketHead::kSize];
    const ssize_t got = ::recv(socket.native_handle(), bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        gone = true;
        return false;
    }
    if (got < static_cast<ssize_t>(sizeof bytes))
        return false;
    const CKVNetPacketHead head = CKVNetPacketHead::FromBytes(bytes);
    if (!head.IsAcceptable(false))
        return false;  // the session would refuse it: no sign of a client's pace
    int waiting = 0;
    return ::ioctl(socket.native_handle(), FIONREAD, &waiting) == 0 && waiting >= 0 &&
           static_cast<size_t>(waiting) >= CKVNetPacketHead::kSize + head.m_WireLength;
}

void CKVNetServer::Hold(std::shared_ptr<Waiting> waiting)
{
    // Its first packet's arrival places it at once; the tick looks again.
    waiting->socket.async_wait(asio::socket_base::wait_read, [this, waiting](const asio::error_code& error) {
        if (!error && !waiting->gone)
            PlaceWaiting();
    });
    m_waiting.push_back(std::move(waiting));
    if (!m_ticking)
        Tick();
}

void CKVNetServer::PlaceWaiting()
{
    const Clock::time_point now = Clock::now();
    const auto stepLimit = std::chrono::seconds(std::max<int32_t>(m_options.stepLimit, 0));
    const auto loginLimit = std::chrono::seconds(std::max<int32_t>(m_options.loginLimit, 0));
    for (const auto& waiting : m_waiting) {
        bool gone = false;
        if (!waiting->gone && !waiting->ready)
            waiting->ready = FirstPacketArrived(waiting->socket, gone);
        if (gone)
            Close(*waiting, "the peer went away");
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Reap(false);
        // Addresses without failed log-ins to cool from first, then whole
        // first packets, then the longest waiting.
        std::vector<std::pair<bool, std::shared_ptr<Waiting>>> order;
        for (const auto& waiting : m_waiting)
            order.emplace_back(Cooling(waiting->address, now), waiting);
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first)
                return b.first;
            return a.second->ready != b.second->ready ? a.second->ready : a.second->accepted < b.second->accepted;
        });
        // A connection of a cooling address takes no place while one of
        // another address waits.
        bool othersWait = false;
        for (const auto& [cooling, waiting] : order) {
            if (waiting->gone)
                continue;
            const ePlace place = Place(*waiting, now, cooling && othersWait);
            if (place == ePlace::Wait && !cooling)
                othersWait = true;
            if (place == ePlace::Refused)
                Close(*waiting, "every session is logged in");
            else if (place == ePlace::Wait && !waiting->ready && now - waiting->accepted >= stepLimit)
                Close(*waiting, "no whole packet within the step limit");
            else if (place == ePlace::Wait && now - waiting->accepted >= loginLimit)
                Close(*waiting, "no session's place within the log-in limit");
        }
    }
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(), [](const auto& w) { return w->gone; }),
                    m_waiting.end());
    if (!m_accepting && MayAccept(now))
        do_accept();
}

void CKVNetServer::Tick()
{
    if (!m_tick)
        return;
    m_ticking = true;
    m_tick->expires_after(std::chrono::milliseconds(100));
    m_tick->async_wait([this](const asio::error_code& error) {
        if (error) {
            m_ticking = false;
            return;
        }
        PlaceWaiting();
        if (m_waiting.empty() && m_accepting) {
            m_ticking = false;
            return;
        }
        Tick();
    });
}

void CKVNetServer::Close(Waiting& waiting, const char* why)
{
    waiting.gone = true;
    asio::error_code ignored;
    waiting.socket.close(ignored);
    if (why)
        m_peerLog.Write(waiting.address, false, std::string("LAN server: a connection waiting for a session ends: ") + why);
}
