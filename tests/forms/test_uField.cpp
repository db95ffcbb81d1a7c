// The launch-field dialog: the three field kinds, change flags and the caption mark, values handed back, typing
// limits that never cut a given value, the generate button with and without Ctrl, the show toggle, browsing and
// the remembered size.
#include "dialogs/uField.h"

#include "app/uInterceptors.h"
#include "app/uUtils.Vcl.h"
#include "core/uHelpers.h"
#include "core/uTypes.h"
#include "dialogs/uPassGen.h"
#include "model/uPrgTypes.h"
#include "tests/forms/FormTest.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Every form built by NewForm starts from these values. The handed-back fields are compared
// against them, with a "Z" appended to whichever one a row edits.
const QString GivenField = QStringLiteral("/usr/bin/given");
const QString GivenParams = QStringLiteral("-p 22");
const QString GivenLogin = QStringLiteral("admin");
const QString GivenPassword = QStringLiteral("Given-Pass-1");

using kvnform::SettingsFile;

// Only the field type and the password vary between the forms the tests build.
std::unique_ptr<TFormField> NewForm(TFieldType AType, const QString& APassword = GivenPassword) {
    return TFormField::CreateForm(nullptr, AType, GivenField, GivenParams, GivenLogin, APassword);
}

QString FieldValue(const QString& AKey) {
    TMemIniFile ini(SettingsFile(), TIniEncoding::UTF8);
    return ini.ReadString(IniField, AKey, QStringLiteral("<none>"));
}

// While alive, hands every dialog the form would run modally to AAnswer and counts the calls. The
// destructor puts back the previous hook, so scoped instances unwind in reverse order.
struct TModalAnswer {
    int Calls = 0;
    TModalHook Old;
    explicit TModalAnswer(std::function<void(QDialog&)> AAnswer) {
        Old = SetModalHook([this, AAnswer](QDialog& ADialog) {
            ++Calls;
            AAnswer(ADialog);
        });
    }
    ~TModalAnswer() { SetModalHook(Old); }
};

// While alive, the modifiers hook reports Ctrl as held, whatever the real keyboard state is.
struct TCtrlHeld {
    TModifiersHook Old;
    TCtrlHeld() {
        Old = SetModifiersHook([] { return Qt::KeyboardModifiers(Qt::ControlModifier); });
    }
    ~TCtrlHeld() { SetModifiersHook(Old); }
};

} // namespace

class TestField : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void modeByEditedField_data();
    void modeByEditedField();
    void undoneEditClearsMark();
    void captionsAndLabelColumn();
    void passwordGauge();

    void longValuesKeptWhole();
    void typingLimited();

    void generateWithCtrlSkipsDialog();
    void generateThroughDialog();
    void showToggleKeepsCaret();
    void browse();
    void sizeRemembered();

private:
    std::unique_ptr<kvnform::TSettingsDir> FDir;
};

void TestField::init() {
    // Each test gets a fresh settings directory. Remembered sizes and generator settings therefore
    // never carry over from an earlier test.
    FDir = std::make_unique<kvnform::TSettingsDir>();
    QVERIFY(FDir->Ready());
}

void TestField::cleanup() {
    // Every hook is reset, in case a test ended early, before the settings directory goes away.
    SetModalHook({});
    SetModifiersHook({});
    SetFileDialogHook({});
    FDir.reset();
}

void TestField::modeByEditedField_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("edited"); // 0 none, 1 field, 2 parameters, 3 login, 4 password
    QTest::addColumn<bool>("browse");
    QTest::addColumn<QString>("caption");

    const char* types[] = {"SSH", "Program", "Folder"};
    const char* fields[] = {"nothing", "field", "parameters", "login", "password"};
    // This builds 15 rows: three types times five edit choices. types[] and fields[] are indexed
    // directly by the type value and the edit number. Only a Program row expects the browse
    // button, and any edit adds " (Changed)" to the caption.
    for (int type = ftSSH; type <= ftFolder; ++type)
        for (int edited = 0; edited <= 4; ++edited) {
            const QString caption =
                QString::fromLatin1(types[type]) + (edited ? QStringLiteral(" (Changed)") : QString());
            QTest::newRow(
                qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(types[type]), QLatin1String(fields[edited]))))
                << type << edited << (type == ftProgram) << caption;
        }
}

void TestField::modeByEditedField() {
    QFETCH(int, type);
    QFETCH(int, edited);
    QFETCH(bool, browse);
    QFETCH(QString, caption);

    // For the row "Program, login": type ftProgram, edited 3, browse true, and the caption is
    // expected to be "Program (Changed)".
    auto form = NewForm(static_cast<TFieldType>(type));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCOMPARE(form->btnField->isVisible(), browse);
    // Without the button the field edit spans the row, as wide as the parameters edit.
    if (browse)
        QVERIFY(form->edtField->width() < form->edtParams->width());
    else
        QCOMPARE(form->edtField->width(), form->edtParams->width());
    QCOMPARE(form->edtField->text(), GivenField);
    QCOMPARE(form->edtParams->text(), GivenParams);
    QCOMPARE(form->edtLogin->text(), GivenLogin);
    QCOMPARE(form->edtPassword->text(), GivenPassword);
    QVERIFY(!form->IsChanged());

    TEdit* edits[] = {nullptr, form->edtField, form->edtParams, form->edtLogin, form->edtPassword};
    // Row 0 has a null entry, so nothing is typed. Otherwise the caret goes to the end, so the
    // typed "Z" is appended to the given text.
    if (TEdit* edit = edits[edited]) {
        edit->setFocus();
        edit->end(false);
        QTest::keyClicks(edit, QStringLiteral("Z"));
    }
    QCOMPARE(form->windowTitle(), caption);
    QCOMPARE(form->IsChanged(), edited != 0);

    // OK hands back all four values. Only the edited one carries the extra "Z".
    form->btnOK->click();
    QCOMPARE(form->result(), int(QDialog::Accepted));
    QCOMPARE(form->FField, GivenField + (edited == 1 ? QStringLiteral("Z") : QString()));
    QCOMPARE(form->FParams, GivenParams + (edited == 2 ? QStringLiteral("Z") : QString()));
    QCOMPARE(form->FLogin, GivenLogin + (edited == 3 ? QStringLiteral("Z") : QString()));
    QCOMPARE(form->FPassword, GivenPassword + (edited == 4 ? QStringLiteral("Z") : QString()));
}

void TestField::undoneEditClearsMark() {
    auto form = NewForm(ftSSH);
    form->edtLogin->setText(QStringLiteral("other"));
    QCOMPARE(form->windowTitle(), QStringLiteral("SSH (Changed)"));
    // Typing the given login back clears both the mark and IsChanged. The change state therefore
    // comes from comparing against the given values, not from counting edits.
    form->edtLogin->setText(GivenLogin);
    QCOMPARE(form->windowTitle(), QStringLiteral("SSH"));
    QVERIFY(!form->IsChanged());
    // Cancel hands nothing back.
    form->edtPassword->setText(QStringLiteral("new"));
    form->btnCancel->click();
    QCOMPARE(form->result(), int(QDialog::Rejected));
    QCOMPARE(form->FPassword, GivenPassword);
}

void TestField::captionsAndLabelColumn() {
    auto form = NewForm(ftFolder);
    QCOMPARE(form->lblField->text(), QStringLiteral("Folder:  "));
    QCOMPARE(form->lblParams->text(), QStringLiteral("Parameters:  "));
    QCOMPARE(form->lblLogin->text(), QStringLiteral("Login:  "));
    QCOMPARE(form->lblPassword->text(), QStringLiteral("Password:  "));
    QCOMPARE(form->btnPassword->toolTip(), QStringLiteral("Generate new password"));
    QCOMPARE(form->btnOK->text(), QStringLiteral("OK"));
    QCOMPARE(form->btnCancel->text(), QStringLiteral("Cancel"));
    // sLngChanged holds the word shown in brackets in the caption when something has changed.
    QCOMPARE(form->sLngChanged, QStringLiteral("Changed"));

    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // The label column's width is the widest label's size hint, and every label is stretched to
    // it.
    int widest = 0;
    for (QLabel* label : {form->lblField, form->lblParams, form->lblLogin, form->lblPassword})
        widest = std::max(widest, label->sizeHint().width());
    for (QLabel* label : {form->lblField, form->lblParams, form->lblLogin, form->lblPassword})
        QCOMPARE(label->width(), widest);
    // The edits start right of the label column, all at the same place.
    QCOMPARE(form->edtParams->x(), form->edtLogin->x());
    QVERIFY(form->edtParams->x() >= form->lblParams->x() + widest);
}

void TestField::passwordGauge() {
    auto form = NewForm(ftSSH, QStringLiteral("Abcdefgh1234"));
    // For "Abcdefgh1234" the gauge must read 61 with a green-yellow bar. An empty password must
    // give 0 with a red bar.
    QCOMPARE(form->trStrength->value(), 61);
    QCOMPARE(form->trStrength->palette().color(QPalette::Highlight), QColor(173, 255, 47));
    form->edtPassword->setText(QString());
    QCOMPARE(form->trStrength->value(), 0);
    QCOMPARE(form->trStrength->palette().color(QPalette::Highlight), QColor(255, 0, 0));
    QCOMPARE(form->edtPassword->echoMode(), QLineEdit::Password);
}

void TestField::longValuesKeptWhole() {
    // 300 and 180 characters are both beyond what typing allows. Yet the form shows both values
    // whole, does not count them as a change, and hands them back unchanged.
    const QString longPassword = QString(300, QLatin1Char('p'));
    const QString longField = QString(180, QLatin1Char('f'));
    auto form = TFormField::CreateForm(nullptr, ftProgram, longField, GivenParams, GivenLogin, longPassword);
    QCOMPARE(form->edtField->text(), longField);
    QCOMPARE(form->edtPassword->text(), longPassword);
    QVERIFY(!form->IsChanged());
    form->btnOK->click();
    QCOMPARE(form->FPassword, longPassword);
    QCOMPARE(form->FField, longField);

    // A long password set by the program (the generator's, say) stays whole too and counts as a change.
    auto other = NewForm(ftSSH);
    // Setting the password from code bypasses the typing limit as well.
    other->SetPassword(longPassword);
    QCOMPARE(other->edtPassword->text(), longPassword);
    other->btnOK->click();
    QCOMPARE(other->FPassword, longPassword);
}

void TestField::typingLimited() {
    // The password starts at 300 characters, already over its typing limit.
    auto form = NewForm(ftSSH, QString(300, QLatin1Char('p')));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    form->edtLogin->setText(QString());
    form->edtLogin->setFocus();
    QTest::keyClicks(form->edtLogin, QString(120, QLatin1Char('x')));
    // Login typing stops at 100: of the 120 keystrokes, only 100 characters are kept.
    QCOMPARE(form->edtLogin->text().size(), 100);

    // Over the limit already: more is refused, shortening is not.
    form->edtPassword->setFocus();
    form->edtPassword->end(false);
    // At 300 characters a typed "A" is refused. Backspace still works, down to 299. After
    // replacing everything with "short", another 260 "q"s fill the password only up to the 250
    // limit.
    QTest::keyClick(form->edtPassword, Qt::Key_A);
    QCOMPARE(form->edtPassword->text().size(), 300);
    QTest::keyClick(form->edtPassword, Qt::Key_Backspace);
    QCOMPARE(form->edtPassword->text().size(), 299);
    form->edtPassword->selectAll();
    QTest::keyClicks(form->edtPassword, QStringLiteral("short"));
    QCOMPARE(form->edtPassword->text(), QStringLiteral("short"));
    QTest::keyClicks(form->edtPassword, QString(260, QLatin1Char('q')));
    QCOMPARE(form->edtPassword->text().size(), 250);

    // A paste longer than the limit is cut to it, as the edit's own maximum length would cut it.
    QGuiApplication::clipboard()->setText(QString(150, QLatin1Char('p')));
    form->edtParams->setText(QStringLiteral("-v"));
    form->edtParams->setFocus();
    form->edtParams->end(false);
    form->edtParams->paste();
    // The parameters limit is 100 characters. "-v" takes 2, so only 98 of the 150 pasted
    // characters fit.
    QCOMPARE(form->edtParams->text(), QStringLiteral("-v") + QString(98, QLatin1Char('p')));
    form->btnOK->click();
    QCOMPARE(form->FParams, QStringLiteral("-v") + QString(98, QLatin1Char('p')));
}

void TestField::generateWithCtrlSkipsDialog() {
    // This answer would reject the generator if it ever opened. Calls staying at 0 proves that
    // Ctrl skips the dialog.
    TModalAnswer answer([](QDialog& ADialog) { ADialog.reject(); });
    auto form = NewForm(ftProgram);
    {
        // The inner scope releases Ctrl before the checks, restoring the previous modifiers hook.
        TCtrlHeld ctrl;
        form->btnPassword->click();
    }
    QCOMPARE(answer.Calls, 0);
    const QString generated = form->edtPassword->text();
    // The fresh settings directory holds no generator settings, so the default length of 12
    // applies.
    QCOMPARE(generated.size(), 12); // the saved settings: none, so the defaults
    QVERIFY(generated != GivenPassword);
    QVERIFY(form->IsChanged());
    QCOMPARE(form->windowTitle(), QStringLiteral("Program (Changed)"));
    QVERIFY(form->trStrength->value() > 0);
}

void TestField::generateThroughDialog() {
    auto form = NewForm(ftSSH);
    QString handedIn;
    {
        // The handler checks that the modal dialog really is the generator. It records the
        // password handed in, replaces it, and confirms with OK.
        TModalAnswer answer([&handedIn](QDialog& ADialog) {
            auto* gen = qobject_cast<TFormPassGen*>(&ADialog);
            QVERIFY(gen);
            handedIn = gen->edtPassword->text();
            gen->edtPassword->setText(QStringLiteral("From-Generator-7"));
            gen->btnOk->click();
        });
        form->btnPassword->click();
        // Closing this scope restores the previous hook before the second answer below installs
        // its own.
        QCOMPARE(answer.Calls, 1);
    }
    QCOMPARE(handedIn, GivenPassword);
    QCOMPARE(form->edtPassword->text(), QStringLiteral("From-Generator-7"));
    QVERIFY(form->IsChanged());

    // Cancel in the generator keeps the password.
    TModalAnswer cancel([](QDialog& ADialog) {
        static_cast<TFormPassGen&>(ADialog).btnGenerate->click();
        ADialog.reject();
    });
    form->btnPassword->click();
    QCOMPARE(form->edtPassword->text(), QStringLiteral("From-Generator-7"));
}

void TestField::showToggleKeepsCaret() {
    auto form = NewForm(ftSSH);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCOMPARE(form->edtPassword->echoMode(), QLineEdit::Password);
    // Switching the echo mode either way must keep the caret position, and also a selection of 4
    // characters starting at position 2.
    form->edtPassword->setCursorPosition(3);
    form->btnShowPassword->click();
    QVERIFY(form->btnShowPassword->Down());
    QCOMPARE(form->edtPassword->echoMode(), QLineEdit::Normal);
    QCOMPARE(form->edtPassword->cursorPosition(), 3);
    form->edtPassword->setSelection(2, 4);
    form->btnShowPassword->click();
    QCOMPARE(form->edtPassword->echoMode(), QLineEdit::Password);
    QCOMPARE(form->edtPassword->selectionStart(), 2);
    QCOMPARE(form->edtPassword->selectedText().size(), 4);
}

void TestField::browse() {
    const QString existing = FDir->path() + QStringLiteral("/tool");
    {
        // An empty file is enough to make the path exist, which browsing requires before it takes
        // a name.
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QStringList answers{existing};
    QString startedOn;
    // The hook records the path the chooser starts on. It returns the queued answers one per call,
    // and once they run out it returns an empty list, as a cancelled chooser would.
    SetFileDialogHook([&](TFileDialogCall& ACall) {
        startedOn = ACall.Path;
        return answers.isEmpty() ? QStringList() : QStringList{answers.takeFirst()};
    });
    auto form = NewForm(ftProgram);
    form->btnField->click();
    // The chooser opens on the current field text.
    QCOMPARE(startedOn, GivenField);
    QCOMPARE(form->edtField->text(), existing);
    QVERIFY(form->IsChanged());

    // A name of no file is not taken; neither is a cancelled chooser's empty answer.
    answers = {FDir->path() + QStringLiteral("/missing")};
    // This click gets the name of a missing file and the next one gets an empty answer. Neither
    // changes the field.
    form->btnField->click();
    QCOMPARE(form->edtField->text(), existing);
    form->btnField->click();
    QCOMPARE(form->edtField->text(), existing);
    form->btnOK->click();
    QCOMPARE(form->FField, existing);
}

void TestField::sizeRemembered() {
    int height = 0;
    {
        // Destroying the form at the end of this scope writes its size to the settings file.
        auto form = NewForm(ftSSH);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The form opens at a width of at least 285.
        QVERIFY(form->width() >= 285);
        form->resize(500, form->height());
        height = form->height();
    }
    QCOMPARE(FieldValue(QStringLiteral("Width")), QStringLiteral("500"));
    QCOMPARE(FieldValue(QStringLiteral("Height")), QString::number(height));
    // A Folder form reopens at the size saved by an SSH form, so one remembered size serves all
    // field types.
    auto again = NewForm(ftFolder);
    QCOMPARE(again->width(), 500);
    QCOMPARE(again->height(), height);
}

KVN_FORM_TEST(TestField)
#include "test_uField.moc"
