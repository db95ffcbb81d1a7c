/*
 * The password generator dialog: it binds the layout's controls, loads the [Password] settings and
 * the hide flag from the per-user ini, and keeps PsSettings in step with the controls through one
 * change handler per control. Any text reaching the password edit, typed or generated, goes
 * through edtPasswordChange, which rates it; ShowStrength then fills the bar and labels from the
 * texts LoadLanguage read. OK saves the settings and the hide flag, shows an error if that fails
 * and accepts in either case; ShowPassGen runs the dialog and hands the password back. The
 * constructor connects every handler before FormCreate, which depends on those handlers firing as
 * it sets each control.
 */
#include "dialogs/uPassGen.h"

#include "app/uImages.h"
#include "app/uInterceptors.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uHelpers.h"
#include "core/uTypes.h"
#include "model/uPrgTypes.h"

#include "ui_uPassGen.h"

#include <QCoreApplication>
#include <QIcon>
#include <QPalette>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>

#include <cmath>

namespace {

// Key of the hide-password flag in [Password]; only OK writes it, after the generator settings
// were saved.
const QString KeyHidePassword = QStringLiteral("HidePassword");

// The same file that LoadPassSettings and SavePassSettings use.
QString SettingsFile() {
    return PrgUSetPath + PrgSetIni;
}

// A value rounded half to even, in decimal.
QString RoundedText(long double AValue) {
    // CrackText passes only values below its bucket limits (at most 1000), so the cast cannot
    // overflow; the bucket is chosen before rounding, so 59.6 seconds shows as "60 seconds".
    return QString::number(static_cast<qlonglong>(std::nearbyint(AValue)));
}

// Puts the trimmed text back into the edit, keeping the caret on the same character.
QString TrimEdit(QLineEdit* AEdit) {
    const QString text = AEdit->text();
    const QString trimmed = TrimControls(text);
    if (trimmed != text) {
        // lead counts the dropped leading characters, so the caret moves back by that many and is
        // clamped into the trimmed text; e.g. "  ab " with the caret at 4 gives lead 2 and caret 2
        // in "ab".
        qsizetype lead = 0;
        while (lead < text.size() && text.at(lead).unicode() <= 0x20)
            ++lead;
        const qsizetype cursor = std::clamp<qsizetype>(AEdit->cursorPosition() - lead, 0, trimmed.size());
        // setText emits textChanged again and re-enters the edit's handler; that pass finds
        // nothing to trim and stops, so the recursion ends after one level.
        AEdit->setText(trimmed);
        AEdit->setCursorPosition(static_cast<int>(cursor));
    }
    return trimmed;
}

} // namespace

// An all-blank text yields an empty string, because the first loop runs until first meets last.
QString TrimControls(const QString& AText) {
    qsizetype first = 0;
    qsizetype last = AText.size();
    while (first < last && AText.at(first).unicode() <= 0x20)
        ++first;
    // The bound last > first keeps the second scan from passing characters the first one already
    // dropped.
    while (last > first && AText.at(last - 1).unicode() <= 0x20)
        --last;
    return AText.mid(first, last - first);
}

// setupUi must come before BindControls, which copies the layout's pointers; all connections are
// made before FormCreate so that setting each control fires its handler.
TFormPassGen::TFormPassGen(QWidget* AOwner) : QDialog(AOwner), ui(std::make_unique<Ui::TFormPassGen>()) {
    ui->setupUi(this);
    BindControls();
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);

    // The copy button is an image button, its glyph drawn in the text colour as the theme's looks greyed out.
    btnCopy->setIcon(KvnImages::CopyIcon(this));
    btnCopy->setToolButtonStyle(Qt::ToolButtonIconOnly);
    edtPassword->SetHideContent(true);
    lblStrength->raise();
    lblStrength->setAttribute(Qt::WA_TransparentForMouseEvents);

    // The pointer to member ties each check box to its own bool in PsSettings. A setChecked that
    // matches the box's current state emits no toggled, which does no harm because PsSettings
    // already holds the loaded value.
    const auto checkBox = [this](TCheckBox* ABox, bool TPassSettings::*AField) {
        connect(ABox, &QCheckBox::toggled, this, [this, AField](bool AChecked) { PsSettings.*AField = AChecked; });
    };
    checkBox(chkUpperCase, &TPassSettings::UpperCase);
    checkBox(chkLowerCase, &TPassSettings::LowerCase);
    checkBox(chkDigits, &TPassSettings::Digits);
    checkBox(chkSpecial, &TPassSettings::Special);
    checkBox(chkBrackets, &TPassSettings::Brackets);
    checkBox(chkSpace, &TPassSettings::Space);
    checkBox(chkCustom, &TPassSettings::Custom);
    checkBox(chkPronouncing, &TPassSettings::Pronouncing);
    // The dubious box has its own handler because it may also fill its edit.
    connect(chkDubious, &QCheckBox::toggled, this, [this] { chkDubiousClick(); });
    // Each radio button writes only when it becomes checked; checking one unchecks the other,
    // which writes nothing.
    connect(chkMiddle, &QRadioButton::toggled, this, [this](bool AChecked) {
        if (AChecked) PsSettings.PronounceVal = 1;
    });
    connect(chkNormal, &QRadioButton::toggled, this, [this](bool AChecked) {
        if (AChecked) PsSettings.PronounceVal = 2;
    });
    connect(edtLength, &QSpinBox::valueChanged, this, [this] { edtLengthChange(); });
    connect(edtCustom, &QLineEdit::textChanged, this, [this] { edtCustomChange(); });
    connect(edtDubious, &QLineEdit::textChanged, this, [this] { edtDubiousChange(); });
    connect(chkHidePassword, &QCheckBox::toggled, this, [this] { chkHidePasswordClick(); });
    connect(edtPassword, &QLineEdit::textChanged, this, [this] { edtPasswordChange(); });
    connect(btnGenerate, &QPushButton::clicked, this, [this] { btnGenerateClick(); });
    connect(btnCopy, &QToolButton::clicked, this, [this] { btnCopyClick(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    // Cancel rejects without saving, so edits to PsSettings are lost.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    FormCreate();
}

TFormPassGen::~TFormPassGen() = default;

void TFormPassGen::BindControls() {
    gpMain = ui->gpMain;
    grpGeneral = ui->grpGeneral;
    lblLength = ui->lblLength;
    edtLength = ui->edtLength;
    lblSymbols = ui->lblSymbols;
    chkUpperCase = ui->chkUpperCase;
    chkLowerCase = ui->chkLowerCase;
    chkDigits = ui->chkDigits;
    chkSpecial = ui->chkSpecial;
    chkBrackets = ui->chkBrackets;
    chkSpace = ui->chkSpace;
    grpAdvanced = ui->grpAdvanced;
    chkCustom = ui->chkCustom;
    edtCustom = ui->edtCustom;
    chkDubious = ui->chkDubious;
    edtDubious = ui->edtDubious;
    chkPronouncing = ui->chkPronouncing;
    pnlPronouncing = ui->pnlPronouncing;
    chkMiddle = ui->chkMiddle;
    chkNormal = ui->chkNormal;
    grpPassword = ui->grpPassword;
    pnlPassword = ui->pnlPassword;
    edtPassword = ui->edtPassword;
    btnCopy = ui->btnCopy;
    btnGenerate = ui->btnGenerate;
    pnlStrength = ui->pnlStrength;
    pbStrength = ui->pbStrength;
    lblStrength = ui->lblStrength;
    pnlEntropy = ui->pnlEntropy;
    lblEntropy = ui->lblEntropy;
    lblCrack = ui->lblCrack;
    pnlBottom = ui->pnlBottom;
    chkHidePassword = ui->chkHidePassword;
    btnOk = ui->btnOk;
    btnCancel = ui->btnCancel;
}

void TFormPassGen::FormCreate() {
    // The rating labels stay empty until a password is rated.
    pbStrength->setValue(0);
    lblStrength->clear();
    lblEntropy->clear();
    lblCrack->clear();

    {
        // The block ends this ini object before LoadPassSettings reads the same file.
        TMemIniFile ini(SettingsFile(), TIniEncoding::UTF8);
        chkHidePassword->setChecked(ini.ReadBool(IniPassword, KeyHidePassword, false));
    }

    LoadPassSettings(PsSettings);
    // Each control's own handler writes its value back, so a control that corrects a value (the length box
    // keeps to 1..99, the edits trim) leaves the corrected one in the settings. A handler may change a later
    // field (the dubious box fills its edit), so every value is read when its control takes it.
    edtLength->setValue(std::clamp<int>(PsSettings.Length, edtLength->minimum(), edtLength->maximum()));
    // Called directly because valueChanged does not fire when the box already shows this value.
    edtLengthChange();
    chkUpperCase->setChecked(PsSettings.UpperCase);
    chkLowerCase->setChecked(PsSettings.LowerCase);
    chkDigits->setChecked(PsSettings.Digits);
    chkSpecial->setChecked(PsSettings.Special);
    chkBrackets->setChecked(PsSettings.Brackets);
    chkSpace->setChecked(PsSettings.Space);
    chkCustom->setChecked(PsSettings.Custom);
    edtCustom->setText(PsSettings.CustomVal);
    // Called directly for the same reason: setText with the edit's current text emits no change.
    edtCustomChange();
    // The edit first: the box fills an empty edit with the default, which must not replace a stored value.
    edtDubious->setText(PsSettings.DubiousVal);
    edtDubiousChange();
    chkDubious->setChecked(PsSettings.Dubious);
    chkPronouncing->setChecked(PsSettings.Pronouncing);
    // Neither radio button for any other value: the generator then keeps to the middle rule.
    chkMiddle->setChecked(PsSettings.PronounceVal == 1);
    chkNormal->setChecked(PsSettings.PronounceVal == 2);

    QFont font = lblCrack->font();
    // pointSizeF is -1 for a pixel-sized font, so this test skips that case and never leaves a
    // size of 0 or less.
    if (font.pointSizeF() > 1) {
        font.setPointSizeF(font.pointSizeF() - 1);
        lblCrack->setFont(font);
    }

    LoadLanguage();

    // Fixed size: the design size, or what the translated captions need.
    adjustSize();
    // 505 by 320 is the floor; longer translated captions can only make the dialog larger.
    setFixedSize(std::max(505, minimumSizeHint().width()), std::max(320, minimumSizeHint().height()));
}

void TFormPassGen::showEvent(QShowEvent* AEvent) {
    QDialog::showEvent(AEvent);
    // Focus moves to Generate each time the dialog is shown, after the base class has shown it.
    btnGenerate->setFocus();
}

void TFormPassGen::LoadLanguage() {
    // Keys are read from the [Password] section of the language file, falling back to the English
    // defaults given here.
    TLng lng(IniPassword);
    const auto text = [&lng](const char* AKey, const char* ADefault) {
        return lng.Read(QLatin1String(AKey), QString::fromUtf8(ADefault));
    };
    setWindowTitle(text("sGenerator", "Password Generator"));
    grpGeneral->setTitle(text("sGeneral", "General"));
    lblLength->setText(text("sLength", "Length") + QStringLiteral(":"));
    lblSymbols->setText(text("sSymbols", "symbols"));
    chkUpperCase->setText(text("sUpper", "Upper Case") + QStringLiteral(" ( A, B, ... , Z )"));
    chkLowerCase->setText(text("sLower", "Lower Case") + QStringLiteral(" ( a, b, ... , z )"));
    chkDigits->setText(text("sDigits", "Digits") + QStringLiteral(" ( 0, 1, ... , 9 )"));
    chkSpecial->setText(text("sSpecial", "Special") + QStringLiteral(" ( !, @, #, $, ... )"));
    chkBrackets->setText(text("sBrackets", "Brackets") + QStringLiteral(" ( [, ], {, }, (, ), <, > )"));
    chkSpace->setText(text("sSpace", "Space") + QStringLiteral(" ( )"));
    grpAdvanced->setTitle(text("sAdvanced", "Advanced"));
    chkCustom->setText(text("sCustomSymbols", "Custom symbols") + QStringLiteral(":"));
    chkDubious->setText(text("sExcludeDubious", "Exclude dubious symbols") + QStringLiteral(":"));
    chkPronouncing->setText(text("sPronouncing", "Pronouncing") + QStringLiteral(":"));
    chkMiddle->setText(text("sMiddle", "Middle"));
    chkNormal->setText(text("sNormal", "Normal"));
    grpPassword->setTitle(text("sPassword", "Password"));
    btnGenerate->setText(text("sGenerate", "Generate"));
    chkHidePassword->setText(text("sHidePassword", "Hide Password"));

    // The prefixes end with, and the suffixes begin with, a blank, so CrackText can join them
    // directly: "Time to crack: " + "5" + " thousand" + " years".
    sStrength = text("sStrength", "Strength") + QStringLiteral(": ");
    sEntropy = text("sEntropy", "Entropy") + QStringLiteral(": ");
    sTimeToCrack = text("sTimeToCrack", "Time to crack") + QStringLiteral(": ");
    sLessThan = text("sLessThan", "Less than") + QStringLiteral(" ");
    sMoreThan = text("sMoreThan", "More than") + QStringLiteral(" ");
    sSeconds = QStringLiteral(" ") + text("sSeconds", "seconds");
    sMinutes = QStringLiteral(" ") + text("sMinutes", "minutes");
    sHours = QStringLiteral(" ") + text("sHours", "hours");
    sDays = QStringLiteral(" ") + text("sDays", "days");
    sYears = QStringLiteral(" ") + text("sYears", "years");
    sThousand = QStringLiteral(" ") + text("sThousand", "thousand");
    sMillion = QStringLiteral(" ") + text("sMillion", "million");
    sBillion = QStringLiteral(" ") + text("sBillion", "billion");
    sTrillion = QStringLiteral(" ") + text("sTrillion", "trillion");

    // OK and Cancel take the shared captions of the global section.
    btnOk->setText(lng.Read(IniGlobal, QStringLiteral("sOK"), QStringLiteral("OK")));
    btnCancel->setText(lng.Read(IniGlobal, QStringLiteral("sCancel"), QStringLiteral("Cancel")));
}

QString TFormPassGen::CrackText(long double ASeconds) const {
    // Every comparison with an infinite or not-a-number time fails, which leaves it in the top bucket.
    const long double s = ASeconds;
    // Example: entropy 60 gives 2^23 = 8388608 seconds, then 139810 minutes, 2330 hours and 97.09
    // days, which shows as "97 days".
    if (s <= 1) return sTimeToCrack + sLessThan + QStringLiteral("1") + sSeconds;
    if (s < 60) return sTimeToCrack + RoundedText(s) + sSeconds;
    const long double m = s / 60;
    if (m < 60) return sTimeToCrack + RoundedText(m) + sMinutes;
    const long double h = m / 60;
    if (h < 24) return sTimeToCrack + RoundedText(h) + sHours;
    const long double d = h / 24;
    if (d < 365) return sTimeToCrack + RoundedText(d) + sDays;
    const long double y = d / 365;
    if (y < 1000) return sTimeToCrack + RoundedText(y) + sYears;
    const long double t = y / 1000;
    if (t < 1000) return sTimeToCrack + RoundedText(t) + sThousand + sYears;
    const long double t2 = t / 1000;
    if (t2 < 1000) return sTimeToCrack + RoundedText(t2) + sMillion + sYears;
    const long double t3 = t2 / 1000;
    if (t3 < 1000) return sTimeToCrack + RoundedText(t3) + sBillion + sYears;
    const long double t4 = t3 / 1000;
    if (t4 < 1000) return sTimeToCrack + RoundedText(t4) + sTrillion + sYears;
    // Reached from about 3.15e22 seconds on, i.e. from entropy 112 (2^75 seconds) upward.
    return sTimeToCrack + sMoreThan + QStringLiteral("999") + sTrillion + sYears;
}

void TFormPassGen::ShowStrength() {
    // The clamp keeps the bar inside its range even if Progress were outside 0..100.
    pbStrength->setValue(std::clamp(PsStrength.Progress, 0, 100));
    QPalette palette = pbStrength->palette();
    // The band colour goes into the Highlight role, which the bar uses for its filled part.
    palette.setColor(QPalette::Highlight, TPassStrengthValueHelper::Color(PsStrength.Strength));
    pbStrength->setPalette(palette);
    lblStrength->setText(sStrength + TPassStrengthValueHelper::ToStr(PsStrength.Strength));
    lblEntropy->setText(sEntropy + QString::number(PsStrength.Entropy));
    // The time is computed again from the edit's text, not from PsStrength.Entropy.
    lblCrack->setText(CrackText(GetCrackSeconds(edtPassword->text())));
}

// --- handlers ---

void TFormPassGen::edtLengthChange() {
    // Within the box's 1..99 range the mask leaves the value unchanged.
    PsSettings.Length = static_cast<uint8_t>(edtLength->value() & 0xFF);
}

void TFormPassGen::edtCustomChange() {
    PsSettings.CustomVal = TrimEdit(edtCustom);
}

void TFormPassGen::edtDubiousChange() {
    PsSettings.DubiousVal = TrimEdit(edtDubious);
}

void TFormPassGen::chkDubiousClick() {
    PsSettings.Dubious = chkDubious->isChecked();
    // Filling the edit fires edtDubiousChange, which trims the default's trailing blank before
    // storing it in DubiousVal.
    if (PsSettings.Dubious && edtDubious->text().isEmpty()) edtDubious->setText(PassDubiousDefault);
}

void TFormPassGen::chkHidePasswordClick() {
    // The caret position is saved and restored around the echo-mode switch.
    const int cursor = edtPassword->cursorPosition();
    edtPassword->setEchoMode(chkHidePassword->isChecked() ? QLineEdit::Password : QLineEdit::Normal);
    edtPassword->setCursorPosition(cursor);
}

void TFormPassGen::btnGenerateClick() {
    // The same password again brings no change event; the rating is shown all the same.
    FGenerating = true;
    edtPassword->setText(GeneratePassword(PsSettings, IndexSource));
    if (FGenerating) edtPasswordChange();
}

void TFormPassGen::edtPasswordChange() {
    PsStrength = GetPassStrength(edtPassword->text());
    ShowStrength();
    // Clearing the mark here tells btnGenerateClick that the change event has already rated the
    // text.
    FGenerating = false;
}

void TFormPassGen::btnCopyClick() {
    // The button shows the countdown; the clipboard helper empties the clipboard when it ends, also when the
    // dialog has closed meanwhile (from the Options menu the clipboard is where the password goes). The text is
    // placed once the button has finished its own handling of the click, so that the button does not take it for
    // a copy of its own, which it would empty at once when the dialog closes.
    const QString text = edtPassword->text();
    const int secs = btnCopy->SecsDef();
    // Text and seconds are captured by value, and the application object is the timer's context,
    // so the call still runs if the dialog is destroyed first.
    QTimer::singleShot(0, QCoreApplication::instance(), [text, secs] { ClipboardSetText(text, secs, true); });
}

void TFormPassGen::btnOkClick() {
    // The hide flag is written only after the settings were saved; an ini exception on that second
    // write counts as a failed save.
    bool saved = SavePassSettings(PsSettings);
    if (saved) {
        try {
            TMemIniFile ini(SettingsFile(), TIniEncoding::UTF8);
            ini.WriteBool(IniPassword, KeyHidePassword, chkHidePassword->isChecked());
            ini.UpdateFile();
        } catch (const EIniFileException&) {
            saved = false;
        }
    }
    if (!saved)
        ShowMsg(TLng::Get(IniRecord, QStringLiteral("sErrorSaveFile"), QStringLiteral("The file could not be saved: %"),
                          SettingsFile()),
                MB_ICONERROR);
    // The dialog is accepted even when saving failed, so the caller still receives the password.
    accept();
}

// --- ShowPassGen ---

bool ShowPassGen(QWidget* AOwner, QString& APassword) {
    TFormPassGen dialog(AOwner);
    // A given password is shown and rated before the dialog runs; an empty one leaves the edit and
    // the cleared labels as FormCreate set them.
    if (!APassword.isEmpty()) {
        dialog.edtPassword->setText(APassword);
        dialog.edtPasswordChange();
    }
    // Only OK accepts; Cancel or closing the window rejects, and the caller's password is then
    // emptied.
    const bool ok = ExecModal(dialog) == QDialog::Accepted;
    if (ok)
        APassword = dialog.edtPassword->text();
    else
        APassword.clear();
    return ok;
}
