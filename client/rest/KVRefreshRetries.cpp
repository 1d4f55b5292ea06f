#include "rest/KVRefreshRetries.h"

#include <mutex>

#include "KVResourceDataWorker.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

namespace {

constexpr const char kTable[] = "GUID_CACHE";
constexpr const char kCreateScript[] = "/Sql/CreateTables/GUID_CACHE.SQL";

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
    SQLite::Statement columns(m_db, std::string("pragma table_info(") + kTable + ");");
    while (columns.executeStep())
        if (columns.getColumn("name").getString() == "FAILEDRUNS")
            return;
    m_db.exec(std::string("alter table ") + kTable + " add column FAILEDRUNS INTEGER NOT NULL DEFAULT 0;");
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

int64_t CKVRefreshRetries::Keep(const std::string& list, const std::string& guid, bool failedRun)
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_db.WriterLock());
    SQLite::Statement keep(m_db, std::string("insert or ignore into ") + kTable +
                                     " (GUID, TABLENAME, FAILEDRUNS) values (?, ?, 0);");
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
    SQLite::Statement count(m_db, std::string("select FAILEDRUNS from ") + kTable + " where GUID = ? and TABLENAME = ?;");
    count.bind(1, guid);
    count.bind(2, list);
    return count.executeStep() ? count.getColumn(0).getInt64() : 0;
}

void CKVRefreshRetries::Forget(const std::string& list, const std::string& guid)
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_db.WriterLock());
    SQLite::Statement forget(m_db, std::string("delete from ") + kTable + " where GUID = ? and TABLENAME = ?;");
    forget.bind(1, guid);
    forget.bind(2, list);
    forget.exec();
}
