// A 100 MB Windows-1251 sales file read through the delimited-text loader
// into parsed rows and their upload JSON (batches of 1000 rows serialised and
// converted to UTF-8, as the upload sends them), beside Python's csv module
// reading the same file into dicts, alone and with json.dumps of each portion
// of 1000 rows, and beside `iconv | wc -l` over it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "SalesFile.h"
#include "parser/ParserRow.h"
#include "parser/csv/ParserCSV.h"
#include "rest/UploadBody.h"
#include "shared/TextConv.h"

namespace {

// 100 MB; KV_BENCH_FILE_MB sets another size (for profiling).
size_t FileSize()
{
    const char* mb = std::getenv("KV_BENCH_FILE_MB");
    return (mb && std::atoi(mb) > 0 ? static_cast<size_t>(std::atoi(mb)) : 100u) << 20;
}

kv::bench::SalesFile& File()
{
    static kv::bench::SalesFile file(FileSize());
    return file;
}

using kv::bench::BindSales;

void BM_ParserCSVRowsAndUploadJson(benchmark::State& state)
{
    const auto& path = File().Path();
    size_t rows = 0;
    size_t jsonBytes = 0;
    std::vector<char> poolBuffer(16u << 20);
    // 0: parsed rows only; 1: rows and their JSON objects in batches of
    // 1000; 2: also each batch's upload body (compact text converted to UTF-8).
    const bool withJson = state.range(0) >= 1;
    const bool withBody = state.range(0) >= 2;
    for (auto _ : state) {
        CParserCSV parser;
        BindSales(*parser.GetCSVBinder());
        if (!parser.Open(path.wstring())) {
            state.SkipWithError("open failed");
            return;
        }
        rows = 0;
        jsonBytes = 0;
        // One batch of up to 1000 row objects at a time, its values taken
        // from a pool that is emptied after each post and keeps its first
        // block, so the batches reuse the same memory.
        rapidjson::MemoryPoolAllocator<> pool(poolBuffer.data(), poolBuffer.size());
        auto batch = std::make_unique<rapidjson::Document>(&pool);
        batch->SetArray();
        auto post = [&] {
            if (withBody) {
                // The body as the upload makes it.
                std::string body = MakeUploadBody(*batch);
                jsonBytes += body.size();
                benchmark::DoNotOptimize(body.data());
            }
            batch.reset();
            pool.Clear();
            batch = std::make_unique<rapidjson::Document>(&pool);
            batch->SetArray();
        };
        CParserRow* row = nullptr;
        while (parser.ReadRow(&row)) {
            if (withJson)
                row->ToJson(*batch);
            delete row;
            if (++rows % 1000 == 0)
                post();
        }
        if (batch->Size())
            post();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["json_MB"] = static_cast<double>(jsonBytes) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}

// A file of 4 MiB lines that are the file's fault: 2 MiB of blanks, a text,
// then 2 MiB of LFs alone in a CR LF file (each line fails at once, so one
// line is read), beside a file of the same size in ordinary rows.
// Arg 0: the ordinary rows (the reference); 1: the blank-prefixed line.
void BM_ParserCSVLineOfBlanksAndLineFeeds(benchmark::State& state)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "kv_bench_blank_lf.csv";
    std::string text = "H;V\r\n";
    if (state.range(0) == 0) {
        while (text.size() < (size_t(4) << 20))
            text += "0000001;vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv\r\n";
    } else {
        text.append(size_t(2) << 20, ' ');
        text += "x";
        text.append((size_t(2) << 20) - 16, '\n');
        text += "\r\n";
    }
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    for (auto _ : state) {
        CParserCSV parser;
        BindSales(*parser.GetCSVBinder());
        parser.GetCSVBinder()->HeaderLine = 0;
        parser.GetCSVBinder()->FirstDataLine = 1;
        if (!parser.Open(path.wstring())) {
            state.SkipWithError("open failed");
            break;
        }
        CParserRow* row = nullptr;
        while (parser.ReadRow(&row))
            delete row;
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// The sales file of 64 MiB read into parsed rows with its CR LF rows as
// written (the reference), beside the same rows with each line end LF or CR
// LF at random (a file several tools appended to) and beside an LF header
// over CR LF rows. Arg 0: the plain file; 1: mixed; 2: the LF header.
void BM_ParserCSVMixedLineEnds(benchmark::State& state)
{
    static kv::bench::SalesFile plain(size_t(64) << 20);
    const std::filesystem::path mixedPath = plain.Path().parent_path() / "mixed.csv";
    std::filesystem::path path = plain.Path();
    if (state.range(0) > 0) {
        std::FILE* in = std::fopen(plain.Path().c_str(), "rb");
        std::string text;
        char block[1 << 16];
        for (size_t got; in && (got = std::fread(block, 1, sizeof block, in)) > 0;)
            text.append(block, got);
        if (in)
            std::fclose(in);
        std::string out;
        out.reserve(text.size());
        uint32_t random = 12345;
        bool first = true;
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find("\r\n", at);
            const size_t stop = end == std::string::npos ? text.size() : end;
            out.append(text, at, stop - at);
            if (end == std::string::npos)
                break;
            random = random * 1103515245u + 12345u;
            const bool lineFeed = state.range(0) == 1 ? (random >> 16) % 2 == 0 : first;
            out += lineFeed ? "\n" : "\r\n";
            first = false;
            at = end + 2;
        }
        if (std::FILE* f = std::fopen(mixedPath.c_str(), "wb")) {
            std::fwrite(out.data(), 1, out.size(), f);
            std::fclose(f);
        }
        path = mixedPath;
    }
    size_t rows = 0;
    for (auto _ : state) {
        CParserCSV parser;
        BindSales(*parser.GetCSVBinder());
        if (!parser.Open(path.wstring())) {
            state.SkipWithError("open failed");
            break;
        }
        rows = 0;
        CParserRow* row = nullptr;
        while (parser.ReadRow(&row)) {
            delete row;
            ++rows;
        }
        if (parser.ReadFailed) {
            state.SkipWithError("read failed");
            break;
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
    std::filesystem::remove(mixedPath);
}

void BM_PythonCsvDictReader(benchmark::State& state)
{
    const auto& path = File().Path();
    std::string cmd = "python3 -c \"import csv,sys\n"
                      "n=0\n"
                      "with open(sys.argv[1], encoding='cp1251', newline='') as f:\n"
                      "    for row in csv.DictReader(f, delimiter=';'):\n"
                      "        n+=1\n"
                      "print(n)\" '" +
                      path.string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("python3 failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}

// The reference of the upload bodies: Python's csv module reading the file
// into dicts and json.dumps of each portion of 1000 rows encoded as UTF-8.
void BM_PythonCsvJsonDumps(benchmark::State& state)
{
    const auto& path = File().Path();
    std::string cmd = "python3 -c \"import csv,json,sys\n"
                      "n=0\n"
                      "out=0\n"
                      "batch=[]\n"
                      "with open(sys.argv[1], encoding='cp1251', newline='') as f:\n"
                      "    for row in csv.DictReader(f, delimiter=';'):\n"
                      "        batch.append(row)\n"
                      "        n+=1\n"
                      "        if len(batch)==1000:\n"
                      "            out+=len(json.dumps(batch, ensure_ascii=False).encode('utf-8'))\n"
                      "            batch=[]\n"
                      "if batch:\n"
                      "    out+=len(json.dumps(batch, ensure_ascii=False).encode('utf-8'))\n"
                      "print(n, out)\" '" +
                      path.string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("python3 failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}

void BM_IconvPipelineWc(benchmark::State& state)
{
    const auto& path = File().Path();
    std::string cmd = "iconv -f CP1251 -t UTF-8 '" + path.string() + "' | wc -l > /dev/null";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("iconv failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}

}  // namespace

BENCHMARK(BM_ParserCSVRowsAndUploadJson)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ParserCSVLineOfBlanksAndLineFeeds)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ParserCSVMixedLineEnds)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PythonCsvDictReader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PythonCsvJsonDumps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IconvPipelineWc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
