// The program itself, started as users start it: the desktop switches and batch mode.
#include "E2eFixture.h"

#include "core/uProcs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct TRun {
    int Code = -1;
    QString Out, Err;
};

TRun RunProgram(const QStringList& AArgs, const QString& AHome, const QString& AProgram = QStringLiteral(KVN_PROGRAM)) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), AHome);
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(AProgram, AArgs);
    // Generous: a sanitizer build on a loaded machine takes seconds to start and end.
    p.waitForFinished(180000);
    TRun r;
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = QString::fromUtf8(p.readAllStandardOutput());
    r.Err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

void Write(const QString& AName, const QByteArray& AText) {
    QDir().mkpath(QFileInfo(AName).absolutePath());
    QFile f(AName);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(AText);
}

// A home with the saved login (APassword) and the user's settings, and an export INI naming <home>/out.txt.
QString PrepareBatch(const QTemporaryDir& AHome, int APort, const QString& APassword = QStringLiteral("demo")) {
    const QString settings = AHome.path() + QStringLiteral("/.config/Korvane/");
    Write(settings + QStringLiteral("Settings.ini"),
          QStringLiteral("[Connect]\nSaveLogin=1\n\n[Options]\nPort=%1\n\n[Import]\nWidth=600\nUseSystemDateTime=0\n"
                         "TimeFormat=hh:mm\n")
              .arg(APort)
              .toUtf8());
    const QString host = ComputerName();
    Write(settings + QStringLiteral("AutoLogon.ini"),
          (QStringLiteral("[Logon]\nComputer=127.0.0.1\nLogin=demo\nPassword=") + EncryptText(ExKey, APassword) +
           QStringLiteral("\nDomain=DEMO\nCode=\nLocalHost=") + host + QStringLiteral("\nHash=") +
           EncryptText(ExKey, APassword + QStringLiteral("DEMO") + host) + QLatin1Char('\n'))
              .toUtf8());
    const QString exportIni = AHome.path() + QStringLiteral("/export.ini");
    Write(exportIni, ("[Export]\nFile=" + AHome.path() + "/out.txt\n").toUtf8());
    return exportIni;
}

QByteArray ReadAll(const QString& AName) {
    QFile f(AName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(Program, InstallSwitchesWriteAndRemoveTheDesktopEntry) {
    QTemporaryDir home;
    // The installation writes its desktop entry beside the program: run a copy, with its icons, in the temporary
    // folder, so that nothing lands in the build folder.
    const QString built = QFileInfo(QStringLiteral(KVN_PROGRAM)).absolutePath();
    const QString program = home.filePath(QStringLiteral("prog/KVNClient"));
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("prog/images"))));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KVN_PROGRAM), program));
    for (const char* size : {"16x16.png", "48x48.png"})
        ASSERT_TRUE(QFile::copy(built + QStringLiteral("/images/") + QLatin1String(size),
                                home.filePath(QStringLiteral("prog/images/")) + QLatin1String(size)));
    const QString apps = home.path() + QStringLiteral("/.local/share/applications/KVNClient.desktop");
    const QString icon = home.path() + QStringLiteral("/.local/share/icons/hicolor/48x48/apps/KVNClient.png");
    const TRun install = RunProgram({QStringLiteral("-INSTALLUSER")}, home.path(), program);
    EXPECT_EQ(install.Code, 0) << install.Err.toStdString();
    EXPECT_TRUE(QFile::exists(apps));
    EXPECT_TRUE(QFile::exists(icon));
    EXPECT_FALSE(install.Out.isEmpty()) << "the installation says what it does";
    const TRun uninstall = RunProgram({QStringLiteral("-uninstall")}, home.path(), program);
    EXPECT_EQ(uninstall.Code, 0) << uninstall.Err.toStdString();
    EXPECT_FALSE(QFile::exists(apps));
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("prog/KVNClient.desktop")))) << "kept beside the copy";
}

// Batch mode from an export INI: signs in with the saved login, exports the whole tree, logs off, and ends on its
// own with 0; no box waits for a user, and the dialog's [Import] settings stay as they were.
TEST_F(ServerTest, BatchModeSignsInAndEnds) {
    QTemporaryDir home;
    const QString exportIni = PrepareBatch(home, Server->Port());
    const QString settingsIni = home.path() + QStringLiteral("/.config/Korvane/Settings.ini");
    const QByteArray importBefore = ReadAll(settingsIni);
    ASSERT_TRUE(importBefore.contains("[Import]"));

    const TRun run = RunProgram({exportIni}, home.path());
    EXPECT_EQ(run.Code, 0) << run.Err.toStdString();
    // That batch mode starts no background thread (whose end a shutdown waits up to 10 s for) is checked in process
    // by StartUp.CommandLineDecidesBatchMode: a bound on this run's wall time would not hold on a loaded machine.
    QFile out(home.path() + QStringLiteral("/out.txt"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QByteArray written = out.readAll();
    EXPECT_TRUE(written.startsWith("\xEF\xBB\xBFKVNCSV: "));
    EXPECT_TRUE(written.left(written.indexOf('\n')).contains("\"hh:mm\"")) << "the saved export formats";
    EXPECT_EQ(out.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    bool logon = false, listed = false, logoff = false;
    for (const auto& r : Server->Requests()) {
        logon |= r.Req.Code == msgClient && r.Req.Flags == 0x1000 && r.ReplyCode == msgOk;
        listed |= r.Req.Code == msgRecsGet && r.Req.Id == 0 && r.Req.Flags == 0x78000;
        logoff |= r.Req.Code == msgClient && r.Req.Flags == 0x8000;
    }
    EXPECT_TRUE(logon);
    EXPECT_TRUE(listed) << "the whole tree from the root";
    EXPECT_TRUE(logoff);
    // The rest of Settings.ini is the window's; the dialog's section is untouched.
    const QByteArray after = ReadAll(settingsIni);
    const auto importSection = [](const QByteArray& AText) {
        const qsizetype from = AText.indexOf("[Import]");
        const qsizetype to = AText.indexOf("\n[", from + 1);
        return AText.mid(from, to < 0 ? -1 : to - from);
    };
    EXPECT_EQ(importSection(after), importSection(importBefore));
}

// One download that fails: the file is still written, but the run ends non-zero and says what is missing.
TEST_F(ServerTest, BatchModeReportsAFailedDownload) {
    QTemporaryDir home;
    const QString exportIni = PrepareBatch(home, Server->Port());
    Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgFile).Nth(1));
    const TRun run = RunProgram({exportIni}, home.path());
    EXPECT_EQ(run.Code, 1) << "written, with something left out";
    EXPECT_TRUE(run.Err.contains(QStringLiteral("could not be downloaded")))
        << "the problem on standard error: " << run.Err.toStdString();
    EXPECT_TRUE(QFile::exists(home.path() + QStringLiteral("/out.txt")));
    bool downloaded = false;
    for (const auto& r : Server->Requests())
        downloaded |= r.Req.Code == msgFile;
    EXPECT_TRUE(downloaded) << "the demo tree has attachments to fail on";
}

// A refused sign-in exports nothing and ends non-zero.
TEST_F(ServerTest, BatchModeRefusedSignInWritesNothing) {
    QTemporaryDir home;
    const QString exportIni = PrepareBatch(home, Server->Port(), QStringLiteral("wrong"));
    const TRun run = RunProgram({exportIni}, home.path());
    EXPECT_EQ(run.Code, 2);
    EXPECT_TRUE(run.Err.contains(QStringLiteral("could not sign in"))) << run.Err.toStdString();
    EXPECT_FALSE(QFile::exists(home.path() + QStringLiteral("/out.txt")));
    for (const auto& r : Server->Requests())
        EXPECT_NE(r.Req.Code, msgRecsGet) << "nothing listed without a session";
}
