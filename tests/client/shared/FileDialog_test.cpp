#include "shared/FileDialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fakes/FakeDesktop.h"
#include "shared/TextConv.h"
#include "shared/WindowHelpers.h"
#include "support/TempDir.h"

using namespace kv::platform;

namespace {

TEST(FileDialog, FiltersInOrderAndTheirText)
{
    CSaveFileDialog dialog;
    EXPECT_EQ(dialog.AddFilter(L"Sql запрос", L"*.sql"), 1);
    EXPECT_EQ(dialog.AddFilter(L"Текстовый файл", L"*.txt"), 2);
    EXPECT_EQ(dialog.GetFilterText(), L"Sql запрос|*.sql|Текстовый файл|*.txt|");
    EXPECT_EQ(dialog.GetFlags(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
    dialog.Reset();
    EXPECT_EQ(dialog.GetFilterText(), L"");
}

TEST(FileDialog, AskThroughTheSeamAndKeepTheChoiceOnlyOnOk)
{
    kv::test::FakeDesktop desktop;
    CSaveFileDialog dialog;
    dialog.AddFilter(L"Xml файл для СБИС", L"*.xml");
    dialog.AddFilter(L"Универсальный xml файл", L"*.xml");
    dialog.SetDefExt(L".xml");
    dialog.GetInitialFileName() = L"Акт_1.xml";
    dialog.SetFlags(43010);

    desktop.files.AnswerPath(L"/home/user/Акт_1.xml", 2);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.GetPathName(), L"/home/user/Акт_1.xml");
    EXPECT_EQ(dialog.GetFileName(), L"Акт_1.xml");
    EXPECT_EQ(dialog.GetFilterIndex(), 2);
    ASSERT_EQ(desktop.files.asked.size(), 1u);
    const FileDialogRequest& asked = desktop.files.asked[0];
    EXPECT_TRUE(asked.save);
    EXPECT_EQ(asked.defaultExtension, L".xml");
    EXPECT_EQ(asked.initialFileName, L"Акт_1.xml");
    EXPECT_EQ(asked.flags, 43010u);
    ASSERT_EQ(asked.filters.size(), 2u);
    EXPECT_EQ(asked.filters[1].first, L"Универсальный xml файл");

    // Cancel empties the path although an earlier call had accepted one.
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.GetPathName(), L"");
    EXPECT_EQ(dialog.GetFilterIndex(), 0);

    // A dialog that cannot be shown.
    desktop.files.Answer({-1, L"/ignored", 1});
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_EQ(dialog.GetPathName(), L"");
}

TEST(FileDialog, WithoutADesktopNothingIsShown)
{
    CLoadFileDialog dialog;
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_FALSE(GetFileDialogs().Ask({}).result == IDOK);
}

TEST(DesktopOpen, OnlyWebAddressesAndExistingFiles)
{
    kv::test::TempDir dir;
    const auto file = dir / "Акт.pdf";
    kv::test::WriteFileBytes(file, "%PDF-");
    const std::wstring path = Utf8ToWide(file.string());
    struct Case {
        std::wstring text;
        eOpenTarget kind;
    };
    const Case cases[] = {
        {L"https://example.org/a?b=c", eOpenTarget::WebAddress},
        {L"HTTP://example.org", eOpenTarget::WebAddress},
        {path, eOpenTarget::LocalFile},
        {L"file://" + path, eOpenTarget::LocalFile},
        {L"", eOpenTarget::Refused},
        {L"https://", eOpenTarget::Refused},
        {L"https://exa mple.org", eOpenTarget::Refused},
        {L"https://example.org/\n", eOpenTarget::Refused},
        {L"javascript:alert(1)", eOpenTarget::Refused},
        {L"mailto:a@example.org", eOpenTarget::Refused},
        {L"smb://server/share", eOpenTarget::Refused},
        {path + L".missing", eOpenTarget::Refused},
        {Utf8ToWide(dir.path().string()), eOpenTarget::Refused},  // a folder is no file
        {L"file://" + path + L"%00x", eOpenTarget::Refused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyOpenTarget(c.text), c.kind) << WideToUtf8(c.text);
}

TEST(DesktopOpen, TheLauncherGetsTheTargetAsItsOnlyArgumentOffTheCallingThread)
{
    kv::test::TempDir dir;
    const auto record = dir / "args";
    const auto launcher = dir / "launcher";
    kv::test::WriteFileBytes(launcher, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + record.string() + ".tmp\" && mv \"" +
                                           record.string() + ".tmp\" \"" + record.string() + "\"\n");
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    CLauncherOpener opener(launcher.string());
    EXPECT_FALSE(opener.Open(L""));
    EXPECT_FALSE(opener.Open(L"ftp://example.org"));
    EXPECT_TRUE(opener.Open(L"https://example.org/path;x=$(id)"));  // no shell sees it
    for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(kv::test::ReadFileBytes(record), "1|https://example.org/path;x=$(id)|");
}

TEST(DesktopOpen, ShellOpenGoesThroughTheSeam)
{
    kv::test::FakeDesktop desktop;
    ShellOpen(L"");
    ShellOpen(L"https://example.org");
    ShellOpen(L"/no/such/file.pdf");
    EXPECT_EQ(desktop.opener.Opened(), std::vector<std::wstring>{L"https://example.org"});
    EXPECT_EQ(desktop.opener.Refused(), std::vector<std::wstring>{L"/no/such/file.pdf"});
}

}  // namespace
