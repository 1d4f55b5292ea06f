// The text conversions beside iconv converting the same buffers, on two kinds
// of text of about 1 MiB each: ASCII-heavy (portal JSON rows with a Russian
// name now and then) and Cyrillic-heavy (Russian prose and goods names).
// The first argument of each benchmark picks the text: 0 ASCII-heavy, 1
// Cyrillic; the second one, where there is one, the vector instructions our
// routine may use: 0 plain C++, 1 SSE2, 2 SSSE3 (the default: the best the
// processor has).
//
// Throughput counts units of the input: characters of wide text, bytes of
// narrow and UTF-8 text. Each pair (ours, iconv) converts the same input, so
// their figures compare directly.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "LevelLimit.h"
#include "shared/TextConv.h"

namespace {

const std::wstring& Text(int64_t kind)
{
    static const std::wstring texts[2] = {
        [] {
            std::wstring text;
            for (int i = 0; text.size() < (1u << 20); ++i)
                text += L"{\"ID\":" + std::to_wstring(100000 + i) + L",\"GUID\":\"6F1C2B8E-4D7A-4E93-B5A0-" +
                        std::to_wstring(100000000000LL + i) + L"\",\"INN\":\"7701234567\",\"Price\":12.50," +
                        (i % 4 == 0 ? L"\"Name\":\"Анальгин таб. 500мг №10\"}," : L"\"Name\":\"Aspirin 500 mg\"},");
            return text;
        }(),
        [] {
            std::wstring text;
            while (text.size() < (1u << 20))
                text += L"Съешь же ещё этих мягких французских булок, да выпей чаю. "
                        L"Аптека №5; Анальгин таб. 500мг №10; Ёлка.\n";
            return text;
        }(),
    };
    return texts[kind];
}

const std::string& AnsiText(int64_t kind)
{
    static const std::string texts[2] = {WideToAnsi(Text(0), 1251), WideToAnsi(Text(1), 1251)};
    return texts[kind];
}

const std::string& Utf8Text(int64_t kind)
{
    static const std::string texts[2] = {WideToUtf8(Text(0)), WideToUtf8(Text(1))};
    return texts[kind];
}

void SetUnits(benchmark::State& state, size_t units)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * units));
}


// Converts the whole input with one iconv descriptor per run into a buffer
// large enough for any result.
void IconvRun(benchmark::State& state, const char* to, const char* from, const char* in, size_t inSize,
              size_t outSize)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    std::string out(outSize, '\0');
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* inp = const_cast<char*>(in);
        size_t inLeft = inSize;
        char* o = out.data();
        size_t outLeft = out.size();
        iconv(cd, &inp, &inLeft, &o, &outLeft);
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
}

void BM_AnsiToWide(benchmark::State& state)
{
    const std::string& text = AnsiText(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(CodePageToWide(text, 1251));
    SetUnits(state, text.size());
}

void BM_IconvCp1251ToWchar(benchmark::State& state)
{
    const std::string& text = AnsiText(state.range(0));
    IconvRun(state, "WCHAR_T", "CP1251", text.data(), text.size(), text.size() * sizeof(wchar_t));
    SetUnits(state, text.size());
}

void BM_WideToUtf8(benchmark::State& state)
{
    const std::wstring& wide = Text(state.range(0));
    const LevelLimit limit(state, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(WideToUtf8(wide));
    SetUnits(state, wide.size());
}

// Units of the input one by one: what iconv does for wide text as well.
void BM_Utf8FromWide(benchmark::State& state)
{
    const std::wstring& wide = Text(state.range(0));
    const LevelLimit limit(state, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(Utf8FromWide(wide));
    SetUnits(state, wide.size());
}

void BM_IconvWcharToUtf8(benchmark::State& state)
{
    const std::wstring& wide = Text(state.range(0));
    IconvRun(state, "UTF-8", "WCHAR_T", reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t),
             wide.size() * 4);
    SetUnits(state, wide.size());
}

void BM_Utf8ToWide(benchmark::State& state)
{
    const std::string& text = Utf8Text(state.range(0));
    const LevelLimit limit(state, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(Utf8ToWide(text));
    SetUnits(state, text.size());
}

void BM_IconvUtf8ToWchar(benchmark::State& state)
{
    const std::string& text = Utf8Text(state.range(0));
    IconvRun(state, "WCHAR_T", "UTF-8", text.data(), text.size(), text.size() * sizeof(wchar_t));
    SetUnits(state, text.size());
}

void BM_AnsiToUtf8(benchmark::State& state)
{
    const std::string& text = AnsiText(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(AnsiToUtf8(text));
    SetUnits(state, text.size());
}

void BM_IconvCp1251ToUtf8(benchmark::State& state)
{
    const std::string& text = AnsiText(state.range(0));
    IconvRun(state, "UTF-8", "CP1251", text.data(), text.size(), text.size() * 3);
    SetUnits(state, text.size());
}

void BM_Utf8ToAnsi(benchmark::State& state)
{
    const std::string& text = Utf8Text(state.range(0));
    const LevelLimit limit(state, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(Utf8ToAnsi(text));
    SetUnits(state, text.size());
}

void BM_IconvUtf8ToCp1251(benchmark::State& state)
{
    const std::string& text = Utf8Text(state.range(0));
    IconvRun(state, "CP1251", "UTF-8", text.data(), text.size(), text.size());
    SetUnits(state, text.size());
}

}  // namespace

BENCHMARK(BM_AnsiToWide)->Arg(0)->Arg(1);
BENCHMARK(BM_IconvCp1251ToWchar)->Arg(0)->Arg(1);
BENCHMARK(BM_WideToUtf8)->ArgsProduct({{0, 1}, {0, 1, 2}});
BENCHMARK(BM_Utf8FromWide)->ArgsProduct({{0, 1}, {0, 1, 2}});
BENCHMARK(BM_IconvWcharToUtf8)->Arg(0)->Arg(1);
BENCHMARK(BM_Utf8ToWide)->ArgsProduct({{0, 1}, {0, 1, 2}});
BENCHMARK(BM_IconvUtf8ToWchar)->Arg(0)->Arg(1);
BENCHMARK(BM_AnsiToUtf8)->Arg(0)->Arg(1);
BENCHMARK(BM_IconvCp1251ToUtf8)->Arg(0)->Arg(1);
BENCHMARK(BM_Utf8ToAnsi)->ArgsProduct({{0, 1}, {0, 1, 2}});
BENCHMARK(BM_IconvUtf8ToCp1251)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
