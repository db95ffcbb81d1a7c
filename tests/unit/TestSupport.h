/*
 * Shared gtest helpers: a guard that sets the TZ variable for one scope and puts the old value
 * back, plus file helpers that build test-data paths, read a whole file and write bytes.
 */
#pragma once
// Small helpers the logic tests share.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <ctime>
#include <optional>
#include <ostream>

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace kvntest {

// Sets TZ for the scope and puts the previous value back.
class ScopedTZ {
public:
    explicit ScopedTZ(const char* zone) {
        // Keeping whether TZ was set at all lets the destructor unset it rather than store an
        // empty value; tzset makes the C library reread TZ at once.
        if (qEnvironmentVariableIsSet("TZ")) FOld = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTZ() {
        if (FOld)
            qputenv("TZ", *FOld);
        else
            qunsetenv("TZ");
        tzset();
    }
    // No copies, so the old value is put back exactly once.
    ScopedTZ(const ScopedTZ&) = delete;
    ScopedTZ& operator=(const ScopedTZ&) = delete;

private:
    std::optional<QByteArray> FOld;
};

inline const QByteArray Bom("\xEF\xBB\xBF");

inline QString DataFile(const char* name) {
    return QStringLiteral(KVN_TEST_DATA "/") + QString::fromLatin1(name);
}

inline QByteArray ReadAll(const QString& path) {
    QFile f(path);
    // A file that cannot be opened yields these marker bytes rather than an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

inline void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // ASSERT_TRUE returns only from this helper, so the calling test goes on running.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace kvntest
