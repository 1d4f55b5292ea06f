// One session of the LAN server: a connection served on a thread of its
// own, whose packets go to its command handler (CKVNetServerCommunication).
//
// A session without log-in is closed when a step of its log-in has not come
// within the log-in limit of the step before (or of the accept), or the
// whole log-in not within the total limit of the accept, whatever it sends
// meanwhile; an idle one after the idle limit, and one whose peer went away
// as soon as its read finds the connection ended. These limits also bound
// the reads within a step.
// A session without log-in progresses while each step of its log-in (the
// log-in command, the key part, the Echo of the proof) comes within the step
// limit of the server's answer to the step before (or of its accept); it has
// stalled otherwise, and a peer that repeats a step or sends other commands
// makes no progress, nor does a packet in place of the key part that is no
// key part. A log-in whose proof failed (a wrong secret), unless the server
// ended it, or whose peer sent packets that made no progress, unless the
// server stopped, counts against its address (CKVNetServer::
// NoteFailedLogIn); a log-in that only ran out of time (a slow link) does
// not.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cs/KVNetReadWrite.h"
#include "cs/KVNetServerCommunication.h"

class aesobject;
class CFileWorker;
class CKVNetServer;

class CKVServerSession : public std::enable_shared_from_this<CKVServerSession> {
public:
    CKVServerSession(CKVNetServer* server, asio::ip::tcp::socket socket);
    ~CKVServerSession();
    CKVServerSession(const CKVServerSession&) = delete;
    CKVServerSession& operator=(const CKVServerSession&) = delete;

    // Starts the session thread.
    void Begin();
    // Starts the session thread for a connection whose log-in command was
    // read and answered at that time while it waited: the session goes on
    // with the key exchange.
    void Begin(std::chrono::steady_clock::time_point logInAnswered);
    // Starts the session thread for a connection whose key parts were also
    // exchanged while it waited: the session keys its channel with them and
    // reads the proof, its step timed from placed.
    void Begin(std::chrono::steady_clock::time_point placed, std::vector<uint8_t> clientPart,
               std::vector<uint8_t> ownPart);
    // Asks the session to end and wakes its read (the connection is shut
    // down from outside its thread).
    void RequestStop();
    void Join();
    bool Finished() const { return m_finished; }

    const std::string& Peer() const { return m_peer; }
    // What the peer's address counts as (CKVNetAddressRecords::Group).
    const std::string& Group() const { return m_group; }
    bool LoggedIn() const { return m_loggedIn; }
    bool Stopping() const { return m_stop; }
    // The steps of the log-in, each reached when the server has answered
    // it and waits for the peer's next packet.
    static constexpr int kLogInConfirmed = 1;  // the log-in command
    static constexpr int kKeysExchanged = 2;   // the key parts
    static constexpr int kProofConfirmed = 3;  // the Echo that carries the proof
    int Steps() const { return m_steps; }
    // When the last step was reached (the accept before the first).
    std::chrono::steady_clock::time_point LastProgress() const;
    // Not logged in and waiting for its peer longer than the limit.
    bool Stalled(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration limit) const;
    // Ends a session that has not logged in to make room for another; false
    // when it has logged in meanwhile (it then goes on).
    bool Evict();

private:
    friend class CKVNetServerCommunication;
    void Run();
    // Waits up to the seconds for the peer's first byte without taking it;
    // true when something came (or the connection ended).
    bool AwaitFirstByte(int32_t seconds);
    // The log-in's end; false when the session was evicted meanwhile.
    bool MarkLoggedIn();
    // The log-in has reached the step (each counts once); the reads of the
    // next step get the log-in's time left.
    void Advance(int step);
    // When the log-in must have reached its next step: the log-in limit
    // after the last step, within the total limit of the accept.
    std::chrono::steady_clock::time_point LogInDeadline() const;
    // Seconds of it left (at least 1, at most the seconds given).
    int32_t LogInSecondsLeft(int32_t most) const;
    // A line about the session: to the log once logged in, else to the
    // server's count of the peer's lines.
    void Note(bool error, const std::string& text);

    CKVNetServer* m_server;
    std::string m_peer;  // the peer's address
    std::string m_group;
    asio::io_context m_context;
    asio::ip::tcp::socket m_socket;
    int m_handle = -1;
    CKVNetReadWrite m_channel;
    std::unique_ptr<CKVNetServerCommunication> m_comm;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    bool m_keyed = false;
    // The proof of the keys failed (the Echo was not the greeting, or did
    // not pass its authentication), or the peer sent packets without log-in
    // that made no progress: the log-in failed, unlike one that ran out of
    // time on a slow link.
    bool m_proofFailed = false;
    bool m_idlePackets = false;
    // Read by the accepting thread; m_stateLock orders the log-in against an
    // eviction.
    std::atomic<bool> m_loggedIn{false};
    bool m_heard = false;
    bool m_logInAnswered = false;
    bool m_keysExchanged = false;
    std::atomic<int> m_steps{0};
    std::atomic<std::chrono::steady_clock::rep> m_lastProgress;
    std::chrono::steady_clock::time_point m_accepted;
    std::mutex m_stateLock;
    bool m_evicted = false;
    std::vector<uint8_t> m_ownPart;
    std::vector<uint8_t> m_clientPart;
    std::vector<uint8_t> m_sessionKey;
    std::shared_ptr<aesobject> m_cipher;
    std::vector<std::shared_ptr<CFileWorker>> m_files;
    std::thread m_thread;
};
