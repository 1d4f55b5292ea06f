#include "rest/KVRefreshRetries.h"

#include <algorithm>
#include <ctime>
#include <mutex>

#include "KVResourceDataWorker.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

namespace {

constexpr const char kTable[] = "GUID_CACHE";
constexpr const char kCreateScript[] = "/Sql/CreateTables/GUID_CACHE.SQL";
constexpr const char kUniqueIndex[] = "UX_GUID_CACHE_GUID_TABLENAME";
// Columns added after the table's first version, with their definitions.
constexpr const char* kAddedColumns[][2] = {{"FAILEDRUNS", "INTEGER NOT NULL DEFAULT 0"},
                                            {"MISSINGLOGGED", "INTEGER NOT NULL DEFAULT -1"},
                                            {"NEXTTRY", "INTEGER NOT NULL DEFAULT 0"}};
// The items of a list that are due at ?2: those whose wait is over, and
// those whose wait ends further ahead than the longest wait (?3): a clock
// set back, or one that was ahead when the wait was written, parks no item
// longer than that.
constexpr const char kDueWhere[] =
    " where TABLENAME = ?1 and GUID is not null and GUID <> '' and (NEXTTRY <= ?2 or NEXTTRY > ?3)";

// True when the table has a unique index over exactly (GUID, TABLENAME).
bool HasUniqueKey(SQLite::Database& db)
{
    std::vector<std::string> unique;
    {
        SQLite::Statement indexes(db, std::string("pragma index_list(") + kTable + ");");
        while (indexes.executeStep())
            if (indexes.getColumn("unique").getInt() != 0)
                unique.push_back(indexes.getColumn("name").getString());
    }
    for (const std::string& index : unique) {
        std::vector<std::string> columns;
        SQLite::Statement info(db, "pragma index_info(\"" + index + "\");");
        while (info.executeStep())
            columns.push_back(info.getColumn("name").getString());
        std::sort(columns.begin(), columns.end());
        if (columns == std::vector<std::string>{"GUID", "TABLENAME"})
            return true;
    }
    return false;
}

}  // namespace

CKVRefreshRetries::CKVRefreshRetries(SQLite::Database& db, CKVResourceDataWorker* resources)
    : m_db(db), m_resources(resources)
{
}

void CKVRefreshRetries::Prepare()
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_db.WriterLock());
    if (!m_db.IsTableExist(kTable)) {
        std::string script;
        if (!m_resources || !m_resources->GetText(script, kCreateScript) || script.empty())
            SQLite::Raise(std::string("The resource archive has no ") + kCreateScript + ".");
        m_db.exec(AnsiToUtf8(script));
        return;
    }
    std::vector<std::string> present;
    {
        SQLite::Statement columns(m_db, std::string("pragma table_info(") + kTable + ");");
        while (columns.executeStep())
            present.push_back(columns.getColumn("name").getString());
    }
    for (const auto& [name, definition] : kAddedColumns) {
        if (std::find(present.begin(), present.end(), name) == present.end())
            m_db.exec(std::string("alter table ") + kTable + " add column " + name + " " + definition + ";");
    }
    if (!HasUniqueKey(m_db)) {
        // A table made without its index may hold an item twice: the first
        // of each stays.
        m_db.exec(std::string("delete from ") + kTable + " where ID not in (select min(ID) from " + kTable +
                  " group by GUID, TABLENAME);");
        m_db.exec(std::string("drop index if exists ") + kUniqueIndex + ";");
        m_db.exec(std::string("create unique index ") + kUniqueIndex + " on " + kTable + " (GUID, TABLENAME);");
    }
}

std::vector<std::string> CKVRefreshRetries::Due(const std::string& list, int64_t now, size_t limit)
{
    std::vector<std::string> guids;
    SQLite::Statement query(m_db, std::string("select GUID from ") + kTable + kDueWhere +
                                      " order by FAILEDRUNS, ID limit ?4;");
    query.bind(1, list);
    query.bind(2, now);
    query.bind(3, now + kMaxBackOffSeconds);
    query.bind(4, static_cast<int64_t>(limit));
    while (query.executeStep())
        guids.push_back(query.getColumn(0).getString());
    return guids;
}

int64_t CKVRefreshRetries::Count(const std::string& list)
{
    SQLite::Statement query(m_db, std::string("select count(*) from ") + kTable +
                                      " where TABLENAME = ? and GUID is not null;");
    query.bind(1, list);
    return query.executeStep() ? query.getColumn(0).getInt64() : 0;
}

int64_t CKVRefreshRetries::CountDue(const std::string& list, int64_t now)
{
    SQLite::Statement query(m_db, std::string("select count(*) from ") + kTable + kDueWhere + ";");
    query.bind(1, list);
    query.bind(2, now);
    query.bind(3, now + kMaxBackOffSeconds);
    return query.executeStep() ? query.getColumn(0).getInt64() : 0;
}

void CKVRefreshRetries::KeepListed(const std::string& list, const std::string& table, const std::string& column,
                                   int64_t after, int64_t changedAbove)
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_db.WriterLock());
    // The names come from the program's own list of lists, never from an
    // answer.
    // An item listed again with its row changed on the portal (a row version
    // above every one the list held) is due at once; one served again
    // unchanged (the list's row version held below a refused row) keeps its
    // wait.
    SQLite::Statement again(m_db, std::string("update ") + kTable +
                                      " set NEXTTRY = 0 where TABLENAME = ?1 and GUID in (select g.\"" + column +
                                      "\" from \"" + table + "\" g where g.rowid > ?2 and g.\"" + column +
                                      "\" in (select l.\"" + column + "\" from \"" + list + "\" l where l.RowVer > ?3));");
    again.bind(1, list);
    again.bind(2, after);
    again.bind(3, changedAbove);
    again.exec();
    SQLite::Statement keep(m_db, std::string("insert or ignore into ") + kTable + " (GUID, TABLENAME) select \"" +
                                     column + "\", ? from \"" + table + "\" where rowid > ? and \"" + column +
                                     "\" is not null and \"" + column + "\" <> '' order by rowid;");
    keep.bind(1, list);
    keep.bind(2, after);
    keep.exec();
}

void CKVRefreshRetries::Keep(const std::string& list, const std::string& guid, bool unstored, int64_t now)
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_db.WriterLock());
    SQLite::Statement keep(m_db, std::string("insert or ignore into ") + kTable + " (GUID, TABLENAME) values (?, ?);");
    keep.bind(1, guid);
    keep.bind(2, list);
    keep.exec();
    if (!unstored)
        return;
    int64_t runs = 0;
    {
        SQLite::Statement read(m_db, std::string("select FAILEDRUNS from ") + kTable +
                                         " where GUID = ? and TABLENAME = ?;");
        read.bind(1, guid);
        read.bind(2, list);
        if (read.executeStep())
            runs = read.getColumn(0).getInt64();
    }
    runs = std::max<int64_t>(runs, 0) + 1;
    SQLite::Statement failed(m_db, std::string("update ") + kTable +
                                       " set FAILEDRUNS = ?, NEXTTRY = ? where GUID = ? and TABLENAME = ?;");
    failed.bind(1, runs);
    failed.bind(2, now + BackOffSeconds(runs));
    failed.bind(3, guid);
    failed.bind(4, list);
    failed.exec();
}

void CKVRefreshRetries::Forget(const std::string& list, const std::string& guid)
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_db.WriterLock());
    SQLite::Statement forget(m_db, std::string("delete from ") + kTable + " where GUID = ? and TABLENAME = ?;");
    forget.bind(1, guid);
    forget.bind(2, list);
    forget.exec();
}

int64_t CKVRefreshRetries::ForgetUnlisted(const std::string& list, const std::string& column)
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_db.WriterLock());
    if (!m_db.IsTableExist(list))
        return 0;
    // The names come from the program's own list of lists.
    SQLite::Statement forget(m_db, std::string("delete from ") + kTable + " where TABLENAME = ? and (GUID is null or GUID not in (select l.\"" +
                                       column + "\" from \"" + list + "\" l where l.\"" + column +
                                       "\" is not null and ifnull(l.IsDeleted, 0) = 0));");
    forget.bind(1, list);
    return forget.exec();
}

bool CKVRefreshRetries::MissingLogDue(const std::string& list, const std::string& guid, int64_t day)
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_db.WriterLock());
    SQLite::Statement note(m_db, std::string("update ") + kTable +
                                     " set MISSINGLOGGED = ? where GUID = ? and TABLENAME = ? and MISSINGLOGGED <> ?;");
    note.bind(1, day);
    note.bind(2, guid);
    note.bind(3, list);
    note.bind(4, day);
    return note.exec() > 0;
}

bool CKVRefreshRetries::RefusalLogDue(const std::string& table, int64_t day)
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_db.WriterLock());
    SQLite::Statement keep(m_db, std::string("insert or ignore into ") + kTable + " (GUID, TABLENAME) values (?, ?);");
    keep.bind(1, table);
    keep.bind(2, kRefusedRowsList);
    keep.exec();
    return MissingLogDue(kRefusedRowsList, table, day);
}

bool CKVRefreshRetries::IsPending(SQLite::Database& db, const std::string& list, const std::string& guid)
{
    if (!db.IsTableExist(kTable))
        return false;
    SQLite::Statement query(db, std::string("select exists (select 1 from ") + kTable +
                                    " where TABLENAME = ? and GUID = ?);");
    query.bind(1, list);
    query.bind(2, guid);
    return query.executeStep() && query.getColumn(0).getInt() != 0;
}

int64_t CKVRefreshRetries::CountAllPending(SQLite::Database& db)
{
    if (!db.IsTableExist(kTable))
        return 0;
    SQLite::Statement query(db, std::string("select count(*) from ") + kTable +
                                    " where TABLENAME <> ? and GUID is not null and GUID <> '';");
    query.bind(1, kRefusedRowsList);
    return query.executeStep() ? query.getColumn(0).getInt64() : 0;
}

int64_t CKVRefreshRetries::BackOffSeconds(int64_t failedRuns)
{
    int64_t wait = kFirstBackOffSeconds;
    for (int64_t run = 1; run < failedRuns && wait < kMaxBackOffSeconds; ++run)
        wait *= 2;
    return std::min(wait, kMaxBackOffSeconds);
}

int64_t CKVRefreshRetries::Now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

int64_t CKVRefreshRetries::Today()
{
    return Now() / 86400;
}
