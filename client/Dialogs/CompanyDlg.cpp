/*
 * Builds the counterparty card from numbered Qt widgets and moves values between them, the local
 * database and the portal. The card loads its model first, then creates two pages that hold
 * references to that same model and to the card's services. Portal work follows one path: take a
 * ticket, lock the controls, run the request on a worker that writes into shared result objects,
 * then let a completion callback unlock the window and show what came back. After a contract
 * command or a refresh, the window is redrawn from the database, not from the reply itself. A save
 * with an unknown outcome must be followed by a read from the portal before the card can be posted
 * again.
 */
#include "Dialogs/CompanyDlg.h"

#include <QAction>
#include <QBuffer>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPdfDocument>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "Dialogs/BankAccountDlgs.h"
#include "Dialogs/ContractHistoryView.h"
#include "Dialogs/MemoEditDlg.h"
#include "Dialogs/PdfViewer.h"
#include "Dialogs/DataWindow.h"
#include "Dialogs/model/PortalFailure.h"
#include "KVStoreHelpers.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "platform/DesktopOpen.h"
#include "platform/MessageBox.h"
#include "platform/qt/WindowSize.h"
#include "rest/KVWebService.h"
#include "shared/TextConv.h"
#include "shared/WindowHelpers.h"

namespace {

const wchar_t* const kProgramName = L"Kolvane";
const wchar_t* const kCardCaption = L"Контрагент";

// An id of 0 leaves the object name unset; the contact rows of the first page pass 0 because
// nothing looks their captions up.
QLabel* Label(const QString& text, int id, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    if (id)
        label->setObjectName(QString::number(id));
    return label;
}

QString Q(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

std::wstring W(const QLineEdit* edit)
{
    return edit->text().toStdWString();
}

// The label's own palette is copied and just the text role replaced, so its other colours stay as
// they were. The default is blue, while the contract page passes red for the unsigned state.
void Blue(QLabel* label, const QColor& colour = QColor(0, 0, 200))
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

}  // namespace

// ---------------------------------------------------------------------------
// Page "Общие"

CKVCompanyTab1::CKVCompanyTab1(CKVCopmanyDlg* card, CKVCompanyCard& model, const CKVCompanyServices& services)
    : QWidget(card), m_card(card), m_model(model), m_services(services)
{
    setObjectName(QStringLiteral("106"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    // The two numbers after the row are the label's id and the edit's id. The edit's id becomes
    // its object name, which Fill and Take use to find it again, so it must be unique within the
    // page.
    AddEdit(grid, 0, 0, 1124, QStringLiteral("Юридический адрес"), true, false);
    AddEdit(grid, 1, 0, 1126, QStringLiteral("Фактический адрес"), true, false);
    AddEdit(grid, 2, 0, 1056, QStringLiteral("Телефон"), false, false);
    AddEdit(grid, 3, 0, 1129, QStringLiteral("Руководитель"), false, false);
    AddEdit(grid, 4, 0, 1057, QStringLiteral("Факс"), false, false);
    AddEdit(grid, 5, 0, 1058, QStringLiteral("Email"), false, false);
    layout->addLayout(grid);

    m_individual = new QGroupBox(QStringLiteral("Индивидуальный предприниматель"), this);
    m_individual->setObjectName(QStringLiteral("1147"));
    auto* individual = new QGridLayout(m_individual);
    AddEdit(individual, 0, 1148, 1149, QStringLiteral("Фамилия"), false, false);
    AddEdit(individual, 1, 1150, 1151, QStringLiteral("Имя"), false, false);
    AddEdit(individual, 2, 1152, 1153, QStringLiteral("Отчество"), false, false);
    layout->addWidget(m_individual);

    auto* bank = new QGroupBox(QStringLiteral("Банковские реквизиты"), this);
    bank->setObjectName(QStringLiteral("1134"));
    auto* bankLayout = new QVBoxLayout(bank);
    auto* hint = Label(QStringLiteral("Укажите банковские реквизиты, на которые будет производиться перечисление "
                                      "накопленных денежных средств"),
                       1135, bank);
    hint->setWordWrap(true);
    Blue(hint);
    bankLayout->addWidget(hint);
    auto* bankGrid = new QGridLayout;
    // The five bank fields are read-only here and change through the bank accounts dialog opened
    // below. The browse button on the address row still works, since it just reads the text.
    AddEdit(bankGrid, 0, 1136, 1137, QStringLiteral("Банк"), false, true);
    AddEdit(bankGrid, 1, 1140, 1141, QStringLiteral("Адрес"), true, true);
    AddEdit(bankGrid, 2, 1138, 1139, QStringLiteral("БИК"), false, true);
    AddEdit(bankGrid, 3, 1142, 1143, QStringLiteral("Корр. счет"), false, true);
    AddEdit(bankGrid, 4, 1145, 1146, QStringLiteral("Рас. счет"), false, true);
    bankLayout->addLayout(bankGrid);
    m_otherBank = new QPushButton(QStringLiteral("Указать другие банковские реквизиты"), bank);
    m_otherBank->setObjectName(QStringLiteral("1144"));
    m_otherBank->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    connect(m_otherBank, &QPushButton::clicked, this, &CKVCompanyTab1::OnOtherBankDetails);
    bankLayout->addWidget(m_otherBank, 0, Qt::AlignRight);
    layout->addWidget(bank);
    layout->addStretch(1);

    // For a legal entity the group is hidden but not removed: its three edits still exist, so Fill
    // and Take can handle them without a special case.
    m_individual->setVisible(!m_model.IsEntity());
    if (m_services.NetClientMode()) {
        // Edit() looks widgets up by name, so this loop has to run after the AddEdit calls that
        // create these ids.
        for (int id : {1124, 1126, 1129, 1056, 1057, 1058})
            Edit(id)->setReadOnly(true);
        m_otherBank->setEnabled(false);
    }
}

// Creates one row: caption in column 0, edit in column 1 and, if browse is set, a "..." button in
// column 2. Inside a group box the layout later moves the widgets under that box; Edit() still
// finds them because findChild searches nested children too.
QLineEdit* CKVCompanyTab1::AddEdit(QGridLayout* grid, int row, int labelId, int id, const QString& label, bool browse,
                                   bool readOnly)
{
    grid->addWidget(Label(label, labelId, this), row, 0);
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::number(id));
    edit->setReadOnly(readOnly);
    grid->addWidget(edit, row, 1);
    if (browse) {
        auto* button = new QToolButton(this);
        button->setText(QStringLiteral("..."));
        button->setObjectName(QString::number(id) + QStringLiteral("-browse"));
        // The edit is captured by pointer, so one handler serves all the address rows. The page is
        // the connection's context and also an ancestor of both widgets, so the pointer stays good
        // for as long as the button can be clicked.
        connect(button, &QToolButton::clicked, this, [this, edit] { OnBrowseAddress(edit); });
        grid->addWidget(button, row, 2);
    }
    return edit;
}

// Gives null for an id that no AddEdit call created. The callers use the result unchecked, so an
// id must be added in the constructor before it is used elsewhere.
QLineEdit* CKVCompanyTab1::Edit(int id) const
{
    return findChild<QLineEdit*>(QString::number(id));
}

// The table pairs each edit id with a pointer into v, so nothing is copied until setText; the
// pointers are used only during this call.
void CKVCompanyTab1::Fill(const CKVCompanyCardValues& v)
{
    const std::pair<int, const std::wstring*> fields[] = {
        {1124, &v.JurAddress},      {1126, &v.FactAddress},     {1056, &v.Phone},    {1129, &v.Manager},
        {1057, &v.Fax},             {1058, &v.Email},           {1149, &v.IndividualNameF},
        {1151, &v.IndividualNameI}, {1153, &v.IndividualNameO}, {1137, &v.BankName}, {1141, &v.BankAddress},
        {1139, &v.Bik},             {1143, &v.Ks},              {1146, &v.Rs}};
    for (const auto& [id, text] : fields)
        Edit(id)->setText(Q(*text));
}

// The mirror of Fill, over the same fourteen fields. A field added there has to be added here as
// well, otherwise the card's Values() would hand the model an empty string for it.
void CKVCompanyTab1::Take(CKVCompanyCardValues& v) const
{
    v.JurAddress = W(Edit(1124));
    v.FactAddress = W(Edit(1126));
    v.Phone = W(Edit(1056));
    v.Manager = W(Edit(1129));
    v.Fax = W(Edit(1057));
    v.Email = W(Edit(1058));
    v.IndividualNameF = W(Edit(1149));
    v.IndividualNameI = W(Edit(1151));
    v.IndividualNameO = W(Edit(1153));
    v.BankName = W(Edit(1137));
    v.BankAddress = W(Edit(1141));
    v.Bik = W(Edit(1139));
    v.Ks = W(Edit(1143));
    v.Rs = W(Edit(1146));
}

// An empty result from MakeMapUrl means there is nothing to open, and the click is ignored.
void CKVCompanyTab1::OnBrowseAddress(QLineEdit* edit)
{
    const std::wstring url = MakeMapUrl(m_services.mapUrlTemplate, W(edit));
    if (!url.empty())
        kv::platform::GetDesktopOpener().Open(url);
}

void CKVCompanyTab1::OnOtherBankDetails()
{
    // The card stops listening to the portal while the nested dialog runs, so portal events do not
    // reach the card beneath it. ReconnectSlots below must be reached on the way out, or the card
    // would stay deaf.
    m_card->DisconnectSlots();
    bool changed = false;
    {
        // The inner block destroys the dialog before the card listens again; its changed flag is
        // copied out first because it dies with the dialog.
        CKVCompanyBankAccountViewDlg accounts(this, m_services, m_model.IdCompany());
        m_services.Run(accounts);
        changed = accounts.m_Changed;
    }
    m_card->ReconnectSlots();
    if (changed) {
        // Only a change made in the dialog leads to a reread. Fill then writes the whole page from
        // the database, while the fields outside the page keep their contents.
        CKVCompanyCardValues values;
        try {
            if (m_model.LoadDetails(values))
                Fill(values);
        } catch (const SQLite::ExceptionThrow&) {
            // logged by the database wrapper
        }
    }
}

// ---------------------------------------------------------------------------
// Page "Договор"

CKVCompanyTab2::CKVCompanyTab2(CKVCopmanyDlg* card, CKVCompanyCard& model, const CKVCompanyServices& services)
    : QWidget(card), m_card(card), m_model(model), m_services(services)
{
    setObjectName(QStringLiteral("141"));
    auto* layout = new QVBoxLayout(this);
    m_document = new QPdfDocument(this);
    m_view = new CPdfViewerhWnd(this, m_document);
    m_view->setObjectName(QStringLiteral("1097"));
    layout->addWidget(m_view, 1);
    m_state = Label(QString(), 1154, this);
    m_state->setTextFormat(Qt::PlainText);
    m_state->setWordWrap(true);
    layout->addWidget(m_state);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* print = new QPushButton(QStringLiteral("Печать договора"), this);
    print->setObjectName(QStringLiteral("1067"));
    print->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
    auto* history = new QPushButton(QStringLiteral("История договоров"), this);
    history->setObjectName(QStringLiteral("1238"));
    history->setIcon(style()->standardIcon(QStyle::SP_FileDialogListView));
    m_conclude = new QPushButton(this);
    m_conclude->setObjectName(QStringLiteral("1155"));
    buttons->addWidget(m_conclude);
    buttons->addWidget(history);
    buttons->addWidget(print);
    layout->addLayout(buttons);
    connect(m_conclude, &QPushButton::clicked, this, &CKVCompanyTab2::OnConcludeOrTerminate);
    connect(history, &QPushButton::clicked, this, &CKVCompanyTab2::OnHistory);
    connect(print, &QPushButton::clicked, this, &CKVCompanyTab2::OnPrint);

    // These two calls come last because they use the label, the button and the view created above.
    // The card has already loaded the company state by now, so the signed flag comes from the
    // database.
    UpdateState(m_model.ContractIsSigned());
    LoadContractPdf();
}

// The page's own members, the buffer among them, are destroyed before the QWidget base deletes the
// child document. The document reads from that buffer, so it is closed here while the buffer still
// exists, and the view lets go of the document before that.
CKVCompanyTab2::~CKVCompanyTab2()
{
    m_view->SetDocument(nullptr);
    m_document->close();
}

// The button offers the opposite of the current state: a signed contract can be terminated, an
// unsigned one concluded. The stored flag later tells OnConcludeOrTerminate which of the two
// commands to prepare.
void CKVCompanyTab2::UpdateState(bool contractSigned)
{
    m_signed = contractSigned;
    if (m_signed) {
        m_conclude->setText(QStringLiteral("Расторгнуть договор"));
        m_conclude->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
        m_state->setText(Q(kSignedStateText));
        Blue(m_state);
    } else {
        m_conclude->setText(QStringLiteral("Заключить договор"));
        m_conclude->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
        m_state->setText(Q(kUnsignedStateText));
        Blue(m_state, QColor(200, 0, 0));
    }
    // The button is disabled on its own, not through its parent. Qt keeps such a flag when the
    // parent is disabled and enabled again, so unlocking the pages after portal work does not
    // bring the button back.
    if (m_services.NetClientMode())
        m_conclude->setEnabled(false);
}

// Replaces the shown contract. The old one is taken apart from the outside in: the view drops the
// document, the document is closed, and only then is the buffer it reads from destroyed. Another
// order would leave one of them reading something already gone.
void CKVCompanyTab2::LoadContractPdf()
{
    m_view->SetDocument(nullptr);
    m_document->close();
    m_buffer.reset();
    m_bytes.clear();
    try {
        m_bytes = LoadCompanyContractPdf(m_model.IdCompany(), m_services.db, m_services.resources);
    } catch (const SQLite::ExceptionThrow&) {
        // logged by the database wrapper; the page stays empty
    }
    // Without bytes the method stops with the view detached, so the page is blank; OnPrint tests
    // the same vector and does nothing either.
    if (m_bytes.empty())
        return;
    // QBuffer takes its own copy of the bytes, and its data must be set before it is opened. The
    // buffer is a member, not a local, because the document goes on reading from it after load()
    // returns. The vector is kept for OnPrint.
    m_buffer = std::make_unique<QBuffer>();
    m_buffer->setData(reinterpret_cast<const char*>(m_bytes.data()), static_cast<qsizetype>(m_bytes.size()));
    m_buffer->open(QIODevice::ReadOnly);
    m_document->load(m_buffer.get());
    m_view->SetDocument(m_document);
    // A document that could not be parsed has no pages, so page 1 is requested only when it
    // exists.
    if (m_document->pageCount() > 0)
        m_view->ShowPage(1, true, false);
}

// Goes through preparation, confirmation, ticket and worker in that order. Each step before the
// worker can end the command with nothing sent to the portal.
void CKVCompanyTab2::OnConcludeOrTerminate()
{
    if (m_card->IsWorking())
        return;
    CKVContractSign sign;
    bool noContract = false;
    std::wstring question;
    try {
        question = m_model.PrepareContractCommand(m_signed, sign, noContract);
    } catch (const SQLite::ExceptionThrow& error) {
        kv::platform::ShowMessage(DatabaseFailureText(L"Не удалось прочитать данные договора", error), kCardCaption, kv::platform::eMessageIcon::Error, this);
        return;
    }
    // Checked before the question is asked, because without a contract there is nothing to
    // confirm.
    if (noContract) {
        kv::platform::ShowMessage(NoContractText(), kErrorCaption, kv::platform::eMessageIcon::Error, this);
        return;
    }
    if (!kv::platform::AskYesNo(question, kConfirmCaption, this))
        return;
    // The ticket is taken after the user has agreed, so a question left open does not hold up
    // other portal work. It is shared because the completion either releases it or passes it on to
    // the card's refresh.
    auto ticket = std::make_shared<CPortalRunTicket>();
    if (!TakePortalTicket(*ticket, L"подписание договора", kCardCaption, this))
        return;
    CKVWebService* web = m_services.web;
    if (!web)
        return;
    m_card->SetWorking(true);
    // Starts as Failed, so a command that ends before assigning a result is treated as a failure
    // and not as success.
    auto outcome = std::make_shared<ePortalOutcome>(ePortalOutcome::Failed);
    auto failure = std::make_shared<std::wstring>();
    SQLite::Database* db = m_services.db;
    auto unknown = std::make_shared<bool>(false);
    // The worker gets pointers, a copy of the command and shared result objects, but not the page
    // itself: widgets belong to the interface thread and are touched only in the second callable.
    m_card->Workers().Run(
        [web, sign, outcome, failure, unknown, db] {
            RunPortalCommand(*web, *failure, [&] { *outcome = SendContractSignCommand(*web, sign, db); });
            *unknown = *outcome == ePortalOutcome::Failed && web->LastFailure().OutcomeUnknown();
        },
        [this, outcome, failure, unknown, ticket] {
            // The controls are unlocked first in all three cases; where a refresh follows,
            // StartRefresh locks them again.
            m_card->SetWorking(false);
            if (*outcome == ePortalOutcome::Done) {
                // The ticket is handed over without being released, so no other portal run can
                // slip in between the change and the refresh that reads it back. The UpdateState
                // call after it redraws from the flag already held; the portal's answer reaches
                // the page when the refresh completes.
                m_card->StartRefresh(ticket, L"Изменение договора принято порталом.");
                UpdateState(m_signed);
                return;
            }
            if (*unknown) {
                // The contract may have changed: the card shows the portal's
                // state again before another attempt.
                ShowPortalFailure(*failure, this);
                m_card->StartRefresh(ticket);
                return;
            }
            // A definite failure needs no refresh, so the ticket is released before the message
            // box can block. The two branches above leave WorkDone to StartRefresh; this one has
            // to emit it itself, or whoever waits for the signal would not hear of the failure.
            ticket->Release();
            ShowPortalFailure(*failure, this);
            m_card->OnRefreshFinished();
            Q_EMIT m_card->WorkDone();
        });
}

void CKVCompanyTab2::OnHistory()
{
    // The same muting as around the bank accounts dialog, but nothing is reloaded afterwards: the
    // page keeps showing what it had.
    m_card->DisconnectSlots();
    {
        CKVContractHistoryView history(this, m_services, m_model.IdCompany());
        m_services.Run(history);
    }
    m_card->ReconnectSlots();
}

// Opens the bytes already loaded by LoadContractPdf. The contract list is read just for the file
// name and the title.
void CKVCompanyTab2::OnPrint()
{
    std::vector<CKVContractRecord> contracts;
    try {
        if (!LoadContracts(contracts, m_services.db, m_services.resources))
            return;
    } catch (const SQLite::ExceptionThrow& error) {
        kv::platform::ShowMessage(DatabaseFailureText(L"Не удалось прочитать договоры контрагента", error), kCardCaption, kv::platform::eMessageIcon::Error, this);
        return;
    }
    // The first record of this company wins. If there is none, the record keeps its default values
    // and the viewer still opens, provided the page has bytes to show.
    CKVContractRecord record;
    for (const CKVContractRecord& item : contracts)
        if (item.IdCompany == m_model.IdCompany()) {
            record = item;
            break;
        }
    if (m_bytes.empty())
        return;  // neither the portal's contract nor the default one
    CPdfViewerDlg viewer(this);
    viewer.m_SourceKind = CPdfViewerDlg::FromBytes;
    viewer.m_DocumentBytes = m_bytes;
    viewer.m_DocumentName = L"Текст_договора_" + MakeContractFileName(record);
    viewer.m_Password.clear();
    viewer.m_Caption = L"Договор " + MakeContractTitle(record);
    // A runViewer callback in the services, if set, takes the place of the modal loop.
    if (m_services.runViewer)
        m_services.runViewer(viewer);
    else
        viewer.exec();
}

// ---------------------------------------------------------------------------
// The card

CKVCopmanyDlg::CKVCopmanyDlg(QWidget* parent, CKVCompanyServices services, int idCompany)
    : CKVDataWindow(parent, kCardCaption),
      m_services(std::move(services)),
      m_model(idCompany, m_services.Environment())
{
    setObjectName(QStringLiteral("140"));
    setSizeGripEnabled(true);
    // This load comes first because the caption, the OGRN length and both pages read the model
    // while the window is being built. A failure is reported but does not stop the constructor;
    // the card then opens with what the model holds.
    try {
        m_model.LoadCompanyState();
    } catch (const SQLite::ExceptionThrow& error) {
        kv::platform::ShowMessage(DatabaseFailureText(L"Не удалось прочитать данные контрагента", error), kCardCaption, kv::platform::eMessageIcon::Error, this);
    }
    setWindowTitle(Q(MakeWindowCaption(L"Контрагент: " + m_model.ListName())));
    // The order matters: Reload and UpdateLink write to widgets that BuildControls creates, and
    // the restrictions go on after them.
    BuildControls();
    Reload();
    UpdateLink();
    ApplyNetClientRestrictions();

    // Listening starts once the window is complete, so a portal event cannot find widgets that are
    // still null.
    ReconnectSlots();
    kv::platform::ResizeWithinScreen(this, 1000, 760);
}

// Called from this destructor because the completion callbacks use the model, the pages and the
// buttons. By the time a base class destructor ran, the card's own members would be gone.
CKVCopmanyDlg::~CKVCopmanyDlg()
{
    StopWork();
}

void CKVCopmanyDlg::DisconnectSlots()
{
    MutePortal();
}

void CKVCopmanyDlg::ReconnectSlots()
{
    ListenToPortal(m_services.web, true);
}

void CKVCopmanyDlg::BuildControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    CKVCommandBar bar = AddCommandBar(layout, 1060, 1276);
    m_refresh = bar.AddRefresh(32776, QStringLiteral("Обновить\tF5"), this, &CKVCopmanyDlg::OnRefresh, m_refreshButton);
    m_saveAction = bar.Add(32786, QStringLiteral("Сохранить\tCrtl+S"), QString(), QKeySequence(Qt::CTRL | Qt::Key_S),
                           this, &CKVCopmanyDlg::OnSave);
    m_closeAction = bar.Add(32777, QStringLiteral("Закрыть\tEsc"), QString(), QKeySequence(Qt::Key_Escape));
    connect(m_closeAction, &QAction::triggered, this, &CKVCopmanyDlg::reject);
    bar.Show({m_refresh});

    // The fields scroll on a screen too small for them; the command bar and
    // the buttons stay in sight.
    auto* fields = new QWidget;
    auto* body = new QVBoxLayout(fields);
    body->setContentsMargins(8, 0, 8, 0);
    auto* hint = Label(QStringLiteral("Для заключения договора перейдите на закладку \"Договор\""), 1108, this);
    Blue(hint);
    body->addWidget(hint);

    auto* grid = new QGridLayout;
    // The dialog is just the first parent of these edits; once their layout is attached, Qt moves
    // them under the scrolled widget.
    const auto edit = [this](int id, bool readOnly) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::number(id));
        e->setReadOnly(readOnly);
        return e;
    };
    m_name = edit(1110, true);
    m_code = edit(1109, true);
    m_inn = edit(1116, true);
    m_kpp = edit(1114, true);
    m_ogrn = edit(1112, false);
    // The length comes from the model and the validator lets through digits or nothing at all.
    // Whether the finished number is acceptable is left to the model's Validate when the card is
    // saved.
    m_ogrn->setMaxLength(m_model.OgrnLength());
    m_ogrn->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_ogrn));
    grid->addWidget(Label(QStringLiteral("Наименование"), 1119, this), 0, 0);
    grid->addWidget(m_name, 0, 1);
    grid->addWidget(Label(QStringLiteral("Код"), 1051, this), 0, 2);
    grid->addWidget(m_code, 0, 3);
    m_tax = new QComboBox(this);
    m_tax->setObjectName(QStringLiteral("1117"));
    grid->addWidget(Label(QStringLiteral("Налогообложение"), 1118, this), 1, 0);
    grid->addWidget(m_tax, 1, 1);
    grid->addWidget(Label(QStringLiteral("ИНН"), 1115, this), 1, 2);
    grid->addWidget(m_inn, 1, 3);
    grid->addWidget(Label(QStringLiteral("КПП"), 1113, this), 2, 2);
    grid->addWidget(m_kpp, 2, 3);
    grid->addWidget(Label(QStringLiteral("ОГРН"), 1111, this), 3, 2);
    grid->addWidget(m_ogrn, 3, 3);
    m_link = new QPushButton(QStringLiteral("Изменился текст договора. Пожалуйста, ознакомьтесь с ним."), this);
    m_link->setObjectName(QStringLiteral("1120"));
    m_link->setFlat(true);
    m_link->setCursor(Qt::PointingHandCursor);
    m_link->setToolTip(QStringLiteral("Отметить как прочитанный"));
    m_link->setStyleSheet(QStringLiteral("QPushButton { color: #0000c8; text-decoration: underline; border: none; }"));
    connect(m_link, &QPushButton::clicked, this, &CKVCopmanyDlg::OnMarkRead);
    grid->addWidget(m_link, 2, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    body->addLayout(grid);

    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("1093"));
    // The pages keep references to m_model and m_services. As child widgets they are deleted by
    // the QWidget base, after those members are destroyed, so a page's destructor must not use
    // either of them.
    m_tab1 = new CKVCompanyTab1(this, m_model, m_services);
    m_tab2 = new CKVCompanyTab2(this, m_model, m_services);
    m_pages->addTab(m_tab1, QStringLiteral("Общие"));
    m_pages->addTab(m_tab2, QStringLiteral("Договор"));
    body->addWidget(m_pages, 1);

    auto* commentRow = new QHBoxLayout;
    commentRow->addWidget(Label(QStringLiteral("Комментарий"), 1121, this));
    m_comment = edit(1122, false);
    commentRow->addWidget(m_comment, 1);
    m_commentBrowse = new QToolButton(this);
    m_commentBrowse->setText(QStringLiteral("..."));
    m_commentBrowse->setObjectName(QStringLiteral("1122-browse"));
    connect(m_commentBrowse, &QToolButton::clicked, this, &CKVCopmanyDlg::OnBrowseComment);
    commentRow->addWidget(m_commentBrowse);
    body->addLayout(commentRow);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("fields"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The scroll area takes ownership of the fields widget, which was created without a parent.
    scroll->setWidget(fields);
    layout->addWidget(scroll, 1);

    auto* strip = new QFrame(this);
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(8, 6, 15, 6);
    m_status = Label(QString(), 1096, strip);
    m_status->setTextFormat(Qt::PlainText);
    stripLayout->addWidget(m_status, 1);
    m_save = new QPushButton(QStringLiteral("Сохранить"), strip);
    m_save->setObjectName(QStringLiteral("1091"));
    m_close = new QPushButton(QStringLiteral("Закрыть"), strip);
    m_close->setObjectName(QStringLiteral("1092"));
    // In a QDialog push buttons are auto-default, so Enter in an edit could press one of them.
    // These two opt out, so Enter does not save or close the card by accident.
    m_save->setAutoDefault(false);
    m_close->setAutoDefault(false);
    connect(m_save, &QPushButton::clicked, this, &CKVCopmanyDlg::OnSave);
    connect(m_close, &QPushButton::clicked, this, &CKVCopmanyDlg::reject);
    stripLayout->addWidget(m_save);
    stripLayout->addWidget(m_close);
    layout->addWidget(strip);

    // The order of the items gives taxIndex its meaning: Reload selects by it and Values() returns
    // it. If the list cannot be read, the box stays empty and its index is -1.
    try {
        for (const std::wstring& type : m_model.TaxTypes())
            m_tax->addItem(Q(type));
    } catch (const SQLite::ExceptionThrow&) {
        // logged by the database wrapper
    }
    // Connected after the items are added, because the first item moves the index of an empty box
    // from -1 to 0, which would count as a change. The m_filling test does the same for Reload.
    // Choosing another type and then going back still leaves the flag set.
    connect(m_tax, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) {
        if (!m_filling)
            m_model.SetTaxChanged(true);
    });
}

// Writes the stored values over whatever is in the window. If the row is missing or the read
// fails, it returns before touching any field.
void CKVCopmanyDlg::Reload()
{
    CKVCompanyCardValues values;
    bool found = false;
    try {
        found = m_model.LoadDetails(values);
    } catch (const SQLite::ExceptionThrow& error) {
        kv::platform::ShowMessage(DatabaseFailureText(L"Не удалось прочитать реквизиты контрагента", error), kCardCaption, kv::platform::eMessageIcon::Error, this);
    }
    if (!found)
        return;
    // setCurrentIndex emits the change signal when the index differs: going from 0 to a stored 2
    // would mark the tax type as changed by the user if this flag were not up.
    m_filling = true;
    m_name->setText(Q(values.FullName));
    m_inn->setText(Q(values.Inn));
    m_kpp->setText(Q(values.Kpp));
    m_ogrn->setText(Q(values.Ogrn));
    m_code->setText(Q(values.IdCompany));
    m_comment->setText(Q(values.Comment));
    m_tax->setCurrentIndex(values.taxIndex);
    m_filling = false;
    m_tab1->Fill(values);
}

void CKVCopmanyDlg::UpdateLink()
{
    m_link->setVisible(!m_model.ContractIsRead());
}

// Collects what the widgets hold now, read-only fields included, so the result mixes stored and
// newly typed values. It is the counterpart of Reload and must cover the same fields.
CKVCompanyCardValues CKVCopmanyDlg::Values() const
{
    CKVCompanyCardValues values;
    values.FullName = W(m_name);
    values.Inn = W(m_inn);
    values.Kpp = W(m_kpp);
    values.Ogrn = W(m_ogrn);
    values.IdCompany = W(m_code);
    values.Comment = W(m_comment);
    values.taxIndex = m_tax->currentIndex();
    m_tab1->Take(values);
    return values;
}

// Only takes abilities away and never gives them back, so it can be called repeatedly. Refreshing
// and closing stay possible. The pages restrict their own controls in their constructor or in
// UpdateState.
void CKVCopmanyDlg::ApplyNetClientRestrictions()
{
    if (!m_services.NetClientMode())
        return;
    m_tax->setEnabled(false);
    m_ogrn->setReadOnly(true);
    m_comment->setReadOnly(true);
    m_save->setEnabled(false);
    m_saveAction->setEnabled(false);
}

// Disabling the tab widget also blocks the buttons on both pages during portal work. The loop
// enables Save and the tax box without asking about the mode, so the restrictions have to be
// applied again after unlocking.
void CKVCopmanyDlg::EnableControls(bool enable)
{
    for (QWidget* widget : std::initializer_list<QWidget*>{m_toolbar, m_menu, m_save, m_close, m_tax, m_name, m_inn,
                                                          m_kpp, m_ogrn, m_code, m_pages, m_comment})
        widget->setEnabled(enable);
    m_refresh->setEnabled(enable);
    m_saveAction->setEnabled(enable);
    if (enable)
        ApplyNetClientRestrictions();
}

void CKVCopmanyDlg::SetWorking(bool working)
{
    m_working = working;
    EnableControls(!working);
}

void CKVCopmanyDlg::OnRefresh()
{
    if (auto ticket = TakeTicket(L"обновление контрагента"))
        StartRefresh(std::move(ticket));
}

// Expects a ticket already taken by the caller: OnRefresh takes a new one, while a contract
// command passes on its own so that change and refresh form a single run.
void CKVCopmanyDlg::StartRefresh(std::shared_ptr<CPortalRunTicket> ticket, std::wstring changeDone)
{
    CKVWebService* web = m_services.web;
    if (!web)
        return;
    SetWorking(true);
    RunRefresh(std::move(ticket), *web, &RunCompanyRefresh, [this](bool ok) {
        // Cleared before Reload, which sets the tax box under m_filling and so does not raise the
        // flag again.
        if (ok)
            m_model.SetTaxChanged(false);
        // The database is reread whether or not the refresh succeeded. This load must come before
        // the calls below, because the signed state and the link are taken from the model.
        try {
            m_model.LoadCompanyState();
        } catch (const SQLite::ExceptionThrow&) {
        }
        Reload();
        m_tab2->UpdateState(m_model.ContractIsSigned());
        m_tab2->LoadContractPdf();
        UpdateLink();
        Q_EMIT WorkDone();
    }, std::move(changeDone));
}

// Checks everything that can be checked locally, then posts on a worker. Success closes the card;
// failure leaves it open with the typed values in place.
void CKVCopmanyDlg::OnSave()
{
    // Tested here as well as through the disabled button, because ReadBackThenSave calls this
    // method directly.
    if (m_working || m_services.NetClientMode())
        return;
    const CKVCompanyCardValues values = Values();
    const std::wstring failure = m_model.Validate(values);
    if (!failure.empty()) {
        kv::platform::ShowMessage(failure, kProgramName, kv::platform::eMessageIcon::Warning, this);
        return;
    }
    if (!m_model.HasDetails()) {
        kv::platform::ShowMessage(L"Данные контрагента отсутствуют в базе данных программы, сохранение невозможно.",
                                  kProgramName, kv::platform::eMessageIcon::Warning, this);
        return;
    }
    // The mark is set further down when neither the outcome of a save nor the portal's current
    // state could be learned. It is tested before a ticket is taken, since ReadBackThenSave takes
    // its own.
    if (m_services.web && m_services.web->CompanyUnread(m_model.IdCompany())) {
        ReadBackThenSave();
        return;
    }
    // The payload is complete before the worker starts, so the worker reads neither widgets nor
    // the model. The tax flag is copied below for the same reason.
    auto payload = std::make_shared<Osprin::models::Company>();
    m_model.MakePayload(values, *payload);
    auto ticket = TakeTicket(L"сохранение контрагента");
    if (!ticket)
        return;
    CKVWebService* web = m_services.web;
    if (!web)
        return;
    SetWorking(true);
    OnRefreshStarted();
    const bool taxChanged = m_model.TaxChanged();
    auto outcome = std::make_shared<ePortalOutcome>(ePortalOutcome::Failed);
    auto portalFailure = std::make_shared<std::wstring>();
    SQLite::Database* db = m_services.db;
    const int32_t id = m_model.IdCompany();
    // A post whose outcome is unknown: the card is read from the portal at
    // once, under the same ticket, before it can be sent again.
    auto unknown = std::make_shared<bool>(false);
    auto readBack = std::make_shared<bool>(false);
    auto readBackFailure = std::make_shared<std::wstring>();
    m_workers.Run(
        [web, payload, taxChanged, outcome, portalFailure, db, unknown, readBack, readBackFailure] {
            RunPortalCommand(*web, *portalFailure, [&] {
                // A database error is caught inside the command and stored as the failure text.
                // The outcome has not been assigned at that point and is still Failed, so the
                // error reaches the user the same way as a portal failure.
                try {
                    *outcome = SaveCompany(*web, *payload, taxChanged, db);
                } catch (const SQLite::ExceptionThrow& error) {
                    web->FailWithOwnText(DatabaseFailureText(L"Не удалось сохранить реквизиты контрагента", error));
                }
            });
            *unknown = *outcome == ePortalOutcome::Failed && web->LastFailure().OutcomeUnknown();
            // The unknown flag is worked out before this second command, which can replace the
            // last failure. The read-back has its own text, so the reason for the failed save is
            // kept for the message.
            if (*unknown)
                RunPortalCommand(*web, *readBackFailure, [&] { *readBack = RunCompanyRefresh(*web); });
        },
        [this, web, id, outcome, portalFailure, ticket, unknown, readBack, readBackFailure] {
            // The ticket goes first, so the message boxes below do not keep other portal runs
            // waiting while they are open.
            ticket->Release();
            SetWorking(false);
            m_refreshButton.Animation().Stop();
            if (*outcome == ePortalOutcome::Done || *outcome == ePortalOutcome::DoneNotRefreshed) {
                // Saved: the card closes, with the refresh's failure told.
                if (*outcome == ePortalOutcome::DoneNotRefreshed)
                    ShowPortalFailure(
                        ChangeDoneRefreshFailedText(L"Реквизиты контрагента сохранены на портале.", *portalFailure),
                        this);
                Q_EMIT WorkDone();
                accept();
                return;
            }
            // Three cases end here. A definite failure shows the portal's text alone. An unknown
            // outcome with a successful read-back refreshes the model and says the save may have
            // gone through. An unknown outcome without one marks the company unread, so the next
            // OnSave goes through ReadBackThenSave.
            std::wstring text = *portalFailure;
            if (*unknown) {
                // The card stays open with what was typed; its state (the
                // row version the next post carries) is the portal's now.
                if (*readBack)
                    ReloadState();
                else
                    web->SetCompanyUnread(id);
                text += *readBack ? std::wstring(L"\n\nРеквизиты контрагента могли быть сохранены. Карточка "
                                                  L"прочитана с портала заново; введённые значения остались в окне.")
                                   : L"\n\nРеквизиты контрагента могли быть сохранены. Прочитать карточку с портала "
                                     L"не удалось: " +
                                         *readBackFailure + L" Перед повторным сохранением она будет прочитана снова.";
            }
            ShowPortalFailure(text, this);
            Q_EMIT WorkDone();
        });
}

void CKVCopmanyDlg::ReloadState()
{
    try {
        m_model.LoadCompanyState();
        CKVCompanyCardValues stored;
        m_model.LoadDetails(stored);  // the row version; the window keeps what was typed
    } catch (const SQLite::ExceptionThrow&) {
        // logged by the database wrapper
    }
}

// Two portal runs in a row, each with its own ticket: first the read, then an ordinary save
// started from the completion.
void CKVCopmanyDlg::ReadBackThenSave()
{
    auto ticket = TakeTicket(L"обновление контрагента");
    if (!ticket)
        return;
    CKVWebService* web = m_services.web;
    if (!web)
        return;
    SetWorking(true);
    OnRefreshStarted();
    auto readBack = std::make_shared<bool>(false);
    auto failure = std::make_shared<std::wstring>();
    m_workers.Run([web, readBack, failure] { RunPortalCommand(*web, *failure, [&] { *readBack = RunCompanyRefresh(*web); }); },
                  [this, ticket, readBack, failure] {
                      // Both the release and the unlock must happen before OnSave is called again:
                      // it returns at once while m_working is set, and it takes a new ticket for
                      // the post.
                      ticket->Release();
                      SetWorking(false);
                      m_refreshButton.Animation().Stop();
                      // If the read fails, nothing is posted and the typed values stay in the
                      // window, so the user can try again.
                      if (!*readBack) {
                          ShowPortalFailure(L"Перед повторным сохранением нужно прочитать карточку контрагента с "
                                            L"портала: реквизиты могли быть сохранены. Прочитать не удалось: " +
                                                *failure,
                                            this);
                          Q_EMIT WorkDone();
                          return;
                      }
                      ReloadState();
                      // OnSave starts over, collecting and validating the typed values once more,
                      // now against the state just read. It also tests the unread mark again, so a
                      // successful read has to clear that mark, or the two methods would go on
                      // calling each other.
                      OnSave();
                  });
}

void CKVCopmanyDlg::OnMarkRead()
{
    // The contract page is brought to the front before the mark is stored, so the text being
    // marked as read is in view.
    if (m_pages->currentWidget() != m_tab2)
        m_pages->setCurrentWidget(m_tab2);
    try {
        m_model.MarkContractRead();
    } catch (const SQLite::ExceptionThrow& error) {
        kv::platform::ShowMessage(DatabaseFailureText(L"Не удалось сохранить отметку о прочтении договора", error),
                                  kCardCaption, kv::platform::eMessageIcon::Error, this);
    }
    // Runs after a failed write too: the link follows what the model says, not the click.
    UpdateLink();
}

void CKVCopmanyDlg::OnBrowseComment()
{
    // The browse button is not among the controls disabled in this mode, so the check is made
    // here.
    if (m_services.NetClientMode())
        return;
    CKVMemoEditDlg memo(this);
    memo.m_Model.text = W(m_comment);
    memo.m_Model.caption = L"Комментарий";
    // The memo dialog edits its own text, and the field changes only if that dialog is accepted.
    // Nothing is stored until the card is saved.
    if (m_services.Run(memo) == QDialog::Accepted)
        m_comment->setText(Q(memo.GetText()));
}
