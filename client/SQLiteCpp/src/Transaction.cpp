#include "SQLiteCpp/Transaction.h"

#include <easylogging++.h>
#include <sqlcipher/sqlite3.h>

#include <chrono>
#include <thread>

#include "SQLiteCpp/Database.h"
#include "SQLiteCpp/Exception.h"
#include "shared/HighResTimer.h"

namespace SQLite {

namespace {

bool LoggerReady()
{
    return el::Loggers::getLogger("default", false) != nullptr;
}

void LogWait()
{
    if (LoggerReady())
        CLOG(INFO, "default") << "Wait db ready ";
}

const char* Keyword(int type)
{
    switch (type) {
    case Transaction::DEFERRED: return "DEFERRED";
    case Transaction::IMMEDIATE: return "IMMEDIATE";
    case Transaction::EXCLUSIVE: return "EXCLUSIVE";
    default: return "";
    }
}

}  // namespace

Transaction::Transaction(Database& db, Type type, bool waitWhenBusy, int maxWaitMs)
    : Transaction(db, static_cast<int>(type), waitWhenBusy, maxWaitMs)
{
}

Transaction::Transaction(Database& db, int type, bool waitWhenBusy, int maxWaitMs)
    : m_db(db), m_lock(db.WriterLock(), std::defer_lock)
{
    Begin(type, waitWhenBusy, maxWaitMs);
}

void Transaction::Begin(int type, bool waitWhenBusy, int maxWaitMs)
{
    m_committed = false;
    CHighResTimer timer;
    timer.Start();
    const auto elapsedMs = [&timer] {
        timer.Stop();
        return timer.WholeMilliseconds();
    };
    const auto pause = std::chrono::milliseconds(kRetryPauseMs);

    // Another thread's transaction on this connection: wait for it to end.
    // The wait is bounded only when the caller asked for a bounded wait.
    // Each slice waits until a system-clock deadline: that wait locks
    // through pthread_mutex_timedlock, which ThreadSanitizer sees (a relative
    // wait goes through pthread_mutex_clocklock, which it does not, and its
    // lock-order checks would miss this lock).
    while (!m_lock.try_lock_until(std::chrono::system_clock::now() + pause)) {
        if (waitWhenBusy && maxWaitMs >= 0 && elapsedMs() >= maxWaitMs)
            Raise("database is locked by another transaction of this connection");
        LogWait();
    }

    const std::string begin = std::string("BEGIN ") + Keyword(type) + " TRANSACTION;";
    for (;;) {
        try {
            m_db.exec(begin);
            return;
        } catch (const ExceptionThrow& e) {
            // The begin's own code: the connection's last one may be another
            // thread's by now.
            if (LoggerReady())
                CLOG(ERROR, "default") << "sc=" << e.GetCode();
            const bool busy = e.IsBusy();
            if (!waitWhenBusy || !busy || elapsedMs() >= maxWaitMs) {
                m_lock.unlock();
                throw;
            }
            LogWait();
            std::this_thread::sleep_for(pause);
        }
    }
}

Transaction::~Transaction()
{
    if (!m_committed) {
        try {
            m_db.exec("ROLLBACK;");
        } catch (const ExceptionThrow&) {
        }
    }
}

void Transaction::commit()
{
    if (m_committed)
        Raise("Transaction already commited.");
    m_db.exec("COMMIT;");
    m_committed = true;
    if (m_lock.owns_lock())
        m_lock.unlock();
}

}  // namespace SQLite
