// The program ends (as an end signal ends it) while a window's worker runs:
// the windows run as the program runs them (RunProgramWindows over the
// application's services, the windows opened over the main window), and
// when the event loop has ended every worker has ended with it; a signing
// the document service made is recorded; an exchange still logs out. The
// services are torn down afterwards, as the application's teardown does.
#include "client/Dialogs/ProgramWindowsTestSupport.h"

namespace {

using kv::fakes::FakePortal;
using kv::fakes::FakeSbis;
using kv::test::UnnamedThreads;
using kv::test::WhenOpen;
using ProgramWindowsEnd = kv::test::ProgramWindowsTest;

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
