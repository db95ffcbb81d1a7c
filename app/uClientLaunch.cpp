// The details panel's copy, show and launch commands: fields to the clipboard, the hidden fields unmasked for a
// while, and a record's web address, SSH session, program and folder started with its login and password.
#include "app/uClient.h"

#include "app/uInterceptors.h"
#include "app/uUtils.Vcl.h"
#include "core/uLogs.h"
#include "core/uTypes.h"
#include "core/uUtils.Sys.h"
#include "model/uPrgTypes.h"

#include <QAction>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTextCursor>
#include <QTimer>

#include <functional>
#include <utility>
#include <vector>

namespace {

const QString PlaceLogin = QStringLiteral("{LOGIN}");
const QString PlacePassword = QStringLiteral("{PASSWORD}");

// Replaces both placeholders in one pass: a login that itself holds "{PASSWORD}" stays as it is.
QString ReplacePlaceholders(const QString& AText, const QString& ALogin, const QString& APassword) {
    QString result;
    qsizetype from = 0;
    while (true) {
        const qsizetype l = AText.indexOf(PlaceLogin, from);
        const qsizetype p = AText.indexOf(PlacePassword, from);
        if (l < 0 && p < 0) break;
        const bool login = p < 0 || (l >= 0 && l < p);
        const qsizetype at = login ? l : p;
        result += QStringView(AText).mid(from, at - from);
        result += login ? ALogin : APassword;
        from = at + (login ? PlaceLogin.size() : PlacePassword.size());
    }
    result += QStringView(AText).mid(from);
    return result;
}

// A parameter line as arguments, the placeholders replaced in each, so that a value with blanks or quotes stays
// one argument.
QStringList LaunchArgs(const QString& AParams, const QString& ALogin, const QString& APassword) {
    QStringList args = TSysFunc::SplitArgs(AParams);
    for (QString& arg : args)
        arg = ReplacePlaceholders(arg, ALogin, APassword);
    return args;
}

void LogRefusedStart(const QString& AReason) {
    if (Dbg) AddLog(QStringLiteral("Not started: ") + AReason, {lgClient, lgError});
}

// Sends the field edits' copy keys and the link edits' clicks to the window.
class TFieldEditFilter : public QObject {
public:
    using TKeyHandler = std::function<bool(QChar)>;
    using TClickHandler = std::function<void()>;

    explicit TFieldEditFilter(QObject* AParent) : QObject(AParent) {}

    void AddKeys(QWidget* AEdit, TKeyHandler AHandler) {
        FKeys.emplace_back(AEdit, std::move(AHandler));
        AEdit->installEventFilter(this);
    }
    void AddClick(QWidget* AEdit, TClickHandler AHandler) {
        FClicks.emplace_back(AEdit, std::move(AHandler));
        AEdit->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
        switch (AEvent->type()) {
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress: {
            const QChar key = CopyKey(*static_cast<QKeyEvent*>(AEvent));
            if (key.isNull()) break;
            for (const auto& [edit, handler] : FKeys) {
                if (edit != AWatched) continue;
                // The edit takes the key from the window's shortcuts; its key press then clicks the button.
                if (AEvent->type() == QEvent::ShortcutOverride) {
                    AEvent->accept();
                    return true;
                }
                if (handler(key)) return true;
            }
            break;
        }
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(AEvent);
            if (mouse->button() != Qt::LeftButton) break;
            for (const auto& [edit, handler] : FClicks) {
                if (edit != AWatched || !edit->rect().contains(mouse->position().toPoint())) continue;
                // Selecting text to read it is no click.
                if (const auto* line = qobject_cast<const QLineEdit*>(edit); line && line->hasSelectedText()) break;
                handler();
            }
            break;
        }
        default:
            break;
        }
        return QObject::eventFilter(AWatched, AEvent);
    }

private:
    // The character a key would type for copy (3) or cut (24); null for any other key.
    static QChar CopyKey(const QKeyEvent& AEvent) {
        const Qt::KeyboardModifiers mods =
            AEvent.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
        if (mods == Qt::ControlModifier && AEvent.key() == Qt::Key_C) return QChar(3);
        if (mods == Qt::ControlModifier && AEvent.key() == Qt::Key_X) return QChar(24);
        if (AEvent.matches(QKeySequence::Copy)) return QChar(3);
        if (AEvent.matches(QKeySequence::Cut)) return QChar(24);
        return {};
    }

    std::vector<std::pair<QWidget*, TKeyHandler>> FKeys;
    std::vector<std::pair<QWidget*, TClickHandler>> FClicks;
};

} // namespace

// --- set-up ---

void TFormMain::CreateLaunchCommands() {
    BindAction(actEditCopyName, &TFormMain::actEditCopyNameExecute, "actEditCopyNameExecute");
    BindAction(actEditCopyLogin, &TFormMain::actEditCopyLoginExecute, "actEditCopyLoginExecute");
    BindAction(actEditCopyPassword, &TFormMain::actEditCopyPasswordExecute, "actEditCopyPasswordExecute");
    BindAction(actEditCopyUrl, &TFormMain::actEditCopyUrlExecute, "actEditCopyUrlExecute");
    BindAction(actEditCopyCustom1, &TFormMain::actEditCopyCustom1Execute, "actEditCopyCustom1Execute");
    BindAction(actEditCopyCustom2, &TFormMain::actEditCopyCustom2Execute, "actEditCopyCustom2Execute");
    BindAction(actEditCopySSH, &TFormMain::actEditCopySSHExecute, "actEditCopySSHExecute");
    BindAction(actEditCopyProgram, &TFormMain::actEditCopyProgramExecute, "actEditCopyProgramExecute");
    BindAction(actEditCopyFolder, &TFormMain::actEditCopyFolderExecute, "actEditCopyFolderExecute");
    BindAction(actEditCopyAdditional, &TFormMain::actEditCopyAdditionalExecute, "actEditCopyAdditionalExecute");
    BindAction(actEditShowPassword, &TFormMain::actEditShowPasswordExecute, "actEditShowPasswordExecute");
    BindAction(actEditOpenUrl, &TFormMain::actEditOpenUrlExecute, "actEditOpenUrlExecute");
    BindAction(actEditOpenSSH, &TFormMain::actEditOpenSSHExecute, "actEditOpenSSHExecute");
    BindAction(actEditOpenProgram, &TFormMain::actEditOpenProgramExecute, "actEditOpenProgramExecute");
    BindAction(actEditOpenFolder, &TFormMain::actEditOpenFolderExecute, "actEditOpenFolderExecute");

    // The show button is a toggle whose countdown masks the fields again; the button follows its action.
    actEditShowPassword->setCheckable(true);
    btnShowPassword->setDefaultAction(actEditShowPassword);
    btnShowPassword->SetGroupIndex(1);
    // Launch buttons start something; they have no clipboard text to count down for.
    for (TSpeedButton* b : {btnEditOpenUrl, btnEditOpenSSH, btnEditOpenProgram, btnEditOpenFolder})
        b->SetTag(1);

    auto* filter = new TFieldEditFilter(FGuard);
    const std::pair<TEdit*, bool (TFormMain::*)(QChar)> keys[] = {
        {edtLogin, &TFormMain::edtLoginKeyPress},     {edtPassword, &TFormMain::edtPasswordKeyPress},
        {edtUrl, &TFormMain::edtUrlKeyPress},         {edtCustom1, &TFormMain::edtCustom1KeyPress},
        {edtCustom2, &TFormMain::edtCustom2KeyPress}, {edtSSH, &TFormMain::edtSSHKeyPress},
        {edtProgram, &TFormMain::edtProgramKeyPress}, {edtFolder, &TFormMain::edtFolderKeyPress}};
    for (const auto& key : keys) {
        const auto handler = key.second;
        filter->AddKeys(key.first, [this, handler](QChar AKey) { return (this->*handler)(AKey); });
    }

    const std::pair<TEdit*, void (TFormMain::*)()> links[] = {{edtUrl, &TFormMain::edtUrlClick},
                                                              {edtSSH, &TFormMain::edtSSHClick},
                                                              {edtProgram, &TFormMain::edtProgramClick},
                                                              {edtFolder, &TFormMain::edtFolderClick}};
    for (const auto& link : links) {
        TEdit* edit = link.first;
        const auto handler = link.second;
        // Drawn as a link: blue and underlined.
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Text, QColor(Qt::blue));
        edit->setPalette(palette);
        QFont font = edit->font();
        font.setUnderline(true);
        edit->setFont(font);
        connect(edit, &QLineEdit::textChanged, FGuard, [this, edit] { edtUrlChange(edit); });
        edtUrlChange(edit);
        filter->AddClick(edit, [this, handler] { (this->*handler)(); });
    }
}

// --- login and password of a launch ---

QString TFormMain::GetFieldLogin(const QString& ALoginMain, const QString& ALoginField) {
    return ALoginField.isEmpty() ? ALoginMain : ALoginField;
}

QString TFormMain::GetFieldPassword(const QString& APasswordMain, const QString& APasswordField) const {
    if (pnlPassword->isHidden()) return {};
    return APasswordField.isEmpty() ? APasswordMain : APasswordField;
}

// --- copy ---

void TFormMain::actEditCopyNameExecute(QObject*) {
    ClipboardSetText(edtName->text(), 0, false);
}

void TFormMain::actEditCopyLoginExecute(QObject*) {
    CopyField(btnCopyLogin, edtLogin->text());
}

void TFormMain::actEditCopyPasswordExecute(QObject*) {
    CopyField(btnCopyPassword, edtPassword->text());
}

void TFormMain::actEditCopyUrlExecute(QObject*) {
    CopyField(btnCopyUrl, edtUrl->text(), false);
}

void TFormMain::actEditCopyCustom1Execute(QObject*) {
    CopyField(btnCopyCustom1, edtCustom1->text());
}

void TFormMain::actEditCopyCustom2Execute(QObject*) {
    // One attempt only.
    CopyField(btnCopyCustom2, edtCustom2->text(), true, 1);
}

void TFormMain::actEditCopySSHExecute(QObject*) {
    CopyField(btnCopySSH, edtSSH->text(), false);
}

void TFormMain::actEditCopyProgramExecute(QObject*) {
    // The whole program path; the edit shows only its file name.
    CopyField(btnCopyProgram, RecSel.HasRec() ? RecSel.Rec->Prg : QString(), false);
}

void TFormMain::actEditCopyFolderExecute(QObject*) {
    CopyField(btnCopyFolder, edtFolder->text(), false);
}

void TFormMain::actEditCopyAdditionalExecute(QObject*) {
    const QTableWidgetItem* cell = valFields->currentItem();
    CopyField(btnAdditionalCopy, cell ? cell->text() : QString());
}

void TFormMain::CopyField(TSpeedButton* AButton, const QString& AText, bool ASecret, int AAttempts) {
    if (ClipboardSetText(AText, 0, ASecret, AAttempts)) return;
    // Nothing was copied: the button's countdown, started by this click, must not pretend otherwise.
    QTimer::singleShot(0, AButton, [AButton] { AButton->SetTimerEnabled(false); });
}

// --- show password ---

bool TFormMain::Custom3Masked() const {
    if (Custom3Hide != 1 || !RecSel.HasRec() || sActiveCustom3.isEmpty()) return false;
    const TRec& r = *RecSel.Rec;
    return !((r.F & recFolder) || r.Id == 0);
}

void TFormMain::actEditShowPasswordExecute(QObject*) {
    // The action checks and unchecks itself when triggered; its state says which way to go.
    if (actEditShowPassword->isChecked()) {
        for (TEdit* e : {edtPassword, edtCustom1, edtCustom2})
            e->setEchoMode(QLineEdit::Normal);
        memCustom3->setPlainText(sActiveCustom3);
    } else {
        edtPassword->setEchoMode(QLineEdit::Password);
        edtCustom1->setEchoMode(Custom1Hide == 1 ? QLineEdit::Password : QLineEdit::Normal);
        edtCustom2->setEchoMode(Custom2Hide == 1 ? QLineEdit::Password : QLineEdit::Normal);
        if (Custom3Masked()) memCustom3->setPlainText(sContentHidden);
    }
    memCustom3->moveCursor(QTextCursor::Start);
}

// --- keys and clicks in the field edits ---

bool TFormMain::FieldCopyKey(TSpeedButton* AButton, QChar AKey) {
    if (AKey != QChar(3) && AKey != QChar(24)) return false;
    // Ctrl is still down: it must not stop the countdown it starts.
    if (AButton->isEnabled()) AButton->Click(true);
    return true;
}

bool TFormMain::edtLoginKeyPress(QChar AKey) {
    return FieldCopyKey(btnCopyLogin, AKey);
}

bool TFormMain::edtPasswordKeyPress(QChar AKey) {
    return FieldCopyKey(btnCopyPassword, AKey);
}

bool TFormMain::edtUrlKeyPress(QChar AKey) {
    return FieldCopyKey(btnCopyUrl, AKey);
}

bool TFormMain::edtCustom1KeyPress(QChar AKey) {
    return FieldCopyKey(btnCopyCustom1, AKey);
}

bool TFormMain::edtCustom2KeyPress(QChar AKey) {
    return FieldCopyKey(btnCopyCustom2, AKey);
}

bool TFormMain::edtSSHKeyPress(QChar AKey) {
    return FieldCopyKey(btnCopySSH, AKey);
}

bool TFormMain::edtProgramKeyPress(QChar AKey) {
    return FieldCopyKey(btnCopyProgram, AKey);
}

bool TFormMain::edtFolderKeyPress(QChar AKey) {
    return FieldCopyKey(btnCopyFolder, AKey);
}

void TFormMain::edtUrlChange(TEdit* AEdit) {
    if (AEdit->text().isEmpty())
        AEdit->unsetCursor();
    else
        AEdit->setCursor(Qt::PointingHandCursor);
}

void TFormMain::edtUrlClick() {
    actEditOpenUrlExecute(nullptr);
}

void TFormMain::edtSSHClick() {
    actEditOpenSSHExecute(nullptr);
}

void TFormMain::edtProgramClick() {
    actEditOpenProgramExecute(nullptr);
}

void TFormMain::edtFolderClick() {
    actEditOpenFolderExecute(nullptr);
}

// --- launches ---

void TFormMain::actEditOpenUrlExecute(QObject*) {
    QString url = edtUrl->text();
    if (url.isEmpty()) return;
    if (!url.startsWith(QStringLiteral("http"))) url = QStringLiteral("http://") + url;
    const QString login = GetFieldLogin(edtLogin->text(), QString());
    const QString password = GetFieldPassword(edtPassword->text(), QString());
    if (!TSysFunc::Open(ReplacePlaceholders(url, login, password))) {
        ShowStartFailed(QStringLiteral("xdg-open"));
        return;
    }
    sActiveLogin = login;
    sActivePassword = password;
}

void TFormMain::actEditOpenSSHExecute(QObject*) {
    // Only what the panel shows is launched (a record without the Read right shows nothing).
    if (!RecSel.HasRec() || pnlSSH->isHidden() || RecSel.Rec->Ssh.isEmpty()) return;
    const TRec& r = *RecSel.Rec;
    const QString login = GetFieldLogin(edtLogin->text(), r.SshLogin);
    const QString password = GetFieldPassword(edtPassword->text(), r.SshPass);
    // The login goes in front only when the target names none; decided before any placeholder is filled in.
    QString target = r.Ssh;
    if (!target.contains(QLatin1Char('@')) && !login.isEmpty()) target = login + QLatin1Char('@') + target;
    target = ReplacePlaceholders(target, login, password);
    // ssh would read a target beginning with "-" as an option (a login "-oProxyCommand=..." runs a command).
    if (target.startsWith(QLatin1Char('-'))) {
        LogRefusedStart(QStringLiteral("ssh: the target begins with \"-\""));
        return;
    }
    // The record's text reaches ssh only as arguments: the shell line itself is fixed.
    QStringList args = {QStringLiteral("--"), QStringLiteral("bash"), QStringLiteral("-c"),
                        QStringLiteral("ssh \"$@\"; bash"), QStringLiteral("bash")};
    args << LaunchArgs(r.SshParams, login, password) << target;
    if (!TSysFunc::Start(QStringLiteral("gnome-terminal"), args)) {
        // The clipboard is left as it was: no password waits there for a session that never came.
        ShowStartFailed(QStringLiteral("gnome-terminal"));
        return;
    }
    sActiveLogin = login;
    sActivePassword = password;
    // For the password prompt of ssh; emptied again after 15 s.
    ClipboardSetText(password, 15);
}

void TFormMain::actEditOpenProgramExecute(QObject*) {
    if (!RecSel.HasRec() || pnlProgram->isHidden()) return;
    const TRec& r = *RecSel.Rec;
    const QString login = GetFieldLogin(edtLogin->text(), r.PrgLogin);
    const QString password = GetFieldPassword(edtPassword->text(), r.PrgPass);
    const QString program = ReplacePlaceholders(r.Prg, login, password);
    if (program.isEmpty()) return;
    if (!TSysFunc::Start(program, LaunchArgs(r.PrgParams, login, password))) {
        // Named as stored: the placeholders filled in would put the login and password in the box and the log.
        ShowStartFailed(r.Prg);
        return;
    }
    sActiveLogin = login;
    sActivePassword = password;
}

void TFormMain::actEditOpenFolderExecute(QObject*) {
    if (!RecSel.HasRec() || pnlFolder->isHidden()) return;
    const TRec& r = *RecSel.Rec;
    const QString login = GetFieldLogin(edtLogin->text(), r.FldLogin);
    const QString password = GetFieldPassword(edtPassword->text(), r.FldPass);
    const QString folder = ReplacePlaceholders(r.Fld, login, password);
    if (folder.isEmpty()) return;
    if (!TSysFunc::Open(folder)) {
        ShowStartFailed(QStringLiteral("xdg-open"));
        return;
    }
    sActiveLogin = login;
    sActivePassword = password;
}
