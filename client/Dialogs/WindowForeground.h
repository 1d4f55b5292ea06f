// Bringing a window to the front: restore, show, raise, activate.
#pragma once

class QWidget;

// True when the window ends as the active window. An already active window
// gives true at once; a minimised one is restored first.
bool BringWindowToForeground(QWidget* window);
