// The request engine facing a hostile server: a loopback server answers with a reply the input shapes (any announced
// size, a cut body, a false length, a clear length that does not fit the blocks, a bare code). Only a well-formed
// reply gives msgOk, and then exactly what was enciphered; anything else gives msgErrRead or the code sent. The
// memory held for the reply never passes the payload bytes sent plus one step of its growth.
#include "fuzz/FuzzLoopback.h"
#include "fuzz/FuzzTargets.h"

#include "app/uClientMsg.h"
#include "core/uProcs.h"
#include "core/uUtils.Str.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"

#include <algorithm>
#include <vector>

namespace {

constexpr const char* T = "hostile";

// The reply block's first step; it doubles from there.
constexpr size_t FirstStep = 256 * 1024;
constexpr size_t MaxBody = 1 << 20;

TReplyServer& Server() {
    static TReplyServer* server = new TReplyServer(T); // lives as long as its thread
    return *server;
}

enum TKind { kWellFormed, kAnnounced, kFalseLength, kBadClearLength, kCode, kCutHeader, kKinds };

} // namespace

// Input: byte 0 the kind (bits 0-2), skip codes before the reply (bits 3-4) and the request form (bit 5: text);
// byte 1 how often the body repeats (1 << bits 0-3, at most 1 MiB in all); bytes 2-5 a number the kind uses; the
// rest the body.
int FuzzHostile(const uint8_t* AData, size_t ASize) {
    FuzzInit();
    const auto at = [&](size_t i) -> uint8_t { return i < ASize ? AData[i] : 0; };
    const int kind = (at(0) & 7) % kKinds;
    const int skips = (at(0) >> 3) & 3;
    const bool text = (at(0) & 0x20) != 0;
    const uint32_t value = uint32_t(at(2)) | uint32_t(at(3)) << 8 | uint32_t(at(4)) << 16 | uint32_t(at(5)) << 24;
    const std::vector<uint8_t> seed(AData + std::min<size_t>(ASize, 6), AData + ASize);
    std::vector<uint8_t> body;
    for (size_t i = 0, times = size_t(1) << (at(1) & 15); i < times && body.size() + seed.size() <= MaxBody; ++i)
        body.insert(body.end(), seed.begin(), seed.end());

    // A text reply is one length-prefixed text.
    std::vector<uint8_t> plainBytes;
    if (text) Put32(plainBytes, static_cast<uint32_t>(body.size()));
    plainBytes.insert(plainBytes.end(), body.begin(), body.end());
    TMemoryStream plain(plainBytes);
    TMemoryStream cipherStream;
    FUZZ_CHECK(T, EncryptStreamSized(ExKey, plain, cipherStream));
    std::vector<uint8_t> cipher = cipherStream.Data();
    const uint32_t size = static_cast<uint32_t>(cipher.size());

    std::vector<uint8_t> reply;
    for (int i = 0; i < skips; ++i)
        Put32(reply, msgSkip);
    uint32_t expected = msgErrRead;
    size_t payloadSent = 0;
    switch (kind) {
    case kWellFormed:
        Put32(reply, msgOk);
        Put32(reply, size);
        reply.insert(reply.end(), cipher.begin(), cipher.end());
        payloadSent = cipher.size();
        expected = msgOk;
        break;
    case kAnnounced: { // any length, and less than it of the payload
        Put32(reply, msgOk);
        Put32(reply, value);
        payloadSent = value == 0 ? 0 : std::min<size_t>(cipher.size(), value - 1);
        reply.insert(reply.end(), cipher.begin(), cipher.begin() + static_cast<std::ptrdiff_t>(payloadSent));
        if (value == 0) {
            expected = msgOk; // an empty reply
            body.clear();
        }
        break;
    }
    case kFalseLength: { // the whole payload behind a length other than its own
        uint32_t length = size + value;
        if (length == size || length == 0) length = size + 16;
        Put32(reply, msgOk);
        Put32(reply, length);
        reply.insert(reply.end(), cipher.begin(), cipher.end());
        payloadSent = cipher.size();
        break;
    }
    case kBadClearLength: { // the clear length in front of the blocks does not fit them
        const uint32_t blocks = (size - 4) / 16;
        uint32_t clear = value;
        if (blocks == 0 ? clear == 0 : clear > 16 * (blocks - 1) && clear <= 16 * blocks)
            clear = 16 * blocks + 1 + (value & 0xFF);
        for (int i = 0; i < 4; ++i)
            cipher[static_cast<size_t>(i)] = static_cast<uint8_t>(clear >> (8 * i));
        Put32(reply, msgOk);
        Put32(reply, size);
        reply.insert(reply.end(), cipher.begin(), cipher.end());
        payloadSent = cipher.size();
        break;
    }
    case kCode: { // a code other than msgOk, with the body after it
        expected = value == msgOk || value == msgSkip ? msgErr : value;
        Put32(reply, expected);
        const size_t garbage = std::min<size_t>(body.size(), 4096);
        reply.insert(reply.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(garbage));
        break;
    }
    default: { // the reply cut inside its code or its length
        std::vector<uint8_t> head;
        Put32(head, msgOk);
        Put32(head, size);
        reply.insert(reply.end(), head.begin(), head.begin() + value % 8);
        break;
    }
    }

    TReplyServer& server = Server();
    server.SetReply(reply);
    Host.SetValue(QStringLiteral("127.0.0.1"));
    PrgPort = server.Port();

    TMsgEngine engine;
    SetLoopbackTimeouts(engine);

    const size_t held = TSecretBytes::Held();
    TSecretBytes::ResetHeldPeak();
    if (text) {
        TReplyText result;
        const uint32_t r = engine.Msg(msgRecGet, 1, 0, QStringLiteral("{}"), result);
        FUZZ_CHECK(T, r == expected);
        if (r == msgOk) {
            FUZZ_CHECK(T, result.Utf8() == std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        } else {
            FUZZ_CHECK(T, result.IsEmpty());
        }
    } else {
        TMemoryStream result;
        const uint32_t r = engine.Msg(msgRecGet, 1, 0, QStringLiteral("{}"), &result);
        FUZZ_CHECK(T, r == expected);
        if (r == msgOk) {
            FUZZ_CHECK(T, result.Data() == body);
        } else {
            FUZZ_CHECK(T, result.Size() == 0);
        }
    }
    FUZZ_CHECK(T, TSecretBytes::HeldPeak() - held <= payloadSent + std::max(FirstStep, payloadSent));
    FUZZ_CHECK(T, TSecretBytes::Held() == held);
    return 0;
}
