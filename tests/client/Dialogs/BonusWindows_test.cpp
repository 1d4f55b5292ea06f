// The bonus view, the banners and the animated image, the about box and the
// service hot keys as windows: over a demo database, the fake portal and the
// fake desktop.
#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QAbstractTextDocumentLayout>
#include <QPageLayout>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>
#include <QUrl>

#include <memory>
#include <string>

#include "Dialogs/AboutDlg.h"
#include "Dialogs/Banners.h"
#include "Dialogs/BonusViewDlg.h"
#include "Dialogs/ImageCxEx.h"
#include "Dialogs/ServiceHotKeysQt.h"
#include "Dialogs/WindowOpeners.h"
#include "KVTablesList.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "client/DbTestEnv.h"
#include "client/rest/PortalTestSupport.h"
#include "fakes/FakeDesktop.h"
#include "rest/KVWebService.h"
#include "support/GridDemoData.h"
#include "support/TimeZoneScope.h"

namespace {

// Finds a child by object name, which for these windows is the control id written in decimal, for
// example "1077". The search covers nested children too. The result is null when no child has that
// name or when the child is not a T, so a wrong widget type looks the same as a missing control.
template <typename T = QWidget>
T* Find(QObject* root, int id)
{
    return root->findChild<T*>(QString::number(id));
}

// A GIF of two 1 x 1 frames (red, blue) with the given delay in hundredths.
QByteArray TwoFrameGif(int delay)
{
    // The length is given because the data holds zero bytes that would end a plain C string. It is
    // 6 bytes of signature, 7 of screen description and 6 for the two palette colours, 19 in all.
    QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff", 19);
    // The application block that makes a GIF loop; its repeat count of 0 means without end.
    gif.append("!\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (const int index : {0, 1}) {
        gif.append("!\xf9\x04\x00", 4);
        // The delay is stored low byte first, so 7 becomes the bytes 07 00.
        gif.append(static_cast<char>(delay & 0xff));
        gif.append(static_cast<char>((delay >> 8) & 0xff));
        gif.append("\x00\x00", 2);
        gif.append(",\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
        // One pixel packed as three 3-bit LZW codes, lowest bits first: clear (4), the palette
        // index, end (5). For index 1 this is 4 + 8 + 320 = 332, or 0x14C, written as the bytes 4C
        // 01.
        const int code = 4 | (index << 3) | (5 << 6);
        // The first byte is the minimum code size, which fixes clear as 4, end as 5 and the code
        // width as 3 bits. The second is the length of the data block that follows, and the zero
        // byte after the data closes the list of blocks.
        gif.append("\x02\x02", 2);
        gif.append(static_cast<char>(code & 0xff));
        gif.append(static_cast<char>((code >> 8) & 0xff));
        gif.append('\x00');
    }
    gif.append(';');
    return gif;
}

// Encodes a single-coloured picture in memory. The buffer writes straight into the byte array, so
// the array holds the whole PNG as soon as the save returns.
QByteArray Png(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

// Drives the image class without any banner around it: a still, the two drawing modes through
// Render, then animations with a zero, a normal and a broken source.
TEST(ImageCxEx, FramesDelaysAndModes)
{
    CImageCxEx still;
    ASSERT_TRUE(still.Decode(Png(40, 10, Qt::green), "PNG"));
    EXPECT_EQ(still.FrameCount(), 1);
    EXPECT_EQ(still.PauseMs(), CImageCxEx::kStillPauseMs);
    QLabel label;
    label.resize(20, 10);
    EXPECT_FALSE(still.Play(&label, 0, 0, 1));
    EXPECT_FALSE(still.IsPlaying());  // a single frame has no timer: the owner draws it
    // Draw takes no widget: it paints into the label handed to Play, even though Play itself
    // returned false.
    EXPECT_TRUE(still.Draw());
    EXPECT_FALSE(label.pixmap().isNull());

    // Mode 2: scaled to the height (80 x 20 for a 20-high window), cut at the window's width.
    CImageCxEx wide;
    QImage halves(40, 10, QImage::Format_ARGB32);
    halves.fill(Qt::red);
    for (int y = 0; y < 10; ++y)
        for (int x = 20; x < 40; ++x)
            halves.setPixelColor(x, y, Qt::blue);
    wide.SetImage(halves);
    // With no widget Play only sets the mode here, and Render then gives the picture for any
    // window size.
    wide.Play(nullptr, 0, 0, 2);
    const QImage cut = wide.Render(QSize(30, 20));
    ASSERT_EQ(cut.size(), QSize(30, 20));
    EXPECT_EQ(cut.pixelColor(5, 10), QColor(Qt::red));
    // After scaling by 2 the red half covers x 0 to 39, so column 29 is still red. Had the picture
    // been squeezed into the 30 columns, blue would begin at 15.
    EXPECT_EQ(cut.pixelColor(29, 10), QColor(Qt::red));  // the blue half lies beyond the cut
    // Mode 0: natural size; the rest of the window stays empty.
    wide.Play(nullptr, 0, 0, 0);
    const QImage natural = wide.Render(QSize(60, 20));
    // Unscaled, the blue half covers x 20 to 39 and y 0 to 9, so (30, 5) is blue while (50, 15)
    // lies outside the picture in both directions and must be transparent.
    EXPECT_EQ(natural.pixelColor(30, 5), QColor(Qt::blue));
    EXPECT_EQ(natural.pixelColor(50, 15).alpha(), 0);

    // An animation with a frame delay of 0 still waits 20 ms between frames.
    CImageCxEx animated;
    ASSERT_TRUE(animated.Decode(TwoFrameGif(0), "GIF"));
    EXPECT_EQ(animated.FrameCount(), 2);
    EXPECT_EQ(animated.FrameDelay(), 0);
    EXPECT_EQ(animated.PauseMs(), CImageCxEx::kMinFrameDelayMs);
    CImageCxEx slow;
    // With a null format the decoder has to recognise the GIF from its bytes. The delay of 7
    // hundredths gives 70 ms, above the minimum, so it is used as it is.
    ASSERT_TRUE(slow.Decode(TwoFrameGif(7), nullptr));
    EXPECT_EQ(slow.PauseMs(), 70);
    QLabel target;
    target.resize(10, 10);
    animated.Play(&target, 0, 0, 1);
    EXPECT_TRUE(animated.IsPlaying());
    // The wait keeps the event loop running, without which the frame timer could not fire. The
    // time limit is generous for slow machines; the frame itself is due after about 20 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return animated.CurrentFrame() == 1; }, 10000));
    EXPECT_FALSE(target.pixmap().isNull());
    animated.Stop();
    EXPECT_FALSE(animated.IsPlaying());
    animated.Play(&target, 0, 0, 1);  // the stop is final
    EXPECT_FALSE(animated.IsPlaying());

    CImageCxEx broken;
    // The signature is right but no screen description or frame follows, so a check of the first
    // bytes alone would accept it. Decode must report failure and leave the object invalid.
    EXPECT_FALSE(broken.Decode(QByteArray("GIF89a but nothing more"), "GIF"));
    EXPECT_FALSE(broken.IsValid());
}

namespace {

// Banner tests over a real database whose BANNER table is emptied first, so that the counts and
// indexes in the tests depend only on the rows put in by Add.
class BannerWidgetTest : public kv::test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        Open(exePath);
        g_pDataBase->exec("delete from BANNER;");
    }
    // Inserts one banner. The id also supplies the GID and the position, so banners are shown in
    // the order of their ids: id 1 is index 0, id 2 is index 1. The display time is 1 for each
    // row; tests pass it by moving the manual clock.
    void Add(int id, const std::string& url, const QByteArray& content)
    {
        SQLite::Statement insert(*g_pDataBase, "insert into BANNER (ID, GID, POSITION, URL_CLICK, DISPLAY_TIME, CONTENT) "
                                               "values (?, ?, ?, ?, 1, ?)");
        insert.bind(1, id);
        insert.bind(2, "G" + std::to_string(id));
        insert.bind(3, std::to_string(id));
        insert.bind(4, url);
        insert.bind(5, content.constData(), static_cast<int>(content.size()));
        insert.exec();
    }

    kv::test::FakeDesktop desktop;
};

}  // namespace

// Walks through three banners, one with a web address, one with a file address and one whose
// picture cannot be decoded, then reloads and stops. Time moves only when the test advances the
// clock, so each banner stays current until its checks are done.
TEST_F(BannerWidgetTest, PicturesChangeOnTheUiThreadAndOnlyWebAddressesOpen)
{
    Add(1, "https://portal.example/action?id=1", Png(120, 40, Qt::red));
    Add(2, "file:///etc/passwd", TwoFrameGif(5));
    Add(3, "javascript:alert(1)", QByteArray("not a picture at all, just bytes"));
    auto clock = std::make_shared<CManualBannerClock>();
    QLabel area;
    area.resize(200, 60);
    CKVBanners banners(&area, resources.get(), g_pDataBase, clock);
    EXPECT_EQ(banners.BannerCount(), 3u);
    EXPECT_FALSE(banners.IsRunning());
    // The spy is connected before Start so that the first change cannot be missed.
    QSignalSpy shown(&banners, &CKVBanners::pictureChanged);
    ASSERT_TRUE(banners.Start());
    // Waiting here runs the event loop of the UI thread, through which the picture change is
    // delivered.
    ASSERT_TRUE(shown.wait(10000));
    ASSERT_NE(banners.CurrentPicture(), nullptr);
    EXPECT_TRUE(banners.CurrentPicture()->IsValid());
    EXPECT_FALSE(area.pixmap().isNull());
    EXPECT_TRUE(banners.OnClick());
    EXPECT_EQ(desktop.opener.Opened(), (std::vector<std::wstring>{L"https://portal.example/action?id=1"}));

    // The second banner: an animation whose address is a local file.
    ASSERT_TRUE(clock->WaitForWaits(1));
    clock->Advance(60000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return banners.CurrentIndex() == 1; }, 10000));
    EXPECT_EQ(banners.CurrentPicture()->FrameCount(), 2);
    EXPECT_TRUE(banners.CurrentPicture()->IsPlaying());
    // The picture plays as usual; only the click is refused, because the address is not a web
    // address.
    EXPECT_FALSE(banners.OnClick());
    // The third: undecodable; nothing drawn, no link opened.
    ASSERT_TRUE(clock->WaitForWaits(2));
    clock->Advance(60000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return banners.CurrentIndex() == 2; }, 10000));
    // The banner still becomes current and has a picture object, but an invalid one. Callers
    // therefore need IsValid as well as the null check.
    EXPECT_FALSE(banners.CurrentPicture()->IsValid());
    EXPECT_FALSE(banners.OnClick());
    // The one entry is from the first banner: neither of the refused clicks reached the desktop.
    EXPECT_EQ(desktop.opener.Opened().size(), 1u);
    EXPECT_NE(Log().find("not an http or https address"), std::string::npos);

    // A reload starts again with the first banner.
    g_pDataBase->exec("delete from BANNER where ID = 1;");
    banners.Reload();
    EXPECT_TRUE(banners.IsRunning());
    EXPECT_EQ(banners.BannerCount(), 2u);
    // Both conditions are needed: the index can be 0 before the new picture has been set. With id
    // 1 gone, index 0 is now the banner with id 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return banners.CurrentIndex() == 0 && banners.CurrentPicture(); }, 10000));
    EXPECT_EQ(banners.GetCurrentUrl(), "file:///etc/passwd");
    banners.Stop();
    EXPECT_FALSE(banners.IsRunning());
    // After Stop there is no current address, so a click has nothing to open and returns false.
    EXPECT_EQ(banners.GetCurrentUrl(), "");
    EXPECT_FALSE(banners.OnClick());
}

// Checks the wiring that AttachBanners makes around plain widgets: logo and flame get their
// pictures at once, while the banner label inside the area shows and reports something only after
// Start.
TEST_F(BannerWidgetTest, TheAttachmentFillsTheBannerAreaLogoAndFlame)
{
    Add(1, "https://portal.example/", Png(50, 20, Qt::blue));
    QWidget window;
    auto* area = new QWidget(&window);
    area->setObjectName(QStringLiteral("BannerArea"));
    area->resize(300, 80);
    auto* logo = new QLabel(QStringLiteral("Logo"), &window);
    logo->resize(100, 40);
    auto* flame = new QLabel(QStringLiteral("F"), &window);
    flame->resize(32, 32);
    std::vector<QString> addresses;
    // AttachBanners has no parameter for the resource archive, so the global pointer has to be set
    // before the call.
    g_pResourceData = resources.get();
    CKVBannerAttachment* attachment =
        AttachBanners(area, logo, flame, [&](const QString& text) { addresses.push_back(text); });
    ASSERT_NE(attachment, nullptr);
    EXPECT_FALSE(logo->pixmap().isNull());
    EXPECT_EQ(logo->text(), QString());
    EXPECT_FALSE(flame->pixmap().isNull());
    // The attachment creates this label inside the area; it was not there before the call.
    ASSERT_NE(Find<CKVBannerLabel>(area, 1002), nullptr);
    QSignalSpy shown(attachment->Banners(), &CKVBanners::pictureChanged);
    attachment->Start();
    ASSERT_TRUE(shown.wait(10000));
    // The signals are emitted directly in place of mouse events. Hovering passes the current
    // address to the callback, and clicking opens it through the desktop.
    Q_EMIT attachment->BannerLabel()->hovered();
    EXPECT_EQ(addresses, (std::vector<QString>{QStringLiteral("https://portal.example/")}));
    Q_EMIT attachment->BannerLabel()->clicked();
    EXPECT_EQ(desktop.opener.Opened().size(), 1u);
    attachment->Reload();
    EXPECT_TRUE(attachment->Banners()->IsRunning());
}

namespace {

// Bonus window tests over the demo data, with a portal that is started only by the tests that
// refresh. The services structure is what each dialog is built from, so it must be complete before
// the dialog is created.
class BonusWindowTest : public kv::test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        Open(exePath);
        // The demo data is laid out relative to the current time, so that actions that end soon
        // still do so on whatever day the tests run.
        ASSERT_TRUE(kv::test::FillGridDemoData(*g_pDataBase, *resources, static_cast<int64_t>(std::time(nullptr))));
        // Company 7 gets two departments and company 8 one. With the entry for all departments
        // this gives combo counts of 3 and 2.
        g_pDataBase->exec("insert into DepartmentList (ID, IdDepartment, IdCompany, Name) values (1, 1, 7, 'Аптека на Ленина'), "
                          "(2, 2, 7, 'Аптека на Мира'), (3, 3, 8, 'Аптека у вокзала');");
        services.db = g_pDataBase;
        services.archive = resources.get();
        services.tables = connection->GetTablesList();
    }
    void TearDown() override
    {
        // The order matters. The service holds pointers to the settings, the archive and the
        // database, so it goes first. The session ids must be read before the portal is destroyed,
        // and the base class tears down last, with those ids already in its list.
        service.reset();
        if (portal)
            for (const std::string& s : portal->IssuedSessions())
                secrets.push_back(s);
        portal.reset();
        DbTest::TearDown();
    }
    // Starts the fake portal and a web service that talks to it. Call it before building the
    // dialog, since it fills in services.webService. The portal is seeded with the same user code
    // and password as the settings, so a log-in succeeds unless a test changes them.
    void StartPortal()
    {
        portal = std::make_unique<kv::fakes::FakePortal>(m_dir / "pki");
        portal->SeedDemoData(settings.userCode, WideToUtf8(settings.password));
        service = std::make_unique<CKVWebService>(&settings, resources.get(), g_pDataBase);
        // The portal uses its own certificate authority, so the client has to be given that file
        // for the connection to be accepted.
        service->m_cURL.m_CaInfo = portal->CaFile().string();
        service->m_cURL.m_TimeOut = 60;
        service->SetExchangeServerUrl(portal->BaseUrl());
        service->SetTablesList(connection->GetTablesList());
        services.webService = service.get();
    }

    kv::test::FakeDesktop desktop;
    CKVBonusViewServices services;
    kv::test::TestPortalSettings settings;
    std::unique_ptr<kv::fakes::FakePortal> portal;
    std::unique_ptr<CKVWebService> service;
};

}  // namespace

// Follows the path from a selection in the upper grid to the rows of the lower grid, then through
// each filter in turn. Every filter is undone before the next, so each row count shows the effect
// of one filter.
TEST_F(BonusWindowTest, BothPagesLoadSearchAndFilter)
{
    CKVBonusViewDlg dialog(0, services);
    dialog.show();
    ASSERT_NE(dialog.Page1(), nullptr);
    ASSERT_NE(dialog.Page2(), nullptr);
    EXPECT_TRUE(dialog.windowTitle().startsWith(QStringLiteral("Накопления - ")));
    auto* tabs = Find<QTabWidget>(&dialog, 1077);
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Начисленные накопления"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Неоплаченные накопления"));

    CKVBonusViewDlgTab1* page1 = dialog.Page1();
    // The first company is already selected when the dialog opens, which is why the lower grid and
    // the combo are filled without a click.
    EXPECT_EQ(page1->UpperGrid()->model()->rowCount(), 2);
    EXPECT_EQ(page1->LowerGrid()->model()->rowCount(), 1);  // ИП Петров
    auto* combo = Find<QComboBox>(page1, 1164);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 2);
    page1->UpperGrid()->selectRow(1);  // ООО Ромашка
    EXPECT_EQ(page1->Model().selectedCompany, 7);
    EXPECT_EQ(page1->LowerGrid()->model()->rowCount(), 3);
    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Все подразделения"));
    // Index 0 stands for all departments, so index 2 is the second department of company 7 and
    // leaves one of the three rows.
    combo->setCurrentIndex(2);
    EXPECT_EQ(page1->LowerGrid()->model()->rowCount(), 1);
    combo->setCurrentIndex(0);

    auto* search = Find<QLineEdit>(page1, 1161);
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->placeholderText(), QStringLiteral("Введите строку для поиска"));
    search->insert(QStringLiteral("в"));
    EXPECT_EQ(page1->LowerGrid()->model()->rowCount(), 3);  // one character: no change
    // The text is inserted at the cursor, so the field now reads "витамины", which is long enough
    // to filter.
    search->insert(QStringLiteral("итамины"));
    EXPECT_EQ(page1->LowerGrid()->model()->rowCount(), 1);
    search->clear();
    EXPECT_EQ(page1->LowerGrid()->model()->rowCount(), 3);

    auto* budget = Find<QCheckBox>(page1, 1287);
    auto* expiring = Find<QCheckBox>(page1, 1288);
    ASSERT_TRUE(budget && expiring);
    // The second box narrows the first one, so it can be used only while the budget box is
    // checked.
    EXPECT_FALSE(expiring->isEnabled());
    budget->click();
    EXPECT_TRUE(expiring->isEnabled());
    EXPECT_EQ(page1->LowerGrid()->model()->rowCount(), 2);
    budget->click();
    EXPECT_FALSE(expiring->isEnabled());
    EXPECT_EQ(page1->LowerGrid()->model()->rowCount(), 3);

    // The description of the selected action.
    page1->LowerGrid()->selectRow(0);
    auto* description = Find<QLabel>(page1, 1160);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->textFormat(), Qt::RichText);
    EXPECT_TRUE(description->text().contains(QStringLiteral("Весенние витамины")));
    // A search that hides the action leaves nothing selected to describe.
    const int name = page1->LowerGrid()->Rows().GetColumnIndex(L"Name");
    // Makes sure that the selected row is the one the next search hides. Otherwise the empty
    // description would prove nothing.
    ASSERT_EQ(page1->LowerGrid()->Rows().GetCellText(0, name), L"Весенние витамины");
    search->insert(QStringLiteral("летний"));
    ASSERT_EQ(page1->LowerGrid()->model()->rowCount(), 1);
    // The selection is dropped rather than moved to the row that is left, and the description is
    // cleared with it.
    EXPECT_EQ(page1->LowerGrid()->SelectedViewRow(), -1);
    EXPECT_TRUE(description->text().isEmpty());
    search->clear();

    CKVBonusViewDlgTab2* page2 = dialog.Page2();
    EXPECT_EQ(page2->UpperGrid()->model()->rowCount(), 2);
    EXPECT_EQ(page2->LowerGrid()->model()->rowCount(), 1);  // Биокад
    page2->UpperGrid()->selectRow(1);
    EXPECT_EQ(page2->LowerGrid()->model()->rowCount(), 2);
    // The search field of page two filters its own lower grid, from two rows to one.
    Find<QLineEdit>(page2, 1268)->insert(QStringLiteral("Петров"));
    EXPECT_EQ(page2->LowerGrid()->model()->rowCount(), 1);

    // Print asks for a printer for page one's details, whichever page shows.
    tabs->setCurrentIndex(1);
    dialog.Action(CKVBonusViewDlg::kCmdPrint)->trigger();
    EXPECT_EQ(desktop.print.asked.size(), 1u);
    EXPECT_EQ(dialog.Action(CKVBonusViewDlg::kCmdPrint)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    EXPECT_EQ(dialog.Action(CKVBonusViewDlg::kCmdRefresh)->shortcut(), QKeySequence(Qt::Key_F5));
}

// Counts the boxes and pictures that the grid shows and compares them with the document built from
// it, so the printout cannot lose a mark or gain a hidden column.
TEST_F(BonusWindowTest, ThePrintoutShowsWhatTheGridShows)
{
    CKVBonusViewDlg dialog(0, services);
    dialog.show();
    CKVBonusViewDlgTab1* page1 = dialog.Page1();
    page1->UpperGrid()->selectRow(1);  // ООО Ромашка: budget actions, one ending soon
    CKVCBCGPGridCtrlEx& grid = *page1->LowerGrid();
    QAbstractItemModel* model = grid.model();
    int checks = 0, unchecked = 0, pictures = 0;
    for (int r = 0; r < model->rowCount(); ++r)
        for (int c = 0; c < model->columnCount(); ++c) {
            // Hidden columns and those without width do not belong in the printout, so their cells
            // must not be counted.
            if (grid.isColumnHidden(c) || grid.columnWidth(c) <= 0)
                continue;
            // Cells without a box give an invalid value here; without this check they would count
            // as unchecked.
            const QVariant check = model->index(r, c).data(Qt::CheckStateRole);
            if (check.isValid())
                (check.toInt() == Qt::Checked ? checks : unchecked) += 1;
            if (!model->index(r, c).data(Qt::DecorationRole).value<QIcon>().isNull())
                ++pictures;
        }
    // At least one box and one picture must exist, or the comparisons below would hold for an
    // empty printout too.
    ASSERT_GT(checks, 0);
    ASSERT_GT(pictures, 0);
    QTextDocument document;
    BuildGridPrintDocument(grid, document);
    const QString text = document.toPlainText();
    EXPECT_EQ(text.count(QChar(0x2611)), checks);  // "Бюджет" and the other boxes as marks
    EXPECT_EQ(text.count(QChar(0x2610)), unchecked);
    const QString html = document.toHtml();
    EXPECT_EQ(html.count(QStringLiteral("<img")), pictures);  // the flames
    // The HTML only names its pictures. This checks that the image behind the name is stored in
    // the document itself.
    const QImage flame = document.resource(QTextDocument::ImageResource, QUrl(QStringLiteral("cell-picture-1"))).value<QImage>();
    EXPECT_FALSE(flame.isNull());
}

namespace {

// Every line a cell's text was broken into, as laid out.
QStringList CellLines(const QTextTableCell& cell)
{
    // The layouts have lines only after the document has been laid out, so the caller must force
    // that first; before it, the list is empty.
    QStringList lines;
    for (QTextBlock block = cell.firstCursorPosition().block(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            lines << block.text().mid(line.textStart(), line.textLength());
        }
        // The blocks of a table follow one another in the document. Without this stop the walk
        // would go on into the next cells.
        if (block == cell.lastCursorPosition().block())
            break;
    }
    return lines;
}

}  // namespace

// The printout on a portrait A4 page: columns share the page as the grid
// shares its width, a word or a date is never cut inside, numbers and dates
// stay on one line, the table fits the page and no column is empty.
TEST_F(BonusWindowTest, ThePrintoutKeepsWordsAndNumbersWholeOnThePage)
{
    // Repeats the checks for both companies, since their different texts and numbers put different
    // demands on the column widths.
    CKVBonusViewDlg dialog(0, services);
    dialog.show();
    for (const int company : {0, 1}) {
        SCOPED_TRACE(company);
        dialog.Page1()->UpperGrid()->selectRow(company);
        CKVCBCGPGridCtrlEx& grid = *dialog.Page1()->LowerGrid();
        ASSERT_GT(grid.model()->rowCount(), 0);
        QTextDocument document;
        BuildGridPrintDocument(grid, document);
        // A4 is 210 x 297 mm; with margins of 20 mm there remain 170 x 257 mm, which at 96 dots
        // per inch is about 642 x 971 pixels.
        const QSizeF page = QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                                        QPageLayout::Millimeter)
                                .paintRectPixels(96)
                                .size();
        FitGridPrintDocument(document, page);
        document.documentLayout()->documentSize();  // lays it out
        EXPECT_LE(document.idealWidth(), page.width());

        QTextTable* table = nullptr;
        // Keeps the first table among the frames and ignores the others.
        for (QTextFrame* frame : document.rootFrame()->childFrames())
            table = table ? table : qobject_cast<QTextTable*>(frame);
        ASSERT_NE(table, nullptr);
        // The extra row is the header.
        ASSERT_EQ(table->rows(), grid.model()->rowCount() + 1);
        const auto widths = table->format().columnWidthConstraints();
        ASSERT_EQ(widths.size(), table->columns());
        for (const QTextLength& width : widths)
            EXPECT_EQ(width.type(), QTextLength::PercentageLength);

        // Matches cells made up of digits, spaces, no-break spaces, number and date punctuation
        // and box marks. "30.01.2017" matches, a cell with any letter does not, and neither does
        // an empty one. The hyphen stands last so that it means itself and not a range.
        const QRegularExpression unbroken(QStringLiteral("^[0-9 \u00a0.,:\u2610\u2611-]+$"));
        for (int c = 0; c < table->columns(); ++c) {
            bool filled = false;
            for (int r = 0; r < table->rows(); ++r) {
                const QStringList lines = CellLines(table->cellAt(r, c));
                const QString whole = lines.join(QString());
                // A picture appears in the text as the object replacement character, so a column
                // that holds nothing but flames still counts as filled.
                filled = filled || !whole.trimmed().isEmpty() || whole.contains(QChar::ObjectReplacementCharacter);
                // A line ends between words, never inside one.
                for (int i = 0; i + 1 < lines.size(); ++i) {
                    // The space at a break stays at the end of the line before it. "Весенние "
                    // followed by "витамины" passes, while "Весен" followed by "ние" fails. The
                    // last line is not tested, as no break follows it.
                    EXPECT_TRUE(lines[i].endsWith(QLatin1Char(' ')) || lines[i].endsWith(QLatin1Char('-')))
                        << "row " << r << " column " << c << ": \"" << lines.join(QLatin1Char('|')).toStdString() << '"';
                }
                // A number, sum or date is one line.
                if (r > 0 && unbroken.match(whole).hasMatch()) {
                    // Row 0 is left out because it holds the column titles.
                    EXPECT_EQ(lines.size(), 1)
                        << "row " << r << " column " << c << ": \"" << lines.join(QLatin1Char('|')).toStdString() << '"';
                }
            }
            EXPECT_TRUE(filled) << "column " << c << " is empty";
        }
    }
}

TEST_F(BonusWindowTest, StartModeOneOpensWithBothFilters)
{
    CKVBonusViewDlg dialog(1, services);
    // The dialog has not been shown yet: the start mode is applied by the constructor.
    EXPECT_TRUE(Find<QCheckBox>(dialog.Page1(), 1287)->isChecked());
    EXPECT_TRUE(Find<QCheckBox>(dialog.Page1(), 1288)->isChecked());
    EXPECT_EQ(dialog.Page1()->LowerGrid()->model()->rowCount(), 1);  // ends in five days
}

TEST_F(BonusWindowTest, RefreshRunsOnAWorkerAndReloadsBothPages)
{
    StartPortal();
    // With the table emptied, any row seen after the refresh must have come from the portal.
    g_pDataBase->exec("delete from BonusDetailEx;");
    CKVBonusViewDlg dialog(0, services);
    dialog.show();
    EXPECT_EQ(dialog.Page1()->UpperGrid()->model()->rowCount(), 0);
    QSignalSpy handled(&dialog, &CKVBonusViewDlg::refreshHandled);
    QSignalSpy stopped(&dialog, &CKVBonusViewDlg::animationStopped);
    dialog.Action(CKVBonusViewDlg::kCmdRefresh)->trigger();
    // The guard is taken before trigger returns, not later on the worker, so there is no gap in
    // which a second run could start.
    EXPECT_TRUE(CPortalRunGuard::Instance().IsHeld());
    dialog.Action(CKVBonusViewDlg::kCmdRefresh)->trigger();  // a second start is refused
    ASSERT_TRUE(handled.wait(120000));
    EXPECT_EQ(handled.at(0).at(0).toInt(), BonusRefreshResult::Succeeded);
    // The guard is already free when refreshHandled arrives, so a new run may start from there.
    EXPECT_FALSE(CPortalRunGuard::Instance().IsHeld());
    EXPECT_GT(dialog.Page1()->UpperGrid()->model()->rowCount(), 0);
    // The animation may have stopped while the test was waiting for refreshHandled. Waiting for a
    // further signal would then run into the time limit, so the count is looked at first.
    ASSERT_TRUE(stopped.count() > 0 || stopped.wait(10000));
    EXPECT_EQ(dialog.RefreshImage(), 0);
    EXPECT_TRUE(Find<QWidget>(&dialog, 1074)->isEnabled());
    // The refused second start gave no message, unlike a refusal caused by some other run.
    EXPECT_TRUE(desktop.messages.Shown().empty());
    size_t logIns = 0;
    for (const auto& request : portal->Requests())
        logIns += request.path == "/Login";
    // Exactly one log-in shows that the second trigger never got as far as the portal.
    EXPECT_EQ(logIns, 1u);
}

TEST_F(BonusWindowTest, ARefreshIsRefusedWhileAnotherPortalRunHoldsTheGuard)
{
    StartPortal();
    CKVBonusViewDlg dialog(0, services);
    {
        // The ticket holds the guard until the end of this block, in the place of a data exchange.
        // Its text is what the refusal message must show to the user.
        CPortalRunTicket exchange(L"обмен данными");
        ASSERT_TRUE(exchange.Taken());
        dialog.Action(CKVBonusViewDlg::kCmdRefresh)->trigger();
        EXPECT_FALSE(dialog.IsBusy());
    }
    ASSERT_EQ(desktop.messages.Shown().size(), 1u);
    EXPECT_NE(desktop.messages.Shown()[0].text.find(L"обмен данными"), std::wstring::npos);
    // The refusal comes before any traffic: not even a log-in was tried.
    EXPECT_TRUE(portal->Requests().empty());
}

TEST_F(BonusWindowTest, AFailedLogInShowsThePortalError)
{
    StartPortal();
    // The service was given a pointer to the settings, so the change takes effect at its next
    // log-in, while the portal keeps the password it was seeded with.
    settings.password = L"неверный";
    CKVBonusViewDlg dialog(0, services);
    dialog.show();
    const int rows = dialog.Page1()->UpperGrid()->model()->rowCount();
    QSignalSpy handled(&dialog, &CKVBonusViewDlg::refreshHandled);
    dialog.Action(CKVBonusViewDlg::kCmdRefresh)->trigger();
    ASSERT_TRUE(handled.wait(120000));
    EXPECT_EQ(handled.at(0).at(0).toInt(), BonusRefreshResult::NotLoggedIn);
    ASSERT_EQ(desktop.messages.Shown().size(), 1u);
    EXPECT_EQ(desktop.messages.Shown()[0].caption, L"Произошла ошибка.");
    // A refresh that fails at the log-in must leave the rows already shown as they were.
    EXPECT_EQ(dialog.Page1()->UpperGrid()->model()->rowCount(), rows);
    // The dialog can still be busy for a moment after refreshHandled, so the end is waited for,
    // not assumed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.IsBusy(); }, 10000));
    EXPECT_TRUE(Find<QWidget>(&dialog, 1074)->isEnabled());
}

// Checks that the texts are built from the links passed in, and that a link opens through the
// desktop.
TEST(AboutBox, VersionLinksAndLogo)
{
    kv::test::FakeDesktop desktop;
    CKVAboutLinks links;
    links.siteName = L"portal.example";
    links.siteUrl = L"https://portal.example/";
    CKVAboutDlg dialog(nullptr, links);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("О проекте Колване"));
    EXPECT_EQ(Find<QLabel>(&dialog, 1179)->text(), QStringLiteral("Программа для обмена данными с сайтом portal.example "));
    EXPECT_TRUE(Find<QLabel>(&dialog, 1181)->text().contains(QStringLiteral(" (дата сборки: ")));
    EXPECT_TRUE(Find<QLabel>(&dialog, 1176)->text().contains(QStringLiteral("https://portal.example/")));
    EXPECT_EQ(Find<QLabel>(&dialog, 1177)->toolTip(), QStringLiteral("Связаться с нами по электронной почте"));
    // Emitting the signal stands for a click on the link.
    Q_EMIT Find<QLabel>(&dialog, 1176)->linkActivated(QStringLiteral("https://portal.example/"));
    EXPECT_EQ(desktop.opener.Opened(), (std::vector<std::wstring>{L"https://portal.example/"}));
    ASSERT_NE(dialog.Logo(), nullptr);
    EXPECT_FALSE(Find<QLabel>(&dialog, 1180)->pixmap().isNull());
    // The logo is scaled to the height of its label.
    EXPECT_EQ(Find<QLabel>(&dialog, 1180)->pixmap().height(), Find<QLabel>(&dialog, 1180)->height());
}

TEST(AboutBox, VersionText)
{
    // A build time of 0 means that it is unknown, and the part with the date is left out.
    EXPECT_EQ(AboutVersionText(L"3.62.0.1", 0), L"3.62.0.1");
    // The date is written in local time, so the zone must be fixed before the call. In UTC,
    // 1485785100 is 14:05 on 30 January 2017; elsewhere the hour would differ.
    kv::test::TimeZoneScope zone("UTC");
    EXPECT_EQ(AboutVersionText(L"1.2.3.4", 1485785100), L"1.2.3.4 (дата сборки: 30.01.2017 14:05:00)");
}

TEST(ServiceHotKeysWidget, TheFiveKeysAreShortcutsOfTheWindow)
{
    kv::test::FakeDesktop desktop;
    QWidget window;
    CServiceHotKeys::Context context;
    context.parent = &window;
    int edits = 0;
    // The keys object is handed over to the window side, and the plain pointer that comes back is
    // only for looking at it. The callback counts its calls and returns false, so no edit is
    // carried out.
    CServiceHotKeys* keys = InstallServiceHotKeys(
        &window, std::make_unique<CServiceHotKeys>(context, [&](std::wstring&) {
            ++edits;
            return false;
        }));
    ASSERT_NE(keys, nullptr);
    const struct {
        int id;
        Qt::Key key;
    } table[] = {{32832, Qt::Key_C}, {32913, Qt::Key_U}, {32915, Qt::Key_E}, {32921, Qt::Key_S}, {32917, Qt::Key_K}};
    // Each shortcut is found by its command id, which is also its object name, and must combine
    // Ctrl, Alt and Shift with its letter.
    for (const auto& entry : table) {
        auto* shortcut = Find<QShortcut>(&window, entry.id);
        ASSERT_NE(shortcut, nullptr) << entry.id;
        EXPECT_EQ(shortcut->key(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | entry.key));
    }
    Q_EMIT Find<QShortcut>(&window, 32917)->activated();  // nothing
    EXPECT_TRUE(desktop.messages.Shown().empty());
    EXPECT_EQ(edits, 0);
    // This command asks for confirmation first; the fake desktop records the question.
    Q_EMIT Find<QShortcut>(&window, 32913)->activated();
    ASSERT_EQ(desktop.messages.Shown().size(), 1u);
    EXPECT_EQ(desktop.messages.Shown()[0].caption, L"Подтвердите действие");
    // This one goes to the edit callback, which is how the counter gets to 1.
    Q_EMIT Find<QShortcut>(&window, 32921)->activated();
    EXPECT_EQ(edits, 1);
}

TEST(ProgramWindows, BonusesAndAboutAreRegistered)
{
    RegisterProgramWindows();
    EXPECT_TRUE(static_cast<bool>(WindowOpeners().openBonuses));
    EXPECT_TRUE(static_cast<bool>(WindowOpeners().openAbout));
    // The openers are shared by the whole process, so they are emptied again to keep later tests
    // from seeing this registration.
    WindowOpeners() = CKVWindowOpeners();
}
