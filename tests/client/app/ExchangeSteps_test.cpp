// The windowless run's upload step over the program's database: what its
// last line says when no kind was uploaded.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "GoodsMovementUploadList.h"
#include "KVSettings.h"
#include "app/ExchangeSteps.h"
#include "app/KolvaneApp.h"
#include "client/DbTestEnv.h"
#include "parser/ParserSchemesStore.h"
#include "parser/csv/ParserCSV.h"
#include "shared/FilePathSplitter.h"
#include "rest/KVWebService.h"
#include "shared/TextConv.h"

namespace {

class UploadStepTest : public kv::test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        Open(exePath);
        ASSERT_NE(g_pDataBase, nullptr);
        settings = std::make_unique<CKVSettings>(nullptr, nullptr, nullptr, resources.get());
        service = std::make_unique<CKVWebService>(settings.get(), resources.get());
        app.p_Settings = settings.get();
        app.p_WebService = service.get();
    }
    void TearDown() override
    {
        app.p_Settings = nullptr;
        app.p_WebService = nullptr;
        service.reset();
        settings.reset();
        DbTest::TearDown();
    }

    // A delimited-text loader of the kind reading the file; its scheme ID.
    int32_t AddCsvLoader(int32_t kind, const std::filesystem::path& file)
    {
        CParserSchemesStore schemes;
        schemes.Load();
        auto* scheme = new CParserSchemesItem;
        scheme->Name = L"Загрузчик " + std::to_wstring(kind);
        scheme->Type = kind;
        scheme->ParserGUID = GuidToBracedUpperString(CParserCSV::Guid);
        schemes.Add(scheme);
        const int32_t id = static_cast<int32_t>(scheme->ID);
        schemes.Save();
        CSettingsGoodsMoveItem* source = settings->UploadList.GetByType(kind);
        source->IdScheme = id;
        source->FileName = Utf8ToWide(file.string());
        return id;
    }

    // The step's last summary line.
    std::string Summary()
    {
        EXPECT_TRUE(RunUploadStep(app, nullptr));
        const std::string log = Log();
        const size_t at = log.rfind("Upload: ");
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    }

    CKolvaneApp app;
    std::unique_ptr<CKVSettings> settings;
    std::unique_ptr<CKVWebService> service;
};

TEST_F(UploadStepTest, ANothingUploadedRunSaysWhetherALoaderExists)
{
    EXPECT_EQ(Summary(), "Upload: no loader is configured");

    // Both sales and purchases have a loader; their files were uploaded and
    // archived by an earlier run.
    AddCsvLoader(0, m_dir / "exports" / "sales.csv");
    AddCsvLoader(1, m_dir / "exports" / "purchases.csv");
    EXPECT_EQ(Summary(), "Upload: nothing new to upload");

    // A source that names a loader deleted since.
    CParserSchemesStore schemes;
    schemes.Load();
    for (CParserSchemesItem* scheme : std::vector<CParserSchemesItem*>(schemes.Items))
        schemes.Delete(static_cast<int>(scheme->ID));
    schemes.Save();
    EXPECT_EQ(Summary(), "Upload: no loader is configured");
}

}  // namespace
