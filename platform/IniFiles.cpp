/*
 * Stores settings in INI text form. TCustomIniFile builds typed reads and writes (integers,
 * booleans, floats, dates, hex-encoded binary, section trees) on the string-level methods
 * ReadString, WriteString, ReadSection and ReadSections. TCustomMemIniFile holds the file in
 * memory as sections of lines, keeping comments and order. It parses on load and, on save,
 * composes the text and replaces the file atomically. TIniFile reloads whenever the file's stamp
 * changes and saves on each change, so several processes can share one file. Read and write
 * problems go to a replaceable error handler.
 */
#include "platform/IniFiles.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTime>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

// --- error reporting ---

namespace {
// Held in an atomic so SetIniErrorHandler and ReportIniError need no lock; null means messages go
// to qWarning.
std::atomic<TIniErrorHandler> IniErrorHandler{nullptr};
}

TIniErrorHandler SetIniErrorHandler(TIniErrorHandler AHandler) {
    // Passing null restores the qWarning default; the previous handler is returned so a caller can
    // put it back afterwards.
    return IniErrorHandler.exchange(AHandler);
}

void ReportIniError(const QString& AMessage) {
    if (const TIniErrorHandler handler = IniErrorHandler.load())
        handler(AMessage);
    else
        qWarning("%s", qUtf8Printable(AMessage));
}

// --- text helpers ---

namespace {

// Every code unit up to U+0020 counts as blank, so tabs and other control characters are trimmed
// along with spaces, while U+00A0 and other Unicode spaces are kept.
bool IsBlank(QChar c) {
    return c.unicode() <= 0x20;
}

QString TrimLeftBlanks(const QString& s) {
    qsizetype b = 0;
    while (b < s.size() && IsBlank(s[b]))
        ++b;
    return s.mid(b);
}

QString TrimRightBlanks(const QString& s) {
    qsizetype e = s.size();
    while (e > 0 && IsBlank(s[e - 1]))
        --e;
    return s.left(e);
}

QString TrimBlanks(const QString& s) {
    return TrimLeftBlanks(TrimRightBlanks(s));
}

int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// Optional sign, then decimal digits, or hexadecimal after "$" or "0x". Hexadecimal fills all the bits (so
// "$FFFFFFFF" is -1 for 32 bits); decimal must fit the signed range.
bool ParseInteger(const QString& AText, int bits, int64_t& AValue) {
    const QString s = TrimBlanks(AText);
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) {
        negative = s[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < s.size() && s[i] == u'$') {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // An empty text, or a sign or prefix with nothing after it, is not a number, so callers fall
    // back to their default.
    if (i >= s.size()) return false;
    // For 32 bits allBits is 0xFFFFFFFF and signedMax 0x7FFFFFFF; 64 bits is handled apart because
    // shifting a 64-bit one by 64 is undefined.
    const uint64_t allBits = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    const uint64_t signedMax = allBits >> 1;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        const int digit = HexDigit(s[i]);
        if (digit < 0 || (!hex && digit > 9)) return false;
        const auto d = static_cast<unsigned>(digit);
        if (hex) {
            // Checked before shifting: after "$FFFFFFF" v is 0x0FFFFFFF, not above the limit, so
            // an eighth digit gives 0xFFFFFFFF and a ninth fails.
            if (v > (allBits >> 4)) return false;
            v = (v << 4) | d;
        } else {
            // The negative side may reach one further: "-2147483648" passes with limit 2147483648,
            // while "2147483648" fails because v = 214748364 exceeds (2147483647 - 8) / 10 =
            // 214748363.
            const uint64_t limit = negative ? signedMax + 1 : signedMax;
            if (v > (limit - d) / 10) return false;
            v = v * 10 + d;
        }
    }
    int64_t result;
    // Sign-extending the 32-bit pattern makes "$FFFFFFFF" come out as -1 rather than 4294967295.
    if (hex && bits == 32)
        result = static_cast<int32_t>(static_cast<uint32_t>(v));
    else
        result = static_cast<int64_t>(v);
    // Negating through uint64_t wraps instead of overflowing, so the most negative value survives;
    // the int32 cast after it keeps 32-bit results in range, e.g. "-$FFFFFFFF" becomes -(-1) = 1.
    AValue = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(result)) : result;
    if (bits == 32) AValue = static_cast<int32_t>(AValue);
    return true;
}

void FromDateTime(TDateTime AValue, QDate& date, QTime& time) {
    int year, month, day, hour, min, sec, msec;
    DecodeDateTime(AValue, year, month, day, hour, min, sec, msec);
    // The parts go into Qt types so Qt does the formatting; each writer uses only the part it
    // stores.
    date = QDate(year, month, day);
    time = QTime(hour, min, sec, msec);
}

QString TimeText(QTime time) {
    // Milliseconds appear only when nonzero: 10:30 is written "10:30:00", and a quarter second
    // past it as "10:30:00.250".
    return time.toString(time.msec() != 0 ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"));
}

bool ParseTime(const QString& s, QTime& time) {
    // The longest format is tried first; "10:30" matches only the last and yields 10:30:00.
    for (const QString& format :
         {QStringLiteral("HH:mm:ss.zzz"), QStringLiteral("HH:mm:ss"), QStringLiteral("HH:mm")}) {
        time = QTime::fromString(s, format);
        if (time.isValid()) return true;
    }
    return false;
}

// "yyyy-MM-dd", optionally followed by a blank or "T" and a time; or a time alone (a time of day 0).
bool ParseDateTime(const QString& AText, TDateTime& AValue) {
    const QString s = TrimBlanks(AText);
    // A text holding only a time keeps this date; a date with no time keeps midnight.
    QDate date(1899, 12, 30);
    QTime time(0, 0);
    // A dash at index 4 selects the date form; anything else is read as a time alone, so a date
    // without a dash in that place fails.
    if (s.size() >= 10 && s[4] == u'-') {
        date = QDate::fromString(s.left(10), QStringLiteral("yyyy-MM-dd"));
        if (!date.isValid()) return false;
        QString rest = s.mid(10);
        // After the ten date characters there may be a "T", blanks, or nothing; any other
        // character there rejects the text.
        if (rest.startsWith(u'T'))
            rest = rest.mid(1);
        else if (!rest.isEmpty() && !IsBlank(rest[0]))
            return false;
        rest = TrimBlanks(rest);
        if (!rest.isEmpty() && !ParseTime(rest, time)) return false;
    } else if (!ParseTime(s, time)) {
        return false;
    }
    // Both forms end here, and TryEncodeDateTime's result decides success.
    return TryEncodeDateTime(date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(),
                             time.msec(), AValue);
}

// The part of AName below ASection ("ASection\\..."); every name is below the empty section.
std::optional<QString> BelowSection(const QString& AName, const QString& ASection) {
    if (ASection.isEmpty()) return AName;
    const QString prefix = ASection + u'\\';
    // Example: section "Net" and name "Net\Proxy\Auth" give "Proxy\Auth", ignoring case; "Net"
    // itself gives nothing because a name is not below itself.
    if (AName.size() > prefix.size() && AName.startsWith(prefix, Qt::CaseInsensitive)) return AName.mid(prefix.size());
    return std::nullopt;
}

} // namespace

// --- TCustomIniFile ---

bool TCustomIniFile::SectionExists(const QString& ASection) {
    // Matches ignoring case, whatever case rule a derived class applies elsewhere.
    QStringList names;
    ReadSections(names);
    return names.contains(ASection, Qt::CaseInsensitive);
}

int32_t TCustomIniFile::ReadInteger(const QString& ASection, const QString& AIdent, int32_t ADefault) {
    int64_t v;
    // A missing and an unparsable value both give ADefault, since empty text fails ParseInteger;
    // "$FF" reads as 255 and "-0x10" as -16.
    return ParseInteger(ReadString(ASection, AIdent, QString()), 32, v) ? static_cast<int32_t>(v) : ADefault;
}

void TCustomIniFile::WriteInteger(const QString& ASection, const QString& AIdent, int32_t AValue) {
    WriteString(ASection, AIdent, QString::number(AValue));
}

int64_t TCustomIniFile::ReadInt64(const QString& ASection, const QString& AIdent, int64_t ADefault) {
    int64_t v;
    return ParseInteger(ReadString(ASection, AIdent, QString()), 64, v) ? v : ADefault;
}

void TCustomIniFile::WriteInt64(const QString& ASection, const QString& AIdent, int64_t AValue) {
    WriteString(ASection, AIdent, QString::number(AValue));
}

bool TCustomIniFile::ReadBool(const QString& ASection, const QString& AIdent, bool ADefault) {
    // Only integer text is understood: "1" or "-5" is true, "0" false, and words or other
    // unparsable text give ADefault.
    return ReadInteger(ASection, AIdent, ADefault ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const QString& ASection, const QString& AIdent, bool AValue) {
    WriteString(ASection, AIdent, AValue ? QStringLiteral("1") : QStringLiteral("0"));
}

int64_t TCustomIniFile::ReadBinaryStream(const QString& ASection, const QString& AIdent, TStream& AValue) {
    const QString text = ReadString(ASection, AIdent, QString());
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(text.size() / 2));
    // Pairs up to the first character that is no hexadecimal digit.
    for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) break;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    // Bytes are written at the stream's current position, then the position is moved back so the
    // caller can read what was added.
    if (!bytes.empty()) {
        const int64_t pos = AValue.Position();
        AValue.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        AValue.SetPosition(pos);
    }
    // The decoded byte count, 0 when the key is missing.
    return static_cast<int64_t>(bytes.size());
}

void TCustomIniFile::WriteBinaryStream(const QString& ASection, const QString& AIdent, TStream& AValue) {
    // Only the bytes from the current position to the end are stored; a position past the end
    // gives an empty value rather than a negative size.
    const int64_t count = AValue.Size() - AValue.Position();
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(count, 0)));
    if (!bytes.empty()) AValue.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    const QByteArray hex =
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex().toUpper();
    WriteString(ASection, AIdent, QString::fromLatin1(hex));
}

TDateTime TCustomIniFile::ReadDate(const QString& ASection, const QString& AIdent, TDateTime ADefault) {
    TDateTime v;
    // ParseDateTime takes a date, a date and time, or a time alone, so a value written by
    // WriteDate, WriteDateTime or WriteTime can be read by any of the three readers.
    return ParseDateTime(ReadString(ASection, AIdent, QString()), v) ? v : ADefault;
}

TDateTime TCustomIniFile::ReadDateTime(const QString& ASection, const QString& AIdent, TDateTime ADefault) {
    return ReadDate(ASection, AIdent, ADefault);
}

TDateTime TCustomIniFile::ReadTime(const QString& ASection, const QString& AIdent, TDateTime ADefault) {
    // Same parser as ReadDate; a time-only value comes back on the date 1899-12-30.
    return ReadDate(ASection, AIdent, ADefault);
}

double TCustomIniFile::ReadFloat(const QString& ASection, const QString& AIdent, double ADefault) {
    QString s = TrimBlanks(ReadString(ASection, AIdent, QString()));
    bool ok = false;
    double v = s.toDouble(&ok);
    // Only a text with a comma and no dot is retried: "3,5" becomes 3.5, while "1,234.5" keeps
    // failing and gives ADefault.
    if (!ok && s.contains(u',') && !s.contains(u'.'))
        v = s.replace(u',', u'.').toDouble(&ok); // written where the decimal separator is a comma
    return ok ? v : ADefault;
}

void TCustomIniFile::WriteDate(const QString& ASection, const QString& AIdent, TDateTime AValue) {
    QDate date;
    QTime time;
    FromDateTime(AValue, date, time);
    // Only the date is stored; the time of day in AValue is dropped.
    WriteString(ASection, AIdent, date.toString(QStringLiteral("yyyy-MM-dd")));
}

void TCustomIniFile::WriteDateTime(const QString& ASection, const QString& AIdent, TDateTime AValue) {
    QDate date;
    QTime time;
    FromDateTime(AValue, date, time);
    // A blank between date and time, a form ParseDateTime accepts.
    WriteString(ASection, AIdent, date.toString(QStringLiteral("yyyy-MM-dd")) + u' ' + TimeText(time));
}

void TCustomIniFile::WriteTime(const QString& ASection, const QString& AIdent, TDateTime AValue) {
    QDate date;
    QTime time;
    FromDateTime(AValue, date, time);
    WriteString(ASection, AIdent, TimeText(time));
}

void TCustomIniFile::WriteFloat(const QString& ASection, const QString& AIdent, double AValue) {
    // The shortest text that reads back as the same double, in the C locale, so 0.1 is written
    // "0.1".
    WriteString(ASection, AIdent, QString::number(AValue, 'g', QLocale::FloatingPointShortest));
}

void TCustomIniFile::ReadSections(const QString& ASection, QStringList& AStrings) {
    QStringList all;
    ReadSections(all);
    AStrings.clear();
    // Full section names are returned, unlike ReadSubSections; an empty ASection returns every
    // section.
    for (const QString& name : all)
        if (BelowSection(name, ASection)) AStrings.append(name);
}

void TCustomIniFile::ReadSubSections(const QString& ASection, QStringList& AStrings, bool ARecurse) {
    QStringList all;
    ReadSections(all);
    AStrings.clear();
    for (const QString& name : all) {
        const std::optional<QString> below = BelowSection(name, ASection);
        if (!below) continue;
        QString rel = *below;
        // Without ARecurse only the first level is kept, so "Proxy\Auth" and "Proxy\Cache" both
        // give "Proxy" and the contains check keeps one; an empty first part is skipped.
        if (!ARecurse) rel = rel.section(u'\\', 0, 0);
        if (!rel.isEmpty() && !AStrings.contains(rel, Qt::CaseInsensitive)) AStrings.append(rel);
    }
}

bool TCustomIniFile::ValueExists(const QString& ASection, const QString& AIdent) {
    QStringList keys;
    ReadSection(ASection, keys);
    // Goes through ReadSection's key list and matches ignoring case.
    return keys.contains(AIdent, Qt::CaseInsensitive);
}

// --- TCustomMemIniFile ---

TCustomMemIniFile::TCustomMemIniFile(const QString& AFileName, TIniEncoding AEncoding, bool ACaseSensitive,
                                     bool AUseLocale)
    : TCustomIniFile(AFileName), FEncoding(AEncoding), FCaseSensitive(ACaseSensitive), FUseLocale(AUseLocale) {}

bool TCustomMemIniFile::SameName(const QString& A, const QString& B) const {
    // The case rule fixed at construction governs section and key names alike.
    return A.compare(B, FCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0;
}

// Linear search; the pointer points into FSections and is valid only until the vector next grows
// or shrinks.
TCustomMemIniFile::TIniSection* TCustomMemIniFile::FindSection(const QString& ASection) {
    for (TIniSection& s : FSections)
        if (SameName(s.Name, ASection)) return &s;
    return nullptr;
}

TCustomMemIniFile::TIniSection& TCustomMemIniFile::AddSection(const QString& ASection) {
    // New sections go at the end, so they are written after all existing ones.
    FSections.push_back(TIniSection{ASection, {}});
    return FSections.back();
}

QStringList TCustomMemIniFile::SplitLines(const QString& AText) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = AText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = AText[i];
        if (c != u'\r' && c != u'\n') continue;
        lines.append(AText.mid(start, i - start));
        // "\r\n" counts as one break, a lone "\r" or "\n" as one each: "a\r\nb\n" gives "a" and
        // "b". A final break adds no empty line, and empty text gives no lines.
        if (c == u'\r' && i + 1 < n && AText[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.append(AText.mid(start));
    return lines;
}

void TCustomMemIniFile::ParseLines(const QStringList& ALines) {
    FSections.clear();
    qsizetype current = -1; // index into FSections: push_back may move the sections
    bool first = true;
    for (const QString& rawLine : ALines) {
        QString line = TrimBlanks(rawLine);
        if (first && line.startsWith(QChar(0xFEFF))) // a byte-order mark that came in with a text
            line = TrimBlanks(line.mid(1));
        first = false;
        // A header needs brackets at both ends of the trimmed line, and the name inside is
        // trimmed, so "[ Main ]" names "Main".
        if (line.size() >= 2 && line.front() == u'[' && line.back() == u']') {
            const QString name = TrimBlanks(line.mid(1, line.size() - 2));
            // A repeated header reopens the earlier section, so its lines are merged under the
            // first occurrence and saved there.
            TIniSection* existing = FindSection(name);
            if (!existing) existing = &AddSection(name);
            current = existing - FSections.data();
            continue;
        }
        if (current < 0) continue; // nothing before the first header is kept
        TIniLine entry;
        const qsizetype eq = line.indexOf(u'=');
        // Blank lines, comments and lines without "=" are kept as non-key lines whose whole text
        // is Name, so they come back on save; a "=" in a line starting with ";" or "#" does not
        // make it a key.
        if (line.isEmpty() || line[0] == u'#' || line[0] == u';' || eq < 0) {
            entry.Name = line;
        } else {
            entry.IsKey = true;
            // Blanks around "=" go: "key = a b" gives name "key" and value "a b", the right end
            // being trimmed with the whole line.
            entry.Name = TrimRightBlanks(line.left(eq));
            entry.Value = TrimLeftBlanks(line.mid(eq + 1));
        }
        FSections[static_cast<size_t>(current)].Lines.push_back(std::move(entry));
    }
}

QStringList TCustomMemIniFile::ComposeLines() const {
    QStringList out;
    for (const TIniSection& section : FSections) {
        // A blank separator precedes each section after the first unless the line before is
        // already empty, so blank lines kept from the file do not multiply on each save.
        if (!out.isEmpty() && !out.back().isEmpty()) out.append(QString());
        out.append(u'[' + section.Name + u']');
        for (const TIniLine& line : section.Lines)
            out.append(line.IsKey ? line.Name + u'=' + line.Value : line.Name);
    }
    // Empty lines at the very end would not survive the next read (a final line break is no line), so a
    // second save would differ from the first: leave them out.
    while (!out.isEmpty() && out.back().isEmpty())
        out.removeLast();
    return out;
}

QString TCustomMemIniFile::DecodeText(const QByteArray& ABytes) {
    TIniEncoding found = TIniEncoding::None;
    qsizetype bomLength = 0;
    if (ABytes.startsWith("\xEF\xBB\xBF")) {
        found = TIniEncoding::UTF8;
        bomLength = 3;
    } else if (ABytes.startsWith("\xFF\xFE")) {
        found = TIniEncoding::UTF16LE;
        bomLength = 2;
    } else if (ABytes.startsWith("\xFE\xFF")) {
        found = TIniEncoding::UTF16BE;
        bomLength = 2;
    }
    // An encoding given at construction wins; otherwise the mark decides, no mark means UTF-8, and
    // the choice stays in FEncoding so the file is saved in the encoding it was read in.
    if (FEncoding == TIniEncoding::None) FEncoding = found == TIniEncoding::None ? TIniEncoding::UTF8 : found;
    // The mark is cut off only when it belongs to the encoding in use; otherwise the bytes are
    // decoded as they are, and ParseLines removes a U+FEFF left at the start of the first line.
    const QByteArrayView body = QByteArrayView(ABytes).sliced(found == FEncoding ? bomLength : 0);
    QStringConverter::Encoding qtEncoding = QStringConverter::Utf8;
    if (FEncoding == TIniEncoding::UTF16LE)
        qtEncoding = QStringConverter::Utf16LE;
    else if (FEncoding == TIniEncoding::UTF16BE)
        qtEncoding = QStringConverter::Utf16BE;
    QStringDecoder decoder(qtEncoding, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(body);
}

QByteArray TCustomMemIniFile::EncodeLines(const QStringList& ALines, bool ATrailingLineBreak) const {
    QString text = ALines.join(u'\n');
    // SaveFile passes false, so a saved file has no final break, matching SplitLines, which adds
    // no line for one.
    if (ATrailingLineBreak && !ALines.isEmpty()) text += u'\n';
    switch (FEncoding) {
    case TIniEncoding::UTF16LE: {
        QStringEncoder encoder(QStringConverter::Utf16LE);
        // Each encoding writes its own byte-order mark first so DecodeText recognises it on the
        // next load.
        return QByteArray("\xFF\xFE", 2) + QByteArray(encoder.encode(text));
    }
    case TIniEncoding::UTF16BE: {
        QStringEncoder encoder(QStringConverter::Utf16BE);
        return QByteArray("\xFE\xFF", 2) + QByteArray(encoder.encode(text));
    }
    case TIniEncoding::None:
    case TIniEncoding::UTF8:
        break;
    }
    // None and UTF-8 both save as UTF-8 with a mark.
    return QByteArray("\xEF\xBB\xBF", 3) + text.toUtf8();
}

bool TCustomMemIniFile::LoadFile() {
    FSections.clear();
    FModified = false;
    FLoadFailed = false;
    // An unnamed or absent file gives an empty, savable set of sections and counts as success.
    if (FFileName.isEmpty() || !QFileInfo::exists(FFileName)) return true;
    QFile file(FFileName);
    QByteArray bytes;
    bool ok = file.open(QIODevice::ReadOnly);
    if (ok) {
        bytes = file.readAll();
        // Errors during readAll show only through file.error(), so it is checked after the read.
        ok = file.error() == QFileDevice::NoError;
    }
    if (!ok) {
        // FLoadFailed makes SaveFile refuse, so an unreadable file is not replaced by what is held
        // here.
        FLoadFailed = true;
        ReportIniError(QStringLiteral("Cannot read the settings file %1 (%2); it is taken as empty")
                           .arg(FFileName, file.errorString()));
        return false;
    }
    ParseLines(SplitLines(DecodeText(bytes)));
    return true;
}

namespace {

[[noreturn]] void ThrowWriteError(const QString& AFileName, int AErrno) {
    // generic_category turns the errno value into readable text.
    throw EIniFileException("Cannot write " + AFileName.toStdString() + ": " + std::generic_category().message(AErrno));
}

bool WriteAll(int fd, const char* data, qsizetype size) {
    // write may store fewer bytes than asked; the loop resumes where it stopped, retries after
    // EINTR and leaves errno set on any other failure for the caller.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Writes AData to a new file beside AFileName and renames it over AFileName, so the file is either the old one
// or the new one, whole, whatever happens on the way.
void WriteFileAtomic(const QString& AFileName, const QByteArray& AData, unsigned ANewFileMode) {
    QByteArray target = QFile::encodeName(AFileName);
    struct stat st {};
    // Through a symbolic link the file it points to is replaced, not the link.
    if (::lstat(target.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(target.constData(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    const bool exists = ::stat(target.constData(), &st) == 0;
    // A directory or other non-regular file at the name is refused with EISDIR before anything is
    // created.
    if (exists && !S_ISREG(st.st_mode)) ThrowWriteError(AFileName, EISDIR);

    int fd = -1;
    QByteArray temp;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // The temporary file sits beside the target with a random hexadecimal part, since rename
        // only replaces within one file system.
        temp = target + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".tmp";
        // Kept or asked-for bits are set below; otherwise the process's default (0666 less the umask).
        const mode_t createMode = exists || ANewFileMode != 0 ? 0600 : 0666;
        // O_EXCL makes a taken name fail with EEXIST, which only leads to a new random name; up to
        // 16 names are tried, and any other error ends the save at once.
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd < 0 && errno != EEXIST) ThrowWriteError(AFileName, errno);
    }
    if (fd < 0) ThrowWriteError(AFileName, EEXIST);

    int error = 0;
    if (exists) {
        // An existing file's permission bits, setuid, setgid and sticky included through 07777,
        // are copied to the replacement; a failure aborts the save.
        if (::fchmod(fd, st.st_mode & 07777) != 0)
            error = errno;
        else if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Only a privileged process can hand the file back to its owner; the bits are what matter.
        }
    } else if (ANewFileMode != 0 && ::fchmod(fd, static_cast<mode_t>(ANewFileMode & 07777)) != 0) {
        error = errno;
    }
    if (error == 0 && !WriteAll(fd, AData.constData(), AData.size())) error = errno;
    // The data reaches the disk before the rename, so the name never points at a file whose
    // contents are not yet stored.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    // rename swaps in the new file in one step; readers see either the old file or the new one.
    if (error == 0 && ::rename(temp.constData(), target.constData()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.constData());
        ThrowWriteError(AFileName, error);
    }
    // Make the rename itself durable.
    const qsizetype slash = target.lastIndexOf('/');
    // "a/b.ini" gives "a", "/b.ini" gives "/", "b.ini" gives "."; a failure to open or sync the
    // folder is ignored since the file is already in place.
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace

void TCustomMemIniFile::SaveFile() {
    if (FLoadFailed) {
        // Its contents are unknown here: replacing it would lose them.
        const QString message =
            QStringLiteral("The settings file %1 could not be read; it is left unchanged").arg(FFileName);
        ReportIniError(message);
        throw EIniFileException(message.toStdString());
    }
    if (FFileName.isEmpty()) throw EIniFileException("Cannot write an INI file without a file name");
    // FModified is cleared only when WriteFileAtomic returns, because every failure throws.
    WriteFileAtomic(FFileName, EncodeLines(ComposeLines(), false), FNewFileMode);
    FModified = false;
}

bool TCustomMemIniFile::SectionExists(const QString& ASection) {
    return FindSection(ASection) != nullptr;
}

QString TCustomMemIniFile::ReadString(const QString& ASection, const QString& AIdent, const QString& ADefault) {
    // When a section holds a key twice, the first one wins.
    if (const TIniSection* section = FindSection(ASection))
        for (const TIniLine& line : section->Lines)
            if (line.IsKey && SameName(line.Name, AIdent)) return line.Value;
    return ADefault;
}

void TCustomMemIniFile::WriteString(const QString& ASection, const QString& AIdent, const QString& AValue) {
    TIniSection* section = FindSection(ASection);
    if (!section) section = &AddSection(ASection);
    for (TIniLine& line : section->Lines) {
        if (line.IsKey && SameName(line.Name, AIdent)) {
            // Writing the same value again leaves FModified clear, so TIniFile does not rewrite
            // the file.
            if (line.Value != AValue) {
                line.Value = AValue;
                FModified = true;
            }
            return;
        }
    }
    // A new key goes at the end of its section, after any comment lines there.
    section->Lines.push_back(TIniLine{AIdent, AValue, true});
    FModified = true;
}

void TCustomMemIniFile::ReadSection(const QString& ASection, QStringList& AStrings) {
    AStrings.clear();
    if (const TIniSection* section = FindSection(ASection))
        for (const TIniLine& line : section->Lines)
            if (line.IsKey) AStrings.append(line.Name);
}

void TCustomMemIniFile::ReadSections(QStringList& AStrings) {
    AStrings.clear();
    for (const TIniSection& section : FSections)
        AStrings.append(section.Name);
}

void TCustomMemIniFile::ReadSectionValues(const QString& ASection, QStringList& AStrings) {
    AStrings.clear();
    if (const TIniSection* section = FindSection(ASection))
        for (const TIniLine& line : section->Lines)
            if (line.IsKey) AStrings.append(line.Name + u'=' + line.Value);
}

void TCustomMemIniFile::EraseSection(const QString& ASection) {
    const auto before = FSections.size();
    // Removes every matching section with its comment lines; FModified is set only if one was
    // removed.
    std::erase_if(FSections, [&](const TIniSection& s) { return SameName(s.Name, ASection); });
    if (FSections.size() != before) FModified = true;
}

void TCustomMemIniFile::DeleteKey(const QString& ASection, const QString& AIdent) {
    if (TIniSection* section = FindSection(ASection)) {
        const auto removed = std::erase_if(
            section->Lines, [&](const TIniLine& line) { return line.IsKey && SameName(line.Name, AIdent); });
        if (removed != 0) FModified = true;
    }
}

void TCustomMemIniFile::UpdateFile() {
    // Writes even when nothing changed.
    SaveFile();
}

bool TCustomMemIniFile::ValueExists(const QString& ASection, const QString& AIdent) {
    if (const TIniSection* section = FindSection(ASection))
        for (const TIniLine& line : section->Lines)
            if (line.IsKey && SameName(line.Name, AIdent)) return true;
    return false;
}

void TCustomMemIniFile::Clear() {
    // FModified is set only when there was something to clear.
    if (!FSections.empty()) FModified = true;
    FSections.clear();
}

void TCustomMemIniFile::Rename(const QString& AFileName, bool AReload) {
    FFileName = AFileName;
    // Clearing FLoadFailed allows a save under the new name; without AReload the current contents
    // stay and the next save writes them there.
    FLoadFailed = false;
    if (AReload) LoadFile();
}

// --- TIniFile ---

TIniFile::TIniFile(const QString& AFileName, TIniEncoding AEncoding, bool ACaseSensitive, bool AUseLocale)
    : TCustomMemIniFile(AFileName, AEncoding, ACaseSensitive, AUseLocale) {
    // Read at once; the stamp taken in Load lets later calls tell whether the file changed.
    Load();
}

TIniFile::TStamp TIniFile::StampOf(const QString& AFileName) {
    TStamp stamp;
    struct stat st {};
    if (!AFileName.isEmpty() && ::stat(QFile::encodeName(AFileName).constData(), &st) == 0) {
        stamp.Exists = true;
        stamp.Size = st.st_size;
        // The inode is part of the stamp because an atomic replace, as WriteFileAtomic does, makes
        // a new inode, so a replacement shows even with equal size and time. A missing file stamps
        // as not existing, so its appearance counts as a change.
        stamp.MTimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        stamp.Inode = st.st_ino;
    }
    return stamp;
}

void TIniFile::Load() {
    // The stamp is taken first: a change made while reading shows as a difference later.
    FStamp = StampOf(FFileName);
    LoadFile();
}

void TIniFile::Refresh() {
    // Reloads only when the stamp differs, so repeated reads of an unchanged file cost one stat
    // each.
    if (StampOf(FFileName) != FStamp) Load();
}

void TIniFile::BeginChange() {
    // Each change starts from a fresh read, so entries others wrote since the last load are kept
    // rather than overwritten.
    Load();
}

void TIniFile::EndChange() {
    // When the change altered nothing, nothing is written and the stamp is kept.
    if (!Modified()) return;
    SaveFile();
    // Restamping after the save keeps the next Refresh from reloading this process's own write.
    FStamp = StampOf(FFileName);
}

bool TIniFile::SectionExists(const QString& ASection) {
    Refresh();
    return TCustomMemIniFile::SectionExists(ASection);
}

QString TIniFile::ReadString(const QString& ASection, const QString& AIdent, const QString& ADefault) {
    Refresh();
    return TCustomMemIniFile::ReadString(ASection, AIdent, ADefault);
}

void TIniFile::WriteString(const QString& ASection, const QString& AIdent, const QString& AValue) {
    // One read, change, save cycle per call; if the earlier load failed, EndChange's SaveFile
    // throws and the file is left alone.
    BeginChange();
    TCustomMemIniFile::WriteString(ASection, AIdent, AValue);
    EndChange();
}

void TIniFile::ReadSection(const QString& ASection, QStringList& AStrings) {
    Refresh();
    TCustomMemIniFile::ReadSection(ASection, AStrings);
}

void TIniFile::ReadSections(QStringList& AStrings) {
    Refresh();
    TCustomMemIniFile::ReadSections(AStrings);
}

void TIniFile::ReadSectionValues(const QString& ASection, QStringList& AStrings) {
    Refresh();
    TCustomMemIniFile::ReadSectionValues(ASection, AStrings);
}

void TIniFile::EraseSection(const QString& ASection) {
    BeginChange();
    TCustomMemIniFile::EraseSection(ASection);
    EndChange();
}

void TIniFile::DeleteKey(const QString& ASection, const QString& AIdent) {
    BeginChange();
    TCustomMemIniFile::DeleteKey(ASection, AIdent);
    EndChange();
}

void TIniFile::UpdateFile() {
    // Unlike the base UpdateFile, saves only when something is modified.
    EndChange();
}

bool TIniFile::ValueExists(const QString& ASection, const QString& AIdent) {
    Refresh();
    return TCustomMemIniFile::ValueExists(ASection, AIdent);
}
