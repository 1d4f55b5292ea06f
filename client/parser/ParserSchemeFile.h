// The loader scheme file: one scheme as a small JSON object carried to
// another workstation.
#pragma once

#include <string>

#include "parser/ParserSchemesStore.h"

// Writes the scheme's file (created or replaced); false when the write fails.
bool ExportParserSchemeToFile(const std::wstring& path, const CParserSchemesItem& scheme);
// Reads and checks a scheme file. On success fills *scheme (a new item when
// null) and returns true; otherwise leaves the error text.
bool ImportParserSchemeFromFile(const std::wstring& path, CParserSchemesItem** scheme, std::wstring& error);
// True when the text parses as JSON; otherwise the parse error text.
bool IsValidJsonText(const std::string& text, std::wstring& error);
