/*
 * Calls the custom SQL functions through ordinary selects and compares the values SQLite hands
 * back, then covers the merge of data queries, schema object kinds and the text export. The
 * fixture registers the functions on its own connection and publishes that connection in
 * g_pDataBase, because the exporters are given a query and no database. The merge also needs a
 * resource object, which its test packs from SQL files and sets before the first call. TearDown
 * clears both pointers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "KVResourceDataWorker.h"
#include "ResourcePack.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "SQLiteCpp/SchemaObjectList.h"
#include "SqlFunctions.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"

using namespace kv::test;

namespace {

class SqlFunctionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<SQLite::Database>((dir / "f.db3").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // Functions belong to one connection in SQLite, so they have to be registered anew for
        // each database opened.
        RegisterSqlFunctions(db->getHandle());
        g_pDataBase = db.get();
    }
    void TearDown() override
    {
        // TearDown runs before the members are destroyed, so the global is cleared while the
        // database is still open.
        g_pDataBase = nullptr;
        SetSqlFunctionsResources(nullptr);
    }
    std::string Text(const std::string& sql) { return db->execAndGet(sql).getString(); }
    int64_t Int(const std::string& sql) { return db->execAndGet(sql).getInt64(); }
    // The merge as a refresh runs it: a page's script, inside the writer's
    // lock (the function takes that lock too, and inside SQLite's own).
    int64_t MergeDataQueriesAsARefresh()
    {
        // The mutex has to be recursive: the function locks it again on this same thread while the
        // select is running.
        std::lock_guard<std::recursive_timed_mutex> lock(db->WriterLock());
        return Int("select updatedataquery()");
    }
    double Real(const std::string& sql) { return db->execAndGet(sql).getDouble(); }

    TempDir dir;
    std::unique_ptr<SQLite::Database> db;
};

TEST_F(SqlFunctionsTest, ArithmeticAndTimeValues)
{
    EXPECT_DOUBLE_EQ(Real("select half(3)"), 1.5);
    EXPECT_DOUBLE_EQ(Real("select half('7')"), 3.5);
    // NULL is treated as zero, and the result is a real number instead of NULL.
    EXPECT_DOUBLE_EQ(Real("select half(NULL)"), 0.0);
    EXPECT_EQ(db->execAndGet("select half(NULL)").getType(), SQLite::FLOAT);

    // Whole days, with the remainder dropped and the order of arguments ignored: 259205 seconds
    // make 3 days, 86399 make none.
    EXPECT_EQ(Int("select daysbeetwen(86400 * 3 + 5, 0)"), 3);
    EXPECT_EQ(Int("select daysbeetwen(0, 86400 * 3 + 5)"), 3);
    EXPECT_EQ(Int("select daysbeetwen(0, 86399)"), 0);

    EXPECT_EQ(Int("select sdatetimetoctimeutc('2018-03-01T10:20:30')"), 1519899630);
    // A date without a time is not accepted and gives 0, the same as NULL.
    EXPECT_EQ(Int("select sdatetimetoctimeutc('2018-03-01')"), 0);
    EXPECT_EQ(Int("select sdatetimetoctimeutc(NULL)"), 0);

    EXPECT_EQ(Text("select ctimetostr(0, 0)"), "01.01.1970 00:00:00");
    EXPECT_EQ(Text("select ctimetostr(1519899630, 0)"), "01.03.2018 10:20:30");
    EXPECT_EQ(Text("select ctimetostr(-5, 0)"), "");

    const int64_t before = std::time(nullptr);
    const int64_t now = Int("select nowctimeutc()");
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 2);
}

TEST_F(SqlFunctionsTest, LocalTimeFollowsTheTimeZone)
{
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv. After that, old just tells
    // whether the variable was set.
    const std::string saved = old ? old : "";
    // POSIX writes the offset with the opposite sign, so MSK-3 is three hours ahead of UTC, or
    // 10800 seconds. The C library takes the change over at tzset().
    setenv("TZ", "MSK-3", 1);
    tzset();
    EXPECT_EQ(Int("select nowctimegmt() - nowctimeutc()"), 10800);
    EXPECT_EQ(Text("select ctimetostr(0, 1)"), "01.01.1970 03:00:00");
    EXPECT_EQ(Text("select timestamptolocalstr(116444736000000000)"), "1970-01-01 03:00:00.000");
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(SqlFunctionsTest, Timestamps)
{
    // These stamps count 100-nanosecond steps from 1601, and this constant is the start of 1970.
    // In the next case 450000 steps add 45 milliseconds, printed as .045.
    EXPECT_EQ(Text("select timestamptosystemstr(116444736000000000)"), "1970-01-01 00:00:00.000");
    // 2018-03-01 10:20:30.045 UTC
    EXPECT_EQ(Text("select timestamptosystemstr(" + std::to_string(116444736000000000LL + 1519899630LL * 10000000 + 450000) + ")"),
              "2018-03-01 10:20:30.045");
    EXPECT_EQ(Text("select timestamptosystemstr(0)"), "1601-01-01 00:00:00.000");
    const int64_t stamp = Int("select gettimestamp()");
    const int64_t expected = 116444736000000000LL + static_cast<int64_t>(std::time(nullptr)) * 10000000;
    // The tolerance is 3 seconds in the same steps; the expected value has whole seconds only.
    EXPECT_LE(std::llabs(stamp - expected), 30000000);
    const std::string text = Text("select timestamptosystemstr(gettimestamp())");
    ASSERT_EQ(text.size(), 23u);
    EXPECT_EQ(text[4], '-');
    EXPECT_EQ(text[19], '.');
}

TEST_F(SqlFunctionsTest, MergeOfDataQueries)
{
    Put(dir / "src/Sql/Selects/GetGrTmpDataQuery.sql", "SELECT IdInstallPoint, Query, DataType FROM TmpDataQuery;");
    Put(dir / "src/Sql/Updates/InsertDataQuery.sql",
        "INSERT INTO DataQuery (ID, IdInstallPoint, Query, DataType, isExecuted) VALUES (:ID, :IdInstallPoint, :Query, :DataType, 0);");
    Pack(dir / "src", dir / "bin" / "Resources.dat", "{11111111-2222-3333-4444-555555555555}", "Sql");
    CKVResourceDataWorker res("{11111111-2222-3333-4444-555555555555}", Utf8ToWide((dir / "bin").string()));
    SetSqlFunctionsResources(&res);

    db->exec("create table DataQuery(ID integer primary key, IdInstallPoint int, Query text, DataType text, isExecuted int);"
             "create table Other(x int);"
             "create trigger Update_DataQuery after insert on Other begin select 1; end;");
    // Without the incoming table the merge changes nothing, and the trigger survives.
    EXPECT_EQ(MergeDataQueriesAsARefresh(), 0);  // no TmpDataQuery
    EXPECT_TRUE(db->SchemaObjectExists("update_dataquery"));

    // Rows pair up by install point and data type, ignoring letter case. The first differs from ID
    // 4 in case alone, so that row keeps its executed mark. The second brings new text for ID 7,
    // which is replaced and marked 0. The third has no partner and is added under the next free
    // ID, 8.
    db->exec("create table TmpDataQuery(IdInstallPoint int, Query text, DataType text);"
             "insert into DataQuery values (4, 10, 'select 1', 'GoodsSale', 1), (7, 10, 'select 2', 'Goods', 1);"
             "insert into TmpDataQuery values (10, 'SELECT 1', 'goodssale'), (10, 'select 3', 'goods'), (11, 'select ''Ж''', 'Supplier');");
    EXPECT_EQ(MergeDataQueriesAsARefresh(), 1);
    // A merge that does run drops this trigger.
    EXPECT_FALSE(db->SchemaObjectExists("Update_DataQuery"));
    EXPECT_EQ(Text("select Query || '/' || isExecuted from DataQuery where ID = 4"), "select 1/1");  // same ignoring case
    EXPECT_EQ(Text("select Query || '/' || isExecuted from DataQuery where ID = 7"), "select 3/0");
    EXPECT_EQ(Text("select IdInstallPoint || '/' || Query || '/' || DataType || '/' || isExecuted from DataQuery where ID = 8"),
              "11/select 'Ж'/Supplier/0");

    // With the target table gone the merge returns 0 and raises nothing.
    db->exec("drop table DataQuery;");
    EXPECT_EQ(MergeDataQueriesAsARefresh(), 0);
}

TEST(SchemaObjects, KindsIgnoreLetterCase)
{
    EXPECT_EQ(SQLite::SchemaObject::KindOf("TABLE"), SQLite::SchemaObject::Table);
    EXPECT_EQ(SQLite::SchemaObject::KindOf("index"), SQLite::SchemaObject::Index);
    EXPECT_EQ(SQLite::SchemaObject::KindOf("Trigger"), SQLite::SchemaObject::Trigger);
    EXPECT_EQ(SQLite::SchemaObject::KindOf("view"), SQLite::SchemaObject::View);
    EXPECT_EQ(SQLite::SchemaObject::KindOf("other"), SQLite::SchemaObject::Other);
    SQLite::SchemaObject fresh;
    EXPECT_EQ(fresh.rowid, -1);
    EXPECT_EQ(fresh.rootpage, -1);
    EXPECT_EQ(fresh.kind, SQLite::SchemaObject::Other);
}

TEST_F(SqlFunctionsTest, ExportWritesTabSeparatedText)
{
    // The values cover the formatting rules: reals keep six significant digits, so 1234567.0
    // becomes 1.23457e+06, a blob is written as the word BLOB even when empty, and NULL as a word.
    // The large negative integer needs 64 bits.
    db->exec("create table E(i int, r real, t text, b blob, n text);"
             "insert into E values (1, 2.5, 'Привет', x'01', NULL), (-9000000000, 1234567.0, 'a b', x'', NULL);");
    const auto out = dir / "out.txt";
    ASSERT_TRUE(CSQLiteCPPExport::ExportQueryToTxt("select i, r, t, b, n from E order by i desc", Utf8ToWide(out.string())));
    EXPECT_EQ(ReadFileBytes(out), "i\tr\tt\tb\tn\n1\t2.5\t" + Utf8ToAnsi("Привет") + "\tBLOB\tNULL\n-9000000000\t1.23457e+06\ta b\tBLOB\tNULL\n");

    ASSERT_TRUE(CSQLiteCPPExport::ExportQueryToTxt("select * from E where i = 0", Utf8ToWide(out.string())));
    // No rows means no header either, and the previous content of the file is gone.
    EXPECT_EQ(ReadFileBytes(out), "");
    // A bad query and an output path that cannot be opened are reported by false, not by an
    // exception.
    EXPECT_FALSE(CSQLiteCPPExport::ExportQueryToTxt("select * from Missing", Utf8ToWide(out.string())));
    EXPECT_FALSE(CSQLiteCPPExport::ExportQueryToTxt("select 1", Utf8ToWide((dir / "no/such/out.txt").string())));

    WriteFileBytes(dir / "q.sql", "select count(*) as c from E");
    EXPECT_TRUE(ExportSqlFileToTxt(Utf8ToWide((dir / "q.sql").string()), Utf8ToWide(out.string())));
    EXPECT_EQ(ReadFileBytes(out), "c\n2\n");
    EXPECT_FALSE(ExportSqlFileToTxt(Utf8ToWide((dir / "none.sql").string()), Utf8ToWide(out.string())));
}

}  // namespace
