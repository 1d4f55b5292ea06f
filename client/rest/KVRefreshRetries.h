// The items of the portal's lists (marketing actions, acts, contracts) that
// are pending: named by a list, and not yet stored with every document they
// name. They are kept in the table GUID_CACHE under the list's table name,
// in the order they became pending, with the number of refreshes in which
// one of their requests failed and the day their absence on the portal was
// last logged. An item leaves the table only once all its requests stored
// their answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CKVResourceDataWorker;
namespace SQLite {
class Database;
}

class CKVRefreshRetries {
public:
    CKVRefreshRetries(SQLite::Database& db, CKVResourceDataWorker* resources);

    // Creates the table when it is missing and adds the columns a table
    // made by an earlier version lacks.
    void Prepare();
    // The list's pending items, the longest pending first, at most `limit`.
    std::vector<std::string> Kept(const std::string& list, size_t limit);
    // The number of the list's pending items.
    int64_t Count(const std::string& list);
    // Keeps the items the scratch table's column holds in its rows after
    // rowid `after` (those a page of the list added), in their order.
    void KeepListed(const std::string& list, const std::string& table, const std::string& column, int64_t after);
    // Keeps the item; with failedRun its count of failed refreshes grows by
    // one.
    void Keep(const std::string& list, const std::string& guid, bool failedRun);
    void Forget(const std::string& list, const std::string& guid);
    // True, and noted, when the item's absence was not logged yet on `day`.
    bool MissingLogDue(const std::string& list, const std::string& guid, int64_t day);
    // Today as a day number (days since 1970-01-01, UTC).
    static int64_t Today();

private:
    SQLite::Database& m_db;
    CKVResourceDataWorker* m_resources;
};
