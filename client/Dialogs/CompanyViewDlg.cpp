/*
 * Shows the list of counterparties and runs three commands on it: refresh from the portal, open a
 * company's card, conclude its contract. A selection change goes through FollowSelection to the
 * model, whose answers UpdateCommands combines with m_working to enable the commands. Portal work
 * first takes a ticket, then runs on m_workers; its completion callback reloads the grid and emits
 * WorkDone. A successful conclusion hands its ticket on to a refresh, so both steps count as one
 * portal run.
 */
#include "Dialogs/CompanyViewDlg.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include "Dialogs/CompanyDlg.h"
#include "Dialogs/DataWindow.h"
#include "Dialogs/model/PortalFailure.h"
#include "KVStoreHelpers.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "platform/MessageBox.h"
#include "platform/qt/WindowSize.h"
#include "rest/KVWebService.h"
#include "shared/TextConv.h"
#include "shared/WindowHelpers.h"

namespace {

const wchar_t* const kCaption = L"Реквизиты";

}  // namespace

CKVCompanyViewDlgAndSelectForEdit::CKVCompanyViewDlgAndSelectForEdit(QWidget* parent, CKVCompanyServices services)
    : CKVDataWindow(parent, kCaption), m_services(std::move(services)), m_grid(new CKolvaneCompanyViewGrid(this))
{
    setObjectName(QStringLiteral("193"));
    setWindowTitle(QString::fromStdWString(MakeWindowCaption(kCaption)));
    setSizeGripEnabled(true);

    m_grid->setObjectName(QStringLiteral("1224"));
    m_grid->Create(m_services.resources, m_services.db);
    // The model works on the grid's own data object, so the grid is created first.
    m_model = std::make_unique<CKVCompanyViewModel>(m_grid->Grid(), m_services.Environment());

    // The controls must exist before the selection callback is set and the list is loaded: both
    // lead to UpdateCommands, which dereferences m_edit and m_conclude.
    BuildControls();
    // The commands follow the live selection, whatever range changed.
    m_grid->selectionCallback = [this](int, int, bool) { FollowSelection(); };
    connect(m_grid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && !m_working)
            OnEdit();
    });
    ReloadGrid();  // opens on its first company

    ListenToPortal(m_services.web);
    kv::platform::ResizeWithinScreen(this, 1100, 440);
}

CKVCompanyViewDlgAndSelectForEdit::~CKVCompanyViewDlgAndSelectForEdit()
{
    // Workers and portal signals are cut off first, while the members their callbacks use are
    // still alive.
    StopWork();
    // The grid is a child widget, destroyed by the QWidget base after m_model is gone. A selection
    // change at that point must not reach FollowSelection.
    m_grid->selectionCallback = nullptr;
}

void CKVCompanyViewDlgAndSelectForEdit::BuildControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    CKVCommandBar bar = AddCommandBar(layout, 1218, 1275);
    bar.Line()->setSpacing(0);
    // For a net client the same command is labelled as viewing instead of editing; its id, key and
    // handler do not change.
    const bool lan = m_services.NetClientMode();
    m_refresh = bar.AddRefresh(32825, QStringLiteral("Обновить\tF5"), this,
                               &CKVCompanyViewDlgAndSelectForEdit::OnRefresh, m_refreshButton);
    m_edit = bar.Add(32826, lan ? QStringLiteral("Просмотр\tF2") : QStringLiteral("Редактировать\tF2"),
                     lan ? QStringLiteral("Просмотр") : QStringLiteral("Редактировать"), QKeySequence(Qt::Key_F2), this,
                     &CKVCompanyViewDlgAndSelectForEdit::OnEdit);
    bar.SetIcon(m_edit, QStyle::SP_FileDialogDetailedView);
    m_conclude = bar.Add(32827, QStringLiteral("Заключить договор\tF9"), QStringLiteral("Заключить договор"),
                         QKeySequence(Qt::Key_F9), this, &CKVCompanyViewDlgAndSelectForEdit::OnConclude);
    bar.SetIcon(m_conclude, QStyle::SP_DialogApplyButton);
    bar.Show({m_refresh, m_edit, m_conclude});

    auto* hint = new QLabel(QStringLiteral("Для заключения договора откройте на редактирование нужного контрагента"), this);
    hint->setObjectName(QStringLiteral("1223"));
    QPalette palette = hint->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 200));
    hint->setPalette(palette);
    hint->setContentsMargins(8, 0, 8, 0);
    layout->addWidget(hint);

    auto* gridBox = new QHBoxLayout;
    gridBox->setContentsMargins(8, 0, 8, 0);
    gridBox->addWidget(m_grid);
    layout->addLayout(gridBox, 1);

    auto* strip = new QFrame(this);
    strip->setObjectName(QStringLiteral("1221-strip"));
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(8, 6, 15, 6);
    m_status = new QLabel(strip);
    m_status->setObjectName(QStringLiteral("1221"));
    m_status->setTextFormat(Qt::PlainText);
    stripLayout->addWidget(m_status, 1);
    m_close = AddCloseButton(this, stripLayout, 1222);
    layout->addWidget(strip);
}

void CKVCompanyViewDlgAndSelectForEdit::FollowSelection()
{
    try {
        const int row = SelectedRow();
        // With no selection the model gets row -1 and false, so it can drop what it derived from
        // the previous row.
        m_model->OnSelection(row, row >= 0);
    } catch (const SQLite::ExceptionThrow&) {
        // logged by the database wrapper; the commands stay as they were
    }
    UpdateCommands();
}

int CKVCompanyViewDlgAndSelectForEdit::SelectedRow() const
{
    return m_grid->SelectedViewRow();
}

void CKVCompanyViewDlgAndSelectForEdit::ReloadGrid(bool tellFailure)
{
    // The selected company stays selected, found again by its id; when the
    // rows no longer show it nothing is selected. A list where nothing was
    // selected (an empty one before its first refresh) selects its first row.
    const int selectedRow = SelectedRow();
    // The id is taken before Reload because row numbers do not survive it. If company 42 stood in
    // row 3 and now stands in row 5, the lookup by id gives 5, where the old number would select
    // another company.
    const int32_t selected = selectedRow >= 0 ? m_model->CompanyIdOfRow(selectedRow) : -1;
    try {
        m_model->Reload();
    } catch (const SQLite::ExceptionThrow& error) {
        // The wrapper logged the error.
        if (tellFailure)
            kv::platform::ShowMessage(DatabaseFailureText(L"Не удалось обновить список контрагентов", error), kCaption,
                                      kv::platform::eMessageIcon::Error, this);
    }
    m_grid->clearSelection();
    const int row = selectedRow >= 0 ? m_model->ViewRowOfCompany(selected) : 0;
    // The range check covers the empty list: row 0 is asked for, but 0 < 0 fails and nothing is
    // selected.
    if (row >= 0 && row < m_grid->Model()->rowCount())
        m_grid->selectRow(row);
    // Called directly, so the commands match the reloaded rows even if reselecting reported no
    // change.
    FollowSelection();
}

void CKVCompanyViewDlgAndSelectForEdit::UpdateCommands()
{
    // The m_working test keeps a selection change or reload during a running command from
    // switching the commands back on.
    m_edit->setEnabled(m_model->EditEnabled() && !m_working);
    m_conclude->setEnabled(m_model->ConcludeEnabled() && !m_working);
}

// Switches the window's controls around a run. Enabling does not turn edit and conclude on
// outright but asks UpdateCommands, which reads m_working; completion code therefore clears
// m_working before it calls this with true.
void CKVCompanyViewDlgAndSelectForEdit::EnableControls(bool enable)
{
    for (QWidget* widget : std::initializer_list<QWidget*>{m_toolbar, m_menu, m_close, m_grid})
        widget->setEnabled(enable);
    m_refresh->setEnabled(enable);
    if (enable) {
        UpdateCommands();
    } else {
        m_edit->setEnabled(false);
        m_conclude->setEnabled(false);
    }
}

void CKVCompanyViewDlgAndSelectForEdit::OnRefresh()
{
    // A null ticket needs no message here: TakeTicket has either shown the refusal or found this
    // window already working.
    if (auto ticket = TakeTicket(L"обновление реквизитов"))
        StartRefresh(std::move(ticket));
}

void CKVCompanyViewDlgAndSelectForEdit::StartRefresh(std::shared_ptr<CPortalRunTicket> ticket, std::wstring changeDone)
{
    CKVWebService* web = m_services.web;
    if (!web) {
        kv::platform::ShowMessage(L"Нет соединения с порталом.", kCaption, kv::platform::eMessageIcon::Error, this);
        return;
    }
    RunRefresh(
        std::move(ticket), *web, &RunCompanyRefresh,
        [this](bool ok) {
            // RunRefresh has already cleared m_working and shown its failure box, so the reload
            // can enable the commands and stays quiet when ok is false.
            ReloadGrid(ok);
            Q_EMIT WorkDone();
        },
        std::move(changeDone));
}

void CKVCompanyViewDlgAndSelectForEdit::OnEdit()
{
    if (m_working)
        return;
    const int row = SelectedRow();
    if (row < 0)
        return;
    const int id = m_model->CompanyIdOfRow(row);
    // While the card is open, portal signals must not drive this window's refresh button and
    // controls. They are connected again after the card closes, and the list is reloaded because
    // the card may have changed the company.
    MutePortal();
    if (openCard) {
        openCard(id);
    } else {
        CKVCopmanyDlg card(this, m_services, id);
        m_services.Run(card);
    }
    ListenToPortal(m_services.web);
    ReloadGrid();
}

void CKVCompanyViewDlgAndSelectForEdit::OnConclude()
{
    if (m_working)
        return;
    CKVContractSign sign;
    CKVCompanyViewModel::eConclude what = CKVCompanyViewModel::eConclude::Nothing;
    try {
        // Fills sign for the selected row and says how to go on; a database failure ends the
        // command before anything is asked or sent.
        what = m_model->PrepareConclude(SelectedRow(), sign);
    } catch (const SQLite::ExceptionThrow& error) {
        kv::platform::ShowMessage(DatabaseFailureText(L"Не удалось прочитать данные договора", error), kCaption, kv::platform::eMessageIcon::Error, this);
        return;
    }
    if (what == CKVCompanyViewModel::eConclude::Nothing)
        return;
    if (what == CKVCompanyViewModel::eConclude::NoContract) {
        kv::platform::ShowMessage(NoContractText(), kErrorCaption, kv::platform::eMessageIcon::Error, this);
        return;
    }
    if (!kv::platform::AskYesNo(kAskSignContract, kConfirmCaption, this))
        return;
    // Taken only after the user agrees, so an open question does not block other portal runs.
    auto ticket = TakeTicket(L"заключение договора");
    if (!ticket)
        return;
    CKVWebService* web = m_services.web;
    if (!web)
        return;
    m_working = true;
    EnableControls(false);
    // The worker writes these shared values and the completion callback reads them after this
    // method has returned. The outcome starts as Failed, so a command that ends without assigning
    // it counts as a failure.
    auto outcome = std::make_shared<ePortalOutcome>(ePortalOutcome::Failed);
    auto failure = std::make_shared<std::wstring>();
    SQLite::Database* db = m_services.db;
    auto unknown = std::make_shared<bool>(false);
    m_workers.Run(
        [web, sign, outcome, failure, unknown, db] {
            // LastFailure is read on the worker right after the command, before a later request
            // can replace it. An unknown outcome is one where the portal may have acted although
            // the command failed.
            RunPortalCommand(*web, *failure, [&] { *outcome = SendContractSignCommand(*web, sign, db); });
            *unknown = *outcome == ePortalOutcome::Failed && web->LastFailure().OutcomeUnknown();
        },
        [this, outcome, failure, unknown, ticket] {
            m_working = false;
            EnableControls(true);
            if (*outcome == ePortalOutcome::Done) {
                // The refresh reuses the held ticket, leaving no gap for another run. The text
                // travels along so that a failed refresh still tells the user the contract was
                // accepted.
                StartRefresh(ticket, L"Договор принят порталом.");
                return;
            }
            if (*unknown) {
                // The contract may have been concluded: the list shows the
                // portal's state again before another attempt.
                ShowPortalFailure(*failure, this);
                StartRefresh(ticket);
                return;
            }
            // The outcome is settled, so no portal refresh follows and the run is given up before
            // the box opens.
            ticket->Release();
            ShowPortalFailure(*failure, this);
            // An empty failure text showed no box, so a failed reload may then show its own.
            ReloadGrid(failure->empty());
            Q_EMIT WorkDone();
        });
}
