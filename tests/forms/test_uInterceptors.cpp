/*
 * Tests the program's interceptor widgets: the check box that changes state silently, the edit
 * that hides tooltips and places its caret, Enter in the editable combo boxes of the connect and
 * import dialogs, the speed button whose countdown empties the clipboard, and the silent tree
 * focus. init gives each test a fresh settings directory, an options file with a 3-second
 * countdown and the clipboard text "before". cleanup drops that directory. Most countdown tests
 * step the timer by hand through CountdownTick and RunDown. Only copyButtonRealTimer waits on the
 * real timer.
 */
#include "app/uInterceptors.h"

#include "app/uConnect.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uTypes.h"
#include "core/uUtils.Sys.h"
#include "dialogs/uImport.h"
#include "tests/forms/FormTest.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QHelpEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QPixmap>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

using kvnform::ClipText;
using kvnform::WriteFile;

// A non-null icon, so a test can tell the glyph apart from the null icon the button shows while it
// counts, and check that the glyph comes back afterwards.
QIcon SomeGlyph() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    return QIcon(pixmap);
}

// A copy button as the details panel has one: its handler puts the field's text on the clipboard.
struct TCopyButton {
    // The lambda captures AText by value, so the button keeps copying the same text for as long as
    // it lives, whatever happens to the caller's string.
    explicit TCopyButton(const QString& AText) {
        Button.setIcon(SomeGlyph());
        QObject::connect(&Button, &QAbstractButton::clicked, &Button, [AText] { ClipboardSetText(AText, 0); });
    }
    // The button under test. Its clicked signal is wired to the copy in the constructor, so
    // Click() and mouse clicks both copy before the countdown starts.
    TSpeedButton Button;
};

// Ticks until the countdown stops, at most 200 times, so a countdown that never ends fails the
// checks that follow instead of hanging the test. With the 3 seconds from init, the loop stops
// after 3 ticks.
void RunDown(TSpeedButton& AButton) {
    for (int i = 0; i < 200 && AButton.TimerEnabled(); ++i)
        AButton.CountdownTick();
}

// A dialog holding the editable box ABox, as its command opens it, ready for OK: AReceived gets, at each run of its
// OK handler, the text that the handler read from the box.
std::unique_ptr<QDialog> DialogWithBox(const QString& ABox, QStringList& AReceived) {
    // The two boxes of the connect dialog: the flag chooses which of the callback's texts is
    // recorded.
    if (ABox == QLatin1String("cmbComputer") || ABox == QLatin1String("cmbDomain")) {
        const bool computer = ABox == QLatin1String("cmbComputer");
        // The callback stands in for the connect step. It records the computer or domain text that
        // the OK handler passed in, and returns true so the dialog can close as accepted.
        auto dialog = std::make_unique<TFormConnect>(nullptr, true, true, true, false, true, false,
                                                     [&AReceived, computer](const QString& AComputer, const QString&,
                                                                            const QString&, const QString& ADomain,
                                                                            const QString&, bool&, bool&) {
                                                         AReceived.append(computer ? AComputer : ADomain);
                                                         return true;
                                                     });
        // The domain list arrives from a worker and puts the text back: it comes first.
        if (TAnonymousThread<QString>* thread = dialog->DomainThread())
            if (!QTest::qWaitFor([thread] { return thread->Finished(); })) return nullptr;
        // Both fields are filled so the typed box is the only input the run depends on. The test
        // then asserts that no message box came up.
        dialog->edtUsername->setText(QStringLiteral("demo"));
        dialog->edtPass->setText(QStringLiteral("demo"));
        return dialog;
    }
    // The import with a side that reads one line and records what a run was given.
    const bool separator = ABox == QLatin1String("cmbSeparator");
    // Stub import side: OpenFile yields the single line "n1|l1", detection always succeeds, Split
    // cuts on the chosen separator, cells decode to themselves, and date conversion and
    // deciphering both report failure.
    TImportSide side;
    side.OpenFile = [](const QString&, QStringList& ALines, QString*) {
        ALines = {QStringLiteral("n1|l1")};
        return true;
    };
    side.Detect = [](const QStringList&, TExchangeOptions&, TImportDetected&) { return true; };
    side.Split = [](const QString& ALine, QChar ASep, QChar) { return ALine.split(ASep); };
    side.Decode = [](const QString& ACell, const TImportDetected&, bool) { return ACell; };
    side.ConvertDate = [](const QString&, const TFormatSettings&, TDateTime&) { return false; };
    side.Decipher = [](const QString&, const TImportDetected&, QString&) { return false; };
    // Run records the separator text or the qualifier text it was handed in AOptions, so the test
    // sees what the OK handler read from the box.
    side.Run = [&AReceived, separator](const TExchangeOptions& AOptions, const TImportChoice&) {
        AReceived.append(separator ? AOptions.SepText : AOptions.QualText);
        return TImportOutcome{true, false, 1, {}};
    };
    auto dialog = std::make_unique<TFormImport>(nullptr, false, QString(), 5, side);
    // OpenFile ignores the name, so no file is needed. A failed load returns nullptr, which fails
    // the caller's QVERIFY(dialog).
    if (!dialog->LoadCSVFile(QStringLiteral("lines.csv"))) return nullptr;
    // Chooses item 1 of the name column and calls the change handler by hand, as the user's choice
    // would reach it.
    dialog->Combos[ecName]->setCurrentIndex(1);
    dialog->cmbNameChange(dialog->Combos[ecName]);
    // No file dialog: the file is loaded.
    dialog->tmrImportDlg->setInterval(3600000);
    // A separator other than the list's first, as one chosen last time: Qt's completion on Enter would put it back
    // in place of a typed one.
    dialog->cmbSeparator->setCurrentIndex(3);
    // The caller owns the dialog. The import side and the callbacks keep referring to AReceived,
    // which must outlive the dialog.
    return dialog;
}

} // namespace

// Each slot is one Qt Test case. init and cleanup run around every case and every data row.
class TestInterceptors : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void checkBoxSilentChecked();
    void editHidesTooltipOfSecrets();
    void editCaretAfterANewText_data();
    void editCaretAfterANewText();
    void enterInEditableComboPressesDefault_data();
    void enterInEditableComboPressesDefault();

    void countdownLength_data();
    void countdownLength();
    void copyButtonCountsDownAndClears();
    void copyButtonRealTimer();
    void copyButtonSparesUserCopy();
    void copyButtonBoundToAction();
    void copyButtonSecondClickRestarts();
    void copyButtonCtrlClick();
    void copyButtonCtrlIgnoredForEditShortcut();
    void plainButtonNeverCounts();
    void tagTwoKeepsLook();
    void tagTwoWithZeroLength();
    void negativeLengthEndsAtFirstTick();
    void toggleButtonReleasedAtZero();
    void toggleButtonWithCheckableAction();
    void timerEnabledFalseEndsAtOnce();
    void closingWindowClearsOwnText();
    void destroyingButtonClearsOwnText();

    void silentFocusedNode();

private:
    void SetCountdown(int ASecs);
    // Temporary settings directory, created anew in init and released in cleanup, so no case sees
    // files written by another.
    std::unique_ptr<kvnform::TSettingsDir> FDir;
};

// Each case starts with CountdownTime=3, which copyButtonCountsDownAndClears expects as SecsDef.
// The clipboard holds a text that no button copies, so an emptied clipboard can be told apart from
// one nobody touched.
void TestInterceptors::init() {
    FDir = std::make_unique<kvnform::TSettingsDir>();
    QVERIFY(FDir->Ready());
    SetCountdown(3);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
}

void TestInterceptors::cleanup() {
    FDir.reset();
}

// Replaces the whole options file with only a CountdownTime. Buttons read it when they are
// constructed, as countdownLength shows, so call this before creating the button.
void TestInterceptors::SetCountdown(int ASecs) {
    WriteFile(PrgInstPath + PrgOptIni, "[Options]\nCountdownTime=" + QByteArray::number(ASecs) + "\n");
}

// --- check box and edit ---

void TestInterceptors::checkBoxSilentChecked() {
    // All three spies must stay at zero, because a silent change fires none of clicked, toggled or
    // stateChanged.
    TCheckBox box(QStringLiteral("Read"));
    QSignalSpy clicked(&box, &QAbstractButton::clicked);
    QSignalSpy toggled(&box, &QAbstractButton::toggled);
    QSignalSpy state(&box, &QCheckBox::stateChanged);

    box.SetSilentChecked(true);
    QVERIFY(box.isChecked());
    box.SetSilentChecked(false);
    QVERIFY(!box.isChecked());
    QCOMPARE(clicked.count() + toggled.count() + state.count(), 0);

    // The handlers are attached again afterwards.
    box.setChecked(true);
    // A plain setChecked afterwards fires toggled once, so SetSilentChecked leaves the signals
    // unblocked on both its true and its false path.
    QCOMPARE(toggled.count(), 1);
    QVERIFY(!box.signalsBlocked());
}

// The tooltip must stay hidden while HideContent is set or the echo mode is Password. It shows
// only once both are off.
void TestInterceptors::editHidesTooltipOfSecrets() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new TEdit;
    layout->addWidget(edit);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!edit->HideContent());
    edit->setToolTip(QStringLiteral("s3cret"));

    // Sends the ToolTip help event that a hover would produce, at a point inside the edit, in
    // local and in global coordinates.
    auto askTooltip = [edit] {
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), edit->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(edit, &help);
    };

    edit->SetHideContent(true);
    askTooltip();
    QVERIFY(!QToolTip::isVisible());

    edit->SetHideContent(false);
    edit->setEchoMode(QLineEdit::Password);
    askTooltip();
    QVERIFY(!QToolTip::isVisible());

    // A plain edit keeps its tooltip.
    edit->setEchoMode(QLineEdit::Normal);
    askTooltip();
    // QTRY_VERIFY, because showing the tooltip can take a few passes of the event loop.
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("s3cret"));
    QToolTip::hideText();
}

// Where the caret of an edit narrower than its text is once a text has come: the program's text shows from its start,
// unless the user is in the edit to type; what the user types, pastes or drops keeps its caret after it.
void TestInterceptors::editCaretAfterANewText_data() {
    // how is the way the text arrives. atStart says whether the caret must end at 0; otherwise it
    // must end at text.size().
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("focus");
    QTest::addColumn<bool>("atStart");
    QTest::newRow("set") << "set" << false << false << true;
    QTest::newRow("set, read-only") << "set" << true << false << true;
    QTest::newRow("set, read-only with the focus") << "set" << true << true << true;
    QTest::newRow("same text again, read-only") << "same" << true << false << true;
    QTest::newRow("set silently") << "silent" << false << false << true;
    // As a hot-key edit writes the name of the key pressed in it.
    QTest::newRow("set with the focus") << "set" << false << true << false;
    QTest::newRow("typed") << "typed" << false << true << false;
    QTest::newRow("pasted") << "pasted" << false << true << false;
    QTest::newRow("dropped without the focus") << "dropped" << false << false << false;
    // The user reads the tail of a read-only field.
    QTest::newRow("read-only with the focus, End pressed") << "end" << true << true << false;
    // As the Import dialog's file button puts a path into an edit the user typed in before.
    QTest::newRow("typed, left, then set") << "typed, set" << false << false << true;
}

void TestInterceptors::editCaretAfterANewText() {
    QFETCH(QString, how);
    QFETCH(bool, readOnly);
    QFETCH(bool, focus);
    QFETCH(bool, atStart);
    const QString text = QStringLiteral("https://accounts.example.com/sign-in?return=orders");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new TEdit;
    edit->setFixedWidth(80);
    // A second edit to hold the focus in the rows where the tested edit must not have it.
    auto* other = new TEdit;
    layout->addWidget(edit);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(edit->fontMetrics().horizontalAdvance(text) > edit->contentsRect().width());
    edit->setReadOnly(readOnly);
    (focus ? edit : other)->setFocus();
    QCOMPARE(edit->hasFocus(), focus);
    // The record before showed the same text.
    if (how == QLatin1String("same")) edit->setText(text);
    // The spy is checked only in the silent row, where SetSilentText must emit no textChanged.
    QSignalSpy changed(edit, &QLineEdit::textChanged);

    if (how == QLatin1String("set") || how == QLatin1String("same")) {
        edit->setText(text);
    } else if (how == QLatin1String("silent")) {
        edit->SetSilentText(text);
        QCOMPARE(changed.count(), 0);
    } else if (how == QLatin1String("typed")) {
        QTest::keyClicks(edit, text);
    } else if (how == QLatin1String("pasted")) {
        QGuiApplication::clipboard()->setText(text);
        QTest::keySequence(edit, QKeySequence::Paste);
    } else if (how == QLatin1String("end")) {
        edit->setText(text);
        QCOMPARE(edit->cursorPosition(), 0);
        QTest::keyClick(edit, Qt::Key_End);
    } else if (how == QLatin1String("typed, set")) {
        // Types a partial path with the focus, then moves the focus away, so the later setText
        // counts as the program's and puts the caret at 0.
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("/home/jsmith/"));
        other->setFocus();
        QVERIFY(!edit->hasFocus());
        edit->setText(text);
    } else if (how == QLatin1String("dropped")) {
        // Enter, move and drop events with the same mime data, sent straight to the edit. In this
        // row the edit has no focus, yet the caret must land after the dropped text.
        QMimeData data;
        data.setText(text);
        const QPoint at = edit->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &move);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &drop);
    }
    QCOMPARE(edit->text(), text);
    QCOMPARE(edit->cursorPosition(), atStart ? 0 : int(text.size()));
    // In every row no selection is left, whether the caret is at the start or at the end.
    QVERIFY(!edit->hasSelectedText());
}

// --- editable combo boxes ---

// Enter in an editable box of a dialog does what it does in an edit: the text stays as it is, selected as Tab
// leaves it, and the dialog's default button is pressed, once.
void TestInterceptors::enterInEditableComboPressesDefault_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");

    const struct {
        const char* Box;
        const char* Text;
    } boxes[] = {{"cmbComputer", "127.0.0.1"}, {"cmbDomain", "DEMO"}, {"cmbSeparator", "|"}, {"cmbQualifier", "~"}};
    for (const auto& b : boxes) {
        // Each box is tried with the main Return key and with the keypad Enter, which Qt reports
        // as Key_Enter with KeypadModifier.
        QTest::addRow("%s, Return", b.Box)
            << QString::fromLatin1(b.Box) << QString::fromLatin1(b.Text) << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::addRow("%s, keypad Enter", b.Box) << QString::fromLatin1(b.Box) << QString::fromLatin1(b.Text)
                                                 << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }
}

void TestInterceptors::enterInEditableComboPressesDefault() {
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QStringList boxes;
    const TMsgBoxHook oldHook = SetMsgBoxHook([&boxes](const QString& AText, const QString&, int) {
        boxes.append(AText);
        return IDOK;
    });
    // The scope guard restores the previous hook even when a QVERIFY returns early.
    const auto restoreHook = qScopeGuard([&oldHook] { SetMsgBoxHook(oldHook); });

    QStringList received;
    std::unique_ptr<QDialog> dialog = DialogWithBox(box, received);
    QVERIFY(dialog);
    auto* combo = dialog->findChild<QComboBox*>(box);
    QVERIFY(combo);
    QVERIFY(combo->isEditable());
    combo->setEditText(text);
    const QStringList items = [combo] {
        QStringList list;
        for (int i = 0; i < combo->count(); ++i)
            list.append(combo->itemText(i));
        return list;
    }();
    QVERIFY(!items.isEmpty());
    // A text of the list would read the same whatever the completion put back.
    QVERIFY(!items.contains(text));
    QVERIFY(items.at(combo->currentIndex()) != text);

    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    combo->setFocus(Qt::TabFocusReason);
    QVERIFY(combo->hasFocus());
    QCOMPARE(combo->lineEdit()->selectedText(), text);

    QTest::keyClick(combo, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(combo->currentText(), text);
    // The OK handler ran exactly once, with the typed text and not with a list item.
    QCOMPARE(received, QStringList{text});
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QVERIFY(!dialog->isVisible());
    // Enter must not leave the popup open.
    QVERIFY(!combo->view()->isVisible());
    QCOMPARE(combo->count(), items.size());
    QCOMPARE(boxes, QStringList());
}

// --- copy button ---

void TestInterceptors::countdownLength_data() {
    // Each row gives the file contents, the expected SecsDef and the expected Tag.
    QTest::addColumn<QByteArray>("userSettings");
    QTest::addColumn<QByteArray>("options"); // empty: no Options.ini
    QTest::addColumn<int>("secs");
    QTest::addColumn<int>("tag");

    // The rows trace the lookup. With no files the default is 15; the shared value is 7. The
    // user's own value, 5, counts only with OptionsForAll=1; OptionsForAll without a value gives
    // the default 15, not the shared 7. 150 is capped to 99 while 98 stays. 0 gives Tag 1, a plain
    // button. -3 is kept as it is.
    QTest::newRow("no files") << QByteArray() << QByteArray() << 15 << 0;
    QTest::newRow("shared options") << QByteArray() << QByteArray("[Options]\nCountdownTime=7\n") << 7 << 0;
    QTest::newRow("own options win") << QByteArray("[Options]\nOptionsForAll=1\nCountdownTime=5\n")
                                     << QByteArray("[Options]\nCountdownTime=7\n") << 5 << 0;
    QTest::newRow("own value only with OptionsForAll")
        << QByteArray("[Options]\nCountdownTime=5\n") << QByteArray("[Options]\nCountdownTime=7\n") << 7 << 0;
    QTest::newRow("own default") << QByteArray("[Options]\nOptionsForAll=1\n")
                                 << QByteArray("[Options]\nCountdownTime=7\n") << 15 << 0;
    QTest::newRow("capped at 99") << QByteArray() << QByteArray("[Options]\nCountdownTime=150\n") << 99 << 0;
    QTest::newRow("98 stays") << QByteArray() << QByteArray("[Options]\nCountdownTime=98\n") << 98 << 0;
    QTest::newRow("0 makes a plain button") << QByteArray() << QByteArray("[Options]\nCountdownTime=0\n") << 0 << 1;
    QTest::newRow("negative kept") << QByteArray() << QByteArray("[Options]\nCountdownTime=-3\n") << -3 << 0;
}

void TestInterceptors::countdownLength() {
    QFETCH(QByteArray, userSettings);
    QFETCH(QByteArray, options);
    QFETCH(int, secs);
    QFETCH(int, tag);
    // Removes the options file that init wrote, so the "no files" row really has none.
    QFile::remove(PrgInstPath + PrgOptIni);
    if (!options.isEmpty()) WriteFile(PrgInstPath + PrgOptIni, options);
    if (!userSettings.isEmpty()) WriteFile(PrgUSetPath + PrgSetIni, userSettings);
    // The button reads the settings while it is constructed. Its countdown stays off until a
    // click.
    TSpeedButton button;
    QCOMPARE(button.SecsDef(), secs);
    QCOMPARE(button.Tag(), tag);
    QVERIFY(!button.TimerEnabled());
}

// The click copies, shows "3" and drops the glyph. Each tick counts down one. The text is still on
// the clipboard at "1", and the third tick empties it, clears the caption and restores the glyph,
// so 3 seconds take 3 ticks.
void TestInterceptors::copyButtonCountsDownAndClears() {
    TCopyButton copy(QStringLiteral("pw-1"));
    TSpeedButton& button = copy.Button;
    QCOMPARE(button.SecsDef(), 3);

    button.Click();
    QCOMPARE(ClipText(), QStringLiteral("pw-1"));
    QVERIFY(button.TimerEnabled());
    QCOMPARE(button.text(), QStringLiteral("3"));
    QVERIFY(button.icon().isNull());

    button.CountdownTick();
    QCOMPARE(button.text(), QStringLiteral("2"));
    button.CountdownTick();
    QCOMPARE(button.text(), QStringLiteral("1"));
    QCOMPARE(ClipText(), QStringLiteral("pw-1"));
    button.CountdownTick();
    QVERIFY(!button.TimerEnabled());
    QCOMPARE(ClipText(), QString());
    QCOMPARE(button.text(), QString());
    QVERIFY(!button.icon().isNull());
}

// A 1-second countdown on the real timer. QTRY waits up to 30 s for the clipboard to empty, and
// the 900 ms floor leaves room for timer slack.
void TestInterceptors::copyButtonRealTimer() {
    SetCountdown(1);
    TCopyButton copy(QStringLiteral("pw-timer"));
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(&copy.Button, Qt::LeftButton);
    QCOMPARE(ClipText(), QStringLiteral("pw-timer"));
    QVERIFY(copy.Button.TimerEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(ClipText(), QString(), 30000);
    QVERIFY(clock.elapsed() >= 900);
    QVERIFY(!copy.Button.TimerEnabled());
}

// The end of the countdown empties the clipboard only while it still holds the text this button
// copied. A newer copy by the user, or by another button, is left alone.
void TestInterceptors::copyButtonSparesUserCopy() {
    TCopyButton copy(QStringLiteral("pw-2"));
    copy.Button.Click();
    QCOMPARE(ClipText(), QStringLiteral("pw-2"));
    QGuiApplication::clipboard()->setText(QStringLiteral("user copy"));
    RunDown(copy.Button);
    QCOMPARE(ClipText(), QStringLiteral("user copy"));

    // Nor another button's later copy: that one has its own countdown.
    TCopyButton login(QStringLiteral("login"));
    copy.Button.Click();
    login.Button.Click();
    RunDown(copy.Button);
    QCOMPARE(ClipText(), QStringLiteral("login"));
    RunDown(login.Button);
    QCOMPARE(ClipText(), QString());
}

// Bound to an action, the button counts down after the action's own copy.
void TestInterceptors::copyButtonBoundToAction() {
    QWidget window;
    QAction action(SomeGlyph(), QStringLiteral("Copy Password"), &window);
    connect(&action, &QAction::triggered, &window, [] { ClipboardSetText(QStringLiteral("pw-action"), 0); });
    auto* button = new TSpeedButton(&window);
    button->setDefaultAction(&action);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(ClipText(), QStringLiteral("pw-action"));
    QVERIFY(button->TimerEnabled());
    button->CountdownTick();
    // A change of the action must not put its look back while counting.
    action.setToolTip(QStringLiteral("Copy"));
    QCOMPARE(button->text(), QStringLiteral("2"));
    QVERIFY(button->icon().isNull());
    RunDown(*button);
    QCOMPARE(ClipText(), QString());
    QVERIFY(!button->icon().isNull());
}

// A second click while counting restarts Secs at 3. The clipboard empties only after three further
// ticks, not after the one tick that was left.
void TestInterceptors::copyButtonSecondClickRestarts() {
    TCopyButton copy(QStringLiteral("pw-3"));
    copy.Button.Click();
    copy.Button.CountdownTick();
    copy.Button.CountdownTick();
    QCOMPARE(copy.Button.text(), QStringLiteral("1"));
    copy.Button.Click();
    QCOMPARE(copy.Button.Secs(), 3);
    QCOMPARE(copy.Button.text(), QStringLiteral("3"));
    copy.Button.CountdownTick();
    copy.Button.CountdownTick();
    QCOMPARE(ClipText(), QStringLiteral("pw-3"));
    copy.Button.CountdownTick();
    QCOMPARE(ClipText(), QString());
    QVERIFY(!copy.Button.icon().isNull());
}

// A plain click starts the countdown. A click with Ctrl copies again and stops the countdown,
// caption and glyph restored, with nothing left to empty the clipboard.
void TestInterceptors::copyButtonCtrlClick() {
    QWidget window;
    auto* button = new TSpeedButton(&window);
    button->setIcon(SomeGlyph());
    connect(button, &QAbstractButton::clicked, button, [] { ClipboardSetText(QStringLiteral("pw-ctrl"), 0); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(button->TimerEnabled());
    // Ctrl held: copies, and ends the countdown without emptying the clipboard.
    QTest::mouseClick(button, Qt::LeftButton, Qt::ControlModifier);
    QCOMPARE(ClipText(), QStringLiteral("pw-ctrl"));
    QVERIFY(!button->TimerEnabled());
    QCOMPARE(button->text(), QString());
    QVERIFY(!button->icon().isNull());
    QTest::qWait(50);
    QCOMPARE(ClipText(), QStringLiteral("pw-ctrl"));
    QTest::mouseClick(&window, Qt::LeftButton); // let go of Ctrl
}

void TestInterceptors::copyButtonCtrlIgnoredForEditShortcut() {
    QWidget window;
    auto* button = new TSpeedButton(&window);
    connect(button, &QAbstractButton::clicked, button, [] { ClipboardSetText(QStringLiteral("pw-key"), 0); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Ctrl+C typed in an edit clicks its copy button with Ctrl still down.
    QTest::keyPress(&window, Qt::Key_Control, Qt::ControlModifier);
    QVERIFY(TSysKbd::IsCtrlPressed());
    // With Ctrl down, Click() acts as a Ctrl click and starts no countdown. Click(true) starts it
    // regardless, as the edit's Ctrl+C needs.
    button->Click();
    QVERIFY(!button->TimerEnabled());
    button->Click(true);
    QVERIFY(button->TimerEnabled());
    // Releases Ctrl so the cases that follow see it up.
    QTest::keyRelease(&window, Qt::Key_Control);
}

// Tag 1 is a plain button: the click copies, but no countdown starts and the glyph stays.
void TestInterceptors::plainButtonNeverCounts() {
    TCopyButton copy(QStringLiteral("url"));
    copy.Button.SetTag(1);
    copy.Button.Click();
    QVERIFY(!copy.Button.TimerEnabled());
    QVERIFY(!copy.Button.icon().isNull());
    QCOMPARE(ClipText(), QStringLiteral("url"));
}

// Tag 2 counts down without touching the caption or the glyph, yet still empties the clipboard at
// the end.
void TestInterceptors::tagTwoKeepsLook() {
    TCopyButton copy(QStringLiteral("pw-4"));
    copy.Button.SetTag(2);
    copy.Button.setText(QStringLiteral("Show"));
    copy.Button.Click();
    QVERIFY(copy.Button.TimerEnabled());
    QCOMPARE(copy.Button.text(), QStringLiteral("Show"));
    QVERIFY(!copy.Button.icon().isNull());
    RunDown(copy.Button);
    QCOMPARE(copy.Button.text(), QStringLiteral("Show"));
    QCOMPARE(ClipText(), QString());
}

// A length of 0 makes the button Tag 1, as in countdownLength. Setting Tag 2 by hand still starts
// a countdown, which ends at the first tick.
void TestInterceptors::tagTwoWithZeroLength() {
    SetCountdown(0);
    TCopyButton copy(QStringLiteral("pw-5"));
    QCOMPARE(copy.Button.Tag(), 1);
    copy.Button.SetTag(2);
    copy.Button.Click();
    QVERIFY(copy.Button.TimerEnabled());
    copy.Button.CountdownTick();
    QVERIFY(!copy.Button.TimerEnabled());
    QCOMPARE(ClipText(), QString());
}

// A negative length starts the countdown anyway. The first tick ends it and empties the clipboard.
void TestInterceptors::negativeLengthEndsAtFirstTick() {
    SetCountdown(-4);
    TCopyButton copy(QStringLiteral("pw-6"));
    copy.Button.Click();
    QVERIFY(copy.Button.TimerEnabled());
    copy.Button.CountdownTick();
    QVERIFY(!copy.Button.TimerEnabled());
    QCOMPARE(ClipText(), QString());
    QVERIFY(!copy.Button.icon().isNull());
}

// Group index 1 makes a toggle. The click presses it down and emits clicked(true). At zero it is
// released and clicked(false) follows, so a handler sees the release.
void TestInterceptors::toggleButtonReleasedAtZero() {
    TSpeedButton button;
    button.SetGroupIndex(1);
    button.setIcon(SomeGlyph());
    QList<bool> calls;
    connect(&button, &QAbstractButton::clicked, &button, [&](bool AChecked) { calls << AChecked; });

    ClipboardSetText(QStringLiteral("untouched"), 0);
    button.Click();
    QVERIFY(button.Down());
    QVERIFY(button.TimerEnabled());
    QCOMPARE(calls, QList<bool>{true});
    RunDown(button);
    QVERIFY(!button.Down());
    QVERIFY(!button.TimerEnabled());
    QCOMPARE(calls, (QList<bool>{true, false}));
    QCOMPARE(ClipText(), QStringLiteral("untouched"));
    QVERIFY(!button.icon().isNull());

    // Released by the user before zero: no countdown runs on.
    button.Click();
    QVERIFY(button.TimerEnabled());
    // A second click releases the button and stops the countdown with it.
    button.Click();
    QVERIFY(!button.Down());
    QVERIFY(!button.TimerEnabled());
}

void TestInterceptors::toggleButtonWithCheckableAction() {
    QWidget window;
    QAction show(SomeGlyph(), QStringLiteral("Show Password"), &window);
    show.setCheckable(true);
    int shown = 0;
    // Counts +1 on each check and -1 on each uncheck. Back at 0 after the run-down means the
    // action was unchecked and triggered once more.
    connect(&show, &QAction::triggered, &window, [&](bool AChecked) { shown += AChecked ? 1 : -1; });
    auto* button = new TSpeedButton(&window);
    button->SetGroupIndex(1);
    button->setDefaultAction(&show);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(show.isChecked());
    QVERIFY(button->Down());
    QVERIFY(button->TimerEnabled());
    QCOMPARE(shown, 1);
    RunDown(*button);
    QVERIFY(!show.isChecked());
    QVERIFY(!button->Down());
    QCOMPARE(shown, 0);
}

// Switching the timer off ends the countdown as the last tick would: clipboard emptied, glyph
// restored, caption cleared.
void TestInterceptors::timerEnabledFalseEndsAtOnce() {
    TCopyButton copy(QStringLiteral("pw-7"));
    copy.Button.Click();
    QVERIFY(copy.Button.TimerEnabled());
    copy.Button.SetTimerEnabled(false);
    QVERIFY(!copy.Button.TimerEnabled());
    QCOMPARE(ClipText(), QString());
    QVERIFY(!copy.Button.icon().isNull());
    QCOMPARE(copy.Button.text(), QString());
}

// Closing the window ends a running countdown at once and empties the clipboard. The same window
// is shown again for the second round.
void TestInterceptors::closingWindowClearsOwnText() {
    auto window = std::make_unique<QWidget>();
    auto* button = new TSpeedButton(window.get());
    connect(button, &QAbstractButton::clicked, button, [] { ClipboardSetText(QStringLiteral("pw-close"), 0); });
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    button->Click();
    QVERIFY(button->TimerEnabled());
    window->close();
    QCOMPARE(ClipText(), QString());
    QVERIFY(!button->TimerEnabled());

    // With the user's own copy on the clipboard by then, closing leaves it.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    button->Click();
    QGuiApplication::clipboard()->setText(QStringLiteral("user copy"));
    window->close();
    QCOMPARE(ClipText(), QStringLiteral("user copy"));
}

// Destroying the button mid-countdown empties the clipboard right away, with no tick.
void TestInterceptors::destroyingButtonClearsOwnText() {
    auto button = std::make_unique<TSpeedButton>();
    connect(button.get(), &QAbstractButton::clicked, button.get(),
            [] { ClipboardSetText(QStringLiteral("pw-gone"), 0); });
    button->Click();
    QCOMPARE(ClipText(), QStringLiteral("pw-gone"));
    button.reset();
    QCOMPARE(ClipText(), QString());
}

// SetSilentFocusedNode moves the current index without emitting currentChanged. A later plain
// setCurrentIndex emits once, so the selection model is not left blocked.
void TestInterceptors::silentFocusedNode() {
    QStandardItemModel model;
    model.appendRow(new QStandardItem(QStringLiteral("a")));
    model.appendRow(new QStandardItem(QStringLiteral("b")));
    QTreeView tree;
    tree.setModel(&model);
    QSignalSpy current(tree.selectionModel(), &QItemSelectionModel::currentChanged);
    SetSilentFocusedNode(tree, model.index(1, 0));
    QCOMPARE(tree.currentIndex(), model.index(1, 0));
    QCOMPARE(current.count(), 0);
    tree.setCurrentIndex(model.index(0, 0));
    QCOMPARE(current.count(), 1);
}

KVN_FORM_TEST(TestInterceptors)
#include "test_uInterceptors.moc"
