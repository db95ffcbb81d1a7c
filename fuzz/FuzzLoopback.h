#pragma once
// A server on the loopback for the targets that read a server's reply: it answers each request with the reply set
// last, whole, and then closes.

#include "app/uClientMsg.h"
#include "fuzz/FuzzTargets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// Answers every connection with the current reply, then reads the request to its end and resets the connection
// (no TIME_WAIT left behind: the loop makes many thousands of connections).
class TReplyServer {
public:
    explicit TReplyServer(const char* ATarget) {
        FListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof(addr);
        FUZZ_CHECK(ATarget, FListen >= 0 && bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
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

// A 32-bit value as the frames carry it: little-endian.
inline void Put32(std::vector<uint8_t>& AOut, uint32_t AValue) {
    for (int i = 0; i < 4; ++i)
        AOut.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
}

// One attempt and short waits: on the loopback a reply is there at once or never.
inline void SetLoopbackTimeouts(TMsgEngine& AEngine) {
    AEngine.ConnectAttempts = 1;
    AEngine.RetryPauseMs = 0;
    AEngine.ConnectTimeout = 2000;
    AEngine.ReadTimeout = 2000;
    AEngine.FirstReplyWaitMs = 2000;
    AEngine.WaitStepMs = 100;
}
