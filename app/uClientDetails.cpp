// The details panel of the main window: the item focused in the folder tree or the record list.
#include "app/uClient.h"

void TFormMain::FormSet(PFolderData AParentData, PFolderData AData) {
    Q_UNUSED(AParentData);
    if (AData == nullptr || !AData->Rec)
        return;
    if (Connected)
        ItemUpdate(AData, false);
    RecSel.SetRec(*AData->Rec);
}

void TFormMain::FormReset(const QString& Name) {
    if (Name.isEmpty())
        RecSel.Clear();
}

void TFormMain::tvRecordsChange(PVirtualNode ANode) { Q_UNUSED(ANode); }
