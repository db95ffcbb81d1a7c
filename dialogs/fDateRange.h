#pragma once
// The date period the search sends with searches by creation, edit or expiry date: the presets, the user's saved
// choice in [DateRange] of the per-user "Settings.ini", and the dialog that picks it. The choice is stored, not
// handed back: a preset such as "Last 7 Days" is computed afresh each time a search is sent.

#include "core/uJson.h"
#include "platform/DateTime.h"

#include <QDialog>
#include <QString>

#include <functional>

struct TDatePeriod {
    bool bFrom = false;
    bool bTo = false;
    TDateTime dtFrom = 0;
    TDateTime dtTo = 0;

    TDatePeriod() = default;
    TDatePeriod(bool AFrom, TDateTime ADTFrom, bool ATo, TDateTime ADTTo);
    // Raises ESuperObjectError when AJson is not a JSON object.
    explicit TDatePeriod(const QString& AJson);
    explicit TDatePeriod(const ISuperObjectExt& AX);

    // {"From":…,"DTFrom":…,"To":…,"DTTo":…}; both dates always present, as local-clock Unix seconds.
    QString ToJson() const;
};

enum TDateRange {
    drHour,
    drDay,
    drWeek,
    drMonth,
    drQuarter,
    drYear,
    drLastDay,
    drLastWeek,
    drLastMonth,
    drLastQuarter,
    drLastYear
};

// The clock the presets are counted from; tests set a fixed one. Empty: the system clock.
extern std::function<TDateTime()> DateRangeNow;

// Fills APeriod with the preset AKind; AOffset 0 is the current period, -1 the previous one.
void CalcDatePeriod(int AOffset, TDateRange AKind, TDatePeriod& APeriod);
// Fills APeriod from the saved choice and returns the choice (-2 all data, -1 manual, 0..14 a preset).
int LoadDatePeriod(TDatePeriod& APeriod);
// One line naming the saved choice, for the search window's text box.
QString DatePeriodCaption();

#include "ui_fDateRange.h"

class TFormDateRange : public QDialog, public Ui::TFormDateRange {
    Q_OBJECT

public:
    TFormDateRange(QWidget* AOwner, bool AShowAllData, bool AShowSaveOptions);
    ~TFormDateRange() override = default;

    // The radio button of a saved choice (its Tag), nullptr for none.
    QRadioButton* RadioOf(int ATag) const;
    // The Tag of the checked radio button; no choice: a value outside -2..14.
    int CheckedTag() const;

    void chkMonthClick(QRadioButton* ASender);
    void chkDateFromClick(bool AFrom);
    void dtDateFromChange();
    void chkAllDataClick();
    void btnOkClick();
    void SetLongDate();
    void SetShortDate();

private:
    void SaveDateRange();
    void SelectManually();
    void Check(QRadioButton* AButton);
    void LoadLanguage();

    bool FShowAllData;
    bool FUpdating = false; // the program sets controls: no handler runs for that
};
