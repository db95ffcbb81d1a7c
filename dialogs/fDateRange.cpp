/*
 * Computes the date periods of the fifteen presets, loads and saves the user's choice in the
 * DateRange section of the settings file, and runs the dialog that picks it. LoadDatePeriod reads
 * the stored choice, which defaults to -2 when absent, and turns it into a TDatePeriod: presets
 * 0..14 go through CalcDatePeriod, and -1 uses the stored bounds. DatePeriodCaption reads the same
 * key to build a label. The dialog shows that choice in its constructor, and OK writes the checked
 * Tag back, with the bounds for manual. FUpdating is set while the program itself changes
 * controls, so the pickers' change handler does not switch the choice to manual.
 */
#include "dialogs/fDateRange.h"

#include "core/uClasses.h"
#include "core/uHelpers.h"
#include "core/uLogs.h"
#include "core/uTypes.h"

#include <QDateTime>
#include <QLocale>
#include <QRadioButton>

#include <algorithm>

// Read only through CurrentTime, so every preset, the manual default day and the all-data default
// follow it when it is set.
std::function<TDateTime()> DateRangeNow;

namespace {

const QString IniDateRange = QStringLiteral("DateRange");

TDateTime CurrentTime() {
    return DateRangeNow ? DateRangeNow() : Now();
}

QString SettingsFile() {
    return PrgUSetPath + PrgSetIni;
}

QString Lng(const QString& AIdent, const QString& ADefault) {
    return TLng::Get(IniDateRange, AIdent, ADefault);
}

// The kind and offset of the presets 0..14.
struct TPreset {
    TDateRange Kind;
    int Offset;
};
// Indexed by the saved choice and by each radio button's Tag. Rows 0..4 are the current day
// through year, rows 5..9 the same spans one step back, and rows 10..14 rolling spans that end
// now. For example, Tag 7 gives drMonth with offset -1, the previous month.
constexpr TPreset Presets[15] = {
    {drDay, 0},        {drWeek, 0},        {drMonth, 0},       {drQuarter, 0},      {drYear, 0},
    {drDay, -1},       {drWeek, -1},       {drMonth, -1},      {drQuarter, -1},     {drYear, -1},
    {drLastDay, 0},    {drLastWeek, 0},    {drLastMonth, 0},   {drLastQuarter, 0},  {drLastYear, 0},
};

// Month M (any integer) of year Y brought into 1..12.
void NormaliseMonth(int& AYear, int& AMonth) {
    // Example: month 0 of year Y becomes month 12 of Y-1, and month 14 of Y becomes month 2 of
    // Y+1. Any offset works, because the loops repeat.
    while (AMonth < 1) {
        AMonth += 12;
        --AYear;
    }
    while (AMonth > 12) {
        AMonth -= 12;
        ++AYear;
    }
}

// Manual bounds are written as ISO dates; a file from an older version may hold the locale's date text.
bool ReadStoredDate(TCustomIniFile& AIni, const QString& AIdent, TDateTime& AValue) {
    // Returns false and leaves AValue untouched when the key is missing or blank, or when the text
    // parses neither as ISO nor through TryStrToDate. The caller then keeps its default day and
    // treats that bound as off.
    const QString text = AIni.ReadString(IniDateRange, AIdent, QString()).trimmed();
    if (text.isEmpty()) return false;
    const QDate iso = QDate::fromString(text, Qt::ISODate);
    if (iso.isValid()) {
        AValue = EncodeDate(iso.year(), iso.month(), iso.day());
        return true;
    }
    TDateTime value = 0;
    if (!TryStrToDate(text, value)) return false;
    // DateOf is stored here, just as the ISO branch stores a date with no time.
    AValue = DateOf(value);
    return true;
}

QString LastN(const QString& AIdent, const QString& ADefault, const QString& AN) {
    // Every '%' in the translated text is replaced by AN, so "Last % Days" with "7" becomes "Last
    // 7 Days".
    QString text = Lng(AIdent, ADefault);
    text.replace(QLatin1Char('%'), AN);
    return text;
}

// The caption of each choice, by Tag.
QString ChoiceCaption(int ATag) {
    // Tags 11..14 share one translation key and differ only in the number, while tag 10 uses the
    // hours text. Any unknown tag yields an empty caption.
    switch (ATag) {
    case 0:
        return Lng(QStringLiteral("sToday"), QStringLiteral("Today"));
    case 1:
        return Lng(QStringLiteral("sCurrentWeek"), QStringLiteral("Current Week"));
    case 2:
        return Lng(QStringLiteral("sCurrentMonth"), QStringLiteral("Current Month"));
    case 3:
        return Lng(QStringLiteral("sCurrentQuarter"), QStringLiteral("Current Quarter"));
    case 4:
        return Lng(QStringLiteral("sCurrentYear"), QStringLiteral("Current Year"));
    case 5:
        return Lng(QStringLiteral("sYesterday"), QStringLiteral("Yesterday"));
    case 6:
        return Lng(QStringLiteral("sPrevWeek"), QStringLiteral("Previous Week"));
    case 7:
        return Lng(QStringLiteral("sPrevMonth"), QStringLiteral("Previous Month"));
    case 8:
        return Lng(QStringLiteral("sPrevQuarter"), QStringLiteral("Previous Quarter"));
    case 9:
        return Lng(QStringLiteral("sPrevYear"), QStringLiteral("Previous Year"));
    case 10:
        return LastN(QStringLiteral("sLastNHours"), QStringLiteral("Last % Hours"), QStringLiteral("24"));
    case 11:
        return LastN(QStringLiteral("sLastNDays"), QStringLiteral("Last % Days"), QStringLiteral("7"));
    case 12:
        return LastN(QStringLiteral("sLastNDays"), QStringLiteral("Last % Days"), QStringLiteral("30"));
    case 13:
        return LastN(QStringLiteral("sLastNDays"), QStringLiteral("Last % Days"), QStringLiteral("90"));
    case 14:
        return LastN(QStringLiteral("sLastNDays"), QStringLiteral("Last % Days"), QStringLiteral("365"));
    case -1:
        return Lng(QStringLiteral("sManually"), QStringLiteral("Manually"));
    case -2:
        return Lng(QStringLiteral("sAllData"), QStringLiteral("All data"));
    default:
        return QString();
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// TDatePeriod

TDatePeriod::TDatePeriod(bool AFrom, TDateTime ADTFrom, bool ATo, TDateTime ADTTo)
    : bFrom(AFrom), bTo(ATo), dtFrom(ADTFrom), dtTo(ADTTo) {}

TDatePeriod::TDatePeriod(const QString& AJson) : TDatePeriod(SO(AJson)) {}

// Reads the same four keys that ToJson writes, so a period written by ToJson reads back through
// this constructor.
TDatePeriod::TDatePeriod(const ISuperObjectExt& AX) {
    bFrom = AX->BGet(QStringLiteral("From"));
    dtFrom = AX->UGet(QStringLiteral("DTFrom"));
    bTo = AX->BGet(QStringLiteral("To"));
    dtTo = AX->UGet(QStringLiteral("DTTo"));
}

QString TDatePeriod::ToJson() const {
    return SO()->BAdd(QStringLiteral("From"), bFrom)
        .UAdd(QStringLiteral("DTFrom"), dtFrom)
        .BAdd(QStringLiteral("To"), bTo)
        .UAdd(QStringLiteral("DTTo"), dtTo)
        .ToJson();
}

// ---------------------------------------------------------------------------------------------------------------------
// Presets and the saved choice

void CalcDatePeriod(int AOffset, TDateRange AKind, TDatePeriod& APeriod) {
    // Both bounds start on and at the present moment. Rolling kinds move only dtFrom, so they end
    // now, while calendar kinds replace both bounds with whole days derived from d.
    const TDateTime now = CurrentTime();
    APeriod = TDatePeriod(true, now, true, now);
    const TDateTime d = DateOf(now);
    int y = 0, m = 0, day = 0;
    DecodeDate(d, y, m, day);
    switch (AKind) {
    case drHour:
        APeriod.dtFrom = IncHour(now, -1);
        break;
    case drDay:
        APeriod.dtFrom = APeriod.dtTo = d + AOffset;
        break;
    case drWeek: {
        const int dow = DayOfTheWeek(d); // Monday 1 .. Sunday 7
        // Example: d is a Wednesday (dow 3) and AOffset is 0, giving d-2, the Monday, through d+4,
        // the Sunday. An offset of -1 moves both bounds back 7 days.
        APeriod.dtFrom = d - dow + 1 + 7 * AOffset;
        APeriod.dtTo = d - dow + 7 + 7 * AOffset;
        break;
    }
    case drMonth: {
        int yy = y, mm = m + AOffset;
        NormaliseMonth(yy, mm);
        APeriod.dtFrom = EncodeDate(yy, mm, 1);
        // DaysInAMonth supplies the month's last day, for example 28 or 29 for February.
        APeriod.dtTo = EncodeDate(yy, mm, DaysInAMonth(yy, mm));
        break;
    }
    case drQuarter: {
        // This is the first month of m's quarter, shifted by whole quarters. Example: m 5 gives
        // (7/3)*3-2 = 4 (April). With m 2 and offset -1 it gives 1-3 = -2, which is normalised to
        // month 10 of the previous year, so last becomes month 12 of that year.
        int yy = y, first = ((m + 2) / 3) * 3 - 2 + 3 * AOffset;
        NormaliseMonth(yy, first);
        int ly = yy, last = first + 2;
        NormaliseMonth(ly, last);
        APeriod.dtFrom = EncodeDate(yy, first, 1);
        APeriod.dtTo = EncodeDate(ly, last, DaysInAMonth(ly, last));
        break;
    }
    case drYear:
        APeriod.dtFrom = EncodeDate(y + AOffset, 1, 1);
        APeriod.dtTo = EncodeDate(y + AOffset, 12, 31);
        break;
    case drLastDay:
        // The rolling spans match the captions of tags 10..14: 1440 minutes is 24 hours, and 168,
        // 720, 2160 and 8760 hours are 7, 30, 90 and 365 days.
        APeriod.dtFrom = IncMinute(now, -1440);
        break;
    case drLastWeek:
        APeriod.dtFrom = IncHour(now, -168);
        break;
    case drLastMonth:
        APeriod.dtFrom = IncHour(now, -720);
        break;
    case drLastQuarter:
        APeriod.dtFrom = IncHour(now, -2160);
        break;
    case drLastYear:
        APeriod.dtFrom = IncHour(now, -8760);
        break;
    }
}

int LoadDatePeriod(TDatePeriod& APeriod) {
    TMemIniFile ini(SettingsFile());
    // A missing key reads as -2, all data.
    const int choice = ini.ReadInteger(IniDateRange, QStringLiteral("DateRange"), -2);
    // For a choice outside -2..14, APeriod is left exactly as passed in, yet the choice is still
    // returned.
    if (choice >= 0 && choice <= 14) {
        CalcDatePeriod(Presets[choice].Offset, Presets[choice].Kind, APeriod);
    } else if (choice == -1) {
        // Both bounds start at today, so a bound that was not stored still gives the picker a
        // date. bFrom and bTo are true only for a bound that was stored and parsed.
        const TDateTime today = DateOf(CurrentTime());
        APeriod.dtFrom = APeriod.dtTo = today;
        APeriod.bFrom = ReadStoredDate(ini, QStringLiteral("DateFrom"), APeriod.dtFrom);
        APeriod.bTo = ReadStoredDate(ini, QStringLiteral("DateTo"), APeriod.dtTo);
    } else if (choice == -2) {
        const TDateTime today = DateOf(CurrentTime());
        APeriod = TDatePeriod(false, today, false, today);
    }
    return choice;
}

QString DatePeriodCaption() {
    TMemIniFile ini(SettingsFile());
    const int choice = ini.ReadInteger(IniDateRange, QStringLiteral("DateRange"), -2);
    // Only manual builds text of its own. It joins the display texts saved by the dialog
    // (sDateFrom and sDateTo, not the ISO keys) as "From: … - To: …". All data and unknown choices
    // give an empty string.
    if (choice >= 0 && choice <= 14) return ChoiceCaption(choice);
    if (choice != -1) return QString();
    QString text;
    if (ini.ValueExists(IniDateRange, QStringLiteral("sDateFrom")))
        text = Lng(QStringLiteral("sDateFrom"), QStringLiteral("From")) + QStringLiteral(": ") +
               ini.ReadString(IniDateRange, QStringLiteral("sDateFrom"), QString());
    if (ini.ValueExists(IniDateRange, QStringLiteral("sDateTo"))) {
        if (!text.isEmpty()) text += QStringLiteral(" - ");
        text += Lng(QStringLiteral("sDateTo"), QStringLiteral("To")) + QStringLiteral(": ") +
                ini.ReadString(IniDateRange, QStringLiteral("sDateTo"), QString());
    }
    return text;
}

// ---------------------------------------------------------------------------------------------------------------------
// The dialog

TFormDateRange::TFormDateRange(QWidget* AOwner, bool AShowAllData, bool AShowSaveOptions)
    : QDialog(AOwner), FShowAllData(AShowAllData) {
    setupUi(this);
    chkAllData->setVisible(AShowAllData);
    chkSaveOptions->setVisible(AShowSaveOptions);

    // Each preset button routes through chkMonthClick, exactly as the manual button does with Tag
    // -1.
    for (int tag = 0; tag <= 14; ++tag) {
        QRadioButton* b = RadioOf(tag);
        connect(b, &QRadioButton::clicked, this, [this, b] { chkMonthClick(b); });
    }
    connect(chkManually, &QRadioButton::clicked, this, [this] { chkMonthClick(chkManually); });
    connect(chkAllData, &QRadioButton::clicked, this, [this] { chkAllDataClick(); });
    // Both check boxes share one handler, and AFrom tells it which bound was clicked.
    connect(chkDateFrom, &QCheckBox::clicked, this, [this] { chkDateFromClick(true); });
    connect(chkDateTo, &QCheckBox::clicked, this, [this] { chkDateFromClick(false); });
    // Any change to a picker, typed or set by code, reaches dtDateFromChange. That handler
    // switches to manual unless FUpdating is set.
    connect(dtDateFrom, &QDateTimeEdit::dateTimeChanged, this, [this] { dtDateFromChange(); });
    connect(dtDateTo, &QDateTimeEdit::dateTimeChanged, this, [this] { dtDateFromChange(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    LoadLanguage();
    SetLongDate();
    chkSaveOptions->setChecked(TIni::Read(SettingsFile(), IniDateRange, QStringLiteral("SaveRepOptions"), false));

    TDatePeriod period;
    const int choice = LoadDatePeriod(period);
    // A preset is restored as if its button had been clicked. Manual, or all data while the All
    // data button is hidden, shows as manual with the loaded bounds, so all data then appears with
    // both boxes off. A choice outside -2..14 leaves no button checked.
    if (choice >= 0 && choice <= 14) {
        chkMonthClick(RadioOf(choice));
    } else if (choice == -1 || (choice == -2 && !FShowAllData)) {
        // setDateTime emits dateTimeChanged, and FUpdating keeps that from running SelectManually.
        FUpdating = true;
        Check(chkManually);
        chkDateFrom->setChecked(period.bFrom);
        chkDateTo->setChecked(period.bTo);
        dtDateFrom->setDateTime(DateTimeToQDateTime(period.dtFrom));
        dtDateTo->setDateTime(DateTimeToQDateTime(period.dtTo));
        dtDateFrom->setEnabled(period.bFrom);
        dtDateTo->setEnabled(period.bTo);
        FUpdating = false;
    } else if (choice == -2) {
        chkAllDataClick();
    }
    // The size is fixed only after the captions and the picker widths have been set, since both
    // change the size hint.
    adjustSize();
    setFixedSize(sizeHint());
}

QRadioButton* TFormDateRange::RadioOf(int ATag) const {
    // The search covers every radio button in the dialog by its dynamic Tag property. A button
    // without that property reads as 0.
    const QList<QRadioButton*> all = findChildren<QRadioButton*>();
    for (QRadioButton* b : all)
        if (b->property("Tag").toInt() == ATag) return b;
    return nullptr;
}

int TFormDateRange::CheckedTag() const {
    const QList<QRadioButton*> all = findChildren<QRadioButton*>();
    for (QRadioButton* b : all)
        if (b->isChecked()) return b->property("Tag").toInt();
    // -100 lies outside -2..14, so SaveDateRange treats it as no choice and deletes the stored
    // key.
    return -100;
}

void TFormDateRange::LoadLanguage() {
    setWindowTitle(Lng(QStringLiteral("sDateRange"), QStringLiteral("Date Range")));
    chkDateFrom->setText(Lng(QStringLiteral("sDateFrom"), QStringLiteral("From")) + QLatin1Char(':'));
    chkDateTo->setText(Lng(QStringLiteral("sDateTo"), QStringLiteral("To")) + QLatin1Char(':'));
    // Two passes are needed, because the widest caption is known only after every text has been
    // set.
    const QList<QRadioButton*> all = findChildren<QRadioButton*>();
    int widest = 0;
    for (QRadioButton* b : all) {
        b->setText(ChoiceCaption(b->property("Tag").toInt()));
        widest = std::max(widest, b->sizeHint().width());
    }
    // Every column as wide as the widest caption.
    for (QRadioButton* b : all)
        b->setMinimumWidth(widest);
    chkSaveOptions->setText(Lng(QStringLiteral("sSaveRepOptions"), QStringLiteral("Save report options")));
    btnOk->setText(TLng::Get(IniGlobal, QStringLiteral("sOK"), QStringLiteral("OK")));
    btnCancel->setText(TLng::Get(IniGlobal, QStringLiteral("sCancel"), QStringLiteral("Cancel")));
}

void TFormDateRange::SetLongDate() {
    const QLocale locale;
    // Date plus time in the locale's short formats. The SaveDateRange pickerText appends the time
    // to the saved display text only when TimeKind is true.
    const QString format =
        locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + locale.timeFormat(QLocale::ShortFormat);
    for (QDateTimeEdit* e : {dtDateFrom, dtDateTo}) {
        e->setDisplayFormat(format);
        e->setProperty("TimeKind", false);
        e->setMinimumWidth(159);
    }
}

void TFormDateRange::SetShortDate() {
    // Date only, with TimeKind true and a narrower minimum width than SetLongDate uses.
    const QString format = QLocale().dateFormat(QLocale::ShortFormat);
    for (QDateTimeEdit* e : {dtDateFrom, dtDateTo}) {
        e->setDisplayFormat(format);
        e->setProperty("TimeKind", true);
        e->setMinimumWidth(101);
    }
}

void TFormDateRange::Check(QRadioButton* AButton) {
    if (AButton) AButton->setChecked(true);
}

void TFormDateRange::SelectManually() {
    // Does nothing while the program is setting controls, or when manual is already checked.
    if (FUpdating || chkManually->isChecked()) return;
    // As a click on it: the pickers take the form of manual dates, which are kept without a time of day. Changing
    // their form is the program's doing, not the user's.
    FUpdating = true;
    chkMonthClick(chkManually);
    FUpdating = false;
}

void TFormDateRange::chkMonthClick(QRadioButton* ASender) {
    if (!ASender) return;
    const int tag = ASender->property("Tag").toInt();
    // Manual and the rolling presets 10..14 show date and time, presets 0..9 show date only, and
    // all data or an unknown Tag leaves the format unchanged.
    if (tag == -1 || (tag >= 10 && tag <= 14))
        SetLongDate();
    else if (tag >= 0 && tag <= 9)
        SetShortDate();
    // For a preset, the boxes and pickers are filled from CalcDatePeriod under FUpdating. For
    // manual, the pickers keep whatever values they currently hold.
    if (tag >= 0 && tag <= 14) {
        TDatePeriod period;
        CalcDatePeriod(Presets[tag].Offset, Presets[tag].Kind, period);
        FUpdating = true;
        chkDateFrom->setChecked(period.bFrom);
        dtDateFrom->setDateTime(DateTimeToQDateTime(period.dtFrom));
        chkDateTo->setChecked(period.bTo);
        dtDateTo->setDateTime(DateTimeToQDateTime(period.dtTo));
        dtDateFrom->setEnabled(period.bFrom);
        dtDateTo->setEnabled(period.bTo);
        FUpdating = false;
    }
    // Checked last, so the button ends up checked even when this is called from code, as the
    // constructor and SelectManually do.
    Check(ASender);
}

void TFormDateRange::chkDateFromClick(bool AFrom) {
    QCheckBox* box = AFrom ? chkDateFrom : chkDateTo;
    QCheckBox* other = AFrom ? chkDateTo : chkDateFrom;
    (AFrom ? dtDateFrom : dtDateTo)->setEnabled(box->isChecked());
    // Touching either bound switches the choice to manual.
    SelectManually();
    // Without "All data" at least one bound stays.
    if (!FShowAllData && !box->isChecked() && !other->isChecked()) {
        other->setChecked(true);
        (AFrom ? dtDateTo : dtDateFrom)->setEnabled(true);
    }
}

void TFormDateRange::dtDateFromChange() {
    SelectManually();
}

// Turns both bounds off and disables their pickers, then checks All data. FUpdating is held while
// the controls change.
void TFormDateRange::chkAllDataClick() {
    SetShortDate();
    FUpdating = true;
    chkDateFrom->setChecked(false);
    chkDateTo->setChecked(false);
    dtDateFrom->setEnabled(false);
    dtDateTo->setEnabled(false);
    FUpdating = false;
    Check(chkAllData);
}

void TFormDateRange::btnOkClick() {
    // Both settings are written before accept closes the dialog.
    TIni::Write(SettingsFile(), IniDateRange, QStringLiteral("SaveRepOptions"), chkSaveOptions->isChecked());
    SaveDateRange();
    accept();
}

void TFormDateRange::SaveDateRange() {
    try {
        TMemIniFile ini(SettingsFile());
        const int tag = CheckedTag();
        auto pickerText = [](const QDateTimeEdit* AEdit) {
            const TDateTime value = QDateTimeToDateTime(AEdit->dateTime());
            QString text = DateToStr(value);
            if (AEdit->property("TimeKind").toBool()) text += QLatin1Char(' ') + TimeToStr(value);
            return text;
        };
        // The four manual keys are deleted first, so a bound left unchecked has no stale key and
        // LoadDatePeriod reads it as off. The ISO key is what gets read back, and the display text
        // is what DatePeriodCaption shows.
        if (tag == -1) {
            for (const char* key : {"DateFrom", "sDateFrom", "DateTo", "sDateTo"})
                ini.DeleteKey(IniDateRange, QLatin1String(key));
            ini.WriteInteger(IniDateRange, QStringLiteral("DateRange"), -1);
            if (chkDateFrom->isChecked()) {
                ini.WriteString(IniDateRange, QStringLiteral("DateFrom"), dtDateFrom->date().toString(Qt::ISODate));
                ini.WriteString(IniDateRange, QStringLiteral("sDateFrom"), pickerText(dtDateFrom));
            }
            if (chkDateTo->isChecked()) {
                ini.WriteString(IniDateRange, QStringLiteral("DateTo"), dtDateTo->date().toString(Qt::ISODate));
                ini.WriteString(IniDateRange, QStringLiteral("sDateTo"), pickerText(dtDateTo));
            }
        } else if (tag >= -2 && tag <= 14) {
            ini.WriteInteger(IniDateRange, QStringLiteral("DateRange"), tag);
        } else {
            // No button is checked, so the key is removed and the next load falls back to -2.
            ini.DeleteKey(IniDateRange, QStringLiteral("DateRange"));
        }
        // The in-memory ini is written back to the file only here.
        ini.UpdateFile();
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("Date range: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
    }
}
