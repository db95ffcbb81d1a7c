#include "app/uClient.h"

#include <QAction>

TFormMain* FormMain = nullptr;

TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent) {
    CreateActions();
    FEngine.OnConnectionError = [this](const QString& host) { ShowConnectionError(host); };
    FEngine.OnServerDisconnect = [this] {
        // The Disconnect command runs once the current command has returned: no caller keeps a node it frees,
        // and a logoff answered with 0x6FF5 again cannot recurse.
        QMetaObject::invokeMethod(
            this, [this] { actFileDisconnect->trigger(); }, Qt::QueuedConnection);
    };
}

TFormMain::~TFormMain() {
    if (FormMain == this)
        FormMain = nullptr;
}

void TFormMain::CreateActions() {
    actFileDisconnect = new QAction(this);
    actFileDisconnect->setObjectName(QStringLiteral("actFileDisconnect"));
    actFileDisconnect->setText(QStringLiteral("Disconnect"));
}
