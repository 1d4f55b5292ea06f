#include "shared/Base64.h"

#include "platform/VectorLevel.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace {

using kv::platform::GetVectorLevel;
using kv::platform::VectorLevel;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every 12-bit value as its two characters: three bytes are two lookups.
struct PairTable {
    char pair[4096][2] = {};
    constexpr PairTable()
    {
        for (int v = 0; v < 4096; ++v) {
            pair[v][0] = kAlphabet[v >> 6];
            pair[v][1] = kAlphabet[v & 63];
        }
    }
};
constexpr PairTable kPairs;

// Character -> 6-bit value, 0xFF outside the alphabet ("=" included).
struct DecodeTable {
    uint8_t v[256];
    constexpr DecodeTable() : v()
    {
        for (int i = 0; i < 256; ++i)
            v[i] = 0xFF;
        for (int i = 0; i < 64; ++i)
            v[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    }
};
constexpr DecodeTable kDecode;

// The value of a character at each place of a group of four, shifted into
// place in the group's 24 bits; a character outside the alphabet sets bit
// 24, so one test over the group's OR finds it.
struct GroupTables {
    uint32_t at[4][256] = {};
    constexpr GroupTables()
    {
        for (int place = 0; place < 4; ++place)
            for (int c = 0; c < 256; ++c)
                at[place][c] = kDecode.v[c] == 0xFF ? 0x1000000u : uint32_t{kDecode.v[c]} << (18 - 6 * place);
    }
};
constexpr GroupTables kGroups;

// Encodes whole groups of three bytes from in (length bytes); returns the
// bytes taken.
size_t EncodeGroups(const uint8_t* in, size_t length, char* o)
{
    size_t i = 0;
    // Two groups from one load of eight bytes, read as a big-endian number.
    for (; length - i >= 8; i += 6, o += 8) {
        uint64_t w;
        std::memcpy(&w, in + i, 8);
        if constexpr (std::endian::native == std::endian::little)
            w = __builtin_bswap64(w);
        std::memcpy(o, kPairs.pair[(w >> 52) & 0xFFF], 2);
        std::memcpy(o + 2, kPairs.pair[(w >> 40) & 0xFFF], 2);
        std::memcpy(o + 4, kPairs.pair[(w >> 28) & 0xFFF], 2);
        std::memcpy(o + 6, kPairs.pair[(w >> 16) & 0xFFF], 2);
    }
    for (; length - i >= 3; i += 3, o += 4) {
        const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        std::memcpy(o, kPairs.pair[v >> 12], 2);
        std::memcpy(o + 2, kPairs.pair[v & 0xFFF], 2);
    }
    return i;
}

// Decodes whole groups of four alphabet characters from in (n characters);
// returns the characters taken: it stops before the first group that has a
// character outside the alphabet.
size_t DecodeGroups(const uint8_t* in, size_t n, uint8_t* o)
{
    size_t i = 0;
    for (; n - i >= 4; i += 4, o += 3) {
        const uint32_t v = kGroups.at[0][in[i]] | kGroups.at[1][in[i + 1]] | kGroups.at[2][in[i + 2]] |
                           kGroups.at[3][in[i + 3]];
        if (v >> 24)
            break;
        o[0] = static_cast<uint8_t>(v >> 16);
        o[1] = static_cast<uint8_t>(v >> 8);
        o[2] = static_cast<uint8_t>(v);
    }
    return i;
}

#if defined(__SSE2__)
// Twelve bytes at a time into sixteen characters (sixteen bytes readable):
// the bytes spread to one group of three a 32-bit lane, cut into 6-bit
// values by multiplications, which a table of the five ranges of the
// alphabet turns into characters. Returns the bytes taken.
__attribute__((target("ssse3"))) size_t EncodeGroupsSsse3(const uint8_t* in, size_t length, char* o)
{
    size_t i = 0;
    for (; length - i >= 16; i += 12, o += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // Each lane: bytes b, a, c, b of its group a b c.
        v = _mm_shuffle_epi8(v, _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
        const __m128i high = _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
        const __m128i low = _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
        const __m128i values = _mm_or_si128(high, low);  // one 6-bit value a byte, in order
        // Ranges: 0-25 'A', 26-51 'a', 52-61 '0', 62 '+', 63 '/'; the
        // table holds what each range adds.
        __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
        range = _mm_sub_epi8(range, _mm_cmpgt_epi8(values, _mm_set1_epi8(25)));
        const __m128i offsets = _mm_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
        const __m128i text = _mm_add_epi8(values, _mm_shuffle_epi8(offsets, range));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), text);
    }
    return i;
}

// Sixteen characters at a time into twelve bytes (sixteen bytes written):
// two tables indexed by the high and the low half of each character find
// those outside the alphabet and the offset of the others, then
// multiplications join the 6-bit values and a shuffle packs the bytes.
// Returns the characters taken; stops before the first block with a
// character outside the alphabet.
__attribute__((target("ssse3"))) size_t DecodeGroupsSsse3(const uint8_t* in, size_t n, uint8_t* o)
{
    const __m128i lowClass = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                           0x1B, 0x1B, 0x1B, 0x1A);
    const __m128i highClass = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                            0x10, 0x10, 0x10, 0x10);
    const __m128i offsets = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i slash = _mm_set1_epi8(0x2F);
    size_t i = 0;
    for (; n - i >= 16; i += 16, o += 12) {
        const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // The masks keep the four bits the shuffles look at and clear the
        // top bit, which would make a shuffle give zero.
        const __m128i highHalf = _mm_and_si128(_mm_srli_epi32(text, 4), slash);
        const __m128i lowHalf = _mm_and_si128(text, slash);
        const __m128i bad = _mm_and_si128(_mm_shuffle_epi8(lowClass, lowHalf), _mm_shuffle_epi8(highClass, highHalf));
        if (_mm_movemask_epi8(_mm_cmpgt_epi8(bad, _mm_setzero_si128())) != 0)
            break;
        const __m128i isSlash = _mm_cmpeq_epi8(text, slash);
        const __m128i values = _mm_add_epi8(text, _mm_shuffle_epi8(offsets, _mm_add_epi8(isSlash, highHalf)));
        // Pairs of values into 12 bits, pairs of those into 24, then the
        // three bytes of each lane in order.
        const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
        const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
        const __m128i bytes =
            _mm_shuffle_epi8(groups, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
    }
    return i;
}
#endif

// The decoded size is not known before the first character outside the
// alphabet is found: the output is made for the whole text, with room for
// the sixteen bytes a vector block writes, and cut to what was decoded.
template <typename Out>
void DecodeInto(const char* text, size_t length, Out& out)
{
    const size_t n = text ? length : 0;
    out.resize(n / 4 * 3 + 16);
    const auto* in = reinterpret_cast<const uint8_t*>(text);
    auto* const begin = reinterpret_cast<uint8_t*>(out.data());
    uint8_t* o = begin;
    size_t i = 0;
#if defined(__SSE2__)
    if (GetVectorLevel() == VectorLevel::Ssse3) {
        const size_t taken = DecodeGroupsSsse3(in, n, o);
        i += taken;
        o += taken / 4 * 3;
    }
#endif
    const size_t taken = DecodeGroups(in + i, n - i, o);
    i += taken;
    o += taken / 4 * 3;
    // A last group of two or three characters gives one or two bytes.
    size_t rest = 0;
    while (rest < 3 && i + rest < n && kDecode.v[in[i + rest]] != 0xFF)
        ++rest;
    if (rest >= 2) {
        uint32_t v = (uint32_t{kDecode.v[in[i]]} << 18) | (uint32_t{kDecode.v[in[i + 1]]} << 12);
        if (rest == 3)
            v |= uint32_t{kDecode.v[in[i + 2]]} << 6;
        *o++ = static_cast<uint8_t>(v >> 16);
        if (rest == 3)
            *o++ = static_cast<uint8_t>(v >> 8);
    }
    out.resize(static_cast<size_t>(o - begin));
}

}  // namespace

const char* const kBase64Alphabet = kAlphabet;

std::string Base64Encode(const void* data, size_t length)
{
    if (data == nullptr || length == 0)
        return {};
    const uint8_t* in = static_cast<const uint8_t*>(data);
    std::string out((length + 2) / 3 * 4, '=');
    char* o = out.data();
    size_t i = 0;
#if defined(__SSE2__)
    if (GetVectorLevel() == VectorLevel::Ssse3) {
        i = EncodeGroupsSsse3(in, length, o);
        o += i / 3 * 4;
    }
#endif
    const size_t taken = EncodeGroups(in + i, length - i, o);
    i += taken;
    o += taken / 3 * 4;
    if (i < length) {
        uint32_t v = uint32_t{in[i]} << 16;
        if (i + 1 < length)
            v |= uint32_t{in[i + 1]} << 8;
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        if (i + 1 < length)
            o[2] = kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::string Base64EncodeString(const std::string& bytes)
{
    return Base64Encode(bytes.data(), bytes.size());
}

std::vector<uint8_t> Base64Decode(const std::string& text)
{
    return Base64Decode(text.data(), text.size());
}

std::vector<uint8_t> Base64Decode(const char* text, size_t length)
{
    std::vector<uint8_t> out;
    DecodeInto(text, length, out);
    return out;
}

std::string Base64DecodeToString(const std::string& text)
{
    std::string out;
    DecodeInto(text.data(), text.size(), out);
    return out;
}
