// The window's Options, Settings and Help, About commands.
#include "app/uClient.h"

#include "app/uUtils.Vcl.h"
#include "dialogs/uAbout.h"
#include "dialogs/uOptions.h"

#include <QAction>
#include <QCheckBox>
#include <QSystemTrayIcon>

void TFormMain::ConnectOptionsActions() {
    BindAction(actOptionsSettings, &TFormMain::actOptionsSettingsExecute, "actOptionsSettingsExecute");
    BindAction(actHelpAbout, &TFormMain::actHelpAboutExecute, "actHelpAboutExecute");
}

void TFormMain::actOptionsSettingsExecute(QObject* Sender) {
    // Hot keys are off while the dialog is open and come back whether it was accepted or not. The
    // inner scope destroys the dialog before AddHotKeys runs.
    DelHotKeys();
    {
        TFormOptions dialog(this);
        if (ExecModal(dialog) == QDialog::Accepted) {
            if (TrayIcon) TrayIcon->setVisible(dialog.chkMinimizeToTray->isChecked());
            // The dialog has set the running language.
            LoadLanguage();
        }
    }
    AddHotKeys();
}

void TFormMain::actHelpAboutExecute(QObject* Sender) {
    // The About form comes from its factory and is freed by the unique_ptr when the handler
    // returns.
    const std::unique_ptr<TFormAbout> dialog = TFormAbout::CreateForm(this);
    ExecModal(*dialog);
}
