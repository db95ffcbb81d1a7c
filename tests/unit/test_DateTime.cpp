/*
 * Unit tests for a date-time library whose values are doubles counting days from 1899-12-30, with
 * the time of day held in the magnitude of the fraction, so a value below zero keeps its date in
 * the integer part and its time as a positive fraction. The suites cover encoding and decoding,
 * calendar steps and differences, conversion to Unix seconds, QDateTime and ISO 8601, formatting
 * and parsing driven by TFormatSettings, and translation to and from Qt patterns. Most results are
 * compared through Stamp, one fixed invariant text to the millisecond. Tests whose outcome depends
 * on the zone set TZ through ScopedTZ.
 */
#include "platform/DateTime.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <cmath>
#include <iomanip>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string U(const QString& s) {
    return s.toStdString();
}

// EncodeDateTime throws EConvertError on invalid parts, so a bad literal here fails the test
// instead of giving a value.
TDateTime DT(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return EncodeDateTime(y, mo, d, h, mi, s, ms);
}

// Decoding rounds to the nearest millisecond, so a comparison through this text holds at
// millisecond resolution and a failure prints readable instants.
std::string Stamp(TDateTime v) {
    return U(FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"), v, TFormatSettings::Invariant()));
}

// Day first, dots, 24-hour clock.
TFormatSettings DmySettings() {
    // DateSeparator is a dot while ShortDateFormat writes slashes: each slash in a format becomes
    // the separator, so dates render as 08.03.2024. The comma decimal separator lets the parsing
    // tests read fractions of a second written with a comma.
    TFormatSettings fs;
    fs.DateSeparator = QLatin1Char('.');
    fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    fs.LongTimeFormat = QStringLiteral("hh:nn:ss");
    fs.DecimalSeparator = QLatin1Char(',');
    return fs;
}

// Month first, 12-hour clock with the settings' own AM/PM texts.
TFormatSettings AmPmSettings() {
    TFormatSettings fs;
    fs.ShortDateFormat = QStringLiteral("m/d/yyyy");
    fs.ShortTimeFormat = QStringLiteral("h:nn ampm");
    fs.LongTimeFormat = QStringLiteral("h:nn:ss ampm");
    fs.TimeAMString = QStringLiteral("a.m.");
    fs.TimePMString = QStringLiteral("p.m.");
    return fs;
}

// The year in [now - 50, now + 49] that ends in the two digits given.
int WindowYear(int twoDigits) {
    // The loop covers exactly one century, so each value from 0 to 99 matches one year; with a
    // current year of 2030 the range is 1980..2079, 80 gives 1980 and 79 gives 2079. The final
    // return is reached only for inputs outside 0..99.
    const int now = QDate::currentDate().year();
    for (int y = now - 50; y < now + 50; ++y)
        if (y % 100 == twoDigits) return y;
    return 0;
}

} // namespace

// --- Encoding and decoding ---------------------------------------------------------------------

TEST(DateTimeEncode, DateSerialsRoundTrip) {
    struct Case {
        int y, m, d;
        double serial;
        int dayOfWeek; // 1 = Sunday
    };
    // Serial 0 is Saturday 1899-12-30, and 1900-03-01 is serial 61 because 1900 has no February
    // 29: two days to 1900-01-01, plus 31, plus 28. The rows reach from year 1 to 9999, the two
    // ends of the range.
    const Case cases[] = {
        {1899, 12, 30, 0, 7},       {1899, 12, 31, 1, 1},      {1899, 12, 29, -1, 6},   {1900, 1, 1, 2, 2},
        {1900, 3, 1, 61, 5},        {1970, 1, 1, 25569, 5},    {2000, 2, 29, 36585, 3}, {2024, 2, 29, 45351, 5},
        {2024, 3, 18, 45369, 2},    {1600, 2, 29, -109512, 3}, {1800, 1, 1, -36522, 4}, {1, 1, 1, -693593, 2},
        {9999, 12, 31, 2958465, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial);
        int y = 0, m = 0, d = 0;
        DecodeDate(c.serial, y, m, d);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
        EXPECT_EQ(DayOfWeek(c.serial), c.dayOfWeek);
        // DayOfTheWeek counts Monday as 1 and Sunday as 7, so the Sunday-based number drops by one
        // and 1 wraps to 7; 2024-03-18 is 2 in the table and 1 here.
        EXPECT_EQ(DayOfTheWeek(c.serial), c.dayOfWeek == 1 ? 7 : c.dayOfWeek - 1);
    }
}

TEST(DateTimeEncode, NegativeValuesKeepTheTimeInTheFraction) {
    // Before 1899-12-30 the integer part counts days back and the fraction is still the time of day.
    EXPECT_EQ(DT(1899, 12, 29, 6), -1.25);
    // 18:00 on the day before the base date is -(1 + 0.75).
    EXPECT_EQ(DT(1899, 12, 29, 18), -1.75);
    EXPECT_EQ(DT(1899, 12, 30, 6), 0.25);
    EXPECT_EQ(Stamp(-1.25), "1899-12-29 06:00:00.000");
    // -0.25 has integer part zero, so it reads as 1899-12-30 06:00, the same instant as 0.25.
    EXPECT_EQ(Stamp(-0.25), "1899-12-30 06:00:00.000");
    // Day -2 is 1899-12-28 and the fraction .5 is noon.
    EXPECT_EQ(Stamp(-2.5), "1899-12-28 12:00:00.000");
    // The time is added away from zero for a negative date: -3 with 0.75 gives -3.75, not -2.25.
    EXPECT_EQ(ComposeDateTime(-3, 0.75), -3.75);
    EXPECT_EQ(ComposeDateTime(3, 0.75), 3.75);
}

TEST(DateTimeEncode, DateTimeRoundTripToTheMillisecond) {
    const int parts[][7] = {{2024, 3, 18, 10, 20, 30, 123},  {1899, 12, 30, 23, 59, 59, 999},
                            {1899, 12, 29, 0, 0, 0, 1},      {1066, 10, 14, 9, 30, 0, 500},
                            {9999, 12, 31, 23, 59, 59, 999}, {2000, 2, 29, 12, 0, 0, 0}};
    for (const auto& p : parts) {
        SCOPED_TRACE(testing::Message() << p[0] << "-" << p[1] << "-" << p[2]);
        const TDateTime v = DT(p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
        int r[7];
        DecodeDateTime(v, r[0], r[1], r[2], r[3], r[4], r[5], r[6]);
        // All seven fields must come back, milliseconds included, also for the last millisecond of
        // the base date and of year 9999.
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(r[k], p[k]) << "field " << k;
    }
}

TEST(DateTimeEncode, DecodingRoundsToTheNearestMillisecond) {
    // A double just short of a whole second must not read as .999.
    EXPECT_EQ(Stamp(DT(2024, 3, 18, 10) - 1e-12), "2024-03-18 10:00:00.000");
    // 59.999 seconds plus 0.6 ms is 59.9996 s, which rounds up into the next minute.
    EXPECT_EQ(Stamp(DT(2024, 3, 18, 10, 0, 59, 999) + 0.6 / MSecsPerDay), "2024-03-18 10:01:00.000");
    // ...also across midnight, on both sides of 1899-12-30.
    EXPECT_EQ(Stamp(45369.99999999999), "2024-03-19 00:00:00.000");
    // Day -1 is 1899-12-29; its fraction rounds to a whole day and the carry lands on day 0,
    // 1899-12-30, not on day -2.
    EXPECT_EQ(Stamp(-1.99999999999), "1899-12-30 00:00:00.000");
    // DayOf rounds the same way as the formatted text.
    EXPECT_EQ(DayOf(45369.99999999999), 19);
}

TEST(DateTimeEncode, InvalidPartsAreRefused) {
    // Each row breaks one rule: February 29 in a year that is not leap (1900 included), month 13
    // or 0, April 31, day 0, and the years 0 and 10000.
    const int dates[][3] = {{2023, 2, 29}, {1900, 2, 29}, {2024, 13, 1}, {2024, 0, 1},
                            {2024, 4, 31}, {2024, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
    for (const auto& d : dates) {
        TDateTime v = 123;
        EXPECT_FALSE(TryEncodeDate(d[0], d[1], d[2], v)) << d[0] << "-" << d[1] << "-" << d[2];
        // A refused encoding leaves the output variable untouched.
        EXPECT_EQ(v, 123);
        EXPECT_THROW(EncodeDate(d[0], d[1], d[2]), EConvertError);
    }
    // Hours stop at 23, minutes and seconds at 59 and milliseconds at 999; a negative part is
    // refused as well.
    const int times[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
    for (const auto& t : times) {
        TDateTime v = 0;
        EXPECT_FALSE(TryEncodeTime(t[0], t[1], t[2], t[3], v));
        EXPECT_THROW(EncodeTime(t[0], t[1], t[2], t[3]), EConvertError);
    }
    EXPECT_THROW(EncodeDateTime(2023, 2, 29, 10, 0, 0, 0), EConvertError);
    // The largest time part is one millisecond short of a whole day.
    EXPECT_EQ(EncodeTime(23, 59, 59, 999), (MSecsPerDay - 1) / double(MSecsPerDay));
    // Valid parts whose value lies outside MinDateTime..MaxDateTime: any time after midnight of the first day.
    const int dateTimes[][7] = {
        {1, 1, 1, 0, 0, 0, 1}, {1, 1, 1, 0, 0, 9, 0}, {1, 1, 1, 12, 0, 0, 0}, {1, 1, 1, 23, 59, 59, 999}};
    // 0001-01-01 is serial -693593, and any time added makes the value more negative, so it falls
    // below MinDateTime.
    for (const auto& p : dateTimes) {
        TDateTime v = 123;
        EXPECT_FALSE(TryEncodeDateTime(p[0], p[1], p[2], p[3], p[4], p[5], p[6], v))
            << p[3] << ":" << p[5] << "." << p[6];
        EXPECT_EQ(v, 123);
        EXPECT_THROW(EncodeDateTime(p[0], p[1], p[2], p[3], p[4], p[5], p[6]), EConvertError);
    }
    // The first and the last instant are still taken.
    TDateTime v = 0;
    EXPECT_TRUE(TryEncodeDateTime(1, 1, 1, 0, 0, 0, 0, v));
    EXPECT_EQ(v, MinDateTime);
    EXPECT_TRUE(TryEncodeDateTime(9999, 12, 31, 23, 59, 59, 999, v));
    EXPECT_LE(v, MaxDateTime);
    // The last instant lies less than one millisecond below MaxDateTime.
    EXPECT_GT(v, MaxDateTime - 1.0 / MSecsPerDay);
}

TEST(DateTimeEncode, OutOfRangeValuesDecodeAsZeros) {
    // Also a time after midnight of 0001-01-01 (below MinDateTime), and what rounds past 9999-12-31 23:59:59.999.
    for (const double v : {double(NAN), double(INFINITY), -1e9, 1e9, -693593.5, MinDateTime - 1.0 / MSecsPerDay,
                           -693594.0, 2958466.0, 2958465.9999999999}) {
        // -693593.5 is noon on 0001-01-01, below MinDateTime; 2958465.9999999999 rounds past the
        // last millisecond of 9999-12-31.
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << v);
        // Each output starts at 1, so a decoder that leaves the outputs alone fails the sum check.
        int y = 1, m = 1, d = 1, h = 1, mi = 1, s = 1, ms = 1;
        DecodeDateTime(v, y, m, d, h, mi, s, ms);
        EXPECT_EQ(y + m + d + h + mi + s + ms, 0);
        EXPECT_EQ(DayOfWeek(v), 0);
        // Out of range the day name is empty and the year is written as 0000.
        EXPECT_EQ(U(FormatDateTime(QStringLiteral("dddd yyyy"), v, TFormatSettings::Invariant())), " 0000");
    }
}

TEST(DateTimeEncode, LeapYearsAndMonthLengths) {
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_TRUE(IsLeapYear(2000));
    // 1900 and 2100 divide by 100 but not by 400, so they are not leap years; 2000 divides by 400
    // and is.
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2023));
    EXPECT_EQ(DaysInAMonth(2024, 2), 29);
    EXPECT_EQ(DaysInAMonth(2100, 2), 28);
    EXPECT_EQ(DaysInAMonth(2024, 4), 30);
    // A month outside 1..12 gives 0 rather than throwing.
    EXPECT_EQ(DaysInAMonth(2024, 13), 0);
    EXPECT_EQ(DaysInMonth(DT(2024, 2, 10, 12)), 29);
}

// --- Arithmetic --------------------------------------------------------------------------------

TEST(DateTimeArithmetic, StepsCrossTheBaseDateCorrectly) {
    // Plain addition would be wrong here: -1.25 + 2 is 0.75, which is 1899-12-30 18:00.
    EXPECT_EQ(Stamp(IncDay(-1.25, 2)), "1899-12-31 06:00:00.000");
    // 1.25 is 1899-12-31 06:00; three days back crosses zero and keeps 06:00.
    EXPECT_EQ(Stamp(IncDay(1.25, -3)), "1899-12-28 06:00:00.000");
    // -1.75 is 1899-12-29 18:00; six hours later is midnight of the base date, value 0.
    EXPECT_EQ(Stamp(IncHour(-1.75, 6)), "1899-12-30 00:00:00.000");
    // One minute before value 0 is 23:59 on the previous day.
    EXPECT_EQ(Stamp(IncMinute(0.0, -1)), "1899-12-29 23:59:00.000");
    EXPECT_EQ(Stamp(IncSecond(DT(2024, 12, 31, 23, 59, 59), 1)), "2025-01-01 00:00:00.000");
    EXPECT_EQ(Stamp(IncMilliSecond(DT(2024, 3, 18), -1)), "2024-03-17 23:59:59.999");
    EXPECT_EQ(Stamp(IncWeek(DT(2024, 2, 26, 8), 1)), "2024-03-04 08:00:00.000");
    // -1.25 and 0.25 are both 06:00 and one day apart, though their numeric difference is 1.5.
    EXPECT_EQ(MilliSecondsBetween(-1.25, 0.25), MSecsPerDay);
}

TEST(DateTimeArithmetic, MonthStepsClampTheDay) {
    struct Case {
        TDateTime from;
        int months;
        const char* expected;
    };
    // Day 31 clamps to the last day of the target month, 29 in leap 2024 and 28 in 2023, and the
    // time of day is kept; -13 months from January 2024 is December 2022, and steps across the
    // base date keep 06:00.
    const Case cases[] = {
        {DT(2024, 1, 31, 10, 30), 1, "2024-02-29 10:30:00.000"}, {DT(2023, 1, 31), 1, "2023-02-28 00:00:00.000"},
        {DT(2024, 3, 31), -1, "2024-02-29 00:00:00.000"},        {DT(2024, 11, 15), 3, "2025-02-15 00:00:00.000"},
        {DT(2024, 1, 15), -13, "2022-12-15 00:00:00.000"},       {DT(1899, 12, 29, 6), 1, "1900-01-29 06:00:00.000"},
        {DT(1900, 1, 29, 6), -1, "1899-12-29 06:00:00.000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Stamp(IncMonth(c.from, c.months)), c.expected) << Stamp(c.from) << " + " << c.months;
    // One year on from February 29 clamps to the 28th; four years back reaches another leap year
    // and keeps the 29th.
    EXPECT_EQ(Stamp(IncYear(DT(2024, 2, 29), 1)), "2025-02-28 00:00:00.000");
    EXPECT_EQ(Stamp(IncYear(DT(2024, 2, 29), -4)), "2020-02-29 00:00:00.000");
}

TEST(DateTimeArithmetic, WholeUnitsBetweenInEitherOrder) {
    const TDateTime a = DT(2024, 3, 18, 10, 0, 0, 0);
    const TDateTime b = DT(2024, 3, 18, 10, 0, 59, 999);
    // The Between functions give whole units in either order: 59.999 seconds is 59 seconds and 0
    // minutes.
    EXPECT_EQ(SecondsBetween(a, b), 59);
    EXPECT_EQ(SecondsBetween(b, a), 59);
    EXPECT_EQ(MinutesBetween(a, b), 0);
    EXPECT_EQ(MilliSecondsBetween(a, b), 59999);
    // 23 hours 59 minutes is 23 whole hours but no whole day.
    EXPECT_EQ(HoursBetween(a, DT(2024, 3, 19, 9, 59)), 23);
    EXPECT_EQ(DaysBetween(a, DT(2024, 3, 19, 9, 59)), 0);
    EXPECT_EQ(DaysBetween(a, DT(2024, 3, 25, 10)), 7);
    EXPECT_EQ(WeeksBetween(a, DT(2024, 3, 25, 10)), 1);
    // DaySpan keeps the fraction: 10:00 to 22:00 the next day is 36 hours, 1.5 days.
    EXPECT_DOUBLE_EQ(DaySpan(a, DT(2024, 3, 19, 22)), 1.5);
    // 2024-03-11 10:00:00.001 lies 6 days 23:59:59.999 before a, six whole days, so it is within
    // 6; 2024-03-10 10:00 lies 8 days back.
    EXPECT_TRUE(WithinPastDays(a, DT(2024, 3, 11, 10, 0, 0, 1), 6));
    EXPECT_FALSE(WithinPastDays(a, DT(2024, 3, 10, 10), 6));
    EXPECT_EQ(CompareDateTime(a, b), -1);
    EXPECT_EQ(CompareDateTime(b, a), 1);
    // A difference of 0.1 ms still compares as the same instant.
    EXPECT_TRUE(SameDateTime(a, a + 0.1 / MSecsPerDay));
    EXPECT_TRUE(IsSameDay(DT(2024, 3, 18, 23, 59), a));
    EXPECT_FALSE(IsSameDay(DT(2024, 3, 19), a));
}

TEST(DateTimeArithmetic, DayWeekMonthAndYearBounds) {
    const TDateTime wed = DT(2024, 3, 13, 15, 45, 10, 7);
    EXPECT_EQ(Stamp(DateOf(wed)), "2024-03-13 00:00:00.000");
    // TimeOf keeps only the time on day 0; for -1.25 that time is 06:00, the positive 0.25.
    EXPECT_EQ(Stamp(TimeOf(wed)), "1899-12-30 15:45:10.007");
    EXPECT_EQ(Stamp(TimeOf(-1.25)), "1899-12-30 06:00:00.000");
    EXPECT_EQ(Stamp(StartOfTheDay(wed)), "2024-03-13 00:00:00.000");
    EXPECT_EQ(Stamp(EndOfTheDay(wed)), "2024-03-13 23:59:59.999");
    // The end of the day of -1.25 is 1899-12-29 23:59:59.999, on the negative side.
    EXPECT_EQ(Stamp(EndOfTheDay(-1.25)), "1899-12-29 23:59:59.999");
    // Weeks run Monday to Sunday: Wednesday 03-13 lies in 03-11..03-17.
    EXPECT_EQ(Stamp(StartOfTheWeek(wed)), "2024-03-11 00:00:00.000");
    EXPECT_EQ(Stamp(EndOfTheWeek(wed)), "2024-03-17 23:59:59.999");
    EXPECT_EQ(Stamp(StartOfTheWeek(DT(2024, 3, 17, 12))), "2024-03-11 00:00:00.000"); // a Sunday ends its week
    EXPECT_EQ(Stamp(StartOfTheMonth(wed)), "2024-03-01 00:00:00.000");
    EXPECT_EQ(Stamp(EndOfTheMonth(DT(2024, 2, 3))), "2024-02-29 23:59:59.999");
    EXPECT_EQ(Stamp(StartOfTheYear(wed)), "2024-01-01 00:00:00.000");
    EXPECT_EQ(Stamp(EndOfTheYear(wed)), "2024-12-31 23:59:59.999");
    EXPECT_EQ(YearOf(wed), 2024);
    EXPECT_EQ(MonthOf(wed), 3);
    EXPECT_EQ(DayOf(wed), 13);
    EXPECT_EQ(HourOf(wed), 15);
    EXPECT_EQ(MinuteOf(wed), 45);
    EXPECT_EQ(SecondOf(wed), 10);
    EXPECT_EQ(MilliSecondOf(wed), 7);
}

// Steps and bounds stop at the first instant and the last. No value holds a time of 0001-01-01 after midnight (it
// would lie below MinDateTime), so a step that lands there, either way, stops at MinDateTime.
TEST(DateTimeArithmetic, StepsStopAtTheFirstAndLastInstant) {
    const TDateTime last = DT(9999, 12, 31, 23, 59, 59, 999);
    constexpr int64_t kFirstUnix = -62135596800; // 0001-01-01 00:00
    constexpr int64_t kEndUnix = 253402300800;   // 10000-01-01 00:00
    constexpr int64_t kHuge = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* call;
        TDateTime result;
        TDateTime expected;
    };
    // The calls run while the array is built; the first field is only the label SCOPED_TRACE
    // shows. Backward steps landing before 0001-01-01 00:00, or on a later time of that day, stop
    // at MinDateTime; forward steps past 9999-12-31 23:59:59.999 stop at that instant, int64 and
    // int maxima included. IncHour(MinDateTime, 24) and the step to 9999-12-30 show that results
    // inside the range are not clamped.
    const Case cases[] = {
        {"IncHour(0001-01-02 06:00, -12)", IncHour(DT(1, 1, 2, 6), -12), MinDateTime},
        {"IncDay(0001-01-02 06:00, -1)", IncDay(DT(1, 1, 2, 6), -1), MinDateTime},
        {"IncMinute(0001-01-02, -1)", IncMinute(DT(1, 1, 2), -1), MinDateTime},
        {"IncSecond(0001-01-02, -1)", IncSecond(DT(1, 1, 2), -1), MinDateTime},
        {"IncMilliSecond(0001-01-02, -1)", IncMilliSecond(DT(1, 1, 2), -1), MinDateTime},
        {"IncWeek(0001-01-08 12:00, -1)", IncWeek(DT(1, 1, 8, 12), -1), MinDateTime},
        {"IncMonth(0001-02-01 12:00, -1)", IncMonth(DT(1, 2, 1, 12), -1), MinDateTime},
        {"IncYear(0002-01-01 12:00, -1)", IncYear(DT(2, 1, 1, 12), -1), MinDateTime},
        {"IncMonth(0001-01-15 12:00, -1)", IncMonth(DT(1, 1, 15, 12), -1), MinDateTime},
        {"IncYear(0001-06-15, -1)", IncYear(DT(1, 6, 15), -1), MinDateTime},
        {"IncHour(MinDateTime, 1)", IncHour(MinDateTime, 1), MinDateTime},
        {"IncHour(MinDateTime, 24)", IncHour(MinDateTime, 24), DT(1, 1, 2)},
        {"IncDay(0001-01-02 06:00, -max)", IncDay(DT(1, 1, 2, 6), -kHuge), MinDateTime},
        {"EndOfTheDay(MinDateTime)", EndOfTheDay(MinDateTime), MinDateTime},
        {"StartOfTheWeek(0001-01-03 12:00)", StartOfTheWeek(DT(1, 1, 3, 12)), MinDateTime},
        {"UnixToDateTime(0001-01-01 01:00)", UnixToDateTime(kFirstUnix + 3600), MinDateTime},
        {"UnixToDateTime(0001-01-01)", UnixToDateTime(kFirstUnix), MinDateTime},
        {"UnixToDateTime(0001-01-02)", UnixToDateTime(kFirstUnix + SecsPerDay), DT(1, 1, 2)},
        {"UnixToDateTime(-max)", UnixToDateTime(-kHuge), MinDateTime},
        {"IncHour(9999-12-31 18:00, 12)", IncHour(DT(9999, 12, 31, 18), 12), last},
        {"IncDay(9999-12-31 06:00, 1)", IncDay(DT(9999, 12, 31, 6), 1), last},
        {"IncMinute(9999-12-31 23:59:30, 1)", IncMinute(DT(9999, 12, 31, 23, 59, 30), 1), last},
        {"IncSecond(last, 1)", IncSecond(last, 1), last},
        {"IncMilliSecond(last, 1)", IncMilliSecond(last, 1), last},
        {"IncMilliSecond(MaxDateTime, max)", IncMilliSecond(MaxDateTime, kHuge), last},
        {"IncWeek(9999-12-28 12:00, 1)", IncWeek(DT(9999, 12, 28, 12), 1), last},
        {"IncMonth(9999-11-30 12:00, 1)", IncMonth(DT(9999, 11, 30, 12), 1), DT(9999, 12, 30, 12)},
        {"IncMonth(9999-12-01 12:00, 1)", IncMonth(DT(9999, 12, 1, 12), 1), last},
        {"IncYear(9999-06-15, 1)", IncYear(DT(9999, 6, 15), 1), last},
        {"IncYear(2024-03-18, max)", IncYear(DT(2024, 3, 18), std::numeric_limits<int>::max()), last},
        {"EndOfTheDay(MaxDateTime)", EndOfTheDay(MaxDateTime), last},
        {"EndOfTheWeek(9999-12-31)", EndOfTheWeek(DT(9999, 12, 31)), last},
        {"EndOfTheMonth(MaxDateTime)", EndOfTheMonth(MaxDateTime), last},
        {"EndOfTheYear(MaxDateTime)", EndOfTheYear(MaxDateTime), last},
        {"UnixToDateTime(10000-01-01)", UnixToDateTime(kEndUnix), last},
        {"UnixToDateTime(9999-12-31 23:59:59)", UnixToDateTime(kEndUnix - 1), DT(9999, 12, 31, 23, 59, 59)},
        {"UnixToDateTime(max)", UnixToDateTime(kHuge), last},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(c.result, c.expected) << std::setprecision(17) << c.result << " = " << Stamp(c.result);
        // Whatever the expected value, every result must lie inside the range.
        EXPECT_TRUE(c.result >= MinDateTime && c.result <= MaxDateTime);
    }
}

// --- Conversions -------------------------------------------------------------------------------

TEST(DateTimeConvert, UnixSecondsOfTheWallClock) {
    // Unix seconds come from the wall clock with no zone shift: 25569.5 is 1970-01-01 12:00, 43200
    // seconds in.
    EXPECT_EQ(DateTimeToUnix(25569.5), 43200);
    EXPECT_EQ(UnixToDateTime(86400), 25570);
    EXPECT_EQ(DateTimeToUnix(DT(2024, 3, 18, 10, 20, 30)), 1710757230);
    EXPECT_EQ(UnixToDateTime(1710757230), DT(2024, 3, 18, 10, 20, 30));
    // Half a second before the epoch gives -1, the earlier whole second, not 0.
    EXPECT_EQ(DateTimeToUnix(DT(1969, 12, 31, 23, 59, 59, 500)), -1);
    EXPECT_EQ(Stamp(UnixToDateTime(-1)), "1969-12-31 23:59:59.000");
    // 25569 days times 86400 is 2209161600 seconds from 1899-12-30 to 1970-01-01; one day back
    // plus six hours is 1899-12-29 06:00.
    EXPECT_EQ(Stamp(UnixToDateTime(-2209161600 - 86400 + 21600)), "1899-12-29 06:00:00.000");
}

TEST(DateTimeConvert, QDateTimeInLocalTime) {
    const QDateTime q(QDate(2024, 3, 18), QTime(10, 20, 30, 123));
    const TDateTime v = QDateTimeToDateTime(q);
    EXPECT_EQ(Stamp(v), "2024-03-18 10:20:30.123");
    // The local wall clock converts both ways down to the millisecond.
    EXPECT_EQ(DateTimeToQDateTime(v), q);
    EXPECT_EQ(DateTimeToQDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
    // A universal time is shown on the local clock.
    const QDateTime utc = QDateTime(QDate(2024, 3, 18), QTime(10, 0), Qt::UTC);
    // A UTC QDateTime becomes its local wall clock, so the round trip equals utc.toLocalTime().
    EXPECT_EQ(DateTimeToQDateTime(QDateTimeToDateTime(utc)), utc.toLocalTime());
    // An invalid QDateTime gives 0, and NaN gives an invalid QDateTime.
    EXPECT_EQ(QDateTimeToDateTime(QDateTime()), 0);
    EXPECT_FALSE(DateTimeToQDateTime(NAN).isValid());
}

TEST(DateTimeConvert, ClockFunctions) {
    const TDateTime before = QDateTimeToDateTime(QDateTime::currentDateTime());
    const TDateTime now = Now();
    // MilliSecondsBetween ignores the order of its arguments; the bound allows two seconds between
    // the two readings.
    EXPECT_LE(MilliSecondsBetween(now, before), 2000);
    // Date has no time part, and GetTime holds only a fraction in [0, 1).
    EXPECT_EQ(Date(), std::trunc(Date()));
    EXPECT_TRUE(GetTime() >= 0 && GetTime() < 1);
}

TEST(DateTimeConvert, Iso8601) {
    const TDateTime v = DT(2024, 3, 18, 10, 20, 30, 123);
    // By default the value is written as UTC with a Z suffix; -1.25 writes as 1899-12-29 06:00.
    EXPECT_EQ(U(DateToISO8601(v)), "2024-03-18T10:20:30.123Z");
    EXPECT_EQ(U(DateToISO8601(-1.25)), "1899-12-29T06:00:00.000Z");
    const QDateTime local(QDate(2024, 3, 18), QTime(10, 20, 30, 123));
    // With false the text carries the local offset for that date as +hh:mm or -hh:mm, built here
    // from offsetFromUtc in minutes.
    const int off = local.offsetFromUtc() / 60;
    const QString sign = off < 0 ? QStringLiteral("-") : QStringLiteral("+");
    EXPECT_EQ(DateToISO8601(v, false), QStringLiteral("2024-03-18T10:20:30.123") + sign +
                                           QStringLiteral("%1:%2")
                                               .arg(std::abs(off) / 60, 2, 10, QLatin1Char('0'))
                                               .arg(std::abs(off) % 60, 2, 10, QLatin1Char('0')));

    struct Case {
        const char* text;
        const char* utc;
    };
    // Offsets may be +hh:mm, -hhmm or +hh and are taken off to reach UTC: 01:00 at -01:30 is 02:30
    // UTC, 00:30 at +01 is 23:30 the day before. The basic form without separators, a missing
    // seconds field, a space for T, a comma fraction, a date alone and surrounding spaces are all
    // taken.
    const Case good[] = {
        {"2024-03-18T10:20:30.123Z", "2024-03-18 10:20:30.123"},
        {"2024-03-18T10:20:30.123+02:00", "2024-03-18 08:20:30.123"},
        {"2024-03-18T01:00:00-0130", "2024-03-18 02:30:00.000"},
        {"2024-03-18T00:30:00+01", "2024-03-17 23:30:00.000"},
        {"20240318T102030Z", "2024-03-18 10:20:30.000"},
        {"2024-03-18T10:20", "2024-03-18 10:20:00.000"},
        {"2024-03-18 10:20:30,5", "2024-03-18 10:20:30.500"},
        {"2024-03-18", "2024-03-18 00:00:00.000"},
        {" 2024-03-18T10:20:30Z ", "2024-03-18 10:20:30.000"},
    };
    for (const Case& c : good) {
        TDateTime r = 0;
        ASSERT_TRUE(TryISO8601ToDate(QString::fromUtf8(c.text), r)) << c.text;
        EXPECT_EQ(Stamp(r), c.utc) << c.text;
    }
    // Refused: empty text, month 13, February 30, hour 25, a one-digit offset, text after the Z,
    // slashes, and a dot with no fraction digits; the output keeps 7 and the raising form throws.
    for (const char* bad : {"", "abc", "2024-13-01", "2024-02-30T10:00Z", "2024-03-18T25:00", "2024-03-18T10:00+2",
                            "2024-03-18T10:00Zx", "2024/03/18", "2024-03-18T10:20:30."}) {
        TDateTime r = 7;
        EXPECT_FALSE(TryISO8601ToDate(QString::fromUtf8(bad), r)) << bad;
        EXPECT_EQ(r, 7);
        EXPECT_THROW(ISO8601ToDate(QString::fromUtf8(bad)), EConvertError);
    }
    // Asked for local time, a universal time text lands on the local clock.
    TDateTime r = 0;
    // With false a Z text lands on the local clock; comparing through DateTimeToQDateTime makes
    // the expected value follow whatever zone the machine uses.
    ASSERT_TRUE(TryISO8601ToDate(QStringLiteral("2024-03-18T10:20:30.123Z"), r, false));
    EXPECT_EQ(DateTimeToQDateTime(r), QDateTime(QDate(2024, 3, 18), QTime(10, 20, 30, 123), Qt::UTC).toLocalTime());
}

// A text without a zone is the clock as written, in whatever zone it is read and in either mode; a text with one
// is a moment, shown on the local clock when local time is asked for.
TEST(DateTimeConvert, Iso8601UnderTimeZonesWithAnOffset) {
    struct Case {
        const char* zone;
        const char* text;
        const char* utc;   // returnUTC true
        const char* local; // returnUTC false
    };
    // Kolkata is +05:30, so 10:20:30Z is 15:50:30 local; New York in July is -04:00 and Berlin in
    // July +02:00. A row without a zone has the same text in both columns.
    const Case cases[] = {
        {"Asia/Kolkata", "2024-03-18T10:20:30.123", "2024-03-18 10:20:30.123", "2024-03-18 10:20:30.123"},
        {"Asia/Kolkata", "20240318T1020", "2024-03-18 10:20:00.000", "2024-03-18 10:20:00.000"},
        {"Asia/Kolkata", "2024-03-18T10:20:30Z", "2024-03-18 10:20:30.000", "2024-03-18 15:50:30.000"},
        {"America/New_York", "2024-01-15T23:30:00", "2024-01-15 23:30:00.000", "2024-01-15 23:30:00.000"},
        {"America/New_York", "2024-07-01T23:30:00", "2024-07-01 23:30:00.000", "2024-07-01 23:30:00.000"},
        {"America/New_York", "2024-07-01T23:30:00+00:00", "2024-07-01 23:30:00.000", "2024-07-01 19:30:00.000"},
        {"Europe/Berlin", "2024-07-01", "2024-07-01 00:00:00.000", "2024-07-01 00:00:00.000"},
        {"Europe/Berlin", "2024-07-01T00:30", "2024-07-01 00:30:00.000", "2024-07-01 00:30:00.000"},
        {"Europe/Berlin", "2024-07-01T00:30+02:00", "2024-06-30 22:30:00.000", "2024-07-01 00:30:00.000"},
        // The hour the clocks skip in spring: still as written.
        {"Europe/Berlin", "2024-03-31T02:30:00", "2024-03-31 02:30:00.000", "2024-03-31 02:30:00.000"},
    };
    for (const Case& c : cases) {
        // Declared in the loop body, the guard restores TZ at the end of each row, before the next
        // zone is set.
        kvntest::ScopedTZ tz(c.zone);
        SCOPED_TRACE(testing::Message() << c.zone << " " << c.text);
        const QString text = QString::fromUtf8(c.text);
        TDateTime v = 0;
        ASSERT_TRUE(TryISO8601ToDate(text, v, true));
        EXPECT_EQ(Stamp(v), c.utc);
        ASSERT_TRUE(TryISO8601ToDate(text, v, false));
        EXPECT_EQ(Stamp(v), c.local);
    }
}

// --- Formatting --------------------------------------------------------------------------------

TEST(DateTimeFormat, Specifiers) {
    const TFormatSettings inv = TFormatSettings::Invariant();
    // Single-digit fields show where padding happens: 7, 5, 9 and 45 ms.
    const TDateTime fri = DT(2024, 3, 8, 7, 5, 9, 45);
    const TDateTime eve = DT(2024, 3, 8, 19, 5, 9, 45);
    struct Case {
        const char* format;
        TDateTime value;
        const char* expected;
    };
    // yyy writes four digits like yyyy and y two like yy; aaa and aaaa match ddd and dddd; hhh,
    // nnn and sss stay at two digits; z drops leading zeros and zzz pads to three. ddddd and
    // dddddd are the short and long dates, t and tt the short and long times, c the short date
    // plus long time with the time left out only at exactly midnight; an empty format acts as c.
    // Under am/pm specifiers hours run 1..12, so 0:30 is 12:30 AM. Quoted text, even unterminated,
    // and unknown letters are copied.
    const Case cases[] = {
        {"yyyy-mm-dd hh:nn:ss.zzz", fri, "2024-03-08 07:05:09.045"},
        {"d/m/yy", fri, "8/3/24"},
        {"yyy", fri, "2024"},
        {"y", DT(2005, 1, 1), "05"},
        {"dd.mm.yyyy", fri, "08.03.2024"},
        {"ddd dddd", fri, "Fri Friday"},
        {"aaa aaaa", fri, "Fri Friday"},
        {"mmm mmmm", fri, "Mar March"},
        {"hh:mm", fri, "07:05"},       // m after h is the minute
        {"hh 'x' mm", fri, "07 x 05"}, // also across literals
        {"mm/dd hh", fri, "03/08 07"}, // m before any h is the month
        {"h:m:s", fri, "7:5:9"},
        {"hhh nnn sss", fri, "07 05 09"},
        {"z|zz|zzz", fri, "45|45|045"},
        {"z", DT(2024, 3, 8, 7, 5, 9, 5), "5"},
        {"YYYY-MM-DD HH:NN:SS", fri, "2024-03-08 07:05:09"},
        {"ddddd", fri, "03/08/2024"},
        {"dddddd", fri, "Friday, 08 March 2024"},
        {"t", fri, "07:05"},
        {"tt", fri, "07:05:09"},
        {"c", fri, "03/08/2024 07:05:09"},
        {"c", DT(2024, 3, 8), "03/08/2024"},
        {"c", DT(2024, 3, 8, 0, 0, 0, 1), "03/08/2024 00:00:00"},
        {"", fri, "03/08/2024 07:05:09"},
        {"h:nn am/pm", fri, "7:05 am"},
        {"h:nn am/pm", eve, "7:05 pm"},
        {"h:nn AM/PM", eve, "7:05 PM"},
        {"h:nn A/P", eve, "7:05 P"},
        {"h:nn a/p", fri, "7:05 a"},
        {"hh:nn ampm", eve, "07:05 PM"},
        {"ampm h:nn", eve, "PM 7:05"},
        {"h:nn ampm", DT(2024, 3, 8, 0, 30), "12:30 AM"},
        {"h:nn ampm", DT(2024, 3, 8, 12, 30), "12:30 PM"},
        {"h:nn 'ampm'", eve, "19:05 ampm"}, // quoted: no 12-hour clock
        {"'yyyy' yyyy \"hh\" hh", fri, "yyyy 2024 hh 07"},
        {"'unterminated", fri, "unterminated"},
        {"x e g #", fri, "x e g #"},
        {"yyyy-mm-dd hh:nn", -1.25, "1899-12-29 06:00"},
        {"yyyy-mm-dd hh:nn", 0, "1899-12-30 00:00"},
        {"dddd", 0, "Saturday"},
        {"yyyy-mm-dd hh:nn:ss.zzz", DT(1, 1, 1), "0001-01-01 00:00:00.000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U(FormatDateTime(QString::fromUtf8(c.format), c.value, inv)), c.expected) << c.format;
}

TEST(DateTimeFormat, SeparatorsComeFromTheSettings) {
    TFormatSettings fs;
    // Slash and colon in any format, including the one behind c, become the settings' separators;
    // a null QChar writes nothing for them.
    fs.DateSeparator = QLatin1Char('-');
    fs.TimeSeparator = QLatin1Char('.');
    const TDateTime v = DT(2024, 3, 8, 7, 5, 9);
    EXPECT_EQ(U(FormatDateTime(QStringLiteral("yyyy/mm/dd hh:nn:ss"), v, fs)), "2024-03-08 07.05.09");
    EXPECT_EQ(U(FormatDateTime(QStringLiteral("c"), v, fs)), "03-08-2024 07.05.09");
    fs.DateSeparator = QChar();
    fs.TimeSeparator = QChar();
    EXPECT_EQ(U(FormatDateTime(QStringLiteral("yyyy/mm/dd hh:nn:ss"), v, fs)), "20240308 070509");
}

TEST(DateTimeFormat, SelfReferringFormatsStop) {
    TFormatSettings fs;
    // c expands ShortDateFormat, which contains c again; the test checks only that the output
    // stays short and not empty.
    fs.ShortDateFormat = QStringLiteral("ddddd|c");
    fs.LongTimeFormat = QStringLiteral("tt");
    const QString s = FormatDateTime(QStringLiteral("c"), DT(2024, 3, 8, 7, 5), fs);
    EXPECT_FALSE(s.isEmpty());
    EXPECT_LT(s.size(), 100);
}

TEST(DateTimeFormat, ToStrForms) {
    const TFormatSettings fs = DmySettings();
    // The format's slashes become the dots of DmySettings.
    EXPECT_EQ(U(DateToStr(DT(2024, 3, 8, 7, 5), fs)), "08.03.2024");
    EXPECT_EQ(U(TimeToStr(DT(2024, 3, 8, 7, 5), fs)), "07:05:00");
    EXPECT_EQ(U(DateTimeToStr(DT(2024, 3, 8, 7, 5), fs)), "08.03.2024 07:05:00");
    // At exactly midnight DateTimeToStr leaves the time out.
    EXPECT_EQ(U(DateTimeToStr(DT(2024, 3, 8), fs)), "08.03.2024");
    // The 12-hour long time uses the settings' own p.m. text.
    EXPECT_EQ(U(DateTimeToStr(DT(2024, 3, 8, 19, 5, 9), AmPmSettings())), "3/8/2024 7:05:09 p.m.");
}

// --- Parsing -----------------------------------------------------------------------------------

TEST(DateTimeParse, ValidTexts) {
    // Texts without a year take the current year; a time alone takes day 0, 1899-12-30.
    const int year = QDate::currentDate().year();
    const TFormatSettings inv = TFormatSettings::Invariant(); // month first
    const TFormatSettings dmy = DmySettings();
    TFormatSettings ymd;
    ymd.ShortDateFormat = QStringLiteral("yyyy/mm/dd");
    const TFormatSettings ampm = AmPmSettings();
    struct Case {
        const TFormatSettings* fs;
        const char* text;
        TDateTime expected;
    };
    // The scanner accepts spaces around separators, a dash or dot for the slash, month and day
    // names, and AM/PM before or after the time. Fractions are read as decimals and cut to
    // milliseconds: .5 is 500 and .0456 is 45. 12:00 AM is midnight and 12:30 pm half past noon;
    // DmySettings takes a comma or a dot before the fraction.
    const Case cases[] = {
        {&inv, "03/08/2024", DT(2024, 3, 8)},
        {&inv, "3/8/2024 7:05", DT(2024, 3, 8, 7, 5)},
        {&inv, "  03/08/2024   07:05:09  ", DT(2024, 3, 8, 7, 5, 9)},
        {&inv, "3 / 8 / 2024 7 : 05", DT(2024, 3, 8, 7, 5)},
        {&inv, "3/8/2024 7:05:09.5", DT(2024, 3, 8, 7, 5, 9, 500)},
        {&inv, "3/8/2024 7:05:09.045", DT(2024, 3, 8, 7, 5, 9, 45)},
        {&inv, "3/8/2024 7:05:09.0456", DT(2024, 3, 8, 7, 5, 9, 45)},
        {&inv, "3/8/2024 7:05 PM", DT(2024, 3, 8, 19, 5)},
        {&inv, "3/8/2024 7:05pm", DT(2024, 3, 8, 19, 5)},
        {&inv, "3/8/2024 PM 7:05", DT(2024, 3, 8, 19, 5)},
        {&inv, "3/8/2024 12:00 AM", DT(2024, 3, 8)},
        {&inv, "3/8/2024 12:30 pm", DT(2024, 3, 8, 12, 30)},
        {&inv, "3/8/2024 7 PM", DT(2024, 3, 8, 19)},
        {&inv, "3/8", DT(year, 3, 8)},
        {&inv, "3/8 14:00", DT(year, 3, 8, 14)},
        {&inv, "3-8-2024", DT(2024, 3, 8)},
        {&inv, "3.8.2024", DT(2024, 3, 8)},
        {&inv, "2024-03-08", DT(2024, 3, 8)}, // a leading year wins over the format's order
        {&inv, "2024-03-08T07:05:09", DT(2024, 3, 8, 7, 5, 9)},
        {&inv, "8-Mar-2024", DT(2024, 3, 8)},
        {&inv, "8 march 2024 07:05", DT(2024, 3, 8, 7, 5)},
        {&inv, "Mar 8 2024", DT(2024, 3, 8)},
        {&inv, "Mar 8 7:05", DT(year, 3, 8, 7, 5)},
        {&inv, "2024 Mar 8", DT(2024, 3, 8)},
        {&inv, "Friday, 08 March 2024", DT(2024, 3, 8)},
        {&inv, "Friday, 08 March 2024 07:05:09", DT(2024, 3, 8, 7, 5, 9)},
        {&inv, "7:05", DT(1899, 12, 30, 7, 5)},
        {&inv, "7:05:09 PM", DT(1899, 12, 30, 19, 5, 9)},
        {&dmy, "08.03.2024", DT(2024, 3, 8)},
        {&dmy, "8.3.2024 7:05", DT(2024, 3, 8, 7, 5)},
        {&dmy, "8/3/2024", DT(2024, 3, 8)},
        {&dmy, "8.3.", DT(year, 3, 8)},
        {&dmy, "08.03.2024 07:05:09,25", DT(2024, 3, 8, 7, 5, 9, 250)},
        {&dmy, "08.03.2024 07:05:09.25", DT(2024, 3, 8, 7, 5, 9, 250)},
        {&dmy, "0001.01.01", DT(1, 1, 1)},
        {&dmy, "29.12.1899 06:00", -1.25},
        {&ymd, "2024/03/08", DT(2024, 3, 8)},
        {&ymd, "24/03/08", DT(WindowYear(24), 3, 8)},
        {&ymd, "03/08", DT(year, 3, 8)},
        {&ampm, "3/8/2024 7:05:09 p.m.", DT(2024, 3, 8, 19, 5, 9)},
        {&ampm, "3/8/2024 7:05 A.M.", DT(2024, 3, 8, 7, 5)},
        {&ampm, "3/8/2024 7:05 PM", DT(2024, 3, 8, 19, 5)},
    };
    for (const Case& c : cases) {
        TDateTime v = -99;
        EXPECT_TRUE(TryStrToDateTime(QString::fromUtf8(c.text), v, *c.fs)) << c.text;
        // Compared as text so a failure prints both instants.
        EXPECT_EQ(Stamp(v), Stamp(c.expected)) << c.text;
    }
}

TEST(DateTimeParse, TwoDigitYearsFallInTheWindow) {
    const TFormatSettings inv = TFormatSettings::Invariant();
    const int now = QDate::currentDate().year();
    // The list includes both ends of the window, (now - 50) % 100 and (now + 49) % 100; with a
    // current year of 2030 these are 80 for 1980 and 79 for 2079.
    for (const int yy : {0, 24, 99, (now - 50) % 100, (now + 49) % 100}) {
        const QString text = QStringLiteral("1/2/%1").arg(yy, 2, 10, QLatin1Char('0'));
        TDateTime v = 0;
        ASSERT_TRUE(TryStrToDate(text, v, inv)) << U(text);
        EXPECT_EQ(YearOf(v), WindowYear(yy)) << U(text);
    }
    // Three or four digits are taken as written.
    TDateTime v = 0;
    // Written with leading zeros, 0024 is the year 24.
    ASSERT_TRUE(TryStrToDate(QStringLiteral("1/2/0024"), v, inv));
    EXPECT_EQ(YearOf(v), 24);
}

TEST(DateTimeParse, InvalidTexts) {
    const TFormatSettings inv = TFormatSettings::Invariant();
    // Refused: impossible dates, hours or minutes out of range, trailing junk, a lone number,
    // 13:00 PM and 0:30 AM, mixed or doubled separators, a fourth date field, years above 9999,
    // and times on 0001-01-01 that lie below MinDateTime; v keeps 42 in every case.
    for (const char* text : {"",
                             "   ",
                             "abc",
                             "13/45/2024",
                             "2/30/2024",
                             "2/29/2023",
                             "3/8/2024 25:00",
                             "3/8/2024 7:60",
                             "3/8/2024 7:05:60",
                             "3/8/2024 x",
                             "3/8/2024 7:05 xx",
                             "7",
                             "2024",
                             "3/8/2024 13:00 PM",
                             "0:30 AM",
                             "3-8/2024",
                             "3/8/2024/5",
                             "3/8/2024 7:05:09.",
                             "10000/1/1",
                             "1/1/10000",
                             "3/8/2024 7:",
                             "Mar Apr 2024",
                             "3//8/2024",
                             "/3/8/2024",
                             "3/8/2024 07:05 09",
                             "1/1/0001 0:00:09",
                             "1/1/001 23:59:59"}) {
        TDateTime v = 42;
        EXPECT_FALSE(TryStrToDateTime(QString::fromUtf8(text), v, inv)) << text << " -> " << Stamp(v);
        EXPECT_EQ(v, 42) << text;
    }
}

// Every text reader takes the first instant (MinDateTime, 0001-01-01 00:00) and the last (9999-12-31 23:59:59.999),
// and refuses a millisecond beyond either; on 0001-01-01 any time after midnight lies below MinDateTime.
TEST(DateTimeParse, EveryReaderStopsAtTheFirstAndLastInstant) {
    kvntest::ScopedTZ utc("UTC"); // the local clock of the ISO reader's returnUTC false
    const TFormatSettings inv = TFormatSettings::Invariant();
    TFormatSettings compact; // the scanner takes none of these texts: the format reader reads them
    // yyyymmdd and hhnnss.zzz have no separators, so these texts are read by position.
    compact.ShortDateFormat = QStringLiteral("yyyymmdd");
    compact.LongTimeFormat = QStringLiteral("hhnnss.zzz");
    const TDateTime last = DT(9999, 12, 31, 23, 59, 59, 999);
    enum TReader { Scanner, FormatReader, Iso };
    struct Case {
        TReader reader;
        const char* text;
        std::optional<TDateTime> expected; // none: refused
    };
    // Through an offset the ISO reader checks the UTC moment: 01:00+01:00 is exactly the first
    // instant, 00:00:59.999+00:01 is 23:59:59.999 the day before, 22:59:59.999-01:00 is the last
    // instant, and 23:59:00-00:01 reaches 10000-01-01 00:00.
    const Case cases[] = {
        {Scanner, "1/1/0001", MinDateTime},
        {Scanner, "1/1/0001 0:00:00.000", MinDateTime},
        {Scanner, "1/1/0001 0:00:00.001", std::nullopt},
        {Scanner, "12/31/9999 23:59:59.999", last},
        {FormatReader, "00010101 000000.000", MinDateTime},
        {FormatReader, "00010101 000000.001", std::nullopt},
        {FormatReader, "00010101 000009.000", std::nullopt},
        {FormatReader, "99991231 235959.999", last},
        {Iso, "0001-01-01", MinDateTime},
        {Iso, "0001-01-01T00:00:00Z", MinDateTime},
        {Iso, "0001-01-01T01:00:00+01:00", MinDateTime}, // the moment counts, not the clock written
        {Iso, "0001-01-01T00:00:00.001", std::nullopt},
        {Iso, "0001-01-01T00:00:09", std::nullopt},
        {Iso, "0001-01-01T00:00:09+01:00", std::nullopt},
        {Iso, "0001-01-01T00:30:00+01:00", std::nullopt},
        {Iso, "0001-01-01T00:00:59.999+00:01", std::nullopt}, // a millisecond before the first day
        {Iso, "0001-01-01T12:00:00-01:00", std::nullopt},
        {Iso, "9999-12-31T23:59:59.999", last},
        {Iso, "9999-12-31T22:59:59.999-01:00", last},
        {Iso, "9999-12-31T23:59:00-00:01", std::nullopt}, // a millisecond after the last instant
        {Iso, "9999-12-31T23:30:00-01:00", std::nullopt},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        // check runs one reader: a taken text must give the expected value, and a refused one must
        // leave v at 42.
        const auto check = [&](const char* reader, const auto& read) {
            SCOPED_TRACE(testing::Message() << reader << " " << c.text);
            TDateTime v = 42;
            const bool taken = read(v);
            if (c.expected) {
                EXPECT_TRUE(taken);
                EXPECT_EQ(v, *c.expected) << Stamp(v);
            } else {
                EXPECT_FALSE(taken) << Stamp(v);
                EXPECT_EQ(v, 42);
            }
        };
        switch (c.reader) {
        case Scanner:
            // Invariant settings send these slash-separated texts to the scanner.
            check("scanner", [&](TDateTime& v) { return TryStrToDateTime(text, v, inv); });
            break;
        case FormatReader:
            check("format reader", [&](TDateTime& v) { return TryStrToDateTime(text, v, compact); });
            break;
        case Iso:
            // Both ISO modes must agree here, since with TZ at UTC the local clock equals
            // universal time.
            check("ISO, universal time", [&](TDateTime& v) { return TryISO8601ToDate(text, v, true); });
            check("ISO, local time", [&](TDateTime& v) { return TryISO8601ToDate(text, v, false); });
            break;
        }
    }
}

TEST(DateTimeParse, DateAndTimeAlone) {
    const TFormatSettings inv = TFormatSettings::Invariant();
    TDateTime v = 0;
    EXPECT_TRUE(TryStrToDate(QStringLiteral(" 3/8/2024 "), v, inv));
    EXPECT_EQ(v, DT(2024, 3, 8));
    // A date reader refuses text that also holds a time, and the time reader below refuses text
    // holding a date or a bare hour.
    EXPECT_FALSE(TryStrToDate(QStringLiteral("3/8/2024 7:05"), v, inv));
    EXPECT_FALSE(TryStrToDate(QStringLiteral("7:05"), v, inv));
    EXPECT_TRUE(TryStrToTime(QStringLiteral("7:05:09 pm"), v, inv));
    EXPECT_EQ(v, EncodeTime(19, 5, 9, 0));
    EXPECT_FALSE(TryStrToTime(QStringLiteral("3/8/2024 7:05"), v, inv));
    EXPECT_FALSE(TryStrToTime(QStringLiteral("3/8/2024"), v, inv));
    EXPECT_FALSE(TryStrToTime(QStringLiteral("19"), v, inv));
}

TEST(DateTimeParse, RaisingAndDefaultForms) {
    const TFormatSettings inv = TFormatSettings::Invariant();
    EXPECT_EQ(StrToDateTime(QStringLiteral("3/8/2024 7:05"), inv), DT(2024, 3, 8, 7, 5));
    EXPECT_EQ(StrToDate(QStringLiteral("3/8/2024"), inv), DT(2024, 3, 8));
    EXPECT_EQ(StrToTime(QStringLiteral("7:05"), inv), EncodeTime(7, 5, 0, 0));
    try {
        StrToDateTime(QStringLiteral("abc"), inv);
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        // The message quotes the text and names the kind of value expected.
        EXPECT_STREQ(e.what(), "'abc' is not a valid date and time");
    }
    try {
        StrToDate(QStringLiteral("3/8/2024 7:05"), inv);
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'3/8/2024 7:05' is not a valid date");
    }
    try {
        StrToTime(QStringLiteral("7:99"), inv);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "'7:99' is not a valid time");
    }
    // The Def forms return the given default on any failure, empty text included.
    EXPECT_EQ(StrToDateTimeDef(QStringLiteral("junk"), 1234.5, inv), 1234.5);
    EXPECT_EQ(StrToDateTimeDef(QStringLiteral("3/8/2024"), 1234.5, inv), DT(2024, 3, 8));
    EXPECT_EQ(StrToDateDef(QString(), 7, inv), 7);
    EXPECT_EQ(StrToTimeDef(QStringLiteral("25:00"), 0.5, inv), 0.5);
}

// What FormatDateTime writes with a set of settings must read back with the same settings.
TEST(DateTimeParse, FormattedTextReadsBack) {
    std::vector<std::pair<std::string, TFormatSettings>> sets;
    sets.emplace_back("invariant", TFormatSettings::Invariant());
    sets.emplace_back("dmy", DmySettings());
    sets.emplace_back("ampm", AmPmSettings());
    {
        TFormatSettings fs; // no separators at all: "20240308 070509"
        fs.DateSeparator = QChar();
        fs.TimeSeparator = QChar();
        // Slashes in the format vanish because DateSeparator is null, so the date reads back by
        // position only.
        fs.ShortDateFormat = QStringLiteral("yyyy/mm/dd");
        sets.emplace_back("compact", fs);
    }
    {
        TFormatSettings fs; // month names and literal text in the formats
        fs.ShortDateFormat = QStringLiteral("dd-mmm-yyyy");
        // Quoted letters sit between the fields and must be skipped when reading back.
        fs.LongTimeFormat = QStringLiteral("hh'h'nn'm'ss's'");
        sets.emplace_back("names", fs);
    }
    {
        TFormatSettings fs; // an export's own choice of a dash and a dot
        fs.DateSeparator = QLatin1Char('-');
        fs.TimeSeparator = QLatin1Char('.');
        // Upper-case MM is the month, and mm right after hh is the minute, as with the lower-case
        // forms.
        fs.ShortDateFormat = QStringLiteral("yyyy/MM/dd");
        fs.LongTimeFormat = QStringLiteral("hh:mm:ss");
        sets.emplace_back("dash-dot", fs);
    }
    // Settings built from each locale must read back their own output, whatever separators, names
    // and 12-hour texts the locale gives.
    for (const char* name :
         {"en_US", "en_GB", "de_DE", "fr_FR", "ja_JP", "zh_CN", "hu_HU", "fi_FI", "ko_KR", "ru_RU", "ar_EG", "C"})
        sets.emplace_back(name, TFormatSettings::Create(QLocale(QString::fromLatin1(name))));

    // Midnight makes DateTimeToStr leave out the time, 1999 and 2070 fall in different centuries,
    // and -1.25 covers the negative side of the base date.
    const TDateTime values[] = {DT(2024, 3, 8, 7, 5, 9), DT(2024, 12, 31, 19, 59, 1), DT(2024, 3, 8),
                                DT(1999, 1, 2, 0, 0, 1), DT(2070, 6, 30, 12, 0, 0),   DT(1899, 12, 29, 6)};
    for (const auto& [name, fs] : sets) {
        for (const TDateTime v : values) {
            const QString text = DateTimeToStr(v, fs);
            TDateTime r = 0;
            EXPECT_TRUE(TryStrToDateTime(text, r, fs)) << name << ": " << U(text);
            EXPECT_EQ(Stamp(r), Stamp(v)) << name << ": " << U(text);
            // The date and time halves read back alone as DateOf and TimeOf of the value.
            EXPECT_TRUE(TryStrToDate(DateToStr(v, fs), r, fs)) << name << ": " << U(DateToStr(v, fs));
            EXPECT_EQ(r, DateOf(v)) << name;
            EXPECT_TRUE(TryStrToTime(TimeToStr(v, fs), r, fs)) << name << ": " << U(TimeToStr(v, fs));
            EXPECT_EQ(Stamp(r), Stamp(TimeOf(v))) << name;
        }
    }
}

// --- Locale settings ---------------------------------------------------------------------------

TEST(DateTimeLocale, QtPatternsTranslate) {
    struct Case {
        const char* qt;
        const char* format;
    };
    // Qt's MM becomes mm, its minute mm becomes nn, H and HH become h and hh, AP or ap becomes
    // ampm, and the zone t is dropped. Single-quoted Qt text becomes double-quoted, with '' inside
    // turning into one apostrophe.
    const Case cases[] = {
        {"M/d/yy", "m/d/yy"},
        {"dddd, MMMM d, yyyy", "dddd, mmmm d, yyyy"},
        {"h:mm:ss AP t", "h:nn:ss ampm"},
        {"t HH:mm:ss", "hh:nn:ss"},
        {"h:mm ap", "h:nn ampm"},
        {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-mm-dd hh:nn:ss.zzz"},
        {"dddd, d MMMM yyyy 'г'.", "dddd, d mmmm yyyy \"г\"."},
        {"HH 'o''clock'", "hh \"o'clock\""},
        {"H 'h' mm", "h \"h\" nn"},
        {"d MMM yyyy", "d mmm yyyy"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U(FormatFromQtPattern(QString::fromUtf8(c.qt))), c.format) << c.qt;
}

TEST(DateTimeLocale, FormatsTranslateForQtControls) {
    TFormatSettings fs;
    fs.DateSeparator = QLatin1Char('-');
    struct Case {
        const char* format;
        const char* qt;
    };
    // Separators come out quoted as the settings give them, a dash for dates and a colon for
    // times; 24-hour hh becomes HH, but h beside ampm stays h with AP. m after h is the minute mm,
    // otherwise the month M; a double-quoted literal with an apostrophe becomes Qt's doubled
    // quote.
    const Case cases[] = {
        {"yyyy/mm/dd hh:nn:ss", "yyyy'-'MM'-'dd HH':'mm':'ss"},
        {"h:nn ampm", "h':'mm AP"},
        {"dd mmm yyyy", "dd MMM yyyy"},
        {"'at' hh", "'at' HH"},
        {"hh:mm", "HH':'mm"},
        {"d.m.yy", "d.M.yy"},
        {"\"o'clock\" h", "'o''clock' H"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U(FormatToQtPattern(QString::fromUtf8(c.format), fs)), c.qt) << c.format;

    // The translated pattern renders what FormatDateTime renders.
    const TFormatSettings inv = TFormatSettings::Invariant();
    const QDateTime q(QDate(2024, 3, 8), QTime(19, 5, 9, 45));
    const TDateTime v = QDateTimeToDateTime(q);
    // QLocale::c() with the translated pattern must render what FormatDateTime renders with
    // invariant settings, composite specifiers included.
    for (const char* f :
         {"c", "ddddd", "dddddd", "tt", "yyyy/mm/dd hh:nn:ss.zzz", "d mmmm yy, h:nn ampm", "ddd 'x' dd/mm", "aaaa"})
        EXPECT_EQ(U(QLocale::c().toString(q, FormatToQtPattern(QString::fromUtf8(f), inv))),
                  U(FormatDateTime(QString::fromUtf8(f), v, inv)))
            << f;
}

TEST(DateTimeLocale, SettingsFromALocale) {
    const TDateTime v = DT(2024, 3, 8, 19, 5, 9);

    const TFormatSettings de = TFormatSettings::Create(QLocale(QStringLiteral("de_DE")));
    // Create takes separators from the locale: German uses dots for dates and thousands and a
    // comma for decimals.
    EXPECT_EQ(de.DateSeparator, QLatin1Char('.'));
    EXPECT_EQ(de.TimeSeparator, QLatin1Char(':'));
    EXPECT_EQ(de.DecimalSeparator, QLatin1Char(','));
    EXPECT_EQ(de.ThousandSeparator, QLatin1Char('.'));
    EXPECT_EQ(U(DateToStr(v, de)), "08.03.2024"); // four-digit year in the short date
    EXPECT_EQ(U(TimeToStr(v, de)), "19:05:09");
    // Month names are indexed from 0, so 2 is March, and day names start at Sunday.
    EXPECT_EQ(U(de.LongMonthNames[2]), "März");
    EXPECT_EQ(U(de.LongDayNames[0]), "Sonntag");
    EXPECT_EQ(U(FormatDateTime(QStringLiteral("dddd"), v, de)), "Freitag");

    const TFormatSettings us = TFormatSettings::Create(QLocale(QStringLiteral("en_US")));
    // US settings give a 12-hour clock with PM and no leading zeros.
    EXPECT_EQ(U(DateTimeToStr(v, us)), "3/8/2024 7:05:09 PM");
    EXPECT_EQ(U(FormatDateTime(QStringLiteral("t"), v, us)), "7:05 PM");

    // The separator follows the settings, as the "/" and ":" of a hand-written format do.
    TFormatSettings fi = TFormatSettings::Create(QLocale(QStringLiteral("fi_FI")));
    // Finnish uses dots for both separators; setting other separators changes the text.
    EXPECT_EQ(U(DateTimeToStr(v, fi)), "8.3.2024 19.05.09");
    fi.DateSeparator = QLatin1Char('-');
    fi.TimeSeparator = QLatin1Char(':');
    EXPECT_EQ(U(DateTimeToStr(v, fi)), "8-3-2024 19:05:09");

    // Right-to-left marks around the separators are not taken for the separator.
    const TFormatSettings ar = TFormatSettings::Create(QLocale(QStringLiteral("ar_EG")));
    EXPECT_EQ(ar.DateSeparator, QLatin1Char('/'));
}
