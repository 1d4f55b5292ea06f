// CRC-64, Keccak-256, MD5, AES-256 block encryption and Base64 over the same
// 1 MiB buffer, each beside OpenSSL's EVP counterpart (SHA3-256 for the
// Keccak permutation, MD5, AES-256-ECB) or, for Base64, EVP_EncodeBlock and
// EVP_DecodeBlock. Our Base64 runs with the vector instructions its argument
// allows: 0 plain C++, 1 SSE2, 2 SSSE3 (the default: the best the processor
// has).
// Run the AES pair with AES-NI masked to compare table implementations:
//   OPENSSL_ia32cap="~0x200000200000000" bench_digests
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "LevelLimit.h"
#include "shared/Aes.h"
#include "shared/Base64.h"
#include "shared/Crc64.h"
#include "shared/Keccak.h"
#include "shared/MD5.h"

namespace {

// Measures the throughput of the project's own digests, AES and Base64 against OpenSSL on the same
// data. Buffer() makes the pseudo-random input on first use and EncodedBuffer() derives the
// decoders' Base64 text from it; both are then shared read-only. Each benchmark fetches its input
// before the timed loop, so that making it isn't measured, and reports its bytes through
// SetBytes() after the loop. DoNotOptimize keeps the compiler from dropping work whose result
// nobody reads.
constexpr size_t kSize = 1 << 20;

const std::vector<uint8_t>& Buffer()
{
    static const std::vector<uint8_t> buf = [] {
        std::vector<uint8_t> v(kSize);
        // The xorshift steps need a seed other than 0: shifts and XORs of 0 give 0 again, and the
        // buffer would be all zeros. A fixed seed gives the same bytes on each run.
        uint32_t x = 2463534242u;
        for (auto& b : v) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            b = static_cast<uint8_t>(x);
        }
        return v;
    }();
    return buf;
}

void SetBytes(benchmark::State& state, size_t perIteration)
{
    // Called after the loop, when iterations() holds the passes done: 100 passes over 1 MiB give
    // 104,857,600 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * perIteration));
}

void BM_Crc64(benchmark::State& state)
{
    const auto& buf = Buffer();
    for (auto _ : state) {
        // A new object for each pass, so that no checksum continues the one before.
        CCrc64 crc;
        crc.Add(buf.data(), buf.size());
        benchmark::DoNotOptimize(crc.GetValue());
    }
    SetBytes(state, buf.size());
}

void BM_Keccak256(benchmark::State& state)
{
    const auto& buf = Buffer();
    // Built outside the loop, so its construction isn't timed.
    CKeccak k(256);
    for (auto _ : state)
        benchmark::DoNotOptimize(k.HashBuffer(buf.data(), buf.size()));
    SetBytes(state, buf.size());
}

// One context serves all passes: EVP_DigestInit_ex starts a new digest in it, which is needed
// because the final call ended the previous one.
void EvpDigest(benchmark::State& state, const EVP_MD* md)
{
    const auto& buf = Buffer();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, buf.data(), buf.size());
        EVP_DigestFinal_ex(ctx, out, &len);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    SetBytes(state, buf.size());
}

// SHA3-256 pads its input differently from Keccak-256, so the two runs compare speed, not digests.
void BM_OpenSSL_Sha3_256(benchmark::State& state) { EvpDigest(state, EVP_sha3_256()); }

void BM_MD5(benchmark::State& state)
{
    const auto& buf = Buffer();
    for (auto _ : state) {
        CMD5 md5;
        md5.Add(buf.data(), buf.size());
        uint8_t digest[16];
        md5.GetDigest(digest);
        benchmark::DoNotOptimize(digest);
    }
    SetBytes(state, buf.size());
}

void BM_OpenSSL_MD5(benchmark::State& state) { EvpDigest(state, EVP_md5()); }

const uint8_t kKey[32] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

void BM_Aes256EncryptBlocks(benchmark::State& state)
{
    const auto& buf = Buffer();
    std::vector<uint8_t> out(buf.size());
    AesContext* ctx = AesCreateContext(kKey, sizeof(kKey));
    for (auto _ : state) {
        // The buffer is a whole number of blocks (1,048,576 / 16 = 65,536), so the last step ends
        // exactly at its end.
        for (size_t i = 0; i < buf.size(); i += 16)
            AesEncryptBlock(ctx, buf.data() + i, out.data() + i);
        benchmark::DoNotOptimize(out.data());
    }
    std::free(ctx);
    SetBytes(state, buf.size());
}

void BM_OpenSSL_Aes256Ecb(benchmark::State& state)
{
    const auto& buf = Buffer();
    std::vector<uint8_t> out(buf.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, kKey, nullptr);
    // With whole blocks and no padding, EVP_EncryptUpdate delivers all the output and no final
    // call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int len = 0;
        EVP_EncryptUpdate(ctx, out.data(), &len, buf.data(), static_cast<int>(buf.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    SetBytes(state, buf.size());
}


void BM_Base64Encode(benchmark::State& state)
{
    const auto& buf = Buffer();
    const LevelLimit limit(state, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64Encode(buf.data(), buf.size()));
    SetBytes(state, buf.size());
}

void BM_OpenSSL_Base64Encode(benchmark::State& state)
{
    const auto& buf = Buffer();
    // 1,048,576 / 3 * 4 + 8 is 1,398,108; the encoder writes 1,398,104 characters and a
    // terminating NUL.
    std::string out(buf.size() / 3 * 4 + 8, '\0');
    for (auto _ : state) {
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), buf.data(), static_cast<int>(buf.size()));
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state, buf.size());
}

const std::string& EncodedBuffer()
{
    static const std::string text = Base64Encode(Buffer().data(), Buffer().size());
    return text;
}

void BM_Base64Decode(benchmark::State& state)
{
    // Fetched before the limit is set, so the one-time encoding doesn't run under it.
    const std::string& text = EncodedBuffer();
    const LevelLimit limit(state, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64Decode(text));
    // The rate counts Base64 characters read, not bytes decoded.
    SetBytes(state, text.size());
}

void BM_OpenSSL_Base64Decode(benchmark::State& state)
{
    const std::string& text = EncodedBuffer();
    std::vector<unsigned char> out(text.size());
    for (auto _ : state) {
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state, text.size());
}

}  // namespace

BENCHMARK(BM_Crc64);
BENCHMARK(BM_Keccak256);
BENCHMARK(BM_OpenSSL_Sha3_256);
BENCHMARK(BM_MD5);
BENCHMARK(BM_OpenSSL_MD5);
BENCHMARK(BM_Aes256EncryptBlocks);
BENCHMARK(BM_OpenSSL_Aes256Ecb);
BENCHMARK(BM_Base64Encode)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_OpenSSL_Base64Encode);
BENCHMARK(BM_Base64Decode)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_OpenSSL_Base64Decode);

BENCHMARK_MAIN();
