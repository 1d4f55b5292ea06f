/*
 * Parses and writes JSON, fills JSON objects with optional members and looks up JSON members and
 * XML elements. Both ParseJson overloads end in ParseJsonStream, which applies the nesting limit
 * and returns an error text, empty on success. Writing goes through a buffer whose allocator wipes
 * blocks before freeing them. The adding functions copy names and texts with the allocator they
 * are given, which must be that of the document owning the object. Lookups report a miss as a null
 * value or an empty node, so their results can be queried without a prior test.
 */
#include "shared/JsonXmlHelpers.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/SecureMemory.h"
#include "shared/FilePathSplitter.h"
#include "shared/TextConv.h"

std::string FormatJsonParseError(const std::string& message, uint32_t offset)
{
    return "JSON parse error: " + message + " (" + std::to_string(offset) + ")";
}

std::string GetJsonParseError(const rapidjson::Document& document)
{
    // Covers the document's own Parse calls. ParseJson fills the document through Populate, which
    // does not store a parse result, so its errors are found only in its return value.
    if (!document.HasParseError())
        return {};
    return FormatJsonParseError(rapidjson::GetParseError_En(document.GetParseError()),
                                static_cast<uint32_t>(document.GetErrorOffset()));
}

std::string JsonTooDeepMessage()
{
    return "Nested deeper than " + std::to_string(kJsonMaxDepth) + " levels.";
}

std::string ParseJson(rapidjson::Document& document, const char* text, size_t length)
{
    // A null text is read as an empty one and so ends in the reader's error for an empty document.
    rapidjson::MemoryStream memory(text ? text : "", text ? length : 0);
    // This wrapper skips a leading UTF-8 byte order mark, which the reader would otherwise refuse
    // as an invalid value.
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
    return ParseJsonStream(document, stream);
}

std::string ParseJson(rapidjson::Document& document, const std::string& text)
{
    return ParseJson(document, text.data(), text.size());
}

void* JsonWipingAllocator::Malloc(size_t size)
{
    return size ? std::malloc(size) : nullptr;
}

void* JsonWipingAllocator::Realloc(void* block, size_t oldSize, size_t newSize)
{
    if (newSize == 0) {
        Free(block);
        return nullptr;
    }
    // std::realloc could move the block and free the old one unwiped, so every resize copies into
    // a new block. Growing from 256 to 384 bytes copies 256; shrinking copies only the new size.
    // If the allocation fails, the old block stays valid and null is returned.
    void* moved = std::malloc(newSize);
    if (moved && block) {
        std::memcpy(moved, block, oldSize < newSize ? oldSize : newSize);
        Free(block);
    }
    return moved;
}

void JsonWipingAllocator::Free(void* block)
{
    if (!block)
        return;
    // Free receives no size, so the heap is asked for it; the usable size may exceed the requested
    // one, and the surplus is wiped too.
    kv::platform::SecureZero(block, malloc_usable_size(block));
    std::free(block);
}

std::string JsonToString(const rapidjson::Value& value, bool convert)
{
    using Buffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, JsonWipingAllocator>;
    Buffer buffer;
    // By default the writer does not validate the encoding, so ANSI bytes above 127 pass unchanged
    // and can be converted afterwards.
    rapidjson::Writer<Buffer> writer(buffer);
    value.Accept(writer);
    std::string text(buffer.GetString(), buffer.GetSize());
    if (!convert)
        return text;
    std::string utf8 = AnsiToUtf8(text);
    // After conversion this string is a leftover copy of the body, so it is wiped before its
    // memory is released.
    kv::platform::WipeString(text);
    return utf8;
}

namespace {

rapidjson::Value CopyName(const std::string& name, JsonAllocator& allocator)
{
    // Passing the allocator makes the value own a copy; without it the value would only point at
    // the caller's characters.
    return rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator);
}

}  // namespace

void JsonAddStringMember(rapidjson::Value& object, JsonAllocator& allocator, const std::string& name,
                         const std::string* value)
{
    if (!value)
        return;
    rapidjson::Value text(value->data(), static_cast<rapidjson::SizeType>(value->size()), allocator);
    // AddMember moves the value into the object and leaves text null, so it cannot be used again
    // afterwards.
    object.AddMember(CopyName(name, allocator), text, allocator);
}

void JsonAddIntMember(rapidjson::Value& object, JsonAllocator& allocator, const std::string& name,
                      const int32_t* value)
{
    if (!value)
        return;
    object.AddMember(CopyName(name, allocator), rapidjson::Value(*value), allocator);
}

void JsonAddBoolMember(rapidjson::Value& object, JsonAllocator& allocator, const std::string& name,
                       const bool* value)
{
    if (!value)
        return;
    object.AddMember(CopyName(name, allocator), rapidjson::Value(*value), allocator);
}

void JsonAddGuidMember(rapidjson::Value& object, JsonAllocator& allocator, const std::string& name,
                       const GUID& guid)
{
    // The local string may end with this function because JsonAddStringMember copies it.
    const std::string text = GuidToBracedUpperString(guid);
    JsonAddStringMember(object, allocator, name, &text);
}

void JsonAddGuidMember(rapidjson::Value& object, JsonAllocator& allocator, const std::string& name,
                       const GUID* guid)
{
    // Only this pointer form can leave the member out; the reference form adds it whatever the
    // GUID holds.
    if (guid)
        JsonAddGuidMember(object, allocator, name, *guid);
}

void JsonAddDataTypeMember(rapidjson::Value& object, JsonAllocator& allocator, const std::string& name,
                           eValueType kind)
{
    const std::string text = DataTypeToStringA(kind);
    JsonAddStringMember(object, allocator, name, &text);
}

void JsonAddDataTypeMember(rapidjson::Value& object, JsonAllocator& allocator, const std::string& name,
                           const eValueType* kind)
{
    if (kind)
        JsonAddDataTypeMember(object, allocator, name, *kind);
}

void AddJsonString(rapidjson::Value& object, JsonAllocator& allocator, const std::string* value,
                   const std::string& name)
{
    JsonAddStringMember(object, allocator, name, value);
}

void AddJsonInt(rapidjson::Value& object, JsonAllocator& allocator, const int32_t* value, const std::string& name)
{
    JsonAddIntMember(object, allocator, name, value);
}

void AddJsonUInt(rapidjson::Value& object, JsonAllocator& allocator, const uint32_t* value, const std::string& name)
{
    // Kept unsigned so that large values stay positive: 4000000000 as a 32-bit signed number would
    // be written as -294967296.
    if (value)
        object.AddMember(CopyName(name, allocator), rapidjson::Value(*value), allocator);
}

void AddJsonInt64(rapidjson::Value& object, JsonAllocator& allocator, const int64_t* value, const std::string& name)
{
    if (value)
        object.AddMember(CopyName(name, allocator), rapidjson::Value(*value), allocator);
}

void AddJsonBool(rapidjson::Value& object, JsonAllocator& allocator, const bool* value, const std::string& name)
{
    if (value)
        object.AddMember(CopyName(name, allocator), rapidjson::Value(*value), allocator);
}

const rapidjson::Value& JsonGetMember(const rapidjson::Value& object, const char* name)
{
    // Static because a reference to it is returned. Since null is not an object, nested calls
    // work: if the outer member is absent, the inner lookup gives null as well.
    static const rapidjson::Value kNull;
    // FindMember requires an object and asserts otherwise, so other kinds are turned away first.
    if (!object.IsObject() || !name)
        return kNull;
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? kNull : it->value;
}

namespace {

bool SameNameNoCase(const pugi::xml_node& node, const std::wstring& lowerName)
{
    // Only the node's name is lowered here; the caller must pass lowerName already in lower case,
    // which FindChildNoCase does once per search.
    return ToLowerW(Utf8ToWide(node.name())) == lowerName;
}

}  // namespace

pugi::xml_node FindChildNoCase(const std::wstring& name, const pugi::xml_node& start)
{
    const std::wstring lowerName = ToLowerW(name);
    // Walk the subtree in document order without recursion.
    pugi::xml_node node = start.first_child();
    while (node) {
        if (SameNameNoCase(node, lowerName))
            return node;
        // Children come before siblings: with a holding b, and c following a, the order is a, b,
        // c.
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        // Climbs from a finished branch to the nearest ancestor with a next sibling. Stopping at
        // start keeps the search from running into the siblings of start itself.
        while (node && node != start && !node.next_sibling())
            node = node.parent();
        if (!node || node == start)
            break;
        node = node.next_sibling();
    }
    return {};
}
