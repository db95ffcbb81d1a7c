#pragma once
// AES-256 (FIPS-197), ECB. Two block-cipher paths giving the same bytes: the processor's AES instructions when it
// has them (chosen at run time), else lookup tables.

#include "platform/Streams.h"

#include <array>
#include <cstddef>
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

enum class TAESPath { Table, Hardware };
// The processor has the AES instructions (and this build can use them).
bool AESHardwareAvailable();
TAESPath AESCurrentPath();
// For tests and benchmarks: false, and no change, when the hardware path is asked for and not available.
bool AESSetPath(TAESPath path);

// count whole 16-byte blocks; in and out may be the same buffer.
void AESEncryptBlocks256(const uint8_t* in, uint8_t* out, size_t count, const TAESExpandedKey256& key);
void AESDecryptBlocks256(const uint8_t* in, uint8_t* out, size_t count, const TAESExpandedKey256& key);

void AESEncryptBlock256(const TAESBuffer& in, const TAESExpandedKey256& key, TAESBuffer& out);
void AESDecryptBlock256(const TAESBuffer& in, const TAESExpandedKey256& key, TAESBuffer& out);

// count 0: the whole source from position 0; otherwise at most what remains after the position.
void AESEncryptStreamECB(TStream& source, uint32_t count, const TAESExpandedKey256& key, TStream& dest);
// Raises EAESError "Invalid buffer size for decryption" when the settled count is not a multiple of 16.
void AESDecryptStreamECB(TStream& source, uint32_t count, const TAESExpandedKey256& key, TStream& dest);
