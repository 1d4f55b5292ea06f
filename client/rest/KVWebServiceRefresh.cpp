// The refresh of the portal's tables: one resource fetched page by page
// from the largest row version stored, each page written into the scheme's
// scratch table and merged into the real table by the scheme's scripts; the
// lists of marketing actions, acts and contracts followed by the requests by
// GUID and the documents.
#include <easylogging++.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include <strings.h>

#include "KVResourceDataWorker.h"
#include "KVStoreHelpers.h"
#include "KVRowVersStore.h"
#include "KVVariables.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "rest/KVRefreshRetries.h"
#include "rest/KVSchemes.h"
#include "rest/KVWebService.h"
#include "shared/FilePathSplitter.h"
#include "shared/JsonXmlHelpers.h"
#include "shared/TextConv.h"

namespace {

// Pages of one refresh; each must raise the row version, so only a portal
// that keeps sending new rows reaches the bound.
constexpr uint32_t kMaxPages = 100000;
// Pages in a row that bring no higher row version (a page served again)
// before the resource stops.
constexpr int kMaxStalledPages = 2;
constexpr const char kPageSavepoint[] = "kv_refresh_page";

// True for an answer that holds no item at a glance: nothing, "", null or
// []. What the others hold is known once they are written.
bool IsEmptyAnswer(const std::string& answer)
{
    // At most four characters besides blanks: a document stops the scan at
    // its fifth.
    std::string text;
    for (const char c : answer) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (text.size() == 4)
            return false;
        text += c;
    }
    return text.empty() || text == "\"\"" || text == "null" || text == "[]";
}

// 32-bit FNV-1a over the name's bytes.
uint32_t SchemeKey(const std::string& name)
{
    uint32_t hash = 2166136261u;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

// The resource with the row version in its "%llu" placeholder.
std::string WithRowVer(const std::string& resource, int64_t rowVer)
{
    std::string path = resource;
    const size_t at = path.find("%llu");
    if (at != std::string::npos)
        path.replace(at, 4, std::to_string(static_cast<uint64_t>(rowVer)));
    return path;
}

}  // namespace

CJsonToSQLiteConverter::_DataRecord* MakeGuidIndexRecord(const std::string& guid,
                                                         const CJsonToSQLiteConverter::_SchemeDataRecord* scheme)
{
    auto* record = new CJsonToSQLiteConverter::_DataRecord;
    record->m_Type = eValueType::String;
    record->m_Key = scheme->m_IndexField;
    record->m_Field = scheme->m_IndexField;
    record->m_Value = MakeStringBuffer(guid);
    return record;
}

void FreeGuidIndexRecord(CJsonToSQLiteConverter::_DataRecord* record)
{
    if (!record)
        return;
    FreeValuePayload(record->m_Value, record->m_Type);
    delete record;
}

void CKVWebService::SchemeRecordDeleter::operator()(SchemeRecord* record) const
{
    CJsonToSQLiteConverter::FreeSchemeRecord(record);
}

void CKVWebService::FailQuietly(const std::string& text, CKVPortalFailure::eKind kind)
{
    f_LastError = text;
    m_Failed = true;
    RecordFailure(kind, kind == CKVPortalFailure::eKind::kOwnText ? AnsiToWide(text) : std::wstring());
    EmitPlainError();
}

bool CKVWebService::CheckInit()
{
    const char* text = nullptr;
    if (!m_Resources)
        text = "CKVWebService: ResWorker not init.";
    else if (!m_DataBase)
        text = "CKVWebService: SQLite not init.";
    if (!text)
        return true;
    m_Failed = true;
    f_LastError = text;
    RecordFailure(CKVPortalFailure::eKind::kOther);
    EmitPlainError();
    return false;
}

void CKVWebService::GetSchemeRecord(const std::string& schemeName, SchemeRecord*& out)
{
    const uint32_t key = SchemeKey(schemeName);
    auto it = m_Schemes.find(key);
    if (it == m_Schemes.end()) {
        SchemeRecord* record = nullptr;
        m_Converter->ProcessJsonDataToSchemeRecord(schemeName, record);
        it = m_Schemes.emplace(key, std::unique_ptr<SchemeRecord, SchemeRecordDeleter>(record)).first;
    }
    out = it->second.get();
}

int64_t CKVWebService::GetMaxRowVer(const std::string& table)
{
    if (m_RowVers) {
        const int64_t stored = m_RowVers->GetRowVer(table);
        if (stored >= 0)
            return stored;
    }
    try {
        SQLite::Statement query(*m_DataBase, "select max(RowVer) as \"RowVer\" from " + table + ";");
        if (query.executeStep() && !query.getColumn(0).isNull())
            return query.getColumn(0).getInt64();
    } catch (const SQLite::ExceptionThrow&) {
        // logged by the wrapper
    }
    return 0;
}

void CKVWebService::RunLoopSql(const std::string& schemeName, bool after)
{
    SchemeRecord* record = nullptr;
    GetSchemeRecord(schemeName, record);
    if (!record)
        return;
    const std::string& entry = after ? record->m_AfterLoopSql : record->m_BeforeLoopSql;
    if (entry.empty())
        return;
    try {
        std::string script;
        if (m_Resources->GetText(script, entry))
            m_DataBase->exec(AnsiToUtf8(script));
    } catch (const SQLite::ExceptionThrow& e) {
        // The step's scratch tables are not as its requests expect them.
        m_StepBroken = true;
        FailOnDatabase(e);
    } catch (const std::exception& e) {
        FailQuietly(e.what());
    } catch (...) {
    }
}

void CKVWebService::RunBeforeLoopSql(const std::string& schemeName)
{
    RunLoopSql(schemeName, false);
}

void CKVWebService::RunAfterLoopSql(const std::string& schemeName)
{
    RunLoopSql(schemeName, true);
}

bool CKVWebService::RunPerPageSql(const SchemeRecord* record)
{
    std::string script;
    if (record->m_UpdateSql.empty() || !m_Resources->GetText(script, record->m_UpdateSql) || script.empty())
        return true;
    try {
        m_DataBase->exec(AnsiToUtf8(script));
        return true;
    } catch (const SQLite::ExceptionThrow& e) {
        FailOnDatabase(e);
    }
    return false;
}

namespace {

void LogRefusedRow(const std::string& path, int64_t rowVer, const std::string& error)
{
    CLogger::Error("A row of " + path + " with row version " + std::to_string(rowVer) + " was refused: " + error);
}

}  // namespace

// Rows whose row version no page could follow come again with every page
// asked for after the table's row version: their line is written at most
// once a day for the table.
void CKVWebService::LogOddRows(const std::string& table, const std::string& path, size_t count)
{
    CKVRefreshRetries log(*m_DataBase, m_Resources);
    log.Prepare();
    if (!log.RefusalLogDue(table, CKVRefreshRetries::Today()))
        return;
    CLogger::Error(std::to_string(count) + " rows of " + path +
                   " were refused: their row version is not a whole number from 0 to " +
                   std::to_string(std::numeric_limits<int64_t>::max() - 1) + ".");
}

// Logs the rows of the answer that the database refused, each with its row
// version, and reports them once as the refresh's failure.
void CKVWebService::ReportRefusedRows(const std::string& path)
{
    for (const auto& row : m_Converter->GetRefusedRows())
        LogRefusedRow(path, row.rowVer, row.error);
    const size_t count = m_Converter->GetRefusedCount();
    if (count > m_Converter->GetRefusedRows().size())
        CLogger::Error(std::to_string(count - m_Converter->GetRefusedRows().size()) + " more rows of " + path +
                       " were refused.");
    FailWith("The answer of " + path + " was written without " + std::to_string(count) + " refused rows.");
}

// A key that is an object or an array is written as null (the converter
// writes nested values by their kind) and the merge, which joins on the
// key, leaves its row out. The key is known to the merge script only: a
// row written with a nested value whose row version is not in the table
// after the merge did not arrive.
bool CKVWebService::RefuseUnmergedRows(const SchemeRecord* record, const std::string& path, PageResult& result)
{
    const std::vector<int64_t>& nested = m_Converter->GetNestedRowVers();
    if (nested.empty())
        return true;
    std::vector<int64_t> unmerged;
    try {
        SQLite::Database& db = *m_DataBase;
        db.exec("drop table if exists temp.KvNestedRowVers;"
                " create temp table KvNestedRowVers (RowVer INTEGER PRIMARY KEY);");
        {
            SQLite::Statement insert(db, "insert or ignore into temp.KvNestedRowVers (RowVer) values (?);");
            for (const int64_t rowVer : nested) {
                insert.bind(1, rowVer);
                insert.exec();
                insert.reset();
            }
            SQLite::Statement query(db, "select n.RowVer from temp.KvNestedRowVers n where n.RowVer not in"
                                        " (select t.RowVer from " + QuoteSqlName(record->m_TableName) +
                                        " t where t.RowVer is not null) order by n.RowVer;");
            while (query.executeStep())
                unmerged.push_back(query.getColumn(0).getInt64());
        }
        db.exec("drop table temp.KvNestedRowVers;");
    } catch (const SQLite::ExceptionThrow& e) {
        FailOnDatabase(e);
        return false;
    }
    if (unmerged.empty())
        return true;
    // The row can never be merged: it costs itself only. The row version
    // moves past it, so it is refused (and logged) once.
    const std::string error =
        "the merge into " + record->m_TableName + " left it out (a key of it is an object or an array)";
    for (const int64_t rowVer : unmerged)
        LogRefusedRow(path, rowVer, error);
    (void)result;
    return true;
}

std::optional<CKVWebService::ListedItems> CKVWebService::ListedOf(const std::string& listScheme)
{
    for (const ListedItems& items : {ActionItems(), ActItems(), ContractItems()})
        if (items.listScheme == listScheme)
            return items;
    return std::nullopt;
}

namespace {

// The text of a GUID as a GLOB pattern, without braces, any letter case.
std::string GuidGlob()
{
    std::string pattern;
    for (const int digits : {8, 4, 4, 4, 12}) {
        if (!pattern.empty())
            pattern += '-';
        for (int i = 0; i < digits; ++i)
            pattern += "[0-9A-Fa-f]";
    }
    return pattern;
}

}  // namespace

// A row of a list whose key is missing, null or "" (or, for the marketing
// actions, without its company or department, which the merge joins on),
// or is no GUID (braces or none), names no item the portal can be asked
// for: it leaves the page before the merge with a line.
// A key that was an object or an array (written as null) leaves too; its row
// is refused by RefuseUnmergedRows once the merge is done.
bool CKVWebService::RefuseKeylessRows(const std::string& schemeName, const SchemeRecord* record,
                                      const std::string& path, int64_t askedFrom, PageResult& result)
{
    const std::optional<ListedItems> listed = ListedOf(schemeName);
    if (!listed)
        return true;
    const std::vector<int64_t>& nested = m_Converter->GetNestedRowVers();
    const std::string table = QuoteSqlName(record->m_TmpTableName);
    const std::string key = QuoteSqlName(listed->guidColumn);
    std::string keyless = " where " + key + " is null or " + key + " = ''";
    std::string keyNames = listed->guidColumn;
    for (const char* column : listed->rowKeys) {
        keyless += " or " + QuoteSqlName(column) + " is null";
        keyNames += std::string(", ") + column;
    }
    const std::string guid = GuidGlob();
    const std::string noGuid = " where " + key + " <> '' and not (" + key + " glob '" + guid + "' or " + key +
                               " glob '{" + guid + "}')";
    std::vector<int64_t> refused;
    std::vector<int64_t> notGuids;
    try {
        SQLite::Database& db = *m_DataBase;
        {
            SQLite::Statement query(db, "select ifnull(RowVer, 0) from " + table + keyless + " order by 1;");
            while (query.executeStep()) {
                const int64_t rowVer = query.getColumn(0).getInt64();
                if (std::find(nested.begin(), nested.end(), rowVer) == nested.end())
                    refused.push_back(rowVer);
            }
        }
        db.exec("delete from " + table + keyless + ";");
        {
            SQLite::Statement query(db, "select ifnull(RowVer, 0) from " + table + noGuid + " order by 1;");
            while (query.executeStep())
                notGuids.push_back(query.getColumn(0).getInt64());
        }
        if (!notGuids.empty())
            db.exec("delete from " + table + noGuid + ";");
    } catch (const SQLite::ExceptionThrow& e) {
        FailOnDatabase(e);
        return false;
    }
    // A row that names no item can never be fetched: it costs itself only.
    // The page's row version, taken before it left, moves past it, so it is
    // refused (and logged) once.
    const std::string error = "its key (" + keyNames + ") is missing, null or empty";
    for (const int64_t rowVer : refused)
        LogRefusedRow(path, rowVer, error);
    for (const int64_t rowVer : notGuids)
        LogRefusedRow(path, rowVer, std::string("its key (") + listed->guidColumn + ") is no GUID");
    (void)askedFrom;
    (void)result;
    return true;
}

// One answer written, merged and its row version stored in a write of its
// own (a transaction, or a savepoint of the one this thread holds): a page
// that fails is rolled back alone and leaves the row version where it was.
// The row version stored never passes a row the database refused in this
// run (holdBack, -1: none), so a run that ends anywhere asks for that row
// again. Errors of the write itself leave as exceptions, the cache as the
// table.
CKVWebService::PageResult CKVWebService::MergePage(const std::string& schemeName, const SchemeRecord* record,
                                                   const std::string& answer, const std::string& path, int64_t rowVer,
                                                   const PageSwitches& switches, const DataRecord* indexRecord,
                                                   int& stalled, int64_t holdBack)
{
    PageResult result;
    SQLite::Database& db = *m_DataBase;
    std::lock_guard<std::recursive_timed_mutex> lock(db.WriterLock());
    CStoreWrite write(db);
    db.exec(std::string("SAVEPOINT ") + kPageSavepoint + ";");
    bool keep = false;
    bool cached = false;
    try {
        // The items a list's page names are kept on disk, with the page, before
        // its row version moves past them: the requests by GUID take them from
        // there, at most a bounded number a refresh.
        const std::optional<ListedItems> listed = ListedOf(schemeName);
        int64_t listedFrom = -1;
        int64_t listedRowVer = 0;
        if (listed && db.IsTableExist(listed->guidTable))
            listedFrom = db.execAndGet(std::string("select ifnull(max(rowid), 0) from ") + listed->guidTable + ";").getInt64();
        if (listedFrom >= 0 && db.IsTableExist(listed->listTable))
            listedRowVer = db.execAndGet("select ifnull(max(RowVer), 0) from " + QuoteSqlName(listed->listTable) + ";")
                               .getInt64();
        keep = MergePageRows(schemeName, record, answer, path, rowVer, switches, indexRecord, stalled, result);
        if (keep && listedFrom >= 0) {
            CKVRefreshRetries pending(db, m_Resources);
            pending.Prepare();
            pending.KeepListed(listed->listTable, listed->guidTable, listed->guidColumn, listedFrom, listedRowVer);
        }
        result.kept = keep;
        if (keep && result.rowVer > 0 && m_RowVers) {
            int64_t stored = result.rowVer;
            if (holdBack >= 0)
                stored = std::min(stored, holdBack);
            if (result.refused)
                stored = std::min(stored, std::max<int64_t>(result.holdBack, 0));
            cached = true;
            m_RowVers->SetRowVer(record->m_TableName, stored);
        }
        if (!keep)
            db.exec(std::string("ROLLBACK TO ") + kPageSavepoint + ";");
        db.exec(std::string("RELEASE ") + kPageSavepoint + ";");
        write.commit();
    } catch (...) {
        try {
            db.exec(std::string("ROLLBACK TO ") + kPageSavepoint + ";");
            db.exec(std::string("RELEASE ") + kPageSavepoint + ";");
        } catch (const SQLite::ExceptionThrow&) {
            // the write's own transaction, if any, rolls back with it
        }
        m_Converter->DropTmpTable(record);
        if (cached)
            ReloadRowVers();
        throw;
    }
    m_Converter->DropTmpTable(record);  // the page is merged; its rows need no memory now
    return result;
}

bool CKVWebService::MergePageRows(const std::string& schemeName, const SchemeRecord* record, const std::string& answer,
                                  const std::string& path, int64_t rowVer, const PageSwitches& switches,
                                  const DataRecord* indexRecord, int& stalled, PageResult& result)
{
    const bool paged = switches.paged;
    const bool saveRowVer = switches.saveRowVer;
    // The next page is asked for from the largest row version: a row whose
    // row version the portal cannot have meant is left out, the others of
    // the page arrive.
    m_Converter->SetSkipOddRowVers(saveRowVer);
    m_Converter->ProcessJsonToDB(schemeName, answer, result.empty, indexRecord);
    m_Converter->SetSkipOddRowVers(false);
    const size_t odd = saveRowVer ? m_Converter->GetOddRows() : 0;
    if (odd > 0)
        LogOddRows(record->m_TableName, path, odd);
    const size_t refused = m_Converter->GetRefusedCount();
    if (m_Converter->IsFailed() && refused == 0) {
        // A page that was not written whole is not merged, and its row
        // version is not taken: the resource stops here.
        FailWith("The answer of " + path + " was not written: " + m_Converter->GetLastError());
        return false;
    }
    if (refused > 0) {
        // The rows that were written stay; the refused ones are asked for
        // again from below the first of them once this run has the rest.
        result.refused = true;
        ReportRefusedRows(path);
        result.holdBack = m_Converter->RefusedRowWithoutRowVer() ? rowVer : m_Converter->GetRefusedMinRowVer() - 1;
    }
    // The largest among the refused rows that carry one, as the page's
    // reading takes it (a refused row without one holds the stored row
    // version back, holdBack, and moves nothing).
    const int64_t refusedMax = m_Converter->GetRefusedMaxRowVer();
    if (m_Converter->GetRowsWritten() > 0) {
        const int64_t pageRowVer = saveRowVer ? GetMaxRowVer(record->m_TmpTableName) : 0;
        const int64_t reached = std::max(pageRowVer, refusedMax);
        // Rows whose row version is null, alone on a page asked after rows
        // that carry one: they are stored, and the table ends here with its
        // row version where it was. With no row version to follow them from,
        // no page after them could be asked for.
        // Beside such rows, a refused row that carries one moves the page as
        // its reading found; a refused row without one (held back below,
        // holdBack) changes nothing of that.
        const bool nullRows = m_Converter->GetNullRowVerRows() > 0;
        const int64_t carried = nullRows ? reached : pageRowVer;
        const bool nullOnly = paged && saveRowVer && carried <= 0 && rowVer > 0 &&
                              m_Converter->GetNullRowVerRows() == static_cast<size_t>(m_Converter->GetRowsWritten());
        if (paged && saveRowVer && !nullOnly) {
            if (carried <= 0) {
                FailWith("The rows of " + path + " carry no row version.");
                return false;
            }
            if (reached <= rowVer && ++stalled >= kMaxStalledPages) {
                FailWith("The row version of " + path + " does not grow.");
                return false;
            }
            if (reached > rowVer)
                stalled = 0;
        }
        if (switches.perPageSql && saveRowVer && !RefuseKeylessRows(schemeName, record, path, rowVer, result))
            return false;
        if (switches.perPageSql && !RunPerPageSql(record))
            return false;
        if (switches.perPageSql && saveRowVer && !RefuseUnmergedRows(record, path, result))
            return false;
        if (nullOnly) {
            result.empty = true;
            return true;
        }
        // Taken only once the page is merged, and never backwards.
        if (saveRowVer && reached > 0 && (!paged || reached > rowVer))
            result.rowVer = reached;
        return true;
    }
    if (refused > 0) {
        // Every row refused: the next page follows them when their row
        // versions are known.
        if (paged && saveRowVer && refusedMax > rowVer) {
            result.rowVer = refusedMax;
            return true;
        }
        return false;
    }
    if (odd > 0 && !m_Converter->IsFailed()) {
        // Only rows that no page can follow: the resource ends here, its row
        // version where it was.
        result.empty = true;
        return true;
    }
    if (!result.empty && !m_Failed) {
        FailWith("The answer of " + path + " wrote no rows.");
        return false;
    }
    return true;
}

bool CKVWebService::ProcessJsonScheme(const std::string& schemeName, const std::string& resource, bool paged,
                                      bool saveRowVer, bool perPageSql, int method, bool withSession, bool beforeLoopSql,
                                      bool afterLoopSql, const DataRecord* indexRecord, bool* notFound)
{
    if (!CheckInit() || !m_LoggedIn) {
        ++m_FailedRefreshes;
        return false;
    }
    SchemeRecord* record = nullptr;
    GetSchemeRecord(schemeName, record);
    if (!record) {
        CLogger::Fatal("Error while get scheme info. Error critical." + schemeName);
        ++m_FailedRefreshes;
        return false;
    }
    if (beforeLoopSql)
        RunBeforeLoopSql(schemeName);
    SchemeRun run{schemeName,
                  record,
                  resource,
                  PageSwitches{paged, saveRowVer, perPageSql},
                  method,
                  withSession,
                  indexRecord,
                  notFound,
                  CKVHeldPages({m_PageRowsPerWrite, kPageBytesPerWrite, m_PagesWriteAfter}),
                  0,
                  -1,
                  std::string(),
                  CKVPortalFailure()};
    for (uint32_t page = 1;; ++page) {
        const int64_t rowVer = !paged ? 0 : run.pages.Next() >= 0 ? run.pages.Next() : GetMaxRowVer(record->m_TableName);
        std::string path;
        std::string answer = FetchSchemeAnswer(run, rowVer, path);
        if (TakeAnswer(run, page, rowVer, std::move(path), std::move(answer)) == ePageStep::kEnd)
            break;
    }
    WriteHeldPages(run);
    return EndSchemeRun(run, afterLoopSql);
}

// The answer of one request of a scheme's run; a failed request gives none.
std::string CKVWebService::FetchSchemeAnswer(SchemeRun& run, int64_t rowVer, std::string& path)
{
    try {
        path = run.switches.paged ? WithRowVer(run.resource, rowVer) : run.resource;
        return FetchPage(m_ExchangeServerUrl + path, run.method, run.withSession, kJson, run.notFound);
    } catch (const std::exception& e) {
        FailQuietly(e.what());
    } catch (...) {
        FailQuietly(std::string());
    }
    return std::string();
}

// What an answer is: nothing for an item, an item's answer to merge with
// its others, a page to hold, or one to write as it comes.
CKVWebService::ePageStep CKVWebService::TakeAnswer(SchemeRun& run, uint32_t page, int64_t rowVer, std::string path,
                                                   std::string answer)
{
    bool* notFound = run.notFound;
    if (notFound && *notFound)
        return ePageStep::kEnd;  // nothing to write
    if (notFound && !m_Failed && IsEmptyAnswer(answer)) {
        // "", null or [] in place of an item: the portal has none to give.
        m_EmptyAnswer = true;
        *notFound = true;
        return ePageStep::kEnd;
    }
    if (run.record->m_IsResultBinary && answer.size() > m_MaxDocumentAnswer) {
        FailWith("The document of " + path + " is larger than " + std::to_string(m_MaxDocumentAnswer) +
                 " bytes of Base64.");
        return ePageStep::kEnd;
    }
    if (m_HeldAnswers && !run.switches.paged) {
        // An item's answer: merged with the item's others once all are
        // in, outside the wait on the network. A failed request has none.
        if (!m_Failed)
            m_HeldAnswers->push_back({run.schemeName, path, std::move(answer), run.indexRecord != nullptr});
        return ePageStep::kEnd;
    }
    if (run.switches.paged && run.switches.saveRowVer && !m_Failed && page < kMaxPages) {
        // A page whose reading shows rows beyond the row version it was
        // asked from is held; any other is written as it comes, after the
        // held ones.
        CJsonToSQLiteConverter::RowVerScan scan;
        if (CJsonToSQLiteConverter::ScanRowVers(run.record, answer, scan) && scan.rows > 0 && scan.maxRowVer > rowVer) {
            if (run.pages.Hold(std::move(path), std::move(answer), rowVer, scan.rows, scan.maxRowVer) &&
                WriteHeldPages(run) == CKVHeldPages::eOutcome::kEnded)
                return ePageStep::kEnd;
            return ePageStep::kNext;
        }
    }
    if (!run.pages.Empty()) {
        // A failed request stays the failure unless a held page ends the
        // table first, as it would have before the request.
        const bool requestFailed = m_Failed;
        const std::string requestError = f_LastError;
        const CKVPortalFailure requestFailure = m_LastFailure;
        const CKVHeldPages::eOutcome outcome = WriteHeldPages(run);
        if (outcome == CKVHeldPages::eOutcome::kEnded)
            return ePageStep::kEnd;
        if (requestFailed) {
            m_Failed = true;
            f_LastError = requestError;
            m_LastFailure = requestFailure;
        }
        // This page was asked from a row version the held ones did not
        // reach: it is asked for again.
        if (outcome == CKVHeldPages::eOutcome::kOtherwise)
            return requestFailed ? ePageStep::kEnd : ePageStep::kNext;
    }
    return WriteAnswer(run, page, rowVer, path, answer);
}

// An answer written as it comes, in a write of its own.
CKVWebService::ePageStep CKVWebService::WriteAnswer(SchemeRun& run, uint32_t page, int64_t rowVer,
                                                    const std::string& path, const std::string& answer)
{
    const PageResult result = MergePage(run.schemeName, run.record, answer, path, rowVer, run.switches,
                                        run.indexRecord, run.stalled, run.holdBack);
    if (run.notFound && result.kept && result.empty && !m_Failed &&
        (run.record->m_IsResultBinary || !AnswerNamesItem(answer))) {
        // {}, the Base64 text of nothing, an object naming no item: the
        // portal gave nothing for it.
        m_EmptyAnswer = true;
        *run.notFound = true;
        return ePageStep::kEnd;
    }
    if (result.kept)
        run.pages.Stored(result.rowVer);
    TakeRefused(run, result);
    if (!result.kept || !run.switches.paged || result.empty)
        return ePageStep::kEnd;
    if (page >= kMaxPages) {
        FailWith("The portal sent more than " + std::to_string(kMaxPages) + " pages of " + run.resource + ".");
        return ePageStep::kEnd;
    }
    return ePageStep::kNext;
}

// The held pages merged in one write, each in its savepoint; never while a
// request waits.
CKVHeldPages::eOutcome CKVWebService::WriteHeldPages(SchemeRun& run)
{
    if (run.pages.Empty())
        return CKVHeldPages::eOutcome::kAsRead;
    try {
        return run.pages.Write(*m_DataBase, [&](const CKVHeldPages::Page& page) {
            const PageResult result = MergePage(run.schemeName, run.record, page.answer, page.path, page.rowVer,
                                                run.switches, run.indexRecord, run.stalled, run.holdBack);
            TakeRefused(run, result);
            return CKVHeldPages::Merged{result.kept, result.empty, result.rowVer};
        });
    } catch (...) {
        // Nothing of the write stays: the cache follows the table.
        ReloadRowVers();
        throw;
    }
}

// Rows of a page the database refused: the stored row version stays below
// the first of them, and the run keeps their failure.
void CKVWebService::TakeRefused(SchemeRun& run, const PageResult& result)
{
    if (!result.refused)
        return;
    run.refusedError = f_LastError;
    run.refusedFailure = m_LastFailure;
    const int64_t below = std::max<int64_t>(result.holdBack, 0);
    run.holdBack = run.holdBack < 0 ? below : std::min(run.holdBack, below);
}

bool CKVWebService::EndSchemeRun(SchemeRun& run, bool afterLoopSql)
{
    const std::string& table = run.record->m_TableName;
    if (run.holdBack >= 0 && run.switches.paged && run.switches.saveRowVer && m_RowVers &&
        run.holdBack < m_RowVers->GetRowVer(table))
        m_RowVers->SetRowVer(table, run.holdBack);
    if (afterLoopSql)
        RunAfterLoopSql(run.schemeName);
    if (!run.refusedError.empty() && !m_Failed) {
        // A later request cleared the failure: the refused rows keep it.
        m_Failed = true;
        f_LastError = run.refusedError;
        m_LastFailure = run.refusedFailure;
    }
    if (m_Failed)
        ++m_FailedRefreshes;
    return !m_Failed;
}

// --- the marketing actions --------------------------------------------------

void CKVWebService::GUIDProdActionUpdate(const std::string& guid, bool* notFound)
{
    ProcessJsonScheme(GuidProdActionScheme(), "prodaction?guidProdAction=" + UrlEncodeComponent(guid), false, false,
                      true, CurlWrapper::kGet, true, false, false, nullptr, notFound);
}

CKVWebService::ListedItems CKVWebService::ActionItems()
{
    return {"ProdActionList",
            ProdActionListScheme(),
            "TmpProdActionListGUIDS",
            "GuidProdAction",
            {GuidProdActionScheme()},
            {{&CKVWebService::GUIDProdActionUpdate, "prodaction"}},
            {"IdCompany", "IdDepartment"}};
}

void CKVWebService::GUIDProdActionUpdateFromTmpGUIDsList()
{
    CLOG(TRACE, "default") << "Start";
    UpdateListedItems(ActionItems());
}

// --- the tables of the plan -------------------------------------------------

void CKVWebService::CompanyListUpdate()
{
    CLOG(TRACE, "default") << "Start";
    ProcessJsonScheme(CompanyListScheme(), "CompanyList?rowVer=%llu", true, true, true, CurlWrapper::kGet, true, true,
                      true, nullptr);
}

void CKVWebService::ProdActionListUpdate()
{
    CLOG(TRACE, "default") << "Start";
    ProcessJsonScheme(ProdActionListScheme(), "ProdActionList?rowVer=%llu", true, true, true, CurlWrapper::kGet, true,
                      true, false, nullptr);
    GUIDProdActionUpdateFromTmpGUIDsList();
    RunAfterLoopSql(ProdActionListScheme());
}

void CKVWebService::BonusTotalUpdate()
{
    CLOG(TRACE, "default") << "Start";
    ProcessJsonScheme(BonusTotalScheme(), "BonusTotal", false, false, true, CurlWrapper::kGet, true, true, true,
                      nullptr);
}

void CKVWebService::BonusDetailUpdate()
{
    CLOG(TRACE, "default") << "Start";
    ProcessJsonScheme(BonusDetailScheme(), "BonusDetail?rowVer=%llu", true, true, true, CurlWrapper::kGet, true, true,
                      true, nullptr);
}

void CKVWebService::DepartmentListUpdate()
{
    CLOG(TRACE, "default") << "Start";
    ProcessJsonScheme(DepartmentListScheme(), "DepartmentList?rowVer=%llu", true, true, true, CurlWrapper::kGet, true,
                      true, true, nullptr);
}

void CKVWebService::DepartmentMapUpdate()
{
    CLOG(TRACE, "default") << "Start";
    ProcessJsonScheme(DepartmentMapScheme(), "DepartmentMap?rowVer=%llu", true, true, true, CurlWrapper::kGet, true,
                      true, true, nullptr);
}

void CKVWebService::ProdActListUpdate()
{
    if (!IsLoggedIn())
        return;
    CLOG(TRACE, "default") << "Start";
    // The acts of the pages merged before a failure are kept with their
    // pages and asked for by GUID next time.
    // A list that failed still has its items fetched: those of its merged
    // pages and those kept from earlier refreshes.
    ProcessJsonScheme(ProdActListScheme(), "ProdActList?rowVer=%llu", true, true, true, CurlWrapper::kGet, true, true,
                      false, nullptr);
    ProcessActsInformationUpdate();
    RunAfterLoopSql(ProdActListScheme());
}

void CKVWebService::ProdContractListUpdate()
{
    CLOG(TRACE, "default") << "Start";
    ProcessJsonScheme(ProdContractListScheme(), "ProdContractList?rowVer=%llu", true, true, true, CurlWrapper::kGet,
                      true, true, false, nullptr);
    ProdContractListInformationUpdate();
    RunAfterLoopSql(ProdContractListScheme());
}

void CKVWebService::BankDetailsUpdate()
{
    if (!IsLoggedIn())
        return;
    CLOG(TRACE, "default") << "Start";
    ProcessJsonScheme(BankDetailsScheme(), "BankDetails?rowVer=%llu", true, true, true, CurlWrapper::kGet, true, true,
                      true, nullptr);
}

void CKVWebService::DataQueryUpdate()
{
    if (!IsLoggedIn())
        return;
    CLOG(TRACE, "default") << "Start";
    ProcessJsonScheme(DataQueryScheme(), "DataQueryList", false, false, true, CurlWrapper::kGet, true, true, true,
                      nullptr);
}

void CKVWebService::DataGapUpdate()
{
    if (!IsLoggedIn())
        return;
    CLOG(TRACE, "default") << "Start";
    ProcessJsonScheme(DataGapScheme(), "DataGapList", false, false, true, CurlWrapper::kGet, true, true, true, nullptr);
}

bool CKVWebService::BankBicUpdate(const std::string& bic)
{
    if (!IsLoggedIn())
        return false;
    CLOG(TRACE, "default") << "Start";
    return ProcessJsonScheme(BankBicScheme(), "Bank?bic=" + UrlEncodeComponent(bic), false, false, true,
                             CurlWrapper::kGet, true, true, true, nullptr);
}

// --- acts and contracts by GUID -------------------------------------------

void CKVWebService::DocumentUpdate(const char* resource, const std::string& schemeName, const std::string& guid,
                                   bool* notFound)
{
    SchemeRecord* scheme = nullptr;
    GetSchemeRecord(schemeName, scheme);
    if (!scheme) {
        // No index column to name: the document is skipped, and the refresh
        // counts as failed.
        CLogger::Fatal("Error while get scheme info. Error critical." + schemeName);
        ++m_FailedRefreshes;
        return;
    }
    std::unique_ptr<DataRecord, void (*)(DataRecord*)> key(MakeGuidIndexRecord(guid, scheme), &FreeGuidIndexRecord);
    ProcessJsonScheme(schemeName, resource + UrlEncodeComponent(guid), false, false, true, CurlWrapper::kGet, true,
                      false, false, key.get(), notFound);
}

void CKVWebService::GUIDProdActUpdate(const std::string& guid, bool* notFound)
{
    CLOG(TRACE, "default") << "Start";
    ProcessJsonScheme(GuidProdActScheme(), "ProdAct?guidProdAct=" + UrlEncodeComponent(guid), false, false, true,
                      CurlWrapper::kGet, true, false, false, nullptr, notFound);
}

void CKVWebService::ProdActXmlUpdate(const std::string& guid, bool* notFound)
{
    CLOG(TRACE, "default") << "Start";
    DocumentUpdate("ProdActXml?guidProdAct=", ProdActXmlScheme(), guid, notFound);
}

void CKVWebService::ProdActPdfUpdate(const std::string& guid, bool* notFound)
{
    CLOG(TRACE, "default") << "Start";
    DocumentUpdate("ProdActPdf?guidProdAct=", ProdActPdfScheme(), guid, notFound);
}

void CKVWebService::ProdInvoiceXmlUpdate(const std::string& guid, bool* notFound)
{
    CLOG(TRACE, "default") << "Start";
    DocumentUpdate("ProdInvoiceXml?guidProdAct=", ProdInvoiceXmlScheme(), guid, notFound);
}

void CKVWebService::ProdInvoicePdfUpdate(const std::string& guid, bool* notFound)
{
    DocumentUpdate("ProdInvoicePdf?guidProdAct=", ProdInvoicePdfScheme(), guid, notFound);
}

void CKVWebService::GUIDProdContractUpdate(const std::string& guid, bool* notFound)
{
    CLOG(TRACE, "default") << "Start";
    ProcessJsonScheme(GuidProdContractScheme(), "ProdContract?GuidProdContract=" + UrlEncodeComponent(guid), false,
                      false, true, CurlWrapper::kGet, true, false, false, nullptr, notFound);
}

void CKVWebService::ProdContractRtfUpdate(const std::string& guid, bool* notFound)
{
    CLOG(TRACE, "default") << "Start";
    DocumentUpdate("ProdContractRtf?guidProdContract=", ProdContractRtfScheme(), guid, notFound);
}

void CKVWebService::ProdContractPdfUpdate(const std::string& guid, bool* notFound)
{
    CLOG(TRACE, "default") << "Start";
    DocumentUpdate("ProdContractPdf?guidProdContract=", ProdContractPdfScheme(), guid, notFound);
}

CKVWebService::ListedItems CKVWebService::ActItems()
{
    return {"ProdActList",
            ProdActListScheme(),
            "TmpProdActListGUIDS",
            "GuidProdAct",
            {GuidProdActScheme(), ProdActXmlScheme(), ProdActPdfScheme(), ProdInvoiceXmlScheme(), ProdInvoicePdfScheme()},
            {{&CKVWebService::GUIDProdActUpdate, "ProdAct"},
             {&CKVWebService::ProdActXmlUpdate, "ProdActXml"},
             {&CKVWebService::ProdActPdfUpdate, "ProdActPdf"},
             {&CKVWebService::ProdInvoiceXmlUpdate, "ProdInvoiceXml"},
             {&CKVWebService::ProdInvoicePdfUpdate, "ProdInvoicePdf"}},
            {}};
}

CKVWebService::ListedItems CKVWebService::ContractItems()
{
    return {"ProdContractList",
            ProdContractListScheme(),
            "TmpProdContractListGUIDS",
            "GuidProdContract",
            {GuidProdContractScheme(), ProdContractRtfScheme(), ProdContractPdfScheme()},
            {{&CKVWebService::GUIDProdContractUpdate, "ProdContract"},
             {&CKVWebService::ProdContractRtfUpdate, "ProdContractRtf"},
             {&CKVWebService::ProdContractPdfUpdate, "ProdContractPdf"}},
            {}};
}

void CKVWebService::ProcessActsInformationUpdate()
{
    CLOG(TRACE, "default") << "Start";
    UpdateListedItems(ActItems());
}

void CKVWebService::ProdContractListInformationUpdate()
{
    CLOG(TRACE, "default") << "Start";
    UpdateListedItems(ContractItems());
}

namespace {

// Items of one list in a row whose requests got no answer at all before the
// refresh leaves the rest of the list's due items for the next one.
constexpr int kMaxSilentItems = 3;
// GUIDs named in one log line of pending items.
constexpr size_t kMaxNamedPending = 20;
// The bytes of the fetched items' answers after which they are written
// (as many items as pages have rows, or the pages' time, before): each
// commit is a wait for the disk.
constexpr size_t kItemBytesPerWrite = size_t(16) << 20;

std::string JoinNames(const std::string& joined, const std::string& name)
{
    return joined.empty() ? name : joined + ", " + name;
}

}  // namespace

bool CKVWebService::AnswerNamesItem(const std::string& answer) const
{
    if (!m_ItemKeyColumn || m_ItemGuid.empty())
        return false;
    rapidjson::Document document;
    if (!ParseJson(document, answer).empty() || !document.IsObject())
        return false;
    const rapidjson::Value& key = JsonGetMember(document, m_ItemKeyColumn);
    if (!key.IsString())
        return false;
    // One GUID in any of its spellings (braces or none, any letter case).
    GUID named{};
    GUID asked{};
    if (StringToGuid(std::string(key.GetString(), key.GetStringLength()), named) && StringToGuid(m_ItemGuid, asked))
        return named == asked;
    return key.GetStringLength() == m_ItemGuid.size() &&
           strncasecmp(key.GetString(), m_ItemGuid.c_str(), m_ItemGuid.size()) == 0;
}

namespace {

// An item's own answer that names the item in another spelling of its GUID
// (no braces, another letter case): the answer with the GUID as the list
// spells it, which the item's rows are then stored and found under (the
// windows join on it); false when it needs no change.
bool ItemKeyAsListed(const std::string& answer, const char* keyColumn, const std::string& listed,
                     std::string& respelled)
{
    if (!keyColumn || listed.empty())
        return false;
    rapidjson::Document document;
    if (!ParseJson(document, answer).empty() || !document.IsObject())
        return false;
    rapidjson::Value* key = nullptr;
    for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it)
        if (strcasecmp(it->name.GetString(), keyColumn) == 0)
            key = &it->value;
    if (!key || !key->IsString())
        return false;
    const std::string named(key->GetString(), key->GetStringLength());
    GUID namedGuid{};
    GUID asked{};
    if (named == listed || !StringToGuid(named, namedGuid) || !StringToGuid(listed, asked) || !(namedGuid == asked))
        return false;
    key->SetString(listed.c_str(), static_cast<rapidjson::SizeType>(listed.size()), document.GetAllocator());
    respelled = JsonToString(document, false);
    return true;
}

}  // namespace

// One answer of an item merged inside the item's write. Stored: merged with
// content or a body naming the item; empty: it held no document; failed: it
// could not be written (a database error is also noted for the refresh).
CKVWebService::eHeldOutcome CKVWebService::MergeHeldAnswer(const HeldAnswer& held)
{
    SchemeRecord* record = nullptr;
    GetSchemeRecord(held.schemeName, record);
    if (!record)
        return eHeldOutcome::kFailed;
    std::unique_ptr<DataRecord, void (*)(DataRecord*)> key(
        held.keyed ? MakeGuidIndexRecord(m_ItemGuid, record) : nullptr, &FreeGuidIndexRecord);
    ClearLastError();
    int stalled = 0;
    std::string respelled;
    const bool asListed =
        !held.keyed && !record->m_IsResultBinary && ItemKeyAsListed(held.answer, m_ItemKeyColumn, m_ItemGuid, respelled);
    const std::string& answer = asListed ? respelled : held.answer;
    const PageResult result = MergePage(held.schemeName, record, answer, held.path, 0,
                                        PageSwitches{false, false, true}, key.get(), stalled);
    if (m_Failed || !result.kept)
        return eHeldOutcome::kFailed;
    // {}, the Base64 text of nothing, an object naming no item: the portal
    // gave nothing for it.
    if (result.empty && (record->m_IsResultBinary || !AnswerNamesItem(answer)))
        return eHeldOutcome::kEmpty;
    return eHeldOutcome::kStored;
}

// Checked on the tables, whatever the answers looked like: a document's
// table holds it with at least one byte, a scheme of one row a row under
// the GUID. The act's lines are not checked: an act may have none, and its
// answer names it (AnswerNamesItem).
bool CKVWebService::ItemStoredWithContent(const ListedItems& items, const std::string& guid)
{
    for (const std::string& schemeName : items.schemes) {
        SchemeRecord* record = nullptr;
        GetSchemeRecord(schemeName, record);
        if (!record)
            return false;
        std::string column;
        std::string content;
        if (record->m_IsResultBinary && !record->m_IndexField.empty() && !record->m_BlobField.empty()) {
            column = QuoteSqlName(record->m_IndexField);
            content = " and length(" + QuoteSqlName(record->m_BlobField) + ") > 0";
        } else if (!record->m_IsResultBinary && record->m_ArrayName.empty()) {
            column = QuoteSqlName(items.guidColumn);
        } else {
            continue;
        }
        // The GUID as asked, or in one case, through the table's index; only
        // when that finds nothing, in any case, which reads the whole table.
        bool stored = false;
        for (const char* match : {" in (?1, upper(?1), lower(?1))", " = ?1 collate nocase"}) {
            SQLite::Statement query(*m_DataBase, "select exists (select 1 from " + QuoteSqlName(record->m_TableName) +
                                                     " where " + column + match + content + ");");
            query.bind(1, guid);
            stored = query.executeStep() && query.getColumn(0).getInt() != 0;
            if (stored)
                break;
        }
        if (!stored)
            return false;
    }
    return true;
}

// Writes the held items in one short transaction (batch: them, written):
// each item's answers and its leaving (or staying among) the pending items
// together. False on a database error (nothing of the batch is stored; its
// items stay as they were, noted in m_ItemDatabaseError).
bool CKVWebService::StoreFetchedItems(const ListedItems& items, CKVHeldWrites<FetchedItem>& held,
                                      std::vector<FetchedItem>& batch, CKVRefreshRetries& pending, int64_t now,
                                      int64_t today)
{
    batch.clear();
    if (held.Empty())
        return true;
    // While the answers are merged their failures are the item's: the run's
    // error state is set back when the merge ends, whichever way it ends
    // (an exception other than a database error leaves to the step).
    struct ItemMerge {
        CKVWebService& self;
        const bool failed;
        const std::string error;
        const CKVPortalFailure failure;
        const uint64_t refreshes;
        bool ended = false;
        explicit ItemMerge(CKVWebService& s)
            : self(s), failed(s.m_Failed), error(s.f_LastError), failure(s.m_LastFailure), refreshes(s.m_FailedRefreshes)
        {
            self.m_ItemRequests = true;
        }
        void End()
        {
            if (ended)
                return;
            ended = true;
            self.m_ItemRequests = false;
            self.m_FailedRefreshes = refreshes;
            self.m_Failed = failed;
            self.f_LastError = error;
            self.m_LastFailure = failure;
        }
        ~ItemMerge() { End(); }
        ItemMerge(const ItemMerge&) = delete;
        ItemMerge& operator=(const ItemMerge&) = delete;
    };
    m_ItemDatabaseError.clear();
    ItemMerge merge(*this);
    std::vector<std::string> logLines;
    using Step = CKVHeldWrites<FetchedItem>::eStep;
    try {
        batch = held.WriteAll(*m_DataBase, [&](FetchedItem& item) {
            m_ItemGuid = item.guid;
            m_ItemKeyColumn = items.guidColumn;
            for (size_t i = 0; i < item.answers.size() && m_ItemDatabaseError.empty(); ++i) {
                const eHeldOutcome outcome = MergeHeldAnswer(item.answers[i]);
                if (!m_ItemDatabaseError.empty())
                    break;
                if (outcome == eHeldOutcome::kEmpty)
                    item.empty = JoinNames(item.empty, item.names[i]);
                else if (outcome == eHeldOutcome::kFailed)
                    item.failed = JoinNames(item.failed, item.names[i]);
            }
            if (!m_ItemDatabaseError.empty())
                return Step::kDiscard;
            if (item.failed.empty() && item.missing.empty() && item.empty.empty() &&
                !ItemStoredWithContent(items, item.guid))
                item.empty = "no content stored";
            item.stored = item.failed.empty() && item.missing.empty() && item.empty.empty();
            if (item.stored) {
                pending.Forget(items.listTable, item.guid);
            } else {
                pending.Keep(items.listTable, item.guid, true, now);
                if ((!item.missing.empty() || !item.empty.empty()) &&
                    pending.MissingLogDue(items.listTable, item.guid, today)) {
                    std::string what = item.missing.empty() ? std::string() : "HTTP 404: " + item.missing;
                    if (!item.empty.empty())
                        what = JoinNames(what, "an empty answer: " + item.empty);
                    logLines.push_back(std::string(items.listTable) + " item " + EscapeControlChars(item.guid) +
                                       " is missing on the portal (" + what + ").");
                }
            }
            return Step::kNext;
        });
    } catch (const SQLite::ExceptionThrow& e) {
        FailOnDatabase(e);
    }
    merge.End();
    if (!m_ItemDatabaseError.empty()) {
        // The step fails as for any database error, told in its own words
        // (a full disk as a full disk, not as a failed request).
        f_LastError = m_ItemDatabaseError;
        m_Failed = true;
        RecordFailure(CKVPortalFailure::eKind::kOwnText, AnsiToWide(m_ItemDatabaseError));
        EmitPlainError();
        batch.clear();
        return false;
    }
    for (const std::string& line : logLines)
        CLogger::Warning(line);
    return true;
}

void CKVWebService::UpdateListedItems(const ListedItems& items)
{
    CKVRefreshRetries pending(*m_DataBase, m_Resources);
    pending.Prepare();
    // An act the list marks deleted, or no longer holds, needs nothing more.
    pending.ForgetUnlisted(items.listTable, items.guidColumn);
    const int64_t now = CKVRefreshRetries::Now();
    const int64_t due = pending.CountDue(items.listTable, now);
    const std::vector<std::string> guids = pending.Due(items.listTable, now, m_MaxListedPerRefresh);
    if (guids.empty())
        return;
    for (const std::string& scheme : items.schemes)
        RunBeforeLoopSql(scheme);
    const int64_t today = CKVRefreshRetries::Today();
    std::vector<std::string> unstored;
    int silent = 0;
    size_t asked = 0;
    bool budgetSpent = false;
    // Items fetched whole and not yet written: written together once they
    // are many or large enough or the first waited long enough, and at the
    // end, never while a request waits.
    CKVHeldWrites<FetchedItem> held({m_PageRowsPerWrite, kItemBytesPerWrite, m_PagesWriteAfter});
    std::vector<FetchedItem> batch;
    const auto store = [&] {
        const bool ok = StoreFetchedItems(items, held, batch, pending, now, today);
        for (const FetchedItem& item : batch) {
            if (item.stored)
                continue;
            ++m_PendingItemCount;
            if (m_PendingItems.size() < kMaxNamedPending)
                m_PendingItems.push_back(std::string(items.listTable) + " " + item.guid);
            if (!item.failed.empty())
                unstored.push_back(item.guid + " (" + item.failed + ")");
        }
        batch.clear();
        return ok;
    };
    // The budget is the run's, shared by its lists; a list refreshed alone
    // has its own.
    const bool budgetBegun = m_ItemsStarted.has_value();
    if (!budgetBegun)
        m_ItemsStarted = std::chrono::steady_clock::now();
    const auto started = *m_ItemsStarted;
    for (const std::string& guid : guids) {
        if (!m_LoggedIn || m_AbortTransfers || m_StepBroken || silent >= kMaxSilentItems)
            break;  // the items not asked for stay due as they are
        if ((asked > 0 || budgetBegun) && std::chrono::steady_clock::now() - started >= m_ItemsTimeBudget) {
            budgetSpent = true;  // the rest wait for the next refresh, their waits unchanged
            break;
        }
        ++asked;
        // The item stays pending until every request of it stored what it
        // asked for. What the portal did not give (an error, no answer, a
        // 404, an empty answer) is the item's: it waits for its back-off,
        // and the refresh goes on. A database error is the refresh's.
        const bool failedBefore = m_Failed;
        const std::string errorBefore = f_LastError;
        const CKVPortalFailure failureBefore = m_LastFailure;
        const uint64_t refreshesBefore = m_FailedRefreshes;
        m_ItemDatabaseError.clear();
        m_ItemRequests = true;
        FetchedItem item;
        item.guid = guid;
        bool answered = false;
        bool sessionLost = false;
        size_t requested = 0;
        m_ItemGuid = guid;
        m_ItemKeyColumn = items.guidColumn;
        // The answers are fetched with no write open; each waits with the
        // name of its request.
        {
            struct Holding {
                std::vector<HeldAnswer>*& place;
                Holding(std::vector<HeldAnswer>*& p, std::vector<HeldAnswer>* answers) : place(p) { place = answers; }
                ~Holding() { place = nullptr; }
            } holding(m_HeldAnswers, &item.answers);
            for (const auto& [request, name] : items.requests) {
                const uint64_t before = m_FailedRefreshes;
                const size_t heldBefore = item.answers.size();
                bool notFound = false;
                m_EmptyAnswer = false;
                m_FetchNoAnswer = eNoAnswer::kNone;
                m_cURL.m_HttpStatus = 0;
                (this->*request)(guid, &notFound);
                ++requested;
                CLOG(TRACE, "default") << items.listTable << " item " << EscapeControlChars(guid) << ": " << name
                                       << " asked";
                if (item.answers.size() > heldBefore)
                    item.names.push_back(name);
                answered = answered || m_FetchNoAnswer == eNoAnswer::kNone;
                if (m_EmptyAnswer)
                    item.empty = JoinNames(item.empty, name);
                else if (notFound)
                    item.missing = JoinNames(item.missing, name);
                else if (m_FailedRefreshes != before)
                    item.failed = JoinNames(item.failed, name);
                // The session refused, or no connection to the portal at
                // all: the refresh's failure, not the item's.
                sessionLost = m_FailedRefreshes != before &&
                              (m_cURL.m_HttpStatus == 401 || m_FetchNoAnswer == eNoAnswer::kCouldNotConnect);
                if (!m_ItemDatabaseError.empty() || m_StepBroken || !m_LoggedIn || sessionLost || m_AbortTransfers)
                    break;
                // A request the portal did not answer in time: the item's
                // other requests would most likely wait as long; it waits
                // for its back-off instead.
                if (m_FetchNoAnswer == eNoAnswer::kTimedOut)
                    break;
            }
        }
        m_ItemRequests = false;
        // The run was stopped under the item, or before its last request:
        // not the item's failure. It stays due as it was.
        const bool stopped = m_AbortTransfers && (!item.failed.empty() || requested < items.requests.size());
        if (!m_ItemDatabaseError.empty() || m_StepBroken) {
            if (!m_ItemDatabaseError.empty()) {
                f_LastError = m_ItemDatabaseError;
                m_Failed = true;
                EmitPlainError();
            }
            break;
        }
        if (stopped)
            break;  // the run's end, and the step's
        if (sessionLost) {
            // The step fails with the session's failure, told as the
            // request told it; no item's wait moves.
            EmitError();
            break;
        }
        m_FailedRefreshes = refreshesBefore;
        m_Failed = failedBefore;
        f_LastError = errorBefore;
        m_LastFailure = failureBefore;
        if (!m_LoggedIn)
            break;  // nothing was asked: the item is not to blame
        silent = answered ? 0 : silent + 1;
        size_t bytes = 0;
        for (const HeldAnswer& answer : item.answers)
            bytes += answer.answer.size();
        if (held.Hold(std::move(item), 1, bytes) && !store())
            break;
    }
    store();
    m_ItemRequests = false;
    if (!m_PlanRunning)
        m_ItemsStarted.reset();
    for (const std::string& scheme : items.schemes)
        RunAfterLoopSql(scheme);
    if (!unstored.empty()) {
        std::string named;
        for (size_t i = 0; i < unstored.size() && i < kMaxNamedPending; ++i)
            named = JoinNames(named, EscapeControlChars(unstored[i]));
        if (unstored.size() > kMaxNamedPending)
            named += " and " + std::to_string(unstored.size() - kMaxNamedPending) + " more";
        CLogger::Warning(std::to_string(unstored.size()) + " items of " + items.listTable +
                         " were not given by the portal and are asked for again after their back-off: " + named +
                         ".");
    }
    if (due > static_cast<int64_t>(asked))
        CLogger::Info(std::to_string(due - static_cast<int64_t>(asked)) + " more items of " + items.listTable +
                      " are asked for by the next refreshes (at most " + std::to_string(m_MaxListedPerRefresh) +
                      " a refresh" + (budgetSpent ? ", this one's time for them is spent" : "") + ").");
}
