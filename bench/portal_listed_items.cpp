// The refresh plan over an act list of 200 and of 20,000 acts, each act
// then fetched by its GUID with its four documents (five requests an act),
// from the fake portal over TLS on 127.0.0.1 into a keyed database as the
// program opens it (scratch data in memory); beside the same requests made
// alone, without the database.
//
// peak_rss_MB: the process's peak resident memory (the fake portal with its
// acts, and the client) during the run; peak_rss_growth_MB: how far it rose
// above the level at the run's start. It must not grow with the number of
// requests: the refresh of 20,000 acts stays below 80 MB.
//
// Run from the build's bin folder (Resources.dat beside the executable).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchPortal.h"
#include "KVResourceDataWorker.h"
#include "KVTablesList.h"
#include "PeakMemory.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

namespace {

constexpr int kMaxActs = 20000;
const char* const kDocuments[] = {"ProdActXml", "ProdActPdf", "ProdInvoiceXml", "ProdInvoicePdf"};
namespace fs = std::filesystem;

using kv::bench::ResetPeak;
using kv::bench::StatusKb;

std::string ActGuid(int i)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-1111-2222-3333-444455556666}", i);
    return text;
}

// The fake portal with 20,000 acts in its list; a run asks for the first n
// of them (the list from the row version just below them).
struct Setup {
    Setup()
    {
        kv::fakes::FakePortal& portal = *bench.portal;
        portal.SetRecording(false);
        portal.SetPageSize(1000);
        for (int i = 1; i <= kMaxActs; ++i) {
            const std::string guid = ActGuid(i);
            portal.AddRow("ProdActList", i,
                          R"({"GuidProdAct":")" + guid + R"(","IdCompany":1,"DocNum":"А-)" + std::to_string(i) +
                              R"(","DocDate":"2024-04-01T00:00:00","TotalSum":100.5,"IsDeleted":false,"RowVer":)" +
                              std::to_string(i) + "}");
            portal.SetKeyed("ProdAct", guid,
                            R"({"GuidProdAct":")" + guid + R"(","Items":[{"IdActItem":)" + std::to_string(i) +
                                R"(,"Name":"Магний","RowVer":)" + std::to_string(i) + "}]}");
            for (const char* document : kDocuments)
                portal.SetDocument(document, guid, std::string(document) + " of act " + std::to_string(i));
        }
    }

    kv::bench::BenchPortal bench{"kv_bench_listed."};
    CKVResourceDataWorker resources;
};

Setup& GetSetup()
{
    static Setup setup;
    return setup;
}

// A keyed database with every table of the catalogue, opened as the
// program opens it (scratch data in memory), published as the program's
// one; the act list's row version set so that the next refresh lists the
// last n acts.
std::unique_ptr<SQLite::Database> FreshDatabase(Setup& s, int acts)
{
    const fs::path file = s.bench.dir / "listed.db3";
    fs::remove(file);
    auto db = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->exec("PRAGMA key = 'bench key';");
    db->exec("PRAGMA secure_delete=1;");
    db->exec("PRAGMA temp_store=MEMORY;");
    CKVTablesList catalogue(db.get(), &s.resources);
    for (const auto* table : catalogue.GetTables()) {
        std::string script;
        if (table->m_IsTemporary || table->m_CreateScript.empty() || !s.resources.GetText(script, table->m_CreateScript))
            continue;
        db->exec(AnsiToUtf8(script));
    }
    db->exec("insert into RowVers (TABLENAME, TABLE_ROWVER) values ('prodactlist', " + std::to_string(kMaxActs - acts) +
             ");");
    g_pDataBase = db.get();
    return db;
}

// arg: the acts the list names.
void BM_PlanOverListedActs(benchmark::State& state)
{
    Setup& s = GetSetup();
    const int acts = static_cast<int>(state.range(0));
    long peak = 0;
    long peakGrowth = 0;
    int64_t stored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = FreshDatabase(s, acts);
        auto service = s.bench.LoggedInService(&s.resources, db.get());
        const long start = ResetPeak();
        state.ResumeTiming();

        const int failed = service->PlanUpdateInfoAndUpdate();

        state.PauseTiming();
        peak = std::max(peak, StatusKb("VmHWM"));
        peakGrowth = std::max(peakGrowth, StatusKb("VmHWM") - start);
        if (failed != 0)
            state.SkipWithError(service->f_LastError.c_str());
        stored = db->execAndGet("select count(*) from ProdInvoicePdf").getInt64();
        kv::bench::BenchPortal::Close(service, db);
        state.ResumeTiming();
    }
    if (stored != acts)
        state.SkipWithError("not every act's documents were stored");
    state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1024.0;
    state.counters["peak_rss_growth_MB"] = static_cast<double>(peakGrowth) / 1024.0;
    state.SetItemsProcessed(state.iterations() * acts * 5);
}

// The reference: the same requests by GUID alone, answered by the same fake
// portal, without the database.
void BM_RequestsAlone(benchmark::State& state)
{
    Setup& s = GetSetup();
    const int acts = static_cast<int>(state.range(0));
    auto db = FreshDatabase(s, 0);
    auto service = s.bench.LoggedInService(&s.resources, db.get());
    const std::string base = s.bench.portal->BaseUrl();
    long peak = 0;
    long peakGrowth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const long start = ResetPeak();
        state.ResumeTiming();
        for (int i = kMaxActs - acts + 1; i <= kMaxActs; ++i) {
            const std::string guid = ActGuid(i);
            benchmark::DoNotOptimize(
                service->cURLFeathcPage(base + "ProdAct?guidProdAct=" + guid, CurlWrapper::kGet, true, CKVWebService::kJson));
            for (const char* document : kDocuments)
                benchmark::DoNotOptimize(service->cURLFeathcPage(base + document + "?guidProdAct=" + guid,
                                                                 CurlWrapper::kGet, true, CKVWebService::kJson));
        }
        state.PauseTiming();
        peak = std::max(peak, StatusKb("VmHWM"));
        peakGrowth = std::max(peakGrowth, StatusKb("VmHWM") - start);
        state.ResumeTiming();
    }
    kv::bench::BenchPortal::Close(service, db);
    state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1024.0;
    state.counters["peak_rss_growth_MB"] = static_cast<double>(peakGrowth) / 1024.0;
    state.SetItemsProcessed(state.iterations() * acts * 5);
}

// Wall-clock time: the portal answers on its own threads.
BENCHMARK(BM_RequestsAlone)->Arg(200)->Arg(kMaxActs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PlanOverListedActs)->Arg(200)->Arg(kMaxActs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
