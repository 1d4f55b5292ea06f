// The items of the portal's lists (marketing actions, acts, contracts) that
// are pending: named by a list, and not yet stored with every document they
// name. They are kept in the table GUID_CACHE under the list's table name,
// with the number of refreshes in which one of their requests did not store
// its answer, the day their absence on the portal was last logged and the
// time from which they are due again. An item leaves the table once all its
// requests stored their answers, or once its list no longer names it as a
// row that is not deleted.
//
// Back-off: an item whose requests did not all store their answers is due
// again BackOffSeconds(n) after its n-th such refresh: 1, 2, 4, 8 and 16
// hours, then once a day (kMaxBackOffSeconds).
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
    static constexpr int64_t kFirstBackOffSeconds = 3600;
    static constexpr int64_t kMaxBackOffSeconds = 86400;

    CKVRefreshRetries(SQLite::Database& db, CKVResourceDataWorker* resources);

    // Creates the table when it is missing, adds the columns a table made by
    // an earlier version lacks and the unique index of (GUID, TABLENAME)
    // when it is missing (the duplicates it would refuse go first).
    void Prepare();
    // The list's items due at `now` (seconds since 1970), at most `limit`:
    // those that failed in fewest refreshes first, then in the order they
    // became pending; items with an empty GUID are never due.
    std::vector<std::string> Due(const std::string& list, int64_t now, size_t limit);
    // The number of the list's pending items; of those due at `now`.
    int64_t Count(const std::string& list);
    int64_t CountDue(const std::string& list, int64_t now);
    // Keeps the items the scratch table's column holds in its rows after
    // rowid `after` (those a page of the list added), in their order; one
    // kept already whose row in the list now has a row version above
    // `changedAbove` (the largest before the page) is due at once.
    void KeepListed(const std::string& list, const std::string& table, const std::string& column, int64_t after,
                    int64_t changedAbove);
    // Keeps the item; with unstored, its count of refreshes without its
    // answers grows by one and it is due again after its back-off from
    // `now`.
    void Keep(const std::string& list, const std::string& guid, bool unstored, int64_t now);
    void Forget(const std::string& list, const std::string& guid);
    // Forgets the list's items that the list's table (`list` itself) holds
    // in no row that is not deleted; the number forgotten.
    int64_t ForgetUnlisted(const std::string& list, const std::string& column);
    // True, and noted, when the item's absence was not logged yet on `day`.
    bool MissingLogDue(const std::string& list, const std::string& guid, int64_t day);
    // True, and noted, when no refused row of the table was logged yet on
    // `day` (kept under the list name kRefusedRowsList).
    bool RefusalLogDue(const std::string& table, int64_t day);
    static constexpr const char* kRefusedRowsList = "RefusedRows";
    // Whether the list's item is pending; the number of pending items of
    // every list. Read only: a database without the table has none.
    static bool IsPending(SQLite::Database& db, const std::string& list, const std::string& guid);
    static int64_t CountAllPending(SQLite::Database& db);
    // The wait after the n-th refresh (n >= 1) in which the item's answers
    // were not all stored.
    static int64_t BackOffSeconds(int64_t failedRuns);
    // Now in seconds since 1970; today as a day number (days since
    // 1970-01-01, UTC).
    static int64_t Now();
    static int64_t Today();

private:
    SQLite::Database& m_db;
    CKVResourceDataWorker* m_resources;
};
