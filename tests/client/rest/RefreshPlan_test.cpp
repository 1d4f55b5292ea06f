// The refresh plan end to end: the portal client against the fake portal
// over TLS on 127.0.0.1, writing into the real encrypted database through
// the schemes and scripts of the built resource archive. Pages of 1000 rows.
#include <easylogging++.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sqlcipher/sqlite3.h>
#include <sys/file.h>

#include "KVRowVersStore.h"
#include "KVStoreHelpers.h"
#include "KVTablesList.h"
#include "KVVariables.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "client/DbTestEnv.h"
#include "client/rest/PortalTestSupport.h"
#include "demo/DemoFiles.h"
#include "rest/KVRefreshRetries.h"
#include "rest/KVSchemes.h"
#include "rest/KVWebService.h"
#include "shared/ExchangeRunLock.h"

namespace {

using Fault = kv::fakes::FakePortal::Fault;

constexpr const char* kAction = "{5B0E7D3A-9C1F-4E2B-8A6D-2F4C1B7E9A01}";
constexpr int kExtraBonusRows = 2500;

// The tables the plan fills, with the row version column where it has one.
const char* const kPlanTables[] = {"CompanyList",      "ProdActionList",  "guidProdAction", "BonusTotal",
                                   "BonusDetail",      "DepartmentList",  "DepartmentMap",  "ProdActList",
                                   "GuidProdAct",      "ProdActXml",      "ProdActPdf",     "ProdInvoiceXml",
                                   "ProdInvoicePdf",   "ProdContractList", "guidProdContract", "ProdContractRtf",
                                   "ProdContractPdf", "BankDetails",     "DataQuery",      "DataGap"};

std::string BonusRow(int id, int64_t rowVer)
{
    return R"({"IdBonusDetail":)" + std::to_string(id) + R"(,"IdCompany":1,"IdDepartment":11,"GuidProdAction":")" +
           kAction +
           R"(","DateFrom":"2024-03-01T00:00:00","DateTo":"2024-03-31T00:00:00","Quantity":1,"Price":12.5,)"
           R"("Amount":12.5,"IsPaid":false,"IsDeleted":false,"RowVer":)" +
           std::to_string(rowVer) + "}";
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The fake portal with the demo data, 2500 more bonus rows and pages of 1000.
std::unique_ptr<kv::fakes::FakePortal> StartSeededPortal(const std::filesystem::path& folder,
                                                         const kv::test::TestPortalSettings& settings)
{
    auto portal = std::make_unique<kv::fakes::FakePortal>(folder);
    portal->SeedDemoData(settings.userCode, WideToUtf8(settings.password));
    portal->SetPageSize(1000);
    for (int i = 1; i <= kExtraBonusRows; ++i)
        portal->AddRow("BonusDetail", 10000 + i, BonusRow(1000 + i, 10000 + i));
    return portal;
}

// What the plan's signals said.
struct PlanEvents {
    std::vector<std::string> events;  // "started", "finished" and "<done>/<total> <text>"
    void Attach(CKVWebService& service)
    {
        service.SigUpdateStarted.connect([this] { events.push_back("started"); });
        service.SigUpdateFinished.connect([this] { events.push_back("finished"); });
        service.SigProgress.connect([this](uint64_t done, uint64_t total, std::string text) {
            events.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + AnsiToUtf8(text));
        });
    }
    bool Saw(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
};

// The database test environment with the fake portal's settings; the
// portal's session ids and the password must not reach the log.
class PortalDbTest : public kv::test::DbTest {
protected:
    void TearDown() override
    {
        if (portal) {
            for (const std::string& s : portal->IssuedSessions())
                secrets.push_back(s);
        }
        secrets.push_back(WideToUtf8(settings.password));
        portal.reset();
        DbTest::TearDown();
    }

    kv::test::TestPortalSettings settings;
    std::unique_ptr<kv::fakes::FakePortal> portal;
};

class RefreshPlanTest : public PortalDbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        Open(exePath);
        ASSERT_NE(g_pDataBase, nullptr);
        portal = StartSeededPortal(m_dir / "pki", settings);
        MakeService();
        ASSERT_TRUE(service->LogInIfNeeded());
    }
    void TearDown() override
    {
        g_pNetClient = nullptr;
        if (service)
            service->LogOut();
        service.reset();
        PortalDbTest::TearDown();
    }

    void MakeService()
    {
        service = std::make_unique<CKVWebService>(&settings, resources.get(), g_pDataBase);
        service->m_cURL.m_CaInfo = portal->CaFile().string();
        service->m_cURL.m_TimeOut = 60;  // a guard only: no test here waits for it
        service->SetExchangeServerUrl(portal->BaseUrl());
        service->SetTablesList(connection->GetTablesList());
        events.Attach(*service);
    }

    int64_t Count(const std::string& table) { return g_pDataBase->execAndGet("select count(*) from " + table).getInt64(); }
    std::string Text(const std::string& query) { return g_pDataBase->execAndGet(query).getString(); }
    // The items kept to be asked for again: "<list> <GUID> <failed refreshes>", one a line.
    std::string Kept()
    {
        std::string text;
        SQLite::Statement q(*g_pDataBase, std::string("select TABLENAME || ' ' || GUID || ' ' || FAILEDRUNS from GUID_CACHE"
                                                      " where TABLENAME <> '") +
                                              CKVRefreshRetries::kRefusedRowsList + "' order by ID");
        while (q.executeStep())
            text += (text.empty() ? "" : "\n") + q.getColumn(0).getString();
        return text;
    }
    // Time passes for the pending items: their waits are that much shorter.
    void Later(int64_t seconds)
    {
        SQLite::Statement q(*g_pDataBase, "update GUID_CACHE set NEXTTRY = NEXTTRY - ?");
        q.bind(1, seconds);
        q.exec();
    }
    // The whole hours until the item is due again.
    int64_t WaitHours(const std::string& guid)
    {
        SQLite::Statement q(*g_pDataBase, "select NEXTTRY from GUID_CACHE where GUID = ?");
        q.bind(1, guid);
        if (!q.executeStep())
            return -1;
        return (q.getColumn(0).getInt64() - CKVRefreshRetries::Now() + 1800) / 3600;
    }
    int64_t StoredRowVer(const std::string& table)
    {
        SQLite::Statement q(*g_pDataBase, "select TABLE_ROWVER from RowVers where TABLENAME = lower(?)");
        q.bind(1, table);
        return q.executeStep() ? q.getColumn(0).getInt64() : -1;
    }
    // Every row of the plan's tables and of RowVers, without the times of
    // the local writes.
    std::string Snapshot()
    {
        std::string text;
        std::vector<std::string> tables(std::begin(kPlanTables), std::end(kPlanTables));
        tables.push_back("RowVers");
        for (const std::string& table : tables) {
            text += "[" + table + "]\n";
            SQLite::Statement q(*g_pDataBase, "select * from " + table + " order by ID");
            while (q.executeStep()) {
                for (int i = 0; i < q.getColumnCount(); ++i) {
                    if (strcasecmp(q.getColumnName(i), "LastUpdate") == 0)
                        continue;
                    text += q.getColumn(i).isNull() ? std::string("NULL") : q.getColumn(i).getString();
                    text += "|";
                }
                text += "\n";
            }
        }
        return text;
    }
    // The row versions the portal was asked for, in order.
    std::vector<std::string> AskedRowVers(const std::string& resource)
    {
        std::vector<std::string> asked;
        for (const auto& r : portal->Requests())
            if (r.path == "/" + resource) {
                const size_t at = r.target.find("rowVer=");
                asked.push_back(at == std::string::npos ? std::string() : r.target.substr(at + 7));
            }
        return asked;
    }

    std::unique_ptr<CKVWebService> service;
    PlanEvents events;
};

TEST_F(RefreshPlanTest, AFirstRefreshFillsEveryTableAndASecondFetchesOnlyWhatChanged)
{
    ASSERT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_FALSE(service->IsFailed()) << service->f_LastError;

    // Progress: twelve signals between started and finished.
    const std::vector<std::string> expected = {"started",
                                               "0/11 Запрос справочника контрагентов",
                                               "1/11 Запрос списка заявок на сбор данных",
                                               "2/11 Запрос данных по накоплениям (суммарно)",
                                               "3/11 Запрос данных по накоплениям (детализация)",
                                               "4/11 Запрос справочника подразделений",
                                               "5/11 Запрос данных по привязкам подразделений",
                                               "6/11 Запрос списка актов",
                                               "7/11 Запрос списка договоров для всех контрагентов",
                                               "8/11 Запрос банковских реквизитов",
                                               "9/11 Запрос обновлений для импорта данных",
                                               "10/11 Запрос дат для импорта данных",
                                               "11/11 Выполнено",
                                               "finished"};
    EXPECT_EQ(events.events, expected);

    for (const char* table : kPlanTables)
        EXPECT_GT(Count(table), 0) << table;
    EXPECT_EQ(Count("BonusDetail"), kExtraBonusRows + 1);
    EXPECT_EQ(Count("GuidProdAct"), 2);
    EXPECT_EQ(Text("select Name from guidProdAction"), "Весенняя акция: витамины");
    EXPECT_EQ(Text("select hex(Data) from ProdActPdf"), kv::test::SqlHex(kv::demo::ActPdf()));
    EXPECT_EQ(Text("select hex(Data) from ProdContractPdf"), kv::test::SqlHex(kv::demo::ContractPdf()));
    EXPECT_EQ(Text("select Data from ProdInvoiceXml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Invoice Number=\"СФ-17\"/>");
    EXPECT_EQ(Text("select Data from ProdContractRtf"), "{\\rtf1\\ansi Договор}");

    // Pages of 1000 by the largest row version stored; the empty page ends.
    EXPECT_EQ(AskedRowVers("BonusDetail"), (std::vector<std::string>{"0", "10999", "11999", "12500"}));
    EXPECT_EQ(service->GetRowVersStore()->GetRowVer("BonusDetail"), 12500);
    EXPECT_EQ(StoredRowVer("BonusDetail"), 12500);
    EXPECT_EQ(StoredRowVer("CompanyList"), 102);
    // Scratch tables are gone after their loops.
    for (const char* scratch : {"TmpBonusDetail", "TmpProdActListGUIDS", "TmpProdActionListGUIDS", "TmpProdContractListGUIDS",
                                "TmpProdActPdf", "TmpGuidProdContract"})
        EXPECT_FALSE(g_pDataBase->IsTableExist(scratch)) << scratch;

    // The portal changes one company and adds an act whose GUID has small
    // letters; the act's documents are the only ones fetched again.
    const std::string act = "{a1b2c3d4-E5F6-4a7b-8c9d-0e1f2a3b4c5d}";
    portal->AddRow("CompanyList", 103, R"({"IdCompany":1,"Name":"ООО \"Здоровье+\"","IsDeleted":false,"RowVer":103})");
    portal->AddRow("ProdActList", 802,
                   R"({"GuidProdAct":")" + act + R"(","IdCompany":2,"DocNum":"Б-3","IdState":1,"IsDeleted":false,"RowVer":802})");
    portal->SetKeyed("ProdAct", act, R"({"GuidProdAct":")" + act + R"(","Items":[{"IdActItem":3,"Name":"Цинк","RowVer":903}]})");
    for (const char* resource : {"ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
        portal->SetDocument(resource, act, std::string("doc ") + resource);
    const int64_t companyId = g_pDataBase->execAndGet("select ID from CompanyList where IdCompany = 1").getInt64();
    portal->ClearRequests();
    events.events.clear();

    ASSERT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(AskedRowVers("CompanyList"), (std::vector<std::string>{"102", "103"}));
    EXPECT_EQ(AskedRowVers("BonusDetail"), (std::vector<std::string>{"12500"}));
    EXPECT_EQ(portal->RequestCount("ProdAct"), 1u);
    for (const char* resource : {"ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
        EXPECT_EQ(portal->RequestCount(resource), 1u) << resource;
    EXPECT_EQ(portal->RequestCount("ProdContract"), 0u);
    EXPECT_EQ(Text("select ID || '/' || Name from CompanyList where IdCompany = 1"),
              std::to_string(companyId) + "/ООО \"Здоровье+\"");
    EXPECT_EQ(Count("CompanyList"), 2);
    // The GUID travelled percent-encoded and reached the portal unchanged.
    EXPECT_EQ(Text("select Data from ProdActXml where guidProdAct = '" + act + "'"), "doc ProdActXml");
    EXPECT_EQ(Text("select Name from GuidProdAct where GuidProdAct = '" + act + "'"), "Цинк");
    bool encoded = false;
    for (const auto& r : portal->Requests())
        encoded = encoded || r.target == "/ProdActPdf?guidProdAct=%7Ba1b2c3d4-E5F6-4a7b-8c9d-0e1f2a3b4c5d%7D";
    EXPECT_TRUE(encoded);
    EXPECT_EQ(events.events.back(), "finished");
}

// What the refresh does to scratch tables and page savepoints, in order.
int RecordScratchWork(void* data, int action, const char* first, const char* second, const char*, const char*)
{
    auto& steps = *static_cast<std::vector<std::string>*>(data);
    const std::string name = first ? first : "";
    if ((action == SQLITE_CREATE_TABLE || action == SQLITE_CREATE_TEMP_TABLE) && name.rfind("Tmp", 0) == 0)
        steps.push_back((action == SQLITE_CREATE_TEMP_TABLE ? "create temp " : "create ") + name);
    else if ((action == SQLITE_DROP_TABLE || action == SQLITE_DROP_TEMP_TABLE) && name.rfind("Tmp", 0) == 0)
        steps.push_back("drop " + name);
    else if (action == SQLITE_SAVEPOINT && second && std::string(second) == "kv_refresh_page")
        steps.push_back(std::string(first ? first : "") + " page");
    return SQLITE_OK;
}

// Another program's exchange run holds the data folder: the plan waits for
// it before asking the portal anything, and a stop during the wait ends the
// plan with every step failed and nothing asked or written. Once the other
// run has ended the plan runs.
TEST_F(RefreshPlanTest, APlanWaitsForAnotherProgramsRunAndAStopEndsTheWait)
{
    const std::string folder = service->ExchangeLockFolder();
    ASSERT_FALSE(folder.empty());
    const std::string file = folder + "/" + CExchangeRunLock::kFileName;
    const int other = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    portal->ClearRequests();
    std::atomic<bool> started{false};
    service->SigUpdateStarted.connect([&started] { started = true; });
    int failed = -1;
    std::thread plan([&] { failed = service->PlanUpdateInfoAndUpdate(); });
    while (!started.load())
        std::this_thread::yield();
    service->AbortTransfers();
    plan.join();
    ::close(other);
    EXPECT_EQ(failed, static_cast<int>(service->GetPlanTexts().size()));
    EXPECT_TRUE(service->IsFailed());
    EXPECT_NE(service->f_LastError.find("stopped"), std::string::npos) << service->f_LastError;
    EXPECT_TRUE(portal->Requests().empty());
    EXPECT_EQ(Count("CompanyList"), 0);

    MakeService();
    ASSERT_TRUE(service->LogInIfNeeded());
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_GT(Count("CompanyList"), 0);
}

TEST_F(RefreshPlanTest, ScratchTablesAreTemporaryAndGoneOnceTheirPageIsMerged)
{
    std::vector<std::string> steps;
    sqlite3_set_authorizer(g_pDataBase->getHandle(), RecordScratchWork, &steps);
    const int plan = service->PlanUpdateInfoAndUpdate();
    sqlite3_set_authorizer(g_pDataBase->getHandle(), nullptr, nullptr);
    ASSERT_EQ(plan, 0) << service->f_LastError;

    // The scratch table of a list's page is in the connection's temporary
    // storage (those of documents and of an act's items stay in the file),
    // and the one of a page is dropped before the next page opens.
    const std::set<std::string> inMemory = {"TmpCompanyList",      "TmpProdActionList",   "TmpBonusTotal",
                                            "TmpBonusDetail",      "TmpDepartmentList",   "TmpDepartmentMap",
                                            "TmpProdActList",      "TmpProdContractList", "TmpBankDetails",
                                            "TmpDataQuery",        "TmpDataGap",          "TmpGuidProdAction",
                                            "TmpGuidProdContract", "TmpBankBic"};
    size_t pages = 0;
    size_t lists = 0;
    size_t guidLists = 0;
    std::string open;  // the scratch table of the page merged last, until dropped
    for (const std::string& step : steps) {
        SCOPED_TRACE(step);
        if (step.rfind("create ", 0) == 0 && step.find("GUIDS") != std::string::npos) {
            // A list's GUIDs to fetch: no disk sync for them either.
            EXPECT_EQ(step.rfind("create temp ", 0), 0u);
            ++guidLists;
        } else if (step.rfind("create ", 0) == 0) {
            open = step.substr(step.rfind(' ') + 1);
            if (inMemory.count(open)) {
                EXPECT_EQ(step.rfind("create temp ", 0), 0u);
                ++lists;
            }
        } else if (step == "drop " + open) {
            open.clear();
        } else if (step == "BEGIN page") {
            ++pages;
            EXPECT_EQ(open, "");
        }
    }
    EXPECT_EQ(open, "");
    EXPECT_GT(pages, 12u);
    EXPECT_GT(lists, 10u);
    EXPECT_EQ(guidLists, 3u);
    EXPECT_EQ(g_pDataBase->execAndGet("select count(*) from sqlite_temp_master").getInt64(), 0);
}

TEST_F(RefreshPlanTest, APageServedTwiceAndARefreshRunTwiceLeaveTheSameRows)
{
    portal->ServePageTwice("BonusDetail", 1);
    ASSERT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(AskedRowVers("BonusDetail"), (std::vector<std::string>{"0", "10999", "10999", "11999", "12500"}));
    EXPECT_EQ(Count("BonusDetail"), kExtraBonusRows + 1);
    EXPECT_EQ(Text("select count(distinct IdBonusDetail) from BonusDetail"), std::to_string(kExtraBonusRows + 1));
    const std::string first = Snapshot();

    // Every row again: the row versions start from 0 once more.
    for (const char* table : {"CompanyList", "ProdActionList", "BonusDetail", "DepartmentList", "DepartmentMap",
                              "ProdActList", "ProdContractList", "BankDetails"})
        service->GetRowVersStore()->SetRowVer(table, 0);
    portal->ClearRequests();
    ASSERT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(portal->RequestCount("BonusDetail"), 4u);
    EXPECT_EQ(portal->RequestCount("ProdActPdf"), 1u);
    EXPECT_EQ(Snapshot(), first);

    EXPECT_THROW(portal->AddRow("BonusDetail", 10001, BonusRow(1, 10001)), std::invalid_argument);
}

// Counts the commits of a connection that wrote the database file (its
// rollback journal exists while such a transaction is open): each one is a
// wait for the disk. Commits of the temporary storage alone do not count.
class FileCommitCounter {
public:
    FileCommitCounter(SQLite::Database& db, const std::filesystem::path& file)
        : m_db(db), m_journal(file.string() + "-journal")
    {
        sqlite3_commit_hook(m_db.getHandle(), &FileCommitCounter::OnCommit, this);
    }
    ~FileCommitCounter() { sqlite3_commit_hook(m_db.getHandle(), nullptr, nullptr); }
    FileCommitCounter(const FileCommitCounter&) = delete;
    FileCommitCounter& operator=(const FileCommitCounter&) = delete;
    int Count() const { return m_count; }

private:
    static int OnCommit(void* self)
    {
        auto* counter = static_cast<FileCommitCounter*>(self);
        if (access(counter->m_journal.c_str(), F_OK) == 0)
            ++counter->m_count;
        return 0;  // the commit goes on
    }

    SQLite::Database& m_db;
    const std::string m_journal;
    int m_count = 0;
};

void ServeAct(kv::fakes::FakePortal& p, const std::string& act, const std::string& items);

// The pages of a table are written together, a few thousand rows or about
// a second of them in one transaction, each page asked for from the row
// version of the one before although that one is not yet written.
struct PageWritesCase {
    const char* name;
    size_t pageSize;
    size_t rowsPerWrite;
    std::chrono::milliseconds writeAfter;
    int commits;  // of the database file, for the 2501 rows
};

void PrintTo(const PageWritesCase& c, std::ostream* os)
{
    *os << c.name;
}

class PageWritesTest : public RefreshPlanTest, public ::testing::WithParamInterface<PageWritesCase> {};

TEST_P(PageWritesTest, PagesAreCommittedTogetherAndEachIsAskedFromTheOneBefore)
{
    const PageWritesCase& c = GetParam();
    portal->SetPageSize(c.pageSize);
    service->m_PageRowsPerWrite = c.rowsPerWrite;
    service->m_PagesWriteAfter = c.writeAfter;
    constexpr int64_t kRows = kExtraBonusRows + 1;
    const size_t pages = (kRows + c.pageSize - 1) / c.pageSize;
    {
        FileCommitCounter commits(*g_pDataBase, DbFile());
        service->BonusDetailUpdate();  // a step of the plan: no transaction around it
        EXPECT_EQ(commits.Count(), c.commits);
    }
    EXPECT_FALSE(service->IsFailed()) << service->f_LastError;
    EXPECT_EQ(Count("BonusDetail"), kRows);
    EXPECT_EQ(Text("select count(distinct IdBonusDetail) from BonusDetail"), std::to_string(kRows));
    EXPECT_EQ(StoredRowVer("BonusDetail"), 10000 + kExtraBonusRows);
    // Each page from the largest row version of the one before, the last
    // (empty) one from the largest of all.
    std::vector<std::string> expected{"0"};
    {
        SQLite::Statement q(*g_pDataBase, "select RowVer from BonusDetail order by RowVer");
        for (int64_t n = 1; q.executeStep(); ++n)
            if (n % static_cast<int64_t>(c.pageSize) == 0 || n == kRows)
                expected.push_back(q.getColumn(0).getString());
    }
    ASSERT_EQ(expected.size(), pages + 1);
    EXPECT_EQ(AskedRowVers("BonusDetail"), expected);

    // The next refresh asks once, from what is stored.
    portal->ClearRequests();
    service->BonusDetailUpdate();
    EXPECT_EQ(AskedRowVers("BonusDetail"), std::vector<std::string>{std::to_string(10000 + kExtraBonusRows)});
}

constexpr std::chrono::milliseconds kAnHour{3600000};

// The acts a list names are fetched one by one and written together as the
// pages are: as many as a write's rows, or those of about a second, in one
// transaction, never one commit an act.
TEST_F(RefreshPlanTest, FetchedActsAreCommittedTogetherAsPagesAre)
{
    constexpr int kActs = 60;
    const struct {
        size_t rowsPerWrite;
        std::chrono::milliseconds writeAfter;
        int writes;  // of the acts
    } runs[] = {{CKVWebService::kPageRowsPerWrite, kAnHour, 1}, {50, kAnHour, 2}, {CKVWebService::kPageRowsPerWrite,
                                                                               std::chrono::milliseconds(0), kActs}};
    int base = -1;  // the commits of the list's refresh besides the acts' writes
    int64_t rowVer = 1000;
    for (const auto& run : runs) {
        SCOPED_TRACE(run.writes);
        for (int i = 0; i < kActs; ++i) {
            char guid[40];
            std::snprintf(guid, sizeof guid, "{%08X-1111-2222-3333-444455556666}", static_cast<int>(++rowVer));
            portal->AddRow("ProdActList", rowVer,
                           std::string(R"({"GuidProdAct":")") + guid + R"(","IdCompany":1,"RowVer":)" +
                               std::to_string(rowVer) + "}");
            ServeAct(*portal, guid, "");
        }
        service->m_PageRowsPerWrite = run.rowsPerWrite;
        service->m_PagesWriteAfter = run.writeAfter;
        int commits = 0;
        {
            FileCommitCounter counter(*g_pDataBase, DbFile());
            service->ProdActListUpdate();
            commits = counter.Count();
        }
        EXPECT_FALSE(service->IsFailed()) << service->f_LastError;
        EXPECT_EQ(Kept(), "");
        if (base < 0)
            base = commits - run.writes;
        EXPECT_EQ(commits, base + run.writes);
    }
    EXPECT_EQ(Count("ProdActXml"), 3 * kActs + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageWritesTest,
    ::testing::Values(PageWritesCase{"TenRowPagesInOneWrite", 10, CKVWebService::kPageRowsPerWrite, kAnHour, 1},
                      PageWritesCase{"TenRowPagesFiveHundredRowsAWrite", 10, 500, kAnHour, 6},
                      PageWritesCase{"ThousandRowPagesInOneWrite", 1000, CKVWebService::kPageRowsPerWrite, kAnHour, 1},
                      PageWritesCase{"PagesOfMoreRowsThanAWriteEachAlone", 1000, 500, kAnHour, 3},
                      PageWritesCase{"PagesHeldTooLongEachAlone", 100, CKVWebService::kPageRowsPerWrite,
                                     std::chrono::milliseconds(0), 26}),
    [](const ::testing::TestParamInfo<PageWritesCase>& info) { return std::string(info.param.name); });

// Pages written together are each merged in a step of their own: the page
// whose merge fails is undone alone, the pages before it in the same write
// stay with their row version, and the table stops there; the next refresh
// asks from the page that failed.
TEST_F(RefreshPlanTest, APageWhoseMergeFailsIsUndoneAloneAndThePagesBeforeItInItsWriteStay)
{
    portal->SetPageSize(10);
    service->m_PagesWriteAfter = kAnHour;  // every page in one write
    g_pDataBase->exec("create trigger KvRefusesOneRow before insert on BonusDetail when new.IdBonusDetail = 1055"
                      " begin select raise(abort, 'refused here'); end;");
    {
        FileCommitCounter commits(*g_pDataBase, DbFile());
        service->BonusDetailUpdate();
        EXPECT_EQ(commits.Count(), 1);
    }
    EXPECT_TRUE(service->IsFailed());
    const std::vector<std::string> asked = AskedRowVers("BonusDetail");
    // The page of row 1055 was asked from the last row version of the page
    // before it, which the table stored.
    const auto failed = std::find_if(asked.begin(), asked.end(), [](const std::string& v) { return v >= "10055"; });
    ASSERT_NE(failed, asked.end());
    ASSERT_NE(failed, asked.begin());
    const std::string before = *(failed - 1);
    EXPECT_EQ(std::to_string(StoredRowVer("BonusDetail")), before);
    EXPECT_EQ(Count("BonusDetail"), Count("BonusDetail where RowVer <= " + before));
    EXPECT_GT(Count("BonusDetail"), 40);
    EXPECT_EQ(Count("BonusDetail where RowVer > " + before), 0);

    g_pDataBase->exec("drop trigger KvRefusesOneRow;");
    portal->ClearRequests();
    service->BonusDetailUpdate();
    EXPECT_FALSE(service->IsFailed()) << service->f_LastError;
    ASSERT_FALSE(AskedRowVers("BonusDetail").empty());
    EXPECT_EQ(AskedRowVers("BonusDetail").front(), before);
    EXPECT_EQ(Count("BonusDetail"), kExtraBonusRows + 1);
    EXPECT_EQ(Text("select count(distinct IdBonusDetail) from BonusDetail"), std::to_string(kExtraBonusRows + 1));
}

// A request that fails after pages held for one write: the pages before it
// are written with their row version, nothing after them, and the next
// refresh asks from there; every row arrives once.
struct HeldThenFailedCase {
    const char* name;
    Fault fault;  // on the 38th page
    size_t rowsPerWrite;
};

void PrintTo(const HeldThenFailedCase& c, std::ostream* os)
{
    *os << c.name;
}

class HeldThenFailedTest : public RefreshPlanTest, public ::testing::WithParamInterface<HeldThenFailedCase> {};

TEST_P(HeldThenFailedTest, ThePagesBeforeTheFailedOneAreKeptAndTheNextRefreshAsksFromThem)
{
    const HeldThenFailedCase& c = GetParam();
    portal->SetPageSize(10);
    service->m_PageRowsPerWrite = c.rowsPerWrite;
    service->m_PagesWriteAfter = std::chrono::milliseconds(3600000);
    portal->SetFault("BonusDetail", c.fault);
    service->BonusDetailUpdate();
    EXPECT_TRUE(service->IsFailed());
    // 37 pages of 10 rows, the first from the demo's row and 10001 on.
    EXPECT_EQ(Count("BonusDetail"), 370);
    EXPECT_EQ(StoredRowVer("BonusDetail"), 10369);
    EXPECT_EQ(service->GetRowVersStore()->GetRowVer("BonusDetail"), 10369);
    EXPECT_EQ(Count("BonusDetail where RowVer > 10369"), 0);

    portal->ClearFaults();
    portal->ClearRequests();
    service->BonusDetailUpdate();
    EXPECT_FALSE(service->IsFailed()) << service->f_LastError;
    const std::vector<std::string> asked = AskedRowVers("BonusDetail");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), "10369");
    EXPECT_EQ(asked.size(), size_t(215));  // 214 pages of the 2131 rows left and the empty one
    EXPECT_EQ(Count("BonusDetail"), kExtraBonusRows + 1);
    EXPECT_EQ(Text("select count(distinct IdBonusDetail) from BonusDetail"), std::to_string(kExtraBonusRows + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, HeldThenFailedTest,
    ::testing::Values(
        HeldThenFailedCase{"HttpErrorAllInOneWrite", Fault::Http(500, "<html>down</html>").After(37),
                           CKVWebService::kPageRowsPerWrite},
        HeldThenFailedCase{"HttpErrorAfterSeveralWrites", Fault::Http(500, "<html>down</html>").After(37), 45},
        HeldThenFailedCase{"MalformedAnswer", Fault::Malformed().After(37), CKVWebService::kPageRowsPerWrite},
        HeldThenFailedCase{"APageThatWritesNoRow", Fault::NoRows().After(37), CKVWebService::kPageRowsPerWrite},
        HeldThenFailedCase{"AnAnswerLost", Fault::DropAnswer().After(37), CKVWebService::kPageRowsPerWrite}),
    [](const ::testing::TestParamInfo<HeldThenFailedCase>& info) { return std::string(info.param.name); });

// The refused rows of a page held with others: its top row and a row whose
// row version is null are refused by the database. The reading and the
// merge reach the same row version (the refused top row's), so the pages
// after it are asked once. The stored row version stays below the refused
// rows (for the one without a row version, where its page was asked from)
// until the database takes them.
TEST_F(RefreshPlanTest, AHeldPageWithARefusedTopRowAndANullRowVersionIsReadAsItIsWritten)
{
    portal->SetPageSize(10);
    service->m_PagesWriteAfter = std::chrono::milliseconds(3600000);
    const int limit = 100000;
    const int before = sqlite3_limit(g_pDataBase->getHandle(), SQLITE_LIMIT_LENGTH, limit);
    const auto tooLong = [&](std::string row) {
        row.replace(row.find(kAction), std::string(kAction).size(), std::string(limit + 1, 'x'));
        return row;
    };
    // The page asked from 12499: 12500, a row without a row version, 12502
    // to 12508 and, at its top, 12509; both long rows are refused.
    std::string noRowVer = tooLong(BonusRow(9001, 0));
    noRowVer.replace(noRowVer.find("\"RowVer\":0"), 10, "\"RowVer\":null");
    portal->AddRow("BonusDetail", 12501, noRowVer);
    for (int i = 2; i <= 35; ++i)
        portal->AddRow("BonusDetail", 12500 + i,
                       i == 9 ? tooLong(BonusRow(9000 + i, 12500 + i)) : BonusRow(9000 + i, 12500 + i));
    service->BonusDetailUpdate();
    EXPECT_TRUE(service->IsFailed());
    const std::vector<std::string> asked = AskedRowVers("BonusDetail");
    ASSERT_GE(asked.size(), size_t(5));
    EXPECT_EQ(std::vector<std::string>(asked.end() - 5, asked.end()),
              (std::vector<std::string>{"12499", "12509", "12519", "12529", "12535"}));
    EXPECT_EQ(StoredRowVer("BonusDetail"), 12499);
    EXPECT_EQ(service->GetRowVersStore()->GetRowVer("BonusDetail"), 12499);
    EXPECT_EQ(Count("BonusDetail"), kExtraBonusRows + 1 + 33);

    sqlite3_limit(g_pDataBase->getHandle(), SQLITE_LIMIT_LENGTH, before);
    portal->ClearRequests();
    service->BonusDetailUpdate();
    EXPECT_FALSE(service->IsFailed()) << service->f_LastError;
    EXPECT_EQ(AskedRowVers("BonusDetail").front(), "12499");
    EXPECT_EQ(StoredRowVer("BonusDetail"), 12535);
    EXPECT_EQ(Count("BonusDetail"), kExtraBonusRows + 1 + 35);
}

TEST_F(RefreshPlanTest, MergesKeepTheMarksMadeHere)
{
    ASSERT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    g_pDataBase->exec("update ProdActList set PRINTED = 1, PrintedDate = 1712000000; update DataGap set isExecuted = 1;");
    portal->AddRow("ProdActList", 802,
                   R"({"GuidProdAct":"{0D2C4E6A-1B3D-4F5A-9C7E-8A6B4C2D0E11}","IdCompany":1,"DocNum":"А-17/2","RowVer":802})");
    ASSERT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(Text("select DocNum || '/' || PRINTED || '/' || PrintedDate from ProdActList"), "А-17/2/1/1712000000");
    EXPECT_EQ(Text("select count(*) || '/' || isExecuted from DataGap"), "1/1");
}

// --- a step that fails is rolled back alone ---------------------------------

struct FailingStep {
    const char* name;
    std::function<void(RefreshPlanTest&, kv::fakes::FakePortal&, CKVWebService&)> arrange;
    size_t step;         // index in the plan
    const char* table;   // the step's table, empty afterwards
    const char* error;   // part of f_LastError after the plan
    bool heals;          // the next refresh succeeds once faults, trigger and limit are gone
    int64_t keptRows;    // rows of the table merged before the failure
    int64_t keptRowVer;  // its row version afterwards; -1: none stored
};

void PrintTo(const FailingStep& c, std::ostream* os)
{
    *os << c.name;
}

class FailingStepTest : public RefreshPlanTest, public ::testing::WithParamInterface<FailingStep> {};

TEST_P(FailingStepTest, LeavesTheOtherStepsDataAndMakesThePlanFail)
{
    const FailingStep& c = GetParam();
    c.arrange(*this, *portal, *service);
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 1);
    EXPECT_TRUE(service->IsFailed());
    EXPECT_NE(service->f_LastError.find(Utf8ToAnsi(c.error)), std::string::npos) << service->f_LastError;
    // What was merged before the failure stays, and the row version does
    // not pass what is still missing (an item of a list whose requests by
    // GUID failed is kept to be asked for by GUID instead).
    EXPECT_EQ(Count(c.table), c.keptRows);
    EXPECT_EQ(StoredRowVer(c.table), c.keptRowVer);
    EXPECT_EQ(service->GetRowVersStore()->GetRowVer(c.table), c.keptRowVer);
    for (const char* table : {"CompanyList", "BonusDetail", "DepartmentList", "DepartmentMap", "ProdActList",
                              "ProdContractList", "BankDetails", "DataGap"}) {
        if (std::string(table) != c.table) {
            EXPECT_GT(Count(table), 0) << table;
        }
    }
    EXPECT_TRUE(events.Saw("11/11 Выполнено"));
    EXPECT_EQ(events.events.back(), "finished");
    const std::string text = AnsiToUtf8(service->GetPlanTexts().at(c.step));
    EXPECT_NE(Log().find("Шаг обновления не выполнен: " + text), std::string::npos);

    // Once the portal is well again, the next refresh completes the table;
    // rows that stay wrong fail again.
    portal->ClearFaults();
    g_pDataBase->exec("drop trigger if exists kv_refuse;");
    service->m_MaxDocumentAnswer = size_t(96) << 20;
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), c.heals ? 0 : 1) << service->f_LastError;
    if (c.heals) {
        EXPECT_GT(Count(c.table), 0);
    }
}

const std::string kNewAct = "{11111111-2222-3333-4444-555555555555}";
const std::string kDemoContract = "{7E9A1C3B-5D2F-4A6C-8B0E-1F3D5C7A9B22}";
const std::string kDemoAct = "{0D2C4E6A-1B3D-4F5A-9C7E-8A6B4C2D0E11}";

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingStepTest,
    ::testing::Values(
        FailingStep{"http_error_on_a_later_page",
                    [](RefreshPlanTest&, kv::fakes::FakePortal& p, CKVWebService&) {
                        p.SetFault("BonusDetail", Fault::Http(500, "<html>down</html>").After(1));
                    },
                    3, "BonusDetail", "HTTP error code: 500", true, 1000, 10999},
        FailingStep{"a_page_that_writes_no_rows",
                    [](RefreshPlanTest&, kv::fakes::FakePortal& p, CKVWebService&) { p.SetFault("CompanyList", Fault::NoRows()); },
                    0, "CompanyList", "wrote no rows", true, 0, -1},
        FailingStep{"a_malformed_page",
                    [](RefreshPlanTest&, kv::fakes::FakePortal& p, CKVWebService&) { p.SetFault("DepartmentList", Fault::Malformed()); },
                    4, "DepartmentList", "was not written", true, 0, -1},
        FailingStep{"rows_without_a_row_version",
                    [](RefreshPlanTest&, kv::fakes::FakePortal& p, CKVWebService&) {
                        p.AddRow("DepartmentMap", 303, R"({"IdDepartmentMap":23,"IdCompany":1,"IdDepartment":11,"ExternalCode":"X"})");
                    },
                    5, "DepartmentMap", "carry no row version", false, 3, 302},
        FailingStep{"a_row_version_that_does_not_grow",
                    [](RefreshPlanTest&, kv::fakes::FakePortal& p, CKVWebService&) {
                        p.AddRow("BankDetails", 402, R"({"IdBankDetails":32,"IdCompany":2,"Bic":"044525225","RowVer":5})");
                    },
                    8, "BankDetails", "does not grow", false, 2, 401},
        FailingStep{"a_merge_the_database_refuses",
                    [](RefreshPlanTest&, kv::fakes::FakePortal&, CKVWebService&) {
                        g_pDataBase->exec("create trigger kv_refuse before insert on BankDetails begin "
                                          "select raise(abort, 'refused here'); end;");
                    },
                    // SQLite's text goes to the log.
                    8, "BankDetails", "Не удалось сохранить данные, полученные с портала.", true, 0, -1},
        // A database that refuses an act's document fails the act step: the
        // act stays pending with it.
        FailingStep{"a_document_the_database_refuses",
                    [](RefreshPlanTest&, kv::fakes::FakePortal&, CKVWebService&) {
                        g_pDataBase->exec("create trigger kv_refuse before insert on ProdActXml begin "
                                          "select raise(abort, 'refused here'); end;");
                    },
                    6, "ProdActList", "Не удалось сохранить данные, полученные с портала.", true, 1, 801}),
    [](const ::testing::TestParamInfo<FailingStep>& info) { return std::string(info.param.name); });

// --- what a step received before a request failed stays ----------------------

TEST_F(RefreshPlanTest, AFailedActDocumentKeepsTheActsAndTheOtherDocumentsAndIsAskedForAgain)
{
    const std::string second = "{22222222-3333-4444-5555-666666666666}";
    portal->AddRow("ProdActList", 802, R"({"GuidProdAct":")" + second + R"(","IdCompany":1,"RowVer":802})");
    portal->SetKeyed("ProdAct", second,
                     R"({"GuidProdAct":")" + second + R"(","Items":[{"IdActItem":7,"Name":"Магний","RowVer":907}]})");
    for (const char* resource : {"ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
        portal->SetDocument(resource, second, std::string("second ") + resource);
    // The second act's PDF (the second PDF asked for) answers 500: the act
    // waits for it, the refresh does not fail.
    portal->SetFault("ProdActPdf", Fault::Http(500, "<html>down</html>").After(1));

    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_TRUE(events.Saw("11/11 Выполнено"));
    EXPECT_EQ(Count("ProdActList"), 2);
    EXPECT_EQ(Count("GuidProdAct where GuidProdAct = '" + second + "'"), 1);
    EXPECT_EQ(Count("GuidProdAct"), 3);
    EXPECT_EQ(Count("ProdActPdf"), 1);
    EXPECT_EQ(Count("ProdActPdf where guidProdAct = '" + second + "'"), 0);
    for (const char* table : {"ProdActXml", "ProdInvoiceXml", "ProdInvoicePdf"})
        EXPECT_EQ(Count(table), 2) << table;
    EXPECT_GT(Count("ProdContractPdf"), 0);  // the plan went on
    // The list moves on; the act whose document is missing is kept to be
    // asked for again by GUID.
    EXPECT_EQ(StoredRowVer("ProdActList"), 802);
    EXPECT_EQ(Kept(), "ProdActList " + second + " 1");

    portal->ClearFaults();
    portal->ClearRequests();
    Later(CKVRefreshRetries::kFirstBackOffSeconds);
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(AskedRowVers("ProdActList"), (std::vector<std::string>{"802"}));
    EXPECT_EQ(portal->RequestCount("ProdActPdf"), 1u);
    EXPECT_EQ(Text("select Data from ProdActPdf where guidProdAct = '" + second + "'"), "second ProdActPdf");
    EXPECT_EQ(Count("ProdActPdf"), 2);
    EXPECT_EQ(StoredRowVer("ProdActList"), 802);
    EXPECT_EQ(Kept(), "");
}

TEST_F(RefreshPlanTest, ActsOfAListThatFailedOnALaterPageAreAskedForByGuidNextTime)
{
    const std::string second = "{22222222-3333-4444-5555-666666666666}";
    portal->AddRow("ProdActList", 802, R"({"GuidProdAct":")" + second + R"(","IdCompany":1,"RowVer":802})");
    portal->SetKeyed("ProdAct", second, R"({"GuidProdAct":")" + second + R"(","Items":[]})");
    for (const char* resource : {"ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
        portal->SetDocument(resource, second, resource);
    portal->SetPageSize(1);
    portal->SetFault("ProdActList", Fault::Http(500, "<html>down</html>").After(1));
    service->ProdActListUpdate();
    EXPECT_TRUE(service->IsFailed());
    // The first act was merged and kept pending with its page; the list's
    // failure does not keep its items from being fetched.
    EXPECT_EQ(Count("ProdActList"), 1);
    EXPECT_EQ(portal->RequestCount("ProdAct"), 1u);
    EXPECT_EQ(StoredRowVer("ProdActList"), 801);
    EXPECT_EQ(Count("ProdActPdf"), 1);
    EXPECT_EQ(Kept(), "");

    portal->ClearFaults();
    portal->ClearRequests();
    service->ProdActListUpdate();
    EXPECT_FALSE(service->IsFailed()) << service->f_LastError;
    EXPECT_EQ(AskedRowVers("ProdActList"), (std::vector<std::string>{"801", "802"}));
    EXPECT_EQ(portal->RequestCount("ProdActPdf"), 1u);
    EXPECT_EQ(Count("ProdActPdf"), 2);
    EXPECT_EQ(StoredRowVer("ProdActList"), 802);
    EXPECT_EQ(Kept(), "");
}

TEST_F(RefreshPlanTest, AnItemThePortalNeverGivesWaitsLongerEachTimeUpToADayAndArrivesOnceServed)
{
    // A database made before the pending items had their counts and waits,
    // and without the unique index: it holds an item twice.
    g_pDataBase->exec("drop table GUID_CACHE; create table GUID_CACHE (ID INTEGER PRIMARY KEY, GUID TEXT, TABLENAME TEXT);"
                      "insert into GUID_CACHE (GUID, TABLENAME) values ('" + kDemoContract + "', 'ProdContractList'), ('" +
                      kDemoContract + "', 'ProdContractList');");
    // An act whose details are there and whose documents never come (404,
    // an invoice the portal does not have), and a contract's text that the
    // portal always fails to give: neither fails the refresh.
    portal->AddRow("ProdActList", 802, R"({"GuidProdAct":")" + kNewAct + R"(","IdCompany":1,"RowVer":802})");
    portal->SetKeyed("ProdAct", kNewAct, R"({"GuidProdAct":")" + kNewAct + R"(","Items":[]})");
    portal->SetFault("ProdContractPdf", Fault::Http(500, "<html>down</html>"));
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(Log().find("Шаг обновления не выполнен"), std::string::npos);
    EXPECT_EQ(Count("GUID_CACHE where GUID = '" + kDemoContract + "'"), 1);
    EXPECT_NE(Text("select lower(sql) from sqlite_master where name = 'UX_GUID_CACHE_GUID_TABLENAME'").find("unique"),
              std::string::npos);
    // The GUID as it is, so that a search for it finds the line.
    const std::string missing = "ProdActList item " + kNewAct +
                                " is missing on the portal (HTTP 404: ProdActXml, ProdActPdf, ProdInvoiceXml, ProdInvoicePdf).";
    EXPECT_EQ(CountOf(Log(), missing), 1u);
    EXPECT_NE(Log().find("1 items of ProdContractList were not given by the portal and are asked for again after their "
                         "back-off: " + kDemoContract + " (ProdContractPdf)."),
              std::string::npos);
    EXPECT_EQ(Count("ProdActList where GuidProdAct = '" + kNewAct + "'"), 1);
    // Both lists move on; the act and the contract stay pending.
    EXPECT_EQ(StoredRowVer("ProdActList"), 802);
    const int64_t contracts = StoredRowVer("ProdContractList");
    EXPECT_GT(contracts, 0);
    EXPECT_EQ(Kept(), "ProdContractList " + kDemoContract + " 1\nProdActList " + kNewAct + " 1");

    // Refreshes that never reached the portal keep them as they are.
    const std::string portalUrl = portal->BaseUrl();
    service->SetExchangeServerUrl("https://127.0.0.1:1/");  // nothing listens there
    EXPECT_GT(service->PlanUpdateInfoAndUpdate(), 0);
    EXPECT_EQ(Kept(), "ProdContractList " + kDemoContract + " 1\nProdActList " + kNewAct + " 1");
    service->SetExchangeServerUrl(portalUrl);

    // However often the portal fails the contract or lacks the act, each is
    // asked for once its wait is over, a wait that doubles up to a day; the
    // act's absence is logged once a day.
    const std::vector<int64_t> waits = {1, 2, 4, 8, 16, 24, 24, 24};
    for (size_t run = 1; run < waits.size(); ++run) {
        EXPECT_EQ(WaitHours(kNewAct), waits[run - 1]) << run;
        EXPECT_EQ(WaitHours(kDemoContract), waits[run - 1]) << run;
        portal->ClearRequests();
        EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << run;
        EXPECT_EQ(portal->RequestCount("ProdContractPdf"), 0u) << run;  // not yet
        EXPECT_EQ(portal->RequestCount("ProdActXml"), 0u) << run;
        Later(waits[run - 1] * 3600);
        EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << run;
        EXPECT_EQ(portal->RequestCount("ProdContractPdf"), 1u) << run;
        EXPECT_EQ(portal->RequestCount("ProdActXml"), 1u) << run;
        EXPECT_EQ(StoredRowVer("ProdContractList"), contracts);
        const std::string runs = std::to_string(run + 1);
        EXPECT_EQ(Kept(), "ProdContractList " + kDemoContract + " " + runs + "\nProdActList " + kNewAct + " " + runs);
    }
    EXPECT_EQ(CountOf(Log(), missing), 1u);
    EXPECT_EQ(Log().find("given up"), std::string::npos);
    // The next day it is logged again.
    g_pDataBase->exec("update GUID_CACHE set MISSINGLOGGED = MISSINGLOGGED - 1");
    Later(24 * 3600);
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0);
    EXPECT_EQ(CountOf(Log(), missing), 2u);

    // Once the portal has them, they arrive at the end of their wait and
    // nothing is pending.
    portal->ClearFaults();
    for (const char* resource : {"ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
        portal->SetDocument(resource, kNewAct, std::string("new ") + resource);
    Later(24 * 3600);
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(Text("select Data from ProdActXml where guidProdAct = '" + kNewAct + "'"), "new ProdActXml");
    EXPECT_EQ(Count("ProdContractPdf where guidProdContract = '" + kDemoContract + "'"), 1);
    EXPECT_EQ(Kept(), "");
    portal->ClearRequests();
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(portal->RequestCount("ProdActXml"), 0u);
    EXPECT_EQ(portal->RequestCount("ProdContractPdf"), 0u);
}

TEST_F(RefreshPlanTest, OldItemsThePortalNeverGivesNeverKeepNewOnesOut)
{
    // Four acts the portal does not have, and at most two items a refresh.
    std::vector<std::string> dead;
    for (int i = 0; i < 4; ++i) {
        dead.push_back("{DEAD0000-0000-0000-0000-00000000000" + std::to_string(i) + "}");
        portal->AddRow("ProdActList", 802 + i,
                       R"({"GuidProdAct":")" + dead.back() + R"(","IdCompany":1,"RowVer":)" + std::to_string(802 + i) + "}");
    }
    service->m_MaxListedPerRefresh = 2;
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    // The demo act and the first dead one were asked for; the demo act came.
    EXPECT_EQ(portal->RequestCount("ProdAct"), 2u);
    EXPECT_EQ(Count("ProdActXml"), 1);
    portal->ClearRequests();
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(portal->RequestCount("ProdAct"), 2u);  // the second and the third dead act
    portal->ClearRequests();
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(portal->RequestCount("ProdAct"), 1u);  // the fourth; the others wait
    for (const std::string& guid : dead)
        EXPECT_EQ(WaitHours(guid), 1) << guid;

    // A day later every dead act is due, and a new act is listed: it is
    // asked for first, the dead ones after it as far as the cap lets them.
    Later(24 * 3600);
    portal->AddRow("ProdActList", 900, R"({"GuidProdAct":")" + kNewAct + R"(","IdCompany":1,"RowVer":900})");
    portal->SetKeyed("ProdAct", kNewAct, R"({"GuidProdAct":")" + kNewAct + R"(","Items":[]})");
    for (const char* resource : {"ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
        portal->SetDocument(resource, kNewAct, std::string("new ") + resource);
    portal->ClearRequests();
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(portal->RequestCount("ProdAct"), 2u);
    EXPECT_EQ(Text("select Data from ProdActXml where guidProdAct = '" + kNewAct + "'"), "new ProdActXml");
    EXPECT_EQ(Kept().find(kNewAct), std::string::npos);
    // Each dead act's absence is logged once this day.
    for (const std::string& guid : dead)
        EXPECT_EQ(CountOf(Log(), "ProdActList item " + guid + " is missing on the portal"), 1u) << guid;
}

TEST_F(RefreshPlanTest, AClockSetBackParksNoPendingItemLongerThanTheLongestWait)
{
    // An act whose XML the portal fails waits its hour.
    portal->AddRow("ProdActList", 802, R"({"GuidProdAct":")" + kNewAct + R"(","IdCompany":1,"RowVer":802})");
    portal->SetKeyed("ProdAct", kNewAct, R"({"GuidProdAct":")" + kNewAct + R"(","Items":[]})");
    portal->SetFault("ProdActXml", Fault::Http(500, "<html>down</html>"));
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(WaitHours(kNewAct), 1);

    // The clock is set back a year (or the wait was written by a clock a
    // year ahead): the item is due at once, not in a year, and the portal
    // serving it again brings it in.
    Later(-365 * 24 * 3600);
    portal->ClearFaults();
    portal->SetDocument("ProdActXml", kNewAct, "new ProdActXml");
    portal->ClearRequests();
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(portal->RequestCount("ProdActXml"), 2u);  // the demo act's, failed as well, and the new one's
    EXPECT_EQ(Text("select Data from ProdActXml where guidProdAct = '" + kNewAct + "'"), "new ProdActXml");
}

// Stops the exchange at a trace line of the refresh (of the function, and
// with the text when one is given), on the refresh's own thread: as a
// request function begins (the requests before it are done, it is not yet
// sent), or once an item's request has ended and before the next begins.
class StopAtRequest : public el::LogDispatchCallback {
public:
    static inline CKVWebService* s_service = nullptr;
    static inline std::string s_function;
    static inline std::string s_text;

protected:
    void handle(const el::LogDispatchData* data) override
    {
        if (s_service && data->logMessage()->level() == el::Level::Trace &&
            data->logMessage()->func().find(s_function) != std::string::npos &&
            data->logMessage()->message().find(s_text) != std::string::npos)
            s_service->AbortTransfers();
    }
};

// The program ends in the middle of the demo act's requests: the run did
// not finish, and the act is not to blame; it is asked for at the next
// start, not after a wait, and nothing of it is stored.
struct StopCase {
    const char* name;
    bool duringTheXml;     // else at a trace line, the XML's answer in
    const char* function;  // of the trace line
    const char* text;      // in the trace line
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class ItemStopTest : public RefreshPlanTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ItemStopTest, AnExchangeStoppedUnderAnItemFailsAndLeavesTheItemDueAsItWas)
{
    const StopCase& c = GetParam();
    std::atomic<bool> done{false};
    std::thread stopper;
    if (c.duringTheXml) {
        portal->SetFault("ProdActXml", Fault::Hang());
        stopper = std::thread([&] {
            while (!done && portal->RequestCount("ProdActXml") == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            service->AbortTransfers();
        });
    } else {
        StopAtRequest::s_service = service.get();
        StopAtRequest::s_function = c.function;
        StopAtRequest::s_text = c.text;
        el::Helpers::installLogDispatchCallback<StopAtRequest>("kv::test::StopAtRequest");
    }
    const int failed = service->PlanUpdateInfoAndUpdate();
    done = true;
    if (stopper.joinable())
        stopper.join();
    StopAtRequest::s_service = nullptr;
    el::Helpers::uninstallLogDispatchCallback<StopAtRequest>("kv::test::StopAtRequest");
    EXPECT_EQ(portal->RequestCount("ProdActXml"), 1u);
    EXPECT_EQ(portal->RequestCount("ProdActPdf"), 0u);
    EXPECT_GT(failed, 0);
    EXPECT_EQ(Kept(), "ProdActList " + kDemoAct + " 0");
    EXPECT_EQ(Text("select NEXTTRY from GUID_CACHE where GUID = '" + kDemoAct + "'"), "0");
    EXPECT_EQ(Count("ProdActXml"), 0);
    EXPECT_EQ(Log().find("is missing on the portal"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Stops, ItemStopTest,
                         ::testing::Values(StopCase{"during_a_request", true, "", ""},
                                           StopCase{"as_the_next_request_begins", false, "ProdActPdfUpdate", ""},
                                           // The XML's answer is in, the PDF not asked for yet.
                                           StopCase{"between_two_requests", false, "UpdateListedItems",
                                                    ": ProdActXml asked"}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A failure of the session (the portal refuses it, or cannot be reached at
// all) is the refresh's, not the items': the refresh fails and no item's
// wait moves.
TEST_F(RefreshPlanTest, ASessionRefusedUnderTheItemsFailsTheRefreshAndMovesNoWait)
{
    portal->AddRow("ProdActList", 802, R"({"GuidProdAct":")" + kNewAct + R"(","IdCompany":1,"RowVer":802})");
    portal->SetKeyed("ProdAct", kNewAct, R"({"GuidProdAct":")" + kNewAct + R"(","Items":[]})");
    portal->SetFault("ProdActXml", Fault::Http(401, R"({"Message":"Сессия истекла. Выполните вход заново.","Code":401})"));
    EXPECT_GT(service->PlanUpdateInfoAndUpdate(), 0);
    EXPECT_TRUE(service->IsFailed());
    EXPECT_NE(Log().find("Шаг обновления не выполнен: " + AnsiToUtf8(service->GetPlanTexts().at(6))), std::string::npos);
    EXPECT_EQ(portal->RequestCount("ProdActXml"), 1u);  // no more items asked with a refused session
    EXPECT_EQ(Kept(), "ProdActList " + kDemoAct + " 0\nProdActList " + kNewAct + " 0");
    EXPECT_EQ(Count("GUID_CACHE where NEXTTRY <> 0"), 0);

    // The same session fault on the contracts' documents.
    portal->ClearFaults();
    portal->ClearRequests();
    for (const char* resource : {"ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
        portal->SetDocument(resource, kNewAct, std::string("new ") + resource);
    portal->SetFault("ProdContractPdf", Fault::Http(401, R"({"Message":"Сессия истекла.","Code":401})"));
    g_pDataBase->exec("insert into GUID_CACHE (GUID, TABLENAME) values ('" + kDemoContract + "', 'ProdContractList')");
    EXPECT_GT(service->PlanUpdateInfoAndUpdate(), 0);
    EXPECT_EQ(portal->RequestCount("ProdContractPdf"), 1u);
    EXPECT_EQ(Kept(), "ProdContractList " + kDemoContract + " 0");  // the acts arrived
    EXPECT_EQ(Count("GUID_CACHE where NEXTTRY <> 0 or FAILEDRUNS <> 0"), 0);
}

// The requests by GUID of the run's lists share one time budget a refresh:
// once it is spent no item is begun (the run's first always is: in the first
// refresh the marketing action's, whose list comes before the acts'), and
// the others wait for the next refresh with their waits as they were.
TEST_F(RefreshPlanTest, ItemsLeftByTheTimeBudgetWaitForTheNextRefreshAsTheyWere)
{
    const std::string second = "{22222222-3333-4444-5555-666666666666}";
    for (const auto& [guid, rowVer] : {std::pair<std::string, int>{kNewAct, 802}, {second, 803}}) {
        portal->AddRow("ProdActList", rowVer,
                       R"({"GuidProdAct":")" + guid + R"(","IdCompany":1,"RowVer":)" + std::to_string(rowVer) + "}");
        portal->SetKeyed("ProdAct", guid, R"({"GuidProdAct":")" + guid + R"(","Items":[]})");
        for (const char* resource : {"ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
            portal->SetDocument(resource, guid, guid + resource);
    }
    service->m_ItemsTimeBudget = std::chrono::milliseconds(0);
    for (int run = 1; run <= 4; ++run) {
        portal->ClearRequests();
        EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << run << " " << service->f_LastError;
        EXPECT_EQ(portal->RequestCount("ProdAct"), run == 1 ? 0u : 1u) << run;
        EXPECT_EQ(Count("GUID_CACHE where TABLENAME = 'ProdActList'"), run == 1 ? 3 : 4 - run) << run;
        EXPECT_EQ(Count("GUID_CACHE where NEXTTRY <> 0 or FAILEDRUNS <> 0"), 0) << run;
    }
    EXPECT_NE(Log().find("2 more items of ProdActList are asked for by the next refreshes (at most 100000 a refresh, "
                         "this one's time for them is spent)."),
              std::string::npos);
    for (const char* table : {"ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
        EXPECT_EQ(Count(table), 3) << table;
}

// The program's print mark on an act (the acts window's statement), on
// the given connection.
void MarkPrinted(SQLite::Database& db, CKVResourceDataWorker* resources, const std::string& act)
{
    SQLite::Statement mark(db, GetScriptText(resources, "/Sql/Updates/SetActPrintDate.sql"));
    mark.bind(":PrintedDate", int64_t{1711111111});
    mark.bind(":GuidProdAct", act);
    mark.exec();
}

// While a document of an act hangs, the refresh holds no write: another
// process of the program (its own connection, with the program's busy
// time-out) and another thread on the refresh's own connection mark an act
// printed, and the refresh, stopped, keeps what it committed before.
TEST_F(RefreshPlanTest, AnActIsMarkedPrintedWhileADocumentOfTheRefreshHangs)
{
    portal->AddRow("ProdActList", 802, R"({"GuidProdAct":")" + kNewAct + R"(","IdCompany":1,"RowVer":802})");
    portal->SetKeyed("ProdAct", kNewAct, R"({"GuidProdAct":")" + kNewAct + R"(","Items":[]})");
    for (const char* resource : {"ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
        portal->SetDocument(resource, kNewAct, std::string("new ") + resource);
    // The demo act's documents arrive; the new act's PDF never answers.
    portal->SetFault("ProdActPdf", Fault::Hang().After(1));
    std::atomic<int> failed{-1};
    std::thread refresh([&] { failed = service->PlanUpdateInfoAndUpdate(); });
    // A row that ends early (a failed assertion, an exception) still stops
    // the hung refresh and joins it.
    struct StopAndJoin {
        CKVWebService& service;
        std::thread& thread;
        ~StopAndJoin()
        {
            service.AbortTransfers();
            if (thread.joinable())
                thread.join();
        }
    } stopAndJoin{*service, refresh};
    for (int i = 0; i < 6000 && portal->RequestCount("ProdActPdf") < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(portal->RequestCount("ProdActPdf"), 2u);

    SQLite::Database other(DbFile().string(), SQLite::OPEN_READWRITE);
    other.setBusyTimeout(kDatabaseBusyTimeoutMs);
    const esapi::SecureStringA key = ProgramDBKeyLiteral();
    ASSERT_EQ(sqlite3_exec(other.getHandle(), ("PRAGMA key = " + std::string(key.c_str())).c_str(), nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    std::string otherError;
    try {
        MarkPrinted(other, resources.get(), kDemoAct);
    } catch (const SQLite::ExceptionThrow& e) {
        otherError = e.what();
    }
    EXPECT_EQ(otherError, "");
    // A write of another thread on the same connection waits for nothing
    // but a merge.
    const bool writerFree = g_pDataBase->WriterLock().try_lock();
    EXPECT_TRUE(writerFree);
    if (writerFree) {
        g_pDataBase->WriterLock().unlock();
        MarkPrinted(*g_pDataBase, resources.get(), kNewAct);
    }

    service->AbortTransfers();
    refresh.join();
    EXPECT_GT(failed, 0);
    EXPECT_EQ(Count("ProdActList where PRINTED = 1"), writerFree ? 2 : 1);
    // What the refresh committed before the hang stays; the act whose PDF
    // hung is due as it was.
    EXPECT_EQ(Count("CompanyList"), 2);
    EXPECT_EQ(StoredRowVer("ProdActList"), 802);
    EXPECT_EQ(Count("ProdActPdf where guidProdAct = '" + kDemoAct + "'"), 1);
    EXPECT_EQ(Count("ProdActXml where guidProdAct = '" + kNewAct + "'"), 0);
    EXPECT_EQ(Kept(), "ProdActList " + kNewAct + " 0");
    EXPECT_EQ(Text("select NEXTTRY from GUID_CACHE where GUID = '" + kNewAct + "'"), "0");
}

// A portal that takes requests and never answers them: after three items
// in a row without any answer, the list's other items wait for the next
// refresh as they were.
TEST_F(RefreshPlanTest, ThreeSilentItemsInARowLeaveTheListsOtherItemsForTheNextRefresh)
{
    for (int i = 1; i <= 4; ++i)
        portal->AddRow("ProdActionList", 900 + i,
                       R"({"GuidProdAction":"{A0000000-0000-0000-0000-00000000000)" + std::to_string(i) +
                           R"(}","IdDepartment":11,"IdCompany":1,"RowVer":)" + std::to_string(900 + i) + "}");
    portal->SetFault("prodaction", Fault::Hang());
    service->m_cURL.m_TimeOut = 1;
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(portal->RequestCount("prodaction"), 3u);
    EXPECT_EQ(Count("GUID_CACHE where TABLENAME = 'ProdActionList'"), 5);
    EXPECT_EQ(Count("GUID_CACHE where TABLENAME = 'ProdActionList' and FAILEDRUNS = 1"), 3);
    EXPECT_EQ(Count("GUID_CACHE where TABLENAME = 'ProdActionList' and FAILEDRUNS = 0 and NEXTTRY = 0"), 2);
}

// An act's document that gets no answer in time: the act is asked nothing
// more in this refresh (its other documents would most likely wait as
// long) and waits for its back-off.
TEST_F(RefreshPlanTest, AnItemIsAskedNothingMoreAfterARequestWithoutAnAnswer)
{
    service->m_cURL.m_TimeOut = 3;  // room for a busy machine, and the XML held well past it
    portal->SetFault("ProdActXml", Fault::Delay(std::chrono::milliseconds(8000)));
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(portal->RequestCount("ProdAct"), 1u);
    EXPECT_EQ(portal->RequestCount("ProdActXml"), 1u);
    for (const char* resource : {"ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
        EXPECT_EQ(portal->RequestCount(resource), 0u) << resource;
    EXPECT_EQ(Kept(), "ProdActList " + kDemoAct + " 1");
    EXPECT_EQ(WaitHours(kDemoAct), 1);
}

// The items' time budget is the run's, for every list together: once it is
// spent, no list begins an item (the run's first item is always begun), and
// the items left wait for the next refreshes with their waits unchanged.
TEST_F(RefreshPlanTest, OneItemsTimeBudgetServesEveryListOfTheRun)
{
    service->m_ItemsTimeBudget = std::chrono::milliseconds(0);
    const auto itemsAsked = [this] {
        return portal->RequestCount("prodaction") + portal->RequestCount("ProdAct") +
               portal->RequestCount("ProdContract");
    };
    for (int run = 0; run < 3; ++run) {
        portal->ClearRequests();
        EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << run << " " << service->f_LastError;
        EXPECT_EQ(itemsAsked(), 1u) << run;
    }
    EXPECT_EQ(Kept(), "");
    EXPECT_EQ(Count("ProdContractPdf"), 1);
    EXPECT_EQ(Count("ProdActXml"), 1);
}

// An item the list brings again (its row changed on the portal) is due at
// once, whatever its wait.
TEST_F(RefreshPlanTest, AnActListedAgainIsAskedForAtOnce)
{
    portal->AddRow("ProdActList", 802, R"({"GuidProdAct":")" + kNewAct + R"(","IdCompany":1,"RowVer":802})");
    portal->SetKeyed("ProdAct", kNewAct, R"({"GuidProdAct":")" + kNewAct + R"(","Items":[]})");
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(WaitHours(kNewAct), 1);  // its documents are not there
    for (const char* resource : {"ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
        portal->SetDocument(resource, kNewAct, std::string("new ") + resource);
    portal->AddRow("ProdActList", 803, R"({"GuidProdAct":")" + kNewAct + R"(","IdCompany":1,"Number":"2","RowVer":803})");
    portal->ClearRequests();
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(portal->RequestCount("ProdActXml"), 1u);
    EXPECT_EQ(Text("select Data from ProdActXml where guidProdAct = '" + kNewAct + "'"), "new ProdActXml");
    EXPECT_EQ(Kept().find(kNewAct), std::string::npos);
}

// A row of the list the database refuses holds the list's row version below
// it: the acts after it come again unchanged at every refresh and keep their
// waits; one whose row changed on the portal is due at once.
TEST_F(RefreshPlanTest, AnActServedAgainUnchangedBehindARefusedRowKeepsItsWait)
{
    const int limit = 100000;
    const int before = sqlite3_limit(g_pDataBase->getHandle(), SQLITE_LIMIT_LENGTH, limit);
    portal->AddRow("ProdActList", 802,
                   R"({"GuidProdAct":"{77777777-7777-7777-7777-777777777777}","IdCompany":1,"DocNum":")" +
                       std::string(limit + 1, 'x') + R"(","RowVer":802})");
    portal->AddRow("ProdActList", 803, R"({"GuidProdAct":")" + kNewAct + R"(","IdCompany":1,"RowVer":803})");
    portal->SetKeyed("ProdAct", kNewAct, R"({"GuidProdAct":")" + kNewAct + R"(","Items":[]})");
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 1);
    EXPECT_EQ(WaitHours(kNewAct), 1);  // its documents are not there
    EXPECT_EQ(StoredRowVer("ProdActList"), 801);

    portal->ClearRequests();
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 1);
    EXPECT_EQ(AskedRowVers("ProdActList"), (std::vector<std::string>{"801", "803"}));
    EXPECT_EQ(portal->RequestCount("ProdActXml"), 0u);
    EXPECT_EQ(WaitHours(kNewAct), 1);

    // Its row changes on the portal: due at once, though still behind the
    // refused row.
    portal->AddRow("ProdActList", 804, R"({"GuidProdAct":")" + kNewAct + R"(","IdCompany":1,"DocNum":"2","RowVer":804})");
    portal->ClearRequests();
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 1);
    EXPECT_EQ(portal->RequestCount("ProdActXml"), 1u);
    sqlite3_limit(g_pDataBase->getHandle(), SQLITE_LIMIT_LENGTH, before);
}

TEST_F(RefreshPlanTest, AnActTheListDeletesOrNoLongerHoldsLeavesThePendingItems)
{
    const std::string second = "{22222222-3333-4444-5555-666666666666}";
    for (const auto& [guid, rowVer] : {std::pair<std::string, int>{kNewAct, 802}, {second, 803}})
        portal->AddRow("ProdActList", rowVer,
                       R"({"GuidProdAct":")" + guid + R"(","IdCompany":1,"RowVer":)" + std::to_string(rowVer) + "}");
    // Neither act's documents are there.
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(Kept(), "ProdActList " + kNewAct + " 1\nProdActList " + second + " 1");

    // The list marks the first deleted; the second leaves the table here.
    portal->AddRow("ProdActList", 804, R"({"GuidProdAct":")" + kNewAct + R"(","IdCompany":1,"IsDeleted":true,"RowVer":804})");
    g_pDataBase->exec("delete from ProdActList where GuidProdAct = '" + second + "'");
    Later(24 * 3600);
    portal->ClearRequests();
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(Kept(), "");
    EXPECT_EQ(portal->RequestCount("ProdAct"), 0u);
    EXPECT_EQ(portal->RequestCount("ProdActXml"), 0u);
}

// An act's XML that the portal cannot give for a few refreshes: the act stays
// pending whatever the answer, the refresh does not fail for it (nor do the
// other tables, items and documents), it is asked for again only once its
// wait is over (1 hour, then 2, ...), and the refresh after the portal
// serves it again and its wait is over fetches it.
struct OutageCase {
    const char* name;
    std::function<void(kv::fakes::FakePortal&, CKVWebService&)> fail;
    int refreshes;        // the refreshes, each one wait apart, whose requests fail so
    const char* missing;  // the once-a-day line's reason; "": none
    // The XML got no answer in time: the act is asked nothing more in that
    // refresh, its other documents neither.
    bool noAnswer = false;
};

void PrintTo(const OutageCase& c, std::ostream* os)
{
    *os << c.name;
}

// An answer whose body is not the gzip stream it claims: the transfer fails.
Fault BrokenTransfer()
{
    Fault fault = Fault::Http(200, "this is not gzip");
    fault.kind = Fault::kGzipped;
    return fault;
}

std::function<void(kv::fakes::FakePortal&, CKVWebService&)> XmlFault(Fault fault)
{
    return [fault](kv::fakes::FakePortal& p, CKVWebService&) { p.SetFault("ProdActXml", fault); };
}

class ActDocumentOutageTest : public RefreshPlanTest, public ::testing::WithParamInterface<OutageCase> {};

TEST_P(ActDocumentOutageTest, TheActStaysPendingWithABackOffAndItsXmlArrivesOnceServed)
{
    const OutageCase& c = GetParam();
    portal->AddRow("ProdActList", 802, R"({"GuidProdAct":")" + kNewAct + R"(","IdCompany":1,"RowVer":802})");
    portal->SetKeyed("ProdAct", kNewAct, R"({"GuidProdAct":")" + kNewAct + R"(","Items":[]})");
    for (const char* resource : {"ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
        portal->SetDocument(resource, kNewAct, std::string("new ") + resource);
    portal->SetDocument("ProdActXml", kNewAct, "<act/>");
    c.fail(*portal, *service);
    const std::string actStep = AnsiToUtf8(service->GetPlanTexts().at(6));
    for (int run = 1; run <= c.refreshes; ++run) {
        portal->ClearRequests();
        EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << run << " " << service->f_LastError;
        EXPECT_FALSE(service->IsFailed()) << run << " " << service->f_LastError;
        EXPECT_EQ(portal->RequestCount("ProdActXml"), 2u) << run;  // the demo act's and the new one's
        EXPECT_EQ(Count("ProdActXml"), 0) << run;
        // The other documents of both acts (unless the XML got no answer)
        // and the other lists' items arrive.
        EXPECT_EQ(Count("ProdActPdf where guidProdAct = '" + kNewAct + "'"), c.noAnswer ? 0 : 1) << run;
        EXPECT_EQ(Count("ProdContractPdf"), 1) << run;
        EXPECT_EQ(StoredRowVer("ProdActList"), 802) << run;
        EXPECT_EQ(Kept(), "ProdActList " + kDemoAct + " " + std::to_string(run) + "\nProdActList " + kNewAct + " " +
                              std::to_string(run))
            << run;
        EXPECT_EQ(WaitHours(kNewAct), CKVRefreshRetries::BackOffSeconds(run) / 3600) << run;
        EXPECT_EQ(service->PendingItemCount(), 2u) << run;
        EXPECT_EQ(service->PendingItems(),
                  (std::vector<std::string>{"ProdActList " + kDemoAct, "ProdActList " + kNewAct}))
            << run;
        // Before its wait is over the act is not asked for again.
        portal->ClearRequests();
        EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << run << " " << service->f_LastError;
        EXPECT_EQ(portal->RequestCount("ProdActXml"), 0u) << run;
        EXPECT_EQ(portal->RequestCount("ProdAct"), 0u) << run;
        EXPECT_EQ(service->PendingItemCount(), 0u) << run;
        Later(CKVRefreshRetries::BackOffSeconds(run));
    }
    EXPECT_EQ(Log().find("Шаг обновления не выполнен: " + actStep), std::string::npos);
    const std::string line = "ProdActList item " + kNewAct + " is missing on the portal (";
    EXPECT_EQ(CountOf(Log(), line), *c.missing ? 1u : 0u);
    if (*c.missing) {
        EXPECT_EQ(CountOf(Log(), line + c.missing + ")."), 1u) << Log();
    } else {
        EXPECT_NE(Log().find("2 items of ProdActList were not given by the portal and are asked for again after their "
                             "back-off: " + kDemoAct + " (ProdActXml), " + kNewAct + " (ProdActXml)."),
                  std::string::npos)
            << Log();
    }

    // Served again: the refresh whose wait is over fetches it.
    portal->ClearFaults();
    portal->SetDocument("ProdActXml", kNewAct, "<act/>");
    portal->ClearRequests();
    service->m_cURL.m_TimeOut = 60;
    service->m_MaxDocumentAnswer = size_t(96) << 20;
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(AskedRowVers("ProdActList"), (std::vector<std::string>{"802"}));
    EXPECT_EQ(portal->RequestCount("ProdActXml"), 2u);
    EXPECT_EQ(Text("select Data from ProdActXml where guidProdAct = '" + kNewAct + "'"), "<act/>");
    EXPECT_EQ(Count("ProdActXml"), 2);
    EXPECT_EQ(Count("ProdActPdf where guidProdAct = '" + kNewAct + "'"), 1);
    EXPECT_EQ(Kept(), "");
    EXPECT_EQ(service->PendingItemCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ActDocumentOutageTest,
    ::testing::Values(
        OutageCase{"a_503_in_three_refreshes", XmlFault(Fault::Http(503, "<html>busy</html>")), 3, ""},
        OutageCase{"a_504_in_three_refreshes", XmlFault(Fault::Http(504, "<html>gateway</html>")), 3, ""},
        OutageCase{"a_502_in_three_refreshes", XmlFault(Fault::Http(502, "<html>gateway</html>")), 3, ""},
        OutageCase{"a_500_in_three_refreshes", XmlFault(Fault::Http(500, "<html>down</html>")), 3, ""},
        OutageCase{"a_500_once", XmlFault(Fault::Http(500, "<html>down</html>")), 1, ""},
        OutageCase{"a_429_in_three_refreshes", XmlFault(Fault::Http(429, "<html>slow down</html>")), 3, ""},
        OutageCase{"a_408_in_three_refreshes", XmlFault(Fault::Http(408, "<html>late</html>")), 3, ""},
        OutageCase{"a_failed_transfer_in_three_refreshes", XmlFault(BrokenTransfer()), 3, ""},
        OutageCase{"no_answer_in_time_twice",
                   [](kv::fakes::FakePortal& p, CKVWebService& s) {
                       // Every request of the refresh has this time-out: room
                       // for a busy machine, and the XML held well past it.
                       s.m_cURL.m_TimeOut = 3;
                       p.SetFault("ProdActXml", Fault::Delay(std::chrono::milliseconds(8000)));
                   },
                   2, "", true},
        OutageCase{"a_document_above_the_limit",
                   [](kv::fakes::FakePortal& p, CKVWebService& s) {
                       // Every other document is made small enough to pass it.
                       p.SetDocument("ProdActPdf", kDemoAct, "%PDF-1.4 act");
                       p.SetDocument("ProdInvoicePdf", kDemoAct, "%PDF-1.4 inv");
                       p.SetDocument("ProdInvoiceXml", kDemoAct, "<invoice/>");
                       p.SetDocument("ProdActXml", kDemoAct, std::string(100, 'x'));
                       p.SetDocument("ProdActXml", kNewAct, std::string(100, 'x'));
                       p.SetDocument("ProdContractPdf", kDemoContract, "%PDF-1.4 con");
                       s.m_MaxDocumentAnswer = 40;
                   },
                   2, ""},
        OutageCase{"a_404_once", XmlFault(Fault::Http(404, "<html>not yet</html>")), 1, "HTTP 404: ProdActXml"},
        OutageCase{"a_404_in_three_refreshes", XmlFault(Fault::Http(404, "<html>not yet</html>")), 3,
                   "HTTP 404: ProdActXml"},
        OutageCase{"an_empty_text", XmlFault(Fault::Http(200, "\"\"")), 2, "an empty answer: ProdActXml"},
        OutageCase{"null", XmlFault(Fault::Http(200, " null ")), 2, "an empty answer: ProdActXml"},
        OutageCase{"an_empty_array", XmlFault(Fault::Http(200, "[]")), 2, "an empty answer: ProdActXml"},
        OutageCase{"no_body", XmlFault(Fault::Http(200, "")), 1, "an empty answer: ProdActXml"},
        OutageCase{"an_array_of_an_empty_text", XmlFault(Fault::Http(200, "[\"\"]")), 2, "an empty answer: ProdActXml"},
        // Answers that store nothing, or a document of no byte: the act
        // stays pending, whatever the answer's spelling.
        OutageCase{"an_empty_object", XmlFault(Fault::Http(200, "{}")), 2, "an empty answer: ProdActXml"},
        OutageCase{"an_object", XmlFault(Fault::Http(200, "{\"Data\":\"PGFjdC8+\"}")), 2, "an empty answer: ProdActXml"},
        OutageCase{"base64_padding_only", XmlFault(Fault::Http(200, "\"====\"")), 2, "an empty answer: ProdActXml"},
        OutageCase{"base64_of_a_line_end_only", XmlFault(Fault::Http(200, "\"\\n\"")), 2,
                   "an empty answer: ProdActXml"}),
    [](const ::testing::TestParamInfo<OutageCase>& info) { return std::string(info.param.name); });

// The act's own answer must name the act: one that names none (or another)
// stores nothing of it, and the act stays pending; an act of no lines that
// names itself is stored.
struct ActAnswer {
    const char* name;
    std::string body;  // "{guid}" stands for the act's GUID
    bool pending;
};

class ActAnswerTest : public RefreshPlanTest, public ::testing::WithParamInterface<ActAnswer> {};

TEST_P(ActAnswerTest, AnActIsStoredOnlyByAnAnswerThatNamesIt)
{
    const ActAnswer& c = GetParam();
    std::string body = c.body;
    if (const size_t at = body.find("{guid}"); at != std::string::npos)
        body.replace(at, 6, kNewAct);
    // The act's GUID without braces, in lower case.
    if (const size_t at = body.find("{bare}"); at != std::string::npos)
        body.replace(at, 6, ToLowerA(kNewAct.substr(1, kNewAct.size() - 2)));
    portal->AddRow("ProdActList", 802, R"({"GuidProdAct":")" + kNewAct + R"(","IdCompany":1,"RowVer":802})");
    portal->SetKeyed("ProdAct", kNewAct, body);
    for (const char* resource : {"ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
        portal->SetDocument(resource, kNewAct, std::string("new ") + resource);
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(Kept(), c.pending ? "ProdActList " + kNewAct + " 1" : "");
    EXPECT_EQ(CountOf(Log(), "ProdActList item " + kNewAct + " is missing on the portal (an empty answer: ProdAct)."),
              c.pending ? 1u : 0u)
        << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ActAnswerTest,
    ::testing::Values(ActAnswer{"an_empty_object", "{}", true},
                      ActAnswer{"no_act_named", R"({"Items":[]})", true},
                      ActAnswer{"another_act_named", R"({"GuidProdAct":"{33333333-3333-3333-3333-333333333333}","Items":[]})", true},
                      ActAnswer{"a_key_that_is_no_text", R"({"GuidProdAct":1,"Items":[]})", true},
                      ActAnswer{"the_act_without_lines", R"({"GuidProdAct":"{guid}","Items":[]})", false},
                      ActAnswer{"the_act_without_braces_or_lines", R"({"GuidProdAct":"{bare}","Items":[]})", false},
                      ActAnswer{"the_act_without_braces_or_items", R"({"GuidProdAct":"{bare}"})", false},
                      ActAnswer{"another_act_without_braces",
                                R"({"GuidProdAct":"33333333-3333-3333-3333-333333333333","Items":[]})", true},
                      ActAnswer{"a_key_that_is_no_guid", R"({"GuidProdAct":"{guid}x","Items":[]})", true},
                      ActAnswer{"the_act_with_a_line",
                                R"({"GuidProdAct":"{guid}","Items":[{"IdActItem":7,"Name":"x","RowVer":907}]})", false}),
    [](const ::testing::TestParamInfo<ActAnswer>& info) { return std::string(info.param.name); });

// The contract's own answer must store the contract's row: an answer that
// looks like content (fields of a contract) but names none, or names
// another, stores no row of it, and the contract stays pending whatever the
// answer's spelling; one that names it, with braces or without, is stored
// under the GUID as the list spells it.
struct ContractAnswer {
    const char* name;
    std::string body;  // "{guid}" stands for the contract's GUID
    bool pending;
};

class ContractAnswerTest : public RefreshPlanTest, public ::testing::WithParamInterface<ContractAnswer> {};

TEST_P(ContractAnswerTest, AContractIsForgottenOnlyWithItsRowStored)
{
    const ContractAnswer& c = GetParam();
    const std::string contract = "{22222222-AAAA-4BBB-8CCC-DDDDDDDDDDDD}";
    std::string body = c.body;
    if (const size_t at = body.find("{guid}"); at != std::string::npos)
        body.replace(at, 6, contract);
    // The contract's GUID without braces, in lower case.
    if (const size_t at = body.find("{bare}"); at != std::string::npos)
        body.replace(at, 6, ToLowerA(contract.substr(1, contract.size() - 2)));
    portal->AddRow("ProdContractList", 1002,
                   R"({"GuidProdContract":")" + contract + R"(","IdCompany":1,"IsSigned":false,"RowVer":1002})");
    portal->SetKeyed("ProdContract", contract, body);
    for (const char* resource : {"ProdContractRtf", "ProdContractPdf"})
        portal->SetDocument(resource, contract, std::string("new ") + resource);
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(Kept(), c.pending ? "ProdContractList " + contract + " 1" : "");
    EXPECT_EQ(Count("guidProdContract where GuidProdContract = '" + contract + "'"), c.pending ? 0 : 1);
    EXPECT_EQ(Text("select Data from ProdContractRtf where guidProdContract = '" + contract + "'"),
              "new ProdContractRtf");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ContractAnswerTest,
    ::testing::Values(
        ContractAnswer{"the_contract", R"({"GuidProdContract":"{guid}","IdCompany":1,"Number":"Д-7","RowVer":57})", false},
        // Stored under the GUID as the list spells it, which the windows join on.
        ContractAnswer{"the_contract_without_braces",
                       R"({"GuidProdContract":"{bare}","IdCompany":1,"Number":"Д-7","RowVer":57})", false},
        ContractAnswer{"an_empty_object", "{}", true},
        ContractAnswer{"fields_but_no_contract_named", R"({"IdCompany":1,"Number":"Д-7","Name":"Договор","RowVer":57})",
                       true},
        ContractAnswer{"another_contract_named",
                       R"({"GuidProdContract":"{33333333-3333-3333-3333-333333333333}","IdCompany":1,"Number":"Д-7"})",
                       true}),
    [](const ::testing::TestParamInfo<ContractAnswer>& info) { return std::string(info.param.name); });

TEST_F(RefreshPlanTest, AListLongerThanTheCapKeepsEveryItemAndFetchesTheRestNextTime)
{
    // The demo act and two more: one above the cap of two a refresh.
    const std::string second = "{22222222-3333-4444-5555-666666666666}";
    for (const auto& [guid, rowVer] : {std::pair<std::string, int>{kNewAct, 802}, {second, 803}}) {
        portal->AddRow("ProdActList", rowVer,
                       R"({"GuidProdAct":")" + guid + R"(","IdCompany":1,"RowVer":)" + std::to_string(rowVer) + "}");
        portal->SetKeyed("ProdAct", guid, R"({"GuidProdAct":")" + guid + R"(","Items":[]})");
        for (const char* resource : {"ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
            portal->SetDocument(resource, guid, guid + resource);
    }
    portal->SetPageSize(1);
    service->m_MaxListedPerRefresh = 2;

    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(StoredRowVer("ProdActList"), 803);
    EXPECT_EQ(Count("ProdActList"), 3);
    EXPECT_EQ(portal->RequestCount("ProdAct"), 2u);
    EXPECT_EQ(Count("ProdActXml"), 2);
    // The first two listed came; the third waits on disk.
    EXPECT_EQ(Count("ProdActXml where guidProdAct = '" + second + "'"), 0);
    EXPECT_EQ(Kept(), "ProdActList " + second + " 0");
    EXPECT_NE(Log().find("1 more items of ProdActList are asked for by the next refreshes (at most 2 a refresh)."),
              std::string::npos);

    portal->ClearRequests();
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(AskedRowVers("ProdActList"), (std::vector<std::string>{"803"}));
    EXPECT_EQ(portal->RequestCount("ProdAct"), 1u);
    EXPECT_EQ(Text("select Data from ProdActXml where guidProdAct = '" + second + "'"), second + "ProdActXml");
    for (const char* table : {"ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
        EXPECT_EQ(Count(table), 3) << table;
    EXPECT_EQ(Kept(), "");
}

TEST_F(RefreshPlanTest, ARowTheDatabaseRefusesIsLoggedTheRestArrivesAndItIsAskedForAgain)
{
    // A text longer than the database takes.
    const int limit = 100000;
    const int before = sqlite3_limit(g_pDataBase->getHandle(), SQLITE_LIMIT_LENGTH, limit);
    std::string refused = BonusRow(9001, 12501);
    refused.replace(refused.find(kAction), std::string(kAction).size(), std::string(limit + 1, 'x'));
    portal->AddRow("BonusDetail", 12501, refused);
    portal->AddRow("BonusDetail", 12502, BonusRow(9002, 12502));

    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 1);
    EXPECT_TRUE(events.Saw("11/11 Выполнено"));
    EXPECT_NE(service->f_LastError.find("refused"), std::string::npos) << service->f_LastError;
    EXPECT_NE(Log().find("A row of BonusDetail?rowVer=11999 with row version 12501 was refused"), std::string::npos);
    // Every other row arrived, the one after the refused row too.
    EXPECT_EQ(Count("BonusDetail"), kExtraBonusRows + 2);
    EXPECT_EQ(Count("BonusDetail where IdBonusDetail = 9002"), 1);
    EXPECT_EQ(AskedRowVers("BonusDetail"), (std::vector<std::string>{"0", "10999", "11999", "12502"}));
    // The stored row version stays below the refused row.
    EXPECT_EQ(StoredRowVer("BonusDetail"), 12500);
    EXPECT_EQ(service->GetRowVersStore()->GetRowVer("BonusDetail"), 12500);

    // Refused again: the later rows still come and nothing is lost.
    portal->ClearRequests();
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 1);
    EXPECT_EQ(AskedRowVers("BonusDetail"), (std::vector<std::string>{"12500", "12502"}));
    EXPECT_EQ(Count("BonusDetail"), kExtraBonusRows + 2);
    EXPECT_EQ(StoredRowVer("BonusDetail"), 12500);

    // Once the database takes it, it arrives.
    sqlite3_limit(g_pDataBase->getHandle(), SQLITE_LIMIT_LENGTH, before);
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(Count("BonusDetail where IdBonusDetail = 9001"), 1);
    EXPECT_EQ(StoredRowVer("BonusDetail"), 12502);
}

// Rows the portal should never send: a row version that is no integer of
// 0 or more. The row is left out with a line (at most once a day for the
// table, as it comes again with every page asked after the table's row
// version), the other rows of its page and of the pages after it arrive and
// the refresh does not fail for it.
struct HostileRow {
    const char* name;
    std::string row;  // at the portal's last place
};

class HostileRowTest : public RefreshPlanTest, public ::testing::WithParamInterface<HostileRow> {};

TEST_P(HostileRowTest, IsLeftOutWithALineAndTheOthersArrive)
{
    const HostileRow& c = GetParam();
    portal->AddRow("BonusDetail", 12502, BonusRow(9002, 12502));
    portal->AddRow("BonusDetail", 12503, c.row);
    const std::string line = "1 rows of BonusDetail?rowVer=11999 were refused: their row version is not a whole "
                             "number from 0 to 9223372036854775806.";
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(CountOf(Log(), line), 1u) << Log();
    EXPECT_EQ(StoredRowVer("BonusDetail"), 12502);
    EXPECT_EQ(Count("BonusDetail where IdBonusDetail = 9002"), 1);
    EXPECT_EQ(Count("BonusDetail where IdBonusDetail = 9001 or IdBonusDetail = '9001'"), 0);
    // Served again at the next refresh: left out again, logged again only
    // the next day.
    portal->ClearRequests();
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(AskedRowVers("BonusDetail"), (std::vector<std::string>{"12502"}));
    EXPECT_EQ(StoredRowVer("BonusDetail"), 12502);
    EXPECT_EQ(CountOf(Log(), "rows of BonusDetail?rowVer="), 1u);
    g_pDataBase->exec("update GUID_CACHE set MISSINGLOGGED = MISSINGLOGGED - 1");
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(CountOf(Log(), "1 rows of BonusDetail?rowVer=12502 were refused"), 1u);
}

std::string WithRowVer(const std::string& rowVer)
{
    std::string row = BonusRow(9001, 12501);
    row.replace(row.find("\"RowVer\":12501"), 14, "\"RowVer\":" + rowVer);
    return row;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostileRowTest,
    ::testing::Values(HostileRow{"a_row_version_of_1e300", WithRowVer("1e300")},
                      HostileRow{"a_row_version_above_the_range", WithRowVer("18446744073709551615")},
                      // No page could be asked for after it.
                      HostileRow{"the_largest_row_version", WithRowVer("9223372036854775807")},
                      HostileRow{"the_largest_row_version_as_text", WithRowVer("\"9223372036854775807\"")},
                      HostileRow{"a_fraction_above_the_range", WithRowVer("9223372036854775808.0")},
                      HostileRow{"a_fraction", WithRowVer("12501.5")},
                      HostileRow{"a_negative_row_version", WithRowVer("-12501")},
                      HostileRow{"a_text", WithRowVer("\"later\"")}),
    [](const ::testing::TestParamInfo<HostileRow>& info) { return std::string(info.param.name); });

// A key the merge cannot join on (a nested value, written as null) drops
// the row from the merge: it is refused with a line, the rest of the page
// arrives and the row version moves past it (it can never be merged), and
// the refresh does not fail for it. A nested value elsewhere in a row is
// written by its kind and the row arrives.
struct NestedValueRow {
    const char* name;
    const char* member;
    const char* value;
    bool refused;
};

class NestedValueRowTest : public RefreshPlanTest, public ::testing::WithParamInterface<NestedValueRow> {};

TEST_P(NestedValueRowTest, AKeyThatIsNoValueRefusesItsRowWithALogLine)
{
    const NestedValueRow& c = GetParam();
    std::string row = BonusRow(9001, 12501);
    const std::string member = std::string("\"") + c.member + "\":";
    const size_t at = row.find(member) + member.size();
    row.replace(at, row.find_first_of(",}", at) - at, c.value);
    portal->AddRow("BonusDetail", 12501, row);
    portal->AddRow("BonusDetail", 12502, BonusRow(9002, 12502));

    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(Log().find("A row of BonusDetail?rowVer=11999 with row version 12501 was refused") != std::string::npos,
              c.refused)
        << Log();
    EXPECT_EQ(Count("BonusDetail where IdBonusDetail = 9002"), 1);
    EXPECT_EQ(Count("BonusDetail where RowVer = 12501"), c.refused ? 0 : 1);
    EXPECT_EQ(StoredRowVer("BonusDetail"), 12502);
    EXPECT_EQ(service->GetRowVersStore()->GetRowVer("BonusDetail"), 12502);

    portal->ClearRequests();
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(AskedRowVers("BonusDetail"), (std::vector<std::string>{"12502"}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NestedValueRowTest,
    ::testing::Values(NestedValueRow{"a_key_that_is_an_object", "IdBonusDetail", R"({"id":9001})", true},
                      NestedValueRow{"a_key_that_is_an_array", "IdBonusDetail", "[9001]", true},
                      NestedValueRow{"an_empty_object_as_key", "IdBonusDetail", "{}", true},
                      NestedValueRow{"an_object_beside_the_key", "IdDepartment", R"({"x":true})", false},
                      NestedValueRow{"an_array_beside_the_key", "Quantity", "[1]", false}),
    [](const ::testing::TestParamInfo<NestedValueRow>& info) { return std::string(info.param.name); });

TEST_F(RefreshPlanTest, AnActListedUnderAGuidThatIsAnObjectIsRefusedWithALogLineOnce)
{
    // The same for a list whose key is a GUID: nothing is fetched for it.
    portal->AddRow("ProdActList", 802, R"({"GuidProdAct":{"guid":")" + kNewAct + R"("},"IdCompany":1,"RowVer":802})");
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_NE(Log().find("A row of ProdActList?rowVer=0 with row version 802 was refused"), std::string::npos)
        << Log();
    EXPECT_EQ(Count("ProdActList"), 1);  // the demo act of the same page
    EXPECT_EQ(Kept().find(kNewAct), std::string::npos);
    EXPECT_EQ(StoredRowVer("ProdActList"), 802);

    portal->ClearRequests();
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(AskedRowVers("ProdActList"), (std::vector<std::string>{"802"}));
    EXPECT_EQ(CountOf(Log(), "A row of ProdActList"), 1u);
}

TEST_F(RefreshPlanTest, ARowVersionWithAFractionOfZeroIsTheWholeNumber)
{
    portal->AddRow("BonusDetail", 12501, WithRowVer("12501.0"));
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(Count("BonusDetail where IdBonusDetail = 9001 and RowVer = 12501"), 1);
    EXPECT_EQ(StoredRowVer("BonusDetail"), 12501);
    portal->ClearRequests();
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(AskedRowVers("BonusDetail"), (std::vector<std::string>{"12501"}));
}

// One row of the act list that is refused costs that row only: the acts of
// the same page and of the pages after it are merged and, like those kept
// from earlier refreshes, fetched with their documents; the list's row
// version moves past the refused row, which is not asked for again, and the
// refresh does not fail for it. A row version no page could follow stays
// below the table's, so that row comes again: its line is written once a
// day.
struct RefusedListRow {
    const char* name;
    const char* row;      // at row version 803
    const char* logged;   // the refused row's line
    int64_t storedRowVer;  // ProdActList's after the refresh
};

class RefusedListRowTest : public RefreshPlanTest, public ::testing::WithParamInterface<RefusedListRow> {};

TEST_P(RefusedListRowTest, IsLoggedAndTheOtherActsArriveWithTheirDocuments)
{
    const RefusedListRow& c = GetParam();
    const std::string later = "{44444444-4444-4444-4444-444444444444}";
    for (const auto& [guid, rowVer] : {std::pair<std::string, int>{kNewAct, 802}, {later, 804}}) {
        portal->AddRow("ProdActList", rowVer,
                       R"({"GuidProdAct":")" + guid + R"(","IdCompany":1,"RowVer":)" + std::to_string(rowVer) + "}");
        portal->SetKeyed("ProdAct", guid, R"({"GuidProdAct":")" + guid + R"(","Items":[]})");
        for (const char* resource : {"ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
            portal->SetDocument(resource, guid, std::string("new ") + resource);
    }
    portal->SetPageSize(2);  // the refused row and the act after it on the second page
    portal->AddRow("ProdActList", 803, c.row);
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(CountOf(Log(), c.logged), 1u) << Log();
    EXPECT_EQ(Count("ProdActList"), 3);
    for (const std::string& guid : {kNewAct, later})
        EXPECT_EQ(Text("select Data from ProdActXml where guidProdAct = '" + guid + "'"), "new ProdActXml") << guid;
    EXPECT_EQ(Count("ProdActXml"), 3);
    EXPECT_EQ(Kept(), "");
    EXPECT_EQ(StoredRowVer("ProdActList"), c.storedRowVer);

    // The next refresh fetches none of them again and fails nothing.
    portal->ClearRequests();
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(AskedRowVers("ProdActList"), (std::vector<std::string>{std::to_string(c.storedRowVer)}));
    EXPECT_EQ(portal->RequestCount("ProdAct"), 0u);
    EXPECT_EQ(portal->RequestCount("ProdActXml"), 0u);
    EXPECT_EQ(CountOf(Log(), c.logged), 1u);
}

const char kRefusedAt803[] = "A row of ProdActList?rowVer=802 with row version 803 was refused";

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedListRowTest,
    ::testing::Values(
        RefusedListRow{"a_key_that_is_an_object", R"({"GuidProdAct":{"g":"x"},"IdCompany":1,"RowVer":803})",
                       kRefusedAt803, 804},
        RefusedListRow{"a_key_that_is_null", R"({"GuidProdAct":null,"IdCompany":1,"RowVer":803})", kRefusedAt803, 804},
        RefusedListRow{"a_missing_key", R"({"IdCompany":1,"RowVer":803})", kRefusedAt803, 804},
        RefusedListRow{"an_empty_key", R"({"GuidProdAct":"","IdCompany":1,"RowVer":803})", kRefusedAt803, 804},
        RefusedListRow{"a_key_that_is_an_array", R"({"GuidProdAct":["x"],"IdCompany":1,"RowVer":803})",
                       kRefusedAt803, 804},
        RefusedListRow{"a_row_version_of_1e300",
                       R"({"GuidProdAct":"{55555555-5555-5555-5555-555555555555}","IdCompany":1,"RowVer":1e300})",
                       "1 rows of ProdActList?rowVer=802 were refused", 804},
        RefusedListRow{"the_largest_row_version",
                       R"({"GuidProdAct":"{55555555-5555-5555-5555-555555555555}","IdCompany":1,"RowVer":9223372036854775807})",
                       "1 rows of ProdActList?rowVer=802 were refused", 804}),
    [](const ::testing::TestParamInfo<RefusedListRow>& info) { return std::string(info.param.name); });

// A marketing action's row is merged by its GUID, company and department: a
// row without one of them is refused with its line, the others arrive.
TEST_F(RefreshPlanTest, AnActionRowWithoutItsCompanyOrDepartmentIsRefusedWithALine)
{
    const struct {
        const char* guid;
        const char* members;
        bool arrives;
    } rows[] = {{"{A0000000-0000-0000-0000-000000000001}", R"("IdDepartment":11)", false},
                {"{A0000000-0000-0000-0000-000000000002}", R"("IdCompany":1)", false},
                {"{A0000000-0000-0000-0000-000000000003}", R"("IdCompany":null,"IdDepartment":11)", false},
                {"{A0000000-0000-0000-0000-000000000004}", R"("IdCompany":1,"IdDepartment":11)", true}};
    int64_t rowVer = 900;
    for (const auto& row : rows) {
        ++rowVer;
        portal->AddRow("ProdActionList", rowVer,
                       std::string(R"({"GuidProdAction":")") + row.guid + R"(",)" + row.members + R"(,"RowVer":)" +
                           std::to_string(rowVer) + "}");
        portal->SetKeyed("prodaction", row.guid, std::string(R"({"GuidProdAction":")") + row.guid + R"(","Name":"x"})");
    }
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    rowVer = 900;
    for (const auto& row : rows) {
        ++rowVer;
        EXPECT_EQ(CountOf(Log(), "A row of ProdActionList?rowVer=0 with row version " + std::to_string(rowVer) +
                                     " was refused: its key (GuidProdAction, IdCompany, IdDepartment) is missing, "
                                     "null or empty"),
                  row.arrives ? 0u : 1u)
            << row.guid;
        EXPECT_EQ(Count(std::string("ProdActionList where GuidProdAction = '") + row.guid + "'"), row.arrives ? 1 : 0);
        EXPECT_EQ(Count(std::string("guidProdAction where GuidProdAction = '") + row.guid + "'"), row.arrives ? 1 : 0);
    }
    EXPECT_EQ(StoredRowVer("ProdActionList"), 904);
    EXPECT_EQ(Kept(), "");
}

// A row of the acts list whose key is no GUID (a number, a text of digits)
// names no act the portal can be asked for: it leaves the page with a line
// and nothing waits for it; a GUID without braces is a key.
TEST_F(RefreshPlanTest, AnActListRowWhoseKeyIsNoGuidIsLeftOutWithALine)
{
    const struct {
        const char* key;
        bool arrives;
    } rows[] = {{"123", false},
                {"\"123\"", false},
                {"\"{123}\"", false},
                {"\"11111111-2222-3333-4444-55555555555x\"", false},
                {"\"11111111-2222-3333-4444-555555555555\"", true}};
    int64_t rowVer = 801;
    for (const auto& row : rows) {
        ++rowVer;
        portal->AddRow("ProdActList", rowVer,
                       std::string(R"({"GuidProdAct":)") + row.key + R"(,"IdCompany":1,"RowVer":)" +
                           std::to_string(rowVer) + "}");
    }
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    rowVer = 801;
    for (const auto& row : rows) {
        ++rowVer;
        EXPECT_EQ(CountOf(Log(), "A row of ProdActList?rowVer=0 with row version " + std::to_string(rowVer) +
                                     " was refused: its key (GuidProdAct) is no GUID"),
                  row.arrives ? 0u : 1u)
            << row.key;
    }
    EXPECT_EQ(StoredRowVer("ProdActList"), 806);
    EXPECT_EQ(Count("ProdActList"), 2);
    EXPECT_EQ(Count("ProdActList where GuidProdAct = '11111111-2222-3333-4444-555555555555'"), 1);
    EXPECT_EQ(Count("GUID_CACHE where GUID like '%123%' or GUID like '%555x'"), 0);
}

TEST_F(RefreshPlanTest, AnActListRowRefusedForItsRowVersionStillLetsThePendingActsArrive)
{
    portal->AddRow("ProdActList", 802, R"({"GuidProdAct":")" + kNewAct + R"(","IdCompany":1,"RowVer":802})");
    portal->SetKeyed("ProdAct", kNewAct, R"({"GuidProdAct":")" + kNewAct + R"(","Items":[]})");
    for (const char* resource : {"ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
        portal->SetDocument(resource, kNewAct, std::string("new ") + resource);
    portal->SetFault("ProdActXml", Fault::Http(500, "<html>down</html>").After(1));
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_EQ(Kept(), "ProdActList " + kNewAct + " 1");

    // The next page of the list holds a row version no page could follow.
    portal->AddRow("ProdActList", 9223372036854775807,
                   R"({"GuidProdAct":"{33333333-3333-3333-3333-333333333333}","IdCompany":1,"RowVer":9223372036854775807})");
    portal->ClearFaults();
    Later(CKVRefreshRetries::kFirstBackOffSeconds);
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_NE(Log().find("1 rows of ProdActList?rowVer=802 were refused: their row version is not a whole number "
                         "from 0 to 9223372036854775806."),
              std::string::npos)
        << Log();
    EXPECT_EQ(StoredRowVer("ProdActList"), 802);
    EXPECT_EQ(Text("select Data from ProdActXml where guidProdAct = '" + kNewAct + "'"), "new ProdActXml");
    EXPECT_EQ(Kept(), "");
}

// Rows whose "RowVer" is null are stored like any row: the row version
// stored for the table comes from the rows that carry one. A page holding
// only such rows after the table's row version ends the table there; with
// no row version to follow them from (a table whose every row has a null
// one), the table's step fails, named. A row without the member is stored
// too.
struct NullRowVerCase {
    const char* name;
    std::function<void(RefreshPlanTest&, kv::fakes::FakePortal&)> arrange;
    int failedSteps;                // of each of two plans
    std::vector<const char*> lines;  // in the log after the first plan
    // Checked after each of the two plans.
    std::function<void(RefreshPlanTest&)> check;
};

void PrintTo(const NullRowVerCase& c, std::ostream* os)
{
    *os << c.name;
}

class NullRowVerTest : public RefreshPlanTest, public ::testing::WithParamInterface<NullRowVerCase> {
public:
    using RefreshPlanTest::Count;
    using RefreshPlanTest::Kept;
    using RefreshPlanTest::StoredRowVer;
    using RefreshPlanTest::Text;
};

TEST_P(NullRowVerTest, TheRowIsStoredAndThePageMovesByTheRowsThatCarryOne)
{
    const NullRowVerCase& c = GetParam();
    c.arrange(*this, *portal);
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), c.failedSteps) << run << " " << service->f_LastError;
        for (const char* line : c.lines)
            EXPECT_NE(Log().find(line), std::string::npos) << line << "\n" << Log();
        EXPECT_EQ(Log().find("were refused"), std::string::npos) << Log();
        c.check(*this);
    }
}

std::string NullBonusRow(int id)
{
    std::string row = BonusRow(id, 0);
    row.replace(row.find("\"RowVer\":0"), 10, "\"RowVer\":null");
    return row;
}

// An act of the list, its item and its documents on the portal.
void ServeAct(kv::fakes::FakePortal& p, const std::string& act, const std::string& items)
{
    p.SetKeyed("ProdAct", act, R"({"GuidProdAct":")" + act + R"(","Items":[)" + items + "]}");
    for (const char* resource : {"ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
        p.SetDocument(resource, act, std::string("doc ") + resource);
}

const std::string kNullAct = "{33333333-3333-3333-3333-333333333333}";

INSTANTIATE_TEST_SUITE_P(
    Rows, NullRowVerTest,
    ::testing::Values(
        NullRowVerCase{"a_bonus_row_mid_page",
                       [](RefreshPlanTest&, kv::fakes::FakePortal& p) {
                           p.AddRow("BonusDetail", 12501, NullBonusRow(9001));
                           p.AddRow("BonusDetail", 12502, BonusRow(9002, 12502));
                       },
                       0,
                       {},
                       [](RefreshPlanTest& t) {
                           auto& n = static_cast<NullRowVerTest&>(t);
                           EXPECT_EQ(n.Count("BonusDetail where IdBonusDetail = 9001 and ifnull(RowVer, 0) = 0"), 1);
                           EXPECT_EQ(n.Count("BonusDetail"), kExtraBonusRows + 1 + 2);
                           EXPECT_EQ(n.StoredRowVer("BonusDetail"), 12502);
                       }},
        NullRowVerCase{"a_bonus_row_at_the_end",
                       [](RefreshPlanTest&, kv::fakes::FakePortal& p) {
                           p.AddRow("BonusDetail", 12502, BonusRow(9002, 12502));
                           p.AddRow("BonusDetail", 12503, NullBonusRow(9001));
                       },
                       0,
                       {},
                       [](RefreshPlanTest& t) {
                           auto& n = static_cast<NullRowVerTest&>(t);
                           EXPECT_EQ(n.Count("BonusDetail where IdBonusDetail = 9001 and ifnull(RowVer, 0) = 0"), 1);
                           EXPECT_EQ(n.Count("BonusDetail"), kExtraBonusRows + 1 + 2);
                           EXPECT_EQ(n.StoredRowVer("BonusDetail"), 12502);
                       }},
        NullRowVerCase{"the_first_of_two_acts",
                       [](RefreshPlanTest&, kv::fakes::FakePortal& p) {
                           p.AddRow("ProdActList", 802,
                                    R"({"GuidProdAct":")" + kNullAct + R"(","IdCompany":1,"RowVer":null})");
                           p.AddRow("ProdActList", 803,
                                    R"({"GuidProdAct":")" + kNewAct + R"(","IdCompany":1,"RowVer":803})");
                           ServeAct(p, kNullAct,
                                    R"({"IdActItem":3,"Name":"Цинк","RowVer":903},{"IdActItem":4,"Name":"Медь","RowVer":904})");
                           ServeAct(p, kNewAct, "");
                       },
                       0,
                       {},
                       [](RefreshPlanTest& t) {
                           auto& n = static_cast<NullRowVerTest&>(t);
                           EXPECT_EQ(n.Count("ProdActList where GuidProdAct = '" + kNullAct + "' and ifnull(RowVer, 0) = 0"), 1);
                           EXPECT_EQ(n.Count("GuidProdAct where GuidProdAct = '" + kNullAct + "'"), 2);
                           EXPECT_EQ(n.Text("select Data from ProdActPdf where guidProdAct = '" + kNullAct + "'"),
                                     "doc ProdActPdf");
                           EXPECT_EQ(n.Text("select Data from ProdActXml where guidProdAct = '" + kNewAct + "'"),
                                     "doc ProdActXml");
                           EXPECT_EQ(n.StoredRowVer("ProdActList"), 803);
                           EXPECT_EQ(n.Kept(), "");
                       }},
        NullRowVerCase{"the_last_act_of_the_list",
                       [](RefreshPlanTest&, kv::fakes::FakePortal& p) {
                           p.AddRow("ProdActList", 802,
                                    R"({"GuidProdAct":")" + kNullAct + R"(","IdCompany":1,"RowVer":null})");
                           ServeAct(p, kNullAct, R"({"IdActItem":3,"Name":"Цинк","RowVer":903})");
                       },
                       0,
                       {},
                       [](RefreshPlanTest& t) {
                           auto& n = static_cast<NullRowVerTest&>(t);
                           EXPECT_EQ(n.Count("ProdActList where GuidProdAct = '" + kNullAct + "' and ifnull(RowVer, 0) = 0"), 1);
                           EXPECT_EQ(n.Count("GuidProdAct where GuidProdAct = '" + kNullAct + "'"), 1);
                           EXPECT_EQ(n.Text("select Data from ProdInvoiceXml where guidProdAct = '" + kNullAct + "'"),
                                     "doc ProdInvoiceXml");
                           EXPECT_EQ(n.StoredRowVer("ProdActList"), 801);
                           EXPECT_EQ(n.Kept(), "");
                       }},
        NullRowVerCase{"every_row_of_department_list_and_bank_details",
                       [](RefreshPlanTest&, kv::fakes::FakePortal& p) {
                           p.RemoveRows("DepartmentList");
                           p.RemoveRows("BankDetails");
                           p.AddRow("DepartmentList", 201, R"({"IdDepartment":11,"IdCompany":1,"Name":"Аптека №1","RowVer":null})");
                           p.AddRow("DepartmentList", 202, R"({"IdDepartment":12,"IdCompany":2,"Name":"Аптека на Мира","RowVer":null})");
                           p.AddRow("BankDetails", 401, R"({"IdBankDetails":31,"IdCompany":1,"Bic":"040025225","RowVer":null})");
                       },
                       2,
                       {"The rows of DepartmentList?rowVer=0 carry no row version.",
                        "The rows of BankDetails?rowVer=0 carry no row version."},
                       [](RefreshPlanTest& t) {
                           auto& n = static_cast<NullRowVerTest&>(t);
                           EXPECT_EQ(n.Count("DepartmentList"), 0);
                           EXPECT_EQ(n.Count("BankDetails"), 0);
                           EXPECT_EQ(n.StoredRowVer("DepartmentList"), -1);
                           EXPECT_EQ(n.StoredRowVer("BankDetails"), -1);
                           EXPECT_EQ(n.Count("DepartmentMap"), 2);
                           EXPECT_GT(n.Count("BonusDetail"), 0);
                       }},
        NullRowVerCase{"a_bonus_row_without_the_member",
                       [](RefreshPlanTest&, kv::fakes::FakePortal& p) {
                           std::string row = BonusRow(9001, 0);
                           row.replace(row.find(",\"RowVer\":0"), 11, "");
                           p.AddRow("BonusDetail", 12501, row);
                           p.AddRow("BonusDetail", 12502, BonusRow(9002, 12502));
                       },
                       0,
                       {},
                       [](RefreshPlanTest& t) {
                           auto& n = static_cast<NullRowVerTest&>(t);
                           EXPECT_EQ(n.Count("BonusDetail where IdBonusDetail = 9001 and ifnull(RowVer, 0) = 0"), 1);
                           EXPECT_EQ(n.StoredRowVer("BonusDetail"), 12502);
                       }}),
    [](const ::testing::TestParamInfo<NullRowVerCase>& info) { return std::string(info.param.name); });

// Rows whose row version is null first, last and alone on pages of two:
// every row arrives once, the pages are asked from the rows that carry one,
// and the null rows alone after the stored row version end the table.
TEST_F(RefreshPlanTest, NullRowVersionsFirstLastAndAloneOnPagesAllArrive)
{
    service->BonusDetailUpdate();
    ASSERT_FALSE(service->IsFailed()) << service->f_LastError;
    ASSERT_EQ(StoredRowVer("BonusDetail"), 12500);
    portal->SetPageSize(2);
    service->m_PageRowsPerWrite = 3;
    portal->AddRow("BonusDetail", 12501, NullBonusRow(9001));  // first of a page
    portal->AddRow("BonusDetail", 12502, BonusRow(9002, 12502));
    portal->AddRow("BonusDetail", 12503, BonusRow(9003, 12503));
    portal->AddRow("BonusDetail", 12504, NullBonusRow(9004));  // last of a page
    portal->AddRow("BonusDetail", 12505, NullBonusRow(9005));  // alone after 12503
    for (int run = 0; run < 2; ++run) {
        portal->ClearRequests();
        service->BonusDetailUpdate();
        EXPECT_FALSE(service->IsFailed()) << run << " " << service->f_LastError;
        EXPECT_EQ(AskedRowVers("BonusDetail"),
                  run == 0 ? (std::vector<std::string>{"12500", "12502", "12503"})
                           : (std::vector<std::string>{"12503"}));
        EXPECT_EQ(StoredRowVer("BonusDetail"), 12503) << run;
        EXPECT_EQ(Count("BonusDetail where IdBonusDetail between 9001 and 9005"), 5) << run;
        EXPECT_EQ(Count("BonusDetail where IdBonusDetail in (9001, 9004, 9005) and ifnull(RowVer, 0) = 0"), 3) << run;
    }
}

// A page whose only row with a row version is refused by the database, with
// a row whose row version is null beside it: the refused row keeps the
// stored row version below it and fails the step for itself, as it does
// with no null row beside it; the null row is stored and the pages after
// it arrive in the same run (the refused row carries the page's row version,
// as the page's reading found).
TEST_F(RefreshPlanTest, ANullRowBesideARefusedRowLetsThePagesAfterItArrive)
{
    service->BonusDetailUpdate();
    ASSERT_FALSE(service->IsFailed()) << service->f_LastError;
    ASSERT_EQ(StoredRowVer("BonusDetail"), 12500);
    portal->SetPageSize(2);
    const int limit = 100000;
    const int before = sqlite3_limit(g_pDataBase->getHandle(), SQLITE_LIMIT_LENGTH, limit);
    std::string tooLong = BonusRow(9002, 12502);
    tooLong.replace(tooLong.find(kAction), std::string(kAction).size(), std::string(limit + 1, 'x'));
    portal->AddRow("BonusDetail", 12501, NullBonusRow(9001));
    portal->AddRow("BonusDetail", 12502, tooLong);
    for (int i = 3; i <= 6; ++i)
        portal->AddRow("BonusDetail", 12500 + i, BonusRow(9000 + i, 12500 + i));
    service->BonusDetailUpdate();
    EXPECT_TRUE(service->IsFailed());
    EXPECT_EQ(service->f_LastError.find("carry no row version"), std::string::npos) << service->f_LastError;
    EXPECT_EQ(Count("BonusDetail where IdBonusDetail between 9003 and 9006"), 4);
    EXPECT_EQ(Count("BonusDetail where IdBonusDetail = 9001 and ifnull(RowVer, 0) = 0"), 1);
    EXPECT_EQ(StoredRowVer("BonusDetail"), 12501);

    sqlite3_limit(g_pDataBase->getHandle(), SQLITE_LIMIT_LENGTH, before);
    service->BonusDetailUpdate();
    EXPECT_FALSE(service->IsFailed()) << service->f_LastError;
    EXPECT_EQ(Count("BonusDetail where IdBonusDetail between 9001 and 9006"), 6);
    EXPECT_EQ(StoredRowVer("BonusDetail"), 12506);
}

// Two rows whose row version is null alone on the page after the stored
// row version, one of them refused by the database: the other is stored,
// the refused one fails the step for itself and the table ends there; the
// page is no page "without a row version".
TEST_F(RefreshPlanTest, ANullRowBesideARefusedNullRowIsStoredAndTheTableEnds)
{
    service->BonusDetailUpdate();
    ASSERT_FALSE(service->IsFailed()) << service->f_LastError;
    ASSERT_EQ(StoredRowVer("BonusDetail"), 12500);
    const int limit = 100000;
    const int before = sqlite3_limit(g_pDataBase->getHandle(), SQLITE_LIMIT_LENGTH, limit);
    std::string tooLong = NullBonusRow(9002);
    tooLong.replace(tooLong.find(kAction), std::string(kAction).size(), std::string(limit + 1, 'x'));
    portal->AddRow("BonusDetail", 12501, NullBonusRow(9001));
    portal->AddRow("BonusDetail", 12502, tooLong);
    service->BonusDetailUpdate();
    EXPECT_TRUE(service->IsFailed());
    EXPECT_EQ(service->f_LastError.find("carry no row version"), std::string::npos) << service->f_LastError;
    EXPECT_EQ(Count("BonusDetail where IdBonusDetail = 9001 and ifnull(RowVer, 0) = 0"), 1);
    EXPECT_EQ(StoredRowVer("BonusDetail"), 12500);

    sqlite3_limit(g_pDataBase->getHandle(), SQLITE_LIMIT_LENGTH, before);
    service->BonusDetailUpdate();
    EXPECT_FALSE(service->IsFailed()) << service->f_LastError;
    EXPECT_EQ(Count("BonusDetail where IdBonusDetail between 9001 and 9002"), 2);
    EXPECT_EQ(StoredRowVer("BonusDetail"), 12500);
}

// A row whose row version is null before a row that carries one, in each
// of the other paged tables of the plan: both are stored, the table's row
// version is the other row's, and the second plan asks from there.
struct NullRowInTable {
    const char* table;
    const char* nullRow;  // the row added at 1990, its "RowVer" null
    const char* nextRow;  // the row added at 1991, its "RowVer" 1991
    const char* where;    // selects the null row in the table
};

class NullRowInTableTest : public RefreshPlanTest, public ::testing::WithParamInterface<NullRowInTable> {};

TEST_P(NullRowInTableTest, IsStoredAndTheTableMovesByTheOtherRow)
{
    const NullRowInTable& c = GetParam();
    portal->AddRow(c.table, 1990, c.nullRow);
    portal->AddRow(c.table, 1991, c.nextRow);
    for (int run = 0; run < 2; ++run) {
        portal->ClearRequests();
        service->PlanUpdateInfoAndUpdate();
        EXPECT_EQ(Log().find("carry no row version"), std::string::npos) << run << Log();
        EXPECT_EQ(Count(std::string(c.table) + " where " + c.where + " and ifnull(RowVer, 0) = 0"), 1) << run;
        EXPECT_EQ(Count(std::string(c.table) + " where RowVer = 1991"), 1) << run;
        EXPECT_EQ(StoredRowVer(c.table), 1991) << run;
        if (run == 1)
            EXPECT_EQ(AskedRowVers(c.table), std::vector<std::string>{"1991"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, NullRowInTableTest,
    ::testing::Values(
        NullRowInTable{"CompanyList", R"({"IdCompany":7,"Name":"ООО Семь","IsDeleted":false,"RowVer":null})",
                       R"({"IdCompany":8,"Name":"ООО Восемь","IsDeleted":false,"RowVer":1991})", "IdCompany = 7"},
        NullRowInTable{"DepartmentList",
                       R"({"IdDepartment":17,"IdCompany":1,"Name":"Аптека №7","IsDeleted":false,"RowVer":null})",
                       R"({"IdDepartment":18,"IdCompany":1,"Name":"Аптека №8","IsDeleted":false,"RowVer":1991})",
                       "IdDepartment = 17"},
        NullRowInTable{"DepartmentMap",
                       R"({"IdDepartmentMap":27,"IdCompany":1,"IdDepartment":11,"ExternalCode":"S-7","IsDeleted":false,"RowVer":null})",
                       R"({"IdDepartmentMap":28,"IdCompany":1,"IdDepartment":11,"ExternalCode":"S-8","IsDeleted":false,"RowVer":1991})",
                       "IdDepartmentMap = 27"},
        NullRowInTable{"ProdActionList",
                       R"({"GuidProdAction":"{A0000000-0000-0000-0000-000000000007}","IdCompany":1,"IdDepartment":11,"IsActive":true,"IsDeleted":false,"RowVer":null})",
                       R"({"GuidProdAction":"{A0000000-0000-0000-0000-000000000008}","IdCompany":1,"IdDepartment":11,"IsActive":true,"IsDeleted":false,"RowVer":1991})",
                       "GuidProdAction = '{A0000000-0000-0000-0000-000000000007}'"},
        NullRowInTable{"ProdContractList",
                       R"({"GuidProdContract":"{C0000000-0000-0000-0000-000000000007}","IdCompany":1,"IsSigned":false,"RowVer":null})",
                       R"({"GuidProdContract":"{C0000000-0000-0000-0000-000000000008}","IdCompany":1,"IsSigned":false,"RowVer":1991})",
                       "GuidProdContract = '{C0000000-0000-0000-0000-000000000007}'"}),
    [](const ::testing::TestParamInfo<NullRowInTable>& info) { return std::string(info.param.table); });

TEST_F(RefreshPlanTest, WithoutALogInOrWithoutThePortalEveryStepFailsAndThePlanStillEnds)
{
    service->LogOut();
    portal->ClearRequests();
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 11);
    EXPECT_TRUE(portal->Requests().empty());
    EXPECT_TRUE(service->IsFailed());
    EXPECT_EQ(events.events.back(), "finished");

    ASSERT_TRUE(service->LogInIfNeeded());
    portal->SetFault("*", Fault::Http(500, "<html>down</html>"));
    events.events.clear();
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 11);
    EXPECT_EQ(service->f_LastError, "HTTP error code: 500");  // of the data-gap request
    EXPECT_TRUE(events.Saw("11/11 Выполнено"));
    EXPECT_EQ(events.events.back(), "finished");
    EXPECT_EQ(Count("CompanyList"), 0);
}

// A portal client with one more step that writes a row and then raises a
// database error.
class ServiceWithABrokenStep : public CKVWebService {
public:
    using CKVWebService::CKVWebService;
    void BrokenStep()
    {
        g_pDataBase->exec("insert into CompanyList (IdCompany, Name) values (999, 'half')");
        SQLite::Raise("broken step");
    }
};

// A step holds no transaction: what it wrote before its error stays, and
// the step alone fails. A database error that ends the run keeps what the
// steps before it committed, and the row-version cache follows the table.
TEST_F(RefreshPlanTest, AnExceptionFailsItsStepAloneAndAnEndedRunKeepsWhatItsStepsCommitted)
{
    service->LogOut();
    service.reset();
    auto broken = std::make_unique<ServiceWithABrokenStep>(&settings, resources.get(), g_pDataBase);
    broken->AddPlanItem(static_cast<CKVWebService::PlanStep>(&ServiceWithABrokenStep::BrokenStep), "broken");
    service = std::move(broken);
    service->m_cURL.m_CaInfo = portal->CaFile().string();
    service->SetExchangeServerUrl(portal->BaseUrl());
    events.Attach(*service);
    ASSERT_TRUE(service->LogInIfNeeded());

    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 1);
    EXPECT_EQ(Count("CompanyList where IdCompany = 999"), 1);
    EXPECT_EQ(Count("CompanyList"), 3);
    EXPECT_EQ(Count("BonusDetail"), kExtraBonusRows + 1);
    EXPECT_EQ(AnsiToWide(service->f_LastError).rfind(L"Не удалось сохранить данные, полученные с портала. ", 0), 0u)
        << service->f_LastError;
    EXPECT_NE(Log().find("broken step"), std::string::npos);
    EXPECT_TRUE(events.Saw("12/12 Выполнено"));

    // The run ends on a database error after its fourth step.
    g_pDataBase->exec("delete from CompanyList; delete from BonusDetail; delete from DepartmentList;"
                      " delete from RowVers;");
    service->GetRowVersStore()->Clear();
    service->SigProgress.connect([](uint64_t done, uint64_t, std::string) {
        if (done == 4)
            SQLite::Raise("the run's database is gone");
    });
    events.events.clear();
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 12);
    EXPECT_FALSE(events.Saw("12/12 Выполнено"));
    EXPECT_EQ(events.events.back(), "finished");
    EXPECT_EQ(Count("CompanyList"), 2);
    EXPECT_EQ(Count("BonusDetail"), kExtraBonusRows + 1);
    EXPECT_EQ(Count("DepartmentList"), 0);
    EXPECT_EQ(service->GetRowVersStore()->GetRowVer("BonusDetail"), StoredRowVer("BonusDetail"));
    EXPECT_EQ(StoredRowVer("BonusDetail"), 10000 + kExtraBonusRows);
    EXPECT_EQ(service->GetRowVersStore()->GetRowVer("DepartmentList"), -1);
    // The user is told what was not saved; SQLite's account is in the log.
    EXPECT_EQ(AnsiToWide(service->f_LastError).rfind(L"Не удалось сохранить данные, полученные с портала. ", 0), 0u)
        << service->f_LastError;
    EXPECT_NE(Log().find("the run's database is gone"), std::string::npos);
}

// A step that writes a row and then meets a database error in a loop script:
// its scratch tables are not what its requests expect.
class ServiceWithABrokenLoopScript : public CKVWebService {
public:
    using CKVWebService::CKVWebService;
    void StepWithABrokenScript()
    {
        g_pDataBase->exec("insert into CompanyList (IdCompany, Name) values (998, 'half')");
        RunAfterLoopSql(ProdActListScheme());
    }
};

TEST_F(RefreshPlanTest, ADatabaseErrorOutsideThePagesFailsTheStepAndKeepsWhatItCommitted)
{
    service->LogOut();
    service.reset();
    auto broken = std::make_unique<ServiceWithABrokenLoopScript>(&settings, resources.get(), g_pDataBase);
    broken->AddPlanItem(static_cast<CKVWebService::PlanStep>(&ServiceWithABrokenLoopScript::StepWithABrokenScript),
                        "broken script");
    service = std::move(broken);
    service->m_cURL.m_CaInfo = portal->CaFile().string();
    service->SetExchangeServerUrl(portal->BaseUrl());
    events.Attach(*service);
    ASSERT_TRUE(service->LogInIfNeeded());
    // The act list's after-loop script drops a table; a view of that name
    // refuses it (the act list's own step fails on it too).
    g_pDataBase->exec("create view TmpProdActList as select 1 as x;");

    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 2);
    EXPECT_TRUE(events.Saw("12/12 Выполнено"));
    EXPECT_EQ(Count("CompanyList where IdCompany = 998"), 1);
    EXPECT_EQ(Count("CompanyList"), 3);
    EXPECT_EQ(AnsiToWide(service->f_LastError).rfind(L"Не удалось сохранить данные, полученные с портала. ", 0), 0u)
        << service->f_LastError;
    EXPECT_NE(Log().find("DROP VIEW"), std::string::npos);
    g_pDataBase->exec("drop view TmpProdActList;");
}

// --- the requests of the act list and the bank look-up ------------------

TEST_F(RefreshPlanTest, ActsComeWithTheirDocumentsInOrderAndABankByItsBic)
{
    const std::string second = "{22222222-3333-4444-5555-666666666666}";
    portal->AddRow("ProdActList", 802, R"({"GuidProdAct":")" + second + R"(","IdCompany":1,"RowVer":802})");
    portal->SetKeyed("ProdAct", second, R"({"GuidProdAct":")" + second + R"(","Items":[]})");
    for (const char* resource : {"ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
        portal->SetDocument(resource, second, resource);
    portal->ClearRequests();
    service->ProdActListUpdate();
    EXPECT_FALSE(service->IsFailed()) << service->f_LastError;
    std::vector<std::string> paths;
    for (const auto& r : portal->Requests())
        paths.push_back(r.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/ProdActList", "/ProdActList", "/ProdAct", "/ProdActXml", "/ProdActPdf",
                                               "/ProdInvoiceXml", "/ProdInvoicePdf", "/ProdAct", "/ProdActXml",
                                               "/ProdActPdf", "/ProdInvoiceXml", "/ProdInvoicePdf"}));
    EXPECT_EQ(Count("ProdActPdf"), 2);
    EXPECT_FALSE(g_pDataBase->IsTableExist("TmpProdActListGUIDS"));

    // A failed list with nothing pending: no request by GUID, and its
    // scratch tables go as after a list that came.
    portal->SetFault("ProdActList", Fault::Http(503, ""));
    portal->ClearRequests();
    service->GetRowVersStore()->SetRowVer("ProdActList", 0);
    service->ProdActListUpdate();
    EXPECT_TRUE(service->IsFailed());
    EXPECT_EQ(portal->Requests().size(), 1u);
    EXPECT_FALSE(g_pDataBase->IsTableExist("TmpProdActListGUIDS"));

    portal->ClearRequests();
    EXPECT_TRUE(service->BankBicUpdate("040025225"));
    ASSERT_EQ(portal->Requests().size(), 1u);
    EXPECT_EQ(portal->Requests()[0].target, "/Bank?bic=040025225");
    EXPECT_EQ(Text("select BankName from BankBic"), "АО Банк Пример");
    EXPECT_FALSE(service->BankBicUpdate("04452522&x=1"));  // encoded: the portal knows no such BIC
    EXPECT_EQ(portal->Requests().back().target, "/Bank?bic=04452522%26x%3D1");

    service->LogOut();
    portal->ClearRequests();
    EXPECT_FALSE(service->BankBicUpdate("040025225"));
    service->BankDetailsUpdate();
    EXPECT_TRUE(portal->Requests().empty());
}

// --- a LAN client takes the shared tables from its server -----------------

class FakeTableSync : public IKVNetTableSync {
public:
    // bannerBytes: the banners the server holds, in rows of 4 KiB.
    FakeTableSync(CKVResourceDataWorker* resources, std::vector<std::string>* pulled, std::set<std::string> failing,
                  size_t bannerBytes = 0)
        : m_catalogue(g_pDataBase, resources), m_pulled(pulled), m_failing(std::move(failing)),
          m_bannerBytes(bannerBytes)
    {
    }
    void LoadTablesList() override { m_tables = m_catalogue.GetSyncTables(); }
    const std::vector<CKVTablesList::_TableRec*>& GetTables() const override { return m_tables; }
    bool UpdateTable(CKVTablesList::_TableRec* table) override
    {
        m_pulled->push_back(table->m_Name);
        const std::string& name = table->m_Name;
        if (name == "CompanyList")
            g_pDataBase->exec("insert or replace into CompanyList (IdCompany, Name, RowVer) values (77, 'с сервера', 7)");
        else if (name == "BonusDetail")
            g_pDataBase->exec("insert or replace into BonusDetail (IdBonusDetail, IdCompany, GuidProdAction) values (5, 1, 'A')");
        else if (name == "ProdActList")
            g_pDataBase->exec("insert or replace into ProdActList (GuidProdAct, IdCompany) values ('P', 1)");
        else if (name == "GuidProdAct")
            g_pDataBase->exec("insert or replace into GuidProdAct (GuidProdAct, GuidProdAction) values ('P', 'A')");
        else if (name == "RowVers")
            g_pDataBase->exec("insert or replace into RowVers (TABLENAME, TABLE_ROWVER) values ('companylist', 7)");
        else if (name == "BANNER" && m_bannerBytes > 0)
            g_pDataBase->exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                              std::to_string(m_bannerBytes / 4096) +
                              ") insert into BANNER (ID, GID, CONTENT) select i, 'g' || i, randomblob(4096) from n");
        m_failure = m_failing.count(name) ? "the server answered: busy" : "";
        return m_failure.empty();
    }
    std::string FailureText() const override { return m_failure; }

private:
    std::string m_failure;
    CKVTablesList m_catalogue;
    std::vector<CKVTablesList::_TableRec*> m_tables;
    std::vector<std::string>* m_pulled;
    std::set<std::string> m_failing;
    size_t m_bannerBytes;
};

class LanPlanTest : public RefreshPlanTest {
protected:
    void SetUp() override
    {
        RefreshPlanTest::SetUp();
        service->LogOut();
        variables = std::make_unique<CVariables>(resources.get());
        variables->SetInt64("DBCreateDateTime", kLocalDate, false);
        service->SetVariables(variables.get());
        settings.netClientActive = true;
        g_pNetClient = &net;
        service->ApplyProxySettings();
        net.serverDate = kLocalDate;
        net.makeSync = [this] {
            return std::make_unique<FakeTableSync>(resources.get(), &pulled, failing, bannerBytes);
        };
        ASSERT_TRUE(service->LogInIfNeeded());
        g_pDataBase->exec("insert into CompanyList (IdCompany, Name) values (1, 'local');"
                          "insert into BonusDetailAndGuidProdAct (IdBonusDetail) values (404);");
        portal->ClearRequests();
    }
    void TearDown() override
    {
        service->SetVariables(nullptr);
        variables.reset();
        RefreshPlanTest::TearDown();
    }
    std::vector<std::string> SharedDescriptions()
    {
        std::vector<std::string> texts;
        CKVTablesList catalogue(g_pDataBase, resources.get());
        for (const auto* table : catalogue.GetSyncTables())
            texts.push_back(AnsiToUtf8(table->m_Description));
        return texts;
    }

    static constexpr int64_t kLocalDate = 133500000000000000LL;
    kv::test::FakeNetClient net;
    std::unique_ptr<CVariables> variables;
    std::vector<std::string> pulled;
    std::set<std::string> failing;
    size_t bannerBytes = 0;
};

TEST_F(LanPlanTest, EqualDatesPullEverySharedTableWithoutAWipe)
{
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    EXPECT_TRUE(portal->Requests().empty());
    const std::vector<std::string> texts = SharedDescriptions();
    ASSERT_EQ(pulled.size(), texts.size());
    std::vector<std::string> expected = {"started"};
    for (size_t i = 0; i < texts.size(); ++i)
        expected.push_back(std::to_string(i) + "/" + std::to_string(texts.size()) + " " + texts[i]);
    expected.push_back(std::to_string(texts.size()) + "/" + std::to_string(texts.size()) + " Выполнено");
    expected.push_back("finished");
    EXPECT_EQ(events.events, expected);
    EXPECT_NE(std::find(texts.begin(), texts.end(), ""), texts.end());  // a table without a description

    EXPECT_EQ(Text("select group_concat(Name, '|') from CompanyList"), "local|с сервера");
    EXPECT_EQ(Log().find("Дата БД сервера не совпадает"), std::string::npos);
    // The derived table is built again from the pulled tables.
    EXPECT_EQ(Text("select group_concat(IdBonusDetail || GuidProdAct) from BonusDetailAndGuidProdAct"), "5P");
    // The pulled row versions reach the cache.
    EXPECT_EQ(service->GetRowVersStore()->GetRowVer("CompanyList"), 7);
    EXPECT_EQ(variables->GetInt64("DBCreateDateTime"), kLocalDate);
}

// A database that takes no writes: the pull fails as a whole, keeps the
// local rows, and its failure says in Russian what could not be saved.
TEST_F(LanPlanTest, APullTheDatabaseRefusesIsToldInRussian)
{
    g_pDataBase->exec("PRAGMA query_only = 1");
    EXPECT_GT(service->PlanUpdateInfoAndUpdate(), 0);
    g_pDataBase->exec("PRAGMA query_only = 0");
    const std::wstring error = AnsiToWide(service->f_LastError);
    EXPECT_EQ(error.rfind(L"Не удалось сохранить данные, полученные с сервера локальной сети: база данных программы "
                          L"открыта только для чтения",
                          0),
              0u)
        << service->f_LastError;
    EXPECT_EQ(Text("select group_concat(Name, '|') from CompanyList"), "local");
}

TEST_F(LanPlanTest, AnotherServerDatabaseWipesTheLocalDataOnceTheFirstTableIsPulled)
{
    struct Case {
        const char* name;
        bool answers;
        uint64_t serverDate;
        std::set<std::string> failing;
        int result;
        const char* companies;
        int64_t date;
        bool wiped;
    } cases[] = {
        {"another database", true, kLocalDate + 1, {}, 0, "с сервера", kLocalDate + 1, true},
        {"no answer to the date", false, kLocalDate + 1, {}, 0, "local|с сервера", kLocalDate, false},
        {"the first table fails", true, kLocalDate + 2, {"BANNER"}, -1, "local", kLocalDate, false},
        {"a later table fails", true, kLocalDate, {"CompanyList"}, 1, "local", kLocalDate, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_pDataBase->exec("delete from CompanyList; insert into CompanyList (IdCompany, Name) values (1, 'local');");
        variables->SetInt64("DBCreateDateTime", kLocalDate, false);
        net.serverAnswers = c.answers;
        net.serverDate = c.serverDate;
        failing = c.failing;
        pulled.clear();
        const size_t logBefore = CountOf(Log(), "Дата БД сервера не совпадает с локальной. Очистка локальной БД.");
        const int result = service->PlanUpdateInfoAndUpdate();
        if (c.result < 0) {
            EXPECT_EQ(result, static_cast<int>(SharedDescriptions().size()));
            EXPECT_EQ(pulled.size(), 1u);
            EXPECT_TRUE(service->IsFailed());
        } else {
            EXPECT_EQ(result, c.result) << service->f_LastError;
        }
        EXPECT_EQ(Text("select group_concat(Name, '|') from CompanyList"), c.companies);
        EXPECT_EQ(variables->GetInt64("DBCreateDateTime"), c.date);
        EXPECT_EQ(CountOf(Log(), "Дата БД сервера не совпадает с локальной. Очистка локальной БД.") > logBefore,
                  c.wiped || c.result < 0);
    }
}

// What a failed LAN pull says and keeps: a creation time the server refused
// with its reason fails the whole pull with it (nothing pulled or wiped);
// each table that failed is listed with why; after a wipe any table that
// fails undoes the whole pull, so no wiped table stays empty.
TEST_F(LanPlanTest, AFailedPullSaysWhichTablesFailedAndWhyAndAWipeIsUndoneWhole)
{
    struct Case {
        const char* name;
        bool answers;
        const char* refusal;
        uint64_t serverDate;
        std::set<std::string> failing;
        bool whole;  // the whole pull fails
        std::vector<std::string> listed;
        const char* named;  // in the pull's failure
    } cases[] = {
        {"the creation time refused", false, "база данных сервера занята", kLocalDate + 1, {}, true, {},
         "creation time: база данных сервера занята"},
        {"two tables fail", true, "", kLocalDate, {"BANNER", "CompanyList"}, false,
         {"BANNER: the server answered: busy", "CompanyList: the server answered: busy"}, ""},
        {"a later table fails after a wipe", true, "", kLocalDate + 1, {"CompanyList"}, true,
         {"CompanyList: the server answered: busy"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_pDataBase->exec("delete from CompanyList; insert into CompanyList (IdCompany, Name) values (1, 'local');");
        variables->SetInt64("DBCreateDateTime", kLocalDate, false);
        net.serverAnswers = c.answers;
        net.serverRefusal = c.refusal;
        net.serverDate = c.serverDate;
        failing = c.failing;
        pulled.clear();
        const int result = service->PlanUpdateInfoAndUpdate();
        const size_t expected = c.whole ? SharedDescriptions().size() : c.failing.size();
        EXPECT_EQ(result, static_cast<int>(expected));
        std::vector<std::string> listed = service->LanTableFailures();
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, c.listed);
        EXPECT_NE(service->f_LastError.find(c.named), std::string::npos) << service->f_LastError;
        EXPECT_EQ(Text("select group_concat(Name, '|') from CompanyList"), "local");
        EXPECT_EQ(variables->GetInt64("DBCreateDateTime"), kLocalDate);
        if (!c.answers) {
            EXPECT_TRUE(pulled.empty());
        }
    }
    net.serverRefusal.clear();
}

// A fresh client (or a server with another database) wipes and pulls
// everything: the database's memory stays near its page cache, whatever the
// size of the pulled tables.
TEST_F(LanPlanTest, AFreshClientsFirstPullHoldsNoCopyOfTheDatabaseInMemory)
{
    constexpr size_t kPulled = 16 << 20;
    bannerBytes = kPulled;
    net.serverDate = kLocalDate + 1;
    sqlite3_int64 before = 0;
    sqlite3_int64 peak = 0;
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &before, &peak, 1), SQLITE_OK);
    EXPECT_EQ(service->PlanUpdateInfoAndUpdate(), 0) << service->f_LastError;
    sqlite3_int64 now = 0;
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &peak, 0), SQLITE_OK);
    ASSERT_GT(before, 0) << "SQLite keeps no memory statistics";
    EXPECT_EQ(Count("BANNER"), static_cast<int64_t>(kPulled / 4096));
    EXPECT_NE(Log().find("Дата БД сервера не совпадает с локальной. Очистка локальной БД."), std::string::npos);
    // The page cache and the statements: a few MiB, far from the 16 MiB
    // pulled.
    EXPECT_LT(peak - before, static_cast<sqlite3_int64>(kPulled / 3)) << "peak " << peak << ", before " << before;
}

// --- a process killed in the middle of the plan -----------------------------

// The child is forked before the portal's threads exist; it waits for the
// portal's address on a pipe, then opens the database and runs the plan.
class KilledPlanTest : public PortalDbTest {
protected:
    void TearDown() override
    {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        PortalDbTest::TearDown();
    }

    [[noreturn]] void RunChild(int fd)
    {
        int code = 1;
        try {
            std::string message;
            char c;
            while (read(fd, &c, 1) == 1 && c != '\n')
                message += c;
            const size_t split = message.find(' ');
            Open(exePath);
            CKVWebService service(&settings, resources.get(), g_pDataBase);
            service.SetExchangeServerUrl(message.substr(0, split));
            service.m_cURL.m_CaInfo = message.substr(split + 1);
            if (service.LogInIfNeeded())
                code = service.PlanUpdateInfoAndUpdate() == 0 ? 0 : 3;
        } catch (...) {
            code = 2;
        }
        _exit(code);
    }

    pid_t child = -1;
};

// Killed while the contract's document hangs: the steps before, the act
// list and the acts with their documents were committed and stay; the next
// refresh asks only for the rest, and no row arrives twice.
TEST_F(KilledPlanTest, KeepsWhatItCommittedAndTheNextRefreshAsksOnlyForTheRest)
{
    Open(exePath);
    g_pDataBase->exec("insert into CompanyList (IdCompany, Name, RowVer) values (50, 'before', 5);");
    Close();

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    fflush(nullptr);
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[1]);
        RunChild(pipeFds[0]);
    }
    close(pipeFds[0]);

    portal = StartSeededPortal(m_dir / "pki", settings);
    portal->AddRow("ProdActList", 802, R"({"GuidProdAct":")" + kNewAct + R"(","IdCompany":1,"RowVer":802})");
    portal->SetKeyed("ProdAct", kNewAct, R"({"GuidProdAct":")" + kNewAct + R"(","Items":[]})");
    for (const char* resource : {"ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"})
        portal->SetDocument(resource, kNewAct, std::string("new ") + resource);
    portal->SetFault("ProdContractPdf", Fault::Hang());
    const std::string message = portal->BaseUrl() + " " + portal->CaFile().string() + "\n";
    ASSERT_EQ(write(pipeFds[1], message.data(), message.size()), static_cast<ssize_t>(message.size()));
    close(pipeFds[1]);
    for (int i = 0; i < 6000 && portal->RequestCount("ProdContractPdf") == 0; ++i) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the plan ended early: " << status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(portal->RequestCount("ProdContractPdf"), 1u);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    child = -1;
    EXPECT_TRUE(WIFSIGNALED(status));

    Open(exePath);
    const auto count = [](const std::string& table) {
        return g_pDataBase->execAndGet("select count(*) from " + table).getInt64();
    };
    const auto rows = [&count] {
        std::string text;
        for (const char* table : {"CompanyList", "BonusDetail", "DepartmentList", "ProdActList", "ProdActXml",
                                  "ProdActPdf", "ProdContractPdf", "GUID_CACHE"})
            text += std::string(table) + "=" + std::to_string(count(table)) + " ";
        return text;
    };
    EXPECT_EQ(rows(), "CompanyList=3 BonusDetail=" + std::to_string(kExtraBonusRows + 1) +
                          " DepartmentList=2 ProdActList=2 ProdActXml=2 ProdActPdf=2 ProdContractPdf=0 GUID_CACHE=1 ");
    EXPECT_EQ(count("CompanyList where Name = 'before'"), 1);
    // The contract whose PDF hung is due as it was.
    EXPECT_EQ(count("GUID_CACHE where FAILEDRUNS = 0 and NEXTTRY = 0 and GUID = '" + kDemoContract + "'"), 1);
    EXPECT_FALSE(g_pDataBase->IsTableExist("TmpProdActionListGUIDS"));

    portal->ClearFaults();
    portal->ClearRequests();
    CKVWebService service(&settings, resources.get(), g_pDataBase);
    service.SetExchangeServerUrl(portal->BaseUrl());
    service.m_cURL.m_CaInfo = portal->CaFile().string();
    ASSERT_TRUE(service.LogInIfNeeded());
    EXPECT_EQ(service.PlanUpdateInfoAndUpdate(), 0) << service.f_LastError;
    // Only the rest is asked for: the lists from their stored row versions,
    // the documents of the contract that had none.
    for (const auto& [resource, asked] : std::vector<std::pair<std::string, std::string>>{
             {"BonusDetail", "rowVer=" + std::to_string(10000 + kExtraBonusRows)}, {"ProdActList", "rowVer=802"}}) {
        std::vector<std::string> targets;
        for (const auto& r : portal->Requests())
            if (r.path == "/" + resource)
                targets.push_back(r.target.substr(r.target.find('?') + 1));
        EXPECT_EQ(targets, std::vector<std::string>{asked}) << resource;
    }
    EXPECT_EQ(portal->RequestCount("ProdAct"), 0u);
    EXPECT_EQ(portal->RequestCount("ProdActPdf"), 0u);
    EXPECT_EQ(portal->RequestCount("ProdContractPdf"), 1u);
    EXPECT_EQ(rows(), "CompanyList=3 BonusDetail=" + std::to_string(kExtraBonusRows + 1) +
                          " DepartmentList=2 ProdActList=2 ProdActXml=2 ProdActPdf=2 ProdContractPdf=1 GUID_CACHE=0 ");
    service.LogOut();
}

// Killed while a page of a table hangs, the pages fetched before it in
// part not yet written: the steps before stay, what the table committed
// stays with its row version, and the next refresh asks from that row
// version for the rest; no row arrives twice.
TEST_F(KilledPlanTest, WhileAPageHangsKeepsWhatItCommittedAndTheNextRefreshAsksFromThere)
{
    Open(exePath);
    g_pDataBase->exec("insert into CompanyList (IdCompany, Name, RowVer) values (50, 'before', 5);");
    Close();

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    fflush(nullptr);
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[1]);
        RunChild(pipeFds[0]);
    }
    close(pipeFds[0]);

    portal = StartSeededPortal(m_dir / "pki", settings);
    portal->SetPageSize(10);
    constexpr size_t kAnswered = 120;
    portal->SetFault("BonusDetail", Fault::Hang().After(kAnswered));
    const std::string message = portal->BaseUrl() + " " + portal->CaFile().string() + "\n";
    ASSERT_EQ(write(pipeFds[1], message.data(), message.size()), static_cast<ssize_t>(message.size()));
    close(pipeFds[1]);
    for (int i = 0; i < 6000 && portal->RequestCount("BonusDetail") <= kAnswered; ++i) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the plan ended early: " << status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(portal->RequestCount("BonusDetail"), kAnswered + 1);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    child = -1;
    EXPECT_TRUE(WIFSIGNALED(status));

    Open(exePath);
    const auto count = [](const std::string& table) {
        return g_pDataBase->execAndGet("select count(*) from " + table).getInt64();
    };
    EXPECT_EQ(count("CompanyList"), 3);
    EXPECT_EQ(count("CompanyList where Name = 'before'"), 1);
    // What the table committed is every row up to its stored row version.
    const int64_t stored =
        g_pDataBase->execAndGet("select ifnull(max(TABLE_ROWVER), 0) from RowVers where TABLENAME = 'bonusdetail'")
            .getInt64();
    const int64_t kept = count("BonusDetail");
    EXPECT_EQ(count("BonusDetail where RowVer > " + std::to_string(stored)), 0);
    EXPECT_LE(kept, static_cast<int64_t>(kAnswered * 10));

    portal->ClearFaults();
    portal->ClearRequests();
    CKVWebService service(&settings, resources.get(), g_pDataBase);
    service.SetExchangeServerUrl(portal->BaseUrl());
    service.m_cURL.m_CaInfo = portal->CaFile().string();
    ASSERT_TRUE(service.LogInIfNeeded());
    EXPECT_EQ(service.PlanUpdateInfoAndUpdate(), 0) << service.f_LastError;
    std::vector<std::string> targets;
    for (const auto& r : portal->Requests())
        if (r.path == "/BonusDetail")
            targets.push_back(r.target.substr(r.target.find('?') + 1));
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.front(), "rowVer=" + std::to_string(stored));
    // The rest in pages of 10, and the empty page after them.
    EXPECT_EQ(static_cast<int64_t>(targets.size()), (kExtraBonusRows + 1 - kept + 9) / 10 + 1);
    EXPECT_EQ(count("BonusDetail"), kExtraBonusRows + 1);
    EXPECT_EQ(g_pDataBase->execAndGet("select count(distinct IdBonusDetail) from BonusDetail").getInt64(),
              kExtraBonusRows + 1);
    service.LogOut();
}

}  // namespace
