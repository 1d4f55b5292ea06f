/*
 * Shows the acts in an upper grid and the details of the selected one in a lower grid, with
 * filters, refresh, signing, document viewing and export. CKVActsModel holds the filter and the
 * selected act's Gid; the window passes it each user action and then brings the status line and
 * the commands up to date. Commands first match the model to the live grid selection through
 * LiveSelectedAct. Refresh and signing run in the background under a ticket and come back through
 * FinishRefresh and FinishSigning, which both end with WorkDone. Two flags steer this: m_settingUp
 * mutes the list handlers while code changes the lists, and m_working blocks a second signing.
 */
#include "Dialogs/ActsDlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include <ctime>

#include "Dialogs/DatePicker.h"
#include "Dialogs/PdfViewer.h"
#include "Dialogs/QtBinderControls.h"
#include "KVStoreHelpers.h"
#include "KVSettings.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "platform/FileDialogs.h"
#include "platform/MessageBox.h"
#include "platform/qt/WindowSize.h"
#include "rest/KVWebService.h"
#include "shared/DateTime.h"
#include "shared/TextConv.h"
#include "shared/WindowHelpers.h"

namespace {

const wchar_t* const kActsCaption = L"Акты";
const wchar_t* const kProgramName = L"Kolvane";

// An id of 0 leaves the label without an object name.
QLabel* Label(const QString& text, int id, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    if (id != 0)
        label->setObjectName(QString::number(id));
    return label;
}

}  // namespace

CKVActsDlg::CKVActsDlg(QWidget* parent, CKVActsServices services)
    : CKVDataWindow(parent, kActsCaption),
      m_services(std::move(services)),
      m_mainGrid(new CKVActsMainGrid(this)),
      m_detailsGrid(new CKVActsDetailsGrid(this))
{
    setObjectName(QStringLiteral("138"));
    setWindowTitle(QString::fromStdWString(MakeWindowCaption(kActsCaption)));
    setSizeGripEnabled(true);
    // Filling the combo boxes emits currentIndexChanged; while this flag is set their handlers
    // return at once, so no filter runs on half-filled lists.
    m_settingUp = true;

    m_mainGrid->setObjectName(QStringLiteral("1099"));
    m_detailsGrid->setObjectName(QStringLiteral("1100"));
    m_mainGrid->Create(m_services.resources, m_services.db);
    m_detailsGrid->Create(m_services.resources, m_services.db);

    CKVActsEnvironment environment;
    environment.db = m_services.db;
    environment.resources = m_services.resources;
    environment.tables = m_services.tables;
    CKVSettings* settings = m_services.settings;
    CKVWebService* web = m_services.web;
    // The lambdas hold copies of the service pointers, not the window, and answer false when a
    // service is absent.
    environment.edoEnabled = [settings] { return settings && settings->GetEdoEnabled(); };
    environment.netClientMode = [web] { return web && web->IsNetClientMode(); };
    // The model works directly on the two inner grids, so both wrappers must have been through
    // Create by now.
    m_model = std::make_unique<CKVActsModel>(m_mainGrid->Grid(), m_detailsGrid->Grid(), std::move(environment));

    BuildControls();

    // Whatever changed, the act is the one of the live selection.
    m_mainGrid->selectionCallback = [this](int, int, bool) { OnGridSelection(); };

    try {
        // A failed read is reported, but the window still opens and the remaining steps run.
        CQtBoundComboBox companies(m_companyCombo);
        m_model->FillCompanyCombo(companies);
    } catch (const SQLite::ExceptionThrow& error) {
        kv::platform::ShowMessage(DatabaseFailureText(L"Не удалось прочитать список контрагентов", error), kActsCaption, kv::platform::eMessageIcon::Error, this);
    }
    m_model->FillStatusCombo(BindCombo(m_statusCombo), this);
    m_model->ResetDateFilter();
    try {
        m_model->LoadActDateRange();
    } catch (const SQLite::ExceptionThrow&) {
        // logged by the database wrapper; the range stays empty
    }
    // From here on a change in the lists counts as the user's. The first act is selected only now,
    // after the combos and the date range are set.
    m_settingUp = false;
    SelectFirstAct();
    UpdateSignButton();

    ListenToPortal(web);
    kv::platform::ResizeWithinScreen(this, 1000, 680);
}

CKVActsDlg::~CKVActsDlg()
{
    // A signing the service has finished is recorded before the window goes;
    // everything else the workers wait for is cancelled.
    StopWork();
    // The grids are children of the window and outlive its own members during destruction. A late
    // selection change would otherwise call into a window whose model is already gone.
    m_mainGrid->selectionCallback = nullptr;
}

// Creates the widgets and connects their handlers. It must run before the constructor fills the
// combo boxes, and m_settingUp must already be set then.
void CKVActsDlg::BuildControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    // Menu and toolbar on one line.
    CKVCommandBar bar = AddCommandBar(layout, 1053, 1059);
    bar.Line()->setSpacing(0);
    m_refresh = bar.AddRefresh(32789, QStringLiteral("&Обновить\tF5"), this, &CKVActsDlg::OnRefresh, m_refreshButton);
    bar.Actions()->addSeparator();
    m_sign = bar.Add(32797, QStringLiteral("Подписать"), QStringLiteral("Подписать"), {}, this, &CKVActsDlg::OnSign);
    m_printAct = bar.Add(32800, QStringLiteral("Печать"), QStringLiteral("Печать"), {}, this, &CKVActsDlg::OnPrintAct);
    m_printInvoice = bar.Add(32799, QStringLiteral("Счет-фактура"), QStringLiteral("Счет-фактура"), {}, this,
                             &CKVActsDlg::OnPrintInvoice);
    bar.Actions()->addSeparator();
    m_export = bar.Add(32895, QStringLiteral("Экспорт"), QStringLiteral("Экспорт"), QKeySequence(Qt::CTRL | Qt::Key_E),
                       this, &CKVActsDlg::OnExport);
    bar.Show({m_refresh, nullptr, m_sign, m_printAct, m_printInvoice, nullptr, m_export});

    // Filters.
    auto* filters = new QHBoxLayout;
    filters->setContentsMargins(8, 0, 8, 0);
    m_from = new CKVBCGPDateTimeCtrlEx(this);
    m_from->setObjectName(QStringLiteral("1188"));
    m_from->ShowCheckBox(true);
    m_from->SetPrompt(QStringLiteral("Дата с"));
    m_to = new CKVBCGPDateTimeCtrlEx(this);
    m_to->setObjectName(QStringLiteral("1189"));
    m_to->ShowCheckBox(true);
    m_to->SetPrompt(QStringLiteral("Дата по"));
    m_statusCombo = new QComboBox(this);
    m_statusCombo->setObjectName(QStringLiteral("1087"));
    m_companyCombo = new QComboBox(this);
    m_companyCombo->setObjectName(QStringLiteral("1089"));
    // The filter line fits a small screen: the lists ask for room for a
    // number of characters, take what the line has left, and show their
    // whole texts when open.
    for (QComboBox* combo : {m_statusCombo, m_companyCombo}) {
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(10);
    }
    filters->addWidget(Label(QStringLiteral("Акты за период с"), 1187, this));
    filters->addWidget(m_from);
    filters->addWidget(Label(QStringLiteral("по"), 1186, this));
    filters->addWidget(m_to);
    filters->addSpacing(12);
    filters->addWidget(Label(QStringLiteral("Статус"), 0, this));
    // The stretch factors give the company list two parts of the spare width for each part the
    // status list gets.
    filters->addWidget(m_statusCombo, 1);
    filters->addSpacing(12);
    filters->addWidget(Label(QStringLiteral("Контрагент"), 0, this));
    filters->addWidget(m_companyCombo, 2);
    layout->addLayout(filters);

    // The two panes.
    m_splitter = new QSplitter(Qt::Vertical, this);
    m_splitter->setObjectName(QStringLiteral("SpliterH"));
    auto* upper = new QWidget(m_splitter);
    upper->setObjectName(QStringLiteral("1019"));
    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(8, 0, 8, 0);
    upperLayout->setSpacing(0);
    upperLayout->addWidget(m_mainGrid, 1);
    m_status = new QLabel(upper);
    m_status->setObjectName(QStringLiteral("1008"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFrameShape(QFrame::Box);
    // Without this the label would not paint the Window colour that ShowStatus puts into its
    // palette.
    m_status->setAutoFillBackground(true);
    m_status->setMinimumHeight(24);
    m_status->setContentsMargins(6, 2, 6, 2);
    upperLayout->addWidget(m_status);
    auto* lower = new QWidget(m_splitter);
    lower->setObjectName(QStringLiteral("1049"));
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(8, 0, 8, 0);
    lowerLayout->addWidget(m_detailsGrid);
    m_splitter->addWidget(upper);
    m_splitter->addWidget(lower);
    // Spare height is shared 3 to 2: of 100 extra pixels about 60 go to the acts and 40 to the
    // details.
    m_splitter->setStretchFactor(0, 3);
    m_splitter->setStretchFactor(1, 2);
    layout->addWidget(m_splitter, 1);

    // The bottom strip with the close button at its right end.
    m_close = AddCloseStrip(this, layout, 1098, 1279);

    // The filter handlers share one pattern: the model applies the new value first, then
    // AfterFilter looks at what is left of the selection.
    connect(m_statusCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int item) {
        if (m_settingUp)
            return;
        m_model->OnStatusChanged(item);
        AfterFilter();
    });
    connect(m_companyCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int item) {
        if (m_settingUp)
            return;
        m_model->OnCompanyChanged(item);
        AfterFilter();
    });
    m_from->m_OnDateChanged = [this] {
        m_model->OnDateFromChanged(PickedDay(m_from));
        AfterFilter();
    };
    // When the box is cleared PickedDay gives 0, so the model gets false together with 0.
    m_from->m_OnCheckChanged = [this](bool checked) {
        m_model->OnDateFromChecked(checked, PickedDay(m_from));
        AfterFilter();
    };
    m_to->m_OnDateChanged = [this] {
        m_model->OnDateToChanged(PickedDay(m_to));
        AfterFilter();
    };
    m_to->m_OnCheckChanged = [this](bool checked) {
        m_model->OnDateToChecked(checked, PickedDay(m_to));
        AfterFilter();
    };
}

// The start of the picked day as the model counts it, or 0 when the box is not ticked or the date
// is not valid.
int64_t CKVActsDlg::PickedDay(CKVBCGPDateTimeCtrlEx* picker) const
{
    const QDate date = picker->GetDate();
    if (!picker->IsChecked() || !date.isValid())
        return 0;
    return CKVActsModel::DayStart(date.year(), date.month(), date.day());
}

void CKVActsDlg::SelectFirstAct()
{
    // Clearing first makes selecting row 0 a real change even if that row was selected before, so
    // its act is read again after a reload.
    m_mainGrid->clearSelection();
    if (m_mainGrid->Model()->rowCount() > 0)
        m_mainGrid->selectRow(0);
    else
        OnActSelected(-1);
}

void CKVActsDlg::AfterFilter()
{
    // The selected act stays selected while it is shown; when the filter hid
    // it, the first act shown is selected.
    if (m_mainGrid->SelectedViewRow() < 0)
        SelectFirstAct();
    else
        UpdateSignButton();
}

// An act is known by its Gid, not by its row. If sorting moves the selected act from row 2 to row
// 5, only the commands are updated and its data is not read again. An act with an empty Gid never
// counts as the same and goes on to OnActSelected.
void CKVActsDlg::OnGridSelection()
{
    const int row = m_mainGrid->SelectedViewRow();
    if (row < 0) {
        m_model->OnSelectionCleared();
        UpdateSignButton();
        return;
    }
    CKVActRecord act;
    if (m_model->GetActAt(row, act) && !act.Gid.empty() && act.Gid == m_model->SelectedGid()) {
        UpdateSignButton();  // the same act, at another row
        return;
    }
    OnActSelected(row);
}

// Fills act with the one selected in the grid right now and brings the model into line with it.
// False means there is nothing to work on: no row is selected, the row cannot be read, or its Gid
// is empty. Callers must then leave act unused.
bool CKVActsDlg::LiveSelectedAct(CKVActRecord& act)
{
    const int row = m_mainGrid->SelectedViewRow();
    if (row < 0 || !m_model->GetActAt(row, act) || act.Gid.empty())
        return false;
    if (act.Gid != m_model->SelectedGid())
        OnActSelected(row);
    // Compared again because OnActSelected reports a database error itself and returns nothing; if
    // the model did not take over the act, the command must not run on it.
    return act.Gid == m_model->SelectedGid();
}

// The status line and the commands are updated even after a failed read, so they follow whatever
// the model holds then.
void CKVActsDlg::OnActSelected(int row)
{
    try {
        m_model->OnActSelected(row);
    } catch (const SQLite::ExceptionThrow& error) {
        kv::platform::ShowMessage(DatabaseFailureText(L"Не удалось прочитать данные акта", error), kActsCaption, kv::platform::eMessageIcon::Error, this);
    }
    ShowStatus();
    UpdateSignButton();
}

void CKVActsDlg::ShowStatus()
{
    if (m_model->SelectedGid().empty())
        return;  // the status line keeps its text
    m_status->setText(QString::fromStdWString(m_model->StatusText()));
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::WindowText, m_model->StatusIsRed() ? QColor(Qt::red) : QColor(Qt::blue));
    // The background takes the button colour, so that only the text colour tells the two kinds of
    // status apart.
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    m_status->setPalette(palette);
}

void CKVActsDlg::UpdateSignButton()
{
    // The commands work on the selected act: none without one.
    const bool selected = !m_model->SelectedGid().empty() && m_mainGrid->SelectedViewRow() >= 0;
    // Both flags must allow it: EnableControls switches the first, a running signing the second.
    // Only signing also asks CanSign, so an act that cannot be signed can still be shown and
    // exported.
    const bool enabled = m_controlsEnabled && !m_working;
    m_sign->setEnabled(selected && m_model->CanSign() && enabled);
    for (QAction* action : {m_printAct, m_printInvoice, m_export})
        action->setEnabled(selected && enabled);
}

void CKVActsDlg::EnableControls(bool enable)
{
    // Stored before UpdateSignButton runs below, which reads it. With the old value, the sign,
    // print and export actions would keep the state they had before.
    m_controlsEnabled = enable;
    for (QWidget* widget : std::initializer_list<QWidget*>{m_toolbar, m_menu, m_close, m_from, m_to, m_statusCombo,
                                                          m_companyCombo, m_mainGrid, m_detailsGrid})
        widget->setEnabled(enable);
    // UpdateSignButton does not touch the refresh action, so it is switched here.
    m_refresh->setEnabled(enable);
    UpdateSignButton();
}

// The ticket is taken before anything else; without one the command ends silently. It is then
// handed to RunRefresh, and the result arrives in FinishRefresh.
void CKVActsDlg::OnRefresh()
{
    auto ticket = TakeTicket(L"обновление актов");
    if (!ticket)
        return;
    if (!m_services.web) {
        kv::platform::ShowMessage(L"Нет соединения с порталом.", kActsCaption, kv::platform::eMessageIcon::Error, this);
        return;
    }
    RunRefresh(std::move(ticket), *m_services.web, &RunActsRefresh, [this](bool ok) { FinishRefresh(ok); });
}

void CKVActsDlg::FinishRefresh(bool ok)
{
    // After a failure the filters, the acts and the selection stay as they were, but WorkDone is
    // still emitted.
    if (!ok) {
        Q_EMIT WorkDone();
        return;
    }
    // Resetting the two lists would otherwise apply the filter once for each of them. With the
    // handlers muted, the acts are read once by ReloadActs, after all the filters are reset.
    m_settingUp = true;
    try {
        m_model->OnRefreshSucceeded();
    } catch (const SQLite::ExceptionThrow&) {
        // logged by the database wrapper
    }
    m_from->SetChecked(false);
    m_to->SetChecked(false);
    m_statusCombo->setCurrentIndex(0);
    m_companyCombo->setCurrentIndex(0);
    m_settingUp = false;
    try {
        m_model->ReloadActs();
    } catch (const SQLite::ExceptionThrow&) {
    }
    SelectFirstAct();
    Q_EMIT WorkDone();
}

void CKVActsDlg::OnSign()
{
    if (m_working)
        return;
    // The act selected now, read when the command runs.
    auto selected = std::make_shared<CKVActRecord>();
    // The order matters: CanSign answers for the model's act, and LiveSelectedAct may just have
    // changed which act that is.
    if (!LiveSelectedAct(*selected) || !m_model->CanSign())
        return;
    auto ticket = TakeTicket(L"подписание акта");
    if (!ticket)
        return;
    m_working = true;
    EnableControls(false);
    // Override cursors are stacked, so this call needs exactly one restoreOverrideCursor, which
    // FinishSigning makes.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // The worker gets its own copy of the context, but the pointers in it still refer to the
    // window's services and to the stop flag inside m_workers. All of these must live until the
    // work has ended.
    CKVActSignContext context;
    context.settings = m_services.settings;
    context.store = m_services.store;
    context.db = m_services.db;
    context.resources = m_services.resources;
    context.tables = m_services.tables;
    context.prepareService = m_services.prepareSbis;
    context.stop = &m_workers.StopFlag();
    // Shared by both lambdas below: the worker fills it and the finishing step reads it, whichever
    // is destroyed last.
    auto outcome = std::make_shared<CKVActSignOutcome>();
    // Stamped as the portal keeps its times: the digits of the local clock.
    const int64_t now = LocalClockTime(static_cast<int64_t>(std::time(nullptr)));
    m_workers.Run(
        [context, selected, outcome, now] {
            // The worker shows no message itself. A database error becomes the text of the
            // outcome, which FinishSigning shows.
            try {
                *outcome = SignAct(selected.get(), context, now);
            } catch (const SQLite::ExceptionThrow& error) {
                outcome->success = false;
                outcome->message = DatabaseFailureText(L"Не удалось сохранить подписание акта", error);
            }
        },
        [this, outcome, ticket] {
            // Given back before FinishSigning, so the ticket is not held while a message box waits
            // for the user.
            ticket->Release();
            FinishSigning(*outcome);
        });
}

void CKVActsDlg::FinishSigning(const CKVActSignOutcome& outcome)
{
    QApplication::restoreOverrideCursor();
    // Cleared before EnableControls, because UpdateSignButton tests it; in the other order the act
    // commands would stay disabled.
    m_working = false;
    EnableControls(true);
    // Only a success reads the acts again, and the selection then moves to the first one. A
    // failure keeps the current selection.
    if (outcome.success) {
        try {
            m_model->ReloadActs();
        } catch (const SQLite::ExceptionThrow&) {
        }
        SelectFirstAct();
    }
    // An empty message means there is nothing to tell, whatever the result.
    if (!outcome.message.empty())
        kv::platform::ShowMessage(outcome.message, kSignCaption,
                                  outcome.success ? kv::platform::eMessageIcon::Information
                                                  : kv::platform::eMessageIcon::Error,
                                  this);
    Q_EMIT WorkDone();
}

// Reads the selected act's document from the given table and shows it in the viewer. The name and
// caption prefixes are put before the texts made from the act; stamp tells whether a print date is
// recorded afterwards.
void CKVActsDlg::ShowDocument(const char* table, const std::wstring& namePrefix, const std::wstring& captionPrefix,
                              bool stamp)
{
    CKVActRecord act;
    if (!LiveSelectedAct(act))
        return;
    std::vector<uint8_t> bytes;
    try {
        if (!ReadActDocument(table, act.Gid, bytes, m_services.db)) {
            // An act whose documents the refresh still waits for is told so:
            // they come by themselves.
            kv::platform::ShowMessage(ActDocumentsAwaited(act.Gid, m_services.db)
                                          ? L"Документы акта ещё не получены с портала. Они загрузятся сами при "
                                            L"одном из следующих обменов данными, после чего акт можно будет "
                                            L"открыть и напечатать."
                                          : L"Данные отсутствуют, не возможно отобразить.",
                                      kProgramName, kv::platform::eMessageIcon::Information, this);
            return;
        }
    } catch (const SQLite::ExceptionThrow& error) {
        kv::platform::ShowMessage(DatabaseFailureText(L"Не удалось прочитать документ акта", error), kActsCaption, kv::platform::eMessageIcon::Error, this);
        return;
    }
    {
        // The block ends the viewer's life, and with it the document bytes moved into it, before
        // the print date is written.
        CPdfViewerDlg viewer(this);
        viewer.m_DocumentName = namePrefix + MakeActFileName(act);
        viewer.m_Password.clear();
        viewer.m_SourceKind = CPdfViewerDlg::FromBytes;
        viewer.m_DocumentBytes = std::move(bytes);
        viewer.m_Caption = captionPrefix + MakeActTitle(act);
        // A viewer runner among the services takes the place of exec(), so the dialog can be
        // handled without its own modal loop.
        if (m_services.runViewer)
            m_services.runViewer(viewer);
        else
            viewer.exec();
    }
    // Written once the viewer has closed, and only while Printed is 0, so viewing the act again
    // keeps the first date.
    if (stamp && act.Printed == 0) {
        try {
            SetActPrintDate(act, LocalClockTime(static_cast<int64_t>(std::time(nullptr))), m_services.db,
                            m_services.resources);
        } catch (const SQLite::ExceptionThrow& error) {
            kv::platform::ShowMessage(DatabaseFailureText(L"Не удалось записать дату печати акта", error),
                                      kActsCaption, kv::platform::eMessageIcon::Error, this);
        }
    }
}

void CKVActsDlg::OnPrintAct()
{
    ShowDocument(kActPdfTable, L"Акт_", L"Акт ", true);
}

void CKVActsDlg::OnPrintInvoice()
{
    // The invoice is shown without a stamp; the print date belongs to the act document alone.
    ShowDocument(kInvoicePdfTable, L"Счет-фактура_", L"Счет-фактура ", false);
}

void CKVActsDlg::OnExport()
{
    CKVActRecord act;
    if (!LiveSelectedAct(act))
        return;
    std::wstring initial = L"Акт_" + MakeActFileName(act);
    // The extension is cut off because the dialog adds the one for the chosen type: "Акт_12.pdf"
    // becomes "Акт_12". A name without a dot stays whole.
    const size_t dot = initial.rfind(L'.');
    if (dot != std::wstring::npos)
        initial.erase(dot);
    kv::platform::FileDialogRequest request;
    request.save = true;
    request.defaultExtension = L".xml";
    request.initialFileName = initial;
    request.flags = kv::platform::OFN_OVERWRITEPROMPT | kv::platform::OFN_PATHMUSTEXIST |
                    kv::platform::OFN_CREATEPROMPT | kv::platform::OFN_NOREADONLYRETURN;
    request.filters = {{L"Xml файл для СБИС", L"*.xml"}, {L"Универсальный xml файл", L"*.xml"}};
    request.parent = this;
    const kv::platform::FileDialogAnswer answer = kv::platform::GetFileDialogs().Ask(request);
    if (answer.result != kv::platform::IDOK || answer.path.empty())
        return;
    std::wstring error;
    bool ok = true;
    try {
        // The filter index counts from 1, so 2 is the universal format, the second entry above.
        // Any other index writes the first format.
        if (answer.filterIndex == 2)
            ok = ExportActUniversalXml(answer.path, act, error, nullptr, m_services.db, m_services.resources);
        else
            ok = ExportActEdiXml(act, answer.path, error, m_services.db) || error.empty();
    } catch (const SQLite::ExceptionThrow& failure) {
        kv::platform::ShowMessage(DatabaseFailureText(L"Не удалось сохранить файл " + answer.path, failure),
                                  kActsCaption, kv::platform::eMessageIcon::Error, this);
        return;
    }
    if (!ok)
        kv::platform::ShowMessage(L"Не удалось сохранить файл " + answer.path + L": " + error, kActsCaption,
                                  kv::platform::eMessageIcon::Error, this);
}

// Keeps QDialog from closing the window by keyboard. Enter works only on the focused close button
// and not during a signing; elsewhere it is swallowed so that it cannot press a default button.
// Escape is swallowed as well, since QDialog would reject the dialog on it. Other keys go to the
// base class.
void CKVActsDlg::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (focusWidget() == m_close && !m_working)
            accept();
        event->accept();
        return;
    }
    if (key == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
