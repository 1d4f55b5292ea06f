#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shared/Aes.h"
#include "shared/TextConv.h"

namespace {

std::vector<uint8_t> Hex(const std::string& hex)
{
    std::vector<uint8_t> out(hex.size() / 2);
    HexToBytes(hex, out.data());
    return out;
}

// Every free of this executable passes here (the link wraps it). A block the
// test watches is looked at just before it is released.
const void* g_watched = nullptr;
bool g_watchedReleased = false;
bool g_watchedWasWiped = false;

}  // namespace

extern "C" void __real_free(void* block);
extern "C" void __wrap_free(void* block)
{
    if (block != nullptr && block == g_watched) {
        const auto* bytes = static_cast<const uint8_t*>(block);
        bool zero = true;
        for (size_t i = 0; i < sizeof(AesContext); ++i)
            zero = zero && bytes[i] == 0;
        g_watchedWasWiped = zero;
        g_watchedReleased = true;
        g_watched = nullptr;
    }
    __real_free(block);
}

namespace {

void Watch(const void* block)
{
    g_watched = block;
    g_watchedReleased = false;
    g_watchedWasWiped = false;
}

struct AesFree {
    void operator()(AesContext* ctx) const { AesFreeContext(ctx); }
};
using AesPtr = std::unique_ptr<AesContext, AesFree>;

}  // namespace

TEST(Aes, Fips197AppendixCVectors)
{
    const std::string plain = "00112233445566778899aabbccddeeff";
    struct Case {
        const char* key;
        const char* cipher;
        uint32_t rounds;
    };
    const Case cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089",
         14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::vector<uint8_t> key = Hex(c.key);
        AesPtr ctx(AesCreateContext(key.data(), key.size()));
        ASSERT_TRUE(ctx);
        EXPECT_EQ(ctx->rounds, c.rounds);
        EXPECT_EQ(ctx->keyWords, key.size() / 4);
        const std::vector<uint8_t> in = Hex(plain);
        uint8_t out[16], back[16];
        AesEncryptBlock(ctx.get(), in.data(), out);
        EXPECT_EQ(BytesToHex(out, 16), c.cipher);
        AesDecryptBlock(ctx.get(), out, back);
        EXPECT_EQ(BytesToHex(back, 16), plain);
    }
}

TEST(Aes, Fips197AppendixAKeyExpansionLastWord)
{
    // Appendix A.1: the last word of the AES-128 schedule for 2b7e1516...
    const std::vector<uint8_t> key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
    AesPtr ctx(AesCreateContext(key.data(), key.size()));
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->encKey[43], 0xb6630ca6u);
    // Appendix A.3: AES-256 for 603deb10...
    const std::vector<uint8_t> key256 = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    AesPtr ctx256(AesCreateContext(key256.data(), key256.size()));
    ASSERT_TRUE(ctx256);
    EXPECT_EQ(ctx256->encKey[59], 0x706c631eu);
}

TEST(Aes, OtherKeyLengthsGiveNoContext)
{
    const uint8_t key[33] = {};
    for (size_t length : {size_t{0}, size_t{15}, size_t{17}, size_t{20}, size_t{31}, size_t{33}})
        EXPECT_EQ(AesCreateContext(key, length), nullptr) << length;
    EXPECT_EQ(AesCreateContext(nullptr, 16), nullptr);
}

TEST(Aes, InPlaceBlocksRoundTrip)
{
    const std::vector<uint8_t> key = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    AesPtr ctx(AesCreateContext(key.data(), key.size()));
    ASSERT_TRUE(ctx);
    std::vector<uint8_t> block = Hex("00112233445566778899aabbccddeeff");
    AesEncryptBlock(ctx.get(), block.data(), block.data());
    EXPECT_EQ(BytesToHex(block.data(), 16), "8ea2b7ca516745bfeafc49904b496089");
    AesDecryptBlock(ctx.get(), block.data(), block.data());
    EXPECT_EQ(BytesToHex(block.data(), 16), "00112233445566778899aabbccddeeff");
    // No plain text stays behind in the context.
    for (uint8_t b : ctx->state)
        EXPECT_EQ(b, 0);
}

TEST(Aes, ContextsFromMallocCanBeReleasedEitherWay)
{
    const uint8_t key[16] = {1};
    // free alone releases the block with the schedule still in it.
    AesContext* plain = AesCreateContext(key, sizeof(key));
    ASSERT_NE(plain, nullptr);
    Watch(plain);
    // Called through a pointer the optimiser can't see through: a direct
    // free is a built-in to it, known to leave this file's flags alone, and
    // the check below would read the flag it set before the call.
    void (*volatile release)(void*) = &std::free;
    release(plain);
    EXPECT_TRUE(g_watchedReleased);
    EXPECT_FALSE(g_watchedWasWiped);

    // AesFreeContext wipes the whole context, then frees it with free.
    AesContext* wiped = AesCreateContext(key, sizeof(key));
    ASSERT_NE(wiped, nullptr);
    uint8_t block[16] = {};
    AesEncryptBlock(wiped, block, block);
    Watch(wiped);
    AesFreeContext(wiped);
    EXPECT_TRUE(g_watchedReleased);
    EXPECT_TRUE(g_watchedWasWiped);

    Watch(nullptr);
    AesFreeContext(nullptr);
    EXPECT_FALSE(g_watchedReleased);
}

namespace {

// Runs the test body once on the processor's AES instructions (when it has
// them) and once on the table code.
template <class Body>
void OnEveryPath(Body body)
{
    for (bool hardware : {true, false}) {
        const bool previous = AesAllowHardware(hardware);
        SCOPED_TRACE(hardware ? "hardware" : "tables");
        body();
        AesAllowHardware(previous);
    }
}

}  // namespace

TEST(AesCtr, Sp800_38aAes256Vectors)
{
    const std::vector<uint8_t> key = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const std::vector<uint8_t> counter = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const std::vector<uint8_t> plain = Hex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const std::string cipher =
        "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
        "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6";
    AesPtr ctx(AesCreateContext(key.data(), key.size()));
    ASSERT_TRUE(ctx);
    OnEveryPath([&] {
        std::vector<uint8_t> out(plain.size());
        AesCtrXor(ctx.get(), counter.data(), plain.data(), out.data(), out.size());
        EXPECT_EQ(BytesToHex(out.data(), out.size()), cipher);
        // In place, and back again.
        AesCtrXor(ctx.get(), counter.data(), out.data(), out.data(), out.size());
        EXPECT_EQ(out, plain);
        // A cut that ends inside a block gives the same prefix.
        std::vector<uint8_t> part(37);
        AesCtrXor(ctx.get(), counter.data(), plain.data(), part.data(), part.size());
        EXPECT_EQ(BytesToHex(part.data(), part.size()), cipher.substr(0, 74));
    });
}

TEST(AesCtr, HardwareAndTablesAgreeOnEveryLengthAndOnCounterWrap)
{
    std::vector<uint8_t> key(32);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 7 + 3);
    AesPtr ctx(AesCreateContext(key.data(), key.size()));
    ASSERT_TRUE(ctx);
    std::vector<uint8_t> data(16 * 8 * 3 + 21);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13);
    // The last counter runs over 2^32 after three blocks: only the last four
    // bytes turn over.
    for (const char* counterHex : {"000102030405060708090a0b00000000", "0102030405060708090a0b0cfffffffd"}) {
        SCOPED_TRACE(counterHex);
        const std::vector<uint8_t> counter = Hex(counterHex);
        for (size_t length : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{127}, size_t{128},
                              size_t{129}, data.size()}) {
            SCOPED_TRACE(length);
            std::vector<uint8_t> viaHardware(length), viaTables(length);
            const bool previous = AesAllowHardware(true);
            AesCtrXor(ctx.get(), counter.data(), data.data(), viaHardware.data(), length);
            AesAllowHardware(false);
            AesCtrXor(ctx.get(), counter.data(), data.data(), viaTables.data(), length);
            AesAllowHardware(previous);
            EXPECT_EQ(viaHardware, viaTables);
            // Block i of the stream is the block function of the counter + i.
            if (length >= 64) {
                std::vector<uint8_t> block = counter;
                for (int i = 0; i < 4; ++i) {
                    uint8_t stream[16];
                    AesEncryptBlock(ctx.get(), block.data(), stream);
                    for (int k = 0; k < 16; ++k)
                        ASSERT_EQ(viaTables[16 * i + k], data[16 * i + k] ^ stream[k]);
                    for (int k = 15; k >= 12 && ++block[k] == 0; --k) {
                    }
                }
            }
        }
    }
}
