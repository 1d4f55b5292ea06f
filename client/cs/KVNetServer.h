// The LAN server: it announces itself by UDP on the local networks, accepts
// TCP connections, runs one session per connection on a thread of its own
// and hands every packet of a session to its command handler
// (CKVNetServerCommunication). ActivateServer prepares the shared tables
// (a fresh LastUpdate in every row and the two triggers that keep it),
// DeActivateServer releases them.
//
// Sessions are bounded: at most maxSessions live at once, a session that
// has not logged in within the log-in limit of its accept is closed whatever
// it sends, an idle one after the idle limit, and one whose peer went away as
// soon as its read finds the connection ended.
// A session without log-in progresses while each step of its log-in (the
// log-in command, the key part, the Echo of the proof) comes within the step
// limit of the server's answer to the step before (or of its accept); it has
// stalled otherwise, and a peer that repeats a step or sends other commands
// makes no progress. A progressing session is never ended for another
// connection. One address holds at most maxPendingPerAddress sessions
// without log-in. A log-in that exchanged its keys and ended without
// proving them (a wrong secret, or no proof), unless the server ended it,
// counts against its address: for a cooling time that doubles with each
// such failure, a connection of that address takes no place while one of
// another address waits (a workstation with the secret never fails one).
// The limit of a whole log-in also bounds the reads within its steps.
// A connection that needs room (its address at
// that count, or every session taken) takes the place of a stalled session
// without log-in (of its address first, then of any): the one at the
// earliest log-in step that has waited longest. When there is none it waits
// unserved, at most the step limit for its first packet and the log-in limit
// in all, and gets the first place that frees, a connection whose first
// packet is whole before the others (at most maxWaiting wait; beyond them
// the system's queue of the listening socket holds the rest, but a full list
// still accepts while it holds a connection of a cooling address: a
// newcomer of another address takes its room, one of a cooling address is
// closed). A connection is
// turned away at once only when every session is logged in.
// A command that reads the database waits while another writer holds it
// (busyWait); a table that still cannot be read is answered with its reason
// (kCodeDbBusy, kCodeDbError) and the session goes on with the next one; a
// database error never ends a session unnamed.
// The keys the clients announce for their comparisons are bounded over all
// sessions (maxKeysHeld, counting the server's own keys of each table): a
// table whose keys do not fit within keysWait seconds is refused.
// Stop closes every session's connection and joins the session threads and
// the I/O thread before it returns; the destructor also stops the
// broadcasters and joins their threads.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cs/KVNetProtocol.h"
#include "cs/KVNetReadWrite.h"
#include "platform/SecureMemory.h"

class aesobject;
class CFileWorker;
class CKVResourceDataWorker;
class CKVWebService;
class CKVNetServer;
class CKVServerSession;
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
    int32_t loginLimit = 10;    // seconds from the accept to finish the log-in
    int32_t channelTimeout = 60;  // each timed read and write of a session
    // Seconds one command waits for a database another writer holds (beyond
    // each statement's own busy time-out) before it answers that the
    // database is busy; kept under half the channel time-out, so the answer
    // comes within the client's wait.
    int32_t busyWait = 10;
    size_t maxSessions = 64;
    // Sessions without log-in that one peer address may hold (at least 1),
    // beyond which only progressing ones are kept.
    size_t maxPendingPerAddress = 4;
    // Seconds a session without log-in may wait for its peer's next packet
    // and still progress (a real client answers each step at once).
    int32_t stepLimit = 2;
    // Connections that may wait for a session's place at once.
    size_t maxWaiting = 128;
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
    SQLite::Database* db = nullptr;                 // the program's database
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
};

// The result of one comparison of the client's keys with the server's.
struct CKVNetDBTablesCompareResultHolder {
    std::vector<uint64_t> m_IdToDelete;
    std::vector<uint64_t> m_IdToUpdate;
};

// The server side of the conversations of one session.
class CKVNetServerCommunication {
public:
    explicit CKVNetServerCommunication(CKVServerSession* session);
    ~CKVNetServerCommunication();

    // Keys a client may announce for a table beyond the rows the server's
    // table holds (its own rows the server no longer has); a larger count is
    // refused with the no-table answer before any key is read.
    static constexpr uint64_t kKeyMargin = 100000;

    // One packet read by the session.
    void Start(std::vector<uint8_t>& packet);

    // The comparison of the client's keys with the server's (both in
    // ascending id order as sent and as listed).
    static std::shared_ptr<CKVNetDBTablesCompareResultHolder> Compare(
        const std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>& server,
        const std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>& client);

private:
    void DoEcho();
    void DoLoggin();
    void DoLogout();
    void DoUpdateSettings();
    void DoDownLoadFilesInfo();
    void DoDownLoadFile();
    void DoGetServerDBDateTime();
    void DoTableInfoNameAndRowCount();
    void DoTableInfoIDandLastUpdate();
    void DoReadTableFieldsInfo();
    void DoReadTableUpdate();
    // How the database reads of a command ended.
    enum class eDbRead { Done, Busy, Failed };
    // Runs the reads; while another writer holds the database, again until
    // the server's busy wait has passed (or the session stops). A failure is
    // logged with what was read and the table.
    eDbRead ReadDatabase(const char* what, const std::string& table, const std::function<void()>& reads);
    // Gives back the keys this session holds room for.
    void ReleaseKeys();

    CKVServerSession* m_session;
    uint64_t m_keysHeld = 0;
    std::future<std::shared_ptr<CKVNetDBTablesCompareResultHolder>> m_compare;
    CKVNetTableInfo m_TableInfo;
    // The table's columns and the server's own keys, read when the table is
    // named (where the answer can still refuse it) and used by the commands
    // after it.
    std::vector<CKVNetDBTableFieldsInfo> m_fields;
    std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>> m_own;
    std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>> m_keys;
};

class CKVServerSession : public std::enable_shared_from_this<CKVServerSession> {
public:
    CKVServerSession(CKVNetServer* server, asio::ip::tcp::socket socket);
    ~CKVServerSession();
    CKVServerSession(const CKVServerSession&) = delete;
    CKVServerSession& operator=(const CKVServerSession&) = delete;

    // Starts the session thread.
    void Begin();
    // Asks the session to end and wakes its read (the connection is shut
    // down from outside its thread).
    void RequestStop();
    void Join();
    bool Finished() const { return m_finished; }

    const std::string& Peer() const { return m_peer; }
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
    // The log-in has reached the step (each counts once).
    void Advance(int step);
    // A line about the session: to the log once logged in, else to the
    // server's count of the peer's lines.
    void Note(bool error, const std::string& text);

    CKVNetServer* m_server;
    std::string m_peer;  // the peer's address
    asio::io_context m_context;
    asio::ip::tcp::socket m_socket;
    int m_handle = -1;
    CKVNetReadWrite m_channel;
    std::unique_ptr<CKVNetServerCommunication> m_comm;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    bool m_keyed = false;
    // Read by the accepting thread; m_stateLock orders the log-in against an
    // eviction.
    std::atomic<bool> m_loggedIn{false};
    bool m_heard = false;
    std::atomic<int> m_steps{0};
    std::atomic<std::chrono::steady_clock::rep> m_lastProgress;
    std::mutex m_stateLock;
    bool m_evicted = false;
    std::vector<uint8_t> m_ownPart;
    std::vector<uint8_t> m_clientPart;
    std::vector<uint8_t> m_sessionKey;
    std::shared_ptr<aesobject> m_cipher;
    std::vector<std::shared_ptr<CFileWorker>> m_files;
    std::thread m_thread;
};

// Announces "<greeting>: port=<tcp port>" to one destination every second.
class CKVUdpBroadcastServer {
public:
    CKVUdpBroadcastServer(const asio::ip::address_v4& destination, int32_t broadcastPort, int32_t tcpPort);
    ~CKVUdpBroadcastServer();
    CKVUdpBroadcastServer(const CKVUdpBroadcastServer&) = delete;
    CKVUdpBroadcastServer& operator=(const CKVUdpBroadcastServer&) = delete;

    // The announcement's text.
    static std::string Announcement(int32_t tcpPort);

private:
    void do_send();

    asio::io_context m_context;
    asio::ip::udp::socket m_socket;
    asio::ip::udp::endpoint m_destination;
    int32_t m_tcpPort;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

class CKVNetServer {
public:
    explicit CKVNetServer(CKVNetServerOptions options = {});
    ~CKVNetServer();
    CKVNetServer(const CKVNetServer&) = delete;
    CKVNetServer& operator=(const CKVNetServer&) = delete;

    void ActivateServer();
    void DeActivateServer();
    // Listens, accepts and announces. An acceptor step that fails raises
    // asio's system_error whose text begins with the step.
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
    SQLite::Database& Db() const { return *m_db; }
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
    static constexpr std::chrono::seconds kFirstCooling{1};
    static constexpr std::chrono::seconds kMaxCooling{600};
    static constexpr size_t kMaxFailedAddresses = 4096;
    uint64_t DBCreateDateTime() const;

private:
    // A connection not yet given a session.
    struct Waiting {
        Waiting(asio::ip::tcp::socket s, std::string a, std::chrono::steady_clock::time_point t)
            : socket(std::move(s)), address(std::move(a)), accepted(t)
        {
        }
        asio::ip::tcp::socket socket;
        std::string address;
        std::chrono::steady_clock::time_point accepted;
        bool ready = false;  // its first packet has arrived whole
        bool gone = false;   // given a session or closed
    };
    enum class ePlace { Admitted, Wait, Refused };

    void do_accept();
    // Gives the connection a session, making room from a stalled one when
    // its address or the table is full (under m_lock).
    // A connection of a cooling address takes no place (nor makes room)
    // while othersWait.
    ePlace Place(Waiting& waiting, std::chrono::steady_clock::time_point now, bool othersWait);
    // The address has failed log-ins and still cools from them.
    bool Cooling(const std::string& address, std::chrono::steady_clock::time_point now);
    // The stalled session without log-in to end for a new connection (of the
    // address, or of any when it is empty): the one at the earliest step that
    // has waited longest; null when there is none.
    std::shared_ptr<CKVServerSession> Stalled(const std::string& address, std::chrono::steady_clock::time_point now);
    // Whether the connection's first packet has arrived whole; false also
    // when the peer has gone (gone is then set).
    static bool FirstPacketArrived(asio::ip::tcp::socket& socket, bool& gone);
    // Waiting connections: placed, kept or closed (on the I/O thread).
    void Hold(std::shared_ptr<Waiting> waiting);
    // Whether another connection is accepted now: the list has room, or one
    // of its connections is of a cooling address.
    bool MayAccept(std::chrono::steady_clock::time_point now);
    // Whether the newcomer may wait: the list has room, or the newcomer's
    // address does not cool and a waiting connection of a cooling address
    // is closed for it.
    bool RoomToWait(const Waiting& newcomer, std::chrono::steady_clock::time_point now);
    void PlaceWaiting();
    void Tick();
    void Close(Waiting& waiting, const char* why);
    void Reap(bool all);

    CKVNetServerOptions m_options;
    CKVNetPeerLog m_peerLog;
    SQLite::Database* m_db;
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
    // The addresses with failed log-ins (their own lock: a session notes
    // its failure as it ends, while m_lock may be held to join it).
    struct FailedLogIns {
        uint32_t count = 0;
        std::chrono::steady_clock::time_point coolUntil;
        std::chrono::steady_clock::time_point forgetAt;
    };
    std::mutex m_failedLock;
    std::map<std::string, FailedLogIns> m_failed;
    std::mutex m_keysLock;
    std::condition_variable m_keysFree;
    uint64_t m_keysHeld = 0;
    std::mutex m_updateLock;
    CKVNetUpdateSettings m_update;
};
