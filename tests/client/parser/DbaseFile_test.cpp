/*
 * Exercises a dBASE table reader with small tables built in memory, written to a temporary
 * directory and opened as real files. A DbfSpec describes header, fields and records, BuildDbf
 * turns it into bytes, and a test may cut or overwrite those bytes before CDbaseFile opens them.
 * Field reads take their data from the current record, so a test calls GoToRecord before it checks
 * a value. Errors are checked both as return codes and as the last error text held by the table.
 * The later tests replace the I/O functions or damage the bytes to cover failing reads and
 * malformed files.
 */
#include "parser/dbf/DbaseFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <random>

#include "client/parser/DbfBuilder.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"

using kv::test::BuildDbf;
using kv::test::DbfFieldSpec;
using kv::test::DbfRecord;
using kv::test::DbfSpec;

namespace {

// The framework builds a new fixture object for each test, so directory and counter are not shared
// between tests.
class DbaseFileTest : public ::testing::Test {
protected:
    kv::test::TempDir dir;
    int counter = 0;

    // Without a name the files are t1.dbf, t2.dbf and so on, so a loop never overwrites a table it
    // wrote earlier. A given name lets a test place a memo file with the same base name beside the
    // table. The returned wide path is what Open takes.
    std::wstring Write(const std::string& bytes, const std::string& name = "")
    {
        const auto path = dir / (name.empty() ? "t" + std::to_string(++counter) + ".dbf" : name);
        kv::test::WriteFileBytes(path, bytes);
        return path.wstring();
    }

    // Options for tests that compare stored bytes: text is not converted between code pages and no
    // memo file is opened. Tests of conversion or memos must change these or start from the
    // defaults.
    static DbfOpenOptions Raw()
    {
        DbfOpenOptions o;
        o.noConversion = true;
        o.openMemo = false;
        return o;
    }
};

// Reads from the current record, so the caller must have positioned the file. The status of the
// read is dropped; a failure shows up only as a text that does not match.
std::string FieldText(CDbaseFile& f, int index)
{
    std::wstring w;
    f.GetFieldTextByField(f.GetField(index), w);
    return WideToAnsi(w);
}

}  // namespace

TEST_F(DbaseFileTest, ZeroRecordCountIsComputedFromTheFileSize)
{
    DbfSpec s;
    s.fields = {{"NAME", 'C', 5}};
    for (const char* v : {"a", "b", "c"})
        s.records.push_back(DbfRecord(s.fields, {v}));
    // The header claims no records although three follow it, which makes the reader derive the
    // count from the file size.
    s.recordCount = 0;
    CDbaseFile f;
    const auto o = Raw();
    ASSERT_EQ(f.Open(Write(BuildDbf(s)), &o), DBF_OK);
    EXPECT_EQ(f.GetRecordCount(), 3u);
    ASSERT_TRUE(f.GoToRecord(2));
    EXPECT_EQ(FieldText(f, 0), "c");
    // Record numbers start at 0, so with three records 3 is the first invalid one.
    EXPECT_FALSE(f.GoToRecord(3));
    EXPECT_EQ(f.GetLastError(), DBF_ERR_INVALID_RECORD);
    EXPECT_EQ(f.GetLastErrorText(), "Invalid record");
}

TEST_F(DbaseFileTest, HeaderChecks)
{
    // One header per row. The first eight rows are accepted version bytes, the next two refused
    // ones. The others probe the date limits: months 1 to 12 and days 1 to 31 pass, while 0, 13
    // and 32 fail. The 0x04 and 0x8C rows show that the date check applies to those versions too.
    struct Case {
        uint8_t version, month, day;
        bool opens;
    } cases[] = {
        {0x03, 3, 1, true},   {0x04, 3, 1, true},   {0x0C, 3, 1, true},  {0x30, 3, 1, true},
        {0x83, 3, 1, true},   {0x84, 3, 1, true},   {0x8B, 3, 1, true},  {0x8C, 3, 1, true},
        {0xF5, 3, 1, false},  {0x02, 3, 1, false},  {0x03, 0, 1, false}, {0x03, 13, 1, false},
        {0x03, 3, 0, false},  {0x03, 3, 32, false}, {0x04, 0, 1, false}, {0x8C, 12, 32, false},
        {0x03, 12, 31, true}, {0x03, 1, 1, true},
    };
    for (const auto& c : cases) {
        DbfSpec s;
        s.version = c.version;
        s.month = c.month;
        s.day = c.day;
        s.fields = {{"A", 'C', 3}};
        s.records = {DbfRecord(s.fields, {"x"})};
        CDbaseFile f;
        const auto o = Raw();
        // A refused header gives the same code as a file that does not exist, which is checked
        // after the loop.
        EXPECT_EQ(f.Open(Write(BuildDbf(s)), &o), c.opens ? DBF_OK : DBF_ERR_OPEN)
            << "version " << int(c.version) << " month " << int(c.month) << " day " << int(c.day);
        EXPECT_EQ(f.IsOpen(), c.opens);
    }
    CDbaseFile missing;
    EXPECT_EQ(missing.Open((dir / "none.dbf").wstring(), nullptr), DBF_ERR_OPEN);
}

// Version 0x04 keeps all 32 characters of a field name, while 0x03 has room for 11. The second
// field is read as well, because a wrong descriptor size for either version would misplace it even
// if the first name came out right.
TEST_F(DbaseFileTest, LongAndShortHeaderNames)
{
    const std::string longName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // 32 characters
    for (uint8_t version : {uint8_t(0x04), uint8_t(0x03)}) {
        DbfSpec s;
        s.version = version;
        s.fields = {{longName, 'C', 4}, {"Q", 'N', 3}};
        s.records = {DbfRecord(s.fields, {"abcd", " 42"})};
        CDbaseFile f;
        const auto o = Raw();
        ASSERT_EQ(f.Open(Write(BuildDbf(s)), &o), DBF_OK);
        ASSERT_EQ(f.GetFieldCount(), 2);
        EXPECT_EQ(std::string(f.GetField(0)->name), version == 0x04 ? longName : longName.substr(0, 11));
        ASSERT_TRUE(f.GoToRecord(0));
        EXPECT_EQ(FieldText(f, 0), "abcd");
        int q = 0;
        EXPECT_TRUE(DbfReadInteger(f.GetTable(), f.GetField(1), q));
        EXPECT_EQ(q, 42);
    }
}

TEST_F(DbaseFileTest, DescriptorListEndsAtTerminatorOrBlankButNotAtHighBytes)
{
    DbfSpec s;
    // The literal is split because a hex escape takes every hex digit after it, and B is one;
    // unsplit, it would be read as a single escape.
    s.fields = {{"A", 'C', 2}, {"\xC0" "B", 'C', 2}, {"C", 'C', 2}};
    s.records = {DbfRecord(s.fields, {"aa", "bb", "cc"})};
    std::string bytes = BuildDbf(s);
    {
        CDbaseFile f;
        const auto o = Raw();
        ASSERT_EQ(f.Open(Write(bytes), &o), DBF_OK);
        EXPECT_EQ(f.GetFieldCount(), 3);
        // Plain char may be signed, in which case 0xC0 is negative. The cast makes the comparison
        // independent of that, and the field count above shows that the reader does not take such
        // a byte for something below a blank.
        EXPECT_EQ(static_cast<uint8_t>(f.GetField(1)->name[0]), 0xC0);
    }
    // The list starts at byte 32 and each descriptor takes 32 bytes, so the third begins at 96.
    // Any of these three values there leaves two fields, even though the rest of the third
    // descriptor is still present.
    for (char stop : {'\x0D', '\0', ' '}) {
        std::string cut = bytes;
        cut[32 + 2 * 32] = stop;  // the third descriptor's first byte
        CDbaseFile f;
        const auto o = Raw();
        ASSERT_EQ(f.Open(Write(cut), &o), DBF_OK);
        EXPECT_EQ(f.GetFieldCount(), 2) << int(stop);
    }
}

namespace {

// The stdio table, but the read that covers the byte at `failAt` fails once
// with EIO, handing over the bytes before it as stdio does.
struct FailingReads {
    // Offset in the file of the byte that cannot be read. The default of -1 lies before the file,
    // so no read from a valid position covers it.
    int64_t failAt = -1;
    // Makes the failure happen once: later reads go straight to stdio, while the error flag below
    // stays set.
    bool failed = false;
    bool flagged = false;  // the handle's error flag, as ferror gives it

    static FailingReads& Of(void* opaque) { return *static_cast<FailingReads*>(opaque); }
    static int64_t Read(void* opaque, void* handle, void* buffer, int64_t count)
    {
        FailingReads& self = Of(opaque);
        const int64_t at = DbfStdioFuncs()->tell(nullptr, handle);
        // The range is half open. A read of 32 bytes at 32 covers failAt 32 to 63; failAt 64
        // belongs to the next read.
        if (!self.failed && self.failAt >= at && self.failAt < at + count) {
            self.failed = self.flagged = true;
            // Reads only the bytes before the failing one, which also leaves the file position at
            // failAt. errno is set afterwards because the inner read may change it.
            const int64_t got = DbfStdioFuncs()->read(nullptr, handle, buffer, self.failAt - at);
            errno = EIO;
            return got;
        }
        return DbfStdioFuncs()->read(nullptr, handle, buffer, count);
    }
    static int Error(void* opaque, void*) { return Of(opaque).flagged ? 1 : 0; }

    // Copies the stdio table and replaces two entries. The copy points back to this object, so
    // both must outlive every file opened with them; the tests declare them before the CDbaseFile
    // for that reason.
    DbfIoFuncs Table()
    {
        DbfIoFuncs io = *DbfStdioFuncs();
        io.read = &Read;
        io.error = &Error;
        io.opaque = this;
        return io;
    }
};

}  // namespace

// A read that fails in the header or in the field list, and a file that ends
// inside the field list, fail the open: no table with the fields before it
// only. The list still ends at its end mark before the room the header
// length leaves (a Visual FoxPro table keeps 263 bytes after it).
TEST_F(DbaseFileTest, AReadErrorOrAnEndInsideTheFieldListFailsTheOpen)
{
    DbfSpec s;
    s.fields = {{"CODE", 'C', 4}, {"QTY", 'N', 5}, {"PRICE", 'N', 8, 2}};
    s.records = {DbfRecord(s.fields, {"A0", "    3", "   12.50"})};
    const std::string bytes = BuildDbf(s);
    const std::wstring path = Write(bytes);
    // Offset of the end mark after the 32-byte header and three descriptors: 32 + 96 = 128.
    const int terminator = 32 + 3 * 32;
    // The first four offsets lie in the header, 32 and 40 in the first descriptor, 64 and 95 at
    // both ends of the second, and 107 inside the third.
    for (int64_t failAt : {0, 1, 10, 31, 32, 40, 64, 95, 96 + 11}) {
        SCOPED_TRACE(failAt);
        FailingReads reads;
        reads.failAt = failAt;
        const DbfIoFuncs io = reads.Table();
        DbfOpenOptions o = Raw();
        o.io = &io;
        CDbaseFile f;
        EXPECT_EQ(f.Open(path, &o), DBF_ERR_READ);
        // Confirms that the planned failure was really reached, so the error code cannot come from
        // something else.
        EXPECT_TRUE(reads.failed);
        EXPECT_EQ(f.GetOpenFailure().error, EIO);
        EXPECT_FALSE(f.IsOpen());
    }
    {
        // A failed read of a record is no failure of the open.
        FailingReads reads;
        reads.failAt = terminator + 3;
        const DbfIoFuncs io = reads.Table();
        DbfOpenOptions o = Raw();
        o.io = &io;
        CDbaseFile f;
        EXPECT_EQ(f.Open(path, &o), DBF_OK);
        EXPECT_EQ(f.GetFieldCount(), 3);
    }

    // File size and the number of complete descriptors it holds. At 64 bytes exactly one fits, at
    // 70 the second is only begun, and at 127 the third lacks its last byte, so only two count.
    struct Cut {
        size_t size;
        int read;
    } cuts[] = {{33, 0}, {40, 0}, {64, 1}, {70, 1}, {96 + 31, 2}};
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.size);
        CDbaseFile f;
        const auto o = Raw();
        EXPECT_EQ(f.Open(Write(bytes.substr(0, cut.size)), &o), DBF_ERR_FIELD_LIST);
        EXPECT_EQ(f.GetOpenFailure().fieldsRead, cut.read);
        EXPECT_EQ(f.GetOpenFailure().fieldsDeclared, 3);
    }
    // Cut right after the end mark, and a table of 263 bytes' room.
    DbfSpec fox = s;
    fox.version = 0x30;
    // The end mark still follows the third descriptor at 128, but the header runs on to 392 bytes.
    // Going by header length alone would look for more fields in the extra room.
    fox.headerLength = terminator + 1 + 263;
    // The first table ends with its field list and has no record data at all, yet it must open.
    for (const std::string& whole : {bytes.substr(0, terminator + 1), BuildDbf(fox)}) {
        CDbaseFile f;
        const auto o = Raw();
        ASSERT_EQ(f.Open(Write(whole), &o), DBF_OK);
        EXPECT_EQ(f.GetFieldCount(), 3);
    }
}

TEST_F(DbaseFileTest, FieldTypeCodes)
{
    DbfSpec s;
    // A decimal count turns N into a float, and C as well, as the second field shows; N without
    // decimals stays numeric and F is a float either way. The last field has a zero type byte,
    // which must not end the list, since only a descriptor's first byte can do that.
    s.fields = {{"N2", 'N', 8, 2}, {"C1", 'C', 8, 1}, {"N0", 'N', 8}, {"I", 'I', 4}, {"F", 'F', 8},
                {"D", 'D', 8},     {"M", 'M', 10},   {"L", 'L', 1},  {"X", 'X', 3}, {"Z", '\0', 2}};
    // One blank record: the deletion flag followed by the ten field widths, 61 bytes in all.
    s.records = {std::string(1 + 8 + 8 + 8 + 4 + 8 + 8 + 10 + 1 + 3 + 2, ' ')};
    CDbaseFile f;
    const auto o = Raw();
    ASSERT_EQ(f.Open(Write(BuildDbf(s)), &o), DBF_OK);
    const int expected[] = {DBF_TYPE_FLOAT, DBF_TYPE_FLOAT, DBF_TYPE_NUMERIC, DBF_TYPE_INTEGER, DBF_TYPE_FLOAT,
                            DBF_TYPE_DATE,  DBF_TYPE_MEMO,  DBF_TYPE_LOGICAL, DBF_TYPE_UNKNOWN, DBF_TYPE_UNKNOWN};
    ASSERT_EQ(f.GetFieldCount(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(f.GetField(i)->type, expected[i]) << i;
}

TEST_F(DbaseFileTest, TypedReads)
{
    DbfSpec s;
    s.fields = {{"PRICE", 'N', 8, 2}, {"OK", 'L', 1}, {"DT", 'D', 8}, {"NAME", 'C', 7},
                {"BAR", 'N', 13},     {"I", 'I', 4},  {"NEG", 'N', 5}};
    const std::string i32("\xFE\xFF\xFF\xFF", 4);  // -2
    // Only price, flag and date vary. The other four fields are the same in each record, so the
    // loop can check them on every row.
    auto rec = [&](const std::string& price, const std::string& ok, const std::string& dt) {
        return DbfRecord(s.fields, {price, ok, dt, "  ABC  ", "4601234567890", i32, "  -17"});
    };
    s.records = {rec("   12,50", "t", "20240301"), rec("   12.50", "N", "        "), rec("        ", "?", "2024133"),
                 rec("    3.25", " ", "20241231")};
    CDbaseFile f;
    const auto o = Raw();
    ASSERT_EQ(f.Open(Write(BuildDbf(s)), &o), DBF_OK);
    DbfTable* t = f.GetTable();

    // Expected results for each record. A decimal comma reads like a point, and a blank price is a
    // failure, not zero. A logical of '?' or blank reads successfully as false. A blank date and
    // one with month 13 are refused.
    struct Row {
        bool floatOk;
        double price;
        bool logical;
        bool dateOk;
        int year, month, day;
    } rows[] = {
        {true, 12.5, true, true, 2024, 3, 1},
        {true, 12.5, false, false, 0, 0, 0},
        {false, 0, false, false, 0, 0, 0},
        {true, 3.25, false, true, 2024, 12, 31},
    };
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        ASSERT_TRUE(f.GoToRecord(r));
        double price = -1;
        EXPECT_EQ(DbfReadFloat(t, f.GetField(0), price), rows[r].floatOk);
        if (rows[r].floatOk)
            EXPECT_DOUBLE_EQ(price, rows[r].price);
        else
            EXPECT_EQ(t->lastErrorText, "Invalid type (not a FLOAT)");
        // Starts as the opposite of the expected value, so a read that succeeds without storing
        // anything is noticed.
        bool logical = !rows[r].logical;
        EXPECT_TRUE(DbfReadLogical(t, f.GetField(1), logical));
        EXPECT_EQ(logical, rows[r].logical);
        struct tm tmv{};
        EXPECT_EQ(DbfReadDate(t, f.GetField(2), tmv), rows[r].dateOk);
        if (rows[r].dateOk) {
            EXPECT_EQ(tmv.tm_year + 1900, rows[r].year);
            EXPECT_EQ(tmv.tm_mon + 1, rows[r].month);
            EXPECT_EQ(tmv.tm_mday, rows[r].day);
        }
        EXPECT_EQ(FieldText(f, 3), "ABC");

        int narrow = 0;
        EXPECT_TRUE(DbfReadInteger(t, f.GetField(4), narrow));
        // 4601234567890 does not fit an int, so the narrow read succeeds with the largest int,
        // while the 64-bit read below gives the full number.
        EXPECT_EQ(narrow, 2147483647);
        int64_t wide = 0;
        EXPECT_TRUE(DbfReadInteger64(t, f.GetField(4), wide));
        EXPECT_EQ(wide, 4601234567890LL);
        EXPECT_TRUE(DbfReadInteger(t, f.GetField(5), narrow));
        EXPECT_EQ(narrow, -2);
        EXPECT_TRUE(DbfReadInteger(t, f.GetField(6), narrow));
        EXPECT_EQ(narrow, -17);
    }
    // The loop left the file on record 3, and the checks below expect the date of record 0. A date
    // field also reads as an integer made of its digits.
    ASSERT_TRUE(f.GoToRecord(0));
    int date = 0;
    EXPECT_TRUE(DbfReadInteger(t, f.GetField(2), date));
    EXPECT_EQ(date, 20240301);
    int bad = 0;
    EXPECT_FALSE(DbfReadInteger(t, f.GetField(3), bad));
    EXPECT_EQ(t->lastErrorText, "Invalid field type (not a NUMERIC)");
    bool logical = false;
    EXPECT_FALSE(DbfReadLogical(t, f.GetField(3), logical));
    EXPECT_EQ(t->lastErrorText, "Invalid type (not a LOGICAL)");
    char buffer[16];
    // The last argument limits the accepted field type. Asking for a date on a character field
    // copies nothing and returns 0.
    EXPECT_EQ(DbfReadFieldText(t, f.GetField(3), buffer, sizeof(buffer), DBF_TYPE_DATE), 0);
    EXPECT_EQ(t->lastErrorText, "Unexpected field type");
    EXPECT_EQ(DbfReadFieldText(t, nullptr, buffer, sizeof(buffer), DBF_TYPE_ANY), 0);
    EXPECT_EQ(t->lastErrorText, "Invalid field index");
    std::wstring text;
    // An index out of range reports a different text than the null field passed directly above.
    EXPECT_EQ(f.GetFieldText(99, text, 10), DBF_ERR_INVALID_FIELD);
    EXPECT_EQ(t->lastErrorText, "Invalid field pointer");
    EXPECT_EQ(f.GetFieldText(3, text, 5), DBF_OK);  // cut to size - 1, then leading blanks dropped
    EXPECT_EQ(text, L"AB");
}

TEST_F(DbaseFileTest, OemConversionOfTexts)
{
    DbfSpec s;
    s.fields = {{"NAME", 'C', 10}};
    const std::string word1251 = "\xC0\xF1\xEF\xE8\xF0\xE8\xED";  // "Аспирин" in 1251
    // The table stores the word in code page 866. Opened with conversion it comes back in 1251;
    // opened raw it comes back as the stored bytes.
    s.records = {DbfRecord(s.fields, {AnsiToOem866(word1251)})};
    const std::wstring path = Write(BuildDbf(s));
    CDbaseFile converted;
    DbfOpenOptions o = Raw();
    o.noConversion = false;
    ASSERT_EQ(converted.Open(path, &o), DBF_OK);
    ASSERT_TRUE(converted.GoToRecord(0));
    EXPECT_EQ(FieldText(converted, 0), word1251);
    CDbaseFile raw;
    o.noConversion = true;
    ASSERT_EQ(raw.Open(path, &o), DBF_OK);
    ASSERT_TRUE(raw.GoToRecord(0));
    EXPECT_EQ(FieldText(raw, 0), AnsiToOem866(word1251));
}

TEST_F(DbaseFileTest, MemoBlocks)
{
    DbfSpec s;
    s.version = 0x83;
    s.fields = {{"NOTE", 'M', 10}};
    // The memo field holds a block number as text. The four records point to a block with a length
    // header, a plain text block, no block, and a block far past the end of the memo file.
    s.records = {DbfRecord(s.fields, {"         1"}), DbfRecord(s.fields, {"         2"}),
                 DbfRecord(s.fields, {"          "}), DbfRecord(s.fields, {"        99"})};
    const std::wstring path = Write(BuildDbf(s), "memo.dbf");
    std::string memo(512, '\0');  // block size 0 in the header: 512
    std::string block1(512, '\0');
    // An eight-byte block header: a marker, then the length 0x14 in little-endian order. That is
    // 20 characters of text, not counting the header, so reading stops after "t" although 30
    // characters were written.
    block1.replace(0, 8, std::string("\xFF\xFF\x08\x00\x14\x00\x00\x00", 8));
    block1.replace(8, 30, "abcdefghijklmnopqrstuvwxyz0123");
    // A block without the marker runs to the 0x1A byte, and the blanks before it are dropped. The
    // literal is split because the "a" of "after" would otherwise join the hex escape.
    std::string block2 = "plain text  \x1A" "after";
    // The memo file shares the table's base name, which is how the reader finds it.
    kv::test::WriteFileBytes(dir / "memo.dbt", memo + block1 + block2);

    CDbaseFile f;
    DbfOpenOptions o;
    o.noConversion = true;
    ASSERT_EQ(f.Open(path, &o), DBF_OK);
    struct Case {
        int record;
        int error;
        std::wstring text;
    } cases[] = {{0, DBF_OK, L"abcdefghijklmnopqrst"},
                 {1, DBF_OK, L"plain text"},
                 {2, DBF_ERR_NO_MEMO, L""},
                 {3, DBF_ERR_MEMO_READ, L""}};
    for (const auto& c : cases) {
        ASSERT_TRUE(f.GoToRecord(c.record));
        // The size is 0 where there is no memo text, so the call below asks for at least 1 to have
        // a valid size and still get the error code.
        const int size = f.GetFieldTextSize(0);
        std::wstring text;
        EXPECT_EQ(f.GetFieldText(0, text, std::max(size, 1)), c.error) << c.record;
        if (c.error == DBF_OK) {
            EXPECT_EQ(text, c.text);
        }
        int block = 0;
        // Reading the field as a number succeeds for all four records, the blank one included;
        // only the success is checked, not the number.
        EXPECT_EQ(DbfReadInteger(f.GetTable(), f.GetField(0), block), true);
    }
    // Without the memo file (or for a version without memo) nothing is read.
    CDbaseFile noMemo;
    DbfOpenOptions off = Raw();
    ASSERT_EQ(noMemo.Open(path, &off), DBF_OK);
    ASSERT_TRUE(noMemo.GoToRecord(0));
    EXPECT_EQ(noMemo.GetFieldTextSize(0), 0);
    EXPECT_EQ(noMemo.GetLastErrorText(), "No memo data available");
}

// Damaged tables: every read stays inside the buffers (checked by the
// address sanitizer) and nothing hangs; no record is taken from beyond the
// end of the file, no text is longer than its field, and the undamaged
// records of a damaged file still read as they were written.
TEST_F(DbaseFileTest, DamagedTablesAreReadSafely)
{
    DbfSpec good;
    good.fields = {{"NAME", 'C', 10}, {"QTY", 'N', 5}, {"P", 'N', 8, 2}, {"D", 'D', 8}, {"L", 'L', 1},
                   {"I", 'I', 4},     {"M", 'M', 10}};
    good.records = {DbfRecord(good.fields, {"abc", "    1", "    1.50", "20240101", "T", "\x01\0\0\0", "         1"}),
                    DbfRecord(good.fields, {"def", "    2", "    2.50", "20240102", "F", "\x02\0\0\0", "          "},
                              true)};
    const std::string bytes = BuildDbf(good);

    std::vector<std::pair<std::string, std::string>> cases;
    // The first four sizes are shorter than the 32-byte header and must not open. 257 bytes are
    // the header, seven descriptors and the end mark without records. Ten bytes less than the
    // whole file cuts into the second record.
    for (size_t n : {size_t(0), size_t(1), size_t(5), size_t(31), size_t(32), size_t(40), size_t(100),
                     size_t(33 + 32 * 7), bytes.size() - 10})
        cases.emplace_back("truncated to " + std::to_string(n), bytes.substr(0, n));
    {
        DbfSpec s = good;
        s.fields[0].length = 255;  // descriptors claim far more than a record holds
        s.recordLength = 38;
        s.records = good.records;
        cases.emplace_back("fields wider than the record", BuildDbf(s));
    }
    cases.emplace_back("trailing garbage", bytes + std::string(20000, '\xA5'));
    {
        DbfSpec s = good;
        s.recordCount = 0;  // counted from a file far longer than its records
        cases.emplace_back("counted over trailing garbage", BuildDbf(s) + std::string(5000, '*'));
    }
    {
        DbfSpec s = good;
        s.recordCount = 0xFFFFFFFF;
        cases.emplace_back("record count beyond the file", BuildDbf(s));
    }
    {
        DbfSpec s = good;
        s.headerLength = 0;
        cases.emplace_back("header length 0", BuildDbf(s));
    }
    {
        DbfSpec s = good;
        s.headerLength = 0xFFFF;
        cases.emplace_back("header length past the end", BuildDbf(s));
    }
    {
        DbfSpec s = good;
        // With no count in the header the reader would divide the file size by the record length,
        // which is zero here.
        s.recordLength = 0;
        s.recordCount = 0;
        cases.emplace_back("record length 0", BuildDbf(s));
    }
    {
        DbfSpec s = good;
        s.version = 0x8C;
        // One byte holds only the deletion flag, so every field lies outside the record.
        s.recordLength = 1;
        cases.emplace_back("long header, record length 1", BuildDbf(s));
    }
    {
        DbfSpec s;
        // Widths that do not suit their types: a one-byte binary integer, a number and a logical
        // of no width, and a float far wider than the three-byte record.
        s.fields = {{"I", 'I', 1}, {"N", 'N', 0}, {"F", 'F', 255, 3}, {"L", 'L', 0}};
        s.records = {std::string(3, 'x')};
        cases.emplace_back("odd field lengths", BuildDbf(s));
    }
    {
        // The fixed seed yields the same damage on every run, so a failing case can be repeated by
        // its name.
        std::mt19937 rng(12345);
        for (int i = 0; i < 40; ++i) {
            std::string g = bytes;
            for (int k = 0; k < 12; ++k)
                g[rng() % g.size()] = static_cast<char>(rng() & 0xFF);
            // Version, month and day are put back after the damage; otherwise most cases would be
            // refused by the header check and never reach the reading code.
            g[0] = "\x03\x04\x83\x8C"[i % 4];
            g[2] = 1;
            g[3] = 1;
            cases.emplace_back("garbage " + std::to_string(i), g);
        }
        std::string noise(700, '\0');
        for (auto& c : noise)
            c = static_cast<char>(rng() & 0xFF);
        noise[0] = 0x8B;
        noise[2] = 5;
        noise[3] = 5;
        cases.emplace_back("noise", noise);
    }

    // What some of the cases must give; the others must only be read safely.
    struct Expected {
        bool opens;
        int64_t readable = 0;          // records that read in full, from the first (at most 51 are tried)
        bool secondDeleted = false;    // the second record keeps its deletion mark
        int64_t deletedFrom = -1;      // every record from this one on reads as deleted
        int64_t count = -1;            // the record count, when it is known
    };
    // Keyed by case name, so a renamed case silently loses its expectations unless the key is
    // changed as well.
    std::map<std::string, Expected> expected;
    for (size_t n : {size_t(0), size_t(1), size_t(5), size_t(31)})
        expected["truncated to " + std::to_string(n)] = {false};
    expected["truncated to " + std::to_string(bytes.size() - 10)] = {true, 1};
    expected["trailing garbage"] = {true, 2, true};
    // 47-byte records: the two, the end-of-file mark and 5,000 '*' give 108
    // records, the third beginning with the mark and the rest with '*'.
    expected["counted over trailing garbage"] = {true, 51, true, 3, 108};
    expected["record count beyond the file"] = {true, 2, true};

    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        const std::wstring path = Write(data, "damaged.dbf");
        // The memo file is half of the table itself, so a memo read meets data that was never laid
        // out in blocks.
        kv::test::WriteFileBytes(dir / "damaged.dbt", data.substr(0, data.size() / 2));
        CDbaseFile f;
        DbfOpenOptions o;
        // The parity of the name's length decides, so both the converting and the raw path are run
        // over the set of cases.
        o.noConversion = (name.size() & 1) != 0;
        const auto want = expected.find(name);
        const bool opened = f.Open(path, &o) == DBF_OK;
        if (want != expected.end()) {
            EXPECT_EQ(opened, want->second.opens);
        }
        if (!opened)
            continue;
        DbfTable* t = f.GetTable();
        EXPECT_LE(f.GetFieldCount(), 255);
        EXPECT_EQ(f.GetField(-1), nullptr);
        EXPECT_EQ(f.GetField(f.GetFieldCount()), nullptr);
        EXPECT_FALSE(f.GoToRecord(-1));
        EXPECT_FALSE(f.GoToRecord(f.GetRecordCount()));
        const int64_t records = std::min<int64_t>(f.GetRecordCount(), 50);
        int64_t readable = 0;
        // Runs from one before the first record to record 50, or to one past the last when there
        // are fewer, so 51 valid records at most are tried.
        for (int64_t r = -1; r <= records; ++r) {
            const bool positioned = f.GoToRecord(r);
            if (positioned) {
                // A record read in full lies inside the file.
                if (t->recordLength > 0) {
                    // The sum is done in 64 bits, as a damaged count could overflow less. With a
                    // 257-byte header and 47-byte records, record 1 needs 257 + 2 * 47 = 351
                    // bytes.
                    EXPECT_LE(t->headerLength + (r + 1) * int64_t{t->recordLength}, static_cast<int64_t>(data.size()))
                        << "record " << r;
                }
                // Counts an unbroken run from record 0; once a record fails, later ones no longer
                // add to it.
                if (readable == r)
                    ++readable;
                if (r == 1 && want != expected.end()) {
                    EXPECT_EQ(f.IsRecordDeleted(), want->second.secondDeleted);
                }
                if (want != expected.end() && want->second.deletedFrom >= 0 && r >= want->second.deletedFrom) {
                    EXPECT_TRUE(f.IsRecordDeleted()) << "record " << r;
                }
            } else if (r >= 0 && r < static_cast<int64_t>(f.GetRecordCount())) {
                EXPECT_EQ(f.GetLastErrorText(), "Invalid record");
            }
            (void)f.IsRecordDeleted();
            // Both ends are one step out of range, where GetField gives null, so every reader is
            // also called without a field. This happens even when positioning failed, because the
            // reads must stay within bounds then too.
            for (int i = -1; i <= f.GetFieldCount(); ++i) {
                const DbfField* field = f.GetField(i);
                std::wstring text;
                f.GetFieldTextByField(field, text);
                if (field) {
                    EXPECT_LE(text.size(), static_cast<size_t>(field->length));
                } else {
                    EXPECT_TRUE(text.empty());
                }
                f.GetFieldText(i, text, std::max(f.GetFieldTextSize(i), 1));
                // A size of 2 leaves room for one character beside the terminator.
                f.GetFieldText(i, text, 2);
                EXPECT_LE(text.size(), 1u);
                // Left uninitialised and their results ignored: on damaged data these reads may
                // succeed or fail, and only their memory accesses matter.
                int iv;
                int64_t lv;
                double dv;
                bool bv;
                struct tm tv;
                DbfReadInteger(t, field, iv);
                DbfReadInteger64(t, field, lv);
                DbfReadFloat(t, field, dv);
                DbfReadLogical(t, field, bv);
                DbfReadDate(t, field, tv);
                char small[3];
                EXPECT_LE(DbfReadFieldText(t, field, small, sizeof(small), DBF_TYPE_ANY), 3);
                // A one-byte buffer is the smallest case, with no room for any character beside a
                // terminator.
                EXPECT_LE(DbfReadFieldText(t, field, small, 1, DBF_TYPE_ANY), 1);
            }
        }
        if (want == expected.end())
            continue;
        EXPECT_EQ(readable, want->second.readable);
        if (want->second.count >= 0) {
            EXPECT_EQ(f.GetRecordCount(), static_cast<uint32_t>(want->second.count));
        }
        // The first record, whatever follows it, reads as written.
        if (want->second.readable > 0) {
            // Goes back to the start after the loop, which shows that failed moves and reads on
            // later records did not spoil the first.
            ASSERT_TRUE(f.GoToRecord(0));
            std::wstring text;
            f.GetFieldTextByField(f.GetField(0), text);
            EXPECT_EQ(text, L"abc");
            f.GetFieldTextByField(f.GetField(2), text);
            EXPECT_EQ(text, L"1.50");
            EXPECT_FALSE(f.IsRecordDeleted());
        }
    }
}
