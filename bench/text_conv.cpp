// AnsiToWide and WideToUtf8 on Russian text, beside iconv converting the same
// buffers.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "shared/TextConv.h"

namespace {

std::string MakeAnsiText()
{
    std::string line = WideToAnsi(L"Аптека №5; Анальгин таб. 500мг №10; 12,50; 3; 17.11.2026\n", 1251);
    std::string text;
    while (text.size() < (1 << 20))
        text += line;
    return text;
}

void BM_AnsiToWide(benchmark::State& state)
{
    const std::string text = MakeAnsiText();
    for (auto _ : state)
        benchmark::DoNotOptimize(CodePageToWide(text, 1251));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_IconvCp1251ToWchar(benchmark::State& state)
{
    const std::string text = MakeAnsiText();
    iconv_t cd = iconv_open("WCHAR_T", "CP1251");
    std::wstring out(text.size(), L'\0');
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(text.data());
        size_t inLeft = text.size();
        char* o = reinterpret_cast<char*>(out.data());
        size_t outLeft = out.size() * sizeof(wchar_t);
        iconv(cd, &in, &inLeft, &o, &outLeft);
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_WideToUtf8(benchmark::State& state)
{
    const std::wstring wide = CodePageToWide(MakeAnsiText(), 1251);
    for (auto _ : state)
        benchmark::DoNotOptimize(WideToUtf8(wide));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wide.size()));
}

void BM_IconvWcharToUtf8(benchmark::State& state)
{
    const std::wstring wide = CodePageToWide(MakeAnsiText(), 1251);
    iconv_t cd = iconv_open("UTF-8", "WCHAR_T");
    std::string out(wide.size() * 4, '\0');
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(wide.data()));
        size_t inLeft = wide.size() * sizeof(wchar_t);
        char* o = out.data();
        size_t outLeft = out.size();
        iconv(cd, &in, &inLeft, &o, &outLeft);
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wide.size()));
}

}  // namespace

BENCHMARK(BM_AnsiToWide);
BENCHMARK(BM_IconvCp1251ToWchar);
BENCHMARK(BM_WideToUtf8);
BENCHMARK(BM_IconvWcharToUtf8);
BENCHMARK_MAIN();
