// Reading a 100 MB Windows-1251 sales file line by line with CTextFileStream,
// beside `iconv -f CP1251 -t UTF-8 | wc -l` on the same file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shared/TextConv.h"
#include "shared/TextFileStream.h"

namespace {

constexpr size_t kFileSize = 100u << 20;

class SalesFile {
public:
    SalesFile()
    {
        // mkdtemp needs the six X at the end of the pattern and writes the chosen name over them
        // in place, so the string passed must be writable and holds the real folder name
        // afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "kv-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        m_dir = pattern;
        m_path = m_dir / "sales.csv";
        std::ofstream out(m_path, std::ios::binary);
        std::string chunk;
        // Builds whole CRLF rows until the block reaches 1 MiB. The row number varies the fields:
        // row 100 gets 3 (100 % 97), 4600000000100 and 2 (100 % 7).
        for (int i = 0; chunk.size() < (1u << 20); ++i) {
            chunk += WideToAnsi(L"Аптека №" + std::to_wstring(i % 97) + L";Анальгин таб. 500мг №10;" +
                                    std::to_wstring(4600000000000LL + i) + L";12,50;" + std::to_wstring(i % 7) +
                                    L";17.11.2026;ООО \"Фармация\"",
                                1251);
            chunk += "\r\n";
        }
        size_t lines = 0;
        for (char c : chunk)
            lines += c == '\n';
        // Only whole blocks are written, so the file ends on a complete line and never exceeds
        // kFileSize. A block even one byte over 1 MiB fits 99 times, not 100.
        while (m_size + chunk.size() <= kFileSize) {
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            m_size += chunk.size();
            m_lines += lines;
        }
    }
    ~SalesFile() { std::filesystem::remove_all(m_dir); }

    const std::filesystem::path& path() const { return m_path; }
    size_t size() const { return m_size; }
    size_t lines() const { return m_lines; }

private:
    std::filesystem::path m_dir;
    std::filesystem::path m_path;
    size_t m_size = 0;
    size_t m_lines = 0;
};

const SalesFile& File()
{
    // Built on the first call and shared by the benchmarks. They call File() before their timed
    // loops, so writing the file is not measured; the folder is removed at exit.
    static SalesFile file;
    return file;
}

void BM_TextFileStreamWideLines(benchmark::State& state)
{
    const SalesFile& file = File();
    for (auto _ : state) {
        // Opening the stream is inside the loop, so its cost counts in each iteration.
        CTextFileStream text(Utf8ToWide(file.path().string()), 2, 1251);
        std::wstring line;
        size_t lines = 0;
        while (text.ReadLine(line)) {
            benchmark::DoNotOptimize(line.data());
            ++lines;
        }
        if (lines != file.lines())
            state.SkipWithError("wrong line count");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

void BM_TextFileStreamAnsiLines(benchmark::State& state)
{
    const SalesFile& file = File();
    for (auto _ : state) {
        CTextFileStream text(Utf8ToWide(file.path().string()), 2, 1251);
        std::string line;
        size_t lines = 0;
        // The end is tested before each read here, while the wide variant relies on the result of
        // ReadLine. Both must arrive at the same line count.
        while (!text.IsEOF()) {
            text.ReadLineA(line);
            benchmark::DoNotOptimize(line.data());
            ++lines;
        }
        if (lines != file.lines())
            state.SkipWithError("wrong line count");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

void BM_IconvPipeline(benchmark::State& state)
{
    const SalesFile& file = File();
    const std::string command = "iconv -f CP1251 -t UTF-8 '" + file.path().string() + "' | wc -l";
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) {
            state.SkipWithError("popen failed");
            // SkipWithError does not leave a range-based loop by itself; without the break, fread
            // would get a null pipe.
            break;
        }
        char out[64] = {};
        size_t got = fread(out, 1, sizeof(out) - 1, pipe);
        pclose(pipe);
        // Output without a number parses as 0 and so fails the comparison.
        if (std::strtoull(std::string(out, got).c_str(), nullptr, 10) != file.lines())
            state.SkipWithError("wrong line count");
    }
    // The rate counts input bytes, not the longer UTF-8 output, which keeps it comparable with the
    // stream benchmarks.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

}  // namespace

BENCHMARK(BM_TextFileStreamWideLines)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TextFileStreamAnsiLines)->Unit(benchmark::kMillisecond)->Iterations(5);
// The work runs in child processes, whose CPU time is not charged to this one, so the rate is
// taken from wall time.
BENCHMARK(BM_IconvPipeline)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_MAIN();
