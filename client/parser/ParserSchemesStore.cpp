/*
 * Keeps two small tables as lists of heap items that the stores own: Load reads rows into items,
 * lookups and edits work on memory alone, and Save rewrites the whole table in one transaction. An
 * edit is therefore lost unless Save follows it. Both stores hold a reference to the database,
 * which must outlive them. Pointers they hand out stay valid only until the item is deleted or the
 * store is cleared.
 */
#include "parser/ParserSchemesStore.h"

#include "parser/ParserTypes.h"

#include "KVConnection.h"
#include "KVStoreHelpers.h"
#include "KVResourceDataWorker.h"
#include "KVTablesList.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

const char* const kInsertParserSchemesSql =
    "insert into ParserSchemes (ID, Name, TeplateFileName, Type, ParserGUID, Data) values (:ID, :Name, "
    ":TeplateFileName, :Type, :ParserGUID, :Data);";

namespace {

// Raises an error while the global database pointer is null, so that neither default constructor
// binds its reference to nothing.
SQLite::Database& ProgramDatabase()
{
    if (!g_pDataBase)
        SQLite::Raise("The database is not open");
    return *g_pDataBase;
}


}  // namespace

CParserSchemesStore::CParserSchemesStore() : CParserSchemesStore(ProgramDatabase())
{
    // The delegated constructor has already set the built-in statement; the resource text replaces
    // it only when it was read and is not empty.
    std::string sql;
    if (g_pResourceData && g_pResourceData->GetText(sql, "/Sql/Updates/InsertParserSchemes.sql") && !sql.empty())
        m_insertSql = sql;
}

CParserSchemesStore::CParserSchemesStore(SQLite::Database& db) : m_db(db), m_insertSql(kInsertParserSchemesSql) {}

CParserSchemesStore::~CParserSchemesStore()
{
    Clear();
}

// Also run by Load and the destructor, so item pointers kept from before a reload dangle
// afterwards.
void CParserSchemesStore::Clear()
{
    for (CParserSchemesItem* item : Items)
        delete item;
    Items.clear();
}

void CParserSchemesStore::Load()
{
    Clear();
    SQLite::Statement query(m_db, "select * from ParserSchemes;");
    while (query.executeStep()) {
        auto* item = new CParserSchemesItem;
        item->ID = query.getColumn("ID").getInt64();
        item->Name = Utf8ToWide(query.getColumn("Name").getText());
        item->TeplateFileName = Utf8ToWide(query.getColumn("TeplateFileName").getText());
        item->Type = query.getColumn("Type").getInt();
        item->ParserGUID = query.getColumn("ParserGUID").getText();
        SQLite::Column data = query.getColumn("Data");
        // SQLite's blob pointer lasts only until the next step, hence the copy. A NULL or empty
        // blob leaves Data empty.
        const auto* bytes = static_cast<const uint8_t*>(data.getBlob());
        int size = data.getBytes();
        if (bytes && size > 0)
            item->Data.assign(bytes, bytes + size);
        Items.push_back(item);
    }
}

void CParserSchemesStore::Save()
{
    // The table is emptied and refilled as one transaction (or as a part of
    // the caller's): a failure on the way leaves the schemes saved before.
    CStoreWrite transaction(m_db);
    m_db.exec("delete from ParserSchemes;");
    SQLite::Statement insert(m_db, m_insertSql);
    for (const CParserSchemesItem* item : Items) {
        insert.bind(":ID", item->ID);
        insert.bind(":Name", WideToUtf8(item->Name));
        insert.bind(":TeplateFileName", WideToUtf8(item->TeplateFileName));
        insert.bind(":Type", static_cast<int32_t>(item->Type));
        insert.bind(":ParserGUID", item->ParserGUID);
        // An empty vector may return a null data(), which SQLite would bind as NULL; the empty
        // literal stores a zero-length blob instead.
        insert.bind(":Data", item->Data.empty() ? static_cast<const void*>("") : item->Data.data(),
                    static_cast<int>(item->Data.size()));
        insert.exec();
        // SQLite refuses new bindings on a statement that has run until it is reset.
        insert.reset();
    }
    transaction.commit();
}

CParserSchemesItem* CParserSchemesStore::FindById(int id) const
{
    for (CParserSchemesItem* item : Items)
        if (item->ID == static_cast<int64_t>(id))
            return item;
    return nullptr;
}

std::vector<CParserSchemesItem*> CParserSchemesStore::GetByType(int type) const
{
    std::vector<CParserSchemesItem*> result;
    for (CParserSchemesItem* item : Items)
        if (item->Type == type)
            result.push_back(item);
    return result;
}

CParserSchemesItem* CParserSchemesStore::AddNew(const std::wstring& name)
{
    auto* item = new CParserSchemesItem;
    item->Name = name;
    // Numbered before joining the list: in an empty store GetNextId would otherwise see the item's
    // own -1 and return 0 instead of 1.
    item->ID = GetNextId(Items);
    Items.push_back(item);
    return item;
}

// Overwrites whatever ID the item had, as for a scheme just imported: with IDs 1, 2 and 7 held, it
// becomes 8. The item must come from new and not be in the store already, since Clear deletes each
// pointer it finds. Null is ignored.
void CParserSchemesStore::Add(CParserSchemesItem* item)
{
    if (!item)
        return;
    item->ID = GetNextId(Items);
    Items.push_back(item);
}

bool CParserSchemesStore::Rename(int id, const std::wstring& name)
{
    CParserSchemesItem* item = FindById(id);
    if (!item)
        return false;
    item->Name = name;
    return true;
}

// Leaves right after erase, which invalidates the iterator. If the largest ID goes, the next new
// item gets it again: after deleting 3 from 1, 2, 3 the next is 3.
void CParserSchemesStore::Delete(int id)
{
    for (auto it = Items.begin(); it != Items.end(); ++it) {
        if ((*it)->ID == static_cast<int64_t>(id)) {
            delete *it;
            Items.erase(it);
            return;
        }
    }
}

CParserParamsStore::CParserParamsStore() : m_db(ProgramDatabase())
{
    // The creation script is the one the table catalogue names.
    CKVTablesList tables(&m_db);
    // Without a catalogue record or an open resource archive the script stays empty, and Save then
    // raises an error before it drops the table.
    CKVTablesList::_TableRec* rec = tables.FindTable("ParserParams");
    if (rec && g_pResourceData)
        g_pResourceData->GetText(m_createSql, rec->m_CreateScript);
}

CParserParamsStore::CParserParamsStore(SQLite::Database& db, const std::string& createSql)
    : m_db(db), m_createSql(createSql)
{
}

CParserParamsStore::~CParserParamsStore()
{
    Clear();
}

void CParserParamsStore::Clear()
{
    for (CParserParamsItem* item : Items)
        delete item;
    Items.clear();
}

// Does not clear first, so call Clear before a reload; otherwise each stored row is held twice.
void CParserParamsStore::Load()
{
    SQLite::Statement query(m_db, "select * from ParserParams;");
    while (query.executeStep()) {
        auto* item = new CParserParamsItem;
        item->Date = query.getColumn("Date").getInt64();
        item->GuidParser = query.getColumn("GuidParser").getText();
        item->ID = query.getColumn("ID").getInt64();
        item->IdScheme = query.getColumn("IdScheme").getInt64();
        Items.push_back(item);
    }
}

void CParserParamsStore::Save()
{
    // Recreated and refilled as one transaction, so a failure leaves the
    // dates stored before.
    if (m_createSql.empty())
        SQLite::Raise("ParserParams: no creation script");
    CStoreWrite transaction(m_db);
    if (m_db.tableExists("ParserParams"))
        m_db.exec("drop table if exists ParserParams;");
    // The table must exist again before the insert below is prepared, because SQLite compiles a
    // statement against the current tables.
    m_db.ExecScript(true, AnsiToWide(m_createSql));
    // The item's ID is not among the columns written; it numbers the items in memory only.
    SQLite::Statement insert(
        m_db, "insert into ParserParams (`Date`, `GuidParser`, `IdScheme`) values (:Date, :GuidParser, :IdScheme);");
    for (const CParserParamsItem* item : Items) {
        insert.bind(":Date", item->Date);
        insert.bind(":GuidParser", item->GuidParser);
        insert.bind(":IdScheme", static_cast<int32_t>(item->IdScheme));
        insert.exec();
        insert.reset();
    }
    transaction.commit();
}

// The 0 for an unknown pair looks the same as a stored date of 0. With duplicates the earliest
// item in the list wins, and the setter below updates that same one.
int64_t CParserParamsStore::GetDateForParserAndScheme(const std::string& guidParser, int idScheme) const
{
    const std::string wanted = LowerLatin(guidParser);
    for (const CParserParamsItem* item : Items)
        if (item->IdScheme == idScheme && LowerLatin(item->GuidParser) == wanted)
            return item->Date;
    return 0;
}

void CParserParamsStore::SetDateForParserAndScheme(const std::string& guidParser, int idScheme, int64_t date)
{
    const std::string wanted = LowerLatin(guidParser);
    for (CParserParamsItem* item : Items) {
        if (item->IdScheme == idScheme && LowerLatin(item->GuidParser) == wanted) {
            item->Date = date;
            return;
        }
    }
    auto* item = new CParserParamsItem;
    item->ID = GetNextId(Items);
    item->Date = date;
    item->GuidParser = guidParser;
    item->IdScheme = idScheme;
    Items.push_back(item);
}
