#pragma once
// INI files: "[section]" headers followed by "name=value" lines, kept in memory and written back whole.
//
// One parser and one writer serve every INI class:
// - lines are trimmed of blanks and control characters; a UTF-8 byte-order mark is skipped;
// - "[name]" opens a section, a repeated name continues the earlier one; lines before the first header are dropped;
// - inside a section, empty lines, lines starting with "#" or ";" and lines without "=" are kept as raw lines;
// - the writer puts one empty line before each header (unless the line before is empty), joins lines with a
//   line feed, ends without one, and starts UTF-8 text with its byte-order mark.
// Section and key names are compared without regard to case unless asked otherwise.

#include "platform/DateTime.h"
#include "platform/Streams.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Raised when an INI file cannot be written.
class EIniFileException : public std::runtime_error {
public:
    explicit EIniFileException(const std::string& msg) : std::runtime_error(msg) {}
};

// Text encoding of an INI file; None: taken from the byte-order mark when reading, else UTF-8.
enum class TIniEncoding { None, UTF8, UTF16LE, UTF16BE };

// Where failures of INI files are reported (an unreadable file reads as empty). nullptr: qWarning.
// Returns the handler replaced.
using TIniErrorHandler = void (*)(const QString& AMessage);
TIniErrorHandler SetIniErrorHandler(TIniErrorHandler AHandler);
void ReportIniError(const QString& AMessage);

// Any INI object. Typed values are stored as text:
// - integers in decimal, read as decimal or hexadecimal with "$" or "0x"; no number gives the default;
// - Booleans as "1" or "0", read as an integer, non-zero meaning true;
// - binary values as uppercase hexadecimal digit pairs, one pair per byte;
// - dates as "yyyy-MM-dd", times as "HH:mm:ss", date-times as both joined by a blank; floats with a "." point.
class TCustomIniFile {
public:
    explicit TCustomIniFile(const QString& AFileName) : FFileName(AFileName) {}
    virtual ~TCustomIniFile() = default;
    TCustomIniFile(const TCustomIniFile&) = delete;
    TCustomIniFile& operator=(const TCustomIniFile&) = delete;

    const QString& FileName() const { return FFileName; }

    virtual bool SectionExists(const QString& ASection);
    virtual QString ReadString(const QString& ASection, const QString& AIdent, const QString& ADefault) = 0;
    virtual void WriteString(const QString& ASection, const QString& AIdent, const QString& AValue) = 0;
    virtual int32_t ReadInteger(const QString& ASection, const QString& AIdent, int32_t ADefault);
    virtual void WriteInteger(const QString& ASection, const QString& AIdent, int32_t AValue);
    virtual int64_t ReadInt64(const QString& ASection, const QString& AIdent, int64_t ADefault);
    virtual void WriteInt64(const QString& ASection, const QString& AIdent, int64_t AValue);
    virtual bool ReadBool(const QString& ASection, const QString& AIdent, bool ADefault);
    virtual void WriteBool(const QString& ASection, const QString& AIdent, bool AValue);
    // Writes the stored bytes at AValue's position, leaves the position there; result: the number of bytes.
    virtual int64_t ReadBinaryStream(const QString& ASection, const QString& AIdent, TStream& AValue);
    virtual TDateTime ReadDate(const QString& ASection, const QString& AIdent, TDateTime ADefault);
    virtual TDateTime ReadDateTime(const QString& ASection, const QString& AIdent, TDateTime ADefault);
    virtual double ReadFloat(const QString& ASection, const QString& AIdent, double ADefault);
    virtual TDateTime ReadTime(const QString& ASection, const QString& AIdent, TDateTime ADefault);
    // Stores AValue from its position to its end.
    virtual void WriteBinaryStream(const QString& ASection, const QString& AIdent, TStream& AValue);
    virtual void WriteDate(const QString& ASection, const QString& AIdent, TDateTime AValue);
    virtual void WriteDateTime(const QString& ASection, const QString& AIdent, TDateTime AValue);
    virtual void WriteFloat(const QString& ASection, const QString& AIdent, double AValue);
    virtual void WriteTime(const QString& ASection, const QString& AIdent, TDateTime AValue);
    // The key names of a section (AStrings is cleared first).
    virtual void ReadSection(const QString& ASection, QStringList& AStrings) = 0;
    // All section names.
    virtual void ReadSections(QStringList& AStrings) = 0;
    // The full names of the sections below ASection ("ASection\...").
    virtual void ReadSections(const QString& ASection, QStringList& AStrings);
    // The names below ASection relative to it: direct children only, or every level with ARecurse.
    virtual void ReadSubSections(const QString& ASection, QStringList& AStrings, bool ARecurse = false);
    // "name=value" for each key of a section.
    virtual void ReadSectionValues(const QString& ASection, QStringList& AStrings) = 0;
    virtual void EraseSection(const QString& ASection) = 0;
    virtual void DeleteKey(const QString& ASection, const QString& AIdent) = 0;
    virtual void UpdateFile() = 0;
    virtual bool ValueExists(const QString& ASection, const QString& AIdent);

protected:
    QString FFileName;
};

// The in-memory INI file: parser, writer, file loading and atomic saving shared by TIniFile and TMemIniFile.
class TCustomMemIniFile : public TCustomIniFile {
public:
    // Sets up an empty object; derived classes load.
    explicit TCustomMemIniFile(const QString& AFileName, TIniEncoding AEncoding = TIniEncoding::None,
                               bool ACaseSensitive = false, bool AUseLocale = true);

    bool SectionExists(const QString& ASection) override;
    QString ReadString(const QString& ASection, const QString& AIdent, const QString& ADefault) override;
    void WriteString(const QString& ASection, const QString& AIdent, const QString& AValue) override;
    void ReadSection(const QString& ASection, QStringList& AStrings) override;
    void ReadSections(QStringList& AStrings) override;
    using TCustomIniFile::ReadSections;
    void ReadSectionValues(const QString& ASection, QStringList& AStrings) override;
    void EraseSection(const QString& ASection) override;
    // Removes every key line of that name in the section.
    void DeleteKey(const QString& ASection, const QString& AIdent) override;
    // Writes the whole contents to the file (atomically); raises EIniFileException when that fails or when the
    // file exists but could not be read.
    void UpdateFile() override;
    bool ValueExists(const QString& ASection, const QString& AIdent) override;

    void Clear();
    // Takes another file name; with AReload the contents are read from it.
    void Rename(const QString& AFileName, bool AReload);

    TIniEncoding Encoding() const { return FEncoding; }
    bool CaseSensitive() const { return FCaseSensitive; }
    bool UseLocale() const { return FUseLocale; }
    bool Modified() const { return FModified; }
    void SetModified(bool AValue) { FModified = AValue; }

    // Permission bits for a file that does not exist yet when it is written (0: the process's default, 0666
    // less the umask). A file that exists keeps its own bits. A saved login asks for 0600.
    unsigned NewFileMode() const { return FNewFileMode; }
    void SetNewFileMode(unsigned AMode) { FNewFileMode = AMode; }

    // Splits a text at CR, LF or CR LF; a break at the very end gives no empty last line.
    static QStringList SplitLines(const QString& AText);

protected:
    struct TIniLine {
        QString Name; // key name, or the whole text of a raw line
        QString Value;
        bool IsKey = false;
    };
    struct TIniSection {
        QString Name;
        std::vector<TIniLine> Lines;
    };

    // Clears the contents and parses ALines by the parse rules.
    void ParseLines(const QStringList& ALines);
    // The contents by the write rules.
    QStringList ComposeLines() const;
    // Decodes file or stream bytes in the file's encoding; with none given, the byte-order mark decides and the
    // encoding found becomes the file's.
    QString DecodeText(const QByteArray& ABytes);
    // The lines joined by line feeds (and one after the last with ATrailingLineBreak), encoded with the
    // byte-order mark of the file's encoding.
    QByteArray EncodeLines(const QStringList& ALines, bool ATrailingLineBreak) const;

    // Reads the file: a missing file or an empty name gives empty contents; an unreadable one gives empty
    // contents, is reported, and is then never overwritten by this object (until Rename). Clears the modified flag.
    bool LoadFile();
    // Writes the contents to the file through a temporary file in the same folder and a rename, keeping the
    // permission bits of the file it replaces. Raises EIniFileException when that fails, and (after reporting
    // it) when the file exists but could not be read.
    void SaveFile();

    TIniSection* FindSection(const QString& ASection);
    TIniSection& AddSection(const QString& ASection);
    bool SameName(const QString& A, const QString& B) const;

    std::vector<TIniSection> FSections;
    TIniEncoding FEncoding;
    bool FCaseSensitive;
    bool FUseLocale;
    bool FModified = false;
    bool FLoadFailed = false; // the file exists but could not be read: leave it alone
    unsigned FNewFileMode = 0;
};

// The standard INI file: reads the file at creation, sees later changes on disk, and saves each change at once
// (re-reading the file first, so changes made meanwhile by others are kept).
class TIniFile : public TCustomMemIniFile {
public:
    explicit TIniFile(const QString& AFileName, TIniEncoding AEncoding = TIniEncoding::None,
                      bool ACaseSensitive = false, bool AUseLocale = true);

    bool SectionExists(const QString& ASection) override;
    QString ReadString(const QString& ASection, const QString& AIdent, const QString& ADefault) override;
    void WriteString(const QString& ASection, const QString& AIdent, const QString& AValue) override;
    void ReadSection(const QString& ASection, QStringList& AStrings) override;
    void ReadSections(QStringList& AStrings) override;
    using TCustomIniFile::ReadSections;
    void ReadSectionValues(const QString& ASection, QStringList& AStrings) override;
    void EraseSection(const QString& ASection) override;
    void DeleteKey(const QString& ASection, const QString& AIdent) override;
    // Everything is on disk already; writes only what is still pending.
    void UpdateFile() override;
    bool ValueExists(const QString& ASection, const QString& AIdent) override;

private:
    struct TStamp {
        bool Exists = false;
        int64_t Size = 0;
        int64_t MTimeNs = 0;
        uint64_t Inode = 0;
        bool operator==(const TStamp&) const = default;
    };
    static TStamp StampOf(const QString& AFileName);
    void Load();        // reads the file and notes its stamp
    void Refresh();     // re-reads when the file changed on disk
    void BeginChange(); // re-reads the file, so the change lands on what is on disk now
    void EndChange();

    TStamp FStamp;
};
