/*
 * Checks how a table row becomes a packet body and how a received body becomes a row of a local
 * SQLite table. A row is filled from cells or from a statement, packed as MessagePack objects,
 * unpacked on the other side and inserted by column name. The first tests fix the exact bytes and
 * the refusal of malformed bodies and need no database. The TableRowDb tests open a temporary
 * database and publish it through g_pDataBase, where InsertDataToTable finds it. The last two hold
 * the faster paths, PackStatementRow and CKVNetRowWriter, to the results of the cell-by-cell ones.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <easylogging++.h>

#include "LogSetup.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "cs/KVNetDBTableRow.h"
#include "LanTestSupport.h"
#include "shared/TextConv.h"
#include "support/TempDir.h"

using kv::test::Hex;
using kv::test::ToHex;

namespace {

// The new cell has a name but no value; the caller sets a value, or only a kind when it wants a
// nil in a typed column.
std::shared_ptr<CKVNetDBTableRowData> Cell(const std::string& name)
{
    auto cell = std::make_shared<CKVNetDBTableRowData>();
    cell->name = name;
    return cell;
}

// Keeps columnCount equal to the number of cells, which a bare push_back would leave behind.
void Add(CKVNetDBTableRow& row, std::shared_ptr<CKVNetDBTableRowData> cell)
{
    row.cells.push_back(std::move(cell));
    row.columnCount = static_cast<int32_t>(row.cells.size());
}

// The row of integer 5, float 2.5, text "abc", blob 01 02 03 and NULL in the
// columns a to e.
void FillExample(CKVNetDBTableRow& row)
{
    auto a = Cell("a"), b = Cell("b"), c = Cell("c"), d = Cell("d"), e = Cell("e");
    a->SetInt64(5);
    b->SetDouble(2.5);
    c->SetText(L"abc");
    const uint8_t blob[] = {1, 2, 3};
    d->SetBlob(blob, 3);
    e->SetNull();
    for (auto& cell : {a, b, c, d, e})
        Add(row, cell);
}

// The count 05 comes first, then name, kind and length for each column, then the five values in
// column order. Kinds run from 1 for integer through float, text and blob to 5 for NULL. The
// length is ff (-1) except for the blob, which states its 3 bytes. So a1640403 reads as name "d",
// kind 4, length 3, and its value follows later as c403010203.
const char* kExampleHex =
    "05"
    "a16101ff" "a16202ff" "a16303ff" "a1640403" "a16505ff"
    "05" "cb4004000000000000" "a3616263" "c403010203" "c0";

}  // namespace

TEST(TableRowWire, ExampleRowPacksToTheseBytes)
{
    CKVNetDBTableRow row;
    FillExample(row);
    EXPECT_EQ(ToHex(row.Pack()), kExampleHex);

    CKVNetDBTableRow back;
    ASSERT_TRUE(CKVNetDBTableRow::Unpack(Hex(kExampleHex), back));
    ASSERT_EQ(back.columnCount, 5);
    EXPECT_EQ(back.statement, nullptr);
    EXPECT_EQ(back.cells[0]->GetInt64(), 5);
    EXPECT_EQ(back.cells[1]->GetDouble(), 2.5);
    EXPECT_EQ(back.cells[2]->GetText(), L"abc");
    ASSERT_EQ(back.cells[3]->length, 3);
    EXPECT_EQ(std::vector<uint8_t>(back.cells[3]->GetBlob(), back.cells[3]->GetBlob() + 3),
              (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(back.cells[4]->value, nullptr);
    EXPECT_EQ(back.cells[4]->kind, CKVNetDBTableRowData::Null);
    // Packing the unpacked row again must give the same bytes, so nothing of the format is lost in
    // the cells.
    EXPECT_EQ(ToHex(back.Pack()), kExampleHex);
}

TEST(TableRowWire, IntegersTakeTheShortestForm)
{
    struct Case {
        int64_t value;
        const char* hex;
    };
    // Each value sits where the encoding changes form. -1 fits in a single byte, while -33 is just
    // below the one-byte range that ends at -32 and needs d0. 300 is 0x012c behind cd, and 2^40
    // needs the unsigned 64-bit form cf. INT64_MIN has no shorter form than d3.
    const Case cases[] = {{-1, "ff"}, {300, "cd012c"}, {int64_t{1} << 40, "cf0000010000000000"},
                          {-33, "d0df"}, {INT64_MIN, "d38000000000000000"}};
    for (const Case& c : cases) {
        CKVNetDBTableRow row;
        auto cell = Cell("n");
        cell->SetInt64(c.value);
        Add(row, cell);
        EXPECT_EQ(ToHex(row.Pack()), std::string("01a16e01ff") + c.hex) << c.value;
    }
}

TEST(TableRowWire, FloatsAreAlwaysFloat64)
{
    struct Case {
        double value;
        const char* hex;
    };
    // Whole numbers must not shrink to integers, or the receiver would see another type for them:
    // 3.0 stays nine bytes and does not become 03. The last two, 2^64 and -2^63, lie at the edges
    // of the 64-bit integer ranges, where a conversion to an integer and back would be most
    // fragile.
    const Case cases[] = {{3.0, "cb4008000000000000"},
                          {0.0, "cb0000000000000000"},
                          {-1.0, "cbbff0000000000000"},
                          {18446744073709551616.0, "cb43f0000000000000"},
                          {-9223372036854775808.0, "cbc3e0000000000000"}};
    for (const Case& c : cases) {
        CKVNetDBTableRow row;
        auto cell = Cell("f");
        cell->SetDouble(c.value);
        Add(row, cell);
        const std::vector<uint8_t> bytes = row.Pack();
        EXPECT_EQ(ToHex(bytes), std::string("01a16602ff") + c.hex) << c.value;
        CKVNetDBTableRow back;
        ASSERT_TRUE(CKVNetDBTableRow::Unpack(bytes, back));
        EXPECT_EQ(back.cells[0]->GetDouble(), c.value);
    }
    // An integer in a float column is taken as its value.
    CKVNetDBTableRow row;
    // The integer 2^64 - 1 has no exact double and rounds to 2^64, so packing the row again writes
    // the float 2^64 and not the bytes that came in.
    ASSERT_TRUE(CKVNetDBTableRow::Unpack(Hex("01a16602ff" "cfffffffffffffffff"), row));
    EXPECT_EQ(row.cells[0]->GetDouble(), 18446744073709551615.0);
    EXPECT_EQ(ToHex(row.Pack()), "01a16602ff" "cb43f0000000000000");
}

TEST(TableRowWire, TextIsUtf8AndEmptyTextStaysText)
{
    CKVNetDBTableRow row;
    auto text = Cell("t"), empty = Cell("e"), noValue = Cell("n"), emptyBlob = Cell("b");
    text->SetText(L"Аптека №1 \U0001F48A");
    empty->SetText(L"");
    noValue->kind = CKVNetDBTableRowData::Integer;  // a nil in an integer column
    emptyBlob->SetBlob(nullptr, 0);
    for (auto& cell : {text, empty, noValue, emptyBlob})
        Add(row, cell);
    const std::vector<uint8_t> bytes = row.Pack();
    const std::string utf8 = WideToUtf8(L"Аптека №1 \U0001F48A");
    const std::string hex = ToHex(bytes);
    // The text's UTF-8 bytes, the empty text as an empty str, nil, an empty bin.
    char header[3];
    // A str of at most 31 bytes has its length in the header byte. This text takes 22 bytes in
    // UTF-8 (12 + 1 + 3 + 1 + 1 + 4), so the header is a0 + 22 = b6. A longer text would need
    // another header here.
    std::snprintf(header, sizeof header, "%02x", 0xa0 + static_cast<int>(utf8.size()));
    EXPECT_NE(hex.find(header + BytesToHex(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()) +
                       "a0" "c0" "c400"),
              std::string::npos)
        << hex;

    CKVNetDBTableRow back;
    ASSERT_TRUE(CKVNetDBTableRow::Unpack(bytes, back));
    EXPECT_EQ(back.cells[0]->GetText(), L"Аптека №1 \U0001F48A");
    // Empty text and empty blob come back with a value pointer and no content, while a nil comes
    // back with a null pointer. That pointer is what tells "empty" from NULL.
    EXPECT_NE(back.cells[1]->value, nullptr);
    EXPECT_EQ(back.cells[1]->GetText(), L"");
    EXPECT_EQ(back.cells[2]->value, nullptr);
    // The nil keeps the kind of its column, so a missing value does not turn an integer column
    // into a NULL column.
    EXPECT_EQ(back.cells[2]->kind, CKVNetDBTableRowData::Integer);
    EXPECT_NE(back.cells[3]->value, nullptr);
    EXPECT_EQ(back.cells[3]->length, 0);
}

TEST(TableRowWire, RowWithoutCellsIsNoBodyAndNoBodyIsNoRow)
{
    CKVNetDBTableRow row;
    // An empty row and an empty body stand for each other, but neither counts as a row: Unpack and
    // InsertDataToTable both return false.
    EXPECT_TRUE(row.Pack().empty());
    EXPECT_FALSE(CKVNetDBTableRow::Unpack({}, row));
    EXPECT_TRUE(row.cells.empty());
    EXPECT_FALSE(row.InsertDataToTable("T"));
}

TEST(TableRowWire, MalformedBodiesAreRefusedWhole)
{
    struct Case {
        const char* what;
        std::string hex;
    };
    // Most cases break a single rule and keep the rest valid. The str in the blob column has the
    // stated length 1, so only its type is wrong. The long blob announces 255 bytes (ff) with one
    // byte present. The last case states a length of 2^32 for an empty blob: cut to 32 bits it
    // would become 0 and match, so the length has to be checked before it is narrowed.
    const Case cases[] = {
        {"no columns", "00"},
        {"negative column count", "ff"},
        {"2001 columns", "cd07d1"},
        {"count is not a number", "a161"},
        {"name is not a str", "0101" "01ff" "05"},
        {"kind 7", "01a16107ff" "05"},
        {"kind -1", "01a161ffff" "05"},
        {"text where an integer belongs", "01a16101ff" "a178"},
        {"integer where a text belongs", "01a16303ff" "05"},
        {"str where a blob belongs", "01a1640401" "a178"},
        {"value in a NULL column", "01a16505ff" "05"},
        {"one object too many", "01a16101ff" "05" "05"},
        {"an array among the objects", "01a16101ff" "9105"},
        {"a map among the objects", "01a16101ff" "81a17805"},
        {"blob longer than the body", "01a1640405" "c4ff01"},
        {"blob length above 32 bits", "01a16404cf0000000100000000" "c400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKVNetDBTableRow row;
        // The target starts with five cells, which shows that a refusal clears old content as well
        // and leaves no mix of old and new.
        FillExample(row);
        EXPECT_FALSE(CKVNetDBTableRow::Unpack(Hex(c.hex), row));
        EXPECT_TRUE(row.cells.empty());
        EXPECT_EQ(row.columnCount, 0);
    }
    // Every cut of a good row runs out of objects.
    const std::vector<uint8_t> whole = Hex(kExampleHex);
    // The example is 41 bytes long, so lengths 1 to 40 are tried. The longest cut lacks only the
    // final c0, the value of the last column.
    for (size_t length = 1; length < whole.size(); ++length) {
        CKVNetDBTableRow row;
        EXPECT_FALSE(CKVNetDBTableRow::Unpack(std::vector<uint8_t>(whole.begin(), whole.begin() + length), row))
            << length;
    }
    // 2000 columns are still a row.
    CKVNetDBTableRow wide;
    // 2000 is the largest count accepted; 2001 (cd07d1) is refused above. The number in each name
    // keeps the columns distinct.
    for (int i = 0; i < 2000; ++i) {
        std::string name = std::to_string(i);
        name.insert(name.begin(), 'c');
        auto cell = Cell(name);
        cell->SetInt64(i);
        Add(wide, cell);
    }
    CKVNetDBTableRow back;
    EXPECT_TRUE(CKVNetDBTableRow::Unpack(wide.Pack(), back));
    EXPECT_EQ(back.columnCount, 2000);
}

class TableRowDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<SQLite::Database>((dir / "rows.db3").string(),
                                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // InsertDataToTable takes no database argument and works on this global, so it must be set
        // before a test inserts anything.
        g_pDataBase = db.get();
        db->exec("create table Goods (id integer primary key, Name text, Price real, Picture blob, Note text, "
                 "LastUpdate integer);");
    }
    void TearDown() override
    {
        // The global is cleared before the database closes, so it does not point at a destroyed
        // object between tests.
        g_pDataBase = nullptr;
        db.reset();
    }

    std::string Select(const std::string& sql) { return db->execAndGet(sql).getString(); }

    // Declared before db, so the directory is destroyed after it and outlives the open file.
    kv::test::TempDir dir;
    std::unique_ptr<SQLite::Database> db;
};

TEST_F(TableRowDb, ServerRowsTravelIntoTheClientTable)
{
    db->exec("insert into Goods values (1, 'Аспирин', 12.5, x'00ff', '', 100);");
    db->exec("insert into Goods values (2, NULL, NULL, NULL, NULL, 101);");
    db->exec("insert into Goods values (3, 'Йод', 3, x'', 'примечание', 102);");
    db->exec("create table Copy (id integer primary key, Name text, Price real, Picture blob, Note text, "
             "LastUpdate integer);");

    SQLite::Statement select(*db, "select * from Goods order by id;");
    std::vector<std::vector<uint8_t>> bodies;
    {
        // The columns are known as soon as the row is built on the statement, before the first
        // step. The values are not: ReadValues must run after each executeStep, and one row object
        // serves the whole result.
        CKVNetDBTableRow row(&select);
        ASSERT_EQ(row.columnCount, 6);
        EXPECT_EQ(row.cells[1]->name, "Name");
        while (select.executeStep()) {
            row.ReadValues();
            bodies.push_back(row.Pack());
        }
    }
    ASSERT_EQ(bodies.size(), 3u);
    std::vector<CKVNetDBTableFieldsInfo> fields;
    db->GetTableInfo(fields, "Copy");
    for (size_t i = 0; i < bodies.size(); ++i) {
        CKVNetDBTableRow row;
        ASSERT_TRUE(CKVNetDBTableRow::Unpack(bodies[i], row));
        // Alone, or with the table's information read once for many rows.
        EXPECT_TRUE(i == 0 ? row.InsertDataToTable("Copy") : row.InsertDataToTable("Copy", fields));
    }
    // "is" treats two NULLs as equal where "=" would drop the row from the count. typeof is
    // compared too because SQLite finds 3 and 3.0 equal although they are stored differently. The
    // count is 3 only if every row matches in every column.
    const std::string compare =
        "select count(*) from Goods g join Copy c on c.id = g.id where "
        "c.Name is g.Name and c.Price is g.Price and c.Picture is g.Picture and c.Note is g.Note and "
        "c.LastUpdate is g.LastUpdate and typeof(c.Price) = typeof(g.Price) and typeof(c.Note) = typeof(g.Note);";
    EXPECT_EQ(Select(compare), "3");
    // The empty text stays an empty text, not NULL.
    EXPECT_EQ(Select("select typeof(Note) || ':' || length(Note) from Copy where id = 1;"), "text:0");
    // A blob without bytes must arrive as a blob; bound as a null pointer it could end up as NULL.
    EXPECT_EQ(Select("select typeof(Picture) from Copy where id = 3;"), "blob");

    // The same id again replaces the row.
    CKVNetDBTableRow row;
    ASSERT_TRUE(CKVNetDBTableRow::Unpack(bodies[0], row));
    // Only the name changes and id 1 stays, so the primary key finds the old row. The count
    // remains 3 while the name is the new one.
    row.cells[1]->SetText(L"Аспирин С");
    EXPECT_TRUE(row.InsertDataToTable("Copy"));
    EXPECT_EQ(Select("select count(*) from Copy;"), "3");
    EXPECT_EQ(Select("select Name from Copy where id = 1;"), WideToUtf8(L"Аспирин С"));
}

TEST_F(TableRowDb, NilInAnIntegerColumnInsertsNull)
{
    CKVNetDBTableRow row;
    auto id = Cell("id"), stamp = Cell("LastUpdate");
    id->SetInt64(7);
    // Setting the kind without a value makes the nil. Its integer kind survives the trip, and the
    // insert must write NULL and not 0.
    stamp->kind = CKVNetDBTableRowData::Integer;
    Add(row, id);
    Add(row, stamp);
    CKVNetDBTableRow back;
    ASSERT_TRUE(CKVNetDBTableRow::Unpack(row.Pack(), back));
    EXPECT_TRUE(back.InsertDataToTable("Goods"));
    EXPECT_EQ(Select("select typeof(LastUpdate) from Goods where id = 7;"), "null");
}

TEST_F(TableRowDb, OnlyColumnsOfTheLocalTableBecomeSql)
{
    struct Case {
        const char* what;
        std::string name;
    };
    // Cell names come from the other side and end up as identifiers in the SQL, so a name counts
    // only if it equals a column of the local table. The second case would close a back-quoted
    // identifier and start a statement of its own if it were pasted in unchecked.
    const Case cases[] = {
        {"unknown column", "Colour"},
        {"back-quote breaking out", "Name`) values (1); drop table Goods; --"},
        {"double quote", "Name\""},
        {"empty name", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKVNetDBTableRow row;
        auto id = Cell("id"), other = Cell(c.name);
        id->SetInt64(9);
        other->SetText(L"x");
        Add(row, id);
        Add(row, other);
        EXPECT_FALSE(row.InsertDataToTable("Goods"));
    }
    // This also shows that Goods still exists, since the query would throw on a dropped table.
    EXPECT_EQ(Select("select count(*) from Goods;"), "0");
    // A table that does not exist has no columns.
    CKVNetDBTableRow row;
    auto id = Cell("id");
    id->SetInt64(1);
    Add(row, id);
    EXPECT_FALSE(row.InsertDataToTable("Missing"));
    // The table name is held to the same rule: no table has this name, so no columns are found and
    // nothing is inserted.
    EXPECT_FALSE(row.InsertDataToTable("Goods`; drop table Goods; --"));
    // Names match the local columns whatever their letter case.
    auto name = Cell("NAME");
    name->SetText(L"y");
    Add(row, name);
    EXPECT_TRUE(row.InsertDataToTable("Goods"));
    EXPECT_EQ(Select("select Name from Goods where id = 1;"), "y");
}

// A server's cell name that is no column reaches the log cut and with its
// control characters escaped, so it cannot rewrite the log's lines.
TEST_F(TableRowDb, AnUnknownCellNameIsLoggedEscaped)
{
    const auto logFile = kv::SetupLogging(dir.path() / "log");
    CKVNetDBTableRow row;
    // The name carries a line break with a made-up log entry behind it, then a terminal control
    // sequence, and 80 more letters to make it overlong.
    auto id = Cell("id"), forged = Cell("Colour\r\n2026-01-01 00:00:00 INFO forged line\x1b[2K" + std::string(80, 'z'));
    id->SetInt64(9);
    forged->SetText(L"x");
    Add(row, id);
    Add(row, forged);
    EXPECT_FALSE(row.InsertDataToTable("Goods"));
    kv::FlushLog();
    const std::string log = kv::test::ReadFileBytes(logFile);
    kv::SilenceLogging();
    const size_t at = log.find("InsertDataToTable: Colour");
    ASSERT_NE(at, std::string::npos) << log;
    // The text is taken up to the first real line break. The end of the message is expected in
    // this same piece, which holds only if the break inside the name was escaped and did not split
    // the line.
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find("Colour\\x0D\\x0A2026-01-01 00:00:00 INFO forged line\\x1B[2Kzzz"), std::string::npos) << line;
    EXPECT_NE(line.find(" is not a column of Goods"), std::string::npos) << line;
    EXPECT_EQ(log.find("\nforged"), std::string::npos);
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

TEST_F(TableRowDb, DatabaseErrorsAreFailures)
{
    db->exec("create table Strict (id integer primary key, Name text not null);");
    CKVNetDBTableRow row;
    auto id = Cell("id"), name = Cell("Name");
    id->SetInt64(1);
    name->SetNull();
    Add(row, id);
    Add(row, name);
    // The constraint error must come back as false and not leave InsertDataToTable as an
    // exception.
    EXPECT_FALSE(row.InsertDataToTable("Strict"));
    // A column named twice (the database itself would take the last).
    CKVNetDBTableRow twice;
    auto a = Cell("id"), b = Cell("id");
    a->SetInt64(1);
    b->SetInt64(2);
    Add(twice, a);
    Add(twice, b);
    EXPECT_FALSE(twice.InsertDataToTable("Goods"));
}

// The server packs rows straight from its statement: the bytes are those of
// ReadValues then Pack, whatever the values, and a row above the limit is
// found before anything is packed.
TEST_F(TableRowDb, StatementRowsPackAsTheirCellsDo)
{
    // The rows gather values that a shortcut could treat differently. Row 4 has text bytes that
    // are not valid UTF-8 and a blob of 70000 bytes, too long for a 16-bit length; row 5 has an
    // encoded surrogate and a blob of 300 bytes, too long for an 8-bit one. Row 6 puts text into
    // the real and integer columns, which SQLite stores as text whatever the declared type.
    db->exec("insert into Goods values (1, 'Аспирин', 12.5, x'00ff', '', 100);");
    db->exec("insert into Goods values (2, NULL, NULL, NULL, NULL, 101);");
    db->exec("insert into Goods values (3, 'Йод 😀', 3, x'', 'примечание', -9223372036854775808);");
    db->exec("insert into Goods values (4, cast(x'41ff42c0af' as text), 1e300, zeroblob(70000), 'x', 0);");
    db->exec("insert into Goods values (5, 'plain', -0.0, randomblob(300), cast(x'eda080' as text), 2);");
    db->exec("insert into Goods values (6, 7, 'text in real', 8.5, x'01', 'stamp');");
    SQLite::Statement select(*db, "select * from Goods order by id;");
    // Both rows sit on the same statement and neither steps it; the loop does, so they read the
    // same current row.
    CKVNetDBTableRow cells(&select);
    CKVNetDBTableRow direct(&select);
    std::vector<uint8_t> body;
    int rows = 0;
    while (select.executeStep()) {
        SCOPED_TRACE(rows);
        cells.ReadValues();
        const std::vector<uint8_t> expected = cells.Pack();
        // The limit is inclusive: a body of exactly that many bytes passes, and one byte less is
        // refused. The refusal also empties the body that the call before had filled, so stale
        // bytes cannot be sent.
        ASSERT_TRUE(direct.PackStatementRow(body, expected.size()));
        EXPECT_EQ(ToHex(body), ToHex(expected));
        EXPECT_FALSE(direct.PackStatementRow(body, expected.size() - 1));
        EXPECT_TRUE(body.empty());
        ++rows;
    }
    // Without this count the loop would also pass if the select returned nothing.
    EXPECT_EQ(rows, 6);
}

// Received rows written with one statement for many rows land as
// InsertDataToTable writes them.
TEST_F(TableRowDb, TheRowWriterWritesWhatInsertDataToTableWrites)
{
    db->exec("insert into Goods values (1, 'Аспирин', 12.5, x'00ff', '', 100);");
    db->exec("insert into Goods values (2, NULL, NULL, NULL, NULL, 101);");
    db->exec("insert into Goods values (3, 'Йод 😀', 3, x'', 'примечание', 102);");
    db->exec("insert into Goods values (4, cast(x'41ff42c0af' as text), 1e300, zeroblob(7), 'x', 0);");
    for (const char* table : {"ByCells", "ByWriter"})
        db->exec(std::string("create table ") + table +
                 " (id integer primary key, Name text, Price real, Picture blob, Note text, LastUpdate integer);");
    std::vector<std::vector<uint8_t>> bodies;
    {
        SQLite::Statement select(*db, "select * from Goods order by id;");
        CKVNetDBTableRow row(&select);
        while (select.executeStep()) {
            row.ReadValues();
            bodies.push_back(row.Pack());
        }
    }
    // Rows naming fewer columns, in another order and letter case.
    CKVNetDBTableRow partial;
    auto note = Cell("NOTE"), id = Cell("ID");
    note->SetText(L"только примечание");
    id->SetInt64(9);
    Add(partial, note);
    Add(partial, id);
    // This body names two columns where those before name six, so the writer cannot keep the
    // statement it used for them. The body after it goes back to the six columns and makes the
    // writer change again.
    bodies.push_back(partial.Pack());
    bodies.push_back(bodies[1]);  // the first columns again

    // One writer and one view serve all bodies, as for a real run of rows. Both tables receive the
    // same bodies in the same order.
    CKVNetRowWriter writer(*db, "ByWriter");
    CKVNetRowView view;
    for (const auto& body : bodies) {
        CKVNetDBTableRow row;
        ASSERT_TRUE(CKVNetDBTableRow::Unpack(body, row));
        EXPECT_TRUE(row.InsertDataToTable("ByCells"));
        ASSERT_TRUE(view.Parse(body.data(), body.size()));
        EXPECT_TRUE(writer.Write(view));
    }
    // Built so that a NULL cannot swallow a row: joining with NULL gives NULL in SQLite, but
    // typeof, hex and quote return text for it. hex also shows text bytes that are not valid UTF-8
    // exactly as stored.
    const char* dump = "select group_concat(id || ':' || typeof(Name) || ':' || hex(Name) || ':' || quote(Price) || "
                       "':' || quote(Picture) || ':' || typeof(Note) || ':' || hex(Note) || ':' || quote(LastUpdate), "
                       "'|') from (select * from %s order by id);";
    char byCells[512], byWriter[512];
    std::snprintf(byCells, sizeof byCells, dump, "ByCells");
    std::snprintf(byWriter, sizeof byWriter, dump, "ByWriter");
    EXPECT_EQ(Select(byWriter), Select(byCells));
    // Six bodies were written, but id 2 came twice and replaced itself, which leaves ids 1, 2, 3,
    // 4 and 9.
    EXPECT_EQ(Select("select count(*) from ByWriter;"), "5");

    // A name that is not a local column, and a value the table refuses.
    CKVNetDBTableRow stranger;
    auto other = Cell("Colour");
    other->SetText(L"red");
    Add(stranger, other);
    const std::vector<uint8_t> strangerBody = stranger.Pack();
    ASSERT_TRUE(view.Parse(strangerBody.data(), strangerBody.size()));
    EXPECT_FALSE(writer.Write(view));
    // The trigger makes the database itself refuse id 7, so this failure arises while the insert
    // runs, whereas the unknown column above is a matter of names.
    db->exec("create trigger RefuseSeven before insert on ByWriter when new.id = 7 "
             "begin select raise(abort, 'seven refused'); end;");
    CKVNetDBTableRow seven;
    auto sevenId = Cell("id");
    sevenId->SetInt64(7);
    Add(seven, sevenId);
    const std::vector<uint8_t> sevenBody = seven.Pack();
    ASSERT_TRUE(view.Parse(sevenBody.data(), sevenBody.size()));
    EXPECT_FALSE(writer.Write(view));
    // The writer goes on with the next row.
    ASSERT_TRUE(view.Parse(bodies[0].data(), bodies[0].size()));
    // A failed insert must leave the writer usable, or one bad row would stop those after it. Id 1
    // is already there and is replaced.
    EXPECT_TRUE(writer.Write(view));
}
