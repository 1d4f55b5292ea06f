// The 16-byte identifier used for loader types, protocol keys and new records.
#pragma once

#include <cstdint>
#include <cstring>

struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    friend bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
};
static_assert(sizeof(GUID) == 16);

namespace kv::platform {

// A random (version 4) GUID from the system's random source.
GUID NewGuid();

}  // namespace kv::platform
