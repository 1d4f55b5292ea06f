/*
 * Runs CDatabase and CRecordset through a real ODBC driver against a SQLite file, and checks the
 * splitting of connection strings by itself. The fixture makes a table of three rows, two of them
 * with a NULL; a test then opens a connection, opens a recordset on it and walks the rows.
 * Failures are expected as CDBException, whose text must not hold the password. The last tests run
 * connections on two threads at once and in a child process that is killed.
 */
#include "parser/odbc/OdbcDatabase.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "client/parser/OdbcFixture.h"
#include "parser/odbc/ConnectionString.h"
#include "shared/TextConv.h"

using namespace kv::odbc;

namespace {

class OdbcDatabaseTest : public kv::test::OdbcFixture {
protected:
    // The base SetUp comes first: it registers the driver and sets the database path that Sql
    // uses.
    void SetUp() override
    {
        OdbcFixture::SetUp();
        Sql("CREATE TABLE goods(code INTEGER, name TEXT, price REAL);\n"
            "INSERT INTO goods VALUES(1, 'Аспирин', 12.5);\n"
            "INSERT INTO goods VALUES(2, NULL, 3);\n"
            "INSERT INTO goods VALUES(3, 'Ёлка', NULL);\n");
    }

    std::wstring Connect() const { return Utf8ToWide(ConnectionString()); }
};

// Returns an empty string for NULL as well, so callers cannot tell the two apart.
std::wstring Value(const CRecordset& rs, int16_t i)
{
    std::wstring v;
    rs.GetFieldValue(i, v);
    return v;
}

}  // namespace

TEST_F(OdbcDatabaseTest, SnapshotReadsRowsCountsAndRewinds)
{
    CDatabase db;
    db.SetLoginTimeout(60);
    ASSERT_TRUE(db.OpenEx(Connect(), CDatabase::noOdbcDialog | CDatabase::openReadOnly));
    EXPECT_TRUE(db.IsOpen());
    EXPECT_NE(db.GetHdbc(), nullptr);
    db.SetQueryTimeout(240);
    CRecordset rs(&db);
    ASSERT_TRUE(rs.Open(CRecordset::snapshot, L"SELECT code, name AS NAME, price FROM goods ORDER BY code",
                        CRecordset::readOnly));
    ASSERT_TRUE(rs.IsOpen());
    ASSERT_EQ(rs.GetODBCFieldCount(), 3);
    CODBCFieldInfo info;
    rs.GetODBCFieldInfo(1, info);
    EXPECT_EQ(info.m_strName, L"NAME");
    // The count is of rows reached so far, not of the result's size: 1 after opening, 2 after one
    // move, and 3 from the third row on.
    EXPECT_EQ(rs.GetRecordCount(), 1);
    EXPECT_FALSE(rs.IsEOF());
    EXPECT_EQ(Value(rs, 0), L"1");
    EXPECT_EQ(Value(rs, 1), L"Аспирин");
    rs.MoveNext();
    EXPECT_EQ(rs.GetRecordCount(), 2);
    EXPECT_EQ(Value(rs, 1), L"");  // NULL
    rs.MoveNext();
    EXPECT_EQ(Value(rs, 1), L"Ёлка");
    EXPECT_EQ(rs.GetRecordCount(), 3);
    // This move leaves the last row and only sets the end; a further move, or reading a field
    // there, throws.
    rs.MoveNext();
    EXPECT_TRUE(rs.IsEOF());
    EXPECT_EQ(rs.GetRecordCount(), 3);
    EXPECT_THROW(rs.MoveNext(), CDBException);
    std::wstring v;
    EXPECT_THROW(rs.GetFieldValue(0, v), CDBException);
    rs.MoveFirst();
    EXPECT_FALSE(rs.IsEOF());
    EXPECT_EQ(Value(rs, 0), L"1");
    EXPECT_EQ(rs.GetRecordCount(), 3);
    // The rewind above matters: on a valid row the throw can only come from the index, as the
    // columns are 0 to 2.
    EXPECT_THROW(rs.GetFieldValue(7, v), CDBException);
    rs.Close();
    EXPECT_FALSE(rs.IsOpen());
    db.Close();
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.GetHdbc(), nullptr);
}

TEST_F(OdbcDatabaseTest, EmptyResultAndLongValues)
{
    // The value is 10000 letters and one Cyrillic letter of two UTF-8 bytes. A size of 10001 with
    // that letter last shows that nothing was cut and that characters, not bytes, are counted.
    Sql("CREATE TABLE big(t TEXT); INSERT INTO big VALUES(printf('%.*c', 10000, 'x') || 'Я');");
    CDatabase db;
    ASSERT_TRUE(db.OpenEx(Connect(), CDatabase::noOdbcDialog));
    CRecordset empty(&db);
    // No code exceeds 3. An empty result still opens, and stands at its end at once.
    ASSERT_TRUE(empty.Open(CRecordset::snapshot, L"SELECT code FROM goods WHERE code > 100", CRecordset::readOnly));
    EXPECT_EQ(empty.GetRecordCount(), 0);
    EXPECT_TRUE(empty.IsEOF());
    CRecordset big(&db);
    ASSERT_TRUE(big.Open(CRecordset::snapshot, L"SELECT t FROM big", CRecordset::readOnly));
    const std::wstring v = Value(big, 0);
    EXPECT_EQ(v.size(), 10001u);
    EXPECT_EQ(v.back(), L'Я');
}

TEST_F(OdbcDatabaseTest, FailuresRaiseWithoutThePassword)
{
    CDatabase db;
    try {
        // Inside braces a semicolon is plain text and a doubled closing brace is one brace, so the
        // password is "Secret;123}".
        db.OpenEx(L"DRIVER={No Such Driver};UID=user;PWD={Secret;123}}};", CDatabase::noOdbcDialog);
        FAIL() << "connected";
    } catch (const CDBException& e) {
        EXPECT_FALSE(e.m_strError.empty());
        EXPECT_EQ(e.m_strError.find(L"Secret"), std::wstring::npos) << WideToUtf8(e.m_strError);
    }
    EXPECT_FALSE(db.IsOpen());

    // The same object must be able to connect after a failed attempt.
    ASSERT_TRUE(db.OpenEx(Connect(), CDatabase::noOdbcDialog));
    CRecordset rs(&db);
    try {
        rs.Open(CRecordset::snapshot, L"SELECT nothing FROM nowhere", CRecordset::readOnly);
        FAIL() << "ran";
    } catch (const CDBException& e) {
        EXPECT_NE(e.m_strError.find(L"nowhere"), std::wstring::npos) << WideToUtf8(e.m_strError);
    }
}

TEST_F(OdbcDatabaseTest, ErrorTextsNeverCarryThePassword)
{
    // Whatever a driver puts in its message, the password is blanked out.
    CDatabase db;
    try {
        // The password is also part of the file name, so a driver message quoting the path would
        // carry it. The missing folder makes the connection fail.
        db.OpenEx(Utf8ToWide("DRIVER={SQLite3 Kv Test};Database=" + dir.path().string() +
                             "/no/such/folder/Pa55word.db;PWD=Pa55word;"),
                  CDatabase::noOdbcDialog);
        FAIL() << "connected";
    } catch (const CDBException& e) {
        EXPECT_EQ(e.m_strError.find(L"Pa55word"), std::wstring::npos) << WideToUtf8(e.m_strError);
    }
    // Scrub must still know the password after the failed connection, and replaces both
    // occurrences.
    EXPECT_EQ(db.Scrub(L"login Pa55word refused for Pa55word"), L"login *** refused for ***");
}

TEST(ConnectionString, SplitsAttributesAndFindsPasswords)
{
    const std::string text = "DSN=pharmacy; UID = admin ;PWD={a;b}}c};Password=x;Server=host";
    const auto parts = SplitConnectionString(text);
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[0].key, "DSN");
    EXPECT_EQ(parts[1].key, "UID");
    EXPECT_EQ(parts[2].value, "a;b}c");
    // The begin and end offsets mark the raw text, braces and doubling included (8 characters),
    // while value holds the 5 decoded ones.
    EXPECT_EQ(text.substr(parts[2].valueBegin, parts[2].valueEnd - parts[2].valueBegin), "{a;b}}c}");
    EXPECT_TRUE(IsPasswordKey(parts[2].key));
    EXPECT_TRUE(IsPasswordKey(parts[3].key));
    EXPECT_FALSE(IsPasswordKey(parts[4].key));
    // Keys are compared without regard to case, and the secrets come in the order of the text.
    EXPECT_EQ(ConnectionStringSecrets(L"pwd=one;PassWord={two};uid=x"), (std::vector<std::wstring>{L"one", L"two"}));
}

// The access mode is asked of the driver; the SQLite driver ignores it, so
// the statement check of data queries cannot rely on it.
TEST_F(OdbcDatabaseTest, ReadOnlyIsAskedOfTheDriver)
{
    for (bool readOnly : {true, false}) {
        CDatabase db;
        ASSERT_TRUE(db.OpenEx(Connect(), CDatabase::noOdbcDialog | (readOnly ? CDatabase::openReadOnly : 0u)));
        EXPECT_EQ(db.IsReadOnly(), readOnly);
    }
}

// Loaders on two threads connect, read and close their own connections at
// the same time: each reads its rows whole (under ThreadSanitizer: the
// driver manager's shared state is never touched by both at once).
TEST_F(OdbcDatabaseTest, TwoThreadsConnectReadAndCloseAtOnce)
{
    constexpr int kRounds = 20;
    std::barrier together(2);  // each round's connecting starts on both at once
    auto loader = [this, &together] {
        int rows = 0;
        try {
            for (int i = 0; i < kRounds; ++i) {
                CDatabase db;
                // Reached in every round, even after a connection that failed, so neither thread
                // waits for a partner that skipped its turn.
                together.arrive_and_wait();
                if (!db.OpenEx(Connect(), CDatabase::noOdbcDialog | CDatabase::openReadOnly))
                    continue;
                CRecordset rs(&db);
                if (rs.Open(CRecordset::forwardOnly, L"SELECT code FROM goods", CRecordset::readOnly)) {
                    for (; !rs.IsEOF(); rs.MoveNext())
                        ++rows;
                    rs.Close();
                }
                db.Close();
            }
        } catch (const CDBException& e) {
            ADD_FAILURE() << WideToUtf8(e.m_strError);
            // Without leaving the barrier, this thread's end would keep the other one waiting
            // forever.
            together.arrive_and_drop();  // the other thread goes on alone
        }
        return rows;
    };
    // A deferred call would not start until get(), and the loader run here would wait at the
    // barrier forever.
    auto other = std::async(std::launch::async, loader);
    const int here = loader();
    EXPECT_EQ(here, 3 * kRounds);
    EXPECT_EQ(other.get(), 3 * kRounds);
}

// The test driver's registration leaves nothing in the temporary folder when
// the process that made it ends without running its exit code (killed here,
// as a test a time-out ends).
TEST(OdbcTestDriver, AProcessThatIsKilledLeavesNothingBehind)
{
    // Two folders, so that the database file does not count as something left in the watched one.
    kv::test::TempDir temporary;
    kv::test::TempDir data;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    // Output still buffered would otherwise be copied into the child and could be printed twice.
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        // Set before the registration, so that what it puts in the temporary folder lands in the
        // watched one.
        setenv("TMPDIR", temporary.path().c_str(), 1);
        kv::test::RegisterTestOdbcDriver();
        CDatabase db;
        const char opened = db.OpenEx(Utf8ToWide("DRIVER={SQLite3 Kv Test};Database=" + (data / "source.db").string() + ";"),
                                      CDatabase::noOdbcDialog)
                                ? '1'
                                : '0';
        // Sent before the kill, as a process ended by a signal has no exit code to report with.
        if (write(report[1], &opened, 1) != 1)
            _exit(1);
        raise(SIGKILL);
        _exit(1);
    }
    // With the parent's write end closed, the read below returns 0 instead of hanging if the child
    // dies before it writes.
    close(report[1]);
    char opened = 0;
    EXPECT_EQ(read(report[0], &opened, 1), 1);
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(opened, '1');  // the driver was registered in the child
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}
