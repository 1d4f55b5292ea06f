// Transactions of several threads on the shared connection, a write lock
// held by another process, and a process killed in the middle of a write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <sqlcipher/sqlite3.h>

#include "DatabaseTestSupport.h"

using namespace kv::test;
using namespace std::chrono_literals;

namespace {

// A child process that holds the database's write lock until told to let go.
class LockHolder {
public:
    // Returns once the child has the lock: the child sends a byte through m_ready after its
    // insert, and the read at the end waits for it. With releaseOnCommand false the child never
    // commits and stays until a signal ends it.
    LockHolder(const std::filesystem::path& file, bool releaseOnCommand = true)
    {
        // m_ready carries the child's signal to the parent, m_release the parent's to the child.
        // In each pair index 0 is the reading end and 1 the writing end.
        if (pipe(m_ready) != 0 || pipe(m_release) != 0)
            std::abort();
        m_pid = fork();
        if (m_pid == 0) {
            close(m_ready[0]);
            close(m_release[1]);
            try {
                // The child opens a connection of its own, since an SQLite connection must not be
                // used across a fork.
                auto db = OpenKeyed(file);
                // IMMEDIATE takes the write lock at the begin and not at the first write. Row 1000
                // shows up in the tests' counts once the child has committed.
                db->exec("BEGIN IMMEDIATE TRANSACTION; insert into T(id) values (1000);");
                char c = 1;
                if (write(m_ready[1], &c, 1) != 1)
                    _exit(3);
                if (releaseOnCommand && read(m_release[0], &c, 1) != 1)
                    _exit(4);
                if (!releaseOnCommand)
                    pause();
                db->exec("COMMIT;");
            } catch (...) {
                // _exit leaves out the exit handlers and static destructors inherited from the
                // test program. The codes tell the failed step: 3 the ready signal, 4 the wait for
                // release, 5 the database.
                _exit(5);
            }
            _exit(0);
        }
        // The parent must close its copy of the writing end. A child that ends early then makes
        // the read below return 0, where it would otherwise wait for ever.
        close(m_ready[1]);
        close(m_release[0]);
        char c = 0;
        if (read(m_ready[0], &c, 1) != 1)
            ADD_FAILURE() << "lock holder did not start";
    }
    // Lets the child go on to its commit but does not wait for it; Wait tells when the child has
    // ended.
    void Release()
    {
        char c = 1;
        if (write(m_release[1], &c, 1) != 1)
            ADD_FAILURE() << "cannot signal the lock holder";
    }
    // Gives the raw status of waitpid; 0 means that the child committed and exited with code 0.
    // m_pid is reset so that the destructor does not signal a process number that may by then
    // belong to another process.
    int Wait()
    {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }
    ~LockHolder()
    {
        // Reached with a live child when a test ends without Wait. The kill drops its transaction,
        // and the waitpid leaves no zombie behind.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_ready[0]);
        close(m_release[1]);
    }

private:
    pid_t m_pid = -1;
    int m_ready[2] = {-1, -1};
    int m_release[2] = {-1, -1};
};

class ConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        file = dir / "shared.db3";
        db = OpenKeyed(file);
        db->exec("create table T(id integer primary key, thread int, seq int);");
    }
    int64_t Count() { return db->execAndGet("select count(*) from T").getInt64(); }

    TempDir dir;
    std::filesystem::path file;
    // Shared by the threads of a test. Declared after dir and so destroyed before it: the
    // connection closes first.
    std::unique_ptr<SQLite::Database> db;
};

TEST_F(ConcurrencyTest, SecondThreadWaitsForTheFirstTransactionToEnd)
{
    std::atomic<bool> firstBegun{false}, firstCommitted{false}, secondBegunEarly{false};
    std::thread first([&] {
        SQLite::Transaction t(*db, SQLite::Transaction::IMMEDIATE, true, 300000);
        db->exec("insert into T(thread, seq) values (1, 1);");
        firstBegun = true;
        // Keeps the transaction open long enough for the second thread to try its begin meanwhile.
        std::this_thread::sleep_for(300ms);
        db->exec("insert into T(thread, seq) values (1, 2);");
        // Set before the commit on purpose. Set after it, the second thread could begin in
        // between, still read false and report an early begin that never happened.
        firstCommitted = true;
        t.commit();
    });
    while (!firstBegun)
        std::this_thread::sleep_for(1ms);
    std::thread second([&] {
        SQLite::Transaction t(*db, SQLite::Transaction::IMMEDIATE, true, 300000);
        secondBegunEarly = !firstCommitted;
        db->exec("insert into T(thread, seq) values (2, 1);");
        // Rolled back by the destructor: must not take the first one's rows.
    });
    second.join();
    first.join();
    EXPECT_FALSE(secondBegunEarly);
    // Both rows are the first thread's; the second's insert went with its own rollback.
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(db->execAndGet("select count(*) from T where thread = 1").getInt(), 2);
}

TEST_F(ConcurrencyTest, PlainWriteOfAnotherThreadDoesNotJoinAnOpenTransaction)
{
    std::atomic<bool> begun{false};
    std::thread owner([&] {
        SQLite::Transaction t(*db, SQLite::Transaction::IMMEDIATE, true, 300000);
        db->exec("insert into T(thread, seq) values (1, 1);");
        begun = true;
        std::this_thread::sleep_for(200ms);
        // Dropped without commit: rolled back.
    });
    while (!begun)
        std::this_thread::sleep_for(1ms);
    // Written while the owner's transaction is open, once through exec and once through a prepared
    // statement. Had either joined that transaction, the owner's rollback would have taken its row
    // as well.
    db->exec("insert into T(thread, seq) values (2, 1);");
    SQLite::Statement insert(*db, "insert into T(thread, seq) values (2, 2)");
    insert.exec();
    owner.join();
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(db->execAndGet("select count(*) from T where thread = 2").getInt(), 2);
}

TEST_F(ConcurrencyTest, ManyThreadsEachCommitTheirOwnRows)
{
    constexpr int kThreads = 6, kRows = 20;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            try {
                for (int r = 0; r < kRows; ++r) {
                    SQLite::Transaction t(*db, SQLite::Transaction::IMMEDIATE, true, 300000);
                    SQLite::Statement insert(*db, "insert into T(thread, seq) values (?, ?)");
                    insert.bind(1, i);
                    insert.bind(2, r);
                    insert.exec();
                    // Odd rounds commit and even ones are rolled back by the destructor, so of 6 *
                    // 20 = 120 inserts 60 stay.
                    if (r % 2)
                        t.commit();
                }
            } catch (const SQLite::ExceptionThrow&) {
                // Counted here because an exception that left the thread's function would end the
                // whole process.
                ++failures;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(Count(), kThreads * kRows / 2);
}

TEST_F(ConcurrencyTest, BusyWaitGoesOnWhenAnotherProcessReleasesTheLock)
{
    CapturedLog log(dir.path());
    LockHolder holder(file);
    // The release needs a thread of its own, as this one is held inside the Transaction
    // constructor until the lock is free.
    std::thread releaser([&] {
        std::this_thread::sleep_for(1500ms);
        holder.Release();
    });
    {
        SQLite::Transaction t(*db, SQLite::Transaction::IMMEDIATE, true, 300000);
        db->exec("insert into T(id) values (1);");
        t.commit();
    }
    releaser.join();
    EXPECT_EQ(holder.Wait(), 0);
    // Row 1000 from the holder and row 1 from this connection.
    EXPECT_EQ(Count(), 2);
    EXPECT_GE(log.Count("sc=5\n"), 1u);
    EXPECT_GE(log.Count("Wait db ready "), 1u);
    // Released after 1.5 s: the waiter goes on at its next retry, not at the
    // end of its 300 s bound (loose, so a loaded machine does not fail it).
    EXPECT_LE(log.Count("Wait db ready "), 10u);
    // sc=5 is SQLITE_BUSY. Each refused begin is followed by one wait, and the begin that succeeds
    // logs neither line, so the two counts agree.
    EXPECT_EQ(log.Count("sc=5\n"), log.Count("Wait db ready "));
}

TEST_F(ConcurrencyTest, BusyDatabaseRaisesWithoutWaitingOrAfterTheLongestWait)
{
    CapturedLog log(dir.path());
    LockHolder holder(file);
    // With waiting turned off the first refusal is final: one busy line and no wait.
    EXPECT_THROW(SQLite::Transaction(*db, SQLite::Transaction::IMMEDIATE, false, -1), SQLite::ExceptionThrow);
    EXPECT_EQ(log.Count("sc=5\n"), 1u);
    EXPECT_EQ(log.Count("Wait db ready "), 0u);

    EXPECT_THROW(SQLite::Transaction(*db, SQLite::Transaction::IMMEDIATE, true, 1500), SQLite::ExceptionThrow);
    // Within 1500 ms there are three tries with two waits between them, which brings the busy
    // lines from one to four.
    EXPECT_EQ(log.Count("Wait db ready "), 2u);
    EXPECT_EQ(log.Count("sc=5\n"), 4u);
    // The connection is usable afterwards.
    holder.Release();
    EXPECT_EQ(holder.Wait(), 0);
    // A begin that works now shows that the refused ones left no half-open transaction on the
    // connection.
    SQLite::Transaction t(*db, SQLite::Transaction::IMMEDIATE, true, 300000);
    t.commit();
}

// A failed statement raises its own result code, so that a busy database is
// told by the code (the connection's last error text belongs to whichever
// thread called last); the text is the code's own when the connection's no
// longer matches it.
TEST_F(ConcurrencyTest, AFailedStatementRaisesItsOwnResultCode)
{
    db->exec("insert into T(id) values (1);");
    LockHolder holder(file);
    // A short timeout, so that the insert against the held lock is refused soon.
    db->setBusyTimeout(50);
    struct Case {
        const char* sql;
        int code;  // the primary result code raised
        bool busy;
    };
    const Case cases[] = {
        {"insert into T(id) values (2);", SQLITE_BUSY, true},   // another process holds the write lock
        {"select count(*) from T;", SQLITE_OK, false},          // reads go on beside it
        {"select nothing from T;", SQLITE_ERROR, false},        // fails at its preparation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        int code = SQLITE_OK;
        bool busy = false;
        std::string text;
        try {
            SQLite::Statement statement(*db, c.sql);
            statement.executeStep();
        } catch (const SQLite::ExceptionThrow& e) {
            // The low byte of an extended result code is the primary one: 261
            // (SQLITE_BUSY_RECOVERY) & 0xff = 5 (SQLITE_BUSY).
            code = e.GetCode() & 0xff;
            busy = e.IsBusy();
            text = e.GetMessage();
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(busy, c.busy);
        // This is SQLite's text for SQLITE_OK. Finding it would mean that the message was taken
        // from the connection after another call had succeeded there. The case that does not throw
        // leaves the text empty and passes.
        EXPECT_EQ(text.find("not an error"), std::string::npos);
    }
    holder.Release();
    EXPECT_EQ(holder.Wait(), 0);
    // A text-only failure has no code and is never taken for busy.
    EXPECT_FALSE(SQLite::ExceptionThrow("database is locked").IsBusy());
}

// Another thread's call on the shared connection between a failed begin and
// its check (here: a read made as the failure is logged) does not turn a
// busy database into a failure: the wait is told by the begin's own code.
class ReadOnEveryErrorLine : public el::LogDispatchCallback {
public:
    // Static because the logging library creates the callback object itself, which leaves the test
    // no instance to set. Null turns the reading off.
    static inline sqlite3* s_handle = nullptr;
    static inline pid_t s_process = 0;  // not in the lock holder's child

protected:
    void handle(const el::LogDispatchData* data) override
    {
        // The read succeeds and so replaces the connection's last error, which is just the
        // disturbance the test needs. It calls SQLite directly and logs nothing itself, so the
        // handler does not set itself off. A forked child inherits the handle but must not use it,
        // hence the process check.
        if (s_handle && getpid() == s_process && data->logMessage()->level() == el::Level::Error)
            sqlite3_exec(s_handle, "select count(*) from T;", nullptr, nullptr, nullptr);
    }
};

TEST_F(ConcurrencyTest, ATransactionWaitsForABusyDatabaseWhateverAnotherThreadCalledMeanwhile)
{
    CapturedLog log(dir.path());
    el::Helpers::installLogDispatchCallback<ReadOnEveryErrorLine>("kv::test::ReadOnEveryErrorLine");
    ReadOnEveryErrorLine::s_handle = db->getHandle();
    ReadOnEveryErrorLine::s_process = getpid();
    // Its destructor takes the callback out however the test ends, while db and log are still
    // alive. The name passed must be the one used at the installation.
    struct Uninstall {
        ~Uninstall()
        {
            ReadOnEveryErrorLine::s_handle = nullptr;
            el::Helpers::uninstallLogDispatchCallback<ReadOnEveryErrorLine>("kv::test::ReadOnEveryErrorLine");
        }
    } uninstall;
    LockHolder holder(file);
    std::thread releaser([&] {
        std::this_thread::sleep_for(1500ms);
        holder.Release();
    });
    bool began = false;
    try {
        SQLite::Transaction t(*db, SQLite::Transaction::IMMEDIATE, true, 300000);
        db->exec("insert into T(id) values (1);");
        t.commit();
        began = true;
    } catch (const SQLite::ExceptionThrow& e) {
        // Noted here and not passed on: leaving the test before the join would destroy a running
        // thread object and end the process.
        ADD_FAILURE() << e.what();
    }
    releaser.join();
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_TRUE(began);
    EXPECT_EQ(Count(), began ? 2 : 1);
    EXPECT_GE(log.Count("Wait db ready "), 1u);
    // A plain write raises its own code too.
    db->exec("delete from T where id=1000;");  // the row the holder writes
    LockHolder again(file);
    db->setBusyTimeout(50);
    int code = SQLITE_OK;
    try {
        db->exec("insert into T(id) values (2);");
    } catch (const SQLite::ExceptionThrow& e) {
        code = e.GetCode();
        EXPECT_TRUE(e.IsBusy());
    }
    // The code starts as SQLITE_OK, so this check also fails when the insert is not refused at
    // all.
    EXPECT_EQ(code & 0xff, SQLITE_BUSY);
    again.Release();
    EXPECT_EQ(again.Wait(), 0);
}

TEST_F(ConcurrencyTest, KilledWriterLeavesTheLastCommittedState)
{
    db->exec("insert into T(id, seq) values (1, 1), (2, 2);");
    // Closed before the fork, so that the child inherits no open connection.
    db.reset();

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        try {
            auto child = OpenKeyed(file);
            SQLite::Transaction committed(*child, SQLite::Transaction::IMMEDIATE, true, 300000);
            child->exec("insert into T(id, seq) values (3, 3);");
            // Row 3 is committed before the kill and must outlive it, unlike all that the next
            // transaction does.
            committed.commit();
            SQLite::Transaction open(*child, SQLite::Transaction::IMMEDIATE, true, 300000);
            child->exec("delete from T where id = 1;");
            // About 4 MB of rows, none of them committed, so that a large amount of work is
            // pending when the signal comes.
            for (int i = 0; i < 20000; ++i)
                child->exec("insert into T(seq) values (randomblob(200));");
            char c = 1;
            if (write(ready[1], &c, 1) != 1)
                _exit(3);
            // Writes on without end, so that the kill meets a busy writer and not an idle one.
            for (;;)
                child->exec("insert into T(seq) values (randomblob(500));");
        } catch (...) {
            _exit(5);
        }
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by the signal is required: an exit with 3 or 5 would mean that the child had failed
    // earlier and the test had shown nothing.
    ASSERT_TRUE(WIFSIGNALED(status));

    db = OpenKeyed(file);
    EXPECT_EQ(db->execAndGet("PRAGMA integrity_check;").getString(), "ok");
    // Rows 1, 2 and 3: the deletion of row 1 and the random rows are gone along with the open
    // transaction.
    EXPECT_EQ(Count(), 3);
    // The inner select sorts the ids, as group_concat promises no order of its own.
    EXPECT_EQ(db->execAndGet("select group_concat(id) from (select id from T order by id)").getString(), "1,2,3");
}

TEST_F(ConcurrencyTest, CommandLineToolReadsWithTheRawKeyOnly)
{
    db->exec("insert into T(id, seq) values (41, 42);");
    db.reset();
    // A plain SQLite file begins with these 15 characters; in an encrypted one even the header is
    // unreadable.
    ASSERT_NE(kv::test::ReadFileBytes(file).substr(0, 15), "SQLite format 3");
    // printf puts each argument on a line of its own, so the tool gets the key before the query;
    // the key must be set before the first read of the file.
    const std::string withKey = "printf '%s\\n' \"PRAGMA key = \\\"" + kRawKey + "\\\";\" 'select id, seq from T;' | sqlcipher '" +
                                file.string() + "' > '" + (dir / "out.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(withKey.c_str()), 0);
    EXPECT_THAT(kv::test::ReadFileBytes(dir / "out.txt"), ::testing::HasSubstr("41|42"));

    const std::string withoutKey = "echo 'select id from T;' | sqlcipher '" + file.string() + "' > '" +
                                   (dir / "out2.txt").string() + "' 2>&1";
    // Without the key the same file must fail twice over: by the tool's exit code and by its
    // message.
    EXPECT_NE(std::system(withoutKey.c_str()), 0);
    EXPECT_THAT(kv::test::ReadFileBytes(dir / "out2.txt"), ::testing::HasSubstr("file is encrypted or is not a database"));
}

}  // namespace
