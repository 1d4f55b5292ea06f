#include "Dialogs/RefreshButton.h"

#include <QAction>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include "Dialogs/acts/ActsModel.h"

QIcon RefreshAnimationIcon(const QIcon& plain, int image)
{
    if (image == 0)
        return plain;
    const QPixmap upright = plain.pixmap(16, 16);
    QPixmap turned(upright.size());
    turned.fill(Qt::transparent);
    QPainter painter(&turned);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(turned.width() / 2.0, turned.height() / 2.0);
    painter.rotate((image - 4) * 22.5);
    painter.translate(-turned.width() / 2.0, -turned.height() / 2.0);
    painter.drawPixmap(0, 0, upright);
    painter.end();
    return QIcon(turned);
}

void TickRefreshAnimation(CKVRefreshAnimation& animation, QAction* refresh, const QIcon& plain, QTimer& timer)
{
    bool more = true;
    const int image = animation.Tick(more);
    refresh->setIcon(RefreshAnimationIcon(plain, image));
    if (!more)
        timer.stop();
}
