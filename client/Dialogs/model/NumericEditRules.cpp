#include "Dialogs/model/NumericEditRules.h"

#include <algorithm>

#include "shared/TextConv.h"

namespace {

bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

// The text with the selection replaced by the insertion.
std::wstring Replaced(const NumericEditState& state, const std::wstring& insertion)
{
    const int size = static_cast<int>(state.text.size());
    const int start = std::clamp(std::min(state.selStart, state.selEnd), 0, size);
    const int end = std::clamp(std::max(state.selStart, state.selEnd), 0, size);
    return state.text.substr(0, start) + insertion + state.text.substr(end);
}

}  // namespace

bool IsNumericTextValid(const NumericEditOptions& options, const std::wstring& text)
{
    size_t i = 0;
    if (!text.empty() && text[0] == options.sign) {
        if (!options.negativeAllowed)
            return false;
        i = 1;
    }
    bool separatorSeen = false;
    size_t decimals = 0;
    for (; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (IsDigit(c)) {
            if (separatorSeen && ++decimals > options.decimalPlaces)
                return false;
        } else if (c == options.separator && !separatorSeen && options.decimalPlaces > 0) {
            separatorSeen = true;
        } else {
            return false;
        }
    }
    return true;
}

eKeyVerdict CheckNumericKey(const NumericEditOptions& options, const NumericEditState& state, eNumericKey key)
{
    const std::wstring& text = state.text;
    const int selStart = std::min(state.selStart, state.selEnd);
    const bool selEmpty = state.selStart == state.selEnd;
    switch (key) {
    case eNumericKey::Other:
        return eKeyVerdict::Swallow;
    case eNumericKey::Space:
        return eKeyVerdict::Beep;
    case eNumericKey::Sign:
        if (!options.negativeAllowed)
            return eKeyVerdict::Beep;
        if (!text.empty()) {
            const bool startsWithMark = text[0] == options.separator || text[0] == options.sign;
            if (selStart != 0 || (selEmpty && startsWithMark))
                return eKeyVerdict::Beep;
        }
        break;
    case eNumericKey::Separator:
        if (options.decimalPlaces == 0)
            return eKeyVerdict::Beep;
        [[fallthrough]];
    case eNumericKey::Digit:
        // Nothing may precede the sign.
        if (!text.empty() && selEmpty && selStart == 0 && text[0] == options.sign)
            return eKeyVerdict::Beep;
        break;
    }
    // The keystroke rules let it through; the result must still be a text
    // the field may hold (no second separator, no decimal too many).
    const wchar_t inserted = NumericKeyChar(options, key, L'0');
    if (!IsNumericTextValid(options, Replaced(state, std::wstring(1, inserted))))
        return eKeyVerdict::Beep;
    return eKeyVerdict::Insert;
}

wchar_t NumericKeyChar(const NumericEditOptions& options, eNumericKey key, wchar_t typed)
{
    switch (key) {
    case eNumericKey::Separator:
        return options.separator;
    case eNumericKey::Sign:
        return options.sign;
    default:
        return typed;
    }
}

NumericPasteResult PasteIntoNumeric(const NumericEditOptions& options, const NumericEditState& state,
                                    const std::wstring& clipboard)
{
    NumericPasteResult refused;
    // 1. Blanks and tabs first, then an optional sign, then digits with at
    // most one separator; the rest is dropped.
    size_t i = 0;
    while (i < clipboard.size() && (clipboard[i] == L' ' || clipboard[i] == L'\t'))
        ++i;
    std::wstring kept;
    if (i < clipboard.size() && clipboard[i] == options.sign) {
        if (!options.negativeAllowed)
            return refused;
        kept += options.sign;
        ++i;
    }
    bool separatorKept = false;
    for (; i < clipboard.size(); ++i) {
        const wchar_t c = clipboard[i];
        if (IsDigit(c)) {
            kept += c;
        } else if (c == options.separator && !separatorKept && options.decimalPlaces > 0) {
            kept += c;
            separatorKept = true;
        } else {
            break;  // a field without decimals stops at the first non-digit
        }
    }
    // 2. Nothing usable.
    if (kept.empty() || kept == std::wstring(1, options.sign))
        return refused;

    const int size = static_cast<int>(state.text.size());
    const int selStart = std::clamp(std::min(state.selStart, state.selEnd), 0, size);
    const int selEnd = std::clamp(std::max(state.selStart, state.selEnd), 0, size);
    // 3. A sign goes only to the start; nothing goes in front of the sign.
    if (kept[0] == options.sign && selStart != 0)
        return refused;
    if (!state.text.empty() && state.text[0] == options.sign && selStart == selEnd && selStart == 0)
        return refused;

    // 4. One separator: the field's own wins when it stays.
    const size_t fieldSeparator = state.text.find(options.separator);
    const size_t keptSeparator = kept.find(options.separator);
    if (options.decimalPlaces > 0 && fieldSeparator != std::wstring::npos && keptSeparator != std::wstring::npos &&
        (static_cast<int>(fieldSeparator) < selStart || static_cast<int>(fieldSeparator) >= selEnd))
        kept.erase(keptSeparator);

    // 5. Decimals beyond the allowed number are cut from the pasted part
    // only: the field's own characters are never lost. When the field's own
    // decimals leave no room, the paste is refused.
    const std::wstring before = state.text.substr(0, selStart);
    const std::wstring after = state.text.substr(selEnd);
    const size_t separatorBefore = before.find(options.separator);
    const size_t separatorKeptNow = kept.find(options.separator);
    long room = 0;            // decimals the pasted part may bring
    size_t firstDecimal = 0;  // where the pasted part's decimals begin
    const bool limited = separatorBefore != std::wstring::npos || separatorKeptNow != std::wstring::npos;
    if (separatorBefore != std::wstring::npos) {
        room = static_cast<long>(options.decimalPlaces) - static_cast<long>(before.size() - separatorBefore - 1) -
               static_cast<long>(after.size());
    } else if (separatorKeptNow != std::wstring::npos) {
        room = static_cast<long>(options.decimalPlaces) - static_cast<long>(after.size());
        firstDecimal = separatorKeptNow + 1;
    }
    if (limited) {
        if (room < 0)
            return refused;
        if (kept.size() - firstDecimal > static_cast<size_t>(room))
            kept.erase(firstDecimal + static_cast<size_t>(room));
        if (kept.empty())
            return refused;
    }
    const std::wstring result = before + kept + after;
    if (!IsNumericTextValid(options, result))
        return refused;
    return NumericPasteResult{true, result, selStart + static_cast<int>(kept.size())};
}

double NumericTextValue(const NumericEditOptions& options, const std::wstring& text)
{
    std::wstring c = text;
    for (wchar_t& ch : c) {
        if (ch == options.separator)
            ch = L'.';
        else if (ch == options.sign)
            ch = L'-';
    }
    return WStringToDouble(c);
}
