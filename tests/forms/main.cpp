/*
 * Runs the widget test classes as one program. Each test file's KVN_FORM_TEST registers a factory
 * during static initialisation. main runs the class named on the command line, or every registered
 * class, passing the remaining Qt Test options to each.
 */
#include "FormTest.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct TEntry {
    QString File;
    const char* Class;
    kvnform::TCreate Create;
};

std::vector<TEntry>& Entries() {
    // A function-local static, so it already exists when another file's static initialiser calls
    // Register.
    static std::vector<TEntry> entries;
    return entries;
}

} // namespace

int kvnform::Register(const char* AFile, const char* AClass, TCreate ACreate) {
    // A path ending in test_VirtualTree.cpp registers as test_VirtualTree.
    Entries().push_back({QFileInfo(QString::fromLocal8Bit(AFile)).completeBaseName(), AClass, ACreate});
    return static_cast<int>(Entries().size());
}

// kvn_form_tests [test_uCopy | TestCopy] [Qt Test options]: one test class by its file or class name; without a
// name every class runs in turn, each with the options.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);

    std::vector<char*> args(argv, argv + argc);
    const TEntry* only = nullptr;
    if (args.size() > 1 && args[1][0] != '-') {
        const QString name = QString::fromLocal8Bit(args[1]);
        for (const TEntry& e : Entries())
            if (e.File == name || QLatin1String(e.Class) == name) only = &e;
        if (!only) {
            std::fprintf(stderr, "%s: no test class %s\n", args[0], args[1]);
            return 2;
        }
        // Removed so Qt Test does not read the name as its own option.
        args.erase(args.begin() + 1);
    }
    int failed = 0;
    for (const TEntry& e : Entries()) {
        if (only && &e != only) continue;
        QObject* test = e.Create();
        // The exit code is the sum of each class's failure count.
        failed += QTest::qExec(test, static_cast<int>(args.size()), args.data());
        delete test;
    }
    return failed;
}
