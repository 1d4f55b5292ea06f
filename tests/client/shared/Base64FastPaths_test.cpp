// Base64 goes in groups through tables and, where the processor has SSSE3,
// in vector blocks. Every level must give, byte for byte, what the plain
// routines they replaced gave; those routines are kept here as the
// reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "shared/Base64.h"
#include "support/VectorLevels.h"

namespace {

// ---- The reference: the routines as they were.

constexpr char kOldAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes three bytes as one 24-bit number and cuts it into four 6-bit indexes: 4D 61 6E gives 19,
// 22, 5 and 46, which is "TWFu".
std::string OldEncode(const uint8_t* in, size_t length)
{
    if (length == 0)
        return {};
    // Rounded up to whole groups and filled with padding beforehand: 4 bytes give 8 characters,
    // and the tail below overwrites only those that carry data.
    std::string out((length + 2) / 3 * 4, '=');
    char* o = out.data();
    size_t i = 0;
    for (; i + 3 <= length; i += 3, o += 4) {
        const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        o[0] = kOldAlphabet[v >> 18];
        o[1] = kOldAlphabet[(v >> 12) & 63];
        o[2] = kOldAlphabet[(v >> 6) & 63];
        o[3] = kOldAlphabet[v & 63];
    }
    // One byte left over fills two characters, two bytes fill three; the missing bits are zero.
    if (i < length) {
        uint32_t v = uint32_t{in[i]} << 16;
        if (i + 1 < length)
            v |= uint32_t{in[i + 1]} << 8;
        o[0] = kOldAlphabet[v >> 18];
        o[1] = kOldAlphabet[(v >> 12) & 63];
        if (i + 1 < length)
            o[2] = kOldAlphabet[(v >> 6) & 63];
    }
    return out;
}

// Character -> 6-bit value, -1 outside the alphabet.
int OldValue(unsigned char c)
{
    static const std::vector<int> values = [] {
        std::vector<int> v(256, -1);
        for (int i = 0; i < 64; ++i)
            v[static_cast<unsigned char>(kOldAlphabet[i])] = i;
        return v;
    }();
    return values[c];
}

// Measures the leading run of alphabet characters and decodes only that, so padding, blanks and
// other bytes all end the text alike. A run of 7 is one whole group and a rest of 3, giving 3 + 2
// bytes.
std::vector<uint8_t> OldDecode(const std::string& text)
{
    size_t n = 0;
    while (n < text.size() && OldValue(static_cast<unsigned char>(text[n])) >= 0)
        ++n;
    const size_t groups = n / 4, rest = n % 4;
    std::vector<uint8_t> out;
    // Called only for places below n, where OldValue is never -1; a -1 cast to unsigned would set
    // every bit of the group.
    auto value = [&](size_t i) { return static_cast<uint32_t>(OldValue(static_cast<unsigned char>(text[i]))); };
    for (size_t g = 0; g < groups; ++g) {
        const uint32_t v = (value(4 * g) << 18) | (value(4 * g + 1) << 12) | (value(4 * g + 2) << 6) | value(4 * g + 3);
        out.push_back(static_cast<uint8_t>(v >> 16));
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    }
    // Two characters hold 12 bits, enough for one byte, and three hold 18, enough for two; the
    // surplus low bits are dropped unchecked. A single character holds 6 bits and gives nothing.
    if (rest >= 2) {
        uint32_t v = (value(4 * groups) << 18) | (value(4 * groups + 1) << 12);
        if (rest == 3)
            v |= value(4 * groups + 2) << 6;
        out.push_back(static_cast<uint8_t>(v >> 16));
        if (rest == 3)
            out.push_back(static_cast<uint8_t>(v >> 8));
    }
    return out;
}

class Base64FastPaths : public testing::Test {
protected:
    std::vector<uint8_t> RandomBytes(size_t n)
    {
        std::vector<uint8_t> bytes(n);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(m_random());
        return bytes;
    }

    // The fixed seed and a new fixture for each test give a test the same inputs whatever ran
    // before it.
    std::mt19937 m_random{7};
};

TEST_F(Base64FastPaths, EncodingMatchesTheReference)
{
    // Drawn before the levels are run, so that each level gets the same bytes.
    std::vector<std::vector<uint8_t>> inputs;
    for (size_t length = 0; length < 100; ++length)
        for (int round = 0; round < 5; ++round)
            inputs.push_back(RandomBytes(length));
    // 1048577 bytes leave 2 after division by 3, so the long input ends in a padded group.
    inputs.push_back(RandomBytes((1 << 20) + 1));
    kv::test::AtEveryVectorLevel([&] {
        for (const auto& bytes : inputs) {
            ASSERT_EQ(Base64Encode(bytes.data(), bytes.size()), OldEncode(bytes.data(), bytes.size())) << bytes.size();
            const std::string asText(bytes.begin(), bytes.end());
            ASSERT_EQ(Base64EncodeString(asText), OldEncode(bytes.data(), bytes.size())) << bytes.size();
        }
    });
}

// Every byte value at every place of a text long enough for two vector
// blocks and a tail: decoding stops where the reference stops.
TEST_F(Base64FastPaths, DecodingStopsWhereTheReferenceStops)
{
    const std::vector<uint8_t> bytes = RandomBytes(36);
    const std::string valid = OldEncode(bytes.data(), bytes.size());  // 48 characters, no padding
    kv::test::AtEveryVectorLevel([&] {
        for (size_t place = 0; place < valid.size(); ++place) {
            for (int c = 0; c < 256; ++c) {
                std::string text = valid;
                text[place] = static_cast<char>(c);
                // The 64 alphabet characters keep the text whole; the other values cut it at
                // place. Cut at place 13, three groups and one spare character remain: 9 bytes.
                const std::vector<uint8_t> expected = OldDecode(text);
                ASSERT_EQ(Base64Decode(text), expected) << place << " " << c;
                ASSERT_EQ(Base64DecodeToString(text), std::string(expected.begin(), expected.end())) << place;
            }
        }
    });
}

TEST_F(Base64FastPaths, DecodingMatchesTheReferenceOnRandomTexts)
{
    std::vector<std::string> texts;
    for (size_t length = 0; length < 100; ++length) {
        for (int round = 0; round < 5; ++round) {
            const std::vector<uint8_t> bytes = RandomBytes(length);
            std::string text = OldEncode(bytes.data(), bytes.size());
            texts.push_back(text);
            // Cut anywhere, or ended early by a character outside the
            // alphabet.
            if (!text.empty()) {
                texts.push_back(text.substr(0, m_random() % text.size()));
                // The explicit length 14 keeps the final zero byte, which a plain literal would
                // lose. Several of the others are neighbours of the alphabet's ranges, such as @
                // before A and [ after Z, where a range test that is off by one would show.
                static const std::string outside("= \n-_\x80\xFF.:@[`{\0", 14);
                text[m_random() % text.size()] = outside[m_random() % outside.size()];
                texts.push_back(text);
            }
        }
    }
    const std::vector<uint8_t> big = RandomBytes((1 << 20) + 2);
    // 1048578 divides by 3, so this text has no padding.
    texts.push_back(OldEncode(big.data(), big.size()));
    kv::test::AtEveryVectorLevel([&] {
        for (const std::string& text : texts)
            ASSERT_EQ(Base64Decode(text), OldDecode(text)) << text.substr(0, 200);
    });
}

}  // namespace
