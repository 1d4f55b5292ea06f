#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/Base64.h"

TEST(Base64, Rfc4648Vectors)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abcd", "YWJjZA=="},
    };
    for (const auto& [plain, encoded] : cases) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(Base64EncodeString(plain), encoded);
        EXPECT_EQ(Base64DecodeToString(encoded), plain);
        const std::vector<uint8_t> bytes = Base64Decode(encoded);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), plain);
    }
    EXPECT_EQ(Base64Encode(nullptr, 0), "");
}

TEST(Base64, AllByteValuesRoundTrip)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    for (size_t n : {size_t{254}, size_t{255}, size_t{256}}) {
        const std::string part = bytes.substr(0, n);
        const std::string text = Base64Encode(part.data(), part.size());
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(text.find_first_not_of(std::string(kBase64Alphabet) + "="), std::string::npos);
        EXPECT_EQ(Base64DecodeToString(text), part);
    }
}

TEST(Base64, DecodingStopsQuietlyAtTheFirstCharacterOutsideTheAlphabet)
{
    const std::pair<const char*, const char*> cases[] = {
        {"YWJj ZA==", "abc"},   // a blank ends the text
        {"YWJjZA==YWJj", "abcd"},  // so does the first "="
        {"YWJj\nZA==", "abc"},  // no line breaks are skipped
        {"YWJjZA-_", "abcd"},   // the URL-safe letters are not in the alphabet
        {"Y", ""},              // a single last character gives nothing
        {"YW", "a"},
        {"YWJ", "ab"},
        {"=YWJj", ""},
        {"", ""},
    };
    for (const auto& [text, plain] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Base64DecodeToString(text), plain);
    }
    // Bytes above 0x7F are outside the alphabet as well.
    EXPECT_EQ(Base64DecodeToString("YWJj\xC0ZA=="), "abc");
}
