// The main window's life: creation with its batch mode, background thread and timer; the first show; the
// timer ticks; and the orderly shutdown.
#include "app/uClient.h"

#include "app/uUtils.Vcl.h"
#include "core/uHelpers.h"
#include "dialogs/uExchange.h"
#include "core/uLogs.h"
#include "core/uTypes.h"
#include "model/uPrgTypes.h"
#include "platform/CmdLine.h"

#include <QAction>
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
    FAppTerminated = false;
    FAppThreadDone = false;
    FThreadStarted = true;
    std::thread([this] {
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
    }).detach();
}

void TFormMain::showEvent(QShowEvent* AEvent) {
    QMainWindow::showEvent(AEvent);
    if (FShown) return;
    FShown = true;
    // In batch mode the first tick signs in and exports; the window closes when that is done (FinishBatch).
    tbStandardButtons->setVisible(actViewStandardButtons->isChecked());
}

void TFormMain::TimerTimer() {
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
    ClipboardClearOwn();
    return Batch ? FBatchResult : AExitCode;
}
