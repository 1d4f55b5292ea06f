// Makes a database refuse every query (SQLite's "not authorized") for the
// life of the object, as a damaged or unreadable database would: the
// windows' reads then fail the way a refused write does.
#pragma once

#include <sqlite3.h>

#include "SQLiteCpp/Database.h"

namespace kv::test {

class ReadsRefused {
public:
    explicit ReadsRefused(SQLite::Database& db) : m_db(db)
    {
        sqlite3_set_authorizer(
            m_db.getHandle(),
            [](void*, int action, const char*, const char*, const char*, const char*) {
                return action == SQLITE_SELECT ? SQLITE_DENY : SQLITE_OK;
            },
            nullptr);
    }
    ~ReadsRefused() { sqlite3_set_authorizer(m_db.getHandle(), nullptr, nullptr); }
    ReadsRefused(const ReadsRefused&) = delete;
    ReadsRefused& operator=(const ReadsRefused&) = delete;

private:
    SQLite::Database& m_db;
};

}  // namespace kv::test
