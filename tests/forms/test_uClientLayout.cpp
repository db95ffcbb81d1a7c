// The main window's layout, settings, options, language and temporary folder, offscreen and without a server.
#include "app/uClient.h"
#include "app/uImages.h"

#include "app/uInterceptors.h"
#include "app/uPreviewOptions.h"
#include "app/uUtils.Vcl.h"
#include "core/uHelpers.h"
#include "core/uTypes.h"
#include "model/uPrgTypes.h"
#include "platform/CmdLine.h"
#include "tests/forms/FormTest.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One message box caught by the hook that init installs.
struct TBox {
    QString Text, Caption;
    int Flags = 0;
};

using kvnform::ReadFile;
using kvnform::SettingsFile;
using kvnform::WriteFile;

QString ClientValue(const QString& AKey, const QString& ASection = IniClient) {
    TMemIniFile ini(SettingsFile(), TIniEncoding::UTF8);
    return ini.ReadString(ASection, AKey, QStringLiteral("<none>"));
}

// Entries of a menu: their texts without "&", "-" for separators, submenus in brackets.
QStringList MenuEntries(const QMenu* AMenu) {
    QStringList entries;
    for (QAction* a : AMenu->actions()) {
        // text() returns a copy, so remove() changes only that copy and never the action's own
        // caption.
        QString text = a->isSeparator() ? QStringLiteral("-") : a->text().remove(QLatin1Char('&'));
        if (a->menu()) text = QLatin1Char('[') + text + QLatin1Char(']');
        entries << text;
    }
    return entries;
}

// lstat describes a link itself, not its target, so a planted link cannot report the target
// folder's mode. Only the permission bits are kept, and -1 means nothing is there.
int Mode(const QString& APath) {
    struct stat st {};
    if (::lstat(QFile::encodeName(APath).constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

} // namespace

// Each slot gets a fresh settings folder, global defaults and a message-box hook from init;
// cleanup puts back the globals that the tests change.
class TestClientLayout : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void actionTable_data();
    void actionTable();
    void menus();
    void toolbar();

    void settingsRoundTrip();
    void missingSettingsGiveDefaults();
    void resetArgument_data();
    void resetArgument();
    void maximizedKeepsNormalBounds();
    void restorePathFollowsOption();
    void extremeNumbersHeld_data();
    void extremeNumbersHeld();

    void checkToggles_data();
    void checkToggles();
    void compactWrittenAtOnce();
    void recordImagesDrawnOnce();

    void loadOptions_data();
    void loadOptions();
    void debugModeShowsLogPane();

    void languageChangesEveryCaption();
    void languageKeepsServerCaptions();

    void statusPanelFollowsWidth();
    void trayIconClickTogglesMinimized();

    void tempFolderPrivate();
    void tempFolderRefused_data();
    void tempFolderRefused();
    void tempFolderErrorBox();
    void tempFolderRuntimeDir_data();
    void tempFolderRuntimeDir();
    void clearTempFolderNeverFollowsLinks();

    void previewOptions();

private:
    std::unique_ptr<kvnform::TSettingsDir> FDir;
    // Filled by the hook in order, so tests can check both how many boxes appeared and what each
    // one said.
    QList<TBox> FBoxes;
    // The hook that was installed before init, restored in cleanup.
    TMsgBoxHook FOldHook;
};

void TestClientLayout::init() {
    FDir = std::make_unique<kvnform::TSettingsDir>();
    QVERIFY(FDir->Ready());
    // Reset before every test, because resetArgument compares the box caption with PrgName and
    // several tests check PrgPort against a settings file.
    PrgName = QStringLiteral("KVN Client");
    PrgPort = PrgDefPort;
    // The temporary folder follows TMPDIR in these tests, never the session's runtime folder.
    qunsetenv("XDG_RUNTIME_DIR");
    // A command line with no arguments, so no -reset reaches LoadSettings unless resetArgument
    // sets one.
    SetCommandLine(QStringList{QStringLiteral("KVNClient")});
    Dbg = false;
    EraseAllow = false;
    EraseDays = 0;
    FBoxes.clear();
    // Returning IDOK means every box is recorded and none waits for input.
    FOldHook = SetMsgBoxHook([this](const QString& AText, const QString& ACaption, int AFlags) {
        FBoxes.append({AText, ACaption, AFlags});
        return IDOK;
    });
}

void TestClientLayout::cleanup() {
    SetMsgBoxHook(FOldHook);
    // Cleared because languageChangesEveryCaption points it at a lambda that captures a local
    // variable.
    TFormMain::PassStrengthReset = nullptr;
    SetCommandLine(QStringList{QStringLiteral("KVNClient")});
    Dbg = false;
    PrgPort = PrgDefPort;
    // TMPDIR and XDG_RUNTIME_DIR are unset again after the temporary-folder tests change them.
    qunsetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    FDir.reset();
}

// --- commands, menus and toolbar ---

void TestClientLayout::actionTable_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<int>("tag");
    QTest::addColumn<bool>("enabled"); // a hidden action reports itself disabled
    QTest::addColumn<bool>("visible");

    // The row name is the action's object name, which actionTable then uses in findChild.
    const auto row = [](const char* AName, const char* ACaption, QKeySequence AKeys, int ATag, bool AEnabled,
                        bool AVisible) {
        QTest::newRow(AName) << QString::fromLatin1(AName) << QString::fromUtf8(ACaption) << AKeys << ATag << AEnabled
                             << AVisible;
    };
    row("actFileConnect", "&Connect...", {}, 0, true, true);
    row("actFileDisconnect", "&Disconnect", {}, 0, false, false);
    row("actFileOpen", "&Open...", {}, 0, false, false);
    row("actFileImport", "&Import...", {}, 1, false, true);
    row("actFileSearch", "&Search...", QKeySequence(Qt::CTRL | Qt::Key_F), 0, false, true);
    row("actFileCheckExpiration", "&Check for expired passwords...", {}, 0, false, true);
    row("actEditNewFolder", "&New Folder...", QKeySequence(Qt::SHIFT | Qt::Key_Insert), 2, false, true);
    row("actEditNewRecord", "&New Record...", QKeySequence(Qt::Key_Insert), 1, false, true);
    row("actEditRecord", "&Edit Record...", {}, 3, false, true);
    row("actEditOpenRecord", "Open Record...", {}, 4, false, false);
    row("actEditCopy", "&Copy to...", {}, 1, false, true);
    row("actEditMove", "&Move to...", {}, 2, false, true);
    row("actEditRestore", "&Restore", {}, 1, false, false);
    row("actEditRestoreErased", "&Restore Erased", {}, 2, false, true);
    row("actEditDelete", "&Delete", QKeySequence(Qt::Key_Delete), 0, false, true);
    row("actEditSecurity", "&Security...", {}, 0, false, true);
    row("actEditAddFile", "Add File", {}, 0, false, true);
    row("actViewAddressBar", "Address Bar", {}, 0, false, false);
    row("actViewRefresh", "&Refresh", QKeySequence(Qt::Key_F5), 0, true, true);
    row("actOptionsAdmin", "&Execute KVN Admin", {}, 0, false, false);
    row("actHelpHelp", "&Help...", QKeySequence(Qt::Key_F1), 0, true, true);
    row("actBookmarksAdd", "&Add Bookmark", {}, 0, false, true);
    row("actBookmarksEmpty", "<Empty>", {}, 0, false, true);
    row("actFolderUp_", "Folder Up", {}, 0, false, true);
}

void TestClientLayout::actionTable() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QKeySequence, shortcut);
    QFETCH(int, tag);
    QFETCH(bool, enabled);
    QFETCH(bool, visible);
    TFormMain form;
    // Captions are set by LoadLanguage, so they are loaded before anything is compared.
    form.LoadLanguage();
    auto* action = form.findChild<QAction*>(name);
    QVERIFY2(action, qPrintable(name));
    QCOMPARE(action->text(), caption);
    QCOMPARE(action->shortcut(), shortcut);
    // The tag is kept in the action's data.
    QCOMPARE(action->data().toInt(), tag);
    QCOMPARE(action->isEnabled(), enabled);
    QCOMPARE(action->isVisible(), visible);
}

void TestClientLayout::menus() {
    TFormMain form;
    form.LoadLanguage();
    // Each list shows the order, the separators and the captions without "&"; for example
    // "&Connect..." is listed as "Connect...".
    QCOMPARE(MenuEntries(form.menuFile),
             QStringList({"Connect...", "Disconnect", "-", "Open...", "Close", "-", "Export...", "Import...", "-",
                          "Search...", "-", "Check for expired passwords...", "-", "Exit"}));
    QCOMPARE(MenuEntries(form.menuEdit),
             QStringList({"New Folder...", "New Record...", "Edit Record...", "Open Record...", "-", "Duplicate", "-",
                          "Convert to Folder", "Convert to Record", "-", "Copy to...", "Move to...", "-", "Restore",
                          "Delete", "-", "Security..."}));
    QCOMPARE(MenuEntries(form.menuView),
             QStringList({"[Toolbars]", "Status Bar", "Compact", "-", "[Detail View]", "-", "Refresh"}));
    QCOMPARE(MenuEntries(form.menuToolbars),
             QStringList({"Standard Buttons", "Search", "Detail View", "-", "Large Icons"}));
    QCOMPARE(MenuEntries(form.mnViewDetails),
             QStringList({"Enabled", "-", "Columns:", "Name", "Created", "Edited", "Expires"}));
    QCOMPARE(MenuEntries(form.menuOptions),
             QStringList({"Password Generator...", "-", "Options...", "-", "Restore previous folder at startup",
                          "Hide inaccessible records and folders", "-", "Show deleted records and folders", "-",
                          "Create .desktop file", "Enable Debug Mode", "Run Test", "Execute KVN Admin"}));
    QCOMPARE(MenuEntries(form.menuHelp), QStringList({"Help...", "-", "Check Updates...", "-", "About..."}));
    QCOMPARE(MenuEntries(form.popRecords),
             QStringList({"New Folder...", "New Record...", "Edit Record...", "-", "Duplicate", "-", "Copy to...",
                          "Move to...", "-", "Restore", "Delete", "-", "Security..."}));
    // The Bookmarks heading is hidden but still listed in the titles below, because hidden actions
    // stay in the menu bar's list.
    QVERIFY(!form.menuBookmarks->menuAction()->isVisible());
    QVERIFY(!form.mnViewDetailsColumns->isEnabled());
    QVERIFY(!form.mnOptionsDebugEnable->isVisible());
    // Main menu headings in their order.
    QStringList titles;
    for (QAction* a : form.MainMenu->actions())
        titles << a->text().remove(QLatin1Char('&'));
    QCOMPARE(titles, QStringList({"File", "Edit", "View", "Bookmarks", "Options", "Help"}));
}

void TestClientLayout::toolbar() {
    TFormMain form;
    QList<QAction*> items = form.tbStandardButtons->actions();
    QStringList names;
    // Separators are listed as "-"; an entry with no widget on the toolbar is left out, so the
    // list names only widgets that are really placed there.
    for (QAction* a : items) {
        if (a->isSeparator()) {
            names << QStringLiteral("-");
        } else if (QWidget* w = form.tbStandardButtons->widgetForAction(a)) {
            names << w->objectName();
        }
    }
    QCOMPARE(names, QStringList({"btnConnect", "btnDisconnect", "-", "btnFileSearch", "-", "btnViewDetails", "-",
                                 "btnEditNewFolder", "btnEditNewRecord", "btnEditRecord", "-", "btnEditDelete", "-",
                                 "btnEditSecurity", "-", "btnOptionsSettings"}));
    QVERIFY(!form.tbiSettings->isVisible());
    QVERIFY(!form.tbiSettingsSep->isVisible());
    // Connect and Disconnect follow their commands.
    QVERIFY(form.tbiConnect->isVisible());
    QVERIFY(!form.tbiDisconnect->isVisible());
    // The toolbar items follow the visibility of their actions without any further call.
    form.actFileConnect->setVisible(false);
    form.actFileDisconnect->setVisible(true);
    QVERIFY(!form.tbiConnect->isVisible());
    QVERIFY(form.tbiDisconnect->isVisible());
    // The Detail View button and the details view toggle follow each other.
    form.btnViewDetails->click();
    QVERIFY(form.actViewDetails->isChecked());
    form.actViewDetails->trigger();
    QVERIFY(!form.btnViewDetails->isChecked());
    // Tab goes round the window without stopping in the toolbar.
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.tvFolders->setFocus();
    QStringList visited;
    // Twenty Tab presses, each of which must land outside the toolbar; visited collects the names
    // for the failure message and for the check that tvRecords was reached.
    for (int i = 0; i < 20; ++i) {
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        QVERIFY2(!form.tbStandardButtons->isAncestorOf(focus), qPrintable(visited.join(QLatin1Char(' '))));
        visited << focus->objectName();
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    QVERIFY(visited.contains(QStringLiteral("tvRecords")));
}

// --- settings ---

void TestClientLayout::settingsRoundTrip() {
    // Starts from a fixed settings file, whose values the checks below expect.
    QVERIFY(QFile::copy(QStringLiteral(KVN_TEST_DATA "/uClientLayout_Settings.ini"), SettingsFile()));
    {
        TFormMain form;
        form.LoadSettings();
        QCOMPARE(form.geometry(), QRect(30, 20, 640, 480));
        QVERIFY(!form.isMaximized());
        QVERIFY(form.actViewStandardButtons->isChecked());
        QVERIFY(!form.actViewSearchButton->isChecked());
        QVERIFY(form.actViewDetailsButton->isChecked());
        QVERIFY(!form.actViewLargeIcons->isChecked());
        QVERIFY(form.actViewStatusBar->isChecked());
        QVERIFY(form.actViewCompact->isChecked());
        QVERIFY(form.actViewDetails->isChecked());
        QVERIFY(form.actOptionsRestoreFolder->isChecked());
        QVERIFY(form.chkFilePreview->isChecked());
        QVERIFY(!form.memPreviewFile->isHidden());
        QVERIFY(!form.ShowEdited());
        QVERIFY(form.ShowCreated());
        // The port is read from the same file; the default would be PrgDefPort.
        QCOMPARE(PrgPort, 9911);
        // The user's [Settings] decide when Options.ini says nothing.
        QVERIFY(form.actOptionsHide->isChecked());
        QCOMPARE(form.Tabs->currentIndex(), 0);

        // Splitter sizes are only applied once the window is shown, so they are checked after it
        // is exposed.
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.splFolders->sizes().value(0), 180);
        QCOMPARE(form.splRecords->sizes().value(0), 210);
        // SaveSettings runs inside this block, so the first form is gone before the file is read
        // back.
        form.SaveSettings();
    }
    // What was read is written back unchanged.
    const QList<QPair<QString, QString>> expected = {
        {"Left", "30"},           {"Top", "20"},
        {"Width", "640"},         {"Height", "480"},
        {"Maximized", "0"},       {"FolderWidth", "180"},
        {"RecordsWidth", "210"},  {"CustomHeight", "90"},
        {"PreviewHeight", "150"}, {"StandardButtonsBar", "1"},
        {"SearchButton", "0"},    {"DetailsButton", "1"},
        {"LargeIcons", "0"},      {"StatusBar", "1"},
        {"Compact", "1"},         {"DetailsView", "1"},
        {"RestoreFolder", "1"},   {"FilePreview", "1"},
        {"ShowEdited", "0"},
    };
    // Every key is read from disk, and the failure message shows the value that was found.
    for (const auto& [key, value] : expected)
        QVERIFY2(ClientValue(key) == value, qPrintable(key + QStringLiteral(" = ") + ClientValue(key)));
    // These three keys are kept in IniSettings and not in IniClient.
    QCOMPARE(ClientValue(QStringLiteral("HideInaccessible"), IniSettings), QStringLiteral("1"));
    QCOMPARE(ClientValue(QStringLiteral("ShowDeleted"), IniSettings), QStringLiteral("0"));
    QCOMPARE(ClientValue(QStringLiteral("Language"), IniSettings), QStringLiteral("English"));
    QVERIFY(ClientValue(QStringLiteral("RecCols")) != QStringLiteral("<none>"));
    QVERIFY(ClientValue(QStringLiteral("FilesCols")) != QStringLiteral("<none>"));

    // A second start reads the same window back, columns included.
    TFormMain again;
    TVTHeader& header = again.tvRecords->Header();
    // A column is hidden before loading, so the check below shows that RecCols brings it back.
    header.SetColumnVisible(2, false);
    again.LoadSettings();
    QVERIFY(header.ColumnVisible(2));
    QVERIFY(again.actViewCompact->isChecked());
    QCOMPARE(again.geometry(), QRect(30, 20, 640, 480));
}

// Numbers from a hand-edited or damaged file: every size is held to 0..32767 before the layout adds to it.
void TestClientLayout::extremeNumbersHeld_data() {
    QTest::addColumn<QString>("number");
    QTest::newRow("int max") << QStringLiteral("2147483647");
    QTest::newRow("int min") << QStringLiteral("-2147483648");
    QTest::newRow("just past the limit") << QStringLiteral("32768");
    QTest::newRow("negative") << QStringLiteral("-1");
}

void TestClientLayout::extremeNumbersHeld() {
    QFETCH(QString, number);
    // Every window and splitter size that LoadSettings reads.
    const char* const keys[] = {"Left",        "Top",          "Width",        "Height",
                                "FolderWidth", "RecordsWidth", "CustomHeight", "PreviewHeight"};
    {
        // The same number is written to every size key and to SizeToPreview, and UpdateFile puts
        // it on disk before any form reads it.
        TMemIniFile ini(SettingsFile(), TIniEncoding::UTF8);
        for (const char* key : keys)
            ini.WriteString(IniClient, QString::fromLatin1(key), number);
        ini.WriteString(IniOptions, QStringLiteral("SizeToPreview"), number);
        ini.UpdateFile();
    }
    {
        // File columns at the widest width the stored form can hold.
        TFormMain form;
        // The value is built from a first form's own columns, then rewritten and stored as
        // FilesCols for the form below.
        QByteArray cols = ListViewColumnsValue(*form.lvFiles->header());
        for (qsizetype i = 0; i < cols.size(); i += 4)
            cols[i + 2] = cols[i + 3] = char(0xFF);
        TMemIniFile ini(SettingsFile(), TIniEncoding::UTF8);
        THelperCustomIniFile::WriteBuffer(ini, IniClient, QStringLiteral("FilesCols"), cols.constData(), cols.size());
        ini.UpdateFile();
    }
    TFormMain form;
    form.LoadSettings();
    form.LoadPreviewOptions();
    // SizeToPreview must land between 0 and 2097151 whatever number the file holds.
    QVERIFY(SizeToPreview >= 0 && SizeToPreview <= 2097151);
    // Every Files column must have come back at most 32767 wide.
    for (int i = 0; i < form.lvFiles->header()->count(); ++i)
        QVERIFY2(form.lvFiles->header()->sectionSize(i) <= 32767, qPrintable(QString::number(i)));
    // Not shown: a window 32767 pixels square would only cost memory here.
    form.SaveSettings();
    // What is saved back must lie between -32767 and 32767 for every key.
    for (const char* key : keys) {
        const int value = ClientValue(QString::fromLatin1(key)).toInt();
        QVERIFY2(value >= -32767 && value <= 32767,
                 qPrintable(QString::fromLatin1(key) + QLatin1Char('=') + ClientValue(QString::fromLatin1(key))));
    }
}

void TestClientLayout::missingSettingsGiveDefaults() {
    TFormMain form;
    // The size the form has before anything is loaded, which is what an empty settings folder must
    // leave.
    const QRect design = form.geometry();
    form.LoadSettings();
    QCOMPARE(form.geometry().size(), design.size());
    QVERIFY(form.actViewStandardButtons->isChecked());
    QVERIFY(form.actViewSearchButton->isChecked());
    QVERIFY(form.actViewDetailsButton->isChecked());
    QVERIFY(form.actViewLargeIcons->isChecked());
    QVERIFY(!form.actViewStatusBar->isChecked());
    QVERIFY(form.StatusBar->isHidden());
    QVERIFY(!form.actViewCompact->isChecked());
    QVERIFY(!form.actViewDetails->isChecked());
    QVERIFY(form.tvRecords->isHeaderHidden());
    QVERIFY(!form.chkFilePreview->isChecked());
    QVERIFY(form.memPreviewFile->isHidden());
    // Both date columns are shown by default.
    QVERIFY(form.ShowEdited());
    QVERIFY(form.ShowCreated());
    QCOMPARE(PrgPort, PrgDefPort);
    // A missing file shows no box.
    QVERIFY(FBoxes.isEmpty());
    // Reading wrote nothing.
    QVERIFY(!QFile::exists(SettingsFile()));
}

void TestClientLayout::resetArgument_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("reset");
    // Only the first argument counts, in any case of letters and with an optional leading "/"; a
    // second-place argument or a longer word such as "-resetx" is not taken as a reset.
    QTest::newRow("-reset") << QStringList{"-reset"} << true;
    QTest::newRow("capitals") << QStringList{"-RESET"} << true;
    QTest::newRow("leading slash") << QStringList{"/-Reset"} << true;
    QTest::newRow("second place") << QStringList{"x", "-reset"} << false;
    QTest::newRow("other") << QStringList{"-resetx"} << false;
}

void TestClientLayout::resetArgument() {
    QFETCH(QStringList, args);
    QFETCH(bool, reset);
    QVERIFY(QFile::copy(QStringLiteral(KVN_TEST_DATA "/uClientLayout_Settings.ini"), SettingsFile()));
    // Owner read and write only, so any write to the file would not fail on permissions.
    QFile::setPermissions(SettingsFile(), QFile::ReadOwner | QFile::WriteOwner);
    // The file's bytes before loading, compared after LoadSettings in both branches.
    const QByteArray before = ReadFile(SettingsFile());
    SetCommandLine(QStringList{QStringLiteral("KVNClient")} + args);
    TFormMain form;
    const QRect design = form.geometry();
    form.LoadSettings();
    if (reset) {
        // A reset shows one box with PrgName as its caption and then loads the defaults.
        QCOMPARE(FBoxes.size(), 1);
        QCOMPARE(FBoxes[0].Text, QStringLiteral("Settings removed"));
        QCOMPARE(FBoxes[0].Caption, PrgName);
        QCOMPARE(form.geometry().size(), design.size());
        QVERIFY(form.actViewSearchButton->isChecked());
        QVERIFY(!form.actViewCompact->isChecked());
        QVERIFY(!form.actViewDetails->isChecked());
        // Only [Client] is erased.
        QCOMPARE(PrgPort, 9911);
    } else {
        QVERIFY(FBoxes.isEmpty());
        // Without a reset the file's window bounds and toggles are applied.
        QCOMPARE(form.geometry(), QRect(30, 20, 640, 480));
        QVERIFY(!form.actViewSearchButton->isChecked());
    }
    // In both branches the file's bytes are unchanged by LoadSettings.
    QCOMPARE(ReadFile(SettingsFile()), before);
}

void TestClientLayout::maximizedKeepsNormalBounds() {
    {
        TFormMain form;
        // The normal bounds are set before the window is shown and maximized, and they are what
        // must be saved.
        form.setGeometry(40, 30, 600, 420);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.showMaximized();
        // QTRY waits, because the window system applies the maximized state later.
        QTRY_VERIFY(form.isMaximized());
        form.SaveSettings();
        // Saving leaves the window as it is.
        QVERIFY(form.isMaximized());
    }
    // Maximized is stored as "1" while Left, Top, Width and Height keep the normal bounds, not the
    // maximized size.
    QCOMPARE(ClientValue(QStringLiteral("Maximized")), QStringLiteral("1"));
    QCOMPARE(ClientValue(QStringLiteral("Left")), QStringLiteral("40"));
    QCOMPARE(ClientValue(QStringLiteral("Top")), QStringLiteral("30"));
    QCOMPARE(ClientValue(QStringLiteral("Width")), QStringLiteral("600"));
    QCOMPARE(ClientValue(QStringLiteral("Height")), QStringLiteral("420"));

    TFormMain again;
    again.LoadSettings();
    // LoadSettings sets the maximized flag before the window is shown.
    QVERIFY(again.windowState() & Qt::WindowMaximized);
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    again.showNormal();
    // Restoring the window brings back the stored normal bounds.
    QTRY_COMPARE(again.geometry(), QRect(40, 30, 600, 420));
}

void TestClientLayout::restorePathFollowsOption() {
    // A stored path that the test expects to be kept, then removed, then replaced.
    WriteFile(SettingsFile(), "[Client]\nRestorePath=R/old/path\n");
    TFormMain form;
    form.LoadSettings();
    // Without a session's tree the stored path is kept while the option is on.
    form.actOptionsRestoreFolder->setChecked(true);
    form.SaveSettings();
    QCOMPARE(ClientValue(QStringLiteral("RestorePath")), QStringLiteral("R/old/path"));
    // With the option off, SaveSettings removes the key instead of writing it empty.
    form.actOptionsRestoreFolder->setChecked(false);
    form.SaveSettings();
    QCOMPARE(ClientValue(QStringLiteral("RestorePath")), QStringLiteral("<none>"));
    // The tree of a session: its path is stored.
    form.tvFolders->Clear();
    // With a root node in the tree, SaveSettings stores GetDataPath() instead of the old text.
    form.AddRootNode(0x1, QStringLiteral("server"));
    form.actOptionsRestoreFolder->setChecked(true);
    form.SaveSettings();
    QCOMPARE(ClientValue(QStringLiteral("RestorePath")), form.GetDataPath());
}

// --- view toggles ---

void TestClientLayout::checkToggles_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("stored");

    QTest::newRow("standard buttons off") << "StandardButtonsBar"
                                          << "actViewStandardButtons" << false;
    QTest::newRow("search button off") << "SearchButton"
                                       << "actViewSearchButton" << false;
    QTest::newRow("details button off") << "DetailsButton"
                                        << "actViewDetailsButton" << false;
    QTest::newRow("small icons") << "LargeIcons"
                                 << "actViewLargeIcons" << false;
    QTest::newRow("status bar on") << "StatusBar"
                                   << "actViewStatusBar" << true;
    QTest::newRow("compact on") << "Compact"
                                << "actViewCompact" << true;
    QTest::newRow("details view on") << "DetailsView"
                                     << "actViewDetails" << true;
}

void TestClientLayout::checkToggles() {
    QFETCH(QString, key);
    QFETCH(QString, action);
    QFETCH(bool, stored);
    // The file holds only the key being tested, so every other toggle keeps its default.
    WriteFile(SettingsFile(), QStringLiteral("[Client]\n%1=%2\n").arg(key).arg(stored ? 1 : 0).toUtf8());

    TFormMain form;
    // What each toggle shows.
    const auto applied = [&form, &key]() -> bool {
        if (key == QLatin1String("StandardButtonsBar")) return !form.tbStandardButtons->isHidden();
        if (key == QLatin1String("SearchButton")) return form.tbiSearch->isVisible() && form.tbiSearchSep->isVisible();
        if (key == QLatin1String("DetailsButton"))
            return form.tbiDetails->isVisible() && form.tbiDetailsSep->isVisible();
        if (key == QLatin1String("LargeIcons")) return form.tbStandardButtons->iconSize() == QSize(32, 32);
        if (key == QLatin1String("StatusBar")) return !form.StatusBar->isHidden();
        if (key == QLatin1String("Compact"))
            return form.tvFolders->DefaultNodeHeight() == 22 && form.tvRecords->iconSize() == QSize(20, 20);
        return !form.tvRecords->isHeaderHidden() && form.tvRecords->MultiSelect();
    };
    auto* act = form.findChild<QAction*>(action);
    QVERIFY(act);
    // The opposite state first, so that loading must change it.
    act->setChecked(!stored);
    form.LoadSettings();
    QCOMPARE(act->isChecked(), stored);
    QCOMPARE(applied(), stored);
    // The bar is 40 or 24 pixels of buttons and 4 of its own.
    const auto barHeight = [&form] {
        const int h = form.tbStandardButtons->maximumHeight();
        return form.tbStandardButtons->minimumHeight() == h ? h : -1;
    };
    // 32-pixel icons give 40 + 4 = 44, 20-pixel icons give 24 + 4 = 28.
    if (key == QLatin1String("LargeIcons")) QCOMPARE(barHeight(), stored ? 44 : 28);

    // The user's click flips the state and applies it through the same handler.
    act->trigger();
    QCOMPARE(act->isChecked(), !stored);
    QCOMPARE(applied(), !stored);
    if (key == QLatin1String("LargeIcons")) QCOMPARE(barHeight(), stored ? 28 : 44);
}

void TestClientLayout::recordImagesDrawnOnce() {
    // A window and the next one share each size's images: the same pixels, not a new drawing.
    const QList<QImage> first = KvnImages::RecordImages(24);
    TFormMain form;
    const QList<QImage> again = KvnImages::RecordImages(24);
    QCOMPARE(again.size(), KvnImages::RecordImageCount);
    // Equal cache keys mean both lists share the same image data.
    QCOMPARE(again.value(KvnImages::imgFolder).cacheKey(), first.value(KvnImages::imgFolder).cacheKey());
    // A different size gets images of its own, and their size matches what was asked for.
    QVERIFY(KvnImages::RecordImages(20).value(KvnImages::imgFolder).cacheKey() !=
            first.value(KvnImages::imgFolder).cacheKey());
    QCOMPARE(KvnImages::RecordImages(20).value(KvnImages::imgFolder).size(), QSize(20, 20));
}

void TestClientLayout::compactWrittenAtOnce() {
    TFormMain form;
    form.LoadSettings();
    // Loading writes nothing.
    QCOMPARE(ClientValue(QStringLiteral("Compact")), QStringLiteral("<none>"));
    // The toggle writes its value to disk at once, without SaveSettings, and changes the row
    // height: 22 when compact, 26 otherwise.
    form.actViewCompact->trigger();
    QCOMPARE(ClientValue(QStringLiteral("Compact")), QStringLiteral("1"));
    QCOMPARE(form.tvRecords->DefaultNodeHeight(), 22);
    form.actViewCompact->trigger();
    QCOMPARE(ClientValue(QStringLiteral("Compact")), QStringLiteral("0"));
    QCOMPARE(form.tvRecords->DefaultNodeHeight(), 26);
}

// --- options ---

void TestClientLayout::loadOptions_data() {
    QTest::addColumn<QString>("options");  // all users' Options.ini
    QTest::addColumn<QString>("settings"); // the user's Settings.ini
    QTest::addColumn<bool>("hideOn");
    QTest::addColumn<bool>("hideShown");
    QTest::addColumn<bool>("deletedOn");
    QTest::addColumn<bool>("deletedShown");
    QTest::addColumn<bool>("eraseAllow");
    QTest::addColumn<int>("eraseDays");
    QTest::addColumn<bool>("secAdmin");

    // With no options at all: both items are off but shown, erasing is off with 0 days, and the
    // security-admin right is not given.
    QTest::newRow("nothing") << ""
                             << "" << false << true << false << true << false << 0 << false;
    // A 0 in the all-users file leaves each choice to the user's [Settings].
    QTest::newRow("user's settings when all-users says 0")
        << "[Options]\nHideInaccessible=0\nShowDeleted=0\n"
        << "[Settings]\nHideInaccessible=1\nShowDeleted=1\nAllowErase=1\nDaysToErase=30\n"
        << true << true << true << true << true << 30 << false;
    // A 2 in the all-users file turns hiding on and showing deleted off, hides both menu items,
    // and ignores the user's values.
    QTest::newRow("administrator fixes both") << "[Options]\nHideInaccessible=2\nShowDeleted=2\n"
                                              << "[Settings]\nHideInaccessible=0\nShowDeleted=1\n"
                                              << true << false << false << false << false << 0 << false;
    // A 1 turns hiding on but leaves the item shown; the all-users DaysToErase of 10 beats the
    // user's 99.
    QTest::newRow("all-users value wins over the user's")
        << "[Options]\nHideInaccessible=1\nDaysToErase=10\nAllowErase=1\n"
        << "[Settings]\nDaysToErase=99\n"
        << true << true << false << true << true << 10 << false;
    QTest::newRow("security admin only from all-users") << ""
                                                        << "[Settings]\nAllowEditSecurityAdmin=1\n"
                                                        << false << true << false << true << false << 0 << false;
    QTest::newRow("security admin from all-users") << "[Options]\nAllowEditSecurityAdmin=1\n"
                                                   << "" << false << true << false << true << false << 0 << true;
    // OptionsForAll in the user's [Options] means the all-users file is not read at all: hiding
    // and showing deleted come from the user's file, and erasing stays off with 0 days even though
    // [Settings] asks for 7.
    QTest::newRow("server options: all-users not read")
        << "[Options]\nHideInaccessible=2\nShowDeleted=2\nAllowEditSecurityAdmin=1\nAllowErase=1\nDaysToErase=5\n"
        << "[Options]\nOptionsForAll=1\nHideInaccessible=1\nShowDeleted=1\n[Settings]\nDaysToErase=7\n"
        << true << true << true << true << false << 0 << false;
    QTest::newRow("server options with erasing")
        << ""
        << "[Options]\nOptionsForAll=1\nAllowErase=1\nDaysToErase=45\nAllowEditSecurityAdmin=1\n"
        << false << true << false << true << true << 45 << true;
    QTest::newRow("server fixes both") << ""
                                       << "[Options]\nOptionsForAll=1\nHideInaccessible=2\nShowDeleted=2\n"
                                       << true << false << false << false << false << 0 << false;
}

void TestClientLayout::loadOptions() {
    QFETCH(QString, options);
    QFETCH(QString, settings);
    WriteFile(PrgInstPath + PrgOptIni, options.toUtf8());
    WriteFile(SettingsFile(), settings.toUtf8());
    // Globals and checks are set to the opposite of the usual outcome, so every expected value has
    // to be set by LoadOptions itself.
    EraseAllow = true;
    EraseDays = 1234;
    TFormMain form;
    form.actOptionsHide->setChecked(true);
    form.actOptionsDeleted->setChecked(true);
    form.SecAdminAllow = true;
    form.LoadOptions();
    QTEST(form.actOptionsHide->isChecked(), "hideOn");
    QTEST(form.actOptionsHide->isVisible(), "hideShown");
    QTEST(form.actOptionsDeleted->isChecked(), "deletedOn");
    QTEST(form.actOptionsDeleted->isVisible(), "deletedShown");
    QTEST(EraseAllow, "eraseAllow");
    QTEST(static_cast<int>(EraseDays), "eraseDays");
    QTEST(form.SecAdminAllow, "secAdmin");
}

void TestClientLayout::debugModeShowsLogPane() {
    TFormMain form;
    // Dbg is set before LoadOptions, which turns on the debug menu item and shows the log pane.
    Dbg = true;
    form.LoadOptions();
    QVERIFY(form.mnOptionsDebugEnable->isChecked());
    QVERIFY(!form.pnlLogs->isHidden());
    // Triggering the menu item turns the global Dbg off and hides the pane.
    form.mnOptionsDebugEnable->trigger();
    QVERIFY(!Dbg);
    QVERIFY(form.pnlLogs->isHidden());
}

// --- language ---

void TestClientLayout::languageChangesEveryCaption() {
    TFormMain form;
    int resets = 0;
    // Counts calls to the hook; each LoadLanguage is expected to call it once.
    TFormMain::PassStrengthReset = [&resets] { ++resets; };
    form.LoadLanguage();
    QCOMPARE(resets, 1);

    // Every caption the language sets, by name.
    const auto captions = [&form]() {
        QMap<QString, QString> texts;
        const char* actions[] = {"actFileConnect",
                                 "actFileDisconnect",
                                 "actFileOpen",
                                 "actFileClose",
                                 "actFileExport",
                                 "actFileImport",
                                 "actFileSearch",
                                 "actFileCheckExpiration",
                                 "actFileExit",
                                 "actEditNewFolder",
                                 "actEditNewRecord",
                                 "actEditRecord",
                                 "actEditDuplicate",
                                 "actEditAsFolder",
                                 "actEditAsRecord",
                                 "actEditCopy",
                                 "actEditMove",
                                 "actEditRestore",
                                 "actEditRestoreErased",
                                 "actEditDelete",
                                 "actEditSecurity",
                                 "actViewStandardButtons",
                                 "actViewSearchButton",
                                 "actViewDetailsButton",
                                 "actViewLargeIcons",
                                 "actViewStatusBar",
                                 "actViewCompact",
                                 "actViewDetails",
                                 "actViewRefresh",
                                 "mnViewDetailsColumns",
                                 "mnViewDetailsColName",
                                 "mnViewDetailsColCreated",
                                 "mnViewDetailsColEdited",
                                 "mnViewDetailsColExpires",
                                 "actOptionsPassGen",
                                 "actOptionsSettings",
                                 "actOptionsRestoreFolder",
                                 "actOptionsHide",
                                 "actOptionsDeleted",
                                 "actOptionsAdmin",
                                 "actBookmarksAdd",
                                 "actBookmarksEdit",
                                 "actBookmarksEmpty",
                                 "actHelpHelp",
                                 "actHelpCheckUpdates",
                                 "actHelpAbout"};
        for (const char* name : actions)
            texts[QLatin1String(name)] = form.findChild<QAction*>(QLatin1String(name))->text();
        const char* hinted[] = {"actFileConnect",      "actFileDisconnect", "actEditNewFolder", "actEditNewRecord",
                                "actEditRecord",       "actEditDelete",     "actEditSecurity",  "actHelpHelp",
                                "actEditShowPassword", "actEditOpenUrl",    "actEditCopyLogin", "actEditCopyCustom2"};
        for (const char* name : hinted)
            texts[QLatin1String(name) + QStringLiteral(".hint")] =
                form.findChild<QAction*>(QLatin1String(name))->toolTip();
        for (QMenu* m : {form.menuFile, form.menuEdit, form.menuView, form.menuToolbars, form.mnViewDetails,
                         form.menuBookmarks, form.menuOptions, form.menuHelp})
            texts[m->objectName()] = m->title();
        for (QLabel* l : {form.lblLogin, form.lblPassword, form.lblUrl, form.lblSSH, form.lblProgram, form.lblFolder,
                          form.lblCustom1, form.lblCustom2, form.lblCustom3, form.lblComment, form.lblExpires,
                          form.lblEdited, form.lblCreated})
            texts[l->objectName()] = l->text();
        for (int i = 0; i < 3; ++i)
            texts[QStringLiteral("tab%1").arg(i)] = form.Tabs->tabText(i);
        for (int i = 0; i < 4; ++i)
            texts[QStringLiteral("recordsColumn%1").arg(i)] = form.tvRecords->Header().Text(i);
        for (int i = 0; i < 3; ++i)
            texts[QStringLiteral("filesColumn%1").arg(i)] = form.lvFiles->headerItem()->text(i);
        for (int i = 0; i < 2; ++i)
            texts[QStringLiteral("fieldsColumn%1").arg(i)] = form.valFields->horizontalHeaderItem(i)->text();
        texts[QStringLiteral("chkFilePreview")] = form.chkFilePreview->text();
        texts[QStringLiteral("btnOpenFile")] = form.btnOpenFile->text();
        texts[QStringLiteral("btnSaveFile")] = form.btnSaveFile->text();
        texts[QStringLiteral("btnViewDetails")] = form.btnViewDetails->text();
        texts[QStringLiteral("sRestore")] = form.sRestore;
        texts[QStringLiteral("sContentHidden")] = form.sContentHidden;
        texts[QStringLiteral("sDeleted")] = form.sDeleted;
        texts[QStringLiteral("sEdited")] = form.sEdited;
        texts[QStringLiteral("sWillAvailable")] = form.sWillAvailable;
        texts[QStringLiteral("sCustom3Lng")] = form.sCustom3Lng;
        texts[QStringLiteral("sDescrLng")] = form.sDescrLng;
        return texts;
    };
    const QMap<QString, QString> english = captions();

    // The test language file is installed under PrgInstPath's Languages folder, where LoadLanguage
    // looks for it.
    QVERIFY(QDir().mkpath(PrgInstPath + QStringLiteral("Languages")));
    QVERIFY(QFile::copy(QStringLiteral(KVN_TEST_DATA "/uClientLayout_Test.lng"),
                        PrgInstPath + QStringLiteral("Languages/Test.lng")));
    // PrgLanguage is changed only around the load and set back to English straight after.
    PrgLanguage = QStringLiteral("Test");
    form.LoadLanguage();
    PrgLanguage = QStringLiteral("English");
    const QMap<QString, QString> test = captions();
    // Every collected entry must differ from English and contain "T-", so a caption that the
    // language does not reach fails here by name.
    for (auto it = english.cbegin(); it != english.cend(); ++it) {
        const QString now = test.value(it.key());
        QVERIFY2(now != it.value() && now.contains(QStringLiteral("T-")),
                 qPrintable(it.key() + QStringLiteral(": ") + it.value() + QStringLiteral(" -> ") + now));
    }
    QCOMPARE(resets, 2);

    // How captions are composed.
    QCOMPARE(form.actFileConnect->text(), QStringLiteral("&T-Connect..."));
    QCOMPARE(form.actFileConnect->toolTip(), QStringLiteral("T-Connect"));
    QCOMPARE(form.actEditDelete->text(), QStringLiteral("&T-Delete"));
    QCOMPARE(form.actEditOpenFolder->toolTip(), QStringLiteral("T-Open"));
    QCOMPARE(form.actEditCopyFolder->toolTip(), QStringLiteral("T-Copy to Clipboard"));
    QCOMPARE(form.menuView->title(), QStringLiteral("&T-View"));
    QCOMPARE(form.mnViewDetailsColumns->text(), QStringLiteral("&T-Columns:"));
    QCOMPARE(form.mnViewDetailsColExpires->text(), QStringLiteral("&T-Expires"));
    QCOMPARE(form.actBookmarksEmpty->text(), QStringLiteral("<T-Empty>"));
    QCOMPARE(form.Tabs->tabText(1), QStringLiteral(" T-Additional "));
    QCOMPARE(form.lblLogin->text(), QStringLiteral("T-Login:  "));
    QCOMPARE(form.lblCustom1->text(), QStringLiteral("T-Custom 1:  "));
    QCOMPARE(form.lblCustom3->text(), QStringLiteral("T-Custom 3:  "));
    QCOMPARE(form.lblEdited->text(), QStringLiteral("T-Edited:  "));
    QCOMPARE(form.sRestore, QStringLiteral("T-Recovered"));
    QCOMPARE(form.sContentHidden, QStringLiteral("*** T-Content hidden ***"));
    QCOMPARE(form.sDeleted, QStringLiteral("T-Deleted:  "));
    QCOMPARE(form.sCustom3Lng, QStringLiteral("T-Custom 3"));
    // Label widths fit the widest caption, the Files buttons their captions.
    const int widest = form.fontMetrics().horizontalAdvance(QStringLiteral("T-Description:  "));
    QVERIFY(form.lblLogin->width() >= widest);
    QCOMPARE(form.lblLogin->width(), form.lblCustom3->width());
    const int button = std::max(form.fontMetrics().horizontalAdvance(QStringLiteral("T-Open")),
                                form.fontMetrics().horizontalAdvance(QStringLiteral("T-Save")));
    // The Files button panel is the wider of the two button captions plus 12, but never less than
    // 65.
    QCOMPARE(form.pnlFilesRight->width(), std::max(button + 12, 65));
}

void TestClientLayout::languageKeepsServerCaptions() {
    TFormMain form;
    // A caption as a server would set it; LoadLanguage must keep it rather than replace it with
    // the language's default.
    form.sCustom1 = QStringLiteral("PIN");
    form.lblCustom1->setText(QStringLiteral("PIN:  "));
    form.LoadLanguage();
    QCOMPARE(form.lblCustom1->text(), QStringLiteral("PIN:  "));
    // Custom 2 has no caption of its own, so it gets the language's default.
    QCOMPARE(form.lblCustom2->text(), QStringLiteral("Custom 2:  "));
}

void TestClientLayout::statusPanelFollowsWidth() {
    TFormMain form;
    form.resize(700, 500);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Panel 0 follows the window's width: 700 gives 400, and after the resize 560 gives 260. The
    // other two panels keep 270 and 50.
    QTRY_COMPARE(form.StatusPanels[0]->maximumWidth(), form.width() - 300);
    QCOMPARE(form.StatusPanels[1]->width(), 270);
    QCOMPARE(form.StatusPanels[2]->width(), 50);
    form.resize(560, 500);
    QTRY_COMPARE(form.StatusPanels[0]->maximumWidth(), form.width() - 300);
}

void TestClientLayout::trayIconClickTogglesMinimized() {
    TFormMain form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // One click minimizes the window and the next one restores it; QTRY waits for the window
    // system each time.
    form.TrayIconClick();
    QTRY_VERIFY(form.isMinimized());
    // The tray icon is not shown, so the window stays on the task bar.
    QVERIFY(form.isVisible());
    form.TrayIconClick();
    QTRY_VERIFY(!form.isMinimized());
}

// --- temporary folder ---

void TestClientLayout::tempFolderPrivate() {
    const QString base = FDir->path();
    // The folder is "<base>/KVN-<uid>/", with a trailing slash, and is created with mode 0700.
    const QString path = TFormMain::TempPathIn(base);
    QCOMPARE(path, base + QStringLiteral("/KVN-%1/").arg(::getuid()));
    QCOMPARE(Mode(path), 0700);
    // An existing folder of ours that others may read is closed again.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
    // A base that ends in "/" gives the same path with no doubled slash, and a folder that others
    // may read is set back to 0700.
    QCOMPARE(TFormMain::TempPathIn(base + QStringLiteral("/")), path);
    QCOMPARE(Mode(path), 0700);
}

void TestClientLayout::tempFolderRefused_data() {
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("reason");
    QTest::newRow("link to a folder") << "link"
                                      << "symbolic link";
    QTest::newRow("dangling link") << "dangling"
                                   << "symbolic link";
    QTest::newRow("plain file") << "file"
                                << "not a folder";
    QTest::newRow("another user's folder") << "foreign"
                                           << "another user";
}

void TestClientLayout::tempFolderRefused() {
    QFETCH(QString, planted);
    QFETCH(QString, reason);
    const QString base = FDir->path();
    // The exact path TempPathIn would use, so that something can be planted there in its place.
    const QString path = base + QStringLiteral("/KVN-%1").arg(::getuid());
    const QString elsewhere = base + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    // Recorded so the test can show that nothing was done to the link's target.
    const int elsewhereMode = Mode(elsewhere);
    if (planted == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere, path));
    } else if (planted == QLatin1String("dangling")) {
        QVERIFY(QFile::link(base + QStringLiteral("/nothing"), path));
    } else if (planted == QLatin1String("file")) {
        WriteFile(path, "x");
    } else {
        if (::getuid() != 0) QSKIP("giving a folder to another user needs root");
        QVERIFY(QDir().mkpath(path));
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    }
    QString error;
    // A refusal returns an empty path and an error text that gives the reason.
    QCOMPARE(TFormMain::TempPathIn(base, &error), QString());
    QVERIFY2(error.contains(reason), qPrintable(error));
    // A dangling link is not followed.
    QVERIFY(!QFile::exists(base + QStringLiteral("/nothing")));
    QCOMPARE(Mode(elsewhere), elsewhereMode);
}

void TestClientLayout::tempFolderErrorBox() {
    // GetTempPath looks under TMPDIR here, because init unset XDG_RUNTIME_DIR.
    qputenv("TMPDIR", QFile::encodeName(FDir->path()));
    const QString path = FDir->path() + QStringLiteral("/KVN-%1").arg(::getuid());
    QVERIFY(QFile::link(FDir->path(), path));
    TFormMain form;
    // A refused folder gives an empty path and one error box with MB_ICONERROR.
    QCOMPARE(form.GetTempPath(), QString());
    QCOMPARE(FBoxes.size(), 1);
    QCOMPARE(FBoxes[0].Flags, MB_ICONERROR);
    QVERIFY(FBoxes[0].Text.contains(QStringLiteral("symbolic link")));
    // Once the link is gone the folder is created normally, and no second box appears.
    QVERIFY(QFile::remove(path));
    QCOMPARE(form.GetTempPath(), path + QLatin1Char('/'));
    QCOMPARE(FBoxes.size(), 1);
}

// The session's runtime folder is used only when it is a private folder of ours; else "<tmp>/KVN-<uid>".
void TestClientLayout::tempFolderRuntimeDir_data() {
    QTest::addColumn<QString>("runtime"); // how XDG_RUNTIME_DIR is set
    QTest::addColumn<bool>("used");
    QTest::newRow("private folder of ours") << "private" << true;
    QTest::newRow("folder open to the group") << "group" << false;
    QTest::newRow("folder open to all") << "open" << false;
    QTest::newRow("link to a private folder") << "link" << false;
    QTest::newRow("missing folder") << "missing" << false;
    QTest::newRow("relative path") << "relative" << false;
    QTest::newRow("empty") << "empty" << false;
    QTest::newRow("unset") << "unset" << false;
}

void TestClientLayout::tempFolderRuntimeDir() {
    QFETCH(QString, runtime);
    QFETCH(bool, used);
    const QString tmp = FDir->path() + QStringLiteral("/tmp");
    const QString run = FDir->path() + QStringLiteral("/run");
    QVERIFY(QDir().mkpath(tmp));
    QVERIFY(QDir().mkpath(run));
    // The runtime folder starts private; the group and open cases then widen it.
    QVERIFY(::chmod(QFile::encodeName(run).constData(), 0700) == 0);
    qputenv("TMPDIR", QFile::encodeName(tmp));
    QString value = run;
    if (runtime == QLatin1String("group")) {
        QVERIFY(::chmod(QFile::encodeName(run).constData(), 0750) == 0);
    } else if (runtime == QLatin1String("open")) {
        QVERIFY(::chmod(QFile::encodeName(run).constData(), 0777) == 0);
    } else if (runtime == QLatin1String("link")) {
        value = FDir->path() + QStringLiteral("/runlink");
        QVERIFY(QFile::link(run, value));
    } else if (runtime == QLatin1String("missing")) {
        value = FDir->path() + QStringLiteral("/nothing");
    } else if (runtime == QLatin1String("relative")) {
        value = QStringLiteral("run");
    } else if (runtime == QLatin1String("empty")) {
        value.clear();
    }
    if (runtime == QLatin1String("unset"))
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(value));

    TFormMain form;
    // A usable runtime folder gives "<run>/KVN/"; every other case gives "<tmp>/KVN-<uid>/". Both
    // are checked for mode 0700.
    const QString expected = used ? run + QStringLiteral("/KVN/") : tmp + QStringLiteral("/KVN-%1/").arg(::getuid());
    QCOMPARE(form.GetTempPath(), expected);
    QCOMPARE(Mode(expected), 0700);
    QVERIFY(FBoxes.isEmpty());
    // A runtime folder that is refused gets no KVN folder inside it.
    if (!used) QVERIFY(!QFile::exists(run + QStringLiteral("/KVN")));
    // Clearing takes the same folder away.
    form.ClearTempPath();
    QVERIFY(!QFile::exists(expected));
    qunsetenv("XDG_RUNTIME_DIR");
}

void TestClientLayout::clearTempFolderNeverFollowsLinks() {
    const QString base = FDir->path();
    const QString outside = base + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(outside + QStringLiteral("/sub")));
    WriteFile(outside + QStringLiteral("/keep.txt"), "keep");

    // Our folder with files, a folder, and links out of it: only the folder and the links go.
    const QString path = TFormMain::TempPathIn(base);
    QVERIFY(!path.isEmpty());
    QVERIFY(QDir().mkpath(path + QStringLiteral("a/b")));
    WriteFile(path + QStringLiteral("a/b/file.txt"), "x");
    WriteFile(path + QStringLiteral("top.txt"), "y");
    QVERIFY(QFile::link(outside, path + QStringLiteral("a/link-to-folder")));
    QVERIFY(QFile::link(outside + QStringLiteral("/keep.txt"), path + QStringLiteral("link-to-file")));
    // The folder, its contents and the links themselves are removed, while the files and folders
    // the links point to stay.
    QVERIFY(TFormMain::ClearTempPathIn(base));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(ReadFile(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
    QVERIFY(QFileInfo::exists(outside + QStringLiteral("/sub")));

    // A link planted in place of the folder: nothing behind it is touched.
    QVERIFY(QFile::link(outside, base + QStringLiteral("/KVN-%1").arg(::getuid())));
    QVERIFY(!TFormMain::ClearTempPathIn(base));
    QCOMPARE(ReadFile(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
    // Nothing there at all is fine.
    QVERIFY(QFile::remove(base + QStringLiteral("/KVN-%1").arg(::getuid())));
    QVERIFY(TFormMain::ClearTempPathIn(base));
}

void TestClientLayout::previewOptions() {
    // With no settings file, the defaults are "exe;dll;bmp;jpg" and 1.
    TFormMain::LoadPreviewOptions();
    QCOMPARE(ExcludeExts, QStringLiteral("exe;dll;bmp;jpg"));
    QCOMPARE(SizeToPreview, 1);
    WriteFile(SettingsFile(), "[Options]\nExcludeExts=pdf;zip\nSizeToPreview=0\n");
    TFormMain::LoadPreviewOptions();
    QCOMPARE(ExcludeExts, QStringLiteral("pdf;zip"));
    QCOMPARE(SizeToPreview, 0);
    // A negative SizeToPreview is stored as 0.
    WriteFile(SettingsFile(), "[Options]\nSizeToPreview=-5\n");
    TFormMain::LoadPreviewOptions();
    QCOMPARE(SizeToPreview, 0);
    // These are globals that init does not reset, so the defaults are put back for later tests.
    ExcludeExts = QStringLiteral("exe;dll;bmp;jpg");
    SizeToPreview = 1;
}

KVN_FORM_TEST(TestClientLayout)
#include "test_uClientLayout.moc"
