#include "fuzz/FuzzTargets.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace {

std::string& Scratch() {
    static std::string dir;
    return dir;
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
    // Widgets for the round trip's window; never destroyed, as the statics of Qt's GUI are gone by then.
    if (QCoreApplication::instance() == nullptr) new QApplication(argc, argv);
    static QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/kvn-fuzz-XXXXXX"));
    Scratch() = tmp.path().toStdString();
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
