// The window's commands that open the record editor: new folder, new record, edit and the hidden open.

#include "app/uClient.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uLogs.h"
#include "dialogs/uRecord.h"
#include "model/uPrgTypes.h"

#include <QAction>

// All four editor actions share one handler. Each action's data picks the editor mode through
// TFormRecord::GetMode.
void TFormMain::ConnectEditActions() {
    for (QAction* a : {actEditNewFolder, actEditNewRecord, actEditRecord, actEditOpenRecord})
        BindAction(a, &TFormMain::actEditNewFolderExecute, "actEditNewFolderExecute");
}

void TFormMain::actEditNewFolderExecute(QObject* Sender) {
    const auto* action = qobject_cast<const QAction*>(Sender);
    // A Sender that is not a QAction gives GetMode(0).
    const TEditMode mode = TFormRecord::GetMode(action ? action->data().toUInt() : 0);
    try {
        TFormRecord dlg(this);
        dlg.Mode = mode;
        if (mode == mdEdit) {
            // Editing needs a selected record that loads. Otherwise nothing opens.
            if (!RecSel.HasRec() || !LoadRec(RecSel.Rec->Id, *dlg.Rec)) return;
            // A record with bit 1 of F2 set first shows the edited-record notice. A false answer
            // cancels the edit.
            if ((dlg.Rec->F2 & 1) && !ShowEditedDlg(*dlg.Rec, true)) return;
            // A record with bit 0x1 of F set gets a warning, but the editor still opens.
            if (dlg.Rec->F & 0x1)
                ShowMsg(TLng::Get(IniRecord, QStringLiteral("sCantEditDeleted"),
                                  QStringLiteral("You can not edit the deleted records!")),
                        MB_ICONWARNING);
        } else if (mode == mdOpen) {
            // The hidden Open Record command passes a name the editor does not read.
            dlg.FileName = QStringLiteral("record.rec");
        }
        PFolderData folder = NodeData(tvFolders, tvFolders->FocusedNode());
        // A new record goes into the focused folder, or 0 when no folder with a record has the
        // focus.
        const TRecId folderId = folder && folder->Rec ? folder->Rec->Id : 0;
        dlg.ParentId = folderId;
        ExecModal(dlg);

        // The listing frees nodes: find the folder again by its id.
        if (PVirtualNode node = FindFolderNode(folderId)) FoldersUpdate(true, node, true);
        // This is looked up again because FoldersUpdate may have freed the node found above.
        PVirtualNode node = FindFolderNode(folderId);
        // A saved non-folder record with a nonzero id is focused and selected in the list. Only
        // top-level siblings are searched. Otherwise the folder is shown again.
        const bool record = !dlg.Rec->IsFolder() && dlg.Rec->Id != 0;
        if (record) {
            tvRecords->setFocus();
            for (PVirtualNode n = tvRecords->GetFirst(); n; n = tvRecords->GetNextSibling(n)) {
                PFolderData d = NodeData(tvRecords, n);
                if (d && d->Rec && d->Rec->Id == dlg.Rec->Id) {
                    tvRecords->SetFocusedNode(n);
                    tvRecords->SetSelected(n, true);
                    break;
                }
            }
        } else if (node) {
            FormSet(nullptr, NodeData(tvFolders, node));
        }
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("Record editor: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
        ShowMsg(QString::fromUtf8(e.what()), MB_ICONERROR);
    }
}
