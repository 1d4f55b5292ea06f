// The LAN server: it announces itself by UDP on the local networks
// (CKVUdpBroadcastServer), accepts TCP connections, runs one session per
// connection on a thread of its own (CKVServerSession) and hands every
// packet of a session to its command handler (CKVNetServerCommunication).
// ActivateServer prepares the shared tables (a fresh LastUpdate in every row
// and the two triggers that keep it), DeActivateServer releases them.
//
// Places (KVNetServerPlaces.cpp): at most maxSessions sessions live at
// once, at most maxUnproven of them without log-in (the others stay for
// sessions that have proved the secret). A progressing session is never
// ended for another connection; one that has begun its log-in progresses
// only while it answers each step within paceLimitMs, as a workstation
// does. One address (an IPv6 one by its /64) holds at most
// maxPendingPerAddress sessions without log-in. An address with failed
// log-ins (CKVNetAddressRecords) cools: a connection of that address takes
// no place while one of another address waits (a workstation with the
// secret never fails one). A connection that needs room (its address at
// that count, or every session taken) takes the place of a stalled session
// without log-in (of its address first, then of any): the one at the
// earliest log-in step that has waited longest. When there is none it waits
// unserved, at most the step limit for its first packet and the log-in limit
// in all, and gets the first place that frees, a connection whose first
// packet is whole before the others (at most maxWaiting wait; beyond them
// the system's queue of the listening socket holds the rest, but a full list
// still accepts while it holds a connection of a cooling address: a
// newcomer of another address takes its room; one of a cooling address
// takes the room of one of its kind that sent ahead, or whose log-in command
// has not come within paceLimitMs, or that lags (see Lags), else waits
// beyond the bound while the
// accepts stop until the list has room). While a connection waits, its log-in is taken as far as the
// proof: its log-in command is answered, its key part taken (the time it
// takes looked at) and the server's sent. One whose proof has arrived goes
// before every other, then one whose key part came within paceLimitMs, as a
// workstation's does (of a cooling address only behind the quick ones of
// other addresses); a full list also makes room by closing one, chosen at
// random, that has not answered a step within paceLimitMs: nothing tells a
// peer without the secret from a workstation before its proof, so a flood
// in any order turns over in the list while a workstation proves at once.
// A connection is turned away at once only when every session is logged
// in. A connection closed unserved is told why first (a refusal of its
// log-in, kCodeServerBusy).
// The keys the clients announce for their comparisons are bounded over all
// sessions (CKVNetKeyBudget, maxKeysHeld): a table whose keys do not fit
// within keysWait seconds is refused.
// Stop closes every session's connection and joins the session threads and
// the I/O thread before it returns; the destructor also stops the
// broadcasters and joins their threads.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cs/KVNetAddressRecords.h"
#include "cs/KVNetBroadcaster.h"
#include "cs/KVNetKeyBudget.h"
#include "cs/KVNetPeerLog.h"
#include "cs/KVNetProtocol.h"
#include "cs/KVNetReadWrite.h"
#include "cs/KVNetServerCommunication.h"
#include "cs/KVNetServerSession.h"
#include "platform/SecureMemory.h"

class CKVResourceDataWorker;
class CKVWebService;
namespace SQLite {
class Database;
}

// What the server works with; every member has the program's value as its
// default (an empty list or text means "take the program's").
struct CKVNetServerOptions {
    int32_t tcpPort = 62345;
    int32_t broadcastPort = 62346;
    std::string listenAddress = "0.0.0.0";
    int32_t idleLimit = 300;    // seconds without a packet
    // Seconds a session without log-in may take for each step of its log-in
    // (from the accept, then from the server's answer to the step before):
    // a slow link that moves on each step within it still logs in.
    int32_t loginLimit = 10;
    // Seconds from the accept to finish the whole log-in, however it moves on.
    int32_t loginTotalLimit = 30;
    int32_t channelTimeout = 60;  // each timed read and write of a session
    // Seconds one command waits for a database another writer holds (beyond
    // each statement's own busy time-out) before it answers that the
    // database is busy; kept under half the channel time-out, so the answer
    // comes within the client's wait.
    int32_t busyWait = 10;
    size_t maxSessions = 64;
    // Sessions that have not proved the secret (not logged in) may hold at
    // most this many of the places (at least 1): the others stay for those
    // that have.
    size_t maxUnproven = 16;
    // Sessions without log-in that one peer address may hold (at least 1),
    // beyond which only progressing ones are kept.
    size_t maxPendingPerAddress = 4;
    // Seconds a session without log-in may wait for its peer's next packet
    // and still progress (a real client answers each step at once).
    int32_t stepLimit = 2;
    // Milliseconds within which a session that has begun its log-in answers
    // each further step while a connection needs its place: a workstation
    // answers at once, a peer that keeps a slower pace (or a slow link)
    // gives its place up beyond it.
    int32_t paceLimitMs = 500;
    // Connections that may wait for a session's place at once.
    size_t maxWaiting = 256;
    // Keys (announced by clients, plus the server's rows of each table
    // announced for) that all sessions together may hold for their
    // comparisons; one session alone may always hold its table's.
    uint64_t maxKeysHeld = 2000000;
    // Seconds a table's keys wait for room among the others before the
    // table is refused.
    int32_t keysWait = 30;
    // Seconds in which the lines of one peer that has not logged in are
    // written up to CKVNetPeerLog::kLinesPerWindow; the rest are counted.
    int32_t peerLogWindow = 60;
    // Announcement destinations; empty: CKVNetUtils::GetBroadcastDestinations.
    std::vector<asio::ip::address_v4> broadcastDestinations;
    // false: no announcements (a server reached by address only).
    bool broadcast = true;
    // The program's database: its own connection, used only by the thread
    // that owns it (ActivateServer, DeActivateServer). The sessions read the
    // same file through the server's own read-only connection.
    SQLite::Database* db = nullptr;
    // The key literal of the database file ("PRAGMA key = <literal>");
    // empty: the program's (ProgramDBKeyLiteral).
    esapi::SecureStringA dbKey;
    CKVResourceDataWorker* resources = nullptr;     // g_pResourceData
    std::wstring programFolder;                     // the served files' folder
    std::wstring programPath;                       // whose ProductVersion is announced
    // The LAN secret; empty: CKVSettings::GetLanSecret of the program's settings.
    esapi::SecureStringA lanSecret;
    // The database's creation time; unset: the variable "DBCreateDateTime".
    std::function<uint64_t()> dbCreateDateTime;
    // The portal client whose update description gives the update settings'
    // Key, xKey and AppToRun (its published copy, CKVWebService::
    // GetUpdateKeyPart); null, or nothing published yet: SetUpdateKey's.
    CKVWebService* webService = nullptr;
};

class CKVNetServer {
public:
    explicit CKVNetServer(CKVNetServerOptions options = {});
    ~CKVNetServer();
    CKVNetServer(const CKVNetServer&) = delete;
    CKVNetServer& operator=(const CKVNetServer&) = delete;

    void ActivateServer();
    void DeActivateServer();
    // Opens the sessions' read connection, listens, accepts and announces.
    // An acceptor step that fails raises asio's system_error whose text
    // begins with the step; a read connection that does not open raises
    // runtime_error with its reason (nothing else is started).
    void Start();
    void Stop();
    bool IsRunning() const { return m_running; }
    // Ends the announcements (their threads joined).
    void StopBroadcasting();

    // The port the server listens on (the system's pick for port 0).
    int32_t GetListenPort() const { return m_listenPort; }
    size_t GetSessionCount();

    // The update description's part of the update settings (key, xKey and
    // the program to run) when no portal client is given or it has published
    // none; the sessions answer from a copy.
    void SetUpdateKey(const std::string& key, uint8_t xKey, const std::string& appToRun);
    CKVNetUpdateSettings GetUpdateSettings();

    const CKVNetServerOptions& Options() const { return m_options; }
    // The sessions' read connection to the program's database file (open
    // while the server runs): it sees only committed data and is never the
    // connection of another thread.
    SQLite::Database& Db() const { return *m_readDb; }
    // Held by a session while it uses the read connection (its statements,
    // their steps and their errors): the sessions use it one at a time.
    std::mutex& DbLock() { return m_dbLock; }
    const esapi::SecureStringA& LanSecret() const { return m_secret; }
    // Room for a session's keys among those all sessions hold; waits at most
    // keysWait seconds (or until the session stops). False: no room.
    bool HoldKeys(uint64_t count, const CKVServerSession& session);
    void ReleaseKeys(uint64_t count);
    uint64_t KeysHeld();
    // Wakes the sessions waiting for room for their keys (one stops).
    void WakeKeyWaiters();
    CKVNetPeerLog& PeerLog() { return m_peerLog; }
    // A log-in from the address failed: the address cools (see above).
    void NoteFailedLogIn(const std::string& address);
    // The addresses whose failed log-ins are remembered.
    size_t FailedLogInAddresses();
    // The cooling after an address's first failed log-in; it doubles with
    // each further one up to kMaxCooling. The record of an address is
    // forgotten kMaxCooling after its cooling ends; at most
    // kMaxFailedAddresses are kept.
    static constexpr std::chrono::seconds kFirstCooling = CKVNetAddressRecords::kFirstCooling;
    static constexpr std::chrono::seconds kMaxCooling = CKVNetAddressRecords::kMaxCooling;
    static constexpr size_t kMaxFailedAddresses = CKVNetAddressRecords::kMaxAddresses;
    // The database's creation time, read on the read connection (under
    // DbLock); a read that fails raises.
    uint64_t DBCreateDateTime() const;

private:
    // A connection not yet given a session.
    struct Waiting {
        Waiting(asio::ip::tcp::socket s, std::string a, std::chrono::steady_clock::time_point t)
            : socket(std::move(s)), address(std::move(a)), group(CKVNetAddressRecords::Group(address)), accepted(t)
        {
        }
        asio::ip::tcp::socket socket;
        std::string address;
        std::string group;  // what the address counts as
        std::chrono::steady_clock::time_point accepted;
        bool ready = false;  // its first packet has arrived whole
        bool gone = false;   // given a session or closed
        // Its log-in command was read and answered while it waited; then
        // its key part came whole within paceLimitMs of the answer (quick),
        // or did not (slow).
        bool answered = false;
        std::chrono::steady_clock::time_point answeredAt;
        bool quick = false;
        bool slow = false;
        // Its key part was taken and the server's sent while it waited
        // (keyedAt); then a whole packet followed under the keys: its
        // proof, which its session reads. early: bytes after the log-in
        // command or the key part had arrived before the server's answer to
        // it went out (a workstation waits for each answer); proofEarly:
        // after the key part, so the proof was made without the server's
        // part and proves nothing.
        bool keyed = false;
        std::chrono::steady_clock::time_point keyedAt;
        bool early = false;
        bool proofEarly = false;
        bool proving = false;
        // Its proof was checked while its address cooled, and holds.
        bool proved = false;
        std::vector<uint8_t> clientPart;
        std::vector<uint8_t> ownPart;
        ~Waiting()
        {
            std::fill(clientPart.begin(), clientPart.end(), 0);
            std::fill(ownPart.begin(), ownPart.end(), 0);
        }
    };
    enum class ePlace { Admitted, Wait, Refused };

    void do_accept();
    // Gives the connection a session, making room from a stalled one when
    // its address or the table is full (under m_lock).
    // A connection of a cooling address takes no place (nor makes room)
    // while othersWait.
    ePlace Place(Waiting& waiting, std::chrono::steady_clock::time_point now, bool othersWait);
    // The waiting connection's address has failed log-ins and still cools
    // from them, and its proof has not been checked and found right (see
    // JudgeProof: a proof not checked yet, beyond the I/O thread's share of
    // keying, cools with its address).
    bool Cooling(const Waiting& waiting, std::chrono::steady_clock::time_point now);
    // While the waiting connection's address cools, its proof that has
    // arrived is checked, once: a wrong one counts as a failed log-in and
    // closes the connection, a right one makes it `proved`. Beyond the
    // thread's share of keying it is left for a later look (the tick's);
    // one that arrived before the address cooled is checked once it cools.
    void JudgeProof(Waiting& waiting, std::chrono::steady_clock::time_point now);
    // Whether the proof that has arrived whole on the waiting connection
    // was made with the LAN secret and the exchanged key parts (its tag is
    // checked; nothing is taken from the connection).
    bool ProofHolds(Waiting& waiting) const;
    // Whether the I/O thread may make a session key now (a refusal told
    // under the keys, a proof checked while waiting): such work keeps to
    // its share of the thread's time in a second; the work done is counted
    // with KeyingDone from the time KeyingRoom returned.
    bool KeyingRoom(std::chrono::steady_clock::time_point& began);
    void KeyingDone(std::chrono::steady_clock::time_point began);
    // The stalled session without log-in to end for a new connection (of the
    // address group, or of any when it is empty): the one at the earliest
    // step that has waited longest; null when there is none. One that has
    // begun its log-in stalls after paceLimitMs, a silent one after stepLimit.
    std::shared_ptr<CKVServerSession> Stalled(const std::string& group, std::chrono::steady_clock::time_point now);
    // Whether the connection's first packet has arrived whole; false also
    // when the peer has gone (gone is then set).
    static bool FirstPacketArrived(asio::ip::tcp::socket& socket, bool& gone);
    // Waiting connections: placed, kept or closed (on the I/O thread).
    void Hold(std::shared_ptr<Waiting> waiting);
    // Whether another connection is accepted now: the list has room, or one
    // of its connections yields (beyond the bound: lags).
    bool MayAccept(std::chrono::steady_clock::time_point now);
    // Whether the newcomer may wait: the list has room, or the newcomer's
    // address does not cool and a waiting connection that yields (Yields)
    // is closed for it, or it cools and a waiting connection of a cooling
    // address that sent ahead of the answers (early), else the first come
    // whose log-in command has not arrived within paceLimitMs, else one
    // chosen at random that lags (Lags), is closed for it, else the list
    // is just full: it waits beyond the bound (the
    // accepts stop meanwhile, see MayAccept).
    bool RoomToWait(Waiting& newcomer, std::chrono::steady_clock::time_point now);
    // Whether the waiting connection has sent beyond the step the server
    // answers next (early, found out now when its key part is not taken yet).
    bool SentAhead(Waiting& waiting);
    // A waiting connection that gives its room in a full list up: its
    // address cools, or it has not answered a step of its log-in within
    // paceLimitMs of the server's answer.
    bool Yields(const Waiting& waiting, std::chrono::steady_clock::time_point now);
    // It has not answered a step of its log-in at a workstation's pace (see
    // Yields, which also counts a cooling address).
    bool Lags(const Waiting& waiting, std::chrono::steady_clock::time_point now) const;
    // Takes a waiting connection's log-in a step on as its session would:
    // answers its log-in command, then takes its key part (quick or slow,
    // see Waiting) and sends the server's, then sees its proof arrive
    // whole (checked at once when its address cools: a wrong proof counts
    // as a failed log-in and closes it); its peer gone: closed.
    void Trial(Waiting& waiting, std::chrono::steady_clock::time_point now);
    // Looks at the waiting connection again once something arrives.
    void Watch(const std::shared_ptr<Waiting>& waiting);
    // Looks at what has arrived on the waiting connections (only at the one
    // given, when one is: something arrived on it), then gives the places
    // that are free and closes those that waited too long.
    void PlaceWaiting(const Waiting* arrived = nullptr);
    void Tick();
    // Closes a waiting connection; why goes to the log, told (when given)
    // first to the peer as the refusal of its log-in.
    void Close(Waiting& waiting, const char* why, const std::string& told = std::string());
    // Takes in what lingering connections sent; closes the ended ones.
    void Linger(std::chrono::steady_clock::time_point now, bool all = false);
    void Reap(bool all);

    CKVNetServerOptions m_options;
    CKVNetPeerLog m_peerLog;
    SQLite::Database* m_db;
    std::unique_ptr<SQLite::Database> m_readDb;
    std::mutex m_dbLock;
    esapi::SecureStringA m_secret;
    std::atomic<bool> m_running{false};
    int32_t m_listenPort = 0;
    asio::io_context m_context;
    std::unique_ptr<asio::ip::tcp::acceptor> m_acceptor;
    std::thread m_ioThread;
    std::mutex m_lock;
    std::vector<std::shared_ptr<CKVServerSession>> m_sessions;  // in the order of their accept
    // Sessions ended to make room, until their threads are joined.
    std::vector<std::shared_ptr<CKVServerSession>> m_ending;
    std::vector<std::unique_ptr<CKVUdpBroadcastServer>> m_broadcasters;
    // The connections that wait, the tick that looks at them and whether an
    // accept is under way (none while maxWaiting wait): the I/O thread's.
    std::vector<std::shared_ptr<Waiting>> m_waiting;
    std::unique_ptr<asio::steady_timer> m_tick;
    bool m_ticking = false;
    bool m_accepting = false;
    // Connections told why they are closed unserved: the server has ended
    // its sending and takes in what the peer still sends until the peer
    // closes or the time is up, so that a late packet of the peer does not
    // reset the connection before the refusal is read (the I/O thread's).
    struct Lingering {
        asio::ip::tcp::socket socket;
        std::chrono::steady_clock::time_point until;
    };
    std::vector<std::unique_ptr<Lingering>> m_lingering;
    // Picks which of the connections that yield makes room (the I/O thread's).
    std::mt19937 m_random{std::random_device{}()};
    // A refusal under the keys costs the session key's making: the I/O
    // thread's time spent on them in the current second (the I/O thread's).
    std::chrono::steady_clock::time_point m_keyingSecond{};
    std::chrono::steady_clock::duration m_keyingSpent{};
    CKVNetAddressRecords m_failed;
    CKVNetKeyBudget m_keys;
    std::mutex m_updateLock;
    CKVNetUpdateSettings m_update;
};
