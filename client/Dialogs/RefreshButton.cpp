/*
 * Animates the icon of a refresh command and switches a window's controls off and on around the
 * refresh. CKVRefreshButton ties a CKVRefreshAnimation, a timer and the window's callback
 * together, and its methods pass them to the free functions here. Finished only asks for a stop:
 * the timer keeps ticking until the animation reports its last image, and then `rested` is called.
 * SetAction must come before Started, because a tick uses the action without a test.
 */
#include "Dialogs/RefreshButton.h"

#include <QAction>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

QIcon RefreshAnimationIcon(const QIcon& plain, int image)
{
    if (image == 0)
        return plain;
    const QPixmap upright = plain.pixmap(16, 16);
    QPixmap turned(upright.size());
    turned.fill(Qt::transparent);
    QPainter painter(&turned);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Moves the origin to the centre for the turn and back again afterwards, so the icon turns in
    // place.
    painter.translate(turned.width() / 2.0, turned.height() / 2.0);
    // Image 4 is drawn upright and each image is a step of 22.5 degrees: image 6 is turned by 45,
    // image 1 by -67.5.
    painter.rotate((image - 4) * 22.5);
    painter.translate(-turned.width() / 2.0, -turned.height() / 2.0);
    painter.drawPixmap(0, 0, upright);
    // The painter must let go of the pixmap before the icon takes it.
    painter.end();
    return QIcon(turned);
}

void StartRefreshAnimation(CKVRefreshAnimation& animation, QTimer& timer,
                           const std::function<void(bool)>& enableControls)
{
    // The controls are on while idle and while the image comes to rest after
    // the last refresh; otherwise a refresh already runs and they are off.
    const bool controlsOn = !animation.IsBusy() || animation.IsStopping();
    if (animation.Start())
        timer.start();
    if (controlsOn)
        enableControls(false);
}

void StopRefreshAnimation(CKVRefreshAnimation& animation, bool keepDisabled,
                          const std::function<void(bool)>& enableControls)
{
    // Without a running animation nothing happens at all: the controls are not switched on either.
    if (!animation.IsBusy())
        return;
    animation.Stop();
    if (!keepDisabled)
        enableControls(true);
}

bool TickRefreshAnimation(CKVRefreshAnimation& animation, QAction* refresh, const std::function<QIcon(int)>& iconOf,
                          QTimer& timer, int* shown)
{
    bool more = true;
    const int image = animation.Tick(more);
    if (shown)
        *shown = image;
    // The icon is set before the timer may stop, so the last image is shown too.
    refresh->setIcon(iconOf(image));
    if (!more)
        timer.stop();
    return more;
}

void TickRefreshAnimation(CKVRefreshAnimation& animation, QAction* refresh, const QIcon& plain, QTimer& timer)
{
    TickRefreshAnimation(
        animation, refresh, [&plain](int image) { return RefreshAnimationIcon(plain, image); }, timer);
}

CKVRefreshButton::CKVRefreshButton(std::function<void(bool)> enableControls, std::vector<int> sequence,
                                   std::function<QIcon(int)> iconOf)
    : m_enableControls(std::move(enableControls)), m_iconOf(std::move(iconOf)), m_animation(std::move(sequence))
{
    m_timer.setInterval(CKVRefreshAnimation::kPeriodMs);
    // This class is no QObject, so the timer itself is the context; as a member it ends together
    // with the button the lambda points to.
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { Tick(); });
}

void CKVRefreshButton::SetAction(QAction* refresh)
{
    m_refresh = refresh;
    // Each turned image is made from this copy and not from the icon shown last, so turns do not
    // add up or blur.
    m_plain = refresh->icon();
}

void CKVRefreshButton::Started()
{
    StartRefreshAnimation(m_animation, m_timer, m_enableControls);
}

void CKVRefreshButton::Finished(bool keepDisabled)
{
    StopRefreshAnimation(m_animation, keepDisabled, m_enableControls);
}

void CKVRefreshButton::Tick()
{
    const auto turned = [this](int image) { return RefreshAnimationIcon(m_plain, image); };
    const bool more = m_iconOf ? TickRefreshAnimation(m_animation, m_refresh, m_iconOf, m_timer, &m_image)
                               : TickRefreshAnimation(m_animation, m_refresh, turned, m_timer, &m_image);
    if (!more && rested)
        rested();
}
