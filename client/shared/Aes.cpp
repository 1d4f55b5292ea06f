/*
 * Encrypts and decrypts 16-byte blocks through lookup tables computed at run time, and XORs data
 * of any length with a counter-mode key stream. Making a context copies the key in, builds the
 * shared tables on first use and expands one key schedule per direction. The block functions read
 * those tables without checking that they exist, so a context must have gone through AesExpandKey
 * before it reaches them. Counter mode chooses between processor instructions and table code at
 * each call; both need just the encryption schedule, because XORing the same stream a second time
 * restores the data.
 */
#include "shared/Aes.h"

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <string.h>  // explicit_bzero

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined as 0 or 1 on both branches, so test it with #if; #ifdef would be true everywhere.
#define KV_AES_X86 1
#else
#define KV_AES_X86 0
#endif

namespace {

// GF(2^8) with the reduction polynomial 0x11B: exponent and logarithm tables
// of the generator 3, the S-box and its inverse, and the round lookup tables
// (SubBytes and MixColumns in one step, one table per byte position).
struct Tables {
    // exp[n] is 3 to the power n. The powers repeat after 255 steps, so exp[255] equals exp[0],
    // which is 1; BuildTables reads that entry for the inverse of 1.
    uint8_t exp[256];
    uint8_t log[256];
    uint8_t sbox[256];
    uint8_t invSbox[256];
    uint32_t te[4][256];
    uint32_t td[4][256];
};

// All zero until BuildTables has run under g_tablesOnce; after that it is read without a lock.
Tables g_tables;
std::once_flag g_tablesOnce;

// Multiplies by adding logarithms: Mul(2, 3) has logs 25 and 1, and exp[26] is 6. Zero has no
// logarithm and is handled apart. The sum can reach 508, hence the modulo. Works only once exp and
// log are filled.
uint8_t Mul(uint8_t a, uint8_t b)
{
    if (a == 0 || b == 0)
        return 0;
    return g_tables.exp[(g_tables.log[a] + g_tables.log[b]) % 255];
}

// The order matters: the S-box takes inverses from exp and log, and the round tables use Mul and
// both S-boxes.
void BuildTables()
{
    Tables& t = g_tables;
    uint8_t x = 1;
    for (int i = 0; i < 256; ++i) {
        t.exp[i] = x;
        // x * 3 = x * 2 + x
        uint8_t doubled = static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
        x = static_cast<uint8_t>(doubled ^ x);
    }
    t.log[0] = 0;
    // Stops at 254 so that log[1] stays 0; index 255 would overwrite it with 255.
    for (int i = 0; i < 255; ++i)
        t.log[t.exp[i]] = static_cast<uint8_t>(i);

    for (int i = 0; i < 256; ++i) {
        // The inverse of 3^n is 3^(255-n). Zero has no inverse and maps to itself, so sbox[0]
        // comes out as 0x63; for 1 the inverse is 1 and the S-box value 0x7C.
        uint8_t inv = (i == 0) ? 0 : t.exp[255 - t.log[i]];
        // The affine transform: b ^ rotl(b,1) ^ rotl(b,2) ^ rotl(b,3) ^ rotl(b,4) ^ 0x63.
        uint8_t s = static_cast<uint8_t>(inv ^ std::rotl(inv, 1) ^ std::rotl(inv, 2) ^ std::rotl(inv, 3) ^
                                         std::rotl(inv, 4) ^ 0x63);
        t.sbox[i] = s;
        t.invSbox[s] = static_cast<uint8_t>(i);
    }

    for (int i = 0; i < 256; ++i) {
        const uint8_t s = t.sbox[i];
        // One column of MixColumns, with factors 2, 1, 1, 3 from the top byte down. For i = 0, s
        // is 0x63 and e is 0xC66363A5.
        const uint32_t e = (uint32_t{Mul(s, 2)} << 24) | (uint32_t{s} << 16) | (uint32_t{s} << 8) | Mul(s, 3);
        const uint8_t v = t.invSbox[i];
        // The matching InvMixColumns column, with factors 14, 9, 13, 11, applied to the inverse
        // S-box value.
        const uint32_t d = (uint32_t{Mul(v, 14)} << 24) | (uint32_t{Mul(v, 9)} << 16) |
                           (uint32_t{Mul(v, 13)} << 8) | Mul(v, 11);
        for (int k = 0; k < 4; ++k) {
            // A byte one row lower contributes the same column rotated by one byte: te[1][0] is
            // 0xA5C66363.
            t.te[k][i] = std::rotr(e, 8 * k);
            t.td[k][i] = std::rotr(d, 8 * k);
        }
    }
}

inline uint32_t LoadBE32(const uint8_t* p)
{
    // Each byte is widened to unsigned before the shift, since a promoted int shifted by 24 could
    // run into its sign bit. Reading by bytes also accepts unaligned buffers on any byte order.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void StoreBE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint32_t SubWord(uint32_t w)
{
    const uint8_t* s = g_tables.sbox;
    return (uint32_t{s[w >> 24]} << 24) | (uint32_t{s[(w >> 16) & 0xFF]} << 16) |
           (uint32_t{s[(w >> 8) & 0xFF]} << 8) | s[w & 0xFF];
}

}  // namespace

void AesInitTables()
{
    // Concurrent first callers wait here until the tables are complete, so none of them sees a
    // half-built table.
    std::call_once(g_tablesOnce, BuildTables);
}

AesContext* AesCreateContext(const void* key, size_t keyLength)
{
    if (key == nullptr || (keyLength != 16 && keyLength != 24 && keyLength != 32))
        return nullptr;
    AesInitTables();
    auto* ctx = static_cast<AesContext*>(std::malloc(sizeof(AesContext)));
    if (ctx == nullptr)
        return nullptr;
    std::memset(ctx, 0, sizeof(AesContext));
    // A 16-byte key gives 4 words and 10 rounds, a 32-byte key 8 words and 14 rounds. AesExpandKey
    // depends on both numbers and on the key words, so they are set before it is called.
    ctx->keyWords = static_cast<uint32_t>(keyLength / 4);
    ctx->rounds = ctx->keyWords + 6;
    const uint8_t* k = static_cast<const uint8_t*>(key);
    for (uint32_t i = 0; i < ctx->keyWords; ++i)
        ctx->encKey[i] = LoadBE32(k + 4 * i);
    AesExpandKey(ctx);
    return ctx;
}

void AesFreeContext(AesContext* ctx)
{
    if (ctx == nullptr)
        return;
    // A plain memset just before free may be dropped by the optimiser as a dead store;
    // explicit_bzero is not.
    explicit_bzero(ctx, sizeof(AesContext));
    std::free(ctx);
}

void AesExpandKey(AesContext* ctx)
{
    AesInitTables();
    const uint32_t nk = ctx->keyWords;
    // One round key of four words for the start and one after each round: 44 words for 10 rounds,
    // and 60, the full array, for 14.
    const uint32_t total = (ctx->rounds + 1) * 4;
    uint32_t* w = ctx->encKey;
    uint8_t rcon = 1;
    for (uint32_t i = nk; i < total; ++i) {
        uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            // The round constant doubles in the field, not as an integer: after 0x80 comes 0x1B.
            temp = SubWord(std::rotl(temp, 8)) ^ (uint32_t{rcon} << 24);
            rcon = Mul(rcon, 2);
        } else if (nk > 6 && i % nk == 4) {
            // Only a 256-bit key has this extra substitution, halfway through each group of eight
            // words.
            temp = SubWord(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }

    // The inverse cipher in its equivalent form: round keys in reverse order,
    // InvMixColumns applied to all but the first and the last.
    const Tables& t = g_tables;
    uint32_t* dk = ctx->decKey;
    for (uint32_t r = 0; r <= ctx->rounds; ++r)
        for (int c = 0; c < 4; ++c)
            dk[4 * r + c] = w[4 * (ctx->rounds - r) + c];
    // The td tables undo the S-box before they mix, so each byte goes through sbox first; the two
    // cancel and InvMixColumns alone remains.
    for (uint32_t i = 4; i < 4 * ctx->rounds; ++i) {
        const uint32_t v = dk[i];
        dk[i] = t.td[0][t.sbox[v >> 24]] ^ t.td[1][t.sbox[(v >> 16) & 0xFF]] ^
                t.td[2][t.sbox[(v >> 8) & 0xFF]] ^ t.td[3][t.sbox[v & 0xFF]];
    }
}

void AesEncryptBlock(AesContext* ctx, const uint8_t* input, uint8_t* output)
{
    const Tables& t = g_tables;
    const uint32_t* rk = ctx->encKey;
    // The whole input is in s0 to s3 before anything is written, which lets output be the same
    // buffer.
    uint32_t s0 = LoadBE32(input) ^ rk[0];
    uint32_t s1 = LoadBE32(input + 4) ^ rk[1];
    uint32_t s2 = LoadBE32(input + 8) ^ rk[2];
    uint32_t s3 = LoadBE32(input + 12) ^ rk[3];
    for (uint32_t r = 1; r < ctx->rounds; ++r) {
        rk += 4;
        // ShiftRows is done by the choice of words: each lower row takes its byte from the next
        // column, here s0, s1, s2, s3. The new columns go to temporaries because all four still
        // need the old ones.
        const uint32_t t0 = t.te[0][s0 >> 24] ^ t.te[1][(s1 >> 16) & 0xFF] ^ t.te[2][(s2 >> 8) & 0xFF] ^
                            t.te[3][s3 & 0xFF] ^ rk[0];
        const uint32_t t1 = t.te[0][s1 >> 24] ^ t.te[1][(s2 >> 16) & 0xFF] ^ t.te[2][(s3 >> 8) & 0xFF] ^
                            t.te[3][s0 & 0xFF] ^ rk[1];
        const uint32_t t2 = t.te[0][s2 >> 24] ^ t.te[1][(s3 >> 16) & 0xFF] ^ t.te[2][(s0 >> 8) & 0xFF] ^
                            t.te[3][s1 & 0xFF] ^ rk[2];
        const uint32_t t3 = t.te[0][s3 >> 24] ^ t.te[1][(s0 >> 16) & 0xFF] ^ t.te[2][(s1 >> 8) & 0xFF] ^
                            t.te[3][s2 & 0xFF] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    const uint8_t* s = t.sbox;
    // The final round has no MixColumns, so it uses the plain S-box instead of the te tables.
    auto last = [s](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return (uint32_t{s[a >> 24]} << 24) | (uint32_t{s[(b >> 16) & 0xFF]} << 16) |
               (uint32_t{s[(c >> 8) & 0xFF]} << 8) | s[d & 0xFF];
    };
    StoreBE32(ctx->state, last(s0, s1, s2, s3) ^ rk[0]);
    StoreBE32(ctx->state + 4, last(s1, s2, s3, s0) ^ rk[1]);
    StoreBE32(ctx->state + 8, last(s2, s3, s0, s1) ^ rk[2]);
    StoreBE32(ctx->state + 12, last(s3, s0, s1, s2) ^ rk[3]);
    std::memcpy(output, ctx->state, 16);
    // Plain text passes through here: leave none of it behind.
    std::memset(ctx->state, 0, sizeof(ctx->state));
}

void AesDecryptBlock(AesContext* ctx, const uint8_t* input, uint8_t* output)
{
    const Tables& t = g_tables;
    const uint32_t* rk = ctx->decKey;
    uint32_t s0 = LoadBE32(input) ^ rk[0];
    uint32_t s1 = LoadBE32(input + 4) ^ rk[1];
    uint32_t s2 = LoadBE32(input + 8) ^ rk[2];
    uint32_t s3 = LoadBE32(input + 12) ^ rk[3];
    for (uint32_t r = 1; r < ctx->rounds; ++r) {
        rk += 4;
        // InvShiftRows moves the rows the other way, so the columns are taken in the order s0, s3,
        // s2, s1. decKey is already in order of use, and rk walks forward as in encryption.
        const uint32_t t0 = t.td[0][s0 >> 24] ^ t.td[1][(s3 >> 16) & 0xFF] ^ t.td[2][(s2 >> 8) & 0xFF] ^
                            t.td[3][s1 & 0xFF] ^ rk[0];
        const uint32_t t1 = t.td[0][s1 >> 24] ^ t.td[1][(s0 >> 16) & 0xFF] ^ t.td[2][(s3 >> 8) & 0xFF] ^
                            t.td[3][s2 & 0xFF] ^ rk[1];
        const uint32_t t2 = t.td[0][s2 >> 24] ^ t.td[1][(s1 >> 16) & 0xFF] ^ t.td[2][(s0 >> 8) & 0xFF] ^
                            t.td[3][s3 & 0xFF] ^ rk[2];
        const uint32_t t3 = t.td[0][s3 >> 24] ^ t.td[1][(s2 >> 16) & 0xFF] ^ t.td[2][(s1 >> 8) & 0xFF] ^
                            t.td[3][s0 & 0xFF] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    const uint8_t* s = t.invSbox;
    auto last = [s](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return (uint32_t{s[a >> 24]} << 24) | (uint32_t{s[(b >> 16) & 0xFF]} << 16) |
               (uint32_t{s[(c >> 8) & 0xFF]} << 8) | s[d & 0xFF];
    };
    StoreBE32(ctx->state, last(s0, s3, s2, s1) ^ rk[0]);
    StoreBE32(ctx->state + 4, last(s1, s0, s3, s2) ^ rk[1]);
    StoreBE32(ctx->state + 8, last(s2, s1, s0, s3) ^ rk[2]);
    StoreBE32(ctx->state + 12, last(s3, s2, s1, s0) ^ rk[3]);
    std::memcpy(output, ctx->state, 16);
    // Plain text passes through here: leave none of it behind.
    std::memset(ctx->state, 0, sizeof(ctx->state));
}

namespace {

std::atomic<bool> g_allowHardware{true};

bool ProcessorHasAes()
{
#if KV_AES_X86
    // Both features are required: the counter block is built with an SSE4.1 insert. The processor
    // is asked once and the answer kept.
    static const bool has = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
    return has;
#else
    return false;
#endif
}

// The caller's counter is not advanced, and the unused end of a last partial block is dropped. To
// continue a stream, a caller must pass whole blocks and raise the counter itself.
void CtrXorTables(AesContext* ctx, const uint8_t counter[16], const uint8_t* input, uint8_t* output, size_t length)
{
    uint8_t block[16];
    uint8_t stream[16];
    std::memcpy(block, counter, 12);
    uint32_t blockCounter = LoadBE32(counter + 12);
    for (size_t offset = 0; offset < length; offset += 16) {
        // The 32-bit counter wraps from 0xFFFFFFFF to 0 without a carry into the first 12 bytes.
        StoreBE32(block + 12, blockCounter++);
        AesEncryptBlock(ctx, block, stream);
        // For 20 bytes the second block uses 4 bytes of its stream.
        const size_t n = length - offset < 16 ? length - offset : 16;
        for (size_t i = 0; i < n; ++i)
            output[offset + i] = input[offset + i] ^ stream[i];
    }
    explicit_bzero(stream, sizeof stream);
}

#if KV_AES_X86
__attribute__((target("aes,sse4.1"))) inline __m128i CounterBlock(__m128i prefix, uint32_t n)
{
    // Lane 3 is bytes 12 to 15. The swap makes the number big-endian in memory, so 1 is stored as
    // 00 00 00 01.
    return _mm_insert_epi32(prefix, static_cast<int>(__builtin_bswap32(n)), 3);
}

// Eight counter blocks go through the rounds side by side, so the
// instruction's latency is hidden.
__attribute__((target("aes,sse4.1"))) void CtrXorHardware(const AesContext* ctx, const uint8_t counter[16],
                                                           const uint8_t* input, uint8_t* output, size_t length)
{
    const uint32_t rounds = ctx->rounds;
    // Room for the 15 round keys of a 256-bit key; shorter keys fill fewer.
    __m128i rk[15];
    for (uint32_t r = 0; r <= rounds; ++r) {
        alignas(16) uint8_t bytes[16];
        for (int c = 0; c < 4; ++c)
            StoreBE32(bytes + 4 * c, ctx->encKey[4 * r + c]);
        rk[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
        explicit_bzero(bytes, sizeof bytes);
    }
    const __m128i prefix = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter));
    uint32_t blockCounter = LoadBE32(counter + 12);

    size_t offset = 0;
    constexpr int kLanes = 8;
    // Takes 128 bytes a pass: for 150 bytes one pass runs here, then the loop below handles 16 and
    // 6. offset never exceeds length, so the subtraction cannot wrap.
    while (length - offset >= 16 * kLanes) {
        __m128i b[kLanes];
        for (int i = 0; i < kLanes; ++i)
            b[i] = _mm_xor_si128(CounterBlock(prefix, blockCounter + static_cast<uint32_t>(i)), rk[0]);
        for (uint32_t r = 1; r < rounds; ++r)
            for (int i = 0; i < kLanes; ++i)
                b[i] = _mm_aesenc_si128(b[i], rk[r]);
        for (int i = 0; i < kLanes; ++i) {
            b[i] = _mm_aesenclast_si128(b[i], rk[rounds]);
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + offset + 16 * i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(output + offset + 16 * i), _mm_xor_si128(in, b[i]));
        }
        blockCounter += kLanes;
        offset += 16 * kLanes;
    }
    while (offset < length) {
        __m128i b = _mm_xor_si128(CounterBlock(prefix, blockCounter++), rk[0]);
        for (uint32_t r = 1; r < rounds; ++r)
            b = _mm_aesenc_si128(b, rk[r]);
        b = _mm_aesenclast_si128(b, rk[rounds]);
        if (length - offset >= 16) {
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + offset));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(output + offset), _mm_xor_si128(in, b));
            offset += 16;
        } else {
            // A short tail goes through a byte buffer, as a full 16-byte load or store would run
            // past the caller's buffers.
            alignas(16) uint8_t stream[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(stream), b);
            for (size_t i = 0; offset + i < length; ++i)
                output[offset + i] = input[offset + i] ^ stream[i];
            explicit_bzero(stream, sizeof stream);
            offset = length;
        }
    }
    explicit_bzero(rk, sizeof rk);
}
#endif

}  // namespace

bool AesHardwareInUse()
{
    return ProcessorHasAes() && g_allowHardware.load();
}

bool AesAllowHardware(bool allow)
{
    // Returning the old value lets a caller restore it afterwards.
    return g_allowHardware.exchange(allow);
}

void AesCtrXor(AesContext* ctx, const uint8_t counter[16], const uint8_t* input, uint8_t* output, size_t length)
{
    if (length == 0)
        return;
#if KV_AES_X86
    if (AesHardwareInUse()) {
        CtrXorHardware(ctx, counter, input, output, length);
        return;
    }
#endif
    CtrXorTables(ctx, counter, input, output, length);
}
