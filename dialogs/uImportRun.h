#pragma once
// The import of a text file of rows: the exchange file, a generic CSV file and a Password Safe text export. The
// reading steps are plain functions the import dialog's preview uses too; the run creates the folders and records
// on the server and returns what happened line by line.

#include "dialogs/uExchange.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

class TFormMain;

struct TImportReport {
    int Created = 0;      // folders and records created on the server
    int Skipped = 0;      // lines not imported by a rule: malformed rows, rows without a name, folder rows flat, ...
    int Failed = 0;       // lines whose item could not be created or read
    QStringList Problems; // every reason, in order
    bool Refused = false; // the run did not start; the reason is in Problems

    bool Success() const { return !Refused && Failed == 0 && Problems.isEmpty(); }
};

// The most cells a line gives; a longer line gives these and one more, empty, cell.
inline constexpr int ImportMaxCells = 500;

// How the bytes of an import file were read.
struct TImportFileText {
    bool Windows1252 = false; // no byte-order mark and not valid UTF-8: read as Windows-1252
    QList<int> BadLines;      // marked as UTF-8, yet these lines (from 0) hold bytes that are not
};

// The file's lines: UTF-8 after a byte-order mark; without one, UTF-8 when the bytes are valid UTF-8, else
// Windows-1252. LF, CR LF and CR all end a line. False with the "can't open" text in AError when it cannot be read
// (ALines is then cleared).
bool OpenImportFile(const QString& AFile, QStringList& ALines, QString* AError = nullptr,
                    TImportFileText* AText = nullptr);
// The format detection. Sets every per-file option from the file, clearing what the file does not set: an exchange
// header gives type 1 and all its settings with its column map; AOptions.FileType 2 on entry (the file was chosen as
// a Password Safe file) gives the Password Safe preset and its map; anything else is a generic CSV file with the
// locale's date formats, its column map left as it was (the user's). True when the options came from the file
// (types 1 and 2).
bool ReadCSVOptions(const QStringList& ALines, TExchangeOptions& AOptions);
// Ten blank-separated parts (double quotes group), the first "KVNCSV:" in any case, none of the others empty.
bool IsKVNCSVHeader(const QString& ALine);
// The cells of a line: a doubled qualifier inside quotes is one qualifier, a qualifier anywhere toggles quoting,
// a separator inside quotes is text. At most 500 cells; a longer line gives 500 and an empty 501st. An empty line
// gives no cell. A null ASep or AQual never matches. AOpen: whether the line ends inside a quoted part.
QStringList SplitCSVLine(const QString& ALine, QChar ASep, QChar AQual, bool* AOpen = nullptr);
// A cell's text. Version 2: "$%^#13" is CR LF, and with AName "$%^#92" a backslash. Version 1: "#13" CR LF, "#44"
// a comma, "#92" a backslash. Version 0: the cell as it stands.
QString DecodeField(const QString& ACell, int AVersion, bool AName);
// Column numbers, two digits each, into AIndexes (0 = not read; numbers after the 19th ignored). Returns the number
// of column numbers the text holds.
int ParseColumnIndexes(const QString& AText, TExchangeIndexes& AIndexes);
// A date and time in AFFS's formats. An empty text leaves AValue and is no error; an unreadable one leaves AValue
// and returns false.
bool ConvertDateTime(const QString& AText, const TFormatSettings& AFFS, TDateTime& AValue);
// An enciphered password cell back to its text, under the key made from ATimeKey. Taken only when the hex text is
// hexadecimal with the length its carried length needs; the bytes are UTF-8, or Latin-1 when they are not valid
// UTF-8. Not taken: an empty result and *AOk false.
QString DecipherPassword(const QString& AHex, const QString& ATimeKey, bool* AOk = nullptr);
// The lines of a side text file joined by LF, without a break after the last.
QString ReadTextFile(const QString& AFile, bool* AOk = nullptr);

// Imports AOptions.File into the folder AOptions.ParentId through AMain's request engine, one item at a time.
// Nothing is created while the Name column is not mapped or the file cannot be read (Refused). Every line that is
// not imported, or not wholly, is in Problems with its number and the reason.
TImportReport ImportRecords(const TExchangeOptions& AOptions, TFormMain& AMain);
