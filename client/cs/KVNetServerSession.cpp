#include "cs/KVNetServerSession.h"

#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <easylogging++.h>

#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "cs/KVNetCipher.h"
#include "cs/KVNetServer.h"
#include "shared/FileUtils.h"

using Clock = std::chrono::steady_clock;

CKVServerSession::CKVServerSession(CKVNetServer* server, asio::ip::tcp::socket socket)
    : m_server(server), m_socket(m_context)
{
    asio::error_code error;
    const auto peer = socket.remote_endpoint(error);
    m_peer = error ? std::string("unknown peer") : peer.address().to_string();
    m_group = CKVNetAddressRecords::Group(m_peer);
    m_socket.assign(asio::ip::tcp::v4(), socket.release(error), error);
    // A second handle of the connection, valid until the destructor: Stop
    // shuts the connection down through it from another thread.
    m_handle = ::dup(m_socket.native_handle());
    m_channel.SetSocket(&m_socket);
    m_channel.SetLog([this](bool failure, const std::string& text) { Note(failure, text); });
    m_accepted = Clock::now();
    m_lastProgress = m_accepted.time_since_epoch().count();
    m_comm = std::make_unique<CKVNetServerCommunication>(this);
}

CKVServerSession::~CKVServerSession()
{
    Join();
    m_comm.reset();
    m_files.clear();
    std::fill(m_sessionKey.begin(), m_sessionKey.end(), 0);
    std::fill(m_clientPart.begin(), m_clientPart.end(), 0);
    std::fill(m_ownPart.begin(), m_ownPart.end(), 0);
    asio::error_code ignored;
    m_socket.close(ignored);
    if (m_handle >= 0)
        ::close(m_handle);
}

void CKVServerSession::Note(bool error, const std::string& text)
{
    if (!m_loggedIn) {
        m_server->PeerLog().Write(m_peer, error, text);
    } else if (error) {
        CLogger::Error(text);
    } else {
        CLogger::Info(text);
    }
}

void CKVServerSession::Begin()
{
    m_thread = std::thread([this] { Run(); });
}

void CKVServerSession::Begin(Clock::time_point logInAnswered)
{
    m_logInAnswered = true;
    m_heard = true;
    m_steps = kLogInConfirmed;
    m_lastProgress = logInAnswered.time_since_epoch().count();
    Begin();
}

void CKVServerSession::Begin(Clock::time_point placed, std::vector<uint8_t> clientPart,
                             std::vector<uint8_t> ownPart)
{
    std::fill(m_ownPart.begin(), m_ownPart.end(), 0);
    m_clientPart = std::move(clientPart);
    m_ownPart = std::move(ownPart);
    m_keysExchanged = true;
    m_logInAnswered = true;
    m_steps = kKeysExchanged;
    m_lastProgress = placed.time_since_epoch().count();
    Begin();
}

void CKVServerSession::RequestStop()
{
    m_stop = true;
    // Wakes a read under way, or a wait for room for keys; the session
    // thread closes the socket itself.
    if (m_handle >= 0)
        ::shutdown(m_handle, SHUT_RDWR);
    m_server->WakeKeyWaiters();
}

void CKVServerSession::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

Clock::time_point CKVServerSession::LastProgress() const
{
    return Clock::time_point(Clock::duration(m_lastProgress.load()));
}

void CKVServerSession::Advance(int step)
{
    if (step <= m_steps)
        return;  // each step counts once: a repeated one is no progress
    m_steps = step;
    m_lastProgress = Clock::now().time_since_epoch().count();
    if (!m_loggedIn)
        m_channel.SetTimeout(LogInSecondsLeft(m_server->Options().channelTimeout));
}

Clock::time_point CKVServerSession::LogInDeadline() const
{
    const CKVNetServerOptions& options = m_server->Options();
    return std::min(LastProgress() + std::chrono::seconds(std::max<int32_t>(options.loginLimit, 0)),
                    m_accepted + std::chrono::seconds(std::max<int32_t>(options.loginTotalLimit, 0)));
}

int32_t CKVServerSession::LogInSecondsLeft(int32_t most) const
{
    const auto left = std::chrono::ceil<std::chrono::seconds>(LogInDeadline() - Clock::now()).count();
    return static_cast<int32_t>(std::clamp<int64_t>(left, 1, std::max<int32_t>(most, 1)));
}

bool CKVServerSession::Stalled(Clock::time_point now, Clock::duration limit) const
{
    return !m_loggedIn && now - LastProgress() >= limit;
}

bool CKVServerSession::Evict()
{
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        if (m_loggedIn)
            return false;
        m_evicted = true;
    }
    RequestStop();
    return true;
}

bool CKVServerSession::MarkLoggedIn()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (m_evicted)
        return false;
    m_loggedIn = true;
    return true;
}

bool CKVServerSession::AwaitFirstByte(int32_t seconds)
{
    pollfd fd{m_socket.native_handle(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, std::max<int32_t>(seconds, 0) * 1000);
    if (ready > 0)
        m_heard = true;
    return ready > 0;
}

void CKVServerSession::Run()
{
    const CKVNetServerOptions& options = m_server->Options();
    try {
        // The log-in's limits count from its last step (the accept before
        // the first), whatever else the peer sends; the idle limit from the
        // last packet.
        Clock::time_point last = m_accepted;
        if (m_keysExchanged) {
            // The key parts were exchanged while the connection waited: the
            // proof is read under their keys, made once it begins to arrive
            // (a peer that never sends it costs no key).
        } else if (m_logInAnswered) {
            // The log-in command was answered while the connection waited.
            m_channel.SetTimeout(LogInSecondsLeft(options.channelTimeout));
            m_comm->ContinueLogIn();
            last = Clock::now();
        }
        while (!m_stop) {
            int32_t timeout = options.channelTimeout;
            if (!m_loggedIn) {
                const auto left = std::chrono::ceil<std::chrono::seconds>(LogInDeadline() - Clock::now()).count();
                if (left <= 0) {
                    Note(false, "no log-in in time");
                    break;
                }
                // Every wait of the log-in ends with the limit at the latest.
                timeout = static_cast<int32_t>(std::min<int64_t>(timeout, left));
            }
            // Until the peer's first byte the session waits without taking
            // it, so that a silent peer is told from one that began.
            if (!m_heard && !AwaitFirstByte(timeout))
                continue;
            if (m_stop)
                break;
            if (m_keysExchanged && !m_keyed) {
                // A peer that closed instead of proving ends here, keyless.
                uint8_t first = 0;
                if (::recv(m_socket.native_handle(), &first, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
                    break;
                m_keyed = m_channel.ServerKeyChannel(m_clientPart, m_ownPart, m_sessionKey, m_cipher,
                                                     m_server->LanSecret());
                if (!m_keyed)
                    break;
            }
            m_channel.SetTimeout(timeout);
            std::vector<uint8_t> body;
            const bool read = m_channel.ReadPacketTimer(body);
            if (m_stop || !m_channel.IsOpen())
                break;
            if (!m_loggedIn && Clock::now() >= LogInDeadline()) {
                Note(false, "no log-in in time");
                break;
            }
            if (read) {
                if (!m_loggedIn) {
                    // The reads within the command (a key part, the proof)
                    // end with the log-in's limits too.
                    m_channel.SetTimeout(LogInSecondsLeft(timeout));
                }
                const int stepsBefore = m_steps;
                m_comm->Start(body);
                if (!m_loggedIn && m_steps == stepsBefore)
                    m_idlePackets = true;
                last = Clock::now();
                continue;
            }
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last).count();
            if (elapsed > options.idleLimit) {
                CLOG(INFO, "default") << "session idle too long";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } catch (const SQLite::ExceptionThrow& e) {
        CLogger::Error("LAN server: a session with " + m_peer + " ends on a database error: " + e.GetMessage());
    } catch (const std::exception& e) {
        CLogger::Error("LAN server: a session with " + m_peer + " ends: " + e.what());
    } catch (...) {
        CLogger::Error("LAN server: a session with " + m_peer + " ends on an unknown error");
    }
    // A keyed packet that failed its authentication: the peer keyed its
    // channel with another secret.
    if (m_keyed && m_channel.AuthenticationFailed())
        m_proofFailed = true;
    m_channel.Close();
    // No log-in, and the server did not end it (for room or at its stop):
    // the peer's proof failed, or its packets made no progress. Packets
    // without progress count also when the session was ended for room: a
    // workstation sends none.
    bool evicted = false;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        evicted = m_evicted;
    }
    if (!m_loggedIn && ((!m_stop && m_proofFailed) || ((!m_stop || evicted) && m_idlePackets)))
        m_server->NoteFailedLogIn(m_peer);
    // What the conversations held (the keys of a comparison) goes with them.
    // Their many small allocations leave the allocator's heaps full of free
    // pages it would keep: the last session that held keys gives them back
    // to the system.
    const bool heldKeys = m_comm->HeldKeys();
    m_comm.reset();
    if (heldKeys && m_server->KeysHeld() == 0)
        ::malloc_trim(0);
    m_finished = true;
}
