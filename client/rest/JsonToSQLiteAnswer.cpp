// Reading the portal's answer into rows of the scratch table: an array is
// written element by element as it is read, any other answer is parsed
// whole first.
#include "rest/JsonToSQLiteConverter.h"

#include <rapidjson/reader.h>

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "platform/VectorLevel.h"
#include "rest/JsonToSQLiteInternal.h"
#include "shared/JsonXmlHelpers.h"

using json_to_sqlite::LowerAscii;

namespace {

// True when WideBufferOfUtf8 reads the text directly: UTF-8 without
// overlong forms, surrogates or values beyond U+10FFFF. Such a text is
// stored as it is (SQLite keeps UTF-8), so it can be bound without a wide copy.
bool IsStrictUtf8(const char* text, size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    while (p < end) {
        // Eight ASCII bytes at a time.
        uint64_t word;
        if (end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ULL) == 0)) {
            p += 8;
            continue;
        }
        uint32_t c = *p;
        if (c >= 0xC2 && c <= 0xDF) {
            // Two bytes (Cyrillic): never overlong from 0xC2 on.
            if (end - p < 2 || (p[1] & 0xC0) != 0x80)
                return false;
            p += 2;
            continue;
        }
        const size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        if (n == 4 || static_cast<size_t>(end - p) <= n)
            return false;
        if (n > 0) {
            c &= 0x3F >> n;
            for (size_t i = 1; i <= n; ++i) {
                if ((p[i] & 0xC0) != 0x80)
                    return false;
                c = (c << 6) | (p[i] & 0x3F);
            }
            static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
            if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                return false;
        }
        p += n + 1;
    }
    return true;
}

// The length of the run of string characters that need nothing done: up to
// the first quote, backslash or character below U+0020 (or the end).
size_t PlainRunPortable(const char* text, size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length && p[i] >= 0x20 && p[i] != '"' && p[i] != '\\')
        ++i;
    return i;
}

size_t PlainRunSse2(const char* text, size_t length)
{
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Bytes below 0x20 as signed bytes above -1 and below 0x20.
    const __m128i below = _mm_set1_epi8(0x20);
    const __m128i minusOne = _mm_set1_epi8(-1);
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i control = _mm_and_si128(_mm_cmplt_epi8(v, below), _mm_cmpgt_epi8(v, minusOne));
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (mask != 0)
            return i + static_cast<size_t>(__builtin_ctz(mask));
    }
    return i + PlainRunPortable(text + i, length - i);
}

size_t PlainRun(const char* text, size_t length)
{
    return kv::platform::GetVectorLevel() >= kv::platform::VectorLevel::Sse2 ? PlainRunSse2(text, length)
                                                                             : PlainRunPortable(text, length);
}

// A row version is an integer from 0 to one below the largest 64-bit one
// (the next page is asked for from above it), as a number, a number with a
// fraction of zero, or the digits of one.
bool IsWholeRowVer(const rapidjson::Value& value)
{
    if (value.IsInt64())
        return value.GetInt64() >= 0 && value.GetInt64() < std::numeric_limits<int64_t>::max();
    if (value.IsDouble()) {
        const double d = value.GetDouble();
        // 2^63 and above do not fit; below it a whole double is exact.
        return d >= 0 && d < 9223372036854775808.0 && std::trunc(d) == d;
    }
    if (!value.IsString() || value.GetStringLength() == 0 || value.GetStringLength() > 19)
        return false;
    const std::string_view digits(value.GetString(), value.GetStringLength());
    if (digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    return digits.size() < 19 || digits < "9223372036854775807";
}

// The number of a value IsWholeRowVer takes.
int64_t WholeRowVerOf(const rapidjson::Value& value)
{
    if (value.IsInt64())
        return value.GetInt64();
    if (value.IsDouble())
        return static_cast<int64_t>(value.GetDouble());
    int64_t number = 0;
    for (rapidjson::SizeType i = 0; i < value.GetStringLength(); ++i)
        number = number * 10 + (value.GetString()[i] - '0');
    return number;
}

// What one row says of its row version, member by member, as the row
// writer stores it: null is no value (as for any field), so the row keeps
// a whole number given before it; a value that is no row version a page can
// follow marks the row for good.
class RowVerOfRow {
public:
    void Begin()
    {
        m_State = State::kAbsent;
        m_Number = -1;
    }
    void Take(const rapidjson::Value& value)
    {
        if (m_State == State::kOdd)
            return;
        if (value.IsNull()) {
            if (m_State == State::kAbsent)
                m_State = State::kNull;
        } else if (IsWholeRowVer(value)) {
            m_State = State::kWhole;
            m_Number = WholeRowVerOf(value);
        } else {
            m_State = State::kOdd;
        }
    }
    bool Odd() const { return m_State == State::kOdd; }
    // "RowVer": null and no whole number: the row is stored without one.
    bool Null() const { return m_State == State::kNull; }
    // The row version stored with the row; -1: none.
    int64_t Number() const { return m_State == State::kWhole ? m_Number : -1; }

private:
    enum class State { kAbsent, kNull, kWhole, kOdd };
    State m_State = State::kAbsent;
    int64_t m_Number = -1;
};

// The fields of a scheme's rows by member name, letter case ignored (the
// array's name before it for an object answer's array), the first field of
// a key taking it, and the field of the column "RowVer". Rows name their
// members alike and in the same order: the name at the same place in the
// row before is tried first.
class RowFields {
public:
    explicit RowFields(const CJsonToSQLiteConverter::_SchemeDataRecord* record)
    {
        for (size_t i = 0; i < record->m_Fields.size(); ++i) {
            m_ByKey.emplace(LowerAscii(record->m_Fields[i]->m_Key), i);
            if (m_RowVerField < 0 && LowerAscii(record->m_Fields[i]->m_Field) == "rowver")
                m_RowVerField = static_cast<long>(i);
        }
        m_Prefix = record->m_ArrayName.empty() ? std::string() : LowerAscii(record->m_ArrayName) + "_";
    }

    void BeginRow() { m_Place = 0; }
    // The field of a member name; -1 when none takes it.
    long FieldOf(const char* name, size_t length)
    {
        const size_t place = m_Place++;
        if (place < m_Places.size() && m_Places[place].first.size() == length &&
            std::memcmp(m_Places[place].first.data(), name, length) == 0)
            return m_Places[place].second;
        const long field = LookUp(name, length);
        if (place < m_Places.size())
            m_Places[place] = {std::string(name, length), field};
        else if (place == m_Places.size() && place < kMaxPlaces)
            m_Places.emplace_back(std::string(name, length), field);
        return field;
    }
    // A top-level member's field: its name alone.
    long TopLevelOf(const char* name, size_t length) const
    {
        const auto found = m_ByKey.find(LowerAscii(std::string(name, length)));
        return found == m_ByKey.end() ? -1 : static_cast<long>(found->second);
    }
    bool IsRowVer(long field) const { return field >= 0 && field == m_RowVerField; }

private:
    long LookUp(const char* name, size_t length)
    {
        m_Key = m_Prefix;
        m_Key.append(name, length);
        for (size_t i = m_Prefix.size(); i < m_Key.size(); ++i)
            if (m_Key[i] >= 'A' && m_Key[i] <= 'Z')
                m_Key[i] = static_cast<char>(m_Key[i] - 'A' + 'a');
        const auto found = m_ByKey.find(m_Key);
        return found == m_ByKey.end() ? -1 : static_cast<long>(found->second);
    }

    std::unordered_map<std::string, size_t> m_ByKey;
    std::string m_Prefix;
    std::string m_Key;
    static constexpr size_t kMaxPlaces = 256;
    std::vector<std::pair<std::string, long>> m_Places;
    size_t m_Place = 0;
    long m_RowVerField = -1;
};

}  // namespace

// Writes rows of array elements: each row starts from the top-level values
// (the record's own values are set aside, the row's copies put in their
// place and freed after the row) and takes the element's members by key,
// letter case ignored. A WString field's text that is well-formed UTF-8 is
// bound as it is, from the parsed answer, instead of through a wide
// payload: a long text is then held once by the parsed answer and once by
// SQLite's row, not also as UTF-16 and its copies.
class CJsonToSQLiteConverter::RowWriter {
public:
    RowWriter(CJsonToSQLiteConverter* owner, _SchemeDataRecord* record)
        : m_Owner(owner), m_Record(record), m_Fields(record)
    {
        m_TopLevel.resize(record->m_Fields.size());
        for (size_t i = 0; i < m_TopLevel.size(); ++i)
            m_TopLevel[i] = record->m_Fields[i]->m_Value;
        m_TopTexts.resize(record->m_Fields.size());
        m_RowTexts.resize(record->m_Fields.size());
        m_RowScalars.resize(record->m_Fields.size());
        m_Dates.resize(record->m_Fields.size());
    }
    ~RowWriter()
    {
        if (m_InRow)
            Restore();  // a row cut short by a parse error
        for (size_t i = 0; i < m_TopLevel.size(); ++i)
            m_Record->m_Fields[i]->m_Value = m_TopLevel[i];
    }
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // A top-level member of an object answer, before any row: the value
    // every row starts from. The text must outlive the writer.
    void SetTopLevel(const char* name, size_t length, const rapidjson::Value& value)
    {
        CheckLength(value);
        const long found = m_Fields.TopLevelOf(name, length);
        if (found < 0 || value.IsNull())
            return;
        const auto i = static_cast<size_t>(found);
        _DataRecord* field = m_Record->m_Fields[i];
        field->m_Value = m_TopLevel[i];
        if (TakeText(field, value, m_TopTexts[i]))
            FreeValuePayload(field->m_Value, field->m_Type), field->m_Value = nullptr;
        else
            SetFieldValue(value, field);
        m_TopLevel[i] = field->m_Value;
    }

    int32_t Write(const rapidjson::Value& element)
    {
        Begin();
        if (element.IsObject())
            for (auto it = element.MemberBegin(); it != element.MemberEnd(); ++it)
                Set(FieldOf(it->name.GetString(), it->name.GetStringLength()), it->value);
        return Finish();
    }

    // One row in three steps: its start, each member, its end.
    void Begin()
    {
        m_InRow = true;
        m_Nested = false;
        m_RowVer.Begin();
        m_Fields.BeginRow();
        auto& fields = m_Record->m_Fields;
        for (size_t i = 0; i < fields.size(); ++i) {
            void* copy = nullptr;
            MakeValuePayload(m_TopLevel[i], copy, fields[i]->m_Type);
            fields[i]->m_Value = copy;
        }
        m_RowTexts = m_TopTexts;
    }
    // The field of a member name; -1 when none takes it.
    long FieldOf(const char* name, size_t length) { return m_Fields.FieldOf(name, length); }
    // The text of a string value must stay where it is until Finish.
    void Set(long field, const rapidjson::Value& value)
    {
        if (m_Fields.IsRowVer(field)) {
            m_RowVer.Take(value);
            m_Owner->m_OddRowVer = m_Owner->m_OddRowVer || m_RowVer.Odd();
        }
        if (field < 0 || value.IsNull())
            return;
        CheckLength(value);
        m_Nested = m_Nested || value.IsObject() || value.IsArray();
        const auto i = static_cast<size_t>(field);
        _DataRecord* target = m_Record->m_Fields[i];
        if (IsScalarType(target->m_Type)) {
            // in place of the row's copy of a top-level value
            FreeValuePayload(target->m_Value, target->m_Type);
            target->m_Value = nullptr;
            m_RowTexts[i].reset();
            m_RowScalars[i] = ScalarOf(value, target->m_Type, &m_Dates[i]);
            return;
        }
        if (TakeText(target, value, m_RowTexts[i])) {
            FreeValuePayload(target->m_Value, target->m_Type);
            target->m_Value = nullptr;
        } else {
            SetFieldValue(value, target);
        }
    }
    int32_t Finish()
    {
        int32_t written = 0;
        if (m_RowVer.Odd() && m_Owner->m_SkipOddRowVers) {
            ++m_Owner->m_OddRows;
            Restore();
            return 0;
        }
        try {
            written = m_Owner->WriteRow(m_Record, &m_RowTexts, &m_RowScalars);
            if (written > 0 && m_Nested)
                m_Owner->NoteNestedRow(m_Record, &m_RowScalars);
            if (written > 0 && m_RowVer.Null())
                ++m_Owner->m_NullRowVerRows;
        } catch (...) {
            Restore();
            throw;
        }
        Restore();
        return written;
    }

private:
    void CheckLength(const rapidjson::Value& value) const
    {
        if (m_Owner->m_ScratchInMemory && value.IsString() && value.GetStringLength() > kMaxTextInMemory)
            throw LongTextInMemory{};
    }

    // Keeps a WString field's well-formed UTF-8 text in place of a payload;
    // any other value clears a text kept before. An empty text is no value,
    // as it gives no payload.
    static bool TakeText(const _DataRecord* field, const rapidjson::Value& value, std::optional<std::string_view>& text)
    {
        if (field->m_Type == eValueType::WString && value.IsString() && value.GetStringLength() > 0 &&
            IsStrictUtf8(value.GetString(), value.GetStringLength())) {
            text = std::string_view(value.GetString(), value.GetStringLength());
            return true;
        }
        text.reset();
        return false;
    }

    void Restore()
    {
        m_InRow = false;
        for (size_t i = 0; i < m_TopLevel.size(); ++i) {
            FreeValuePayload(m_Record->m_Fields[i]->m_Value, m_Record->m_Fields[i]->m_Type);
            m_Record->m_Fields[i]->m_Value = m_TopLevel[i];
        }
        for (auto& text : m_RowTexts)
            text.reset();
        for (auto& scalar : m_RowScalars)
            scalar.reset();
    }

    CJsonToSQLiteConverter* m_Owner;
    _SchemeDataRecord* m_Record;
    RowFields m_Fields;
    std::vector<void*> m_TopLevel;
    FieldTexts m_TopTexts;
    FieldTexts m_RowTexts;
    FieldScalars m_RowScalars;
    std::vector<DateCache> m_Dates;
    bool m_InRow = false;
    bool m_Nested = false;  // a member of the row is an object or an array
    RowVerOfRow m_RowVer;
};

// The answer as the reader's input in its "in place" mode, with the answer
// itself left untouched. A string without escapes is handed on where it
// stands in the answer; any other is written, unescaped, into a buffer of
// the stream's own and handed on from there. Either way the text stays
// where it is while its row is written (the row writer binds it from
// there), and no copy of the answer's long texts is made. The buffer is
// reserved at the answer's size, which no unescaped text exceeds, so it
// never moves; only the part written to takes memory, and with Rewind the
// next texts are written from its beginning again.
class CJsonToSQLiteConverter::AnswerStream {
public:
    using Ch = char;

    explicit AnswerStream(const std::string& answer)
        : m_Begin(answer.data()), m_At(answer.data()), m_End(answer.data() + answer.size()),
          m_Capacity(answer.size() + 1), m_Buffer(new char[m_Capacity])
    {
    }

    Ch Peek() const { return m_At < m_End ? *m_At : '\0'; }
    Ch Take() { return m_At < m_End ? *m_At++ : '\0'; }
    size_t Tell() const { return static_cast<size_t>(m_At - m_Begin); }
    // Called after a string's opening quote. The characters up to the first
    // quote, backslash or control character are taken here at once, as the
    // reader would take them one by one; the reader goes on from there.
    Ch* PutBegin()
    {
        const char* stop = m_At + PlainRun(m_At, static_cast<size_t>(m_End - m_At));
        if (stop < m_End && *stop == '"') {
            m_Plain = true;
            m_PlainLength = static_cast<size_t>(stop - m_At);
            const char* text = m_At;
            m_At = stop;
            // Never written through while the string is plain.
            return const_cast<char*>(text);
        }
        m_Plain = false;
        m_PlainLength = 0;
        Ch* head = m_Buffer.get() + m_Written;
        if (stop < m_End && *stop == '\\') {
            // An escape comes: the part before it is written ahead.
            const auto run = std::min(static_cast<size_t>(stop - m_At), m_Capacity - m_Written);
            std::memcpy(head, m_At, run);
            m_Written += run;
            m_At += run;
            return head;
        }
        // A control character or the end: the reader reports it where it is.
        const auto* quote = static_cast<const char*>(std::memchr(m_At, '"', static_cast<size_t>(m_End - m_At)));
        m_Plain = quote && !std::memchr(m_At, '\\', static_cast<size_t>(quote - m_At));
        return m_Plain ? const_cast<char*>(m_At) : head;
    }
    void Put(Ch c)
    {
        if (m_Plain)
            ++m_PlainLength;
        else if (m_Written < m_Capacity)
            m_Buffer[m_Written++] = c;
    }
    // The characters put since begin, the closing zero included.
    size_t PutEnd(Ch* begin) { return m_Plain ? m_PlainLength : m_Written - static_cast<size_t>(begin - m_Buffer.get()); }
    void Flush() {}
    // The strings written so far are no longer needed.
    void Rewind() { m_Written = 0; }

private:
    const char* m_Begin;
    const char* m_At;
    const char* m_End;
    size_t m_Capacity;
    std::unique_ptr<char[]> m_Buffer;
    size_t m_Written = 0;
    bool m_Plain = false;
    size_t m_PlainLength = 0;
};

namespace {

// Reads an answer that is one array and hands each object element's
// members to the row writer as they come; the reader checks the whole text.
// Texts of the reader stay valid until the next row starts.
// Elements that are no objects give no row and are only counted.
template <typename Writer>
class RowHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RowHandler<Writer>> {
public:
    RowHandler(std::function<Writer&()> writer, std::function<void()> rowStarts)
        : m_Writer(std::move(writer)), m_RowStarts(std::move(rowStarts))
    {
    }

    bool Null() { return Scalar(rapidjson::Value()); }
    bool Bool(bool b) { return Scalar(rapidjson::Value(b)); }
    bool Int(int i) { return Scalar(rapidjson::Value(i)); }
    bool Uint(unsigned u) { return Scalar(rapidjson::Value(u)); }
    bool Int64(int64_t i) { return Scalar(rapidjson::Value(i)); }
    bool Uint64(uint64_t u) { return Scalar(rapidjson::Value(u)); }
    bool Double(double d) { return Scalar(rapidjson::Value(d)); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        return Scalar(rapidjson::Value(rapidjson::StringRef(text, length)));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        if (m_Depth == 2 && m_InRow)
            m_Field = m_Writer().FieldOf(text, length);
        return true;
    }
    bool StartObject() { return Open(rapidjson::kObjectType); }
    bool EndObject(rapidjson::SizeType)
    {
        if (--m_Depth == 1) {
            ++m_Elements;
            m_InRow = false;
            m_Rows += m_Writer().Finish();
        }
        return true;
    }
    bool StartArray() { return Open(rapidjson::kArrayType); }
    bool EndArray(rapidjson::SizeType)
    {
        if (--m_Depth == 1)
            ++m_Elements;
        return true;
    }

    size_t Elements() const { return m_Elements; }
    int32_t Rows() const { return m_Rows; }

private:
    bool Scalar(const rapidjson::Value& value)
    {
        if (m_Depth == 1)
            ++m_Elements;
        else if (m_Depth == 2 && m_InRow)
            m_Writer().Set(m_Field, value);
        return true;
    }
    bool Open(rapidjson::Type type)
    {
        if (m_Depth == 1 && type == rapidjson::kObjectType) {
            m_RowStarts();
            m_Writer().Begin();
            m_InRow = true;
            m_Field = -1;
        } else if (m_Depth == 2 && m_InRow)
            m_Writer().Set(m_Field, rapidjson::Value(type));  // a nested value counts by its type only
        ++m_Depth;
        return true;
    }

    std::function<Writer&()> m_Writer;
    std::function<void()> m_RowStarts;
    int m_Depth = 0;
    long m_Field = -1;
    bool m_InRow = false;
    size_t m_Elements = 0;
    int32_t m_Rows = 0;
};

// Reads what each row of an array answer says of its row version, member
// by member through the row writer's own reading (RowFields, RowVerOfRow),
// and writes nothing: a row whose "RowVer" is no row version a page can
// follow is left out, as the refresh leaves it out; a row whose "RowVer" is
// null is stored without one and counts for no row version.
class RowVerReader {
public:
    explicit RowVerReader(const CJsonToSQLiteConverter::_SchemeDataRecord* record) : m_Fields(record) {}

    void Begin()
    {
        m_RowVer.Begin();
        m_Fields.BeginRow();
    }
    long FieldOf(const char* name, size_t length) { return m_Fields.FieldOf(name, length); }
    void Set(long field, const rapidjson::Value& value)
    {
        if (m_Fields.IsRowVer(field))
            m_RowVer.Take(value);
    }
    int32_t Finish()
    {
        if (m_RowVer.Odd())
            return 0;
        m_MaxRowVer = std::max(m_MaxRowVer, m_RowVer.Number());
        return 1;
    }

    int64_t MaxRowVer() const { return m_MaxRowVer; }

private:
    RowFields m_Fields;
    RowVerOfRow m_RowVer;
    int64_t m_MaxRowVer = -1;
};

}  // namespace

bool CJsonToSQLiteConverter::ScanRowVers(const _SchemeDataRecord* record, const std::string& answer,
                                         RowVerScan& scan)
{
    scan = RowVerScan();
    const size_t first = answer.find_first_not_of(" \t\r\n");
    if (!record || record->m_IsResultBinary || first == std::string::npos || answer[first] != '[' ||
        answer.find('\0') != std::string::npos)
        return false;
    RowVerReader reader(record);
    AnswerStream stream(answer);
    RowHandler<RowVerReader> handler([&reader]() -> RowVerReader& { return reader; }, [&stream] { stream.Rewind(); });
    if (!ReadJsonEvents<rapidjson::kParseInsituFlag>(stream, handler).empty())
        return false;
    scan.rows = static_cast<size_t>(handler.Rows());
    scan.maxRowVer = reader.MaxRowVer();
    return true;
}

bool CJsonToSQLiteConverter::StreamArrayAnswer(const rapidjson::Document& scheme, const std::string& answer, bool& empty)
{
    bool result = true;
    if (!Guarded([&] { WriteWithScratchRetry([&] { result = StreamArrayAnswerOnce(scheme, answer, empty); }); }))
        result = false;
    if (!result)
        ClearRefused();  // the answer failed whole
    return result;
}

bool CJsonToSQLiteConverter::StreamArrayAnswerOnce(const rapidjson::Document& scheme, const std::string& answer,
                                                   bool& empty)
{
    // The scratch table is recreated at the first element, inside a
    // savepoint that a parse error further on rolls back: a malformed answer
    // leaves the database as it was. The connection's writer lock keeps
    // other threads' writes out of the savepoint.
    std::lock_guard<std::recursive_timed_mutex> lock(m_DataBase->WriterLock());
    _SchemeDataRecord* record = new _SchemeDataRecord;
    ReadScheme(scheme, record);
    std::unique_ptr<RowWriter> writer;
    bool opened = false;
    AnswerStream stream(answer);
    RowHandler<RowWriter> handler(
        [&]() -> RowWriter& {
            if (!opened) {
                m_DataBase->exec("savepoint kv_answer_rows;");
                opened = true;
                RecreateTmpTable(record);
                writer = std::make_unique<RowWriter>(this, record);
            }
            return *writer;
        },
        [&] { stream.Rewind(); });
    std::string error;
    try {
        error = ReadJsonEvents<rapidjson::kParseInsituFlag>(stream, handler);
    } catch (const LongTextInMemory&) {
        // Nothing of this attempt stays; it is made again.
        writer.reset();
        ClearStatements();
        if (opened) {
            m_DataBase->exec("rollback to kv_answer_rows;");
            m_DataBase->exec("release kv_answer_rows;");
        }
        FreeSchemeRecord(record);
        throw;
    } catch (...) {
        writer.reset();
        ClearStatements();
        try {
            if (opened)
                m_DataBase->exec("release kv_answer_rows;");
        } catch (const SQLite::ExceptionThrow&) {
            // A full disk may have rolled the transaction back, savepoint
            // and all: the first failure is the one to tell.
        }
        FreeSchemeRecord(record);
        throw;
    }
    writer.reset();
    ClearStatements();
    if (!error.empty()) {
        if (opened) {
            m_DataBase->exec("rollback to kv_answer_rows;");
            m_DataBase->exec("release kv_answer_rows;");
        }
        m_RowsWritten = 0;
        m_NullRowVerRows = 0;
        ClearRefused();  // nothing of the answer stays
        FreeSchemeRecord(record);
        Fail(error);
        CLogger::Error(m_LastError);
        return false;
    }
    m_RowsWritten = handler.Rows();
    if (opened)
        m_DataBase->exec("release kv_answer_rows;");
    else if (handler.Elements() > 0) {
        // Only elements that are no objects: the table is recreated and
        // nothing is written.
        RecreateTmpTable(record);
    }
    empty = handler.Elements() == 0;
    FreeSchemeRecord(record);
    return true;
}

bool CJsonToSQLiteConverter::WriteDocumentAnswer(const rapidjson::Document& scheme, const std::string& answer,
                                                 bool& empty, const _DataRecord* indexRecord)
{
    // The document's strings stay in the answer and the stream's buffer.
    AnswerStream stream(answer);
    rapidjson::Document document;
    const std::string error = ParseJsonStream<rapidjson::kParseInsituFlag>(document, stream);
    if (!error.empty()) {
        Fail(error);
        CLogger::Error(m_LastError);
        return false;
    }
    if (document.IsNull() || (document.IsObject() && document.MemberCount() == 0) ||
        (document.IsArray() && document.Empty())) {
        empty = true;
        return true;
    }

    _SchemeDataRecord* record = new _SchemeDataRecord;
    // A failure of the database itself leaves through Guarded: the record
    // goes with it.
    struct RecordGuard {
        CJsonToSQLiteConverter& self;
        _SchemeDataRecord* record;
        ~RecordGuard()
        {
            self.ClearStatements();
            self.FreeSchemeRecord(record);
        }
    } guard{*this, record};
    const bool result = Guarded([&] {
        ReadScheme(scheme, record);
        WriteWithScratchRetry([&] {
            RecreateTmpTable(record);
            if (record->m_IsResultBinary) {
                if (document.IsString())
                    m_RowsWritten = WriteBinaryRow(record, document.GetString(), document.GetStringLength(), indexRecord);
                else
                    empty = true;  // no Base64 text: no document
                empty = empty || m_EmptyDocument;
                return;
            }
            // The document outlives the writer: texts are bound from it.
            RowWriter writer(this, record);
            if (document.IsObject())
                for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it)
                    writer.SetTopLevel(it->name.GetString(), it->name.GetStringLength(), it->value);
            const rapidjson::Value* rows = nullptr;
            if (!record->m_ArrayName.empty() && document.IsObject() && document.HasMember(record->m_ArrayName.c_str()))
                rows = &document[record->m_ArrayName.c_str()];
            else if (document.IsArray())
                rows = &document;
            if (!rows) {
                writer.Begin();
                m_RowsWritten = writer.Finish();
            } else if (!rows->IsArray() || rows->Empty()) {
                empty = true;
            } else {
                for (const auto& element : rows->GetArray())
                    m_RowsWritten += writer.Write(element);
            }
        });
    });
    if (!result)
        ClearRefused();  // the answer failed whole
    return result;
}

