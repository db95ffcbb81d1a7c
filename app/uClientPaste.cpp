// The main window's paste menu: the login and password of the last launch, or the shown web address, typed into
// the focused window as keystrokes.
#include "app/uClient.h"

#include "app/uInterceptors.h"
#include "app/uUtils.Vcl.h"
#include "app/uWndUtils.h"

#include <QMenu>

#include <exception>

void TFormMain::CreatePasteMenu() {
    popPaste = new QMenu(this);
    popPaste->setObjectName(QStringLiteral("popPaste"));
    const auto item = [this](const char* AName, const QString& ACaption) {
        QAction* action = popPaste->addAction(ACaption);
        action->setObjectName(QLatin1String(AName));
        return action;
    };
    mnPasteLogin = item("mnPasteLogin", QStringLiteral("Paste Login"));
    mnPastePassword = item("mnPastePassword", QStringLiteral("Paste Password"));
    mnPasteUrl = item("mnPasteUrl", QStringLiteral("Paste Url"));
    mnPasteAutoType = item("mnPasteAutoType", QStringLiteral("Auto Type"));
    mnPasteAutoType->setVisible(false);
    popPaste->addSeparator();
    mnPasteCancel = item("mnPasteCancel", QStringLiteral("Cancel"));
    BindAction(mnPasteLogin, &TFormMain::mnPasteLoginClick, "mnPasteLoginClick");
    BindAction(mnPastePassword, &TFormMain::mnPastePasswordClick, "mnPastePasswordClick");
    BindAction(mnPasteUrl, &TFormMain::mnPasteUrlClick, "mnPasteUrlClick");
}

void TFormMain::mnPasteLoginClick() {
    PasteKeys(sActiveLogin);
}

void TFormMain::mnPastePasswordClick() {
    PasteKeys(sActivePassword);
}

void TFormMain::mnPasteUrlClick() {
    PasteKeys(edtUrl ? edtUrl->text() : QString());
}

void TFormMain::PasteKeys(const QString& AText) {
    if (AText.isEmpty()) return;
    try {
        // The value is typed as it is: its markup characters are not commands.
        SendKeys(SendKeysEscape(AText), true);
    } catch (const std::exception& e) {
        ShowMsg(QStringLiteral("SendKeys: ") + QString::fromUtf8(e.what()), MB_ICONERROR);
    }
}
