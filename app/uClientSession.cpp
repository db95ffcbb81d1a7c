// The session: the password check, the logon, the keep-alive, the logoff, the saved login and the window's
// appearance in each state.
#include "app/uClient.h"

#include "app/uConnect.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uHelpers.h"
#include "core/uJson.h"
#include "core/uLogs.h"
#include "core/uProcs.h"
#include "core/uTypes.h"
#include "model/uMsg.h"
#include "model/uPrgProcs.h"
#include "model/uPrgTypes.h"

#include <QAction>
#include "app/uInterceptors.h"
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Session traces go to the log only in debug mode.
void Log(const QString& text, TLogTypes types) {
    if (Dbg) AddLog(text, types);
}

// A null value picks the lookup without substitution. An empty but non-null QString is still
// substituted.
QString ConnectText(const char* key, const char* english, const QString& value = QString()) {
    return value.isNull() ? TLng::Get(IniConnect, QLatin1String(key), QLatin1String(english))
                          : TLng::Get(IniConnect, QLatin1String(key), QLatin1String(english), value);
}

QString AutoLogonFile() {
    return PrgUSetPath + QStringLiteral("AutoLogon.ini");
}
QString AutoExportFile() {
    return PrgUSetPath + QStringLiteral("AutoExport.ini");
}

// The user no longer wants the login saved: the saved login goes, and so do the password and code its export copy
// holds; the export copy's other keys stay.
void ForgetSavedLogin() {
    // The saved login is removed first. The export copy is rewritten only while it still holds one
    // of the two secrets, so an already cleared file is not written again.
    QFile::remove(AutoLogonFile());
    if (!QFile::exists(AutoExportFile())) return;
    try {
        TMemIniFile ini(AutoExportFile(), TIniEncoding::UTF8);
        if (!ini.ValueExists(QStringLiteral("Logon"), QStringLiteral("Password")) &&
            !ini.ValueExists(QStringLiteral("Logon"), QStringLiteral("Code")))
            return;
        ini.DeleteKey(QStringLiteral("Logon"), QStringLiteral("Password"));
        ini.DeleteKey(QStringLiteral("Logon"), QStringLiteral("Code"));
        ini.UpdateFile();
    } catch (const std::exception& e) {
        // A failure here is only logged: the saved login itself is already gone.
        AddLog(QStringLiteral("Saved export login not cleared: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
    }
}

// The request engine has shown its box for this result already (no reply, or the session ended by the server).
bool EngineReported(uint32_t AResult) {
    return AResult == msgErrRead || AResult == msgDisconnect;
}

// Overwrites a secret local's characters when its scope ends, whichever way it ends.
class TWipeOnExit {
public:
    explicit TWipeOnExit(QString& AText) : FText(AText) {}
    ~TWipeOnExit() {
        // Overwritten before clearing, so the buffer this local held no longer carries the secret
        // once it is released.
        FText.fill(QChar(0));
        FText.clear();
    }
    TWipeOnExit(const TWipeOnExit&) = delete;
    TWipeOnExit& operator=(const TWipeOnExit&) = delete;

private:
    QString& FText;
};

} // namespace

// --- password check ---

uint32_t TFormMain::CheckPassword(const QString& AComputer, const QString& ALogin, const QString& APassword,
                                  const QString& ADomain, const QString& ACode, QString& AOptions) {
    // Host points at the computer being checked for this one request and is put back after it, so
    // the check can reach a server other than the connected one.
    AOptions.clear();
    const QString oldHost = Host.Value();
    Host.SetValue(AComputer);
    // Password and code are enciphered inside the JSON, the JSON is enciphered again as the
    // parameter text, and the frame enciphers the whole block once more.
    const QString inner = SO()->SAdd(QStringLiteral("C"), AComputer)
                              .SAdd(QStringLiteral("L"), ALogin)
                              .SAdd(QStringLiteral("P"), EncryptText(ExKey, APassword))
                              .SAdd(QStringLiteral("D"), ADomain)
                              .SAdd(QStringLiteral("F"), EncryptText(ExKey, ACode))
                              .ToJson();
    // Id 0 and flags 3. The server's shared options come back as reply text in AOptions, and only
    // on msgOk.
    const uint32_t result = Msg(msgPass, 0, 3, EncryptText(ExKey, inner), AOptions);
    Host.SetValue(oldHost);
    return result;
}

// Copies the server's shared options into "Settings.ini"; clears ASaveLogin when they forbid saving the login.
bool TFormMain::ApplySharedOptions(const QString& AOptions, bool& ASaveLogin) {
    // With no options from the server the ini stays empty, so DisableSaveLoginInfo reads as 0 and
    // saving stays allowed.
    TMemIniFile ini(QString(), TIniEncoding::UTF8);
    if (!AOptions.isEmpty()) {
        ini.LoadFromString(AOptions);
        SaveCommonOptions(ini);
    }
    const bool forbidden = ini.ReadInteger(IniOptions, QStringLiteral("DisableSaveLoginInfo"), 0) == 1;
    // Only a user who asked to save is told and overruled; the return value reports the rule
    // either way.
    if (ASaveLogin && forbidden) {
        ShowMsg(ConnectText("sErrorSaveLogin", "Save Login Info is disabled by administrator!"), MB_ICONERROR);
        ASaveLogin = false;
    }
    return forbidden;
}

bool TFormMain::ConnectOKFunc(const QString& AComputer, const QString& ALogin, const QString& APassword,
                              const QString& ADomain, const QString& ACode, bool& ASaveLogin, bool& AUseCode) {
    Q_UNUSED(AUseCode);
    QString options;
    const uint32_t r = CheckPassword(AComputer, ALogin, APassword, ADomain, ACode, options);
    if (r == msgOk) {
        ApplySharedOptions(options, ASaveLogin);
        // Set whenever saving ends up off, including when ApplySharedOptions just turned it off.
        // The Connect command then writes no saved login, even with the dialog's box still
        // checked.
        FSaveLoginCleared = !ASaveLogin;
        LoadOptions();
        return true;
    }
    Log(QStringLiteral("Connect: ") +
            (r == msgErr ? QStringLiteral("Password Incorrect") : QStringLiteral("Connection Error")),
        {lgClient});
    // msgErr is the server rejecting the credentials. Other codes get the generic connection box
    // unless the engine has already shown one.
    if (r == msgErr)
        ShowMsg(ConnectText("sErrorLogon", "The system could not log you on. Make sure your User name and domain are "
                                           "correct, then type your password again"),
                MB_ICONERROR);
    else if (!EngineReported(r))
        ShowMsg(
            ConnectText("sErrorConnect", "Error connecting to the %!", QLatin1Char('"') + AComputer + QLatin1Char('"')),
            MB_ICONERROR);
    return false;
}

// --- saved login ---

void TFormMain::WriteSavedLogin(const QString& AComputer, const QString& ALogin, const QString& APassword,
                                const QString& ADomain, const QString& ACode) {
    // The local computer name goes into the Hash, tying the saved login to this machine.
    const QString host = ComputerName();
    // One line each: a pasted line break must not add keys to the file.
    const QString computer = SingleLine(AComputer), login = SingleLine(ALogin), domain = SingleLine(ADomain);
    TMemIniFile ini(AutoLogonFile(), TIniEncoding::UTF8);
    // It holds the enciphered password: only its owner may read it.
    ini.SetNewFileMode(0600);
    ini.WriteString(QStringLiteral("Logon"), QStringLiteral("Computer"), computer);
    ini.WriteString(QStringLiteral("Logon"), QStringLiteral("Login"), login);
    ini.WriteString(QStringLiteral("Logon"), QStringLiteral("Password"), EncryptText(ExKey, APassword));
    ini.WriteString(QStringLiteral("Logon"), QStringLiteral("Domain"), domain);
    ini.WriteString(QStringLiteral("Logon"), QStringLiteral("Code"), EncryptText(ExKey, ACode));
    ini.WriteString(QStringLiteral("Logon"), QStringLiteral("LocalHost"), host);
    // The automatic sign-in uses the file only when this deciphers back to login, domain and local
    // computer name, compared case-insensitively.
    ini.WriteString(QStringLiteral("Logon"), QStringLiteral("Hash"), EncryptText(ExKey, login + domain + host));
    try {
        // A rewritten file keeps its bits: one left readable by others is made private before the new login goes in.
        if (QFile::exists(AutoLogonFile()))
            QFile::setPermissions(AutoLogonFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ini.UpdateFile();
        // The first saved login also seeds the export copy: the same keys plus an Export file
        // entry, written under the export name with owner-only mode. An existing export copy is
        // left as it is.
        if (!QFile::exists(AutoExportFile())) {
            ini.WriteString(QStringLiteral("Export"), QStringLiteral("File"),
                            PrgUSetPath + QStringLiteral("ExportData.txt"));
            ini.Rename(AutoExportFile(), false);
            ini.SetNewFileMode(0600);
            ini.UpdateFile();
        }
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("Saved login not written: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
    }
}

// --- Connect and Disconnect commands ---

void TFormMain::actFileConnectExecute(QObject* Sender) {
    // Reset for each Connect; ConnectOKFunc sets it when saving ends up off.
    FSaveLoginCleared = false;
    TFormConnect dlg(this, true, true, true, false, true, false,
                     [this](const QString& c, const QString& l, const QString& p, const QString& d, const QString& f,
                            bool& save, bool& useCode) { return ConnectOKFunc(c, l, p, d, f, save, useCode); });
    bool signedIn = false;
    const QString autoFile = AutoLogonFile();

    // Automatic sign-in from the saved login.
    if (Sender == nullptr && dlg.chkSaveLogin->isChecked() && QFile::exists(autoFile)) {
        TMemIniFile ini(autoFile, TIniEncoding::UTF8);
        const QString computer = ini.ReadString(QStringLiteral("Logon"), QStringLiteral("Computer"), QString());
        const QString login = ini.ReadString(QStringLiteral("Logon"), QStringLiteral("Login"), QString());
        QString password =
            DecryptText(DExKey, ini.ReadString(QStringLiteral("Logon"), QStringLiteral("Password"), QString()));
        const TWipeOnExit wipePassword(password);
        const QString domain = ini.ReadString(QStringLiteral("Logon"), QStringLiteral("Domain"), QString());
        QString code = DecryptText(DExKey, ini.ReadString(QStringLiteral("Logon"), QStringLiteral("Code"), QString()));
        const TWipeOnExit wipeCode(code);
        const QString hash =
            DecryptText(DExKey, ini.ReadString(QStringLiteral("Logon"), QStringLiteral("Hash"), QString()));
        // A file copied from another computer, or edited, fails this check and falls through to
        // the dialog, or to FinishBatch(false) in batch mode.
        if (hash.compare(login + domain + ComputerName(), Qt::CaseInsensitive) == 0) {
            QString options;
            // A failed check ends the command here, without the dialog and without a box of its
            // own.
            if (CheckPassword(computer, login, password, domain, code, options) != msgOk) {
                FinishBatch(false);
                return;
            }
            // Filled in so that the logon below reads the same values from the dialog as a manual
            // sign-in would.
            dlg.cmbComputer->setCurrentText(computer);
            dlg.edtUsername->setText(login);
            dlg.cmbDomain->setCurrentText(domain);
            dlg.edtCode->setText(code);
            bool abandoned = false;
            if (!options.isEmpty()) {
                TMemIniFile shared(QString(), TIniEncoding::UTF8);
                shared.LoadFromString(options);
                // The server now forbids saved logins: the box is unchecked without its change
                // handler and the automatic sign-in is abandoned, so the dialog is shown instead.
                if (shared.ReadInteger(IniOptions, QStringLiteral("DisableSaveLoginInfo"), 0) == 1) {
                    dlg.chkSaveLogin->SetSilentChecked(false);
                    abandoned = true;
                }
                // The shared options are stored before either way out, batch or dialog.
                SaveCommonOptions(shared);
                if (abandoned && Batch) {
                    LoadOptions();
                    FinishBatch(false);
                    return;
                }
            }
            LoadOptions();
            signedIn = !abandoned;
        }
    }
    if (!signedIn && Batch) {
        // No dialog in batch mode: the saved login could not be used.
        FinishBatch(false);
        return;
    }

    if (!signedIn) {
        // The dialog opens with the box unchecked, so cancelling it without checking the box
        // removes the saved login.
        dlg.chkSaveLogin->SetSilentChecked(false);
        if (ExecModal(dlg) != QDialog::Accepted) {
            if (!dlg.chkSaveLogin->isChecked() && QFile::exists(autoFile)) ForgetSavedLogin();
            return;
        }
        // Saving needs the box checked and the server not to have forbidden it during this
        // Connect.
        const bool save = dlg.chkSaveLogin->isChecked() && !FSaveLoginCleared;
        if (save)
            WriteSavedLogin(dlg.cmbComputer->currentText(), dlg.edtUsername->text(), dlg.edtPass->text(),
                            dlg.cmbDomain->currentText(), dlg.edtCode->text());
        else if (QFile::exists(autoFile))
            ForgetSavedLogin();
    }

    // Logon.
    Login = dlg.edtUsername->text();
    Domain = dlg.cmbDomain->currentText();
    const QString computer = dlg.cmbComputer->currentText();
    // An existing session is left first, which sends the quiet logoff, before the logon to the new
    // computer.
    if (Connected) actFileDisconnectExecute(nullptr);
    Connect(computer);
    SetSessionActionsEnabled(Connected);

    if (Batch) {
        FinishBatch(Connected);
    } else if (Connected && TIni::Read(PrgUSetPath + PrgSetIni, IniOptions, QStringLiteral("CheckPasswords"), false)) {
        actFileCheckExpirationExecute(nullptr);
    }
}

// Logs off and clears the session, then saves settings, then resets the window to the disconnected
// tree.
void TFormMain::actFileDisconnectExecute(QObject* Sender) {
    Q_UNUSED(Sender);
    SetComputer(QString());
    SaveSettings();
    SetDisconnected();
}

// The result is whether the logon in SetComputer succeeded.
bool TFormMain::Connect(const QString& AComputer) {
    SetComputer(AComputer);
    return Connected;
}

// --- logon and logoff ---

void TFormMain::SetComputer(const QString& Value) {
    // An empty value logs off: a quiet logoff is sent only while connected, and the state is
    // cleared even if the logoff fails.
    if (Value.isEmpty()) {
        if (!Computer.isEmpty()) {
            if (Connected) {
                // The session is being left either way: a server that is down or has forgotten it (a restart)
                // shows no box and stops nothing that follows, such as the logon of File > Connect.
                FEngine.ClientId = ClientId;
                // ClientId is copied by hand because QuietMsg bypasses the window's Msg wrappers.
                FEngine.QuietMsg(msgClient, ClientId, 0x8000);
            }
            Computer.clear();
            Host.SetValue(QString());
            Connected = false;
        }
        UpdateCaption();
        SetStatusPanel(0, QString());
        return;
    }
    // Computer still holds the previous value here; it is set only after a successful logon.
    Log(QStringLiteral("SetComputer: ") + Computer + QStringLiteral(", ") + Login, {lgClient, lgStart});
    // SetStatusPanel repaints at once, so this text stays visible while the logon request blocks.
    SetStatusPanel(0, ConnectText("sConnectingTo", "Connecting to %", Value));
    Host.SetValue(Value);
    Connected = false;
    ClientId = 0;
    const QString params = SO()->SAdd(QStringLiteral("SV"), PrgSvr)
                               .SAdd(QStringLiteral("CV"), PrgVersion)
                               .SAdd(QStringLiteral("C"), ComputerName())
                               .SAdd(QStringLiteral("L"), Login)
                               .SAdd(QStringLiteral("D"), Domain)
                               .ToJson();
    QString reply;
    // Logon request: id 0, flags 0x1000, versions and identity as JSON. The reply is JSON too.
    const uint32_t r = Msg(msgClient, 0, 0x1000, params, reply);
    if (r == msgOk) {
        int32_t mr = -1;
        QString version;
        try {
            const ISuperObjectExt o = SO(reply);
            o->IGetIfDef(QStringLiteral("MR"), mr);
            o->SGetIfDef(QStringLiteral("C"), version);
            if (mr == 0) {
                uint32_t id = 0;
                o->IGetIfDef(QStringLiteral("I"), id);
                ClientId = id;
                Connected = true;
            }
        } catch (const std::exception&) {
            // A reply that does not parse counts as -1: no refusal box, only the generic
            // connection box below.
            mr = -1;
        }
        // MR 1 to 5 are refusals with their own box. The generic connection box still follows
        // below, because r is msgOk and Connected stays false.
        switch (mr) {
        case 1:
            ShowMsg(ConnectText("sErrorPassword", "Server password incorrect. Warn the administrator!"), MB_ICONERROR);
            break;
        case 2:
            ShowMsg(ConnectText("sErrorVersion", "Incorrect version of the program. You need % version!", version),
                    MB_ICONERROR);
            break;
        case 3: {
            const QString text =
                ConnectText("sErrorVersion", "Incorrect version of the program. You need % version!", version) +
                QStringLiteral("\n\n") + ConnectText("sDownload", "Would you like to download the new version?") +
                QStringLiteral("\n\n") + ConnectText("sNote", "Note: No internet connection required!");
            // Yes only creates or truncates a file named like the executable in the temp folder.
            if (ShowMsg(text, MB_ICONERROR | MB_YESNO) == IDYES) {
                const QString tmp = GetTempPath();
                if (!tmp.isEmpty()) {
                    QFile f(tmp + QFileInfo(ExecutablePath()).fileName());
                    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.close();
                }
            }
            break;
        }
        case 4:
            ShowMsg(ConnectText("sErrorComputer", "You can not use KVN from this computer!"), MB_ICONERROR);
            break;
        case 5:
            ShowMsg(ConnectText("sErrorMax", "The maximal number of open connections is achieved!"), MB_ICONERROR);
            break;
        default:
            break;
        }
    }
    if (!Connected) {
        // One box for one failed logon: none more after the engine's, and the refusal's own reason first.
        if (!EngineReported(r)) ShowMsg(ConnectText("sErrorConnect", "Error connecting to the %!", Value), MB_ICONERROR);
        // Host is cleared so no later request goes to the server that refused the logon.
        Host.SetValue(QString());
    } else {
        Computer = Value;
        SetStatusPanel(1, ConnectText("sConnectedTo", "Connected to %", Computer));
        actFileDisconnect->setVisible(true);
        actFileConnect->setVisible(false);
        ApplyCustomFields();
        PVirtualNode root = tvFolders->GetFirst();
        if (PFolderData d = NodeData(tvFolders, root)) {
            // Sets bit 0x1 and clears bit 0x100000 of the root's flags: the reverse of the
            // 0x100001 root that SetDisconnected adds.
            d->Flags = (d->Flags | 0x1) & ~0x100000u;
            d->Caption = Computer;
            if (!d->Rec) d->Rec = std::make_unique<TRec>();
            d->Rec.Edit().F = 0x10;
            ItemUpdate(d, true);
            // The node is looked up again by id after ItemUpdate, rather than reusing root.
            if (PVirtualNode again = FindFolderNode(0)) tvFolders->SetHasChildren(again, true);
        }
        RestoreLastFolder();
    }
    UpdateCaption();
    SetStatusPanel(0, QString());
    Log(QStringLiteral("Done"), {lgClient, lgEnd});
}

void TFormMain::UpdateCaption() {
    QString caption = PrgName;
    if (!Computer.isEmpty())
        caption += QStringLiteral(" (") + Computer + QStringLiteral(", ") + Domain + QLatin1Char('\\') + Login +
                   QLatin1Char(')');
    if (Dbg) caption += QStringLiteral(" - ") + QString::number(ClientId);
    // Only the window's own title: the application's display name would follow every window's title.
    setWindowTitle(caption);
}

void TFormMain::SendKeepAlive() {
    // Flags 0x4000 with no reply wanted. A failure takes the engine's usual boxes and action
    // rules, because this request is not quiet.
    if (Connected) Msg(msgClient, ClientId, 0x4000, QString(), static_cast<TStream*>(nullptr));
}

// --- restoring the last folder ---

void TFormMain::RestoreLastFolder() {
    bool walked = false;
    bool restored = false;
    if (actOptionsRestoreFolder->isChecked()) {
        QString path = TIni::Read(PrgUSetPath + PrgSetIni, IniClient, QStringLiteral("RestorePath"), QString());
        // RestorePath reads "R/<computer>/<folders>/<record>". For example, "R/srv/A/B/x" walks
        // folders A and B on srv, then selects record x.
        if (path.startsWith(QStringLiteral("R/"))) {
            path = path.mid(2);
            const qsizetype slash = path.indexOf(QLatin1Char('/'));
            const QString computer = slash < 0 ? path : path.left(slash);
            QString rest = slash < 0 ? QString() : path.mid(slash + 1);
            // Applies only to the computer just logged on to, and only when something follows the
            // computer name.
            if (computer.compare(Computer, Qt::CaseInsensitive) == 0 && !rest.isEmpty()) {
                walked = true;
                restored = WalkToPath(rest);
            }
        }
    }
    // The tree root is selected only when no saved path was tried. A failed walk leaves the
    // selection where it stopped, and batch mode never touches it.
    if (!restored && !Batch && !walked) {
        if (PVirtualNode root = tvFolders->GetFirst()) {
            tvFolders->SetFocusedNode(root);
            if (PVirtualNode again = FindFolderNode(0)) {
                tvFolders->ClearSelection();
                tvFolders->SetSelected(again, true);
                tvFolders->SetExpanded(again, true);
            }
        }
    }
}

bool TFormMain::WalkToPath(QString ARest) {
    PVirtualNode root = FindFolderNode(0);
    if (!root) return false;
    tvFolders->SetExpanded(root, true);
    TRecId lastId = 0;
    bool anyFolder = false;
    QString recordName;
    // Each step finds its node again by id after expanding or focusing, rather than reusing the
    // earlier pointer.
    PVirtualNode level = tvFolders->GetFirstChild(FindFolderNode(0));
    while (!ARest.isEmpty()) {
        const qsizetype slash = ARest.indexOf(QLatin1Char('/'));
        // The last segment, with no slash after it, is a record name, not a folder.
        if (slash < 0) {
            recordName = ARest;
            break;
        }
        const QString name = ARest.left(slash);
        ARest = ARest.mid(slash + 1);
        PVirtualNode match = nullptr;
        for (PVirtualNode n = level; n; n = tvFolders->GetNextSibling(n)) {
            PFolderData d = NodeData(tvFolders, n);
            // Names compare case-insensitively, and only among the siblings of the current level.
            if (d && d->Rec && d->Rec->Name.compare(name, Qt::CaseInsensitive) == 0) {
                match = n;
                break;
            }
        }
        // A path folder that is not found ends the walk with false.
        if (!match) return anyFolder && false;
        lastId = NodeData(tvFolders, match)->Rec->Id;
        if (PVirtualNode parent = tvFolders->GetParent(match)) tvFolders->SetExpanded(parent, true);
        tvFolders->SetFocusedNode(match);
        match = FindFolderNode(lastId);
        if (!match) return false;
        tvFolders->ClearSelection();
        tvFolders->SetSelected(match, true);
        anyFolder = true;
        if (!ARest.isEmpty()) {
            tvFolders->SetExpanded(match, true);
            match = FindFolderNode(lastId);
            level = match ? tvFolders->GetFirstChild(match) : nullptr;
        }
    }
    // A path ending in "/" names no record: success means at least one folder was walked.
    if (recordName.isEmpty()) return anyFolder;
    PVirtualNode last = FindFolderNode(lastId);
    if (!last) return false;
    tvFolders->SetFocusedNode(last);
    last = FindFolderNode(lastId);
    if (last) {
        tvFolders->ClearSelection();
        tvFolders->SetSelected(last, true);
        // The last folder is collapsed unless it is the root (id 0).
        if (lastId != 0) tvFolders->SetExpanded(last, false);
    }
    // The record is searched for among tvRecords' top-level nodes only. If none matches, the
    // result still reflects the folders walked.
    for (PVirtualNode r = tvRecords->GetFirst(); r; r = tvRecords->GetNextSibling(r)) {
        PFolderData d = NodeData(tvRecords, r);
        if (d && d->Rec && d->Rec->Name.compare(recordName, Qt::CaseInsensitive) == 0) {
            tvRecords->SetFocusedNode(r);
            tvRecords->ClearSelection();
            tvRecords->SetSelected(r, true);
            if (tvRecords->isVisible()) tvRecords->setFocus();
            return true;
        }
    }
    return anyFolder;
}

// --- appearance ---

void TFormMain::SetStatusPanel(int APanel, const QString& AText) {
    // Only panels 0 to 2 exist. repaint draws the text at once, before any blocking request that
    // follows.
    if (APanel >= 0 && APanel < 3 && StatusPanels[APanel]) {
        StatusPanels[APanel]->setText(AText);
        StatusPanels[APanel]->repaint();
    }
}

void TFormMain::SetSessionActionsEnabled(bool AEnabled) {
    for (QAction* a : {actFileExport, actFileImport, actFileSearch, actFileCheckExpiration})
        if (a) a->setEnabled(AEnabled);
}

void TFormMain::ApplyCustomFields() {
    TMemIniFile ini(PrgUSetPath + PrgSetIni, TIniEncoding::UTF8);
    sCustom1 = ini.ReadString(IniOptions, QStringLiteral("Custom1"), QString());
    sCustom2 = ini.ReadString(IniOptions, QStringLiteral("Custom2"), QString());
    sCustom3 = ini.ReadString(IniOptions, QStringLiteral("Custom3"), QString());
    Custom1Hide = ini.ReadInteger(IniOptions, QStringLiteral("Custom1Hide"), 0);
    Custom2Hide = ini.ReadInteger(IniOptions, QStringLiteral("Custom2Hide"), 0);
    Custom3Hide = ini.ReadInteger(IniOptions, QStringLiteral("Custom3Hide"), 0);
    const QString sep = QStringLiteral(":  ");
    // An empty custom name keeps the label's current text.
    if (!sCustom1.isEmpty()) lblCustom1->setText(sCustom1 + sep);
    if (!sCustom2.isEmpty()) lblCustom2->setText(sCustom2 + sep);
    if (!sCustom3.isEmpty()) lblCustom3->setText(sCustom3 + sep);
    UpdateCaptionWidth();
    // A Hide value of 1 masks the field; any other value shows it.
    edtCustom1->setEchoMode(Custom1Hide == 1 ? QLineEdit::Password : QLineEdit::Normal);
    edtCustom2->setEchoMode(Custom2Hide == 1 ? QLineEdit::Password : QLineEdit::Normal);
}

void TFormMain::SetDisconnected() {
    actFileConnect->setVisible(true);
    actFileDisconnect->setVisible(false);
    for (QAction* a : {actFileExport, actFileImport, actFileSearch, actFileCheckExpiration, actEditNewFolder,
                       actEditNewRecord, actEditRecord, actEditDuplicate, actEditAsFolder, actEditAsRecord,
                       actEditDelete, actEditRestoreErased, actEditSecurity, actBookmarksAdd})
        if (a) a->setEnabled(false);
    if (actEditRestore) actEditRestore->setVisible(false);
    tvFolders->Clear();
    const QString disconnected = ConnectText("sDisconnected", "Disconnected");
    // The placeholder root has flags 0x100001, which a successful logon in SetComputer reverses.
    PVirtualNode root = AddRootNode(0x100001, disconnected);
    if (PFolderData d = NodeData(tvFolders, root)) d->Rec.Edit().F = 0x10;
    tvRecords->Clear();
    FormReset(QString());
    SetStatusPanel(1, QLatin1Char(' ') + disconnected);
}

void TFormMain::ConnectSessionActions() {
    BindAction(actFileConnect, &TFormMain::actFileConnectExecute, "actFileConnectExecute");
    BindAction(actFileDisconnect, &TFormMain::actFileDisconnectExecute, "actFileDisconnectExecute");
}
