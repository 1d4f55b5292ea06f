// The bonus view's refresh without widgets: the portal run on a worker
// (log in, full data refresh, rebuilding of the two derived bonus tables,
// log out) and the animation of the refresh button, which always ends on the
// plain refresh image.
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

// The refresh button's animation: images {0, 2, 3, ..., 16}, one per tick.
class CKVBonusRefreshAnimation {
public:
    static constexpr int kPeriodMs = 50;

    CKVBonusRefreshAnimation();

    // A refresh started (message 1727): the busy flag is set; true when the
    // timer must start.
    bool Started();
    // A stop is asked for (message 1728).
    void StopAsked() { m_stop = true; }
    // One tick: the image to give the button; `stopTimer` says the
    // animation ended (on image 0).
    int Tick(bool& stopTimer);

    bool IsBusy() const { return m_busy; }
    const std::vector<int>& Sequence() const { return m_sequence; }

private:
    std::vector<int> m_sequence;
    size_t m_position = 0;
    bool m_stop = false;
    bool m_busy = false;
};
