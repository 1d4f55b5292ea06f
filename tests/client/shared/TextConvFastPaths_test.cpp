// The UTF-8 conversions go in blocks (a word at a time, SSE2, SSSE3). Every
// level the processor runs must give, byte for byte, what the plain
// character-by-character routines they replaced gave; those routines are
// kept here as the reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "shared/TextConv.h"
#include "support/VectorLevels.h"

namespace {

// ---- The reference: the conversions as they were, one character at a time.

void OldAppendUtf8(std::string& out, uint32_t c)
{
    // Writes any value as it comes, surrogates included, so a caller that wants them replaced must
    // do it first. Ж, U+0416, takes two bytes: 0xC0 | 0x10 = 0xD0 and 0x80 | 0x16 = 0x96. U+2116
    // takes three: E2 84 96.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool OldIsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool OldIsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::string OldWideToUtf8(const std::wstring& text)
{
    std::string out;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<uint32_t>(text[i]);
        // The test of i + 1 keeps a high half at the end of the text from reading past it. D83D
        // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (OldIsHighSurrogate(c) && i + 1 < n && OldIsLowSurrogate(static_cast<uint32_t>(text[i + 1]))) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            c = 0xFFFD;
        }
        OldAppendUtf8(out, c);
    }
    return out;
}

std::string OldUtf8FromWide(const std::wstring& text)
{
    // Goes through UTF-16 and writes each unit by itself, so a character above 0xFFFF becomes two
    // three-byte sequences, and a lone surrogate is kept, not replaced as in OldWideToUtf8.
    std::u16string units;
    for (wchar_t wc : text) {
        auto c = static_cast<uint32_t>(wc);
        if (c < 0x10000) {
            units.push_back(static_cast<char16_t>(c));
        } else if (c <= 0x10FFFF) {
            // For U+1F600 the rest is 0xF600: 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
            c -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(0xFFFD));
        }
    }
    std::string out;
    for (char16_t unit : units)
        OldAppendUtf8(out, unit);
    return out;
}

std::wstring OldUtf8ToWide(const std::string& text)
{
    constexpr wchar_t kReplacement = 0xFFFD;
    std::wstring out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        }
        int extra;
        uint32_t c;
        // Bounds of the first continuation byte only; the branches below narrow them for some lead
        // bytes, while later bytes get the full range.
        uint32_t lo = 0x80, hi = 0xBF;
        // 0xC0 and 0xC1 are left out, as they could only start overlong forms.
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            c = b & 0x0F;
            // After 0xE0 a byte under 0xA0 would make an overlong form, after 0xED one above 0x9F
            // a surrogate.
            if (b == 0xE0)
                lo = 0xA0;
            else if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            c = b & 0x07;
            // 0xF0 needs 0x90 or more to reach U+10000; 0xF4 stops at 0x8F, which ends at
            // U+10FFFF.
            if (b == 0xF0)
                lo = 0x90;
            else if (b == 0xF4)
                hi = 0x8F;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= n) {
                ok = false;
                break;
            }
            unsigned char cb = s[j];
            uint32_t l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
            if (cb < l || cb > h) {
                ok = false;
                break;
            }
            c = (c << 6) | (cb & 0x3F);
        }
        // On failure j stands at the byte that did not fit, and reading goes on there: D0 D0 96
        // gives one replacement and then Ж. ED A0 80 gives three, since A0 fails after ED and
        // neither A0 nor 80 can start a sequence.
        out.push_back(ok ? static_cast<wchar_t>(c) : kReplacement);
        i = j;
    }
    return out;
}

std::string OldUtf8ToAnsi(const std::string& text)
{
    // WideToAnsi is the shared routine, so this reference is independent only in its decoding of
    // UTF-8.
    return WideToAnsi(OldUtf8ToWide(text), CP_ACP);
}

// ---- Random texts: mostly runs of ASCII and Cyrillic (the block paths),
// with every other kind of unit or byte between them.

class TextMaker {
public:
    explicit TextMaker(uint32_t seed) : m_random(seed) {}

    // Gives 0 to n - 1; n must be at least 1, or n - 1 wraps round to the largest value.
    uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_random); }
    uint32_t Between(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(m_random); }

    // Wide text of about `length` units.
    std::wstring Wide(size_t length)
    {
        // The kind holds for a whole run: 1 to 40 units for ASCII and Cyrillic, 1 to 3 for the
        // rest. The last run may pass the length; length 0 gives an empty text.
        std::wstring text;
        while (text.size() < length) {
            const uint32_t kind = Below(100);
            const size_t run = Below(kind < 80 ? 40 : 3) + 1;
            for (size_t k = 0; k < run; ++k)
                AppendWide(text, kind);
        }
        return text;
    }

    // UTF-8 of about `length` bytes, well formed with a few faults between.
    std::string Utf8(size_t length)
    {
        std::string text;
        while (text.size() < length) {
            const uint32_t kind = Below(100);
            if (kind < 90) {
                // The run is encoded in one go, so that surrogate halves next to each other are
                // joined and invalid units become U+FFFD. Malformed bytes thus come from
                // AppendFault alone.
                std::wstring run;
                const size_t count = Below(kind < 80 ? 40 : 3) + 1;
                for (size_t k = 0; k < count; ++k)
                    AppendWide(run, kind < 80 ? kind : Below(20) + 80);
                // Kinds 80 to 89 are drawn anew for each unit from 80 to 99, or those above 89
                // would never occur here.
                text += OldWideToUtf8(run);
            } else {
                AppendFault(text);
            }
        }
        return text;
    }

private:
    // kind 0-79: ASCII or Cyrillic; 80-99: everything else.
    void AppendWide(std::wstring& text, uint32_t kind)
    {
        uint32_t c;
        if (kind < 45)
            c = Below(16) == 0 ? Between(0x01, 0x7F) : Between(0x20, 0x7E);
        else if (kind < 80)
            c = Below(8) == 0 ? Between(0x20, 0x40) : Between(0x400, 0x45F);
        else if (kind < 82)
            c = Below(4);  // zero units as well
        else if (kind < 85)
            c = Between(0x80, 0x7FF);
        else if (kind < 89)
            c = Below(2) ? 0x2116 : Between(0x800, 0xD7FF);  // No. sign and the like
        else if (kind < 91)
            c = Between(0xE000, 0xFFFF);
        else if (kind < 93)
            c = Between(0x10000, 0x10FFFF);
        else if (kind < 95) {
            // A pair, or a lone or reversed surrogate.
            const uint32_t high = Between(0xD800, 0xDBFF), low = Between(0xDC00, 0xDFFF);
            // Cases 0 and 1 push one half here and leave the other to the push at the end, so they
            // add two units.
            switch (Below(4)) {
            case 0: text.push_back(static_cast<wchar_t>(high)); c = low; break;
            case 1: text.push_back(static_cast<wchar_t>(low)); c = high; break;
            case 2: c = high; break;
            default: c = low; break;
            }
        } else if (kind < 97)
            c = Between(0x110000, 0x7FFFFFFF);
        else if (kind < 98)
            c = Between(0x80000000u, 0xFFFFFFFFu);  // negative as wchar_t
        else {
            // The edges of the ranges.
            static const uint32_t edges[] = {0x7F,   0x80,    0x7FF,    0x800,    0xD7FF,     0xE000,
                                             0xFFFF, 0x10000, 0x10FFFF, 0x110000, 0xFFFFFFFF, 0x80000000};
            c = edges[Below(std::size(edges))];
        }
        text.push_back(static_cast<wchar_t>(c));
    }

    void AppendFault(std::string& text)
    {
        static const std::vector<std::string> faults = {
            "\x80", "\xBF", "\xC0\xAF", "\xC1\xBF", "\xC2", "\xDF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xE2\x84",
            "\xE2", "\xED\xA0\x80", "\xED\xBF\xBF", "\xEF\xBF", "\xF0\x80\x80\x80", "\xF0\x9F\x98", "\xF4\x90\x80\x80",
            "\xF5\x80", "\xF8\x88\x80\x80\x80", "\xFE", "\xFF", std::string(1, '\0'), "\xD0\xD0\x96", "\xD0" "a",
        };
        if (Below(4) == 0) {
            text.push_back(static_cast<char>(Between(0x80, 0xFF)));
            return;
        }
        text += faults[Below(static_cast<uint32_t>(faults.size()))];
    }

    // Each draw moves it on, so the texts depend on the seed and on the order of calls.
    std::mt19937 m_random;
};

// Leaves the ANSI page as it found it.
class TextConvFastPaths : public testing::Test {
protected:
    // Runs even when an ASSERT ends the test early, so the page set there does not reach later
    // tests.
    void TearDown() override { SetAnsiCodePage(m_savedPage); }

    const unsigned m_savedPage = GetAnsiCodePage();
};

TEST_F(TextConvFastPaths, WideToUtf8MatchesTheReference)
{
    TextMaker maker(1);
    std::vector<std::wstring> texts;
    // The 1600 short texts end at many places within a block; the long one adds over a million
    // units.
    for (size_t length = 0; length < 80; ++length)
        for (int round = 0; round < 20; ++round)
            texts.push_back(maker.Wide(length));
    texts.push_back(maker.Wide(1 << 20));
    kv::test::AtEveryVectorLevel([&] {
        for (const std::wstring& text : texts) {
            ASSERT_EQ(WideToUtf8(text), OldWideToUtf8(text)) << text.size();
            ASSERT_EQ(Utf8FromWide(text), OldUtf8FromWide(text)) << text.size();
        }
    });
}

TEST_F(TextConvFastPaths, Utf8ToWideAndAnsiMatchTheReference)
{
    TextMaker maker(2);
    std::vector<std::string> texts;
    for (size_t length = 0; length < 80; ++length)
        for (int round = 0; round < 20; ++round)
            texts.push_back(maker.Utf8(length));
    texts.push_back(maker.Utf8(1 << 20));
    // The same without zero bytes: Utf8ToAnsi stops at the first one.
    std::string noZero = texts.back();
    for (char& c : noZero)
        if (c == '\0')
            c = ' ';
    texts.push_back(noZero);
    kv::test::AtEveryVectorLevel([&] {
        for (const std::string& text : texts)
            ASSERT_EQ(Utf8ToWide(text), OldUtf8ToWide(text)) << text.size();
        // Page 1252 has no Cyrillic letters, so there the runs of them take the way of unmappable
        // characters.
        for (unsigned page : {1251u, 866u, 1252u}) {
            SCOPED_TRACE(page);
            SetAnsiCodePage(page);
            for (const std::string& text : texts)
                ASSERT_EQ(Utf8ToAnsi(text), OldUtf8ToAnsi(text)) << text.size();
        }
    });
}

// A two-byte sequence cut by the end of a block of sixteen bytes, at every
// place of the block, and the same at the end of the text.
TEST_F(TextConvFastPaths, SequencesAcrossBlockEdges)
{
    kv::test::AtEveryVectorLevel([&] {
        // With a lead of 15 the byte D0 is the last of the first block and 96 the first of the
        // second; the 40 leads go past two blocks.
        for (size_t lead = 0; lead < 40; ++lead) {
            for (const std::string& tail : {std::string("\xD0\x96"), std::string("\xE2\x84\x96"), std::string("\xD0"),
                                            std::string("\xF0\x9F\x98\x80"), std::string("\x80")}) {
                // Nothing after, too little for another block, or more than a block.
                for (size_t after : {size_t{0}, size_t{1}, size_t{20}}) {
                    const std::string text = std::string(lead, 'a') + tail + std::string(after, 'b');
                    ASSERT_EQ(Utf8ToWide(text), OldUtf8ToWide(text)) << lead << " " << after;
                    ASSERT_EQ(Utf8ToAnsi(text), OldUtf8ToAnsi(text)) << lead << " " << after;
                    const std::wstring wide = OldUtf8ToWide(text);
                    ASSERT_EQ(WideToUtf8(wide), OldWideToUtf8(wide)) << lead << " " << after;
                }
            }
        }
    });
}

TEST_F(TextConvFastPaths, ValidTextRoundTrips)
{
    TextMaker maker(3);
    kv::test::AtEveryVectorLevel([&] {
        for (int round = 0; round < 200; ++round) {
            // Well-formed UTF-8 only: no faults, no invalid units.
            std::wstring text = OldUtf8ToWide(OldWideToUtf8(maker.Wide(maker.Below(300))));
            // The reference has already joined surrogate pairs and replaced invalid units; those
            // could not come back unchanged.
            ASSERT_EQ(Utf8ToWide(WideToUtf8(text)), text);
        }
    });
}

}  // namespace
