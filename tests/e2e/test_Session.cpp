// The session end to end: the password check, the sign-in dialog and the saved login, the logon and its refusals,
// the keep-alive, the logoff and the restore of the last folder.
#include "E2eFixture.h"

#include "app/uConnect.h"
#include "app/uInterceptors.h"
#include "core/uHelpers.h"
#include "core/uProcs.h"
#include "model/uPrgProcs.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>
#include <vector>
#include <sys/stat.h>

namespace {

// The fake server listens on this loopback host. It is also the name that the title, the status
// bar and the saved login show.
const QString Srv = QStringLiteral("127.0.0.1");
// The section name of both saved login files.
const QString Logon = QStringLiteral("Logon");

// Keeps only the permission bits, such as 0600 for owner read and write, and returns 0 when stat
// fails.
unsigned FileMode(const QString& AFile) {
    struct stat st {};
    if (::stat(QFile::encodeName(AFile).constData(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

QString ReadIni(const QString& AFile, const QString& ASection, const QString& AKey) {
    TMemIniFile ini(AFile, TIniEncoding::UTF8);
    return ini.ReadString(ASection, AKey, QStringLiteral("<none>"));
}

// Answers the sign-in dialog from a timer while it runs modally. Each tick with the dialog open runs the next
// step; a dialog still open when the steps are used up, or after the time limit, is cancelled.
class DialogDriver {
public:
    using TStep = std::function<void(TFormConnect&)>;

    // The timer starts here, so the driver must exist before the call that runs the dialog. The
    // modal dialog's own event loop then delivers a tick every 20 ms, and the time limit counts
    // from construction.
    explicit DialogDriver(QList<TStep> ASteps = {}, int ALimitMs = 10000)
        : FSteps(std::move(ASteps)), FLimit(ALimitMs) {
        FTimer.setInterval(20);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
        FClock.start();
        FTimer.start();
    }

    int Opened = 0;              // dialogs seen
    QList<bool> SaveLoginAtOpen; // the save-login box of each as it opened
    // Set when the time limit, rather than the steps, cancelled a dialog.
    bool TimedOut = false;

private:
    // Only a TFormConnect that is the active modal widget counts. When none is, for example with a
    // message box on top, FCurrent is forgotten, and the next dialog seen is counted as newly
    // opened.
    void Tick() {
        auto* dlg = qobject_cast<TFormConnect*>(QApplication::activeModalWidget());
        if (dlg == nullptr) {
            FCurrent = nullptr;
            return;
        }
        if (dlg != FCurrent) {
            FCurrent = dlg;
            ++Opened;
            SaveLoginAtOpen << dlg->chkSaveLogin->isChecked();
        }
        // The limit is checked before the steps, so an overdue dialog is cancelled even with steps
        // left. An empty list cancels at once; otherwise one step is taken out and run, so each
        // step runs once.
        if (FClock.elapsed() > FLimit) {
            TimedOut = true;
            dlg->done(QDialog::Rejected);
        } else if (FSteps.isEmpty()) {
            dlg->done(QDialog::Rejected);
        } else {
            FSteps.takeFirst()(*dlg);
        }
    }

    QList<TStep> FSteps;
    int FLimit;
    QTimer FTimer;
    QElapsedTimer FClock;
    // Only compared with the active dialog, never dereferenced.
    TFormConnect* FCurrent = nullptr;
};

// Fills the dialog as a user would and presses Connect.
DialogDriver::TStep Fill(const QString& APassword, bool ASaveLogin, const QString& AUser = QStringLiteral("demo")) {
    // Captures by value, so the step still holds its strings when a later tick runs it. Clicking
    // Connect is what starts the password check.
    return [=](TFormConnect& d) {
        d.cmbComputer->setCurrentText(Srv);
        d.edtUsername->setText(AUser);
        d.edtPass->setText(APassword);
        d.cmbDomain->setCurrentText(QStringLiteral("DEMO"));
        d.chkSaveLogin->setChecked(ASaveLogin);
        d.btnConnect->click();
    };
}

// The files under AFolder with their contents and times: equal snapshots mean nothing was written or deleted.
std::map<QString, std::pair<QByteArray, qint64>> FilesIn(const QString& AFolder) {
    // Keyed by path, so two snapshots compare whole whatever the listing order. Hidden files and
    // subfolders are included, and the millisecond modification time catches a file rewritten with
    // the same content.
    std::map<QString, std::pair<QByteArray, qint64>> files;
    QDirIterator it(AFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = it.next();
        QFile f(name);
        const QByteArray data = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
        files[name] = {data, QFileInfo(name).lastModified().toMSecsSinceEpoch()};
    }
    return files;
}

// The keyboard's target at this moment: the application's focus widget, once the window AWindow holds it; none
// when it does not come to hold it.
QWidget* KeyboardTarget(const QWidget* AWindow) {
    const auto inWindow = [AWindow] {
        return QApplication::focusWidget() && QApplication::focusWidget()->window() == AWindow;
    };
    // qWaitFor runs events while it polls, for up to 2 s, so focus moves made by the window can
    // land.
    return QTest::qWaitFor(inWindow, 2000) ? QApplication::focusWidget() : nullptr;
}

class Session : public ServerTest {
protected:
    QTemporaryDir Dir;
    // The globals the tests change are copied when the fixture is built and put back in TearDown.
    QString OldUSet = PrgUSetPath, OldInst = PrgInstPath, OldName = PrgName, OldVersion = PrgVersion;
    bool OldDbg = Dbg;
    std::unique_ptr<TFormMain> Form;

    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_TRUE(Dir.isValid());
        // Each test gets fresh settings and saved login files in its own temporary folder.
        PrgUSetPath = Dir.path() + QStringLiteral("/user/");
        PrgInstPath = Dir.path() + QStringLiteral("/inst/");
        QDir().mkpath(PrgUSetPath);
        QDir().mkpath(PrgInstPath);
        InitPrgInfo();
        // Off, because with Dbg on the title gains " - " and the client id, as the logon test
        // shows.
        Dbg = false;
        // The dialog starts with these; its domain worker puts the same domain back.
        SetIni(QStringLiteral("Connect"), QStringLiteral("Computer"), Srv);
        SetIni(QStringLiteral("Connect"), QStringLiteral("UserName"), QStringLiteral("demo"));
        SetIni(QStringLiteral("Connect"), QStringLiteral("Domain"), QStringLiteral("DEMO"));
        Form = std::make_unique<TFormMain>();
        Form->LoadSettings(); // as at start-up: the disconnected root
    }

    void TearDown() override {
        Form.reset();
        Dbg = OldDbg;
        PrgUSetPath = OldUSet;
        PrgInstPath = OldInst;
        PrgName = OldName;
        PrgVersion = OldVersion;
        ServerTest::TearDown();
    }

    QString SettingsFile() const { return PrgUSetPath + PrgSetIni; }
    QString AutoLogonFile() const { return PrgUSetPath + QStringLiteral("AutoLogon.ini"); }
    QString AutoExportFile() const { return PrgUSetPath + QStringLiteral("AutoExport.ini"); }

    // Reads the settings file, changes one key and writes it back, so other keys stay.
    void SetIni(const QString& ASection, const QString& AKey, const QString& AValue) {
        TMemIniFile ini(PrgUSetPath + PrgSetIni, TIniEncoding::UTF8);
        ini.WriteString(ASection, AKey, AValue);
        ini.UpdateFile();
    }

    // A saved login as the sign-in writes it; AHashHost names the computer it was saved on.
    void WriteAutoLogon(const QString& APassword = QStringLiteral("demo"), const QString& AHashHost = ComputerName()) {
        // The Hash is login, domain and host joined, then encrypted: "demo" + "DEMO" + host. A
        // host other than this computer makes the saved login fail to match here.
        TMemIniFile ini(AutoLogonFile(), TIniEncoding::UTF8);
        ini.WriteString(Logon, QStringLiteral("Computer"), Srv);
        ini.WriteString(Logon, QStringLiteral("Login"), QStringLiteral("demo"));
        ini.WriteString(Logon, QStringLiteral("Password"), EncryptText(ExKey, APassword));
        ini.WriteString(Logon, QStringLiteral("Domain"), QStringLiteral("DEMO"));
        ini.WriteString(Logon, QStringLiteral("Code"), EncryptText(ExKey, QString()));
        ini.WriteString(Logon, QStringLiteral("LocalHost"), AHashHost);
        ini.WriteString(Logon, QStringLiteral("Hash"), EncryptText(ExKey, QStringLiteral("demoDEMO") + AHashHost));
        ini.UpdateFile();
    }

    // The demo fixture with its shared options changed.
    void ServerOption(const std::string& AFrom, const std::string& ATo) {
        // Each call starts from the fixture file, so an earlier call's change is lost. Only option
        // lines exactly equal to AFrom are replaced.
        std::ifstream in(KVN_FAKESERVER_DIR "/demo.json");
        std::stringstream ss;
        ss << in.rdbuf();
        kvnfake::Json j = kvnfake::Json::parse(ss.str(), nullptr, true, true);
        for (auto& line : j["options"])
            if (line == AFrom) line = ATo;
        std::string error;
        ASSERT_TRUE(Server->LoadFixture(j, &error)) << error;
    }

    size_t Count(uint32_t ACode, uint32_t AFlags) const {
        size_t n = 0;
        for (const auto& r : Server->Requests())
            n += r.Req.Code == ACode && r.Req.Flags == AFlags;
        return n;
    }
    QStringList BoxTexts() const {
        QStringList l;
        for (const auto& b : Boxes)
            l << b.Text;
        return l;
    }

    // The password of each password check in the request log, with the server's reply.
    std::vector<std::pair<std::string, uint32_t>> PasswordChecks() const {
        // Text1 is decrypted with the wire keys to JSON whose "P" is encrypted again. A request
        // that does not read that way yields "<unreadable>" instead of failing.
        const kvnfake::WireKeys keys(kvnfake::DefaultKeyPhrase);
        std::vector<std::pair<std::string, uint32_t>> checks;
        for (const auto& r : Server->Requests()) {
            if (r.Req.Code != msgPass) continue;
            const kvnfake::Json j = kvnfake::Json::parse(keys.DecryptText(r.Req.Text1), nullptr, false);
            const std::string password = j.is_object() && j.contains("P") && j["P"].is_string()
                                             ? keys.DecryptText(j["P"].get<std::string>())
                                             : std::string("<unreadable>");
            checks.emplace_back(password, r.ReplyCode);
        }
        return checks;
    }

    // The first top-level node of the folder tree.
    PVirtualNode Root() const { return Form->tvFolders->GetFirst(); }
    PFolderData RootData() const { return Form->NodeData(Form->tvFolders, Root()); }

    // The disconnected root is a single node with flags 0x100001, caption "Disconnected", and a
    // record with F 0x10 and no name; no records are listed. After a logon the root has flags 0x1
    // and the server's name.
    void ExpectDisconnectedLook() {
        ASSERT_NE(RootData(), nullptr);
        EXPECT_EQ(Form->tvFolders->GetNextSibling(Root()), nullptr) << "one root node";
        EXPECT_EQ(RootData()->Flags, 0x100001u);
        EXPECT_EQ(RootData()->Caption, QStringLiteral("Disconnected"));
        EXPECT_EQ(RootData()->Rec->F, 0x10u);
        EXPECT_TRUE(RootData()->Rec->Name.isEmpty());
        EXPECT_EQ(Form->tvRecords->GetFirst(), nullptr);
        EXPECT_EQ(Form->StatusPanels[1]->text(), QStringLiteral(" Disconnected"));
        EXPECT_TRUE(Form->actFileConnect->isVisible());
        EXPECT_FALSE(Form->actFileDisconnect->isVisible());
        EXPECT_FALSE(Form->actFileExport->isEnabled());
        EXPECT_FALSE(Form->actEditNewRecord->isEnabled());
    }

    // Sends the logon directly with Login and Domain set, with no password check or dialog first.
    bool LogOn(const QString& ALogin = QStringLiteral("demo")) {
        Form->Login = ALogin;
        Form->Domain = QStringLiteral("DEMO");
        return Form->Connect(Srv);
    }
};

// The engine's box when the host cannot be reached.
const QString ErrorConnectSrv = QStringLiteral("Error connecting to the 127.0.0.1!");

} // namespace

// --- the password check ---

TEST_F(Session, PasswordCheckResults) {
    struct Case {
        const char* Name;
        const char* Password;
        bool Unreachable;
        bool Accepted;
        QStringList Boxes;
    };
    const Case cases[] = {
        {"right password", "demo", false, true, {}},
        {"wrong password",
         "nope",
         false,
         false,
         {"The system could not log you on. Make sure your User name and domain are correct, then type your "
          "password again"}},
        // One box for the failed check: the engine's, naming the host.
        {"no server", "demo", true, false, {ErrorConnectSrv}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Boxes.clear();
        QFile::remove(SettingsFile());
        // One attempt with no pause makes the unreachable case fail at once.
        Form->Engine().ConnectAttempts = 1;
        Form->Engine().RetryPauseMs = 0;
        // Nothing listens on port 1.
        PrgPort = c.Unreachable ? 1 : Server->Port();
        // A different value, so it can be seen that the check puts the host back.
        Host.SetValue(QStringLiteral("elsewhere"));
        // save starts true, so that it can be seen whether the server's options clear it.
        bool save = true, useCode = false;
        EXPECT_EQ(Form->ConnectOKFunc(Srv, QStringLiteral("demo"), QString::fromLatin1(c.Password),
                                      QStringLiteral("DEMO"), QString(), save, useCode),
                  c.Accepted);
        EXPECT_EQ(BoxTexts(), c.Boxes);
        for (const auto& b : Boxes) {
            EXPECT_EQ(b.Flags, MB_ICONERROR);
            EXPECT_EQ(b.Caption, QStringLiteral("Error"));
        }
        EXPECT_EQ(Host.Value(), QStringLiteral("elsewhere")) << "the check puts the host back";
        EXPECT_TRUE(save) << "saving is allowed by these options";
        // The shared options land in the user's settings only after a good check.
        EXPECT_EQ(ReadIni(SettingsFile(), IniOptions, QStringLiteral("Custom1")),
                  c.Accepted ? QStringLiteral("PIN") : QStringLiteral("<none>"));
        EXPECT_EQ(ReadIni(SettingsFile(), IniOptions, QStringLiteral("DefaultDomain")),
                  c.Accepted ? QStringLiteral("DEMO") : QStringLiteral("<none>"));
    }
    // The no-server case never reaches the server, so only two checks arrive.
    EXPECT_EQ(Count(msgPass, 3), 2u) << "one check per reachable attempt";
    // The check alone does not connect.
    EXPECT_FALSE(Form->Connected);
}

TEST_F(Session, SaveLoginForbiddenByTheServer) {
    // The server now forbids saving the login.
    ServerOption("DisableSaveLoginInfo=0", "DisableSaveLoginInfo=1");
    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "save asked" : "save not asked");
        Boxes.clear();
        // Asked or not, save comes back false; only an asked save shows the box.
        bool save = asked, useCode = false;
        EXPECT_TRUE(Form->ConnectOKFunc(Srv, QStringLiteral("demo"), QStringLiteral("demo"), QStringLiteral("DEMO"),
                                        QString(), save, useCode));
        EXPECT_FALSE(save);
        EXPECT_EQ(BoxTexts(), asked ? QStringList{"Save Login Info is disabled by administrator!"} : QStringList{});
        // The option is copied to the settings even though it refuses the save.
        EXPECT_EQ(ReadIni(SettingsFile(), IniOptions, QStringLiteral("DisableSaveLoginInfo")), QStringLiteral("1"));
    }

    // Through the dialog: the box is ticked, the login is not saved and the old saved one goes.
    QFile::remove(SettingsFile());
    // The settings file was just removed, so the domain the dialog starts with is written again.
    SetIni(QStringLiteral("Connect"), QStringLiteral("Domain"), QStringLiteral("DEMO"));
    WriteAutoLogon();
    Boxes.clear();
    DialogDriver driver({Fill(QStringLiteral("demo"), true)});
    Form->actFileConnectExecute(Form->actFileConnect);
    EXPECT_EQ(driver.Opened, 1);
    EXPECT_FALSE(driver.TimedOut);
    EXPECT_EQ(BoxTexts(), QStringList{"Save Login Info is disabled by administrator!"});
    EXPECT_FALSE(QFile::exists(AutoLogonFile()));
    EXPECT_FALSE(QFile::exists(AutoExportFile()));
    EXPECT_TRUE(Form->Connected) << "the sign-in itself goes on";
}

// --- the sign-in dialog and the saved login ---

TEST_F(Session, SignInWithSaveLoginWritesPrivateFiles) {
    // The setting is on, yet the dialog opens with the box cleared.
    SetIni(QStringLiteral("Connect"), QStringLiteral("SaveLogin"), QStringLiteral("1"));
    // A saved login left readable by others is made private when it is written again.
    {
        QFile f(AutoLogonFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Logon]\nLogin=someone\n");
    }
    // Group- and other-readable, so it can be seen that the rewrite makes the file private.
    ASSERT_TRUE(QFile::setPermissions(AutoLogonFile(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

    {
        // Both steps run in the same dialog: the wrong password keeps it open for the second.
        DialogDriver driver({Fill(QStringLiteral("wrong"), true), Fill(QStringLiteral("demo"), true)});
        Form->actFileConnectExecute(Form->actFileConnect);
        EXPECT_EQ(driver.Opened, 1) << "a wrong password keeps the dialog open";
        EXPECT_EQ(driver.SaveLoginAtOpen, QList<bool>{false}) << "the dialog always opens with the box cleared";
    }
    // The one box is the wrong password's.
    EXPECT_EQ(Boxes.size(), 1);
    ASSERT_TRUE(Form->Connected);

    EXPECT_EQ(FileMode(AutoLogonFile()), 0600u);
    EXPECT_EQ(FileMode(AutoExportFile()), 0600u);
    const QString host = ComputerName();
    for (const QString& file : {AutoLogonFile(), AutoExportFile()}) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(ReadIni(file, Logon, QStringLiteral("Computer")), Srv);
        EXPECT_EQ(ReadIni(file, Logon, QStringLiteral("Login")), QStringLiteral("demo"));
        EXPECT_EQ(ReadIni(file, Logon, QStringLiteral("Domain")), QStringLiteral("DEMO"));
        EXPECT_EQ(ReadIni(file, Logon, QStringLiteral("LocalHost")), host);
        const QString password = ReadIni(file, Logon, QStringLiteral("Password"));
        EXPECT_NE(password, QStringLiteral("demo")) << "never in clear";
        // The values are stored encrypted, and read back here through DExKey.
        EXPECT_EQ(DecryptText(DExKey, password), QStringLiteral("demo"));
        EXPECT_EQ(DecryptText(DExKey, ReadIni(file, Logon, QStringLiteral("Hash"))), QStringLiteral("demoDEMO") + host);
        EXPECT_EQ(DecryptText(DExKey, ReadIni(file, Logon, QStringLiteral("Code"))), QString());
    }
    // Only the export copy gets the Export key, set to ExportData.txt in the settings folder.
    EXPECT_EQ(ReadIni(AutoExportFile(), QStringLiteral("Export"), QStringLiteral("File")),
              PrgUSetPath + QStringLiteral("ExportData.txt"));
    EXPECT_EQ(ReadIni(AutoLogonFile(), QStringLiteral("Export"), QStringLiteral("File")), QStringLiteral("<none>"));

    // Connect from the menu while connected: the dialog opens, the old session is logged off before the new
    // logon, and the existing batch file stays as it is.
    TIni::Write(AutoExportFile(), QStringLiteral("Export"), QStringLiteral("File"), QStringLiteral("/elsewhere.txt"));
    const uint32_t firstId = Form->ClientId;
    Server->ClearRequests();
    DialogDriver again({Fill(QStringLiteral("demo"), true)});
    Form->actFileConnectExecute(Form->actFileConnect);
    EXPECT_EQ(again.Opened, 1);
    ASSERT_TRUE(Form->Connected);
    EXPECT_NE(Form->ClientId, firstId);
    std::vector<std::pair<uint32_t, uint32_t>> kinds;
    for (const auto& r : Server->Requests())
        if (r.Req.Code == msgPass || r.Req.Code == msgClient) kinds.emplace_back(r.Req.Code, r.Req.Flags);
    // The order is password check, logoff of the old session (0x8000), then logon (0x1000).
    const std::vector<std::pair<uint32_t, uint32_t>> expected{{msgPass, 3}, {msgClient, 0x8000}, {msgClient, 0x1000}};
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(ReadIni(AutoExportFile(), QStringLiteral("Export"), QStringLiteral("File")),
              QStringLiteral("/elsewhere.txt"));
    EXPECT_EQ(Server->Sessions().size(), 1u) << "the first session was closed";
}

// A refused sign-in leaves the dialog as it was, with the password selected in its edit: a password typed after
// the box replaces the refused one, and Enter alone sends it again, also when the refused try was a click on
// Connect (the button had the focus then). The keys go where a keyboard's go, to the application's focus widget at
// that moment.
TEST_F(Session, PasswordTypedAgainAfterARefusal) {
    struct Case {
        const char* Name;
        bool RealBox;    // the box is a real message box, answered with Enter; otherwise the hook answers it
        bool ServerDown; // the server is stopped for the first try and started again for the second
        bool Click;      // the first try is a mouse click on Connect, which takes the focus; otherwise Enter
        QString First;   // typed before the first Enter
        QString Again;   // typed before the second Enter (none: Enter alone)
        QString Box;
        std::vector<std::pair<std::string, uint32_t>> Checks; // password and reply of each check that arrived
    };
    const QString wrongPassword = QStringLiteral("The system could not log you on. Make sure your User name and "
                                                 "domain are correct, then type your password again");
    const Case cases[] = {
        {"wrong password, box answered by the hook",
         false,
         false,
         false,
         QStringLiteral("nope"),
         QStringLiteral("demo"),
         wrongPassword,
         {{"nope", msgErr}, {"demo", msgOk}}},
        {"wrong password, the real box",
         true,
         false,
         false,
         QStringLiteral("nope"),
         QStringLiteral("demo"),
         wrongPassword,
         {{"nope", msgErr}, {"demo", msgOk}}},
        {"server stopped, then back",
         false,
         true,
         false,
         QStringLiteral("demo"),
         QString(),
         ErrorConnectSrv,
         {{"demo", msgOk}}},
        {"wrong password, Connect clicked with the mouse",
         false,
         false,
         true,
         QStringLiteral("nope"),
         QStringLiteral("demo"),
         wrongPassword,
         {{"nope", msgErr}, {"demo", msgOk}}},
    };
    // One attempt with no pause, so a stopped server fails at once.
    Form->Engine().ConnectAttempts = 1;
    Form->Engine().RetryPauseMs = 0;
    // Catches each box and answers it as OK.
    const TMsgBoxHook hook = [this](const QString& AText, const QString& ACaption, int AFlags) {
        Boxes.append({AText, ACaption, AFlags});
        return IDOK;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts disconnected.
        if (Form->Connected) Form->actFileDisconnectExecute(nullptr);
        WriteAutoLogon(); // a file that a refusal must leave alone
        Boxes.clear();
        Server->ClearRequests();
        const uint16_t port = Server->Port();
        // Only the server-down case ticks the box, to see a ticked box kept across the refusal.
        const bool saveLogin = c.ServerDown; // one row with the box ticked, to see it kept
        std::map<QString, std::pair<QByteArray, qint64>> files;
        QStringList fields;
        // The fields a refusal must leave as they were.
        const auto fieldsOf = [](TFormConnect& d) {
            return QStringList{d.cmbComputer->currentText(), d.edtUsername->text(), d.cmbDomain->currentText(),
                               d.chkSaveLogin->isChecked() ? "ticked" : "clear"};
        };

        DialogDriver driver({
            [&](TFormConnect& d) {
                if (saveLogin) d.chkSaveLogin->setChecked(true);
                QWidget* keys = KeyboardTarget(&d);
                ASSERT_EQ(keys, d.edtPass) << "computer and user known: the password is asked for";
                QTest::keyClicks(keys, c.First);
                fields = fieldsOf(d);
                // Snapshot taken before the try, to compare after the refusal.
                files = FilesIn(PrgUSetPath);
                if (c.ServerDown) Server->Stop();
                std::optional<TRealBoxAnswer> real;
                if (c.RealBox) {
                    // Without the hook a real QMessageBox appears. TRealBoxAnswer presses Return
                    // on the box's focus widget.
                    SetMsgBoxHook(nullptr);
                    real.emplace([&](QMessageBox& ABox) {
                        Boxes.append({ABox.text(), ABox.windowTitle(), MB_ICONERROR});
                        QWidget* boxKeys = KeyboardTarget(&ABox);
                        ASSERT_NE(boxKeys, nullptr);
                        QTest::keyClick(boxKeys, Qt::Key_Return);
                    });
                }
                // A mouse click moves the focus to Connect, and the refusal must still bring it
                // back to the password.
                if (c.Click)
                    QTest::mouseClick(d.btnConnect, Qt::LeftButton);
                else
                    QTest::keyClick(keys, Qt::Key_Return);
                // The hook is put back whether or not the real box was used.
                SetMsgBoxHook(hook);
                if (real) {
                    EXPECT_FALSE(real->TimedOut) << "the real box was left open";
                }
            },
            [&](TFormConnect& d) {
                // A new server on the same port, so the second try reaches a server again.
                if (c.ServerDown) {
                    kvnfake::ServerOptions options;
                    options.Port = port;
                    Server = std::make_unique<kvnfake::FakeServer>(options);
                    std::string error;
                    ASSERT_TRUE(Server->LoadFixtureFile(KVN_FAKESERVER_DIR "/demo.json", &error)) << error;
                    ASSERT_TRUE(Server->Start(&error)) << error;
                }
                EXPECT_EQ(BoxTexts(), QStringList{c.Box});
                EXPECT_EQ(fieldsOf(d), fields) << "the dialog keeps what it holds";
                EXPECT_TRUE(FilesIn(PrgUSetPath) == files) << "a refusal writes or deletes nothing";
                QWidget* keys = KeyboardTarget(&d);
                ASSERT_EQ(keys, d.edtPass) << "the keyboard is back in the password";
                EXPECT_EQ(d.edtPass->text(), c.First);
                EXPECT_EQ(d.edtPass->selectedText(), c.First) << "the refused password is selected whole";
                // Typing replaces the selected refused password. An empty Again sends Enter alone
                // with the old password.
                QTest::keyClicks(keys, c.Again);
                keys = KeyboardTarget(&d);
                ASSERT_NE(keys, nullptr);
                QTest::keyClick(keys, Qt::Key_Return);
            },
        });
        Form->actFileConnectExecute(Form->actFileConnect);
        // An ASSERT inside the first step returns from the step before it can restore the hook, so
        // it is restored again here.
        SetMsgBoxHook(hook);
        EXPECT_EQ(driver.Opened, 1);
        EXPECT_FALSE(driver.TimedOut);
        // In the server-down case only the second try arrives, logged by the new server.
        EXPECT_EQ(PasswordChecks(), c.Checks);
        // One msgPass per arrived check, then a single msgClient.
        std::vector<uint32_t> codes, expected(c.Checks.size(), msgPass);
        expected.push_back(msgClient);
        for (const auto& r : Server->Requests())
            if (r.Req.Code == msgPass || r.Req.Code == msgClient) codes.push_back(r.Req.Code);
        EXPECT_EQ(codes, expected) << "the logon follows the accepted check";
        EXPECT_TRUE(Form->Connected);
        EXPECT_EQ(BoxTexts(), QStringList{c.Box}) << "no box after the accepted check";
        // Only the ticked box keeps the saved login; a cleared box deletes the file WriteAutoLogon
        // wrote.
        EXPECT_EQ(QFile::exists(AutoLogonFile()), saveLogin) << "the command itself keeps or deletes the saved login";
    }
}

// File > Connect while the old session is already gone: its server restarted (the logoff is answered 0x6FF5) or
// it is down and the user signs in to another one. The old session is left either way: the new logon is sent, it
// alone decides, and nothing about the old one is shown or queued.
TEST_F(Session, ConnectAfterTheOldSessionIsGone) {
    struct Case {
        const char* Name;
        bool OldServerDown; // otherwise the server restarted
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> Requests; // code, sub-code, reply
    };
    const Case cases[] = {
        {"server restarted",
         false,
         {{msgPass, 3, msgOk}, {msgClient, 0x8000, 0x6FF5}, {msgClient, 0x1000, msgOk}}},
        {"old server down, another one", true, {{msgPass, 3, msgOk}, {msgClient, 0x1000, msgOk}}},
    };
    const QString other = QStringLiteral("127.0.0.2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (Form->Connected) Form->actFileDisconnectExecute(nullptr);
        const uint16_t port = Server->Port();
        std::string error;
        if (c.OldServerDown) {
            // Server A on another host and the same port: it stops, the user goes to this one.
            kvnfake::ServerOptions options;
            options.LoopbackHost = 2;
            options.Port = port;
            kvnfake::FakeServer old(options);
            ASSERT_TRUE(old.LoadFixtureFile(KVN_FAKESERVER_DIR "/demo.json", &error)) << error;
            ASSERT_TRUE(old.Start(&error)) << error;
            Form->Login = QStringLiteral("demo");
            Form->Domain = QStringLiteral("DEMO");
            ASSERT_TRUE(Form->Connect(other));
            old.Stop();
        } else {
            // The old session is opened, then the server is replaced by a new one on the same
            // port.
            ASSERT_TRUE(LogOn());
            // Started anew on the same port, it knows no session.
            Server->Stop();
            kvnfake::ServerOptions options;
            options.Port = port;
            Server = std::make_unique<kvnfake::FakeServer>(options);
            ASSERT_TRUE(Server->LoadFixtureFile(KVN_FAKESERVER_DIR "/demo.json", &error)) << error;
            ASSERT_TRUE(Server->Start(&error)) << error;
        }
        Boxes.clear();
        Server->ClearRequests();
        {
            DialogDriver driver({Fill(QStringLiteral("demo"), false)});
            // trigger runs the action as the menu does, not the handler directly.
            Form->actFileConnect->trigger(); // one action, as the menu runs it
            EXPECT_EQ(driver.Opened, 1);
        }
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> seen;
        for (const auto& r : Server->Requests())
            if (r.Req.Code == msgPass || r.Req.Code == msgClient) seen.emplace_back(r.Req.Code, r.Req.Flags, r.ReplyCode);
        EXPECT_EQ(seen, c.Requests);
        EXPECT_TRUE(Boxes.isEmpty()) << BoxTexts().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(Form->Connected);
        // Lets queued events run, so anything left for the old session would have fired.
        ProcessEvents(100);
        EXPECT_TRUE(Form->Connected) << "nothing queued for the old session ends the new one";
        EXPECT_EQ(Form->Computer, Srv);
        EXPECT_EQ(Host.Value(), Srv);
        ASSERT_EQ(Server->Sessions().size(), 1u);
        EXPECT_EQ(Form->ClientId, Server->Sessions()[0].Id);
        EXPECT_TRUE(Boxes.isEmpty()) << BoxTexts().join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(Session, DialogWithoutSaveLoginDeletesTheSavedLogin) {
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "OK" : "Cancel");
        WriteAutoLogon();
        TIni::Write(AutoExportFile(), QStringLiteral("Export"), QStringLiteral("File"), QStringLiteral("/x.txt"));
        Server->ClearRequests();
        // With no steps the driver cancels the dialog.
        DialogDriver driver(accept ? QList<DialogDriver::TStep>{Fill(QStringLiteral("demo"), false)}
                                   : QList<DialogDriver::TStep>{});
        Form->actFileConnectExecute(Form->actFileConnect);
        EXPECT_EQ(driver.Opened, 1);
        EXPECT_FALSE(QFile::exists(AutoLogonFile()));
        EXPECT_TRUE(QFile::exists(AutoExportFile())) << "the batch file is never deleted here";
        EXPECT_EQ(Form->Connected, accept);
        // Only the accepted dialog sends the logon.
        EXPECT_EQ(Count(msgClient, 0x1000), accept ? 1u : 0u);
        EXPECT_EQ(Form->actFileExport->isEnabled(), accept);
        EXPECT_EQ(Form->actFileSearch->isEnabled(), accept);
    }
}

// Where the saved login is deleted, its export copy loses the password and the code; the batch keys stay.
TEST_F(Session, ClearedSaveLoginTakesThePasswordFromTheExportCopy) {
    struct Case {
        const char* what;
        bool accept;    // Connect pressed, else Cancel
        bool forbidden; // the server's options forbid saving the login
    };
    const Case cases[] = {
        {"Cancel with the box cleared", false, false},
        {"Connect with the box cleared", true, false},
        {"saving forbidden by the server", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (Form->Connected) Form->actFileDisconnectExecute(nullptr);
        // Set before the file is written, so the ticked box gets cleared by the server's options.
        if (c.forbidden) ServerOption("DisableSaveLoginInfo=0", "DisableSaveLoginInfo=1");
        WriteAutoLogon();
        QFile::remove(AutoExportFile());
        // The export copy starts with the saved login's password and code, which must then be
        // removed.
        QFile::copy(AutoLogonFile(), AutoExportFile());
        TIni::Write(AutoExportFile(), QStringLiteral("Export"), QStringLiteral("File"), QStringLiteral("/x.txt"));
        // Forbidden: the box is ticked, and the server's options clear it.
        DialogDriver driver(c.accept ? QList<DialogDriver::TStep>{Fill(QStringLiteral("demo"), c.forbidden)}
                                     : QList<DialogDriver::TStep>{});
        Form->actFileConnectExecute(Form->actFileConnect);
        EXPECT_EQ(driver.Opened, 1);
        EXPECT_FALSE(QFile::exists(AutoLogonFile()));
        ASSERT_TRUE(QFile::exists(AutoExportFile()));
        EXPECT_EQ(ReadIni(AutoExportFile(), Logon, QStringLiteral("Password")), QStringLiteral("<none>"));
        EXPECT_EQ(ReadIni(AutoExportFile(), Logon, QStringLiteral("Code")), QStringLiteral("<none>"));
        for (const char* key : {"Computer", "Login", "Domain", "LocalHost", "Hash"})
            EXPECT_NE(ReadIni(AutoExportFile(), Logon, QString::fromLatin1(key)), QStringLiteral("<none>")) << key;
        EXPECT_EQ(ReadIni(AutoExportFile(), QStringLiteral("Export"), QStringLiteral("File")),
                  QStringLiteral("/x.txt"));
    }
}

// A line break pasted into the domain stays inside its one value: no key or section of its own in the saved login.
TEST_F(Session, SavedLoginValuesStayOnOneLine) {
    // A user of any domain, so that the pasted text still signs in.
    std::ifstream in(KVN_FAKESERVER_DIR "/demo.json");
    std::stringstream ss;
    ss << in.rdbuf();
    kvnfake::Json j = kvnfake::Json::parse(ss.str(), nullptr, true, true);
    // An empty domain lets the demo user sign in with any domain text.
    for (auto& user : j["users"])
        if (user["login"] == "demo") user["domain"] = "";
    std::string error;
    ASSERT_TRUE(Server->LoadFixture(j, &error)) << error;
    SetIni(QStringLiteral("Connect"), QStringLiteral("SaveLogin"), QStringLiteral("1"));

    for (const char* lineBreak : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(QByteArray(lineBreak).toHex().toStdString());
        if (Form->Connected) Form->actFileDisconnectExecute(nullptr);
        QFile::remove(AutoLogonFile());
        QFile::remove(AutoExportFile());
        const QString brk = QString::fromLatin1(lineBreak);
        // If the breaks were kept, this text would form an [Export] section with its own File and
        // Extra keys.
        const QString pasted = QStringLiteral("DEMO") + brk + QStringLiteral("[Export]") + brk +
                               QStringLiteral("File=/tmp/planted.txt") + brk + QStringLiteral("Extra=1");
        DialogDriver driver({[&](TFormConnect& d) {
            d.cmbComputer->setCurrentText(Srv);
            d.edtUsername->setText(QStringLiteral("demo"));
            d.edtPass->setText(QStringLiteral("demo"));
            d.cmbDomain->setCurrentText(pasted);
            d.chkSaveLogin->setChecked(true);
            d.btnConnect->click();
        }});
        Form->actFileConnectExecute(Form->actFileConnect);
        ASSERT_TRUE(Form->Connected);
        // Each break is dropped and the pieces are joined.
        const QString oneLine = QStringLiteral("DEMO[Export]File=/tmp/planted.txtExtra=1");
        for (const QString& file : {AutoLogonFile(), AutoExportFile()}) {
            SCOPED_TRACE(file.toStdString());
            EXPECT_EQ(ReadIni(file, Logon, QStringLiteral("Domain")), oneLine);
            EXPECT_EQ(ReadIni(file, Logon, QStringLiteral("Extra")), QStringLiteral("<none>"));
            EXPECT_EQ(ReadIni(file, QStringLiteral("Export"), QStringLiteral("Extra")), QStringLiteral("<none>"));
            // The Hash is built from the joined domain.
            EXPECT_EQ(DecryptText(DExKey, ReadIni(file, Logon, QStringLiteral("Hash"))),
                      QStringLiteral("demo") + oneLine + ComputerName());
        }
        EXPECT_EQ(ReadIni(AutoLogonFile(), QStringLiteral("Export"), QStringLiteral("File")), QStringLiteral("<none>"));
        EXPECT_EQ(ReadIni(AutoExportFile(), QStringLiteral("Export"), QStringLiteral("File")),
                  PrgUSetPath + QStringLiteral("ExportData.txt"));
    }
}

TEST_F(Session, AutomaticSignInAtTheFirstTick) {
    struct Case {
        const char* Name;
        bool SaveLoginSetting;
        QString HashHost;
        const char* SavedPassword;
        bool ServerForbidsSaving;
        bool FromMenu;
        int Dialogs;
        size_t Checks;
        bool Connected;
        bool FileKept;
    };
    const QString here = ComputerName();
    const Case cases[] = {
        {"valid saved login", true, here, "demo", false, false, 0, 1, true, true},
        // Copied from another computer: the dialog opens, and closing it with the box cleared deletes the file.
        {"other computer", true, QStringLiteral("another-pc"), "demo", false, false, 1, 0, false, false},
        {"save-login setting off", false, here, "demo", false, false, 1, 0, false, false},
        {"menu Connect", true, here, "demo", false, true, 1, 0, false, false},
        // Refused: the command ends quietly and the file stays.
        {"password changed", true, here, "old", false, false, 0, 1, false, true},
        {"saving forbidden", true, here, "demo", true, false, 1, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (Form->Connected) Form->actFileDisconnectExecute(nullptr);
        // Resets the option first, because ServerOption replaces only an exact line.
        ServerOption("DisableSaveLoginInfo=1", "DisableSaveLoginInfo=0");
        if (c.ServerForbidsSaving) ServerOption("DisableSaveLoginInfo=0", "DisableSaveLoginInfo=1");
        QFile::remove(SettingsFile());
        SetIni(QStringLiteral("Connect"), QStringLiteral("Domain"), QStringLiteral("DEMO"));
        SetIni(QStringLiteral("Connect"), QStringLiteral("SaveLogin"), c.SaveLoginSetting ? "1" : "0");
        WriteAutoLogon(QString::fromLatin1(c.SavedPassword), c.HashHost);
        Boxes.clear();
        Server->ClearRequests();
        // The interval the first tick starts from. After a timer tick it is 119000, which the
        // keep-alive test uses as past the first tick.
        Form->Timer->setInterval(500);

        // No steps: any dialog that opens is cancelled.
        DialogDriver driver;
        // Menu Connect opens the dialog even when the saved login is valid.
        if (c.FromMenu)
            Form->actFileConnectExecute(Form->actFileConnect);
        else
            Form->TimerTimer();
        EXPECT_EQ(driver.Opened, c.Dialogs);
        EXPECT_EQ(Count(msgPass, 3), c.Checks);
        EXPECT_EQ(Count(msgClient, 0x1000), c.Connected ? 1u : 0u);
        EXPECT_EQ(Form->Connected, c.Connected);
        EXPECT_EQ(QFile::exists(AutoLogonFile()), c.FileKept);
        // No case shows a box; a refused saved login ends quietly.
        EXPECT_TRUE(Boxes.isEmpty()) << BoxTexts().join(QLatin1Char('|')).toStdString();
        if (!c.FromMenu) {
            EXPECT_EQ(Form->Timer->interval(), 119000);
        }
        if (c.Connected) {
            EXPECT_EQ(Form->windowTitle(), QStringLiteral("Korvane (127.0.0.1, DEMO\\demo)"));
            EXPECT_EQ(ReadIni(SettingsFile(), IniOptions, QStringLiteral("Custom1")), QStringLiteral("PIN"))
                << "the saved login copies the shared options too";
        }
    }
}

// --- logon ---

TEST_F(Session, LogonOpensTheSession) {
    bool save = false, useCode = false;
    const QString displayName = QApplication::applicationDisplayName();
    // The password check comes first, copying the server's options that the custom fields read.
    ASSERT_TRUE(Form->ConnectOKFunc(Srv, QStringLiteral("demo"), QStringLiteral("demo"), QStringLiteral("DEMO"),
                                    QString(), save, useCode));
    ASSERT_TRUE(LogOn());
    EXPECT_TRUE(Boxes.isEmpty()) << BoxTexts().join(QLatin1Char('|')).toStdString();
    const auto sessions = Server->Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(Form->ClientId, sessions[0].Id);
    EXPECT_EQ(sessions[0].Login, "demo");
    // The session records this computer's name.
    EXPECT_EQ(sessions[0].Host, ComputerName().toStdString()) << "the logon names this computer";
    EXPECT_EQ(Form->Computer, Srv);
    EXPECT_EQ(Host.Value(), Srv);
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Korvane (127.0.0.1, DEMO\\demo)"));
    EXPECT_EQ(QApplication::applicationDisplayName(), displayName) << "only the window's title names the session";
    EXPECT_EQ(Form->StatusPanels[0]->text(), QString());
    EXPECT_EQ(Form->StatusPanels[1]->text(), QStringLiteral("Connected to 127.0.0.1"));
    EXPECT_TRUE(Form->actFileDisconnect->isVisible());
    EXPECT_FALSE(Form->actFileConnect->isVisible());

    ASSERT_NE(RootData(), nullptr);
    // Connected root flags are 0x1, where the disconnected root has 0x100001.
    EXPECT_EQ(RootData()->Flags, 0x1u);
    EXPECT_EQ(RootData()->Caption, Srv);
    EXPECT_EQ(Form->tvFolders->Text(Root(), NoColumn), Srv);
    EXPECT_NE(RootData()->Rec->F & 0x10u, 0u);
    EXPECT_NE(RootData()->RecTime, 0u) << "the root record was loaded";
    EXPECT_TRUE(Form->tvFolders->HasChildren(Root()));
    EXPECT_EQ(Form->tvFolders->FocusedNode(), Root()) << "nothing to restore: the root is selected";
    EXPECT_TRUE(Form->tvFolders->Selected(Root()));
    EXPECT_TRUE(Form->tvFolders->Expanded(Root()));

    // The custom fields follow the shared options copied by the password check.
    EXPECT_EQ(Form->sCustom1, QStringLiteral("PIN"));
    EXPECT_EQ(Form->lblCustom1->text(), QStringLiteral("PIN:  "));
    EXPECT_EQ(Form->lblCustom2->text(), QStringLiteral("Account number:  "));
    EXPECT_EQ(Form->edtCustom1->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Form->edtCustom2->echoMode(), QLineEdit::Normal);

    // With Dbg the title ends in " - " and the client id.
    Dbg = true;
    Form->UpdateCaption();
    EXPECT_EQ(Form->windowTitle(),
              QStringLiteral("Korvane (127.0.0.1, DEMO\\demo) - ") + QString::number(Form->ClientId));
}

TEST_F(Session, LogonRefused) {
    struct Case {
        const char* Login;
        QString OwnBox;
    };
    // These logins are ones the fixture refuses with their own reasons.
    const Case cases[] = {
        {"nobody", QStringLiteral("Server password incorrect. Warn the administrator!")},
        {"oldclient", QStringLiteral("Incorrect version of the program. You need 7.1 version!")},
        {"busy", QStringLiteral("The maximal number of open connections is achieved!")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Login);
        Boxes.clear();
        // A nonzero id, so it can be seen that a refused logon resets it to 0.
        Form->ClientId = 77;
        EXPECT_FALSE(LogOn(QString::fromLatin1(c.Login)));
        // The logon's own box comes first, then the engine's.
        EXPECT_EQ(BoxTexts(), (QStringList{c.OwnBox, ErrorConnectSrv}));
        EXPECT_FALSE(Form->Connected);
        EXPECT_EQ(Form->ClientId, 0u);
        EXPECT_TRUE(Form->Computer.isEmpty());
        EXPECT_TRUE(Host.Value().isEmpty());
        EXPECT_EQ(Form->windowTitle(), QStringLiteral("Korvane"));
        ExpectDisconnectedLook();
    }
    EXPECT_TRUE(Server->Sessions().empty());
}

TEST_F(Session, LogonWithoutReplyOrRefusedShowsOneBox) {
    // A short first-reply wait, so the silent case ends quickly.
    Form->Engine().FirstReplyWaitMs = 300;
    // No reply: the engine's box alone. A refusing code: the logon's own box, once.
    for (const kvnfake::Fault& fault :
         {kvnfake::Fault::Silent().For(msgClient), kvnfake::Fault::Code(msgErr).For(msgClient)}) {
        SCOPED_TRACE(fault.NeverReply ? "no reply" : "refused");
        Boxes.clear();
        Server->AddFault(fault);
        Form->ClientId = 5;
        EXPECT_FALSE(LogOn());
        EXPECT_EQ(BoxTexts(), QStringList{ErrorConnectSrv});
        EXPECT_FALSE(Form->Connected);
        EXPECT_EQ(Form->ClientId, 0u);
        EXPECT_TRUE(Host.Value().isEmpty());
        ExpectDisconnectedLook();
    }
}

// One listing of the root serves the folder tree and the record list after a sign-in.
TEST_F(Session, SignInListsTheRootOnce) {
    for (bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "restoring the last folder" : "no folder to restore");
        if (Form->Connected) Form->actFileDisconnectExecute(nullptr);
        Form->actOptionsRestoreFolder->setChecked(restore);
        SetIni(QStringLiteral("Client"), QStringLiteral("RestorePath"), QStringLiteral("R/127.0.0.1/Web/Mail/Gmail"));
        Server->ClearRequests();
        ASSERT_TRUE(LogOn());
        QStringList seen;
        for (const auto& r : Server->Requests())
            seen << QStringLiteral("%1 %2").arg(MsgToStr(r.Req.Code)).arg(r.Req.Id);
        // The logon, the root record and one listing of the root. Restoring adds one listing per
        // folder on the path, ids 10 and 11.
        QStringList expected{"msgClient 0", "msgRecGet 0", "msgRecsGet 0"};
        if (restore) expected << "msgRecsGet 10" << "msgRecsGet 11";
        EXPECT_EQ(seen, expected);
        EXPECT_TRUE(Form->tvFolders->Expanded(Root()));
        EXPECT_TRUE(Form->tvFolders->HasChildren(Root()));
        if (restore) {
            ASSERT_NE(Form->tvRecords->FocusedNode(), nullptr);
            EXPECT_EQ(Form->NodeData(Form->tvRecords, Form->tvRecords->FocusedNode())->Rec->Name,
                      QStringLiteral("Gmail"));
        } else {
            EXPECT_NE(Form->FindFolderNode(10), nullptr) << "the root's children are in the tree";
            EXPECT_EQ(Form->tvFolders->FocusedNode(), Root());
        }
    }
}

// --- keep-alive and logoff ---

TEST_F(Session, DisconnectLogsOffOnceAndResetsTheTree) {
    ASSERT_TRUE(LogOn());
    // Fills the tree, so the reset has something to clear.
    Form->FoldersUpdate(true, Root(), false);
    const uint32_t id = Form->ClientId;
    Server->ClearRequests();
    Form->actFileDisconnectExecute(Form->actFileDisconnect);
    // Only the logoff is sent.
    ASSERT_EQ(Server->RequestCount(), 1u);
    const auto logoff = Server->Requests()[0].Req;
    EXPECT_EQ(logoff.Code, msgClient);
    EXPECT_EQ(logoff.Flags, 0x8000u);
    EXPECT_EQ(logoff.Id, id);
    // Both the Id and Session fields carry the client id.
    EXPECT_EQ(logoff.Session, id);
    EXPECT_TRUE(Server->Sessions().empty());
    EXPECT_FALSE(Form->Connected);
    EXPECT_EQ(Form->ClientId, id) << "a logoff keeps the id";
    EXPECT_TRUE(Form->Computer.isEmpty());
    EXPECT_TRUE(Host.Value().isEmpty());
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Korvane"));
    ExpectDisconnectedLook();
    EXPECT_TRUE(QFile::exists(SettingsFile()));

    // Not connected: nothing is sent, but the settings are saved and the tree is reset all the same.
    QFile::remove(SettingsFile());
    // A leftover root node, which the reset must replace.
    Form->AddRootNode(0x1, QStringLiteral("stale"));
    Form->actFileDisconnectExecute(nullptr);
    EXPECT_EQ(Server->RequestCount(), 1u);
    EXPECT_TRUE(QFile::exists(SettingsFile()));
    ExpectDisconnectedLook();
}

TEST_F(Session, KeepAliveOnlyWhileConnected) {
    Form->Timer->setInterval(119000); // past the first tick
    Form->TimerTimer();
    EXPECT_EQ(Server->RequestCount(), 0u);

    ASSERT_TRUE(LogOn());
    Server->ClearRequests();
    // Each tick sends one keep-alive, sub-code 0x4000, with the client id.
    Form->TimerTimer();
    Form->TimerTimer();
    ASSERT_EQ(Server->RequestCount(), 2u);
    for (const auto& r : Server->Requests()) {
        EXPECT_EQ(r.Req.Code, msgClient);
        EXPECT_EQ(r.Req.Flags, 0x4000u);
        EXPECT_EQ(r.Req.Id, Form->ClientId);
        EXPECT_EQ(r.ReplyCode, msgOk);
    }

    Form->actFileDisconnectExecute(nullptr);
    Server->ClearRequests();
    Form->TimerTimer();
    EXPECT_EQ(Server->RequestCount(), 0u);

    // The server has dropped the session: the keep-alive's reply ends it here too.
    ASSERT_TRUE(LogOn());
    // The keep-alive is answered 0x6FF5, as for a session the server has dropped.
    Server->AddFault(kvnfake::Fault::Code(0x6FF5).For(msgClient));
    Form->TimerTimer();
    // Lets queued events run before the disconnected state is checked.
    ProcessEvents(100);
    EXPECT_FALSE(Form->Connected);
    ExpectDisconnectedLook();
}

// --- restoring the last folder ---

TEST_F(Session, RestoreLastFolderAtLogon) {
    struct Case {
        const char* Name;
        bool RestoreOn;
        QString Path;
        int Folder; // focused folder id; -1: no node focused
        QString Record;
    };
    // A path is "R/", the computer, then folder names and an optional record, compared without
    // regard to case. A wrong computer, a missing prefix, an empty rest, or the option turned off
    // leave the root (0) focused. A first folder that is not found leaves nothing focused.
    const Case cases[] = {
        {"folder and record", true, QStringLiteral("R/127.0.0.1/Web/Mail/Gmail"), 11, QStringLiteral("Gmail")},
        {"names without regard to case", true, QStringLiteral("R/127.0.0.1/web/MAIL/company mail"), 11,
         QStringLiteral("Company Mail")},
        {"folder only", true, QStringLiteral("R/127.0.0.1/Web/"), 10, QString()},
        {"another computer", true, QStringLiteral("R/other-server/Web/Mail/Gmail"), 0, QString()},
        {"no R/ prefix", true, QStringLiteral("Web/Mail/Gmail"), 0, QString()},
        {"empty rest", true, QStringLiteral("R/127.0.0.1"), 0, QString()},
        {"restore off", false, QStringLiteral("R/127.0.0.1/Web/Mail/Gmail"), 0, QString()},
        {"first folder gone", true, QStringLiteral("R/127.0.0.1/Gone/Mail/Gmail"), -1, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (Form->Connected) Form->actFileDisconnectExecute(nullptr);
        Form->actOptionsRestoreFolder->setChecked(c.RestoreOn);
        SetIni(IniClient, QStringLiteral("RestorePath"), c.Path);
        ASSERT_TRUE(LogOn());
        PVirtualNode focused = Form->tvFolders->FocusedNode();
        if (c.Folder < 0) {
            EXPECT_EQ(focused, nullptr);
            continue;
        }
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused, Form->FindFolderNode(static_cast<TRecId>(c.Folder)));
        EXPECT_TRUE(Form->tvFolders->Selected(focused));
        // A focused root is also expanded.
        if (c.Folder == 0) {
            EXPECT_TRUE(Form->tvFolders->Expanded(focused));
        }
        PFolderData rec = Form->NodeData(Form->tvRecords, Form->tvRecords->FocusedNode());
        if (c.Record.isEmpty()) {
            EXPECT_EQ(rec, nullptr);
        } else {
            ASSERT_NE(rec, nullptr);
            EXPECT_EQ(rec->Rec->Name, c.Record);
            EXPECT_TRUE(Form->tvRecords->Selected(Form->tvRecords->FocusedNode()));
            // The details panel holds the restored record.
            ASSERT_TRUE(Form->RecSel.HasRec());
            EXPECT_EQ(Form->RecSel.Rec->Name, c.Record) << "the details panel shows it";
        }
    }
}
