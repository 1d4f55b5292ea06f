// A window that takes messages posted from any thread: each one is queued and
// handled later on the window's own thread, never while the poster waits.
#pragma once

#include <cstdint>

// The first message number free for a program's own messages.
constexpr uint32_t WM_USER = 0x0400;

class IMessageWindow {
public:
    virtual ~IMessageWindow() = default;
    virtual void PostMessage(uint32_t message, uint64_t wParam = 0, int64_t lParam = 0) = 0;
};
