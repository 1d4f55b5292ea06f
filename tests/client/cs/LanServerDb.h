// The database of a LAN server workstation for the tests: a file of its
// own holding every shared table, made by the table's creation script from
// the built resource archive, and a few BANNER rows.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "AppPaths.h"
#include "KVResourceDataWorker.h"
#include "KVTablesList.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "SqlFunctions.h"
#include "platform/SecureMemory.h"
#include "shared/TextConv.h"

namespace kv::test {

// The key literal of the file MakeLanServerDb makes: the empty key, under
// which SQLCipher reads a file that is not encrypted.
inline const esapi::SecureStringA kLanServerDbKey("''");

// The banners rows have ID 1..banners, GID "g<ID>", POSITION "top" and the
// CONTENT given as an SQL expression; the shared tables' names go to shared
// when it is given. With a key literal the file is encrypted under it, as
// the program's own database is (the server then opens its read connection
// with the program's key); without one it is not encrypted.
inline std::unique_ptr<SQLite::Database> MakeLanServerDb(const std::filesystem::path& file,
                                                         CKVResourceDataWorker& resources, CAppPaths& paths,
                                                         int banners, const std::string& content = "null",
                                                         std::vector<std::string>* shared = nullptr,
                                                         const esapi::SecureStringA& keyLiteral = {})
{
    auto db = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    if (!keyLiteral.empty()) {
        esapi::SecureStringA statement("PRAGMA key = ");
        statement.append(keyLiteral.data(), keyLiteral.size());
        db->exec(statement.c_str());
    }
    RegisterSqlFunctions(db->getHandle());
    CKVTablesList catalogue(db.get(), &resources, &paths);
    for (const auto* table : catalogue.GetSyncTables()) {
        std::string script;
        if (!resources.GetText(script, table->m_CreateScript))
            throw std::runtime_error("no creation script for " + table->m_Name);
        db->ExecScript(true, AnsiToWide(script));
        if (shared)
            shared->push_back(table->m_Name);
    }
    for (int i = 1; i <= banners; ++i)
        db->exec("insert into BANNER (ID, GID, POSITION, CONTENT) values (" + std::to_string(i) + ", 'g" +
                 std::to_string(i) + "', 'top', " + content + ")");
    return db;
}

}  // namespace kv::test
