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
    EXPECT_EQ(GetJsonParseError(late), "JSON parse error: Missing a name for object member. (7)");

    rapidjson::Document good;
    good.Parse("{\"a\":[1,2]}");
    EXPECT_EQ(GetJsonParseError(good), "");
    EXPECT_EQ(FormatJsonParseError("Oops", 4294967295u), "JSON parse error: Oops (4294967295)");
}

TEST(JsonHelpers, OptionalMembersAndCompactText)
{
    rapidjson::Document doc(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    const std::string name = "Name", empty;
    const int32_t negative = -7, positive = 42;
    const bool flag = false;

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
    EXPECT_EQ(JsonToString(doc, false),
              "{\"a\":\"Integer\",\"b\":\"DateTime\",\"c\":\"\",\"d\":\"\",\"e\":\"LAST\",\"f\":\"WString\"}");
}

TEST(JsonHelpers, NamesAndValuesAreCopied)
{
    rapidjson::Document doc(rapidjson::kObjectType);
    {
        std::string name = "temporary";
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
    EXPECT_EQ(JsonToString(doc, false), "{\"n\":\"" + ansi + "\"}");
    EXPECT_EQ(JsonToString(doc, true), "{\"n\":\"" + WideToUtf8(L"Аптека") + "\"}");
    EXPECT_EQ(WideToUtf8(L"А").size(), 2u);
}

TEST(JsonHelpers, GetMemberOfMissingNameIsNull)
{
    rapidjson::Document doc;
    doc.Parse("{\"a\":5}");
    EXPECT_EQ(JsonGetMember(doc, "a").GetInt(), 5);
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
    EXPECT_EQ(FindChildNoCase(L"info", root).attribute("n").as_int(), 1);
    EXPECT_EQ(FindChildNoCase(L"INFO", root.child("head")).attribute("n").as_int(), 1);
    EXPECT_EQ(FindChildNoCase(L"I", root).name(), std::string("i"));
    EXPECT_EQ(FindChildNoCase(L"тЕСТ", root).attribute("n").as_int(), 3);
    EXPECT_FALSE(FindChildNoCase(L"update", root));  // the start node itself is never returned
    EXPECT_TRUE(FindChildNoCase(L"update", doc));
    EXPECT_FALSE(FindChildNoCase(L"missing", root));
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
    XmlAddAttributeInt64(node, L"low", INT64_MIN);
    XmlAddAttributeBool(node, L"t", true);
    XmlAddAttributeBool(node, L"f", false);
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
    SetCaptionClientCodeSource(nullptr);
    EXPECT_EQ(MakeWindowCaption(L"Т"), L"Т - Колване [" + version + L"]");
}

}  // namespace
