#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <map>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "parser/ParserRow.h"
#include "parser/ParsersList.h"
#include "parser/csv/CSVReader.h"
#include "parser/csv/ParserCSV.h"
#include "parser/ParserTargetFields.h"
#include "shared/FilePathSplitter.h"
#include "shared/FileUtils.h"
#include "shared/TextConv.h"
#include "support/OpenDescriptor.h"
#include "support/TempDir.h"

namespace {

using kv::test::TempDir;

CParserCSVBinderOneColumn* Bind(CParserCSVBinder& b, const std::string& target, eValueType type,
                                const std::string& source, int number = -1)
{
    auto* c = new CParserCSVBinderOneColumn;
    c->Key = target;
    c->TargetName = target;
    c->DataType = type;
    c->SourceName = source;
    c->Number = number;
    b.AppendColumn(c);
    return c;
}

std::string A(const std::wstring& w)
{
    return WideToAnsi(w);
}

// The text in an encoding, with or without its byte-order mark.
std::string Encode(const std::wstring& text, int codePage, bool bom)
{
    std::string out;
    auto unit16 = [&out](char16_t u, bool be) {
        if (be) {
            out.push_back(static_cast<char>(u >> 8));
            out.push_back(static_cast<char>(u & 0xFF));
        } else {
            out.push_back(static_cast<char>(u & 0xFF));
            out.push_back(static_cast<char>(u >> 8));
        }
    };
    switch (codePage) {
    case 65001:
        if (bom)
            out = "\xEF\xBB\xBF";
        return out + WideToUtf8(text);
    case 1200:
    case 1201: {
        bool be = codePage == 1201;
        if (bom)
            unit16(0xFEFF, be);
        for (char16_t u : WideToUtf16(text))
            unit16(u, be);
        return out;
    }
    case 12000:
        if (bom)
            out = std::string("\xFF\xFE\x00\x00", 4);
        for (wchar_t c : text) {
            auto v = static_cast<uint32_t>(c);
            for (int k = 0; k < 4; ++k)
                out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
        }
        return out;
    default:
        return WideToAnsi(text, static_cast<unsigned>(codePage));
    }
}

std::string RowsJson(CParserCSV& p, int* count = nullptr)
{
    rapidjson::Document d;
    d.SetArray();
    CParserRow* row = nullptr;
    int n = 0;
    while (p.ReadRow(&row)) {
        row->ToJson(d);
        delete row;
        ++n;
    }
    EXPECT_EQ(row, nullptr);
    if (count)
        *count = n;
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    d.Accept(w);
    return out.GetString();
}

std::vector<std::vector<std::string>> AllTexts(CParserCSV& p)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> texts;
    while (p.ReadRowTexts(texts)) {
        rows.push_back(texts);
        texts.clear();
    }
    return rows;
}

const wchar_t* const kSalesLines[] = {
    L"Код подразделения;Код товара;Код поставщика;Количество;Дата документа;Тип документа;Цена продажи",
    L"А-01;100234;ПОСТ-7;2;31.05.2024;Чек;125,50",
    L"А-01;100235;ПОСТ-7;1;31.05.2024;Накладная;89,90",
    L"Б-02;\"Товар \"\"особый\"\"\";ПОСТ-9;5;01.06.2024;Чек;1000",
};

const char* const kSalesJson =
    "[{\"DepartmentCode\":\"А-01\",\"GoodsCode\":\"100234\",\"SupplierCode\":\"ПОСТ-7\",\"Quantity\":2,"
    "\"SalesDocDate\":\"2024-05-31\",\"SalesDocType\":\"Чек\",\"PriceRetail\":125.5},"
    "{\"DepartmentCode\":\"А-01\",\"GoodsCode\":\"100235\",\"SupplierCode\":\"ПОСТ-7\",\"Quantity\":1,"
    "\"SalesDocDate\":\"2024-05-31\",\"SalesDocType\":\"Накладная\",\"PriceRetail\":89.9},"
    "{\"DepartmentCode\":\"Б-02\",\"GoodsCode\":\"\\\"Товар \\\"\\\"особый\\\"\\\"\\\"\",\"SupplierCode\":\"ПОСТ-9\","
    "\"Quantity\":5,\"SalesDocDate\":\"2024-06-01\",\"SalesDocType\":\"Чек\",\"PriceRetail\":1000.0}]";

// Saved positions differ from the file's order: the header puts them right.
void BindSales(CParserCSVBinder& b)
{
    Bind(b, "DepartmentCode", eValueType::String, A(L"Код подразделения"), 6);
    Bind(b, "GoodsCode", eValueType::String, A(L"Код товара"), 5);
    Bind(b, "SupplierCode", eValueType::String, A(L"Код поставщика"), 4);
    Bind(b, "Quantity", eValueType::Integer, A(L"Количество"), 3);
    Bind(b, "SalesDocDate", eValueType::Date, A(L"Дата документа"), 2);
    Bind(b, "SalesDocType", eValueType::String, A(L"Тип документа"), 1);
    Bind(b, "PriceRetail", eValueType::Double, A(L"Цена продажи"), 0);
}


// Real-looking files of three data kinds: the header holds the catalogue's
// labels, the bindings come from the catalogue with saved positions that the
// header puts right.
struct KindFile {
    int kind;
    std::vector<std::wstring> rows;  // without the header
    const char* json;                // UTF-8
};

const KindFile kKindFiles[] = {
    {1,
     {L"А-01;100234;ПОСТ-7;10;03.06.2024;ПН-00017;Накладная;98,40;125,50",
      L"А-01;100235;ПОСТ-9;5;2024-06-04;Заказ-3;Заказ;77;"},
     "[{\"DepartmentCode\":\"А-01\",\"GoodsCode\":\"100234\",\"SupplierCode\":\"ПОСТ-7\",\"Quantity\":10,"
     "\"PurchaseDocDate\":\"2024-06-03\",\"PurchaseDocNum\":\"ПН-00017\",\"PurchaseDocType\":\"Накладная\","
     "\"PriceWholesale\":98.4,\"PriceRetail\":125.5},"
     "{\"DepartmentCode\":\"А-01\",\"GoodsCode\":\"100235\",\"SupplierCode\":\"ПОСТ-9\",\"Quantity\":5,"
     "\"PurchaseDocDate\":\"2024-06-04\",\"PurchaseDocNum\":\"Заказ-3\",\"PurchaseDocType\":\"Заказ\","
     "\"PriceWholesale\":77.0}]"},
    {4,
     {L"30.06.2024;Б-02;4600001;12;10,5;15,75", L"30.06.2024;Б-02;4600002;0;0;0"},
     "[{\"StockBalanceDate\":\"2024-06-30\",\"DepartmentCode\":\"Б-02\",\"GoodsCode\":\"4600001\",\"Quantity\":12,"
     "\"PriceWholesale\":10.5,\"PriceRetail\":15.75},"
     "{\"StockBalanceDate\":\"2024-06-30\",\"DepartmentCode\":\"Б-02\",\"GoodsCode\":\"4600002\",\"Quantity\":0,"
     "\"PriceWholesale\":0.0,\"PriceRetail\":0.0}]"},
};

void BindKind(CParserCSVBinder& b, int kind)
{
    auto fields = SelectTargetFields(MakeTargetFields(kind), kind);
    int n = static_cast<int>(fields.size());
    for (const auto& f : fields) {
        auto* c = new CParserCSVBinderOneColumn;
        ApplyTargetField(f, *c);
        c->SourceName = WideToAnsi(f.Label);
        c->Number = --n;
        b.AppendColumn(c);
    }
}

}  // namespace

TEST(ParserCSVFile, PurchaseAndStockFilesInEveryCodePage)
{
    TempDir dir;
    int fileNo = 0;
    for (const KindFile& k : kKindFiles) {
        std::wstring header;
        for (const auto& f : SelectTargetFields(MakeTargetFields(k.kind), k.kind))
            header += (header.empty() ? L"" : L";") + f.Label;
        for (int page : {1251, 866, 65001, 1200}) {
            for (bool bom : {false, true}) {
                if (bom && (page == 1251 || page == 866))
                    continue;
                for (const wchar_t* eol : {L"\r\n", L"\n"}) {
                    std::wstring text = header + eol;
                    for (const auto& r : k.rows)
                        text += r + eol;
                    auto path = dir / ("kind" + std::to_string(fileNo++) + ".txt");
                    kv::test::WriteFileBytes(path, Encode(text, page, bom));
                    CParserCSV p;
                    auto& b = *p.GetCSVBinder();
                    b.SetTextDelimiter("059");
                    b.HeaderLine = 0;
                    b.FirstDataLine = 1;
                    b.SetSourceEncodeCode(page);
                    BindKind(b, k.kind);
                    ASSERT_TRUE(p.Open(path.wstring()));
                    EXPECT_EQ(RowsJson(p), A(Utf8ToWide(k.json)))
                        << "kind " << k.kind << " page " << page << " bom " << bom << " LF only " << (eol[1] == 0);
                }
            }
        }
    }
}

namespace {
}  // namespace

TEST(ParserCSVFile, SalesInEveryCodePageLineEndAndMark)
{
    TempDir dir;
    struct Enc {
        int page;
        bool bom;
    } encs[] = {{1251, false}, {866, false}, {65001, false}, {65001, true}, {1200, true},
                {1200, false}, {1201, true}, {1201, false}, {12000, true}, {0, false}};
    int fileNo = 0;
    for (const Enc& e : encs) {
        // CR alone ends the lines of files from older tools.
        for (const wchar_t* eol : {L"\r\n", L"\n", L"\r"}) {
            std::wstring text;
            for (const wchar_t* line : kSalesLines)
                text += std::wstring(line) + eol;
            auto path = dir / ("sales" + std::to_string(fileNo++) + ".csv");
            kv::test::WriteFileBytes(path, Encode(text, e.page == 0 ? 1251 : e.page, e.bom));

            CParserCSV p;
            auto& b = *p.GetCSVBinder();
            b.SetTextDelimiter(";");
            b.HeaderLine = 0;
            b.FirstDataLine = 1;
            b.SetSourceEncodeCode(e.page);
            BindSales(b);
            ASSERT_TRUE(p.Open(path.wstring())) << e.page;
            int rows = 0;
            const char* ends = eol[1] ? "CR LF" : eol[0] == L'\n' ? "LF" : "CR";
            EXPECT_EQ(RowsJson(p, &rows), A(Utf8ToWide(kSalesJson)))
                << "code page " << e.page << " bom " << e.bom << " line ends " << ends;
            EXPECT_EQ(rows, 3);
            EXPECT_EQ(p.GetLineNumber(), 4);
            EXPECT_FALSE(p.ReadFailed);
            // A second pass gives the same rows.
            ASSERT_TRUE(p.Reset());
            EXPECT_EQ(RowsJson(p), A(Utf8ToWide(kSalesJson)));
        }
    }
}

TEST(ParserCSVFile, ByteOrderMarkDecidesOverTheConfiguredPage)
{
    TempDir dir;
    auto path = dir / "u16.csv";
    kv::test::WriteFileBytes(path, Encode(L"Цена;Кол\r\n1,5;2\r\n", 1200, true));
    CParserCSV p;
    auto& b = *p.GetCSVBinder();
    b.SetTextDelimiter(";");
    b.HeaderLine = 0;
    b.FirstDataLine = 1;
    Bind(b, "Price", eValueType::Double, A(L"Цена"), 3);
    ASSERT_TRUE(p.Open(path.wstring()));
    EXPECT_EQ(RowsJson(p), "[{\"Price\":1.5}]");
}

TEST(ParserCSVFile, LastLineWithoutLineEndAndLargeFile)
{
    TempDir dir;
    auto path = dir / "big.txt";
    std::string text;
    const int n = 30000;  // several read blocks
    for (int i = 0; i < n; ++i)
        text += std::to_string(i) + "\t" + A(L"Наименование товара номер ") + std::to_string(i) + (i + 1 < n ? "\r\n" : "");
    kv::test::WriteFileBytes(path, text);
    CParserCSV p;
    auto& b = *p.GetCSVBinder();
    Bind(b, "Code", eValueType::Integer, "0", 0);
    Bind(b, "Name", eValueType::String, "1", 1);
    ASSERT_TRUE(p.Open(path.wstring()));
    CParserRow* row = nullptr;
    int count = 0;
    int last = -1;
    while (p.ReadRow(&row)) {
        last = *static_cast<const int32_t*>(row->GetValue(0));
        EXPECT_EQ(row->GetText(1), A(L"Наименование товара номер ") + std::to_string(last));
        delete row;
        ++count;
    }
    EXPECT_EQ(count, n);
    EXPECT_EQ(last, n - 1);
}

// A line end that straddles two read blocks is still one line end: a CR LF
// whose CR is the last byte of a block, a CR alone there, and a CR that is
// the file's last byte.
TEST(ParserCSVFile, ALineEndAtTheEdgeOfAReadBlockIsOneLineEnd)
{
    TempDir dir;
    const size_t width = 97;  // every line after the first, its end not counted
    for (const std::string eol : {"\r\n", "\r"}) {
        SCOPED_TRACE(eol.size() == 2 ? "CR LF" : "CR");
        const size_t step = width + eol.size();
        // The first line's length puts a CR at the last byte of a block.
        size_t first = (kCSVReadBlockBytes - 1) % step;
        if (first < 8)
            first += step;
        std::string text = "0;" + std::string(first - 2, 'a') + eol;
        int lines = 1;
        while (text.size() < 2 * kCSVReadBlockBytes + 5000) {
            const std::string head = std::to_string(lines++) + ";";
            text += head + std::string(width - head.size(), 'b') + eol;
        }
        ASSERT_EQ(text[kCSVReadBlockBytes - 1], '\r');
        text += "last;z\r";  // the file ends with a CR alone
        ++lines;
        auto path = dir / ("edge" + std::to_string(eol.size()) + ".csv");
        kv::test::WriteFileBytes(path, text);

        CParserCSV p;
        auto& b = *p.GetCSVBinder();
        b.SetTextDelimiter(";");
        Bind(b, "Code", eValueType::String, "0", 0);
        Bind(b, "Text", eValueType::String, "1", 1);
        ASSERT_TRUE(p.Open(path.wstring()));
        CParserRow* row = nullptr;
        int count = 0;
        while (p.ReadRow(&row)) {
            std::unique_ptr<CParserRow> owned(row);
            const std::string code = count + 1 == lines ? "last" : std::to_string(count);
            EXPECT_EQ(row->GetText(0), code);
            const size_t size = count == 0 ? first - 2 : count + 1 == lines ? 1 : width - code.size() - 1;
            EXPECT_EQ(row->GetText(1).size(), size) << "line " << count + 1;
            ++count;
        }
        EXPECT_FALSE(p.ReadFailed);
        EXPECT_EQ(count, lines);
        // No empty line was made between a CR and its LF.
        EXPECT_EQ(p.GetLineNumber(), lines);
    }
}

// Bytes the code page cannot decode would reach the portal as '?': the rows
// end at that line, which the failure names.
TEST(ParserCSVFile, MalformedLineFailsTheReadAtItsNumber)
{
    TempDir dir;
    auto path = dir / "bad.csv";
    // Line 3 holds a byte sequence that is no UTF-8.
    kv::test::WriteFileBytes(path, "Code;Name\n1;ok\n2;bad \xC3\x28 text\n3;ok\n");
    CParserCSV p;
    auto& b = *p.GetCSVBinder();
    b.SetTextDelimiter(";");
    b.HeaderLine = 0;
    b.FirstDataLine = 1;
    b.SetSourceEncodeCode(65001);
    Bind(b, "Code", eValueType::Integer, "Code", 0);
    Bind(b, "Name", eValueType::String, "Name", 1);
    ASSERT_TRUE(p.Open(path.wstring()));
    int rows = 0;
    EXPECT_EQ(RowsJson(p, &rows), "[{\"Code\":1,\"Name\":\"ok\"}]");
    EXPECT_EQ(rows, 1);
    EXPECT_TRUE(p.ReadFailed);
    EXPECT_EQ(p.GetLastErrorText(), L"Файл " + path.wstring() + L", строка 3: недопустимые символы в кодировке файла");
}

// A quote that is not closed leaves the line's fields unknown: the rows end
// there.
TEST(ParserCSVFile, UnclosedQuoteFailsTheReadAtItsLine)
{
    CParserCSV p;
    auto& b = *p.GetCSVBinder();
    b.SetTextDelimiter(";");
    b.SetTextQuote("\"");
    Bind(b, "A", eValueType::String, "0", 0);
    Bind(b, "B", eValueType::String, "1", 1);
    std::string text = "\"x;y\";z\n\"open;w\nlast;q\n";
    ASSERT_TRUE(p.OpenMemory(text.data(), text.size()));
    int rows = 0;
    EXPECT_EQ(RowsJson(p, &rows), "[{\"A\":\"x;y\",\"B\":\"z\"}]");
    EXPECT_TRUE(p.ReadFailed);
    EXPECT_EQ(p.GetLastErrorText(), L"Текст в памяти, строка 2: не закрыты кавычки");
}

// A quoted field runs on over line ends to its closing quote, but no
// further than a line may be long: a quote never closed in a large file
// fails at its record's first line, without taking the rest of the file.
TEST(ParserCSVFile, AQuoteNeverClosedStopsAtTheLongestRecord)
{
    TempDir dir;
    const auto path = dir / "open.csv";
    std::string text = "A;1\n\"B;2\n";
    const std::string line = std::string(99, 'x') + "\n";
    while (text.size() <= kCSVMaxLineBytes + 2 * line.size())
        text += line;
    kv::test::WriteFileBytes(path, text);
    CParserCSV p;
    auto& b = *p.GetCSVBinder();
    b.SetTextDelimiter(";");
    b.SetTextQuote("\"");
    b.SetSourceEncodeCode(1251);
    Bind(b, "A", eValueType::String, "0", 0);
    Bind(b, "B", eValueType::String, "1", 1);
    ASSERT_TRUE(p.Open(path.wstring()));
    int rows = 0;
    EXPECT_EQ(RowsJson(p, &rows), "[{\"A\":\"A\",\"B\":\"1\"}]");
    EXPECT_TRUE(p.ReadFailed);
    EXPECT_EQ(p.GetLastErrorText(), L"Файл " + path.wstring() + L", строка 2: не закрыты кавычки");
}

TEST(ParserCSVFile, MissingFileGivesNoRowsAndIsNotCreated)
{
    TempDir dir;
    auto path = dir / "none.csv";
    CParserCSV p;
    ASSERT_TRUE(p.Open(path.wstring()));
    CParserRow* row = nullptr;
    EXPECT_FALSE(p.ReadRow(&row));
    EXPECT_FALSE(std::filesystem::exists(path));

    // A folder in place of the file is an error of opening, not an empty source.
    CParserCSV folder;
    EXPECT_FALSE(folder.Open(dir.path().wstring()));
    EXPECT_FALSE(folder.GetLastErrorText().empty());
    EXPECT_FALSE(folder.IsOpen());
}

TEST(ParserCSVOpen, EmptyDelimiterAndNamedDelimiters)
{
    CParserCSV p;
    p.GetCSVBinder()->SetTextDelimiter("");
    EXPECT_FALSE(p.OpenMemory("a", 1));
    EXPECT_EQ(p.GetLastErrorText(), L"Разделитель текста не задан");
    EXPECT_FALSE(p.IsOpen());

    TempDir dir;
    auto path = dir / "esc.csv";
    kv::test::WriteFileBytes(path, "a\x1b" "b\r\n");
    CParserCSV named;
    named.GetCSVBinder()->SetTextDelimiter("ESC");
    ASSERT_TRUE(named.Open(path.wstring()));
    EXPECT_EQ(named.GetCSVBinder()->TextDelimiter, "\x1b");
    EXPECT_NE(named.GetCSVBinder()->SaveToJson().find("\"TextDelimiter\":\"\\u001B\""), std::string::npos);
    EXPECT_EQ(AllTexts(named), (std::vector<std::vector<std::string>>{{"a", "b"}}));

    // OpenMemory takes the delimiter as stored: "HT" splits at H.
    CParserCSV memory;
    memory.GetCSVBinder()->SetTextDelimiter("HT");
    std::string text = "aHb\tc\n";
    ASSERT_TRUE(memory.OpenMemory(text.data(), text.size()));
    EXPECT_EQ(AllTexts(memory), (std::vector<std::vector<std::string>>{{"a", "b\tc"}}));
}

TEST(ParserCSVFields, SplittingEscapesAndLastField)
{
    struct Case {
        std::string line;
        std::vector<std::string> texts;
    } cases[] = {
        {"a;b;c", {"a", "b", "c"}},
        {"a;b##x;d", {"a", "b;x", "d"}},
        {"a;b;x##y", {"a", "b", "x##y"}},
        {"a;b;", {"a", "b"}},
        {"\"a;b\";c", {"\"a", "b\"", "c"}},
        {";", {""}},
    };
    for (const auto& c : cases) {
        CParserCSV p;
        p.GetCSVBinder()->SetTextDelimiter(";");
        ASSERT_TRUE(p.OpenMemory(c.line.data(), c.line.size()));
        auto rows = AllTexts(p);
        ASSERT_EQ(rows.size(), 1u) << c.line;
        EXPECT_EQ(rows[0], c.texts) << c.line;
    }
}

// Lines are scanned a word at a time: delimiters and escapes at every place
// around the word edges split as a plain left-to-right reading does.
TEST(ParserCSVFields, DelimitersAndEscapesAtEveryPlace)
{
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    const char pieces[] = {'a', 'b', '#', ';', '\xC0', '\xFF', ' ', '1'};
    std::string text;
    std::vector<std::vector<std::string>> expected;
    for (int line = 0; line < 400; ++line) {
        std::string s;
        const size_t length = 1 + next() % 40;
        for (size_t i = 0; i < length; ++i)
            s.push_back(pieces[next() % std::size(pieces)]);
        text += s + (line % 2 ? "\r\n" : "\n");
        // A line of blanks alone is an empty line: no row.
        if (s.find_first_not_of(' ') == std::string::npos)
            continue;
        // Every field but the last has "##" read as the delimiter.
        std::vector<std::string> fields;
        size_t from = 0;
        for (size_t d; (d = s.find(';', from)) != std::string::npos; from = d + 1) {
            std::string f = s.substr(from, d - from), unescaped;
            for (size_t i = 0; i < f.size(); ++i) {
                if (f[i] == '#' && i + 1 < f.size() && f[i + 1] == '#') {
                    unescaped.push_back(';');
                    ++i;
                } else {
                    unescaped.push_back(f[i]);
                }
            }
            fields.push_back(unescaped);
        }
        fields.push_back(s.substr(from));
        if (fields.size() > 1 && fields.back().empty())
            fields.pop_back();
        expected.push_back(fields);
    }
    CParserCSV p;
    p.GetCSVBinder()->SetTextDelimiter(";");
    ASSERT_TRUE(p.OpenMemory(text.data(), text.size()));
    auto rows = AllTexts(p);
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], expected[i]) << i;
    // Rows read by bindings get the same texts (lines without escapes go
    // straight from the line into the row, the others through the splitter).
    CParserCSV bound;
    bound.GetCSVBinder()->SetTextDelimiter(";");
    constexpr int kBindings = 12;
    for (int j = 0; j < kBindings; ++j)
        Bind(*bound.GetCSVBinder(), "F" + std::to_string(j), eValueType::String, "", j);
    ASSERT_TRUE(bound.OpenMemory(text.data(), text.size()));
    CParserRow* row = nullptr;
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(bound.ReadRow(&row)) << i;
        std::unique_ptr<CParserRow> owned(row);
        for (int j = 0; j < kBindings; ++j) {
            const size_t at = static_cast<size_t>(j);
            EXPECT_EQ(row->GetText(j), at < expected[i].size() ? expected[i][at] : "") << i << " " << j;
        }
    }
    EXPECT_FALSE(bound.ReadRow(&row));
}

TEST(ParserCSVFields, BindingsTakeTheirPositions)
{
    CParserCSV p;
    auto& b = *p.GetCSVBinder();
    b.SetTextDelimiter(";");
    auto* first = Bind(b, "First", eValueType::String, "", 0);
    Bind(b, "Third", eValueType::String, "", 2);
    Bind(b, "Count", eValueType::Integer, "", 3);
    std::string text = "a;b;c\nx;y;;\n";
    ASSERT_TRUE(p.OpenMemory(text.data(), text.size()));
    EXPECT_EQ(first->SourceName, "0");  // named by its field without a header
    // A field the line lacks (the first line's fourth) and an empty last
    // field (the second's) set nothing: the optional number is left out.
    EXPECT_EQ(RowsJson(p), "[{\"First\":\"a\",\"Third\":\"c\"},{\"First\":\"x\",\"Third\":\"\"}]");
}

TEST(ParserCSVLines, HeaderAndFirstDataLine)
{
    const std::string text = "l0;x\nl1;x\nl2;x\nl3;x\nl4;x\n";
    struct Case {
        int header;
        int first;
        std::vector<std::string> firstFields;
        std::string sourceName;  // what the binding of field 0 is named after opening
    } cases[] = {
        {0, 1, {"l1", "l2", "l3", "l4"}, "l0"},
        {2, 3, {"l3", "l4"}, "l2"},
        {0, 0, {"l0", "l1", "l2", "l3", "l4"}, "l0"},
        {-1, 2, {"l2", "l3", "l4"}, "0"},
        {-1, 0, {"l0", "l1", "l2", "l3", "l4"}, "0"},
    };
    for (const auto& c : cases) {
        CParserCSV p;
        auto& b = *p.GetCSVBinder();
        b.SetTextDelimiter(";");
        b.HeaderLine = c.header;
        b.FirstDataLine = c.first;
        auto* col = Bind(b, "C", eValueType::String, "", 0);
        ASSERT_TRUE(p.OpenMemory(text.data(), text.size()));
        EXPECT_EQ(col->SourceName, c.sourceName) << c.header << "/" << c.first;
        std::vector<std::string> got;
        for (auto& r : AllTexts(p))
            got.push_back(r[0]);
        EXPECT_EQ(got, c.firstFields) << c.header << "/" << c.first;
    }
}

// A file that gives no row: when it holds the lines its settings put before
// the data (or nothing but empty lines), it is an export of nothing; when it
// ends before them while holding text, the read fails with the file's name,
// as its lines may be rows that were passed over. Settings far beyond the
// file's end (up to the largest number) stop at its end.
TEST(ParserCSVLines, AFileThatEndsBeforeItsDataFailsAndAnExportOfNothingDoesNot)
{
    constexpr int kMax = std::numeric_limits<int>::max();
    struct Case {
        const char* text;
        int header;
        int first;
        int rows;
        int lines;             // in the file
        int64_t before = -1;   // lines before the data, when the read fails
    } cases[] = {
        {"A;B\r\n", 0, 1, 0, 1},
        {"A;B\r\n\r\n\r\n", 0, 1, 0, 3},
        {"A;B\r\n\r\n", 0, 2, 0, 2},
        {"", 0, 1, 0, 0},
        {"\xEF\xBB\xBF", 0, 1, 0, 0},
        {"\r\n\r\n", 5, 6, 0, 2},
        {"A;B\r\n1;2\r\n", 0, 1, 1, 2},
        {"A;B\r\n1;2\r\n", kMax, 0, 2, 2},
        {"A;B\r\n1;2\r\n", -5, 3, 2, 2},
        {"A;B\r\n", 0, 3, 0, 1, 3},
        {"A;B\r\n1;2\r\n", 2, 3, 0, 2, 3},
        {"1;2\r\n3;4", -1, 5, 0, 2, 5},
        {"A;B\r\n1;2\r\n", kMax, kMax, 0, 2, int64_t{kMax} + 1},
        {"A;B\r\n1;2\r\n", -1, kMax, 0, 2, kMax},
        {"A;B\r\n1;2\r\n", 0, kMax, 0, 2, kMax},
    };
    TempDir dir;
    int fileNo = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "header " << c.header << " first " << c.first << " text " << c.text);
        auto path = dir / ("lines" + std::to_string(fileNo++) + ".csv");
        kv::test::WriteFileBytes(path, c.text);
        CParserCSV p;
        auto& b = *p.GetCSVBinder();
        b.SetTextDelimiter(";");
        b.HeaderLine = c.header;
        b.FirstDataLine = c.first;
        Bind(b, "A", eValueType::String, "A", 0);
        ASSERT_TRUE(p.Open(path.wstring()));
        for (int pass = 0; pass < 2; ++pass) {
            int rows = 0;
            RowsJson(p, &rows);
            EXPECT_EQ(rows, c.rows);
            EXPECT_EQ(p.GetLineNumber(), c.lines);
            EXPECT_EQ(p.ReadFailed, c.before >= 0);
            if (c.before >= 0) {
                EXPECT_EQ(p.GetLastErrorText(), L"Файл " + path.wstring() +
                                                    L": не прочитано ни одной строки данных (строк в файле: " +
                                                    std::to_wstring(c.lines) +
                                                    L", строк перед данными по настройкам загрузчика: " +
                                                    std::to_wstring(c.before) + L")");
            }
            ASSERT_TRUE(p.Reset());
        }
    }
}

TEST(ParserCSVLines, HeaderMatchesByNameAndAddsUnmatchedColumns)
{
    const std::string text = A(L"Код;Наименование;Цена\n1;Аспирин;10\n");
    CParserCSV p;
    auto& b = *p.GetCSVBinder();
    b.SetTextDelimiter(";");
    b.HeaderLine = 0;
    b.FirstDataLine = 1;
    auto* price = Bind(b, "Price", eValueType::Double, A(L"Цена"), 7);
    auto* upper = Bind(b, "Upper", eValueType::Double, A(L"ЦЕНА"), 9);
    ASSERT_TRUE(p.OpenMemory(text.data(), text.size()));
    EXPECT_EQ(price->Number, 2);
    EXPECT_EQ(upper->Number, 9);

    CParserCSV all;
    all.AddUnmatchedColumns = true;
    all.GetCSVBinder()->SetTextDelimiter(";");
    all.GetCSVBinder()->HeaderLine = 0;
    ASSERT_TRUE(all.OpenMemory(text.data(), text.size()));
    const auto& cols = all.GetCSVBinder()->Columns;
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[0]->Key, A(L"Код"));
    EXPECT_EQ(cols[1]->SourceName, A(L"Наименование"));
    EXPECT_EQ(cols[2]->Number, 2);

    CParserCSV numbered;
    numbered.AddUnmatchedColumns = true;
    numbered.GetCSVBinder()->SetTextDelimiter(";");
    ASSERT_TRUE(numbered.OpenMemory(text.data(), text.size()));
    ASSERT_EQ(numbered.GetCSVBinder()->Columns.size(), 3u);
    EXPECT_EQ(numbered.GetCSVBinder()->Columns[2]->Key, "2");
}

TEST(ParserCSVLines, AHeaderLineEndingInTheDelimiterNamesNoEmptyColumn)
{
    // Files written with a delimiter after every field, the header included.
    const std::string text = A(L"Код;Наименование;Цена;\n1;Аспирин;10;\n2;Йод;;\n");
    for (int header : {0, -1}) {
        SCOPED_TRACE(header);
        CParserCSV p;
        p.AddUnmatchedColumns = true;
        auto& b = *p.GetCSVBinder();
        b.SetTextDelimiter(";");
        b.HeaderLine = header;
        b.FirstDataLine = header == 0 ? 1 : 0;
        ASSERT_TRUE(p.OpenMemory(text.data(), text.size()));
        const auto& cols = b.Columns;
        ASSERT_EQ(cols.size(), 3u);
        EXPECT_EQ(cols[2]->Key, header == 0 ? A(L"Цена") : "2");
        for (const auto* col : cols)
            EXPECT_FALSE(col->Key.empty());
        const auto rows = AllTexts(p);
        if (header == 0) {
            ASSERT_EQ(rows.size(), 2u);
            EXPECT_EQ(rows[0], (std::vector<std::string>{"1", A(L"Аспирин"), "10"}));
            EXPECT_EQ(rows[1], (std::vector<std::string>{"2", A(L"Йод"), ""}));
        } else {
            ASSERT_EQ(rows.size(), 3u);
            EXPECT_EQ(rows[0], (std::vector<std::string>{A(L"Код"), A(L"Наименование"), A(L"Цена")}));
        }
    }

    // A header of one name and the delimiter: one column.
    CParserCSV single;
    single.AddUnmatchedColumns = true;
    single.GetCSVBinder()->SetTextDelimiter(";");
    single.GetCSVBinder()->HeaderLine = 0;
    single.GetCSVBinder()->FirstDataLine = 1;
    const std::string one = "Code;\n7;\n";
    ASSERT_TRUE(single.OpenMemory(one.data(), one.size()));
    ASSERT_EQ(single.GetCSVBinder()->Columns.size(), 1u);
    EXPECT_EQ(single.GetCSVBinder()->Columns[0]->Key, "Code");
}

TEST(ParserCSVLines, EmptyLinesArePassedOver)
{
    CParserCSV p;
    p.GetCSVBinder()->SetTextDelimiter(";");
    std::string text = "a;1\n\nb;2\r\n\r\nc;3";
    ASSERT_TRUE(p.OpenMemory(text.data(), text.size()));
    auto rows = AllTexts(p);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2], (std::vector<std::string>{"c", "3"}));
}

TEST(ParserCSVLines, ReadHeaderMapsBoundFields)
{
    CParserCSV p;
    auto& b = *p.GetCSVBinder();
    b.SetTextDelimiter(";");
    auto* a = Bind(b, "A", eValueType::String, "", 0);
    auto* c = Bind(b, "C", eValueType::String, "", 2);
    std::string text = "x;y;z\n";
    ASSERT_TRUE(p.OpenMemory(text.data(), text.size()));
    std::map<IParserBinderOneColumn*, std::string> map;
    ASSERT_TRUE(p.ReadHeader(map));
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map[a], "x");
    EXPECT_EQ(map[c], "z");
    EXPECT_FALSE(p.ReadHeader(map));
}

TEST(ParserCSVIdentity, NameGuidAndExtensions)
{
    CParserCSV p;
    EXPECT_EQ(p.GetName(), "ParserCSV");
    EXPECT_EQ(GuidToBracedUpperString(p.GetGuid()), "{C0B660EA-3258-4BAC-A5F6-5BFCB5F2E1C2}");
    EXPECT_EQ(p.GetDescription(), A(L"Разбор текстовых файлов с разделителем"));
    EXPECT_TRUE(p.IsFileBased());
    EXPECT_FALSE(p.UsesDateRange());
    EXPECT_FALSE(p.OpenSource(true));
    for (const char* e : {"csv", ".CSV", "Txt", ".txt"})
        EXPECT_TRUE(p.IsSupportedExt(e)) << e;
    for (const char* e : {"dbf", "", ".cs", "csvx"})
        EXPECT_FALSE(p.IsSupportedExt(e)) << e;
    CParserRow* row = reinterpret_cast<CParserRow*>(&p);
    EXPECT_FALSE(p.ReadRow(&row));
    EXPECT_EQ(row, nullptr);
    EXPECT_FALSE(p.Reset());
    std::vector<std::string> texts;
    EXPECT_FALSE(p.ReadRowTexts(texts));
}

TEST(ParsersCatalogue, CreatesByExactGuidText)
{
    CParsersList list;
    std::unique_ptr<IParser> p(list.CreateParser("{C0B660EA-3258-4BAC-A5F6-5BFCB5F2E1C2}"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetName(), "ParserCSV");
    EXPECT_EQ(list.CreateParser("{c0b660ea-3258-4bac-a5f6-5bfcb5f2e1c2}"), nullptr);
    EXPECT_EQ(list.CreateParser("C0B660EA-3258-4BAC-A5F6-5BFCB5F2E1C2"), nullptr);
    EXPECT_EQ(list.CreateParser(""), nullptr);

    std::vector<GUID> guids;
    auto names = list.GetParserList(&guids);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "ParserCSV");
    ASSERT_EQ(guids.size(), names.size());
    EXPECT_EQ(guids[0], CParserCSV::Guid);
    EXPECT_EQ(list.GetParserList(), names);

    CParsersList other;
    std::unique_ptr<IParser> q(other.CreateParser("{C0B660EA-3258-4BAC-A5F6-5BFCB5F2E1C2}"));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q.get(), p.get());
    EXPECT_NE(q->Binder, p->Binder);
}

using kv::test::OpenDescriptorOf;

// A read error in the middle of a file (here the file's descriptor is made
// to refer to a folder while the loader reads) fails the read with its text:
// the rows before it are whole, the line it cut is not handed over, and the
// false of ReadRow says so.
TEST(ParserCSVFile, AReadErrorFailsTheReadAndHandsOverNoPartialRow)
{
    TempDir dir;
    auto path = dir / "sales.csv";
    std::string text;
    const int lines = 60000;  // about 3 MB: several read blocks
    for (int i = 0; i < lines; ++i)
        text += std::to_string(i) + ";" + A(L"Товар номер ") + std::to_string(i) + ";" + std::to_string(i * 7) + "\r\n";
    kv::test::WriteFileBytes(path, text);
    CParserCSV p;
    auto& b = *p.GetCSVBinder();
    b.SetTextDelimiter(";");
    Bind(b, "Code", eValueType::Integer, "0", 0);
    Bind(b, "Name", eValueType::String, "1", 1);
    Bind(b, "Sum", eValueType::Integer, "2", 2);
    ASSERT_TRUE(p.Open(path.wstring()));

    CParserRow* row = nullptr;
    int count = 0;
    auto check = [&count](CParserRow* r) {
        std::unique_ptr<CParserRow> owned(r);
        EXPECT_EQ(r->GetText(0), std::to_string(count));
        EXPECT_EQ(r->GetText(1), A(L"Товар номер ") + std::to_string(count));
        EXPECT_EQ(r->GetText(2), std::to_string(count * 7));
        ++count;
    };
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(p.ReadRow(&row));
        check(row);
    }
    ASSERT_TRUE(kv::test::PointDescriptorAtFolder(path, dir.path()));

    while (p.ReadRow(&row))
        check(row);
    EXPECT_EQ(row, nullptr);
    EXPECT_GT(count, 100);
    EXPECT_LT(count, lines);
    EXPECT_TRUE(p.ReadFailed);
    EXPECT_EQ(p.GetLastErrorText(), L"Ошибка чтения файла " + path.wstring() + L": " + GetErrorMessage(EISDIR));
    // It stays failed; a read to the end never came.
    EXPECT_FALSE(p.ReadRow(&row));
    EXPECT_TRUE(p.ReadFailed);

    // A source read to its end is no failure.
    CParserCSV whole;
    whole.GetCSVBinder()->SetTextDelimiter(";");
    ASSERT_TRUE(whole.Open(path.wstring()));
    int all = 0;
    while (whole.ReadRow(&row)) {
        delete row;
        ++all;
    }
    EXPECT_EQ(all, lines);
    EXPECT_FALSE(whole.ReadFailed);
}

namespace {

// Where the descriptor's file offset stands.
int64_t FilePosition(int fd)
{
    const std::string info = kv::test::ReadFileBytes("/proc/self/fdinfo/" + std::to_string(fd));
    const size_t at = info.find("pos:");
    return at == std::string::npos ? -1 : std::stoll(info.substr(at + 4));
}

}  // namespace

// A line longer than the limit fails the read with its number, in bytes of
// the file's encoding; one of the limit's length reads whole. The reader
// stops reading where the line passes the limit: its memory stays bounded
// however long the line.
TEST(ParserCSVFile, ALineLongerThanTheLimitFailsWithItsNumber)
{
    TempDir dir;
    struct Case {
        int page;
        size_t bytes;  // of the third line
        bool fails;
    } cases[] = {
        {1251, kCSVMaxLineBytes, false},
        {1251, kCSVMaxLineBytes + 1, true},
        {1200, kCSVMaxLineBytes + 2, true},
        {1251, 2 * kCSVMaxLineBytes + 1, true},  // with no line end to the file's end
    };
    int fileNo = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " line of " << c.bytes << " bytes");
        const size_t unit = c.page == 1200 ? 2 : 1;
        const bool endless = c.bytes > 2 * kCSVMaxLineBytes;
        std::string line(c.bytes, 'x');
        for (size_t i = 1; unit == 2 && i < line.size(); i += 2)
            line[i] = '\0';
        auto path = dir / ("long" + std::to_string(fileNo++) + ".csv");
        kv::test::WriteFileBytes(path, Encode(L"a;b\r\nc;d\r\n", c.page, false) + line +
                                           (endless ? std::string() : Encode(L"\r\ne;f\r\n", c.page, false)));
        CParserCSV p;
        auto& b = *p.GetCSVBinder();
        b.SetTextDelimiter(";");
        b.SetSourceEncodeCode(c.page);
        Bind(b, "A", eValueType::String, "0", 0);
        ASSERT_TRUE(p.Open(path.wstring()));
        std::vector<size_t> sizes;
        CParserRow* row = nullptr;
        while (p.ReadRow(&row)) {
            sizes.push_back(row->GetText(0).size());
            delete row;
        }
        EXPECT_EQ(p.ReadFailed, c.fails);
        if (!c.fails) {
            EXPECT_EQ(sizes, (std::vector<size_t>{1, 1, c.bytes / unit, 1}));
            continue;
        }
        EXPECT_EQ(sizes, (std::vector<size_t>{1, 1}));
        // Every read fails so until the file is mended: the text says how.
        const std::wstring limit = std::to_wstring(kCSVMaxLineBytes);
        EXPECT_EQ(p.GetLastErrorText(), L"Файл " + path.wstring() + L": строка 3 длиннее " + limit +
                                            L" байт: такие строки загрузчик не читает, каждая строка файла должна "
                                            L"кончаться концом строки (CR LF, LF или CR) и быть не длиннее " +
                                            limit + L" байт");
        EXPECT_TRUE(p.SourceFault);
        if (endless) {
            // Not much more of the file was read than the limit.
            const int fd = OpenDescriptorOf(path);
            ASSERT_GE(fd, 0);
            EXPECT_LE(FilePosition(fd), static_cast<int64_t>(kCSVMaxLineBytes + 3 * kCSVReadBlockBytes));
        }
    }
}

// A zero character (a zero byte in single- and multi-byte code pages, a zero
// unit in UTF-16 and UTF-32) is no text: the read fails there, naming the file
// and the line, and the rows before it are whole (the zero bytes that half of
// every UTF-16 unit holds are no zero characters). A file of bytes 0x80-0xFF
// and zeros without a line end fails its opening so, instead of reading as an
// export of nothing.
TEST(ParserCSVFile, AZeroCharacterIsNoTextAndFailsTheRead)
{
    TempDir dir;
    const int pages[] = {1251, 866, 65001, 1200, 1201, 12000, 936};
    int fileNo = 0;
    for (int page : pages) {
        for (const std::wstring& value : {std::wstring(L"ab"), std::wstring(L"Товар")}) {
            SCOPED_TRACE(std::to_string(page) + " " + WideToUtf8(value));
            const int unit = page == 1200 || page == 1201 ? 2 : page == 12000 ? 4 : 1;
            const std::string zero(static_cast<size_t>(unit), '\0');
            const std::string bytes = Encode(L"A;B;C\n1;" + value + L";x\n2;" + value, page, false) + zero +
                                      Encode(value + L";x\n3;y;z\n", page, false);
            auto path = dir / ("zero" + std::to_string(fileNo++) + ".csv");
            kv::test::WriteFileBytes(path, bytes);
            CParserCSV p;
            auto& b = *p.GetCSVBinder();
            b.SetTextDelimiter(";");
            b.HeaderLine = 0;
            b.FirstDataLine = 1;
            b.SetSourceEncodeCode(page);
            Bind(b, "A", eValueType::String, "A", 0);
            Bind(b, "B", eValueType::String, "B", 1);
            Bind(b, "C", eValueType::String, "C", 2);
            ASSERT_TRUE(p.Open(path.wstring()));
            EXPECT_EQ(RowsJson(p), "[{\"A\":\"1\",\"B\":\"" + A(value) + "\",\"C\":\"x\"}]");
            EXPECT_TRUE(p.ReadFailed);
            EXPECT_TRUE(p.SourceFault);  // the same at every read, unlike a failed read
            EXPECT_EQ(p.GetLastErrorText(),
                      L"Файл " + path.wstring() + L": строка 3 содержит нулевой символ: файл не текст в кодировке загрузчика");
        }
    }

    std::string noise;
    uint32_t seed = 7;
    for (size_t i = 0; i < 64 * 1024; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise.push_back(seed % 5 == 0 ? '\0' : static_cast<char>(0x80 + (seed >> 16) % 0x80));
    }
    const auto path = dir / "noise.csv";
    kv::test::WriteFileBytes(path, noise);
    for (int header : {0, -1}) {
        CParserCSV p;
        auto& b = *p.GetCSVBinder();
        b.SetTextDelimiter(";");
        b.HeaderLine = header;
        b.SetSourceEncodeCode(1251);
        EXPECT_FALSE(p.Open(path.wstring()));
        EXPECT_EQ(p.GetLastErrorText(),
                  L"Файл " + path.wstring() + L": строка 1 содержит нулевой символ: файл не текст в кодировке загрузчика");
    }
}

// A CR inside a line, outside quotes, cannot be told from a line end: the
// line fails the read (the rows before it stand; no field is cut and no row
// made up). Quoted fields keep a CR as part of their text, and CRs just
// before a line's end belong to the line end. A file's lines end as its
// first line does, so in a file whose lines end at LF or CR LF a CR inside a
// line stays in it, as in text in memory (which ends its lines at LF only).
// In an LF file, though, a line ending at CR LF before more LF lines is a
// line break in a field, and that line fails.
TEST(ParserCSVFields, ACarriageReturnOutsideQuotesFailsItsLine)
{
    struct Case {
        std::string line;
        std::vector<std::string> texts;  // empty: the line fails
        bool quoted = false;
        bool failsInLfFile = false;  // though read whole in memory and CR LF files
    } cases[] = {
        {"a\r;b;c", {}},
        {"a\rx;b;c", {}},
        {"a;b\rxy;c", {}},
        {"a;b;c\rx", {}},
        {"a\r\rb;c", {}},
        {"\rx;b", {}},
        {"a;b##\rx;c", {}},
        {"\"a\rb\";c\rz", {}, true},
        {"\"a\rb\"\rz;c", {}, true},
        {"\"a\rb\";c", {"a\rb", "c"}, true},
        {"1;\"first\rsecond\";5", {"1", "first\rsecond", "5"}, true},
        {"a;b;c\r", {"a", "b", "c"}, false, true},
        {"a;b;c\r\r", {"a", "b", "c"}, false, true},
    };
    kv::test::TempDir dir;
    int fileNo = 0;
    for (const auto& c : cases) {
        for (const std::string eol : {"", "\n", "\r\n"}) {
            SCOPED_TRACE(c.line + (eol.empty() ? " in memory" : eol == "\n" ? " in an LF file" : " in a CR LF file"));
            const bool memory = eol.empty();
            const std::string text = memory ? "x\n" + c.line + "\ny\n" : "x" + eol + c.line + eol + "y" + eol;
            const auto path = dir / ("cr" + std::to_string(fileNo++) + ".csv");
            if (!memory)
                kv::test::WriteFileBytes(path, text);
            auto open = [&](CParserCSV& p) {
                return memory ? p.OpenMemory(text.data(), text.size()) : p.Open(path.wstring());
            };
            const std::wstring failure = (memory ? L"Текст в памяти" : L"Файл " + path.wstring()) +
                                         L", строка 2: знак возврата каретки (CR) или перевода строки (LF) внутри "
                                         L"строки, вне кавычек";
            // The texts of the line.
            CParserCSV texts;
            texts.GetCSVBinder()->SetTextDelimiter(";");
            if (c.quoted)
                texts.GetCSVBinder()->SetTextQuote("\"");
            ASSERT_TRUE(open(texts));
            const auto rows = AllTexts(texts);
            const bool fails = c.texts.empty() || (c.failsInLfFile && eol == "\n");
            if (fails) {
                ASSERT_EQ(rows.size(), 1u);
                EXPECT_TRUE(texts.ReadFailed);
                EXPECT_EQ(texts.GetLastErrorText().rfind(failure, 0), 0u) << WideToUtf8(texts.GetLastErrorText());
            } else {
                ASSERT_EQ(rows.size(), 3u);
                EXPECT_EQ(rows[1], c.texts);
                EXPECT_EQ(rows[2], std::vector<std::string>{"y"});
                EXPECT_FALSE(texts.ReadFailed);
            }
            // The same in the bound row.
            CParserCSV bound;
            auto& b = *bound.GetCSVBinder();
            b.SetTextDelimiter(";");
            if (c.quoted)
                b.SetTextQuote("\"");
            for (const char* name : {"F0", "F1", "F2"})
                Bind(b, name, eValueType::String, "", name[1] - '0');
            ASSERT_TRUE(open(bound));
            CParserRow* row = nullptr;
            ASSERT_TRUE(bound.ReadRow(&row));
            delete row;
            row = nullptr;
            if (fails) {
                EXPECT_FALSE(bound.ReadRow(&row));
                EXPECT_EQ(row, nullptr);
                EXPECT_TRUE(bound.ReadFailed);
                EXPECT_EQ(bound.GetLastErrorText().rfind(failure, 0), 0u) << WideToUtf8(bound.GetLastErrorText());
                continue;
            }
            ASSERT_TRUE(bound.ReadRow(&row));
            std::unique_ptr<CParserRow> owned(row);
            for (int j = 0; j < 3; ++j)
                EXPECT_EQ(row->GetText(j), static_cast<size_t>(j) < c.texts.size() ? c.texts[static_cast<size_t>(j)] : "") << j;
            EXPECT_EQ(bound.GetLastErrorText(), L"");
        }
    }
}

// The first line's end decides how a file's lines end, whatever a quoted
// field holds before it: a quoted CR (or LF) in the first line, in every
// code page, is part of its field, and the file's rows come whole. A file
// whose first line ends at a CR alone goes on ending its lines at CR.
TEST(ParserCSVFile, TheFirstLineEndDecidesAndAQuotedCarriageReturnStaysInItsField)
{
    struct Case {
        std::wstring text;
        bool quoted;
        std::vector<std::vector<std::string>> rows;
        bool fails = false;
    };
    const std::string second = A(L"второй");
    const Case cases[] = {
        {L"1;\"first\rsecond\";5\r\n2;b;6\r\n", true, {{"1", "first\rsecond", "5"}, {"2", "b", "6"}}},
        {L"1;\"first\rsecond\";5\n2;b;6\n", true, {{"1", "first\rsecond", "5"}, {"2", "b", "6"}}},
        {L"1;\"a\"\"\r\";5\r\n2;\"\"\"\";6\r\n", true, {{"1", "a\"\r", "5"}, {"2", "\"", "6"}}},
        {L"1;\"первый\rвторой\";5\r\n", true, {{"1", A(L"первый") + "\r" + second, "5"}}},
        // Without a quote character the quote is an ordinary character.
        {L"1;\"a;b\";5\r\n", false, {{"1", "\"a", "b\"", "5"}}},
        // A quoted CR in a file whose lines end at CR stays in its field.
        {L"1;2\r3;\"x\ry\";4\r", true, {{"1", "2"}, {"3", "x\ry", "4"}}},
        {L"1;2\r3;4\r\n5;6\r", false, {{"1", "2"}, {"3", "4"}, {"5", "6"}}},
    };
    kv::test::TempDir dir;
    int fileNo = 0;
    for (const Case& c : cases) {
        for (int page : {1251, 65001, 1200, 1201, 12000}) {
            SCOPED_TRACE(WideToUtf8(c.text) + " page " + std::to_string(page));
            const auto path = dir / ("first" + std::to_string(fileNo++) + ".csv");
            kv::test::WriteFileBytes(path, Encode(c.text, page, false));
            CParserCSV p;
            auto& b = *p.GetCSVBinder();
            b.SetTextDelimiter(";");
            b.HeaderLine = -1;
            b.FirstDataLine = 0;
            b.SetSourceEncodeCode(page);
            if (c.quoted)
                b.SetTextQuote("\"");
            ASSERT_TRUE(p.Open(path.wstring())) << WideToUtf8(p.GetLastErrorText());
            EXPECT_EQ(AllTexts(p), c.rows);
            EXPECT_EQ(p.ReadFailed, c.fails);
        }
    }
}

// Multi-byte code pages decode through the system's converter: Cyrillic
// text written in them comes back (not one '?' a byte), characters the ANSI
// code page lacks become one '?' each, and a second byte that equals the
// delimiter ('л' is 84 7C in code page 932) splits nothing.
TEST(ParserCSVFile, MultiByteCodePagesDecodeWholeCharacters)
{
    TempDir dir;
    struct Case {
        int page;
        std::wstring other;  // a character the ANSI code page lacks
    } cases[] = {{936, L"億"}, {932, L"ポ"}, {949, L"한"}, {54936, L"億"}};
    int fileNo = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const std::wstring text = L"Код|Наименование|Цена\n1|Молоко " + c.other + L" в пакете|55,5\n2|Хлеб|30\n";
        auto path = dir / ("mb" + std::to_string(fileNo++) + ".csv");
        kv::test::WriteFileBytes(path, Encode(text, c.page, false));
        CParserCSV p;
        auto& b = *p.GetCSVBinder();
        b.SetTextDelimiter("|");
        b.HeaderLine = 0;
        b.FirstDataLine = 1;
        b.SetSourceEncodeCode(c.page);
        Bind(b, "Code", eValueType::Integer, A(L"Код"), 0);
        Bind(b, "Name", eValueType::String, A(L"Наименование"), 1);
        Bind(b, "Price", eValueType::Double, A(L"Цена"), 2);
        ASSERT_TRUE(p.Open(path.wstring()));
        EXPECT_EQ(RowsJson(p), A(L"[{\"Code\":1,\"Name\":\"Молоко ? в пакете\",\"Price\":55.5},"
                                 L"{\"Code\":2,\"Name\":\"Хлеб\",\"Price\":30.0}]"));
        EXPECT_EQ(p.GetLastErrorText(), L"");
    }

    // A byte sequence the page does not define reports the line.
    auto path = dir / "bad936.csv";
    kv::test::WriteFileBytes(path, Encode(L"a|b\n", 936, false) + "\x81\x7F|c\n");
    CParserCSV p;
    p.GetCSVBinder()->SetTextDelimiter("|");
    p.GetCSVBinder()->SetSourceEncodeCode(936);
    Bind(*p.GetCSVBinder(), "A", eValueType::String, "0", 0);
    ASSERT_TRUE(p.Open(path.wstring()));
    int rows = 0;
    RowsJson(p, &rows);
    EXPECT_EQ(rows, 1);
    EXPECT_TRUE(p.ReadFailed);
    EXPECT_EQ(p.GetLastErrorText(), L"Файл " + path.wstring() + L", строка 2: недопустимые символы в кодировке файла");
}

namespace {

// The rows of an open parser read as the upload reads them: each row's JSON,
// up to the first value its kind cannot read, which fails the read there.
std::string RowsAsUploaded(CParserCSV& p, int* count = nullptr)
{
    rapidjson::Document d;
    d.SetArray();
    CParserRow* row = nullptr;
    int n = 0;
    while (p.ReadRow(&row)) {
        std::unique_ptr<CParserRow> owned(row);
        int unreadable = -1;
        eRowFault fault = eRowFault::Unreadable;
        if (!row->ToJson(d, &unreadable, &fault)) {
            p.FailRowValue(*row, unreadable, fault);
            break;
        }
        ++n;
    }
    if (count)
        *count = n;
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    d.Accept(w);
    return out.GetString();
}

}  // namespace

// A row reaches the upload with the values its file holds, or the read fails
// at its line: lines end at LF in CR LF and LF files (an LF alone before a
// CR LF line being inside its line) and at CR in files whose first line ends
// so, a CR or LF outside quotes that is no such end fails its line instead
// of cutting a field or making up a row, a quoted LF stays in its field, an
// unclosed quote fails its line, a stray CR before a line end is part of it,
// a Ctrl-Z that ends the file is no text and a line of blanks is an empty
// line. Every code page, with and without a byte-order mark.
TEST(ParserCSVFile, LinesAndQuotesGiveWholeRowsOrFailAtTheLine)
{
    struct Case {
        const char* name;
        std::wstring text;
        bool quoted;
        std::vector<std::vector<std::wstring>> rows;  // the rows read (before a failure)
        int failedLine = 0;                           // 0: the file reads whole
        const wchar_t* failure = nullptr;
    };
    const wchar_t* stray = L"знак возврата каретки (CR) или перевода строки (LF) внутри строки, вне кавычек";
    const std::vector<Case> cases = {
        {"LF, then lines ending at a lone CR", L"H;V\nA;1\nB;2\rC;3\rD;4\r", false, {{L"A", L"1"}}, 3, stray},
        {"CR LF, then lines ending at a lone CR", L"H;V\r\nA;1\r\nB;2\rC;3\r", false, {{L"A", L"1"}}, 3, stray},
        {"CR, then lines ending at LF", L"H;V\rA;1\rB;2\nC;3\n", false, {{L"A", L"1"}}, 3, stray},
        // A CR LF header over rows another tool wrote with LF; a final LF
        // or an empty LF line among CR LF lines.
        {"CR LF, then lines ending at LF", L"H;V\r\nA;1\nB;2\n", false, {{L"A", L"1"}, {L"B", L"2"}}},
        // Two whole rows under a header of the other kind, the last without
        // a line end: the LF alone between them ends a line.
        {"CR LF, then one LF line without a last end", L"H;V\r\nA;1\nB;2", false, {{L"A", L"1"}, {L"B", L"2"}}},
        {"CR LF and a final LF", L"H;V\r\nA;1\r\nB;2\r\n\n", false, {{L"A", L"1"}, {L"B", L"2"}}},
        {"CR LF with an empty LF line", L"H;V\r\nA;1\r\n\nB;2\r\n", false, {{L"A", L"1"}, {L"B", L"2"}}},
        // Whole lines ending at LF alone between CR LF lines (tools that
        // appended to one export) are rows; an LF alone that leaves a piece
        // of a line on either side of it stands inside that line, which
        // fails at its first line.
        {"CR LF, LF lines, then CR LF", L"H;V\r\nA;1\nB;2\nC;3\r\n", false,
         {{L"A", L"1"}, {L"B", L"2"}, {L"C", L"3"}}},
        {"CR LF, an empty line in a field", L"H;V\r\nA;1\r\nБахилы\n\nодноразовые;2\r\nB;3\r\n", false,
         {{L"A", L"1"}}, 3, stray},
        {"CR LF, a line of blanks in a field", L"H;V\r\nA;1\r\nБахилы\n \t\nодноразовые;2\r\nB;3\r\n", false,
         {{L"A", L"1"}}, 3, stray},
        {"CR LF, an empty line in a field of the last line", L"H;V\r\nA;1\r\nБахилы\n\nодноразовые;2\r\n", false,
         {{L"A", L"1"}}, 3, stray},
        {"CR LF, an empty line in a field of the last line, no line end", L"H;V\r\nA;1\r\nБахилы\n\nодноразовые;2",
         false, {{L"A", L"1"}}, 3, stray},
        {"CR LF, an empty line in a field of the only row, no line end", L"H;V\r\nБахилы\n\nодноразовые;2", false, {},
         2, stray},
        {"CR LF, LFs alone in two fields of one line", L"H;V\r\nA;1\r\nАптека\nномер;1\nкорпус 2\r\nB;2\r\n", false,
         {{L"A", L"1"}}, 3, stray},
        // The same in an LF file: a CR LF in a line that goes on to an LF.
        {"LF, a CR LF in a field", L"H;V\nA;1\nАптека\r\nномер 1;2\nB;3\n", false, {{L"A", L"1"}}, 3, stray},
        {"LF, a CR LF in the only row, no line end", L"H;V\nАптека\r\nномер 1;2", false, {}, 2, stray},
        {"LF, an empty line in a field", L"H;V\nA;1\nАптека\r\n\r\nномер 1;2\nB;3\n", false, {{L"A", L"1"}}, 3,
         stray},
        // An LF header over CR LF rows reads whole; a line of blanks that
        // ends at an LF alone among CR LF rows is an empty line.
        {"LF, then CR LF lines", L"H;V\nA;1\r\nB;2\r\n", false, {{L"A", L"1"}, {L"B", L"2"}}},
        {"LF, then CR LF lines without a last end", L"H;V\nA;1\r\nB;2\r\nC;3", false,
         {{L"A", L"1"}, {L"B", L"2"}, {L"C", L"3"}}},
        {"CR LF with a line of blanks ending at LF", L"H;V\r\nA;1\r\n \t \nB;2\r\n", false,
         {{L"A", L"1"}, {L"B", L"2"}}},
        {"CR LF rows ending with an empty LF line each", L"H;V\r\n\nA;1\r\n\nB;2\r\n\n", false,
         {{L"A", L"1"}, {L"B", L"2"}}},
        {"CR LF, then LF lines with empty lines among them", L"H;V\r\nA;1\n\nB;2\n\n", false,
         {{L"A", L"1"}, {L"B", L"2"}}},
        {"lines of blanks and a Ctrl-Z line", L"H;V\r\nA;1\r\n  \t \r\nB;2\r\n\x1A\r\n   ", false,
         {{L"A", L"1"}, {L"B", L"2"}}},
        {"CR LF with a quoted LF", L"H;V\r\n\"Аптека\nномер 1\";1\r\nB;2\r\n", true,
         {{L"Аптека\nномер 1", L"1"}, {L"B", L"2"}}},
        {"CR LF with an LF and no quote character", L"H;V\r\nАптека\nномер 1;1\r\nB;2\r\n", false, {}, 2, stray},
        {"an unclosed quote", L"H;V\r\nA;1\r\n\"B;2\r\nC;3\r\n", true, {{L"A", L"1"}}, 3, L"не закрыты кавычки"},
        {"CR only", L"H;V\rA;1\rB;2\r", false, {{L"A", L"1"}, {L"B", L"2"}}},
        {"LF", L"H;V\nA;1\nB;2\n", false, {{L"A", L"1"}, {L"B", L"2"}}},
        {"CR LF", L"H;V\r\nA;1\r\nB;2\r\n", false, {{L"A", L"1"}, {L"B", L"2"}}},
        {"a quoted CR", L"H;V\r\n\"a\rb\";1\r\nB;2\r\n", true, {{L"a\rb", L"1"}, {L"B", L"2"}}},
        // A spreadsheet's cell of two lines saved with LF or CR line ends:
        // the quoted field runs on to its closing quote, the line end kept.
        {"LF with a quoted LF", L"H;V\n\"Аптека\nномер 1\n\";1\nB;2\n", true,
         {{L"Аптека\nномер 1\n", L"1"}, {L"B", L"2"}}},
        {"CR only with a quoted CR", L"H;V\r\"Аптека\rномер 1\";1\rB;\"2\r\"\r", true,
         {{L"Аптека\rномер 1", L"1"}, {L"B", L"2\r"}}},
        {"CR LF with a quoted CR LF", L"H;V\r\n\"a\r\nb\";1\r\nB;2\r\n", true, {{L"a\r\nb", L"1"}, {L"B", L"2"}}},
        {"CR LF with a quoted empty line", L"H;V\r\n\"Аптека\n\nномер 1\";1\r\nB;2\r\n", true,
         {{L"Аптека\n\nномер 1", L"1"}, {L"B", L"2"}}},
        {"LF with a quoted CR LF", L"H;V\n\"a\r\nb\";1\nB;2\n", true, {{L"a\r\nb", L"1"}, {L"B", L"2"}}},
        {"a line after a quoted LF counts", L"H;V\n\"a\nb\";1\nB;\"2\n", true, {{L"a\nb", L"1"}}, 4,
         L"не закрыты кавычки"},
        {"no line end after the last line", L"H;V\r\nA;1\r\nB;2", false, {{L"A", L"1"}, {L"B", L"2"}}},
        // The last line without its line end ends as the row before it:
        // an LF alone in it after a CR LF row fails as with its CR LF; LF
        // rows and a last LF with nothing after it read whole.
        {"CR LF with an LF in the last line, no line end", L"H;V\r\nA;1\r\nАптека\nномер 1;2", false, {{L"A", L"1"}},
         3, stray},
        {"CR LF, then three LF lines without a last end", L"H;V\r\nA;1\nB;2\nC;3", false,
         {{L"A", L"1"}, {L"B", L"2"}, {L"C", L"3"}}},
        {"CR LF rows and a last LF", L"H;V\r\nA;1\r\nB;2\n", false, {{L"A", L"1"}, {L"B", L"2"}}},
        {"CR LF rows, a last LF and a Ctrl-Z", L"H;V\r\nA;1\r\nB;2\n\x1A", false, {{L"A", L"1"}, {L"B", L"2"}}},
        // After that last LF an empty line without its end (blanks, a
        // stray CR, a Ctrl-Z): the LF ends the row as it does before nothing.
        {"CR LF rows, a last LF and blanks", L"H;V\r\nA;1\r\nB;2\n \t ", false, {{L"A", L"1"}, {L"B", L"2"}}},
        {"CR LF rows, a last LF and a stray CR", L"H;V\r\nA;1\r\nB;2\n\r", false, {{L"A", L"1"}, {L"B", L"2"}}},
        {"CR LF rows, a last LF, a blank and a Ctrl-Z", L"H;V\r\nA;1\r\nB;2\n \x1A", false,
         {{L"A", L"1"}, {L"B", L"2"}}},
        {"a stray CR before a line end", L"H;V\r\nA;1\r\n\r\r\nB;2\r\r\n", false, {{L"A", L"1"}, {L"B", L"2"}}},
        {"a Ctrl-Z after the last line end", L"H;V\r\nA;1\r\nB;2\r\n\x1A", false, {{L"A", L"1"}, {L"B", L"2"}}},
        {"a Ctrl-Z ending the last line", L"H;V\nA;1\nB;2\x1A", false, {{L"A", L"1"}, {L"B", L"2"}}},
    };
    struct Enc {
        int page;
        bool bom;
    } encs[] = {{1251, false}, {866, false}, {65001, false}, {65001, true}, {1200, true},
                {1200, false}, {1201, false}, {12000, true}, {12000, false}};
    TempDir dir;
    int fileNo = 0;
    for (const Case& c : cases) {
        std::string expected = "[";
        for (const auto& r : c.rows) {
            auto quoted = [](const std::wstring& t) {
                std::string s = A(t);
                ReplaceAllA(s, "\n", "\\n");
                ReplaceAllA(s, "\r", "\\r");
                return "\"" + s + "\"";
            };
            expected += (expected.size() > 1 ? ",{\"F0\":" : "{\"F0\":") + quoted(r[0]) + ",\"F1\":" + quoted(r[1]) + "}";
        }
        expected += "]";
        for (const Enc& e : encs) {
            SCOPED_TRACE(std::string(c.name) + ", code page " + std::to_string(e.page) + (e.bom ? " with a mark" : ""));
            const auto path = dir / ("lines" + std::to_string(fileNo++) + ".csv");
            kv::test::WriteFileBytes(path, Encode(c.text, e.page, e.bom));
            CParserCSV p;
            auto& b = *p.GetCSVBinder();
            b.SetTextDelimiter(";");
            if (c.quoted)
                b.SetTextQuote("\"");
            b.HeaderLine = 0;
            b.FirstDataLine = 1;
            b.SetSourceEncodeCode(e.page);
            Bind(b, "F0", eValueType::String, "H", 0);
            Bind(b, "F1", eValueType::String, "V", 1);
            ASSERT_TRUE(p.Open(path.wstring())) << WideToUtf8(p.GetLastErrorText());
            EXPECT_EQ(RowsAsUploaded(p), expected);
            EXPECT_EQ(p.ReadFailed, c.failedLine != 0);
            if (c.failedLine) {
                EXPECT_EQ(p.GetLastErrorText().rfind(L"Файл " + path.wstring() + L", строка " +
                                                         std::to_wstring(c.failedLine) + L": " + c.failure,
                                                     0),
                          0u)
                    << WideToUtf8(p.GetLastErrorText());
            }
        }
    }
}

// An LF alone in a CR LF file is told from the lines after it, which may lie
// past the bytes read so far: LF rows under a CR LF header read whole across
// the read blocks, and a line break in a field (or an empty line in it)
// whose CR LF line end lies in the next block fails its line. The LF stands
// at every place around the first block's end, from two bytes before it to
// one after it, and a few bytes further off.
TEST(ParserCSVFile, AnLfAloneIsToldAcrossReadBlocks)
{
    enum Mode { LfRows, BreakInField, EmptyLineInField };
    TempDir dir;
    int fileNo = 0;
    for (const Mode mode : {LfRows, BreakInField, EmptyLineInField}) {
        const bool stray = mode != LfRows;
        for (const int shift : {-6, -3, -1, 0, 1, 2, 3, 6}) {
            SCOPED_TRACE(std::string(mode == LfRows         ? "LF rows"
                                     : mode == BreakInField ? "a line break in a field"
                                                            : "an empty line in a field") +
                         ", shift " + std::to_string(shift));
            // Rows "NNNNNN;vvv..." of 101 bytes with their LF, up to the place.
            std::string text = "H;V\r\n";
            int rows = 0;
            const size_t place = kCSVReadBlockBytes + static_cast<size_t>(shift);
            const std::string value(93, 'v');
            while (text.size() + 102 <= place - 4) {
                char row[16];
                std::snprintf(row, sizeof row, "%06d;", ++rows);
                text += row + value;
                text += stray ? "\r\n" : "\n";
            }
            text.append(place - 4 - text.size(), 'x');
            // The first LF after the filler stands at place - 1.
            text += mode == LfRows         ? "a;b\nc;d\nlast;1\n"
                    : mode == BreakInField ? "a;b\nc\r\nlast;1\r\n"
                                           : "a;b\n\nc\r\nlast;1\r\n";
            const auto path = dir / ("blocks" + std::to_string(fileNo++) + ".csv");
            kv::test::WriteFileBytes(path, text);
            CParserCSV p;
            auto& b = *p.GetCSVBinder();
            b.SetTextDelimiter(";");
            b.HeaderLine = 0;
            b.FirstDataLine = 1;
            Bind(b, "F0", eValueType::String, "H", 0);
            Bind(b, "F1", eValueType::String, "V", 1);
            ASSERT_TRUE(p.Open(path.wstring()));
            int read = 0;
            std::string last;
            CParserRow* row = nullptr;
            while (p.ReadRow(&row)) {
                std::unique_ptr<CParserRow> owned(row);
                ++read;
                last = row->GetText(0) + ";" + row->GetText(1);
            }
            if (stray) {
                EXPECT_EQ(read, rows);  // the filler begins the line that fails
                EXPECT_TRUE(p.ReadFailed);
                EXPECT_NE(p.GetLastErrorText().find(L", строка " + std::to_wstring(rows + 2) + L": знак возврата"),
                          std::wstring::npos)
                    << WideToUtf8(p.GetLastErrorText());
            } else {
                EXPECT_FALSE(p.ReadFailed) << WideToUtf8(p.GetLastErrorText());
                EXPECT_EQ(read, rows + 3);
                EXPECT_EQ(last, "last;1");
            }
        }
    }
}

// A date column takes only a reading that has a date: a time of day
// ("05.12.26") is no date of 1970. The first day of 1970 reads as that day.
// Shapes the loaders do not read fail the read at their line, with the
// shapes that are read named. Through the file source in every code page.
TEST(ParserCSVFile, DatesAreReadWithTheirDayOrFailAtTheLine)
{
    struct Case {
        const char* text;
        const char* date;  // the JSON of each kind; null: the line fails
        const char* dateTime;
        const char* time;
    };
    const Case cases[] = {
        {"05.12.26", nullptr, nullptr, "\"05:12:26\""},
        {"24.03.24", nullptr, nullptr, nullptr},
        {"01.01.1970", "\"1970-01-01\"", "\"1970-01-01 00:00:00\"", "\"00:00:00\""},
        {"1970-01-01", "\"1970-01-01\"", "\"1970-01-01 00:00:00\"", "\"00:00:00\""},
        {"01.01.1970 00:00:00", "\"1970-01-01\"", "\"1970-01-01 00:00:00\"", "\"00:00:00\""},
        {"19700101", "\"1970-01-01\"", "\"1970-01-01 00:00:00\"", "\"00:00:00\""},
        {"00:00:00", nullptr, nullptr, "\"00:00:00\""},
        {"15.03.2024", "\"2024-03-15\"", "\"2024-03-15 00:00:00\"", "\"00:00:00\""},
        {"15.03.2024 14:30:00", "\"2024-03-15\"", "\"2024-03-15 14:30:00\"", "\"14:30:00\""},
        {"15.03.2024 0:00:00", nullptr, nullptr, nullptr},
        {"5.03.2024", nullptr, nullptr, nullptr},
        {"15.03.2024 14:30", nullptr, nullptr, nullptr},
    };
    struct Kind {
        eValueType type;
        const wchar_t* name;
        const wchar_t* shapes;  // part of the shapes the message names
    } kinds[] = {{eValueType::Date, L"дата", L"; читаются даты вида ГГГГММДД, ГГГГ/ММ/ДД, ДД/ММ/ГГГГ, ГГГГ-ММ-ДД, "
                                             L"ДД-ММ-ГГГГ, ДД.ММ.ГГГГ, ДД-Мес-ГГГГ, Д-Мес-ГГГГ (с временем"},
                 {eValueType::DateTime, L"дата и время", L"; читаются даты вида ГГГГММДД"},
                 {eValueType::Time, L"время", L"; читается время вида чч:мм:сс.000, чч:мм:сс, "}};
    TempDir dir;
    int fileNo = 0;
    for (const Case& c : cases) {
        for (const Kind& k : kinds) {
            const char* json = k.type == eValueType::Date ? c.date : k.type == eValueType::Time ? c.time : c.dateTime;
            for (int page : {1251, 866, 65001, 1200}) {
                SCOPED_TRACE(std::string(c.text) + " as " + WideToUtf8(k.name) + ", code page " + std::to_string(page));
                const auto path = dir / ("dates" + std::to_string(fileNo++) + ".csv");
                kv::test::WriteFileBytes(path, Encode(L"Код;Дата\r\n1;" + AnsiToWide(c.text) + L"\r\n", page, false));
                CParserCSV p;
                auto& b = *p.GetCSVBinder();
                b.SetTextDelimiter(";");
                b.HeaderLine = 0;
                b.FirstDataLine = 1;
                b.SetSourceEncodeCode(page);
                Bind(b, "Code", eValueType::Integer, A(L"Код"), 0);
                Bind(b, "When", k.type, A(L"Дата"), 1);
                ASSERT_TRUE(p.Open(path.wstring()));
                const std::string rows = RowsAsUploaded(p);
                if (json) {
                    EXPECT_EQ(rows, std::string("[{\"Code\":1,\"When\":") + json + "}]");
                    EXPECT_FALSE(p.ReadFailed);
                    continue;
                }
                EXPECT_EQ(rows, "[]");
                EXPECT_TRUE(p.ReadFailed);
                EXPECT_EQ(p.GetLastErrorText().rfind(L"Файл " + path.wstring() + L", строка 2, столбец 2 «" +
                                                         AnsiToWide(A(L"Дата")) + L"» (поле When): значение «" +
                                                         AnsiToWide(c.text) + L"» не читается как " + k.name +
                                                         k.shapes,
                                                     0),
                          0u)
                    << WideToUtf8(p.GetLastErrorText());
            }
        }
    }
}

namespace {

// A delimited-text file written from known rows, for the generated test of
// the line ends: the bytes in the loader's encoding, the rows, the line
// each row starts at, and how each row's line ended.
struct WrittenFile {
    std::wstring text;
    std::vector<std::vector<std::wstring>> rows;
    std::vector<int> lineOf;        // of each row
    std::vector<bool> otherEndBefore;  // a line end of the other kind before the row, no own one between
    std::vector<size_t> rowAt;       // where each row's text begins in `text`
    std::vector<std::vector<size_t>> unquotedFields;  // offsets in the row's text of its unquoted fields' starts
    std::vector<std::vector<size_t>> fieldSizes;
    size_t columns = 0;
    bool crFile = false;
    bool crLfFile = false;
};

class LineEndFileWriter {
public:
    explicit LineEndFileWriter(uint32_t seed) : m_random(seed) {}

    int Pick(int count) { return static_cast<int>(m_random() % static_cast<uint32_t>(count)); }

    WrittenFile Write(bool quoted, bool large)
    {
        WrittenFile f;
        f.columns = static_cast<size_t>(2 + Pick(4));
        const int shape = Pick(8);  // 0: all CR; 1: all LF; 2: all CR LF; else mixed
        f.crFile = shape == 0;
        int line = 1;
        auto lineEnd = [&]() -> std::wstring {
            if (shape == 0)
                return L"\r";
            if (shape == 1)
                return L"\n";
            if (shape == 2)
                return L"\r\n";
            return Pick(2) ? L"\r\n" : L"\n";
        };
        // The header: its line end decides the file's kind.
        for (size_t c = 0; c < f.columns; ++c)
            f.text += (c ? L";" : L"") + std::wstring(L"H") + std::to_wstring(c);
        const std::wstring headEnd = lineEnd();
        f.crLfFile = headEnd == L"\r\n";
        f.text += headEnd;
        ++line;
        const std::wstring own = f.crFile ? L"\r" : headEnd;
        bool otherSinceOwn = false;
        const size_t target = large ? kCSVReadBlockBytes + static_cast<size_t>(Pick(300000)) : 0;
        const int rows = large ? 1 << 30 : 1 + Pick(25);
        for (int r = 0; r < rows && (!large || f.text.size() < target); ++r) {
            while (Pick(6) == 0) {  // blank lines
                static const wchar_t* const blanks[] = {L"", L" ", L"  \t", L"\t"};
                f.text += blanks[Pick(4)];
                const std::wstring end = lineEnd();
                f.text += end;
                if (end == own)
                    otherSinceOwn = false;
                ++line;
            }
            f.lineOf.push_back(line);
            f.otherEndBefore.push_back(otherSinceOwn);
            f.rowAt.push_back(f.text.size());
            std::vector<std::wstring> row;
            std::vector<size_t> unquoted, sizes;
            const size_t rowStart = f.text.size();
            for (size_t c = 0; c < f.columns; ++c) {
                if (c)
                    f.text += L";";
                std::wstring value;
                if (quoted && Pick(4) == 0) {
                    static const wchar_t* const inside[] = {L"\r", L"\n", L"\r\n", L";", L"\"\"", L"x"};
                    std::wstring written = L"\"";
                    const int parts = 1 + Pick(3);
                    for (int k = 0; k < parts; ++k) {
                        const std::wstring word = Word();
                        written += word;
                        value += word;
                        const std::wstring piece = inside[Pick(6)];
                        written += piece;
                        value += piece == L"\"\"" ? L"\"" : piece;
                        // A line end inside quotes counts as a line of the file.
                        if (f.crFile ? (piece == L"\r" || piece == L"\r\n") : (piece == L"\n" || piece == L"\r\n"))
                            ++line;
                    }
                    written += L"\"";
                    f.text += written;
                    sizes.push_back(written.size());
                } else {
                    value = Word();
                    unquoted.push_back(f.text.size() - rowStart);
                    f.text += value;
                    sizes.push_back(value.size());
                }
                row.push_back(value);
            }
            f.rows.push_back(row);
            f.unquotedFields.push_back(unquoted);
            f.fieldSizes.push_back(sizes);
            // The last row may go without a line end.
            const bool last = large ? false : r + 1 == rows;
            if (!last || Pick(3)) {
                const std::wstring end = lineEnd();
                f.text += end;
                otherSinceOwn = end != own;
                ++line;
            } else {
                otherSinceOwn = false;
            }
        }
        if (Pick(4) == 0)
            f.text += L"\x1A";
        return f;
    }

private:
    std::wstring Word()
    {
        static const std::wstring letters = L"абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"
                                            L"abcdefghijklmnopqrstuvwxyzXYZ0123456789.-,/№";
        std::wstring w;
        const int n = 1 + Pick(12);
        for (int i = 0; i < n; ++i)
            w.push_back(letters[static_cast<size_t>(Pick(static_cast<int>(letters.size())))]);
        return w;
    }

    std::mt19937 m_random;
};

struct ReadOutcome {
    std::vector<std::vector<std::string>> rows;
    bool failed = false;
    std::wstring error;
};

ReadOutcome ReadWritten(const std::filesystem::path& path, const WrittenFile& f, bool quoted, int page)
{
    ReadOutcome out;
    CParserCSV p;
    auto& b = *p.GetCSVBinder();
    b.SetTextDelimiter(";");
    if (quoted)
        b.SetTextQuote("\"");
    b.HeaderLine = 0;
    b.FirstDataLine = 1;
    b.SetSourceEncodeCode(page);
    for (size_t c = 0; c < f.columns; ++c)
        Bind(b, "F" + std::to_string(c), eValueType::String, "H" + std::to_string(c), static_cast<int>(c));
    if (!p.Open(path.wstring())) {
        out.failed = true;
        out.error = p.GetLastErrorText();
        return out;
    }
    CParserRow* row = nullptr;
    while (p.ReadRow(&row)) {
        std::unique_ptr<CParserRow> owned(row);
        std::vector<std::string> texts;
        for (size_t c = 0; c < f.columns; ++c)
            texts.push_back(row->GetText(static_cast<int>(c)));
        out.rows.push_back(texts);
    }
    out.failed = p.ReadFailed;
    out.error = p.GetLastErrorText();
    return out;
}

}  // namespace

// Files written from known rows: each line's end LF or CR LF at random (or
// all CR), blank lines, quoted cells holding CR, LF or CR LF, a final
// Ctrl-Z, some crossing the read block, in the loader's encodings. Each
// reads into exactly the rows written. The same file with a line break of
// the other kind put into a field that is not quoted is refused at the line
// where the broken line starts (the row's, or the row's before it when that
// one ended with a line end of the other kind and the piece after it is not
// whole), the rows before it read right. The seed is fixed unless
// KV_CSV_LINE_END_SEED gives one.
TEST(ParserCSVFile, GeneratedFilesOfMixedLineEndsReadAsWrittenOrFailAtTheBrokenLine)
{
    uint32_t seed = 20261218;
    if (const char* given = std::getenv("KV_CSV_LINE_END_SEED"); given && *given)
        seed = static_cast<uint32_t>(std::strtoul(given, nullptr, 10));
    LineEndFileWriter writer(seed);
    struct Enc {
        int page;
        bool bom;
    } const encs[] = {{1251, false}, {866, false}, {65001, false}, {65001, true},
                      {1200, true},  {1201, false}, {12000, true}};
    TempDir dir;
    int read = 0, broken = 0, refused = 0;
    const int files = 240;
    for (int n = 0; n < files; ++n) {
        const bool quoted = writer.Pick(2) == 0;
        const bool large = n % 40 == 39;
        const Enc& e = encs[static_cast<size_t>(writer.Pick(7))];
        const WrittenFile f = writer.Write(quoted, large);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", file " + std::to_string(n) + ", code page " +
                     std::to_string(e.page) + (quoted ? ", quoted" : ""));
        std::vector<std::vector<std::string>> expected;
        for (const auto& r : f.rows) {
            std::vector<std::string> texts;
            for (const auto& v : r)
                texts.push_back(A(v));
            expected.push_back(texts);
        }
        const auto path = dir / ("generated" + std::to_string(n) + ".csv");
        kv::test::WriteFileBytes(path, Encode(f.text, e.page, e.bom));
        const ReadOutcome whole = ReadWritten(path, f, quoted, e.page);
        EXPECT_FALSE(whole.failed) << WideToUtf8(whole.error);
        EXPECT_TRUE(whole.rows == expected) << "rows read " << whole.rows.size() << " of " << expected.size();
        if (!whole.failed && whole.rows == expected)
            ++read;
        // A line break of the other kind in a field that is not quoted.
        std::vector<size_t> candidates;
        for (size_t r = 0; r < f.rows.size(); ++r)
            if (!f.unquotedFields[r].empty())
                candidates.push_back(r);
        if (candidates.empty())
            continue;
        const size_t r = candidates[static_cast<size_t>(writer.Pick(static_cast<int>(candidates.size())))];
        const auto& unquoted = f.unquotedFields[r];
        const size_t k = static_cast<size_t>(writer.Pick(static_cast<int>(unquoted.size())));
        // Which field it is, and its size.
        size_t field = 0, at = 0;
        for (size_t c = 0, offset = 0; c < f.columns; ++c) {
            if (offset == unquoted[k]) {
                field = c;
                at = offset;
                break;
            }
            offset += f.fieldSizes[r][c] + 1;
        }
        const size_t size = f.fieldSizes[r][field];
        // Text before it in the line, text after it in the last field.
        size_t pos = static_cast<size_t>(writer.Pick(static_cast<int>(size + 1)));
        if (field == 0 && pos == 0)
            pos = 1;
        if (field + 1 == f.columns && pos == size)
            pos = size - 1;
        if (field == 0 && pos == 0)
            continue;  // a one-letter first and last field: no place
        ++broken;
        std::wstring brokenText = f.text;
        const std::wstring lineBreak = f.crFile || f.crLfFile ? L"\n" : L"\r\n";
        brokenText.insert(f.rowAt[r] + at + pos, lineBreak);
        // The first piece is whole when the break is in the last field.
        const bool firstPieceWhole = field + 1 == f.columns && !f.crFile;
        const bool fromRowBefore = !f.crFile && r > 0 && f.otherEndBefore[r] && !firstPieceWhole;
        const size_t failedRow = fromRowBefore ? r - 1 : r;
        const auto brokenPath = dir / ("broken" + std::to_string(n) + ".csv");
        kv::test::WriteFileBytes(brokenPath, Encode(brokenText, e.page, e.bom));
        const ReadOutcome outcome = ReadWritten(brokenPath, f, quoted, e.page);
        const std::wstring place = L", строка " + std::to_wstring(f.lineOf[failedRow]) + L": знак возврата каретки";
        EXPECT_TRUE(outcome.failed) << "row " << r << ", field " << field;
        EXPECT_NE(outcome.error.find(place), std::wstring::npos)
            << WideToUtf8(outcome.error) << " (row " << r << ", field " << field << "): " << [&] {
                   // The broken line and the one before it, line ends shown.
                   const size_t from = r > 0 ? f.rowAt[r - 1] : f.rowAt[r];
                   std::string shown = WideToUtf8(brokenText.substr(from, f.rowAt[r] - from + 80));
                   ReplaceAllA(shown, "\r", "\\r");
                   ReplaceAllA(shown, "\n", "\\n");
                   return shown;
               }();
        const std::vector<std::vector<std::string>> before(expected.begin(),
                                                           expected.begin() + static_cast<ptrdiff_t>(failedRow));
        EXPECT_TRUE(outcome.rows == before) << "rows read " << outcome.rows.size() << ", expected " << failedRow;
        if (outcome.failed && outcome.error.find(place) != std::wstring::npos && outcome.rows == before)
            ++refused;
    }
    std::cout << "seed " << seed << ": " << files << " files, " << read << " read into the rows written; " << broken
              << " with a line break in a field, " << refused << " refused at its line" << std::endl;
}

// The rule looks no further than the next line: over 6 MiB of LF rows under
// a CR LF header, then one CR LF row, read whole (no line is taken for one
// longer than the longest).
TEST(ParserCSVFile, MixedLineEndsLookNoFurtherThanTheNextLine)
{
    std::string text = "H;V\r\n";
    int rows = 0;
    while (text.size() < (size_t(13) << 19))
        text += "row" + std::to_string(++rows) + ";value of the row\n";
    text += "last;1\r\n";
    ++rows;
    TempDir dir;
    const auto path = dir / "long.csv";
    kv::test::WriteFileBytes(path, text);
    CParserCSV p;
    auto& b = *p.GetCSVBinder();
    b.SetTextDelimiter(";");
    b.HeaderLine = 0;
    b.FirstDataLine = 1;
    Bind(b, "F0", eValueType::String, "H", 0);
    Bind(b, "F1", eValueType::String, "V", 1);
    ASSERT_TRUE(p.Open(path.wstring()));
    int read = 0;
    std::string last;
    CParserRow* row = nullptr;
    while (p.ReadRow(&row)) {
        std::unique_ptr<CParserRow> owned(row);
        ++read;
        last = row->GetText(0) + ";" + row->GetText(1);
    }
    EXPECT_FALSE(p.ReadFailed) << WideToUtf8(p.GetLastErrorText());
    EXPECT_EQ(read, rows);
    EXPECT_EQ(last, "last;1");
}

namespace {

struct MixedCase {
    const char* name;
    std::string text;
    int headerLine;
    std::vector<std::vector<std::string>> rows;  // read before a failure
    int failedLine = 0;                          // 0: reads whole
    int firstDataLine = -1;                      // -1: the line after the header
};

// Reads each case's file (two string columns, ';', code page 1251) and
// checks its rows and where it failed.
void ExpectMixedRows(const std::vector<MixedCase>& cases)
{
    TempDir dir;
    int fileNo = 0;
    for (const MixedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / ("longer" + std::to_string(fileNo++) + ".csv");
        kv::test::WriteFileBytes(path, c.text);
        CParserCSV p;
        auto& b = *p.GetCSVBinder();
        b.SetTextDelimiter(";");
        b.HeaderLine = c.headerLine;
        b.FirstDataLine = c.firstDataLine >= 0 ? c.firstDataLine : c.headerLine + 1;
        b.SetSourceEncodeCode(1251);
        Bind(b, "F0", eValueType::String, "H", 0);
        Bind(b, "F1", eValueType::String, "V", 1);
        // A file that does not open fails its case alone.
        const bool opened = p.Open(path.wstring());
        EXPECT_TRUE(opened) << WideToUtf8(p.GetLastErrorText());
        if (!opened)
            continue;
        std::vector<std::vector<std::string>> rows;
        CParserRow* row = nullptr;
        while (p.ReadRow(&row)) {
            std::unique_ptr<CParserRow> owned(row);
            rows.push_back({row->GetText(0), row->GetText(1)});
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(p.ReadFailed, c.failedLine != 0) << WideToUtf8(p.GetLastErrorText());
        if (c.failedLine) {
            EXPECT_EQ(p.GetLastErrorText().rfind(L"Файл " + path.wstring() + L", строка " +
                                                     std::to_wstring(c.failedLine) + L": знак возврата каретки",
                                                 0),
                      0u)
                << WideToUtf8(p.GetLastErrorText());
        }
    }
}

}  // namespace

// Mixed line ends in files whose rows are not exactly as long as the first
// line of text, which read whole when the file went on to its end in one
// kind: data rows ending with a delimiter (one field more than the header),
// a header ending with one over rows without it. A line break in an
// unquoted field among such rows still fails at its line.
TEST(ParserCSVFile, MixedLineEndsReadRowsEndingWithADelimiter)
{
    ExpectMixedRows({
        {"a CR LF header over LF rows ending with a delimiter", "H;V\r\nA;1;\nB;2;\n", 0, {{"A", "1"}, {"B", "2"}}},
        {"an LF header over CR LF rows ending with a delimiter", "H;V\nA;1;\r\nB;2;\r\n", 0, {{"A", "1"}, {"B", "2"}}},
        {"LF rows ending with a delimiter, one ending CR LF", "H;V\nA;1;\nB;2;\r\nC;3;\n", 0,
         {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
        {"a CR LF header ending with a delimiter over LF rows", "H;V;\r\nA;1\nB;2\n", 0, {{"A", "1"}, {"B", "2"}}},
        {"a CR LF header ending with a delimiter over LF rows of three fields", "H;V;\r\nA;1;x\nB;2;y\n", 0,
         {{"A", "1"}, {"B", "2"}}},
        // Kept: a CR LF inside an unquoted field among rows ending with a
        // delimiter.
        {"a CR LF in a field among LF rows ending with a delimiter", "H;V\nA;1;\nApt\r\neka;2;\nB;3;\n", 0,
         {{"A", "1"}}, 3},
    });
}

// A title line above the header (the header's line set in the loader) whose
// line end is of the other kind than the rows'.
TEST(ParserCSVFile, MixedLineEndsReadRowsUnderATitleLine)
{
    ExpectMixedRows({
        {"a CR LF title over an LF header and rows", "Sales of June\r\nH;V\nA;1\nB;2\n", 1, {{"A", "1"}, {"B", "2"}}},
        {"an LF title over a CR LF header and rows", "Sales of June\nH;V\r\nA;1\r\nB;2\r\n", 1,
         {{"A", "1"}, {"B", "2"}}},
        {"an LF title over a CR LF header and rows, the last without a line end", "Sales of June\nH;V\r\nA;1\r\nB;2",
         1, {{"A", "1"}, {"B", "2"}}},
        {"an LF title over a CR LF header and LF and CR LF rows", "Sales of June\nH;V\r\nA;1\nB;2\r\n", 1,
         {{"A", "1"}, {"B", "2"}}},
        {"two title lines ending CR LF and LF over an LF header and rows", "Sales\r\nof June\nH;V\nA;1\nB;2\n", 2,
         {{"A", "1"}, {"B", "2"}}},
        // No header line: the first data line after a skipped title.
        {"a CR LF title over LF rows, no header", "Sales of June\r\nA;1\nB;2\n", -1, {{"A", "1"}, {"B", "2"}}, 0, 1},
        {"an LF title over CR LF rows, no header", "Sales of June\nA;1\r\nB;2\r\n", -1, {{"A", "1"}, {"B", "2"}}, 0,
         1},
        {"a CR LF title and a header skipped over LF rows, no header", "Sales of June\r\nH;V\nA;1\nB;2\n", -1,
         {{"A", "1"}, {"B", "2"}}, 0, 2},
        // Kept: a line break of the other kind in an unquoted field under a
        // title fails at its line.
        {"a CR LF in a field among LF rows under a CR LF title", "Sales of June\r\nH;V\nA;1\nApt\r\neka;2\nB;3\n", 1,
         {}, 3},
        {"an LF in a field among CR LF rows under an LF title", "Sales of June\nH;V\r\nA;1\r\nApt\neka;2\r\nB;3\r\n", 1,
         {}, 3},
        {"a CR LF in a field among LF rows under a CR LF title, no header",
         "Sales of June\r\nA;1\nApt\r\neka;2\nB;3\n", -1, {}, 2, 1},
    });
}
