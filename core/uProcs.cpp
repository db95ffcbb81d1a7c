/*
 * Collects shared helpers: length-prefixed AES-256 ECB encryption of streams, buffers and hex
 * text, random padding text, appending lines to a UTF-8 file, date-time comparison and Unix-time
 * conversion, command-line and text splitting, and host-name and language lookup. The cipher
 * helpers are layered: EncryptText pads the text, EncryptTextRaw turns it into a stream and then
 * hex, and EncryptStreamSized writes a 4-byte little-endian clear length before the blocks. The
 * decrypt side undoes each step in turn and checks that the length fits the block count.
 */
#include "core/uProcs.h"

#include "core/uUtils.Str.h"
#include "platform/CmdLine.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <limits>
#include "core/uClasses.h"
#include "core/uHelpers.h"
#include <QDir>
#include <QFileInfo>
#include <mutex>
#include <unistd.h>

// Chooses whether log timestamps include the date.
std::atomic<bool> bNowToStrWithDate{true};

// --- cipher ---

bool EncryptStreamSized(const TAESExpandedKey256& key, TStream& source, TStream& dest) {
    try {
        source.SetPosition(0);
        const int64_t size = source.Size();
        // The length header holds 32 bits, so a larger source fails.
        if (size > std::numeric_limits<uint32_t>::max()) return false;
        WriteUInt32LE(dest, static_cast<uint32_t>(size));
        AESEncryptStreamECB(source, 0, key, dest);
        // Rewound so the caller reads the result from the start.
        dest.SetPosition(0);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool DecryptStreamSized(const TAESExpandedKey256& key, TStream& source, TStream& dest) {
    try {
        source.SetPosition(0);
        const uint32_t plainLen = ReadUInt32LE(source);
        // Everything after the 4-byte header is cipher text, and it must be whole 16-byte blocks.
        const int64_t cipherLen = source.Size() - source.Position();
        if (cipherLen % 16 != 0) return false;
        // The length must fall in the last block: 3 blocks (48 bytes) allow 33 to 48, and no
        // blocks allow only 0.
        const int64_t blocks = cipherLen / 16;
        // The clear length must fit the blocks: never lengthen the output with undefined bytes.
        if (blocks == 0) {
            if (plainLen != 0) return false;
        } else if (!(static_cast<int64_t>(plainLen) > 16 * (blocks - 1) &&
                     static_cast<int64_t>(plainLen) <= 16 * blocks)) {
            return false;
        }
        if (blocks > 0) AESDecryptStreamECB(source, static_cast<uint32_t>(cipherLen), key, dest);
        // Truncated to the clear length, dropping the block padding.
        dest.SetSize(plainLen);
        dest.SetPosition(0);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool DecryptSizedInPlace(const TAESExpandedKey256& key, uint8_t* AData, size_t ASize, size_t& APlainLen) {
    APlainLen = 0;
    if (AData == nullptr || ASize < 4) return false;
    // Little-endian, as EncryptStreamSized writes it.
    const uint32_t plainLen =
        uint32_t(AData[0]) | uint32_t(AData[1]) << 8 | uint32_t(AData[2]) << 16 | uint32_t(AData[3]) << 24;
    const size_t cipherLen = ASize - 4;
    if (cipherLen % 16 != 0) return false;
    const size_t blocks = cipherLen / 16;
    // The same bounds as the stream form: the clear length must fit the blocks.
    if (blocks == 0) {
        if (plainLen != 0) return false;
    } else if (!(plainLen > 16 * (blocks - 1) && plainLen <= 16 * blocks)) {
        return false;
    }
    // Decrypted over itself; the clear text starts at AData + 4 and runs APlainLen bytes.
    if (blocks > 0) AESDecryptBlocks256(AData + 4, AData + 4, blocks, key);
    APlainLen = plainLen;
    return true;
}

QString EncryptTextRaw(const TAESExpandedKey256& key, const QString& text) {
    try {
        TMemoryStream plain;
        TMemoryStream cipher;
        // Any failure or throw gives an empty string.
        if (!StrToStream(text, plain) || !EncryptStreamSized(key, plain, cipher)) return {};
        return StreamToHex(cipher);
    } catch (const std::exception&) {
        return {};
    }
}

QString DecryptTextRaw(const TAESExpandedKey256& key, const QString& text) {
    try {
        TMemoryStream cipher;
        TMemoryStream plain;
        plain.SetSecret(true);
        HexToStream(text, cipher);
        if (!DecryptStreamSized(key, cipher, plain)) return {};
        return StreamToStr(plain);
    } catch (const std::exception&) {
        return {};
    }
}

QString EncryptText(const TAESExpandedKey256& key, const QString& text) {
    // The random ends make equal texts encrypt differently despite ECB.
    const QString head = RandomText(5);
    const QString tail = RandomText(5);
    return EncryptTextRaw(key, head + text + tail);
}

QString DecryptText(const TAESExpandedKey256& key, const QString& text) {
    if (text.isEmpty()) return {};
    const QString r = DecryptTextRaw(key, text);
    // Ten characters or fewer hold no content; e.g. "xxxxxABxxxxx" gives "AB".
    if (r.size() <= 10) return {};
    return r.mid(5, r.size() - 10);
}

QString RandomText(int count) {
    // 66 single-byte characters: the reader drops exactly five at each end.
    static const char alphabet[] = "23456789!#$%+=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    static_assert(sizeof(alphabet) - 1 == 66);
    QString out;
    if (count <= 0) return out;
    out.reserve(count);
    // One draw from the 66 characters per output character.
    QRandomGenerator* rng = QRandomGenerator::system();
    while (out.size() < count)
        out += QLatin1Char(alphabet[rng->bounded(66)]);
    return out;
}

// --- small procedures ---

bool AppendStringsToFile(const QString& AFileName, const QStringList* AList) {
    // Opens an existing file read-write or creates it; with a null or empty list that is all it
    // does.
    TFileStream f(AFileName, QFile::exists(AFileName) ? unsigned(fmOpenReadWrite) : unsigned(fmCreate));
    if (AList == nullptr || AList->isEmpty()) return true;
    QByteArray bytes;
    // A byte-order mark is written only into an empty file.
    if (f.Size() == 0) bytes.append("\xEF\xBB\xBF", 3);
    for (const QString& line : *AList) {
        bytes.append(line.toUtf8());
        bytes.append('\n');
    }
    // Lines go at the end, each followed by one line feed.
    f.Seek(0, TSeekOrigin::soEnd);
    f.WriteBuffer(bytes.constData(), bytes.size());
    return true;
}

bool IsSameTime(TResolution resolution, TDateTime a, TDateTime b) {
    // The difference in milliseconds, rounded to thousandths of a millisecond.
    const double diffMs = std::fabs(a - b) * 86400000.0;
    // The double carries sub-millisecond noise: compare whole milliseconds.
    const double ms = std::round(diffMs * 1000.0) / 1000.0;
    switch (resolution) {
    case TResolution::Exact:
        return ms < 1.0;
    case TResolution::Day: {
        // Day ignores the difference: a must lie in b's calendar day, so 23:59 and 00:01 the next
        // day differ.
        const double day = std::trunc(b);
        return a >= day && a < day + 1.0;
    }
    case TResolution::Hour:
        // Hour, Min and Sec are spans: 10:59 and 11:01 count as the same hour.
        return ms < 3600000.0;
    case TResolution::Min:
        return ms < 60000.0;
    case TResolution::Sec:
        return ms < 1000.0;
    }
    return false;
}

// Day 25569 is 1970-01-01; e.g. 86400 seconds give 25570.0.
TDateTime UnixTimeToDateTime(int64_t seconds) {
    // A server's date far out of range must still write back as a number the server can read.
    return static_cast<double>(std::clamp(seconds, UnixTimeMin, UnixTimeMax)) / 86400.0 + 25569.0;
}

int64_t DateTimeToUnixTime(TDateTime value) {
    // Clamped before the conversion: a double past the int64 range has no integer (undefined behaviour).
    const double seconds = (value - 25569.0) * 86400.0;
    if (std::isnan(seconds)) return 0;
    // E.g. 25570.5 gives 129600 seconds.
    const double held = std::clamp(seconds, static_cast<double>(UnixTimeMin), static_cast<double>(UnixTimeMax));
    // nearbyint under the default rounding mode rounds halves to even.
    return static_cast<int64_t>(std::nearbyint(held));
}

QString ParamValue(int AIndex) {
    // Indexes run 0 to ParamCount; "/Debug" gives "debug".
    if (AIndex < 0 || ParamCount() < AIndex) return {};
    QString p = ParamStr(AIndex).toLower();
    if (p.startsWith(QLatin1Char('/'))) p.remove(0, 1);
    return p;
}

QStringList SplitText(const QString& AText, const QString& ASeparator, bool ATrailingLineBreak) {
    // The flag has no effect: one trailing empty piece is always dropped.
    Q_UNUSED(ATrailingLineBreak);
    QStringList pieces;
    if (AText.isEmpty()) return pieces;
    if (ASeparator.isEmpty()) return {AText};
    pieces = AText.split(ASeparator);
    // E.g. "a,b," on "," gives [a, b]; "," alone gives one empty piece.
    if (pieces.size() > 1 && pieces.last().isEmpty()) pieces.removeLast();
    return pieces;
}

// --- names and languages ---

QString ReadComputerName() {
    char buf[256] = {};
    // Passing one byte less than the buffer keeps the zeroed last byte as a terminator.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return QString::fromLocal8Bit(buf);
}

QString ComputerName() {
    static std::once_flag once;
    static QString name;
    // Read once, thread-safely; later calls return the cached name.
    std::call_once(once, [] { name = ReadComputerName(); });
    return name;
}

QString ReadUserName() {
    // Always empty.
    return {};
}

QString ReadLanguage() {
    TMemIniFile ini(PrgUSetPath + PrgSetIni);
    const QString lang = ini.ReadString(IniSettings, QStringLiteral("Language"), QString());
    // English when the settings have no Language value.
    return lang.isEmpty() ? QStringLiteral("English") : lang;
}

int ListLanguages(QStringList& AList, QStringList* ABaseNames) {
    AList.clear();
    // English is always first, whether or not a file exists for it.
    AList << QStringLiteral("English");
    if (ABaseNames) *ABaseNames = QStringList{QStringLiteral("English")};
    int result = 0;
    const QDir dir(PrgInstPath + QStringLiteral("Languages"));
    if (!dir.exists()) return result;
    const QStringList files = dir.entryList({QStringLiteral("*.lng")}, QDir::Files, QDir::Unsorted);
    for (const QString& file : files) {
        const QString name = QFileInfo(file).completeBaseName();
        // An English file is skipped so that English is not listed twice.
        if (name.compare(QStringLiteral("English"), Qt::CaseInsensitive) == 0) continue;
        const QString native =
            TIni::Read(dir.filePath(file), QStringLiteral("Info"), QStringLiteral("NativeName"), QString());
        QString entry = name;
        // E.g. "German" with native name "Deutsch" lists as "German (Deutsch)".
        if (!native.isEmpty() && native.compare(name, Qt::CaseInsensitive) != 0)
            entry += QStringLiteral(" (") + native + QLatin1Char(')');
        AList << entry;
        if (ABaseNames) *ABaseNames << name;
        // Returns the current language's index, or 0 (English) if it is absent; files come in
        // directory order.
        if (name.compare(PrgLanguage, Qt::CaseInsensitive) == 0) result = static_cast<int>(AList.size()) - 1;
    }
    return result;
}

int FillLanguageList(QStringList& ANames, QStringList* ABaseNames) {
    QStringList list;
    const int result = ListLanguages(list, ABaseNames);
    // ANames receives the finished list whole.
    ANames = list;
    return result;
}
