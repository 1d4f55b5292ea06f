// The main window's rules: labels, timers and their re-arm, the close and
// tray decisions, the upload prompt in both grammatical forms, and the
// exchange and upload runs against the fake portal.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "Dialogs/model/MainDlgModel.h"
#include "Dialogs/model/MoneyText.h"
#include "Dialogs/model/PortalRunGuard.h"
#include "Dialogs/model/Reminder.h"
#include "client/Dialogs/model/MainDlgTestSupport.h"
#include "cs/KVNetClient.h"
#include "parser/odbc/ParserODBC.h"
#include "rest/KVPortalLinks.h"

namespace {

using kv::test::MainDlgTest;
using Ids = std::map<int, int>;
using Service = kv::fakes::FakePortal::Service;

// No portal request (log-in, refresh, upload, edit) reached the update
// service and no update request the portal.
void ExpectEachRequestAtItsService(const kv::fakes::FakePortal& portal)
{
    // ADD_FAILURE does not end the test, so one run lists each request that went to the wrong
    // service with its method and target.
    for (const auto& r : portal.Misdirected())
        ADD_FAILURE() << r.method << " " << r.target << " reached the wrong service";
    // rfind with position 0 can match only at the start of the string, so this is a prefix test: 0
    // on a match, npos otherwise. The tests below compare the start of a message the same way.
    for (const auto& r : portal.Requests(Service::kUpdate))
        EXPECT_EQ(r.path.rfind("/upd/", 0), 0u) << r.target;
}

// --- The upload prompt --------------------------------------------------------

TEST(UploadPrompt, NamesTheReadyKindsInTheAccusativeAndTheMissingInTheGenitive)
{
    // The index in ready is the upload kind: 0 sales, 1 purchases, 2 goods directory, 3 suppliers,
    // 4 stock, 5 departments. The text does not follow that order, purchases are named before
    // sales. In the third case 1, 3 and 4 are ready, so the missing sentence names 0, 2 and 5.
    // With all kinds ready that sentence is left out, and with none ready the whole question is
    // empty.
    struct Case {
        std::array<bool, 6> ready;
        std::wstring question;
    } cases[] = {
        {{true, false, false, false, false, false},
         L"Нет настроек для: закупок, справочника товаров, справочника поставщиков, остатков, справочника "
         L"подразделений. Выгрузить: продажи?"},
        {{true, true, true, true, true, true},
         L"Выгрузить: закупки, продажи, справочник товаров, справочник поставщиков, остатки, справочник подразделений?"},
        {{false, true, false, true, true, false},
         L"Нет настроек для: продаж, справочника товаров, справочника подразделений. Выгрузить: закупки, справочник "
         L"поставщиков, остатки?"},
        {{false, false, false, false, false, false}, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UploadQuestion(c.ready), c.question);
}

// The last argument picks the grammatical form, and which value gives the genitive depends on the
// kind: 0 gives it for sales, 1 for the goods directory. In both calls it equals UploadFormFlag of
// that kind, which is true for kinds 2 and 3 only. Names are appended to the text already there,
// and the unknown kind 9 adds nothing, not even a separator.
TEST(UploadPrompt, KindNamesAppendASeparatorAndIgnoreUnknownKinds)
{
    std::wstring text;
    UploadKindName(text, 0, 0);
    UploadKindName(text, 2, 1);
    UploadKindName(text, 9, 1);
    EXPECT_EQ(text, L"продаж, справочника товаров, ");
    EXPECT_TRUE(UploadFormFlag(2));
    EXPECT_TRUE(UploadFormFlag(3));
    for (int kind : {0, 1, 4, 5})
        EXPECT_FALSE(UploadFormFlag(kind)) << kind;
}

TEST(ProgressPercent, RoundsAndIsZeroWithoutATotal)
{
    // A zero total yields 0 instead of a division by zero. The thirds show rounding to the nearest
    // number: 33.3 becomes 33, while 66.7 becomes 67 and not the truncated 66.
    EXPECT_EQ(CKVMainDlgModel::ProgressPercent(5, 0), 0);
    EXPECT_EQ(CKVMainDlgModel::ProgressPercent(1, 3), 33);
    EXPECT_EQ(CKVMainDlgModel::ProgressPercent(2, 3), 67);
    EXPECT_EQ(CKVMainDlgModel::ProgressPercent(7, 7), 100);
}

// --- Labels -----------------------------------------------------------------

TEST_F(MainDlgTest, LabelsOfANewDatabaseAreEmptyAndTheDefaultAccumulation)
{
    auto model = NewModel();
    const MainDlgLabels labels = model->ReadLabels();
    EXPECT_EQ(labels.lastExchange, L"");
    EXPECT_EQ(labels.accumulations, L"Накопления: 0.00р");
    EXPECT_FALSE(labels.budgetExpires);
    EXPECT_TRUE(labels.uploadEnabled);

    // A stored zero counts as no exchange yet, the same as a missing variable. Without that rule
    // the label would show a date in 1970.
    variables->SetDateTime("LastUpdate", 0, false);
    EXPECT_EQ(model->LastExchangeText(), L"");
}

TEST_F(MainDlgTest, AccumulationsSumPaidAndUnpaidOfTheCounterparties)
{
    // Paid and Unpaid of both counterparties add up to 1000.5 + 234 + 0 + 0.25 = 1234.75. Exposed
    // stays out of the sum; counting its 5 would give 1239.75.
    g_pDataBase->exec("insert into CompanyList (IdCompany, Name) values (1, 'ООО Ромашка'), (2, 'ИП Петров');"
                      "insert into BonusTotal (IdCompany, Paid, Unpaid, Exposed) values (1, 1000.5, 234, 5), (2, 0, 0.25, 0);");
    auto model = NewModel();
    // The expected amount goes through FormatMoney too, so this checks the sum and the label's
    // prefix, not the money format.
    EXPECT_EQ(model->AccumulationText(), std::wstring(L"Накопления: ") + FormatMoney(1234.75));
}

TEST_F(MainDlgTest, LastExchangeShowsTheStoredLocalTime)
{
    // The label shows local time, so the zone is pinned for the length of the test. Otherwise the
    // expected hour would depend on the machine that runs it.
    kv::test::TimeZoneScope zone("UTC");
    variables->SetDateTime("LastUpdate", 1718020800, false);  // 2024-06-10 12:00:00 UTC
    EXPECT_EQ(NewModel()->LastExchangeText(), L"10.06.2024 12:00:00");
}

// --- Timers, tray and close ---------------------------------------------------

TEST_F(MainDlgTest, TheWindowArmsBothTimersTheAutorunStartLater)
{
    // Timer 1127 drives the exchange and 104 the act notifications. Comparing the whole map also
    // proves that no other timer was armed.
    NewModel()->OnWindowOpened();
    EXPECT_EQ(view.timers, (Ids{{1127, 10000}, {104, 900000}}));
    // Autorun changes only the first delay of the exchange timer, from 10000 to 120000. The acts
    // timer keeps its 900000.
    services.autorun = true;
    view.timers.clear();
    NewModel()->OnWindowOpened();
    EXPECT_EQ(view.timers, (Ids{{1127, 120000}, {104, 900000}}));
}

TEST_F(MainDlgTest, TheExchangeTimerStartsNothingWhileADialogIsOpenOrARunHoldsTheGuard)
{
    // A refused tick still arms the exchange timer with its full period, so the exchange is tried
    // again at a later tick. Without the re-arm a single open dialog could end the automatic
    // exchanges.
    auto model = NewModel();
    view.idle = false;
    model->OnExchangeTimer();
    EXPECT_FALSE(model->IsBusy());
    EXPECT_EQ(view.timers, (Ids{{1127, 14400000}}));

    view.idle = true;
    // The ticket stands for a run started elsewhere. It holds the process-wide guard until the end
    // of the test, and Taken must be true or the refusal below would prove nothing.
    CPortalRunTicket other(L"обновление актов");
    ASSERT_TRUE(other.Taken());
    model->OnExchangeTimer();
    EXPECT_FALSE(model->IsBusy());
    EXPECT_EQ(view.timers, (Ids{{1127, 14400000}}));
    // The refusal comes before any network traffic, so the portal has seen no request at all.
    EXPECT_EQ(portal->Requests().size(), 0u);
}

TEST_F(MainDlgTest, CloseHidesOnlyWithATrayAndUntilTheExitIsSet)
{
    auto model = NewModel();
    // The argument tells whether there is a tray icon. Without one a hidden window could not be
    // brought back from the tray, so the request closes the program instead.
    EXPECT_EQ(model->OnCloseRequest(true), CKVMainDlgModel::eCloseAction::Hide);
    EXPECT_EQ(model->OnCloseRequest(false), CKVMainDlgModel::eCloseAction::Close);
    EXPECT_TRUE(model->MinimiseHides(true));
    EXPECT_FALSE(model->MinimiseHides(false));

    view.idle = false;
    // A refused exit leaves no trace: the next close request still hides the window. Only an
    // accepted exit makes the same request close it, even with a tray.
    EXPECT_FALSE(model->OnTrayExit());  // a modal dialog is open
    EXPECT_EQ(model->OnCloseRequest(true), CKVMainDlgModel::eCloseAction::Hide);
    view.idle = true;
    EXPECT_TRUE(model->OnTrayExit());
    EXPECT_EQ(model->OnCloseRequest(true), CKVMainDlgModel::eCloseAction::Close);

    // A fresh model is needed here, because the first one already has its exit set and would
    // answer Close without OnEndSession.
    auto ending = NewModel();
    ending->OnEndSession();
    EXPECT_EQ(ending->OnCloseRequest(true), CKVMainDlgModel::eCloseAction::Close);
}

TEST_F(MainDlgTest, TheTrayExchangeWaitsForTheModalDialogs)
{
    auto model = NewModel();
    view.idle = false;
    model->OnTrayExchange();
    EXPECT_FALSE(model->IsBusy());
}

// --- Act notifications --------------------------------------------------------

TEST_F(MainDlgTest, TheActsTimerShowsOnePopupNewActsFirst)
{
    auto model = NewModel();
    // With both log tables empty the timer shows nothing.
    model->OnActsTimer();
    EXPECT_TRUE(view.notifications.empty());

    g_pDataBase->exec("insert into GuidProdAct_Log (GuidProdAct, isShow) values ('A1', 1);");
    model->OnActsTimer();
    // A mark in GuidProdAct_Log alone gives notification 2, the changed acts.
    EXPECT_EQ(view.notifications, std::vector<int>{2});

    g_pDataBase->exec("insert into ProdActList_Log (GuidProdAct, isShow) values ('A2', 1);");
    model->OnActsTimer();
    // Both tables now hold a mark, as the timer does not clear A1. Still only one notification is
    // added, and it is 1, the new acts: the list is 2, 1 and not 2, 1, 2.
    EXPECT_EQ(view.notifications, (std::vector<int>{2, 1}));

    // A modal dialog: no pop-up, and the one-shot timer stays off.
    view.idle = false;
    // The entry is put in by hand so that its absence below shows that the handler itself turned
    // the timer off.
    view.timers[104] = 60000;
    model->OnActsTimer();
    EXPECT_EQ(view.notifications.size(), 2u);
    EXPECT_EQ(view.timers.count(104), 0u);
}

TEST_F(MainDlgTest, ThePopupLinkClearsBothMarksAndOpensTheActs)
{
    g_pDataBase->exec("insert into GuidProdAct_Log (GuidProdAct, isShow) values ('A1', 1);"
                      "insert into ProdActList_Log (GuidProdAct, isShow) values ('A2', 1);");
    // The reminder works on the same database as the model. That is how the marks it clears later
    // keep the model's timer quiet.
    CKVReminder reminder(g_pDataBase);
    std::vector<std::wstring> shown;
    int actsOpened = 0;
    reminder.showPopup = [&](const std::wstring& title, const std::wstring& text, const std::wstring& link) {
        shown = {title, text, link};
    };
    reminder.openActs = [&] { ++actsOpened; };

    reminder.ShowNewActs();
    EXPECT_EQ(shown, (std::vector<std::wstring>{L"Поступили новые акты.",
                                                L"Есть новые акты. Откройте программу для просмотра подробностей.",
                                                L"Открыть акты"}));
    // Without the main window the link does nothing.
    reminder.OnLinkClicked();
    // The click is ignored as a whole: the acts are not opened and the marks stay, so the
    // notification is not lost while there is no window to show them.
    EXPECT_EQ(actsOpened, 0);
    EXPECT_EQ(Count("select count(*) from ProdActList_Log where isShow = 1"), 1);

    // With a parent window one click opens the acts and clears the marks in both tables, whichever
    // of them caused the pop-up.
    reminder.hasParent = true;
    reminder.OnLinkClicked();
    EXPECT_EQ(actsOpened, 1);
    EXPECT_EQ(Count("select count(*) from ProdActList_Log where isShow = 1"), 0);
    EXPECT_EQ(Count("select count(*) from GuidProdAct_Log where isShow = 1"), 0);

    // So the next timer shows nothing.
    auto model = NewModel();
    model->OnActsTimer();
    EXPECT_TRUE(view.notifications.empty());

    reminder.ShowChangedActs();
    EXPECT_EQ(shown.at(0), L"Изменение актов.");
    EXPECT_EQ(reminder.Kind(), CKVReminder::BothActs);
}

// --- The exchange -------------------------------------------------------------

TEST_F(MainDlgTest, AManualExchangeRefreshesWithProgressAndUploadsNothing)
{
    // A sales source is configured although nothing may be uploaded. Without it the empty upload
    // list at the end would prove nothing about the manual run.
    ConfigureCsv(0, 3);
    auto model = NewModel();
    // Opening the window arms both timers first, so their absence during the run shows that the
    // start of the exchange turned them off.
    model->OnWindowOpened();
    model->OnExchangeNow();
    // OnExchangeNow returns while the run is still going. The busy state, the progress window and
    // the disabled buttons are already set by then.
    EXPECT_TRUE(model->IsBusy());
    EXPECT_TRUE(view.progressShown);
    EXPECT_FALSE(view.buttonsEnabled);
    EXPECT_EQ(view.timers.count(1127), 0u);  // the run has the timers off
    EXPECT_EQ(view.timers.count(104), 0u);

    // A second click only brings the progress window forward.
    model->OnExchangeNow();
    // The progress window is shown a second time, but no second run starts: the log-in counts
    // below are those of a single exchange.
    EXPECT_EQ(view.progressShows, 2);

    // RunUntil gives the window's side its turn until the run has ended, and ASSERT stops the test
    // if that does not happen. The workers are waited for before the portal's records are read.
    ASSERT_TRUE(view.RunUntil([&] { return !model->IsBusy(); }));
    model->WaitForWorkers();
    // One run: the update check asks the portal for the update service's
    // address and logs in there; the refresh logs in at the portal.
    EXPECT_EQ(Requests("/Login"), 2u);
    EXPECT_EQ(portal->RequestCount(Service::kPortal, "Login"), 2u);
    EXPECT_EQ(portal->RequestCount(Service::kUpdate, "Login"), 1u);
    EXPECT_EQ(portal->RequestCount(Service::kUpdate, "UpdateSettings"), 1u);
    EXPECT_GE(portal->RequestCount(Service::kPortal, "CompanyList"), 1u);
    ExpectEachRequestAtItsService(*portal);
    // Each session the run opened has been closed again by its end.
    EXPECT_EQ(portal->OpenSessionCount(), 0u);
    EXPECT_EQ(view.successes, 1);
    EXPECT_EQ(view.labelRefreshes, 1);
    EXPECT_FALSE(view.progressShown);
    EXPECT_TRUE(view.buttonsEnabled);
    EXPECT_TRUE(variables->Exists("LastUpdate"));
    EXPECT_NE(model->LastExchangeText(), L"");
    // The whole map is compared: the exchange timer is back with its full period, and 104, which
    // the start of the run turned off, stays off.
    EXPECT_EQ(view.timers, (Ids{{1127, 14400000}}));  // no act timer after a manual run
    // The guard must be free again, otherwise any later exchange or upload would be refused.
    EXPECT_FALSE(CPortalRunGuard::Instance().IsHeld());
    // A manual exchange never uploads by itself.
    EXPECT_TRUE(portal->Uploads().Rows("Sale").empty());
    EXPECT_TRUE(view.importResults.empty());
    // The demo data's counterparties and bonuses reach the label.
    EXPECT_NE(model->AccumulationText(), DefaultAccumulationText());
}

TEST_F(MainDlgTest, ATimerExchangeUploadsOnlyTheKindsWithAnOpenDataGap)
{
    ConfigureCsv(0, 3);  // sales: the demo data asks for a sales gap
    ConfigureCsv(1, 2);  // purchases: no gap
    auto model = NewModel();
    model->OnExchangeTimer();
    ASSERT_TRUE(model->IsBusy());
    EXPECT_TRUE(model->IsSilentRun());
    EXPECT_FALSE(view.progressShown);
    // The tick arms the exchange timer again at once, not when the run ends. The acts timer is not
    // there yet.
    EXPECT_EQ(view.timers, (Ids{{1127, 14400000}}));
    // The exchange ends, then its silent upload.
    ASSERT_TRUE(view.RunUntil([&] { return view.successes == 1 && !model->IsBusy(); }));
    model->WaitForWorkers();
    // After a timer exchange the acts timer is armed with 60000, sooner than the 900000 set when
    // the window opens, so that newly arrived acts are announced soon.
    EXPECT_EQ(view.timers, (Ids{{1127, 14400000}, {104, 60000}}));
    EXPECT_FALSE(portal->Uploads().Rows("Sale").empty());
    EXPECT_TRUE(portal->Uploads().Rows("Purchase").empty());
    ExpectEachRequestAtItsService(*portal);
    EXPECT_TRUE(view.importResults.empty());  // a silent run shows nothing
    EXPECT_TRUE(view.errors.empty());
    // The silent mode belongs to one run. If it stayed set, a later manual run would keep its
    // messages to itself.
    EXPECT_FALSE(model->IsSilentRun());
    EXPECT_FALSE(CPortalRunGuard::Instance().IsHeld());
}

TEST_F(MainDlgTest, ATimerExchangeWithoutDataGapsUploadsNothing)
{
    // The sales source is ready as in the test before, only the portal's list of gaps is empty. So
    // it is the gap, not the configured source, that starts the upload.
    portal->SetAnswer("DataGapList", "[]");
    ConfigureCsv(0, 3);
    auto model = NewModel();
    model->OnExchangeTimer();
    ASSERT_TRUE(view.RunUntil([&] { return view.successes == 1 && !model->IsBusy(); }));
    model->WaitForWorkers();
    EXPECT_TRUE(portal->Uploads().Rows("Sale").empty());
    EXPECT_TRUE(view.importResults.empty());
}

TEST_F(MainDlgTest, AnActDocumentThePortalAlwaysFailsKeepsNeitherTheTimerNorItsUploadsBack)
{
    // The demo act's XML answers 500 at every request.
    portal->SetFault("ProdActXml", kv::fakes::FakePortal::Fault::Http(500, "<html>down</html>"));
    const auto file = ConfigureCsv(0, 3);
    auto model = NewModel();
    // One model runs three exchanges in a row, because the failing document must not hold back the
    // later ones either. The count of successes grows by one with each, hence the comparison with
    // run.
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        // Cleared in each round, so that the 3 rows expected below belong to this exchange and are
        // not the sum of several.
        portal->Uploads().Clear();
        // A gap of sales the portal asks for, new at each exchange.
        portal->SetAnswer("DataGapList", R"([{"ID":)" + std::to_string(100 + run) + R"(,"IdInstallPoint":)" +
                                             std::to_string(portalSettings.userCode) +
                                             R"(,"DateFrom":"2024-03-01T00:00:00","DateTo":"2024-03-31T00:00:00",)"
                                             R"("DataType":"GoodsSale"}])");
        // The source file may be gone after an upload. It is written again with the same three
        // rows, so that each round has something to send.
        if (!std::filesystem::exists(file))
            kv::test::WriteCsvSource(file, kv::test::MakeRows(3, "K0-", Today()));
        model->OnExchangeTimer();
        ASSERT_TRUE(view.RunUntil([&] { return view.successes == run && !model->IsBusy(); }));
        model->WaitForWorkers();
        // The data gap's rows are uploaded after every exchange.
        EXPECT_EQ(portal->Uploads().Rows("Sale").size(), 3u);
        EXPECT_TRUE(view.errors.empty());
        // The portal's request list is not cleared between the rounds, so the count has to reach
        // at least the number of the round.
        EXPECT_GE(portal->RequestCount(Service::kPortal, "DataGapList"), static_cast<size_t>(run));
    }
    // The failing document waits between its requests.
    EXPECT_GE(portal->RequestCount(Service::kPortal, "ProdActXml"), 1u);
    // Three exchanges ask for the failing XML at most twice, since a failed document is not due
    // again at once. The PDF has no fault: it is fetched once and not asked for again, although
    // the XML of the same act is still missing.
    EXPECT_LE(portal->RequestCount(Service::kPortal, "ProdActXml"), 2u);
    EXPECT_EQ(portal->RequestCount(Service::kPortal, "ProdActPdf"), 1u);
}

TEST_F(MainDlgTest, ATimerExchangeWhoseActListFailsStillUploadsWhatTheDataGapsAskFor)
{
    // The acts step fails at every exchange; the data gaps arrive.
    portal->SetFault("ProdActList", kv::fakes::FakePortal::Fault::Http(500, "<html>down</html>"));
    ConfigureCsv(0, 3);
    auto model = NewModel();
    model->OnExchangeTimer();
    // This run does not count as a success, so view.successes cannot signal its end. The wait is
    // for the model to be idle and for the guard to be free, which covers the upload that follows
    // the exchange.
    ASSERT_TRUE(view.RunUntil([&] { return !model->IsBusy() && !CPortalRunGuard::Instance().IsHeld(); }));
    model->WaitForWorkers();
    // One failed step is enough to deny the exchange its success, even though the data gaps
    // arrived and their upload goes ahead.
    EXPECT_EQ(view.successes, 0);
    EXPECT_FALSE(view.status.empty());  // the failed step is told in the status line
    EXPECT_TRUE(view.errors.empty());
    EXPECT_EQ(portal->Uploads().Rows("Sale").size(), 3u);

    // Without the data gaps there is nothing the upload could follow.
    portal->Uploads().Clear();
    // The fault on the act list stays in place. Now the gaps fail as well, and the upload has no
    // answer from this exchange to go by.
    portal->SetFault("DataGapList", kv::fakes::FakePortal::Fault::Http(500, "<html>down</html>"));
    model->OnExchangeTimer();
    ASSERT_TRUE(view.RunUntil([&] { return !model->IsBusy() && !CPortalRunGuard::Instance().IsHeld(); }));
    model->WaitForWorkers();
    EXPECT_TRUE(portal->Uploads().Rows("Sale").empty());
}

TEST_F(MainDlgTest, TheStatusLineSaysHowManyItemsStillAwaitTheirDocuments)
{
    portal->SetFault("ProdActXml", kv::fakes::FakePortal::Fault::Http(500, "<html>down</html>"));
    auto model = NewModel();
    model->OnExchangeNow();
    ASSERT_TRUE(view.RunUntil([&] { return view.successes == 1 && !model->IsBusy(); }));
    model->WaitForWorkers();
    // A document still missing does not fail the exchange: it counts as a success, opens no box
    // and leaves only a line in the status. The 1 in the text is the demo act, whose XML answers
    // 500.
    EXPECT_TRUE(view.errors.empty());
    EXPECT_EQ(view.status, L"Ещё не получены с портала документы (актов, договоров, акций): 1. Они загрузятся сами "
                           L"при следующих обменах данными.");
}

TEST_F(MainDlgTest, AFailedRefreshIsShownInAManualRunAndOnlyLoggedInATimerRun)
{
    portal->SetFault("Login", kv::fakes::FakePortal::Fault::Http(500, "down"));
    auto model = NewModel();
    model->OnExchangeNow();
    ASSERT_TRUE(view.RunUntil([&] { return !model->IsBusy(); }));
    model->WaitForWorkers();
    // ASSERT and not EXPECT, as back() on an empty list below would be undefined behaviour.
    ASSERT_FALSE(view.errors.empty());
    EXPECT_FALSE(view.status.empty());
    EXPECT_EQ(view.errors.back(), view.status);
    // The time of the last exchange is written only for a successful refresh, so the label cannot
    // claim one that failed.
    EXPECT_FALSE(variables->Exists("LastUpdate"));
    EXPECT_TRUE(view.buttonsEnabled);
    EXPECT_FALSE(view.progressShown);

    // Emptied so that the checks below speak of the timer run alone. The fault on the log-in is
    // still set, so this run fails for the same reason.
    view.errors.clear();
    view.status.clear();
    // With a sales source at hand, the empty upload list below comes from the failed refresh and
    // not from a missing setting.
    ConfigureCsv(0, 3);
    model->OnExchangeTimer();
    ASSERT_TRUE(view.RunUntil([&] { return !model->IsBusy(); }));
    model->WaitForWorkers();
    EXPECT_TRUE(view.errors.empty());
    EXPECT_FALSE(view.status.empty());
    EXPECT_TRUE(portal->Uploads().Rows("Sale").empty());  // no upload after a failed refresh
}

TEST_F(MainDlgTest, WithoutTheUpdateServiceTheExchangeAndTheUploadStillGoToThePortal)
{
    // Each fault is a function that the loop calls when its case begins. Applied while the list is
    // built, all three would be in force from the first case on.
    struct Case {
        const char* name;
        std::function<void()> fault;
        const wchar_t* updateError;  // the start of the text shown
        bool updateServiceReached;
    };
    std::string plainAddress = portal->UpdateServiceBaseUrl();
    plainAddress.replace(0, 5, "http");
    const std::vector<Case> cases = {
        {"failing", [&] { portal->SetFault(Service::kUpdate, "*", kv::fakes::FakePortal::Fault::Http(500, "")); },
         L"При подключении к серверу обновлений произошла ошибка.", true},
        {"named with an http address", [&] { portal->SetUpdateServiceUrl(plainAddress); },
         L"Не удалось получить адрес сервера обновлений.", false},
        // Last: the service does not come back.
        {"down", [&] { portal->StopUpdateService(); }, L"При подключении к серверу обновлений произошла ошибка.",
         false},
    };
    const auto file = ConfigureCsv(0, 3);
    auto model = NewModel();
    int successes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a working portal: faults, the address of the update service, the
        // recorded requests, uploads and errors are all set back. A stopped service is not revived
        // by this, which is why that case is the last.
        portal->ClearFaults();
        portal->SetUpdateServiceUrl(portal->UpdateServiceBaseUrl());
        portal->ClearRequests();
        portal->Uploads().Clear();
        view.errors.clear();
        c.fault();

        model->OnExchangeNow();
        ASSERT_TRUE(view.RunUntil([&] { return !model->IsBusy(); }));
        model->WaitForWorkers();
        ASSERT_FALSE(view.errors.empty());
        EXPECT_EQ(view.errors[0].rfind(c.updateError, 0), 0u) << WideToUtf8(view.errors[0]);
        // Each exchange adds exactly one success, giving 1, 2 and 3. The uploads in between run on
        // the same view and do not count, otherwise the second case would already find 3.
        EXPECT_EQ(view.successes, ++successes);  // the refresh succeeded
        EXPECT_GE(portal->RequestCount(Service::kPortal, "CompanyList"), 1u);

        if (!std::filesystem::exists(file))
            kv::test::WriteCsvSource(file, kv::test::MakeRows(3, "K0-", Today()));
        model->OnUpload();
        ASSERT_TRUE(view.RunUntil([&] { return !model->IsBusy(); }));
        model->WaitForWorkers();
        EXPECT_EQ(portal->Uploads().Rows("Sale").size(), 3u);

        // Only the failing service sees requests, since its 500 is itself an answer. The http
        // address is turned down before anything is sent to it, and a stopped service receives
        // nothing. The check covers both the exchange and the upload of the case.
        EXPECT_EQ(portal->Requests(Service::kUpdate).empty(), !c.updateServiceReached);
        ExpectEachRequestAtItsService(*portal);
        EXPECT_EQ(portal->OpenSessionCount(), 0u);
    }
}

// One way to make the exchange fail and the message it must lead to. The text is an owned string,
// not a literal, because some of the messages contain the portal's address, known only at run
// time.
struct FailedRunCase {
    const char* name;
    std::function<void()> arrange;
    std::wstring text;  // what the box and the status line begin with
};

TEST_F(MainDlgTest, AFailedManualExchangeOpensOneBoxThatNamesTheFirstFailure)
{
    using Fault = kv::fakes::FakePortal::Fault;
    // The expected texts follow from what arrange sets: a time-out of 1 appears as the 1 second in
    // the message, and a fault of 500 as the error number.
    const std::vector<FailedRunCase> cases = {
        {"no exchange server set", [this] { services.exchangeServer = [] { return std::string(); }; },
         L"Не задан адрес сервера обмена данными."},
        {"the server does not answer",
         [this] {
             // The limit is cut to 1 so that the hanging portal is given up soon. The loop puts it
             // back to 10 after the case.
             service->m_cURL.m_TimeOut = 1;
             portal->SetFault("*", Fault::Hang());
         },
         L"Сервер обмена данными " + Utf8ToWide(portal->BaseUrl()) + L" не ответил за 1 с."},
        // The update's log-in fails first, for the same reason as the
        // refresh's: the data exchange's failure is the one told.
        {"the portal refuses every log-in", [this] { portal->SetFault("Login", Fault::Http(500, "")); },
         L"Сервер обмена данными " + Utf8ToWide(portal->BaseUrl()) + L" ответил ошибкой 500."},
    };
    for (const FailedRunCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept before arrange runs, since the first case replaces this function with one that
        // returns an empty address. If it were not put back at the end of the round, the next
        // cases would fail for want of an address and not for their own reason.
        const auto server = services.exchangeServer;
        c.arrange();
        auto model = NewModel();
        view.errors.clear();
        view.status.clear();
        model->OnExchangeNow();
        ASSERT_TRUE(view.RunUntil([&] { return !model->IsBusy(); }));
        model->WaitForWorkers();
        // Anything still queued for the window is delivered before the count, so that a second box
        // arriving late would be noticed.
        view.RunPending();
        ASSERT_EQ(view.errors.size(), 1u);
        EXPECT_EQ(view.errors[0].rfind(c.text, 0), 0u) << WideToUtf8(view.errors[0]);
        EXPECT_EQ(view.status, view.errors[0]);
        EXPECT_FALSE(variables->Exists("LastUpdate"));
        portal->ClearFaults();
        service->m_cURL.m_TimeOut = 10;
        services.exchangeServer = server;
    }
}

TEST_F(MainDlgTest, AFailedUpdateBeforeAGoodRefreshIsOneBoxInAManualRunAndNoneInATimerRun)
{
    // The log-in works and only the settings request fails. The update step is therefore the one
    // that fails, and the refresh after it can still succeed.
    portal->SetFault("UpdateSettings", kv::fakes::FakePortal::Fault::Http(500, ""));
    auto model = NewModel();
    model->OnExchangeNow();
    ASSERT_TRUE(view.RunUntil([&] { return !model->IsBusy(); }));
    model->WaitForWorkers();
    view.RunPending();
    // Both hold at once: the exchange counts as a success, and the failed update is told in its
    // one box.
    EXPECT_EQ(view.successes, 1);
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0].rfind(L"При получении настроек обновления произошла ошибка.", 0), 0u);
    EXPECT_FALSE(view.progressShown);  // the box comes after the progress window closed

    // The fault stays set, so the update fails again in the timer run. Waiting for the second
    // success proves that this run also got through its refresh.
    view.errors.clear();
    model->OnExchangeTimer();
    ASSERT_TRUE(view.RunUntil([&] { return view.successes == 2 && !model->IsBusy(); }));
    model->WaitForWorkers();
    EXPECT_TRUE(view.errors.empty());
}

TEST_F(MainDlgTest, AbortingTheRunsEndsAStalledExchangeAtOnce)
{
    // The closing window does not wait for a portal that never answers
    // (the client's own timeout is a minute).
    service->m_cURL.m_TimeOut = 60;
    portal->SetFault("*", kv::fakes::FakePortal::Fault::Hang());
    auto model = NewModel();
    model->OnExchangeNow();
    // The update's log-in waits for its answer.
    for (int i = 0; i < 2000 && portal->RequestCount("Login") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above waits up to 20 seconds (2000 times 10 ms) for the request to reach the
    // portal. The abort has to hit a request that is already waiting, otherwise the test would not
    // show a stalled run being ended.
    ASSERT_EQ(portal->RequestCount("Login"), 1u);
    const auto start = std::chrono::steady_clock::now();
    model->AbortRuns();
    model->WaitForWorkers();
    // The bound lies well below the client's time-out of 60, so a run that merely waited for its
    // time-out would miss it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // Nothing the ended run asks afterwards leaves the program.
    const size_t logIns = portal->RequestCount("Login");
    // After the abort the client answers with an empty page, and the unchanged count shows that
    // the request did not reach the portal.
    EXPECT_TRUE(service->cURLFeathcPage(portal->BaseUrl() + "Login", CurlWrapper::kPost, false, 0).empty());
    EXPECT_EQ(portal->RequestCount("Login"), logIns);
}

// The window's stop while an act's document hangs: the run ends without
// the document's answer, asks nothing after it, fails, and leaves the act
// due as it was; the acts the run committed before stay.
TEST_F(MainDlgTest, StoppingTheRunsDuringAnActsDocumentLeavesTheActDueAsItWas)
{
    // The long time-out keeps the hanging request from ending by itself, so it is the abort that
    // ends it.
    service->m_cURL.m_TimeOut = 60;
    portal->SetFault("ProdActPdf", kv::fakes::FakePortal::Fault::Hang());
    auto model = NewModel();
    model->OnExchangeNow();
    for (int i = 0; i < 6000 && portal->RequestCount(Service::kPortal, "ProdActPdf") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(portal->RequestCount(Service::kPortal, "ProdActPdf"), 1u);
    model->AbortRuns();
    // The model becomes idle only when the window's side has handled the end of the run, so that
    // is awaited before the threads.
    ASSERT_TRUE(view.RunUntil([&] { return !model->IsBusy(); }));
    model->WaitForWorkers();
    EXPECT_EQ(view.successes, 0);
    // These are the requests that would follow the act's PDF. A count of zero for each shows that
    // the run stopped there instead of going on with the next step.
    for (const char* later : {"ProdInvoiceXml", "ProdInvoicePdf", "ProdContractList", "DataGapList"})
        EXPECT_EQ(portal->RequestCount(Service::kPortal, later), 0u) << later;
    const auto text = [](const std::string& query) { return g_pDataBase->execAndGet(query).getString(); };
    // No failed run is counted and no waiting time is set, so the interrupted act is due at the
    // next exchange. A document that the portal itself fails is made to wait instead. group_concat
    // would join further rows with commas, so the text also proves that there is just one.
    EXPECT_EQ(text("select group_concat(TABLENAME || ' ' || FAILEDRUNS || ' ' || NEXTTRY) from GUID_CACHE"
                   " where TABLENAME = 'ProdActList'"),
              "ProdActList 0 0");
    // The act's own row was committed before its documents were asked for and survives the abort,
    // while no XML is stored for it.
    EXPECT_EQ(text("select count(*) from ProdActList"), "1");
    EXPECT_EQ(text("select count(*) from ProdActXml"), "0");
}

TEST_F(MainDlgTest, AbortingTheRunsEndsAStalledLanExchangeAtOnce)
{
    // A LAN client whose server takes the connection and never answers; the
    // client's own time-out lies far beyond the test.
    asio::io_context context;
    // Port 0 lets the system choose a free one, which is read back for the client's options. The
    // acceptor listens from here on, so a client can connect before accept is called.
    asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
    // A listening socket is readable when a connection waits to be accepted. Polling it tells
    // whether a client has come without taking the connection.
    const auto pending = [&acceptor](int waitMs) {
        pollfd fd{acceptor.native_handle(), POLLIN, 0};
        return ::poll(&fd, 1, waitMs) > 0;
    };
    CKVNetClientOptions options;
    options.host = "127.0.0.1";
    options.port = acceptor.local_endpoint().port();
    options.lanSecret = esapi::SecureStringA("lan secret of the pharmacy, long enough");
    options.db = g_pDataBase;
    secrets.push_back("lan secret of the pharmacy, long enough");
    CKVNetClient client(options);
    client.GetReadWrite().SetReadTimeout(30);
    portalSettings.netClientActive = true;
    // The global pointer refers to an object on this test's stack and must not outlive it. Unlink
    // is declared after client and is therefore destroyed first, also when an ASSERT leaves the
    // test early. The model is declared later still and goes before both.
    g_pNetClient = &client;
    struct Unlink {
        ~Unlink() { g_pNetClient = nullptr; }
    } unlink;

    auto model = NewModel();
    model->OnExchangeNow();
    // The update's log-in waits for the server's key.
    ASSERT_TRUE(pending(60000));
    asio::ip::tcp::socket peer(context);
    // Taking the connection empties the queue, so the later pending(0) can only see a second one.
    // The peer stays open and silent: closing it would end the client's wait before the abort
    // does.
    acceptor.accept(peer);
    model->AbortRuns();
    model->WaitForWorkers();
    // The conversation ended by the abort, not by its time-out, and the run
    // made no other connection.
    EXPECT_EQ(Log().find("no answer within"), std::string::npos);
    EXPECT_FALSE(pending(0));
    // A LAN client exchanges through its server, so the portal must not have been contacted
    // directly, not even after the abort.
    EXPECT_TRUE(portal->Requests().empty());
}

// --- The upload ---------------------------------------------------------------

TEST_F(MainDlgTest, WithoutAnyUploadConfiguredThePromptOffersTheSettings)
{
    auto model = NewModel();
    // The fixture answers the question with this value. A no leaves the settings closed, a yes
    // opens page 5, and neither starts an upload.
    answer = false;
    model->OnUpload();
    EXPECT_EQ(questions, std::vector<std::wstring>{L"Необходимо настроить выгрузку, открыть форму настройки?"});
    EXPECT_TRUE(settingsPages.empty());
    answer = true;
    model->OnUpload();
    EXPECT_EQ(settingsPages, std::vector<int>{5});
    EXPECT_FALSE(model->IsBusy());
}

TEST_F(MainDlgTest, TheAnsweredPromptUploadsAndShowsTheResult)
{
    ConfigureCsv(0, 4);
    auto model = NewModel();
    // A no ends the matter after the one question. The same model is then asked again with a yes,
    // which shows that the refusal left nothing behind.
    answer = false;
    model->OnUpload();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], L"Нет настроек для: закупок, справочника товаров, справочника поставщиков, остатков, "
                            L"справочника подразделений. Выгрузить: продажи?");
    EXPECT_FALSE(model->IsBusy());

    answer = true;
    model->OnUpload();
    EXPECT_TRUE(model->IsBusy());
    EXPECT_TRUE(view.progressShown);
    EXPECT_TRUE(view.lastMarquee);
    ASSERT_TRUE(view.RunUntil([&] { return !model->IsBusy(); }));
    model->WaitForWorkers();
    EXPECT_EQ(portal->Uploads().Rows("Sale").size(), 4u);
    ASSERT_EQ(view.importResults.size(), 1u);
    EXPECT_NE(view.importResults[0].find(L"На сервер отправлено строк: 4"), std::wstring::npos);
    // The result is handed over once: after it has been shown the model keeps no text that a later
    // run could show again.
    EXPECT_EQ(model->GetImportResult(), L"");
    // The message is searched for in the whole list, since other progress messages may come before
    // or after it.
    EXPECT_NE(std::find(view.progressMessages.begin(), view.progressMessages.end(), L"Выгрузка продаж ..."),
              view.progressMessages.end());
    EXPECT_FALSE(view.progressShown);
    EXPECT_TRUE(view.buttonsEnabled);
}

// The database refuses the end of the uploaded period and the dates written
// at the run's end: the main window's result tells both in Russian in place
// of "Ошибок нет", as the windowless run fails on both (one upload run serves
// both), and the next upload sends the period again.
TEST_F(MainDlgTest, AnUploadWhosePeriodEndTheDatabaseRefusesIsToldAsThatKindsFailure)
{
    std::filesystem::create_directories(m_dir / "odbc");
    kv::test::OdbcSource odbc(m_dir / "odbc");
    ASSERT_TRUE(odbc.Fill(kv::test::MakeRows(3, "S", Today()), "stock"));
    {
        // The store is filled and saved in a block of its own, before the database is made
        // read-only, so the run finds a finished scheme. The number 14 ties the parts together:
        // the scheme's ID, the IdScheme of upload kind 4 and the row looked up in ParserParams.
        CParserSchemesStore schemes;
        schemes.Load();
        auto* item = new CParserSchemesItem;
        item->ID = 14;
        item->Name = L"Учёт аптеки";
        item->Type = 4;
        item->ParserGUID = GuidToBracedUpperString(CParserODBC::Guid);
        // The two %% names are places in the query for the dates of the period. The end of that
        // period is the value the run later tries to store.
        item->SetData(odbc.Scheme("select code, name, qty, day from stock where day between '%%datefrom' and "
                                  "'%%dateto' order by code"));
        schemes.Items.push_back(item);
        schemes.Save();
        uploads.GetByType(4)->IdScheme = 14;
    }
    // Without a stored row max gives null, which ifnull turns into 0. A result of 0 therefore
    // means that no end of a period has been saved.
    const auto stored = [this] {
        return Count("select ifnull(max(Date), 0) from ParserParams where IdScheme = 14");
    };
    auto model = NewModel();
    // SQLite now refuses writes on this connection but still answers reads, so the upload can load
    // its settings and only the saving fails. The switch goes back after the workers have ended,
    // otherwise a late write could still succeed.
    g_pDataBase->exec("PRAGMA query_only = 1;");
    model->OnUpload();
    ASSERT_TRUE(view.RunUntil([&] { return !model->IsBusy(); }));
    model->WaitForWorkers();
    g_pDataBase->exec("PRAGMA query_only = 0;");
    // The rows did reach the portal. What fails is only the record of it, which is why the result
    // must not say that there were no errors.
    EXPECT_EQ(portal->Uploads().RowCount("StockBalance"), 3u);
    ASSERT_EQ(view.importResults.size(), 1u);
    const std::wstring& result = view.importResults[0];
    EXPECT_EQ(result.find(L"Ошибок нет"), std::wstring::npos) << WideToUtf8(result);
    EXPECT_NE(result.find(L"Дата конца выгруженного периода не сохранена: база данных программы открыта только для "
                          L"чтения"),
              std::wstring::npos)
        << WideToUtf8(result);
    // The stored dates written at the run's end are refused too: the run
    // says so, as the windowless run fails on it.
    EXPECT_NE(result.find(L"Даты последней выгрузки не сохранены: база данных программы открыта только для чтения"),
              std::wstring::npos)
        << WideToUtf8(result);
    // The English word from SQLite's own message must not show through; the user reads the Russian
    // wording instead.
    EXPECT_EQ(result.find(L"readonly"), std::wstring::npos) << WideToUtf8(result);
    EXPECT_EQ(stored(), 0);

    model->OnUpload();
    ASSERT_TRUE(view.RunUntil([&] { return !model->IsBusy(); }));
    model->WaitForWorkers();
    // The uploads are not cleared in between: 3 rows from the first run and the same 3 again make
    // 6. Had the first run stored its period, the repeat would not be due.
    EXPECT_EQ(portal->Uploads().RowCount("StockBalance"), 6u);  // the period again
    ASSERT_EQ(view.importResults.size(), 2u);
    EXPECT_NE(view.importResults[1].find(L"Ошибок нет"), std::wstring::npos) << WideToUtf8(view.importResults[1]);
    EXPECT_GT(stored(), 0);
}

// The size of the process's address space, in bytes.
uint64_t VirtualSize()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The line reads like "VmSize:   2048 kB". substr(7) drops the label, stoull skips the
        // blanks and stops at the unit, and the factor 1024 turns the 2048 into 2097152 bytes.
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoull(line.substr(7)) * 1024;
    }
    // Reached only if the file cannot be read or has no such line.
    return 0;
}

// Each run's thread is joined once its run has ended, not when the window
// closes: many runs do not keep a thread stack each.
TEST_F(MainDlgTest, EndedRunsLeaveNoThreadBehind)
{
    auto model = NewModel();
    // A fatal assertion returns only from the lambda, so a failed round is recorded and the loop
    // goes on with the next one.
    const auto run = [&] {
        ASSERT_TRUE(model->StartImport(false, false));
        ASSERT_TRUE(view.RunUntil([&] { return !model->IsBusy(); }));
    };
    run();  // the first run's allocations are made
    const uint64_t before = VirtualSize();
    constexpr int kRuns = 40;
    for (int i = 0; i < kRuns; ++i)
        run();
    // The smaller of the two sizes is subtracted, so an address space that shrank counts as no
    // growth. A plain unsigned subtraction would wrap round to a huge number.
    const uint64_t grown = VirtualSize() - std::min(before, VirtualSize());
    // An ended thread that is not joined keeps its stack (8 MiB by default):
    // 40 of them would add over 300 MiB.
    EXPECT_LT(grown, uint64_t(64) << 20) << grown;
}

TEST_F(MainDlgTest, AStartRefusedByAnotherRunSaysWhichRunHoldsTheGuard)
{
    // A source is needed so that the upload gets as far as the guard. With nothing configured it
    // would ask about the settings instead.
    ConfigureCsv(0, 1);
    auto model = NewModel();
    // The text given to the ticket is what the refused starts quote, so the user learns which run
    // to wait for.
    CPortalRunTicket other(L"обновление актов");
    model->OnExchangeNow();
    model->OnUpload();
    EXPECT_FALSE(model->IsBusy());
    // One message for each refused start, the exchange and the upload. Unlike the timer, a click
    // by the user is told why nothing happens.
    EXPECT_EQ(view.errors, (std::vector<std::wstring>{L"Дождитесь окончания: обновление актов.",
                                                      L"Дождитесь окончания: обновление актов."}));
    EXPECT_FALSE(view.progressShown);
    EXPECT_EQ(portal->Requests().size(), 0u);
}

// --- Start-up logging -----------------------------------------------------------

TEST_F(MainDlgTest, TheVersionLinesNameTheStampedProgramFiles)
{
    // Builds the contents of a stamped file: some leading bytes, the marker, the name of the
    // version entry, a zero, the version and two closing zeros. The zeros are added as single
    // characters, because a string built from a literal would end at the first one.
    const auto stamped = [](const std::string& version) {
        std::string magic = std::string(1, '\x7f') + "KvVersion";
        magic += "Stamp";
        magic += '\x01';
        return "bytes" + magic + std::string("\\StringFileInfo\\041904b0\\ProductVersion") + '\0' + version + '\0' + '\0';
    };
    kv::test::WriteFileBytes(programFolder / "kolvane", stamped("3.62.0.1"));
    // The execute permission is what makes a file without a library name count as a program.
    std::filesystem::permissions(programFolder / "kolvane", std::filesystem::perms::owner_all);
    kv::test::WriteFileBytes(programFolder / "libkv.so.1", stamped("1.2.3.4"));
    kv::test::WriteFileBytes(programFolder / "notes.txt", stamped("9.9.9.9"));  // neither program nor library
    kv::test::WriteFileBytes(programFolder / "plain", "no stamp");
    // This file is executable but has no stamp, while notes.txt has a stamp but is of the wrong
    // sort. Both conditions must hold, so two of the four files remain.
    std::filesystem::permissions(programFolder / "plain", std::filesystem::perms::owner_all);

    const auto files = VersionedProgramFiles(services.programFolder);
    // Both entries are read by index below, so a wrong count has to end the test here.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[0].find(L"kolvane"), std::wstring::npos);
    EXPECT_NE(files[1].find(L"libkv.so.1"), std::wstring::npos);
    LogVersionsInformation(services.programFolder);
    LogClientID(4711);
    // An ID of 0 writes no line at all. The search for 4711 cannot be confused with it, since the
    // two texts differ right after the colon and the blank.
    LogClientID(0);
    const std::string log = Log();
    EXPECT_NE(log.find("Version of file \"kolvane\" is 3.62.0.1"), std::string::npos);
    EXPECT_NE(log.find("Version of file \"libkv.so.1\" is 1.2.3.4"), std::string::npos);
    EXPECT_NE(log.find("Код установки: 4711"), std::string::npos);
    EXPECT_EQ(log.find("Код установки: 0"), std::string::npos);
}

}  // namespace
