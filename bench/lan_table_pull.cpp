// The pull of one shared table of 100,000 rows from a LAN server on
// 127.0.0.1 (log-in, the key list, the comparison, the rows on the keyed
// channel, written in one transaction), into an empty table and into one
// that holds every row already, beside the sqlcipher command-line tool
// copying the same table between two keyed databases, once in one statement
// and once row by row (one INSERT a row, in one transaction); and the pull
// of a table of 200 rows of 512 KiB.
//
// peak_rss_MB: the process's peak resident memory (server and client
// together, with the server's table) during a pull; peak_rss_growth_MB: how
// far it rose above the level at the pull's start.
//
// Run from the build's bin folder (Resources.dat beside the executable).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "KVResourceDataWorker.h"
#include "PeakMemory.h"
#include "KVTablesList.h"
#include "LogSetup.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "SqlFunctions.h"
#include "cs/KVNetClient.h"
#include "cs/KVNetDBWorker.h"
#include "cs/KVNetServer.h"
#include "shared/TextConv.h"

namespace {

constexpr int kRows = 100000;
// The table of large rows: 200 rows of 512 KiB (as scanned documents are).
constexpr int kLargeRows = 200;
constexpr int kLargeRowBytes = 512 * 1024;
const char kTable[] = "BANNER";
const char kKey[] = "bench key";
const esapi::SecureStringA kSecret("bench secret of the LAN, long enough");
namespace fs = std::filesystem;

struct Setup {
    fs::path dir;
    CKVResourceDataWorker resources;
    std::unique_ptr<SQLite::Database> serverDb;
    std::unique_ptr<CKVNetServer> server;
};

std::unique_ptr<SQLite::Database> KeyedDatabase(Setup& s, const fs::path& file)
{
    auto db = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->exec(std::string("PRAGMA key='") + kKey + "';");
    RegisterSqlFunctions(db->getHandle());
    std::string script;
    CKVTablesList catalogue(db.get(), &s.resources);
    s.resources.GetText(script, catalogue.FindTable(kTable)->m_CreateScript);
    db->ExecScript(true, AnsiToWide(script));
    return db;
}

using kv::bench::ResetPeak;
using kv::bench::StatusKb;

// The scratch folders, removed when the program ends.
struct ScratchFolders {
    ~ScratchFolders()
    {
        for (const auto& dir : dirs) {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    }
    std::vector<fs::path> dirs;
};

Setup* MakeSetup(int rows, int blobBytes)
{
    static ScratchFolders scratch;
    kv::SilenceLogging();
    auto* s = new Setup;
    char pattern[] = "/tmp/kv_bench_lan.XXXXXX";
    s->dir = mkdtemp(pattern);
    scratch.dirs.push_back(s->dir);
    s->serverDb = KeyedDatabase(*s, s->dir / "server.db3");
    s->serverDb->exec("begin;");
    std::string sql = "insert into BANNER (ID, GID, POSITION, URL_CLICK, DISPLAY_TIME, CONTENT, LastUpdate) "
                      "values (?, ?, 'top', 'https://example.org/banner', 15, randomblob(";
    sql += std::to_string(blobBytes);
    sql += "), ?)";
    SQLite::Statement insert(*s->serverDb, sql);
    for (int i = 1; i <= rows; ++i) {
        insert.bind(1, static_cast<int64_t>(i));
        insert.bind(2, "{GID-" + std::to_string(i) + "}");
        insert.bind(3, static_cast<int64_t>(1000 + i));
        insert.exec();
        insert.reset();
    }
    s->serverDb->exec("commit;");
    CKVNetServerOptions options;
    options.tcpPort = 0;
    options.listenAddress = "127.0.0.1";
    options.broadcast = false;
    options.db = s->serverDb.get();
    // The server opens its own read connection with the database's key.
    options.dbKey = esapi::SecureStringA(std::string("'") + kKey + "'");
    options.resources = &s->resources;
    options.lanSecret = kSecret;
    options.dbCreateDateTime = [] { return uint64_t{1}; };
    s->server = std::make_unique<CKVNetServer>(options);
    s->server->Start();
    return s;
}

Setup& GetSetup(bool large = false)
{
    static Setup* setup = MakeSetup(kRows, 64);
    if (!large)
        return *setup;
    static Setup* largeSetup = MakeSetup(kLargeRows, kLargeRowBytes);
    return *largeSetup;
}

// Pulls the table into the client's database in one transaction.
bool PullTable(SQLite::Database& clientDb, CKVNetClient& client)
{
    if (!client.LogIn())
        return false;
    CKVNetDBWorker worker(&client.GetReadWrite(), &clientDb);
    worker.LoadTablesList();
    CKVTablesList::_TableRec* table = nullptr;
    for (auto* rec : worker.GetTables()) {
        if (rec->m_Name == kTable)
            table = rec;
    }
    SQLite::Transaction transaction(clientDb, SQLite::Transaction::IMMEDIATE, true, 300000);
    if (!worker.UpdateTable(table))
        return false;
    transaction.commit();
    return true;
}

// arg 0: into an empty table; 1: into a table that holds every row
// already; 2: the table of large rows into an empty table.
void BM_LanPullOfOneTable(benchmark::State& state)
{
    const bool large = state.range(0) == 2;
    Setup& s = GetSetup(large);
    const int tableRows = large ? kLargeRows : kRows;
    const bool filled = state.range(0) == 1;
    auto clientDb = KeyedDatabase(s, s.dir / (filled ? "client-filled.db3" : "client.db3"));
    g_pDataBase = clientDb.get();  // the rows are written on the program's connection
    CKVNetClientOptions options;
    options.host = "127.0.0.1";
    options.port = s.server->GetListenPort();
    options.lanSecret = kSecret;
    if (filled) {
        CKVNetClient client(options);
        if (!PullTable(*clientDb, client))
            state.SkipWithError("the first pull failed");
    }
    int64_t rows = 0;
    long peakGrowth = 0;
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!filled)
            clientDb->exec("delete from BANNER;");
        CKVNetClient client(options);
        const long start = ResetPeak();
        state.ResumeTiming();

        if (!PullTable(*clientDb, client)) {
            state.SkipWithError("the pull failed");
            break;
        }

        state.PauseTiming();
        peak = std::max(peak, StatusKb("VmHWM"));
        peakGrowth = std::max(peakGrowth, StatusKb("VmHWM") - start);
        rows = clientDb->execAndGet("select count(*) from BANNER").getInt64();
        state.ResumeTiming();
    }
    g_pDataBase = nullptr;
    if (rows != tableRows)
        state.SkipWithError("not every row was pulled");
    state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1024.0;
    state.counters["peak_rss_growth_MB"] = static_cast<double>(peakGrowth) / 1024.0;
    state.SetItemsProcessed(state.iterations() * tableRows);
}

// The same rows copied by the sqlcipher shell between two keyed files.
void BM_SqlcipherShellCopyOfTheTable(benchmark::State& state)
{
    Setup& s = GetSetup();
    const fs::path target = s.dir / "copy.db3";
    KeyedDatabase(s, target);
    const fs::path script = s.dir / "copy.sql";
    {
        FILE* f = std::fopen(script.c_str(), "w");
        std::fprintf(f,
                     "PRAGMA key='%s';\nATTACH DATABASE '%s' AS copy KEY '%s';\nBEGIN;\nDELETE FROM copy.BANNER;\n"
                     "INSERT INTO copy.BANNER SELECT * FROM main.BANNER;\nCOMMIT;\n",
                     kKey, target.c_str(), kKey);
        std::fclose(f);
    }
    const std::string command =
        "sqlcipher '" + (s.dir / "server.db3").string() + "' < '" + script.string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the sqlcipher shell failed (is it installed?)");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

// The same rows written by the sqlcipher shell one INSERT at a time, in one
// transaction, into a keyed file whose table was emptied.
void BM_SqlcipherShellRowByRow(benchmark::State& state)
{
    Setup& s = GetSetup();
    const fs::path target = s.dir / "rows.db3";
    KeyedDatabase(s, target);
    const fs::path script = s.dir / "rows.sql";
    {
        std::ofstream out(script);
        out << "PRAGMA key='" << kKey << "';\nBEGIN;\nDELETE FROM BANNER;\n";
        SQLite::Statement rows(*s.serverDb,
                               "select 'INSERT INTO BANNER VALUES(' || quote(ID) || ',' || quote(GID) || ',' || "
                               "quote(POSITION) || ',' || quote(URL_CLICK) || ',' || quote(DISPLAY_TIME) || ',' || "
                               "quote(CONTENT) || ',' || quote(RowVer) || ',' || quote(LastUpdate) || ');' from BANNER");
        while (rows.executeStep())
            out << rows.getColumn(0).getString() << "\n";
        out << "COMMIT;\n";
    }
    const std::string command = "sqlcipher '" + target.string() + "' < '" + script.string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the sqlcipher shell failed (is it installed?)");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_LanPullOfOneTable)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqlcipherShellCopyOfTheTable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqlcipherShellRowByRow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
