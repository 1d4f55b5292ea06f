// The values of an answer's members as a field takes them: payloads, or
// numbers and times bound as they are.
#include "rest/JsonToSQLiteConverter.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "shared/DateTime.h"
#include "shared/TextConv.h"

namespace {

// Truncates toward zero into the target range; NaN and values beyond the
// range give the nearest limit instead of undefined behaviour.
template <typename T>
T TruncateDouble(double d)
{
    if (std::isnan(d))
        return 0;
    if (d <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (d >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(d);
}

int64_t IntegralOf(const rapidjson::Value& v)
{
    if (v.IsInt64())
        return v.GetInt64();
    if (v.IsUint64())
        return static_cast<int64_t>(v.GetUint64());
    return TruncateDouble<int64_t>(v.GetDouble());
}

std::string NumberText(const rapidjson::Value& v)
{
    if (v.IsUint64() && !v.IsInt64())
        return std::to_string(v.GetUint64());
    return std::to_string(IntegralOf(v));
}

// A wide text buffer straight from UTF-8; texts that are no valid UTF-8 take
// the general conversion (which writes U+FFFD for what it cannot read).
ValueBuffer* WideBufferOfUtf8(const char* text, size_t length)
{
    std::u16string units;
    units.reserve(length);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    while (p < end) {
        uint32_t c = *p;
        size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        if (n == 4 || static_cast<size_t>(end - p) <= n)
            return MakeWStringBuffer(Utf8ToWide(std::string(text, length)));
        if (n > 0) {
            c &= 0x3F >> n;
            for (size_t i = 1; i <= n; ++i) {
                if ((p[i] & 0xC0) != 0x80)
                    return MakeWStringBuffer(Utf8ToWide(std::string(text, length)));
                c = (c << 6) | (p[i] & 0x3F);
            }
            static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
            if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                return MakeWStringBuffer(Utf8ToWide(std::string(text, length)));
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (c >> 10));
            units += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            units += static_cast<char16_t>(c);
        }
        p += n + 1;
    }
    return MakeUtf16Buffer(units.data(), units.size());
}


void* NewInt32(int32_t v) { return CTypedValue::FromInt32(v).Release(); }
void* NewInt64(int64_t v) { return CTypedValue::FromInt64(v).Release(); }

}  // namespace

bool CJsonToSQLiteConverter::IsScalarType(eValueType type)
{
    switch (type) {
    case eValueType::Integer:
    case eValueType::Int64:
    case eValueType::UInt64:
    case eValueType::Float:
    case eValueType::Double:
    case eValueType::LongDouble:
    case eValueType::Bool:
    case eValueType::Date:
    case eValueType::Time:
    case eValueType::DateTime:
        return true;
    default:
        return false;
    }
}

std::optional<CJsonToSQLiteConverter::Scalar> CJsonToSQLiteConverter::ScalarOf(const rapidjson::Value& value,
                                                                              eValueType type, DateCache* cache)
{
    Scalar out;
    switch (type) {
    case eValueType::Integer:
        if (value.IsNumber())
            out.i = value.IsDouble() ? TruncateDouble<int32_t>(value.GetDouble()) : static_cast<int32_t>(IntegralOf(value));
        else if (value.IsString() && value.GetStringLength() > 0)
            out.i = static_cast<int32_t>(std::atol(value.GetString()));
        else
            return std::nullopt;
        return out;
    case eValueType::Int64:
        if (value.IsNumber())
            out.i = IntegralOf(value);
        else if (value.IsString() && value.GetStringLength() > 0)
            out.i = static_cast<int64_t>(std::atol(value.GetString()));
        else
            return std::nullopt;
        return out;
    case eValueType::UInt64: {
        uint64_t u;
        if (value.IsNumber()) {
            if (value.IsUint64())
                u = value.GetUint64();
            else if (value.IsInt64())
                u = static_cast<uint64_t>(value.GetInt64());
            else if (value.GetDouble() >= 9223372036854775808.0)
                u = TruncateDouble<uint64_t>(value.GetDouble());
            else
                u = static_cast<uint64_t>(TruncateDouble<int64_t>(value.GetDouble()));
        } else if (value.IsString() && value.GetStringLength() > 0) {
            u = static_cast<uint64_t>(std::atol(value.GetString()));
        } else {
            return std::nullopt;
        }
        out.i = static_cast<int64_t>(u);  // stored by its bits
        return out;
    }
    case eValueType::Float:
        if (!value.IsNumber())
            return std::nullopt;
        out.real = true;
        out.d = static_cast<double>(static_cast<float>(value.GetDouble()));
        return out;
    case eValueType::Double:
    case eValueType::LongDouble:
        if (!value.IsNumber())
            return std::nullopt;
        out.real = true;
        out.d = value.GetDouble();
        return out;
    case eValueType::Bool:
        out.i = value.IsTrue() ? 1 : 0;
        return out;
    case eValueType::Date:
    case eValueType::Time:
    case eValueType::DateTime: {
        if (!value.IsString())
            return std::nullopt;
        const std::string_view text(value.GetString(), value.GetStringLength());
        if (text.empty())
            return out;
        if (cache && cache->valid && cache->text == text) {
            out.i = cache->time;
            return out;
        }
        const std::string copy(text);
        out.i = type == eValueType::Date   ? ParseDateString(copy)
                : type == eValueType::Time ? ParseTimeString(copy)
                                           : ParseDateTimeString(copy);
        if (cache) {
            cache->text.assign(text);
            cache->time = out.i;
            cache->valid = true;
        }
        return out;
    }
    default:
        return std::nullopt;
    }
}

void CJsonToSQLiteConverter::SetFieldValue(const rapidjson::Value& value, _DataRecord* field)
{
    if (!field)
        return;
    void* payload = nullptr;
    if (IsScalarType(field->m_Type)) {
        if (const std::optional<Scalar> scalar = ScalarOf(value, field->m_Type, nullptr)) {
            switch (field->m_Type) {
            case eValueType::Integer:
                payload = NewInt32(static_cast<int32_t>(scalar->i));
                break;
            case eValueType::Int64:
                payload = NewInt64(scalar->i);
                break;
            case eValueType::UInt64:
                payload = CTypedValue::FromUInt64(static_cast<uint64_t>(scalar->i)).Release();
                break;
            case eValueType::Float:
                payload = CTypedValue::FromFloat(static_cast<float>(scalar->d)).Release();
                break;
            case eValueType::Double:
            case eValueType::LongDouble:
                payload = CTypedValue::FromDouble(scalar->d).Release();
                break;
            case eValueType::Bool:
                payload = CTypedValue::FromBool(scalar->i != 0).Release();
                break;
            default:  // the times
                payload = CTypedValue::FromTime(scalar->i, field->m_Type).Release();
                break;
            }
        }
    }
    switch (field->m_Type) {
    case eValueType::WString:
        if (value.IsNumber())
            payload = MakeWStringBuffer(Utf8ToWide(NumberText(value)));
        else if (value.IsString())
            payload = WideBufferOfUtf8(value.GetString(), value.GetStringLength());
        break;
    case eValueType::String:
        if (value.IsNumber())
            payload = MakeStringBuffer(NumberText(value));
        else if (value.IsString())
            payload = MakeStringBuffer(Utf8ToAnsi(std::string(value.GetString(), value.GetStringLength())));
        break;
    default:
        break;
    }
    FreeValuePayload(field->m_Value, field->m_Type);
    field->m_Value = payload;
}

