// Conventions shared by every JSON and XML reader and writer of the program:
// the text of a JSON parse error, compact JSON text in the ANSI code page or
// UTF-8, optional members (a null pointer leaves the member out), and finding
// an XML element by name regardless of letter case.
//
// JSON documents hold narrow text: the ANSI code page or UTF-8, as the
// caller decides (JsonToString converts at the boundary). XML documents are
// UTF-8 inside pugixml; names and values cross here as wide text.
#pragma once

#include <rapidjson/document.h>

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

// The value written compactly. With convert set, the text is taken as ANSI
// code page text and returned as UTF-8 (bodies sent over the wire); without
// it the bytes stay as they are (settings kept in the database).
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
