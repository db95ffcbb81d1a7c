// The main window's life: creation with its batch mode, background thread and timer; the first show; the
// timer ticks; and the orderly shutdown.
#include "app/uClient.h"

#include "app/uImages.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uHelpers.h"
#include "dialogs/uPass.h"
#include "model/uMsg.h"
#include "model/uPrgProcs.h"
#include "platform/IniFiles.h"
#include "dialogs/uExchange.h"
#include "core/uLogs.h"
#include "core/uTypes.h"
#include "model/uPrgTypes.h"
#include "platform/CmdLine.h"

#include <QAction>
#include <QApplication>
#include "app/uInterceptors.h"
#include <QToolBar>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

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

int ClientMain(int argc, char** argv, const std::function<void(TFormMain&)>& AOnCreated) {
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
        if (AOnCreated) AOnCreated(form);
        form.FormCreate();
        form.show();
        result = app.exec();
        result = form.Shutdown(result);
        FormMain = nullptr;
    }
    Logs_Finalize();
    return result;
}

void TFormMain::FormCreate() {
    Connected = false;
    LoadSettings();
    Batch = false;
    LogonFile.clear();
    ExportFile.clear();
    if (ParamCount() == 1) {
        const QString arg = ParamStr(1);
        if (QFileInfo(arg).isFile())
            LogonFile = arg;
        else if (arg.compare(QStringLiteral("/export"), Qt::CaseInsensitive) == 0 &&
                 QFile::exists(PrgUSetPath + QStringLiteral("AutoExport.ini")))
            LogonFile = PrgUSetPath + QStringLiteral("AutoExport.ini");
    }
    if (!LogonFile.isEmpty()) {
        TMemIniFile ini(LogonFile, TIniEncoding::UTF8);
        ExportFile = ini.ReadString(QStringLiteral("Export"), QStringLiteral("File"), QString());
        Batch = !ExportFile.isEmpty();
    }
    if (Batch) {
        // No one to answer a box: messages go to standard error and the log.
        SetMsgBoxHook(MsgBoxToLog);
    } else {
        StartBackgroundThread();
    }
    connect(Timer, &QTimer::timeout, this, &TFormMain::TimerTimer);
    Timer->start(FirstTickMs);
    FCreated = true;
}

void TFormMain::StartBackgroundThread() {
    if (FThread.joinable()) return;
    FAppTerminated = false;
    FAppThreadDone = false;
    FThreadStarted = true;
    FThread = std::thread([this] {
        ClearTempPath();
        Init_LogsList(&FLogLines, LogsAll, true, 10);
        while (!FAppTerminated) {
            if (Dbg)
                QMetaObject::invokeMethod(
                    this, [this] { UpdateLogPane(); }, Qt::QueuedConnection);
            for (int i = 0; i < 10 && !FAppTerminated; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ClearTempPath();
        // The clipboard is emptied by the main thread at shutdown, and only when it still holds our text.
        FAppThreadDone = true;
    });
}

void TFormMain::StopBackgroundThread() {
    if (!FThread.joinable()) return;
    FAppTerminated = true;
    // It sees the flag within 200 ms; the join keeps it from outliving the window it posts to.
    FThread.join();
}

void TFormMain::showEvent(QShowEvent* AEvent) {
    QMainWindow::showEvent(AEvent);
    if (FShown) return;
    FShown = true;
    // In batch mode the first tick signs in and exports; the window closes when that is done (FinishBatch).
    tbStandardButtons->setVisible(actViewStandardButtons->isChecked());
}

void TFormMain::TimerTimer() {
    const TMsgAction action(FEngine);
    if (Timer->interval() == FirstTickMs) {
        Timer->setInterval(119000);
        actFileConnectExecute(nullptr);
        return;
    }
    SendKeepAlive();
}

void TFormMain::FinishBatch(bool ASignedIn) {
    if (!Batch) return;
    if (ASignedIn) {
        actFileExportExecute(nullptr);
    } else {
        // Nothing is exported without a session.
        std::fprintf(stderr, "%s: batch mode could not sign in with the saved login\n", qPrintable(PrgName));
        AddLog(QStringLiteral("Export: batch mode could not sign in with the saved login"), {lgGeneral, lgError});
        FBatchResult = 2;
    }
    actFileDisconnectExecute(nullptr);
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
}

int TFormMain::Shutdown(int AExitCode) {
    if (!FCreated) return AExitCode;
    hide();
    if (Timer) Timer->stop();
    SaveSettings();
    actFileDisconnectExecute(nullptr);
    FAppTerminated = true;
    if (FThreadStarted)
        for (int i = 0; i < 100 && !FAppThreadDone; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    StopBackgroundThread();
    ClipboardClearOwn();
    return Batch ? FBatchResult : AExitCode;
}
