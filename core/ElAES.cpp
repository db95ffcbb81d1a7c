#include "core/ElAES.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <typeinfo>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KVN_AES_HARDWARE 1
#else
#define KVN_AES_HARDWARE 0
#endif

namespace {

// --- Tables, built at compile time from GF(2^8) arithmetic ---
//
// State columns and round keys are little-endian words: byte 0 of a column (row 0) is the low byte.
// Te0[x] is the column MixColumns makes of (S[x], 0, 0, 0); Te1..Te3 are the same for rows 1..3, i.e. the
// word rotated by 8, 16 and 24 bits. Td0..Td3 are the same for InvMixColumns over the inverse S-box.

constexpr uint8_t xtime(uint8_t a) {
    return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
}

constexpr uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

struct SBoxes {
    uint8_t fwd[256];
    uint8_t inv[256];
};

constexpr SBoxes makeSBoxes() {
    SBoxes s{};
    // Multiplicative inverse by walking the powers of the generator 3, then the affine transform.
    uint8_t pow[256]{};
    uint8_t log[256]{};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
        pow[i] = x;
        log[x] = static_cast<uint8_t>(i);
        x = static_cast<uint8_t>(x ^ xtime(x));
    }
    for (int i = 0; i < 256; ++i) {
        const uint8_t invv = i == 0 ? 0 : pow[(255 - log[i]) % 255];
        uint8_t b = invv;
        uint8_t r = invv;
        for (int k = 0; k < 4; ++k) {
            b = static_cast<uint8_t>((b << 1) | (b >> 7));
            r ^= b;
        }
        r ^= 0x63;
        s.fwd[i] = r;
        s.inv[r] = static_cast<uint8_t>(i);
    }
    return s;
}

constexpr SBoxes kSBox = makeSBoxes();

constexpr uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b3) << 24;
}

struct Table {
    uint32_t t[256];
};

constexpr Table makeTe(int rot) {
    Table r{};
    for (int i = 0; i < 256; ++i) {
        const uint8_t s = kSBox.fwd[i];
        r.t[i] = std::rotl(word(gmul(s, 2), s, s, gmul(s, 3)), rot);
    }
    return r;
}

constexpr Table makeTd(int rot) {
    Table r{};
    for (int i = 0; i < 256; ++i) {
        const uint8_t s = kSBox.inv[i];
        r.t[i] = std::rotl(word(gmul(s, 14), gmul(s, 9), gmul(s, 13), gmul(s, 11)), rot);
    }
    return r;
}

// Each direction's tables sit in one object so that a round addresses them all from a single base register.
struct RoundTables {
    Table t0, t1, t2, t3;
};

alignas(64) constexpr RoundTables Te = {makeTe(0), makeTe(8), makeTe(16), makeTe(24)};
alignas(64) constexpr RoundTables Td = {makeTd(0), makeTd(8), makeTd(16), makeTd(24)};
alignas(64) constexpr SBoxes SB = kSBox;

constexpr const Table& Te0 = Te.t0;
constexpr const Table& Te1 = Te.t1;
constexpr const Table& Te2 = Te.t2;
constexpr const Table& Te3 = Te.t3;
constexpr const Table& Td0 = Td.t0;
constexpr const Table& Td1 = Td.t1;
constexpr const Table& Td2 = Td.t2;
constexpr const Table& Td3 = Td.t3;

static_assert(kSBox.fwd[0x00] == 0x63 && kSBox.fwd[0x53] == 0xED && kSBox.fwd[0xFF] == 0x16);
static_assert(kSBox.inv[0x63] == 0x00 && kSBox.inv[0x00] == 0x52);
static_assert(Te0.t[0x00] == 0xA56363C6u);
static_assert(Td0.t[0x00] == 0x50A7F451u);

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline void store32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

inline uint32_t b0(uint32_t x) {
    return x & 0xFF;
}
inline uint32_t b1(uint32_t x) {
    return (x >> 8) & 0xFF;
}
inline uint32_t b2(uint32_t x) {
    return (x >> 16) & 0xFF;
}
inline uint32_t b3(uint32_t x) {
    return x >> 24;
}

inline uint32_t subWord(uint32_t w) {
    return word(SB.fwd[b0(w)], SB.fwd[b1(w)], SB.fwd[b2(w)], SB.fwd[b3(w)]);
}

// InvMixColumns of one column: S-box then the inverse tables cancels the inverse S-box inside them.
inline uint32_t invMixColumn(uint32_t w) {
    return Td0.t[SB.fwd[b0(w)]] ^ Td1.t[SB.fwd[b1(w)]] ^ Td2.t[SB.fwd[b2(w)]] ^ Td3.t[SB.fwd[b3(w)]];
}

constexpr int kRounds = 14;

} // namespace

void AESExpandKeyEnc256(const TAESKey256& key, TAESExpandedKey256& expandedKey) {
    uint32_t* w = expandedKey.data();
    for (int i = 0; i < 8; ++i)
        w[i] = load32(key.data() + 4 * i);
    uint8_t rcon = 0x01;
    // Seven steps of eight words fill all 64; the last four go half a step past round key 14.
    for (int i = 8; i < 64; i += 8) {
        // RotWord is a right rotation of a little-endian word.
        w[i] = w[i - 8] ^ subWord(std::rotr(w[i - 1], 8)) ^ rcon;
        w[i + 1] = w[i - 7] ^ w[i];
        w[i + 2] = w[i - 6] ^ w[i + 1];
        w[i + 3] = w[i - 5] ^ w[i + 2];
        w[i + 4] = w[i - 4] ^ subWord(w[i + 3]);
        w[i + 5] = w[i - 3] ^ w[i + 4];
        w[i + 6] = w[i - 2] ^ w[i + 5];
        w[i + 7] = w[i - 1] ^ w[i + 6];
        rcon = xtime(rcon);
    }
}

void AESExpandKeyDec256(TAESExpandedKey256& expandedKey) {
    // Equivalent inverse cipher: the inner round keys (1 to 13) go through InvMixColumns.
    for (int i = 4; i < 4 * kRounds; ++i)
        expandedKey[i] = invMixColumn(expandedKey[i]);
}

namespace {

void tableEncrypt(const uint8_t* in, const TAESExpandedKey256& key, uint8_t* out) {
    const uint32_t* rk = key.data();
    uint32_t s0 = load32(in) ^ rk[0];
    uint32_t s1 = load32(in + 4) ^ rk[1];
    uint32_t s2 = load32(in + 8) ^ rk[2];
    uint32_t s3 = load32(in + 12) ^ rk[3];

#pragma GCC unroll 13
    for (int r = 1; r < kRounds; ++r) {
        rk += 4;
        const uint32_t t0 = Te0.t[b0(s0)] ^ Te1.t[b1(s1)] ^ Te2.t[b2(s2)] ^ Te3.t[b3(s3)] ^ rk[0];
        const uint32_t t1 = Te0.t[b0(s1)] ^ Te1.t[b1(s2)] ^ Te2.t[b2(s3)] ^ Te3.t[b3(s0)] ^ rk[1];
        const uint32_t t2 = Te0.t[b0(s2)] ^ Te1.t[b1(s3)] ^ Te2.t[b2(s0)] ^ Te3.t[b3(s1)] ^ rk[2];
        const uint32_t t3 = Te0.t[b0(s3)] ^ Te1.t[b1(s0)] ^ Te2.t[b2(s1)] ^ Te3.t[b3(s2)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }

    // Last round has no MixColumns: SubBytes and ShiftRows only.
    rk += 4;
    const uint8_t* S = SB.fwd;
    store32(out, word(S[b0(s0)], S[b1(s1)], S[b2(s2)], S[b3(s3)]) ^ rk[0]);
    store32(out + 4, word(S[b0(s1)], S[b1(s2)], S[b2(s3)], S[b3(s0)]) ^ rk[1]);
    store32(out + 8, word(S[b0(s2)], S[b1(s3)], S[b2(s0)], S[b3(s1)]) ^ rk[2]);
    store32(out + 12, word(S[b0(s3)], S[b1(s0)], S[b2(s1)], S[b3(s2)]) ^ rk[3]);
}

void tableDecrypt(const uint8_t* in, const TAESExpandedKey256& key, uint8_t* out) {
    // Round key 14 first, round key 0 last.
    const uint32_t* rk = key.data() + 4 * kRounds;
    uint32_t s0 = load32(in) ^ rk[0];
    uint32_t s1 = load32(in + 4) ^ rk[1];
    uint32_t s2 = load32(in + 8) ^ rk[2];
    uint32_t s3 = load32(in + 12) ^ rk[3];

#pragma GCC unroll 13
    for (int r = 1; r < kRounds; ++r) {
        rk -= 4;
        const uint32_t t0 = Td0.t[b0(s0)] ^ Td1.t[b1(s3)] ^ Td2.t[b2(s2)] ^ Td3.t[b3(s1)] ^ rk[0];
        const uint32_t t1 = Td0.t[b0(s1)] ^ Td1.t[b1(s0)] ^ Td2.t[b2(s3)] ^ Td3.t[b3(s2)] ^ rk[1];
        const uint32_t t2 = Td0.t[b0(s2)] ^ Td1.t[b1(s1)] ^ Td2.t[b2(s0)] ^ Td3.t[b3(s3)] ^ rk[2];
        const uint32_t t3 = Td0.t[b0(s3)] ^ Td1.t[b1(s2)] ^ Td2.t[b2(s1)] ^ Td3.t[b3(s0)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }

    rk -= 4;
    const uint8_t* S = SB.inv;
    store32(out, word(S[b0(s0)], S[b1(s3)], S[b2(s2)], S[b3(s1)]) ^ rk[0]);
    store32(out + 4, word(S[b0(s1)], S[b1(s0)], S[b2(s3)], S[b3(s2)]) ^ rk[1]);
    store32(out + 8, word(S[b0(s2)], S[b1(s1)], S[b2(s0)], S[b3(s3)]) ^ rk[2]);
    store32(out + 12, word(S[b0(s3)], S[b1(s2)], S[b2(s1)], S[b3(s0)]) ^ rk[3]);
}

#if KVN_AES_HARDWARE

// The schedules' words are little-endian, so on this processor round key r is the 16 bytes at word 4r, in the
// byte order the instructions take. The decryption schedule is already the equivalent inverse cipher's (inner
// keys through InvMixColumns), which is what AESDEC expects. Eight blocks go through the rounds together: ECB
// blocks are independent and the instructions pipeline.

#define KVN_AES_TARGET __attribute__((target("aes,sse2")))

KVN_AES_TARGET inline __m128i roundKey(const TAESExpandedKey256& key, int r) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.data() + 4 * r));
}

// Eight blocks in eight named registers: an array would be kept on the stack, a load and store per instruction.
#define KVN_AES_EIGHT(OP, KEY)                                                                                         \
    b0 = OP(b0, KEY);                                                                                                  \
    b1 = OP(b1, KEY);                                                                                                  \
    b2 = OP(b2, KEY);                                                                                                  \
    b3 = OP(b3, KEY);                                                                                                  \
    b4 = OP(b4, KEY);                                                                                                  \
    b5 = OP(b5, KEY);                                                                                                  \
    b6 = OP(b6, KEY);                                                                                                  \
    b7 = OP(b7, KEY)

KVN_AES_TARGET void hardwareEncrypt(const uint8_t* in, uint8_t* out, size_t count, const TAESExpandedKey256& key) {
    __m128i k[kRounds + 1];
    for (int r = 0; r <= kRounds; ++r)
        k[r] = roundKey(key, r);
    auto* src = reinterpret_cast<const __m128i*>(in);
    auto* dst = reinterpret_cast<__m128i*>(out);
    size_t i = 0;
    for (; i + 8 <= count; i += 8, src += 8, dst += 8) {
        __m128i b0 = _mm_loadu_si128(src), b1 = _mm_loadu_si128(src + 1), b2 = _mm_loadu_si128(src + 2),
                b3 = _mm_loadu_si128(src + 3), b4 = _mm_loadu_si128(src + 4), b5 = _mm_loadu_si128(src + 5),
                b6 = _mm_loadu_si128(src + 6), b7 = _mm_loadu_si128(src + 7);
        KVN_AES_EIGHT(_mm_xor_si128, k[0]);
#pragma GCC unroll 13
        for (int r = 1; r < kRounds; ++r) {
            KVN_AES_EIGHT(_mm_aesenc_si128, k[r]);
        }
        KVN_AES_EIGHT(_mm_aesenclast_si128, k[kRounds]);
        _mm_storeu_si128(dst, b0);
        _mm_storeu_si128(dst + 1, b1);
        _mm_storeu_si128(dst + 2, b2);
        _mm_storeu_si128(dst + 3, b3);
        _mm_storeu_si128(dst + 4, b4);
        _mm_storeu_si128(dst + 5, b5);
        _mm_storeu_si128(dst + 6, b6);
        _mm_storeu_si128(dst + 7, b7);
    }
    for (; i < count; ++i, ++src, ++dst) {
        __m128i b = _mm_xor_si128(_mm_loadu_si128(src), k[0]);
        for (int r = 1; r < kRounds; ++r)
            b = _mm_aesenc_si128(b, k[r]);
        _mm_storeu_si128(dst, _mm_aesenclast_si128(b, k[kRounds]));
    }
}

KVN_AES_TARGET void hardwareDecrypt(const uint8_t* in, uint8_t* out, size_t count, const TAESExpandedKey256& key) {
    __m128i k[kRounds + 1];
    for (int r = 0; r <= kRounds; ++r)
        k[r] = roundKey(key, r);
    auto* src = reinterpret_cast<const __m128i*>(in);
    auto* dst = reinterpret_cast<__m128i*>(out);
    size_t i = 0;
    for (; i + 8 <= count; i += 8, src += 8, dst += 8) {
        __m128i b0 = _mm_loadu_si128(src), b1 = _mm_loadu_si128(src + 1), b2 = _mm_loadu_si128(src + 2),
                b3 = _mm_loadu_si128(src + 3), b4 = _mm_loadu_si128(src + 4), b5 = _mm_loadu_si128(src + 5),
                b6 = _mm_loadu_si128(src + 6), b7 = _mm_loadu_si128(src + 7);
        KVN_AES_EIGHT(_mm_xor_si128, k[kRounds]);
#pragma GCC unroll 13
        for (int r = kRounds - 1; r > 0; --r) {
            KVN_AES_EIGHT(_mm_aesdec_si128, k[r]);
        }
        KVN_AES_EIGHT(_mm_aesdeclast_si128, k[0]);
        _mm_storeu_si128(dst, b0);
        _mm_storeu_si128(dst + 1, b1);
        _mm_storeu_si128(dst + 2, b2);
        _mm_storeu_si128(dst + 3, b3);
        _mm_storeu_si128(dst + 4, b4);
        _mm_storeu_si128(dst + 5, b5);
        _mm_storeu_si128(dst + 6, b6);
        _mm_storeu_si128(dst + 7, b7);
    }
    for (; i < count; ++i, ++src, ++dst) {
        __m128i b = _mm_xor_si128(_mm_loadu_si128(src), k[kRounds]);
        for (int r = kRounds - 1; r > 0; --r)
            b = _mm_aesdec_si128(b, k[r]);
        _mm_storeu_si128(dst, _mm_aesdeclast_si128(b, k[0]));
    }
}

#undef KVN_AES_EIGHT

bool detectHardware() {
    static_assert(std::endian::native == std::endian::little);
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
}

#else

bool detectHardware() {
    return false;
}

#endif

bool hardwareAvailable() {
    static const bool available = detectHardware();
    return available;
}

std::atomic<bool>& useHardware() {
    static std::atomic<bool> use{hardwareAvailable()};
    return use;
}

} // namespace

bool AESHardwareAvailable() {
    return hardwareAvailable();
}

TAESPath AESCurrentPath() {
    return useHardware().load(std::memory_order_relaxed) ? TAESPath::Hardware : TAESPath::Table;
}

bool AESSetPath(TAESPath path) {
    if (path == TAESPath::Hardware && !hardwareAvailable()) return false;
    useHardware().store(path == TAESPath::Hardware, std::memory_order_relaxed);
    return true;
}

void AESEncryptBlocks256(const uint8_t* in, uint8_t* out, size_t count, const TAESExpandedKey256& key) {
#if KVN_AES_HARDWARE
    if (useHardware().load(std::memory_order_relaxed)) return hardwareEncrypt(in, out, count, key);
#endif
    for (size_t i = 0; i < count; ++i)
        tableEncrypt(in + 16 * i, key, out + 16 * i);
}

void AESDecryptBlocks256(const uint8_t* in, uint8_t* out, size_t count, const TAESExpandedKey256& key) {
#if KVN_AES_HARDWARE
    if (useHardware().load(std::memory_order_relaxed)) return hardwareDecrypt(in, out, count, key);
#endif
    for (size_t i = 0; i < count; ++i)
        tableDecrypt(in + 16 * i, key, out + 16 * i);
}

void AESEncryptBlock256(const TAESBuffer& in, const TAESExpandedKey256& key, TAESBuffer& out) {
    AESEncryptBlocks256(in.data(), out.data(), 1, key);
}

void AESDecryptBlock256(const TAESBuffer& in, const TAESExpandedKey256& key, TAESBuffer& out) {
    AESDecryptBlocks256(in.data(), out.data(), 1, key);
}

namespace {

// Count 0 means the whole source from position 0; otherwise no more than what lies after the position.
int64_t settleCount(TStream& source, uint32_t count) {
    if (count == 0) {
        source.SetPosition(0);
        return std::max<int64_t>(source.Size(), 0);
    }
    const int64_t left = source.Size() - source.Position();
    return left <= 0 ? 0 : std::min<int64_t>(count, left);
}

// Whole buffers between the streams: one read and one write per chunk, not per block. Errors leave the streams
// as a block-by-block pass would: the blocks read whole before a short read are written, and after a short write
// the source stands past the block that failed.
constexpr int64_t kChunk = 64 * 1024;

// The working buffer is wiped when it goes, errors included: it held plain text.
struct TChunk {
    explicit TChunk(int64_t size) : Bytes(static_cast<size_t>(size)) {}
    ~TChunk() {
        volatile uint8_t* p = Bytes.data();
        for (size_t i = 0; i < Bytes.size(); ++i)
            p[i] = 0;
    }
    TChunk(const TChunk&) = delete;
    TChunk& operator=(const TChunk&) = delete;
    uint8_t* data() { return Bytes.data(); }
    std::vector<uint8_t> Bytes;
};

using TBlocksFn = void (*)(const uint8_t*, uint8_t*, size_t, const TAESExpandedKey256&);

void writeChunk(TStream& source, int64_t chunkStart, int64_t read, TStream& dest, const uint8_t* buffer, int64_t n) {
    const int64_t written = dest.Write(buffer, n);
    if (written == n) return;
    source.SetPosition(chunkStart + std::min(read, (std::max<int64_t>(written, 0) / 16 + 1) * 16));
    throw EStreamError(SWriteError);
}

// Two plain memory streams (not subclasses, which may move short counts): straight from one to the other.
bool cipherMemory(TStream& source, int64_t left, const TAESExpandedKey256& key, TStream& dest, TBlocksFn blocks) {
    if (&source == &dest || typeid(source) != typeid(TMemoryStream) || typeid(dest) != typeid(TMemoryStream))
        return false;
    auto& src = static_cast<TMemoryStream&>(source);
    auto& dst = static_cast<TMemoryStream&>(dest);
    const int64_t from = src.Position();
    const int64_t to = dst.Position();
    const int64_t whole = left / 16 * 16;
    const int64_t total = (left + 15) / 16 * 16;
    if (dst.Size() < to + total) dst.SetSize(to + total);
    blocks(src.Memory() + from, dst.Memory() + to, static_cast<size_t>(whole / 16), key);
    if (total > whole) {
        // A short last block is padded with zeros (only encryption can have one).
        TChunk tail(16);
        std::memcpy(tail.data(), src.Memory() + from + whole, static_cast<size_t>(left - whole));
        blocks(tail.data(), tail.data(), 1, key);
        std::memcpy(dst.Memory() + to + whole, tail.data(), 16);
    }
    src.SetPosition(from + left);
    dst.SetPosition(to + total);
    return true;
}

void cipherStream(TStream& source, int64_t left, const TAESExpandedKey256& key, TStream& dest, TBlocksFn blocks) {
    if (left <= 0 || cipherMemory(source, left, key, dest, blocks)) return;
    TChunk buffer(std::min(kChunk, (left + 15) / 16 * 16));
    while (left > 0) {
        const int64_t n = std::min(kChunk, left);
        const int64_t start = source.Position();
        const int64_t got = std::max<int64_t>(source.Read(buffer.data(), n), 0);
        if (got < n) {
            const int64_t whole = got / 16 * 16;
            blocks(buffer.data(), buffer.data(), static_cast<size_t>(whole / 16), key);
            writeChunk(source, start, got, dest, buffer.data(), whole);
            throw EStreamError(SReadError);
        }
        // A short last block is padded with zeros (only encryption can have one).
        const int64_t whole = (n + 15) / 16 * 16;
        std::fill(buffer.data() + n, buffer.data() + whole, uint8_t{0});
        blocks(buffer.data(), buffer.data(), static_cast<size_t>(whole / 16), key);
        writeChunk(source, start, n, dest, buffer.data(), whole);
        left -= n;
    }
}

} // namespace

void AESEncryptStreamECB(TStream& source, uint32_t count, const TAESExpandedKey256& key, TStream& dest) {
    cipherStream(source, settleCount(source, count), key, dest, &AESEncryptBlocks256);
}

void AESDecryptStreamECB(TStream& source, uint32_t count, const TAESExpandedKey256& key, TStream& dest) {
    const int64_t left = settleCount(source, count);
    if (left % 16 != 0) throw EAESError("Invalid buffer size for decryption");
    cipherStream(source, left, key, dest, &AESDecryptBlocks256);
}
