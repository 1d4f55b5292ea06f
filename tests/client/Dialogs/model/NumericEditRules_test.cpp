/*
 * Checks the rules of a numeric edit field as plain functions over a text, a selection and a set
 * of options, with no window involved. Keys are answered with a verdict, pastes with a new text
 * and caret, and finished texts with a validity check and a value. The tables hold one situation
 * in each row, and the paste test feeds accepted results back into the validity check, so the two
 * sets of rules must agree.
 */
#include "Dialogs/model/NumericEditRules.h"

#include <gtest/gtest.h>

namespace {

// The defaults give six decimals, allowed negatives and a dot, so a row passes just the settings
// its case depends on.
NumericEditOptions Options(unsigned short places = 6, bool negative = true, wchar_t separator = L'.')
{
    NumericEditOptions options;
    options.decimalPlaces = places;
    options.negativeAllowed = negative;
    options.separator = separator;
    return options;
}

// selStart and selEnd are offsets into text, with the end exclusive; equal values mean a bare
// caret. In L"1.5" the range 1 to 2 covers just the separator.
struct KeyCase {
    const char* what;
    NumericEditOptions options;
    const wchar_t* text;
    int selStart;
    int selEnd;
    eNumericKey key;
    eKeyVerdict verdict;
};

TEST(NumericEditRules, TypedKeys)
{
    const auto D = eNumericKey::Digit;
    const auto S = eNumericKey::Separator;
    const auto M = eNumericKey::Sign;
    const auto Ins = eKeyVerdict::Insert;
    const auto Beep = eKeyVerdict::Beep;
    const KeyCase cases[] = {
        {"digit before the sign", Options(6), L"-12.5", 0, 0, D, Beep},
        {"digit over the selected sign", Options(6), L"-12.5", 0, 1, D, Ins},
        {"digit after the separator, decimals full", Options(2), L"1.25", 4, 4, D, Beep},
        {"digit before the separator", Options(2), L"1.25", 1, 1, D, Ins},
        {"digit into the decimals over a selection", Options(2), L"1.25", 3, 4, D, Ins},
        {"empty field takes a digit", Options(2), L"", 0, 0, D, Ins},
        {"empty field takes the separator", Options(2), L"", 0, 0, S, Ins},
        {"no separator without decimals", Options(0), L"12", 2, 2, S, Beep},
        {"second separator after the first", Options(6), L"1.5", 3, 3, S, Beep},
        {"second separator before the first", Options(6), L"1.5", 0, 0, S, Beep},
        {"second separator directly in front of the first", Options(6), L"1.5", 1, 1, S, Beep},
        {"separator over the selected separator", Options(6), L"1.5", 1, 2, S, Ins},
        {"separator that would leave too many decimals", Options(2), L"12345", 1, 1, S, Beep},
        {"separator before the sign", Options(6), L"-1", 0, 0, S, Beep},
        {"sign into an empty field", Options(6), L"", 0, 0, M, Ins},
        {"sign refused when negatives are not allowed", Options(6, false), L"", 0, 0, M, Beep},
        {"sign at the start of digits", Options(6), L"12", 0, 0, M, Ins},
        {"sign in the middle", Options(6), L"12", 1, 1, M, Beep},
        {"second sign at the start", Options(6), L"-12", 0, 0, M, Beep},
        {"sign over the selected sign", Options(6), L"-12", 0, 1, M, Ins},
        {"sign in front of a leading separator", Options(6), L".5", 0, 0, M, Beep},
        {"space", Options(6), L"1", 1, 1, eNumericKey::Space, Beep},
        {"letters and the main keyboard's punctuation", Options(6), L"1", 1, 1, eNumericKey::Other,
         eKeyVerdict::Swallow},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The verdict depends on what remains once the selection is replaced. A separator typed
        // over 1 to 2 of "1.5" is inserted, because the old one goes away, while at a bare caret
        // it would be the second and beeps. In "12345" with two places, a separator at 1 would
        // leave four decimals, so it beeps too.
        EXPECT_EQ(CheckNumericKey(c.options, {c.text, c.selStart, c.selEnd}, c.key), c.verdict);
    }
}

TEST(NumericEditRules, LocaleSeparatorAndSign)
{
    NumericEditOptions options = Options(2, true, L',');
    // The last argument is the character typed. A dot from the separator key must come out as the
    // comma of the options, or the field would take a text its own rules refuse.
    EXPECT_EQ(NumericKeyChar(options, eNumericKey::Separator, L'.'), L',');
    EXPECT_EQ(CheckNumericKey(options, {L"1,5", 3, 3}, eNumericKey::Digit), eKeyVerdict::Insert);
    EXPECT_FALSE(IsNumericTextValid(options, L"1.5"));
    EXPECT_DOUBLE_EQ(NumericTextValue(options, L"-1,25"), -1.25);
    // An empty field counts as zero, not as an error.
    EXPECT_DOUBLE_EQ(NumericTextValue(options, L""), 0.0);
}

// result and caret are compared for accepted pastes only; in refused rows they are fillers.
struct PasteCase {
    const char* what;
    NumericEditOptions options;
    const wchar_t* text;
    int selStart;
    int selEnd;
    const wchar_t* clipboard;
    bool accepted;
    const wchar_t* result;
    int caret;
};

TEST(NumericEditRules, Paste)
{
    const PasteCase cases[] = {
        {"blanks, sign, digits and a tail", Options(2), L"", 0, 0, L"  -12.345abc", true, L"-12.34", 6},
        {"tab before the number", Options(6), L"", 0, 0, L"\t7", true, L"7", 1},
        {"nothing numeric", Options(6), L"", 0, 0, L"abc", false, L"", 0},
        {"a sign alone", Options(6), L"", 0, 0, L"-", false, L"", 0},
        {"a sign when negatives are not allowed", Options(6, false), L"", 0, 0, L"-5", false, L"", 0},
        {"a signed text away from the start", Options(6), L"12", 1, 1, L"-5", false, L"", 0},
        {"in front of the field's sign", Options(6), L"-12", 0, 0, L"5", false, L"", 0},
        {"after the field's sign", Options(6), L"-12", 1, 1, L"5", true, L"-512", 2},
        {"over the field's sign", Options(6), L"-12", 0, 1, L"5", true, L"512", 1},
        {"the field's separator wins", Options(6), L"1.5", 0, 0, L"2.7", true, L"21.5", 1},
        {"the pasted separator replaces a selected one", Options(6), L"1.5", 1, 2, L"2.7", true, L"12.75", 4},
        {"decimals cut from the pasted part only", Options(2), L"", 0, 0, L"3.4567", true, L"3.45", 4},
        {"the field's digits become decimals: refused rather than lost", Options(2), L"123", 0, 0, L"4.5",
         false, L"", 0},
        {"the field's digits leave room for one pasted decimal", Options(2), L"9", 0, 0, L"4.56", true, L"4.59",
         3},
        {"into the field's decimals", Options(3), L"1.2", 3, 3, L"345", true, L"1.234", 5},
        {"no decimals: stop at the first non-digit", Options(0), L"", 0, 0, L"12.5", true, L"12", 2},
        {"no decimals: a comma is no separator either", Options(0), L"", 0, 0, L"12,5", true, L"12", 2},
    };
    for (const PasteCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Two traces through the rows: "  -12.345abc" with two places loses its blanks, stops at
        // the letters and is cut to "-12.34", leaving the caret at 6. Pasting "4.56" before "9"
        // keeps one decimal of its own, since the 9 becomes the second: "4.59", caret 3. Before
        // "123" even "4" plus a separator would make three decimals, so that paste is refused
        // instead of dropping digits of the field.
        const NumericPasteResult result = PasteIntoNumeric(c.options, {c.text, c.selStart, c.selEnd}, c.clipboard);
        EXPECT_EQ(result.accepted, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(result.text, c.result);
            EXPECT_EQ(result.caret, c.caret);
            // Whatever a paste accepts must also pass as a typed text, so a new paste rule cannot
            // let in something the field would refuse.
            EXPECT_TRUE(IsNumericTextValid(c.options, result.text));
        }
    }
}

TEST(NumericEditRules, ValidTexts)
{
    // Half-typed texts such as "-" and "12." count as valid, because the user passes through them
    // on the way to a number.
    const NumericEditOptions options = Options(2);
    for (const wchar_t* text : {L"", L"-", L"12.", L".5", L"-0.25", L"100"})
        EXPECT_TRUE(IsNumericTextValid(options, text)) << text;
    for (const wchar_t* text : {L"1.2.3", L"--1", L"1-", L"1.234", L"1 2", L"a"})
        EXPECT_FALSE(IsNumericTextValid(options, text)) << text;
    // "1." is fine with decimals, but with zero places even a trailing separator is wrong.
    EXPECT_FALSE(IsNumericTextValid(Options(0), L"1."));
    EXPECT_FALSE(IsNumericTextValid(Options(2, false), L"-1"));
}

}  // namespace
