// The state and rules of the memo editor, free of any window: the text, its
// character limit, the remaining-characters counter and which commands are
// enabled. Lengths count characters (code points).
#pragma once

#include <string>

class CMemoEditModel {
public:
    static constexpr int kDefaultLimit = 510;

    std::wstring text;
    std::wstring caption;
    bool counterOn = true;
    std::wstring counterPrefix = L"Осталось символов: ";
    int limit = kDefaultLimit;

    // Pane 0 of the status bar: empty with the counter off, else the prefix
    // and the characters still allowed.
    std::wstring CounterText() const;
    int Remaining() const;

    bool CanSelectAll() const { return !text.empty(); }
};

// Whether an insertion fits a limit: the text's length, less the selection
// it replaces, plus the inserted length, must not exceed the limit. An
// insertion that does not fit is refused whole.
bool InsertionFits(long long currentLength, long long selectedLength, long long insertedLength, long long limit);
