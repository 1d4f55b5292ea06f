/*
 * Covers the decisions behind a PDF view that need no screen or printer: when to turn a page, how
 * far a wheel move scrolls, where pages are placed, and how documents are saved. The first groups
 * are pure arithmetic checked with numbers. The file tests write into a temporary folder and look
 * at contents, access modes and the count of entries, so that leftovers of a failed or finished
 * write are noticed.
 */
#include "Dialogs/model/PdfViewRules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/TextConv.h"
#include "support/FileModes.h"
#include "support/TempDir.h"

namespace {

using kv::test::ModeOf;
using kv::test::ReadFileBytes;

TEST(PdfPageTurner, TurnsNeedANeighbourAndTheLockOff)
{
    struct Case {
        int current, count;
        bool down;
        int expected;
    } cases[] = {
        {1, 1, true, 0},  {1, 1, false, 0},  // one page never turns
        {2, 3, true, 3},  {3, 3, false, 2},  // next at its top, previous at its bottom
        {3, 3, true, 0},  {1, 3, false, 0},  // no neighbour
        {0, 0, true, 0},
    };
    for (const Case& c : cases) {
        // A new turner for each row, since a successful turn locks it and would block the row
        // after it.
        CPdfPageTurner turner;
        EXPECT_EQ(turner.Turn(c.current, c.count, c.down), c.expected) << c.current << "/" << c.count << " " << c.down;
        // Zero means no turn, and then the lock must stay off; otherwise a vain attempt at the
        // last page would hold up the next real one.
        EXPECT_EQ(turner.IsLocked(), c.expected != 0);
    }
    CPdfPageTurner turner;
    EXPECT_EQ(turner.Turn(2, 3, true), 3);
    // Without the lock this would go back to 2, as it does once Unlock has been called.
    EXPECT_EQ(turner.Turn(3, 3, false), 0);  // within the lock
    turner.Unlock();
    EXPECT_EQ(turner.Turn(3, 3, false), 2);
}

TEST(PdfWheel, LinesBelowSixMakeOneStepMoreMakeAThird)
{
    // A notch is 120 and a negative delta scrolls down. Steps are those of one notch times the
    // notches: 3 lines give 1, so -360 gives 3, while 9 lines give 3 for a single notch. Lines of
    // -1 ask for a whole page and leave no line steps. A delta of 0 still plans one step down.
    struct Case {
        int lines, delta;
        bool page;
        int steps;
        bool down;
    } cases[] = {
        {3, -120, false, 1, true}, {3, 120, false, 1, false}, {5, -120, false, 1, true},
        {6, -120, false, 2, true}, {3, -360, false, 3, true}, {9, 120, false, 3, false},
        {-1, -120, true, 0, true}, {-1, 240, true, 0, false}, {3, 0, false, 1, true},
    };
    for (const Case& c : cases) {
        const PdfWheelPlan plan = PlanPdfWheel(c.lines, c.delta);
        EXPECT_EQ(plan.pageStep, c.page) << c.lines << " " << c.delta;
        EXPECT_EQ(plan.lineSteps, c.steps) << c.lines << " " << c.delta;
        EXPECT_EQ(plan.down, c.down) << c.lines << " " << c.delta;
    }
}

TEST(PdfGeometry, PagesFitCentreAndPrintAtTheTop)
{
    // A4 portrait into the thumbnail box: full height, centred across.
    PdfRect thumb = FitIntoBox(595, 842, 145, 145);
    EXPECT_EQ(thumb.height, 145);
    EXPECT_EQ(thumb.width, 102);
    EXPECT_EQ(thumb.left, 21);
    EXPECT_EQ(thumb.top, 0);
    // Narrower than the view: centred; wider: at the left edge, scrolled.
    EXPECT_EQ(PdfPageLeft(300, 500, 0), 100);
    EXPECT_EQ(PdfPageLeft(800, 500, 120), -120);
    // A landscape page on a portrait sheet: the sheet's width, at the top.
    PdfRect printed = PlacePrintedPage(4800, 6800, 3508, 2480);
    EXPECT_EQ(printed.width, 4800);
    EXPECT_EQ(printed.height, static_cast<int>(2480 * (4800.0 / 3508)));
    EXPECT_EQ(printed.left, 0);
    EXPECT_EQ(printed.top, 0);
    // A portrait page on a wide area: the height fits, centred across.
    printed = PlacePrintedPage(1000, 500, 200, 400);
    EXPECT_EQ(printed.height, 500);
    EXPECT_EQ(printed.width, 250);
    EXPECT_EQ(printed.left, 500 - 125);
    // Printing is capped at 300 dpi; a coarser printer keeps its own value.
    EXPECT_EQ(PdfPrintDpi(600), 300);
    EXPECT_EQ(PdfPrintDpi(300), 300);
    EXPECT_EQ(PdfPrintDpi(150), 150);
}

TEST(PdfFiles, SuggestedNameIsTheFileNameWithPdf)
{
    EXPECT_EQ(PdfSuggestedFileName(L"/home/a/Акт 17.xml"), L"Акт 17.pdf");
    EXPECT_EQ(PdfSuggestedFileName(L"Счёт-фактура"), L"Счёт-фактура.pdf");
    // The dot in the folder name is not taken for the start of an extension.
    EXPECT_EQ(PdfSuggestedFileName(L"/tmp/x.y/doc"), L"doc.pdf");
    EXPECT_EQ(PdfSuggestedFileName(L""), L".pdf");
}

TEST(PdfFiles, ReplacingWritesWholeFilesPrivatelyAndKeepsTheOldOneOnError)
{
    kv::test::TempDir dir;
    const std::wstring target = Utf8ToWide((dir / "Акт.pdf").string());
    std::wstring error;
    ASSERT_TRUE(WriteFileReplacing(target, "old", 3, error)) << WideToUtf8(error);
    ASSERT_TRUE(WriteFileReplacing(target, "%PDF-new", 8, error));
    EXPECT_EQ(ReadFileBytes(dir / "Акт.pdf"), "%PDF-new");
    // 0600 lets only the owner read and write the document.
    EXPECT_EQ(ModeOf(dir / "Акт.pdf"), 0600);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no leftovers

    // A path the new file cannot take (a folder is there): the error is told.
    std::filesystem::create_directory(dir / "folder.pdf");
    // The inner folder keeps folder.pdf from being empty, so it cannot be replaced like an empty
    // one.
    std::filesystem::create_directory(dir / "folder.pdf" / "inside");
    // Emptied so that the check below sees a message from this call.
    error.clear();
    EXPECT_FALSE(WriteFileReplacing(Utf8ToWide((dir / "folder.pdf").string()), "x", 1, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(WriteFileReplacing(Utf8ToWide((dir / "missing" / "a.pdf").string()), "x", 1, error));
    // The saved document and the folder: neither failed write left a partial file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(PdfFiles, TemporaryCopiesArePrivateAndGoAway)
{
    kv::test::TempDir dir;
    // Under this mask an ordinary new file would end up as 0644, so the 0600 found below must come
    // from Create itself.
    kv::test::ScopedUmask open(022);
    // One instance serves the whole process, so RemoveAll at the end also keeps these copies out
    // of other tests.
    CTemporaryDocuments& copies = CTemporaryDocuments::Instance();
    std::wstring error;
    const std::wstring path = copies.Create("%PDF-1", 6, error, Utf8ToWide(dir.path().string()));
    ASSERT_FALSE(path.empty()) << WideToUtf8(error);
    const std::filesystem::path file(WideToUtf8(path));
    EXPECT_EQ(file.parent_path(), dir.path());
    EXPECT_EQ(file.extension(), ".pdf");
    EXPECT_EQ(file.filename().string().rfind("Kolvane", 0), 0u);
    EXPECT_EQ(ModeOf(file), 0600);
    EXPECT_EQ(ReadFileBytes(file), "%PDF-1");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no empty twin
    copies.RemoveAll();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(copies.Paths().empty());

    EXPECT_TRUE(copies.Create("x", 1, error, Utf8ToWide((dir / "missing").string())).empty());
    EXPECT_FALSE(error.empty());
}

}  // namespace
