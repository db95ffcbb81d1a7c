// The program body: paths and identity first, the desktop-entry switches, then the main window and its loop.
#include "app/uClient.h"
#include "app/uImages.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uLogs.h"
#include "core/uTypes.h"
#include "dialogs/uPass.h"
#include "model/uMsg.h"
#include "model/uPrgProcs.h"
#include "platform/CmdLine.h"
#include "platform/IniFiles.h"

#include <QApplication>

namespace {

// The start-up steps that need no window: identity, paths, language, debug flag, log switches, message keys.
void LoadProgramSettings() {
    InitGlobals([] { InitPrgInfo(); }, {}, [](TIniFile& AOptions) { LoadLogOptions(AOptions); });
    SetMessageKey(ReadMessageKey());
    TFormMain::LoadPreviewOptions();
}

// "-installuser", "-install" and "-uninstall" do their work and end the program; -1 when none was given.
int RunInstallSwitch() {
    if (ParamCount() < 1) return -1;
    const QString arg = ParamStr(1).toLower();
    if (arg == QStringLiteral("-installuser")) return InstallDesktop(true) ? 0 : 1;
    if (arg == QStringLiteral("-install")) return InstallDesktop(false) || InstallDesktop(true) ? 0 : 1;
    if (arg == QStringLiteral("-uninstall")) {
        const bool user = UninstallDesktop(true);
        const bool all = UninstallDesktop(false);
        return user || all ? 0 : 1;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    SetCommandLine(argc, argv);
    Logs_Initialize();
    LoadProgramSettings();
    const int installResult = RunInstallSwitch();
    if (installResult >= 0) {
        Logs_Finalize();
        return installResult;
    }

    int result = 0;
    {
        QApplication app(argc, argv);
        // No display name: Qt would add it to every window's title; each window sets its own.
        QApplication::setApplicationName(PrgName);
        KvnImages::InitIconTheme();
        // The details panel rates passwords with the generator's rules.
        TFormMain::PassStrengthRate = [](const QString& APassword) { return GetPassStrength(APassword); };
        TFormMain::PassStrengthName = [](TPassStrengthValue AValue) { return TPassStrengthValueHelper::ToStr(AValue); };
        TFormMain::PassStrengthReset = [] { TPassStrengthValueHelper::ResetStr(); };
        TFormMain form;
        FormMain = &form;
        form.FormCreate();
        form.show();
        result = app.exec();
        result = form.Shutdown(result);
        FormMain = nullptr;
    }
    Logs_Finalize();
    return result;
}
