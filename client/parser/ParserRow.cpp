#include "parser/ParserRow.h"

#include <charconv>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "shared/TextConv.h"

namespace {

using JsonValue = rapidjson::Value;
using JsonAllocator = rapidjson::Document::AllocatorType;

bool IsAsciiBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The bytes of the no-break space in the ANSI code page (empty when the page
// has none that is safe to look for).
std::string_view NoBreakSpace()
{
    thread_local unsigned cachedPage = 0;
    thread_local std::string_view cached;
    const unsigned page = GetAnsiCodePage();
    if (page != cachedPage || page == 0) {
        cachedPage = page;
        cached = page == 65001 ? "\xC2\xA0" : page == 866 ? "\xFF" : IsSingleByteCodePage(page) ? "\xA0" : "";
    }
    return cached;
}

// Length of the blank (an ASCII blank or a no-break space) at p, 0 when none.
size_t BlankAt(const char* p, const char* end, std::string_view nbsp)
{
    if (p >= end)
        return 0;
    if (IsAsciiBlank(*p))
        return 1;
    if (!nbsp.empty() && static_cast<size_t>(end - p) >= nbsp.size() && std::memcmp(p, nbsp.data(), nbsp.size()) == 0)
        return nbsp.size();
    return 0;
}

// Length of what parts groups of digits at p (a blank or a no-break
// space), 0 when none.
size_t GroupSeparatorAt(const char* p, const char* end, std::string_view nbsp)
{
    if (p >= end)
        return 0;
    if (*p == ' ')
        return 1;
    if (!nbsp.empty() && static_cast<size_t>(end - p) >= nbsp.size() && std::memcmp(p, nbsp.data(), nbsp.size()) == 0)
        return nbsp.size();
    return 0;
}

// The text without the blanks around it.
std::string_view Trimmed(const std::string& text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    if (p == end || (!IsAsciiBlank(*p) && !IsAsciiBlank(end[-1]) && static_cast<unsigned char>(*p) < 0x80 &&
                     static_cast<unsigned char>(end[-1]) < 0x80))
        return {p, text.size()};
    const std::string_view nbsp = NoBreakSpace();
    for (size_t n; (n = BlankAt(p, end, nbsp)) != 0;)
        p += n;
    while (end > p) {
        if (IsAsciiBlank(end[-1])) {
            --end;
        } else if (!nbsp.empty() && static_cast<size_t>(end - p) >= nbsp.size() &&
                   std::memcmp(end - nbsp.size(), nbsp.data(), nbsp.size()) == 0) {
            end -= nbsp.size();
        } else {
            break;
        }
    }
    return {p, static_cast<size_t>(end - p)};
}

// A number written as people write it, in the form the C library reads:
// an optional sign; digits, either all together or in groups of three
// after the first (of one to three) with one blank or no-break space between
// groups ("1 301"); then optionally "," or "." and the fraction's digits;
// for a decimal also an exponent ("1,5e3"). `out` gets "[-]digits[.digits][e[-]digits]".
// False when the whole text is no such number. `fractionNonZero` tells that
// a fraction other than zeros was written.
bool NormalizeNumber(std::string_view text, bool decimal, std::string& out, bool& fractionNonZero)
{
    out.clear();
    fractionNonZero = false;
    const char* p = text.data();
    const char* end = p + text.size();
    if (p < end && (*p == '+' || *p == '-')) {
        if (*p == '-')
            out.push_back('-');
        ++p;
    }
    const std::string_view nbsp = NoBreakSpace();
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // The integer part.
    size_t digits = 0;
    size_t group = 0;      // digits of the current group
    bool grouped = false;  // a separator came
    while (p < end) {
        if (isDigit(*p)) {
            out.push_back(*p++);
            ++digits;
            ++group;
            continue;
        }
        const size_t blank = GroupSeparatorAt(p, end, nbsp);
        if (blank == 0)
            break;
        // A separator stands between groups: three digits after it, and a
        // first group of one to three before the first separator.
        if (group == 0 || (grouped ? group != 3 : group > 3))
            return false;
        p += blank;
        grouped = true;
        group = 0;
    }
    if (grouped && group != 3)
        return false;
    size_t fraction = 0;
    if (p < end && (*p == ',' || *p == '.')) {
        ++p;
        out.push_back('.');
        for (; p < end && isDigit(*p); ++p, ++fraction) {
            out.push_back(*p);
            if (*p != '0')
                fractionNonZero = true;
        }
    }
    if (digits == 0 && fraction == 0)
        return false;
    if (decimal && p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        out.push_back('e');
        if (p < end && (*p == '+' || *p == '-')) {
            if (*p == '-')
                out.push_back('-');
            ++p;
        }
        size_t exponent = 0;
        for (; p < end && isDigit(*p); ++p, ++exponent)
            out.push_back(*p);
        if (exponent == 0)
            return false;
    }
    return p == end;
}

// Passes a leading "+"; false when another sign follows it.
bool SkipPlus(std::string_view& t)
{
    if (t.front() != '+')
        return true;
    t.remove_prefix(1);
    return t.empty() || (t.front() != '+' && t.front() != '-');
}

enum class NumberStart { Empty, Digits, Bad };

// The text of a number without the blanks around it and a leading "+":
// Empty for nothing (or only blanks), Bad for another sign after the "+".
NumberStart NumberText(const std::string& text, std::string_view& t)
{
    t = Trimmed(text);
    if (t.empty())
        return NumberStart::Empty;
    return SkipPlus(t) ? NumberStart::Digits : NumberStart::Bad;
}

// An integer kind: the text read whole, a fraction of zeros allowed ("3,00"),
// within the kind's range. An empty text (or only blanks) gives 0.
template <class T>
bool ReadInteger(const std::string& text, T& value)
{
    value = 0;
    std::string_view t;
    if (const NumberStart start = NumberText(text, t); start != NumberStart::Digits)
        return start == NumberStart::Empty;
    {
        // The usual case: digits alone.
        auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
        if (ec == std::errc() && ptr == t.data() + t.size())
            return true;
        if (ec == std::errc::result_out_of_range)
            return false;
    }
    thread_local std::string normal;
    bool fractionNonZero = false;
    if (!NormalizeNumber(t, false, normal, fractionNonZero) || fractionNonZero)
        return false;
    const size_t point = normal.find('.');
    const char* stop = normal.data() + (point == std::string::npos ? normal.size() : point);
    // "-" before digits that are all zeros is read by the signed kinds only.
    auto [ptr, ec] = std::from_chars(normal.data(), stop, value);
    return ec == std::errc() && ptr == stop;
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

// A decimal: "," or "." as the decimal mark, digit groups as NormalizeNumber
// takes them, a finite value. An empty text (or only blanks) gives 0.
bool ReadDecimal(const std::string& text, double& value)
{
    value = 0;
    std::string_view t;
    if (const NumberStart start = NumberText(text, t); start != NumberStart::Digits)
        return start == NumberStart::Empty;
    if (PlainDecimal(t.data(), t.data() + t.size(), value))
        return true;
    thread_local std::string normal;
    bool fractionNonZero = false;
    if (!NormalizeNumber(t, true, normal, fractionNonZero))
        return false;
    const char* end = normal.data() + normal.size();
    auto [ptr, ec] = std::from_chars(normal.data(), end, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Too large is no value; too small is read as the C library reads it.
        value = std::strtod(normal.c_str(), nullptr);
        return std::isfinite(value);
    }
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

bool ReadFloat(const std::string& text, float& value)
{
    double v = 0;
    if (!ReadDecimal(text, v))
        return false;
    value = static_cast<float>(v);
    return std::isfinite(value);
}

template <class T>
void* NewScalar(T value)
{
    void* p = ::operator new(sizeof(T));
    std::memcpy(p, &value, sizeof(T));
    return p;
}

using TimeReader = int64_t (*)(const std::string&, DateTimeFields*);

// The text ends with a blank and a time of day whose hour has one digit
// ("… 0:00:00").
bool HasOneDigitHour(std::string_view t)
{
    auto digit = [&](size_t back) { return t[t.size() - back] >= '0' && t[t.size() - back] <= '9'; };
    return t.size() > 8 && t[t.size() - 8] == ' ' && digit(7) && t[t.size() - 6] == ':' && digit(5) && digit(4) &&
           t[t.size() - 3] == ':' && digit(2) && digit(1);
}

// Whether a date text (blanks around it left out) is one of the spellings
// exporters give a date they do not have: nothing but blanks and the
// separators of the shapes ("  .  .    ", the empty date of DOS-era tools),
// digits that are all zeros, at least a date's eight ("00.00.0000",
// "0000-00-00 00:00:00"; a time of day such as "00:00:00.000" is none), or
// midnight of the first day of year 1 ("01.01.0001", "0001-01-01", the empty
// date of other systems; 1C's "01.01.0001 0:00:00" too). Such a text is a blank date, no date that cannot be
// read.
bool IsNoDateText(std::string_view t)
{
    size_t zeros = 0;
    bool other = false;
    for (const char c : t) {
        if (c == '0')
            ++zeros;
        else if (c != ' ' && c != '\t' && c != '.' && c != '/' && c != '-' && c != ':') {
            other = true;
            break;
        }
    }
    if (!other) {
        if (zeros == 0)
            return true;
        if (zeros < 8)
            return false;
        // Midnight written with its milliseconds ("00:00:00.000") is a
        // clock reading, no missing date.
        DateTimeFields f;
        ParseTimeString(std::string(t), &f);
        return !f.matched;
    }
    if (t.find("0001") == std::string_view::npos)
        return false;
    std::string text(t);
    for (TimeReader reader : {ParseDateString, ParseDateTimeString}) {
        DateTimeFields f;
        reader(text, &f);
        if (!f.matched && reader == ParseDateTimeString && HasOneDigitHour(text)) {
            // 1C writes its empty date with the hour in one digit
            // ("01.01.0001 0:00:00"): read so for this spelling only, a
            // real date written so is not read.
            text.insert(text.size() - 7, 1, '0');
            reader(text, &f);
        }
        if (f.matched)
            return f.year == 1 && f.month == 1 && f.day == 1 && f.hour == 0 && f.minute == 0 && f.second == 0 &&
                   f.millisecond == 0;
    }
    return false;
}

// The time value of a date or time text: the first reader that matches the
// text (blanks around it left out) decides; `c` may be null. False when none
// matches, when a field lies outside its natural range (a 31 February, a
// month 13, an hour 24: the readers would carry it into another day, which
// is not the value the source holds), or when the date lies outside what a
// time value holds; an empty text or a no-date spelling
// (IsNoDateText) gives 0.
bool FirstTime(const std::string& text, TimeReader a, TimeReader b, TimeReader c, int64_t& value)
{
    // Rows of one file repeat the same dates: the last few texts read in
    // this order are remembered (the readers depend on the text alone).
    struct Last {
        TimeReader first = nullptr;
        std::string text;
        int64_t value = 0;
        bool ok = false;
    };
    constexpr int kKept = 8;
    thread_local Last last[3][kKept];
    thread_local int next[3] = {};
    const int order = a == ParseDateTimeString ? 0 : a == ParseTimeString ? 1 : 2;
    for (Last& l : last[order])
        if (l.first == a && l.text == text) {
            value = l.value;
            return l.ok;
        }
    Last& slot = last[order][next[order]];
    next[order] = (next[order] + 1) % kKept;
    const std::string_view trimmed = Trimmed(text);
    const std::string own = trimmed.size() == text.size() ? std::string() : std::string(trimmed);
    const std::string& t = trimmed.size() == text.size() ? text : own;
    int64_t v = 0;
    bool ok = t.empty() || IsNoDateText(t);
    for (auto* reader : {a, b, c}) {
        if (ok || !reader)
            break;
        DateTimeFields fields;
        v = reader(t, &fields);
        // The fields say whether the reader matched: 0 is also a value
        // (midnight of 1970-01-01).
        if (!fields.matched)
            continue;
        // A time of day has no date, which the time reader reports as out
        // of range; it is kept as that time on the first day of 1970, so
        // that it is written back as the time read. Only a time column
        // takes it.
        const bool timeOfDay = reader == ParseTimeString;
        if (timeOfDay)
            v = fields.hour * 3600 + fields.minute * 60 + fields.second;
        ok = DateFieldsInNaturalRange(fields, !timeOfDay) && v >= 0 && v <= kMaxTimeValue;
        break;
    }
    if (!ok)
        v = 0;
    slot.first = a;
    slot.text = text;
    slot.value = v;
    slot.ok = ok;
    value = v;
    return ok;
}

// The readers a date, time or date-and-time column tries, in order (null
// past the last). A date or date-and-time column takes only a reading that
// has a date: the time shapes are no date ("05.12.26" is no time of
// 1970-01-01).
struct TimeReaders {
    TimeReader first, second, third;
};

TimeReaders ReadersOf(eValueType type)
{
    if (type == eValueType::Date)
        return {ParseDateTimeString, ParseDateString, nullptr};
    if (type == eValueType::Time)
        return {ParseTimeString, ParseDateString, ParseDateTimeString};
    return {ParseDateString, ParseDateTimeString, nullptr};
}

bool ReadTime(const std::string& text, eValueType type, int64_t& value)
{
    const TimeReaders r = ReadersOf(type);
    return FirstTime(text, r.first, r.second, r.third, value);
}

bool ReadBool(const std::string& text)
{
    return EqualLatinNoCase(text, "true") || EqualLatinNoCase(text, "yes") || text == "1";
}

// The value of a text in the payload form of its kind; null, with `readable`
// false, when a text that is not empty cannot be read as the kind.
void* ConvertText(const std::string& text, eValueType type, bool& readable)
{
    readable = true;
    switch (type) {
    case eValueType::Integer: {
        int32_t v = 0;
        return (readable = ReadInteger(text, v)) ? NewScalar(v) : nullptr;
    }
    case eValueType::Int64: {
        int64_t v = 0;
        return (readable = ReadInteger(text, v)) ? NewScalar(v) : nullptr;
    }
    case eValueType::UInt64: {
        uint64_t v = 0;
        return (readable = ReadInteger(text, v)) ? NewScalar(v) : nullptr;
    }
    case eValueType::WString:
        return MakeWStringBuffer(AnsiToWide(text));
    case eValueType::String:
        return MakeStringBuffer(text);
    case eValueType::Float: {
        float v = 0;
        return (readable = ReadFloat(text, v)) ? NewScalar(v) : nullptr;
    }
    case eValueType::Double:
    case eValueType::LongDouble: {
        double v = 0;
        return (readable = ReadDecimal(text, v)) ? NewScalar(v) : nullptr;
    }
    case eValueType::Bool:
        return NewScalar<uint8_t>(ReadBool(text) ? 1 : 0);
    case eValueType::Date:
    case eValueType::Time:
    case eValueType::DateTime: {
        int64_t v = 0;
        return (readable = ReadTime(text, type, v)) ? NewScalar(v) : nullptr;
    }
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
    if (!Values[at] && m_set[at]) {
        bool readable = true;
        Values[at] = ConvertText(Texts[at], KindOf(at), readable);
    }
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

    // Null, with `readable` false, for a text its kind cannot read.
    const void* Make(const std::string& text, eValueType type, bool& readable)
    {
        readable = true;
        switch (type) {
        case eValueType::Integer: return (readable = ReadInteger(text, i32)) ? &i32 : nullptr;
        case eValueType::Int64: return (readable = ReadInteger(text, i64)) ? &i64 : nullptr;
        case eValueType::UInt64: return (readable = ReadInteger(text, u64)) ? &u64 : nullptr;
        case eValueType::String: {
            size_t n = std::strlen(text.c_str());
            if (n == 0)
                return nullptr;
            count = static_cast<int32_t>(n + 1);
            buffer.pCount = &count;
            buffer.pData = const_cast<char*>(text.c_str());
            return &buffer;
        }
        case eValueType::Float: return (readable = ReadFloat(text, f)) ? &f : nullptr;
        case eValueType::Double:
        case eValueType::LongDouble: return (readable = ReadDecimal(text, d)) ? &d : nullptr;
        case eValueType::Bool:
            b = ReadBool(text) ? 1 : 0;
            return &b;
        case eValueType::Date:
        case eValueType::Time:
        case eValueType::DateTime: return (readable = ReadTime(text, type, i64)) ? &i64 : nullptr;
        default:
            heap = ConvertText(text, type, readable);
            heapKind = type;
            return heap;
        }
    }
};

// The JSON text of a date, time or date-and-time column's text; false for a
// text the kind cannot read. Rows of one file repeat the same few dates, so
// the last texts written are remembered with their JSON text (both readers
// and writer depend on the text alone).
bool DateTextToJson(const std::string& text, eValueType type, JsonAllocator& a, JsonValue& out)
{
    struct Last {
        eValueType type = eValueType::Last;
        std::string text;
        char json[32] = {};
        int size = 0;
        bool readable = false;
    };
    constexpr int kKept = 8;
    thread_local Last last[kKept];
    thread_local int next = 0;
    for (const Last& l : last)
        if (l.type == type && l.text == text) {
            if (l.readable)
                out = MakeString(l.json, static_cast<size_t>(l.size), a);
            return l.readable;
        }
    int64_t t = 0;
    const bool readable = ReadTime(text, type, t);
    Last& slot = last[next];
    next = (next + 1) % kKept;
    slot.type = type;
    slot.text = text;
    slot.readable = readable;
    slot.size = FormatTimeText(t, type, slot.json);
    if (readable)
        out = MakeString(slot.json, static_cast<size_t>(slot.size), a);
    return readable;
}

// The JSON of a set text in its binding's kind: what MakeJsonValue gives for
// the value made from the text, made without the payload in between.
// `readable` false for a text the kind cannot read (nothing is written).
bool TextToJson(const std::string& text, eValueType type, bool inArray, JsonAllocator& a, JsonValue& out,
                bool& readable)
{
    readable = true;
    // The text read into a value of its kind, handed to `set` when read.
    auto number = [&readable, &text](auto value, auto read, auto set) {
        readable = read(text, value);
        if (readable)
            set(value);
        return readable;
    };
    switch (type) {
    case eValueType::Integer: return number(int32_t{0}, ReadInteger<int32_t>, [&out](int32_t v) { out.SetInt(v); });
    case eValueType::Int64: return number(int64_t{0}, ReadInteger<int64_t>, [&out](int64_t v) { out.SetInt64(v); });
    case eValueType::UInt64:
        return number(uint64_t{0}, ReadInteger<uint64_t>, [&out](uint64_t v) { out.SetUint64(v); });
    case eValueType::String: out = MakeString(text.c_str(), std::strlen(text.c_str()), a); return true;
    case eValueType::Float:
        return number(0.0f, ReadFloat, [&out](float v) { out.SetDouble(static_cast<double>(v)); });
    case eValueType::Double:
    case eValueType::LongDouble: return number(0.0, ReadDecimal, [&out](double v) { out.SetDouble(v); });
    case eValueType::Bool: out.SetBool(ReadBool(text)); return true;
    case eValueType::Date:
    case eValueType::Time:
    case eValueType::DateTime: return readable = DateTextToJson(text, type, a, out);
    default: {
        TransientValue transient;
        const void* value = transient.Make(text, type, readable);
        return readable && MakeJsonValue(value, type, inArray, a, out);
    }
    }
}

bool Fault(size_t i, eRowFault reason, int* column, eRowFault* fault)
{
    if (column)
        *column = static_cast<int>(i);
    if (fault)
        *fault = reason;
    return false;
}

bool IsTimeKind(eValueType type)
{
    return type == eValueType::Date || type == eValueType::Time || type == eValueType::DateTime;
}

bool IsTextKind(eValueType type)
{
    return type == eValueType::String || type == eValueType::WString;
}

const std::string kNoText;

}  // namespace

bool CParserRow::ToJson(rapidjson::Document& document, int* column, eRowFault* fault) const
{
    if (fault)
        *fault = eRowFault::None;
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
        // A blank text is the empty text, required or not; a blank number,
        // date or time holds no value: a required one fails the row, an
        // optional date is no day (left out). An optional number given a
        // blank field is 0, as an empty text reads; one the source never
        // set (an empty last field, a field the line lacks) is missing and
        // written as such (a plain member left out).
        const std::string& text = m_set[i] ? Texts[i] : kNoText;
        const std::string_view trimmed = Trimmed(text);
        const bool timeKind = IsTimeKind(b->DataType);
        const bool blank = trimmed.empty() || (timeKind && IsNoDateText(trimmed));
        if (blank && b->Required && !IsTextKind(b->DataType))
            return Fault(i, eRowFault::BlankRequired, column, fault);
        const bool noTime = blank && timeKind;
        if (noTime && !grouped)
            continue;
        if (!grouped && m_set[i] && !(made && Values[i])) {
            // The usual case: a plain member written straight from its text.
            JsonValue v;
            bool readable = true;
            if (TextToJson(text, b->DataType, false, a, v, readable))
                row.AddMember(MakeString(b->TargetName.data(), b->TargetName.size(), a), v, a);
            else if (!readable)
                return Fault(i, eRowFault::Unreadable, column, fault);
            continue;
        }
        TransientValue transient;
        bool readable = true;
        const void* value = noTime                ? nullptr
                            : made && Values[i]   ? Values[i]
                            : m_set[i]            ? transient.Make(text, b->DataType, readable)
                                                  : nullptr;
        if (!readable)
            return Fault(i, eRowFault::Unreadable, column, fault);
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
    return true;
}

bool DateTextOutOfRange(const std::string& text, eValueType type)
{
    if (!IsTimeKind(type))
        return false;
    const TimeReaders r = ReadersOf(type);
    const std::string t(Trimmed(text));
    for (TimeReader reader : {r.first, r.second, r.third}) {
        if (!reader)
            break;
        DateTimeFields fields;
        const int64_t v = reader(t, &fields);
        if (!fields.matched)
            continue;
        // A two-digit year (DD-Mon-YY, D-Mon-YY: a month's name in at most
        // nine characters) is that year of the first century: those shapes
        // are not named as read, and the message names the shapes instead.
        const bool twoDigitYear = reader == ParseDateString && t.size() <= 9 &&
                                  t.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") !=
                                      std::string::npos;
        return reader != ParseTimeString && !twoDigitYear && DateFieldsInNaturalRange(fields) &&
               (v < 0 || v > kMaxTimeValue);
    }
    return false;
}
