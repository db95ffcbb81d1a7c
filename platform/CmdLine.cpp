/*
 * Keeps a copy of the command line under one mutex so any thread can read it; SetCommandLine
 * replaces the whole list, and the readers see the last one set.
 */
#include "platform/CmdLine.h"

#include <mutex>

namespace {
std::mutex gLock;
QStringList gArgs;
} // namespace

void SetCommandLine(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    SetCommandLine(args);
}

void SetCommandLine(const QStringList& args) {
    std::lock_guard<std::mutex> g(gLock);
    gArgs = args;
}

int ParamCount() {
    std::lock_guard<std::mutex> g(gLock);
    // Entry 0 is the program itself; an empty list gives 0, not -1.
    return gArgs.isEmpty() ? 0 : static_cast<int>(gArgs.size()) - 1;
}

QString ParamStr(int index) {
    std::lock_guard<std::mutex> g(gLock);
    return index >= 0 && index < gArgs.size() ? gArgs.at(index) : QString();
}
