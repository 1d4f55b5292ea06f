// Data kinds of loaders and uploads, group kinds of column bindings and the
// names of value kinds as the binder JSON stores them.
#pragma once

#include <string>
#include <string_view>

#include "parser/ParserValue.h"

namespace KVParserBinderType {
enum Type : int {
    Sale = 0,
    Purchase = 1,
    CatalogOfGoods = 2,
    CatalogOfSuppliers = 3,
    Stocks = 4,
    DepartmentList = 5,
};
}  // namespace KVParserBinderType

// Where a bound value goes in the row's JSON object.
enum eGroupType : int {
    GroupArrayOfValues = 0,   // appended to an array of plain values named GroupName
    GroupArrayOfObjects = 1,  // member NameInGroup of object IndexInGroup of the array GroupName
    GroupNone = 2,            // a member of the row object named TargetName
};

// Why a row read from a source cannot be written as its JSON object.
enum class eRowFault {
    None,
    Unreadable,     // a text its binding's kind cannot read
    BlankRequired,  // a binding the data kind requires, without a value
};

// Names of columns, kinds and parser GUIDs compare with Latin letters folded
// only, whatever the ANSI code page is.
inline char FoldLatin(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool EqualLatinNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldLatin(a[i]) != FoldLatin(b[i]))
            return false;
    return true;
}

inline std::string LowerLatin(std::string s)
{
    for (char& c : s)
        c = FoldLatin(c);
    return s;
}

// "Integer" .. "DateTime" for 0..11, "" for 12 and 13, "LAST" for 14, ""
// otherwise (the ANSI form, DataTypeToStringA, lives with the typed value).
std::wstring DataTypeToString(eValueType type);
