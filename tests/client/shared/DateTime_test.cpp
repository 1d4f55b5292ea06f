/*
 * Tests the conversion between calendar fields, texts and seconds since 1970 in both directions.
 * Expected values come from Utc, which asks the C library, while Record builds the raw input with
 * its fields left as given. The tables rest on one convention: the fixed-shape parsers give 0 for
 * a text they don't recognise and -1 for one they recognise but can't place between 1970 and 3000.
 * As 0 is also the first second of 1970, DateTimeFields carries a matched flag to tell the two
 * apart. Tests that depend on the local zone set it through ScopedTimeZone.
 */
#include "shared/DateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>

#include "shared/TextConv.h"

namespace {

// Reference conversion from the C library, for values inside the range.
int64_t Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    // The month is given as 1 to 12 and stored as 0 to 11, the year as an offset from 1900:
    // Utc(2016, 3, 2) stores 116 and 2. timegm reads the record as UTC, so the result doesn't
    // depend on TZ.
    std::tm record{};
    record.tm_year = year - 1900;
    record.tm_mon = month - 1;
    record.tm_mday = day;
    record.tm_hour = hour;
    record.tm_min = minute;
    record.tm_sec = second;
    return static_cast<int64_t>(timegm(&record));
}

// Unlike Utc, this takes the month counted from 0, as std::tm stores it, and converts nothing.
// Fields out of range stay as they are, so that MakeUtcTime has to carry them: Record(2016, 12, 1)
// is month thirteen of 2016.
std::tm Record(int year, int month0, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm record{};
    record.tm_year = year - 1900;
    record.tm_mon = month0;
    record.tm_mday = day;
    record.tm_hour = hour;
    record.tm_min = minute;
    record.tm_sec = second;
    return record;
}

// Sets TZ for the life of the object and restores it afterwards.
class ScopedTimeZone {
public:
    // The old value is copied into a string before setenv, since the pointer from getenv may not
    // outlive the change. TZ belongs to the whole process, so no other thread may work with local
    // time while such an object lives.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        // Makes the C library read the new TZ; setenv alone doesn't promise that.
        tzset();
    }
    // A variable that wasn't set is removed again rather than set to an empty text, because an
    // empty TZ is not the same as none: it selects UTC instead of the system's zone.
    ~ScopedTimeZone() {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set at all, which differs from TZ set to an empty string.
    std::optional<std::string> m_old;
};

TEST(MakeUtcTime, RangeEdgesAndCarrying) {
    struct Case {
        std::tm record;
        int64_t expected;
    };
    // The range is tested after the carrying, not before. December 1969 plus one month is 1
    // January 1970 and gives 0, while second 60 of the last minute of 3000 falls into 3001 and
    // gives -1. February 31 of 2016 runs two days past the 29th to 2 March. 2000 is a leap year
    // and 2100 is not, so 29 February 2100 becomes 1 March.
    const Case cases[] = {
        {Record(1970, 0, 1), 0},
        {Record(3000, 11, 31, 23, 59, 59), 32535215999},
        {Record(3001, 0, 1), -1},
        {Record(1969, 11, 31, 23, 59, 59), -1},
        {Record(1900, 0, 1), -1},
        // Carrying of out-of-range fields.
        {Record(2016, 1, 31), Utc(2016, 3, 2)},
        {Record(2016, 12, 1), Utc(2017, 1, 1)},
        {Record(2016, 0, 0), Utc(2015, 12, 31)},
        {Record(2016, -1, 1), Utc(2015, 12, 1)},
        {Record(2016, 0, 1, 24), Utc(2016, 1, 2)},
        {Record(2016, 0, 1, 0, 0, 60), Utc(2016, 1, 1, 0, 1, 0)},
        {Record(2016, 0, 1, 0, 0, -1), Utc(2015, 12, 31, 23, 59, 59)},
        {Record(2016, 1, 29, 12, 30, 15), Utc(2016, 2, 29, 12, 30, 15)},
        {Record(2000, 1, 29), Utc(2000, 2, 29)},
        {Record(2100, 1, 29), Utc(2100, 3, 1)},
        // Carrying back into range and out of it.
        {Record(1969, 12, 1), 0},
        {Record(3000, 11, 31, 23, 59, 60), -1},
    };
    for (const auto& c : cases) {
        // The message prints tm_mon as stored, so January shows as 0.
        EXPECT_EQ(MakeUtcTime(c.record), c.expected)
            << c.record.tm_year + 1900 << "-" << c.record.tm_mon << "-" << c.record.tm_mday << " "
            << c.record.tm_hour << ":" << c.record.tm_min << ":" << c.record.tm_sec;
    }
}

TEST(MakeUtcTime, AgreesWithTheCLibraryAcrossTheRange) {
    // A fixed seed makes a failure repeatable.
    std::mt19937_64 random(20161216);
    std::uniform_int_distribution<int64_t> values(0, kMaxTimeValue);
    for (int i = 0; i < 20000; ++i) {
        const time_t value = static_cast<time_t>(values(random));
        std::tm record{};
        // gmtime_r splits the value into fields and MakeUtcTime has to put the same value together
        // again, so any second of the range can be tested without a table.
        ASSERT_NE(gmtime_r(&value, &record), nullptr);
        // The weekday and the day of the year are spoiled on purpose: a result that used them
        // would no longer match.
        record.tm_wday = 5;  // not read
        record.tm_yday = 300;
        ASSERT_EQ(MakeUtcTime(record), static_cast<int64_t>(value));
    }
}

TEST(MakeUtcTime, IgnoresTheLocalTimeZoneAndTheDaylightFlag) {
    const std::tm record = Record(2016, 6, 1, 12);
    const int64_t expected = Utc(2016, 7, 1, 12);
    // In TZ strings the sign is reversed: "UTC+11" is eleven hours behind UTC and "UTC-14"
    // fourteen ahead. With the two named zones, which have offsets of their own, any use of local
    // time would move the result.
    for (const char* zone : {"UTC", "Europe/Moscow", "America/New_York", "UTC+11", "UTC-14"}) {
        ScopedTimeZone tz(zone);
        EXPECT_EQ(MakeUtcTime(record), expected) << zone;
        std::tm daylight = record;
        // With this flag mktime would take the hour as daylight time and could shift it; here the
        // value must stay the same.
        daylight.tm_isdst = 1;
        EXPECT_EQ(MakeUtcTime(daylight), expected) << zone;
    }
}

TEST(FormatTime, FormatsInUtcByDefault) {
    const int64_t zero = 0;
    const int64_t newYear = Utc(2016, 1, 1, 10, 5, 9);
    const int64_t last = kMaxTimeValue;
    const int64_t beyond = kMaxTimeValue + 1;
    const int64_t negative = -1;

    // A null pointer means no time and gives an empty text, whereas a pointer to 0 is a real time
    // and is printed. An empty format selects day, month, year and time.
    EXPECT_EQ(FormatTime(nullptr, L"", false), L"");
    EXPECT_EQ(FormatTime(&zero, L"", false), L"01.01.1970 00:00:00");
    EXPECT_EQ(FormatTime(&newYear), L"01.01.2016 10:05:09");
    EXPECT_EQ(FormatTime(&newYear, L"%Y-%m-%d"), L"2016-01-01");
    EXPECT_EQ(FormatTime(&newYear, L"%H:%M:%S"), L"10:05:09");
    EXPECT_EQ(FormatTime(&newYear, L"%Y-%m-%d %H:%M:%S"), L"2016-01-01 10:05:09");
    EXPECT_EQ(FormatTime(&newYear, L"%d.%m.%Y"), L"01.01.2016");
    EXPECT_EQ(FormatTime(&last), L"31.12.3000 23:59:59");
    // Values outside 0 to kMaxTimeValue give an empty text, so the -1 that MakeUtcTime and the
    // parsers return is never shown as a date.
    EXPECT_EQ(FormatTime(&beyond), L"");
    EXPECT_EQ(FormatTime(&negative), L"");
}

TEST(FormatTime, ResultMustFitIn127Characters) {
    const int64_t value = Utc(2016, 1, 1);
    EXPECT_EQ(FormatTime(&value, std::wstring(127, L'x')), std::wstring(127, L'x'));
    // A result that is too long comes back empty, not cut to 127 characters.
    EXPECT_EQ(FormatTime(&value, std::wstring(128, L'x')), L"");
    // 32 dates of 10 characters each.
    std::wstring longFormat;
    // Each round adds a date and a blank, 11 characters of output, so the result would be 352
    // long.
    for (int i = 0; i < 32; ++i)
        longFormat += L"%d.%m.%Y ";
    EXPECT_EQ(FormatTime(&value, longFormat), L"");
}

TEST(FormatTime, LocalFlagUsesTheMachinesTimeZone) {
    ScopedTimeZone tz("UTC-3");  // three hours east of Greenwich
    const int64_t value = Utc(2016, 1, 1, 22, 30, 0);
    EXPECT_EQ(FormatTime(&value, L"", false), L"01.01.2016 22:30:00");
    // Three hours on from 22:30 is 01:30 of the next day, so a mix-up of local time and UTC shows
    // in the date as well. FormatDateIso has no flag and goes by the local zone.
    EXPECT_EQ(FormatTime(&value, L"", true), L"02.01.2016 01:30:00");
    EXPECT_EQ(FormatDateIso(&value), L"2016-01-02");
    EXPECT_EQ(FormatDateIso(nullptr), L"");
}

TEST(LocalClockTime, TheLocalReadingAsStoredDigits) {
    ScopedTimeZone tz("UTC-3");
    const int64_t instant = Utc(2016, 1, 1, 22, 30, 0);
    // The stamp is the wall clock's reading packed as if it were UTC: 22:30 becomes 01:30 on the
    // 2nd. Such a value must be formatted without the local flag, or the three hours would be
    // added twice.
    const int64_t stamp = LocalClockTime(instant);
    EXPECT_EQ(stamp, Utc(2016, 1, 2, 1, 30, 0));
    // Shown as stored, it reads what the clock read.
    EXPECT_EQ(FormatTime(&stamp, L"", false), FormatTime(&instant, L"", true));
}

TEST(FormatTime, NarrowFormIsInTheAnsiCodePage) {
    const int64_t value = Utc(2016, 3, 8);
    const std::string text = FormatTimeA(&value, L"\u0434\u0430\u0442\u0430 %d.%m.%Y", false);
    EXPECT_EQ(text, WideToAnsi(L"\u0434\u0430\u0442\u0430 08.03.2016"));
    // Four letters, a blank and the ten characters of the date make 15; in UTF-8 the letters would
    // take two bytes each and the size would be 19.
    EXPECT_EQ(text.size(), 15u);  // one byte a Cyrillic letter
    EXPECT_EQ(FormatTimeA(nullptr), "");
}

TEST(FormatTime, ParsedValuesFormatBack) {
    const char* texts[] = {"2016-01-02 03:04:05", "29.02.2016 23:59:59", "01.01.1970 00:00:01"};
    const wchar_t* expected[] = {L"02.01.2016 03:04:05", L"29.02.2016 23:59:59", L"01.01.1970 00:00:01"};
    // Texts and expected results are paired by index, so both arrays must keep the same length and
    // order. The first text has the year in front and comes back in the default form with the day
    // in front.
    for (size_t i = 0; i < std::size(texts); ++i) {
        const int64_t value = ParseDateTimeString(texts[i]);
        EXPECT_EQ(FormatTime(&value), expected[i]) << texts[i];
    }
}

// Lets one table hold cases for three functions; RunParser picks the function and Name gives its
// name for failure messages.
enum class Parser { Date, Time, DateTime };

struct ParseCase {
    Parser parser;
    const char* text;
    int64_t expected;
};

// Calls the parsers without a fields argument, so the tables test the plain form. A new Parser
// value needs a case here and in Name; without one this returns 0, which would look like a text
// that wasn't recognised.
int64_t RunParser(Parser parser, const std::string& text) {
    switch (parser) {
    case Parser::Date: return ParseDateString(text);
    case Parser::Time: return ParseTimeString(text);
    case Parser::DateTime: return ParseDateTimeString(text);
    }
    return 0;
}

const char* Name(Parser parser) {
    switch (parser) {
    case Parser::Date: return "ParseDateString";
    case Parser::Time: return "ParseTimeString";
    case Parser::DateTime: return "ParseDateTimeString";
    }
    return "";
}

TEST(FixedShapeParsers, TableOfCases) {
    const int64_t jan1 = Utc(2016, 1, 1);
    const int64_t at1030 = Utc(2015, 12, 25, 10, 30, 0);
    const int64_t at10 = Utc(2016, 1, 1, 10, 0, 0);
    using P = Parser;
    // Expected 0 means that no shape fits, -1 that one fits but the date lies outside the range.
    // "17-Oct-12" is read as the year 12 and gives -1, while "17-Okt-2012" has no known month and
    // gives 0. A time alone has no year, so its shapes also end in -1. Carrying applies as in
    // MakeUtcTime: "02/13/2016" is day 2 of month 13, which is 2 January 2017. Where a zone is
    // accepted, the clock reading is stored as written, so "+03:00" and "-11:00" give the same
    // value.
    const ParseCase cases[] = {
        // Every date shape.
        {P::Date, "20160101", jan1},
        {P::Date, "2016/01/01", jan1},
        {P::Date, "01/01/2016", jan1},
        {P::Date, "2016-01-01", jan1},
        {P::Date, "01-01-2016", jan1},
        {P::Date, "01.01.2016", jan1},
        {P::Date, "01-Jan-2016", jan1},
        {P::Date, "1-jan-2016", jan1},
        {P::Date, "17-OCT-2012", Utc(2012, 10, 17)},
        {P::Date, "13/02/2016", Utc(2016, 2, 13)},
        // Day first, never month first; fields carry over.
        {P::Date, "02/13/2016", Utc(2017, 1, 2)},
        {P::Date, "31.02.2016", Utc(2016, 3, 2)},
        {P::Date, "00.01.2016", Utc(2015, 12, 31)},
        {P::Date, "2016-00-10", Utc(2015, 12, 10)},
        // The eight-digit date must be at least 101.
        {P::Date, "00000100", 0},
        {P::Date, "00000101", -1},
        // Two-digit years stand as they are: before 1970.
        {P::Date, "17-Oct-12", -1},
        {P::Date, "7-oct-12", -1},
        // Not recognised.
        {P::Date, "", 0},
        {P::Date, " 2016-01-01", 0},
        {P::Date, "2016-01-01 ", 0},
        {P::Date, "2016-1-01", 0},
        {P::Date, "2016.01.01", 0},
        {P::Date, "2016-01-0a", 0},
        {P::Date, "17-Okt-2012", 0},
        {P::Date, "17-O1t-2012", 0},
        {P::Date, "25.12.2015 10:30:00", 0},
        {P::Date, "3001-01-01", -1},

        // Every time shape gives -1 (no date) when recognised.
        {P::Time, "10:30:00.123", -1},
        {P::Time, "10:30:00", -1},
        {P::Time, "10 30 00 123", -1},
        {P::Time, "10 30 00", -1},
        {P::Time, "10.30.00.123", -1},
        {P::Time, "10.30.00", -1},
        {P::Time, "10:30", 0},
        {P::Time, "10:30:00.12", 0},
        {P::Time, "10-30-00", 0},
        {P::Time, "", 0},

        // Date-time shapes.
        {P::DateTime, "20151225 10:30:00.123", at1030},
        {P::DateTime, "2015/12/25 10:30:00.123", at1030},
        {P::DateTime, "25/12/2015 10:30:00.123", at1030},
        {P::DateTime, "20151225 10:30:00", at1030},
        {P::DateTime, "2015/12/25 10:30:00", at1030},
        {P::DateTime, "25/12/2015 10:30:00", at1030},
        {P::DateTime, "2015-12-25 10:30:00.123", at1030},
        {P::DateTime, "25-12-2015 10:30:00.123", at1030},
        {P::DateTime, "2015-12-25 10:30:00", at1030},
        {P::DateTime, "25-12-2015 10:30:00", at1030},
        {P::DateTime, "2015-12-25T10:30:00", at1030},
        {P::DateTime, "2015-12-25T10:30:00.123", at1030},
        {P::DateTime, "20151225T10:30:00", at1030},
        {P::DateTime, "20151225T10:30:00,123", at1030},
        {P::DateTime, "25-12-2015T10:30:00.123", at1030},
        {P::DateTime, "25-12-2015T10:30:00", at1030},
        {P::DateTime, "20151225T1030", at1030},
        {P::DateTime, "20151225T103000", at1030},
        {P::DateTime, "20151225T103000123", at1030},
        {P::DateTime, "2015-12-25T10:30Z", at1030},
        {P::DateTime, "2015-12-25T10:30+03:00", at1030},
        {P::DateTime, "2015-12-25T10:30-05:30", at1030},
        {P::DateTime, "25.12.2015 10.30.00", at1030},
        {P::DateTime, "25.12.2015 10:30:00", at1030},
        // The zone is read but not applied.
        {P::DateTime, "2016-01-01T10:00:00+03:00", at10},
        {P::DateTime, "2016-01-01T10:00:00Z", at10},
        {P::DateTime, "2016-01-01T10:00:00", at10},
        {P::DateTime, "2016-01-01T10:00:00-11:00", at10},
        {P::DateTime, "2016-01-01T10:00:00X", 0},
        {P::DateTime, "2016-01-01T10:00:00z", 0},
        {P::DateTime, "2016-01-01T10:00:00*03:00", 0},
        {P::DateTime, "2016-01-01T10:00:00+0300", 0},
        {P::DateTime, "10/Oct/2000:13:55:36 -0700", Utc(2000, 10, 10, 13, 55, 36)},
        {P::DateTime, "10/oct/2000:13:55:36 +0000", Utc(2000, 10, 10, 13, 55, 36)},
        {P::DateTime, "10/Oct/2000:13:55:36 0700", 0},
        // The eight-digit bound applies to some basic forms only.
        {P::DateTime, "00000100 10:30:00.123", 0},
        {P::DateTime, "00000100 10:30:00", -1},
        {P::DateTime, "00000100T10:30:00", 0},
        {P::DateTime, "00000100T1030", 0},
        // The RFC 822 form and its zones.
        {P::DateTime, "Wed, 17 Oct 2012 14:59:57 GMT", Utc(2012, 10, 17, 14, 59, 57)},
        {P::DateTime, "wed, 17 oct 2012 14:59:57 gmt", Utc(2012, 10, 17, 14, 59, 57)},
        {P::DateTime, "Mon, 17 Oct 2012 14:59:57 PDT", Utc(2012, 10, 17, 14, 59, 57)},
        {P::DateTime, "Wed, 17 Oct 2012 14:59:57 UT", Utc(2012, 10, 17, 14, 59, 57)},
        {P::DateTime, "Wed, 17 Oct 2012 14:59:57 ut", 0},
        {P::DateTime, "Wed, 17 Oct 2012 14:59:57 A", Utc(2012, 10, 17, 14, 59, 57)},
        {P::DateTime, "Wed, 17 Oct 2012 14:59:57 y", Utc(2012, 10, 17, 14, 59, 57)},
        {P::DateTime, "Wed, 17 Oct 2012 14:59:57 Z", 0},
        {P::DateTime, "Wed, 17 Oct 2012 14:59:57 +0300", Utc(2012, 10, 17, 14, 59, 57)},
        {P::DateTime, "Wed; 17 Oct 2012 14:59:57 -0500", Utc(2012, 10, 17, 14, 59, 57)},
        {P::DateTime, "Wed, 17 Oct 2012 14:59:57 +030", 0},
        {P::DateTime, "Wed, 17 Oct 2012 14:59:57 XYZ", 0},
        {P::DateTime, "Xyz, 17 Oct 2012 14:59:57 GMT", 0},
        {P::DateTime, "Wed, 17 Abc 2012 14:59:57 GMT", 0},
        {P::DateTime, "Wed, 7 Oct 2012 14:59:57 GMT", 0},
        // Edges.
        {P::DateTime, "1970-01-01 00:00:00", 0},
        {P::DateTime, "1970-01-01 00:00:01", 1},
        {P::DateTime, "3000-12-31 23:59:59", kMaxTimeValue},
        {P::DateTime, "3000-12-31 23:59:60", -1},
        {P::DateTime, "2016-01-01 24:00:00", Utc(2016, 1, 2)},
        {P::DateTime, "", 0},
        {P::DateTime, "2016-01-01", 0},
        {P::DateTime, "2016-01-01  10:00:00", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunParser(c.parser, c.text), c.expected) << Name(c.parser) << "(\"" << c.text << "\")";
}

TEST(FixedShapeParsers, TextsWithBytesOutsideAscii) {
    // Cyrillic letters in the ANSI code page are no month names or digits.
    EXPECT_EQ(ParseDateString(WideToAnsi(L"17-\u041e\u043a\u0442-2012")), 0);
    // The length 10 fits the shape of a date with dashes, so the last byte has to be refused as a
    // digit rather than for the length.
    EXPECT_EQ(ParseDateString(std::string("2016-01-0\xB9", 10)), 0);
    // The literal is split so that \0 isn't read together with the following 01 as one octal
    // escape. The zero byte takes the place of the first dash, and the explicit length keeps the
    // text from ending there.
    EXPECT_EQ(ParseDateString(std::string("2016\0" "01-01", 10)), 0);
}

TEST(DateTimeFields, PackingIgnoresMillisecondsAndZone) {
    DateTimeFields fields;
    fields.year = 2016;
    fields.month = 2;
    fields.day = 29;
    fields.hour = 23;
    fields.minute = 59;
    fields.second = 59;
    fields.millisecond = 999;
    fields.zoneOffset = -300;
    // 999 milliseconds don't round the second up, and the zone offset of -300 doesn't move the
    // time.
    EXPECT_EQ(DateFieldsToUtcTime(fields), Utc(2016, 2, 29, 23, 59, 59));
    // Fields that were never filled in give -1, not the first second of 1970.
    EXPECT_EQ(DateFieldsToUtcTime(DateTimeFields()), -1);
    fields.month = 13;
    // Months count from 1 here, so 13 carries into January 2017 and the day stays 29.
    EXPECT_EQ(DateFieldsToUtcTime(fields), Utc(2017, 1, 29, 23, 59, 59));
}

// The parsers carry fields past their range; the fields they matched show
// whether there was anything to carry.
TEST(DateTimeFields, MatchedFieldsTellANaturalDateFromACarriedOne) {
    struct Case {
        Parser parser;
        const char* text;
        bool natural;
    };
    // "Natural" means that the fields as written already form a real date or time. "31.02.2026" is
    // parsed to a value all the same, so only the fields show that it was carried. Hour 24, minute
    // 60 and second 60 count as carried too.
    const Case cases[] = {
        {Parser::Date, "28.02.2026", true},   {Parser::Date, "31.02.2026", false},
        {Parser::Date, "29.02.2024", true},   {Parser::Date, "29.02.2025", false},
        {Parser::Date, "29.02.2000", true},   {Parser::Date, "29.02.2100", false},
        {Parser::Date, "31.12.2026", true},   {Parser::Date, "31.04.2026", false},
        {Parser::Date, "25.13.2026", false},  {Parser::Date, "00.01.2026", false},
        {Parser::Date, "20260001", false},    {Parser::Time, "23:59:59", true},
        {Parser::Time, "24:00:00", false},    {Parser::Time, "12:60:00", false},
        {Parser::Time, "12:00:60", false},    {Parser::DateTime, "2016-01-01 24:00:00", false},
        {Parser::DateTime, "2016-01-01 23:59:59", true}, {Parser::DateTime, "31.02.2026 10:00:00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.parser)) + " " + c.text);
        DateTimeFields fields;
        // Passes the fields to the parser that belongs to the case; the next check compares the
        // value with RunParser, which passes none.
        const int64_t value = c.parser == Parser::Date   ? ParseDateString(c.text, &fields)
                              : c.parser == Parser::Time ? ParseTimeString(c.text, &fields)
                                                         : ParseDateTimeString(c.text, &fields);
        EXPECT_EQ(value, RunParser(c.parser, c.text));  // the value is the same either way
        // None of these cases is the first second of 1970, so 0 could only mean that the text
        // wasn't recognised.
        EXPECT_NE(value, 0);
        // The second argument asks for the date to be tested as well. It is false for times, which
        // have no day or month that could pass.
        EXPECT_EQ(DateFieldsInNaturalRange(fields, c.parser != Parser::Time), c.natural);
    }
    DateTimeFields fields;
    // Filled with old values first, so the checks below show that a failed parse clears the fields
    // instead of leaving them alone.
    fields.day = 5;
    fields.matched = true;
    EXPECT_EQ(ParseDateString("abc", &fields), 0);
    EXPECT_EQ(fields.day, 0);  // nothing matched: no fields
    EXPECT_FALSE(fields.matched);
    EXPECT_FALSE(DateFieldsInNaturalRange(fields));
    // Cleared fields read as 00:00:00, which is a natural time, so without the date test this call
    // can't replace a look at matched.
    EXPECT_TRUE(DateFieldsInNaturalRange(fields, false));  // midnight
    // The first day of 1970 has the value 0, as no match has: the fields
    // tell them apart.
    for (const char* text : {"01.01.1970", "1970-01-01", "19700101"}) {
        SCOPED_TRACE(text);
        // The same fields object is used again after the failed parse, so matched has to be set
        // anew by a successful one.
        EXPECT_EQ(ParseDateString(text, &fields), 0);
        EXPECT_TRUE(fields.matched);
        EXPECT_EQ(fields.year, 1970);
    }
    EXPECT_EQ(ParseDateTimeString("01.01.1970 00:00:00", &fields), 0);
    EXPECT_TRUE(fields.matched);
}

TEST(ScanningParsers, TableOfCases) {
    struct Case {
        bool iso;
        const wchar_t* text;
        int64_t expected;
    };
    // The two functions differ outside the range: ParseDotDate gives -1 for 1960 and 3001,
    // ParseIsoDateTime gives 0. Both take fields of one digit and ignore what follows, so
    // "25.12.2015 10:30" gives midnight and "+03:00" changes nothing. Months carry here too: month
    // 13 of 2016 is January 2017. The ISO form needs the T and a time after it. Numbers at or
    // beyond the limits of int have to end in the same failure values.
    const Case cases[] = {
        {false, L"25.12.2015", Utc(2015, 12, 25)},
        {false, L"1.2.2016", Utc(2016, 2, 1)},
        {false, L" 25.12.2015 and more", Utc(2015, 12, 25)},
        {false, L"25.12.2015 10:30", Utc(2015, 12, 25)},
        {false, L"31.02.2016", Utc(2016, 3, 2)},
        {false, L"01.01.1960", -1},
        {false, L"01.01.3001", -1},
        {false, L"01.01.1970", 0},
        {false, L"25.12", 0},
        {false, L"25/12/2015", 0},
        {false, L"", 0},
        {false, L"abc", 0},
        {false, L"99999999999.1.2016", -1},
        {true, L"2016-01-02T03:04:05", Utc(2016, 1, 2, 3, 4, 5)},
        {true, L"2016-01-02T03:04:05.123+03:00", Utc(2016, 1, 2, 3, 4, 5)},
        {true, L"2016-01-02T03:04:05Z", Utc(2016, 1, 2, 3, 4, 5)},
        {true, L"2016-1-2T3:4:5", Utc(2016, 1, 2, 3, 4, 5)},
        {true, L"2016-01-02 03:04:05", 0},
        {true, L"2016-01-02", 0},
        {true, L"1960-01-01T00:00:00", 0},
        {true, L"3001-01-01T00:00:00", 0},
        {true, L"2016-13-01T00:00:00", Utc(2017, 1, 1)},
        {true, L"", 0},
        {true, L"-2147483648--2147483648-1T0:0:0", 0},
    };
    for (const auto& c : cases) {
        // The wide text is turned into UTF-8 for the message below, because the test's output
        // stream is narrow.
        const int64_t value = c.iso ? ParseIsoDateTime(c.text) : ParseDotDate(c.text);
        EXPECT_EQ(value, c.expected) << (c.iso ? "ParseIsoDateTime" : "ParseDotDate") << "(\""
                                     << WideToUtf8(c.text) << "\")";
    }
}

}  // namespace
