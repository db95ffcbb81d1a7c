/*
 * Exercises the connect dialog TFormConnect and the comma-text helpers it stores its computer list
 * with. Each test gets a fresh settings location from init and writes Options.ini and Settings.ini
 * before building a dialog, because the dialog reads them while it is constructed. The written
 * settings are read back afterwards through TMemIniFile. The dialog's boolean constructor flags
 * pick which rows exist, and a TOKFunc callback stands in for the password check; the dialog is
 * accepted once that callback answers true. A background domain worker refills the domain list
 * after construction, so tests that look at the domain combo wait for it first.
 */
#include "app/uConnect.h"

#include "app/uInterceptors.h"
#include "core/uHelpers.h"
#include "core/uProcs.h"
#include "core/uTypes.h"
#include "model/uPrgTypes.h"
#include "tests/forms/FormTest.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <stdexcept>

namespace {

using kvnform::OptionsFile;
using kvnform::ReadFile;
using kvnform::SettingsFile;
using kvnform::WriteFile;

QString ConnectValue(const QString& AKey) {
    TMemIniFile ini(SettingsFile(), TIniEncoding::UTF8);
    return ini.ReadString(IniConnect, AKey, QStringLiteral("<none>"));
}

QStringList Items(const QComboBox* ACombo) {
    QStringList items;
    for (int i = 0; i < ACombo->count(); ++i)
        items.append(ACombo->itemText(i));
    return items;
}

// One recorded call of the password check, with the two flags as they were when the callback ran.
struct TCall {
    QString Computer, UserName, Password, Domain, Code;
    bool SaveLogin = false;
    bool UseCode = false;
};

// Stands in for the session's password check: records each call and gives the next answer.
struct TCallback {
    QList<TCall> Calls;
    QList<bool> Answers;

    // Answers are used up in order, and an empty list answers false, which the dialog treats as
    // refused. For example, with Answers {false, true} the first Connect is refused and the second
    // accepted.
    TOKFunc Func() {
        return [this](const QString& C, const QString& L, const QString& P, const QString& D, const QString& F, bool& S,
                      bool& U) {
            Calls.append(TCall{C, L, P, D, F, S, U});
            return Answers.isEmpty() ? false : Answers.takeFirst();
        };
    }
};

// The dialog as the main window's Connect command creates it.
std::unique_ptr<TFormConnect> MainWindowDialog(TOKFunc AFunc) {
    // Gives login, domain and save-login rows, with no code row and no 2FA box, as rowsHidden and
    // saveLoginBox expect.
    return std::make_unique<TFormConnect>(nullptr, true, true, true, false, true, false, std::move(AFunc));
}

void WaitDomainList(TFormConnect& ADialog) {
    // A dialog without a worker returns at once. Otherwise QTRY_VERIFY keeps processing events
    // until the worker reports finished, or the default timeout fails the test.
    if (TAnonymousThread<QString>* thread = ADialog.DomainThread()) QTRY_VERIFY(thread->Finished());
}

int LaidOutHeight(TFormConnect& ADialog) {
    // Activating the layout first makes the height follow rows hidden or shown since the last
    // pass, even for a dialog that was never shown.
    ADialog.layout()->activate();
    return ADialog.height();
}

} // namespace

class TestConnect : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void commaTextRoundTrip_data();
    void commaTextRoundTrip();
    void commaTextReadsLooseInput_data();
    void commaTextReadsLooseInput();

    void defaultsFromFixtures();
    void noSettingsAtAll();
    void defaultComputer_data();
    void defaultComputer();
    void defaultComputerNotDuplicatedOnSave();
    void saveLoginBox_data();
    void saveLoginBox();
    void saveLoginBoxStartsCleared();
    void rowsHidden();
    void codeRowToggleKeepsMiddle();

    void connectCallsCallback();
    void connectByExec();
    void connectWithoutCallback();
    void callbackThatRaisesKeepsDialogOpen();
    void domainEnablesConnect();

    void settingsSavedOnOk();
    void settingsNotSavedForStarDomain();
    void settingsKeepOneLinePerValue();

    void showPasswordCountdown();
    void showCodeButtonUnmasksCode();
    void captionsAndFocusOnShow();
    void destroyedWhileDomainListPending();

private:
    // Replaced in every init, so each test starts with no Options.ini or Settings.ini.
    std::unique_ptr<kvnform::TSettingsDir> FDir;
};

void TestConnect::init() {
    FDir = std::make_unique<kvnform::TSettingsDir>();
    QVERIFY(FDir->Ready());
}

void TestConnect::cleanup() {
    FDir.reset();
}

// --- comma text ---

void TestConnect::commaTextRoundTrip_data() {
    // Each row must hold both ways: the list writes to the text, and the text reads back to the
    // same list. Quotes wrap items with blanks, commas, quotes or tabs, and inner quotes are
    // doubled, so say "hi" becomes "say ""hi""". An empty list gives empty text while one empty
    // item gives a pair of quotes, which keeps the two apart.
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty list") << QStringList() << QString();
    QTest::newRow("one empty item") << QStringList{QString()} << QStringLiteral("\"\"");
    QTest::newRow("plain") << QStringList{"srv1", "srv2"} << QStringLiteral("srv1,srv2");
    QTest::newRow("blank") << QStringList{"my server", "b"} << QStringLiteral("\"my server\",b");
    QTest::newRow("comma") << QStringList{"a,b"} << QStringLiteral("\"a,b\"");
    QTest::newRow("quotes") << QStringList{"say \"hi\""} << QStringLiteral("\"say \"\"hi\"\"\"");
    QTest::newRow("lone quote") << QStringList{"\""} << QStringLiteral("\"\"\"\"");
    QTest::newRow("empty in the middle") << QStringList{"a", "", "b"} << QStringLiteral("a,,b");
    QTest::newRow("empty at the end") << QStringList{"a", ""} << QStringLiteral("a,");
    QTest::newRow("two empty") << QStringList{"", ""} << QStringLiteral(",");
    QTest::newRow("leading and trailing blanks") << QStringList{" x "} << QStringLiteral("\" x \"");
    QTest::newRow("tab") << QStringList{"a\tb"} << QStringLiteral("\"a\tb\"");
    QTest::newRow("non-ASCII") << QStringList{QStringLiteral("s\u00e9rveur"),
                                              QStringLiteral("\u0441\u0435\u0440\u0432")}
                               << QStringLiteral("s\u00e9rveur,\u0441\u0435\u0440\u0432");
}

void TestConnect::commaTextRoundTrip() {
    QFETCH(QStringList, items);
    QFETCH(QString, text);
    QCOMPARE(StringsToCommaText(items), text);
    QCOMPARE(CommaTextToStrings(text), items);
}

// Texts written by hand or by older versions.
void TestConnect::commaTextReadsLooseInput_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");

    // Unquoted blanks split items like commas, and blanks around items are dropped. "a, " yields
    // only "a", whereas the round-trip row "a," keeps a trailing empty item. A closing quote ends
    // the item even with text right after it, an unterminated quote runs to the end, and a NUL
    // stops the reading.
    QTest::newRow("blank separates") << QStringLiteral("a b") << QStringList{"a", "b"};
    QTest::newRow("blanks around") << QStringLiteral("  a , b  ") << QStringList{"a", "b"};
    QTest::newRow("blank item between commas") << QStringLiteral("a, ,b") << QStringList{"a", "", "b"};
    QTest::newRow("comma then blank at end") << QStringLiteral("a, ") << QStringList{"a"};
    QTest::newRow("only blanks") << QStringLiteral("   ") << QStringList();
    QTest::newRow("text after closing quote") << QStringLiteral("\"a\"b,c") << QStringList{"a", "b", "c"};
    QTest::newRow("unterminated quote") << QStringLiteral("x,\"open, end") << QStringList{"x", "open, end"};
    QTest::newRow("unterminated with doubled") << QStringLiteral("\"ab\"\"") << QStringList{"ab\""};
    QTest::newRow("quoted blank item") << QStringLiteral("\" \",a") << QStringList{" ", "a"};
    QTest::newRow("ends at NUL") << QStringLiteral("a,b") + QChar(0) + QStringLiteral(",c") << QStringList{"a", "b"};
}

void TestConnect::commaTextReadsLooseInput() {
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    QCOMPARE(CommaTextToStrings(text), items);
}

// --- settings loaded ---

void TestConnect::defaultsFromFixtures() {
    // The fixtures set the expected lists; both are copied before construction since the dialog
    // reads them then.
    QVERIFY(QFile::copy(QStringLiteral(KVN_TEST_DATA "/uConnect_Options.ini"), OptionsFile()));
    QVERIFY(QFile::copy(QStringLiteral(KVN_TEST_DATA "/uConnect_Settings.ini"), SettingsFile()));
    TCallback cb;
    auto dlg = MainWindowDialog(cb.Func());
    const QString host = ComputerName();

    // Items keep the fixture's order, including those that need quotes in the file.
    QCOMPARE(Items(dlg->cmbComputer), (QStringList{"srv1", "srv 2", "a,b", "say \"hi\"", "srv2"}));
    QCOMPARE(dlg->cmbComputer->currentText(), QStringLiteral("srv2"));
    QCOMPARE(dlg->cmbComputer->maxVisibleItems(), 16);
    QCOMPARE(dlg->edtUsername->text(), QStringLiteral("alice"));
    // The administrator's domain wins over the user's last one; the host name leads the list.
    QCOMPARE(dlg->cmbDomain->currentText(), QStringLiteral("CORP"));
    QCOMPARE(Items(dlg->cmbDomain), (QStringList{host, "CORP"}));
    QVERIFY(!dlg->chkSaveLogin->isHidden());
    // The box is unchecked here, so the dialog starts the domain worker checked just below.
    QVERIFY(!dlg->chkSaveLogin->isChecked());
    QVERIFY(dlg->btnConnect->isEnabled());

    // The domain worker replaces the list and puts the text back.
    QVERIFY(dlg->DomainThread());
    WaitDomainList(*dlg);
    QCOMPARE(Items(dlg->cmbDomain), QStringList{host});
    QCOMPARE(dlg->cmbDomain->currentText(), QStringLiteral("CORP"));
    QVERIFY(!dlg->cmbDomain->lineEdit()->hasSelectedText());
}

void TestConnect::noSettingsAtAll() {
    // With no settings files at all, the host name fills both the computer and the domain.
    auto dlg = MainWindowDialog(TCallback().Func());
    const QString host = ComputerName();
    QCOMPARE(Items(dlg->cmbComputer), QStringList{host});
    QCOMPARE(dlg->cmbComputer->currentText(), host);
    QCOMPARE(dlg->edtUsername->text(), QString());
    QCOMPARE(dlg->cmbDomain->currentText(), host);
    WaitDomainList(*dlg);
    QCOMPARE(Items(dlg->cmbDomain), QStringList{host});
    QCOMPARE(dlg->cmbDomain->currentText(), host);
    QVERIFY(!dlg->chkSaveLogin->isChecked());
}

void TestConnect::defaultComputer_data() {
    QTest::addColumn<QByteArray>("options");  // Options.ini
    QTest::addColumn<QByteArray>("settings"); // Settings.ini
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("text");

    // Settings.ini names the last computer and a two-item list, and the rows vary who gives a
    // default. Without a default, "last" is shown but not added to the list. A new default is
    // appended and selected. One listed in another case (SRV1) is shown as given but not added
    // again. Options.ini's default beats the [Options] section of Settings.ini, and an empty list
    // gets the host name ahead of the default.
    const QByteArray saved = "[Connect]\nComputer=last\nComputers=srv1,srv2\n";
    QTest::newRow("none: the last computer")
        << QByteArray() << saved << QStringList{"srv1", "srv2"} << QStringLiteral("last");
    QTest::newRow("new default joins the list") << QByteArray("[Options]\nDefaultComputer=srv3\n") << saved
                                                << QStringList{"srv1", "srv2", "srv3"} << QStringLiteral("srv3");
    QTest::newRow("default already listed") << QByteArray("[Options]\nDefaultComputer=srv2\n") << saved
                                            << QStringList{"srv1", "srv2"} << QStringLiteral("srv2");
    QTest::newRow("listed in other case") << QByteArray("[Options]\nDefaultComputer=SRV1\n") << saved
                                          << QStringList{"srv1", "srv2"} << QStringLiteral("SRV1");
    QTest::newRow("user's own default") << QByteArray() << saved + "[Options]\nDefaultComputer=own\n"
                                        << QStringList{"srv1", "srv2", "own"} << QStringLiteral("own");
    QTest::newRow("shared default wins") << QByteArray("[Options]\nDefaultComputer=shared\n")
                                         << saved + "[Options]\nDefaultComputer=own\n"
                                         << QStringList{"srv1", "srv2", "shared"} << QStringLiteral("shared");
    QTest::newRow("empty list gets the host first")
        << QByteArray("[Options]\nDefaultComputer=srv9\n") << QByteArray("[Connect]\nComputers=\n")
        << QStringList{ComputerName(), "srv9"} << QStringLiteral("srv9");
}

void TestConnect::defaultComputer() {
    QFETCH(QByteArray, options);
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, items);
    QFETCH(QString, text);
    // Options.ini is written only when a row gives it content, so rows with an empty value have no
    // such file.
    if (!options.isEmpty()) WriteFile(OptionsFile(), options);
    WriteFile(SettingsFile(), settings);
    auto dlg = MainWindowDialog(TCallback().Func());
    QCOMPARE(Items(dlg->cmbComputer), items);
    QCOMPARE(dlg->cmbComputer->currentText(), text);
}

void TestConnect::defaultComputerNotDuplicatedOnSave() {
    WriteFile(OptionsFile(), "[Options]\nDefaultComputer=srv3\n");
    WriteFile(SettingsFile(), "[Connect]\nComputers=srv1,srv2\n");
    // Three rounds of connect-and-save. srv3 joins the saved list in the first round and, being
    // listed from then on, is not appended again.
    for (int i = 0; i < 3; ++i) {
        TCallback cb;
        cb.Answers = {true};
        auto dlg = MainWindowDialog(cb.Func());
        dlg->btnConnect->click();
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        QCOMPARE(ConnectValue(QStringLiteral("Computers")), QStringLiteral("srv1,srv2,srv3"));
    }
}

void TestConnect::saveLoginBox_data() {
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("checked");

    // DisableSaveLoginInfo=1, in Options.ini or in Settings.ini's own [Options] section, hides the
    // box and clears it even with SaveLogin=1. An explicit 0 leaves it as saved.
    QTest::newRow("no key") << QByteArray() << QByteArray() << true << false;
    QTest::newRow("saved on") << QByteArray() << QByteArray("[Connect]\nSaveLogin=1\n") << true << true;
    QTest::newRow("saved off") << QByteArray() << QByteArray("[Connect]\nSaveLogin=0\n") << true << false;
    QTest::newRow("disabled for all") << QByteArray("[Options]\nDisableSaveLoginInfo=1\n")
                                      << QByteArray("[Connect]\nSaveLogin=1\n") << false << false;
    QTest::newRow("disabled by the server's copy")
        << QByteArray() << QByteArray("[Options]\nDisableSaveLoginInfo=1\n[Connect]\nSaveLogin=1\n") << false << false;
    QTest::newRow("explicitly allowed") << QByteArray("[Options]\nDisableSaveLoginInfo=0\n")
                                        << QByteArray("[Connect]\nSaveLogin=1\n") << true << true;
}

void TestConnect::saveLoginBox() {
    QFETCH(QByteArray, options);
    QFETCH(QByteArray, settings);
    QFETCH(bool, shown);
    QFETCH(bool, checked);
    if (!options.isEmpty()) WriteFile(OptionsFile(), options);
    if (!settings.isEmpty()) WriteFile(SettingsFile(), settings);

    auto dlg = MainWindowDialog(TCallback().Func());
    QCOMPARE(!dlg->chkSaveLogin->isHidden(), shown);
    QCOMPARE(dlg->chkSaveLogin->isChecked(), checked);
    // A checked box means a saved login may be used: no domain lookup then.
    QCOMPARE(dlg->DomainThread() == nullptr, checked);

    // Without its row the dialog is shorter.
    auto open = std::make_unique<TFormConnect>(nullptr, true, true, true, false, false, false, TOKFunc());
    // open differs from the main window's flags only in the fifth flag and has no save-login row.
    // Equal heights therefore mean a hidden row takes no space.
    if (shown)
        QVERIFY(LaidOutHeight(*dlg) > LaidOutHeight(*open));
    else
        QCOMPARE(LaidOutHeight(*dlg), LaidOutHeight(*open));
}

// The saved choice is read (the caller decides on a saved login with it), but an interactive sign-in clears the
// box before showing and nothing sets it again.
void TestConnect::saveLoginBoxStartsCleared() {
    WriteFile(SettingsFile(), "[Connect]\nSaveLogin=1\nUserName=bob\n");
    TCallback cb;
    cb.Answers = {true};
    auto dlg = MainWindowDialog(cb.Func());
    QVERIFY(dlg->chkSaveLogin->isChecked());
    // The box is cleared by hand before showing. The checks after it require that showing leaves
    // it cleared and that Connect both passes and saves SaveLogin as false.
    dlg->chkSaveLogin->setChecked(false);
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    QVERIFY(!dlg->chkSaveLogin->isChecked());
    dlg->btnConnect->click();
    QCOMPARE(cb.Calls.size(), 1);
    QVERIFY(!cb.Calls.at(0).SaveLogin);
    QCOMPARE(ConnectValue(QStringLiteral("SaveLogin")), QStringLiteral("0"));
}

void TestConnect::rowsHidden() {
    // As the main window opens it: no code row, no 2FA box.
    auto dlg = MainWindowDialog(TCallback().Func());
    for (QWidget* w : std::initializer_list<QWidget*>{dlg->lblCode, dlg->edtCode, dlg->btnShowCode, dlg->chk2FA})
        QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
    QVERIFY(!dlg->chk2FA->isChecked());
    for (QWidget* w : std::initializer_list<QWidget*>{dlg->edtUsername, dlg->edtPass, dlg->btnShowPass, dlg->cmbDomain,
                                                      dlg->chkSaveLogin, dlg->cmbComputer})
        QVERIFY2(!w->isHidden(), qPrintable(w->objectName()));
    // Base height for the main window's rows; the code row must add to it, and unchecking the 2FA
    // box must bring it back exactly.
    const int base = LaidOutHeight(*dlg);

    // With the code asked for, the row shows and the dialog is taller.
    auto withCode = std::make_unique<TFormConnect>(nullptr, true, true, true, true, true, true, TOKFunc());
    QVERIFY(!withCode->edtCode->isHidden());
    QVERIFY(!withCode->chk2FA->isHidden());
    QVERIFY(withCode->chk2FA->isChecked());
    QVERIFY(LaidOutHeight(*withCode) > base);
    // Unchecking the box takes the row away again.
    withCode->chk2FA->setChecked(false);
    QVERIFY(withCode->edtCode->isHidden());
    QVERIFY(withCode->lblCode->isHidden());
    QCOMPARE(LaidOutHeight(*withCode), base);

    // Everything but the computer and password counts only with the login row.
    auto noLogin = std::make_unique<TFormConnect>(nullptr, false, true, true, true, true, true, TOKFunc());
    for (QWidget* w : std::initializer_list<QWidget*>{noLogin->edtUsername, noLogin->lblUsername, noLogin->cmbDomain,
                                                      noLogin->edtCode, noLogin->chkSaveLogin, noLogin->chk2FA})
        QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
    QVERIFY(!noLogin->edtPass->isHidden());
    // Without the login row there is no domain lookup either.
    QVERIFY(!noLogin->DomainThread());

    // No domain row: shorter, no lookup, and Connect stays usable.
    auto noDomain = std::make_unique<TFormConnect>(nullptr, true, true, false, false, true, false, TOKFunc());
    QVERIFY(noDomain->cmbDomain->isHidden());
    QVERIFY(noDomain->lblDomain->isHidden());
    QVERIFY(!noDomain->DomainThread());
    QVERIFY(noDomain->btnConnect->isEnabled());
    QVERIFY(LaidOutHeight(*noDomain) < base);
}

void TestConnect::codeRowToggleKeepsMiddle() {
    auto dlg = std::make_unique<TFormConnect>(nullptr, true, true, true, true, true, true, TOKFunc());
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    // The dialog keeps its vertical centre when the code row toggles. If hiding the row takes d
    // pixels, y moves down by d / 2; for example, d = 30 moves y from 300 to 315. Showing the row
    // again restores both the height and y = 300, and integer halving rounds an odd d down.
    dlg->move(100, 300);
    const int height = dlg->height();
    dlg->chk2FA->click();
    QVERIFY(dlg->edtCode->isHidden());
    const int d = height - dlg->height();
    QVERIFY(d > 0);
    QCOMPARE(dlg->y(), 300 + d / 2);
    dlg->chk2FA->click();
    QVERIFY(!dlg->edtCode->isHidden());
    QCOMPARE(dlg->height(), height);
    QCOMPARE(dlg->y(), 300);
}

// --- Connect ---

void TestConnect::connectCallsCallback() {
    TCallback cb;
    // The first answer refuses and the second accepts, so one dialog shows both outcomes.
    cb.Answers = {false, true};
    auto dlg = MainWindowDialog(cb.Func());
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    WaitDomainList(*dlg);

    // The values carry leading and trailing blanks, and the callback must get them untrimmed.
    dlg->cmbComputer->setEditText(QStringLiteral(" srv 1 "));
    dlg->edtUsername->setText(QStringLiteral("bob "));
    dlg->edtPass->setText(QStringLiteral(" p@ss word"));
    dlg->cmbDomain->setEditText(QStringLiteral("CORP"));
    dlg->chkSaveLogin->setChecked(true);

    dlg->btnConnect->click();
    QCOMPARE(cb.Calls.size(), 1);
    const TCall& call = cb.Calls.at(0);
    QCOMPARE(call.Computer, QStringLiteral(" srv 1 "));
    QCOMPARE(call.UserName, QStringLiteral("bob "));
    QCOMPARE(call.Password, QStringLiteral(" p@ss word"));
    QCOMPARE(call.Domain, QStringLiteral("CORP"));
    QCOMPARE(call.Code, QString());
    QVERIFY(call.SaveLogin);
    QVERIFY(!call.UseCode);
    // Refused: still open, contents kept, nothing remembered.
    QVERIFY(dlg->isVisible());
    QVERIFY(dlg->result() != QDialog::Accepted);
    QCOMPARE(dlg->edtPass->text(), QStringLiteral(" p@ss word"));
    // The settings file not existing proves that a refused attempt writes nothing.
    QVERIFY(!QFile::exists(SettingsFile()));

    dlg->btnConnect->click();
    QCOMPARE(cb.Calls.size(), 2);
    QVERIFY(!dlg->isVisible());
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    // The caller reads the values after the dialog has closed.
    QCOMPARE(dlg->cmbComputer->currentText(), QStringLiteral(" srv 1 "));
    QCOMPARE(dlg->edtPass->text(), QStringLiteral(" p@ss word"));
}

void TestConnect::connectByExec() {
    TCallback cb;
    cb.Answers = {false, true};
    auto dlg = MainWindowDialog(cb.Func());
    // A zero-delay singleShot runs once exec's event loop is going. The first click is refused,
    // and the second is accepted, which ends exec.
    QTimer::singleShot(0, dlg.get(), [&] {
        dlg->btnConnect->click();
        dlg->btnConnect->click();
    });
    QCOMPARE(dlg->exec(), int(QDialog::Accepted));
    QCOMPARE(cb.Calls.size(), 2);

    // Cancel: no call, nothing saved.
    QFile::remove(SettingsFile());
    TCallback none;
    auto other = MainWindowDialog(none.Func());
    QTimer::singleShot(0, other.get(), [&] { other->btnCancel->click(); });
    QCOMPARE(other->exec(), int(QDialog::Rejected));
    QVERIFY(none.Calls.isEmpty());
    QVERIFY(!QFile::exists(SettingsFile()));
}

void TestConnect::connectWithoutCallback() {
    // An empty TOKFunc makes Connect end the dialog as rejected without saving.
    auto dlg = MainWindowDialog(TOKFunc());
    QTimer::singleShot(0, dlg.get(), [&] { dlg->btnConnect->click(); });
    QCOMPARE(dlg->exec(), int(QDialog::Rejected));
    QVERIFY(!QFile::exists(SettingsFile()));
}

void TestConnect::callbackThatRaisesKeepsDialogOpen() {
    int calls = 0;
    // The exception must not leave the click handler: the test goes on, the dialog stays open, and
    // another click calls again.
    auto dlg = MainWindowDialog(
        [&](const QString&, const QString&, const QString&, const QString&, const QString&, bool&, bool&) -> bool {
            ++calls;
            throw std::runtime_error("no reply");
        });
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    dlg->btnConnect->click();
    QCOMPARE(calls, 1);
    QVERIFY(dlg->isVisible());
    // The next click calls again.
    dlg->btnConnect->click();
    QCOMPARE(calls, 2);
}

void TestConnect::domainEnablesConnect() {
    auto dlg = MainWindowDialog(TCallback().Func());
    WaitDomainList(*dlg);
    QVERIFY(dlg->btnConnect->isEnabled());
    // The domain text counts as empty after trimming blanks. Blank or empty text disables Connect,
    // while " D " enables it.
    dlg->cmbDomain->setEditText(QStringLiteral("   "));
    QVERIFY(!dlg->btnConnect->isEnabled());
    dlg->cmbDomain->setEditText(QString());
    QVERIFY(!dlg->btnConnect->isEnabled());
    dlg->cmbDomain->setEditText(QStringLiteral(" D "));
    QVERIFY(dlg->btnConnect->isEnabled());
}

// --- settings saved ---

void TestConnect::settingsSavedOnOk() {
    QVERIFY(QFile::copy(QStringLiteral(KVN_TEST_DATA "/uConnect_Settings.ini"), SettingsFile()));
    // Owner read and write are set so the dialog can rewrite the copied fixture, whatever
    // permissions the data file carries.
    QFile::setPermissions(SettingsFile(), QFile::ReadOwner | QFile::WriteOwner);
    TCallback cb;
    cb.Answers = {true};
    auto dlg = MainWindowDialog(cb.Func());
    WaitDomainList(*dlg);
    dlg->cmbComputer->setEditText(QStringLiteral("typed host"));
    dlg->edtUsername->setText(QStringLiteral("carol"));
    dlg->edtPass->setText(QStringLiteral("Pw-9f4k2"));
    dlg->cmbDomain->setEditText(QStringLiteral("SALES"));
    dlg->chkSaveLogin->setChecked(true);
    dlg->btnConnect->click();
    QCOMPARE(dlg->result(), int(QDialog::Accepted));

    QCOMPARE(ConnectValue(QStringLiteral("Computer")), QStringLiteral("typed host"));
    // A typed computer does not join the list; the list keeps its quoting.
    QCOMPARE(ConnectValue(QStringLiteral("Computers")),
             QStringLiteral("srv1,\"srv 2\",\"a,b\",\"say \"\"hi\"\"\",srv2"));
    QCOMPARE(ConnectValue(QStringLiteral("UserName")), QStringLiteral("carol"));
    QCOMPARE(ConnectValue(QStringLiteral("Domain")), QStringLiteral("SALES"));
    QCOMPARE(ConnectValue(QStringLiteral("SaveLogin")), QStringLiteral("1"));
    const QByteArray file = ReadFile(SettingsFile());
    // The password, and any Password or Code key, never reaches the file.
    QVERIFY(!file.contains("Pw-9f4k2"));
    QVERIFY(!file.contains("Password"));
    QVERIFY(!file.contains("Code"));
    // Other sections stay.
    TMemIniFile ini(SettingsFile(), TIniEncoding::UTF8);
    QCOMPARE(ini.ReadString(IniClient, QStringLiteral("RestorePath"), QString()), QStringLiteral("R/srv1/Folder"));

    // Rows that are not shown are not written.
    QFile::remove(SettingsFile());
    TCallback cb2;
    cb2.Answers = {true};
    // The main window's flags without the login row.
    auto noLogin = std::make_unique<TFormConnect>(nullptr, false, true, true, false, true, false, cb2.Func());
    noLogin->btnConnect->click();
    QCOMPARE(noLogin->result(), int(QDialog::Accepted));
    // The computer is still written, as the host name the combo starts with; the keys of hidden
    // rows stay absent.
    QCOMPARE(ConnectValue(QStringLiteral("Computer")), ComputerName());
    QCOMPARE(ConnectValue(QStringLiteral("UserName")), QStringLiteral("<none>"));
    QCOMPARE(ConnectValue(QStringLiteral("Domain")), QStringLiteral("<none>"));
    QCOMPARE(ConnectValue(QStringLiteral("SaveLogin")), QStringLiteral("<none>"));
}

void TestConnect::settingsNotSavedForStarDomain() {
    // A "*" domain is passed to the callback and the dialog is accepted, but the settings file
    // must stay byte for byte as before.
    const QByteArray before = "[Connect]\nComputer=old\nUserName=old\n";
    WriteFile(SettingsFile(), before);
    TCallback cb;
    cb.Answers = {true};
    auto dlg = MainWindowDialog(cb.Func());
    WaitDomainList(*dlg);
    dlg->cmbComputer->setEditText(QStringLiteral("new"));
    dlg->edtUsername->setText(QStringLiteral("new"));
    dlg->cmbDomain->setEditText(QStringLiteral("*"));
    dlg->btnConnect->click();
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QCOMPARE(cb.Calls.at(0).Domain, QStringLiteral("*"));
    QCOMPARE(ReadFile(SettingsFile()), before);
}

// A pasted line break must not let a field write other keys into the settings.
void TestConnect::settingsKeepOneLinePerValue() {
    TCallback cb;
    cb.Answers = {true};
    auto dlg = MainWindowDialog(cb.Func());
    WaitDomainList(*dlg);
    // Line breaks in a value are dropped: the user name is stored as the single line
    // "bob[Options]DisableSaveLoginInfo=1", and no [Options] key appears. The callback still gets
    // the value untouched.
    const QString user = QStringLiteral("bob\n[Options]\r\nDisableSaveLoginInfo=1");
    dlg->edtUsername->setText(user);
    // An item added to the combo is saved in Computers, with its line break removed as well.
    dlg->cmbComputer->addItem(QStringLiteral("two\nlines"));
    dlg->btnConnect->click();
    QCOMPARE(cb.Calls.at(0).UserName, user);

    TMemIniFile ini(SettingsFile(), TIniEncoding::UTF8);
    QCOMPARE(ini.ReadString(IniConnect, QStringLiteral("UserName"), QString()),
             QStringLiteral("bob[Options]DisableSaveLoginInfo=1"));
    QVERIFY(!ini.ValueExists(IniOptions, QStringLiteral("DisableSaveLoginInfo")));
    QCOMPARE(CommaTextToStrings(ini.ReadString(IniConnect, QStringLiteral("Computers"), QString())).last(),
             QStringLiteral("twolines"));
}

// --- show buttons ---

void TestConnect::showPasswordCountdown() {
    // CountdownTime=2 sets the button's Tag and SecsDef to 2. The first CountdownTick leaves the
    // text shown, and the second masks the password again, releases the button and stops its
    // timer.
    WriteFile(OptionsFile(), "[Options]\nCountdownTime=2\n");
    auto dlg = MainWindowDialog(TCallback().Func());
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    TEdit* pass = dlg->edtPass;
    TSpeedButton* button = dlg->btnShowPass;
    QVERIFY(pass->HideContent());
    QCOMPARE(button->Tag(), 2);
    // The two show buttons sit in different groups, 1 here and 2 for the code button, and each
    // unmasks only its own edit.
    QCOMPARE(button->GroupIndex(), 1);
    QCOMPARE(button->SecsDef(), 2);

    pass->setText(QStringLiteral("secret"));
    QCOMPARE(pass->echoMode(), QLineEdit::Password);
    QCOMPARE(pass->displayText(), QStringLiteral("******"));
    // A selection made while the text is masked must survive both unmasking and masking again.
    pass->setSelection(1, 3);

    button->Click();
    QVERIFY(button->Down());
    QVERIFY(button->TimerEnabled());
    QCOMPARE(pass->echoMode(), QLineEdit::Normal);
    QCOMPARE(pass->displayText(), QStringLiteral("secret"));
    QCOMPARE(pass->selectionStart(), 1);
    QCOMPARE(pass->selectedText(), QStringLiteral("ecr"));
    // The code edit is left alone.
    QCOMPARE(dlg->edtCode->echoMode(), QLineEdit::Password);

    button->CountdownTick();
    QCOMPARE(pass->echoMode(), QLineEdit::Normal);
    button->CountdownTick();
    QVERIFY(!button->Down());
    QVERIFY(!button->TimerEnabled());
    QCOMPARE(pass->echoMode(), QLineEdit::Password);
    QCOMPARE(pass->selectedText(), QStringLiteral("ecr"));

    // Released by the user before the end: masked at once, no countdown left.
    button->Click();
    QCOMPARE(pass->echoMode(), QLineEdit::Normal);
    button->Click();
    QCOMPARE(pass->echoMode(), QLineEdit::Password);
    QVERIFY(!button->TimerEnabled());

    // Closing the dialog while shown masks it again.
    button->Click();
    QCOMPARE(pass->echoMode(), QLineEdit::Normal);
    // reject closes the dialog, and it must mask the password and release the button.
    dlg->reject();
    QCOMPARE(pass->echoMode(), QLineEdit::Password);
    QVERIFY(!button->Down());
}

void TestConnect::showCodeButtonUnmasksCode() {
    auto dlg = std::make_unique<TFormConnect>(nullptr, true, true, true, true, true, true, TOKFunc());
    QCOMPARE(dlg->btnShowCode->GroupIndex(), 2);
    QCOMPARE(dlg->btnShowCode->Tag(), 2);
    QVERIFY(dlg->edtCode->HideContent());
    dlg->edtCode->setText(QStringLiteral("123456"));
    dlg->btnShowCode->Click();
    QCOMPARE(dlg->edtCode->echoMode(), QLineEdit::Normal);
    QCOMPARE(dlg->edtPass->echoMode(), QLineEdit::Password);
    dlg->btnShowCode->Click();
    QCOMPARE(dlg->edtCode->echoMode(), QLineEdit::Password);
}

// --- showing ---

void TestConnect::captionsAndFocusOnShow() {
    // A language file in the program's Languages folder gives some of the captions. Keys it lacks
    // keep their English text, and labels get ":  " appended.
    QVERIFY(QDir().mkpath(PrgInstPath + QStringLiteral("Languages")));
    WriteFile(PrgInstPath + QStringLiteral("Languages/Test.lng"),
              "[Connect]\nsConnection=Verbindung\nsComputer=Rechner\nsConnect=Jetzt verbinden\n"
              "[Global]\nsCancel=Abbrechen\n");
    // PrgLanguage is global, so it is set back to English before the dialog closes, keeping later
    // tests in English.
    PrgLanguage = QStringLiteral("Test");
    WriteFile(SettingsFile(), "[Connect]\nComputer=srv1\nUserName=bob\n");

    QWidget owner;
    owner.resize(600, 400);
    owner.show();
    // Owned by a shown window and deleted on close, so the dialog sits over a real parent while
    // its focus is checked.
    auto* dlg = new TFormConnect(&owner, true, true, true, false, true, false, TOKFunc());
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Verbindung"));
    QCOMPARE(dlg->lblComputer->text(), QStringLiteral("Rechner:  "));
    QCOMPARE(dlg->lblUsername->text(), QStringLiteral("User:  "));
    QCOMPARE(dlg->chkSaveLogin->text(), QStringLiteral("Save Login Info"));
    QCOMPARE(dlg->btnCancel->text(), QStringLiteral("Abbrechen"));
    QCOMPARE(dlg->btnConnect->text(), QStringLiteral("Jetzt verbinden"));
    // The Connect button widens to fit its longer caption, with at least 16 pixels to spare.
    QVERIFY(dlg->btnConnect->width() >= dlg->btnConnect->fontMetrics().horizontalAdvance(dlg->btnConnect->text()) + 16);
    // Computer and user known: the password is next.
    QTRY_COMPARE(dlg->focusWidget(), static_cast<QWidget*>(dlg->edtPass));
    PrgLanguage = QStringLiteral("English");
    dlg->close();
}

void TestConnect::destroyedWhileDomainListPending() {
    // Workers of dialogs freed by earlier tests end first.
    QTRY_COMPARE(TAnonymousThreadBase::PendingCount(), 0);
    // Each dialog is destroyed at the end of its iteration while its domain worker may still be
    // running.
    for (int i = 0; i < 20; ++i) {
        auto dlg = MainWindowDialog(TCallback().Func());
        QVERIFY(dlg->DomainThread());
    }
    // Each worker ends and frees itself without touching its gone dialog.
    QTRY_COMPARE(TAnonymousThreadBase::PendingCount(), 0);
}

KVN_FORM_TEST(TestConnect)
#include "test_uConnect.moc"
