#include "rest/KVRefreshRetries.h"

#include <ctime>
#include <mutex>

#include "KVResourceDataWorker.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

namespace {

constexpr const char kTable[] = "GUID_CACHE";
constexpr const char kCreateScript[] = "/Sql/CreateTables/GUID_CACHE.SQL";
// Columns added after the table's first version, with their definitions.
constexpr const char* kAddedColumns[][2] = {{"FAILEDRUNS", "INTEGER NOT NULL DEFAULT 0"},
                                            {"MISSINGLOGGED", "INTEGER NOT NULL DEFAULT -1"}};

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
    SQLite::Statement columns(m_db, std::string("pragma table_info(") + kTable + ");");
    while (columns.executeStep())
        present.push_back(columns.getColumn("name").getString());
    for (const auto& [name, definition] : kAddedColumns) {
        bool found = false;
        for (const std::string& column : present)
            found = found || column == name;
        if (!found)
            m_db.exec(std::string("alter table ") + kTable + " add column " + name + " " + definition + ";");
    }
}

std::vector<std::string> CKVRefreshRetries::Kept(const std::string& list, size_t limit)
{
    std::vector<std::string> guids;
    SQLite::Statement query(m_db, std::string("select GUID from ") + kTable +
                                      " where TABLENAME = ? and GUID is not null order by ID limit ?;");
    query.bind(1, list);
    query.bind(2, static_cast<int64_t>(limit));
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

void CKVRefreshRetries::KeepListed(const std::string& list, const std::string& table, const std::string& column,
                                   int64_t after)
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_db.WriterLock());
    // The names come from the program's own list of lists, never from an
    // answer.
    SQLite::Statement keep(m_db, std::string("insert or ignore into ") + kTable + " (GUID, TABLENAME) select \"" +
                                     column + "\", ? from \"" + table + "\" where rowid > ? and \"" + column +
                                     "\" is not null order by rowid;");
    keep.bind(1, list);
    keep.bind(2, after);
    keep.exec();
}

void CKVRefreshRetries::Keep(const std::string& list, const std::string& guid, bool failedRun)
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_db.WriterLock());
    SQLite::Statement keep(m_db, std::string("insert or ignore into ") + kTable + " (GUID, TABLENAME) values (?, ?);");
    keep.bind(1, guid);
    keep.bind(2, list);
    keep.exec();
    if (failedRun) {
        SQLite::Statement failed(m_db, std::string("update ") + kTable +
                                           " set FAILEDRUNS = FAILEDRUNS + 1 where GUID = ? and TABLENAME = ?;");
        failed.bind(1, guid);
        failed.bind(2, list);
        failed.exec();
    }
}

void CKVRefreshRetries::Forget(const std::string& list, const std::string& guid)
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_db.WriterLock());
    SQLite::Statement forget(m_db, std::string("delete from ") + kTable + " where GUID = ? and TABLENAME = ?;");
    forget.bind(1, guid);
    forget.bind(2, list);
    forget.exec();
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

int64_t CKVRefreshRetries::Today()
{
    return static_cast<int64_t>(std::time(nullptr)) / 86400;
}
