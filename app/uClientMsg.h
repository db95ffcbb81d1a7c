#pragma once
// The request engine: one request per TCP connection, framed, enciphered, waited for and read back.
// The main window owns one; it is kept apart from the window so that it can be driven on its own.

#include "platform/Streams.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string_view>

// A text reply as the UTF-8 bytes it came in, where it was read and deciphered: a caller that parses it (a listing)
// needs no UTF-16 copy of it. The bytes are zeroed when the reply is freed or cleared.
class TReplyText {
public:
    std::string_view Utf8() const {
        return {reinterpret_cast<const char*>(FBytes.Data()) + FOffset, FSize};
    }
    bool IsEmpty() const { return FSize == 0; }
    QString ToString() const { return QString::fromUtf8(Utf8().data(), static_cast<qsizetype>(FSize)); }
    void Clear() {
        FBytes.Free();
        FOffset = FSize = 0;
    }

private:
    friend class TMsgEngine;
    TSecretBytes FBytes;
    size_t FOffset = 0;
    size_t FSize = 0;
};

class TMsgAction;

class TMsgEngine {
public:
    uint32_t ClientId = 0; // session id of every frame

    int ConnectTimeout = 15000; // ms, per attempt
    int ReadTimeout = 15000;    // ms, per read
    int ConnectAttempts = 4;
    int RetryPauseMs = 250;
    int FirstReplyWaitMs = 10001; // the first reply bytes, and the 0x6FF9 codes before the real one
    int WaitStepMs = 500;

    // The connection error box, with the host it concerns.
    std::function<void(const QString& host)> OnConnectionError;
    // The server answered 0x6FF5: the session is over (the window queues its Disconnect command).
    std::function<void()> OnServerDisconnect;

    // Core: AStream is the plain parameter block; the deciphered reply payload goes into AResult.
    uint32_t Msg(uint32_t AMsg, TStream& AStream, TStream* AResult);
    uint32_t Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, TStream* AResult);
    uint32_t Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, const QString& AString,
                 TStream* AResult);
    // Upload form: AStream (may be null) is appended as its size and its bytes.
    uint32_t Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, TStream* AStream,
                 TStream* AResult);
    uint32_t Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, TStream* AStream,
                 QString& AResult);
    uint32_t Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, QString& AResult);
    // The same reply text as its UTF-8 bytes.
    uint32_t Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, TReplyText& AResult);
    // True when the code is msgOk and the reply's first 4 bytes could be read.
    bool Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, uint32_t& AResult);
    // A request whose failure concerns no one (the logoff of a session being left): no box, no OnServerDisconnect,
    // and the action it belongs to goes on.
    uint32_t QuietMsg(uint32_t AMsg, uint32_t AId, uint32_t AFlags);

    // A request is under way (a nested one is refused).
    bool Busy() const { return FBusy; }

private:
    friend class TMsgAction;
    // A reply's payload as read and deciphered in place: the plain bytes are Bytes[4 .. 4 + Size).
    struct TPlain {
        enum TState { None, Deciphered, Refused } State = None; // None: no payload, or none wanted
        TSecretBytes Bytes;
        size_t Size = 0;
    };
    // AText: the payload must hold one whole length-prefixed text, else it was not deciphered (a wrong key, say).
    uint32_t Request(uint32_t AMsg, TStream& AStream, TPlain* AResult, bool AText, bool AQuiet = false);
    uint32_t TextRequest(uint32_t AMsg, TStream& ABlock, TReplyText& AResult);

    bool FBusy = false;
    TMsgAction* FAction = nullptr; // the innermost user action under way
};

// One user action: a command, a click in a tree, a timer tick. Once a request of the action could not reach the
// server or ended the session (the engine has shown its box for it), the action's further requests are refused
// unsent and without a box (msgErrRead, as for no reply): one failed action shows one box and goes no further.
// An action begun inside another at the same modal level is part of it; what the user does in a modal dialog or
// message box opened by the action (a timer tick meanwhile, too) is not.
class TMsgAction {
public:
    explicit TMsgAction(TMsgEngine& AEngine);
    ~TMsgAction();
    TMsgAction(const TMsgAction&) = delete;
    TMsgAction& operator=(const TMsgAction&) = delete;

private:
    friend class TMsgEngine;
    TMsgEngine& FEngine;
    TMsgAction* FOuter;
    TMsgAction* FShared; // the outermost action of this modal level: it holds the failure
    int FModalDepth;
    bool FFailed = false;
};

// For the scope of a long run: sets ALost when the engine reports that no reply could be had or that the server
// dropped the session (the engine's own reports still run), and puts the engine's handlers back at the end.
class TLostConnectionWatch {
public:
    TLostConnectionWatch(TMsgEngine& AEngine, bool& ALost)
        : FEngine(AEngine), FError(AEngine.OnConnectionError), FDisconnect(AEngine.OnServerDisconnect) {
        AEngine.OnConnectionError = [this, &ALost](const QString& AHost) {
            ALost = true;
            if (FError) FError(AHost);
        };
        AEngine.OnServerDisconnect = [this, &ALost] {
            ALost = true;
            if (FDisconnect) FDisconnect();
        };
    }
    ~TLostConnectionWatch() {
        FEngine.OnConnectionError = FError;
        FEngine.OnServerDisconnect = FDisconnect;
    }
    TLostConnectionWatch(const TLostConnectionWatch&) = delete;
    TLostConnectionWatch& operator=(const TLostConnectionWatch&) = delete;

private:
    TMsgEngine& FEngine;
    const std::function<void(const QString&)> FError;
    const std::function<void()> FDisconnect;
};
