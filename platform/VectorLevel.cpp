/*
 * Picks the vector level from a processor check made once and an atomic limit that can change
 * while the program runs.
 */
#include "platform/VectorLevel.h"

#include <algorithm>
#include <atomic>

namespace kv::platform {

namespace {

std::atomic<VectorLevel> g_limit{VectorLevel::Ssse3};

}  // namespace

VectorLevel GetProcessorVectorLevel()
{
#if defined(__SSE2__)
    static const VectorLevel level = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") ? VectorLevel::Ssse3 : VectorLevel::Sse2;
    }();
    return level;
#else
    return VectorLevel::Portable;
#endif
}

VectorLevel GetVectorLevel()
{
    // The enumerators ascend from Portable to Ssse3, so min gives the plainer of the two.
    return std::min(GetProcessorVectorLevel(), g_limit.load(std::memory_order_relaxed));
}

void LimitVectorLevel(VectorLevel limit)
{
    g_limit.store(limit, std::memory_order_relaxed);
}

}  // namespace kv::platform
