/*
 * Implements a blocking-style TCP client on non-blocking sockets, waiting with poll. TIdTCPClient
 * resolves the host, connects to the first address that answers within ConnectTimeout, and owns
 * the socket. Its TIdIOHandler reads and writes through that socket, waiting up to ReadTimeout.
 * Received bytes collect in a TIdBuffer, and reads take them from there before asking the socket
 * again; bytes left over after a read stay for the next one. The handler marks a peer close in
 * FClosedByPeer, and Connect and Disconnect reset that flag and the buffer.
 */
#include "platform/TcpClient.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Truncated to whole milliseconds and never negative; under 1 ms left counts as expired, so
// callers raise their time-out.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Must be called straight after the failing call, before anything else can change errno.
std::string ErrnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

// --- TIdBuffer ---

void TIdBuffer::Clear() {
    FData.clear();
    FStart = 0;
}

// The count is clamped to 0..Size(); bytes before FStart are consumed, and once all of them are,
// the vector is emptied and FStart returns to 0.
std::vector<uint8_t> TIdBuffer::Extract(int64_t count) {
    const size_t n = static_cast<size_t>(std::max<int64_t>(0, std::min(count, Size())));
    std::vector<uint8_t> out(FData.begin() + static_cast<ptrdiff_t>(FStart),
                             FData.begin() + static_cast<ptrdiff_t>(FStart + n));
    FStart += n;
    if (FStart == FData.size()) Clear();
    return out;
}

size_t TIdBuffer::ExtractTo(uint8_t* ADest, size_t count) {
    const size_t n = std::min(count, static_cast<size_t>(Size()));
    if (n > 0) std::memcpy(ADest, FData.data() + FStart, n);
    FStart += n;
    if (FStart == FData.size()) Clear();
    return n;
}

void TIdBuffer::Append(const uint8_t* data, size_t count) {
    // Compacts only when the consumed front is more than half the vector: with 100 bytes and
    // FStart 60, the 60 bytes are erased before appending; with FStart 40 they stay.
    if (FStart > 0 && FStart * 2 > FData.size()) {
        FData.erase(FData.begin(), FData.begin() + static_cast<ptrdiff_t>(FStart));
        FStart = 0;
    }
    FData.insert(FData.end(), data, data + count);
}

// --- TIdIOHandler ---

void TIdIOHandler::DiscardAll() {
    // What the peer sent before our request is not its reply. Take what is there now, a bounded amount:
    // a peer that keeps sending must not hold the request up or fill the memory.
    for (int i = 0; i < 16 && CheckForDataOnSource(0); ++i)
        FInput.Clear();
    // Drops bytes that were already buffered when no new data arrived; each pass reads at most 64
    // KiB, so at most 1 MiB is taken from the socket.
    FInput.Clear();
}

bool TIdIOHandler::CheckForDataOnSource(int timeoutMs) {
    const int fd = FOwner.FSocket;
    // With no socket, or a peer already gone, the result is false and the socket is not touched.
    if (fd < 0 || FClosedByPeer) return false;
    // A zero-time check is the non-blocking read alone: a poll before it would only repeat what it answers.
    if (timeoutMs > 0) {
        pollfd p{fd, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, timeoutMs);
        } while (r < 0 && errno == EINTR);
        if (r < 0) throw EIdSocketError(ErrnoText("poll"));
        // A poll time-out means no data; only bytes that actually arrived give true.
        if (r == 0) return false;
    }
    uint8_t buf[64 * 1024];
    ssize_t n;
    do {
        n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        FInput.Append(buf, static_cast<size_t>(n));
        return true;
    }
    // A read of 0 is an orderly close; any error other than would-block counts as closed too, so
    // later reads raise instead of waiting.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) FClosedByPeer = true;
    return false;
}

void TIdIOHandler::CheckForDisconnect(bool raiseIfDisconnected) {
    if (FOwner.FSocket < 0) {
        if (raiseIfDisconnected) throw EIdNotConnected("Not Connected");
        return;
    }
    // A read without blocking: nothing to read on a closed side means the peer closed.
    if (!FClosedByPeer) CheckForDataOnSource(0);
    // Bytes still buffered keep the connection counted as open, so they can be read before the
    // close is raised.
    if (FClosedByPeer && FInput.Size() == 0 && raiseIfDisconnected)
        throw EIdConnClosedGracefully("Connection Closed Gracefully.");
}

void TIdIOHandler::Write(uint32_t value) {
    // Little-endian: 0x01020304 goes out as 04 03 02 01.
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    Write(b, 4);
}

void TIdIOHandler::Write(const uint8_t* data, size_t count) {
    const int fd = FOwner.FSocket;
    if (fd < 0) throw EIdNotConnected("Not Connected");
    size_t done = 0;
    // The whole write shares one ReadTimeout deadline, which progress does not renew; MSG_NOSIGNAL
    // makes a closed peer give an error instead of SIGPIPE.
    const auto deadline = Clock::now() + std::chrono::milliseconds(FOwner.ReadTimeout);
    while (done < count) {
        const ssize_t n = ::send(fd, data + done, count - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            const int left = RemainingMs(deadline);
            // The send waits only when the socket's send queue is full; running out of time raises
            // EIdReadTimeout.
            if (left == 0 || ::poll(&p, 1, left) == 0) throw EIdReadTimeout("Write timed out");
            continue;
        }
        throw EIdSocketError(ErrnoText("send"));
    }
}

void TIdIOHandler::Write(TStream& stream) {
    // Sends the whole stream from position 0, then restores the position.
    const int64_t pos = stream.Position();
    stream.SetPosition(0);
    uint8_t buf[64 * 1024];
    for (;;) {
        const int64_t n = stream.Read(buf, sizeof buf);
        if (n <= 0) break;
        Write(buf, static_cast<size_t>(n));
    }
    stream.SetPosition(pos);
}

std::vector<uint8_t> TIdIOHandler::ReadBytes(int64_t count) {
    auto deadline = Clock::now() + std::chrono::milliseconds(FOwner.ReadTimeout);
    // The deadline restarts whenever bytes arrive. A close with fewer than count bytes buffered
    // raises, and those bytes stay in the buffer.
    while (FInput.Size() < count) {
        if (FClosedByPeer) throw EIdConnClosedGracefully("Connection Closed Gracefully.");
        const int left = RemainingMs(deadline);
        if (left == 0) throw EIdReadTimeout("Read timed out.");
        if (CheckForDataOnSource(left)) deadline = Clock::now() + std::chrono::milliseconds(FOwner.ReadTimeout);
    }
    return FInput.Extract(count);
}

void TIdIOHandler::ReadStream(TStream& dest, int64_t count) {
    // Large payloads arrive in pieces: hand each piece on instead of holding them twice. The time-out applies to
    // each arrival, so a long download over a slow link goes on while bytes keep coming.
    auto deadline = Clock::now() + std::chrono::milliseconds(FOwner.ReadTimeout);
    int64_t left = count;
    while (left > 0) {
        if (FInput.Size() == 0) {
            if (FClosedByPeer) throw EIdConnClosedGracefully("Connection Closed Gracefully.");
            const int ms = RemainingMs(deadline);
            if (ms == 0) throw EIdReadTimeout("Read timed out.");
            // Each arrival gives the peer the whole time-out again; only silence ends the read.
            if (CheckForDataOnSource(ms)) deadline = Clock::now() + std::chrono::milliseconds(FOwner.ReadTimeout);
            continue;
        }
        // Takes at most what is still owed, so bytes past count stay buffered for the next read.
        const std::vector<uint8_t> piece = FInput.Extract(left);
        dest.WriteBuffer(piece.data(), static_cast<int64_t>(piece.size()));
        left -= static_cast<int64_t>(piece.size());
    }
}

void TIdIOHandler::ReadInto(uint8_t* ADest, size_t count) {
    // Each arrival gives the peer the whole time-out again; only silence ends the read.
    for (size_t done = 0; done < count;)
        done += ReadSome(ADest + done, count - done);
}

size_t TIdIOHandler::ReadSome(uint8_t* ADest, size_t count) {
    // Buffered bytes are served first without touching the socket; otherwise recv writes straight
    // into ADest and the buffer is skipped.
    if (count == 0) return 0;
    if (const size_t buffered = FInput.ExtractTo(ADest, count)) return buffered;
    const int fd = FOwner.FSocket;
    const auto deadline = Clock::now() + std::chrono::milliseconds(FOwner.ReadTimeout);
    for (;;) {
        if (fd < 0 || FClosedByPeer) throw EIdConnClosedGracefully("Connection Closed Gracefully.");
        ssize_t n;
        do {
            n = ::recv(fd, ADest, count, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n > 0) return static_cast<size_t>(n);
        // A close or an error marks the peer closed and goes round again, so the check at the top
        // raises; a non-zero count therefore never returns 0.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            FClosedByPeer = true;
            continue;
        }
        const int ms = RemainingMs(deadline);
        if (ms == 0) throw EIdReadTimeout("Read timed out.");
        pollfd p{fd, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, ms);
        } while (r < 0 && errno == EINTR);
        // A poll time-out is not checked here: the next pass finds no data, and a remaining time
        // of 0 raises the time-out.
        if (r < 0) throw EIdSocketError(ErrnoText("poll"));
    }
}

// --- TIdTCPClient ---

TIdTCPClient::TIdTCPClient() : FIOHandler(*this) {}

TIdTCPClient::~TIdTCPClient() {
    Disconnect();
}

void TIdTCPClient::Connect() {
    // Any earlier connection is closed first, so Connect can be called again on the same client.
    Disconnect();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const QByteArray host = Host.toUtf8();
    const QByteArray port = QByteArray::number(Port);
    const int gai = ::getaddrinfo(host.constData(), port.constData(), &hints, &res);
    if (gai != 0)
        throw EIdSocketError(std::string("Host not found: ") + host.constData() + " (" + ::gai_strerror(gai) + ")");
    std::string lastError = "Connection refused";
    bool timedOut = false;
    // Addresses are tried in the resolver's order; setting FSocket ends the loop.
    for (addrinfo* ai = res; ai != nullptr && FSocket < 0; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            lastError = ErrnoText("socket");
            continue;
        }
        // Each address has the whole time-out: one that drops packets must not use up the others' time.
        const auto deadline = Clock::now() + std::chrono::milliseconds(ConnectTimeout);
        int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (r < 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int pr;
            do {
                pr = ::poll(&p, 1, RemainingMs(deadline));
            } while (pr < 0 && errno == EINTR);
            if (pr == 0) {
                timedOut = true;
                ::close(fd);
                continue;
            }
            if (pr < 0) {
                lastError = ErrnoText("poll");
                ::close(fd);
                continue;
            }
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            // SO_ERROR gives the deferred result of the non-blocking connect; copying it into
            // errno lets ErrnoText report it.
            r = err == 0 ? 0 : -1;
            errno = err;
        }
        if (r != 0) {
            lastError = ErrnoText("connect");
            ::close(fd);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        FSocket = fd;
    }
    ::freeaddrinfo(res);
    if (FSocket < 0) {
        // A time-out on any address wins over the last error: if the first address times out and
        // the second refuses, the result is EIdConnectTimeout.
        if (timedOut) throw EIdConnectTimeout("Connect timed out.");
        throw EIdSocketError(lastError);
    }
    // A new connection starts with no buffered bytes and the peer counted as open.
    FIOHandler.FClosedByPeer = false;
    FIOHandler.FInput.Clear();
}

void TIdTCPClient::Disconnect() {
    if (FSocket >= 0) {
        ::close(FSocket);
        FSocket = -1;
    }
    // The handler is reset even when no socket was open, so stale bytes never reach the next
    // connection.
    FIOHandler.FInput.Clear();
    FIOHandler.FClosedByPeer = false;
}
