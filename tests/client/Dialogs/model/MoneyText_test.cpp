/*
 * Pins down how money amounts turn into text, in tables of amounts and expected strings.
 * FormatMoney is checked for display text with blank-separated groups, a decimal comma and the
 * ruble sign, while RoundToCents and CentsToText are checked as the integer steps, with plain
 * dotted text. The cases lean on the edges: halves, negative zero, infinities, NaN and the ends of
 * the 64-bit range.
 */
#include "Dialogs/model/MoneyText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct MoneyCase {
    double amount;
    const wchar_t* text;
};

TEST(MoneyText, FormatsAmountsWithGroupsCommaAndRubleSign)
{
    const MoneyCase cases[] = {
        {0, L"0,00 ₽"},
        {5.5, L"5,50 ₽"},
        {123, L"123,00 ₽"},
        {123.45, L"123,45 ₽"},
        {1234.567, L"1 234,57 ₽"},
        {123456, L"123 456,00 ₽"},
        {1234567.891, L"1 234 567,89 ₽"},
        {123456789, L"123 456 789,00 ₽"},
        {1000000000, L"1 000 000 000,00 ₽"},
        {0.005, L"0,01 ₽"},        // a half kopeck rounds away from zero
        {0.004, L"0,00 ₽"},
        {-123, L"-123,00 ₽"},      // the sign is no digit of a group
        {-1234.5, L"-1 234,50 ₽"},
        {-123456.78, L"-123 456,78 ₽"},
        {-0.005, L"-0,01 ₽"},
        {-0.004, L"0,00 ₽"},
    };
    for (const MoneyCase& c : cases) {
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(FormatMoney(c.amount), c.text);
    }
}

TEST(MoneyText, BlanksAreOrdinarySpacesAndTheSignIsU20BD)
{
    // In "1 234 567,00 ₽" the group blanks stand at 1 and 5 and the last one just before the sign.
    // Escapes are compared because a no-break space would look the same in a literal.
    const std::wstring text = FormatMoney(1234567.0);
    EXPECT_EQ(text, L"1 234 567,00 \u20BD");
    EXPECT_EQ(text[1], L'\u0020');
    EXPECT_EQ(text[5], L'\u0020');
    EXPECT_EQ(text[text.size() - 2], L'\u0020');
    EXPECT_EQ(text.back(), L'\u20BD');
}

TEST(MoneyText, RoundsHalvesAwayFromZero)
{
    // 0.125 has an exact binary form, so 12.5 cents is a true half and not a rounding artefact.
    EXPECT_EQ(RoundToCents(0.125), 13);
    EXPECT_EQ(RoundToCents(-0.125), -13);
    EXPECT_EQ(RoundToCents(1.0), 100);
    EXPECT_EQ(RoundToCents(-1.0), -100);
}

TEST(MoneyText, AmountsOutsideTheRangeDoNotOverflow)
{
    EXPECT_EQ(RoundToCents(1e300), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(RoundToCents(-1e300), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(RoundToCents(std::numeric_limits<double>::infinity()), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(RoundToCents(std::nan("")), 0);
    EXPECT_EQ(FormatMoney(std::nan("")), L"0,00 ₽");
    // The minimum has no positive counterpart in int64_t, so the sign cannot be dropped by plain
    // negation.
    EXPECT_EQ(CentsToText(std::numeric_limits<int64_t>::min()), "-92233720368547758.08");
}

TEST(MoneyText, CentsToTextWritesTheSignOnce)
{
    EXPECT_EQ(CentsToText(0), "0.00");
    EXPECT_EQ(CentsToText(5), "0.05");
    EXPECT_EQ(CentsToText(-5), "-0.05");
    EXPECT_EQ(CentsToText(-12345), "-123.45");
    EXPECT_EQ(CentsToText(100), "1.00");
}

}  // namespace
