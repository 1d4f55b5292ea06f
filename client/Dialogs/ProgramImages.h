// The pictures built into the program: the big and the footer logo, the
// flame of an expiring budget, the legend marks of the bonus page and the
// images of the bonus view's toolbar. They are drawn, so they follow the
// display's scale.
#pragma once

#include <QImage>
#include <QString>

// An image by its resource name ("IDR_PNG_KOLVANE_BIG_LOGO",
// "IDR_PNG_KOLVANE_FOOTER_LOGO", "IDR_PNG_FIRE_BIG64", "PNG253", "PNG254");
// a null image for another name.
QImage ProgramImage(const QString& name);
// Image `index` of the bonus view's toolbar strip (PNG 229): 0 and 2..16 the
// refresh arrow turned in steps, 1 the printer.
QImage BonusToolbarImage(int index, int side = 16);
