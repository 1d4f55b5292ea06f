#include "Dialogs/CompanyViewDlg.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include "Dialogs/RefreshButton.h"
#include "Dialogs/CompanyDlg.h"
#include "KVStoreHelpers.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "platform/MessageBox.h"
#include "rest/KVWebService.h"
#include "shared/TextConv.h"
#include "shared/WindowHelpers.h"

namespace {

const wchar_t* const kCaption = L"Реквизиты";

}  // namespace

CKVCompanyViewDlgAndSelectForEdit::CKVCompanyViewDlgAndSelectForEdit(QWidget* parent, CKVCompanyServices services)
    : QDialog(parent), m_services(std::move(services)), m_grid(new CKolvaneCompanyViewGrid(this))
{
    setObjectName(QStringLiteral("193"));
    setWindowTitle(QString::fromStdWString(MakeWindowCaption(kCaption)));
    setSizeGripEnabled(true);

    m_grid->setObjectName(QStringLiteral("1224"));
    m_grid->Create(m_services.resources, m_services.db);
    CKVCompanyEnvironment environment;
    environment.db = m_services.db;
    environment.resources = m_services.resources;
    environment.tables = m_services.tables;
    CKVWebService* web = m_services.web;
    environment.netClientMode = [web] { return web && web->IsNetClientMode(); };
    m_model = std::make_unique<CKVCompanyViewModel>(m_grid->Grid(), std::move(environment));

    BuildControls();
    // The commands follow the live selection, whatever range changed.
    m_grid->selectionCallback = [this](int, int, bool) {
        try {
            const int row = SelectedRow();
            m_model->OnSelection(row, row >= 0);
        } catch (const SQLite::ExceptionThrow&) {
            // logged by the database wrapper; the commands stay as they were
        }
        UpdateCommands();
    };
    connect(m_grid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && !m_working)
            OnEdit();
    });
    ReloadGrid();

    m_link = std::make_shared<CKVPortalSignalLink>(
        this, [this] { OnRefreshStarted(); }, [this] { OnRefreshFinished(); });
    m_link->Connect(web);
    resize(1100, 440);
}

CKVCompanyViewDlgAndSelectForEdit::~CKVCompanyViewDlgAndSelectForEdit()
{
    m_workers.Stop();
    m_link->Detach();
    m_grid->selectionCallback = nullptr;
}

void CKVCompanyViewDlgAndSelectForEdit::BuildControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    m_menu = new QMenuBar(this);
    m_menu->setObjectName(QStringLiteral("1218"));
    m_menu->setNativeMenuBar(false);
    QMenu* actions = m_menu->addMenu(QStringLiteral("Действия"));
    const auto command = [this, actions](int id, const QString& text, const QString& button, const QKeySequence& key,
                                         void (CKVCompanyViewDlgAndSelectForEdit::*handler)()) {
        QAction* action = actions->addAction(text);
        action->setObjectName(QString::number(id));
        action->setIconText(button);
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, handler);
        addAction(action);
        return action;
    };
    const bool lan = m_services.NetClientMode();
    m_refresh = command(32825, QStringLiteral("Обновить\tF5"), QStringLiteral("Обновить"), QKeySequence(Qt::Key_F5),
                        &CKVCompanyViewDlgAndSelectForEdit::OnRefresh);
    m_refresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    m_refreshButton.SetAction(m_refresh);
    m_edit = command(32826, lan ? QStringLiteral("Просмотр\tF2") : QStringLiteral("Редактировать\tF2"),
                     lan ? QStringLiteral("Просмотр") : QStringLiteral("Редактировать"), QKeySequence(Qt::Key_F2),
                     &CKVCompanyViewDlgAndSelectForEdit::OnEdit);
    m_edit->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    m_conclude = command(32827, QStringLiteral("Заключить договор\tF9"), QStringLiteral("Заключить договор"),
                         QKeySequence(Qt::Key_F9), &CKVCompanyViewDlgAndSelectForEdit::OnConclude);
    m_conclude->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    top->addWidget(m_menu);
    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("1275"));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toolbar->setIconSize(QSize(16, 16));
    m_toolbar->setMovable(false);
    m_toolbar->addAction(m_refresh);
    m_toolbar->addAction(m_edit);
    m_toolbar->addAction(m_conclude);
    top->addWidget(m_toolbar, 1);
    layout->addLayout(top);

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
    m_close = new QPushButton(QStringLiteral("Закрыть"), strip);
    m_close->setObjectName(QStringLiteral("1222"));
    m_close->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    stripLayout->addWidget(m_close);
    layout->addWidget(strip);
}

int CKVCompanyViewDlgAndSelectForEdit::SelectedRow() const
{
    return m_grid->SelectedViewRow();
}

void CKVCompanyViewDlgAndSelectForEdit::ReloadGrid()
{
    try {
        m_model->Reload();
    } catch (const SQLite::ExceptionThrow& error) {
        kv::platform::ShowMessage(DatabaseFailureText(L"Не удалось обновить список контрагентов", error), kCaption,
                                  kv::platform::eMessageIcon::Error, this);
    }
    m_grid->clearSelection();
    if (m_grid->Model()->rowCount() > 0)
        m_grid->selectRow(0);
    UpdateCommands();
}

void CKVCompanyViewDlgAndSelectForEdit::UpdateCommands()
{
    m_edit->setEnabled(m_model->EditEnabled() && !m_working);
    m_conclude->setEnabled(m_model->ConcludeEnabled() && !m_working);
}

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

void CKVCompanyViewDlgAndSelectForEdit::OnRefreshStarted()
{
    m_refreshButton.Started();
}

void CKVCompanyViewDlgAndSelectForEdit::OnRefreshFinished()
{
    m_refreshButton.Finished(m_working);
}

void CKVCompanyViewDlgAndSelectForEdit::OnRefresh()
{
    if (m_working)
        return;
    auto ticket = std::make_shared<CPortalRunTicket>();
    if (!TakeCompanyTicket(*ticket, L"обновление реквизитов", kCaption, this))
        return;
    StartRefresh(ticket);
}

void CKVCompanyViewDlgAndSelectForEdit::StartRefresh(std::shared_ptr<CPortalRunTicket> ticket)
{
    CKVWebService* web = m_services.web;
    if (!web) {
        kv::platform::ShowMessage(L"Нет соединения с порталом.", kCaption, kv::platform::eMessageIcon::Error, this);
        return;
    }
    m_working = true;
    OnRefreshStarted();
    auto ok = std::make_shared<bool>(false);
    m_workers.Run([web, ok] { *ok = RunCompanyRefresh(*web); },
                   [this, ok, ticket, web] {
                       ticket->Release();
                       m_working = false;
                       m_refreshButton.Animation().Stop();
                       EnableControls(true);
                       if (!*ok)
                           web->ShowLastError();
                       ReloadGrid();
                       Q_EMIT WorkDone();
                   });
}

void CKVCompanyViewDlgAndSelectForEdit::OnEdit()
{
    if (m_working)
        return;
    const int row = SelectedRow();
    if (row < 0)
        return;
    const int id = m_model->CompanyIdOfRow(row);
    m_link->Disconnect();
    if (openCard) {
        openCard(id);
    } else {
        CKVCopmanyDlg card(this, m_services, id);
        m_services.Run(card);
    }
    m_link->Connect(m_services.web);
    ReloadGrid();
}

void CKVCompanyViewDlgAndSelectForEdit::OnConclude()
{
    if (m_working)
        return;
    CKVContractSign sign;
    CKVCompanyViewModel::eConclude what = CKVCompanyViewModel::eConclude::Nothing;
    try {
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
    auto ticket = std::make_shared<CPortalRunTicket>();
    if (!TakeCompanyTicket(*ticket, L"заключение договора", kCaption, this))
        return;
    CKVWebService* web = m_services.web;
    if (!web)
        return;
    m_working = true;
    EnableControls(false);
    auto outcome = std::make_shared<ePortalOutcome>(ePortalOutcome::Failed);
    SQLite::Database* db = m_services.db;
    m_workers.Run(
        [web, sign, outcome, db] {
            try {
                *outcome = SendContractSign(*web, sign, db);
            } catch (const SQLite::ExceptionThrow& error) {
                web->f_LastError = WideToAnsi(DatabaseFailureText(L"Не удалось сохранить договор", error));
                *outcome = ePortalOutcome::Failed;
            }
        },
        [this, outcome, ticket, web] {
            m_working = false;
            EnableControls(true);
            if (*outcome == ePortalOutcome::Done) {
                StartRefresh(ticket);
                return;
            }
            ticket->Release();
            web->ShowLastError();
            ReloadGrid();
            Q_EMIT WorkDone();
        });
}

void CKVCompanyViewDlgAndSelectForEdit::closeEvent(QCloseEvent* event)
{
    if (m_working) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CKVCompanyViewDlgAndSelectForEdit::reject()
{
    if (m_working)
        return;
    QDialog::reject();
}
