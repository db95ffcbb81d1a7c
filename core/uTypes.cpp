#include "core/uTypes.h"

#include <QStringList>

QString PrgName;
QString PrgVersion;
QString PrgDate;
QString PrgWebLink = QStringLiteral("https://korvane.example.com/");
QString PrgCopyright = QStringLiteral("Copyright \u00A9 Korvane developers");
QString PrgInstPath;
QString PrgGSetPath;
QString PrgUSetPath;
QString PrgLogsPath;
QString PrgLanguage = QStringLiteral("English");
QString PrgOptIni = QStringLiteral("Options.ini");
QString PrgSetIni = QStringLiteral("Settings.ini");

std::atomic<bool> Dbg{false};

const QString BoolStr[2] = {QStringLiteral("False"), QStringLiteral("True")};

void TPrgVer::FromStr(const QString& AVersion) {
    const QStringList parts = AVersion.split(QLatin1Char('.'));
    for (int i = 0; i < parts.size() && i < 4; ++i) {
        bool ok = false;
        const qlonglong n = parts[i].trimmed().toLongLong(&ok);
        const uint64_t v = ok ? static_cast<uint64_t>(n) : 0;
        switch (i) {
        case 0:
            V = static_cast<uint8_t>(v);
            break;
        case 1:
            M = static_cast<uint8_t>(v);
            break;
        case 2:
            R = static_cast<uint8_t>(v);
            break;
        default:
            B = static_cast<uint16_t>(v);
            break;
        }
    }
}

QString TPrgVer::ToStr() const {
    QString s = ToStrShort();
    if (R != 0 || B != 0)
        s += QLatin1Char('.') + QString::number(R);
    if (B != 0)
        s += QLatin1Char('.') + QString::number(B);
    return s;
}

QString TPrgVer::ToStrShort() const { return QString::number(V) + QLatin1Char('.') + QString::number(M); }
