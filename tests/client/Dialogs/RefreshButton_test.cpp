// The refresh command's animation as the data windows wire it: the start
// and end of a refresh switch the controls and the timer, and the ticks
// give the command its images until the animation comes to rest.
#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include <set>
#include <vector>

#include "Dialogs/RefreshButton.h"

namespace {

// An icon that tells its image: a pixel whose red value is the image.
QIcon Marked(int image)
{
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(QColor(image, 0, 0));
    return QIcon(QPixmap::fromImage(picture));
}

int MarkOf(const QIcon& icon)
{
    return QColor(icon.pixmap(4, 4).toImage().pixel(0, 0)).red();
}

struct Window {
    CKVRefreshAnimation animation{{0, 7, 9}};
    QTimer timer;
    QAction refresh{nullptr};
    std::vector<bool> switched;  // the calls of EnableControls
    std::function<void(bool)> enable = [this](bool on) { switched.push_back(on); };
};

TEST(RefreshButton, StartAndEndOfARefreshSwitchTheControlsOnce)
{
    Window w;
    StartRefreshAnimation(w.animation, w.timer, w.enable);
    EXPECT_TRUE(w.timer.isActive());
    EXPECT_TRUE(w.animation.IsBusy());
    EXPECT_EQ(w.switched, std::vector<bool>{false});
    // A second start while the first runs (log-in, then the update).
    StartRefreshAnimation(w.animation, w.timer, w.enable);
    EXPECT_EQ(w.switched, std::vector<bool>{false});

    // The refresh's end while the window's own work still runs: the
    // animation stops, the controls stay off.
    StopRefreshAnimation(w.animation, true, w.enable);
    EXPECT_TRUE(w.animation.IsStopping());
    EXPECT_EQ(w.switched, std::vector<bool>{false});
    // Without the window's work the end switches them on, once.
    StopRefreshAnimation(w.animation, false, w.enable);
    EXPECT_EQ(w.switched, (std::vector<bool>{false, true}));

    // A refresh that starts while the image comes to rest switches them off
    // again and keeps the image turning past the plain one.
    StartRefreshAnimation(w.animation, w.timer, w.enable);
    EXPECT_EQ(w.switched, (std::vector<bool>{false, true, false}));
    EXPECT_FALSE(w.animation.IsStopping());
    EXPECT_TRUE(w.timer.isActive());
    bool more = false;
    for (int tick = 0; tick < 7; ++tick) {
        w.animation.Tick(more);
        EXPECT_TRUE(more) << tick;
    }
    EXPECT_TRUE(w.animation.IsBusy());

    // An end without a start changes nothing.
    Window idle;
    StopRefreshAnimation(idle.animation, false, idle.enable);
    EXPECT_TRUE(idle.switched.empty());
    EXPECT_FALSE(idle.animation.IsStopping());
}

TEST(RefreshButton, TicksShowEachImageAndStopTheTimerOnThePlainOne)
{
    Window w;
    StartRefreshAnimation(w.animation, w.timer, w.enable);
    std::vector<int> shown;
    std::vector<int> marks;
    int image = -1;
    EXPECT_TRUE(TickRefreshAnimation(w.animation, &w.refresh, &Marked, w.timer, &image));
    shown.push_back(image);
    marks.push_back(MarkOf(w.refresh.icon()));
    EXPECT_TRUE(TickRefreshAnimation(w.animation, &w.refresh, &Marked, w.timer, &image));
    shown.push_back(image);
    marks.push_back(MarkOf(w.refresh.icon()));
    StopRefreshAnimation(w.animation, false, w.enable);
    bool more = true;
    while (more && shown.size() < 10) {
        more = TickRefreshAnimation(w.animation, &w.refresh, &Marked, w.timer, &image);
        shown.push_back(image);
        marks.push_back(MarkOf(w.refresh.icon()));
        EXPECT_EQ(w.timer.isActive(), more);
    }
    EXPECT_EQ(shown, (std::vector<int>{0, 7, 9, 0}));
    EXPECT_EQ(marks, shown);
    EXPECT_FALSE(w.animation.IsBusy());

    // With the plain icon, the resting image is the plain icon itself.
    const QIcon plain = Marked(42);
    Window p;
    StartRefreshAnimation(p.animation, p.timer, p.enable);
    StopRefreshAnimation(p.animation, false, p.enable);
    TickRefreshAnimation(p.animation, &p.refresh, plain, p.timer);
    EXPECT_FALSE(p.timer.isActive());
    EXPECT_EQ(p.refresh.icon().cacheKey(), plain.cacheKey());
}

// The object the windows hold: its own timer turns the command's icon while
// a refresh runs and leaves it on the icon the command had when it was given.
TEST(RefreshButton, TheWindowsButtonTurnsOnItsTimerAndRestsOnThePlainIcon)
{
    QAction refresh(nullptr);
    const QIcon plain = Marked(42);
    refresh.setIcon(plain);
    std::vector<bool> switched;
    CKVRefreshButton button([&switched](bool on) { switched.push_back(on); });
    button.SetAction(&refresh);

    button.Started();
    button.Started();
    EXPECT_TRUE(button.Animation().IsBusy());
    EXPECT_EQ(switched, std::vector<bool>{false});
    std::set<qint64> icons;
    QElapsedTimer guard;
    guard.start();
    while (icons.size() < 3 && guard.elapsed() < 10000) {
        QTest::qWait(10);
        icons.insert(refresh.icon().cacheKey());
    }
    EXPECT_GE(icons.size(), 3u) << "the icon does not turn";

    // The window's own work still runs: the controls stay off.
    button.Finished(true);
    EXPECT_EQ(switched, std::vector<bool>{false});
    while (button.Animation().IsBusy() && guard.elapsed() < 10000)
        QTest::qWait(10);
    EXPECT_FALSE(button.Animation().IsBusy());
    EXPECT_EQ(refresh.icon().cacheKey(), plain.cacheKey());

    // A refresh of the portal alone switches them back on at its end.
    button.Started();
    button.Finished(false);
    EXPECT_EQ(switched, (std::vector<bool>{false, false, true}));
}

// A window with images of its own (the bonus view) gives their sequence and
// icons: the command shows them in turn, and the window hears when the
// animation has come to rest on the plain image.
TEST(RefreshButton, AButtonWithImagesOfItsOwnShowsThemInTurnAndSaysWhenItRests)
{
    QAction refresh(nullptr);
    refresh.setIcon(Marked(0));
    std::vector<bool> switched;
    CKVRefreshButton button([&switched](bool on) { switched.push_back(on); }, {0, 7, 9}, &Marked);
    int rests = 0;
    button.rested = [&rests] { ++rests; };
    button.SetAction(&refresh);

    button.Started();
    std::vector<int> images;
    QElapsedTimer guard;
    guard.start();
    while (images.size() < 3 && guard.elapsed() < 10000) {
        QTest::qWait(5);
        if (images.empty() || images.back() != button.Image())
            images.push_back(button.Image());
        EXPECT_EQ(MarkOf(refresh.icon()), button.Image());
    }
    EXPECT_EQ(images, (std::vector<int>{0, 7, 9}));
    EXPECT_EQ(rests, 0);

    button.Finished(false);
    while (button.Animation().IsBusy() && guard.elapsed() < 10000)
        QTest::qWait(10);
    EXPECT_FALSE(button.Animation().IsBusy());
    EXPECT_EQ(rests, 1);
    EXPECT_EQ(button.Image(), 0);
    EXPECT_EQ(MarkOf(refresh.icon()), 0);
    EXPECT_EQ(switched, (std::vector<bool>{false, true}));
}

}  // namespace
