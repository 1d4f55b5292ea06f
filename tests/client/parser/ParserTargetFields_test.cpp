/*
 * Follows the import field catalogue from the whole list down to the JSON of a row.
 * MakeTargetFields builds the full list for a data kind, SelectTargetFields narrows it to the
 * fields that kind shows, and ApplyTargetField carries a field's settings to a binder column. A
 * CParserRow built on such a binder turns its values into JSON. MarkRequiredBindings sets the same
 * required flags by target name, and NormalizeDelimiter is tested apart from this with plain
 * strings.
 */
#include <gtest/gtest.h>

#include <set>

#include "parser/ParserRow.h"
#include "parser/ParserTargetFields.h"
#include "parser/csv/ParserCSVBinder.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

// The full list has 47 entries for each kind in the table, even 6 and -1, which show none of them.
// Kind 0, for example, shows 10 fields, and 7 of those are required.
TEST(TargetFields, CountsAndRequiredPerKind)
{
    struct Case {
        int kind;
        size_t shown;
        int required;
    } cases[] = {{0, 10, 7}, {1, 9, 8}, {2, 12, 3}, {3, 4, 2}, {4, 6, 4}, {5, 11, 3}, {6, 0, 0}, {-1, 0, 0}};
    for (const auto& c : cases) {
        auto all = MakeTargetFields(c.kind);
        EXPECT_EQ(all.size(), 47u);
        auto shown = SelectTargetFields(all, c.kind);
        EXPECT_EQ(shown.size(), c.shown) << c.kind;
        int required = 0;
        for (const auto& f : shown) {
            required += f.Required;
            EXPECT_EQ(f.CheckState, 3);
            EXPECT_TRUE(f.DataType == eValueType::String || f.DataType == eValueType::Integer ||
                        f.DataType == eValueType::Double || f.DataType == eValueType::Date);
        }
        EXPECT_EQ(required, c.required) << c.kind;
    }
}

TEST(TargetFields, NamesDependOnKind)
{
    auto sales = SelectTargetFields(MakeTargetFields(0), 0);
    auto purchases = SelectTargetFields(MakeTargetFields(1), 1);
    EXPECT_EQ(sales[4].Name, L"SalesDocDate");
    EXPECT_EQ(purchases[4].Name, L"PurchaseDocDate");
    EXPECT_EQ(sales[4].Label, L"Дата документа");
    // The full list is indexed here, not a selection: an entry that has no name for kind 2 still
    // keeps its place.
    EXPECT_EQ(MakeTargetFields(2)[4].Name, L"");

    auto find = [](const std::vector<CParserTargetField>& v, const wchar_t* name) {
        for (const auto& f : v)
            if (f.Name == name)
                return f;
        return CParserTargetField{};
    };
    EXPECT_TRUE(find(sales, L"PriceRetail").Required);
    EXPECT_FALSE(find(purchases, L"PriceRetail").Required);
    EXPECT_FALSE(find(sales, L"PriceWholesale").Required);
    EXPECT_TRUE(find(purchases, L"PriceWholesale").Required);

    // Names are unique within a kind.
    for (int kind = 0; kind < 6; ++kind) {
        std::set<std::wstring> names;
        for (const auto& f : SelectTargetFields(MakeTargetFields(kind), kind))
            EXPECT_TRUE(names.insert(f.Name).second) << kind;
    }
    auto all = MakeTargetFields(0);
    EXPECT_EQ(all[0].Hint, L"Идентификатор подразделения\nКод подразделения во внутренней учетной системе.");
    EXPECT_EQ(all[1].Hint, L"");
    EXPECT_EQ(all[0].LabelId, 1395);
    EXPECT_EQ(MakeTargetFields(0, eTargetFieldDialog::DBase)[19].ComboId, 1740);
    const auto odbc = MakeTargetFields(0, eTargetFieldDialog::Odbc);
    EXPECT_EQ(odbc[0].LabelId, 1397);
    EXPECT_EQ(odbc[0].ComboId, 1308);
    EXPECT_EQ(odbc[19].ComboId, 1742);
    EXPECT_EQ(odbc[25].LabelId, 1746);
    EXPECT_EQ(odbc[46].ComboId, 1681);
    // Within one data kind every box of the ODBC dialog has an id of its own.
    for (int kind = 0; kind <= 5; ++kind) {
        std::set<int> boxes;
        for (const auto& f : SelectTargetFields(odbc, kind))
            EXPECT_TRUE(boxes.insert(f.ComboId).second) << kind << " " << f.ComboId;
    }
    EXPECT_EQ(SectionCaption(2), "Purshase");
}

// Numbered fields of a group reach the JSON in two ways. Barcodes 1 and 3 close up to v1, v2
// without a gap for 2, while supplier pair 2 keeps its position behind an empty object.
TEST(TargetFields, GoodsGroupsReachTheRowJson)
{
    auto goods = SelectTargetFields(MakeTargetFields(2), 2);
    CParserCSVBinder b;
    int number = 0;
    for (const auto& f : goods) {
        if (f.Name != L"Code" && f.Name != L"Barcode1" && f.Name != L"Barcode3" && f.Name != L"SupplierCode2" &&
            f.Name != L"SupplierGoodsCode2")
            continue;
        auto* c = new CParserCSVBinderOneColumn;
        ApplyTargetField(f, *c);
        // Numbers follow the catalogue's order, not that of the condition above: Code gets 0 and
        // SupplierGoodsCode2 gets 4, the indexes SetValue uses below.
        c->Number = number++;
        b.AppendColumn(c);
    }
    CParserRow row(&b);
    for (int i = 0; i < number; ++i) {
        std::string value(1, 'v');
        value += std::to_string(i);
        row.SetValue(i, value);
    }
    rapidjson::Document d;
    // ToJson adds its object to an array, so the document has to be one first; the row is then
    // d[0].
    d.SetArray();
    row.ToJson(d);
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    d[0].Accept(w);
    EXPECT_EQ(std::string(out.GetString()),
              "{\"Code\":\"v0\",\"Barcodes\":[\"v1\",\"v2\"],"
              "\"SupplierGoodsCodes\":[{},{\"SupplierCode\":\"v3\",\"GoodsCode\":\"v4\"}]}");
}

TEST(DelimiterBox, NormalizeDelimiter)
{
    // Text that starts as a number is read as a character code: 009 is decimal 9 and becomes \t,
    // 0x0d is 13 and becomes \r, and 9x stops at the x. 59 is a semicolon, which has no escape, so
    // the text stays 59.
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"009", L"\\t"}, {L"0x0d", L"\\r"}, {L"13", L"\\r"}, {L"59", L"59"}, {L"HT", L"HT"},
        {L"ESC", L"ESC"}, {L";;", L";;"}, {L";", L";"}, {L"\\x", L"\\x"}, {L"9x", L"\\t"},
        {L"92", L"\\\\"}, {L"34", L"\\\""}, {L"00", L"\\0"}, {L"0X3F", L"\\?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeDelimiter(c.in), c.out) << c.in;
}

// The upload marks the bindings of a kind's required fields from the same
// flags the mapping dialogs check.
TEST(TargetFields, RequiredBindingsFollowTheKindsCatalogue)
{
    // Target names match in any letter case, as salesdocdate shows, and the unknown kinds -1 and 6
    // require nothing.
    struct Case {
        int kind;
        const char* target;
        bool required;
    } cases[] = {
        {0, "SalesDocDate", true},   {0, "Quantity", true},        {0, "PriceRetail", true},
        {0, "PriceWholesale", false}, {0, "PurchaseInvoiceDate", false}, {0, "DocDate", false},
        {0, "salesdocdate", true},   {1, "PriceRetail", false},    {1, "PurchaseDocDate", true},
        {1, "SalesDocDate", false},  {2, "Code", true},            {2, "Barcode1", false},
        {4, "StockBalanceDate", true}, {4, "PriceWholesale", false}, {5, "DepartmentAddress", true},
        {5, "Tin", false},           {-1, "Quantity", false},      {6, "Quantity", false},
    };
    for (const auto& c : cases) {
        CParserCSVBinder b;
        auto* column = new CParserCSVBinderOneColumn;
        column->TargetName = c.target;
        // Start from the opposite flag, so the test passes only if the function writes both true
        // and false.
        column->Required = !c.required;
        // The binder must hold this very object, since the result is read back through the same
        // pointer.
        b.AppendColumn(column);
        MarkRequiredBindings(b, c.kind);
        EXPECT_EQ(column->Required, c.required) << c.kind << " " << c.target;
    }
    // The dialogs' binding carries the flag too.
    for (const auto& f : SelectTargetFields(MakeTargetFields(0), 0)) {
        CParserCSVBinderOneColumn column;
        ApplyTargetField(f, column);
        EXPECT_EQ(column.Required, f.Required);
    }
}
