// Date periods: the presets at a fixed "now", the saved choice and its caption, and the dialog.
#include "dialogs/fDateRange.h"

#include "core/uClasses.h"
#include "core/uHelpers.h"
#include "core/uTypes.h"
#include "tests/forms/FormTest.h"

#include <QDate>
#include <QDateTimeEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

TDateTime At(int y, int m, int d, int h = 0, int min = 0) {
    // Seconds and milliseconds are always zero; hour and minute default to midnight.
    return EncodeDateTime(y, m, d, h, min, 0, 0);
}

QString Text(TDateTime ADate) {
    // A fixed year-month-day pattern down to minutes keeps expected values independent of the
    // locale.
    return FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn"), ADate);
}

} // namespace

// Each slot gets a fresh settings folder and a fixed clock. FormatSettings is saved and restored
// because some tests change its short date format.
class TestDateRange : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void presets_data();
    void presets();
    void jsonKeepsOrderAndBothDates();
    void loadAndCaption_data();
    void loadAndCaption();
    void manualDatesAreIsoAndOldLocaleTextIsRead();
    void dialogOpensOnTheSavedChoice();
    void savedAllDataWithoutAllDataOpensOnManually();
    void oneBoundAlwaysStays();
    void presetThenManualSave();
    void editingAPresetIsAClickOnManually();
    void cancelSavesNothing();

private:
    std::unique_ptr<QTemporaryDir> FDir;
    // The time the DateRangeNow hook hands out; presets changes it for each data row.
    TDateTime FNow = 0;
    TFormatSettings FSavedFormat;
    QString Settings() const { return PrgUSetPath + PrgSetIni; }
    // Replaces the whole file. QVERIFY returns only from this helper, so a failed open does not
    // stop the calling test.
    void WriteSettings(const QByteArray& AText) {
        QFile f(Settings());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(AText);
    }
};

void TestDateRange::init() {
    FDir = std::make_unique<QTemporaryDir>();
    // LoadDatePeriod, the dialog and TIni all read the settings file from this folder.
    PrgUSetPath = FDir->path() + QStringLiteral("/");
    PrgSetIni = QStringLiteral("Settings.ini");
    FSavedFormat = FormatSettings;
    FNow = At(2024, 3, 13, 10, 30); // a Wednesday
    // The lambda captures this, so every call reads FNow as it is at that moment, and a test can
    // move the clock after init.
    DateRangeNow = [this] { return FNow; };
}

void TestDateRange::cleanup() {
    // Clearing the hook keeps later code from calling a lambda that holds a destroyed this.
    DateRangeNow = nullptr;
    FormatSettings = FSavedFormat;
    PrgUSetPath.clear();
    FDir.reset();
}

void TestDateRange::presets_data() {
    QTest::addColumn<TDateTime>("now");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    const TDateTime wed = At(2024, 3, 13, 10, 30);
    // Day presets give one midnight for both bounds: offset 0 is the day of now, and -1 is the day
    // before.
    QTest::newRow("today") << wed << int(drDay) << 0 << "2024-03-13 00:00" << "2024-03-13 00:00";
    QTest::newRow("yesterday") << wed << int(drDay) << -1 << "2024-03-12 00:00" << "2024-03-12 00:00";
    // Weeks run Monday to Sunday, so Wednesday 13 March gives 11 to 17 March; offset -1 moves both
    // bounds back to 4 to 10 March.
    QTest::newRow("week") << wed << int(drWeek) << 0 << "2024-03-11 00:00" << "2024-03-17 00:00";
    QTest::newRow("previous week") << wed << int(drWeek) << -1 << "2024-03-04 00:00" << "2024-03-10 00:00";
    // On the Sunday itself, the week is still the one ending that day.
    QTest::newRow("week on a Sunday") << At(2024, 3, 17, 9) << int(drWeek) << 0 << "2024-03-11 00:00"
                                      << "2024-03-17 00:00";
    QTest::newRow("month") << wed << int(drMonth) << 0 << "2024-03-01 00:00" << "2024-03-31 00:00";
    // One month back from March lands in February 2024, a leap year, so the end is the 29th.
    QTest::newRow("previous month, leap") << wed << int(drMonth) << -1 << "2024-02-01 00:00" << "2024-02-29 00:00";
    QTest::newRow("previous month in January") << At(2024, 1, 20) << int(drMonth) << -1 << "2023-12-01 00:00"
                                               << "2023-12-31 00:00";
    // March is in the first quarter, January to March; offset -1 gives October to December 2023.
    QTest::newRow("quarter") << wed << int(drQuarter) << 0 << "2024-01-01 00:00" << "2024-03-31 00:00";
    QTest::newRow("previous quarter") << wed << int(drQuarter) << -1 << "2023-10-01 00:00" << "2023-12-31 00:00";
    QTest::newRow("quarter in November") << At(2024, 11, 2) << int(drQuarter) << 0 << "2024-10-01 00:00"
                                         << "2024-12-31 00:00";
    QTest::newRow("year") << wed << int(drYear) << 0 << "2024-01-01 00:00" << "2024-12-31 00:00";
    QTest::newRow("previous year") << wed << int(drYear) << -1 << "2023-01-01 00:00" << "2023-12-31 00:00";
    // The Last presets keep the time of now, so 24 hours before 10:30 on 13 March is 10:30 on 12
    // March.
    QTest::newRow("last 24 hours") << wed << int(drLastDay) << 0 << "2024-03-12 10:30" << "2024-03-13 10:30";
    QTest::newRow("last 7 days") << wed << int(drLastWeek) << 0 << "2024-03-06 10:30" << "2024-03-13 10:30";
    // Thirty days back is 13 days to 29 February plus 17 more, which lands on 12 February.
    QTest::newRow("last 30 days") << wed << int(drLastMonth) << 0 << "2024-02-12 10:30" << "2024-03-13 10:30";
    // Ninety days back is 13 days to 29 February, 29 to 31 January and 31 to 31 December, which
    // adds up to 73; 17 more reaches 14 December.
    QTest::newRow("last 90 days") << wed << int(drLastQuarter) << 0 << "2023-12-14 10:30" << "2024-03-13 10:30";
    // The 365 days span 29 February 2024, so the start is 14 March 2023 rather than the 13th.
    QTest::newRow("last 365 days") << wed << int(drLastYear) << 0 << "2023-03-14 10:30" << "2024-03-13 10:30";
}

void TestDateRange::presets() {
    QFETCH(TDateTime, now);
    QFETCH(int, kind);
    QFETCH(int, offset);
    QFETCH(QString, from);
    QFETCH(QString, to);
    // Must be set before CalcDatePeriod so the hook returns this row's now.
    FNow = now;
    TDatePeriod p;
    CalcDatePeriod(offset, static_cast<TDateRange>(kind), p);
    // Every preset turns both bounds on.
    QVERIFY(p.bFrom);
    QVERIFY(p.bTo);
    QCOMPARE(Text(p.dtFrom), from);
    QCOMPARE(Text(p.dtTo), to);
}

void TestDateRange::jsonKeepsOrderAndBothDates() {
    // The lower bound is off but still carries a date, which the JSON must keep.
    const TDatePeriod p(false, At(2024, 3, 11), true, At(2024, 3, 17));
    const QString json = p.ToJson();
    // The key order is From, DTFrom, To, DTTo; it is checked by where each key appears in the
    // text.
    QVERIFY2(json.startsWith(QStringLiteral("{\"From\":false,\"DTFrom\":")), qPrintable(json));
    QVERIFY(json.indexOf(QStringLiteral("\"DTFrom\"")) < json.indexOf(QStringLiteral("\"To\":true")));
    QVERIFY(json.indexOf(QStringLiteral("\"To\":true")) < json.indexOf(QStringLiteral("\"DTTo\"")));
    // Parsing back restores both flags and both dates, including the unused lower bound.
    const TDatePeriod back(json);
    QCOMPARE(back.bFrom, false);
    QCOMPARE(back.bTo, true);
    QCOMPARE(Text(back.dtFrom), QStringLiteral("2024-03-11 00:00"));
    QCOMPARE(Text(back.dtTo), QStringLiteral("2024-03-17 00:00"));
}

void TestDateRange::loadAndCaption_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("period"); // "from|to" with "-" for an unused bound
    // With no file, LoadDatePeriod returns -2, the caption is empty and neither bound is used.
    QTest::newRow("no file: all data") << QByteArray() << -2 << QString() << "-|-";
    // Only the choice number is stored; the bounds are computed from the fixed now.
    QTest::newRow("previous week") << QByteArray("[DateRange]\nDateRange=6\n") << 6 << "Previous Week"
                                   << "2024-03-04 00:00|2024-03-10 00:00";
    QTest::newRow("last 24 hours") << QByteArray("[DateRange]\nDateRange=10\n") << 10 << "Last 24 Hours"
                                   << "2024-03-12 10:30|2024-03-13 10:30";
    QTest::newRow("last 365 days") << QByteArray("[DateRange]\nDateRange=14\n") << 14 << "Last 365 Days"
                                   << "2023-03-14 10:30|2024-03-13 10:30";
    // In manual choice -1, the bounds come from the ISO DateFrom and DateTo keys, while the
    // caption shows the stored sDateFrom and sDateTo text.
    QTest::newRow("manual, both") << QByteArray("[DateRange]\nDateRange=-1\nDateFrom=2024-01-05\nsDateFrom=1/5/24\n"
                                                "DateTo=2024-02-06\nsDateTo=2/6/24\n")
                                  << -1 << "From: 1/5/24 - To: 2/6/24" << "2024-01-05 00:00|2024-02-06 00:00";
    // With only DateTo stored, the lower bound stays unused and the caption has no From part.
    QTest::newRow("manual, upper only") << QByteArray("[DateRange]\nDateRange=-1\nDateTo=2024-02-06\nsDateTo=2/6/24\n")
                                        << -1 << "To: 2/6/24" << "-|2024-02-06 00:00";
}

void TestDateRange::loadAndCaption() {
    QFETCH(QByteArray, settings);
    QFETCH(int, choice);
    QFETCH(QString, caption);
    QFETCH(QString, period);
    // An empty row writes nothing, so the no-file case really has no file.
    if (!settings.isEmpty()) WriteSettings(settings);
    TDatePeriod p;
    QCOMPARE(LoadDatePeriod(p), choice);
    QCOMPARE(DatePeriodCaption(), caption);
    // Rebuilds the period in the table's "from|to" form.
    const QString got = (p.bFrom ? Text(p.dtFrom) : QStringLiteral("-")) + QLatin1Char('|') +
                        (p.bTo ? Text(p.dtTo) : QStringLiteral("-"));
    QCOMPARE(got, period);
}

void TestDateRange::manualDatesAreIsoAndOldLocaleTextIsRead() {
    FormatSettings.ShortDateFormat = QStringLiteral("dd.MM.yyyy");
    // This DateFrom follows the dd.MM.yyyy short format, not ISO, yet it must still load as 5
    // January.
    WriteSettings("[DateRange]\nDateRange=-1\nDateFrom=05.01.2024\n");
    TDatePeriod p;
    QCOMPARE(LoadDatePeriod(p), -1);
    QVERIFY(p.bFrom);
    QCOMPARE(Text(p.dtFrom), QStringLiteral("2024-01-05 00:00"));
    QVERIFY(!p.bTo);

    TFormDateRange dlg(nullptr, false, false);
    // A saved manual choice opens on Manually.
    QVERIFY(dlg.chkManually->isChecked());
    dlg.dtDateFrom->setDateTime(QDateTime(QDate(2024, 1, 7), QTime(15, 45)));
    // Calling btnOkClick saves without running the dialog's event loop.
    dlg.btnOkClick();
    TMemIniFile ini(Settings());
    // The date is written in ISO form even though the short format is dd.MM.yyyy.
    QCOMPARE(ini.ReadString(QStringLiteral("DateRange"), QStringLiteral("DateFrom"), QString()),
             QStringLiteral("2024-01-07"));
    // An unused upper bound leaves no DateTo key behind.
    QVERIFY(!ini.ValueExists(QStringLiteral("DateRange"), QStringLiteral("DateTo")));
    QCOMPARE(LoadDatePeriod(p), -1);
    QCOMPARE(Text(p.dtFrom), QStringLiteral("2024-01-07 00:00")); // the time of day is not kept
}

void TestDateRange::dialogOpensOnTheSavedChoice() {
    WriteSettings("[DateRange]\nDateRange=14\n");
    // With both flags false, the All data and save options boxes are hidden, as checked below.
    TFormDateRange dlg(nullptr, false, false);
    QVERIFY(dlg.chkLastYear->isChecked());
    QVERIFY(dlg.chkDateFrom->isChecked());
    // A Last preset fills From with now less 365 days, time of day included.
    QCOMPARE(dlg.dtDateFrom->dateTime(), QDateTime(QDate(2023, 3, 14), QTime(10, 30)));
    QVERIFY(dlg.chkAllData->isHidden());
    QVERIFY(dlg.chkSaveOptions->isHidden());
}

void TestDateRange::savedAllDataWithoutAllDataOpensOnManually() {
    // No file means the all-data choice; without that box the dialog opens on Manually with both
    // bounds off.
    TFormDateRange dlg(nullptr, false, false);
    QVERIFY(dlg.chkManually->isChecked());
    QVERIFY(!dlg.chkDateFrom->isChecked());
    QVERIFY(!dlg.chkDateTo->isChecked());
    TFormDateRange withAll(nullptr, true, true);
    // With the flags on, the same saved choice checks the All data box.
    QVERIFY(withAll.chkAllData->isChecked());
}

void TestDateRange::oneBoundAlwaysStays() {
    WriteSettings("[DateRange]\nDateRange=-1\nDateFrom=2024-01-05\n");
    TFormDateRange dlg(nullptr, false, false);
    QVERIFY(dlg.chkDateFrom->isChecked());
    QVERIFY(!dlg.chkDateTo->isChecked());
    // Turning off the only used bound turns the other one on, so at least one bound stays in use.
    dlg.chkDateFrom->click();
    QVERIFY(!dlg.chkDateFrom->isChecked());
    QVERIFY(dlg.chkDateTo->isChecked());
    QVERIFY(dlg.dtDateTo->isEnabled());
}

void TestDateRange::presetThenManualSave() {
    TFormDateRange dlg(nullptr, false, false);
    dlg.chkPrevMonth->click();
    QVERIFY2(dlg.chkPrevMonth->isChecked(), "filling the boxes must not turn the choice into Manually");
    // The previous month from 13 March 2024 ends on 29 February.
    QCOMPARE(dlg.dtDateTo->date(), QDate(2024, 2, 29));
    dlg.btnOkClick();
    // The default of 99 would show up if the key were missing; 7 is the value saved for Previous
    // Month.
    QCOMPARE(TIni::Read(Settings(), QStringLiteral("DateRange"), QStringLiteral("DateRange"), 99), 7);
    QCOMPARE(DatePeriodCaption(), QStringLiteral("Previous Month"));

    TFormDateRange again(nullptr, false, false);
    QVERIFY(again.chkPrevMonth->isChecked());
    // A change of a picker by the user selects Manually.
    again.dtDateTo->setFocus();
    again.dtDateTo->setDate(QDate(2024, 2, 20));
    // Changing a picker after the dialog opens switches to Manually, unlike the fill done by the
    // preset click above.
    QVERIFY(again.chkManually->isChecked());
}

void TestDateRange::editingAPresetIsAClickOnManually() {
    // An ISO short format makes the saved text and the caption easy to compare.
    FormatSettings.ShortDateFormat = QStringLiteral("yyyy-MM-dd");
    WriteSettings("[DateRange]\nDateRange=7\n");
    TFormDateRange dlg(nullptr, false, false);
    QVERIFY(dlg.chkPrevMonth->isChecked());
    QVERIFY2(dlg.dtDateTo->property("TimeKind").toBool(), "a calendar preset shows the short form");
    // The user changes a bound of the preset: Manually is selected as if clicked.
    dlg.dtDateTo->setDateTime(QDateTime(QDate(2024, 2, 20), QTime(15, 45)));
    QVERIFY(dlg.chkManually->isChecked());
    for (QDateTimeEdit* e : {dlg.dtDateFrom, dlg.dtDateTo}) {
        QVERIFY2(!e->property("TimeKind").toBool(), "manual dates show the long form");
        QCOMPARE(e->minimumWidth(), 159);
    }
    // Switching to Manually must not refill the pickers from the preset, so 20 February stays.
    QCOMPARE(dlg.dtDateTo->date(), QDate(2024, 2, 20)); // the user's date stays
    dlg.btnOkClick();
    TMemIniFile ini(Settings());
    QCOMPARE(ini.ReadInteger(QStringLiteral("DateRange"), QStringLiteral("DateRange"), 99), -1);
    QCOMPARE(ini.ReadString(QStringLiteral("DateRange"), QStringLiteral("DateTo"), QString()),
             QStringLiteral("2024-02-20"));
    QCOMPARE(ini.ReadString(QStringLiteral("DateRange"), QStringLiteral("sDateTo"), QString()),
             QStringLiteral("2024-02-20")); // no time of day in the saved text
    // From was never touched but is saved as the preset's first day, 1 February.
    QCOMPARE(ini.ReadString(QStringLiteral("DateRange"), QStringLiteral("sDateFrom"), QString()),
             QStringLiteral("2024-02-01"));
    // The caption is built from the saved sDateFrom and sDateTo text.
    QCOMPARE(DatePeriodCaption(), QStringLiteral("From: 2024-02-01 - To: 2024-02-20"));
}

void TestDateRange::cancelSavesNothing() {
    WriteSettings("[DateRange]\nDateRange=3\n");
    // Takes a snapshot of the file's bytes before the dialog opens.
    const QByteArray before = [&] {
        QFile f(Settings());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    TFormDateRange dlg(nullptr, false, false);
    dlg.chkYear->click();
    // Choosing Year and then rejecting must leave the file byte for byte as it was.
    dlg.reject();
    QFile f(Settings());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

KVN_FORM_TEST(TestDateRange)
#include "test_fDateRange.moc"
