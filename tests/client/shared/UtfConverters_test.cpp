/*
 * Checks the conversions between UTF-16 and UTF-32, with a surrogate pair, malformed units and
 * input longer than one 32-unit piece. Results go into a string of the caller's, and malformed
 * input raises an exception whose type, text or code the tests compare.
 */
#include "shared/UtfConverters.h"

#include <gtest/gtest.h>

TEST(UtfConverters, SurrogatePairBothWays)
{
    const char16_t pair[] = {0xD83D, 0xDE00};
    std::u32string points;
    Utf16ToUtf32(pair, 2, points);
    EXPECT_EQ(points, std::u32string(1, U'\U0001F600'));
    std::u16string units;
    Utf32ToUtf16(points.data(), points.size(), units);
    EXPECT_EQ(units, std::u16string(pair, 2));
}

TEST(UtfConverters, MalformedInputRaises)
{
    std::wstring out;
    // A high surrogate at the very end is a character cut short, while one followed by a letter is
    // illegal input.
    const char16_t trailingHigh[] = {u'a', 0xD800};
    try {
        Utf16ToUtf32(trailingHigh, 2, out);
        FAIL() << "no exception";
    } catch (const utf::source_exhausted& e) {
        EXPECT_STREQ(e.what(), "The source string was exhausted during a partial character");
        EXPECT_EQ(e.code(), 1);
    }
    const char16_t loneLow[] = {0xDC00};
    EXPECT_THROW(Utf16ToUtf32(loneLow, 1, out), utf::illegal_input);
    const char16_t highThenLetter[] = {0xD800, u'a'};
    EXPECT_THROW(Utf16ToUtf32(highThenLetter, 2, out), utf::illegal_input);

    std::u16string units;
    // One past U+10FFFF, the last code point UTF-16 can express.
    const char32_t tooBig[] = {0x110000};
    try {
        Utf32ToUtf16(tooBig, 1, units);
        FAIL() << "no exception";
    } catch (const utf::conversion_error& e) {
        EXPECT_STREQ(e.what(), "The input string contains illegal/malformed data.");
        EXPECT_EQ(e.code(), 3);
    }
    const char32_t surrogate[] = {0xDC01};
    EXPECT_THROW(Utf32ToUtf16(surrogate, 1, units), utf::illegal_input);
}

TEST(UtfConverters, LongInputInPiecesMatchesOneGo)
{
    // 70 units, with pairs placed across the 32-unit piece borders.
    std::u16string in;
    for (int i = 0; i < 70; ++i)
        in.push_back(static_cast<char16_t>(u'А' + i % 32));
    // Index 31 ends the first piece and index 32 starts the second, so the pair has to be joined
    // across the border. It makes 70 units into 69 characters.
    in[31] = 0xD83D;
    in[32] = 0xDE00;
    std::wstring wide;
    Utf16ToUtf32(in.data(), in.size(), wide);
    ASSERT_EQ(wide.size(), 69u);
    EXPECT_EQ(static_cast<uint32_t>(wide[31]), 0x1F600u);
    std::u16string back;
    Utf32ToUtf16(wide.data(), wide.size(), back);
    EXPECT_EQ(back, in);
}

TEST(UtfConverters, PartialResultKeepsEarlierPieces)
{
    std::u16string in(40, u'x');
    // The unit at index 40 fails the second piece: the 32 characters of the first stay in the
    // output, the eight before it are lost.
    in.push_back(0xDC00);  // illegal in the second piece
    std::wstring out;
    EXPECT_THROW(Utf16ToUtf32(in.data(), in.size(), out), utf::illegal_input);
    EXPECT_EQ(out, std::wstring(32, L'x'));
}
