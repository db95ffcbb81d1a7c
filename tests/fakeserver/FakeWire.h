#pragma once
// The wire side of the fake server: message and reply codes, the parameter block, the sized cipher stream
// and the text cipher. Written apart from the client's own framing so that a fault there shows up in tests.

#include "core/ElAES.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvnfake {

using Bytes = std::vector<uint8_t>;

// Request codes.
constexpr uint32_t msgClient = 0x5000;
constexpr uint32_t msgPass = 0x5030;
constexpr uint32_t msgOptions = 0x5031;
constexpr uint32_t msgRec = 0x5040;
constexpr uint32_t msgRecGet = 0x5041;
constexpr uint32_t msgRecSet = 0x5042;
constexpr uint32_t msgRecsGet = 0x5050;
constexpr uint32_t msgSearch = 0x5051;
constexpr uint32_t msgFile = 0x5060;
constexpr uint32_t msgHistory = 0x5061;
constexpr uint32_t msgSec = 0x5080;
constexpr uint32_t msgAcc = 0x5090;
constexpr uint32_t msgTest = 0x6FF0;

// Reply codes.
constexpr uint32_t rcDisconnect = 0x6FF5; // the client drops its session
constexpr uint32_t rcBusy = 0x6FF9;       // not a result: another code follows
constexpr uint32_t msgUnknown = 0x6FFA;
constexpr uint32_t msgErrParams = 0x6FFB;
constexpr uint32_t msgErrRead = 0x6FFC;
constexpr uint32_t msgErrNoReply = 0x6FFD;
constexpr uint32_t msgErr = 0x6FFE;
constexpr uint32_t msgOk = 0x6FFF;

constexpr const char* DefaultKeyPhrase = "%70621-804";

// Request frame: code (4), marker 0x01 (1), session id (4), payload length (4).
constexpr size_t RequestHeaderSize = 13;

// Name of a code for log lines; other values as hexadecimal.
std::string CodeName(uint32_t code);
// Parses "0x6FF5", "28661" or a code name ("msgErr").
bool ParseCode(const std::string& text, uint32_t& code);

void PutU32(Bytes& out, uint32_t value);
uint32_t GetU32(const uint8_t* p);
// A length-prefixed UTF-8 text.
void PutText(Bytes& out, const std::string& text);

// Reads a plain parameter block or reply payload; every read checks what remains.
class BlockReader {
public:
    explicit BlockReader(const Bytes& data) : FData(data) {}
    bool ReadU32(uint32_t& value);
    bool ReadText(std::string& text);
    bool ReadBytes(Bytes& bytes, size_t count);
    size_t Remaining() const { return FData.size() - FPos; }

private:
    const Bytes& FData;
    size_t FPos = 0;
};

// The AES-256 key pair made from a pass phrase: MD5, as 32 lowercase hex characters, those bytes as the key.
class WireKeys {
public:
    explicit WireKeys(const std::string& phrase);

    // Plain length in clear, then the ECB blocks, the last one zero-filled.
    Bytes EncipherSized(const Bytes& plain) const;
    // False for a stream that is short, not whole blocks, or whose length exceeds what it holds.
    bool DecipherSized(const Bytes& sized, Bytes& plain) const;

    // The text cipher: hex of the sized stream of a length-prefixed text wrapped in five filler characters.
    std::string EncryptText(const std::string& text) const;
    // Empty on any failure.
    std::string DecryptText(const std::string& hex) const;

private:
    TAESExpandedKey256 FEnc{};
    TAESExpandedKey256 FDec{};
};

std::string ToHex(const Bytes& bytes);
// Stops at the first pair that is not two hex digits.
Bytes FromHex(const std::string& hex);
std::string Base64Encode(const Bytes& bytes);
// False on a character outside the alphabet.
bool Base64Decode(const std::string& text, Bytes& bytes);

} // namespace kvnfake
