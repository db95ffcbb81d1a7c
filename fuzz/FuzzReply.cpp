// The request engine reading a server's reply: a server on the loopback answers each request with the input,
// either as it stands or as a well-formed enciphered reply around it. Any reply gives a result code without
// raising or hanging; a well-formed one gives back exactly what was enciphered.
#include "fuzz/FuzzTargets.h"

#include "app/uClientMsg.h"
#include "core/uProcs.h"
#include "core/uUtils.Str.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr const char* T = "reply";

// Answers every connection with the current reply, then reads the request to its end and resets the connection
// (no TIME_WAIT left behind: the loop makes many thousands of connections).
class TReplyServer {
public:
    TReplyServer() {
        FListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof(addr);
        FUZZ_CHECK(T, FListen >= 0 && bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                          listen(FListen, 16) == 0 &&
                          getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
        FPort = ntohs(addr.sin_port);
        std::thread([this] { Serve(); }).detach();
    }
    int Port() const { return FPort; }
    void SetReply(std::vector<uint8_t> AReply) {
        std::lock_guard<std::mutex> lock(FMutex);
        FReply = std::move(AReply);
    }

private:
    static bool ReadAll(int ASocket, uint8_t* ABuffer, size_t ASize) {
        size_t got = 0;
        while (got < ASize) {
            const ssize_t n = recv(ASocket, ABuffer + got, ASize - got, 0);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }

    void Serve() {
        for (;;) {
            const int s = accept(FListen, nullptr, nullptr);
            if (s < 0) continue;
            // The client drops whatever arrived before its request: answer only after the whole request.
            uint8_t head[13];
            if (!ReadAll(s, head, sizeof(head))) {
                close(s);
                continue;
            }
            const uint32_t size = uint32_t(head[9]) | uint32_t(head[10]) << 8 | uint32_t(head[11]) << 16 |
                                  uint32_t(head[12]) << 24;
            std::vector<uint8_t> request(size);
            if (!ReadAll(s, request.data(), size)) {
                close(s);
                continue;
            }
            std::vector<uint8_t> reply;
            {
                std::lock_guard<std::mutex> lock(FMutex);
                reply = FReply;
            }
            size_t sent = 0;
            while (sent < reply.size()) {
                const ssize_t n = send(s, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            shutdown(s, SHUT_WR);
            char sink[4096];
            while (recv(s, sink, sizeof(sink), 0) > 0) {
            }
            const linger reset{1, 0};
            setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
            close(s);
        }
    }

    int FListen = -1;
    int FPort = 0;
    std::mutex FMutex;
    std::vector<uint8_t> FReply;
};

TReplyServer& Server() {
    static TReplyServer* server = new TReplyServer; // lives as long as its thread
    return *server;
}

void Put32(std::vector<uint8_t>& AOut, uint32_t AValue) {
    for (int i = 0; i < 4; ++i)
        AOut.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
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
    engine.ConnectAttempts = 1;
    engine.RetryPauseMs = 0;
    engine.ConnectTimeout = 2000;
    engine.ReadTimeout = 2000;
    engine.FirstReplyWaitMs = 2000;
    engine.WaitStepMs = 100;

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
