/*
 * Checks how an XML grid description turns into a CKVGridInfo and its list of columns. Most tests
 * build a small document with Doc, pass its bytes through LoadInfo and compare the parsed fields;
 * OneColumn shortens that path to a single column element. The last test takes the entries of
 * AllGridSpecs from the resource archive in the binary folder instead, so that archive has to be
 * built before it runs. Each test makes its own info objects, so no state passes from one to the
 * next.
 */
#include <gtest/gtest.h>

#include <string>

#include "Dialogs/grid/ConcreteGrids.h"
#include "Dialogs/grid/GridInfo.h"
#include "client/Dialogs/grid/GridTestSupport.h"
#include "KVResourceDataWorker.h"
#include "shared/TextConv.h"
#include "shared/TypedValue.h"

using kv::test::LoadInfo;

namespace {

// The count is separate from the elements in columns, so a test can declare more or fewer columns
// than it supplies. Passing false for withXml drops the Xml element, without which loading fails.
std::string Doc(const std::string& columns, const std::string& count = "1", bool withXml = true)
{
    std::string xml = "<Root><Grid HeaderLineCount=\"2\" isSingleSel=\"yes\" isReadOnly=\"1\"/>"
                      "<Sqlite Select=\"/Sql/Selects/X.sql\"/><Columns Count=\"" + count + "\">" + columns + "</Columns>";
    if (withXml)
        xml += "<Xml RootTableName=\"Rows\" NodeName=\"Row\"/>";
    return xml + "</Root>";
}

// Uses EXPECT because the fatal ASSERT macros need a function that returns void. When the load
// gave no column it therefore returns a default one instead of indexing an empty vector.
GridColumnInfo OneColumn(const std::string& attributes)
{
    CKVGridInfo info;
    EXPECT_TRUE(LoadInfo(info, Doc("<I0 " + attributes + "/>")));
    EXPECT_EQ(info.columns.size(), 1u);
    return info.columns.empty() ? GridColumnInfo{} : info.columns[0];
}

}  // namespace

TEST(GridInfo, ReadsGridOptionsAndNames)
{
    CKVGridInfo info;
    ASSERT_TRUE(LoadInfo(info, Doc("<I0 Name=\"A\" Sqlite=\"a\" Grid=\"Caption\" Xml=\"x\"/>")));
    EXPECT_EQ(info.HeaderLineCount, 2);
    // "yes" and "1" both read as true, while isWholeRowSel, which Doc leaves out, reads as false.
    EXPECT_TRUE(info.isSingleSel);
    EXPECT_TRUE(info.isReadOnly);
    EXPECT_FALSE(info.isWholeRowSel);
    EXPECT_EQ(info.Select, L"/Sql/Selects/X.sql");
    EXPECT_EQ(info.RootTableName, L"Rows");
    EXPECT_EQ(info.NodeName, L"Row");
    ASSERT_EQ(info.columns.size(), 1u);
    EXPECT_EQ(info.columns[0].index, 0);
    EXPECT_EQ(info.columns[0].Name, L"A");
    EXPECT_EQ(info.columns[0].Sqlite, L"a");
    EXPECT_EQ(info.columns[0].Grid, L"Caption");
    EXPECT_EQ(info.columns[0].Xml, L"x");
}

TEST(GridInfo, MissingColumnElementStillGivesAColumnWithDefaults)
{
    CKVGridInfo info;
    // Columns are found by element name up to the count of 3: I0 and I2 fill the first and third,
    // the absent I1 leaves the second at its defaults, and I3 and Other are ignored.
    ASSERT_TRUE(LoadInfo(info, Doc("<I0 Name=\"A\"/><I2 Name=\"C\"/><I3 Name=\"D\"/><Other Name=\"E\"/>", "3")));
    ASSERT_EQ(info.columns.size(), 3u);
    const GridColumnInfo& middle = info.columns[1];
    EXPECT_EQ(middle.index, 1);
    EXPECT_TRUE(middle.Name.empty());
    EXPECT_EQ(middle.Width, 50);
    EXPECT_EQ(middle.Type, 14);
    EXPECT_EQ(middle.Represented, 1);
    EXPECT_EQ(middle.HeaderAlign, 0);
    EXPECT_EQ(info.columns[2].Name, L"C");
}

TEST(GridInfo, AttributeConversions)
{
    struct Case {
        std::string attributes;
        int align, headerAlign, width;
        bool money, checkBox, hidden;
    };
    // Alignment 0 is left, 1 right and 2 centre, and the first letter alone is enough. A missing
    // Width gives 50, but an empty or unreadable one gives 0; "0x40" is read as hexadecimal, 4 *
    // 16 = 64. Money counts only as a whole word of Format, so "bold  money" matches and "Money2"
    // does not.
    const Case cases[] = {
        {"ColumnAlign=\"center\" HeaderAlign=\"Right\"", 2, 1, 50, false, false, false},
        {"ColumnAlign=\"left\" HeaderAlign=\"\"", 0, 0, 50, false, false, false},
        {"ColumnAlign=\"r\" HeaderAlign=\"c\"", 1, 2, 50, false, false, false},
        {"Width=\"0x40\" Format=\"Money\"", 0, 0, 64, true, false, false},
        {"Width=\"\" Format=\"bold  money\"", 0, 0, 0, true, false, false},
        {"Width=\"abc\" Format=\"Money2\"", 0, 0, 0, false, false, false},
        {"Represented=\"checkbox\" isHiden=\"Y\"", 0, 0, 50, false, true, true},
        {"Represented=\"CHECKBOX\" isHiden=\"true\"", 0, 0, 50, false, true, true},
        {"Represented=\"Check\" isHiden=\"no\"", 0, 0, 50, false, false, false},
        {"isHiden=\"X\"", 0, 0, 50, false, false, false},
        {"isHiden=\"\"", 0, 0, 50, false, false, false},
        {"isHiden=\"0\"", 0, 0, 50, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        const GridColumnInfo column = OneColumn(c.attributes);
        EXPECT_EQ(column.ColumnAlign, c.align);
        EXPECT_EQ(column.HeaderAlign, c.headerAlign);
        EXPECT_EQ(column.Width, c.width);
        EXPECT_EQ(column.isMoney, c.money ? 1 : 0);
        // Represented runs the other way round from the flag: 0 is a check box, 1 the default.
        EXPECT_EQ(column.Represented, c.checkBox ? 0 : 1);
        EXPECT_EQ(column.isHiden, c.hidden);
    }
    EXPECT_EQ(OneColumn("Type=\"WString\"").Type, static_cast<int32_t>(eValueType::WString));
    EXPECT_EQ(OneColumn("Type=\"Float\"").Type, static_cast<int32_t>(eValueType::Float));
    // An unknown type name ends at the same 14 as a missing Type attribute.
    EXPECT_EQ(OneColumn("Type=\"Nonsense\"").Type, 14);
}

TEST(GridInfo, IncompleteDocumentsFailAndChangeNothing)
{
    const std::string broken[] = {
        Doc("<I0 Name=\"A\"/>", "1", false),  // no Xml element
        "<Root><Grid/><Sqlite/><Columns Count=\"1\"/></Root>",
        "<Other/>",
        "<Root><Grid/><Sqlite/><Columns Count=\"1\"><I0/></Columns><Xml/>",  // not well formed
        Doc("", "100000"),  // more columns than a grid has
    };
    for (const std::string& xml : broken) {
        SCOPED_TRACE(xml);
        CKVGridInfo info;
        EXPECT_FALSE(LoadInfo(info, xml));
        EXPECT_TRUE(info.columns.empty());
        // A fresh info holds 1 here. The last document carries HeaderLineCount 2, so a load that
        // stored the options before rejecting the column count would show up as 2.
        EXPECT_EQ(info.HeaderLineCount, 1);
    }
    CKVGridInfo info;
    // Zero columns is a valid description, unlike the cases above.
    EXPECT_TRUE(LoadInfo(info, Doc("", "0")));
    EXPECT_TRUE(info.columns.empty());
    CKVGridInfo noHeaderLines;
    EXPECT_TRUE(LoadInfo(noHeaderLines, "<Root><Grid/><Sqlite/><Columns/><Xml/></Root>"));
    // A successful load of a Grid without the attribute writes 0, which tells it apart from the
    // untouched value 1.
    EXPECT_EQ(noHeaderLines.HeaderLineCount, 0);
}

TEST(GridInfo, AnsiDocumentsKeepTheirCyrillicTexts)
{
    // The bytes have to agree with the declared encoding, so the caption goes in through
    // WideToAnsi. The second document declares nothing and holds UTF-8, the XML default.
    const std::string ansi = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" +
                             Doc("<I0 Name=\"N\" Grid=\"" + WideToAnsi(L"Контрагент") + "\"/>");
    CKVGridInfo info;
    ASSERT_TRUE(LoadInfo(info, ansi));
    EXPECT_EQ(info.columns[0].Grid, L"Контрагент");
    CKVGridInfo utf8;
    ASSERT_TRUE(LoadInfo(utf8, Doc("<I0 Grid=\"" + WideToUtf8(L"Контрагент") + "\"/>")));
    EXPECT_EQ(utf8.columns[0].Grid, L"Контрагент");
}

// The nine shipped descriptions load from the built archive and name the
// columns their grids look up, with kinds that fit the derived values.
TEST(GridInfo, ShippedDescriptionsHoldTheLookedUpColumns)
{
    CKVResourceDataWorker archive(CKVResourceDataWorker::DefaultPassword(),
                                  Utf8ToWide(std::string(KV_BINARY_DIR) + "/bin/"));
    for (const GridSpec& spec : AllGridSpecs()) {
        SCOPED_TRACE(spec.entry);
        CKVGridInfo info;
        ASSERT_TRUE(info.LoadXml(spec.entry, &archive));
        EXPECT_GE(info.HeaderLineCount, 1);
        std::string script;
        // The Select path must name an entry of the same archive; the script's text is not
        // examined.
        EXPECT_TRUE(archive.GetText(script, WideToAnsi(info.Select))) << WideToAnsi(info.Select);
        CKVGridData data;
        // The data keeps a pointer to info, which is declared first and so is destroyed after it.
        data.info = &info;
        for (const std::wstring& name : spec.lookedUp) {
            const int32_t c = data.GetColumnIndex(name);
            // Fatal, because the index is used in the next call and a missing name gives a
            // negative one.
            ASSERT_GE(c, 0) << WideToUtf8(name);
            const auto kind = data.ColumnKind(c);
            // Lowered so that the comparisons below hold however the spec spells the name. A name
            // that none of the branches lists only has to exist.
            const std::wstring lower = ToLowerW(name);
            if (lower == L"actiontext" || lower == L"issignedtext" || lower == L"actiontype" || lower == L"datatypestring" ||
                lower == L"statestr" || lower == L"name") {
                EXPECT_EQ(kind, eValueType::WString) << WideToUtf8(name);
            } else if (lower == L"price" || lower == L"total") {
                EXPECT_EQ(kind, eValueType::Double) << WideToUtf8(name);  // money keeps its kopecks
            } else if (lower == L"quantity" || lower == L"criterion" || lower == L"iddocstate" || lower == L"idstate") {
                EXPECT_EQ(kind, eValueType::Integer) << WideToUtf8(name);
            } else if (lower == L"dateto" || lower == L"datefrom") {
                EXPECT_EQ(kind, eValueType::Date) << WideToUtf8(name);
            }
        }
    }
}
