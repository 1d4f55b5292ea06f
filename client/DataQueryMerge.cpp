/*
 * Reads the incoming queries through a select script from the resources and compares each with the
 * list loaded from DataQuery, keyed by install point and data type. A pair the list lacks is
 * added, a known pair with another text gets the new text and is marked not executed, and an
 * unchanged one is left alone. The list is loaded once, before the first incoming row is read.
 */
#include "DataQueryMerge.h"

#include <string>

#include "DataGapList.h"
#include "KVResourceDataWorker.h"
#include "SQLiteCpp/Database.h"
#include "SQLiteCpp/Statement.h"
#include "shared/TextConv.h"

namespace {

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return ToLowerA(a) == ToLowerA(b);
}

std::string TextColumn(const SQLite::Statement& s, const char* name)
{
    return Utf8ToAnsi(s.getColumn(name).getString());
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
        CDataQueryList queries(resources);
        queries.Load();

        SQLite::Statement incoming(*db, AnsiToUtf8(select));
        while (incoming.executeStep()) {
            const int32_t idInstallPoint = incoming.getColumn("IdInstallPoint").getInt();
            const std::string query = TextColumn(incoming, "Query");
            const std::string dataType = TextColumn(incoming, "DataType");
            if (auto found = queries.FindByDataType(idInstallPoint, dataType)) {
                // Letter case alone is no change: "SELECT 1" against "select 1" leaves the row and
                // its executed mark as they are.
                if (!EqualNoCase(found->Query, query)) {
                    found->UpdateQuery(query);
                    found->ResetExecuted();
                }
                continue;
            }
            queries.AddQuery(idInstallPoint, dataType, query);
        }
        return true;
    } catch (const SQLite::ExceptionThrow&) {
    } catch (const std::exception&) {
    }
    return false;
}
