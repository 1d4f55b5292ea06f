/*
 * Builds the settings dialog with its seven pages, and the dialog for changing the portal
 * password. The pages edit a working copy in CKVSettingsModel: most fields write into it while the
 * user types, and nothing is stored until OnSave calls Save, except a new password the portal has
 * confirmed. Each page's Refresh reads check marks and enabled states back from the model. The
 * password change and the search for a LAN server run on the dialog's workers, in two parts: one
 * that does the work and one that reports to the page.
 */
#include "Dialogs/SettingsDlg.h"
#include "Dialogs/UiGuard.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "Dialogs/DataWindow.h"
#include "Dialogs/ListSelection.h"
#include "Dialogs/MemoEditDlg.h"
#include "Dialogs/NumericEdit.h"
#include "Dialogs/SmallViewers.h"
#include "Dialogs/WindowOpeners.h"
#include "Dialogs/model/PortalFailure.h"
#include "Dialogs/model/PortalRunGuard.h"
#include "KVSettings.h"
#include "cs/KVNetCipher.h"
#include "platform/FileDialogs.h"
#include "platform/MessageBox.h"
#include "platform/qt/WindowSize.h"
#include "rest/KVWebService.h"
#include "shared/TextConv.h"
#include "shared/WindowHelpers.h"

using kv::platform::eMessageIcon;

namespace {

const wchar_t* const kMessageCaption = L"Колване";

QString Q(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

std::wstring W(const QString& text)
{
    return text.toStdWString();
}

// A field's text in zeroing memory (code points, as the wide strings hold them).
esapi::SecureStringW SecureText(const QString& text)
{
    // The UTF-16 length is an upper bound for the result, so the string does not have to grow, and
    // copy itself, while the secret is read.
    esapi::SecureStringW out;
    out.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A pair of UTF-16 halves becomes one code point: 0xD83D 0xDE00 gives 0x1F600, and the
        // second half is skipped. A lone half is kept as it is.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.push_back(static_cast<wchar_t>(QChar::surrogateToUcs4(c, text.at(i + 1))));
            ++i;
        } else {
            out.push_back(static_cast<wchar_t>(c.unicode()));
        }
    }
    return out;
}

// Widgets are named by their number in decimal. SetBusy and the client page's Refresh look them up
// by that name, so a number changed in one place must be changed in the other.
void Name(QObject* object, int id)
{
    object->setObjectName(QString::number(id));
}

QLabel* MakeLabel(QWidget* parent, int id, const QString& text)
{
    auto* label = new QLabel(text, parent);
    Name(label, id);
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, int id, bool password = false)
{
    auto* edit = new QLineEdit(parent);
    Name(edit, id);
    if (password)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// The message for a portal command that cannot start because another holds the run guard; the
// holder's name is added in brackets when there is one.
QString PortalRunRefused()
{
    const std::wstring holder = CPortalRunGuard::Instance().Holder();
    std::wstring text = L"Сейчас выполняется другая операция с порталом";
    if (!holder.empty())
        text += L" (" + holder + L")";
    text += L". Дождитесь её окончания.";
    return Q(text);
}

// The password fields of the settings: the mask or empty at first; every
// edit goes to the model at once.
void BindSecret(QLineEdit* edit, CKVMaskedSecret& secret)
{
    edit->setText(Q(secret.InitialFieldText()));
    // textEdited fires for typing only, so the mask set above, or set later by the program, is not
    // taken for a new password. The secret is held by reference and must outlive the editing of
    // the field.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, &secret]() { secret.Edit(SecureText(edit->text())); });
}

}  // namespace

sigslot::signal2<CKVSettings*, CKVSettings*, sigslot::single_threaded>& SettingsSavedSignal()
{
    // A function's static, so listeners can connect before a settings dialog has been opened and
    // stay connected across dialogs.
    static sigslot::signal2<CKVSettings*, CKVSettings*, sigslot::single_threaded> signal;
    return signal;
}

void OpenSettingsDialog(QWidget* parent, int page)
{
    // Without settings to edit, no dialog is opened.
    CKVSettingsEnvironment env = CKVSettingsEnvironment::FromApplication();
    if (!env.settings)
        return;
    CKVSettingsDlg dialog(std::move(env), parent);
    dialog.SetStartPage(page);
    // Passes the dialog's own signal on to the lasting one, since this dialog's model is gone as
    // soon as the function returns.
    dialog.Model().SigSaved.connect(
        [](CKVSettings* saved, CKVSettings* live) { SettingsSavedSignal().emit(saved, live); });
    dialog.exec();
}

// --- the password change dialog ------------------------------------------------

CKVChangePwd::CKVChangePwd(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("32913"));
    setWindowTitle(QStringLiteral("Изменение пароля"));
    auto* grid = new QGridLayout(this);
    m_old = MakeEdit(this, 1729, true);
    m_new = MakeEdit(this, 1731, true);
    m_confirm = MakeEdit(this, 1733, true);
    m_old->setToolTip(QStringLiteral("Старый пароль\nУкажите Ваш текущий пароль."));
    m_new->setToolTip(QStringLiteral("Новый пароль\nНовый пароль на который хотите изменить."));
    m_confirm->setToolTip(QStringLiteral("Подтверждение пароля\nУкажите новый пароль еще раз."));
    grid->addWidget(MakeLabel(this, 1728, QStringLiteral("Старый пароль:")), 0, 0);
    grid->addWidget(m_old, 0, 1);
    grid->addWidget(MakeLabel(this, 1730, QStringLiteral("Новый пароль:")), 1, 0);
    grid->addWidget(m_new, 1, 1);
    grid->addWidget(MakeLabel(this, 1732, QStringLiteral("Подтверждение пароля:")), 2, 0);
    grid->addWidget(m_confirm, 2, 1);
    for (QLineEdit* edit : {m_old, m_new, m_confirm}) {
        QAction* preview = edit->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                           QLineEdit::TrailingPosition);
        preview->setObjectName(edit->objectName() + QStringLiteral("-preview"));
        preview->setToolTip(QStringLiteral("Показать пароль"));
        // The preview: the typed text shows while the button is held down.
        const auto toolButtons = edit->findChildren<QToolButton*>();
        if (!toolButtons.isEmpty()) {
            QToolButton* button = toolButtons.last();
            connect(button, &QToolButton::pressed, edit, [edit]() { edit->setEchoMode(QLineEdit::Normal); });
            connect(button, &QToolButton::released, edit, [edit]() { edit->setEchoMode(QLineEdit::Password); });
        }
    }
    auto* buttons = new QHBoxLayout;
    auto* change = new QPushButton(QStringLiteral("Изменить"), this);
    Name(change, kChange);
    change->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    Name(cancel, kCancel);
    buttons->addStretch();
    buttons->addWidget(change);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 3, 0, 1, 2);
    connect(change, &QPushButton::clicked, this, [this]() { RunGuarded(this, [this] { OnChange(); }); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

CKVChangePwd::~CKVChangePwd() = default;

// Turns the model's field numbers into widgets. Another number gives null, which OnChange takes as
// no field to focus.
QLineEdit* CKVChangePwd::Edit(int id) const
{
    switch (id) {
    case CKVChangePwdModel::kOldEdit:
        return m_old;
    case CKVChangePwdModel::kNewEdit:
        return m_new;
    case CKVChangePwdModel::kConfirmEdit:
        return m_confirm;
    default:
        return nullptr;
    }
}

// Copies the three fields into the model on every try and lets Check decide. Ok closes the dialog;
// any other answer shows its message and leaves the dialog open with the focus on the field the
// model names.
void CKVChangePwd::OnChange()
{
    m_Model.m_OldPassword = SecureText(m_old->text());
    m_Model.m_NewPassword = SecureText(m_new->text());
    m_Model.m_ConfirmPassword = SecureText(m_confirm->text());
    const CKVChangePwdModel::eCheck check = m_Model.Check();
    if (check == CKVChangePwdModel::eCheck::Ok) {
        accept();
        return;
    }
    // When the new password and its confirmation differ, both are emptied, since neither can be
    // told to be the right one; the old password stays typed in.
    if (check == CKVChangePwdModel::eCheck::Mismatch) {
        m_new->clear();
        m_confirm->clear();
    }
    kv::platform::ShowMessage(CKVChangePwdModel::MessageOf(check), kMessageCaption, eMessageIcon::Warning, this);
    if (QLineEdit* edit = Edit(CKVChangePwdModel::FocusOf(check)))
        edit->setFocus();
}

// Both accept and reject end here, so the fields are emptied on either way out. After an accept
// the old and new passwords stay in the model for OnChangePassword to move out; after a cancel
// they are cleared as well.
void CKVChangePwd::done(int result)
{
    // The texts live on only in the model's zeroing strings.
    m_old->clear();
    m_new->clear();
    m_confirm->clear();
    m_Model.m_ConfirmPassword.clear();
    if (result != QDialog::Accepted) {
        m_Model.m_OldPassword.clear();
        m_Model.m_NewPassword.clear();
    }
    QDialog::done(result);
}

// --- pages ---------------------------------------------------------------------

CKVSettingsPage::CKVSettingsPage(CKVSettingsDlg* owner, int resourceId) : QWidget(nullptr), m_owner(owner)
{
    // Page resources share numbers with controls (1736 is also page 1's
    // button): the pages are named "dialog-<resource>".
    setObjectName(QStringLiteral("dialog-") + QString::number(resourceId));
}

CKVSettingsModel& CKVSettingsPage::Model() const
{
    return m_owner->Model();
}

// Page 1.

CKVSettingsTab1::CKVSettingsTab1(CKVSettingsDlg* owner) : CKVSettingsPage(owner, 209)
{
    auto* grid = new QGridLayout(this);
    m_code = MakeEdit(this, 1248);
    m_password = MakeEdit(this, 1070, true);
    m_change = new QPushButton(QStringLiteral("Изменить"), this);
    Name(m_change, 1736);
    grid->addWidget(MakeLabel(this, 1247, QStringLiteral("Код клиента")), 0, 0);
    grid->addWidget(m_code, 0, 1, 1, 2);
    grid->addWidget(MakeLabel(this, 1068, QStringLiteral("Пароль")), 1, 0);
    grid->addWidget(m_password, 1, 1);
    grid->addWidget(m_change, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(2, 1);

    CKVSettingsWorkCopy& work = Model().Work();
    m_code->setText(Q(work.codeText));
    // The code is kept as typed text in the working copy, not as a number.
    connect(m_code, &QLineEdit::textEdited, this, [this](const QString& text) { Model().Work().codeText = W(text); });
    BindSecret(m_password, work.userPassword);
    connect(m_change, &QPushButton::clicked, this, [this]() { RunGuarded(this, [this] { OnChangePassword(); }); });
}

// Goes over all child widgets, labels included, so a widget added to this page follows the same
// rule without further code.
void CKVSettingsTab1::Refresh()
{
    const bool enabled = Model().CredentialPagesEnabled();
    for (QWidget* child : findChildren<QWidget*>())
        child->setEnabled(enabled);
}

// Asks for the passwords, takes the portal's run ticket and sends the change from a worker. The
// page stays alive meanwhile because the dialog is busy and refuses to close; the result arrives
// in OnChangeDone.
void CKVSettingsTab1::OnChangePassword()
{
    CKVChangePwd dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    CKVWebService* web = Model().Env().web;
    if (!web)
        return;
    // Shared by both closures below, so the passwords and the ticket outlive this method.
    struct Job {
        esapi::SecureStringW oldPassword;
        esapi::SecureStringW newPassword;
        CPortalRunTicket ticket;
    };
    auto job = std::make_shared<Job>();
    job->ticket = CPortalRunTicket(L"изменение пароля");
    // Tested before the dialog goes busy and before the passwords are moved: if another portal
    // command is running, the user is told and nothing is sent.
    if (!job->ticket.Taken()) {
        kv::platform::ShowMessage(W(PortalRunRefused()), kMessageCaption, eMessageIcon::Warning, this);
        return;
    }
    job->oldPassword = std::move(dialog.m_Model.m_OldPassword);
    job->newPassword = std::move(dialog.m_Model.m_NewPassword);
    // A string that was moved from may still hold something, so both are cleared explicitly.
    dialog.m_Model.m_OldPassword.clear();
    dialog.m_Model.m_NewPassword.clear();
    // The stored client code, not a code typed on the page and not saved.
    const int32_t code = Model().Env().settings->GetUserCode();
    // Set before the work starts, so that no save, page change or close can come in between;
    // OnChangeDone takes it back.
    m_owner->SetBusy(true);
    auto result = std::make_shared<CKVPasswordChangeResult>();
    auto failure = std::make_shared<std::wstring>();
    // The first function does the portal work and touches no widget; it leaves its answer in
    // `result` and `failure`. The second reads them and talks to the user.
    m_owner->Workers().Run(
        [job, web, code, result, failure] {
            RunPortalCommand(*web, *failure, [&] {
                *result = RunPortalPasswordChange(*web, code, job->oldPassword, job->newPassword);
            });
            // The old password is of no use after the request. The new one is still needed by
            // OnChangeDone and is cleared after it.
            job->oldPassword.clear();
        },
        [this, job, result, failure] {
            // The ticket is released last, so other portal commands are refused until the user has
            // answered the messages shown in OnChangeDone.
            OnChangeDone(*result, *failure, job->newPassword);
            job->newPassword.clear();
            job->ticket.Release();
        });
}

// Sorts the answer into four cases: the new password is confirmed and is stored at once; the
// outcome is a refusal, the old password still holding or unknown, which only warns; the request
// failed; or it succeeded without one of these outcomes, and the user is asked.
void CKVSettingsTab1::OnChangeDone(const CKVPasswordChangeResult& result, const std::wstring& failure,
                                   const esapi::SecureStringW& newPassword)
{
    using eOutcome = CKVPasswordChangeResult::eOutcome;
    // Done first, because each branch below may return early and the dialog would otherwise stay
    // locked.
    m_owner->SetBusy(false);
    if (result.outcome == eOutcome::kNewHolds) {
        // The portal holds the new password: kept and saved at once, never
        // left to a question the user may answer no.
        const bool saved = KeepChangedPassword(Model(), newPassword);
        // The field shows the mask again and not the password itself. Setting it does not fire
        // textEdited, so the stored secret stays as it was.
        m_password->setText(Q(SettingsPasswordMask()));
        kv::platform::ShowMessage(PasswordChangeOutcomeText(result, saved), kMessageCaption,
                                  saved ? eMessageIcon::Information : eMessageIcon::Warning, this);
        return;
    }
    // Here the settings are left untouched, as the new password is not known to be valid.
    if (result.outcome == eOutcome::kOldHolds || result.outcome == eOutcome::kUnknown ||
        result.outcome == eOutcome::kOldRefused || result.outcome == eOutcome::kNewRefused) {
        kv::platform::ShowMessage(PasswordChangeOutcomeText(result, false), kMessageCaption, eMessageIcon::Warning,
                                  this);
        return;
    }
    // Reached only for outcomes not handled above, where `ok` alone tells a failed request from a
    // successful one.
    if (!result.ok) {
        ShowPortalFailure(failure, this);
        return;
    }
    if (kv::platform::AskYesNo(L"Пароль изменен успешно. Сохранить новый пароль в настройках?", kMessageCaption, this)) {
        // Into the working copy: saved with "Сохранить", dropped otherwise.
        Model().Work().userPassword.SetByCommand(newPassword);
        m_password->setText(Q(SettingsPasswordMask()));
        kv::platform::ShowMessage(L"Новый пароль установлен. Не забудьте сохранить настройки!", kMessageCaption,
                                  eMessageIcon::Information, this);
    }
}

// Page 2.

CKVSettingsTab2::CKVSettingsTab2(CKVSettingsDlg* owner) : CKVSettingsPage(owner, 107)
{
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("Список серверов для обновления"), this), 1);
    // The order of the rows counts: the handlers below address m_buttons by position, 0 new, 1
    // delete, 2 up, 3 down and 4 edit.
    const struct {
        const char* name;
        const char* text;
        const char* tip;
    } buttons[] = {{"1274-new", "+", "Создать"},
                   {"1274-delete", "−", "Удалить"},
                   {"1274-up", "↑", "Вверх"},
                   {"1274-down", "↓", "Вниз"},
                   {"1274-browse", "...", "Редактировать"}};
    for (const auto& b : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(b.text), this);
        button->setObjectName(QString::fromUtf8(b.name));
        button->setToolTip(QString::fromUtf8(b.tip));
        button->setFixedWidth(button->sizeHint().height() + 8);
        bar->addWidget(button);
        m_buttons.push_back(button);
    }
    layout->addLayout(bar);
    m_list = new QListWidget(this);
    Name(m_list, 1274);
    layout->addWidget(m_list, 1);
    Fill();

    // A row of the list is the index of the same server in the working copy. Each method that
    // changes the copy must therefore refill the list or keep the rows in step.
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        Model().RenameServer(m_list->row(item), W(item->text()));
    });
    // An in-place edit that ends with an empty line leaves no empty server.
    connect(m_list->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this]() {
        auto& servers = Model().Work().servers;
        // Removes all empty lines at once. The list is rebuilt only if one was dropped, and the
        // queued connection lets the editor finish closing before its item may be deleted.
        const size_t before = servers.size();
        servers.erase(std::remove(servers.begin(), servers.end(), std::wstring()), servers.end());
        if (servers.size() != before)
            Fill();
    }, Qt::QueuedConnection);
    connect(m_buttons[0], &QPushButton::clicked, this, [this]() {
        // An empty server is added first and then edited in place; if the user leaves it empty,
        // the closeEditor handler above takes it out again.
        Model().AddServer(std::wstring());
        Fill();
        m_list->setCurrentRow(m_list->count() - 1);
        m_list->editItem(m_list->currentItem());
    });
    connect(m_buttons[1], &QPushButton::clicked, this, [this]() {
        const int row = SelectedListRow(m_list);
        if (row < 0)
            return;
        Model().RemoveServer(row);
        Fill();
        // Selects the row that moved up, or the new last one: of three rows, deleting row 2 leaves
        // two and selects 1. When the list is empty this is -1, no selection.
        m_list->setCurrentRow(std::min(row, m_list->count() - 1));
    });
    for (int delta : {-1, 1}) {
        connect(m_buttons[delta < 0 ? 2 : 3], &QPushButton::clicked, this, [this, delta]() {
            const int row = SelectedListRow(m_list);
            // The list is rebuilt only when the model reports a move, and the selection then
            // follows the server: row 2 moved up is selected as row 1.
            if (Model().MoveServer(row, delta)) {
                Fill();
                m_list->setCurrentRow(row + delta);
            }
        });
    }
    connect(m_buttons[4], &QPushButton::clicked, this, [this]() { RunGuarded(this, [this] { OnBrowse(); }); });
}

void CKVSettingsTab2::Fill()
{
    // Filling and changing flags would fire itemChanged, whose handler writes each text back into
    // the model as a rename.
    const QSignalBlocker block(m_list);
    m_list->clear();
    for (const std::wstring& server : Model().Work().servers) {
        auto* item = new QListWidgetItem(Q(server), m_list);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
}

// Edits the selected server in the memo dialog. Without a valid selection the editor starts empty
// and its text is added as a new server at the end.
void CKVSettingsTab2::OnBrowse()
{
    const int row = SelectedListRow(m_list);
    const auto& servers = Model().Work().servers;
    CKVMemoEditDlg editor(this);
    editor.m_Model.caption = L"Редактирование сервера";
    editor.m_Model.text = row >= 0 && row < static_cast<int>(servers.size()) ? servers[static_cast<size_t>(row)] : L"";
    if (editor.exec() != QDialog::Accepted)
        return;
    // `servers` refers to the live list, so the row is tested against its size after the dialog
    // has closed, not before.
    if (row >= 0 && row < static_cast<int>(servers.size())) {
        Model().RenameServer(row, editor.GetText());
        Fill();
        m_list->setCurrentRow(row);
    } else {
        Model().AddServer(editor.GetText());
        Fill();
        m_list->setCurrentRow(m_list->count() - 1);
    }
}

void CKVSettingsTab2::Refresh()
{
    const bool enabled = Model().CredentialPagesEnabled();
    m_list->setEnabled(enabled);
    for (QPushButton* button : m_buttons)
        button->setEnabled(enabled);
}

// Page 3.

CKVSettingsTab3::CKVSettingsTab3(CKVSettingsDlg* owner) : CKVSettingsPage(owner, 134)
{
    CKVSettingsWorkCopy& work = Model().Work();
    auto* grid = new QGridLayout(this);
    m_use = new QCheckBox(QStringLiteral("Использовать прокси-сервер"), this);
    Name(m_use, 1030);
    auto* host = MakeEdit(this, 1032);
    // Holds digits only, without a sign or decimals; five characters are enough for the highest
    // port, 65535.
    auto* port = new CBCGPNumericEdit(this);
    Name(port, 1034);
    port->setMaxLength(5);
    port->SetNegativeAllowed(false);
    port->SetDecimalPlaces(0);
    auto* dots = new QPushButton(QStringLiteral("..."), this);
    Name(dots, 1035);
    auto* user = MakeEdit(this, 1037);
    auto* password = MakeEdit(this, 1039, true);
    auto* type = new QComboBox(this);
    Name(type, 1270);
    // The position in the list is the value kept in proxyType: HTTP is 0 and SOCKS5 is 3. Entries
    // must keep their order, or values already stored change their meaning.
    for (const char* text : {"HTTP", "HTTP_1_0", "SOCKS4", "SOCKS5", "SOCKS4A", "SOCKS5_HOSTNAME"})
        type->addItem(QString::fromUtf8(text));
    auto* auth = new QComboBox(this);
    Name(auth, 1271);
    // Here too the position is the stored value, in proxyAuth: no authorisation is 0, basic is 1
    // and AUTH_ANY is 7.
    for (const char* text : {"Без авторизации", "Базовая авторизация", "AUTH_DIGEST", "AUTH_DIGEST_IE", "AUTH_NEGOTIATE",
                             "AUTH_NTLM", "AUTH_NTLM_WB", "AUTH_ANY", "AUTH_ANYSAFE"})
        auth->addItem(QString::fromUtf8(text));
    QLabel* labels[] = {MakeLabel(this, 1031, QStringLiteral("Сервер")), MakeLabel(this, 1033, QStringLiteral("Порт")),
                        MakeLabel(this, 1036, QStringLiteral("Пользователь")),
                        MakeLabel(this, 1038, QStringLiteral("Пароль")), MakeLabel(this, 1272, QStringLiteral("Тип")),
                        MakeLabel(this, 1273, QStringLiteral("Авторизация"))};
    grid->addWidget(m_use, 0, 0, 1, 3);
    grid->addWidget(labels[0], 1, 0);
    grid->addWidget(host, 1, 1);
    grid->addWidget(labels[1], 2, 0);
    grid->addWidget(port, 2, 1);
    grid->addWidget(dots, 2, 2);
    grid->addWidget(labels[2], 3, 0);
    grid->addWidget(user, 3, 1);
    grid->addWidget(labels[3], 4, 0);
    grid->addWidget(password, 4, 1);
    grid->addWidget(labels[4], 5, 0);
    grid->addWidget(type, 5, 1);
    grid->addWidget(labels[5], 6, 0);
    grid->addWidget(auth, 6, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(7, 1);
    // The widgets that Refresh switches with ProxyDetailsEnabled. A new field or label of this
    // page belongs in the list; the check box stays out because it follows a rule of its own.
    m_details = {host, port, dots, user, password, labels[0], labels[1], labels[2], labels[3], labels[4], type,
                 labels[5], auth};

    host->setText(Q(work.proxyHost));
    port->setText(Q(work.proxyPortText));
    user->setText(Q(work.proxyUser));
    BindSecret(password, work.proxyPassword);
    // A stored value outside the list shows as no selection. It stays in the working copy until
    // the user picks an entry, because only `activated` writes to it.
    type->setCurrentIndex(work.proxyType >= 0 && work.proxyType < type->count() ? work.proxyType : -1);
    auth->setCurrentIndex(work.proxyAuth >= 0 && work.proxyAuth < auth->count() ? work.proxyAuth : -1);

    connect(m_use, &QCheckBox::clicked, this, [this](bool on) {
        // The model has to know the new state first, since Refresh reads the check mark and the
        // details' state from it.
        Model().Work().useProxy = on;
        Refresh();
    });
    connect(host, &QLineEdit::textEdited, this, [this](const QString& t) { Model().Work().proxyHost = W(t); });
    // textChanged also fires for text set by code, unlike textEdited. It is connected after the
    // field was filled, so the first filling is not written back.
    connect(port, &QLineEdit::textChanged, this, [this](const QString& t) { Model().Work().proxyPortText = W(t); });
    connect(user, &QLineEdit::textEdited, this, [this](const QString& t) { Model().Work().proxyUser = W(t); });
    connect(type, &QComboBox::activated, this, [this](int index) { Model().Work().proxyType = index; });
    connect(auth, &QComboBox::activated, this, [this](int index) { Model().Work().proxyAuth = index; });
}

void CKVSettingsTab3::Refresh()
{
    const bool enabled = Model().CredentialPagesEnabled();
    // setChecked does not fire `clicked`, so showing the model's state cannot change the working
    // copy or call Refresh again.
    m_use->setChecked(Model().ShownUseProxy());
    m_use->setEnabled(enabled);
    for (QWidget* widget : m_details)
        widget->setEnabled(Model().ProxyDetailsEnabled());
}

// Page 4.

CKVSettingsTab4::CKVSettingsTab4(CKVSettingsDlg* owner) : CKVSettingsPage(owner, 135)
{
    CKVSettingsWorkCopy& work = Model().Work();
    auto* grid = new QGridLayout(this);
    m_enabled = new QCheckBox(QStringLiteral("Включить ЭДО"), this);
    Name(m_enabled, 1024);
    auto* authServer = MakeEdit(this, 1001);
    auto* edoServer = MakeEdit(this, 1025);
    auto* adminName = MakeEdit(this, 1026);
    auto* userName = MakeEdit(this, 1027);
    auto* adminPassword = MakeEdit(this, 1028, true);
    auto* userPassword = MakeEdit(this, 1029, true);
    auto* authLabel = MakeLabel(this, 1040, QStringLiteral("Сервер авторизации"));
    auto* authSample = MakeLabel(this, 1041, QStringLiteral("например: https://online.sbis.ru/auth/service/"));
    auto* edoLabel = MakeLabel(this, 1042, QStringLiteral("Сервер ЭДО"));
    auto* edoSample = MakeLabel(this, 1043, QStringLiteral("например: https://online.sbis.ru/service/"));
    auto* adminLabel = MakeLabel(this, 1044, QStringLiteral("Администратор (учетное имя)"));
    auto* userLabel = MakeLabel(this, 1045, QStringLiteral("Пользователь (учетное имя)"));
    auto* adminPwLabel = MakeLabel(this, 1046, QStringLiteral("Пароль администратора"));
    auto* userPwLabel = MakeLabel(this, 1047, QStringLiteral("Пароль пользователя"));
    // The samples are shown as plain text, so nothing in them is read as markup.
    for (QLabel* sample : {authSample, edoSample}) {
        sample->setTextFormat(Qt::PlainText);
        sample->setEnabled(false);
    }
    grid->addWidget(m_enabled, 0, 0, 1, 2);
    grid->addWidget(authLabel, 1, 0);
    grid->addWidget(authSample, 1, 1);
    grid->addWidget(authServer, 2, 0, 1, 2);
    grid->addWidget(edoLabel, 3, 0);
    grid->addWidget(edoSample, 3, 1);
    grid->addWidget(edoServer, 4, 0, 1, 2);
    // Two columns: the administrator on the left, the user on the right.
    grid->addWidget(adminLabel, 5, 0);
    grid->addWidget(userLabel, 5, 1);
    grid->addWidget(adminName, 6, 0);
    grid->addWidget(userName, 6, 1);
    grid->addWidget(adminPwLabel, 7, 0);
    grid->addWidget(userPwLabel, 7, 1);
    grid->addWidget(adminPassword, 8, 0);
    grid->addWidget(userPassword, 8, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(9, 1);
    // The two lists overlap on purpose: the text fields stand in both, the labels only in the
    // second and the check box only in the first.
    m_inputs = {m_enabled, authServer, edoServer, adminName, userName, adminPassword, userPassword};
    m_details = {authLabel, authSample, authServer, edoLabel, edoSample, edoServer, adminLabel, adminName,
                 userLabel, userName,   adminPwLabel, userPwLabel, adminPassword, userPassword};

    authServer->setText(Q(work.edoAuthServer));
    edoServer->setText(Q(work.edoServer));
    adminName->setText(Q(work.edoAdminName));
    userName->setText(Q(work.edoUserName));
    BindSecret(adminPassword, work.edoAdminPassword);
    BindSecret(userPassword, work.edoUserPassword);

    connect(m_enabled, &QCheckBox::clicked, this, [this](bool on) {
        Model().Work().edoEnabled = on;
        Refresh();
    });
    // Ties a field to one string of the working copy through a member pointer. The two password
    // fields are not bound this way, as they go through BindSecret.
    const auto bind = [this](QLineEdit* edit, std::wstring CKVSettingsWorkCopy::*member) {
        connect(edit, &QLineEdit::textEdited, this, [this, member](const QString& t) { Model().Work().*member = W(t); });
    };
    bind(authServer, &CKVSettingsWorkCopy::edoAuthServer);
    bind(edoServer, &CKVSettingsWorkCopy::edoServer);
    bind(adminName, &CKVSettingsWorkCopy::edoAdminName);
    bind(userName, &CKVSettingsWorkCopy::edoUserName);
}

void CKVSettingsTab4::Refresh()
{
    m_enabled->setChecked(Model().ShownEdoEnabled());
    const bool enabled = Model().CredentialPagesEnabled();
    // For fields in both lists the second loop decides, so its order after the first matters. The
    // check box keeps the state given here and can still be switched on when the details are off.
    for (QWidget* widget : m_inputs)
        widget->setEnabled(enabled);
    for (QWidget* widget : m_details)
        widget->setEnabled(Model().EdoDetailsEnabled());
}

// Page 5.

CKVSettingsTab5::CKVSettingsTab5(CKVSettingsDlg* owner) : CKVSettingsPage(owner, 1731)
{
    // The numbers of the controls follow no rule from one kind to the next, so they are listed for
    // each kind.
    struct KindIds {
        const char* group;
        int groupId, pathLabel, path, formatLabel, list, dots;
    };
    // In type order; the sales group stands first and purchases second.
    static const KindIds kinds[] = {
        {"Настройка выгрузки продаж", 1489, 1501, 1461, 1505, 1465, 1469},
        {"Настройка выгрузки закупок", 1485, 1493, 1449, 1497, 1453, 1457},
        {"Настройка выгрузки справочника товаров", 1510, 1530, 1525, 1546, 1535, 1540},
        {"Настройка выгрузка справочника поставщиков", 1514, 1556, 1552, 1571, 1561, 1566},
        {"Настройка выгрузки остатков", 1520, 1586, 1581, 1590, 1576, 1594},
        {"Настройка выгрузки справочника подразделений", 1603, 1607, 1599, 1619, 1615, 1611},
    };
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    // Kept for FullHeight: the page itself would report the small size of the scroll area and not
    // the height of its contents.
    m_body = body;
    auto* layout = new QVBoxLayout(body);
    // `type` is the index for the table, for the model's uploads and schemes, and for m_kinds,
    // which is filled in the same order. The table needs a row for each of the kUploadKinds
    // values.
    for (int type = 0; type < CKVSettingsModel::kUploadKinds; ++type) {
        const KindIds& ids = kinds[type];
        auto* group = new QGroupBox(QString::fromUtf8(ids.group), body);
        Name(group, ids.groupId);
        auto* grid = new QGridLayout(group);
        Kind kind;
        kind.pathLabel = MakeLabel(group, ids.pathLabel, QStringLiteral("Путь к файлу"));
        kind.path = MakeEdit(group, ids.path);
        QAction* browse = kind.path->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
        browse->setObjectName(QString::number(ids.path) + QStringLiteral("-browse"));
        kind.list = new QComboBox(group);
        Name(kind.list, ids.list);
        auto* dots = new QPushButton(QStringLiteral("..."), group);
        Name(dots, ids.dots);
        grid->addWidget(kind.pathLabel, 0, 0);
        grid->addWidget(kind.path, 0, 1, 1, 2);
        grid->addWidget(MakeLabel(group, ids.formatLabel, QStringLiteral("Формат")), 1, 0);
        grid->addWidget(kind.list, 1, 1);
        grid->addWidget(dots, 1, 2);
        grid->setColumnStretch(1, 1);
        layout->addWidget(group);
        m_kinds.push_back(kind);

        kind.path->setText(Q(Model().Upload(type).FileName));
        // The handlers below capture this pointer and the type, as `kind` itself ends with the
        // loop's turn.
        QLineEdit* path = kind.path;
        connect(path, &QLineEdit::textChanged, this,
                [this, type](const QString& text) { Model().SetUploadPath(type, W(text)); });
        // Setting the chosen path in the field is enough: it fires textChanged, whose handler
        // writes the path into the model. A cancelled dialog leaves the field alone.
        connect(browse, &QAction::triggered, this, [this, path]() {
            kv::platform::FileDialogRequest request;
            request.flags = kv::platform::OFN_HIDEREADONLY | kv::platform::OFN_OVERWRITEPROMPT;
            request.parent = this;
            const auto answer = kv::platform::GetFileDialogs().Ask(request);
            if (answer.result == kv::platform::IDOK)
                path->setText(Q(answer.path));
        });
        connect(kind.list, &QComboBox::activated, this, [this, type](int index) {
            // The scheme goes into the model first; Refresh then asks again whether the path field
            // of each kind may be used.
            Model().SelectScheme(type, index);
            Refresh();
        });
        connect(dots, &QPushButton::clicked, this, [this, type]() { RunGuarded(this, [this, type] { OnEditLoaders(type); }); });
    }
    layout->addStretch();
    scroll->setWidget(body);
    outer->addWidget(scroll);
    FillLists();
}

// The dialog takes the greatest of the pages' heights for its own, so that this page can be seen
// without scrolling.
int CKVSettingsTab5::FullHeight() const
{
    return m_body->sizeHint().height();
}

// Rebuilds the scheme lists of all kinds from the model and restores each selection. An entry's
// position is its index among the model's schemes, which is what SelectScheme gets back.
void CKVSettingsTab5::FillLists()
{
    for (int type = 0; type < CKVSettingsModel::kUploadKinds; ++type) {
        QComboBox* list = m_kinds[static_cast<size_t>(type)].list;
        const QSignalBlocker block(list);
        list->clear();
        for (const CKVSchemeChoice& scheme : Model().Schemes(type))
            list->addItem(Q(scheme.name));
        list->setCurrentIndex(Model().SelectedScheme(type));
    }
    Refresh();
}

// Opens the loader editor for the selected scheme of this kind, if the program has set an opener,
// and otherwise says it is not available. In both cases the schemes are read again.
void CKVSettingsTab5::OnEditLoaders(int type)
{
    const int64_t schemeId = Model().SelectedSchemeId(type);
    if (WindowOpeners().openLoaderEditor) {
        WindowOpeners().openLoaderEditor(this, static_cast<int>(schemeId));
    } else {
        kv::platform::ShowMessage(L"Редактор загрузчиков пока недоступен.", kMessageCaption,
                                  eMessageIcon::Information, this);
    }
    // The editor may have added, changed or deleted schemes.
    Model().ReloadSchemes();
    // Must follow the reload: the old entries' positions may no longer match the model's schemes.
    FillLists();
}

void CKVSettingsTab5::Refresh()
{
    const bool enabled = Model().CredentialPagesEnabled();
    // This loop switches everything on the page, path fields included, so the narrower rule for
    // the paths has to be applied after it.
    for (QWidget* child : findChildren<QWidget*>())
        child->setEnabled(enabled);
    // With the page off, the loop below must not run, as it could switch path fields on again.
    if (!enabled)
        return;
    for (int type = 0; type < CKVSettingsModel::kUploadKinds; ++type) {
        const Kind& kind = m_kinds[static_cast<size_t>(type)];
        kind.path->setEnabled(Model().UploadPathEnabled(type));
        kind.pathLabel->setEnabled(Model().UploadPathEnabled(type));
    }
}

// Pages 6 and 7: the LAN secret, shared by both.

namespace {

// Adds the secret's label, field and hint, and binds the field to the secret. It takes two grid
// rows, `row` and the one below: page 6 passes 1 and stretches row 3, page 7 passes 3 and
// stretches row 5.
QLineEdit* MakeLanSecret(QWidget* page, QGridLayout* grid, int row, CKVMaskedSecret& secret)
{
    auto* label = new QLabel(QStringLiteral("Общий ключ локальной сети"), page);
    label->setObjectName(QStringLiteral("LanSecretLabel"));
    auto* edit = new QLineEdit(page);
    edit->setObjectName(QStringLiteral("LanSecret"));
    edit->setEchoMode(QLineEdit::Password);
    auto* hint = new QLabel(QStringLiteral("Не короче %1 символов, один и тот же на сервере и на всех клиентах "
                                           "локальной сети.")
                                .arg(kKVNetMinLanSecretLength),
                            page);
    hint->setObjectName(QStringLiteral("LanSecretHint"));
    hint->setWordWrap(true);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1, 1, 2);
    grid->addWidget(hint, row + 1, 1, 1, 2);
    // Both pages pass the same secret of the working copy, so typing on one page changes the value
    // the other will show.
    BindSecret(edit, secret);
    return edit;
}

// The field shows what the other LAN page typed, or the mask.
void ShowLanSecret(QLineEdit* edit, const CKVMaskedSecret& secret)
{
    // A field being typed in is left alone, because setText would move the cursor and replace what
    // the user is entering.
    if (edit->hasFocus())
        return;
    const QSignalBlocker block(edit);
    if (secret.Changed()) {
        const esapi::SecureStringW& value = secret.NewValue();
        edit->setText(QString::fromStdWString(std::wstring(value.begin(), value.end())));
    } else {
        edit->setText(Q(secret.InitialFieldText()));
    }
}

}  // namespace

CKVSettingsTab6::CKVSettingsTab6(CKVSettingsDlg* owner) : CKVSettingsPage(owner, 1735)
{
    auto* grid = new QGridLayout(this);
    m_server = new QCheckBox(QStringLiteral("Включить сервер"), this);
    Name(m_server, 1727);
    grid->addWidget(m_server, 0, 0, 1, 3);
    m_secret = MakeLanSecret(this, grid, 1, Model().Work().lanSecret);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(3, 1);
    connect(m_server, &QCheckBox::clicked, this, [this](bool on) {
        // The whole dialog is refreshed and not just this page, because the client page also shows
        // states that come from the same network settings.
        Model().SetServerActive(on);
        m_owner->RefreshPages();
    });
}

// Reads everything from the model, so a change made through the client page appears here at the
// next refresh.
void CKVSettingsTab6::Refresh()
{
    m_server->setChecked(Model().Work().net.NetServer.isActiv);
    m_server->setEnabled(Model().ServerCheckEnabled());
    ShowLanSecret(m_secret, Model().Work().lanSecret);
}

CKVSettingsTab7::CKVSettingsTab7(CKVSettingsDlg* owner) : CKVSettingsPage(owner, 1736)
{
    auto* grid = new QGridLayout(this);
    m_client = new QCheckBox(QStringLiteral("Получать обновления с локального сервера"), this);
    Name(m_client, 1726);
    m_host = MakeEdit(this, 1722);
    m_port = new CBCGPNumericEdit(this);
    Name(m_port, 1724);
    m_port->setMaxLength(5);
    m_port->SetNegativeAllowed(false);
    m_port->SetDecimalPlaces(0);
    m_find = new QPushButton(QStringLiteral("Поиск"), this);
    Name(m_find, 1725);
    grid->addWidget(m_client, 0, 0, 1, 3);
    grid->addWidget(MakeLabel(this, 1721, QStringLiteral("Сервер")), 1, 0);
    grid->addWidget(m_host, 1, 1);
    grid->addWidget(m_find, 1, 2);
    grid->addWidget(MakeLabel(this, 1723, QStringLiteral("Порт")), 2, 0);
    grid->addWidget(m_port, 2, 1);
    m_secret = MakeLanSecret(this, grid, 3, Model().Work().lanSecret);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(5, 1);

    // Filled before the handlers are connected, so showing the stored host and port does not write
    // them back to the model.
    m_host->setText(Q(Model().ClientHostText()));
    m_port->setText(Q(Model().ClientPortText()));
    // After the switch the host and port are sent again from the fields, so the model holds what
    // the user sees; then all pages are refreshed, the server page with them.
    connect(m_client, &QCheckBox::clicked, this, [this](bool on) {
        Model().SetClientActive(on);
        Model().SetClientHost(W(m_host->text()));
        Model().SetClientPortText(W(m_port->text()));
        m_owner->RefreshPages();
    });
    connect(m_host, &QLineEdit::textChanged, this, [this](const QString& t) { Model().SetClientHost(W(t)); });
    connect(m_port, &QLineEdit::textChanged, this, [this](const QString& t) { Model().SetClientPortText(W(t)); });
    connect(m_find, &QPushButton::clicked, this, [this]() { RunGuarded(this, [this] { OnFindServer(); }); });
}

void CKVSettingsTab7::Refresh()
{
    m_client->setChecked(Model().Work().net.NetClient.isActiv);
    m_client->setEnabled(Model().ClientCheckEnabled());
    const bool fields = Model().ClientFieldsEnabled();
    // The labels are not kept as members, so the host, port, search button and their labels are
    // found by their object names.
    for (const char* id : {"1721", "1722", "1723", "1724", "1725"}) {
        if (auto* widget = findChild<QWidget*>(QString::fromLatin1(id)))
            widget->setEnabled(fields);
    }
    ShowLanSecret(m_secret, Model().Work().lanSecret);
}

// Searches the local network on a worker while a progress window is shown. A set m_search means
// that a search is running, and a second click then only brings its window to the front. The
// result goes to OnSearchFinished.
void CKVSettingsTab7::OnFindServer()
{
    if (m_search) {
        if (m_progress) {
            m_progress->raise();
            m_progress->activateWindow();
        }
        return;
    }
    m_progress = new CBCGPProgressDlgEx(L"Пожалуйста, подождите...",
                                        L"Пожалуйста, подождите, идет посик сервера.\r\nОперация может занять "
                                        L"несколько минут...",
                                        this);
    // The user may close the window while the search still reports to its state, so closing only
    // hides it; OnSearchFinished deletes it.
    m_progress->setAttribute(Qt::WA_DeleteOnClose, false);
    m_progress->State()->SetHeader(L"Операция: ");
    m_progress->Refresh();
    m_progress->show();

    auto search = std::make_shared<CKVServerSearch>(Model().Env().searchOptions);
    search->SetProgress(m_progress->State());
    m_search = search;
    auto found = std::make_shared<std::vector<std::shared_ptr<CNetServerInfo>>>();
    // Run gets the work, the step that follows it and a way to cancel. The search and its result
    // list are shared pointers, so they last as long as one of these functions does.
    m_owner->Workers().Run([search, found] { *found = search->Run(); },
                           [this, search, found] {
                               // Only the search that is still the current one may report.
                               if (m_search == search)
                                   OnSearchFinished(std::move(*found));
                           },
                           [search] { search->Cancel(); });
}

void CKVSettingsTab7::OnSearchFinished(std::vector<std::shared_ptr<CNetServerInfo>> found)
{
    // Read before the reset, which gives up this page's hold on the search.
    const bool cancelled = m_search->Cancelled();
    m_search.reset();
    if (m_progress) {
        // Hidden at once, so it does not stand over the message or the choice that follows. The
        // pointer is cleared to let the next search make a new window.
        m_progress->hide();
        m_progress->deleteLater();
        m_progress = nullptr;
    }
    if (cancelled)
        return;
    if (found.empty()) {
        kv::platform::ShowMessage(L"Сервер не найден.", kMessageCaption, eMessageIcon::Error, this);
        return;
    }
    CKVListViewDlg choice(this);
    // Plain pointers into `found`, which lives until the end of this method. Both have the same
    // order, so the index chosen in the list is also valid for `found`.
    std::vector<const CNetServerInfo*> rows;
    for (const auto& server : found)
        rows.push_back(server.get());
    FillServerChoice(choice, rows);
    if (choice.exec() != QDialog::Accepted)
        return;
    const int index = choice.m_Choice.m_ChosenIndex;
    // Accepting without a chosen row, or with an index outside the list, changes nothing.
    if (index < 0 || index >= static_cast<int>(found.size()))
        return;
    const CNetServerInfo& chosen = *found[static_cast<size_t>(index)];
    // Both fields report through textChanged, so this also puts the found server into the working
    // copy.
    m_host->setText(Q(CKVServerSearch::HostToEnter(chosen)));
    m_port->setText(QString::number(chosen.port));
}

// --- the dialog ----------------------------------------------------------------

CKVSettingsDlg::CKVSettingsDlg(CKVSettingsEnvironment env, QWidget* parent) : QDialog(parent), m_model(std::move(env))
{
    setObjectName(QStringLiteral("133"));
    setWindowTitle(Q(MakeWindowCaption(L"Настройки")));
    // Must come before the pages are made: their constructors fill the fields from the working
    // copy and keep references to its secrets.
    m_model.Load();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    m_tasks = new QTreeWidget(this);
    Name(m_tasks, kTasks);
    m_tasks->setHeaderHidden(true);
    m_tasks->setRootIsDecorated(false);
    m_tasks->setMinimumWidth(200);
    m_tasks->setMaximumWidth(260);
    m_frame = new QStackedWidget(this);
    Name(m_frame, kFrame);
    m_frame->setContentsMargins(5, 5, 5, 5);
    body->addWidget(m_tasks);
    body->addWidget(m_frame, 1);
    outer->addLayout(body, 1);

    // The order gives the page numbers 1 to 7 used in the table of tasks below and in ShowPage.
    m_pages = {new CKVSettingsTab1(this), new CKVSettingsTab2(this), new CKVSettingsTab3(this),
               new CKVSettingsTab4(this), new CKVSettingsTab5(this), new CKVSettingsTab6(this),
               new CKVSettingsTab7(this)};
    for (CKVSettingsPage* page : m_pages)
        m_frame->addWidget(page);

    const struct {
        const char* group;
        const char* task;
        int command;
        int page;
    } tasks[] = {{"Авторизация", "Данные клиента", 32934, 1},  {"Авторизация", "Настройка сервера", 32935, 2},
                 {"Настройка интернета", "Прокси сервер", 32937, 3}, {"ЭДО", "СБИС", 32938, 4},
                 {"Выгрузка данных", "Настройка", 32939, 5},      {"Сетевая версия", "Сервер", 32962, 6},
                 {"Сетевая версия", "Клиент", 32963, 7}};
    QTreeWidgetItem* group = nullptr;
    for (const auto& t : tasks) {
        const QString groupText = QString::fromUtf8(t.group);
        // A new heading starts when the group's text changes, so the rows of one group must stand
        // together in the table; a group split in two would get two headings.
        if (!group || group->text(0) != groupText) {
            group = new QTreeWidgetItem(m_tasks, QStringList(groupText));
            // Enabled but not selectable, so a heading cannot be chosen as if it were a page.
            group->setFlags(Qt::ItemIsEnabled);
            QFont bold = group->font(0);
            bold.setBold(true);
            group->setFont(0, bold);
            group->setExpanded(true);
        }
        auto* item = new QTreeWidgetItem(group, QStringList(QString::fromUtf8(t.task)));
        // The page number is what ShowPage compares and the tree's handler reads. Headings have no
        // such value, and the handler skips them for that reason.
        item->setData(0, Qt::UserRole, t.page);
        item->setData(0, Qt::UserRole + 1, t.command);
        // The same task as an action of the dialog, named by its command number; it leads to
        // ShowPage just as the tree does.
        auto* action = new QAction(QString::fromUtf8(t.task), this);
        Name(action, t.command);
        const int page = t.page;
        connect(action, &QAction::triggered, this, [this, page]() { ShowPage(page); });
        addAction(action);
    }
    m_tasks->expandAll();
    connect(m_tasks, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item && item->data(0, Qt::UserRole).isValid())
            ShowPage(item->data(0, Qt::UserRole).toInt());
    });

    auto* footer = new QFrame(this);
    Name(footer, kFooter);
    footer->setAutoFillBackground(true);
    QPalette palette = footer->palette();
    palette.setColor(QPalette::Window, QColor(0xD3, 0xD3, 0xD3));
    footer->setPalette(palette);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(8, 6, 8, 6);
    auto* save = new QPushButton(QStringLiteral("Сохранить"), footer);
    Name(save, kSave);
    save->setDefault(true);
    save->setAutoDefault(true);
    auto* close = new QPushButton(QStringLiteral("Закрыть"), footer);
    Name(close, kClose);
    // Otherwise this button would become the default when it gets the focus, and Enter would close
    // the dialog instead of saving.
    close->setAutoDefault(false);
    m_busyBar = new QProgressBar(footer);
    m_busyBar->setObjectName(QStringLiteral("busy"));
    // An equal minimum and maximum of 0 make Qt show a moving bar without a percentage, as the
    // length of a portal request is not known.
    m_busyBar->setRange(0, 0);
    m_busyBar->setTextVisible(false);
    m_busyBar->setMaximumWidth(160);
    m_busyBar->hide();
    footerLayout->addWidget(save);
    footerLayout->addStretch();
    footerLayout->addWidget(m_busyBar);
    footerLayout->addStretch();
    footerLayout->addWidget(close);
    outer->addWidget(footer);
    connect(save, &QPushButton::clicked, this, [this]() { RunGuarded(this, [this] { OnSave(); }); });
    connect(close, &QPushButton::clicked, this, [this]() { reject(); });

    // Tall enough for the tallest page (the six kinds of page 5) without
    // scrolling, as far as the screen allows.
    int pages = 0;
    for (CKVSettingsPage* page : m_pages)
        pages = std::max(pages, page->FullHeight());
    const QMargins frame = m_frame->contentsMargins();
    // With a footer of 40, margins of 5 + 5 and a tallest page of 700 the height is 750; with a
    // page of 400 the sum is 450 and the minimum of 560 holds.
    int height = std::max(560, footer->sizeHint().height() + frame.top() + frame.bottom() + pages);
    kv::platform::ResizeWithinScreen(this, 860, height);
}

// The workers' functions hold plain pointers to the pages, so they are stopped here, before the
// base class destroys the child widgets.
CKVSettingsDlg::~CKVSettingsDlg()
{
    // A search is cancelled; a password change ends with the portal's
    // transfers, which the program's end aborts.
    m_workers.Stop();
}

void CKVSettingsDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only the first showing opens the start page. A page chosen before that through ShowPage has
    // set the flag already and is kept, as is the current page when the dialog is shown again.
    if (!m_started) {
        m_started = true;
        ShowPage(CKVSettingsModel::StartPage(m_StartPage));
    }
}

// The one way to a page for the tree, the actions and the start page. It brings the model, the
// visible page and the tree's selection in line; numbers start at 1, and one outside the range is
// ignored.
void CKVSettingsDlg::ShowPage(int page)
{
    if (page < 1 || page > CKVSettingsModel::kPageCount)
        return;
    m_started = true;
    m_model.ShowPage(page);
    m_frame->setCurrentWidget(Page(page));
    for (int i = 0; i < m_tasks->topLevelItemCount(); ++i) {
        QTreeWidgetItem* group = m_tasks->topLevelItem(i);
        for (int j = 0; j < group->childCount(); ++j) {
            QTreeWidgetItem* item = group->child(j);
            if (item->data(0, Qt::UserRole).toInt() == page && m_tasks->currentItem() != item) {
                // Selecting the item would fire currentItemChanged, whose handler calls ShowPage
                // again.
                const QSignalBlocker block(m_tasks);
                m_tasks->setCurrentItem(item);
            }
        }
    }
    RefreshPages();
}

// Hidden pages are refreshed too, because a choice on one page can change what another may show or
// enable.
void CKVSettingsDlg::RefreshPages()
{
    for (CKVSettingsPage* page : m_pages)
        page->Refresh();
}

// Closes the dialog only when the model reports Saved. After any other result its text is shown
// and the dialog stays open with the working copy, so the user can correct the entry and try
// again.
void CKVSettingsDlg::OnSave()
{
    if (m_busy)
        return;
    const CKVSettingsModel::eSaveResult result = m_model.Save();
    if (result == CKVSettingsModel::eSaveResult::Saved) {
        accept();
        return;
    }
    kv::platform::ShowMessage(CKVSettingsModel::SaveResultText(result), kMessageCaption, eMessageIcon::Error, this);
}

// Locks or frees the dialog around a portal request. OnSave and reject also test the flag, as they
// can be reached without the two buttons.
void CKVSettingsDlg::SetBusy(bool busy)
{
    m_busy = busy;
    m_busyBar->setVisible(busy);
    m_tasks->setEnabled(!busy);
    // Disabling the frame leaves each widget's own state as Refresh set it, so fields that were
    // off stay off when the frame is enabled again.
    m_frame->setEnabled(!busy);
    if (auto* save = findChild<QPushButton*>(QString::number(kSave)))
        save->setEnabled(!busy);
    if (auto* close = findChild<QPushButton*>(QString::number(kClose)))
        close->setEnabled(!busy);
}

// Escape and closing the window come here as well as the button, so disabling the button alone
// would not keep the dialog open.
void CKVSettingsDlg::reject()
{
    // A running portal request ends first; the working copy is dropped.
    if (m_busy)
        return;
    QDialog::reject();
}
