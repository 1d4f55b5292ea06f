/*
 * Loads and stores the LAN settings as single rows of two tables on the connection g_pDataBase,
 * which has to be set first. Loading resets a record and copies the first row into it; saving
 * empties the table and inserts the record again. The combined object runs the client part and
 * then the server part, and saves both under one outer write.
 */
#include "NetSettings.h"

#include "KVStoreHelpers.h"
#include "SQLiteCpp/SQLiteCpp.h"

namespace {

SQLite::Database& Db()
{
    if (!g_pDataBase)
        SQLite::Raise("No database.");
    return *g_pDataBase;
}

}  // namespace

void NetClientSettings::Reset()
{
    isActiv = false;
    Host.clear();
    Port = 0;
}

// The reset comes before Db(), so a load that raises for want of a database leaves the defaults,
// not the old values.
void NetClientSettings::Load()
{
    Reset();
    SQLite::Statement statement(Db(), "select * from NetClient;");
    if (!statement.executeStep())
        return;
    isActiv = ColumnAsBool(statement.getColumn("isActiv"));
    Host = statement.getColumn("Host").getText();
    Port = statement.getColumn("Port").getInt();
}

void NetClientSettings::Save(CKVResourceDataWorker* resources) const
{
    SQLite::Database& db = Db();
    const std::string sql = GetScriptText(resources, "/Sql/Updates/InsertSettingNetClient.sql");
    CStoreWrite write(db);
    // Compiled before ClearTable, so a script that SQLite rejects raises while the old row is
    // still there.
    SQLite::Statement statement(db, sql);
    db.ClearTable("NetClient");
    statement.bind(":isActiv", isActiv ? 1 : 0);
    statement.bind(":Host", Host);
    statement.bind(":Port", Port);
    statement.exec();
    write.commit();
}

void NetServerSettings::Reset()
{
    isActiv = false;
    isBroadcast = false;
}

void NetServerSettings::Load()
{
    Reset();
    SQLite::Statement statement(Db(), "select * from NetServer;");
    if (!statement.executeStep())
        return;
    isActiv = ColumnAsBool(statement.getColumn("isActiv"));
    isBroadcast = ColumnAsBool(statement.getColumn("isBroadcast"));
}

void NetServerSettings::Save(CKVResourceDataWorker* resources) const
{
    SQLite::Database& db = Db();
    const std::string sql = GetScriptText(resources, "/Sql/Updates/InsertSettingNetServer.sql");
    CStoreWrite write(db);
    SQLite::Statement statement(db, sql);
    db.ClearTable("NetServer");
    statement.bind(":isActiv", isActiv ? 1 : 0);
    statement.bind(":isBroadcast", isBroadcast ? 1 : 0);
    statement.exec();
    write.commit();
}

NetSettings::~NetSettings()
{
    NetClient.Host.clear();
    NetClient.Host.shrink_to_fit();
}

void NetSettings::Load()
{
    NetClient.Load();
    NetServer.Load();
}

void NetSettings::Save(CKVResourceDataWorker* resources) const
{
    // Each Save below opens its own CStoreWrite inside this one; if the server part raises, this
    // commit is not reached.
    CStoreWrite write(Db());
    NetClient.Save(resources);
    NetServer.Save(resources);
    write.commit();
}
