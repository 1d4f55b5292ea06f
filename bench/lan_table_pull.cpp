// The pull of one shared table of 100,000 rows from a LAN server on
// 127.0.0.1 (log-in, the key list, the comparison, the rows on the keyed
// channel, written in one transaction), beside copying the same table
// between two keyed databases with the sqlcipher command-line tool.
//
// Run from the build's bin folder (Resources.dat beside the executable).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "KVResourceDataWorker.h"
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

Setup& GetSetup()
{
    static Setup* setup = [] {
        kv::SilenceLogging();
        auto* s = new Setup;
        char pattern[] = "/tmp/kv_bench_lan.XXXXXX";
        s->dir = mkdtemp(pattern);
        s->serverDb = KeyedDatabase(*s, s->dir / "server.db3");
        s->serverDb->exec("begin;");
        SQLite::Statement insert(*s->serverDb,
                                 "insert into BANNER (ID, GID, POSITION, URL_CLICK, DISPLAY_TIME, CONTENT, LastUpdate) "
                                 "values (?, ?, 'top', 'https://example.org/banner', 15, randomblob(64), ?)");
        for (int i = 1; i <= kRows; ++i) {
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
        options.resources = &s->resources;
        options.lanSecret = kSecret;
        options.dbCreateDateTime = [] { return uint64_t{1}; };
        s->server = std::make_unique<CKVNetServer>(options);
        s->server->Start();
        return s;
    }();
    return *setup;
}

void BM_LanPullOfOneTable(benchmark::State& state)
{
    Setup& s = GetSetup();
    auto clientDb = KeyedDatabase(s, s.dir / "client.db3");
    g_pDataBase = clientDb.get();  // the rows are written on the program's connection
    CKVNetClientOptions options;
    options.host = "127.0.0.1";
    options.port = s.server->GetListenPort();
    options.lanSecret = kSecret;
    int64_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clientDb->exec("delete from BANNER;");
        CKVNetClient client(options);
        state.ResumeTiming();

        if (!client.LogIn()) {
            state.SkipWithError("no log-in");
            break;
        }
        CKVNetDBWorker worker(&client.GetReadWrite(), clientDb.get());
        worker.LoadTablesList();
        CKVTablesList::_TableRec* table = nullptr;
        for (auto* rec : worker.GetTables()) {
            if (rec->m_Name == kTable)
                table = rec;
        }
        SQLite::Transaction transaction(*clientDb, SQLite::Transaction::IMMEDIATE, true, 300000);
        if (!worker.UpdateTable(table)) {
            state.SkipWithError("the pull failed");
            break;
        }
        transaction.commit();

        state.PauseTiming();
        rows = clientDb->execAndGet("select count(*) from BANNER").getInt64();
        state.ResumeTiming();
    }
    g_pDataBase = nullptr;
    if (rows != kRows)
        state.SkipWithError("not every row was pulled");
    state.SetItemsProcessed(state.iterations() * kRows);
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

BENCHMARK(BM_LanPullOfOneTable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqlcipherShellCopyOfTheTable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
