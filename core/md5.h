#pragma once
// MD5 digest (RFC 1321); used only to turn a pass phrase into an AES-256 key.

#include <array>
#include <cstdint>
#include <string>

struct MD5Context {
    std::array<uint32_t, 4> State;
    std::array<uint32_t, 2> Count; // bit count, low word first
    std::array<uint8_t, 64> Buffer;
};

using MD5Digest = std::array<uint8_t, 16>;

void MD5Begin(MD5Context& context);
void MD5Feed(MD5Context& context, const void* data, size_t length);
// Pads, appends the length, gives the digest and zeroes the whole context.
void MD5End(MD5Context& context, MD5Digest& digest);
MD5Digest MD5OfString(const std::string& bytes);
std::string MD5DigestToHex(const MD5Digest& digest);
