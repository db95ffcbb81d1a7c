// The password generator dialog: settings in and out of [Password], trimming, the rating display with its
// time-to-crack buckets, the copy button, ShowPassGen and the window's generator command.
#include "dialogs/uPassGen.h"

#include "app/uClient.h"
#include "app/uInterceptors.h"
#include "app/uUtils.Vcl.h"
#include "core/uHelpers.h"
#include "core/uTypes.h"
#include "model/uPrgTypes.h"
#include "platform/CmdLine.h"
#include "tests/forms/FormTest.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

namespace {

using kvnform::ClipText;
using kvnform::ReadFile;
using kvnform::SettingsFile;
using kvnform::WriteFile;

QString PasswordValue(const QString& AKey) {
    TMemIniFile ini(SettingsFile(), TIniEncoding::UTF8);
    return ini.ReadString(IniPassword, AKey, QStringLiteral("<none>"));
}

// Answers every modal dialog with AAnswer and remembers the dialogs it saw; restores the previous hook on exit.
struct TModalAnswer {
    // Pointers to every dialog handed to the hook, in the order they came; they are only valid
    // while that dialog is alive, so tests count them rather than use them afterwards.
    QList<QDialog*> Seen;
    // The hook that was installed before this one, as returned by SetModalHook; the destructor
    // puts it back.
    TModalHook Old;
    explicit TModalAnswer(std::function<void(QDialog&)> AAnswer) {
        // The lambda holds this, which is why the destructor must restore the old hook before the
        // object goes away.
        Old = SetModalHook([this, AAnswer](QDialog& ADialog) {
            Seen.append(&ADialog);
            AAnswer(ADialog);
        });
    }
    ~TModalAnswer() { SetModalHook(Old); }
};

} // namespace

// QtTest runs init before and cleanup after each private slot, so every test gets its own settings
// folder, message-box hook and empty clipboard.
class TestPassGen : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void crackTimeBuckets_data();
    void crackTimeBuckets();
    void crackTimeRoundsHalfToEven();
    void defaultsRateStrong();
    void openedEmptyShowsNoRating();

    void trimRules_data();
    void trimRules();
    void typedBlankAtEndGoes();
    void dubiousDefault();
    void dubiousDefaultFromFile();
    void pronounceValRadios_data();
    void pronounceValRadios();
    void storedLengthClamped_data();
    void storedLengthClamped();
    void settingsReachControls();
    void hidePassword();

    void generateTwiceRefreshesRating();
    void generateWithNoClassGivesEmptyVeryWeak();
    void returnGenerates();
    void copyClearsClipboardAfterCountdown();

    void okWritesSettings();
    void okWithUnwritableFileSaysSo();
    void captionsFromLanguage();
    void cancelLeavesFileByteIdentical();
    void showPassGen();
    void windowCommandOpensGenerator();

private:
    // A fresh settings folder for the running test, so no test sees a settings file written by
    // another; cleanup drops it.
    std::unique_ptr<kvnform::TSettingsDir> FDir;
    // The message-box hook that was in place before init, restored in cleanup.
    TMsgBoxHook FOldBoxHook;
    // Texts of every message box raised during the test; the hook answers each with IDOK, so no
    // real box blocks the run.
    QStringList FBoxes;
};

void TestPassGen::init() {
    // Made anew for each test; the QVERIFY stops the test at once if the folder could not be
    // prepared.
    FDir = std::make_unique<kvnform::TSettingsDir>();
    QVERIFY(FDir->Ready());
    // Also called around the language switch in captionsFromLanguage; calling it here keeps a test
    // from starting with strings a previous one left behind.
    TPassStrengthValueHelper::ResetStr();
    FBoxes.clear();
    // The text is recorded and IDOK returned, so tests such as okWithUnwritableFileSaysSo can
    // count and read the boxes without any user.
    FOldBoxHook = SetMsgBoxHook([this](const QString& AText, const QString&, int) {
        FBoxes.append(AText);
        return IDOK;
    });
}

void TestPassGen::cleanup() {
    // Undoes the 200 ms second set by copyClearsClipboardAfterCountdown, so later tests run with a
    // full second.
    SetClipboardSecondMs(1000);
    SetMsgBoxHook(FOldBoxHook);
    // Clears any modal hook a failed test may have left installed.
    SetModalHook({});
    // Empties the clipboard so the next test's ClipText checks start from nothing.
    QGuiApplication::clipboard()->clear();
    // Dropped last, after the hooks are gone, so nothing touches the settings folder once it is
    // removed.
    FDir.reset();
}

// --- rating display ---

void TestPassGen::crackTimeBuckets_data() {
    QTest::addColumn<int>("entropy");
    QTest::addColumn<QString>("text");

    // Every entropy below 38 shows this text; the expected rows fit 2^(entropy−37) seconds, for
    // example 42 gives 2^5 = 32 seconds and 54 gives 131072 s ≈ 1.52 days, shown as 2.
    const QString less = QStringLiteral("Time to crack: Less than 1 seconds");
    const QString top = QStringLiteral("Time to crack: More than 999 trillion years");
    QTest::newRow("0") << 0 << less;
    QTest::newRow("37") << 37 << less;
    QTest::newRow("38") << 38 << QStringLiteral("Time to crack: 2 seconds");
    QTest::newRow("42") << 42 << QStringLiteral("Time to crack: 32 seconds");
    // 43 gives 2^6 = 64 s, which is 1.07 minutes and is shown as 1; 49 gives 4096 s ≈ 1.14 hours.
    QTest::newRow("43") << 43 << QStringLiteral("Time to crack: 1 minutes");
    QTest::newRow("49") << 49 << QStringLiteral("Time to crack: 1 hours");
    QTest::newRow("54") << 54 << QStringLiteral("Time to crack: 2 days");
    QTest::newRow("61") << 61 << QStringLiteral("Time to crack: 194 days");
    // 62 gives 2^25 s ≈ 1.06 years, while 61 gives 2^24 s ≈ 194.2 days, still below one year.
    QTest::newRow("62") << 62 << QStringLiteral("Time to crack: 1 years");
    QTest::newRow("71") << 71 << QStringLiteral("Time to crack: 545 years");
    QTest::newRow("79") << 79 << QStringLiteral("Time to crack: 139 thousand years");
    QTest::newRow("90") << 90 << QStringLiteral("Time to crack: 286 million years");
    QTest::newRow("100") << 100 << QStringLiteral("Time to crack: 292 billion years");
    // 111 gives 2^74 s ≈ 5.99·10^14 years, that is 599 trillion; 112 doubles it past 999 trillion
    // and falls into the top text.
    QTest::newRow("111") << 111 << QStringLiteral("Time to crack: 599 trillion years");
    QTest::newRow("112") << 112 << top;
    QTest::newRow("164") << 164 << top;
    // Rows 165 and 600 check that entropies far beyond the scale still give the top text.
    QTest::newRow("165 (infinite)") << 165 << top;
    QTest::newRow("600 (infinite)") << 600 << top;
}

void TestPassGen::crackTimeBuckets() {
    QFETCH(int, entropy);
    QFETCH(QString, text);
    TFormPassGen form;
    // CrackSecondsOf turns the entropy into seconds and CrackText turns those seconds into the
    // caption, so each row checks both steps together.
    QCOMPARE(form.CrackText(CrackSecondsOf(entropy)), text);
}

void TestPassGen::crackTimeRoundsHalfToEven() {
    TFormPassGen form;
    // 2.5 gives 2 and 3.5 gives 4: halves round to the even neighbour, not always up.
    QCOMPARE(form.CrackText(2.5L), QStringLiteral("Time to crack: 2 seconds"));
    QCOMPARE(form.CrackText(3.5L), QStringLiteral("Time to crack: 4 seconds"));
    // 31536000 seconds a year times 10^15 is exactly 1000 trillion years, the first value in the
    // top text; the 1000.0L factor makes the product long double before the int part could
    // overflow.
    QCOMPARE(form.CrackText(60 * 60 * 24 * 365 * 1000.0L * 1000 * 1000 * 1000 * 1000),
             QStringLiteral("Time to crack: More than 999 trillion years"));
    // A NaN seconds value also lands in the top text instead of some number.
    QCOMPARE(form.CrackText(std::nanl("")), QStringLiteral("Time to crack: More than 999 trillion years"));
}

void TestPassGen::defaultsRateStrong() {
    TFormPassGen form;
    // Setting the text alone rates it at once; 12 characters from upper case, lower case and
    // digits give entropy 71 and 545 years, as in the bucket table.
    form.edtPassword->setText(QStringLiteral("Abcdefgh1234"));
    QCOMPARE(form.lblStrength->text(), QStringLiteral("Strength: Strong"));
    QCOMPARE(form.lblEntropy->text(), QStringLiteral("Entropy: 71"));
    QCOMPARE(form.lblCrack->text(), QStringLiteral("Time to crack: 545 years"));
    QCOMPARE(form.pbStrength->value(), 61);
    // The gauge colour for Strong is RGB 173, 255, 47, set through the palette's Highlight role.
    QCOMPARE(form.pbStrength->palette().color(QPalette::Highlight), QColor(173, 255, 47));

    form.edtPassword->setText(QStringLiteral("Abcdefgh12#$"));
    // Swapping two digits for special characters raises the entropy from 71 to 79, which moves the
    // crack time from years to thousands of years.
    QCOMPARE(form.lblEntropy->text(), QStringLiteral("Entropy: 79"));
    QCOMPARE(form.lblCrack->text(), QStringLiteral("Time to crack: 139 thousand years"));
}

void TestPassGen::openedEmptyShowsNoRating() {
    TFormPassGen form;
    // Before any password is set, the gauge stays at zero and all three labels are empty.
    QCOMPARE(form.pbStrength->value(), 0);
    QVERIFY(form.lblStrength->text().isEmpty());
    QVERIFY(form.lblEntropy->text().isEmpty());
    QVERIFY(form.lblCrack->text().isEmpty());
    // The label lies exactly over the gauge.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.lblStrength->geometry(), form.pbStrength->geometry());
}

// --- settings and controls ---

void TestPassGen::trimRules_data() {
    QTest::addColumn<bool>("dubious");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");

    // Each rule is run once for the custom edit and once for the dubious edit, since both must
    // trim the same way.
    for (bool dubious : {false, true}) {
        const char* which = dubious ? "dubious: " : "custom: ";
        const auto row = [&](const char* AName, const QString& AText, const QString& ATrimmed) {
            // The prefix makes each row name say which edit it tests.
            QTest::newRow(qPrintable(QString::fromLatin1(which) + QLatin1String(AName)))
                << dubious << AText << ATrimmed;
        };
        row("blanks at both ends", QStringLiteral("  ab  "), QStringLiteral("ab"));
        row("blank inside stays", QStringLiteral("a b"), QStringLiteral("a b"));
        // Tabs, code 1, carriage return and line feed at either end are cut like blanks.
        row("control characters", QStringLiteral("\t\x01xy\r\n"), QStringLiteral("xy"));
        row("only blanks", QStringLiteral("   "), QString());
        // U+00A0 is above code 32 and is kept, as is DEL (code 127) below; only characters up to
        // the blank are trimmed.
        row("no-break space is no blank", QStringLiteral("\u00a0x\u00a0"), QStringLiteral("\u00a0x\u00a0"));
        row("delete character stays",
            QStringLiteral("\x7f"
                           "x"),
            QStringLiteral("\x7f"
                           "x"));
    }
}

void TestPassGen::trimRules() {
    QFETCH(bool, dubious);
    QFETCH(QString, text);
    QFETCH(QString, trimmed);
    TFormPassGen form;
    QLineEdit* edit = dubious ? form.edtDubious : form.edtCustom;
    // setText alone trims, without the edit losing focus or a key being pressed.
    edit->setText(text);
    QCOMPARE(edit->text(), trimmed);
    // The settings field must hold the same trimmed text as the edit, and TrimControls must agree
    // with both.
    QCOMPARE(dubious ? form.PsSettings.DubiousVal : form.PsSettings.CustomVal, trimmed);
    QCOMPARE(TrimControls(text), trimmed);
}

void TestPassGen::typedBlankAtEndGoes() {
    TFormPassGen form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The casts give the initializer list one element type for the two edits.
    for (QLineEdit* edit : {static_cast<QLineEdit*>(form.edtCustom), static_cast<QLineEdit*>(form.edtDubious)}) {
        edit->setFocus();
        // A blank typed at the end is removed at once, so the text never shows "ab ".
        QTest::keyClicks(edit, QStringLiteral("ab "));
        QCOMPARE(edit->text(), QStringLiteral("ab"));
        // A blank typed between two characters stays.
        edit->setCursorPosition(1);
        QTest::keyClicks(edit, QStringLiteral(" "));
        QCOMPARE(edit->text(), QStringLiteral("a b"));
        QCOMPARE(edit->cursorPosition(), 2);
    }
    QCOMPARE(form.PsSettings.CustomVal, QStringLiteral("a b"));
    QCOMPARE(form.PsSettings.DubiousVal, QStringLiteral("a b"));
}

void TestPassGen::dubiousDefault() {
    TFormPassGen form;
    QVERIFY(!form.chkDubious->isChecked());
    // The first check fills the empty edit with the default set; the escaped backslash and quote
    // count one character each, giving 15.
    form.chkDubious->click();
    QVERIFY(form.PsSettings.Dubious);
    const QString expected = QStringLiteral("1Ii0Ool!|^/\\\",.");
    QCOMPARE(expected.size(), 15);
    QCOMPARE(form.edtDubious->text(), expected);
    QCOMPARE(form.PsSettings.DubiousVal, expected);

    // Unchecked and checked again with other text: the text stays.
    form.chkDubious->click();
    QVERIFY(!form.PsSettings.Dubious);
    form.edtDubious->setText(QStringLiteral("xyz"));
    form.chkDubious->click();
    QCOMPARE(form.edtDubious->text(), QStringLiteral("xyz"));
    QCOMPARE(form.PsSettings.DubiousVal, QStringLiteral("xyz"));
}

void TestPassGen::dubiousDefaultFromFile() {
    // A stored Dubious=1 with an empty DubiousVal still opens with the default set, and the
    // settings field matches the edit.
    WriteFile(SettingsFile(), "[Password]\nDubious=1\nDubiousVal=\n");
    TFormPassGen form;
    QVERIFY(form.chkDubious->isChecked());
    QCOMPARE(form.edtDubious->text(), QStringLiteral("1Ii0Ool!|^/\\\",."));
    QCOMPARE(form.PsSettings.DubiousVal, form.edtDubious->text());

    // A non-empty stored value is kept as it is.
    WriteFile(SettingsFile(), "[Password]\nDubious=1\nDubiousVal=Oo0\n");
    TFormPassGen kept;
    QCOMPARE(kept.edtDubious->text(), QStringLiteral("Oo0"));
}

void TestPassGen::pronounceValRadios_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("middle");
    QTest::addColumn<bool>("normal");
    // Only 1 and 2 pick a radio button; 0 and 7 leave both unchecked.
    QTest::newRow("0: neither") << 0 << false << false;
    QTest::newRow("1: middle") << 1 << true << false;
    QTest::newRow("2: normal") << 2 << false << true;
    QTest::newRow("7: neither") << 7 << false << false;
}

void TestPassGen::pronounceValRadios() {
    QFETCH(int, stored);
    QFETCH(bool, middle);
    QFETCH(bool, normal);
    WriteFile(SettingsFile(), QStringLiteral("[Password]\nPronouncing=1\nPronounceVal=%1\n").arg(stored).toUtf8());
    TFormPassGen form;
    QVERIFY(form.chkPronouncing->isChecked());
    QCOMPARE(form.chkMiddle->isChecked(), middle);
    QCOMPARE(form.chkNormal->isChecked(), normal);
    // The stored number is kept in the settings as read, even 7, which matches no radio button.
    QCOMPARE(int(form.PsSettings.PronounceVal), stored);

    // Clicking a radio button writes its own value: Normal gives 2, Middle gives 1.
    form.chkNormal->click();
    QCOMPARE(int(form.PsSettings.PronounceVal), 2);
    form.chkMiddle->click();
    QCOMPARE(int(form.PsSettings.PronounceVal), 1);
}

void TestPassGen::storedLengthClamped_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("shown");
    // Stored lengths are clamped to 1..99 (0 and −5 give 1, 120 gives 99), and text that is not a
    // number gives 12.
    QTest::newRow("0") << QStringLiteral("0") << 1;
    QTest::newRow("1") << QStringLiteral("1") << 1;
    QTest::newRow("99") << QStringLiteral("99") << 99;
    QTest::newRow("120") << QStringLiteral("120") << 99;
    QTest::newRow("-5") << QStringLiteral("-5") << 1;
    QTest::newRow("not a number") << QStringLiteral("abc") << 12;
}

void TestPassGen::storedLengthClamped() {
    QFETCH(QString, stored);
    QFETCH(int, shown);
    WriteFile(SettingsFile(), (QStringLiteral("[Password]\nLength=") + stored + QStringLiteral("\n")).toUtf8());
    TFormPassGen form;
    QCOMPARE(form.edtLength->value(), shown);
    QCOMPARE(int(form.PsSettings.Length), shown);
    // Changing the spin box writes the new length straight into the settings.
    form.edtLength->setValue(30);
    QCOMPARE(int(form.PsSettings.Length), 30);
}

void TestPassGen::settingsReachControls() {
    // CustomVal is stored with blanks around two UTF-8 letters and must come back decoded and
    // trimmed.
    WriteFile(SettingsFile(), "[Password]\nLength=20\nLowerCase=0\nUpperCase=1\nDigits=0\nSpecial=1\nBrackets=1\n"
                              "Space=1\nCustom=1\nCustomVal= \xc3\xa9\xc3\xa8 \nDubious=1\nDubiousVal=Oo\n"
                              "Pronouncing=1\nPronounceVal=2\n");
    TFormPassGen form;
    QCOMPARE(form.edtLength->value(), 20);
    QVERIFY(!form.chkLowerCase->isChecked());
    QVERIFY(form.chkUpperCase->isChecked());
    QVERIFY(!form.chkDigits->isChecked());
    QVERIFY(form.chkSpecial->isChecked());
    QVERIFY(form.chkBrackets->isChecked());
    QVERIFY(form.chkSpace->isChecked());
    QVERIFY(form.chkCustom->isChecked());
    QCOMPARE(form.edtCustom->text(), QStringLiteral("\u00e9\u00e8"));
    QCOMPARE(form.PsSettings.CustomVal, QStringLiteral("\u00e9\u00e8"));
    QVERIFY(form.chkDubious->isChecked());
    QCOMPARE(form.edtDubious->text(), QStringLiteral("Oo"));
    QVERIFY(form.chkPronouncing->isChecked());
    QVERIFY(form.chkNormal->isChecked());

    // Every class box writes its own field.
    const QList<QPair<TCheckBox*, bool TPassSettings::*>> boxes = {
        {form.chkUpperCase, &TPassSettings::UpperCase}, {form.chkLowerCase, &TPassSettings::LowerCase},
        {form.chkDigits, &TPassSettings::Digits},       {form.chkSpecial, &TPassSettings::Special},
        {form.chkBrackets, &TPassSettings::Brackets},   {form.chkSpace, &TPassSettings::Space},
        {form.chkCustom, &TPassSettings::Custom},       {form.chkPronouncing, &TPassSettings::Pronouncing}};
    for (const auto& [box, field] : boxes) {
        // The box must first agree with the field as loaded, then a click must invert the field.
        const bool before = form.PsSettings.*field;
        QCOMPARE(box->isChecked(), before);
        box->click();
        QCOMPARE(form.PsSettings.*field, !before);
    }
}

void TestPassGen::hidePassword() {
    WriteFile(SettingsFile(), "[Password]\nHidePassword=1\n");
    TFormPassGen form;
    QVERIFY(form.chkHidePassword->isChecked());
    // HidePassword=1 opens the password edit masked; unchecking the box shows it in plain text.
    QCOMPARE(form.edtPassword->echoMode(), QLineEdit::Password);
    form.chkHidePassword->click();
    QCOMPARE(form.edtPassword->echoMode(), QLineEdit::Normal);

    // A [Password] section without the key opens unmasked.
    WriteFile(SettingsFile(), "[Password]\n");
    TFormPassGen plain;
    QVERIFY(!plain.chkHidePassword->isChecked());
    QCOMPARE(plain.edtPassword->echoMode(), QLineEdit::Normal);
}

// --- generating and copying ---

void TestPassGen::generateTwiceRefreshesRating() {
    TFormPassGen form;
    uint32_t n = 0;
    // A fixed draw sequence, 0, 7, 14, … modulo the bound, makes generation repeatable.
    form.IndexSource = [&n](uint32_t ABound) { return (n++ * 7) % ABound; };
    form.btnGenerate->click();
    const QString first = form.edtPassword->text();
    QCOMPARE(first.size(), 12);
    const QString crack = form.lblCrack->text();
    QVERIFY(!crack.isEmpty());

    // The same draws give the same password, which brings no change event; the rating shows all the same.
    n = 0;
    form.lblStrength->clear();
    form.lblEntropy->clear();
    form.lblCrack->clear();
    form.pbStrength->setValue(0);
    form.btnGenerate->click();
    QCOMPARE(form.edtPassword->text(), first);
    QCOMPARE(form.lblCrack->text(), crack);
    QCOMPARE(form.lblEntropy->text(), QStringLiteral("Entropy: %1").arg(PasswordEntropy(first)));
    QVERIFY(form.lblStrength->text().startsWith(QStringLiteral("Strength: ")));
    // The gauge must match what GetPassStrength gives for the same password, not merely be
    // non-zero.
    QCOMPARE(form.pbStrength->value(), GetPassStrength(first).Progress);
}

void TestPassGen::generateWithNoClassGivesEmptyVeryWeak() {
    TFormPassGen form;
    // With upper case, lower case and digits off and the other classes at their loaded defaults,
    // generation yields empty text.
    for (TCheckBox* box : {form.chkUpperCase, form.chkLowerCase, form.chkDigits})
        box->setChecked(false);
    form.edtPassword->setText(QStringLiteral("old"));
    form.btnGenerate->click();
    QVERIFY(form.edtPassword->text().isEmpty());
    // Unlike a freshly opened dialog, an empty generated password is still rated: Very Weak,
    // entropy 0, less than one second.
    QCOMPARE(form.lblStrength->text(), QStringLiteral("Strength: Very Weak"));
    QCOMPARE(form.lblEntropy->text(), QStringLiteral("Entropy: 0"));
    QCOMPARE(form.lblCrack->text(), QStringLiteral("Time to crack: Less than 1 seconds"));
}

void TestPassGen::returnGenerates() {
    TFormPassGen form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Generate holds focus and is the default button, so Return generates a 12-character password
    // instead of closing.
    QCOMPARE(form.focusWidget(), form.btnGenerate);
    QVERIFY(form.btnGenerate->isDefault());
    QTest::keyClick(&form, Qt::Key_Return);
    QVERIFY(form.isVisible());
    QCOMPARE(form.edtPassword->text().size(), 12);
    // Return in the password edit generates as well, and leaves the dialog open.
    form.edtPassword->setFocus();
    const QString first = form.edtPassword->text();
    // Return inside the password edit must not accept the dialog either.
    QTest::keyClick(form.edtPassword, Qt::Key_Return);
    QVERIFY(form.isVisible());
    QVERIFY(form.result() != QDialog::Accepted);
}

void TestPassGen::copyClearsClipboardAfterCountdown() {
    // A countdown of one second, the user's own; the clipboard's second is shortened to 200 ms.
    WriteFile(SettingsFile(), "[Options]\nOptionsForAll=1\nCountdownTime=1\n");
    SetClipboardSecondMs(200);
    auto form = std::make_unique<TFormPassGen>();
    QCOMPARE(form->btnCopy->SecsDef(), 1);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->edtPassword->setText(QStringLiteral("Gen-Secret-1"));
    QTest::mouseClick(form->btnCopy, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([] { return ClipText() == QStringLiteral("Gen-Secret-1"); }));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // The copy carries the secret marker format next to the text.
    QCOMPARE(data->data(QString::fromLatin1(ClipboardSecretFormat)), QByteArray(ClipboardSecretValue));
    QVERIFY(form->btnCopy->TimerEnabled());

    // Closing the dialog does not take the copy away; the countdown still ends it.
    form->reject();
    form.reset();
    QCOMPARE(ClipText(), QStringLiteral("Gen-Secret-1"));
    QTRY_VERIFY_WITH_TIMEOUT(ClipText().isEmpty(), 30000);
}

// --- OK, Cancel, ShowPassGen ---

void TestPassGen::okWritesSettings() {
    // An unrelated section must survive the save untouched.
    WriteFile(SettingsFile(), "[Other]\nKey=1\n");
    TFormPassGen form;
    form.edtLength->setValue(20);
    form.chkSpecial->click();
    form.chkHidePassword->click();
    form.chkPronouncing->click();
    form.chkNormal->click();
    form.chkCustom->click();
    // The custom text is saved trimmed, so only the letter reaches the file.
    form.edtCustom->setText(QStringLiteral(" \u00e9 "));
    form.btnOk->click();
    QCOMPARE(form.result(), int(QDialog::Accepted));
    // A successful save raises no message box.
    QVERIFY(FBoxes.isEmpty());

    QCOMPARE(PasswordValue(QStringLiteral("Length")), QStringLiteral("20"));
    QCOMPARE(PasswordValue(QStringLiteral("Special")), QStringLiteral("1"));
    // Keys the test never touched are written as well, with their values from the dialog, such as
    // LowerCase=1 and Brackets=0.
    QCOMPARE(PasswordValue(QStringLiteral("LowerCase")), QStringLiteral("1"));
    QCOMPARE(PasswordValue(QStringLiteral("Brackets")), QStringLiteral("0"));
    QCOMPARE(PasswordValue(QStringLiteral("Pronouncing")), QStringLiteral("1"));
    QCOMPARE(PasswordValue(QStringLiteral("PronounceVal")), QStringLiteral("2"));
    QCOMPARE(PasswordValue(QStringLiteral("Custom")), QStringLiteral("1"));
    QCOMPARE(PasswordValue(QStringLiteral("CustomVal")), QStringLiteral("\u00e9"));
    QCOMPARE(PasswordValue(QStringLiteral("HidePassword")), QStringLiteral("1"));
    TMemIniFile ini(SettingsFile(), TIniEncoding::UTF8);
    QCOMPARE(ini.ReadString(QStringLiteral("Other"), QStringLiteral("Key"), QString()), QStringLiteral("1"));

    // The next dialog opens with what was saved.
    TFormPassGen again;
    QCOMPARE(again.edtLength->value(), 20);
    QVERIFY(again.chkSpecial->isChecked());
    QVERIFY(again.chkHidePassword->isChecked());
    QVERIFY(again.chkNormal->isChecked());
}

void TestPassGen::okWithUnwritableFileSaysSo() {
    // A folder where the file should be: nothing can be written, and the user is told.
    QVERIFY(QDir().mkpath(SettingsFile()));
    TFormPassGen form;
    form.btnOk->click();
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QCOMPARE(FBoxes.size(), 1);
    QVERIFY(FBoxes.first().startsWith(QStringLiteral("The file could not be saved: ")));
}

void TestPassGen::captionsFromLanguage() {
    QVERIFY(QDir().mkpath(PrgInstPath + QStringLiteral("Languages")));
    // Only some keys are translated; untranslated captions, such as lower case, keep their English
    // text.
    WriteFile(PrgInstPath + QStringLiteral("Languages/Test.lng"),
              "[Password]\nsGenerator=T-Gen\nsUpper=T-Up\nsStrength=T-Str\nsStrong=T-Strong\nsTimeToCrack=T-Time\n"
              "sYears=T-y\nsThousand=T-k\n[Global]\nsOK=T-OK\nsCancel=T-Cancel\n");
    PrgLanguage = QStringLiteral("Test");
    TPassStrengthValueHelper::ResetStr();
    TFormPassGen form;
    QCOMPARE(form.windowTitle(), QStringLiteral("T-Gen"));
    // The translated name is followed by the fixed character range in brackets.
    QCOMPARE(form.chkUpperCase->text(), QStringLiteral("T-Up ( A, B, ... , Z )"));
    QCOMPARE(form.chkLowerCase->text(), QStringLiteral("Lower Case ( a, b, ... , z )"));
    QCOMPARE(form.btnOk->text(), QStringLiteral("T-OK"));
    QCOMPARE(form.btnCancel->text(), QStringLiteral("T-Cancel"));
    form.edtPassword->setText(QStringLiteral("Abcdefgh12#$"));
    QCOMPARE(form.lblStrength->text(), QStringLiteral("T-Str: T-Strong"));
    // The unit words are put together as number, thousand word, then years word.
    QCOMPARE(form.lblCrack->text(), QStringLiteral("T-Time: 139 T-k T-y"));
    // English is restored and the strings reset, so later tests see English captions again.
    PrgLanguage = QStringLiteral("English");
    TPassStrengthValueHelper::ResetStr();
}

void TestPassGen::cancelLeavesFileByteIdentical() {
    // A comment line, CRLF line ends and a blank line all have to come back byte for byte.
    const QByteArray original = "; kept as it is\r\n[Password]\r\nLength=16\r\nSpecial=0\r\n\r\n[Client]\r\nX=1\r\n";
    WriteFile(SettingsFile(), original);
    TModalAnswer answer([](QDialog& ADialog) {
        auto& form = static_cast<TFormPassGen&>(ADialog);
        form.edtLength->setValue(40);
        form.chkSpecial->click();
        form.chkDubious->click();
        form.chkHidePassword->click();
        // Changes and a generated password made before Cancel must all be dropped.
        form.btnGenerate->click();
        form.btnCancel->click();
    });
    QString password = QStringLiteral("given");
    QVERIFY(!ShowPassGen(nullptr, password));
    // Cancel makes ShowPassGen return false and empties the password passed in.
    QVERIFY(password.isEmpty());
    QCOMPARE(answer.Seen.size(), 1);
    QCOMPARE(ReadFile(SettingsFile()), original);

    // Without a settings file none is made.
    QVERIFY(QFile::remove(SettingsFile()));
    QString none;
    QVERIFY(!ShowPassGen(nullptr, none));
    QVERIFY(!QFile::exists(SettingsFile()));
}

void TestPassGen::showPassGen() {
    // The password handed in is shown and rated at once; OK hands back what the edit holds.
    QString shownEntropy;
    {
        TModalAnswer answer([&shownEntropy](QDialog& ADialog) {
            auto& form = static_cast<TFormPassGen&>(ADialog);
            // Read inside the hook, so it shows the rating was computed before the user could act.
            shownEntropy = form.lblEntropy->text();
            QCOMPARE(form.edtPassword->text(), QStringLiteral("Abcdefgh1234"));
            form.edtPassword->setText(QStringLiteral("Taken-Over-9"));
            form.btnOk->click();
        });
        QString password = QStringLiteral("Abcdefgh1234");
        QVERIFY(ShowPassGen(nullptr, password));
        QCOMPARE(password, QStringLiteral("Taken-Over-9"));
    }
    QCOMPARE(shownEntropy, QStringLiteral("Entropy: 71"));

    // Closed without OK (Escape, the window's close box): False and nothing.
    TModalAnswer closed([](QDialog& ADialog) { ADialog.close(); });
    QString password = QStringLiteral("Abcdefgh1234");
    QVERIFY(!ShowPassGen(nullptr, password));
    QVERIFY(password.isEmpty());
}

void TestPassGen::windowCommandOpensGenerator() {
    // The main window is built with only the program name on the command line.
    SetCommandLine(QStringList{QStringLiteral("KVNClient")});
    TFormMain window;
    QVERIFY(window.menuOptions->actions().contains(window.actOptionsPassGen));
    QVERIFY(window.actOptionsPassGen->isEnabled());
    QString title;
    TModalAnswer answer([&title](QDialog& ADialog) {
        QVERIFY(qobject_cast<TFormPassGen*>(&ADialog));
        title = ADialog.windowTitle();
        // Rejecting the dialog must leave the settings file without a [Password] section, or with
        // no file at all.
        ADialog.reject();
    });
    window.actOptionsPassGen->trigger();
    QCOMPARE(answer.Seen.size(), 1);
    QCOMPARE(title, QStringLiteral("Password Generator"));
    QVERIFY(!QFile::exists(SettingsFile()) || !ReadFile(SettingsFile()).contains("[Password]"));
}

KVN_FORM_TEST(TestPassGen)
#include "test_uPassGen.moc"
