#include "parser/ParserRow.h"

#include <charconv>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shared/TextConv.h"

namespace {

using JsonValue = rapidjson::Value;
using JsonAllocator = rapidjson::Document::AllocatorType;

const char* SkipBlanks(const char* p)
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;
    return p;
}

// atol: leading blanks, optional sign, digits up to the first other
// character; kept within 32 bits.
int32_t ToInt32(const std::string& text)
{
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// atof in the "C" locale whatever the process locale is; 0 when no number.
double ToDouble(const std::string& text)
{
    const char* p = SkipBlanks(text.c_str());
    if (*p == '+')
        ++p;
    const char* end = text.c_str() + text.size();
    double v = 0;
    auto [ptr, ec] = std::from_chars(p, end, v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range)
        return std::strtod(p, nullptr);
    if (ec != std::errc())
        return 0;
    (void)ptr;
    return v;
}

// A plain decimal ("1234,56", "-7", "0.5": digits with at most one point or
// comma inside, nothing else) of at most 15 digits: an exact integer over an
// exact power of ten, so the one rounding of the division gives the value
// the full reader gives. False for any other text.
bool PlainDecimal(const char* p, const char* end, double& value)
{
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = p < end && *p == '-';
    if (negative)
        ++p;
    uint64_t mantissa = 0;
    int digits = 0;
    int fraction = 0;
    bool point = false;
    for (; p < end; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            if (++digits > 15)
                return false;
            mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
            fraction += point;
        } else if ((c == '.' || c == ',') && !point && digits > 0) {
            point = true;
        } else {
            return false;
        }
    }
    if (digits == 0 || (point && fraction == 0))
        return false;
    const double v = static_cast<double>(mantissa) / kPow10[fraction];
    value = negative ? -v : v;
    return true;
}

// A decimal written with a comma ("3,5") is read as with a point. Texts of
// ordinary length are rewritten on the stack, not in a copy of the string.
double ToDecimal(const std::string& text)
{
    {
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f'))
            ++p;
        if (p < end && *p == '+')
            ++p;
        double v = 0;
        if (PlainDecimal(p, end, v))
            return v;
    }
    char buf[64];
    const size_t n = text.size();
    if (n >= sizeof buf) {
        std::string copy = text;
        for (char& c : copy)
            if (c == ',')
                c = '.';
        return ToDouble(copy);
    }
    for (size_t i = 0; i < n; ++i)
        buf[i] = text[i] == ',' ? '.' : text[i];
    buf[n] = '\0';
    const char* p = SkipBlanks(buf);
    if (*p == '+')
        ++p;
    double v = 0;
    auto [ptr, ec] = std::from_chars(p, buf + n, v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range)
        return std::strtod(p, nullptr);
    if (ec != std::errc())
        return 0;
    (void)ptr;
    return v;
}

template <class T>
void* NewScalar(T value)
{
    void* p = ::operator new(sizeof(T));
    std::memcpy(p, &value, sizeof(T));
    return p;
}

// Seconds of the day of a text the time reader recognised: all its shapes
// hold hours, minutes and seconds as two digits at 0, 3 and 6.
int64_t TimeOfDay(const std::string& text)
{
    auto two = [&text](size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    if (text.size() < 8)
        return 0;
    return two(0) * 3600 + two(3) * 60 + two(6);
}

int64_t FirstTime(const std::string& text, int64_t (*a)(const std::string&), int64_t (*b)(const std::string&),
                  int64_t (*c)(const std::string&))
{
    // Rows of one file repeat the same dates: the last few texts read in
    // this order are remembered (the readers depend on the text alone).
    struct Last {
        int64_t (*first)(const std::string&) = nullptr;
        std::string text;
        int64_t value = 0;
    };
    constexpr int kKept = 8;
    thread_local Last last[3][kKept];
    thread_local int next[3] = {};
    const int order = a == ParseDateTimeString ? 0 : a == ParseTimeString ? 1 : 2;
    for (Last& l : last[order])
        if (l.first == a && l.text == text)
            return l.value;
    Last& slot = last[order][next[order]];
    next[order] = (next[order] + 1) % kKept;
    int64_t t = 0;
    for (auto* reader : {a, b, c}) {
        t = reader(text);
        if (t == 0)
            continue;
        // A time of day has no date, which the time reader reports as out
        // of range; it is kept as that time on the first day of 1970, so
        // that it is written back as the time read.
        if (reader == ParseTimeString)
            t = TimeOfDay(text);
        break;
    }
    slot.first = a;
    slot.text = text;
    slot.value = t;
    return t;
}

void* ConvertText(const std::string& text, eValueType type)
{
    switch (type) {
    case eValueType::Integer:
        return NewScalar<int32_t>(ToInt32(text));
    case eValueType::Int64:
        return NewScalar<int64_t>(std::strtoll(text.c_str(), nullptr, 10));
    case eValueType::UInt64:
        return NewScalar<uint64_t>(std::strtoull(text.c_str(), nullptr, 10));
    case eValueType::WString:
        return MakeWStringBuffer(AnsiToWide(text));
    case eValueType::String:
        return MakeStringBuffer(text);
    case eValueType::Float:
        return NewScalar<float>(static_cast<float>(ToDecimal(text)));
    case eValueType::Double:
    case eValueType::LongDouble:
        return NewScalar<double>(ToDecimal(text));
    case eValueType::Bool: {
        uint8_t b = (EqualLatinNoCase(text, "true") || EqualLatinNoCase(text, "yes") || text == "1") ? 1 : 0;
        return NewScalar<uint8_t>(b);
    }
    case eValueType::Date:
        return NewScalar<int64_t>(FirstTime(text, ParseDateTimeString, ParseDateString, ParseTimeString));
    case eValueType::Time:
        return NewScalar<int64_t>(FirstTime(text, ParseTimeString, ParseDateString, ParseDateTimeString));
    case eValueType::DateTime:
        return NewScalar<int64_t>(FirstTime(text, ParseDateString, ParseDateTimeString, ParseTimeString));
    default:
        return nullptr;
    }
}

JsonValue MakeString(const char* s, size_t n, JsonAllocator& a)
{
    return JsonValue(s, static_cast<rapidjson::SizeType>(n), a);
}

// The time value in UTC as "%Y-%m-%d", "%H:%M:%S" or both, as FormatTime
// gives them (empty outside its range), without going through wide text.
// Writes at most 20 characters to `buf` and returns their count.
int FormatTimeText(int64_t t, eValueType type, char* buf)
{
    if (t < 0 || t > kMaxTimeValue)
        return 0;
    int64_t days = t / 86400;
    int64_t secs = t % 86400;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    int64_t z = days + 719468;
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
    int n = 0;
    auto two = [buf, &n](int64_t v) {
        buf[n++] = static_cast<char>('0' + v / 10);
        buf[n++] = static_cast<char>('0' + v % 10);
    };
    if (type != eValueType::Time) {
        buf[n++] = static_cast<char>('0' + y / 1000);
        buf[n++] = static_cast<char>('0' + y / 100 % 10);
        two(y % 100);
        buf[n++] = '-';
        two(m);
        buf[n++] = '-';
        two(d);
    }
    if (type != eValueType::Date) {
        if (n)
            buf[n++] = ' ';
        two(secs / 3600);
        buf[n++] = ':';
        two(secs / 60 % 60);
        buf[n++] = ':';
        two(secs % 60);
    }
    return n;
}

JsonValue FormatTimeValue(const void* payload, eValueType type, JsonAllocator& a)
{
    int64_t t = 0;
    if (payload)
        std::memcpy(&t, payload, sizeof t);
    char buf[32];
    const int n = FormatTimeText(t, type, buf);
    return JsonValue(buf, static_cast<rapidjson::SizeType>(n), a);
}

// The JSON of a value. `inArray`: a missing value is written as the kind's
// zero instead of being left out. Returns false when nothing is written.
bool MakeJsonValue(const void* payload, eValueType type, bool inArray, JsonAllocator& a, JsonValue& out)
{
    bool missing = payload == nullptr;
    switch (type) {
    case eValueType::Integer: {
        if (missing && !inArray)
            return false;
        int32_t v = 0;
        if (!missing)
            std::memcpy(&v, payload, sizeof v);
        out.SetInt(v);
        return true;
    }
    case eValueType::Int64: {
        if (missing && !inArray)
            return false;
        int64_t v = 0;
        if (!missing)
            std::memcpy(&v, payload, sizeof v);
        out.SetInt64(v);
        return true;
    }
    case eValueType::UInt64: {
        if (missing && !inArray)
            return false;
        uint64_t v = 0;
        if (!missing)
            std::memcpy(&v, payload, sizeof v);
        out.SetUint64(v);
        return true;
    }
    case eValueType::WString: {
        std::string s = WideToAnsi(GetValueWString(payload));
        out = MakeString(s.data(), s.size(), a);
        return true;
    }
    case eValueType::String: {
        const auto* b = static_cast<const ValueBuffer*>(payload);
        if (!b || !b->pData || !b->pCount) {
            out.SetString("", 0, a);
            return true;
        }
        const char* s = static_cast<const char*>(b->pData);
        out = MakeString(s, strnlen(s, static_cast<size_t>(*b->pCount)), a);
        return true;
    }
    case eValueType::Float: {
        if (missing && !inArray)
            return false;
        float v = 0;
        if (!missing)
            std::memcpy(&v, payload, sizeof v);
        // JSON has no infinity or NaN: such a value ("1e400", "nan") is
        // written as a missing one, so the rest of the batch stays valid.
        if (!std::isfinite(v)) {
            if (!inArray)
                return false;
            v = 0;
        }
        out.SetDouble(static_cast<double>(v));
        return true;
    }
    case eValueType::Double:
    case eValueType::LongDouble: {
        if (missing && !inArray)
            return false;
        double v = 0;
        if (!missing)
            std::memcpy(&v, payload, sizeof v);
        if (!std::isfinite(v)) {
            if (!inArray)
                return false;
            v = 0;
        }
        out.SetDouble(v);
        return true;
    }
    case eValueType::Bool: {
        if (missing && !inArray)
            return false;
        uint8_t v = 0;
        if (!missing)
            std::memcpy(&v, payload, sizeof v);
        out.SetBool(v != 0);
        return true;
    }
    case eValueType::Date:
    case eValueType::Time:
    case eValueType::DateTime:
        if (missing) {
            out.SetString("", 0, a);
            return true;
        }
        out = FormatTimeValue(payload, type, a);
        return true;
    default:
        return false;
    }
}

struct CParserRowArrayOfValues {
    std::string Name;
    JsonValue Array{rapidjson::kArrayType};

    void PushValue(const void* payload, eValueType type, JsonAllocator& a)
    {
        JsonValue v;
        if (MakeJsonValue(payload, type, true, a, v))
            Array.PushBack(v, a);
    }
};

struct CParserRowArrayOfObjects {
    std::string Name;
    std::vector<JsonValue> Objects;

    void SetMember(int index, const std::string& name, const void* payload, eValueType type, JsonAllocator& a)
    {
        if (index < 0)
            return;
        while (Objects.size() < static_cast<size_t>(index) + 1)
            Objects.emplace_back(rapidjson::kObjectType);
        JsonValue v;
        if (MakeJsonValue(payload, type, false, a, v))
            Objects[static_cast<size_t>(index)].AddMember(MakeString(name.data(), name.size(), a), v, a);
    }
};

template <class Group>
Group& FindGroup(std::vector<std::unique_ptr<Group>>& groups, const std::string& name)
{
    for (auto& g : groups)
        if (EqualLatinNoCase(g->Name, name))
            return *g;
    groups.push_back(std::make_unique<Group>());
    groups.back()->Name = name;
    return *groups.back();
}

}  // namespace

CParserRow::CParserRow(IParserBinder* binder) : Binder(binder)
{
    size_t n = binder ? binder->Columns.size() : 0;
    Texts.resize(n);
    m_set.assign(n, '\0');
}

CParserRow::~CParserRow()
{
    Clear();
}

eValueType CParserRow::KindOf(size_t i) const
{
    return (Binder && i < Binder->Columns.size()) ? Binder->Columns[i]->DataType : eValueType::Last;
}

bool CParserRow::SetValue(int i, const std::string& text)
{
    if (i < 0 || static_cast<size_t>(i) >= Texts.size() || !Binder || static_cast<size_t>(i) >= Binder->Columns.size())
        return false;
    const auto at = static_cast<size_t>(i);
    // The value is made from the text when it is first asked for.
    if (!Values.empty() && Values[at]) {
        FreeValuePayload(Values[at], KindOf(at));
        Values[at] = nullptr;
    }
    Texts[at] = text;
    m_set[at] = 1;
    return true;
}

std::string CParserRow::GetText(int i) const
{
    if (i < 0 || static_cast<size_t>(i) >= Texts.size())
        return {};
    return Texts[static_cast<size_t>(i)];
}

const void* CParserRow::GetValue(int i) const
{
    if (i < 0 || static_cast<size_t>(i) >= Texts.size())
        return nullptr;
    const auto at = static_cast<size_t>(i);
    if (Values.empty())
        Values.assign(Texts.size(), nullptr);
    if (!Values[at] && m_set[at])
        Values[at] = ConvertText(Texts[at], KindOf(at));
    return Values[at];
}

void CParserRow::Clear()
{
    for (size_t i = 0; i < Values.size(); ++i)
        if (Values[i])
            FreeValuePayload(Values[i], KindOf(i));
    Values.clear();
    Texts.clear();
    m_set.clear();
}

namespace {

// A value made on the stack for one JSON write, in the payload form of its
// kind (a text buffer points into the row's own text).
struct TransientValue {
    union {
        int32_t i32;
        int64_t i64;
        uint64_t u64;
        float f;
        double d;
        uint8_t b;
    };
    int32_t count = 0;
    ValueBuffer buffer{};
    void* heap = nullptr;
    eValueType heapKind = eValueType::Last;

    TransientValue() : i64(0) {}
    ~TransientValue() { FreeValuePayload(heap, heapKind); }
    TransientValue(const TransientValue&) = delete;
    TransientValue& operator=(const TransientValue&) = delete;

    const void* Make(const std::string& text, eValueType type)
    {
        switch (type) {
        case eValueType::Integer: i32 = ToInt32(text); return &i32;
        case eValueType::Int64: i64 = std::strtoll(text.c_str(), nullptr, 10); return &i64;
        case eValueType::UInt64: u64 = std::strtoull(text.c_str(), nullptr, 10); return &u64;
        case eValueType::String: {
            size_t n = std::strlen(text.c_str());
            if (n == 0)
                return nullptr;
            count = static_cast<int32_t>(n + 1);
            buffer.pCount = &count;
            buffer.pData = const_cast<char*>(text.c_str());
            return &buffer;
        }
        case eValueType::Float: f = static_cast<float>(ToDecimal(text)); return &f;
        case eValueType::Double:
        case eValueType::LongDouble: d = ToDecimal(text); return &d;
        case eValueType::Bool:
            b = (EqualLatinNoCase(text, "true") || EqualLatinNoCase(text, "yes") || text == "1") ? 1 : 0;
            return &b;
        case eValueType::Date: i64 = FirstTime(text, ParseDateTimeString, ParseDateString, ParseTimeString); return &i64;
        case eValueType::Time: i64 = FirstTime(text, ParseTimeString, ParseDateString, ParseDateTimeString); return &i64;
        case eValueType::DateTime:
            i64 = FirstTime(text, ParseDateString, ParseDateTimeString, ParseTimeString);
            return &i64;
        default:
            heap = ConvertText(text, type);
            heapKind = type;
            return heap;
        }
    }
};

// The JSON text of a date, time or date-and-time column's text. Rows of one
// file repeat the same few dates, so the last texts written are remembered
// with their JSON text (both readers and writer depend on the text alone).
void DateTextToJson(const std::string& text, eValueType type, JsonAllocator& a, JsonValue& out)
{
    struct Last {
        eValueType type = eValueType::Last;
        std::string text;
        char json[32] = {};
        int size = 0;
    };
    constexpr int kKept = 8;
    thread_local Last last[kKept];
    thread_local int next = 0;
    for (const Last& l : last)
        if (l.type == type && l.text == text) {
            out = MakeString(l.json, static_cast<size_t>(l.size), a);
            return;
        }
    int64_t t = 0;
    if (type == eValueType::Date)
        t = FirstTime(text, ParseDateTimeString, ParseDateString, ParseTimeString);
    else if (type == eValueType::Time)
        t = FirstTime(text, ParseTimeString, ParseDateString, ParseDateTimeString);
    else
        t = FirstTime(text, ParseDateString, ParseDateTimeString, ParseTimeString);
    Last& slot = last[next];
    next = (next + 1) % kKept;
    slot.type = type;
    slot.text = text;
    slot.size = FormatTimeText(t, type, slot.json);
    out = MakeString(slot.json, static_cast<size_t>(slot.size), a);
}

// The JSON of a set text in its binding's kind: what MakeJsonValue gives for
// the value made from the text, made without the payload in between.
bool TextToJson(const std::string& text, eValueType type, bool inArray, JsonAllocator& a, JsonValue& out)
{
    switch (type) {
    case eValueType::Integer: out.SetInt(ToInt32(text)); return true;
    case eValueType::Int64: out.SetInt64(std::strtoll(text.c_str(), nullptr, 10)); return true;
    case eValueType::UInt64: out.SetUint64(std::strtoull(text.c_str(), nullptr, 10)); return true;
    case eValueType::String: out = MakeString(text.c_str(), std::strlen(text.c_str()), a); return true;
    case eValueType::Float: {
        float v = static_cast<float>(ToDecimal(text));
        if (!std::isfinite(v)) {
            if (!inArray)
                return false;
            v = 0;
        }
        out.SetDouble(static_cast<double>(v));
        return true;
    }
    case eValueType::Double:
    case eValueType::LongDouble: {
        double v = ToDecimal(text);
        if (!std::isfinite(v)) {
            if (!inArray)
                return false;
            v = 0;
        }
        out.SetDouble(v);
        return true;
    }
    case eValueType::Bool:
        out.SetBool(EqualLatinNoCase(text, "true") || EqualLatinNoCase(text, "yes") || text == "1");
        return true;
    case eValueType::Date:
    case eValueType::Time:
    case eValueType::DateTime: DateTextToJson(text, type, a, out); return true;
    default: {
        TransientValue transient;
        return MakeJsonValue(transient.Make(text, type), type, inArray, a, out);
    }
    }
}

}  // namespace

void CParserRow::ToJson(rapidjson::Document& document) const
{
    auto& a = document.GetAllocator();
    if (!document.IsArray())
        document.SetArray();
    JsonValue row(rapidjson::kObjectType);
    std::vector<std::unique_ptr<CParserRowArrayOfValues>> valueGroups;
    std::vector<std::unique_ptr<CParserRowArrayOfObjects>> objectGroups;
    const bool made = !Values.empty();
    for (size_t i = 0; i < Texts.size() && Binder && i < Binder->Columns.size(); ++i) {
        const IParserBinderOneColumn* b = Binder->Columns[i];
        if (b->TargetName.empty() || b->DataType == eValueType::Last)
            continue;
        const bool grouped = !b->GroupName.empty() && b->GroupType != GroupNone;
        if (!grouped && m_set[i] && !(made && Values[i])) {
            // The usual case: a plain member written straight from its text.
            JsonValue v;
            if (TextToJson(Texts[i], b->DataType, false, a, v))
                row.AddMember(MakeString(b->TargetName.data(), b->TargetName.size(), a), v, a);
            continue;
        }
        TransientValue transient;
        const void* value = made && Values[i] ? Values[i] : m_set[i] ? transient.Make(Texts[i], b->DataType) : nullptr;
        if (grouped) {
            if (b->GroupType == GroupArrayOfValues)
                FindGroup(valueGroups, b->GroupName).PushValue(value, b->DataType, a);
            else if (b->GroupType == GroupArrayOfObjects)
                FindGroup(objectGroups, b->GroupName).SetMember(b->IndexInGroup, b->NameInGroup, value, b->DataType, a);
            continue;
        }
        JsonValue v;
        if (MakeJsonValue(value, b->DataType, false, a, v))
            row.AddMember(MakeString(b->TargetName.data(), b->TargetName.size(), a), v, a);
    }
    for (auto& g : valueGroups)
        row.AddMember(MakeString(g->Name.data(), g->Name.size(), a), g->Array, a);
    for (auto& g : objectGroups) {
        JsonValue array(rapidjson::kArrayType);
        array.Reserve(static_cast<rapidjson::SizeType>(g->Objects.size()), a);
        for (auto& o : g->Objects)
            array.PushBack(o, a);
        row.AddMember(MakeString(g->Name.data(), g->Name.size(), a), array, a);
    }
    document.PushBack(row, a);
}
