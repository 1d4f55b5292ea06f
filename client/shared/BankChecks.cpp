/*
 * Checks registration numbers by a remainder and account numbers by a weighted sum. The public
 * checks differ in the length, divisor or bank prefix they hand to a shared routine, and the wide
 * forms convert first, so lengths count converted bytes. A failed check is reported through the
 * return value.
 */
#include "shared/BankChecks.h"

#include <cctype>
#include <cmath>
#include <locale>
#include <sstream>

#include "shared/TextConv.h"

namespace {

// Length, digits, then the remainder of the leading digits by the divisor;
// only the remainder's last digit is compared with the control digit.
int CheckRegistrationNumber(const std::string& text, size_t length, double divisor)
{
    // Length is tested first, so a short text with letters reports the wrong length.
    if (text.size() != length)
        return kPsrnWrongLength;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return kPsrnNotDigit;
    // At most 14 digits are read, which a double holds exactly, so fmod is exact too.
    const double number = ReadDoubleFromText(text.substr(0, length - 1));
    // A remainder of 10 or more keeps its last digit: 100000000000 mod 11 is 10, so the control
    // digit must be 0.
    const int remainder = static_cast<int>(std::fmod(number, divisor)) % 10;
    const int control = ReadIntFromText(text.substr(length - 1, 1));
    return remainder == control ? kPsrnValid : kPsrnWrongControlDigit;
}

template <typename T>
T ReadNumber(const std::string& text)
{
    if (text.empty())
        return 0;
    std::istringstream stream(text);
    // Keeps the global locale's separators out of the parsing.
    stream.imbue(std::locale::classic());
    T value{};
    // Trailing text is ignored, so "12abc" gives 12; a value too large for T fails and gives 0.
    if (!(stream >> value))
        return 0;
    return value;
}

}  // namespace

int CheckPsrn(const std::string& text)
{
    return CheckRegistrationNumber(text, 13, 11);
}

int CheckPsrnOfIndividual(const std::string& text)
{
    return CheckRegistrationNumber(text, 15, 13);
}

bool CheckBankAccountKey(const std::string& text)
{
    if (text.size() != 23)
        return false;
    static const int weights[3] = {7, 1, 3};
    int sum = 0;
    // Character codes serve as well as digit values: the 23 weights add up to 85, and the code 48
    // of '0' adds 48 * 85 = 4080, a multiple of 10.
    for (size_t i = 0; i < text.size(); ++i)
        sum += (static_cast<unsigned char>(text[i]) * weights[i % 3]) % 10;
    return sum % 10 == 0;
}

bool CheckCorrespondentAccountA(const std::string& account, const std::string& bic)
{
    if (account.size() != 20 || bic.size() < 6)
        return false;
    std::string key = "0";
    // BIC "012345678" gives "45", so the key starts with "045".
    key.append(bic, 4, 2);
    key += account;
    return CheckBankAccountKey(key);
}

bool CheckCorrespondentAccount(const std::wstring& account, const std::wstring& bic)
{
    return CheckCorrespondentAccountA(WideToAnsi(account), WideToAnsi(bic));
}

bool CheckSettlementAccountA(const std::string& account, const std::string& bic)
{
    // Without the minimum of 3 the substr start below would wrap around and throw.
    if (account.size() != 20 || bic.size() < 3)
        return false;
    return CheckBankAccountKey(bic.substr(bic.size() - 3) + account);
}

bool CheckSettlementAccount(const std::wstring& account, const std::wstring& bic)
{
    return CheckSettlementAccountA(WideToAnsi(account), WideToAnsi(bic));
}

bool IsDigitsOnlyA(const std::string& text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool IsDigitsOnly(const std::wstring& text)
{
    return IsDigitsOnlyA(WideToAnsi(text));
}

int ReadIntFromText(const std::string& text)
{
    return ReadNumber<int>(text);
}

double ReadDoubleFromText(const std::string& text)
{
    return ReadNumber<double>(text);
}
