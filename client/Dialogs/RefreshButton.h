// The animated refresh command of the data windows: the command's icon
// turns while a refresh runs and comes back upright when it ends.
#pragma once

#include <QIcon>
#include <QTimer>

#include <functional>
#include <vector>

#include "Dialogs/model/RefreshAnimation.h"

class QAction;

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

// The refresh command of a data window with its animation and timer: a
// refresh's start and end switch the window's controls through
// `enableControls`, and each tick turns the command's icon. A window with
// images of its own gives their sequence and `iconOf`; without `iconOf` the
// command's icon is turned (RefreshAnimationIcon).
class CKVRefreshButton {
public:
    explicit CKVRefreshButton(std::function<void(bool)> enableControls,
                              std::vector<int> sequence = CKVRefreshAnimation::DataWindowSequence(),
                              std::function<QIcon(int)> iconOf = {});

    // The command to animate; its icon now is the upright image.
    void SetAction(QAction* refresh);
    void Started();
    // `keepDisabled`: the window's own work still runs.
    void Finished(bool keepDisabled);
    CKVRefreshAnimation& Animation() { return m_animation; }
    const CKVRefreshAnimation& Animation() const { return m_animation; }
    // The image the command shows now.
    int Image() const { return m_image; }
    // Called when the animation has come to rest on the plain image.
    std::function<void()> rested;

private:
    void Tick();

    std::function<void(bool)> m_enableControls;
    std::function<QIcon(int)> m_iconOf;
    QAction* m_refresh = nullptr;
    QIcon m_plain;
    CKVRefreshAnimation m_animation;
    int m_image = 0;
    QTimer m_timer;
};
