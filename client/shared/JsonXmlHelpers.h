// Conventions shared by every JSON and XML reader and writer of the program:
// the text of a JSON parse error, parsing JSON that comes from outside with a
// nesting limit, compact JSON text in the ANSI code page or UTF-8, optional
// members (a null pointer leaves the member out), and finding an XML element
// by name regardless of letter case.
//
// JSON documents hold narrow text: the ANSI code page or UTF-8, as the
// caller decides (JsonToString converts at the boundary). XML documents are
// UTF-8 inside pugixml; names and values cross here as wide text.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstddef>
#include <cstdint>
#include <pugixml.hpp>
#include <string>

#include "platform/Guid.h"
#include "shared/TypedValue.h"

using JsonAllocator = rapidjson::Document::AllocatorType;

// "JSON parse error: <English message> (<offset>)"; empty when the last
// parse of the document succeeded.
std::string GetJsonParseError(const rapidjson::Document& document);
std::string FormatJsonParseError(const std::string& message, uint32_t offset);

// The deepest nesting of arrays and objects a JSON text may have. Every JSON
// text from outside (portal answers and error bodies, loader settings, scheme
// files) is read without recursion and refused when it nests deeper.
inline constexpr unsigned kJsonMaxDepth = 256;
// The message of a refused text: "Nested deeper than 256 levels."
std::string JsonTooDeepMessage();

// Passes the reader's events on to a handler and stops the reading at the
// first array or object below the given number of levels.
template <typename Handler>
class JsonDepthGuard {
public:
    explicit JsonDepthGuard(Handler& handler, unsigned maxDepth = kJsonMaxDepth)
        : m_Handler(handler), m_MaxDepth(maxDepth)
    {
    }

    bool Null() { return m_Handler.Null(); }
    bool Bool(bool b) { return m_Handler.Bool(b); }
    bool Int(int i) { return m_Handler.Int(i); }
    bool Uint(unsigned u) { return m_Handler.Uint(u); }
    bool Int64(int64_t i) { return m_Handler.Int64(i); }
    bool Uint64(uint64_t u) { return m_Handler.Uint64(u); }
    bool Double(double d) { return m_Handler.Double(d); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy)
    {
        return m_Handler.RawNumber(text, length, copy);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy) { return m_Handler.String(text, length, copy); }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return m_Handler.Key(text, length, copy); }
    bool StartObject() { return Enter() && m_Handler.StartObject(); }
    bool EndObject(rapidjson::SizeType members)
    {
        --m_Depth;
        return m_Handler.EndObject(members);
    }
    bool StartArray() { return Enter() && m_Handler.StartArray(); }
    bool EndArray(rapidjson::SizeType elements)
    {
        --m_Depth;
        return m_Handler.EndArray(elements);
    }

    bool TooDeep() const { return m_TooDeep; }

private:
    bool Enter()
    {
        if (m_Depth >= m_MaxDepth) {
            m_TooDeep = true;
            return false;
        }
        ++m_Depth;
        return true;
    }

    Handler& m_Handler;
    unsigned m_MaxDepth;
    unsigned m_Depth = 0;
    bool m_TooDeep = false;
};

// Reads the stream's JSON text and hands its events to the handler, without
// recursion and within kJsonMaxDepth levels. "" when the whole text was read,
// else the error text (as GetJsonParseError words it). Flags are added to the
// reader's own.
template <unsigned extraFlags = 0, typename Stream, typename Handler>
std::string ReadJsonEvents(Stream& stream, Handler& handler)
{
    JsonDepthGuard<Handler> guard(handler);
    rapidjson::Reader reader;
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseIterativeFlag | extraFlags>(stream, guard);
    if (!result)
        return FormatJsonParseError(guard.TooDeep() ? JsonTooDeepMessage() : rapidjson::GetParseError_En(result.Code()),
                                    static_cast<uint32_t>(result.Offset()));
    return {};
}

// The same over length bytes of text.
template <typename Handler>
std::string ReadJsonEvents(const char* text, size_t length, Handler& handler)
{
    rapidjson::MemoryStream memory(text, length);
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
    return ReadJsonEvents(stream, handler);
}

// Parses the stream's text into the document, as ReadJsonEvents reads; ""
// on success, else the error text and the document is null.
template <unsigned extraFlags = 0, typename Stream>
std::string ParseJsonStream(rapidjson::Document& document, Stream& stream)
{
    std::string error;
    auto read = [&](rapidjson::Document& handler) {
        error = ReadJsonEvents<extraFlags>(stream, handler);
        return error.empty();
    };
    document.Populate(read);
    if (!error.empty())
        document.SetNull();
    return error;
}

// The same over length bytes of text, or over the string.
std::string ParseJson(rapidjson::Document& document, const char* text, size_t length);
std::string ParseJson(rapidjson::Document& document, const std::string& text);

// The base allocator of JSON buffers and documents that may hold secrets:
// malloc, and a wipe of the whole block before it is freed (also the old
// block when a buffer grows).
class JsonWipingAllocator {
public:
    static const bool kNeedFree = true;
    void* Malloc(size_t size);
    void* Realloc(void* block, size_t oldSize, size_t newSize);
    static void Free(void* block);
};

// The value written compactly. With convert set, the text is taken as ANSI
// code page text and returned as UTF-8 (bodies sent over the wire); without
// it the bytes stay as they are (settings kept in the database). Every
// buffer the writing goes through is wiped before it is freed, since request
// bodies carry passwords; the caller wipes the result.
std::string JsonToString(const rapidjson::Value& value, bool convert);

// Each adds a member only when the value pointer is not null; the name and a
// text value are copied into the document. A name already present is added
// once more.
void JsonAddStringMember(rapidjson::Value& object, JsonAllocator& allocator, const std::string& name,
                         const std::string* value);
void JsonAddIntMember(rapidjson::Value& object, JsonAllocator& allocator, const std::string& name,
                      const int32_t* value);
void JsonAddBoolMember(rapidjson::Value& object, JsonAllocator& allocator, const std::string& name,
                       const bool* value);
// The GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
void JsonAddGuidMember(rapidjson::Value& object, JsonAllocator& allocator, const std::string& name,
                       const GUID& guid);
void JsonAddGuidMember(rapidjson::Value& object, JsonAllocator& allocator, const std::string& name,
                       const GUID* guid);
// The kind's name: the canonical names for Integer to DateTime, "" for Buff
// and Null, "LAST" for an unset kind.
void JsonAddDataTypeMember(rapidjson::Value& object, JsonAllocator& allocator, const std::string& name,
                           eValueType kind);
void JsonAddDataTypeMember(rapidjson::Value& object, JsonAllocator& allocator, const std::string& name,
                           const eValueType* kind);
// The same with the value before the name.
void AddJsonString(rapidjson::Value& object, JsonAllocator& allocator, const std::string* value,
                   const std::string& name);
void AddJsonInt(rapidjson::Value& object, JsonAllocator& allocator, const int32_t* value, const std::string& name);
void AddJsonUInt(rapidjson::Value& object, JsonAllocator& allocator, const uint32_t* value, const std::string& name);
void AddJsonInt64(rapidjson::Value& object, JsonAllocator& allocator, const int64_t* value, const std::string& name);
void AddJsonBool(rapidjson::Value& object, JsonAllocator& allocator, const bool* value, const std::string& name);

// The member's value; the library's null value when the object has no such
// member or is no object.
const rapidjson::Value& JsonGetMember(const rapidjson::Value& object, const char* name);

// The first descendant of start (start itself excluded), depth first in
// document order, whose name equals name ignoring letter case; a node
// without a name (text, comment) has the empty name. An empty node when none.
pugi::xml_node FindChildNoCase(const std::wstring& name, const pugi::xml_node& start);
