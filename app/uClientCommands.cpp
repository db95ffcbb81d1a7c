// The main window's own commands: delete, erase and restore, star and convert, duplicate, refresh,
// the option toggles and the Options menu, the help pages, Run Test, the desktop entry, the log pane, the tray and
// exit. The commands that open dialogs come with their dialogs.
#include "app/uClient.h"

#include "app/uInterceptors.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uJson.h"
#include "core/uLogs.h"
#include "core/uTypes.h"
#include "core/uUtils.Str.h"
#include "core/uUtils.Sys.h"
#include "model/uMsg.h"
#include "model/uPrgProcs.h"
#include "model/uPrgTypes.h"

#include <QAction>
#include <QEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

#include <algorithm>

namespace {

// Stores the handler's name on each bound action, so that BoundHandler can later report which
// method a given action runs.
constexpr const char* HandlerProperty = "OnExecute";

constexpr uint32_t subDelete = 0x8000; // mark deleted
constexpr uint32_t subErase = 0x10;    // erase for good
constexpr uint32_t subRestore = 0x20;  // restore a deleted one
constexpr uint32_t subRestoreErased = 0x40;
constexpr uint32_t subSeveral = 8;         // the text holds the other ids as a JSON array
constexpr uint32_t subCheckFolder = 4;     // may the whole folder go?
constexpr uint32_t subDuplicate = 0x20001; // a copy with its permissions into the folder named by "I"

// Writes to the log only while Dbg is set; errors that this file logs through it leave no trace
// otherwise.
void Log(const QString& AText, TLogTypes ATypes) {
    if (Dbg) AddLog(AText, ATypes);
}

// Looks up the translated text for AKey in ASection and falls back to the built-in English default
// when no translation is found.
QString Text(const QString& ASection, const char* AKey, const char* ADefault) {
    return TLng::Get(ASection, QLatin1String(AKey), QString::fromUtf8(ADefault));
}

QString AreYouSure() {
    return Text(IniGlobal, "sAreYouSure", "Are you sure?");
}

QString DontHaveAccess() {
    return Text(IniGlobal, "sDontHaveAccess", "You don't have access to some records!");
}

QString SkipRecords() {
    return Text(IniGlobal, "sSkipRecords", "Skip such records and continue?");
}

// Reads the action's data as an int. Any sender that is not an action, or an action with no data,
// gives 0, which actEditDeleteExecute treats as a plain delete.
int TagOf(QObject* ASender) {
    const auto* action = qobject_cast<const QAction*>(ASender);
    return action ? action->data().toInt() : 0;
}

// Runs a function for the mouse presses of one widget.
class TMousePressFilter : public QObject {
public:
    TMousePressFilter(QObject* AParent, std::function<void(Qt::MouseButton)> AOnPress)
        : QObject(AParent), FOnPress(std::move(AOnPress)) {}

protected:
    // Returns what the base class returns rather than true, so the press still reaches the watched
    // widget after FOnPress has run.
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
        if (AEvent->type() == QEvent::MouseButtonPress) FOnPress(static_cast<QMouseEvent*>(AEvent)->button());
        return QObject::eventFilter(AWatched, AEvent);
    }

private:
    std::function<void(Qt::MouseButton)> FOnPress;
};

// Number of lines a log entry takes in the pane (an entry logged with lgMulti holds line breaks).
int LinesOf(const QString& AEntry) {
    // Counts the line breaks plus one. For example, "a\nb" gives 2 and an empty entry gives 1,
    // matching the blocks the entry fills in the pane.
    return static_cast<int>(AEntry.count(QLatin1Char('\n'))) + 1;
}

// Sums the lines of the entries from AFrom up to but not including ATo. An empty range gives 0.
int LinesOf(const QStringList& AEntries, qsizetype AFrom, qsizetype ATo) {
    int n = 0;
    for (qsizetype i = AFrom; i < ATo; ++i)
        n += LinesOf(AEntries[i]);
    return n;
}

} // namespace

// --- binding ---

// Each command is one action for the request engine: after a request that could not reach the server, the
// command sends nothing more.
void TFormMain::BindAction(QAction* AAction, void (TFormMain::*AHandler)(QObject*), const char* AName) {
    // FGuard is the connection's context object, so the lambda stops being called once FGuard is
    // destroyed. The TMsgAction lives for exactly one handler call.
    connect(AAction, &QAction::triggered, FGuard, [this, AAction, AHandler] {
        const TMsgAction action(FEngine);
        (this->*AHandler)(AAction);
    });
    AAction->setProperty(HandlerProperty, QString::fromLatin1(AName));
}

// Same as the overload above, for handlers that take no sender. The lambda does not capture the
// action.
void TFormMain::BindAction(QAction* AAction, void (TFormMain::*AHandler)(), const char* AName) {
    connect(AAction, &QAction::triggered, FGuard, [this, AHandler] {
        const TMsgAction action(FEngine);
        (this->*AHandler)();
    });
    AAction->setProperty(HandlerProperty, QString::fromLatin1(AName));
}

// Returns an empty string for a null action or for an action that was never bound through
// BindAction.
QString TFormMain::BoundHandler(const QAction* AAction) {
    return AAction ? AAction->property(HandlerProperty).toString() : QString();
}

void TFormMain::CreateCommands() {
    BindAction(actFileOpen, &TFormMain::actFileOpenExecute, "actFileOpenExecute");
    BindAction(actFileClose, &TFormMain::actFileCloseExecute, "actFileCloseExecute");
    BindAction(actFileExit, &TFormMain::actFileExitExecute, "actFileExitExecute");
    // All three actions share one handler, which tells them apart by the tag read from each
    // action's data.
    for (QAction* a : {actEditDelete, actEditRestore, actEditRestoreErased})
        BindAction(a, &TFormMain::actEditDeleteExecute, "actEditDeleteExecute");
    BindAction(actEditAsFolder, &TFormMain::actEditAsFolderExecute, "actEditAsFolderExecute");
    BindAction(actEditAsRecord, &TFormMain::actEditAsRecordExecute, "actEditAsRecordExecute");
    BindAction(actEditDuplicate, &TFormMain::actEditDuplicateExecute, "actEditDuplicateExecute");
    BindAction(actViewRefresh, &TFormMain::actViewRefreshExecute, "actViewRefreshExecute");
    BindAction(actOptionsRestoreFolder, &TFormMain::actOptionsRestoreFolderExecute, "actOptionsRestoreFolderExecute");
    BindAction(actOptionsHide, &TFormMain::actOptionsHideExecute, "actOptionsHideExecute");
    BindAction(actOptionsDeleted, &TFormMain::actOptionsDeletedExecute, "actOptionsDeletedExecute");
    BindAction(actOptionsAdmin, &TFormMain::actOptionsAdminExecute, "actOptionsAdminExecute");
    BindAction(actHelpHelp, &TFormMain::actHelpHelpExecute, "actHelpHelpExecute");
    BindAction(actHelpCheckUpdates, &TFormMain::actHelpCheckUpdatesExecute, "actHelpCheckUpdatesExecute");
    BindAction(mnOptionsDebugMessage, &TFormMain::mnOptionsDebugMessageClick, "mnOptionsDebugMessageClick");
    BindAction(mnOptionsDesktopFile, &TFormMain::mnOptionsDesktopFileClick, "mnOptionsDesktopFileClick");

    // These signals are also tied to FGuard, so they are dropped together with the bound actions.
    connect(imgRecStar, &QToolButton::clicked, FGuard, [this] { imgRecStarClick(); });
    connect(menuOptions, &QMenu::aboutToShow, FGuard, [this] { menuOptionsClick(); });
    connect(btnLogsCopy, &QPushButton::clicked, FGuard, [this] { btnLogsCopyClick(); });
    connect(btnLogsClear, &QPushButton::clicked, FGuard, [this] { btnLogsClearClick(); });
    // The filter is parented to FGuard, which owns it and deletes it together with the guard.
    btnEditSecurity->installEventFilter(
        new TMousePressFilter(FGuard, [this](Qt::MouseButton AButton) { btnEditSecurityMouseDown(AButton); }));
    // The pane only grows at its end: no undo history is kept for it.
    memLogs->setUndoRedoEnabled(false);
}

// Also true when the window is inactive: focusWidget still names the widget that will get focus
// when the window is reactivated.
bool TFormMain::HasFocusOn(const QWidget* AWidget) const {
    return AWidget->hasFocus() || focusWidget() == AWidget;
}

bool TFormMain::TreeShowsSession() const {
    // The root node's kind: 0x1 the root, with 0x100000 while it has no connection.
    const PFolderData d = tvFolders->GetFirst() ? tvFolders->GetNodeData<TFolderData>(tvFolders->GetFirst()) : nullptr;
    // Returns false when the tree is empty, when the root has no data, or when the root is flagged
    // as having no connection.
    return d && (d->Flags & 0x1) && !(d->Flags & 0x100000);
}

// --- File ---

void TFormMain::actFileOpenExecute(QObject* Sender) {
    Q_UNUSED(Sender);
    // Nothing uses the file chosen.
    ChooseOpenFile(this, QString(), QString(), QStringLiteral("REC files (*.rec);;All files (*)"));
}

void TFormMain::actFileCloseExecute(QObject* Sender) {
    Q_UNUSED(Sender);
}

void TFormMain::actFileExitExecute(QObject* Sender) {
    Q_UNUSED(Sender);
    // The tray icon is hidden before closing, so that close is not turned into a move to the tray.
    TrayIcon->hide();
    close();
}

// --- delete, erase and restore ---

void TFormMain::actEditDeleteExecute(QObject* Sender) {
    const int tag = TagOf(Sender);
    // Tag 1 restores. When the folders tree has focus, the selected folder is itself the one being
    // restored, so its parent is the folder that is checked.
    if (tag == 1) {
        // Restoring inside a deleted folder cannot work: the folder comes first.
        PVirtualNode folder = tvFolders->GetFirstSelected();
        if (folder && HasFocusOn(tvFolders)) folder = tvFolders->GetParent(folder);
        const PFolderData d = NodeData(tvFolders, folder);
        if (d && d->Rec && (d->Rec->F & recDeleted)) {
            ShowMsg(Text(IniRecord, "sRestoreParent", "You need to restore the parent folder!"), MB_ICONWARNING);
            return;
        }
    }
    const int selected = tvRecords->SelectedCount();
    if (selected <= 1) {
        // Chooses the sub-code for a single record. A plain delete of a record already marked
        // deleted becomes an erase, so pressing Delete twice removes the record for good.
        uint32_t sub = tag == 1 ? subRestore : tag == 2 ? subRestoreErased : subDelete;
        if (tag == 0 && RecSel.HasRec() && (RecSel.Rec->F & recDeleted)) sub = subErase;
        DeleteCurrent(tag, sub, selected);
    } else {
        DeleteSelected(tag);
    }
}

// Does nothing when no record is selected or when the record's Id is 0.
void TFormMain::DeleteCurrent(int ATag, uint32_t ASubCode, int ASelected) {
    if (!RecSel.HasRec() || RecSel.Rec->Id == 0) return;
    // Requests run the event loop: work on a copy of the record.
    TRec rec;
    rec.Assign(*RecSel.Rec, false);
    // When bit 1 of F2 is set, the ShowEditedDlg dialog is shown instead of the question, and
    // nothing is sent.
    if (rec.F2 & 1) {
        ShowEditedDlg(rec, false);
        return;
    }
    QString question = AreYouSure();
    if (ATag == 0 && ASubCode == subErase)
        question =
            Text(IniRecord, "sNoRestore", "It will be impossible to restore") + QStringLiteral("\n\n") + question;
    // A declined question still refreshes the view.
    if (ShowMsg(question, MB_ICONWARNING | MB_YESNO) != IDYES) {
        actViewRefresh->trigger();
        return;
    }
    if (rec.F & recFolder) {
        // Whether everything inside may go; the server names one item that may not.
        TMemoryStream reply;
        const QString params = SO()->IAdd(QStringLiteral("Sc"), secDelete).IAdd(QStringLiteral("Count"), 1).ToJson();
        // The check asks with secDelete and Count 1 and reads its answer from reply, which is
        // filled only on msgOk.
        const uint32_t checked = Msg(msgRec, rec.Id, subCheckFolder, params, &reply);
        // Without a readable answer nobody knows what inside may go: nothing is changed.
        const auto checkFailed = [] {
            ShowMsg(Text(IniRecord, "sFolderCheckFailed",
                         "The contents of the folder could not be checked. Nothing was changed."),
                    MB_ICONERROR);
        };
        if (checked != msgOk) {
            // A lost connection has had its box from the request engine already.
            if (checked != msgErrRead && checked != msgDisconnect) checkFailed();
            return;
        }
        int32_t mr = 0;
        bool readable = false;
        try {
            reply.SetPosition(0);
            // Reads the reply from its start. A missing MR counts as unreadable, in the same way
            // as a parse error.
            readable = SO(StreamToStr(reply))->IGetIfDef(QStringLiteral("MR"), mr);
        } catch (const std::exception& e) {
            Log(QStringLiteral("actEditDelete: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
        }
        if (!readable) {
            checkFailed();
            return;
        }
        // For MR 10 the reply's "Ph" path is quoted in the question when present. Declining stops
        // before anything is deleted; otherwise the delete goes ahead.
        if (mr == 10) {
            QString line;
            const QString text = StreamToStr(reply);
            if (!text.isEmpty()) {
                try {
                    const QString path = SO(text)->SGet(QStringLiteral("Ph"));
                    if (!path.isEmpty()) line = QLatin1Char('"') + path + QStringLiteral("\"\n");
                } catch (const std::exception& e) {
                    Log(QStringLiteral("actEditDelete: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
                }
            }
            if (ShowMsg(DontHaveAccess() + QLatin1Char('\n') + line + QLatin1Char('\n') + SkipRecords(),
                        MB_ICONWARNING | MB_YESNO) != IDYES)
                return;
        }
    }
    // The single request goes out with no body and no reply stream.
    const uint32_t code = Msg(msgRec, rec.Id, ASubCode, QString(), static_cast<TStream*>(nullptr));
    // After an erase, a single record selected in the list leaves the records tree; otherwise the
    // current item came from the folders tree and its node is removed there.
    if (code == msgOk && ASubCode == subErase) {
        // Erased items are gone at once, whatever the refresh finds.
        if (ASelected == 1)
            tvRecords->DeleteSelectedNodes();
        else
            tvFolders->DeleteSelectedNodes();
    }
    actViewRefresh->trigger();
}

// Runs when more than one record is selected in the records tree.
void TFormMain::DeleteSelected(int ATag) {
    // The selected records in tree order, each with its own deleted flag: live ones are deleted, deleted ones erased
    // (only where erasing is allowed); restoring sends them all alike.
    QList<TRecId> live, deleted, all;
    bool lacking = false;
    for (PVirtualNode n : tvRecords->SelectedNodes()) {
        const PFolderData d = NodeData(tvRecords, n);
        if (!d || !d->Rec) continue;
        all << d->Rec->Id;
        if (d->Rec->F & recDeleted)
            deleted << d->Rec->Id;
        else
            live << d->Rec->Id;
        // One selected record without secDelete is enough to trigger the skip question below,
        // whatever the tag.
        if (!(d->Rec->Sec & secDelete)) lacking = true;
    }
    // When erasing is not allowed, already deleted records are left out of a delete, so they are
    // neither deleted again nor erased.
    if (ATag == 0 && !EraseAllow) deleted.clear();

    QString question = AreYouSure();
    if (ATag == 0 && !deleted.isEmpty())
        question =
            Text(IniRecord, "sNoRestore", "It will be impossible to restore") + QStringLiteral("\n\n") + question;
    if (ShowMsg(question, MB_ICONWARNING | MB_YESNO) != IDYES) {
        actViewRefresh->trigger();
        return;
    }
    // Declining the skip question returns without any refresh, unlike declining the first
    // question.
    if (lacking &&
        ShowMsg(DontHaveAccess() + QStringLiteral("\n\n") + SkipRecords(), MB_ICONWARNING | MB_YESNO) != IDYES)
        return;

    if (ATag == 0) {
        // Live records are deleted before the deleted ones are erased. Nodes are removed only when
        // the erase request returns msgOk.
        SendRecCommand(live, subDelete);
        if (SendRecCommand(deleted, subErase) == msgOk) RemoveRecordNodes(deleted);
    } else {
        SendRecCommand(all, ATag == 1 ? subRestore : subRestoreErased);
    }
    actViewRefresh->trigger();
}

uint32_t TFormMain::SendRecCommand(const QList<TRecId>& AIds, uint32_t ASubCode) {
    // An empty list sends nothing and returns msgErrParams, so DeleteSelected removes no nodes for
    // an empty erase.
    if (AIds.isEmpty()) return msgErrParams;
    if (AIds.size() == 1) return Msg(msgRec, AIds.first(), ASubCode, QString(), static_cast<TStream*>(nullptr));
    const ISuperArrayExt others = SA();
    for (qsizetype i = 1; i < AIds.size(); ++i)
        others->IAdd(AIds[i]);
    // For example, ids {5, 7, 9} with subDelete send one request for 5 with sub-code 0x8008 and
    // the JSON array [7,9] as its text.
    return Msg(msgRec, AIds.first(), ASubCode + subSeveral, others->ToJson(), static_cast<TStream*>(nullptr));
}

// Walks only the top-level siblings of the records tree and removes every node whose record Id is
// in AIds.
void TFormMain::RemoveRecordNodes(const QList<TRecId>& AIds) {
    PVirtualNode n = tvRecords->GetFirst();
    while (n) {
        // The next sibling is taken before DeleteNode, because the current node is gone once it
        // has been deleted.
        PVirtualNode next = tvRecords->GetNextSibling(n);
        const PFolderData d = NodeData(tvRecords, n);
        if (d && d->Rec && AIds.contains(d->Rec->Id)) tvRecords->DeleteNode(n);
        n = next;
    }
}

// --- star and convert ---

void TFormMain::SaveRecordChange(const std::function<void(TRec&)>& AChange) {
    // Needs a selected record with secWrite; otherwise nothing happens and no message is shown.
    if (!RecSel.HasRec() || !(RecSel.Rec->Sec & secWrite)) return;
    TRec rec;
    rec.Assign(*RecSel.Rec, false);
    // Reloads the record from the server, so the change is applied to current data rather than to
    // the cached copy.
    if (!LoadRec(rec.Id, rec)) return;
    // When bit 1 of F2 is set, the change goes ahead only if ShowEditedDlg returns true.
    if ((rec.F2 & 1) && !ShowEditedDlg(rec, true)) return;
    AChange(rec);
    // Sends the whole record with every field, not only the changed flag.
    const uint32_t code = Msg(msgRecSet, rec.Id, 0, rec.ToJson(RecFieldsAll), static_cast<TStream*>(nullptr));
    // A lost connection has had its box from the request engine already.
    if (code != msgOk && code != msgErrRead && code != msgDisconnect)
        ShowMsg(Text(IniRecord, "sNotSaved", "Record not saved!"), MB_ICONERROR);
    actViewRefresh->trigger();
}

void TFormMain::imgRecStarClick() {
    // The XOR toggles the star: clicking twice returns the record to its first state.
    SaveRecordChange([](TRec& ARec) { ARec.F ^= recStarred; });
}

void TFormMain::actEditAsFolderExecute(QObject* Sender) {
    Q_UNUSED(Sender);
    // Setting an already set recAsFolder, or clearing an already clear one in the handler below,
    // still saves the record and refreshes.
    SaveRecordChange([](TRec& ARec) { ARec.F |= recAsFolder; });
}

void TFormMain::actEditAsRecordExecute(QObject* Sender) {
    Q_UNUSED(Sender);
    SaveRecordChange([](TRec& ARec) { ARec.F &= ~recAsFolder; });
}

// --- duplicate ---

void TFormMain::actEditDuplicateExecute(QObject* Sender) {
    Q_UNUSED(Sender);
    // Asks before checking the selection, so the question appears even when there is nothing to
    // duplicate.
    if (ShowMsg(AreYouSure(), MB_ICONWARNING | MB_YESNO) != IDYES) return;
    if (!RecSel.HasRec()) return;
    QList<TRecId> ids;
    // With the details view on and the records list focused, every checked row is copied.
    // Otherwise only the current record is copied.
    if (actViewDetails->isChecked() && HasFocusOn(tvRecords)) {
        for (PVirtualNode n = tvRecords->GetFirst(); n; n = tvRecords->GetNextSibling(n))
            if (tvRecords->CheckState(n) == csCheckedNormal)
                if (const PFolderData d = NodeData(tvRecords, n); d && d->Rec) ids << d->Rec->Id;
    } else {
        ids << RecSel.Rec->Id;
    }
    if (ids.isEmpty()) return;
    // Every copy goes into the current record's parent folder, even when the checked rows came
    // from elsewhere.
    const QString params = SO()->IAdd(QStringLiteral("I"), RecSel.Rec->Parent).ToJson();
    // The result of each request is not checked, so one failed copy does not stop the others.
    for (TRecId id : ids)
        Msg(msgRec, id, subDuplicate, params, static_cast<TStream*>(nullptr));
    actViewRefreshExecute(nullptr);
}

// --- refresh and the option toggles ---

void TFormMain::actViewRefreshExecute(QObject* Sender) {
    Q_UNUSED(Sender);
    // Does nothing while there is no connection, so no cache is cleared offline.
    if (!Connected) return;
    Log(QStringLiteral("actViewRefresh"), {lgClient, lgStart});
    // The selected record and folder ids are saved first, because ClearCache and FoldersUpdate
    // replace the tree nodes.
    TRecId recordId = 0;
    if (const PFolderData d = NodeData(tvRecords, tvRecords->GetFirstSelected()); d && d->Rec) recordId = d->Rec->Id;
    PVirtualNode folder = tvFolders->GetFirstSelected();
    if (!folder) folder = tvFolders->GetFirst();
    const PFolderData folderData = NodeData(tvFolders, folder);
    const bool hadFolder = folderData && folderData->Rec;
    const TRecId folderId = hadFolder ? folderData->Rec->Id : 0;

    ClearCache();
    FoldersUpdate(true, folder, true);

    bool found = false;
    if (recordId != 0) {
        // Finds the saved record again by Id among the new top-level rows, then focuses and
        // selects it, and checks it when the details view is on.
        for (PVirtualNode n = tvRecords->GetFirst(); n; n = tvRecords->GetNextSibling(n)) {
            const PFolderData d = NodeData(tvRecords, n);
            if (!d || !d->Rec || d->Rec->Id != recordId) continue;
            tvRecords->SetFocusedNode(n);
            tvRecords->SetSelected(n, true);
            if (actViewDetails->isChecked()) tvRecords->SetCheckState(n, csCheckedNormal);
            found = true;
            break;
        }
    }
    if (!found) {
        const PFolderData now = NodeData(tvFolders, tvFolders->GetFirstSelected());
        // When the record is gone but the same folder is still selected, the folder's details are
        // shown; otherwise the form is reset and the records list is emptied.
        if (hadFolder && now && now->Rec && now->Rec->Id == folderId) {
            FormSet(nullptr, now);
        } else {
            FormReset(QString());
            tvRecords->Clear();
        }
    }
    Log(QStringLiteral("Done"), {lgClient, lgEnd});
}

void TFormMain::actOptionsRestoreFolderExecute(QObject* Sender) {
    // The check is stored at exit.
    Q_UNUSED(Sender);
}

void TFormMain::actOptionsAdminExecute(QObject* Sender) {
    // Shown when the admin program is installed beside this one; it is not started from here.
    Q_UNUSED(Sender);
}

// The hide option and the deleted option below only refresh; the refresh reads their check state.
void TFormMain::actOptionsHideExecute(QObject* Sender) {
    Q_UNUSED(Sender);
    actViewRefresh->trigger();
}

void TFormMain::actOptionsDeletedExecute(QObject* Sender) {
    Q_UNUSED(Sender);
    actViewRefresh->trigger();
}

// --- Options menu ---

void TFormMain::menuOptionsClick() {
    // Holding Ctrl while opening the menu reveals the desktop entry and the debug switch. The
    // debug switch also stays visible once it is checked.
    const bool ctrl = IsCtrlDown();
    mnOptionsDesktopFile->setVisible(ctrl);
    mnOptionsDebugEnable->setVisible(ctrl || mnOptionsDebugEnable->isChecked());
    // The test message needs the debug switch visible and Shift held at the moment the menu opens.
    mnOptionsDebugMessage->setVisible(mnOptionsDebugEnable->isVisible() && IsShiftDown());
    // Links are followed: a link to a missing file is no admin program.
    actOptionsAdmin->setVisible(!PrgInstPath.isEmpty() &&
                                QFileInfo::exists(PrgInstPath + QStringLiteral("KVNAdmin.exe")));
}

void TFormMain::mnOptionsDebugMessageClick() {
    const QString message = QStringLiteral("Test Message");
    QString answer;
    // Sends a fixed text and shows the server's answer in quotes, whether the request succeeded or
    // failed.
    const uint32_t code = Msg(msgTest, 0, 0, message, answer);
    const QString quoted = QLatin1Char('"') + answer + QLatin1Char('"');
    if (code == msgOk)
        MsgBox(QStringLiteral("Done!\nMessage: \"") + message + QStringLiteral("\"\nAnswer: ") + quoted, message,
               MB_ICONINFORMATION);
    else
        MsgBox(QStringLiteral("Error: ") + quoted, message, MB_ICONERROR);
}

void TFormMain::mnOptionsDesktopFileClick() {
    // Writes the desktop file first and then installs it for the current user.
    CreateDesktopFile(QString());
    InstallDesktop(true);
}

// --- Help ---

QString TFormMain::HelpPage() {
    // Inserts "help/" into the program's web link and expands it to a full address. UpdatePage
    // does the same with "update/" and adds its update part.
    return TLinkStrHelper::Full(TLinkStrHelper::InsertPath(PrgWebLink, QStringLiteral("help/")));
}

QString TFormMain::UpdatePage() {
    return TLinkStrHelper::Update(
        TLinkStrHelper::Full(TLinkStrHelper::InsertPath(PrgWebLink, QStringLiteral("update/"))));
}

void TFormMain::actHelpHelpExecute(QObject* Sender) {
    Q_UNUSED(Sender);
    // A failure to open the page is reported as a failure to start xdg-open.
    if (!TSysFunc::Open(HelpPage())) ShowStartFailed(QStringLiteral("xdg-open"));
}

void TFormMain::actHelpCheckUpdatesExecute(QObject* Sender) {
    Q_UNUSED(Sender);
    if (!TSysFunc::Open(UpdatePage())) ShowStartFailed(QStringLiteral("xdg-open"));
}

// --- log pane ---

void TFormMain::btnLogsCopyClick() {
    // Copies the whole pane to the clipboard; the selection is left covering the whole text.
    memLogs->selectAll();
    memLogs->copy();
}

void TFormMain::btnLogsClearClick() {
    memLogs->clear();
    // FLogLines is cleared with the pane, so the next update writes everything from the start.
    FLogLines.clear();
}

void TFormMain::UpdateLogPane() {
    // Does nothing after termination, when the pane is missing, or while there are no new logs.
    if (FAppTerminated || memLogs == nullptr || !HasLogs()) return;
    // GetLogs may fold the last two entries it was given into one: those are written again with the new ones.
    const qsizetype before = FLogLines.size();
    // For example, with 5 single-line entries before, from is 3 and keptLines is 3, so entries 3
    // and 4 are rewritten with the new ones.
    const qsizetype from = std::max<qsizetype>(0, before - 2);
    const int keptLines = LinesOf(FLogLines, 0, from);
    if (!GetLogs(FLogLines, true)) return;

    QScrollBar* vbar = memLogs->verticalScrollBar();
    QScrollBar* hbar = memLogs->horizontalScrollBar();
    int top = vbar->value();
    const int left = hbar->value();
    QTextDocument* doc = memLogs->document();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    // Rewrites everything when nothing is kept or when the pane holds fewer blocks than expected,
    // for example after it has been cleared.
    if (keptLines == 0 || keptLines > doc->blockCount()) {
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
    } else {
        const QTextBlock last = doc->findBlockByNumber(keptLines - 1);
        // Starts just before the last kept block's separator, so that the separator and everything
        // after it is removed.
        cursor.setPosition(last.position() + last.length() - 1);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.movePosition(QTextCursor::End);
    const bool whole = keptLines == 0 || doc->isEmpty();
    const QStringList fresh = whole ? FLogLines : FLogLines.mid(from);
    // The leading line break joins the new text to the last kept block.
    cursor.insertText((whole ? QString() : QStringLiteral("\n")) + fresh.join(QLatin1Char('\n')));

    // The oldest entries leave a full pane.
    if (FLogLines.size() > LogPaneMaxLines) {
        // Removes the oldest entries and the blocks they fill. The saved top is moved back by the
        // same number of lines, so the view keeps its place.
        const qsizetype drop = FLogLines.size() - LogPaneMaxLines;
        const int dropLines = LinesOf(FLogLines, 0, drop);
        FLogLines.remove(0, drop);
        cursor.setPosition(0);
        cursor.setPosition(doc->findBlockByNumber(dropLines).position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        top = std::max(0, top - dropLines);
    }
    cursor.endEditBlock();

    if (chkScroll != nullptr && chkScroll->isChecked()) {
        // With auto-scroll checked, the pane follows the newest entry.
        vbar->setValue(vbar->maximum());
    } else {
        // The lines in view stay where they were.
        vbar->setValue(top);
        hbar->setValue(left);
    }
}

// --- tray, window state and exit ---

void TFormMain::changeEvent(QEvent* AEvent) {
    QMainWindow::changeEvent(AEvent);
    if (AEvent->type() != QEvent::WindowStateChange) return;
    // Compares the old and new minimised state, so only a change in either direction calls a
    // handler.
    const bool was = (static_cast<QWindowStateChangeEvent*>(AEvent)->oldState() & Qt::WindowMinimized) != 0;
    const bool now = isMinimized();
    if (now && !was)
        ApplicationEventsMinimize();
    else if (!now && was)
        ApplicationEventsRestore();
}

void TFormMain::ApplicationEventsMinimize() {
    // With the tray icon the window leaves the task bar; the icon brings it back.
    if (TrayIcon && TrayIcon->isVisible())
        QMetaObject::invokeMethod(
            FGuard, [this] { hide(); }, Qt::QueuedConnection);
}

void TFormMain::ApplicationEventsRestore() {
    // Back in the normal state, not minimised nor maximised.
    showNormal();
    raise();
    activateWindow();
}

void TFormMain::btnEditSecurityMouseDown(Qt::MouseButton AButton) {
    // Acts only on a right click with Shift, Ctrl and Alt all held.
    if (AButton != Qt::RightButton || !IsShiftDown() || !IsCtrlDown() || !IsAltDown()) return;
    FFolderWidth = 100;
    FRecordsWidth = 100;
    for (QSplitter* s : {splFolders, splRecords}) {
        QList<int> sizes = s->sizes();
        int total = 0;
        for (int size : sizes)
            total += size;
        // Only splitters with exactly two panes change. For example, a total of 800 becomes {100,
        // 700}.
        if (sizes.size() == 2) s->setSizes({100, std::max(0, total - 100)});
    }
    tvFolders->resize(100, tvFolders->height());
    tvRecords->resize(100, tvRecords->height());
    // Leaves the maximised and full-screen states first, because resize has no effect while either
    // one is set.
    setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    resize(445, 325);
}
