// The whole refresh plan as the program runs it (PlanUpdateInfoAndUpdate,
// no transaction of its own around it) from the fake portal over TLS on
// 127.0.0.1 into a keyed database in a file on disk, opened as the program
// opens it: bonus-detail rows in pages of 10, 100 and 1000. Beside it, the
// reference: the same plan inside one transaction of the benchmark's own,
// which commits once, so the difference is what the plan's own commits
// cost.
//
// Process CPU (the fake portal's threads included) and wall-clock time.
// file_commits: the commits of a run that wrote the database file;
// data_syncs: the syncs SQLite asked of its files during a run (a wrapper of
// its default file system counts them); MB_written: what the process wrote
// to storage during a run (/proc/self/io, write_bytes).
//
// Run from the build's bin folder (Resources.dat beside the executable).
#include <benchmark/benchmark.h>
#include <sqlcipher/sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "BenchPortal.h"
#include "SyncCount.h"
#include "KVResourceDataWorker.h"
#include "KVTablesList.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

namespace {

constexpr int kMaxRows = 100000;
constexpr int64_t kFirstRowVer = 100000;
namespace fs = std::filesystem;

// The fake portal with 100,000 bonus-detail rows; a run asks for the last
// n of them (from the row version just below them).
struct Setup {
    Setup()
    {
        kv::fakes::FakePortal& portal = *bench.portal;
        portal.SetRecording(false);
        const std::string action = "{5B0E7D3A-9C1F-4E2B-8A6D-2F4C1B7E9A01}";
        for (int i = 1; i <= kMaxRows; ++i) {
            const std::string n = std::to_string(i);
            portal.AddRow("BonusDetail", kFirstRowVer + i,
                          R"({"IdBonusDetail":)" + n + R"(,"IdCompany":)" + std::to_string(i % 50 + 1) +
                              R"(,"IdDepartment":)" + std::to_string(i % 200 + 1) + R"(,"GuidProdAction":")" + action +
                              R"(","DateFrom":"2024-03-01T00:00:00","DateTo":"2024-03-31T00:00:00","Quantity":)" +
                              std::to_string(i % 90 + 10) + R"(,"Price":12.5,"Amount":)" +
                              std::to_string((i % 90 + 10) * 12.5) + R"(,"IsPaid":false,"IsDeleted":false,"RowVer":)" +
                              std::to_string(kFirstRowVer + i) + "}");
        }
    }

    // Before any database is opened: its syncs are counted.
    bool counting = (kv::bench::synccount::Register(), true);
    kv::bench::BenchPortal bench{"kv_bench_plan."};
    CKVResourceDataWorker resources;
};

Setup& GetSetup()
{
    static Setup setup;
    return setup;
}

// A keyed database in a file with every table of the catalogue, opened as
// the program opens it, published as the program's one; the bonus rows'
// row version set so that the next refresh asks for the last n rows.
std::unique_ptr<SQLite::Database> FreshDatabase(Setup& s, int rows)
{
    const fs::path file = s.bench.dir / "plan.db3";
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
    db->exec("insert into RowVers (TABLENAME, TABLE_ROWVER) values ('bonusdetail', " +
             std::to_string(kFirstRowVer + kMaxRows - rows) + ");");
    g_pDataBase = db.get();
    return db;
}

// What the process wrote to storage so far; 0 where the kernel does not tell.
int64_t WrittenBytes()
{
    std::ifstream io("/proc/self/io");
    std::string name;
    int64_t value = 0;
    while (io >> name >> value)
        if (name == "write_bytes:")
            return value;
    return 0;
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

// args: the rows of a page, the rows of the refresh.
void RunPlan(benchmark::State& state, bool ownTransaction)
{
    Setup& s = GetSetup();
    const auto pageSize = static_cast<size_t>(state.range(0));
    const int rows = static_cast<int>(state.range(1));
    s.bench.portal->SetPageSize(pageSize);
    int64_t stored = 0;
    FileCommits commits;
    int64_t written = 0;
    int64_t syncs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = FreshDatabase(s, rows);
        auto service = s.bench.LoggedInService(&s.resources, db.get());
        commits.journal = sqlite3_db_filename(db->getHandle(), "main") + std::string("-journal");
        sqlite3_commit_hook(db->getHandle(), &FileCommits::OnCommit, &commits);
        const int64_t writtenBefore = WrittenBytes();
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
        written += WrittenBytes() - writtenBefore;
        syncs += kv::bench::synccount::g_syncs - syncsBefore;
        sqlite3_commit_hook(db->getHandle(), nullptr, nullptr);
        if (failed != 0)
            state.SkipWithError(service->f_LastError.c_str());
        stored = db->execAndGet("select count(*) from BonusDetail").getInt64();
        kv::bench::BenchPortal::Close(service, db);
        state.ResumeTiming();
    }
    if (stored != rows)
        state.SkipWithError("not every row reached BonusDetail");
    const auto runs = static_cast<double>(state.iterations());
    state.counters["file_commits"] = static_cast<double>(commits.count) / runs;
    state.counters["MB_written"] = static_cast<double>(written) / runs / (1024.0 * 1024.0);
    state.counters["data_syncs"] = static_cast<double>(syncs) / runs;
    state.SetItemsProcessed(state.iterations() * rows);
}

void BM_Plan(benchmark::State& state)
{
    RunPlan(state, false);
}

void BM_PlanInOneTransaction(benchmark::State& state)
{
    RunPlan(state, true);
}

void PageSizes(benchmark::internal::Benchmark* b)
{
    b->Args({10, 20000})->Args({100, 20000})->Args({1000, kMaxRows});
}

// Process CPU and wall-clock time: the portal answers on its own threads.
BENCHMARK(BM_PlanInOneTransaction)
    ->Apply(PageSizes)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Plan)->Apply(PageSizes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
