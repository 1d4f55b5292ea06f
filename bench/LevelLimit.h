// Limits the vector instructions of the text and Base64 routines to one of a
// benchmark's arguments (0 plain C++, 1 SSE2, 2 SSSE3) while it lives; the
// highest level is in force again afterwards.
#pragma once

#include <benchmark/benchmark.h>

#include "platform/VectorLevel.h"

class LevelLimit {
public:
    LevelLimit(const benchmark::State& state, int argument)
    {
        kv::platform::LimitVectorLevel(static_cast<kv::platform::VectorLevel>(state.range(argument)));
    }
    ~LevelLimit() { kv::platform::LimitVectorLevel(kv::platform::VectorLevel::Ssse3); }
    LevelLimit(const LevelLimit&) = delete;
    LevelLimit& operator=(const LevelLimit&) = delete;
};
