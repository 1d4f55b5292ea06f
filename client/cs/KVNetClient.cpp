/*
 * Carries a LAN session from the first connect to the disconnect, and looks for servers on a
 * thread of its own. LogIn opens the socket when the packet layer has none, exchanges keys and
 * proves the secret; the command methods then hand their work to m_ReadWrite. That layer works on
 * m_socket through a plain pointer, so the two have to be changed in step. Connecting runs
 * m_context on the caller's thread, which is where Abort's posted close takes effect. The search
 * has an I/O context per attempt and shares just the options and its stop request with the rest.
 */
#include "cs/KVNetClient.h"

#include <asio/connect.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

#include "KVCryptKey.h"
#include "KVSettings.h"
#include <easylogging++.h>

#include "Logger.h"
#include "cs/KVNetCipher.h"
#include "cs/KVNetDBWorker.h"
#include "shared/TextConv.h"
#include "update/KVUpdate.h"

#define KV_CLIENT_TRACE() CLOG(TRACE, "default") << "."

namespace {

// A UDP datagram carries less than 65536 bytes, so one of any size fits whole and an announcement
// is not cut short.
constexpr size_t kDatagramBuffer = 131072;

// Zeroes the bytes while they still count as elements; clear() alone sets the size to 0 and keeps
// the storage.
void Wipe(std::vector<uint8_t>& bytes)
{
    std::fill(bytes.begin(), bytes.end(), 0);
    bytes.clear();
}

// The synchroniser over the client's packet layer; it lives no longer than
// the client.
class CKVNetClientTableSync : public IKVNetTableSync {
public:
    CKVNetClientTableSync(CKVNetReadWrite* channel, SQLite::Database* db) : m_worker(channel, db) {}
    void LoadTablesList() override { m_worker.LoadTablesList(); }
    const std::vector<CKVTablesList::_TableRec*>& GetTables() const override { return m_worker.GetTables(); }
    bool UpdateTable(CKVTablesList::_TableRec* table) override { return m_worker.UpdateTable(table); }
    std::string FailureText() const override { return m_worker.FailureText(); }

private:
    CKVNetDBWorker m_worker;
};

}  // namespace

// The flag is set and the context stopped under one lock. A Watch being built therefore either
// sees the flag or has registered its context in time to be stopped here. The flag is not reset,
// so a stop object serves one search and a later one needs another object.
void CKVNetFindStop::Request()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_requested = true;
    if (m_context)
        m_context->stop();
}

bool CKVNetFindStop::IsRequested() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requested;
}

CKVNetFindStop::Watch::Watch(CKVNetFindStop& stop, asio::io_context& context) : m_stop(stop)
{
    std::lock_guard<std::mutex> lock(m_stop.m_lock);
    m_stop.m_context = &context;
    if (m_stop.m_requested)
        context.stop();
}

// Takes the lock before it forgets the context, so a Request in progress finishes its stop()
// first. The Watch has to be declared after the context it watches, so that it is destroyed before
// it.
CKVNetFindStop::Watch::~Watch()
{
    std::lock_guard<std::mutex> lock(m_stop.m_lock);
    m_stop.m_context = nullptr;
}

CKVNetClient::CKVNetClient(CKVNetClientOptions options) : m_options(std::move(options)) {}

// The search task holds a plain pointer to this client and reads m_options, so it has to end
// before any member goes. The stop request comes before the wait; without it the wait could last
// as long as all the remaining attempts.
CKVNetClient::~CKVNetClient()
{
    RequestStopFind();
    if (m_find.valid())
        m_find.wait();
    Disconnect();
}

void CKVNetClient::Abort()
{
    // Set before the close is posted: even when no socket exists yet, Connect then refuses and
    // LogInWithin stops its tries.
    m_aborted = true;
    // The waits of a conversation run the client's I/O context on the
    // conversation's thread: the socket is closed there, which ends the wait
    // under way, or else the next one before it starts.
    asio::post(m_context, [this] {
        if (m_socket) {
            asio::error_code ignored;
            m_socket->close(ignored);
        }
    });
}

asio::error_code CKVNetClient::ConnectSocket(const asio::ip::tcp::endpoint& endpoint)
{
    // Starts as aborted, so a run that ends without calling the handler is not taken for a
    // connection.
    asio::error_code result = asio::error::operation_aborted;
    m_socket->async_connect(endpoint, [&result](const asio::error_code& error) { result = error; });
    // A context that ran out of work stays stopped, and run() would return at once without this
    // restart. A close that Abort posted earlier is still queued and runs here too.
    m_context.restart();
    m_context.run();
    return result;
}

bool CKVNetClient::Connect(const std::string& host, int32_t port)
{
    bool connected = false;
    if (m_aborted) {
        m_LastError.m_Status = CKVNetActionConfirm::Refused;
        m_LastError.m_Message = "KV Connect. The LAN conversations were aborted: the program ends";
        CLOG(INFO, "default") << m_LastError.m_Message;
        return false;
    }
    try {
        asio::ip::tcp::resolver resolver(m_context);
        const auto endpoints = resolver.resolve(host, std::to_string(port), asio::ip::resolver_base::address_configured);
        // The packet layer points at the old socket, which the next line may destroy, so it has to
        // let go first. It gets the new socket only once a connection stands.
        m_ReadWrite.SetSocket(nullptr);
        m_socket = std::make_shared<asio::ip::tcp::socket>(m_context);
        for (const auto& entry : endpoints) {
            asio::error_code error;
            // Each endpoint starts from a closed socket. async_connect then opens it for that
            // endpoint's protocol, so an IPv6 address can follow a failed IPv4 one.
            m_socket->close(error);
            CLOG(INFO, "default") << "connect to " << entry.endpoint().address().to_string() << ":"
                                  << entry.endpoint().port();
            error = ConnectSocket(entry.endpoint());
            if (!error) {
                connected = true;
                break;
            }
            CLogger::Error(error.message());
        }
    } catch (const std::exception& e) {
        const std::string text = e.what()[0] ? e.what() : "KV Connect. Unknown error";
        CLogger::Error(text);
        m_LastError.m_Status = CKVNetActionConfirm::Refused;
        m_LastError.m_Message = text;
    }
    if (!connected) {
        m_LastError.m_Status = CKVNetActionConfirm::Refused;
        m_LastError.m_Message = "KV Connect. Connection can't be established";
        CLogger::Error(m_LastError.m_Message);
        return false;
    }
    m_connected = true;
    m_ReadWrite.SetSocket(m_socket.get());
    return true;
}

// Returns true at once when already logged in, and reuses a connection that is still open. A
// failure leaves that connection as it is: a caller who wants a new one for the next try calls
// Disconnect first, as LogInWithin does. m_turnedAway is cleared at the start, so it speaks of
// this try alone.
bool CKVNetClient::LogIn()
{
    KV_CLIENT_TRACE();
    if (m_loggedIn)
        return true;
    m_turnedAway = false;
    if (!m_ReadWrite.IsOpen()) {
        std::string host = m_options.host;
        int32_t port = m_options.port;
        if (m_options.settings) {
            host = m_options.settings->Net.NetClient.Host;
            port = m_options.settings->Net.NetClient.Port;
        }
        Connect(host, port);
    }
    if (!m_ReadWrite.IsOpen())
        return false;
    // The order is the reverse of host and port: a secret given in the options wins, and the
    // settings' secret is read when that one is empty.
    esapi::SecureStringA secret = m_options.lanSecret;
    if (secret.empty() && m_options.settings)
        secret = m_options.settings->GetLanSecret();
    WipeKeys();
    if (!CKVCryptKey::GetSessionKey(m_OwnKey))
        return false;
    if (!KVNetLanSecretUsable(secret, "LAN client")) {
        NoteLogInFailure("KV LogIn. The LAN secret of this workstation is not set");
        return false;
    }
    if (!m_ReadWrite.ClientKeyExchange(m_OwnKey, m_ServerKey, m_SessionKey, m_cipher, secret)) {
        // The order of the cases matters. An open connection with a refusal carries the server's
        // reason; a connection the peer ended has no reason but still counts as turned away; one
        // closed for another cause reports the close reason; an open one without a refusal gave an
        // unknown answer. In the first case just the busy code allows another try.
        if (m_ReadWrite.IsOpen() && m_ReadWrite.GetConfirm().m_Status == CKVNetActionConfirm::Refused) {
            // The server's own refusal; its text is the peer's, shown and
            // logged only escaped.
            m_LastError = m_ReadWrite.GetConfirm();
            m_LastError.m_Message = EscapeControlChars(m_LastError.m_Message);
            CLogger::Error("KV LogIn. The server refused the log-in: " + m_LastError.m_Message);
            m_turnedAway = m_LastError.m_Code == CKVNetActionConfirm::kCodeServerBusy;
        } else if (m_ReadWrite.PeerEnded()) {
            NoteLogInFailure("KV LogIn. The server closed the connection before the log-in: the server was busy "
                             "(all its sessions are taken, or it keeps this address waiting after failed log-ins), "
                             "or it is stopping");
            m_turnedAway = true;
        } else if (!m_ReadWrite.IsOpen())
            NoteLogInFailure("KV LogIn. The log-in failed: " + m_ReadWrite.GetCloseReason());
        else
            NoteLogInFailure("KV LogIn. The server's answer to the log-in is not understood");
        return false;
    }
    if (!m_ReadWrite.ClientProveServer()) {
        // The keys were exchanged, but the proof of the secret failed. An
        // answer that is not the proof says the LAN secrets differ; a server
        // that ends the connection instead answers so for another secret,
        // but also when it ends a log-in to make room for other connections
        // or stops, and the protocol has no answer that tells them apart.
        // A server that closes a connection still waiting for its place
        // refuses the proof's command under the keys, with its reason.
        const CKVNetActionConfirm& confirm = m_ReadWrite.GetConfirm();
        // After the key exchange, this refusal alone sets m_turnedAway. A connection that merely
        // ended leaves it false, since the secrets may differ and LogInWithin must not repeat such
        // a log-in.
        if (m_ReadWrite.IsOpen() && confirm.m_Status == CKVNetActionConfirm::Refused &&
            confirm.m_Code == CKVNetActionConfirm::kCodeServerBusy) {
            m_LastError = confirm;
            m_LastError.m_Message = EscapeControlChars(m_LastError.m_Message);
            CLogger::Error("KV LogIn. The server refused the log-in: " + m_LastError.m_Message);
            m_turnedAway = true;
        } else if (m_ReadWrite.PeerEnded())
            NoteLogInFailure(LogInEndedText(), CKVNetActionConfirm::kCodeNoLogin);
        else if (m_ReadWrite.IsOpen())
            NoteLogInFailure(KVNetNoLoginText(), CKVNetActionConfirm::kCodeNoLogin);
        else
            NoteLogInFailure("KV LogIn. The log-in failed: " + m_ReadWrite.GetCloseReason());
        return false;
    }
    m_loggedIn = true;
    return true;
}

// The pauses run 200, 400, 800 and then 1000 ms, and a try is given up when its pause would reach
// the end of the budget. With 1000 ms and immediate refusals the tries start at 0, 200 and 600 ms;
// the next would start at 1400 ms, so the result is false. The first try is made even with a
// budget of 0, and a try under way is not cut short by the budget.
bool CKVNetClient::LogInWithin(std::chrono::milliseconds budget)
{
    const auto until = std::chrono::steady_clock::now() + budget;
    std::chrono::milliseconds pause(200);
    for (;;) {
        if (LogIn())
            return true;
        if (!m_turnedAway || m_aborted)
            return false;
        Disconnect();
        if (std::chrono::steady_clock::now() + pause >= until)
            return false;
        CLOG(INFO, "default") << "KV LogIn. The server turned the log-in away for room; it is tried again";
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(1000));
    }
}

std::string CKVNetClient::LogInEndedText()
{
    return "KV LogIn. The server ended the log-in after the key exchange: the server was busy (it ends a log-in "
           "that waits to make room for other connections) or stopping, or the LAN secrets differ (" +
           KVNetNoLoginText() + ")";
}

// Starts from a fresh confirm so that nothing of an earlier failure remains. The status is Refused
// even when the failure was found on this side, so the callers tell the cases apart by code and
// text.
void CKVNetClient::NoteLogInFailure(const std::string& text, int32_t code)
{
    m_LastError = CKVNetActionConfirm();
    m_LastError.m_Code = code;
    m_LastError.m_Message = text;
    m_LastError.m_Status = CKVNetActionConfirm::Refused;
    CLogger::Error(text);
}

// Ends the session but keeps the socket open. WipeKeys clears the key vectors, not m_cipher, so
// the Logout command is still sent with the session's cipher in place; dropping the cipher first
// would send it in the clear. The outcome of the send does not change the result.
bool CKVNetClient::LogOut()
{
    KV_CLIENT_TRACE();
    if (!m_loggedIn)
        return false;
    WipeKeys();
    m_loggedIn = false;
    if (m_ReadWrite.IsOpen())
        m_ReadWrite.SendCommand(CKVNetPacketCommand::Logout);
    DropCipher();
    return true;
}

// Clears the client's reference, the packet layer's cipher and its encryption flag together, so
// that the next key exchange does not start under the old session's cipher.
void CKVNetClient::DropCipher()
{
    m_cipher.reset();
    m_ReadWrite.SetCipher(nullptr);
    m_ReadWrite.SetEncrypted(false);
}

// Can be called in any state and more than once. The socket is closed but not destroyed, so the
// packet layer's pointer to it stays valid until Connect replaces it. No Logout command is sent,
// and m_turnedAway and m_LastError keep what the last log-in left.
void CKVNetClient::Disconnect()
{
    KV_CLIENT_TRACE();
    if (m_socket) {
        asio::error_code ignored;
        m_socket->close(ignored);
    }
    m_connected = false;
    WipeKeys();
    m_loggedIn = false;
    DropCipher();
}

void CKVNetClient::WipeKeys()
{
    Wipe(m_ServerKey);
    Wipe(m_OwnKey);
    Wipe(m_SessionKey);
}

bool CKVNetClient::SendCommand(CKVNetPacketCommand::eKVNetCommands command)
{
    KV_CLIENT_TRACE();
    return m_ReadWrite.IsOpen() && m_ReadWrite.SendCommand(command);
}

// The conversation is the command, one packet with the text, then one packet back, in that order.
// The reply is cleared first, so it is empty after any failure.
bool CKVNetClient::SendEcho(const std::string& text, std::string& reply)
{
    KV_CLIENT_TRACE();
    reply.clear();
    if (!m_ReadWrite.IsOpen() || !m_ReadWrite.SendCommand(CKVNetPacketCommand::Echo))
        return false;
    if (!m_ReadWrite.WritePacket(std::vector<uint8_t>(text.begin(), text.end())))
        return false;
    std::vector<uint8_t> body;
    if (!m_ReadWrite.ReadPacket(body))
        return false;
    reply.assign(body.begin(), body.end());
    return true;
}

bool CKVNetClient::UpdateSettings(CKVNetUpdateSettings& settings)
{
    KV_CLIENT_TRACE();
    return m_ReadWrite.IsOpen() && m_ReadWrite.UpdateSettings(settings);
}

bool CKVNetClient::ReadFilesInfo(std::vector<std::shared_ptr<CKVNetFileInfo>>& files)
{
    KV_CLIENT_TRACE();
    return m_ReadWrite.IsOpen() && m_ReadWrite.ReadFilesInfo(files);
}

bool CKVNetClient::FilesListUpdate(CKVUpdateFilesInfo& list)
{
    std::vector<std::shared_ptr<CKVNetFileInfo>> files;
    if (!ReadFilesInfo(files))
        return false;
    // All entries are checked before the first is appended, so one bad entry leaves the caller's
    // list unchanged. The sizes arrive unsigned but the list holds int64_t; anything above its
    // maximum would turn negative in the cast below.
    for (const auto& file : files)
        if (!file || file->m_SizeByte > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return false;
    for (const auto& file : files) {
        CKVUpdateFileItem item;
        item.FileName = file->m_FileName;
        item.MD5 = file->m_MD5;
        item.SizeByte = static_cast<int64_t>(file->m_SizeByte);
        item.Modified = file->m_Modified;
        list.AddUpdateFileItem(item);
    }
    return true;
}

// A failure that leaves the connection open keeps the session. When the connection is gone,
// Disconnect brings the log-in state, keys and cipher into line with it.
bool CKVNetClient::DownloadFile(const std::string& fileName, uint64_t offset, std::vector<uint8_t>& data)
{
    if (!m_ReadWrite.IsOpen())
        return false;
    if (m_ReadWrite.DownloadFile(fileName, offset, data))
        return true;
    if (!m_ReadWrite.IsOpen())
        Disconnect();
    return false;
}

bool CKVNetClient::GetServerDBDateTime(uint64_t& value, std::string& refusal)
{
    KV_CLIENT_TRACE();
    refusal.clear();
    if (!m_ReadWrite.IsOpen())
        return false;
    // Read into a local, so the caller's value changes on success alone. With no open connection
    // the refusal text stays empty.
    uint64_t read = 0;
    if (!m_ReadWrite.GetServerDBDateTime(read)) {
        refusal = m_ReadWrite.RefusalText();
        return false;
    }
    value = read;
    return true;
}

// Each call makes a synchroniser with its own worker, but they all talk over this client's one
// connection.
std::unique_ptr<IKVNetTableSync> CKVNetClient::MakeTableSync()
{
    return std::make_unique<CKVNetClientTableSync>(&m_ReadWrite, m_options.db);
}

// Searches do not overlap: the old one is stopped and waited for, and its result is lost if it was
// not taken. The new stop request is stored before the task starts, so RequestStopFind reaches the
// search from its first moment.
void CKVNetClient::StartFindServer(std::shared_ptr<CKVNetFindStop> stop)
{
    RequestStopFind();
    if (m_find.valid())
        m_find.wait();
    if (!stop)
        stop = std::make_shared<CKVNetFindStop>();
    {
        std::lock_guard<std::mutex> lock(m_findLock);
        m_findStop = stop;
    }
    // Forced onto its own thread: a deferred task would never report ready to IsFindServerReady.
    // The task shares ownership of the stop request but not of the client, which is why the
    // destructor waits.
    m_find = std::async(std::launch::async, &CKVNetClient::AsyncFindServer, this, std::move(stop));
}

void CKVNetClient::RequestStopFind()
{
    std::lock_guard<std::mutex> lock(m_findLock);
    if (m_findStop)
        m_findStop->Request();
}

bool CKVNetClient::IsFindServerReady()
{
    return m_find.valid() && m_find.wait_for(std::chrono::microseconds(500)) == std::future_status::ready;
}

// get() leaves the future invalid, so a second call returns an empty map. Empty can thus mean
// still searching, nothing found or already taken; IsFindServerReady, asked beforehand, settles
// the first.
std::map<std::string, int> CKVNetClient::GetFoundServers()
{
    if (!IsFindServerReady())
        return {};
    return m_find.get();
}

// Accepts a text that begins with the greeting, in any letter case, and has a number after its
// first '='. The greeting followed by "=5000" gives 5000; "=70000" and "=abc" both give 0, the
// first for its range and the second because atol finds no digits.
int CKVNetClient::ParseAnnouncement(const std::string& text)
{
    if (text.size() < g_KVNetGreeting.size())
        return 0;
    for (size_t i = 0; i < g_KVNetGreeting.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(g_KVNetGreeting[i])))
            return 0;
    }
    const size_t equals = text.find('=');
    if (equals == std::string::npos)
        return 0;
    const long port = std::atol(text.c_str() + equals + 1);
    if (port <= 0 || port > 65535)
        return 0;
    return static_cast<int>(port);
}

// Each attempt opens its own socket and takes at most one datagram. With the default options and
// no announcement, 10 attempts of 10000 ms make 100 seconds. An exception, such as a port that
// cannot be bound, is logged and ends its attempt, not the search.
std::map<std::string, int> CKVNetClient::AsyncFindServer(CKVNetClient* client, std::shared_ptr<CKVNetFindStop> stop)
{
    const CKVNetClientOptions& options = client->m_options;
    std::map<std::string, int> found;
    for (int attempt = 0; attempt < options.discoveryAttempts && !stop->IsRequested(); ++attempt) {
        try {
            // Every wait of the attempt runs this context, which a stop
            // request stops; the guard keeps it from stopping by itself.
            asio::io_context context;
            const auto work = asio::make_work_guard(context);
            const CKVNetFindStop::Watch watch(*stop, context);
            asio::ip::udp::socket socket(context);
            const asio::ip::udp::endpoint local(asio::ip::make_address_v4(options.discoveryAddress),
                                                static_cast<uint16_t>(options.discoveryPort));
            socket.open(asio::ip::udp::v4());
            socket.bind(local);
            std::vector<char> buffer(kDatagramBuffer);
            asio::ip::udp::endpoint sender;
            size_t received = 0;
            bool arrived = false;
            bool done = false;
            socket.async_receive_from(asio::buffer(buffer), sender, [&](const asio::error_code& error, size_t n) {
                done = true;
                if (!error) {
                    arrived = true;
                    received = n;
                }
            });
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.discoveryWaitMs);
            // Returns 0 at the deadline or when a stop request has stopped the context; the stop
            // is told apart below by asking the request itself.
            while (!done && context.run_one_until(deadline) > 0) {
            }
            asio::error_code ignored;
            if (stop->IsRequested()) {
                socket.close(ignored);
                break;
            }
            if (arrived && received > 0) {
                const int port = ParseAnnouncement(std::string(buffer.data(), received));
                if (port > 0) {
                    // A trial connection: closed at once, nothing sent.
                    const asio::ip::tcp::endpoint server(sender.address(), static_cast<uint16_t>(port));
                    CLOG(INFO, "default") << "connect to " << server.address().to_string() << ":" << server.port();
                    asio::ip::tcp::socket trial(context);
                    asio::error_code connected = asio::error::operation_aborted;
                    bool answered = false;
                    trial.async_connect(server, [&](const asio::error_code& error) {
                        answered = true;
                        connected = error;
                    });
                    // This wait has no deadline of its own: it ends with the system's answer to
                    // the connect or with a stop request. After a stop the error keeps its
                    // starting value, so the server is not recorded.
                    while (!answered && context.run_one() > 0) {
                    }
                    if (!connected) {
                        // The address is the key, so a server heard again in a later attempt does
                        // not add an entry; its latest port replaces the earlier one.
                        found[server.address().to_string()] = port;
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    } else if (!stop->IsRequested()) {
                        CLogger::Error(connected.message());
                    }
                    trial.close(ignored);
                }
            }
            socket.close(ignored);
        } catch (const std::exception& e) {
            CLogger::Error(e.what()[0] ? e.what() : "Unknown error.");
        }
    }
    return found;
}
