// The window's search and expiry-check commands.

#include "app/uClient.h"
#include "app/uTimerGuard.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uLogs.h"
#include "core/uTypes.h"
#include "dialogs/uSearch.h"
#include "model/uPrgTypes.h"

#include <QAction>

void TFormMain::ConnectSearchActions() {
    BindAction(actFileSearch, &TFormMain::actFileSearchExecute, "actFileSearchExecute");
    BindAction(actFileCheckExpiration, &TFormMain::actFileCheckExpirationExecute, "actFileCheckExpirationExecute");
}

void TFormMain::actFileSearchExecute(QObject* Sender) {
    Q_UNUSED(Sender);
    // The focused folder node decides the search scope; a node without a record gets the selection
    // hint instead.
    PFolderData folder = NodeData(tvFolders, tvFolders->FocusedNode());
    if (!folder || !folder->Rec) {
        MsgBox(TLng::Get(IniImport, QStringLiteral("sSelectFolder"), QStringLiteral("Plese select a folder!")),
               TLng::Get(IniSearch, QStringLiteral("sSearch"), QStringLiteral("Search")), MB_ICONINFORMATION);
        return;
    }
    // The guard holds Timer for the lifetime of this scope, however the handler leaves it.
    const TTimerGuard timer(Timer, TTimerEnd::Start);
    try {
        TFormSearch dlg(this, folder->Rec->Id, stSearch);
        ExecModal(dlg);
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("Search: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
        ShowMsg(QString::fromUtf8(e.what()), MB_ICONERROR);
    }
    // Runs whether the dialog closed normally or its exception was caught, so the view always
    // reflects what the search dialog may have changed.
    actViewRefreshExecute(nullptr);
}

void TFormMain::actFileCheckExpirationExecute(QObject* Sender) {
    const TTimerGuard timer(Timer, TTimerEnd::Start);
    try {
        // A null Sender is the automatic check after sign-in (stExp). A menu or toolbar click
        // passes a sender and gets stExpUI.
        TFormSearch dlg(this, 0, Sender ? stExpUI : stExp);
        // After sign-in the list shows only when something expires; chosen by the user it always shows.
        if (Sender || dlg.Found()) {
            ExecModal(dlg);
            actViewRefreshExecute(nullptr);
        }
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("Expiry check: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
        ShowMsg(QString::fromUtf8(e.what()), MB_ICONERROR);
    }
}
