/*
 * Turns calendar records and texts into seconds since 1970, and such values back into text. A
 * fixed-shape parser tries its patterns in order: MatchShape checks the text in one pass, fills
 * the fields in a second, and DateFieldsToUtcTime converts them. Every conversion from calendar
 * fields ends in FieldsToTime, which carries oversized fields and applies the range limit. A text
 * like 31.02.2013 therefore parses as a March day, and a caller that wants only real dates passes
 * the matched fields to DateFieldsInNaturalRange. The date and time pattern lists also supply the
 * wording for messages.
 */
#include "shared/DateTime.h"

#include <algorithm>
#include <cwchar>
#include <string_view>
#include <vector>

#include "shared/TextConv.h"
#include "shared/TextTokenizer.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Rounds down where C++ division rounds toward zero: -1 / 12 is 0, but this gives -1, which is
// what borrowing a year for a negative month needs.
int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1-12).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = FloorDiv(year, 400);
    const int64_t yoe = year - era * 400;
    const int64_t mp = (month + 9) % 12;
    // The fraction gives the days before each month counted from March: 0 for March (mp 0), 155 /
    // 5 = 31 for April, 308 / 5 = 61 for May.
    const int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year cycle has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01. For
    // that date era is 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// UTC calendar fields (full year, month from 0) with carrying; -1 outside the
// program's range.
int64_t FieldsToTime(int64_t year, int64_t month0, int64_t day, int64_t hour, int64_t minute, int64_t second) {
    // The year must take its carry before month0 is reduced, as both use the original month. Month
    // -1 becomes December of the year before, month 12 January of the next.
    year += FloorDiv(month0, 12);
    month0 -= FloorDiv(month0, 12) * 12;
    // The day is added as a distance from the first of the month, so day 0 or day 31 of a 30-day
    // month moves into the neighbouring month without a special case.
    const int64_t days = DaysFromCivil(year, month0 + 1, 1) + (day - 1);
    const int64_t value = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    if (value < 0 || value > kMaxTimeValue)
        return -1;
    return value;
}

// ---------------------------------------------------------------------------
// Fixed-shape formats. A shape is written one character a position:
//   Y M D h m s f  a digit of year, month, day, hour, minute, second, millisecond
//   N              a letter of a three-letter month name
//   W              a letter of a three-letter weekday name
//   ~              the sign of a zone offset, '+' or '-'
//   z n            a digit of the zone offset's hours and minutes
//   ?              any character
//   anything else  itself
struct Shape {
    std::string_view pattern;
    // Set it only for patterns that begin with YYYYMMDD, because MatchShape reads the first eight
    // characters as digits when it is true.
    bool dateAtLeast101;  // the first eight digits read as one number >= 101
};

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Gives 1-12, or 0 for an unknown name, in either letter case. The name must hold at least three
// characters, since they are read without a length check.
int MonthFromName(std::string_view name) {
    static constexpr std::string_view kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    char upper[3] = {UpperAscii(name[0]), UpperAscii(name[1]), UpperAscii(name[2])};
    for (int i = 0; i < 12; ++i) {
        if (kMonths[i] == std::string_view(upper, 3))
            return i + 1;
    }
    return 0;
}

bool IsWeekdayName(std::string_view name) {
    static constexpr std::string_view kDays[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    char upper[3] = {UpperAscii(name[0]), UpperAscii(name[1]), UpperAscii(name[2])};
    for (const auto& day : kDays) {
        if (day == std::string_view(upper, 3))
            return true;
    }
    return false;
}

// Tests the text against the shape and on success fills the fields.
bool MatchShape(std::string_view text, std::string_view pattern, bool dateAtLeast101, DateTimeFields& fields) {
    // Equal lengths let one index serve both strings in the loops below, and rule out leading or
    // trailing extra characters.
    if (text.size() != pattern.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char p = pattern[i];
        const char c = text[i];
        switch (p) {
        case 'Y': case 'M': case 'D': case 'h': case 'm': case 's': case 'f': case 'z': case 'n':
            if (!IsDigit(c))
                return false;
            break;
        case 'N':
            if (i + 3 > pattern.size() || MonthFromName(text.substr(i, 3)) == 0)
                return false;
            // With the loop's own increment this steps over all three letters of the name, which
            // were compared as a unit.
            i += 2;
            break;
        case 'W':
            if (i + 3 > pattern.size() || !IsWeekdayName(text.substr(i, 3)))
                return false;
            i += 2;
            break;
        case '~':
            if (c != '+' && c != '-')
                return false;
            break;
        case '?':
            break;
        default:
            if (c != p)
                return false;
        }
    }
    // The smallest date accepted is 00000101, month 1 and day 1 of year 0; 00000100 is refused.
    // The eight characters are known to be digits from the pass above.
    if (dateAtLeast101) {
        uint32_t date = 0;
        for (size_t i = 0; i < 8; ++i)
            date = date * 10 + static_cast<uint32_t>(text[i] - '0');
        if (date < 101)
            return false;
    }

    // The fields are touched only once the whole text has matched, so a shape that fails leaves
    // nothing behind for the next one, and this second pass needs no checks.
    fields = DateTimeFields();
    int zoneHours = 0;
    int zoneMinutes = 0;
    bool zoneNegative = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char p = pattern[i];
        const char c = text[i];
        const auto digit = static_cast<uint16_t>(c - '0');
        switch (p) {
        case 'Y': fields.year = static_cast<uint16_t>(fields.year * 10 + digit); break;
        case 'M': fields.month = static_cast<uint16_t>(fields.month * 10 + digit); break;
        case 'D': fields.day = static_cast<uint16_t>(fields.day * 10 + digit); break;
        case 'h': fields.hour = static_cast<uint16_t>(fields.hour * 10 + digit); break;
        case 'm': fields.minute = static_cast<uint16_t>(fields.minute * 10 + digit); break;
        case 's': fields.second = static_cast<uint16_t>(fields.second * 10 + digit); break;
        case 'f': fields.millisecond = static_cast<uint16_t>(fields.millisecond * 10 + digit); break;
        case 'z': zoneHours = zoneHours * 10 + digit; break;
        case 'n': zoneMinutes = zoneMinutes * 10 + digit; break;
        case '~': zoneNegative = c == '-'; break;
        case 'N':
            fields.month = static_cast<uint16_t>(MonthFromName(text.substr(i, 3)));
            i += 2;
            break;
        case 'W': i += 2; break;
        default: break;
        }
    }
    // "+05:30" gives 330 and "-05:30" gives -330. A shape without zone digits, including those
    // ending in a literal Z, leaves 0.
    const int zone = zoneHours * 60 + zoneMinutes;
    fields.zoneOffset = static_cast<int16_t>(zoneNegative ? -zone : zone);
    fields.matched = true;
    return true;
}

// The RFC 822 form "Wed, 17 Oct 2012 14:59:57 GMT": a fixed part of 26
// characters followed by a zone that sets the length.
bool MatchRfc822(std::string_view text, DateTimeFields& fields) {
    constexpr std::string_view kFixed = "WWW? DD NNN YYYY hh:mm:ss ";
    if (text.size() < kFixed.size())
        return false;
    const std::string_view zone = text.substr(kFixed.size());
    std::string upper;
    for (char c : zone)
        upper += UpperAscii(c);
    // The zone only decides whether the text is accepted. The fixed pattern has no zone positions,
    // so zoneOffset stays 0 and the clock reading is taken as UTC whatever zone is named.
    switch (zone.size()) {
    case 1:  // military letter
        if (upper != "A" && upper != "M" && upper != "N" && upper != "Y")
            return false;
        break;
    case 2:
        if (zone != "UT")
            return false;
        break;
    case 3: {
        static constexpr std::string_view kNames[] = {"GMT", "EST", "EDT", "CST", "CDT",
                                                      "MST", "MDT", "PST", "PDT"};
        bool known = false;
        for (const auto& name : kNames)
            known = known || upper == name;
        if (!known)
            return false;
        break;
    }
    case 5:  // a numeric offset; its characters are not examined
        break;
    default:
        return false;
    }
    return MatchShape(text.substr(0, kFixed.size()), kFixed, false, fields);
}

constexpr Shape kDateShapes[] = {
    {"YYYYMMDD", true},    {"YYYY/MM/DD", false}, {"DD/MM/YYYY", false}, {"YYYY-MM-DD", false},
    {"DD-MM-YYYY", false}, {"DD.MM.YYYY", false}, {"DD-NNN-YY", false},  {"D-NNN-YY", false},
    {"DD-NNN-YYYY", false}, {"D-NNN-YYYY", false},
};

constexpr Shape kTimeShapes[] = {
    {"hh:mm:ss.fff", false}, {"hh:mm:ss", false}, {"hh mm ss fff", false},
    {"hh mm ss", false},     {"hh.mm.ss.fff", false}, {"hh.mm.ss", false},
};

// The RFC 822 form is tried after the common log form, before the dotted
// forms (its index in the list below).
constexpr size_t kRfc822Position = 24;
// kRfc822Position counts the entries ahead of the dotted forms, so a shape inserted before them
// calls for raising it by one to keep the RFC 822 form in its place.
constexpr Shape kDateTimeShapes[] = {
    {"YYYYMMDD hh:mm:ss.fff", true},
    {"YYYY/MM/DD hh:mm:ss.fff", false},
    {"DD/MM/YYYY hh:mm:ss.fff", false},
    {"YYYYMMDD hh:mm:ss", false},
    {"YYYY/MM/DD hh:mm:ss", false},
    {"DD/MM/YYYY hh:mm:ss", false},
    {"YYYY-MM-DD hh:mm:ss.fff", false},
    {"DD-MM-YYYY hh:mm:ss.fff", false},
    {"YYYY-MM-DD hh:mm:ss", false},
    {"DD-MM-YYYY hh:mm:ss", false},
    {"YYYY-MM-DDThh:mm:ss", false},
    {"YYYY-MM-DDThh:mm:ss.fff", false},
    {"YYYYMMDDThh:mm:ss", true},
    {"YYYYMMDDThh:mm:ss?fff", true},
    {"DD-MM-YYYYThh:mm:ss.fff", false},
    {"DD-MM-YYYYThh:mm:ss", false},
    {"YYYYMMDDThhmm", true},
    {"YYYYMMDDThhmmss", true},
    {"YYYYMMDDThhmmssfff", true},
    {"YYYY-MM-DDThh:mm:ssZ", false},
    {"YYYY-MM-DDThh:mm:ss~zz:nn", false},
    {"YYYY-MM-DDThh:mmZ", false},
    {"YYYY-MM-DDThh:mm~zz:nn", false},
    {"DD/NNN/YYYY:hh:mm:ss ~zznn", false},
    {"DD.MM.YYYY hh.mm.ss", false},
    {"DD.MM.YYYY hh:mm:ss", false},
};

// The text is taken as one token: no delimiter, at most one token, runs
// merged. An empty text gives none and so fails every format.
const TextTokenizer& WholeText() {
    static const TextTokenizer tokenizer(std::string_view(), 1, TextTokenizer::kMergeDelimiters);
    return tokenizer;
}

template <size_t N>
int64_t ParseWithShapes(const std::string& text, const Shape (&shapes)[N], size_t rfc822Position,
                        DateTimeFields* matched) {
    DateTimeFields own;
    DateTimeFields& fields = matched ? *matched : own;
    // Cleared before the first return, so a caller's old contents never pass for a match when the
    // text gives no token.
    fields = DateTimeFields();
    const std::vector<std::string_view> tokens = WholeText().Tokenize(text);
    if (tokens.empty())
        return 0;
    const std::string_view token = tokens.front();
    // Runs one step past the list so that an RFC 822 position equal to N would still be tried;
    // kNoRfc822 is the largest size_t and is never reached.
    for (size_t i = 0; i <= N; ++i) {
        if (i == rfc822Position && MatchRfc822(token, fields))
            return DateFieldsToUtcTime(fields);
        // The first match ends the search even if its time is out of range. "17-Oct-12" fits
        // DD-NNN-YY, gives year 12 and returns -1 with `matched` set.
        if (i < N && MatchShape(token, shapes[i].pattern, shapes[i].dateAtLeast101, fields))
            return DateFieldsToUtcTime(fields);
    }
    fields = DateTimeFields();
    return 0;
}

constexpr size_t kNoRfc822 = static_cast<size_t>(-1);

// A shape as the messages write it (see DateShapesText).
std::wstring ShownShape(std::string_view pattern) {
    std::wstring out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        switch (pattern[i]) {
        case 'Y': out += L'Г'; break;
        case 'M': out += L'М'; break;
        case 'D': out += L'Д'; break;
        case 'h': out += L'ч'; break;
        case 'm': out += L'м'; break;
        case 's': out += L'с'; break;
        case 'f': out += L'0'; break;
        // Three pattern letters become one abbreviation, so DD-NNN-YYYY is shown as ДД-Мес-ГГГГ.
        case 'N': out += L"Мес"; i += 2; break;
        // Separators pass through unchanged, and so would the markers W, ~, z, n and ?, which have
        // no wording here; the date and time lists use none of them.
        default: out += static_cast<wchar_t>(pattern[i]);
        }
    }
    return out;
}

// A shape whose year has two digits gives that year of the first century,
// which no time value holds: such a shape is not named as read.
bool TwoDigitYear(std::string_view pattern) {
    return std::count(pattern.begin(), pattern.end(), 'Y') == 2;
}

template <size_t N>
std::wstring ShownShapes(const Shape (&shapes)[N]) {
    std::wstring out;
    for (const Shape& shape : shapes) {
        if (TwoDigitYear(shape.pattern))
            continue;
        if (!out.empty())
            out += L", ";
        out += ShownShape(shape.pattern);
    }
    return out;
}

}  // namespace

std::wstring DateShapesText() { return ShownShapes(kDateShapes); }

std::wstring TimeShapesText() { return ShownShapes(kTimeShapes); }

int64_t MakeUtcTime(const std::tm& record) {
    // tm_year counts from 1900 and is widened before the addition so that it cannot overflow int;
    // tm_mon already counts from 0, as FieldsToTime expects.
    return FieldsToTime(static_cast<int64_t>(record.tm_year) + 1900, record.tm_mon, record.tm_mday, record.tm_hour,
                        record.tm_min, record.tm_sec);
}

int64_t LocalClockTime(int64_t instant) {
    const auto seconds = static_cast<time_t>(instant);
    std::tm record{};
    // In a zone three hours ahead of UTC, instant 0 breaks down to 03:00:00 and comes back as
    // 10800. In a zone behind UTC the same instant falls in 1969 and gives -1.
    if (localtime_r(&seconds, &record) == nullptr)
        return -1;
    return MakeUtcTime(record);
}

std::wstring FormatTime(const int64_t* value, const std::wstring& format, bool local) {
    if (value == nullptr || *value < 0 || *value > kMaxTimeValue)
        return std::wstring();
    // The conditional produces a temporary string in both cases, and binding it to the reference
    // keeps it alive until the function returns.
    const std::wstring& pattern = format.empty() ? std::wstring(L"%d.%m.%Y %H:%M:%S") : format;
    const auto seconds = static_cast<time_t>(*value);
    std::tm record{};
    if (gmtime_r(&seconds, &record) == nullptr)
        return std::wstring();
    if (local && localtime_r(&seconds, &record) == nullptr)
        return std::wstring();
    wchar_t buffer[128];
    const size_t length = std::wcsftime(buffer, 128, pattern.c_str(), &record);
    // wcsftime returns 0 when the text and its terminator do not fit, and the buffer's contents
    // are then unspecified, so it must not be read.
    if (length == 0)
        return std::wstring();
    return std::wstring(buffer, length);
}

std::string FormatTimeA(const int64_t* value, const std::wstring& format, bool local) {
    return WideToAnsi(FormatTime(value, format, local));
}

// The local zone decides the day: three hours ahead of UTC, a value at 22:30 UTC shows the
// following date.
std::wstring FormatDateIso(const int64_t* value) { return FormatTime(value, L"%Y-%m-%d", true); }

int64_t DateFieldsToUtcTime(const DateTimeFields& fields) {
    // Month 0 becomes -1 here and borrows, giving December of the year before; the cast makes the
    // subtraction signed 64-bit.
    return FieldsToTime(fields.year, static_cast<int64_t>(fields.month) - 1, fields.day, fields.hour, fields.minute,
                        fields.second);
}

int64_t ParseDateString(const std::string& text, DateTimeFields* matched) {
    return ParseWithShapes(text, kDateShapes, kNoRfc822, matched);
}

int64_t ParseTimeString(const std::string& text, DateTimeFields* matched) {
    // The time shapes fill no date, and year 0 lies before 1970, so a match returns -1 and a
    // mismatch 0. The time of day itself is to be read from `matched`.
    return ParseWithShapes(text, kTimeShapes, kNoRfc822, matched);
}

int64_t ParseDateTimeString(const std::string& text, DateTimeFields* matched) {
    return ParseWithShapes(text, kDateTimeShapes, kRfc822Position, matched);
}

bool DateFieldsInNaturalRange(const DateTimeFields& fields, bool withDate) {
    // The fields are unsigned, so only upper limits need testing.
    if (fields.hour >= 24 || fields.minute >= 60 || fields.second >= 60)
        return false;
    if (!withDate)
        return true;
    // The month has to be checked before the length is worked out, since DaysFromCivil expects
    // 1-12 and does not carry.
    if (fields.month < 1 || fields.month > 12 || fields.day < 1)
        return false;
    // The month's length: the days from its first to the next month's first.
    const int64_t next = fields.month == 12 ? DaysFromCivil(fields.year + 1, 1, 1)
                                            : DaysFromCivil(fields.year, fields.month + 1, 1);
    // February 2012 gives 29 and February 2013 gives 28. The year is not held to the program's
    // range, so fields that pass can still convert to -1.
    return fields.day <= next - DaysFromCivil(fields.year, fields.month, 1);
}

int64_t ParseDotDate(const std::wstring& text) {
    if (text.empty())
        return 0;
    int day = 0;
    int month = 0;
    int year = 0;
    // %d takes numbers of any width, so "1.2.2013" is read as well as "01.02.2013". Day and month
    // are not checked: "31.4.2013" carries to 1 May.
    if (std::swscanf(text.c_str(), L"%d.%d.%d", &day, &month, &year) != 3)
        return 0;
    return FieldsToTime(year, static_cast<int64_t>(month) - 1, day, 0, 0, 0);
}

int64_t ParseIsoDateTime(const std::wstring& text) {
    if (text.empty())
        return 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::swscanf(text.c_str(), L"%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6)
        return 0;
    const int64_t value = FieldsToTime(year, static_cast<int64_t>(month) - 1, day, hour, minute, second);
    // Folds an out-of-range time into the same 0 as unreadable text, unlike ParseDotDate, which
    // passes -1 on. The caller cannot tell either from 1970-01-01T00:00:00.
    return value == -1 ? 0 : value;
}
