// A window opens no larger than the available area of its screen, and no
// smaller than its layout allows.
#include "platform/qt/WindowSize.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

using kv::platform::SizeWithinArea;

TEST(WindowSize, TheWantedSizeIsCutToTheAreaLessTheFrame)
{
    const QSize frame(16, 40);
    const struct {
        const char* name;
        QSize wanted;
        QSize minimum;
        QRect available;
        QSize expected;
    } cases[] = {
        {"fits", {1000, 700}, {0, 0}, {0, 0, 1920, 1040}, {1000, 700}},
        {"too wide and too tall", {1000, 760}, {0, 0}, {0, 0, 800, 600}, {784, 560}},
        {"too tall only", {560, 700}, {0, 0}, {0, 0, 800, 600}, {560, 560}},
        {"a panel takes part of the screen", {1100, 440}, {0, 0}, {0, 32, 800, 568}, {784, 440}},
        {"the layout's minimum wins", {1000, 760}, {820, 300}, {0, 0, 800, 600}, {820, 560}},
        {"no screen known", {1000, 760}, {0, 0}, QRect(), {1000, 760}},
        {"a tiny area", {500, 400}, {0, 0}, {0, 0, 10, 10}, {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SizeWithinArea(c.wanted, c.minimum, c.available, frame), c.expected);
    }
}

// The window takes the available area of the screen it opens on (the
// offscreen platform's screen in this test).
TEST(WindowSize, AWindowOpensWithinItsScreen)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    const QSize room = available.size() - kv::platform::kWindowFrameAllowance;

    QWidget large;
    kv::platform::ResizeWithinScreen(&large, available.width() + 300, available.height() + 200);
    EXPECT_EQ(large.size(), room);

    QWidget small;
    kv::platform::ResizeWithinScreen(&small, 300, 200);
    EXPECT_EQ(small.size(), QSize(300, 200));

    // A window that cannot be made as small keeps its minimum.
    QWidget wide;
    wide.setMinimumWidth(available.width() + 100);
    kv::platform::ResizeWithinScreen(&wide, available.width() + 300, 200);
    EXPECT_EQ(wide.size(), QSize(available.width() + 100, 200));
}

}  // namespace
