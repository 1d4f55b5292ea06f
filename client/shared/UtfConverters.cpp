/*
 * Converts between UTF-16 and UTF-32 in pieces of at most 32 units held on the stack, and throws
 * on malformed text. The public overloads go through ToUtf32 or ToUtf16, which call their
 * converter again and again with an empty buffer. The converter advances the source pointer past
 * what it consumed, so a full buffer only means another round, and kOk ends the loop. No state
 * outlives a call.
 */
#include "shared/UtfConverters.h"

#include <cstdint>

namespace {

enum Status { kOk = 0, kSourceExhausted = 1, kTargetExhausted = 2, kSourceIllegal = 3 };

constexpr size_t kPiece = 32;

// Strict mode only: the lenient switch is never turned on.
template <typename In>
Status ConvertToUtf32(const In*& src, const In* end, char32_t*& dst, char32_t* dstEnd)
{
    while (src < end) {
        if (dst >= dstEnd)
            return kTargetExhausted;
        uint32_t c = static_cast<uint16_t>(*src);
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate as the last unit is reported apart from a bad pair: the text was
            // cut, not malformed.
            if (src + 1 >= end)
                return kSourceExhausted;
            // The pair D83D DE00 gives (3D << 10) + 200 + 10000 = 1F600, all in hex.
            uint32_t low = static_cast<uint16_t>(src[1]);
            if (low < 0xDC00 || low > 0xDFFF)
                return kSourceIllegal;
            *dst++ = static_cast<char32_t>(((c - 0xD800) << 10) + (low - 0xDC00) + 0x10000);
            src += 2;
            continue;
        }
        if (c >= 0xDC00 && c <= 0xDFFF)
            return kSourceIllegal;
        *dst++ = static_cast<char32_t>(c);
        ++src;
    }
    return kOk;
}

template <typename In>
Status ConvertToUtf16(const In*& src, const In* end, char16_t*& dst, char16_t* dstEnd)
{
    while (src < end) {
        if (dst >= dstEnd)
            return kTargetExhausted;
        // A negative wchar_t becomes a huge unsigned value here and ends in the illegal branch.
        auto c = static_cast<uint32_t>(*src);
        if (c <= 0xFFFF) {
            if (c >= 0xD800 && c <= 0xDFFF)
                return kSourceIllegal;
            *dst++ = static_cast<char16_t>(c);
        } else if (c <= 0x10FFFF) {
            // A pair is never split between pieces: with one slot left the source stays on this
            // code point, and the next round starts with it.
            if (dst + 1 >= dstEnd)
                return kTargetExhausted;
            // 1F600 leaves F600, whose upper bits 3D give D83D and lower ten bits 200 give DE00.
            c -= 0x10000;
            *dst++ = static_cast<char16_t>(0xD800 + (c >> 10));
            *dst++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            return kSourceIllegal;
        }
        ++src;
    }
    return kOk;
}

void Raise(Status s)
{
    if (s == kSourceExhausted)
        throw utf::source_exhausted();
    throw utf::illegal_input();
}

template <typename OutString>
void ToUtf32(const char16_t* units, size_t count, OutString& out)
{
    const char16_t* src = units;
    const char16_t* end = units + count;
    for (;;) {
        char32_t buf[kPiece];
        char32_t* dst = buf;
        Status s = ConvertToUtf32(src, end, dst, buf + kPiece);
        // Raised before the append below, so the good characters of the failing piece are dropped
        // with it.
        if (s == kSourceExhausted || s == kSourceIllegal)
            Raise(s);
        for (char32_t* p = buf; p < dst; ++p)
            out.push_back(static_cast<typename OutString::value_type>(*p));
        if (s == kOk)
            return;
    }
}

template <typename In>
void ToUtf16(const In* points, size_t count, std::u16string& out)
{
    const In* src = points;
    const In* end = points + count;
    for (;;) {
        char16_t buf[kPiece];
        char16_t* dst = buf;
        Status s = ConvertToUtf16(src, end, dst, buf + kPiece);
        if (s == kSourceExhausted || s == kSourceIllegal)
            Raise(s);
        out.append(buf, static_cast<size_t>(dst - buf));
        if (s == kOk)
            return;
    }
}

}  // namespace

void Utf16ToUtf32(const char16_t* units, size_t count, std::u32string& out)
{
    ToUtf32(units, count, out);
}

void Utf16ToUtf32(const char16_t* units, size_t count, std::wstring& out)
{
    ToUtf32(units, count, out);
}

void Utf32ToUtf16(const char32_t* points, size_t count, std::u16string& out)
{
    ToUtf16(points, count, out);
}

void Utf32ToUtf16(const wchar_t* points, size_t count, std::u16string& out)
{
    ToUtf16(points, count, out);
}
