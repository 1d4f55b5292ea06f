// Amounts in rubles as the program shows them: two decimals after a comma,
// the integer part in groups of three separated by blanks, then a blank and
// the ruble sign (U+20BD). All blanks are U+0020.
#pragma once

#include <cstdint>
#include <string>

// The amount in kopecks, halves rounded away from zero. An amount beyond the
// range of a 64-bit count of kopecks gives the nearest end of the range; a
// value that is no number gives 0.
int64_t RoundToCents(double amount);

// "[-]<rubles>.<two digits>" (narrow text, '.' whatever the locale).
std::string CentsToText(int64_t cents);

// "1 234 567,89 ₽"; a negative amount is "-1 234,50 ₽" (the sign stays
// outside the groups).
std::wstring FormatMoney(double amount);
