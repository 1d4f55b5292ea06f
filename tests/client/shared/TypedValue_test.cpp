/*
 * Checks values held as untyped blocks, whose meaning comes from a kind kept apart from them.
 * Scalars are plain bytes, while strings sit in a ValueBuffer that points to its data and its
 * count. The tests go from the names of kinds through making, measuring, copying and freeing
 * payloads to setters that work on a void pointer slot, and end with CTypedValue, which owns
 * payload and kind together. A block does not record its kind, so it must be read and freed under
 * the kind it was made with.
 */
#include "shared/TypedValue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <vector>

namespace {

struct NameCase {
    const wchar_t* name;
    eValueType kind;
};

// The whole name has to match: case is ignored, but blanks are not trimmed and a prefix such as
// Int6 is not enough. Last is the answer for an unknown name, so the text LAST cannot be told from
// a wrong one.
TEST(TypedValue, ParseValueTypeNameAcceptsCanonicalNamesAndAliasesInAnyCase) {
    const NameCase cases[] = {
        {L"Integer", eValueType::Integer}, {L"integer", eValueType::Integer},
        {L"INTEGER", eValueType::Integer}, {L"Int", eValueType::Integer},
        {L"Int64", eValueType::Int64},     {L"bigint", eValueType::Int64},
        {L"BIGINT", eValueType::Int64},    {L"UInt64", eValueType::UInt64},
        {L"WString", eValueType::WString}, {L"wstring", eValueType::WString},
        {L"String", eValueType::String},   {L"str", eValueType::String},
        {L"Float", eValueType::Float},     {L"Double", eValueType::Double},
        {L"LongDouble", eValueType::LongDouble}, {L"Bool", eValueType::Bool},
        {L"BOOLEAN", eValueType::Bool},    {L"Date", eValueType::Date},
        {L"time", eValueType::Time},       {L"DateTime", eValueType::DateTime},
        {L"Buff", eValueType::Buff},       {L"NULL", eValueType::Null},
        // Not recognised.
        {L"LAST", eValueType::Last},       {L"", eValueType::Last},
        {L" Integer", eValueType::Last},   {L"Integer ", eValueType::Last},
        {L"Int6", eValueType::Last},       {L"Integers", eValueType::Last},
        {L"Boolea", eValueType::Last},
    };
    // Narrowing the name character by character for the message loses nothing, as the names are
    // ASCII.
    for (const auto& c : cases)
        EXPECT_EQ(ParseValueTypeName(c.name), c.kind) << "name: \"" << std::string(c.name, c.name + wcslen(c.name)) << "\"";
}

TEST(TypedValue, DataTypeToStringANamesKindsAndRoundTrips) {
    // The index is the numeric value of the kind, so reordering the enumeration breaks this test.
    const char* names[] = {"Integer", "Int64", "UInt64", "WString", "String", "Float",
                           "Double", "LongDouble", "Bool", "Date", "Time", "DateTime"};
    for (int k = 0; k <= 11; ++k) {
        const auto kind = static_cast<eValueType>(k);
        EXPECT_EQ(DataTypeToStringA(kind), names[k]);
        const std::string name = DataTypeToStringA(kind);
        EXPECT_EQ(ParseValueTypeName(std::wstring(name.begin(), name.end())), kind);
    }
    // Buff and Null are accepted when parsed but print as empty, so they cannot take part in the
    // round trip above.
    EXPECT_EQ(DataTypeToStringA(eValueType::Buff), "");
    EXPECT_EQ(DataTypeToStringA(eValueType::Null), "");
    EXPECT_EQ(DataTypeToStringA(eValueType::Last), "LAST");
    EXPECT_EQ(DataTypeToStringA(static_cast<eValueType>(15)), "");
    EXPECT_EQ(DataTypeToStringA(static_cast<eValueType>(-1)), "");
}

TEST(TypedValue, ValueBufferIsTwoPointersWithCountIncludingTerminator) {
    // Pinned at compile time: a field added to the buffer or a narrower enumeration stops the
    // build.
    static_assert(sizeof(ValueBuffer) == 2 * sizeof(void*));
    static_assert(sizeof(eValueType) == 4);

    ValueBuffer* narrow = MakeStringBuffer("abc");
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(*narrow->pCount, 4);
    EXPECT_EQ(std::memcmp(narrow->pData, "abc\0", 4), 0);
    FreeValueBuffer(narrow);

    // Wide text is held as UTF-16: a character beyond the BMP takes two units.
    ValueBuffer* wide = MakeWStringBuffer(L"\u0416z\U0001F600");
    ASSERT_NE(wide, nullptr);
    // Counts UTF-16 units, not characters: one for U+0416, one for z, two for the surrogate pair
    // and one for the terminator.
    EXPECT_EQ(*wide->pCount, 5);
    const char16_t expected[] = {0x0416, u'z', 0xD83D, 0xDE00, 0};
    EXPECT_EQ(std::memcmp(wide->pData, expected, sizeof(expected)), 0);
    EXPECT_EQ(GetValueWString(wide), L"\u0416z\U0001F600");
    // Unlike the count, the size is in bytes and leaves out the terminator: (5 - 1) * 2 = 8.
    EXPECT_EQ(GetValuePayloadSize(wide, eValueType::WString), 8);
    FreeValueBuffer(wide);
}

// Empty text is stored as null, and the readers turn null into empty text, so once stored an empty
// string and a missing value are the same. Both free functions have to accept null for that
// reason.
TEST(TypedValue, EmptyTextAndNoValueReadBackAlike) {
    EXPECT_EQ(MakeWStringBuffer(L""), nullptr);
    EXPECT_EQ(MakeStringBuffer(""), nullptr);
    EXPECT_EQ(GetValueWString(nullptr), L"");
    EXPECT_EQ(GetValueString(nullptr), "");
    EXPECT_EQ(GetValueText(nullptr), L"");

    void* slot = MakeWStringBuffer(L"text");
    SetValueWString(L"", slot);
    EXPECT_EQ(slot, nullptr);
    FreeValueBuffer(nullptr);
    FreeValuePayload(nullptr, eValueType::WString);
}

// A zero inside the text is stored but hides what follows: the count is 6, five bytes and the
// terminator, yet reading and measuring both stop after ab.
TEST(TypedValue, ReadingStopsAtFirstZeroAndAtCount) {
    ValueBuffer* narrow = MakeStringBuffer(std::string("ab\0cd", 5));
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(*narrow->pCount, 6);
    EXPECT_EQ(GetValueString(narrow), "ab");
    EXPECT_EQ(GetValuePayloadSize(narrow, eValueType::String), 2);
    FreeValueBuffer(narrow);

    ValueBuffer* wide = MakeWStringBuffer(std::wstring(L"xy\0z", 4));
    EXPECT_EQ(GetValueWString(wide), L"xy");
    // A count smaller than the text limits what is read.
    *wide->pCount = 1;
    EXPECT_EQ(GetValueWString(wide), L"x");
    FreeValueBuffer(wide);
}

TEST(TypedValue, PayloadSizesAndBytes) {
    void* slot = nullptr;
    SetValueWString(L"Hello", slot);
    EXPECT_EQ(GetValuePayloadSize(slot, eValueType::WString), 10);
    // Takes the address of the slot, whereas GetValueWString takes the payload pointer itself.
    EXPECT_EQ(GetValueText(&slot), L"Hello");
    const char16_t units[] = u"Hello";
    EXPECT_EQ(std::memcmp(GetValuePayloadData(slot, eValueType::WString), units, 10), 0);
    FreeValuePayload(slot, eValueType::WString);

    ValueBuffer* narrow = MakeStringBuffer("Hello");
    EXPECT_EQ(GetValuePayloadSize(narrow, eValueType::String), 5);
    EXPECT_EQ(std::memcmp(GetValuePayloadData(narrow, eValueType::String), "Hello", 5), 0);
    FreeValuePayload(narrow, eValueType::String);

    // Eight bytes are enough for the largest scalar kind, so one block serves the whole table.
    const uint8_t any[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    struct SizeCase {
        eValueType kind;
        int32_t size;
    };
    // WString and String are left out because their size is found through the pointers of a
    // ValueBuffer, and these bytes are not one. LongDouble has the eight bytes of a double.
    const SizeCase sizes[] = {
        {eValueType::Integer, 4}, {eValueType::Int64, 8},      {eValueType::UInt64, 8},
        {eValueType::Float, 4},   {eValueType::Double, 8},     {eValueType::LongDouble, 8},
        {eValueType::Bool, 1},    {eValueType::Date, 8},       {eValueType::Time, 8},
        {eValueType::DateTime, 8}, {eValueType::Buff, 0},      {eValueType::Null, 0},
        {eValueType::Last, 0},    {static_cast<eValueType>(99), 0},
    };
    for (const auto& c : sizes) {
        EXPECT_EQ(GetValuePayloadSize(any, c.kind), c.size) << static_cast<int>(c.kind);
        EXPECT_EQ(GetValuePayloadSize(nullptr, c.kind), 0);
    }
    EXPECT_EQ(GetValuePayloadData(any, eValueType::Buff), nullptr);
    // For a scalar kind the data is the block itself; for strings it is what the buffer points to.
    EXPECT_EQ(GetValuePayloadData(any, eValueType::Int64), any);
}

// For scalars the source points to the raw bytes, for strings to a ValueBuffer, so the same call
// does a plain copy or builds a second buffer depending on the kind.
TEST(TypedValue, MakeValuePayloadCopiesEachKindsBytes) {
    const int32_t i32 = -123456;
    const int64_t i64 = -1234567890123LL;
    const uint64_t u64 = 0xFEDCBA9876543210ULL;
    const float f = 1.5f;
    const double d = -2.25;
    const uint8_t b = 1;

    struct CopyCase {
        eValueType kind;
        const void* source;
        size_t size;
    };
    const CopyCase cases[] = {
        {eValueType::Integer, &i32, 4}, {eValueType::Int64, &i64, 8},  {eValueType::UInt64, &u64, 8},
        {eValueType::Float, &f, 4},     {eValueType::Double, &d, 8},   {eValueType::LongDouble, &d, 8},
        {eValueType::Bool, &b, 1},      {eValueType::Date, &i64, 8},   {eValueType::Time, &i64, 8},
        {eValueType::DateTime, &i64, 8},
    };
    for (const auto& c : cases) {
        // The old pointer is replaced without being looked at, so a caller whose slot still holds
        // a payload must free it first.
        void* out = reinterpret_cast<void*>(0x1);  // overwritten, not freed
        MakeValuePayload(c.source, out, c.kind);
        ASSERT_NE(out, nullptr);
        EXPECT_NE(out, c.source);
        EXPECT_EQ(std::memcmp(out, c.source, c.size), 0) << static_cast<int>(c.kind);
        EXPECT_EQ(GetValuePayloadSize(out, c.kind), static_cast<int32_t>(c.size));
        FreeValuePayload(out, c.kind);
    }

    ValueBuffer* wide = MakeWStringBuffer(L"\u0442\u0435\u043a\u0441\u0442");
    void* wideCopy = nullptr;
    MakeValuePayload(wide, wideCopy, eValueType::WString);
    ASSERT_NE(wideCopy, nullptr);
    EXPECT_NE(wideCopy, wide);
    EXPECT_EQ(GetValueWString(wideCopy), L"\u0442\u0435\u043a\u0441\u0442");
    FreeValuePayload(wideCopy, eValueType::WString);
    FreeValueBuffer(wide);

    ValueBuffer* narrow = MakeStringBuffer("abc");
    void* narrowCopy = nullptr;
    MakeValuePayload(narrow, narrowCopy, eValueType::String);
    EXPECT_EQ(GetValueString(narrowCopy), "abc");
    FreeValuePayload(narrowCopy, eValueType::String);
    FreeValueBuffer(narrow);
}

// The slot starts as 0x1 to show that null is really written; a call that returned early would
// leave the old value, and the caller would take it for a payload.
TEST(TypedValue, MakeValuePayloadGivesNullForNullSourceAndForKindsWithoutPayload) {
    int64_t value = 7;
    for (int k = 0; k <= 15; ++k) {
        void* out = reinterpret_cast<void*>(0x1);
        MakeValuePayload(nullptr, out, static_cast<eValueType>(k));
        EXPECT_EQ(out, nullptr) << k;
    }
    for (int k = 12; k <= 15; ++k) {
        void* out = reinterpret_cast<void*>(0x1);
        MakeValuePayload(&value, out, static_cast<eValueType>(k));
        EXPECT_EQ(out, nullptr) << k;
        // The value lives on the stack, so releasing it would be an error; for these kinds the
        // call must leave the pointer alone.
        FreeValuePayload(&value, static_cast<eValueType>(k));  // frees nothing
    }
}

// Unlike MakeValuePayload, these setters write into the block already in the slot. The slot must
// therefore be null or hold a block of the same size; an uninitialised pointer would be written
// through.
TEST(TypedValue, SetValueInt64AndDoubleAllocateOnceAndOverwriteInPlace) {
    void* slot = nullptr;
    SetValueInt64(slot, 42);
    ASSERT_NE(slot, nullptr);
    void* const first = slot;
    SetValueInt64(slot, -5);
    EXPECT_EQ(slot, first);
    int64_t stored = 0;
    // Copied out instead of read through a cast, so nothing is assumed about the type or alignment
    // of the block.
    std::memcpy(&stored, slot, 8);
    EXPECT_EQ(stored, -5);
    FreeValuePayload(slot, eValueType::Int64);

    slot = nullptr;
    SetValueDouble(slot, 3.5);
    void* const block = slot;
    SetValueDouble(slot, -0.125);
    EXPECT_EQ(slot, block);
    double d = 0;
    std::memcpy(&d, slot, 8);
    EXPECT_EQ(d, -0.125);
    FreeValuePayload(slot, eValueType::Double);
}

TEST(TypedValue, SetValueWStringReplacesTheHeldBuffer) {
    void* slot = nullptr;
    SetValueWString(L"first", slot);
    // The two overloads differ only in the order of their arguments and replace the text in the
    // same way.
    SetValueWString(slot, L"second");
    EXPECT_EQ(GetValueWString(slot), L"second");
    // Empty text leaves the slot null, so no free call has to follow.
    SetValueWString(L"", slot);
    EXPECT_EQ(slot, nullptr);
}

TEST(TypedValue, CopyBuffersMakeIndependentCopies) {
    ValueBuffer* source = MakeWStringBuffer(L"abc");
    void* copy = nullptr;
    CopyWStringBuffer(source, copy);
    // Changes the source after copying: a copy that shared the characters would now read zbc.
    static_cast<char16_t*>(source->pData)[0] = u'z';
    EXPECT_EQ(GetValueWString(copy), L"abc");
    FreeValueBuffer(source);
    FreeValuePayload(copy, eValueType::WString);

    void* empty = reinterpret_cast<void*>(0x1);
    CopyStringBuffer(nullptr, empty);
    EXPECT_EQ(empty, nullptr);
}

// Class 4 gives Last, just as a number outside the range does, while 5 gives Null. Neither has a
// payload, so only the first three classes are stored and released below.
TEST(TypedValue, StorageClassCellsHoldAndFreeTheirValuesAsKinds) {
    EXPECT_EQ(ValueTypeOfStorageClass(1), eValueType::Int64);
    EXPECT_EQ(ValueTypeOfStorageClass(2), eValueType::Double);
    EXPECT_EQ(ValueTypeOfStorageClass(3), eValueType::WString);
    EXPECT_EQ(ValueTypeOfStorageClass(4), eValueType::Last);
    EXPECT_EQ(ValueTypeOfStorageClass(5), eValueType::Null);
    EXPECT_EQ(ValueTypeOfStorageClass(-1), eValueType::Last);

    // Each payload written by its setter is released under its class's kind.
    void* integer = nullptr;
    SetValueInt64(integer, 9);
    EXPECT_EQ(GetValuePayloadSize(integer, ValueTypeOfStorageClass(1)), 8);
    FreeValuePayload(integer, ValueTypeOfStorageClass(1));
    void* real = nullptr;
    SetValueDouble(real, 0.5);
    FreeValuePayload(real, ValueTypeOfStorageClass(2));
    void* text = nullptr;
    SetValueWString(L"\u0442\u0435\u043a\u0441\u0442", text);
    // Five letters of one UTF-16 unit each make 10 bytes.
    EXPECT_EQ(GetValuePayloadSize(text, ValueTypeOfStorageClass(3)), 10);
    FreeValuePayload(text, ValueTypeOfStorageClass(3));
}

TEST(TypedValue, OwningValueCopiesMovesAndFrees) {
    CTypedValue text = CTypedValue::FromWString(L"value");
    CTypedValue copy = text;
    // Each object needs a block of its own, because each frees its payload when it goes away.
    EXPECT_NE(copy.Payload(), text.Payload());
    EXPECT_EQ(GetValueWString(copy.Payload()), L"value");
    EXPECT_EQ(copy.Size(), 10);

    CTypedValue moved = std::move(copy);
    // A move hands the block over and empties the source, so it has a single owner and is freed
    // once.
    EXPECT_TRUE(copy.IsNull());
    EXPECT_EQ(moved.Kind(), eValueType::WString);

    // Kind and payload have to change together: measured or freed as text, the new four-byte block
    // would be taken for a ValueBuffer.
    moved = CTypedValue::FromInt32(-7);
    EXPECT_EQ(moved.Kind(), eValueType::Integer);
    EXPECT_EQ(moved.Size(), 4);
    EXPECT_EQ(*static_cast<const int32_t*>(moved.Payload()), -7);

    CTypedValue flag = CTypedValue::FromBool(true);
    EXPECT_EQ(*static_cast<const uint8_t*>(flag.Payload()), 1);
    EXPECT_EQ(flag.Size(), 1);

    // The kind is an argument because dates and times share one eight-byte form, and the number
    // alone does not tell them apart.
    CTypedValue when = CTypedValue::FromTime(1451606400, eValueType::Date);
    EXPECT_EQ(when.Size(), 8);
    EXPECT_EQ(*static_cast<const int64_t*>(when.Payload()), 1451606400);

    EXPECT_TRUE(CTypedValue::FromString("").IsNull());
    CTypedValue released = CTypedValue::FromString("x");
    // Ownership passes to the caller, who has to free the block under the right kind; the emptied
    // object no longer does.
    void* payload = released.Release();
    EXPECT_TRUE(released.IsNull());
    FreeValuePayload(payload, eValueType::String);
}

}  // namespace
