#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dialogs/grid/GridData.h"
#include "Dialogs/grid/GridInfo.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "client/Dialogs/grid/GridTestSupport.h"
#include "shared/TextConv.h"
#include "shared/TypedValue.h"
#include "support/TimeZoneScope.h"

using kv::test::LoadInfo;
using kv::test::RecordingGridControl;

namespace {

// A grid of people: name (WString), note (String), age (Integer), sum (Float,
// money), rate (Double, money format), ok (Bool), born (Date), seen
// (DateTime), big (UInt64), blob (unknown kind), unfed (no result column),
// dup (a second column fed by "name", never fed).
const char* kPeopleXml = R"(<Root><Grid HeaderLineCount="1"/><Sqlite Select=""/><Columns Count="12">
<I0 Name="Name" Sqlite="name" Type="WString" ShouldSort="1"/>
<I1 Name="Note" Sqlite="note" Type="String" ShouldSort="1"/>
<I2 Name="Age" Sqlite="age" Type="Integer" ShouldSort="1"/>
<I3 Name="Sum" Sqlite="sum" Type="Float" Format="Money"/>
<I4 Name="Rate" Sqlite="rate" Type="Double" Format="Money"/>
<I5 Name="Ok" Sqlite="ok" Type="Bool"/>
<I6 Name="Born" Sqlite="born" Type="Date" ShouldSort="1"/>
<I7 Name="Seen" Sqlite="seen" Type="DateTime"/>
<I8 Name="Big" Sqlite="big" Type="UInt64" ShouldSort="1"/>
<I9 Name="Blob" Sqlite="blob" Type="Whatever"/>
<I10 Name="Unfed" Sqlite="nothing" Type="Integer"/>
<I11 Name="Dup" Sqlite="NAME" Type="WString"/>
</Columns><Xml/></Root>)";

class GridDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadInfo(info, kPeopleXml));
        db.exec("create table people (id integer primary key, name text, note text, age integer, sum real, rate real,"
                " ok integer, born integer, seen integer, big integer, blob blob)");
        data.info = &info;
        data.control = &control;
    }

    void Insert(const std::string& values)
    {
        db.exec("insert into people (name, note, age, sum, rate, ok, born, seen, big, blob) values (" + values + ")");
    }

    bool Load(const std::string& where = "")
    {
        return data.LoadFromSql("select * from people " + where + " order by id", &db);
    }

    // The names of the view, in view order ("-" for an empty cell).
    std::vector<std::wstring> Names() const
    {
        std::vector<std::wstring> names;
        for (int32_t r = 0; r < data.viewRowCount; ++r) {
            const std::wstring text = data.GetCellText(r, 0);
            names.push_back(text.empty() ? L"-" : text);
        }
        return names;
    }

    void FillPeople()
    {
        Insert("'Иванов Пётр', 'first', 30, 10, 1, 1, 0, 0, 1, null");
        Insert("'Сидоров Иван', 'second', 9, 20, 2, 0, 86400, 0, 2, null");
        Insert("'петров', 'third', null, null, null, null, null, null, null, null");
        Insert("'Алексеев', 'fourth', 10, 5, 3, 1, 172800, 0, 3, null");
        Insert("null, 'fifth', 11, 6, 4, 0, 259200, 0, 4, null");
        ASSERT_TRUE(Load());
        data.BuildSearchIndex();
    }

    SQLite::Database db{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
    CKVGridInfo info;
    CKVGridData data;
    RecordingGridControl control;
};

std::vector<std::wstring> W(std::initializer_list<const wchar_t*> items)
{
    return {items.begin(), items.end()};
}

void* IntValue(int32_t v)
{
    void* p = ::operator new(sizeof v);
    std::memcpy(p, &v, sizeof v);
    return p;
}

void* TimeValue(int64_t v)
{
    void* p = nullptr;
    SetValueInt64(p, v);
    return p;
}

}  // namespace

TEST_F(GridDataTest, CellsAndTheirTextsByKind)
{
    kv::test::TimeZoneScope zone("Europe/Moscow");
    Insert("'Иванов', '" + WideToUtf8(L"Заметка") + "', 42, 1234567.5, 2.5, 1, 0, 0, 7, x'00'");
    Insert("'', null, null, null, null, 0, null, null, null, null");
    ASSERT_TRUE(Load());
    EXPECT_EQ(data.totalRowCount, 2);
    EXPECT_EQ(data.totalColumnCount, 12);
    EXPECT_EQ(data.GetCellText(0, 0), L"Иванов");
    EXPECT_EQ(data.GetCellText(0, 1), L"Заметка");  // UTF-8 from the database, shown as such
    EXPECT_EQ(data.GetCellText(0, 2), L"42");
    EXPECT_EQ(data.GetCellText(0, 3), L"1 234 567,50 \u20BD");
    EXPECT_EQ(data.GetCellText(0, 4), L"2,50 \u20BD");  // money in a double
    EXPECT_EQ(data.GetCellText(0, 5), L"Да");
    EXPECT_EQ(data.GetCellText(1, 5), L"Нет");
    // Times are shown as they are stored, whatever the local zone.
    EXPECT_EQ(data.GetCellText(0, 6), L"01.01.1970");
    EXPECT_EQ(data.GetCellText(0, 7), L"01.01.1970 00:00:00");
    EXPECT_EQ(data.GetCellText(0, 8), L"");  // UInt64 is never filled
    EXPECT_EQ(data.GetCellText(0, 9), L"");
    EXPECT_EQ(data.GetCellText(0, 10), L"");
    EXPECT_EQ(data.GetCellText(0, 11), L"");  // a second column of the same source is never fed
    for (int32_t c = 0; c < 12; ++c) {
        if (c == 5)
            continue;
        EXPECT_EQ(data.GetCellText(1, c), L"") << c;  // NULL and the empty text are empty cells
    }
    EXPECT_EQ(data.GetCellText(2, 0), L"");
    EXPECT_EQ(data.GetCellText(-1, 0), L"");
    eValueType kind = eValueType::Last;
    ASSERT_NE(data.GetCell(0, 2, &kind), nullptr);
    EXPECT_EQ(kind, eValueType::Integer);
    EXPECT_EQ(data.GetColumnIndex(L"AGE"), 2);
    EXPECT_EQ(data.GetColumnIndex(L"missing"), -1);
    EXPECT_EQ(data.GetRowValue(data.ViewRow(0), L"age"), data.GetCell(0, 2, nullptr));
    EXPECT_EQ(data.GetRowValue(nullptr, L"age"), nullptr);
    EXPECT_THROW(data.GetCell(0, 12, nullptr), std::out_of_range);
    EXPECT_EQ(control.rowCounts.back(), 2);
}

TEST_F(GridDataTest, ALoadWithoutRowsEmptiesTheView)
{
    FillPeople();
    EXPECT_EQ(data.viewRowCount, 5);
    EXPECT_FALSE(Load("where id < 0"));
    // Another counterparty without rows must not show these.
    EXPECT_EQ(data.viewRowCount, 0);
    EXPECT_EQ(data.totalRowCount, 0);
    EXPECT_TRUE(data.allRows.empty());
    EXPECT_EQ(control.rowCounts.back(), 0);
    EXPECT_EQ(data.GetCellText(0, 0), L"");
}

TEST_F(GridDataTest, RowCallbackSeesEveryRow)
{
    Insert("'a', null, 1, null, null, null, null, null, null, null");
    Insert("'b', null, 2, null, null, null, null, null, null, null");
    std::vector<int32_t> ages;
    data.rowCallback = [&](GridRow& row, const CKVGridInfo* i, CKVGridData* d, IGridControl* c) {
        EXPECT_EQ(i, &info);
        EXPECT_EQ(d, &data);
        EXPECT_EQ(c, &control);
        int32_t age;
        std::memcpy(&age, row[2], sizeof age);
        ages.push_back(age);
        SetValueWString(row[0], L"changed");
    };
    ASSERT_TRUE(Load());
    EXPECT_EQ(ages, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(data.GetCellText(1, 0), L"changed");
}

TEST_F(GridDataTest, SortPutsEmptyCellsFirstInBothDirections)
{
    FillPeople();
    data.Sort(2, true, false);
    EXPECT_EQ(Names(), W({L"петров", L"Сидоров Иван", L"Алексеев", L"-", L"Иванов Пётр"}));
    EXPECT_EQ(control.markColumn, 2);
    data.Sort(2, false, false);
    EXPECT_EQ(Names(), W({L"петров", L"Иванов Пётр", L"-", L"Алексеев", L"Сидоров Иван"}));
    EXPECT_FALSE(control.markAscending);
    // Texts without regard to letter case.
    data.Sort(0, true, false);
    EXPECT_EQ(Names(), W({L"-", L"Алексеев", L"Иванов Пётр", L"петров", L"Сидоров Иван"}));
    data.Sort(0, false, false);
    EXPECT_EQ(Names(), W({L"-", L"Сидоров Иван", L"петров", L"Иванов Пётр", L"Алексеев"}));
    EXPECT_TRUE(data.sorted);
    EXPECT_EQ(data.sortColumn, 0);
    // Not sortable, or outside the columns: nothing changes.
    const auto before = Names();
    data.Sort(3, true, false);
    data.Sort(99, true, false);
    data.Sort(-1, true, false);
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(data.sortColumn, 0);
}

// The texts of a column in view order, lowered ("" for an empty cell).
std::vector<std::wstring> LoweredColumn(const CKVGridData& data, int32_t column)
{
    std::vector<std::wstring> texts;
    for (int32_t r = 0; r < data.viewRowCount; ++r)
        texts.push_back(ToLowerW(data.GetCellText(r, column)));
    return texts;
}

// Empty cells first, then the lowered texts in the direction asked.
void ExpectTextOrder(const std::vector<std::wstring>& texts, bool ascending)
{
    for (size_t i = 1; i < texts.size(); ++i) {
        const std::wstring& a = texts[i - 1];
        const std::wstring& b = texts[i];
        if (a.empty() || b.empty())
            EXPECT_TRUE(a.empty()) << i;
        else
            EXPECT_TRUE(ascending ? a <= b : a >= b) << i;
    }
}

TEST_F(GridDataTest, TextSortsFollowTheLoweredTextsOfTheRowsLoadedLast)
{
    // Texts that differ only by letter case, equal ones, empty cells.
    const char* const words[] = {"Аптека", "аптека", "АПТЕКА №2", "Бета", "beta", "Beta", "ёлка", "Ёлка", "zeta", "Альфа"};
    std::mt19937 random(7);
    auto fill = [&](unsigned shift) {
        db.exec("delete from people");
        for (int i = 0; i < 300; ++i) {
            const unsigned a = (random() + shift) % 12;
            const unsigned b = (random() + shift) % 12;
            Insert((a >= 10 ? std::string("null") : "'" + std::string(words[a]) + " " + std::to_string(i % 7) + "'") +
                   ", " + (b >= 10 ? std::string("null") : "'" + std::string(words[b]) + "'") + ", 1, 1, 1, 1, 0, 0, 1, null");
        }
        ASSERT_TRUE(Load());
        data.BuildSearchIndex();
    };
    for (const unsigned shift : {0u, 5u}) {  // the second load has other texts in the same rows
        SCOPED_TRACE(shift);
        fill(shift);
        for (const int32_t column : {0, 1}) {  // WString, String
            std::vector<std::wstring> all = LoweredColumn(data, column);
            std::sort(all.begin(), all.end());
            for (const bool ascending : {true, false, true, false}) {
                data.Sort(column, ascending, false);
                std::vector<std::wstring> texts = LoweredColumn(data, column);
                ExpectTextOrder(texts, ascending);
                std::sort(texts.begin(), texts.end());
                EXPECT_EQ(texts, all);  // every row, once
            }
        }
        // A narrowed view takes the same order.
        data.SearchAnyWord({0}, true, L"бета");
        ASSERT_GT(data.viewRowCount, 0);
        data.Sort(1, false, false);
        ExpectTextOrder(LoweredColumn(data, 1), false);
        data.ClearSearchAndFilters();
    }
}

TEST_F(GridDataTest, SearchFindsWordsByTheirParts)
{
    FillPeople();
    data.SearchAnyWord({0}, true, L"ИВА");
    EXPECT_EQ(Names(), W({L"Иванов Пётр", L"Сидоров Иван"}));
    EXPECT_EQ(control.rowCounts.back(), 2);
    data.SearchAnyWord({0}, true, L"алекс петр");
    EXPECT_EQ(Names(), W({L"петров", L"Алексеев"}));  // "пётр" is another word
    // Only the columns searched count.
    data.SearchAnyWord({1}, true, L"иван");
    EXPECT_EQ(data.viewRowCount, 0);
    // String columns are searched too.
    data.SearchAnyWord({1}, true, L"FIF");
    EXPECT_EQ(Names(), W({L"-"}));
    // All words: one in each column of the same row.
    data.SearchAllWords({0, 1}, true, L"сидор second");
    EXPECT_EQ(Names(), W({L"Сидоров Иван"}));
    data.SearchAllWords({0}, true, L"сидор second");
    EXPECT_EQ(data.viewRowCount, 0);
    data.SearchAllWords({0, 1}, true, L"   ");
    EXPECT_EQ(data.viewRowCount, 0);
    // A search without a match shows an empty view, directly as through Refresh.
    data.SearchAnyWord({0}, true, L"нетакого");
    EXPECT_EQ(data.viewRowCount, 0);
    EXPECT_EQ(control.rowCounts.back(), 0);
    data.Refresh();
    EXPECT_EQ(data.viewRowCount, 0);
    data.ClearSearchAndFilters();
    EXPECT_EQ(data.viewRowCount, 5);
    EXPECT_EQ(control.rowCounts.back(), 5);
}

TEST_F(GridDataTest, SearchKeepsTheSortOrder)
{
    FillPeople();
    data.Sort(2, false, false);
    data.SearchAnyWord({0}, true, L"ива");
    EXPECT_EQ(Names(), W({L"Иванов Пётр", L"Сидоров Иван"}));
    data.Sort(2, true, false);
    data.Refresh();
    EXPECT_EQ(Names(), W({L"Сидоров Иван", L"Иванов Пётр"}));
}

// Every filter kind compares numbers and texts the same way: kind 2 keeps the
// cells below the operand, kind 4 those above, and empty cells count as below.
TEST_F(GridDataTest, FilterKindsOnNumbersAndTexts)
{
    FillPeople();
    struct Case {
        int32_t kind;
        std::vector<std::wstring> ages;   // names selected by "age ? 10"
        std::vector<std::wstring> names;  // names selected by "name ? б"
    };
    const Case cases[] = {
        {0, W({L"Алексеев"}), {}},
        {1, W({L"Иванов Пётр", L"Сидоров Иван", L"петров", L"-"}), W({L"Иванов Пётр", L"Сидоров Иван", L"петров", L"Алексеев", L"-"})},
        {2, W({L"Сидоров Иван", L"петров"}), W({L"Алексеев", L"-"})},
        {3, W({L"Сидоров Иван", L"петров", L"Алексеев"}), W({L"Алексеев", L"-"})},
        {4, W({L"Иванов Пётр", L"-"}), W({L"Иванов Пётр", L"Сидоров Иван", L"петров"})},
        {5, W({L"Иванов Пётр", L"Алексеев", L"-"}), W({L"Иванов Пётр", L"Сидоров Иван", L"петров"})},
        {6, {}, {}},
        {7, {}, {}},
        {42, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_GT(data.SetFilter(L"f", 2, IntValue(10), c.kind), 0);
        data.Refresh();
        EXPECT_EQ(Names(), c.ages);
        EXPECT_EQ(control.rowCounts.back(), static_cast<int32_t>(c.ages.size()));
        data.SetFilter(L"F", 0, MakeWStringBuffer(L"Б"), c.kind);
        data.Refresh();
        EXPECT_EQ(Names(), c.names);
        EXPECT_EQ(data.filters.m_filters.size(), 1u);
    }
}

TEST_F(GridDataTest, RangeFiltersIncludeTheirBounds)
{
    FillPeople();
    data.AddFilter(L"dates", 6, TimeValue(86400), kFilterInRange, kFilterNoConnector, TimeValue(172800));
    data.Refresh();
    EXPECT_EQ(Names(), W({L"Сидоров Иван", L"Алексеев"}));
    data.SetFilter(L"dates", 6, TimeValue(86400), kFilterOutOfRange, kFilterNoConnector, TimeValue(172800));
    data.Refresh();
    EXPECT_EQ(Names(), W({L"Иванов Пётр", L"петров", L"-"}));  // empty cells included
    // Without an upper bound neither kind selects anything.
    data.SetFilter(L"dates", 6, TimeValue(0), kFilterOutOfRange);
    data.Refresh();
    EXPECT_EQ(data.viewRowCount, 0);
    // Filters narrow one another, after the search.
    data.SetFilter(L"dates", 6, TimeValue(0), kFilterInRange, kFilterNoConnector, TimeValue(200000));
    data.AddFilter(L"ok", 5, [] { void* p = ::operator new(1); *static_cast<uint8_t*>(p) = 1; return p; }(), kFilterEqual);
    data.SearchAnyWord({0}, false, L"ов");
    data.Refresh();
    EXPECT_EQ(Names(), W({L"Иванов Пётр"}));
    EXPECT_TRUE(data.RemoveFilter(L"OK"));
    EXPECT_EQ(Names(), W({L"Иванов Пётр", L"Сидоров Иван"}));
    EXPECT_FALSE(data.RemoveFilter(L"ok"));
}

TEST_F(GridDataTest, FilterSetRules)
{
    FillPeople();
    CKVGridData bare;
    void* value = IntValue(1);
    EXPECT_EQ(bare.AddFilter(L"x", 0, value, 0), -1);
    ::operator delete(value);
    void* outside = IntValue(1);
    EXPECT_THROW(data.AddFilter(L"x", 12, outside, 0), std::out_of_range);
    ::operator delete(outside);
    const int32_t first = data.AddFilter(L"a", 2, IntValue(1), kFilterEqual);
    const int32_t second = data.AddFilter(L"b", 2, IntValue(2), kFilterEqual);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(data.SetFilter(L"B", 2, IntValue(3), kFilterEqual), second);
    try {
        data.filters.UpdateById(99, 2, nullptr, 0, kFilterNoConnector, nullptr, kFilterNoSecondKind);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "idxFilter wrong index (-1).");
    }
    // An update takes the new column's kind.
    data.filters.UpdateById(first, 0, MakeWStringBuffer(L"Алексеев"), kFilterEqual, kFilterNoConnector, nullptr,
                            kFilterNoSecondKind);
    EXPECT_EQ(data.filters.m_filters[0]->valueKind, eValueType::WString);
    EXPECT_EQ(data.filters.m_filters[0]->name, L"a");
    EXPECT_TRUE(data.filters.RemoveById(second));
    EXPECT_FALSE(data.filters.RemoveById(second));
    data.Refresh();
    EXPECT_EQ(Names(), W({L"Алексеев"}));
    // A new load drops the search, the filters and the sort.
    data.Sort(0, true, false);
    ASSERT_TRUE(Load());
    EXPECT_TRUE(data.filters.m_filters.empty());
    EXPECT_FALSE(data.sorted);
    EXPECT_EQ(control.markColumn, -1);
    EXPECT_EQ(data.viewRowCount, 5);
}

TEST(GridCompare, SignsAreTheSameForEveryKind)
{
    CTypedValue one = CTypedValue::FromInt32(1), two = CTypedValue::FromInt32(2);
    CTypedValue a = CTypedValue::FromWString(L"а"), b = CTypedValue::FromWString(L"Б");
    EXPECT_EQ(CKVGridData::CompareCell(one.Payload(), two.Payload(), eValueType::Integer), 1);
    EXPECT_EQ(CKVGridData::CompareCell(two.Payload(), one.Payload(), eValueType::Integer), -1);
    EXPECT_EQ(CKVGridData::CompareCell(a.Payload(), b.Payload(), eValueType::WString), 1);
    EXPECT_EQ(CKVGridData::CompareCell(b.Payload(), a.Payload(), eValueType::WString), -1);
    EXPECT_EQ(CKVGridData::CompareCell(b.Payload(), CTypedValue::FromWString(L"б").Payload(), eValueType::WString), 0);
    EXPECT_EQ(CKVGridData::CompareCell(nullptr, one.Payload(), eValueType::Integer), 1);
    EXPECT_EQ(CKVGridData::CompareCell(one.Payload(), nullptr, eValueType::Integer), -1);
    EXPECT_EQ(CKVGridData::CompareCell(one.Payload(), two.Payload(), eValueType::Buff), 0);
}

// The portal's times are the digits of its clock and money has kopecks: in
// a zone far from UTC both show exactly as stored.
TEST_F(GridDataTest, StoredTimesAndMoneyShowAsTheyStand)
{
    kv::test::TimeZoneScope zone("Europe/Moscow");
    const int64_t tenOClock = 1700000000 - 1700000000 % 86400 + 10 * 3600;  // 14.11.2023 10:00:00 as stored
    const int64_t lastSecond = 1703635199;                                  // 26.12.2023 23:59:59 as stored
    Insert("'a', null, 1, 1234567.89, 1234567.89, 1, " + std::to_string(lastSecond) + ", " + std::to_string(tenOClock) +
           ", null, null");
    Insert("'b', null, 2, -0.01, 987654321.99, 0, " + std::to_string(tenOClock) + ", " + std::to_string(lastSecond) +
           ", null, null");
    ASSERT_TRUE(Load());
    const struct {
        int row, column;
        const wchar_t* text;
    } cases[] = {
        {0, 6, L"26.12.2023"},           // a bonus ending on the 26th ends on the 26th
        {0, 7, L"14.11.2023 10:00:00"},  // 10:00 shows 10:00
        {1, 6, L"14.11.2023"},
        {1, 7, L"26.12.2023 23:59:59"},
        {0, 4, L"1 234 567,89 \u20BD"},  // the kopecks of a double money column
        {1, 4, L"987 654 321,99 \u20BD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(data.GetCellText(c.row, c.column), c.text) << c.row << "," << c.column;
}
