#pragma once
// A stand-in for the Korvane server on 127.0.0.1: one request per connection, each served on its own thread,
// state in a FakeState under one lock, and misbehaviours that tests switch on for the next requests.

#include "tests/fakeserver/FakeState.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kvnfake {

// One misbehaviour. It applies to the next Times requests that match (message code OnlyCode when that is not 0,
// sub-code OnlySub and record id OnlyId when set), after letting Skip matching ones through, and is then
// dropped. The first fault that matches a request is the one taken. Delay, BusyCodes, WrongKey, Truncate,
// OversizedLength and AnnouncedLength spoil the way a real reply travels: the request is still carried out.
// ReplyCode, CloseWithoutReply and NeverReply replace the reply: the request is not carried out.
struct Fault {
    uint32_t OnlyCode = 0;
    std::optional<uint32_t> OnlySub; // only requests with this sub-code
    std::optional<uint32_t> OnlyId;  // only requests for this record id
    int Skip = 0;                    // matching requests to let through before the fault applies
    int Times = 1;
    int DelayMs = 0;              // wait before replying
    int BusyCodes = 0;            // 0x6FF9 codes before the reply
    uint32_t ReplyCode = 0;       // this code alone (0x6FF5, msgErr, msgErrParams, msgUnknown, ...)
    bool WrongKey = false;        // the reply enciphered under another pass phrase
    bool Truncate = false;        // code, length and half the payload, then close
    bool OversizedLength = false; // msgOk with the length 0x7FFFFFF0 and a few bytes, then close
    // msgOk with this length and the first AnnouncedBytes bytes of the enciphered payload (zeros past its end),
    // then close, or stay silent until the client gives up when AnnouncedHold.
    std::optional<uint32_t> AnnouncedLength;
    int AnnouncedBytes = 0;
    bool AnnouncedHold = false;
    bool CloseWithoutReply = false;
    bool NeverReply = false; // keep the connection open and silent until the client gives up
    // The request is carried out, then its reply is replaced by msgOk with this text (a first text only).
    std::optional<std::string> ReplaceText;
    // The request is carried out, then its reply is replaced by msgOk with exactly these payload bytes.
    std::optional<std::string> ReplacePayload;
    // A slow link: the enciphered payload goes one byte at a time, PaceMs apart; from byte StallAfter on (when
    // not negative) the server falls silent until the client gives up.
    int PaceMs = 0;
    int StallAfter = -1;

    static Fault Delay(int ms) {
        Fault f;
        f.DelayMs = ms;
        return f;
    }
    static Fault Busy(int codes) {
        Fault f;
        f.BusyCodes = codes;
        return f;
    }
    static Fault Code(uint32_t code) {
        Fault f;
        f.ReplyCode = code;
        return f;
    }
    static Fault BadKey() {
        Fault f;
        f.WrongKey = true;
        return f;
    }
    static Fault Cut() {
        Fault f;
        f.Truncate = true;
        return f;
    }
    static Fault Oversized() {
        Fault f;
        f.OversizedLength = true;
        return f;
    }
    static Fault Announce(uint32_t length, int bytes) {
        Fault f;
        f.AnnouncedLength = length;
        f.AnnouncedBytes = bytes;
        return f;
    }
    Fault& Hold() {
        AnnouncedHold = true;
        return *this;
    }
    static Fault Close() {
        Fault f;
        f.CloseWithoutReply = true;
        return f;
    }
    static Fault Silent() {
        Fault f;
        f.NeverReply = true;
        return f;
    }
    static Fault Text(const std::string& text) {
        Fault f;
        f.ReplaceText = text;
        return f;
    }
    static Fault Payload(const std::string& bytes) {
        Fault f;
        f.ReplacePayload = bytes;
        return f;
    }
    static Fault Pace(int ms) {
        Fault f;
        f.PaceMs = ms;
        return f;
    }
    Fault& Stall(int afterBytes) {
        StallAfter = afterBytes;
        return *this;
    }
    Fault& For(uint32_t code) {
        OnlyCode = code;
        return *this;
    }
    Fault& Sub(uint32_t sub) {
        OnlySub = sub;
        return *this;
    }
    Fault& Id(uint32_t id) {
        OnlyId = id;
        return *this;
    }
    // Applies from the nth matching request on (1 = the first).
    Fault& Nth(int n) {
        Skip = n > 1 ? n - 1 : 0;
        return *this;
    }
    Fault& Repeat(int times) {
        Times = times;
        return *this;
    }
};

// One request as the server saw it, with what it answered.
struct RequestRecord {
    Request Req;
    uint32_t ReplyCode = 0; // the code sent (after any 0x6FF9), 0 when nothing was sent
    size_t ReplyPlainSize = 0;
    bool Faulted = false;
};

struct ServerOptions {
    std::string Key = DefaultKeyPhrase;
    uint16_t Port = 0;           // 0: any free port
    uint8_t LoopbackHost = 1;    // listens on 127.0.0.LoopbackHost: a second server on the same port is another host
    int ReadTimeoutMs = 10000;   // for the request frame
    int NeverReplyMaxMs = 60000; // a silent connection is closed after this at the latest
    int MaxConnections = 32;
    uint32_t MaxPayload = 256u << 20; // a longer request is refused
    size_t KeepRequests = 1000;       // the request log keeps the latest ones
    // Log lines (codes, sizes and ids only); none when empty.
    std::function<void(const std::string&)> Log;
};

class FakeServer {
public:
    explicit FakeServer(ServerOptions options = {});
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    bool LoadFixture(const Json& fixture, std::string* error = nullptr);
    bool LoadFixtureText(const std::string& text, std::string* error = nullptr);
    bool LoadFixtureFile(const std::string& path, std::string* error = nullptr);

    // Listens on 127.0.0.1; false with a reason when the port cannot be had.
    bool Start(std::string* error = nullptr);
    // Closes the listener and every open connection and waits for their threads.
    void Stop();
    bool Running() const { return FRunning; }
    uint16_t Port() const { return FPort; }

    void SetKey(const std::string& phrase);

    void AddFault(const Fault& fault);
    void ClearFaults();
    size_t PendingFaults() const;

    std::vector<RequestRecord> Requests() const;
    std::optional<RequestRecord> LastRequest() const;
    size_t RequestCount() const;
    void ClearRequests();
    // Waits until at least count requests were handled since the last ClearRequests.
    bool WaitForRequests(size_t count, int timeoutMs) const;

    // Everything else about the state, read or changed under the server's lock.
    template <typename F> auto WithState(F&& fn) {
        std::lock_guard<std::mutex> g(FStateLock);
        return fn(FState);
    }
    Json Snapshot() const;
    Json RecordFixture(uint32_t id) const;
    std::optional<uint32_t> FindPath(const std::string& path) const;
    std::vector<Session> Sessions() const;
    // The session holding a record's edit lock (0: another user's lock from the fixture), none when unlocked.
    std::optional<uint32_t> LockOf(uint32_t id) const;

private:
    struct Conn {
        std::thread Thread;
        std::atomic<bool> Done{false};
    };

    void AcceptLoop();
    void Serve(int fd);
    bool ReadExact(int fd, uint8_t* buf, size_t n, int timeoutMs);
    bool SendAll(int fd, const Bytes& data);
    bool Sleep(int ms); // false when stopping
    std::optional<Fault> TakeFault(const Request& q);
    void Note(const std::string& line) const;
    void Reap(bool all);

    ServerOptions FOpt;
    mutable std::mutex FStateLock;
    FakeState FState;
    std::shared_ptr<const WireKeys> FKeys; // swapped whole by SetKey, under FLock
    std::string FKeyPhrase;

    mutable std::mutex FLock; // faults, requests, connections
    mutable std::condition_variable FCond;
    std::deque<Fault> FFaults;
    std::deque<RequestRecord> FRequests;
    size_t FRequestTotal = 0;
    std::list<std::unique_ptr<Conn>> FConns;

    std::atomic<bool> FRunning{false};
    std::atomic<bool> FStopping{false};
    int FListen = -1;
    uint16_t FPort = 0;
    std::thread FAcceptThread;
};

} // namespace kvnfake
