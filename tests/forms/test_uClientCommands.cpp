// The main window's commands that need no server: every action bound to its handler, the Options
// menu by the modifier keys, the log pane, the help pages, the desktop entry, the tray and exit, the security
// button's mouse-down, the hidden Open entry.
#include "app/uClient.h"

#include "app/uInterceptors.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uLogs.h"
#include "core/uTypes.h"
#include "model/uMsg.h"
#include "model/uPrgProcs.h"
#include "model/uPrgTypes.h"
#include "platform/CmdLine.h"
#include "tests/forms/FormTest.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <memory>

namespace {

// The handler of each action of the window. Rows of commands that come with later work name that work: they have
// no handler yet, and the work that binds one changes its row.
const QString Nothing = QStringLiteral("none");        // no handler: the command does nothing
// Every command has its handler now; a command added before its handler is listed here.
const QStringList Pending = {};

// One row per action: its object name and what BoundHandler should report for it.
struct TActionRow {
    const char* Action;
    QString Expected; // the handler's name, Nothing, or a pending Part
};

// Several actions share a handler. For example, actEditNewRecord, actEditRecord and
// actEditOpenRecord all run actEditNewFolderExecute, and both restore entries run
// actEditDeleteExecute.
const TActionRow ActionTable[] = {
    {"actFileConnect", QStringLiteral("actFileConnectExecute")},
    {"actFileDisconnect", QStringLiteral("actFileDisconnectExecute")},
    {"actFileOpen", QStringLiteral("actFileOpenExecute")},
    {"actFileClose", QStringLiteral("actFileCloseExecute")},
    {"actFileExport", QStringLiteral("actFileExportExecute")},
    {"actFileImport", QStringLiteral("actFileImportExecute")},
    {"actFileSearch", QStringLiteral("actFileSearchExecute")},
    {"actFileCheckExpiration", QStringLiteral("actFileCheckExpirationExecute")},
    {"actFileExit", QStringLiteral("actFileExitExecute")},
    {"actEditNewFolder", QStringLiteral("actEditNewFolderExecute")},
    {"actEditNewRecord", QStringLiteral("actEditNewFolderExecute")},
    {"actEditRecord", QStringLiteral("actEditNewFolderExecute")},
    {"actEditOpenRecord", QStringLiteral("actEditNewFolderExecute")},
    {"actEditDuplicate", QStringLiteral("actEditDuplicateExecute")},
    {"actEditAsFolder", QStringLiteral("actEditAsFolderExecute")},
    {"actEditAsRecord", QStringLiteral("actEditAsRecordExecute")},
    {"actEditCopy", QStringLiteral("actEditCopyExecute")},
    {"actEditMove", QStringLiteral("actEditCopyExecute")},
    {"actEditRestore", QStringLiteral("actEditDeleteExecute")},
    {"actEditRestoreErased", QStringLiteral("actEditDeleteExecute")},
    {"actEditDelete", QStringLiteral("actEditDeleteExecute")},
    {"actEditSecurity", QStringLiteral("actEditSecurityExecute")},
    {"actEditCopyName", QStringLiteral("actEditCopyNameExecute")},
    {"actEditCopyLogin", QStringLiteral("actEditCopyLoginExecute")},
    {"actEditCopyPassword", QStringLiteral("actEditCopyPasswordExecute")},
    {"actEditCopyUrl", QStringLiteral("actEditCopyUrlExecute")},
    {"actEditCopySSH", QStringLiteral("actEditCopySSHExecute")},
    {"actEditCopyProgram", QStringLiteral("actEditCopyProgramExecute")},
    {"actEditCopyFolder", QStringLiteral("actEditCopyFolderExecute")},
    {"actEditCopyAdditional", QStringLiteral("actEditCopyAdditionalExecute")},
    {"actEditCopyCustom1", QStringLiteral("actEditCopyCustom1Execute")},
    {"actEditCopyCustom2", QStringLiteral("actEditCopyCustom2Execute")},
    {"actEditShowPassword", QStringLiteral("actEditShowPasswordExecute")},
    {"actEditOpenUrl", QStringLiteral("actEditOpenUrlExecute")},
    {"actEditOpenSSH", QStringLiteral("actEditOpenSSHExecute")},
    {"actEditOpenProgram", QStringLiteral("actEditOpenProgramExecute")},
    {"actEditOpenFolder", QStringLiteral("actEditOpenFolderExecute")},
    {"actEditAddFile", Nothing},
    {"actEditDeleteFile", Nothing},
    {"actViewStandardButtons", QStringLiteral("actViewStandardButtonsExecute")},
    {"actViewSearchButton", QStringLiteral("actViewSearchButtonExecute")},
    {"actViewDetailsButton", QStringLiteral("actViewDetailsButtonExecute")},
    {"actViewAddressBar", Nothing},
    {"actViewLargeIcons", QStringLiteral("actViewLargeIconsExecute")},
    {"actViewStatusBar", QStringLiteral("actViewStatusBarExecute")},
    {"actViewCompact", QStringLiteral("actViewCompactExecute")},
    {"actViewDetails", QStringLiteral("actViewDetailsExecute")},
    {"actViewRefresh", QStringLiteral("actViewRefreshExecute")},
    {"actOptionsPassGen", QStringLiteral("actOptionsPassGenExecute")},
    {"actOptionsSettings", QStringLiteral("actOptionsSettingsExecute")},
    {"actOptionsRestoreFolder", QStringLiteral("actOptionsRestoreFolderExecute")},
    {"actOptionsHide", QStringLiteral("actOptionsHideExecute")},
    {"actOptionsDeleted", QStringLiteral("actOptionsDeletedExecute")},
    {"actOptionsAdmin", QStringLiteral("actOptionsAdminExecute")},
    {"actHelpHelp", QStringLiteral("actHelpHelpExecute")},
    {"actHelpCheckUpdates", QStringLiteral("actHelpCheckUpdatesExecute")},
    {"actHelpAbout", QStringLiteral("actHelpAboutExecute")},
    {"actBookmarksAdd", Nothing},
    {"actBookmarksEdit", Nothing},
    {"actBookmarksEmpty", Nothing},
    {"actFolderUp_", Nothing},
    // Plain menu entries.
    {"mnOptionsDesktopFile", QStringLiteral("mnOptionsDesktopFileClick")},
    {"mnOptionsDebugEnable", QStringLiteral("mnOptionsDebugEnableClick")},
    {"mnOptionsDebugMessage", QStringLiteral("mnOptionsDebugMessageClick")},
    {"mnViewDetailsColumns", Nothing}, // the disabled heading "Columns:"
    {"mnViewDetailsColName", Nothing}, // disabled, always checked
    {"mnViewDetailsColCreated", QStringLiteral("mnViewDetailsColCreatedClick")},
    {"mnViewDetailsColEdited", QStringLiteral("mnViewDetailsColEditedClick")},
    {"mnViewDetailsColExpires", QStringLiteral("mnViewDetailsColExpiresClick")},
    // The paste menu, which nothing opens.
    {"mnPasteLogin", QStringLiteral("mnPasteLoginClick")},
    {"mnPastePassword", QStringLiteral("mnPastePasswordClick")},
    {"mnPasteUrl", QStringLiteral("mnPasteUrlClick")},
    {"mnPasteAutoType", Nothing},
    {"mnPasteCancel", Nothing},
};

// Every action a user can reach: the menus (hidden ones too), the record pop-up, the toolbar and the buttons of
// the details panel.
QList<QAction*> ReachableActions(TFormMain& AForm) {
    QList<QAction*> found;
    // Recursive through submenus, so it needs std::function rather than a plain lambda. Separators
    // are skipped, an entry that opens a submenu is walked instead of listed, and contains keeps
    // each action once.
    std::function<void(QMenu*)> walk = [&](QMenu* AMenu) {
        for (QAction* a : AMenu->actions()) {
            if (a->isSeparator()) continue;
            if (a->menu())
                walk(a->menu());
            else if (!found.contains(a))
                found << a;
        }
    };
    // Only the menus of the menu bar are walked; a bar entry without a menu is not collected.
    for (QAction* a : AForm.MainMenu->actions())
        if (a->menu()) walk(a->menu());
    // The record pop-up is walked too, then the default action of every tool button, which covers
    // the toolbar and the details panel buttons.
    walk(AForm.popRecords);
    for (QToolButton* b : AForm.findChildren<QToolButton*>())
        if (QAction* a = b->defaultAction(); a && !found.contains(a)) found << a;
    return found;
}

using kvnform::ReadFile;

// Writes AText over the file and, when APermissions is not empty, sets them. Returns false if the
// file cannot be opened or the permissions cannot be set.
bool WriteFile(const QString& AFileName, const QByteArray& AText, QFile::Permissions APermissions = {}) {
    QFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    file.write(AText);
    file.close();
    return APermissions == QFile::Permissions() || file.setPermissions(APermissions);
}

// The pane's text as lines.
QStringList PaneLines(const TFormMain& AForm) {
    // Split on newlines, so a pane holding a and b on two lines gives {a, b}.
    return AForm.memLogs->toPlainText().split(QLatin1Char('\n'));
}

} // namespace

class TestClientCommands : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyActionIsBound();
    void boundActionsRunTheirHandlers();

    void optionsMenuVisibility_data();
    void optionsMenuVisibility();
    void adminEntryFollowsTheAdminProgram_data();
    void adminEntryFollowsTheAdminProgram();

    void logPaneAppendsAndKeepsItsPlace();
    void logPaneFoldsTimestamps();
    void logPaneIsBounded();
    void logPaneClearStaysCleared();
    void logPaneCopy();

    void helpPagesOpenInTheBrowser();
    void desktopEntryForTheUser();
    void hiddenOpenRunsTheChooser();
    void exitHidesTheTrayIcon();
    void minimizeToTheTray();
    void securityButtonMouseDown();
    void refreshWithoutSessionSendsNothing();

private:
    std::unique_ptr<kvnform::TSettingsDir> FDir;
    TMsgBoxHook FOldBoxHook;
    TModifiersHook FOldModifiers;
    // Returned by the modifiers hook in place of the keys held, so a test chooses the keys the
    // window sees by setting this.
    Qt::KeyboardModifiers FModifiers;
    // The text of every message box, in order. Each box is answered IDOK without showing.
    QList<QString> FBoxes;
    QByteArray FOldPath;
    QByteArray FOldHome;
};

void TestClientCommands::init() {
    FDir = std::make_unique<kvnform::TSettingsDir>();
    QVERIFY(FDir->Ready());
    // Name and version are fixed, so the help and update addresses can be compared literally.
    PrgName = QStringLiteral("Korvane");
    PrgVersion = QStringLiteral("7.0.0.62");
    SetCommandLine(QStringList{QStringLiteral("KVNClient")});
    Dbg = false;
    FBoxes.clear();
    // Every box is recorded and answered IDOK, so no test stops on one. The old hook is kept for
    // cleanup.
    FOldBoxHook = SetMsgBoxHook([this](const QString& AText, const QString&, int) {
        FBoxes << AText;
        return IDOK;
    });
    FModifiers = Qt::NoModifier;
    FOldModifiers = SetModifiersHook([this] { return FModifiers; });
    FOldPath = qgetenv("PATH");
    FOldHome = qgetenv("HOME");
    // Paired with Logs_Finalize in cleanup, so every test runs between one start and one end of
    // the logs.
    Logs_Initialize();
}

void TestClientCommands::cleanup() {
    Logs_Finalize();
    SetMsgBoxHook(FOldBoxHook);
    SetModifiersHook(FOldModifiers);
    // Hooks and paths that some tests set are reset here, also when a test ended early on a failed
    // check.
    SetFileDialogHook(nullptr);
    SetDesktopTestPaths(QString(), QString(), QString());
    qputenv("PATH", FOldPath);
    qputenv("HOME", FOldHome);
    Dbg = false;
    FDir.reset();
}

// --- the action list ---

void TestClientCommands::everyActionIsBound() {
    TFormMain form;
    QStringList known;
    // First pass: every row names an existing action whose bound handler fits the row's
    // expectation.
    for (const TActionRow& row : ActionTable) {
        const QString name = QLatin1String(row.Action);
        known << name;
        auto* action = form.findChild<QAction*>(name);
        QVERIFY2(action != nullptr, qPrintable(name + QStringLiteral(": no such action")));
        const QString handler = TFormMain::BoundHandler(action);
        // A Nothing row must have no handler. A pending row fails once a handler is bound and asks
        // for the handler's name. Any other row must match BoundHandler exactly.
        if (row.Expected == Nothing) {
            QVERIFY2(handler.isEmpty(),
                     qPrintable(name + QStringLiteral(" has a handler where none is expected: ") + handler));
        } else if (Pending.contains(row.Expected)) {
            QVERIFY2(handler.isEmpty(), qPrintable(name + QStringLiteral(" is bound now (") + handler +
                                                   QStringLiteral("): remove its row of ") + row.Expected +
                                                   QStringLiteral(" and name its handler")));
        } else {
            QCOMPARE(handler, row.Expected);
        }
    }
    // Every command of the window is in the table, and every entry a user can reach is one of them.
    for (QAction* a : form.findChildren<QAction*>()) {
        const QString name = a->objectName();
        if (!name.startsWith(QStringLiteral("act")) && !name.startsWith(QStringLiteral("mn"))) continue;
        if (a->menu()) continue;
        QVERIFY2(known.contains(name), qPrintable(name + QStringLiteral(" is missing from the action table")));
    }
    // Third pass: entries reachable from the menus, the pop-up or the tool buttons must also have
    // rows, which catches actions named outside the act and mn scheme.
    for (QAction* a : ReachableActions(form)) {
        QVERIFY2(known.contains(a->objectName()),
                 qPrintable(QStringLiteral("a reachable entry outside the action table: \"") + a->text() +
                            QStringLiteral("\" (") + a->objectName() + QLatin1Char(')')));
    }
}

void TestClientCommands::boundActionsRunTheirHandlers() {
    TFormMain form;
    // Settings are loaded first, so the toggles start from the loaded state.
    form.LoadSettings();
    // A toggle: the handler applies the new state.
    const bool shown = !form.StatusBar->isHidden();
    form.actViewStatusBar->trigger();
    QCOMPARE(!form.StatusBar->isHidden(), !shown);
    // The debug entry shows the log pane.
    form.mnOptionsDebugEnable->trigger();
    QVERIFY(Dbg);
    QVERIFY(!form.pnlLogs->isHidden());
    // Run Test without a server: the engine's box, then the command's own.
    form.Engine().ConnectAttempts = 1;
    form.Engine().ConnectTimeout = 200;
    form.Engine().RetryPauseMs = 0;
    Host.SetValue(QStringLiteral("127.0.0.1"));
    PrgPort = 1; // nothing listens there
    FBoxes.clear();
    form.mnOptionsDebugMessage->trigger();
    // Host and port are put back right after the trigger, before any check can end the test.
    Host.SetValue(QString());
    PrgPort = PrgDefPort;
    // Two boxes: one from the engine's failed connect, then the command's own error, whose text is
    // checked.
    QCOMPARE(FBoxes.size(), 2);
    QCOMPARE(FBoxes.last(), QStringLiteral("Error: \"\""));
}

// --- the Options menu ---

void TestClientCommands::optionsMenuVisibility_data() {
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("debugChecked");
    QTest::addColumn<bool>("desktopFile");
    QTest::addColumn<bool>("debugEnable");
    QTest::addColumn<bool>("runTest");

    // The rows encode these rules: Desktop file shows with Ctrl. Enable debug shows with Ctrl or
    // when it is checked. Run test needs Shift plus either Ctrl or a checked debug entry. Alt
    // changes nothing.
    const int none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
    const int alt = Qt::AltModifier;
    QTest::newRow("no key") << none << false << false << false << false;
    QTest::newRow("Ctrl") << ctrl << false << true << true << false;
    QTest::newRow("Shift") << shift << false << false << false << false;
    QTest::newRow("Ctrl+Shift") << (ctrl | shift) << false << true << true << true;
    QTest::newRow("Alt") << alt << false << false << false << false;
    QTest::newRow("Ctrl+Alt") << (ctrl | alt) << false << true << true << false;
    QTest::newRow("debug on, no key") << none << true << false << true << false;
    QTest::newRow("debug on, Shift") << shift << true << false << true << true;
    QTest::newRow("debug on, Ctrl") << ctrl << true << true << true << false;
    QTest::newRow("debug on, Ctrl+Shift") << (ctrl | shift) << true << true << true << true;
}

void TestClientCommands::optionsMenuVisibility() {
    QFETCH(int, modifiers);
    QFETCH(bool, debugChecked);
    QFETCH(bool, desktopFile);
    QFETCH(bool, debugEnable);
    QFETCH(bool, runTest);
    TFormMain form;
    // The checked state is set directly, without running the click handler.
    form.mnOptionsDebugEnable->setChecked(debugChecked);
    FModifiers = Qt::KeyboardModifiers(modifiers);
    // Emitting aboutToShow runs the menu's update without opening it.
    emit form.menuOptions->aboutToShow();
    QCOMPARE(form.mnOptionsDesktopFile->isVisible(), desktopFile);
    QCOMPARE(form.mnOptionsDebugEnable->isVisible(), debugEnable);
    QCOMPARE(form.mnOptionsDebugMessage->isVisible(), runTest);
    // The keys are read again each time the menu opens.
    FModifiers = Qt::NoModifier;
    emit form.menuOptions->aboutToShow();
    QVERIFY(!form.mnOptionsDesktopFile->isVisible());
    QCOMPARE(form.mnOptionsDebugEnable->isVisible(), debugChecked);
    QVERIFY(!form.mnOptionsDebugMessage->isVisible());
}

void TestClientCommands::adminEntryFollowsTheAdminProgram_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("visible");
    // Only KVNAdmin.exe in the install folder counts, as a file or as a link that resolves to one.
    // A dangling link or another name hides the entry.
    QTest::newRow("none") << "none" << false;
    QTest::newRow("a file") << "file" << true;
    QTest::newRow("a link to a file") << "link" << true;
    QTest::newRow("a link to nothing") << "dangling" << false;
    QTest::newRow("another name") << "other" << false;
}

void TestClientCommands::adminEntryFollowsTheAdminProgram() {
    QFETCH(QString, kind);
    QFETCH(bool, visible);
    const QString admin = PrgInstPath + QStringLiteral("KVNAdmin.exe");
    const QString target = FDir->path() + QStringLiteral("/admin-target");
    if (kind == QLatin1String("file")) QVERIFY(WriteFile(admin, "MZ"));
    if (kind == QLatin1String("other")) QVERIFY(WriteFile(PrgInstPath + QStringLiteral("KVNAdmin.bin"), "MZ"));
    if (kind == QLatin1String("link") || kind == QLatin1String("dangling")) {
        if (kind == QLatin1String("link")) QVERIFY(WriteFile(target, "MZ"));
        // In the dangling case the target was never written, so the link points at nothing.
        QVERIFY(QFile::link(target, admin));
    }
    TFormMain form;
    emit form.menuOptions->aboutToShow();
    QCOMPARE(form.actOptionsAdmin->isVisible(), visible);
    if (visible) {
        // Nothing is started from it.
        form.actOptionsAdmin->trigger();
        QVERIFY(FBoxes.isEmpty());
    }
}

// --- the log pane ---

void TestClientCommands::logPaneAppendsAndKeepsItsPlace() {
    TFormMain form;
    form.resize(800, 600);
    // The debug entry is checked and its click handler run, so the pane is shown with a real size,
    // which the scroll bar needs.
    form.mnOptionsDebugEnable->setChecked(true);
    form.mnOptionsDebugEnableClick();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QScrollBar* bar = form.memLogs->verticalScrollBar();

    for (int i = 0; i < 300; ++i)
        AddLog(QStringLiteral("line %1").arg(i), {lgInfo, lgNoTime});
    form.UpdateLogPane();
    QCOMPARE(PaneLines(form).size(), 300);
    QCOMPARE(PaneLines(form).first(), QStringLiteral("line 0"));
    // Enough lines for a scroll range over 100, so position 100 below is a real middle position.
    QVERIFY(bar->maximum() > 100);
    QCOMPARE(bar->value(), bar->maximum()); // Scroll is on

    // Scroll off: new lines are added below; the lines in view stay in view.
    form.chkScroll->setChecked(false);
    bar->setValue(100);
    for (int i = 300; i < 350; ++i)
        AddLog(QStringLiteral("line %1").arg(i), {lgInfo, lgNoTime});
    form.UpdateLogPane();
    QCOMPARE(PaneLines(form).size(), 350);
    QCOMPARE(PaneLines(form).last(), QStringLiteral("line 349"));
    // The view stays at 100 though 50 lines were added below it.
    QCOMPARE(bar->value(), 100);

    // Nothing new: nothing moves.
    form.UpdateLogPane();
    QCOMPARE(bar->value(), 100);
    QCOMPARE(PaneLines(form).size(), 350);

    // Scroll on again: to the last line.
    form.chkScroll->setChecked(true);
    AddLog(QStringLiteral("line 350"), {lgInfo, lgNoTime});
    form.UpdateLogPane();
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(PaneLines(form).last(), QStringLiteral("line 350"));
}

void TestClientCommands::logPaneFoldsTimestamps() {
    TFormMain form;
    // In a run of lines ending in Timestamp, the first and last stay and those between are
    // replaced by a count. So t1 to t4 give t1, a line saying 2 were cut off, and t4. The X line
    // before them is not part of the run.
    const QString t1 = QStringLiteral("10:00:00.000 Timestamp");
    const QString t2 = QStringLiteral("10:10:00.000 Timestamp");
    const QString t3 = QStringLiteral("10:20:00.000 Timestamp");
    const QString t4 = QStringLiteral("10:30:00.000 Timestamp");
    // One update per line, so the pane has already shown t2 and t3 by the time the run grows.
    for (const QString& line : {QStringLiteral("12:00:00.000 X"), t1, t2, t3, t4}) {
        AddLog(line, {lgInfo, lgNoTime});
        form.UpdateLogPane();
    }
    // As one list folds them: the pane's text is rewritten where the fold changed it.
    QCOMPARE(PaneLines(form), (QStringList{"12:00:00.000 X", t1, "... 2 Timestamps cut off ...", t4}));
    // An entry of several lines.
    AddLog(QStringLiteral("a\nb"), {lgInfo, lgNoTime, lgMulti});
    AddLog(QStringLiteral("c"), {lgInfo, lgNoTime});
    form.UpdateLogPane();
    QCOMPARE(PaneLines(form), (QStringList{"12:00:00.000 X", t1, "... 2 Timestamps cut off ...", t4, "a", "b", "c"}));
    AddLog(QStringLiteral("d"), {lgInfo, lgNoTime});
    form.UpdateLogPane();
    // Lines after the fold keep being appended in place: from index 4 on come a, b, c and d.
    QCOMPARE(PaneLines(form).mid(4), (QStringList{"a", "b", "c", "d"}));
}

void TestClientCommands::logPaneIsBounded() {
    TFormMain form;
    // The pane keeps at most this many lines, dropping the oldest.
    form.LogPaneMaxLines = 100;
    // 210 entries arrive in three rounds of 70. With a limit of 100 the pane keeps entries 110 to
    // 209, as 210 minus 100 is 110.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 70; ++i)
            AddLog(QStringLiteral("entry %1").arg(round * 70 + i), {lgInfo, lgNoTime});
        form.UpdateLogPane();
    }
    const QStringList lines = PaneLines(form);
    QCOMPARE(lines.size(), 100);
    QCOMPARE(lines.first(), QStringLiteral("entry 110"));
    QCOMPARE(lines.last(), QStringLiteral("entry 209"));
}

void TestClientCommands::logPaneClearStaysCleared() {
    TFormMain form;
    AddLog(QStringLiteral("before"), {lgInfo, lgNoTime});
    form.UpdateLogPane();
    QCOMPARE(form.memLogs->toPlainText(), QStringLiteral("before"));
    QTest::mouseClick(form.btnLogsClear, Qt::LeftButton);
    QVERIFY(form.memLogs->toPlainText().isEmpty());
    // An update after Clear does not bring back the lines it removed.
    form.UpdateLogPane();
    QVERIFY(form.memLogs->toPlainText().isEmpty());
    AddLog(QStringLiteral("after"), {lgInfo, lgNoTime});
    form.UpdateLogPane();
    // Only the entry added after Clear shows.
    QCOMPARE(form.memLogs->toPlainText(), QStringLiteral("after"));
}

void TestClientCommands::logPaneCopy() {
    TFormMain form;
    AddLog(QStringLiteral("one"), {lgInfo, lgNoTime});
    AddLog(QStringLiteral("two"), {lgInfo, lgNoTime});
    form.UpdateLogPane();
    // Cleared first, so text left from elsewhere cannot pass the check.
    QApplication::clipboard()->clear();
    QTest::mouseClick(form.btnLogsCopy, Qt::LeftButton);
    // Lines are joined by a newline, with none after the last.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("one\ntwo"));
}

// --- help pages, desktop entry, hidden Open ---

void TestClientCommands::helpPagesOpenInTheBrowser() {
    // A stand-in for xdg-open on PATH writes down its arguments.
    const QString bin = FDir->path() + QStringLiteral("/bin");
    const QString record = FDir->path() + QStringLiteral("/opened.txt");
    QVERIFY(QDir().mkpath(bin));
    // Each call appends one line: the argument count, a colon and the first argument. So one
    // address records as 1: followed by the address.
    QVERIFY(WriteFile(bin + QStringLiteral("/xdg-open"),
                      QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> '%1'\n").arg(record).toUtf8(),
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The script's folder goes before the old PATH, so it is found first.
    qputenv("PATH", bin.toUtf8() + ':' + FOldPath);
    PrgWebLink = QStringLiteral("https://korvane.example.com/");
    PrgLanguage = QStringLiteral("Deutsch");

    // The help page is the web link plus help/ and the ver and lng query. The update page uses
    // update/ and ends with &update.
    QCOMPARE(TFormMain::HelpPage(), QStringLiteral("https://korvane.example.com/help/?ver=7.0.0.62&lng=Deutsch"));
    QCOMPARE(TFormMain::UpdatePage(),
             QStringLiteral("https://korvane.example.com/update/?ver=7.0.0.62&lng=Deutsch&update"));

    TFormMain form;
    // The opener runs detached, so this polls the record every 20 ms for up to 5 seconds until it
    // has ALines lines. If time runs out, it returns what it has.
    const auto opened = [&record](int ALines) {
        QElapsedTimer t;
        t.start();
        QStringList lines;
        while (t.elapsed() < 5000) {
            lines = QString::fromUtf8(ReadFile(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            if (lines.size() >= ALines) break;
            QTest::qWait(20);
        }
        return lines;
    };
    form.actHelpHelp->trigger();
    QCOMPARE(opened(1), QStringList{QStringLiteral("1:") + TFormMain::HelpPage()});
    form.actHelpCheckUpdates->trigger();
    // The second call's line follows the first, at index 1.
    QCOMPARE(opened(2).value(1), QStringLiteral("1:") + TFormMain::UpdatePage());
    QVERIFY(FBoxes.isEmpty());

    // No opener on PATH: each command says which program is missing.
    qputenv("PATH", QFile::encodeName(FDir->path() + QStringLiteral("/nothing-here")));
    form.actHelpHelp->trigger();
    form.actHelpCheckUpdates->trigger();
    const QString missing = QStringLiteral("\"xdg-open\" could not be started: it is missing or may not be run.");
    // Each command reports the missing opener with one box.
    QCOMPARE(FBoxes, (QList<QString>{missing, missing}));
}

void TestClientCommands::desktopEntryForTheUser() {
    const QString home = FDir->path() + QStringLiteral("/home");
    const QString prog = FDir->path() + QStringLiteral("/prog/");
    QVERIFY(QDir().mkpath(home));
    QVERIFY(QDir().mkpath(prog));
    // HOME points into the test folder, so the user's entry is written there and not in the real
    // home.
    qputenv("HOME", home.toUtf8());
    // Program folder, program name and the system share folder all point into the test folder.
    SetDesktopTestPaths(prog, QStringLiteral("KVNClient"), FDir->path() + QStringLiteral("/usr/share/"));
    TFormMain form;
    form.mnOptionsDesktopFile->trigger();
    // The entry is written beside the program and installed for the user, with Exec naming the
    // program by its full path. The system folder is left untouched.
    QVERIFY(QFile::exists(prog + QStringLiteral("KVNClient.desktop")));
    const QByteArray installed = ReadFile(home + QStringLiteral("/.local/share/applications/KVNClient.desktop"));
    QVERIFY(installed.contains("Exec=" + prog.toUtf8() + "KVNClient"));
    QVERIFY(!QFile::exists(FDir->path() + QStringLiteral("/usr/share/applications/KVNClient.desktop")));
    QVERIFY(FBoxes.isEmpty());
}

void TestClientCommands::hiddenOpenRunsTheChooser() {
    QList<TFileDialogCall> calls;
    // Records each chooser call and answers with one file, so no dialog is shown.
    SetFileDialogHook([&calls](TFileDialogCall& ACall) {
        calls << ACall;
        return QStringList{QStringLiteral("/tmp/x.rec")};
    });
    TFormMain form;
    // Both entries are hidden, yet triggering them still runs their handlers.
    QVERIFY(!form.actFileOpen->isVisible());
    QVERIFY(!form.actFileClose->isVisible());
    form.actFileOpen->trigger();
    QCOMPARE(calls.size(), 1);
    // Open shows one chooser of the Open kind, whose filter offers .rec files.
    QVERIFY(calls[0].Kind == TFileDialogKind::Open);
    QVERIFY(calls[0].Filter.contains(QStringLiteral("*.rec")));
    // Close does nothing.
    form.actFileClose->trigger();
    QCOMPARE(calls.size(), 1);
    QVERIFY(FBoxes.isEmpty());
}

// --- tray, exit, window state ---

void TestClientCommands::exitHidesTheTrayIcon() {
    TFormMain form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The tray icon is shown here; exit must hide it along with the window.
    form.TrayIcon->show();
    form.actFileExit->trigger();
    QVERIFY(!form.TrayIcon->isVisible());
    QVERIFY(!form.isVisible());
}

void TestClientCommands::minimizeToTheTray() {
    TFormMain form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Without the tray icon a minimised window stays on the task bar.
    form.showMinimized();
    QTRY_VERIFY(form.isMinimized());
    // A short wait gives a hide that must not happen time to occur; checking isVisible at once
    // would pass too early.
    QTest::qWait(50);
    QVERIFY(form.isVisible());
    // ApplicationEventsRestore brings the window out of the minimised state and leaves it visible.
    form.ApplicationEventsRestore();
    QTRY_VERIFY(!form.isMinimized());
    QVERIFY(form.isVisible());

    // With it the window leaves the task bar; restoring shows it again.
    form.TrayIcon->show();
    form.showMinimized();
    QTRY_VERIFY(!form.isVisible());
    form.ApplicationEventsRestore();
    QTRY_VERIFY(form.isVisible());
    QVERIFY(!form.isMinimized());

    // A window minimised from the maximised state comes back in the normal state.
    form.showMaximized();
    QTRY_VERIFY(form.isMaximized());
    form.showMinimized();
    QTRY_VERIFY(!form.isVisible());
    form.ApplicationEventsRestore();
    QTRY_VERIFY(form.isVisible());
    // Restoring after minimising from maximised leaves no state flags, so the window is not
    // maximised either.
    QCOMPARE(form.windowState(), Qt::WindowNoState);
    form.TrayIcon->hide();
}

void TestClientCommands::securityButtonMouseDown() {
    TFormMain form;
    form.resize(1000, 660);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QSize before = form.size();
    // Not all three keys, or another button: nothing.
    FModifiers = Qt::ShiftModifier | Qt::ControlModifier;
    QTest::mousePress(form.btnEditSecurity, Qt::RightButton);
    QTest::mouseRelease(form.btnEditSecurity, Qt::RightButton);
    FModifiers = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
    QTest::mousePress(form.btnEditSecurity, Qt::LeftButton);
    QTest::mouseRelease(form.btnEditSecurity, Qt::LeftButton);
    // Neither the wrong keys with the right button nor all three keys with the left button changed
    // the size.
    QCOMPARE(form.size(), before);
    // With Shift, Ctrl and Alt held, a right press resizes the window to 445 by 325 and each tree
    // to 100 pixels wide.
    QTest::mousePress(form.btnEditSecurity, Qt::RightButton);
    QTest::mouseRelease(form.btnEditSecurity, Qt::RightButton);
    QTRY_COMPARE(form.size(), QSize(445, 325));
    QTRY_COMPARE(form.tvFolders->width(), 100);
    QTRY_COMPARE(form.tvRecords->width(), 100);
}

void TestClientCommands::refreshWithoutSessionSendsNothing() {
    TFormMain form;
    form.LoadSettings();
    // A new window is not connected.
    QVERIFY(!form.Connected);
    // A refresh, and the toggles that refresh, leave the disconnected tree alone (no request: no box either).
    form.actViewRefresh->trigger();
    form.actOptionsHide->trigger();
    form.actOptionsDeleted->trigger();
    QVERIFY(FBoxes.isEmpty());
    // The folder tree still holds its one root node.
    QCOMPARE(form.tvFolders->RootNodeCount(), 1);
}

KVN_FORM_TEST(TestClientCommands)
#include "test_uClientCommands.moc"
