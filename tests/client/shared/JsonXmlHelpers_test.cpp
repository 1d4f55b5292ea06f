/*
 * Fixes the exact texts and node choices that the JSON, XML and window caption helpers give. The
 * JSON tests build or parse a document and compare its compact text or the error text, which is
 * empty on success. The nesting limit is checked from both sides, for whole documents and for the
 * event reader. The XML tests cover a search that ignores case and typed attributes. The caption
 * tests set a client code source that outlasts the call, so it is cleared again at the end.
 */
#include "shared/JsonXmlHelpers.h"

#include <gtest/gtest.h>

#include "shared/TextConv.h"
#include "shared/WindowHelpers.h"

namespace {

TEST(JsonHelpers, ParseErrorTexts)
{
    rapidjson::Document empty;
    empty.Parse("");
    EXPECT_EQ(GetJsonParseError(empty), "JSON parse error: The document is empty. (0)");

    rapidjson::Document bad;
    bad.Parse("xyz");
    EXPECT_EQ(GetJsonParseError(bad), "JSON parse error: Invalid value. (0)");

    rapidjson::Document late;
    late.Parse("{\"a\":1,}");
    // The number is the offset where the parser stopped: counting from 0, the closing brace after
    // the comma is character 7.
    EXPECT_EQ(GetJsonParseError(late), "JSON parse error: Missing a name for object member. (7)");

    rapidjson::Document good;
    good.Parse("{\"a\":[1,2]}");
    EXPECT_EQ(GetJsonParseError(good), "");
    EXPECT_EQ(FormatJsonParseError("Oops", 4294967295u), "JSON parse error: Oops (4294967295)");
}

// Arrays or objects nested n deep around a number: "[[1]]", {"a":{"a":1}}.
std::string Nested(size_t n, bool objects)
{
    std::string text;
    // An object level takes five characters to open and one to close, and the number takes one
    // more; arrays need less.
    text.reserve(n * 6 + 1);
    for (size_t i = 0; i < n; ++i)
        text += objects ? "{\"a\":" : "[";
    text += "1";
    text.append(n, objects ? '}' : ']');
    return text;
}

TEST(JsonHelpers, OutsideTextsAreReadWithinTheNestingLimit)
{
    ASSERT_EQ(kJsonMaxDepth, 256u);
    EXPECT_EQ(JsonTooDeepMessage(), "Nested deeper than 256 levels.");
    // 256 and 257 stand on the two sides of the limit. At the largest depths a recursive parser
    // without a limit could run out of stack, so the refusal has to come on the way down.
    struct Case {
        size_t depth;
        bool objects;
        bool accepted;
    } cases[] = {{1, false, true},        {256, false, true},     {256, true, true},     {257, false, false},
                 {257, true, false},      {55000, false, false},  {130000, true, false}};
    for (const Case& c : cases) {
        const std::string text = Nested(c.depth, c.objects);
        rapidjson::Document document;
        const std::string error = ParseJson(document, text);
        if (c.accepted) {
            EXPECT_EQ(error, "") << c.depth;
            EXPECT_FALSE(document.IsNull()) << c.depth;
        } else {
            // The error names the position of the first opening beyond the limit.
            const size_t at = c.objects ? 256 * 5 : 256;
            // The 257th opening is the one refused. Before it stand 256 brackets of one character,
            // or 256 object openings of five, which gives offset 256 or 1280.
            EXPECT_EQ(error, FormatJsonParseError(JsonTooDeepMessage(), static_cast<uint32_t>(at))) << c.depth;
            EXPECT_TRUE(document.IsNull()) << c.depth;
        }
    }

    // Other errors keep the library's words and position.
    rapidjson::Document document;
    EXPECT_EQ(ParseJson(document, "{\"a\":1,}"), "JSON parse error: Missing a name for object member. (7)");
    EXPECT_EQ(ParseJson(document, std::string()), "JSON parse error: The document is empty. (0)");
    // A null pointer counts as empty text, even with a length of 5.
    EXPECT_EQ(ParseJson(document, nullptr, 5), "JSON parse error: The document is empty. (0)");
    ASSERT_EQ(ParseJson(document, "{\"a\":[1,\"x\"]}"), "");
    EXPECT_EQ(document["a"][1].GetString(), std::string("x"));

    // The reader's events pass through unchanged up to the limit.
    struct Count : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Count> {
        // The base handler passes the events not overridden here to Default. Returning false would
        // stop the reader with an error.
        bool Default()
        {
            ++events;
            return true;
        }
        bool StartArray() { return ++opened, Default(); }
        int events = 0, opened = 0;
    } count;
    const std::string deep = Nested(300, false);
    // The first 256 openings reach the handler before the error; the 257th does not.
    EXPECT_EQ(ReadJsonEvents(deep.data(), deep.size(), count), FormatJsonParseError(JsonTooDeepMessage(), 256));
    EXPECT_EQ(count.opened, 256);
    Count whole;
    EXPECT_EQ(ReadJsonEvents("[1,[2]]", 7, whole), "");
    EXPECT_EQ(whole.opened, 2);
    // Two array starts, two numbers and two array ends; StartArray calls Default, so openings
    // count here too.
    EXPECT_EQ(whole.events, 6);
}

TEST(JsonHelpers, OptionalMembersAndCompactText)
{
    rapidjson::Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    const std::string name = "Name", empty;
    const int32_t negative = -7, positive = 42;
    const bool flag = false;

    // A null pointer means there is no value, so the member is left out rather than written as
    // null. The AddJson helpers take the value before the name.
    JsonAddStringMember(doc, a, "skipped", nullptr);
    JsonAddIntMember(doc, a, "skipped", nullptr);
    JsonAddBoolMember(doc, a, "skipped", nullptr);
    JsonAddGuidMember(doc, a, "skipped", static_cast<const GUID*>(nullptr));
    AddJsonString(doc, a, nullptr, "skipped");
    AddJsonInt(doc, a, nullptr, "skipped");
    EXPECT_EQ(JsonToString(doc, false), "{}");

    JsonAddStringMember(doc, a, std::string("s"), &name);
    JsonAddStringMember(doc, a, "e", &empty);
    JsonAddIntMember(doc, a, "neg", &negative);
    AddJsonInt(doc, a, &positive, "pos");
    JsonAddBoolMember(doc, a, "b", &flag);
    // Adding does not look the name up first, so both members stay, in the order they were added.
    AddJsonString(doc, a, &name, "s");  // a second member of the same name
    GUID guid{0x01234567, 0x89ab, 0xcdef, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
    JsonAddGuidMember(doc, a, "g", guid);
    EXPECT_EQ(JsonToString(doc, false),
              "{\"s\":\"Name\",\"e\":\"\",\"neg\":-7,\"pos\":42,\"b\":false,\"s\":\"Name\","
              "\"g\":\"{01234567-89AB-CDEF-0123-456789ABCDEF}\"}");
    EXPECT_TRUE(doc["neg"].IsInt());
    EXPECT_FALSE(doc["neg"].IsUint());
    EXPECT_TRUE(doc["pos"].IsInt());
    EXPECT_TRUE(doc["pos"].IsUint());
}

TEST(JsonHelpers, DataTypeMember)
{
    rapidjson::Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    JsonAddDataTypeMember(doc, a, "a", eValueType::Integer);
    JsonAddDataTypeMember(doc, a, "b", eValueType::DateTime);
    JsonAddDataTypeMember(doc, a, "c", eValueType::Buff);
    JsonAddDataTypeMember(doc, a, "d", eValueType::Null);
    JsonAddDataTypeMember(doc, a, "e", eValueType::Last);
    const eValueType kind = eValueType::WString;
    JsonAddDataTypeMember(doc, a, "f", &kind);
    JsonAddDataTypeMember(doc, a, "g", static_cast<const eValueType*>(nullptr));
    // Buff and Null still add their member, with an empty text, while the null pointer given for
    // "g" adds none.
    EXPECT_EQ(JsonToString(doc, false),
              "{\"a\":\"Integer\",\"b\":\"DateTime\",\"c\":\"\",\"d\":\"\",\"e\":\"LAST\",\"f\":\"WString\"}");
}

TEST(JsonHelpers, NamesAndValuesAreCopied)
{
    rapidjson::Document doc(rapidjson::kObjectType);
    {
        std::string name = "temporary";
        // 100 characters are too many for the short strings that rapidjson keeps inside a value.
        // If the document merely pointed at the name or the value, overwriting them below would
        // show in it.
        std::string value(100, 'v');
        JsonAddStringMember(doc, doc.GetAllocator(), name, &value);
        name.assign(name.size(), 'x');
        value.assign(value.size(), 'x');
    }
    EXPECT_EQ(JsonGetMember(doc, "temporary").GetString(), std::string(100, 'v'));
}

TEST(JsonHelpers, ConvertFlagTurnsAnsiIntoUtf8)
{
    rapidjson::Document doc(rapidjson::kObjectType);
    const std::string ansi = WideToAnsi(L"Аптека", 1251);
    JsonAddStringMember(doc, doc.GetAllocator(), "n", &ansi);
    // Without the flag the six bytes of code page 1251 pass through unchanged; with it they become
    // twelve bytes of UTF-8.
    EXPECT_EQ(JsonToString(doc, false), "{\"n\":\"" + ansi + "\"}");
    EXPECT_EQ(JsonToString(doc, true), "{\"n\":\"" + WideToUtf8(L"Аптека") + "\"}");
    EXPECT_EQ(WideToUtf8(L"А").size(), 2u);
}

TEST(JsonHelpers, GetMemberOfMissingNameIsNull)
{
    rapidjson::Document doc;
    doc.Parse("{\"a\":5}");
    EXPECT_EQ(JsonGetMember(doc, "a").GetInt(), 5);
    // rapidjson's own operator[] asserts on a missing name. This helper answers with null, also
    // when the value is an array.
    EXPECT_TRUE(JsonGetMember(doc, "b").IsNull());
    rapidjson::Document arr;
    arr.Parse("[1]");
    EXPECT_TRUE(JsonGetMember(arr, "a").IsNull());
}

TEST(XmlHelpers, FindChildNoCase)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<update><head><Info n='1'/></head><INFO n='2'/><files><i/></files>"
                                "<Тест n='3'/><!--c--></update>",
                                pugi::parse_default | pugi::parse_comments));
    pugi::xml_node root = doc.child("update");
    // Info inside head comes before INFO in document order, so the search enters a node's children
    // before it moves to the next sibling. Going level by level would have found 2.
    EXPECT_EQ(FindChildNoCase(L"info", root).attribute("n").as_int(), 1);
    EXPECT_EQ(FindChildNoCase(L"INFO", root.child("head")).attribute("n").as_int(), 1);
    EXPECT_EQ(FindChildNoCase(L"I", root).name(), std::string("i"));
    EXPECT_EQ(FindChildNoCase(L"тЕСТ", root).attribute("n").as_int(), 3);
    EXPECT_FALSE(FindChildNoCase(L"update", root));  // the start node itself is never returned
    EXPECT_TRUE(FindChildNoCase(L"update", doc));
    EXPECT_FALSE(FindChildNoCase(L"missing", root));
    // A comment has no name, so the empty name finds it. The parse_comments flag is needed, as
    // pugixml drops comments by default.
    pugi::xml_node nameless = FindChildNoCase(L"", root);
    EXPECT_EQ(nameless.type(), pugi::node_comment);
    EXPECT_FALSE(FindChildNoCase(L"x", pugi::xml_node()));
}

TEST(XmlHelpers, TypedAttributes)
{
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("item");
    XmlAddAttribute(node, L"name", L"Отчёт.pdf");
    XmlAddAttributeInt(node, L"i", -5);
    XmlAddAttributeInt64(node, L"big", 5000000000LL);
    // INT64_MIN has no positive counterpart in 64 bits, so its text cannot be made by negating it
    // first.
    XmlAddAttributeInt64(node, L"low", INT64_MIN);
    XmlAddAttributeBool(node, L"t", true);
    XmlAddAttributeBool(node, L"f", false);
    // This adds a second attribute and does not replace the first: lookup by name still finds -5,
    // and the new one is last.
    XmlAddAttribute(node, L"i", L"again");
    EXPECT_EQ(Utf8ToWide(node.attribute("name").value()), L"Отчёт.pdf");
    EXPECT_STREQ(node.attribute("i").value(), "-5");
    EXPECT_STREQ(node.attribute("big").value(), "5000000000");
    EXPECT_STREQ(node.attribute("low").value(), "-9223372036854775808");
    EXPECT_STREQ(node.attribute("t").value(), "true");
    EXPECT_STREQ(node.attribute("f").value(), "false");
    EXPECT_STREQ(node.last_attribute().value(), "again");
}

TEST(WindowCaption, Forms)
{
    EXPECT_EQ(MakeWindowCaption(L"Настройки", L"3.62.0", 12345), L"Настройки - Колване [3.62.0] - [12345]");
    // An empty title takes its dash along, and code 0 drops the last part; the negative code below
    // is still shown.
    EXPECT_EQ(MakeWindowCaption(L"", L"3.62.0", 0), L"Колване [3.62.0]");
    EXPECT_EQ(MakeWindowCaption(L"Акты", L"1.2.3", 0), L"Акты - Колване [1.2.3]");
    EXPECT_EQ(MakeWindowCaption(L"", L"1.2.3", -4), L"Колване [1.2.3] - [-4]");
}

TEST(WindowCaption, TakesBuiltInVersionAndClientCode)
{
    const std::wstring version = ProgramShortVersion();
    EXPECT_EQ(std::count(version.begin(), version.end(), L'.'), 2);
    EXPECT_EQ(MakeWindowCaption(L""), L"Колване [" + version + L"]");
    SetCaptionClientCodeSource([] { return int64_t{777}; });
    EXPECT_EQ(MakeWindowCaption(L"Т"), L"Т - Колване [" + version + L"] - [777]");
    // The source stays set until it is replaced. Left in place, it would put 777 into the captions
    // of tests that run later.
    SetCaptionClientCodeSource(nullptr);
    EXPECT_EQ(MakeWindowCaption(L"Т"), L"Т - Колване [" + version + L"]");
}

}  // namespace
