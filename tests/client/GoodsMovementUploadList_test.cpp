/*
 * Checks the list of goods-movement upload sources in memory and on its way through the
 * SettingGoodsMovementUpload table, which SetUp creates for each test. Lists are filled with
 * GetByType or AddSettingsGoodsMoveItem, written by Save and read back by Load into a second list.
 * Errors must reach the caller as SQLite::ExceptionThrow.
 */
#include <gtest/gtest.h>

#include "GoodsMovementUploadList.h"
#include "StoreTestSupport.h"

using namespace kv::test;

namespace {

class UploadListTest : public ::testing::Test {
protected:
    void SetUp() override { store.Create("SettingGoodsMovementUpload"); }
    StoreDatabase store;
};

TEST_F(UploadListTest, GetByTypeMakesOneItemPerKind)
{
    CGoodsMovementUploadList list;
    CSettingsGoodsMoveItem* first = list.GetByType(0);
    CSettingsGoodsMoveItem* again = list.GetByType(0);
    // Pointers are compared, so the second request for type 0 has to find the item made by the
    // first.
    EXPECT_EQ(first, again);
    ASSERT_EQ(list.Items.size(), 1u);
    EXPECT_EQ(first->ID, 1);
    EXPECT_EQ(first->IdScheme, -1);
    EXPECT_TRUE(first->FileName.empty());
    // IDs count on across types: type 0 took 1, so type 4 gets 2 and the next added item 3; after
    // a clear the count begins at 1 again.
    EXPECT_EQ(list.GetByType(4)->ID, 2);
    EXPECT_EQ(list.AddSettingsGoodsMoveItem(2, 9, L"x")->ID, 3);
    list.ClearSettingsGoodsMoveItems();
    EXPECT_TRUE(list.Items.empty());
    EXPECT_EQ(list.GetByType(1)->ID, 1);
}

TEST_F(UploadListTest, SaveAndLoadKeepOrderTextsAndTakeTheTablesIds)
{
    CGoodsMovementUploadList list;
    list.AddSettingsGoodsMoveItem(0, 3, L"/home/аптека/Продажи.dbf");
    list.AddSettingsGoodsMoveItem(1, -1, L"");
    list.AddSettingsGoodsMoveItem(4, 7, L"/data/stock.csv");
    list.Items[0]->ID = 50;  // the list's IDs are not written
    list.Save(store.resources());
    list.Save(store.resources());  // a second save replaces the rows
    EXPECT_EQ(store.Count("SettingGoodsMovementUpload"), 3);

    store.Reopen();
    CGoodsMovementUploadList loaded;
    loaded.AddSettingsGoodsMoveItem(5, 1, L"dropped by the load");
    loaded.Load();
    ASSERT_EQ(loaded.Items.size(), 3u);
    // rowid order is the order of insertion, so position i in the list must carry the ID of the
    // i-th row written.
    SQLite::Statement ids(store.db(), "select ID from SettingGoodsMovementUpload order by rowid;");
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(ids.executeStep());
        EXPECT_EQ(loaded.Items[i]->ID, ids.getColumn(0).getInt64());
    }
    EXPECT_EQ(loaded.Items[0]->FileName, L"/home/аптека/Продажи.dbf");
    EXPECT_EQ(loaded.Items[0]->Type, 0);
    EXPECT_EQ(loaded.Items[0]->IdScheme, 3);
    EXPECT_EQ(loaded.Items[1]->IdScheme, -1);
    EXPECT_EQ(loaded.Items[1]->Type, 1);
    EXPECT_EQ(loaded.Items[2]->FileName, L"/data/stock.csv");
    EXPECT_EQ(loaded.Items[2]->Type, 4);
    // Stored as UTF-8.
    EXPECT_EQ(store.db().execAndGet("select FileName from SettingGoodsMovementUpload where Type=0;").getString(),
              "/home/аптека/Продажи.dbf");
}

TEST_F(UploadListTest, ErrorsPassToTheCaller)
{
    CGoodsMovementUploadList list;
    list.GetByType(0);
    EXPECT_THROW(list.Save(nullptr), SQLite::ExceptionThrow);
    store.db().exec("drop table SettingGoodsMovementUpload;");
    EXPECT_THROW(list.Load(), SQLite::ExceptionThrow);
    // The item made at the top is gone too: a failed load leaves an empty list, not the former
    // one.
    EXPECT_TRUE(list.Items.empty());
}

}  // namespace
