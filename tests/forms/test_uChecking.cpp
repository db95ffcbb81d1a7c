// The wait notice: its text, no border icons, sized to the text and centred on the main window.
#include "dialogs/uChecking.h"

#include "app/uClient.h"
#include "core/uTypes.h"
#include "tests/forms/FormTest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestFormChecking : public QObject {
    Q_OBJECT

private slots:
    void textSizeAndPlace();
    void languageText();
};

void TestFormChecking::textSizeAndPlace() {
    QTemporaryDir dir;
    // The paths point into a temporary folder, and FormMain is set to this window, on whose frame
    // the notice is centred.
    PrgInstPath = dir.path() + QStringLiteral("/inst/");
    PrgUSetPath = dir.path() + QStringLiteral("/user/");
    PrgLanguage = QStringLiteral("English");
    QVERIFY(QDir().mkpath(PrgUSetPath));
    TFormMain main;
    FormMain = &main;
    main.setGeometry(100, 120, 900, 700);
    {
        // The inner scope destroys the notice before FormMain is cleared.
        TFormChecking form;
        // The message is padded with two spaces on each side.
        QCOMPARE(form.lblChecking->text(), QStringLiteral("  Checking for expired passwords. Please wait.  "));
        QVERIFY(!(form.windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!(form.windowFlags() & Qt::WindowSystemMenuHint));
        QVERIFY(form.width() >= form.lblChecking->sizeHint().width());
        QVERIFY(form.width() < form.lblChecking->sizeHint().width() + 100);
        // The centres of the notice and of the main window's frame agree within 2 pixels, x and y
        // together.
        QVERIFY((form.geometry().center() - main.frameGeometry().center()).manhattanLength() <= 2);
    }
    FormMain = nullptr;
    PrgInstPath.clear();
    PrgUSetPath.clear();
}

void TestFormChecking::languageText() {
    QTemporaryDir dir;
    PrgInstPath = dir.path() + QStringLiteral("/");
    PrgLanguage = QStringLiteral("Test");
    QVERIFY(QDir().mkpath(PrgInstPath + QStringLiteral("Languages")));
    QFile file(PrgInstPath + QStringLiteral("Languages/Test.lng"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Only the key the notice reads, sCheckingExpired in section Password. The label pads the
    // translated text the same way.
    file.write("[Password]\nsCheckingExpired=Bitte warten\n");
    file.close();
    TFormChecking form;
    QCOMPARE(form.lblChecking->text(), QStringLiteral("  Bitte warten  "));
    PrgInstPath.clear();
    PrgLanguage = QStringLiteral("English");
}

KVN_FORM_TEST(TestFormChecking)
#include "test_uChecking.moc"
