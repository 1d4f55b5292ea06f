/*
 * Takes a snapshot of sqlite_master and looks for triggers in it. Load() replaces the snapshot
 * with one item per schema object, sorted into kinds by KindOf(). HasTrigger() searches that
 * memory only, so it finds nothing before Load() and does not notice later schema changes.
 */
#include "SQLiteCpp/SchemaObjectList.h"

#include <strings.h>

#include "SQLiteCpp/Database.h"
#include "SQLiteCpp/Statement.h"

namespace SQLite {

namespace {

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

SchemaObject::Kind SchemaObject::KindOf(const std::string& type)
{
    if (EqualNoCase(type, "index"))
        return Index;
    if (EqualNoCase(type, "table"))
        return Table;
    if (EqualNoCase(type, "trigger"))
        return Trigger;
    if (EqualNoCase(type, "view"))
        return View;
    return Other;
}

void SchemaObjectList::Load()
{
    m_items.clear();
    // The rowid comes first and shifts the table's own columns by one: type is 1, name 2, sql 5.
    Statement query(m_db, "select rowid, * from sqlite_master");
    while (query.executeStep()) {
        SchemaObject item;
        item.rowid = query.getColumn(0).getInt64();
        item.type = query.getColumn(1).getString();
        item.kind = SchemaObject::KindOf(item.type);
        item.name = query.getColumn(2).getString();
        item.tbl_name = query.getColumn(3).getString();
        item.rootpage = query.getColumn(4).getInt64();
        // Automatic indexes have NULL here, which getString() turns into an empty string.
        item.sql = query.getColumn(5).getString();
        m_items.push_back(std::move(item));
    }
}

bool SchemaObjectList::HasTrigger(const std::string& name) const
{
    for (const auto& item : m_items) {
        if (item.kind == SchemaObject::Trigger && EqualNoCase(item.name, name))
            return true;
    }
    return false;
}

}  // namespace SQLite
