/*
 * Draws 16 random bytes, stamps the version and variant bits on them and packs them into a GUID,
 * high byte first.
 */
#include "platform/Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace kv::platform {

GUID NewGuid()
{
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof(bytes)) {
        // May deliver fewer bytes than asked, so each pass continues at the offset reached.
        ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // No random source: fall back to the library's generator.
            std::random_device rd;
            // Refills the whole array, including bytes already received.
            for (auto& b : bytes)
                b = static_cast<uint8_t>(rd());
            break;
        }
        got += static_cast<size_t>(n);
    }
    // Only the high nibble changes: 0xAB becomes 0x4B.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    GUID g;
    g.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(g.Data4, bytes + 8, 8);
    return g;
}

}  // namespace kv::platform
