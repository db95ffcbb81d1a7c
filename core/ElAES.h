#pragma once
// AES-256 (FIPS-197), table-driven, ECB over streams only.

#include "platform/Streams.h"

#include <array>
#include <cstdint>
#include <stdexcept>

using TAESKey256 = std::array<uint8_t, 32>;
// A key schedule: the encryption one, or the decryption one made from a copy of it.
using TAESExpandedKey256 = std::array<uint32_t, 64>;
using TAESBuffer = std::array<uint8_t, 16>;

class EAESError : public std::runtime_error {
public:
    explicit EAESError(const std::string& msg) : std::runtime_error(msg) {}
};

void AESExpandKeyEnc256(const TAESKey256& key, TAESExpandedKey256& expandedKey);
// Turns a copy of an encryption schedule into the decryption schedule, in place.
void AESExpandKeyDec256(TAESExpandedKey256& expandedKey);

void AESEncryptBlock256(const TAESBuffer& in, const TAESExpandedKey256& key, TAESBuffer& out);
void AESDecryptBlock256(const TAESBuffer& in, const TAESExpandedKey256& key, TAESBuffer& out);

// count 0: the whole source from position 0; otherwise at most what remains after the position.
void AESEncryptStreamECB(TStream& source, uint32_t count, const TAESExpandedKey256& key, TStream& dest);
// Raises EAESError "Invalid buffer size for decryption" when the settled count is not a multiple of 16.
void AESDecryptStreamECB(TStream& source, uint32_t count, const TAESExpandedKey256& key, TStream& dest);
