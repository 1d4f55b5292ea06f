// The typed value: a kind together with a pointer to a heap payload that holds
// the value in that kind's representation. Grid rows, the cells of shared
// tables, parsed rows, variables and the JSON-to-SQLite converter keep the
// kind and the payload pointer side by side and use the functions below to
// build, copy, measure and free payloads. A null payload means "no value"
// (SQL NULL, an absent cell or an empty text).
//
// Representations (these are also the bytes a store writes as a BLOB):
//   Integer          signed 32-bit, 4 bytes
//   Int64, UInt64    64-bit integer, 8 bytes
//   WString          ValueBuffer of UTF-16 code units, 2 bytes a unit
//   String           ValueBuffer of narrow (ANSI code page) bytes
//   Float            IEEE single, 4 bytes
//   Double, LongDouble  IEEE double, 8 bytes
//   Bool             one byte, 0 or 1
//   Date, Time, DateTime  signed 64-bit seconds since 1970-01-01 UTC
//   Buff, Null, Last no payload of ours (a Buff holder keeps its own block)
//
// Plain payload blocks are allocated with ::operator new and released with
// ::operator delete.
#pragma once

#include <cstdint>
#include <string>

enum class eValueType : int32_t {
    Integer = 0,
    Int64 = 1,
    UInt64 = 2,
    WString = 3,
    String = 4,
    Float = 5,
    Double = 6,
    LongDouble = 7,
    Bool = 8,
    Date = 9,
    Time = 10,
    DateTime = 11,
    Buff = 12,
    Null = 13,
    Last = 14,  // a name that is not recognised, or an unset kind
};

// Heap payload of a text value. Both members point to separate heap blocks:
// the element count (characters plus the terminating zero) and exactly that
// many elements, the last one zero. Elements are char16_t for WString and
// char for String.
struct ValueBuffer {
    int32_t* pCount;
    void* pData;
};

// Kind of a name, letter case ignored, no trimming: the canonical names and
// the aliases "Int", "BIGINT", "Str", "Boolean"; Last for anything else.
eValueType ParseValueTypeName(const std::wstring& name);
// Canonical name of kinds 0 to 11, "" for Buff and Null, "LAST" for Last, ""
// for any other value.
std::string DataTypeToStringA(eValueType kind);

// New buffers; null for an empty text. Wide text is stored as UTF-16.
ValueBuffer* MakeWStringBuffer(const std::wstring& text);
ValueBuffer* MakeStringBuffer(const std::string& text);
// A WString buffer of UTF-16 units as they are; null for none.
ValueBuffer* MakeUtf16Buffer(const char16_t* units, size_t count);

// Text of a buffer up to its first zero element and at most its count of
// elements; empty for null.
std::wstring GetValueWString(const void* buffer);
std::string GetValueString(const void* buffer);
// Text of a WString cell's payload slot.
std::wstring GetValueText(void* const* slot);

// Replaces the buffer held in the slot (freed) by a copy of the text; an empty
// text leaves the slot null.
void SetValueWString(const std::wstring& text, void*& slot);
void SetValueWString(void*& slot, const std::wstring& text);
// Writes into the slot's 8-byte block, allocating one when the slot is null.
void SetValueInt64(void*& slot, int64_t value);
void SetValueDouble(void*& slot, double value);

// The output slot receives a new buffer (or null); whatever it held before is
// not freed, so pass an empty slot.
void CopyWStringBuffer(const void* source, void*& output);
void CopyStringBuffer(const void* source, void*& output);
// A new payload copying the source under the kind; null for a null source and
// for Buff, Null and above. The output slot is overwritten, not freed.
void MakeValuePayload(const void* source, void*& output, eValueType kind);

// Bytes that represent the value: 0 for null or a kind above DateTime; texts
// without their terminator (2 bytes a UTF-16 unit for WString).
int32_t GetValuePayloadSize(const void* payload, eValueType kind);
// Bytes of a fixed-size kind (4, 8 or 1); 0 for the texts and the kinds
// without a payload of ours.
int32_t GetFixedValueSize(eValueType kind);
// Start of those bytes: the element array of a text buffer, the block itself
// for the other kinds; null where the size is 0.
const void* GetValuePayloadData(const void* payload, eValueType kind);

// The kind under which a cell read from SQLite without a declared kind holds
// and frees its value, from the column's storage class (1 integer, 2 float,
// 3 text, 4 blob, 5 null): Int64, Double, WString, Last (the cell keeps and
// frees a blob's block itself), Null; Last for any other code.
eValueType ValueTypeOfStorageClass(int storageClass);

void FreeValueBuffer(ValueBuffer* buffer);
// Frees by kind; nothing for null or a kind above DateTime.
void FreeValuePayload(void* payload, eValueType kind);

// Owning form of a typed value: frees its payload on destruction, copies by
// MakeValuePayload.
class CTypedValue {
public:
    CTypedValue() = default;
    // Copies the source under the kind.
    CTypedValue(eValueType kind, const void* source);
    ~CTypedValue() { Clear(); }

    CTypedValue(const CTypedValue& other);
    CTypedValue& operator=(const CTypedValue& other);
    CTypedValue(CTypedValue&& other) noexcept;
    CTypedValue& operator=(CTypedValue&& other) noexcept;

    // Takes ownership of a payload built for the kind (0 to 11; a payload
    // under any other kind is not freed by this object).
    static CTypedValue Adopt(eValueType kind, void* payload);

    static CTypedValue FromInt32(int32_t value);
    static CTypedValue FromInt64(int64_t value);
    static CTypedValue FromUInt64(uint64_t value);
    static CTypedValue FromFloat(float value);
    static CTypedValue FromDouble(double value);
    static CTypedValue FromBool(bool value);
    // kind is Date, Time or DateTime.
    static CTypedValue FromTime(int64_t value, eValueType kind = eValueType::DateTime);
    static CTypedValue FromWString(const std::wstring& text);
    static CTypedValue FromString(const std::string& text);

    eValueType Kind() const { return m_kind; }
    const void* Payload() const { return m_payload; }
    void*& Slot() { return m_payload; }
    bool IsNull() const { return m_payload == nullptr; }
    int32_t Size() const { return GetValuePayloadSize(m_payload, m_kind); }

    // Gives up the payload to the caller, who frees it under Kind().
    void* Release();
    void Clear();

private:
    eValueType m_kind = eValueType::Null;
    void* m_payload = nullptr;
};
