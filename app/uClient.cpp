#include "app/uClient.h"

#include <QAction>

TFormMain* FormMain = nullptr;

TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent) {
    CreateActions();
    CreateTrees();
    CreateLayoutActions();
    CreateLayout();
    CreatePasteMenu();
    ConnectSessionActions();
    CreateCommands();
    ConnectOptionsActions();
    CreateDialogCommands();
    ConnectEditActions();
    ConnectSearchActions();
    FEngine.OnConnectionError = [this](const QString& host) { ShowConnectionError(host); };
    FEngine.OnServerDisconnect = [this] {
        // The Disconnect command runs once the current command has returned: no caller keeps a node it frees,
        // and a logoff answered with 0x6FF5 again cannot recurse.
        QMetaObject::invokeMethod(
            this, [this] { actFileDisconnect->trigger(); }, Qt::QueuedConnection);
    };
}

TFormMain::~TFormMain() {
    // Also for a window that was never shut down in order: its thread must not post to it once it is gone.
    StopBackgroundThread();
    // The trees' free-node events use this window's members: free the nodes while those still exist.
    delete tvRecords;
    tvRecords = nullptr;
    delete tvFolders;
    tvFolders = nullptr;
    if (FormMain == this) FormMain = nullptr;
}

namespace {
QAction* NewAction(QObject* owner, const char* name, const QString& caption, bool checkable = false) {
    auto* a = new QAction(caption, owner);
    a->setObjectName(QLatin1String(name));
    a->setCheckable(checkable);
    return a;
}
} // namespace

void TFormMain::CreateActions() {
    actFileDisconnect = NewAction(this, "actFileDisconnect", QStringLiteral("Disconnect"));
    actEditRecord = NewAction(this, "actEditRecord", QStringLiteral("Edit Record"));
    actEditRecord->setEnabled(false);
    actOptionsHide = NewAction(this, "actOptionsHide", QStringLiteral("Hide inaccessible records and folders"), true);
    actOptionsDeleted = NewAction(this, "actOptionsDeleted", QStringLiteral("Show deleted records and folders"), true);
    actViewDetails = NewAction(this, "actViewDetails", QStringLiteral("Enabled"), true);
    actViewCompact = NewAction(this, "actViewCompact", QStringLiteral("Compact"), true);
}
