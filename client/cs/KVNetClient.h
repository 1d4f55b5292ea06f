// The LAN client: one TCP connection to the LAN server of the pharmacy,
// blocking on the caller's thread. It connects, logs in (key exchange, then
// the Echo of the greeting that proves both ends hold the same LAN secret),
// runs the command conversations of its packet layer, logs out and
// disconnects; it finds servers by listening for their UDP announcements
// (an asynchronous task that the caller polls). It is the portal client's
// LAN link (IKVNetClientLink): the refresh plan pulls the shared tables
// through MakeTableSync.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cs/KVNetProtocol.h"
#include "cs/KVNetReadWrite.h"
#include "platform/SecureMemory.h"
#include "rest/KVPortalLinks.h"

class aesobject;
class CKVSettings;
namespace SQLite {
class Database;
}

struct CKVNetClientOptions {
    // Where LogIn connects and the LAN secret: the settings' NetClient record
    // and secret when a settings object is given, else host, port and
    // lanSecret below.
    CKVSettings* settings = nullptr;
    std::string host;
    int32_t port = 0;
    esapi::SecureStringA lanSecret;
    // Discovery: where the announcements are awaited, how many attempts and
    // how long each waits.
    std::string discoveryAddress = "0.0.0.0";
    int32_t discoveryPort = 62346;
    int discoveryAttempts = 10;
    int discoveryWaitMs = 10000;
    // The database the table synchroniser writes (the program's by default).
    SQLite::Database* db = nullptr;
};

// The stop request of one discovery. A request ends the wait under way at
// once (it stops the I/O context the search waits on), and a search that
// starts after the request makes no attempt at all. Any thread may request.
class CKVNetFindStop {
public:
    void Request();
    bool IsRequested() const;

    // While it lives, a request stops the context; a context that a request
    // came before is stopped at once.
    class Watch {
    public:
        Watch(CKVNetFindStop& stop, asio::io_context& context);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        CKVNetFindStop& m_stop;
    };

private:
    mutable std::mutex m_lock;
    bool m_requested = false;
    asio::io_context* m_context = nullptr;
};

class CKVNetClient : public IKVNetClientLink {
public:
    explicit CKVNetClient(CKVNetClientOptions options = {});
    ~CKVNetClient() override;
    CKVNetClient(const CKVNetClient&) = delete;
    CKVNetClient& operator=(const CKVNetClient&) = delete;

    bool Connect(const std::string& host, int32_t port);
    bool LogIn() override;
    // Logs in, trying again (on a new connection, after a pause) while the
    // server turns the log-in away for room: it refused it as busy (code
    // kCodeServerBusy) or closed the connection before the key exchange.
    // No try begins once the budget is spent; any other failure ends the
    // tries at once (a wrong secret is never tried again: each try would
    // count against the address).
    bool LogInWithin(std::chrono::milliseconds budget);
    // The last log-in failed because the server turned it away for room (see
    // LogInWithin).
    bool TurnedAwayForRoom() const { return m_turnedAway; }
    bool LogOut() override;
    void Disconnect() override;
    bool IsLoggedIn() const override { return m_loggedIn; }
    bool IsConnected() const { return m_connected; }

    bool SendCommand(CKVNetPacketCommand::eKVNetCommands command);
    bool SendEcho(const std::string& text, std::string& reply);
    bool UpdateSettings(CKVNetUpdateSettings& settings) override;
    // The server's update files with their information (DownLoadFilesInfo).
    bool ReadFilesInfo(std::vector<std::shared_ptr<CKVNetFileInfo>>& files);
    // The same appended to an update list (name, MD5, size and time of each);
    // false, with nothing appended, when the list cannot be read or a size
    // does not fit.
    bool FilesListUpdate(CKVUpdateFilesInfo& list) override;
    // At most 65536 bytes of the file from the offset. A piece the server
    // cannot serve ends the connection: the result is false and the client
    // is disconnected.
    bool DownloadFile(const std::string& fileName, uint64_t offset, std::vector<uint8_t>& data) override;
    bool GetServerDBDateTime(uint64_t& value, std::string& refusal) override;
    std::unique_ptr<IKVNetTableSync> MakeTableSync() override;

    // The conversation under way (or the connect) ends at once and every
    // later one fails at once: the program ends. Any thread may call it.
    void Abort() override;

    // Discovery. A new one stops the one before and waits for its end; its
    // stop request is the one given (which the caller may have made, and
    // even set, before the search starts) or a new one.
    void StartFindServer(std::shared_ptr<CKVNetFindStop> stop = nullptr);
    // Waits at most 500 microseconds; true when the discovery has finished.
    bool IsFindServerReady();
    // The servers found (address text -> TCP port); taken once.
    std::map<std::string, int> GetFoundServers();
    // Asks the discovery under way to end now.
    void RequestStopFind();
    static std::map<std::string, int> AsyncFindServer(CKVNetClient* client, std::shared_ptr<CKVNetFindStop> stop);
    // The port of an announcement; 0 when it is none.
    static int ParseAnnouncement(const std::string& text);

    void WipeKeys();
    // The last failure: of Connect, or of LogIn (the server's refusal, the
    // connection it closed, a time-out, or when the proof of the LAN secret
    // failed: the no-login text for an answer that is not the proof, and
    // LogInEndedText for a server that ended the connection instead).
    const CKVNetActionConfirm& GetLastError() const { return m_LastError; }
    // A server that ends the connection after the key exchange: it was busy
    // or stopping, or the LAN secrets differ (it answers a client of another
    // secret so, and the protocol has no answer to tell them apart).
    static std::string LogInEndedText();
    CKVNetReadWrite& GetReadWrite() { return m_ReadWrite; }

private:
    void DropCipher();
    // Why the log-in failed, for GetLastError (a refusal with the text).
    void NoteLogInFailure(const std::string& text, int32_t code = CKVNetActionConfirm::kCodeOk);

    // Connects the socket to the endpoint, waiting on the client's I/O
    // context so that Abort ends the wait.
    asio::error_code ConnectSocket(const asio::ip::tcp::endpoint& endpoint);

    CKVNetClientOptions m_options;
    std::atomic<bool> m_aborted{false};
    // The running discovery's stop request (guarded: RequestStopFind may come
    // from another thread).
    std::mutex m_findLock;
    std::shared_ptr<CKVNetFindStop> m_findStop;
    bool m_connected = false;
    bool m_loggedIn = false;
    bool m_turnedAway = false;
    CKVNetActionConfirm m_LastError;
    std::vector<uint8_t> m_ServerKey;
    std::vector<uint8_t> m_OwnKey;
    std::vector<uint8_t> m_SessionKey;
    CKVNetReadWrite m_ReadWrite;
    asio::io_context m_context;
    std::shared_ptr<asio::ip::tcp::socket> m_socket;
    std::shared_ptr<aesobject> m_cipher;
    std::future<std::map<std::string, int>> m_find;
};
