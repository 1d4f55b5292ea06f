// Helpers shared by the dialogs that need no window: the caption every main
// dialog shows, typed attributes appended to XML nodes, and opening a
// document or address with the desktop.
#pragma once

#include <cstdint>
#include <functional>
#include <pugixml.hpp>
#include <string>

// "Колване [<version in three parts>]", then " - [<client code>]" when the
// client code of the settings is not 0; a non-empty title goes in front,
// followed by " - ".
std::wstring MakeWindowCaption(std::wstring title);
// The same from given parts (the version text as "3.62.0").
std::wstring MakeWindowCaption(const std::wstring& title, const std::wstring& version, int64_t clientCode);

// The program's version in three parts, as built into the executable.
std::wstring ProgramShortVersion();

// Where MakeWindowCaption takes the client code from: the settings object
// installs its getter when it is created; until then the code is 0.
void SetCaptionClientCodeSource(std::function<int64_t()> source);

// Each appends a new attribute and sets its value (wide name and value;
// UTF-8 inside the document).
void XmlAddAttribute(pugi::xml_node& node, const std::wstring& name, const std::wstring& value);
void XmlAddAttributeInt(pugi::xml_node& node, const std::wstring& name, int32_t value);
void XmlAddAttributeInt64(pugi::xml_node& node, const std::wstring& name, int64_t value);
void XmlAddAttributeBool(pugi::xml_node& node, const std::wstring& name, bool value);

// Opens a web address (http, https) or an existing local file with the
// desktop's program (platform/DesktopOpen.h), off the calling thread. An
// empty text, another scheme or a missing file does nothing.
void ShellOpen(std::wstring text);
