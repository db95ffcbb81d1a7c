// The window's password generator command.
#include "app/uClient.h"

#include "app/uUtils.Vcl.h"
#include "dialogs/uPassGen.h"

void TFormMain::actOptionsPassGenExecute(QObject* Sender) {
    // The password goes nowhere but the clipboard, through the dialog's copy button.
    TFormPassGen dialog(this);
    ExecModal(dialog);
}
