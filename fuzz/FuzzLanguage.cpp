// Language files: any file gives, for every key, its text (or the default when absent), with every "%" replaced
// by the data when asked; the language list reads the file's native name without failing.
#include "fuzz/FuzzTargets.h"

#include "core/uClasses.h"
#include "core/uProcs.h"
#include "core/uTypes.h"

#include <QDir>
#include <QFile>

namespace {

constexpr const char* T = "language";

} // namespace

int FuzzLanguage(const uint8_t* AData, size_t ASize) {
    FuzzInit();
    // The scratch folder, the language name "Fuzz" and the Languages folder are set up once per
    // process, so TLng::FileName() names the same file on every run.
    static const bool ready = [] {
        PrgInstPath = QString::fromLocal8Bit(FuzzScratchDir()) + QStringLiteral("/");
        PrgLanguage = QStringLiteral("Fuzz");
        return QDir().mkpath(PrgInstPath + QStringLiteral("Languages"));
    }();
    FUZZ_CHECK(T, ready);
    {
        // Each run overwrites that file with the raw input, so the reader below sees exactly these
        // bytes; a failed open or a short write fails the check.
        QFile f(TLng::FileName());
        FUZZ_CHECK(T, f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(T, f.write(reinterpret_cast<const char*>(AData), static_cast<qint64>(ASize)) ==
                          static_cast<qint64>(ASize));
    }

    TLng lng(QStringLiteral("Main"));
    QStringList sections;
    lng.ReadSections(sections);
    const QString def = QStringLiteral("default %");
    const QString data = QStringLiteral("<data>");
    for (const QString& s : sections) {
        QStringList keys;
        lng.ReadSection(s, keys);
        for (const QString& k : keys) {
            const QString value = lng.ReadString(s, k, def);
            // Read without data must equal ReadString, and Read with data must replace every "%",
            // e.g. "a%b" gives "a<data>b".
            FUZZ_CHECK(T, lng.Read(s, k, def) == value);
            QString replaced = value;
            replaced.replace(QLatin1Char('%'), data);
            FUZZ_CHECK(T, lng.Read(s, k, def, data) == replaced);
        }
        // A key absent from the file gives back the default unchanged.
        FUZZ_CHECK(T, lng.Read(s, QStringLiteral("\x01absent"), def) == def);
    }
    (void)lng.Read(QStringLiteral("sAny"), def);

    QStringList names, bases;
    // The returned index must point at the entry whose base name matches PrgLanguage, whatever
    // native name the file gives.
    const int index = ListLanguages(names, &bases);
    FUZZ_CHECK(T, names.size() == bases.size());
    FUZZ_CHECK(T, index >= 0 && index < names.size());
    FUZZ_CHECK(T, bases.at(index).compare(PrgLanguage, Qt::CaseInsensitive) == 0);
    return 0;
}
