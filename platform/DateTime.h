#pragma once
// Date and time values: days since 1899-12-30 on the local wall clock, time of day as the fraction.
// A negative value counts whole days back from 1899-12-30 and keeps the time of day in the absolute
// value of the fraction: -1.25 is 1899-12-29 06:00. So on 0001-01-01 only midnight is in range: a later time of
// that day lies below MinDateTime, and the encoders and text readers below refuse it as any other value outside
// MinDateTime..MaxDateTime.

#include <QChar>
#include <QString>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

class QDateTime;
class QLocale;

using TDateTime = double;

// Raised by the encoders and the StrTo... parsers on input they cannot take.
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const std::string& msg) : std::runtime_error(msg) {}
    explicit EConvertError(const QString& msg) : std::runtime_error(msg.toStdString()) {}
};

inline constexpr int HoursPerDay = 24;
inline constexpr int MinsPerHour = 60;
inline constexpr int SecsPerMin = 60;
inline constexpr int MSecsPerSec = 1000;
inline constexpr int MinsPerDay = HoursPerDay * MinsPerHour;
inline constexpr int SecsPerDay = MinsPerDay * SecsPerMin;
inline constexpr int MSecsPerDay = SecsPerDay * MSecsPerSec;
inline constexpr TDateTime UnixDateDelta = 25569;          // 1970-01-01
inline constexpr TDateTime MinDateTime = -693593.0;        // 0001-01-01 00:00
inline constexpr TDateTime MaxDateTime = 2958465.99999999; // 9999-12-31 23:59:59.999

// Format strings use the specifiers of FormatDateTime below; "/" and ":" stand for the separators.
// A default-constructed object holds the invariant settings.
struct TFormatSettings {
    QChar DateSeparator = QLatin1Char('/'); // a null QChar writes no separator
    QChar TimeSeparator = QLatin1Char(':');
    QString ShortDateFormat = QStringLiteral("MM/dd/yyyy");
    QString LongDateFormat = QStringLiteral("dddd, dd mmmm yyyy");
    QString ShortTimeFormat = QStringLiteral("hh:nn");
    QString LongTimeFormat = QStringLiteral("hh:nn:ss");
    QString TimeAMString = QStringLiteral("AM");
    QString TimePMString = QStringLiteral("PM");
    std::array<QString, 12> ShortMonthNames; // [0] = January
    std::array<QString, 12> LongMonthNames;
    std::array<QString, 7> ShortDayNames; // [0] = Sunday, as DayOfWeek - 1
    std::array<QString, 7> LongDayNames;
    QChar DecimalSeparator = QLatin1Char('.');
    QChar ThousandSeparator = QLatin1Char(',');
    int TwoDigitYearCenturyWindow = 50; // a two-digit year lands within this many years before now, or after

    TFormatSettings();

    // The system locale's settings.
    static TFormatSettings Create();
    static TFormatSettings Create(const QLocale& locale);
    // Fixed English settings for files and logs that must read the same everywhere.
    static TFormatSettings Invariant();
};

// Filled from the system locale at start-up.
extern TFormatSettings FormatSettings;

// Locale patterns (QLocale / QDateTimeEdit) to and from the format strings above.
QString FormatFromQtPattern(const QString& qtFormat);
QString FormatToQtPattern(const QString& format, const TFormatSettings& fs = FormatSettings);

// Current local date and time; Date() has no time of day, GetTime() no date. (There is no Time():
// X11 headers declare a global type of that name, and units that include both must still compile.)
TDateTime Now();
TDateTime Date();
TDateTime GetTime();

bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);
bool IsValidDate(int year, int month, int day);
bool IsValidTime(int hour, int min, int sec, int msec);

bool TryEncodeDate(int year, int month, int day, TDateTime& value);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& value);
// False for a date-time outside MinDateTime..MaxDateTime (a time after midnight of 0001-01-01).
bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec, TDateTime& value);
// Raise EConvertError on values out of range.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
// Date part and time part joined, the sign following the date.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// Decoding rounds to the nearest millisecond (23:59:59.9996 is the next day's 00:00). A value outside
// MinDateTime..MaxDateTime at that millisecond, or not a number, decodes as all zeros.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec);
int YearOf(TDateTime value);
int MonthOf(TDateTime value);
int DayOf(TDateTime value);
int HourOf(TDateTime value);
int MinuteOf(TDateTime value);
int SecondOf(TDateTime value);
int MilliSecondOf(TDateTime value);
int DaysInMonth(TDateTime value);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);
// 1 = Monday .. 7 = Sunday.
int DayOfTheWeek(TDateTime value);

TDateTime DateOf(TDateTime value); // the calendar day at 00:00
TDateTime TimeOf(TDateTime value); // the time of day, 0 <= result < 1
TDateTime StartOfTheDay(TDateTime value);
TDateTime EndOfTheDay(TDateTime value);    // 23:59:59.999
TDateTime StartOfTheWeek(TDateTime value); // Monday 00:00
TDateTime EndOfTheWeek(TDateTime value);   // Sunday 23:59:59.999
TDateTime StartOfTheMonth(TDateTime value);
TDateTime EndOfTheMonth(TDateTime value);
TDateTime StartOfTheYear(TDateTime value);
TDateTime EndOfTheYear(TDateTime value);

// Month and year steps keep the day where the target month has it, else take its last day.
// Steps, the ends of the day, week, month and year, and UnixToDateTime stop at MinDateTime and at the last
// millisecond, 9999-12-31 23:59:59.999. A moment of 0001-01-01 after midnight, which no value holds, gives
// MinDateTime.
TDateTime IncYear(TDateTime value, int numberOfYears = 1);
TDateTime IncMonth(TDateTime value, int numberOfMonths = 1);
TDateTime IncWeek(TDateTime value, int64_t numberOfWeeks = 1);
TDateTime IncDay(TDateTime value, int64_t numberOfDays = 1);
TDateTime IncHour(TDateTime value, int64_t numberOfHours = 1);
TDateTime IncMinute(TDateTime value, int64_t numberOfMinutes = 1);
TDateTime IncSecond(TDateTime value, int64_t numberOfSeconds = 1);
TDateTime IncMilliSecond(TDateTime value, int64_t numberOfMilliSeconds = 1);

// Whole units between two moments, whatever their order (the remainder is dropped).
int64_t MilliSecondsBetween(TDateTime now, TDateTime then);
int64_t SecondsBetween(TDateTime now, TDateTime then);
int64_t MinutesBetween(TDateTime now, TDateTime then);
int64_t HoursBetween(TDateTime now, TDateTime then);
int64_t DaysBetween(TDateTime now, TDateTime then);
int64_t WeeksBetween(TDateTime now, TDateTime then);
double DaySpan(TDateTime now, TDateTime then);
bool WithinPastDays(TDateTime now, TDateTime then, int64_t days);
// By the millisecond: -1, 0 or 1.
int CompareDateTime(TDateTime a, TDateTime b);
bool SameDateTime(TDateTime a, TDateTime b);
bool IsSameDay(TDateTime value, TDateTime basis);

// Whole seconds since 1970-01-01 00:00 of the same wall clock (no time-zone shift), rounded down.
int64_t DateTimeToUnix(TDateTime value);
TDateTime UnixToDateTime(int64_t seconds);
// Local time both ways; a value out of range gives an invalid QDateTime, and an invalid QDateTime or one whose
// local time is out of range gives 0 (false from the Try form).
QDateTime DateTimeToQDateTime(TDateTime value);
TDateTime QDateTimeToDateTime(const QDateTime& value);
bool TryQDateTimeToDateTime(const QDateTime& value, TDateTime& result);

// "2024-03-18T10:20:30.123Z"; with inputIsUTC false the local offset of that moment follows instead of "Z".
QString DateToISO8601(TDateTime value, bool inputIsUTC = true);
// Extended or basic form, date alone or with a time. A text with "Z" or an offset gives universal time,
// or local time with returnUTC false; a text without either is taken as it stands. False when the moment, shifted
// so, falls outside MinDateTime..MaxDateTime.
bool TryISO8601ToDate(const QString& text, TDateTime& value, bool returnUTC = true);
TDateTime ISO8601ToDate(const QString& text, bool returnUTC = true);

// Format specifiers (letters in either case):
//   c          short date, then a blank and the long time unless the time is 00:00:00.000
//   d dd       day; ddd dddd short / long day name; ddddd short date; dddddd long date
//   m mm       month; mmm mmmm short / long month name; m or mm after h or hh: minutes
//   yy yyyy    year with 2 / 4 digits
//   h hh n nn s ss   hour, minute, second; the hour runs 1..12 when an am/pm specifier follows
//   z zzz      millisecond; t tt short / long time
//   am/pm a/p  the letters in the case written; ampm the settings' AM and PM texts
//   / :        the date and time separators; 'text' and "text" literally; other characters as written.
// An empty format means "c".
QString FormatDateTime(const QString& format, TDateTime value, const TFormatSettings& fs = FormatSettings);
QString DateToStr(TDateTime value, const TFormatSettings& fs = FormatSettings);
QString TimeToStr(TDateTime value, const TFormatSettings& fs = FormatSettings);
// The date, then the time when it is not 00:00:00.000.
QString DateTimeToStr(TDateTime value, const TFormatSettings& fs = FormatSettings);

// Lenient parsing. A date is two or three numbers in the order of ShortDateFormat's d, m and y (a first
// number of three or more digits is always the year), separated by the date separator, "/", "-" or ".";
// a month may be given by name. A missing year is the current one; a two-digit year falls in the window
// of TwoDigitYearCenturyWindow. A time is h[:n[:s[.fraction]]] with the time separator or ":", and AM/PM
// (the settings' texts or "AM"/"PM") before or after it; an hour alone needs AM/PM. Blanks around the text
// and between the parts are ignored. Text that this does not take is tried against the settings' own
// formats, so what FormatDateTime writes with them reads back.
bool TryStrToDateTime(const QString& text, TDateTime& value, const TFormatSettings& fs = FormatSettings);
bool TryStrToDate(const QString& text, TDateTime& value, const TFormatSettings& fs = FormatSettings);
bool TryStrToTime(const QString& text, TDateTime& value, const TFormatSettings& fs = FormatSettings);
// Raise EConvertError: "'text' is not a valid date and time" (date, time).
TDateTime StrToDateTime(const QString& text, const TFormatSettings& fs = FormatSettings);
TDateTime StrToDate(const QString& text, const TFormatSettings& fs = FormatSettings);
TDateTime StrToTime(const QString& text, const TFormatSettings& fs = FormatSettings);
TDateTime StrToDateTimeDef(const QString& text, TDateTime def, const TFormatSettings& fs = FormatSettings);
TDateTime StrToDateDef(const QString& text, TDateTime def, const TFormatSettings& fs = FormatSettings);
TDateTime StrToTimeDef(const QString& text, TDateTime def, const TFormatSettings& fs = FormatSettings);
