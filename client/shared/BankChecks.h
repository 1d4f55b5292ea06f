// Checks of the numbers a user types for a company and its bank account: the
// control digit of the primary state registration number of a company (OGRN,
// 13 digits) or of an individual entrepreneur (OGRNIP, 15 digits), and the
// control key of a correspondent or settlement account against the bank's
// BIC. Narrow texts are in the ANSI code page; the wide forms convert to it.
// None of these throws.
#pragma once

#include <string>

// Result codes of the registration number checks.
enum : int {
    kPsrnValid = 0,
    kPsrnWrongLength = 1,
    kPsrnNotDigit = 2,
    kPsrnWrongControlDigit = 3,
};

int CheckPsrn(const std::string& text);
int CheckPsrnOfIndividual(const std::string& text);

// The 23-character key text: sum of (character code * weight) mod 10 with the
// weights 7, 1, 3 repeated; true when the sum is a multiple of 10.
bool CheckBankAccountKey(const std::string& text);
// "0" + the BIC's 5th and 6th characters + the 20-character account.
bool CheckCorrespondentAccountA(const std::string& account, const std::string& bic);
bool CheckCorrespondentAccount(const std::wstring& account, const std::wstring& bic);
// The BIC's last three characters + the 20-character account.
bool CheckSettlementAccountA(const std::string& account, const std::string& bic);
bool CheckSettlementAccount(const std::wstring& account, const std::wstring& bic);

// True when every character is 0-9; true for an empty text.
bool IsDigitsOnlyA(const std::string& text);
bool IsDigitsOnly(const std::wstring& text);

// One number read from the text through a string stream in the "C" locale;
// 0 for an empty text or when no number can be read.
int ReadIntFromText(const std::string& text);
double ReadDoubleFromText(const std::string& text);
