// The upload of a sales file: the delimited-text loader's rows posted by the
// portal client in portions of 1000 to the fake portal over TLS on
// 127.0.0.1 (which parses every portion and counts its rows), beside the
// loader alone reading the same file. Files of 100,000 and 1,000,000 rows;
// rows per second and the peak of the resident memory during the run above
// what was resident before it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "BenchPortal.h"
#include "SalesFile.h"
#include "parser/ParserRow.h"
#include "shared/TextConv.h"

namespace {

// A value of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}

// Sets the peak of the resident memory back to what is resident now.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

kv::bench::SalesFile& File(size_t rows)
{
    static std::map<size_t, std::unique_ptr<kv::bench::SalesFile>> files;
    auto& file = files[rows];
    if (!file)
        file = std::make_unique<kv::bench::SalesFile>(0, rows);
    return *file;
}

struct Portal {
    Portal()
    {
        bench.portal->SetRecording(false);
        bench.portal->Uploads().SetKeepRows(false);
        service = bench.LoggedInService(nullptr, nullptr);
    }
    ~Portal() { service.reset(); }

    kv::bench::BenchPortal bench{"kv_bench_upload_"};
    kv::fakes::FakePortal* portal = bench.portal.get();
    std::unique_ptr<CKVWebService> service;
};

Portal& GetPortal()
{
    static Portal portal;
    return portal;
}

void Report(benchmark::State& state, size_t rows, long peakAboveKb)
{
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_MB"] = static_cast<double>(peakAboveKb) / 1024.0;
}

void BM_LoaderReadsTheFile(benchmark::State& state)
{
    kv::SilenceLogging();
    auto& file = File(static_cast<size_t>(state.range(0)));
    long peak = 0;
    for (auto _ : state) {
        ResetPeak();
        const long before = StatusKb("VmRSS");
        CParserCSV parser;
        kv::bench::BindSales(*parser.GetCSVBinder());
        if (!parser.Open(Utf8ToWide(file.Path().string()))) {
            state.SkipWithError("open failed");
            return;
        }
        size_t rows = 0;
        CParserRow* row = nullptr;
        while (parser.ReadRow(&row)) {
            delete row;
            ++rows;
        }
        if (rows != file.Rows()) {
            state.SkipWithError("rows lost");
            return;
        }
        peak = std::max(peak, StatusKb("VmHWM") - before);
    }
    Report(state, file.Rows(), peak);
}

void BM_UploadToTheFakePortal(benchmark::State& state)
{
    auto& file = File(static_cast<size_t>(state.range(0)));
    auto& portal = GetPortal();
    long peak = 0;
    for (auto _ : state) {
        portal.portal->Uploads().Clear();
        ResetPeak();
        const long before = StatusKb("VmRSS");
        CParserCSV parser;
        kv::bench::BindSales(*parser.GetCSVBinder());
        if (!parser.Open(Utf8ToWide(file.Path().string()))) {
            state.SkipWithError("open failed");
            return;
        }
        if (!portal.service->UploadSale(&parser) ||
            portal.portal->Uploads().RowCount("Sale") != file.Rows()) {
            state.SkipWithError("upload failed");
            return;
        }
        peak = std::max(peak, StatusKb("VmHWM") - before);
    }
    Report(state, file.Rows(), peak);
}

}  // namespace

BENCHMARK(BM_LoaderReadsTheFile)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UploadToTheFakePortal)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
