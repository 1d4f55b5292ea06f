// A transaction of a chosen type on the connection. Begun by the
// constructor (optionally waiting while another connection holds the
// database locked), ended by commit() or rolled back by the destructor.
// Holds the connection's writer lock for its life, so transactions of
// different threads follow one another.
#pragma once

#include <mutex>

namespace SQLite {

class Database;

class Transaction {
public:
    enum Type { DEFERRED = 0, IMMEDIATE = 1, EXCLUSIVE = 2 };

    // The pause between two attempts while the database is busy.
    static constexpr int kRetryPauseMs = 1000;

    explicit Transaction(Database& db, Type type = DEFERRED, bool waitWhenBusy = false, int maxWaitMs = -1);
    Transaction(Database& db, int type, bool waitWhenBusy, int maxWaitMs);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    virtual ~Transaction();

    void commit();

private:
    void Begin(int type, bool waitWhenBusy, int maxWaitMs);

    Database& m_db;
    bool m_committed = false;
    std::unique_lock<std::recursive_timed_mutex> m_lock;
};

}  // namespace SQLite
