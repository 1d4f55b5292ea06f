#include "platform/qt/WindowSize.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace kv::platform {

QSize SizeWithinArea(const QSize& wanted, const QSize& minimum, const QRect& available, const QSize& frame)
{
    if (!available.isValid())
        return wanted.expandedTo(minimum);
    const QSize room(std::max(1, available.width() - frame.width()), std::max(1, available.height() - frame.height()));
    return wanted.boundedTo(room).expandedTo(minimum);
}

void ResizeWithinScreen(QWidget* window, const QSize& wanted)
{
    if (!window)
        return;
    QScreen* screen = window->screen();
    if (!screen && window->parentWidget())
        screen = window->parentWidget()->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    QSize frame = kWindowFrameAllowance;
    if (window->isVisible()) {
        const QSize drawn = window->frameGeometry().size() - window->size();
        if (drawn.isValid())
            frame = drawn;
    }
    // The least size the window was given; its layout keeps its own least
    // size when it is laid out (asking for it here, while a constructor
    // still builds the window, would lay the window out too early).
    const QSize minimum = window->minimumSize();
    window->resize(SizeWithinArea(wanted, minimum, screen ? screen->availableGeometry() : QRect(), frame));
}

}  // namespace kv::platform
