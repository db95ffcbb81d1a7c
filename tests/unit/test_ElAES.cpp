/*
 * Tests the AES-256 block and ECB stream routines declared in the core header against FIPS-197
 * vectors and OpenSSL's aes-256-ecb without padding, on each implementation path the processor
 * offers. Helpers decode hex, build the encryption and decryption schedules, and zero-pad
 * plaintexts the way the stream routines fill their last block. ScopedPath switches the current
 * path for one scope and restores the previous one, so tests that loop over availablePaths leave
 * the default for later tests. LimitedStream caps the total bytes a stream moves, to force the
 * short reads and writes that the stream routines must report as stream errors.
 */
#include "core/ElAES.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using ByteVec = std::vector<uint8_t>;

// Decodes pairs of hex digits; a trailing odd digit is dropped because the loop needs i + 1 <
// size, so "0a1" gives {0x0a}, and a non-hex pair makes std::stoi throw.
ByteVec fromHex(const std::string& hex) {
    ByteVec out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Copies the first N bytes; b must hold at least N, since copy_n reads N bytes without checking.
template <size_t N> std::array<uint8_t, N> toArray(const ByteVec& b) {
    std::array<uint8_t, N> a{};
    std::copy_n(b.begin(), N, a.begin());
    return a;
}

// Keeps only the low 8 bits of each 32-bit draw; the fixed seeds used by the tests make every run
// produce the same bytes.
ByteVec randomBytes(std::mt19937& rng, size_t n) {
    ByteVec b(n);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// Reference: aes-256-ecb without padding; input length must be a multiple of 16.
ByteVec opensslEcb(const TAESKey256& key, const ByteVec& in, bool encrypt) {
    // The context is freed by the unique_ptr on every return, including after a failed EXPECT.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0), 1);
    // With padding off, the output length equals the input length, and the final call fails
    // (caught by its EXPECT) if the input is not a multiple of 16.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // Sixteen spare bytes give the update call its headroom; the resize below trims to what was
    // written.
    ByteVec out(in.size() + 16);
    int n = 0, fin = 0;
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + n, &fin), 1);
    out.resize(static_cast<size_t>(n + fin));
    return out;
}

// One encryption schedule and the decryption schedule derived from it, for the same key.
struct Schedules {
    TAESExpandedKey256 enc;
    TAESExpandedKey256 dec;
};

Schedules makeSchedules(const TAESKey256& key) {
    Schedules s;
    AESExpandKeyEnc256(key, s.enc);
    // AESExpandKeyDec256 works in place on a copy of the encryption schedule, so the encryption
    // schedule must be built first.
    s.dec = s.enc;
    AESExpandKeyDec256(s.dec);
    return s;
}

// Rounds the length up to a multiple of 16 with zero bytes: 40 becomes 48, 16 and 0 stay as they
// are.
ByteVec zeroPadded(ByteVec b) {
    b.resize((b.size() + 15) / 16 * 16, 0);
    return b;
}

// A memory stream that delivers and accepts only a limited number of bytes in total, then moves short counts.
class LimitedStream : public TMemoryStream {
public:
    // Each budget counts bytes over the stream's whole life, not per call; once spent, every
    // further read or write moves 0 bytes.
    explicit LimitedStream(ByteVec data, int64_t readBudget, int64_t writeBudget)
        : TMemoryStream(std::move(data)), FReadBudget(readBudget), FWriteBudget(writeBudget) {}

    int64_t Read(void* buffer, int64_t count) override {
        // Asking the base class for at most the remaining budget keeps n within the budget, so the
        // budget never goes below zero.
        const int64_t n = TMemoryStream::Read(buffer, std::min(count, FReadBudget));
        FReadBudget -= n;
        return n;
    }
    int64_t Write(const void* buffer, int64_t count) override {
        const int64_t n = TMemoryStream::Write(buffer, std::min(count, FWriteBudget));
        FWriteBudget -= n;
        return n;
    }

private:
    int64_t FReadBudget;
    int64_t FWriteBudget;
};

// Each path the processor offers, the tables always; the path in use comes back afterwards.
std::vector<TAESPath> availablePaths() {
    // The table path comes first and is always listed; the hardware path is added only when
    // AESHardwareAvailable reports it.
    std::vector<TAESPath> paths{TAESPath::Table};
    if (AESHardwareAvailable()) paths.push_back(TAESPath::Hardware);
    return paths;
}

class ScopedPath {
public:
    // The current path is saved before switching; the EXPECT flags a path that cannot be set.
    explicit ScopedPath(TAESPath path) : FSaved(AESCurrentPath()) { EXPECT_TRUE(AESSetPath(path)); }
    // The destructor also runs when an ASSERT leaves the test early; copying is deleted so the
    // restore happens only once.
    ~ScopedPath() { AESSetPath(FSaved); }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    TAESPath FSaved;
};

const char* pathName(TAESPath path) {
    return path == TAESPath::Hardware ? "hardware" : "table";
}

// The 32-byte key 00 01 … 1f of FIPS-197 appendix C.3, shared by several tests.
const TAESKey256 kFipsKey = toArray<32>(fromHex("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0"));

} // namespace

TEST(ElAESBlock, Fips197AppendixC3) {
    const Schedules s = makeSchedules(kFipsKey);
    const TAESBuffer plain = toArray<16>(fromHex("00112233445566778899aabbccddeeff"));
    const TAESBuffer cipher = toArray<16>(fromHex("8ea2b7ca516745bfeafc49904b496089"));

    for (TAESPath path : availablePaths()) {
        SCOPED_TRACE(pathName(path));
        // The same schedules serve both paths, so both must read the one schedule layout.
        ScopedPath use(path);
        TAESBuffer out{};
        AESEncryptBlock256(plain, s.enc, out);
        EXPECT_EQ(out, cipher);
        AESDecryptBlock256(cipher, s.dec, out);
        EXPECT_EQ(out, plain);
    }
}

TEST(ElAESBlock, PathChoice) {
    // The hardware path is the default wherever the processor has it; it cannot be forced where it does not.
    EXPECT_EQ(AESCurrentPath(), AESHardwareAvailable() ? TAESPath::Hardware : TAESPath::Table);
    const TAESPath saved = AESCurrentPath();
    EXPECT_EQ(AESSetPath(TAESPath::Hardware), AESHardwareAvailable());
    EXPECT_TRUE(AESSetPath(TAESPath::Table));
    EXPECT_EQ(AESCurrentPath(), TAESPath::Table);
    // Restored by hand, since no ScopedPath guards this test.
    AESSetPath(saved);
}

// The two paths give the same bytes on random keys and data, for any block count (the hardware path takes eight
// blocks at a time), unaligned buffers, and in place.
TEST(ElAESBlock, PathsAgreeOnRandomData) {
    // With a single path there is nothing to compare.
    if (!AESHardwareAvailable()) GTEST_SKIP() << "no AES instructions on this processor";
    std::mt19937 rng(99);
    // Counts around multiples of eight cover the eight-block batch and its remainder: 9 is 8 + 1,
    // 17 is 2·8 + 1, 63 is 7·8 + 7.
    for (size_t count : {1u, 7u, 8u, 9u, 16u, 17u, 63u, 1000u}) {
        SCOPED_TRACE(count);
        const TAESKey256 key = toArray<32>(randomBytes(rng, 32));
        const Schedules s = makeSchedules(key);
        // One extra leading byte, so passing data() + 1 gives buffers off their natural alignment.
        const ByteVec data = randomBytes(rng, 16 * count + 1);
        // Byte 0 of both outputs is never written and stays zero, so comparing the whole vectors
        // compares only the block bytes.
        ByteVec table(16 * count + 1), hardware(16 * count + 1);
        for (bool encrypt : {true, false}) {
            const auto run = [&](TAESPath path, ByteVec& out) {
                ScopedPath use(path);
                if (encrypt)
                    AESEncryptBlocks256(data.data() + 1, out.data() + 1, count, s.enc);
                else
                    AESDecryptBlocks256(data.data() + 1, out.data() + 1, count, s.dec);
            };
            run(TAESPath::Table, table);
            run(TAESPath::Hardware, hardware);
            EXPECT_EQ(table, hardware) << (encrypt ? "encrypt" : "decrypt");
            // Dropping the leading byte leaves exactly 16·count bytes, checked against the table
            // result from offset 1.
            ByteVec inPlace(data.begin() + 1, data.end());
            {
                ScopedPath use(TAESPath::Hardware);
                if (encrypt)
                    AESEncryptBlocks256(inPlace.data(), inPlace.data(), count, s.enc);
                else
                    AESDecryptBlocks256(inPlace.data(), inPlace.data(), count, s.dec);
            }
            EXPECT_TRUE(std::equal(inPlace.begin(), inPlace.end(), table.begin() + 1)) << "in place";
        }
    }
}

TEST(ElAESBlock, KeyScheduleFillsAllSixtyFourWords) {
    // Key of FIPS-197 A.3: words 52..59 end its table; 60..63 go on with SubWord at word 60.
    TAESExpandedKey256 w{};
    AESExpandKeyEnc256(toArray<32>(fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4")), w);
    const char* expected[] = {"cafaaae3", "e4d59b34", "9adf6ace", "bd10190d", "fe4890d1", "e6188d0b",
                              "046df344", "706c631e", "9baa5191", "7f7fcaa5", "e5a0a06b", "58b0b966"};
    for (int i = 52; i < 64; ++i) {
        // Words are little-endian: the first key byte of a word is its low byte.
        const ByteVec b = fromHex(expected[i - 52]);
        // The hex bytes are packed low byte first: "cafaaae3" becomes 0xe3aafaca.
        const uint32_t want = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        EXPECT_EQ(w[i], want) << "word " << i;
    }
}

// The test expects words 0..3 and 56..63 to be left as they are by AESExpandKeyDec256, and every
// word from 4 to 55 to be changed.
TEST(ElAESBlock, DecryptionScheduleKeepsOuterRoundKeys) {
    const Schedules s = makeSchedules(kFipsKey);
    for (int i : {0, 1, 2, 3, 56, 57, 58, 59, 60, 61, 62, 63})
        EXPECT_EQ(s.dec[i], s.enc[i]) << "word " << i;
    for (int i = 4; i < 56; ++i)
        EXPECT_NE(s.dec[i], s.enc[i]) << "word " << i;
}

TEST(ElAESBlock, MatchesOpenSslOnRandomKeysAndBlocks) {
    for (TAESPath path : availablePaths()) {
        SCOPED_TRACE(pathName(path));
        ScopedPath use(path);
        // Reseeded inside the path loop, so each path sees the same 32 keys of eight blocks each.
        std::mt19937 rng(20240601);
        for (int k = 0; k < 32; ++k) {
            const TAESKey256 key = toArray<32>(randomBytes(rng, 32));
            const Schedules s = makeSchedules(key);
            const ByteVec plain = randomBytes(rng, 16 * 8);
            const ByteVec expected = opensslEcb(key, plain, true);
            // ASSERT stops the test here, since the block loop below reads expected at the
            // plaintext's offsets.
            ASSERT_EQ(expected.size(), plain.size());
            for (size_t b = 0; b < plain.size(); b += 16) {
                const TAESBuffer in = toArray<16>(ByteVec(plain.begin() + b, plain.begin() + b + 16));
                TAESBuffer out{}, back{};
                AESEncryptBlock256(in, s.enc, out);
                ASSERT_TRUE(std::equal(out.begin(), out.end(), expected.begin() + b)) << "key " << k << " block " << b;
                AESDecryptBlock256(out, s.dec, back);
                ASSERT_EQ(back, in) << "key " << k << " block " << b;
            }
        }
    }
}

TEST(ElAESStream, RoundTripMatchesOpenSsl) {
    for (TAESPath path : availablePaths()) {
        SCOPED_TRACE(pathName(path));
        ScopedPath use(path);
        std::mt19937 rng(7);
        // Lengths across the stream routines' 64 KiB working buffer too.
        for (size_t len : {1u, 15u, 16u, 17u, 31u, 32u, 1000u, 4096u, 65535u, 65536u, 65537u, 200005u}) {
            const TAESKey256 key = toArray<32>(randomBytes(rng, 32));
            const Schedules s = makeSchedules(key);
            const ByteVec plain = randomBytes(rng, len);

            TMemoryStream src(plain), enc;
            AESEncryptStreamECB(src, 0, s.enc, enc);
            // A partial last block is filled with zeros before encryption, so length 17 yields 32
            // bytes of ciphertext.
            EXPECT_EQ(enc.Data(), opensslEcb(key, zeroPadded(plain), true)) << "length " << len;

            TMemoryStream dec;
            // enc is left at its end after being written; count 0 still decrypts it from the
            // start, as the next test checks.
            AESDecryptStreamECB(enc, 0, s.dec, dec);
            // The zero fill of the last block is not trimmed.
            EXPECT_EQ(dec.Data(), zeroPadded(plain)) << "length " << len;

            // Streams of other kinds go through the working buffer: the same bytes.
            const int64_t any = std::numeric_limits<int64_t>::max();
            // Unlimited budgets make these ordinary memory streams of another type; the source's
            // write budget of 0 does not matter, since it is only read.
            LimitedStream otherSrc(plain, any, 0), otherEnc(ByteVec{}, any, any), otherDec(ByteVec{}, any, any);
            AESEncryptStreamECB(otherSrc, 0, s.enc, otherEnc);
            EXPECT_EQ(otherEnc.Data(), enc.Data()) << "length " << len;
            AESDecryptStreamECB(otherEnc, 0, s.dec, otherDec);
            EXPECT_EQ(otherDec.Data(), dec.Data()) << "length " << len;
        }
    }
}

TEST(ElAESStream, CountZeroTakesWholeSourceFromStart) {
    std::mt19937 rng(1);
    const Schedules s = makeSchedules(kFipsKey);
    const ByteVec plain = randomBytes(rng, 40);

    TMemoryStream src(plain), dst;
    // With count 0 the position is ignored: all 40 bytes are encrypted into 48, and the source
    // ends at 40.
    src.SetPosition(20);
    AESEncryptStreamECB(src, 0, s.enc, dst);
    EXPECT_EQ(dst.Data(), opensslEcb(kFipsKey, zeroPadded(plain), true));
    EXPECT_EQ(src.Position(), 40);

    TMemoryStream back;
    // Decryption likewise ignores position 32 and takes all 48 bytes.
    dst.SetPosition(32);
    AESDecryptStreamECB(dst, 0, s.dec, back);
    EXPECT_EQ(back.Data(), zeroPadded(plain));
}

TEST(ElAESStream, CountIsCutToWhatRemainsAndAppendedAtDestinationPosition) {
    std::mt19937 rng(2);
    const Schedules s = makeSchedules(kFipsKey);
    const ByteVec plain = randomBytes(rng, 50);

    TMemoryStream src(plain);
    // Only 10 bytes remain after position 40, so count 20 is cut to 10, then padded to one block.
    src.SetPosition(40);
    TMemoryStream dst(ByteVec{0xAA, 0xBB, 0xCC});
    // Writing starts at position 2, overwriting 0xCC and extending the stream to 18 bytes.
    dst.SetPosition(2);
    AESEncryptStreamECB(src, 20, s.enc, dst);

    ByteVec tail(plain.begin() + 40, plain.end());
    ByteVec expected{0xAA, 0xBB};
    const ByteVec block = opensslEcb(kFipsKey, zeroPadded(tail), true);
    expected.insert(expected.end(), block.begin(), block.end());
    EXPECT_EQ(dst.Data(), expected);
    EXPECT_EQ(src.Position(), 50);

    // Decryption cuts its count the same way: 100 asked, 16 remain after the position.
    TMemoryStream back;
    dst.SetPosition(2);
    // The source is 18 bytes long, so 16 remain after position 2.
    AESDecryptStreamECB(dst, 100, s.dec, back);
    EXPECT_EQ(back.Data(), zeroPadded(tail));
}

TEST(ElAESStream, NothingToReadWritesNothing) {
    const Schedules s = makeSchedules(kFipsKey);
    struct Case {
        const char* name;
        size_t size;
        int64_t position;
        uint32_t count;
    };
    // No bytes are available in any case: an empty source with count 0 or 16, and a source already
    // at its end with count 16.
    for (const Case& c :
         {Case{"empty, count 0", 0, 0, 0}, Case{"empty, count 16", 0, 0, 16}, Case{"at end, count 16", 32, 32, 16}}) {
        TMemoryStream src(ByteVec(c.size, 0x11));
        src.SetPosition(c.position);
        TMemoryStream enc, dec;
        AESEncryptStreamECB(src, c.count, s.enc, enc);
        EXPECT_EQ(enc.Size(), 0) << c.name;
        // Reset so decryption starts from the same position the encryption used.
        src.SetPosition(c.position);
        AESDecryptStreamECB(src, c.count, s.dec, dec);
        EXPECT_EQ(dec.Size(), 0) << c.name;
    }
}

TEST(ElAESStream, DecryptOfPartialBlockRaisesAndWritesNothing) {
    const Schedules s = makeSchedules(kFipsKey);
    const ByteVec before{1, 2, 3, 4};
    // Count 0 (all 17 bytes) and count 17 both give a length that is not a multiple of 16.
    for (uint32_t count : {0u, 17u}) {
        TMemoryStream src(ByteVec(17, 0x5A));
        TMemoryStream dst(before);
        dst.SetPosition(1);
        try {
            AESDecryptStreamECB(src, count, s.dec, dst);
            FAIL() << "no exception, count " << count;
        } catch (const EAESError& e) {
            EXPECT_STREQ(e.what(), "Invalid buffer size for decryption");
        }
        // Contents and position are unchanged, so the size check comes before any write.
        EXPECT_EQ(dst.Data(), before);
        EXPECT_EQ(dst.Position(), 1);
    }
}

TEST(ElAESStream, ShortReadRaisesStreamReadErrorKeepingWrittenBlocks) {
    const Schedules s = makeSchedules(kFipsKey);
    // Size says 64 bytes but only 40 arrive: two blocks go through, the third read comes up short.
    for (bool encrypt : {true, false}) {
        // Size says 64 but the read budget is 40: two blocks arrive whole, and the third read gets
        // only 8 bytes.
        LimitedStream src(ByteVec(64, 0x33), 40, 0);
        TMemoryStream dst;
        try {
            if (encrypt)
                AESEncryptStreamECB(src, 0, s.enc, dst);
            else
                AESDecryptStreamECB(src, 0, s.dec, dst);
            FAIL() << "no exception";
        } catch (const EAESError&) {
            // A short read must come out as EStreamError, not as EAESError.
            FAIL() << "EAESError in place of the stream error";
        } catch (const EStreamError& e) {
            EXPECT_STREQ(e.what(), "Stream read error");
        }
        // The two blocks written before the failure stay in the destination.
        EXPECT_EQ(dst.Size(), 32) << (encrypt ? "encrypt" : "decrypt");
    }
}

TEST(ElAESStream, ShortReadOfTailBlockRaises) {
    const Schedules s = makeSchedules(kFipsKey);
    // Twenty bytes are one whole block and a 4-byte tail, of which only 2 arrive within the
    // 18-byte budget.
    LimitedStream src(ByteVec(20, 0x33), 18, 0);
    TMemoryStream dst;
    EXPECT_THROW(
        {
            try {
                AESEncryptStreamECB(src, 0, s.enc, dst);
            } catch (const EStreamError& e) {
                EXPECT_STREQ(e.what(), "Stream read error");
                // Rethrown so EXPECT_THROW sees the EStreamError after its message is checked.
                throw;
            }
        },
        EStreamError);
    // The first whole block was written before the tail read failed.
    EXPECT_EQ(dst.Size(), 16);
}

TEST(ElAESStream, ShortWriteRaisesStreamWriteError) {
    const Schedules s = makeSchedules(kFipsKey);
    for (bool encrypt : {true, false}) {
        TMemoryStream src(ByteVec(64, 0x44));
        // The first 16-byte block fits the 20-byte write budget; the second write moves only 4
        // bytes and raises.
        LimitedStream dst(ByteVec{}, 0, 20);
        try {
            if (encrypt)
                AESEncryptStreamECB(src, 0, s.enc, dst);
            else
                AESDecryptStreamECB(src, 0, s.dec, dst);
            FAIL() << "no exception";
        } catch (const EAESError&) {
            FAIL() << "EAESError in place of the stream error";
        } catch (const EStreamError& e) {
            EXPECT_STREQ(e.what(), "Stream write error");
        }
        // Two blocks were read from the source before the failed write was found.
        EXPECT_EQ(src.Position(), 32) << (encrypt ? "encrypt" : "decrypt");
    }
}
