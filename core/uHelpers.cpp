/*
 * Implements the comment-keeping INI file over either a named file or a caller's stream, plus
 * small byte and line helpers used around INI objects. Both constructors read the contents once;
 * loading runs the base class's decode, split and parse steps, and saving runs compose and encode,
 * to the stream when there is one, else to the file. A static initialiser installs the INI error
 * handler before any INI object is used, so unreadable files are logged and then read as empty.
 */
#include "core/uHelpers.h"

#include "core/uLogs.h"

#include <QtGlobal>

#include <cstring>

// Settings and language files that cannot be read are taken as empty; the reason goes to the log.
static void LogIniError(const QString& AMessage) {
    AddLog(AMessage, {lgGeneral, lgError});
}

// Every INI object of the program, the standard one included, reports through LogIniError.
[[maybe_unused]] static const bool IniErrorsLogged = (SetIniErrorHandler(LogIniError), true);

// --- TMemIniFile ---

TMemIniFile::TMemIniFile(const QString& AFileName, TIniEncoding AEncoding, bool ACaseSensitive, bool AUseLocale)
    : TCustomMemIniFile(AFileName, AEncoding, ACaseSensitive, AUseLocale) {
    LoadValues2();
}

TMemIniFile::TMemIniFile(TStream* AStream, TIniEncoding AEncoding, bool ACaseSensitive, bool AUseLocale)
    : TCustomMemIniFile(QString(), AEncoding, ACaseSensitive, AUseLocale), FStream(AStream) {
    LoadValues2();
}

void TMemIniFile::UpdateFile() {
    if (!FStream) {
        SaveFile();
        return;
    }
    const QByteArray bytes = EncodeLines(ComposeLines(), false);
    FStream->SetPosition(0);
    FStream->WriteBuffer(bytes.constData(), bytes.size());
    // Cuts the stream to what was just written, so shorter contents leave no old bytes behind: a
    // 100-byte stream rewritten with 60 bytes ends at size 60.
    FStream->SetSize(bytes.size());
    SetModified(false);
}

void TMemIniFile::LoadValues2() {
    if (!FStream) {
        LoadFile();
        return;
    }
    const std::vector<uint8_t> bytes = FStream->Bytes();
    ParseLines(SplitLines(
        DecodeText(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())))));
    // The contents now match the stream, so there is nothing left to save.
    SetModified(false);
}

void TMemIniFile::SetStrings2(const QStringList& AList) {
    ParseLines(AList);
    // Marked modified because the contents no longer match the backing file or stream.
    SetModified(true);
}

void TMemIniFile::GetStrings2(QStringList& AList) const {
    // Appends rather than replaces, so lines already in AList stay in front.
    AList.append(ComposeLines());
}

void TMemIniFile::LoadFromStream(TStream& AStream) {
    const std::vector<uint8_t> bytes = AStream.Bytes();
    SetStrings2(SplitLines(
        DecodeText(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())))));
}

void TMemIniFile::LoadFromString(const QString& AString) {
    SetStrings2(SplitLines(AString));
}

void TMemIniFile::SaveToStream(TStream& AStream) const {
    const QByteArray bytes = EncodeLines(ComposeLines(), true);
    // Emptied first, so a stream longer than the new text keeps none of its old tail.
    AStream.SetSize(0);
    AStream.SetPosition(0);
    AStream.WriteBuffer(bytes.constData(), bytes.size());
}

// --- helpers ---

int64_t THelperCustomIniFile::ReadBuffer(TCustomIniFile& AIni, const QString& ASection, const QString& AIdent,
                                         void* Buffer, int64_t Count) {
    TMemoryStream stream;
    const int64_t stored = AIni.ReadBinaryStream(ASection, AIdent, stream);
    // A size mismatch leaves Buffer untouched: 12 bytes stored with Count 16 returns 12 and copies
    // nothing; Count 0 never copies.
    if (stored == Count && Count > 0) std::memcpy(Buffer, stream.Memory(), static_cast<size_t>(Count));
    return stored;
}

void THelperCustomIniFile::WriteBuffer(TCustomIniFile& AIni, const QString& ASection, const QString& AIdent,
                                       const void* Buffer, int64_t Count) {
    TMemoryStream stream(BytesOf(Buffer, Count));
    AIni.WriteBinaryStream(ASection, AIdent, stream);
}

bool THelperMemoryStream::ReadUInt32(TMemoryStream& AStream, uint32_t& AValue) {
    // Checked before reading, so a short stream is neither read nor moved.
    if (AStream.Size() - AStream.Position() < 4) return false;
    uint8_t b[4];
    AStream.ReadBuffer(b, 4);
    // Little-endian: the bytes 01 02 03 04 give 0x04030201.
    AValue = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    return true;
}

QString TLineList::Text() const {
    QString text = join(u'\n');
    // An empty list gives empty text even when a trailing break is set.
    if (FTrailingLineBreak && !isEmpty()) text += u'\n';
    return text;
}

void TLineList::SetText(const QString& AText) {
    QStringList lines = TCustomMemIniFile::SplitLines(AText);
    // Swapping replaces every line at once; the trailing-break setting is kept.
    swap(lines);
}

TLineList THelperStringList::Create(bool ATrailingLineBreak) {
    return TLineList(ATrailingLineBreak);
}

std::vector<uint8_t> BytesOf(const void* AData, int64_t ALength) {
    // A null pointer or a length of zero or below gives an empty vector.
    if (!AData || ALength <= 0) return {};
    const auto* p = static_cast<const uint8_t*>(AData);
    return std::vector<uint8_t>(p, p + ALength);
}

QString BytesToRawString(const std::vector<uint8_t>& ABytes) {
    QString text(static_cast<qsizetype>(ABytes.size()), Qt::Uninitialized);
    for (size_t i = 0; i < ABytes.size(); ++i)
        text[static_cast<qsizetype>(i)] = QChar(ABytes[i]);
    return text;
}
