// The gallery: every window in its states, saved as PNG pictures for review.
// Usage: kv_gallery <output folder>. Ends with 1 when a window fails to open
// or a picture cannot be written.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFormLayout>
#include <QListWidget>
#include <QPixmap>
#include <QTabWidget>
#include <QTextBrowser>

#include <sqlcipher/sqlite3.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "Dialogs/ActsDlg.h"
#include "Dialogs/BankAccountDlgs.h"
#include "Dialogs/CompanyDlg.h"
#include "Dialogs/CompanyViewDlg.h"
#include "Dialogs/ContractHistoryView.h"
#include "Dialogs/DatePicker.h"
#include "Dialogs/FontManager.h"
#include "Dialogs/GridCtrl.h"
#include "Dialogs/MemoEditCtrl.h"
#include "Dialogs/MemoEditDlg.h"
#include "Dialogs/NumericEdit.h"
#include "Dialogs/PdfViewer.h"
#include "Dialogs/SmallViewers.h"
#include "KVResourceDataWorker.h"
#include "LogSetup.h"
#include "fakes/FakeDesktop.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"
#include "support/GridDemoData.h"
#include "support/PdfSamples.h"

namespace {

QString g_folder;
int g_failures = 0;
int g_saved = 0;

// Shows the window, lets it lay itself out, saves its picture, closes it.
void Save(QWidget& window, const QString& name)
{
    window.show();
    QApplication::processEvents();
    const QPixmap picture = window.grab();
    const QString file = g_folder + QLatin1Char('/') + name + QStringLiteral(".png");
    if (picture.isNull() || picture.width() < 50 || picture.height() < 30 || !picture.save(file, "PNG")) {
        std::fprintf(stderr, "gallery: %s failed\n", name.toUtf8().constData());
        ++g_failures;
    } else {
        ++g_saved;
    }
    window.close();
}

void HtmlView(CKVResourceDataWorker& resources)
{
    {
        CKVHtmlViewDlg dialog;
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
    CKVListViewDlg dialog;
    dialog.m_Caption = L"Выбор сервера";
    dialog.AddItem(L"APTEKA-1", L"127.0.0.1:62350");
    dialog.AddItem(L"APTEKA-KASSA-2", L"127.0.0.2:62350");
    dialog.AddItem(L"", L"127.0.0.3:62350");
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
        CBCGPProgressDlgEx dialog(L"Обмен данными", L"Соединение с порталом...");
        dialog.State()->SetHeader(L"Операция: обновление данных");
        Save(dialog, QStringLiteral("progress-busy"));
    }
    CBCGPProgressDlgEx dialog(L"Обмен данными", L"Загрузка актов");
    dialog.State()->SetHeader(L"Операция: загрузка");
    dialog.State()->SetOperation(L"Операция: ", L"акты, страница 3 из 8");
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
        dialog.m_Model.text = L"-- продажи за период\nselect d.Name, sum(s.Qty) as Qty\nfrom Sales s /* все "
                              L"отделы */\njoin Departments d on d.Id = s.DepId\nwhere s.Date between '2024-01-01' "
                              L"and \"2024-01-31\"\ngroup by d.Name order by Qty desc;";
        dialog.EnableXmlHighlighting();
        Save(dialog, QStringLiteral("memo-editor-sql"));
    }
    CKVMemoEditDlg dialog;
    dialog.m_Model.caption = L"Сервер";
    dialog.m_Model.counterOn = false;
    dialog.m_Model.text = L"https://portal.example.org";
    Save(dialog, QStringLiteral("memo-editor-counter-off"));
}

void Controls()
{
    QWidget host;
    host.setWindowTitle(QStringLiteral("Элементы"));
    auto* form = new QFormLayout(&host);
    auto* empty = new CKVBCGPDateTimeCtrlEx(&host);
    empty->ShowCheckBox(true);
    auto* checked = new CKVBCGPDateTimeCtrlEx(&host);
    checked->ShowCheckBox(true);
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
    host.resize(360, 160);
    Save(host, QStringLiteral("controls-date-pickers"));
}

// The acts dialog over the demo database: acts in several states, busy, empty.
void Acts(CKVResourceDataWorker& resources)
{
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    bool ready = kv::test::FillGridDemoData(db, resources, static_cast<int64_t>(std::time(nullptr)));
    for (const char* table : {"/Sql/CreateTables/COMPANY_TAXTYPES.SQL", "/Sql/CreateTables/BonusTotal.sql"}) {
        std::string script;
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
        CKVActsDlg dialog(nullptr, services);
        dialog.OnRefreshStarted();
        Save(dialog, QStringLiteral("acts-busy"));
    }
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
        if (auto* pages = card.findChild<QTabWidget*>(QStringLiteral("1093")))
            pages->setCurrentIndex(1);
        Save(card, QStringLiteral("company-card-contract"));
    }
    {
        CKVCompanyBankAccountViewDlg accounts(nullptr, services, 7);
        Save(accounts, QStringLiteral("bank-accounts-filled"));
    }
    {
        CKVBankAccountAddDlg add(nullptr, services, 7);
        Save(add, QStringLiteral("bank-account-add"));
    }
    {
        CKVContractHistoryView history(nullptr, services, 7);
        Save(history, QStringLiteral("contract-history-filled"));
    }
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
    dialog.m_SourceKind = CPdfViewerDlg::FromBytes;
    dialog.m_DocumentBytes = kv::test::ToBytes(kv::test::MakeA4Pdf(4));
    Save(dialog, QStringLiteral("pdf-viewer-document"));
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
        for (size_t at = sql.find('?'); at != std::string::npos; at = sql.find('?', at))
            sql[at] = '7';
        return sql;
    };
    const auto show = [&](CKVConcreteGrid& grid, const char* guid, const QString& state) {
        grid.Create(&resources, &db);
        if (!grid.Grid().spec.loadsAtCreation) {
            SQLite::Statement statement(db, script(grid));
            for (int i = 1; i <= statement.getBindParameterCount(); ++i) {
                const std::string name = sqlite3_bind_parameter_name(statement.getStatement(), i)
                                             ? sqlite3_bind_parameter_name(statement.getStatement(), i)
                                             : "";
                if (name == ":IdCompany")
                    statement.bind(i, int32_t{grid.Grid().spec.kind == eGridKind::CompanyView ? 0 : 7});
                else if (name == ":GuidProdAct")
                    statement.bind(i, std::string(guid));
                else if (name == ":Bonus_GuidOwner" || name == ":Bonus_OwnerName")
                    statement.bind(i, WideToUtf8(L"Фармстандарт"));
            }
            grid.Rows().LoadFromStatement(statement);
            grid.Rows().BuildSearchIndex();
        }
        grid.resize(900, 260);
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

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv_gallery <output folder>\n");
        return 2;
    }
    QApplication app(argc, argv);
    std::setlocale(LC_ALL, "C");
    kv::SilenceLogging();
    g_folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(g_folder)) {
        std::fprintf(stderr, "gallery: cannot create %s\n", argv[1]);
        return 1;
    }
    // No window of the gallery may wait for a person.
    kv::test::FakeDesktop desktop;

    CKVResourceDataWorker resources(CKVResourceDataWorker::DefaultPassword(),
                                    Utf8ToWide((std::filesystem::path(KV_BINARY_DIR) / "bin").string() + "/"));
    CFontManager fonts(&resources);
    fonts.AddArchiveFonts();
    fonts.CreateFonts();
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

    fonts.Release();
    std::printf("gallery: %d pictures in %s, %d failed\n", g_saved, argv[1], g_failures);
    return g_failures == 0 ? 0 : 1;
}
