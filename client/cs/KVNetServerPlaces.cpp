// The places of the LAN server's sessions and the connections that wait for
// one: which connection gets a session, which waits, which is closed.
#include "cs/KVNetServer.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "KVCryptKey.h"
#include "Logger.h"
#include "cs/KVNetCipher.h"

using Clock = std::chrono::steady_clock;

namespace {

// How long a connection told why it is closed may still send before the
// close (its log-in command may be on its way when the refusal goes out).
constexpr std::chrono::seconds kLingerFor{5};

// The share of the I/O thread's time that refusals under the keys may take:
// each makes a session key, and a flood of connections that send a key
// part and then nothing would otherwise keep the thread from accepting.
constexpr std::chrono::milliseconds kKeyingPerSecond{20};

// A plain packet's bytes as a session's channel sends it before the keys.
std::vector<uint8_t> PlainPacketBytes(const std::vector<uint8_t>& body)
{
    CKVNetPacketHead head;
    if (!CKVNetPacketHead::Make(body.size(), false, head))
        return {};
    std::vector<uint8_t> bytes(CKVNetPacketHead::kSize);
    head.ToBytes(bytes.data());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// The first packet the server sends under the keys of the two parts, as a
// session's channel keyed with them sends it; empty when they key nothing.
std::vector<uint8_t> KeyedPacketBytes(std::vector<uint8_t> body, const std::vector<uint8_t>& clientPart,
                                      const std::vector<uint8_t>& ownPart, const esapi::SecureStringA& secret)
{
    std::vector<uint8_t> sessionKey;
    CKVCryptKey::MakeSessionKey(clientPart, ownPart, sessionKey);
    aesobject cipher(sessionKey, secret, eKVNetChannelEnd::Server);
    std::fill(sessionKey.begin(), sessionKey.end(), 0);
    CKVNetPacketHead head;
    if (!cipher.IsReady() || !CKVNetPacketHead::Make(body.size(), true, head) || !cipher.Encrypt(head, body))
        return {};
    std::vector<uint8_t> bytes(CKVNetPacketHead::kSize);
    head.ToBytes(bytes.data());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// Sends the bytes at once without waiting (a fresh connection's buffer
// takes them); false when not all of them went.
bool SendNow(int handle, const std::vector<uint8_t>& bytes)
{
    const ssize_t sent = ::send(handle, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return sent == static_cast<ssize_t>(bytes.size());
}

// The head of the packet that waits first on the connection and whether it
// has arrived whole; got: the head's bytes there (0: the peer has gone, -1:
// none yet or a read error, see errno).
struct Peeked {
    ssize_t got = -1;
    CKVNetPacketHead head;
    bool whole = false;
};
Peeked PeekPacket(int handle, bool keyed = false)
{
    Peeked peeked;
    uint8_t bytes[CKVNetPacketHead::kSize];
    peeked.got = ::recv(handle, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    if (peeked.got < static_cast<ssize_t>(sizeof bytes))
        return peeked;
    peeked.head = CKVNetPacketHead::FromBytes(bytes);
    if (!peeked.head.IsAcceptable(keyed))
        return peeked;
    int waiting = 0;
    peeked.whole = ::ioctl(handle, FIONREAD, &waiting) == 0 && waiting >= 0 &&
                   static_cast<size_t>(waiting) >= CKVNetPacketHead::kSize + peeked.head.m_WireLength;
    return peeked;
}

bool PeerGone(const Peeked& peeked)
{
    return peeked.got == 0 || (peeked.got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace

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
            Close(*waiting, nullptr, KVNetServerFullText());
        } else if (place == ePlace::Wait) {
            if (!RoomToWait(*waiting, Clock::now())) {
                Close(*waiting, "its address cools from failed log-ins and the waiting list is full",
                      KVNetServerCoolingText());
            } else {
                const Waiting* newcomer = waiting.get();
                Hold(std::move(waiting));
                if (queued)
                    PlaceWaiting(newcomer);  // accepts again itself when there is room
            }
        }
        if (!m_accepting && MayAccept(Clock::now()))
            do_accept();
    });
}

bool CKVNetServer::MayAccept(Clock::time_point now)
{
    // A full list still takes a connection when one of its own yields: the
    // newcomer may take its room.
    // One held beyond the bound (a newcomer of a cooling address that found
    // no room to take) stops the accepts until the list has room, but for
    // one that lags: the rest wait in the system's queue, in their order.
    const size_t most = std::max<size_t>(m_options.maxWaiting, 1);
    const size_t live = static_cast<size_t>(std::count_if(m_waiting.begin(), m_waiting.end(), [](const auto& w) { return !w->gone; }));
    if (live < most)
        return true;
    return std::any_of(m_waiting.begin(), m_waiting.end(), [&](const auto& w) {
        return !w->gone && (live > most ? Lags(*w, now) : Yields(*w, now));
    });
}

bool CKVNetServer::Lags(const Waiting& waiting, Clock::time_point now) const
{
    const Clock::duration pace = std::chrono::milliseconds(std::max<int32_t>(m_options.paceLimitMs, 0));
    return !waiting.proving && (waiting.slow || (waiting.keyed && now - waiting.keyedAt > pace));
}

bool CKVNetServer::Yields(const Waiting& waiting, Clock::time_point now)
{
    return Lags(waiting, now) || Cooling(waiting, now);
}

bool CKVNetServer::RoomToWait(Waiting& newcomer, Clock::time_point now)
{
    const size_t most = std::max<size_t>(m_options.maxWaiting, 1);
    const size_t live = static_cast<size_t>(std::count_if(m_waiting.begin(), m_waiting.end(), [](const auto& w) { return !w->gone; }));
    if (live < most)
        return true;
    if (Cooling(newcomer, now)) {
        // A newcomer of a cooling address (a workstation behind the address
        // of failed log-ins) takes the room of a connection of a cooling
        // address that sent its log-in ahead of the server's answers, which
        // no workstation does; else, or when it does so itself, it is closed.
        if (SentAhead(newcomer))
            return false;
        for (auto it = m_waiting.rbegin(); it != m_waiting.rend(); ++it) {
            if (!(*it)->gone && Cooling(**it, now) && SentAhead(**it)) {
                Close(**it, "its address cools, it sent its log-in ahead of the server's answers and a newcomer needs its room");
                return true;
            }
        }
        // Else the first come of a cooling address whose log-in command has
        // not arrived within paceLimitMs of its accept (a workstation's
        // comes as it connects, a loaded one's within that), told why.
        const Clock::duration pace = std::chrono::milliseconds(std::max<int32_t>(m_options.paceLimitMs, 0));
        for (const auto& waiting : m_waiting) {
            if (!waiting->gone && !waiting->answered && now - waiting->accepted >= pace && Cooling(*waiting, now) &&
                !PeekPacket(waiting->socket.native_handle()).whole) {
                Close(*waiting, "its address cools, its log-in has not come in time and a newcomer needs its room",
                      KVNetServerCoolingText());
                return true;
            }
        }
        // Else one of a cooling address that has not answered a step of its
        // log-in within paceLimitMs (its proof has not come whole, say),
        // chosen at random as below: a workstation's steps come at once.
        std::vector<Waiting*> lagging;
        for (const auto& waiting : m_waiting) {
            if (!waiting->gone && Cooling(*waiting, now) && Lags(*waiting, now))
                lagging.push_back(waiting.get());
        }
        if (!lagging.empty()) {
            Waiting& chosen = *lagging[std::uniform_int_distribution<size_t>(0, lagging.size() - 1)(m_random)];
            Close(chosen, "its address cools, its log-in is slower than a workstation's and a newcomer needs its room",
                  KVNetServerTooSlowText());
            return true;
        }
        // Else none of them shows itself a peer without the secret (each
        // waits for its proof's check or sends its log-in at a
        // workstation's pace): the newcomer waits beyond the bound, and the
        // accepts stop until the list has room (MayAccept). Closing it
        // would leave a workstation to a lottery against the flood's
        // reconnects; in the system's queue each waits its turn.
        return live == most;
    }
    // The connection of a cooling address that came last makes room; else
    // one chosen at random of those that did not answer a step of their
    // log-in at a workstation's pace: a flood in any order cannot tell
    // which. One pass from the last: a flood keeps the list full.
    std::vector<Waiting*> slow;
    for (auto it = m_waiting.rbegin(); it != m_waiting.rend(); ++it) {
        if ((*it)->gone)
            continue;
        if (Cooling(**it, now)) {
            Close(**it, "its address cools from failed log-ins and a connection of another needs its room",
                  KVNetServerCoolingText());
            return true;
        }
        if (Lags(**it, now))
            slow.push_back(it->get());
    }
    if (!slow.empty()) {
        Waiting& chosen = *slow[std::uniform_int_distribution<size_t>(0, slow.size() - 1)(m_random)];
        Close(chosen, "its log-in is slower than a workstation's and a newcomer needs its room", KVNetServerTooSlowText());
    }
    return true;  // not reached full: MayAccept accepted for one that yields
}

bool CKVNetServer::SentAhead(Waiting& waiting)
{
    if (waiting.early || waiting.keyed)
        return waiting.early;
    // More than the packet of the step the server answers next has arrived.
    const int handle = waiting.socket.native_handle();
    const Peeked peeked = PeekPacket(handle);
    int waitingBytes = 0;
    waiting.early = peeked.whole && ::ioctl(handle, FIONREAD, &waitingBytes) == 0 &&
                    static_cast<size_t>(std::max(waitingBytes, 0)) > CKVNetPacketHead::kSize + peeked.head.m_WireLength;
    return waiting.early;
}

CKVNetServer::ePlace CKVNetServer::Place(Waiting& waiting, Clock::time_point now, bool othersWait)
{
    if (othersWait && Cooling(waiting, now))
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
    const size_t unprovenMost = std::max<size_t>(m_options.maxUnproven, 1);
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
        // Sessions without log-in keep to their share of the places.
        const size_t unproven = static_cast<size_t>(
            std::count_if(m_sessions.begin(), m_sessions.end(), [](const auto& s) { return !s->LoggedIn(); }));
        if (unproven >= unprovenMost) {
            if (auto room = Stalled(std::string(), now)) {
                evict(room);
                continue;
            }
            return ePlace::Wait;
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
    // Its step is timed from here: the key part or the proof of one that
    // waited is taken now.
    if (waiting.keyed)
        session->Begin(Clock::now(), std::move(waiting.clientPart), std::move(waiting.ownPart));
    else if (waiting.answered)
        session->Begin(Clock::now());
    else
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
    // A head the session would refuse is no sign of a client's pace.
    const Peeked peeked = PeekPacket(socket.native_handle());
    gone = PeerGone(peeked);
    return peeked.whole;
}

void CKVNetServer::Trial(Waiting& waiting, Clock::time_point now)
{
    if (waiting.gone || !waiting.ready)
        return;
    if (waiting.proving) {
        JudgeProof(waiting, now);
        return;
    }
    const int handle = waiting.socket.native_handle();
    const Clock::duration pace = std::chrono::milliseconds(std::max<int32_t>(m_options.paceLimitMs, 0));
    if (!waiting.answered) {
        // The log-in command is answered here as its session would answer
        // it; any other first packet is left to the session.
        const Peeked peeked = PeekPacket(handle);
        if (!peeked.whole)
            return;
        std::vector<uint8_t> packet(CKVNetPacketHead::kSize + peeked.head.m_WireLength);
        if (::recv(handle, packet.data(), packet.size(), MSG_PEEK | MSG_DONTWAIT) != static_cast<ssize_t>(packet.size()))
            return;
        std::vector<uint8_t> body(packet.begin() + CKVNetPacketHead::kSize, packet.end());
        CKVNetPacketCommand command;
        if (!KVNetUnpack(body, command) || command.m_Head != g_KVNetPacketMagic ||
            command.m_Command != CKVNetPacketCommand::Loggin)
            return;
        CKVNetActionConfirm ok;
        ok.m_Code = CKVNetActionConfirm::kCodeOk;
        ok.m_Message = KVNetNoErrorText();
        ok.m_Status = CKVNetActionConfirm::Accepted;
        if (::recv(handle, packet.data(), packet.size(), MSG_DONTWAIT) != static_cast<ssize_t>(packet.size())) {
            Close(waiting, "the peer went away");
            return;
        }
        // What has already arrived after the log-in command was sent before
        // the peer could read the answer: a workstation waits for it, and
        // what follows proves nothing. While its address cools, such a
        // connection ends here.
        int after = 0;
        waiting.early = ::ioctl(handle, FIONREAD, &after) == 0 && after > 0;
        if (waiting.early && m_failed.GroupCooling(waiting.group, now)) {
            Close(waiting, "its address cools and it sends its log-in ahead of the server's answers");
            return;
        }
        if (!SendNow(handle, PlainPacketBytes(KVNetPack(ok)))) {
            Close(waiting, "the peer went away");
            return;
        }
        waiting.answered = true;
        waiting.answeredAt = now;
        return;
    }
    if (!waiting.keyed) {
        if (waiting.slow)
            return;  // its session takes the rest
        // Its key part: a workstation sends it at once. It is taken here
        // and the server's part sent, as its session would, so that the
        // proof that follows tells a workstation from a peer without the
        // secret before either holds a session's place.
        const Peeked peeked = PeekPacket(handle);
        if (PeerGone(peeked)) {
            Close(waiting, "the peer went away");
            return;
        }
        const bool keyPart = peeked.whole && peeked.head.m_PlainLength == 32;
        if (!keyPart) {
            if (peeked.whole || now - waiting.answeredAt > pace)
                waiting.slow = true;
            return;
        }
        if (now - waiting.answeredAt > pace)
            waiting.slow = true;
        else
            waiting.quick = true;
        std::vector<uint8_t> ownPart;
        if (m_secret.size() < kKVNetMinLanSecretLength || !CKVCryptKey::GetSessionKey(ownPart) || ownPart.size() != 32)
            return;  // its session tells why it cannot key the channel
        std::vector<uint8_t> packet(CKVNetPacketHead::kSize + peeked.head.m_WireLength);
        const bool taken =
            ::recv(handle, packet.data(), packet.size(), MSG_DONTWAIT) == static_cast<ssize_t>(packet.size());
        // What has already arrived after the key part was sent before the
        // peer could read the server's part.
        int after = 0;
        waiting.proofEarly = taken && ::ioctl(handle, FIONREAD, &after) == 0 && after > 0;
        waiting.early = waiting.early || waiting.proofEarly;
        if (!taken || !SendNow(handle, PlainPacketBytes(ownPart))) {
            std::fill(packet.begin(), packet.end(), 0);
            std::fill(ownPart.begin(), ownPart.end(), 0);
            Close(waiting, "the peer went away");
            return;
        }
        waiting.clientPart.assign(packet.begin() + CKVNetPacketHead::kSize, packet.end());
        std::fill(packet.begin(), packet.end(), 0);
        waiting.ownPart = std::move(ownPart);
        waiting.keyed = true;
        waiting.keyedAt = now;
        return;
    }
    // Its proof: whole under the keys; its session judges it. While its
    // address cools it is checked here, so that a workstation's connection
    // that has proved the secret is told from the failed log-ins beside it.
    const Peeked peeked = PeekPacket(handle, true);
    if (PeerGone(peeked)) {
        Close(waiting, "the peer went away");
        return;
    }
    if (!peeked.whole)
        return;
    waiting.proving = true;
    JudgeProof(waiting, now);
}

void CKVNetServer::JudgeProof(Waiting& waiting, Clock::time_point now)
{
    if (waiting.proved || !m_failed.GroupCooling(waiting.group, now))
        return;
    // A proof sent before the server's key part is wrong without a key.
    bool wrong = waiting.proofEarly;
    if (!wrong) {
        Clock::time_point began;
        if (!KeyingRoom(began))
            return;  // it cools with its address until a later look has room
        wrong = !ProofHolds(waiting);
        KeyingDone(began);
    }
    if (wrong) {
        NoteFailedLogIn(waiting.address);
        Close(waiting, "its proof failed");
        return;
    }
    waiting.proved = true;
}

void CKVNetServer::Watch(const std::shared_ptr<Waiting>& waiting)
{
    waiting->socket.async_wait(asio::socket_base::wait_read, [this, waiting](const asio::error_code& error) {
        if (!error && !waiting->gone)
            PlaceWaiting(waiting.get());
    });
}

void CKVNetServer::Hold(std::shared_ptr<Waiting> waiting)
{
    // What arrives on it takes its log-in on at once (its proof's arrival
    // also places it); the tick gives the places and looks again.
    Watch(waiting);
    m_waiting.push_back(std::move(waiting));
    if (!m_ticking)
        Tick();
}

void CKVNetServer::PlaceWaiting(const Waiting* arrived)
{
    const Clock::time_point now = Clock::now();
    const auto stepLimit = std::chrono::seconds(std::max<int32_t>(m_options.stepLimit, 0));
    const auto loginLimit = std::chrono::seconds(std::max<int32_t>(m_options.loginLimit, 0));
    bool proves = false;
    for (const auto& waiting : m_waiting) {
        if (arrived && waiting.get() != arrived)
            continue;  // the tick looks at the others
        bool gone = false;
        if (!waiting->gone && !waiting->ready)
            waiting->ready = FirstPacketArrived(waiting->socket, gone);
        if (gone) {
            Close(*waiting, "the peer went away");
        } else {
            const bool answered = waiting->answered;
            const bool keyed = waiting->keyed;
            Trial(*waiting, now);
            if ((!answered && waiting->answered) || (!keyed && waiting->keyed))
                Watch(waiting);  // its next step's arrival is looked at at once
        }
        if (arrived) {
            proves = !waiting->gone && waiting->proving;
            break;
        }
    }
    // A step that arrived on a connection other than its proof changes no
    // place: the tick gives the places and closes what waited too long.
    const bool placing = !arrived || proves;
    if (placing) {
        std::lock_guard<std::mutex> lock(m_lock);
        Reap(false);
        // Proofs that have arrived first, then key parts that came quick;
        // among them and among the others, addresses without failed log-ins
        // to cool from first, then whole first packets, then the longest
        // waiting.
        std::vector<std::pair<bool, std::shared_ptr<Waiting>>> order;
        for (const auto& waiting : m_waiting)
            order.emplace_back(Cooling(*waiting, now), waiting);
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
            if (a.second->proving != b.second->proving)
                return a.second->proving;
            if (a.second->quick != b.second->quick)
                return a.second->quick;
            if (a.first != b.first)
                return b.first;
            return a.second->ready != b.second->ready ? a.second->ready : a.second->accepted < b.second->accepted;
        });
        // A connection of a cooling address takes no place while one of
        // another address waits before it in that order.
        bool othersWait = false;
        for (const auto& [cooling, waiting] : order) {
            if (waiting->gone)
                continue;
            const ePlace place = Place(*waiting, now, cooling && othersWait);
            if (place == ePlace::Wait && !cooling)
                othersWait = true;
            if (place == ePlace::Refused)
                Close(*waiting, "every session is logged in", KVNetServerFullText());
            else if (place == ePlace::Wait && !waiting->ready && now - waiting->accepted >= stepLimit)
                Close(*waiting, "no whole packet within the step limit");
            else if (place == ePlace::Wait && now - waiting->accepted >= loginLimit)
                Close(*waiting, "no session's place within the log-in limit",
                      cooling ? KVNetServerCoolingText() : KVNetServerNoPlaceText());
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
        Linger(std::chrono::steady_clock::now());
        PlaceWaiting();
        if (m_waiting.empty() && m_lingering.empty() && m_accepting) {
            m_ticking = false;
            return;
        }
        Tick();
    });
}

void CKVNetServer::Close(Waiting& waiting, const char* why, const std::string& told)
{
    waiting.gone = true;
    asio::error_code ignored;
    if (!told.empty()) {
        // The refusal of its log-in, then the end; what the peer sent is
        // taken first, so that the close does not reset the connection
        // before the refusal is read.
        CKVNetActionConfirm refusal;
        refusal.m_Code = CKVNetActionConfirm::kCodeServerBusy;
        refusal.m_Message = told;
        refusal.m_Status = CKVNetActionConfirm::Refused;
        const int handle = waiting.socket.native_handle();
        // Once the key parts are exchanged the peer reads under the keys:
        // the refusal answers the command of its proof. Beyond their share
        // of the thread's time in a second, such connections are closed
        // untold (a peer that waits there for its proof's answer then reads
        // that the server ended the connection).
        std::vector<uint8_t> bytes;
        Clock::time_point began;
        if (!waiting.keyed) {
            bytes = PlainPacketBytes(KVNetPack(refusal));
        } else if (KeyingRoom(began)) {
            bytes = KeyedPacketBytes(KVNetPack(refusal), waiting.clientPart, waiting.ownPart, m_secret);
            KeyingDone(began);
        }
        if (!bytes.empty() && SendNow(handle, bytes)) {
            ::shutdown(handle, SHUT_WR);
            // The peer's log-in command may still be on its way: the socket
            // lingers until the peer closes or a few seconds are up.
            if (m_lingering.size() >= std::max<size_t>(m_options.maxWaiting, 1))
                m_lingering.front()->socket.close(ignored);
            Linger(std::chrono::steady_clock::now());
            m_lingering.push_back(std::make_unique<Lingering>(
                Lingering{std::move(waiting.socket), std::chrono::steady_clock::now() + kLingerFor}));
            Linger(std::chrono::steady_clock::now());
            if (!m_ticking)
                Tick();
        }
    }
    waiting.socket.close(ignored);
    if (why)
        m_peerLog.Write(waiting.address, false, std::string("LAN server: a connection waiting for a session ends: ") + why);
}

bool CKVNetServer::KeyingRoom(Clock::time_point& began)
{
    began = Clock::now();
    if (began - m_keyingSecond >= std::chrono::seconds(1)) {
        m_keyingSecond = began;
        m_keyingSpent = {};
    }
    return m_keyingSpent < kKeyingPerSecond;
}

void CKVNetServer::KeyingDone(Clock::time_point began)
{
    m_keyingSpent += Clock::now() - began;
}

bool CKVNetServer::ProofHolds(Waiting& waiting) const
{
    const int handle = waiting.socket.native_handle();
    const Peeked peeked = PeekPacket(handle, true);
    if (!peeked.whole)
        return false;
    std::vector<uint8_t> packet(CKVNetPacketHead::kSize + peeked.head.m_WireLength);
    if (::recv(handle, packet.data(), packet.size(), MSG_PEEK | MSG_DONTWAIT) != static_cast<ssize_t>(packet.size()))
        return false;
    std::vector<uint8_t> sessionKey;
    CKVCryptKey::MakeSessionKey(waiting.clientPart, waiting.ownPart, sessionKey);
    aesobject cipher(sessionKey, m_secret, eKVNetChannelEnd::Server);
    std::fill(sessionKey.begin(), sessionKey.end(), 0);
    std::vector<uint8_t> body(packet.begin() + CKVNetPacketHead::kSize, packet.end());
    const bool holds = cipher.IsReady() && cipher.Decrypt(peeked.head, body);
    std::fill(body.begin(), body.end(), 0);
    return holds;
}

void CKVNetServer::Linger(std::chrono::steady_clock::time_point now, bool all)
{
    asio::error_code ignored;
    for (const auto& lingering : m_lingering) {
        if (!lingering->socket.is_open())
            continue;
        bool ended = all || now >= lingering->until;
        uint8_t bytes[4096];
        for (int i = 0; i < 16 && !ended; ++i) {
            const ssize_t got = ::recv(lingering->socket.native_handle(), bytes, sizeof bytes, MSG_DONTWAIT);
            if (got > 0)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                break;
            ended = true;  // the peer closed, or the connection failed
        }
        if (ended)
            lingering->socket.close(ignored);
    }
    m_lingering.erase(std::remove_if(m_lingering.begin(), m_lingering.end(),
                                     [](const auto& l) { return !l->socket.is_open(); }),
                      m_lingering.end());
}
