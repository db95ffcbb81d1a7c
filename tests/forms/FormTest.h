#pragma once
// What the widget tests share: their place in the one widget test program, a temporary settings folder, the
// clipboard and small file helpers.

#include "core/uTypes.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

namespace kvnform {

// Test classes register under their file's base name ("test_uCopy"); the program runs the one named on its
// command line, or all of them in turn.
using TCreate = QObject* (*)();
int Register(const char* AFile, const char* AClass, TCreate ACreate);

// A temporary folder for one test: the user's settings in "user/" and the installation's in "inst/", both made,
// the globals pointed at them (Settings.ini, Options.ini, English), and cleared again when it goes.
class TSettingsDir : public QTemporaryDir {
public:
    TSettingsDir() {
        if (!isValid()) return;
        PrgUSetPath = path() + QStringLiteral("/user/");
        PrgInstPath = path() + QStringLiteral("/inst/");
        PrgSetIni = QStringLiteral("Settings.ini");
        PrgOptIni = QStringLiteral("Options.ini");
        PrgLanguage = QStringLiteral("English");
        FMade = QDir().mkpath(PrgUSetPath) && QDir().mkpath(PrgInstPath);
    }
    ~TSettingsDir() {
        PrgUSetPath.clear();
        PrgInstPath.clear();
    }
    TSettingsDir(const TSettingsDir&) = delete;
    TSettingsDir& operator=(const TSettingsDir&) = delete;

    // The folder and both settings folders are there.
    bool Ready() const { return isValid() && FMade; }

private:
    bool FMade = false;
};

inline QString SettingsFile() {
    return PrgUSetPath + PrgSetIni;
}

inline QString OptionsFile() {
    return PrgInstPath + PrgOptIni;
}

// The clipboard's text; empty when it holds none.
inline QString ClipText() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data ? data->text() : QString();
}

// Runs events until a timer started now for AMs has fired; by then every timer that was due earlier has fired too.
inline bool RunTimersDue(int AMs) {
    QTimer marker;
    marker.setSingleShot(true);
    marker.setTimerType(Qt::PreciseTimer);
    bool fired = false;
    QObject::connect(&marker, &QTimer::timeout, [&fired] { fired = true; });
    marker.start(AMs);
    return QTest::qWaitFor([&fired] { return fired; }, AMs + 60000);
}

inline QByteArray ReadFile(const QString& AFileName) {
    QFile file(AFileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the whole file (a failure fails the test); AExecutable makes it a program.
inline void WriteFile(const QString& AFileName, const QByteArray& AText, bool AExecutable = false) {
    QFile file(AFileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(AText), AText.size());
    file.close();
    if (AExecutable) QCOMPARE(::chmod(QFile::encodeName(AFileName).constData(), 0755), 0);
}

} // namespace kvnform

// Registers the test class in place of QTEST_MAIN.
#define KVN_FORM_TEST(TestClass)                                                                                       \
    static const int KvnFormTestRegistered =                                                                           \
        kvnform::Register(__FILE__, #TestClass, [] { return static_cast<QObject*>(new TestClass); });
