/*
 * Gives the kind names of DataTypeToStringA in wide form.
 */
#include "parser/ParserTypes.h"

#include "shared/TextConv.h"

std::wstring DataTypeToString(eValueType type)
{
    return AnsiToWide(DataTypeToStringA(type));
}
