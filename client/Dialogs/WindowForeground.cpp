#include "Dialogs/WindowForeground.h"

#include <QApplication>
#include <QWidget>

bool BringWindowToForeground(QWidget* window)
{
    if (!window)
        return false;
    QWidget* top = window->window();
    if (top->isMinimized())
        top->showNormal();
    if (top->isVisible() && top->isActiveWindow())
        return true;
    top->show();
    top->raise();
    top->activateWindow();
    // The activation arrives as a window-system event: let it in (no user
    // input is handled here).
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return top->isActiveWindow();
}
