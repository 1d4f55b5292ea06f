// The loader scheme file: one scheme as a small JSON object carried to
// another workstation.
#pragma once

#include <cstdint>
#include <string>

#include "parser/ParserSchemesStore.h"

// Writes the scheme's file (created or replaced); false when the write fails.
bool ExportParserSchemeToFile(const std::wstring& path, const CParserSchemesItem& scheme);
// A scheme file is a few kilobytes; a larger one than this is refused
// before it is read.
constexpr uint64_t kMaxSchemeFileSize = 16u << 20;

// Reads and checks a scheme file. On success fills *scheme (a new item when
// null) and returns true; otherwise leaves the error text. Besides the
// members' presence, types and values, the file's size and, when "Data"
// holds a binder JSON, its bindings are checked against their limits
// (CheckBinderJsonLimits).
bool ImportParserSchemeFromFile(const std::wstring& path, CParserSchemesItem** scheme, std::wstring& error);
// True when the text parses as JSON; otherwise the parse error text.
bool IsValidJsonText(const std::string& text, std::wstring& error);
