/*
 * Copies the DataGap and DataQuery tables into lists of shared items, searches those lists and
 * writes single changes back through g_pDataBase. Searches look only at memory, so Load has to run
 * before they can find stored rows. Text is kept in the ANSI code page in memory and converted to
 * UTF-8 when written. Loading and updating pass over database errors, whereas AddQuery lets them
 * reach its caller.
 */
#include "DataGapList.h"

#include <exception>

#include "KVStoreHelpers.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

namespace Osprin::models {

// The position in kNames is the enum value, so the order of names must follow eImportDataType.
// "GoodsSale" is lowered to "goodssale", found at index 5 and returned as value 5; text not in the
// table gives Unknown.
eImportDataType ImportDataTypeFromText(const std::string& text)
{
    static const char* const kNames[] = {"unknown",       "department", "goods",        "goodsmovetotal",
                                         "goodspurchase", "goodssale",  "stockbalance", "supplier"};
    const std::string lower = ToLowerA(text);
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(kNames)); ++i)
        if (lower == kNames[i])
            return static_cast<eImportDataType>(i);
    return Unknown;
}

}  // namespace Osprin::models

namespace {

bool SameTextIgnoringCase(const std::string& a, const std::string& b)
{
    // Widening first lets the case be folded on characters rather than on bytes of the code page.
    return ToLowerW(AnsiToWide(a)) == ToLowerW(AnsiToWide(b));
}

// Runs the query and hands each row to the reader; any error ends the load.
template <class Reader>
void LoadRows(const char* query, Reader&& read)
{
    if (!g_pDataBase)
        return;
    try {
        SQLite::Statement statement(*g_pDataBase, query);
        // The reader receives the statement itself, standing on the current row, so it must copy
        // the values out before the next step.
        while (statement.executeStep())
            read(statement);
    } catch (const SQLite::ExceptionThrow&) {
        // Logged by the wrapper; the rows read so far stay.
    } catch (const std::exception&) {
    }
}

}  // namespace

void CDataGapList::Load()
{
    // Columns are read by name, so their order in the table does not matter.
    LoadRows("select * from DataGap;", [this](SQLite::Statement& row) {
        auto item = std::make_shared<CDataGapItem>();
        item->ID = static_cast<int32_t>(row.getColumn("ID").getInt64());
        item->IdInstallPoint = row.getColumn("IdInstallPoint").getInt();
        item->DateFrom = row.getColumn("DateFrom").getInt64();
        item->DateTo = row.getColumn("DateTo").getInt64();
        item->DataType = ColumnAsAnsi(row.getColumn("DataType"));
        item->isExecuted = ColumnAsBool(row.getColumn("isExecuted"));
        // Added only after each field has been read: a row that fails halfway leaves no partly
        // filled item.
        Items.push_back(std::move(item));
    });
}

// Returns the first match in list order, or null. Types are compared after conversion, so asking
// for Unknown also finds items whose text is not recognised.
std::shared_ptr<CDataGapItem> CDataGapList::FindNotExecuted(int32_t idInstallPoint, int32_t dataType) const
{
    for (const auto& item : Items)
        if (item->IdInstallPoint == idInstallPoint && !item->isExecuted &&
            Osprin::models::ImportDataTypeFromText(item->DataType) == dataType)
            return item;
    return {};
}

bool CDataGapList::HasNotExecuted() const
{
    for (const auto& item : Items)
        if (!item->isExecuted)
            return true;
    return false;
}

bool CDataGapList::HasNotExecutedFor(int32_t idInstallPoint, int32_t dataType) const
{
    return FindNotExecuted(idInstallPoint, dataType) != nullptr;
}

// Writes the row only; the Query field of the item is not touched here.
void CDataQueryItem::UpdateQuery(const std::string& query)
{
    if (!g_pDataBase)
        return;
    try {
        SQLite::Statement statement(*g_pDataBase,
                                    "UPDATE DataQuery SET     Query = :Query WHERE Id=" + std::to_string(ID) + ";");
        // Binding keeps quotes inside the query text from ending the SQL literal.
        statement.bind(":Query", AnsiToUtf8(query));
        statement.exec();
    } catch (const SQLite::ExceptionThrow&) {
    } catch (const std::exception&) {
    }
}

void CDataQueryItem::ResetExecuted()
{
    if (!g_pDataBase)
        return;
    try {
        g_pDataBase->exec("UPDATE DataQuery SET     IsExecuted = 0 WHERE Id=" + std::to_string(ID) + ";");
    } catch (const SQLite::ExceptionThrow&) {
    } catch (const std::exception&) {
    }
}

namespace {

// True means the statement ran without an error, not that a row changed: an UPDATE that matches no
// Id also succeeds.
bool RunIgnoringErrors(const std::string& sql)
{
    if (!g_pDataBase)
        return false;
    try {
        g_pDataBase->exec(sql);
        return true;
    } catch (const SQLite::ExceptionThrow&) {
    } catch (const std::exception&) {
    }
    return false;
}

}  // namespace

void CDataGapItem::MarkExecuted()
{
    // The flag follows the database. If the write fails, the item stays pending and
    // FindNotExecuted can return it again.
    if (RunIgnoringErrors("UPDATE DataGap SET     IsExecuted = 1 WHERE Id=" + std::to_string(ID) + ";"))
        isExecuted = true;
}

void CDataQueryItem::MarkExecuted()
{
    if (RunIgnoringErrors("UPDATE DataQuery SET     IsExecuted = 1 WHERE Id=" + std::to_string(ID) + ";"))
        isExecuted = true;
}

void CDataQueryList::Load()
{
    LoadRows("select * from DataQuery;", [this](SQLite::Statement& row) {
        auto item = std::make_shared<CDataQueryItem>();
        item->ID = static_cast<int32_t>(row.getColumn("ID").getInt64());
        item->IdInstallPoint = row.getColumn("IdInstallPoint").getInt();
        item->Query = ColumnAsAnsi(row.getColumn("Query"));
        item->DataType = ColumnAsAnsi(row.getColumn("DataType"));
        item->isExecuted = ColumnAsBool(row.getColumn("isExecuted"));
        Items.push_back(std::move(item));
    });
}

std::shared_ptr<CDataQueryItem> CDataQueryList::FindNotExecuted(int32_t idInstallPoint, int32_t dataType) const
{
    for (const auto& item : Items)
        if (item->IdInstallPoint == idInstallPoint && !item->isExecuted &&
            Osprin::models::ImportDataTypeFromText(item->DataType) == dataType)
            return item;
    return {};
}

// Unlike FindNotExecuted, this also returns executed items and compares the type as text, so two
// unrecognised names stay distinct instead of both becoming Unknown.
std::shared_ptr<CDataQueryItem> CDataQueryList::FindByDataType(int32_t idInstallPoint, const std::string& dataType) const
{
    for (const auto& item : Items)
        if (item->IdInstallPoint == idInstallPoint && SameTextIgnoringCase(item->DataType, dataType))
            return item;
    return {};
}

// One above the largest ID in memory: 3, 7, 5 give 8, and an empty list gives 0. Rows that were
// not loaded are not considered, so Load must come first.
int32_t CDataQueryList::NextId() const
{
    if (Items.empty())
        return 0;
    int32_t largest = Items.front()->ID;
    for (const auto& item : Items)
        if (item->ID > largest)
            largest = item->ID;
    return largest + 1;
}

void CDataQueryList::AddQuery(int32_t idInstallPoint, const std::string& dataType, const std::string& query)
{
    auto item = std::make_shared<CDataQueryItem>();
    item->ID = NextId();
    item->IdInstallPoint = idInstallPoint;
    item->DataType = dataType;
    item->Query = query;
    Items.push_back(item);

    // A missing database is raised as an error here, not passed over as in UpdateQuery.
    if (!g_pDataBase)
        SQLite::Raise("No database.");
    // The script must contain the four parameters bound below under exactly these names.
    SQLite::Statement statement(*g_pDataBase, GetScriptText(m_resources, "/Sql/Updates/InsertDataQuery.sql"));
    statement.bind(":ID", item->ID);
    statement.bind(":IdInstallPoint", item->IdInstallPoint);
    // Stored as UTF-8 like every other writer of the table, so the text
    // reads back as it was given.
    statement.bind(":Query", AnsiToUtf8(item->Query));
    statement.bind(":DataType", AnsiToUtf8(item->DataType));
    statement.exec();
    statement.reset();
}
