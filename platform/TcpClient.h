#pragma once
// A blocking TCP client for one short request: connect and read time-outs, an input buffer,
// waits that return as soon as data arrives, and a disconnection check that raises.

#include "platform/Streams.h"

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <vector>

class EIdException : public std::runtime_error {
public:
    explicit EIdException(const std::string& msg) : std::runtime_error(msg) {}
};
class EIdSocketError : public EIdException {
public:
    using EIdException::EIdException;
};
class EIdConnectTimeout : public EIdException {
public:
    using EIdException::EIdException;
};
class EIdReadTimeout : public EIdException {
public:
    using EIdException::EIdException;
};
class EIdConnClosedGracefully : public EIdException {
public:
    using EIdException::EIdException;
};
class EIdNotConnected : public EIdException {
public:
    using EIdException::EIdException;
};

class TIdTCPClient;

// Bytes received and not yet taken.
class TIdBuffer {
public:
    int64_t Size() const { return static_cast<int64_t>(FData.size() - FStart); }
    void Clear();
    // Takes up to count bytes from the front.
    std::vector<uint8_t> Extract(int64_t count);
    // The same into ADest; gives the number of bytes moved.
    size_t ExtractTo(uint8_t* ADest, size_t count);
    void Append(const uint8_t* data, size_t count);

private:
    std::vector<uint8_t> FData;
    size_t FStart = 0;
};

class TIdIOHandler {
public:
    explicit TIdIOHandler(TIdTCPClient& owner) : FOwner(owner) {}

    TIdBuffer& InputBuffer() { return FInput; }
    bool InputBufferIsEmpty() const { return FInput.Size() == 0; }
    void DiscardAll();

    // Waits up to timeoutMs for bytes and moves what has arrived into the input buffer;
    // returns at once when data is there. True when bytes were added.
    bool CheckForDataOnSource(int timeoutMs);
    // Raises EIdConnClosedGracefully when the peer has closed and nothing is left to read.
    void CheckForDisconnect(bool raiseIfDisconnected = true);
    // The peer has closed its side; what it sent before may still be in the input buffer.
    bool ClosedByPeer() const { return FClosedByPeer; }

    void Write(uint32_t value); // little-endian
    void Write(const uint8_t* data, size_t count);
    void Write(const std::vector<uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
    // The whole stream from position 0.
    void Write(TStream& stream);

    // Exactly count bytes, waiting up to the read time-out for each arrival; raises on time-out or close.
    std::vector<uint8_t> ReadBytes(int64_t count);
    // count bytes appended to the stream at its position.
    void ReadStream(TStream& dest, int64_t count);
    // Exactly count bytes into ADest: what is buffered first, the rest straight from the socket (no copy in
    // between). The time-outs are ReadStream's.
    void ReadInto(uint8_t* ADest, size_t count);
    // Up to count bytes into ADest, at least one: what is buffered, else what the socket has once something
    // arrives within the read time-out. Gives the number of bytes moved; raises on time-out or close.
    size_t ReadSome(uint8_t* ADest, size_t count);

private:
    TIdTCPClient& FOwner;
    TIdBuffer FInput;
    bool FClosedByPeer = false;
    friend class TIdTCPClient;
};

class TIdTCPClient {
public:
    TIdTCPClient();
    ~TIdTCPClient();
    TIdTCPClient(const TIdTCPClient&) = delete;
    TIdTCPClient& operator=(const TIdTCPClient&) = delete;

    QString Host;
    int Port = 0;
    int ConnectTimeout = 15000; // ms
    int ReadTimeout = 15000;    // ms

    // Raises EIdConnectTimeout or EIdSocketError.
    void Connect();
    // Bytes that arrived before the peer closed still count as a live connection: they can be read.
    bool Connected() const { return FSocket >= 0 && (!FIOHandler.FClosedByPeer || !FIOHandler.InputBufferIsEmpty()); }
    void Disconnect();
    TIdIOHandler& IOHandler() { return FIOHandler; }

    int Socket() const { return FSocket; }

private:
    int FSocket = -1;
    TIdIOHandler FIOHandler;
    friend class TIdIOHandler;
};
