#include "cs/KVNetDBWorker.h"

#include <strings.h>

#include <easylogging++.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "cs/KVNetDBTableRow.h"
#include "cs/KVNetReadWrite.h"
#include "shared/TextConv.h"

#define KV_DB_WORKER_TRACE() CLOG(TRACE, "default") << "."

namespace {

const char kSavepoint[] = "kv_net_table";

std::string JoinIds(const std::vector<int64_t>& ids)
{
    std::string text;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0)
            text += ',';
        text += std::to_string(ids[i]);
    }
    return text;
}

// Writes the answer of ReadTableUpdate into the table as it arrives: the
// deletions, then each row, so that no more than one row is held. After a
// failure nothing more is written (the table is rolled back), but the rest
// of the answer is still read.
class CKVNetTableApply : public IKVNetTableUpdateSink {
public:
    // held: the keys this end announced for the table (its rows here).
    CKVNetTableApply(CKVNetDBWorker& worker, SQLite::Database& db, const std::string& table,
                     const std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>& held)
        : m_worker(worker), m_table(table), m_writer(db, table), m_held(held)
    {
    }

    void Delete(const std::vector<int64_t>& ids) override
    {
        m_deleted = ids.size();
        if (!m_worker.DeleteFromTableById(m_table, ids))
            m_failed = true;
    }
    bool TakesMore() override
    {
        // Nothing more is written after a failure; else the disk is looked at
        // before the first row and after every kDiskCheckBytes of rows.
        if (m_failed || (m_diskChecked && m_unchecked < CKVNetDBWorker::kDiskCheckBytes))
            return true;
        m_diskChecked = true;
        m_unchecked = 0;
        return m_worker.DiskHasRoom();
    }
    bool Row(const std::vector<uint8_t>& body) override
    {
        if (!m_view.Parse(body.data(), body.size()))
            return false;
        m_unchecked += body.size();
        ++m_rows;
        if (!m_failed && !m_writer.Write(m_view))
            m_failed = true;
        return true;
    }
    void Refused(const CKVNetRowRefusal& refusal) override
    {
        if (m_refused++ == 0) {
            m_firstRefused = refusal.m_ID;
            m_refusal = EscapeControlChars(refusal.m_Message.substr(0, 200));
        }
        if (!m_refusedHeld)
            m_refusedHeld = IsHeld(refusal.m_ID);
    }
    // One line for the rows the server refused (each refusal would be a
    // line of its own, tens of thousands for a table).
    void NoteRefused() const
    {
        if (m_refused > 0)
            CLogger::Error("LAN: " + std::to_string(m_refused) + " rows of " + m_table +
                           " skipped; the server refused them " + FirstRefused());
    }
    // "(the first, row N: its text)"
    std::string FirstRefused() const
    {
        return "(the first, row " + std::to_string(m_firstRefused) + ": " + m_refusal + ")";
    }
    // Every row the server announced came as its refusal, and there were
    // several: the server read none of them (an earlier server answers so
    // when it cannot read the table, with the very refusal of a row that
    // cannot travel). A row that cannot travel never arrives, so it is never
    // held here: only a refusal of a row held here (a change of it) or of a
    // table empty here (wiped, it would stay empty) tells the busy kind.
    // Rows too large to travel, asked again pull after pull, stay skipped.
    bool RefusedAll() const { return m_rows == 0 && m_refused >= 2 && (m_held.empty() || m_refusedHeld); }

    bool Failed() const { return m_failed; }
    size_t Rows() const { return m_rows; }
    size_t Deleted() const { return m_deleted; }
    size_t RefusedRows() const { return m_refused; }

private:
    // Whether this end holds a row of the id (its announced keys, sorted on
    // the first look).
    bool IsHeld(int64_t id)
    {
        if (m_heldIds.size() != m_held.size()) {
            m_heldIds.clear();
            m_heldIds.reserve(m_held.size());
            for (const auto& key : m_held)
                m_heldIds.push_back(static_cast<int64_t>(key->m_ID));
            std::sort(m_heldIds.begin(), m_heldIds.end());
        }
        return std::binary_search(m_heldIds.begin(), m_heldIds.end(), id);
    }

    CKVNetDBWorker& m_worker;
    const std::string& m_table;
    CKVNetRowView m_view;
    CKVNetRowWriter m_writer;
    const std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>& m_held;
    std::vector<int64_t> m_heldIds;
    bool m_refusedHeld = false;
    bool m_failed = false;
    bool m_diskChecked = false;
    size_t m_unchecked = 0;  // row bytes since the disk was looked at
    size_t m_rows = 0;
    size_t m_deleted = 0;
    size_t m_refused = 0;
    int64_t m_firstRefused = 0;
    std::string m_refusal;
};

}  // namespace

CKVNetDBWorker::CKVNetDBWorker(CKVNetReadWrite* channel, SQLite::Database* db)
    : m_db(db ? db : g_pDataBase), m_Catalogue(std::make_unique<CKVTablesList>(m_db)), m_Channel(channel)
{
}

CKVNetDBWorker::~CKVNetDBWorker()
{
    m_Tables.clear();
    m_Catalogue.reset();
}

void CKVNetDBWorker::LoadTablesList()
{
    m_Tables = m_Catalogue->GetSyncTables();
}

void CKVNetDBWorker::ReadTableKeys(SQLite::Database& db, const std::string& name,
                                   std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>& list)
{
    SQLite::Statement query(db, "select id, lastupdate from " + name + " order by id;");
    while (query.executeStep()) {
        auto pair = std::make_shared<CKVNetDBTableIDandLastUpdate>();
        pair->m_ID = static_cast<uint64_t>(query.getColumn("ID").getInt64());
        pair->m_LastUpdate = static_cast<uint64_t>(query.getColumn("LastUpdate").getInt64());
        list.push_back(std::move(pair));
    }
}

bool CKVNetDBWorker::LoadTableInfoIDandLastUpdate(SQLite::Database& db, const std::string& name,
                                                  std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>& list)
{
    const size_t before = list.size();
    try {
        if (!db.IsTableExist(name)) {
            CLogger::Error(name + " not found.");
            return true;
        }
        ReadTableKeys(db, name, list);
        return true;
    } catch (const SQLite::ExceptionThrow&) {
        // Logged by the wrapper.
    } catch (const std::exception& e) {
        CLogger::Error(e.what());
    }
    list.resize(before);
    return false;
}

bool CKVNetDBWorker::LoadTableInfoIDandLastUpdate(const std::string& name,
                                                  std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>>& list)
{
    return LoadTableInfoIDandLastUpdate(*m_db, name, list);
}

bool CKVNetDBWorker::CheckFieldsExists(const std::string& name,
                                       const std::vector<std::shared_ptr<CKVNetDBTableFieldsInfo>>& columns)
{
    KV_DB_WORKER_TRACE();
    std::vector<CKVNetDBTableFieldsInfo> local;
    m_db->GetTableInfo(local, name);
    bool all = true;
    for (const auto& column : columns) {
        bool found = false;
        for (const auto& own : local) {
            if (::strcasecmp(own.m_name.c_str(), column->m_name.c_str()) == 0) {
                found = true;
                break;
            }
        }
        if (!found) {
            CLogger::Error("LAN: " + name + ": the server's column " + EscapeControlChars(column->m_name) +
                           " is not a column here");
            all = false;
        }
    }
    return all;
}

bool CKVNetDBWorker::DeleteFromTableById(const std::string& name, const std::vector<int64_t>& ids)
{
    if (ids.empty())
        return true;
    const std::string sql = "delete from " + name + " where id in(" + JoinIds(ids) + ")";
    try {
        m_db->ExecScript(true, AnsiToWide(sql));
        return true;
    } catch (const std::exception& e) {
        CLogger::Error(e.what());
        return false;
    }
}

bool CKVNetDBWorker::DiskHasRoom()
{
    std::optional<uint64_t> free;
    if (m_FreeSpace) {
        free = m_FreeSpace();
    } else {
        const std::string& file = m_db->getFilename();
        if (file.empty() || file == ":memory:")
            return true;
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::absolute(file, error).parent_path();
        const std::filesystem::space_info space = std::filesystem::space(folder, error);
        if (!error)
            free = space.available;
    }
    constexpr uint64_t kMiB = 1u << 20;
    if (!free) {
        m_LocalFailure = "the free space of the database's disk cannot be read";
        return false;
    }
    if (*free < kMinFreeDisk) {
        m_LocalFailure = "the database's disk has " + std::to_string(*free / kMiB) + " MiB free, under the " +
                         std::to_string(kMinFreeDisk / kMiB) + " MiB a pull leaves free";
        return false;
    }
    return true;
}

bool CKVNetDBWorker::Fail(const std::string& otherwise)
{
    // Why this end stopped the rows, else the server's refusal, which
    // names its reason (its text is the peer's).
    const std::string refusal = m_Channel->RefusalText();
    if (!m_LocalFailure.empty()) {
        m_Failure = m_LocalFailure;
    } else if (!refusal.empty()) {
        m_Failure = "the server answered: " + refusal;
    } else if (m_Channel->IsOpen()) {
        m_Failure = otherwise;
    } else {
        m_Failure = "the LAN connection ended";
    }
    return false;
}

bool CKVNetDBWorker::UpdateTableSteps(const std::string& name)
{
    std::vector<std::shared_ptr<CKVNetDBTableIDandLastUpdate>> pairs;
    if (!LoadTableInfoIDandLastUpdate(name, pairs)) {
        m_Failure = "its rows here cannot be read";
        return false;
    }
    if (!m_Channel->SendTableInfoNameAndRowCount(name, pairs))
        return Fail("the server did not take the table");
    if (!m_Channel->SendTableInfoIDandLastUpdate(pairs))
        return Fail("its keys were not sent");
    std::vector<std::shared_ptr<CKVNetDBTableFieldsInfo>> columns;
    if (!m_Channel->ReadTableFieldsInfo(columns))
        return Fail("the server's columns were not read");
    if (!CheckFieldsExists(name, columns)) {
        m_Failure = "a column of the server's is not a column here";
        return false;
    }
    // Only ids the client listed can be deleted: no longer a list than that.
    CKVNetTableApply apply(*this, *m_db, name, pairs);
    const bool read = m_Channel->ReadTableUpdate(apply, pairs.size());
    CLOG(TRACE, "default") << " " << name << " _TableData.size = " << apply.Rows()
                           << " _IdToDelete.size = " << apply.Deleted() << " refused = " << apply.RefusedRows();
    if (!read) {
        apply.NoteRefused();
        return Fail("the server's rows were not read");
    }
    if (apply.RefusedAll()) {
        // Nothing of the table is applied (its deletions neither).
        m_Failure = "the server refused each of its " + std::to_string(apply.RefusedRows()) + " rows " +
                    apply.FirstRefused();
        return false;
    }
    apply.NoteRefused();
    if (apply.Failed()) {
        m_Failure = "its rows were not written here";
        return false;
    }
    return true;
}

bool CKVNetDBWorker::UpdateTable(CKVTablesList::_TableRec* rec)
{
    KV_DB_WORKER_TRACE();
    if (!rec)
        return false;
    CLOG(TRACE, "default") << rec->m_Name;
    if (!m_Channel || !m_Channel->IsOpen())
        return false;
    m_db->exec(std::string("SAVEPOINT ") + kSavepoint + ";");
    m_Failure.clear();
    m_LocalFailure.clear();
    bool done = false;
    try {
        done = UpdateTableSteps(rec->m_Name);
    } catch (const SQLite::ExceptionThrow& e) {
        m_Failure = "the database here failed: " + e.GetMessage();  // logged by the wrapper
        done = false;
    } catch (const std::exception& e) {
        CLogger::Error(e.what());
        m_Failure = e.what();
        done = false;
    }
    if (done) {
        m_db->exec(std::string("RELEASE ") + kSavepoint + ";");
    } else {
        // One line for the table, with why.
        CLogger::Error("LAN: table " + rec->m_Name + " not pulled: " +
                       (m_Failure.empty() ? std::string("no reason given") : m_Failure));
        // Nothing of a table that failed half-way is kept.
        m_db->exec(std::string("ROLLBACK TO ") + kSavepoint + ";");
        m_db->exec(std::string("RELEASE ") + kSavepoint + ";");
    }
    return done;
}
