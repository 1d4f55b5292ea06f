// One column binding: which source field feeds which uploaded value, of
// which kind, and where it goes in the row's JSON.
#pragma once

#include <string>

#include "parser/ParserTypes.h"

class IParserBinderOneColumn {
public:
    IParserBinderOneColumn() = default;
    virtual ~IParserBinderOneColumn() = default;

    // Every field but the loader type's own flags back to its default.
    void Reset();

    std::string GetSourceName() const { return SourceName; }
    std::string GetTargetName() const { return TargetName; }
    std::string GetGroupName() const { return GroupName; }
    std::string GetNameInGroup() const { return NameInGroup; }
    std::string GetKey() const { return Key; }
    void SetSourceName(const std::string& name) { SourceName = name; }
    void SetKey(const std::string& key) { Key = key; }

    // Texts are narrow, in the ANSI code page.
    int Number = -1;                  // source field position from 0; -1: none
    std::string SourceName;           // header text, dBase field or ODBC column name
    eValueType DataType = eValueType::Last;
    std::string TargetName;           // name under which the value is uploaded
    std::string Key;                  // member name inside "Bind"
    std::string GroupName;
    eGroupType GroupType = GroupNone;
    std::string NameInGroup;
    int IndexInGroup = -1;
    // The data kind's catalogue requires a value (not kept in the binder
    // JSON: the mapping dialogs and the upload set it from the catalogue).
    bool Required = false;
};
