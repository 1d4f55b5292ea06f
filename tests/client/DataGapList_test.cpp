/*
 * Runs the gap and query lists against a real SQLite store and compares what they hold in memory
 * with what the tables hold. The fixture creates both tables empty; a test then fills, changes or
 * drops them with plain SQL and calls Load, which brings the rows into Items, where the searches
 * look. Writing goes the other way: AddQuery extends both the list and the table, while
 * UpdateQuery and ResetExecuted reach the table alone. A second, freshly loaded list is therefore
 * needed to see their effect.
 */
#include <gtest/gtest.h>

#include "DataGapList.h"
#include "StoreTestSupport.h"

using namespace kv::test;
using Osprin::models::ImportDataTypeFromText;

namespace {

class DataGapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store.Create("DataGap");
        store.Create("DataQuery");
    }
    StoreDatabase store;
};

TEST(ImportDataType, TextsMatchIgnoringCaseAndUnknownTextsAreZero)
{
    const std::pair<const char*, int> cases[] = {
        {"Unknown", 0},       {"Department", 1},   {"goods", 2},       {"GOODSMOVETOTAL", 3}, {"GoodsPurchase", 4},
        {"goodssale", 5},     {"StockBalance", 6}, {"Supplier", 7},    {"Sales", 0},          {"", 0},
        {"GoodsSale ", 0},
    };
    // Matching covers the whole text: "GoodsSale " with a trailing blank gives 0, not 5. Since
    // "Unknown" is 0 as well, a caller cannot tell it from a text that matches nothing.
    for (const auto& [text, number] : cases)
        EXPECT_EQ(ImportDataTypeFromText(text), number) << text;
}

TEST_F(DataGapTest, LoadReadsEveryRowAndFlagForms)
{
    // The values are installation, start, end, kind and executed flag after the ID. The flag is
    // given as an integer, a real and a text, because SQLite lets one column hold them all.
    store.db().exec(
        "insert into DataGap values (1, 10, 100, 200, 'goodssale', 0);"
        "insert into DataGap values (2, 10, 300, 400, 'GoodsSale', 1);"
        "insert into DataGap values (3, 11, 0, 0, 'GoodsSale', 'YES');"
        "insert into DataGap values (4, 10, 0, 0, NULL, 1.0);"
        "insert into DataGap values (5, 10, 0, 0, 'Goods', 2);"
        "insert into DataGap values (6, 10, 0, 0, 'Goods', 'true');");
    CDataGapList gaps;
    gaps.Load();
    ASSERT_EQ(gaps.Items.size(), 6u);
    EXPECT_EQ(gaps.Items[0]->ID, 1);
    EXPECT_EQ(gaps.Items[0]->IdInstallPoint, 10);
    EXPECT_EQ(gaps.Items[0]->DateFrom, 100);
    EXPECT_EQ(gaps.Items[0]->DateTo, 200);
    EXPECT_EQ(gaps.Items[0]->DataType, "goodssale");
    // Only some non-zero flags count as executed: 1, 1.0, 'YES' and 'true' do, but the 2 of row 5
    // does not.
    const bool executed[] = {false, true, true, true, false, true};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(gaps.Items[i]->isExecuted, executed[i]) << i;
    // A NULL kind is loaded as an empty text and does not stop the load.
    EXPECT_EQ(gaps.Items[3]->DataType, "");

    // The lower-case kind matches sales; executed rows and other
    // installations are skipped.
    auto found = gaps.FindNotExecuted(10, 5);
    // Three rows are of kind 5: row 2 is executed and row 3 belongs to installation 11, which
    // leaves row 1.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ID, 1);
    EXPECT_FALSE(gaps.FindNotExecuted(11, 5));
    EXPECT_FALSE(gaps.HasNotExecutedFor(10, 4));
    // This rests on row 5 alone, whose flag 2 reads as not executed; row 6 has the same kind but
    // is done.
    EXPECT_TRUE(gaps.HasNotExecutedFor(10, 2));
    EXPECT_TRUE(gaps.HasNotExecuted());
}

TEST_F(DataGapTest, AllExecutedMeansNothingPending)
{
    store.db().exec("insert into DataGap values (1, 10, 0, 0, 'GoodsSale', 1);");
    CDataGapList gaps;
    gaps.Load();
    EXPECT_FALSE(gaps.HasNotExecuted());
    EXPECT_FALSE(gaps.FindNotExecuted(10, 5));
}

TEST_F(DataGapTest, LoadWithoutTableKeepsEmptyList)
{
    store.db().exec("drop table DataGap; drop table DataQuery;");
    CDataGapList gaps;
    // A missing table must not make Load throw, or the test would end here.
    gaps.Load();
    CDataQueryList queries(store.resources());
    queries.Load();
    EXPECT_TRUE(gaps.Items.empty());
    EXPECT_TRUE(queries.Items.empty());
}

TEST_F(DataGapTest, NextIdIsOneAboveTheLargest)
{
    CDataQueryList queries(store.resources());
    // An empty list starts numbering at 0, so the first query added gets ID 0.
    EXPECT_EQ(queries.NextId(), 0);
    store.db().exec("insert into DataQuery values (41, 1, 'select 1', 'Goods', 0);"
                    "insert into DataQuery values (3, 1, 'select 2', 'Goods', 0);");
    queries.Load();
    // The largest ID counts, not the last row or the number of rows: 41 and 3 give 42, not 4 or 2.
    EXPECT_EQ(queries.NextId(), 42);
}

TEST_F(DataGapTest, QueriesWrittenEveryWayReadBackAsWritten)
{
    // Texts in the ANSI code page (Windows-1251): "Остатки" and a query with
    // Cyrillic letters.
    const std::string kind = WideToAnsi(L"StockBalance");
    const std::string query = WideToAnsi(L"select 'Аптека №1' as Имя;");
    const std::string changed = WideToAnsi(L"select 'Склад' as Имя;");

    CDataQueryList queries(store.resources());
    queries.AddQuery(7, kind, query);
    queries.AddQuery(8, "Goods", "select 1;");
    ASSERT_EQ(queries.Items.size(), 2u);
    EXPECT_EQ(queries.Items[0]->ID, 0);
    EXPECT_EQ(queries.Items[1]->ID, 1);

    // Stored as UTF-8.
    EXPECT_EQ(store.db().execAndGet("select Query from DataQuery where ID=0;").getString(),
              "select 'Аптека №1' as Имя;");
    EXPECT_EQ(store.db().execAndGet("select isExecuted from DataQuery where ID=0;").getInt(), 0);

    // Read through another list, since the first still has the texts it was given in memory.
    CDataQueryList loaded(store.resources());
    loaded.Load();
    ASSERT_EQ(loaded.Items.size(), 2u);
    EXPECT_EQ(loaded.Items[0]->Query, query);
    EXPECT_EQ(loaded.Items[0]->DataType, kind);
    EXPECT_EQ(loaded.Items[0]->IdInstallPoint, 7);

    // Marks both rows behind the loaded list's back, so that the reset below has something to
    // clear and the other row shows whether it was spared.
    store.db().exec("update DataQuery set isExecuted = 1;");
    auto item = loaded.FindByDataType(7, "STOCKBALANCE");
    ASSERT_TRUE(item);
    item->UpdateQuery(changed);
    EXPECT_EQ(item->Query, query);  // the cached text stays
    item->ResetExecuted();

    CDataQueryList again(store.resources());
    again.Load();
    EXPECT_EQ(again.Items[0]->Query, changed);
    EXPECT_FALSE(again.Items[0]->isExecuted);
    EXPECT_TRUE(again.Items[1]->isExecuted);
    // The search hands out the list's own entry. Kind 6 is StockBalance, whose row was just reset;
    // the Goods row of installation 8 is still executed.
    EXPECT_EQ(again.FindNotExecuted(7, 6), again.Items[0]);
    EXPECT_FALSE(again.FindNotExecuted(8, 2));
    EXPECT_FALSE(again.FindByDataType(8, "Goodssale"));
}

TEST_F(DataGapTest, UpdateStatementNamesTheItemsId)
{
    // The IDs 7 and 77 share a digit, so an update with a loose or absent condition would also
    // change the second row.
    store.db().exec("insert into DataQuery values (7, 1, 'old', 'Goods', 1);"
                    "insert into DataQuery values (77, 1, 'old', 'Goods', 1);");
    CDataQueryItem item;
    item.ID = 7;
    item.UpdateQuery("new");
    item.ResetExecuted();
    // Joining both columns checks the two writes at once: "new" and 0 give "new0", while the
    // untouched row stays "old1".
    EXPECT_EQ(store.db().execAndGet("select Query || isExecuted from DataQuery where ID=7;").getString(), "new0");
    EXPECT_EQ(store.db().execAndGet("select Query || isExecuted from DataQuery where ID=77;").getString(), "old1");
}

TEST_F(DataGapTest, WritesWithoutTableAreSwallowedButAddQueryRaises)
{
    store.db().exec("drop table DataQuery;");
    CDataQueryItem item;
    item.ID = 1;
    EXPECT_NO_THROW(item.UpdateQuery("x"));
    EXPECT_NO_THROW(item.ResetExecuted());
    CDataQueryList queries(store.resources());
    EXPECT_THROW(queries.AddQuery(1, "Goods", "select 1;"), SQLite::ExceptionThrow);
    // The entry is put into the list before the insert runs, so it remains there although the
    // insert failed.
    EXPECT_EQ(queries.Items.size(), 1u);
}

}  // namespace
