#include "Dialogs/model/MoneyText.h"

#include <cmath>
#include <limits>

namespace {

const std::wstring kRubleSign = L"\u20BD";

}  // namespace

int64_t RoundToCents(double amount)
{
    if (std::isnan(amount))
        return 0;
    double cents = amount * 100.0;
    cents = cents >= 0 ? cents + 0.5 : cents - 0.5;
    // 2^63 as a double: anything at or beyond it has no 64-bit count.
    constexpr double kLimit = 9223372036854775808.0;
    if (cents >= kLimit)
        return std::numeric_limits<int64_t>::max();
    if (cents <= -kLimit)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(cents);  // truncates toward zero
}

std::string CentsToText(int64_t cents)
{
    const bool negative = cents < 0;
    // Work on the magnitude as unsigned so the smallest value has one too.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
    const uint64_t rubles = magnitude / 100;
    const unsigned kopecks = static_cast<unsigned>(magnitude % 100);
    std::string text = negative ? "-" : "";
    text += std::to_string(rubles);
    text += '.';
    text += static_cast<char>('0' + kopecks / 10);
    text += static_cast<char>('0' + kopecks % 10);
    return text;
}

std::wstring FormatMoney(double amount)
{
    const std::string text = CentsToText(RoundToCents(amount));
    const bool negative = !text.empty() && text[0] == '-';
    const size_t point = text.find('.');
    const std::string digits = text.substr(negative ? 1 : 0, point - (negative ? 1 : 0));
    const std::string fraction = text.substr(point + 1);

    // Groups of three from the right, the sign outside them.
    std::wstring grouped;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            grouped += L' ';
        grouped += static_cast<wchar_t>(digits[i]);
    }
    std::wstring result = negative ? L"-" : L"";
    result += grouped + L",";
    for (char c : fraction)
        result += static_cast<wchar_t>(c);
    return result + L" " + kRubleSign;
}
