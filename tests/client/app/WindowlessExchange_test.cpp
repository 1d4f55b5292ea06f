// "kolvane -imp" as the demo runs it: a demo installation made by
// kv_demo_setup (six loaders over delimited text, dBase and ODBC sources)
// exchanging with the fake portal of the test; the built programs run as
// their own processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KVCryptKey.h"
#include "KVSettings.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "fakes/FakePortal.h"
#include "fakes/HostileUpdateService.h"
#include "shared/TextConv.h"
#include "parser/csv/CSVReader.h"
#include "support/FileModes.h"
#include "support/FileModesHeld.h"
#include "support/OtherExchangeRun.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempDir.h"

using namespace kv::test;
using kv::fakes::FakePortal;
using Service = kv::fakes::FakePortal::Service;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

// The rows of the sample exports, by upload resource.
const std::map<std::string, size_t> kSampleRows = {{"Purchase", 5},     {"Sale", 6},         {"GoodsList", 4},
                                                   {"SupplierList", 2}, {"StockBalance", 5}, {"DepartmentList", 2}};

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

const char* const kSampleFiles[] = {"sales.csv", "purchases.dbf", "goods.csv", "suppliers.csv", "departments.csv"};

class WindowlessExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        portal.SeedDemoData(1001, "demo");
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    }

    // Appends the text between single quotes, for the shell.
    static void AppendQuoted(std::string& line, const std::string& text)
    {
        line += '\'';
        line += text;
        line += '\'';
    }

    // Runs the words as a command line with the test's own home and runtime
    // folders; its exit code, the output in out.
    int Shell(const std::vector<std::string>& words, const std::string& environment = "")
    {
        return ShellTo(words, "out.txt", out, environment);
    }

    // Shell with the output in a file of its own and in text (runs that go
    // on at the same time).
    int ShellTo(const std::vector<std::string>& words, const std::string& outName, std::string& text,
                const std::string& environment = "")
    {
        std::string line = "cd ";
        AppendQuoted(line, dir.path().string());
        line += " && HOME=";
        AppendQuoted(line, (dir / "home").string());
        line += " XDG_CONFIG_HOME=";
        AppendQuoted(line, (dir / "config").string());
        line += " XDG_RUNTIME_DIR=";
        AppendQuoted(line, runtime.string());
        line += ' ';
        line += environment;
        for (const std::string& word : words) {
            line += ' ';
            AppendQuoted(line, word);
        }
        line += " >";
        AppendQuoted(line, (dir / outName).string());
        line += " 2>&1";
        const int raw = std::system(line.c_str());
        text = ReadFileBytes(dir / outName);
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    int Setup(const std::string& environment = "")
    {
        return Shell({tool.string(), demo.string(), portal.BaseUrl(), portal.CaFile().string()}, environment);
    }

    int Exchange() { return Shell({(demo / "program" / "kolvane").string(), "-imp"}); }

    std::string Log() const
    {
        std::string text;
        for (const auto& entry : fs::directory_iterator(demo / "data" / "Log" / "KolvaneNew"))
            if (entry.path().filename().string().rfind("Kolvane-", 0) == 0)
                text += ReadFileBytes(entry.path());
        return text;
    }

    // No portal request (log-in, refresh, upload, edit) reached the update
    // service and no update request the portal; nothing was refused for a
    // session of the other service.
    void ExpectEachRequestAtItsService() const
    {
        for (const auto& r : portal.Misdirected())
            ADD_FAILURE() << r.method << " " << r.target << " reached the wrong service";
        for (const auto& r : portal.Requests(Service::kUpdate))
            EXPECT_EQ(r.path.rfind("/upd/", 0), 0u) << r.target;
        for (const auto& r : portal.Requests(Service::kPortal))
            EXPECT_EQ(r.path.find("upd/"), std::string::npos) << r.target;
        EXPECT_EQ(Log().find(FakePortal::kSessionExpired), std::string::npos);
    }

    bool Archived(const std::string& file) const
    {
        for (const auto& entry : fs::directory_iterator(demo / "exports"))
            if (entry.path().filename().string().rfind(fs::path(file).stem().string() + "_обработан_", 0) == 0)
                return !fs::exists(demo / "exports" / file);
        return false;
    }

    TempDir dir;
    fs::path demo = fs::canonical(dir.path()) / "demo";
    fs::path runtime = dir / "run";
    fs::path tool = fs::path(KV_BINARY_DIR) / "bin" / "kv_demo_setup";
    FakePortal portal{dir / "portal"};
    std::string out;
};

TEST_F(WindowlessExchange, TheDemoInstallationRefreshesAndUploadsEverything)
{
    ASSERT_EQ(Setup(), 0) << out;
    EXPECT_THAT(out, HasSubstr("Loaders:          6"));
    EXPECT_THAT(out, HasSubstr("Banners:          2"));

    EXPECT_EQ(Exchange(), 0) << out << Log();
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("imp=1"));
    EXPECT_THAT(log, HasSubstr("Program update: nothing to update"));
    EXPECT_THAT(log, HasSubstr("Refresh: 11 steps done"));
    EXPECT_THAT(log, HasSubstr("Upload: every configured upload succeeded"));
    EXPECT_THAT(log, HasSubstr("END."));

    // Update check at the update service, the refresh and the uploads at the
    // portal, each request at its own service; every session ended.
    EXPECT_EQ(portal.RequestCount(Service::kUpdate, "Login"), 1u);
    EXPECT_EQ(portal.RequestCount(Service::kUpdate, "UpdateSettings"), 1u);
    EXPECT_EQ(portal.RequestCount(Service::kUpdate, "FileList"), 1u);
    for (const char* resource : {"CompanyList", "ProdActionList", "BonusTotal", "BonusDetail", "DepartmentList",
                                 "DepartmentMap", "ProdActList", "ProdContractList", "BankDetails", "DataQueryList",
                                 "DataGapList"})
        EXPECT_GE(portal.RequestCount(Service::kPortal, resource), 1u) << resource;
    for (const auto& [resource, rows] : kSampleRows)
        EXPECT_EQ(portal.Uploads().RowCount(resource), rows) << resource;
    ExpectEachRequestAtItsService();
    EXPECT_EQ(portal.OpenSessionCount(), 0u);

    // The uploaded exports are packed and removed; the ODBC database stays.
    for (const char* file : kSampleFiles)
        EXPECT_TRUE(Archived(file)) << file;
    EXPECT_TRUE(fs::exists(demo / "exports" / "pharmacy.db"));

    // The report reads what the refresh wrote.
    EXPECT_EQ(Shell({tool.string(), "--report", demo.string()}), 0) << out;
    EXPECT_THAT(out, HasSubstr("CompanyList        2\n"));
    EXPECT_THAT(out, HasSubstr("ProdContractPdf    1\n"));
    // The demo's banners stay through the exchange.
    EXPECT_THAT(out, HasSubstr("BANNER             2\n"));
}

// Two "-imp" started together on one data folder: the second run waits
// for the first one's refresh and uploads, and both end well. Every export
// file is uploaded once (the second run finds it archived); the stock
// balance, read from the ODBC database that stays, is sent by each run, as
// by two runs one after the other. The refresh's rows are stored once, and
// the lock file is private. Both start while another program's run holds
// the data folder: each says it waits, and neither asks the portal for
// data or sends any before that run has ended.
TEST_F(WindowlessExchange, TwoRunsOnOneDataFolderAtOnceBothEndWellAndUploadOnce)
{
    ASSERT_EQ(Setup(), 0) << out;
    const std::string program = (demo / "program" / "kolvane").string();
    auto holder = std::make_unique<OtherExchangeRun>(demo / "data");
    ASSERT_TRUE(holder->locked);
    std::string firstOut;
    std::string secondOut;
    int first = -1;
    int second = -1;
    std::atomic<int> ended{0};
    std::thread firstRun([&] {
        first = ShellTo({program, "-imp"}, "first.txt", firstOut);
        ++ended;
    });
    std::thread secondRun([&] {
        second = ShellTo({program, "-imp"}, "second.txt", secondOut);
        ++ended;
    });
    const std::string waits = "Another exchange run holds the data folder: this run waits for its end.";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (ended.load() < 2 && CountOf(Log(), waits) < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(CountOf(Log(), waits), 2u);
    EXPECT_EQ(portal.RequestCount(Service::kPortal, "CompanyList"), 0u);
    for (const auto& [resource, rows] : kSampleRows)
        EXPECT_EQ(portal.Uploads().RowCount(resource), 0u) << resource;
    holder.reset();
    firstRun.join();
    secondRun.join();
    EXPECT_EQ(first, 0) << firstOut << Log();
    EXPECT_EQ(second, 0) << secondOut << Log();
    const std::string log = Log();
    EXPECT_THAT(log, Not(HasSubstr("database schema has changed")));
    EXPECT_THAT(log, Not(HasSubstr("no such table")));

    for (const auto& [resource, rows] : kSampleRows)
        EXPECT_EQ(portal.Uploads().RowCount(resource), resource == "StockBalance" ? 2 * rows : rows) << resource;
    for (const char* file : kSampleFiles)
        EXPECT_TRUE(Archived(file)) << file;
    EXPECT_EQ(portal.OpenSessionCount(), 0u);
    const fs::path lock = demo / "data" / "kolvane-exchange.lock";
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
    EXPECT_EQ(fs::status(lock).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_EQ(Shell({tool.string(), "--report", demo.string()}), 0) << out;
    EXPECT_THAT(out, HasSubstr("CompanyList        2\n"));
    EXPECT_THAT(out, HasSubstr("ProdContractPdf    1\n"));
    EXPECT_THAT(out, HasSubstr("BANNER             2\n"));
}

// The lock file of the data folder made read-only by its owner: a lock
// needs only a read descriptor, so the run takes it and exchanges.
TEST_F(WindowlessExchange, ALockFileItsOwnerMadeReadOnlyIsStillTaken)
{
    bool available = false;
    std::vector<std::string> words = FileModesHeldPrefix(available);
    if (!available)
        GTEST_SKIP() << "no setpriv to have the file modes stop root";
    ASSERT_EQ(Setup(), 0) << out;
    const fs::path lock = demo / "data" / "kolvane-exchange.lock";
    ASSERT_TRUE(OtherExchangeRun(demo / "data").locked);
    fs::permissions(lock, fs::perms::owner_read, fs::perm_options::replace);
    words.push_back((demo / "program" / "kolvane").string());
    words.push_back("-imp");
    EXPECT_EQ(Shell(words), 0) << out << Log();
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("Refresh: 11 steps done"));
    EXPECT_THAT(log, HasSubstr("Upload: every configured upload succeeded"));
    EXPECT_THAT(log, Not(HasSubstr("The exchange lock")));
    EXPECT_EQ(fs::status(lock).permissions() & fs::perms::all, fs::perms::owner_read);
}

// The switch written with two dashes is the switch: "--imp" exchanges as
// "-imp" does. A switch the program does not know ("-IMP": the letter case
// counts) ends the windowless start with code 64 before anything reaches the
// portal, and says which switch on standard error and in the log.
TEST_F(WindowlessExchange, TwoDashesRunTheExchangeAndAnUnknownSwitchEndsWithCode64)
{
    ASSERT_EQ(Setup(), 0) << out;
    for (const char* unknown : {"-IMP", "--IMP", "--imp-now"}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(Shell({(demo / "program" / "kolvane").string(), unknown}), 64) << out;
        EXPECT_THAT(out, HasSubstr(std::string("неизвестный ключ командной строки: ") + unknown));
        EXPECT_THAT(Log(), HasSubstr(std::string("Unknown command-line switch: ") + unknown));
    }
    // With a switch it knows as well, the start still ends there.
    EXPECT_EQ(Shell({(demo / "program" / "kolvane").string(), "-imp", "--autoran"}), 64) << out;
    EXPECT_TRUE(portal.Requests(Service::kPortal).empty());
    EXPECT_TRUE(portal.Requests(Service::kUpdate).empty());

    EXPECT_EQ(Shell({(demo / "program" / "kolvane").string(), "--imp"}), 0) << out << Log();
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("imp=1"));
    EXPECT_THAT(log, HasSubstr("Refresh: 11 steps done"));
    EXPECT_THAT(log, HasSubstr("Upload: every configured upload succeeded"));
    for (const auto& [resource, rows] : kSampleRows)
        EXPECT_EQ(portal.Uploads().RowCount(resource), rows) << resource;
}

struct FailureCase {
    const char* name;
    const char* environment;  // of kv_demo_setup
    std::function<void(FakePortal&)> fault;
    std::vector<std::string> logTexts;
    bool purchasesArrive;
    bool salesArrive;
};

TEST_F(WindowlessExchange, AnyFailedStepEndsWithCodeOneAndItsTextInTheLog)
{
    const std::vector<FailureCase> cases = {
        {"wrong password", "KV_DEMO_PASSWORD=wrong", [](FakePortal&) {},
         {"Не удалось получить адрес сервера обновлений.", FakePortal::kBadCredentials,
          "Program update: failed", "Refresh: the log-in failed", "Выгрузка закупок ...",
          "Ошибка при попытке подключения к серверу.", "Upload: закупок failed", "Upload: продаж failed"},
         false, false},
        {"update settings refused", "",
         [](FakePortal& p) { p.SetFault("UpdateSettings", FakePortal::Fault::Http(500, "")); },
         {"При получении настроек обновления произошла ошибка.", "Program update: failed", "Refresh: 11 steps done",
          "Upload: every configured upload succeeded"},
         true, true},
        {"a refresh step fails", "",
         [](FakePortal& p) { p.SetFault("CompanyList", FakePortal::Fault::Http(500, "")); },
         {"Program update: nothing to update", "Refresh: a step of the refresh plan failed",
          "Upload: every configured upload succeeded"},
         true, true},
        {"a portion refused", "",
         [](FakePortal& p) { p.Uploads().RefusePortion("Purchase", 1); },
         {"Program update: nothing to update", "Refresh: 11 steps done", "Выгрузка закупок ...",
          "Порция 1 (строки 1-5) не принята сервером", "Upload: закупок failed"},
         false, true},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(demo);
        portal.ClearFaults();
        portal.Uploads().Clear();
        ASSERT_EQ(Setup(c.environment), 0) << out;
        c.fault(portal);

        EXPECT_EQ(Exchange(), 1) << out;
        const std::string log = Log();
        for (const std::string& text : c.logTexts)
            EXPECT_NE(log.find(text), std::string::npos) << text << "\nLOG:" << log;
        EXPECT_NE(log.find("END."), std::string::npos);

        // An upload that failed leaves its export for the next run.
        EXPECT_EQ(portal.Uploads().RowCount("Purchase"), c.purchasesArrive ? kSampleRows.at("Purchase") : 0u);
        EXPECT_EQ(portal.Uploads().RowCount("Sale"), c.salesArrive ? kSampleRows.at("Sale") : 0u);
        EXPECT_EQ(fs::exists(demo / "exports" / "purchases.dbf"), !c.purchasesArrive);
        ExpectEachRequestAtItsService();
        EXPECT_EQ(portal.OpenSessionCount(), 0u);
    }
}

// What a server's close that crossed a request, or a lost answer, does to
// "kolvane -imp": the refresh's log-in (it changes nothing) is sent again
// and the run goes on; a sales portion goes out once, the run ends with
// code 1 and one text (its answer never came, the period goes again at the
// next run), and the next run sends it again.
TEST_F(WindowlessExchange, ALogInIsSentAgainAfterACrossedCloseAndAPortionWithoutAnswerGoesAtTheNextRun)
{
    using Fault = FakePortal::Fault;
    // Each fault meets one request: the first of the resource from now on
    // (`before`: the resource's requests so far), or the first one a close
    // crosses (counted among the method's requests on reused connections).
    const struct {
        const char* name;
        const char* resource;
        Fault (*fault)(size_t before);
        int exitCode;
        size_t salesTaken;  // rows of sales the portal took in the run
        std::vector<std::string> logTexts;
    } cases[] = {
        {"a close crossed the log-in", "Login", [](size_t) { return Fault::CloseCrossed("POST").Once(); }, 0,
         kSampleRows.at("Sale"),
         {"Refresh: 11 steps done", "Upload: every configured upload succeeded"}},
        {"a close crossed a sales portion", "Sale", [](size_t) { return Fault::CloseCrossed("POST").Once(); }, 1, 0,
         {"Порция 1 (строки 1-6) отправлена, но ответ на неё потерян",
          "период будет отправлен повторно при следующем запуске", "Upload: продаж failed"}},
        {"a sales portion's answer lost", "Sale",
         [](size_t before) { return Fault::DropAnswer().After(before).Once(); }, 1, kSampleRows.at("Sale"),
         {"Порция 1 (строки 1-6) отправлена, но ответ на неё потерян",
          "период будет отправлен повторно при следующем запуске", "Upload: продаж failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(demo);
        portal.ClearFaults();
        portal.Uploads().Clear();
        ASSERT_EQ(Setup(), 0) << out;
        const size_t crossed = portal.ClosesCrossed();
        const size_t posts = portal.RequestCount(Service::kPortal, c.resource);
        const Fault fault = c.fault(posts);
        portal.SetFault(Service::kPortal, c.resource, fault);

        EXPECT_EQ(Exchange(), c.exitCode) << out;
        if (fault.kind == Fault::kCloseCrossed) {
            ASSERT_EQ(portal.ClosesCrossed(), crossed + 1) << "the close met the request";
        }
        const std::string log = Log();
        for (const std::string& text : c.logTexts)
            EXPECT_NE(log.find(text), std::string::npos) << text << "\nLOG:" << log;
        EXPECT_EQ(log.find("Refresh: the log-in failed"), std::string::npos) << log;
        EXPECT_EQ(log.find("принял запрос"), std::string::npos) << log;
        EXPECT_EQ(log.find("Порция 1 (строки 1-6) не принята сервером"), std::string::npos) << log;
        EXPECT_EQ(portal.Uploads().RowCount("Sale"), c.salesTaken);
        EXPECT_EQ(portal.Uploads().RowCount("Purchase"), kSampleRows.at("Purchase"));
        if (std::string(c.resource) == "Sale") {
            // Once in the run, and again at the next run.
            EXPECT_EQ(portal.RequestCount(Service::kPortal, "Sale"), posts + 1);
            EXPECT_TRUE(fs::exists(demo / "exports" / "sales.csv"));
            EXPECT_EQ(Exchange(), 0) << out;
            EXPECT_EQ(portal.RequestCount(Service::kPortal, "Sale"), posts + 2);
            EXPECT_EQ(portal.Uploads().RowCount("Sale"), c.salesTaken + kSampleRows.at("Sale"));
        }
        ExpectEachRequestAtItsService();
        EXPECT_EQ(portal.OpenSessionCount(), 0u);
    }
}

// An act document the portal fails to give is the act's: the run refreshes,
// uploads and ends with code 0, and the log names the act still pending.
TEST_F(WindowlessExchange, AnActDocumentThePortalFailsLeavesTheActPendingAndTheRunWhole)
{
    ASSERT_EQ(Setup(), 0) << out;
    portal.SetFault("ProdActXml", FakePortal::Fault::Http(500, "<html>down</html>"));
    EXPECT_EQ(Exchange(), 0) << out << Log();
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("Refresh: 11 steps done"));
    EXPECT_THAT(log, HasSubstr("Refresh: 1 items are still pending (asked for again after their back-off): "
                               "ProdActList {0D2C4E6A-1B3D-4F5A-9C7E-8A6B4C2D0E11}"));
    EXPECT_THAT(log, HasSubstr("Upload: every configured upload succeeded"));
    for (const auto& [resource, rows] : kSampleRows)
        EXPECT_EQ(portal.Uploads().RowCount(resource), rows) << resource;
    EXPECT_EQ(portal.RequestCount(Service::kPortal, "ProdActXml"), 1u);
    EXPECT_EQ(portal.OpenSessionCount(), 0u);
}

// An export whose lines end in CR alone uploads its rows and is archived; an
// export from which no row can be read fails its kind and the run (code 1)
// with the file named in the log, and stays for the next run.
TEST_F(WindowlessExchange, ACarriageReturnExportUploadsAndAnExportReadAsNothingFailsTheRun)
{
    const fs::path sales = demo / "exports" / "sales.csv";
    ASSERT_EQ(Setup(), 0) << out;
    std::string text = ReadFileBytes(sales);
    ASSERT_EQ(text.find('\r'), std::string::npos);
    for (char& c : text)
        if (c == '\n')
            c = '\r';
    WriteFileBytes(sales, text);
    EXPECT_EQ(Exchange(), 0) << out << Log();
    EXPECT_THAT(Log(), HasSubstr("Upload: every configured upload succeeded"));
    EXPECT_EQ(portal.Uploads().RowCount("Sale"), kSampleRows.at("Sale"));
    EXPECT_TRUE(Archived("sales.csv"));

    fs::remove_all(demo);
    portal.Uploads().Clear();
    ASSERT_EQ(Setup(), 0) << out;
    const std::string header = ReadFileBytes(sales).substr(0, ReadFileBytes(sales).find('\n') + 1);
    WriteFileBytes(sales, header + std::string(kCSVMaxLineBytes + 1, '7'));
    EXPECT_EQ(Exchange(), 1) << out;
    const std::string log = Log();
    for (const std::string& line : {std::string("Upload: продаж failed"),
                                    "Ошибка чтения источника: Файл " + sales.string() + ": строка 2 длиннее 4194304 байт"})
        EXPECT_THAT(log, HasSubstr(line));
    EXPECT_EQ(log.find("Upload: every configured upload succeeded"), std::string::npos);
    EXPECT_EQ(portal.Uploads().RowCount("Sale"), 0u);
    EXPECT_EQ(portal.Uploads().RowCount("Purchase"), kSampleRows.at("Purchase"));
    EXPECT_TRUE(fs::exists(sales));
    EXPECT_EQ(portal.OpenSessionCount(), 0u);
}

// A sales quantity that cannot be read as a number fails the sales upload at
// its line, with the file, the line, the column and the text: nothing of the
// file reaches the portal or its archive, the file stays, the other kinds
// are uploaded and the run ends with code 1.
TEST_F(WindowlessExchange, AnUnreadableQuantityFailsTheSalesUploadAndKeepsTheFile)
{
    const fs::path sales = demo / "exports" / "sales.csv";
    ASSERT_EQ(Setup(), 0) << out;
    std::string text = ReadFileBytes(sales);
    const size_t second = text.find('\n') + 1;
    const size_t line = text.find('\n', second) + 1;
    // The quantity is the fourth field of the third line.
    size_t at = line;
    for (int field = 0; field < 3; ++field)
        at = text.find(';', at) + 1;
    text.replace(at, text.find(';', at) - at, "abc");
    WriteFileBytes(sales, text);
    EXPECT_EQ(Exchange(), 1) << out;
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("Upload: продаж failed"));
    EXPECT_THAT(log, HasSubstr("Ошибка чтения источника: Файл " + sales.string() +
                               ", строка 3, столбец 4 «Quantity»: значение «abc» не читается как"));
    EXPECT_EQ(log.find("Upload: every configured upload succeeded"), std::string::npos);
    EXPECT_EQ(portal.Uploads().RowCount("Sale"), 0u);
    EXPECT_EQ(portal.Uploads().RowCount("Purchase"), kSampleRows.at("Purchase"));
    EXPECT_EQ(portal.Uploads().RowCount("GoodsList"), kSampleRows.at("GoodsList"));
    EXPECT_EQ(ReadFileBytes(sales), text);
    EXPECT_FALSE(Archived("sales.csv"));
    for (const auto& entry : fs::directory_iterator(demo / "exports"))
        EXPECT_NE(entry.path().filename().string().rfind("sales_обработан_", 0), 0u) << entry.path();
    EXPECT_TRUE(Archived("goods.csv"));
    EXPECT_EQ(portal.OpenSessionCount(), 0u);
}

// A sales export with a date that has no day ("05.12.26" is no time of
// 1970), whose later lines end at a lone CR after a first line ending at
// LF, or with a blank sales document date (a field the sales kind requires,
// never sent as 1970-01-01) fails the sales upload at its line: nothing of
// it is posted, the file stays as it was, the other kinds are uploaded and
// the run ends with code 1.
TEST_F(WindowlessExchange, ASalesExportThatCannotBeReadWholeFailsOnlyTheSales)
{
    const fs::path sales = demo / "exports" / "sales.csv";
    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
        std::string logText;
    };
    const std::vector<Case> cases = {
        {"05.12.26 as the sales date",
         [](std::string& text) {
             // The date is the fifth field of the third line.
             size_t at = text.find('\n', text.find('\n') + 1) + 1;
             for (int field = 0; field < 4; ++field)
                 at = text.find(';', at) + 1;
             text.replace(at, text.find(';', at) - at, "05.12.26");
         },
         ", строка 3, столбец 5 «SalesDocDate»: значение «05.12.26» не читается как дата"},
        {"lines ending at CR after the second",
         [](std::string& text) {
             for (size_t at = text.find('\n', text.find('\n') + 1) + 1; at < text.size(); ++at)
                 if (text[at] == '\n')
                     text[at] = '\r';
         },
         ", строка 3: знак возврата каретки (CR) или перевода строки (LF) внутри строки, вне кавычек"},
        {"a blank sales document date",
         [](std::string& text) {
             size_t at = text.find('\n', text.find('\n') + 1) + 1;
             for (int field = 0; field < 4; ++field)
                 at = text.find(';', at) + 1;
             text.erase(at, text.find(';', at) - at);
         },
         ", строка 3, столбец 5 «SalesDocDate»: обязательное значение не заполнено"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(demo);
        portal.Uploads().Clear();
        ASSERT_EQ(Setup(), 0) << out;
        std::string text = ReadFileBytes(sales);
        c.change(text);
        WriteFileBytes(sales, text);
        EXPECT_EQ(Exchange(), 1) << out;
        const std::string log = Log();
        EXPECT_THAT(log, HasSubstr("Upload: продаж failed"));
        EXPECT_THAT(log, HasSubstr("Ошибка чтения источника: Файл " + sales.string() + c.logText));
        EXPECT_EQ(log.find("Upload: every configured upload succeeded"), std::string::npos);
        EXPECT_EQ(portal.Uploads().Posts("Sale"), 0);
        for (const auto& [resource, rows] : kSampleRows) {
            if (resource != "Sale") {
                EXPECT_EQ(portal.Uploads().RowCount(resource), rows) << resource;
            }
        }
        EXPECT_EQ(ReadFileBytes(sales), text);
        EXPECT_FALSE(Archived("sales.csv"));
        EXPECT_TRUE(Archived("goods.csv"));
        EXPECT_EQ(portal.OpenSessionCount(), 0u);
    }
}

// What the exports of a day hold as they come: a goods line without its
// producer (a field the catalogue requires, written as an empty text), a
// sales file whose CR LF header stands over LF rows and ends with a line of
// blanks, and a purchase invoice date written as "00.00.0000" (no date): every
// kind is uploaded whole and the run ends with code 0.
TEST_F(WindowlessExchange, ABlankProducerMixedLineEndsAndANoDateSpellingAreUploadedWhole)
{
    const fs::path goods = demo / "exports" / "goods.csv";
    const fs::path sales = demo / "exports" / "sales.csv";
    ASSERT_EQ(Setup(), 0) << out;
    // The producer is the third field of the third line.
    std::string text = ReadFileBytes(goods);
    size_t at = text.find('\n', text.find('\n') + 1) + 1;
    for (int field = 0; field < 2; ++field)
        at = text.find(';', at) + 1;
    text.erase(at, text.find(';', at) - at);
    WriteFileBytes(goods, text);
    // The invoice date is the ninth field of the second line.
    text = ReadFileBytes(sales);
    ASSERT_EQ(text.find('\r'), std::string::npos);
    text.insert(text.find('\n'), "\r");
    at = text.find('\n') + 1;
    for (int field = 0; field < 8; ++field)
        at = text.find(';', at) + 1;
    text.replace(at, text.find(';', at) - at, "00.00.0000");
    WriteFileBytes(sales, text + "   \n");

    EXPECT_EQ(Exchange(), 0) << out << Log();
    for (const auto& [resource, rows] : kSampleRows)
        EXPECT_EQ(portal.Uploads().RowCount(resource), rows) << resource;
    size_t noProducer = 0;
    for (const auto& row : portal.Uploads().Rows("GoodsList"))
        noProducer += row.json.find("\"Producer\":\"\"") != std::string::npos;
    EXPECT_EQ(noProducer, 1u);
    size_t noInvoiceDate = 0;
    for (const auto& row : portal.Uploads().Rows("Sale"))
        noInvoiceDate += row.json.find("PurchaseInvoiceDate") == std::string::npos;
    EXPECT_EQ(noInvoiceDate, 1u);
    EXPECT_TRUE(Archived("goods.csv"));
    EXPECT_TRUE(Archived("sales.csv"));
}

// Whatever becomes of the update check, the refresh and the uploads go to
// the portal. The run ends with code 1, as the update check failed.
TEST_F(WindowlessExchange, WithoutTheUpdateServiceThePortalStillRefreshesAndTakesTheUploads)
{
    struct Case {
        const char* name;
        std::function<void(FakePortal&)> fault;
        const char* updateText;  // in the log
        bool updateServiceReached;
    };
    std::string plainAddress = portal.UpdateServiceBaseUrl();
    plainAddress.replace(0, 5, "http");
    const std::vector<Case> cases = {
        {"failing", [](FakePortal& p) { p.SetFault(Service::kUpdate, "*", FakePortal::Fault::Http(500, "")); },
         "При подключении к серверу обновлений произошла ошибка.", true},
        {"refusing its settings",
         [](FakePortal& p) { p.SetFault(Service::kUpdate, "UpdateSettings", FakePortal::Fault::Http(500, "")); },
         "При получении настроек обновления произошла ошибка.", true},
        {"named with an http address", [&](FakePortal& p) { p.SetUpdateServiceUrl(plainAddress); },
         "Не удалось получить адрес сервера обновлений.", false},
        // Last: the service does not come back.
        {"down", [](FakePortal& p) { p.StopUpdateService(); },
         "При подключении к серверу обновлений произошла ошибка.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(demo);
        portal.ClearFaults();
        portal.SetUpdateServiceUrl(portal.UpdateServiceBaseUrl());
        portal.Uploads().Clear();
        ASSERT_EQ(Setup(), 0) << out;
        portal.ClearRequests();
        c.fault(portal);

        EXPECT_EQ(Exchange(), 1) << out;
        const std::string log = Log();
        for (const char* text : {c.updateText, "Program update: failed", "Refresh: 11 steps done",
                                 "Upload: every configured upload succeeded", "END."})
            EXPECT_NE(log.find(text), std::string::npos) << text;
        for (const auto& [resource, rows] : kSampleRows)
            EXPECT_EQ(portal.Uploads().RowCount(resource), rows) << resource;
        for (const char* file : kSampleFiles)
            EXPECT_TRUE(Archived(file)) << file;
        EXPECT_EQ(portal.Requests(Service::kUpdate).empty(), !c.updateServiceReached);
        // Only the update check logs in there.
        EXPECT_EQ(portal.RequestCount(Service::kUpdate, "Login"), c.updateServiceReached ? 1u : 0u);
        EXPECT_GE(portal.RequestCount(Service::kPortal, "CompanyList"), 1u);
        ExpectEachRequestAtItsService();
        EXPECT_EQ(portal.OpenSessionCount(), 0u);
    }
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// An exchange server at whose address nothing listens: the update's log-in
// is the run's one request (no refresh, no upload logs in again), the log
// says so in Russian with the address, and the run ends with code 1; the
// exports stay for the next run.
// A password change whose answer was lost and that no log-in resolved, as
// the window leaves it with the settings: "kolvane -imp" on the data folder
// tells the hint with the portal's refusal, at every run, until a log-in
// works; after that a refusal is the portal's text alone.
TEST_F(WindowlessExchange, AnUnresolvedPasswordChangeIsToldByEveryRunUntilALogInWorks)
{
    ASSERT_EQ(Setup(), 0) << out;
    const fs::path database = demo / "data" / "Kolvane.db3";
    const auto openDatabase = [&] {
        auto db = std::make_unique<SQLite::Database>(database.string(), SQLite::OPEN_READWRITE);
        CKVCryptKey key;
        key.SetPath(Utf8ToWide((demo / "program" / "kolvane").string()));
        const auto literal = key.GetDBKeyLiteral();
        db->exec("PRAGMA key = " + std::string(literal.data(), literal.size()) + ";");
        return db;
    };
    // A run whose log-in works first: it sets nothing.
    ASSERT_EQ(Exchange(), 0) << out;
    ASSERT_FALSE(ReadPasswordChangeUnresolved(*openDatabase()));
    try {
        WritePasswordChangeUnresolved(*openDatabase(), true);
    } catch (const SQLite::ExceptionThrow& e) {
        FAIL() << e.what();
    }
    const std::string hint = "Пароль недавно меняли, и ответ портала на смену пароля был потерян";
    const std::string refused = FakePortal::kBadCredentials;

    portal.AddAccount(1001, "changed");  // the portal holds the new password
    size_t hints = 0;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(Exchange(), 1) << out;
        const std::string log = Log();
        EXPECT_GT(CountOf(log, refused + "\n" + hint), hints) << log;
        hints = CountOf(log, hint);
        EXPECT_TRUE(ReadPasswordChangeUnresolved(*openDatabase()));
    }
    portal.AddAccount(1001, "demo");  // the password the settings hold works
    EXPECT_EQ(Exchange(), 0) << out;
    EXPECT_FALSE(ReadPasswordChangeUnresolved(*openDatabase()));
    portal.AddAccount(1001, "changed");
    const size_t refusals = CountOf(Log(), refused);
    EXPECT_EQ(Exchange(), 1) << out;
    const std::string log = Log();
    EXPECT_GT(CountOf(log, refused), refusals);
    EXPECT_EQ(CountOf(log, hint), hints) << log;
}

TEST_F(WindowlessExchange, AnExchangeServerThatDoesNotAnswerIsAskedOnce)
{
    const std::string server = "https://127.0.0.1:1/";
    ASSERT_EQ(Shell({tool.string(), demo.string(), server, portal.CaFile().string()}), 0) << out;

    EXPECT_EQ(Exchange(), 1) << out;
    const std::string log = Log();
    // Every failed request logs its address; the run's message is followed
    // by the transfer library's text.
    EXPECT_EQ(Count(log, "Url=" + server), 1u);
    EXPECT_EQ(Count(log, "Url=" + server + "Login"), 1u);
    for (const std::string& text :
         {"Не удалось подключиться к серверу обмена данными " + server +
              ". Проверьте подключение к интернету, адрес сервера и прокси-сервер в настройке программы (кнопка "
              "«Настройка»).\nFailed to connect to 127.0.0.1 port 1",
          std::string("Program update: failed"),
          std::string("Refresh and upload: not tried, the exchange server did not answer"), std::string("END.")})
        EXPECT_NE(log.find(text), std::string::npos) << text;
    EXPECT_EQ(log.find("Выгрузка закупок ..."), std::string::npos);
    for (const char* file : kSampleFiles)
        EXPECT_TRUE(fs::exists(demo / "exports" / file)) << file;
    EXPECT_TRUE(portal.Requests(Service::kPortal).empty());
    EXPECT_TRUE(portal.Requests(Service::kUpdate).empty());
}

// Ravolt32 behind a wrapper that runs it where the program folder is
// mounted read-only (a mount namespace of its own; the client that hands over
// sees the folder writable): every replacement of the update fails and is
// rolled back, and Ravolt32 starts the client again. That run goes on with
// the refresh and the uploads and hands nothing over; the next exchange tries
// once more.
TEST_F(WindowlessExchange, AReplacementThatAlwaysFailsIsTriedOncePerExchange)
{
    if (std::system("unshare -m true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mount namespace for the read-only program folder";
    ASSERT_EQ(Setup(), 0) << out;
    const fs::path program = demo / "program";
    fs::copy_file(fs::path(KV_BINARY_DIR) / "bin" / "ravolt32", program / "ravolt32.real");
    WriteFileBytes(program / "ravolt32",
                   "#!/bin/sh\n"
                   "folder=\"$(dirname \"$0\")\"\n"
                   "exec unshare -m --propagation private sh -c "
                   "'mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$0/ravolt32.real\" \"$@\"' "
                   "\"$folder\" \"$@\"\n");
    fs::permissions(program / "ravolt32", fs::perms::owner_all, fs::perm_options::replace);
    portal.SetUpdateSettingsAnswer(FakePortal::UpdateSettingsJson(99, 0, 0, 0));
    portal.AddUpdateFile("big.bin", std::string(256 * 1024, 'b'), "2024-03-01T10:00:00");
    portal.SetUpdatePieceSize(64 * 1024);

    auto updaterLog = [this] {
        std::string text;
        for (const auto& entry : fs::directory_iterator(demo / "data" / "Log" / "KolvaneNew"))
            if (entry.path().filename().string().rfind("updater-", 0) == 0)
                text += ReadFileBytes(entry.path());
        return text;
    };
    for (size_t exchange = 1; exchange <= 2; ++exchange) {
        SCOPED_TRACE(exchange);
        // The client hands over and ends; the client Ravolt32 starts again
        // ends the exchange.
        EXPECT_EQ(Exchange(), 0) << out;
        for (int i = 0; i < 600 && Count(Log(), "END.") < 2 * exchange; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string log = Log();
        ASSERT_EQ(Count(log, "END."), 2 * exchange) << log << updaterLog();
        EXPECT_EQ(Count(log, "Program update: the update program runs, the client ends"), exchange);
        EXPECT_EQ(Count(log, "Версия 99.0.0.0 не установлена при прошлой попытке обновления"), exchange);
        EXPECT_EQ(Count(log, "Program update: failed"), exchange);
        EXPECT_EQ(Count(log, "Refresh: 11 steps done"), exchange);
        EXPECT_EQ(Count(log, "Upload: every configured upload succeeded"), exchange);
        const std::string updater = updaterLog();
        EXPECT_EQ(Count(updater, "Начало логирования"), exchange) << updater;
        // The read-only folder refuses the replacement's journal first.
        EXPECT_EQ(Count(updater, "Ошибка обновления: Не удалось записать журнал замены файлов. " +
                                     (program / "kolvane-update.journal").string()),
                  exchange)
            << updater;
        // Nothing was changed, and the log says so.
        EXPECT_EQ(Count(updater, "Обновление отменено: файлы программы не изменялись."), exchange) << updater;
        EXPECT_EQ(Count(updater, "Обновление отменено: файлы программы восстановлены."), 0u) << updater;
    }
    // The exported files went up once; the ODBC stock goes up at every run.
    EXPECT_EQ(portal.Uploads().RowCount("Purchase"), kSampleRows.at("Purchase"));
    EXPECT_EQ(portal.Uploads().RowCount("StockBalance"), 2 * kSampleRows.at("StockBalance"));
    // The verified download served both attempts.
    EXPECT_EQ(portal.RequestCount("File"), 4u);
    EXPECT_FALSE(fs::exists(program / "big.bin"));
    EXPECT_EQ(portal.OpenSessionCount(), 0u);
}

// Update services that stall, drip or send without end: the update step
// ends by its limits (set small in Kolvane.ini), and the run goes on with the
// refresh and the uploads.
TEST_F(WindowlessExchange, HostileUpdateServicesEndTheUpdateStepAndTheRunGoesOn)
{
    using Pieces = kv::fakes::HostileUpdateService::Pieces;
    struct Case {
        const char* name;
        Pieces pieces;
        uint64_t listedSize;
        const char* limits;
        const char* reason;
    };
    const Case cases[] = {
        {"headers, then nothing", Pieces::kHeadersThenNothing, 1000, "UpdateFileSeconds=2\nUpdateStepSeconds=600\n",
         "превышено время на закачку файла (UpdateFileSeconds)."},
        {"a byte now and then of a huge file", Pieces::kDrip, 1000000000,
         "UpdateFileSeconds=600\nUpdateStepSeconds=3\n",
         "превышено время на обновление программы (UpdateStepSeconds)."},
        {"a huge size and pieces without end", Pieces::kEndless, uint64_t{1} << 40, "",
         "размер файла больше допустимого (1073741824 байт)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(demo);
        portal.Uploads().Clear();
        ASSERT_EQ(Setup(), 0) << out;
        const fs::path ini = demo / "program" / "Kolvane.ini";
        WriteFileBytes(ini, ReadFileBytes(ini) + "[Network]\n" + c.limits);
        kv::fakes::HostileUpdateService hostile(dir / "portal", 1001, "demo", c.pieces, c.listedSize,
                                                std::chrono::milliseconds(500));
        portal.SetUpdateServiceUrl(hostile.BaseUrl());

        EXPECT_EQ(Exchange(), 1) << out;
        const std::string log = Log();
        // The refresh and the uploads run after the update step.
        size_t at = 0;
        for (const std::string& text : {std::string("Закачка файла остановлена: ") + c.reason + " kolvane",
                                       std::string("Program update: failed"), std::string("Refresh: 11 steps done"),
                                       std::string("Выгрузка закупок ..."), std::string("END.")}) {
            at = log.find(text, at);
            EXPECT_NE(at, std::string::npos) << text;
        }
        EXPECT_EQ(portal.Uploads().RowCount("Purchase"), kSampleRows.at("Purchase"));
        EXPECT_EQ(portal.Uploads().RowCount("Sale"), kSampleRows.at("Sale"));
        EXPECT_EQ(hostile.OpenSessionCount(), 0u);
        EXPECT_FALSE(fs::exists(demo / "data" / "Kolvane-Update" / "kolvane"));
    }
}

}  // namespace

// Every way the system starts the client, with the arguments each of them
// gives: the update program's start of the updated client ("-update" before
// the client's own switches, from the description's parameters), its start
// after a failed replacement (the same without "-update"), the scripts and
// the demo ("-imp"), and the window starts (after an update, the LAN roles)
// without a desktop. None is refused as an unknown switch; the windowless
// ones exchange and end with 0.
TEST_F(WindowlessExchange, EveryWayTheSystemStartsTheClientIsKnownToIt)
{
    ASSERT_EQ(Setup(), 0) << out;
    struct Case {
        const char* producer;
        std::vector<std::string> arguments;
        bool exchanges;
    };
    const Case cases[] = {
        {"the update program after an update of the windowless run", {"-update", "-imp"}, true},
        {"the update program after an update of an autorun's windowless run", {"-update", "-autorun", "-imp"}, true},
        {"the update program after a failed replacement", {"-autorun", "-imp"}, true},
        {"the scripts and the demo", {"-imp"}, true},
        {"the update program after an update of the window", {"-update"}, false},
        {"the update program after an update of an autorun's window", {"-update", "-autorun"}, false},
        {"the update program after a failed replacement of the window", {}, false},
        {"the LAN client role", {"-client"}, false},
        {"the LAN server role", {"-server"}, false},
    };
    size_t exchanges = 0;
    for (const Case& c : cases) {
        std::vector<std::string> words = {(demo / "program" / "kolvane").string()};
        words.insert(words.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(c.producer);
        EXPECT_EQ(Shell(words), 0) << out;
        const std::string log = Log();
        EXPECT_EQ(log.find("Unknown command-line switch"), std::string::npos) << log;
        EXPECT_THAT(out, Not(HasSubstr("неизвестный ключ")));
        exchanges += c.exchanges;
        EXPECT_EQ(Count(log, "Refresh: 11 steps done"), exchanges);
        EXPECT_EQ(Count(log, "Upload: every configured upload succeeded"), exchanges);
    }
    EXPECT_EQ(portal.OpenSessionCount(), 0u);
}

// The update program installs an update and starts the client again as the
// description says ("-update -imp"): the restarted client runs the refresh
// and the uploads the first one left to it.
TEST_F(WindowlessExchange, TheClientTheUpdateProgramStartsAgainExchanges)
{
    ASSERT_EQ(Setup(), 0) << out;
    fs::copy_file(fs::path(KV_BINARY_DIR) / "bin" / "ravolt32", demo / "program" / "ravolt32");
    portal.SetUpdateSettingsAnswer(FakePortal::UpdateSettingsJson(99, 0, 0, 0));
    portal.AddUpdateFile("readme.txt", "new readme", "2024-03-01T10:00:00");
    EXPECT_EQ(Exchange(), 0) << out;
    for (int i = 0; i < 600 && Count(Log(), "END.") < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string log = Log();
    ASSERT_EQ(Count(log, "END."), 2u) << log;
    EXPECT_EQ(Count(log, "Program update: the update program runs, the client ends"), 1u);
    EXPECT_EQ(ReadFileBytes(demo / "program" / "readme.txt"), "new readme");
    EXPECT_THAT(log, HasSubstr((demo / "program" / "kolvane").string() + " -update -imp"));
    EXPECT_EQ(log.find("Unknown command-line switch"), std::string::npos) << log;
    EXPECT_EQ(Count(log, "Refresh: 11 steps done"), 1u) << log;
    EXPECT_EQ(Count(log, "Upload: every configured upload succeeded"), 1u) << log;
    for (const auto& [resource, rows] : kSampleRows)
        EXPECT_EQ(portal.Uploads().RowCount(resource), rows) << resource;
    EXPECT_EQ(portal.OpenSessionCount(), 0u);
}

namespace {

// The data folder as a pharmacy moves it: to a second disk, a link left in
// its place.
class MovedDataFolder : public WindowlessExchange {
protected:
    void SetUp() override
    {
        WindowlessExchange::SetUp();
        ASSERT_EQ(Setup(), 0) << out;
        fs::copy_file(fs::path(KV_BINARY_DIR) / "bin" / "kolvane-lan", demo / "program" / "kolvane-lan");
        fs::create_directories(disk.parent_path());
        fs::rename(demo / "data", disk);
        ini = ReadFileBytes(demo / "program" / "Kolvane.ini");
    }

    // The log files of the given prefix in the real folder.
    std::string RealLog(const std::string& prefix = "Kolvane-") const
    {
        std::string text;
        const fs::path folder = disk / "Log" / "KolvaneNew";
        if (fs::is_directory(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().filename().string().rfind(prefix, 0) == 0)
                    text += ReadFileBytes(entry.path());
        return text;
    }

    int LanSecret(const std::string& environment = "")
    {
        return Shell({"sh", "-c", "echo \"a LAN secret long enough for the rule\" | \"$0\" secret",
                      (demo / "program" / "kolvane-lan").string()},
                     environment);
    }

    // Every file under the real folder with its mode and owner.
    std::vector<std::string> Listing() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(disk)) {
            struct stat st {};
            ::lstat(entry.path().c_str(), &st);
            names.push_back(entry.path().string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path disk = fs::canonical(dir.path()) / "second-disk" / "kolvane";
    std::string ini;
};

// A data folder that is a link (named in Kolvane.ini, as "link/.", or the
// default one) is the real folder it leads to: the start says where the
// link leads, the update installs and the client Ravolt32 starts again
// exchanges, Ravolt32 logs, and kolvane-lan stores its secret there.
TEST_F(MovedDataFolder, ALinkedDataFolderWorksThroughTheUpdateTheExchangeAndTheLanSecret)
{
    const fs::path xdg = dir / "xdg";
    const fs::path defaultLink = xdg / "Brantex" / "Kolvane";
    const std::string caLine = ini.substr(ini.find("CaFile="));
    struct Case {
        const char* name;
        fs::path link;
        std::string ini;
        bool update;  // the update and Ravolt32's restart of the client
    };
    const Case cases[] = {
        {"named in Kolvane.ini", demo / "data", ini, true},
        {"named as link/.", demo / "data", "[Settings]\nDataFolder=" + (demo / "data").string() + "/.\n" + caLine, false},
        {"the default folder", defaultLink, "[Settings]\n" + caLine, false},
    };
    fs::copy_file(fs::path(KV_BINARY_DIR) / "bin" / "ravolt32", demo / "program" / "ravolt32");
    portal.SetUpdateSettingsAnswer(FakePortal::UpdateSettingsJson(99, 0, 0, 0));
    portal.AddUpdateFile("readme.txt", "new readme", "2024-03-01T10:00:00");
    const std::string environment = "XDG_DATA_HOME='" + xdg.string() + "'";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.link.parent_path());
        fs::create_directory_symlink(disk, c.link);
        WriteFileBytes(demo / "program" / "Kolvane.ini", c.ini);
        const size_t runs = Count(RealLog(), "END.");
        const size_t refreshes = Count(RealLog(), "Refresh: 11 steps done");
        EXPECT_EQ(Shell({(demo / "program" / "kolvane").string(), "-imp"}, environment), 0) << out;
        if (c.update) {
            for (int i = 0; i < 600 && Count(RealLog(), "END.") < runs + 2; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(ReadFileBytes(demo / "program" / "readme.txt"), "new readme");
            EXPECT_THAT(RealLog(), HasSubstr((demo / "program" / "kolvane").string() + " -update -imp"));
            EXPECT_THAT(RealLog("updater-"), HasSubstr("Папка данных " + c.link.string() + "/ ведёт в " +
                                                        disk.string() + "/; используется эта папка"));
        }
        const std::string log = RealLog();
        EXPECT_EQ(Count(log, "END."), runs + (c.update ? 2 : 1)) << log;
        EXPECT_EQ(Count(log, "Refresh: 11 steps done"), refreshes + 1) << log;
        EXPECT_THAT(log, HasSubstr("Папка данных " + c.link.string() + "/ ведёт в " + disk.string() +
                                   "/; используется эта папка"));
        EXPECT_EQ(LanSecret(environment), 0) << out;
        EXPECT_THAT(out, HasSubstr("LAN secret stored"));
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(ModeOf(disk), 0700);
        fs::remove(c.link);
    }
    for (const auto& [resource, rows] : kSampleRows)
        EXPECT_GE(portal.Uploads().RowCount(resource), rows) << resource;
}

// A data folder of another user (root starting on a user's folder): the
// start refuses it with the real reason, and nothing in it is changed; a
// "Log" that is a link leaves the run without a log and says why in Russian.
TEST_F(MovedDataFolder, AFolderOfAnotherUserIsRefusedWithItsReasonAndALinkedLogIsTold)
{
    fs::create_directory_symlink(disk, demo / "data");
    if (::geteuid() != 0)
        GTEST_SKIP() << "a folder of another user needs root here";
    ASSERT_EQ(::chown(disk.c_str(), 4242, 4242), 0);
    const std::vector<std::string> before = Listing();
    EXPECT_EQ(Exchange(), 2) << out;
    EXPECT_THAT(out, HasSubstr("Папка данных " + disk.string() + "/ (ссылка " + (demo / "data").string() +
                               "/) не используется (принадлежит другому пользователю)"));
    EXPECT_THAT(out, HasSubstr("запускайте программу от имени владельца папки"));
    EXPECT_THAT(out, Not(HasSubstr("на которую ведёт ссылка")));
    EXPECT_NE(LanSecret(), 0) << out;
    EXPECT_THAT(out, HasSubstr("принадлежит другому пользователю"));
    EXPECT_EQ(Listing(), before);
    ASSERT_EQ(::chown(disk.c_str(), 0, 0), 0);

    const fs::path logs = dir / "logs-elsewhere";
    fs::create_directories(logs);
    fs::rename(disk / "Log", logs / "Log");
    fs::create_directory_symlink(logs / "Log", disk / "Log");
    EXPECT_EQ(Exchange(), 0) << out;
    EXPECT_THAT(out, HasSubstr("Kolvane: журнал не ведётся: папка " + disk.string() +
                               "/Log/ не используется (символическая ссылка)"));
}

// A folder Kolvane.ini names that cannot be taken is refused by the client's
// windowless run, Ravolt32 and kolvane-lan alike, each with the reason on
// standard error and a failing exit, and none of them takes the default
// folder instead (no new database there) or makes anything in its place.
TEST_F(MovedDataFolder, ANamedDataFolderThatCannotBeTakenIsRefusedByEveryProgram)
{
    fs::copy_file(fs::path(KV_BINARY_DIR) / "bin" / "ravolt32", demo / "program" / "ravolt32");
    const std::string caLine = ini.substr(ini.find("CaFile="));
    const fs::path base = fs::canonical(dir.path());
    const fs::path media = base / "media";
    std::optional<ReadOnlyFolder> readOnly;
    struct Case {
        const char* name;
        fs::path named;
        std::function<std::string()> make;  // why the case cannot be made here; empty: made
        std::string says;                   // what follows "Папка данных <named>/ "
    };
    const Case cases[] = {
        {"a regular file", base / "a file",
         [&] {
             WriteFileBytes(base / "a file", "not a folder");
             return std::string();
         },
         "не используется (это не папка, а файл, или на пути к ней файл)"},
        {"a folder of mode 0000", base / "closed",
         [&] {
             fs::create_directories(base / "closed");
             fs::permissions(base / "closed", fs::perms::none);
             return ::geteuid() == 0 ? std::string("root opens a folder of mode 0000") : std::string();
         },
         "недоступна (нет прав на её открытие)"},
        {"a folder of another user", base / "theirs",
         [&] {
             fs::create_directories(base / "theirs");
             // nobody's, unless the tests run as nobody
             const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
             return ::chown((base / "theirs").c_str(), other, other) == 0 ? std::string()
                                                                         : std::string("only root gives a folder away");
         },
         "не используется (принадлежит другому пользователю)"},
        {"a folder missing on a disk that is not mounted", media / "DISK" / "Kolvane",
         [&] {
             fs::create_directories(media);
             readOnly.emplace(media);
             return readOnly->ok() ? std::string() : std::string("the place above cannot be made read-only here");
         },
         "не найдена: программа не создаёт вместо неё новую. Если папка лежит на диске, который сейчас не "
         "подключён, подключите его"},
        {"links in a loop", base / "loop-a",
         [&] {
             fs::create_symlink(base / "loop-b", base / "loop-a");
             fs::create_symlink(base / "loop-a", base / "loop-b");
             return std::string();
         },
         "не используется (символические ссылки на пути к ней ведут по кругу)"},
    };
    // The default folder the programs would take instead.
    const fs::path defaultFolder = base / "xdg";
    const std::string environment = "XDG_DATA_HOME='" + defaultFolder.string() + "'";
    const std::vector<std::string> before = Listing();
    std::string notRun;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        readOnly.reset();
        if (const std::string why = c.make(); !why.empty()) {
            notRun += std::string(notRun.empty() ? "" : "; ") + c.name + ": " + why;
            continue;
        }
        WriteFileBytes(demo / "program" / "Kolvane.ini", "[Settings]\nDataFolder=" + c.named.string() + "\n" + caLine);
        const std::string text = "Папка данных " + c.named.string() + "/ " + c.says;
        EXPECT_EQ(Shell({(demo / "program" / "kolvane").string(), "-imp"}, environment), 2) << out;
        EXPECT_THAT(out, HasSubstr(text));
        EXPECT_EQ(Shell({(demo / "program" / "ravolt32").string(), "-idle"}, environment), 2) << out;
        EXPECT_THAT(out, HasSubstr("Ravolt32: " + text));
        EXPECT_NE(LanSecret(environment), 0) << out;
        EXPECT_THAT(out, HasSubstr("kolvane-lan: " + text));
        EXPECT_FALSE(fs::exists(defaultFolder));
        std::error_code error;
        EXPECT_FALSE(fs::exists(c.named / "Kolvane.db3", error));
        EXPECT_FALSE(fs::exists(c.named / "Log", error));
        EXPECT_FALSE(fs::exists(media / "DISK"));
    }
    readOnly.reset();
    fs::permissions(base / "closed", fs::perms::owner_all);
    EXPECT_EQ(ReadFileBytes(base / "a file"), "not a folder");
    EXPECT_EQ(Listing(), before);
    if (!notRun.empty())
        std::printf("not run here: %s\n", notRun.c_str());
}

}  // namespace
