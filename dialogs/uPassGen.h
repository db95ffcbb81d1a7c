#pragma once
// The password generator dialog: the generator settings of [Password], a generated or typed password with its
// strength, entropy and estimated time to crack, and a copy button that empties the clipboard after the countdown.

#include "dialogs/uPass.h"

#include <QDialog>
#include <QString>

#include <memory>

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QWidget;
class TCheckBox;
class TEdit;
class TSpeedButton;

namespace Ui {
class TFormPassGen;
}

class TFormPassGen : public QDialog {
    Q_OBJECT

public:
    explicit TFormPassGen(QWidget* AOwner = nullptr);
    ~TFormPassGen() override;

    // The settings being edited; every control writes its field as soon as it changes.
    TPassSettings PsSettings;
    // The rating of the password edit's current text.
    TPassStrength PsStrength;
    // Where Generate draws its indexes; empty: the system's secure generator.
    TPassIndexSource IndexSource;

    // Texts of the rating display, from the language file.
    QString sStrength, sEntropy, sTimeToCrack, sLessThan, sMoreThan;
    QString sSeconds, sMinutes, sHours, sDays, sYears;
    QString sThousand, sMillion, sBillion, sTrillion;

    // Controls, as named in the layout.
    QWidget* gpMain = nullptr;
    QGroupBox* grpGeneral = nullptr;
    QLabel* lblLength = nullptr;
    QSpinBox* edtLength = nullptr;
    QLabel* lblSymbols = nullptr;
    TCheckBox* chkUpperCase = nullptr;
    TCheckBox* chkLowerCase = nullptr;
    TCheckBox* chkDigits = nullptr;
    TCheckBox* chkSpecial = nullptr;
    TCheckBox* chkBrackets = nullptr;
    TCheckBox* chkSpace = nullptr;
    QGroupBox* grpAdvanced = nullptr;
    TCheckBox* chkCustom = nullptr;
    TEdit* edtCustom = nullptr;
    TCheckBox* chkDubious = nullptr;
    TEdit* edtDubious = nullptr;
    TCheckBox* chkPronouncing = nullptr;
    QWidget* pnlPronouncing = nullptr;
    QRadioButton* chkMiddle = nullptr;
    QRadioButton* chkNormal = nullptr;
    QGroupBox* grpPassword = nullptr;
    QWidget* pnlPassword = nullptr;
    TEdit* edtPassword = nullptr;
    TSpeedButton* btnCopy = nullptr;
    QPushButton* btnGenerate = nullptr;
    QWidget* pnlStrength = nullptr;
    QProgressBar* pbStrength = nullptr;
    QLabel* lblStrength = nullptr;
    QWidget* pnlEntropy = nullptr;
    QLabel* lblEntropy = nullptr;
    QLabel* lblCrack = nullptr;
    QWidget* pnlBottom = nullptr;
    TCheckBox* chkHidePassword = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    void LoadLanguage();
    // Shows PsStrength and the time to crack the edit's text.
    void ShowStrength();
    // The time-to-crack text for ASeconds; an infinite time falls in the top bucket.
    QString CrackText(long double ASeconds) const;

    // Handlers.
    void edtLengthChange();
    void edtCustomChange();
    void edtDubiousChange();
    void chkDubiousClick();
    void chkHidePasswordClick();
    void btnGenerateClick();
    void edtPasswordChange();
    void btnCopyClick();
    void btnOkClick();

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    void FormCreate();
    void BindControls();

    std::unique_ptr<Ui::TFormPassGen> ui;
    bool FGenerating = false; // Generate's mark: set while its text may come without a change event
};

// The default characters of the dubious filter: easily confused ones, and a blank that trimming drops.
inline const QString PassDubiousDefault = QStringLiteral("1Ii0Ool!|^/\\\",. ");

// Trims characters up to and including the blank (code points 0..0x20) at both ends; blanks inside stay.
QString TrimControls(const QString& AText);

// Opens the generator on APassword (when not empty). OK: True, and APassword takes the dialog's password;
// otherwise False and APassword is emptied.
bool ShowPassGen(QWidget* AOwner, QString& APassword);
