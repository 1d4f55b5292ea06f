// The items of the portal's lists (marketing actions, acts, contracts) that
// are to be asked for again by GUID: those whose requests failed, and those
// a list named before it failed. They are kept in the table GUID_CACHE under
// the list's table name, with the number of refreshes in which the portal
// answered one of their requests with a failure, so that the list's row
// version can move on past them.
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
    // Failed refreshes after which an item is given up as missing.
    static constexpr int64_t kMaxFailedRuns = 3;

    CKVRefreshRetries(SQLite::Database& db, CKVResourceDataWorker* resources);

    // Creates the table when it is missing and adds the count of failed
    // refreshes to one made before it had it.
    void Prepare();
    // The list's kept items, the longest kept first, at most `limit`.
    std::vector<std::string> Kept(const std::string& list, size_t limit);
    // Keeps the item; with failedRun its count of failed refreshes grows by
    // one. The count it has now.
    int64_t Keep(const std::string& list, const std::string& guid, bool failedRun);
    void Forget(const std::string& list, const std::string& guid);

private:
    SQLite::Database& m_db;
    CKVResourceDataWorker* m_resources;
};
