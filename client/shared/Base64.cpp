#include "shared/Base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Character -> 6-bit value, 0xFF outside the alphabet ("=" included).
struct DecodeTable {
    uint8_t v[256];
    constexpr DecodeTable() : v()
    {
        for (int i = 0; i < 256; ++i)
            v[i] = 0xFF;
        for (int i = 0; i < 64; ++i)
            v[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    }
};
constexpr DecodeTable kDecode;

// Number of leading characters that belong to the alphabet.
size_t AlphabetPrefix(const char* text, size_t length)
{
    size_t n = 0;
    while (n < length && kDecode.v[static_cast<uint8_t>(text[n])] != 0xFF)
        ++n;
    return n;
}

template <typename Out>
void DecodeInto(const char* text, size_t length, Out& out)
{
    const size_t n = text ? AlphabetPrefix(text, length) : 0;
    const size_t groups = n / 4;
    const size_t rest = n % 4;
    out.resize(groups * 3 + (rest >= 2 ? rest - 1 : 0));
    const uint8_t* in = reinterpret_cast<const uint8_t*>(text);
    auto* o = reinterpret_cast<uint8_t*>(out.data());
    for (size_t g = 0; g < groups; ++g, in += 4, o += 3) {
        const uint32_t v = (uint32_t{kDecode.v[in[0]]} << 18) | (uint32_t{kDecode.v[in[1]]} << 12) |
                           (uint32_t{kDecode.v[in[2]]} << 6) | kDecode.v[in[3]];
        o[0] = static_cast<uint8_t>(v >> 16);
        o[1] = static_cast<uint8_t>(v >> 8);
        o[2] = static_cast<uint8_t>(v);
    }
    if (rest >= 2) {
        uint32_t v = (uint32_t{kDecode.v[in[0]]} << 18) | (uint32_t{kDecode.v[in[1]]} << 12);
        if (rest == 3)
            v |= uint32_t{kDecode.v[in[2]]} << 6;
        o[0] = static_cast<uint8_t>(v >> 16);
        if (rest == 3)
            o[1] = static_cast<uint8_t>(v >> 8);
    }
}

}  // namespace

const char* const kBase64Alphabet = kAlphabet;

std::string Base64Encode(const void* data, size_t length)
{
    if (data == nullptr || length == 0)
        return {};
    const uint8_t* in = static_cast<const uint8_t*>(data);
    std::string out((length + 2) / 3 * 4, '=');
    char* o = out.data();
    size_t i = 0;
    for (; i + 3 <= length; i += 3, o += 4) {
        const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = kAlphabet[v & 63];
    }
    if (i < length) {
        uint32_t v = uint32_t{in[i]} << 16;
        if (i + 1 < length)
            v |= uint32_t{in[i + 1]} << 8;
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        if (i + 1 < length)
            o[2] = kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::string Base64EncodeString(const std::string& bytes)
{
    return Base64Encode(bytes.data(), bytes.size());
}

std::vector<uint8_t> Base64Decode(const std::string& text)
{
    return Base64Decode(text.data(), text.size());
}

std::vector<uint8_t> Base64Decode(const char* text, size_t length)
{
    std::vector<uint8_t> out;
    DecodeInto(text, length, out);
    return out;
}

std::string Base64DecodeToString(const std::string& text)
{
    std::string out;
    DecodeInto(text.data(), text.size(), out);
    return out;
}
