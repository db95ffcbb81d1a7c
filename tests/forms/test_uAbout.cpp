// The about box and the window's Help, About command, offscreen.
#include "dialogs/uAbout.h"

#include "app/uClient.h"
#include "app/uUtils.Vcl.h"
#include "core/uTypes.h"
#include "platform/CmdLine.h"
#include "tests/forms/FormTest.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using kvnform::ReadFile;
using kvnform::WriteFile;

} // namespace

class TestAbout : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void englishCaptions();
    void captionsFromLanguage();
    void widerThanDesign();
    void iconPainted();
    void links_data();
    void links();
    void linksWithoutOpenerSaySo();
    void commandShowsBox();

private:
    // Puts a stub xdg-open first on PATH that adds its argument count and arguments to FOpened.
    void InstallOpener();

    // A settings directory per test, made in init and removed in cleanup. The opener script and
    // its record file live in it.
    std::unique_ptr<kvnform::TSettingsDir> FDir;
    QString FOpened;
    // PATH, both hooks, and the program's version, date and link are globals the tests change.
    // init keeps them here and cleanup puts them back.
    QByteArray FOldPath;
    TModalHook FOldModal;
    TMsgBoxHook FOldMsgBox;
    QString FOldVersion, FOldDate, FOldLink;
};

void TestAbout::init() {
    FDir = std::make_unique<kvnform::TSettingsDir>();
    QVERIFY(FDir->Ready());
    // The Languages folder must exist under PrgInstPath before captionsFromLanguage copies a
    // language file into it.
    QVERIFY(QDir().mkpath(PrgInstPath + QStringLiteral("Languages")));
    SetCommandLine(QStringList{QStringLiteral("KVNClient")});
    FOldVersion = PrgVersion;
    FOldDate = PrgDate;
    FOldLink = PrgWebLink;
    // Fixed values, so the captions and the opened addresses can be compared literally.
    PrgVersion = QStringLiteral("7.1.2.345");
    PrgDate = QStringLiteral("May 5, 2026");
    PrgWebLink = QStringLiteral("https://korvane.example.com/");
    FOldPath = qgetenv("PATH");
    // Both hooks are cleared for each test and the previous ones kept. A test installs its own
    // when it needs to answer a dialog or a box.
    FOldModal = SetModalHook({});
    FOldMsgBox = SetMsgBoxHook({});
}

void TestAbout::cleanup() {
    qputenv("PATH", FOldPath);
    SetModalHook(FOldModal);
    SetMsgBoxHook(FOldMsgBox);
    PrgVersion = FOldVersion;
    PrgDate = FOldDate;
    PrgWebLink = FOldLink;
    // The language goes back to English, not to a saved value; tests that change it rely on this
    // reset.
    PrgLanguage = QStringLiteral("English");
    FDir.reset();
}

void TestAbout::InstallOpener() {
    const QString bin = FDir->filePath(QStringLiteral("bin"));
    FOpened = FDir->filePath(QStringLiteral("opened.txt"));
    QVERIFY(QDir().mkpath(bin));
    // The script appends the argument count and then each argument, one per line, to FOpened, so
    // one address records as 1, a newline, the address and a newline. The record path is written
    // inside single quotes.
    WriteFile(bin + QStringLiteral("/xdg-open"),
              ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + FOpened + "'\n").toUtf8());
    // The owner's execute permission lets the script be started.
    QVERIFY(QFile::setPermissions(bin + QStringLiteral("/xdg-open"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The script's folder goes first on PATH, ahead of any xdg-open already there.
    qputenv("PATH", QFile::encodeName(bin) + ":" + FOldPath);
}

void TestAbout::englishCaptions() {
    TFormAbout dlg(nullptr);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("About"));
    QCOMPARE(dlg.lblProgramName->text(), QStringLiteral("Korvane"));
    QCOMPARE(dlg.lblProgramName->font().pointSize(), 15);
    QVERIFY(dlg.lblProgramName->font().bold());
    // Caption labels end in two spaces that separate them from their values.
    QCOMPARE(dlg.lblVersionCaption->text(), QStringLiteral("Version:  "));
    QCOMPARE(dlg.lblProgramVersion->text(), QStringLiteral("7.1.2.345"));
    QCOMPARE(dlg.lblDateCaption->text(), QStringLiteral("Date:  "));
    QCOMPARE(dlg.lblProgramDate->text(), QStringLiteral("May 5, 2026"));
    QCOMPARE(dlg.lblImagesCaption->text(), QStringLiteral("Images:  "));
    QCOMPARE(dlg.lblCopyright->text(), PrgCopyright);
    QVERIFY(!dlg.lblCopyright->text().isEmpty());
    QCOMPARE(dlg.lblwww->text(), PrgWebLink);
    QVERIFY(dlg.lblImages->text().startsWith(QStringLiteral("https://")));
    QCOMPARE(dlg.btnOK->text(), QStringLiteral("OK"));
    QVERIFY(dlg.btnOK->isDefault());
    // Both links look alike: underlined, blue text and a pointing-hand cursor.
    for (QLabel* link : {dlg.lblwww, dlg.lblImages}) {
        QVERIFY(link->font().underline());
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
    }
}

void TestAbout::captionsFromLanguage() {
    // The language file comes from the test data. Its captions carry a T- prefix, so each
    // translated caption is told apart from the English one.
    QVERIFY(QFile::copy(QStringLiteral(KVN_TEST_DATA "/uOptions_Test.lng"),
                        PrgInstPath + QStringLiteral("Languages/Test.lng")));
    PrgLanguage = QStringLiteral("Test");
    TFormAbout dlg(nullptr);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("T-About"));
    QCOMPARE(dlg.lblVersionCaption->text(), QStringLiteral("T-Version:  "));
    QCOMPARE(dlg.lblDateCaption->text(), QStringLiteral("T-Date:  "));
    QCOMPARE(dlg.lblImagesCaption->text(), QStringLiteral("T-Images:  "));
    QCOMPARE(dlg.btnOK->text(), QStringLiteral("T-OK"));
    // The product name is not translated.
    QCOMPARE(dlg.lblProgramName->text(), QStringLiteral("Korvane"));
}

void TestAbout::widerThanDesign() {
    TFormAbout dlg(nullptr);
    QVERIFY(dlg.DesignWidth() >= 320);
    // The dialog is 16 pixels wider than its design width, and showing it does not change that.
    QCOMPARE(dlg.width(), dlg.DesignWidth() + 16);
    dlg.show();
    QCOMPARE(dlg.width(), dlg.DesignWidth() + 16);
}

void TestAbout::iconPainted() {
    TFormAbout dlg(nullptr);
    QCOMPARE(dlg.pbIcon->size(), QSize(32, 32));
    dlg.show();
    const QImage image = dlg.pbIcon->grab().toImage();
    // The grab is in device pixels, so a 32 by 32 box yields 32 by 32 times the ratio.
    QCOMPARE(image.size(), QSize(32, 32) * image.devicePixelRatio());
    // Something other than the background was drawn.
    const QColor background = dlg.pbIcon->palette().color(dlg.pbIcon->backgroundRole());
    bool drawn = false;
    // Stops at the first pixel whose colour differs from the box's background role.
    for (int y = 0; y < image.height() && !drawn; ++y)
        for (int x = 0; x < image.width() && !drawn; ++x)
            drawn = image.pixelColor(x, y).rgb() != background.rgb();
    QVERIFY(drawn);
}

void TestAbout::links_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("opened");
    // The opened address is the web link with ver and lng appended: after a question mark when the
    // link has no query, after an ampersand when it already has one.
    QTest::newRow("plain") << QStringLiteral("English") << QStringLiteral("https://korvane.example.com/")
                           << QStringLiteral("https://korvane.example.com/?ver=7.1.2.345&lng=English");
    QTest::newRow("query already") << QStringLiteral("German") << QStringLiteral("https://korvane.example.com/?a=1")
                                   << QStringLiteral("https://korvane.example.com/?a=1&ver=7.1.2.345&lng=German");
}

void TestAbout::links() {
    QFETCH(QString, language);
    QFETCH(QString, link);
    QFETCH(QString, opened);
    InstallOpener();
    PrgLanguage = language;
    PrgWebLink = link;
    TFormAbout dlg(nullptr);
    dlg.show();
    // One argument, whole: the address never passes through a shell.
    QTest::mouseClick(dlg.lblwww, Qt::LeftButton);
    // The opener starts detached: wait for its record.
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(FOpened), "1\n" + opened.toUtf8() + "\n", 5000);
    // Removing the record lets the next wait see only the lines of the next click.
    QFile::remove(FOpened);
    QTest::mouseClick(dlg.lblImages, Qt::LeftButton);
    // lblImages opens the address it displays, unchanged and as one argument.
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(FOpened), "1\n" + dlg.lblImages->text().toUtf8() + "\n", 5000);
    // A right click opens nothing: once the left click that follows has been recorded, an opener started before
    // it would have added its line too.
    QFile::remove(FOpened);
    QTest::mouseClick(dlg.lblwww, Qt::RightButton);
    QTest::mouseClick(dlg.lblImages, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(ReadFile(FOpened).endsWith(dlg.lblImages->text().toUtf8() + "\n"), 5000);
    QCOMPARE(ReadFile(FOpened), "1\n" + dlg.lblImages->text().toUtf8() + "\n");
}

void TestAbout::linksWithoutOpenerSaySo() {
    // No opener on PATH: each link shows the one box that names what is missing.
    qputenv("PATH", "/nonexistent");
    QStringList boxes;
    // Each box is recorded as its text, a bar and its flags, and answered IDOK so nothing waits on
    // it.
    SetMsgBoxHook([&boxes](const QString& AText, const QString&, int AFlags) {
        boxes << AText + QLatin1Char('|') + QString::number(AFlags);
        return IDOK;
    });
    TFormAbout dlg(nullptr);
    dlg.show();
    const QString missing = QStringLiteral("\"xdg-open\" could not be started: it is missing or may not be run.|") +
                            QString::number(MB_ICONERROR);
    for (QLabel* link : {dlg.lblwww, dlg.lblImages}) {
        // Cleared per link, so each click must add exactly the one box carrying the error icon
        // flag.
        boxes.clear();
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(boxes, QStringList{missing});
    }
}

void TestAbout::commandShowsBox() {
    TFormMain form;
    QString opened;
    QWidget* owner = nullptr;
    // Replaces the hook cleared in init. It records the dialog's class and parent, then closes the
    // dialog with OK.
    SetModalHook([&](QDialog& ADialog) {
        opened = ADialog.metaObject()->className();
        owner = ADialog.parentWidget();
        QTest::mouseClick(static_cast<TFormAbout&>(ADialog).btnOK, Qt::LeftButton);
    });
    form.actHelpAbout->trigger();
    QCOMPARE(opened, QStringLiteral("TFormAbout"));
    // The about box is parented to the main window.
    QCOMPARE(owner, &form);
    // No TFormAbout remains among the window's children once the command returns, so the box does
    // not outlive its showing.
    QVERIFY(form.findChildren<TFormAbout*>().isEmpty());
}

KVN_FORM_TEST(TestAbout)
#include "test_uAbout.moc"
