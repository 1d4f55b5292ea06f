// The main window's wiring, offscreen, over a database of the test's own and
// the fake portal: labels, the exchange button with its progress, the upload
// prompt answered through the fake box, the tray, the act pop-up, the
// commands through the window openers, the hand-over.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "Dialogs/MainDlg.h"
#include "Dialogs/SmallViewers.h"
#include "Dialogs/WindowOpeners.h"
#include "client/Dialogs/model/MainDlgTestSupport.h"

namespace {

using kv::platform::eMessageAnswer;
using kv::platform::eTrayActivation;

// Runs the event loop until the condition holds (false after a long while).
bool WaitFor(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 120000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

class MainWindowTest : public kv::test::MainDlgTest {
protected:
    void SetUp() override
    {
        MainDlgTest::SetUp();
        saved = WindowOpeners();
    }
    void TearDown() override
    {
        window.reset();
        QCoreApplication::processEvents();
        WindowOpeners() = saved;
        MainDlgTest::TearDown();
    }

    CKVMainDlg& Open(bool autorun = false)
    {
        window = std::make_unique<CKVMainDlg>(services);
        window->Start(autorun);
        QCoreApplication::processEvents();
        return *window;
    }
    template <typename T>
    T* Find(int id) const
    {
        return window->findChild<T*>(QString::number(id));
    }
    QString Text(int id) const { return Find<QLabel>(id)->text(); }

    std::unique_ptr<CKVMainDlg> window;
    CKVWindowOpeners saved;
};

TEST_F(MainWindowTest, ExchangeButtonRunsWithProgressAndFillsTheLabels)
{
    CKVMainDlg& dialog = Open();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(Text(1009), QStringLiteral("Накопления: 0.00р"));
    EXPECT_EQ(Text(1229), QString());
    EXPECT_EQ(dialog.TimerInterval(1127), 10000);
    EXPECT_EQ(dialog.TimerInterval(104), 900000);

    QTest::mouseClick(Find<QPushButton>(1013), Qt::LeftButton);
    EXPECT_NE(dialog.ProgressDialog(), nullptr);
    EXPECT_FALSE(Find<QPushButton>(1004)->isEnabled());
    EXPECT_FALSE(dialog.IsIdle());
    ASSERT_TRUE(WaitFor([&] { return !dialog.Model().IsBusy(); }));
    EXPECT_EQ(dialog.ProgressDialog(), nullptr);
    EXPECT_TRUE(Find<QPushButton>(1004)->isEnabled());
    EXPECT_NE(Text(1009), QStringLiteral("Накопления: 0.00р"));
    EXPECT_FALSE(Text(1229).isEmpty());
    EXPECT_EQ(dialog.TimerInterval(1127), 14400000);
    EXPECT_EQ(dialog.TimerInterval(104), -1);
}

TEST_F(MainWindowTest, AnAnsweredUploadPromptUploadsAndShowsTheResult)
{
    ConfigureCsv(0, 2);
    CKVMainDlg& dialog = Open();
    desktop.messages.Answer(eMessageAnswer::Yes);
    std::wstring shownResult;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* view = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            if (auto* log = dynamic_cast<CKVLogView*>(view))
                shownResult = log->m_Text;
            view->reject();
        }
    });
    closer.start(20);
    QTest::mouseClick(Find<QPushButton>(1185), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !dialog.Model().IsBusy() && !shownResult.empty(); }));
    ASSERT_EQ(desktop.messages.Texts().size(), 1u);
    EXPECT_EQ(desktop.messages.Texts()[0], L"Нет настроек для: закупок, справочника товаров, справочника поставщиков, "
                                           L"остатков, справочника подразделений. Выгрузить: продажи?");
    EXPECT_EQ(portal->Uploads().Rows("Sale").size(), 2u);
    EXPECT_NE(shownResult.find(L"На сервер отправлено строк: 2"), std::wstring::npos);
}

TEST_F(MainWindowTest, TheTrayShowsIconAndMenuAndCloseHidesTheWindow)
{
    CKVMainDlg& dialog = Open();
    ASSERT_EQ(desktop.trayIcons.size(), 1u);
    kv::test::FakeTrayIcon& tray = *desktop.trayIcons[0];
    EXPECT_FALSE(tray.icon.empty());
    EXPECT_TRUE(tray.visible);
    EXPECT_NE(tray.toolTip.find(L"Kolvane"), std::wstring::npos);
    ASSERT_EQ(tray.menu.size(), 3u);
    EXPECT_EQ(tray.menu[0].id, 32887);
    EXPECT_EQ(tray.menu[0].text, L"Открыть");
    EXPECT_EQ(tray.menu[1].text, L"Обновить");
    EXPECT_EQ(tray.menu[2].text, L"Выход");

    bool ended = false;
    QObject::connect(&dialog, &CKVMainDlg::programEnds, [&] { ended = true; });
    tray.available = true;
    dialog.close();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(ended);
    tray.Activate(eTrayActivation::DoubleClick);
    EXPECT_TRUE(dialog.isVisible());

    tray.Choose(32886);  // "Выход"
    ASSERT_TRUE(WaitFor([&] { return ended; }));
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(MainWindowTest, WithoutATrayCloseEndsAndAnAutorunStartIsMinimised)
{
    services.autorun = true;
    CKVMainDlg& dialog = Open(true);
    EXPECT_FALSE(dialog.HasTray());
    EXPECT_TRUE(dialog.isMinimized());
    EXPECT_EQ(dialog.TimerInterval(1127), 120000);
    bool ended = false;
    QObject::connect(&dialog, &CKVMainDlg::programEnds, [&] { ended = true; });
    dialog.close();
    EXPECT_TRUE(ended);
}

TEST_F(MainWindowTest, TheProgramsEndClosesTheWindowDespiteTheTrayAndTakesTheTrayIconAlong)
{
    CKVMainDlg& dialog = Open();
    kv::test::FakeTrayIcon& tray = *desktop.trayIcons[0];
    tray.available = true;
    bool ended = false;
    QObject::connect(&dialog, &CKVMainDlg::programEnds, [&] { ended = true; });
    dialog.close();  // into the tray
    EXPECT_FALSE(ended);
    EXPECT_TRUE(tray.visible);
    // An end signal: the window closes for good, the icon goes with it.
    dialog.EndProgram();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(tray.visible);
}

TEST_F(MainWindowTest, AHandOverBringsAHiddenWindowBack)
{
    CKVMainDlg& dialog = Open();
    desktop.trayIcons[0]->available = true;
    dialog.showMinimized();
    ASSERT_TRUE(WaitFor([&] { return !dialog.isVisible(); }));  // minimising hides it in the tray
    // The listener's thread queues the hand-over.
    std::thread listener([&] { dialog.Post([&] { dialog.BringToFront(); }); });
    listener.join();
    ASSERT_TRUE(WaitFor([&] { return dialog.isVisible(); }));
    EXPECT_FALSE(dialog.isMinimized());
}

TEST_F(MainWindowTest, NewActsRaiseThePopupAndItsLinkClearsTheMarksAndOpensTheActs)
{
    g_pDataBase->exec("insert into ProdActList_Log (GuidProdAct, isShow) values ('A1', 1);"
                      "insert into GuidProdAct_Log (GuidProdAct, isShow) values ('A1', 1);");
    CKVMainDlg& dialog = Open();
    QWidget* opened = nullptr;
    WindowOpeners().openActs = [&](QWidget* parent) { opened = parent; };
    dialog.Model().OnActsTimer();
    auto* popup = dialog.findChild<CMyPopupWindow*>(QStringLiteral("ActsPopup"));
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Поступили новые акты."));
    EXPECT_LT(popup->windowOpacity(), 1.0);
    EXPECT_TRUE(popup->windowFlags() & Qt::FramelessWindowHint);
    popup->ClickLink();
    EXPECT_EQ(opened, &dialog);
    EXPECT_EQ(Count("select count(*) from ProdActList_Log where isShow = 1"), 0);
    EXPECT_EQ(Count("select count(*) from GuidProdAct_Log where isShow = 1"), 0);
}

TEST_F(MainWindowTest, CommandsOpenThroughTheOpenersOrAPlaceholder)
{
    CKVMainDlg& dialog = Open();
    // No acts window yet: a placeholder names it.
    QTest::mouseClick(Find<QPushButton>(1004), Qt::LeftButton);
    ASSERT_EQ(desktop.messages.Texts().size(), 1u);
    EXPECT_NE(desktop.messages.Texts()[0].find(L"Акты выполненных работ"), std::wstring::npos);

    std::vector<int> modes;
    WindowOpeners().openBonuses = [&](QWidget*, int mode) { modes.push_back(mode); };
    std::vector<int> pages;
    WindowOpeners().openSettings = [&](QWidget*, int page) { pages.push_back(page); };
    QTest::mouseClick(Find<QPushButton>(1005), Qt::LeftButton);
    dialog.FlameLabel()->show();
    QTest::mouseClick(dialog.FlameLabel(), Qt::LeftButton);
    EXPECT_EQ(modes, (std::vector<int>{0, 1}));
    QTest::mouseClick(Find<QPushButton>(1011), Qt::LeftButton);
    // The upload prompt without any upload configured offers page 5.
    desktop.messages.Answer(eMessageAnswer::Yes);
    QTest::mouseClick(Find<QPushButton>(1185), Qt::LeftButton);
    EXPECT_EQ(pages, (std::vector<int>{-1, 5}));
}

TEST_F(MainWindowTest, HelpOpensTheHelpFileOnlyWhenItIsThere)
{
    Open();
    QTest::mouseClick(Find<QPushButton>(1010), Qt::LeftButton);
    EXPECT_TRUE(desktop.opener.Opened().empty());
    kv::test::WriteFileBytes(programFolder / "Kolvane.chm", "help");
    QTest::mouseClick(Find<QPushButton>(1010), Qt::LeftButton);
    ASSERT_EQ(desktop.opener.Opened().size(), 1u);
    EXPECT_EQ(desktop.opener.Opened()[0], Utf8ToWide((programFolder / "Kolvane.chm").string()));
}

TEST_F(MainWindowTest, TheStatusLineNamesTheControlUnderThePointer)
{
    CKVMainDlg& dialog = Open();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(Find<QPushButton>(1004), &enter);
    EXPECT_EQ(dialog.StatusText(), QStringLiteral("Открыть форму просмотра и подписания актов"));
    QApplication::sendEvent(Find<QPushButton>(1013), &enter);  // no text: the line stays
    EXPECT_EQ(dialog.StatusText(), QStringLiteral("Открыть форму просмотра и подписания актов"));
    dialog.SetBannerAddressText(QStringLiteral("https://portal.example/banner"));
    QApplication::sendEvent(dialog.BannerArea(), &enter);
    EXPECT_EQ(dialog.StatusText(), QStringLiteral("https://portal.example/banner"));
    QApplication::sendEvent(&dialog, &enter);
    EXPECT_EQ(dialog.StatusText(), QString());
}

TEST(PortalSite, IsTheSchemeAndHostOfTheExchangeServer)
{
    EXPECT_EQ(PortalSiteAddress("https://portal.example:8443/api/v1/"), L"https://portal.example:8443/");
    EXPECT_EQ(PortalSiteAddress("HTTPS://portal.example"), L"https://portal.example/");
    EXPECT_EQ(PortalSiteAddress("ftp://portal.example/"), L"");
    EXPECT_EQ(PortalSiteAddress(""), L"");
}

}  // namespace
