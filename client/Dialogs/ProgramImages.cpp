/*
 * Paints the pictures in code with QPainter at the moment they are asked for; nothing is loaded
 * from disk or kept between calls. ProgramImage picks a drawing by name and BonusToolbarImage
 * picks one by index. Both get a transparent image from Canvas, directly or through Logo, and
 * Flame and Arrow then paint into it through a painter the caller has opened. Most shapes are
 * placed as fractions of the given size, so a new size needs no new coordinates.
 */
#include "Dialogs/ProgramImages.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace {

// Paints a red and orange drop with a smaller yellow one inside it, both filling only `r`. Each
// drop is two Bezier curves that start and end at the tip.
void Flame(QPainter& p, const QRectF& r)
{
    QPainterPath outer;
    outer.moveTo(r.center().x(), r.top());
    // The first curve goes down the right side to the bottom middle and the second climbs the left
    // side back to the tip, which closes the shape.
    outer.cubicTo(r.right(), r.top() + r.height() * 0.45, r.right(), r.bottom(), r.center().x(), r.bottom());
    outer.cubicTo(r.left(), r.bottom(), r.left(), r.top() + r.height() * 0.5, r.center().x(), r.top());
    QLinearGradient fire(r.topLeft(), r.bottomLeft());
    fire.setColorAt(0, QColor(255, 120, 0));
    fire.setColorAt(1, QColor(210, 30, 0));
    p.fillPath(outer, fire);
    // For the rectangle (12, 2, 40, 60) the core is (24, 29, 16, 30): it ends at 59, three pixels
    // above the outer bottom at 62.
    const QRectF core(r.left() + r.width() * 0.3, r.top() + r.height() * 0.45, r.width() * 0.4, r.height() * 0.5);
    QPainterPath inner;
    inner.moveTo(core.center().x(), core.top());
    inner.cubicTo(core.right(), core.top() + core.height() * 0.5, core.right(), core.bottom(), core.center().x(),
                  core.bottom());
    inner.cubicTo(core.left(), core.bottom(), core.left(), core.top() + core.height() * 0.5, core.center().x(),
                  core.top());
    p.fillPath(inner, QColor(255, 220, 60));
}

QImage Canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage of a given size has undefined pixels, so without this fill the uncovered parts
    // would show garbage.
    image.fill(Qt::transparent);
    return image;
}

QImage Logo(int w, int h, bool footer)
{
    QImage image = Canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient band(0, 0, w, 0);
    band.setColorAt(0, QColor(0, 70, 140));
    band.setColorAt(1, QColor(0, 140, 200));
    p.fillRect(image.rect(), band);
    // At height 72 the disc is 50.4 wide and starts at 10.8, so it ends at 61.2 and the margins
    // above and below are equal.
    const qreal mark = h * 0.7;
    p.setBrush(QColor(255, 255, 255));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(h * 0.15, h * 0.15, mark, mark));
    p.setBrush(QColor(0, 140, 200));
    // The two bars make a cross centred in the disc: 0.42 + 0.16 + 0.42 covers its width.
    p.drawRect(QRectF(h * 0.15 + mark * 0.42, h * 0.15 + mark * 0.2, mark * 0.16, mark * 0.6));
    p.drawRect(QRectF(h * 0.15 + mark * 0.2, h * 0.15 + mark * 0.42, mark * 0.6, mark * 0.16));
    QFont font(QStringLiteral("Roboto"));
    font.setBold(true);
    font.setPixelSize(static_cast<int>(h * (footer ? 0.45 : 0.5)));
    p.setFont(font);
    p.setPen(Qt::white);
    // The disc ends at 0.85 of the height and the text starts at 1.05, so they cannot touch; 0.05
    // of the height stays free on the right.
    p.drawText(QRectF(h * 1.05, 0, w - h * 1.1, h), Qt::AlignVCenter | Qt::AlignLeft,
               footer ? QStringLiteral("Колване · Brantex") : QStringLiteral("Колване"));
    return image;
}

void Arrow(QPainter& p, int side, qreal angle)
{
    p.save();
    // With the origin in the middle, the rotation turns the arrow about its own centre. The
    // caller's transform comes back with restore().
    p.translate(side / 2.0, side / 2.0);
    p.rotate(angle);
    QPen pen(QColor(0, 120, 60), side / 8.0);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const qreal r = side * 0.32;
    // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. This one
    // runs from 30 to 310 degrees and leaves a gap of 80.
    p.drawArc(QRectF(-r, -r, 2 * r, 2 * r), 30 * 16, 280 * 16);
    QPainterPath head;
    // The head sits on the arc's start at 30 degrees; the sine is negated because y grows
    // downwards. For side 16, r is 5.12 and that point is about (4.43, -2.56).
    head.moveTo(r * std::cos(M_PI / 6) + side * 0.14, -r * std::sin(M_PI / 6));
    head.lineTo(r * std::cos(M_PI / 6) - side * 0.14, -r * std::sin(M_PI / 6));
    head.lineTo(r * std::cos(M_PI / 6), -r * std::sin(M_PI / 6) - side * 0.18);
    head.closeSubpath();
    p.fillPath(head, QColor(0, 120, 60));
    p.restore();
}

}  // namespace

QImage ProgramImage(const QString& name)
{
    if (name == QLatin1String("IDR_PNG_KOLVANE_BIG_LOGO"))
        return Logo(360, 72, false);
    if (name == QLatin1String("IDR_PNG_KOLVANE_FOOTER_LOGO"))
        return Logo(520, 60, true);
    if (name == QLatin1String("IDR_PNG_FIRE_BIG64")) {
        QImage image = Canvas(64, 64);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        Flame(p, QRectF(12, 2, 40, 60));
        return image;
    }
    if (name == QLatin1String("PNG253") || name == QLatin1String("PNG254")) {
        QImage image = Canvas(32, 32);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        if (name == QLatin1String("PNG253")) {
            Flame(p, QRectF(7, 2, 18, 28));
        } else {
            // The side flames come first, so the larger middle one (x from 8 to 24) covers their
            // inner edges.
            Flame(p, QRectF(0, 10, 13, 21));
            Flame(p, QRectF(19, 10, 13, 21));
            Flame(p, QRectF(8, 0, 16, 30));
        }
        return image;
    }
    return {};
}

QImage BonusToolbarImage(int index, int side)
{
    QImage image = Canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (index == 1) {
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(QColor(240, 240, 240));
        p.drawRect(QRectF(side * 0.25, side * 0.1, side * 0.5, side * 0.35));
        p.setBrush(QColor(120, 120, 120));
        p.drawRoundedRect(QRectF(side * 0.08, side * 0.4, side * 0.84, side * 0.35), 2, 2);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(side * 0.25, side * 0.62, side * 0.5, side * 0.3));
        return image;
    }
    // 0 is the plain arrow; 2..16 turn it in steps of 360 / 16 degrees.
    const int step = index <= 0 ? 0 : index - 1;
    // Index 2 gives step 1 and 22.5 degrees, index 16 gives step 15 and 337.5. Index 1 has
    // returned above, and a negative index counts as 0.
    Arrow(p, side, step * 22.5);
    return image;
}
