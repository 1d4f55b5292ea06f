// The gallery: every window in its states, saved as PNG pictures for review.
// Usage: kv_gallery <output folder>. Ends with 1 when a window fails to open
// or a picture cannot be written.
#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QTextBrowser>

#include <sqlcipher/sqlite3.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Dialogs/AboutDlg.h"
#include "Dialogs/Banners.h"
#include "Dialogs/BonusViewDlg.h"
#include "Dialogs/UiGuard.h"
#include "Dialogs/BinderEditDlg.h"
#include "Dialogs/ActsDlg.h"
#include "Dialogs/BankAccountDlgs.h"
#include "Dialogs/CompanyDlg.h"
#include "Dialogs/CompanyViewDlg.h"
#include "Dialogs/ContractHistoryView.h"
#include "Dialogs/DatePicker.h"
#include "Dialogs/FontManager.h"
#include "Dialogs/GridCtrl.h"
#include "Dialogs/MainDlg.h"
#include "Dialogs/MemoEditCtrl.h"
#include "Dialogs/MemoEditDlg.h"
#include "Dialogs/NumericEdit.h"
#include "Dialogs/SettingsDlg.h"
#include "Dialogs/ParserEditDlg.h"
#include "Dialogs/PdfViewer.h"
#include "Dialogs/SmallViewers.h"
#include "Dialogs/model/LanRole.h"
#include "KVConnection.h"
#include "KVResourceDataWorker.h"
#include "KVSecretStore.h"
#include "platform/qt/QtTranslations.h"
#include "KVSettings.h"
#include "parser/ParserSchemesStore.h"
#include "parser/ParsersList.h"
#include "KVStatusQueries.h"
#include "KVVariables.h"
#include "LogSetup.h"
#include "demo/DemoFiles.h"
#include "fakes/FakeDesktop.h"
#include "fakes/FakePortal.h"
#include "rest/KVPortalLinks.h"
#include "rest/KVWebService.h"
#include "platform/qt/QtDesktop.h"
#include "platform/qt/WindowSize.h"
#include "Dialogs/ModalRunner.h"
#include "Dialogs/model/MainDlgModel.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"
#include "parser/csv/ParserCSV.h"
#include "parser/dbf/ParserDBF.h"
#include "parser/odbc/ParserODBC.h"
#include "shared/FilePathSplitter.h"
#include "client/parser/DbfBuilder.h"
#include "support/GridClicks.h"
#include "support/GridDemoData.h"
#include "support/OdbcTestDriver.h"
#include "support/PdfSamples.h"

namespace {

// Opens the program's windows one after another with made-up data and saves a picture of each
// state. A scene function prepares a window and hands it to Save or Picture, which write into
// g_folder and count in g_saved and g_failures; after a failure the run goes on, and main turns
// the count into the exit code. Message boxes are not waited for: the fake desktop behind
// g_desktop records the request, and SaveLastBox builds a box from it. main must create the
// application, the desktop, the resource archive and the fonts before the first scene, and scenes
// that replace a global pointer put the old one back.
QString g_folder;
int g_failures = 0;
int g_saved = 0;

// A window opens within the available area of its screen, frame included,
// so that every field and button of it can be reached. (The gallery's own
// sizes for its pictures go through the same helper as the windows'.)
void CheckFitsScreen(QWidget& window, const QString& name)
{
    // An embedded widget has no frame or place of its own on the screen, so just top-level windows
    // are measured.
    if (!window.isWindow() || !window.screen())
        return;
    // Sizes are compared, not positions, and an equal size passes: on an available area of 800 x
    // 600 a frame of 800 x 600 is accepted and one of 800 x 601 is counted as a failure. The
    // picture is still taken afterwards, so one window can add to both g_failures and g_saved.
    const QSize available = window.screen()->availableGeometry().size();
    const QSize size = window.frameGeometry().size();
    if (size.width() > available.width() || size.height() > available.height()) {
        std::fprintf(stderr, "gallery: %s opens at %d x %d, larger than the screen's %d x %d\n",
                     name.toUtf8().constData(), size.width(), size.height(), available.width(), available.height());
        ++g_failures;
    }
}

// Saves the picture of a shown window and leaves it open.
void Picture(QWidget& window, const QString& name)
{
    // Handles the pending show, layout and paint events first; the size check and the grab below
    // would otherwise see a window that has not laid itself out.
    QApplication::processEvents();
    CheckFitsScreen(window, name);
    const QPixmap picture = window.grab();
    const QString file = g_folder + QLatin1Char('/') + name + QStringLiteral(".png");
    // A picture under 50 x 30 counts as a window that did not open properly. The save stands last
    // in the condition, so a picture of 49 x 30 is refused before a file is written.
    if (picture.isNull() || picture.width() < 50 || picture.height() < 30 || !picture.save(file, "PNG")) {
        std::fprintf(stderr, "gallery: %s failed\n", name.toUtf8().constData());
        ++g_failures;
    } else {
        ++g_saved;
    }
}

// Shows the window, lets it lay itself out, saves its picture, closes it.
void Save(QWidget& window, const QString& name)
{
    window.show();
    Picture(window, name);
    // Closing hides the window but leaves the object to its caller, which may change it and save
    // it again under another name, as the company card and the mapping dialogs do.
    window.close();
}

// Points to the desktop on main's stack, which outlives the scenes; it is null until main sets it.
kv::test::FakeDesktop* g_desktop = nullptr;

// The last message box a window asked for, as the desktop shows it.
void SaveLastBox(size_t shownBefore, const QString& name)
{
    const auto shown = g_desktop->messages.Shown();
    // The caller reads the number of recorded boxes before the action that should ask for one.
    // With 3 before and 4 now, the last entry is new; with 3 and 3 nothing was asked, and an older
    // box must not be pictured in its place.
    if (shown.size() <= shownBefore) {
        std::fprintf(stderr, "gallery: %s: no message box was asked for\n", name.toUtf8().constData());
        ++g_failures;
        return;
    }
    kv::platform::MessageBoxRequest request = shown.back();
    // The copy's parent is cleared, so the box is pictured as a window of its own and does not
    // depend on the one that asked for it.
    request.parent = nullptr;
    QMessageBox box;
    kv::platform::PrepareMessageBox(box, request);
    Save(box, name);
}

// Runs the event loop until the condition holds or the time is up.
bool WaitUntil(const std::function<bool()>& done, int milliseconds = 30000)
{
    // Counts rounds of 10 ms sleep, not clock time, so slow event handling makes the wait longer
    // than the limit. The condition is tested before the first sleep, so one that already holds
    // costs nothing. A limit of 300 gives 31 rounds (0, 10, ... 300), at least 310 ms; callers
    // pass a condition that is never true to get such a pause with the event loop running.
    for (int waited = 0; !done(); waited += 10) {
        if (waited > milliseconds)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

// The settings of a portal account the demo portal does not know.
class UnknownAccount : public IKVPortalSettings {
public:
    int32_t GetUserCode() const override { return 4711; }
    esapi::SecureStringW GetUserPassword() const override { return esapi::SecureStringW(L"неверный"); }
    // With the proxy off, the empty names and zero numbers below just fill the interface.
    bool GetUseProxyServer() const override { return false; }
    esapi::SecureStringW GetProxyServerName() const override { return {}; }
    int32_t GetProxyPort() const override { return 0; }
    esapi::SecureStringW GetProxyUserName() const override { return {}; }
    esapi::SecureStringW GetProxyPassword() const override { return {}; }
    int32_t GetProxyType() const override { return 0; }
    int32_t GetProxyAuthType() const override { return 0; }
    bool GetNetClientActive() const override { return false; }
    bool GetPasswordChangeUnresolved() const override { return false; }
    bool SetPasswordChangeUnresolved(bool) override { return true; }
};

void HtmlView(CKVResourceDataWorker& resources)
{
    {
        CKVHtmlViewDlg dialog;
        // The result is ignored on purpose: the picture shows the dialog after a page that could
        // not be loaded. For the real help page further down, a failed load is counted, and the
        // picture is saved all the same.
        dialog.LoadFromResource(L"/htmlhelp/no-such-page.html", &resources);
        Save(dialog, QStringLiteral("html-view-empty"));
    }
    CKVHtmlViewDlg dialog;
    dialog.m_Caption = L"Формат даты";
    if (!dialog.LoadFromResource(L"/htmlhelp/odbc_dateformat_help.html", &resources)) {
        std::fprintf(stderr, "gallery: the help page is missing from the archive\n");
        ++g_failures;
    }
    Save(dialog, QStringLiteral("html-view-filled"));
}

void ListView()
{
    {
        CKVListViewDlg dialog;
        Save(dialog, QStringLiteral("list-view-empty"));
    }
    // The choice of a LAN server as the program fills it.
    const CNetServerInfo servers[] = {
        {"127.0.0.1", "APTEKA-1", 62350}, {"127.0.0.2", "APTEKA-KASSA-2", 62350}, {"127.0.0.3", "", 62350}};
    CKVListViewDlg dialog;
    // The dialog is filled from pointers into the local array, which is declared before the dialog
    // and therefore outlives it. The third server has an empty name, so the picture also shows how
    // an entry without one is listed.
    FillServerChoice(dialog, {&servers[0], &servers[1], &servers[2]});
    Save(dialog, QStringLiteral("list-view-filled"));
}

void LogView()
{
    CKVLogView dialog;
    dialog.m_Caption = L"Результат импорта";
    dialog.m_Text = L"Продажи: выгружено 1000 строк.\nЗакупки: выгружено 250 строк.\n"
                    L"Остатки: ошибка чтения файла \"ostatki.dbf\".";
    Save(dialog, QStringLiteral("log-view-filled"));
}

void Progress()
{
    {
        // No step count is given here, unlike the second dialog, so this picture shows the state
        // in which the length of the work is not known.
        CBCGPProgressDlgEx dialog(L"Обмен данными", L"Соединение с порталом...");
        dialog.State()->SetHeader(L"Операция: обновление данных");
        Save(dialog, QStringLiteral("progress-busy"));
    }
    CBCGPProgressDlgEx dialog(L"Обмен данными", L"Загрузка актов");
    dialog.State()->SetHeader(L"Операция: загрузка");
    dialog.State()->SetOperation(L"Операция: ", L"акты, страница 3 из 8");
    // Keep these numbers equal to the page numbers in the operation text above, so that the bar
    // and the words tell the same story.
    dialog.State()->SetProgress(3, 8);
    dialog.Refresh();
    Save(dialog, QStringLiteral("progress-running"));
}

void MemoEditor()
{
    {
        CKVMemoEditDlg dialog;
        dialog.m_Model.caption = L"Комментарий";
        Save(dialog, QStringLiteral("memo-editor-empty"));
    }
    {
        CKVMemoEditDlg dialog;
        dialog.m_Model.caption = L"SQL запрос";
        dialog.m_Model.limit = 4000;
        // The sample mixes a line comment, a block comment, both kinds of quotes, keywords and
        // numbers, so that one picture covers many highlighting cases. Highlighting is switched on
        // after the text is set.
        dialog.m_Model.text = L"-- продажи за период\nselect d.Name, sum(s.Qty) as Qty\nfrom Sales s /* все "
                              L"отделы */\njoin Departments d on d.Id = s.DepId\nwhere s.Date between '2024-01-01' "
                              L"and \"2024-01-31\"\ngroup by d.Name order by Qty desc;";
        dialog.EnableXmlHighlighting();
        Save(dialog, QStringLiteral("memo-editor-sql"));
    }
    CKVMemoEditDlg dialog;
    dialog.m_Model.caption = L"Сервер";
    // The counter is on unless a caller turns it off; the two editors above leave this field
    // alone.
    dialog.m_Model.counterOn = false;
    dialog.m_Model.text = L"https://portal.example.org";
    Save(dialog, QStringLiteral("memo-editor-counter-off"));
}

void Controls()
{
    // The host stands on the stack and is the parent of the controls made with new, so they are
    // deleted with it and must not be deleted here.
    QWidget host;
    host.setWindowTitle(QStringLiteral("Элементы"));
    auto* form = new QFormLayout(&host);
    auto* empty = new CKVBCGPDateTimeCtrlEx(&host);
    empty->ShowCheckBox(true);
    auto* checked = new CKVBCGPDateTimeCtrlEx(&host);
    checked->ShowCheckBox(true);
    // This picker gets both a date and a tick; the one above has the check box but no date, and
    // the one below a date but no check box. Together they show the three forms the control takes.
    checked->SetDate(QDate(2024, 3, 15));
    checked->SetChecked(true);
    auto* plain = new CKVBCGPDateTimeCtrlEx(&host);
    plain->SetDate(QDate(2024, 1, 31));
    auto* number = new CBCGPNumericEdit(&host);
    number->setText(QStringLiteral("-1234.56"));
    form->addRow(QStringLiteral("Дата с (пусто):"), empty);
    form->addRow(QStringLiteral("Дата по:"), checked);
    form->addRow(QStringLiteral("Без флажка:"), plain);
    form->addRow(QStringLiteral("Сумма:"), number);
    kv::platform::ResizeWithinScreen(&host, 360, 160);
    Save(host, QStringLiteral("controls-date-pickers"));
}

// The acts dialog over the demo database: acts in several states, busy, empty.
void Acts(CKVResourceDataWorker& resources)
{
    // The database lives in memory and ends with this function. The dialogs hold plain pointers to
    // it through the services, so it has to be declared before them.
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    bool ready = kv::test::FillGridDemoData(db, resources, static_cast<int64_t>(std::time(nullptr)));
    for (const char* table : {"/Sql/CreateTables/COMPANY_TAXTYPES.SQL", "/Sql/CreateTables/BonusTotal.sql"}) {
        std::string script;
        // Once one step has failed, ready stays false and the remaining scripts are neither read
        // nor run; the single message below then covers them all. The scripts are converted
        // because SQLite expects UTF-8 text.
        ready = ready && resources.GetText(script, table);
        if (ready)
            db.exec(AnsiToUtf8(script));
    }
    if (!ready) {
        std::fprintf(stderr, "gallery: the acts tables' scripts are missing\n");
        ++g_failures;
        return;
    }
    CKVActsServices services;
    services.db = &db;
    services.resources = &resources;
    {
        CKVActsDlg dialog(nullptr, services);
        Save(dialog, QStringLiteral("acts-filled"));
    }
    {
        // An act selected, then the list sorted by number: the act moves and
        // stays the selected one.
        // Both by the user's clicks.
        CKVActsDlg dialog(nullptr, services);
        // The clicks go to positions in the grid, so the dialog must be shown and laid out before
        // them. The row is clicked before the header, because the picture has to show that the
        // selection survives the sort. The column is looked up by name, which keeps the click
        // right when columns are moved.
        dialog.show();
        QApplication::processEvents();
        kv::test::ClickGridRow(*dialog.MainGrid(), 1);
        kv::test::ClickGridHeader(*dialog.MainGrid(), dialog.MainGrid()->Rows().GetColumnIndex(L"DocNum"));
        Save(dialog, QStringLiteral("acts-sorted"));
    }
    {
        CKVActsDlg dialog(nullptr, services);
        // Called directly to bring on the busy look; the services in this scene carry no web
        // service that could run a real refresh.
        dialog.OnRefreshStarted();
        Save(dialog, QStringLiteral("acts-busy"));
    }
    // Done after the other pictures, which need the rows, and before the last dialog is created,
    // so that this dialog loads from an empty table.
    db.exec("delete from ProdActList");
    CKVActsDlg dialog(nullptr, services);
    Save(dialog, QStringLiteral("acts-empty"));
}

// The counterparty windows over the demo database: the list filled, busy and
// empty, the card's two pages, the bank accounts, the add dialog and the
// contract history.
void Counterparties(CKVResourceDataWorker& resources)
{
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    bool ready = kv::test::FillGridDemoData(db, resources, static_cast<int64_t>(std::time(nullptr)));
    for (const char* table : {"/Sql/CreateTables/COMPANY_TAXTYPES.SQL", "/Sql/CreateTables/BonusTotal.sql",
                              "/Sql/CreateTables/ProdContractPdf.sql"}) {
        std::string script;
        ready = ready && resources.GetText(script, table);
        if (ready)
            db.exec(AnsiToUtf8(script));
    }
    if (!ready) {
        std::fprintf(stderr, "gallery: the counterparty tables' scripts are missing\n");
        ++g_failures;
        return;
    }
    // Fills in counterparty 7 because the card, the bank accounts, the add dialog and the contract
    // history below are all opened for that id.
    db.exec("update CompanyList set FullName = 'Общество с ограниченной ответственностью \"Ромашка\"', "
            "AddressJur = 'г. Москва, ул. Ленина, 1', AddressReal = 'г. Москва, ул. Ленина, 1', IsEntity = 1, "
            "Tin = '7701234567', Trrc = '770101001', Psrn = '1027700000008', IdTaxSystem = 1, "
            "Phone = '+7 495 000-00-07', Email = 'info@romashka.example', ManagerName = 'Иванова Мария Петровна' "
            "where IdCompany = 7");
    CKVCompanyServices services;
    services.db = &db;
    services.resources = &resources;
    {
        CKVCompanyViewDlgAndSelectForEdit dialog(nullptr, services);
        Save(dialog, QStringLiteral("requisites-filled"));
    }
    {
        CKVCompanyViewDlgAndSelectForEdit dialog(nullptr, services);
        dialog.OnRefreshStarted();
        Save(dialog, QStringLiteral("requisites-busy"));
    }
    {
        CKVCopmanyDlg card(nullptr, services, 7);
        Save(card, QStringLiteral("company-card-general"));
        // Child widgets are found by object name, which in these dialogs is a number written as
        // text. Page index 1 is the second page; the same card is then saved again, so both
        // pictures show one object.
        if (auto* pages = card.findChild<QTabWidget*>(QStringLiteral("1093")))
            pages->setCurrentIndex(1);
        Save(card, QStringLiteral("company-card-contract"));
    }
    {
        CKVCompanyBankAccountViewDlg accounts(nullptr, services, 7);
        Save(accounts, QStringLiteral("bank-accounts-filled"));
    }
    {
        CKVCompanyBankAccountViewDlg accounts(nullptr, services, 7);
        accounts.show();
        accounts.OnRefreshStarted();
        // A plain pause of about 310 ms, since the condition never holds: it lets the busy display
        // run for a few frames before the picture.
        WaitUntil([] { return false; }, 300);
        Save(accounts, QStringLiteral("bank-accounts-busy"));
        // Ends the state begun by OnRefreshStarted before the dialog is destroyed.
        accounts.OnRefreshFinished();
    }
    {
        // The picture relies on the demo data having no accounts for id 999; choose another id if
        // that one is ever added.
        CKVCompanyBankAccountViewDlg accounts(nullptr, services, 999);
        Save(accounts, QStringLiteral("bank-accounts-empty"));
    }
    {
        CKVBankAccountAddDlg add(nullptr, services, 7);
        Save(add, QStringLiteral("bank-account-add"));
    }
    {
        CKVContractHistoryView history(nullptr, services, 7);
        Save(history, QStringLiteral("contract-history-filled"));
    }
    // Kept for the end, as the scenes above need the list, and run before the dialog is created so
    // that it finds no counterparties.
    db.exec("delete from CompanyList");
    CKVCompanyViewDlgAndSelectForEdit dialog(nullptr, services);
    Save(dialog, QStringLiteral("requisites-empty"));
}

void PdfViewer()
{
    {
        CPdfViewerDlg dialog;
        Save(dialog, QStringLiteral("pdf-viewer-empty"));
    }
    CPdfViewerDlg dialog;
    dialog.m_Caption = L"Акт БТ-000101";
    dialog.m_DocumentName = L"Акт БТ-000101";
    // Tells the viewer to take its document from m_DocumentBytes. The fields are set before Save
    // shows the window.
    dialog.m_SourceKind = CPdfViewerDlg::FromBytes;
    dialog.m_DocumentBytes = kv::test::ToBytes(kv::test::MakeA4Pdf(4));
    Save(dialog, QStringLiteral("pdf-viewer-document"));
    // The demo portal's documents as the demo user opens them.
    const std::pair<std::string_view, const char*> demo[] = {{kv::demo::ActPdf(), "demo-act"},
                                                             {kv::demo::InvoicePdf(), "demo-invoice"},
                                                             {kv::demo::ContractPdf(), "demo-contract"}};
    // Each entry pairs a document with a name that serves twice, as the caption and as the end of
    // the picture's file name: demo-act becomes pdf-viewer-demo-act.png. Two entries with the same
    // name would overwrite one another.
    for (const auto& [bytes, name] : demo) {
        CPdfViewerDlg viewer;
        viewer.m_Caption = QString::fromLatin1(name).toStdWString();
        viewer.m_DocumentName = viewer.m_Caption;
        viewer.m_SourceKind = CPdfViewerDlg::FromBytes;
        viewer.m_DocumentBytes.assign(bytes.begin(), bytes.end());
        // Asks for a tall window to show more of a page; the helper cuts the size down where the
        // screen is smaller, so the check in Picture still passes.
        kv::platform::ResizeWithinScreen(&viewer, 800, 1000);
        Save(viewer, QStringLiteral("pdf-viewer-") + QString::fromLatin1(name));
    }
}

// The nine grids over the demo database, filled as their dialogs fill them;
// the act lines also for an act without lines.
void Grids(CKVResourceDataWorker& resources)
{
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    if (!kv::test::FillGridDemoData(db, resources, static_cast<int64_t>(std::time(nullptr)))) {
        std::fprintf(stderr, "gallery: the grid tables' scripts are missing\n");
        ++g_failures;
        return;
    }
    const auto script = [&resources](const CKVConcreteGrid& grid) {
        std::string text;
        resources.GetText(text, WideToAnsi(grid.Info().Select));
        std::string sql = AnsiToUtf8(text);
        // Puts the digit 7 in place of each question mark, so a condition such as "IdCompany = ?"
        // becomes "IdCompany = 7". The text keeps its length and the replaced character no longer
        // matches, so searching again from the same position moves on and the loop ends. Named
        // parameters are left for the binding below.
        for (size_t at = sql.find('?'); at != std::string::npos; at = sql.find('?', at))
            sql[at] = '7';
        return sql;
    };
    const auto show = [&](CKVConcreteGrid& grid, const char* guid, const QString& state) {
        grid.Create(&resources, &db);
        // Grids with this flag have their rows after Create; the others are loaded here with the
        // statement their dialog would run.
        if (!grid.Grid().spec.loadsAtCreation) {
            SQLite::Statement statement(db, script(grid));
            // SQLite numbers parameters from 1, not 0.
            for (int i = 1; i <= statement.getBindParameterCount(); ++i) {
                // SQLite returns a null pointer for a parameter without a name, and a std::string
                // must not be built from null, hence the test before the conversion.
                const std::string name = sqlite3_bind_parameter_name(statement.getStatement(), i)
                                             ? sqlite3_bind_parameter_name(statement.getStatement(), i)
                                             : "";
                // The company list grid gets 0 and the other grids get 7, the counterparty these
                // pictures are about. A parameter whose name matches none of the branches stays
                // unbound, which SQLite reads as NULL; a new name in a script therefore needs a
                // branch here.
                if (name == ":IdCompany")
                    statement.bind(i, int32_t{grid.Grid().spec.kind == eGridKind::CompanyView ? 0 : 7});
                else if (name == ":GuidProdAct")
                    statement.bind(i, std::string(guid));
                else if (name == ":Bonus_GuidOwner" || name == ":Bonus_OwnerName")
                    statement.bind(i, WideToUtf8(L"Фармстандарт"));
            }
            grid.Rows().LoadFromStatement(statement);
            // Runs after the load, because the index is built from the rows the grid holds.
            grid.Rows().BuildSearchIndex();
        }
        kv::platform::ResizeWithinScreen(&grid, 900, 260);
        // The state is part of the file name because a grid class can be shown twice: the act
        // lines are saved as filled for act A1 and as empty for the id "none". With the same state
        // the second picture would replace the first.
        Save(grid, QStringLiteral("grid-") + grid.objectName() + QLatin1Char('-') + state);
    };
    {
        CKVContractHistoryViewGrid grid;
        show(grid, "", QStringLiteral("filled"));
    }
    {
        CKVUnPaidBonusByProdDetailsGrid grid;
        show(grid, "", QStringLiteral("filled"));
    }
    {
        CKVUnPaidBonusByProdSum grid;
        show(grid, "", QStringLiteral("filled"));
    }
    {
        CKVCompanySummaryBonusGrid grid;
        show(grid, "", QStringLiteral("filled"));
    }
    {
        CKVBonusCompanyViewDetailsGrid grid;
        show(grid, "", QStringLiteral("filled"));
    }
    {
        CKVActsDetailsGrid grid;
        show(grid, "A1", QStringLiteral("filled"));
    }
    {
        CKVActsDetailsGrid grid;
        show(grid, "none", QStringLiteral("empty"));
    }
    {
        CKVActsMainGrid grid;
        show(grid, "", QStringLiteral("filled"));
    }
    {
        CKVCompanyBankAccountViewGrid grid;
        show(grid, "", QStringLiteral("filled"));
    }
    {
        CKolvaneCompanyViewGrid grid;
        show(grid, "", QStringLiteral("filled"));
    }
}

// The settings dialog: every page filled, then every page on a LAN client;
// the password change dialog; a page while the password change runs.
void Settings(CKVResourceDataWorker& resources)
{
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    std::string script;
    if (!resources.GetText(script, "/Sql/CreateTables/ParserSchemes.sql")) {
        std::fprintf(stderr, "gallery: the loader schemes' script is missing\n");
        ++g_failures;
        return;
    }
    db.exec(AnsiToUtf8(script));
    {
        CParserSchemesStore schemes(db);
        CParsersList parsers;
        std::string first;
        // Takes the first loader the factory map offers and uses it for all six schemes: the
        // settings pages need a valid loader id, not a particular loader.
        for (const auto& entry : parsers.FactoryByGuid) {
            if (first.empty())
                first = entry.first;
        }
        const wchar_t* names[] = {L"Продажи из кассы", L"Закупки (dBase)", L"Справочник товаров", L"Поставщики",
                                  L"Остатки на складе", L"Подразделения"};
        // The index is also the kind of data, so the order of the names above matters: 0 is sales,
        // 1 purchases, 2 goods, 3 suppliers, 4 stock and 5 departments.
        for (int type = 0; type < 6; ++type) {
            CParserSchemesItem* item = schemes.AddNew(names[type]);
            item->Type = type;
            item->ParserGUID = first;
        }
        // Writes the schemes to the database; the store then goes out of scope, and the dialogs
        // below get at the schemes through env.db.
        schemes.Save();
    }
    // A made-up key for this run. The vector is declared before the store that was given its
    // address, so it outlives it.
    std::vector<uint8_t> key(32, 0x5A);
    CKVSecretStore store(key.data(), key.size());
    CKVSettings live(nullptr, &store, nullptr, &resources);
    const auto secure = [](const wchar_t* text) { return esapi::SecureStringW(text); };
    live.SetUserCode(123456);
    live.SetUserPassword(secure(L"пароль"));
    live.ExchangeServers = {L"https://portal.kolvane.example/api/", L"https://reserve.kolvane.example/api/"};
    live.SetUseProxyServer(true);
    live.SetProxyServerName(secure(L"proxy.apteka.local"));
    live.SetProxyPort(3128);
    live.SetProxyUserName(secure(L"apteka"));
    live.SetProxyPassword(secure(L"proxy"));
    live.SetProxyType(3);
    live.SetProxyAuthType(1);
    live.SetEdoEnabled(true);
    live.SetEdoAuthServer(secure(L"https://online.sbis.ru/auth/service/"));
    live.SetEdoServer(secure(L"https://online.sbis.ru/service/"));
    live.SetEdoAdminName(secure(L"admin@apteka"));
    live.SetEdoUserName(secure(L"kassir@apteka"));
    live.SetEdoAdminPassword(secure(L"a"));
    live.SetEdoUserPassword(secure(L"u"));
    for (int type = 0; type < 6; ++type) {
        CSettingsGoodsMoveItem* item = live.UploadList.GetByType(type);
        // Expects the six schemes saved above to have the ids 1 to 6 in order of their kind, as
        // they were written to a new table: kind 0 points to scheme 1 and kind 5 to scheme 6.
        item->IdScheme = type + 1;
        item->FileName = L"/home/apteka/export/kind" + std::to_wstring(type) + L".csv";
    }
    live.NetServer.isActiv = true;
    live.NetClient.Host = "apteka-server";
    live.NetClient.Port = 62350;
    live.SetLanSecret(esapi::SecureStringA("secret"));

    CKVSettingsEnvironment env;
    env.settings = &live;
    env.db = &db;
    env.resources = &resources;
    // Opens a new dialog for each page, so that nothing done on one page carries over to the next
    // picture. The environment holds a pointer to the live settings, so a change made to them
    // between two calls shows in the second set. Two calls give 14 pictures, named like
    // settings-page3-filled.
    const auto pages = [&](const QString& state) {
        for (int page = 1; page <= 7; ++page) {
            CKVSettingsDlg dialog(env);
            dialog.SetStartPage(page);
            Save(dialog, QStringLiteral("settings-page%1-").arg(page) + state);
        }
    };
    pages(QStringLiteral("filled"));
    live.NetServer.isActiv = false;
    live.NetClient.isActiv = true;
    pages(QStringLiteral("lan-client"));
    live.NetClient.isActiv = false;
    {
        // Page 7's search for a LAN server: its progress while it listens,
        // then the answer when no server replied.
        live.NetClient.isActiv = true;
        // Works on a copy, so the short search options do not reach the dialogs opened later with
        // env. One attempt of 1500 ms on the loopback address leaves time to picture the progress
        // window and still ends soon.
        CKVSettingsEnvironment searching = env;
        searching.searchOptions.discoveryAddress = "127.0.0.1";
        searching.searchOptions.discoveryPort = 9;
        searching.searchOptions.discoveryAttempts = 1;
        searching.searchOptions.discoveryWaitMs = 1500;
        CKVSettingsDlg dialog(searching);
        dialog.SetStartPage(7);
        dialog.show();
        // The cast is not checked at run time: it is right as long as page 7 is the
        // CKVSettingsTab7 page.
        auto* page = static_cast<CKVSettingsTab7*>(dialog.Page(7));
        // Read before the click, so that SaveLastBox can tell the search's answer from the boxes
        // of earlier scenes.
        const size_t boxes = g_desktop->messages.Shown().size();
        // A missing or disabled button is not reported here; without a click no progress window
        // appears, and the next branch counts the failure.
        if (auto* find = dialog.findChild<QPushButton*>(QStringLiteral("1725")); find && find->isEnabled())
            find->click();
        if (page->ProgressWindow()) {
            Picture(*page->ProgressWindow(), QStringLiteral("settings-page7-search"));
        } else {
            std::fprintf(stderr, "gallery: page 7's search did not start\n");
            ++g_failures;
        }
        // The answer is asked for when the search ends, so the box can be pictured only after this
        // wait. The page belongs to the dialog, which stays open until then.
        if (!WaitUntil([page] { return !page->Searching(); }))
            ++g_failures;
        SaveLastBox(boxes, QStringLiteral("settings-page7-search-none"));
        dialog.close();
        live.NetClient.isActiv = false;
    }
    {
        CKVSettingsDlg dialog(env);
        dialog.SetStartPage(1);
        // Sets the busy state directly; no password change is started.
        dialog.SetBusy(true);
        Save(dialog, QStringLiteral("settings-busy"));
    }
    CKVChangePwd change;
    Save(change, QStringLiteral("change-password-empty"));
}

// A banner of the portal's kind, a picture with a link, in the BANNER table.
void InsertBanner(SQLite::Database& db)
{
    QImage picture(468, 60, QImage::Format_ARGB32);
    picture.fill(QColor(255, 244, 214));
    {
        QPainter p(&picture);
        // The painter stands in a block of its own so that it has finished with the picture before
        // the picture is encoded below.
        p.setPen(QColor(150, 40, 0));
        QFont font = QApplication::font();
        font.setPixelSize(17);
        font.setBold(true);
        p.setFont(font);
        p.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("Весенние витамины: бонус за каждую упаковку"));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encodes into the byte array through the buffer, so no file is needed on the way to the
    // database.
    picture.save(&buffer, "PNG");
    SQLite::Statement insert(db, "insert or replace into BANNER (ID, GID, POSITION, URL_CLICK, DISPLAY_TIME, CONTENT) "
                                 "values (1, 'B1', '1', 'https://portal.example/actions/1', 5, ?)");
    // Bound with its length, because PNG data contains zero bytes and cannot be passed as a C
    // string. Since the row has a fixed id, inserting again replaces the banner where that id is
    // the table's key.
    insert.bind(1, png.constData(), static_cast<int>(png.size()));
    insert.exec();
}

// The bonus view (both pages, filled and empty, and opened from the flame),
// a banner in its area and the about box.
void BonusesBannersAbout(CKVResourceDataWorker& resources)
{
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    std::string departments, banners;
    if (!kv::test::FillGridDemoData(db, resources, static_cast<int64_t>(std::time(nullptr))) ||
        !resources.GetText(departments, "/Sql/CreateTables/DepartmentList.sql") ||
        !resources.GetText(banners, "/Sql/CreateTables/BANNER.SQL")) {
        std::fprintf(stderr, "gallery: the bonus tables' scripts are missing\n");
        ++g_failures;
        return;
    }
    db.exec(AnsiToUtf8(departments));
    db.exec(AnsiToUtf8(banners));
    db.exec("insert into DepartmentList (ID, IdDepartment, IdCompany, Name) values (1, 1, 7, 'Аптека на Ленина'), "
            "(2, 2, 7, 'Аптека на Мира'), (3, 3, 8, 'Аптека у вокзала');");
    CKVBonusViewServices services;
    services.db = &db;
    services.archive = &resources;
    {
        CKVBonusViewDlg dialog(0, services);
        // Clears whatever window state the dialog has chosen for itself, so that the fixed size on
        // the next line takes effect and the bonus pictures are alike in size.
        dialog.setWindowState(Qt::WindowNoState);
        kv::platform::ResizeWithinScreen(&dialog, 1100, 760);
        dialog.Page1()->UpperGrid()->selectRow(1);
        dialog.Page1()->LowerGrid()->selectRow(1);
        Save(dialog, QStringLiteral("bonus-view-page1-filled"));
        // Switches the same dialog to its second page after the first picture has been saved, then
        // selects a row there for the second one.
        dialog.findChild<QTabWidget*>(QStringLiteral("1077"))->setCurrentIndex(1);
        dialog.Page2()->UpperGrid()->selectRow(1);
        Save(dialog, QStringLiteral("bonus-view-page2-filled"));
    }
    {
        CKVBonusViewDlg dialog(1, services);
        dialog.setWindowState(Qt::WindowNoState);
        kv::platform::ResizeWithinScreen(&dialog, 1100, 760);
        Save(dialog, QStringLiteral("bonus-view-page1-expiring"));
    }
    {
        // Uses a second database, so the filled one stays as it is for the scenes below. The bonus
        // rows are deleted, and the departments table is created without rows.
        SQLite::Database empty(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        kv::test::FillGridDemoData(empty, resources, 0);
        empty.exec("delete from BonusDetailEx;");
        empty.exec(AnsiToUtf8(departments));
        // Copies the services and changes the database alone; the archive pointer stays shared.
        CKVBonusViewServices none = services;
        none.db = &empty;
        CKVBonusViewDlg dialog(0, none);
        dialog.setWindowState(Qt::WindowNoState);
        kv::platform::ResizeWithinScreen(&dialog, 1100, 760);
        Save(dialog, QStringLiteral("bonus-view-empty"));
    }
    {
        // A refresh against a portal that answers the log-in after a pause
        // and refuses it: busy while it waits, then the error.
        // Its certificates and key stay out of the pictures' folder.
        QTemporaryDir pki;
        kv::fakes::FakePortal portal(pki.path().toStdString());
        // The delay has to outlast the two waits before the busy picture. They sleep for about
        // 1010 ms and 310 ms at the longest, 1320 ms together, which is under 1500; lengthening
        // either wait means lengthening this delay too.
        portal.SetFault("Login", kv::fakes::FakePortal::Fault::Delay(std::chrono::milliseconds(1500)));
        UnknownAccount account;
        CKVWebService web(&account, &resources, &db);
        // The portal's certificate comes from its own throw-away authority, which no system store
        // knows, so the client is told to trust that authority's file.
        web.m_cURL.m_CaInfo = portal.CaFile().string();
        web.m_cURL.m_TimeOut = 30;
        web.SetExchangeServerUrl(portal.BaseUrl());
        CKVBonusViewServices withPortal = services;
        withPortal.webService = &web;
        CKVBonusViewDlg dialog(0, withPortal);
        dialog.setWindowState(Qt::WindowNoState);
        kv::platform::ResizeWithinScreen(&dialog, 1100, 760);
        bool handled = false;
        // Connected before the refresh begins, so that its end cannot be missed.
        QObject::connect(&dialog, &CKVBonusViewDlg::refreshHandled, [&handled] { handled = true; });
        dialog.show();
        const size_t boxes = g_desktop->messages.Shown().size();
        dialog.OnRefresh();
        // Stops when the print command is disabled, a sign that the busy state has reached the
        // window, or when the refresh is already over. The result is not used: the picture is
        // taken in any case.
        WaitUntil([&dialog] { return !dialog.Action(CKVBonusViewDlg::kCmdPrint)->isEnabled() || !dialog.IsBusy(); }, 1000);
        WaitUntil([] { return false; }, 300);  // a few frames of the animation
        Picture(dialog, QStringLiteral("bonus-view-busy"));
        // The refused log-in has to be dealt with before the error box can be looked for. If the
        // time runs out, the failure is counted here, and SaveLastBox may count a second one for
        // the missing box.
        if (!WaitUntil([&handled] { return handled; })) {
            std::fprintf(stderr, "gallery: the bonus refresh did not end\n");
            ++g_failures;
        }
        SaveLastBox(boxes, QStringLiteral("bonus-view-error"));
    }
    {
        InsertBanner(db);
        QWidget host;
        host.setWindowTitle(QStringLiteral("Баннер"));
        auto* layout = new QVBoxLayout(&host);
        auto* area = new QLabel(&host);
        area->setMinimumSize(468, 60);
        layout->addWidget(area);
        kv::platform::ResizeWithinScreen(&host, 500, 90);
        host.show();
        // Declared after the host, so the rotation is destroyed before the label it draws in.
        CKVBanners rotation(area, &resources, &db, std::make_shared<CManualBannerClock>());
        bool shown = false;
        // Connected before Start, so that a banner shown at once is noticed too.
        QObject::connect(&rotation, &CKVBanners::pictureChanged, [&shown] { shown = true; });
        rotation.Start();
        // Gives up after 500 rounds of at least 5 ms each, about 2.5 s of sleep, and ends as soon
        // as the signal has come.
        for (int i = 0; i < 500 && !shown; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        if (!shown) {
            std::fprintf(stderr, "gallery: the banner was not shown\n");
            ++g_failures;
        }
        Save(host, QStringLiteral("banner-filled"));
        rotation.Stop();
    }
    {
        CKVAboutDlg dialog;
        Save(dialog, QStringLiteral("about-box"));
    }
}

// Chooses source-column items in a mapping dialog's boxes, by box id.
void ChooseColumns(QWidget& dialog, const std::vector<std::pair<int, int>>& choices)
{
    for (const auto& [id, item] : choices) {
        auto* box = dialog.findChild<QComboBox*>(QString::number(id));
        // An item number must be smaller than the count: item 5 needs a box with at least 6
        // entries, as entry 0 stands for "not assigned". A box that is missing or too short is
        // counted as a failure and the other choices are still made.
        if (!box || box->count() <= item) {
            std::fprintf(stderr, "gallery: box %d has no item %d\n", id, item);
            ++g_failures;
            continue;
        }
        box->setCurrentIndex(item);
        // Qt sends activated when a user picks an entry, not when code sets the index, so it is
        // emitted by hand to make the dialog react as it would to a person.
        Q_EMIT box->activated(item);
    }
}

// Sets every source-column box of a mapping dialog to "Не назначено".
void ClearColumns(QWidget& dialog)
{
    for (QComboBox* box : dialog.findChildren<QComboBox*>()) {
        // Picks the column boxes by their object names, which begin with 1. Box 1343 also begins
        // so, but it is the code page of the dBase dialog and must keep its choice. Empty boxes
        // have no entry 0 to select and are passed over.
        if (box->count() == 0 || !box->objectName().startsWith(QLatin1Char('1')) || box->objectName() == QStringLiteral("1343"))
            continue;
        box->setCurrentIndex(0);
        Q_EMIT box->activated(0);
    }
}

// The loader editor, empty and with loaders; each field-mapping dialog with
// a preview row read from a small file or database, the delimited-text one
// also with its stock note and failed check, the ODBC one also busy.
void LoaderDialogs(CKVResourceDataWorker& resources)
{
    // The dialogs read this global, so it is replaced for the length of the scene and put back on
    // the last line; an early return added in between would have to restore it as well.
    CKVResourceDataWorker* const savedResources = g_pResourceData;
    g_pResourceData = &resources;
    const std::filesystem::path folder = std::filesystem::path(g_folder.toStdString()) / "loader-fixtures";
    std::filesystem::create_directories(folder);
    const auto write = [&folder](const char* name, const std::string& bytes) {
        // The stream is a temporary and is closed at the end of this statement, so the file is
        // complete before its path is returned. A file left by an earlier run is overwritten.
        std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << bytes;
        return Utf8ToWide((folder / name).string());
    };
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("create table ParserSchemes (ID INTEGER PRIMARY KEY, Name TEXT, Type INTEGER DEFAULT 0, "
            "TeplateFileName TEXT, ParserGUID TEXT, Data BLOB);");
    {
        CKVBinderEditDlg editor(nullptr, db);
        Save(editor, QStringLiteral("loader-editor-empty"));
    }
    {
        CParserSchemesStore store(db);
        const std::pair<const wchar_t*, const GUID*> loaders[] = {
            {L"Продажи из учетной системы", &CParserCSV::Guid},
            {L"Справочник товаров (dBase)", &CParserDBF::Guid},
            {L"Остатки через ODBC", &CParserODBC::Guid}};
        int type = 0;
        for (const auto& [name, guid] : loaders) {
            CParserSchemesItem* item = store.AddNew(name);
            item->ParserGUID = GuidToBracedUpperString(*guid);
            item->Type = type;
            // Steps through the kinds 0, 2 and 4, which are sales, goods and stock, to match the
            // three names in the list.
            type += 2;
        }
        store.Save();
        CKVBinderEditDlg editor(nullptr, db);
        // Names the loader to select when the editor opens, so it is set before Save shows the
        // window.
        editor.m_PreselectedId = 1;
        Save(editor, QStringLiteral("loader-editor-filled"));
        // The name editor of the selected loader, over the editor.
        editor.show();
        // The name editor would normally block in its own event loop. The runner receives the
        // dialog instead, pictures it and answers Rejected, so that the loader keeps its name. It
        // is reset right after the call, or later modal dialogs would be pictured under this name.
        SetModalRunner([](QDialog& name) {
            Save(name, QStringLiteral("loader-name-editor"));
            return int(QDialog::Rejected);
        });
        editor.ListBox()->OnEdit();
        SetModalRunner(nullptr);
        editor.close();
    }

    const std::wstring csv = write("stock.csv", "DT;DEP;GOODS;QTY;PRICE\n2024-03-01;7;A-1;5;12.50\n");
    {
        CParserSchemesItem scheme;
        scheme.Name = L"Остатки аптеки";
        scheme.Type = 4;
        CKVParserCSVEditDlg dialog;
        dialog.SetScheme(&scheme);
        dialog.Prepare();
        const auto edit = [&dialog](const char* id, const QString& text) {
            dialog.findChild<QLineEdit*>(QString::fromLatin1(id))->setText(text);
        };
        edit("1264", QString::fromStdWString(csv));
        edit("1370", QStringLiteral(";"));
        edit("1366", QStringLiteral("0"));
        edit("1326", QStringLiteral("1"));
        // Reads the preview with the file and the separator entered above. The column boxes get
        // their entries from the file, so this must come before ChooseColumns.
        dialog.findChild<QPushButton*>(QStringLiteral("1363"))->click();
        // Item 0 means "not assigned", so items 1 to 5 are the columns DT, DEP, GOODS, QTY and
        // PRICE of the file's header; box 1587, for example, gets item 4, the quantity.
        ChooseColumns(dialog, {{1567, 1}, {1557, 2}, {1577, 3}, {1587, 4}, {1602, 5}});
        kv::platform::ResizeWithinScreen(&dialog, 900, 560);
        Save(dialog, QStringLiteral("csv-mapping-preview"));
        dialog.show();
        // Takes the quantity away again and assigns column 5 to box 1610, so that the click on the
        // next lines meets an incomplete mapping and the failed check can be pictured.
        ChooseColumns(dialog, {{1587, 0}, {1610, 5}});
        dialog.findChild<QPushButton*>(QStringLiteral("1258"))->click();
        Save(dialog, QStringLiteral("csv-mapping-error"));
    }
    {
        const std::string oem = "\x80\xe1\xaf\xa8\xe0\xa8\xad";  // "Аспирин" in code page 866
        kv::test::DbfSpec spec;
        spec.fields = {{"CODE", 'C', 8}, {"NAME", 'C', 16}};
        // The name is seven bytes long in this code page and fits the field of 16; the record must
        // list its values in the order of the fields above.
        spec.records = {kv::test::DbfRecord(spec.fields, {"A-1", oem})};
        const std::string table = kv::test::BuildDbf(spec);
        const std::wstring dbf = write("goods.dbf", table);
        CParserSchemesItem scheme;
        scheme.Name = L"Справочник товаров";
        scheme.Type = 2;
        CKVParserDBFEditDlg dialog;
        dialog.SetScheme(&scheme);
        dialog.Prepare();
        dialog.findChild<QLineEdit*>(QStringLiteral("1265"))->setText(QString::fromStdWString(dbf));
        auto* codePage = dialog.findChild<QComboBox*>(QStringLiteral("1343"));
        codePage->setCurrentIndex(0);
        // The code page is chosen before the preview is read, since it decides how the bytes of
        // the name turn into letters.
        Q_EMIT codePage->activated(0);
        dialog.findChild<QPushButton*>(QStringLiteral("1364"))->click();
        ChooseColumns(dialog, {{1451, 1}, {1471, 2}});
        kv::platform::ResizeWithinScreen(&dialog, 900, 560);
        Save(dialog, QStringLiteral("dbf-mapping-preview"));
        // "Сохранить" with no column chosen: every required field is marked.
        dialog.show();
        ClearColumns(dialog);
        dialog.findChild<QPushButton*>(QStringLiteral("1259"))->click();
        Save(dialog, QStringLiteral("dbf-mapping-error"));
    }
    {
        // The driver has to be registered before a connection string can name it.
        kv::test::RegisterTestOdbcDriver();
        const std::string source = (folder / "shop.db").string();
        // A database left in the folder by an earlier run would already hold the table, and
        // "create table" would fail on it.
        std::filesystem::remove(source);
        {
            // The inner block closes this connection before the ODBC driver opens the same file.
            SQLite::Database shop(source, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            shop.exec("create table stock (DT text, DEP text, GOODS text, QTY integer);"
                      "insert into stock values ('2024-03-01', '7', 'A-1', 5);");
        }
        CParserSchemesItem scheme;
        scheme.Name = L"Остатки через ODBC";
        scheme.Type = 4;
        CKVParserODBCEditDlg dialog;
        dialog.SetScheme(&scheme);
        dialog.Prepare();
        CParserODBCMappingModel& model = dialog.OdbcModel();
        auto* connection = dialog.findChild<QLineEdit*>(QStringLiteral("1269"));
        connection->setText(QString::fromStdString("DRIVER={SQLite3 Kv Test};Database=" + source + ";PWD=secret"));
        // Qt does not send editingFinished when code sets the text, so it is emitted by hand for
        // the dialog to take over the connection string.
        Q_EMIT connection->editingFinished();
        model.SetScriptText(L"select DT, DEP, GOODS, QTY from stock");
        // Calls the model directly and gets the result at once, so the columns are there for
        // ChooseColumns. The busy picture further down uses the dialog's own refresh instead.
        auto preview = model.ReadPreview(0, 0);
        if (!preview.ok) {
            std::fprintf(stderr, "gallery: the ODBC preview failed: %s\n", WideToUtf8(preview.error).c_str());
            ++g_failures;
        }
        model.ApplyPreview(preview);
        ChooseColumns(dialog, {{1570, 1}, {1560, 2}, {1580, 3}, {1589, 4}});
        kv::platform::ResizeWithinScreen(&dialog, 900, 560);
        Save(dialog, QStringLiteral("odbc-mapping-preview"));
        dialog.show();
        // Starts the read and goes straight on to the picture, while the dialog is still busy.
        dialog.OnRefresh();
        Save(dialog, QStringLiteral("odbc-mapping-busy"));
        // The read must be over before the columns are cleared and the dialog is used again.
        // WaitForMoreEvents sleeps until an event arrives, so the loop does not spin.
        while (dialog.IsBusy())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        dialog.show();
        ClearColumns(dialog);
        dialog.findChild<QPushButton*>(QStringLiteral("1260"))->click();
        Save(dialog, QStringLiteral("odbc-mapping-error"));
        // The loader opened again, at the size the dialog chooses itself.
        model.Save();
        CKVParserODBCEditDlg reopened;
        reopened.SetScheme(&scheme);
        Save(reopened, QStringLiteral("odbc-mapping-open"));
    }
    g_pResourceData = savedResources;
}

// The portal's banner in the main window's database.
void AddMainWindowBanner(SQLite::Database& db, CKVResourceDataWorker& resources)
{
    std::string script;
    // Without the script the window scenes still run; each of their windows then reports a missing
    // banner of its own.
    if (!resources.GetText(script, "/Sql/CreateTables/BANNER.SQL")) {
        std::fprintf(stderr, "gallery: the banner table's script is missing\n");
        ++g_failures;
        return;
    }
    db.exec(AnsiToUtf8(script));
    InsertBanner(db);
}

// The main window as the program starts it: banners, logo, flame and hot
// keys attached, then started and shown with its banner in place.
void StartAsTheProgram(CKVMainDlg& window)
{
    // The parts are attached before Start, so that they are in place when the window begins its
    // work. The pointer is used here for watching the banner and is not deleted.
    CKVBannerAttachment* parts = AttachProgramParts(window);
    window.Start(false);
    window.show();
    // Waits for the first banner for up to 500 rounds, at least 2.5 s of sleep in all, so that the
    // pictures do not depend on how soon it loads.
    for (int i = 0; i < 500 && !parts->Banners()->CurrentPicture(); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    if (!parts->Banners()->CurrentPicture()) {
        std::fprintf(stderr, "gallery: the main window's banner did not show\n");
        ++g_failures;
    }
}

// The main window over an empty and over the demo database, during a run,
// after a failed exchange, and the act pop-up.
void MainWindow(CKVResourceDataWorker& resources)
{
    // Declared before the database, so that the file is closed before its folder is removed.
    QTemporaryDir dir;
    SQLite::Database db((dir.path() + QStringLiteral("/main.db3")).toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    SQLite::Database* previous = g_pDataBase;
    // The windows also reach the database and the archive through these two globals. The inner
    // block ends all windows and services before the old pointers are put back.
    g_pDataBase = &db;
    CKVResourceDataWorker* const savedResources = g_pResourceData;
    g_pResourceData = &resources;
    AddMainWindowBanner(db, resources);
    {
        CVariables variables(&resources);
        CStatusQueries status(&db, &resources);
        CKVMainDlgServices services;
        services.variables = &variables;
        services.status = &status;
        services.resources = &resources;
        services.db = &db;
        services.programFolder = dir.path().toStdWString() + L"/";
        {
            CKVMainDlg window(services);
            StartAsTheProgram(window);
            Save(window, QStringLiteral("main-window-empty"));
        }
        // The tables are filled after the picture of the empty window; the windows created from
        // here on share the filled database.
        if (!kv::test::FillGridDemoData(db, resources, static_cast<int64_t>(std::time(nullptr)))) {
            std::fprintf(stderr, "gallery: the main window's demo tables are missing\n");
            ++g_failures;
        }
        db.exec("update CompanyListEx set PAID = 15200.5, UNPAID = 3150;"
                "create table if not exists ProdActList_Log (ID INTEGER PRIMARY KEY, GuidProdAct TEXT, IDSTATE INTEGER,"
                " DateChange INTEGER, isShow INTEGER);");
        // An hour before now, so the filled window has a recent last update to show whenever the
        // gallery runs.
        variables.SetDateTime("LastUpdate", static_cast<int64_t>(std::time(nullptr)) - 3600, false);
        {
            CKVMainDlg window(services);
            StartAsTheProgram(window);
            // Shown by hand, so that the flame is in the picture whatever the demo data would lead
            // the window to decide.
            window.FlameLabel()->show();
            Save(window, QStringLiteral("main-window-filled"));
        }
        {
            CKVMainDlg window(services);
            StartAsTheProgram(window);
            window.EnableCommandButtons(false);
            window.ShowProgress(false);
            window.SetProgress(40, L"Загрузка справочника товаров");
            if (CBCGPProgressDlgEx* progress = window.ProgressDialog())
                Save(*progress, QStringLiteral("main-window-progress"));
            // Saving the progress window's picture closed it, so the progress is asked for again
            // before the busy main window is pictured.
            window.ShowProgress(false);
            Save(window, QStringLiteral("main-window-busy"));
            window.CloseProgress();
        }
        {
            CKVMainDlg window(services);
            StartAsTheProgram(window);
            // Events left over from the start are handled first, so that anything they do to the
            // status line happens before the error text is set and does not replace it.
            QApplication::processEvents();
            window.SetStatusText(L"Ошибка при попытке подключения к серверу.");
            Save(window, QStringLiteral("main-window-error"));
        }
        {
            // The upload's question when only sales have a loader.
            CKVMainDlg window(services);
            StartAsTheProgram(window);
            const size_t boxes = g_desktop->messages.Shown().size();
            // The six flags follow the kinds of data, and just the first, sales, is set. The model
            // asks through the fake desktop, which records the box, so the call does not wait for
            // an answer.
            window.Model().ask(UploadQuestion({true, false, false, false, false, false}));
            SaveLastBox(boxes, QStringLiteral("main-window-import-question"));
        }
        {
            CKVMainDlg window(services);
            StartAsTheProgram(window);
            window.ShowActsNotification(1);
            // The pop-up is a child of the window and is found by its object name; if the
            // notification did not create one, this counts as a failure.
            if (auto* popup = window.findChild<CMyPopupWindow*>(QStringLiteral("ActsPopup")))
                Save(*popup, QStringLiteral("acts-popup"));
            else
                ++g_failures;
        }
    }
    g_pDataBase = previous;
    g_pResourceData = savedResources;
}

}  // namespace

int main(int argc, char** argv)
{
    // The last argument 0 keeps a platform already set in the environment, so the gallery can also
    // be run on a real display. It has to be set before the application object, which chooses the
    // platform plugin.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: kv_gallery <output folder>\n"
                    "Opens every window in the states that matter and saves <window>-<state>.png there.\n");
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: kv_gallery <output folder>\n");
        return 2;
    }
    kv::platform::CRussianLocaleScope russian;
    CKVApplication app(argc, argv);  // as the program makes it
    russian.Restore();
    // On Unix the Qt application object sets the C locale from the environment. Going back to "C"
    // keeps the decimal point a dot in C number functions, whatever the user's language.
    std::setlocale(LC_ALL, "C");
    // Qt's own texts as the program shows them.
    kv::platform::InstallQtTranslations(app);
    kv::SilenceLogging();
    g_folder = QString::fromLocal8Bit(argv[1]);
    // mkpath also makes missing parent folders and succeeds when the folder already exists, so the
    // gallery can write into the same one again.
    if (!QDir().mkpath(g_folder)) {
        std::fprintf(stderr, "gallery: cannot create %s\n", argv[1]);
        return 1;
    }
    // No window of the gallery may wait for a person.
    kv::test::FakeDesktop desktop;
    g_desktop = &desktop;

    // The archive is looked up in the bin folder of the build tree, whose path is fixed at compile
    // time; the slash at the end marks it as a folder prefix.
    CKVResourceDataWorker resources(CKVResourceDataWorker::DefaultPassword(),
                                    Utf8ToWide((std::filesystem::path(KV_BINARY_DIR) / "bin").string() + "/"));
    CFontManager fonts(&resources);
    fonts.AddArchiveFonts();
    fonts.CreateFonts();
    // Set before the first scene, so that the windows are laid out with the program's own font and
    // not with one that depends on the machine.
    QApplication::setFont(fonts.Regular());

    HtmlView(resources);
    ListView();
    LogView();
    Progress();
    MemoEditor();
    Controls();
    PdfViewer();
    Acts(resources);
    Counterparties(resources);
    Grids(resources);
    Settings(resources);
    BonusesBannersAbout(resources);
    LoaderDialogs(resources);
    MainWindow(resources);

    // The fonts are released while the application object still exists, after the last window is
    // gone.
    fonts.Release();
    std::printf("gallery: %d pictures in %s, %d failed\n", g_saved, argv[1], g_failures);
    // One failure is enough for exit code 1, even when the other pictures were saved. The count
    // can exceed the number of windows, since one window may fail more than one check.
    return g_failures == 0 ? 0 : 1;
}
