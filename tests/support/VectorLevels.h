// Runs a check at every vector level this processor has (plain C++, SSE2,
// SSSE3), so that the plainer paths of the text and Base64 routines are
// tested on the same machine. Each level runs under a trace of its name; the
// highest level is in force again afterwards.
#pragma once

#include <gtest/gtest.h>

#include "platform/VectorLevel.h"

namespace kv::test {

template <typename Check>
void AtEveryVectorLevel(Check check)
{
    using kv::platform::VectorLevel;
    struct Restore {
        ~Restore() { kv::platform::LimitVectorLevel(VectorLevel::Ssse3); }
    } restore;
    const std::pair<VectorLevel, const char*> levels[] = {
        {VectorLevel::Portable, "portable"}, {VectorLevel::Sse2, "SSE2"}, {VectorLevel::Ssse3, "SSSE3"}};
    for (const auto& [level, name] : levels) {
        if (level > kv::platform::GetProcessorVectorLevel())
            continue;
        SCOPED_TRACE(name);
        kv::platform::LimitVectorLevel(level);
        check();
    }
}

}  // namespace kv::test
