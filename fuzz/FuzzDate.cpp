// The date and time parsers under several locales: any text is taken or refused without raising, a taken value is
// a date-time that exists, and what the locale's own formats write reads back.
#include "fuzz/FuzzTargets.h"

#include "platform/DateTime.h"

#include <QLocale>

#include <cmath>
#include <vector>

namespace {

constexpr const char* T = "date";

const std::vector<TFormatSettings>& Locales() {
    static const std::vector<TFormatSettings> all = [] {
        std::vector<TFormatSettings> v{TFormatSettings::Invariant()};
        for (const char* name : {"en_US", "en_GB", "de_DE", "fr_FR", "ru_RU", "ja_JP", "hu_HU", "fi_FI", "ar_SA",
                                 "zh_CN", "pt_BR", "ko_KR"})
            v.push_back(TFormatSettings::Create(QLocale(QString::fromLatin1(name))));
        return v;
    }();
    return all;
}

bool Sane(TDateTime AValue) {
    return std::isfinite(AValue) && AValue >= MinDateTime && AValue <= MaxDateTime;
}

} // namespace

int FuzzDate(const uint8_t* AData, size_t ASize) {
    FuzzInit();
    if (ASize < 1) return 0;
    const auto& locales = Locales();
    const TFormatSettings& fs = locales[AData[0] % locales.size()];
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(AData + 1), static_cast<qsizetype>(ASize - 1));

    TDateTime v = 0;
    if (TryStrToDateTime(text, v, fs)) FUZZ_CHECK(T, Sane(v));
    if (TryStrToDate(text, v, fs)) FUZZ_CHECK(T, Sane(v) && v == std::trunc(v));
    if (TryStrToTime(text, v, fs)) FUZZ_CHECK(T, Sane(v));
    if (TryISO8601ToDate(text, v, true)) FUZZ_CHECK(T, Sane(v));
    if (TryISO8601ToDate(text, v, false)) FUZZ_CHECK(T, Sane(v));
    (void)StrToDateTimeDef(text, 0, fs);
    try {
        (void)StrToDateTime(text, fs);
    } catch (const EConvertError&) {
    }

    // A moment made from the input: its text in the locale's formats reads back to it (to the second).
    if (ASize >= 9) {
        const int year = 1980 + AData[1] % 90;
        const int month = 1 + AData[2] % 12;
        const int day = 1 + AData[3] % DaysInAMonth(year, month);
        const int hour = AData[4] % 24, min = AData[5] % 60, sec = AData[6] % 60;
        TDateTime moment = 0;
        FUZZ_CHECK(T, TryEncodeDateTime(year, month, day, hour, min, sec, 0, moment));
        TDateTime back = 0;
        const QString written = DateTimeToStr(moment, fs);
        FUZZ_CHECK(T, TryStrToDateTime(written, back, fs));
        FUZZ_CHECK(T, SecondsBetween(back, moment) == 0);
        FUZZ_CHECK(T, TryStrToDate(DateToStr(moment, fs), back, fs));
        FUZZ_CHECK(T, back == std::trunc(moment));
        FUZZ_CHECK(T, TryISO8601ToDate(DateToISO8601(moment, true), back, true));
        FUZZ_CHECK(T, SecondsBetween(back, moment) == 0);
    }
    return 0;
}
