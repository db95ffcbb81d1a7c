/*
 * A test server on a loopback address that answers exactly one request per connection. Start binds
 * and listens, then starts an accept thread. That thread gives each connection its own thread
 * running Serve, which reads a fixed header and a sized, enciphered payload. Serve then takes a
 * matching fault, lets the shared state handle the request, records it and writes a reply code
 * plus an enciphered payload, which the fault may distort. FLock with FCond guards connections,
 * faults, the request log, the keys and the stop flag, while FStateLock guards the fixture state.
 * Stop sets the flag, joins the accept thread and then joins every connection thread.
 */
#include "tests/fakeserver/FakeServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kvnfake {

namespace {

using Clock = std::chrono::steady_clock;

// Clamps to zero so callers can treat 0 as expired: a deadline that passed 5 ms ago gives 0, not
// -5.
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// 16 bytes hold "0x", up to eight hex digits and the terminator; 4096 becomes "0x1000".
std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

} // namespace

// The key phrase is kept next to the derived keys so a WrongKey fault can build a different key
// from it.
FakeServer::FakeServer(ServerOptions options)
    : FOpt(std::move(options)), FKeys(std::make_shared<WireKeys>(FOpt.Key)), FKeyPhrase(FOpt.Key) {}

FakeServer::~FakeServer() {
    Stop();
}

// The state loads under FStateLock so no request is handled from a half-loaded fixture; the
// caller's error string is written only on failure.
bool FakeServer::LoadFixture(const Json& fixture, std::string* error) {
    std::string err;
    bool ok;
    {
        std::lock_guard<std::mutex> g(FStateLock);
        ok = FState.Load(fixture, err);
    }
    if (!ok && error) *error = err;
    return ok;
}

bool FakeServer::LoadFixtureText(const std::string& text, std::string* error) {
    // Parsing with exceptions off turns bad text into a discarded value instead of a throw, and
    // the last argument lets comments through.
    const Json j = Json::parse(text, nullptr, false, true);
    if (j.is_discarded()) {
        if (error) *error = "the fixture is not valid JSON";
        return false;
    }
    return LoadFixture(j, error);
}

bool FakeServer::LoadFixtureFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return LoadFixtureText(ss.str(), error);
}

// A second Start while running returns true without rebinding; fail closes the half-made socket
// and adds the errno text.
bool FakeServer::Start(std::string* error) {
    if (FRunning) return true;
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + std::strerror(errno);
        if (FListen >= 0) ::close(FListen);
        FListen = -1;
        return false;
    };
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListen < 0) return fail("socket");
    const int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Never anything but this machine.
    const uint8_t hostByte = FOpt.LoopbackHost != 0 ? FOpt.LoopbackHost : 1;
    addr.sin_addr.s_addr = htonl((INADDR_LOOPBACK & 0xFFFFFF00u) | hostByte);
    addr.sin_port = htons(FOpt.Port);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail("bind 127.0.0." + std::to_string(hostByte) + ":" + std::to_string(FOpt.Port));
    if (::listen(FListen, 64) != 0) return fail("listen");
    socklen_t len = sizeof addr;
    // With Port 0 the system picks a free port, and getsockname reads back the one actually bound.
    if (::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail("getsockname");
    FPort = ntohs(addr.sin_port);
    // Cleared before the accept thread starts so a server stopped earlier can run again.
    FStopping = false;
    FRunning = true;
    FAcceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

// The flag is set under FLock so that any Sleep or WaitForRequests blocked on FCond wakes at once.
// The accept thread is joined before Reap(true), so no new connection appears while the rest are
// joined.
void FakeServer::Stop() {
    if (!FRunning) return;
    {
        std::lock_guard<std::mutex> g(FLock);
        FStopping = true;
    }
    FCond.notify_all();
    if (FAcceptThread.joinable()) FAcceptThread.join();
    Reap(true);
    if (FListen >= 0) ::close(FListen);
    FListen = -1;
    FRunning = false;
}

// The new keys are built outside the lock. A request already in Serve keeps the shared pointer it
// copied, so it finishes with the old keys.
void FakeServer::SetKey(const std::string& phrase) {
    auto keys = std::make_shared<const WireKeys>(phrase);
    std::lock_guard<std::mutex> g(FLock);
    FKeys = keys;
    FKeyPhrase = phrase;
}

void FakeServer::AddFault(const Fault& fault) {
    std::lock_guard<std::mutex> g(FLock);
    if (fault.Times > 0) FFaults.push_back(fault);
}

void FakeServer::ClearFaults() {
    std::lock_guard<std::mutex> g(FLock);
    FFaults.clear();
}

size_t FakeServer::PendingFaults() const {
    std::lock_guard<std::mutex> g(FLock);
    return FFaults.size();
}

// Returns the first fault whose filters all match, where OnlyCode 0 means any code. A matching
// request that still has Skip left decrements it and gets no fault, without trying later faults.
// For example, with Skip 2 and Times 1 the third matching request gets the fault, which is then
// removed.
std::optional<Fault> FakeServer::TakeFault(const Request& q) {
    std::lock_guard<std::mutex> g(FLock);
    for (auto it = FFaults.begin(); it != FFaults.end(); ++it) {
        if (it->OnlyCode != 0 && it->OnlyCode != q.Code) continue;
        if (it->OnlySub && *it->OnlySub != q.Flags) continue;
        if (it->OnlyId && *it->OnlyId != q.Id) continue;
        if (it->Skip > 0) {
            --it->Skip;
            return std::nullopt;
        }
        Fault f = *it;
        if (--it->Times <= 0) FFaults.erase(it);
        return f;
    }
    return std::nullopt;
}

// Copies only the kept window of at most KeepRequests records, whereas RequestCount reports every
// request since the last clear, so the two can differ.
std::vector<RequestRecord> FakeServer::Requests() const {
    std::lock_guard<std::mutex> g(FLock);
    return {FRequests.begin(), FRequests.end()};
}

std::optional<RequestRecord> FakeServer::LastRequest() const {
    std::lock_guard<std::mutex> g(FLock);
    if (FRequests.empty()) return std::nullopt;
    return FRequests.back();
}

size_t FakeServer::RequestCount() const {
    std::lock_guard<std::mutex> g(FLock);
    return FRequestTotal;
}

void FakeServer::ClearRequests() {
    std::lock_guard<std::mutex> g(FLock);
    FRequests.clear();
    FRequestTotal = 0;
}

// Returns false if fewer than count requests arrived within the timeout; each recorded request
// notifies FCond.
bool FakeServer::WaitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> g(FLock);
    return FCond.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return FRequestTotal >= count; });
}

Json FakeServer::Snapshot() const {
    std::lock_guard<std::mutex> g(FStateLock);
    return FState.Save();
}

Json FakeServer::RecordFixture(uint32_t id) const {
    std::lock_guard<std::mutex> g(FStateLock);
    return FState.RecordFixture(id);
}

std::optional<uint32_t> FakeServer::FindPath(const std::string& path) const {
    std::lock_guard<std::mutex> g(FStateLock);
    return FState.FindPath(path);
}

std::vector<Session> FakeServer::Sessions() const {
    std::lock_guard<std::mutex> g(FStateLock);
    std::vector<Session> out;
    for (const auto& [id, s] : FState.Sessions())
        out.push_back(s);
    return out;
}

std::optional<uint32_t> FakeServer::LockOf(uint32_t id) const {
    std::lock_guard<std::mutex> g(FStateLock);
    const Record* r = FState.Find(id);
    if (!r || !r->Locked) return std::nullopt;
    return r->LockSession;
}

void FakeServer::Note(const std::string& line) const {
    if (FOpt.Log) FOpt.Log(line);
}

// True after the full delay, false as soon as Stop sets the flag, so that callers abandon the
// reply.
bool FakeServer::Sleep(int ms) {
    std::unique_lock<std::mutex> g(FLock);
    return !FCond.wait_for(g, std::chrono::milliseconds(ms), [&] { return FStopping.load(); });
}

// Finished connections are moved out under FLock and joined outside it, because a connection
// thread takes FLock itself when it records a request.
void FakeServer::Reap(bool all) {
    std::list<std::unique_ptr<Conn>> done;
    {
        std::lock_guard<std::mutex> g(FLock);
        for (auto it = FConns.begin(); it != FConns.end();) {
            if (all || (*it)->Done) {
                done.push_back(std::move(*it));
                it = FConns.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : done)
        if (c->Thread.joinable()) c->Thread.join();
}

// The 100 ms poll bounds how long Stop waits for this loop, and each round also joins connections
// that have ended.
void FakeServer::AcceptLoop() {
    while (!FStopping) {
        pollfd p{FListen, POLLIN, 0};
        const int r = ::poll(&p, 1, 100);
        Reap(false);
        if (r <= 0) continue;
        const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> g(FLock);
        // A connection over MaxConnections is closed without a reply, so the client sees the
        // connection drop.
        if (static_cast<int>(FConns.size()) >= FOpt.MaxConnections) {
            ::close(fd);
            continue;
        }
        auto conn = std::make_unique<Conn>();
        Conn* c = conn.get();
        // The Conn stays owned by FConns until Reap joins this thread, so the raw pointer remains
        // valid; Done is set only after the socket is closed.
        c->Thread = std::thread([this, fd, c] {
            Serve(fd);
            ::close(fd);
            c->Done = true;
        });
        FConns.push_back(std::move(conn));
    }
}

// One deadline covers all partial reads. Polling in 100 ms slices lets a stop end the read early,
// and a peer close (recv returns 0) fails it.
bool FakeServer::ReadExact(int fd, uint8_t* buf, size_t n, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t got = 0;
    while (got < n) {
        if (FStopping) return false;
        const int left = MsLeft(deadline);
        if (left == 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, std::min(left, 100));
        if (r < 0 && errno != EINTR) return false;
        if (r <= 0) continue;
        const ssize_t k = ::recv(fd, buf + got, n - got, 0);
        if (k == 0) return false;
        if (k < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        got += static_cast<size_t>(k);
    }
    return true;
}

// MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
bool FakeServer::SendAll(int fd, const Bytes& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t k = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        sent += static_cast<size_t>(k);
    }
    return true;
}

void FakeServer::Serve(int fd) {
    uint8_t head[RequestHeaderSize];
    if (!ReadExact(fd, head, sizeof head, FOpt.ReadTimeoutMs)) return; // nothing whole came: nothing to answer
    Request q;
    // Header layout: a code at offset 0, a marker byte at 4, the session at 5 and the payload
    // length at 9.
    q.Code = GetU32(head);
    const uint8_t marker = head[4];
    q.Session = GetU32(head + 5);
    const uint32_t n = GetU32(head + 9);

    // The keys are copied once so the request is deciphered and answered with the same key even if
    // SetKey runs in between.
    std::shared_ptr<const WireKeys> keys;
    std::string phrase;
    {
        std::lock_guard<std::mutex> g(FLock);
        keys = FKeys;
        phrase = FKeyPhrase;
    }

    // A wrong marker or an empty payload is only flagged, so the request is still read, recorded
    // and answered with msgErrParams.
    bool bad = marker != 0x01 || n == 0;
    // An oversized length gets a bare error code and is neither recorded nor counted, so
    // RequestCount does not see it.
    if (n > FOpt.MaxPayload) {
        Note("request " + CodeName(q.Code) + " refused: payload length " + std::to_string(n));
        Bytes out;
        PutU32(out, msgErrParams);
        SendAll(fd, out);
        return;
    }
    Bytes payload(n);
    if (n > 0 && !ReadExact(fd, payload.data(), n, FOpt.ReadTimeoutMs)) {
        Note("request " + CodeName(q.Code) + " cut short: " + std::to_string(n) + " bytes announced");
        return;
    }
    Bytes plain;
    if (!bad && !keys->DecipherSized(payload, plain)) bad = true;
    if (!bad) {
        BlockReader r(plain);
        // The body holds id, flags and a first text, plus an optional second text; any byte left
        // after that marks the request bad.
        bad = !r.ReadU32(q.Id) || !r.ReadU32(q.Flags) || !r.ReadText(q.Text1);
        if (!bad && r.Remaining() > 0) {
            q.HasText2 = r.ReadText(q.Text2);
            bad = !q.HasText2 || r.Remaining() != 0;
        }
    }

    // A fault is taken even for a bad request, so it can still match on code, sub and id.
    const std::optional<Fault> fault = TakeFault(q);
    // A fault that sets the reply code, closes or stays silent replaces handling entirely, so the
    // state is not touched.
    const bool replaced = fault && (fault->ReplyCode != 0 || fault->CloseWithoutReply || fault->NeverReply);
    Reply rep;
    if (replaced) {
        rep = Reply::Fail(fault->ReplyCode);
    } else if (bad) {
        rep = Reply::Fail(msgErrParams);
    } else {
        std::lock_guard<std::mutex> g(FStateLock);
        try {
            rep = FState.Handle(q, *keys);
        } catch (const std::exception&) {
            rep = Reply::Fail(msgErr);
        }
        if (fault && fault->ReplaceText) rep = Reply::Text(*fault->ReplaceText);
        if (fault && fault->ReplacePayload) {
            rep = Reply::Ok();
            rep.Payload.assign(fault->ReplacePayload->begin(), fault->ReplacePayload->end());
        }
    }
    // A closed or silent request is recorded with code 0, since the client never receives a code.
    const bool sendsCode = !(fault && (fault->CloseWithoutReply || fault->NeverReply));

    size_t serial;
    {
        std::lock_guard<std::mutex> g(FLock);
        RequestRecord rec{q, sendsCode ? rep.Code : 0, rep.Payload.size(), fault.has_value()};
        FRequests.push_back(std::move(rec));
        while (FRequests.size() > FOpt.KeepRequests)
            FRequests.pop_front();
        serial = ++FRequestTotal;
    }
    FCond.notify_all();

    if (FOpt.Log) {
        std::string line = "#" + std::to_string(serial) + " " + CodeName(q.Code) + " sub=" + Hex(q.Flags) +
                           " id=" + std::to_string(q.Id) + " session=" + std::to_string(q.Session) +
                           " in=" + std::to_string(n) + (bad ? " (unreadable)" : "");
        if (sendsCode) line += " -> " + CodeName(rep.Code) + " out=" + std::to_string(rep.Payload.size());
        if (fault) {
            line += " [fault";
            if (fault->DelayMs) line += " delay=" + std::to_string(fault->DelayMs);
            if (fault->BusyCodes) line += " busy=" + std::to_string(fault->BusyCodes);
            if (fault->ReplyCode) line += " code";
            if (fault->WrongKey) line += " wrong-key";
            if (fault->Truncate) line += " truncate";
            if (fault->OversizedLength) line += " oversized";
            if (fault->AnnouncedLength) line += " announced=" + std::to_string(*fault->AnnouncedLength);
            if (fault->CloseWithoutReply) line += " close";
            if (fault->NeverReply) line += " silent";
            if (fault->ReplaceText) line += " text";
            if (fault->ReplacePayload) line += " payload";
            if (fault->PaceMs > 0) line += " pace " + std::to_string(fault->PaceMs);
            line += "]";
        }
        Note(line);
    }

    // A delay cut short by Stop abandons the reply.
    if (fault && fault->DelayMs > 0 && !Sleep(fault->DelayMs)) return;
    if (fault && fault->CloseWithoutReply) return;
    // Stays silent until the client gives up (or the server stops).
    const auto keepSilent = [&] {
        const auto deadline = Clock::now() + std::chrono::milliseconds(FOpt.NeverReplyMaxMs);
        uint8_t sink[512];
        while (!FStopping && MsLeft(deadline) > 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0 && ::recv(fd, sink, sizeof sink, 0) <= 0) break; // the client gave up
        }
    };
    if (fault && fault->NeverReply) {
        keepSilent();
        return;
    }

    Bytes out;
    // Busy codes precede the real code, so the client reads that many of them first.
    for (int i = 0; fault && i < fault->BusyCodes; ++i)
        PutU32(out, rcBusy);
    PutU32(out, rep.Code);
    // A payload follows only an msgOk code; any other code goes out alone.
    if (rep.Code == msgOk) {
        Bytes enc;
        if (!rep.Payload.empty())
            enc = fault && fault->WrongKey ? WireKeys(phrase + "#wrong").EncipherSized(rep.Payload)
                                           : keys->EncipherSized(rep.Payload);
        // Announces a length near 2 GiB but sends at most 16 bytes of it.
        if (fault && fault->OversizedLength) {
            PutU32(out, 0x7FFFFFF0u);
            out.insert(out.end(), enc.begin(), enc.begin() + std::min<std::ptrdiff_t>(16, enc.size()));
            SendAll(fd, out);
            return;
        }
        // Sends AnnouncedBytes bytes (zero-padded past the end of the enciphered payload, none if
        // negative) under the announced length, then closes, or holds the connection silent when
        // AnnouncedHold is set.
        if (fault && fault->AnnouncedLength) {
            PutU32(out, *fault->AnnouncedLength);
            Bytes some(static_cast<size_t>(std::max(fault->AnnouncedBytes, 0)), 0);
            std::copy_n(enc.begin(), std::min(some.size(), enc.size()), some.begin());
            out.insert(out.end(), some.begin(), some.end());
            if (!SendAll(fd, out) || !fault->AnnouncedHold) return;
            keepSilent();
            return;
        }
        PutU32(out, static_cast<uint32_t>(enc.size()));
        if (fault && fault->Truncate) {
            if (enc.empty())
                out.resize(out.size() - 2); // nothing to cut but the length itself
            else
                out.insert(out.end(), enc.begin(), enc.begin() + static_cast<std::ptrdiff_t>(enc.size() / 2));
            SendAll(fd, out);
            return;
        }
        // Sends the header first, then one byte per PaceMs; a StallAfter of 3 sends three bytes
        // and then goes silent.
        if (fault && fault->PaceMs > 0) {
            if (!SendAll(fd, out)) return;
            for (size_t i = 0; i < enc.size(); ++i) {
                if (fault->StallAfter >= 0 && i >= static_cast<size_t>(fault->StallAfter)) {
                    keepSilent();
                    return;
                }
                if (!Sleep(fault->PaceMs) || !SendAll(fd, Bytes{enc[i]})) return;
            }
            out.clear();
        } else {
            out.insert(out.end(), enc.begin(), enc.end());
        }
    }
    if (!out.empty() && !SendAll(fd, out)) return;
    // Let the client read everything and close first, so that no reset overtakes the reply.
    ::shutdown(fd, SHUT_WR);
    uint8_t sink[512];
    const auto deadline = Clock::now() + std::chrono::milliseconds(2000);
    while (!FStopping && MsLeft(deadline) > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0 && ::recv(fd, sink, sizeof sink, 0) <= 0) break;
    }
}

} // namespace kvnfake
