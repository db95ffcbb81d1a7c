#include "fuzz/FuzzTargets.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string& Scratch() {
    static std::string dir;
    return dir;
}

// Made by FuzzInit, freed by FuzzFinish: as a static it would go after the statics of Qt's GUI, and crash.
QApplication* App = nullptr;

std::vector<std::function<void()>>& Finishers() {
    static std::vector<std::function<void()>> finishers;
    return finishers;
}

} // namespace

void FuzzInit() {
    static bool done = false;
    if (done) return;
    done = true;
    // Dates and their texts must not depend on the machine.
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "kvn_fuzz";
    static char* argv[] = {name, nullptr};
    // Widgets for the round trip's window.
    if (QCoreApplication::instance() == nullptr) App = new QApplication(argc, argv);
    static QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/kvn-fuzz-XXXXXX"));
    Scratch() = tmp.path().toStdString();
}

void FuzzAtFinish(std::function<void()> AFinish) {
    Finishers().push_back(std::move(AFinish));
}

void FuzzFinish() {
    auto& finishers = Finishers();
    while (!finishers.empty()) {
        const std::function<void()> finish = std::move(finishers.back());
        finishers.pop_back();
        finish();
    }
    delete std::exchange(App, nullptr);
}

const char* FuzzScratchDir() {
    FuzzInit();
    return Scratch().c_str();
}

void FuzzFail(const char* ATarget, const char* AWhat, const char* AFile, int ALine) {
    std::fprintf(stderr, "fuzz target %s: property broken: %s (%s:%d)\n", ATarget, AWhat, AFile, ALine);
    std::fflush(stderr);
    std::abort();
}
