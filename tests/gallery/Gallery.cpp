// The gallery: every window in its states, saved as PNG pictures for review.
// Usage: kv_gallery <output folder>. Ends with 1 when a window fails to open
// or a picture cannot be written.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFormLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTextBrowser>

#include <sqlcipher/sqlite3.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Dialogs/BinderEditDlg.h"
#include "Dialogs/DatePicker.h"
#include "Dialogs/FontManager.h"
#include "Dialogs/GridCtrl.h"
#include "Dialogs/MemoEditCtrl.h"
#include "Dialogs/MemoEditDlg.h"
#include "Dialogs/NumericEdit.h"
#include "Dialogs/ParserEditDlg.h"
#include "Dialogs/SmallViewers.h"
#include "KVConnection.h"
#include "KVResourceDataWorker.h"
#include "LogSetup.h"
#include "fakes/FakeDesktop.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"
#include "parser/csv/ParserCSV.h"
#include "parser/dbf/ParserDBF.h"
#include "parser/odbc/ParserODBC.h"
#include "shared/FilePathSplitter.h"
#include "client/parser/DbfBuilder.h"
#include "support/GridDemoData.h"
#include "support/OdbcTestDriver.h"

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

// Chooses source-column items in a mapping dialog's boxes, by box id.
void ChooseColumns(QWidget& dialog, const std::vector<std::pair<int, int>>& choices)
{
    for (const auto& [id, item] : choices) {
        auto* box = dialog.findChild<QComboBox*>(QString::number(id));
        if (!box || box->count() <= item) {
            std::fprintf(stderr, "gallery: box %d has no item %d\n", id, item);
            ++g_failures;
            continue;
        }
        box->setCurrentIndex(item);
        Q_EMIT box->activated(item);
    }
}

// The loader editor, empty and with loaders; each field-mapping dialog with
// a preview row read from a small file or database, the delimited-text one
// also with its stock note and failed check, the ODBC one also busy.
void LoaderDialogs(CKVResourceDataWorker& resources)
{
    CKVResourceDataWorker* const savedResources = g_pResourceData;
    g_pResourceData = &resources;
    const std::filesystem::path folder = std::filesystem::path(g_folder.toStdString()) / "loader-fixtures";
    std::filesystem::create_directories(folder);
    const auto write = [&folder](const char* name, const std::string& bytes) {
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
            type += 2;
        }
        store.Save();
        CKVBinderEditDlg editor(nullptr, db);
        editor.m_PreselectedId = 1;
        Save(editor, QStringLiteral("loader-editor-filled"));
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
        dialog.findChild<QPushButton*>(QStringLiteral("1363"))->click();
        ChooseColumns(dialog, {{1567, 1}, {1557, 2}, {1577, 3}, {1587, 4}, {1602, 5}});
        dialog.resize(900, 560);
        Save(dialog, QStringLiteral("csv-mapping-preview"));
        dialog.show();
        ChooseColumns(dialog, {{1587, 0}, {1610, 5}});
        dialog.findChild<QPushButton*>(QStringLiteral("1258"))->click();
        Save(dialog, QStringLiteral("csv-mapping-error"));
    }
    {
        const std::string oem = "\x80\xe1\xaf\xa8\xe0\xa8\xad";  // "Аспирин" in code page 866
        kv::test::DbfSpec spec;
        spec.fields = {{"CODE", 'C', 8}, {"NAME", 'C', 16}};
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
        Q_EMIT codePage->activated(0);
        dialog.findChild<QPushButton*>(QStringLiteral("1364"))->click();
        ChooseColumns(dialog, {{1451, 1}, {1471, 2}});
        dialog.resize(900, 560);
        Save(dialog, QStringLiteral("dbf-mapping-preview"));
    }
    {
        kv::test::RegisterTestOdbcDriver();
        const std::string source = (folder / "shop.db").string();
        std::filesystem::remove(source);
        {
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
        Q_EMIT connection->editingFinished();
        model.SetScriptText(L"select DT, DEP, GOODS, QTY from stock");
        auto preview = model.ReadPreview(0, 0);
        if (!preview.ok) {
            std::fprintf(stderr, "gallery: the ODBC preview failed: %s\n", WideToUtf8(preview.error).c_str());
            ++g_failures;
        }
        model.ApplyPreview(preview);
        ChooseColumns(dialog, {{1570, 1}, {1560, 2}, {1580, 3}, {1589, 4}});
        dialog.resize(900, 560);
        Save(dialog, QStringLiteral("odbc-mapping-preview"));
        dialog.show();
        dialog.OnRefresh();
        Save(dialog, QStringLiteral("odbc-mapping-busy"));
        while (dialog.IsBusy())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    g_pResourceData = savedResources;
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
    Grids(resources);
    LoaderDialogs(resources);

    fonts.Release();
    std::printf("gallery: %d pictures in %s, %d failed\n", g_saved, argv[1], g_failures);
    return g_failures == 0 ? 0 : 1;
}
