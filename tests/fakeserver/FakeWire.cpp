/*
 * Implements the fake server's wire helpers: code names for logs and options, little-endian 32-bit
 * integers and length-prefixed texts, a bounds-checked reader over a byte block, and the AES
 * cipher built from a pass phrase. The text cipher is layered: EncryptText wraps the text in
 * filler, writes it with PutText, enciphers it with EncipherSized and hex-encodes it with ToHex.
 * DecryptText undoes the same layers in reverse through FromHex, DecipherSized and
 * BlockReader::ReadText, so every layer has to match on both sides. WireKeys fills both expanded
 * keys in its constructor and its methods only read them.
 */
#include "tests/fakeserver/FakeWire.h"

#include "core/md5.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace kvnfake {

namespace {

// One row of the code table; Name points at a string literal, so entries own nothing.
struct CodeNameEntry {
    uint32_t Code;
    const char* Name;
};

// Searched front to back by CodeName and ParseCode, so the first entry that matches wins.
constexpr CodeNameEntry CodeNames[] = {
    {msgClient, "msgClient"},
    {msgPass, "msgPass"},
    {msgOptions, "msgOptions"},
    {msgRec, "msgRec"},
    {msgRecGet, "msgRecGet"},
    {msgRecSet, "msgRecSet"},
    {msgRecsGet, "msgRecsGet"},
    {msgSearch, "msgSearch"},
    {msgFile, "msgFile"},
    {msgHistory, "msgHistory"},
    {msgSec, "msgSec"},
    {msgAcc, "msgAcc"},
    {msgTest, "msgTest"},
    {msgUnknown, "msgUnknown"},
    {msgErrParams, "msgErrParams"},
    {msgErrRead, "msgErrRead"},
    {msgErrNoReply, "msgErrRead"},
    {msgErr, "msgErr"},
    {msgOk, "msgOk"},
};

// Value of one hex digit in either case, or -1 for any other character; FromHex stops at that -1.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The standard Base64 alphabet; a character's offset in it is its 6-bit value, so 'A' is 0 and '/'
// is 63.
constexpr char Base64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

// Linear search of the table; an unlisted code comes back as hexadecimal, so 0x1234 gives
// "0x1234". The 16-byte buffer holds "0x", at most eight digits and the terminator.
std::string CodeName(uint32_t code) {
    for (const auto& e : CodeNames)
        if (e.Code == code) return e.Name;
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", code);
    return buf;
}

// Names are tried first, leaving msgErrNoReply's entry out of the name match. Any other text goes
// to std::stoull with base 0, so "0x6FF5" is read as hex, "28661" as decimal and a leading 0 as
// octal.
bool ParseCode(const std::string& text, uint32_t& code) {
    for (const auto& e : CodeNames)
        if (text == e.Name && e.Code != msgErrNoReply) {
            code = e.Code;
            return true;
        }
    // An empty text is neither a name nor a number.
    if (text.empty()) return false;
    try {
        size_t used = 0;
        const unsigned long long v = std::stoull(text, &used, 0);
        // Trailing characters such as "12x" leave used short of the size. Values above 32 bits,
        // such as 0x100000000, are refused rather than cut.
        if (used != text.size() || v > 0xFFFFFFFFull) return false;
        code = static_cast<uint32_t>(v);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Least significant byte first: 0x6FFF becomes FF 6F 00 00.
void PutU32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Inverse of PutU32. Four bytes must be readable at p, which BlockReader::ReadU32 checks through
// Remaining.
uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Four count bytes, then the bytes unchanged: "abc" becomes 03 00 00 00 61 62 63.
void PutText(Bytes& out, const std::string& text) {
    PutU32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// FPos only moves on success, so a failed read consumes nothing.
bool BlockReader::ReadU32(uint32_t& value) {
    if (Remaining() < 4) return false;
    value = GetU32(FData.data() + FPos);
    FPos += 4;
    return true;
}

// Reads a text written by PutText. If the count is read but is too large, FPos has already moved
// past the four count bytes.
bool BlockReader::ReadText(std::string& text) {
    uint32_t n = 0;
    if (!ReadU32(n)) return false;
    // The count comes from the peer: check it against what is there before taking anything.
    if (n > Remaining()) return false;
    text.assign(reinterpret_cast<const char*>(FData.data() + FPos), n);
    FPos += n;
    return true;
}

// Copies exactly count bytes; a count of 0 gives an empty vector and succeeds.
bool BlockReader::ReadBytes(Bytes& bytes, size_t count) {
    if (count > Remaining()) return false;
    bytes.assign(FData.begin() + static_cast<std::ptrdiff_t>(FPos),
                 FData.begin() + static_cast<std::ptrdiff_t>(FPos + count));
    FPos += count;
    return true;
}

WireKeys::WireKeys(const std::string& phrase) {
    const std::string hex = MD5DigestToHex(MD5OfString(phrase));
    TAESKey256 key{};
    std::memcpy(key.data(), hex.data(), key.size());
    AESExpandKeyEnc256(key, FEnc);
    // The decryption schedule is derived from a copy of the finished encryption schedule, so FEnc
    // must be expanded first.
    FDec = FEnc;
    AESExpandKeyDec256(FDec);
}

Bytes WireKeys::EncipherSized(const Bytes& plain) const {
    Bytes out;
    // Rounds up to whole blocks: 20 bytes give 2 blocks and a 36-byte result. An empty input gives
    // no blocks, only the 4-byte length 0.
    const size_t blocks = (plain.size() + 15) / 16;
    out.reserve(4 + blocks * 16);
    PutU32(out, static_cast<uint32_t>(plain.size()));
    TAESBuffer in{}, enc{};
    for (size_t b = 0; b < blocks; ++b) {
        // Zeroed for each block, so the short last block is padded with zeros rather than with
        // bytes of the block before.
        in.fill(0);
        const size_t from = b * 16;
        const size_t n = std::min<size_t>(16, plain.size() - from);
        std::memcpy(in.data(), plain.data() + from, n);
        AESEncryptBlock256(in, FEnc, enc);
        out.insert(out.end(), enc.begin(), enc.end());
    }
    return out;
}

bool WireKeys::DecipherSized(const Bytes& sized, Bytes& plain) const {
    plain.clear();
    // Fewer than four bytes cannot hold the length. plain was cleared first, so it stays empty on
    // every failure.
    if (sized.size() < 4) return false;
    const uint32_t len = GetU32(sized.data());
    const size_t body = sized.size() - 4;
    // Strict: exactly the blocks that L needs, so a sender that pads or cuts wrongly is refused.
    if (body != (static_cast<size_t>(len) + 15) / 16 * 16) return false;
    plain.reserve(body);
    TAESBuffer in{}, dec{};
    // Every 16-byte block is decrypted, padding included, and the resize then cuts the result back
    // to len: a 36-byte stream with len 20 gives 32 decrypted bytes, kept as 20.
    for (size_t off = 4; off < sized.size(); off += 16) {
        std::memcpy(in.data(), sized.data() + off, 16);
        AESDecryptBlock256(in, FDec, dec);
        plain.insert(plain.end(), dec.begin(), dec.end());
    }
    plain.resize(len);
    return true;
}

std::string WireKeys::EncryptText(const std::string& text) const {
    static constexpr char Filler[] = "23456789!#$%&*ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // One generator per thread, seeded once, so threads never share its state.
    static thread_local std::mt19937 gen{std::random_device{}()};
    // The range stops at sizeof Filler - 2, the last real character, so the terminating NUL is
    // never picked.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof Filler) - 2);
    std::string wrapped;
    for (int i = 0; i < 5; ++i)
        wrapped += Filler[pick(gen)];
    wrapped += text;
    for (int i = 0; i < 5; ++i)
        wrapped += Filler[pick(gen)];
    Bytes plain;
    // The wrapped text is length-prefixed before enciphering, so DecryptText can recover its exact
    // size from the zero-padded blocks.
    PutText(plain, wrapped);
    return ToHex(EncipherSized(plain));
}

std::string WireKeys::DecryptText(const std::string& hex) const {
    if (hex.empty()) return {};
    Bytes plain;
    if (!DecipherSized(FromHex(hex), plain)) return {};
    BlockReader r(plain);
    std::string wrapped;
    // A wrapped text of 10 characters or fewer holds no content between the two fillers, so an
    // encrypted empty text also decrypts to empty.
    if (!r.ReadText(wrapped) || wrapped.size() <= 10) return {};
    // Drops five filler characters from each end: a 17-character wrapped text yields the middle 7.
    return wrapped.substr(5, wrapped.size() - 10);
}

// Uppercase digits, two per byte, high nibble first.
std::string ToHex(const Bytes& bytes) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s += Digits[b >> 4];
        s += Digits[b & 15];
    }
    return s;
}

Bytes FromHex(const std::string& hex) {
    Bytes out;
    // The i + 1 bound ignores an odd final character, so "ABC" gives one byte.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::string Base64Encode(const Bytes& bytes) {
    std::string s;
    size_t i = 0;
    // Each full group of three bytes makes four characters; after the loop i points at the one or
    // two leftover bytes, if any.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        s += Base64Chars[v >> 18];
        s += Base64Chars[(v >> 12) & 63];
        s += Base64Chars[(v >> 6) & 63];
        s += Base64Chars[v & 63];
    }
    // One leftover byte gives two characters and "==", and two give three and "=", so the length
    // is always a multiple of four. An empty input gives an empty string.
    if (i + 1 == bytes.size()) {
        const uint32_t v = uint32_t(bytes[i]) << 16;
        s += Base64Chars[v >> 18];
        s += Base64Chars[(v >> 12) & 63];
        s += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8;
        s += Base64Chars[v >> 18];
        s += Base64Chars[(v >> 12) & 63];
        s += Base64Chars[(v >> 6) & 63];
        s += '=';
    }
    return s;
}

// Padding and whitespace are skipped wherever they appear. Bits left below 8 at the end are
// dropped, so four characters give three bytes and two give one byte with four bits unused.
bool Base64Decode(const std::string& text, Bytes& bytes) {
    bytes.clear();
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=' || c == '\n' || c == '\r' || c == ' ') continue;
        const char* p = std::strchr(Base64Chars, c);
        // strchr also matches the terminating NUL, so an embedded '\0' has to be refused
        // separately.
        if (c == '\0' || p == nullptr) return false;
        // bits stays below 14, so any bits shifted out of the 32-bit acc were emitted earlier.
        acc = (acc << 6) | static_cast<uint32_t>(p - Base64Chars);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return true;
}

} // namespace kvnfake
