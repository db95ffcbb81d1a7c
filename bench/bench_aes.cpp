// AES-256 ECB throughput over 1 MiB: each of our paths through the stream routines against OpenSSL's EVP
// aes-256-ecb. Our hardware path is compared with OpenSSL's AES-NI path, our table path with OpenSSL's software
// path. OpenSSL reads its processor-capability mask (OPENSSL_ia32cap) once at start, so its software paths are
// measured in child processes started with the mask; the figures show whether the mask took effect.
//
//   kvn_bench [--runs 5]

#include "BenchSupport.h"

#include "core/ElAES.h"

#include <openssl/evp.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace kvnbench;

namespace {

constexpr int64_t kDataSize = 1 << 20;

// Hides AES-NI (and PCLMULQDQ) from OpenSSL; SSSE3 stays, so OpenSSL takes its vector-permute AES.
const char* const kMaskNoAesNi = "~0x200000200000000";
// Hides SSSE3 as well, so OpenSSL takes its table-driven assembly.
const char* const kMaskNoSsse3 = "~0x200020200000000";

struct Fixture {
    TAESKey256 key{};
    TAESExpandedKey256 enc{};
    TAESExpandedKey256 dec{};
    std::vector<uint8_t> plain;
    std::vector<uint8_t> cipher;

    Fixture() {
        std::mt19937 rng(42);
        for (auto& b : key)
            b = static_cast<uint8_t>(rng());
        plain.resize(kDataSize);
        for (auto& b : plain)
            b = static_cast<uint8_t>(rng());
        AESExpandKeyEnc256(key, enc);
        dec = enc;
        AESExpandKeyDec256(dec);
        TMemoryStream src(plain), dst;
        AESEncryptStreamECB(src, 0, enc, dst);
        cipher = dst.Data();
    }
};

const Fixture& data() {
    static const Fixture f;
    return f;
}

// MB/s of a pass over kDataSize bytes: the median pass of those run in about 150 ms, after a warm-up.
double Rate(const std::function<void()>& pass) {
    for (int i = 0; i < 3; ++i)
        pass();
    std::vector<double> times;
    const auto start = Clock::now();
    while (times.size() < 5 || (Millis(start, Clock::now()) < 150 && times.size() < 2000)) {
        const auto t0 = Clock::now();
        pass();
        times.push_back(Micros(t0, Clock::now()));
    }
    return static_cast<double>(kDataSize) / Median(times);
}

double OursRate(TAESPath path, bool encrypt) {
    if (!AESSetPath(path)) return 0;
    const Fixture& f = data();
    TMemoryStream src(encrypt ? f.plain : f.cipher);
    // A pre-sized destination rewound each time: the passes measure the cipher, not the allocator.
    TMemoryStream dst;
    dst.SetSize(kDataSize);
    const double rate = Rate([&] {
        dst.SetPosition(0);
        if (encrypt)
            AESEncryptStreamECB(src, 0, f.enc, dst);
        else
            AESDecryptStreamECB(src, 0, f.dec, dst);
    });
    if (dst.Data() != (encrypt ? f.cipher : f.plain)) {
        std::fprintf(stderr, "our %s path gives wrong bytes\n", path == TAESPath::Hardware ? "hardware" : "table");
        std::exit(1);
    }
    return rate;
}

double OpenSslRate(bool encrypt) {
    const Fixture& f = data();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, f.key.data(), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    const std::vector<uint8_t>& in = encrypt ? f.plain : f.cipher;
    std::vector<uint8_t> out(kDataSize + 16);
    const double rate = Rate([&] {
        int n = 0;
        EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size()));
    });
    out.resize(kDataSize);
    if (out != (encrypt ? f.cipher : f.plain)) {
        std::fprintf(stderr, "OpenSSL gives other bytes than ours\n");
        std::exit(1);
    }
    return rate;
}

// OpenSSL's rates in a child process started with the mask.
bool MaskedOpenSsl(const char* self, const char* mask, double& enc, double& dec) {
    Child child({self, "--openssl-only"}, {std::string("OPENSSL_ia32cap=") + mask});
    std::string line;
    bool ok = false;
    // Never waited for without end: a child that says nothing for two minutes is stopped.
    while (child.ReadLine(line, 120000))
        if (std::sscanf(line.c_str(), "result enc=%lf dec=%lf", &enc, &dec) == 2) ok = true;
    if (child.TimedOut()) child.Kill();
    return ChildSucceeded(child.Wait()) && ok;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    bool opensslOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--openssl-only") opensslOnly = true;
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    }
    if (opensslOnly) {
        std::printf("result enc=%.3f dec=%.3f\n", OpenSslRate(true), OpenSslRate(false));
        return 0;
    }
    if (std::getenv("OPENSSL_ia32cap")) {
        std::fprintf(stderr, "unset OPENSSL_ia32cap: this process measures OpenSSL's hardware path\n");
        return 1;
    }
    const bool hardware = AESHardwareAvailable();
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    const bool ssse3 = __builtin_cpu_supports("ssse3");
#else
    const bool ssse3 = false;
#endif
    std::printf("AES-256 ECB over 1 MiB, MB/s; this processor: AES instructions %s, SSSE3 %s\n",
                hardware ? "yes" : "no", ssse3 ? "yes" : "no");
    std::printf("OpenSSL with OPENSSL_ia32cap=%s takes %s\n", kMaskNoAesNi,
                ssse3 ? "its SSSE3 vector-permute AES (vpaes)" : "its table-driven code");
    std::printf("OpenSSL with OPENSSL_ia32cap=%s takes its table-driven code\n\n", kMaskNoSsse3);

    std::vector<double> hwEnc, hwDec, tabEnc, tabDec, tabEncPlain, tabDecPlain;
    bool maskTookEffect = true;
    for (int run = 0; run < runs; ++run) {
        const double ourHwE = hardware ? OursRate(TAESPath::Hardware, true) : 0;
        const double ourHwD = hardware ? OursRate(TAESPath::Hardware, false) : 0;
        const double ourTabE = OursRate(TAESPath::Table, true);
        const double ourTabD = OursRate(TAESPath::Table, false);
        const double sslE = OpenSslRate(true);
        const double sslD = OpenSslRate(false);
        double vpE = 0, vpD = 0, plainE = 0, plainD = 0;
        if (!MaskedOpenSsl(argv[0], kMaskNoAesNi, vpE, vpD) || !MaskedOpenSsl(argv[0], kMaskNoSsse3, plainE, plainD)) {
            std::fprintf(stderr, "the masked OpenSSL runs failed\n");
            return 1;
        }
        // Hidden AES-NI costs OpenSSL several times its speed; a masked rate close to the plain one means the
        // mask was not honoured and the software comparison would be void.
        const bool masked = vpE < 0.5 * sslE && plainE < 0.5 * sslE;
        maskTookEffect = maskTookEffect && masked;
        std::printf("run %d: ours hardware %.0f/%.0f, OpenSSL AES-NI %.0f/%.0f | ours table %.0f/%.0f, "
                    "OpenSSL vpaes %.0f/%.0f, OpenSSL tables %.0f/%.0f (encrypt/decrypt)%s\n",
                    run + 1, ourHwE, ourHwD, sslE, sslD, ourTabE, ourTabD, vpE, vpD, plainE, plainD,
                    masked ? "" : "  MASK NOT IN EFFECT");
        std::fflush(stdout);
        if (hardware) {
            hwEnc.push_back(ourHwE / sslE);
            hwDec.push_back(ourHwD / sslD);
        }
        tabEnc.push_back(ourTabE / vpE);
        tabDec.push_back(ourTabD / vpD);
        tabEncPlain.push_back(ourTabE / plainE);
        tabDecPlain.push_back(ourTabD / plainD);
    }
    AESSetPath(hardware ? TAESPath::Hardware : TAESPath::Table);

    std::printf("\n%d runs (min / median / max)\n", runs);
    std::printf("  mask took effect in every run: %s\n", maskTookEffect ? "yes" : "NO: the software ratios are void");
    if (hardware) {
        std::printf("  ours hardware / OpenSSL AES-NI, encrypt: %s   (goal >= 0.7)\n", Spread(hwEnc).c_str());
        std::printf("  ours hardware / OpenSSL AES-NI, decrypt: %s   (goal >= 0.7)\n", Spread(hwDec).c_str());
    }
    std::printf("  ours table / OpenSSL %s, encrypt: %s   (goal >= 1.0)\n", kMaskNoAesNi, Spread(tabEnc).c_str());
    std::printf("  ours table / OpenSSL %s, decrypt: %s   (goal >= 1.0)\n", kMaskNoAesNi, Spread(tabDec).c_str());
    std::printf("  ours table / OpenSSL %s, encrypt: %s\n", kMaskNoSsse3, Spread(tabEncPlain).c_str());
    std::printf("  ours table / OpenSSL %s, decrypt: %s\n", kMaskNoSsse3, Spread(tabDecPlain).c_str());
    return 0;
}
