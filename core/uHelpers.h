#pragma once
// The comment-keeping INI file of the program's settings and language files, and small helpers on INI objects,
// memory streams and string lists.

#include "platform/IniFiles.h"
#include "platform/Streams.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// An INI file that keeps comment lines and other lines without "=" through a load and a save. It reads its file
// (or stream) once at creation; changes stay in memory until UpdateFile.
class TMemIniFile : public TCustomMemIniFile {
public:
    explicit TMemIniFile(const QString& AFileName, TIniEncoding AEncoding = TIniEncoding::None,
                         bool ACaseSensitive = false, bool AUseLocale = true);
    // Reads from and writes to AStream (not owned) in place of a file.
    explicit TMemIniFile(TStream* AStream, TIniEncoding AEncoding = TIniEncoding::None, bool ACaseSensitive = false,
                         bool AUseLocale = true);

    // Writes all contents: to the stream from position 0 (cutting it to what was written) when there is one, else
    // to the file, atomically. Clears the modified flag. Raises EIniFileException when the file cannot be written.
    void UpdateFile() override;

    // Re-reads the stream or the file; with neither the contents are cleared. Clears the modified flag.
    void LoadValues2();
    // Replaces the contents by AList parsed; marks them modified.
    void SetStrings2(const QStringList& AList);
    // Appends the contents, as written to a file, to AList.
    void GetStrings2(QStringList& AList) const;
    // Replaces the contents by AStream's text from position 0; marks them modified.
    void LoadFromStream(TStream& AStream);
    // Replaces the contents by the lines of AString; marks them modified.
    void LoadFromString(const QString& AString);
    // Empties AStream and writes the contents to it, with a line feed after the last line.
    void SaveToStream(TStream& AStream) const;

    TStream* Stream() const { return FStream; }

private:
    TStream* FStream = nullptr;
};

// Binary values of any INI object.
struct THelperCustomIniFile {
    // Result: the number of bytes stored. Buffer receives them only when that number equals Count.
    static int64_t ReadBuffer(TCustomIniFile& AIni, const QString& ASection, const QString& AIdent, void* Buffer,
                              int64_t Count);
    static void WriteBuffer(TCustomIniFile& AIni, const QString& ASection, const QString& AIdent, const void* Buffer,
                            int64_t Count);
};

struct THelperMemoryStream {
    // Reads a little-endian 32-bit number at the stream's position. False, with the stream and AValue untouched,
    // when fewer than four bytes remain.
    static bool ReadUInt32(TMemoryStream& AStream, uint32_t& AValue);
};

// A list of lines whose text ends with a line break or not, as chosen at creation.
class TLineList : public QStringList {
public:
    TLineList() = default;
    explicit TLineList(bool ATrailingLineBreak) : FTrailingLineBreak(ATrailingLineBreak) {}

    bool TrailingLineBreak() const { return FTrailingLineBreak; }
    void SetTrailingLineBreak(bool AValue) { FTrailingLineBreak = AValue; }
    // The lines joined by line feeds, with one after the last line when TrailingLineBreak is set.
    QString Text() const;
    // Replaces the lines by those of AText (split at CR, LF or CR LF).
    void SetText(const QString& AText);

private:
    bool FTrailingLineBreak = true;
};

struct THelperStringList {
    static TLineList Create(bool ATrailingLineBreak);
};

// A copy of ALength bytes at AData.
std::vector<uint8_t> BytesOf(const void* AData, int64_t ALength);
// One character per byte, each byte taken as the character of the same code.
QString BytesToRawString(const std::vector<uint8_t>& ABytes);
