// The animated refresh command of the data windows: the command's icon
// turns while a refresh runs and comes back upright when it ends.
#pragma once

#include <QIcon>

class CKVRefreshAnimation;
class QAction;
class QTimer;

// The icon for an image of the refresh animation: `plain` at image 0, else
// `plain` turned by the image's step.
QIcon RefreshAnimationIcon(const QIcon& plain, int image);

// One tick of the animation on `refresh`; stops `timer` when the animation
// has ended.
void TickRefreshAnimation(CKVRefreshAnimation& animation, QAction* refresh, const QIcon& plain, QTimer& timer);
