// The size a window opens with. A window asks for the size that shows its
// contents well; on a small screen (800 × 600) that size is cut to the
// screen's available area (without the desktop's panels), less room for the
// window's frame and title, so the whole window and its buttons can be
// reached. A window is never made smaller than its layout allows.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace kv::platform {

// Room left around a window for the frame and title the desktop draws,
// while the window has not been shown and its frame is not known.
inline constexpr QSize kWindowFrameAllowance{16, 40};

// The wanted size, no larger than the available area less the frame, and no
// smaller than the minimum (a minimum beyond the area wins: the layout
// cannot be squeezed further).
QSize SizeWithinArea(const QSize& wanted, const QSize& minimum, const QRect& available,
                     const QSize& frame = kWindowFrameAllowance);

// Resizes the window to the wanted size within the available area of the
// screen it opens on (its own, its parent's or the primary screen).
void ResizeWithinScreen(QWidget* window, const QSize& wanted);
inline void ResizeWithinScreen(QWidget* window, int width, int height)
{
    ResizeWithinScreen(window, QSize(width, height));
}

}  // namespace kv::platform
