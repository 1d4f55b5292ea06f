/*
 * Lists the contracts of one counterparty from the local database and opens the selected one in
 * the PDF viewer. LoadHistory fills the grid through an SQL script from the resources and selects
 * the first row, which turns the view button on through the selection callback. Opening a contract
 * goes from the selected row to its GUID, then to the PDF bytes and the record that names them.
 * Neither path sends a request to the portal itself; a refresh only checks that no portal run is
 * held.
 */
#include "Dialogs/ContractHistoryView.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "KVStoreHelpers.h"
#include "Dialogs/PdfViewer.h"
#include "Dialogs/ViewerFrame.h"
#include "KVConnection.h"
#include "KVResourceDataWorker.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "platform/MessageBox.h"
#include "platform/qt/WindowSize.h"
#include "shared/TextConv.h"
#include "shared/WindowHelpers.h"

namespace {

const wchar_t* const kHistoryCaption = L"История договоров";

}  // namespace

// The services are kept by reference, so the caller's object must outlive this window.
CKVContractHistoryView::CKVContractHistoryView(QWidget* parent, const CKVCompanyServices& services, int idCompany)
    : QDialog(parent), m_IdCompany(idCompany), m_services(services), m_grid(new CKVContractHistoryViewGrid(this))
{
    setObjectName(QStringLiteral("204"));
    setWindowTitle(QString::fromStdWString(kHistoryCaption));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    CKVCommandBar bar(this, layout, 1240, 0, QStringLiteral("Действие"));
    QAction* refresh =
        bar.Add(32830, QStringLiteral("Обновить\tF5"), QStringLiteral("Обновить"), QKeySequence(Qt::Key_F5));
    bar.SetIcon(refresh, QStyle::SP_BrowserReload);
    QAction* close = bar.Add(32831, QStringLiteral("Закрыть\tEsc"), QString(), QKeySequence(Qt::Key_Escape));
    // The list comes from the database; a refresh reloads it unless a portal
    // run is changing the contracts right now.
    connect(refresh, &QAction::triggered, this, [this] {
        // Only the refresh command makes this check; the first load at the end of the constructor
        // goes straight to the database.
        if (CPortalRunGuard::Instance().IsHeld()) {
            ShowPortalRunRefusal(kHistoryCaption, this);
            return;
        }
        LoadHistory();
    });
    // Closing this way ends the dialog with Accepted, not Rejected.
    connect(close, &QAction::triggered, this, &QDialog::accept);
    bar.Show({refresh});

    m_grid->setObjectName(QStringLiteral("1241"));
    m_grid->Create(services.resources, services.db);
    auto* gridBox = new QHBoxLayout;
    gridBox->setContentsMargins(8, 0, 8, 0);
    gridBox->addWidget(m_grid);
    layout->addLayout(gridBox, 1);
    connect(m_grid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            OnViewContract();
    });

    QFrame* strip = MakeGreyStrip(this, 1066);
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(8, 6, 15, 6);
    stripLayout->addStretch(1);
    auto* view = new QPushButton(QStringLiteral("Договор"), strip);
    view->setObjectName(QStringLiteral("1243"));
    view->setDefault(true);
    connect(view, &QPushButton::clicked, this, &CKVContractHistoryView::OnViewContract);
    stripLayout->addWidget(view);
    layout->addWidget(strip);
    // The button works on the selected contract: off without one.
    m_grid->selectionCallback = [this, view](int, int, bool) { view->setEnabled(m_grid->SelectedViewRow() >= 0); };
    view->setEnabled(false);

    LoadHistory();
    kv::platform::ResizeWithinScreen(this, 900, 420);
}

void CKVContractHistoryView::LoadHistory()
{
    // Null services fall back to the program-wide archive here and to the program-wide database
    // below.
    CKVResourceDataWorker* archive = m_services.resources ? m_services.resources : g_pResourceData;
    std::string script;
    // Without the script there is nothing to run, so the grid keeps its present rows and no
    // message appears.
    if (!archive || !archive->GetText(script, "/Sql/Selects/GetContractHistoryView.sql"))
        return;
    try {
        // The counterparty's id is bound to the script's question mark.
        SQLite::Statement statement(m_services.db ? *m_services.db : *g_pDataBase, AnsiToUtf8(script));
        statement.bind(1, m_IdCompany);
        m_grid->Rows().LoadFromStatement(statement);
        m_grid->Rows().Refresh();
    } catch (const SQLite::ExceptionThrow& error) {
        kv::platform::ShowMessage(DatabaseFailureText(L"Не удалось прочитать историю договоров", error), kHistoryCaption, kv::platform::eMessageIcon::Error, this);
    }
    // Also reached after a failed read, so rows that are in the grid still get a selection. A
    // reload returns to the first row and does not look for the contract selected before.
    if (m_grid->Model()->rowCount() > 0)
        m_grid->selectRow(0);
}

std::wstring CKVContractHistoryView::GetSelectedContractGuid() const
{
    // The live selection: a current row that is not selected is no choice.
    const int row = m_grid->SelectedViewRow();
    if (row < 0)
        return {};
    // The column is found by name, so the script may reorder its columns. If it has none of that
    // name the result is empty, and OnViewContract treats that like no selection.
    const int32_t column = m_grid->Rows().GetColumnIndex(L"GuidProdContract");
    return column < 0 ? std::wstring() : m_grid->Rows().GetCellText(row, column);
}

void CKVContractHistoryView::OnViewContract()
{
    const std::wstring guid = GetSelectedContractGuid();
    if (guid.empty())
        return;
    std::vector<uint8_t> bytes;
    CKVContractRecord record;
    try {
        // Both reads share one handler, so a failure in either shows a single box and opens no
        // viewer. A contract without stored text ends here quietly, before its record is read.
        bytes = ReadContractPdf(guid, m_services.db, m_services.resources);
        if (bytes.empty())
            return;
        LoadContractRecord(guid, record, m_services.db, m_services.resources);
    } catch (const SQLite::ExceptionThrow& error) {
        kv::platform::ShowMessage(DatabaseFailureText(L"Не удалось прочитать договор", error), kHistoryCaption, kv::platform::eMessageIcon::Error, this);
        return;
    }
    CPdfViewerDlg viewer(this);
    // The record supplies the file name and the window title, while the document comes from
    // memory: FromBytes goes together with m_DocumentBytes, which takes over the buffer.
    viewer.m_DocumentName = L"Текст_договора_" + MakeContractFileName(record);
    viewer.m_Password.clear();
    viewer.m_SourceKind = CPdfViewerDlg::FromBytes;
    viewer.m_DocumentBytes = std::move(bytes);
    viewer.m_Caption = L"Договор " + MakeContractTitle(record);
    // The viewer lives on this stack frame, so the replacement must be finished with it when it
    // returns, as exec is.
    if (m_services.runViewer)
        m_services.runViewer(viewer);
    else
        viewer.exec();
}
