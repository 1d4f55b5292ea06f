// The Keccak sponge as submitted to the SHA-3 competition: Keccak-f[1600]
// with 24 rounds and the submission's padding (0x01 after the data, 0x80 in
// the last byte of the block), not the SHA-3 domain byte 0x06. The rate is
// 200 - 2 * (output bits / 8) bytes: 144 for 224 bits, 136 for 256, 72 for 512.
//
// Finishing does not consume the buffered tail: a second GetHash() or
// GetHashBytes() without Reset() pads that same tail again and absorbs the
// padded block a second time, which gives another value. The installation
// key and the LAN session key depend on exactly that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CKeccak {
public:
    // Output sizes from 8 to 512 bits in steps of 8 are accepted (224, 256
    // and 512 are the ones used); any other value gives 256.
    explicit CKeccak(unsigned bits = 256);

    void Reset();
    void Add(const void* data, size_t length);

    // Finishes (see above) and returns the digest as lower-case hex.
    std::string GetHash();
    // Finishes and hands out the raw digest of bits / 8 bytes. When *buffer
    // is null a buffer is allocated with malloc, which the caller frees;
    // otherwise it must hold bits / 8 bytes. *length is set to bits / 8.
    void GetHashBytes(uint8_t** buffer, size_t* length);

    // Reset, feed, GetHash().
    std::string HashBuffer(const void* data, size_t length);
    std::string HashString(const std::string& text);
    // Hashes the UTF-16LE bytes of the text (two bytes a unit, no terminator).
    std::string HashWString(const std::wstring& text);

    unsigned GetBits() const { return m_bits; }
    size_t GetBlockSize() const { return m_blockSize; }
    uint64_t GetByteCount() const { return m_byteCount; }

private:
    void Finish();
    void AbsorbBlock(const uint8_t* block);

    uint64_t m_state[25];
    unsigned m_bits;
    size_t m_blockSize;
    uint64_t m_byteCount;
    size_t m_buffered;
    uint8_t m_buffer[200];
};

// One Keccak-f[1600] permutation over 25 lanes (lane x + 5y).
void KeccakF1600(uint64_t state[25]);
