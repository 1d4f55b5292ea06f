#include <gtest/gtest.h>

#include "shared/TextConv.h"

// The direct single-byte path gives what the way through wide text gives.
TEST(AnsiToUtf8Direct, EveryByteAndRunsMatchTheWideWay)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string texts[] = {
        all,
        "",
        "plain ascii only",
        WideToAnsi(L"Аптека №5; Анальгин таб. 500мг №10; 12,50"),
        std::string("before\0after", 12),
    };
    for (const std::string& t : texts)
        EXPECT_EQ(AnsiToUtf8(t), WideToUtf8(AnsiToWide(t))) << t;
    EXPECT_EQ(AnsiToUtf8(std::string("ab\0cd", 5)), "ab");
}

// ASCII goes over a word at a time and other bytes one by one: every length
// and every place of a non-ASCII byte around the word edges, in two pages
// (the table of the page is remade when the ANSI page changes).
TEST(AnsiToUtf8Direct, WordEdgesAndPageChangeMatchTheWideWay)
{
    const unsigned saved = GetAnsiCodePage();
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (unsigned page : {1251u, 866u, 1252u, 1251u}) {
        SetAnsiCodePage(page);
        for (size_t length = 0; length <= 40; ++length) {
            for (int round = 0; round < 20; ++round) {
                std::string t;
                for (size_t i = 0; i < length; ++i) {
                    // Mostly ASCII, now and then a byte of the upper half.
                    unsigned b = next() % 4 == 0 ? 0x80 + next() % 128 : 1 + next() % 127;
                    t.push_back(static_cast<char>(b));
                }
                ASSERT_EQ(AnsiToUtf8(t), WideToUtf8(AnsiToWide(t))) << page << " " << length;
            }
        }
    }
    SetAnsiCodePage(saved);
}
