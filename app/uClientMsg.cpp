/*
 * Sends one request per TCP connection and reads back its reply. The Msg overloads build a plain
 * parameter block: id, flags and text, plus a second text or an upload. Every path ends in
 * Request, which connects with retries, writes one frame with the block enciphered, waits for the
 * first reply bytes, reads past msgSkip codes, then reads and deciphers the payload where it lies.
 * The core Msg copies that plain payload into the caller's stream, while TextRequest hands the
 * same bytes to a TReplyText without a copy. FBusy refuses a nested request, and TMsgAction scopes
 * chained through FAction stop an action's later requests once one has failed.
 */
#include "app/uClientMsg.h"

#include "app/uClient.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uLogs.h"
#include "core/uProcs.h"
#include "core/uTypes.h"
#include "core/uUtils.Str.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"
#include "platform/TcpClient.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// A reply payload is a sized cipher stream (4 + 16·k bytes) or nothing; anything else is not a reply.
constexpr int64_t MaxReplyPayload = int64_t(1) << 30;

// A reply's first block: a longer one grows from there as its bytes arrive. From this size on a block is mapped,
// so it grows without a copy.
constexpr size_t ReplyFirstBlock = 256 * 1024;

bool PlausibleReplyLength(uint32_t n) {
    // Zero means no payload. Any other length must be 4 more than a multiple of 16 and at most
    // 2^30: 20 and 36 pass, while 16 or 21 are taken as a garbled header and read as msgErrRead.
    return n == 0 || (n % 16 == 4 && n <= MaxReplyPayload);
}

int64_t ElapsedMs(Clock::time_point since) {
    // Measured on the steady clock, so a change of the wall clock can neither cut a reply wait
    // short nor stretch it.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Request tracing goes to the log only in debug mode: names and sizes, never payload text.
class TTrace {
public:
    // Dbg is read once, when the tracer is made, so one request traces all of its steps or none of
    // them.
    TTrace() : FOn(Dbg) {}
    void operator()(const QString& text, TLogTypes types = {lgTransp}) const {
        if (FOn) AddLog(text, types);
    }

private:
    bool FOn;
};

// This is the plain block every overload sends: id and flags as little-endian 32-bit words, then
// AParams as StrToStream writes it. Other overloads append more behind it.
void BuildBlock(TMemoryStream& block, uint32_t AId, uint32_t AFlags, const QString& AParams) {
    WriteUInt32LE(block, AId);
    WriteUInt32LE(block, AFlags);
    StrToStream(AParams, block);
}

// The block of an upload: AStream (may be null) follows as its size and its bytes. False, with nothing to send,
// when the file cannot be read or is too large for its 32-bit size.
bool BuildUploadBlock(TMemoryStream& block, uint32_t AId, uint32_t AFlags, const QString& AParams, TStream* AStream) {
    // Any exception while building, such as a stream that cannot be read, becomes false. The
    // caller then returns msgErrParams instead of sending a partial block.
    try {
        BuildBlock(block, AId, AFlags, AParams);
        if (AStream != nullptr) {
            // The size travels as 32 bits: a larger file would be cut short without a word.
            const int64_t size = AStream->Size();
            // For example, a 5 GB stream is over UINT32_MAX (4294967295) and is refused rather
            // than sent with a wrapped size.
            if (size < 0 || size > int64_t(UINT32_MAX)) return false;
            WriteUInt32LE(block, static_cast<uint32_t>(size));
            block.CopyFrom(*AStream, 0);
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

uint32_t LE32(const uint8_t* b) {
    // Built byte by byte, so the value reads as little-endian whatever the host order or
    // alignment: bytes 05 00 00 00 give 5.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// A text reply holds one whole length-prefixed text.
bool HoldsText(const uint8_t* AData, size_t ASize) {
    // ASize >= 4 is tested first so that ASize - 4 cannot wrap. A 10-byte text with prefix 6
    // passes; with prefix 7 it fails.
    return ASize >= 4 && LE32(AData) <= ASize - 4;
}

} // namespace

// Asks Request for the deciphered payload only when the caller passed a stream. With no payload
// (State None), the stream is left untouched and only the code comes back.
uint32_t TMsgEngine::Msg(uint32_t AMsg, TStream& AStream, TStream* AResult) {
    TPlain plain;
    // AText is false: any payload that deciphers is accepted here, whatever its contents.
    const uint32_t result = Request(AMsg, AStream, AResult ? &plain : nullptr, false);
    if (AResult == nullptr || plain.State == TPlain::None) return result;
    // The deciphered reply may hold passwords: a memory stream zeroes what it frees.
    if (auto* memory = dynamic_cast<TMemoryStream*>(AResult)) memory->SetSecret(true);
    try {
        // The stream is emptied before it is filled, so a Refused reply leaves it empty rather
        // than holding older data.
        AResult->SetSize(0);
        AResult->SetPosition(0);
        if (plain.State == TPlain::Deciphered) {
            // Skips the first 4 bytes of the deciphered block: the plain payload is Bytes[4 .. 4 +
            // Size).
            AResult->WriteBuffer(plain.Bytes.Data() + 4, static_cast<int64_t>(plain.Size));
            // Rewound so the caller reads the reply from its start.
            AResult->SetPosition(0);
        }
    } catch (const std::exception&) {
        // The caller's stream would not take the reply (a full disk, say).
        AResult->SetSize(0);
        // A stream that would not take the reply reports msgErrRead, even though the server
        // answered msgOk.
        return msgErrRead;
    }
    return result;
}

// Pushes itself as the engine's innermost action and keeps the previous one in FOuter. It shares
// the outer action's failure record only when both began at the same modal depth; otherwise
// FShared stays this.
TMsgAction::TMsgAction(TMsgEngine& AEngine)
    : FEngine(AEngine), FOuter(AEngine.FAction), FShared(this), FModalDepth(ModalDepth()) {
    if (FOuter && FOuter->FModalDepth == FModalDepth) FShared = FOuter->FShared;
    AEngine.FAction = this;
}

TMsgAction::~TMsgAction() {
    // Pops itself. Actions must end in the reverse order of their creation, as scoped locals do,
    // or FAction would be left pointing at a dead action.
    FEngine.FAction = FOuter;
}

// Returns the server's code, or msgErrRead for any failure to connect, send, read or decipher.
// AResult is filled only on a msgOk reply whose payload is not empty.
uint32_t TMsgEngine::Request(uint32_t AMsg, TStream& AStream, TPlain* AResult, bool AText, bool AQuiet) {
    const TTrace trace;
    if (FBusy) {
        // A timer tick inside a message box of a running request: never nest requests.
        trace(QStringLiteral("Msg: %1 refused, a request is under way").arg(MsgToStr(AMsg)), {lgTransp, lgError});
        return msgErrRead;
    }
    // The action this request belongs to: the innermost one, unless a modal dialog has opened since it began.
    TMsgAction* action = FAction && FAction->FModalDepth == ModalDepth() ? FAction->FShared : nullptr;
    // Returns before the callbacks below, so a refused request shows no box of its own.
    if (action && action->FFailed) {
        trace(QStringLiteral("Msg: %1 not sent, the action could not reach the server").arg(MsgToStr(AMsg)),
              {lgTransp, lgError});
        return msgErrRead;
    }
    // Set before anything can throw and cleared only after the catch-all, so every path out of the
    // request clears it.
    FBusy = true;
    uint32_t result = msgErrRead;
    QString clientHost;
    bool started = false;
    try {
        TIdTCPClient client;
        client.ConnectTimeout = ConnectTimeout;
        client.ReadTimeout = ReadTimeout;
        client.Host = Host.Value();
        client.Port = PrgPort;
        // Kept for the connection-error report that runs after the try block.
        clientHost = client.Host;
        trace(QStringLiteral("Msg: ") + MsgToStr(AMsg), {lgTransp, lgStart});
        // Pairs the lgStart trace with the lgEnd trace at the end: the end is logged only if the
        // start was.
        started = true;

        bool connected = false;
        // Up to ConnectAttempts tries, each bounded by ConnectTimeout and each followed on failure
        // by a RetryPauseMs pause. With the defaults, the worst case is 4 × (15000 + 250) ms,
        // about 61 s.
        for (int attempt = 1; attempt <= ConnectAttempts && !connected; ++attempt) {
            try {
                client.Connect();
                connected = true;
            } catch (const std::exception&) {
                QThread::msleep(static_cast<unsigned long>(RetryPauseMs));
                trace(QStringLiteral("Attempt = %1").arg(attempt));
            }
        }
        if (!connected) {
            trace(QStringLiteral("Connecting"), {lgTransp, lgError});
        } else {
            TIdIOHandler& io = client.IOHandler();
            bool sent = false;
            trace(QStringLiteral("Send Data, Size = %1").arg(AStream.Size()));
            if (client.Connected()) {
                try {
                    // The whole frame in one write: code, marker 0x01, client id, payload size, payload.
                    TMemoryStream frame;
                    WriteUInt32LE(frame, AMsg);
                    const uint8_t marker = 0x01;
                    frame.WriteBuffer(&marker, 1);
                    WriteUInt32LE(frame, ClientId);
                    // An empty block goes out as size 0 with no cipher stream, the same rule by
                    // which a reply size of 0 means no payload.
                    if (AStream.Size() == 0) {
                        WriteUInt32LE(frame, 0);
                    } else {
                        TMemoryStream payload;
                        // A failed encipher throws into the catch below. sent stays false, so no
                        // reply is awaited and the connection is closed.
                        if (!EncryptStreamSized(ExKey, AStream, payload))
                            throw EStreamError("the parameter block could not be enciphered");
                        WriteUInt32LE(frame, static_cast<uint32_t>(payload.Size()));
                        frame.WriteBuffer(payload.Memory(), payload.Size());
                    }
                    io.DiscardAll();
                    io.Write(frame.Memory(), static_cast<size_t>(frame.Size()));
                    sent = true;
                } catch (const std::exception&) {
                    trace(QStringLiteral("Send Data Ex"), {lgTransp, lgError});
                }
            }

            bool replied = false;
            // The reply deadline counts from here. It covers the first bytes and also every
            // msgSkip code read afterwards.
            const auto waitStart = Clock::now();
            if (sent) {
                try {
                    bool waited = false;
                    // Waits in WaitStepMs slices until bytes arrive or FirstReplyWaitMs has
                    // passed. With the defaults, 10001 and 500, that is at most about 21 empty
                    // slices.
                    while (io.InputBufferIsEmpty()) {
                        // Returns as soon as bytes arrive; the step is only the time-out granularity.
                        if (!io.CheckForDataOnSource(WaitStepMs)) {
                            if (!waited) trace(QStringLiteral("Wait Data..."));
                            waited = true;
                            // Only an empty wait can mean the peer closed.
                            io.CheckForDisconnect(true);
                        }
                        if (io.InputBufferIsEmpty() && ElapsedMs(waitStart) >= FirstReplyWaitMs) {
                            trace(QStringLiteral("Exit by timeout"));
                            break;
                        }
                    }
                    replied = !io.InputBufferIsEmpty();
                } catch (const std::exception&) {
                    replied = false;
                }
            }

            // A peer that closed before the reply is read is not read from; result stays
            // msgErrRead.
            if (replied && client.Connected()) {
                try {
                    uint32_t code = 0;
                    // A false ReadBuffer is a short read; result stays msgErrRead.
                    if (!ReadBuffer(io, &code, 4)) {
                        trace(QStringLiteral("Read Data"), {lgTransp, lgError});
                    } else {
                        // Codes equal to msgSkip come before the real code and are read past, 4
                        // bytes each. Once the deadline from waitStart has passed, the reply
                        // counts as unread, so a server still sending msgSkip at 10001 ms yields
                        // msgErrRead.
                        while (code == msgSkip) {
                            if (ElapsedMs(waitStart) >= FirstReplyWaitMs || !ReadBuffer(io, &code, 4)) {
                                code = msgErrRead;
                                break;
                            }
                        }
                        result = code;
                        // Only msgOk carries a size and a payload. Any other code is returned as
                        // it stands, and nothing more is read.
                        if (result == msgOk) {
                            uint32_t n = 0;
                            if (!ReadBuffer(io, &n, 4)) {
                                trace(QStringLiteral("Read Data"), {lgTransp, lgError});
                                result = msgErrRead;
                            } else if (!PlausibleReplyLength(n)) {
                                trace(QStringLiteral("Read Data, bad size %1").arg(n), {lgTransp, lgError});
                                result = msgErrRead;
                            } else {
                                trace(QStringLiteral("Done: Read Data, Size = %1").arg(n));
                                // With AResult null, the payload is left unread; the connection is
                                // closed right after.
                                if (n != 0 && AResult != nullptr) {
                                    // Read into a block that doubles as the bytes arrive, and deciphered where
                                    // it lies: a length the server announces and never sends holds one block.
                                    TSecretBytes payload(std::min<size_t>(n, ReplyFirstBlock));
                                    for (size_t got = 0; got < n;) {
                                        if (got == payload.Size())
                                            payload.Grow(std::min<size_t>(n, 2 * payload.Size()));
                                        // Reads into the block's unfilled tail. got never passes
                                        // n, because the block never grows past n.
                                        got += io.ReadSome(payload.Data() + got, payload.Size() - got);
                                    }
                                    size_t plainLen = 0;
                                    // Deciphers the n bytes where they lie and yields the plain
                                    // length. A text reply must also hold one whole
                                    // length-prefixed text, or the reply counts as refused.
                                    const bool ok = DecryptSizedInPlace(DExKey, payload.Data(), n, plainLen) &&
                                                    (!AText || HoldsText(payload.Data() + 4, plainLen));
                                    // The block moves into AResult even on failure, so the failure
                                    // path frees it there.
                                    AResult->Bytes = std::move(payload);
                                    AResult->Size = ok ? plainLen : 0;
                                    AResult->State = ok ? TPlain::Deciphered : TPlain::Refused;
                                    if (!ok) {
                                        trace(QStringLiteral("Read Data, reply not deciphered"), {lgTransp, lgError});
                                        AResult->Bytes.Free();
                                        result = msgErrRead;
                                    }
                                }
                            }
                        } else {
                            trace(QStringLiteral("Read Data, Res: ") + MsgToStr(result), {lgTransp, lgError});
                        }
                    }
                } catch (const std::exception&) {
                    trace(QStringLiteral("Read Data Ex"), {lgTransp, lgError});
                    result = msgErrRead;
                }
            }
            trace(QStringLiteral("Disconnecting..."));
            client.Disconnect();
        }
    } catch (const std::exception&) {
        // Nothing escapes a request: the result says what happened.
    }
    // Marked before the box: nothing the box lets run may go on with the action.
    if (action && !AQuiet && (result == msgErrRead || result == msgDisconnect)) action->FFailed = true;
    try {
        if (started) trace(QStringLiteral("Done"), {lgTransp, lgEnd});
        // A quiet request's failure is reported to no one.
        if (!AQuiet && result == msgErrRead && OnConnectionError) OnConnectionError(clientHost);
        if (!AQuiet && result == msgDisconnect) {
            if (OnConnectionError) OnConnectionError(Host.Value());
            if (OnServerDisconnect) OnServerDisconnect();
        }
    } catch (const std::exception&) {
    }
    // Cleared only after the callbacks, so a box shown by OnConnectionError still finds the engine
    // busy, and a timer tick inside that box is refused.
    FBusy = false;
    return result;
}

uint32_t TMsgEngine::Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, TStream* AResult) {
    TMemoryStream block;
    BuildBlock(block, AId, AFlags, AParams);
    return Msg(AMsg, block, AResult);
}

uint32_t TMsgEngine::Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, const QString& AString,
                         TStream* AResult) {
    TMemoryStream block;
    BuildBlock(block, AId, AFlags, AParams);
    // The second text follows the parameter text, each as StrToStream writes it.
    StrToStream(AString, block);
    return Msg(AMsg, block, AResult);
}

uint32_t TMsgEngine::Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, TStream* AStream,
                         TStream* AResult) {
    TMemoryStream block;
    // A block that could not be built is never sent: the result is msgErrParams, with no box and
    // no mark on the action.
    if (!BuildUploadBlock(block, AId, AFlags, AParams, AStream)) return msgErrParams;
    return Msg(AMsg, block, AResult);
}

uint32_t TMsgEngine::Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, TStream* AStream,
                         QString& AResult) {
    // Cleared first, so a caller sees an empty string on any failure.
    AResult.clear();
    TMemoryStream block;
    if (!BuildUploadBlock(block, AId, AFlags, AParams, AStream)) return msgErrParams;
    TReplyText text;
    const uint32_t r = TextRequest(AMsg, block, text);
    if (r == msgOk) AResult = text.ToString();
    return r;
}

uint32_t TMsgEngine::Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, QString& AResult) {
    AResult.clear();
    TReplyText text;
    // Goes through the TReplyText overload and converts from UTF-8 only on msgOk.
    const uint32_t r = Msg(AMsg, AId, AFlags, AParams, text);
    if (r == msgOk) AResult = text.ToString();
    return r;
}

uint32_t TMsgEngine::Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, TReplyText& AResult) {
    AResult.Clear();
    TMemoryStream block;
    BuildBlock(block, AId, AFlags, AParams);
    return TextRequest(AMsg, block, AResult);
}

uint32_t TMsgEngine::TextRequest(uint32_t AMsg, TStream& ABlock, TReplyText& AResult) {
    AResult.Clear();
    TPlain plain;
    const uint32_t r = Request(AMsg, ABlock, &plain, true);
    if (r == msgOk && plain.State == TPlain::Deciphered) {
        // The text behind its length; HoldsText has checked that the length fits.
        AResult.FSize = LE32(plain.Bytes.Data() + 4);
        AResult.FOffset = 8;
        AResult.FBytes = std::move(plain.Bytes);
        // A zero-length text frees the bytes, so an empty reply keeps no buffer.
        if (AResult.FSize == 0) AResult.Clear();
    }
    return r;
}

uint32_t TMsgEngine::QuietMsg(uint32_t AMsg, uint32_t AId, uint32_t AFlags) {
    TMemoryStream block;
    BuildBlock(block, AId, AFlags, QString());
    // AQuiet is true: no box, no OnServerDisconnect, and the action is not marked as failed.
    return Request(AMsg, block, nullptr, false, true);
}

bool TMsgEngine::Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, uint32_t& AResult) {
    TMemoryStream reply;
    // Sends empty params and reads the reply's first 4 bytes as a little-endian value. It returns
    // false on any code but msgOk, or on a reply shorter than 4 bytes.
    if (Msg(AMsg, AId, AFlags, QString(), &reply) != msgOk) return false;
    reply.SetPosition(0);
    uint8_t b[4];
    if (reply.Read(b, 4) != 4) return false;
    AResult = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

// --- the main window's gateway ---

void TFormMain::ShowConnectionError(const QString& AHost) {
    ShowMsg(TLng::Get(IniConnect, QStringLiteral("sErrorConnect"), QStringLiteral("Error connecting to the %!"), AHost),
            MB_ICONERROR);
}

uint32_t TFormMain::Msg(uint32_t AMsg, TStream& AStream, TStream* AResult) {
    // Each wrapper copies the window's ClientId first. The window changes it at logon and logoff,
    // and the engine puts its own copy into every frame.
    FEngine.ClientId = ClientId;
    return FEngine.Msg(AMsg, AStream, AResult);
}

uint32_t TFormMain::Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, TStream* AResult) {
    FEngine.ClientId = ClientId;
    return FEngine.Msg(AMsg, AId, AFlags, AParams, AResult);
}

uint32_t TFormMain::Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, const QString& AString,
                        TStream* AResult) {
    FEngine.ClientId = ClientId;
    return FEngine.Msg(AMsg, AId, AFlags, AParams, AString, AResult);
}

uint32_t TFormMain::Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, TStream* AStream,
                        TStream* AResult) {
    FEngine.ClientId = ClientId;
    return FEngine.Msg(AMsg, AId, AFlags, AParams, AStream, AResult);
}

uint32_t TFormMain::Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, TStream* AStream,
                        QString& AResult) {
    FEngine.ClientId = ClientId;
    return FEngine.Msg(AMsg, AId, AFlags, AParams, AStream, AResult);
}

uint32_t TFormMain::Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, QString& AResult) {
    FEngine.ClientId = ClientId;
    return FEngine.Msg(AMsg, AId, AFlags, AParams, AResult);
}

uint32_t TFormMain::Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, TReplyText& AResult) {
    FEngine.ClientId = ClientId;
    return FEngine.Msg(AMsg, AId, AFlags, AParams, AResult);
}

bool TFormMain::Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, uint32_t& AResult) {
    FEngine.ClientId = ClientId;
    return FEngine.Msg(AMsg, AId, AFlags, AResult);
}
