#pragma once
// Message and reply codes, the message cipher keys, and the frame helpers on a TCP connection.

#include "core/ElAES.h"
#include "core/uClasses.h"
#include "platform/TcpClient.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

inline constexpr uint32_t msgClient = 0x5000;
inline constexpr uint32_t msgPass = 0x5030;
inline constexpr uint32_t msgOptions = 0x5031;
inline constexpr uint32_t msgRec = 0x5040;
inline constexpr uint32_t msgRecGet = 0x5041;
inline constexpr uint32_t msgRecSet = 0x5042;
inline constexpr uint32_t msgRecsGet = 0x5050;
inline constexpr uint32_t msgSearch = 0x5051;
inline constexpr uint32_t msgFile = 0x5060;
inline constexpr uint32_t msgHistory = 0x5061;
inline constexpr uint32_t msgSec = 0x5080;
inline constexpr uint32_t msgAcc = 0x5090;
inline constexpr uint32_t msgTest = 0x6FF0;

inline constexpr uint32_t msgDisconnect = 0x6FF5; // report the connection error and disconnect
inline constexpr uint32_t msgSkip = 0x6FF9;       // not a result: the code follows
inline constexpr uint32_t msgUnknown = 0x6FFA;
inline constexpr uint32_t msgErrParams = 0x6FFB;
inline constexpr uint32_t msgErrReadSvr = 0x6FFC;
inline constexpr uint32_t msgErrRead = 0x6FFD; // also our own result when no reply could be had
inline constexpr uint32_t msgErr = 0x6FFE;
inline constexpr uint32_t msgOk = 0x6FFF;

enum class TSvrStatus { ssDisconnected, ssConnected, ssOffline, ssConnecting, ssWaiting, ssReceiving, ssSaving };

// The pass phrase the message keys are made from when Options.ini names none.
inline constexpr const char* DefaultMessageKey = "%70621-804";

// Server host for every request; read once per request.
extern TTSString Host;
// Made from DefaultMessageKey until the start-up sets the configured phrase.
extern TAESExpandedKey256 ExKey;
extern TAESExpandedKey256 DExKey;
// Makes ExKey/DExKey from a pass phrase: the start-up passes Options.ini [Options] MessageKey.
void SetMessageKey(const QByteArray& APassPhrase);
// [Options] MessageKey of PrgInstPath + PrgOptIni, DefaultMessageKey when absent or empty.
QByteArray ReadMessageKey();

QString MsgToStr(uint32_t AMsg);

// MD5 of the phrase as 32 lowercase hex characters; their codes are the AES-256 key.
void InitAESKeys(const QByteArray& APassPhrase, TAESExpandedKey256& AExKey, TAESExpandedKey256& ADExKey);
// 4-byte length and ECB blocks as uppercase hexadecimal, in place.
void AESEncryptToHex(const TAESExpandedKey256& AExKey, QByteArray& S);
// The same for the exchange file's password cells; never cut (any length deciphers again).
void AESEncryptShortStr(const TAESExpandedKey256& AExKey, QByteArray& S);
// Back to the plain bytes; raises EConvertError, EStreamError or EAESError on bad input.
void AESDecryptHex(const TAESExpandedKey256& ADExKey, QByteArray& S);

// Frame helpers on the connection.
void WriteMsg(TIdIOHandler& AHandler, uint32_t AMsg);
void WriteBuffer(TIdIOHandler& AHandler, const void* ABuffer, int64_t ASize);
// Waits (rounds of 100..1600 ms plus up to 1 s each) for exactly ASize bytes; False on time-out,
// close or any error.
bool ReadBuffer(TIdIOHandler& AHandler, void* ABuffer, int64_t ASize);
void SendBytes(TIdIOHandler& AHandler, const void* ABuffer, int64_t ASize);
void GetBytes(TIdIOHandler& AHandler, void* ABuffer, int64_t ASize);
