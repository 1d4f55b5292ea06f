// The upload of a sales file: the delimited-text loader's rows posted by the
// portal client in portions of 1000 to the fake portal over TLS on
// 127.0.0.1 (which parses every portion and counts its rows), beside the
// loader alone reading the same file. The upload as the import runs it (a
// private copy of the export taken first, then read twice: once to check,
// once to post), the upload of the file itself, and the same rows from a
// source read only once (as a query is: its portions kept in a spool file
// in the upload folder; so is the file read in place). Files of
// 100,000 and 1,000,000 rows; rows per second and the peak of the resident
// memory during the run above what was resident before it.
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
#include "rest/UploadSnapshot.h"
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

// The loader over a source that cannot be read again, as a query is.
class ReadOnceParser : public CParserCSV {
public:
    bool IsFileBased() override { return false; }
};

struct Portal {
    Portal()
    {
        bench.portal->SetRecording(false);
        bench.portal->Uploads().SetKeepRows(false);
        // The database's folder is the data folder: the uploads' copies and
        // spool files go into its "Upload".
        db = std::make_unique<SQLite::Database>((bench.dir / "Kolvane.db3").string(),
                                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        service = bench.LoggedInService(nullptr, db.get());
    }
    ~Portal() { kv::bench::BenchPortal::Close(service, db); }

    kv::bench::BenchPortal bench{"kv_bench_upload_"};
    std::unique_ptr<SQLite::Database> db;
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

enum class Way { File, CopyOfTheFile, ReadOnce };

void Upload(benchmark::State& state, Way way)
{
    auto& file = File(static_cast<size_t>(state.range(0)));
    auto& portal = GetPortal();
    const std::wstring path = Utf8ToWide(file.Path().string());
    long peak = 0;
    for (auto _ : state) {
        portal.portal->Uploads().Clear();
        ResetPeak();
        const long before = StatusKb("VmRSS");
        std::unique_ptr<CParserCSV> parser =
            way == Way::ReadOnce ? std::make_unique<ReadOnceParser>() : std::make_unique<CParserCSV>();
        kv::bench::BindSales(*parser->GetCSVBinder());
        CUploadSnapshot copy;
        std::wstring error;
        bool opened = false;
        if (way == Way::CopyOfTheFile)
            opened = copy.Take(path, portal.service->GetUploadFolder(), error) &&
                     (parser->ReadsPrivateCopy = parser->OpenCopy(copy.Path(), path));
        else
            opened = parser->Open(path);
        if (!opened) {
            state.SkipWithError("open failed");
            return;
        }
        if (!portal.service->UploadSale(parser.get()) ||
            portal.portal->Uploads().RowCount("Sale") != file.Rows()) {
            state.SkipWithError("upload failed");
            return;
        }
        peak = std::max(peak, StatusKb("VmHWM") - before);
    }
    Report(state, file.Rows(), peak);
}

void BM_UploadToTheFakePortal(benchmark::State& state)
{
    Upload(state, Way::File);
}

void BM_UploadACopyOfTheFile(benchmark::State& state)
{
    Upload(state, Way::CopyOfTheFile);
}

void BM_UploadAReadOnceSource(benchmark::State& state)
{
    Upload(state, Way::ReadOnce);
}

}  // namespace

BENCHMARK(BM_LoaderReadsTheFile)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UploadToTheFakePortal)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UploadACopyOfTheFile)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UploadAReadOnceSource)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
