#include "sbis/SbisJson.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/Utf8.h"
#include "rest/CurlWrapper.h"
#include "shared/TextConv.h"

using kv::platform::WipeString;

void* SbisZeroingAllocator::Malloc(size_t size)
{
    return size ? std::malloc(size) : nullptr;
}

void* SbisZeroingAllocator::Realloc(void* block, size_t oldSize, size_t newSize)
{
    if (newSize == 0) {
        Free(block);
        return nullptr;
    }
    void* moved = std::malloc(newSize);
    if (!moved)
        return nullptr;
    if (block) {
        std::memcpy(moved, block, std::min(oldSize, newSize));
        Free(block);
    }
    return moved;
}

void SbisZeroingAllocator::Free(void* block)
{
    CurlSecureFree(block);
}

namespace {

// Hands every event on to the document and refuses to open an object or an
// array beyond the depth limit.
class DepthLimitedHandler {
public:
    explicit DepthLimitedHandler(SbisJsonDocument::Base& target) : m_target(target) {}

    bool Null() { return m_target.Null(); }
    bool Bool(bool b) { return m_target.Bool(b); }
    bool Int(int i) { return m_target.Int(i); }
    bool Uint(unsigned i) { return m_target.Uint(i); }
    bool Int64(int64_t i) { return m_target.Int64(i); }
    bool Uint64(uint64_t i) { return m_target.Uint64(i); }
    bool Double(double d) { return m_target.Double(d); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) { return m_target.RawNumber(text, length, copy); }
    bool String(const char* text, rapidjson::SizeType length, bool copy) { return m_target.String(text, length, copy); }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return m_target.Key(text, length, copy); }
    bool StartObject() { return Enter() && m_target.StartObject(); }
    bool EndObject(rapidjson::SizeType count)
    {
        --m_depth;
        return m_target.EndObject(count);
    }
    bool StartArray() { return Enter() && m_target.StartArray(); }
    bool EndArray(rapidjson::SizeType count)
    {
        --m_depth;
        return m_target.EndArray(count);
    }

private:
    bool Enter() { return ++m_depth <= kSbisMaxJsonDepth; }

    SbisJsonDocument::Base& m_target;
    unsigned m_depth = 0;
};

struct BoundedParse {
    const char* text;
    size_t length;

    bool operator()(SbisJsonDocument::Base& document) const
    {
        rapidjson::MemoryStream memory(text, length);
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(memory);
        rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, SbisZeroingAllocator> reader;
        DepthLimitedHandler handler(document);
        return !reader.Parse<rapidjson::kParseIterativeFlag>(input, handler).IsError();
    }
};

// The four hex digits after "\u" at text[at], or -1.
long EscapedUnit(const esapi::SecureStringA& text, size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    for (size_t i = at + 2; i < at + 6; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return -1;
    return std::strtol(std::string(text.data() + at + 2, 4).c_str(), nullptr, 16);
}

}  // namespace

bool ParseSbisJson(SbisJsonDocument& document, const char* text, size_t length)
{
    document.SetNull();
    if (!text || length > kSbisMaxAnswerBytes)
        return false;
    BoundedParse parse{text, length};
    bool parsed = false;
    auto run = [&](SbisJsonDocument::Base& target) { return parsed = parse(target); };
    document.Populate(run);
    if (!parsed)
        document.SetNull();
    return parsed;
}

const SbisJsonValue& SbisMember(const SbisJsonValue& object, const std::string& name)
{
    static const SbisJsonValue kNull;
    if (!object.IsObject())
        return kNull;
    const SbisJsonValue key(rapidjson::StringRef(name.data(), name.size()));
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? kNull : it->value;
}

esapi::SecureStringA SbisAnswerToAnsi(const esapi::SecureStringA& utf8)
{
    std::string plain;
    plain.reserve(utf8.size());
    bool inString = false;
    for (size_t i = 0; i < utf8.size();) {
        const char c = utf8[i];
        if (!inString) {
            inString = c == '"';
            plain.push_back(c);
            ++i;
            continue;
        }
        if (c == '"') {
            inString = false;
            plain.push_back(c);
            ++i;
            continue;
        }
        if (c != '\\' || i + 1 >= utf8.size()) {
            plain.push_back(c);
            ++i;
            continue;
        }
        const long unit = EscapedUnit(utf8, i);
        if (unit >= 0x80) {
            uint32_t codePoint = static_cast<uint32_t>(unit);
            size_t used = 6;
            bool whole = !(unit >= 0xD800 && unit <= 0xDFFF);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const long low = EscapedUnit(utf8, i + 6);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    codePoint = 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
                    used = 12;
                    whole = true;
                }
            }
            if (whole) {
                kv::platform::AppendUtf8(plain, codePoint);
                i += used;
                continue;
            }
        }
        // Any other escape goes over as it is, with the character it escapes.
        plain.push_back(c);
        plain.push_back(utf8[i + 1]);
        i += 2;
    }
    std::string ansi = Utf8ToAnsi(plain);
    esapi::SecureStringA result(ansi.begin(), ansi.end());
    WipeString(ansi);
    WipeString(plain);
    return result;
}
