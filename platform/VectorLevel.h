// The vector instructions the text and Base64 routines use: the best the
// processor has, unless a test lowers the limit to run the plainer paths on
// the same machine. Every level gives the same results.
#pragma once

namespace kv::platform {

enum class VectorLevel {
    Portable,  // plain C++, a word at a time
    Sse2,      // every x86-64 processor
    Ssse3,     // byte shuffles, checked at run time
};

// The level in use: the lower of what the processor runs and the limit.
VectorLevel GetVectorLevel();
// The best level this processor runs.
VectorLevel GetProcessorVectorLevel();
// Sets the limit (by default the highest level); for tests.
void LimitVectorLevel(VectorLevel limit);

}  // namespace kv::platform
