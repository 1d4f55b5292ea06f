// The typed-value pieces the loaders use: kinds, text buffers and payload
// release, and the date readers and writer of the row conversion.
#pragma once

#include <cstdint>
#include <string>

enum eValueType : int32_t {
    VT_Integer = 0,
    VT_Int64 = 1,
    VT_UInt64 = 2,
    VT_WString = 3,
    VT_String = 4,
    VT_Float = 5,
    VT_Double = 6,
    VT_LongDouble = 7,
    VT_Bool = 8,
    VT_Date = 9,
    VT_Time = 10,
    VT_DateTime = 11,
    VT_Buff = 12,
    VT_Null = 13,
    VT_Last = 14,
};

struct ValueBuffer {
    int32_t* Count = nullptr;  // characters plus the terminating zero
    void* Elements = nullptr;
};

eValueType ParseValueTypeName(const std::wstring& name);
ValueBuffer* MakeWStringBuffer(const std::wstring& text);
ValueBuffer* MakeStringBuffer(const std::string& text);
std::wstring GetValueWString(const ValueBuffer* buffer);
std::string GetValueString(const ValueBuffer* buffer);
void FreeValueBuffer(ValueBuffer* buffer);
void FreeValuePayload(void* payload, eValueType type);

// The date readers and the writer: shared/DateTime.h.
#include "shared/DateTime.h"

constexpr eValueType kValueUnset = static_cast<eValueType>(14);
