/*
 * Parses the service's JSON within fixed bounds, looks up members and turns a UTF-8 answer into
 * ANSI text. ParseSbisJson lets the document fill itself from BoundedParse, so the tree and the
 * reader's stack live in memory that is wiped when freed. SbisAnswerToAnsi does not parse; it
 * scans the raw bytes once, tracking only whether it is inside a string, and leaves the JSON
 * syntax as it was.
 */
#include "sbis/SbisJson.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/Utf8.h"
#include "shared/TextConv.h"

using kv::platform::WipeString;

namespace {

struct BoundedParse {
    const char* text;
    size_t length;

    // The stream is bounded by length, so the text needs no closing zero; the iterative flag keeps
    // nesting off the call stack.
    bool operator()(SbisJsonDocument::Base& document) const
    {
        rapidjson::MemoryStream memory(text, length);
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(memory);
        rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, SbisZeroingAllocator> reader;
        JsonDepthGuard<SbisJsonDocument::Base> handler(document, kSbisMaxJsonDepth);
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
    // Populate takes the root value over only when the callback returns true, and itself returns
    // the document, so the outcome is kept in parsed.
    auto run = [&](SbisJsonDocument::Base& target) { return parsed = parse(target); };
    document.Populate(run);
    if (!parsed)
        document.SetNull();
    return parsed;
}

const SbisJsonValue& SbisMember(const SbisJsonValue& object, const std::string& name)
{
    // One null for the whole program, so lookups can be chained through absent members without a
    // check.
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
                    // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; a lone
                    // surrogate is not whole and stays an escape.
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
