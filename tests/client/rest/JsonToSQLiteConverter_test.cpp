/*
 * Drives the converter that turns JSON answers of a server into rows of a scratch SQLite table,
 * and checks what ends up in the database. The suite packs schemes and SQL scripts into one
 * resource archive, which every test reads, while each test gets a database, log and converter of
 * its own. A test passes a scheme name and an answer to Run, then looks at the converter's
 * counters and errors and queries the table. Both ways of reading are covered: an array streamed
 * row by row, and an object read whole first. Larger tests compare the result with rapidjson's
 * reading of the same text, or measure nesting depth and peak memory.
 */
#include "rest/JsonToSQLiteConverter.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <algorithm>

#include "KVResourceDataWorker.h"
#include "LogSetup.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "client/ResourcePack.h"
#include "shared/Base64.h"
#include "shared/JsonXmlHelpers.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"
#include "support/VectorLevels.h"

namespace {

using Converter = CJsonToSQLiteConverter;

// Touches only the bytes A to Z, so the multi-byte UTF-8 letters in a key or text pass through
// unchanged. The random test uses it to match member names without regard to case, as the
// converter does.
std::string LowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Each entry maps a JSON member, its key here, to a column, its "field". Several differ on
// purpose: When goes to WhenAt, Unsigned to U and Company to IdCompany, so a mix-up of key and
// column shows. Ignored has a type the converter does not know, so its column Note is left to the
// table's default.
const char* const kRowsScheme = R"({"SQLiteinfo": {
  "tablename": "Target", "tmptablename": "TmpRows",
  "tmpdroptable": "/Sql/DropTmpRows.sql", "tmpcreatetable": "/Sql/CreateTmpRows.sql",
  "updatesql": "/Sql/MergeRows.sql", "beforeloopsql": "", "afterloopsql": "", "arrayname": "",
  "Id": {"type": "Integer", "field": "Id"},
  "Name": {"type": "String", "field": "Name"},
  "Title": {"type": "WString", "field": "Title"},
  "Amount": {"type": "Double", "field": "Amount"},
  "Flag": {"type": "Bool", "field": "Flag"},
  "When": {"type": "DateTime", "field": "WhenAt"},
  "Big": {"type": "Int64", "field": "Big"},
  "Unsigned": {"type": "UInt64", "field": "U"},
  "Ratio": {"type": "Float", "field": "Ratio"},
  "Company": {"type": "Int", "field": "IdCompany"},
  "Ignored": {"type": "NoSuchKind", "field": "Note"},
  "RowVer": {"type": "Int64", "field": "RowVer"}
}})";

// NOT NULL UNIQUE on Id is how the tests get rows refused: leave Id out or repeat it. The default
// of Note makes a column left out of the insert visible, since an explicit null would not give
// 'none'. The text must begin with "create table", because SetUpTestSuite replaces those 12
// characters.
const char* const kCreateTmpRows =
    "create table if not exists TmpRows (Id INTEGER NOT NULL UNIQUE, Name TEXT, Title TEXT, Amount REAL, Flag INTEGER,"
    " WhenAt INTEGER, Big INTEGER, U INTEGER, Ratio REAL, IdCompany INTEGER, Note TEXT DEFAULT 'none',"
    " RowVer INTEGER);\n";

// The resource archive is built once for the suite and only read afterwards; the database, the log
// and the converter are made anew for each test, so no rows or errors carry over from one test to
// the next.
class ConverterTest : public ::testing::Test {
protected:
    // Writes the sources into a src folder and packs them into bin/Resources.dat, the folder SetUp
    // opens. A new scheme or script must be put there before the Pack call at the end, or the
    // archive will not hold it.
    static void SetUpTestSuite()
    {
        s_dir = new kv::test::TempDir;
        const auto src = s_dir->path() / "src";
        using kv::test::Put;
        Put(src / "Json/Schemes/Rows.json", kRowsScheme);
        std::string replace = kRowsScheme;
        // The 15 characters are exactly the text "arrayname": "" with its quotes, colon and space.
        // The find result is not checked, so this spelling has to stay in step with kRowsScheme.
        replace.replace(replace.find("\"arrayname\": \"\""), 15, "\"arrayname\": \"\", \"tmpinserttype\": 1");
        Put(src / "Json/Schemes/RowsReplace.json", replace);
        Put(src / "Json/Schemes/Nested.json", R"({"SQLiteinfo": {
          "tablename": "Lines", "tmptablename": "TmpLines", "tmpdroptable": "/Sql/DropTmpLines.sql",
          "tmpcreatetable": "/Sql/CreateTmpLines.sql", "updatesql": "", "beforeloopsql": "", "afterloopsql": "",
          "arrayname": "Items",
          "Doc": {"type": "WString", "field": "Doc"},
          "Items": [{"Line": {"type": "Integer", "field": "Line"}, "Text": {"type": "WString", "field": "Text"}}]}})");
        Put(src / "Json/Schemes/Doc.json", R"({"SQLiteinfo": {
          "tablename": "Docs", "tmptablename": "TmpDocs", "tmpdroptable": "/Sql/DropTmpDocs.sql",
          "tmpcreatetable": "/Sql/CreateTmpDocs.sql", "updatesql": "", "beforeloopsql": "", "afterloopsql": "",
          "arrayname": "", "Binary": {"isResultBinary": true, "BlobField": "Data", "IndexField": "guid"}}})");
        // The same rows with their scratch table in temporary storage, as the program's schemes have it.
        std::string inMemory = kRowsScheme;
        // 22 is the length of "/Sql/CreateTmpRows.sql". Only the create script changes; the drop
        // script and the table name stay the same, so the other tests' queries fit this scheme
        // too.
        inMemory.replace(inMemory.find("/Sql/CreateTmpRows.sql"), 22, "/Sql/CreateTempRows.sql");
        Put(src / "Json/Schemes/RowsInMemory.json", inMemory);
        std::string createTemp = kCreateTmpRows;
        // Replaces the leading "create table", 12 characters, which gives "create temp table if
        // not exists TmpRows" with the same columns.
        createTemp.replace(0, 12, "create temp table");
        Put(src / "Sql/CreateTempRows.sql", createTemp);
        // The object is never closed, so the scheme itself is a parse error rather than a missing
        // resource.
        Put(src / "Json/Schemes/Broken.json", "{\"SQLiteinfo\": {");
        Put(src / "Sql/DropTmpRows.sql", "drop table if exists TmpRows;\n");
        Put(src / "Sql/CreateTmpRows.sql", kCreateTmpRows);
        Put(src / "Sql/DropTmpLines.sql", "drop table if exists TmpLines;\n");
        Put(src / "Sql/CreateTmpLines.sql", "create table TmpLines (Doc TEXT, Line INTEGER, Text TEXT);\n");
        Put(src / "Sql/DropTmpDocs.sql", "drop table if exists TmpDocs;\n");
        Put(src / "Sql/CreateTmpDocs.sql", "create table TmpDocs (guid TEXT, Data BLOB);\n");
        // The password must be the one SetUp opens the archive with, and the list names the two
        // folders under src that the schemes' paths start with.
        kv::test::Pack(src, s_dir->path() / "bin" / "Resources.dat", CKVResourceDataWorker::DefaultPassword(), "Sql,Json");
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    // The ANSI code page is set before anything is converted, because String values are held in
    // it: with 1251 the Cyrillic test texts survive the way to the database. The converter
    // receives raw pointers, so the resources and the database have to exist before it and outlive
    // it.
    void SetUp() override
    {
        SetAnsiCodePage(1251);
        m_logFile = kv::SetupLogging(m_dir.path() / "log");
        resources = std::make_unique<CKVResourceDataWorker>(CKVResourceDataWorker::DefaultPassword(),
                                                            Utf8ToWide((s_dir->path() / "bin").string()));
        db = std::make_unique<SQLite::Database>((m_dir.path() / "t.db3").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        converter = std::make_unique<Converter>(resources.get(), db.get());
    }
    // The converter goes first since it points into the database, and the database is closed
    // before m_dir, which holds its file, is destroyed with the fixture.
    void TearDown() override
    {
        converter.reset();
        db.reset();
        kv::SilenceLogging();
    }

    // The result tells whether the answer as a whole was processed, not whether each row was
    // written: an answer with refused rows still returns true, and IsFailed tells of them. The
    // flag empty is cleared first so that it reflects this call alone.
    bool Run(const std::string& scheme, const std::string& answer, const Converter::_DataRecord* index = nullptr)
    {
        empty = false;
        return converter->ProcessJsonToDB("/Json/Schemes/" + scheme, answer, empty, index);
    }
    int64_t Count(const std::string& table)
    {
        return db->execAndGet("select count(*) from " + table).getInt64();
    }
    // getString takes the value with its byte length, so a blob with zeros inside comes back
    // whole, which the binary test relies on.
    std::string Text(const std::string& query) { return db->execAndGet(query).getString(); }
    // SQLite gives 0 for a null read as an integer, so tests that must tell null from zero ask for
    // "is null" in the query instead.
    int64_t Int(const std::string& query) { return db->execAndGet(query).getInt64(); }

    static kv::test::TempDir* s_dir;
    // Declared before the database so that it is destroyed after it.
    kv::test::TempDir m_dir;
    std::filesystem::path m_logFile;
    std::unique_ptr<CKVResourceDataWorker> resources;
    std::unique_ptr<SQLite::Database> db;
    std::unique_ptr<Converter> converter;
    bool empty = false;
};

kv::test::TempDir* ConverterTest::s_dir = nullptr;

TEST_F(ConverterTest, AnswersWithoutRowsAreEmptyAndWriteNothing)
{
    // Four ways to say "no rows": no text at all, an empty array, an empty object and a bare null.
    // All count as success with empty set, not as errors.
    for (const char* answer : {"", "[]", "{}", "null"}) {
        EXPECT_TRUE(Run("Rows.json", answer)) << answer;
        EXPECT_TRUE(empty) << answer;
        EXPECT_EQ(converter->GetRowsWritten(), 0);
        EXPECT_FALSE(converter->IsFailed());
    }
    EXPECT_FALSE(db->tableExists("TmpRows"));  // never recreated for an empty answer
}

TEST_F(ConverterTest, ArrayRowsAreWrittenAndANullMemberLeavesItsColumnToTheDefault)
{
    // Row 2 splices the raw byte 0xFF into the text between two raw string literals; it is not
    // valid UTF-8. Row 3 writes its keys as "id" and "NAME" and has an unknown member, which is
    // passed over.
    ASSERT_TRUE(Run("Rows.json", R"([
        {"Id": 1, "Name": "Аптека №1", "Title": "Ёлка ✓", "Amount": 12.5, "Flag": true, "When": "2024-03-01T00:00:00"},
        {"Id": 2, "Name": null, "Ignored": "x", "Flag": 1, "Amount": 3, "Title": "😀 )" "\xff" R"("},
        {"id": 3, "NAME": "upper-case keys match", "Unknown": 5}])"));
    EXPECT_FALSE(empty);
    EXPECT_EQ(converter->GetRowsWritten(), 3);
    EXPECT_EQ(Count("TmpRows"), 3);
    // Cyrillic text kept in the ANSI code page in memory, stored as UTF-8.
    EXPECT_EQ(Text("select Name from TmpRows where Id = 1"), "Аптека №1");
    EXPECT_EQ(Text("select Title from TmpRows where Id = 1"), "Ёлка ✓");
    EXPECT_EQ(Text("select Title from TmpRows where Id = 2"), "😀 \xEF\xBF\xBD");  // a pair; a bad byte
    // Midnight on 2024-03-01 read as UTC: 1704067200 for the start of 2024 plus 60 days of 86400
    // seconds gives 1709251200. The test does not depend on the machine's time zone.
    EXPECT_EQ(Int("select WhenAt from TmpRows where Id = 1"), 1709251200);
    EXPECT_EQ(Int("select Flag from TmpRows where Id = 1"), 1);
    EXPECT_EQ(Int("select Name is null from TmpRows where Id = 2"), 1);
    EXPECT_EQ(Int("select Flag from TmpRows where Id = 2"), 0);  // the number 1 is no JSON true
    EXPECT_EQ(Text("select Note from TmpRows where Id = 2"), "none");  // unknown kind: never written
    EXPECT_EQ(Text("select Name from TmpRows where Id = 3"), "upper-case keys match");

    // Elements that are no objects give no row; nested values count by their type.
    ASSERT_TRUE(Run("Rows.json", R"([7, [{"Id": 8}], {"Id": 9, "Flag": {"x": true}, "Name": [1], "Title": "t"}, null])"));
    EXPECT_FALSE(empty);
    EXPECT_EQ(converter->GetRowsWritten(), 1);
    // In SQL a null operand makes the whole concatenation null, hence the ifnull around the one
    // column expected to be null.
    EXPECT_EQ(Text("select Id || '/' || Flag || '/' || ifnull(Name, 'null') || '/' || Title from TmpRows"), "9/0/null/t");
    // Unlike "[]", this array has elements, so empty stays false and the table is recreated, which
    // removes the row with Id 9, though nothing is inserted.
    ASSERT_TRUE(Run("Rows.json", "[1, 2]"));
    EXPECT_FALSE(empty);
    EXPECT_EQ(converter->GetRowsWritten(), 0);
    EXPECT_EQ(Count("TmpRows"), 0);  // recreated, nothing written
}

TEST_F(ConverterTest, ValuesAreConvertedByTheirKind)
{
    // Fractions given for integers are cut toward zero: 3.9 becomes 3 and -2.7 becomes -2. The
    // value of Big is 2^53 + 1, which a double cannot hold, so it comes out exact only if it is
    // not passed through one.
    ASSERT_TRUE(Run("Rows.json", R"([
        {"Id": 3.9, "Big": 9007199254740993, "Unsigned": 18446744073709551615, "Ratio": 0.5, "Company": "42"},
        {"Id": "7", "Big": "12", "Amount": "1.5", "Title": 15, "Name": 16, "When": ""},
        {"Id": -2.7, "Company": "", "Title": "", "Flag": false}])"));
    EXPECT_EQ(converter->GetRowsWritten(), 3);
    EXPECT_EQ(Int("select count(*) from TmpRows where Id = 3"), 1);
    EXPECT_EQ(Int("select Big from TmpRows where Id = 3"), 9007199254740993LL);
    EXPECT_EQ(Int("select U from TmpRows where Id = 3"), -1);  // the bits of 2^64 - 1
    EXPECT_DOUBLE_EQ(db->execAndGet("select Ratio from TmpRows where Id = 3").getDouble(), 0.5);
    EXPECT_EQ(Int("select IdCompany from TmpRows where Id = 3"), 42);
    EXPECT_EQ(Int("select Big from TmpRows where Id = 7"), 12);
    // The kinds differ in what they accept as text: "12" fills an Int64 and "42" an Int, but "1.5"
    // leaves a Double null.
    EXPECT_EQ(Int("select Amount is null from TmpRows where Id = 7"), 1);  // a text is no number here
    EXPECT_EQ(Text("select Title from TmpRows where Id = 7"), "15");
    EXPECT_EQ(Text("select Name from TmpRows where Id = 7"), "16");
    // An empty date text is stored as 0 rather than null, while the empty texts for Company and
    // Title in the next row leave their columns null.
    EXPECT_EQ(Int("select WhenAt from TmpRows where Id = 7"), 0);
    EXPECT_EQ(Int("select IdCompany is null and Title is null from TmpRows where Id = -2"), 1);
    EXPECT_EQ(Int("select Flag from TmpRows where Id = -2"), 0);
}

TEST_F(ConverterTest, EscapedAndOddTextsAreStoredAsBefore)
{
    const std::string invalid = "\xff\xfe ok";
    // The expected text is made by the same conversion to wide characters and back that the
    // converter's result must equal, so the test does not spell out how the bad bytes are
    // replaced.
    const std::string replaced = WideToUtf8(Utf8ToWide(invalid));
    // Read as it comes.
    ASSERT_TRUE(Run("Rows.json", R"([{"Id": 1, "Title": "a\"b\\c\u0416\ud83d\ude00"}, {"Id": 2, "Title": "\u0000x"},
        {"Id": 3, "Title": ")" + invalid + R"("}, {"I\u0064": 4, "Title": "plain"}, {"Id": 5, "Title": "one", "Title": 7}])"));
    EXPECT_FALSE(converter->IsFailed()) << converter->GetLastError();
    EXPECT_EQ(Text("select Title from TmpRows where Id = 1"), "a\"b\\cЖ😀");
    // A text cut to nothing by a leading zero is stored as an empty string. That differs from the
    // member "Title": "" in the test above, which leaves the column null.
    EXPECT_EQ(Int("select Title = '' from TmpRows where Id = 2"), 1);  // up to the first zero
    EXPECT_EQ(Text("select Title from TmpRows where Id = 3"), replaced);
    EXPECT_EQ(Text("select Title from TmpRows where Id = 4"), "plain");
    EXPECT_EQ(Text("select Title from TmpRows where Id = 5"), "7");  // the later member counts

    // Read whole first, with a top-level member beside the rows.
    ASSERT_TRUE(Run("Nested.json", R"({"Items": [{"Line": 1, "Text": "a\\b"}, {"Line": 2, "Text": "\u0000z"},
        {"Line": 3, "Text": ")" + invalid + R"("}, {"Line": 4}, {"Line": 5, "Doc": "own"}], "Doc": "x\"y\u0416"})"));
    EXPECT_FALSE(converter->IsFailed()) << converter->GetLastError();
    // Doc stands after Items in the answer and still reaches all five rows, which is possible
    // because the whole object is read before the first row is written. The fifth row's own Doc
    // does not replace it.
    EXPECT_EQ(Int("select count(*) from TmpLines where Doc = 'x\"yЖ'"), 5);
    EXPECT_EQ(Text("select Text from TmpLines where Line = 1"), "a\\b");
    EXPECT_EQ(Int("select Text = '' from TmpLines where Line = 2"), 1);
    EXPECT_EQ(Text("select Text from TmpLines where Line = 3"), replaced);
    EXPECT_EQ(Int("select Text is null from TmpLines where Line = 4"), 1);
    EXPECT_EQ(Int("select count(*) from TmpLines where Doc = 'own'"), 0);  // no member of the rows
}

TEST_F(ConverterTest, ObjectAnswerWritesOneRow)
{
    // A top-level object that is not empty is itself the row when the scheme names no array.
    ASSERT_TRUE(Run("Rows.json", R"({"Id": 5, "Title": "один", "Missing": null})"));
    EXPECT_EQ(converter->GetRowsWritten(), 1);
    EXPECT_EQ(Text("select Title from TmpRows"), "один");
}

// The rows of an array take their numbers, flags and dates as the same
// members do when each is the answer's only object: repeated and changing
// dates, numbers as text, members a row lacks after a row that had them.
TEST_F(ConverterTest, RowsOfAnArrayTakeTheValuesTheirMembersGiveAlone)
{
    // The order matters: rows drop members the row before had, and the date changes and then
    // returns, so a value or a converted date kept from an earlier row would show. Row 6 gives its
    // date as a number, 1709285400, the same moment as the text date of row 1.
    const std::vector<std::string> rows = {
        R"("Id": 1, "When": "2024-03-01T09:30:00", "Flag": true, "Big": 5, "Amount": 1.5, "RowVer": 10)",
        R"("Id": 2, "When": "2024-03-01T09:30:00", "Flag": false, "Big": "77", "Ratio": 0.1, "RowVer": "11")",
        R"("Id": 3, "When": "2024-03-02T00:00:00", "Unsigned": -1, "Company": 2.9, "Amount": "x")",
        R"("Id": 4, "When": "2024-03-01T09:30:00", "Flag": 1, "Big": 1e300, "Company": "12abc")",
        R"("Id": 5, "When": "", "Unsigned": 18446744073709551615, "Ratio": "0.5")",
        R"("Id": 6, "When": 1709285400, "Flag": "true", "Big": null, "RowVer": 12.7)",
        R"("Id": "7", "When": "2024-03-02T00:00:00", "Amount": -0.0)",
        R"("Id": 8)",
    };
    // Puts the SQLite storage type before each value, so an integer 5 and a text "5" do not
    // compare equal, and writes null as "-". Ordering by rowid gives the rows in the order they
    // were inserted.
    auto dump = [this] {
        std::string out;
        SQLite::Statement query(*db, "select * from TmpRows order by rowid");
        while (query.executeStep()) {
            for (int i = 0; i < query.getColumnCount(); ++i) {
                const SQLite::Column column = query.getColumn(i);
                out += std::to_string(column.getType()) + ":" + (column.isNull() ? std::string("-") : column.getString()) + "|";
            }
            out += "\n";
        }
        return out;
    };
    std::string alone;
    std::string array = "[";
    for (const std::string& row : rows) {
        // Every run recreates the table, so dump returns just this one row and the pieces in alone
        // add up to what the array should give in one go.
        ASSERT_TRUE(Run("Rows.json", "{" + row + "}")) << row;
        alone += dump();
        // The size is 1 while the string holds only the opening bracket, so the first object gets
        // no comma before it.
        array += (array.size() > 1 ? ",{" : "{") + row + "}";
    }
    ASSERT_TRUE(Run("Rows.json", array + "]"));
    EXPECT_EQ(converter->GetRowsWritten(), static_cast<int32_t>(rows.size()));
    EXPECT_EQ(dump(), alone);
    // Comparing the two dumps would not notice an error shared by both ways of reading; these two
    // checks make sure that equal dates give equal values and different dates different ones.
    EXPECT_EQ(Int("select count(distinct WhenAt) from TmpRows where Id in (1, 2, 4)"), 1);
    EXPECT_NE(Int("select WhenAt from TmpRows where Id = 3"), Int("select WhenAt from TmpRows where Id = 1"));
}

// A scratch table in temporary storage holds the answer's rows in memory;
// an answer with a text of more than 4 MiB is written again into the
// database file instead, with every row and nothing of the first attempt.
TEST_F(ConverterTest, AnswerWithALongTextTakesItsScratchTableToTheFile)
{
    // Gives "temporary/file" as two counts: "1/0" means the table is in temporary storage, "0/1"
    // that it is in the database file. Looking at both also shows that no second table of that
    // name was left behind.
    auto where = [this] {
        return std::to_string(Int("select count(*) from sqlite_temp_master where name = 'TmpRows'")) + "/" +
               std::to_string(Int("select count(*) from sqlite_master where name = 'TmpRows'"));
    };
    // The second row repeats Id 1 and is refused, which gives a refused count of 1 to compare
    // across the attempts.
    const std::string rows = R"({"Id": 1, "Title": "short", "RowVer": 1}, {"Id": 1, "RowVer": 2})";
    ASSERT_TRUE(Run("RowsInMemory.json", "[" + rows + "]"));
    EXPECT_EQ(where(), "1/0");
    EXPECT_EQ(converter->GetRefusedCount(), 1u);

    // The shift binds before the or, so this is 4194304 | 1 = 4194305 characters, one byte over 4
    // MiB.
    const std::string longText(size_t{4} << 20 | 1, 'x');
    for (const char* shape : {"array", "object"}) {
        SCOPED_TRACE(shape);
        const std::string answer = std::string(shape) == "array"
                                       ? "[" + rows + R"(, {"Id": 2, "Title": ")" + longText + R"(", "RowVer": 3}, {"Id": 3}])"
                                       : R"({"Id": 2, "Title": ")" + longText + R"("})";
        ASSERT_TRUE(Run("RowsInMemory.json", answer)) << converter->GetLastError();
        EXPECT_EQ(where(), "0/1");
        EXPECT_EQ(Int("select length(Title) from TmpRows where Id = 2"), static_cast<int64_t>(longText.size()));
        if (std::string(shape) == "array") {
            EXPECT_EQ(converter->GetRowsWritten(), 3);
            // Each Id occurring once shows that the first attempt's rows were not kept beside
            // those of the second.
            EXPECT_EQ(Text("select group_concat(Id, ',') from TmpRows"), "1,2,3");
            EXPECT_EQ(converter->GetRefusedCount(), 1u);  // once, not again for each attempt
        }
    }
    // The next answer is in memory again.
    ASSERT_TRUE(Run("RowsInMemory.json", "[" + rows + "]"));
    EXPECT_EQ(where(), "1/0");
}

TEST_F(ConverterTest, RejectedRowsAreMissingAndTheOthersStay)
{
    // Rows 1 and 4 can be written, row 2 repeats Id 1 and row 3 lacks the required Id, so a plain
    // insert gives 2 rows and 2 refusals.
    const char* answer = R"([{"Id": 1, "Title": "first"}, {"Id": 1, "Title": "second"}, {"Title": "no id"}, {"Id": 2}])";
    ASSERT_TRUE(Run("Rows.json", answer));
    EXPECT_TRUE(converter->IsFailed());
    EXPECT_FALSE(converter->GetLastError().empty());
    EXPECT_EQ(converter->GetRowsWritten(), 2);
    EXPECT_EQ(Text("select Title from TmpRows where Id = 1"), "first");

    // With "insert or replace" the second row takes the place of the first, so 3 inserts succeed
    // while the table holds 2 rows. Replacing does not help the row without Id, since the column
    // has no default to fall back on.
    ASSERT_TRUE(Run("RowsReplace.json", answer));
    EXPECT_EQ(converter->GetRowsWritten(), 3);  // the replaced row counts too; the one without Id fails
    EXPECT_EQ(Count("TmpRows"), 2);
    EXPECT_EQ(Text("select Title from TmpRows where Id = 1"), "second");
}

TEST_F(ConverterTest, RefusedRowsAreToldWithTheirRowVersions)
{
    // Refused are the elements with row version 12 (no Id), 11 (repeated Id) and the last, which
    // has neither. They are listed in the order of the answer, not sorted by row version.
    ASSERT_TRUE(Run("Rows.json", R"([{"Id": 1, "RowVer": 10}, {"RowVer": 12}, {"Id": 1, "RowVer": 11},
                                     {"Id": 2, "RowVer": 13}, {"Title": "no id, no row version"}])"));
    EXPECT_TRUE(converter->IsFailed());
    EXPECT_EQ(converter->GetRowsWritten(), 2);
    ASSERT_EQ(converter->GetRefusedCount(), 3u);
    ASSERT_EQ(converter->GetRefusedRows().size(), 3u);
    EXPECT_EQ(converter->GetRefusedRows()[0].rowVer, 12);
    EXPECT_EQ(converter->GetRefusedRows()[1].rowVer, 11);
    EXPECT_EQ(converter->GetRefusedRows()[2].rowVer, 0);
    EXPECT_FALSE(converter->GetRefusedRows()[0].error.empty());
    // The third refused row is listed with 0, but that 0 is kept out of the range, or the smallest
    // would be 0 here. RefusedRowWithoutRowVer is what tells a caller that the range does not
    // cover every refusal.
    EXPECT_EQ(converter->GetRefusedMinRowVer(), 11);
    EXPECT_EQ(converter->GetRefusedMaxRowVer(), 12);
    EXPECT_TRUE(converter->RefusedRowWithoutRowVer());

    // Many refused rows: all counted, the first ones kept.
    std::string many = "[";
    // No object has an Id, so all 150 are refused, with row versions 100 to 249. The largest
    // belongs to the last row, so the range has to take in refused rows whether or not they are
    // kept in the list.
    for (int i = 0; i < 150; ++i) {
        many += i ? "," : "";
        many += R"({"RowVer": )";
        many += std::to_string(100 + i);
        many += "}";
    }
    ASSERT_TRUE(Run("Rows.json", many + "]"));
    EXPECT_EQ(converter->GetRefusedCount(), 150u);
    EXPECT_EQ(converter->GetRefusedRows().size(), Converter::kMaxRefusedKept);
    EXPECT_EQ(converter->GetRefusedMinRowVer(), 100);
    EXPECT_EQ(converter->GetRefusedMaxRowVer(), 249);
    EXPECT_FALSE(converter->RefusedRowWithoutRowVer());

    // An answer that fails whole tells no refused rows; the next one starts afresh.
    EXPECT_FALSE(Run("Rows.json", R"([{"RowVer": 1}, {"Id": )"));
    EXPECT_EQ(converter->GetRefusedCount(), 0u);
    ASSERT_TRUE(Run("Rows.json", R"([{"Id": 5, "RowVer": 5}])"));
    EXPECT_FALSE(converter->IsFailed());
    EXPECT_EQ(converter->GetRefusedCount(), 0u);
    EXPECT_TRUE(converter->GetRefusedRows().empty());
}

// Reading an answer's row versions without writing it finds what writing
// it (with rows of odd row versions left out, as the refresh writes pages)
// reaches: the rows written or refused, and the largest row version among
// them; the next page is asked for from there before the page is written.
TEST_F(ConverterTest, ReadingTheRowVersionsOfAnAnswerFindsWhatWritingItReaches)
{
    Converter::_SchemeDataRecord* record = nullptr;
    ASSERT_TRUE(converter->ProcessJsonDataToSchemeRecord("/Json/Schemes/Rows.json", record));
    // Frees the record also when an ASSERT leaves the test early.
    std::unique_ptr<Converter::_SchemeDataRecord, void (*)(Converter::_SchemeDataRecord*)> owned(
        record, &Converter::FreeSchemeRecord);
    // No expected numbers are given, since the two ways of reading are compared with each other.
    // In the fourth answer the second row repeats Id 1 and is refused: the table alone reaches 20,
    // but 30 has to be reported. Others mix in fractions, texts, nested values, repeated members
    // and elements that are no objects.
    const char* const answers[] = {
        R"([{"Id": 1, "RowVer": 10}, {"Id": 2, "RowVer": 12.0}, {"Id": 3, "RowVer": "11"}])",
        R"([{"Id": 1, "RowVer": 5}, {"Id": 2, "RowVer": 7.5}, {"Id": 3, "RowVer": -1}, {"Id": 4, "RowVer": "1e3"},
            {"Id": 5, "RowVer": 9223372036854775807}, {"Id": 6, "RowVer": {"n": 9}}, {"Id": 7, "RowVer": true}])",
        R"([{"Id": 1, "RowVer": null}, {"Id": 2}, {"Id": 3, "rowver": 4}, {"Id": 4, "ROWVER": "9223372036854775806"}])",
        R"([{"Id": 1, "RowVer": 10}, {"Id": 1, "RowVer": 30}, {"Id": 2, "RowVer": 20}, {"RowVer": 25}])",
        R"([{"Id": 1, "RowVer": 3, "RowVer": "x"}, {"Id": 2, "RowVer": 2}, {"Id": 3, "RowVer": 8, "RowVer": null}])",
        R"([1, [{"Id": 9, "RowVer": 99}], {"Id": 1, "RowVer": 4}, null, "text"])",
        R"([{"Id": 1, "RowVer": 7.5}])",
        R"([{"Id": 1}])",
        "[]",
    };
    for (const char* answer : answers) {
        // The setting stays on the converter until it is changed, so it is switched on just for
        // this write and off again afterwards.
        converter->SetSkipOddRowVers(true);
        ASSERT_TRUE(Run("Rows.json", answer)) << answer;
        converter->SetSkipOddRowVers(false);
        const size_t rows = static_cast<size_t>(converter->GetRowsWritten()) + converter->GetRefusedCount();
        // -1 stands for "no row version reached". The ifnull below gives the same when rows were
        // written but none of them had one, so both cases compare equal to the scan's result.
        int64_t reached = -1;
        if (converter->GetRowsWritten() > 0)
            reached = Int("select ifnull(max(RowVer), -1) from TmpRows");
        if (converter->GetRefusedCount() > 0)
            reached = std::max(reached, converter->GetRefusedMaxRowVer());
        Converter::RowVerScan scan;
        ASSERT_TRUE(Converter::ScanRowVers(record, answer, scan)) << answer;
        EXPECT_EQ(scan.rows, rows) << answer;
        EXPECT_EQ(scan.maxRowVer, reached) << answer;
    }

    // What only its writing can tell.
    Converter::_SchemeDataRecord* document = nullptr;
    ASSERT_TRUE(converter->ProcessJsonDataToSchemeRecord("/Json/Schemes/Doc.json", document));
    std::unique_ptr<Converter::_SchemeDataRecord, void (*)(Converter::_SchemeDataRecord*)> ownedDocument(
        document, &Converter::FreeSchemeRecord);
    Converter::RowVerScan scan;
    // A cut-off array, an object instead of an array, no text, and blanks only. Setting rows to 5
    // beforehand shows that a failed scan resets the result instead of leaving the previous page's
    // count in it.
    for (const char* answer : {R"([{"Id": 1, "RowVer": 1}, {"Id": )", R"({"Id": 1, "RowVer": 4})", "", "  "}) {
        scan.rows = 5;
        EXPECT_FALSE(Converter::ScanRowVers(record, answer, scan)) << answer;
        EXPECT_EQ(scan.rows, 0u);
    }
    // The length of 16 takes in the zero after the 15 characters of valid JSON; a plain literal
    // would stop before it and the scan would succeed.
    EXPECT_FALSE(Converter::ScanRowVers(record, std::string("[{\"RowVer\": 1}]\0", 16), scan));
    // A scheme for binary answers writes one blob and has no rows with row versions to look
    // through.
    EXPECT_FALSE(Converter::ScanRowVers(document, R"(["QUJD"])", scan));
}

TEST_F(ConverterTest, TopLevelValuesApplyToEveryElementOfTheArray)
{
    ASSERT_TRUE(Run("Nested.json", R"({"Doc": "{AB-01}", "Items": [{"Line": 1, "Text": "a"}, {"Line": 2, "Text": null}]})"));
    EXPECT_EQ(converter->GetRowsWritten(), 2);
    EXPECT_EQ(Int("select count(*) from TmpLines where Doc = '{AB-01}'"), 2);
    EXPECT_EQ(Int("select Text is null from TmpLines where Line = 2"), 1);

    // Emptiness is judged by the array the scheme names: the object does have a member Doc, but
    // without elements in Items there is no row to put it in.
    ASSERT_TRUE(Run("Nested.json", R"({"Doc": "{AB-02}", "Items": []})"));
    EXPECT_TRUE(empty);
}

TEST_F(ConverterTest, BinaryAnswerIsStoredAsOneBlobBesideItsKey)
{
    // The key does not come from the answer but from the caller. The caller also owns the buffer
    // in m_Value and frees it at the end of the test, with the type it was made for.
    Converter::_DataRecord index;
    index.m_Type = eValueType::String;
    index.m_Key = index.m_Field = "guid";
    index.m_Value = MakeStringBuffer("{0D2C-11}");
    // The length is given because the bytes include a zero: four letters, 0x00, 0x01 and 0xFF make
    // 7. Without it the string would end after "%PDF".
    const std::string bytes("%PDF\0\x01\xff", 7);
    ASSERT_TRUE(Run("Doc.json", "\"" + Base64EncodeString(bytes) + "\"", &index));
    EXPECT_EQ(converter->GetRowsWritten(), 1);
    EXPECT_EQ(Text("select guid from TmpDocs"), "{0D2C-11}");
    EXPECT_EQ(Text("select Data from TmpDocs"), bytes);

    // Decoding stops at the first character outside the alphabet.
    ASSERT_TRUE(Run("Doc.json", "\"QUJD*REVG\"", &index));
    // "QUJD" decodes to "ABC"; the "REVG" after the asterisk would be "DEF" and is dropped without
    // an error.
    EXPECT_EQ(Text("select Data from TmpDocs"), "ABC");

    // Valid JSON of the wrong kind is no failure, but the table is still recreated, so the
    // document of the run before is gone.
    ASSERT_TRUE(Run("Doc.json", "[1, 2]", &index));  // no string: nothing written
    EXPECT_EQ(converter->GetRowsWritten(), 0);
    EXPECT_EQ(Count("TmpDocs"), 0);
    FreeValuePayload(index.m_Value, index.m_Type);
}

TEST_F(ConverterTest, MalformedAnswerFailsAndLeavesTheTableAsItWas)
{
    ASSERT_TRUE(Run("Rows.json", R"([{"Id": 1}, {"Id": 2}])"));
    // The row with Id 3 is complete when the text breaks off. Finding the earlier 2 rows
    // afterwards means that recreating the table was undone too, not only the insert.
    ASSERT_FALSE(Run("Rows.json", R"([{"Id": 3}, {"Id": )"));
    EXPECT_TRUE(converter->IsFailed());
    EXPECT_EQ(converter->GetLastError().rfind("JSON parse error: ", 0), 0u) << converter->GetLastError();
    EXPECT_EQ(Count("TmpRows"), 2);
    EXPECT_NE(kv::test::ReadFileBytes(m_logFile).find(converter->GetLastError()), std::string::npos);
    // The streaming reader must report the same error text as parsing the whole answer at once.
    rapidjson::Document whole;
    whole.Parse(R"([{"Id": 3}, {"Id": )");
    EXPECT_EQ(converter->GetLastError(), GetJsonParseError(whole));

    // Inside the caller's transaction only this answer's rows are undone.
    db->exec("begin immediate;");
    db->exec("create table Other (x);");
    // All rows of this answer are valid and the array is closed; the text after it alone makes the
    // answer fail, so rows must not be final before the end has been read.
    EXPECT_FALSE(Run("Rows.json", R"([{"Id": 4}, {"Id": 5}] trailing)"));
    EXPECT_FALSE(Run("Rows.json", R"([{"Id": 6}, {"Id": 7, "Title": "cut short")"));
    EXPECT_EQ(Count("TmpRows"), 2);
    EXPECT_EQ(Int("select min(Id) from TmpRows"), 1);
    db->exec("commit;");
    EXPECT_TRUE(db->tableExists("Other"));
    EXPECT_EQ(Count("TmpRows"), 2);
}

// A random JSON string body: plain runs, escapes, Cyrillic, a pair, a zero,
// and now and then bytes that are no UTF-8. Never empty.
std::string RandomJsonText(std::mt19937& random)
{
    // The invalid pieces are a byte that starts no sequence, a lead byte without its second byte,
    // an overlong form, a lead byte followed by a letter, and an encoded surrogate. The literal
    // "\xd0" "A" is split because the A would otherwise be read as part of the hex escape.
    static const char* const kPieces[] = {"a", "Аптека ", "plain text of some length, ", "\\\"", "\\\\", "\\/",
                                          "\\n", "\\t", "\\u0416", "\\ud83d\\ude00", "\\u0000", "\xff", "\xd0",
                                          "\xc1\xbf", "\xd0" "A", "\xed\xa0\x80", "№", "x", " "};
    std::string text;
    // Gives 1 to 12 pieces. At least one is needed since an empty text is stored as null, which
    // StoredText does not model.
    const unsigned pieces = 1 + random() % 12;
    for (unsigned i = 0; i < pieces; ++i)
        text += kPieces[random() % (sizeof(kPieces) / sizeof(kPieces[0]))];
    return text;
}

// The stored form of a WString value as the whole-document reader gives it:
// up to the first zero, UTF-8 as it is, anything else through the wide form.
std::string StoredText(const rapidjson::Value& value)
{
    const std::string text(value.GetString(), value.GetStringLength());
    std::wstring wide = Utf8ToWide(text);
    // Without a zero, find gives npos, the largest value, and min falls back to the full size;
    // with one, the text ends before it.
    wide.resize(std::min(wide.find(L'\0'), wide.size()));
    const std::string cut = text.substr(0, text.find('\0'));
    // The bytes are kept when the conversion to wide and back returns them unchanged. For "x\xff"
    // the way back gives a replacement character instead of 0xFF, so the replaced form is
    // expected.
    return Utf8ToWide(cut) == wide && WideToUtf8(Utf8ToWide(cut)) == cut ? cut : WideToUtf8(wide);
}

// Large random answers, read as they stream (an array) and read whole (an
// object holding its rows), leave the texts a standard reading of the same
// answer gives; a control character inside a text fails at the same place.
TEST_F(ConverterTest, LargeRandomAnswersAreStoredAsAStandardReaderReadsThem)
{
    db->exec("pragma synchronous = off;");  // many answers; none needs to reach the disk
    // The generator is seeded inside the callback, so every vector level reads the same answers
    // and a difference points to the level and not to the data.
    kv::test::AtEveryVectorLevel([&] {
        std::mt19937 random(7);
        for (const bool whole : {false, true}) {
            const std::string id = whole ? "Line" : "Id";
            const std::string text = whole ? "Text" : "Title";
            // Builds an answer with Ids 1 to count. Each row gets up to two text members in
            // varying case, and sometimes a nested or an unknown member that has to be skipped.
            auto makeAnswer = [&](int count) {
                std::string answer = whole ? "{\"Doc\": \"d\", \"Items\": [" : "[";
                for (int row = 1; row <= count; ++row) {
                    std::vector<std::string> members = {"\"" + id + "\": " + std::to_string(row)};
                    // The index picks the names that fit the scheme: 0 to 2 are spellings of Title
                    // for the streamed answer, 3 and 4 spellings of Text for the one read whole.
                    // With no text member the column is expected to be null.
                    const std::string names[] = {text, "TITLE", "title", "TEXT", "text"};
                    for (unsigned i = random() % 3; i > 0; --i)  // later members count
                        members.push_back("\"" + names[whole ? 3 + random() % 2 : random() % 3] + "\": \"" +
                                          RandomJsonText(random) + "\"");
                    if (random() % 4 == 0)
                        members.push_back(
                            std::string("\"Other\": {\"a\": [\"").append(RandomJsonText(random)).append("\", 1]}"));
                    if (random() % 4 == 0)
                        members.push_back(
                            std::string("\"Unknown\\u0041\": \"").append(RandomJsonText(random)).append("\""));
                    // The first member, the Id, is left out of the shuffle; the rotation after it
                    // then moves the Id behind 0 to size - 1 of the others, so it can stand at the
                    // start, in the middle or at the end of the row.
                    std::shuffle(members.begin() + 1, members.end(), random);
                    std::rotate(members.begin(), members.begin() + 1, members.begin() + 1 + random() % members.size());
                    answer += row > 1 ? ",\n{" : "{";
                    for (size_t i = 0; i < members.size(); ++i)
                        answer += (i ? ", " : "") + members[i];
                    answer += "}";
                }
                return answer + (whole ? "]}" : "]");
            };
            const std::string answer = makeAnswer(3000);
            SCOPED_TRACE(whole ? "read whole" : "streamed");
            ASSERT_TRUE(Run(whole ? "Nested.json" : "Rows.json", answer)) << converter->GetLastError();
            ASSERT_EQ(converter->GetRowsWritten(), 3000);

            rapidjson::Document standard;
            standard.Parse(answer.c_str(), answer.size());
            ASSERT_FALSE(standard.HasParseError());
            const rapidjson::Value& rows = whole ? standard["Items"] : standard;
            SQLite::Statement query(*db, whole ? "select Line, Text from TmpLines order by Line"
                                               : "select Id, Title from TmpRows order by Id");
            for (const auto& element : rows.GetArray()) {
                ASSERT_TRUE(query.executeStep());
                std::optional<std::string> expected;
                // The loop runs on after a match, so the last member of that name decides, which
                // is the rule the converter must follow for repeated members.
                for (auto it = element.MemberBegin(); it != element.MemberEnd(); ++it)
                    if (LowerAscii(it->name.GetString()) == LowerAscii(text))
                        expected = StoredText(it->value);
                EXPECT_EQ(query.getColumn(1).isNull() ? std::optional<std::string>() : query.getColumn(1).getString(),
                          expected)
                    << "row " << query.getColumn(0).getInt();
            }
            // A further row here would mean that the converter wrote more than the answer holds.
            EXPECT_FALSE(query.executeStep());

            // A control character or the end of the answer inside a text.
            const std::string small = makeAnswer(30);
            for (int i = 0; i < 30; ++i) {
                std::string broken = small;
                // Starts looking at a random place for the beginning of a text value and falls
                // back to the first one when none follows.
                size_t at = broken.find(": \"", random() % broken.size());
                if (at == std::string::npos)
                    at = broken.find(": \"");
                at += 3;  // inside the text: before its first quote or escape
                // Adds 0 up to the distance to the first quote or backslash, so the place may be
                // the very start of the text or right before that character, but not in the middle
                // of an escape.
                at += random() % (std::min(broken.find('"', at), broken.find('\\', at)) - at + 1);
                // Five of the thirty answers, at i = 5, 11, 17, 23 and 29, are cut off inside the
                // text; the others get a control character from 1 to 31, which JSON forbids there.
                if (i % 6 == 5)
                    broken.resize(at);
                else
                    broken.insert(at, 1, static_cast<char>(1 + random() % 31));
                EXPECT_FALSE(Run(whole ? "Nested.json" : "Rows.json", broken));
                rapidjson::Document expected;
                expected.Parse(broken.c_str(), broken.size());
                EXPECT_EQ(converter->GetLastError(), GetJsonParseError(expected)) << at;
            }
        }
    });
}

TEST_F(ConverterTest, DeeplyNestedAnswersFailWithoutExhaustingTheStack)
{
    ASSERT_TRUE(Run("Rows.json", R"([{"Id": 1}, {"Id": 2}])"));
    // Only the beginning of the error is compared, since what follows it differs between the two
    // answers.
    const std::string tooDeep = "JSON parse error: " + JsonTooDeepMessage();
    struct Case {
        const char* what;
        std::string answer;
    } cases[] = {
        // Written row by row as it is read.
        {"array answer", "[{\"Id\": 3}, {\"Id\": 4, \"Title\": " + std::string(55000, '[') + std::string(55000, ']') + "}]"},
        // Read whole first.
        {"object answer", "{\"Id\": 5, \"Title\": " + [] {
             std::string nested;
             for (int i = 0; i < 130000; ++i)
                 nested += "{\"a\":";
             return nested + "1" + std::string(130000, '}');
         }() + "}"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Run("Rows.json", c.answer)) << c.what;
        EXPECT_TRUE(converter->IsFailed()) << c.what;
        EXPECT_EQ(converter->GetLastError().rfind(tooDeep, 0), 0u) << c.what << ": " << converter->GetLastError();
        EXPECT_EQ(Count("TmpRows"), 2) << c.what;
    }
    // Nesting up to the limit is read; a nested value counts by its kind only.
    const std::string deepest = std::string(kJsonMaxDepth - 2, '[') + std::string(kJsonMaxDepth - 2, ']');
    ASSERT_TRUE(Run("Rows.json", "[{\"Id\": 6, \"Name\": " + deepest + "}]")) << converter->GetLastError();
    EXPECT_EQ(converter->GetRowsWritten(), 1);
}

// A line of /proc/self/status in bytes ("VmRSS:", "VmHWM:").
size_t StatusBytes(const char* key)
{
    // The kernel gives these values in kB, so the number is shifted by 10: "2048 kB" becomes
    // 2097152 bytes. strtoull skips the blanks before the number and stops at the unit. A key that
    // is not found gives 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return static_cast<size_t>(std::strtoull(line.c_str() + std::strlen(key), nullptr, 10)) << 10;
    return 0;
}

TEST_F(ConverterTest, PeakMemoryStaysWithinThreeTimesTheAnswer)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's shadow of every byte written counts in the resident size";
#endif
    // Long texts are what multiplied: as UTF-16, as copies of the reader and
    // the library, as copies to bind.
    constexpr size_t kSize = size_t{32} << 20;
    // The loop adds whole pieces until kSize is reached and may go a little past it, so the
    // expected lengths below use text.size() and not kSize.
    const std::string text = [] {
        std::string t;
        t.reserve(kSize);
        while (t.size() < kSize)
            t += "Plain ASCII text of a long member; ";
        return t;
    }();
    Converter::_DataRecord index;
    index.m_Type = eValueType::String;
    index.m_Key = index.m_Field = "guid";
    index.m_Value = MakeStringBuffer("{0D2C-11}");
    // The cases cover a streamed row going to the file, one whose scheme starts in memory, an
    // object read whole, and a binary document. For the last, 24 MiB of text are encoded, which
    // base64 turns into 32 MiB, so the answers are of similar size.
    struct Case {
        const char* what;
        const char* scheme;
        std::string answer;
        const char* check;
        int64_t expected;
    } cases[] = {
        {"a long member of a row", "Rows.json", "[{\"Id\": 1, \"Title\": \"" + text + "\"}]", "select length(Title) from TmpRows",
         static_cast<int64_t>(text.size())},
        {"a long member of a row in memory", "RowsInMemory.json", "[{\"Id\": 1, \"Title\": \"" + text + "\"}]",
         "select length(Title) from TmpRows", static_cast<int64_t>(text.size())},
        {"a long member beside a row", "Nested.json", "{\"Doc\": \"" + text + "\", \"Items\": [{\"Line\": 1}]}",
         "select length(Doc) from TmpLines", static_cast<int64_t>(text.size())},
        {"a document", "Doc.json", "\"" + Base64EncodeString(text.substr(0, kSize / 4 * 3)) + "\"",
         "select length(Data) from TmpDocs", static_cast<int64_t>(kSize / 4 * 3)},
    };
    for (const Case& c : cases) {
        // Gives freed heap pages back to the system. Otherwise memory left over from the case
        // before would be counted in the base and reused, and the growth would look smaller than
        // it is.
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
        const size_t base = StatusBytes("VmRSS:");
        ASSERT_TRUE(Run(c.scheme, c.answer, &index)) << c.what << ": " << converter->GetLastError();
        const size_t peak = StatusBytes("VmHWM:");
        EXPECT_EQ(Int(c.check), c.expected) << c.what;
        // Both are unsigned, so a peak below the base would wrap around to a huge number.
        const size_t extra = peak > base ? peak - base : 0;
        // The answer is already part of the base, so it is added once: for 32 MiB of answer, at
        // most 64 MiB more may be in use at the peak.
        EXPECT_LE(c.answer.size() + extra, 3 * c.answer.size()) << c.what << ": " << (extra >> 20) << " MiB beyond the answer";
    }
    FreeValuePayload(index.m_Value, index.m_Type);
}

TEST_F(ConverterTest, MissingOrBrokenSchemes)
{
    // A scheme that is not in the archive makes the call return false without marking the
    // converter as failed, so callers have to look at the result and not only at IsFailed.
    EXPECT_FALSE(Run("NoSuch.json", "[{\"Id\": 1}]"));
    EXPECT_FALSE(converter->IsFailed());
    EXPECT_EQ(converter->GetLastError(), "");

    // Starts from a pointer that is not null, to show that a failed call sets it to null itself;
    // it is never followed.
    Converter::_SchemeDataRecord* record = reinterpret_cast<Converter::_SchemeDataRecord*>(1);
    EXPECT_FALSE(converter->ProcessJsonDataToSchemeRecord("/Json/Schemes/Broken.json", record));
    EXPECT_EQ(record, nullptr);
    EXPECT_TRUE(converter->IsFailed());
    EXPECT_EQ(converter->GetLastError().rfind("JSON parse error: ", 0), 0u);
}

TEST_F(ConverterTest, SchemeRecordAndInsertText)
{
    Converter::_SchemeDataRecord* record = nullptr;
    // The path has no leading slash here, unlike in the other tests; both forms find the resource.
    ASSERT_TRUE(converter->ProcessJsonDataToSchemeRecord("Json/Schemes/Nested.json", record));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_TableName, "Lines");
    EXPECT_EQ(record->m_TmpTableName, "TmpLines");
    EXPECT_EQ(record->m_ArrayName, "Items");
    EXPECT_EQ(record->m_TmpInsertType, 0);
    ASSERT_EQ(record->m_Fields.size(), 3u);
    EXPECT_EQ(record->m_Fields[0]->m_Key, "Doc");
    // Members inside the array get the array's name as a prefix. That keeps them apart from
    // top-level members of the same name, and is why FindField below finds "items_TEXT", in
    // whatever case, but not "Text".
    EXPECT_EQ(record->m_Fields[1]->m_Key, "Items_Line");
    EXPECT_EQ(record->m_Fields[1]->m_Type, eValueType::Integer);
    EXPECT_EQ(record->m_Fields[2]->m_Key, "Items_Text");
    EXPECT_EQ(Converter::FindField(record, "items_TEXT"), record->m_Fields[2]);
    EXPECT_EQ(Converter::FindField(record, "Text"), nullptr);

    // Only fields that hold a value are named, so a record without values gives empty lists. After
    // two fields are filled, the text names Doc and Text and leaves out Line, and columns left out
    // get the table's defaults.
    EXPECT_EQ(Converter::BuildInsertStatement(record), "insert into  `TmpLines`  () values ();");
    record->m_Fields[0]->m_Value = MakeWStringBuffer(L"x");
    record->m_Fields[2]->m_Value = MakeWStringBuffer(L"y");
    EXPECT_EQ(Converter::BuildInsertStatement(record),
              "insert into  `TmpLines`  ( `Doc` , `Text` ) values (:Doc,:Text);");
    record->m_TmpInsertType = 1;
    EXPECT_EQ(Converter::BuildInsertStatement(record).rfind("insert or replace into  `TmpLines`  (", 0), 0u);

    Converter::_SchemeDataRecord copy;
    Converter::CopySchemeRecord(record, &copy);
    ASSERT_EQ(copy.m_Fields.size(), 3u);
    // The pointers must differ because each record frees its own values; a shared buffer would be
    // freed twice.
    EXPECT_NE(copy.m_Fields[0]->m_Value, record->m_Fields[0]->m_Value);
    EXPECT_EQ(GetValueWString(copy.m_Fields[0]->m_Value), L"x");
    // The copy lives on the stack, so its fields are released by hand: first the value, which
    // needs the field's type, and then the field itself.
    for (auto* f : copy.m_Fields) {
        FreeValuePayload(f->m_Value, f->m_Type);
        delete f;
    }
    Converter::FreeSchemeRecord(record);

    Converter::_SchemeDataRecord* doc = nullptr;
    ASSERT_TRUE(converter->ProcessJsonDataToSchemeRecord("/Json/Schemes/Doc.json", doc));
    EXPECT_TRUE(doc->m_IsResultBinary);
    // For a binary scheme both columns are named though no value has been set: the key from
    // IndexField and the blob from BlobField.
    EXPECT_EQ(Converter::BuildInsertStatement(doc), "insert into  `TmpDocs`  ( `guid` ,  `Data` ) values (:guid, :Data);");
    Converter::FreeSchemeRecord(doc);
}

}  // namespace
