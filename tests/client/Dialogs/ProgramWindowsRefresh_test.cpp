// The data windows' refreshes after an exchange that got no answer, as the
// program runs its windows: each refresh goes to the exchange server (the
// update service is the update job's own choice), is told in the exchange's
// Russian words while the server does not answer, and succeeds once it does.
#include <algorithm>

#include "Dialogs/model/SettingsModel.h"
#include "client/Dialogs/ProgramWindowsTestSupport.h"
#include "fakes/RawServer.h"
#include "fakes/TestPki.h"
#include "rest/KVPortalLinks.h"
#include "shared/TextConv.h"
#include "support/OtherExchangeRun.h"

#include <unistd.h>

#include <QLabel>
#include <QPushButton>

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
    const std::wstring timedOut = L"Сервер обмена данными " + Utf8ToWide(portal->BaseUrl()) +
                                  L" не ответил за 1 с. Проверьте подключение к интернету и повторите обмен позже.";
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

// The window commands that send requests to the portal, each run to its end
// over the main window as the program opens them. Company 907 (fixture) has
// a signed contract and two bank accounts (41 current, 42 not); company 908
// a contract not signed yet. Questions are answered "yes".
struct PortalCommand {
    const char* name;
    int questions;  // asked before the command is sent
    std::function<void(ProgramWindowsTest&, CKVMainDlg&)> run;
};

// Waits for the command's end; the window, whose command failed, is still
// open (it did not close as after a success), and is closed.
template <typename Window>
void WaitAndClose(Window& window)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.IsWorking(); }, 60000)) << "the command did not end";
    QTest::qWait(150);  // what a failed change does after its box
    EXPECT_TRUE(static_cast<QWidget&>(window).isVisible()) << "the window closed as after a success";
    static_cast<QDialog&>(window).reject();
}

int RowOfAccount(CKVCompanyBankAccountViewDlg& accounts, const wchar_t* account)
{
    CKVCompanyBankAccountViewGrid& grid = *accounts.GridCtrl();
    const int column = grid.Rows().GetColumnIndex(L"OperatingAccount");
    for (int row = 0; row < grid.model()->rowCount(); ++row)
        if (grid.Rows().GetCellText(row, column) == account)
            return row;
    ADD_FAILURE() << "no row of the account";
    return 0;
}

// Runs a command of the bank accounts window of company 907 on account 42.
void OnAccount42(ProgramWindowsTest& test, CKVMainDlg& main, void (CKVCompanyBankAccountViewDlg::*command)())
{
    const CKVCompanyServices services = test.CompanyServices();  // the window keeps a reference
    CKVCompanyBankAccountViewDlg accounts(&main, services, 907);
    QTimer::singleShot(0, &accounts, [&accounts, command] {
        accounts.GridCtrl()->selectRow(RowOfAccount(accounts, L"40702810000000000042"));
        QApplication::processEvents();
        (accounts.*command)();
        EXPECT_TRUE(accounts.IsWorking());
        WaitAndClose(accounts);
    });
    accounts.exec();
}

void FillAccount(CKVBankAccountAddDlg& add)
{
    add.Edit(1194)->setText(QStringLiteral("044525225"));
    add.Edit(1063)->setText(QStringLiteral("Банк"));
    add.Edit(1197)->setText(QStringLiteral("г. Москва"));
    add.Edit(1198)->setText(QStringLiteral("30101810400000000225"));
    add.Edit(1199)->setText(QStringLiteral("40702810800000000003"));
}

const PortalCommand kPortalCommands[] = {
    {"concluding a contract from the company list", 1, [](ProgramWindowsTest&, CKVMainDlg& main) {
         auto step = WhenOpen<CKVCompanyViewDlgAndSelectForEdit>([](CKVCompanyViewDlgAndSelectForEdit& list) {
             for (int row = 0; row < list.GridCtrl()->Model()->rowCount(); ++row)
                 if (list.Model().CompanyIdOfRow(row) == 908)
                     list.GridCtrl()->selectRow(row);
             QApplication::processEvents();
             list.OnConclude();
             EXPECT_TRUE(list.IsWorking());
             WaitAndClose(list);
         });
         ProgramWindowsTest::Click(main, MainDlgIds::kRequisites);
     }},
    {"the company card's contract", 1, [](ProgramWindowsTest& test, CKVMainDlg& main) {
         CKVCopmanyDlg card(&main, test.CompanyServices(), 907);
         QTimer::singleShot(0, &card, [&card] {
             card.Tab2()->OnConcludeOrTerminate();
             EXPECT_TRUE(card.IsWorking());
             WaitAndClose(card);
         });
         card.exec();
     }},
    {"saving the company card", 0, [](ProgramWindowsTest& test, CKVMainDlg& main) {
         CKVCopmanyDlg card(&main, test.CompanyServices(), 907);
         card.findChild<QLineEdit*>(QStringLiteral("1124"))->setText(QStringLiteral("г. Москва, ул. Лесная, д. 1"));
         card.findChild<QLineEdit*>(QStringLiteral("1112"))->setText(QStringLiteral("1027700000008"));
         QTimer::singleShot(0, &card, [&card] {
             card.OnSave();
             EXPECT_TRUE(card.IsWorking());
             WaitAndClose(card);
         });
         card.exec();
     }},
    {"adding a bank account", 0, [](ProgramWindowsTest& test, CKVMainDlg& main) {
         const CKVCompanyServices services = test.CompanyServices();
         CKVBankAccountAddDlg add(&main, services, 907);
         FillAccount(add);
         QTimer::singleShot(0, &add, [&add] {
             add.OnSave();
             EXPECT_TRUE(add.IsWorking());
             WaitAndClose(add);
         });
         EXPECT_EQ(add.exec(), QDialog::Rejected);
         // What was typed is still there to be sent again.
         EXPECT_EQ(add.Edit(1199)->text(), QStringLiteral("40702810800000000003"));
     }},
    {"finding a bank by its BIC", 0, [](ProgramWindowsTest& test, CKVMainDlg& main) {
         const CKVCompanyServices services = test.CompanyServices();
         CKVBankAccountAddDlg add(&main, services, 907);
         add.Edit(1194)->setText(QStringLiteral("044525225"));
         QTimer::singleShot(0, &add, [&add] {
             add.OnFillByBic();
             EXPECT_TRUE(add.IsWorking());
             WaitAndClose(add);
         });
         add.exec();
     }},
    {"deleting a bank account", 1, [](ProgramWindowsTest& test, CKVMainDlg& main) {
         OnAccount42(test, main, &CKVCompanyBankAccountViewDlg::OnDelete);
     }},
    {"making a bank account the current one", 0, [](ProgramWindowsTest& test, CKVMainDlg& main) {
         OnAccount42(test, main, &CKVCompanyBankAccountViewDlg::OnMakeCurrent);
     }},
    {"the settings' password change", 0, [](ProgramWindowsTest&, CKVMainDlg& main) {
         auto step = WhenOpen<CKVSettingsDlg>([](CKVSettingsDlg& settings) {
             auto change = WhenOpen<CKVChangePwd>([](CKVChangePwd& dialog) {
                 for (int id : {1729, 1731, 1733})
                     dialog.findChild<QLineEdit*>(QString::number(id))->setText(QStringLiteral("пароль"));
                 ProgramWindowsTest::Click(dialog, CKVChangePwd::kChange);
             });
             ProgramWindowsTest::Click(settings, 1736);
             EXPECT_TRUE(settings.IsBusy());
             EXPECT_TRUE(QTest::qWaitFor([&] { return !settings.IsBusy(); }, 60000)) << "the command did not end";
             static_cast<QDialog&>(settings).reject();
         });
         ProgramWindowsTest::Click(main, MainDlgIds::kSettings);
     }},
};

std::string Joined(const std::vector<std::wstring>& boxes)
{
    std::string text = "boxes:";
    for (const std::wstring& box : boxes)
        text += "\n[" + WideToUtf8(box) + "]";
    return text;
}

class ProgramWindowsPortalCommands : public ProgramWindowsRefresh {
protected:
    void SetUp() override
    {
        ProgramWindowsRefresh::SetUp();
        g_pDataBase->exec(R"(
insert into CompanyList (IdCompany, Name, IsEntity, Tin, Trrc, IdTaxSystem)
values (908, 'ООО Василёк', 1, '7707083893', '770701001', 2);
insert into ProdContractList (GuidProdContract, IdCompany, IsSigned, IsRead, OperationDate)
values ('C908', 908, 0, 1, 1);
insert into BankDetails (IdBankDetails, IdCompany, Bic, OperatingAccount, IsCurrent, RowVer)
values (41, 907, '044525225', '40702810000000000041', 1, 401),
       (42, 907, '044525225', '40702810000000000042', 0, 402);
)");
    }
    void Run(const PortalCommand& command, CKVMainDlg& main)
    {
        for (int i = 0; i < command.questions; ++i)
            desktop.messages.Answer(kv::platform::eMessageAnswer::Yes);
        command.run(*this, main);
    }
};

// Nothing listens at the exchange server's address: every window command that
// sends requests to the portal tells it in the exchange's Russian words; the
// transfer library's English is in the log only.
TEST_F(ProgramWindowsPortalCommands, AnUnreachableExchangeServerIsToldInRussianByEveryCommand)
{
    const std::wstring unreachable =
        L"Не удалось подключиться к серверу обмена данными https://127.0.0.1:1/. Проверьте подключение к интернету, "
        L"адрес сервера и прокси-сервер в настройке программы (кнопка «Настройка»).";
    edi->settings->ExchangeServers = {L"https://127.0.0.1:1/"};
    edi->settings->SaveExchangeServers();
    RunProgram([&](CKVMainDlg& main) {
        main.KillTimer(MainDlgIds::kExchangeTimer);
        Exchange(main);
        for (const PortalCommand& command : kPortalCommands) {
            SCOPED_TRACE(command.name);
            const size_t shown = desktop.messages.Texts().size();
            Run(command, main);
            const std::vector<std::wstring> boxes = BoxesSince(shown);
            EXPECT_EQ(std::count(boxes.begin(), boxes.end(), unreachable), 1) << Joined(boxes);
            for (const std::wstring& box : boxes) {
                EXPECT_EQ(box.find(L"connect"), std::wstring::npos) << WideToUtf8(box);
                EXPECT_EQ(box.find(L"ErrorMessage="), std::wstring::npos) << WideToUtf8(box);
            }
        }
    });
    EXPECT_NE(Log().find("Couldn't connect to server"), std::string::npos);
}

// The portal answers, with an error of its own: the command's box keeps the
// portal's text (an answer is not a silent server).
TEST_F(ProgramWindowsPortalCommands, APortalErrorIsToldWithThePortalsOwnText)
{
    RunProgram([&](CKVMainDlg& main) {
        main.KillTimer(MainDlgIds::kExchangeTimer);
        portal->SetFault(Service::kPortal, "*",
                         FakePortal::Fault::Http(500, R"({"Message":"Портал на обслуживании","Code":17})"));
        for (const PortalCommand& command : kPortalCommands) {
            SCOPED_TRACE(command.name);
            const size_t shown = desktop.messages.Texts().size();
            Run(command, main);
            const std::vector<std::wstring> boxes = BoxesSince(shown);
            EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(),
                                    [](const std::wstring& box) {
                                        return box.find(L"Портал на обслуживании") != std::wstring::npos;
                                    }),
                      1)
                << Joined(boxes);
        }
    });
}

// A LAN client whose server refuses every log-in.
class RefusingLanClient : public IKVNetClientLink {
public:
    bool UpdateSettings(CKVNetUpdateSettings&) override { return false; }
    bool FilesListUpdate(CKVUpdateFilesInfo&) override { return false; }
    bool DownloadFile(const std::string&, uint64_t, std::vector<uint8_t>&) override { return false; }
    bool LogIn() override { return false; }
    bool LogOut() override { return true; }
    void Disconnect() override {}
    void Abort() override {}
    bool IsLoggedIn() const override { return false; }
    bool GetServerDBDateTime(uint64_t&, std::string&) override { return false; }
    std::unique_ptr<IKVNetTableSync> MakeTableSync() override { return nullptr; }
};

// A failure the user may meet: how it is brought about (with the exchange
// server's address to use, empty for the fake portal's), and the one box
// every data window's refresh and every command shows for it.
struct FailureCase {
    const char* name;
    std::function<std::string()> arrange;
    std::function<std::wstring(const std::wstring& server)> box;
};

// Every failure of a portal request, through every data window's refresh
// and every window command: one box, in Russian, with no text of the
// transfer library or of the server's page; no window closes as after a
// success.
TEST_F(ProgramWindowsPortalCommands, EveryFailureIsOneRussianBoxInEveryWindowAndCommand)
{
    using Fault = FakePortal::Fault;
    using Behaviour = kv::fakes::RawServer::Behaviour;
    const kv::fakes::TestPki trusted = kv::fakes::TestPkiFiles(m_dir / "pki");
    std::filesystem::create_directories(m_dir / "foreign");
    const kv::fakes::TestPki foreign = kv::fakes::MakeTestPki(m_dir / "foreign", "Unknown Test CA");
    kv::fakes::RawServer untrusted("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ntrue", foreign.serverCert,
                                   foreign.serverKey);
    kv::fakes::RawServer resetting(Behaviour::kResetOnFirstBytes, trusted.serverCert, trusted.serverKey);
    kv::fakes::RawServer resettingAfterHandshake(Behaviour::kResetAfterHandshake, trusted.serverCert,
                                                 trusted.serverKey);
    RefusingLanClient lan;
    const auto ended = [](const std::wstring& server) {
        return L"Сервер обмена данными " + server + L" разорвал соединение. Повторите попытку позже.";
    };
    const std::vector<FailureCase> cases = {
        {"an HTTP error with an empty body",
         [&] {
             portal->SetFault(Service::kPortal, "*", Fault::Http(503, ""));
             return std::string();
         },
         [](const std::wstring& server) {
             return L"Сервер обмена данными " + server + L" ответил ошибкой 503. Повторите попытку позже.";
         }},
        {"a gateway's page",
         [&] {
             portal->SetFault(Service::kPortal, "*",
                              Fault::Http(502, "<html><head><title>502 Bad Gateway</title></head>"
                                               "<body><center><h1>502 Bad Gateway</h1></center></body></html>"));
             return std::string();
         },
         [](const std::wstring& server) {
             return L"Сервер обмена данными " + server + L" ответил ошибкой 502. Повторите попытку позже.";
         }},
        {"a connection reset during the handshake", [&] { return resetting.Url(); }, ended},
        {"a connection reset after the handshake (broken pipe)", [&] { return resettingAfterHandshake.Url(); },
         ended},
        {"an untrusted certificate", [&] { return untrusted.Url(); },
         [](const std::wstring& server) {
             return L"Сертификат сервера обмена данными " + server +
                    L" не является доверенным: защищённое соединение не установлено. Проверьте адрес сервера в "
                    L"настройке программы (кнопка «Настройка»).";
         }},
        {"a closed port", [] { return std::string("https://127.0.0.1:1/"); },
         [](const std::wstring& server) {
             return L"Не удалось подключиться к серверу обмена данными " + server +
                    L". Проверьте подключение к интернету, адрес сервера и прокси-сервер в настройке программы "
                    L"(кнопка «Настройка»).";
         }},
        {"the portal's own message",
         [&] {
             portal->SetFault(Service::kPortal, "*",
                              Fault::Http(500, R"({"Message":"Портал на обслуживании до 10:00","Code":17})"));
             return std::string();
         },
         [](const std::wstring&) { return std::wstring(L"Портал на обслуживании до 10:00"); }},
        {"a LAN log-in refused",
         [&] {
             portalSettings.netClientActive = true;
             g_pNetClient = &lan;
             return std::string();
         },
         [](const std::wstring&) {
             return std::wstring(L"Не удалось войти на сервер локальной сети. Проверьте, что программа на сервере "
                                 L"запущена и доступна, и настройку клиента локальной сети в настройке программы "
                                 L"(кнопка «Настройка»).");
         }},
        // Last: the fake holds the unanswered requests until it stops.
        {"no answer in time",
         [&] {
             service->m_cURL.m_TimeOut = 1;
             portal->SetFault(Service::kPortal, "*", Fault::Hang());
             return std::string();
         },
         [](const std::wstring& server) {
             return L"Сервер обмена данными " + server +
                    L" не ответил за 1 с. Проверьте подключение к интернету и повторите обмен позже.";
         }},
    };
    struct Step {
        const char* name;
        std::function<void(CKVMainDlg&)> run;
    };
    std::vector<Step> runs;
    for (const DataWindow& window : kDataWindows)
        runs.push_back({window.name, [this, &window](CKVMainDlg& main) { window.refresh(*this, main); }});
    for (const PortalCommand& command : kPortalCommands)
        runs.push_back({command.name, [this, &command](CKVMainDlg& main) { Run(command, main); }});

    struct Unlink {
        ~Unlink() { g_pNetClient = nullptr; }
    } unlink;
    RunProgram([&](CKVMainDlg& main) {
        main.KillTimer(MainDlgIds::kExchangeTimer);
        for (const FailureCase& failure : cases) {
            SCOPED_TRACE(failure.name);
            std::string server = failure.arrange();
            if (server.empty())
                server = portal->BaseUrl();
            edi->settings->ExchangeServers = {Utf8ToWide(server)};
            edi->settings->SaveExchangeServers();
            service->SetExchangeServerUrl(server);
            service->ApplyProxySettings();
            const std::wstring expected = failure.box(Utf8ToWide(server));
            for (const Step& run : runs) {
                // A LAN client does not save the card: nothing is sent.
                if (g_pNetClient && std::string(run.name) == "saving the company card")
                    continue;
                SCOPED_TRACE(run.name);
                const size_t shown = desktop.messages.Texts().size();
                run.run(main);
                const std::vector<std::wstring> boxes = BoxesSince(shown);
                std::wstring wanted = expected;
                // A password change these leave without an answer of the
                // portal's own (a gateway's 502, a connection ended after it
                // went out) has an unknown outcome; the log-ins that would
                // tell fail the same way.
                const std::string name = failure.name;
                if ((name == "a gateway's page" || name == "a connection reset after the handshake (broken pipe)") &&
                    std::string(run.name) == "the settings' password change") {
                    CKVPasswordChangeResult unknown;
                    unknown.outcome = CKVPasswordChangeResult::eOutcome::kUnknown;
                    unknown.cause = expected;
                    wanted = PasswordChangeOutcomeText(unknown, false);
                }
                EXPECT_EQ(std::count(boxes.begin(), boxes.end(), wanted), 1) << Joined(boxes);
                for (std::wstring box : boxes) {
                    EXPECT_FALSE(box.empty());
                    // Nothing but the server's address is in Latin letters.
                    for (size_t at = box.find(Utf8ToWide(server)); at != std::wstring::npos;
                         at = box.find(Utf8ToWide(server)))
                        box.erase(at, server.size());
                    EXPECT_EQ(std::count_if(box.begin(), box.end(),
                                            [](wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }),
                              0)
                        << WideToUtf8(box);
                }
            }
            portal->ClearFaults();
            service->m_cURL.m_TimeOut = 10;
            portalSettings.netClientActive = false;
            g_pNetClient = nullptr;
            service->ApplyProxySettings();
        }
    });
}

// The portal took the card, but the program's copy could not be refreshed
// from it: the save is told as done, with the refresh's failure and its
// cause, and the card closes as saved.
TEST_F(ProgramWindowsPortalCommands, ACardSaveWhoseRefreshFailsIsToldAsSavedWithTheRefreshsCause)
{
    const std::wstring told = L"Реквизиты контрагента сохранены на портале. Сохранять снова не нужно. Обновить "
                              L"данные программы после этого не удалось: Сервер обмена данными " +
                              Utf8ToWide(portal->BaseUrl()) +
                              L" ответил ошибкой 503. Повторите обновление данных позже; они будут обновлены и при "
                              L"следующем обмене.";
    RunProgram([&](CKVMainDlg& main) {
        main.KillTimer(MainDlgIds::kExchangeTimer);
        portal->SetFault(Service::kPortal, "CompanyList", FakePortal::Fault::Http(503, ""));
        const size_t shown = desktop.messages.Texts().size();
        CKVCopmanyDlg card(&main, CompanyServices(), 907);
        card.findChild<QLineEdit*>(QStringLiteral("1124"))->setText(QStringLiteral("г. Москва, ул. Лесная, д. 1"));
        card.findChild<QLineEdit*>(QStringLiteral("1112"))->setText(QStringLiteral("1027700000008"));
        QTimer::singleShot(0, &card, [&card] { card.OnSave(); });
        EXPECT_EQ(card.exec(), int(QDialog::Accepted));
        const std::vector<std::wstring> boxes = BoxesSince(shown);
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), told), 1) << Joined(boxes);
        portal->ClearFaults();
    });
}

// Another program's exchange run holds the data folder past the wait: every
// data window's refresh tells that another run holds the folder and that
// nothing was asked or sent, in Russian, and asks the portal nothing but
// its log-in and log-out; the card the portal took is told as saved, with
// that as the cause of the refresh that failed.
TEST_F(ProgramWindowsPortalCommands, AnotherRunHoldingTheDataFolderIsToldAsSuchByEveryRefresh)
{
    const std::wstring busy =
        L"Другой обмен данными (окно программы, запуск программы с ключом -imp или другая программа с этой папкой "
        L"данных) занимает папку данных программы и не закончился за время ожидания: данные не запрашивались и не "
        L"отправлялись. Повторите попытку позже.";
    kv::test::OtherExchangeRun other(service->ExchangeLockFolder());
    ASSERT_TRUE(other.locked);
    service->m_ExchangeRunWaitMs = 200;
    RunProgram([&](CKVMainDlg& main) {
        main.KillTimer(MainDlgIds::kExchangeTimer);
        for (const DataWindow& window : kDataWindows) {
            SCOPED_TRACE(window.name);
            const size_t shown = desktop.messages.Texts().size();
            portal->ClearRequests();
            window.refresh(*this, main);
            EXPECT_EQ(BoxesSince(shown), std::vector<std::wstring>{busy});
            for (const auto& request : portal->Requests(Service::kPortal))
                EXPECT_TRUE(request.path == "/Login" || request.path == "/Logout") << request.target;
        }

        const size_t shown = desktop.messages.Texts().size();
        CKVCopmanyDlg card(&main, CompanyServices(), 907);
        card.findChild<QLineEdit*>(QStringLiteral("1124"))->setText(QStringLiteral("г. Москва, ул. Лесная, д. 1"));
        card.findChild<QLineEdit*>(QStringLiteral("1112"))->setText(QStringLiteral("1027700000008"));
        QTimer::singleShot(0, &card, [&card] { card.OnSave(); });
        EXPECT_EQ(card.exec(), int(QDialog::Accepted));
        // The busy text's own advice to try again gives way to the refresh's.
        const std::wstring busyCause = busy.substr(0, busy.rfind(L" Повторите попытку позже."));
        EXPECT_EQ(BoxesSince(shown),
                  std::vector<std::wstring>{L"Реквизиты контрагента сохранены на портале. Сохранять снова не нужно. "
                                            L"Обновить данные программы после этого не удалось: " +
                                            busyCause +
                                            L" Повторите обновление данных позже; они будут обновлены и при "
                                            L"следующем обмене."});
        EXPECT_EQ(portal->RequestCount(Service::kPortal, "CompanyList"), 0u);
    });
}

// A lock file of another user in the data folder: every data window's
// refresh tells the data folder's lock (nothing was sent), not a request to
// the exchange server that failed, and asks the portal no data.
TEST_F(ProgramWindowsPortalCommands, ALockFileOfAnotherUserIsToldAsTheDataFoldersLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another user needs root to make";
    const std::wstring locked =
        L"Файл блокировки обмена данными kolvane-exchange.lock в папке данных программы не удалось открыть или "
        L"занять (например, он принадлежит другому пользователю): данные не запрашивались и не отправлялись. "
        L"Удалите этот файл из папки данных программы и повторите попытку. Подробности записаны в журнал программы.";
    const std::filesystem::path lockFile =
        std::filesystem::path(service->ExchangeLockFolder()) / CExchangeRunLock::kFileName;
    kv::test::WriteFileBytes(lockFile, "");
    ASSERT_EQ(::chown(lockFile.c_str(), 65534, 65534), 0);
    RunProgram([&](CKVMainDlg& main) {
        main.KillTimer(MainDlgIds::kExchangeTimer);
        for (const DataWindow& window : kDataWindows) {
            SCOPED_TRACE(window.name);
            const size_t shown = desktop.messages.Texts().size();
            portal->ClearRequests();
            window.refresh(*this, main);
            EXPECT_EQ(BoxesSince(shown), std::vector<std::wstring>{locked});
            for (const auto& request : portal->Requests(Service::kPortal))
                EXPECT_TRUE(request.path == "/Login" || request.path == "/Logout") << request.target;
        }
    });
}

// While a window's refresh waits for another program's exchange run, the
// acts and the counterparties windows say so beside "Закрыть", which closes
// the window then: its run stops waiting and asks the portal for no data.
TEST_F(ProgramWindowsRefresh, AWindowWaitingForAnotherRunSaysSoAndCloses)
{
    kv::test::OtherExchangeRun other(service->ExchangeLockFolder());
    ASSERT_TRUE(other.locked);
    // Far longer than the test waits for the window to close.
    service->m_ExchangeRunWaitMs = 20000;
    struct Waiting {
        const char* name;
        int closeId;
        std::function<void(ProgramWindowsRefresh&, CKVMainDlg&, std::function<void(CKVDataWindow&)>)> open;
    };
    const Waiting windows[] = {
        {"acts", 1279,
         [](ProgramWindowsRefresh&, CKVMainDlg& main, std::function<void(CKVDataWindow&)> step) {
             auto opened = WhenOpen<CKVActsDlg>([step](CKVActsDlg& acts) {
                 acts.OnRefresh();
                 step(acts);
             });
             ProgramWindowsTest::Click(main, MainDlgIds::kActs);
         }},
        {"company list", 1222,
         [](ProgramWindowsRefresh&, CKVMainDlg& main, std::function<void(CKVDataWindow&)> step) {
             auto opened = WhenOpen<CKVCompanyViewDlgAndSelectForEdit>(
                 [step](CKVCompanyViewDlgAndSelectForEdit& list) {
                     list.OnRefresh();
                     step(list);
                 });
             ProgramWindowsTest::Click(main, MainDlgIds::kRequisites);
         }},
    };
    RunProgram([&](CKVMainDlg& main) {
        main.KillTimer(MainDlgIds::kExchangeTimer);
        for (const Waiting& window : windows) {
            SCOPED_TRACE(window.name);
            portal->ClearRequests();
            bool closedByButton = false;
            window.open(*this, main, [&](CKVDataWindow& dialog) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.TellsExchangeRunWait(); }, 10000));
                auto* text = dialog.findChild<QLabel*>(QStringLiteral("exchange-run-wait"));
                EXPECT_TRUE(text && text->isVisible());
                if (text)
                    EXPECT_EQ(text->text().toStdWString(), ExchangeRunWaitText());
                auto* close = dialog.findChild<QPushButton*>(QString::number(window.closeId));
                EXPECT_TRUE(close && close->isEnabled());
                if (close)
                    QTest::mouseClick(close, Qt::LeftButton);
                closedByButton = !dialog.isVisible();
                if (!closedByButton) {
                    // Let the window end all the same.
                    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.IsWorking(); }, 60000));
                    static_cast<QDialog&>(dialog).reject();
                }
            });
            EXPECT_TRUE(closedByButton);
            // The run stopped its wait when the window went; it asked for no data.
            EXPECT_EQ(service->LastFailure().kind, CKVPortalFailure::eKind::kStopped);
            for (const auto& request : portal->Requests(Service::kPortal))
                EXPECT_TRUE(request.path == "/Login" || request.path == "/Logout") << request.target;
        }
    });
}

// The main window's exchange tells each step's own result: the data
// exchange's failure first, naming the exchange server; the program update
// only when it failed, naming the update service, while the exchange that
// succeeded is reported as done.
TEST_F(ProgramWindowsRefresh, TheMainExchangeTellsEachStepsOwnResult)
{
    using Fault = FakePortal::Fault;
    const std::wstring exchange =
        L"Сервер обмена данными " + Utf8ToWide(portal->BaseUrl()) + L" ответил ошибкой 503. Повторите попытку позже.";
    const std::wstring update = Utf8ToWide(portal->UpdateServiceBaseUrl());
    RunProgram([&](CKVMainDlg& main) {
        main.KillTimer(MainDlgIds::kExchangeTimer);
        int succeeded = 0;
        QObject::connect(&main, &CKVMainDlg::exchangeSucceeded, &main, [&succeeded] { ++succeeded; });

        portal->SetFault(Service::kPortal, "*", Fault::Http(503, ""));
        size_t before = desktop.messages.Texts().size();
        Exchange(main);
        EXPECT_EQ(BoxesSince(before), std::vector<std::wstring>{exchange});
        EXPECT_EQ(succeeded, 0);
        portal->ClearFaults();

        service->m_cURL.m_TimeOut = 1;
        portal->SetFault(Service::kUpdate, "*", Fault::Hang());
        before = desktop.messages.Texts().size();
        Exchange(main);
        EXPECT_EQ(BoxesSince(before),
                  std::vector<std::wstring>{L"При подключении к серверу обновлений произошла ошибка. Сервер обновлений " +
                                            update +
                                            L" не ответил за 1 с. Проверьте подключение к интернету и повторите "
                                            L"попытку позже."});
        EXPECT_EQ(succeeded, 1);
        portal->ClearFaults();
        service->m_cURL.m_TimeOut = 10;

        portal->StopUpdateService();
        before = desktop.messages.Texts().size();
        Exchange(main);
        EXPECT_EQ(BoxesSince(before),
                  std::vector<std::wstring>{L"При подключении к серверу обновлений произошла ошибка. Не удалось "
                                            L"подключиться к серверу обновлений " +
                                            update +
                                            L". Проверьте подключение к интернету и прокси-сервер в настройке "
                                            L"программы (кнопка «Настройка»)."});
        EXPECT_EQ(succeeded, 2);
    });
}

// A full disk during the main exchange: one box that names the cause, not
// the exchange server (the disk is full as SQLite meets it: no page more).
TEST_F(ProgramWindowsRefresh, TheMainExchangeOnAFullDiskNamesTheFullDisk)
{
    RunProgram([&](CKVMainDlg& main) {
        main.KillTimer(MainDlgIds::kExchangeTimer);
        int succeeded = 0;
        QObject::connect(&main, &CKVMainDlg::exchangeSucceeded, &main, [&succeeded] { ++succeeded; });
        g_pDataBase->exec("PRAGMA wal_checkpoint(TRUNCATE);");
        g_pDataBase->exec("VACUUM;");
        const int64_t pages = g_pDataBase->execAndGet("PRAGMA page_count;").getInt64();
        g_pDataBase->exec("PRAGMA max_page_count = " + std::to_string(pages) + ";");
        const size_t before = desktop.messages.Texts().size();
        Exchange(main);
        g_pDataBase->exec("PRAGMA max_page_count = 1073741823;");
        const std::vector<std::wstring> boxes = BoxesSince(before);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find(L"на диске не осталось места"), std::wstring::npos) << WideToUtf8(boxes[0]);
        EXPECT_EQ(boxes[0].find(L"Сервер обмена данными"), std::wstring::npos) << WideToUtf8(boxes[0]);
        EXPECT_EQ(succeeded, 0);
    });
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
