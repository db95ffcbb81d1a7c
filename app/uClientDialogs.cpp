// The main window's commands that open the copy and move dialog, the access rights dialog and the import and export
// dialog.
#include "app/uClient.h"

#include "app/uTimerGuard.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uLogs.h"
#include "core/uTypes.h"
#include "dialogs/uCopy.h"
#include "dialogs/uImport.h"
#include "dialogs/uSecurity.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"

#include <QAction>

#include <cstdio>
#include <exception>

namespace {

// A command that failed on an unexpected error says so and leaves the window working.
void ReportCommandError(const QString& ACommand, const std::exception& AError) {
    AddLog(ACommand + QStringLiteral(": ") + QString::fromUtf8(AError.what()), {lgClient, lgError});
    ShowMsg(QString::fromUtf8(AError.what()), MB_ICONERROR);
}

} // namespace

// Copy and Move are both bound to the same handler, which tells them apart by the triggering
// action's data.
void TFormMain::CreateDialogCommands() {
    BindAction(actEditCopy, &TFormMain::actEditCopyExecute, "actEditCopyExecute");
    BindAction(actEditMove, &TFormMain::actEditCopyExecute, "actEditCopyExecute");
    BindAction(actEditSecurity, &TFormMain::actEditSecurityExecute, "actEditSecurityExecute");
    BindAction(actFileExport, &TFormMain::actFileExportExecute, "actFileExportExecute");
    BindAction(actFileImport, &TFormMain::actFileImportExecute, "actFileImportExecute");
}

void TFormMain::actEditCopyExecute(QObject* Sender) {
    const auto* action = qobject_cast<QAction*>(Sender);
    // Only an action whose data is 2 moves. A Sender that is not a QAction, or any other data
    // value, copies.
    const bool move = action && action->data().toInt() == 2;
    try {
        // The records: the one shown when the folder tree has the focus or the list shows no details, else the
        // checked rows of the list.
        struct TItem {
            TRecId Id;
            TSecFlags Sec;
        };
        std::vector<TItem> items;
        TRecId parent = 0;
        if (focusWidget() == tvFolders || !actViewDetails->isChecked()) {
            // With nothing selected, the command ends before any message or dialog.
            if (!RecSel.HasRec()) return;
            items.push_back({RecSel.Rec->Id, RecSel.Rec->Sec});
            parent = RecSel.Rec->Parent;
        } else {
            // Only checked rows at level 0 are taken. Checked child rows are skipped.
            for (PVirtualNode n = tvRecords->GetFirstChecked(); n; n = tvRecords->GetNextChecked(n))
                if (PFolderData d = NodeData(tvRecords, n); d && d->Rec && tvRecords->GetNodeLevel(n) == 0)
                    items.push_back({d->Rec->Id, d->Rec->Sec});
            // The target folder stays 0 when the folder tree has no selected folder with a record.
            if (PFolderData folder = NodeData(tvFolders, tvFolders->GetFirstSelected()); folder && folder->Rec)
                parent = folder->Rec->Id;
        }
        TRecIdArray ids;
        int noDelete = 0;
        // A record is left out when it may not be moved, or when its fetched data has bit 0x1 of
        // F2 set. In that second case the edited-record notice is shown instead. If the fetch or
        // the parse fails, the record is still passed on.
        for (const TItem& item : items) {
            // Moving takes a record out of its folder: only with the right to delete it there.
            if (move && !(item.Sec & secDelete)) {
                ++noDelete;
                continue;
            }
            QString reply;
            if (Msg(msgRecGet, item.Id, 0, QString(), reply) == msgOk) {
                TRec rec;
                bool read = false;
                // A parse error is logged and counts as not read. The record then goes to the
                // dialog instead of aborting the whole command.
                try {
                    read = rec.Assign(reply);
                } catch (const std::exception& e) {
                    AddLog(QStringLiteral("Copy: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
                }
                if (read && (rec.F2 & 0x1)) {
                    ShowEditedDlg(rec, false);
                    continue;
                }
            }
            ids.push_back(item.Id);
        }
        // The warning counts against all gathered records. For example, 5 checked, 2 without
        // secDelete gives "2 of 5", even if more are dropped later by F2.
        if (noDelete > 0)
            ShowMsg(TLng::Get(IniRecord, QStringLiteral("sMoveNoDelete"),
                              QStringLiteral("%1 of %2 records can not be moved: you may not delete them."))
                        .arg(noDelete)
                        .arg(items.size()),
                    MB_ICONWARNING);
        // When every record was skipped, no dialog opens.
        if (ids.empty()) return;
        TFormCopy dialog(this, move ? cmMove : cmCopy, ids, parent);
        // The view is refreshed only when the dialog was accepted.
        if (ExecModal(dialog) == QDialog::Accepted) actViewRefresh->trigger();
    } catch (const std::exception& e) {
        ReportCommandError(QStringLiteral("Copy"), e);
    }
}

void TFormMain::actEditSecurityExecute(QObject* Sender) {
    Q_UNUSED(Sender);
    // Returning here happens before the timer guard is made, so the timer is untouched.
    if (!RecSel.HasRec()) return;
    try {
        // No keep-alive while the dialog is open; the timer is as it was afterwards.
        TTimerGuard timer(Timer, TTimerEnd::Restore);
        TFormSecurity dialog(this, *RecSel.Rec);
        // A dialog that failed to load is never shown and nothing is refreshed.
        if (dialog.Loaded && ExecModal(dialog) == QDialog::Accepted) actViewRefresh->trigger();
    } catch (const std::exception& e) {
        ReportCommandError(QStringLiteral("Security"), e);
    }
}

void TFormMain::actFileExportExecute(QObject* Sender) {
    Q_UNUSED(Sender);
    try {
        const PFolderData folder = NodeData(tvFolders, tvFolders->GetFirstSelected());
        // Batch mode needs no selected folder. It exports to ExportFile with folder id 0 and no
        // dialog.
        if (!Batch && !(folder && folder->Rec)) {
            ShowMsg(TLng::Get(IniImport, QStringLiteral("sSelectFolder"), QStringLiteral("Please select a folder!")),
                    MB_ICONINFORMATION);
            return;
        }
        // No keep-alive while the export runs; the timer runs afterwards.
        TTimerGuard timer(Timer, TTimerEnd::Start);
        if (Batch) {
            TFormImport dialog(this, true, ExportFile, 0);
            // FBatchExported is true for every result except 2.
            FBatchResult = BatchExitCode(dialog.RunBatch());
            FBatchExported = FBatchResult != 2;
            return;
        }
        TFormImport dialog(this, true, QString(), folder->Rec->Id);
        ExecModal(dialog);
    } catch (const std::exception& e) {
        // A batch failure is also written to stderr and sets the result to 2. The timer guard
        // still restarts the timer on unwinding.
        if (Batch) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(PrgName), e.what());
            FBatchResult = 2;
        }
        ReportCommandError(QStringLiteral("Export"), e);
    }
}

void TFormMain::actFileImportExecute(QObject* Sender) {
    Q_UNUSED(Sender);
    try {
        const PFolderData folder = NodeData(tvFolders, tvFolders->GetFirstSelected());
        // Unlike export, import always needs a selected folder.
        if (!(folder && folder->Rec)) {
            ShowMsg(TLng::Get(IniImport, QStringLiteral("sSelectFolder"), QStringLiteral("Plese select a folder!")),
                    MB_ICONINFORMATION);
            return;
        }
        TImportSide side = DefaultImportSide();
        TTimerGuard timer(Timer, TTimerEnd::Start);
        TFormImport dialog(this, false, QString(), folder->Rec->Id, std::move(side));
        ExecModal(dialog);
        // The folder is refreshed after the dialog closes, whatever its result.
        actViewRefreshExecute(nullptr);
    } catch (const std::exception& e) {
        ReportCommandError(QStringLiteral("Import"), e);
    }
}
