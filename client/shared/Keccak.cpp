/*
 * Turns a byte stream of any length into a Keccak digest held in 25 lanes of 64 bits. Add()
 * collects input in m_buffer until a block of m_blockSize bytes is full, and AbsorbBlock() XORs
 * each full block into m_state and runs KeccakF1600() over it. Finish() pads a copy of the
 * remaining tail and absorbs that, after which GetHashBytes() reads the digest straight out of
 * m_state. The Hash... methods start from a Reset(), while Add() and GetHash() continue from
 * whatever state the object is in.
 */
#include "shared/Keccak.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "shared/TextConv.h"

namespace {

// One constant per round, XORed into lane ba at the end of the first output row. Without them
// every round would be the same mapping. Lane ba is not among the complemented lanes, so the
// constants are used in their plain form.
constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

inline uint64_t Rol(uint64_t v, int n) { return std::rotl(v, n); }

// Reads eight bytes as a little-endian lane on either kind of host. The memcpy allows any
// alignment, which matters because Add() passes pointers into the caller's data.
inline uint64_t LoadLE64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

}  // namespace

// Lanes are named by row (b g k m s for y = 0..4) and column (a e i o u for
// x = 0..4). One round reads the X lanes and writes the Y lanes: theta, then
// rho and pi while gathering each output row, then chi (in its form for
// complemented lanes) and iota.
#define KECCAK_ROUND(X, Y, rc)                                                                   \
    do {                                                                                         \
        uint64_t Ca = X##ba ^ X##ga ^ X##ka ^ X##ma ^ X##sa;                                     \
        uint64_t Ce = X##be ^ X##ge ^ X##ke ^ X##me ^ X##se;                                     \
        uint64_t Ci = X##bi ^ X##gi ^ X##ki ^ X##mi ^ X##si;                                     \
        uint64_t Co = X##bo ^ X##go ^ X##ko ^ X##mo ^ X##so;                                     \
        uint64_t Cu = X##bu ^ X##gu ^ X##ku ^ X##mu ^ X##su;                                     \
        uint64_t Da = Cu ^ Rol(Ce, 1), De = Ca ^ Rol(Ci, 1), Di = Ce ^ Rol(Co, 1);              \
        uint64_t Do = Ci ^ Rol(Cu, 1), Du = Co ^ Rol(Ca, 1);                                     \
        uint64_t Ba, Be, Bi, Bo, Bu;                                                             \
        Ba = X##ba ^ Da;                                                                         \
        Be = Rol(X##ge ^ De, 44);                                                                \
        Bi = Rol(X##ki ^ Di, 43);                                                                \
        Bo = Rol(X##mo ^ Do, 21);                                                                \
        Bu = Rol(X##su ^ Du, 14);                                                                \
        Y##ba = Ba ^ (Be | Bi) ^ (rc);                                                           \
        Y##be = Be ^ (~Bi | Bo);                                                                 \
        Y##bi = Bi ^ (Bo & Bu);                                                                  \
        Y##bo = Bo ^ (Bu | Ba);                                                                  \
        Y##bu = Bu ^ (Ba & Be);                                                                  \
        Ba = Rol(X##bo ^ Do, 28);                                                                \
        Be = Rol(X##gu ^ Du, 20);                                                                \
        Bi = Rol(X##ka ^ Da, 3);                                                                 \
        Bo = Rol(X##me ^ De, 45);                                                                \
        Bu = Rol(X##si ^ Di, 61);                                                                \
        Y##ga = Ba ^ (Be | Bi);                                                                  \
        Y##ge = Be ^ (Bi & Bo);                                                                  \
        Y##gi = Bi ^ (Bo | ~Bu);                                                                 \
        Y##go = Bo ^ (Bu | Ba);                                                                  \
        Y##gu = Bu ^ (Ba & Be);                                                                  \
        Ba = Rol(X##be ^ De, 1);                                                                 \
        Be = Rol(X##gi ^ Di, 6);                                                                 \
        Bi = Rol(X##ko ^ Do, 25);                                                                \
        Bo = Rol(X##mu ^ Du, 8);                                                                 \
        Bu = Rol(X##sa ^ Da, 18);                                                                \
        Y##ka = Ba ^ (Be | Bi);                                                                  \
        Y##ke = Be ^ (Bi & Bo);                                                                  \
        Y##ki = Bi ^ (~Bo & Bu);                                                                 \
        Y##ko = ~Bo ^ (Bu | Ba);                                                                 \
        Y##ku = Bu ^ (Ba & Be);                                                                  \
        Ba = Rol(X##bu ^ Du, 27);                                                                \
        Be = Rol(X##ga ^ Da, 36);                                                                \
        Bi = Rol(X##ke ^ De, 10);                                                                \
        Bo = Rol(X##mi ^ Di, 15);                                                                \
        Bu = Rol(X##so ^ Do, 56);                                                                \
        Y##ma = Ba ^ (Be & Bi);                                                                  \
        Y##me = Be ^ (Bi | Bo);                                                                  \
        Y##mi = Bi ^ (~Bo | Bu);                                                                 \
        Y##mo = ~Bo ^ (Bu & Ba);                                                                 \
        Y##mu = Bu ^ (Ba | Be);                                                                  \
        Ba = Rol(X##bi ^ Di, 62);                                                                \
        Be = Rol(X##go ^ Do, 55);                                                                \
        Bi = Rol(X##ku ^ Du, 39);                                                                \
        Bo = Rol(X##ma ^ Da, 41);                                                                \
        Bu = Rol(X##se ^ De, 2);                                                                 \
        Y##sa = Ba ^ (~Be & Bi);                                                                 \
        Y##se = ~Be ^ (Bi | Bo);                                                                 \
        Y##si = Bi ^ (Bo & Bu);                                                                  \
        Y##so = Bo ^ (Bu | Ba);                                                                  \
        Y##su = Bu ^ (Ba & Be);                                                                  \
    } while (0)

// The permutation works in place. The inversion on entry and the one at the end cancel out for the
// caller, so AbsorbBlock() and GetHashBytes() always see true lane values between calls.
void KeccakF1600(uint64_t s[25])
{
    // Lane complementing: with these six lanes kept inverted, chi needs one
    // NOT per row instead of five.
    for (int i : {1, 2, 8, 12, 17, 20})
        s[i] = ~s[i];
    // The lanes are copied to locals named as the round macro pastes them: prefix A, then row,
    // then column. Index x + 5y gives the name, so s[8] is x = 3, y = 1, which is Ago.
    uint64_t Aba = s[0], Abe = s[1], Abi = s[2], Abo = s[3], Abu = s[4];
    uint64_t Aga = s[5], Age = s[6], Agi = s[7], Ago = s[8], Agu = s[9];
    uint64_t Aka = s[10], Ake = s[11], Aki = s[12], Ako = s[13], Aku = s[14];
    uint64_t Ama = s[15], Ame = s[16], Ami = s[17], Amo = s[18], Amu = s[19];
    uint64_t Asa = s[20], Ase = s[21], Asi = s[22], Aso = s[23], Asu = s[24];
    // The second set of lanes. A round reads all its input lanes while writing output lanes, so it
    // cannot write over the set it reads from.
    uint64_t Eba, Ebe, Ebi, Ebo, Ebu, Ega, Ege, Egi, Ego, Egu, Eka, Eke, Eki, Eko, Eku;
    uint64_t Ema, Eme, Emi, Emo, Emu, Esa, Ese, Esi, Eso, Esu;
    // Two rounds a pass, A to E and then E back to A, save copying the lanes between rounds. As 24
    // is even, the final result is in the A lanes, which are the ones stored below.
    for (int round = 0; round < 24; round += 2) {
        KECCAK_ROUND(A, E, kRoundConstants[round]);
        KECCAK_ROUND(E, A, kRoundConstants[round + 1]);
    }
    s[0] = Aba, s[1] = Abe, s[2] = Abi, s[3] = Abo, s[4] = Abu;
    s[5] = Aga, s[6] = Age, s[7] = Agi, s[8] = Ago, s[9] = Agu;
    s[10] = Aka, s[11] = Ake, s[12] = Aki, s[13] = Ako, s[14] = Aku;
    s[15] = Ama, s[16] = Ame, s[17] = Ami, s[18] = Amo, s[19] = Amu;
    s[20] = Asa, s[21] = Ase, s[22] = Asi, s[23] = Aso, s[24] = Asu;
    // The round leaves the same six lanes inverted as it expects on input, so the same list
    // restores them. It must match the list at the top of the function.
    for (int i : {1, 2, 8, 12, 17, 20})
        s[i] = ~s[i];
}

#undef KECCAK_ROUND

// An output of n bytes leaves a block of 200 - 2n bytes. At the 64-byte maximum the block is 72
// bytes, so a digest always fits in one block and GetHashBytes() needs no further permutation to
// read it.
CKeccak::CKeccak(unsigned bits)
{
    if (bits < 8 || bits > 512 || bits % 8 != 0)
        bits = 256;
    m_bits = bits;
    m_blockSize = 200 - 2 * (bits / 8);
    Reset();
}

// Starts a new message with the same output size: m_bits and m_blockSize are kept. Clearing
// m_buffered also drops a tail left over from a finished computation.
void CKeccak::Reset()
{
    std::memset(m_state, 0, sizeof(m_state));
    std::memset(m_buffer, 0, sizeof(m_buffer));
    m_byteCount = 0;
    m_buffered = 0;
}

// Reads exactly m_blockSize bytes from the block, XORs them into the front of the state and
// permutes. The lanes beyond the block are touched only by the permutation.
void CKeccak::AbsorbBlock(const uint8_t* block)
{
    // For 256 bits this is 136 / 8 = 17 lanes with nothing left over. For 8 bits the block is 198
    // bytes: 24 whole lanes, then bytes 192 to 197 go into the low six bytes of m_state[24].
    const size_t lanes = m_blockSize / 8;
    for (size_t i = 0; i < lanes; ++i)
        m_state[i] ^= LoadLE64(block + 8 * i);
    // Rates that are not a whole number of lanes (odd output sizes) end in a
    // partial lane.
    for (size_t i = lanes * 8; i < m_blockSize; ++i)
        m_state[i / 8] ^= uint64_t{block[i]} << (8 * (i % 8));
    KeccakF1600(m_state);
}

// May be called any number of times; how the message is split does not change the digest. On
// return m_buffered is always below m_blockSize, and Finish() relies on this to have room for its
// padding.
void CKeccak::Add(const void* data, size_t length)
{
    // A null pointer is skipped whatever the length, and m_byteCount does not count it.
    if (length == 0 || data == nullptr)
        return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_byteCount += length;
    if (m_buffered > 0) {
        // Tops up the waiting tail first, so that bytes are absorbed in message order. With a
        // 136-byte block, 100 bytes waiting and 50 arriving, 36 complete the block and the other
        // 14 go on to the code below.
        size_t take = std::min(length, m_blockSize - m_buffered);
        std::memcpy(m_buffer + m_buffered, p, take);
        m_buffered += take;
        p += take;
        length -= take;
        if (m_buffered < m_blockSize)
            return;
        AbsorbBlock(m_buffer);
        m_buffered = 0;
    }
    // Whole blocks are absorbed directly from the caller's memory without passing through
    // m_buffer, which is empty here.
    while (length >= m_blockSize) {
        AbsorbBlock(p);
        p += m_blockSize;
        length -= m_blockSize;
    }
    // Fewer than m_blockSize bytes are left, so they fit the buffer. A message ending exactly on a
    // block boundary leaves nothing, and Finish() then absorbs a block made of padding alone.
    if (length > 0) {
        std::memcpy(m_buffer, p, length);
        m_buffered = length;
    }
}

void CKeccak::Finish()
{
    // The tail stays buffered: finishing again pads and absorbs it again.
    uint8_t block[200];
    std::memcpy(block, m_buffer, m_buffered);
    // There is always room for this byte because Add() never leaves a full buffer.
    block[m_buffered] = 0x01;
    std::memset(block + m_buffered + 1, 0, m_blockSize - m_buffered - 1);
    // OR rather than assignment: when the tail is one byte short of a block, the last byte already
    // holds 0x01 and must become 0x81.
    block[m_blockSize - 1] |= 0x80;
    AbsorbBlock(block);
}

// Each call runs Finish() and so changes the state, even when both pointers are null.
void CKeccak::GetHashBytes(uint8_t** buffer, size_t* length)
{
    Finish();
    const size_t size = m_bits / 8;
    // The length is set before any allocation, so it is also filled in when malloc fails. *buffer
    // staying null is the sign of that failure.
    if (length)
        *length = size;
    if (!buffer)
        return;
    if (*buffer == nullptr) {
        *buffer = static_cast<uint8_t*>(std::malloc(size));
        if (*buffer == nullptr)
            return;
    }
    // Takes the bytes from each lane lowest first, independent of the host's byte order: byte 9 is
    // bits 8 to 15 of m_state[1].
    for (size_t i = 0; i < size; ++i)
        (*buffer)[i] = static_cast<uint8_t>(m_state[i / 8] >> (8 * (i % 8)));
}

std::string CKeccak::GetHash()
{
    // 64 bytes hold the largest output, 512 bits. As p is not null, GetHashBytes() writes here and
    // allocates nothing.
    uint8_t digest[64];
    uint8_t* p = digest;
    size_t size = 0;
    GetHashBytes(&p, &size);
    return BytesToHex(digest, size);
}

// The Reset() makes the result independent of earlier input, and discards any message being fed
// through Add().
std::string CKeccak::HashBuffer(const void* data, size_t length)
{
    Reset();
    Add(data, length);
    return GetHash();
}

std::string CKeccak::HashString(const std::string& text)
{
    return HashBuffer(text.data(), text.size());
}

// Goes through UTF-16LE so that the digest does not depend on the width of wchar_t. Empty text
// gives the digest of the empty message, since Add() ignores zero bytes.
std::string CKeccak::HashWString(const std::wstring& text)
{
    const std::vector<uint8_t> bytes = WideToUtf16LEBytes(text);
    return HashBuffer(bytes.data(), bytes.size());
}
