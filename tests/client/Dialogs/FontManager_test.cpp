#include "Dialogs/FontManager.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>

#include <filesystem>

#include "KVResourceDataWorker.h"
#include "shared/TextConv.h"

namespace {

std::wstring ProgramFolder()
{
    return Utf8ToWide((std::filesystem::path(KV_BINARY_DIR) / "bin").string() + "/");
}

TEST(FontManager, RegistersTheArchivesTwelveRobotoFilesAndReleasesThem)
{
    CKVResourceDataWorker resources(CKVResourceDataWorker::DefaultPassword(), ProgramFolder());
    CFontManager fonts(&resources);
    EXPECT_FALSE(fonts.AddFontResource("/Ttf/NoSuchFont.ttf"));
    EXPECT_EQ(fonts.AddArchiveFonts(), 12);
    ASSERT_EQ(fonts.GetRegistered().size(), 12u);
    EXPECT_EQ(fonts.GetRegistered()[0].fileName, L"Roboto-Thin.ttf");
    EXPECT_EQ(fonts.GetRegistered()[10].fileName, L"Roboto-Black.ttf");
    // Every file is a face of the family "Roboto" (the heavier and lighter
    // ones also name a family of their own, as "Roboto Black").
    for (const auto& record : fonts.GetRegistered()) {
        ASSERT_FALSE(record.families.empty());
        EXPECT_EQ(record.families[0], L"Roboto") << WideToUtf8(record.fileName);
    }

    fonts.CreateFonts(1.5);
    EXPECT_EQ(fonts.Large().pixelSize(), 24);
    EXPECT_EQ(QFontInfo(fonts.Regular()).family(), "Roboto");
    // The regular and large fonts are of medium weight (500), as every other
    // face the program draws with but the bold and the black one.
    EXPECT_EQ(fonts.Regular().weight(), QFont::Medium);
    EXPECT_EQ(fonts.Large().weight(), QFont::Medium);
    EXPECT_EQ(fonts.Bold().weight(), QFont::Bold);
    EXPECT_EQ(fonts.Black().weight(), QFont::Black);
    EXPECT_EQ(fonts.Medium().weight(), QFont::Medium);

    const int firstId = fonts.GetRegistered()[0].id;
    fonts.Release();
    EXPECT_TRUE(fonts.GetRegistered().empty());
    EXPECT_TRUE(QFontDatabase::applicationFontFamilies(firstId).isEmpty());
}

TEST(FontManager, LargeFontFollowsTheDisplayScale)
{
    EXPECT_EQ(CFontManager::LargeFontPixelSize(1.0), 16);
    EXPECT_EQ(CFontManager::LargeFontPixelSize(1.5), 24);
    EXPECT_EQ(CFontManager::LargeFontPixelSize(1.25), 20);
    CFontManager fonts(nullptr);
    EXPECT_FALSE(fonts.AddFontResource("/Ttf/Roboto-Regular.ttf"));
}

}  // namespace
