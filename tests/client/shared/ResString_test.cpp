/*
 * Checks string lookup by number and the filling of inserts. Known texts pin numbers to their
 * wording, a number without a text gives three question marks instead of an error, and
 * FormatResString puts its arguments into the loaded text by rules that are tested on
 * FormatInserts directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "shared/ResString.h"
#include "shared/TextConv.h"

TEST(ResString, LoadsTheTextsTheProgramShows)
{
    EXPECT_EQ(LoadResString(225), L"Подтвердите действие");
    EXPECT_EQ(LoadResString(267), L"АО «Брантекс Технологии»");
    EXPECT_EQ(LoadResString(231), L"Не верная длина ОГРН.");
    EXPECT_EQ(LoadResString(249),
              L"Для получения накоплений заключите договор, нажав на кнопку \"Заключить договор\".");
    // The two leading blanks belong to the text.
    EXPECT_EQ(LoadResString(280).substr(0, 4), L"  С ");
    EXPECT_TRUE(HasResString(289));
    EXPECT_EQ(LoadResString(289).size(), 10u);
    EXPECT_EQ(LoadResString(239).size(), 9u);
}

TEST(ResString, MissingStringsGiveQuestionMarks)
{
    EXPECT_FALSE(HasResString(9999));
    EXPECT_EQ(LoadResString(9999), L"???");
    EXPECT_EQ(LoadResString(0), L"???");
    // The argument is dropped, for the placeholder text has no inserts.
    EXPECT_EQ(FormatResString(9999, L"x"), L"???");
}

TEST(ResString, FormatsInserts)
{
    EXPECT_EQ(FormatResString(226, LoadResString(274)),
              L"Для зачисления суммы накоплений на ваш банковский счет необходимо подписать акт");
    EXPECT_EQ(FormatResString(242, LoadResString(267)), L"Акт подписан АО «Брантекс Технологии». ");
    // Narrow arguments are ANSI text.
    EXPECT_EQ(FormatResString(259, WideToAnsi(L"аптеки")), L"Дождитесь подписания акта со стороны аптеки");
    // A string without inserts comes back as it is, whatever is passed.
    EXPECT_EQ(FormatResString(235, 5), L"Ошибка");
}

TEST(ResString, InsertSyntax)
{
    const std::vector<std::wstring> args = {L"a", L"b", L"c", L"d", L"e", L"f", L"g", L"h", L"i", L"j", L"k"};
    // %11 is the eleventh argument, k, and not the first one followed by a 1. %0 ends the text,
    // and a percent sign at the very end stays.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"%2-%1", L"b-a"},
        {L"%11|%1", L"k|a"},
        {L"100%% %1", L"100% a"},
        {L"x%1!s!y", L"xay"},
        {L"line%nnext", L"line\nnext"},
        {L"cut%0here", L"cut"},
        {L"dot%.", L"dot."},
        {L"tail%", L"tail%"},
    };
    for (const auto& [format, expected] : cases)
        EXPECT_EQ(FormatInserts(format, args), expected) << WideToUtf8(format);
    // An insert numbered above the count of arguments throws; text 226 holds one and gets none.
    EXPECT_THROW(FormatInserts(L"%3", {L"a"}), ResFormatError);
    EXPECT_THROW(FormatResString(226), ResFormatError);
}
