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
