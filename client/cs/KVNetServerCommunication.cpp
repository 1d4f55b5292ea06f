#include "cs/KVNetServerCommunication.h"

#include <sqlcipher/sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "AppPaths.h"
#include "KVCryptKey.h"
#include "KVTablesList.h"
#include <easylogging++.h>

#include "LogSetup.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "cs/KVNetDBTableRow.h"
#include "cs/KVNetDBWorker.h"
#include "cs/KVNetServer.h"
#include "cs/KVNetServerSession.h"
#include "shared/FileInfo.h"
#include "shared/FileUtils.h"
#include "shared/TextConv.h"

// The lines of a command: written for a session that has logged in; before,
// only with the detailed trace (a peer without the secret repeats them at
// will).
#define KV_SESSION_TRACE() CLOG_IF(m_session->m_loggedIn || kv::DetailedTrace(), TRACE, "default")
#define KV_COMMAND_TRACE() KV_SESSION_TRACE() << "."

namespace {

using Clock = std::chrono::steady_clock;

// The pause before a read that found the database held by another writer
// runs again (each statement has waited its own busy time-out already).
constexpr std::chrono::milliseconds kBusyPause{100};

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

}  // namespace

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
    // The commands that read the database answer once they have read it:
    // a read that fails is their refusal, with its reason.
    const bool answersAfterRead = command.m_Command == CKVNetPacketCommand::GetServerDBDateTime ||
                                  command.m_Command == CKVNetPacketCommand::ReadTableUpdate;
    if (!answersAfterRead && !channel.SendActionConfirmOkServer())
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
        bool wrongProof = false;
        if (!channel.ServerAnswerLoginEcho([this] { return m_session->MarkLoggedIn(); }, &wrongProof)) {
            m_session->m_proofFailed = wrongProof || channel.AuthenticationFailed();
            channel.Close();
        }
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
    // The session's own key part, made when its key exchange comes (one
    // whose parts were exchanged while it waited has them already).
    if (s.m_ownPart.empty() && !CKVCryptKey::GetSessionKey(s.m_ownPart))
        s.m_ownPart.clear();  // logged; the exchange then fails and the session stays plain
    s.m_keyed = s.m_channel.ServerKeyExchange(s.m_ownPart, s.m_clientPart, s.m_sessionKey, s.m_cipher,
                                              s.m_server->LanSecret());
    if (s.m_keyed)
        s.Advance(CKVServerSession::kKeysExchanged);
    else if (!s.m_clientPart.empty() && s.m_clientPart.size() != 32)
        s.m_idlePackets = true;  // a packet in place of the key part: no progress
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
    CKVNetReadWrite& channel = m_session->m_channel;
    uint64_t created = 0;
    // No answer is better than a wrong one (the client would take another
    // creation time for another database): a read that fails refuses the
    // command with its reason, and the session goes on.
    const eDbRead read = ReadDatabase("the database's creation time", std::string(),
                                      [&] { created = m_session->m_server->DBCreateDateTime(); });
    if (read != eDbRead::Done) {
        RefuseRead(read);
        return;
    }
    if (channel.SendActionConfirmOkServer())
        channel.WritePacketTimer(KVNetPack(CKVNetDateTime{created}));
}

void CKVNetServerCommunication::RefuseRead(eDbRead read)
{
    const bool busy = read == eDbRead::Busy;
    m_session->m_channel.SendActionConfirmServer(busy ? CKVNetActionConfirm::kCodeDbBusy : CKVNetActionConfirm::kCodeDbError,
                                                 busy ? KVNetServerDbBusyText() : KVNetServerDbErrorText(),
                                                 CKVNetActionConfirm::Refused);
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
            // The server's connection serves its sessions one at a time.
            std::lock_guard<std::mutex> lock(m_session->m_server->DbLock());
            reads();
            return eDbRead::Done;
        } catch (const SQLite::ExceptionThrow& e) {
            error = e.GetMessage();
            busy = e.IsBusy();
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
        std::lock_guard<std::mutex> lock(m_session->m_server->DbLock());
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
            m_anyKeysHeld = true;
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

CKVNetServerCommunication::eDbRead CKVNetServerCommunication::ReadRowsBatch(const std::vector<int64_t>& ids,
                                                                            size_t from, size_t& to,
                                                                            std::vector<RowRead>& batch)
{
    const std::string& table = m_TableInfo.m_TableName;
    return ReadDatabase("the rows", table, [&] {
        batch.clear();
        to = std::min(ids.size(), from + kRowsBatchIds);
        std::string sql = "select * from " + table + " where id in (";
        for (size_t i = from; i < to; ++i) {
            if (i > from)
                sql += ',';
            sql += std::to_string(ids[i]);
        }
        sql += ") order by id";
        SQLite::Statement query(m_session->m_server->Db(), sql);
        CKVNetDBTableRow row(&query);
        int idColumn = -1;
        for (size_t i = 0; i < row.cells.size() && idColumn < 0; ++i) {
            if (::strcasecmp(row.cells[i]->name.c_str(), "ID") == 0)
                idColumn = static_cast<int>(i);
        }
        if (idColumn < 0)
            throw std::runtime_error("the table has no id column");
        size_t bytes = 0;
        while (query.executeStep()) {
            RowRead read;
            read.id = query.getColumn(idColumn).getInt64();
            if (!row.PackStatementRow(read.body, CKVNetPacketHead::kMaxPlainLength))
                read.body.clear();
            bytes += read.body.size();
            batch.push_back(std::move(read));
            if (bytes >= kRowsBatchBytes) {
                // The batch ends at this row; the next begins after it.
                to = static_cast<size_t>(std::upper_bound(ids.begin() + static_cast<long>(from),
                                                          ids.begin() + static_cast<long>(to), batch.back().id) -
                                         ids.begin());
                break;
            }
        }
    });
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
    // The rows are read in batches of ids, each select stepped to its end
    // under the lock (its read transaction ends with it), so no lock on the
    // file is held while rows travel and the program's commits go on. The
    // first batch is read (waiting while another writer holds the database)
    // before the command is answered: a read that fails refuses the command
    // with its reason. A later batch that cannot be read fails the table in
    // place of its next row (a refusal with the reason's code), and no more
    // rows follow. A row that cannot travel (larger than a packet may be,
    // or gone from the table since the comparison) is sent as its refusal.
    std::vector<RowRead> batch;
    size_t from = 0;  // the first id not yet read
    size_t to = 0;    // the end of the ids the batch covers
    if (!toUpdate.empty()) {
        const eDbRead read = ReadRowsBatch(toUpdate, from, to, batch);
        if (read != eDbRead::Done) {
            RefuseRead(read);
            return;
        }
    }
    if (!channel.SendActionConfirmOkServer())
        return;
    if (!channel.WritePacketTimer(KVNetPack(CKVNetTableUpdate{static_cast<int32_t>(toDelete.size()),
                                                              static_cast<int32_t>(toUpdate.size())})))
        return;
    CKVNetReadWrite::Gather gather(channel);
    if (!toDelete.empty())
        channel.WritePacketTimer(KVNetPackIdList(toDelete));
    auto refuse = [&](int64_t id) {
        CKVNetRowRefusal refusal;
        refusal.m_ID = id;
        channel.WritePacketTimer(KVNetPack(refusal));
    };
    size_t tooLarge = 0;
    size_t unread = 0;
    while (from < toUpdate.size() && channel.IsOpen()) {
        std::vector<bool> sent(to - from, false);
        for (RowRead& read : batch) {
            const auto at = std::lower_bound(toUpdate.begin() + static_cast<long>(from),
                                             toUpdate.begin() + static_cast<long>(to), read.id);
            if (at == toUpdate.begin() + static_cast<long>(to) || *at != read.id)
                continue;
            const size_t index = static_cast<size_t>(at - toUpdate.begin()) - from;
            if (sent[index])
                continue;
            sent[index] = true;
            if (read.body.empty()) {
                ++tooLarge;
                refuse(read.id);
            } else if (read.body.size() < CKVNetReadWrite::kGatherBytes) {
                // A small body is copied into the gathered packets; a large
                // one goes as it is.
                channel.WritePacketTimer(read.body);
            } else {
                channel.WritePacketTimer(std::move(read.body));
            }
        }
        for (size_t i = 0; i < sent.size() && channel.IsOpen(); ++i) {
            if (!sent[i]) {
                ++unread;
                refuse(toUpdate[from + i]);
            }
        }
        batch.clear();
        from = to;
        if (from >= toUpdate.size() || !channel.IsOpen())
            break;
        const eDbRead read = ReadRowsBatch(toUpdate, from, to, batch);
        if (read != eDbRead::Done) {
            // The table fails named: the reason in place of the next row,
            // then each row left refused as one that cannot travel, so that
            // a client that skips every refused row (an earlier build) reads
            // the answer to its end and loses no more than this table.
            CKVNetRowRefusal failure;
            failure.m_Message = read == eDbRead::Busy ? KVNetServerDbBusyText() : KVNetServerDbErrorText();
            failure.m_ID = toUpdate[from];
            channel.WritePacketTimer(KVNetPack(failure));
            for (size_t i = from + 1; i < toUpdate.size() && channel.IsOpen(); ++i)
                refuse(toUpdate[i]);
            break;
        }
    }
    if (tooLarge > 0)
        CLogger::Error("LAN server: " + table + ": " + std::to_string(tooLarge) +
                       " rows not sent: larger than a packet may be");
    if (unread > 0)
        CLogger::Error("LAN server: " + table + ": " + std::to_string(unread) +
                       " rows not sent: no longer in the table");
}
