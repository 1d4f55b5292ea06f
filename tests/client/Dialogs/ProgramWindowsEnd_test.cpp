// The program ends (as an end signal ends it) while a window's worker runs:
// the windows run as the program runs them (RunProgramWindows over the
// application's services, the windows opened over the main window), and
// when the event loop has ended every worker has ended with it; a signing
// the document service made is recorded; an exchange still logs out. The
// services are torn down afterwards, as the application's teardown does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <dirent.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "Dialogs/ActsDlg.h"
#include "Dialogs/BankAccountDlgs.h"
#include "Dialogs/BonusViewDlg.h"
#include "Dialogs/CompanyDlg.h"
#include "Dialogs/CompanyViewDlg.h"
#include "Dialogs/MainDlg.h"
#include "Dialogs/SettingsDlg.h"
#include "Dialogs/WindowOpeners.h"
#include "Dialogs/model/PortalRunGuard.h"
#include "app/KolvaneApp.h"
#include "client/Dialogs/acts/ActsTestSupport.h"
#include "client/Dialogs/model/MainDlgTestSupport.h"
#include "fakes/FakeBankServices.h"
#include "rest/CurlWrapper.h"

namespace {

using kv::fakes::FakePortal;
using kv::fakes::FakeSbis;

std::string ThreadName(const std::string& commFile)
{
    std::ifstream in(commFile);
    std::string name;
    std::getline(in, name);
    return name;
}

// The threads of the process without a name of their own: the ones
// std::thread starts (they keep the name of the thread that started them,
// while Qt names its threads). The fakes' servers start theirs beforehand.
size_t UnnamedThreads()
{
    const std::string own = ThreadName("/proc/self/comm");
    size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            count += ThreadName(std::string("/proc/self/task/") + entry->d_name + "/comm") == own ? 1 : 0;
        }
        ::closedir(tasks);
    }
    return count;
}

// Runs `step` on the first modal window of type T once it is open (at most
// once); the timer goes with the returned handle.
template <typename T>
std::unique_ptr<QTimer> WhenOpen(std::function<void(T&)> step)
{
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(10);
    QTimer* raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, raw, [raw, step] {
        if (auto* window = dynamic_cast<T*>(QApplication::activeModalWidget())) {
            raw->stop();
            step(*window);
        }
    });
    timer->start();
    return timer;
}

class ProgramWindowsEnd : public kv::test::MainDlgTest {
public:
    static void Click(QWidget& window, int id)
    {
        auto* button = window.findChild<QPushButton*>(QString::number(id));
        ASSERT_NE(button, nullptr) << id;
        button->click();
    }

    CKVCompanyServices CompanyServices()
    {
        CKVCompanyServices services;
        services.web = service.get();
        services.resources = resources.get();
        services.tables = connection->GetTablesList();
        services.bank.creditOrgHost = banks->BaseUrl();
        services.bank.directoryUrl = banks->BaseUrl();
        services.bank.caFile = banks->CaFile().string();
        return services;
    }
    FakePortal& Portal() { return *portal; }
    kv::fakes::FakeBankServices& Banks() { return *banks; }

protected:
    void SetUp() override
    {
        MainDlgTest::SetUp();
        edi = std::make_unique<kv::test::EdiSide>(m_dir / "sbis");
        banks = std::make_unique<kv::fakes::FakeBankServices>(m_dir / "banks");
        // The program trusts the document service's authority as the INI
        // file's "CaFile" makes it do.
        ASSERT_TRUE(SetExtraCaFile(edi->fake->CaFile().string()));
        edi->settings->ExchangeServers = {Utf8ToWide(portal->BaseUrl())};
        edi->settings->SaveExchangeServers();
        // A company that may sign and its act, waiting to be signed.
        g_pDataBase->exec(R"(
insert into CompanyList (IdCompany, Name, IsEntity, Tin, Trrc, IdTaxSystem)
values (907, 'ООО Ромашка', 1, '7701234567', '770101001', 2);
insert into ProdContractList (GuidProdContract, IdCompany, IsSigned, IsRead, OperationDate) values ('C907', 907, 1, 1, 1);
insert into ProdActList (GuidProdAct, IdCompany, DocNum, DocDate, TotalSum, TotalSumVat, IdDocState, Signed, PRINTED)
values ('A907', 907, '907', )" + std::to_string(kv::test::March(5)) + R"(, 3150, 525, 3, 0, 0);
insert into ProdActXml (guidProdAct, Data) values ('A907', cast('<Файл ИдФайл="A907"/>' as blob));
)");
        app.p_WebService = service.get();
        app.p_Settings = edi->settings.get();
        app.p_SecretStore = edi->store.get();
        app.p_ResWorker = resources.get();
        app.p_Connection = connection.get();
        app.p_Variables = variables.get();
        app.p_Status = status.get();
        app.p_Paths = paths.get();
        app.p_Ini = &ini;
        g_pApp = &app;
        savedOpeners = WindowOpeners();
        savedFont = QApplication::font();
    }

    void TearDown() override
    {
        // What the application's teardown does once the windows are gone.
        g_pApp = nullptr;
        WindowOpeners() = savedOpeners;
        QApplication::setFont(savedFont);
        QApplication::setQuitOnLastWindowClosed(true);
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        SetExtraCaFile(std::string());
        service.reset();
        edi.reset();
        banks.reset();
        MainDlgTest::TearDown();
    }

    // The program's windows until the end: `open` runs on the main window
    // once it is there (it may open a modal window and return only at the
    // end); once `working` holds, the end comes as an end signal brings it.
    // Then every worker the windows started has ended.
    void RunUntilEnd(const std::function<void(CKVMainDlg&)>& open, const std::function<bool()>& working)
    {
        const size_t before = UnnamedThreads();
        QPointer<CKVMainDlg> main;
        bool opened = false;
        bool ended = false;
        QElapsedTimer clock;
        clock.start();
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!main) {
                for (QWidget* window : QApplication::topLevelWidgets())
                    if (auto* found = dynamic_cast<CKVMainDlg*>(window))
                        main = found;
            }
            if (!main || ended)
                return;
            if (!opened) {
                opened = true;
                QTimer::singleShot(0, main, [&] { open(*main); });
                return;
            }
            if (working() || clock.elapsed() > 60000) {
                EXPECT_LT(clock.elapsed(), 60000) << "the worker did not start";
                ended = true;
                main->EndProgram();
            }
        });
        poll.start();
        RunProgramWindows(app);
        poll.stop();
        EXPECT_TRUE(ended);
        // A thread an earlier test left to end by itself may be gone by now:
        // only more threads than before show a worker that outlived its window.
        EXPECT_LE(UnnamedThreads(), before) << "a worker outlived its window";
        EXPECT_FALSE(CPortalRunGuard::Instance().IsHeld());
    }

    size_t Calls(const char* method) const
    {
        size_t n = 0;
        for (const FakeSbis::Call& call : edi->fake->Calls())
            n += call.method == method ? 1 : 0;
        return n;
    }
    int64_t SignedDate() { return Count("select ifnull(SignedDate, 0) from ProdActList where GuidProdAct = 'A907'"); }

    std::unique_ptr<kv::test::EdiSide> edi;
    std::unique_ptr<kv::fakes::FakeBankServices> banks;
    CKolvaneApp app;
    CKVWindowOpeners savedOpeners;
    QFont savedFont;
};

// The end comes while the service signs the act (its answer is slow): the
// window waits for that answer and the act is recorded as signed before
// the teardown. When the service stalls before the sending, the end cuts the
// request off and nothing more is asked of the service.
TEST_F(ProgramWindowsEnd, TheEndDuringASigningRecordsWhatTheServiceSigned)
{
    const auto sign = [](CKVMainDlg& main) {
        auto step = WhenOpen<CKVActsDlg>([](CKVActsDlg& acts) { acts.OnSign(); });
        Click(main, MainDlgIds::kActs);
    };

    edi->fake->SetFault(FakeSbis::kExecuteMethod, FakeSbis::Fault::Delay(std::chrono::milliseconds(1500)));
    RunUntilEnd(sign, [&] { return Calls(FakeSbis::kExecuteMethod) > 0; });
    EXPECT_GT(SignedDate(), 0);

    g_pDataBase->exec("update ProdActList set SignedDate = null where GuidProdAct = 'A907'");
    edi->fake->ClearFaults();
    edi->fake->ClearDocuments();
    edi->fake->ClearCalls();
    edi->fake->SetFault(FakeSbis::kListMethod, FakeSbis::Fault::Hang());
    service = std::make_unique<CKVWebService>(&portalSettings, resources.get(), g_pDataBase);  // the end aborted the old one
    app.p_WebService = service.get();
    RunUntilEnd(sign, [&] { return Calls(FakeSbis::kListMethod) > 0; });
    EXPECT_EQ(SignedDate(), 0);
    const std::vector<FakeSbis::Call> calls = edi->fake->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().method, FakeSbis::kListMethod);
}

// The end comes while each window waits for the portal (or for a bank
// service): the window's worker has ended with it.
struct WindowCase {
    const char* name;
    std::function<void(ProgramWindowsEnd&, CKVMainDlg&)> open;
    // The worker waits for its service.
    std::function<bool(ProgramWindowsEnd&)> working;
};

void PrintTo(const WindowCase& windowCase, std::ostream* out)
{
    *out << windowCase.name;
}

bool WaitsForThePortal(ProgramWindowsEnd& test)
{
    return test.Portal().RequestCount("Login") > 0;
}

class ProgramWindowsEndDuringWork : public ProgramWindowsEnd, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(ProgramWindowsEndDuringWork, TheWindowsWorkerEndsWithTheProgram)
{
    portal->SetFault("*", FakePortal::Fault::Hang());
    banks->HangEveryRequest();
    const WindowCase& windowCase = GetParam();
    RunUntilEnd([&](CKVMainDlg& main) { windowCase.open(*this, main); }, [&] { return windowCase.working(*this); });
}

const WindowCase kWindowCases[] = {
    {"Acts", [](ProgramWindowsEnd&, CKVMainDlg& main) {
         auto step = WhenOpen<CKVActsDlg>([](CKVActsDlg& acts) { acts.OnRefresh(); });
         ProgramWindowsEnd::Click(main, MainDlgIds::kActs);
     }, WaitsForThePortal},
    {"CompanyList", [](ProgramWindowsEnd&, CKVMainDlg& main) {
         auto step = WhenOpen<CKVCompanyViewDlgAndSelectForEdit>(
             [](CKVCompanyViewDlgAndSelectForEdit& list) { list.OnRefresh(); });
         ProgramWindowsEnd::Click(main, MainDlgIds::kRequisites);
     }, WaitsForThePortal},
    {"Bonuses", [](ProgramWindowsEnd&, CKVMainDlg& main) {
         auto step = WhenOpen<CKVBonusViewDlg>([](CKVBonusViewDlg& bonuses) { bonuses.OnRefresh(); });
         ProgramWindowsEnd::Click(main, MainDlgIds::kBonuses);
     }, WaitsForThePortal},
    {"PasswordChange", [](ProgramWindowsEnd&, CKVMainDlg& main) {
         auto step = WhenOpen<CKVSettingsDlg>([](CKVSettingsDlg& settings) {
             auto change = WhenOpen<CKVChangePwd>([](CKVChangePwd& dialog) {
                 for (int id : {1729, 1731, 1733})
                     dialog.findChild<QLineEdit*>(QString::number(id))->setText(QStringLiteral("пароль"));
                 ProgramWindowsEnd::Click(dialog, CKVChangePwd::kChange);
             });
             ProgramWindowsEnd::Click(settings, 1736);
         });
         ProgramWindowsEnd::Click(main, MainDlgIds::kSettings);
     }, WaitsForThePortal},
    {"CompanyCard", [](ProgramWindowsEnd& test, CKVMainDlg& main) {
         CKVCopmanyDlg card(&main, test.CompanyServices(), 907);
         QTimer::singleShot(0, &card, [&card] { card.OnRefresh(); });
         card.exec();
     }, WaitsForThePortal},
    {"BankAccounts", [](ProgramWindowsEnd& test, CKVMainDlg& main) {
         const CKVCompanyServices services = test.CompanyServices();
         CKVCompanyBankAccountViewDlg accounts(&main, services, 907);
         QTimer::singleShot(0, &accounts, [&accounts] { accounts.OnRefresh(); });
         accounts.exec();
     }, WaitsForThePortal},
    {"BankLookup", [](ProgramWindowsEnd& test, CKVMainDlg& main) {
         // The portal refuses the log-in at once: the central bank's service is asked.
         test.Portal().SetFault("Login", FakePortal::Fault::Http(500, "{}"));
         const CKVCompanyServices services = test.CompanyServices();
         CKVBankAccountAddDlg add(&main, services, 907);
         add.Edit(1194)->setText(QStringLiteral("044525225"));
         QTimer::singleShot(0, &add, [&add] { add.OnFillByBic(); });
         add.exec();
     }, [](ProgramWindowsEnd& test) { return test.Banks().ArrivedCount() > 0; }},
};

INSTANTIATE_TEST_SUITE_P(Windows, ProgramWindowsEndDuringWork, ::testing::ValuesIn(kWindowCases),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// An exchange the end cuts off still logs out of the portal (the transfers
// are aborted, the log-out has a short deadline of its own): no session
// stays open.
TEST_F(ProgramWindowsEnd, AnExchangeCutOffByTheEndLogsOut)
{
    portal->SetFault("CompanyList", FakePortal::Fault::Hang());
    RunUntilEnd([](CKVMainDlg& main) { ProgramWindowsEnd::Click(main, MainDlgIds::kExchange); },
                [&] { return portal->RequestCount("CompanyList") > 0; });
    EXPECT_GT(portal->RequestCount(FakePortal::Service::kPortal, "Logout"), 0u);
    EXPECT_EQ(portal->OpenSessionCount(), 0u);
}

}  // namespace
