// One request through the engine (connect, frame, cipher, reply, disconnect) against a bare TCP exchange of the
// same bytes. Both talk to one replay server that answers every request with a reply recorded from the fake
// server, so both pay the same server cost; the two are interleaved so that machine noise falls on both.
//
//   kvn_bench_request [--runs 5] [--count 2000]

#include "BenchSupport.h"

#include "app/uClientMsg.h"
#include "core/uProcs.h"
#include "core/uUtils.Str.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"
#include "tests/fakeserver/FakeServer.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace kvnbench;

namespace {

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a peer that has already
// closed into a failed send rather than a SIGPIPE that would end the bench. Returns false on an
// error or a zero-byte send.
bool SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Fills exactly n bytes, however many recv calls that takes. A return of 0 means the peer closed
// early, which counts as a failure just like an error.
bool RecvExactly(int fd, char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, buf + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Collects everything until recv returns 0 (the peer closed) or fails. A failure includes the
// receive timeout the caller sets, so the result is whatever arrived by then.
std::string RecvToClose(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t r; (r = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        out.append(buf, static_cast<size_t>(r));
    return out;
}

int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Disables Nagle's algorithm so the small frame leaves at once instead of waiting to be
    // coalesced, which would skew short timings.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // On failure the socket is closed and -1 is returned; callers test for a negative value.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Accepts, reads a request of the known size, sends the recorded reply, closes.
class ReplayServer {
public:
    ReplayServer(size_t requestSize, std::string reply) : FRequestSize(requestSize), FReply(std::move(reply)) {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Port 0, left zero by the value-initialisation, lets the kernel choose a free port;
        // getsockname then reads back the one it picked.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(FListen, 64);
        socklen_t len = sizeof a;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
        FPort = ntohs(a.sin_port);
        // Serves one connection at a time. The reply goes out only after the full request-sized
        // read, and closing the socket is what tells the client the reply has ended.
        FThread = std::thread([this] {
            std::vector<char> buf(FRequestSize);
            while (!FStop) {
                const int fd = ::accept(FListen, nullptr, nullptr);
                // The destructor's shutdown and close make this blocked accept fail, so the thread
                // leaves the loop.
                if (fd < 0) break;
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                if (RecvExactly(fd, buf.data(), buf.size())) SendAll(fd, FReply);
                ::close(fd);
            }
        });
    }
    ~ReplayServer() {
        // FStop is set before the socket is shut down so that the thread cannot wait for another
        // client after the current one; join would otherwise not return.
        FStop = true;
        ::shutdown(FListen, SHUT_RDWR);
        ::close(FListen);
        FThread.join();
    }
    int Port() const { return FPort; }

private:
    size_t FRequestSize;
    std::string FReply;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// The frame the engine sends: code, marker 0x01, client id, payload size, the enciphered payload.
std::string Frame(uint32_t msg, uint32_t clientId, const QString& text) {
    // The block is two zero words followed by the text. EncryptStreamSized turns it into the
    // payload, and the payload's size goes into the header.
    TMemoryStream block;
    WriteUInt32LE(block, 0);
    WriteUInt32LE(block, 0);
    StrToStream(text, block);
    TMemoryStream payload;
    EncryptStreamSized(ExKey, block, payload);
    TMemoryStream frame;
    WriteUInt32LE(frame, msg);
    const uint8_t marker = 0x01;
    frame.WriteBuffer(&marker, 1);
    WriteUInt32LE(frame, clientId);
    // The header is 4 + 1 + 4 + 4 = 13 bytes, so a payload of P bytes gives a frame of 13 + P
    // bytes.
    WriteUInt32LE(frame, static_cast<uint32_t>(payload.Size()));
    frame.WriteBuffer(payload.Memory(), payload.Size());
    return std::string(reinterpret_cast<const char*>(frame.Memory()), static_cast<size_t>(frame.Size()));
}

// The timed span covers connect, send, receive and close, matching what one engine.Msg call does.
// The time is returned even when ok is false, so the caller must check ok before trusting it.
double BareExchange(int port, const std::string& request, size_t replySize, bool& ok) {
    std::vector<char> reply(replySize);
    const auto t0 = Clock::now();
    const int fd = ConnectLoopback(port);
    ok = fd >= 0 && SendAll(fd, request) && RecvExactly(fd, reply.data(), reply.size());
    if (fd >= 0) ::close(fd);
    return Micros(t0, Clock::now());
}

} // namespace

int main(int argc, char** argv) {
    ::alarm(900); // never left hanging
    QCoreApplication app(argc, argv);
    int runs = 5, count = 2000;
    // Flags are read in pairs, and a flag without a following value is ignored. A non-numeric
    // value parses as 0 and is clamped, so "--count 5" or "--count x" both give 10.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        if (a == "--count") count = std::max(10, std::atoi(argv[i + 1]));
    }

    // Sign in at the fake server and record its reply to one test request, sent as the engine sends it.
    kvnfake::FakeServer server;
    std::string error;
    if (!server.LoadFixtureFile(KVN_FAKESERVER_DIR "/demo.json", &error) || !server.Start(&error)) {
        std::fprintf(stderr, "fake server: %s\n", error.c_str());
        return 1;
    }
    Host.SetValue(QStringLiteral("127.0.0.1"));
    PrgPort = server.Port();
    TMsgEngine engine;
    QString reply;
    const QString logon = QStringLiteral(R"({"SV":"7.0","CV":"7.0.0.62","C":"bench","L":"demo","D":"DEMO"})");
    if (engine.Msg(msgClient, 0, 0x1000, logon, reply) != msgOk) return 1;
    // Takes the number after "I": up to the next comma, then strips any '}' in case the field is
    // last. For example, a reply ending "I":42} gives "42}", then 42. Text that does not parse
    // gives 0.
    engine.ClientId = static_cast<uint32_t>(
        reply.section(QStringLiteral("\"I\":"), 1).section(QLatin1Char(','), 0, 0).remove(QLatin1Char('}')).toUInt());
    const QString text = QStringLiteral("Test Message");
    const std::string request = Frame(msgTest, engine.ClientId, text);
    // The test frame goes out over a bare socket so that the recorded reply answers exactly the
    // bytes the bare exchange will later send.
    const int recordFd = ConnectLoopback(server.Port());
    if (recordFd < 0 || !SendAll(recordFd, request)) return 1;
    const timeval limit{2, 0}; // the reply ends where the server closes, or at most here
    ::setsockopt(recordFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string recorded = RecvToClose(recordFd);
    ::close(recordFd);
    server.Stop();

    // The replay server reads exactly request.size() bytes per connection before answering.
    ReplayServer replay(request.size(), recorded);
    PrgPort = replay.Port();
    // One untimed call confirms that the engine accepts the recorded reply from the replay server,
    // so a failure inside the timed loop means something else broke.
    if (engine.Msg(msgTest, 0, 0, text, reply) != msgOk) {
        std::fprintf(stderr, "the engine does not take the replayed reply\n");
        return 1;
    }
    std::printf("request round trip against a replaying server: %zu bytes out, %zu bytes back, %d pairs per run\n",
                request.size(), recorded.size(), count);

    std::vector<double> ratio50, e50, e95, e99, b50, b95, b99;
    for (int run = 0; run < runs; ++run) {
        std::vector<double> engineTimes, bareTimes;
        for (int i = 0; i < count; ++i) {
            // Alternate which goes first, so that neither always follows the other's close.
            for (int k = 0; k < 2; ++k) {
                // With i even the engine goes first and the bare exchange second; with i odd the
                // order flips. Each i yields one sample of each, so both vectors end up with count
                // entries.
                if ((i + k) % 2 == 0) {
                    const auto t0 = Clock::now();
                    if (engine.Msg(msgTest, 0, 0, text, reply) != msgOk) return 1;
                    engineTimes.push_back(Micros(t0, Clock::now()));
                } else {
                    bool ok = false;
                    bareTimes.push_back(BareExchange(replay.Port(), request, recorded.size(), ok));
                    if (!ok) return 1;
                }
            }
        }
        e50.push_back(Quantile(engineTimes, 0.50));
        e95.push_back(Quantile(engineTimes, 0.95));
        e99.push_back(Quantile(engineTimes, 0.99));
        b50.push_back(Quantile(bareTimes, 0.50));
        b95.push_back(Quantile(bareTimes, 0.95));
        b99.push_back(Quantile(bareTimes, 0.99));
        // The ratio is of this run's two medians, not a median of ratios. For example, 130 / 100
        // gives 1.30.
        ratio50.push_back(e50.back() / b50.back());
        std::printf("run %d: engine p50 %.1f p95 %.1f p99 %.1f us; bare p50 %.1f p95 %.1f p99 %.1f us; "
                    "p50 ratio %.2f\n",
                    run + 1, e50.back(), e95.back(), e99.back(), b50.back(), b95.back(), b99.back(), ratio50.back());
        // Flushed so that each run's line appears as soon as it is done, even when stdout is a
        // pipe.
        std::fflush(stdout);
    }
    std::printf("\n%d runs (min / median / max)\n", runs);
    std::printf("  engine p50 / p95 / p99 (us): %s | %s | %s\n", Spread(e50, "%.1f").c_str(),
                Spread(e95, "%.1f").c_str(), Spread(e99, "%.1f").c_str());
    std::printf("  bare   p50 / p95 / p99 (us): %s | %s | %s\n", Spread(b50, "%.1f").c_str(),
                Spread(b95, "%.1f").c_str(), Spread(b99, "%.1f").c_str());
    // Spread prints the minimum, median and maximum of the per-run ratios across all runs.
    std::printf("  engine/bare p50: %s   (goal <= 1.3)\n", Spread(ratio50).c_str());
    return 0;
}
