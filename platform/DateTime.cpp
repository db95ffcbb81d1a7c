/*
 * Stores a date and time as a double whose integer part counts days from 1899-12-30 and whose
 * fraction is the time of day, and provides formatting, parsing, calendar arithmetic and
 * conversion to Unix time, QDateTime and ISO 8601. The calendar arithmetic goes through Split and
 * ToMs/FromMs, which turn a value into a day serial plus a millisecond of that day, or into one
 * linear millisecond count, so the sign change at day zero, rounding and the
 * 0001-01-01..9999-12-31 range are handled in one place. TFormatter writes a value by a format
 * string, TQtWriter and QtPatternToFormat translate between that format language and Qt patterns,
 * and TFormatSettings::Create builds settings from a QLocale through that translation. Parsing
 * first tries the free-form ScanDate and ScanTime over a TScanner, then falls back to
 * TFormatReader, which reads text against the settings' own formats. The global FormatSettings is
 * built from the system locale during static initialisation.
 */
#include "platform/DateTime.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QStringView>
#include <QTime>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Day serials count from 1899-12-30 as day zero, so earlier dates are negative.
constexpr int64_t kMinDay = -693593; // 0001-01-01
constexpr int64_t kMaxDay = 2958465; // 9999-12-31
// Serial of 1970-01-01: adding it to a count of days since the Unix epoch gives a serial.
constexpr int64_t kUnixDay = 25569;
constexpr int64_t kMSecsPerDay = MSecsPerDay;
constexpr int64_t kLastMs = (kMaxDay + 1) * kMSecsPerDay - 1; // 9999-12-31 23:59:59.999 as a linear count

// Division rounding toward negative infinity, unlike C++ '/', which truncates: FloorDiv(-1,
// 86400000) is -1, so a millisecond before serial zero belongs to day -1.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Remainder with the sign of b, so a time of day never comes out negative: FloorMod(-1, 86400000)
// is 86399999.
int64_t FloorMod(int64_t a, int64_t b) {
    return a - FloorDiv(a, b) * b;
}

// Proleptic Gregorian calendar, days relative to 1970-01-01.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // The year is taken to start on March 1 so that February, with its leap day, is the last
    // month; January and February count in the previous year.
    y -= m <= 2 ? 1 : 0;
    // era is the 400-year cycle of 146097 days, floored for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // doy is the day within the March-based year, with March as month 0; (153 * m + 2) / 5 spreads
    // 153 days over each five months.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    // doe is the day within the era, adding the leap days of the era's elapsed years.
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01; for 1970-01-01 itself the steps give
    // y 1969, era 4, yoe 369, doy 306, doe 135080 and 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil: shifts to days since 0000-03-01, finds the era, the year within it
// after removing leap days, then the March-based month and day, and moves January and February
// into the next calendar year.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The subtractions remove the era's leap days so that dividing by 365 gives the year; the last
    // term keeps the cycle's final day (doe 146096) in year 399.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

// Serial of a civil date: 1970-01-01 gives 25569, 1899-12-30 gives 0.
int64_t SerialOf(int y, int m, int d) {
    return DaysFromCivil(y, m, d) + kUnixDay;
}

// The calendar day (date serial) and the millisecond of that day, rounded to the nearest millisecond.
bool Split(TDateTime value, int64_t& day, int& msec) {
    // Rejects NaN, infinities and anything a whole day or more outside the serial range before the
    // integer casts below.
    if (!std::isfinite(value) || value <= static_cast<double>(kMinDay - 1) || value >= static_cast<double>(kMaxDay + 1))
        return false;
    double whole = 0;
    // modf keeps the sign on both parts: -1.25 gives whole -1 and frac -0.25, and the fraction's
    // magnitude is the time of day on either side of day zero, so -1.25 is day -1 at 06:00.
    const double frac = std::modf(value, &whole);
    day = static_cast<int64_t>(whole);
    int64_t t = std::llround(std::fabs(frac) * kMSecsPerDay);
    // A fraction that rounds to a full day, such as 0.9999999999, becomes midnight of the next
    // day; for a negative day ++day is still the next day in time.
    if (t >= kMSecsPerDay) {
        t -= kMSecsPerDay;
        ++day;
    }
    // On the first day the fraction counts back from MinDateTime: only its midnight is in range.
    if (day < kMinDay || day > kMaxDay || (day == kMinDay && t > 0)) return false;
    msec = static_cast<int>(t);
    return true;
}

// Within MinDateTime..MaxDateTime, to the millisecond the value rounds to.
bool Countable(TDateTime AValue) {
    int64_t day = 0;
    int msec = 0;
    return Split(AValue, day, msec);
}

// Inverse of Split for a millisecond in 0..86399999: the time is added to non-negative days and
// subtracted from negative ones, so Compose(-1, 21600000) is -1.25.
TDateTime Compose(int64_t day, int64_t msec) {
    const double t = static_cast<double>(msec) / kMSecsPerDay;
    return day >= 0 ? static_cast<double>(day) + t : static_cast<double>(day) - t;
}

// A linear millisecond count, so arithmetic works across the sign change at 1899-12-30.
int64_t ToMs(TDateTime value) {
    // NaN counts as serial zero; out-of-range values are pinned to the ends before Split, and a
    // value Split still refuses gives 0.
    if (std::isnan(value)) value = 0;
    value = std::clamp(value, MinDateTime, MaxDateTime);
    int64_t day = 0;
    int msec = 0;
    if (!Split(value, day, msec)) return 0;
    // Day -1 at 06:00 gives -86400000 + 21600000 = -64800000, between day -1 and day 0 on one
    // line, so differences and comparisons work across day zero.
    return day * kMSecsPerDay + msec;
}

// Inverse of ToMs: FromMs(-64800000) floors to day -1 with 21600000 ms left and gives -1.25. It
// does not check the range; callers that can pass an end use FromMsInRange.
TDateTime FromMs(int64_t ms) {
    return Compose(FloorDiv(ms, kMSecsPerDay), FloorMod(ms, kMSecsPerDay));
}

// The last value at or before the moment: no value holds a time of the first day after its midnight, so such a
// moment, or any earlier one, gives MinDateTime; a moment past the last millisecond gives that millisecond.
TDateTime FromMsInRange(int64_t ms) {
    // (kMinDay + 1) * kMSecsPerDay is midnight of the second day, so every moment before it
    // collapses to MinDateTime.
    if (ms < (kMinDay + 1) * kMSecsPerDay) return MinDateTime;
    return FromMs(std::min(ms, kLastMs));
}

// Calendar and clock parts of a value; when Valid is false every part, Serial included, stays
// zero.
struct TDecoded {
    bool Valid = false;
    int Year = 0, Month = 0, Day = 0, Hour = 0, Min = 0, Sec = 0, MSec = 0;
    int64_t Serial = 0;
};

// Splits once, then takes the date from the serial and the clock parts from the millisecond:
// 45296789 ms gives 12:34:56.789.
TDecoded Decode(TDateTime value) {
    TDecoded r;
    int msec = 0;
    if (!Split(value, r.Serial, msec)) return r;
    r.Valid = true;
    CivilFromDays(r.Serial - kUnixDay, r.Year, r.Month, r.Day);
    r.Hour = msec / 3600000;
    r.Min = msec / 60000 % 60;
    r.Sec = msec / 1000 % 60;
    r.MSec = msec % 1000;
    return r;
}

// Used for a parsed date without a year and as the base of the two-digit year window, so parse
// results depend on the clock.
int CurrentYear() {
    return QDate::currentDate().year();
}

// Only ASCII letters are format letters; any other letter in a format is literal text.
bool IsAsciiLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

char16_t UpperAscii(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') ? static_cast<char16_t>(u - 32) : u;
}

// Blank means Unicode whitespace or a format character such as a direction mark, which locale
// strings may carry.
bool IsBlank(QChar c) {
    return c.isSpace() || c.category() == QChar::Other_Format;
}

// Length of the run of the same letter (either case) starting at i.
int RunLength(const QString& f, int i) {
    // Case is ignored, so "Dd" is a run of two; i must be a valid index.
    const char16_t u = UpperAscii(f[i]);
    int n = 1;
    while (i + n < f.size() && UpperAscii(f[i + n]) == u)
        ++n;
    return n;
}

// Case-insensitive prefix test at pos; an empty what never matches, so an empty locale string
// cannot match at every position.
bool StartsWithAt(const QString& s, int pos, QStringView what) {
    return !what.isEmpty() && QStringView(s).mid(pos).startsWith(what, Qt::CaseInsensitive);
}

// Zero-pads to at least digits characters without cutting a longer number: Pad(7, 2) is "07",
// Pad(123, 2) is "123".
QString Pad(int value, int digits) {
    return QStringLiteral("%1").arg(value, digits, 10, QLatin1Char('0'));
}

// ---------------------------------------------------------------------------------------------
// Formatting

class TFormatter {
public:
    // Writes one value by a format into FOut; Append may recurse into the settings' formats and
    // Result is read after the top-level call returns. An invalid value decodes to all zeros and
    // no weekday, so numbers print as zeros and names as empty.
    TFormatter(TDateTime value, const TFormatSettings& fs) : FFs(fs), FD(Decode(value)) {
        // Serial 0 is a Saturday, so (0 + 6) mod 7 = 6 indexes Saturday in day-name arrays that
        // start at Sunday.
        if (FD.Valid) FDow = static_cast<int>(FloorMod(FD.Serial + 6, 7)); // 0 = Sunday
    }

    // level counts nesting through ddddd, dddddd, t, tt and c; the top call passes 0, so one level
    // of nested format is expanded.
    void Append(const QString& f, int level) {
        if (level >= 2) // a format naming itself stops here
            return;
        // last holds the letter token just before, so an m right after an hour reads as minutes,
        // as in "hh:mm"; non-letters between them do not reset it.
        char16_t last = ' ';
        // Once set, use12 stays set for the rest of this format string.
        bool use12 = false;
        int i = 0;
        while (i < f.size()) {
            const QChar starter = f[i];
            char16_t tok = UpperAscii(starter);
            if (tok >= 'A' && tok <= 'Z') {
                if (tok == 'M' && last == 'H') tok = 'N';
                last = tok;
            }
            // Letters are read as whole runs of the same letter; any other character is a token of
            // one.
            const int count = IsAsciiLetter(starter) ? RunLength(f, i) : 1;
            switch (tok) {
            case 'Y':
                i += count;
                // One or two y letters print the last two digits, more print four: year 2024 gives
                // "24" or "2024".
                FOut += count <= 2 ? Pad(FD.Year % 100, 2) : Pad(FD.Year, 4);
                break;
            case 'M':
                i += count;
                // m and mm are the month number, mmm the short name, four or more letters the long
                // name.
                if (count <= 2)
                    FOut += Pad(FD.Month, count);
                else
                    FOut += MonthName(count == 3 ? FFs.ShortMonthNames : FFs.LongMonthNames);
                break;
            case 'D':
                i += count;
                // d and dd give the day number, ddd and dddd the weekday name, ddddd the short
                // date format and six or more the long date format.
                if (count <= 2)
                    FOut += Pad(FD.Day, count);
                else if (count == 3)
                    FOut += DayName(FFs.ShortDayNames);
                else if (count == 4)
                    FOut += DayName(FFs.LongDayNames);
                else
                    Append(count == 5 ? FFs.ShortDateFormat : FFs.LongDateFormat, level + 1);
                break;
            case 'H': {
                i += count;
                // The look-ahead stops at the next hour, so each hour decides for itself unless an
                // am/pm specifier came earlier.
                if (!use12) use12 = AmPmFollows(f, i);
                int h = FD.Hour;
                // 12-hour clock: 0 becomes 12 and 13..23 lose 12, so 13:05 under "h:nn am/pm"
                // prints "1:05 pm".
                if (use12) {
                    if (h == 0)
                        h = 12;
                    else if (h > 12)
                        h -= 12;
                }
                // More than two h letters still print at most two digits; the same holds for n and
                // s.
                FOut += Pad(h, std::min(count, 2));
                break;
            }
            case 'N':
                i += count;
                FOut += Pad(FD.Min, std::min(count, 2));
                break;
            case 'S':
                i += count;
                FOut += Pad(FD.Sec, std::min(count, 2));
                break;
            case 'Z':
                i += count;
                // z prints the milliseconds unpadded, zzz with three digits: 7 ms gives "7" or
                // "007".
                FOut += Pad(FD.MSec, count < 3 ? 1 : 3);
                break;
            case 'T':
                i += count;
                Append(count == 1 ? FFs.ShortTimeFormat : FFs.LongTimeFormat, level + 1);
                break;
            case 'A':
                // am/pm and a/p copy the letters as written in the format, so "AM/PM" prints "PM"
                // and "am/pm" prints "pm"; ampm prints the settings' strings instead.
                if (StartsWithAt(f, i, u"am/pm")) {
                    FOut += f.mid(FD.Hour >= 12 ? i + 3 : i, 2);
                    i += 5;
                    use12 = true;
                } else if (StartsWithAt(f, i, u"a/p")) {
                    // The character at i or i + 2 is the format's own a or p.
                    FOut += f[FD.Hour >= 12 ? i + 2 : i];
                    i += 3;
                    use12 = true;
                } else if (StartsWithAt(f, i, u"ampm")) {
                    FOut += FD.Hour < 12 ? FFs.TimeAMString : FFs.TimePMString;
                    i += 4;
                    use12 = true;
                } else if (StartsWithAt(f, i, u"aaaa")) {
                    FOut += DayName(FFs.LongDayNames);
                    i += 4;
                } else if (StartsWithAt(f, i, u"aaa")) {
                    FOut += DayName(FFs.ShortDayNames);
                    i += 3;
                } else {
                    FOut += starter;
                    ++i;
                }
                break;
            case 'C':
                i += count;
                // c is the short date, followed by a blank and the long time only when the time is
                // not exactly midnight.
                Append(FFs.ShortDateFormat, level + 1);
                if (FD.Hour != 0 || FD.Min != 0 || FD.Sec != 0 || FD.MSec != 0) {
                    FOut += QLatin1Char(' ');
                    Append(FFs.LongTimeFormat, level + 1);
                }
                break;
            case '/':
                ++i;
                // A null separator in the settings makes the placeholder print nothing.
                if (!FFs.DateSeparator.isNull()) FOut += FFs.DateSeparator;
                break;
            case ':':
                ++i;
                if (!FFs.TimeSeparator.isNull()) FOut += FFs.TimeSeparator;
                break;
            case '\'':
            case '"': {
                // Quoted text is copied without its quotes, and a quote with no partner runs to
                // the end of the format; a doubled quote is therefore an empty literal, not a
                // quote character.
                const int end = f.indexOf(starter, i + 1);
                const int stop = end < 0 ? f.size() : end;
                FOut += QStringView(f).mid(i + 1, stop - i - 1);
                i = end < 0 ? f.size() : end + 1;
                break;
            }
            default:
                // Any other run, including letters with no meaning, is copied unchanged.
                FOut += QStringView(f).mid(i, count);
                i += count;
                break;
            }
        }
    }

    QString Result() const { return FOut; }

private:
    // An am/pm specifier ahead of the next hour makes this hour a 12-hour one.
    static bool AmPmFollows(const QString& f, int i) {
        // Both quote kinds toggle one flag; the scan ends at the first a or A outside quotes, or
        // with false at the next h.
        bool quoted = false;
        for (; i < f.size(); ++i) {
            const char16_t u = f[i].unicode();
            if (u == '\'' || u == '"') {
                quoted = !quoted;
            } else if (!quoted && (u == 'a' || u == 'A')) {
                return StartsWithAt(f, i, u"am/pm") || StartsWithAt(f, i, u"a/p") || StartsWithAt(f, i, u"ampm");
            } else if (!quoted && (u == 'h' || u == 'H')) {
                return false;
            }
        }
        return false;
    }

    QString MonthName(const std::array<QString, 12>& names) const {
        // Month is 0 for an invalid value, which yields an empty name.
        return FD.Month >= 1 && FD.Month <= 12 ? names[FD.Month - 1] : QString();
    }

    // FDow stays -1 for an invalid value, which yields an empty name.
    QString DayName(const std::array<QString, 7>& names) const { return FDow >= 0 ? names[FDow] : QString(); }

    const TFormatSettings& FFs;
    TDecoded FD;
    int FDow = -1;
    QString FOut;
};

// ---------------------------------------------------------------------------------------------
// Parsing

class TScanner {
public:
    // A cursor P over text the scanner refers to but does not own, so the text and settings must
    // outlive it. Digits, Name, Word and AmPm leave P where it was when they fail.
    TScanner(const QString& s, const TFormatSettings& fs) : S(s), Fs(fs) {}

    const QString& S;
    const TFormatSettings& Fs;
    int P = 0;

    bool AtEnd() const { return P >= S.size(); }
    // Returns a null QChar past the end, so callers can compare Cur() without testing AtEnd first.
    QChar Cur() const { return P < S.size() ? S[P] : QChar(); }
    void SkipBlanks() {
        while (P < S.size() && IsBlank(S[P]))
            ++P;
    }

    // Up to maxDigits decimal digits at P; value and digit count.
    bool Digits(int maxDigits, int& value, int& len) {
        // The digit limit keeps the value inside int: nine digits are at most 999999999. isDigit
        // accepts any Unicode decimal digit and digitValue gives its value.
        value = 0;
        len = 0;
        while (P < S.size() && len < maxDigits && S[P].isDigit() && S[P].digitValue() >= 0) {
            value = value * 10 + S[P].digitValue();
            ++len;
            ++P;
        }
        return len > 0;
    }

    // The longest of the names that the text continues with, not followed by a letter; its index or -1.
    template <size_t N> int Name(const std::array<QString, N>& a, const std::array<QString, N>& b) {
        // Both lists are searched case-insensitively and the longest match wins, so "September"
        // beats "Sep"; a name running into a letter is no match, so "Mayday" does not read as May.
        // On equal length the first found stays, long names before short.
        int best = -1;
        int bestLen = 0;
        auto consider = [&](const std::array<QString, N>& names) {
            for (size_t k = 0; k < N; ++k) {
                const QString& n = names[k];
                if (n.size() > bestLen && StartsWithAt(S, P, n) &&
                    (P + n.size() >= S.size() || !S[P + n.size()].isLetter())) {
                    best = static_cast<int>(k);
                    bestLen = static_cast<int>(n.size());
                }
            }
        };
        consider(a);
        consider(b);
        if (best >= 0) P += bestLen;
        return best;
    }

    int MonthName() { return Name(Fs.LongMonthNames, Fs.ShortMonthNames); }
    int DayName() { return Name(Fs.LongDayNames, Fs.ShortDayNames); }

    bool Word(QStringView w) {
        // The same boundary rule as Name applies: the word must not run into a letter.
        if (!StartsWithAt(S, P, w) || (P + w.size() < S.size() && S[P + w.size()].isLetter())) return false;
        P += static_cast<int>(w.size());
        return true;
    }

    // 0 for AM, 12 for PM, -1 for neither; blanks before it are passed over only on a match.
    int AmPm() {
        const int save = P;
        SkipBlanks();
        // The settings' strings are tried first, then English AM and PM, all ignoring case.
        if (Word(Fs.TimeAMString) || Word(u"AM")) return 0;
        if (Word(Fs.TimePMString) || Word(u"PM")) return 12;
        P = save;
        return -1;
    }
};

enum TDatePart { dpY, dpM, dpD };

// The order of year, month and day in a date format: by where each first appears; a format lacking one
// of them gets the usual order that its first part starts.
std::array<TDatePart, 3> DateOrder(const QString& f) {
    // Position of the first run of each part, -1 while unseen, indexed by TDatePart.
    int pos[3] = {-1, -1, -1};
    bool quoted = false;
    QChar quote;
    for (int i = 0; i < f.size();) {
        const QChar c = f[i];
        if (quoted) {
            if (c == quote) quoted = false;
            ++i;
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quoted = true;
            quote = c;
            ++i;
            continue;
        }
        if (!IsAsciiLetter(c)) {
            ++i;
            continue;
        }
        const int n = RunLength(f, i);
        const char16_t u = UpperAscii(c);
        // Only month runs up to four letters and day runs up to two count: ddd and longer are
        // weekday names or nested formats, not the day.
        if (u == 'Y' && pos[dpY] < 0)
            pos[dpY] = i;
        else if (u == 'M' && n <= 4 && pos[dpM] < 0)
            pos[dpM] = i;
        else if (u == 'D' && n <= 2 && pos[dpD] < 0)
            pos[dpD] = i;
        i += n;
    }
    // "dd/mm/yyyy" puts day at 0, month at 3 and year at 6, giving the order day, month, year.
    if (pos[dpY] >= 0 && pos[dpM] >= 0 && pos[dpD] >= 0) {
        std::array<TDatePart, 3> order = {dpY, dpM, dpD};
        std::sort(order.begin(), order.end(), [&](TDatePart a, TDatePart b) { return pos[a] < pos[b]; });
        return order;
    }
    // Otherwise the part found first picks year-month-day or day-month-year; a month first, or no
    // part at all, gives month-day-year.
    int first = -1;
    for (int k = 0; k < 3; ++k)
        if (pos[k] >= 0 && (first < 0 || pos[k] < pos[first])) first = k;
    if (first == dpY) return {dpY, dpM, dpD};
    if (first == dpD) return {dpD, dpM, dpY};
    return {dpM, dpD, dpY};
}

// Years of three or more digits are taken as written. A shorter year goes into the century of
// base, the current year less TwoDigitYearCenturyWindow, and for a positive window moves a century
// later when it falls before base: with year 2025 and window 50, base is 1975, "30" gives 2030 and
// "80" 1980; with window 0, "80" gives 2080.
int ExpandYear(int year, int len, const TFormatSettings& fs) {
    if (len > 2) return year;
    const int base = CurrentYear() - fs.TwoDigitYearCenturyWindow;
    year += base / 100 * 100;
    if (fs.TwoDigitYearCenturyWindow > 0 && year < base) year += 100;
    return year;
}

bool IsDateSep(QChar c, const TFormatSettings& fs) {
    // A blank date separator is left out here because ScanDate handles blanks itself; '/', '-' and
    // '.' always separate dates.
    if (!fs.DateSeparator.isNull() && !fs.DateSeparator.isSpace() && c == fs.DateSeparator) return true;
    return c == QLatin1Char('/') || c == QLatin1Char('-') || c == QLatin1Char('.');
}

bool IsTimeSep(QChar c, const TFormatSettings& fs) {
    // ':' always counts, whatever the settings' separator is.
    return c == QLatin1Char(':') || (!fs.TimeSeparator.isNull() && c == fs.TimeSeparator);
}

// One date field: a month name (IsName, Value 1..12, Len 0) or a number with its digit count,
// which tells a written-out year from a day or month.
struct TField {
    bool IsName = false;
    int Value = 0;
    int Len = 0;
};

bool ScanField(TScanner& sc, TField& f) {
    // A month name is tried before digits, and its month number is stored as Value.
    const int m = sc.MonthName();
    if (m >= 0) {
        f = {true, m + 1, 0};
        return true;
    }
    f.IsName = false;
    return sc.Digits(9, f.Value, f.Len);
}

bool ScanDate(TScanner& sc, TDateTime& date) {
    const TFormatSettings& fs = sc.Fs;
    sc.SkipBlanks();
    if (sc.DayName() >= 0) { // a leading weekday is passed over, not checked
        sc.SkipBlanks();
        if (sc.Cur() == QLatin1Char(',')) ++sc.P;
        sc.SkipBlanks();
    }
    TField f[3];
    // A single field is not yet a date; up to two more are read while separators allow it.
    if (!ScanField(sc, f[0])) return false;
    int n = 1;
    // usedSep is the first separator read and every later one must equal it, so "3/18-2024" stops
    // after "3/18".
    QChar usedSep;
    while (n < 3) {
        // save is the position before any blanks, so a break leaves those blanks for the caller.
        const int save = sc.P;
        sc.SkipBlanks();
        const bool hadBlank = sc.P > save;
        QChar sep;
        if (!sc.AtEnd() && IsDateSep(sc.Cur(), fs)) {
            if (!usedSep.isNull() && sc.Cur() != usedSep) {
                sc.P = save;
                break;
            }
            sep = sc.Cur();
            ++sc.P;
            sc.SkipBlanks();
        } else {
            // Blanks alone separate only where the format does so or a month name stands beside them.
            const int peek = sc.P;
            const bool nameNext = sc.MonthName() >= 0;
            sc.P = peek;
            bool nameBefore = false;
            for (int k = 0; k < n; ++k)
                nameBefore = nameBefore || f[k].IsName;
            // So "18 March 2024" reads as three fields, while "3 18" reads as two only under a
            // blank date separator.
            if (!hadBlank || !(fs.DateSeparator.isSpace() || nameBefore || nameNext)) {
                sc.P = save;
                break;
            }
        }
        TField next;
        if (!ScanField(sc, next)) {
            sc.P = save;
            break;
        }
        if (!next.IsName) {
            // A number followed by the time separator is the hour of a time, not part of the date.
            const int peek = sc.P;
            sc.SkipBlanks();
            const QChar c = sc.Cur();
            sc.P = peek;
            // With a blank date separator, the 10 in "18 03 10:20" is followed by ':' and is left
            // for the time. A time separator equal to the date separator does not stop the date,
            // so "18.03.2024" reads in full when both are '.'.
            if (IsTimeSep(c, fs) && c != sep) {
                sc.P = save;
                break;
            }
        }
        if (!sep.isNull()) usedSep = sep;
        f[n++] = next;
    }
    // A lone number or name is not a date here.
    if (n < 2) return false;
    if (!usedSep.isNull()) { // "2024. 03. 18." style
        const int save = sc.P;
        sc.SkipBlanks();
        if (sc.Cur() == usedSep)
            ++sc.P;
        else
            sc.P = save;
    }

    // Which field is which comes from the short date format, whatever separators the text uses.
    const std::array<TDatePart, 3> order = DateOrder(fs.ShortDateFormat);
    auto before = [&](TDatePart a, TDatePart b) {
        return std::find(order.begin(), order.end(), a) < std::find(order.begin(), order.end(), b);
    };
    int names = 0;
    for (int k = 0; k < n; ++k)
        names += f[k].IsName ? 1 : 0;
    TField y, m, d;
    bool haveYear = false;
    // Two month names cannot be resolved.
    if (names > 1) return false;
    if (names == 1) {
        std::vector<TField> nums;
        for (int k = 0; k < n; ++k) {
            if (f[k].IsName)
                m = f[k];
            else
                nums.push_back(f[k]);
        }
        // With a name and one number, the number is the day and the year is the current one. With
        // two numbers, one of three or more digits is the year, otherwise the format's year/day
        // order decides: "18 March 2024" gives day 18, year 2024.
        if (nums.size() == 1) {
            d = nums[0];
        } else {
            haveYear = true;
            bool yearFirst = before(dpY, dpD);
            if (nums[0].Len >= 3)
                yearFirst = true;
            else if (nums[1].Len >= 3)
                yearFirst = false;
            y = yearFirst ? nums[0] : nums[1];
            d = yearFirst ? nums[1] : nums[0];
        }
    } else if (n == 3) {
        haveYear = true;
        if (f[0].Len >= 3) { // a leading year reads as year, month, day whatever the format says
            y = f[0];
            m = f[1];
            d = f[2];
        } else {
            // Fields follow the order DateOrder found, so under "dd/mm/yyyy" the text "18/03/24"
            // gives day 18, month 3 and the two-digit year 24.
            for (int k = 0; k < 3; ++k)
                (order[k] == dpY ? y : order[k] == dpM ? m : d) = f[k];
        }
    } else {
        // Two numbers without a name are month and day in the format's order, in the current year.
        m = before(dpM, dpD) ? f[0] : f[1];
        d = before(dpM, dpD) ? f[1] : f[0];
    }
    const int year = haveYear ? ExpandYear(y.Value, y.Len, fs) : CurrentYear();
    // TryEncodeDate rejects an impossible result such as February 30 or month 13.
    return TryEncodeDate(year, m.Value, d.Value, date);
}

bool ScanTime(TScanner& sc, TDateTime& time) {
    const TFormatSettings& fs = sc.Fs;
    sc.SkipBlanks();
    // An AM/PM marker is accepted before the hour as well as after the time.
    int base = sc.AmPm();
    sc.SkipBlanks();
    int h = 0, mi = 0, s = 0, ms = 0, len = 0;
    // Nine digits at most keep h inside int; TryEncodeTime rejects hours over 23 later.
    if (!sc.Digits(9, h, len)) return false;
    bool hasSep = false;
    int save = sc.P;
    sc.SkipBlanks();
    // Minutes and seconds share the separator found first; once a separator is read, the number
    // after it is required.
    if (IsTimeSep(sc.Cur(), fs)) {
        const QChar sep = sc.Cur();
        ++sc.P;
        sc.SkipBlanks();
        if (!sc.Digits(9, mi, len)) return false;
        hasSep = true;
        save = sc.P;
        sc.SkipBlanks();
        if (sc.Cur() == sep) {
            ++sc.P;
            sc.SkipBlanks();
            if (!sc.Digits(9, s, len)) return false;
            const QChar c = sc.Cur();
            // The fraction must follow the seconds with no blank between; '.' is accepted beside
            // the settings' decimal separator.
            if (c == QLatin1Char('.') || (!fs.DecimalSeparator.isNull() && c == fs.DecimalSeparator)) {
                // A fraction of a second: ".5" is 500 ms; digits past the third are dropped.
                ++sc.P;
                int digits = 0;
                while (!sc.AtEnd() && sc.Cur().isDigit() && sc.Cur().digitValue() >= 0) {
                    if (digits < 3) ms = ms * 10 + sc.Cur().digitValue();
                    ++digits;
                    ++sc.P;
                }
                if (digits == 0) return false;
                for (int k = digits; k < 3; ++k)
                    ms *= 10;
            }
        } else {
            sc.P = save;
        }
    } else {
        sc.P = save;
    }
    // A marker is looked for after the time only when none came before the hour.
    if (base < 0) base = sc.AmPm();
    if (!hasSep && base < 0) // a bare number is not taken for an hour
        return false;
    if (base >= 0) {
        // With a marker the hour must be 1..12 and 12 counts as 0 first, so "12:30 AM" is 00:30
        // and "12 PM" is 12:00.
        if (h == 0 || h > 12) return false;
        if (h == 12) h = 0;
        h += base;
    }
    // Trailing blanks are consumed so that the caller's AtEnd test accepts them.
    sc.SkipBlanks();
    return TryEncodeTime(h, mi, s, ms, time);
}

// Reads text against a format string, as FormatDateTime writes it with the same settings.
class TFormatReader {
public:
    // V and the scanner position are not reset between calls, so ReadByFormats makes a new reader
    // for each format.
    TFormatReader(const QString& s, const TFormatSettings& fs) : Sc(s, fs) {}

    bool Read(const QString& format, TDateTime& value) {
        // The whole text must be used, apart from trailing blanks.
        if (!Run(format, 0)) return false;
        Sc.SkipBlanks();
        if (!Sc.AtEnd()) return false;
        // A field is present when V holds a value other than -1.
        const bool hasDate = V.Year >= 0 || V.Month >= 0 || V.Day >= 0;
        const bool hasTime = V.Hour >= 0 || V.Min >= 0 || V.Sec >= 0 || V.MSec >= 0 || V.AmPm >= 0;
        if (!hasDate && !hasTime) return false;
        TDateTime date = 0, time = 0;
        if (hasDate) {
            // A date needs at least a month; a missing day is the 1st and a missing year the
            // current one, so under "mmmm yyyy" the text "March 2024" gives 2024-03-01.
            if (V.Month < 0) return false;
            const int year = V.Year >= 0 ? ExpandYear(V.Year, V.YearLen, Sc.Fs) : CurrentYear();
            if (!TryEncodeDate(year, V.Month, V.Day >= 0 ? V.Day : 1, date)) return false;
        }
        // Missing time fields count as zero; an hour read with a marker must be 1..12, and 12
        // counts as 0 before 12 is added for PM.
        int h = std::max(V.Hour, 0);
        if (V.AmPm >= 0) {
            if (h == 0 || h > 12) return false;
            h = (h == 12 ? 0 : h) + V.AmPm;
        }
        if (!TryEncodeTime(h, std::max(V.Min, 0), std::max(V.Sec, 0), std::max(V.MSec, 0), time)) return false;
        const TDateTime v = ComposeDateTime(date, time);
        // Rejects what the two encoders allow but Split refuses, such as a time on 0001-01-01.
        if (!Countable(v)) return false;
        value = v;
        return true;
    }

private:
    // -1 marks a field the format did not read; YearLen keeps the digit count for ExpandYear, and
    // AmPm is 0 or 12 once read.
    struct TValues {
        int Year = -1, YearLen = 0, Month = -1, Day = -1, Hour = -1, Min = -1, Sec = -1, MSec = -1, AmPm = -1;
    };

    // Blanks before a number are passed over, so "d/m/yyyy" also reads " 3/ 4/2024".
    bool Num(int maxDigits, int& value, int* len = nullptr) {
        Sc.SkipBlanks();
        int l = 0;
        if (!Sc.Digits(maxDigits, value, l)) return false;
        if (len) *len = l;
        return true;
    }

    // Format characters in the text are passed over before every match. A blank in the format
    // matches any run of blanks, even none; any other character matches ignoring case.
    bool Char(QChar c) {
        while (!Sc.AtEnd() && Sc.Cur().category() == QChar::Other_Format)
            ++Sc.P;
        if (c.isSpace()) {
            Sc.SkipBlanks();
            return true;
        }
        if (Sc.AtEnd() || Sc.Cur().toCaseFolded() != c.toCaseFolded()) return false;
        ++Sc.P;
        return true;
    }

    bool Literal(QStringView text) {
        for (const QChar c : text)
            if (!Char(c)) return false;
        return true;
    }

    // Reads tokens as TFormatter::Append writes them; a field that cannot be read fails the whole
    // format, while nesting past one level matches nothing and succeeds.
    bool Run(const QString& f, int level) {
        if (level >= 2) return true;
        char16_t last = ' ';
        int i = 0;
        while (i < f.size()) {
            const QChar starter = f[i];
            char16_t tok = UpperAscii(starter);
            if (tok >= 'A' && tok <= 'Z') {
                if (tok == 'M' && last == 'H') tok = 'N';
                last = tok;
            }
            const int count = IsAsciiLetter(starter) ? RunLength(f, i) : 1;
            bool ok = true;
            switch (tok) {
            case 'Y':
                i += count;
                // yy reads at most two digits and yyyy at most four; the count actually read later
                // decides whether the year is expanded.
                ok = Num(count <= 2 ? 2 : 4, V.Year, &V.YearLen);
                break;
            case 'M':
                i += count;
                if (count <= 2) {
                    ok = Num(2, V.Month);
                } else {
                    Sc.SkipBlanks();
                    const int m = Sc.MonthName();
                    ok = m >= 0;
                    V.Month = m + 1;
                }
                break;
            case 'D':
                i += count;
                if (count <= 2) {
                    ok = Num(2, V.Day);
                } else if (count <= 4) {
                    Sc.SkipBlanks();
                    // A weekday name is only checked to be a name; it is not compared with the
                    // date.
                    ok = Sc.DayName() >= 0;
                } else {
                    ok = Run(count == 5 ? Sc.Fs.ShortDateFormat : Sc.Fs.LongDateFormat, level + 1);
                }
                break;
            case 'H':
                i += count;
                ok = Num(2, V.Hour);
                break;
            case 'N':
                i += count;
                ok = Num(2, V.Min);
                break;
            case 'S':
                i += count;
                ok = Num(2, V.Sec);
                break;
            case 'Z':
                i += count;
                // z and zzz read up to three digits as milliseconds as written: "5" is 5 ms, not
                // 500.
                ok = Num(3, V.MSec);
                break;
            case 'T':
                i += count;
                ok = Run(count == 1 ? Sc.Fs.ShortTimeFormat : Sc.Fs.LongTimeFormat, level + 1);
                break;
            case 'A': {
                int width = 0;
                if (StartsWithAt(f, i, u"am/pm"))
                    width = 5;
                else if (StartsWithAt(f, i, u"a/p"))
                    width = 3;
                else if (StartsWithAt(f, i, u"ampm"))
                    width = 4;
                if (width > 0) {
                    i += width;
                    // AmPm accepts the settings' strings or AM and PM; for a/p a lone A or P is
                    // accepted as well.
                    V.AmPm = Sc.AmPm();
                    if (V.AmPm < 0 && width == 3) {
                        Sc.SkipBlanks();
                        if (Sc.Word(u"A"))
                            V.AmPm = 0;
                        else if (Sc.Word(u"P"))
                            V.AmPm = 12;
                    }
                    ok = V.AmPm >= 0;
                } else if (StartsWithAt(f, i, u"aaa")) {
                    i += StartsWithAt(f, i, u"aaaa") ? 4 : 3;
                    Sc.SkipBlanks();
                    ok = Sc.DayName() >= 0;
                } else {
                    ++i;
                    // A lone a must match itself in the text.
                    ok = Char(starter);
                }
                break;
            }
            case 'C': {
                i += count;
                ok = Run(Sc.Fs.ShortDateFormat, level + 1);
                if (ok) {
                    // The time after a c date is optional: when absent or unreadable, the fields
                    // and position from before it are restored.
                    const TValues saved = V;
                    const int pos = Sc.P;
                    Sc.SkipBlanks();
                    if (Sc.AtEnd() || !Run(Sc.Fs.LongTimeFormat, level + 1)) {
                        V = saved;
                        Sc.P = pos;
                    }
                }
                break;
            }
            case '/':
                ++i;
                // The '/' placeholder matches the settings' separator, not a literal '/'; with a
                // null separator it matches nothing and succeeds.
                if (!Sc.Fs.DateSeparator.isNull()) ok = Char(Sc.Fs.DateSeparator);
                break;
            case ':':
                ++i;
                if (!Sc.Fs.TimeSeparator.isNull()) ok = Char(Sc.Fs.TimeSeparator);
                break;
            case '\'':
            case '"': {
                const int end = f.indexOf(starter, i + 1);
                const int stop = end < 0 ? f.size() : end;
                ok = Literal(QStringView(f).mid(i + 1, stop - i - 1));
                i = end < 0 ? f.size() : end + 1;
                break;
            }
            default:
                ++i;
                // Format characters in the format are skipped, and Char skips those in the text
                // itself.
                if (starter.category() != QChar::Other_Format) ok = Char(starter);
                break;
            }
            if (!ok) return false;
        }
        return true;
    }

    TScanner Sc;
    TValues V;
};

// Formats are tried in order, each with a fresh reader, blank formats skipped; value is written
// only by a successful Read.
bool ReadByFormats(const QString& text, std::initializer_list<QString> formats, const TFormatSettings& fs,
                   TDateTime& value) {
    for (const QString& f : formats) {
        if (f.trimmed().isEmpty()) continue;
        TFormatReader r(text, fs);
        if (r.Read(f, value)) return true;
    }
    return false;
}

bool IsBlankText(const QString& s) {
    // True for an empty string as well.
    return std::all_of(s.begin(), s.end(), [](QChar c) { return IsBlank(c); });
}

QString Quoted(const QString& s) {
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

// ---------------------------------------------------------------------------------------------
// Locale patterns

// Literal text in a format string of FormatDateTime.
QString FormatLiteral(QStringView text) {
    // Double quotes are preferred and single quotes used when the text holds a double quote; text
    // holding both is quoted one character at a time, since neither quote can be escaped inside
    // quotes: a"b gives 'a"b'.
    if (text.isEmpty()) return {};
    if (!text.contains(QLatin1Char('"'))) return QLatin1Char('"') + text.toString() + QLatin1Char('"');
    if (!text.contains(QLatin1Char('\''))) return QLatin1Char('\'') + text.toString() + QLatin1Char('\'');
    QString r;
    for (const QChar c : text)
        r += FormatLiteral(QStringView(&c, 1));
    return r;
}

// Literal text in a QLocale / QDateTimeEdit pattern.
QString QtLiteral(QStringView text) {
    if (text.isEmpty()) return {};
    QString t = text.toString();
    // Qt writes a quote inside quoted text as two quotes: o'clock becomes 'o''clock'.
    t.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}

// dateSep and timeSep are the characters that become the "/" and ":" placeholders; any other "/" or ":"
// stays literal. The time-zone field has no counterpart and is dropped with the blanks before it.
QString QtPatternToFormat(const QString& qt, QChar dateSep, QChar timeSep, bool fourDigitYear) {
    QString out;
    int i = 0;
    while (i < qt.size()) {
        const QChar c = qt[i];
        // A doubled quote outside quoted text is a literal apostrophe.
        if (c == QLatin1Char('\'')) {
            if (i + 1 < qt.size() && qt[i + 1] == QLatin1Char('\'')) {
                out += FormatLiteral(u"'");
                i += 2;
                continue;
            }
            QString text;
            ++i;
            while (i < qt.size()) {
                if (qt[i] == QLatin1Char('\'')) {
                    // Inside quoted text a doubled quote is an apostrophe too and a single one
                    // ends the literal; an unterminated literal runs to the end.
                    if (i + 1 < qt.size() && qt[i + 1] == QLatin1Char('\'')) {
                        text += QLatin1Char('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += qt[i++];
            }
            out += FormatLiteral(text);
            continue;
        }
        // Qt pattern letters form runs of one repeated letter and, unlike this module's formats,
        // are case-sensitive.
        if (IsAsciiLetter(c)) {
            int n = 1;
            while (i + n < qt.size() && qt[i + n] == c)
                ++n;
            switch (c.unicode()) {
            case 'd':
                out += QString(std::min(n, 4), QLatin1Char('d'));
                break;
            case 'M':
                // Qt's M, the month, is written m here; Qt's m, the minutes, becomes n below,
                // which never reads as a month.
                out += QString(std::min(n, 4), QLatin1Char('m'));
                break;
            case 'y':
                // One or two y letters stay two digits unless fourDigitYear; every other run
                // becomes four.
                out += n <= 2 && !fourDigitYear ? QStringLiteral("yy") : QStringLiteral("yyyy");
                break;
            case 'h':
            case 'H':
                // h and H both become h: whether the hour prints on a 12-hour clock follows from
                // an ampm token in the result.
                out += n == 1 ? QStringLiteral("h") : QStringLiteral("hh");
                break;
            case 'm':
                out += n == 1 ? QStringLiteral("n") : QStringLiteral("nn");
                break;
            case 's':
                out += n == 1 ? QStringLiteral("s") : QStringLiteral("ss");
                break;
            case 'z':
                out += n < 3 ? QStringLiteral("z") : QStringLiteral("zzz");
                break;
            case 'A':
            case 'a':
                out += QStringLiteral("ampm");
                // A Qt "AP" or "ap" is taken as one marker, so the P is not left over as a
                // literal.
                if (n == 1 && i + 1 < qt.size() && (qt[i + 1] == QLatin1Char('P') || qt[i + 1] == QLatin1Char('p')))
                    ++n;
                break;
            case 't':
                // Dropping the zone token also drops the blanks written before it; a zone at the
                // very start drops the blanks after it instead, so "t HH:mm" gives "hh:nn".
                while (!out.isEmpty() && IsBlank(out.back()))
                    out.chop(1);
                if (out.isEmpty())
                    while (i + n < qt.size() && IsBlank(qt[i + n]))
                        ++n;
                break;
            default:
                // Any other letter run is kept as quoted literal text.
                out += FormatLiteral(QStringView(qt).mid(i, n));
                break;
            }
            i += n;
            continue;
        }
        // The separators in play become placeholders; any other '/' or ':', and every '"', is
        // quoted so it prints as it stands: "dd.MM.yyyy" with '.' as dateSep gives "dd/mm/yyyy".
        if (!dateSep.isNull() && c == dateSep)
            out += QLatin1Char('/');
        else if (!timeSep.isNull() && c == timeSep)
            out += QLatin1Char(':');
        else if (c == QLatin1Char('/') || c == QLatin1Char(':') || c == QLatin1Char('"'))
            out += FormatLiteral(QStringView(&c, 1));
        else
            out += c;
        ++i;
    }
    return out.trimmed();
}

// The first character between the fields of a locale pattern that is not a letter, digit or blank.
QChar PatternSeparator(const QString& qt, QChar fallback) {
    // Quoted text is skipped: "d. MMMM yyyy" gives '.', while "d MMMM yyyy" gives the fallback.
    bool quoted = false;
    for (const QChar c : qt) {
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            continue;
        }
        if (quoted || c.isLetterOrNumber() || IsBlank(c)) continue;
        return c;
    }
    return fallback;
}

class TQtWriter {
public:
    // Writes the Qt pattern for a format, reading tokens as TFormatter does; Append likewise
    // expands at most one level of nested settings format.
    explicit TQtWriter(const TFormatSettings& fs) : FFs(fs) {}

    void Append(const QString& f, int level) {
        if (level >= 2) return;
        // Unlike TFormatter, the 12-hour choice is made once for the whole format: any am/pm
        // specifier outside quotes turns every hour into h rather than H.
        const bool use12 = HasAmPm(f);
        char16_t last = ' ';
        int i = 0;
        while (i < f.size()) {
            const QChar starter = f[i];
            char16_t tok = UpperAscii(starter);
            if (tok >= 'A' && tok <= 'Z') {
                if (tok == 'M' && last == 'H') tok = 'N';
                last = tok;
            }
            const int count = IsAsciiLetter(starter) ? RunLength(f, i) : 1;
            switch (tok) {
            case 'Y':
                // Qt has only yy and yyyy, so one or two letters give yy and more give yyyy.
                FOut += count <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy");
                i += count;
                break;
            case 'M':
                FOut += QString(std::min(count, 4), QLatin1Char('M'));
                i += count;
                break;
            case 'N':
                FOut += count == 1 ? QStringLiteral("m") : QStringLiteral("mm");
                i += count;
                break;
            case 'D':
                // d through dddd carry over one to one, since Qt's ddd and dddd are weekday names
                // too.
                if (count <= 4)
                    FOut += QString(count, QLatin1Char('d'));
                else
                    Append(count == 5 ? FFs.ShortDateFormat : FFs.LongDateFormat, level + 1);
                i += count;
                break;
            case 'H':
                FOut += QString(std::min(count, 2), QLatin1Char(use12 ? 'h' : 'H'));
                i += count;
                break;
            case 'S':
                FOut += count == 1 ? QStringLiteral("s") : QStringLiteral("ss");
                i += count;
                break;
            case 'Z':
                FOut += count < 3 ? QStringLiteral("z") : QStringLiteral("zzz");
                i += count;
                break;
            case 'T':
                Append(count == 1 ? FFs.ShortTimeFormat : FFs.LongTimeFormat, level + 1);
                i += count;
                break;
            case 'A':
                if (StartsWithAt(f, i, u"am/pm") || StartsWithAt(f, i, u"a/p")) {
                    // Qt's "ap" prints the marker in lower case and "AP" in upper case; the case
                    // of the format's first letter picks one, and ampm always gives "AP".
                    FOut += starter == QLatin1Char('a') ? QStringLiteral("ap") : QStringLiteral("AP");
                    i += StartsWithAt(f, i, u"a/p") ? 3 : 5;
                } else if (StartsWithAt(f, i, u"ampm")) {
                    FOut += QStringLiteral("AP");
                    i += 4;
                } else if (StartsWithAt(f, i, u"aaa")) {
                    const bool longName = StartsWithAt(f, i, u"aaaa");
                    FOut += longName ? QStringLiteral("dddd") : QStringLiteral("ddd");
                    i += longName ? 4 : 3;
                } else {
                    FOut += QtLiteral(QStringView(&starter, 1));
                    ++i;
                }
                break;
            case 'C':
                Append(FFs.ShortDateFormat, level + 1);
                // The blank and long time are always written, whereas FormatDateTime leaves them
                // out at midnight.
                FOut += QLatin1Char(' ');
                Append(FFs.LongTimeFormat, level + 1);
                i += count;
                break;
            case '/':
                // Separators are written as quoted Qt literals so that a letter separator is not
                // read as a field.
                if (!FFs.DateSeparator.isNull()) FOut += QtLiteral(QStringView(&FFs.DateSeparator, 1));
                ++i;
                break;
            case ':':
                if (!FFs.TimeSeparator.isNull()) FOut += QtLiteral(QStringView(&FFs.TimeSeparator, 1));
                ++i;
                break;
            case '\'':
            case '"': {
                const int end = f.indexOf(starter, i + 1);
                const int stop = end < 0 ? f.size() : end;
                FOut += QtLiteral(QStringView(f).mid(i + 1, stop - i - 1));
                i = end < 0 ? f.size() : end + 1;
                break;
            }
            default:
                // Letters with no meaning here are quoted so Qt does not read them as fields;
                // other characters are copied.
                if (IsAsciiLetter(starter))
                    FOut += QtLiteral(QStringView(f).mid(i, count));
                else
                    FOut += QStringView(f).mid(i, count);
                i += count;
                break;
            }
        }
    }

    QString Result() const { return FOut; }

private:
    static bool HasAmPm(const QString& f) {
        bool quoted = false;
        for (int i = 0; i < f.size(); ++i) {
            const char16_t u = f[i].unicode();
            if (u == '\'' || u == '"')
                quoted = !quoted;
            else if (!quoted &&
                     (StartsWithAt(f, i, u"am/pm") || StartsWithAt(f, i, u"a/p") || StartsWithAt(f, i, u"ampm")))
                return true;
        }
        return false;
    }

    const TFormatSettings& FFs;
    QString FOut;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Format settings

TFormatSettings::TFormatSettings()
    : ShortMonthNames{QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
                      QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
                      QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")},
      LongMonthNames{QStringLiteral("January"), QStringLiteral("February"), QStringLiteral("March"),
                     QStringLiteral("April"),   QStringLiteral("May"),      QStringLiteral("June"),
                     QStringLiteral("July"),    QStringLiteral("August"),   QStringLiteral("September"),
                     QStringLiteral("October"), QStringLiteral("November"), QStringLiteral("December")},
      ShortDayNames{QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
                    QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat")},
      LongDayNames{QStringLiteral("Sunday"),    QStringLiteral("Monday"),   QStringLiteral("Tuesday"),
                   QStringLiteral("Wednesday"), QStringLiteral("Thursday"), QStringLiteral("Friday"),
                   QStringLiteral("Saturday")} {}

TFormatSettings TFormatSettings::Invariant() {
    // The default-constructed settings, with English month and day names whatever the system
    // locale.
    return TFormatSettings();
}

TFormatSettings TFormatSettings::Create() {
    return Create(QLocale::system());
}

TFormatSettings TFormatSettings::Create(const QLocale& locale) {
    TFormatSettings fs;
    // Qt's short and long date and time patterns are translated into this module's format language
    // below.
    const QString shortDate = locale.dateFormat(QLocale::ShortFormat);
    const QString longDate = locale.dateFormat(QLocale::LongFormat);
    const QString shortTime = locale.timeFormat(QLocale::ShortFormat);
    const QString longTime = locale.timeFormat(QLocale::LongFormat);
    // The date separator is the first punctuation in the short date pattern, '/' when there is
    // none; the time separator comes from the long time pattern, then the short one, then ':'.
    fs.DateSeparator = PatternSeparator(shortDate, QLatin1Char('/'));
    fs.TimeSeparator = PatternSeparator(longTime, PatternSeparator(shortTime, QLatin1Char(':')));
    // Short dates keep four-digit years: two digits would not survive an export and import far from now.
    fs.ShortDateFormat = QtPatternToFormat(shortDate, fs.DateSeparator, QChar(), true);
    fs.LongDateFormat = QtPatternToFormat(longDate, fs.DateSeparator, QChar(), false);
    // Time patterns get no date separator, so a '/' in them stays literal; date patterns likewise
    // keep ':' literal.
    fs.ShortTimeFormat = QtPatternToFormat(shortTime, QChar(), fs.TimeSeparator, false);
    fs.LongTimeFormat = QtPatternToFormat(longTime, QChar(), fs.TimeSeparator, false);
    // Empty AM or PM texts keep the default strings.
    if (!locale.amText().isEmpty()) fs.TimeAMString = locale.amText();
    if (!locale.pmText().isEmpty()) fs.TimePMString = locale.pmText();
    for (int m = 1; m <= 12; ++m) {
        fs.ShortMonthNames[m - 1] = locale.monthName(m, QLocale::ShortFormat);
        fs.LongMonthNames[m - 1] = locale.monthName(m, QLocale::LongFormat);
    }
    // Index 0 is Sunday, matching the weekday arithmetic used by the formatter and parser.
    for (int d = 0; d < 7; ++d) {
        const int qtDay = d == 0 ? 7 : d; // Qt counts Monday as 1
        fs.ShortDayNames[d] = locale.dayName(qtDay, QLocale::ShortFormat);
        fs.LongDayNames[d] = locale.dayName(qtDay, QLocale::LongFormat);
    }
    // Only the first character of a multi-character decimal or group separator is kept.
    const QString dec = locale.decimalPoint();
    if (!dec.isEmpty()) fs.DecimalSeparator = dec[0];
    const QString group = locale.groupSeparator();
    if (!group.isEmpty()) fs.ThousandSeparator = group[0];
    return fs;
}

// Built from the system locale during static initialisation.
TFormatSettings FormatSettings = TFormatSettings::Create();

QString FormatFromQtPattern(const QString& qtFormat) {
    // Here '/' and ':' in the Qt pattern become the placeholders, so the result prints the
    // separators of whichever settings it is used with.
    return QtPatternToFormat(qtFormat, QLatin1Char('/'), QLatin1Char(':'), false);
}

QString FormatToQtPattern(const QString& format, const TFormatSettings& fs) {
    TQtWriter w(fs);
    // An empty format means "c", as in FormatDateTime.
    w.Append(format.isEmpty() ? QStringLiteral("c") : format, 0);
    return w.Result();
}

// ---------------------------------------------------------------------------------------------
// Clock

TDateTime Now() {
    // Local wall-clock time; a current time the conversion cannot encode gives 0.
    return QDateTimeToDateTime(QDateTime::currentDateTime());
}

TDateTime Date() {
    // Date and GetTime each read the clock anew, so separate calls to them may straddle midnight.
    return DateOf(Now());
}

TDateTime GetTime() {
    return TimeOf(Now());
}

// ---------------------------------------------------------------------------------------------
// Encoding and decoding

bool IsLeapYear(int year) {
    // Gregorian rule: 1900 is not a leap year, 2000 is.
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInAMonth(int year, int month) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // An invalid month gives 0 days, which DaysInMonth also returns for an invalid value.
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool IsValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInAMonth(year, month);
}

bool IsValidTime(int hour, int min, int sec, int msec) {
    return hour >= 0 && hour < 24 && min >= 0 && min < 60 && sec >= 0 && sec < 60 && msec >= 0 && msec < 1000;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& value) {
    if (!IsValidDate(year, month, day)) return false;
    // A date alone is a whole number: 1970-01-01 gives 25569.
    value = static_cast<double>(SerialOf(year, month, day));
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& value) {
    if (!IsValidTime(hour, min, sec, msec)) return false;
    // The time alone is a fraction of a day in [0, 1): 06:00 gives 0.25. The largest product,
    // 86399999, fits in int.
    value = static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / kMSecsPerDay;
    return true;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec, TDateTime& value) {
    TDateTime d = 0, t = 0;
    if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, msec, t)) return false;
    const TDateTime v = ComposeDateTime(d, t);
    // Composing can give a value Split refuses, a time on 0001-01-01, which fails here.
    if (!Countable(v)) return false;
    value = v;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime v = 0;
    // The Encode functions throw EConvertError wherever the matching Try function returns false.
    if (!TryEncodeDate(year, month, day, v)) throw EConvertError(std::string("Invalid argument to date encode"));
    return v;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime v = 0;
    if (!TryEncodeTime(hour, min, sec, msec, v)) throw EConvertError(std::string("Invalid argument to time encode"));
    return v;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
    TDateTime v = 0;
    if (!TryEncodeDateTime(year, month, day, hour, min, sec, msec, v))
        throw EConvertError(std::string("Invalid argument to date/time encode"));
    return v;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
    // Only the whole days of date and the time-of-day magnitude of time are used, and the time is
    // subtracted for a negative date: date -1 with time 0.25 gives -1.25, day -1 at 06:00. A date
    // in (-1, 0) truncates to zero and gets the time added.
    const double d = std::trunc(date);
    const double t = std::fabs(time - std::trunc(time));
    return d < 0 ? d - t : d + t;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    // An invalid value gives zeros for every part, here and in the other ...Of functions.
    const TDecoded d = Decode(value);
    year = d.Year;
    month = d.Month;
    day = d.Day;
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
    const TDecoded d = Decode(value);
    hour = d.Hour;
    min = d.Min;
    sec = d.Sec;
    msec = d.MSec;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec) {
    const TDecoded d = Decode(value);
    year = d.Year;
    month = d.Month;
    day = d.Day;
    hour = d.Hour;
    min = d.Min;
    sec = d.Sec;
    msec = d.MSec;
}

int YearOf(TDateTime value) {
    return Decode(value).Year;
}
int MonthOf(TDateTime value) {
    return Decode(value).Month;
}
int DayOf(TDateTime value) {
    return Decode(value).Day;
}
int HourOf(TDateTime value) {
    return Decode(value).Hour;
}
int MinuteOf(TDateTime value) {
    return Decode(value).Min;
}
int SecondOf(TDateTime value) {
    return Decode(value).Sec;
}
int MilliSecondOf(TDateTime value) {
    return Decode(value).MSec;
}

int DaysInMonth(TDateTime value) {
    // 0 for an invalid value, since month 0 has no days.
    const TDecoded d = Decode(value);
    return DaysInAMonth(d.Year, d.Month);
}

int DayOfWeek(TDateTime value) {
    // 1 is Sunday through 7 Saturday, and 0 means the value could not be decoded.
    const TDecoded d = Decode(value);
    return d.Valid ? static_cast<int>(FloorMod(d.Serial + 6, 7)) + 1 : 0; // 1899-12-30 was a Saturday
}

int DayOfTheWeek(TDateTime value) {
    const TDecoded d = Decode(value);
    // 1 is Monday through 7 Sunday: serial 0, a Saturday, gives (0 + 5) mod 7 + 1 = 6.
    return d.Valid ? static_cast<int>(FloorMod(d.Serial + 5, 7)) + 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Day, week, month and year bounds

TDateTime DateOf(TDateTime value) {
    // Floors the linear count to a whole day, so the result is midnight of the value's own day on
    // either side of serial zero: DateOf(-1.25) is -1.
    return FromMs(FloorDiv(ToMs(value), kMSecsPerDay) * kMSecsPerDay);
}

TDateTime TimeOf(TDateTime value) {
    // Always in [0, 1) and equal to the time of day: TimeOf(-1.25) is 0.25.
    return static_cast<double>(FloorMod(ToMs(value), kMSecsPerDay)) / kMSecsPerDay;
}

TDateTime StartOfTheDay(TDateTime value) {
    return DateOf(value);
}

TDateTime EndOfTheDay(TDateTime value) {
    // The day's last millisecond; for 0001-01-01 that lies before the second day's midnight, so
    // FromMsInRange gives MinDateTime.
    return FromMsInRange(FloorDiv(ToMs(value), kMSecsPerDay) * kMSecsPerDay + kMSecsPerDay - 1);
}

TDateTime StartOfTheWeek(TDateTime value) {
    const TDateTime day = DateOf(value);
    // Weeks start on Monday, so a Wednesday (DayOfTheWeek 3) steps back two days.
    return IncDay(day, 1 - DayOfTheWeek(day));
}

TDateTime EndOfTheWeek(TDateTime value) {
    const TDateTime day = DateOf(value);
    // Ends at the last millisecond of that week's Sunday.
    return EndOfTheDay(IncDay(day, 7 - DayOfTheWeek(day)));
}

TDateTime StartOfTheMonth(TDateTime value) {
    const TDecoded d = Decode(DateOf(value));
    // 0 when the value cannot be decoded, as in the other month and year bounds.
    return d.Valid ? static_cast<double>(SerialOf(d.Year, d.Month, 1)) : 0;
}

TDateTime EndOfTheMonth(TDateTime value) {
    const TDecoded d = Decode(DateOf(value));
    if (!d.Valid) return 0;
    // The month's last day at its last millisecond.
    return EndOfTheDay(static_cast<double>(SerialOf(d.Year, d.Month, DaysInAMonth(d.Year, d.Month))));
}

TDateTime StartOfTheYear(TDateTime value) {
    const TDecoded d = Decode(DateOf(value));
    return d.Valid ? static_cast<double>(SerialOf(d.Year, 1, 1)) : 0;
}

TDateTime EndOfTheYear(TDateTime value) {
    const TDecoded d = Decode(DateOf(value));
    return d.Valid ? EndOfTheDay(static_cast<double>(SerialOf(d.Year, 12, 31))) : 0;
}

// ---------------------------------------------------------------------------------------------
// Steps

TDateTime IncMonth(TDateTime value, int numberOfMonths) {
    // The value is first pinned into range through ToMs and FromMs, so the arithmetic starts from
    // a decodable date.
    const int64_t ms = ToMs(value);
    const TDecoded d = Decode(FromMs(ms));
    // Counting months from year 0 in int64 lets a large step cross years without overflow;
    // FloorDiv and FloorMod keep the month in 1..12 for a negative step.
    const int64_t months = static_cast<int64_t>(d.Year) * 12 + (d.Month - 1) + numberOfMonths;
    const int64_t year = FloorDiv(months, 12);
    if (year < 1) return MinDateTime; // out of the calendar: stop at its first or last instant, as the other steps do
    if (year > 9999) return FromMs(kLastMs);
    const int month = static_cast<int>(FloorMod(months, 12)) + 1;
    const int y = static_cast<int>(year);
    // The day is clamped to the target month: January 31 plus one month is February 28, or 29 in a
    // leap year.
    const int day = std::min(d.Day, DaysInAMonth(y, month));
    // The time of day is kept; a result after midnight of 0001-01-01 becomes MinDateTime.
    return FromMsInRange(SerialOf(y, month, day) * kMSecsPerDay + FloorMod(ms, kMSecsPerDay));
}

TDateTime IncYear(TDateTime value, int numberOfYears) {
    // 120000 months are 10000 years: enough to reach either end from any date, and small enough
    // that years * 12 stays inside int.
    return IncMonth(value, static_cast<int>(std::clamp<int64_t>(int64_t(numberOfYears) * 12, -120000, 120000)));
}

namespace {
TDateTime AddMs(TDateTime value, int64_t count, int64_t unit) {
    // kSpan exceeds the whole range in milliseconds, so clamping count to kSpan / unit keeps count
    // * unit and the sum inside int64 while any step that leaves the range still lands past its
    // end, where FromMsInRange pins it.
    constexpr int64_t kSpan = (kMaxDay - kMinDay + 2) * kMSecsPerDay;
    const int64_t limit = kSpan / unit;
    const int64_t ms = ToMs(value) + std::clamp<int64_t>(count, -limit, limit) * unit;
    return FromMsInRange(ms);
}
} // namespace

TDateTime IncWeek(TDateTime value, int64_t numberOfWeeks) {
    return AddMs(value, numberOfWeeks, 7 * kMSecsPerDay);
}
TDateTime IncDay(TDateTime value, int64_t numberOfDays) {
    return AddMs(value, numberOfDays, kMSecsPerDay);
}
TDateTime IncHour(TDateTime value, int64_t numberOfHours) {
    return AddMs(value, numberOfHours, 3600000);
}
TDateTime IncMinute(TDateTime value, int64_t numberOfMinutes) {
    return AddMs(value, numberOfMinutes, 60000);
}
TDateTime IncSecond(TDateTime value, int64_t numberOfSeconds) {
    return AddMs(value, numberOfSeconds, 1000);
}
TDateTime IncMilliSecond(TDateTime value, int64_t numberOfMilliSeconds) {
    return AddMs(value, numberOfMilliSeconds, 1);
}

// ---------------------------------------------------------------------------------------------
// Spans and comparison

int64_t MilliSecondsBetween(TDateTime now, TDateTime then) {
    // Both ends go through ToMs, so out-of-range inputs count from the nearest end and NaN as
    // serial zero; the result is never negative.
    const int64_t d = ToMs(now) - ToMs(then);
    return d < 0 ? -d : d;
}

int64_t SecondsBetween(TDateTime now, TDateTime then) {
    // The larger units count whole units only: 23 hours 59 minutes apart is 0 days.
    return MilliSecondsBetween(now, then) / 1000;
}
int64_t MinutesBetween(TDateTime now, TDateTime then) {
    return MilliSecondsBetween(now, then) / 60000;
}
int64_t HoursBetween(TDateTime now, TDateTime then) {
    return MilliSecondsBetween(now, then) / 3600000;
}
int64_t DaysBetween(TDateTime now, TDateTime then) {
    return MilliSecondsBetween(now, then) / kMSecsPerDay;
}
int64_t WeeksBetween(TDateTime now, TDateTime then) {
    // Whole weeks from whole days, so 13 days 23 hours apart is 1 week.
    return DaysBetween(now, then) / 7;
}

double DaySpan(TDateTime now, TDateTime then) {
    // A fractional count of days at millisecond resolution.
    return static_cast<double>(MilliSecondsBetween(now, then)) / kMSecsPerDay;
}

bool WithinPastDays(TDateTime now, TDateTime then, int64_t days) {
    // Whole days are compared, so anything less than days + 1 full days apart passes.
    return DaysBetween(now, then) <= days;
}

int CompareDateTime(TDateTime a, TDateTime b) {
    // Values that round to the same millisecond compare equal.
    const int64_t x = ToMs(a), y = ToMs(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

bool SameDateTime(TDateTime a, TDateTime b) {
    return CompareDateTime(a, b) == 0;
}

bool IsSameDay(TDateTime value, TDateTime basis) {
    // Floored day numbers are compared, so -1.25 and -1.9 are the same day, as are 2.0 and 2.9.
    return FloorDiv(ToMs(value), kMSecsPerDay) == FloorDiv(ToMs(basis), kMSecsPerDay);
}

// ---------------------------------------------------------------------------------------------
// Unix time, QDateTime and ISO 8601

int64_t DateTimeToUnix(TDateTime value) {
    // Seconds since 1970-01-01 00:00 with no time-zone conversion, floored: half a second before
    // the epoch gives -1.
    return FloorDiv(ToMs(value) - kUnixDay * kMSecsPerDay, 1000);
}

TDateTime UnixToDateTime(int64_t seconds) {
    constexpr int64_t kLimit = (kMaxDay - kMinDay + 2) * int64_t(SecsPerDay);
    // The clamp keeps seconds * 1000 inside int64; results past the range land on its ends.
    return FromMsInRange(std::clamp<int64_t>(seconds, -kLimit, kLimit) * 1000 + kUnixDay * kMSecsPerDay);
}

QDateTime DateTimeToQDateTime(TDateTime value) {
    // The parts are read as local time; an invalid value gives a null QDateTime.
    const TDecoded d = Decode(value);
    if (!d.Valid) return {};
    return QDateTime(QDate(d.Year, d.Month, d.Day), QTime(d.Hour, d.Min, d.Sec, d.MSec));
}

bool TryQDateTimeToDateTime(const QDateTime& value, TDateTime& result) {
    if (!value.isValid()) return false;
    // Any time spec is converted to local time before encoding, so a UTC QDateTime gives the local
    // wall-clock value.
    const QDateTime local = value.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    return TryEncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec(), result);
}

TDateTime QDateTimeToDateTime(const QDateTime& value) {
    TDateTime r = 0;
    // Failure gives 0, serial zero.
    return TryQDateTimeToDateTime(value, r) ? r : 0;
}

QString DateToISO8601(TDateTime value, bool inputIsUTC) {
    const TDecoded d = Decode(value);
    // An invalid value prints all zeros.
    QString s = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                    .arg(Pad(d.Year, 4), Pad(d.Month, 2), Pad(d.Day, 2), Pad(d.Hour, 2), Pad(d.Min, 2), Pad(d.Sec, 2),
                         Pad(d.MSec, 3));
    // Otherwise the offset is that of local time at the value itself, in minutes, printed as a
    // sign with hours and minutes: -330 gives "-05:30".
    if (inputIsUTC) return s + QLatin1Char('Z');
    const QDateTime q = DateTimeToQDateTime(value);
    const int offset = q.isValid() ? q.offsetFromUtc() / 60 : 0;
    const int a = std::abs(offset);
    return s + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) + Pad(a / 60, 2) + QLatin1Char(':') + Pad(a % 60, 2);
}

bool TryISO8601ToDate(const QString& text, TDateTime& value, bool returnUTC) {
    const QString s = text.trimmed();
    TFormatSettings fs;
    TScanner sc(s, fs);
    // fixed reads exactly the given number of digits; fewer mean failure.
    auto fixed = [&](int digits, int& v) {
        int len = 0;
        return sc.Digits(digits, v, len) && len == digits;
    };
    auto skip = [&](char c) {
        if (sc.Cur() != QLatin1Char(c)) return false;
        ++sc.P;
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
    if (!fixed(4, y)) return false;
    // A '-' after the year selects the extended form, which then needs '-' between all date parts
    // and ':' between time parts; the basic form, as in "20240318T1020", has none.
    const bool extended = skip('-');
    if (!fixed(2, mo) || (extended && !skip('-')) || !fixed(2, d)) return false;
    bool zone = false;
    int offsetMin = 0;
    // The time is optional and may follow 'T', 't' or a blank.
    if (skip('T') || skip('t') || skip(' ')) {
        if (!fixed(2, h)) return false;
        // Minutes and seconds are optional, each only after the one before; in the basic form they
        // are read only when a digit follows.
        if ((extended ? skip(':') : sc.Cur().isDigit()) && fixed(2, mi)) {
            if ((extended ? skip(':') : sc.Cur().isDigit()) && fixed(2, sec)) {
                // A fraction may use '.' or ','; digits past the third are dropped and fewer are
                // scaled, so ",5" is 500 ms.
                if (skip('.') || skip(',')) {
                    int digits = 0;
                    while (sc.Cur().isDigit() && sc.Cur().digitValue() >= 0) {
                        if (digits < 3) ms = ms * 10 + sc.Cur().digitValue();
                        ++digits;
                        ++sc.P;
                    }
                    if (digits == 0) return false;
                    for (int k = digits; k < 3; ++k)
                        ms *= 10;
                }
            }
        }
        // A zone designator is read only after a time, so "2024-03-18Z" does not parse.
        if (skip('Z') || skip('z')) {
            zone = true;
        } else if (sc.Cur() == QLatin1Char('+') || sc.Cur() == QLatin1Char('-')) {
            const int sign = sc.Cur() == QLatin1Char('-') ? -1 : 1;
            ++sc.P;
            int oh = 0, om = 0;
            if (!fixed(2, oh)) return false;
            // An offset is hh, hh:mm or hhmm, at most 23:59 in either direction.
            if (skip(':')) {
                if (!fixed(2, om)) return false;
            } else if (sc.Cur().isDigit() && !fixed(2, om)) {
                return false;
            }
            if (oh > 23 || om > 59) return false;
            zone = true;
            offsetMin = sign * (oh * 60 + om);
        }
    }
    // Trailing text or impossible parts fail.
    if (!sc.AtEnd() || !IsValidDate(y, mo, d) || !IsValidTime(h, mi, sec, ms)) return false;
    // The moment counted from the parts, not from their TDateTime: the text may name a time of the first day that
    // an offset moves into range, or out of it past either end.
    const int64_t moment = SerialOf(y, mo, d) * kMSecsPerDay + ((int64_t(h) * 60 + mi) * 60 + sec) * 1000 + ms -
                           int64_t(offsetMin) * 60000;
    TDateTime v = 0;
    // With a zone and without returnUTC, the UTC moment is moved to local time; otherwise the
    // parts less any offset are kept, so text without a zone keeps its parts as written whatever
    // returnUTC says.
    if (zone && !returnUTC) {
        // QDateTime counts from the Unix epoch, hence the kUnixDay shift.
        const QDateTime utc = QDateTime::fromMSecsSinceEpoch(moment - kUnixDay * kMSecsPerDay, QTimeZone::utc());
        if (!TryQDateTimeToDateTime(utc, v)) return false;
    } else {
        v = FromMs(moment);
        // Rejects moments outside the range, including a time on 0001-01-01.
        if (!Countable(v)) return false;
    }
    value = v;
    return true;
}

TDateTime ISO8601ToDate(const QString& text, bool returnUTC) {
    TDateTime v = 0;
    if (!TryISO8601ToDate(text, v, returnUTC))
        throw EConvertError(Quoted(text) + QStringLiteral(" is not a valid ISO 8601 date and time"));
    return v;
}

// ---------------------------------------------------------------------------------------------
// Text

QString FormatDateTime(const QString& format, TDateTime value, const TFormatSettings& fs) {
    TFormatter f(value, fs);
    // An empty format means "c": the short date, plus the long time when not midnight.
    f.Append(format.isEmpty() ? QStringLiteral("c") : format, 0);
    return f.Result();
}

QString DateToStr(TDateTime value, const TFormatSettings& fs) {
    // ddddd prints by the settings' short date format.
    return FormatDateTime(QStringLiteral("ddddd"), value, fs);
}

QString TimeToStr(TDateTime value, const TFormatSettings& fs) {
    // tt prints by the settings' long time format.
    return FormatDateTime(QStringLiteral("tt"), value, fs);
}

QString DateTimeToStr(TDateTime value, const TFormatSettings& fs) {
    return FormatDateTime(QStringLiteral("c"), value, fs);
}

bool TryStrToDate(const QString& text, TDateTime& value, const TFormatSettings& fs) {
    // Free-form reading comes first; the settings' formats are tried only when it fails or leaves
    // text over.
    if (IsBlankText(text)) return false;
    TScanner sc(text, fs);
    TDateTime d = 0;
    if (ScanDate(sc, d)) {
        sc.SkipBlanks();
        if (sc.AtEnd()) {
            value = d;
            return true;
        }
    }
    // The short date format is tried before the long one.
    return ReadByFormats(text, {fs.ShortDateFormat, fs.LongDateFormat}, fs, value);
}

bool TryStrToTime(const QString& text, TDateTime& value, const TFormatSettings& fs) {
    if (IsBlankText(text)) return false;
    TScanner sc(text, fs);
    TDateTime t = 0;
    if (ScanTime(sc, t) && sc.AtEnd()) {
        value = t;
        return true;
    }
    // The long time format is tried before the short one.
    return ReadByFormats(text, {fs.LongTimeFormat, fs.ShortTimeFormat}, fs, value);
}

bool TryStrToDateTime(const QString& text, TDateTime& value, const TFormatSettings& fs) {
    if (IsBlankText(text)) return false;
    TScanner sc(text, fs);
    TDateTime d = 0, t = 0;
    // Order of attempts: a date alone, a date followed by a time, a time alone, then the settings'
    // formats.
    if (ScanDate(sc, d)) {
        sc.SkipBlanks();
        if (sc.AtEnd()) {
            value = d;
            return true;
        }
        // "2024-03-18T10:20"
        if ((sc.Cur() == QLatin1Char('T') || sc.Cur() == QLatin1Char('t')) && sc.P + 1 < text.size() &&
            text[sc.P + 1].isDigit())
            ++sc.P;
        // The time may follow the date after blanks or a 'T' directly before a digit; a
        // combination out of range fails at once without trying the formats.
        if (ScanTime(sc, t) && sc.AtEnd()) {
            const TDateTime v = ComposeDateTime(d, t);
            if (!Countable(v)) return false;
            value = v;
            return true;
        }
    }
    // A fresh scanner, since the date attempt moved the first one.
    TScanner ts(text, fs);
    if (ScanTime(ts, t) && ts.AtEnd()) {
        value = t;
        return true;
    }
    const QString blank = QStringLiteral(" ");
    // Combined formats come before their parts and short dates before long; the single blank
    // joining them matches any run of blanks in the text.
    return ReadByFormats(text,
                         {fs.ShortDateFormat + blank + fs.LongTimeFormat,
                          fs.ShortDateFormat + blank + fs.ShortTimeFormat, fs.ShortDateFormat,
                          fs.LongDateFormat + blank + fs.LongTimeFormat, fs.LongDateFormat, fs.LongTimeFormat,
                          fs.ShortTimeFormat},
                         fs, value);
}

TDateTime StrToDateTime(const QString& text, const TFormatSettings& fs) {
    TDateTime v = 0;
    // The Str functions throw EConvertError naming the quoted text, while the Def functions return
    // def instead.
    if (!TryStrToDateTime(text, v, fs))
        throw EConvertError(Quoted(text) + QStringLiteral(" is not a valid date and time"));
    return v;
}

TDateTime StrToDate(const QString& text, const TFormatSettings& fs) {
    TDateTime v = 0;
    if (!TryStrToDate(text, v, fs)) throw EConvertError(Quoted(text) + QStringLiteral(" is not a valid date"));
    return v;
}

TDateTime StrToTime(const QString& text, const TFormatSettings& fs) {
    TDateTime v = 0;
    if (!TryStrToTime(text, v, fs)) throw EConvertError(Quoted(text) + QStringLiteral(" is not a valid time"));
    return v;
}

TDateTime StrToDateTimeDef(const QString& text, TDateTime def, const TFormatSettings& fs) {
    TDateTime v = 0;
    // def is returned on any failure, blank text included.
    return TryStrToDateTime(text, v, fs) ? v : def;
}

TDateTime StrToDateDef(const QString& text, TDateTime def, const TFormatSettings& fs) {
    TDateTime v = 0;
    return TryStrToDate(text, v, fs) ? v : def;
}

TDateTime StrToTimeDef(const QString& text, TDateTime def, const TFormatSettings& fs) {
    TDateTime v = 0;
    return TryStrToTime(text, v, fs) ? v : def;
}
