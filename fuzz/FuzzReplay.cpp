// Feeds kept inputs through a target's entry point: kvn_fuzz_replay <target> <file or folder>...
// Folders are read one level deep, in name order; a missing folder counts as empty.
#include "fuzz/FuzzTargets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

// Picks the table entry whose name equals the first argument exactly and exits with 2 when there
// is no argument or no such entry. FuzzInit runs before the first input and FuzzFinish only after
// the last, so the targets' finishers run before the application object goes. Each path goes to
// standard error before its input is fed, so an abort points at that file. A file that cannot be
// opened ends the run at once with 1, skipping FuzzFinish. Paths that do not exist are skipped
// without a message, and README.md is never fed.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kvn_fuzz_replay <target> <file or folder>...\n");
        return 2;
    }
    const TFuzzTarget* target = nullptr;
    for (const TFuzzTarget& t : FuzzTargets)
        if (std::strcmp(t.Name, argv[1]) == 0) target = &t;
    if (target == nullptr) {
        std::fprintf(stderr, "kvn_fuzz_replay: no target \"%s\"\n", argv[1]);
        return 2;
    }
    FuzzInit();
    int count = 0;
    const auto feed = [&](const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "kvn_fuzz_replay: cannot read %s\n", qPrintable(path));
            std::exit(1);
        }
        const QByteArray bytes = f.readAll();
        std::fprintf(stderr, "%s\n", qPrintable(path));
        target->Entry(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
        ++count;
    };
    for (int i = 2; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        const QFileInfo info(path);
        if (info.isDir()) {
            const QStringList names = QDir(path).entryList(QDir::Files | QDir::Hidden, QDir::Name);
            for (const QString& name : names)
                if (name != QLatin1String("README.md")) feed(QDir(path).filePath(name));
        } else if (info.exists()) {
            feed(path);
        }
    }
    std::printf("%s: %d inputs replayed\n", target->Name, count);
    FuzzFinish();
    return 0;
}
