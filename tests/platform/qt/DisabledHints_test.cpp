// A disabled field's hint looks like a disabled field's text, not like text
// typed into an enabled one.
#include "platform/qt/DisabledHints.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>

#include <algorithm>

namespace {

// The darkest grey level a field shows (its frame left out).
int DarkestInside(QLineEdit& edit)
{
    edit.resize(240, edit.sizeHint().height());
    const QImage image = edit.grab().toImage();
    int darkest = 255;
    for (int y = 4; y < image.height() - 4; ++y)
        for (int x = 4; x < image.width() - 4; ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}

TEST(DisabledHints, ADisabledFieldsHintIsDrawnInTheDisabledTextColour)
{
    const QPalette before = QApplication::palette();
    kv::platform::InstallDisabledHintColour();
    const QPalette palette = QApplication::palette();
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::PlaceholderText),
              palette.color(QPalette::Disabled, QPalette::Text));
    // The enabled hint and the other colours stay as they were.
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::PlaceholderText),
              before.color(QPalette::Active, QPalette::PlaceholderText));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text), before.color(QPalette::Disabled, QPalette::Text));

    const QString text = QStringLiteral("Введите строку для поиска");
    QLineEdit hint;
    hint.setPlaceholderText(text);
    hint.setEnabled(false);
    QLineEdit typed;
    typed.insert(text);
    typed.setEnabled(false);
    QLineEdit enabled;
    enabled.insert(text);
    const int hintGrey = DarkestInside(hint);
    EXPECT_NEAR(hintGrey, DarkestInside(typed), 24);
    EXPECT_GT(hintGrey, DarkestInside(enabled) + 60);

    QApplication::setPalette(before);
}

}  // namespace
