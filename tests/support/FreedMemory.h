// Finds secrets left behind in memory that was given back to the heap. Under
// AddressSanitizer freed blocks wait in its quarantine, unchanged and marked
// as poisoned, so every copy of the bytes in poisoned memory is a copy that
// was freed without being wiped. The process's writable mappings are read
// through /proc/self/mem (the sanitizer's shadow, terabytes of reservation,
// is skipped). The sanitizer reuses the first bytes of a freed block, so a
// secret is best looked for by its end.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace kv::test {

inline constexpr bool kCanSeeFreedMemory =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

// Copies of the bytes in freed memory; 0 in a build without AddressSanitizer.
// With KV_DESCRIBE_FREED set in the environment the sanitizer prints where
// each copy was allocated and freed.
inline int CountInFreedMemory(const std::string& bytes)
{
#if defined(__SANITIZE_ADDRESS__)
    if (bytes.empty())
        return 0;
    const bool describe = std::getenv("KV_DESCRIBE_FREED") != nullptr;
    constexpr size_t kChunk = size_t{1} << 20;
    // A mapping of its own, so that it is never among the ones read.
    void* mapped = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return -1;
    auto* buffer = static_cast<char*>(mapped);
    const int mem = open("/proc/self/mem", O_RDONLY);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int found = 0;
    while (mem >= 0 && std::getline(maps, line)) {
        uintptr_t begin = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) != 3 || perms[0] != 'r' || perms[1] != 'w')
            continue;
        if (end - begin > (uintptr_t{1} << 30) || begin == reinterpret_cast<uintptr_t>(buffer))
            continue;
        for (uintptr_t at = begin; at < end;) {
            const size_t want = static_cast<size_t>(end - at < kChunk ? end - at : kChunk);
            const ssize_t got = pread(mem, buffer, want, static_cast<off_t>(at));
            if (got <= 0)
                break;
            const auto size = static_cast<size_t>(got);
            for (size_t i = 0; i + bytes.size() <= size;) {
                const void* hit = memmem(buffer + i, size - i, bytes.data(), bytes.size());
                if (!hit)
                    break;
                const size_t offset = static_cast<size_t>(static_cast<const char*>(hit) - buffer);
                if (__asan_address_is_poisoned(reinterpret_cast<void*>(at + offset))) {
                    ++found;
                    if (describe)
                        __asan_describe_address(reinterpret_cast<void*>(at + offset));
                }
                i = offset + 1;
            }
            // The next piece starts early enough to see a copy cut by this end.
            if (size < bytes.size() || at + size >= end)
                at += size;
            else
                at += size - bytes.size() + 1;
        }
    }
    if (mem >= 0)
        close(mem);
    munmap(mapped, kChunk);
    return found;
#else
    (void)bytes;
    return 0;
#endif
}

}  // namespace kv::test
