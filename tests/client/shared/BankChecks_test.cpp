/*
 * Checks registration numbers, bank account keys and the text-to-number helpers against literal
 * inputs. The registration checks answer with a code that tells why a number fails, the account
 * checks only with true or false. An account key is judged together with digits of the BIC, so
 * each account case needs both strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "shared/BankChecks.h"

TEST(BankChecks, RegistrationNumberOfACompany)
{
    // The thirteenth digit is the control digit for the twelve before it. In 1000000000111 the
    // remainder 10 asks for a 0, so the final 1 fails.
    const std::pair<const char*, int> cases[] = {
        {"123456789012", kPsrnWrongLength},
        {"12345678901234", kPsrnWrongLength},
        {"", kPsrnWrongLength},
        {"12345678901a7", kPsrnNotDigit},
        {"-234567890127", kPsrnNotDigit},
        {"1234567890127", kPsrnValid},  // 123456789012 mod 11 = 7
        {"1234567890128", kPsrnWrongControlDigit},
        // 100000000011 mod 11 = 10: only its last digit, 0, counts.
        {"1000000000110", kPsrnValid},
        {"1000000000111", kPsrnWrongControlDigit},
        {"0000000000000", kPsrnValid},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(CheckPsrn(text), expected) << text;
}

TEST(BankChecks, RegistrationNumberOfAnIndividual)
{
    // Here the number has fifteen digits, and the first fourteen are taken mod 13. The first case
    // passes as a company's number above and fails here by its length.
    const std::pair<const char*, int> cases[] = {
        {"1234567890127", kPsrnWrongLength},
        {"123456789012343", kPsrnValid},  // 12345678901234 mod 13 = 3
        {"123456789012344", kPsrnWrongControlDigit},
        {"12345678901234x", kPsrnNotDigit},
        // 10000000000001 mod 13 = 11: counts as 1.
        {"100000000000011", kPsrnValid},
        {"100000000000010", kPsrnWrongControlDigit},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(CheckPsrnOfIndividual(text), expected) << text;
}

TEST(BankChecks, AccountKeysAgainstTheBic)
{
    const std::string bic = "044525225";
    EXPECT_TRUE(CheckCorrespondentAccountA("30101810400000000225", bic));
    EXPECT_TRUE(CheckSettlementAccountA("40702810200000012345", bic));
    EXPECT_TRUE(CheckCorrespondentAccount(L"30101810400000000225", L"044525225"));
    EXPECT_TRUE(CheckSettlementAccount(L"40702810200000012345", L"044525225"));
    // Any other key digit (the ninth) fails.
    for (char d = '0'; d <= '9'; ++d) {
        // Both strings are rebuilt on each pass; index 8 is the ninth character.
        std::string corr = "30101810400000000225", settle = "40702810200000012345";
        corr[8] = d;
        settle[8] = d;
        EXPECT_EQ(CheckCorrespondentAccountA(corr, bic), d == '4') << corr;
        EXPECT_EQ(CheckSettlementAccountA(settle, bic), d == '2') << settle;
    }
}

TEST(BankChecks, AccountLengthsAndShortBics)
{
    EXPECT_FALSE(CheckBankAccountKey(std::string(22, '0')));
    EXPECT_FALSE(CheckBankAccountKey(std::string(24, '0')));
    // 23 is three characters from the BIC plus the 20 of the account. Zeros alone pass, so a valid
    // key doesn't show that a real account was entered.
    EXPECT_TRUE(CheckBankAccountKey(std::string(23, '0')));
    EXPECT_FALSE(CheckCorrespondentAccountA("3010181040000000022", "044525225"));
    EXPECT_FALSE(CheckCorrespondentAccountA("301018104000000002250", "044525225"));
    EXPECT_FALSE(CheckCorrespondentAccount(L"30101810400000000225", L"04452"));
    EXPECT_FALSE(CheckSettlementAccount(L"40702810200000012345", L"25"));
    // The settlement check needs only the BIC's last three characters.
    EXPECT_TRUE(CheckSettlementAccountA("40702810200000012345", "225"));
}

TEST(BankChecks, DigitsAndNumbersFromText)
{
    // Empty text counts as digits only, so a caller that needs a number must test the length too.
    EXPECT_TRUE(IsDigitsOnly(L""));
    EXPECT_TRUE(IsDigitsOnly(L"044525225"));
    EXPECT_FALSE(IsDigitsOnly(L"12a"));
    EXPECT_FALSE(IsDigitsOnly(L"12 "));
    EXPECT_FALSE(IsDigitsOnly(L"１２"));  // full-width digits are not 0-9
    EXPECT_FALSE(IsDigitsOnlyA("-1"));

    EXPECT_EQ(ReadIntFromText(""), 0);
    EXPECT_EQ(ReadIntFromText("42"), 42);
    EXPECT_EQ(ReadIntFromText("  -17 tail"), -17);
    // 0 stands for "no number" as well as for a real zero; the result alone can't tell them apart.
    EXPECT_EQ(ReadIntFromText("abc"), 0);
    EXPECT_EQ(ReadIntFromText("99999999999"), 0);  // out of range: no number read
    EXPECT_DOUBLE_EQ(ReadDoubleFromText("12345678901234"), 12345678901234.0);
    EXPECT_DOUBLE_EQ(ReadDoubleFromText("2.5"), 2.5);
    EXPECT_DOUBLE_EQ(ReadDoubleFromText("x"), 0.0);
}
