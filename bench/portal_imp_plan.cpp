// The refresh plan of "kolvane -imp" (PlanUpdateInfoAndUpdate, no
// transaction of its own around it) from the fake portal over TLS on
// 127.0.0.1 into a keyed database in a file on disk, opened as the program
// opens it, on the demo's data (the portal of kv_fake_portal and
// kv_demo_setup) and on the demo's data with 3,000 more marketing actions
// (each fetched by its GUID) and 20,000 more bonus rows in pages of 50.
// Beside it, the reference: the same plan inside one transaction of the
// benchmark's own, which commits once, so the difference is what the
// plan's own commits cost.
//
// Process CPU (the fake portal's threads included) and wall-clock time.
// data_syncs: the syncs SQLite asked of its files during a run (database,
// journal); file_commits: the commits of a run that wrote the database file.
//
// Run from the build's bin folder (Resources.dat beside the executable).
#include <benchmark/benchmark.h>
#include <sqlcipher/sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchPortal.h"
#include "KVResourceDataWorker.h"
#include "KVTablesList.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "SqlFunctions.h"
#include "SyncCount.h"
#include "shared/TextConv.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMoreActions = 3000;
constexpr int kMoreBonusRows = 20000;
constexpr size_t kLargePageSize = 50;

std::string ActionGuid(int i)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-5555-4444-3333-222211110000}", i);
    return text;
}

// A portal with the demo's data; the large one has the actions and bonus
// rows on top, served in pages of 50.
struct Portal {
    explicit Portal(bool large) : bench(large ? "kv_bench_imp_large." : "kv_bench_imp_demo.")
    {
        kv::fakes::FakePortal& portal = *bench.portal;
        portal.SetRecording(false);
        portal.SeedDemoData(kv::bench::kBenchClientCode, "bench");
        if (!large)
            return;
        portal.SetPageSize(kLargePageSize);
        for (int i = 1; i <= kMoreActions; ++i) {
            const std::string guid = ActionGuid(i);
            portal.AddRow("ProdActionList", 100000 + i,
                          R"({"GuidProdAction":")" + guid + R"(","IdCompany":1,"IdDepartment":11,"IsActive":true,)"
                              R"("IsDeleted":false,"RowVer":)" + std::to_string(100000 + i) + "}");
            portal.SetKeyed("prodaction", guid,
                            R"({"GuidProdAction":")" + guid + R"(","Name":"Акция )" + std::to_string(i) +
                                R"(","ActionType":"Закупка","DateFrom":"2024-03-01T00:00:00",)"
                                R"("DateTo":"2024-05-31T00:00:00","Criterion":100,"Price":12.5,"RowVer":)" +
                                std::to_string(i) + "}");
        }
        const std::string action = ActionGuid(1);
        for (int i = 1; i <= kMoreBonusRows; ++i) {
            const std::string n = std::to_string(i);
            portal.AddRow("BonusDetail", 200000 + i,
                          R"({"IdBonusDetail":)" + std::to_string(100000 + i) + R"(,"IdCompany":1,"IdDepartment":11,)"
                              R"("GuidProdAction":")" + action +
                              R"(","DateFrom":"2024-03-01T00:00:00","DateTo":"2024-03-31T00:00:00","Quantity":)" +
                              std::to_string(i % 90 + 10) + R"(,"Price":12.5,"Amount":12.5,"IsPaid":false,)"
                              R"("IsDeleted":false,"RowVer":)" + std::to_string(200000 + i) + "}");
        }
    }

    kv::bench::BenchPortal bench;
};

struct Setup {
    // Before any database is opened: its syncs are counted.
    bool counting = (kv::bench::synccount::Register(), true);
    Portal demo{false};
    Portal large{true};
    CKVResourceDataWorker resources;
};

Setup& GetSetup()
{
    static Setup setup;
    return setup;
}

// A keyed database in a file with every table of the catalogue, opened as
// the program opens it, published as the program's one.
std::unique_ptr<SQLite::Database> FreshDatabase(Setup& s, const fs::path& dir)
{
    const fs::path file = dir / "imp.db3";
    fs::remove(file);
    auto db = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->exec("PRAGMA key = 'bench key';");
    db->exec("PRAGMA secure_delete=1;");
    RegisterSqlFunctions(db->getHandle());
    SetSqlFunctionsResources(&s.resources);
    CKVTablesList catalogue(db.get(), &s.resources);
    for (const auto* table : catalogue.GetTables()) {
        std::string script;
        if (table->m_IsTemporary || table->m_CreateScript.empty() || !s.resources.GetText(script, table->m_CreateScript))
            continue;
        db->exec(AnsiToUtf8(script));
    }
    g_pDataBase = db.get();
    return db;
}

// Commits that wrote the database file: its rollback journal exists while
// such a transaction is open.
struct FileCommits {
    std::string journal;
    int64_t count = 0;
    static int OnCommit(void* self)
    {
        auto* commits = static_cast<FileCommits*>(self);
        if (access(commits->journal.c_str(), F_OK) == 0)
            ++commits->count;
        return 0;
    }
};

// arg: 0 the demo, 1 the large portal.
void RunPlan(benchmark::State& state, bool ownTransaction)
{
    Setup& s = GetSetup();
    Portal& portal = state.range(0) == 0 ? s.demo : s.large;
    FileCommits commits;
    int64_t syncs = 0;
    int64_t actions = 0;
    std::string error;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = FreshDatabase(s, portal.bench.dir);
        auto service = portal.bench.LoggedInService(&s.resources, db.get());
        commits.journal = sqlite3_db_filename(db->getHandle(), "main") + std::string("-journal");
        sqlite3_commit_hook(db->getHandle(), &FileCommits::OnCommit, &commits);
        const int64_t syncsBefore = kv::bench::synccount::g_syncs;
        state.ResumeTiming();

        int failed = 0;
        if (ownTransaction) {
            SQLite::Transaction transaction(*db, SQLite::Transaction::IMMEDIATE, true, 300000);
            failed = service->PlanUpdateInfoAndUpdate();
            transaction.commit();
        } else {
            failed = service->PlanUpdateInfoAndUpdate();
        }

        state.PauseTiming();
        syncs += kv::bench::synccount::g_syncs - syncsBefore;
        sqlite3_commit_hook(db->getHandle(), nullptr, nullptr);
        if (failed != 0 && error.empty())
            error = service->f_LastError.empty() ? "a step failed" : service->f_LastError;
        actions = db->execAndGet("select count(*) from guidProdAction").getInt64();
        kv::bench::BenchPortal::Close(service, db);
        state.ResumeTiming();
    }
    if (!error.empty())
        state.SkipWithError(error.c_str());
    else if (state.range(0) == 1 && actions < kMoreActions)
        state.SkipWithError("not every marketing action was fetched");
    const auto runs = static_cast<double>(state.iterations());
    state.counters["file_commits"] = static_cast<double>(commits.count) / runs;
    state.counters["data_syncs"] = static_cast<double>(syncs) / runs;
}

void BM_ImpPlan(benchmark::State& state)
{
    RunPlan(state, false);
}

void BM_ImpPlanInOneTransaction(benchmark::State& state)
{
    RunPlan(state, true);
}

// Process CPU and wall-clock time: the portal answers on its own threads.
BENCHMARK(BM_ImpPlanInOneTransaction)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_ImpPlan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
