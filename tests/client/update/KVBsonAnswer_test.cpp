// The update service's BSON answers: the first element's binary bytes, and
// nothing from an answer that is no well-formed document.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "update/KVBsonAnswer.h"

namespace {

std::string Le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A document from its elements' bytes.
std::string Document(const std::string& elements)
{
    return Le32(static_cast<uint32_t>(elements.size() + 5)) + elements + std::string(1, '\0');
}

std::string BinaryElement(const std::string& name, const std::string& bytes)
{
    return std::string(1, '\x05') + name + std::string(1, '\0') + Le32(static_cast<uint32_t>(bytes.size())) +
           std::string(1, '\0') + bytes;
}

std::string StringElement(const std::string& name, const std::string& text)
{
    return std::string(1, '\x02') + name + std::string(1, '\0') + Le32(static_cast<uint32_t>(text.size() + 1)) + text +
           std::string(1, '\0');
}

// An element holding documents nested the given number of levels deep,
// written without recursion.
std::string DeepElement(const std::string& name, size_t levels)
{
    std::string out = std::string(1, '\x03') + name + std::string(1, '\0');
    out.reserve(levels * 9 + 16);
    for (size_t k = levels; k > 0; --k)
        out += Le32(static_cast<uint32_t>(5 + 8 * k)) + std::string("\x03" "a", 2) + std::string(1, '\0');
    out += Le32(5) + std::string(1, '\0');
    out += std::string(levels, '\0');
    return out;
}

TEST(BsonAnswer, FirstElementsBinaryBytesWhateverItsName)
{
    const std::string bytes("\x00\x01\xff piece", 9);
    std::string payload;
    EXPECT_TRUE(ReadBsonFirstBinary(Document(BinaryElement("Data", bytes)), payload));
    EXPECT_EQ(payload, bytes);
    EXPECT_TRUE(ReadBsonFirstBinary(Document(BinaryElement("x", "md5") + StringElement("s", "more")), payload));
    EXPECT_EQ(payload, "md5");
    EXPECT_TRUE(ReadBsonFirstBinary(Document(BinaryElement("Data", "")), payload));
    EXPECT_EQ(payload, "");
    // Nested documents after the first element are passed over by their
    // length, however deep they go.
    EXPECT_TRUE(ReadBsonFirstBinary(Document(BinaryElement("Data", "ok") + DeepElement("deep", 200000)), payload));
    EXPECT_EQ(payload, "ok");
}

TEST(BsonAnswer, AnswersThatAreNoWellFormedDocumentGiveNothing)
{
    const std::string good = Document(BinaryElement("Data", "bytes"));
    std::string tooLong = good;
    tooLong[0] = static_cast<char>(tooLong[0] + 1);
    std::string binaryPastEnd = good;
    binaryPastEnd[10] = '\x7f';  // the binary's length
    std::string noEnd = good;
    noEnd.back() = '\x01';
    const struct {
        const char* what;
        std::string answer;
    } cases[] = {
        {"empty", ""},
        {"text", "not a document at all"},
        {"empty document", Document("")},
        {"first element is text", Document(StringElement("Data", "bytes"))},
        {"declared length differs", tooLong},
        {"cut short", good.substr(0, good.size() - 3)},
        {"binary runs past the end", binaryPastEnd},
        {"no closing zero", noEnd},
        {"bad later element", Document(BinaryElement("Data", "ok") + std::string("\x02s\0\xff\xff\xff\x7f", 8))},
        {"unknown element type", Document(BinaryElement("Data", "ok") + std::string("\x77q\0", 3))},
    };
    for (const auto& c : cases) {
        std::string payload = "left over";
        EXPECT_FALSE(ReadBsonFirstBinary(c.answer, payload)) << c.what;
        EXPECT_EQ(payload, "") << c.what;
    }
}

}  // namespace
