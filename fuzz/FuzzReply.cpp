// The request engine reading a server's reply: a server on the loopback answers each request with the input,
// either as it stands or as a well-formed enciphered reply around it. Any reply gives a result code without
// raising or hanging; a well-formed one gives back exactly what was enciphered.
#include "fuzz/FuzzLoopback.h"
#include "fuzz/FuzzTargets.h"

#include "app/uClientMsg.h"
#include "core/uProcs.h"
#include "core/uUtils.Str.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"

#include <vector>

namespace {

constexpr const char* T = "reply";

TReplyServer& Server() {
    static TReplyServer* server = new TReplyServer(T); // lives as long as its thread
    return *server;
}

bool KnownResult(uint32_t ACode, const std::vector<uint8_t>& AReply) {
    if (ACode == msgSkip) return false;
    if (ACode == msgErrRead) return true;
    // Any other code is one the server sent, first after its skip codes.
    size_t at = 0;
    uint32_t first = 0;
    do {
        if (at + 4 > AReply.size()) return false;
        first = uint32_t(AReply[at]) | uint32_t(AReply[at + 1]) << 8 | uint32_t(AReply[at + 2]) << 16 |
                uint32_t(AReply[at + 3]) << 24;
        at += 4;
    } while (first == msgSkip);
    return first == ACode;
}

} // namespace

int FuzzReply(const uint8_t* AData, size_t ASize) {
    FuzzInit();
    if (ASize < 1) return 0;
    TReplyServer& server = Server();
    Host.SetValue(QStringLiteral("127.0.0.1"));
    PrgPort = server.Port();

    const uint8_t mode = AData[0];
    const std::vector<uint8_t> body(AData + 1, AData + ASize);
    const bool wellFormed = (mode & 1) != 0;
    std::vector<uint8_t> reply;
    if (wellFormed) {
        for (int i = 0; i < ((mode >> 3) & 3); ++i)
            Put32(reply, msgSkip);
        Put32(reply, msgOk);
        TMemoryStream plain(body);
        TMemoryStream cipher;
        FUZZ_CHECK(T, EncryptStreamSized(ExKey, plain, cipher));
        Put32(reply, static_cast<uint32_t>(cipher.Size()));
        reply.insert(reply.end(), cipher.Data().begin(), cipher.Data().end());
    } else {
        reply = body;
    }
    server.SetReply(reply);

    TMsgEngine engine;
    SetLoopbackTimeouts(engine);

    switch ((mode >> 1) & 3) {
    case 0: { // a stream reply
        TMemoryStream result;
        const uint32_t r = engine.Msg(msgRecGet, 1, 0, QStringLiteral("{}"), &result);
        FUZZ_CHECK(T, KnownResult(r, reply));
        if (r != msgOk) FUZZ_CHECK(T, result.Size() == 0);
        if (wellFormed) {
            FUZZ_CHECK(T, r == msgOk && result.Data() == body);
        }
        break;
    }
    case 1: { // a text reply
        QString result;
        const uint32_t r = engine.Msg(msgRecGet, 1, 0, QStringLiteral("{}"), result);
        FUZZ_CHECK(T, KnownResult(r, reply));
        if (r != msgOk) FUZZ_CHECK(T, result.isEmpty());
        if (wellFormed) {
            // Taken exactly when the payload holds a whole length-prefixed text.
            const bool whole = body.size() >= 4 && (uint32_t(body[0]) | uint32_t(body[1]) << 8 |
                                                    uint32_t(body[2]) << 16 | uint32_t(body[3]) << 24) <=
                                                       body.size() - 4;
            FUZZ_CHECK(T, (r == msgOk) == whole);
            if (whole) {
                TMemoryStream plain(body);
                FUZZ_CHECK(T, result == StreamToStr(plain));
            }
        }
        break;
    }
    default: { // a number reply
        uint32_t value = 0xDEADBEEF;
        const bool ok = engine.Msg(msgRecGet, 1, 0, value);
        if (wellFormed) {
            FUZZ_CHECK(T, ok == (body.size() >= 4));
            if (ok) FUZZ_CHECK(T, value == (uint32_t(body[0]) | uint32_t(body[1]) << 8 | uint32_t(body[2]) << 16 |
                                            uint32_t(body[3]) << 24));
        }
        if (!ok) FUZZ_CHECK(T, value == 0xDEADBEEF);
        break;
    }
    }
    return 0;
}
