#pragma once
// The record exchange file: its notation as plain functions (no widgets), the options a run is given, and the
// export run that walks the server's tree and writes the file with its side files.

#include "model/uPrgClasses.h"
#include "platform/DateTime.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>

class TFormMain;

// ---------------------------------------------------------------------------------------------------------------------
// Format

// The 19 columns in their fixed order (the order of the header's column numbers and of the column map).
enum TExchangeColumn : int {
    ecName,
    ecLogin,
    ecPassword,
    ecUrl,
    ecComment,
    ecCustom1,
    ecCustom2,
    ecCustom3,
    ecSSH,
    ecProgram,
    ecFolder,
    ecAdditional,
    ecImage,
    ecHistory,
    ecCreated,
    ecEdited,
    ecExpires,
    ecSecurity,
    ecFiles,
};
inline constexpr int ExchangeColumnCount = 19;
using TExchangeIndexes = std::array<uint8_t, ExchangeColumnCount>;

// Header flag bits.
inline constexpr uint32_t xfAlign = 0x1;
inline constexpr uint32_t xfTree = 0x2;
inline constexpr uint32_t xfEncodingV2 = 0x4;
inline constexpr uint32_t xfEncrypted = 0x8;
inline constexpr uint32_t xfHistoryFiles = 0x10;

inline const QString ExchangeMarker = QStringLiteral("KVNCSV: ");
inline const QString ExchangeNewLine = QStringLiteral("$%^#13");
inline const QString ExchangeBackslash = QStringLiteral("$%^#92");
inline const QString ExchangeComments = QStringLiteral("--Comments--");
inline constexpr int ExchangeFirstRow = 2; // the line of the first row, counted from 0

// The entries of the separator and qualifier lists, by index.
inline const QStringList ExchangeSymbols = {QStringLiteral(","),    QStringLiteral("."),  QStringLiteral(":"),
                                            QStringLiteral(";"),    QStringLiteral("\""), QStringLiteral("'"),
                                            QStringLiteral("{Tab}")};
inline constexpr int ExchangeTabEntry = 6;

// What a run is given: the state of the import and export dialog, or of a batch run.
struct TExchangeOptions {
    // Separator and qualifier boxes: the entry selected (0..6), or -1 with the text the user typed.
    int SepIndex = 0;
    QString SepText = QStringLiteral(",");
    int QualIndex = 4;
    QString QualText = QStringLiteral("\"");
    // The four format boxes, whole texts.
    QString DateSep, DateFormat, TimeSep, TimeFormat;
    // Per column in the fixed order: export, its position in the rows (1..n, 0 = not written); import, the file
    // column that holds it (1-based, 0 = not read).
    TExchangeIndexes Indexes{};
    bool Encrypt = false;       // export: passwords enciphered under the header's time text
    bool Comments = false;      // export: SIDs repeated after their letters, and the trailer
    bool Align = false;         // export: only recorded in the header
    int FileType = 1;           // import: 0 generic CSV, 1 exchange file, 2 Password Safe text
    int StartLine = 0;          // import: the first line read, counted from 0
    bool Decrypt = false;       // import: passwords are enciphered under TimeKey
    QString TimeKey;            // import: the exchange header's time text, the key of enciphered passwords
    QString SpecialDelimiter;   // import, Password Safe: stands for "." in names and for line breaks in comments
    bool RestoreTree = false;   // import: folder rows build the tree; without it every record lands in ParentId
    bool Trim = false;          // import: blanks around decoded cells are removed
    bool EncodingV2 = false;    // import: an exchange file's cells use the "$%^#" notation (else "#13" and so on)
    bool HistInFile = false;    // import: History (and Comment) cells may name side files
    bool SystemDateTime = true; // import: the format boxes hold the locale's values
    QString File;
    TRecId ParentId = 0; // the folder the run starts from
    bool Batch = false;  // no questions; problems go to the caller, who prints them
    // The locale the formats are applied to (its long time format writes the times).
    TFormatSettings Locale = FormatSettings;
    // Tests pin the time; empty: the clock.
    std::function<TDateTime()> Clock;
    // The progress text, every 11 lines.
    std::function<void(const QString&)> OnProgress;

    // Separator entry 0, qualifier entry 4, the locale's formats, every column at its own position.
    static TExchangeOptions Defaults(const TFormatSettings& ALocale = FormatSettings);
    // The character written: Tab for the separator's "{Tab}" entry, else the first character of the entry
    // (ExchangeSymbolEntry) or of the typed text (the brace for the qualifier's "{Tab}"); a null character when
    // there is none.
    QChar Separator() const;
    QChar Qualifier() const;
    // The locale's settings with the boxes' separators (first characters) and formats.
    TFormatSettings FFS() const;
    // The number of columns written (non-zero entries).
    int ColumnCount() const;
    // The written columns hold the positions 1..n, each once.
    bool IndexesValid() const;
};

// The list entry a separator or qualifier box stands for: the entry selected, else the entry whose text was typed
// (a typed double quote is entry 4, a typed "{Tab}" entry 6); -1 for any other typed text.
int ExchangeSymbolEntry(int AIndex, const QString& AText);
// A separator or qualifier the header and the rows can carry: one whole character that is not a blank (the header's
// own separator), a line break, a character of the escapes ("$%^#" and digits), or the backslash of folder paths.
bool ExchangeSymbolUsable(QChar ASymbol);
// The separator and the qualifier are one symbol: the same character, or "{Tab}" chosen for both.
bool ExchangeSymbolsSame(const TExchangeOptions& AOptions);
// The export can write this separator and qualifier: each usable, and not the same symbol.
bool ExchangeSymbolsWritable(const TExchangeOptions& AOptions);
// Two digits of the entry (ExchangeSymbolEntry), or "#" and the typed character.
QString ExchangeSymbolCode(int AIndex, const QString& AText);
// 22, 23, 30 or 31 as the export writes them.
uint32_t ExchangeFlags(const TExchangeOptions& AOptions);
// Header line written at ANow: marker, date, time, the four boxes, codes, flags and column numbers. ATime receives
// the time text, the key material of enciphered passwords.
QString ExchangeHeader(const TExchangeOptions& AOptions, TDateTime ANow, QString* ATime = nullptr);
// The cell text: every line break (CR LF, LF or CR) as "$%^#13"; with AName a backslash as "$%^#92"; the qualifier
// doubled; quoted in the qualifier when it held the qualifier or the separator.
QString EncodeField(const QString& AText, QChar ASep, QChar AQ, bool AName);
// Sub-values joined by CR LF, up to the last non-empty one.
QString JoinSubFields(const QString& A, const QString& B, const QString& C, const QString& D);
// The date in the date format; a blank and the long time unless it is midnight.
QString ExchangeDateText(TDateTime AValue, const TFormatSettings& AFFS);
// "NRpWDCSOP": the letters of the rights held, in that order.
QString RightsToLetters(TSecFlags AFlags);
// "O" for own security, then ";SID:letters" per explicit entry (":SID" once more with AComments); the SIDs written
// are added to ASids.
QString ExchangeSecurityCell(TRecFlags AFlags, const QList<TSec>& AList, bool AComments, QStringList* ASids);
// The Files cell: the side-file names joined by ":", a name holding ":" or a double quote quoted in double quotes.
QString ExchangeFilesCell(const QStringList& ANames);
// The export file's name with its extension replaced by ".files" (added when it has none).
QString ExchangeFilesPath(const QString& AFile);
// A side file: the ".files" path, a backslash (part of the name) and "<counter>_<name>".
QString ExchangeSideFile(const QString& AFilesPath, const QString& AName);
// The trailer: the marker line, one "SID:SID" line per SID (sorted without regard to case, each once), the key.
QStringList ExchangeTrailer(const QStringList& ASids);
// The 19 column titles of the language, in the fixed order.
QStringList ExchangeColumnTitles();
// The written cells in position order joined by the separator.
QString ExchangeJoinRow(const std::array<QString, ExchangeColumnCount>& ACells, const TExchangeIndexes& AIndexes,
                        QChar ASep);

// ---------------------------------------------------------------------------------------------------------------------
// Export

struct TExportReport {
    bool Written = false; // the file was replaced by the new export
    bool Refused = false; // a check or the user said no before the walk; its box was shown
    QStringList Problems; // everything that went wrong or was left out, in order
    int Rows = 0;         // folder and record rows written
    int SideFiles = 0;    // history and attachment files written

    // A run a batch may call a success: written with nothing left out.
    bool Complete() const { return Written && Problems.isEmpty(); }
};

// The export run: checks (the administrator's export level, the symbols, an existing file, a writable folder), then
// the walk from AOptions.ParentId through AMain's request engine, then the file, written whole or not at all.
// Refusals are shown as boxes; problems are only collected: the caller shows or prints them.
TExportReport ExportRecords(const TExchangeOptions& AOptions, TFormMain& AMain);

// The problems of a run in one warning box (the first 20, then how many more); nothing when there are none.
void ShowExportProblems(const TExportReport& AReport);

// A batch export of the whole tree to AFile with the user's saved export settings; problems on standard error.
// The exit code: 0 complete, 1 written with problems, 2 not written.
int ExportBatch(const QString& AFile, TFormMain& AMain);
// The exit code of a batch run (0 complete, 1 written with problems, 2 not written); each problem goes to standard
// error and to the log.
int BatchExitCode(const TExportReport& AReport);
