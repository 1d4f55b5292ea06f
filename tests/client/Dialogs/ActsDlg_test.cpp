// The acts window's wiring: what it shows when it opens, the filters through
// its controls, the keys, the documents through the PDF viewer, the export,
// and the refresh and the signing on workers under the portal-run guard.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

#include <ctime>
#include <functional>
#include <cwchar>

#include "Dialogs/ActsDlg.h"
#include "Dialogs/DatePicker.h"
#include "Dialogs/PdfViewer.h"
#include "Dialogs/WindowOpeners.h"
#include "client/Dialogs/acts/ActsTestSupport.h"
#include "client/rest/PortalTestSupport.h"
#include "fakes/FakeDesktop.h"
#include "fakes/FakePortal.h"
#include "rest/KVWebService.h"
#include "support/PdfSamples.h"
#include "support/GridClicks.h"
#include "support/ReadsRefused.h"
#include "shared/TextConv.h"
#include "support/TimeZoneScope.h"

namespace {

using kv::test::ClickGridHeader;
using kv::test::ClickGridRow;

using kv::fakes::FakeSbis;

template <typename T = QWidget>
T* Find(QWidget* root, int id)
{
    return root->findChild<T*>(QString::number(id));
}

class ActsDlgTest : public ::testing::Test {
protected:
    std::unique_ptr<CKVActsDlg> Open()
    {
        CKVActsServices services;
        services.settings = edi.settings.get();
        services.store = edi.store.get();
        services.db = data.db.get();
        services.resources = &data.archive;
        services.web = web.get();
        const std::string ca = edi.fake->CaFile().string();
        services.prepareSbis = [ca](CSbisService& s) { s.m_cURL.m_CaInfo = ca; };
        services.runViewer = [this](CPdfViewerDlg& viewer) {
            viewer.show();
            QApplication::processEvents();
            viewed.push_back({viewer.m_DocumentName, viewer.m_Caption, viewer.PageCount()});
            viewer.close();
        };
        auto dialog = std::make_unique<CKVActsDlg>(nullptr, services);
        dialog->show();
        QApplication::processEvents();
        return dialog;
    }
    // Lets the worker finish and its result arrive.
    static void WaitForWork(CKVActsDlg& dialog)
    {
        QElapsedTimer guard;
        guard.start();
        while (dialog.IsWorking() && guard.elapsed() < 120000)
            QTest::qWait(5);
        ASSERT_FALSE(dialog.IsWorking());
        QApplication::processEvents();
    }
    int RowOf(CKVActsDlg& dialog, const std::wstring& number)
    {
        CKVGridData& rows = dialog.MainGrid()->Rows();
        for (int row = 0; row < rows.viewRowCount; ++row)
            if (rows.GetCellText(row, rows.GetColumnIndex(L"DocNum")) == number)
                return row;
        return -1;
    }
    // The act's PDF: a readable one of the pages given.
    void PutActPdf(const char* guid, int pages)
    {
        const QByteArray pdf = kv::test::MakeA4Pdf(pages);
        SQLite::Statement put(*data.db, "update ProdActPdf set Data = ? where guidProdAct = ?");
        put.bind(1, pdf.constData(), static_cast<int>(pdf.size()));
        put.bind(2, guid);
        put.exec();
    }
    void Select(CKVActsDlg& dialog, const std::wstring& number)
    {
        const int row = RowOf(dialog, number);
        ASSERT_GE(row, 0);
        dialog.MainGrid()->selectRow(row);
        QApplication::processEvents();
    }

    struct Viewed {
        std::wstring name, caption;
        int pages;
    };
    kv::test::TimeZoneScope zone{"UTC"};
    kv::test::FakeDesktop desktop;
    kv::test::ActsData data;
    kv::test::EdiSide edi{data.dir / "pki"};
    std::unique_ptr<CKVWebService> web;
    std::vector<Viewed> viewed;
};

TEST_F(ActsDlgTest, OpensWithTheActsAndTheFirstSelected)
{
    auto dialog = Open();
    EXPECT_TRUE(dialog->windowTitle().contains(QStringLiteral("Акты")));
    EXPECT_EQ(dialog->MainGrid()->Model()->rowCount(), 6);
    EXPECT_EQ(Find<QComboBox>(dialog.get(), 1089)->count(), 3);
    EXPECT_EQ(Find<QComboBox>(dialog.get(), 1089)->itemText(0), QStringLiteral("Все контрагенты"));
    EXPECT_EQ(Find<QComboBox>(dialog.get(), 1087)->currentIndex(), 0);
    EXPECT_EQ(dialog->MainGrid()->SelectedViewRow(), 0);
    const struct {
        int id;
        const char* text;
        QKeySequence key;
    } commands[] = {{32789, "&Обновить\tF5", QKeySequence(Qt::Key_F5)},
                    {32797, "Подписать", {}},
                    {32800, "Печать", {}},
                    {32799, "Счет-фактура", {}},
                    {32895, "Экспорт", QKeySequence(Qt::CTRL | Qt::Key_E)}};
    for (const auto& c : commands) {
        QAction* action = Find<QAction>(dialog.get(), c.id);
        ASSERT_NE(action, nullptr) << c.id;
        EXPECT_EQ(action->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(action->shortcut(), c.key);
    }
    Select(*dialog, L"18");
    EXPECT_TRUE(Find<QAction>(dialog.get(), 32797)->isEnabled());
    EXPECT_EQ(dialog->StatusLine()->text(),
              QStringLiteral("Для зачисления суммы накоплений на ваш банковский счет необходимо подписать акт"));
    EXPECT_EQ(dialog->StatusLine()->palette().color(QPalette::WindowText), QColor(Qt::red));
    Select(*dialog, L"17");
    EXPECT_FALSE(Find<QAction>(dialog.get(), 32797)->isEnabled());
    EXPECT_EQ(dialog->StatusLine()->palette().color(QPalette::WindowText), QColor(Qt::blue));
}

TEST_F(ActsDlgTest, FiltersThroughTheControlsAndKeys)
{
    auto dialog = Open();
    Find<QComboBox>(dialog.get(), 1087)->setCurrentIndex(3);
    EXPECT_EQ(dialog->MainGrid()->Model()->rowCount(), 2);
    Find<QComboBox>(dialog.get(), 1089)->setCurrentIndex(1);  // ИП Петров
    EXPECT_EQ(dialog->MainGrid()->Model()->rowCount(), 1);
    CKVActRecord act;
    ASSERT_TRUE(dialog->Model().GetSelectedAct(act));  // the shown act is the selected one
    EXPECT_EQ(act.Gid, L"A2");
    Find<QComboBox>(dialog.get(), 1087)->setCurrentIndex(0);
    Find<QComboBox>(dialog.get(), 1089)->setCurrentIndex(0);
    auto* to = Find<CKVBCGPDateTimeCtrlEx>(dialog.get(), 1189);
    to->SetDate(QDate(2024, 3, 10));
    QTest::mouseClick(to->CheckBox(), Qt::LeftButton);
    EXPECT_TRUE(to->IsChecked());
    EXPECT_EQ(dialog->MainGrid()->Model()->rowCount(), 3);  // the 10th counts whole
    QTest::mouseClick(to->CheckBox(), Qt::LeftButton);
    EXPECT_EQ(dialog->MainGrid()->Model()->rowCount(), 6);

    // Enter in a combo box and Esc do not close; Enter on the close button does.
    Find<QComboBox>(dialog.get(), 1087)->setFocus();
    QTest::keyClick(Find<QComboBox>(dialog.get(), 1087), Qt::Key_Return);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());
    auto* close = Find<QPushButton>(dialog.get(), 1279);
    close->setFocus();
    QTest::keyClick(close, Qt::Key_Return);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(ActsDlgTest, PrintShowsTheDocumentAndStampsTheActOnce)
{
    PutActPdf("A2", 2);
    auto dialog = Open();
    Select(*dialog, L"18");
    Find<QAction>(dialog.get(), 32800)->trigger();
    ASSERT_EQ(viewed.size(), 1u);
    EXPECT_EQ(viewed[0].name, L"Акт__№18_от_2024-03-05_ИП Петров.pdf");
    EXPECT_EQ(viewed[0].caption, L"Акт №18 от 2024-03-05 ИП Петров");
    EXPECT_EQ(viewed[0].pages, 2);
    const auto printedDate = [&] {
        return data.db->execAndGet("select ifnull(PrintedDate, 0) from ProdActList where GuidProdAct = 'A2'").getInt64();
    };
    EXPECT_GT(printedDate(), 0);
    // The list still says "not printed": printing again stamps again.
    data.db->exec("update ProdActList set PrintedDate = 1 where GuidProdAct = 'A2'");
    Find<QAction>(dialog.get(), 32800)->trigger();
    EXPECT_GT(printedDate(), 1);
    // Reloaded with the mark: no more stamps.
    dialog->Model().ReloadActs();
    Select(*dialog, L"18");
    data.db->exec("update ProdActList set PrintedDate = 1 where GuidProdAct = 'A2'");
    Find<QAction>(dialog.get(), 32800)->trigger();
    EXPECT_EQ(printedDate(), 1);

    // No invoice: the box, no viewer.
    Find<QAction>(dialog.get(), 32799)->trigger();
    EXPECT_EQ(viewed.size(), 3u);
    EXPECT_EQ(desktop.messages.Texts(), std::vector<std::wstring>{L"Данные отсутствуют, не возможно отобразить."});
}

// An act whose documents the refresh still waits for: printing or showing it
// says they are awaited and come by themselves; an act not awaited says its
// document is missing. Nothing is shown or stamped.
TEST_F(ActsDlgTest, PrintingAnActWhoseDocumentsAreAwaitedSaysSo)
{
    const struct {
        const char* name;
        bool awaited;
        const wchar_t* told;
    } cases[] = {
        {"awaited", true, L"Документы акта ещё не получены с портала. Они загрузятся сами"},
        {"not awaited", false, L"Данные отсутствуют, не возможно отобразить."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data.db->exec("create table if not exists GUID_CACHE (ID INTEGER PRIMARY KEY, GUID TEXT, TABLENAME TEXT)");
        data.db->exec("delete from GUID_CACHE");
        data.db->exec("update ProdActPdf set Data = NULL where guidProdAct = 'A2'");
        if (c.awaited)
            data.db->exec("insert into GUID_CACHE (GUID, TABLENAME) values ('A2', 'ProdActList')");
        const size_t shown = desktop.messages.Texts().size();
        auto dialog = Open();
        Select(*dialog, L"18");
        Find<QAction>(dialog.get(), 32800)->trigger();
        EXPECT_TRUE(viewed.empty());
        const auto texts = desktop.messages.Texts();
        ASSERT_EQ(texts.size(), shown + 1);
        EXPECT_EQ(texts.back().rfind(c.told, 0), 0u) << WideToUtf8(texts.back());
        EXPECT_EQ(data.db->execAndGet("select ifnull(PrintedDate, 0) from ProdActList where GuidProdAct = 'A2'")
                      .getInt64(),
                  0);
    }
}

// The print date the database refuses: the document is still shown, and the
// box says in Russian what was not saved.
TEST_F(ActsDlgTest, APrintDateTheDatabaseRefusesIsToldInRussian)
{
    PutActPdf("A2", 1);
    auto dialog = Open();
    Select(*dialog, L"18");
    data.db->exec("PRAGMA query_only = 1");
    Find<QAction>(dialog.get(), 32800)->trigger();
    data.db->exec("PRAGMA query_only = 0");
    EXPECT_EQ(viewed.size(), 1u);
    EXPECT_EQ(desktop.messages.Texts(),
              std::vector<std::wstring>{L"Не удалось записать дату печати акта: база данных программы открыта только "
                                        L"для чтения (нет права записи в папку данных программы или в её файл). "
                                        L"Подробности записаны в журнал программы."});
    EXPECT_EQ(data.db->execAndGet("select ifnull(PrintedDate, 0) from ProdActList where GuidProdAct = 'A2'").getInt64(), 0);
}

// Whatever the database refuses while the acts window works (the act's
// data on selecting it, its documents, the export) is told in Russian: what
// could not be done, and that the details are in the log; SQLite's own text
// is not shown.
TEST_F(ActsDlgTest, ReadsTheDatabaseRefusesAreToldInRussian)
{
    PutActPdf("A2", 1);
    const std::wstring edi = Utf8ToWide((data.dir / "refused.xml").string());
    const struct {
        const char* name;
        std::function<void(CKVActsDlg&)> command;
        std::wstring text;  // what the box begins with
    } cases[] = {
        {"selecting an act", [this](CKVActsDlg& d) { Select(d, L"18"); }, L"Не удалось прочитать данные акта"},
        {"Печать",
         [](CKVActsDlg& d) { Find<QAction>(&d, 32800)->trigger(); },
         L"Не удалось прочитать документ акта"},
        {"Счет-фактура", [](CKVActsDlg& d) { Find<QAction>(&d, 32799)->trigger(); },
         L"Не удалось прочитать документ акта"},
        {"Экспорт",
         [&](CKVActsDlg& d) {
             desktop.files.AnswerPath(edi, 1);
             Find<QAction>(&d, 32895)->trigger();
         },
         L"Не удалось сохранить файл " + edi},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dialog = Open();
        // Selecting it is a case of its own; the others work on it.
        Select(*dialog, std::string(c.name) == "selecting an act" ? L"17" : L"18");
        kv::test::ExpectOneRefusedReadBox(
            kv::test::BoxesWithReadsRefused(*data.db, desktop.messages, [&] { c.command(*dialog); }), c.text);
        EXPECT_TRUE(viewed.empty());
    }
}

TEST_F(ActsDlgTest, ExportInBothForms)
{
    auto dialog = Open();
    Select(*dialog, L"18");
    const std::wstring edi = Utf8ToWide((data.dir / "edi.xml").string());
    desktop.files.AnswerPath(edi, 1);
    Find<QAction>(dialog.get(), 32895)->trigger();
    ASSERT_EQ(desktop.files.asked.size(), 1u);
    const auto& asked = desktop.files.asked[0];
    EXPECT_EQ(asked.initialFileName, L"Акт__№18_от_2024-03-05_ИП Петров");
    ASSERT_EQ(asked.filters.size(), 2u);
    EXPECT_EQ(asked.filters[0].first, L"Xml файл для СБИС");
    EXPECT_EQ(asked.filters[1].first, L"Универсальный xml файл");
    EXPECT_EQ(asked.flags, 43010u);
    EXPECT_EQ(kv::test::ReadFileBytes(data.dir / "edi.xml"), "<Файл ИдФайл=\"A2\"/>");
    desktop.files.AnswerPath(Utf8ToWide((data.dir / "universal").string()), 2);
    Find<QAction>(dialog.get(), 32895)->trigger();
    const std::string universal = kv::test::ReadFileBytes(data.dir / "universal.xml");
    EXPECT_NE(universal.find("<Act Number=\"18\" Date=\"2024-03-05\" Sum=\"3150.00\" SumVat=\"-0.50\" />"),
              std::string::npos)
        << universal;
    EXPECT_NE(universal.find("<Recipient Name=\"ИП Петров\" INN=\"770987654321\" KPP=\"\" />"), std::string::npos);
    EXPECT_TRUE(desktop.messages.Texts().empty());
}

TEST_F(ActsDlgTest, CommandsWorkOnTheActSelectedWhenTheyRun)
{
    auto dialog = Open();
    CKVActsMainGrid& grid = *dialog->MainGrid();
    ClickGridRow(grid, RowOf(*dialog, L"18"));  // waiting to be signed
    ASSERT_EQ(RowOf(*dialog, L"18"), 4);
    const QString askToSign = dialog->StatusLine()->text();

    // Sorted by number: the act moves up and stays the selected one.
    ClickGridHeader(grid, grid.Rows().GetColumnIndex(L"DocNum"));
    ASSERT_EQ(RowOf(*dialog, L"18"), 1);
    EXPECT_EQ(grid.SelectedViewRow(), 1);
    EXPECT_EQ(dialog->StatusLine()->text(), askToSign);
    EXPECT_TRUE(Find<QAction>(dialog.get(), 32797)->isEnabled());

    // "Экспорт" and "Подписать" take that act, not the one now at its old row.
    desktop.files.AnswerPath(Utf8ToWide((data.dir / "edi.xml").string()), 1);
    Find<QAction>(dialog.get(), 32895)->trigger();
    EXPECT_EQ(kv::test::ReadFileBytes(data.dir / "edi.xml"), "<Файл ИдФайл=\"A2\"/>");
    Find<QAction>(dialog.get(), 32797)->trigger();
    WaitForWork(*dialog);
    const auto signedDate = [&](const char* gid) {
        return data.db->execAndGet(std::string("select ifnull(SignedDate, 0) from ProdActList where GuidProdAct = '") +
                                   gid + "'")
            .getInt64();
    };
    EXPECT_GT(signedDate("A2"), 0);
    EXPECT_EQ(signedDate("A5"), 0);  // the act at the old row

    // A filter that hides the selected act moves the selection to an act it
    // shows; the commands follow.
    ClickGridRow(grid, RowOf(*dialog, L"22"));
    Find<QComboBox>(dialog.get(), 1089)->setCurrentIndex(1);  // ИП Петров: 22 is not his
    ASSERT_GE(grid.SelectedViewRow(), 0);
    CKVActRecord act;
    ASSERT_TRUE(dialog->Model().GetSelectedAct(act));
    EXPECT_EQ(act.CompanyName, L"ИП Петров");
    EXPECT_EQ(grid.Rows().GetCellText(grid.SelectedViewRow(), grid.Rows().GetColumnIndex(L"Gid")), act.Gid);
}

// The window in a zone three hours east of Greenwich (the resource archive
// was opened in the fixture's zone before).
class ActsDlgInMoscow : public ActsDlgTest {
protected:
    kv::test::TimeZoneScope moscow{"Europe/Moscow"};
};

TEST_F(ActsDlgInMoscow, DatesAreStampedAsThePortalKeepsItsTimes)
{
    // The sign and print dates are the digits of the local clock, like the
    // portal's times, so that the grid shows them as they stand.
    PutActPdf("A2", 1);
    auto dialog = Open();
    Select(*dialog, L"18");
    const int64_t clock = static_cast<int64_t>(std::time(nullptr)) + 3 * 3600;
    Find<QAction>(dialog.get(), 32800)->trigger();
    ASSERT_EQ(viewed.size(), 1u);
    Find<QAction>(dialog.get(), 32797)->trigger();
    WaitForWork(*dialog);
    const auto stamp = [&](const char* column) {
        return static_cast<double>(
            data.db->execAndGet(std::string("select ifnull(") + column + ", 0) from ProdActList where GuidProdAct = 'A2'")
                .getInt64());
    };
    EXPECT_NEAR(stamp("PrintedDate"), static_cast<double>(clock), 120.0);
    EXPECT_NEAR(stamp("SignedDate"), static_cast<double>(clock), 120.0);
    // The grid shows the local day of the signing.
    const int row = RowOf(*dialog, L"18");
    ASSERT_GE(row, 0);
    CKVGridData& rows = dialog->MainGrid()->Rows();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    wchar_t today[16];
    std::wcsftime(today, 16, L"%d.%m.%Y", &local);
    EXPECT_EQ(rows.GetCellText(row, rows.GetColumnIndex(L"SignedDate")), today);
}

TEST_F(ActsDlgTest, NoSelectedActNoCommand)
{
    auto dialog = Open();
    CKVActsMainGrid& grid = *dialog->MainGrid();
    const int row = RowOf(*dialog, L"18");
    ClickGridRow(grid, row);
    ASSERT_TRUE(Find<QAction>(dialog.get(), 32797)->isEnabled());
    ClickGridRow(grid, row, Qt::ControlModifier);  // deselected
    EXPECT_EQ(grid.SelectedViewRow(), -1);
    for (int id : {32797, 32800, 32799, 32895})
        EXPECT_FALSE(Find<QAction>(dialog.get(), id)->isEnabled()) << id;
    EXPECT_EQ(dialog->DetailsGrid()->Model()->rowCount(), 0);
    // Run anyway (a key or a stale button): nothing happens.
    dialog->OnExport();
    dialog->OnPrintAct();
    dialog->OnSign();
    EXPECT_TRUE(desktop.files.asked.empty());
    EXPECT_TRUE(viewed.empty());
    EXPECT_FALSE(dialog->IsWorking());
    // A sort brings no selection back.
    ClickGridHeader(grid, grid.Rows().GetColumnIndex(L"DocNum"));
    EXPECT_EQ(grid.SelectedViewRow(), -1);
    EXPECT_FALSE(Find<QAction>(dialog.get(), 32895)->isEnabled());
    // Selected again: on.
    ClickGridRow(grid, 0);
    EXPECT_TRUE(Find<QAction>(dialog.get(), 32895)->isEnabled());
}

TEST_F(ActsDlgTest, SigningRunsOnAWorkerAndReportsBack)
{
    auto dialog = Open();
    Select(*dialog, L"18");
    // Another portal run holds the guard: refused, the service is not asked.
    {
        CPortalRunTicket other(L"обмен данными");
        ASSERT_TRUE(other.Taken());
        Find<QAction>(dialog.get(), 32797)->trigger();
        EXPECT_FALSE(dialog->IsWorking());
        ASSERT_EQ(desktop.messages.Texts().size(), 1u);
        EXPECT_NE(desktop.messages.Texts()[0].find(L"обмен данными"), std::wstring::npos);
        EXPECT_TRUE(edi.fake->Calls().empty());
    }
    Find<QAction>(dialog.get(), 32797)->trigger();
    EXPECT_TRUE(dialog->IsWorking());
    EXPECT_FALSE(Find<QPushButton>(dialog.get(), 1279)->isEnabled());
    EXPECT_FALSE(CPortalRunTicket(L"другое").Taken());
    WaitForWork(*dialog);
    const auto shown = desktop.messages.Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].text, L"Документ успешно подписан. Дождитесь факта подтверждения подписания.");
    EXPECT_EQ(shown[1].caption, L"Статус подписания акта");
    EXPECT_EQ(shown[1].icon, kv::platform::eMessageIcon::Information);
    EXPECT_GT(data.db->execAndGet("select SignedDate from ProdActList where GuidProdAct = 'A2'").getInt64(), 0);
    EXPECT_EQ(dialog->MainGrid()->SelectedViewRow(), 0);  // reloaded, the first act selected
    EXPECT_TRUE(Find<QPushButton>(dialog.get(), 1279)->isEnabled());
    EXPECT_FALSE(CPortalRunGuard::Instance().IsHeld());

    // A refusal of the service: the error icon.
    Select(*dialog, L"22");
    edi.fake->SetFault(FakeSbis::kExecuteMethod, FakeSbis::Fault::Rpc(500, FakeSbis::kInternalError, "Сбой"));
    Find<QAction>(dialog.get(), 32797)->trigger();
    WaitForWork(*dialog);
    ASSERT_EQ(desktop.messages.Shown().size(), 3u);
    EXPECT_EQ(desktop.messages.Shown()[2].icon, kv::platform::eMessageIcon::Error);
    EXPECT_EQ(desktop.messages.Shown()[2].text.rfind(L"Ошибка при подписании документа\n", 0), 0u);
}

TEST_F(ActsDlgTest, AFailedRefreshTellsAndKeepsTheRows)
{
    kv::test::TestPortalSettings portalSettings;
    auto portal = std::make_unique<kv::fakes::FakePortal>(data.dir / "portal");
    portal->AddAccount(portalSettings.userCode, "другой пароль");
    web = std::make_unique<CKVWebService>(&portalSettings, &data.archive, data.db.get());
    web->m_cURL.m_CaInfo = portal->CaFile().string();
    web->m_cURL.m_TimeOut = 60;
    web->SetExchangeServerUrl(portal->BaseUrl());
    auto dialog = Open();
    {
        CPortalRunTicket other(L"выгрузка");
        QTest::keyClick(dialog.get(), Qt::Key_F5);
        EXPECT_FALSE(dialog->IsWorking());
        EXPECT_EQ(portal->Requests().size(), 0u);
    }
    QTest::keyClick(dialog.get(), Qt::Key_F5);
    EXPECT_TRUE(dialog->IsWorking());
    EXPECT_TRUE(dialog->IsBusy());
    WaitForWork(*dialog);
    EXPECT_EQ(desktop.messages.Texts().size(), 2u);  // the refusal, then the portal's error
    EXPECT_EQ(desktop.messages.Shown().back().caption, L"Произошла ошибка.");
    EXPECT_EQ(dialog->MainGrid()->Model()->rowCount(), 6);
    EXPECT_TRUE(Find<QToolBar>(dialog.get(), 1059)->isEnabled());
    // The animation runs out on the plain image.
    QElapsedTimer guard;
    guard.start();
    while (dialog->IsBusy() && guard.elapsed() < 10000)
        QTest::qWait(10);
    EXPECT_FALSE(dialog->IsBusy());
    EXPECT_EQ(dialog->Animation().Position(), 0);
    dialog.reset();
    web.reset();
}

// A refresh whose answers the database refuses to store tells so in
// Russian: the log-out after the refresh keeps the failure for the box.
TEST_F(ActsDlgTest, ARefreshTheDatabaseRefusesIsToldInRussian)
{
    kv::test::TestPortalSettings portalSettings;
    auto portal = std::make_unique<kv::fakes::FakePortal>(data.dir / "portal");
    portal->AddAccount(portalSettings.userCode, WideToUtf8(portalSettings.password));
    web = std::make_unique<CKVWebService>(&portalSettings, &data.archive, data.db.get());
    web->m_cURL.m_CaInfo = portal->CaFile().string();
    web->m_cURL.m_TimeOut = 60;
    web->SetExchangeServerUrl(portal->BaseUrl());
    auto dialog = Open();
    data.db->exec("PRAGMA query_only = 1");
    QTest::keyClick(dialog.get(), Qt::Key_F5);
    WaitForWork(*dialog);
    data.db->exec("PRAGMA query_only = 0");
    const auto texts = desktop.messages.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind(L"Не удалось сохранить данные, полученные с портала: база данных программы открыта "
                             L"только для чтения",
                             0),
              0u)
        << WideToUtf8(texts[0]);
    EXPECT_FALSE(web->IsLoggedIn());
    EXPECT_EQ(dialog->MainGrid()->Model()->rowCount(), 6);
    dialog.reset();
    web.reset();
}

TEST(ActsOpener, TheProgramOpensTheActsDialog)
{
    RegisterProgramWindows();
    EXPECT_TRUE(static_cast<bool>(WindowOpeners().openActs));
}

}  // namespace
