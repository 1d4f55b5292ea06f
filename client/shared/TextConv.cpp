#include "shared/TextConv.h"

#include "platform/Utf8.h"
#include "platform/VectorLevel.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace {

using kv::platform::GetVectorLevel;
using kv::platform::VectorLevel;

std::atomic<unsigned> g_ansiCodePage{1251};

constexpr wchar_t kReplacement = 0xFFFD;

unsigned ResolveCodePage(unsigned codePage)
{
    if (codePage == CP_ACP)
        return g_ansiCodePage.load(std::memory_order_relaxed);
    if (codePage == CP_OEMCP)
        return 866;
    return codePage;
}

std::string IconvName(unsigned codePage)
{
    switch (codePage) {
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 28591: return "ISO-8859-1";
    case 28595: return "ISO-8859-5";
    case 54936: return "GB18030";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    default: return "CP" + std::to_string(codePage);
    }
}

struct IconvHandle {
    iconv_t cd;
    IconvHandle(const std::string& to, const std::string& from) : cd(iconv_open(to.c_str(), from.c_str())) {}
    ~IconvHandle()
    {
        if (ok())
            iconv_close(cd);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// One code page's tables. Single-byte pages (1251, 866 and the like) convert
// through a byte table and a reverse table; other pages go through iconv.
struct CodePage {
    unsigned number = 0;
    bool known = false;
    bool singleByte = false;
    bool asciiAsItself = false;  // bytes below 80 are the ASCII characters
    wchar_t toWide[256] = {};
    std::vector<int16_t> fromWide;  // index: BMP code point; -1 unmapped

    explicit CodePage(unsigned cp) : number(cp)
    {
        IconvHandle cd("WCHAR_T", IconvName(cp));
        if (!cd.ok())
            return;
        known = true;
        singleByte = true;
        for (int b = 0; b < 256 && singleByte; ++b) {
            iconv(cd.cd, nullptr, nullptr, nullptr, nullptr);
            char in = static_cast<char>(b);
            char* inp = &in;
            size_t inLeft = 1;
            wchar_t out[4] = {};
            char* outp = reinterpret_cast<char*>(out);
            size_t outLeft = sizeof(out);
            size_t r = iconv(cd.cd, &inp, &inLeft, &outp, &outLeft);
            size_t produced = (sizeof(out) - outLeft) / sizeof(wchar_t);
            if (r != static_cast<size_t>(-1) && produced == 1) {
                toWide[b] = out[0];
            } else if (r == static_cast<size_t>(-1) && errno == EILSEQ) {
                // A byte the page leaves undefined keeps its own value, so
                // any byte sequence survives a round trip.
                toWide[b] = static_cast<wchar_t>(b);
            } else {
                singleByte = false;  // a lead byte of a multi-byte page
            }
        }
        if (!singleByte)
            return;
        asciiAsItself = true;
        for (int b = 0; b < 0x80; ++b)
            asciiAsItself = asciiAsItself && toWide[b] == static_cast<wchar_t>(b);
        fromWide.assign(0x10000, -1);
        for (int b = 255; b >= 0; --b) {
            auto w = static_cast<uint32_t>(toWide[b]);
            if (w < 0x10000)
                fromWide[w] = static_cast<int16_t>(b);
        }
    }
};

const CodePage* FindCodePage(unsigned codePage)
{
    static const CodePage cp1251(1251);
    static const CodePage cp866(866);
    if (codePage == 1251)
        return &cp1251;
    if (codePage == 866)
        return &cp866;
    static std::mutex mutex;
    static std::map<unsigned, std::unique_ptr<CodePage>> pages;
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = pages[codePage];
    if (!slot)
        slot = std::make_unique<CodePage>(codePage);
    return slot.get();
}

// Conversion through an open converter, from its initial state; bad input
// is replaced and skipped. Gives the number of replacements.
template <typename OutChar>
size_t IconvRun(iconv_t cd, const char* in, size_t inSize, size_t inUnit, const OutChar* replacement,
                std::basic_string<OutChar>& result)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    size_t replaced = 0;
    char* inp = const_cast<char*>(in);
    size_t inLeft = inSize;
    char buf[4096];
    while (inLeft > 0) {
        char* outp = buf;
        size_t outLeft = sizeof(buf);
        size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        size_t produced = sizeof(buf) - outLeft;
        result.append(reinterpret_cast<const OutChar*>(buf), produced / sizeof(OutChar));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL: replace one input unit and go on.
            result.append(replacement);
            ++replaced;
            size_t skip = std::min(inLeft, inUnit);
            inp += skip;
            inLeft -= skip;
        }
    }
    return replaced;
}

// Generic iconv conversion; bad input is replaced and skipped.
template <typename OutChar>
std::basic_string<OutChar> IconvConvert(const char* in, size_t inSize, size_t inUnit, const std::string& to,
                                        const std::string& from, const OutChar* replacement, bool& failed)
{
    std::basic_string<OutChar> result;
    IconvHandle cd(to, from);
    if (!cd.ok()) {
        failed = true;
        return result;
    }
    IconvRun(cd.cd, in, inSize, inUnit, replacement, result);
    return result;
}

std::wstring NarrowToWide(const char* text, size_t size, unsigned codePage)
{
    codePage = ResolveCodePage(codePage);
    if (codePage == CP_UTF8)
        return Utf8ToWide(std::string(text, size));
    const CodePage* cp = FindCodePage(codePage);
    if (!cp->known)
        return {};
    if (cp->singleByte) {
        std::wstring out(size, L'\0');
        for (size_t i = 0; i < size; ++i)
            out[i] = cp->toWide[static_cast<unsigned char>(text[i])];
        return out;
    }
    static const wchar_t repl[] = {kReplacement, 0};
    bool failed = false;
    std::wstring out = IconvConvert<wchar_t>(text, size, 1, "WCHAR_T", IconvName(codePage), repl, failed);
    return failed ? std::wstring() : out;
}

std::string WideToNarrow(const wchar_t* text, size_t size, unsigned codePage)
{
    codePage = ResolveCodePage(codePage);
    if (codePage == CP_UTF8)
        return WideToUtf8(std::wstring(text, size));
    const CodePage* cp = FindCodePage(codePage);
    if (!cp->known)
        return {};
    if (cp->singleByte) {
        std::string out(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            auto w = static_cast<uint32_t>(text[i]);
            int b = w < 0x10000 ? cp->fromWide[w] : -1;
            out[i] = b >= 0 ? static_cast<char>(b) : '?';
        }
        return out;
    }
    bool failed = false;
    std::string out = IconvConvert<char>(reinterpret_cast<const char*>(text), size * sizeof(wchar_t),
                                         sizeof(wchar_t), IconvName(codePage), "WCHAR_T", "?", failed);
    return failed ? std::string() : out;
}

size_t ZeroTerminatedLength(const std::string& s)
{
    return std::strlen(s.c_str());
}

size_t ZeroTerminatedLength(const std::wstring& s)
{
    return std::char_traits<wchar_t>::length(s.c_str());
}

bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

uint64_t LoadWord(const void* p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// One character of UTF-8 at s[i], i < n: returns the position after it.
// Malformed input gives U+FFFD for the longest valid beginning of a sequence,
// or for one byte that starts none.
size_t DecodeUtf8Char(const unsigned char* s, size_t n, size_t i, uint32_t& out)
{
    const unsigned char b = s[i];
    if (b < 0x80) {
        out = b;
        return i + 1;
    }
    int extra;
    uint32_t c;
    uint32_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        extra = 1;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        extra = 2;
        c = b & 0x0F;
        if (b == 0xE0)
            lo = 0xA0;
        else if (b == 0xED)
            hi = 0x9F;  // no encoded surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        extra = 3;
        c = b & 0x07;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F;
    } else {
        out = kReplacement;
        return i + 1;
    }
    size_t j = i + 1;
    for (int k = 0; k < extra; ++k, ++j) {
        if (j >= n) {
            out = kReplacement;
            return j;
        }
        const unsigned char cb = s[j];
        const uint32_t l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
        if (cb < l || cb > h) {
            // The maximal valid prefix is replaced by one character.
            out = kReplacement;
            return j;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    out = c;
    return j;
}

// UTF-8 decoding goes in runs of blocks of sixteen bytes while the blocks
// hold only ASCII and two-byte sequences (Russian text); the rest of the
// text goes a character at a time (DecodeUtf8Step). The blocks need
// seventeen readable bytes (a lead byte at the end of a block looks at the
// next one) and write up to sixteen characters at the place of the next
// character, which lies no further than the next byte: output of one
// character a byte of input has room for that.
constexpr size_t kBlockReach = 17;

// A character (or eight ASCII bytes) at s[i], i < n, written at o through map;
// returns the position after it and moves o on. map must give ASCII as
// itself.
template <typename OutChar, typename Map>
size_t DecodeUtf8Step(const unsigned char* s, size_t n, size_t i, OutChar*& o, Map map)
{
    const unsigned b = s[i];
    if (b < 0x80) {
        if (n - i >= 8 && !(LoadWord(s + i) & kHighBits)) {
            for (size_t k = 0; k < 8; ++k)
                o[k] = static_cast<OutChar>(s[i + k]);
            o += 8;
            return i + 8;
        }
        *o++ = static_cast<OutChar>(b);
        return i + 1;
    }
    if (b - 0xC2 < 0x1E && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
        *o++ = map(((b & 0x1F) << 6) | (s[i + 1] & 0x3Fu));
        return i + 2;
    }
    uint32_t c;
    i = DecodeUtf8Char(s, n, i, c);
    *o++ = map(c);
    return i;
}

#if defined(__SSE2__)
// A block of sixteen bytes at s that holds only ASCII and two-byte
// sequences: the bytes, the lead bytes, a mask of the continuation bytes and
// the number of bytes taken (16, or 15 when a lead byte ends the block).
struct TwoByteBlock {
    __m128i bytes;
    __m128i isLead;
    unsigned cont;
    unsigned used;
};

bool ReadTwoByteBlock(const unsigned char* s, TwoByteBlock& block)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
    // As signed bytes continuation bytes (80-BF) lie below C0, two-byte lead
    // bytes (C2-DF) between C1 and E0.
    const __m128i isCont = _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xC0)));
    const __m128i isLead = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(0xC1))),
                                         _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xE0))));
    const auto cont = static_cast<unsigned>(_mm_movemask_epi8(isCont));
    const auto lead = static_cast<unsigned>(_mm_movemask_epi8(isLead));
    // Every byte is ASCII, a lead or a continuation, and exactly the bytes
    // after leads are continuations.
    if ((cont | lead) != high || cont != ((lead << 1) & 0xFFFF))
        return false;
    block = {v, isLead, cont, (lead & 0x8000) ? 15u : 16u};
    return true;
}

// The code points at the places of the block's bytes 0-7 (half 0) or 8-15
// (half 1), as 16-bit lanes: a lead byte's sequence, or the byte itself.
__m128i TwoBytePoints(const unsigned char* s, const TwoByteBlock& block, int half)
{
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1));
    const __m128i pairs = half == 0 ? _mm_unpacklo_epi8(block.bytes, next) : _mm_unpackhi_epi8(block.bytes, next);
    const __m128i leads =
        half == 0 ? _mm_unpacklo_epi8(block.isLead, block.isLead) : _mm_unpackhi_epi8(block.isLead, block.isLead);
    const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(pairs, _mm_set1_epi16(0x1F)), 6),
                                     _mm_and_si128(_mm_srli_epi16(pairs, 8), _mm_set1_epi16(0x3F)));
    const __m128i one = _mm_and_si128(pairs, _mm_set1_epi16(0xFF));
    return _mm_or_si128(_mm_and_si128(leads, two), _mm_andnot_si128(leads, one));
}

bool IsAscii16(const unsigned char* s)
{
    return _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))) == 0;
}

// Sixteen ASCII bytes at s as characters at o.
void WidenAscii16(const unsigned char* s, wchar_t* o)
{
    static_assert(sizeof(wchar_t) == 4, "wide text holds one code point a unit");
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    auto* out = reinterpret_cast<__m128i*>(o);
    _mm_storeu_si128(out, _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(hi, zero));
}

void WidenAscii16(const unsigned char* s, char* o)
{
    std::memcpy(o, s, 16);
}

// A run of blocks (see kBlockReach) at s, n bytes: returns the bytes taken
// and moves o on. Each code point of a block is written at the place of its
// character; a continuation byte's value goes to the place of the next
// character and is overwritten by it, as the bytes are written in order.
template <typename OutChar, typename Map>
size_t DecodeRunSse2(const unsigned char* s, size_t n, OutChar*& out, Map map)
{
    OutChar* o = out;
    size_t i = 0;
    while (n - i >= kBlockReach) {
        if (IsAscii16(s + i)) {
            WidenAscii16(s + i, o);
            o += 16;
            i += 16;
            continue;
        }
        TwoByteBlock block;
        if (!ReadTwoByteBlock(s + i, block))
            break;
        // The place of each byte's character: the characters that begin
        // before it.
        const __m128i begins = _mm_add_epi8(_mm_cmplt_epi8(block.bytes, _mm_set1_epi8(static_cast<char>(0xC0))),
                                            _mm_set1_epi8(1));
        __m128i sum = _mm_add_epi8(begins, _mm_slli_si128(begins, 1));
        sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 2));
        sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 4));
        sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 8));
        alignas(16) uint8_t places[16];
        alignas(16) uint16_t points[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(places), _mm_sub_epi8(sum, begins));
        _mm_store_si128(reinterpret_cast<__m128i*>(points), TwoBytePoints(s + i, block, 0));
        _mm_store_si128(reinterpret_cast<__m128i*>(points + 8), TwoBytePoints(s + i, block, 1));
        for (unsigned k = 0; k < block.used; ++k)
            o[places[k]] = map(points[k]);
        o += places[block.used - 1] + ((~block.cont >> (block.used - 1)) & 1);
        i += block.used;
    }
    out = o;
    return i;
}

// For each set of lanes among eight 16-bit lanes (bit k: lane k), the
// shuffle that packs those lanes together, and their number.
struct LaneShuffles {
    uint8_t index[256][16] = {};
    uint8_t size[256] = {};
    constexpr LaneShuffles()
    {
        for (unsigned m = 0; m < 256; ++m) {
            unsigned k = 0;
            for (unsigned lane = 0; lane < 8; ++lane) {
                if ((m >> lane) & 1) {
                    index[m][2 * k] = static_cast<uint8_t>(2 * lane);
                    index[m][2 * k + 1] = static_cast<uint8_t>(2 * lane + 1);
                    ++k;
                }
            }
            size[m] = static_cast<uint8_t>(k);
            for (unsigned b = 2 * k; b < 16; ++b)
                index[m][b] = 0x80;  // a zero byte
        }
    }
};
constexpr LaneShuffles kLaneShuffles;

// DecodeRunSse2 into wide text, each half block's code points packed by one
// byte shuffle (eight characters are stored, as many count).
__attribute__((target("ssse3"))) size_t DecodeRunSsse3(const unsigned char* s, size_t n, wchar_t*& out)
{
    wchar_t* o = out;
    size_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    while (n - i >= kBlockReach) {
        if (IsAscii16(s + i)) {
            WidenAscii16(s + i, o);
            o += 16;
            i += 16;
            continue;
        }
        TwoByteBlock block;
        if (!ReadTwoByteBlock(s + i, block))
            break;
        const unsigned begins = ~block.cont & ((1u << block.used) - 1);
        for (int half = 0; half < 2; ++half) {
            const unsigned mask = (begins >> (8 * half)) & 0xFF;
            const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLaneShuffles.index[mask]));
            const __m128i packed = _mm_shuffle_epi8(TwoBytePoints(s + i, block, half), shuffle);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(packed, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4), _mm_unpackhi_epi16(packed, zero));
            o += kLaneShuffles.size[mask];
        }
        i += block.used;
    }
    out = o;
    return i;
}
#endif

// UTF-8 into characters of any width, each code point passed through map
// (ASCII must stay itself); returns the number written, never more than n.
template <typename OutChar, typename Map>
size_t DecodeUtf8(const unsigned char* s, size_t n, OutChar* out, Map map)
{
    [[maybe_unused]] const VectorLevel level = GetVectorLevel();
    OutChar* o = out;
    size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        if (n - i >= kBlockReach && level != VectorLevel::Portable) {
            if constexpr (std::is_same_v<OutChar, wchar_t>)
                i += level == VectorLevel::Ssse3 ? DecodeRunSsse3(s + i, n - i, o) : DecodeRunSse2(s + i, n - i, o, map);
            else
                i += DecodeRunSse2(s + i, n - i, o, map);
        }
#endif
        // The block where a run stopped (or the last bytes) character by
        // character, up to the first one that is neither ASCII nor a
        // two-byte sequence; then the next run begins.
        for (const size_t stop = n - i < 16 ? n : i + 16; i < stop;) {
            const unsigned b = s[i];
            const bool other = b >= 0xE0 || (b >= 0x80 && b < 0xC2);
            i = DecodeUtf8Step(s, n, i, o, map);
            if (other)
                break;
        }
    }
    return static_cast<size_t>(o - out);
}

template <typename T>
T ReadNumber(const std::wstring& text)
{
    if (text.empty())
        return T{};
    std::istringstream in(WideToAnsi(text, CP_ACP));
    in.imbue(std::locale::classic());
    T value{};
    in >> value;
    if (in.fail())
        return T{};
    return value;
}

}  // namespace

void SetAnsiCodePage(unsigned codePage)
{
    if (codePage != CP_ACP && codePage != CP_OEMCP)
        g_ansiCodePage.store(codePage, std::memory_order_relaxed);
}

unsigned GetAnsiCodePage()
{
    return g_ansiCodePage.load(std::memory_order_relaxed);
}

unsigned GetOemCodePage()
{
    return 866;
}

std::wstring AnsiToWide(const std::string& text)
{
    return NarrowToWide(text.c_str(), ZeroTerminatedLength(text), CP_ACP);
}

std::wstring ToWideAnsi(const std::string& text)
{
    return AnsiToWide(text);
}

bool IsSingleByteCodePage(unsigned codePage)
{
    codePage = ResolveCodePage(codePage);
    if (codePage == CP_UTF8)
        return false;
    const CodePage* cp = FindCodePage(codePage);
    return cp->known && cp->singleByte;
}

CCodePageDecoder::CCodePageDecoder(unsigned codePage)
    : m_handle(iconv_open("WCHAR_T", IconvName(ResolveCodePage(codePage)).c_str()))
{
}

CCodePageDecoder::~CCodePageDecoder()
{
    if (IsOpen())
        iconv_close(static_cast<iconv_t>(m_handle));
}

bool CCodePageDecoder::IsOpen() const
{
    return m_handle != reinterpret_cast<void*>(-1);
}

bool CCodePageDecoder::Decode(const char* bytes, size_t size, std::wstring& out)
{
    out.clear();
    if (!IsOpen())
        return false;
    static const wchar_t repl[] = {kReplacement, 0};
    return IconvRun(static_cast<iconv_t>(m_handle), bytes, size, 1, repl, out) == 0;
}

std::wstring CodePageToWide(const std::string& text, unsigned codePage)
{
    return NarrowToWide(text.c_str(), ZeroTerminatedLength(text), codePage);
}

std::string WideToAnsi(const std::wstring& text, unsigned codePage)
{
    return WideToNarrow(text.c_str(), ZeroTerminatedLength(text), codePage);
}

std::string AnsiToOem866(const std::string& text)
{
    return WideToAnsi(AnsiToWide(text), 866);
}

std::string Oem866ToAnsi(const std::string& text)
{
    return WideToAnsi(CodePageToWide(text, 866), CP_ACP);
}

std::wstring Utf8ToWide(const std::string& text)
{
    // Never more characters than bytes: the text is written into its final
    // place and cut to its length.
    std::wstring out(text.size(), L'\0');
    const size_t size = DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data(),
                                   [](uint32_t c) { return static_cast<wchar_t>(c); });
    out.resize(size);
    return out;
}

std::string WideToUtf8(const std::wstring& text)
{
    return kv::platform::EncodeUtf8(text);
}

bool IsValidUtf8(const char* text, size_t size)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < size) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        uint32_t c = 0;
        const size_t next = DecodeUtf8Char(s, size, i, c);
        // U+FFFD stands for malformed bytes unless it was written itself.
        if (c == static_cast<uint32_t>(kReplacement) &&
            !(next - i == 3 && s[i] == 0xEF && s[i + 1] == 0xBF && s[i + 2] == 0xBD))
            return false;
        i = next;
    }
    return true;
}

std::string Utf8ToAnsi(const std::string& text)
{
    // A single-byte ANSI page is written straight from the UTF-8 text. The
    // way through wide text ends at the first zero unit, which only a zero
    // byte gives, so the text is read up to its first zero byte.
    const CodePage* cp = FindCodePage(ResolveCodePage(CP_ACP));
    if (!cp->known || !cp->singleByte || !cp->asciiAsItself)
        return WideToAnsi(Utf8ToWide(text), CP_ACP);
    const size_t size = ZeroTerminatedLength(text);
    std::string out(size, '\0');
    const std::vector<int16_t>& fromWide = cp->fromWide;
    out.resize(DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), size, out.data(), [&](uint32_t c) {
        const int b = c < 0x10000 ? fromWide[c] : -1;
        return b >= 0 ? static_cast<char>(b) : '?';
    }));
    return out;
}

namespace {

// The UTF-8 form of every byte of a single-byte page (ASCII as itself),
// made once per thread and page.
struct Utf8OfBytes {
    const CodePage* page = nullptr;
    char bytes[256][4] = {};
    unsigned char size[256] = {};
};

const Utf8OfBytes& Utf8OfBytesOf(const CodePage* cp)
{
    thread_local Utf8OfBytes table;
    if (table.page != cp) {
        for (int b = 0; b < 256; ++b) {
            std::string utf8;
            if (b < 0x80)
                utf8.push_back(static_cast<char>(b));
            else
                kv::platform::AppendUtf8(utf8, static_cast<uint32_t>(cp->toWide[b]));
            std::memcpy(table.bytes[b], utf8.data(), utf8.size());
            table.size[b] = static_cast<unsigned char>(utf8.size());
        }
        table.page = cp;
    }
    return table;
}

}  // namespace

std::string AnsiToUtf8(const std::string& text)
{
    // A single-byte ANSI page goes straight to UTF-8, without a wide copy:
    // upload bodies of several hundred kilobytes pass through here. The size
    // is counted first, so the text is written once into its final place;
    // words of eight ASCII bytes go over as they are, other words byte by
    // byte through the table.
    const CodePage* cp = FindCodePage(ResolveCodePage(CP_ACP));
    if (!cp->known || !cp->singleByte)
        return WideToUtf8(AnsiToWide(text));
    const Utf8OfBytes& utf8 = Utf8OfBytesOf(cp);
    const size_t size = ZeroTerminatedLength(text);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    size_t total = size;
    size_t i = 0;
    for (; i + 8 <= size; i += 8)
        if (LoadWord(text.data() + i) & kHighBits)
            for (size_t k = i; k < i + 8; ++k)
                total += utf8.size[in[k]] - 1u;
    for (; i < size; ++i)
        total += utf8.size[in[i]] - 1u;
    // Four bytes of room at the end: a byte is written as a whole table
    // entry and its size then says how much of it counts.
    std::string out(total + 4, '\0');
    char* o = out.data();
    i = 0;
    for (; i + 8 <= size; i += 8) {
        if (!(LoadWord(text.data() + i) & kHighBits)) {
            std::memcpy(o, in + i, 8);
            o += 8;
            continue;
        }
        for (size_t k = i; k < i + 8; ++k) {
            std::memcpy(o, utf8.bytes[in[k]], 4);
            o += utf8.size[in[k]];
        }
    }
    for (; i < size; ++i) {
        std::memcpy(o, utf8.bytes[in[i]], 4);
        o += utf8.size[in[i]];
    }
    out.resize(total);
    return out;
}

std::string Utf8FromWide(const std::wstring& text)
{
    return kv::platform::EncodeCesu8(text);
}

std::u16string WideToUtf16(const std::wstring& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto c = static_cast<uint32_t>(wc);
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else if (c <= 0x10FFFF) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(kReplacement));
        }
    }
    return out;
}

std::wstring Utf16ToWide(const char16_t* units, size_t count)
{
    std::wstring out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = units[i];
        if (IsHighSurrogate(c) && i + 1 < count && IsLowSurrogate(units[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        }
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

std::wstring Utf16ToWide(const std::u16string& text)
{
    return Utf16ToWide(text.data(), text.size());
}

std::vector<uint8_t> WideToUtf16LEBytes(const std::wstring& text)
{
    std::u16string units = WideToUtf16(text);
    std::vector<uint8_t> out(units.size() * 2);
    for (size_t i = 0; i < units.size(); ++i) {
        out[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
    return out;
}

std::wstring Utf16LEBytesToWide(const uint8_t* bytes, size_t size)
{
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return Utf16ToWide(units);
}

int WStringToInt(const std::wstring& text)
{
    return ReadNumber<int>(text);
}

double WStringToDouble(const std::wstring& text)
{
    return ReadNumber<double>(text);
}

long double WStringToLongDouble(const std::wstring& text)
{
    // Long double has the width of double in the stored formats.
    return static_cast<long double>(ReadNumber<double>(text));
}

wchar_t ToLowerChar(wchar_t wc)
{
    auto c = static_cast<uint32_t>(wc);
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? static_cast<wchar_t>(c + 32) : wc;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x410 && c <= 0x42F) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2))
        return static_cast<wchar_t>(c + 32);
    if (c >= 0x400 && c <= 0x40F)
        return static_cast<wchar_t>(c + 80);
    if (((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177) || (c >= 0x460 && c <= 0x481) ||
         (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) &&
        (c % 2 == 0))
        return static_cast<wchar_t>(c + 1);
    if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E) || (c >= 0x4C1 && c <= 0x4CE)) && (c % 2 == 1))
        return static_cast<wchar_t>(c + 1);
    if (c == 0x178)
        return static_cast<wchar_t>(0xFF);
    if (c == 0x4C0)
        return static_cast<wchar_t>(0x4CF);
    return wc;
}

wchar_t ToUpperChar(wchar_t wc)
{
    auto c = static_cast<uint32_t>(wc);
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') ? static_cast<wchar_t>(c - 32) : wc;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x430 && c <= 0x44F) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2))
        return static_cast<wchar_t>(c - 32);
    if (c >= 0x450 && c <= 0x45F)
        return static_cast<wchar_t>(c - 80);
    if (((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177) || (c >= 0x460 && c <= 0x481) ||
         (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) &&
        (c % 2 == 1))
        return static_cast<wchar_t>(c - 1);
    if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E) || (c >= 0x4C1 && c <= 0x4CE)) && (c % 2 == 0))
        return static_cast<wchar_t>(c - 1);
    if (c == 0xFF)
        return static_cast<wchar_t>(0x178);
    if (c == 0x4CF)
        return static_cast<wchar_t>(0x4C0);
    return wc;
}

std::wstring ToLowerW(std::wstring text)
{
    for (auto& c : text)
        c = ToLowerChar(c);
    return text;
}

std::wstring ToUpperW(std::wstring text)
{
    for (auto& c : text)
        c = ToUpperChar(c);
    return text;
}

namespace {

std::string ChangeCaseA(std::string text, wchar_t (*change)(wchar_t))
{
    const CodePage* cp = FindCodePage(ResolveCodePage(CP_ACP));
    if (!cp->known || !cp->singleByte) {
        std::wstring wide = CodePageToWide(text, CP_ACP);
        for (auto& c : wide)
            c = change(c);
        return WideToAnsi(wide, CP_ACP);
    }
    for (auto& ch : text) {
        auto w = static_cast<uint32_t>(change(cp->toWide[static_cast<unsigned char>(ch)]));
        int b = w < 0x10000 ? cp->fromWide[w] : -1;
        if (b >= 0)
            ch = static_cast<char>(b);
    }
    return text;
}

}  // namespace

std::string ToLowerA(std::string text)
{
    return ChangeCaseA(std::move(text), ToLowerChar);
}

std::string ToUpperA(std::string text)
{
    return ChangeCaseA(std::move(text), ToUpperChar);
}

std::string FormatHex8(uint32_t value)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4)
        text[static_cast<size_t>(i)] = kDigits[value & 0xF];
    return text;
}

void BytesToHex(const uint8_t* bytes, size_t count, std::string& out)
{
    static const char digits[] = "0123456789abcdef";
    out.assign(count * 2, '0');
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
}

std::string BytesToHex(const uint8_t* bytes, size_t count)
{
    std::string out;
    BytesToHex(bytes, count, out);
    return out;
}

void HexToBytes(const std::string& hex, uint8_t* out)
{
    for (size_t i = 0; i < hex.size(); i += 2) {
        // Each pair is read as a hex number: leading blanks skipped, reading
        // stops at the first character that is no hex digit.
        unsigned value = 0;
        size_t k = i, end = std::min(hex.size(), i + 2);
        while (k < end && (hex[k] == ' ' || hex[k] == '\t'))
            ++k;
        for (; k < end; ++k) {
            char c = hex[k];
            unsigned d;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                break;
            value = value * 16 + d;
        }
        out[i / 2] = static_cast<uint8_t>(value & 0xFF);
    }
}

std::string BytesToString(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> StringToBytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

namespace {

template <typename S>
std::vector<S> SplitAny(const S& text, const S& delimiter)
{
    std::vector<S> pieces;
    if (delimiter.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    size_t start = 0;
    for (;;) {
        size_t pos = text.find(delimiter, start);
        if (pos == S::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, pos - start));
        start = pos + delimiter.size();
    }
}

template <typename S>
void ReplaceCaseSensitive(S& text, const S& search, const S& replacement)
{
    if (search.empty())
        return;
    size_t pos = 0;
    while ((pos = text.find(search, pos)) != S::npos) {
        text.replace(pos, search.size(), replacement);
        pos += replacement.size();
    }
}

}  // namespace

std::string EscapeControlChars(const std::string& text)
{
    static const char kDigits[] = "0123456789ABCDEF";
    const auto isC1 = [](wchar_t c) { return c >= 0x80 && c <= 0x9F; };
    std::string out;
    out.reserve(text.size());
    bool high = false;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        } else {
            out += byte;
            high = high || c >= 0x80;
        }
    }
    if (!high)
        return out;
    // A code page may give C1 controls for some bytes (the ISO 8859 pages,
    // UTF-8, a byte Windows-1251 leaves undefined).
    const std::wstring wide = AnsiToWide(out);
    if (std::none_of(wide.begin(), wide.end(), isC1))
        return out;
    std::wstring escaped;
    escaped.reserve(wide.size() + 16);
    for (const wchar_t c : wide) {
        if (isC1(c)) {
            escaped += L"\\u00";
            escaped += static_cast<wchar_t>(kDigits[(c >> 4) & 15]);
            escaped += static_cast<wchar_t>(kDigits[c & 15]);
        } else {
            escaped += c;
        }
    }
    return WideToAnsi(escaped);
}

std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter)
{
    return SplitAny(text, delimiter);
}

std::vector<std::wstring> SplitWString(const std::wstring& text, const std::wstring& delimiter)
{
    return SplitAny(text, delimiter);
}

void ReplaceAllA(std::string& text, const std::string& search, const std::string& replacement)
{
    ReplaceCaseSensitive(text, search, replacement);
}

void ReplaceAll(std::wstring& text, const std::wstring& search, const std::wstring& replacement, bool caseSensitive)
{
    if (caseSensitive) {
        ReplaceCaseSensitive(text, search, replacement);
        return;
    }
    if (search.empty())
        return;
    // Every match of the original text is replaced once, left to right; the
    // search goes on after the inserted replacement, so a replacement that
    // holds the search string in some letter case is not replaced again.
    // Lower-casing maps each character to one character, so positions in
    // the lowered text are positions in the text.
    const std::wstring needle = ToLowerW(search);
    const std::wstring lowered = ToLowerW(text);
    std::wstring out;
    size_t from = 0;
    for (size_t pos = lowered.find(needle); pos != std::wstring::npos; pos = lowered.find(needle, from)) {
        out.append(text, from, pos - from);
        out += replacement;
        from = pos + search.size();
    }
    if (from == 0)
        return;
    out.append(text, from, std::wstring::npos);
    text = std::move(out);
}

std::wstring RepeatString(const std::wstring& text, int count)
{
    std::wstring out;
    if (count <= 0)
        return out;
    out.reserve(text.size() * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}
