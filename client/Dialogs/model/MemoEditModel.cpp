/*
 * Derives the counter from the text at each call, storing no count.
 */
#include "Dialogs/model/MemoEditModel.h"

int CMemoEditModel::Remaining() const
{
    // Goes negative when the text exceeds the limit: 510 - 512 = -2.
    return limit - static_cast<int>(text.size());
}

std::wstring CMemoEditModel::CounterText() const
{
    if (!counterOn)
        return {};
    return counterPrefix + std::to_wstring(Remaining());
}

bool InsertionFits(long long currentLength, long long selectedLength, long long insertedLength, long long limit)
{
    // With limit 510, 510 - 5 + 6 = 511 is refused.
    return currentLength - selectedLength + insertedLength <= limit;
}
