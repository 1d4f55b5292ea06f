#include <gtest/gtest.h>

#include <random>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "parser/ParserRow.h"
#include "parser/ParserTargetFields.h"
#include "parser/csv/ParserCSV.h"
#include "support/TempDir.h"

// Arbitrary bytes in every code page and with odd settings: every line gives
// a row (up to a zero character or a line that cannot be split, which fail
// the read), nothing crashes, and every batch serialises to valid JSON (a
// row whose value its kind cannot read adds nothing to it).
TEST(ParserCSVRandom, ArbitraryInputReadsWithoutFault)
{
    kv::test::TempDir dir;
    std::mt19937 rng(20240531);
    const int pages[] = {0, 1251, 866, 65001, 1200, 1201, 12000, 12001};
    const char* delimiters[] = {";", ",", "\t", "HT", "059", "\\t", "|"};
    const char alphabet[] = ";,\t\r\n\"#|0123456789.-abcXYZ \xC0\xE0\xFF\x98\x00";
    for (int round = 0; round < 120; ++round) {
        std::string bytes;
        const size_t size = rng() % 2000;
        for (size_t i = 0; i < size; ++i)
            bytes.push_back(rng() % 4 == 0 ? static_cast<char>(rng() % 256)
                                           : alphabet[rng() % (sizeof alphabet - 1)]);
        std::string name(1, 'r');
        name += std::to_string(round);
        name += ".csv";
        auto path = dir / name;
        kv::test::WriteFileBytes(path, bytes);

        CParserCSV p;
        auto& b = *p.GetCSVBinder();
        b.SetTextDelimiter(delimiters[rng() % std::size(delimiters)]);
        if (rng() % 2)
            b.SetTextQuote("\"");
        b.HeaderLine = static_cast<int>(rng() % 4) - 2;
        b.FirstDataLine = static_cast<int>(rng() % 4) - 1;
        b.SetSourceEncodeCode(pages[rng() % std::size(pages)]);
        p.AddUnmatchedColumns = rng() % 2;
        const int kind = static_cast<int>(rng() % 6);
        int number = 0;
        for (const auto& f : SelectTargetFields(MakeTargetFields(kind), kind)) {
            auto* c = new CParserCSVBinderOneColumn;
            ApplyTargetField(f, *c);
            c->Number = number++;
            b.AppendColumn(c);
        }
        const bool fromMemory = rng() % 3 == 0;
        if (!(fromMemory ? p.OpenMemory(bytes.data(), bytes.size()) : p.Open(path.wstring()))) {
            // A file whose first lines hold a zero character is no text; a
            // header line that cannot be split names no column.
            const std::wstring error = p.GetLastErrorText();
            const bool zero = error.find(L"нулевой символ") != std::wstring::npos;
            EXPECT_FALSE(zero && fromMemory);
            EXPECT_TRUE(zero || error.find(L", строка ") != std::wstring::npos) << round;
            continue;
        }
        rapidjson::Document d;
        d.SetArray();
        CParserRow* row = nullptr;
        int rows = 0;
        int appended = 0;
        while (p.ReadRow(&row)) {
            appended += row->ToJson(d) ? 1 : 0;
            for (int i = 0; i < static_cast<int>(row->Size()); ++i)
                row->GetValue(i);
            delete row;
            ASSERT_LT(++rows, 100000);
        }
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> w(out);
        EXPECT_TRUE(d.Accept(w)) << round;
        rapidjson::Document back;
        back.Parse(out.GetString(), out.GetSize());
        EXPECT_FALSE(back.HasParseError()) << round;
        EXPECT_EQ(back.Size(), static_cast<rapidjson::SizeType>(appended));
        EXPECT_TRUE(p.Reset());
    }
}
