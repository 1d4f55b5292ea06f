/*
 * Runs the SQLite wrapper against a real keyed database file: raised errors, statements, scripts,
 * transactions, schema helpers and blob readers. The fixture gives each test a fresh connection
 * with an empty table T, so row counts start from zero. Failures are checked from two sides where
 * the log matters: the exception that reaches the caller, and the text that CapturedLog reads back
 * from a log file in the same temporary folder. Helpers that take no connection work through the
 * global g_pDataBase, so the tests that use them set it first and reset it before the fixture
 * closes the database.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "DatabaseTestSupport.h"

using namespace kv::test;
using ::testing::HasSubstr;

namespace {

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // OpenKeyed sets the key before anything else runs. SQLCipher needs it before the first
        // access to the file, so the create statement must come after it.
        db = OpenKeyed(dir / "test.db3");
        db->exec("create table T(id integer primary key, name text not null default 'none', b blob);");
    }
    int64_t Count(const std::string& table = "T")
    {
        // The table name is pasted into the SQL unquoted, so pass plain identifiers here.
        return db->execAndGet("select count(*) from " + table).getInt64();
    }

    TempDir dir;
    // Declared after dir, hence destroyed before it: the connection closes while the folder object
    // is still alive.
    std::unique_ptr<SQLite::Database> db;
};

TEST_F(DatabaseTest, CheckPassesOkRowAndDoneAndRaisesOthersWithTheMessage)
{
    CapturedLog log(dir.path());
    EXPECT_NO_THROW(db->check(SQLITE_OK));
    EXPECT_NO_THROW(db->check(SQLITE_ROW));
    EXPECT_NO_THROW(db->check(SQLITE_DONE));
    // An extended result code keeps the primary code in its low byte. Here 101 | 256 gives 357,
    // which passes only if check() looks at the low byte and not at the whole number.
    EXPECT_NO_THROW(db->check(SQLITE_DONE | (1 << 8)));
    EXPECT_EQ(log.ErrorLines(), 0u);

    EXPECT_THROW(db->exec("insert into T(id, name) values (1, NULL);"), SQLite::ExceptionThrow);
    try {
        // The code alone carries no detail. The expected text is the message the connection still
        // holds from the failed insert above, so no other database call may come between the two.
        db->check(SQLITE_CONSTRAINT);
        FAIL();
    } catch (const SQLite::ExceptionThrow& e) {
        EXPECT_THAT(e.what(), HasSubstr("NOT NULL constraint failed"));
    }
    // One line comes from the failed exec() and one from the direct check(). Both name the column,
    // as the next count confirms.
    EXPECT_EQ(log.ErrorLines(), 2u);
    EXPECT_EQ(log.Count("NOT NULL constraint failed: T.name"), 2u);
}

TEST_F(DatabaseTest, FailuresAreNotStandardExceptions)
{
    bool sawStd = false, sawOurs = false;
    try {
        // The inner handler gets the first chance. If ExceptionThrow derived from std::exception,
        // it would be caught there and the outer handler would never run, so code that catches
        // just std::exception lets these failures through.
        try {
            db->exec("select * from Missing;");
        } catch (const std::exception&) {
            sawStd = true;
        }
    } catch (const SQLite::ExceptionThrow&) {
        sawOurs = true;
    }
    EXPECT_FALSE(sawStd);
    EXPECT_TRUE(sawOurs);
}

TEST_F(DatabaseTest, EveryFailurePathWritesOneErrorLine)
{
    CapturedLog log(dir.path());
    // The message is a fragment that must appear both in the exception and in the log.
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* message;
    };
    // The cases share one database and run in this order. The row with id 7 added by "unknown
    // column" is what "exec with rows" finds and what "step error" collides with, so moving or
    // removing that case breaks the later two.
    const std::vector<Case> cases = {
        {"open", [&] { SQLite::Database bad((dir / "no/such/folder/x.db3").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE); },
         "unable to open database file"},
        {"exec", [&] { db->exec("garbage;"); }, "syntax error"},
        {"prepare", [&] { SQLite::Statement s(*db, "select nope from T"); }, "no such column: nope"},
        {"unknown column", [&] {
             db->exec("insert into T(id) values (7);");
             SQLite::Statement s(*db, "select id from T");
             s.executeStep();
             s.getColumn("other");
         }, "Unknown column name."},
        {"exec with rows", [&] { SQLite::Statement s(*db, "select id from T"); s.exec(); },
         "exec() does not expect results. Use executeStep."},
        {"step after end", [&] {
             SQLite::Statement s(*db, "select 1");
             // The loop ends on the step that returns false. Stepping once more without a reset is
             // the error under test.
             while (s.executeStep()) {
             }
             s.executeStep();
         }, "Statement needs to be reseted."},
        {"step error", [&] { SQLite::Statement s(*db, "insert into T(id) values (7)"); s.exec(); },
         "UNIQUE constraint failed: T.id"},
        {"bind range", [&] { SQLite::Statement s(*db, "select ?"); s.bind(5, 1); }, "column index out of range"},
        {"no row", [&] { SQLite::Statement s(*db, "select 1"); s.getColumn(0); },
         "No row to get a column from."},
        {"second commit", [&] {
             SQLite::Transaction t(*db);
             t.commit();
             t.commit();
         }, "Transaction already commited."},
        {"script", [&] { db->ExecScript(true, L"create table; select 1;"); }, "syntax error"},
    };
    for (const auto& c : cases) {
        // The log grows through the whole loop, so the counts are compared with their values
        // before the case. "syntax error" shows why: "exec" already wrote it once, and "script"
        // must raise the count from 1 to 2.
        const size_t before = log.ErrorLines();
        const size_t mentions = log.Count(c.message);
        try {
            c.run();
            // A non-fatal failure, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": nothing raised";
        } catch (const SQLite::ExceptionThrow& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.name;
        }
        // Exactly one more line means that a failure is not logged a second time on its way up to
        // the caller.
        EXPECT_EQ(log.ErrorLines(), before + 1) << c.name;
        EXPECT_EQ(log.Count(c.message), mentions + 1) << c.name;
    }
}

TEST_F(DatabaseTest, StatementBindsStepsAndReadsColumns)
{
    SQLite::Statement insert(*db, "insert into T(id, name, b) values (:id, :name, :b)");
    // 2 to the power 40 does not fit in 32 bits, so a narrowing on the way in or out would change
    // the value.
    insert.bind(":id", int64_t{1} << 40);
    insert.bind(":name", std::string("Ёлка"));
    const uint8_t bytes[] = {0, 1, 2, 255};
    insert.bind(":b", bytes, 4);
    EXPECT_EQ(insert.exec(), 1);
    // SQLite refuses new bindings on a statement that has been stepped and not reset. The reset
    // keeps the old values, so all three parameters are bound again.
    insert.reset();
    insert.bind(":id", 2);
    insert.bind(":name", "x");
    // Binding a name without a value stores NULL, which the second row checks below.
    insert.bind(":b");
    EXPECT_EQ(insert.exec(), 1);

    // Descending order brings the row with the large id first and the row with id 2 and the NULL
    // blob second.
    SQLite::Statement query(*db, "select id, name, b from T order by id desc");
    ASSERT_TRUE(query.executeStep());
    EXPECT_EQ(query.getColumn(0).getInt64(), int64_t{1} << 40);
    EXPECT_EQ(query.getColumn("name").getString(), "Ёлка");
    EXPECT_EQ(query.getColumn(2).getBytes(), 4);
    EXPECT_EQ(std::string(query.getColumnName(1)), "name");
    ASSERT_TRUE(query.executeStep());
    EXPECT_TRUE(query.isColumnNull("b"));
    // The argument is the text returned in place of NULL.
    EXPECT_STREQ(query.getColumn(2).getText("dflt"), "dflt");
    EXPECT_FALSE(query.executeStep());
    EXPECT_TRUE(query.isDone());
    query.reset();
    EXPECT_TRUE(query.executeStep());
    EXPECT_TRUE(db->tableExists("T"));
    EXPECT_FALSE(db->tableExists("t2"));
}

TEST_F(DatabaseTest, ColumnAsFlag)
{
    // The flag is not C truth. A number counts as true when it equals 1, so 2 and -1 are false.
    // Text must be 1, true or yes in any letter case, with nothing around it: ' 1' and '1.0' fail.
    // NULL and blobs are false, even x'31', whose single byte is the character 1.
    struct Case {
        const char* expression;
        bool expected;
    } cases[] = {
        {"1", true},          {"1.0", true},       {"'true'", true},  {"'TRUE'", true}, {"'True'", true},
        {"'1'", true},        {"'yes'", true},     {"'YES'", true},   {"0", false},     {"2", false},
        {"-1", false},        {"1.5", false},      {"0.0", false},    {"'false'", false}, {"'0'", false},
        {"'no'", false},      {"''", false},       {"' 1'", false},   {"'1.0'", false}, {"'truex'", false},
        {"null", false},      {"x'31'", false},    {"x''", false},
    };
    for (const auto& c : cases) {
        SQLite::Statement query(*db, std::string("select ") + c.expression);
        ASSERT_TRUE(query.executeStep()) << c.expression;
        EXPECT_EQ(query.getColumn(0).GetBool(), c.expected) << c.expression;
    }
}

TEST_F(DatabaseTest, ScriptRunnerLenientAndThrowingModes)
{
    CapturedLog log(dir.path());
    // A failing statement is logged and skipped in lenient mode, and counted.
    const std::wstring script = L"insert into T(id) values (1);\n insert into T(id) values (1);\n insert into T(id) values (3);";
    // The result counts the statements run, including the failed one: three run, two rows stored.
    EXPECT_EQ(db->ExecScript(false, script), 3);
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(log.ErrorLines(), 1u);
    EXPECT_EQ(log.Count("UNIQUE constraint failed: T.id"), 1u);

    db->exec("delete from T;");
    EXPECT_THROW(db->ExecScript(true, script), SQLite::ExceptionThrow);
    // Throwing mode stops at the duplicate and undoes nothing, so the first insert stays.
    EXPECT_EQ(Count(), 1);

    // A statement that does not compile ends the script: the rest of the
    // text cannot be located.
    db->exec("delete from T;");
    const std::wstring broken = L"insert into T(id) values (1); insert into Nope values (2); insert into T(id) values (3);";
    // Just the first insert is counted. The third is never reached, although it is valid by
    // itself.
    EXPECT_EQ(db->ExecScript(false, broken), 1);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(log.Count("no such table: Nope"), 1u);
    db->exec("delete from T;");
    EXPECT_THROW(db->ExecScript(true, broken), SQLite::ExceptionThrow);
    EXPECT_EQ(Count(), 1);

    EXPECT_EQ(db->ExecScript(true, L""), 0);
    EXPECT_EQ(db->ExecScript(true, L"  -- only a comment\n /* and another */ \n"), 0);
    // Selects are counted and their rows dropped. Empty text and comments above count as no
    // statement.
    EXPECT_EQ(db->ExecScript(true, L"select * from T; select 1;"), 2);
    EXPECT_EQ(Count(), 1);
    // Non-ASCII text passes through UTF-8.
    EXPECT_EQ(db->ExecScript(true, L"insert into T(id, name) values (5, 'Привет');"), 1);
    EXPECT_EQ(db->execAndGet("select name from T where id = 5").getString(), "Привет");
}

TEST_F(DatabaseTest, TransactionCommitAndRollback)
{
    {
        // Leaving the scope without commit() rolls back, so the row is gone afterwards.
        SQLite::Transaction t(*db, SQLite::Transaction::IMMEDIATE, true, 300000);
        db->exec("insert into T(id) values (1);");
    }
    EXPECT_EQ(Count(), 0);
    {
        SQLite::Transaction t(*db, SQLite::Transaction::EXCLUSIVE, false, -1);
        db->exec("insert into T(id) values (1);");
        t.commit();
        // The second commit raises but does not undo the first: the row is still counted below.
        EXPECT_THROW(t.commit(), SQLite::ExceptionThrow);
    }
    EXPECT_EQ(Count(), 1);
    {
        // Any other type value begins a deferred transaction.
        SQLite::Transaction t(*db, 7, false, -1);
        db->exec("insert into T(id) values (2);");
        t.commit();
    }
    EXPECT_EQ(Count(), 2);
    {
        // Nested on one thread: SQLite refuses at once, nothing waits.
        SQLite::Transaction outer(*db);
        // The constructor throws, so no destructor runs for the inner object and the outer
        // transaction stays open for its own commit.
        EXPECT_THROW(SQLite::Transaction(*db, SQLite::Transaction::IMMEDIATE, true, 300000), SQLite::ExceptionThrow);
        outer.commit();
    }
}

TEST_F(DatabaseTest, TableInformationAndHelpers)
{
    db->exec("create table Settings(ID integer primary key, dbversion text default 'a''b' not null, v real);"
             "create view V as select id, name from T;"
             "create table \"we\"\"ird\"(x int);");
    // TableFieldExists and the two drop helpers below receive no connection and use this pointer.
    g_pDataBase = db.get();
    std::vector<CKVNetDBTableFieldsInfo> fields;
    db->GetTableInfo(fields, "Settings");
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0], (CKVNetDBTableFieldsInfo{0, "ID", "integer", 0, "", 1}));
    // The default is reported as the SQL literal from the declaration, with its outer quotes and
    // the doubled inner one. A column without a default gives an empty string.
    EXPECT_EQ(fields[1], (CKVNetDBTableFieldsInfo{1, "dbversion", "text", 1, "'a''b'", 0}));
    EXPECT_EQ(fields[2], (CKVNetDBTableFieldsInfo{2, "v", "real", 0, "", 0}));

    // Views count as tables here.
    EXPECT_TRUE(db->IsTableExist("V"));
    EXPECT_FALSE(db->IsTableExist("Missing"));
    // The argument is the bare name with a single quote character, while the create statement had
    // to double it. A name that holds SQL must be looked up as a name and not run, so T is checked
    // again afterwards.
    EXPECT_TRUE(db->IsTableExist("we\"ird"));
    EXPECT_FALSE(db->IsTableExist("weird"));
    EXPECT_FALSE(db->IsTableExist("T); drop table T; --"));
    EXPECT_TRUE(db->IsTableExist("T"));

    EXPECT_TRUE(TableFieldExists("Settings", "DBVERSION"));
    EXPECT_FALSE(TableFieldExists("Settings", "dbversio"));

    db->exec("insert into T(id) values (1);");
    db->ClearTable("T");
    EXPECT_EQ(Count(), 0);
    EXPECT_NO_THROW(db->ClearTable("Missing"));

    db->exec("create trigger TrG after insert on T begin select 1; end;");
    // Trigger names are matched without regard to letter case, both in the lookup and in the drop.
    EXPECT_TRUE(db->SchemaObjectExists("trg"));
    DropTriggerIfExist("trg");
    EXPECT_FALSE(db->SchemaObjectExists("TrG"));
    EXPECT_NO_THROW(DropTriggerIfExist("trg"));

    DropTableIfExist("Settings");
    EXPECT_FALSE(db->tableExists("Settings"));
    EXPECT_NO_THROW(DropTableIfExist("Settings"));
    g_pDataBase = nullptr;
}

TEST_F(DatabaseTest, BlobReaders)
{
    g_pDataBase = db.get();
    db->exec("insert into T(id, b) values (1, x'0102ff'), (2, NULL), (3, x'');");
    // The caller owns the returned vector and has to free it.
    std::unique_ptr<std::vector<uint8_t>> blob(QueryBlob("select b from T where id = 1", "b"));
    ASSERT_TRUE(blob);
    EXPECT_EQ(*blob, (std::vector<uint8_t>{1, 2, 255}));
    // NULL, an empty blob and a missing row all give a null pointer, so a caller cannot tell them
    // apart.
    EXPECT_EQ(QueryBlob("select b from T where id = 2", "b"), nullptr);
    EXPECT_EQ(QueryBlob("select b from T where id = 3", "b"), nullptr);
    EXPECT_EQ(QueryBlob("select b from T where id = 4", "b"), nullptr);
    EXPECT_EQ(ReadBlobColumn(nullptr, "b"), nullptr);
    // A delete has no result columns, so there is no "b" to read and the result is null instead of
    // an exception.
    SQLite::Statement noColumns(*db, "delete from T where id = 99");
    EXPECT_EQ(ReadBlobColumn(&noColumns, "b"), nullptr);
    g_pDataBase = nullptr;
}

}  // namespace
