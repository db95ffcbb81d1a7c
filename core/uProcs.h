#pragma once
// The text and stream cipher, and small procedures shared across the program.

#include "core/ElAES.h"
#include "core/uTypes.h"
#include "platform/DateTime.h"
#include "platform/Streams.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

// Log time stamps carry the date; read by the log writer thread.
extern std::atomic<bool> bNowToStrWithDate;

// --- cipher ---

// Five random characters, the text and five more, enciphered as uppercase hexadecimal. Never raises.
QString EncryptText(const TAESExpandedKey256& key, const QString& text);
// Empty in, empty out; failures give the empty text.
QString DecryptText(const TAESExpandedKey256& key, const QString& text);
QString EncryptTextRaw(const TAESExpandedKey256& key, const QString& text);
QString DecryptTextRaw(const TAESExpandedKey256& key, const QString& text);
// Writes the 4-byte plain length, then the ECB blocks of the whole source; destination position 0.
bool EncryptStreamSized(const TAESExpandedKey256& key, TStream& source, TStream& dest);
// Reads a sized cipher stream; the plain bytes, cut to the carried length, go to dest at position 0.
bool DecryptStreamSized(const TAESExpandedKey256& key, TStream& source, TStream& dest);
// The same on a sized cipher block held in memory, deciphered where it lies: the plain bytes start at AData + 4 and
// APlainLen of them count. False, with the bytes left as they were, for a block that is not a sized cipher.
bool DecryptSizedInPlace(const TAESExpandedKey256& key, uint8_t* AData, size_t ASize, size_t& APlainLen);
// N characters of the filler alphabet, from the system's secure source.
QString RandomText(int count);

// --- small procedures ---

// Appends the lines (UTF-8, each followed by a line feed) to the file, creating it when missing.
// The byte-order mark goes only into a new or empty file. Errors raise EStreamError.
bool AppendStringsToFile(const QString& AFileName, const QStringList* AList);

struct TIif {
    static int Iif(bool condition, int whenTrue, int whenFalse) { return condition ? whenTrue : whenFalse; }
};

bool IsSameTime(TResolution resolution, TDateTime a, TDateTime b);
// Unix seconds of the first and the last second a date-time can hold (0001-01-01 to 9999-12-31 23:59:59).
constexpr int64_t UnixTimeMin = -62135596800;
constexpr int64_t UnixTimeMax = 253402300799;
// Seconds outside UnixTimeMin..UnixTimeMax are taken as the nearest limit.
TDateTime UnixTimeToDateTime(int64_t seconds);
// Rounded to the nearest second, halves to even; no time-zone shift. Held to UnixTimeMin..UnixTimeMax (0 for a
// value that is not a number).
int64_t DateTimeToUnixTime(TDateTime value);

// Parameter AIndex lower-cased, without one leading "/"; empty when there are fewer parameters.
QString ParamValue(int AIndex);

// The pieces between separators; no piece for an empty text, no empty last piece after a final separator.
QStringList SplitText(const QString& AText, const QString& ASeparator, bool ATrailingLineBreak = true);

// --- names and languages ---

// The host name, fetched on first use and kept for the run.
QString ComputerName();
QString ReadComputerName();
// Always empty on this platform.
QString ReadUserName();
// [Settings] Language of the per-user settings file; "English" when empty.
QString ReadLanguage();
// "English", then each Languages/*.lng but English; the result is the index of PrgLanguage (0 when absent).
// Entries read "<base name> (<native name>)" when the file names a different native name; ABaseNames, when given,
// receives each entry's file base name (which may hold blanks) at the same index.
int ListLanguages(QStringList& AList, QStringList* ABaseNames = nullptr);
int FillLanguageList(QStringList& ANames, QStringList* ABaseNames = nullptr);
