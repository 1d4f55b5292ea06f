/*
 * Compares the conversions from secure wide text with fixed bytes and with the plain conversion,
 * then looks for remains of a secret in freed memory. The comparisons may copy into ordinary
 * strings; the last test must not, as such a copy would be counted as a leak. It therefore builds
 * what it searches for by hand and compares in place.
 */
#include "shared/SecureTextConv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "shared/TextConv.h"
#include "support/FreedMemory.h"
#include "support/VectorLevels.h"

namespace {

esapi::SecureStringW Secure(const std::wstring& text)
{
    return esapi::SecureStringW(text.begin(), text.end());
}

std::string Plain(const esapi::SecureStringA& text)
{
    return std::string(text.data(), text.size());
}

TEST(SecureTextConv, Utf8IsWhatTheTextConversionGives)
{
    struct Case {
        std::wstring text;
        std::string utf8;
    };
    // Literals are split after a hex escape where the next letter would be read as another hex
    // digit, as with the b below.
    const Case cases[] = {
        {L"", ""},
        {L"secret-42", "secret-42"},
        {L"Пароль", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"},
        {L"\u20AC", "\xE2\x82\xAC"},
        {std::wstring(1, static_cast<wchar_t>(0x1F511)), "\xF0\x9F\x94\x91"},
        // A surrogate pair is one character; a lone surrogate and a value
        // beyond Unicode are no characters at all.
        {std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDD11)}, "\xF0\x9F\x94\x91"},
        {std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}, "a\xEF\xBF\xBD" "b"},
        {std::wstring{static_cast<wchar_t>(0xDC00)}, "\xEF\xBF\xBD"},
        {std::wstring{static_cast<wchar_t>(0x110000)}, "\xEF\xBF\xBD"},
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
    };
    kv::test::AtEveryVectorLevel([&] {
        for (const Case& c : cases) {
            EXPECT_EQ(Plain(WideToSecureUtf8(Secure(c.text))), c.utf8) << WideToUtf8(c.text);
            EXPECT_EQ(WideToUtf8(c.text), c.utf8);
        }
        // Texts that cross the blocks of the fast paths: every length up to
        // 40 of a mix of ASCII, Cyrillic, three- and four-byte characters.
        std::mt19937 random(7);
        // The generator is seeded inside the lambda, so each run of it sees the same texts.
        const wchar_t pool[] = {L'a', L'Z', L'7', L'Ж', L'ё', L'\u20AC', L'\u4E2D', static_cast<wchar_t>(0x1F511)};
        for (size_t length = 0; length <= 40; ++length) {
            std::wstring text;
            for (size_t i = 0; i < length; ++i)
                text += pool[random() % std::size(pool)];
            EXPECT_EQ(Plain(WideToSecureUtf8(Secure(text))), WideToUtf8(text)) << length;
        }
    });
}

TEST(SecureTextConv, AnsiIsTheCodePageForm)
{
    EXPECT_TRUE(WideToSecureStringA(Secure(L"")).empty());
    EXPECT_EQ(Plain(WideToSecureStringA(Secure(L"Пароль-42"))), "\xCF\xE0\xF0\xEE\xEB\xFC-42");
    EXPECT_EQ(Plain(WideToSecureStringA(Secure(L"key\u4E2D"))), "key?");
}

TEST(SecureTextConv, NoUnwipedCopyIsLeftInFreedMemory)
{
    if (!kv::test::kCanSeeFreedMemory)
        GTEST_SKIP() << "needs AddressSanitizer's quarantine";
    // A random Cyrillic secret of 64 letters (а..я), and the last 12 letters
    // of its two forms, each written once into its final place.
    std::random_device device;
    esapi::SecureStringW secret;
    // Without the reserve, growth would move the letters and free blocks that had held part of
    // them.
    secret.reserve(64);
    for (int i = 0; i < 64; ++i)
        secret.push_back(static_cast<wchar_t>(0x430 + device() % 32));
    std::string utf8Tail;
    std::string ansiTail;
    utf8Tail.reserve(24);
    ansiTail.reserve(12);
    for (size_t i = secret.size() - 12; i < secret.size(); ++i) {
        // The letter а, U+0430, gives 0xC0 | 0x10 = 0xD0 and 0x80 | 0x30 = 0xB0 in UTF-8, and 0xE0
        // in the code page.
        const auto c = static_cast<uint32_t>(secret[i]);
        utf8Tail.push_back(static_cast<char>(0xC0 | (c >> 6)));
        utf8Tail.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        ansiTail.push_back(static_cast<char>(0xE0 + (c - 0x430)));
    }
    // Both results are freed at the end of each round, before the counts below are taken.
    for (int round = 0; round < 3; ++round) {
        const esapi::SecureStringA utf8 = WideToSecureUtf8(secret);
        const esapi::SecureStringA ansi = WideToSecureStringA(secret);
        ASSERT_EQ(utf8.size(), 128u);
        ASSERT_EQ(ansi.size(), 64u);
        // The tails start 24 and 12 bytes before the ends: 128 - 24 = 104 and 64 - 12 = 52.
        ASSERT_EQ(std::memcmp(utf8.data() + 104, utf8Tail.data(), 24), 0);
        ASSERT_EQ(std::memcmp(ansi.data() + 52, ansiTail.data(), 12), 0);
    }
    // The tail strings are still alive, so their own bytes lie outside freed memory.
    EXPECT_EQ(kv::test::CountInFreedMemory(utf8Tail), 0);
    EXPECT_EQ(kv::test::CountInFreedMemory(ansiTail), 0);
}

}  // namespace
