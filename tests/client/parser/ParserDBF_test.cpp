#include "parser/dbf/ParserDBF.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "client/parser/DbfBuilder.h"
#include "parser/ParserRow.h"
#include "parser/dbf/DbaseFile.h"
#include "parser/ParsersList.h"
#include "shared/FilePathSplitter.h"
#include "shared/FileUtils.h"
#include "shared/TextConv.h"
#include "support/OpenDescriptor.h"
#include "support/TempDir.h"

using kv::test::BuildDbf;
using kv::test::DbfFieldSpec;
using kv::test::DbfRecord;
using kv::test::DbfSpec;

namespace {

// Narrow ANSI (1251) text from UTF-8 literals.
std::string A(const char* utf8)
{
    return Utf8ToAnsi(utf8);
}

std::vector<std::vector<std::string>> ReadAll(CParserDBF& parser)
{
    std::vector<std::vector<std::string>> rows;
    CParserRow* row = nullptr;
    while (parser.ReadRow(&row)) {
        std::unique_ptr<CParserRow> owned(row);
        std::vector<std::string> texts;
        for (size_t i = 0; i < owned->Size(); ++i)
            texts.push_back(owned->GetText(static_cast<int>(i)));
        rows.push_back(texts);
    }
    EXPECT_EQ(row, nullptr);
    return rows;
}

std::string Serialize(const rapidjson::Value& value)
{
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    value.Accept(w);
    return out.GetString();
}

CParserDBFBinderOneColumn* Column(const std::string& key, const std::string& source, int number)
{
    auto* c = new CParserDBFBinderOneColumn;
    c->Key = key;
    c->TargetName = key;
    c->SourceName = source;
    c->Number = number;
    c->DataType = eValueType::String;
    return c;
}

class ParserDBFTest : public ::testing::Test {
protected:
    kv::test::TempDir dir;

    std::wstring Write(const std::string& bytes, const std::string& name = "t.dbf")
    {
        kv::test::WriteFileBytes(dir / name, bytes);
        return (dir / name).wstring();
    }
};

}  // namespace

// Tables written by another tool (python3-dbf) in the two code pages.
TEST_F(ParserDBFTest, TablesWrittenByAnotherToolInBothCodePages)
{
    const std::string script = R"PY(
import datetime, sys, dbf
folder = sys.argv[1]
for cp in ('cp866', 'cp1251'):
    t = dbf.Table(folder + '/goods_' + cp + '.dbf',
                  'NAME C(20); QTY N(10,0); PRICE N(10,2); BAR N(13,0); DT D; OK L',
                  codepage=cp, dbf_type='db3')
    t.open(dbf.READ_WRITE)
    t.append(('Аспирин Ёж', 5, 12.5, 4601234567890, datetime.date(2024, 3, 1), True))
    t.append(('Удалённая', 1, 1.0, 1, datetime.date(2024, 3, 2), False))
    t.append(('Ёлка', -3, -0.75, 0, None, None))
    dbf.delete(t[1])
    t.close()
)PY";
    {
        std::ofstream(dir / "make.py") << script;
    }
    const std::string command = "/usr/bin/python3 '" + (dir / "make.py").string() + "' '" + dir.path().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const std::vector<std::vector<std::string>> expected = {
        {A("Аспирин Ёж"), "5", "12.50", "4601234567890", "01.03.2024 00:00:00", "1"},
        {A("Ёлка"), "-3", "-0.75", "0", "", "0"},
    };
    for (const auto& [file, encode] : {std::pair{"goods_cp866.dbf", "866"}, std::pair{"goods_cp1251.dbf", "1251"}}) {
        SCOPED_TRACE(file);
        CParserDBF parser;
        parser.GetDBFBinder()->SetSourceEncode(encode);
        parser.AddUnmatchedColumns = true;
        ASSERT_TRUE(parser.Open((dir / file).wstring())) << WideToUtf8(parser.LastError);
        ASSERT_EQ(parser.Binder->Columns.size(), 6u);
        const char* names[] = {"NAME", "QTY", "PRICE", "BAR", "DT", "OK"};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(parser.Binder->Columns[i]->Key, names[i]);
            EXPECT_EQ(parser.Binder->Columns[i]->SourceName, names[i]);
            EXPECT_EQ(parser.Binder->Columns[i]->Number, i);
        }
        EXPECT_EQ(ReadAll(parser), expected);
        ASSERT_TRUE(parser.Reset());
        CParserRow* row = nullptr;
        ASSERT_TRUE(parser.ReadRow(&row));
        std::unique_ptr<CParserRow> owned(row);
        EXPECT_EQ(owned->GetText(0), expected[0][0]);
    }
    // Without the code page the OEM bytes stay as stored.
    CParserDBF raw;
    raw.AddUnmatchedColumns = true;
    ASSERT_TRUE(raw.Open((dir / "goods_cp866.dbf").wstring()));
    EXPECT_EQ(ReadAll(raw)[0][0], AnsiToOem866(A("Аспирин Ёж")));
}

TEST_F(ParserDBFTest, DeletedRecordsAreSkippedAndResetRewinds)
{
    DbfSpec s;
    s.fields = {{"NAME", 'C', 8}};
    s.records = {DbfRecord(s.fields, {"one"}), DbfRecord(s.fields, {"two"}, true), DbfRecord(s.fields, {"three"})};
    CParserDBF parser;
    parser.GetDBFBinder()->AppendColumn(Column("Name", "NAME", 0));
    ASSERT_TRUE(parser.Open(Write(BuildDbf(s))));
    EXPECT_TRUE(parser.IsOpen());
    EXPECT_EQ(ReadAll(parser), (std::vector<std::vector<std::string>>{{"one"}, {"three"}}));
    CParserRow* row = reinterpret_cast<CParserRow*>(1);
    EXPECT_FALSE(parser.ReadRow(&row));
    EXPECT_EQ(row, nullptr);
    ASSERT_TRUE(parser.Reset());
    EXPECT_EQ(ReadAll(parser).front(), std::vector<std::string>{"one"});

    std::vector<std::string> texts;
    ASSERT_TRUE(parser.Reset());
    ASSERT_TRUE(parser.ReadRowTexts(texts));
    EXPECT_EQ(texts, std::vector<std::string>{"one"});
    std::map<IParserBinderOneColumn*, std::string> header;
    ASSERT_TRUE(parser.ReadHeader(header));
    EXPECT_EQ(header[parser.Binder->Columns[0]], "three");
    EXPECT_FALSE(parser.ReadHeader(header));
}

TEST_F(ParserDBFTest, BindingsFollowNamesAndPositions)
{
    DbfSpec s;
    s.fields = {{"A", 'C', 2}, {"B", 'C', 2}, {"C", 'C', 2}, {"D", 'C', 2}, {"E", 'C', 2}, {"PRICE", 'C', 4}};
    s.records = {DbfRecord(s.fields, {"a", "b", "c", "d", "e", "9.50"})};
    CParserDBF parser;
    auto* binder = parser.GetDBFBinder();
    binder->AppendColumn(Column("Price", "PRICE", 2));  // saved at 2, now the sixth field
    binder->AppendColumn(Column("Third", "", 3));        // takes the name of field 3
    binder->AppendColumn(Column("Twice", "", 3));        // same Number: gets nothing
    binder->AppendColumn(Column("Gone", "MISSING", 7));  // not in the table: keeps 7
    ASSERT_TRUE(parser.Open(Write(BuildDbf(s))));
    EXPECT_EQ(binder->Columns[0]->Number, 5);
    EXPECT_EQ(binder->Columns[1]->SourceName, "D");
    EXPECT_EQ(binder->Columns[2]->SourceName, "");
    EXPECT_EQ(binder->Columns[3]->Number, 7);
    EXPECT_EQ(binder->Columns.size(), 4u);  // unmatched fields stay unbound
    EXPECT_EQ(ReadAll(parser), (std::vector<std::vector<std::string>>{{"9.50", "d", "", ""}}));
}

TEST_F(ParserDBFTest, CyrillicFieldNamesInTheOemCodePage)
{
    // Field names as a DOS program writes them: code page 866, upper and
    // lower case, one name of the full eleven bytes.
    auto oem = [](const char* utf8) { return AnsiToOem866(A(utf8)); };
    DbfSpec s;
    s.fields = {{oem("НАИМЕНОВАНИ"), 'C', 8}, {oem("Цена"), 'C', 6}, {oem("КОЛ_ВО"), 'C', 3}, {oem("ёж"), 'C', 2}};
    s.records = {DbfRecord(s.fields, {oem("Йод"), "12.50", "7", oem("да")})};
    const std::wstring path = Write(BuildDbf(s));

    CParserDBF parser;
    parser.GetDBFBinder()->SetSourceEncode("866");
    parser.GetDBFBinder()->AppendColumn(Column("Price", A("Цена"), 0));  // found by its name
    parser.AddUnmatchedColumns = true;
    ASSERT_TRUE(parser.Open(path)) << WideToUtf8(parser.LastError);
    const auto& cols = parser.Binder->Columns;
    ASSERT_EQ(cols.size(), 4u);
    EXPECT_EQ(cols[0]->Number, 1);
    const std::vector<std::string> names = {A("НАИМЕНОВАНИ"), A("КОЛ_ВО"), A("ёж")};
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(cols[i + 1]->Key, names[i]);
        EXPECT_EQ(cols[i + 1]->SourceName, names[i]);
    }
    EXPECT_EQ(ReadAll(parser), (std::vector<std::vector<std::string>>{{"12.50", A("Йод"), "7", A("да")}}));

    // Read as 1251 the names stay the stored bytes, and the name of the
    // binding no longer finds its field.
    CParserDBF raw;
    raw.GetDBFBinder()->SetSourceEncode("1251");
    raw.GetDBFBinder()->AppendColumn(Column("Price", A("Цена"), 5));
    raw.AddUnmatchedColumns = true;
    ASSERT_TRUE(raw.Open(path));
    EXPECT_EQ(raw.Binder->Columns[0]->Number, 5);
    ASSERT_EQ(raw.Binder->Columns.size(), 5u);
    EXPECT_EQ(raw.Binder->Columns[2]->Key, oem("Цена"));
}

TEST_F(ParserDBFTest, NumbersTextsAndOddFields)
{
    DbfSpec s;
    s.fields = {{"BAR", 'N', 13}, {"BARC", 'C', 13}, {"I", 'I', 4}, {"F", 'F', 8, 0}, {"EMPTY", 'N', 5},
                {"BADF", 'N', 6, 2}, {"NOTE", 'M', 10}, {"DT", 'D', 8}, {"X", 'X', 3}};
    s.records = {DbfRecord(s.fields, {"4601234567890", "4601234567890", std::string("\x39\x30\0\0", 4), "  12,5",
                                      "     ", "abc", "         1", "20241301", " x "})};
    CParserDBF parser;
    parser.AddUnmatchedColumns = true;
    ASSERT_TRUE(parser.Open(Write(BuildDbf(s))));
    // Number fields give their own text: a blank one stays empty, and one
    // that holds no number hands that over for the row to refuse, not 0.
    EXPECT_EQ(ReadAll(parser), (std::vector<std::vector<std::string>>{
                                   {"4601234567890", "4601234567890", "12345", "12.5", "", "abc", "", "20241301", "x"}}));
}

// A date field gives its date, or nothing when blank. One that holds no real
// day hands its own text over, so that a date column refuses it at its
// record (named with the field and the text) instead of sending an empty or
// carried date.
TEST_F(ParserDBFTest, ADateFieldThatHoldsNoDateFailsItsRecord)
{
    struct Case {
        const char* field;
        const char* text;  // the field's text as the row gets it
        const char* json;  // the date sent; null: the record fails; empty: none sent
        bool outOfRange = false;  // the message names the range instead of the shapes
    };
    const Case cases[] = {
        {"20261217", "17.12.2026 00:00:00", "\"2026-12-17\""},
        {"20240229", "29.02.2024 00:00:00", "\"2024-02-29\""},
        // The first day of 1970 is a day like any other.
        {"19700101", "01.01.1970 00:00:00", "\"1970-01-01\""},
        // Real days outside what the program's dates hold (1970 to 3000).
        {"18991230", "18991230", nullptr, true},
        {"30240402", "30240402", nullptr, true},
        {"        ", "", ""},
        {"00000000", "", ""},
        // The empty date of systems whose dates start at year 1.
        {"00010101", "00010101", ""},
        {"20261302", "20261302", nullptr},
        {"2026ab01", "2026ab01", nullptr},
        {"20260231", "20260231", nullptr},
        {"20250229", "20250229", nullptr},
        {"2026+1+1", "2026+1+1", nullptr},
        {"20261200", "20261200", nullptr},
    };
    DbfSpec s;
    s.fields = {{"CODE", 'C', 4}, {"DT", 'D', 8}};
    for (const Case& c : cases)
        s.records.push_back(DbfRecord(s.fields, {"c", c.field}));
    CParserDBF parser;
    parser.GetDBFBinder()->AppendColumn(Column("Code", "CODE", 0));
    CParserDBFBinderOneColumn* date = Column("Date", "DT", 1);
    date->DataType = eValueType::Date;
    parser.GetDBFBinder()->AppendColumn(date);
    const std::wstring path = Write(BuildDbf(s));
    ASSERT_TRUE(parser.Open(path));
    int record = 0;
    for (const Case& c : cases) {
        ++record;
        SCOPED_TRACE(c.field);
        CParserRow* read = nullptr;
        ASSERT_TRUE(parser.ReadRow(&read));
        std::unique_ptr<CParserRow> row(read);
        EXPECT_EQ(row->GetText(1), c.text);
        rapidjson::Document d;
        d.SetArray();
        int unreadable = -1;
        const bool readable = row->ToJson(d, &unreadable);
        if (c.json) {
            ASSERT_TRUE(readable);
            ASSERT_EQ(d.Size(), 1u);
            // An empty json: a blank date, left out of the row.
            EXPECT_EQ(d[0].HasMember("Date") ? Serialize(d[0]["Date"]) : std::string(), c.json);
            continue;
        }
        EXPECT_FALSE(readable);
        EXPECT_EQ(unreadable, 1);
        parser.FailRowValue(*row, unreadable, eRowFault::Unreadable);
        EXPECT_TRUE(parser.ReadFailed);
        // The message names the date shapes that are read, or the range of
        // a day in such a shape.
        EXPECT_EQ(parser.GetLastErrorText().rfind(L"Файл " + path + L", запись " + std::to_wstring(record) +
                                                      L", столбец 2 «DT» (поле Date): значение «" +
                                                      AnsiToWide(c.text) + L"» не читается как дата" +
                                                      (c.outOfRange ? L": читаются даты с 01.01.1970 по 31.12.3000"
                                                                    : L"; читаются даты вида "),
                                                  0),
                  0u)
            << WideToUtf8(parser.GetLastErrorText());
        if (!c.outOfRange) {
            EXPECT_NE(parser.GetLastErrorText().find(L"ДД.ММ.ГГГГ, ДД-Мес-ГГГГ"), std::wstring::npos);
        }
        parser.ReadFailed = false;
    }
}

TEST_F(ParserDBFTest, OpenFailuresAndTruncatedTables)
{
    CParserDBF parser;
    const std::wstring missing = (dir / "missing.dbf").wstring();
    EXPECT_FALSE(parser.Open(missing));
    EXPECT_EQ(parser.LastError, L"Ошибка открытия файла " + missing);
    EXPECT_FALSE(parser.IsOpen());
    EXPECT_FALSE(parser.Reset());
    CParserRow* row = nullptr;
    EXPECT_FALSE(parser.ReadRow(&row));

    const std::wstring garbage = Write("\xF5\x7E\x03\x01 not a table", "bad.dbf");
    EXPECT_FALSE(parser.Open(garbage));
    EXPECT_EQ(parser.LastError, L"Ошибка открытия файла " + garbage);

    // The header promises 5 records, the file holds 2 and a piece.
    DbfSpec s;
    s.fields = {{"NAME", 'C', 8}};
    s.records = {DbfRecord(s.fields, {"one"}), DbfRecord(s.fields, {"two"}), "  thr"};
    s.recordCount = 5;
    CParserDBF truncated;
    truncated.AddUnmatchedColumns = true;
    const std::wstring shortPath = Write(BuildDbf(s), "short.dbf");
    ASSERT_TRUE(truncated.Open(shortPath));
    EXPECT_EQ(ReadAll(truncated), (std::vector<std::vector<std::string>>{{"one"}, {"two"}}));
    EXPECT_EQ(truncated.LastError, L"Файл " + shortPath +
                                       L": запись 3 не прочитана: файл короче, чем сказано в его заголовке (записей: 5)");
    EXPECT_TRUE(truncated.ReadFailed);  // the rows ended early, not at the end
    ASSERT_TRUE(truncated.Reset());
    EXPECT_FALSE(truncated.ReadFailed);
}

// A header whose record length is 0 or shorter than its fields would give
// empty rows for as many records as it claims (a 258-byte file claiming 2^31
// records): such a table is refused at opening with the two lengths.
TEST_F(ParserDBFTest, RecordLengthShorterThanTheFieldsIsRefused)
{
    struct Case {
        const char* name;
        uint8_t version;
        std::vector<DbfFieldSpec> fields;
        int recordLength;
        int64_t recordCount;
        int needed;  // 0: the table opens
    } cases[] = {
        {"record length 0, 2^31 records", 0x03, {{"NAME", 'C', 10}}, 0, 0x80000000LL, 11},
        {"record length 0, no fields", 0x03, {}, 0, 0x7FFFFFFF, 1},
        {"shorter than the fields", 0x03, {{"NAME", 'C', 10}, {"QTY", 'N', 5}}, 12, 3, 16},
        {"long header, record length 1", 0x8C, {{"NAME", 'C', 10}}, 1, 1000, 11},
        {"exactly the fields", 0x03, {{"NAME", 'C', 10}, {"QTY", 'N', 5}}, 16, 1, 0},
        {"longer than the fields", 0x03, {{"NAME", 'C', 10}}, 20, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DbfSpec s;
        s.version = c.version;
        s.fields = c.fields;
        s.recordLength = c.recordLength;
        s.recordCount = c.recordCount;
        if (c.needed == 0)
            s.records = {std::string(1, ' ').append(static_cast<size_t>(c.recordLength - 1), 'a')};
        const std::string bytes = BuildDbf(s);
        if (c.recordCount > 1000) {
            EXPECT_LT(bytes.size(), 300u);
        }
        const std::wstring path = Write(bytes);
        CParserDBF parser;
        parser.AddUnmatchedColumns = true;
        const bool opened = parser.Open(path);
        if (c.needed == 0) {
            ASSERT_TRUE(opened) << WideToUtf8(parser.LastError);
            EXPECT_EQ(ReadAll(parser).size(), 1u);
            EXPECT_FALSE(parser.ReadFailed);
            continue;
        }
        EXPECT_FALSE(opened);
        EXPECT_FALSE(parser.IsOpen());
        EXPECT_EQ(parser.LastError, L"Ошибка открытия файла " + path + L": длина записи в заголовке (" +
                                        std::to_wstring(c.recordLength) + L") меньше длины полей (" +
                                        std::to_wstring(c.needed) + L")");
        // Whatever the old reading would do, it ends: at most a few rows.
        CParserRow* row = nullptr;
        int rows = 0;
        while (rows < 5 && parser.ReadRow(&row)) {
            delete row;
            ++rows;
        }
        EXPECT_EQ(rows, 0);

        CDbaseFile table;
        DbfOpenOptions raw;
        raw.noConversion = true;
        EXPECT_EQ(table.Open(path, &raw), DBF_ERR_RECORD_LENGTH);
        EXPECT_EQ(table.GetOpenFailure().recordLength, c.recordLength);
        EXPECT_EQ(table.GetOpenFailure().fieldsLength, c.needed);
        EXPECT_FALSE(table.IsOpen());
    }
}

// The loader's open fails with the reason when the header cannot be read
// (/proc/self/mem fails its read at offset 0) or the field list ends early:
// never a table that has lost its last columns.
TEST_F(ParserDBFTest, AHeaderThatCannotBeReadOrAShortFieldListFailsTheOpen)
{
    CParserDBF unreadable;
    EXPECT_FALSE(unreadable.Open(L"/proc/self/mem"));
    EXPECT_FALSE(unreadable.IsOpen());
    EXPECT_EQ(unreadable.LastError, L"Ошибка чтения файла /proc/self/mem: " + GetErrorMessage(EIO));

    DbfSpec s;
    s.fields = {{"GOODSCODE", 'C', 4}, {"QTY", 'N', 5}, {"PRICE", 'N', 8, 2}};
    s.records = {DbfRecord(s.fields, {"A0", "    3", "   12.50"})};
    const std::wstring path = Write(BuildDbf(s).substr(0, 32 + 32 + 10));
    CParserDBF parser;
    parser.AddUnmatchedColumns = true;
    EXPECT_FALSE(parser.Open(path));
    EXPECT_FALSE(parser.IsOpen());
    EXPECT_EQ(parser.LastError, L"Ошибка открытия файла " + path +
                                    L": файл кончается в списке полей (полей прочитано: 1, по длине заголовка: 3)");
    EXPECT_TRUE(ReadAll(parser).empty());
}

// A record that cannot be read (here the table's descriptor is made to refer
// to a folder after the open) ends the rows with the system's text, as a
// header that cannot be read does; the rows before it are whole.
TEST_F(ParserDBFTest, ARecordReadErrorEndsTheRowsWithTheSystemsText)
{
    DbfSpec s;
    s.fields = {{"NAME", 'C', 8}};
    for (int i = 0; i < 3000; ++i)  // more than a read buffer holds
        s.records.push_back(DbfRecord(s.fields, {"n" + std::to_string(i)}));
    const std::wstring path = Write(BuildDbf(s), "unreadable.dbf");
    CParserDBF parser;
    parser.AddUnmatchedColumns = true;
    ASSERT_TRUE(parser.Open(path));
    CParserRow* row = nullptr;
    ASSERT_TRUE(parser.ReadRow(&row));
    delete row;
    ASSERT_TRUE(kv::test::PointDescriptorAtFolder(dir / "unreadable.dbf", dir.path()));
    int rows = 1;
    while (parser.ReadRow(&row)) {
        delete row;
        ++rows;
    }
    EXPECT_LT(rows, 3000);
    EXPECT_TRUE(parser.ReadFailed);
    EXPECT_EQ(parser.LastError, L"Ошибка чтения файла " + path + L": " + GetErrorMessage(EISDIR));
}

TEST_F(ParserDBFTest, IdentityAndExtensions)
{
    CParserDBF parser;
    EXPECT_EQ(parser.GetName(), "ParserDBF");
    EXPECT_EQ(parser.GetDescription(), A("Импорт данных из dbf файлов (dBase)"));
    EXPECT_EQ(GuidToBracedUpperString(parser.GetGuid()), "{6A945294-16A7-43AD-87EC-85F87252D861}");
    EXPECT_TRUE(parser.IsFileBased());
    EXPECT_FALSE(parser.UsesDateRange());
    EXPECT_FALSE(parser.OpenSource(true));
    EXPECT_FALSE(parser.OpenMemory("x", 1));
    for (const char* e : {"dbf", ".Dbf", "DBF", ".DBF"})
        EXPECT_TRUE(parser.IsSupportedExt(e)) << e;
    for (const char* e : {"dbt", "", ".csv", "dbf."})
        EXPECT_FALSE(parser.IsSupportedExt(e)) << e;

    CParsersList list;
    std::unique_ptr<IParser> made(list.CreateParser("{6A945294-16A7-43AD-87EC-85F87252D861}"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetName(), "ParserDBF");
}

TEST_F(ParserDBFTest, BinderJson)
{
    CParserDBFBinder binder;
    binder.SetSourceEncodeCode(866);
    EXPECT_EQ(binder.GetSourceEncode(), "866");
    binder.AppendColumn(Column("Name", "NAME", 0));
    auto* unset = Column("Price", "PRICE", 1);
    unset->DataType = eValueType::Last;
    binder.AppendColumn(unset);
    auto* nokey = Column("", "QTY", 2);
    binder.AppendColumn(nokey);
    const std::string json = binder.SaveToJson();
    EXPECT_EQ(json.rfind("{\"Bind\":{\"Parser\":\"{6A945294-16A7-43AD-87EC-85F87252D861}\",\"SourceEncode\":\"866\",", 0), 0u)
        << json;
    EXPECT_NE(json.find("\"Name\":{\"Number\":0,\"SourceName\":\"NAME\""), std::string::npos);
    EXPECT_EQ(json.find("Price"), std::string::npos);
    EXPECT_EQ(json.find("QTY"), std::string::npos);

    CParserDBFBinder loaded;
    ASSERT_TRUE(loaded.LoadFromJsonText(json));
    EXPECT_EQ(loaded.GetSourceEncodeCode(), 866);
    ASSERT_EQ(loaded.Columns.size(), 1u);
    EXPECT_NE(dynamic_cast<CParserDBFBinderOneColumn*>(loaded.Columns[0]), nullptr);
    EXPECT_EQ(loaded.SaveToJson(), json);

    CParserDBFBinder empty;
    EXPECT_TRUE(empty.LoadFromJsonText("{\"Bind\":{}}"));
    EXPECT_EQ(empty.GetSourceEncode(), "");
    EXPECT_EQ(empty.SaveToJson(), "{\"Bind\":{\"Parser\":\"{6A945294-16A7-43AD-87EC-85F87252D861}\",\"SourceEncode\":\"\"}}");
}
