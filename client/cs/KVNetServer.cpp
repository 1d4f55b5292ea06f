#include "cs/KVNetServer.h"

#include <malloc.h>
#include <poll.h>
#include <sqlcipher/sqlite3.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>

#include "AppPaths.h"
#include "KVConnection.h"
#include "KVCryptKey.h"
#include "KVNetUtils.h"
#include "KVResourceDataWorker.h"
#include "KVTablesList.h"
#include "KVVariables.h"
#include <easylogging++.h>

#include "LogSetup.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "cs/KVNetCipher.h"
#include "cs/KVNetDBTableRow.h"
#include "cs/KVNetDBWorker.h"
#include "rest/KVWebService.h"
#include "shared/DateTime.h"
#include "shared/FileInfo.h"
#include "shared/FileUtils.h"
#include "shared/TextConv.h"
#include "shared/VersionNumber.h"

#define KV_SERVER_TRACE() CLOG(TRACE, "default") << "."
// The lines of a command: written for a session that has logged in; before,
// only with the detailed trace (a peer without the secret repeats them at
// will).
#define KV_SESSION_TRACE() CLOG_IF(m_session->m_loggedIn || kv::DetailedTrace(), TRACE, "default")
#define KV_COMMAND_TRACE() KV_SESSION_TRACE() << "."

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kForceUpdateDate = 1504828800;  // 8 September 2017, 00:00:00 UTC

// The pause before a read that found the database held by another writer
// runs again (each statement has waited its own busy time-out already).
constexpr std::chrono::milliseconds kBusyPause{100};

// The database is held by another writer (or another connection's lock):
// the read may succeed later.
bool IsBusy(const SQLite::ExceptionThrow& e)
{
    const std::string& text = e.GetMessage();
    return text == ::sqlite3_errstr(SQLITE_BUSY) || text == ::sqlite3_errstr(SQLITE_LOCKED);
}

// The column exists in the table (letter case aside).
bool HasColumn(SQLite::Database& db, const std::string& table, const std::string& column)
{
    std::vector<CKVNetDBTableFieldsInfo> fields;
    db.GetTableInfo(fields, table);
    for (const auto& f : fields) {
        if (::strcasecmp(f.m_name.c_str(), column.c_str()) == 0)
            return true;
    }
    return false;
}

std::string ToLower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

using KeyList = std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>;

// Ids are SQLite's signed integers: they are ordered as such everywhere
// (the tables' "order by id" gives the same order).
bool IdBefore(uint64_t a, uint64_t b)
{
    return static_cast<int64_t>(a) < static_cast<int64_t>(b);
}

// The list itself when it is in ascending id order, else a sorted copy.
const KeyList& SortedById(const KeyList& list, KeyList& copy)
{
    auto before = [](const auto& a, const auto& b) { return IdBefore(a->m_ID, b->m_ID); };
    if (std::is_sorted(list.begin(), list.end(), before))
        return list;
    copy = list;
    std::stable_sort(copy.begin(), copy.end(), before);
    return copy;
}

// Index of the id in a list sorted by ascending id, or -1.
long FindId(const KeyList& list, uint64_t id)
{
    long low = 0;
    long high = static_cast<long>(list.size()) - 1;
    while (low <= high) {
        const long middle = (low + high) / 2;
        const uint64_t at = list[static_cast<size_t>(middle)]->m_ID;
        if (at == id)
            return middle;
        if (IdBefore(id, at))
            high = middle - 1;
        else
            low = middle + 1;
    }
    return -1;
}

// Every session thread and comparison task would otherwise get a malloc
// arena of its own, each keeping the memory it once held: under connections
// that come and go the server's memory would climb to hundreds of MiB and
// stay there. A few arenas bound it; the sessions mostly wait on their
// peers, so they hardly contend for them. The setting holds for the whole
// process and is made once.
void LimitMallocArenas()
{
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_ARENA_MAX, 2); });
}

}  // namespace

// ---------------------------------------------------------------------------
// Command handling

CKVNetServerCommunication::CKVNetServerCommunication(CKVServerSession* session) : m_session(session) {}

CKVNetServerCommunication::~CKVNetServerCommunication()
{
    ReleaseKeys();
}

void CKVNetServerCommunication::Start(std::vector<uint8_t>& packet)
{
    KV_SESSION_TRACE() << ".";
    if (packet.empty())
        return;
    CKVNetReadWrite& channel = m_session->m_channel;
    CKVNetPacketCommand command;
    if (!KVNetUnpack(packet, command) || command.m_Head != g_KVNetPacketMagic) {
        KV_SESSION_TRACE() << "id packet error";
        return;
    }
    KV_SESSION_TRACE() << "cmd id" << KVNetCommandName(command.m_Command);
    const auto admission = CKVNetReadWrite::AdmitCommand(command.m_Command, m_session->m_keyed, m_session->m_loggedIn);
    KV_SESSION_TRACE() << "isCmdAccepteble=" << (admission == CKVNetReadWrite::eKVNetAdmission::Accept ? 1 : 0);
    if (admission == CKVNetReadWrite::eKVNetAdmission::Close) {
        channel.Close();
        return;
    }
    if (admission == CKVNetReadWrite::eKVNetAdmission::Refuse) {
        channel.SendActionConfirmServer(CKVNetActionConfirm::kCodeNoLogin, KVNetNoLoginText(), CKVNetActionConfirm::Refused);
        return;
    }
    if (!channel.SendActionConfirmServer(CKVNetActionConfirm{g_KVNetPacketMagic, CKVNetActionConfirm::kCodeOk,
                                                             KVNetNoErrorText(), CKVNetActionConfirm::Accepted}))
        return;
    KV_SESSION_TRACE() << "after SendActionConfirmServer";
    switch (command.m_Command) {
    case CKVNetPacketCommand::Echo: DoEcho(); break;
    case CKVNetPacketCommand::Loggin: DoLoggin(); break;
    case CKVNetPacketCommand::Logout: DoLogout(); break;
    case CKVNetPacketCommand::UpdateSettings: DoUpdateSettings(); break;
    case CKVNetPacketCommand::DownLoadFilesInfo: DoDownLoadFilesInfo(); break;
    case CKVNetPacketCommand::DownLoadFile: DoDownLoadFile(); break;
    case CKVNetPacketCommand::GetServerDBDateTime: DoGetServerDBDateTime(); break;
    case CKVNetPacketCommand::TableInfoNameAndRowCount: DoTableInfoNameAndRowCount(); break;
    case CKVNetPacketCommand::TableInfoIDandLastUpdate: DoTableInfoIDandLastUpdate(); break;
    case CKVNetPacketCommand::ReadTableFieldsInfo: DoReadTableFieldsInfo(); break;
    case CKVNetPacketCommand::ReadTableUpdate: DoReadTableUpdate(); break;
    default: break;
    }
    KV_SESSION_TRACE() << "end";
}

void CKVNetServerCommunication::DoEcho()
{
    KV_COMMAND_TRACE();
    CKVNetReadWrite& channel = m_session->m_channel;
    if (m_session->m_keyed && !m_session->m_loggedIn) {
        m_session->Advance(CKVServerSession::kProofConfirmed);
        // The client's proof of the keys: only a peer holding the same LAN
        // secret sends the greeting; anything else ends the session.
        if (!channel.ServerAnswerLoginEcho([this] { return m_session->MarkLoggedIn(); }))
            channel.Close();
        return;
    }
    std::vector<uint8_t> body;
    if (channel.ReadPacketTimer(body))
        channel.WritePacketTimer(std::move(body));
}

void CKVNetServerCommunication::DoLoggin()
{
    KV_COMMAND_TRACE();
    CKVServerSession& s = *m_session;
    s.Advance(CKVServerSession::kLogInConfirmed);
    s.m_keyed = s.m_channel.ServerKeyExchange(s.m_ownPart, s.m_clientPart, s.m_sessionKey, s.m_cipher,
                                              s.m_server->LanSecret());
    if (s.m_keyed)
        s.Advance(CKVServerSession::kKeysExchanged);
    KV_SESSION_TRACE() << "end";
}

void CKVNetServerCommunication::DoLogout()
{
    KV_COMMAND_TRACE();
    CKVServerSession& s = *m_session;
    s.m_loggedIn = false;
    s.m_keyed = false;
    std::fill(s.m_clientPart.begin(), s.m_clientPart.end(), 0);
    s.m_clientPart.clear();
    std::fill(s.m_sessionKey.begin(), s.m_sessionKey.end(), 0);
    s.m_sessionKey.clear();
    s.m_cipher.reset();
    s.m_channel.SetCipher(nullptr);
    s.m_channel.SetEncrypted(false);
    s.m_stop = true;
    s.m_channel.Close();
}

void CKVNetServerCommunication::DoUpdateSettings()
{
    KV_COMMAND_TRACE();
    m_session->m_channel.WritePacketTimer(KVNetPack(m_session->m_server->GetUpdateSettings()));
}

void CKVNetServerCommunication::DoDownLoadFilesInfo()
{
    KV_COMMAND_TRACE();
    CKVNetReadWrite& channel = m_session->m_channel;
    std::vector<std::shared_ptr<CKVFileItem>> items;
    CKVFileItemList::Build(items, m_session->m_server->Options().programFolder);
    if (!channel.WriteCountTimer(static_cast<int32_t>(items.size())) || items.empty())
        return;
    for (const auto& item : items)
        channel.WritePacketTimer(KVNetPack(CKVNetFileInfo{item->m_name, item->m_md5, item->m_size, item->m_modified}));
}

void CKVNetServerCommunication::DoDownLoadFile()
{
    KV_COMMAND_TRACE();
    CKVServerSession& s = *m_session;
    CKVNetReadWrite& channel = s.m_channel;
    // A request that cannot be served ends the session: the client's read
    // would otherwise wait for an answer that does not come.
    auto refuse = [&channel](const std::string& why) {
        CLogger::Error("DownLoadFile: " + why);
        channel.Close();
    };
    std::vector<uint8_t> body;
    if (!channel.ReadPacketTimer(body))
        return;
    CKVNetFileRequest request;
    KVNetUnpack(body, request);
    const std::wstring folder = s.m_server->Options().programFolder;
    std::vector<std::shared_ptr<CKVFileItem>> served;
    CKVFileItemList::Build(served, folder);
    const std::wstring name = std::filesystem::path(AnsiToWide(request.m_FileName)).filename().wstring();
    if (!CKVFileItemList::Find(served, WideToAnsi(name)))
        return refuse("the file is not served");
    const std::wstring path = GetLanDownloadFilePath(folder, name);
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::path(path), error))
        return refuse("the file is missing");
    std::shared_ptr<CFileWorker> file;
    for (const auto& open : s.m_files) {
        if (ToLower(WideToUtf8(open->m_fileName)) == ToLower(WideToUtf8(path)))
            file = open;
    }
    if (!file) {
        file = std::make_shared<CFileWorker>();
        s.m_files.push_back(file);
    }
    file->m_fileName = path;
    file->m_desiredAccess = GENERIC_READ;
    file->m_shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    file->m_creationDisposition = OPEN_EXISTING;
    if (!file->Open())
        return refuse("the file does not open");
    const uint64_t size = FindFileSize(path);
    if (size <= request.m_Offset)
        return refuse("the offset is at or past the end");
    file->Seek(0, static_cast<int64_t>(request.m_Offset));
    std::vector<uint8_t> piece(CFileWorker::kReadBlock);
    if (!file->Read(piece.data()) || file->m_bytesRead == 0)
        return refuse("nothing was read");
    piece.resize(file->m_bytesRead);
    channel.WritePacketTimer(std::move(piece));
}

void CKVNetServerCommunication::DoGetServerDBDateTime()
{
    KV_COMMAND_TRACE();
    uint64_t created = 0;
    // No answer is better than a wrong one (the client would take another
    // creation time for another database): without it the session ends.
    if (ReadDatabase("the database's creation time", std::string(),
                     [&] { created = m_session->m_server->DBCreateDateTime(); }) != eDbRead::Done) {
        m_session->m_channel.Close();
        return;
    }
    m_session->m_channel.WritePacketTimer(KVNetPack(CKVNetDateTime{created}));
}

CKVNetServerCommunication::eDbRead CKVNetServerCommunication::ReadDatabase(const char* what, const std::string& table,
                                                                           const std::function<void()>& reads)
{
    const CKVNetServerOptions& options = m_session->m_server->Options();
    const auto wait = std::chrono::seconds(std::clamp(options.busyWait, 0, std::max(options.channelTimeout / 2, 0)));
    const Clock::time_point deadline = Clock::now() + wait;
    for (;;) {
        std::string error;
        bool busy = false;
        try {
            reads();
            return eDbRead::Done;
        } catch (const SQLite::ExceptionThrow& e) {
            error = e.GetMessage();
            busy = IsBusy(e);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (busy && Clock::now() < deadline && !m_session->Stopping()) {
            std::this_thread::sleep_for(kBusyPause);
            continue;
        }
        std::string line = "LAN server: ";
        if (!table.empty())
            line += table + ": ";
        line += what;
        line += " cannot be read: ";
        line += error;
        if (busy)
            line += " (waited " + std::to_string(wait.count()) + " s)";
        CLogger::Error(line);
        return busy ? eDbRead::Busy : eDbRead::Failed;
    }
}

void CKVNetServerCommunication::DoTableInfoNameAndRowCount()
{
    KV_COMMAND_TRACE();
    CKVNetReadWrite& channel = m_session->m_channel;
    SQLite::Database& db = m_session->m_server->Db();
    m_TableInfo = CKVNetTableInfo{};
    ReleaseKeys();  // the keys of the table before are done with
    m_fields.clear();
    m_own.clear();
    std::vector<uint8_t> body;
    if (channel.ReadPacketTimer(body))
        KVNetUnpack(body, m_TableInfo);
    const std::string& table = m_TableInfo.m_TableName;
    bool shared = false;
    if (!table.empty()) {
        CKVTablesList catalogue(&db, m_session->m_server->Options().resources);
        for (const auto* rec : catalogue.GetSyncTables()) {
            if (rec->m_Name == table) {
                shared = true;
                break;
            }
        }
    }
    int32_t refusal = CKVNetActionConfirm::kCodeNoTable;
    const auto failed = [&refusal](eDbRead read) {
        refusal = read == eDbRead::Busy ? CKVNetActionConfirm::kCodeDbBusy : CKVNetActionConfirm::kCodeDbError;
        return false;
    };
    // The table's columns (none: it does not exist) and its rows, which
    // bound the keys a client may announce.
    uint64_t rows = 0;
    bool accepted = false;
    if (shared) {
        const eDbRead read = ReadDatabase("the columns and the row count", table, [&] {
            m_fields.clear();
            db.GetTableInfo(m_fields, table);
            if (!m_fields.empty())
                rows = static_cast<uint64_t>(
                    std::max<int64_t>(db.execAndGet("select count(*) from `" + table + "`").getInt64(), 0));
        });
        accepted = read == eDbRead::Done ? !m_fields.empty() : failed(read);
    }
    // The keys announced are bounded before any is read: a larger count is
    // refused, and no key is read for it.
    const uint64_t allowed = rows + kKeyMargin;
    const std::string named = accepted ? table : std::string("a table not shared");
    if (m_TableInfo.m_RowCount > allowed) {
        CLogger::Error("LAN server: " + named + ": the client announces " + std::to_string(m_TableInfo.m_RowCount) +
                       " keys, more than the " + std::to_string(allowed) + " allowed; the table is refused");
        m_TableInfo.m_RowCount = 0;
        accepted = false;
    }
    // The keys to be read and the server's own for the comparison are held
    // until the table's update is sent: all sessions' together are bounded.
    const uint64_t keys = m_TableInfo.m_RowCount + (accepted ? rows : 0);
    if (keys > 0) {
        if (m_session->m_server->HoldKeys(keys, *m_session)) {
            m_keysHeld = keys;
        } else {
            CLogger::Error("LAN server: " + named + ": no room for the " + std::to_string(m_TableInfo.m_RowCount) +
                           " keys the client announces beside those of the other sessions; the table is refused");
            m_TableInfo.m_RowCount = 0;
            accepted = false;
        }
    }
    // The server's own keys, read here where the answer can still refuse
    // the table; the comparison after the client's keys reads nothing.
    if (accepted) {
        const eDbRead read = ReadDatabase("the keys", table, [&] {
            m_own.clear();
            CKVNetDBWorker::ReadTableKeys(db, table, m_own);
        });
        if (read != eDbRead::Done)
            accepted = failed(read);
    }
    if (accepted) {
        channel.SendActionConfirmOkServer();
        return;
    }
    m_TableInfo.m_TableName.clear();
    m_fields.clear();
    m_own.clear();
    const std::string message = refusal == CKVNetActionConfirm::kCodeDbBusy    ? KVNetServerDbBusyText()
                                : refusal == CKVNetActionConfirm::kCodeDbError ? KVNetServerDbErrorText()
                                                                               : KVNetNoTableText();
    channel.SendActionConfirmServer(refusal, message, CKVNetActionConfirm::Refused);
}

void CKVNetServerCommunication::DoTableInfoIDandLastUpdate()
{
    KV_COMMAND_TRACE();
    CKVNetReadWrite& channel = m_session->m_channel;
    m_keys.clear();
    for (uint64_t i = 0; i < m_TableInfo.m_RowCount; ++i) {
        std::vector<uint8_t> body;
        if (!channel.ReadPacketTimer(body))
            break;
        auto key = std::make_shared<CKVNetDBTableIDandLastUpdate>();
        if (!KVNetUnpack(body, *key))
            CLogger::Error("packet TableInfoIDandLastUpdate decode error.");
        m_keys.push_back(std::move(key));
    }
    if (m_compare.valid())
        m_compare.wait();
    // The task takes both lists; the session keeps no copy.
    m_compare = std::async(std::launch::async, [own = std::move(m_own), keys = std::move(m_keys)] {
        return Compare(own, keys);
    });
    m_own.clear();
    m_keys.clear();
}

void CKVNetServerCommunication::ReleaseKeys()
{
    if (m_compare.valid())
        m_compare.wait();  // the comparison holds the keys until it ends
    if (m_keysHeld > 0)
        m_session->m_server->ReleaseKeys(m_keysHeld);
    m_keysHeld = 0;
}

std::shared_ptr<CKVNetDBTablesCompareResultHolder> CKVNetServerCommunication::Compare(
    const std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>& server,
    const std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>& client)
{
    auto result = std::make_shared<CKVNetDBTablesCompareResultHolder>();
    // Both lists come in ascending id order; one that is not is sorted for
    // the search only.
    KeyList serverCopy;
    KeyList clientCopy;
    const KeyList& sortedServer = SortedById(server, serverCopy);
    const KeyList& sortedClient = SortedById(client, clientCopy);
    for (const auto& c : client) {
        const long at = FindId(sortedServer, c->m_ID);
        if (at < 0)
            result->m_IdToDelete.push_back(c->m_ID);
        else if (sortedServer[static_cast<size_t>(at)]->m_LastUpdate != c->m_LastUpdate)
            result->m_IdToUpdate.push_back(c->m_ID);
    }
    for (const auto& s : server) {
        if (FindId(sortedClient, s->m_ID) < 0)
            result->m_IdToUpdate.push_back(s->m_ID);
    }
    return result;
}

void CKVNetServerCommunication::DoReadTableFieldsInfo()
{
    KV_COMMAND_TRACE();
    CKVNetReadWrite& channel = m_session->m_channel;
    // The columns read when the table was named.
    const std::vector<CKVNetDBTableFieldsInfo> none;
    const auto& fields = m_TableInfo.m_TableName.empty() ? none : m_fields;
    if (!channel.WriteCountTimer(static_cast<int32_t>(fields.size())) || fields.empty())
        return;
    for (const auto& field : fields)
        channel.WritePacketTimer(KVNetPack(field));
}

void CKVNetServerCommunication::DoReadTableUpdate()
{
    KV_COMMAND_TRACE();
    CKVNetReadWrite& channel = m_session->m_channel;
    std::shared_ptr<CKVNetDBTablesCompareResultHolder> result;
    try {
        if (m_compare.valid())
            result = m_compare.get();
        else
            result = std::make_shared<CKVNetDBTablesCompareResultHolder>();  // no pending comparison: nothing
    } catch (const std::exception& e) {
        // An empty answer would be taken for "nothing changed".
        CLogger::Error("LAN server: the comparison of " + m_TableInfo.m_TableName + " failed (" + e.what() +
                       "); the session ends");
        ReleaseKeys();
        channel.Close();
        return;
    }
    const std::string& table = m_TableInfo.m_TableName;
    // The rows go one by one as the select gives them, so the count is that
    // of the ids; a row that cannot travel (larger than a packet may be, or
    // gone from the table since the comparison) is sent as its refusal.
    std::vector<int64_t> toUpdate;
    if (!table.empty()) {
        toUpdate.reserve(result->m_IdToUpdate.size());
        for (uint64_t id : result->m_IdToUpdate)
            toUpdate.push_back(static_cast<int64_t>(id));
        std::sort(toUpdate.begin(), toUpdate.end());
        toUpdate.erase(std::unique(toUpdate.begin(), toUpdate.end()), toUpdate.end());
    }
    std::vector<int64_t> toDelete;
    toDelete.reserve(result->m_IdToDelete.size());
    for (uint64_t id : result->m_IdToDelete)
        toDelete.push_back(static_cast<int64_t>(id));
    result.reset();
    // The keys and the comparison are done with; the ids left are smaller.
    ReleaseKeys();
    // The select starts (waiting while another writer holds the database)
    // before anything of the answer goes; once it gives its first row it
    // reads on. Rows it cannot give are refused one by one.
    std::unique_ptr<SQLite::Statement> query;
    bool more = false;
    if (!toUpdate.empty()) {
        std::string sql = "select * from " + table + " where id in (";
        for (size_t i = 0; i < toUpdate.size(); ++i) {
            if (i > 0)
                sql += ',';
            sql += std::to_string(toUpdate[i]);
        }
        sql += ")";
        const eDbRead read = ReadDatabase("the rows", table, [&] {
            query.reset();
            query = std::make_unique<SQLite::Statement>(m_session->m_server->Db(), sql);
            more = query->executeStep();
        });
        if (read != eDbRead::Done)
            query.reset();
    }
    if (!channel.WritePacketTimer(KVNetPack(CKVNetTableUpdate{static_cast<int32_t>(toDelete.size()),
                                                              static_cast<int32_t>(toUpdate.size())})))
        return;
    CKVNetReadWrite::Gather gather(channel);
    if (!toDelete.empty())
        channel.WritePacketTimer(KVNetPackIdList(toDelete));
    std::vector<bool> sent(toUpdate.size(), false);
    auto refuse = [&](int64_t id, const char* why) {
        CLogger::Error("LAN server: row " + std::to_string(id) + " of " + table + " not sent: " + why);
        CKVNetRowRefusal refusal;
        refusal.m_ID = id;
        channel.WritePacketTimer(KVNetPack(refusal));
    };
    if (query) {
        try {
            CKVNetDBTableRow row(query.get());
            int idColumn = -1;
            for (size_t i = 0; i < row.cells.size() && idColumn < 0; ++i) {
                if (::strcasecmp(row.cells[i]->name.c_str(), "ID") == 0)
                    idColumn = static_cast<int>(i);
            }
            std::vector<uint8_t> body;
            size_t next = 0;  // without an id column the rows are counted in order
            for (; more && channel.IsOpen(); more = query->executeStep()) {
                size_t at = next;
                if (idColumn >= 0) {
                    const int64_t id = query->getColumn(idColumn).getInt64();
                    at = static_cast<size_t>(std::lower_bound(toUpdate.begin(), toUpdate.end(), id) -
                                             toUpdate.begin());
                    if (at >= toUpdate.size() || toUpdate[at] != id || sent[at])
                        continue;
                } else if (next >= toUpdate.size()) {
                    break;
                }
                sent[at] = true;
                ++next;
                // A small body is copied into the gathered packets and its
                // room kept for the next row; a large one goes as it is.
                if (row.PackStatementRow(body, CKVNetPacketHead::kMaxPlainLength))
                    channel.WritePacketTimer(body.size() < CKVNetReadWrite::kGatherBytes ? body : std::move(body));
                else
                    refuse(toUpdate[at], "larger than a packet may be");
            }
        } catch (const SQLite::ExceptionThrow&) {
            // Logged by the wrapper; the rows not sent are refused below.
        } catch (const std::exception& e) {
            CLogger::Error(e.what());
        }
    }
    for (size_t i = 0; i < toUpdate.size() && channel.IsOpen(); ++i) {
        if (!sent[i])
            refuse(toUpdate[i], "not read from the table");
    }
}

// ---------------------------------------------------------------------------
// Lines of peers that have not logged in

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
        if (m_peers.size() >= kMaxPeers) {
            for (auto old = m_peers.begin(); old != m_peers.end();) {
                if (now - old->second.start >= m_window) {
                    WriteHeld(old->first, old->second);
                    old = m_peers.erase(old);
                } else {
                    ++old;
                }
            }
        }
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

// ---------------------------------------------------------------------------
// Session

CKVServerSession::CKVServerSession(CKVNetServer* server, asio::ip::tcp::socket socket)
    : m_server(server), m_socket(m_context)
{
    asio::error_code error;
    const auto peer = socket.remote_endpoint(error);
    m_peer = error ? std::string("unknown peer") : peer.address().to_string();
    m_socket.assign(asio::ip::tcp::v4(), socket.release(error), error);
    // A second handle of the connection, valid until the destructor: Stop
    // shuts the connection down through it from another thread.
    m_handle = ::dup(m_socket.native_handle());
    m_channel.SetSocket(&m_socket);
    m_channel.SetLog([this](bool failure, const std::string& text) { Note(failure, text); });
    m_lastProgress = Clock::now().time_since_epoch().count();
    m_comm = std::make_unique<CKVNetServerCommunication>(this);
    if (!CKVCryptKey::GetSessionKey(m_ownPart))
        m_ownPart.clear();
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
        // The log-in limit counts from the accept, whatever the peer sends
        // meanwhile; the idle limit from the last packet.
        const Clock::time_point accepted = Clock::now();
        const auto loginDeadline = accepted + std::chrono::seconds(std::max<int32_t>(options.loginLimit, 0));
        Clock::time_point last = accepted;
        while (!m_stop) {
            int32_t timeout = options.channelTimeout;
            if (!m_loggedIn) {
                const auto left = std::chrono::ceil<std::chrono::seconds>(loginDeadline - Clock::now()).count();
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
            m_channel.SetTimeout(timeout);
            std::vector<uint8_t> body;
            const bool read = m_channel.ReadPacketTimer(body);
            if (m_stop || !m_channel.IsOpen())
                break;
            if (!m_loggedIn && Clock::now() >= loginDeadline) {
                Note(false, "no log-in in time");
                break;
            }
            if (read) {
                if (!m_loggedIn) {
                    // The reads within the command (a key part, the proof)
                    // end with the log-in limit too.
                    const auto rest = std::chrono::ceil<std::chrono::seconds>(loginDeadline - Clock::now()).count();
                    m_channel.SetTimeout(static_cast<int32_t>(std::clamp<int64_t>(rest, 1, timeout)));
                }
                m_comm->Start(body);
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
    m_channel.Close();
    // Keys exchanged but no log-in, and the server did not end it (for room
    // or at its stop): the peer's proof failed, or never came.
    if (m_keyed && !m_loggedIn && !m_stop)
        m_server->NoteFailedLogIn(m_peer);
    // What the conversations held (the keys of a comparison) goes with them.
    m_comm.reset();
    m_finished = true;
}

// ---------------------------------------------------------------------------
// Broadcaster

std::string CKVUdpBroadcastServer::Announcement(int32_t tcpPort)
{
    return g_KVNetGreeting + ": port=" + std::to_string(tcpPort);
}

CKVUdpBroadcastServer::CKVUdpBroadcastServer(const asio::ip::address_v4& destination, int32_t broadcastPort,
                                             int32_t tcpPort)
    : m_socket(m_context), m_destination(destination, static_cast<uint16_t>(broadcastPort)), m_tcpPort(tcpPort)
{
    m_socket.open(asio::ip::udp::v4());
    m_socket.set_option(asio::socket_base::reuse_address(true));
    m_socket.set_option(asio::socket_base::broadcast(true));
    m_socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
    m_thread = std::thread([this] { do_send(); });
}

CKVUdpBroadcastServer::~CKVUdpBroadcastServer()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void CKVUdpBroadcastServer::do_send()
{
    const std::string text = Announcement(m_tcpPort);
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        lock.unlock();
        try {
            asio::error_code ignored;  // a failed announcement is followed by the next
            m_socket.send_to(asio::buffer(text), m_destination, 0, ignored);
        } catch (const std::exception& e) {
            CLogger::Error(e.what());
        }
        lock.lock();
        m_wake.wait_for(lock, std::chrono::milliseconds(1000), [this] { return m_stop; });
    }
}

// ---------------------------------------------------------------------------
// Server

CKVNetServer::CKVNetServer(CKVNetServerOptions options)
    : m_options(std::move(options)),
      m_peerLog(std::chrono::seconds(std::max<int32_t>(m_options.peerLogWindow, 1))),
      m_db(m_options.db ? m_options.db : g_pDataBase),
      m_secret(m_options.lanSecret)
{
    if (!m_options.resources)
        m_options.resources = g_pResourceData;
    if (m_options.programFolder.empty())
        m_options.programFolder = GetProgramFolder();
    if (m_options.programPath.empty())
        m_options.programPath = GetProgramExecutablePath();
    VersionNumber version;
    version.FromFileProductVersion(m_options.programPath);
    m_update.m_AssignedVersion = version.ToUInt64();
    m_update.m_ForceUpdateDate = kForceUpdateDate;
    m_update.m_PerformDbBackup = false;
}

CKVNetServer::~CKVNetServer()
{
    StopBroadcasting();
    Stop();
    Reap(true);
}

uint64_t CKVNetServer::DBCreateDateTime() const
{
    if (m_options.dbCreateDateTime)
        return m_options.dbCreateDateTime();
    CVariables variables(m_options.resources);
    return static_cast<uint64_t>(variables.GetInt64("DBCreateDateTime"));
}

void CKVNetServer::SetUpdateKey(const std::string& key, uint8_t xKey, const std::string& appToRun)
{
    std::lock_guard<std::mutex> lock(m_updateLock);
    m_update.m_Key = key;
    m_update.m_xKey = xKey;
    m_update.m_AppToRun = appToRun;
}

CKVNetUpdateSettings CKVNetServer::GetUpdateSettings()
{
    CKVNetUpdateSettings settings;
    {
        std::lock_guard<std::mutex> lock(m_updateLock);
        settings = m_update;
    }
    std::string key;
    uint8_t xKey = 0;
    std::string appToRun;
    if (m_options.webService && m_options.webService->GetUpdateKeyPart(key, xKey, appToRun)) {
        settings.m_Key = key;
        settings.m_xKey = xKey;
        settings.m_AppToRun = appToRun;
    }
    return settings;
}

size_t CKVNetServer::GetSessionCount()
{
    std::lock_guard<std::mutex> lock(m_lock);
    Reap(false);
    return m_sessions.size();
}

void CKVNetServer::ActivateServer()
{
    KV_SERVER_TRACE();
    CKVTablesList catalogue(m_db, m_options.resources);
    for (const auto* table : catalogue.GetSyncTables()) {
        const std::string& name = table->m_Name;
        if (m_db->SchemaObjectExists("Tr_NetServer_Insert_" + name) &&
            m_db->SchemaObjectExists("Tr_NetServer_Update_" + name))
            continue;
        CLOG(TRACE, "default") << " обновление таблицы " << name << " для работы сервера.";
        if (HasColumn(*m_db, name, "LastUpdate")) {
            CLOG(TRACE, "default") << "  ообновление LastUpdate.";
            m_db->ExecScript(false, AnsiToWide("update `" + name + "` set LastUpdate=gettimestamp();"));
        } else {
            CLogger::Error("In table " + name + " field `LastUpdate` not exists.");
        }
        CLOG(TRACE, "default") << "  создание триггеров.";
        std::wstring script;
        if (m_options.resources)
            m_options.resources->GetWText(script, L"/Sql/Updates/NetServerTableTriggers.sql");
        const std::wstring wideName = AnsiToWide(name);
        const std::wstring marker = L"%%tablename";
        for (size_t at = script.find(marker); at != std::wstring::npos; at = script.find(marker, at + wideName.size()))
            script.replace(at, marker.size(), wideName);
        m_db->ExecScript(false, script);
    }
}

void CKVNetServer::DeActivateServer()
{
    KV_SERVER_TRACE();
    CKVTablesList catalogue(m_db, m_options.resources);
    for (const auto* table : catalogue.GetSyncTables()) {
        const std::string& name = table->m_Name;
        m_db->ExecScript(false, AnsiToWide("DROP TRIGGER IF EXISTS \"Tr_NetServer_Insert_" + name + "\";"));
        m_db->ExecScript(false, AnsiToWide("DROP TRIGGER IF EXISTS \"Tr_NetServer_Update_" + name + "\";"));
        if (HasColumn(*m_db, name, "LastUpdate"))
            m_db->ExecScript(false, AnsiToWide("update `" + name + "` set LastUpdate=0;"));
    }
}

void CKVNetServer::Start()
{
    if (m_running)
        Stop();
    m_context.restart();
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(m_options.listenAddress),
                                           static_cast<uint16_t>(m_options.tcpPort));
    auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(m_context);
    auto step = [](const char* what, asio::error_code error) {
        if (error)
            throw std::system_error(error, what);
    };
    asio::error_code error;
    acceptor->open(endpoint.protocol(), error);
    step("open", error);
    acceptor->set_option(asio::socket_base::reuse_address(true), error);
    step("set_option", error);
    acceptor->bind(endpoint, error);
    step("bind", error);
    acceptor->listen(asio::socket_base::max_listen_connections, error);
    step("listen", error);
    m_listenPort = acceptor->local_endpoint().port();
    m_acceptor = std::move(acceptor);
    m_tick = std::make_unique<asio::steady_timer>(m_context);
    m_ticking = false;
    m_waiting.clear();
    LimitMallocArenas();
    do_accept();
    m_running = true;
    m_ioThread = std::thread([this] {
        try {
            m_context.run();
        } catch (const std::exception& e) {
            CLogger::Error(e.what());
        }
    });
    if (!m_options.broadcast)
        return;
    std::vector<asio::ip::address_v4> destinations = m_options.broadcastDestinations;
    try {
        if (destinations.empty())
            destinations = CKVNetUtils::GetBroadcastDestinations();
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& destination : destinations)
            m_broadcasters.push_back(std::make_unique<CKVUdpBroadcastServer>(
                destination, m_options.broadcastPort, m_listenPort));
    } catch (const std::exception& e) {
        // Without announcements the server is still reached by its address.
        CLogger::Error(e.what());
    }
}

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
            return !s->LoggedIn() && s->Peer() == waiting.address;
        }));
        if (pending >= perAddress) {
            if (auto room = Stalled(waiting.address, now)) {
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

std::shared_ptr<CKVServerSession> CKVNetServer::Stalled(const std::string& address, Clock::time_point now)
{
    const auto limit = std::chrono::seconds(std::max<int32_t>(m_options.stepLimit, 0));
    std::shared_ptr<CKVServerSession> chosen;
    for (const auto& session : m_sessions) {
        if ((!address.empty() && session->Peer() != address) || !session->Stalled(now, limit))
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

void CKVNetServer::NoteFailedLogIn(const std::string& address)
{
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(m_failedLock);
    auto it = m_failed.find(address);
    if (it == m_failed.end()) {
        // The records are bounded: those forgotten go first, then the one
        // whose cooling ends first.
        if (m_failed.size() >= kMaxFailedAddresses) {
            std::erase_if(m_failed, [&](const auto& record) { return now >= record.second.forgetAt; });
            if (m_failed.size() >= kMaxFailedAddresses)
                m_failed.erase(std::min_element(m_failed.begin(), m_failed.end(), [](const auto& a, const auto& b) {
                    return a.second.coolUntil < b.second.coolUntil;
                }));
        }
        it = m_failed.try_emplace(address).first;
    } else if (now >= it->second.forgetAt) {
        it->second = FailedLogIns{};
    }
    FailedLogIns& record = it->second;
    ++record.count;
    const auto cooling = std::min<Clock::duration>(kFirstCooling * (int64_t{1} << std::min<uint32_t>(record.count - 1, 20)),
                                                   kMaxCooling);
    record.coolUntil = std::max(record.coolUntil, now + cooling);
    record.forgetAt = record.coolUntil + kMaxCooling;
    m_peerLog.Write(address, false,
                    "LAN server: a log-in failed (" + std::to_string(record.count) +
                        " from this address); the address waits behind the others for " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(cooling).count()) + " s");
}

bool CKVNetServer::Cooling(const std::string& address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_failedLock);
    const auto it = m_failed.find(address);
    return it != m_failed.end() && now < it->second.coolUntil;
}

size_t CKVNetServer::FailedLogInAddresses()
{
    std::lock_guard<std::mutex> lock(m_failedLock);
    return m_failed.size();
}

bool CKVNetServer::HoldKeys(uint64_t count, const CKVServerSession& session)
{
    std::unique_lock<std::mutex> lock(m_keysLock);
    const auto fits = [&] { return m_keysHeld == 0 || (m_keysHeld <= m_options.maxKeysHeld && count <= m_options.maxKeysHeld - m_keysHeld); };
    m_keysFree.wait_for(lock, std::chrono::seconds(std::max<int32_t>(m_options.keysWait, 0)),
                        [&] { return fits() || session.Stopping(); });
    if (session.Stopping() || !fits())
        return false;
    m_keysHeld += count;
    return true;
}

void CKVNetServer::ReleaseKeys(uint64_t count)
{
    {
        std::lock_guard<std::mutex> lock(m_keysLock);
        m_keysHeld -= std::min(count, m_keysHeld);
    }
    m_keysFree.notify_all();
}

uint64_t CKVNetServer::KeysHeld()
{
    std::lock_guard<std::mutex> lock(m_keysLock);
    return m_keysHeld;
}

void CKVNetServer::WakeKeyWaiters()
{
    // Under the lock: a waiter that has just found no room is then waiting.
    std::lock_guard<std::mutex> lock(m_keysLock);
    m_keysFree.notify_all();
}

void CKVNetServer::Reap(bool all)
{
    for (auto* list : {&m_sessions, &m_ending}) {
        for (auto it = list->begin(); it != list->end();) {
            if (all || (*it)->Finished()) {
                (*it)->RequestStop();
                (*it)->Join();
                it = list->erase(it);
            } else {
                ++it;
            }
        }
    }
}

void CKVNetServer::Stop()
{
    if (!m_running)
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& session : m_sessions)
            session->RequestStop();
        for (const auto& session : m_ending)
            session->RequestStop();
    }
    m_context.stop();
    if (m_ioThread.joinable())
        m_ioThread.join();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Reap(true);
    }
    for (const auto& waiting : m_waiting)
        Close(*waiting, nullptr);
    m_waiting.clear();
    m_tick.reset();
    m_acceptor.reset();
    m_running = false;
}

void CKVNetServer::StopBroadcasting()
{
    std::vector<std::unique_ptr<CKVUdpBroadcastServer>> broadcasters;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        broadcasters.swap(m_broadcasters);
    }
    broadcasters.clear();  // each destructor joins its thread
}
