// The import run and the reading steps it shares with the import dialog's preview.
#include "dialogs/uImportRun.h"

#include "app/uClient.h"
#include "core/uClasses.h"
#include "core/uJson.h"
#include "core/uTypes.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"
#include "platform/Streams.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace {

// Set on a record in ImportRecord only when its history text is non-empty; a record carrying it
// then gets its history sent with msgHistory after it is created.
constexpr TRecFlags recHasHistory = 0x400;
// Set in ImportRecord when the first part of the security cell holds the letter O; the access list
// itself is sent separately.
constexpr TRecFlags recOwnSecurity = 0x1000;
constexpr uint32_t subFind = 0x40000;   // a folder's children, for a lookup by name
constexpr uint32_t subCreate = 0x1000;  // a new item
constexpr uint32_t subReplace = 0x4000; // history and access list written whole
// Same value as subCreate: subCreate goes only with msgRec and subUpload only with msgFile, so the
// equal numbers do not clash.
constexpr uint32_t subUpload = 0x1000;  // an attachment

// Names compare ignoring the case of ASCII letters only, as the server does.
QString AsciiLower(const QString& AText) {
    QString s = AText;
    // Adding 32 turns 'A'..'Z' into 'a'..'z'. Letters outside ASCII stay as they are, so "Ä" and
    // "ä" count as different names.
    for (QChar& c : s)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + 32);
    return s;
}

// Used for folder lookups, path keys and the comments marker. For example "Mail" and "MAIL" match,
// so an existing folder is reused instead of a second one being made.
bool SameName(const QString& A, const QString& B) {
    return AsciiLower(A) == AsciiLower(B);
}

char16_t Code(QChar AChar) {
    return AChar.unicode();
}

// The char version casts through uint8_t so that bytes 0x80..0xFF give 128..255, not negative
// codes; the two overloads let SplitBreaks read a QString or a QByteArray alike.
char16_t Code(char AChar) {
    return static_cast<uint8_t>(AChar);
}

// Splits at CR LF, CR or LF; a break at the end opens no further line. Works on text and on bytes alike: the breaks
// are ASCII in every encoding read here.
template <typename TText> QList<TText> SplitBreaks(const TText& AText) {
    QList<TText> lines;
    qsizetype from = 0;
    const qsizetype n = AText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = Code(AText.at(i));
        if (c != u'\r' && c != u'\n') continue;
        lines << AText.mid(from, i - from);
        // A CR directly followed by LF is one break, so the LF is stepped over and opens no empty
        // line. Example: "a\r\nb\n" gives "a" and "b", while "a\n\nb" gives "a", "" and "b".
        if (c == u'\r' && i + 1 < n && Code(AText.at(i + 1)) == u'\n') ++i;
        from = i + 1;
    }
    // Text after the last break becomes the final line. A text ending in a break adds nothing
    // here, and an empty text gives an empty list.
    if (from < n) lines << AText.mid(from);
    return lines;
}

QStringList SplitAnyBreak(const QString& AText) {
    return SplitBreaks(AText);
}

// Windows-1252: Latin-1 but for 0x80..0x9F (the five bytes it leaves undefined stay the C1 controls).
QString FromWindows1252(const QByteArray& ABytes) {
    static constexpr char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                          0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // One character per byte: the text has exactly as many characters as the input has bytes, so
    // the loop can write by index.
    QString text(ABytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < ABytes.size(); ++i) {
        const auto b = static_cast<uint8_t>(ABytes.at(i));
        // Bytes 0x80..0x9F are looked up in the table at byte minus 0x80; every other byte becomes
        // the code point of the same value.
        text[i] = QChar(b >= 0x80 && b < 0xA0 ? high[b - 0x80] : char16_t(b));
    }
    return text;
}

// UTF-8 into AText; false when the bytes are not valid UTF-8 (AText then holds U+FFFD for them).
bool FromUtf8(const QByteArray& ABytes, QString& AText) {
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    AText = utf8.decode(ABytes);
    // The error flag covers the whole input, so a single invalid sequence anywhere makes the call
    // return false.
    return !utf8.hasError();
}

// A file's lines: after a byte-order mark UTF-8, line by line so the lines holding other bytes are known; without
// one UTF-8 when all of it is, else Windows-1252, the usual encoding of a spreadsheet's CSV export.
QStringList DecodeLines(const QByteArray& ABytes, TImportFileText* AText) {
    QStringList lines;
    // A mark claims UTF-8, so each line is decoded on its own; a bad line is reported by its index
    // and the other lines still import.
    if (ABytes.startsWith("\xEF\xBB\xBF")) {
        const QList<QByteArray> raw = SplitBreaks(ABytes.mid(3));
        lines.reserve(raw.size());
        for (qsizetype i = 0; i < raw.size(); ++i) {
            QString line;
            // The index is the line's place in the split, counted from 0. TImportRun later
            // compares it with FOrigin values, which count the same way.
            if (!FromUtf8(raw[i], line) && AText) AText->BadLines << static_cast<int>(i);
            lines << line;
        }
        return lines;
    }
    QString text;
    // Without a mark the whole file must be valid UTF-8. One invalid byte anywhere switches the
    // entire file to Windows-1252, which decodes any bytes.
    if (FromUtf8(ABytes, text)) return SplitAnyBreak(text);
    if (AText) AText->Windows1252 = true;
    return SplitAnyBreak(FromWindows1252(ABytes));
}

// Two digits at APos (0-based); ADefault when they are not two digits.
int TwoDigits(const QString& AText, int APos, int ADefault) {
    // The size check guards both positions. Example: "07" gives 7, while "7x" or a text ending
    // after one digit gives ADefault.
    if (AText.size() < APos + 2 || !AText.at(APos).isDigit() || !AText.at(APos + 1).isDigit()) return ADefault;
    const int a = AText.at(APos).digitValue(), b = AText.at(APos + 1).digitValue();
    return a < 0 || b < 0 ? ADefault : a * 10 + b;
}

// A separator or qualifier code: an entry index, or "#" and the typed character.
void ReadSymbolCode(const QString& ACodes, int APos, int ADefault, int& AIndex, QString& AText) {
    // Example: codes starting "#;" give AIndex -1 and AText ";", a typed character instead of an
    // entry of the symbols list.
    if (ACodes.size() >= APos + 2 && ACodes.at(APos) == QLatin1Char('#')) {
        AIndex = -1;
        AText = ACodes.mid(APos + 1, 1);
        return;
    }
    int index = TwoDigits(ACodes, APos, ADefault);
    // A two-digit index past the symbols list falls back to ADefault, and ExchangeSymbols.value
    // then gives the text of that entry.
    if (index >= ExchangeSymbols.size()) index = ADefault;
    AIndex = index;
    AText = ExchangeSymbols.value(index);
}

// Used when no header supplies formats: separators and formats come from O.Locale, and a null
// separator becomes an empty string rather than a NUL character.
void SetSystemDateTime(TExchangeOptions& O) {
    O.SystemDateTime = true;
    O.DateSep = O.Locale.DateSeparator.isNull() ? QString() : QString(O.Locale.DateSeparator);
    O.DateFormat = O.Locale.ShortDateFormat;
    O.TimeSep = O.Locale.TimeSeparator.isNull() ? QString() : QString(O.Locale.TimeSeparator);
    O.TimeFormat = O.Locale.ShortTimeFormat;
}

// The text of AKey with each "%" replaced by the next of AData, in order.
QString Say(const QString& AKey, const QString& ADefault, const QStringList& AData = {}) {
    const QString text = TLng::Get(IniImport, AKey, ADefault);
    QString out;
    out.reserve(text.size());
    qsizetype next = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('%') && next < AData.size())
            out += AData[next++];
        else
            out += c;
    }
    return out;
}

QString Say(const QString& AKey, const QString& ADefault, const QString& AData) {
    return Say(AKey, ADefault, QStringList{AData});
}

// Fails the line being imported with its reason.
struct ELineError : std::runtime_error {
    // Caught in Run, which counts the line as failed and puts this message after the line label.
    // ImportPath catches it too and turns it into a folder failure.
    explicit ELineError(const QString& AText) : std::runtime_error(AText.toStdString()) {}
};

// Leaves the line out; the reason was reported already.
struct ESkipLine {};

// An attachment to upload after its record exists: the name it gets on the server and the side
// file read from disk.
struct TAttachment {
    QString Name;
    QString Path;
};

// Holds the state of one import: the file's lines, the current line's cells, the report, and the
// folder-path bookkeeping shared from line to line. ImportRecords makes one per import and calls
// Run once.
class TImportRun {
public:
    // Both the options and the main form are held by reference, so they must outlive the run.
    TImportRun(const TExchangeOptions& AOptions, TFormMain& AMain) : O(AOptions), Main(AMain) {}
    TImportReport Run();
    // What the run did so far (for a run ended by an exception).
    const TImportReport& Report() const { return R; }

private:
    void PreparePassSafe();
    // How many cells a row must have (exchange file) or may have (generic CSV), from the line before the first row.
    void ReadRowShape(int AStart);
    void ImportLine(const QString& ALine);
    // Leaves the line out with its reason.
    [[noreturn]] void SkipLine(const QString& AKey, const QString& AText, const QStringList& AData);
    // The folder the path leads to, created where missing; ARowFolder: the last segment is the folder the row
    // describes and takes the row's cells.
    TRecId ImportPath(const QString& APath, bool ARowFolder);
    TRecId FindFolder(TRecId AParent, const QString& AName);
    // Returns the new id. For a folder the server did not create it returns 0; for a record that
    // was not created it throws instead.
    TRecId ImportRecord(const QString& AName, bool AIsFolder, TRecId AParent, bool AFromCells);
    // The raw cell before decoding. It is empty when the column is unmapped or the row has fewer
    // cells than the column's index.
    QString Cell(TExchangeColumn AColumn) const;
    // Indexes are 1-based cell numbers; 0 means the column is not read from the file.
    bool Mapped(TExchangeColumn AColumn) const { return O.Indexes[AColumn] != 0; }
    // Trimming comes after decoding, so blanks produced by the decoding at either edge are trimmed
    // as well.
    QString Dec(const QString& ACell, bool AName = false) const {
        const QString s = DecodeField(ACell, FVersion, AName);
        return O.Trim ? s.trimmed() : s;
    }
    QString Decoded(TExchangeColumn AColumn) const { return Dec(Cell(AColumn)); }
    TDateTime Date(TExchangeColumn AColumn, TDateTime ANow);
    // A side file of the ".files" folder named by AName, when the name is one plain component naming a regular file.
    QString SideFile(const QString& AName) const;
    // The line's number in the file, counted from 1 (the Password Safe preparation inserts lines of its own).
    QString Label() const { return QString::number(FOrigin.value(FLineNo, FLineNo) + 1); }
    // FLost is handed to the watch in Run. Once it is true, the line loop, the folder lookups and
    // the follow-up sends stop.
    bool Stopped() const { return FLost; }

    const TExchangeOptions& O;
    TFormMain& Main;
    TImportReport R;
    QStringList FLines;
    QList<int> FOrigin;  // per line of FLines, its line in the file (from 0)
    QSet<int> FBadLines; // lines in the file that are not the UTF-8 they are marked as
    int FRowCells = -1;  // the cells of the title line; -1: no title line to measure rows by
    QStringList FCells;
    int FLineNo = 0;
    int FVersion = 0;
    // The separator and text qualifier every line is split with; Run sets them from the options
    // before the loop starts.
    QChar FSep, FQ;
    TFormatSettings FFS;
    QString FFilesPath;
    // True once PreparePassSafe has rewritten the lines. After that, the special delimiter in a
    // comment stands for a line break.
    bool FPrepared = false;
    // Only the first unreadable date is reported; later ones silently take the import time.
    bool FDateWarned = false;
    bool FLost = false;
    // The most recent folder row, such as "\a\b\". Record rows after it go into that folder, and a
    // failed folder row stays here so its rows are refused.
    QString FLastPath;
    QSet<QString> FFailedPaths; // paths (lower-cased) whose folder could not be found or made
    // Built once per run so each progress message only adds the count, for example "Imported: 22 /
    // 150 Records", where 150 is the number of lines.
    QString FProgressPrefix, FProgressSuffix;
};

QString TImportRun::Cell(TExchangeColumn AColumn) const {
    const int index = O.Indexes[AColumn];
    // Example: index 3 reads FCells[2]. A row with only two cells gives an empty string instead of
    // an error.
    return index > 0 ? FCells.value(index - 1) : QString();
}

// Starts from ANow, so an unreadable cell yields the import time. An empty cell is accepted by
// ConvertDateTime and also keeps ANow, without a warning.
TDateTime TImportRun::Date(TExchangeColumn AColumn, TDateTime ANow) {
    TDateTime value = ANow;
    if (!ConvertDateTime(Dec(Cell(AColumn)), FFS, value) && !FDateWarned) {
        FDateWarned = true;
        R.Problems << Say(QStringLiteral("sImportDate"),
                          QStringLiteral("Dates that could not be read were set to the time of the import (first at "
                                         "line %)."),
                          Label());
    }
    return value;
}

QString TImportRun::SideFile(const QString& AName) const {
    // Only a bare name is taken: no slash, and neither "." nor "..". The name is then looked up as
    // one component inside the ".files" folder.
    if (AName.isEmpty() || AName.contains(QLatin1Char('/')) || AName == QStringLiteral(".") ||
        AName == QStringLiteral(".."))
        return {};
    const QString path = ExchangeSideFile(FFilesPath, AName);
    const QFileInfo info(path);
    // A symbolic link, or anything that is not a regular file, counts as missing, and the caller
    // then keeps or reports the cell text.
    if (info.isSymLink() || !info.isFile()) return {};
    return path;
}

TImportReport TImportRun::Run() {
    // Checked before the file is read: without a name column no row could be placed, so the run is
    // refused.
    if (O.Indexes[ecName] == 0) {
        R.Refused = true;
        R.Problems << Say(QStringLiteral("sImportNoName"),
                          QStringLiteral("The Name column is not chosen; nothing was imported."));
        return R;
    }
    QString error;
    TImportFileText text;
    if (!OpenImportFile(O.File, FLines, &error, &text)) {
        R.Refused = true;
        R.Problems << error;
        return R;
    }
    // Until PreparePassSafe inserts folder lines, each line's origin is its own index; the
    // insertions keep this list aligned with FLines.
    for (int i = 0; i < FLines.size(); ++i)
        FOrigin << i;
    // BadLines holds 0-based file line numbers, which ImportLine looks up through FOrigin.
    FBadLines = QSet<int>(text.BadLines.begin(), text.BadLines.end());
    if (text.Windows1252)
        R.Problems << Say(QStringLiteral("sImportWindows1252"),
                          QStringLiteral("The file is not UTF-8; it was read as Windows-1252."));

    TMsgEngine& engine = Main.Engine();
    // The watch gets FLost for the whole run, and the loop and the sends test it through Stopped.
    const TLostConnectionWatch watch(engine, FLost);

    FSep = O.Separator();
    FQ = O.Qualifier();
    FFS = O.FFS();
    // The cell notation: an exchange file uses 2 when its header has the V2 flag and 1 otherwise.
    // Other files use 0, which DecodeField returns unchanged.
    FVersion = O.FileType == 1 ? (O.EncodingV2 ? 2 : 1) : 0;
    FFilesPath = ExchangeFilesPath(O.File);
    // A negative start line is read as 0.
    const int start = std::max(0, O.StartLine);
    // Must come before PreparePassSafe, while FLines still matches the file, because the title
    // line is the one just before the start line.
    ReadRowShape(start);
    if (O.RestoreTree && O.FileType == 2) PreparePassSafe();

    FProgressPrefix = Say(QStringLiteral("sImported"), QStringLiteral("Imported")) + QStringLiteral(": ");
    FProgressSuffix = QStringLiteral(" / ") + QString::number(FLines.size()) + QLatin1Char(' ') +
                      TLng::Get(IniRecord, QStringLiteral("sRecords"), QStringLiteral("Records"));

    const int count = static_cast<int>(FLines.size());
    // FLineNo is a member so that Label and SkipLine name the current line. The loop ends early
    // when the connection is lost.
    for (FLineNo = start; FLineNo < count && !Stopped(); ++FLineNo) {
        const QString& line = FLines[FLineNo];
        // In an exchange file the comments marker line ends the rows, compared ignoring ASCII
        // case; nothing after it is imported.
        if (O.FileType == 1 && SameName(line, ExchangeComments)) break;
        // Failures already counted inside ImportPath or ImportRecord are not counted twice; any
        // other exception adds one.
        const int failedBefore = R.Failed;
        try {
            ImportLine(line);
        } catch (const ESkipLine&) {
        } catch (const std::exception& e) {
            if (R.Failed == failedBefore) ++R.Failed;
            R.Problems << Say(QStringLiteral("sImportLineFailed"), QStringLiteral("Line % was not imported: "),
                              Label()) +
                              QString::fromStdString(e.what());
        }
    }
    // Label here names the line the loop stopped at, since FLineNo is not advanced once Stopped is
    // true.
    if (FLost)
        R.Problems << Say(QStringLiteral("sImportLost"),
                          QStringLiteral("The connection to the server was lost; the import stopped at line %."),
                          Label());
    return R;
}

// Rewrites the lines in place. Before each row whose folder differs from the previous row's, a
// folder line is inserted, and the row's name is cut to its last segment. Example: "Mail.Work.Box"
// gives the inserted line "\Mail\Work\" and the name "Box"; a name without dots gets the folder
// "\".
void TImportRun::PreparePassSafe() {
    if (O.OnProgress) O.OnProgress(Say(QStringLiteral("sPreparing"), QStringLiteral("Preparing")));
    FPrepared = true;
    QString last;
    // Inserting shifts the later lines down, so i is moved past the inserted line to stay on the
    // row just handled.
    for (int i = std::max(0, O.StartLine); i < FLines.size(); ++i) {
        const QStringList cells = SplitCSVLine(FLines[i], O.Separator(), O.Qualifier());
        const QString raw = cells.value(O.Indexes[ecName] - 1);
        if (raw.isEmpty()) continue;
        QString full = raw;
        // Dots in this name cell separate folders, so each dot becomes a backslash before the last
        // segment is cut off.
        full.replace(QLatin1Char('.'), QLatin1Char('\\'));
        const qsizetype cut = full.lastIndexOf(QLatin1Char('\\'));
        const QString folder = QLatin1Char('\\') + (cut >= 0 ? full.left(cut + 1) : QString());
        QString name = full.mid(cut + 1);
        if (!O.SpecialDelimiter.isEmpty()) {
            const qsizetype d = name.indexOf(O.SpecialDelimiter);
            // Only the first occurrence of the special delimiter in the last segment becomes a
            // dot.
            if (d >= 0) name.replace(d, O.SpecialDelimiter.size(), QStringLiteral("."));
        }
        // Consecutive rows with the same folder share one inserted folder line.
        if (folder != last) {
            last = folder;
            FLines.insert(i, folder);
            // The inserted line takes the origin of the row it comes before, so messages about it
            // name that row's line in the file.
            FOrigin.insert(i, FOrigin.value(i, i));
            ++i;
        }
        // The first occurrence of the raw name in the line text is replaced by the cut name.
        const qsizetype at = FLines[i].indexOf(raw);
        if (at >= 0) FLines[i].replace(at, raw.size(), name);
    }
}

void TImportRun::ReadRowShape(int AStart) {
    // A Password Safe file's rows are read by their fixed columns; a file without a title line has no shape.
    if (O.FileType == 2 || AStart < 1 || AStart > FLines.size()) return;
    bool open = false;
    // Splits the title line, the one just before AStart, to count its cells. An unclosed qualifier
    // or an empty split leaves no shape (-1).
    const int titles = static_cast<int>(SplitCSVLine(FLines[AStart - 1], FSep, FQ, &open).size());
    FRowCells = open || titles == 0 ? -1 : titles;
    // Only an exchange file whose first line is a header goes on to read the header's column
    // numbers.
    if (O.FileType != 1 || FLines.isEmpty() || !IsKVNCSVHeader(FLines[0])) return;
    // The header's column numbers say how many cells the writer put in each row: they hold where the title line
    // disagrees (a translated title holding the separator).
    TExchangeIndexes written{};
    ParseColumnIndexes(SplitCSVLine(FLines[0], QLatin1Char(' '), QLatin1Char('"')).value(9), written);
    // Example: the column text "0102030000" sets three columns to nonzero numbers, so rows must
    // have 3 cells.
    const int header = static_cast<int>(std::count_if(written.begin(), written.end(), [](uint8_t i) { return i > 0; }));
    if (header > 0) FRowCells = header;
}

// Counts the line as skipped, records the reason, and ends the line by throwing ESkipLine, which
// Run catches without adding anything.
void TImportRun::SkipLine(const QString& AKey, const QString& AText, const QStringList& AData) {
    ++R.Skipped;
    R.Problems << Say(AKey, AText, AData);
    // A folder row left out takes its rows with it: they must not land in the folder above.
    const QString name = Cell(ecName);
    // Marking the folder as failed makes ImportPath refuse every later row under it, and FLastPath
    // is set so those rows are matched through it.
    if (O.RestoreTree && name.startsWith(QLatin1Char('\\')) && name.endsWith(QLatin1Char('\\'))) {
        FLastPath = name;
        FFailedPaths.insert(AsciiLower(name));
    }
    throw ESkipLine{};
}

void TImportRun::ImportLine(const QString& ALine) {
    // An empty line is no row.
    if (ALine.isEmpty()) {
        // A line of zero characters counts as skipped, with no message.
        ++R.Skipped;
        return;
    }
    bool open = false;
    FCells = SplitCSVLine(ALine, FSep, FQ, &open);
    // The set holds file line numbers, so the line is looked up by its origin and not by its place
    // in FLines.
    if (FBadLines.contains(FOrigin.value(FLineNo, FLineNo)))
        SkipLine(QStringLiteral("sImportBadUtf8"),
                 QStringLiteral("Line % holds bytes that are not UTF-8 although the file is marked as UTF-8; it was "
                                "not imported."),
                 {Label()});
    if (open)
        SkipLine(QStringLiteral("sImportOpenQualifier"),
                 QStringLiteral("Line % ends inside a quoted cell (its text qualifier is never closed); it was not "
                                "imported."),
                 {Label()});
    const int cells = static_cast<int>(FCells.size());
    // Rows of an exchange file must match the title's cell count exactly; a generic CSV only gets
    // a note when a row has more cells.
    if (FRowCells > 0 && O.FileType == 1 && cells != FRowCells)
        SkipLine(QStringLiteral("sImportCellCount"),
                 QStringLiteral("Line % has % cells where the title line has %; it was not imported."),
                 {Label(), QString::number(cells), QString::number(FRowCells)});
    if (FRowCells > 0 && O.FileType == 0 && cells > FRowCells)
        R.Problems << Say(QStringLiteral("sImportMoreCells"),
                          QStringLiteral("Line % has % cells, more than the % of the title line; only the columns "
                                         "chosen were read."),
                          {Label(), QString::number(cells), QString::number(FRowCells)});
    // A NUL is no character of a name, login or password (it cuts the text wherever it is handed on as a C string):
    // such a line is not imported at all.
    const QStringList titles = ExchangeColumnTitles();
    // Only mapped columns are checked, so a NUL in a cell no column reads does not stop the line.
    for (int j = 0; j < ExchangeColumnCount; ++j)
        if (O.Indexes[j] > 0 && Cell(static_cast<TExchangeColumn>(j)).contains(QChar(0)))
            SkipLine(QStringLiteral("sImportNul"),
                     QStringLiteral("Line % holds a NUL character in its % cell; it was not imported."),
                     {Label(), titles.value(j)});

    const QString name = Cell(ecName);
    const bool slashFirst = name.startsWith(QLatin1Char('\\')), slashLast = name.endsWith(QLatin1Char('\\'));
    // Without tree restoring, every named row becomes a record directly in O.ParentId.
    if (!O.RestoreTree) {
        if (name.isEmpty()) {
            ++R.Skipped;
            // A line of only blanks is skipped quietly; a line with content but an empty name cell
            // is reported.
            if (!ALine.trimmed().isEmpty())
                R.Problems << Say(QStringLiteral("sImportNoNameLine"),
                                  QStringLiteral("Line % has no name; it was left out."), Label());
            return;
        }
        if (slashFirst || slashLast)
            SkipLine(QStringLiteral("sImportFlatFolder"),
                     QStringLiteral("Line % was left out: its name % begins or ends with a backslash, which marks a "
                                    "folder row, and folders are not imported without \"Restore a folders tree\"."),
                     {Label(), QLatin1Char('"') + name + QLatin1Char('"')});
        ImportRecord(Dec(name, true), false, O.ParentId, true);
        return;
    }
    // A name with a backslash at both ends is a folder row. For example, "\Mail\Work\" finds or
    // makes Mail and Work, and Work takes the row's cells.
    if (slashFirst && slashLast) {
        FLastPath = name;
        ImportPath(name, true);
        return;
    }
    const QString recName = Dec(name, true);
    // Checked after decoding: a name that decodes to nothing, or to a lone backslash, makes no
    // record.
    if (recName.isEmpty() || recName == QStringLiteral("\\")) {
        ++R.Skipped;
        if (!ALine.trimmed().isEmpty())
            R.Problems << Say(QStringLiteral("sImportNoNameLine"),
                              QStringLiteral("Line % has no name; it was left out."), Label());
        return;
    }
    // Records go into the folder of the last folder row. Before any folder row, FLastPath is empty
    // and the path leads to O.ParentId.
    const TRecId parent = ImportPath(FLastPath, false);
    // A connection lost during the folder lookup leaves the record uncreated.
    if (Stopped()) return;
    ImportRecord(recName, false, parent, true);
}

// Walks the path segment by segment from O.ParentId, reusing a folder with the same name or
// creating it, and returns the last folder's id.
TRecId TImportRun::ImportPath(const QString& APath, bool ARowFolder) {
    // The rows of a folder that could not be found or made are not put anywhere else.
    const QString key = AsciiLower(APath);
    // Matching by prefix refuses subfolders too: a failed "\a\" also refuses "\a\b\", but not
    // "\ab\", because the trailing backslash is part of the key.
    for (const QString& failed : FFailedPaths)
        if (key.startsWith(failed)) {
            ++R.Skipped;
            R.Problems << Say(QStringLiteral("sImportUnderFailed"),
                              QStringLiteral("Line % belongs to a folder that could not be imported; it was left out."),
                              Label());
            throw ESkipLine{};
        }
    // The leading backslash is dropped and trailing empty segments are removed, so "\a\b\" gives
    // the segments a and b.
    QStringList segments = APath.mid(1).split(QLatin1Char('\\'));
    while (!segments.isEmpty() && segments.last().isEmpty())
        segments.removeLast();
    TRecId parent = O.ParentId;
    // walked is the raw path up to the current segment, which is the form stored in FFailedPaths.
    QString walked = QStringLiteral("\\");
    for (int i = 0; i < segments.size(); ++i) {
        walked += segments[i] + QLatin1Char('\\');
        const QString segment = Dec(segments[i], true);
        // An empty decoded segment, such as the one in "\a\\b\", is passed over, so its children
        // go into the folder before it.
        if (segment.isEmpty()) continue;
        TRecId id = 0;
        QString why;
        try {
            id = FindFolder(parent, segment);
            // A lost connection is turned into a failure here, so no folder is created after the
            // lookup did not run.
            if (Stopped()) throw ELineError(QString());
            // Only the last segment of a folder row takes the row's cells; the folders above it
            // are created bare.
            if (id == 0) id = ImportRecord(segment, true, parent, ARowFolder && i == segments.size() - 1);
        } catch (const std::exception& e) {
            id = 0;
            why = QString::fromStdString(e.what());
        }
        // Recording the failed prefix keeps the rows under it out of any other folder.
        // ImportRecord does not count an uncreated folder, so the count is made here.
        if (id == 0) {
            FFailedPaths.insert(AsciiLower(walked));
            ++R.Failed;
            throw ELineError(Say(QStringLiteral("sImportFolderFailed"),
                                 QStringLiteral("the folder % could not be found or created."), walked) +
                             (why.isEmpty() ? QString() : QLatin1Char(' ') + why));
        }
        parent = id;
    }
    return parent;
}

// Asks for the parent's children with one message per call and returns the first folder whose name
// matches ignoring ASCII case; returns 0 when there is none.
TRecId TImportRun::FindFolder(TRecId AParent, const QString& AName) {
    QString reply;
    const uint32_t code = Main.Msg(msgRecsGet, AParent, subFind, QString(), reply);
    if (code != msgOk) throw ELineError(MsgToStr(code));
    // An empty reply is read as an empty list.
    const ISuperArrayExt items = SA(reply.isEmpty() ? QStringLiteral("[]") : reply);
    for (int i = 0; i < items->Count(); ++i) {
        const ISuperObjectExt item = items->OGet(i);
        if (!item) continue;
        // id and flags start at 0, so an item whose fields are not read is passed over.
        TRecId id = 0;
        TRecFlags f = 0;
        QString name;
        item->IGetIfDef(QStringLiteral("I"), id);
        item->IGetIfDef(QStringLiteral("F"), f);
        item->SGetIfDef(QStringLiteral("Na"), name);
        // Only folders: a record of the same name must not swallow the row's items.
        if (id != 0 && (f & recAnyFolder) && SameName(name, AName)) return id;
    }
    return 0;
}

// Builds the record, creates it with one message, then sends its history, access list and
// attachments to the new id as separate messages. A failure of those only adds a problem.
TRecId TImportRun::ImportRecord(const QString& AName, bool AIsFolder, TRecId AParent, bool AFromCells) {
    TRec rec(AIsFolder ? recFolder : 0, AName);
    rec.Parent = AParent;
    // O.Clock supplies the time when it is set. Created, Edited and Expires all start at that
    // time, and mapped date cells overwrite them.
    const TDateTime now = O.Clock ? O.Clock() : Now();
    rec.Created = now;
    rec.Edited = now;
    rec.Expires = now;
    QString history;
    bool sendSec = false;
    QString secJson;
    QList<TAttachment> files;
    if (AFromCells) {
        rec.Login = Decoded(ecLogin);
        if (Mapped(ecPassword)) {
            rec.Password = Decoded(ecPassword);
            // Only a non-empty password is deciphered, under the header's time key. A password
            // that does not decipher fails the whole line.
            if (O.Decrypt && !rec.Password.isEmpty()) {
                bool ok = false;
                rec.Password = DecipherPassword(rec.Password, O.TimeKey, &ok);
                if (!ok)
                    throw ELineError(Say(QStringLiteral("sImportBadPassword"),
                                         QStringLiteral("its password is not enciphered with this file's key.")));
            }
        }
        rec.Url = Decoded(ecUrl);
        if (Mapped(ecComment)) {
            // For Password Safe the comment is read raw: outer double quotes are stripped and
            // doubled quotes halved, so "a ""b""" becomes a "b".
            if (O.FileType == 2) {
                QString c = Cell(ecComment);
                if (c.size() >= 2 && c.startsWith(QLatin1Char('"')) && c.endsWith(QLatin1Char('"')))
                    c = c.mid(1, c.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
                // After preparation the special delimiter in a comment stands for CR LF.
                if (FPrepared && !O.SpecialDelimiter.isEmpty()) c.replace(O.SpecialDelimiter, QStringLiteral("\r\n"));
                rec.Comment = c;
            } else {
                rec.Comment = Decoded(ecComment);
            }
            // With history files, a comment cell naming an existing side file is replaced by that
            // file's text; otherwise the cell text is kept.
            if (O.HistInFile && !rec.Comment.isEmpty()) {
                const QString side = SideFile(rec.Comment);
                bool ok = false;
                const QString text = side.isEmpty() ? QString() : ReadTextFile(side, &ok);
                if (ok) rec.Comment = text;
            }
        }
        rec.Custom1 = Decoded(ecCustom1);
        rec.Custom2 = Decoded(ecCustom2);
        rec.Custom3 = Decoded(ecCustom3);
        // Splits a cell into up to four lines: missing lines become empty and any after the fourth
        // are dropped. Example: "host\r\n-p 22" fills the first two fields and leaves two empty.
        const auto group = [this](TExchangeColumn AColumn, QString& A, QString& B, QString& C, QString& D) {
            const QStringList lines = SplitAnyBreak(Decoded(AColumn));
            A = lines.value(0);
            B = lines.value(1);
            C = lines.value(2);
            D = lines.value(3);
        };
        group(ecSSH, rec.Ssh, rec.SshParams, rec.SshLogin, rec.SshPass);
        group(ecProgram, rec.Prg, rec.PrgParams, rec.PrgLogin, rec.PrgPass);
        group(ecFolder, rec.Fld, rec.FldParams, rec.FldLogin, rec.FldPass);
        rec.Addit = Decoded(ecAdditional);
        // A non-numeric icon cell gives 0.
        rec.Icon = Decoded(ecImage).trimmed().toUInt();
        if (Mapped(ecHistory)) {
            if (O.FileType == 2) {
                // The first six characters are dropped. The rest is cut into 30-character pieces,
                // each losing its characters 20 to 24. Example: 66 characters left give two
                // entries of 25 characters, and the leftover 6 is dropped.
                QString h = Cell(ecHistory).mid(6);
                QStringList lines;
                while (h.size() >= 29) {
                    QString entry = h.left(30);
                    entry.remove(20, 5);
                    lines << entry;
                    h = h.mid(30);
                }
                if (!lines.isEmpty()) history = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
            } else {
                history = Decoded(ecHistory);
                if (O.HistInFile && !history.isEmpty()) {
                    const QString side = SideFile(history);
                    bool ok = false;
                    const QString text = side.isEmpty() ? QString() : ReadTextFile(side, &ok);
                    if (ok)
                        history = text;
                    else
                        R.Problems << Say(QStringLiteral("sImportNoHistory"),
                                          QStringLiteral("The history file of line % is missing; its name was kept "
                                                         "as the history."),
                                          Label());
                }
            }
            // Only a non-empty history sets the flag that later sends it.
            if (!history.isEmpty()) rec.F |= recHasHistory;
        }
        if (Mapped(ecCreated)) rec.Created = Date(ecCreated, now);
        if (Mapped(ecEdited)) rec.Edited = Date(ecEdited, now);
        // An empty expiry cell leaves the record without the expires flag; a filled but unreadable
        // one still sets it, with the import time.
        if (Mapped(ecExpires) && !Cell(ecExpires).isEmpty()) {
            rec.F |= recExpires;
            rec.Expires = Date(ecExpires, now);
        }
        if (Mapped(ecSecurity)) {
            const QString cell = Decoded(ecSecurity);
            if (!cell.isEmpty()) {
                // The cell is ";"-separated: the first part holds flag letters for the record, and
                // each later part is "subject:letters". Example: "O;users:RW" sets own security
                // and gives users the bits of R and W.
                const QStringList parts = SplitCSVLine(cell, QLatin1Char(';'), QLatin1Char('"'));
                // A cell made only of separators sends no access list.
                if (std::any_of(parts.begin(), parts.end(), [](const QString& p) { return !p.isEmpty(); })) {
                    sendSec = true;
                    if (parts.value(0).contains(QLatin1Char('O'))) rec.F |= recOwnSecurity;
                    static const struct {
                        char Letter;
                        TSecFlags Bit;
                    } letters[] = {{'N', 0x200}, {'R', 0x10},     {'p', 0x800}, {'W', 0x20}, {'D', 0x400},
                                   {'C', 0x80},  {'S', 0x100000}, {'O', 0x40},  {'P', 0x100}};
                    ISuperArrayExt entries = SA();
                    for (int i = 1; i < parts.size(); ++i) {
                        const QStringList pieces = parts[i].split(QLatin1Char(':'));
                        // A part without a colon is passed over.
                        if (pieces.size() < 2) continue;
                        TSecFlags rights = 0;
                        // Letters match case-sensitively, so "p" and "P" give different bits;
                        // letters not in the table add nothing.
                        for (const QChar c : pieces[1])
                            for (const auto& l : letters)
                                if (c == QLatin1Char(l.Letter)) rights |= l.Bit;
                        entries->OAdd(SO()->SAdd(QStringLiteral("S"), pieces[0]).IAdd(QStringLiteral("F"), rights));
                    }
                    // Sent after creation with subReplace, so the list is written as a whole.
                    secJson = entries->ToJson();
                }
            }
        }
        if (Mapped(ecFiles)) {
            const QString cell = Decoded(ecFiles);
            // Attachment names are colon-separated, and each must name a side file; missing ones
            // are reported and left out.
            if (!cell.isEmpty())
                for (const QString& part : SplitCSVLine(cell, QLatin1Char(':'), QLatin1Char('"'))) {
                    if (part.isEmpty()) continue;
                    const QString path = SideFile(part);
                    if (path.isEmpty()) {
                        R.Problems << Say(QStringLiteral("sImportNoFile"),
                                          QStringLiteral("The attached file % is missing; it was left out."),
                                          QStringLiteral("\"%1\" (line %2)").arg(part, Label()));
                        continue;
                    }
                    // The text up to and including the first underscore is dropped from the
                    // uploaded name: "12_report.pdf" is uploaded as "report.pdf".
                    const qsizetype u = part.indexOf(QLatin1Char('_'));
                    files << TAttachment{u >= 0 ? part.mid(u + 1) : part, path};
                }
        }
    }

    QString reply;
    // The record is created with all its fields, and the reply's "I" gives the new id.
    const uint32_t code = Main.Msg(msgRec, 0, subCreate, rec.ToJson(RecFieldsAll), reply);
    TRecId id = 0;
    if (code == msgOk && !reply.isEmpty()) {
        try {
            SO(reply)->IGetIfDef(QStringLiteral("I"), id);
        } catch (const std::exception&) {
            id = 0;
        }
    }
    // A reply without an id counts as not created, even when the code is msgOk.
    if (id == 0) {
        // Nothing more goes out: a write to id 0 would land on the root.
        if (AIsFolder) return 0;
        ++R.Failed;
        throw ELineError(Say(QStringLiteral("sImportCreateFailed"), QStringLiteral("the server did not create %."),
                             QStringLiteral("\"%1\"").arg(AName)) +
                         (code == msgOk ? QString() : QStringLiteral(" (") + MsgToStr(code) + QLatin1Char(')')));
    }
    ++R.Created;
    // Progress is shown every 11 created records: after the 11th, the 22nd, and so on.
    if (R.Created % 11 == 0 && O.OnProgress)
        O.OnProgress(FProgressPrefix + QString::number(R.Created) + FProgressSuffix);

    // A failed follow-up message is noted with the record's name and line; the record itself stays
    // created.
    const auto check = [this, &AName](uint32_t ACode, const QString& AWhat) {
        if (ACode == msgOk) return;
        R.Problems << Say(QStringLiteral("sImportPartFailed"), QStringLiteral("% was created without its %."),
                          {QStringLiteral("\"%1\" (line %2)").arg(AName, Label()),
                           AWhat + QStringLiteral(" (") + MsgToStr(ACode) + QLatin1Char(')')});
    };
    if (rec.F & recHasHistory) {
        TMemoryStream result;
        // The history goes as the message's text argument, and the reply is received into result.
        check(Main.Msg(msgHistory, id, subReplace, QString(), history, &result), QStringLiteral("history"));
    }
    // Not sent once the connection is lost.
    if (sendSec && !Stopped()) {
        QString result;
        check(Main.Msg(msgSec, id, subReplace, secJson, result), QStringLiteral("access list"));
    }
    for (const TAttachment& file : files) {
        if (Stopped()) break;
        TMemoryStream data;
        QString result;
        try {
            // An attachment that cannot be read is reported under msgErrParams, and the remaining
            // attachments are still sent.
            data.LoadFromFile(file.Path);
        } catch (const std::exception&) {
            check(msgErrParams, QStringLiteral("attachment \"") + file.Name + QLatin1Char('"'));
            continue;
        }
        check(Main.Msg(msgFile, id, subUpload, SO()->SAdd(QStringLiteral("Name"), file.Name).ToJson(), &data, result),
              QStringLiteral("attachment \"") + file.Name + QLatin1Char('"'));
    }
    return id;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// Reading

bool OpenImportFile(const QString& AFile, QStringList& ALines, QString* AError, TImportFileText* AText) {
    // Outputs are reset first, so a failed open leaves no lines or flags from an earlier call.
    ALines.clear();
    if (AText) *AText = TImportFileText();
    QFile file(AFile);
    // An empty name, a directory, or a file that does not open all give the same message.
    if (AFile.isEmpty() || QFileInfo(AFile).isDir() || !file.open(QIODevice::ReadOnly)) {
        if (AError) *AError = Say(QStringLiteral("sCantOpenFile"), QStringLiteral("Can't open the selected file!"));
        return false;
    }
    const QByteArray bytes = file.readAll();
    // A read error after opening is refused like a failed open, so no partial content is decoded.
    if (file.error() != QFileDevice::NoError) {
        if (AError) *AError = Say(QStringLiteral("sCantOpenFile"), QStringLiteral("Can't open the selected file!"));
        return false;
    }
    ALines = DecodeLines(bytes, AText);
    return true;
}

// A header is exactly ten space-separated parts, the first being "KVNCSV:" in any ASCII case and
// none of them empty; quoted parts may hold spaces.
bool IsKVNCSVHeader(const QString& ALine) {
    const QStringList parts = SplitCSVLine(ALine, QLatin1Char(' '), QLatin1Char('"'));
    if (parts.size() != 10 || !SameName(parts[0], QStringLiteral("KVNCSV:"))) return false;
    for (int i = 1; i < parts.size(); ++i)
        if (parts[i].isEmpty()) return false;
    return true;
}

// Two digits per column; a pair that is not two digits stores 0. Example: "0102" sets the first
// two columns to 1 and 2 and returns 2; the return counts all pairs, even those past
// ExchangeColumnCount.
int ParseColumnIndexes(const QString& AText, TExchangeIndexes& AIndexes) {
    const int columns = static_cast<int>(AText.size() / 2);
    AIndexes.fill(0);
    for (int i = 0; i < columns && i < ExchangeColumnCount; ++i)
        AIndexes[i] = static_cast<uint8_t>(TwoDigits(AText, 2 * i, 0));
    return columns;
}

// Clears the detected options, then fills them from the Password Safe preset, from an exchange
// header, or from the locale. Returns true only when the file, or the preset, supplied them.
bool ReadCSVOptions(const QStringList& ALines, TExchangeOptions& AOptions) {
    TExchangeOptions& O = AOptions;
    // Only the caller's FileType 2 selects the Password Safe preset; nothing in the text is tested
    // for it.
    const bool passSafe = O.FileType == 2;
    O.FileType = 0;
    O.StartLine = 0;
    O.Decrypt = false;
    O.TimeKey.clear();
    O.RestoreTree = false;
    O.EncodingV2 = false;
    O.HistInFile = false;
    if (ALines.isEmpty()) {
        SetSystemDateTime(O);
        return false;
    }
    if (passSafe) {
        O.FileType = 2;
        O.SepIndex = ExchangeTabEntry;
        O.SepText = ExchangeSymbols[ExchangeTabEntry];
        O.QualIndex = -1;
        O.QualText.clear();
        O.StartLine = 1;
        O.SystemDateTime = false;
        O.DateSep = QStringLiteral("/");
        O.DateFormat = QStringLiteral("yyyy/MM/dd");
        O.TimeSep = QStringLiteral(":");
        O.TimeFormat = QStringLiteral("hh:mm:ss");
        O.RestoreTree = true;
        O.Indexes.fill(0);
        // The preset's 1-based cell numbers for the columns it reads; every other column stays
        // unmapped.
        const std::pair<TExchangeColumn, int> map[] = {
            {ecName, 1},     {ecLogin, 2},    {ecPassword, 3}, {ecUrl, 4},    {ecComment, 22}, {ecCustom1, 18},
            {ecProgram, 15}, {ecHistory, 14}, {ecCreated, 6},  {ecEdited, 7}, {ecExpires, 9}};
        for (const auto& [column, index] : map)
            O.Indexes[column] = static_cast<uint8_t>(index);
        return true;
    }
    if (!IsKVNCSVHeader(ALines[0])) {
        SetSystemDateTime(O);
        return false;
    }
    const QStringList parts = SplitCSVLine(ALines[0], QLatin1Char(' '), QLatin1Char('"'));
    O.FileType = 1;
    O.SystemDateTime = false;
    // Header parts: 2 is the time text that keys the passwords, 3 and 5 are separators (first
    // character only), 4 and 6 formats, 7 symbol codes, 8 flags, and 9 column numbers.
    O.TimeKey = parts[2];
    O.DateSep = parts[3].left(1);
    O.DateFormat = parts[4];
    O.TimeSep = parts[5].left(1);
    O.TimeFormat = parts[6];
    const QString& codes = parts[7];
    ReadSymbolCode(codes, 0, 0, O.SepIndex, O.SepText);
    ReadSymbolCode(codes, 4, 4, O.QualIndex, O.QualText);
    O.StartLine = TwoDigits(codes, 6, 0);
    bool ok = false;
    const uint flags = parts[8].toUInt(&ok);
    // Flags that do not parse count as none.
    const uint f = ok ? flags : 0;
    O.RestoreTree = (f & xfTree) != 0;
    O.EncodingV2 = (f & xfEncodingV2) != 0;
    O.Decrypt = (f & xfEncrypted) != 0;
    O.HistInFile = (f & xfHistoryFiles) != 0;
    ParseColumnIndexes(parts[9], O.Indexes);
    return true;
}

// A qualifier toggles quoting, and a doubled one inside quotes stands for one. With "," and '"',
// the line a,"b,""c""" gives a and b,"c". An empty line gives no cells; "," gives two empty ones.
QStringList SplitCSVLine(const QString& ALine, QChar ASep, QChar AQual, bool* AOpen) {
    QStringList cells;
    if (AOpen) *AOpen = false;
    if (ALine.isEmpty()) return cells;
    QString cell;
    bool quoted = false;
    const qsizetype n = ALine.size();
    for (qsizetype i = 0; i < n; ++i) {
        // Past the 500th cell only the quoting is followed, so an unclosed qualifier is still seen.
        const bool full = cells.size() >= ImportMaxCells;
        const QChar c = ALine.at(i);
        // A null qualifier or separator turns that rule off.
        if (!AQual.isNull() && c == AQual) {
            if (quoted && i + 1 < n && ALine.at(i + 1) == AQual) {
                if (!full) cell += c;
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (!ASep.isNull() && c == ASep) {
            if (quoted) {
                if (!full) cell += c;
            } else if (!full) {
                cells << cell;
                cell.clear();
            }
        } else if (!full) {
            cell += c;
        }
    }
    // The final cell is always appended. When the cap was reached it is empty, so a longer line
    // gives ImportMaxCells cells and one empty cell after them.
    cells << cell;
    // Reports a qualifier still open at the end of the line.
    if (AOpen) *AOpen = quoted;
    return cells;
}

// Notation 2 replaces the ExchangeNewLine marker with CR LF everywhere and the backslash marker
// only in names. Notation 1 decodes #13, #44 and #92. Any other notation returns the cell as it
// is.
QString DecodeField(const QString& ACell, int AVersion, bool AName) {
    if (AVersion == 2) {
        QString s = ACell;
        s.replace(ExchangeNewLine, QStringLiteral("\r\n"));
        if (AName) s.replace(ExchangeBackslash, QStringLiteral("\\"));
        return s;
    }
    if (AVersion != 1) return ACell;
    QString out;
    out.reserve(ACell.size());
    for (qsizetype i = 0; i < ACell.size(); ++i) {
        const QChar c = ACell.at(i);
        // A code needs both digits inside the cell: "a#13b" gives a, CR LF, b, while "a#1" and
        // "#99" stay as written.
        if (c == QLatin1Char('#') && i + 2 < ACell.size()) {
            const QStringView code = QStringView(ACell).mid(i + 1, 2);
            if (code == QLatin1String("13")) {
                out += QStringLiteral("\r\n");
                i += 2;
                continue;
            }
            if (code == QLatin1String("44")) {
                out += QLatin1Char(',');
                i += 2;
                continue;
            }
            if (code == QLatin1String("92")) {
                out += QLatin1Char('\\');
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

bool ConvertDateTime(const QString& AText, const TFormatSettings& AFFS, TDateTime& AValue) {
    // A blank text counts as read and leaves AValue unchanged, so Date keeps the import time
    // without a warning.
    if (AText.trimmed().isEmpty()) return true;
    TDateTime value = 0;
    // AValue is written only on success.
    if (!TryStrToDateTime(AText, value, AFFS)) return false;
    AValue = value;
    return true;
}

// Checks the shape before any decryption: 8 hex digits of length, then whole 32-digit blocks. The
// length must fall inside the last block, and the plain text goes out only when decryption
// succeeds.
QString DecipherPassword(const QString& AHex, const QString& ATimeKey, bool* AOk) {
    if (AOk) *AOk = false;
    const qsizetype n = AHex.size();
    // The carried length (4 bytes, little-endian) and whole blocks after it.
    if (n < 8 + 32 || (n - 8) % 32 != 0) return {};
    // Only ASCII hex digits pass.
    for (const QChar c : AHex)
        if (c.unicode() >= 128 || !std::isxdigit(static_cast<unsigned char>(c.unicode()))) return {};
    const QByteArray head = QByteArray::fromHex(AHex.left(8).toLatin1());
    const uint32_t length = static_cast<uint8_t>(head[0]) |
                            (static_cast<uint32_t>(static_cast<uint8_t>(head[1])) << 8) |
                            (static_cast<uint32_t>(static_cast<uint8_t>(head[2])) << 16) |
                            (static_cast<uint32_t>(static_cast<uint8_t>(head[3])) << 24);
    // Example: 40 digits give 1 block and allow a length of 1 to 16; 72 digits give 2 blocks and
    // allow 17 to 32.
    const qsizetype blocks = (n - 8) / 32;
    if (length == 0 || length > 16 * blocks || length <= 16 * (blocks - 1)) return {};
    TAESExpandedKey256 exKey{}, dexKey{};
    // The key is built from the UTF-8 bytes of the time text.
    InitAESKeys(ATimeKey.toUtf8(), exKey, dexKey);
    QByteArray bytes = AHex.toLatin1();
    try {
        // Decrypts the buffer in place; an exception from it counts as not deciphered.
        AESDecryptHex(dexKey, bytes);
    } catch (const std::exception&) {
        return {};
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    // Plain text that is not valid UTF-8 is read as Latin-1 rather than refused.
    if (utf8.hasError()) text = QString::fromLatin1(bytes);
    // The buffer holding the plain bytes is overwritten before it is released.
    bytes.fill('\0');
    if (AOk) *AOk = true;
    return text;
}

// Side files are decoded like the import file itself, by mark, UTF-8 or Windows-1252, and their
// lines joined with LF, so CR LF becomes LF.
QString ReadTextFile(const QString& AFile, bool* AOk) {
    if (AOk) *AOk = false;
    QFile file(AFile);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return {};
    if (AOk) *AOk = true;
    return DecodeLines(bytes, nullptr).join(QLatin1Char('\n'));
}

// An exception that escapes Run still yields the report built so far, with one more failure and
// the exception's text.
TImportReport ImportRecords(const TExchangeOptions& AOptions, TFormMain& AMain) {
    TImportRun run(AOptions, AMain);
    try {
        return run.Run();
    } catch (const std::exception& e) {
        // What was created stays counted: the caller must not offer the same import again.
        TImportReport report = run.Report();
        ++report.Failed;
        report.Problems << Say(QStringLiteral("sImportFailed"), QStringLiteral("The import failed: %"),
                               QString::fromLocal8Bit(e.what()));
        return report;
    }
}
