// The animation of a data window's refresh button, without widgets: a
// sequence of image indexes shown one per tick while a refresh runs. A stop
// takes effect when the sequence is back at its first image, so the
// animation always ends on the plain refresh image.
#pragma once

#include <cstddef>
#include <vector>

class CKVRefreshAnimation {
public:
    static constexpr int kPeriodMs = 50;
    // The sequence of the acts, counterparty and bank-account windows:
    // image 0, then 5 to 19.
    static const std::vector<int>& DataWindowSequence();

    // The sequence must not be empty; its first image is the plain one.
    explicit CKVRefreshAnimation(std::vector<int> sequence = DataWindowSequence());

    const std::vector<int>& Sequence() const { return m_sequence; }
    // A refresh started: the busy flag is set and a stop not yet taken
    // effect is cancelled; true when the animation was idle (its timer must
    // start).
    bool Start();
    // A stop is asked for; it takes effect on the first image.
    void Stop() { m_stop = true; }
    // One tick: the image to show now; false in `more` when the animation
    // ended with this image (then both flags are clear).
    int Tick(bool& more);
    bool IsBusy() const { return m_busy; }
    bool IsStopping() const { return m_stop; }
    int Position() const { return static_cast<int>(m_position); }
    void Reset();

private:
    std::vector<int> m_sequence;
    size_t m_position = 0;
    bool m_stop = false;
    bool m_busy = false;
};
