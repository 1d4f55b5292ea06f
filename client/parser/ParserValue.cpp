/*
 * Turns kind names into value kinds, and builds, reads back and frees the heap buffers that carry
 * text values. A builder copies the text and adds a closing zero; the getter of the same character
 * width must read it, since the buffer records no width. Empty text travels as a null buffer,
 * which the getters turn back into an empty string.
 */
#include "parser/ParserValue.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwctype>

#include "shared/TextConv.h"

namespace {

bool EqualNoCase(const std::wstring& a, const wchar_t* b)
{
    size_t n = std::wcslen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

template <class Char>
ValueBuffer* MakeBuffer(const Char* text, size_t length)
{
    if (length == 0)
        return nullptr;
    auto* buffer = new ValueBuffer;
    // Counted in elements with the closing zero: "abc" gives 4.
    buffer->Count = new int32_t(static_cast<int32_t>(length + 1));
    auto* elements = new Char[length + 1];
    std::memcpy(elements, text, length * sizeof(Char));
    elements[length] = 0;
    buffer->Elements = elements;
    return buffer;
}

}  // namespace

eValueType ParseValueTypeName(const std::wstring& name)
{
    // A name's position is cast to eValueType, so the order must follow the enum: "Float" at index
    // 5 becomes kind 5.
    static const wchar_t* const names[] = {L"Integer", L"Int64", L"UInt64", L"WString", L"String",
                                           L"Float", L"Double", L"LongDouble", L"Bool", L"Date",
                                           L"Time", L"DateTime", L"Buff", L"Null"};
    if (name.empty())
        return kValueUnset;
    for (int i = 0; i < 14; ++i)
        if (EqualNoCase(name, names[i]))
            return static_cast<eValueType>(i);
    if (EqualNoCase(name, L"BIGINT"))
        return VT_Int64;
    if (EqualNoCase(name, L"Boolean"))
        return VT_Bool;
    if (EqualNoCase(name, L"Int"))
        return VT_Integer;
    if (EqualNoCase(name, L"Str"))
        return VT_String;
    return kValueUnset;
}

ValueBuffer* MakeWStringBuffer(const std::wstring& text)
{
    // Count is in UTF-16 units: a single character stored as a surrogate pair gives 3.
    std::u16string units = WideToUtf16(text);
    return MakeBuffer(units.data(), units.size());
}

ValueBuffer* MakeStringBuffer(const std::string& text)
{
    return MakeBuffer(text.data(), text.size());
}

std::wstring GetValueWString(const ValueBuffer* buffer)
{
    if (!buffer || !buffer->Count || !buffer->Elements)
        return {};
    const auto* units = static_cast<const char16_t*>(buffer->Elements);
    size_t n = 0;
    // Stops at a zero or after Count units, so text with an inner zero reads back cut there.
    while (n < static_cast<size_t>(*buffer->Count) && units[n])
        ++n;
    return Utf16ToWide(units, n);
}

std::string GetValueString(const ValueBuffer* buffer)
{
    if (!buffer || !buffer->Count || !buffer->Elements)
        return {};
    const auto* bytes = static_cast<const char*>(buffer->Elements);
    size_t n = 0;
    while (n < static_cast<size_t>(*buffer->Count) && bytes[n])
        ++n;
    return std::string(bytes, n);
}

void FreeValueBuffer(ValueBuffer* buffer)
{
    if (!buffer)
        return;
    // Count and Elements are separate allocations, released before the struct that points to them.
    delete buffer->Count;
    // Both element kinds are trivially destructible arrays.
    ::operator delete[](buffer->Elements);
    delete buffer;
}

void FreeValuePayload(void* payload, eValueType type)
{
    if (!payload || static_cast<int>(type) > 11 || static_cast<int>(type) < 0)
        return;
    // The two text kinds hold a ValueBuffer; the other kinds in 0..11 must be a single malloc
    // block.
    if (type == VT_WString || type == VT_String) {
        FreeValueBuffer(static_cast<ValueBuffer*>(payload));
        return;
    }
    std::free(payload);
}

