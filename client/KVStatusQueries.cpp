/*
 * Runs one select per call and reads only its first row, so each answer reflects the database at
 * that moment and nothing is cached between calls. The act checks compare a count with zero, while
 * the budget check takes its SQL from the resource archive.
 */
#include "KVStatusQueries.h"

#include "KVResourceDataWorker.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

bool CStatusQueries::IsBudgetExpire()
{
    std::string script;
    if (m_resources)
        m_resources->GetText(script, "/Sql/Selects/GetBudgetExpire.sql");
    // A null reader leaves the script empty and so ends here too.
    if (script.empty())
        SQLite::Raise("The query GetBudgetExpire.sql is missing.");
    SQLite::Statement query(*m_db, AnsiToUtf8(script));
    if (!query.executeStep())
        return false;
    return query.getColumn("isExpire").getInt() > 0;
}

int64_t CStatusQueries::CountFirstColumn(const std::string& sql)
{
    SQLite::Statement query(*m_db, sql);
    // A count gives a row even for an empty table, so this 0 serves only a select that yields no
    // rows.
    if (!query.executeStep())
        return 0;
    return query.getColumn(0).getInt64();
}

int64_t CStatusQueries::GetProdActListLogCount()
{
    return CountFirstColumn("select count(*) from ProdActList_Log where isShow=1;");
}

int64_t CStatusQueries::GetGuidProdActLogCount()
{
    return CountFirstColumn("select count(*) from GuidProdAct_Log where isShow=1;");
}

bool CStatusQueries::HasNewActs()
{
    return GetProdActListLogCount() > 0;
}

bool CStatusQueries::HasNewActDetails()
{
    return GetGuidProdActLogCount() > 0;
}
