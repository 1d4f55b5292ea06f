/*
 * Reads and writes the old plain-column settings row together with the exchange servers and the
 * upload sources. Load fills the record from all three, and Save stores them in one write that the
 * nested server save joins. The server list functions also work alone, with a transaction of their
 * own. The record's protected texts are zeroed in memory on Reset and on destruction.
 */
#include "KVExchangeSettings.h"

#include "KVConnection.h"
#include "KVStoreHelpers.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "platform/SecureMemory.h"
#include "shared/TextConv.h"

namespace {

// Turns a missing connection into the wrapper's error, so callers handle it like other database
// errors and need no null check.
SQLite::Database& Db()
{
    if (!g_pDataBase)
        SQLite::Raise("No database.");
    return *g_pDataBase;
}

void Wipe(std::wstring& text)
{
    // Covers the capacity and not just the length, because a longer earlier value can leave
    // characters behind the current end. It must run before clear(), which only drops the length.
    kv::platform::SecureZero(text.data(), text.capacity() * sizeof(wchar_t));
    text.clear();
}

}  // namespace

void LoadExchangeServerList(std::vector<std::wstring>& servers, CKVResourceDataWorker* resources)
{
    // Emptied before the query, so a failing read leaves no servers from an earlier load.
    servers.clear();
    SQLite::Statement statement(Db(), GetScriptText(resources, "/Sql/Selects/GetSettingsServers.sql"));
    while (statement.executeStep())
        servers.push_back(ColumnAsWide(statement.getColumn("ServerName")));
}

void SaveExchangeServerList(const std::vector<std::wstring>& servers, CKVResourceDataWorker* resources)
{
    if (servers.empty())
        return;
    SQLite::Database& db = Db();
    // The script is read and compiled before any row goes.
    const std::string insert = GetScriptText(resources, "/Sql/Updates/InsertServers.sql");
    CStoreWrite write(db);
    SQLite::Statement statement(db, insert);
    db.exec("delete from SettingsExchangeServers;");
    // Numbers follow the list order: two servers get 0 and 1, which lets a load by ID return them
    // in the same order.
    int32_t id = 0;
    for (const auto& server : servers) {
        statement.bind(":ServerName", WideToUtf8(server));
        statement.bind(":ID", id++);
        statement.exec();
        // SQLite accepts new bindings only after a reset, so the next server depends on this.
        statement.reset();
    }
    // Leaving earlier through an error skips this, and the deleted rows come back.
    write.commit();
}

CKVExchangeSettings::CKVExchangeSettings(CKVResourceDataWorker* resources) : m_resources(resources)
{
    Reset();
}

CKVExchangeSettings::~CKVExchangeSettings()
{
    WipeTexts();
}

// Shared by Reset and the destructor. A new text field with protected content must be added to
// this list, or it would keep its value through a Reset and stay in memory after the record is
// gone.
void CKVExchangeSettings::WipeTexts()
{
    for (std::wstring* text : {&UserPassword, &ProxyServerName, &ProxyUserName, &ProxyPassword, &EdoAuthServer,
                               &EdoServer, &EdoAdminName, &EdoUserName, &EdoAdminPassword, &EdoUserPassword})
        Wipe(*text);
}

// Besides preparing a fresh record, this produces the blank row: MoveSettingsToSecretStore calls
// it and then Save.
void CKVExchangeSettings::Reset()
{
    UserCode = 0;
    IsUseProxyServer = false;
    ProxyPort = 0;
    ProxyType = -1;
    ProxyAuthType = 0;
    IsEdoEnabled = false;
    WipeTexts();
}

void CKVExchangeSettings::LoadServers()
{
    LoadExchangeServerList(ExchangeServers, m_resources);
}

void CKVExchangeSettings::SaveServers()
{
    SaveExchangeServerList(ExchangeServers, m_resources);
}

void CKVExchangeSettings::Load()
{
    // Servers and upload sources come first, so they are loaded even when there is no settings row
    // and the function returns early.
    LoadServers();
    UploadList.Load();
    SQLite::Statement statement(Db(), GetScriptText(m_resources, "/Sql/Selects/GetSettings.sql"));
    if (!statement.executeStep())
        return;
    UserCode = static_cast<int32_t>(statement.getColumn("UserCode").getInt64());
    UserPassword = ColumnAsWide(statement.getColumn("UserPassword"));
    IsUseProxyServer = ColumnAsBool(statement.getColumn("IsUseProxyServer"));
    ProxyServerName = ColumnAsWide(statement.getColumn("ProxyServerName"));
    ProxyPort = statement.getColumn("ProxyPort").getInt();
    ProxyUserName = ColumnAsWide(statement.getColumn("ProxyUserName"));
    ProxyPassword = ColumnAsWide(statement.getColumn("ProxyPassword"));
    ProxyType = statement.getColumn("ProxyType").getInt();
    ProxyAuthType = statement.getColumn("ProxyAuthType").getInt();
    IsEdoEnabled = ColumnAsBool(statement.getColumn("IsEdoEnabled"));
    EdoAuthServer = ColumnAsWide(statement.getColumn("EdoAuthServer"));
    EdoServer = ColumnAsWide(statement.getColumn("EdoServer"));
    EdoAdminName = ColumnAsWide(statement.getColumn("EdoAdminName"));
    EdoUserName = ColumnAsWide(statement.getColumn("EdoUserName"));
    EdoAdminPassword = ColumnAsWide(statement.getColumn("EdoAdminPassword"));
    EdoUserPassword = ColumnAsWide(statement.getColumn("EdoUserPassword"));
}

void CKVExchangeSettings::Save()
{
    // Suits a database already at the current schema. An update step must use the other overload:
    // recording the current version during the step to 3.2 would make the later steps pass over
    // their work.
    Save(kCurrentDBVersion);
}

void CKVExchangeSettings::Save(double dbVersion)
{
    SQLite::Database& db = Db();
    // Fetched before the write begins, so an error in reading the script comes before anything is
    // changed.
    const std::string sql = GetScriptText(m_resources, "/Sql/Updates/SaveSettings.sql");
    // The row, the servers and the upload sources are stored together.
    CStoreWrite write(db);
    {
        // The block finishes this statement before the other parts are saved and the write is
        // committed.
        SQLite::Statement statement(db, sql);
        statement.bind(":dbversion", dbVersion);
        statement.bind(":UserCode", UserCode);
        statement.bind(":UserPassword", WideToUtf8(UserPassword));
        // 0 is the ID SaveExchangeServerList gives to the first server of the list.
        statement.bind(":IDExchangeServer", 0);
        statement.bind(":IsUseProxyServer", IsUseProxyServer ? 1 : 0);
        statement.bind(":ProxyServerName", WideToUtf8(ProxyServerName));
        statement.bind(":ProxyPort", ProxyPort);
        statement.bind(":ProxyUserName", WideToUtf8(ProxyUserName));
        statement.bind(":ProxyPassword", WideToUtf8(ProxyPassword));
        statement.bind(":ProxyType", ProxyType);
        statement.bind(":ProxyAuthType", ProxyAuthType);
        statement.bind(":IsEdoEnabled", IsEdoEnabled ? 1 : 0);
        statement.bind(":EdoAuthServer", WideToUtf8(EdoAuthServer));
        statement.bind(":EdoServer", WideToUtf8(EdoServer));
        statement.bind(":EdoAdminName", WideToUtf8(EdoAdminName));
        statement.bind(":EdoUserName", WideToUtf8(EdoUserName));
        statement.bind(":EdoAdminPassword", WideToUtf8(EdoAdminPassword));
        statement.bind(":EdoUserPassword", WideToUtf8(EdoUserPassword));
        statement.exec();
    }
    // Both saves run before the commit below, so an error in either also undoes the settings row.
    // An empty server list leaves the stored servers in place.
    SaveServers();
    UploadList.Save(m_resources);
    write.commit();
}
