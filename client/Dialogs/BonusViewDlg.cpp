/*
 * Builds the bonus window: a dialog with two tab pages, each an upper summary grid over a filter
 * strip and a lower details grid, and commands to refresh the data and to print. Each page owns a
 * model that fills its grids; user input goes to the model's handlers, and the model's changed
 * callback leads to Sync(), which copies the model's state back into the controls. The m_syncing
 * flag of each page marks changes made by the code itself, so that they do not come back as user
 * input. A refresh takes the portal-run ticket, runs on a worker and ends in HandleResult(), which
 * releases the ticket and then reloads both pages or shows the error. Printing turns a grid into
 * an HTML table, shrinks its text to the page's width and sends it to the printer chosen in the
 * dialog.
 */
#include "Dialogs/BonusViewDlg.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QIcon>
#include <QImage>
#include <QTextDocument>
#include <QUrl>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "Dialogs/ImageCxEx.h"
#include "Dialogs/ProgramImages.h"
#include "Dialogs/RefreshButton.h"
#include "KVConnection.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "app/KolvaneApp.h"
#include "platform/MessageBox.h"
#include "platform/PrintDialog.h"
#include "platform/qt/ThreadPost.h"
#include "platform/qt/WindowSize.h"
#include "rest/KVWebService.h"
#include "shared/TypedValue.h"
#include "shared/WindowHelpers.h"

namespace {

// The format is set to plain text, so a caption with angle brackets or ampersands is shown as
// written and not read as markup.
QLabel* PlainLabel(const QString& text, const char* id, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(id));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QFrame* Strip(const char* id, QWidget* parent)
{
    auto* strip = new QFrame(parent);
    strip->setObjectName(QString::fromLatin1(id));
    strip->setFrameShape(QFrame::Box);
    strip->setLineWidth(1);
    // The Base colour set below is painted because of this: a child widget does not fill its own
    // background by default.
    strip->setAutoFillBackground(true);
    strip->setBackgroundRole(QPalette::Base);
    return strip;
}

// The id goes into a dynamic property, not into the object name as with the other widgets here, so
// findChild() by this id does not find the grid.
void SetupGrid(CKVConcreteGrid* grid, const char* id)
{
    grid->setProperty("placeId", QString::fromLatin1(id));
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
}

// What both pages are made of: the blue note over a vertical splitter with
// the upper grid above and, below it, a pane with the filter strip, which the
// page fills, over the lower grid (AddLowerGrid).
template <class Upper>
struct PageFrame {
    // The pointers own nothing: every widget belongs to its Qt parent, so the frame may be copied
    // and dropped once the page is built.
    QSplitter* split;
    Upper* upper;
    QWidget* lowerPane;
    QVBoxLayout* lowerLayout;
    QFrame* strip;
    QHBoxLayout* stripLayout;
};

// Builds everything except the contents of the strip and the lower grid. The page first fills
// stripLayout, then calls AddLowerGrid(), which appends the grid below the strip in lowerLayout.
template <class Upper>
PageFrame<Upper> MakePageFrame(QWidget* page, const QString& note, const char* noteId, const char* upperId,
                               const char* paneId, const char* stripId)
{
    PageFrame<Upper> frame;
    auto* layout = new QVBoxLayout(page);
    auto* noteLabel = PlainLabel(note, noteId, page);
    noteLabel->setStyleSheet(QStringLiteral("color: rgb(0, 0, 200);"));
    layout->addWidget(noteLabel);
    frame.split = new QSplitter(Qt::Vertical, page);
    frame.split->setObjectName(QStringLiteral("SpliterH"));
    frame.split->setChildrenCollapsible(false);
    layout->addWidget(frame.split, 1);
    frame.upper = new Upper(frame.split);
    SetupGrid(frame.upper, upperId);
    // The upper grid joins the splitter first and the lower pane second; page one's stretch
    // factors address them by these positions, 0 and 1.
    frame.split->addWidget(frame.upper);
    frame.lowerPane = new QWidget(frame.split);
    frame.lowerPane->setObjectName(QString::fromLatin1(paneId));
    frame.lowerLayout = new QVBoxLayout(frame.lowerPane);
    frame.lowerLayout->setContentsMargins(0, 0, 0, 0);
    frame.strip = Strip(stripId, frame.lowerPane);
    frame.stripLayout = new QHBoxLayout(frame.strip);
    frame.lowerLayout->addWidget(frame.strip);
    frame.split->addWidget(frame.lowerPane);
    return frame;
}

// The lower grid under the filled strip (made after the filters: the order
// of the keyboard focus).
template <class Lower, class Upper>
Lower* AddLowerGrid(const PageFrame<Upper>& frame, const char* id)
{
    auto* lower = new Lower(frame.lowerPane);
    SetupGrid(lower, id);
    // Stretch 1 gives the spare height to the grid; the strip above it keeps the height its
    // contents ask for.
    frame.lowerLayout->addWidget(lower, 1);
    return lower;
}

// Runs a handler whose statements may fail; the database layer has logged
// the failure, the page keeps what it shows.
template <class Fn>
void Guarded(Fn&& fn)
{
    try {
        fn();
    } catch (const SQLite::ExceptionThrow&) {
        CLogger::Error("CKVBonusViewDlg: a statement of the bonus view failed");
    }
}

// 13 at 96 dots per inch, scaled to the screen's.
int DescriptionFontSize(const QWidget* widget)
{
    const double dpi = widget->logicalDpiY();
    // At 120 dots per inch 16.25 gives 16, and at 144 the result 19.5 rounds up to 20. A screen
    // that reports no resolution gets the unscaled 13.
    return dpi > 0 ? static_cast<int>(std::lround(13.0 * dpi / 96.0)) : 13;
}

}  // namespace

// ------------------------------------------------------------------ page one

CKVBonusViewDlgTab1::CKVBonusViewDlgTab1(int startMode, CKVResourceDataWorker* archive, SQLite::Database* db,
                                         QWidget* parent)
    : QWidget(parent), m_model(startMode)
{
    setObjectName(QStringLiteral("148"));
    const auto frame = MakePageFrame<CKVCompanySummaryBonusGrid>(
        this, QStringLiteral("На данной форме отображены начисленные накопления по активным заявкам для ваших контрагентов"),
        "1163", "1166", "1162", "1158");
    m_upper = frame.upper;
    QFrame* strip = frame.strip;
    QHBoxLayout* stripLayout = frame.stripLayout;

    auto* legend = new QGroupBox(QStringLiteral("Легенда"), strip);
    legend->setObjectName(QStringLiteral("1290"));
    auto* legendLayout = new QGridLayout(legend);
    auto* image1 = new QLabel(legend);
    image1->setObjectName(QStringLiteral("1293"));
    image1->setFixedSize(20, 20);
    auto* image2 = new QLabel(legend);
    image2->setObjectName(QStringLiteral("1294"));
    image2->setFixedSize(20, 20);
    legendLayout->addWidget(image1, 0, 0);
    QLabel* soon = PlainLabel(QStringLiteral("Сбор данных может быть прекращен в ближайшее время"), "1291", legend);
    soon->setWordWrap(true);  // on a small screen the legend takes two lines
    legendLayout->addWidget(soon, 0, 1);
    legendLayout->addWidget(image2, 1, 0);
    legendLayout->addWidget(PlainLabel(QStringLiteral("Сбор прекращается в ближайшее время"), "1292", legend), 1, 1);
    stripLayout->addWidget(legend);

    auto* filter = new QGroupBox(QStringLiteral("Фильтр"), strip);
    filter->setObjectName(QStringLiteral("1167"));
    auto* filterLayout = new QGridLayout(filter);
    filterLayout->addWidget(PlainLabel(QStringLiteral("Подразделение"), "1171", filter), 0, 0);
    m_departments = new QComboBox(filter);
    m_departments->setObjectName(QStringLiteral("1164"));
    // Long department names do not widen the window past a small screen;
    // the open list shows them whole.
    m_departments->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_departments->setMinimumContentsLength(12);
    filterLayout->addWidget(m_departments, 0, 1, 1, 2);
    filterLayout->addWidget(PlainLabel(QStringLiteral("Поиск"), "1172", filter), 1, 0);
    m_search = new QLineEdit(filter);
    m_search->setObjectName(QStringLiteral("1161"));
    m_search->setPlaceholderText(QStringLiteral("Введите строку для поиска"));
    filterLayout->addWidget(m_search, 1, 1, 1, 2);
    filterLayout->addWidget(PlainLabel(QStringLiteral("Тип заявок"), "1289", filter), 2, 0);
    m_budget = new QCheckBox(QStringLiteral("бюджетные"), filter);
    m_budget->setObjectName(QStringLiteral("1287"));
    m_expiring = new QCheckBox(QStringLiteral("с истекающим сроком"), filter);
    m_expiring->setObjectName(QStringLiteral("1288"));
    filterLayout->addWidget(m_budget, 2, 1);
    filterLayout->addWidget(m_expiring, 2, 2);
    filterLayout->setColumnStretch(2, 1);
    stripLayout->addWidget(filter, 1);

    m_lower = AddLowerGrid<CKVBonusCompanyViewDetailsGrid>(frame, "1168");
    m_description = new QLabel(frame.lowerPane);
    m_description->setObjectName(QStringLiteral("1160"));
    m_description->setFrameShape(QFrame::Box);
    m_description->setAutoFillBackground(true);
    m_description->setBackgroundRole(QPalette::Button);
    m_description->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_description->setWordWrap(true);
    m_description->setMinimumHeight(44);
    frame.lowerLayout->addWidget(m_description);
    // The lower pane, which also holds the strip and the description, weighs twice as much as the
    // upper grid when the height is shared.
    frame.split->setStretchFactor(0, 1);
    frame.split->setStretchFactor(1, 2);

    m_legend1 = new CImageCxEx(this);
    m_legend1->SetImage(ProgramImage(QStringLiteral("PNG253")));
    m_legend1->Play(image1, 0, 0, 1);
    m_legend1->Draw();
    m_legend2 = new CImageCxEx(this);
    m_legend2->SetImage(ProgramImage(QStringLiteral("PNG254")));
    m_legend2->Play(image2, 0, 0, 1);
    m_legend2->Draw();

    // The grids and the model; the first counterparty and its first action
    // are selected without running the handlers again.
    m_syncing = true;
    m_model.fontSize = DescriptionFontSize(this);
    // From here on the model can call Sync() at any moment, so this comes after the creation of
    // every control that Sync() touches.
    m_model.changed = [this] { Sync(); };
    Guarded([&] {
        m_upper->Create(archive, db);
        m_lower->Create(archive, db);
    });
    // Guarded apart from the creation of the grids: a statement that fails there does not keep the
    // model from being attached.
    Guarded([&] { m_model.Attach(m_upper->Grid(), m_lower->Grid(), archive, db); });
    SelectFirst(m_upper);
    SelectFirst(m_lower);
    m_syncing = false;
    Sync();

    // The callbacks are set after the first rows were selected, so those selections reach no
    // handler. Later, m_syncing is held while the model handles the new counterparty: a row
    // selected in the lower grid meanwhile does not run OnActionSelected(). The closing Sync()
    // shows the outcome in one go.
    m_upper->selectionCallback = [this](int top, int, bool selected) {
        if (selected && !m_syncing) {
            m_syncing = true;
            Guarded([&] { m_model.OnCompanySelected(top); });
            m_syncing = false;
            Sync();
        }
    };
    m_lower->selectionCallback = [this](int top, int, bool selected) {
        if (selected && !m_syncing) {
            // There is no Sync() here: a description changed by this handler reaches the label
            // through the model's changed callback.
            m_model.OnActionSelected(top);
        } else if (!selected && m_lower->SelectedViewRow() < 0) {
            // No action selected (taken off, or hidden by a filter): nothing
            // to describe.
            m_model.description = {};
            m_description->clear();
        }
    };
    // The signal also comes when Sync() refills the list or sets its index; without the test of
    // the flag the model would take that for a choice of the user.
    connect(m_departments, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_syncing)
            m_model.OnDepartmentChanged(index);
    });
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_syncing)
            m_model.OnSearchChanged(text.toStdWString());
    });
    // The clicked signal comes from the user's action and not from setChecked(), so the two boxes
    // need no test of m_syncing.
    connect(m_budget, &QCheckBox::clicked, this, [this](bool checked) { m_model.OnBudgetFilter(checked); });
    connect(m_expiring, &QCheckBox::clicked, this, [this](bool checked) { m_model.OnExpiringFilter(checked); });
}

void CKVBonusViewDlgTab1::SelectFirst(CKVCBCGPGridCtrlEx* grid)
{
    // An empty grid is left without a selection.
    if (grid->model()->rowCount() > 0)
        grid->selectRow(0);
}

// Copies the model's state into the filter controls and the description; the grids are not touched
// here. It may be called while a handler already holds m_syncing, so the former value is put back
// at the end instead of false. Otherwise a nested call would open the handlers too early.
void CKVBonusViewDlgTab1::Sync()
{
    const bool wasSyncing = m_syncing;
    m_syncing = true;
    QStringList items;
    for (const std::wstring& item : m_model.comboItems)
        items << QString::fromStdWString(item);
    QStringList shown;
    for (int i = 0; i < m_departments->count(); ++i)
        shown << m_departments->itemText(i);
    // The list is rebuilt just when its texts or their order differ, so an ordinary change of a
    // filter leaves the items alone.
    if (shown != items) {
        m_departments->clear();
        m_departments->addItems(items);
    }
    // Set after the rebuild, because clear() and addItems() move the current index themselves.
    m_departments->setCurrentIndex(m_model.comboIndex);
    const QString search = QString::fromStdWString(m_model.searchText);
    // Setting the text moves the cursor to its end. While the user types, the field normally
    // equals the model's text, and the test keeps the cursor in its place.
    if (m_search->text() != search)
        m_search->setText(search);
    m_budget->setChecked(m_model.budgetChecked);
    m_expiring->setEnabled(m_model.expiringEnabled);
    m_expiring->setChecked(m_model.expiringChecked);
    // The format is fixed before the text is set, so Qt does not have to guess from the contents
    // whether the text is markup.
    m_description->setTextFormat(m_model.description.rich ? Qt::RichText : Qt::PlainText);
    m_description->setText(QString::fromStdWString(m_model.description.text));
    m_syncing = wasSyncing;
}

// Called by the dialog after a successful refresh. The selection goes back to the first
// counterparty whatever was selected before, and m_syncing keeps that from calling
// OnCompanySelected(). If the reload fails, the page still selects its first row and synchronises.
void CKVBonusViewDlgTab1::ReloadCompanies()
{
    m_syncing = true;
    Guarded([&] { m_model.ReloadCompanies(); });
    SelectFirst(m_upper);
    m_syncing = false;
    Sync();
}

// ------------------------------------------------------------------ page two

CKVBonusViewDlgTab2::CKVBonusViewDlgTab2(CKVResourceDataWorker* archive, SQLite::Database* db, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("223"));
    const auto frame = MakePageFrame<CKVUnPaidBonusByProdSum>(
        this, QStringLiteral("На данной форме отображены неоплаченные накопления в разрезе производителя"), "1079",
        "1081", "1156", "1159");
    m_upper = frame.upper;
    auto* filter = new QGroupBox(QStringLiteral("Фильтр"), frame.strip);
    filter->setObjectName(QStringLiteral("1266"));
    auto* filterLayout = new QHBoxLayout(filter);
    filterLayout->addWidget(PlainLabel(QStringLiteral("Поиск"), "1267", filter));
    m_search = new QLineEdit(filter);
    m_search->setObjectName(QStringLiteral("1268"));
    m_search->setPlaceholderText(QStringLiteral("Введите строку для поиска"));
    filterLayout->addWidget(m_search, 1);
    frame.stripLayout->addWidget(filter);
    m_lower = AddLowerGrid<CKVUnPaidBonusByProdDetailsGrid>(frame, "1106");

    m_syncing = true;
    m_model.changed = [this] { Sync(); };
    Guarded([&] {
        m_upper->Create(archive, db);
        m_lower->Create(archive, db);
    });
    Guarded([&] { m_model.Attach(m_upper->Grid(), m_lower->Grid(), archive, db); });
    if (m_upper->model()->rowCount() > 0)
        m_upper->selectRow(0);
    m_syncing = false;
    Sync();

    m_upper->selectionCallback = [this](int top, int, bool selected) {
        // Rows selected by the code are ignored. For the user's choice the flag is held while the
        // model works, and Sync() follows once it is released.
        if (selected && !m_syncing) {
            m_syncing = true;
            Guarded([&] { m_model.OnOwnerSelected(top); });
            m_syncing = false;
            Sync();
        }
    };
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_syncing)
            m_model.OnSearchChanged(text.toStdWString());
    });
}

// The search text is the one control state this page shares with its model. The flag is raised
// around setText() so that the change does not return to OnSearchChanged(), and then gets its
// former value back for nested calls.
void CKVBonusViewDlgTab2::Sync()
{
    const QString search = QString::fromStdWString(m_model.searchText);
    if (m_search->text() != search) {
        const bool wasSyncing = m_syncing;
        m_syncing = true;
        m_search->setText(search);
        m_syncing = wasSyncing;
    }
}

// The counterpart of page one's ReloadCompanies(): the selection returns to the first producer
// without running OnOwnerSelected().
void CKVBonusViewDlgTab2::ReloadOwners()
{
    m_syncing = true;
    Guarded([&] { m_model.ReloadOwners(); });
    if (m_upper->model()->rowCount() > 0)
        m_upper->selectRow(0);
    m_syncing = false;
    Sync();
}

// ------------------------------------------------------------------ the dialog

CKVBonusViewDlg::CKVBonusViewDlg(int startMode, Services services, QWidget* parent)
    : CKVDataWindow(parent, L"Накопления", BonusRefreshSequence(),
                    [](int image) { return QIcon(QPixmap::fromImage(BonusToolbarImage(image))); }),
      m_services(services)
{
    // A service given by the caller wins, then the application's is taken, and for the database
    // and the archive the global pointer comes last. This has to be settled before the pages are
    // made, since they receive the archive and the database in their constructors. The table list
    // needs an open connection object, and a service may still be null afterwards.
    if (g_pApp) {
        if (!m_services.webService)
            m_services.webService = g_pApp->p_WebService;
        if (!m_services.tables && g_pApp->p_Connection)
            m_services.tables = g_pApp->p_Connection->GetTablesList();
        if (!m_services.archive)
            m_services.archive = g_pApp->p_ResWorker;
    }
    if (!m_services.db)
        m_services.db = g_pDataBase;
    if (!m_services.archive)
        m_services.archive = g_pResourceData;

    if (g_pApp && g_pApp->p_WindowsMenager)
        g_pApp->p_WindowsMenager->currentDialog = this;
    setObjectName(QStringLiteral("220"));
    setWindowTitle(QString::fromStdWString(MakeWindowCaption(L"Накопления")));
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
    setSizeGripEnabled(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    CKVCommandBar bar = AddCommandBar(layout, 1055, 1061);
    bar.Actions()->setObjectName(QStringLiteral("149"));
    m_refresh = bar.Add(kCmdRefresh, QStringLiteral("Обновить"), QString(), QKeySequence(Qt::Key_F5), this,
                        &CKVBonusViewDlg::OnRefresh);
    m_refresh->setIcon(QIcon(QPixmap::fromImage(BonusToolbarImage(0))));
    m_refreshButton.SetAction(m_refresh);
    // Passes the end of the button's animation on as a signal of the dialog.
    m_refreshButton.rested = [this] { Q_EMIT animationStopped(); };
    m_print = bar.Add(kCmdPrint, QStringLiteral("Печать"), QString(), QKeySequence(Qt::CTRL | Qt::Key_P), this,
                      &CKVBonusViewDlg::OnPrint);
    m_print->setIcon(QIcon(QPixmap::fromImage(BonusToolbarImage(1))));
    bar.Show({m_refresh, m_print});

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("1077"));
    m_page1 = new CKVBonusViewDlgTab1(startMode, m_services.archive, m_services.db, m_tabs);
    m_page2 = new CKVBonusViewDlgTab2(m_services.archive, m_services.db, m_tabs);
    m_tabs->addTab(m_page1, QStringLiteral("Начисленные накопления"));
    m_tabs->addTab(m_page2, QStringLiteral("Неоплаченные накопления"));
    layout->addWidget(m_tabs, 1);

    auto* status = new QFrame(this);
    status->setObjectName(QStringLiteral("1072"));
    status->setFrameShape(QFrame::Box);
    status->setStyleSheet(QStringLiteral("#1072 { background: rgb(211, 211, 211); border: 1px solid rgb(6, 0, 0); }"));
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(4, 4, 15, 4);
    statusLayout->addStretch(1);
    m_close = new QPushButton(QStringLiteral("Закрыть"), status);
    m_close->setObjectName(QStringLiteral("1074"));
    statusLayout->addWidget(m_close);
    layout->addWidget(status);

    connect(m_close, &QPushButton::clicked, this, &CKVBonusViewDlg::reject);
    // Comes after the tabs and the close button are made, because EnableControls() works on both.
    ListenToPortal(m_services.webService);
    // The window opens maximised; this size is meant for when the user restores it.
    kv::platform::ResizeWithinScreen(this, 1000, 700);
    setWindowState(windowState() | Qt::WindowMaximized);
}

CKVBonusViewDlg::~CKVBonusViewDlg()
{
    // Stops the work here, while the members still exist: the completion handler of a refresh uses
    // this dialog, its ticket and its pages.
    StopWork();
}

// Returns null for an id that is neither of the two commands.
QAction* CKVBonusViewDlg::Action(int id) const
{
    return id == kCmdRefresh ? m_refresh : id == kCmdPrint ? m_print : nullptr;
}

void CKVBonusViewDlg::OnRefresh()
{
    // IsBusy() also covers the button's animation, so a new start is refused until the picture has
    // come to rest, even if the worker has already finished.
    if (IsBusy()) {
        CLogger::Info("CKVBonusViewDlg::OnRefresh(): a refresh is running; the second start is refused");
        return;
    }
    if (!m_services.webService) {
        CLogger::Error("CKVBonusViewDlg::OnRefresh(): no portal client");
        return;
    }
    // The ticket stays local until it is known to be taken. When another run holds the guard, the
    // message names that run, and this dialog's own m_ticket is left as it was.
    CPortalRunTicket ticket(kRunName);
    if (!ticket.Taken()) {
        kv::platform::ShowMessage(L"Обновление не запущено: уже выполняется " + CPortalRunGuard::Instance().Holder() + L".",
                                  L"Накопления", kv::platform::eMessageIcon::Warning, this);
        return;
    }
    // Moved into the member because the run outlasts this method; HandleResult() releases it.
    m_ticket = std::move(ticket);
    CKVWebService* service = m_services.webService;
    SQLite::Database* db = m_services.db;
    CKVTablesList* tables = m_services.tables;
    // Shared by both lambdas below: the worker fills it and the completion handler reads it, so it
    // lives until the later of the two is gone.
    auto result = std::make_shared<BonusRefreshResult>();
    // The work captures copies of the service pointers and not the dialog, so it touches no
    // widget. The second lambda is the one that works with the window.
    m_workers.Run([service, db, tables, result] { *result = RunBonusRefresh(*service, db, tables); },
                  [this, result] { HandleResult(*result); });
}

void CKVBonusViewDlg::HandleResult(const BonusRefreshResult& result)
{
    // Released before anything else, so a message box left open below does not hold up other
    // portal runs.
    m_ticket.Release();
    if (result.outcome == BonusRefreshResult::Succeeded) {
        if (m_page1)
            m_page1->ReloadCompanies();
        if (m_page2)
            m_page2->ReloadOwners();
    } else {
        // After a failure the pages are not reloaded and keep their rows. The animation is stopped
        // before the message appears, and the controls are enabled again once ShowMessage()
        // returns.
        m_refreshButton.Animation().Stop();
        kv::platform::ShowMessage(result.errorText, L"Произошла ошибка.", kv::platform::eMessageIcon::Error, this);
        EnableControls(true);
    }
    // Sent last and for either outcome, so a receiver finds the pages already reloaded or the
    // error already shown.
    Q_EMIT refreshHandled(result.outcome);
}

// Switches the menu, the toolbar, the close button and both pages together.
void CKVBonusViewDlg::EnableControls(bool enable)
{
    m_toolbar->setEnabled(enable);
    m_menu->setEnabled(enable);
    m_close->setEnabled(enable);
    m_tabs->setEnabled(enable);
}

// Prints this grid whichever of the two tabs is in front.
void CKVBonusViewDlg::OnPrint()
{
    if (m_page1)
        PrintGrid(*m_page1->LowerGrid(), this);
}

namespace {

// The smallest text the printout shrinks to when its columns do not fit the
// page's width.
constexpr qreal kSmallestPrintPoints = 5.0;

}  // namespace

// Works in three steps: collect the visible columns and their cells, drop the columns with nothing
// to show, then write the rest as one HTML table. The grid is only read. Without a model both
// loops are skipped and the table has no columns.
void BuildGridPrintDocument(CKVCBCGPGridCtrlEx& grid, QTextDocument& document)
{
    QAbstractItemModel* model = grid.model();
    // Lines break between words only; a word is never cut inside.
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);

    struct PrintColumn {
        // The column's number in the model. It differs from the position in the vector as soon as
        // a column before it is hidden.
        int index = 0;
        int width = 0;
        bool unbroken = false;
        QString header;
        // One entry per model row, already in HTML form; the header above is kept as plain text
        // and escaped when it is written.
        std::vector<QString> cells;
        bool filled = false;
    };
    std::vector<PrintColumn> columns;
    // The described columns' kinds (a grid of the program has them).
    static const std::vector<GridColumnInfo> none;
    // For a grid of another class the cast gives null and the description is empty, so every
    // column may wrap. The same holds for a column beyond the described ones.
    const auto* concrete = dynamic_cast<const CKVConcreteGrid*>(&grid);
    const std::vector<GridColumnInfo>& described = concrete ? concrete->Info().columns : none;
    for (int c = 0; model && c < model->columnCount(); ++c) {
        // Besides leaving out what the user cannot see, this keeps every collected width positive.
        if (grid.isColumnHidden(c) || grid.columnWidth(c) <= 0)
            continue;
        PrintColumn column;
        column.index = c;
        column.width = grid.columnWidth(c);
        // Only texts wrap: numbers, money, dates and marks read as one piece.
        if (c < static_cast<int>(described.size())) {
            const auto kind = static_cast<eValueType>(described[c].Type);
            column.unbroken = kind != eValueType::WString && kind != eValueType::String;
        }
        column.header = model->headerData(c, Qt::Horizontal).toString();
        // A caption alone keeps a column; without one, the cells below decide.
        column.filled = !column.header.trimmed().isEmpty();
        columns.push_back(std::move(column));
    }
    // The pictures are drawn as squares with the height of the grid's icons, or 16 when the grid
    // has no usable icon size.
    const int side = grid.iconSize().isValid() && !grid.iconSize().isEmpty() ? grid.iconSize().height() : 16;
    int pictures = 0;
    for (int r = 0; model && r < model->rowCount(); ++r) {
        for (PrintColumn& column : columns) {
            const QModelIndex index = model->index(r, column.index);
            QString cell;
            // A picture of the cell (the flames) goes into the document.
            const QVariant decoration = index.data(Qt::DecorationRole);
            if (decoration.canConvert<QIcon>() && !decoration.value<QIcon>().isNull()) {
                // The counter gives each picture its own name, such as cell-picture-1 and
                // cell-picture-2, since the document finds an image by its name.
                const QUrl name(QStringLiteral("cell-picture-%1").arg(++pictures));
                document.addResource(QTextDocument::ImageResource, name,
                                     decoration.value<QIcon>().pixmap(side, side).toImage());
                cell += QStringLiteral("<img src=\"%1\" width=\"%2\" height=\"%2\"/>").arg(name.toString()).arg(side);
            }
            // A check box as the mark it shows.
            const QVariant check = index.data(Qt::CheckStateRole);
            if (check.isValid())
                cell += check.toInt() == Qt::Checked ? QStringLiteral("\u2611") : QStringLiteral("\u2610");
            // Escaped, so that angle brackets and ampersands in the data print as characters and
            // do not break the table. The text follows the picture and the check mark in the same
            // cell.
            cell += index.data().toString().toHtmlEscaped();
            // The picture's tag and either check mark count as contents, so a column of pictures
            // or of unticked boxes is kept even without a caption.
            column.filled = column.filled || !cell.trimmed().isEmpty();
            column.cells.push_back(std::move(cell));
        }
    }
    // A column with no caption and nothing in any row (the flames' column
    // when no action ends soon) is left out.
    columns.erase(std::remove_if(columns.begin(), columns.end(), [](const PrintColumn& c) { return !c.filled; }),
                  columns.end());

    // The page's width is shared as the grid shares its own.
    long long total = 0;
    for (const PrintColumn& column : columns)
        total += column.width;
    QString html = QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\" width=\"100%\"><tr>");
    for (const PrintColumn& column : columns) {
        // Widths of 50, 100 and 350 give 10, 20 and 70 percent. The division rounds down: three
        // equal columns get 33 each. A column 2 wide out of 502 would get 0 and is raised to 1.
        const long long percent = total > 0 ? std::max<long long>(1, column.width * 100 / total) : 1;
        html += QStringLiteral("<th width=\"%1%\">").arg(percent) + column.header.toHtmlEscaped() +
                QStringLiteral("</th>");
    }
    html += QStringLiteral("</tr>");
    // Any column can give the number of rows, because the loop above adds one cell to each column
    // for every row.
    const size_t rows = columns.empty() ? 0 : columns.front().cells.size();
    for (size_t r = 0; r < rows; ++r) {
        html += QStringLiteral("<tr>");
        // The cells go in as they are; escaping them again would show the picture tags as text.
        for (const PrintColumn& column : columns)
            html += (column.unbroken ? QStringLiteral("<td style=\"white-space: nowrap\">") : QStringLiteral("<td>")) +
                    column.cells[r] + QStringLiteral("</td>");
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table>");
    document.setHtml(html);
}

void FitGridPrintDocument(QTextDocument& document, const QSizeF& page)
{
    document.setPageSize(page);
    QFont font = document.defaultFont();
    // A font set in pixels reports a point size of -1, which the steps below could not work with,
    // so counting starts from 9 points.
    if (font.pointSizeF() <= 0)
        font.setPointSizeF(9);
    // Words and numbers that cannot be broken may ask for more than the
    // page's width: the text gets smaller until the table fits.
    while (document.idealWidth() > page.width() && font.pointSizeF() > kSmallestPrintPoints) {
        // Goes down by half a point at a time: 9, 8.5, 8 and so on, and from 5.3 straight to 5.
        // Setting the font renews the layout, so the loop measures the new width. At 5 points it
        // ends even if the table is still too wide.
        font.setPointSizeF(std::max(kSmallestPrintPoints, font.pointSizeF() - 0.5));
        document.setDefaultFont(font);
    }
}

// Returns false without a model, when the dialog ends with a result other than 1, or when it gives
// no printer. True means that the document was handed to the printer, not that the pages came out.
bool PrintGrid(CKVCBCGPGridCtrlEx& grid, QWidget* parent)
{
    if (!grid.model())
        return false;
    kv::platform::PrintDialogRequest request;
    request.pageCount = 1;
    request.parent = parent;
    const kv::platform::PrintDialogAnswer answer = kv::platform::GetPrintDialog().Ask(request);
    if (answer.result != 1 || !answer.printer)
        return false;
    QTextDocument document;
    // The contents come before the fitting, which measures the width of the finished table.
    BuildGridPrintDocument(grid, document);
    // Laid out on the printer's page at the screen's 96 dots per inch; the
    // print scales it to the printer.
    FitGridPrintDocument(document, answer.printer->pageLayout().paintRectPixels(96).size());
    // The answer keeps the printer alive until the function returns, so the plain pointer is valid
    // for the whole print.
    document.print(answer.printer.get());
    return true;
}
