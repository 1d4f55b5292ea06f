/*
 * Keeps the upload sources as a list of heap objects it owns, and moves them to and from one
 * database table. Load replaces the whole list and Save replaces all the rows; nothing is merged.
 * Item pointers handed out by the add and lookup calls stay valid while the list grows, but not
 * after a clear, a Load or the destructor.
 */
#include "GoodsMovementUploadList.h"

#include "KVStoreHelpers.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "parser/ParserSchemesStore.h"
#include "shared/TextConv.h"

CGoodsMovementUploadList::~CGoodsMovementUploadList()
{
    FreeSettingsGoodsMoveItems();
}

CSettingsGoodsMoveItem* CGoodsMovementUploadList::AddSettingsGoodsMoveItem(int32_t type, int32_t idScheme,
                                                                          const std::wstring& fileName)
{
    auto* item = new CSettingsGoodsMoveItem;
    item->ID = GetNextId(Items);
    item->FileName = fileName;
    item->Type = type;
    item->IdScheme = idScheme;
    Items.push_back(item);
    return item;
}

CSettingsGoodsMoveItem* CGoodsMovementUploadList::GetByType(int32_t type)
{
    for (auto* item : Items)
        if (item && item->Type == type)
            return item;
    // A lookup can therefore change the list: a missing kind gets an item with scheme -1, and a
    // later Save writes it as a row.
    return AddSettingsGoodsMoveItem(type, -1, std::wstring());
}

void CGoodsMovementUploadList::ClearSettingsGoodsMoveItems()
{
    for (auto* item : Items)
        delete item;
    Items.clear();
}

void CGoodsMovementUploadList::FreeSettingsGoodsMoveItems()
{
    ClearSettingsGoodsMoveItems();
    Items.shrink_to_fit();
}

void CGoodsMovementUploadList::Load()
{
    // Done before the database check, so a Load that fails for want of a database leaves an empty
    // list, not the old items.
    ClearSettingsGoodsMoveItems();
    if (!g_pDataBase)
        SQLite::Raise("No database.");
    SQLite::Statement statement(*g_pDataBase, "select * from SettingGoodsMovementUpload;");
    while (statement.executeStep()) {
        auto* item = new CSettingsGoodsMoveItem;
        item->ID = statement.getColumn("ID").getInt64();
        item->FileName = ColumnAsWide(statement.getColumn("FileName"));
        item->Type = statement.getColumn("Type").getInt();
        item->IdScheme = statement.getColumn("IdScheme").getInt();
        Items.push_back(item);
    }
}

void CGoodsMovementUploadList::Save(CKVResourceDataWorker* resources) const
{
    if (!g_pDataBase)
        SQLite::Raise("No database.");
    SQLite::Database& db = *g_pDataBase;
    // The script is read and compiled before any row goes.
    const std::string insert = GetScriptText(resources, "/Sql/Updates/InsertSettingGoodsMovementUpload.sql");
    CStoreWrite write(db);
    SQLite::Statement statement(db, insert);
    // The old rows go inside the same write as the inserts, which is committed only after the last
    // item.
    db.exec("delete from SettingGoodsMovementUpload;");
    for (const auto* item : Items) {
        if (!item)
            continue;
        // The ID is not bound, so the IDs in memory may differ from the table's until the next
        // Load.
        statement.bind(":FileName", WideToUtf8(item->FileName));
        statement.bind(":Type", item->Type);
        statement.bind(":IdScheme", item->IdScheme);
        statement.exec();
        // SQLite refuses new bindings on a statement that has run and was not reset.
        statement.reset();
    }
    write.commit();
}
