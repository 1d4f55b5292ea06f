/*
 * Checks an image animation that is driven tick by tick and that, once told to stop, plays its
 * turn to the end and settles on image 0. The model takes its sequence at construction; Start
 * makes it busy, Tick returns an image and reports whether more follow, and Stop only asks for the
 * end. One table-driven test runs this cycle over two sequences.
 */
#include "Dialogs/model/RefreshAnimation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dialogs/model/BonusRefresh.h"

namespace {

TEST(RefreshAnimation, TheDataWindowsTurnIsTheDefaultAndNoImagesLeaveThePlainOne)
{
    EXPECT_EQ(CKVRefreshAnimation().Sequence(), CKVRefreshAnimation::DataWindowSequence());
    EXPECT_EQ(CKVRefreshAnimation(std::vector<int>{}).Sequence(), std::vector<int>{0});
}

TEST(RefreshAnimation, EndsOnThePlainImageWheneverTheStopComes)
{
    struct Case {
        std::string name;
        std::vector<int> sequence;
        size_t ticksBeforeStop;
        size_t ticksAfterStop;  // the rest of the turn, then image 0 once more
    };
    const std::vector<int>& dataWindows = CKVRefreshAnimation::DataWindowSequence();
    const std::vector<int>& bonusView = BonusRefreshSequence();
    // ticksAfterStop follows from a turn of 16 images: stopped after 3 ticks, 13 images are left
    // and the closing image 0 makes 14. After 0 or 16 ticks the animation stands at the start of a
    // turn, so just the closing image comes.
    const Case cases[] = {
        {"data window, stop with image 3 next", dataWindows, 3, 14},
        {"bonus view, stop with image 5 next", bonusView, 5, 12},
        {"stop before the first tick", dataWindows, 0, 1},
        {"stop after a whole turn", bonusView, 16, 1},
        {"stop on the last image", dataWindows, 15, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKVRefreshAnimation animation(c.sequence);
        EXPECT_TRUE(animation.Start());
        EXPECT_FALSE(animation.Start());  // already busy: no second timer
        bool more = false;
        for (size_t i = 0; i < c.ticksBeforeStop; ++i) {
            EXPECT_EQ(animation.Tick(more), c.sequence[i % c.sequence.size()]);
            EXPECT_TRUE(more);
        }
        animation.Stop();
        EXPECT_TRUE(animation.IsStopping());
        EXPECT_TRUE(animation.IsBusy());
        std::vector<int> shown;
        more = true;
        // The limit of 100 ends the loop if Tick keeps asking for more.
        while (more && shown.size() < 100)
            shown.push_back(animation.Tick(more));
        EXPECT_EQ(shown.size(), c.ticksAfterStop);
        for (size_t i = 0; i + 1 < shown.size(); ++i)
            EXPECT_EQ(shown[i], c.sequence[(c.ticksBeforeStop + i) % c.sequence.size()]);
        EXPECT_EQ(shown.back(), 0);
        EXPECT_EQ(animation.Position(), 0);
        EXPECT_FALSE(animation.IsBusy());
        EXPECT_FALSE(animation.IsStopping());

        // The next refresh starts the animation again from the plain image.
        EXPECT_TRUE(animation.Start());
        EXPECT_EQ(animation.Tick(more), 0);
        EXPECT_EQ(animation.Tick(more), c.sequence[1]);
        animation.Reset();
        EXPECT_FALSE(animation.IsBusy());
        EXPECT_EQ(animation.Position(), 0);
    }
}

}  // namespace
