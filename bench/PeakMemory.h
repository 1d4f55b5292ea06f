// The process's resident memory as /proc/self/status tells it, and a new
// peak started at the present level.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace kv::bench {

// A value of /proc/self/status in kB ("VmRSS", "VmHWM"); 0 when missing.
inline long StatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::atol(line.c_str() + prefix.size());
    }
    return 0;
}

// Starts a new peak at the present resident memory, which it gives in kB.
inline long ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    return StatusKb("VmRSS");
}

}  // namespace kv::bench
