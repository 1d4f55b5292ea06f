#include "parser/ParserTypes.h"

#include "shared/TextConv.h"

std::wstring DataTypeToString(eValueType type)
{
    static const wchar_t* const names[] = {L"Integer", L"Int64", L"UInt64", L"WString", L"String", L"Float",
                                           L"Double", L"LongDouble", L"Bool", L"Date", L"Time", L"DateTime"};
    int v = static_cast<int>(type);
    if (v >= 0 && v <= 11)
        return names[v];
    if (v == 14)
        return L"LAST";
    return {};
}

std::string DataTypeToStringA(eValueType type)
{
    return WideToAnsi(DataTypeToString(type));
}
