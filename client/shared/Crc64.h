// CRC-64 over the reflected ECMA-182 polynomial (0xC96C5795D7870F42 in
// reflected notation): register started at all ones, no final XOR. The text
// form is the register's eight bytes, least significant first, as lower-case
// hex. The update program carries the same routine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CCrc64 {
public:
    CCrc64() { Reset(); }

    void Reset() { m_crc = ~uint64_t{0}; }
    void Add(const void* data, size_t length);

    // The register after the last byte, as it is (no final inversion).
    uint64_t GetValue() const { return m_crc; }
    // 16 lower-case hex digits, least significant byte first.
    std::string GetHash() const;

    // Resets, feeds the bytes of the text and returns GetHash().
    std::string HashString(const std::string& text);

    // Builds the lookup tables on first use; later calls return them as they
    // are. Safe from any thread.
    struct Tables {
        uint64_t t[8][256];
    };
    static const Tables& InitTable();

private:
    uint64_t m_crc;
};
