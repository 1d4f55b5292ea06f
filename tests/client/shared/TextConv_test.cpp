/*
 * Tests the text conversions on small fixed inputs, with glibc's iconv as the judge for the
 * Cyrillic code pages. Two rules run through the checks: AnsiToWide and WideToAnsi stop at the
 * first zero unit while the UTF-8 functions carry it along, and a character that cannot be
 * converted is replaced by a question mark or U+FFFD. Several calls name no code page and use the
 * current ANSI page, which these checks expect to be 1251; the test that changes it puts it back.
 */
#include "shared/TextConv.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <vector>

namespace {

// The reference: glibc's iconv, converting whole strings.
std::string Iconv(const std::string& in, const char* from, const char* to)
{
    // iconv_open takes the target first, so the names change places here.
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Four bytes for each input byte leave room for growth; the unused rest is cut off at the end.
    std::string out(in.size() * 4 + 16, '\0');
    char* inp = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outp = out.data();
    size_t outLeft = out.size();
    // Input that the target cannot hold makes iconv return -1 and the test fail, so the reference
    // does not lose a character unnoticed.
    EXPECT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// Each character here, № and Ё included, exists in both 1251 and 866, or the round trips could not
// be exact.
const std::string kRussianUtf8 = "Съешь же ещё этих мягких французских булок, да выпей чаю. ЁЖИК №5";

}  // namespace

TEST(TextConv, CyrillicRoundTripsAgainstIconv)
{
    struct Case {
        unsigned codePage;
        const char* iconvName;
    };
    for (Case c : {Case{1251, "CP1251"}, Case{866, "CP866"}}) {
        SCOPED_TRACE(c.iconvName);
        const std::string narrow = Iconv(kRussianUtf8, "UTF-8", c.iconvName);
        const std::wstring wide = Utf8ToWide(kRussianUtf8);
        EXPECT_EQ(WideToAnsi(wide, c.codePage), narrow);
        EXPECT_EQ(CodePageToWide(narrow, c.codePage), wide);
        EXPECT_EQ(WideToUtf8(CodePageToWide(narrow, c.codePage)), kRussianUtf8);
    }
    // No page is passed from here on, so the current ANSI page must match CP1251.
    const std::string ansi = Iconv(kRussianUtf8, "UTF-8", "CP1251");
    EXPECT_EQ(AnsiToUtf8(ansi), kRussianUtf8);
    EXPECT_EQ(Utf8ToAnsi(kRussianUtf8), ansi);
    EXPECT_EQ(AnsiToOem866(ansi), Iconv(kRussianUtf8, "UTF-8", "CP866"));
    EXPECT_EQ(Oem866ToAnsi(AnsiToOem866(ansi)), ansi);
    EXPECT_EQ(AnsiToWide(ansi), ToWideAnsi(ansi));
}

TEST(TextConv, FormatHex8PadsToEightLowerCaseDigits)
{
    EXPECT_EQ(FormatHex8(0), "00000000");
    EXPECT_EQ(FormatHex8(0xABCDEFu), "00abcdef");
    EXPECT_EQ(FormatHex8(0x5eed1234u), "5eed1234");
    EXPECT_EQ(FormatHex8(0xFFFFFFFFu), "ffffffff");
    EXPECT_EQ(FormatHex8(0x10u), "00000010");
}

TEST(TextConv, EveryByteOfTheAnsiPageSurvivesARoundTrip)
{
    std::string all;
    // Starts at 1, since a zero would end the text in WideToAnsi.
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    for (unsigned cp : {1251u, 866u}) {
        SCOPED_TRACE(cp);
        EXPECT_EQ(WideToAnsi(CodePageToWide(all, cp), cp), all);
    }
}

TEST(TextConv, ZeroUnitsAndEmptyTexts)
{
    // The length must be given, as a literal alone would end at its zero.
    const std::string withZero("ab\0cd", 5);
    EXPECT_EQ(AnsiToWide(withZero), L"ab");
    EXPECT_EQ(Utf8ToWide(withZero), std::wstring(L"ab\0cd", 5));
    EXPECT_EQ(WideToUtf8(std::wstring(L"x\0y", 3)), std::string("x\0y", 3));
    EXPECT_EQ(WideToAnsi(std::wstring(L"x\0y", 3)), "x");
    EXPECT_EQ(AnsiToWide(""), L"");
    EXPECT_EQ(Utf8ToWide(""), L"");
    EXPECT_EQ(WideToUtf8(L""), "");
}

// Exactly the texts that come back unchanged through wide text.
TEST(TextConv, ValidUtf8IsWhatSurvivesTheRoundTrip)
{
    struct Case {
        std::string text;
        bool valid;
    };
    // U+FFFD itself is valid, so finding it after decoding proves no fault. F4 8F BF BF is
    // U+10FFFF, the last character, and F4 90 80 80 lies just beyond; F0 8F BF BF and E0 9F BF are
    // overlong forms of U+FFFF and U+07FF.
    const Case cases[] = {{"", true},
                          {"plain", true},
                          {std::string("ab\0cd", 5), true},
                          {"Аптека №1 \xF0\x9F\x98\x80", true},
                          {"\xEF\xBF\xBD", true},  // U+FFFD itself
                          {"\xF4\x8F\xBF\xBF", true},
                          {"a\x80z", false},
                          {"\xD0", false},
                          {"\xE2\x82", false},
                          {"\xED\xA0\x80", false},
                          {"\xC0\xAF", false},
                          {"\xF4\x90\x80\x80", false},
                          {"\xF0\x8F\xBF\xBF", false},
                          {"\xE0\x9F\xBF", false},
                          {"ok\xFF", false}};
    for (const Case& c : cases) {
        const std::string hex = BytesToHex(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
        EXPECT_EQ(IsValidUtf8(c.text.data(), c.text.size()), c.valid) << hex;
        // The same answer by a second way: a replaced byte comes back as EF BF BD and differs from
        // the input.
        EXPECT_EQ(WideToUtf8(Utf8ToWide(c.text)) == c.text, c.valid) << hex;
    }
}

TEST(TextConv, UnmappableAndMalformedInput)
{
    EXPECT_EQ(WideToAnsi(L"Привет", 1251), "\xCF\xF0\xE8\xE2\xE5\xF2");
    EXPECT_EQ(WideToAnsi(L"Привет", 866), "\x8F\xE0\xA8\xA2\xA5\xE2");
    EXPECT_EQ(WideToAnsi(L"a\u4E2Db", 1251), "a?b");
    EXPECT_EQ(WideToAnsi(L"\u20AC", 866), "?");
    // Malformed UTF-8: a stray continuation byte, a truncated sequence, an
    // encoded surrogate and an overlong form each become U+FFFD.
    struct Case {
        std::string in;
        std::wstring out;
    };
    // The count of replacements matters. E2 82 is a correct beginning and gives one; in ED A0 80
    // the second byte cannot follow the first, so each of the three bytes gives its own.
    for (const Case& c : {Case{"a\x80z", L"a\uFFFDz"}, Case{"\xD0", L"\uFFFD"}, Case{"\xE2\x82", L"\uFFFD"},
                          Case{"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"}, Case{"\xC0\xAF", L"\uFFFD\uFFFD"}}) {
        EXPECT_EQ(Utf8ToWide(c.in), c.out);
    }
    // A lone surrogate in wide text is replaced on the way to UTF-8.
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(CodePageToWide("abc", 54321), L"");
}

TEST(TextConv, MultiByteCodePagesThroughOneConverter)
{
    for (unsigned page : {1251u, 866u, 1252u, 20866u, 28595u})
        EXPECT_TRUE(IsSingleByteCodePage(page)) << page;
    // The unknown page 4242 also answers false, so false alone does not mean multi-byte.
    for (unsigned page : {65001u, 936u, 932u, 949u, 54936u, 4242u})
        EXPECT_FALSE(IsSingleByteCodePage(page)) << page;

    // In 83 7C and 84 7C the second byte is the ASCII code of a vertical bar, so it must be read
    // with its lead byte. After the bad pair 81 7F only the lead is replaced, and 7F stays a
    // character.
    struct Case {
        unsigned page;
        std::string bytes;
        std::wstring text;
        bool clean;
    } cases[] = {
        {936, "\xA7\xB1\xA7\xE2\xA7\xDA\xA7\xD3\xA7\xD6\xA7\xE4 \x83\x7C", L"Привет 億", true},
        {932, "\x84\x7C\x84\x81", L"лп", true},
        {54936, "\x81\x30\x84\x38", L"\u00A9", true},
        {936, "ab\x81", L"ab\xFFFD", false},              // cut off at the end
        {936, "\x81\x7F" "c", L"\xFFFD\x7F" "c", false},  // no such pair
        {936, std::string("a\0b", 3), std::wstring(L"a\0b", 3), true},
    };
    for (const auto& c : cases) {
        CCodePageDecoder decoder(c.page);
        ASSERT_TRUE(decoder.IsOpen()) << c.page;
        // The old content shows that Decode replaces the text and does not append.
        std::wstring out = L"old";
        EXPECT_EQ(decoder.Decode(c.bytes.data(), c.bytes.size(), out), c.clean) << c.page;
        EXPECT_EQ(out, c.text) << c.page;
        // The converter starts afresh for every text.
        EXPECT_EQ(decoder.Decode("xy", 2, out), true);
        EXPECT_EQ(out, L"xy");
    }
    CCodePageDecoder unknown(4242);
    std::wstring out;
    EXPECT_FALSE(unknown.IsOpen());
    EXPECT_FALSE(unknown.Decode("a", 1, out));
}

TEST(TextConv, CharactersOutsideTheBasicPlane)
{
    const std::wstring smile(1, static_cast<wchar_t>(0x1F600));
    EXPECT_EQ(WideToUtf8(smile), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80"), smile);
    // Utf8FromWide encodes D83D and DE00 separately, three bytes each, while WideToUtf8 gives the
    // four-byte form.
    EXPECT_EQ(Utf8FromWide(smile), "\xED\xA0\xBD\xED\xB8\x80");
    EXPECT_EQ(Utf8FromWide(L"Ж"), "\xD0\x96");
    EXPECT_EQ(WideToUtf16(smile), std::u16string({0xD83D, 0xDE00}));
    EXPECT_EQ(Utf16ToWide(std::u16string({0xD83D, 0xDE00})), smile);
    const std::vector<uint8_t> le = WideToUtf16LEBytes(L"Ая");
    EXPECT_EQ(le, (std::vector<uint8_t>{0x10, 0x04, 0x4F, 0x04}));
    EXPECT_EQ(Utf16LEBytesToWide(le.data(), le.size()), L"Ая");
}

TEST(TextConv, NumbersFromWideText)
{
    struct Case {
        const wchar_t* text;
        int i;
        double d;
    };
    // Reading stops at the first character that does not fit, so the comma in 3,25 ends the number
    // at 3. A value beyond int gives 0, not the nearest limit, while the double keeps it.
    for (const Case& c : {Case{L"", 0, 0}, Case{L"abc", 0, 0}, Case{L"99999999999", 0, 99999999999.0},
                          Case{L"  42", 42, 42}, Case{L"-7x", -7, -7}, Case{L"3.25", 3, 3.25},
                          Case{L"3,25", 3, 3}, Case{L"12abc", 12, 12}}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        EXPECT_EQ(WStringToInt(c.text), c.i);
        EXPECT_DOUBLE_EQ(WStringToDouble(c.text), c.d);
        EXPECT_DOUBLE_EQ(static_cast<double>(WStringToLongDouble(c.text)), c.d);
    }
}

TEST(TextConv, LetterCase)
{
    EXPECT_EQ(ToLowerW(L"ПРИВЕТ, Ёжик! ABC ÄÖ"), L"привет, ёжик! abc äö");
    EXPECT_EQ(ToUpperW(L"привет, ёжик! abc ї"), L"ПРИВЕТ, ЁЖИК! ABC Ї");
    const std::string upper = WideToAnsi(L"ЁЖИК Abc", 1251);
    EXPECT_EQ(ToLowerA(upper), WideToAnsi(L"ёжик abc", 1251));
    EXPECT_EQ(ToUpperA(ToLowerA(upper)), WideToAnsi(L"ЁЖИК ABC", 1251));
}

TEST(TextConv, HexAndBytes)
{
    const uint8_t bytes[] = {0x00, 0xFF, 0x1A};
    EXPECT_EQ(BytesToHex(bytes, 3), "00ff1a");
    uint8_t out[3] = {1, 1, 1};
    HexToBytes("00ff1a", out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(bytes, bytes + 3));
    uint8_t odd[2] = {};
    // HexToBytes is given no size, so the buffer must hold half the digits, rounded up: abc gives
    // AB and then 0C from the single digit.
    HexToBytes("abc", odd);
    EXPECT_EQ(odd[0], 0xAB);
    EXPECT_EQ(odd[1], 0x0C);
    EXPECT_EQ(StringToBytes(BytesToString({1, 2, 0, 3})), (std::vector<uint8_t>{1, 2, 0, 3}));
}

TEST(TextConv, SplitReplaceRepeat)
{
    EXPECT_EQ(SplitString("1.2.3", "."), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(SplitString("a.", "."), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(SplitString("", "."), (std::vector<std::string>{""}));
    EXPECT_EQ(SplitWString(L"a::b", L"::"), (std::vector<std::wstring>{L"a", L"b"}));

    std::string a = "x-x-x";
    ReplaceAllA(a, "x", "xx");
    EXPECT_EQ(a, "xx-xx-xx");
    std::string unchanged = "abc";
    // An empty search string leaves the text alone.
    ReplaceAllA(unchanged, "", "z");
    EXPECT_EQ(unchanged, "abc");

    std::wstring sql = L"%%TABLENAME x %%tablename";
    ReplaceAll(sql, L"%%tablename", L"T", false);
    EXPECT_EQ(sql, L"T x T");
    std::wstring cs = L"%%TABLENAME x %%tablename";
    ReplaceAll(cs, L"%%tablename", L"T", true);
    EXPECT_EQ(cs, L"%%TABLENAME x T");
    // Every match in any letter case is replaced exactly once, also when the
    // replacement holds the search string (which would otherwise be found
    // again on every pass).
    struct Case {
        // Matches are taken from the left without overlap: in xxx the first two letters become y
        // and the third stays.
        std::wstring text, search, replacement, expected;
    } cases[] = {
        {L"ab", L"a", L"A", L"Ab"},
        {L"a-A-a", L"a", L"Aa", L"Aa-Aa-Aa"},
        {L"%%TableName;%%tablename", L"%%TABLENAME", L"[%%tablename]", L"[%%tablename];[%%tablename]"},
        {L"Ёлка ёЛКА", L"ёлка", L"ель", L"ель ель"},
        {L"nothing here", L"x", L"y", L"nothing here"},
        {L"xxx", L"xx", L"y", L"yx"},
        {L"abc", L"", L"z", L"abc"},
        {L"", L"a", L"b", L""},
    };
    for (const auto& c : cases) {
        std::wstring text = c.text;
        ReplaceAll(text, c.search, c.replacement, false);
        EXPECT_EQ(text, c.expected) << WideToUtf8(c.text);
    }

    EXPECT_EQ(RepeatString(L"*", 8), L"********");
    EXPECT_EQ(RepeatString(L"*", 0), L"");
    EXPECT_EQ(RepeatString(L"*", -3), L"");
}

// Text from outside reaches a terminal or the log with every control
// character escaped, whatever the ANSI code page makes of its bytes; the
// rest, Cyrillic included, stays as it is.
TEST(TextConv, ControlCharactersAreEscapedForTheTerminalAndTheLog)
{
    // Made with the page in force on entry, and used only in a row for 1251.
    const std::string cyrillic = Utf8ToAnsi("Нет авторизации");
    struct Case {
        unsigned codePage;
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {1251, "plain text, no change", "plain text, no change"},
        {1251, cyrillic + "\r\n", cyrillic + "\\x0D\\x0A"},
        {1251, "\x1b]0;title\x07\x1b[2K\x7f", "\\x1B]0;title\\x07\\x1B[2K\\x7F"},
        {1251, std::string("a\0b", 3), "a\\x00b"},
        {1251, "\\x1B stays as it is", "\\x1B stays as it is"},
        {1251, "\x98", "\\u0098"},  // a byte Windows-1251 leaves undefined
        {28595, "\x9b" "31m", "\\u009B31m"},  // a C1 control in ISO 8859-5
        {CP_UTF8, "\xc2\x9b" "31m \xd0\x96", "\\u009B31m \xd0\x96"},
    };
    const unsigned saved = GetAnsiCodePage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escaped);
        SetAnsiCodePage(c.codePage);
        EXPECT_EQ(EscapeControlChars(c.text), c.escaped);
        EXPECT_EQ(EscapeControlChars(c.escaped), c.escaped);  // once is enough
    }
    // The checks above are EXPECTs, so a failure still reaches this line.
    SetAnsiCodePage(saved);
}
