/*
 * Builds, copies, measures and frees payloads whose layout depends on a kind stored beside the
 * pointer, so each payload has to be handled under the kind it was built for. Fixed-size values
 * live in one raw block, while texts live in a ValueBuffer whose struct, count and elements are
 * three separate allocations. Text copies go out through the GetValue functions and back in
 * through the Make functions, so they end at the first zero element. CTypedValue adds ownership on
 * top: its constructors copy with MakeValuePayload or adopt a finished payload, and Clear frees it
 * under the current kind.
 */
#include "shared/TypedValue.h"

#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "shared/TextConv.h"

namespace {

struct KindName {
    const wchar_t* name;
    eValueType kind;
};

// The rows must stay in the order of the enum values, because DataTypeToStringA uses the kind as
// an index here: String is 4 and sits in row 4. ParseValueTypeName searches by name and does not
// depend on the order.
constexpr KindName kCanonical[] = {
    {L"Integer", eValueType::Integer}, {L"Int64", eValueType::Int64},
    {L"UInt64", eValueType::UInt64},   {L"WString", eValueType::WString},
    {L"String", eValueType::String},   {L"Float", eValueType::Float},
    {L"Double", eValueType::Double},   {L"LongDouble", eValueType::LongDouble},
    {L"Bool", eValueType::Bool},       {L"Date", eValueType::Date},
    {L"Time", eValueType::Time},       {L"DateTime", eValueType::DateTime},
    {L"Buff", eValueType::Buff},       {L"Null", eValueType::Null},
};

constexpr KindName kAliases[] = {
    {L"BIGINT", eValueType::Int64},
    {L"Boolean", eValueType::Bool},
    {L"Int", eValueType::Integer},
    {L"Str", eValueType::String},
};

bool EqualNoCase(const std::wstring& a, const wchar_t* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != L'\0'; ++i) {
        if (ToLowerChar(a[i]) != ToLowerChar(b[i]))
            return false;
    }
    // Both texts must end together, so a mere prefix does not match: "Int" against "Integer" stops
    // at i = 3 with b[3] = 'e' and gives false.
    return i == a.size() && b[i] == L'\0';
}

int KindIndex(eValueType kind) { return static_cast<int>(kind); }

void* NewBlock(size_t size) { return ::operator new(size); }
void FreeBlock(void* block) { ::operator delete(block); }

void* CopyBlock(const void* source, size_t size) {
    void* block = NewBlock(size);
    std::memcpy(block, source, size);
    return block;
}

template <typename Unit>
ValueBuffer* MakeBuffer(const Unit* units, size_t length) {
    if (length == 0)
        return nullptr;
    // The stored count includes the terminator and is an int32_t, so the longest accepted text has
    // INT32_MAX - 1 elements. One more would make length + 1 overflow the count.
    if (length >= static_cast<size_t>(INT32_MAX))
        throw std::bad_alloc();
    const size_t count = length + 1;
    // Both members start null so that the handler below can pass a half-built buffer to
    // FreeValueBuffer, whichever of the two allocations throws.
    auto* buffer = new ValueBuffer{nullptr, nullptr};
    try {
        buffer->pCount = new int32_t(static_cast<int32_t>(count));
        buffer->pData = NewBlock(count * sizeof(Unit));
    } catch (...) {
        FreeValueBuffer(buffer);
        throw;
    }
    auto* data = static_cast<Unit*>(buffer->pData);
    std::memcpy(data, units, length * sizeof(Unit));
    data[length] = Unit(0);
    return buffer;
}

// Number of elements before the first zero, at most the buffer's count.
template <typename Unit>
size_t BufferLength(const ValueBuffer* buffer) {
    if (buffer == nullptr || buffer->pCount == nullptr || buffer->pData == nullptr)
        return 0;
    const int32_t count = *buffer->pCount;
    if (count <= 0)
        return 0;
    const auto* data = static_cast<const Unit*>(buffer->pData);
    size_t n = 0;
    // The count includes the terminator, so a zero normally ends the scan first; the bound
    // protects against elements that lack one. A zero inside the text also ends it: "ab", zero,
    // "cd" is stored with count 6 but has length 2 here, and a copy made from it has count 3.
    while (n < static_cast<size_t>(count) && data[n] != Unit(0))
        ++n;
    return n;
}

}  // namespace

eValueType ParseValueTypeName(const std::wstring& name) {
    if (name.empty())
        return eValueType::Last;
    for (const auto& entry : kCanonical) {
        if (EqualNoCase(name, entry.name))
            return entry.kind;
    }
    for (const auto& entry : kAliases) {
        if (EqualNoCase(name, entry.name))
            return entry.kind;
    }
    return eValueType::Last;
}

std::string DataTypeToStringA(eValueType kind) {
    const int index = KindIndex(kind);
    // Buff and Null have rows in the table too, but lie past this bound: their names can be parsed
    // and are not given back.
    if (index >= 0 && index <= KindIndex(eValueType::DateTime))
        return WideToAnsi(kCanonical[index].name);
    if (kind == eValueType::Last)
        return "LAST";
    return std::string();
}

ValueBuffer* MakeWStringBuffer(const std::wstring& text) {
    if (text.empty())
        return nullptr;
    // The count is taken after the conversion, in UTF-16 units. Where wchar_t is 32 bits wide, a
    // character beyond the 16-bit plane takes two units, so the count can exceed text.size() + 1.
    const std::u16string units = WideToUtf16(text);
    return MakeBuffer(units.data(), units.size());
}

ValueBuffer* MakeUtf16Buffer(const char16_t* units, size_t count) {
    return MakeBuffer(units, count);
}

ValueBuffer* MakeStringBuffer(const std::string& text) {
    return MakeBuffer(text.data(), text.size());
}

std::wstring GetValueWString(const void* buffer) {
    const auto* vb = static_cast<const ValueBuffer*>(buffer);
    const size_t length = BufferLength<char16_t>(vb);
    if (length == 0)
        return std::wstring();
    return Utf16ToWide(static_cast<const char16_t*>(vb->pData), length);
}

std::string GetValueString(const void* buffer) {
    const auto* vb = static_cast<const ValueBuffer*>(buffer);
    const size_t length = BufferLength<char>(vb);
    if (length == 0)
        return std::string();
    return std::string(static_cast<const char*>(vb->pData), length);
}

std::wstring GetValueText(void* const* slot) {
    return slot == nullptr ? std::wstring() : GetValueWString(*slot);
}

void SetValueWString(const std::wstring& text, void*& slot) {
    // The new buffer is built before the old one is freed, so if an allocation throws, the slot
    // still holds its previous text.
    ValueBuffer* replacement = MakeWStringBuffer(text);
    FreeValueBuffer(static_cast<ValueBuffer*>(slot));
    slot = replacement;
}

void SetValueWString(void*& slot, const std::wstring& text) { SetValueWString(text, slot); }

void SetValueInt64(void*& slot, int64_t value) {
    // An existing block is overwritten in place without a size check, so it must have at least 8
    // bytes. A slot filled as Integer or Bool has a smaller block and must not be passed here.
    if (slot == nullptr)
        slot = NewBlock(sizeof(value));
    std::memcpy(slot, &value, sizeof(value));
}

void SetValueDouble(void*& slot, double value) {
    if (slot == nullptr)
        slot = NewBlock(sizeof(value));
    std::memcpy(slot, &value, sizeof(value));
}

void CopyWStringBuffer(const void* source, void*& output) {
    output = MakeWStringBuffer(GetValueWString(source));
}

void CopyStringBuffer(const void* source, void*& output) {
    output = MakeStringBuffer(GetValueString(source));
}

void MakeValuePayload(const void* source, void*& output, eValueType kind) {
    // Clearing first makes null the result for a null source and for the kinds that fall to the
    // default branch.
    output = nullptr;
    if (source == nullptr)
        return;
    switch (kind) {
    case eValueType::Integer:
    case eValueType::Float:
        output = CopyBlock(source, 4);
        break;
    case eValueType::WString:
        // For the two text kinds the source must be a ValueBuffer, not a pointer to characters. An
        // empty text comes out as a null payload.
        CopyWStringBuffer(source, output);
        break;
    case eValueType::String:
        CopyStringBuffer(source, output);
        break;
    case eValueType::Double:
    // LongDouble is copied as 8 bytes like Double, so the source must point to a double even where
    // the compiler's long double is wider.
    case eValueType::LongDouble:
    case eValueType::Int64:
    case eValueType::UInt64:
    case eValueType::Date:
    case eValueType::Time:
    case eValueType::DateTime:
        output = CopyBlock(source, 8);
        break;
    case eValueType::Bool:
        output = CopyBlock(source, 1);
        break;
    default:
        break;
    }
}

int32_t GetFixedValueSize(eValueType kind) {
    switch (kind) {
    case eValueType::Integer:
    case eValueType::Float:
        return 4;
    case eValueType::Bool:
        return 1;
    case eValueType::Int64:
    case eValueType::UInt64:
    case eValueType::Double:
    case eValueType::LongDouble:
    case eValueType::Date:
    case eValueType::Time:
    case eValueType::DateTime:
        return 8;
    default:
        return 0;
    }
}

int32_t GetValuePayloadSize(const void* payload, eValueType kind) {
    if (payload == nullptr)
        return 0;
    switch (kind) {
    case eValueType::WString:
        // Counts bytes, not units: "abc" gives 6, with the terminator left out.
        return static_cast<int32_t>(2 * BufferLength<char16_t>(static_cast<const ValueBuffer*>(payload)));
    case eValueType::String:
        return static_cast<int32_t>(BufferLength<char>(static_cast<const ValueBuffer*>(payload)));
    default:
        return GetFixedValueSize(kind);
    }
}

const void* GetValuePayloadData(const void* payload, eValueType kind) {
    // The zero size covers a null payload, kinds without a payload here and a text buffer whose
    // first element is zero, so the cast below sees a real buffer.
    if (GetValuePayloadSize(payload, kind) == 0)
        return nullptr;
    if (kind == eValueType::WString || kind == eValueType::String)
        return static_cast<const ValueBuffer*>(payload)->pData;
    return payload;
}

eValueType ValueTypeOfStorageClass(int storageClass) {
    switch (storageClass) {
    case 1: return eValueType::Int64;
    case 2: return eValueType::Double;
    case 3: return eValueType::WString;
    case 5: return eValueType::Null;
    default: return eValueType::Last;
    }
}

void FreeValueBuffer(ValueBuffer* buffer) {
    if (buffer == nullptr)
        return;
    // The two blocks go before the struct that points to them. Either pointer may be null, as in a
    // buffer that MakeBuffer could not finish, since deleting null does nothing.
    delete buffer->pCount;
    FreeBlock(buffer->pData);
    delete buffer;
}

void FreeValuePayload(void* payload, eValueType kind) {
    if (payload == nullptr)
        return;
    const int index = KindIndex(kind);
    if (index < 0 || index > KindIndex(eValueType::DateTime))
        return;
    if (kind == eValueType::WString || kind == eValueType::String)
        FreeValueBuffer(static_cast<ValueBuffer*>(payload));
    else
        FreeBlock(payload);
}

// ---------------------------------------------------------------------------

CTypedValue::CTypedValue(eValueType kind, const void* source) : m_kind(kind) {
    MakeValuePayload(source, m_payload, kind);
}

CTypedValue::CTypedValue(const CTypedValue& other) : m_kind(other.m_kind) {
    MakeValuePayload(other.m_payload, m_payload, m_kind);
}

CTypedValue& CTypedValue::operator=(const CTypedValue& other) {
    if (this != &other) {
        // Copying into a temporary first means that a failed allocation leaves this object
        // unchanged; the move that follows cannot throw.
        CTypedValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CTypedValue::CTypedValue(CTypedValue&& other) noexcept
    : m_kind(other.m_kind), m_payload(std::exchange(other.m_payload, nullptr)) {}

CTypedValue& CTypedValue::operator=(CTypedValue&& other) noexcept {
    if (this != &other) {
        // This must come before the kind changes, because Clear picks the way to free the old
        // payload by m_kind.
        Clear();
        m_kind = other.m_kind;
        m_payload = std::exchange(other.m_payload, nullptr);
    }
    return *this;
}

CTypedValue CTypedValue::Adopt(eValueType kind, void* payload) {
    CTypedValue value;
    value.m_kind = kind;
    value.m_payload = payload;
    return value;
}

// Passing the address of a parameter works here because the constructor copies the bytes before
// the function returns.
CTypedValue CTypedValue::FromInt32(int32_t value) { return CTypedValue(eValueType::Integer, &value); }
CTypedValue CTypedValue::FromInt64(int64_t value) { return CTypedValue(eValueType::Int64, &value); }
CTypedValue CTypedValue::FromUInt64(uint64_t value) { return CTypedValue(eValueType::UInt64, &value); }
CTypedValue CTypedValue::FromFloat(float value) { return CTypedValue(eValueType::Float, &value); }
CTypedValue CTypedValue::FromDouble(double value) { return CTypedValue(eValueType::Double, &value); }

CTypedValue CTypedValue::FromBool(bool value) {
    // The explicit byte fixes the payload at one byte holding 0 or 1, whatever the size of bool.
    const uint8_t byte = value ? 1 : 0;
    return CTypedValue(eValueType::Bool, &byte);
}

CTypedValue CTypedValue::FromTime(int64_t value, eValueType kind) { return CTypedValue(kind, &value); }

CTypedValue CTypedValue::FromWString(const std::wstring& text) {
    // The buffer is adopted rather than passed to the constructor, which would make a second copy
    // of it. An empty text gives a value of kind WString for which IsNull is true.
    return Adopt(eValueType::WString, MakeWStringBuffer(text));
}

CTypedValue CTypedValue::FromString(const std::string& text) {
    return Adopt(eValueType::String, MakeStringBuffer(text));
}

void* CTypedValue::Release() { return std::exchange(m_payload, nullptr); }

void CTypedValue::Clear() {
    // The pointer is taken out before the free, so a second Clear, or the destructor after it,
    // finds null. The kind stays as it was.
    FreeValuePayload(std::exchange(m_payload, nullptr), m_kind);
}
