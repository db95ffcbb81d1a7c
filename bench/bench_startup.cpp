// Start-up: the main window on screen, from the moment its process was started, against a Qt "hello world" window
// (kvn_bench_hello, Qt Widgets only) measured in the same run, the two started in turn; and the sign-in dialog on
// screen after the first tick of the window's timer (the start-up waits 500 ms for that tick by design).
//
//   kvn_bench_startup [--runs 5] [--offscreen] [--timeout 60]
//
// Under Xvfb when it is installed (a server of its own), else on the offscreen platform. The children run with a
// home folder of their own, so the program's settings there are its own; one unmeasured start of each comes first.
// Each child runs the program's own start-up (ClientMain), with the message-box and modal-dialog hooks installed:
// the sign-in dialog is dismissed once it is on screen, and the program ends.

#include "BenchSupport.h"
#include "StartupProbe.h"

#include "app/uClient.h"
#include "app/uUtils.Vcl.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace kvnbench;

namespace {

constexpr double kGoalMainRatio = 2.0;  // main window / hello world, from the process start
constexpr double kGoalSignInMs = 100.0; // sign-in dialog after the first tick

// The program's start-up, watched: "main", "tick" and "signin" reports.
int RunClient(const char* AProgram, int ATimeoutS) {
    ::alarm(static_cast<unsigned>(ATimeoutS));
    SetMsgBoxHook(MsgBoxToLog);
    bool dialogShown = false;
    TFormMain* main = nullptr;
    std::unique_ptr<TExposeProbe> probe;
    SetModalHook([&](QDialog& ADialog) {
        // Wait, bounded, until the window system has shown the dialog and it has been drawn; then dismiss it.
        QElapsedTimer waited;
        waited.start();
        while (!dialogShown && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (!dialogShown) std::printf("error the sign-in dialog did not show\n");
        ADialog.reject();
        QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    });
    char* args[] = {const_cast<char*>(AProgram), nullptr};
    return ClientMain(1, args, [&](TFormMain& AForm) {
        main = &AForm;
        probe = std::make_unique<TExposeProbe>([&](QWindow* AWindow) {
            if (main && AWindow == main->windowHandle()) {
                Report("main");
            } else if (!dialogShown) {
                Report("signin");
                dialogShown = true;
            }
        });
        QObject::connect(AForm.Timer, &QTimer::timeout, [fired = false]() mutable {
            if (!fired) Report("tick");
            fired = true;
        });
    });
}

using TReports = std::map<std::string, std::pair<double, double>>; // what -> (ms after the start, CPU ms)

// One child: its reports, timed from just before it was started; empty on failure.
TReports RunOne(const std::vector<std::string>& AArgv, const std::vector<std::string>& AEnv, int ATimeoutS) {
    const long long start = MonotonicNs();
    Child child(AArgv, AEnv);
    TReports reports;
    std::string line;
    bool failed = !child.Started();
    while (!failed && child.ReadLine(line, ATimeoutS * 1000)) {
        std::istringstream in(line);
        std::string what;
        long long ns = 0;
        double cpu = 0;
        in >> what >> ns >> cpu;
        if (what == "error") {
            std::fprintf(stderr, "  %s\n", line.c_str());
            failed = true;
        } else if (!what.empty()) {
            reports[what] = {static_cast<double>(ns - start) / 1e6, cpu};
        }
    }
    if (child.TimedOut()) {
        std::fprintf(stderr, "  %s gave nothing for %d s: stopped\n", AArgv[0].c_str(), ATimeoutS);
        child.Kill();
        failed = true;
    }
    if (!ChildSucceeded(child.Wait()) || failed || !reports.count("main")) reports.clear();
    return reports;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5, timeoutS = 60;
    bool offscreen = false, child = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--offscreen") offscreen = true;
        if (a == "--child") child = true;
        if (i + 1 < argc && a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        if (i + 1 < argc && a == "--timeout") timeoutS = std::max(10, std::atoi(argv[i + 1]));
    }
    if (child) return RunClient(argv[0], timeoutS);

    // The display: an Xvfb of our own, else the offscreen platform.
    std::unique_ptr<Child> xvfb;
    std::string display;
    if (!offscreen && ::access("/usr/bin/Xvfb", X_OK) == 0) {
        xvfb = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                                                "1280x1024x24", "-nolisten", "tcp"});
        std::string number;
        if (xvfb->Started() && xvfb->ReadLine(number, 20000) && !number.empty()) display = ":" + number;
    }
    QTemporaryDir home;
    const std::string h = home.path().toStdString();
    std::vector<std::string> env = {"HOME=" + h, "XDG_CONFIG_HOME=" + h + "/.config", "XDG_CACHE_HOME=" + h + "/.cache",
                                    "XDG_DATA_HOME=" + h + "/.local/share"};
    if (display.empty()) {
        env.push_back("QT_QPA_PLATFORM=offscreen");
    } else {
        env.push_back("DISPLAY=" + display);
        env.push_back("QT_QPA_PLATFORM=xcb");
    }
    const std::vector<std::string> helloArgv{KVN_BENCH_HELLO_EXE};
    const std::vector<std::string> clientArgv{argv[0], "--child", "--timeout", std::to_string(timeoutS)};
    std::printf("start-up on %s: %d runs of the main window and of a hello-world window in turn\n",
                display.empty() ? "the offscreen platform" : ("Xvfb " + display).c_str(), runs);
    std::fflush(stdout);

    std::vector<double> hello, mainWin, ratio, helloCpu, mainCpu, ratioCpu, signIn, signInCpu, tickAfterMain;
    for (int run = -1; run < runs; ++run) {
        TReports hr, cr;
        for (int k = 0; k < 2; ++k) {
            const bool doHello = (run + k) % 2 == 0;
            TReports& r = doHello ? hr : cr;
            r = RunOne(doHello ? helloArgv : clientArgv, env, timeoutS);
            if (r.empty() || (!doHello && (!r.count("signin") || !r.count("tick")))) {
                std::fprintf(stderr, "run %d failed (%s)\n", run + 1, doHello ? "hello world" : "the program");
                return 1;
            }
        }
        if (run < 0) continue; // the first start of each only warms the caches
        hello.push_back(hr["main"].first);
        helloCpu.push_back(hr["main"].second);
        mainWin.push_back(cr["main"].first);
        mainCpu.push_back(cr["main"].second);
        ratio.push_back(mainWin.back() / hello.back());
        ratioCpu.push_back(mainCpu.back() / helloCpu.back());
        signIn.push_back(cr["signin"].first - cr["tick"].first);
        signInCpu.push_back(cr["signin"].second - cr["tick"].second);
        tickAfterMain.push_back(cr["tick"].first - cr["main"].first);
        std::printf("run %d: hello world on screen after %.1f ms (CPU %.1f), main window %.1f ms (CPU %.1f), first "
                    "tick %.1f ms, sign-in dialog %.1f ms\n",
                    run + 1, hello.back(), helloCpu.back(), mainWin.back(), mainCpu.back(), cr["tick"].first,
                    cr["signin"].first);
        std::fflush(stdout);
    }
    std::printf("\nstart-up, %d runs (min / median / max; goals judged on the median)\n", runs);
    std::printf("  %-48s %s   (CPU %s)   goal <= %.1f: %s\n", "main window / hello world, from the start:",
                Spread(ratio).c_str(), Spread(ratioCpu).c_str(), kGoalMainRatio,
                Verdict(Median(ratio), kGoalMainRatio));
    std::printf("  %-48s %s ms (CPU %s ms)\n", "main window on screen:", Spread(mainWin, "%.1f").c_str(),
                Spread(mainCpu, "%.1f").c_str());
    std::printf("  %-48s %s ms (CPU %s ms)\n", "hello world on screen:", Spread(hello, "%.1f").c_str(),
                Spread(helloCpu, "%.1f").c_str());
    std::printf("  %-48s %s ms (CPU %s ms)   goal <= %.0f: %s\n", "sign-in dialog on screen after the first tick:",
                Spread(signIn, "%.1f").c_str(), Spread(signInCpu, "%.1f").c_str(), kGoalSignInMs,
                Verdict(Median(signIn), kGoalSignInMs));
    std::printf("  %-48s %s ms (the tick comes 500 ms after the timer starts)\n", "first tick after the main window:",
                Spread(tickAfterMain, "%.1f").c_str());
    return 0;
}
