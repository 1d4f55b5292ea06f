// JSON documents of the SBIS client. Requests carry passwords and
// certificate thumbprints and answers carry session ids, so every block a
// document, its parse stack or a writer's buffer frees is wiped first.
// Answers come from outside: their size and nesting depth are checked while
// they are read, before anything deeper is built.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>

#include <cstddef>
#include <string>

#include "platform/SecureMemory.h"
#include "shared/JsonXmlHelpers.h"

// The base allocator of the documents: malloc, and a wipe before every free.
using SbisZeroingAllocator = JsonWipingAllocator;

using SbisJsonAllocator = rapidjson::MemoryPoolAllocator<SbisZeroingAllocator>;
using SbisJsonBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, SbisZeroingAllocator>;

// The pool of a document, made before the document and released after it.
struct SbisJsonPool {
    // Small chunks: every chunk is wiped whole when it is freed.
    static constexpr size_t kChunkBytes = 4096;
    SbisJsonAllocator pool{kChunkBytes};
};

// A document with its own pool of small chunks.
class SbisJsonDocument
    : private SbisJsonPool,
      public rapidjson::GenericDocument<rapidjson::UTF8<>, SbisJsonAllocator, SbisZeroingAllocator> {
public:
    using Base = rapidjson::GenericDocument<rapidjson::UTF8<>, SbisJsonAllocator, SbisZeroingAllocator>;
    explicit SbisJsonDocument(rapidjson::Type type = rapidjson::kNullType) : Base(type, &pool) {}
};
using SbisJsonValue = SbisJsonDocument::ValueType;

// Bounds of an answer of the service.
constexpr size_t kSbisMaxAnswerBytes = 64u * 1024u * 1024u;
constexpr unsigned kSbisMaxJsonDepth = 64;

// Parses the text into the document. False, and the document left null, when
// the text is longer than kSbisMaxAnswerBytes, nests objects and arrays
// deeper than kSbisMaxJsonDepth or is no valid JSON.
bool ParseSbisJson(SbisJsonDocument& document, const char* text, size_t length);
inline bool ParseSbisJson(SbisJsonDocument& document, const esapi::SecureStringA& text)
{
    return ParseSbisJson(document, text.data(), text.size());
}

// The member's value; the document's null value when the object has no such
// member or is no object. The name is taken as it is (ANSI or UTF-8 as the
// document holds).
const SbisJsonValue& SbisMember(const SbisJsonValue& object, const std::string& name);

// A UTF-8 answer body as ANSI code page text for the readers. Characters the
// service sent as \u escapes (code points from U+0080 up) are first written
// out as characters, so they reach the ANSI text like the rest; escapes of
// ASCII characters stay escapes.
esapi::SecureStringA SbisAnswerToAnsi(const esapi::SecureStringA& utf8);
