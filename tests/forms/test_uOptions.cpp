// The options dialog and the window's Options, Settings command, offscreen and without a server.
#include "dialogs/uOptions.h"

#include "app/uClient.h"
#include "app/uPreviewOptions.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uTypes.h"
#include "model/uPrgTypes.h"
#include "platform/CmdLine.h"
#include "platform/IniFiles.h"
#include "tests/forms/FormTest.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {

// One message box caught by the hook: its text, caption and flags.
struct TBox {
    QString Text, Caption;
    int Flags = 0;
};

using kvnform::SettingsFile;
using kvnform::WriteFile;

QString Value(const QString& ASection, const QString& AKey) {
    TMemIniFile ini(SettingsFile(), TIniEncoding::UTF8);
    return ini.ReadString(ASection, AKey, QStringLiteral("<none>"));
}

QString OptionValue(const char* AKey) {
    return Value(IniOptions, QLatin1String(AKey));
}

// Writes a language file under the Languages folder, creating it if needed. The file name is the
// base name that the dialog lists and stores.
void InstallLanguage(const QString& AName, const QByteArray& AText) {
    QVERIFY(QDir().mkpath(PrgInstPath + QStringLiteral("Languages")));
    WriteFile(PrgInstPath + QStringLiteral("Languages/") + AName + QStringLiteral(".lng"), AText);
}

// Copies the test language, whose captions carry a "T-" prefix, as captionsFromLanguage checks.
void InstallTestLanguage(const QString& AName) {
    QVERIFY(QDir().mkpath(PrgInstPath + QStringLiteral("Languages")));
    QVERIFY(QFile::copy(QStringLiteral(KVN_TEST_DATA "/uOptions_Test.lng"),
                        PrgInstPath + QStringLiteral("Languages/") + AName + QStringLiteral(".lng")));
}

QStringList Items(const QComboBox* ACombo) {
    QStringList items;
    for (int i = 0; i < ACombo->count(); ++i)
        items.append(ACombo->itemText(i));
    return items;
}

// The page the tree shows: the one page not hidden.
QWidget* ShownPage(TFormOptions& ADialog) {
    // Returns the stack's current widget if it is one of the three pages, and nullptr otherwise.
    QWidget* shown = nullptr;
    for (QWidget* page : {ADialog.pnlGlobal, ADialog.pnlPreview, ADialog.pnlHotKeys}) {
        if (ADialog.pnlPages->currentWidget() != page) continue;
        if (shown) return nullptr;
        shown = page;
    }
    return shown;
}

// Switches the hot-key page on as a user could if the program allowed it.
void EnableHotKeys(TFormOptions& ADialog) {
    ADialog.chkHKEnable->setEnabled(true);
    ADialog.chkHKEnable->setChecked(true);
}

} // namespace

class TestOptions : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void initialState();
    void pagesFollowTree();
    void captionsFromLanguage();

    void portBox_data();
    void portBox();
    void portStored_data();
    void portStored();
    void portRefusedWritesNothing_data();
    void portRefusedWritesNothing();
    void portRefusedKeepsDialogOpen();

    void languageBaseNames_data();
    void languageBaseNames();

    void previewLoaded_data();
    void previewLoaded();
    void previewStored_data();
    void previewStored();
    void settingsRoundTrip();
    void saveFailureShown();

    void hotKeysLoaded();
    void hotKeyClashNotSaved();
    void rowWithoutModifiersGetsCtrl();
    void hotKeyEditKeys_data();
    void hotKeyEditKeys();
    void hotKeyEditDropsUnknownNames();

    void layoutLoopEndsWithTinyHeight();
    void layoutLoopWidensForWideRows();

    void commandAppliesLanguage();
    void commandCancelled();

private:
    std::unique_ptr<kvnform::TSettingsDir> FDir;
    // FBoxes gathers the message boxes of one case. The FOld fields keep the hooks and globals
    // that init replaces, so cleanup can restore them.
    QList<TBox> FBoxes;
    TMsgBoxHook FOldHook;
    TModalHook FOldModal;
    QString FOldExclude;
    int32_t FOldSize = 1;
};

// Every case starts from the default port, a command line with only the program name, known
// ExcludeExts and SizeToPreview values, a hook that records message boxes and answers IDOK, and an
// empty modal hook. Cases that run the dialog modally set their own modal hook.
void TestOptions::init() {
    FDir = std::make_unique<kvnform::TSettingsDir>();
    QVERIFY(FDir->Ready());
    PrgPort = PrgDefPort;
    SetCommandLine(QStringList{QStringLiteral("KVNClient")});
    FOldExclude = ExcludeExts;
    FOldSize = SizeToPreview;
    ExcludeExts = QStringLiteral("exe;dll;bmp;jpg");
    SizeToPreview = 1;
    FBoxes.clear();
    FOldHook = SetMsgBoxHook([this](const QString& AText, const QString& ACaption, int AFlags) {
        FBoxes.append({AText, ACaption, AFlags});
        return IDOK;
    });
    FOldModal = SetModalHook({});
}

// Restores what init replaced. PrgLanguage goes back to English because several cases change it.
void TestOptions::cleanup() {
    SetMsgBoxHook(FOldHook);
    SetModalHook(FOldModal);
    ExcludeExts = FOldExclude;
    SizeToPreview = FOldSize;
    PrgPort = PrgDefPort;
    PrgLanguage = QStringLiteral("English");
    FDir.reset();
}

// --- set-up ---

void TestOptions::initialState() {
    TFormOptions dlg(nullptr);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Options"));
    QCOMPARE(dlg.tvOptions->topLevelItemCount(), 3);
    QCOMPARE(dlg.tvOptions->currentItem(), dlg.tvOptions->topLevelItem(0));
    QCOMPARE(ShownPage(dlg), dlg.pnlGlobal);
    QCOMPARE(dlg.cmbLanguages->maxVisibleItems(), 16);
    QVERIFY(!dlg.cmbLanguages->isEditable());
    QVERIFY(!dlg.chkCheckPasswords->isChecked());
    // Both the tray box and its bevel are hidden, and the box is unticked. commandAppliesLanguage
    // relies on that unticked state.
    QVERIFY(dlg.chkMinimizeToTray->isHidden());
    QVERIFY(dlg.bvlMinimizeToTray->isHidden());
    QVERIFY(!dlg.chkMinimizeToTray->isChecked());
    // The hot keys are shown but cannot be switched on.
    QVERIFY(!dlg.chkHKEnable->isChecked());
    QVERIFY(!dlg.chkHKEnable->isEnabled());
    for (QWidget* w : {static_cast<QWidget*>(dlg.edtLogin), static_cast<QWidget*>(dlg.lblHKMenu),
                       static_cast<QWidget*>(dlg.chkHKUrlShift), static_cast<QWidget*>(dlg.chkHKPasswordCtrl)})
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    for (QWidget* w : {static_cast<QWidget*>(dlg.lblHKAutoType), static_cast<QWidget*>(dlg.edtAutoType),
                       static_cast<QWidget*>(dlg.chkHKAutoTypeCtrl), static_cast<QWidget*>(dlg.chkHKAutoTypeAlt)})
        QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
    QVERIFY(dlg.btnOK->isDefault());
}

// The order 1, 2, 0 changes the page at every step and ends on the first one. Exactly one page is
// visible each time.
void TestOptions::pagesFollowTree() {
    TFormOptions dlg(nullptr);
    dlg.show();
    QWidget* pages[] = {dlg.pnlGlobal, dlg.pnlPreview, dlg.pnlHotKeys};
    for (int i : {1, 2, 0}) {
        dlg.tvOptions->setCurrentItem(dlg.tvOptions->topLevelItem(i));
        QCOMPARE(ShownPage(dlg), pages[i]);
        for (QWidget* page : pages)
            QCOMPARE(page->isVisible(), page == pages[i]);
    }
}

void TestOptions::captionsFromLanguage() {
    InstallTestLanguage(QStringLiteral("Test"));
    PrgLanguage = QStringLiteral("Test");
    TFormOptions dlg(nullptr);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("T-Options"));
    QStringList items;
    for (int i = 0; i < dlg.tvOptions->topLevelItemCount(); ++i)
        items << dlg.tvOptions->topLevelItem(i)->text(0);
    QCOMPARE(items, (QStringList{"T-Global", "T-Preview", "T-Hot Keys"}));
    // The group titles carry one blank on each side of the translated text.
    QCOMPARE(dlg.grpGlobal->title(), QStringLiteral(" T-Global "));
    QCOMPARE(dlg.grpExclude->title(), QStringLiteral(" T-Exclude types of files "));
    QCOMPARE(dlg.grpMaximum->title(), QStringLiteral(" T-Maximum size for loading "));
    QCOMPARE(dlg.grpHotKeys->title(), QStringLiteral(" T-Hot Keys options "));
    QCOMPARE(dlg.lblLanguage->text(), QStringLiteral("T-Language:"));
    QCOMPARE(dlg.lblPort->text(), QStringLiteral("T-Port:"));
    QCOMPARE(dlg.chkUseDefaultPort->text(), QStringLiteral("T-Use Default Port"));
    QCOMPARE(dlg.chkCheckPasswords->text(), QStringLiteral("T-Check for expired passwords at startup"));
    QCOMPARE(dlg.chkLoadCompletely->text(), QStringLiteral("T-Load completely"));
    QCOMPARE(dlg.chkHKEnable->text(), QStringLiteral("T-Enable Hot Keys"));
    QCOMPARE(dlg.lblHKLogin->text(), QStringLiteral("T-Login:"));
    QCOMPARE(dlg.lblHKPassword->text(), QStringLiteral("T-Password:"));
    QCOMPARE(dlg.lblHKUrl->text(), QStringLiteral("T-Url:"));
    QCOMPARE(dlg.lblHKMenu->text(), QStringLiteral("T-Menu:"));
    QCOMPARE(dlg.lblHKAutoType->text(), QStringLiteral("T-Auto Type:"));
    QCOMPARE(dlg.btnOK->text(), QStringLiteral("T-OK"));
    QCOMPARE(dlg.btnCancel->text(), QStringLiteral("T-Cancel"));

    // Reloading the captions refills the tree and keeps the page.
    dlg.tvOptions->setCurrentItem(dlg.tvOptions->topLevelItem(2));
    // Reloading refills the tree, which still has three rows, and keeps the third row current.
    dlg.LoadLanguage();
    QCOMPARE(dlg.tvOptions->topLevelItemCount(), 3);
    QCOMPARE(dlg.tvOptions->currentItem(), dlg.tvOptions->topLevelItem(2));
}

// --- port ---

void TestOptions::portBox_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("ticked");
    // Only the default port, 9906, ticks the box and disables the edit.
    QTest::newRow("default") << 9906 << true;
    QTest::newRow("other") << 1234 << false;
    QTest::newRow("highest") << 65535 << false;
}

void TestOptions::portBox() {
    QFETCH(int, port);
    QFETCH(bool, ticked);
    PrgPort = port;
    TFormOptions dlg(nullptr);
    QCOMPARE(dlg.edtPort->text(), QString::number(port));
    QCOMPARE(dlg.chkUseDefaultPort->isChecked(), ticked);
    QCOMPARE(dlg.edtPort->isEnabled(), !ticked);

    // Ticking the box puts the default back and locks the edit; clearing it frees the edit.
    dlg.chkUseDefaultPort->setChecked(false);
    QVERIFY(dlg.edtPort->isEnabled());
    dlg.edtPort->setText(QStringLiteral("4000"));
    dlg.chkUseDefaultPort->setChecked(true);
    QCOMPARE(dlg.edtPort->text(), QStringLiteral("9906"));
    QVERIFY(!dlg.edtPort->isEnabled());
}

void TestOptions::portStored_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    // Leading zeros read as a number: "00080" stores 80. Empty text or letters store the default
    // 9906.
    QTest::newRow("lowest") << QStringLiteral("1") << 1;
    QTest::newRow("highest") << QStringLiteral("65535") << 65535;
    QTest::newRow("leading zeros") << QStringLiteral("00080") << 80;
    QTest::newRow("empty: default") << QString() << 9906;
    QTest::newRow("letters: default") << QStringLiteral("abc") << 9906;
}

void TestOptions::portStored() {
    QFETCH(QString, text);
    QFETCH(int, port);
    // 1000 is not the default, so the box starts unticked and the edit's text is used.
    PrgPort = 1000;
    TFormOptions dlg(nullptr);
    dlg.edtPort->setText(text);
    // btnOKClick returns true when the values are accepted. No message box may come up.
    QVERIFY(dlg.btnOKClick());
    QVERIFY(FBoxes.isEmpty());
    QCOMPARE(PrgPort, port);
    QCOMPARE(OptionValue("Port"), QString::number(port));
}

void TestOptions::portRefusedWritesNothing_data() {
    QTest::addColumn<QString>("text");
    // Refused values: 0, one past 65535, a number too large for 64 bits, and a negative.
    QTest::newRow("zero") << QStringLiteral("0");
    QTest::newRow("one past the top") << QStringLiteral("65536");
    QTest::newRow("past 64 bits") << QStringLiteral("99999999999999999999999");
    QTest::newRow("negative") << QStringLiteral("-5");
}

void TestOptions::portRefusedWritesNothing() {
    QFETCH(QString, text);
    // German is chosen, load completely is ticked and the Preview page is shown, so the test can
    // prove that none of it takes effect when the port is refused.
    InstallLanguage(QStringLiteral("German"), "[Info]\nNativeName=Deutsch\n");
    PrgPort = 1000;
    SizeToPreview = 5;
    TFormOptions dlg(nullptr);
    dlg.cmbLanguages->setCurrentIndex(dlg.cmbLanguages->findData(QStringLiteral("German")));
    dlg.chkLoadCompletely->setChecked(true);
    dlg.tvOptions->setCurrentItem(dlg.tvOptions->topLevelItem(1));
    dlg.edtPort->setText(text);

    QVERIFY(!dlg.btnOKClick());
    QCOMPARE(FBoxes.size(), 1);
    QCOMPARE(FBoxes[0].Text, QStringLiteral("The port must be a number from 1 to 65535!"));
    QCOMPARE(FBoxes[0].Caption, QStringLiteral("Options"));
    QCOMPARE(FBoxes[0].Flags, MB_ICONWARNING | MB_OK);
    // Not even the language is stored, and nothing of this run changes.
    QVERIFY(!QFile::exists(SettingsFile()));
    QCOMPARE(PrgLanguage, QStringLiteral("English"));
    QCOMPARE(PrgPort, 1000);
    QCOMPARE(SizeToPreview, 5);
    // The refusal brings back the Global page, where the port edit is.
    QCOMPARE(ShownPage(dlg), dlg.pnlGlobal);
}

void TestOptions::portRefusedKeepsDialogOpen() {
    PrgPort = 1000;
    TFormOptions dlg(nullptr);
    bool openAfterOK = false;
    // Runs in place of the modal loop: the first OK with 70000 must leave the dialog open, and the
    // second, with 8080, accepts it.
    SetModalHook([&openAfterOK](QDialog& ADialog) {
        auto& form = static_cast<TFormOptions&>(ADialog);
        form.edtPort->setText(QStringLiteral("70000"));
        QTest::mouseClick(form.btnOK, Qt::LeftButton);
        openAfterOK = form.isVisible();
        // The user mends the port and tries again.
        form.edtPort->setText(QStringLiteral("8080"));
        QTest::mouseClick(form.btnOK, Qt::LeftButton);
    });
    QCOMPARE(ExecModal(dlg), int(QDialog::Accepted));
    QVERIFY(openAfterOK);
    // Only the refused try showed a box.
    QCOMPARE(FBoxes.size(), 1);
    QCOMPARE(PrgPort, 8080);
    QCOMPARE(OptionValue("Port"), QStringLiteral("8080"));
}

// --- language ---

void TestOptions::languageBaseNames_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("stored");
    // Entries read "Base (Native)", and the base name is stored. A native name that differs from
    // the base only in case, such as polski, gives a bare entry. English is built in.
    QTest::newRow("native name in parentheses") << QStringLiteral("German (Deutsch)") << QStringLiteral("German");
    QTest::newRow("base name with a blank")
        << QStringLiteral("Brazilian Portuguese (Portugu\u00EAs)") << QStringLiteral("Brazilian Portuguese");
    QTest::newRow("same native name") << QStringLiteral("Polski") << QStringLiteral("Polski");
    QTest::newRow("built in") << QStringLiteral("English") << QStringLiteral("English");
}

void TestOptions::languageBaseNames() {
    QFETCH(QString, entry);
    QFETCH(QString, stored);
    InstallLanguage(QStringLiteral("German"), "[Info]\nNativeName=Deutsch\n");
    InstallLanguage(QStringLiteral("Brazilian Portuguese"), "[Info]\nNativeName=Portugu\xC3\xAAs\n");
    InstallLanguage(QStringLiteral("Polski"), "[Info]\nNativeName=polski\n");
    PrgLanguage = QStringLiteral("Polski");
    TFormOptions dlg(nullptr);
    // Four entries: the built-in English first, then the three installed files.
    QCOMPARE(dlg.cmbLanguages->count(), 4);
    QCOMPARE(dlg.cmbLanguages->itemText(0), QStringLiteral("English"));
    QCOMPARE(dlg.cmbLanguages->currentText(), QStringLiteral("Polski"));
    const int index = dlg.cmbLanguages->findText(entry);
    QVERIFY2(index >= 0, qPrintable(Items(dlg.cmbLanguages).join(QLatin1Char('|'))));
    dlg.cmbLanguages->setCurrentIndex(index);
    QVERIFY(dlg.btnOKClick());
    QCOMPARE(PrgLanguage, stored);
    QCOMPARE(Value(IniSettings, QStringLiteral("Language")), stored);
}

// --- preview ---

void TestOptions::previewLoaded_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("completely");
    QTest::addColumn<QString>("shown");
    // SizeToPreview 0 means load completely and leaves the size edit empty. Any other size is
    // shown in the edit.
    QTest::newRow("whole file") << 0 << true << QString();
    QTest::newRow("300 KB") << 300 << false << QStringLiteral("300");
}

void TestOptions::previewLoaded() {
    QFETCH(int, size);
    QFETCH(bool, completely);
    QFETCH(QString, shown);
    SizeToPreview = size;
    ExcludeExts = QStringLiteral("exe;zip");
    TFormOptions dlg(nullptr);
    QCOMPARE(dlg.chkLoadCompletely->isChecked(), completely);
    QCOMPARE(dlg.chkLoad->isChecked(), !completely);
    QCOMPARE(dlg.chkLoad->text(), QString());
    QCOMPARE(dlg.edtMaximum->text(), shown);
    QCOMPARE(dlg.edtExclude->text(), QStringLiteral("exe;zip"));
    QCOMPARE(dlg.lblKB->text(), QStringLiteral("KB"));
}

void TestOptions::previewStored_data() {
    QTest::addColumn<bool>("completely");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size");
    // Load completely stores 0 whatever the text says. Sizes are capped at 2097151 KB: 2097151 ×
    // 1024 is 2147482624, still under 2147483647, while 2097152 KB would reach 2^31 bytes. Empty
    // text or letters store 1, the value init gives SizeToPreview.
    QTest::newRow("load completely") << true << QStringLiteral("500") << 0;
    QTest::newRow("500 KB") << false << QStringLiteral("500") << 500;
    QTest::newRow("zero") << false << QStringLiteral("0") << 0;
    QTest::newRow("highest") << false << QStringLiteral("2097151") << 2097151;
    QTest::newRow("past 32 bits in bytes") << false << QStringLiteral("2097152") << 2097151;
    QTest::newRow("huge") << false << QStringLiteral("99999999999") << 2097151;
    QTest::newRow("past 64 bits") << false << QStringLiteral("999999999999999999999999") << 2097151;
    QTest::newRow("empty") << false << QString() << 1;
    QTest::newRow("letters") << false << QStringLiteral("ten") << 1;
}

void TestOptions::previewStored() {
    QFETCH(bool, completely);
    QFETCH(QString, text);
    QFETCH(int, size);
    TFormOptions dlg(nullptr);
    (completely ? static_cast<QRadioButton*>(dlg.chkLoadCompletely) : dlg.chkLoad)->setChecked(true);
    dlg.edtMaximum->setText(text);
    QVERIFY(dlg.btnOKClick());
    QCOMPARE(SizeToPreview, size);
    QCOMPARE(OptionValue("SizeToPreview"), QString::number(size));
}

void TestOptions::settingsRoundTrip() {
    InstallLanguage(QStringLiteral("German"), "[Info]\nNativeName=Deutsch\n");
    // Existing content that the save must keep: a comment, a [Client] key and an unknown Custom1
    // option.
    WriteFile(SettingsFile(), "; kept\n[Client]\nLeft=10\n[Options]\nCheckPasswords=1\nCustom1=Room\n");
    {
        TFormOptions dlg(nullptr);
        QVERIFY(dlg.chkCheckPasswords->isChecked());
        dlg.chkCheckPasswords->setChecked(false);
        dlg.chkUseDefaultPort->setChecked(false);
        dlg.edtPort->setText(QStringLiteral("7000"));
        dlg.edtExclude->setText(QStringLiteral("exe;iso"));
        dlg.edtMaximum->setText(QStringLiteral("64"));
        dlg.cmbLanguages->setCurrentIndex(dlg.cmbLanguages->findData(QStringLiteral("German")));
        QVERIFY(dlg.btnOKClick());
    }
    QVERIFY(FBoxes.isEmpty());
    QCOMPARE(OptionValue("Port"), QStringLiteral("7000"));
    QCOMPARE(OptionValue("CheckPasswords"), QStringLiteral("0"));
    QCOMPARE(OptionValue("ExcludeExts"), QStringLiteral("exe;iso"));
    QCOMPARE(OptionValue("SizeToPreview"), QStringLiteral("64"));
    // Hot-key settings are written even while hot keys are off, with their defaults: HKLogin L and
    // HKMenuShift 0.
    QCOMPARE(OptionValue("HotKeyEnable"), QStringLiteral("0"));
    QCOMPARE(OptionValue("HKLogin"), QStringLiteral("L"));
    QCOMPARE(OptionValue("HKMenuShift"), QStringLiteral("0"));
    QCOMPARE(OptionValue("Custom1"), QStringLiteral("Room"));
    QCOMPARE(Value(IniClient, QStringLiteral("Left")), QStringLiteral("10"));
    QCOMPARE(Value(IniSettings, QStringLiteral("Language")), QStringLiteral("German"));
    // The exclude list counts from the next start; the size at once.
    QCOMPARE(ExcludeExts, QStringLiteral("exe;dll;bmp;jpg"));
    QCOMPARE(SizeToPreview, 64);
    QCOMPARE(PrgPort, 7000);

    // The next opening shows what was stored.
    ExcludeExts = QStringLiteral("exe;iso");
    TFormOptions again(nullptr);
    QCOMPARE(again.edtPort->text(), QStringLiteral("7000"));
    QVERIFY(!again.chkUseDefaultPort->isChecked());
    QVERIFY(!again.chkCheckPasswords->isChecked());
    QCOMPARE(again.edtMaximum->text(), QStringLiteral("64"));
    QCOMPARE(again.cmbLanguages->currentText(), QStringLiteral("German (Deutsch)"));
}

void TestOptions::saveFailureShown() {
    // A folder where the file should be: nothing can be written.
    QVERIFY(QDir().mkpath(SettingsFile()));
    TFormOptions dlg(nullptr);
    dlg.chkUseDefaultPort->setChecked(false);
    dlg.edtPort->setText(QStringLiteral("7001"));
    QVERIFY(dlg.btnOKClick());
    QCOMPARE(FBoxes.size(), 1);
    QCOMPARE(FBoxes[0].Text, QStringLiteral("The settings could not be saved to %1!").arg(SettingsFile()));
    QCOMPARE(FBoxes[0].Flags, MB_ICONERROR | MB_OK);
    // The values hold for this run.
    QCOMPARE(PrgPort, 7001);
}

// --- hot keys ---

void TestOptions::hotKeysLoaded() {
    // Names are upper-cased, so f5 shows as F5. Url has no modifier keys stored and shows Ctrl and
    // Alt. Menu has no key name stored and shows M.
    WriteFile(SettingsFile(), "[Options]\nHKLogin=f5\nHKLoginCtrl=0\nHKLoginAlt=1\nHKLoginShift=1\n"
                              "HKPassword=NUM1\nHKPasswordCtrl=0\nHKPasswordAlt=0\nHKPasswordShift=0\n"
                              "HKUrl=bogus\nHKMenuCtrl=0\nHKMenuAlt=0\nHKMenuShift=1\n");
    TFormOptions dlg(nullptr);
    QCOMPARE(dlg.edtLogin->text(), QStringLiteral("F5"));
    QVERIFY(!dlg.chkHKLoginCtrl->isChecked());
    QVERIFY(dlg.chkHKLoginAlt->isChecked());
    QVERIFY(dlg.chkHKLoginShift->isChecked());
    // A row stored without modifiers gets Ctrl.
    QCOMPARE(dlg.edtPassword->text(), QStringLiteral("NUM1"));
    QVERIFY(dlg.chkHKPasswordCtrl->isChecked());
    QVERIFY(!dlg.chkHKPasswordAlt->isChecked());
    // A stored name that names no key is cleared.
    QCOMPARE(dlg.edtUrl->text(), QString());
    QVERIFY(dlg.chkHKUrlCtrl->isChecked());
    QVERIFY(dlg.chkHKUrlAlt->isChecked());
    QVERIFY(!dlg.chkHKUrlShift->isChecked());
    // A Shift-only key stays Shift-only.
    QCOMPARE(dlg.edtMenu->text(), QStringLiteral("M"));
    QVERIFY(!dlg.chkHKMenuCtrl->isChecked());
    QVERIFY(!dlg.chkHKMenuAlt->isChecked());
    QVERIFY(dlg.chkHKMenuShift->isChecked());
    // None of the four loaded hot keys equals another, so none is marked.
    for (QLineEdit* e : {dlg.edtLogin, dlg.edtPassword, dlg.edtUrl, dlg.edtMenu})
        QVERIFY(!dlg.IsClashing(e));
}

void TestOptions::hotKeyClashNotSaved() {
    WriteFile(SettingsFile(), "[Options]\nHKLogin=K\nHKPassword=P\n");
    TFormOptions dlg(nullptr);
    EnableHotKeys(dlg);
    QVERIFY(dlg.edtLogin->isEnabled());
    const QColor normal = dlg.edtMenu->palette().color(QPalette::Base);

    // The edit upper-cases the text, so "k" becomes K. Password now matches Login with the same
    // modifiers: both edits are marked and painted ClashColor, while Menu keeps the normal color.
    dlg.edtPassword->setText(QStringLiteral("k"));
    QCOMPARE(dlg.edtPassword->text(), QStringLiteral("K"));
    QVERIFY(dlg.IsClashing(dlg.edtLogin));
    QVERIFY(dlg.IsClashing(dlg.edtPassword));
    QVERIFY(!dlg.IsClashing(dlg.edtUrl));
    QCOMPARE(dlg.edtLogin->palette().color(QPalette::Base), TFormOptions::ClashColor);
    QCOMPARE(dlg.edtPassword->palette().color(QPalette::Base), TFormOptions::ClashColor);
    QCOMPARE(dlg.edtMenu->palette().color(QPalette::Base), normal);

    // OK stores the other settings but no hot key and no HotKeyEnable.
    dlg.edtExclude->setText(QStringLiteral("exe"));
    // OK still succeeds. Other options and the port are written, but the file keeps the old
    // HKPassword P, and no hot-key or HotKeyEnable key is written.
    QVERIFY(dlg.btnOKClick());
    QCOMPARE(OptionValue("ExcludeExts"), QStringLiteral("exe"));
    QCOMPARE(OptionValue("Port"), QStringLiteral("9906"));
    QCOMPARE(OptionValue("HKPassword"), QStringLiteral("P"));
    QCOMPARE(OptionValue("HotKeyEnable"), QStringLiteral("<none>"));
    QCOMPARE(OptionValue("HKMenu"), QStringLiteral("<none>"));
    QCOMPARE(OptionValue("HKLoginCtrl"), QStringLiteral("<none>"));

    // Different modifiers end the clash; now every hot key is stored.
    dlg.chkHKPasswordShift->setChecked(true);
    QVERIFY(!dlg.IsClashing(dlg.edtLogin));
    QVERIFY(!dlg.IsClashing(dlg.edtPassword));
    QCOMPARE(dlg.edtLogin->palette().color(QPalette::Base), normal);
    QVERIFY(dlg.btnOKClick());
    QCOMPARE(OptionValue("HKPassword"), QStringLiteral("K"));
    QCOMPARE(OptionValue("HKPasswordShift"), QStringLiteral("1"));
    QCOMPARE(OptionValue("HKLogin"), QStringLiteral("K"));
    QCOMPARE(OptionValue("HKMenu"), QStringLiteral("M"));
    QCOMPARE(OptionValue("HotKeyEnable"), QStringLiteral("1"));
}

// A row always keeps a modifier: clearing Shift when it is the last one ticks Ctrl, and Ctrl
// cannot be cleared while it is alone.
void TestOptions::rowWithoutModifiersGetsCtrl() {
    TFormOptions dlg(nullptr);
    EnableHotKeys(dlg);
    dlg.chkHKUrlShift->setChecked(true);
    dlg.chkHKUrlCtrl->setChecked(false);
    dlg.chkHKUrlAlt->setChecked(false);
    QVERIFY(!dlg.chkHKUrlCtrl->isChecked());
    dlg.chkHKUrlShift->setChecked(false);
    QVERIFY(dlg.chkHKUrlCtrl->isChecked());
    QVERIFY(!dlg.chkHKUrlAlt->isChecked());
    // Ctrl alone cannot be cleared either.
    dlg.chkHKUrlCtrl->setChecked(false);
    QVERIFY(dlg.chkHKUrlCtrl->isChecked());
}

void TestOptions::hotKeyEditKeys_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("after");
    const int none = Qt::NoModifier;
    const int pad = Qt::KeypadModifier;
    // Named keys replace the text, and F12 has no name, so it leaves the text as it was. Keypad
    // keys get a NUM prefix. A sign is taken only into an empty edit. Space adds nothing, and
    // Backspace does not clear the name.
    QTest::newRow("page up") << "L" << int(Qt::Key_PageUp) << none << "PGUP";
    QTest::newRow("delete") << "L" << int(Qt::Key_Delete) << none << "DEL";
    QTest::newRow("F11") << "L" << int(Qt::Key_F11) << none << "F11";
    QTest::newRow("F12 has no name") << "L" << int(Qt::Key_F12) << none << "L";
    QTest::newRow("keypad 1") << "L" << int(Qt::Key_1) << pad << "NUM1";
    QTest::newRow("keypad star") << "L" << int(Qt::Key_Asterisk) << pad << "NUM*";
    QTest::newRow("letter") << "L" << int(Qt::Key_Q) << none << "Q";
    QTest::newRow("digit") << "L" << int(Qt::Key_7) << none << "7";
    QTest::newRow("sign into an empty edit") << "" << int(Qt::Key_Semicolon) << none << ";";
    QTest::newRow("sign onto a key") << "L" << int(Qt::Key_Semicolon) << none << "L";
    QTest::newRow("space") << "" << int(Qt::Key_Space) << none << "";
    QTest::newRow("backspace") << "L" << int(Qt::Key_Backspace) << none << "L";
}

void TestOptions::hotKeyEditKeys() {
    QFETCH(QString, before);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, after);
    TFormOptions dlg(nullptr);
    EnableHotKeys(dlg);
    dlg.edtLogin->setText(before);
    // Only the semicolon event carries a character, as a real key press of it would. The other
    // keys are judged by key code alone.
    const QString text = key == Qt::Key_Semicolon ? QStringLiteral(";") : QString();
    QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
    QApplication::sendEvent(dlg.edtLogin, &press);
    QCOMPARE(dlg.edtLogin->text(), after);
}

void TestOptions::hotKeyEditDropsUnknownNames() {
    TFormOptions dlg(nullptr);
    EnableHotKeys(dlg);
    // setText upper-cases a known name and clears one that names no key, such as F12 or AB.
    dlg.edtUrl->setText(QStringLiteral("pgdown"));
    QCOMPARE(dlg.edtUrl->text(), QStringLiteral("PGDOWN"));
    dlg.edtUrl->setText(QStringLiteral("F12"));
    QCOMPARE(dlg.edtUrl->text(), QString());
    dlg.edtUrl->setText(QStringLiteral("AB"));
    QCOMPARE(dlg.edtUrl->text(), QString());

    uint16_t code = 33;
    // The key-down handler writes the key's name and zeroes the code, which marks the key as
    // handled. The key-press handler likewise nulls the typed character.
    dlg.edtLoginKeyDown(dlg.edtUrl, code);
    QCOMPARE(dlg.edtUrl->text(), QStringLiteral("PGUP"));
    QCOMPARE(code, uint16_t(0));
    QChar typed(u'x');
    dlg.edtLoginKeyPress(dlg.edtUrl, typed);
    QVERIFY(typed.isNull());
}

// --- layout ---

void TestOptions::layoutLoopEndsWithTinyHeight() {
    InstallTestLanguage(QStringLiteral("Test"));
    PrgLanguage = QStringLiteral("Test");
    TFormOptions dlg(nullptr);
    const int width = dlg.tvOptions->width();
    // Rows taller than the tree: no width removes that bar, and the loop must not try forever.
    dlg.tvOptions->setFixedHeight(8);
    QVERIFY(dlg.TreeShowsScrollBar(width, 8));
    QCOMPARE(dlg.AdjustLayout(), 0);
    QCOMPARE(dlg.tvOptions->width(), width);
}

void TestOptions::layoutLoopWidensForWideRows() {
    // A long caption for the first row, from the test language, makes the rows wider than the
    // tree.
    InstallLanguage(QStringLiteral("Wide"), "[Options]\nsGlobal=Global settings of this program\n");
    PrgLanguage = QStringLiteral("Wide");
    TFormOptions dlg(nullptr);
    QTreeWidget* tree = dlg.tvOptions;
    // Room for the three rows, but not once a horizontal bar takes its share.
    const int bar = tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree);
    // Room for three rows plus half a bar: enough for the rows until a horizontal bar takes its
    // space.
    const int height = 2 * tree->frameWidth() + 3 * tree->sizeHintForRow(0) + bar / 2;
    tree->setFixedWidth(110);
    tree->setFixedHeight(height);
    QVERIFY(dlg.TreeShowsScrollBar(110, height));
    const int formWidth = dlg.width();
    // The tree grows in steps of 4 pixels, at most MaxTreeSteps of them, and the form grows by at
    // least as much. For example, three steps give 12 and a tree 122 wide. If the loop stopped
    // before its limit, the bar is gone.
    const int growth = dlg.AdjustLayout();
    QVERIFY(growth > 0);
    QVERIFY(growth <= 4 * TFormOptions::MaxTreeSteps);
    QCOMPARE(growth % 4, 0);
    QCOMPARE(tree->width(), 110 + growth);
    QVERIFY(dlg.width() >= formWidth + growth);
    if (growth < 4 * TFormOptions::MaxTreeSteps) QVERIFY(!dlg.TreeShowsScrollBar(110 + growth, height));
}

// --- the window's command ---

void TestOptions::commandAppliesLanguage() {
    InstallTestLanguage(QStringLiteral("Test"));
    TFormMain form;
    form.LoadLanguage();
    form.TrayIcon->setVisible(true);
    QString opened;
    // Stands in for the modal loop: picks the test language, sets port 9000 and clicks OK.
    SetModalHook([&opened](QDialog& ADialog) {
        auto* dlg = qobject_cast<TFormOptions*>(&ADialog);
        QVERIFY(dlg);
        opened = dlg->metaObject()->className();
        dlg->cmbLanguages->setCurrentIndex(dlg->cmbLanguages->findData(QStringLiteral("Test")));
        dlg->chkUseDefaultPort->setChecked(false);
        dlg->edtPort->setText(QStringLiteral("9000"));
        QTest::mouseClick(dlg->btnOK, Qt::LeftButton);
    });
    form.actOptionsSettings->trigger();
    QCOMPARE(opened, QStringLiteral("TFormOptions"));
    QCOMPARE(PrgLanguage, QStringLiteral("Test"));
    QCOMPARE(PrgPort, 9000);
    // The window's captions follow the new language; the tray icon follows the (hidden) tray box.
    QVERIFY2(form.actOptionsSettings->text().contains(QStringLiteral("T-Options")),
             qPrintable(form.actOptionsSettings->text()));
    QVERIFY(!form.TrayIcon->isVisible());
}

void TestOptions::commandCancelled() {
    InstallTestLanguage(QStringLiteral("Test"));
    TFormMain form;
    form.LoadLanguage();
    const QString caption = form.actOptionsSettings->text();
    form.TrayIcon->setVisible(true);
    int runs = 0;
    // Picks a language, then cancels. No language, caption, tray or settings-file change may
    // follow.
    SetModalHook([&runs](QDialog& ADialog) {
        auto& dlg = static_cast<TFormOptions&>(ADialog);
        ++runs;
        dlg.cmbLanguages->setCurrentIndex(dlg.cmbLanguages->findData(QStringLiteral("Test")));
        QTest::mouseClick(dlg.btnCancel, Qt::LeftButton);
    });
    // Calls the command's handler directly rather than through the action.
    form.actOptionsSettingsExecute(nullptr);
    QCOMPARE(runs, 1);
    QCOMPARE(PrgLanguage, QStringLiteral("English"));
    QCOMPARE(form.actOptionsSettings->text(), caption);
    QVERIFY(form.TrayIcon->isVisible());
    QVERIFY(!QFile::exists(SettingsFile()));
}

KVN_FORM_TEST(TestOptions)
#include "test_uOptions.moc"
