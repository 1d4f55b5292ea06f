/*
 * Checks the CRC, Keccak and MD5 classes against known answers and, where a fixed value would
 * prove too little, against a second calculation made in the test. PatternBytes supplies
 * repeatable input, SlowCrc64 is the reference for the CRC, and two Keccak tests rebuild padded
 * blocks by hand and run them through KeccakF1600. HashString and HashBuffer start a new message,
 * while Add continues the current one. Reading differs between the classes: CMD5 can be read in
 * mid-message, but GetHash on CKeccak alters the state, so a Reset must come before the next
 * message.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shared/Crc64.h"
#include "shared/Keccak.h"
#include "shared/MD5.h"
#include "shared/TextConv.h"

namespace {

// Since 131 is odd, the bytes (7, 138, 13, ...) run through all 256 values before they repeat.
// That period is no multiple of the Keccak block sizes, so neighbouring blocks differ and a
// skipped or swapped block changes the digest.
std::vector<uint8_t> PatternBytes(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

// Bit-at-a-time CRC, straight from the definition, to check the table form.
uint64_t SlowCrc64(const uint8_t* p, size_t n)
{
    // The register starts as all ones and is returned without a final inversion, so empty input
    // gives all ones.
    uint64_t crc = ~uint64_t{0};
    for (size_t i = 0; i < n; ++i) {
        // The byte enters at the low end because this is the reflected form: bits leave on the
        // right, and the polynomial constant is bit-reversed to match.
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? (crc >> 1) ^ 0xC96C5795D7870F42ULL : crc >> 1;
    }
    return crc;
}

}  // namespace

TEST(Crc64, CheckValueAndEmptyText)
{
    CCrc64 crc;
    // The register is 0x66a2364420e6c605, and the text lists its bytes from the lowest up: 05, c6,
    // e6 and so on to 66.
    EXPECT_EQ(crc.HashString("123456789"), "05c6e6204436a266");
    // The same register as CRC-64/XZ before its final inversion.
    EXPECT_EQ(crc.GetValue(), ~0x995DC9BBDF1939FAULL);
    // HashString must begin with a fresh register, or the empty text would return the value left
    // by the digits.
    EXPECT_EQ(crc.HashString(""), "ffffffffffffffff");
    EXPECT_EQ(crc.GetValue(), ~uint64_t{0});
}

TEST(Crc64, TableFormMatchesBitwiseDefinitionAtEveryLengthAndSplit)
{
    // 67 is eight 8-byte words plus three bytes, so the lengths tried include each remainder
    // modulo 8.
    const std::vector<uint8_t> data = PatternBytes(67);
    for (size_t n = 0; n <= data.size(); ++n) {
        // Splits 0 and n make one of the two Add calls empty, which must leave the register alone.
        // At length 67 the middle split feeds 22 and then 45 bytes.
        for (size_t split : {size_t{0}, n / 3, n}) {
            CCrc64 crc;
            crc.Add(data.data(), split);
            crc.Add(data.data() + split, n - split);
            ASSERT_EQ(crc.GetValue(), SlowCrc64(data.data(), n)) << "length " << n << " split " << split;
        }
    }
}

TEST(Crc64, HexTextIsLeastSignificantByteFirst)
{
    CCrc64 crc;
    crc.Add("a", 1);
    const uint64_t v = crc.GetValue();
    uint8_t bytes[8];
    // Shifting, rather than copying the integer's memory, keeps the expected order independent of
    // the host's byte order.
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    EXPECT_EQ(crc.GetHash(), BytesToHex(bytes, 8));
}

TEST(Keccak, PublishedVectorsOfTheOriginalSubmission)
{
    struct Case {
        unsigned bits;
        const char* input;
        const char* digest;
    };
    const Case cases[] = {
        {224, "", "f71837502ba8e10837bdd8d365adb85591895602fc552b48b7390abd"},
        {224, "abc", "c30411768506ebe1c2871b1ee2e87d38df342317300a9b97a95ec6a8"},
        {256, "", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
        {256, "abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
        {512, "",
         "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304"
         "c00fa9caf9d87976ba469bcbe06713b435f091ef2769fb160cdab33d3670680e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " \"" + c.input + "\"");
        CKeccak k(c.bits);
        EXPECT_EQ(k.HashString(c.input), c.digest);
    }
    // Not SHA-3: the SHA3-256 and SHA3-224 digests of "abc" and "" differ.
    CKeccak k256(256);
    // SHA-3 uses the same permutation and block sizes but starts its padding with 0x06 instead of
    // 0x01. Changing that byte would make these two checks fail.
    EXPECT_NE(k256.HashString("abc"), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
    CKeccak k224(224);
    EXPECT_NE(k224.HashString(""), "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7");
}

TEST(Keccak, KnownAnswersOverSeveralBlocks)
{
    // Inputs longer than a block (the rate is 144, 136 and 72 bytes), with
    // the submission's padding: 200 bytes of 0xA3, and the 896-bit message of
    // the usual test vectors (two blocks at 512 bits). Checked against an
    // independent implementation of the sponge that reproduces the SHA-3
    // digests of the standard library when given the SHA-3 padding byte.
    const std::string a3(200, '\xA3');
    const std::string m896 =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
    struct Case {
        unsigned bits;
        const std::string* input;
        const char* digest;
    };
    // The 200 bytes end in the second block at 224 and 256 bits and in the third at 512 bits (2 *
    // 72 + 56). The 112-byte message still fits in one block at 256 bits.
    const Case cases[] = {
        {224, &a3, "42cc3f045bb950fcee6cba87ac0880296a1133936d620549901adbb7"},
        {256, &a3, "3a57666b048777f2c953dc4456f45a2588e1cb6f2da760122d530ac2ce607d4a"},
        {512, &a3,
         "f4f846d140847539f53c3f082cc4e6810e143a5b4fc62a20597b5d76043246b8"
         "6bd7149b906140bb9665a6ce83d991f032f2291d2fae80eedfc6f845cc16d5ae"},
        {256, &m896, "f519747ed599024f3882238e5ab43960132572b7345fbeb9a90769dafd21ad67"},
        {512, &m896,
         "ac2fb35251825d3aa48468a9948c0a91b8256f6d97d8fa4160faff2dd9dfcc24"
         "f3f1db7a983dad13d53439ccac0b37e24037e7b95f80f59f37a2f683c4ba4682"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.input->size()) + " bytes");
        CKeccak k(c.bits);
        EXPECT_EQ(k.HashString(*c.input), c.digest);
    }
}

TEST(Keccak, BlockSizesFollowTheOutputSize)
{
    // The block is the 200-byte state less twice the digest size: 200 - 2 * 28 = 144, 200 - 2 * 32
    // = 136, 200 - 2 * 64 = 72.
    EXPECT_EQ(CKeccak(224).GetBlockSize(), 144u);
    EXPECT_EQ(CKeccak(256).GetBlockSize(), 136u);
    EXPECT_EQ(CKeccak(512).GetBlockSize(), 72u);
    // An unusable size falls back to 256 bits instead of overrunning the block.
    EXPECT_EQ(CKeccak(0).GetBits(), 256u);
    // By the same sum 1024 bits would need 200 - 256 bytes, a negative block size.
    EXPECT_EQ(CKeccak(1024).GetBits(), 256u);
}

TEST(Keccak, FeedingInPiecesGivesTheSameDigestAroundBlockBoundaries)
{
    // 437 bytes leave a partial last block at each size: 5 bytes over at 224 and 512 bits, 29 over
    // at 256.
    const std::vector<uint8_t> data = PatternBytes(3 * 144 + 5);
    for (unsigned bits : {224u, 256u, 512u}) {
        CKeccak whole(bits);
        const size_t block = whole.GetBlockSize();
        // One byte short leaves room for a single padding byte, while an exact multiple of the
        // block pushes the padding into a block of its own.
        for (size_t n : {block - 1, block, block + 1, 2 * block, data.size()}) {
            const std::string expected = whole.HashBuffer(data.data(), n);
            // Steps of 7 and block - 1 make pieces that straddle a block boundary, and block + 3
            // hands over more than a block in one call.
            for (size_t step : {size_t{1}, size_t{7}, block - 1, block + 3}) {
                CKeccak pieces(bits);
                for (size_t off = 0; off < n; off += step)
                    pieces.Add(data.data() + off, std::min(step, n - off));
                ASSERT_EQ(pieces.GetHash(), expected) << bits << " bits, " << n << " bytes, step " << step;
                // The count is read after GetHash, so padding bytes must not be included in it.
                ASSERT_EQ(pieces.GetByteCount(), n);
            }
        }
    }
}

TEST(Keccak, BlockOneByteShortEndsWithTheCombinedPaddingByte)
{
    // One byte free in the block: the padding is the single byte 0x81. Build
    // the expected state by hand over the permutation.
    CKeccak k(256);
    const size_t block = k.GetBlockSize();
    std::vector<uint8_t> data = PatternBytes(block - 1);
    uint64_t state[25] = {};
    std::vector<uint8_t> padded(data);
    // The opening 0x01 and the closing 0x80 fall on the same byte, and 0x01 | 0x80 is 0x81.
    padded.push_back(0x81);
    // Bytes fill the 64-bit lanes from the low end: byte 135, the last one, goes to lane 16
    // shifted by 56. Lanes 17 to 24 stay zero before the permutation.
    for (size_t i = 0; i < block; ++i)
        state[i / 8] ^= uint64_t{padded[i]} << (8 * (i % 8));
    KeccakF1600(state);
    uint8_t expected[32];
    for (int i = 0; i < 32; ++i)
        expected[i] = static_cast<uint8_t>(state[i / 8] >> (8 * (i % 8)));
    EXPECT_EQ(k.HashBuffer(data.data(), data.size()), BytesToHex(expected, 32));
}

TEST(Keccak, SecondFinishAbsorbsTheSamePaddedTailAgain)
{
    const std::string text = "/opt/kolvane/kolvane";
    CKeccak k(256);
    const std::string first = k.HashString(text);
    // GetHash without a Reset pads the kept tail again and absorbs it into the state that the
    // first digest came from.
    const std::string second = k.GetHash();
    EXPECT_NE(first, second);

    // By hand: absorb the padded tail twice.
    uint64_t state[25] = {};
    std::vector<uint8_t> block(k.GetBlockSize(), 0);
    // The 20 bytes of text fit in one 136-byte block, so the padding starts at index 20 and closes
    // at index 135.
    std::memcpy(block.data(), text.data(), text.size());
    block[text.size()] = 0x01;
    block.back() |= 0x80;
    // After the first pass the state holds the first digest; the second pass gives the repeated
    // one.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < block.size(); ++i)
            state[i / 8] ^= uint64_t{block[i]} << (8 * (i % 8));
        KeccakF1600(state);
    }
    uint8_t expected[32];
    for (int i = 0; i < 32; ++i)
        expected[i] = static_cast<uint8_t>(state[i / 8] >> (8 * (i % 8)));
    EXPECT_EQ(second, BytesToHex(expected, 32));

    // GetHashBytes after HashString does the same, and allocates when asked.
    CKeccak again(256);
    again.HashString(text);
    // A null pointer asks GetHashBytes to allocate the result, which the caller then owns and
    // releases with free.
    uint8_t* raw = nullptr;
    size_t length = 0;
    again.GetHashBytes(&raw, &length);
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(length, 32u);
    EXPECT_EQ(BytesToHex(raw, length), second);
    std::free(raw);

    // A reset starts over.
    k.Reset();
    k.Add(text.data(), text.size());
    EXPECT_EQ(k.GetHash(), first);
}

TEST(Keccak, GetHashBytesWritesIntoTheCallersBuffer)
{
    CKeccak k(224);
    k.Add("abc", 3);
    uint8_t buffer[28];
    uint8_t* p = buffer;
    // The length is an output, not a capacity: it goes in as 0 and 28 bytes are still written. The
    // caller must provide room for bits / 8 bytes.
    size_t length = 0;
    k.GetHashBytes(&p, &length);
    EXPECT_EQ(p, buffer);
    EXPECT_EQ(length, 28u);
    EXPECT_EQ(BytesToHex(buffer, 28), "c30411768506ebe1c2871b1ee2e87d38df342317300a9b97a95ec6a8");
}

TEST(Keccak, WideTextIsHashedAsUtf16LittleEndian)
{
    CKeccak k(256);
    // wchar_t has four bytes on Linux, so hashing the raw memory of the wide string would add two
    // zero bytes per character and miss this digest.
    const uint8_t ab[] = {0x61, 0x00, 0x62, 0x00};
    const std::string bytesDigest = k.HashBuffer(ab, sizeof(ab));
    EXPECT_EQ(k.HashWString(L"ab"), bytesDigest);
    // Cyrillic: U+041A is 1A 04.
    const uint8_t ka[] = {0x1A, 0x04};
    EXPECT_EQ(k.HashWString(L"\u041A"), k.HashBuffer(ka, 2));
    EXPECT_EQ(k.HashWString(L""), k.HashString(""));
}

TEST(MD5, Rfc1321Suite)
{
    struct Case {
        const char* input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        CMD5 md5;
        md5.Add(c.input, std::strlen(c.input));
        EXPECT_EQ(md5.GetHash(), c.digest);
        // Reading again without new input gives the same digest.
        EXPECT_EQ(md5.GetHash(), c.digest);
    }
}

TEST(MD5, ReadingTheDigestDoesNotEndTheMessage)
{
    const std::string text = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    // MD5 works in 64-byte blocks and needs nine bytes for its padding mark and length. A 55-byte
    // tail is the longest that closes within its block, and 56 spills into another.
    for (size_t split : {size_t{0}, size_t{1}, size_t{55}, size_t{56}, size_t{63}, size_t{64}, size_t{65}}) {
        CMD5 md5;
        md5.Add(text.data(), split);
        // The result is dropped on purpose: the call is here to show that padding for a digest
        // leaves the running message untouched.
        md5.GetHash();
        md5.Add(text.data() + split, text.size() - split);
        EXPECT_EQ(md5.GetHash(), "57edf4a22be3c955ac49da2e2107b67a") << "split " << split;
    }
    CMD5 md5;
    md5.Add("abc", 3);
    md5.Reset();
    EXPECT_EQ(md5.GetHash(), "d41d8cd98f00b204e9800998ecf8427e");
}
