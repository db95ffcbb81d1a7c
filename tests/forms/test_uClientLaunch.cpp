// The details panel's copy, show and launch commands: what reaches the clipboard and for how long, and the
// argument vectors the launches start, with stub programs on PATH recording what they were given.
#include "app/uClient.h"

#include "app/uInterceptors.h"
#include "app/uUtils.Vcl.h"
#include "core/uLogs.h"
#include "core/uTypes.h"
#include "model/uPrgTypes.h"
#include "platform/Ticks.h"
#include "tests/forms/FormTest.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include <sys/stat.h>

namespace {

// Rights mask that each record gets unless a case sets its own Sec; NoPasswords below keeps only
// the first two of its five bits.
constexpr uint32_t Full = 0x10 | 0x20 | 0x80 | 0x400 | 0x800;
// Cases that use this mask expect every {PASSWORD} to become empty, the clipboard to get an empty
// text, and GetFieldPassword to return nothing even when a launch has its own password.
constexpr uint32_t NoPasswords = 0x10 | 0x20;
// Holds a space, single quotes and shell separators: if any launch handed it to a shell unquoted,
// "touch x" would run in the working directory that init sets, and launchTable then finds the file
// "x".
const QString Evil = QStringLiteral("a b'; touch x; '");

using kvnform::ClipText;
using kvnform::WriteFile;

// What a launch gives a record: fields filled in by each case.
struct TLaunchRec {
    QString Login = QStringLiteral("ann");
    QString Password = QStringLiteral("pw");
    QString Url, Ssh, SshParams, SshLogin, SshPass, Prg, PrgParams, PrgLogin, PrgPass, Fld, FldParams, FldLogin,
        FldPass;
    // Full unless a case lowers it, so placeholders get the real password by default.
    uint32_t Sec = Full;
};

// Builds a folder-data item whose record takes each launch field from ARec and gets fixed values
// for the rest; copyButtonsPutTheirTextAndClearIt expects exactly these fixed texts back from its
// copy buttons.
std::unique_ptr<TFolderData> Item(const TLaunchRec& ARec) {
    auto d = std::make_unique<TFolderData>();
    // The record is created before Edit() is called on it, and Edit() is the only way the fields
    // below are written.
    d->Rec = std::make_unique<TRec>();
    TRec& r = d->Rec.Edit();
    // Id and Name are the same for every case; Name "Mail" is what Copy Name puts on the
    // clipboard.
    r.Id = 5;
    r.Sec = ARec.Sec;
    r.Name = QStringLiteral("Mail");
    r.Login = ARec.Login;
    r.Password = ARec.Password;
    r.Url = ARec.Url;
    r.Ssh = ARec.Ssh;
    r.SshParams = ARec.SshParams;
    r.SshLogin = ARec.SshLogin;
    r.SshPass = ARec.SshPass;
    r.Prg = ARec.Prg;
    r.PrgParams = ARec.PrgParams;
    r.PrgLogin = ARec.PrgLogin;
    r.PrgPass = ARec.PrgPass;
    r.Fld = ARec.Fld;
    r.FldParams = ARec.FldParams;
    r.FldLogin = ARec.FldLogin;
    r.FldPass = ARec.FldPass;
    r.Custom1 = QStringLiteral("1234");
    r.Custom2 = QStringLiteral("blue");
    // Custom3 is the text that the show-password test expects in memCustom3 once it is unmasked.
    r.Custom3 = QStringLiteral("recovery words");
    // Two "key=value" lines; the first one's value, 993, is what btnAdditionalCopy copies once the
    // first row of valFields is selected. The second value holds a further "=".
    r.Addit = QStringLiteral("Port=993\nServer=imap=1");
    // Both times are stamped with the current tick count when the item is built.
    d->RecTime = GetTickCount64();
    d->FldTime = GetTickCount64();
    return d;
}

} // namespace

// Each slot gets a fresh settings folder, stub programs first on PATH, the settings folder as the
// working directory and a known clipboard text from init; cleanup undoes all of these.
class TestClientLaunch : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void launchTable();
    void missingHelperSaysWhatIsMissing();
    void sshTargetMayNotBeAnOption();
    void programRunsWhileTheWindowGoesOn();
    void linkEditsLookAndClick();
    void buttonsAreConfigured();
    void copyButtonsPutTheirTextAndClearIt();
    void custom2MakesOneAttempt();
    void ctrlCInAnEditClicksItsCopyButton();
    void showPasswordUnmasksUntilTheCountdownEnds();
    void fieldLoginAndPassword();
    void iconsComeFromTheIconTheme();

private:
    // The arguments a stub was started with, waiting up to 5 s for it; empty when it never ran.
    QStringList Recorded(const QString& AStub) const;
    // Deletes every .args file, so the wait in Recorded cannot be satisfied by a file that an
    // earlier case left behind.
    void ClearRecords() const;
    // Folder of the stub scripts; init puts it first on PATH, so a launch that looks up "ssh" or
    // "xdg-open" finds the stubs.
    QString FStubs;
    // Owns the per-test folder; resetting it in cleanup deletes the stubs as well, and that
    // deletion is also what ends slowprog's loop.
    std::unique_ptr<kvnform::TSettingsDir> FDir;
    // PATH and working directory as they were before init, put back by cleanup.
    QByteArray FOldPath;
    QString FOldCwd;
};

void TestClientLaunch::init() {
    FDir = std::make_unique<kvnform::TSettingsDir>();
    QVERIFY(FDir->Ready());
    // Copy buttons count down one second.
    WriteFile(PrgInstPath + PrgOptIni, "[Options]\nCountdownTime=1\n");

    // Stubs record each argument NUL-terminated and appear whole (renamed into place). The terminal runs what
    // follows "--", so the shell line it is given really runs; ssh only records. They write nothing to the test's
    // output, which a program started detached would otherwise hold open.
    FStubs = FDir->path() + QStringLiteral("/bin");
    // The stub folder must exist before the scripts are written into it.
    QVERIFY(QDir().mkpath(FStubs));
    const QByteArray dir = QFile::encodeName(FStubs);
    // Each stub writes its arguments to NAME.tmp and then renames that file to NAME.args. The
    // folder path is put inside single quotes in the script, so the test folder's path must not
    // contain a single quote.
    const auto record = [&dir](const char* AName) {
        return "#!/bin/sh\nexec > /dev/null 2>&1\nprintf '%s\\0' \"$@\" > '" + dir + "/" + AName +
               ".tmp' && /bin/mv '" + dir + "/" + AName + ".tmp' '" + dir + "/" + AName + ".args'\n";
    };
    // The final true argument of WriteFile is used for every stub, so each one is written as a
    // program that can be run.
    WriteFile(FStubs + QStringLiteral("/xdg-open"), record("xdg-open"), true);
    WriteFile(FStubs + QStringLiteral("/ssh"), record("ssh"), true);
    WriteFile(FStubs + QStringLiteral("/myprog"), record("myprog"), true);
    // Runs until its test's folder is gone (30 s at most), so it ends with the test; "slowprog.ended" says it ended.
    WriteFile(FStubs + QStringLiteral("/slowprog"),
              record("slowprog") + "i=0\nwhile [ -d '" + dir +
                  "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done\n" + ": > '" + dir + "/slowprog.ended'\n",
              true);
    // Records its arguments, drops a leading "--" and runs the rest with stdin from /dev/null. The
    // "bash -c" line then runs the ssh stub, and the trailing interactive bash reads end-of-file
    // and exits instead of waiting.
    WriteFile(FStubs + QStringLiteral("/gnome-terminal"),
              record("gnome-terminal") + "[ \"$1\" = -- ] && shift\nexec \"$@\" < /dev/null\n", true);
    FOldPath = qgetenv("PATH");
    // Prepended, not replaced: the stubs win the lookup, while /bin/sh, mv and sleep are still
    // found by the scripts.
    qputenv("PATH", dir + ":" + FOldPath);
    // The started programs work here: a file an injected command made would show.
    FOldCwd = QDir::currentPath();
    // An injected "touch x" would create the file here, which is the folder that launchTable
    // checks with FDir->filePath("x").
    QDir::setCurrent(FDir->path());
    // A known text, so any test can tell whether a launch or a copy wrote to the clipboard at all.
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    // No modifier held unless a test presses one (a Ctrl held would stop the countdowns).
    SetModifiersHook([] { return Qt::KeyboardModifiers(); });
}

// PATH and the working directory are put back before FDir is reset, because the working directory
// lies inside the folder that the reset deletes.
void TestClientLaunch::cleanup() {
    qputenv("PATH", FOldPath);
    QDir::setCurrent(FOldCwd);
    // Clears the modifier hook that init and ctrlCInAnEditClicksItsCopyButton set.
    SetModifiersHook(nullptr);
    FDir.reset();
}

// Polls every 10 ms for at most 5000 ms. QTest::qWait keeps the event loop running meanwhile, so
// work the form started later in the loop can still go on; when no file appears in time, the open
// fails and the result is an empty list.
QStringList TestClientLaunch::Recorded(const QString& AStub) const {
    const QString name = FStubs + QLatin1Char('/') + AStub + QStringLiteral(".args");
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(name) && timer.elapsed() < 5000)
        QTest::qWait(10);
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // printf writes a NUL after every argument, so the split gives one extra empty part at the
    // end. For example "a\0b\0" splits into "a", "b", "", and the last part is dropped.
    QList<QByteArray> parts = f.readAll().split('\0');
    // Only the final part is dropped. A stub run with no arguments writes a single NUL and so
    // gives one empty argument, while a missing file gives an empty list.
    if (!parts.isEmpty() && parts.back().isEmpty()) parts.removeLast();
    QStringList args;
    for (const QByteArray& p : parts)
        args << QString::fromUtf8(p);
    return args;
}

void TestClientLaunch::ClearRecords() const {
    for (const QString& name : QDir(FStubs).entryList({QStringLiteral("*.args")}, QDir::Files))
        QFile::remove(FStubs + QLatin1Char('/') + name);
}

// --- launches ---

void TestClientLaunch::launchTable() {
    // One launch scenario: the action to trigger, the record, and the traces the launch must leave
    // on the stubs, on sActiveLogin and on the clipboard.
    struct TCase {
        const char* Name;
        // Pointer to a QAction* member of TFormMain; each form instance picks its own action
        // through form.*Action.
        QAction* TFormMain::*Action;
        TLaunchRec Rec;
        QString Stub;        // the program that must have been started
        QStringList Args;    // its arguments
        QString SshArgs;     // for SSH: what ssh itself got, "|"-joined
        QString ActiveLogin; // sActiveLogin afterwards
        QString Clipboard;   // the clipboard afterwards
    };
    // The terminal gets "--", then "bash -c" with a script that runs ssh "$@" and after it an
    // interactive bash; the next "bash" becomes $0. Every further argument is therefore passed to
    // ssh one by one, without a second round of shell parsing.
    const QStringList term = {QStringLiteral("--"), QStringLiteral("bash"), QStringLiteral("-c"),
                              QStringLiteral("ssh \"$@\"; bash"), QStringLiteral("bash")};
    TLaunchRec urlRec;
    // Each placeholder appears twice, so the expected text shows that every occurrence is
    // replaced, not only the first one.
    urlRec.Url = QStringLiteral("example.com/?u={LOGIN}&p={PASSWORD}&again={LOGIN}&{PASSWORD}");
    TLaunchRec upperRec;
    upperRec.Url = QStringLiteral("HTTP://example.com");
    // A copy of urlRec without the password bits, so only the {PASSWORD} parts come out empty:
    // "p=&again=ann&".
    TLaunchRec hiddenRec = urlRec;
    hiddenRec.Sec = NoPasswords;
    TLaunchRec sshRec;
    sshRec.Ssh = QStringLiteral("host.example");
    // The single-quoted pair must become one argument "ServerAliveInterval 30"; the expected list
    // shows the parameters split on spaces the way a shell would split them.
    sshRec.SshParams = QStringLiteral("-p 2222 -o 'ServerAliveInterval 30'");
    TLaunchRec sshAtRec = sshRec;
    sshAtRec.Ssh = QStringLiteral("root@host.example");
    sshAtRec.SshParams.clear();
    TLaunchRec sshOwnRec;
    sshOwnRec.Ssh = QStringLiteral("host.example");
    sshOwnRec.SshLogin = QStringLiteral("svc");
    sshOwnRec.SshPass = QStringLiteral("svc-pw");
    TLaunchRec sshEvilRec;
    sshEvilRec.Password = Evil;
    sshEvilRec.Ssh = QStringLiteral("host.example");
    // A placeholder inside double quotes that is filled with Evil, plus ${HOME}, ~ and *: the
    // expected arguments keep all three literally, so nothing is expanded or globbed.
    sshEvilRec.SshParams = QStringLiteral("-o \"SetEnv PW={PASSWORD}\" -l {LOGIN} -o SetEnv=${HOME}~*");
    TLaunchRec sshHiddenRec = sshRec;
    sshHiddenRec.Sec = NoPasswords;
    TLaunchRec prgRec;
    prgRec.Password = Evil;
    prgRec.Prg = QStringLiteral("myprog");
    prgRec.PrgParams = QStringLiteral("--user={LOGIN} \"--pass={PASSWORD}\" --again {LOGIN} 'two words' a\\ b");
    TLaunchRec prgOwnRec;
    prgOwnRec.Prg = QStringLiteral("myprog");
    // PrgLogin is set but PrgPass is not, so {LOGIN} becomes "prg-user" while {PASSWORD} falls
    // back to the main "pw".
    prgOwnRec.PrgParams = QStringLiteral("{LOGIN} {PASSWORD}");
    prgOwnRec.PrgLogin = QStringLiteral("prg-user");
    TLaunchRec fldRec;
    fldRec.Fld = QStringLiteral("/srv/{LOGIN}/{LOGIN}");
    // FldParams is set only to show that a folder launch ignores it: xdg-open gets the path alone.
    fldRec.FldParams = QStringLiteral("--ignored");
    fldRec.FldLogin = QStringLiteral("share");

    const QString untouched = QStringLiteral("untouched");
    const TCase cases[] = {
        {"url: http:// put in front, placeholders twice", &TFormMain::actEditOpenUrl, urlRec, "xdg-open",
         {"http://example.com/?u=ann&p=pw&again=ann&pw"}, {}, "ann", untouched},
        {"url: the test is case-sensitive", &TFormMain::actEditOpenUrl, upperRec, "xdg-open",
         {"http://HTTP://example.com"}, {}, "ann", untouched},
        {"url: no Passwords right, empty password", &TFormMain::actEditOpenUrl, hiddenRec, "xdg-open",
         {"http://example.com/?u=ann&p=&again=ann&"}, {}, "ann", untouched},
        {"ssh: login in front, split parameters", &TFormMain::actEditOpenSSH, sshRec, "gnome-terminal",
         term + QStringList{"-p", "2222", "-o", "ServerAliveInterval 30", "ann@host.example"},
         "-p|2222|-o|ServerAliveInterval 30|ann@host.example", "ann", "pw"},
        {"ssh: a target with @ gets no login", &TFormMain::actEditOpenSSH, sshAtRec, "gnome-terminal",
         term + QStringList{"root@host.example"}, "root@host.example", "ann", "pw"},
        {"ssh: the launch's own login and password win", &TFormMain::actEditOpenSSH, sshOwnRec, "gnome-terminal",
         term + QStringList{"svc@host.example"}, "svc@host.example", "svc", "svc-pw"},
        {"ssh: a password with quotes stays one literal argument", &TFormMain::actEditOpenSSH, sshEvilRec,
         "gnome-terminal",
         term + QStringList{"-o", "SetEnv PW=" + Evil, "-l", "ann", "-o", "SetEnv=${HOME}~*", "ann@host.example"},
         "-o|SetEnv PW=" + Evil + "|-l|ann|-o|SetEnv=${HOME}~*|ann@host.example", "ann", Evil},
        {"ssh: no Passwords right puts an empty text on the clipboard", &TFormMain::actEditOpenSSH, sshHiddenRec,
         "gnome-terminal", term + QStringList{"-p", "2222", "-o", "ServerAliveInterval 30", "ann@host.example"},
         "-p|2222|-o|ServerAliveInterval 30|ann@host.example", "ann", ""},
        {"program: split parameters, placeholders per argument", &TFormMain::actEditOpenProgram, prgRec, "myprog",
         {"--user=ann", "--pass=" + Evil, "--again", "ann", "two words", "a b"}, {}, "ann", untouched},
        {"program: its own login wins", &TFormMain::actEditOpenProgram, prgOwnRec, "myprog", {"prg-user", "pw"}, {},
         "prg-user", untouched},
        {"folder: placeholders twice, parameters unused", &TFormMain::actEditOpenFolder, fldRec, "xdg-open",
         {"/srv/share/share"}, {}, "share", untouched},
    };
    // Each case gets its records cleared, the clipboard reset and a new form, so nothing from the
    // previous case can satisfy its checks.
    for (const TCase& c : cases) {
        ClearRecords();
        QGuiApplication::clipboard()->setText(untouched);
        TFormMain form;
        auto item = Item(c.Rec);
        form.FormSet(nullptr, item.get());
        (form.*c.Action)->trigger();
        // Recorded waits up to 5 s for the stub, so the launch may finish its work after trigger()
        // has returned.
        QCOMPARE(Recorded(c.Stub), c.Args);
        if (!c.SshArgs.isNull()) {
            // Joined with "|" so the whole argument list can be compared against the case's single
            // string.
            QCOMPARE(Recorded(QStringLiteral("ssh")).join(QLatin1Char('|')), c.SshArgs);
        }
        // The login actually used: "svc" when the SSH launch has its own login, "prg-user" for the
        // program case, "share" for the folder case.
        QVERIFY2(form.sActiveLogin == c.ActiveLogin, c.Name);
        QVERIFY2(ClipText() == c.Clipboard, c.Name);
        if (c.Stub == QLatin1String("gnome-terminal")) {
            // The password waits for the ssh prompt 15 s, then goes like every secret copy.
            QVERIFY2(ClipboardHolds(ClipboardLastSerial()), c.Name);
            QVERIFY2(ClipboardLastTimeout() == 15, c.Name);
        }
        // Checked after every case, because the terminal runs a real bash and any launch could
        // pass Evil on to a shell.
        QVERIFY2(!QFile::exists(FDir->filePath(QStringLiteral("x"))), c.Name);
    }
}

void TestClientLaunch::missingHelperSaysWhatIsMissing() {
    // Nothing on PATH: no opener, no terminal, no program.
    qputenv("PATH", "/nonexistent");
    QStringList boxes;
    // Each box is recorded as "text|caption|flags", which is the shape the says lambda builds.
    // Returning IDOK means no modal box ever waits.
    SetMsgBoxHook([&boxes](const QString& AText, const QString& ACaption, int AFlags) {
        boxes << AText + QLatin1Char('|') + ACaption + QLatin1Char('|') + QString::number(AFlags);
        return IDOK;
    });
    // The log is started and attached to a list, so that GetLogs can later return what the failed
    // launches wrote.
    Logs_Initialize();
    QStringList pane;
    QVERIFY(Init_LogsList(&pane, LogsAll, true, 0));
    // The one box expected per failure, with the program's name in quotes, caption "Error" and
    // MB_ICONERROR as flags.
    const auto says = [](const QString& AProgram) {
        return QLatin1Char('"') + AProgram + QStringLiteral("\" could not be started: it is missing or may not be run.|Error|") +
               QString::number(MB_ICONERROR);
    };
    // Every field holds the placeholders, and each login and password is one of its kind: none of them may reach
    // a box or the log, and a record's program is named as stored.
    TLaunchRec rec;
    // Every login and password is a different, unusual text, so a leak from any of the four launch
    // kinds shows up as that exact text inside a box or the log.
    rec.Login = QStringLiteral("main-login-q7");
    rec.Password = QStringLiteral("main-secret-k3");
    rec.Url = QStringLiteral("example.com/?u={LOGIN}&p={PASSWORD}");
    rec.Ssh = QStringLiteral("host.example");
    rec.SshParams = QStringLiteral("-o User={LOGIN} -o SetEnv=PW={PASSWORD}");
    rec.SshLogin = QStringLiteral("ssh-login-m2");
    rec.SshPass = QStringLiteral("ssh-secret-v8");
    rec.PrgParams = QStringLiteral("--user={LOGIN} --pw={PASSWORD}");
    rec.PrgLogin = QStringLiteral("prg-login-t5");
    rec.PrgPass = QStringLiteral("prg-secret-z4");
    rec.Fld = QStringLiteral("/srv/{LOGIN}/{PASSWORD}");
    rec.FldLogin = QStringLiteral("fld-login-c9");
    rec.FldPass = QStringLiteral("fld-secret-w6");
    const QStringList secrets = {rec.Login,    rec.Password, rec.SshLogin, rec.SshPass,
                                 rec.PrgLogin, rec.PrgPass,  rec.FldLogin, rec.FldPass};
    // A program path that contains placeholders. The case expects the box and the log to name it
    // exactly as stored, so the placeholders must not be filled in with a login or password.
    const QString placeholders = QStringLiteral("/nonexistent/tool --pw={PASSWORD} --user={LOGIN}");
    struct TCase {
        QAction* TFormMain::*Action;
        QString Prg;
        QString Missing;
    };
    // Prg only matters for the program cases; the URL, SSH and folder cases report their missing
    // opener or terminal instead.
    const TCase cases[] = {{&TFormMain::actEditOpenUrl, "no-such-program", "xdg-open"},
                           {&TFormMain::actEditOpenSSH, "no-such-program", "gnome-terminal"},
                           {&TFormMain::actEditOpenProgram, "no-such-program", "no-such-program"},
                           {&TFormMain::actEditOpenProgram, placeholders, placeholders},
                           {&TFormMain::actEditOpenFolder, "no-such-program", "xdg-open"}};
    for (const TCase& c : cases) {
        rec.Prg = c.Prg;
        TFormMain form;
        auto item = Item(rec);
        form.FormSet(nullptr, item.get());
        // Cleared after FormSet, so only boxes shown by the launch itself are compared.
        boxes.clear();
        (form.*c.Action)->trigger();
        // Exactly one box, naming what is missing.
        QCOMPARE(boxes, QStringList{says(c.Missing)});
        QStringList lines;
        GetLogs(lines, false);
        const QString log = lines.join(QLatin1Char('\n'));
        QVERIFY2(log.contains(QStringLiteral("Cannot start ") + c.Missing), qPrintable(log));
        for (const QString& secret : secrets) {
            // Checked for every secret against both outputs; the failure message prints the whole
            // text that leaked.
            QVERIFY2(!boxes.join(QLatin1Char('\n')).contains(secret), qPrintable(boxes.join(QLatin1Char('\n'))));
            QVERIFY2(!log.contains(secret), qPrintable(log));
        }
        // Nothing started: the last launch's login and password stay, and the SSH password is not put out.
        QCOMPARE(form.sActiveLogin, rec.Login);
        QCOMPARE(form.sActivePassword, rec.Password);
        QCOMPARE(ClipText(), QStringLiteral("untouched"));
    }
    // Stopped here because this slot is the only one in this file that starts the log.
    Logs_Finalize();
    SetMsgBoxHook(nullptr);
}

void TestClientLaunch::sshTargetMayNotBeAnOption() {
    TLaunchRec rec;
    // Starts with "-", so a target built as "login@host" would start "-oProxyCommand=…" and ssh
    // would read it as an option. The launch must start nothing and must leave the clipboard
    // alone.
    rec.Login = QStringLiteral("-oProxyCommand=touch x");
    rec.Ssh = QStringLiteral("host.example");
    rec.Url = QStringLiteral("https://example.com");
    TFormMain form;
    auto item = Item(rec);
    form.FormSet(nullptr, item.get());
    form.actEditOpenSSH->trigger();
    // A launch that does run comes next: once its opener has recorded, a terminal started before it has too.
    form.actEditOpenUrl->trigger();
    // Waiting for the opener's record is what gives any terminal started earlier time to have
    // written its own record.
    QCOMPARE(Recorded(QStringLiteral("xdg-open")), QStringList{QStringLiteral("https://example.com")});
    // No terminal record exists, so the refused launch started nothing.
    QVERIFY(!QFile::exists(FStubs + QStringLiteral("/gnome-terminal.args")));
    QCOMPARE(ClipText(), QStringLiteral("untouched"));
}

void TestClientLaunch::programRunsWhileTheWindowGoesOn() {
    TLaunchRec rec;
    rec.Prg = QStringLiteral("slowprog");
    // slowprog keeps running until the test folder is deleted, for at most 30 s. Its "ended" file
    // therefore cannot exist while this test is running unless the program failed.
    rec.PrgParams = QStringLiteral("--wait");
    TFormMain form;
    auto item = Item(rec);
    form.FormSet(nullptr, item.get());
    bool ticked = false;
    // Fires after 50 ms, and only if events are processed while slowprog is still running.
    QTimer::singleShot(50, &form, [&ticked] { ticked = true; });
    const QString ended = FStubs + QStringLiteral("/slowprog.ended");
    form.actEditOpenProgram->trigger();
    // Checked right after trigger() returns: the launch did not wait for the program to finish.
    QVERIFY2(!QFile::exists(ended), "the launch returns while the program runs");
    QCOMPARE(Recorded(QStringLiteral("slowprog")), QStringList{QStringLiteral("--wait")});
    // Waits up to 10 s for the timer, which shows that events were processed while the program was
    // alive.
    QTRY_VERIFY_WITH_TIMEOUT(ticked, 10000);
    QVERIFY2(!QFile::exists(ended), "events went on while the program ran");
}

void TestClientLaunch::linkEditsLookAndClick() {
    TLaunchRec rec;
    rec.Url = QStringLiteral("https://example.com");
    rec.Prg = QStringLiteral("myprog");
    TFormMain form;
    // The window is shown so that the mouse clicks below reach the edits.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto item = Item(rec);
    form.FormSet(nullptr, item.get());
    // All four edits are checked, even those of fields this record leaves empty, such as SSH and
    // Folder.
    for (TEdit* e : {form.edtUrl, form.edtSSH, form.edtProgram, form.edtFolder}) {
        QVERIFY(e->font().underline());
        QCOMPARE(e->palette().color(QPalette::Text), QColor(Qt::blue));
        QVERIFY(e->isReadOnly());
    }
    // The hand cursor marks only an edit that has text: the URL edit has it here, while the SSH
    // edit is empty.
    QCOMPARE(form.edtUrl->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(form.edtSSH->cursor().shape() != Qt::PointingHandCursor);
    QTest::mouseClick(form.edtUrl, Qt::LeftButton);
    QCOMPARE(Recorded(QStringLiteral("xdg-open")), QStringList{QStringLiteral("https://example.com")});
    // A click in an empty link edit starts nothing: once the program clicked next has recorded, an opener started
    // before it has too.
    ClearRecords();
    form.edtUrl->clear();
    QVERIFY(form.edtUrl->cursor().shape() != Qt::PointingHandCursor);
    // A click on the now empty URL edit; the opener must not run.
    QTest::mouseClick(form.edtUrl, Qt::LeftButton);
    QTest::mouseClick(form.edtProgram, Qt::LeftButton);
    // The result is ignored: the call is only used to wait until myprog has recorded, which gives
    // an opener started by the earlier click time to record as well.
    Recorded(QStringLiteral("myprog"));
    QVERIFY(QFile::exists(FStubs + QStringLiteral("/myprog.args")));
    QVERIFY(!QFile::exists(FStubs + QStringLiteral("/xdg-open.args")));
}

// --- buttons ---

void TestClientLaunch::buttonsAreConfigured() {
    TFormMain form;
    // Every open button has Tag 1; every copy button and the show-password button have Tag 0.
    for (TSpeedButton* b : {form.btnEditOpenUrl, form.btnEditOpenSSH, form.btnEditOpenProgram, form.btnEditOpenFolder})
        QCOMPARE(b->Tag(), 1);
    for (TSpeedButton* b : {form.btnCopyLogin, form.btnCopyPassword, form.btnCopyUrl, form.btnCopyCustom1,
                            form.btnCopyCustom2, form.btnCopySSH, form.btnCopyProgram, form.btnCopyFolder,
                            form.btnAdditionalCopy, form.btnShowPassword})
        QCOMPARE(b->Tag(), 0);
    // A non-zero group index together with checkable lets the show-password button stay down until
    // the countdown ends.
    QCOMPARE(form.btnShowPassword->GroupIndex(), 1);
    QVERIFY(form.actEditShowPassword->isCheckable());
    QVERIFY(form.btnShowPassword->isCheckable());
    QCOMPARE(form.btnEditOpenUrl->objectName(), QStringLiteral("btnEditOpenUrl"));
}

void TestClientLaunch::copyButtonsPutTheirTextAndClearIt() {
    TLaunchRec rec;
    rec.Url = QStringLiteral("https://example.com");
    rec.Ssh = QStringLiteral("root@host.example");
    rec.Prg = QStringLiteral("/usr/bin/thunderbird");
    rec.Fld = QStringLiteral("/srv/mail");
    TFormMain form;
    auto item = Item(rec);
    form.FormSet(nullptr, item.get());
    // Selects the value column of the first row of valFields, so btnAdditionalCopy copies "993"
    // from the record's "Port=993" line.
    form.valFields->setCurrentCell(0, 1);
    // The edit shows only the program's file name, while its copy button copies the full path (see
    // the Program entry below).
    QCOMPARE(form.edtProgram->text(), QStringLiteral("thunderbird"));
    const std::pair<TSpeedButton*, QString> buttons[] = {
        {form.btnCopyLogin, "ann"},
        {form.btnCopyPassword, "pw"},
        {form.btnCopyUrl, "https://example.com"},
        {form.btnCopyCustom1, "1234"},
        {form.btnCopyCustom2, "blue"},
        {form.btnCopySSH, "root@host.example"},
        {form.btnCopyProgram, "/usr/bin/thunderbird"}, // the whole path, not the edit's file name
        {form.btnCopyFolder, "/srv/mail"},
        {form.btnAdditionalCopy, "993"},
    };
    for (const auto& [button, text] : buttons) {
        // Reset before every button, so each comparison shows that button's own text.
        QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
        button->Click();
        QCOMPARE(ClipText(), text);
        // Each copy starts that button's countdown, which init set to one second through
        // CountdownTime=1.
        QVERIFY2(button->TimerEnabled(), qPrintable(button->objectName()));
        // The countdown's one second, ticked here rather than waited for.
        button->CountdownTick();
        QVERIFY2(!button->TimerEnabled(), qPrintable(button->objectName()));
        // When the countdown ends, the clipboard is emptied.
        QVERIFY2(ClipText().isEmpty(), qPrintable(button->objectName()));
    }
    // Copy Name has no button: a plain copy.
    form.actEditCopyName->trigger();
    QCOMPARE(ClipText(), QStringLiteral("Mail"));
}

void TestClientLaunch::custom2MakesOneAttempt() {
    // Another program takes the clipboard back at once: every attempt fails.
    int attempts = 0;
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString custom1 = QStringLiteral("1234");
    const QString custom2 = QStringLiteral("blue");
    // Reacts only while the clipboard holds one of the two custom texts. Its own setText("taken")
    // fires dataChanged again, but that text matches neither, so the handler does not keep
    // triggering itself.
    QMetaObject::Connection thief = connect(clipboard, &QClipboard::dataChanged, this, [&] {
        const QString text = clipboard->text();
        if (text != custom1 && text != custom2) return;
        ++attempts;
        clipboard->setText(QStringLiteral("taken"));
    });
    TFormMain form;
    auto item = Item(TLaunchRec());
    form.FormSet(nullptr, item.get());
    form.btnCopyCustom2->Click();
    // Custom2 stops after its first failed write.
    QCOMPARE(attempts, 1);
    attempts = 0;
    form.btnCopyCustom1->Click();
    // Custom1, like the other copies, tries again after a failure, so the count goes past one.
    QVERIFY2(attempts > 1, "the other copies retry");
    // Disconnected before the checks below, so they see only what the form does.
    disconnect(thief);
    QCOMPARE(ClipText(), QStringLiteral("taken"));
    // Nothing was copied: no countdown pretends otherwise (and none is left to clear anything), and the other
    // program's text stays.
    QTRY_VERIFY_WITH_TIMEOUT(!form.btnCopyCustom1->TimerEnabled() && !form.btnCopyCustom2->TimerEnabled(), 5000);
    QCOMPARE(ClipText(), QStringLiteral("taken"));
}

void TestClientLaunch::ctrlCInAnEditClicksItsCopyButton() {
    TFormMain form;
    auto item = Item(TLaunchRec());
    form.FormSet(nullptr, item.get());
    // The hook reports Ctrl held while the key presses below are processed.
    SetModifiersHook([] { return Qt::KeyboardModifiers(Qt::ControlModifier); });
    // Ctrl+C in the password edit clicks btnCopyPassword: the whole password reaches the clipboard
    // and that button's countdown starts.
    QTest::keyClick(form.edtPassword, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(ClipText(), QStringLiteral("pw"));
    QVERIFY(form.btnCopyPassword->TimerEnabled());
    // The edit's own copy does not run after the button's: a part selected in the login stays uncopied.
    form.edtLogin->setSelection(0, 2);
    QTest::keyClick(form.edtLogin, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(ClipText(), QStringLiteral("ann"));
    QVERIFY(form.btnCopyLogin->TimerEnabled());
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    // Ctrl+X is handled like Ctrl+C: the button copies the whole login.
    QTest::keyClick(form.edtLogin, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(ClipText(), QStringLiteral("ann"));
    // Other keys are the edit's.
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    QTest::keyClick(form.edtPassword, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(ClipText(), QStringLiteral("untouched"));
    // Ctrl is released before the tick, so the countdown can end.
    SetModifiersHook([] { return Qt::KeyboardModifiers(); });
    form.btnCopyPassword->CountdownTick();
    QVERIFY(!form.btnCopyPassword->TimerEnabled());
}

// --- show password ---

void TestClientLaunch::showPasswordUnmasksUntilTheCountdownEnds() {
    TFormMain form;
    // All three custom fields are marked hidden, so the show button must unmask and mask them
    // again along with the password.
    form.Custom1Hide = form.Custom2Hide = form.Custom3Hide = 1;
    // As the logon leaves them.
    form.edtCustom1->setEchoMode(QLineEdit::Password);
    form.edtCustom2->setEchoMode(QLineEdit::Password);
    auto item = Item(TLaunchRec());
    form.FormSet(nullptr, item.get());
    // While masked, memCustom3 holds the sContentHidden text instead of the record's Custom3.
    QCOMPARE(form.memCustom3->toPlainText(), form.sContentHidden);

    // click() is the ordinary button click, which drives actEditShowPassword and starts the
    // countdown.
    form.btnShowPassword->click();
    QVERIFY(form.actEditShowPassword->isChecked());
    QVERIFY(form.btnShowPassword->Down());
    QVERIFY(form.btnShowPassword->TimerEnabled());
    for (TEdit* e : {form.edtPassword, form.edtCustom1, form.edtCustom2})
        QCOMPARE(e->echoMode(), QLineEdit::Normal);
    QCOMPARE(form.memCustom3->toPlainText(), QStringLiteral("recovery words"));

    // At the end of the countdown (one second, ticked here) everything is masked again and the button is up.
    form.btnShowPassword->CountdownTick();
    QVERIFY(!form.actEditShowPassword->isChecked());
    QVERIFY(!form.btnShowPassword->Down());
    for (TEdit* e : {form.edtPassword, form.edtCustom1, form.edtCustom2})
        QCOMPARE(e->echoMode(), QLineEdit::Password);
    QCOMPARE(form.memCustom3->toPlainText(), form.sContentHidden);

    // A second click while down masks at once and ends the countdown.
    form.btnShowPassword->click();
    QVERIFY(form.btnShowPassword->TimerEnabled());
    form.btnShowPassword->click();
    QVERIFY(!form.actEditShowPassword->isChecked());
    QVERIFY(!form.btnShowPassword->TimerEnabled());
    QCOMPARE(form.edtPassword->echoMode(), QLineEdit::Password);

    // Fields that are not marked hidden are never masked; a folder's description is never hidden.
    form.Custom1Hide = 0;
    form.edtCustom1->setEchoMode(QLineEdit::Normal);
    form.actEditShowPassword->trigger();
    form.actEditShowPassword->trigger();
    QCOMPARE(form.edtCustom1->echoMode(), QLineEdit::Normal);
    QCOMPARE(form.edtPassword->echoMode(), QLineEdit::Password);
    // F is changed on the record the form already uses, and FormSet reads it again before the next
    // on-and-off cycle.
    item->Rec.Edit().F = 0x10;
    form.FormSet(nullptr, item.get());
    form.actEditShowPassword->trigger();
    form.actEditShowPassword->trigger();
    QCOMPARE(form.memCustom3->toPlainText(), QStringLiteral("recovery words"));
}

void TestClientLaunch::fieldLoginAndPassword() {
    // GetFieldLogin is static and returns the launch's own login when it is not empty, otherwise
    // the main login.
    QCOMPARE(TFormMain::GetFieldLogin(QStringLiteral("main"), QString()), QStringLiteral("main"));
    QCOMPARE(TFormMain::GetFieldLogin(QStringLiteral("main"), QStringLiteral("own")), QStringLiteral("own"));
    TFormMain form;
    auto item = Item(TLaunchRec());
    form.FormSet(nullptr, item.get());
    // GetFieldPassword follows the same rule, but it is a member because it also depends on the
    // rights of the current record.
    QCOMPARE(form.GetFieldPassword(QStringLiteral("main"), QString()), QStringLiteral("main"));
    QCOMPARE(form.GetFieldPassword(QStringLiteral("main"), QStringLiteral("own")), QStringLiteral("own"));
    TLaunchRec hidden;
    hidden.Sec = NoPasswords;
    item = Item(hidden);
    form.FormSet(nullptr, item.get());
    // With NoPasswords the result is empty even though the launch has its own password.
    QCOMPARE(form.GetFieldPassword(QStringLiteral("main"), QStringLiteral("own")), QString());
}

void TestClientLaunch::iconsComeFromTheIconTheme() {
    TFormMain form;
    // The form is built first; the test is skipped when the system has no icon theme that holds
    // "view-refresh".
    if (!QIcon::hasThemeIcon(QStringLiteral("view-refresh"))) QSKIP("no icon theme installed");
    const std::pair<QAction*, const char*> icons[] = {
        {form.actEditOpenUrl, "web-browser"},  {form.actEditOpenSSH, "utilities-terminal"},
        {form.actEditOpenProgram, "system-run"}, {form.actViewRefresh, "view-refresh"},
        {form.actEditDelete, "edit-delete"},   {form.actEditNewFolder, "folder-new"},
        {form.actEditNewRecord, "document-new"},
    };
    for (const auto& [action, name] : icons)
        QCOMPARE(action->icon().name(), QString::fromLatin1(name));
    // Drawn by the program, not the theme's.
    for (QAction* action : {form.actEditOpenFolder, form.actEditShowPassword, form.actEditCopyPassword})
        QVERIFY(!action->icon().isNull());
}

KVN_FORM_TEST(TestClientLaunch)
#include "test_uClientLaunch.moc"
