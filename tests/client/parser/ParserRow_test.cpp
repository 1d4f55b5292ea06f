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
    ASSERT_TRUE(row.SetValue(2, "  -42 "));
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
    // Replacing a value frees the previous one; a text the kind cannot
    // read gives no value.
    ASSERT_TRUE(row.SetValue(1, "7,25"));
    EXPECT_DOUBLE_EQ(Payload<double>(row, 1), 7.25);
    ASSERT_TRUE(row.SetValue(1, "abc"));
    EXPECT_EQ(row.GetValue(1), nullptr);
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
    row.SetValue(7, "");  // a blank date: no day, left out
    // A binding never set is missing: a number left out, the text empty.
    const std::string expected =
        WideToAnsi(L"{\"Name\":\"Аспирин\",\"Price\":12.5,\"Date\":\"2024-05-31\",\"Wide\":\"\"}");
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
            // Any readable text: its value is replaced.
            row.SetValue(i, "2024-05-31 08:00:00");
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
    row.SetValue(3, " 00:00:00 ");
    // A date-and-time column takes no time of day: it has no date.
    rapidjson::Document d;
    d.SetArray();
    int unreadable = -1;
    EXPECT_FALSE(row.ToJson(d, &unreadable));
    EXPECT_EQ(unreadable, 1);
    row.SetValue(1, "01.01.1970 23:59:58");
    EXPECT_EQ(RowJson(row), "{\"T\":\"10:30:15\",\"DT\":\"1970-01-01 23:59:58\",\"T2\":\"08:00:00\",\"T3\":\"00:00:00\"}");
    int64_t t = 0;
    std::memcpy(&t, row.GetValue(0), sizeof t);
    EXPECT_EQ(t, 10 * 3600 + 30 * 60 + 15);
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
    // Each kind in a row of its own: a text that one kind cannot read fails
    // that row's JSON, the same way before and after its value is made.
    for (int round = 0; round < 2; ++round) {
        for (const std::string& text : texts) {
            for (eValueType kind : kinds) {
                CParserCSVBinder b;
                Bind(b, "K" + std::to_string(static_cast<int>(kind)), kind);
                CParserRow row(&b);
                row.SetValue(0, text);
                rapidjson::Document direct;
                direct.SetArray();
                int unreadable = -1;
                const bool readable = row.ToJson(direct, &unreadable);
                // Made once asked for; none for a text the kind cannot read.
                if (kind != eValueType::String && kind != eValueType::WString) {
                    EXPECT_EQ(row.GetValue(0) != nullptr, readable) << text;
                }
                rapidjson::Document made;
                made.SetArray();
                EXPECT_EQ(row.ToJson(made), readable) << text;
                if (!readable) {
                    EXPECT_EQ(unreadable, 0) << text;
                    EXPECT_EQ(direct.Size(), 0u) << text;  // nothing appended
                    EXPECT_EQ(made.Size(), 0u) << text;
                    continue;
                }
                rapidjson::StringBuffer first, second;
                rapidjson::Writer<rapidjson::StringBuffer> w1(first), w2(second);
                direct[0].Accept(w1);
                made[0].Accept(w2);
                EXPECT_EQ(std::string(first.GetString()), std::string(second.GetString())) << text;
            }
        }
    }
}

// Plain decimals are read by a short path: over many texts of every length,
// sign, separator and place of the point, the value is bit for bit the one
// the full reader (std::from_chars, comma read as a point) gives, and a text
// that reader does not read whole gives no value.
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
    // The value and whether the text is read whole (blanks around it and
    // one "+" allowed; an empty text reads as 0).
    auto reference = [](std::string text, bool& whole) {
        for (char& c : text)
            if (c == ',')
                c = '.';
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        const char* p = text.c_str();
        while (*p == ' ' || *p == '\t')
            ++p;
        whole = true;
        if (*p == '\0')
            return 0.0;
        if (*p == '+' && p[1] != '-' && p[1] != '+')
            ++p;
        double v = 0;
        auto [ptr, ec] = std::from_chars(p, text.c_str() + text.size(), v, std::chars_format::general);
        whole = ec == std::errc() && ptr == text.c_str() + text.size();
        return whole ? v : 0.0;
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
        bool whole = false;
        const double expected = reference(t, whole);
        if (!whole) {
            EXPECT_EQ(row.GetValue(0), nullptr) << t;
            EXPECT_EQ(row.GetValue(1), nullptr) << t;
            continue;
        }
        const double got = Payload<double>(row, 0);
        ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << t << " " << got << " " << expected;
        const float expectedF = static_cast<float>(expected);
        const float gotF = Payload<float>(row, 1);
        ASSERT_EQ(std::memcmp(&gotF, &expectedF, sizeof gotF), 0) << t;
    }
}

// A text that is not empty must be read whole as its binding's kind: blanks
// around it are left out, "," or "." is the decimal mark, and blanks or
// no-break spaces may stand between groups of three digits. Any other text
// fails the row's JSON at its binding (nothing appended); an empty text keeps
// the kind's value for it. Quotes are ordinary characters here: a loader that
// names no quote character hands them over with the value.
TEST(ParserRowJson, TextsAreReadWholeOrFail)
{
    struct Case {
        std::string text;
        eValueType kind;
        const char* json;  // the member's JSON, null: the text cannot be read
    };
    const std::string nbsp = "\xA0";  // the no-break space in code page 1251
    const Case cases[] = {
        {"abc", eValueType::Integer, nullptr},
        {"abc", eValueType::Double, nullptr},
        {"abc", eValueType::Date, nullptr},
        {"12abc", eValueType::Integer, nullptr},
        {"1 301,50", eValueType::Double, "1301.5"},
        {"1 301,50", eValueType::LongDouble, "1301.5"},
        {"1 301,50", eValueType::Float, "1301.5"},
        {"1 301,50", eValueType::Integer, nullptr},
        {"1" + nbsp + "301" + nbsp + "000,5", eValueType::Double, "1301000.5"},
        {nbsp + "1" + nbsp + "301 " + nbsp, eValueType::Integer, "1301"},
        {"-1 301.5", eValueType::Double, "-1301.5"},
        {"12 34", eValueType::Integer, nullptr},
        {"1 2345", eValueType::Integer, nullptr},
        {"1234 567", eValueType::Double, nullptr},
        {"1  301", eValueType::Integer, nullptr},
        {"1\t301", eValueType::Integer, nullptr},
        {"1 301,5 0", eValueType::Double, nullptr},
        {"3,5", eValueType::Double, "3.5"},
        {"3,5", eValueType::LongDouble, "3.5"},
        {"3,5", eValueType::Float, "3.5"},
        {"3,5", eValueType::Integer, nullptr},
        {"3,00", eValueType::Integer, "3"},
        {"3.", eValueType::Int64, "3"},
        {"1,2,3", eValueType::Double, nullptr},
        {"1,5e3", eValueType::Double, "1500.0"},
        {"1e3", eValueType::Integer, nullptr},
        {"5.12.26", eValueType::Date, nullptr},
        {"05.12.2026", eValueType::Date, "\"2026-12-05\""},
        {" 05.12.2026 ", eValueType::Date, "\"2026-12-05\""},
        {"05.12.2026 10:30:00", eValueType::DateTime, "\"2026-12-05 10:30:00\""},
        {"01.01.1900", eValueType::Date, nullptr},
        {"noon", eValueType::Time, nullptr},
        // Fields beyond their natural range name no real day or time: they
        // are not carried into the next month, year or day.
        {"31.02.2026", eValueType::Date, nullptr},
        {"29.02.2025", eValueType::Date, nullptr},
        {"29.02.2024", eValueType::Date, "\"2024-02-29\""},
        {"31.12.2026", eValueType::Date, "\"2026-12-31\""},
        {"31.04.2026", eValueType::Date, nullptr},
        {"25.13.2026", eValueType::Date, nullptr},
        {"00.01.2026", eValueType::Date, nullptr},
        {"20261302", eValueType::Date, nullptr},
        {"2026-02-30", eValueType::DateTime, nullptr},
        {"24:00:00", eValueType::Time, nullptr},
        {"24:00:00", eValueType::Date, nullptr},
        {"12:60:00", eValueType::Time, nullptr},
        {"12:00:60", eValueType::Time, nullptr},
        {"23:59:59", eValueType::Time, "\"23:59:59\""},
        {"31.02.2026 10:00:00", eValueType::DateTime, nullptr},
        {"01.03.2026 24:00:00", eValueType::DateTime, nullptr},
        {"2026-03-01T12:60:00", eValueType::DateTime, nullptr},
        {"2026-03-01T12:59:59", eValueType::DateTime, "\"2026-03-01 12:59:59\""},
        {"\"3\"", eValueType::Integer, nullptr},
        {"\"3\"", eValueType::Double, nullptr},
        {"\"3\"", eValueType::String, "\"\\\"3\\\"\""},
        {"", eValueType::Integer, "0"},
        {"", eValueType::Double, "0.0"},
        {"", eValueType::Date, ""},
        {"   ", eValueType::Integer, "0"},
        {" 42 ", eValueType::Integer, "42"},
        {"+42", eValueType::Integer, "42"},
        {"+-5", eValueType::Integer, nullptr},
        {"-", eValueType::Double, nullptr},
        {"-7", eValueType::UInt64, nullptr},
        {"99999999999", eValueType::Integer, nullptr},
        {"99999999999", eValueType::Int64, "99999999999"},
        {"99999999999999999999", eValueType::UInt64, nullptr},
        {"1e400", eValueType::Double, nullptr},
        {"1e50", eValueType::Float, nullptr},
        {"nan", eValueType::Double, nullptr},
        {"-inf", eValueType::Float, nullptr},
        {"abc", eValueType::Bool, "false"},
        {"abc", eValueType::String, "\"abc\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\" kind " + std::to_string(static_cast<int>(c.kind)));
        CParserCSVBinder b;
        Bind(b, "Name", eValueType::String);
        Bind(b, "V", c.kind);
        CParserRow row(&b);
        row.SetValue(0, "n");
        row.SetValue(1, c.text);
        rapidjson::Document d;
        d.SetArray();
        int unreadable = -1;
        const bool readable = row.ToJson(d, &unreadable);
        if (!c.json) {
            EXPECT_FALSE(readable);
            EXPECT_EQ(unreadable, 1);
            EXPECT_EQ(d.Size(), 0u);
            EXPECT_EQ(row.GetValue(1), nullptr);
            continue;
        }
        ASSERT_TRUE(readable);
        ASSERT_EQ(d.Size(), 1u);
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> w(out);
        d[0].Accept(w);
        // An empty json: no value, the member left out (a missing value in
        // a group).
        const std::string member = *c.json ? std::string(",\"V\":") + c.json : std::string();
        EXPECT_EQ(std::string(out.GetString()), "{\"Name\":\"n\"" + member + "}");
        // Grouped, the same text gives the same value.
        CParserCSVBinder g;
        Bind(g, "V", c.kind, "Values", GroupArrayOfValues);
        CParserRow grouped(&g);
        grouped.SetValue(0, c.text);
        EXPECT_EQ(RowJson(grouped), std::string("{\"Values\":[") + (*c.json ? c.json : "\"\"") + "]}");
    }
}

// A grouped binding's text that cannot be read fails the row as a plain
// member's does.
TEST(ParserRowJson, AnUnreadableGroupedValueFailsTheRow)
{
    CParserCSVBinder b;
    Bind(b, "Name", eValueType::String);
    Bind(b, "Count1", eValueType::Integer, "Counts", GroupArrayOfValues);
    Bind(b, "Price", eValueType::Double, "Lots", GroupArrayOfObjects, "Price", 0);
    for (int bad : {1, 2}) {
        CParserRow row(&b);
        row.SetValue(0, "n");
        row.SetValue(1, bad == 1 ? "x1" : "2");
        row.SetValue(2, bad == 2 ? "1.2.3" : "2,5");
        rapidjson::Document d;
        d.SetArray();
        int unreadable = -1;
        EXPECT_FALSE(row.ToJson(d, &unreadable));
        EXPECT_EQ(unreadable, bad);
        EXPECT_EQ(d.Size(), 0u);
    }
}

// A blank field (empty, only blanks, or not in the source's line; for a
// date also a no-date spelling) of a text binding is the empty text, required
// or not. Of a number, date or time it holds no value: a required binding
// fails the row there; an optional date is left out (no made-up day), an
// optional number is 0 where its field was given blank and left out where
// the source never set it (a field the line lacks).
TEST(ParserRowJson, BlankValuesFailRequiredBindingsAndLeaveOptionalDatesOut)
{
    struct Case {
        eValueType kind;
        bool required;
        const char* text;  // null: no field in the line
        const char* json;  // the member written; "" none; null: the row fails
    };
    const std::string nbsp = "\xA0";  // a no-break space in Windows-1251
    const Case cases[] = {
        {eValueType::Date, true, "", nullptr},
        {eValueType::Date, true, "   ", nullptr},
        {eValueType::Date, true, nullptr, nullptr},
        {eValueType::DateTime, true, " \t", nullptr},
        {eValueType::Integer, true, "", nullptr},
        {eValueType::Integer, true, nullptr, nullptr},
        {eValueType::Double, true, "  ", nullptr},
        {eValueType::String, true, "", "\"\""},
        {eValueType::String, true, "  ", "\"  \""},
        {eValueType::String, true, nullptr, "\"\""},
        {eValueType::WString, true, nullptr, "\"\""},
        // The spellings of no date.
        {eValueType::Date, true, "00.00.0000", nullptr},
        {eValueType::Date, true, "  .  .    ", nullptr},
        {eValueType::DateTime, true, "01.01.0001 00:00:00", nullptr},
        {eValueType::DateTime, true, "0000-00-00 00:00:00", nullptr},
        {eValueType::Date, false, "00.00.0000", ""},
        {eValueType::Date, false, "  .  .    ", ""},
        {eValueType::Date, false, "01.01.0001", ""},
        {eValueType::Date, false, "0001-01-01", ""},
        {eValueType::Date, false, "00000000", ""},
        {eValueType::Time, false, "00.00.0000", ""},
        // Midnight is a time, and a day of year 1 other than the first no
        // spelling of no date (it cannot be read).
        {eValueType::Time, true, "00:00:00", "\"00:00:00\""},
        {eValueType::Time, true, "00:00:00.000", "\"00:00:00\""},
        {eValueType::Time, false, "00.00.00.000", "\"00:00:00\""},
        {eValueType::Time, true, "00 00 00 000", "\"00:00:00\""},
        {eValueType::Date, false, "00:00:00.000", "unreadable"},
        {eValueType::Date, true, "02.01.0001", "unreadable"},
        {eValueType::DateTime, false, "01.01.0001 10:00:00", "unreadable"},
        {eValueType::Date, false, "", ""},
        {eValueType::Date, false, "  ", ""},
        {eValueType::Date, false, nullptr, ""},
        {eValueType::DateTime, false, "", ""},
        {eValueType::Time, false, "", ""},
        {eValueType::Integer, false, "", "0"},
        {eValueType::Integer, false, nullptr, ""},
        {eValueType::Double, false, nullptr, ""},
        {eValueType::Double, false, " ", "0.0"},
        {eValueType::String, false, "", "\"\""},
        // Values are kept as before.
        {eValueType::Date, true, "31.05.2024", "\"2024-05-31\""},
        {eValueType::Integer, true, "0", "0"},
        {eValueType::String, true, "A-1", "\"A-1\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text ? "\"" + std::string(c.text) + "\"" : "no field") + " kind " +
                     std::to_string(static_cast<int>(c.kind)) + (c.required ? " required" : " optional"));
        for (bool made : {false, true}) {
            CParserCSVBinder b;
            Bind(b, "Code", eValueType::String);
            Bind(b, "V", c.kind)->Required = c.required;
            CParserRow row(&b);
            row.SetValue(0, "c");
            if (c.text)
                row.SetValue(1, c.text);
            if (made)
                row.GetValue(1);  // the value made before the JSON
            rapidjson::Document d;
            d.SetArray();
            int column = -1;
            eRowFault fault = eRowFault::None;
            const bool written = row.ToJson(d, &column, &fault);
            if (c.json && std::string(c.json) == "unreadable") {
                EXPECT_FALSE(written);
                EXPECT_EQ(fault, eRowFault::Unreadable);
                continue;
            }
            if (!c.json) {
                EXPECT_FALSE(written);
                EXPECT_EQ(column, 1);
                EXPECT_EQ(fault, eRowFault::BlankRequired);
                EXPECT_EQ(d.Size(), 0u);
                continue;
            }
            ASSERT_TRUE(written);
            EXPECT_EQ(fault, eRowFault::None);
            const std::string member = *c.json ? std::string(",\"V\":") + c.json : std::string();
            EXPECT_EQ(RowJson(row), "{\"Code\":\"c\"" + member + "}");
        }
    }
    // A no-break space alone is blank too.
    CParserCSVBinder b;
    Bind(b, "V", eValueType::Integer)->Required = true;
    CParserRow row(&b);
    row.SetValue(0, nbsp + " " + nbsp);
    rapidjson::Document d;
    d.SetArray();
    eRowFault fault = eRowFault::None;
    EXPECT_FALSE(row.ToJson(d, nullptr, &fault));
    EXPECT_EQ(fault, eRowFault::BlankRequired);
}
