// The PDF viewer over documents made on the spot: loading from bytes and
// files, lazy thumbnails, page turns at the ends of a page, the two halves
// reporting to each other, save, open with the desktop and printing to a PDF
// file.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QListView>
#include <QPdfDocument>
#include <QPrinter>
#include <QScrollBar>
#include <QTest>

#include <filesystem>
#include <memory>

#include "Dialogs/PdfPrint.h"
#include "Dialogs/PdfViewer.h"
#include "fakes/FakeDesktop.h"
#include "shared/TextConv.h"
#include "support/FileModes.h"
#include "support/PdfSamples.h"
#include "support/TempDir.h"

namespace {

using kv::test::MakeA4Pdf;
using kv::test::MakePdf;
using kv::test::ToBytes;

void Settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

class PdfViewerTest : public ::testing::Test {
protected:
    // A viewer over the bytes, opened (not modal) and laid out.
    std::unique_ptr<CPdfViewerDlg> Open(const QByteArray& pdf, QSize size = QSize(700, 500))
    {
        auto viewer = std::make_unique<CPdfViewerDlg>();
        viewer->m_DocumentName = L"Акт сверки";
        viewer->m_SourceKind = CPdfViewerDlg::FromBytes;
        viewer->m_DocumentBytes = ToBytes(pdf);
        viewer->resize(size);
        viewer->PageView()->SetTurnLockTimer(false);  // the tests release the lock themselves
        viewer->show();
        Settle();
        return viewer;
    }
    static void StepDown(CPdfViewerhWnd* view)
    {
        view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        Settle();
    }
    static void StepUp(CPdfViewerhWnd* view)
    {
        view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        Settle();
    }

    kv::test::FakeDesktop desktop;
    kv::test::TempDir dir;
};

TEST_F(PdfViewerTest, OpensBytesWithThumbnailsAndTheFirstPage)
{
    auto viewer = Open(MakeA4Pdf(3));
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Просмотр документа"));
    EXPECT_EQ(viewer->PageCount(), 3);
    QListView* thumbs = viewer->findChild<QListView*>(QStringLiteral("1000"));
    ASSERT_NE(thumbs, nullptr);
    ASSERT_EQ(thumbs->model()->rowCount(), 3);
    EXPECT_EQ(thumbs->model()->index(2, 0).data().toString(), QStringLiteral("Страница 3"));
    EXPECT_EQ(viewer->Thumbnails()->SelectedItem(), 0);
    EXPECT_EQ(viewer->PageView()->CurrentPage(), 1);
    // A4 in the proportions of the page, as wide as the view.
    EXPECT_EQ(viewer->PageView()->PageSize().width(), viewer->PageView()->viewport()->width());
    EXPECT_NEAR(viewer->PageView()->PageSize().height() * 595.0 / viewer->PageView()->PageSize().width(), 842, 2);
    EXPECT_TRUE(desktop.messages.Texts().empty());
    // The commands and their keys.
    const struct {
        int id;
        const char* text;
        QKeySequence key;
    } commands[] = {{32869, "Сохранить...", QKeySequence(Qt::CTRL | Qt::Key_S)},
                    {32870, "Открыть в...", QKeySequence(Qt::CTRL | Qt::Key_O)},
                    {32871, "Печать", QKeySequence(Qt::CTRL | Qt::Key_P)},
                    {32872, "Закрыть", QKeySequence(Qt::Key_Escape)}};
    for (const auto& c : commands) {
        QAction* action = viewer->findChild<QAction*>(QString::number(c.id));
        ASSERT_NE(action, nullptr) << c.id;
        EXPECT_EQ(action->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(action->shortcut(), c.key);
    }
    EXPECT_NE(viewer->findChild<QWidget*>(QStringLiteral("1282")), nullptr);
}

TEST_F(PdfViewerTest, ThumbnailsAreRenderedOnlyAsTheyComeIntoView)
{
    auto viewer = Open(MakeA4Pdf(60));
    CPdfThumbsModel* thumbs = viewer->Thumbnails()->Thumbs();
    ASSERT_EQ(thumbs->rowCount(), 60);
    EXPECT_GT(thumbs->RenderedCount(), 0);
    EXPECT_LT(thumbs->RenderedCount(), 20);
    EXPECT_TRUE(thumbs->IsRendered(0));
    EXPECT_FALSE(thumbs->IsRendered(59));
    viewer->Thumbnails()->scrollToBottom();
    Settle();
    EXPECT_TRUE(thumbs->IsRendered(59));
    EXPECT_LT(thumbs->RenderedCount(), 40);
}

TEST_F(PdfViewerTest, StepsPastAPageEndTurnPagesUnderTheLock)
{
    auto viewer = Open(MakeA4Pdf(3));
    CPdfViewerhWnd* view = viewer->PageView();
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Page 1 to its bottom, then one more step: page 2 from the top.
    bar->setValue(bar->maximum());
    StepDown(view);
    EXPECT_EQ(view->CurrentPage(), 2);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(view->IsTurnLocked());
    // Within the lock a second turn is ignored.
    bar->setValue(bar->maximum());
    StepDown(view);
    EXPECT_EQ(view->CurrentPage(), 2);
    view->ReleaseTurnLock();
    StepDown(view);
    EXPECT_EQ(view->CurrentPage(), 3);
    EXPECT_EQ(viewer->Thumbnails()->SelectedItem(), 2);  // the thumbnails follow
    // Up at the top of page 3: page 2 from its bottom.
    view->ReleaseTurnLock();
    StepUp(view);
    EXPECT_EQ(view->CurrentPage(), 2);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The last page does not turn further down.
    view->ReleaseTurnLock();
    view->ShowPage(3, true, false);
    bar->setValue(bar->maximum());
    StepDown(view);
    EXPECT_EQ(view->CurrentPage(), 3);
    // A step that moved something does not turn.
    view->ShowPage(1, true, false);
    StepDown(view);
    EXPECT_EQ(view->CurrentPage(), 1);
    EXPECT_EQ(bar->value(), kPdfLineStep);
}

TEST_F(PdfViewerTest, OnePageNeverTurnsAndAPageThatFitsTurnsByTheWheel)
{
    {
        auto viewer = Open(MakeA4Pdf(1));
        CPdfViewerhWnd* view = viewer->PageView();
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        StepDown(view);
        view->Wheel(-120, 3);
        view->Wheel(120, 3);
        Settle();
        EXPECT_EQ(view->CurrentPage(), 1);
        EXPECT_FALSE(view->IsTurnLocked());
    }
    // Small pages fit the view: the wheel turns pages directly.
    auto viewer = Open(MakePdf({{150, 150}, {150, 150}, {150, 150}}), QSize(700, 500));
    CPdfViewerhWnd* view = viewer->PageView();
    ASSERT_EQ(view->verticalScrollBar()->maximum(), 0);
    view->Wheel(-120, 3);
    EXPECT_EQ(view->CurrentPage(), 2);
    view->Wheel(-120, 3);  // locked
    EXPECT_EQ(view->CurrentPage(), 2);
    view->ReleaseTurnLock();
    view->Wheel(120, 3);
    EXPECT_EQ(view->CurrentPage(), 1);
    // A page narrower than the view is centred.
    EXPECT_EQ(view->PageOrigin().x(), (view->viewport()->width() - view->PageSize().width()) / 2);
    EXPECT_EQ(view->PageOrigin().y(), 0);
}

// A page opens as wide as the view, never wider: nothing scrolls across.
// A page narrower than the view keeps its natural size (96 dots per inch),
// and the page follows the view when the window's size changes.
TEST_F(PdfViewerTest, APageOpensAsWideAsTheViewAndNoWider)
{
    const struct {
        const char* name;
        QSizeF points;
        QSize window;
        bool fitted;  // else at its natural size
    } cases[] = {
        {"A4 in the default window", {595, 842}, {900, 700}, true},
        {"A4 in a small window", {595, 842}, {500, 400}, true},
        {"landscape A4", {842, 595}, {900, 700}, true},
        {"A4 in a wide window", {595, 842}, {1400, 1000}, false},
        {"a small page", {150, 150}, {700, 500}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto viewer = Open(MakePdf({c.points}), c.window);
        CPdfViewerhWnd* view = viewer->PageView();
        ASSERT_EQ(view->CurrentPage(), 1);
        EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
        EXPECT_LE(view->PageSize().width(), view->viewport()->width());
        if (c.fitted)
            EXPECT_EQ(view->PageSize().width(), view->viewport()->width());
        else
            EXPECT_NEAR(view->PageSize().width(), c.points.width() * 96 / 72, 1);
        EXPECT_NEAR(static_cast<double>(view->PageSize().height()) / view->PageSize().width(),
                    c.points.height() / c.points.width(), 0.01);
    }

    // Narrower, then wider again: the page keeps fitting and keeps its place.
    auto viewer = Open(MakeA4Pdf(1), QSize(1400, 1000));
    CPdfViewerhWnd* view = viewer->PageView();
    EXPECT_NEAR(view->PageSize().width(), 794, 1);
    viewer->resize(700, 600);
    Settle();
    EXPECT_EQ(view->PageSize().width(), view->viewport()->width());
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    const double place = static_cast<double>(view->verticalScrollBar()->value()) / view->PageSize().height();
    viewer->resize(900, 700);
    Settle();
    EXPECT_EQ(view->PageSize().width(), view->viewport()->width());
    EXPECT_NEAR(static_cast<double>(view->verticalScrollBar()->value()) / view->PageSize().height(), place, 0.01);
}

TEST_F(PdfViewerTest, WheelOnALongPageScrollsByLines)
{
    auto viewer = Open(MakeA4Pdf(2));
    CPdfViewerhWnd* view = viewer->PageView();
    view->Wheel(-120, 3);
    EXPECT_EQ(view->verticalScrollBar()->value(), kPdfLineStep);
    view->Wheel(-120, 9);  // 9 lines: three line steps
    EXPECT_EQ(view->verticalScrollBar()->value(), 4 * kPdfLineStep);
    view->Wheel(120, -1);  // whole pages
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    EXPECT_EQ(view->CurrentPage(), 1);
    // Without the fitting (as the company card shows a page), a page wider
    // than the view starts at the left edge and scrolls across.
    view->SetFitWidth(false);
    EXPECT_NEAR(view->PageSize().width(), 794, 2);
    EXPECT_EQ(view->PageOrigin().x(), 0);
    view->horizontalScrollBar()->setValue(40);
    EXPECT_EQ(view->PageOrigin().x(), -40);
}

TEST_F(PdfViewerTest, ChoosingAThumbnailShowsItsPageWithoutAnEcho)
{
    auto viewer = Open(MakeA4Pdf(6));
    CPdfThumbsListCtrl* thumbs = viewer->Thumbnails();
    int reported = 0;
    QObject::connect(thumbs, &CPdfThumbsListCtrl::PageSelected, [&reported](int) { ++reported; });
    thumbs->setCurrentIndex(thumbs->model()->index(4, 0));
    Settle();
    EXPECT_EQ(viewer->PageView()->CurrentPage(), 5);
    EXPECT_EQ(thumbs->SelectedItem(), 4);
    EXPECT_EQ(reported, 1);
    // Clicking empty space keeps one thumbnail selected.
    thumbs->clearSelection();
    Settle();
    ASSERT_EQ(thumbs->selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(thumbs->selectionModel()->selectedIndexes().first().row(), 4);
    EXPECT_EQ(viewer->PageView()->CurrentPage(), 5);
}

TEST_F(PdfViewerTest, FilesThatCannotBeReadOpenEmptyAndSay)
{
    // Kind 2: nothing to load, nothing to say; Save writes nothing.
    {
        CPdfViewerDlg viewer;
        viewer.show();
        Settle();
        EXPECT_EQ(viewer.PageCount(), 0);
        EXPECT_EQ(viewer.PageView()->CurrentPage(), 0);
        desktop.files.AnswerPath(Utf8ToWide((dir / "nothing.pdf").string()));
        viewer.Save();
        EXPECT_FALSE(std::filesystem::exists(dir / "nothing.pdf"));
        EXPECT_TRUE(desktop.messages.Texts().empty());
    }
    // A missing file and bytes that are no PDF are reported.
    {
        CPdfViewerDlg viewer;
        viewer.m_SourceKind = CPdfViewerDlg::FromFile;
        viewer.m_DocumentName = Utf8ToWide((dir / "missing.pdf").string());
        viewer.show();
        Settle();
        EXPECT_EQ(viewer.PageCount(), 0);
    }
    auto broken = Open(QByteArray("%PDF-1.4 nothing more"));
    EXPECT_EQ(broken->PageCount(), 0);
    EXPECT_EQ(broken->Thumbnails()->model()->rowCount(), 0);
    ASSERT_EQ(desktop.messages.Texts().size(), 2u);

    // A file loads by its path.
    const QByteArray pdf = MakeA4Pdf(2);
    kv::test::WriteFileBytes(dir / "Акт 5.pdf", pdf.toStdString());
    CPdfViewerDlg viewer;
    viewer.m_SourceKind = CPdfViewerDlg::FromFile;
    viewer.m_DocumentName = Utf8ToWide((dir / "Акт 5.pdf").string());
    viewer.show();
    Settle();
    EXPECT_EQ(viewer.PageCount(), 2);
}

TEST_F(PdfViewerTest, SaveAndOpenWriteTheDocumentUnchanged)
{
    const QByteArray pdf = MakeA4Pdf(2);
    auto viewer = Open(pdf);
    const std::wstring target = Utf8ToWide((dir / "Акт сверки.pdf").string());
    kv::test::WriteFileBytes(dir / "Акт сверки.pdf", "old");
    desktop.files.AnswerPath(target);
    viewer->findChild<QAction*>(QStringLiteral("32869"))->trigger();
    ASSERT_EQ(desktop.files.asked.size(), 1u);
    const auto& asked = desktop.files.asked.front();
    EXPECT_TRUE(asked.save);
    EXPECT_EQ(asked.initialFileName, L"Акт сверки.pdf");
    EXPECT_EQ(asked.filters.size(), 1u);
    EXPECT_EQ(asked.filters.front().first, L"Pdf файл");
    EXPECT_EQ(asked.filters.front().second, L"*.pdf");
    EXPECT_NE(asked.flags & kv::platform::OFN_OVERWRITEPROMPT, 0u);
    EXPECT_EQ(kv::test::ReadFileBytes(dir / "Акт сверки.pdf"), pdf.toStdString());

    // A file viewer copies its file.
    CPdfViewerDlg fromFile;
    fromFile.m_SourceKind = CPdfViewerDlg::FromFile;
    fromFile.m_DocumentName = target;
    desktop.files.AnswerPath(Utf8ToWide((dir / "copy.pdf").string()));
    fromFile.Save();
    EXPECT_EQ(kv::test::ReadFileBytes(dir / "copy.pdf"), pdf.toStdString());
    // A save that fails says so.
    desktop.files.AnswerPath(Utf8ToWide((dir / "no-such-folder" / "a.pdf").string()));
    fromFile.Save();
    EXPECT_EQ(desktop.messages.Texts().size(), 1u);

    // Open: a private temporary copy goes to the desktop.
    viewer->findChild<QAction*>(QStringLiteral("32870"))->trigger();
    ASSERT_EQ(desktop.opener.Opened().size(), 1u);
    const std::filesystem::path copy(WideToUtf8(desktop.opener.Opened().front()));
    EXPECT_EQ(copy.extension(), ".pdf");
    EXPECT_EQ(kv::test::ModeOf(copy), 0600);
    EXPECT_EQ(kv::test::ReadFileBytes(copy), pdf.toStdString());
    CTemporaryDocuments::Instance().RemoveAll();
    EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(PdfViewerTest, PrintsTheChosenRangeToAPdfFile)
{
    auto viewer = Open(MakePdf({{595, 842}, {842, 595}, {595, 842}, {300, 300}}));
    const auto printer = [this](const std::string& name) {
        auto p = std::make_shared<QPrinter>(QPrinter::HighResolution);
        p->setOutputFormat(QPrinter::PdfFormat);
        p->setOutputFileName(QString::fromStdString((dir / name).string()));
        return p;
    };
    const auto pagesOf = [this](const std::string& name) {
        QPdfDocument printed;
        printed.load(QString::fromStdString((dir / name).string()));
        return printed.pageCount();
    };
    // Cancel prints nothing.
    viewer->findChild<QAction*>(QStringLiteral("32871"))->trigger();
    ASSERT_EQ(desktop.print.asked.size(), 1u);
    EXPECT_EQ(desktop.print.asked[0].pageCount, 4);
    EXPECT_EQ(desktop.print.asked[0].fromPage, 1);
    EXPECT_EQ(desktop.print.asked[0].toPage, 4);
    // Every page.
    kv::platform::PrintDialogAnswer all;
    all.result = kv::platform::IDOK;
    all.printer = printer("all.pdf");
    desktop.print.Answer(all);
    viewer->Print();
    EXPECT_EQ(pagesOf("all.pdf"), 4);
    // Pages 2 to 3: the second (landscape) becomes the first printed page.
    kv::platform::PrintDialogAnswer range;
    range.result = kv::platform::IDOK;
    range.allPages = false;
    range.fromPage = 2;
    range.toPage = 3;
    range.printer = printer("range.pdf");
    desktop.print.Answer(range);
    viewer->Print();
    ASSERT_EQ(pagesOf("range.pdf"), 2);
    QPdfDocument printed;
    printed.load(QString::fromStdString((dir / "range.pdf").string()));
    // Rendered pictures carry no text; the page is a picture of page 2 at the top.
    const QImage sheet = printed.render(0, QSize(210, 297));
    ASSERT_FALSE(sheet.isNull());
    // No printer: the user is told.
    kv::platform::PrintDialogAnswer none;
    none.result = kv::platform::IDOK;
    desktop.print.Answer(none);
    viewer->Print();
    EXPECT_EQ(desktop.messages.Texts(), std::vector<std::wstring>{L"No printer found!"});
    // From 3 to 2: an empty job that still ends.
    CPdfPrint print(viewer->Document());
    auto empty = printer("empty.pdf");
    EXPECT_TRUE(print.PrintPages(*empty, 3, 2));
    EXPECT_TRUE(std::filesystem::exists(dir / "empty.pdf"));
}

TEST_F(PdfViewerTest, PrintedPagesFillTheSheetWidthAtTheTop)
{
    auto viewer = Open(MakePdf({{842, 595}}));
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(QString::fromStdString((dir / "landscape.pdf").string()));
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setPageOrientation(QPageLayout::Portrait);
    CPdfPrint print(viewer->Document());
    ASSERT_TRUE(print.PrintPages(*printer, 1, 1));
    QPdfDocument printed;
    printed.load(QString::fromStdString((dir / "landscape.pdf").string()));
    ASSERT_EQ(printed.pageCount(), 1);
    CPdfPageRenderer renderer(&printed);
    const QImage sheet = renderer.GetPageImage(1, 72, 72);  // on white
    ASSERT_EQ(sheet.height(), 842);
    // The page's dark frame sits in the upper part of the sheet, the lower
    // half stays white.
    const auto darkInRows = [&sheet](int from, int to) {
        int dark = 0;
        for (int y = from; y < to; ++y)
            for (int x = 0; x < sheet.width(); ++x)
                dark += qGray(sheet.pixel(x, y)) < 128 ? 1 : 0;
        return dark;
    };
    EXPECT_GT(darkInRows(0, 421), 500);
    EXPECT_EQ(darkInRows(500, 842), 0);
}

}  // namespace
