// A 100 MB Windows-1251 sales file read through the delimited-text loader
// into parsed rows and their upload JSON (batches of 1000 rows serialised and
// converted to UTF-8, as the upload sends them), beside Python's csv module
// reading the same file into dicts and beside `iconv | wc -l` over it.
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

#include "parser/ParserRow.h"
#include "parser/ParserTargetFields.h"
#include "parser/csv/ParserCSV.h"
#include "shared/TextConv.h"

namespace {

// 100 MB; KV_BENCH_FILE_MB sets another size (for profiling).
size_t FileSize()
{
    const char* mb = std::getenv("KV_BENCH_FILE_MB");
    return (mb && std::atoi(mb) > 0 ? static_cast<size_t>(std::atoi(mb)) : 100u) << 20;
}

const char* const kHeader[] = {"Код подразделения", "Код товара", "Код поставщика", "Количество",
                               "Дата документа", "Тип документа", "Цена продажи", "Номер документа прихода",
                               "Дата документа прихода", "Цена прихода"};

class SalesFile {
public:
    SalesFile()
    {
        char templ[] = "/tmp/kv_bench_parser_XXXXXX";
        if (!mkdtemp(templ))
            std::abort();
        m_dir = templ;
        m_path = m_dir / "sales.csv";
        std::FILE* f = std::fopen(m_path.c_str(), "wb");
        std::string header;
        for (size_t i = 0; i < std::size(kHeader); ++i) {
            if (i)
                header.push_back(';');
            header.append(WideToAnsi(Utf8ToWide(kHeader[i])));
        }
        header += "\r\n";
        std::fwrite(header.data(), 1, header.size(), f);
        const std::string docTypes[] = {WideToAnsi(L"Чек"), WideToAnsi(L"Накладная")};
        const std::string dept = WideToAnsi(L"Аптека-");
        const std::string supplier = WideToAnsi(L"ПОСТ-");
        const std::string invoice = WideToAnsi(L"ПН-");
        size_t written = header.size();
        std::string line;
        for (unsigned i = 0; written < FileSize(); ++i) {
            // A pharmacy's export is sorted by day: a few hundred sales a day.
            const unsigned day = i / 400;
            char date[16];
            std::snprintf(date, sizeof date, "%02u.%02u.2024", 10 + day % 18, 1 + day / 18 % 9);
            char numbers[160];
            std::snprintf(numbers, sizeof numbers, "%u;%llu;", 1 + i % 12, 4600000000000ULL + (i * 104729ULL) % 99999999ULL);
            line.assign(dept);
            line.append(numbers);
            line.append(supplier);
            std::snprintf(numbers, sizeof numbers, "%u;%u;%s;", 1 + i % 40, 1 + i % 9, date);
            line.append(numbers);
            line.append(docTypes[i % 2]);
            std::snprintf(numbers, sizeof numbers, ";%u,%u;", 10 + i % 2000, 10 + i % 90);
            line.append(numbers);
            line.append(invoice);
            // The incoming invoice of the goods sold, some days earlier.
            const unsigned invoiceDay = day > 3 + i % 5 ? day - 3 - i % 5 : 0;
            std::snprintf(numbers, sizeof numbers, "%u;%02u.%02u.2024;%u,%u\r\n", i % 100000, 10 + invoiceDay % 18,
                          1 + invoiceDay / 18 % 9, 8 + i % 1500, 10 + i % 90);
            line.append(numbers);
            std::fwrite(line.data(), 1, line.size(), f);
            written += line.size();
        }
        std::fclose(f);
    }
    ~SalesFile() { std::filesystem::remove_all(m_dir); }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_dir;
    std::filesystem::path m_path;
};

SalesFile& File()
{
    static SalesFile file;
    return file;
}

void BindSales(CParserCSVBinder& b)
{
    b.SetTextDelimiter(";");
    b.HeaderLine = 0;
    b.FirstDataLine = 1;
    b.SetSourceEncodeCode(1251);
    int number = 0;
    for (const auto& f : SelectTargetFields(MakeTargetFields(0), 0)) {
        auto* c = new CParserCSVBinderOneColumn;
        ApplyTargetField(f, *c);
        c->SourceName = WideToAnsi(f.Label);
        c->Number = number++;
        b.AppendColumn(c);
    }
    // Two labels read "Дата документа..." and "Цена ...": the header names
    // of the file decide.
    const auto& cols = b.Columns;
    for (size_t i = 0; i < cols.size() && i < std::size(kHeader); ++i)
        cols[i]->SourceName = WideToAnsi(Utf8ToWide(kHeader[i]));
}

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
        rapidjson::StringBuffer out;
        auto post = [&] {
            if (withBody) {
                out.Clear();
                rapidjson::Writer<rapidjson::StringBuffer> writer(out);
                batch->Accept(writer);
                std::string body = AnsiToUtf8(std::string(out.GetString(), out.GetSize()));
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
BENCHMARK(BM_PythonCsvDictReader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IconvPipelineWc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
