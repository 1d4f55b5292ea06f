#include <gtest/gtest.h>

#include <filesystem>

#include "GoodsMovementUploadList.h"
#include "parser/csv/ParserCSV.h"
#include "parser/odbc/ParserODBC.h"
#include "shared/FilePathSplitter.h"
#include "tests/client/StoreTestSupport.h"

using namespace kv::test;

namespace {

class UploadItemReadyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store.Create("ParserSchemes");
        const std::string csv = GuidToBracedUpperString(CParserCSV::Guid);
        // Scheme 1: a sales scheme of the delimited-text loader; 2: a stock
        // scheme of it; 3: a sales scheme of a loader type nobody makes.
        store.db().exec("insert into ParserSchemes (ID, Name, Type, ParserGUID) values (1, 'sales', 0, '" + csv + "');"
                        "insert into ParserSchemes (ID, Name, Type, ParserGUID) values (2, 'stock', 4, '" + csv + "');"
                        "insert into ParserSchemes (ID, Name, Type, ParserGUID) values"
                        " (3, 'other', 0, '{00000000-0000-0000-0000-000000000001}');"
                        "insert into ParserSchemes (ID, Name, Type, ParserGUID) values (4, 'odbc', 0, '" +
                        GuidToBracedUpperString(CParserODBC::Guid) + "');");
        file = store.dir() / "Продажи.csv";
        WriteFileBytes(file, "a;b\n");
    }

    StoreDatabase store;
    std::filesystem::path file;
};

TEST_F(UploadItemReadyTest, EveryObstacleMakesTheItemNotReady)
{
    CGoodsMovementUploadList list;
    const std::wstring name = Utf8ToWide(file.string());
    struct Case {
        int32_t type;
        int32_t scheme;
        std::wstring file;
        bool ready;
    };
    const Case cases[] = {
        {0, 1, name, true},                                      // scheme of the kind, file present
        {0, -1, name, false},                                    // no scheme chosen
        {0, 9, name, false},                                     // scheme deleted
        {0, 2, name, false},                                     // scheme of another kind
        {0, 3, name, false},                                     // loader type the catalogue cannot make
        {0, 1, name + L".gone", false},                          // file missing
        {0, 1, Utf8ToWide(store.dir().path().string()), false},  // a folder
        {0, 1, L"", false},
        {0, 4, L"", true},                                       // a loader that reads no file
        {0, 4, name + L".gone", true},
    };
    EXPECT_FALSE(list.IsItemReady(nullptr));
    for (const auto& c : cases) {
        list.ClearSettingsGoodsMoveItems();
        const auto* item = list.AddSettingsGoodsMoveItem(c.type, c.scheme, c.file);
        EXPECT_EQ(list.IsItemReady(item), c.ready) << c.scheme << " " << WideToUtf8(c.file);
    }
}

TEST_F(UploadItemReadyTest, MissingSchemeTableIsNotReady)
{
    store.db().exec("drop table ParserSchemes;");
    CGoodsMovementUploadList list;
    EXPECT_FALSE(list.IsItemReady(list.AddSettingsGoodsMoveItem(0, 1, Utf8ToWide(file.string()))));
}

}  // namespace
