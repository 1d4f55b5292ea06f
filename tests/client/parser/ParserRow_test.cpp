#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "parser/ParserRow.h"
#include "parser/csv/ParserCSVBinder.h"
#include "shared/TextConv.h"

namespace {

CParserCSVBinderOneColumn* Bind(CParserCSVBinder& b, const std::string& target, eValueType type,
                                const std::string& group = "", eGroupType groupType = GroupNone,
                                const std::string& nameInGroup = "", int index = -1)
{
    auto* c = new CParserCSVBinderOneColumn;
    c->Key = target;
    c->TargetName = target;
    c->DataType = type;
    c->Number = static_cast<int>(b.Columns.size());
    c->GroupName = group;
    c->GroupType = groupType;
    c->NameInGroup = nameInGroup;
    c->IndexInGroup = index;
    b.AppendColumn(c);
    return c;
}

std::string RowJson(const CParserRow& row)
{
    rapidjson::Document d;
    d.SetArray();
    row.ToJson(d);
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    d[0].Accept(w);
    return out.GetString();
}

template <class T>
T Payload(const CParserRow& row, int i)
{
    T v{};
    std::memcpy(&v, row.GetValue(i), sizeof v);
    return v;
}

}  // namespace

TEST(ParserRowValues, ConversionByKind)
{
    CParserCSVBinder b;
    Bind(b, "F", eValueType::Float);
    Bind(b, "D", eValueType::Double);
    Bind(b, "I", eValueType::Integer);
    Bind(b, "L", eValueType::Int64);
    Bind(b, "U", eValueType::UInt64);
    Bind(b, "LD", eValueType::LongDouble);
    CParserRow row(&b);
    ASSERT_TRUE(row.SetValue(0, "3,75"));
    ASSERT_TRUE(row.SetValue(1, "3,5"));
    ASSERT_TRUE(row.SetValue(2, "  -42abc"));
    ASSERT_TRUE(row.SetValue(3, "9000000000"));
    ASSERT_TRUE(row.SetValue(4, "18446744073709551615"));
    ASSERT_TRUE(row.SetValue(5, "1.25e2"));
    EXPECT_FLOAT_EQ(Payload<float>(row, 0), 3.75f);
    EXPECT_DOUBLE_EQ(Payload<double>(row, 1), 3.5);  // a comma is a decimal separator too
    EXPECT_EQ(Payload<int32_t>(row, 2), -42);
    EXPECT_EQ(Payload<int64_t>(row, 3), 9000000000LL);
    EXPECT_EQ(Payload<uint64_t>(row, 4), UINT64_MAX);
    EXPECT_DOUBLE_EQ(Payload<double>(row, 5), 125.0);
    EXPECT_EQ(row.GetText(1), "3,5");
    EXPECT_FALSE(row.SetValue(6, "x"));
    EXPECT_FALSE(row.SetValue(-1, "x"));
    EXPECT_EQ(row.GetText(6), "");
    // Replacing a value frees the previous one.
    ASSERT_TRUE(row.SetValue(1, "abc"));
    EXPECT_DOUBLE_EQ(Payload<double>(row, 1), 0.0);
}

TEST(ParserRowValues, BoolTexts)
{
    CParserCSVBinder b;
    Bind(b, "B", eValueType::Bool);
    CParserRow row(&b);
    for (const char* t : {"TRUE", "Yes", "1", "true"}) {
        row.SetValue(0, t);
        EXPECT_EQ(Payload<uint8_t>(row, 0), 1) << t;
    }
    for (std::string t : {WideToAnsi(L"Да"), std::string("0"), std::string("false"), std::string("")}) {
        row.SetValue(0, t);
        EXPECT_EQ(Payload<uint8_t>(row, 0), 0) << t;
    }
}

TEST(ParserRowJson, PlainMembersMissingValuesAndDates)
{
    CParserCSVBinder b;
    Bind(b, "Name", eValueType::String);
    Bind(b, "Quantity", eValueType::Integer);
    Bind(b, "Price", eValueType::Double);
    Bind(b, "Date", eValueType::Date);
    Bind(b, "Wide", eValueType::WString);
    Bind(b, "", eValueType::String);            // no target: nothing
    Bind(b, "Unset", eValueType::Last);     // no kind: nothing
    Bind(b, "Bad", eValueType::Date);
    CParserRow row(&b);
    row.SetValue(0, WideToAnsi(L"Аспирин"));
    row.SetValue(2, "12,50");
    row.SetValue(3, "31.05.2024");
    row.SetValue(5, "x");
    row.SetValue(6, "y");
    row.SetValue(7, "not a date");
    const std::string expected = WideToAnsi(
        L"{\"Name\":\"Аспирин\",\"Price\":12.5,\"Date\":\"2024-05-31\",\"Wide\":\"\",\"Bad\":\"1970-01-01\"}");
    EXPECT_EQ(RowJson(row), expected);
    // The same once every value has been asked for.
    for (int i = 0; i < 8; ++i)
        row.GetValue(i);
    EXPECT_EQ(RowJson(row), expected);
}

TEST(ParserRowJson, GroupsOfValuesAndObjects)
{
    CParserCSVBinder b;
    Bind(b, "Name", eValueType::String);
    Bind(b, "Quantity", eValueType::Double);
    Bind(b, "Barcode1", eValueType::String, "Barcodes", GroupArrayOfValues);
    Bind(b, "Barcode2", eValueType::String, "barcodes", GroupArrayOfValues);
    Bind(b, "SupplierCode1", eValueType::String, "SupplierGoodsCodes", GroupArrayOfObjects, "SupplierCode", 0);
    Bind(b, "SupplierGoodsCode3", eValueType::String, "SupplierGoodsCodes", GroupArrayOfObjects, "GoodsCode", 2);
    Bind(b, "Counts", eValueType::Integer, "Counts", GroupArrayOfValues);
    Bind(b, "Flags", eValueType::Bool, "Flags", GroupArrayOfValues);
    Bind(b, "Strange", eValueType::String, "Odd", static_cast<eGroupType>(7));
    CParserRow row(&b);
    row.SetValue(0, "N");
    row.SetValue(1, "2");
    row.SetValue(2, "460");
    row.SetValue(4, "S1");
    row.SetValue(5, "G3");
    row.SetValue(8, "z");
    EXPECT_EQ(RowJson(row),
              "{\"Name\":\"N\",\"Quantity\":2.0,\"Barcodes\":[\"460\",\"\"],\"Counts\":[0],\"Flags\":[false],"
              "\"SupplierGoodsCodes\":[{\"SupplierCode\":\"S1\"},{},{\"GoodsCode\":\"G3\"}]}");
}

TEST(ParserRowJson, FloatIsWidened)
{
    CParserCSVBinder b;
    Bind(b, "F", eValueType::Float);
    CParserRow row(&b);
    row.SetValue(0, "0.1");
    EXPECT_EQ(RowJson(row), "{\"F\":0.10000000149011612}");
}

TEST(ParserRowJson, AppendsWithoutTouchingEarlierRows)
{
    CParserCSVBinder b;
    Bind(b, "A", eValueType::Integer);
    rapidjson::Document d;
    d.SetArray();
    for (int i = 0; i < 3; ++i) {
        CParserRow row(&b);
        row.SetValue(0, std::to_string(i));
        row.ToJson(d);
    }
    ASSERT_EQ(d.Size(), 3u);
    EXPECT_EQ(d[0]["A"].GetInt(), 0);
    EXPECT_EQ(d[2]["A"].GetInt(), 2);
}

TEST(ParserRowJson, DateTextsMatchFormatTime)
{
    CParserCSVBinder b;
    Bind(b, "D", eValueType::Date);
    Bind(b, "T", eValueType::Time);
    Bind(b, "DT", eValueType::DateTime);
    const int64_t values[] = {0, 59, 86399, 86400, 951782400 /* 2000-02-29 */, 4107542400 /* 2100-03-01 */,
                              1717171717, kMaxTimeValue, kMaxTimeValue + 1, -1, 32503680000};
    for (int64_t v : values) {
        CParserRow row(&b);
        for (int i = 0; i < 3; ++i) {
            row.SetValue(i, "");
            std::memcpy(const_cast<void*>(row.GetValue(i)), &v, sizeof v);
        }
        rapidjson::Document d;
        d.SetArray();
        row.ToJson(d);
        EXPECT_EQ(std::string(d[0]["D"].GetString()), WideToAnsi(FormatTime(&v, L"%Y-%m-%d", false))) << v;
        EXPECT_EQ(std::string(d[0]["T"].GetString()), WideToAnsi(FormatTime(&v, L"%H:%M:%S", false))) << v;
        EXPECT_EQ(std::string(d[0]["DT"].GetString()), WideToAnsi(FormatTime(&v, L"%Y-%m-%d %H:%M:%S", false))) << v;
    }
}

TEST(ParserRowJson, TimesOfDayAreKept)
{
    CParserCSVBinder b;
    Bind(b, "T", eValueType::Time);
    Bind(b, "DT", eValueType::DateTime);
    Bind(b, "T2", eValueType::Time);
    Bind(b, "T3", eValueType::Time);
    CParserRow row(&b);
    row.SetValue(0, "10:30:15");
    row.SetValue(1, "23.59.58");
    row.SetValue(2, "2024-05-31 08:00:00");
    row.SetValue(3, "noon");
    EXPECT_EQ(RowJson(row), "{\"T\":\"10:30:15\",\"DT\":\"1970-01-01 23:59:58\",\"T2\":\"08:00:00\",\"T3\":\"00:00:00\"}");
    int64_t t = 0;
    std::memcpy(&t, row.GetValue(0), sizeof t);
    EXPECT_EQ(t, 10 * 3600 + 30 * 60 + 15);
}

TEST(ParserRowJson, NumbersJsonCannotHoldAreLeftOut)
{
    CParserCSVBinder b;
    Bind(b, "D", eValueType::Double);
    Bind(b, "F", eValueType::Float);
    Bind(b, "N", eValueType::Double);
    Bind(b, "Prices", eValueType::Double, "Prices", GroupArrayOfValues);
    Bind(b, "Ok", eValueType::Double);
    CParserRow row(&b);
    row.SetValue(0, "1e400");
    row.SetValue(1, "1e50");
    row.SetValue(2, "nan");
    row.SetValue(3, "-inf");
    row.SetValue(4, "2,5");
    EXPECT_EQ(RowJson(row), "{\"Ok\":2.5,\"Prices\":[0.0]}");
}

// A row's JSON is written straight from its texts; once its values have been
// made (GetValue) it is written from them. Both ways give the same text for
// every kind, and a date text read under one kind is not taken for the same
// text under another when it comes again.
TEST(ParserRowJson, FromTextsAsFromValuesForEveryKind)
{
    const eValueType kinds[] = {eValueType::Integer, eValueType::Int64,    eValueType::UInt64,
                                eValueType::String,  eValueType::WString,  eValueType::Float,
                                eValueType::Double,  eValueType::LongDouble, eValueType::Bool,
                                eValueType::Date,    eValueType::Time,     eValueType::DateTime};
    const std::string texts[] = {"",
                                 "0",
                                 "  -42abc",
                                 "+17",
                                 "9000000000",
                                 "18446744073709551615",
                                 "-1",
                                 "3,75",
                                 " 12.5",
                                 "1e400",
                                 "nan",
                                 "0,1",
                                 "1,2,3",
                                 std::string(70, '7') + ",5",
                                 "  " + std::string(80, '1'),
                                 "TRUE",
                                 "yes",
                                 "1",
                                 "31.05.2024",
                                 "2024-05-31",
                                 "2024-05-31 08:00:00",
                                 "10:30:15",
                                 "23.59.58",
                                 "not a date",
                                 std::string("ab\0cd", 5),
                                 WideToAnsi(L"Аптека-1")};
    CParserCSVBinder b;
    for (eValueType k : kinds) {
        std::string key(1, 'K');
        key += std::to_string(static_cast<int>(k));
        Bind(b, key, k);
    }
    for (int round = 0; round < 2; ++round) {
        for (const std::string& text : texts) {
            CParserRow row(&b);
            for (int i = 0; i < static_cast<int>(std::size(kinds)); ++i)
                row.SetValue(i, text);
            const std::string direct = RowJson(row);
            for (int i = 0; i < static_cast<int>(std::size(kinds)); ++i)
                row.GetValue(i);
            EXPECT_EQ(direct, RowJson(row)) << text;
        }
    }
}

// Plain decimals are read by a short path: over many texts of every length,
// sign, separator and place of the point, the value is bit for bit the one
// the full reader (std::from_chars, comma read as a point) gives.
TEST(ParserRowValues, DecimalsReadAsTheFullReaderReadsThem)
{
    CParserCSVBinder b;
    Bind(b, "D", eValueType::Double);
    Bind(b, "F", eValueType::Float);
    uint64_t seed = 99;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(seed >> 33);
    };
    auto reference = [](std::string text) {
        for (char& c : text)
            if (c == ',')
                c = '.';
        const char* p = text.c_str();
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == '+')
            ++p;
        double v = 0;
        auto [ptr, ec] = std::from_chars(p, text.c_str() + text.size(), v, std::chars_format::general);
        (void)ptr;
        return ec == std::errc() ? v : 0.0;
    };
    const char* const fixed[] = {"0", "-0", "-0,0", "0,", ",5", "5.", "1,2.3", "+-5", "++5", " +7,25", "1e3",
                                 "999999999999999", "9999999999999999", "0,000000000000001", "123456789012345,6",
                                 "-", "", "1 ", "1,5x", "00000000000000001"};
    std::vector<std::string> texts(std::begin(fixed), std::end(fixed));
    for (int i = 0; i < 100000; ++i) {
        std::string t;
        if (next() % 8 == 0)
            t += next() % 2 ? " " : "+";
        if (next() % 3 == 0)
            t += '-';
        const int digits = 1 + static_cast<int>(next() % 18);
        const int point = static_cast<int>(next() % (digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point && d > 0)
                t += next() % 2 ? ',' : '.';
            t += static_cast<char>('0' + next() % 10);
        }
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        CParserRow row(&b);
        row.SetValue(0, t);
        row.SetValue(1, t);
        const double expected = reference(t);
        const double got = Payload<double>(row, 0);
        ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << t << " " << got << " " << expected;
        const float expectedF = static_cast<float>(expected);
        const float gotF = Payload<float>(row, 1);
        ASSERT_EQ(std::memcmp(&gotF, &expectedF, sizeof gotF), 0) << t;
    }
}
