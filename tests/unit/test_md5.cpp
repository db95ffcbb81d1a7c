/*
 * Checks the MD5 routines in core/md5.h against published digests and against OpenSSL's EVP MD5.
 * It covers hashing a whole string at once, feeding data in pieces through MD5Begin, MD5Feed and
 * MD5End, the wiping of the context by MD5End, and hex formatting. Random inputs come from a
 * seeded mt19937, so every run hashes the same bytes.
 */
#include "core/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds the expected lowercase hex digest with OpenSSL, writing each byte high nibble first, so
// the 16 MD5 bytes give 32 characters. EXPECT_EQ is used here because gtest's ASSERT macros only
// compile in functions returning void.
std::string referenceHex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr), 1);
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < len; ++i) {
        // md[i] >> 4 picks the high nibble, e.g. 0xAB gives 'a' and then 'b'.
        s += hex[md[i] >> 4];
        s += hex[md[i] & 0x0F];
    }
    return s;
}

// The cast keeps only the low 8 bits of each 32-bit draw, so any byte value, zero included, can
// appear in the string.
std::string randomString(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

} // namespace

TEST(MD5, Rfc1321TestSuite) {
    struct Case {
        const char* input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The input is printed in quotes so that a failure on the empty string is still readable.
    for (const Case& c : cases)
        EXPECT_EQ(MD5DigestToHex(MD5OfString(c.input)), c.digest) << '"' << c.input << '"';
}

TEST(MD5, EveryLengthAroundThePaddingBoundaries) {
    // 55/56 bytes decide whether the length fits the last block; 64 and 128 close whole blocks.
    const std::string data = randomString(200, 11);
    // Every prefix length from 0 to 200 is hashed, crossing 55/56 in the first, second and third
    // blocks (55, 119, 183). ASSERT stops at the first bad length, so a padding error reports one
    // length rather than dozens.
    for (size_t len = 0; len <= data.size(); ++len) {
        const std::string s = data.substr(0, len);
        ASSERT_EQ(MD5DigestToHex(MD5OfString(s)), referenceHex(s)) << "length " << len;
    }
}

TEST(MD5, EmbeddedZeroBytesCount) {
    // The length constructor keeps the three zero bytes; the C-string constructor would stop at
    // the first zero and leave "a", which the second check rules out.
    const std::string s("a\0b\0\0", 5);
    EXPECT_EQ(MD5DigestToHex(MD5OfString(s)), referenceHex(s));
    EXPECT_NE(MD5OfString(s), MD5OfString("a"));
}

TEST(MD5, FeedInChunksGivesSameDigest) {
    const std::string data = randomString(5000, 3);
    const std::string expected = referenceHex(data);
    // The sizes sit on both sides of the 56-byte padding limit and the 64-byte block, so feeds end
    // before, on and after block edges; 1000 spans several blocks in one call.
    for (size_t chunk : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u}) {
        MD5Context ctx;
        MD5Begin(ctx);
        for (size_t pos = 0; pos < data.size(); pos += chunk)
            MD5Feed(ctx, data.data() + pos, std::min(chunk, data.size() - pos));
        MD5Digest d;
        MD5End(ctx, d);
        EXPECT_EQ(MD5DigestToHex(d), expected) << "chunk " << chunk;
    }
    // Uneven chunks, empty ones included, so the buffer is entered at every offset.
    MD5Context ctx;
    MD5Begin(ctx);
    std::mt19937 rng(5);
    for (size_t pos = 0; pos < data.size();) {
        // rng() % 150 yields 0 to 149, so zero-length feeds occur and must leave the state
        // unchanged.
        const size_t n = std::min<size_t>(rng() % 150, data.size() - pos);
        MD5Feed(ctx, data.data() + pos, n);
        pos += n;
    }
    MD5Digest d;
    MD5End(ctx, d);
    EXPECT_EQ(MD5DigestToHex(d), expected);
}

TEST(MD5, EndZeroesTheWholeContext) {
    MD5Context ctx;
    MD5Begin(ctx);
    const std::string secret = "correct horse battery staple";
    MD5Feed(ctx, secret.data(), secret.size());
    MD5Digest d;
    MD5End(ctx, d);
    // MD5End is expected to clear State, Count and Buffer so the hashed text does not remain in
    // the context, while the digest it wrote still matches.
    EXPECT_TRUE(std::all_of(ctx.State.begin(), ctx.State.end(), [](uint32_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(ctx.Count.begin(), ctx.Count.end(), [](uint32_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(ctx.Buffer.begin(), ctx.Buffer.end(), [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(MD5DigestToHex(d), referenceHex(secret));
}

TEST(MD5, HexIsLowercaseHighNibbleFirst) {
    // The bytes mix letter and digit nibbles in both positions, including 0x00, 0x0F and 0xF0, to
    // pin nibble order and lower case.
    const MD5Digest d{0xAB, 0x01, 0x23, 0x45, 0x67, 0x89, 0xCD, 0xEF, 0x00, 0x10, 0x0F, 0xF0, 0x9A, 0xBC, 0xDE, 0xFE};
    EXPECT_EQ(MD5DigestToHex(d), "ab0123456789cdef00100ff09abcdefe");
}
