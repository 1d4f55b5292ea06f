// The rules of the numeric edit field, free of any window: what a key does to
// the text and what a paste puts in. The field passes every key that edits or
// moves (arrows, Delete, Backspace, Home, ...) straight on; the characters
// below are checked here against the text and the selection.
//
// Beyond the keystroke rules, nothing is let in that makes the text something
// the field would refuse to hold: at most one separator (none when no
// decimals are allowed), no more decimals than allowed, a sign only at the
// start and only when negatives are allowed.
#pragma once

#include <string>

struct NumericEditOptions {
    bool negativeAllowed = true;
    unsigned short decimalPlaces = 6;
    wchar_t separator = L'.';  // the user's locale's decimal separator
    wchar_t sign = L'-';       // the user's locale's negative sign
};

struct NumericEditState {
    std::wstring text;
    int selStart = 0;  // the caret when the selection is empty
    int selEnd = 0;
};

// What a typed character is.
enum class eNumericKey {
    Digit,      // 0-9, main keyboard or keypad
    Separator,  // the keypad's decimal key
    Sign,       // minus, main keyboard or keypad
    Space,
    Other,      // letters and other punctuation, the main keyboard's '.' and ',' included
};

enum class eKeyVerdict {
    Insert,   // the character goes in (a separator key inserts the locale's separator)
    Swallow,  // ignored without sound
    Beep,     // refused with a warning sound
};

eKeyVerdict CheckNumericKey(const NumericEditOptions& options, const NumericEditState& state, eNumericKey key);

// The character a key inserts when CheckNumericKey says Insert.
wchar_t NumericKeyChar(const NumericEditOptions& options, eNumericKey key, wchar_t typed);

struct NumericPasteResult {
    bool accepted = false;  // false: beep, nothing changes
    std::wstring text;      // the new text
    int caret = 0;          // after the pasted part
};

NumericPasteResult PasteIntoNumeric(const NumericEditOptions& options, const NumericEditState& state,
                                    const std::wstring& clipboard);

// Whether a text is one the field may hold (a number being typed: "", "-",
// "12.", ".5" and "-0.25" are; "1.2.3", "--1", "1-" are not).
bool IsNumericTextValid(const NumericEditOptions& options, const std::wstring& text);

// The field's text as a number, read in the "C" locale with the separator
// taken for the decimal point; 0 for a text that holds no number.
double NumericTextValue(const NumericEditOptions& options, const std::wstring& text);
