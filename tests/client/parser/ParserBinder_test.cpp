/*
 * Checks the column bindings of the parsers: saving them to JSON and loading them back, their
 * settings, matching them to source fields, and the limits on numbers that come from JSON. Column
 * makes a binding, which is handed to a binder by raw pointer and is not deleted by the tests.
 * Most tests work on the CSV binder; the limits run on the CSV, DBF and ODBC binders alike,
 * through their common base. Loading adds to the bindings a binder already holds, so tests that
 * count them start from a fresh binder.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "parser/ParserRow.h"
#include "parser/ParserTypes.h"
#include "parser/csv/ParserCSV.h"
#include "parser/csv/ParserCSVBinder.h"
#include "parser/dbf/ParserDBFBinder.h"
#include "parser/odbc/ParserODBCBinder.h"
#include "shared/TextConv.h"

namespace {

// Key and TargetName get the same text. A number of -1 means the binding has no position in the
// source; 0 is the first field.
CParserCSVBinderOneColumn* Column(const std::string& key, eValueType type, const std::string& source, int number)
{
    auto* c = new CParserCSVBinderOneColumn;
    c->Key = key;
    c->TargetName = key;
    c->DataType = type;
    c->SourceName = source;
    c->Number = number;
    return c;
}

}  // namespace

TEST(DataTypeNames, NamesOfEveryKind)
{
    // The place in the list is the numeric value of the kind. Values 12, 13 and 15 have no name
    // and give an empty text, as does -1 below.
    const char* expected[] = {"Integer", "Int64", "UInt64", "WString", "String", "Float", "Double",
                              "LongDouble", "Bool", "Date", "Time", "DateTime", "", "", "LAST", ""};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(DataTypeToStringA(static_cast<eValueType>(i)), expected[i]) << i;
    EXPECT_EQ(DataTypeToString(eValueType::Double), L"Double");
    EXPECT_EQ(DataTypeToStringA(static_cast<eValueType>(-1)), "");
}

TEST(CSVBinderJson, NewBinderSavesDefaultsAfterParser)
{
    CParserCSVBinder b;
    // The whole text is compared, so the order of the members and each default are fixed here. A
    // stored scheme with no settings of its own relies on the same defaults.
    EXPECT_EQ(b.SaveToJson(),
              "{\"Bind\":{\"Parser\":\"{C0B660EA-3258-4BAC-A5F6-5BFCB5F2E1C2}\",\"TextDelimiter\":\"\\t\","
              "\"TextQuote\":\"\",\"HeaderLine\":-1,\"FirstDataLine\":0,\"LastLine\":-1,\"SourceEncode\":\"\"}}");
}

TEST(CSVBinderJson, OnlySavableBindingsAreWritten)
{
    CParserCSVBinder b;
    b.AppendColumn(Column("Name", eValueType::String, "Наим", 0));
    b.AppendColumn(Column("Price", eValueType::Last, "Цена", 1));        // no kind
    b.AppendColumn(Column("NoSource", eValueType::Integer, "", -1));         // neither name nor number
    b.AppendColumn(Column("ByNumber", eValueType::Integer, "", 0));          // number 0 is enough
    b.AppendColumn(Column("", eValueType::Integer, "x", 2));                 // no key
    // Its key, kind and number would all do for saving, so its class alone keeps it out.
    auto* foreign = new IParserBinderOneColumn;                     // not a delimited-text binding
    foreign->Key = "Foreign";
    foreign->DataType = eValueType::String;
    foreign->Number = 1;
    b.AddColumn(foreign);
    std::string json = b.SaveToJson();
    EXPECT_NE(json.find("\"Name\":{\"Number\":0,\"SourceName\":\"Наим\",\"DataType\":\"String\",\"TargetName\":"
                        "\"Name\",\"isTrimData\":false,\"GroupName\":\"\",\"GroupType\":2,\"NameInGroup\":\"\","
                        "\"IndexInGroup\":-1}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"ByNumber\":"), std::string::npos);
    EXPECT_EQ(json.find("\"Price\""), std::string::npos);
    EXPECT_EQ(json.find("\"NoSource\""), std::string::npos);
    EXPECT_EQ(json.find("\"Foreign\""), std::string::npos);
}

TEST(CSVBinderJson, RoundTripKeepsSettingsAndBindings)
{
    CParserCSVBinder b;
    b.SetTextDelimiter(";");
    b.SetTextQuote("\"");
    b.HeaderLine = 0;
    b.FirstDataLine = 1;
    b.LastLine = 7;
    b.SetSourceEncodeCode(866);
    // The source name is kept in the ANSI code page, and must come back byte for byte.
    std::string cyr = WideToAnsi(L"Штрих-код");
    auto* c = Column("Barcode1", eValueType::String, cyr, 3);
    c->GroupName = "Barcodes";
    c->GroupType = GroupArrayOfValues;
    c->isTrimData = true;
    b.AppendColumn(c);
    std::string json = b.SaveToJson();

    CParserCSVBinder back;
    ASSERT_TRUE(back.LoadFromJsonText(json));
    EXPECT_EQ(back.TextDelimiter, ";");
    EXPECT_EQ(back.TextQuote, "\"");
    EXPECT_EQ(back.HeaderLine, 0);
    EXPECT_EQ(back.FirstDataLine, 1);
    EXPECT_EQ(back.LastLine, 7);
    EXPECT_EQ(back.SourceEncode, 866);
    ASSERT_EQ(back.Columns.size(), 1u);
    // Columns holds base pointers; the cast shows that the loader made bindings of the CSV kind,
    // which carry isTrimData.
    auto* r = dynamic_cast<CParserCSVBinderOneColumn*>(back.Columns[0]);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Key, "Barcode1");
    EXPECT_EQ(r->SourceName, cyr);
    EXPECT_EQ(r->DataType, eValueType::String);
    EXPECT_EQ(r->GroupName, "Barcodes");
    EXPECT_EQ(r->GroupType, GroupArrayOfValues);
    EXPECT_TRUE(r->isTrimData);
    // Saving again covers what is not compared singly, such as the position 3.
    EXPECT_EQ(back.SaveToJson(), json);
}

TEST(CSVBinderJson, LoadFailuresAndPartialObjects)
{
    CParserCSVBinder b;
    EXPECT_TRUE(b.LoadFromJsonText("{\"Bind\":{}}"));
    EXPECT_TRUE(b.Columns.empty());

    // JSON without "Bind" returns false but sets no error, unlike text that does not parse. A
    // caller that shows LastError must expect it to be empty here.
    EXPECT_FALSE(b.LoadFromJsonText("{\"Other\":{}}"));
    EXPECT_FALSE(b.HasError);
    EXPECT_TRUE(b.LastError.empty());

    EXPECT_FALSE(b.LoadFromJsonText("{\"Bind\":{\"HeaderLine\":"));
    EXPECT_TRUE(b.HasError);
    // Only the beginning is compared, as the rest is the JSON parser's own message.
    EXPECT_EQ(b.LastError.rfind("JSON parse error: ", 0), 0u) << b.LastError;
    EXPECT_TRUE(b.Columns.empty());

    CParserCSVBinder only;
    ASSERT_TRUE(only.LoadFromJsonText("{\"Bind\":{\"HeaderLine\":0}}"));
    EXPECT_EQ(only.TextDelimiter, "\t");
    EXPECT_EQ(only.FirstDataLine, 0);
    EXPECT_EQ(only.SourceEncodeText, "");

    // Q has its kind in lower case, which is still read as Double. L has a kind that saving would
    // leave out, yet it loads; its isTrimData is the number 1, not a boolean, and so stays false.
    const std::string col =
        "{\"Bind\":{\"Q\":{\"Number\":1,\"SourceName\":\"q\",\"DataType\":\"double\",\"TargetName\":\"Q\","
        "\"isTrimData\":false},\"L\":{\"Number\":2,\"SourceName\":\"l\",\"DataType\":\"LAST\",\"TargetName\":\"L\","
        "\"isTrimData\":1}}}";
    CParserCSVBinder twice;
    ASSERT_TRUE(twice.LoadFromJsonText(col));
    ASSERT_EQ(twice.Columns.size(), 2u);
    EXPECT_EQ(twice.Columns[0]->DataType, eValueType::Double);
    EXPECT_EQ(twice.Columns[0]->GroupType, GroupNone);
    EXPECT_EQ(twice.Columns[0]->IndexInGroup, -1);
    EXPECT_EQ(twice.Columns[1]->DataType, eValueType::Last);
    EXPECT_FALSE(static_cast<CParserCSVBinderOneColumn*>(twice.Columns[1])->isTrimData);
    // A second load does not replace the first: 2 bindings and 2 more make 4, even with the same
    // keys.
    ASSERT_TRUE(twice.LoadFromJsonText(col));
    EXPECT_EQ(twice.Columns.size(), 4u);
}

TEST(CSVBinderSettings, SourceEncode)
{
    CParserCSVBinder b;
    // A text that is a number sets the code page. Any name, even a well-known one such as "utf-8",
    // gives 0. Setting the code by number also rewrites the text.
    b.SetSourceEncode("866");
    EXPECT_EQ(b.SourceEncode, 866);
    b.SetSourceEncode("utf-8");
    EXPECT_EQ(b.SourceEncode, 0);
    b.SetSourceEncodeCode(65001);
    EXPECT_EQ(b.SourceEncodeText, "65001");
}

TEST(CSVBinderSettings, ConvertDelimiterName)
{
    // The texts are std::string because an expected zero character would be lost in a plain
    // literal.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"HT", "\t"}, {"\\t", "\t"}, {"009", "\t"}, {"09", "\t"}, {"ht", "ht"}, {"\\x", "\\x"},
        {"256", std::string(1, '\0')}, {"300", ","}, {"059", ";"}, {"ESC", "\x1b"}, {"\\\\", "\\"},
        {"\\0", std::string(1, '\0')}, {"US", "\x1f"}, {";;", ";;"},
    };
    // Three digits are a decimal character code: 059 is ';'. Codes wrap at 256, so 256 gives the
    // zero character and 300 gives 44, a comma. Names count in upper case only, and a text that is
    // neither name, code nor known escape comes back unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(ConvertDelimiterName(c.in), c.out) << c.in;
}

TEST(BinderMatching, FindAndMatchSourceFields)
{
    CParserCSVBinder b;
    auto* price = Column("Price", eValueType::Double, "price", 2);
    auto* unplaced = Column("Unplaced", eValueType::Double, "cost", -1);
    auto* byNumber = Column("Five", eValueType::String, "", 5);
    auto* cyr = Column("Cyr", eValueType::String, WideToAnsi(L"Цена"), 7);
    b.AppendColumn(price);
    b.AppendColumn(unplaced);
    b.AppendColumn(byNumber);
    b.AppendColumn(cyr);

    // Latin letters match in either case, Cyrillic ones only exactly: the upper-case Cyrillic name
    // below finds nothing.
    EXPECT_EQ(b.FindColumnBySourceName("PRICE"), price);
    EXPECT_EQ(b.FindColumnBySourceName(WideToAnsi(L"ЦЕНА")), nullptr);
    EXPECT_EQ(b.FindColumnByTargetName("five"), byNumber);

    // The name wins over the number: price moves from 2 to 5 although byNumber already stands at
    // 5.
    EXPECT_TRUE(b.MatchSourceField(5, "PRICE"));
    EXPECT_EQ(price->Number, 5);
    EXPECT_TRUE(b.MatchSourceField(9, "COST") == false);  // found by name but without position
    EXPECT_EQ(unplaced->Number, -1);
    // An exact Cyrillic name matches and moves its binding from 7 to 2.
    EXPECT_TRUE(b.MatchSourceField(2, WideToAnsi(L"Цена")));
    EXPECT_EQ(cyr->Number, 2);

    CParserCSVBinder c;
    // The binding with the matching name has no position, so the match falls to the one standing
    // at field 5, which takes over the header's name. Above, field 9 had no such binding and the
    // match failed.
    auto* named = Column("P", eValueType::Double, "price", -1);
    auto* slot = Column("S", eValueType::String, "", 5);
    c.AppendColumn(named);
    c.AppendColumn(slot);
    EXPECT_TRUE(c.MatchSourceField(5, "PRICE"));
    EXPECT_EQ(named->Number, -1);
    EXPECT_EQ(slot->SourceName, "PRICE");
}

TEST(BinderMatching, FindColumnIndexTakesTheFirst)
{
    CParserCSV parser;
    EXPECT_EQ(parser.FindColumnIndex(2), -1);
    parser.GetCSVBinder()->AppendColumn(Column("A", eValueType::String, "a", 1));
    parser.GetCSVBinder()->AppendColumn(Column("B", eValueType::String, "b", 2));
    parser.GetCSVBinder()->AppendColumn(Column("C", eValueType::String, "c", 2));
    // The result is an index in the binder's list, not a field number: B and C both read field 2,
    // and B at index 1 comes first.
    EXPECT_EQ(parser.FindColumnIndex(2), 1);
    EXPECT_EQ(parser.FindColumnIndex(0), -1);
}

// Indexes and counts in a binder JSON come from outside (a stored or an
// imported scheme): a group index of 2*10^7 made every uploaded row hold that
// many objects (943 MB for two rows), and 2147483646 ended in bad_alloc.
// They are checked before anything is taken, for every loader type, and the
// binder refuses with the reason.
TEST(BinderJsonLimits, IndexesAndCountsBeyondTheLimitsAreRefused)
{
    // A binding of an objects group; `members` adds the numbers to check.
    auto binding = [](const std::string& members, const std::string& number = "0", const std::string& groupType = "1") {
        // The numbers are passed as text, so that values no int can hold reach the JSON unchanged.
        return "\"B\":{\"Number\":" + number + ",\"SourceName\":\"b\",\"DataType\":\"String\",\"TargetName\":\"B\","
               "\"GroupName\":\"G\",\"GroupType\":" + groupType + ",\"NameInGroup\":\"N\"" + members + "}";
    };
    // Each refused case has one bad number and good ones beside it, so the message must name that
    // one. The allowed index runs from -1 to 1023, both ends taken.
    struct Case {
        std::string json;
        std::string error;  // UTF-8; empty: taken
    } cases[] = {
        {"{\"Bind\":{" + binding(",\"IndexInGroup\":20000000") + "}}",
         "Привязка \"B\": IndexInGroup 20000000 вне допустимых пределов (от -1 до 1023)"},
        {"{\"Bind\":{" + binding(",\"IndexInGroup\":2147483646") + "}}",
         "Привязка \"B\": IndexInGroup 2147483646 вне допустимых пределов (от -1 до 1023)"},
        {"{\"Bind\":{" + binding(",\"IndexInGroup\":1e300") + "}}",
         "Привязка \"B\": IndexInGroup 1.0000000000000001e+300 вне допустимых пределов (от -1 до 1023)"},
        {"{\"Bind\":{" + binding(",\"IndexInGroup\":-2") + "}}",
         "Привязка \"B\": IndexInGroup -2 вне допустимых пределов (от -1 до 1023)"},
        {"{\"Bind\":{" + binding(",\"IndexInGroup\":2.5") + "}}",
         "Привязка \"B\": IndexInGroup 2.5 вне допустимых пределов (от -1 до 1023)"},
        {"{\"Bind\":{" + binding(",\"IndexInGroup\":1023", "1e20") + "}}",
         "Привязка \"B\": Number 1e+20 вне допустимых пределов (от -2147483648 до 2147483647)"},
        {"{\"Bind\":{" + binding(",\"IndexInGroup\":0", "0", "4294967296") + "}}",
         "Привязка \"B\": GroupType 4294967296 вне допустимых пределов (от -2147483648 до 2147483647)"},
        {"{\"Bind\":{" + binding(",\"IndexInGroup\":1023") + "}}", ""},
        {"{\"Bind\":{" + binding(",\"IndexInGroup\":-1") + "}}", ""},
        {"{\"Bind\":{" + binding(",\"IndexInGroup\":\"20000000\"") + "}}", ""},  // no number: not read
    };
    const std::function<std::unique_ptr<IParserBinder>()> binders[] = {
        [] { return std::make_unique<CParserCSVBinder>(); },
        [] { return std::make_unique<CParserDBFBinder>(); },
        [] { return std::make_unique<CParserODBCBinder>(); },
    };
    for (const auto& make : binders) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.json);
            // A new binder for each case, since bindings left by an accepted one would spoil the
            // counts.
            auto b = make();
            const bool taken = b->LoadFromJsonText(c.json);
            if (c.error.empty()) {
                EXPECT_TRUE(taken) << b->LastError;
                EXPECT_EQ(b->Columns.size(), 1u);
                continue;
            }
            EXPECT_FALSE(taken);
            EXPECT_TRUE(b->HasError);
            // LastError is in the ANSI code page and the expected text in UTF-8, so it is
            // converted first.
            EXPECT_EQ(AnsiToUtf8(b->LastError), c.error);
            // A refused load leaves no binding behind, not even a part of one.
            EXPECT_TRUE(b->Columns.empty());
        }
    }

    // The highest index allowed makes a row of that many objects, no more.
    CParserCSVBinder b;
    ASSERT_TRUE(b.LoadFromJsonText("{\"Bind\":{" + binding(",\"IndexInGroup\":1023") + "}}"));
    CParserRow row(&b);
    // One value at index 1023 is enough to make the group's array 1024 long, as the places before
    // it are filled too.
    row.SetValue(0, "x");
    rapidjson::Document d;
    row.ToJson(d);
    ASSERT_TRUE(d[0]["G"].IsArray());
    EXPECT_EQ(d[0]["G"].Size(), 1024u);

    // How many bindings.
    auto many = [&binding](size_t n) {
        std::string json = "{\"Bind\":{";
        for (size_t i = 0; i < n; ++i) {
            std::string one = binding(",\"IndexInGroup\":0");
            // Repeated keys would not be separate bindings, so the number goes into the key;
            // TargetName stays "B" in all of them.
            one.insert(2, std::to_string(i));  // "B" becomes "B<i>"
            json += (i ? "," : "") + one;
        }
        return json + "}}";
    };
    CParserCSVBinder most;
    // The limit itself is accepted, and one binding more refuses the whole load.
    EXPECT_TRUE(most.LoadFromJsonText(many(kMaxBinderColumns)));
    EXPECT_EQ(most.Columns.size(), kMaxBinderColumns);
    CParserCSVBinder tooMany;
    EXPECT_FALSE(tooMany.LoadFromJsonText(many(kMaxBinderColumns + 1)));
    EXPECT_EQ(AnsiToUtf8(tooMany.LastError), "Слишком много привязок: больше 4096");
    EXPECT_TRUE(tooMany.Columns.empty());
}

// Settings numbers beyond an int are not read (the default stays) instead of
// being cut to an int.
TEST(BinderJsonLimits, SettingsNumbersBeyondAnIntAreNotRead)
{
    CParserCSVBinder b;
    // The first two numbers do not fit an int and leave the defaults -1 and 0. 7.9 fits and is cut
    // to 7, whereas a fraction in a binding's IndexInGroup is refused.
    ASSERT_TRUE(b.LoadFromJsonText("{\"Bind\":{\"HeaderLine\":1e300,\"FirstDataLine\":-3e10,\"LastLine\":7.9}}"));
    EXPECT_EQ(b.HeaderLine, -1);
    EXPECT_EQ(b.FirstDataLine, 0);
    EXPECT_EQ(b.LastLine, 7);
}
