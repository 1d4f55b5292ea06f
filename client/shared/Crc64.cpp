/*
 * Folds bytes into a 64-bit register, eight at a time through eight lookup tables and the
 * remaining ones singly, and renders it as hex. Add keeps the register between calls, so data fed
 * in pieces gives the same value as in one; HashString resets first and so drops whatever was
 * added before.
 */
#include "shared/Crc64.h"

#include <cstring>

#include "shared/TextConv.h"

namespace {

constexpr uint64_t kPolyReflected = 0xC96C5795D7870F42ULL;

inline uint64_t LoadLE64(const uint8_t* p)
{
    // Built byte by byte, so neither the pointer's alignment nor the machine's byte order affects
    // the value.
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

}  // namespace

const CCrc64::Tables& CCrc64::InitTable()
{
    // t[0] is the classic byte-at-a-time table; t[k] advances a byte through
    // k further zero bytes, so eight bytes can be folded in one step with the
    // same result as feeding them one by one.
    static const Tables tables = [] {
        Tables tb{};
        for (unsigned i = 0; i < 256; ++i) {
            uint64_t crc = i;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? (crc >> 1) ^ kPolyReflected : crc >> 1;
            tb.t[0][i] = crc;
        }
        // Needs t[0] complete, because the low byte that picks its entry can be any value.
        for (unsigned i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k)
                tb.t[k][i] = (tb.t[k - 1][i] >> 8) ^ tb.t[0][tb.t[k - 1][i] & 0xFF];
        return tb;
    }();
    return tables;
}

void CCrc64::Add(const void* data, size_t length)
{
    if (length == 0 || data == nullptr)
        return;
    const Tables& tb = InitTable();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t crc = m_crc;
    while (length >= 8) {
        // The first byte lands in the lowest bits and has seven more to pass, hence t[7]; the
        // eighth takes t[0].
        crc ^= LoadLE64(p);
        crc = tb.t[7][crc & 0xFF] ^ tb.t[6][(crc >> 8) & 0xFF] ^ tb.t[5][(crc >> 16) & 0xFF] ^
              tb.t[4][(crc >> 24) & 0xFF] ^ tb.t[3][(crc >> 32) & 0xFF] ^ tb.t[2][(crc >> 40) & 0xFF] ^
              tb.t[1][(crc >> 48) & 0xFF] ^ tb.t[0][crc >> 56];
        p += 8;
        length -= 8;
    }
    while (length--) {
        crc = tb.t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    }
    m_crc = crc;
}

std::string CCrc64::GetHash() const
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(m_crc >> (8 * i));
    return BytesToHex(bytes, 8);
}

std::string CCrc64::HashString(const std::string& text)
{
    Reset();
    Add(text.data(), text.size());
    return GetHash();
}
