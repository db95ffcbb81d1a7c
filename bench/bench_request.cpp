// One request through the engine (connect, frame, cipher, reply, disconnect) on loopback against the fake
// server, beside a bare TCP connect/send/receive/close of the same bytes to a server that does no work.

#include "app/uClientMsg.h"
#include "core/uProcs.h"
#include "core/uUtils.Str.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"
#include "tests/fakeserver/FakeServer.h"

#include <QCoreApplication>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Micros(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

bool RecvAll(int fd, char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, buf + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Accepts, reads the request's byte count, answers the reply's byte count, closes.
class BareServer {
public:
    BareServer(size_t requestSize, size_t replySize) : FRequest(requestSize), FReply(replySize, 'r') {
        FListen = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(FListen, 64);
        socklen_t len = sizeof a;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
        FPort = ntohs(a.sin_port);
        FThread = std::thread([this] {
            std::vector<char> buf(FRequest);
            while (!FStop) {
                const int fd = ::accept(FListen, nullptr, nullptr);
                if (fd < 0) break;
                if (RecvAll(fd, buf.data(), buf.size())) ::send(fd, FReply.data(), FReply.size(), MSG_NOSIGNAL);
                ::close(fd);
            }
        });
    }
    ~BareServer() {
        FStop = true;
        ::shutdown(FListen, SHUT_RDWR);
        ::close(FListen);
        FThread.join();
    }
    int Port() const { return FPort; }

private:
    size_t FRequest;
    std::string FReply;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

double BareExchange(int port, const std::vector<char>& request, size_t replySize) {
    std::vector<char> reply(replySize);
    const auto t0 = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    RecvAll(fd, reply.data(), reply.size());
    ::close(fd);
    return Micros(t0, Clock::now());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;

    kvnfake::FakeServer server;
    std::string error;
    if (!server.LoadFixtureFile(KVN_FAKESERVER_DIR "/demo.json", &error) || !server.Start(&error)) {
        std::fprintf(stderr, "fake server: %s\n", error.c_str());
        return 1;
    }
    Host.SetValue(QStringLiteral("127.0.0.1"));
    PrgPort = server.Port();
    TMsgEngine engine;
    engine.OnConnectionError = [](const QString& host) {
        std::fprintf(stderr, "no reply from %s\n", qPrintable(host));
    };
    QString reply;
    const QString logon = QStringLiteral(R"({"SV":"7.0","CV":"7.0.0.62","C":"bench","L":"demo","D":"DEMO"})");
    if (engine.Msg(msgClient, 0, 0x1000, logon, reply) != msgOk) return 1;
    engine.ClientId = static_cast<uint32_t>(
        reply.section(QStringLiteral("\"I\":"), 1).section(QLatin1Char(','), 0, 0).remove(QLatin1Char('}')).toUInt());

    const QString text = QStringLiteral("Test Message");
    std::vector<double> engineTimes;
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        if (engine.Msg(msgTest, 0, 0, text, reply) != msgOk) return 1;
        engineTimes.push_back(Micros(t0, Clock::now()));
    }

    // The same bytes on the wire: the request frame and the reply of the last exchange.
    TMemoryStream block;
    WriteUInt32LE(block, 0);
    WriteUInt32LE(block, 0);
    StrToStream(text, block);
    TMemoryStream payload;
    EncryptStreamSized(ExKey, block, payload);
    const size_t requestSize = 13 + static_cast<size_t>(payload.Size());
    TMemoryStream replyPlain;
    StrToStream(reply, replyPlain);
    const size_t replySize = 8 + 4 + 16 * ((static_cast<size_t>(replyPlain.Size()) + 15) / 16);
    BareServer bare(requestSize, replySize);
    const std::vector<char> request(requestSize, 'q');
    std::vector<double> bareTimes;
    for (int i = 0; i < count; ++i)
        bareTimes.push_back(BareExchange(bare.Port(), request, replySize));

    const double e = Median(engineTimes);
    const double b = Median(bareTimes);
    std::printf("request round trip, %d requests, %zu bytes out, %zu bytes back\n", count, requestSize, replySize);
    std::printf("  engine median: %8.1f us\n", e);
    std::printf("  bare   median: %8.1f us\n", b);
    std::printf("  ratio engine/bare: %.2f\n", b > 0 ? e / b : 0.0);
    server.Stop();
    return 0;
}
