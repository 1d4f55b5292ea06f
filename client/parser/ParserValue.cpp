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
    buffer->Count = new int32_t(static_cast<int32_t>(length + 1));
    auto* elements = new Char[length + 1];
    std::memcpy(elements, text, length * sizeof(Char));
    elements[length] = 0;
    buffer->Elements = elements;
    return buffer;
}

int Digits(const std::string& t, size_t pos, size_t count)
{
    int v = 0;
    for (size_t i = 0; i < count; ++i)
        v = v * 10 + (t[pos + i] - '0');
    return v;
}

bool Shape(const std::string& t, const char* shape)
{
    size_t n = std::strlen(shape);
    if (t.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (shape[i] == '9') {
            if (t[i] < '0' || t[i] > '9')
                return false;
        } else if (t[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

int64_t FieldsToTime(int y, int mo, int d, int h, int mi, int s)
{
    if (y < 1970 || y > 3000 || mo < 1 || mo > 12 || d < 1 || d > 31)
        return -1;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<int64_t>(timegm(&tm));
}

}  // namespace

eValueType ParseValueTypeName(const std::wstring& name)
{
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
    delete buffer->Count;
    // Both element kinds are trivially destructible arrays.
    ::operator delete[](buffer->Elements);
    delete buffer;
}

void FreeValuePayload(void* payload, eValueType type)
{
    if (!payload || static_cast<int>(type) > 11 || static_cast<int>(type) < 0)
        return;
    if (type == VT_WString || type == VT_String) {
        FreeValueBuffer(static_cast<ValueBuffer*>(payload));
        return;
    }
    std::free(payload);
}

int64_t ParseDateString(const std::string& t)
{
    if (Shape(t, "99999999")) {
        if (Digits(t, 0, 8) < 101)
            return 0;
        return FieldsToTime(Digits(t, 0, 4), Digits(t, 4, 2), Digits(t, 6, 2), 0, 0, 0);
    }
    if (Shape(t, "9999/99/99") || Shape(t, "9999-99-99") || Shape(t, "9999.99.99"))
        return FieldsToTime(Digits(t, 0, 4), Digits(t, 5, 2), Digits(t, 8, 2), 0, 0, 0);
    if (Shape(t, "99/99/9999") || Shape(t, "99-99-9999") || Shape(t, "99.99.9999"))
        return FieldsToTime(Digits(t, 6, 4), Digits(t, 3, 2), Digits(t, 0, 2), 0, 0, 0);
    return 0;
}

int64_t ParseTimeString(const std::string& t)
{
    if (Shape(t, "99:99:99") || Shape(t, "99:99"))
        return -1;
    return 0;
}

int64_t ParseDateTimeString(const std::string& t)
{
    if (Shape(t, "9999-99-99 99:99:99") || Shape(t, "9999-99-99T99:99:99"))
        return FieldsToTime(Digits(t, 0, 4), Digits(t, 5, 2), Digits(t, 8, 2), Digits(t, 11, 2), Digits(t, 14, 2),
                            Digits(t, 17, 2));
    if (Shape(t, "99.99.9999 99:99:99"))
        return FieldsToTime(Digits(t, 6, 4), Digits(t, 3, 2), Digits(t, 0, 2), Digits(t, 11, 2), Digits(t, 14, 2),
                            Digits(t, 17, 2));
    return 0;
}

std::wstring FormatTime(const int64_t* time, const std::wstring& format, bool local)
{
    if (!time)
        return {};
    std::time_t t = static_cast<std::time_t>(*time);
    std::tm tm{};
    if (local)
        localtime_r(&t, &tm);
    else
        gmtime_r(&t, &tm);
    wchar_t out[128];
    size_t n = std::wcsftime(out, 128, format.empty() ? L"%d.%m.%Y %H:%M:%S" : format.c_str(), &tm);
    return std::wstring(out, n);
}
