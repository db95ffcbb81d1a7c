/*
 * Record editor dialog: it loads one record into its controls and marks each control's "Tag"
 * property as changed or unchanged against that record, then writes the changes back through
 * FormMain->Msg when OK is pressed. The first showEvent runs LoadSettings once. It fills the
 * controls while FLoading is set, asks for the record's lock in edit mode, then recomputes every
 * flag. Edit signals run UpdateFlags or LaunchChanged, and CheckChanges puts the changed mark in
 * the caption. The SSH, program and folder values wait in FNew until OK. btnOKClick saves or
 * creates a copy of the record, sends file and history changes, then unlocks; Cancel, reject and
 * the destructor unlock too.
 */
#include "dialogs/uRecord.h"

#include "app/uClient.h"
#include "app/uImages.h"
#include "app/uInterceptors.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uJson.h"
#include "core/uLogs.h"
#include "core/uProcs.h"
#include "core/uTypes.h"
#include "dialogs/fIcons.Vcl.h"
#include "dialogs/uField.h"
#include "dialogs/uPass.h"
#include "dialogs/uPassGen.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"
#include "platform/DateTime.h"
#include "platform/Streams.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPixmap>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTreeWidgetItem>

namespace {

// Where a row of the files list came from, and whether the user marked it for deletion: kept in the row's
// data, never read back from its caption (a stored file's name may look like the mark).
constexpr int RoleOrigin = Qt::UserRole + 1;
constexpr int RoleMarked = Qt::UserRole + 2;
// Values kept under RoleOrigin: LoadSettings gives every row read from the record OriginServer,
// and btnAddFileClick gives each chosen path OriginLocal.
constexpr int OriginServer = 0;
constexpr int OriginLocal = 1;

// The text widgets turn CR LF into LF: compare memo texts by their lines.
QString Lf(const QString& AText) {
    // Only the CR LF pair is replaced, so "a\r\nb" becomes "a\nb" while a lone CR stays as it is.
    QString s = AText;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

// Looks up AIdent in the IniRecord section, with ADefault as the fallback text.
QString Rl(const QString& AIdent, const QString& ADefault) {
    return TLng::Get(IniRecord, AIdent, ADefault);
}

// Same lookup as Rl, but in the "Global" section that the shared button captions use.
QString Gl(const QString& AIdent, const QString& ADefault) {
    return TLng::Get(QStringLiteral("Global"), AIdent, ADefault);
}

// Strips spaces and colons from both ends only, so a label "Login:  " gives "Login" while "a: b"
// keeps its inner colon; history lines are built from these labels.
QString Trimmed(const QString& ACaption) {
    int b = 0, e = static_cast<int>(ACaption.size());
    auto junk = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char(':'); };
    while (b < e && junk(ACaption.at(b)))
        ++b;
    while (e > b && junk(ACaption.at(e - 1)))
        --e;
    return ACaption.mid(b, e - b);
}

const QList<QImage>& Images48() {
    // A function-local static, built on the first call and then shared by SetIconImage and the
    // icon chooser.
    static const QList<QImage> images = KvnImages::RecordImages(48);
    return images;
}

} // namespace

// Rec starts as an empty record owned by the dialog. Loading into the controls waits for the first
// showEvent, so Mode and the record can still be set between construction and show.
TFormRecord::TFormRecord(QWidget* AOwner) : QDialog(AOwner), Rec(std::make_unique<TRec>()) {
    setupUi(this);
    edtPassword->setEchoMode(QLineEdit::Password);
    btnShowPassword->setCheckable(true);
    btnShowPassword->SetGroupIndex(1);
    for (TSpeedButton* b : {btnCopyName, btnCopyLogin, btnCopyPassword, btnCopyUrl, btnShowPassword, btnPassword})
        b->setAutoRaise(true);
    // Drawn in the text colour: the theme's icons for these look greyed out, or are missing.
    for (TSpeedButton* b : {btnCopyName, btnCopyLogin, btnCopyPassword, btnCopyUrl})
        b->setIcon(KvnImages::CopyIcon(this));
    btnShowPassword->setIcon(KvnImages::EyeIcon(this));
    btnPassword->setIcon(KvnImages::GenerateIcon(this));
    btnPassword->SetTag(1);
    for (QLineEdit* e : {static_cast<QLineEdit*>(edtName), static_cast<QLineEdit*>(edtLogin),
                         static_cast<QLineEdit*>(edtSSH), static_cast<QLineEdit*>(edtProgram),
                         static_cast<QLineEdit*>(edtFolder)})
        SetTypingLimit(e, 100);
    for (QLineEdit* e : {static_cast<QLineEdit*>(edtPassword), static_cast<QLineEdit*>(edtUrl),
                         static_cast<QLineEdit*>(edtCustom1), static_cast<QLineEdit*>(edtCustom2)})
        SetTypingLimit(e, 250);
    // The lambda reads FLoading each time it is called, not the value it has now, so it follows
    // the loading state later set by LoadSettings.
    SetTypingLimit(memCustom3, 250, [this] { return FLoading; });
    dtExpires->setDisplayFormat(QLocale().dateTimeFormat(QLocale::ShortFormat));
    valFields->horizontalHeader()->setStretchLastSection(true);
    lvFiles->header()->setStretchLastSection(false);
    lvFiles->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // As in the main window's list; an added file's path keeps its name in view.
    lvFiles->header()->resizeSection(1, std::max(115, DateTimeColumnWidth(*lvFiles)));
    lvFiles->header()->resizeSection(2, 75);
    lvFiles->setTextElideMode(Qt::ElideMiddle);
    memHistory->setLineWrapMode(QPlainTextEdit::NoWrap);
    imgIcon->setFixedSize(48, 48);
    // Keeps the designed size, but never below the minimum size.
    resize(std::max(width(), minimumWidth()), std::max(height(), minimumHeight()));
    ConnectHandlers();
}

// Saves the size first. Edited is set only once LoadSettings has asked for the lock; if neither OK
// nor Cancel then set Saved, btnCancelClick releases the lock here.
TFormRecord::~TFormRecord() {
    // Closed another way than OK or Cancel: release the lock all the same.
    SaveViewSettings();
    if (Edited && !Saved) btnCancelClick();
}

// Maps 1 to 4 to the four modes; 0 and any other value give mdEmpty.
TEditMode TFormRecord::GetMode(uint32_t AValue) {
    switch (AValue) {
    case 1:
        return mdNewRecord;
    case 2:
        return mdNewFolder;
    case 3:
        return mdEdit;
    case 4:
        return mdOpen;
    default:
        return mdEmpty;
    }
}

int TFormRecord::Flag(const QObject* AControl) {
    // A control that never had the property reads as 0, which counts as unchanged.
    return AControl->property("Tag").toInt();
}

void TFormRecord::SetFlag(QObject* AControl, bool AChanged) {
    // Flags are stored as 1 or 0, and RecChanged tests for exactly 1.
    AControl->setProperty("Tag", AChanged ? 1 : 0);
}

bool TFormRecord::RecChanged() const {
    // True as soon as any one of the 17 listed controls is flagged; the order does not matter.
    for (const QObject* c : std::initializer_list<const QObject*>{
             edtName, edtLogin, edtPassword, edtUrl, edtCustom1, edtCustom2, memCustom3, memComment, chkExpires,
             dtExpires, edtSSH, edtProgram, edtFolder, valFields, imgIcon, memHistory, lvFiles})
        if (Flag(c) == 1) return true;
    return false;
}

void TFormRecord::ConnectHandlers() {
    connect(edtName, &QLineEdit::textChanged, this, [this] { UpdateFlags(); });
    connect(edtLogin, &QLineEdit::textChanged, this, [this] { UpdateFlags(); });
    // The strength bar is updated before the flags, so it also follows text set by SetPassword.
    connect(edtPassword, &QLineEdit::textChanged, this, [this] {
        UpdateStrength();
        UpdateFlags();
    });
    connect(edtUrl, &QLineEdit::textChanged, this, [this] { UpdateFlags(); });
    connect(edtCustom1, &QLineEdit::textChanged, this, [this] { UpdateFlags(); });
    connect(edtCustom2, &QLineEdit::textChanged, this, [this] { UpdateFlags(); });
    connect(memCustom3, &QPlainTextEdit::textChanged, this, [this] { UpdateFlags(); });
    connect(memComment, &QPlainTextEdit::textChanged, this, [this] { UpdateFlags(); });
    connect(memHistory, &QPlainTextEdit::textChanged, this, [this] {
        // Set once AddHistoryLine has written lines; from then on the dialog's own edits to the
        // memo do not reset its flag.
        if (FHistoryDetached) return;
        UpdateFlags();
    });
    // Checking the box enables the date editor, and clearing it disables the editor before the
    // flag is recomputed.
    connect(chkExpires, &QCheckBox::toggled, this, [this](bool AChecked) {
        dtExpires->setEnabled(AChecked);
        UpdateFlags();
    });
    connect(dtExpires, &QDateTimeEdit::dateTimeChanged, this, [this] { UpdateFlags(); });
    // textEdited fires only on typing, not on setText or SetSilentText, so loading and EditLaunch
    // do not come through here. Typing changes only Value; the stored params, login and password
    // stay in FNew.
    connect(edtSSH, &QLineEdit::textEdited, this, [this] {
        FNew[lnSsh].Value = edtSSH->text();
        LaunchChanged(lnSsh);
    });
    connect(edtProgram, &QLineEdit::textEdited, this, [this] {
        FNew[lnPrg].Value = edtProgram->text();
        LaunchChanged(lnPrg);
    });
    connect(edtFolder, &QLineEdit::textEdited, this, [this] {
        FNew[lnFld].Value = edtFolder->text();
        LaunchChanged(lnFld);
    });
    connect(valFields, &QTableWidget::itemChanged, this, [this] { UpdateFlags(); });
    connect(btnFieldAdd, &QPushButton::clicked, this, [this] {
        // Both cells get items, so GridText sees "=" for the new row, and the name cell opens for
        // editing at once.
        const int row = valFields->rowCount();
        valFields->insertRow(row);
        valFields->setItem(row, 0, new QTableWidgetItem());
        valFields->setItem(row, 1, new QTableWidgetItem());
        valFields->setCurrentCell(row, 0);
        valFields->editItem(valFields->item(row, 0));
        UpdateFlags();
    });
    connect(btnFieldDelete, &QPushButton::clicked, this, [this] {
        // With no current row, nothing is removed and no flag changes.
        const int row = valFields->currentRow();
        if (row < 0) return;
        valFields->removeRow(row);
        UpdateFlags();
    });

    connect(btnCopyName, &QToolButton::clicked, this, [this] { ClipboardSetText(edtName->text(), 0, false); });
    connect(btnCopyLogin, &QToolButton::clicked, this, [this] { ClipboardSetText(edtLogin->text(), 0, false); });
    // Unlike the other three copy buttons, the password copy leaves out the third argument, so it
    // takes the function's default.
    connect(btnCopyPassword, &QToolButton::clicked, this, [this] { ClipboardSetText(edtPassword->text(), 0); });
    connect(btnCopyUrl, &QToolButton::clicked, this, [this] { ClipboardSetText(edtUrl->text(), 0, false); });
    connect(btnShowPassword, &QToolButton::clicked, this, [this] { btnShowPasswordClick(); });
    connect(btnPassword, &QToolButton::clicked, this, [this] { btnPasswordClick(); });
    connect(btnSSH, &QPushButton::clicked, this, [this] { btnSSHClick(); });
    connect(btnProgram, &QPushButton::clicked, this, [this] { btnProgramClick(); });
    connect(btnFolder, &QPushButton::clicked, this, [this] { btnFolderClick(); });
    // The "..." buttons stay out of the Tab order; F4 or Alt+Down in their edit opens the same dialog.
    for (auto [edit, button] : {std::pair{edtSSH, btnSSH}, std::pair{edtProgram, btnProgram},
                                std::pair{edtFolder, btnFolder}}) {
        for (const QKeySequence& key : {QKeySequence(Qt::Key_F4), QKeySequence(Qt::ALT | Qt::Key_Down)}) {
            // WidgetShortcut fires only while that edit has focus, so F4 opens only the dialog
            // that belongs to that field.
            auto* shortcut = new QShortcut(key, edit, nullptr, nullptr, Qt::WidgetShortcut);
            connect(shortcut, &QShortcut::activated, button, &QAbstractButton::click);
        }
    }
    connect(btnIconChange, &QPushButton::clicked, this, [this] { btnIconChangeClick(); });
    connect(btnIconRestore, &QPushButton::clicked, this, [this] { btnIconRestoreClick(); });
    connect(btnAddFile, &QPushButton::clicked, this, [this] { btnAddFileClick(); });
    connect(btnDeleteFile, &QPushButton::clicked, this, [this] { btnDeleteFileClick(); });
    connect(lvFiles, &QTreeWidget::itemSelectionChanged, this, [this] { lvFilesSelectItem(); });
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    // Goes through the reject override, so Cancel releases the lock exactly as Esc does.
    connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

// ---------------------------------------------------------------------------------------------------------------------
// Change flags and caption

TFormRecord::TPending TFormRecord::RecLaunch(TLaunch AKind) const {
    // Returns the record's stored four values for one launch kind; any kind other than SSH or
    // program reads the folder fields.
    switch (AKind) {
    case lnSsh:
        return {Rec->Ssh, Rec->SshParams, Rec->SshLogin, Rec->SshPass};
    case lnPrg:
        return {Rec->Prg, Rec->PrgParams, Rec->PrgLogin, Rec->PrgPass};
    case lnFld:
    default:
        return {Rec->Fld, Rec->FldParams, Rec->FldLogin, Rec->FldPass};
    }
}

void TFormRecord::UpdateFlags() {
    // Skipped while LoadSettings fills the controls; it runs once at the end with FLoading already
    // cleared.
    if (FLoading) return;
    const TRec& r = *Rec;
    // The root's name is a fixed caption, not the record's, so it is never flagged.
    SetFlag(edtName, !IsRoot() && edtName->text() != r.Name);
    SetFlag(edtLogin, edtLogin->text() != r.Login);
    SetFlag(edtPassword, edtPassword->text() != r.Password);
    SetFlag(edtUrl, edtUrl->text() != r.Url);
    SetFlag(edtCustom1, edtCustom1->text() != r.Custom1);
    SetFlag(edtCustom2, edtCustom2->text() != r.Custom2);
    SetFlag(memCustom3, Lf(memCustom3->toPlainText()) != Lf(r.Custom3));
    SetFlag(memComment, Lf(memComment->toPlainText()) != Lf(r.Comment));
    SetFlag(chkExpires, chkExpires->isChecked() != ((r.F & recExpires) != 0));
    // The values are in days, so 0.5 / 86400 is half a second; smaller differences from the
    // conversion do not count as a change.
    SetFlag(dtExpires, std::abs(QDateTimeToDateTime(dtExpires->dateTime()) - r.Expires) > 0.5 / 86400.0);
    const QString grid = GridText();
    SetFlag(valFields, grid != (Mode == mdEdit ? Lf(r.Addit) : Lf(r.Addit)));
    SetFlag(imgIcon, NewIcon != r.Icon);
    // While detached, the history flag keeps the value it last had before AddHistoryLine took over
    // the memo.
    if (!FHistoryDetached) SetFlag(memHistory, Lf(memHistory->toPlainText()) != Lf(sHistory));
    CheckChanges();
}

void TFormRecord::LaunchChanged(TLaunch AKind) {
    // Picks the edit that stands for this launch kind, so its flag can be set.
    QObject* edit = AKind == lnSsh ? static_cast<QObject*>(edtSSH)
                    : AKind == lnPrg ? static_cast<QObject*>(edtProgram)
                                     : static_cast<QObject*>(edtFolder);
    const TPending old = RecLaunch(AKind);
    const TPending& now = FNew[AKind];
    // All four parts count, so a change made only to the login or password in the field dialog
    // still flags the edit. During loading the flag is left alone, but the caption is still
    // refreshed.
    if (!FLoading)
        SetFlag(edit, now.Value != old.Value || now.Params != old.Params || now.Login != old.Login ||
                          now.Pass != old.Pass);
    CheckChanges();
}

void TFormRecord::CheckChanges() {
    // sCaption is the title that LoadLanguage chose. Only edit mode shows the mark, for example
    // "Edit Record (Changed)"; new records keep their plain title.
    QString caption = sCaption;
    if (Mode == mdEdit && RecChanged()) caption += QStringLiteral(" (") + sChanged + QLatin1Char(')');
    setWindowTitle(caption);
}

// The grid's lines "name=value". In edit mode no line break after the last line, and a single empty row is
// nothing; in the other modes every line ends with one.
QString TFormRecord::GridText() const {
    // A missing item reads as empty. For example, rows (a,1) and (b, empty) give "a=1\nb=" in edit
    // mode and "a=1\nb=\n" in the other modes.
    QStringList lines;
    for (int row = 0; row < valFields->rowCount(); ++row) {
        const QTableWidgetItem* k = valFields->item(row, 0);
        const QTableWidgetItem* v = valFields->item(row, 1);
        lines << (k ? k->text() : QString()) + QLatin1Char('=') + (v ? v->text() : QString());
    }
    if (Mode == mdEdit) {
        const QString text = lines.join(QLatin1Char('\n'));
        // A grid of one empty row gives "=", which counts as no fields, the same as an empty grid.
        return text == QStringLiteral("=") ? QString() : text;
    }
    QString text;
    for (const QString& line : lines)
        text += line + QLatin1Char('\n');
    return text == QStringLiteral("=\n") ? QString() : text;
}

void TFormRecord::SetGridText(const QString& AText) {
    // Blocks itemChanged while the rows are built, so UpdateFlags does not run part way through.
    const QSignalBlocker block(valFields);
    valFields->setRowCount(0);
    const QStringList lines = Lf(AText).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        // Only a trailing empty piece is dropped, the one left by a final line break; empty lines
        // inside the text become empty rows.
        if (line.isEmpty() && i == lines.size() - 1) break;
        // The line is split at its first "=", so "a=b=c" gives the name "a" and the value "b=c"; a
        // line with no "=" becomes a name with an empty value.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const int row = valFields->rowCount();
        valFields->insertRow(row);
        valFields->setItem(row, 0, new QTableWidgetItem(eq < 0 ? line : line.left(eq)));
        valFields->setItem(row, 1, new QTableWidgetItem(eq < 0 ? QString() : line.mid(eq + 1)));
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// Opening

void TFormRecord::showEvent(QShowEvent* AEvent) {
    QDialog::showEvent(AEvent);
    // Each later show returns here, so the controls are loaded only once and the user's edits are
    // never overwritten.
    if (FShown) return;
    FShown = true;
    try {
        LoadSettings();
    } catch (const std::exception& e) {
        // A failure while loading is logged, and the dialog stays open with whatever was filled
        // in.
        AddLog(QStringLiteral("Record editor: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
    }
    // Only new records and folders get the focus on the name, and only if the name can be typed.
    if (Mode != mdEdit && edtName->isEnabled() && !edtName->isReadOnly()) edtName->setFocus();
}

void TFormRecord::LoadSettings() {
    Edited = false;
    Saved = false;
    // Set before any setText, so none of the signal handlers work out flags halfway through
    // loading.
    FLoading = true;
    const QString settings = PrgUSetPath + PrgSetIni;
    // The saved size is read within 0 to 32767, falling back to the current size, and is raised to
    // the minimum size if smaller.
    const int h = TIni::Read(settings, IniRecord, QStringLiteral("Height"), height(), 0, 32767);
    const int w = TIni::Read(settings, IniRecord, QStringLiteral("Width"), width(), 0, 32767);
    resize(std::max(w, minimumWidth()), std::max(h, minimumHeight()));
    FCustom1Hide = TIni::Read(settings, IniOptions, QStringLiteral("Custom1Hide"), false);
    FCustom2Hide = TIni::Read(settings, IniOptions, QStringLiteral("Custom2Hide"), false);
    ApplyMasks();
    // The image shown; 0 is the default image for the record's flags.
    NewIcon = Rec->Icon;
    valFields->setRowCount(0);

    TRec& r = *Rec;
    // A new folder gets only the folder flag before the root and folder checks below read F.
    if (Mode == mdNewFolder) r.F = recFolder;
    const bool root = IsRoot();
    const QString mainComputer = FormMain ? FormMain->Computer : QString();
    // The root counts as local when the main window's computer name matches this machine's,
    // ignoring case.
    const bool localRoot = root && mainComputer.compare(ComputerName(), Qt::CaseInsensitive) == 0;
    if (Mode == mdEdit) {
        if (!root) {
            edtName->setText(r.Name);
        } else {
            // The root shows a fixed name that cannot be edited, and its flag is cleared.
            edtName->setText(localRoot ? QStringLiteral("Security Admin") : QStringLiteral("/"));
            edtName->setReadOnly(true);
            SetFlag(edtName, false);
        }
        edtLogin->setText(r.Login);
        SetPassword(r.Password);
        edtUrl->setText(r.Url);
        edtCustom1->setText(r.Custom1);
        edtCustom2->setText(r.Custom2);
        memCustom3->setPlainText(r.Custom3);
        memComment->setPlainText(r.Comment);
        memHistory->clear();
        sHistory.clear();
        // History is asked for only when the record's flags say it has one; otherwise the memo
        // starts empty.
        if (r.F & recHistory) {
            QString history;
            if (FormMain && FormMain->Msg(msgHistory, r.Id, 0x2000, QString(), history) == msgOk) {
                sHistory = history;
                memHistory->setPlainText(history);
            } else {
                // Writing back would replace the server's whole history with this dialog's lines.
                FHistoryFailed = true;
                memHistory->setReadOnly(true);
            }
        }
        TFormMain::FillFilesList(lvFiles, r.Att);
        // Every row loaded from the record is marked as coming from the server, so Delete marks it
        // instead of removing it.
        for (int i = 0; i < lvFiles->topLevelItemCount(); ++i)
            lvFiles->topLevelItem(i)->setData(0, RoleOrigin, OriginServer);
        edtSSH->setText(r.Ssh);
        edtProgram->setText(r.Prg);
        edtFolder->setText(r.Fld);
        // FNew starts equal to the record, so LaunchChanged finds no difference until the user
        // edits something.
        for (TLaunch k : {lnSsh, lnPrg, lnFld})
            FNew[k] = RecLaunch(k);
        SetGridText(r.Addit);
        // This round trip stores the record's fields text in GridText's form. In edit mode "a=1\n"
        // becomes "a=1", so an untouched grid compares equal in UpdateFlags.
        r.Addit = GridText();
        // The name can be changed only when the record's security has the owner bit.
        edtName->setEnabled((r.Sec & secOwner) != 0);
        if (!(r.F & recDeleted)) {
            // Deleted records get no lock request. Otherwise Edited is set even if the server
            // refuses, while FLocked is set only on msgOk, and Unlock reads FLocked.
            r.F2 |= 1;
            Edited = true;
            FLocked = FormMain && FormMain->Msg(msgRecSet, r.Id, 1, r.ToJson({TRF::F2}), nullptr) == msgOk;
            // Refused: another user holds the lock; the caller asked already, so go on without it.
        }
    }

    const bool showEdited = FormMain ? FormMain->ShowEdited() : true;
    const bool showCreated = FormMain ? FormMain->ShowCreated() : true;
    chkCreated->setChecked(showCreated);
    // Zero dates are shown as now. The expiry date falls back to the day part of Edited, so the
    // editor does not start at the zero date.
    if (r.Created == 0) r.Created = Now();
    lblCreated->setText(DateTimeToStr(r.Created) + (r.Creator.isEmpty() ? QString() : QStringLiteral(" - ") + r.Creator));
    chkEdited->setChecked(showEdited);
    if (r.Edited == 0) r.Edited = Now();
    lblEdited->setText(DateTimeToStr(r.Edited) + (r.Editor.isEmpty() ? QString() : QStringLiteral(" - ") + r.Editor));
    chkExpires->setChecked((r.F & recExpires) != 0);
    dtExpires->setEnabled(chkExpires->isChecked());
    if (r.Expires == 0) r.Expires = DateOf(r.Edited);
    dtExpires->setDateTime(DateTimeToQDateTime(r.Expires));

    const bool folder = (r.F & recFolder) != 0 || root;
    SetFoldersLayout(folder, root);
    if (folder) {
        // The login and password rows come back only for the local root that is not opened as a
        // new folder, and only when the domain is "*" or the login is empty.
        const bool loginRows = root && localRoot && Mode != mdNewFolder &&
                               (FormMain && (FormMain->Domain == QStringLiteral("*") || edtLogin->text().isEmpty()));
        // This must follow SetFoldersLayout, which hid these rows for every folder.
        pnlLogin->setVisible(loginRows);
        pnlPassword->setVisible(loginRows);
    }
    if (root) {
        pnlExpires->setVisible(false);
        pnlIcon->setVisible(false);
    }

    LoadLanguage();
    // Taken after LoadLanguage has set the title; CheckChanges adds the changed mark to this base.
    sCaption = windowTitle();

    if (Mode == mdEdit && FormMain && FormMain->Tabs) {
        const int tab = FormMain->Tabs->currentIndex();
        // Tab 0 opens Main, tab 1 opens Additional, and any other tab opens Files.
        pgRecord->setCurrentWidget(tab == 0 ? tabMain : tab == 1 ? tabAdditional : tabFiles);
    } else {
        pgRecord->setCurrentWidget(tabMain);
    }
    SetIconImage(TFormMain::GetIconIndex(0, r.F, static_cast<uint16_t>(r.Icon)));
    // Cleared before UpdateFlags, which would otherwise return at once and leave every flag unset.
    FLoading = false;
    UpdateStrength();
    UpdateFlags();
}

void TFormRecord::SetFoldersLayout(bool AFolder, bool ARoot) {
    // The six rows that hold record data are hidden for folders. LoadSettings may show the login
    // and password rows again afterwards, so this call must come first.
    const bool record = !AFolder;
    for (QWidget* w : {pnlLogin, pnlPassword, pnlUrl, pnlCustom1, pnlCustom2, pnlLaunch})
        w->setVisible(record);
    Q_UNUSED(ARoot);
}

void TFormRecord::ApplyMasks() {
    // The show button reveals all three fields. A custom field is masked only when its hide option
    // is set and the button is off.
    const bool shown = btnShowPassword->isChecked();
    edtPassword->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    edtCustom1->setEchoMode(shown || !FCustom1Hide ? QLineEdit::Normal : QLineEdit::Password);
    edtCustom2->setEchoMode(shown || !FCustom2Hide ? QLineEdit::Normal : QLineEdit::Password);
}

void TFormRecord::SetIconImage(int AImage) {
    const QList<QImage>& images = Images48();
    // An index outside the image list shows no picture, but the index is still kept in the
    // property.
    imgIcon->setPixmap(AImage >= 0 && AImage < images.size() ? QPixmap::fromImage(images.at(AImage)) : QPixmap());
    imgIcon->setProperty("ImageIndex", AImage);
}

void TFormRecord::LoadLanguage() {
    switch (Mode) {
    case mdNewRecord:
        setWindowTitle(Rl(QStringLiteral("sNewRecord"), QStringLiteral("New Record")));
        break;
    case mdNewFolder:
        setWindowTitle(Rl(QStringLiteral("sNewFolder"), QStringLiteral("New Folder")));
        break;
    case mdEdit:
        // A record with Id 0 takes the folder title even when it is not a folder.
        setWindowTitle(Rec->Id != 0 && !(Rec->F & recFolder) ? Rl(QStringLiteral("sEditRecord"), QStringLiteral("Edit Record"))
                                                              : Rl(QStringLiteral("sEditFolder"), QStringLiteral("Edit Folder")));
        break;
    default:
        break;
    }
    const QString colon = QStringLiteral(":  ");
    lblName->setText(Rl(QStringLiteral("sName"), QStringLiteral("Name")) + colon);
    lblLogin->setText(Rl(QStringLiteral("sLogin"), QStringLiteral("Login")) + colon);
    lblPassword->setText(TLng::Get(QStringLiteral("Password"), QStringLiteral("sPassword"), QStringLiteral("Password")) + colon);
    lblUrl->setText(Rl(QStringLiteral("sUrl"), QStringLiteral("Url")) + colon);
    chkEdited->setText(Rl(QStringLiteral("sEdited"), QStringLiteral("Edited")) + colon);
    chkCreated->setText(Rl(QStringLiteral("sCreated"), QStringLiteral("Created")) + colon);
    chkExpires->setText(Rl(QStringLiteral("sExpires"), QStringLiteral("Expires")) + colon);
    lblComment->setText(Rl(QStringLiteral("sComment"), QStringLiteral("Comment")) + colon);
    lblSSH->setText(Rl(QStringLiteral("sSSH"), QStringLiteral("SSH")) + colon);
    lblProgram->setText(Rl(QStringLiteral("sProgram"), QStringLiteral("Program")) + colon);
    lblFolder->setText(Rl(QStringLiteral("sFolder"), QStringLiteral("Folder")) + colon);
    lblImage->setText(Gl(QStringLiteral("sImage"), QStringLiteral("Image")) + colon);
    // The custom field captions are copied from the main window, so both windows show the same
    // names.
    if (FormMain && FormMain->lblCustom1) {
        lblCustom1->setText(FormMain->lblCustom1->text());
        lblCustom2->setText(FormMain->lblCustom2->text());
        lblCustom3->setText(FormMain->lblCustom3->text());
    }
    // Folders and the root reuse the third custom field as a description.
    if ((Rec->F & recFolder) || IsRoot())
        lblCustom3->setText(Rl(QStringLiteral("sDescription"), QStringLiteral("Description")) + colon);
    const QString copy = Rl(QStringLiteral("sCopyToClipboard"), QStringLiteral("Copy to Clipboard"));
    for (QWidget* b : {btnCopyName, btnCopyLogin, btnCopyPassword, btnCopyUrl})
        b->setToolTip(copy);
    btnShowPassword->setToolTip(
        TLng::Get(QStringLiteral("Password"), QStringLiteral("sShowPassword"), QStringLiteral("Show Password")));
    btnPassword->setToolTip(
        TLng::Get(QStringLiteral("Password"), QStringLiteral("sGenerateNew"), QStringLiteral("Generate new password")));
    pgRecord->setTabText(pgRecord->indexOf(tabMain), Rl(QStringLiteral("sMain"), QStringLiteral("Main")));
    pgRecord->setTabText(pgRecord->indexOf(tabAdditional), Rl(QStringLiteral("sAdditional"), QStringLiteral("Additional")));
    pgRecord->setTabText(pgRecord->indexOf(tabHistory), Rl(QStringLiteral("sHistory"), QStringLiteral("History")));
    pgRecord->setTabText(pgRecord->indexOf(tabFiles), Rl(QStringLiteral("sFiles"), QStringLiteral("Files")));
    valFields->setHorizontalHeaderLabels(
        {Rl(QStringLiteral("sField"), QStringLiteral("Field")), Rl(QStringLiteral("sValue"), QStringLiteral("Value"))});
    lvFiles->setHeaderLabels({Rl(QStringLiteral("sFile"), QStringLiteral("File")),
                              Rl(QStringLiteral("sCreated"), QStringLiteral("Created")),
                              Rl(QStringLiteral("sSize"), QStringLiteral("Size"))});
    btnIconChange->setText(Gl(QStringLiteral("sChange"), QStringLiteral("Change")) + QStringLiteral("..."));
    btnIconRestore->setText(Gl(QStringLiteral("sRestore"), QStringLiteral("Restore")));
    btnAddFile->setText(Gl(QStringLiteral("sAdd"), QStringLiteral("Add")) + QStringLiteral("..."));
    btnDeleteFile->setText(Gl(QStringLiteral("sDelete"), QStringLiteral("Delete")));
    btnOK->setText(Gl(QStringLiteral("sOK"), QStringLiteral("OK")));
    btnCancel->setText(Gl(QStringLiteral("sCancel"), QStringLiteral("Cancel")));
    sChanged = Rl(QStringLiteral("sChanged"), QStringLiteral("Changed"));
    // The "[Delete] " prefix put on marked file rows; SendFiles cuts exactly this many characters
    // off the caption when the stored name is missing.
    sDelete = QStringLiteral("[") + Gl(QStringLiteral("sDelete"), QStringLiteral("Delete")) + QStringLiteral("] ");

    // Label columns as wide as their widest caption.
    int widest = 0;
    // Every label in a column gets the width of its widest caption, so the edits line up in every
    // language.
    QList<QWidget*> labels{lblName, lblLogin, lblPassword, lblUrl, lblCustom1, lblCustom2, lblCustom3, lblComment,
                           chkExpires, chkEdited, chkCreated};
    for (QWidget* l : labels)
        widest = std::max(widest, l->sizeHint().width());
    for (QWidget* l : labels)
        l->setFixedWidth(widest);
    int widestLaunch = 0;
    for (QLabel* l : {lblSSH, lblProgram, lblFolder, lblImage})
        widestLaunch = std::max(widestLaunch, l->sizeHint().width());
    for (QLabel* l : {lblSSH, lblProgram, lblFolder, lblImage})
        l->setFixedWidth(widestLaunch);
    // The file buttons are at least 65 pixels wide, or the text width plus 12 if that is larger.
    int fileButtons = 65;
    for (QPushButton* b : {btnAddFile, btnDeleteFile})
        fileButtons = std::max(fileButtons, b->fontMetrics().horizontalAdvance(b->text()) + 12);
    btnAddFile->setFixedWidth(fileButtons);
    btnDeleteFile->setFixedWidth(fileButtons);
}

// ---------------------------------------------------------------------------------------------------------------------
// Password row

void TFormRecord::SetPassword(const QString& APassword) {
    // Setting the same text again would not fire the textChanged handler, so the strength bar and
    // flags are updated by hand.
    if (edtPassword->text() == APassword) {
        UpdateStrength();
        UpdateFlags();
    } else {
        edtPassword->setText(APassword);
    }
}

void TFormRecord::UpdateStrength() {
    // The strength result gives both the bar's value and its colour.
    const TPassStrength s = GetPassStrength(edtPassword->text());
    trStrength->setValue(s.Progress);
    QPalette p = trStrength->palette();
    p.setColor(QPalette::Highlight, TPassStrengthValueHelper::Color(s.Strength));
    trStrength->setPalette(p);
}

void TFormRecord::btnPasswordClick() {
    // Ctrl-click puts in a default password at once, without opening the generator.
    if (IsCtrlDown()) {
        SetPassword(GenerateDefaultPassword());
        return;
    }
    QString password = edtPassword->text();
    // The generator starts from the current password, and the result is used only when the dialog
    // returns true.
    if (ShowPassGen(this, password)) SetPassword(password);
}

void TFormRecord::btnShowPasswordClick() {
    ApplyMasks();
}

// ---------------------------------------------------------------------------------------------------------------------
// Launch fields and image

void TFormRecord::EditLaunch(TLaunch AKind) {
    // Opens the field dialog on the pending values in FNew, not the record's. A cancelled or
    // unchanged dialog leaves everything as it was.
    const TFieldType type = AKind == lnSsh ? ftSSH : AKind == lnPrg ? ftProgram : ftFolder;
    TPending& p = FNew[AKind];
    TFormField dlg(this, type, p.Value, p.Params, p.Login, p.Pass);
    if (ExecModal(dlg) != QDialog::Accepted || !dlg.IsChanged()) return;
    p = {dlg.FField, dlg.FParams, dlg.FLogin, dlg.FPassword};
    TEdit* edit = AKind == lnSsh ? edtSSH : AKind == lnPrg ? edtProgram : edtFolder;
    // Silent, so the textEdited handler does not overwrite FNew's other three parts; LaunchChanged
    // then sets the flag.
    edit->SetSilentText(p.Value);
    LaunchChanged(AKind);
}

void TFormRecord::btnSSHClick() {
    EditLaunch(lnSsh);
}

void TFormRecord::btnProgramClick() {
    EditLaunch(lnPrg);
}

void TFormRecord::btnFolderClick() {
    EditLaunch(lnFld);
}

int TFormRecord::IconPreselection() const {
    // An own icon already chosen is offered as it is. Otherwise the default image index is moved
    // to the own-icon numbering, and the result may be zero or less.
    if (NewIcon != 0) return static_cast<int>(NewIcon);
    return TFormMain::GetIconIndex(0, Rec->F, 0) - KvnImages::imgOwnIconBase;
}

void TFormRecord::btnIconChangeClick() {
    const int preselected = IconPreselection();
    // A preselection of zero or less opens the chooser with nothing selected.
    uint32_t index = preselected > 0 ? static_cast<uint32_t>(preselected) : 0;
    TFormIcons dlg(this);
    if (dlg.ShowModal(Images48(), KvnImages::imgOwnIconBase + 1, index) != QDialog::Accepted) return;
    // Nothing is stored for no choice, for the same icon, or for the preselected default.
    // UpdateFlags still runs, so the flag follows NewIcon either way.
    if (index != 0 && index != NewIcon && static_cast<int>(index) != preselected) {
        NewIcon = index;
        SetIconImage(static_cast<int>(NewIcon) + KvnImages::imgOwnIconBase);
    }
    UpdateFlags();
}

void TFormRecord::btnIconRestoreClick() {
    // 0 means the default image for the record's flags, so the flag clears again when the record
    // itself had no own icon.
    NewIcon = 0;
    SetIconImage(TFormMain::GetIconIndex(0, Rec->F, 0));
    UpdateFlags();
}

// ---------------------------------------------------------------------------------------------------------------------
// Files

void TFormRecord::btnAddFileClick() {
    // Qt's form of "all files": "*.*" would leave out the names without a dot.
    const QString filter = Rl(QStringLiteral("sFilesAll"), QStringLiteral("All Files")) + QStringLiteral(" (*)");
    // Each chosen path becomes a row whose caption is the full path, with empty date and size.
    // SendFiles reads the file from that caption.
    const QStringList files = ChooseOpenFiles(this, QString(), QString(), filter);
    for (const QString& f : files) {
        auto* row = new QTreeWidgetItem(lvFiles, {f, QString(), QString()});
        row->setToolTip(0, f);
        row->setData(0, RoleOrigin, OriginLocal);
    }
    // A cancelled file dialog returns no paths, so the flag and caption stay as they were.
    if (!files.isEmpty()) {
        SetFlag(lvFiles, true);
        CheckChanges();
    }
}

void TFormRecord::btnDeleteFileClick() {
    QTreeWidgetItem* row = lvFiles->currentItem();
    if (!row) return;
    // The row's origin decides: a file added here is only taken off the list, a server file is marked.
    if (row->data(0, RoleOrigin).toInt() == OriginLocal) {
        // Deleting the item also takes it out of the tree.
        delete row;
    } else if (!row->data(0, RoleMarked).toBool()) {
        row->setData(0, RoleMarked, true);
        row->setText(0, sDelete + row->text(0));
    }
    SetFlag(lvFiles, true);
    // Disabled until the selection changes, so the same row cannot be pressed twice.
    btnDeleteFile->setEnabled(false);
    CheckChanges();
}

void TFormRecord::lvFilesSelectItem() {
    const QTreeWidgetItem* row = lvFiles->currentItem();
    // Enabled only for a selected row that is not already marked for deletion.
    btnDeleteFile->setEnabled(row && row->isSelected() && !row->data(0, RoleMarked).toBool());
}

// ---------------------------------------------------------------------------------------------------------------------
// OK and Cancel

void TFormRecord::FormToRec(TRec& ARec) const {
    // The root keeps its stored name. Memos, fields and icon are copied only when flagged, while
    // the launch values always come from FNew.
    if (!IsRoot()) ARec.Name = edtName->text();
    ARec.Login = edtLogin->text();
    ARec.Password = edtPassword->text();
    ARec.Url = edtUrl->text();
    ARec.Custom1 = edtCustom1->text();
    ARec.Custom2 = edtCustom2->text();
    // An untouched memo keeps the record's own text (line breaks as the server sent them).
    if (Flag(memCustom3)) ARec.Custom3 = memCustom3->toPlainText();
    if (Flag(memComment)) ARec.Comment = memComment->toPlainText();
    if (chkExpires->isChecked()) {
        ARec.F |= recExpires;
        ARec.Expires = QDateTimeToDateTime(dtExpires->dateTime());
    } else {
        ARec.F &= ~recExpires;
    }
    ARec.Ssh = FNew[lnSsh].Value;
    ARec.SshParams = FNew[lnSsh].Params;
    ARec.SshLogin = FNew[lnSsh].Login;
    ARec.SshPass = FNew[lnSsh].Pass;
    ARec.Prg = FNew[lnPrg].Value;
    ARec.PrgParams = FNew[lnPrg].Params;
    ARec.PrgLogin = FNew[lnPrg].Login;
    ARec.PrgPass = FNew[lnPrg].Pass;
    ARec.Fld = FNew[lnFld].Value;
    ARec.FldParams = FNew[lnFld].Params;
    ARec.FldLogin = FNew[lnFld].Login;
    ARec.FldPass = FNew[lnFld].Pass;
    if (Flag(valFields)) ARec.Addit = GridText();
    if (Flag(imgIcon)) ARec.Icon = NewIcon;
}

void TFormRecord::AddHistoryLine(const QString& ACaption, const QString& AOldValue) {
    // An empty old value writes no line, so filling in a field that was empty leaves no history
    // entry.
    if (AOldValue.isEmpty()) return;
    // For example, the label "Login:  " with old value "x" gives the prefix, then Login: "x", then
    // a space and the suffix.
    const QString line = FPrefix + Trimmed(ACaption) + QStringLiteral(": \"") + AOldValue + QStringLiteral("\" ") + FSuffix;
    // Set before setPlainText, so the memo's textChanged handler returns without touching the
    // history flag.
    FHistoryDetached = true;
    QString text = memHistory->toPlainText();
    // The newest line goes on top.
    memHistory->setPlainText(text.isEmpty() ? line : line + QLatin1Char('\n') + text);
    FHistoryChanged = true;
}

bool TFormRecord::SendFiles(QStringList& AProblems) {
    // When the file list is not flagged, no files are sent.
    if (!Flag(lvFiles)) return true;
    for (int i = 0; i < lvFiles->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = lvFiles->topLevelItem(i);
        if (row->data(0, RoleOrigin).toInt() == OriginLocal) {
            const QString path = row->text(0);
            const QString name = QFileInfo(path).fileName();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                AProblems << name + QStringLiteral(": ") + file.errorString();
                continue;
            }
            const qint64 size = file.size();
            // Files larger than 0xFFFFFFFF bytes are refused before reading.
            if (size > 0xFFFFFFFFLL) {
                AProblems << name + QStringLiteral(": ") + Rl(QStringLiteral("sFileTooLarge"), QStringLiteral("file too large"));
                continue;
            }
            TMemoryStream data;
            const QByteArray bytes = file.readAll();
            // A short read or a read error skips the file; each failed file is listed and the loop
            // goes on with the next row.
            if (bytes.size() != size || file.error() != QFileDevice::NoError) {
                AProblems << name + QStringLiteral(": ") + file.errorString();
                continue;
            }
            data.WriteBuffer(bytes.constData(), bytes.size());
            data.SetPosition(0);
            const QString params = SO()->SAdd(QStringLiteral("Name"), name).ToJson();
            // In new mode Rec already holds the server's reply here, so files go to the record
            // just created.
            if (FormMain->Msg(msgFile, Rec->Id, 0x1000, params, &data, static_cast<TStream*>(nullptr)) != msgOk) {
                AProblems << name;
                continue;
            }
            AddHistoryLine(Rl(QStringLiteral("sAddFile"), QStringLiteral("Add File")), name);
        } else if (row->data(0, RoleMarked).toBool()) {
            QString name;
            try {
                // The stored name comes from the "N" key of the JSON kept in the row's UserRole.
                // If it is missing or cannot be parsed, the name comes from the caption without
                // the prefix.
                name = SO(row->data(0, Qt::UserRole).toString())->SGet(QStringLiteral("N"));
            } catch (const std::exception&) {
                name.clear();
            }
            if (name.isEmpty()) name = row->text(0).mid(sDelete.size());
            const QString params = SO()->SAdd(QStringLiteral("Name"), name).ToJson();
            if (FormMain->Msg(msgFile, Rec->Id, 0x8000, params, static_cast<TStream*>(nullptr)) != msgOk) {
                AProblems << name;
                continue;
            }
            AddHistoryLine(Rl(QStringLiteral("sDeleteFile"), QStringLiteral("Delete File")), name);
        }
    }
    // True only when the list is empty, which counts problems that were already in it on entry.
    return AProblems.isEmpty();
}

void TFormRecord::Unlock() {
    // Deleted records and a dialog with no main window send nothing.
    if (!FormMain || (Rec->F & recDeleted)) return;
    // Only a lock this dialog holds: one it was granted or a record it created.
    if (!FLocked && !FCreated) return;
    // Clears bit 0 of F2, the bit LoadSettings and the create path set.
    Rec->F2 &= ~1u;
    QString reply;
    // A non-empty reply replaces Rec's fields; a reply that cannot be parsed is only logged.
    if (FormMain->Msg(msgRecSet, Rec->Id, 0x10001, Rec->ToJson({TRF::F2}), reply) == msgOk && !reply.isEmpty()) {
        try {
            Rec->Assign(reply);
        } catch (const std::exception& e) {
            AddLog(QStringLiteral("Record editor: unlock reply: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
        }
    }
    // Both are cleared, so a second call, from the destructor or reject, sends nothing.
    FLocked = false;
    FCreated = false;
}

void TFormRecord::btnOKClick() {
    // A deleted record is never sent. The dialog closes after the warning.
    if (Rec->F & recDeleted) {
        ShowMsg(Rl(QStringLiteral("sCantEditDeleted"), QStringLiteral("You can not edit the deleted records!")) +
                    QLatin1Char('\n') + Rl(QStringLiteral("sNotSaved"), QStringLiteral("Record not saved!")),
                MB_ICONWARNING);
        accept();
        return;
    }
    // Without the main window nothing can be sent, and the dialog stays open.
    if (!FormMain) return;
    QStringList problems;
    // With no flagged control, or in the open or empty mode, OK only unlocks, stores the view
    // options and closes.
    if (RecChanged() && (Mode == mdNewRecord || Mode == mdNewFolder || Mode == mdEdit)) {
        // Work on a copy: a refused save leaves the record and the history as they were, for a second OK.
        TRec work;
        work.Assign(*Rec, false);
        work.Edited = Now();
        work.Editor = FormMain->Domain + QLatin1Char('\\') + FormMain->Login;
        const QString historyBefore = memHistory->toPlainText();
        const bool detachedBefore = FHistoryDetached;
        const bool changedBefore = FHistoryChanged;
        // Only the user's own edits to the history memo count at first; AddHistoryLine sets this
        // later for generated lines.
        FHistoryChanged = Flag(memHistory) == 1;
        auto undoHistory = [&] {
            // Blocked, so putting the old text back does not run UpdateFlags while
            // FHistoryDetached still holds its new value.
            const QSignalBlocker block(memHistory);
            memHistory->setPlainText(historyBefore);
            FHistoryDetached = detachedBefore;
            FHistoryChanged = changedBefore;
        };
        if (Mode == mdEdit) {
            // Each history line carries the save time and the editor, both taken from the copy.
            FPrefix = DateTimeToStr(work.Edited) + QStringLiteral(": ");
            FSuffix = QStringLiteral(" - ") + work.Editor;
            const TRec& old = *Rec;
            const struct {
                QObject* Control;
                QString Caption;
                QString Old;
            } lines[] = {
                {edtName, lblName->text(), old.Name},
                {edtLogin, lblLogin->text(), old.Login},
                {edtPassword, lblPassword->text(), old.Password},
                {edtUrl, lblUrl->text(), old.Url},
                {edtCustom1, lblCustom1->text(), old.Custom1},
                {edtCustom2, lblCustom2->text(), old.Custom2},
                {memCustom3, lblCustom3->text(), old.Custom3},
                {memComment, lblComment->text(), old.Comment},
                {chkExpires, chkExpires->text(), (old.F & recExpires) ? QStringLiteral("True") : QStringLiteral("False")},
                {edtSSH, lblSSH->text(), old.Ssh},
                {edtProgram, lblProgram->text(), old.Prg},
                {edtFolder, lblFolder->text(), old.Fld},
                {memHistory, pgRecord->tabText(pgRecord->indexOf(tabHistory)), sChanged},
            };
            for (const auto& l : lines)
                if (Flag(l.Control)) AddHistoryLine(l.Caption, l.Old);
            FormToRec(work);
            // The copy is sent with all fields. A refusal undoes the history lines and keeps the
            // dialog open for another try.
            if (FormMain->Msg(msgRecSet, work.Id, 0, work.ToJson(RecFieldsAll), nullptr) != msgOk) {
                undoHistory();
                ShowMsg(Rl(QStringLiteral("sNotSaved"), QStringLiteral("Record not saved!")), MB_ICONERROR);
                return;
            }
            // Rec takes the saved values only after the server accepted them.
            Rec->Assign(work, false);
        } else {
            FPrefix.clear();
            FSuffix.clear();
            // A new record starts from the name and parent given here, with the creator set to the
            // editor and Id 0, so the server gives it an id. F2 = 1 makes the new record start
            // locked.
            work.Name = edtName->text();
            work.Creator = work.Editor;
            work.Id = 0;
            work.F = Mode == mdNewFolder ? recFolder : 0;
            work.F2 = 1;
            work.Parent = ParentId;
            FormToRec(work);
            QString reply;
            bool created = FormMain->Msg(msgRec, 0, 0x1000, work.ToJson(RecFieldsAll), reply) == msgOk;
            TRec made;
            if (created) {
                try {
                    made.Assign(reply);
                } catch (const std::exception&) {
                    created = false;
                }
                // A reply that cannot be parsed, or one without an id, counts as a failed create.
                created = created && made.Id != 0;
            }
            if (!created) {
                undoHistory();
                ShowMsg(Rl(QStringLiteral("sNotSaved"), QStringLiteral("Record not saved!")), MB_ICONERROR);
                return;
            }
            Rec->Assign(work, false);
            // Rec takes the form values first, then the server's reply on top, so the id and
            // server-set fields win.
            Rec->Assign(reply);
            // Lets Unlock clear the lock flag that the record was created with.
            FCreated = true;
        }
        // The result is not checked here; failures are collected in problems and shown at the end.
        SendFiles(problems);
        // A history that could not be loaded is never sent, so the server's history is not
        // replaced by a partial one.
        if (FHistoryChanged && !FHistoryFailed) {
            QStringList out = memHistory->toPlainText().split(QLatin1Char('\n'));
            for (QString& l : out)
                l = l.trimmed();
            // Lines are trimmed and trailing empty lines dropped, so "a \n\n" is sent as "a".
            while (!out.isEmpty() && out.last().isEmpty())
                out.removeLast();
            if (FormMain->Msg(msgHistory, Rec->Id, 0x4000, QString(), out.join(QLatin1Char('\n')),
                              static_cast<TStream*>(nullptr)) != msgOk)
                problems << pgRecord->tabText(pgRecord->indexOf(tabHistory));
        }
    }
    // Runs for every path that gets this far, including when nothing changed.
    Unlock();
    // Tells the destructor that unlocking is already done.
    Saved = true;
    const QString settings = PrgUSetPath + PrgSetIni;
    // The Edited and Created checkboxes are saved to the settings and passed to the main window,
    // whether or not the record changed.
    TIni::Write(settings, IniClient, QStringLiteral("ShowEdited"), chkEdited->isChecked());
    TIni::Write(settings, IniClient, QStringLiteral("ShowCreated"), chkCreated->isChecked());
    FormMain->SetShowEdited(chkEdited->isChecked());
    FormMain->SetShowCreated(chkCreated->isChecked());
    // Partial failures are shown, but the dialog still closes because the record itself was saved.
    if (!problems.isEmpty())
        ShowMsg(Rl(QStringLiteral("sNotAllSaved"), QStringLiteral("These changes could not be saved:")) +
                    QLatin1Char('\n') + problems.join(QLatin1Char('\n')),
                MB_ICONWARNING);
    accept();
}

void TFormRecord::btnCancelClick() {
    // Only edit mode took a lock; Unlock itself also checks FLocked and FCreated.
    if (Mode == mdEdit) Unlock();
    Saved = true;
}

void TFormRecord::reject() {
    // Esc and the window's close button come through here, so they unlock just like Cancel.
    btnCancelClick();
    QDialog::reject();
}

void TFormRecord::SaveViewSettings() {
    // An editor the user never saw (a locked record answered No) has no size of the user's to keep.
    if (!FShown || PrgUSetPath.isEmpty()) return;
    const QString settings = PrgUSetPath + PrgSetIni;
    TIni::Write(settings, IniRecord, QStringLiteral("Width"), width());
    TIni::Write(settings, IniRecord, QStringLiteral("Height"), height());
}

// ---------------------------------------------------------------------------------------------------------------------
// Layout

void TFormRecord::resizeEvent(QResizeEvent* AEvent) {
    QDialog::resizeEvent(AEvent);
    // The layouts keep the Custom 3 and Comment labels level with their memos.
}

void TFormRecord::keyReleaseEvent(QKeyEvent* AEvent) {
    QDialog::keyReleaseEvent(AEvent);
    // Only the release of Alt does anything here.
    if (AEvent->key() != Qt::Key_Alt) return;
    raise();
    activateWindow();
    // Redraw the controls whose mnemonics the release of Alt changes.
    for (QWidget* w : std::initializer_list<QWidget*>{chkEdited, chkCreated, btnOK, btnCancel})
        w->update();
    // The expiry box is repainted only when it is shown; it is hidden for the root.
    if (chkExpires->isVisible()) chkExpires->update();
}
