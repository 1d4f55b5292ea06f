// The bonus view's refresh without widgets: the portal run on a worker
// (log in, full data refresh, rebuilding of the two derived bonus tables,
// log out) and the image sequence of its refresh button's animation.
#pragma once

#include <functional>
#include <string>
#include <vector>

class CKVWebService;
class CKVTablesList;
namespace SQLite {
class Database;
}

struct BonusRefreshResult {
    enum eOutcome { Succeeded, NotLoggedIn, Failed };
    eOutcome outcome = Failed;
    std::wstring errorText;  // the portal client's last error (not Succeeded)
};

// The worker's body: runs on the calling thread; touches no widget. The
// derived tables are rebuilt on `db` with the catalogue `tables`.
BonusRefreshResult RunBonusRefresh(CKVWebService& service, SQLite::Database* db, CKVTablesList* tables);

// The bonus view's refresh animation: images {0, 2, 3, ..., 16} of its
// toolbar strip, one per tick.
const std::vector<int>& BonusRefreshSequence();
