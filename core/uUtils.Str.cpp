/*
 * Moves text in and out of streams in two forms. One is length-prefixed UTF-8, whose count is a
 * 4-byte little-endian number. The other is hexadecimal for a whole stream. StreamToStr checks the
 * count against the bytes left before allocating, and HexToStream rewrites the stream from its
 * start and cuts it to the bytes decoded.
 */
#include "core/uUtils.Str.h"

#include <QFile>

#include <algorithm>

#include <vector>

// Lowest byte first: 0x12345678 is written as 78 56 34 12.
void WriteUInt32LE(TStream& stream, uint32_t value) {
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    stream.WriteBuffer(b, 4);
}

uint32_t ReadUInt32LE(TStream& stream) {
    uint8_t b[4];
    stream.ReadBuffer(b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// A write error raised by the stream becomes False; by then the stream may already hold the count
// or part of the bytes.
bool StrToStream(const QString& text, TStream& stream) {
    try {
        const QByteArray utf8 = text.toUtf8();
        WriteUInt32LE(stream, static_cast<uint32_t>(utf8.size()));
        stream.WriteBuffer(utf8.constData(), utf8.size());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QString StreamToStr(TStream& stream) {
    uint8_t b[4];
    // The four count bytes are consumed even when the string then turns out to be unreadable.
    if (stream.Read(b, 4) != 4) return {};
    const uint32_t n = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    // The count comes from the peer: check it against what is there before reserving anything.
    const int64_t remaining = stream.Size() - stream.Position();
    if (static_cast<int64_t>(n) > remaining) return {};
    if (n == 0) return QString();
    std::vector<char> buf(n);
    if (stream.Read(buf.data(), n) != static_cast<int64_t>(n)) return {};
    return QString::fromUtf8(buf.data(), static_cast<qsizetype>(n));
}

QString StreamToHex(TStream& stream) {
    // An empty stream gives the empty text.
    if (stream.Size() < 1) return {};
    static const char digits[] = "0123456789ABCDEF";
    const std::vector<uint8_t> bytes = stream.Bytes();
    QString out;
    out.resize(static_cast<qsizetype>(bytes.size() * 2));
    QChar* p = out.data();
    // Each byte gives two digits, high nibble first: 0x0A becomes "0A".
    for (uint8_t b : bytes) {
        *p++ = QLatin1Char(digits[b >> 4]);
        *p++ = QLatin1Char(digits[b & 0x0F]);
    }
    return out;
}

namespace {
int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    return -1;
}
} // namespace

// "0aFFzz11" gives 0A FF and stops at "zz"; an odd last digit is dropped. The result is always
// True.
bool HexToStream(const QString& hex, TStream& stream) {
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(hex.size() / 2));
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]);
        const int lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) break;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    const int64_t pos = stream.Position();
    stream.SetPosition(0);
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Nothing of an earlier or undefined content may follow the bytes the text spells.
    stream.SetSize(static_cast<int64_t>(bytes.size()));
    // The old position is kept while it lies within the new content, else it moves to the end:
    // position 10 over 3 bytes becomes 3.
    stream.SetPosition(std::min<int64_t>(pos, static_cast<int64_t>(bytes.size())));
    return true;
}

bool FileHasUtf8Bom(const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = f.read(3);
    return head.size() == 3 && head == QByteArray("\xEF\xBB\xBF", 3);
}

QString FormatThousands(uint32_t value) {
    QString digits = QString::number(value);
    // Blanks go in from the right every three digits: 1000 gives "1 000", while 999 gets none
    // because the first insert position is 0.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(' '));
    return digits;
}
