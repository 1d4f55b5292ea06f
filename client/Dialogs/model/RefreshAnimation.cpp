/*
 * Steps through a cyclic list of images, one per tick, and delays a requested stop until the cycle
 * is back at its start.
 */
#include "Dialogs/model/RefreshAnimation.h"

#include <utility>

const std::vector<int>& CKVRefreshAnimation::DataWindowSequence()
{
    static const std::vector<int> sequence = {0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    return sequence;
}

CKVRefreshAnimation::CKVRefreshAnimation(std::vector<int> sequence) : m_sequence(std::move(sequence))
{
    // Tick indexes the list and takes a remainder by its size, so it must hold at least one image.
    if (m_sequence.empty())
        m_sequence.push_back(0);
}

bool CKVRefreshAnimation::Start()
{
    const bool idle = !m_busy;
    m_busy = true;
    m_stop = false;  // a refresh that starts while the image comes to rest keeps it turning
    return idle;
}

int CKVRefreshAnimation::Tick(bool& more)
{
    const int image = m_sequence[m_position];
    // With {0, 5, 6}, a stop asked for after 5 was shown still gives 6, then 0 with `more` false.
    if (m_stop && m_position == 0) {
        m_stop = false;
        m_busy = false;
        more = false;
        return image;
    }
    m_position = (m_position + 1) % m_sequence.size();
    more = true;
    return image;
}

void CKVRefreshAnimation::Reset()
{
    m_position = 0;
    m_stop = false;
    m_busy = false;
}
