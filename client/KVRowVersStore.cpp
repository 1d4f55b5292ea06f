/*
 * Keeps one version number per table name in a database table, with a copy in memory that answers
 * reads. The constructor creates the table if needed and loads its rows; GetRowVer then looks only
 * at the cache, while SetRowVer changes both cache and table. m_records owns the records and
 * m_byName points into them, so the two must change together under m_mutex.
 */
#include "KVRowVersStore.h"

#include "KVResourceDataWorker.h"
#include "KVVariables.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

// CreateTable comes first because Load selects from the table. The connection is the global one at
// this moment and is not owned.
CRowVersStore::CRowVersStore(CKVResourceDataWorker* resources) : m_db(g_pDataBase), m_resources(resources)
{
    CreateTable();
    Load();
}

CRowVersStore::~CRowVersStore()
{
    Clear();
}

// Column names double as parameter names (":ID", ":TABLE_ROWVER"), so SetRowVer binds with ":"
// plus the same members.
std::string CRowVersStore::BuildUpsertSql() const
{
    return "INSERT OR REPLACE INTO  `" + DoubleBackquotes(m_tableName) + "` (" + QuoteSqlName(m_colId) + ", " + QuoteSqlName(m_colRowVer) +
           ", " + QuoteSqlName(m_colTableName) + ") VALUES( :" + m_colId + ", :" + m_colRowVer + ", :" + m_colTableName +
           "); ";
}

// The ID is left out; SetRowVer reads the one SQLite assigned with getLastInsertRowid.
std::string CRowVersStore::BuildInsertSql() const
{
    return "insert into `" + DoubleBackquotes(m_tableName) + "` (" + QuoteSqlName(m_colTableName) + ", " + QuoteSqlName(m_colRowVer) +
           ") VALUES( :" + m_colTableName + ", " + ":" + m_colRowVer + "); ";
}

int64_t CRowVersStore::GetRowVer(const std::string& tableName) const
{
    const std::string lower = ToLowerA(tableName);
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = m_byName.find(lower);
    return it == m_byName.end() ? -1 : it->second->rowVer;
}

bool CRowVersStore::SetRowVer(const std::string& tableName, int64_t rowVer)
{
    const std::string lower = ToLowerA(tableName);
    // Lock order: the connection's writer lock, then the cache.
    std::unique_lock<std::recursive_timed_mutex> writer(m_db->WriterLock());
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_byName.find(lower);
    if (it == m_byName.end()) {
        // Another program on the database (the window beside "kolvane -imp")
        // may have written the table's first row version since this cache
        // was read: that row is the one to set.
        SQLite::Statement stored(*m_db, "select " + QuoteSqlName(m_colId) + " from `" + DoubleBackquotes(m_tableName) +
                                            "` where " + QuoteSqlName(m_colTableName) + " = ?;");
        stored.bind(1, lower);
        // Only the ID is taken from the row. With the iterator now set, the insert below is
        // skipped and the row is rewritten with the new version.
        if (stored.executeStep()) {
            auto record = std::make_unique<Record>();
            record->id = stored.getColumn(0).getInt64();
            record->rowVer = rowVer;
            record->tableName = lower;
            it = m_byName.emplace(lower, record.get()).first;
            m_records.push_back(std::move(record));
        }
    }
    if (it == m_byName.end()) {
        SQLite::Statement insert(*m_db, BuildInsertSql());
        insert.bind((":" + m_colTableName).c_str(), lower);
        insert.bind((":" + m_colRowVer).c_str(), rowVer);
        insert.exec();
        // Read while the writer lock is still held, so that an insert by another writer cannot
        // change the value first.
        const int64_t id = m_db->getLastInsertRowid();
        if (id > 0) {
            auto record = std::make_unique<Record>();
            record->id = id;
            record->rowVer = rowVer;
            record->tableName = lower;
            m_byName[lower] = record.get();
            m_records.push_back(std::move(record));
        }
        return true;
    }
    Record* record = it->second;
    record->rowVer = rowVer;
    SQLite::Statement upsert(*m_db, BuildUpsertSql());
    upsert.bind((":" + m_colId).c_str(), record->id);
    upsert.bind((":" + m_colRowVer).c_str(), rowVer);
    upsert.bind((":" + m_colTableName).c_str(), record->tableName);
    upsert.exec();
    return true;
}

void CRowVersStore::CreateTable()
{
    try {
        if (m_db->IsTableExist(m_tableName))
            return;
        std::string script;
        if (!m_resources || !m_resources->GetText(script, "/Sql/CreateTables/RowVers.sql") || script.empty())
            return;
        // The script is stored in the ANSI code page, while SQLite takes UTF-8.
        m_db->exec(AnsiToUtf8(script));
    } catch (const SQLite::ExceptionThrow&) {
    } catch (const std::exception&) {
    }
}

// Adds to what the cache holds without emptying it, so call Clear before loading again. If a name
// is stored twice, the row read last answers for it.
void CRowVersStore::Load()
{
    SQLite::Statement query(*m_db, "select * from " + m_tableName);
    std::lock_guard<std::mutex> guard(m_mutex);
    while (query.executeStep()) {
        auto record = std::make_unique<Record>();
        record->tableName = query.getColumn(m_colTableName.c_str()).getText("");
        record->rowVer = query.getColumn(m_colRowVer.c_str()).getInt64();
        record->id = query.getColumn(m_colId.c_str()).getInt64();
        m_byName[record->tableName] = record.get();
        m_records.push_back(std::move(record));
    }
}

void CRowVersStore::Clear()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // The map goes first, as its pointers lead into m_records.
    m_byName.clear();
    m_records.clear();
}
