// The animated refresh command of the data windows: the command's icon
// turns while a refresh runs and comes back upright when it ends.
#pragma once

#include <QIcon>

#include <functional>

#include "Dialogs/model/RefreshAnimation.h"

class QAction;
class QTimer;

// The icon for an image of the refresh animation: `plain` at image 0, else
// `plain` turned by the image's step.
QIcon RefreshAnimationIcon(const QIcon& plain, int image);

// A refresh started: when the animation was idle, it starts with `timer`
// and `enableControls(false)` switches the window's controls off; nothing
// while it runs already.
void StartRefreshAnimation(CKVRefreshAnimation& animation, QTimer& timer,
                           const std::function<void(bool)>& enableControls);
// A refresh ended: when the animation runs, its stop is asked for (it ends
// on the plain image) and, unless the window's own work still runs
// (`keepDisabled`), `enableControls(true)` switches the controls on again.
void StopRefreshAnimation(CKVRefreshAnimation& animation, bool keepDisabled,
                          const std::function<void(bool)>& enableControls);

// One tick of the animation on `refresh`, the icon made by `iconOf` from
// the image (the image in `shown` when given); stops `timer` and returns
// false when the animation has ended.
bool TickRefreshAnimation(CKVRefreshAnimation& animation, QAction* refresh, const std::function<QIcon(int)>& iconOf,
                          QTimer& timer, int* shown = nullptr);
// The same with `plain` turned by RefreshAnimationIcon.
void TickRefreshAnimation(CKVRefreshAnimation& animation, QAction* refresh, const QIcon& plain, QTimer& timer);
