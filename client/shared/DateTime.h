// Dates and times as time values: signed 64-bit seconds since
// 1970-01-01 00:00:00 UTC. The range the program converts is 1970-01-01
// 00:00:00 to 3000-12-31 23:59:59 UTC; a calendar time outside it gives -1.
// The fixed-shape parsers say whether a text matched by the fields they hand
// back (`DateTimeFields::matched`): 0 is also the value of 1970-01-01.
//
// Nothing here touches the process-wide time-zone setting, so every function
// may be called from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

constexpr int64_t kMaxTimeValue = 32535215999;  // 3000-12-31 23:59:59 UTC

// The calendar record's fields read as UTC. Out-of-range fields carry into
// the next larger unit (month 12 is January of the next year, day 0 the last
// day of the previous month, negative values borrow). The day of the week,
// the day of the year and the daylight flag are not read. -1 outside the
// range above.
int64_t MakeUtcTime(const std::tm& record);

// The local clock's reading at an instant, written as a time value whose
// UTC digits are that reading: the form in which the portal stores its
// times, so that the program's own stamps show beside them as they stand.
// -1 when the local time is unknown or outside the range.
int64_t LocalClockTime(int64_t instant);

// The value as text made by wcsftime (at most 127 characters); an empty format
// means "%d.%m.%Y %H:%M:%S". With local false the value is shown in UTC, with
// local true in the machine's time zone. Empty text for no value (null), a
// value outside the range above, or a result that does not fit.
std::wstring FormatTime(const int64_t* value, const std::wstring& format = std::wstring(), bool local = false);
// The same converted to the ANSI code page.
std::string FormatTimeA(const int64_t* value, const std::wstring& format = std::wstring(), bool local = false);
// The local date as "%Y-%m-%d"; empty for no value.
std::wstring FormatDateIso(const int64_t* value);

// Fields a fixed-shape format fills; all zero (and `matched` false) before a
// format is tried.
struct DateTimeFields {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t millisecond = 0;
    int16_t zoneOffset = 0;  // minutes, negative west of Greenwich; not applied
    bool matched = false;    // a format matched the whole text
};

// The fields as a UTC calendar time (month and year carry as in MakeUtcTime);
// the milliseconds and the zone offset take no part.
int64_t DateFieldsToUtcTime(const DateTimeFields& fields);

// Fixed-shape parsers over narrow text: the whole text must match one of the
// parser's formats exactly (no trimming). Fields are taken as UTC; 0 when no
// format matches (and for 1970-01-01 00:00:00: `matched` tells them apart),
// -1 when the fields lie outside the range.
//   dates:      YYYYMMDD, YYYY/MM/DD, DD/MM/YYYY, YYYY-MM-DD, DD-MM-YYYY,
//               DD.MM.YYYY, DD-Mon-YY, D-Mon-YY, DD-Mon-YYYY, D-Mon-YYYY
//   times:      hh:mm:ss[.fff], "hh mm ss[ fff]", hh.mm.ss[.fff]
//   date-times: the date shapes with a time, ISO 8601 with "T" (basic and
//               extended, with "Z" or an offset), the common log form
//               DD/Mon/YYYY:hh:mm:ss +hhmm and the RFC 822 form
//               "Wed, 17 Oct 2012 14:59:57 GMT".
// `matched`, when given, receives the fields of the format that matched as
// they stand in the text, before any carrying, with `matched` set (all zero
// and `matched` false when none did).
int64_t ParseDateString(const std::string& text, DateTimeFields* matched = nullptr);
int64_t ParseTimeString(const std::string& text, DateTimeFields* matched = nullptr);
int64_t ParseDateTimeString(const std::string& text, DateTimeFields* matched = nullptr);

// The shapes the date and the time parser read, for messages: "ГГГГММДД,
// ГГГГ/ММ/ДД, ..." (Д day, М month, Г year, Мес a month's English
// abbreviation, ч hour, м minute, с second, 000 milliseconds). The shapes
// with a two-digit year (DD-Mon-YY, D-Mon-YY) are left out: they give the
// year as it stands (0-99), which lies outside the range, so no date of
// theirs is ever read.
std::wstring DateShapesText();
std::wstring TimeShapesText();

// Whether the fields name a real calendar day and clock reading, with
// nothing to carry: month 1-12, a day of that month (29 February in leap
// years only), hour below 24, minute and second below 60. With `withDate`
// false only the time fields are looked at (a time of day has no date).
bool DateFieldsInNaturalRange(const DateTimeFields& fields, bool withDate = true);

// "day.month.year" read as by scanf's "%d.%d.%d" (anything after the year is
// ignored); 0 for empty text or fewer than three numbers, -1 outside the range.
int64_t ParseDotDate(const std::wstring& text);
// "year-month-dayThour:minute:second" read as by "%d-%d-%dT%d:%d:%d"
// (fractions and a zone after it are ignored); 0 for empty text, fewer than
// six numbers, or a time outside the range.
int64_t ParseIsoDateTime(const std::wstring& text);
