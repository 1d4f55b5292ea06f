/*
 * Two windows over a company's bank accounts: a list whose rows can be refreshed, deleted or made
 * current, and an entry form it opens for a new account. Portal work follows one pattern: check
 * the input, take a run ticket, block the window, run the request on a worker, then show the
 * outcome in the completion callback. Worker and callback share results through shared_ptr
 * holders. A change whose outcome is unknown is followed by a fresh read of the accounts, because
 * the duplicate check and the row commands work on locally stored data.
 */
#include "Dialogs/BankAccountDlgs.h"

#include <QAction>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "KVStoreHelpers.h"
#include "Dialogs/ViewerFrame.h"
#include "Dialogs/DataWindow.h"
#include "Dialogs/model/PortalFailure.h"
#include "KVRowVersStore.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "platform/MessageBox.h"
#include "platform/qt/WindowSize.h"
#include "rest/KVWebService.h"
#include "shared/ResString.h"
#include "shared/TextConv.h"
#include "shared/WindowHelpers.h"

namespace {

const wchar_t* const kProgramName = L"Kolvane";
const wchar_t* const kAccountsCaption = L"Банковские реквизиты";
const wchar_t* const kAddCaption = L"Добавление банковских реквизитов";

// The number becomes the object name, as with the other controls; 0 leaves the label unnamed.
QLabel* Label(const QString& text, int id, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    if (id)
        label->setObjectName(QString::number(id));
    return label;
}

void Blue(QLabel* label)
{
    // palette() returns a const reference, so a copy is changed and set back; the label's other
    // colours stay as they were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 200));
    label->setPalette(palette);
}

// Builds a field that takes digits only, up to the given count. For 9 the pattern becomes
// [0-9]{0,9} and the placeholder nine zeros. A shorter or empty text is still acceptable to the
// validator, so completeness has to be checked when the fields are used.
QLineEdit* DigitsEdit(QWidget* parent, int id, int digits)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(id));
    edit->setMaxLength(digits);
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(digits)), edit));
    // The template is shown, not filled in: a full field would refuse every
    // digit typed.
    edit->setPlaceholderText(QString(digits, QLatin1Char('0')));
    return edit;
}

}  // namespace

// ---------------------------------------------------------------------------
// The add dialog

CKVBankAccountAddDlg::CKVBankAccountAddDlg(QWidget* parent, const CKVCompanyServices& services, int idCompany)
    : QDialog(parent), m_services(services), m_IdCompany(idCompany)
{
    setObjectName(QStringLiteral("174"));
    setWindowTitle(QString::fromStdWString(kAddCaption));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* menu = new QMenuBar(this);
    menu->setObjectName(QStringLiteral("1200"));
    // Keeps the menu inside the dialog on platforms that would otherwise move it to a global menu
    // bar.
    menu->setNativeMenuBar(false);
    QMenu* actions = menu->addMenu(QStringLiteral("Действия"));
    // The part after the tab is only the text shown in the shortcut column; the key itself is
    // bound by setShortcut.
    QAction* save = actions->addAction(QStringLiteral("Сохранить\tCtrl+S"));
    save->setObjectName(QStringLiteral("32839"));
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    // Adding the action to the dialog as well ties the shortcut to the window and not just to the
    // menu. It also means that disabling the child widgets does not switch the key off, which is
    // why OnSave tests m_working itself.
    addAction(save);
    QAction* close = actions->addAction(QStringLiteral("Закрыть\tEsc"));
    close->setObjectName(QStringLiteral("32840"));
    close->setShortcut(QKeySequence(Qt::Key_Escape));
    addAction(close);
    connect(save, &QAction::triggered, this, &CKVBankAccountAddDlg::OnSave);
    connect(close, &QAction::triggered, this, &CKVBankAccountAddDlg::reject);
    layout->addWidget(menu);

    auto* body = new QGridLayout;
    body->setContentsMargins(8, 4, 8, 4);
    auto* hint = Label(QStringLiteral("Для автоматического заполнения банковских реквизитов укажите БИК и нажмите "
                                      "кнопку \"Заполнить реквизиты по БИК\""),
                       1201, this);
    hint->setWordWrap(true);
    Blue(hint);
    body->addWidget(hint, 0, 0, 1, 3);
    m_bic = DigitsEdit(this, 1194, 9);
    auto* fill = new QPushButton(QStringLiteral("Заполнить реквизиты по БИК"), this);
    fill->setObjectName(QStringLiteral("1202"));
    fill->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    // Push buttons in a QDialog are auto-default and take over Enter when they have the focus.
    // Switched off here and on the cancel button, so that Enter stays with the default save
    // button.
    fill->setAutoDefault(false);
    connect(fill, &QPushButton::clicked, this, &CKVBankAccountAddDlg::OnFillByBic);
    body->addWidget(Label(QStringLiteral("БИК"), 1064, this), 1, 0);
    body->addWidget(m_bic, 1, 1);
    body->addWidget(fill, 1, 2);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("1063"));
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("1197"));
    m_correspondent = DigitsEdit(this, 1198, 20);
    m_settlement = DigitsEdit(this, 1199, 20);
    body->addWidget(Label(QStringLiteral("Наименование"), 1234, this), 2, 0);
    body->addWidget(m_name, 2, 1, 1, 2);
    body->addWidget(Label(QStringLiteral("Адрес"), 1235, this), 3, 0);
    body->addWidget(m_address, 3, 1, 1, 2);
    body->addWidget(Label(QStringLiteral("Корр. счет"), 1236, this), 4, 0);
    body->addWidget(m_correspondent, 4, 1, 1, 2);
    body->addWidget(Label(QStringLiteral("Рас. счет"), 1237, this), 5, 0);
    body->addWidget(m_settlement, 5, 1, 1, 2);
    body->setColumnStretch(1, 1);
    layout->addLayout(body, 1);

    QFrame* strip = MakeGreyStrip(this, 1190);
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(8, 6, 8, 6);
    stripLayout->addStretch(1);
    auto* saveButton = new QPushButton(QStringLiteral("Сохранить"), strip);
    saveButton->setObjectName(QStringLiteral("1191"));
    saveButton->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), strip);
    cancel->setObjectName(QStringLiteral("1192"));
    cancel->setAutoDefault(false);
    connect(saveButton, &QPushButton::clicked, this, &CKVBankAccountAddDlg::OnSave);
    connect(cancel, &QPushButton::clicked, this, &CKVBankAccountAddDlg::reject);
    stripLayout->addWidget(saveButton);
    stripLayout->addWidget(cancel);
    layout->addWidget(strip);
    kv::platform::ResizeWithinScreen(this, 620, 300);
}

CKVBankAccountAddDlg::~CKVBankAccountAddDlg()
{
    // Stopped while the members still exist: the completion callbacks use this and its fields, and
    // the BIC look-up holds a pointer to the stop flag inside m_workers.
    m_workers.Stop();
}

// Finds a field by the number the constructor gave it as object name: Edit(1194) is the BIC field,
// Edit(1199) the settlement account. A number that belongs to no line edit gives null.
QLineEdit* CKVBankAccountAddDlg::Edit(int id) const
{
    return findChild<QLineEdit*>(QString::number(id));
}

// Takes a snapshot of the form as plain strings, so that a worker can use it without touching
// widgets. The digit fields are trimmed; name and address are passed on exactly as typed.
CKVBankAccountFields CKVBankAccountAddDlg::Fields() const
{
    CKVBankAccountFields fields;
    fields.bic = m_bic->text().trimmed().toStdWString();
    fields.name = m_name->text().toStdWString();
    fields.address = m_address->text().toStdWString();
    fields.correspondent = m_correspondent->text().trimmed().toStdWString();
    fields.settlement = m_settlement->text().trimmed().toStdWString();
    return fields;
}

// Blocks or frees the form around a worker run. The flag matters as much as the disabled widgets:
// the shortcuts belong to the dialog, which stays enabled, so OnSave, OnFillByBic and reject rely
// on m_working to refuse a second run or a close.
void CKVBankAccountAddDlg::SetWorking(bool working)
{
    m_working = working;
    // Direct children are enough, since Qt disables the widgets nested in them too.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->setEnabled(!working);
    if (working)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

// Looks the bank up by its BIC on a worker and fills in name, address and, when found, the
// correspondent account. The settlement account is left to the user, and nothing is saved here.
void CKVBankAccountAddDlg::OnFillByBic()
{
    if (m_working)
        return;
    const CKVBankAccountFields fields = Fields();
    const std::wstring refused = CheckBicText(fields.bic);
    // Two cases stop here: a BIC that CheckBicText refuses, shown with its own text, and an empty
    // one that it lets pass, shown with string 210.
    if (!refused.empty() || fields.bic.empty()) {
        kv::platform::ShowMessage(refused.empty() ? LoadResString(210) : refused, kProgramName,
                                  kv::platform::eMessageIcon::Warning, this);
        return;
    }
    // Shared because the completion callback holds a copy: the portal run stays guarded until that
    // callback releases the ticket.
    auto ticket = std::make_shared<CPortalRunTicket>();
    if (!TakePortalTicket(*ticket, L"поиск банка по БИК", kAddCaption, this))
        return;
    CKVWebService* web = m_services.web;
    if (!web)
        return;
    SetWorking(true);
    // The worker lambda gets this holder, copies of the configuration and the BIC, and plain
    // pointers, but not the dialog. The widgets are written in the completion callback alone.
    auto result = std::make_shared<CKVBicLookup>();
    const CKVBankServicesConfig config = m_services.bank;
    SQLite::Database* db = m_services.db;
    CKVResourceDataWorker* resources = m_services.resources;
    const std::wstring bic = fields.bic;
    const std::atomic<bool>* stop = &m_workers.StopFlag();
    auto portalFailure = std::make_shared<std::wstring>();
    m_workers.Run(
        [web, result, portalFailure, config, db, resources, bic, stop] {
            RunPortalCommand(*web, *portalFailure, [&] {
                try {
                    *result = LookupBic(*web, bic, config, db, resources, stop);
                } catch (const std::exception& error) {
                    // The user sees the general string 203, while the detail of the exception goes
                    // to f_LastError. Catching inside the command keeps the exception from passing
                    // through RunPortalCommand.
                    result->failure = LoadResString(203);
                    web->f_LastError = error.what();
                } catch (const SQLite::ExceptionThrow& error) {
                    result->failure = LoadResString(203);
                    web->f_LastError = WideToAnsi(DatabaseFailureText(L"Не удалось найти банк по БИК", error));
                }
            });
        },
        [this, result, portalFailure, ticket] {
            // The ticket is released and the form freed before any message box, so that a box left
            // open does not hold up other portal runs.
            ticket->Release();
            SetWorking(false);
            if (result->portalLoginFailed)
                ShowPortalFailure(*portalFailure, this);
            // A found bank overwrites the name and address already typed.
            if (result->filled) {
                m_name->setText(QString::fromStdWString(result->name));
                m_address->setText(QString::fromStdWString(result->address));
                // A directory entry without a correspondent account must not wipe out the one the
                // user has typed.
                if (!result->correspondent.empty())
                    m_correspondent->setText(QString::fromStdWString(result->correspondent));
            }
            // Tested apart from filled, so the form can be filled in and the warning still be
            // shown.
            if (result->obsolete)
                kv::platform::ShowMessage(LoadResString(284), kProgramName, kv::platform::eMessageIcon::Warning, this);
            // With the portal unreachable, its failure is the one box: the
            // other directories not knowing the BIC says nothing more.
            if (!result->failure.empty() && !result->portalLoginFailed)
                kv::platform::ShowMessage(result->failure, kProgramName, kv::platform::eMessageIcon::Warning, this);
            // Sent last, once the fields are set and the boxes closed, so a listener sees the
            // finished state.
            Q_EMIT WorkDone();
        });
}

// Saves in a fixed order: check the fields, make sure the stored accounts are up to date, look for
// a duplicate, and only then take a ticket and post. Each step that fails returns with the dialog
// still open and the typed values kept.
void CKVBankAccountAddDlg::OnSave()
{
    if (m_working)
        return;
    const CKVBankAccountFields fields = Fields();
    const std::wstring failure = CheckBankAccountFields(fields);
    if (!failure.empty()) {
        kv::platform::ShowMessage(failure, kProgramName, kv::platform::eMessageIcon::Warning, this);
        return;
    }
    // A post whose outcome stayed unknown (its answer lost or late), here
    // or in a window closed since: the accounts the duplicate check reads
    // must come from the portal again first.
    if (m_services.web && m_services.web->BankAccountsUnread(m_IdCompany)) {
        // Ends this attempt; RefreshThenSave calls OnSave again when the accounts have been read.
        RefreshThenSave();
        return;
    }
    // The duplicate check needs only local data, so it comes before the ticket and a repeated
    // account costs no portal run. If the database cannot be read, nothing is posted, because a
    // duplicate could not be ruled out.
    try {
        if (BankAccountExists(m_IdCompany, fields, m_services.db, m_services.resources)) {
            kv::platform::ShowMessage(LoadResString(222), kProgramName, kv::platform::eMessageIcon::Warning, this);
            return;
        }
    } catch (const SQLite::ExceptionThrow& error) {
        kv::platform::ShowMessage(DatabaseFailureText(L"Не удалось прочитать банковские реквизиты", error), kAddCaption, kv::platform::eMessageIcon::Error, this);
        return;
    }
    auto ticket = std::make_shared<CPortalRunTicket>();
    if (!TakePortalTicket(*ticket, L"добавление банковских реквизитов", kAddCaption, this))
        return;
    CKVWebService* web = m_services.web;
    if (!web)
        return;
    SetWorking(true);
    // Starts as Failed, so a run in which the post never gets to assign a result is treated as a
    // failure.
    auto outcome = std::make_shared<ePortalOutcome>(ePortalOutcome::Failed);
    const int id = m_IdCompany;
    auto portalFailure = std::make_shared<std::wstring>();
    // A post whose outcome is unknown: the accounts are read again at once,
    // under the same ticket, so that the user cannot send the account again
    // before the duplicate check knows what the portal holds.
    auto unknown = std::make_shared<bool>(false);
    // The second read has its own success flag and failure text, so it cannot overwrite the text
    // of the failed post; the message below may need both.
    auto refreshed = std::make_shared<bool>(false);
    auto refreshFailure = std::make_shared<std::wstring>();
    m_workers.Run(
        [web, outcome, portalFailure, id, fields, unknown, refreshed, refreshFailure] {
            RunPortalCommand(*web, *portalFailure, [&] { *outcome = PostBankAccount(*web, id, fields); });
            *unknown = *outcome == ePortalOutcome::Failed && web->LastFailure().OutcomeUnknown();
            // Reached only when the post failed without a clear answer. A definite refusal needs
            // no new read, as nothing was stored.
            if (*unknown)
                RunPortalCommand(*web, *refreshFailure, [&] { *refreshed = RefreshBankAccounts(*web); });
        },
        [this, web, id, outcome, portalFailure, ticket, unknown, refreshed, refreshFailure] {
            ticket->Release();
            SetWorking(false);
            if (*outcome != ePortalOutcome::Done) {
                // The dialog stays open with what was typed, to be sent again
                // or cancelled.
                if (*unknown && !*refreshed)
                    web->SetBankAccountsUnread(id);
                // The message has three forms. A definite failure shows the portal's text alone.
                // An unknown outcome adds that the account may have been saved, and then either
                // that the list was refreshed or why that failed. In the last case the company was
                // marked on the web service just above, so the next OnSave goes through
                // RefreshThenSave.
                std::wstring text = *portalFailure;
                if (*unknown)
                    text += *refreshed ? std::wstring(L"\n\nБанковские реквизиты могли быть сохранены. Список "
                                                      L"реквизитов контрагента обновлён с портала: повторное "
                                                      L"сохранение проверит, нет ли их уже.")
                                       : L"\n\nБанковские реквизиты могли быть сохранены. Обновить список "
                                         L"реквизитов контрагента с портала не удалось: " +
                                             *refreshFailure +
                                             L" Перед повторным сохранением список будет обновлён снова.";
                ShowPortalFailure(text, this);
                Q_EMIT WorkDone();
                return;
            }
            Q_EMIT WorkDone();
            // Makes exec() return Accepted, the result on which OnAdd refreshes the list.
            accept();
        });
}

// Stands between an unknown post and the next one: the accounts are read on a worker, and the save
// is repeated only if that worked.
void CKVBankAccountAddDlg::RefreshThenSave()
{
    auto ticket = std::make_shared<CPortalRunTicket>();
    if (!TakePortalTicket(*ticket, L"обновление банковских реквизитов", kAddCaption, this))
        return;
    CKVWebService* web = m_services.web;
    if (!web)
        return;
    SetWorking(true);
    auto refreshed = std::make_shared<bool>(false);
    auto failure = std::make_shared<std::wstring>();
    m_workers.Run(
        [web, refreshed, failure] {
            RunPortalCommand(*web, *failure, [&] { *refreshed = RefreshBankAccounts(*web); });
        },
        [this, ticket, refreshed, failure] {
            // Both steps must come before the OnSave below: it returns at once while m_working is
            // set, and it takes a ticket of its own for the post.
            ticket->Release();
            SetWorking(false);
            if (!*refreshed) {
                // Nothing is posted after a failed read; the entry stays in the form for another
                // try.
                ShowPortalFailure(L"Перед повторным сохранением нужно обновить список реквизитов контрагента с "
                                  L"портала: банковские реквизиты могли быть сохранены. Обновить не удалось: " +
                                      *failure,
                                  this);
                Q_EMIT WorkDone();
                return;
            }
            // Starts again from the top and does not post directly, so the duplicate check runs
            // against the accounts just read. If the earlier post did arrive, the user gets the
            // duplicate warning.
            OnSave();
        });
}

// Escape, the cancel button and the window's close button all end up here, so a running request
// keeps the dialog open until its callback has run.
void CKVBankAccountAddDlg::reject()
{
    if (m_working)
        return;
    QDialog::reject();
}

// ---------------------------------------------------------------------------
// The bank accounts view

CKVCompanyBankAccountViewDlg::CKVCompanyBankAccountViewDlg(QWidget* parent, const CKVCompanyServices& services,
                                                           int idCompany)
    : CKVDataWindow(parent, kAccountsCaption), m_services(services), m_grid(new CKVCompanyBankAccountViewGrid(this))
{
    setObjectName(QStringLiteral("180"));
    setSizeGripEnabled(true);
    CKVCompanyEnvironment environment;
    environment.db = services.db;
    environment.resources = services.resources;
    environment.tables = services.tables;
    // Stays empty when the name cannot be read; the window opens all the same.
    std::wstring name;
    try {
        name = GetCompanyFullName(idCompany, environment);
    } catch (const SQLite::ExceptionThrow&) {
        // logged by the database wrapper; the caption names no company
    }
    setWindowTitle(QString::fromStdWString(MakeWindowCaption(std::wstring(kAccountsCaption) + L": " + name)));
    m_grid->setObjectName(QStringLiteral("1207"));
    m_grid->Create(services.resources, services.db);
    m_model = std::make_unique<CKVBankAccountsModel>(m_grid->Grid(), idCompany, environment);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    CKVCommandBar bar = AddCommandBar(layout, 1204, 1277);
    m_refresh = bar.AddRefresh(32812, QStringLiteral("Обновить\tF5"), this, &CKVCompanyBankAccountViewDlg::OnRefresh,
                               m_refreshButton);
    QAction* add = bar.Add(32813, QStringLiteral("Добавить\tIns"), QStringLiteral("Добавить"),
                           QKeySequence(Qt::Key_Insert), this, &CKVCompanyBankAccountViewDlg::OnAdd);
    bar.SetIcon(add, QStyle::SP_FileDialogNewFolder);
    // Delete and make-current are kept as members because UpdateRowCommands switches them with the
    // selection; adding needs no row.
    m_delete = bar.Add(32814, QStringLiteral("Удалить\tDel"), QStringLiteral("Удалить"), QKeySequence(Qt::Key_Delete),
                       this, &CKVCompanyBankAccountViewDlg::OnDelete);
    bar.SetIcon(m_delete, QStyle::SP_TrashIcon);
    m_makeCurrent = bar.Add(32815, QStringLiteral("Сделать основным\tEnter"), QStringLiteral("Сделать основным"),
                            QKeySequence(Qt::Key_Return), this, &CKVCompanyBankAccountViewDlg::OnMakeCurrent);
    bar.SetIcon(m_makeCurrent, QStyle::SP_DialogApplyButton);
    bar.Show({m_refresh, add, m_delete, m_makeCurrent});

    auto* hint = Label(QStringLiteral("Выберите банковские реквизиты, на которые будет производиться начисление "
                                      "накоплений, используя кнопку \"Сделать основными\""),
                       1206, this);
    hint->setWordWrap(true);
    hint->setContentsMargins(8, 0, 8, 0);
    Blue(hint);
    layout->addWidget(hint);
    auto* gridBox = new QHBoxLayout;
    gridBox->setContentsMargins(8, 0, 8, 0);
    gridBox->addWidget(m_grid);
    layout->addLayout(gridBox, 1);
    m_close = AddCloseStrip(this, layout, 1205, 1203);

    // A click on the "IsCurrent" box of a row.
    connect(m_grid->Model(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex&) {
                // Changes in other columns are not the user's tick, and a tick during a running
                // change is ignored.
                if (m_working || topLeft.column() != m_grid->Rows().GetColumnIndex(L"IsCurrent"))
                    return;
                // OnMakeCurrent works on the selected row, which need not be the one whose box was
                // clicked.
                m_grid->selectRow(topLeft.row());
                // Deferred to the event loop, so the model finishes its dataChanged notification
                // before OnMakeCurrent opens a box or reloads the rows. With this as context, the
                // call is dropped if the window is gone by then.
                QTimer::singleShot(0, this, [this] { OnMakeCurrent(); });
            });

    m_grid->selectionCallback = [this](int, int, bool) { UpdateRowCommands(); };
    ReloadAccounts();
    ListenToPortal(services.web);
    kv::platform::ResizeWithinScreen(this, 900, 360);
}

CKVCompanyBankAccountViewDlg::~CKVCompanyBankAccountViewDlg()
{
    // Work stops first, while the model and grid that its callbacks use still exist. The grid is a
    // child widget and outlives this destructor body and m_model, so its callback is cleared to
    // keep a late selection change from reaching a half-destroyed window.
    StopWork();
    m_grid->selectionCallback = nullptr;
}

void CKVCompanyBankAccountViewDlg::UpdateRowCommands()
{
    // The toolbar's state stands for EnableControls(false), which can be in force without
    // m_working. With an empty grid SelectedRow() is negative and both commands stay off.
    const bool enabled = !m_working && m_toolbar->isEnabled() && SelectedRow() >= 0;
    m_delete->setEnabled(enabled);
    m_makeCurrent->setEnabled(enabled);
}

int CKVCompanyBankAccountViewDlg::SelectedRow() const
{
    // A current row that is not selected (a Ctrl+click took it off) is no
    // choice of the user.
    return m_grid->SelectedViewRow();
}

// Fills the grid from the database, without asking the portal. A read failure is shown and the
// method still goes on to bring selection and commands into line with whatever rows there are.
void CKVCompanyBankAccountViewDlg::ReloadAccounts()
{
    try {
        m_model->Reload();
    } catch (const SQLite::ExceptionThrow& error) {
        kv::platform::ShowMessage(DatabaseFailureText(L"Не удалось прочитать банковские реквизиты", error),
                                  kAccountsCaption, kv::platform::eMessageIcon::Error, this);
    }
    // Selects the first row only when no row is selected, so a selection that survived the reload
    // is kept.
    if (m_grid->Model()->rowCount() > 0 && SelectedRow() < 0)
        m_grid->selectRow(0);
    UpdateRowCommands();
}

void CKVCompanyBankAccountViewDlg::EnableControls(bool enable)
{
    for (QWidget* widget : std::initializer_list<QWidget*>{m_toolbar, m_menu, m_close, m_grid})
        widget->setEnabled(enable);
    // The shortcuts hang on the window's actions and would still work with toolbar and menu
    // disabled, so the actions are switched too.
    for (QAction* action : actions())
        action->setEnabled(enable);
    // Must come last: the loop has just enabled delete and make-current regardless of the
    // selection.
    UpdateRowCommands();
}

void CKVCompanyBankAccountViewDlg::OnRefresh()
{
    if (auto ticket = TakeTicket(L"обновление банковских реквизитов"))
        StartRefresh(std::move(ticket));
}

// Takes over a ticket the caller already holds, so a refresh that follows a change runs under the
// same ticket with no gap for another run. changeDone is empty for a plain refresh.
void CKVCompanyBankAccountViewDlg::StartRefresh(std::shared_ptr<CPortalRunTicket> ticket, std::wstring changeDone)
{
    CKVWebService* web = m_services.web;
    if (!web)
        return;
    RunRefresh(
        std::move(ticket), *web, &RefreshBankAccounts,
        [this](bool) {
            // The flag passed in is ignored: the grid is reloaded from the database whichever way
            // the refresh ended.
            ReloadAccounts();
            Q_EMIT WorkDone();
        },
        std::move(changeDone));
}

void CKVCompanyBankAccountViewDlg::OnAdd()
{
    if (m_working)
        return;
    // This window stops listening while the add dialog runs its own requests on the same web
    // service, and listens again right after it, also when the user cancelled.
    MutePortal();
    int result = QDialog::Rejected;
    {
        // The inner block destroys the add dialog, and so stops its workers, before this window
        // listens again.
        CKVBankAccountAddDlg add(this, m_services, m_model->IdCompany());
        result = runAddDialog ? runAddDialog(add) : add.exec();
    }
    ListenToPortal(m_services.web);
    if (result != QDialog::Accepted)
        return;
    // Reset before the refresh starts, so that the zero cannot land on top of a version stored by
    // it.
    if (m_services.web)
        if (CRowVersStore* rowVers = m_services.web->GetRowVersStore())
            rowVers->SetRowVer("bankdetails", 0);
    // Set before the ticket is asked for: the account is on the portal even if the refresh cannot
    // start.
    m_Changed = true;
    if (auto ticket = TakeTicket(L"обновление банковских реквизитов"))
        StartRefresh(std::move(ticket), L"Банковские реквизиты добавлены на портал.");
}

// Finishes a delete or make-current in one of three ways: done, the list is refreshed; unknown,
// the failure is shown and the list refreshed as well; failed, the failure is shown and the stored
// rows are put back. In the first two the ticket passes to StartRefresh, in the third it is
// released here.
void CKVCompanyBankAccountViewDlg::AfterChange(ePortalOutcome outcome, bool outcomeUnknown,
                                               const std::wstring& failure, std::shared_ptr<CPortalRunTicket> ticket)
{
    // Cleared before EnableControls, whose UpdateRowCommands would otherwise leave the row
    // commands off.
    m_working = false;
    EnableControls(true);
    if (outcome == ePortalOutcome::Done) {
        m_Changed = true;
        StartRefresh(ticket, L"Изменение банковских реквизитов принято порталом.");
        return;
    }
    if (outcomeUnknown) {
        // The change may have been carried out: the accounts shown come
        // from the portal again before another change.
        ShowPortalFailure(failure, this);
        // Counts as changed, since the portal may have carried the change out.
        m_Changed = true;
        StartRefresh(ticket);
        return;
    }
    ticket->Release();
    // A log-in that failed is a failure of the change too.
    ShowPortalFailure(failure, this);
    // The reload takes back a tick the user set but the portal did not accept. WorkDone follows
    // it, so a listener finds the restored rows.
    QTimer::singleShot(100, this, [this] {
        ReloadAccounts();
        Q_EMIT WorkDone();
    });
}

void CKVCompanyBankAccountViewDlg::OnDelete()
{
    if (m_working)
        return;
    int32_t id = 0;
    int64_t rowVer = 0;
    // Fills id and rowVer for the selected row; they are used only when neither early return below
    // applies.
    const CKVBankAccountsModel::eDelete what = m_model->PrepareDelete(SelectedRow(), id, rowVer);
    if (what == CKVBankAccountsModel::eDelete::Nothing)
        return;
    if (what == CKVBankAccountsModel::eDelete::Current) {
        kv::platform::ShowMessage(LoadResString(286), LoadResString(235), kv::platform::eMessageIcon::Error, this);
        return;
    }
    // Asked before SendChange takes the ticket, so an unanswered question does not block other
    // portal runs.
    if (!kv::platform::AskYesNo(LoadResString(257), LoadResString(225), this))
        return;
    // The id and row version are captured by value, because the request runs on a worker after
    // this method has returned.
    SendChange(L"удаление банковских реквизитов", [id, rowVer](CKVWebService& web, SQLite::Database* db) {
        return DeleteBankAccount(web, id, rowVer, db);
    });
}

// Common path of delete and make-current: the caller supplies the request, which runs on a worker
// with the web service and database passed in. It must not touch the window; the outcome reaches
// the GUI through AfterChange.
void CKVCompanyBankAccountViewDlg::SendChange(
    const wchar_t* runName, std::function<ePortalOutcome(CKVWebService& web, SQLite::Database* db)> request)
{
    auto ticket = TakeTicket(runName);
    if (!ticket)
        return;
    CKVWebService* web = m_services.web;
    if (!web)
        return;
    m_working = true;
    EnableControls(false);
    auto outcome = std::make_shared<ePortalOutcome>(ePortalOutcome::Failed);
    SQLite::Database* db = m_services.db;
    auto failure = std::make_shared<std::wstring>();
    auto unknown = std::make_shared<bool>(false);
    m_workers.Run(
        [web, db, outcome, failure, unknown, request = std::move(request)] {
            RunPortalCommand(*web, *failure, [&] {
                try {
                    *outcome = request(*web, db);
                } catch (const SQLite::ExceptionThrow& error) {
                    // Turns a database error into a failure of the web service. The outcome keeps
                    // its initial Failed, so AfterChange reports it along the same path as a
                    // portal failure.
                    web->FailWithOwnText(DatabaseFailureText(L"Не удалось сохранить банковские реквизиты", error));
                }
            });
            *unknown = *outcome == ePortalOutcome::Failed && web->LastFailure().OutcomeUnknown();
        },
        [this, outcome, failure, unknown, ticket] { AfterChange(*outcome, *unknown, *failure, ticket); });
}

// Reached from the command and from a click on a row's box. In the second case the grid already
// shows a tick that is not stored, so the branches that send nothing but follow a tick reload the
// rows.
void CKVCompanyBankAccountViewDlg::OnMakeCurrent()
{
    if (m_working)
        return;
    int32_t id = 0;
    int64_t rowVer = 0;
    const CKVBankAccountsModel::eMakeCurrent what = m_model->PrepareMakeCurrent(SelectedRow(), id, rowVer);
    switch (what) {
    case CKVBankAccountsModel::eMakeCurrent::Nothing:
        return;
    case CKVBankAccountsModel::eMakeCurrent::KeepChecked:
        ReloadAccounts();  // the box shows the stored state again
        return;
    case CKVBankAccountsModel::eMakeCurrent::OnlyRow:
        kv::platform::ShowMessage(LoadResString(236), LoadResString(235), kv::platform::eMessageIcon::Error, this);
        // Reloads shortly after the box is closed, so the row shows its stored state again.
        QTimer::singleShot(100, this, [this] { ReloadAccounts(); });
        return;
    case CKVBankAccountsModel::eMakeCurrent::Send:
        break;
    }
    // Copied out here so that the worker does not read m_model, which belongs to the window.
    const int32_t company = m_model->IdCompany();
    SendChange(L"выбор основных банковских реквизитов",
               [id, rowVer, company](CKVWebService& web, SQLite::Database* db) {
                   return MakeBankAccountCurrent(web, id, rowVer, company, db);
               });
}
