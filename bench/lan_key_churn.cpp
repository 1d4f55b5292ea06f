// The LAN server's resident memory after key churn: 60 clients at once each
// log in, announce 30,000 keys of a table of 100,000 rows, send them (the
// server compares them with its own), go on to the next table and leave.
//
// retained_MB: how far the process's resident memory stays above its level
// before the churn once every session has ended; after_trim_MB, the
// reference: the same after the bench's own malloc_trim, what is left once
// the allocator has returned every free page (the difference is memory the
// allocator keeps, not memory the server holds).
//
// Run from the build's bin folder (Resources.dat beside the executable).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KVResourceDataWorker.h"
#include "KVTablesList.h"
#include "LogSetup.h"
#include "PeakMemory.h"
#include "ScratchFolder.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "SqlFunctions.h"
#include "cs/KVNetClient.h"
#include "cs/KVNetServer.h"
#include "shared/TextConv.h"

namespace {

constexpr int kRows = 100000;
constexpr int kClients = 60;
constexpr int kKeys = 30000;
const char kKeyLiteral[] = "'bench key'";
const esapi::SecureStringA kSecret("bench secret of the LAN, long enough");
namespace fs = std::filesystem;

using kv::bench::StatusKb;

bool Churn(uint16_t port)
{
    CKVNetClientOptions options;
    options.host = "127.0.0.1";
    options.port = port;
    options.lanSecret = kSecret;
    CKVNetClient client(options);
    client.GetReadWrite().SetReadTimeout(120);
    if (!client.LogIn())
        return false;
    CKVNetReadWrite& channel = client.GetReadWrite();
    auto announce = [&channel](const char* table, uint64_t count) {
        return channel.SendCommand(CKVNetPacketCommand::TableInfoNameAndRowCount) &&
               channel.WritePacket(KVNetPack(CKVNetTableInfo{table, count})) &&
               channel.ReadActionConfirm()->m_Status == CKVNetActionConfirm::Accepted;
    };
    if (!announce("BANNER", kKeys) || !channel.SendCommand(CKVNetPacketCommand::TableInfoIDandLastUpdate))
        return false;
    for (uint64_t id = 1; id <= kKeys; ++id) {
        if (!channel.WritePacket(KVNetPack(CKVNetDBTableIDandLastUpdate{id * 3, 7})))
            return false;
    }
    // The next table: the server gives the first one's keys back.
    const bool next = announce("CompanyList", 0);
    client.Disconnect();
    return next;
}

void Run(benchmark::State& state);

void BM_LanServerMemoryAfterKeyChurn(benchmark::State& state)
{
    try {
        Run(state);
    } catch (const SQLite::ExceptionThrow& e) {
        state.SkipWithError(e.GetMessage().c_str());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void Run(benchmark::State& state)
{
    kv::SilenceLogging();
    const kv::bench::ScratchFolder scratch("kv_bench_churn");
    const fs::path& dir = scratch.Path();
    if (dir.empty()) {
        state.SkipWithError("no folder under /tmp");
        return;
    }
    CKVResourceDataWorker resources;
    {
        auto db = std::make_unique<SQLite::Database>((dir / "server.db3").string(),
                                                     SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec(std::string("PRAGMA key=") + kKeyLiteral + ";");
        RegisterSqlFunctions(db->getHandle());
        std::string script;
        CKVTablesList catalogue(db.get(), &resources);
        for (const char* table : {"BANNER", "CompanyList"}) {
            resources.GetText(script, catalogue.FindTable(table)->m_CreateScript);
            db->ExecScript(true, AnsiToWide(script));
        }
        db->exec("begin;");
        SQLite::Statement insert(*db, "insert into BANNER (ID, GID, POSITION, LastUpdate) values (?, ?, 'top', 5)");
        for (int i = 1; i <= kRows; ++i) {
            insert.bind(1, static_cast<int64_t>(i));
            insert.bind(2, "{GID-" + std::to_string(i) + "}");
            insert.exec();
            insert.reset();
        }
        db->exec("commit;");
        CKVNetServerOptions options;
        options.tcpPort = 0;
        options.listenAddress = "127.0.0.1";
        options.broadcast = false;
        options.db = db.get();
        options.dbKey = esapi::SecureStringA(kKeyLiteral);
        options.resources = &resources;
        options.lanSecret = kSecret;
        options.dbCreateDateTime = [] { return uint64_t{1}; };
        CKVNetServer server(options);
        server.Start();
        const auto port = static_cast<uint16_t>(server.GetListenPort());
        double retained = 0;
        double trimmed = 0;
        for (auto _ : state) {
            const long before = StatusKb("VmRSS");
            std::atomic<int> failed{0};
            std::vector<std::thread> clients;
            for (int i = 0; i < kClients; ++i)
                clients.emplace_back([&] { failed += Churn(port) ? 0 : 1; });
            for (auto& t : clients)
                t.join();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (server.GetSessionCount() > 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (failed > 0 || server.GetSessionCount() > 0)
                state.SkipWithError(failed > 0 ? "a client's churn failed" : "the sessions did not end");
            state.PauseTiming();
            retained = static_cast<double>(StatusKb("VmRSS") - before) / 1024.0;
            ::malloc_trim(0);
            trimmed = static_cast<double>(StatusKb("VmRSS") - before) / 1024.0;
            state.ResumeTiming();
        }
        state.counters["retained_MB"] = retained;
        state.counters["after_trim_MB"] = trimmed;
        server.Stop();
    }
}
BENCHMARK(BM_LanServerMemoryAfterKeyChurn)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
