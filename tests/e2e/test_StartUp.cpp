// The main window's life in process: the command line that decides batch mode, the background thread, the first
// timer tick of a batch run, and the shutdown with its logoff, thread wait and clipboard.
#include "E2eFixture.h"

#include "app/uUtils.Vcl.h"
#include "core/uHelpers.h"
#include "core/uLogs.h"
#include "core/uProcs.h"
#include "model/uPrgProcs.h"
#include "platform/CmdLine.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

namespace {

const QString Srv = QStringLiteral("127.0.0.1");

class StartUp : public ServerTest {
protected:
    QTemporaryDir Dir;
    QString OldUSet = PrgUSetPath, OldInst = PrgInstPath, OldName = PrgName, OldVersion = PrgVersion;
    QByteArray OldTmp = qgetenv("TMPDIR");
    bool HadTmp = qEnvironmentVariableIsSet("TMPDIR");
    QStringList OldArgs;
    bool OldDbg = Dbg;
    std::unique_ptr<TFormMain> Form;
    QString Tmp;

    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_TRUE(Dir.isValid());
        for (int i = 0; i <= ParamCount(); ++i)
            OldArgs << ParamStr(i);
        PrgUSetPath = Dir.path() + QStringLiteral("/user/");
        PrgInstPath = Dir.path() + QStringLiteral("/inst/");
        Tmp = Dir.path() + QStringLiteral("/tmp");
        for (const QString& p : {PrgUSetPath, PrgInstPath, Tmp})
            QDir().mkpath(p);
        // The background thread clears the program's temporary folder: keep it in ours.
        qputenv("TMPDIR", QFile::encodeName(Tmp));
        InitPrgInfo();
        Dbg = false;
        SetIni(QStringLiteral("Connect"), QStringLiteral("SaveLogin"), QStringLiteral("1"));
    }

    void TearDown() override {
        Form.reset();
        TFormMain::FirstTickMs = 500;
        // A window created in normal mode started the log writer: stop it and leave the logs as they were.
        Logs_Finalize();
        Logs_Initialize();
        SetCommandLine(OldArgs);
        if (HadTmp)
            qputenv("TMPDIR", OldTmp);
        else
            qunsetenv("TMPDIR");
        Dbg = OldDbg;
        PrgUSetPath = OldUSet;
        PrgInstPath = OldInst;
        PrgName = OldName;
        PrgVersion = OldVersion;
        ServerTest::TearDown();
    }

    void SetIni(const QString& ASection, const QString& AKey, const QString& AValue, const QString& AFile = QString()) {
        TMemIniFile ini(AFile.isEmpty() ? PrgUSetPath + PrgSetIni : AFile, TIniEncoding::UTF8);
        ini.WriteString(ASection, AKey, AValue);
        ini.UpdateFile();
    }

    QString ExportIni() {
        const QString file = Dir.path() + QStringLiteral("/export.ini");
        SetIni(QStringLiteral("Export"), QStringLiteral("File"), Dir.path() + QStringLiteral("/out.txt"), file);
        return file;
    }

    void WriteAutoLogon(const QString& ALogin, const QString& APassword) {
        const QString host = ComputerName();
        TMemIniFile ini(PrgUSetPath + QStringLiteral("AutoLogon.ini"), TIniEncoding::UTF8);
        const QString s = QStringLiteral("Logon");
        ini.WriteString(s, QStringLiteral("Computer"), Srv);
        ini.WriteString(s, QStringLiteral("Login"), ALogin);
        ini.WriteString(s, QStringLiteral("Password"), EncryptText(ExKey, APassword));
        ini.WriteString(s, QStringLiteral("Domain"), QStringLiteral("DEMO"));
        ini.WriteString(s, QStringLiteral("Code"), EncryptText(ExKey, QString()));
        ini.WriteString(s, QStringLiteral("LocalHost"), host);
        ini.WriteString(s, QStringLiteral("Hash"), EncryptText(ExKey, ALogin + QStringLiteral("DEMO") + host));
        ini.UpdateFile();
    }

    // The program's temporary folder in our TMPDIR, made now; the background thread deletes it.
    QString MakeProgramTemp() { return TFormMain::TempPathIn(Tmp); }

    // Creates the window the way the program body does, with these arguments.
    void Create(const QStringList& AArgs) {
        SetCommandLine(QStringList{QStringLiteral("KVNClient")} + AArgs);
        Form = std::make_unique<TFormMain>();
        FormMain = Form.get();
        Form->FormCreate();
    }

    // Shutdown's result and how long it took.
    std::pair<int, qint64> TimedShutdown(int ACode) {
        QElapsedTimer t;
        t.start();
        const int r = Form->Shutdown(ACode);
        return {r, t.elapsed()};
    }

    size_t Count(uint32_t ACode, uint32_t AFlags) const {
        size_t n = 0;
        for (const auto& r : Server->Requests())
            n += r.Req.Code == ACode && r.Req.Flags == AFlags;
        return n;
    }
};

// Cancels every modal dialog that opens while it lives and counts them; batch mode must open none.
class ModalGuard {
public:
    ModalGuard() {
        FTimer.setInterval(20);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ++Opened;
                d->done(QDialog::Rejected);
            }
        });
        FTimer.start();
    }
    int Opened = 0;

private:
    QTimer FTimer;
};

} // namespace

TEST_F(StartUp, ShutdownWithoutCreationReturnsAtOnce) {
    QFile::remove(PrgUSetPath + PrgSetIni);
    Form = std::make_unique<TFormMain>();
    const auto [code, ms] = TimedShutdown(3);
    EXPECT_EQ(code, 3);
    EXPECT_LT(ms, 5000) << "no wait for a background thread (up to 10 s) that never started";
    EXPECT_EQ(Server->RequestCount(), 0u);
    EXPECT_FALSE(QFile::exists(PrgUSetPath + PrgSetIni)) << "nothing saved for a window that never started";
}

TEST_F(StartUp, CommandLineDecidesBatchMode) {
    const QString exportIni = ExportIni();
    const QString plainIni = Dir.path() + QStringLiteral("/plain.ini");
    SetIni(QStringLiteral("Logon"), QStringLiteral("Login"), QStringLiteral("demo"), plainIni);
    const QString autoExport = PrgUSetPath + QStringLiteral("AutoExport.ini");
    const QString autoTarget = PrgUSetPath + QStringLiteral("ExportData.txt");
    const QString out = Dir.path() + QStringLiteral("/out.txt");

    struct Case {
        const char* Name;
        QStringList Args;
        bool AutoExportExists;
        bool Batch;
        QString LogonFile, ExportFile;
    };
    const Case cases[] = {
        {"export INI", {exportIni}, false, true, exportIni, out},
        {"/export with AutoExport.ini", {QStringLiteral("/EXPORT")}, true, true, autoExport, autoTarget},
        {"/export without AutoExport.ini", {QStringLiteral("/export")}, false, false, QString(), QString()},
        {"two arguments", {exportIni, QStringLiteral("/export")}, true, false, QString(), QString()},
        {"INI without [Export] File", {plainIni}, false, false, plainIni, QString()},
        {"missing file", {Dir.path() + QStringLiteral("/missing.ini")}, false, false, QString(), QString()},
        {"no argument", {}, true, false, QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(autoExport);
        if (c.AutoExportExists) SetIni(QStringLiteral("Export"), QStringLiteral("File"), autoTarget, autoExport);
        const QString programTemp = MakeProgramTemp();
        ASSERT_FALSE(programTemp.isEmpty());
        FAppThreadDone = false;

        Create(c.Args);
        EXPECT_TRUE(Form->Timer->isActive());
        EXPECT_EQ(Form->Timer->interval(), 500);
        Form->Timer->stop(); // no sign-in here
        EXPECT_EQ(Form->Batch, c.Batch);
        EXPECT_EQ(Form->LogonFile, c.LogonFile);
        EXPECT_EQ(Form->ExportFile, c.ExportFile);
        EXPECT_FALSE(Form->Connected);

        const auto [code, ms] = TimedShutdown(0);
        // Batch mode starts no thread, so there is nothing to wait for; in normal mode the thread sees the flag
        // within 200 ms, long before the shutdown's 10 s limit.
        EXPECT_LT(ms, 5000);
        if (c.Batch) {
            EXPECT_NE(code, 0) << "no export was written";
            EXPECT_FALSE(FAppThreadDone) << "no background thread ran";
            EXPECT_TRUE(QFileInfo(programTemp).isDir()) << "no background thread cleared the temporary folder";
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_TRUE(FAppThreadDone) << "the background thread ended before the window went";
            EXPECT_FALSE(QFileInfo::exists(programTemp)) << "the background thread clears the temporary folder";
        }
        Form.reset();
        SetMsgBoxHook(nullptr);
    }
    EXPECT_EQ(Server->RequestCount(), 0u);
}

TEST_F(StartUp, BatchModeAnswersNoBoxes) {
    Create({ExportIni()});
    Form->Timer->stop();
    ASSERT_TRUE(Form->Batch);
    ModalGuard guard;
    testing::internal::CaptureStderr();
    QElapsedTimer t;
    t.start();
    const int answer = ShowMsg(QStringLiteral("Delete everything?"), MB_ICONWARNING | MB_YESNO);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LT(t.elapsed(), 5000) << "no box waited for an answer";
    EXPECT_EQ(answer, IDNO) << "a box nobody can answer is dismissed";
    EXPECT_NE(err.find("Warning: Delete everything?"), std::string::npos) << err;
    EXPECT_EQ(guard.Opened, 0);
    EXPECT_NE(Form->Shutdown(0), 0);
}

// A batch run as the timer drives it: sign in with the saved login, export the whole tree, log off, close the
// window, and end with 0; a run that could not sign in ends with a non-zero code, saying why on standard error.
TEST_F(StartUp, BatchRunEndsOnItsOwn) {
    struct Case {
        const char* Name;
        const char* Login; // nullptr: no saved login
        const char* Password;
        size_t Checks, Logons, Logoffs;
        const char* Says; // nullptr: the export is written and the run ends with 0
        int FirstTickMs;  // the first run waits the real first tick
    };
    const Case cases[] = {
        {"signed in", "demo", "demo", 1, 1, 1, nullptr, 500},
        {"no saved login", nullptr, nullptr, 0, 0, 0, "could not sign in", 10},
        {"saved password refused", "demo", "old", 1, 0, 0, "could not sign in", 10},
        // The logon's boxes go to standard error too.
        {"logon refused", "busy", "busy", 1, 1, 0, "The maximal number of open connections is achieved!", 10},
    };
    const QString exportIni = ExportIni();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(PrgUSetPath + QStringLiteral("AutoLogon.ini"));
        if (c.Login) WriteAutoLogon(QString::fromLatin1(c.Login), QString::fromLatin1(c.Password));
        Server->ClearRequests();

        ModalGuard guard;
        testing::internal::CaptureStderr();
        TFormMain::FirstTickMs = c.FirstTickMs;
        Create({exportIni});
        EXPECT_TRUE(Form->Batch);
        EXPECT_EQ(Form->Timer->interval(), c.FirstTickMs);
        Form->show();
        QElapsedTimer t;
        t.start();
        while (Form->isVisible() && t.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(Form->isVisible()) << "the batch run closes the window";
        const auto [code, ms] = TimedShutdown(0);
        const std::string err = testing::internal::GetCapturedStderr();

        const QString out = Dir.path() + QStringLiteral("/out.txt");
        if (c.Says) {
            EXPECT_NE(code, 0);
            EXPECT_NE(err.find(c.Says), std::string::npos) << err;
            EXPECT_FALSE(QFile::exists(out));
        } else {
            EXPECT_EQ(code, 0) << err;
            QFile f(out);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly) && f.readAll().startsWith("\xEF\xBB\xBFKVNCSV: "))
                << "the whole tree exported";
            QFile::remove(out);
        }
        EXPECT_LT(ms, 5000);
        EXPECT_EQ(guard.Opened, 0) << "no dialog in batch mode";
        EXPECT_EQ(Count(msgPass, 3), c.Checks);
        EXPECT_EQ(Count(msgClient, 0x1000), c.Logons);
        EXPECT_EQ(Count(msgClient, 0x8000), c.Logoffs) << "one logoff, none again at shutdown";
        EXPECT_TRUE(Server->Sessions().empty());
        Form.reset();
        SetMsgBoxHook(nullptr);
    }
}

TEST_F(StartUp, NormalShutdownLogsOffOnceAndStopsTheThread) {
    Create({});
    Form->Timer->stop();
    ASSERT_FALSE(Form->Batch);
    Form->Login = QStringLiteral("demo");
    Form->Domain = QStringLiteral("DEMO");
    ASSERT_TRUE(Form->Connect(Srv));
    Server->ClearRequests();
    QFile::remove(PrgUSetPath + PrgSetIni);

    const auto [code, ms] = TimedShutdown(0);
    EXPECT_EQ(code, 0);
    EXPECT_LT(ms, 5000) << "the thread notices the end within 200 ms, long before the shutdown's 10 s limit";
    EXPECT_TRUE(FAppThreadDone);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(Count(msgClient, 0x8000), 1u);
    EXPECT_EQ(Server->RequestCount(), 1u);
    EXPECT_TRUE(Server->Sessions().empty());
    EXPECT_FALSE(Form->Connected);
    EXPECT_TRUE(QFile::exists(PrgUSetPath + PrgSetIni)) << "the settings are saved";
}

// The window owns its background thread: even a window that goes without the orderly shutdown ends it first, so
// that nothing is left to post to a window that no longer exists.
TEST_F(StartUp, WindowGoneWithoutShutdownHasEndedItsThread) {
    FAppThreadDone = false;
    Create({});
    Form->Timer->stop();
    ASSERT_FALSE(Form->Batch);
    Dbg = true; // the thread posts log-pane updates to the window
    QThread::msleep(300);
    Form.reset();
    EXPECT_TRUE(FAppThreadDone) << "the thread ended before the window was gone";
    ProcessEvents(50); // an update posted before the end is dropped with the window
    Dbg = false;
}

TEST_F(StartUp, ShutdownEmptiesTheClipboardOnlyOfOurText) {
    const QString exportIni = ExportIni();
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (bool ours : {true, false}) {
        SCOPED_TRACE(ours ? "our text" : "another program's text");
        Create({exportIni});
        Form->Timer->stop();
        if (ours)
            ASSERT_TRUE(ClipboardSetText(QStringLiteral("s3cret"), 0));
        else
            clipboard->setText(QStringLiteral("someone else's"));
        Form->Shutdown(0);
        EXPECT_EQ(clipboard->text(), ours ? QString() : QStringLiteral("someone else's"));
        Form.reset();
        SetMsgBoxHook(nullptr);
    }
    clipboard->clear();
}
