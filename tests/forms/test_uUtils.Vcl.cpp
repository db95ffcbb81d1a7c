/*
 * Tests the helper layer that gives Qt widgets Windows-style behaviour: message boxes built from
 * flag words and answered with IDOK-style results, a clipboard that marks secret text and clears
 * only its own copy after a delay, window fitting and text measuring, typing limits on edits,
 * column layouts packed into bytes in the settings file, and hooks that stand in for keyboard
 * state, file dialogs and modal loops. init points the settings path at a fresh temporary
 * directory, puts a foreign text on the clipboard and shortens the clipboard's second. cleanup
 * restores that second and removes every hook, so every test starts from the same state. A test
 * that needs a real modal box queues AnswerNextBox before the call that blocks.
 */
#include "app/uUtils.Vcl.h"

#include "core/uHelpers.h"
#include "core/uTypes.h"
#include "tests/forms/FormTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>

namespace {

using kvnform::ClipText;
using kvnform::RunTimersDue;

// The clipboard's clearing second in these tests but one.
constexpr int ShortSecondMs = 20;

// Answers the next modal message box by pressing AButton (or Escape when NoButton).
void AnswerNextBox(QMessageBox::StandardButton AButton, QString* ACaption = nullptr) {
    // The zero-delay timer only fires once the caller is inside the box's event loop. If no
    // message box is modal yet, it queues itself again and keeps doing so until one appears.
    QTimer::singleShot(0, qApp, [AButton, ACaption] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            AnswerNextBox(AButton, ACaption);
            return;
        }
        // The caption is read before clicking, because the click closes the box.
        if (ACaption) *ACaption = box->windowTitle();
        // Escape leaves the box to choose its own answer, which is the answer msgBoxAnswers checks
        // in its Escape rows.
        if (AButton == QMessageBox::NoButton)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->button(AButton)->click();
    });
}

// A tree view with ACount columns of distinct default widths.
std::unique_ptr<QTreeView> MakeTree(QStandardItemModel& AModel, int ACount) {
    // Default widths of 50, 51, 52 and so on let a test tell the columns apart; an untouched
    // column 1 keeps 51 in the later checks.
    AModel.setColumnCount(ACount);
    auto tree = std::make_unique<QTreeView>();
    tree->setModel(&AModel);
    // Without this the last section would stretch to fill the view, and its width would depend on
    // the view's size instead of the value that was set.
    tree->header()->setStretchLastSection(false);
    for (int i = 0; i < ACount; ++i)
        tree->header()->resizeSection(i, 50 + i);
    return tree;
}

// A snapshot of a header, one entry per logical column, so a saved layout and a loaded one can be
// compared field by field.
struct TLayout {
    QList<int> Widths;
    QList<bool> Hidden;
    QList<int> Visual;
};

TLayout LayoutOf(const QHeaderView& AHeader) {
    TLayout layout;
    for (int i = 0; i < AHeader.count(); ++i) {
        layout.Hidden << AHeader.isSectionHidden(i);
        layout.Visual << AHeader.visualIndex(i);
        // A hidden column is recorded as -1, so the comparison does not depend on the size Qt
        // reports for a hidden section.
        layout.Widths << (AHeader.isSectionHidden(i) ? -1 : AHeader.sectionSize(i));
    }
    return layout;
}

} // namespace

// Every slot runs between init and cleanup, so the settings directory, the clipboard's second and
// the hooks are the same at the start of each test.
class TestUtilsVcl : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void msgBoxLook_data();
    void msgBoxLook();
    void msgBoxAnswers_data();
    void msgBoxAnswers();
    void msgBoxShowsTextAsPlainText();
    void msgBoxHookTakesEveryBox();
    void msgBoxFromWorkerThread();
    void msgBoxToLogAnswersAsDismissed_data();
    void msgBoxToLogAnswersAsDismissed();
    void showMsgCaptions_data();
    void showMsgCaptions();
    void showMsgTranslatedCaption();

    void clipboardPlacesTextWithSecretHint();
    void clipboardWithoutTimeoutKeepsText();
    void clipboardTimedClear();
    void clipboardTimedClearSparesUserCopy();
    void clipboardTimedClearSparesLaterOwnCopy();
    void clipboardFromWorkerThread();
    void clipboardClearOwn();

    void fitFormToMonitor_data();
    void fitFormToMonitor();
    void textFitWidth();
    void editContextMenu();
    void typingLimitCut_data();
    void typingLimitCut();
    void typingLimitOnEdits();

    void treeColumnsValueBytes();
    void treeColumnsRoundTrip();
    void treeColumnsIgnoreWrongSize();
    void treeColumnsSkipZeroWidth();
    void listViewColumnsRoundTrip();
    void columnsWithoutSettingsPath();

    void modifiersHook();
    void fileDialogHook();
    void modalHookAnswersTheDialog();

private:
    // Owns the directory PrgUSetPath points into; resetting it in cleanup deletes the directory
    // together with any settings file a test wrote there.
    std::unique_ptr<QTemporaryDir> FDir;
    TMsgBoxHook FSavedHook;
};

void TestUtilsVcl::init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    // The trailing slash is needed because the settings file's path is PrgUSetPath followed
    // directly by PrgSetIni, as treeColumnsRoundTrip builds it.
    PrgUSetPath = FDir->path() + QStringLiteral("/");
    PrgSetIni = QStringLiteral("Settings.ini");
    // With the install path and language cleared, ShowMsg captions come out in English unless a
    // test sets up a language file.
    PrgInstPath.clear();
    PrgLanguage.clear();
    // This text goes straight through Qt, not ClipboardSetText, so clipboardClearOwn has a text
    // that is not the program's own.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // The clipboard's second becomes 20 ms, so a clear that ClipboardSetText schedules for 1
    // second happens after about 20 ms.
    SetClipboardSecondMs(ShortSecondMs);
}

void TestUtilsVcl::cleanup() {
    // The real length is restored so that nothing outside these tests runs with the shortened
    // second.
    SetClipboardSecondMs(1000);
    SetMsgBoxHook(nullptr);
    SetModifiersHook(nullptr);
    SetFileDialogHook(nullptr);
    SetModalHook(nullptr);
    PrgUSetPath.clear();
    PrgInstPath.clear();
    FDir.reset();
}

// --- message boxes ---

void TestUtilsVcl::msgBoxLook_data() {
    // Each flag word combines an icon part and a buttons part, as the row names say.
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("defaultButton");

    QTest::newRow("0x10 error OK") << 0x10 << int(QMessageBox::Critical) << int(QMessageBox::Ok)
                                   << int(QMessageBox::Ok);
    QTest::newRow("0x14 error Yes No") << 0x14 << int(QMessageBox::Critical) << int(QMessageBox::Yes | QMessageBox::No)
                                       << int(QMessageBox::Yes);
    QTest::newRow("0x30 warning OK") << 0x30 << int(QMessageBox::Warning) << int(QMessageBox::Ok)
                                     << int(QMessageBox::Ok);
    QTest::newRow("0x33 warning Yes No Cancel")
        << 0x33 << int(QMessageBox::Warning) << int(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)
        << int(QMessageBox::Yes);
    QTest::newRow("0x34 warning Yes No") << 0x34 << int(QMessageBox::Warning) << int(QMessageBox::Yes | QMessageBox::No)
                                         << int(QMessageBox::Yes);
    QTest::newRow("0x40 information OK") << 0x40 << int(QMessageBox::Information) << int(QMessageBox::Ok)
                                         << int(QMessageBox::Ok);
    // Zero flags give a box with no icon and a single OK button.
    QTest::newRow("0 plain OK") << 0 << int(QMessageBox::NoIcon) << int(QMessageBox::Ok) << int(QMessageBox::Ok);
    // Adding 0x100 to the 0x34 warning Yes/No word moves the default to the second button, No.
    QTest::newRow("0x134 second button default")
        << 0x134 << int(QMessageBox::Warning) << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::No);
}

void TestUtilsVcl::msgBoxLook() {
    QFETCH(int, flags);
    QFETCH(int, icon);
    QFETCH(int, buttons);
    QFETCH(int, defaultButton);
    // The box is only inspected here and never run, so no answer has to be queued.
    std::unique_ptr<QMessageBox> box = CreateMsgBox(QStringLiteral("text"), QStringLiteral("caption"), flags);
    QCOMPARE(int(box->icon()), icon);
    QCOMPARE(int(box->standardButtons()), buttons);
    // The defaults are compared as button pointers, so the test fails if no button of that kind
    // exists.
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::StandardButton(defaultButton)));
    QCOMPARE(box->windowTitle(), QStringLiteral("caption"));
    QCOMPARE(box->text(), QStringLiteral("text"));
}

void TestUtilsVcl::msgBoxAnswers_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("result");

    // The Escape rows expect the box's dismiss answer: OK on an OK box, No on a Yes/No box, and
    // Cancel whenever Cancel is present.
    QTest::newRow("OK") << 0x40 << int(QMessageBox::Ok) << IDOK;
    QTest::newRow("Yes") << 0x34 << int(QMessageBox::Yes) << IDYES;
    QTest::newRow("No") << 0x14 << int(QMessageBox::No) << IDNO;
    QTest::newRow("Cancel") << 0x33 << int(QMessageBox::Cancel) << IDCANCEL;
    QTest::newRow("Escape on OK box") << 0x30 << int(QMessageBox::NoButton) << IDOK;
    QTest::newRow("Escape on Yes No box") << 0x34 << int(QMessageBox::NoButton) << IDNO;
    QTest::newRow("Escape on Yes No Cancel box") << 0x33 << int(QMessageBox::NoButton) << IDCANCEL;
}

void TestUtilsVcl::msgBoxAnswers() {
    QFETCH(int, flags);
    QFETCH(int, button);
    QFETCH(int, result);
    // The answer is queued before MsgBox because MsgBox blocks until the box is closed.
    AnswerNextBox(QMessageBox::StandardButton(button));
    QCOMPARE(MsgBox(QStringLiteral("Question?"), QStringLiteral("Caption"), flags), result);
}

void TestUtilsVcl::msgBoxShowsTextAsPlainText() {
    std::unique_ptr<QMessageBox> box = CreateMsgBox(QStringLiteral("<b>server</b> text"), QString(), 0x40);
    // Plain text shows text from outside the program, such as "<b>server</b>", exactly as written
    // instead of as markup.
    QCOMPARE(box->textFormat(), Qt::PlainText);
}

void TestUtilsVcl::msgBoxHookTakesEveryBox() {
    QString text, caption;
    int flags = -1;
    TMsgBoxHook previous = SetMsgBoxHook([&](const QString& AText, const QString& ACaption, int AFlags) {
        text = AText;
        caption = ACaption;
        flags = AFlags;
        return IDYES;
    });
    // cleanup removed the previous test's hook, so no hook is handed back here.
    QVERIFY(!previous);
    QCOMPARE(MsgBox(QStringLiteral("Delete?"), QStringLiteral("KVN"), 0x34), IDYES);
    QCOMPARE(text, QStringLiteral("Delete?"));
    QCOMPARE(caption, QStringLiteral("KVN"));
    QCOMPARE(flags, 0x34);
    // While a hook is installed, MsgBox returns the hook's answer and puts no dialog on screen.
    QVERIFY(!QApplication::activeModalWidget());

    // Installing another hook hands back this one; an empty hook brings the dialogs back.
    TMsgBoxHook mine = SetMsgBoxHook(nullptr);
    QVERIFY(mine);
    // The hook handed back by SetMsgBoxHook is still callable and gives the same answer.
    QCOMPARE(mine(QStringLiteral("x"), QString(), 0), IDYES);
    AnswerNextBox(QMessageBox::No);
    QCOMPARE(MsgBox(QStringLiteral("Delete?"), QString(), 0x34), IDNO);
}

void TestUtilsVcl::msgBoxFromWorkerThread() {
    QString caption;
    AnswerNextBox(QMessageBox::Yes, &caption);
    int result = 0;
    // MsgBox is called from a thread other than the GUI thread; the box still becomes the GUI
    // thread's active modal widget, where the queued answer finds it.
    QThread* worker =
        QThread::create([&] { result = MsgBox(QStringLiteral("From worker"), QStringLiteral("W"), 0x34); });
    // The QThread is deleted after it finishes, so the test does not have to wait for it.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    // QTRY keeps the event loop running while it polls, which lets the queued answer's timer fire.
    QTRY_COMPARE_WITH_TIMEOUT(result, IDYES, 5000);
    QCOMPARE(caption, QStringLiteral("W"));
}

void TestUtilsVcl::msgBoxToLogAnswersAsDismissed_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("result");
    QTest::newRow("error OK") << 0x10 << IDOK;
    QTest::newRow("error Yes No") << 0x14 << IDNO;
    QTest::newRow("warning Yes No Cancel") << 0x33 << IDCANCEL;
    QTest::newRow("warning Yes No") << 0x34 << IDNO;
    QTest::newRow("information") << 0x40 << IDOK;
}

void TestUtilsVcl::msgBoxToLogAnswersAsDismissed() {
    QFETCH(int, flags);
    QFETCH(int, result);
    // MsgBoxDismissResult gives, for each row, the same answer that pressing Escape gives in
    // msgBoxAnswers.
    QCOMPARE(MsgBoxDismissResult(flags), result);
    // Used as the hook, MsgBoxToLog answers every box with its dismiss result and puts nothing on
    // screen.
    SetMsgBoxHook(MsgBoxToLog);
    QCOMPARE(MsgBox(QStringLiteral("Unattended box"), QStringLiteral("Batch"), flags), result);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestUtilsVcl::showMsgCaptions_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("caption");
    QTest::newRow("0x34 warning") << 0x34 << QStringLiteral("Warning");
    QTest::newRow("0x33 warning") << 0x33 << QStringLiteral("Warning");
    QTest::newRow("0x30 warning") << 0x30 << QStringLiteral("Warning");
    QTest::newRow("0x14 error") << 0x14 << QStringLiteral("Error");
    QTest::newRow("0x10 error") << 0x10 << QStringLiteral("Error");
    // Information boxes and plain boxes get an empty caption; only the warning and error words get
    // a caption.
    QTest::newRow("0x40 notice") << 0x40 << QString();
    QTest::newRow("0 notice") << 0 << QString();
}

void TestUtilsVcl::showMsgCaptions() {
    QFETCH(int, flags);
    QFETCH(QString, caption);
    // The "unset" start value tells an empty caption that was passed to the hook apart from a hook
    // that was never called.
    QString seen = QStringLiteral("unset");
    int seenFlags = -1;
    SetMsgBoxHook([&](const QString&, const QString& ACaption, int AFlags) {
        seen = ACaption;
        seenFlags = AFlags;
        return IDOK;
    });
    QCOMPARE(ShowMsg(QStringLiteral("text"), flags), IDOK);
    QCOMPARE(seen, caption);
    QCOMPARE(seenFlags, flags);
}

void TestUtilsVcl::showMsgTranslatedCaption() {
    PrgInstPath = FDir->path() + QStringLiteral("/");
    PrgLanguage = QStringLiteral("Deutsch");
    QVERIFY(QDir(FDir->path()).mkpath(QStringLiteral("Languages")));
    QFile lng(PrgInstPath + QStringLiteral("Languages/Deutsch.lng"));
    QVERIFY(lng.open(QIODevice::WriteOnly));
    // The language file is looked up as PrgInstPath + "Languages/" + PrgLanguage + ".lng", and
    // ShowMsg reads the caption from its [Global] section.
    lng.write("[Global]\nsWarning=Warnung\n");
    lng.close();

    QString seen;
    SetMsgBoxHook([&](const QString&, const QString& ACaption, int) {
        seen = ACaption;
        return IDOK;
    });
    ShowMsg(QStringLiteral("text"), 0x34);
    QCOMPARE(seen, QStringLiteral("Warnung"));
    // A language file without the key gives the English caption.
    ShowMsg(QStringLiteral("text"), 0x10);
    QCOMPARE(seen, QStringLiteral("Error"));
}

// --- clipboard ---

void TestUtilsVcl::clipboardPlacesTextWithSecretHint() {
    // A timeout of 0 schedules no clearing, and by default the text is marked as secret.
    QVERIFY(ClipboardSetText(QStringLiteral("p4ssw0rd"), 0));
    QCOMPARE(ClipText(), QStringLiteral("p4ssw0rd"));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    QCOMPARE(data->data(QString::fromLatin1(ClipboardSecretFormat)), QByteArray("secret"));
    // The serial of the last copy is the one the clipboard still holds, which marks the text as
    // the program's own.
    QVERIFY(ClipboardHolds(ClipboardLastSerial()));

    // The third argument false leaves out the secret mark, so the clipboard carries plain text
    // only.
    QVERIFY(ClipboardSetText(QStringLiteral("https://example.org"), 0, false));
    QCOMPARE(ClipText(), QStringLiteral("https://example.org"));
    QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasFormat(QString::fromLatin1(ClipboardSecretFormat)));
}

void TestUtilsVcl::clipboardWithoutTimeoutKeepsText() {
    QVERIFY(ClipboardSetText(QStringLiteral("kept"), 0));
    // Three shortened seconds (60 ms) pass and the text is still there, because nothing was
    // scheduled.
    QVERIFY(RunTimersDue(3 * ShortSecondMs));
    QCOMPARE(ClipText(), QStringLiteral("kept"));
}

// The one test of the clearing at its real length.
void TestUtilsVcl::clipboardTimedClear() {
    // This test uses the real 1000 ms second; the check below allows 100 ms of timer slack for the
    // 1 second clear.
    SetClipboardSecondMs(1000);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(ClipboardSetText(QStringLiteral("ssh secret"), 1));
    QCOMPARE(ClipText(), QStringLiteral("ssh secret"));
    QTRY_COMPARE_WITH_TIMEOUT(ClipText(), QString(), 30000);
    QVERIFY2(clock.elapsed() >= 900, "cleared too early");
}

void TestUtilsVcl::clipboardTimedClearSparesUserCopy() {
    QVERIFY(ClipboardSetText(QStringLiteral("ssh secret"), 1));
    // The user copies something else before the time is up.
    QGuiApplication::clipboard()->setText(QStringLiteral("user text"));
    // The clear is already due after 40 ms, but it leaves the user's text in place, because the
    // timed clear only removes the copy it made.
    QVERIFY(RunTimersDue(2 * ShortSecondMs));
    QCOMPARE(ClipText(), QStringLiteral("user text"));
}

void TestUtilsVcl::clipboardTimedClearSparesLaterOwnCopy() {
    QVERIFY(ClipboardSetText(QStringLiteral("first"), 1));
    const uint64_t first = ClipboardLastSerial();
    // Each copy gets a higher serial, so the first copy's timer sees that the clipboard holds a
    // different serial and leaves "second" in place.
    QVERIFY(ClipboardSetText(QStringLiteral("second"), 0));
    QVERIFY(ClipboardLastSerial() > first);
    QVERIFY(!ClipboardHolds(first));
    QVERIFY(RunTimersDue(2 * ShortSecondMs));
    QCOMPARE(ClipText(), QStringLiteral("second"));
}

void TestUtilsVcl::clipboardFromWorkerThread() {
    bool result = false;
    QThread* worker = QThread::create([&] { result = ClipboardSetText(QStringLiteral("from worker"), 0); });
    worker->start();
    QVERIFY(worker->wait(5000));
    delete worker;
    QVERIFY(result);
    // ClipboardSetText can return true before the text is on the clipboard, so the check polls.
    QTRY_COMPARE_WITH_TIMEOUT(ClipText(), QStringLiteral("from worker"), 3000);
}

void TestUtilsVcl::clipboardClearOwn() {
    QVERIFY(!ClipboardClearOwn()); // "before" was not ours
    QCOMPARE(ClipText(), QStringLiteral("before"));
    QVERIFY(ClipboardSetText(QStringLiteral("ours"), 0));
    // When the clipboard holds the program's own copy, ClipboardClearOwn empties it and returns
    // true.
    QVERIFY(ClipboardClearOwn());
    QCOMPARE(ClipText(), QString());
}

// --- forms and controls ---

void TestUtilsVcl::fitFormToMonitor_data() {
    QTest::addColumn<QRect>("start"); // relative to the work area's top-left corner
    QTest::addColumn<QPoint>("expected");
    // Negative expected values: flush with the area's right or bottom edge.
    QTest::newRow("inside stays") << QRect(10, 20, 200, 100) << QPoint(10, 20);
    // An x of -1 places the form half past the right edge: with an area 1920 wide and w = 200, x =
    // 1920 - 100 = 1820.
    QTest::newRow("past the right and bottom") << QRect(-1, -1, 200, 100) << QPoint(-200, -100);
    QTest::newRow("before the left and top") << QRect(-300, -400, 200, 100) << QPoint(0, 0);
    // A size of -2 makes the form 100 pixels larger than the area in each direction; such a form
    // is moved to the top-left corner and keeps its size.
    QTest::newRow("larger than the area") << QRect(50, 50, -2, -2) << QPoint(0, 0);
}

void TestUtilsVcl::fitFormToMonitor() {
    QFETCH(QRect, start);
    QFETCH(QPoint, expected);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(area.width() > 400 && area.height() > 300);
    // -1 as x/y: beyond the right/bottom edge; -2 as size: larger than the area.
    int w = start.width() == -2 ? area.width() + 100 : start.width();
    int h = start.height() == -2 ? area.height() + 100 : start.height();
    int x = start.x() == -1 ? area.width() - w / 2 : start.x();
    int y = start.y() == -1 ? area.height() - h / 2 : start.y();
    QWidget form;
    form.resize(w, h);
    form.move(area.x() + x, area.y() + y);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Some window managers reposition a window when it is first shown, so the form is moved again
    // once it is exposed.
    form.move(area.x() + x, area.y() + y);
    // The window frame counts: measure from its outer edges.
    const QSize frame = form.frameGeometry().size();
    QPoint want = expected;
    // The -200 and -100 markers mean flush with the right and bottom edges: with an area 1920 wide
    // and a frame 210 wide, the expected x is 1710.
    if (expected.x() == -200) want.setX(area.width() - frame.width());
    if (expected.y() == -100) want.setY(area.height() - frame.height());
    FitFormToMonitor(&form);
    QCOMPARE(form.frameGeometry().topLeft(), area.topLeft() + want);
    // FitFormToMonitor only moves the form; it never resizes it.
    QCOMPARE(form.size(), QSize(w, h));
}

void TestUtilsVcl::textFitWidth() {
    QCheckBox check(QStringLiteral("Remember me"));
    check.resize(150, 21);
    // The fitted width is the text's advance plus the widget's height, 21 here, which stands for
    // the room taken by the check mark.
    QCOMPARE(TextFitWidth(&check), check.fontMetrics().horizontalAdvance(QStringLiteral("Remember me")) + 21);

    // The mnemonic marker takes no room; a doubled one is a shown "&".
    QRadioButton radio(QStringLiteral("&Save && close"));
    radio.resize(150, 17);
    QCOMPARE(TextFitWidth(&radio), radio.fontMetrics().horizontalAdvance(QStringLiteral("Save & close")) + 17);
    // A null widget measures 0.
    QCOMPARE(TextFitWidth(static_cast<QCheckBox*>(nullptr)), 0);
}

void TestUtilsVcl::editContextMenu() {
    QLineEdit edit(QStringLiteral("http://host/?u=X"));
    // This selects the final "X", at index 15 of the 16 characters.
    edit.setSelection(15, 1);
    const TMenuItems items{{QStringLiteral("{LOGIN}"), QStringLiteral("{LOGIN}")},
                           {QStringLiteral("{PASSWORD}"), QStringLiteral("{PASSWORD}")}};
    std::unique_ptr<QMenu> menu(CreateEditContextMenu(&edit, items));
    QVERIFY(menu);
    QAction* login = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("{LOGIN}")) login = a;
    QVERIFY(login);
    QVERIFY(login->isEnabled());
    // The item's value replaces the selection in the edit.
    login->trigger();
    QCOMPARE(edit.text(), QStringLiteral("http://host/?u={LOGIN}"));

    // On a read-only edit the insert items are still in the menu, but disabled.
    edit.setReadOnly(true);
    menu.reset(CreateEditContextMenu(&edit, items));
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("{PASSWORD}")) QVERIFY(!a->isEnabled());

    QWidget notAnEdit;
    // Widgets other than text edits get no menu; null is returned.
    QVERIFY(!CreateEditContextMenu(&notAnEdit, items));
}

void TestUtilsVcl::typingLimitCut_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after"); // what the edit would show without a limit
    QTest::addColumn<int>("caret");     // after the inserted text
    QTest::addColumn<QString>("kept");
    QTest::addColumn<int>("keptCaret");

    // With a limit of 10, only the inserted part is cut. In "paste at the end", 10 characters go
    // into "ab", there is room for 8, and the caret moves from 12 to 10.
    const QString ten = QStringLiteral("0123456789");
    QTest::newRow("within the limit") << QStringLiteral("abc") << QStringLiteral("abcd") << 4 << QStringLiteral("abcd") << 4;
    QTest::newRow("typed past it") << ten << ten + QLatin1Char('x') << 11 << ten << 11;
    QTest::newRow("paste at the end") << QStringLiteral("ab") << QStringLiteral("abXYZWVUTSRQ") << 12
                                      << QStringLiteral("abXYZWVUTS") << 10;
    QTest::newRow("paste in the middle") << QStringLiteral("ab") << QStringLiteral("aXYZWVUTSRQb") << 11
                                         << QStringLiteral("aXYZWVUTSb") << 9;
    // "12345678" replaced by "XYZWVUQRSTU".
    QTest::newRow("paste over a selection") << ten << QStringLiteral("0XYZWVUQRSTU9") << 12
                                            << QStringLiteral("0XYZWVUQR9") << 9;
    // The inserted span is found from the caret and the change in length, not by comparing
    // letters. Here it is [1, 11); 2 of its characters are cut, so the caret moves from 11 to 9.
    QTest::newRow("same letters around") << QStringLiteral("aa") << QString(12, QLatin1Char('a')) << 11
                                         << QString(10, QLatin1Char('a')) << 9;
    // A change that does not make an over-long value longer is kept, even though the result is
    // still over the limit.
    QTest::newRow("shortening a long value") << ten + ten << ten + QStringLiteral("x") << 11 << ten + QStringLiteral("x")
                                             << 11;
    // A value that is already over the limit may not grow, so the whole insertion is dropped.
    QTest::newRow("growing a long value") << ten + QLatin1Char('!') << ten + QStringLiteral("!?") << 12
                                          << ten + QLatin1Char('!') << 12;
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E"); // two UTF-16 units
    // There is room for only one unit, and taking it would split the pair, so the whole character
    // is dropped.
    QTest::newRow("never half a surrogate pair") << QStringLiteral("012345678") << QStringLiteral("012345678") + clef
                                                 << 11 << QStringLiteral("012345678") << 11;
}

void TestUtilsVcl::typingLimitCut() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, caret);
    QFETCH(QString, kept);
    QFETCH(int, keptCaret);
    // The limit is 10, and the caret is passed by reference and moved to the end of the part that
    // was kept.
    QCOMPARE(CutToTypingLimit(before, after, 10, caret), kept);
    QCOMPARE(caret, keptCaret);
}

void TestUtilsVcl::typingLimitOnEdits() {
    // A value the program sets is whole; typing and pasting stop at the limit, and the signals carry what shows.
    QLineEdit edit;
    SetTypingLimit(&edit, 10);
    QStringList edited;
    connect(&edit, &QLineEdit::textEdited, &edit, [&](const QString& AText) { edited << AText; });
    // Text set by the program is not cut, even at 15 characters.
    edit.setText(QString(15, QLatin1Char('v')));
    QCOMPARE(edit.text().size(), 15);
    edit.clear();
    // The eleventh key press is dropped.
    QTest::keyClicks(&edit, QStringLiteral("abcdefghijk"));
    QCOMPARE(edit.text(), QStringLiteral("abcdefghij"));
    QCOMPARE(edited.last(), QStringLiteral("abcdefghij"));
    edit.setSelection(2, 3);
    // The three selected letters "cde" are replaced; 7 are left, so there is room for 3 of the 7
    // pasted characters, and the caret lands at 2 + 3 = 5.
    edit.insert(QStringLiteral("1234567"));
    QCOMPARE(edit.text(), QStringLiteral("ab123fghij"));
    QCOMPARE(edited.last(), QStringLiteral("ab123fghij"));
    QCOMPARE(edit.cursorPosition(), 5);
    // The limit still holds after a cut paste.
    QTest::keyClick(&edit, Qt::Key_Z);
    QCOMPARE(edit.text(), QStringLiteral("ab123fghij"));

    QPlainTextEdit memo;
    bool loading = true;
    // While the third argument returns true, no limit is applied, so the 12 characters loaded here
    // stay whole.
    SetTypingLimit(&memo, 10, [&] { return loading; });
    memo.setPlainText(QString(12, QLatin1Char('m')));
    QCOMPARE(memo.toPlainText().size(), 12);
    loading = false;
    memo.clear();
    memo.insertPlainText(QStringLiteral("line\nsecond line"));
    // "line\nsecon" is 4 + 1 + 5 = 10 units, counting the newline.
    QCOMPARE(memo.toPlainText(), QStringLiteral("line\nsecon"));
    QCOMPARE(memo.textCursor().position(), 10);
}

// --- column layouts ---

void TestUtilsVcl::treeColumnsValueBytes() {
    QStandardItemModel model;
    auto tree = MakeTree(model, 3);
    QHeaderView* header = tree->header();
    header->resizeSection(0, 300);
    header->resizeSection(1, 0x1234);
    header->hideSection(2);
    header->moveSection(0, 2); // visual order: 1, 2, 0
    // The expected bytes fix the stored format, one group per column as the literal is split; a
    // list view's value differs from a tree's, as the second check shows.
    QCOMPARE(TreeColumnsValue(*header), QByteArray::fromHex("02012c01"
                                                            "00013412"
                                                            "01003400"));
    // Reading the width of a hidden column leaves it hidden.
    QVERIFY(header->isSectionHidden(2));
    QCOMPARE(ListViewColumnsValue(*header), QByteArray::fromHex("00012c01"
                                                                "01013412"
                                                                "02013400"));
}

void TestUtilsVcl::treeColumnsRoundTrip() {
    QStandardItemModel model;
    auto tree = MakeTree(model, 4);
    QHeaderView* header = tree->header();
    header->resizeSection(0, 210);
    header->resizeSection(1, 90);
    header->resizeSection(2, 130);
    header->resizeSection(3, 75);
    header->hideSection(2);
    header->moveSection(header->visualIndex(3), 0);
    header->moveSection(header->visualIndex(0), 2);
    const TLayout saved = LayoutOf(*header);
    // The layout is written under the section "Client" with the key "RecCols" in PrgUSetPath +
    // PrgSetIni.
    QVERIFY(SaveTreeColumns(*tree, QStringLiteral("Client"), QStringLiteral("RecCols")));

    QFile file(PrgUSetPath + PrgSetIni);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("RecCols="));

    QStandardItemModel model2;
    auto fresh = MakeTree(model2, 4);
    QVERIFY(LoadTreeColumns(*fresh, QStringLiteral("Client"), QStringLiteral("RecCols")));
    const TLayout loaded = LayoutOf(*fresh->header());
    QCOMPARE(loaded.Widths, saved.Widths);
    QCOMPARE(loaded.Hidden, saved.Hidden);
    QCOMPARE(loaded.Visual, saved.Visual);
    // The hidden column's width comes back when it is shown again.
    fresh->header()->showSection(2);
    // The saved value keeps the width of a hidden column, so 130 comes back rather than MakeTree's
    // default of 52.
    QCOMPARE(fresh->header()->sectionSize(2), 130);
}

void TestUtilsVcl::treeColumnsIgnoreWrongSize() {
    QStandardItemModel model;
    auto three = MakeTree(model, 3);
    three->header()->resizeSection(0, 222);
    QVERIFY(SaveTreeColumns(*three, QStringLiteral("Client"), QStringLiteral("RecCols")));

    QStandardItemModel model4;
    auto four = MakeTree(model4, 4);
    const TLayout before = LayoutOf(*four->header());
    // A value saved from three columns is refused by a four-column header, and so is a key that is
    // missing. In both cases the load returns false and leaves the header as it was.
    QVERIFY(!LoadTreeColumns(*four, QStringLiteral("Client"), QStringLiteral("RecCols")));
    QVERIFY(!LoadListViewColumns(*four, QStringLiteral("Client"), QStringLiteral("RecCols")));
    QVERIFY(!LoadTreeColumns(*four, QStringLiteral("Client"), QStringLiteral("Missing")));
    const TLayout after = LayoutOf(*four->header());
    QCOMPARE(after.Widths, before.Widths);
    QCOMPARE(after.Visual, before.Visual);
}

void TestUtilsVcl::treeColumnsSkipZeroWidth() {
    QStandardItemModel model;
    auto tree = MakeTree(model, 3);
    // Column 1: width 0, hidden, position 2 -- must be left alone; column 2 goes to position 1.
    QVERIFY(ApplyTreeColumns(*tree->header(), QByteArray::fromHex("00015000"
                                                                  "02000000"
                                                                  "01014600")));
    QHeaderView* header = tree->header();
    QVERIFY(!header->isSectionHidden(1));
    // Column 1 keeps MakeTree's default of 51 and stays shown, while the other columns take their
    // stored widths.
    QCOMPARE(header->sectionSize(1), 51);
    QCOMPARE(header->sectionSize(0), 80);
    QCOMPARE(header->sectionSize(2), 70);
    QCOMPARE(header->visualIndex(2), 1);
}

void TestUtilsVcl::listViewColumnsRoundTrip() {
    QStandardItemModel model;
    auto list = MakeTree(model, 3);
    list->header()->resizeSection(0, 140);
    list->header()->resizeSection(2, 33);
    QVERIFY(SaveListViewColumns(*list, QStringLiteral("Client"), QStringLiteral("FilesCols")));

    QStandardItemModel model2;
    auto fresh = MakeTree(model2, 3);
    // The move comes before the load, to show that loading a list view's layout leaves column
    // positions alone.
    fresh->header()->moveSection(0, 2);
    QVERIFY(LoadListViewColumns(*fresh, QStringLiteral("Client"), QStringLiteral("FilesCols")));
    QCOMPARE(fresh->header()->sectionSize(0), 140);
    QCOMPARE(fresh->header()->sectionSize(1), 51);
    QCOMPARE(fresh->header()->sectionSize(2), 33);
    // Positions are not part of a list view's layout.
    QCOMPARE(fresh->header()->visualIndex(0), 2);

    // A stored width of 0 is applied.
    QVERIFY(ApplyListViewColumns(*fresh->header(), QByteArray::fromHex("00010000"
                                                                       "01011000"
                                                                       "02011000")));
    QCOMPARE(fresh->header()->sectionSize(0), 0);
}

void TestUtilsVcl::columnsWithoutSettingsPath() {
    // With no settings path, saving and loading both refuse, and no Settings.ini is created in the
    // working directory.
    PrgUSetPath.clear();
    QStandardItemModel model;
    auto tree = MakeTree(model, 2);
    QVERIFY(!SaveTreeColumns(*tree, QStringLiteral("Client"), QStringLiteral("RecCols")));
    QVERIFY(!LoadTreeColumns(*tree, QStringLiteral("Client"), QStringLiteral("RecCols")));
    QVERIFY(!QFile::exists(QStringLiteral("Settings.ini")));
}

// --- test seams ---

void TestUtilsVcl::modifiersHook() {
    // With no hook installed, KeyboardModifiers reports Qt's own state.
    QCOMPARE(KeyboardModifiers(), QGuiApplication::keyboardModifiers());
    Qt::KeyboardModifiers held = Qt::ControlModifier | Qt::AltModifier;
    // The hook reads held on every call, so the change below takes effect at once.
    const TModifiersHook previous = SetModifiersHook([&] { return held; });
    QVERIFY(!previous);
    QVERIFY(IsCtrlDown());
    QVERIFY(!IsShiftDown());
    QVERIFY(IsAltDown());
    held = Qt::ShiftModifier;
    QVERIFY(!IsCtrlDown());
    QVERIFY(IsShiftDown());
}

void TestUtilsVcl::fileDialogHook() {
    QList<TFileDialogCall> calls;
    QStringList answer{QStringLiteral("/tmp/a.txt"), QStringLiteral("/tmp/b.txt")};
    // The hook records each call and sets FilterIndex to 1; the chooser copies that value back
    // through the index pointer.
    SetFileDialogHook([&](TFileDialogCall& ACall) {
        calls << ACall;
        ACall.FilterIndex = 1;
        return answer;
    });
    int index = 0;
    // A single-file chooser gives one path even when the hook answers more.
    QCOMPARE(ChooseOpenFile(nullptr, QStringLiteral("Open"), QStringLiteral("/tmp"), QStringLiteral("A (*.a);;B (*.b)"),
                            &index),
             QStringLiteral("/tmp/a.txt"));
    QCOMPARE(index, 1);
    QCOMPARE(ChooseOpenFiles(nullptr, QString(), QString(), QString()), answer);
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls[0].Kind, TFileDialogKind::Open);
    QCOMPARE(calls[0].Caption, QStringLiteral("Open"));
    QCOMPARE(calls[0].Filter, QStringLiteral("A (*.a);;B (*.b)"));
    QCOMPARE(calls[1].Kind, TFileDialogKind::OpenMany);
    // Cancelled: nothing chosen and the filter index left alone.
    answer.clear();
    index = 0;
    // An empty answer means cancelled: the result is empty and index stays 0, even though the hook
    // set FilterIndex to 1, so the index is only written when a file is chosen.
    QVERIFY(ChooseSaveFile(nullptr, QString(), QStringLiteral("/tmp/x.csv"), QString(), &index).isEmpty());
    QCOMPARE(index, 0);
    QCOMPARE(calls[2].Kind, TFileDialogKind::Save);
}

void TestUtilsVcl::modalHookAnswersTheDialog() {
    QDialog dlg;
    bool wasVisible = false;
    SetModalHook([&](QDialog& ADialog) {
        wasVisible = ADialog.isVisible();
        ADialog.accept();
    });
    // ExecModal shows the dialog before calling the hook and returns the result the hook gave it.
    QCOMPARE(ExecModal(dlg), int(QDialog::Accepted));
    QVERIFY(wasVisible);
    QVERIFY(!dlg.isVisible());
    // A dialog the hook leaves open is closed as rejected.
    SetModalHook([](QDialog&) {});
    QCOMPARE(ExecModal(dlg), int(QDialog::Rejected));
    QVERIFY(!dlg.isVisible());
    // A custom result code such as 42 is returned unchanged.
    SetModalHook([](QDialog& ADialog) { ADialog.done(42); });
    QCOMPARE(ExecModal(dlg), 42);
}

KVN_FORM_TEST(TestUtilsVcl)
#include "test_uUtils.Vcl.moc"
