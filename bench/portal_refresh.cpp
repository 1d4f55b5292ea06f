// The refresh of one portal table: 100,000 bonus-detail rows in pages of
// 1000 fetched from the fake portal over TLS on 127.0.0.1 by the portal
// client (paging by row version, converter, merge script, row versions),
// beside the converter and the merge script alone on the same pages, and
// beside the requests alone.
//
// Run from the build's bin folder (Resources.dat beside the executable).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchPortal.h"
#include "KVResourceDataWorker.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "rest/JsonToSQLiteConverter.h"
#include "rest/KVSchemes.h"
#include "shared/TextConv.h"

namespace {

constexpr int kRows = 100000;
constexpr size_t kPageSize = 1000;
namespace fs = std::filesystem;

// The fake portal with the rows. The one setup lives until the program
// ends: then the portal stops and its folder under /tmp is removed.
struct Setup {
    Setup()
    {
        kv::fakes::FakePortal& portal = *bench.portal;
        portal.SetPageSize(kPageSize);
        const std::string action = "{5B0E7D3A-9C1F-4E2B-8A6D-2F4C1B7E9A01}";
        for (int i = 1; i <= kRows; ++i) {
            const std::string n = std::to_string(i);
            portal.AddRow("BonusDetail", 100000 + i,
                          R"({"IdBonusDetail":)" + n + R"(,"IdCompany":)" + std::to_string(i % 50 + 1) +
                              R"(,"IdDepartment":)" + std::to_string(i % 200 + 1) + R"(,"GuidProdAction":")" + action +
                              R"(","DateFrom":"2024-03-01T00:00:00","DateTo":"2024-03-31T00:00:00","Quantity":)" +
                              std::to_string(i % 90 + 10) + R"(,"Price":12.5,"Amount":)" + std::to_string((i % 90 + 10) * 12.5) +
                              R"(,"IsPaid":false,"IsDeleted":false,"RowVer":)" + std::to_string(100000 + i) + "}");
        }
    }

    kv::bench::BenchPortal bench{"kv_bench_refresh."};
    fs::path& dir = bench.dir;
    CKVResourceDataWorker resources;
    std::vector<std::string> pages;  // the portal's pages, as the client gets them
};

Setup& GetSetup()
{
    static Setup setup;
    return setup;
}

// A fresh database with the tables of the refresh, published as the
// program's one.
std::unique_ptr<SQLite::Database> FreshDatabase(Setup& s, const std::string& name)
{
    const fs::path file = s.dir / name;
    fs::remove(file);
    auto db = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    for (const char* entry : {"/Sql/CreateTables/BonusDetail.sql", "/Sql/CreateTables/RowVers.sql"}) {
        std::string script;
        s.resources.GetText(script, entry);
        db->exec(AnsiToUtf8(script));
    }
    g_pDataBase = db.get();
    return db;
}

std::unique_ptr<CKVWebService> LoggedInService(Setup& s)
{
    return s.bench.LoggedInService(&s.resources, g_pDataBase);
}

void Close(std::unique_ptr<CKVWebService>& service, std::unique_ptr<SQLite::Database>& db)
{
    kv::bench::BenchPortal::Close(service, db);
}

// Every page of the resource, asked for as the refresh asks for it; kept
// when a list is given. Gives the number of pages.
size_t FetchPages(Setup& s, CKVWebService& service, std::vector<std::string>* keep)
{
    size_t pages = 0;
    for (;;) {
        const int64_t rowVer = pages == 0 ? 0 : 100000 + static_cast<int64_t>(pages * kPageSize);
        std::string page = service.cURLFeathcPage(s.bench.portal->BaseUrl() + "BonusDetail?rowVer=" + std::to_string(rowVer),
                                                  CurlWrapper::kGet, true, CKVWebService::kJson);
        if (page.size() <= 2)
            return pages;
        ++pages;
        if (keep)
            keep->push_back(std::move(page));
    }
}

void BM_PortalRefreshOverTls(benchmark::State& state)
{
    Setup& s = GetSetup();
    int64_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = FreshDatabase(s, "refresh.db3");
        auto service = LoggedInService(s);
        state.ResumeTiming();

        // As the plan runs the step: no transaction around it, so its own
        // commits are measured (bench_portal_refresh_plan: the whole plan).
        service->BonusDetailUpdate();

        state.PauseTiming();
        if (service->IsFailed())
            state.SkipWithError(service->f_LastError.c_str());
        rows = db->execAndGet("select count(*) from BonusDetail").getInt64();
        Close(service, db);
        state.ResumeTiming();
    }
    if (rows != kRows)
        state.SkipWithError("not every row reached BonusDetail");
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ConverterAloneOnThePages(benchmark::State& state)
{
    Setup& s = GetSetup();
    if (s.pages.empty()) {
        // The same pages, fetched once through the portal client.
        auto db = FreshDatabase(s, "pages.db3");
        auto service = LoggedInService(s);
        FetchPages(s, *service, &s.pages);
        Close(service, db);
    }
    std::string merge;
    s.resources.GetText(merge, "/Sql/Updates/UpdBonusDetail.sql");
    merge = AnsiToUtf8(merge);
    int64_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = FreshDatabase(s, "converter.db3");
        CJsonToSQLiteConverter converter(&s.resources, db.get());
        state.ResumeTiming();

        db->exec("begin immediate;");
        for (const std::string& page : s.pages) {
            bool empty = false;
            converter.ProcessJsonToDB(BonusDetailScheme(), page, empty, nullptr);
            db->exec(merge);
        }
        db->exec("commit;");

        state.PauseTiming();
        rows = db->execAndGet("select count(*) from BonusDetail").getInt64();
        std::unique_ptr<CKVWebService> none;
        Close(none, db);
        state.ResumeTiming();
    }
    if (rows != kRows)
        state.SkipWithError("not every row reached BonusDetail");
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The requests alone: what the portal and TLS add to the converter.
void BM_PagesFetchedOnly(benchmark::State& state)
{
    Setup& s = GetSetup();
    auto db = FreshDatabase(s, "fetch.db3");
    auto service = LoggedInService(s);
    size_t pages = 0;
    for (auto _ : state)
        pages = FetchPages(s, *service, nullptr);
    if (pages != kRows / kPageSize)
        state.SkipWithError("pages missing");
    Close(service, db);
}

// Wall-clock time: the portal answers on its own threads.
BENCHMARK(BM_PortalRefreshOverTls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_ConverterAloneOnThePages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_PagesFetchedOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
