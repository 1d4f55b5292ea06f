// The settings dialog's wiring: start pages, Esc, edits kept across pages,
// the LAN client's disabled pages, the password change on its worker, the
// loader editor button and the server search that outlives its page.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include "Dialogs/MemoEditDlg.h"
#include "Dialogs/SettingsDlg.h"
#include "Dialogs/SmallViewers.h"
#include "Dialogs/WindowOpeners.h"
#include "Dialogs/model/PortalRunGuard.h"
#include "client/Dialogs/model/SettingsTestSupport.h"
#include "fakes/FakeDesktop.h"
#include "fakes/FakePortal.h"
#include "parser/ParserSchemesStore.h"
#include "rest/KVWebService.h"

using namespace kv::test;
using kv::platform::eMessageAnswer;

namespace {

// Controls carry their numeric id as object name, so Find<QLineEdit>(dialog, 1248) searches the
// whole tree below root for a QLineEdit named "1248". Without a match of both name and type the
// result is null, and the callers mostly use it unchecked. With the default T any widget of that
// name will do, which suits checks such as isEnabled().
template <typename T = QWidget>
T* Find(QWidget* root, int id)
{
    return root->findChild<T*>(QString::number(id));
}

// Runs `step` on the next modal dialog once it is open.
void OnNextModal(std::function<void(QWidget*)> step)
{
    // The click that opens a modal dialog does not return until that dialog closes, so the step
    // has to be armed before the click. The timer then fires inside the dialog's own event loop.
    // If no modal dialog appears, it goes on polling and would act on the next one, even one
    // opened later by another step.
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step]() {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // A modal window named "133" is passed over, and the polling goes on until a different
            // one is active.
            if (modal->objectName() != QStringLiteral("133")) {
                // Stopped before the step runs, because the step may spin an event loop in which a
                // further tick would run it twice. Deleting is deferred since this code runs in
                // the timer's own slot, and the captured step has to live until the slot returns.
                timer->stop();
                timer->deleteLater();
                step(modal);
            }
        }
    });
    timer->start();
}

// Each test gets its own desktop fake and its own settings. The desktop records the messages the
// dialog would show and gives the prepared answers, while the world supplies the live settings,
// the database and the environment the dialog is built from. Tests change world.live and save it
// before Open(), then compare the dialog's working copy, the live settings and what ReadBack()
// returns.
class SettingsDlgTest : public ::testing::Test {
protected:
    // The dialog is shown with show() and not run with exec(), so the test keeps control and reads
    // result() afterwards. The start page has to be set before showing. The pass through the event
    // loop delivers the pending show and layout events before a test touches the controls.
    std::unique_ptr<CKVSettingsDlg> Open(int page = -1, CKVWebService* web = nullptr)
    {
        auto dialog = std::make_unique<CKVSettingsDlg>(world.Env(web));
        dialog->SetStartPage(page);
        dialog->show();
        QApplication::processEvents();
        return dialog;
    }
    static QString Shown(CKVSettingsDlg& dialog)
    {
        // The page is told by the object name of the stack's current widget, for example
        // "dialog-209", so the check does not depend on the page's index.
        return Find<QStackedWidget>(&dialog, CKVSettingsDlg::kFrame)->currentWidget()->objectName();
    }

    // Declared before world, so it is built first and outlives it. Dialogs are locals of the tests
    // and are gone before both.
    FakeDesktop desktop;
    SettingsWorld world;
};

TEST_F(SettingsDlgTest, OpensAtTheStartPageAndSwitchesByItsTasks)
{
    // Both -1 (no page asked for) and 9 lead to the same page as 0, so a number without a page of
    // its own falls back to the first one.
    const std::pair<int, const char*> cases[] = {{-1, "dialog-209"}, {0, "dialog-209"}, {5, "dialog-1731"}, {7, "dialog-1736"}, {9, "dialog-209"}};
    for (const auto& [page, resource] : cases) {
        auto dialog = Open(page);
        EXPECT_EQ(Shown(*dialog), QString::fromLatin1(resource)) << page;
    }
    auto dialog = Open();
    // The tasks run one after another on a single dialog, so each switch starts from the page the
    // previous one left. Command 32939 reaches the page that start page 5 opens, and 32963 that of
    // start page 7.
    const std::pair<int, const char*> tasks[] = {{32934, "dialog-209"}, {32935, "dialog-107"}, {32937, "dialog-134"}, {32938, "dialog-135"},
                                                 {32939, "dialog-1731"}, {32962, "dialog-1735"}, {32963, "dialog-1736"}};
    for (const auto& [command, resource] : tasks) {
        dialog->findChild<QAction*>(QString::number(command))->trigger();
        EXPECT_EQ(Shown(*dialog), QString::fromLatin1(resource)) << command;
    }
    EXPECT_EQ(dialog->windowTitle().contains(QStringLiteral("Настройки")), true);
}

// The upload page shows its six kinds whole: the window opens tall enough
// that its scroll area has nothing to scroll.
TEST_F(SettingsDlgTest, TheUploadPageShowsItsSixKindsWithoutScrolling)
{
    auto dialog = Open(5);
    auto* scroll = dialog->Page(5)->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // A maximum of 0 means an empty scroll range: the content is no taller than the viewport.
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    // The groups' geometry is relative to the scrolled widget. Shifting it by that widget's
    // position gives viewport coordinates, so a group that is cut off or scrolled out fails the
    // check.
    for (int group : {1489, 1485, 1510, 1514, 1520, 1603})
        EXPECT_TRUE(scroll->viewport()->rect().contains(
            Find<QWidget>(dialog.get(), group)->geometry().translated(scroll->widget()->pos())))
            << group;
}

// The edits are made on two pages and saved from a third state, back on page 1. This shows that
// leaving a page neither drops its fields nor reloads them from the stored settings, and that one
// press of save covers pages that are not showing.
TEST_F(SettingsDlgTest, AnEditSurvivesSwitchingPagesAndSaveStoresIt)
{
    auto dialog = Open();
    // Selecting the text first lets the typed digits replace the code already in the field instead
    // of being added to it.
    auto* code = Find<QLineEdit>(dialog.get(), 1248);
    code->selectAll();
    QTest::keyClicks(code, "31337");
    dialog->ShowPage(3);
    Find<QCheckBox>(dialog.get(), 1030)->click();
    QTest::keyClicks(Find<QLineEdit>(dialog.get(), 1032), "proxy.local");
    dialog->ShowPage(1);
    EXPECT_EQ(Find<QLineEdit>(dialog.get(), 1248)->text(), QStringLiteral("31337"));
    QTest::mouseClick(Find<QPushButton>(dialog.get(), CKVSettingsDlg::kSave), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    const StoredSettings back = world.ReadBack();
    EXPECT_EQ(back.settings->GetUserCode(), 31337);
    EXPECT_TRUE(back.settings->GetUseProxyServer());
    EXPECT_EQ(PlainW(back.settings->GetProxyServerName()), L"proxy.local");
}

// A database that refuses the write: the dialog says so, stays open with the
// edit, and saves it once the database takes writes again.
TEST_F(SettingsDlgTest, ARefusedSaveIsShownAndTheDialogStaysUsable)
{
    auto dialog = Open();
    auto* code = Find<QLineEdit>(dialog.get(), 1248);
    code->selectAll();
    QTest::keyClicks(code, "31337");
    world.db.db().exec("PRAGMA query_only=1");
    QTest::mouseClick(Find<QPushButton>(dialog.get(), CKVSettingsDlg::kSave), Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_EQ(desktop.messages.Texts().size(), 1u);
    EXPECT_EQ(desktop.messages.Texts()[0], L"Не удалось сохранить настройки. Сохранённые ранее настройки не изменены.");
    world.db.db().exec("PRAGMA query_only=0");
    // The refused save must have left no trace in the stored settings, while the field below still
    // holds the edit for the second try.
    EXPECT_NE(world.ReadBack().settings->GetUserCode(), 31337);
    EXPECT_EQ(code->text(), QStringLiteral("31337"));
    QTest::mouseClick(Find<QPushButton>(dialog.get(), CKVSettingsDlg::kSave), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(world.ReadBack().settings->GetUserCode(), 31337);
}

TEST_F(SettingsDlgTest, EscAndCloseDiscardEveryEdit)
{
    // One stored server makes the new line row 1. The second pass of the loop finds it there again
    // only because the first pass discarded its edits, so the two passes also check each other.
    world.live->ExchangeServers = {L"https://a.example/"};
    ASSERT_TRUE(world.live->Save());
    for (bool esc : {true, false}) {
        auto dialog = Open(2);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("1274-new")), Qt::LeftButton);
        auto* list = Find<QListWidget>(dialog.get(), 1274);
        list->item(1)->setText(QStringLiteral("https://b.example/"));
        dialog->ShowPage(6);
        Find<QCheckBox>(dialog.get(), 1727)->click();
        // Checked before closing: both edits have reached the working copy, two servers and an
        // active LAN server. Otherwise the unchanged settings below would prove nothing.
        EXPECT_TRUE(dialog->Model().Work().net.NetServer.isActiv);
        EXPECT_EQ(dialog->Model().Work().servers.size(), 2u);
        if (esc)
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        else
            QTest::mouseClick(Find<QPushButton>(dialog.get(), CKVSettingsDlg::kClose), Qt::LeftButton);
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        // Three places have to be free of the edit: the live object the program works with, its
        // LAN flag, and the settings read back.
        EXPECT_EQ(world.live->ExchangeServers, std::vector<std::wstring>{L"https://a.example/"});
        EXPECT_FALSE(world.live->NetServer.isActiv);
        EXPECT_EQ(world.ReadBack().settings->ExchangeServers, std::vector<std::wstring>{L"https://a.example/"});
    }
}

// The test walks one list through its states: a typed line, an abandoned line, one added by the
// memo editor, a move and a removal. After the steps that change the list, the working copy is
// compared too, because that is what a save would store.
TEST_F(SettingsDlgTest, TheServerListIsEditedInPlaceAndThroughTheMemoEditor)
{
    auto dialog = Open(2);
    auto* list = Find<QListWidget>(dialog.get(), 1274);
    const auto button = [&](const char* name) { return dialog->findChild<QPushButton*>(QString::fromLatin1(name)); };
    // A new line typed in place.
    QTest::mouseClick(button("1274-new"), Qt::LeftButton);
    QApplication::processEvents();
    // The new line opens an editor inside the list, and that editor takes the focus once events
    // have been processed. The keys therefore go to the focus widget and not to the list. Return
    // commits the text.
    QTest::keyClicks(QApplication::focusWidget(), "https://a.example/");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();
    // A new line left empty leaves nothing behind.
    QTest::mouseClick(button("1274-new"), Qt::LeftButton);
    QApplication::processEvents();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(list->count(), 1);
    EXPECT_EQ(dialog->Model().Work().servers, std::vector<std::wstring>{L"https://a.example/"});
    // Through the memo editor with nothing chosen: appended.
    list->setCurrentRow(-1);
    // The step fills the editor's model directly and accepts it, so no typing is simulated. The
    // cast relies on the next modal dialog being the memo editor.
    OnNextModal([](QWidget* modal) {
        auto* memo = static_cast<CKVMemoEditDlg*>(modal);
        memo->m_Model.text = L"https://b.example/";
        memo->accept();
    });
    QTest::mouseClick(button("1274-browse"), Qt::LeftButton);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("https://b.example/"));
    // Moved to the top: the server of the next exchange.
    list->setCurrentRow(1);
    QTest::mouseClick(button("1274-up"), Qt::LeftButton);
    EXPECT_EQ(dialog->Model().Work().servers,
              (std::vector<std::wstring>{L"https://b.example/", L"https://a.example/"}));
    // The moved line stays the chosen one: after the move the order is b, a, and the removal takes
    // b at the top, leaving a.
    QTest::mouseClick(button("1274-delete"), Qt::LeftButton);
    EXPECT_EQ(dialog->Model().Work().servers, std::vector<std::wstring>{L"https://a.example/"});
}

// In a Qt list the current row and the selection are separate. A Ctrl click takes the selection
// off but leaves the row current, so commands that went by the current row alone would still act
// on a line the user sees as not chosen.
TEST_F(SettingsDlgTest, ADeselectedServerIsNeitherRemovedNorMoved)
{
    world.live->ExchangeServers = {L"https://a.example/", L"https://b.example/"};
    ASSERT_TRUE(world.live->Save());
    auto dialog = Open(2);
    // Item rectangles are needed for real mouse clicks, so the window has to be on screen and laid
    // out first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    auto* list = Find<QListWidget>(dialog.get(), 1274);
    const auto button = [&](const char* name) { return dialog->findChild<QPushButton*>(QString::fromLatin1(name)); };
    ASSERT_EQ(list->count(), 2);
    const QPoint second = list->visualItemRect(list->item(1)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, second);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, second);  // taken off
    // Releases Ctrl, so that the modifier does not linger into the button clicks below.
    QTest::keyRelease(list->viewport(), Qt::Key_Control);
    // These two lines pin down the state under test: row 1 is current yet not selected. Acting on
    // the current row would turn a, b into b, a and then delete b; the list has to stay a, b.
    ASSERT_EQ(list->currentRow(), 1);
    ASSERT_FALSE(list->item(1)->isSelected());
    QTest::mouseClick(button("1274-up"), Qt::LeftButton);
    QTest::mouseClick(button("1274-delete"), Qt::LeftButton);
    EXPECT_EQ(dialog->Model().Work().servers,
              (std::vector<std::wstring>{L"https://a.example/", L"https://b.example/"}));
}

TEST_F(SettingsDlgTest, OnALanClientTheCredentialPagesAreDisabled)
{
    // Proxy and EDO are stored as on, so the unchecked boxes below show that an active LAN client
    // masks these values and not that they were off to begin with.
    world.live->SetUseProxyServer(true);
    world.live->SetEdoEnabled(true);
    world.live->NetClient.isActiv = true;
    ASSERT_TRUE(world.live->Save());
    auto dialog = Open(7);
    // The ids lie on several pages although only page 7 is showing; the controls of hidden pages
    // are found and checked as well.
    for (int id : {1248, 1070, 1736, 1274, 1030, 1032, 1270, 1024, 1001, 1029, 1465, 1461, 1469})
        EXPECT_FALSE(Find(dialog.get(), id)->isEnabled()) << id;
    EXPECT_FALSE(Find<QCheckBox>(dialog.get(), 1030)->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(dialog.get(), 1024)->isChecked());
    // The two LAN roles exclude each other here: with the client on, the server's box 1727 is
    // disabled, while the client's own field 1722 is open for input.
    EXPECT_FALSE(Find(dialog.get(), 1727)->isEnabled());
    EXPECT_TRUE(Find(dialog.get(), 1722)->isEnabled());

    // Switching the client off on page 7 enables the pages again.
    Find<QCheckBox>(dialog.get(), 1726)->click();
    EXPECT_TRUE(Find(dialog.get(), 1248)->isEnabled());
    // The stored proxy setting comes back as soon as the client is off, so the masking did not
    // overwrite it in the working copy.
    EXPECT_TRUE(Find<QCheckBox>(dialog.get(), 1030)->isChecked());
    EXPECT_FALSE(Find(dialog.get(), 1722)->isEnabled());
}

// The whole path is run against a fake portal: the modal dialog collects the passwords, a worker
// sends the request, and the messages appear back in the settings dialog. The portal is declared
// before the web service and the dialog, so it is still there when they are destroyed.
TEST_F(SettingsDlgTest, ThePasswordChangeRunsOnAWorkerAndItsMessagesFollow)
{
    kv::fakes::FakePortal portal(world.m_logDir.path() / "pki");
    portal.AddAccount(4711, "старый");
    world.live->SetUserCode(4711);
    world.live->SetUserPassword(SecureW(L"старый"));
    ASSERT_TRUE(world.live->Save());
    CKVWebService web(world.live.get(), world.db.resources(), &world.db.db());
    // The fake portal's own certificate authority is given to the client, so that the TLS
    // connection to it can be verified. The timeout of 5 seconds lies well below the 20 seconds
    // the test waits for the worker.
    web.m_cURL.m_CaInfo = portal.CaFile().string();
    web.m_cURL.m_TimeOut = 5;
    web.SetExchangeServerUrl(portal.BaseUrl());
    auto dialog = Open(1, &web);

    const auto change = [&](const char* oldPw, const char* newPw) {
        OnNextModal([oldPw, newPw](QWidget* modal) {
            Find<QLineEdit>(modal, 1729)->setText(QString::fromUtf8(oldPw));
            Find<QLineEdit>(modal, 1731)->setText(QString::fromUtf8(newPw));
            Find<QLineEdit>(modal, 1733)->setText(QString::fromUtf8(newPw));
            QTest::mouseClick(Find<QPushButton>(modal, CKVChangePwd::kChange), Qt::LeftButton);
        });
        // The click returns once the modal dialog has closed, with the request just begun. Results
        // come back through the event loop, which has not run again yet, so the dialog can be
        // checked as busy here without a race.
        QTest::mouseClick(Find<QPushButton>(dialog.get(), 1736), Qt::LeftButton);
        EXPECT_TRUE(dialog->IsBusy());
        EXPECT_TRUE(CPortalRunGuard::Instance().IsHeld());
        // Closing is refused while the request runs.
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        EXPECT_TRUE(dialog->isVisible());
        // The wait runs the event loop, which delivers the worker's result. A failed ASSERT leaves
        // only this lambda, not the test, and it requires the lambda to return void.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->IsBusy(); }, 20000));
        EXPECT_FALSE(CPortalRunGuard::Instance().IsHeld());
    };

    // A refused change: the portal's own message, without the portal
    // client's fields; nothing stored.
    change("не тот", "новый");
    ASSERT_EQ(desktop.messages.Texts().size(), 1u);
    EXPECT_FALSE(desktop.messages.Texts()[0].empty());
    EXPECT_EQ(desktop.messages.Texts()[0].find(L"ErrorMessage="), std::wstring::npos);
    EXPECT_EQ(portal.PasswordOf(4711), "старый");

    // Accepted, and the user keeps it: it is saved with "Сохранить".
    desktop.messages.Answer(eMessageAnswer::Yes);
    change("старый", "новый");
    const auto texts = desktop.messages.Texts();
    // One message from the refused change before, then the question and the reminder of this one,
    // makes three.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], L"Пароль изменен успешно. Сохранить новый пароль в настройках?");
    EXPECT_EQ(texts[2], L"Новый пароль установлен. Не забудьте сохранить настройки!");
    EXPECT_EQ(portal.PasswordOf(4711), "новый");
    EXPECT_EQ(PlainW(world.live->GetUserPassword()), L"старый");  // not before the save
    // The field shows a fixed mask of eight characters, so neither the new password nor its length
    // (five letters) can be read from it.
    EXPECT_EQ(Find<QLineEdit>(dialog.get(), 1070)->text(), QStringLiteral("********"));
    QTest::mouseClick(Find<QPushButton>(dialog.get(), CKVSettingsDlg::kSave), Qt::LeftButton);
    EXPECT_EQ(PlainW(world.ReadBack().settings->GetUserPassword()), L"новый");
}

// "Изменить" whose answer never came: the page finds which password the
// portal holds and says so; the new one that works is saved at once (the
// settings dialog may still be closed without "Сохранить"), the old one that
// works stays. A current password mistyped: the portal refused the change
// and both log-ins, which tells that nothing changed; no hint of a changed
// password follows any later refusal.
TEST_F(SettingsDlgTest, APasswordChangeWhoseAnswerIsLostKeepsThePasswordThatWorks)
{
    using Fault = kv::fakes::FakePortal::Fault;
    // Each row gives the fault, the password the portal must hold afterwards, the one the settings
    // must hold, and the message. The portal's password and the stored one have to agree in the
    // end whatever happened to the answer. Rows that leave out typedOld type the current password
    // correctly.
    const struct {
        const char* name;
        Fault fault;
        const char* portalHolds;
        const wchar_t* stored;
        const wchar_t* told;
        const char* typedOld = "старый";  // the current password as typed
    } cases[] = {
        {"taken, its answer lost", Fault::DropAnswer(), "новый", L"новый",
         L"Ответ портала на смену пароля потерян. Вход с новым паролем выполнен: пароль изменён. Новый пароль "
         L"сохранён в настройках программы."},
        {"a close crossed it unread", Fault::CloseCrossed(), "старый", L"старый",
         L"Ответ портала на смену пароля потерян. Вход с прежним паролем выполнен: пароль не изменён, действует "
         L"прежний. Повторите смену пароля."},
        {"the current password mistyped, the refusal lost", Fault::DropAnswer(), "старый", L"старый",
         L"Ответ портала на смену пароля потерян. Вход с новым паролем не выполнен: пароль не изменён. Портал не "
         L"принял и текущий пароль в том виде, как он введён: проверьте его и повторите смену пароля.",
         "старыйй"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's position in the array gives each portal a folder of its own, pki-0 to pki-2;
        // this needs c to be a reference into the array and not a copy.
        kv::fakes::FakePortal portal(world.m_logDir.path() / ("pki-" + std::to_string(&c - cases)));
        portal.AddAccount(4711, "старый");
        // The first row ends with the new password stored, so the account's data is set back for
        // each row.
        world.live->SetUserCode(4711);
        world.live->SetUserPassword(SecureW(L"старый"));
        ASSERT_TRUE(world.live->Save());
        CKVWebService web(world.live.get(), world.db.resources(), &world.db.db());
        web.m_cURL.m_CaInfo = portal.CaFile().string();
        web.m_cURL.m_TimeOut = 5;
        web.SetExchangeServerUrl(portal.BaseUrl());
        // The fault is set for the password change alone. The log-ins that follow are answered,
        // and from them the page learns which password is valid.
        portal.SetFault("ChangePwd", c.fault);
        auto dialog = Open(1, &web);
        // The desktop is shared by the rows and its messages add up, so each row counts from here:
        // exactly one more message must appear.
        const size_t shown = desktop.messages.Texts().size();
        const char* typedOld = c.typedOld;
        OnNextModal([typedOld](QWidget* modal) {
            Find<QLineEdit>(modal, 1729)->setText(QString::fromUtf8(typedOld));
            Find<QLineEdit>(modal, 1731)->setText(QStringLiteral("новый"));
            Find<QLineEdit>(modal, 1733)->setText(QStringLiteral("новый"));
            QTest::mouseClick(Find<QPushButton>(modal, CKVChangePwd::kChange), Qt::LeftButton);
        });
        QTest::mouseClick(Find<QPushButton>(dialog.get(), 1736), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->IsBusy(); }, 20000));
        const auto texts = desktop.messages.Texts();
        ASSERT_EQ(texts.size(), shown + 1);
        EXPECT_EQ(texts.back(), c.told);
        EXPECT_EQ(portal.PasswordOf(4711), c.portalHolds);
        // Stored without "Сохранить": the dialog closes without saving.
        QTest::mouseClick(Find<QPushButton>(dialog.get(), CKVSettingsDlg::kClose), Qt::LeftButton);
        // Closing without saving must not lose the outcome. In the first row the new password was
        // already stored when the log-in with it succeeded; in the other two the old one was never
        // replaced, not even by the mistyped text of the third.
        EXPECT_EQ(PlainW(world.ReadBack().settings->GetUserPassword()), c.stored);
        EXPECT_EQ(PlainW(world.live->GetUserPassword()), c.stored);
        // No hint armed: a log-in the portal refuses says only its own text.
        EXPECT_FALSE(world.live->GetPasswordChangeUnresolved());
        // Clears what the lost answer left behind, so the failure read below belongs to this
        // log-in.
        web.ClearLastError();
        web.LogIn(4711, "wrong");
        EXPECT_FALSE(web.IsLoggedIn());
        EXPECT_EQ(PortalFailureText(web.LastFailure()), Utf8ToWide(kv::fakes::FakePortal::kBadCredentials));
    }
}

TEST_F(SettingsDlgTest, APasswordChangeWaitsForAnotherPortalRun)
{
    CKVWebService web(world.live.get(), world.db.resources(), &world.db.db());
    auto dialog = Open(1, &web);
    // The ticket occupies the one portal run for the rest of the test. The password change must
    // then be turned down without starting its worker, and the message names the run that holds
    // the portal.
    CPortalRunTicket exchange(L"обмен данными");
    ASSERT_TRUE(exchange.Taken());
    OnNextModal([](QWidget* modal) {
        for (int id : {1729, 1731, 1733})
            Find<QLineEdit>(modal, id)->setText(QStringLiteral("x"));
        QTest::mouseClick(Find<QPushButton>(modal, CKVChangePwd::kChange), Qt::LeftButton);
    });
    QTest::mouseClick(Find<QPushButton>(dialog.get(), 1736), Qt::LeftButton);
    EXPECT_FALSE(dialog->IsBusy());
    ASSERT_EQ(desktop.messages.Texts().size(), 1u);
    EXPECT_NE(desktop.messages.Texts()[0].find(L"обмен данными"), std::wstring::npos);
}

// The checks run in order and stop at the first failure, so an entirely empty form gives one
// message and not three. The desktop fake is made here since the dialog needs no settings world.
TEST(ChangePwdDialog, ChecksShowOneMessageAndTheFieldsEndEmpty)
{
    FakeDesktop desktop;
    CKVChangePwd dialog;
    dialog.show();
    auto* change = Find<QPushButton>(&dialog, CKVChangePwd::kChange);
    QTest::mouseClick(change, Qt::LeftButton);
    ASSERT_EQ(desktop.messages.Texts(), std::vector<std::wstring>{L"Не указан старый пароль"});
    EXPECT_TRUE(dialog.isVisible());

    Find<QLineEdit>(&dialog, 1729)->setText(QStringLiteral("old"));
    Find<QLineEdit>(&dialog, 1731)->setText(QStringLiteral("New"));
    // The two entries differ only in the case of one letter, which must count as a mismatch. The
    // old password was not at fault and stays; the two new fields are emptied for retyping.
    Find<QLineEdit>(&dialog, 1733)->setText(QStringLiteral("new"));
    QTest::mouseClick(change, Qt::LeftButton);
    EXPECT_EQ(desktop.messages.Texts().back(), L"Новый пароль и его подтверждение не совпадают");
    EXPECT_EQ(Find<QLineEdit>(&dialog, 1729)->text(), QStringLiteral("old"));
    EXPECT_TRUE(Find<QLineEdit>(&dialog, 1731)->text().isEmpty());
    EXPECT_TRUE(Find<QLineEdit>(&dialog, 1733)->text().isEmpty());
    EXPECT_TRUE(dialog.isVisible());

    // The old password is still in its field, so filling the other two is enough. A new password
    // equal to the old one is accepted by these checks.
    Find<QLineEdit>(&dialog, 1731)->setText(QStringLiteral("old"));
    Find<QLineEdit>(&dialog, 1733)->setText(QStringLiteral("old"));
    QTest::mouseClick(change, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(desktop.messages.Texts().size(), 2u);
    for (int id : {1729, 1731, 1733})
        EXPECT_TRUE(Find<QLineEdit>(&dialog, id)->text().isEmpty()) << id;
    // The fields are emptied on acceptance, but the model keeps the password for the caller that
    // sends the request.
    EXPECT_EQ(PlainW(dialog.m_Model.m_NewPassword), L"old");

    CKVChangePwd cancelled;
    cancelled.show();
    Find<QLineEdit>(&cancelled, 1729)->setText(QStringLiteral("typed"));
    QTest::keyClick(&cancelled, Qt::Key_Escape);
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_TRUE(Find<QLineEdit>(&cancelled, 1729)->text().isEmpty());
    EXPECT_EQ(desktop.messages.Texts().size(), 2u);
}

// Scrolling the upload page with the wheel over a "Формат" box that has no
// focus changes no kind's loader.
TEST_F(SettingsDlgTest, TheWheelOverAnUnfocusedFormatBoxChangesNoLoader)
{
    {
        // The inner block ends the store's life before the dialog opens and reads the loaders.
        // Three loaders of type 0 give the box enough entries to move through.
        CParserSchemesStore store(world.db.db());
        for (const wchar_t* name : {L"Продажи CSV", L"Продажи DBF", L"Продажи ODBC"})
            store.AddNew(name)->Type = 0;
        store.Save();
    }
    auto dialog = Open(5);
    auto* box = Find<QComboBox>(dialog.get(), 1465);
    ASSERT_GE(box->count(), 3);
    const int before = box->currentIndex();
    Find<QLineEdit>(dialog.get(), 1461)->setFocus();
    // Two notches down and one up do not cancel out: a box with three entries that reacted from
    // index 0 would go to 1, 2 and back to 1, so the comparison below would notice.
    for (int delta : {-120, -120, 120}) {
        const QPointF at(box->width() / 2.0, box->height() / 2.0);
        QWheelEvent wheel(at, box->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // Sent straight to the box, as the wheel event would arrive with the pointer over it,
        // while the focus stays in the path field.
        QApplication::sendEvent(box, &wheel);
    }
    EXPECT_EQ(box->currentIndex(), before);
    QTest::mouseClick(Find<QPushButton>(dialog.get(), CKVSettingsDlg::kSave), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // Saving must not have picked up a loader either: the id stored for kind 0 is still not a
    // positive one.
    EXPECT_LE(world.ReadBack().settings->UploadList.GetByType(0)->IdScheme, 0);
}

TEST_F(SettingsDlgTest, TheLoaderButtonOpensTheEditorOrSaysItIsNotThere)
{
    auto dialog = Open(5);
    // The openers are shared by the whole program, so the former one is kept and put back at the
    // end. The replacement refers to the local vector and must not outlive this test.
    const auto saved = WindowOpeners().openLoaderEditor;
    WindowOpeners().openLoaderEditor = nullptr;
    QTest::mouseClick(Find<QPushButton>(dialog.get(), 1469), Qt::LeftButton);
    ASSERT_EQ(desktop.messages.Texts().size(), 1u);
    EXPECT_NE(desktop.messages.Texts()[0].find(L"Редактор загрузчиков"), std::wstring::npos);

    std::vector<int> opened;
    WindowOpeners().openLoaderEditor = [&](QWidget*, int schemeId) { opened.push_back(schemeId); };
    QTest::mouseClick(Find<QPushButton>(dialog.get(), 1457), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<int>{-1});
    WindowOpeners().openLoaderEditor = saved;

    // The path field writes into the working copy; its browse asks for a file.
    desktop.files.AnswerPath(L"/data/sales.csv");
    dialog->findChild<QAction*>(QStringLiteral("1461-browse"))->trigger();
    EXPECT_EQ(Find<QLineEdit>(dialog.get(), 1461)->text(), QStringLiteral("/data/sales.csv"));
    // The chosen path has to arrive in the working copy and not just in the field, since the field
    // is filled by code here and not by typing.
    EXPECT_EQ(dialog->Model().Upload(0).FileName, L"/data/sales.csv");
}

// A server announces itself on the port the test world listens on, the search lists it, and the
// step picks it from the modal list. The choice must then reach both the page's fields and the
// working copy.
TEST_F(SettingsDlgTest, TheServerSearchFillsHostAndPortFromTheChosenServer)
{
    AnnouncingServer server;
    world.discoveryWaitMs = 5000;
    server.AnnounceTo(world.discoveryPort);
    auto dialog = Open(7);
    Find<QCheckBox>(dialog.get(), 1726)->click();

    bool listed = false;
    OnNextModal([&listed](QWidget* modal) {
        auto* list = modal->findChild<QListWidget*>();
        // Exactly one entry is expected. The result is kept in a flag and checked after the
        // search, because this runs inside the list's modal loop.
        listed = list && list->count() == 1;
        if (listed)
            list->setCurrentRow(0);
        if (auto* choose = Find<QPushButton>(modal, 32773))
            QTest::mouseClick(choose, Qt::LeftButton);
    });
    auto* page = static_cast<CKVSettingsTab7*>(dialog->Page(7));
    QTest::mouseClick(Find<QPushButton>(dialog.get(), 1725), Qt::LeftButton);
    EXPECT_TRUE(page->Searching());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->Searching(); }, 20000));
    EXPECT_TRUE(listed);
    EXPECT_EQ(Find<QLineEdit>(dialog.get(), 1724)->text(), QString::number(server.port));
    // The port is known exactly, but the host depends on how this machine is reached, so it just
    // has to be filled in.
    EXPECT_FALSE(Find<QLineEdit>(dialog.get(), 1722)->text().isEmpty());
    EXPECT_EQ(dialog->Model().Work().net.NetClient.Port, server.port);
    EXPECT_EQ(page->ProgressWindow(), nullptr);
}

// The dialog is destroyed in the middle of a search. The search has to finish on its own and must
// neither touch the destroyed page nor show a message for it.
TEST_F(SettingsDlgTest, ASearchOutlivesItsDialogSafely)
{
    auto dialog = Open(7);
    Find<QCheckBox>(dialog.get(), 1726)->click();
    QTest::mouseClick(Find<QPushButton>(dialog.get(), 1725), Qt::LeftButton);
    auto* page = static_cast<CKVSettingsTab7*>(dialog->Page(7));
    ASSERT_TRUE(page->Searching());
    ASSERT_NE(page->ProgressWindow(), nullptr);
    // A second press only brings the progress window forward.
    QTest::mouseClick(Find<QPushButton>(dialog.get(), 1725), Qt::LeftButton);
    // The count covers living search objects, so 1 after the second press means that no second
    // search was started.
    EXPECT_EQ(CKVServerSearch::LiveCount(), 1);
    dialog.reset();
    // The page pointer is dangling from here on, so the end of the search is watched through the
    // static count and no longer through the page.
    ASSERT_TRUE(QTest::qWaitFor([] { return CKVServerSearch::LiveCount() == 0; }, 20000));
    // One more pass through the event loop lets late deliveries from the search arrive before the
    // messages are checked.
    QApplication::processEvents();
    EXPECT_TRUE(desktop.messages.Texts().empty());
}

TEST_F(SettingsDlgTest, ACancelledSearchShowsNothingAndAnEmptyOneSaysSo)
{
    auto dialog = Open(7);
    Find<QCheckBox>(dialog.get(), 1726)->click();
    auto* page = static_cast<CKVSettingsTab7*>(dialog->Page(7));
    QTest::mouseClick(Find<QPushButton>(dialog.get(), 1725), Qt::LeftButton);
    // Esc on the progress window cancels the search. The page must then become free again without
    // any message, neither a result nor "not found".
    QTest::keyClick(page->ProgressWindow(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->Searching(); }, 20000));
    EXPECT_TRUE(desktop.messages.Texts().empty());

    // The same page can search again after a cancel. This time no server announces itself and the
    // search runs to its end, so the user is told that nothing was found.
    QTest::mouseClick(Find<QPushButton>(dialog.get(), 1725), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->Searching(); }, 20000));
    EXPECT_EQ(desktop.messages.Texts(), std::vector<std::wstring>{L"Сервер не найден."});
}

}  // namespace
