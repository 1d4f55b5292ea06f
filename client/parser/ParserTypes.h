// Data kinds of loaders and uploads, group kinds of column bindings and the
// names of value kinds as the binder JSON stores them.
#pragma once

#include <string>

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

// "Integer" .. "DateTime" for 0..11, "" for 12 and 13, "LAST" for 14, ""
// otherwise (the ANSI form, DataTypeToStringA, lives with the typed value).
std::wstring DataTypeToString(eValueType type);
