#include "platform/VectorLevel.h"

#include <gtest/gtest.h>

#include <algorithm>

using kv::platform::GetProcessorVectorLevel;
using kv::platform::GetVectorLevel;
using kv::platform::LimitVectorLevel;
using kv::platform::VectorLevel;

// The limit is what lets the tests run the plainer paths: it must hold, and
// never raise the level above what the processor runs.
TEST(VectorLevel, LimitLowersTheLevelInUse)
{
#if defined(__x86_64__)
    EXPECT_GE(GetProcessorVectorLevel(), VectorLevel::Sse2);
#endif
    for (VectorLevel limit : {VectorLevel::Portable, VectorLevel::Sse2, VectorLevel::Ssse3}) {
        LimitVectorLevel(limit);
        EXPECT_EQ(GetVectorLevel(), std::min(limit, GetProcessorVectorLevel()));
    }
    EXPECT_EQ(GetVectorLevel(), GetProcessorVectorLevel());
}
