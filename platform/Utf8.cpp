#include "platform/Utf8.h"

#include "platform/VectorLevel.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace kv::platform {

namespace {

bool IsSurrogate(uint32_t c) { return (c & 0xFFFFF800u) == 0xD800; }
bool IsHighSurrogate(uint32_t c) { return (c & 0xFFFFFC00u) == 0xD800; }
bool IsLowSurrogate(uint32_t c) { return (c & 0xFFFFFC00u) == 0xDC00; }

// The bytes of one code point at o; returns the end. The first three cases
// write any value below 10000 as it is, surrogates included.
inline char* PutUtf8(char* o, uint32_t c)
{
    if (c < 0x80) {
        o[0] = static_cast<char>(c);
        return o + 1;
    }
    if (c < 0x800) {
        o[0] = static_cast<char>(0xC0 | (c >> 6));
        o[1] = static_cast<char>(0x80 | (c & 0x3F));
        return o + 2;
    }
    if (c < 0x10000) {
        o[0] = static_cast<char>(0xE0 | (c >> 12));
        o[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        o[2] = static_cast<char>(0x80 | (c & 0x3F));
        return o + 3;
    }
    o[0] = static_cast<char>(0xF0 | (c >> 18));
    o[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    o[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    o[3] = static_cast<char>(0x80 | (c & 0x3F));
    return o + 4;
}

// How the encoder treats units that are no scalar value of their own.
enum class Units {
    Joined,  // a surrogate pair is one character; lone surrogates and values above 10FFFF become U+FFFD
    Utf16,   // every UTF-16 unit by itself: pairs for characters above FFFF, lone surrogates kept
};

// No more bytes than the text can need: one a unit, one more from 80, 800
// and 10000 on (a joined pair needs four, where the bound gives six; a
// character above FFFF written as two UTF-16 units needs six).
template <Units mode>
size_t SizeBound(const wchar_t* in, size_t n)
{
    constexpr uint32_t astral = mode == Units::Joined ? 1 : 3;
    size_t total = n;
    // Counted in 32 bits per piece, so that the loop vectorises.
    constexpr size_t kPiece = size_t{1} << 24;
    for (size_t start = 0; start < n; start += kPiece) {
        const size_t end = n - start < kPiece ? n : start + kPiece;
        uint32_t extra = 0;
        for (size_t i = start; i < end; ++i) {
            const auto c = static_cast<uint32_t>(in[i]);
            extra += (c > 0x7F) + (c > 0x7FF) + (c > 0xFFFF) * astral;
        }
        total += extra;
    }
    return total;
}

// Blocks of eight units are written whole: a block of ASCII as eight bytes, a
// block below 800 (ASCII and Cyrillic) without a branch a unit. Such writes
// may run up to eight bytes past the last character; the output has room
// for that after the bound.
constexpr size_t kSlack = 16;

// Runs of blocks of eight units below 800, from in (n units): returns the
// units taken, moving o on; stops at a block with a unit from 800 on and
// before the last seven units.
size_t EncodeRunPortable(const wchar_t* in, size_t n, char*& out)
{
    char* o = out;
    size_t i = 0;
    for (; n - i >= 8; i += 8) {
        uint32_t any = 0;
        for (size_t k = 0; k < 8; ++k)
            any |= static_cast<uint32_t>(in[i + k]);
        if (any < 0x80) {
            for (size_t k = 0; k < 8; ++k)
                o[k] = static_cast<char>(in[i + k]);
            o += 8;
            continue;
        }
        if (any >= 0x800)
            break;
        // Two bytes each time; the pointer moves on by one or two.
        for (size_t k = 0; k < 8; ++k) {
            const auto c = static_cast<uint32_t>(in[i + k]);
            const bool two = c > 0x7F;
            o[0] = static_cast<char>(two ? 0xC0 | (c >> 6) : c);
            o[1] = static_cast<char>(0x80 | (c & 0x3F));
            o += 1 + two;
        }
    }
    out = o;
    return i;
}

#if defined(__SSE2__)
bool AllBelow(__m128i any, int limit)
{
    const __m128i high = _mm_and_si128(any, _mm_set1_epi32(~(limit - 1)));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) == 0xFFFF;
}

enum class Block { Ascii, TwoByte, Other };

// The block of eight units at in: an ASCII block is written at o at once;
// for a block below 800, v receives the units as 16-bit lanes.
Block ReadBlock(const wchar_t* in, char* o, __m128i& v)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4));
    const __m128i any = _mm_or_si128(a, b);
    v = _mm_packs_epi32(a, b);
    if (AllBelow(any, 0x80)) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
        return Block::Ascii;
    }
    return AllBelow(any, 0x800) ? Block::TwoByte : Block::Other;
}

// Eight units below 800 (as 16-bit lanes) in their UTF-8 form, a lane each:
// the lead byte first, then the continuation byte, or the ASCII byte alone.
// two marks the lanes of two bytes.
__m128i TwoBytePairs(__m128i v, __m128i two)
{
    const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 6), _mm_set1_epi16(0xC0));
    const __m128i cont = _mm_slli_epi16(_mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80)), 8);
    return _mm_or_si128(_mm_and_si128(two, _mm_or_si128(lead, cont)), _mm_andnot_si128(two, v));
}

// EncodeRunPortable in vector registers: a lane's two bytes are stored each
// time, the pointer moving on by one or two.
size_t EncodeRunSse2(const wchar_t* in, size_t n, char*& out)
{
    char* o = out;
    size_t i = 0;
    for (; n - i >= 8; i += 8) {
        __m128i v;
        const Block block = ReadBlock(in + i, o, v);
        if (block == Block::Ascii) {
            o += 8;
            continue;
        }
        if (block == Block::Other)
            break;
        const __m128i two = _mm_cmpgt_epi16(v, _mm_set1_epi16(0x7F));
        alignas(16) uint16_t pairs[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(pairs), TwoBytePairs(v, two));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(two));  // two bits a lane
        for (unsigned k = 0; k < 8; ++k) {
            std::memcpy(o, &pairs[k], 2);  // the lead byte first: the processor is little-endian
            o += 1 + ((mask >> (2 * k)) & 1);
        }
    }
    out = o;
    return i;
}

// For each set of two-byte lanes among eight (bit k: lane k), the shuffle
// that packs the lanes' bytes together (a lane's second byte only where it
// has two) and the number of bytes.
struct PairShuffles {
    uint8_t index[256][16] = {};
    uint8_t size[256] = {};
    constexpr PairShuffles()
    {
        for (unsigned m = 0; m < 256; ++m) {
            unsigned k = 0;
            for (unsigned lane = 0; lane < 8; ++lane) {
                index[m][k++] = static_cast<uint8_t>(2 * lane);
                if ((m >> lane) & 1)
                    index[m][k++] = static_cast<uint8_t>(2 * lane + 1);
            }
            size[m] = static_cast<uint8_t>(k);
            while (k < 16)
                index[m][k++] = 0x80;  // a zero byte
        }
    }
};
constexpr PairShuffles kPairShuffles;

// EncodeRunSse2 with the pairs packed by one byte shuffle a block.
__attribute__((target("ssse3"))) size_t EncodeRunSsse3(const wchar_t* in, size_t n, char*& out)
{
    char* o = out;
    size_t i = 0;
    for (; n - i >= 8; i += 8) {
        __m128i v;
        const Block block = ReadBlock(in + i, o, v);
        if (block == Block::Ascii) {
            o += 8;
            continue;
        }
        if (block == Block::Other)
            break;
        const __m128i two = _mm_cmpgt_epi16(v, _mm_set1_epi16(0x7F));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(two, two))) & 0xFF;
        const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPairShuffles.index[mask]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(TwoBytePairs(v, two), shuffle));
        o += kPairShuffles.size[mask];
    }
    out = o;
    return i;
}
#endif

size_t EncodeRun(VectorLevel level, const wchar_t* in, size_t n, char*& o)
{
#if defined(__SSE2__)
    if (level == VectorLevel::Ssse3)
        return EncodeRunSsse3(in, n, o);
    if (level == VectorLevel::Sse2)
        return EncodeRunSse2(in, n, o);
#endif
    (void)level;
    return EncodeRunPortable(in, n, o);
}

// One unit (or a surrogate pair) at in[i], i < n, written at o; returns the
// position after it and moves o on.
template <Units mode>
size_t EncodeUnit(const wchar_t* in, size_t n, size_t i, char*& o)
{
    auto c = static_cast<uint32_t>(in[i++]);
    if (mode == Units::Joined) {
        if (IsHighSurrogate(c) && i < n && IsLowSurrogate(static_cast<uint32_t>(in[i])))
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(in[i++]) - 0xDC00);
        else if (IsSurrogate(c) || c > 0x10FFFF)
            c = 0xFFFD;
        o = PutUtf8(o, c);
    } else if (c < 0x10000) {
        o = PutUtf8(o, c);
    } else if (c <= 0x10FFFF) {
        c -= 0x10000;
        o = PutUtf8(o, 0xD800 + (c >> 10));
        o = PutUtf8(o, 0xDC00 + (c & 0x3FF));
    } else {
        o = PutUtf8(o, 0xFFFD);
    }
    return i;
}

// Runs of ASCII and Cyrillic go in blocks (EncodeRun). The block where a run
// stops, and the last units, go unit by unit up to the first unit from 800
// on; then the next run begins.
template <Units mode>
size_t EncodeInto(const wchar_t* in, size_t n, char* const begin)
{
    static_assert(sizeof(wchar_t) == 4, "wide text holds one code point a unit");
    const VectorLevel level = GetVectorLevel();
    char* o = begin;
    size_t i = 0;
    while (i < n) {
        if (n - i >= 8)
            i += EncodeRun(level, in + i, n - i, o);
        for (const size_t stop = n - i < 8 ? n : i + 8; i < stop;) {
            const bool wide = static_cast<uint32_t>(in[i]) >= 0x800;
            i = EncodeUnit<mode>(in, n, i, o);
            if (wide)
                break;
        }
    }
    return static_cast<size_t>(o - begin);
}

template <Units mode>
std::string Encode(const std::wstring& text)
{
    std::string out(SizeBound<mode>(text.data(), text.size()) + kSlack, '\0');
    out.resize(EncodeInto<mode>(text.data(), text.size(), out.data()));
    return out;
}

}  // namespace

void AppendUtf8(std::string& out, uint32_t c)
{
    char bytes[4];
    out.append(bytes, static_cast<size_t>(PutUtf8(bytes, c) - bytes));
}

std::string EncodeUtf8(const std::wstring& text)
{
    return Encode<Units::Joined>(text);
}

size_t Utf8EncodeRoom(const wchar_t* text, size_t size)
{
    return SizeBound<Units::Joined>(text, size) + kSlack;
}

size_t EncodeUtf8To(const wchar_t* text, size_t size, char* out)
{
    return EncodeInto<Units::Joined>(text, size, out);
}

std::string EncodeCesu8(const std::wstring& text)
{
    return Encode<Units::Utf16>(text);
}

}  // namespace kv::platform
