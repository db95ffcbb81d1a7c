/*
 * Keeps the message keys and moves raw bytes over a connection. A passphrase becomes a pair of
 * expanded AES keys, one to encipher and one to decipher, through InitAESKeys; the globals ExKey
 * and DExKey hold the pair in use and SetMessageKey replaces both together. Short texts travel as
 * uppercase hex of a 4-byte little-endian length followed by ECB ciphertext; AESDecryptHex
 * reverses AESEncryptToHex. The read and write helpers wrap the I/O handler: ReadBuffer waits in
 * rounds for a whole block, while the others swallow exceptions and only trace them.
 */
#include "model/uMsg.h"

#include "core/md5.h"
#include "core/uLogs.h"
#include "core/uTypes.h"
#include "core/uUtils.Str.h"
#include "platform/DateTime.h"
#include "platform/IniFiles.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

struct TKeyPair {
    TAESExpandedKey256 Enc{};
    TAESExpandedKey256 Dec{};
};

// Each call expands the keys afresh; both globals below call it, so the default passphrase is
// expanded twice.
TKeyPair DefaultKeys() {
    TKeyPair k;
    InitAESKeys(QByteArray(DefaultMessageKey), k.Enc, k.Dec);
    return k;
}

// Holders that belong to the unit but that nothing reads.
TTS<uint32_t> gUnused32(0u);
TTS<TSvrStatus> gSvrStatus(TSvrStatus::ssDisconnected);
TTSString gUnusedText;

void Trace(const QString& text) {
    if (Dbg) AddLog(text, {lgTransp});
}

} // namespace

TTSString Host;
// Both keys come from the same default passphrase until SetMessageKey runs.
TAESExpandedKey256 ExKey = DefaultKeys().Enc;
TAESExpandedKey256 DExKey = DefaultKeys().Dec;

void SetMessageKey(const QByteArray& APassPhrase) {
    InitAESKeys(APassPhrase, ExKey, DExKey);
}

// A missing or empty MessageKey falls back to the default key; any other value is used as its
// UTF-8 bytes.
QByteArray ReadMessageKey() {
    TIniFile ini(PrgInstPath + PrgOptIni);
    const QString key = ini.ReadString(IniOptions, QStringLiteral("MessageKey"), QString());
    return key.isEmpty() ? QByteArray(DefaultMessageKey) : key.toUtf8();
}

// Codes not listed come out as their decimal number.
QString MsgToStr(uint32_t AMsg) {
    switch (AMsg) {
    case msgClient:
        return QStringLiteral("msgClient");
    case msgPass:
        return QStringLiteral("msgPass");
    case msgOptions:
        return QStringLiteral("msgOptions");
    case msgRec:
        return QStringLiteral("msgRec");
    case msgRecGet:
        return QStringLiteral("msgRecGet");
    case msgRecSet:
        return QStringLiteral("msgRecSet");
    case msgRecsGet:
        return QStringLiteral("msgRecsGet");
    case msgSearch:
        return QStringLiteral("msgSearch");
    case msgFile:
        return QStringLiteral("msgFile");
    case msgHistory:
        return QStringLiteral("msgHistory");
    case msgSec:
        return QStringLiteral("msgSec");
    case msgAcc:
        return QStringLiteral("msgAcc");
    case msgTest:
        return QStringLiteral("msgTest");
    case msgUnknown:
        return QStringLiteral("msgUnknown");
    case msgErrParams:
        return QStringLiteral("msgErrParams");
    // Both read errors print the same name, so the text alone cannot tell them apart.
    case msgErrReadSvr:
    case msgErrRead:
        return QStringLiteral("msgErrRead");
    case msgErr:
        return QStringLiteral("msgErr");
    case msgOk:
        return QStringLiteral("msgOk");
    default:
        return QString::number(AMsg);
    }
}

// The hex text of the passphrase's MD5 digest, not the raw digest, supplies the key bytes; the
// decipher key starts as a copy of the encipher key and is then expanded for decryption.
void InitAESKeys(const QByteArray& APassPhrase, TAESExpandedKey256& AExKey, TAESExpandedKey256& ADExKey) {
    const std::string hex = MD5DigestToHex(MD5OfString(APassPhrase.toStdString()));
    TAESKey256 key{};
    std::memcpy(key.data(), hex.data(), key.size());
    AESExpandKeyEnc256(key, AExKey);
    ADExKey = AExKey;
    AESExpandKeyDec256(ADExKey);
}

// The length goes first because the ciphertext is padded to whole blocks; AESDecryptHex uses it to
// trim the padding away.
void AESEncryptToHex(const TAESExpandedKey256& AExKey, QByteArray& S) {
    TMemoryStream plain(std::vector<uint8_t>(S.begin(), S.end()));
    TMemoryStream cipher;
    WriteUInt32LE(cipher, static_cast<uint32_t>(S.size()));
    AESEncryptStreamECB(plain, 0, AExKey, cipher);
    S = QByteArray(reinterpret_cast<const char*>(cipher.Data().data()), static_cast<qsizetype>(cipher.Size()))
            .toHex()
            .toUpper();
}

// Gives exactly the same output as AESEncryptToHex.
void AESEncryptShortStr(const TAESExpandedKey256& AExKey, QByteArray& S) {
    AESEncryptToHex(AExKey, S);
}

// Throws EConvertError on the first pair that is not two hex digits; the text it had on entry is
// left unchanged in that case.
void AESDecryptHex(const TAESExpandedKey256& ADExKey, QByteArray& S) {
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(S.size() / 2));
    // An odd last character is ignored.
    for (qsizetype i = 0; i + 1 < S.size(); i += 2) {
        bool ok = false;
        const uint v = S.mid(i, 2).toUInt(&ok, 16);
        // Both characters must be hex digits, not only the pair as a number.
        if (!ok || !std::isxdigit(static_cast<unsigned char>(S[i])) ||
            !std::isxdigit(static_cast<unsigned char>(S[i + 1])))
            throw EConvertError("'" + S.mid(i, 2).toStdString() + "' is not a valid hexadecimal value");
        bytes.push_back(static_cast<uint8_t>(v));
    }
    TMemoryStream cipher(std::move(bytes));
    const uint32_t len = ReadUInt32LE(cipher);
    TMemoryStream plain;
    plain.SetSecret(true);
    AESDecryptStreamECB(cipher, static_cast<uint32_t>(cipher.Size() - cipher.Position()), ADExKey, plain);
    // A prefix larger than the deciphered data keeps all of it. For example, 5 bytes enciphered in
    // one 16-byte block give a prefix of 5, so 11 padding bytes are cut.
    plain.SetSize(std::min<int64_t>(len, plain.Size()));
    S = QByteArray(reinterpret_cast<const char*>(plain.Data().data()), static_cast<qsizetype>(plain.Size()));
}

// Whatever input is still pending is dropped before the code goes out, so it cannot be read as the
// answer to this message.
void WriteMsg(TIdIOHandler& AHandler, uint32_t AMsg) {
    AHandler.DiscardAll();
    AHandler.Write(AMsg);
}

// A failed write is only traced; the caller is not told.
void WriteBuffer(TIdIOHandler& AHandler, const void* ABuffer, int64_t ASize) {
    try {
        Trace(QStringLiteral("WriteBuffer.Size: %1").arg(ASize));
        AHandler.Write(static_cast<const uint8_t*>(ABuffer), static_cast<size_t>(ASize));
    } catch (const std::exception&) {
        Trace(QStringLiteral("WriteBuffer: Exception"));
    }
}

// Gives true only when exactly ASize bytes were taken; any extra bytes stay in the input buffer
// for the next read.
bool ReadBuffer(TIdIOHandler& AHandler, void* ABuffer, int64_t ASize) {
    using Clock = std::chrono::steady_clock;
    std::vector<uint8_t> taken;
    try {
        TIdBuffer& input = AHandler.InputBuffer();
        // Up to five rounds of 1100, 1200, 1400, 1800 and 2600 ms, about 8.1 s in all. The wait
        // stops early once the peer has closed.
        for (int round = 0; round < 5 && input.Size() < ASize && !AHandler.ClosedByPeer(); ++round) {
            Trace(QStringLiteral("ReadBuffer: Wait %1").arg(round));
            // The round's budget, ended early as soon as enough bytes are there.
            const auto deadline = Clock::now() + std::chrono::milliseconds((100 << round) + 1000);
            while (input.Size() < ASize) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) break;
                if (!AHandler.CheckForDataOnSource(static_cast<int>(left))) {
                    AHandler.CheckForDisconnect(true);
                    // Closed with fewer bytes than asked for: no more will come.
                    if (AHandler.ClosedByPeer()) break;
                }
            }
        }
        // Too few bytes after all rounds: nothing is taken from the buffer.
        if (input.Size() < ASize) {
            Trace(QStringLiteral("ReadBuffer: Error; Size: %1").arg(input.Size()));
            return false;
        }
        taken = input.Extract(ASize);
    } catch (const std::exception&) {
        Trace(QStringLiteral("ReadBuffer: Ex"));
        return false;
    }
    try {
        Trace(QStringLiteral("ReadBuffer.Size: %1(%2)").arg(ASize).arg(taken.size()));
        if (static_cast<int64_t>(taken.size()) < ASize) return false;
        std::memcpy(ABuffer, taken.data(), static_cast<size_t>(ASize));
        return true;
    } catch (const std::exception&) {
        Trace(QStringLiteral("ReadBuffer: Ex3"));
        return false;
    }
}

// Sends one byte per write and traces each byte in hex; an exception stops the rest, and the
// caller is not told.
void SendBytes(TIdIOHandler& AHandler, const void* ABuffer, int64_t ASize) {
    const auto* p = static_cast<const uint8_t*>(ABuffer);
    try {
        for (int64_t i = 0; i < ASize; ++i) {
            Trace(QStringLiteral("WriteBytes: %1").arg(QString::number(p[i], 16).rightJustified(2, QLatin1Char('0')).toUpper()));
            AHandler.Write(p + i, 1);
        }
    } catch (const std::exception&) {
        Trace(QStringLiteral("WriteBytes: Exception"));
    }
}

// Nothing tells the caller whether the read failed.
void GetBytes(TIdIOHandler& AHandler, void* ABuffer, int64_t ASize) {
    auto* p = static_cast<uint8_t*>(ABuffer);
    // Zeroed first, so after an exception the bytes not yet read stay zero.
    std::memset(p, 0, static_cast<size_t>(ASize));
    try {
        Trace(QStringLiteral("GetBytes.Size: %1").arg(ASize));
        for (int64_t i = 0; i < ASize; ++i)
            p[i] = AHandler.ReadBytes(1).at(0);
        Trace(QStringLiteral("GetBytes.Done: %1").arg(ASize));
    } catch (const std::exception&) {
        Trace(QStringLiteral("GetBytes: Exception"));
    }
}
