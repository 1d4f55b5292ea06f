#include "Dialogs/model/RefreshAnimation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dialogs/model/BonusRefresh.h"

namespace {

const std::vector<int> kDataWindows = {0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
const std::vector<int> kBonusView = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(RefreshAnimation, EachWindowTurnsThroughItsOwnImages)
{
    EXPECT_EQ(CKVRefreshAnimation().Sequence(), kDataWindows);
    EXPECT_EQ(CKVRefreshAnimation(BonusRefreshSequence()).Sequence(), kBonusView);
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
    const Case cases[] = {
        {"data window, stop with image 3 next", kDataWindows, 3, 14},
        {"bonus view, stop with image 5 next", kBonusView, 5, 12},
        {"stop before the first tick", kDataWindows, 0, 1},
        {"stop after a whole turn", kBonusView, 16, 1},
        {"stop on the last image", kDataWindows, 15, 2},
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
