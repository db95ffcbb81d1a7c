// AES-256 ECB throughput: our stream routines against OpenSSL's EVP aes-256-ecb over the same 1 MiB.
// Run with OPENSSL_ia32cap="~0x200000200000000" to hide AES-NI from OpenSSL and compare with its software path.

#include "core/ElAES.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int64_t kDataSize = 1 << 20;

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

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx opensslContext(bool encrypt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, data().key.data(), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return ctx;
}

void runOurs(benchmark::State& state, bool encrypt) {
    const Fixture& f = data();
    TMemoryStream src(encrypt ? f.plain : f.cipher);
    // Pre-sized destination rewound each time: the loop measures the cipher, not the allocator.
    TMemoryStream dst;
    dst.SetSize(kDataSize);
    for (auto _ : state) {
        dst.SetPosition(0);
        if (encrypt)
            AESEncryptStreamECB(src, 0, f.enc, dst);
        else
            AESDecryptStreamECB(src, 0, f.dec, dst);
        benchmark::DoNotOptimize(dst.Memory());
        benchmark::ClobberMemory();
    }
    if (dst.Data() != (encrypt ? f.cipher : f.plain)) state.SkipWithError("wrong result");
    state.SetBytesProcessed(state.iterations() * kDataSize);
}

void runOpenSsl(benchmark::State& state, bool encrypt) {
    const Fixture& f = data();
    CipherCtx ctx = opensslContext(encrypt);
    const std::vector<uint8_t>& in = encrypt ? f.plain : f.cipher;
    std::vector<uint8_t> out(kDataSize + 16);
    for (auto _ : state) {
        int n = 0;
        EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    out.resize(kDataSize);
    if (out != (encrypt ? f.cipher : f.plain)) state.SkipWithError("OpenSSL result differs from ours");
    state.SetBytesProcessed(state.iterations() * kDataSize);
}

// The block functions alone, without the stream calls around them.
void runOursBlocks(benchmark::State& state, bool encrypt) {
    const Fixture& f = data();
    const std::vector<uint8_t>& in = encrypt ? f.plain : f.cipher;
    std::vector<uint8_t> out(kDataSize);
    for (auto _ : state) {
        for (int64_t i = 0; i < kDataSize; i += 16) {
            TAESBuffer a, b;
            std::memcpy(a.data(), in.data() + i, 16);
            if (encrypt)
                AESEncryptBlock256(a, f.enc, b);
            else
                AESDecryptBlock256(a, f.dec, b);
            std::memcpy(out.data() + i, b.data(), 16);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kDataSize);
}

void BM_AES256_Encrypt_Ours(benchmark::State& s) {
    runOurs(s, true);
}
void BM_AES256_Encrypt_OpenSSL(benchmark::State& s) {
    runOpenSsl(s, true);
}
void BM_AES256_Decrypt_Ours(benchmark::State& s) {
    runOurs(s, false);
}
void BM_AES256_Decrypt_OpenSSL(benchmark::State& s) {
    runOpenSsl(s, false);
}
void BM_AES256_EncryptBlocks_Ours(benchmark::State& s) {
    runOursBlocks(s, true);
}
void BM_AES256_DecryptBlocks_Ours(benchmark::State& s) {
    runOursBlocks(s, false);
}

BENCHMARK(BM_AES256_Encrypt_Ours);
BENCHMARK(BM_AES256_Encrypt_OpenSSL);
BENCHMARK(BM_AES256_Decrypt_Ours);
BENCHMARK(BM_AES256_Decrypt_OpenSSL);
BENCHMARK(BM_AES256_EncryptBlocks_Ours);
BENCHMARK(BM_AES256_DecryptBlocks_Ours);

// Prints as usual and keeps each benchmark's throughput for the ratios at the end.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    CollectingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const auto it = r.counters.find("bytes_per_second");
            if (r.error_occurred || it == r.counters.end()) continue;
            // Single runs are averaged; with --benchmark_report_aggregates_only only the means arrive.
            if (r.run_type == Run::RT_Iteration)
                FRates[r.run_name.function_name].Add(it->second.value);
            else if (r.aggregate_name == "mean")
                FMeans[r.run_name.function_name].Add(it->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Mean bytes per second of a benchmark, 0 if it did not run.
    double Rate(const std::string& name) const {
        for (const auto* m : {&FRates, &FMeans}) {
            const auto it = m->find(name);
            if (it != m->end() && it->second.n > 0) return it->second.total / it->second.n;
        }
        return 0.0;
    }

private:
    struct Sum {
        double total = 0;
        int n = 0;
        void Add(double v) {
            total += v;
            ++n;
        }
    };
    std::map<std::string, Sum> FRates;
    std::map<std::string, Sum> FMeans;
};

void printRatio(const CollectingReporter& rep, const char* what, const std::string& ours, const std::string& theirs) {
    const double a = rep.Rate(ours);
    const double b = rep.Rate(theirs);
    if (a <= 0 || b <= 0) return;
    std::printf("%-8s ours %8.1f MB/s, OpenSSL %8.1f MB/s, ratio %s: %.2f\n", what, a / 1e6, b / 1e6, what, a / b);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const char* cap = std::getenv("OPENSSL_ia32cap");
    std::printf("\nOPENSSL_ia32cap=%s\n", cap ? cap : "(unset)");
    printRatio(reporter, "encrypt", "BM_AES256_Encrypt_Ours", "BM_AES256_Encrypt_OpenSSL");
    printRatio(reporter, "decrypt", "BM_AES256_Decrypt_Ours", "BM_AES256_Decrypt_OpenSSL");
    return 0;
}
