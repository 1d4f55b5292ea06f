// The data windows' refreshes after an exchange that got no answer, as the
// program runs its windows: each refresh goes to the exchange server (the
// update service is the update job's own choice), is told in the exchange's
// Russian words while the server does not answer, and succeeds once it does.
#include "client/Dialogs/ProgramWindowsTestSupport.h"

namespace {

using kv::fakes::FakePortal;
using kv::test::ProgramWindowsTest;
using kv::test::WhenOpen;
using Service = FakePortal::Service;

// Opens a data window over the main window as the program does, runs its
// refresh to the end and closes it.
struct DataWindow {
    const char* name;
    std::function<void(ProgramWindowsTest&, CKVMainDlg&)> refresh;
};

template <typename Window>
void RefreshAndClose(Window& window)
{
    window.OnRefresh();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.IsWorking(); }, 60000)) << "the refresh did not end";
    static_cast<QDialog&>(window).reject();
}

const DataWindow kDataWindows[] = {
    {"acts", [](ProgramWindowsTest&, CKVMainDlg& main) {
         auto step = WhenOpen<CKVActsDlg>([](CKVActsDlg& acts) { RefreshAndClose(acts); });
         ProgramWindowsTest::Click(main, MainDlgIds::kActs);
     }},
    {"company list", [](ProgramWindowsTest&, CKVMainDlg& main) {
         auto step = WhenOpen<CKVCompanyViewDlgAndSelectForEdit>(
             [](CKVCompanyViewDlgAndSelectForEdit& list) { RefreshAndClose(list); });
         ProgramWindowsTest::Click(main, MainDlgIds::kRequisites);
     }},
    {"company card", [](ProgramWindowsTest& test, CKVMainDlg& main) {
         CKVCopmanyDlg card(&main, test.CompanyServices(), 907);
         QTimer::singleShot(0, &card, [&card] { RefreshAndClose(card); });
         card.exec();
     }},
    {"bank accounts", [](ProgramWindowsTest& test, CKVMainDlg& main) {
         const CKVCompanyServices services = test.CompanyServices();  // the window keeps a reference
         CKVCompanyBankAccountViewDlg accounts(&main, services, 907);
         QTimer::singleShot(0, &accounts, [&accounts] { RefreshAndClose(accounts); });
         accounts.exec();
     }},
    {"bonuses", [](ProgramWindowsTest&, CKVMainDlg& main) {
         auto step = WhenOpen<CKVBonusViewDlg>([](CKVBonusViewDlg& bonuses) {
             bool handled = false;
             QObject::connect(&bonuses, &CKVBonusViewDlg::refreshHandled, &bonuses, [&handled] { handled = true; });
             bonuses.OnRefresh();
             EXPECT_TRUE(QTest::qWaitFor([&] { return handled && !bonuses.IsBusy(); }, 60000))
                 << "the refresh did not end";
             static_cast<QDialog&>(bonuses).reject();
         });
         ProgramWindowsTest::Click(main, MainDlgIds::kBonuses);
     }},
};

class ProgramWindowsRefresh : public ProgramWindowsTest {
protected:
    // Clicks "Обновить" of the main window and waits for the exchange's end.
    void Exchange(CKVMainDlg& main)
    {
        Click(main, MainDlgIds::kExchange);
        ASSERT_TRUE(QTest::qWaitFor([&] { return main.Model().IsBusy(); }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !main.Model().IsBusy(); }, 60000));
        QCoreApplication::processEvents();
    }
    // The boxes shown since `from`.
    std::vector<std::wstring> BoxesSince(size_t from) const
    {
        const std::vector<std::wstring> texts = desktop.messages.Texts();
        return from < texts.size() ? std::vector<std::wstring>(texts.begin() + static_cast<long>(from), texts.end())
                                   : std::vector<std::wstring>();
    }
};

// The exchange server does not answer the exchange's log-in: every data
// window's refresh asks the exchange server again (not the update service)
// and tells the failure as the exchange does; once the server answers, each
// refresh succeeds there without a box.
TEST_F(ProgramWindowsRefresh, AfterAnUnansweredExchangeEveryDataWindowRefreshesAtTheExchangeServer)
{
    const std::wstring timedOut = L"Сервер не ответил за 1 с. Проверьте подключение к интернету и повторите обмен позже.";
    service->m_cURL.m_TimeOut = 1;
    portal->SetFault(Service::kPortal, "*", FakePortal::Fault::Hang());
    RunProgram([&](CKVMainDlg& main) {
        main.KillTimer(MainDlgIds::kExchangeTimer);
        const size_t before = desktop.messages.Texts().size();
        Exchange(main);
        ASSERT_EQ(BoxesSince(before), std::vector<std::wstring>{timedOut});

        for (const DataWindow& window : kDataWindows) {
            SCOPED_TRACE(std::string(window.name) + ", the server does not answer");
            const size_t shown = desktop.messages.Texts().size();
            portal->ClearRequests();
            window.refresh(*this, main);
            EXPECT_EQ(BoxesSince(shown), std::vector<std::wstring>{timedOut});
            EXPECT_EQ(portal->RequestCount(Service::kPortal, "Login"), 1u);
            EXPECT_TRUE(portal->Requests(Service::kUpdate).empty());
        }

        portal->ClearFaults();
        service->m_cURL.m_TimeOut = 10;
        for (const DataWindow& window : kDataWindows) {
            SCOPED_TRACE(std::string(window.name) + ", the server answers");
            const size_t shown = desktop.messages.Texts().size();
            portal->ClearRequests();
            window.refresh(*this, main);
            EXPECT_EQ(BoxesSince(shown), std::vector<std::wstring>{});
            EXPECT_EQ(portal->RequestCount(Service::kPortal, "Login"), 1u);
            EXPECT_EQ(portal->RequestCount(Service::kPortal, "Logout"), 1u);
            EXPECT_TRUE(portal->Requests(Service::kUpdate).empty());
            EXPECT_TRUE(portal->Misdirected().empty());
        }
        EXPECT_EQ(portal->OpenSessionCount(), 0u);
    });
}

// Nothing listens at the exchange server's address: each data window's box
// names the server in Russian, as the exchange's does; the transfer library's
// English is in the log only.
TEST_F(ProgramWindowsRefresh, AnUnreachableExchangeServerIsToldInRussianByEveryDataWindow)
{
    const std::wstring unreachable =
        L"Не удалось подключиться к серверу обмена данными https://127.0.0.1:1/. Проверьте подключение к интернету, "
        L"адрес сервера и прокси-сервер в настройке программы (кнопка «Настройка»).";
    edi->settings->ExchangeServers = {L"https://127.0.0.1:1/"};
    edi->settings->SaveExchangeServers();
    RunProgram([&](CKVMainDlg& main) {
        main.KillTimer(MainDlgIds::kExchangeTimer);
        const size_t before = desktop.messages.Texts().size();
        Exchange(main);
        ASSERT_EQ(BoxesSince(before), std::vector<std::wstring>{unreachable});
        for (const DataWindow& window : kDataWindows) {
            SCOPED_TRACE(window.name);
            const size_t shown = desktop.messages.Texts().size();
            window.refresh(*this, main);
            EXPECT_EQ(BoxesSince(shown), std::vector<std::wstring>{unreachable});
        }
    });
    EXPECT_NE(Log().find("Couldn't connect to server"), std::string::npos);
}

// The bonus view cannot be opened when the database refuses to rebuild its
// tables: one box that says so in Russian, its reason joined once.
TEST_F(ProgramWindowsRefresh, AnOpenerTheDatabaseRefusesIsOneBoxInRussian)
{
    RunProgram([&](CKVMainDlg& main) {
        main.KillTimer(MainDlgIds::kExchangeTimer);
        const size_t before = desktop.messages.Texts().size();
        g_pDataBase->exec("PRAGMA query_only = 1;");
        Click(main, MainDlgIds::kBonuses);
        g_pDataBase->exec("PRAGMA query_only = 0;");
        EXPECT_EQ(BoxesSince(before),
                  std::vector<std::wstring>{L"Не удалось открыть накопления: база данных программы открыта только для "
                                            L"чтения (нет права записи в папку данных программы или в её файл). "
                                            L"Подробности записаны в журнал программы."});
    });
}

}  // namespace
