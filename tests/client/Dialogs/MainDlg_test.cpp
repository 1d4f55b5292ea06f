// The main window's wiring, offscreen, over a database of the test's own and
// the fake portal: labels, the exchange button with its progress, the upload
// prompt answered through the fake box, the tray, the act pop-up, the
// commands through the window openers, the hand-over.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "Dialogs/Banners.h"
#include "Dialogs/MainDlg.h"
#include "Dialogs/ProgramImages.h"
#include "Dialogs/SmallViewers.h"
#include "Dialogs/WindowOpeners.h"
#include "client/Dialogs/model/MainDlgTestSupport.h"
#include "support/OtherExchangeRun.h"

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
    ASSERT_NE(dialog.ProgressDialog(), nullptr);
    // "Операция: " is the header band's text; no lone operation line below.
    EXPECT_EQ(dialog.ProgressDialog()->State()->Header(), L"Операция: ");
    EXPECT_FALSE(dialog.ProgressDialog()->findChild<QLabel*>(QStringLiteral("operation"))->isVisibleTo(dialog.ProgressDialog()));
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

// The labels an exchange fills (the accumulations, the last exchange's
// date and time) fit the width the window opened with.
TEST_F(MainWindowTest, TheWindowKeepsItsWidthThroughAnExchange)
{
    CKVMainDlg& dialog = Open();
    QCoreApplication::processEvents();
    const int width = dialog.width();
    QTest::mouseClick(Find<QPushButton>(1013), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !dialog.Model().IsBusy(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(Text(1229).isEmpty());
    EXPECT_EQ(dialog.width(), width);
    EXPECT_LE(dialog.minimumSizeHint().width(), width);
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

// "Обновить" pressed while the timer's exchange runs brings that run's
// progress forward and changes nothing else: the upload after the run stays
// silent, for what the portal asked (nothing here), with no prompt and no
// result window.
TEST_F(MainWindowTest, RefreshPressedDuringATimerExchangeStartsNoUpload)
{
    portal->SetAnswer("DataGapList", "[]");
    ConfigureCsv(0, 3);
    ConfigureCsv(1, 2);
    CKVMainDlg& dialog = Open();
    int succeeded = 0;
    QObject::connect(&dialog, &CKVMainDlg::exchangeSucceeded, [&] { ++succeeded; });
    dialog.SetTimer(1127, 0);  // the exchange timer fires
    ASSERT_TRUE(WaitFor([&] { return dialog.Model().IsBusy(); }));
    EXPECT_EQ(dialog.ProgressDialog(), nullptr);
    // The button's command (the button itself is disabled during a run).
    dialog.Model().OnExchangeNow();
    EXPECT_NE(dialog.ProgressDialog(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return succeeded == 1 && !dialog.Model().IsBusy(); }));
    dialog.Model().WaitForWorkers();
    QCoreApplication::processEvents();
    EXPECT_TRUE(portal->Uploads().Rows("Sale").empty());
    EXPECT_TRUE(portal->Uploads().Rows("Purchase").empty());
    EXPECT_TRUE(desktop.messages.Texts().empty());
    EXPECT_EQ(dialog.ProgressDialog(), nullptr);
    EXPECT_FALSE(dialog.Model().IsSilentRun());
}

// The portal cannot be reached: one box, in Russian, that names the exchange
// server and tells the one wait there was; the refresh does not log in again.
// The transfer library's texts are in the log only.
TEST_F(MainWindowTest, AnUnreachablePortalIsOneBoxNamingTheExchangeServerAfterOneLogIn)
{
    const struct {
        const char* name;
        std::string server;  // empty: the fake portal's, which does not answer
        std::wstring text;
    } cases[] = {
        {"nothing listens at its address", "https://127.0.0.1:1/",
         L"Не удалось подключиться к серверу обмена данными https://127.0.0.1:1/. Проверьте подключение к "
         L"интернету, адрес сервера и прокси-сервер в настройке программы (кнопка «Настройка»)."},
        {"it does not answer", "",
         L"Сервер обмена данными " + Utf8ToWide(portal->BaseUrl()) +
             L" не ответил за 1 с. Проверьте подключение к интернету и повторите обмен позже."},
    };
    service->m_cURL.m_TimeOut = 1;
    portal->SetFault("*", kv::fakes::FakePortal::Fault::Hang());
    const auto logIns = [this](const std::string& server) {
        const std::string log = Log();
        const std::string line = "Url=" + server + "Login,";
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++n;
        return n;
    };
    std::string server;
    services.exchangeServer = [&server] { return server; };
    CKVMainDlg& dialog = Open();
    dialog.KillTimer(1127);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server = c.server.empty() ? portal->BaseUrl() : c.server;
        const size_t shown = desktop.messages.Texts().size();
        const size_t logInsBefore = logIns(server);
        QTest::mouseClick(Find<QPushButton>(1013), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return !dialog.Model().IsBusy(); }));
        dialog.Model().WaitForWorkers();
        QCoreApplication::processEvents();
        ASSERT_EQ(desktop.messages.Texts().size(), shown + 1);
        EXPECT_EQ(desktop.messages.Texts().back(), c.text);
        EXPECT_EQ(logIns(server) - logInsBefore, 1u);
        EXPECT_EQ(portal->RequestCount("Login"), c.server.empty() ? 1u : 0u);
    }
}

// Another program's exchange run holds the data folder (its lock taken from
// outside). The window's run waits for it with the status line saying so,
// asks the portal nothing meanwhile, and runs once the other has ended. Held
// past the wait, each run of the window tells that another run holds the
// folder and that nothing was asked or sent, not that the server failed: the
// button's run in a box, the timer's run in the status line, the upload in
// its result.
TEST_F(MainWindowTest, AnotherRunOnTheDataFolderIsWaitedForWithAStatusAndToldAsSuch)
{
    const QString waiting = QString::fromStdWString(
        L"Другой обмен данными (окно программы, запуск программы с ключом -imp или другая программа с этой папкой "
        L"данных) ещё не закончился: этот обмен начнётся после него.");
    const std::wstring busy =
        L"Другой обмен данными (окно программы, запуск программы с ключом -imp или другая программа с этой папкой "
        L"данных) занимает папку данных программы и не закончился за время ожидания: данные не запрашивались и не "
        L"отправлялись. Повторите попытку позже.";
    const std::string folder = service->ExchangeLockFolder();
    ASSERT_FALSE(folder.empty());
    portal->SetAnswer("DataGapList", "[]");
    ConfigureCsv(0, 2);
    auto other = std::make_unique<kv::test::OtherExchangeRun>(folder);
    ASSERT_TRUE(other->locked);
    CKVMainDlg& dialog = Open();
    int succeeded = 0;
    QObject::connect(&dialog, &CKVMainDlg::exchangeSucceeded, [&] { ++succeeded; });

    dialog.SetTimer(1127, 0);  // the exchange timer fires
    ASSERT_TRUE(WaitFor([&] { return dialog.StatusText() == waiting; })) << dialog.StatusText().toStdString();
    QTest::qWait(200);
    EXPECT_EQ(portal->RequestCount("CompanyList"), 0u);
    EXPECT_TRUE(dialog.Model().IsBusy());
    other->End();
    ASSERT_TRUE(WaitFor([&] { return succeeded == 1 && !dialog.Model().IsBusy(); }));
    dialog.Model().WaitForWorkers();
    QCoreApplication::processEvents();
    EXPECT_GE(portal->RequestCount("CompanyList"), 1u);
    EXPECT_NE(dialog.StatusText(), waiting);
    EXPECT_TRUE(desktop.messages.Texts().empty());

    service->m_ExchangeRunWaitMs = 200;
    other = std::make_unique<kv::test::OtherExchangeRun>(folder);
    ASSERT_TRUE(other->locked);
    portal->ClearRequests();
    QTest::mouseClick(Find<QPushButton>(1013), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !dialog.Model().IsBusy(); }));
    dialog.Model().WaitForWorkers();
    QCoreApplication::processEvents();
    EXPECT_EQ(desktop.messages.Texts(), std::vector<std::wstring>{busy});

    dialog.SetTimer(1127, 0);
    ASSERT_TRUE(WaitFor([&] { return dialog.Model().IsBusy(); }));
    ASSERT_TRUE(WaitFor([&] { return !dialog.Model().IsBusy(); }));
    dialog.Model().WaitForWorkers();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.StatusText(), QString::fromStdWString(busy));
    EXPECT_EQ(desktop.messages.Texts().size(), 1u);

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
    EXPECT_NE(shownResult.find(busy), std::wstring::npos) << WideToUtf8(shownResult);
    EXPECT_EQ(shownResult.find(L"Another"), std::wstring::npos) << WideToUtf8(shownResult);
    EXPECT_TRUE(portal->Uploads().Rows("Sale").empty());
    EXPECT_EQ(portal->RequestCount("CompanyList"), 0u);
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

// The about box has a command of its own in the window, beside "Справка".
TEST_F(MainWindowTest, TheAboutBoxOpensFromAVisibleCommand)
{
    CKVMainDlg& dialog = Open();
    auto* about = Find<QPushButton>(16);
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisibleTo(&dialog));
    EXPECT_EQ(about->text(), QStringLiteral("&О проекте Колване..."));
    QWidget* opened = nullptr;
    WindowOpeners().openAbout = [&](QWidget* parent) { opened = parent; };
    QTest::mouseClick(about, Qt::LeftButton);
    EXPECT_EQ(opened, &dialog);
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

// The model's line (the documents still awaited, a failure) stays beneath
// the texts of the controls under the pointer: it comes back when the
// pointer leaves them, and it wraps within the window instead of being cut
// at its edge.
TEST_F(MainWindowTest, TheModelsLineComesBackWholeAfterThePointerCrossedAButton)
{
    CKVMainDlg& dialog = Open();
    dialog.show();
    QApplication::processEvents();
    const std::wstring awaited = L"Ещё не получены с портала документы (актов, договоров, акций): 12. Они "
                                 L"загрузятся сами при следующих обменах данными.";
    dialog.SetStatusText(awaited);
    QApplication::processEvents();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(Find<QPushButton>(1004), &enter);
    EXPECT_EQ(dialog.StatusText(), QStringLiteral("Открыть форму просмотра и подписания актов"));
    QApplication::sendEvent(&dialog, &enter);
    QApplication::processEvents();
    QLabel* line = dialog.StatusLabel();
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text().toStdWString(), awaited);
    // Whole within the window: as wide as it is at most, as tall as its
    // wrapped lines need. The text needs more than one line at this width,
    // so a line that does not wrap is cut and fails here.
    EXPECT_LE(line->geometry().right(), dialog.width());
    const QRect room = line->contentsRect();
    const QFontMetrics metrics(line->font());
    const int wrapped = metrics.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, line->text()).height();
    ASSERT_GT(wrapped, metrics.lineSpacing() + 1) << "the text fits one line: widen it";
    EXPECT_GE(room.height(), wrapped);
}

// The line tells the last exchange: a failure goes once an exchange works
// (the line then holds that exchange's own result, the documents still
// awaited, or nothing).
TEST_F(MainWindowTest, TheStatusLineTellsTheLastExchange)
{
    const std::wstring password = portalSettings.password;
    portalSettings.password = L"не тот";
    CKVMainDlg& dialog = Open();
    dialog.KillTimer(1127);
    const auto exchange = [&] {
        QTest::mouseClick(Find<QPushButton>(1013), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return !dialog.Model().IsBusy(); }));
        dialog.Model().WaitForWorkers();
        QCoreApplication::processEvents();
    };
    exchange();
    const QString refused = QString::fromUtf8(kv::fakes::FakePortal::kBadCredentials);
    ASSERT_TRUE(dialog.StatusText().startsWith(refused)) << dialog.StatusText().toStdString();

    portalSettings.password = password;
    exchange();
    EXPECT_FALSE(Text(1229).isEmpty());
    const QString text = dialog.StatusText();
    EXPECT_FALSE(text.contains(refused)) << text.toStdString();
    EXPECT_TRUE(text.isEmpty() || text.startsWith(QStringLiteral("Ещё не получены с портала документы")))
        << text.toStdString();
}

// A status of several lines makes the window taller; a shorter one gives the
// height back, down to the window's height before.
TEST_F(MainWindowTest, TheWindowGetsItsHeightBackWhenTheStatusLineShrinks)
{
    CKVMainDlg& dialog = Open();
    dialog.KillTimer(1127);
    QApplication::processEvents();
    const int height = dialog.height();
    std::wstring message;
    for (int i = 0; i < 40; ++i)
        message += L"Портал сообщил о неполадке. ";
    dialog.SetStatusText(message);
    QApplication::processEvents();
    ASSERT_GT(dialog.height(), height);
    dialog.SetStatusText(L"Короткий текст.");
    QApplication::processEvents();
    EXPECT_LT(dialog.height(), height + dialog.StatusLabel()->fontMetrics().lineSpacing() * 2);
    dialog.SetStatusText(std::wstring());
    QApplication::processEvents();
    EXPECT_EQ(dialog.height(), height);
}

// The pointer moves from a button onto the window's free area (the window
// itself gets no enter then): the button's text goes when the pointer
// leaves the button, and the model's line is back.
TEST_F(MainWindowTest, TheModelsLineComesBackWhenThePointerLeavesAButton)
{
    CKVMainDlg& dialog = Open();
    dialog.KillTimer(1127);
    QApplication::processEvents();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.SetStatusText(L"Неверный код клиента или пароль.");
    QPushButton* acts = Find<QPushButton>(1004);
    QTest::mouseMove(acts);
    QApplication::processEvents();
    ASSERT_EQ(dialog.StatusText(), QStringLiteral("Открыть форму просмотра и подписания актов"));
    // Just right of the button, inside its row of the layout: the window's
    // own area.
    const QPoint free = acts->mapTo(&dialog, QPoint(acts->width() + 2, acts->height() / 2));
    ASSERT_EQ(dialog.childAt(free), nullptr);
    QTest::mouseMove(&dialog, free);
    QApplication::processEvents();
    EXPECT_EQ(dialog.StatusText(), QStringLiteral("Неверный код клиента или пароль."));
}

// As the program builds it (banners, logo and flame attached before the
// window is laid out): every picture keeps its own size, and a larger
// window changes none of them.
TEST_F(MainWindowTest, ThePicturesKeepTheirOwnSizeInTheWindowAsTheProgramBuildsIt)
{
    QImage banner(468, 60, QImage::Format_ARGB32);
    banner.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    banner.save(&buffer, "PNG");
    g_pDataBase->exec("delete from BANNER;");
    SQLite::Statement insert(*g_pDataBase, "insert into BANNER (ID, GID, POSITION, URL_CLICK, DISPLAY_TIME, CONTENT) "
                                           "values (1, 'G1', '1', 'https://portal.example/', 1, ?)");
    insert.bind(1, bytes.constData(), static_cast<int>(bytes.size()));
    insert.exec();

    window = std::make_unique<CKVMainDlg>(services);
    CKVBannerAttachment* parts = AttachProgramParts(*window);
    window->Start(false);
    window->FlameLabel()->show();
    ASSERT_TRUE(WaitFor([&] { return parts->Banners()->CurrentPicture() != nullptr; }));
    QCoreApplication::processEvents();

    const QSize logo = ProgramImage(QStringLiteral("IDR_PNG_KOLVANE_BIG_LOGO")).size();
    const QSize flame = ProgramImage(QStringLiteral("IDR_PNG_FIRE_BIG64")).size();
    ASSERT_TRUE(logo.isValid());
    ASSERT_TRUE(flame.isValid());
    for (const QSize& size : {QSize(), QSize(1400, 1000)}) {
        if (size.isValid()) {
            window->resize(size);
            QCoreApplication::processEvents();
        }
        SCOPED_TRACE(size.width());
        EXPECT_EQ(window->LogoLabel()->size(), logo);
        EXPECT_EQ(window->LogoLabel()->pixmap().size(), logo);
        EXPECT_EQ(window->FlameLabel()->size(), flame);
        EXPECT_EQ(window->FlameLabel()->pixmap().size(), flame);
        EXPECT_EQ(parts->BannerLabel()->size(), QSize(468, 60));
        EXPECT_EQ(parts->BannerLabel()->pixmap().size(), QSize(468, 60));
        EXPECT_LE(window->BannerArea()->height(), 90);
        // The banner is whole and centred in its area.
        const QRect inArea = parts->BannerLabel()->geometry();
        EXPECT_TRUE(window->BannerArea()->rect().contains(inArea));
        EXPECT_LE(std::abs(inArea.center().x() - window->BannerArea()->rect().center().x()), 1);
    }
}

TEST(PortalSite, IsTheSchemeAndHostOfTheExchangeServer)
{
    EXPECT_EQ(PortalSiteAddress("https://portal.example:8443/api/v1/"), L"https://portal.example:8443/");
    EXPECT_EQ(PortalSiteAddress("HTTPS://portal.example"), L"https://portal.example/");
    EXPECT_EQ(PortalSiteAddress("ftp://portal.example/"), L"");
    EXPECT_EQ(PortalSiteAddress(""), L"");
}

}  // namespace
