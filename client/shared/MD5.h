// MD5 (RFC 1321). Reading the digest does not end the computation: it pads a
// copy, so Add() may go on with the same message and reading again without
// new input gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CMD5 {
public:
    CMD5() { Reset(); }

    // The standard initial registers and zero counts.
    void Reset();
    void Add(const void* data, size_t length);

    // Writes the 16 digest bytes.
    void GetDigest(uint8_t digest[16]) const;
    // The digest as 32 lower-case hex digits.
    std::string GetHash() const;

private:
    void Transform(const uint8_t* block);

    uint32_t m_a, m_b, m_c, m_d;
    uint32_t m_count[2];  // byte count, low word first
    size_t m_buffered;
    uint8_t m_buffer[64];
};
