#include "DataQueryMerge.h"

#include <algorithm>

#include <string>
#include <vector>

#include "KVResourceDataWorker.h"
#include "SQLiteCpp/Database.h"
#include "SQLiteCpp/Statement.h"
#include "shared/TextConv.h"

namespace {

// One row of DataQuery, texts in the ANSI code page.
struct QueryRow {
    int32_t id = -1;
    int32_t idInstallPoint = -1;
    std::string query;
    std::string dataType;
};

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return ToLowerA(a) == ToLowerA(b);
}

std::string TextColumn(const SQLite::Statement& s, const char* name)
{
    return Utf8ToAnsi(s.getColumn(name).getString());
}

std::vector<QueryRow> LoadQueries(SQLite::Database& db)
{
    std::vector<QueryRow> rows;
    try {
        SQLite::Statement s(db, "select * from DataQuery;");
        while (s.executeStep()) {
            QueryRow row;
            row.id = static_cast<int32_t>(s.getColumn("ID").getInt64());
            row.idInstallPoint = s.getColumn("IdInstallPoint").getInt();
            row.query = TextColumn(s, "Query");
            row.dataType = TextColumn(s, "DataType");
            rows.push_back(std::move(row));
        }
    } catch (const SQLite::ExceptionThrow&) {
        // Keeps the rows read so far.
    }
    return rows;
}

}  // namespace

bool MergeDataQueries(CKVResourceDataWorker* resources)
{
    SQLite::Database* db = g_pDataBase;
    if (!db || !resources)
        return false;
    try {
        if (!db->IsTableExist("TmpDataQuery"))
            return false;
        db->ExecScript(false, L"DROP TRIGGER IF EXISTS Update_DataQuery;");
        std::string select;
        if (!resources->GetText(select, "/Sql/Selects/GetGrTmpDataQuery.sql"))
            return false;
        std::string insert;
        std::vector<QueryRow> queries = LoadQueries(*db);

        SQLite::Statement incoming(*db, AnsiToUtf8(select));
        while (incoming.executeStep()) {
            QueryRow row;
            row.idInstallPoint = incoming.getColumn("IdInstallPoint").getInt();
            row.query = TextColumn(incoming, "Query");
            row.dataType = TextColumn(incoming, "DataType");

            QueryRow* found = nullptr;
            for (auto& q : queries) {
                if (q.idInstallPoint == row.idInstallPoint && EqualNoCase(q.dataType, row.dataType)) {
                    found = &q;
                    break;
                }
            }
            if (found) {
                if (!EqualNoCase(found->query, row.query)) {
                    SQLite::Statement update(*db, "UPDATE DataQuery SET     Query = :Query WHERE Id=" +
                                                      std::to_string(found->id) + ";");
                    update.bind(":Query", AnsiToUtf8(row.query));
                    update.exec();
                    db->exec("UPDATE DataQuery SET     IsExecuted = 0 WHERE Id=" + std::to_string(found->id) + ";");
                }
                continue;
            }
            if (insert.empty() && !resources->GetText(insert, "/Sql/Updates/InsertDataQuery.sql"))
                return false;
            int32_t next = 0;
            for (const auto& q : queries)
                next = std::max(next, q.id + 1);
            row.id = next;
            SQLite::Statement add(*db, AnsiToUtf8(insert));
            add.bind(":ID", row.id);
            add.bind(":IdInstallPoint", row.idInstallPoint);
            add.bind(":Query", AnsiToUtf8(row.query));
            add.bind(":DataType", AnsiToUtf8(row.dataType));
            add.exec();
            queries.push_back(std::move(row));
        }
        return true;
    } catch (const SQLite::ExceptionThrow&) {
    } catch (const std::exception&) {
    }
    return false;
}
