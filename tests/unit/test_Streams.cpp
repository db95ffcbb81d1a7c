// Memory streams that hold secrets: every byte they let go of is zeroed first.
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <sys/mman.h>
#include <vector>

namespace {

// A range of this thread's memory being watched, and the bytes of it not zero when the range (or a piece of it)
// was given back to the system.
thread_local const uint8_t* UnmapWatchFrom = nullptr;
thread_local size_t UnmapWatchCount = 0;
thread_local size_t UnmappedNonZero = 0;

} // namespace

// This program's unmap: a block's pages given back to the system must hold nothing of it, whichever way the block
// lets them go. Counts the watched range's non-zero bytes, then unmaps as the system does.
extern "C" int munmap(void* AAddr, size_t ALength) noexcept {
    using TUnmap = int (*)(void*, size_t);
    static const TUnmap next = reinterpret_cast<TUnmap>(::dlsym(RTLD_NEXT, "munmap"));
    const uintptr_t from = reinterpret_cast<uintptr_t>(AAddr);
    const uintptr_t watched = reinterpret_cast<uintptr_t>(UnmapWatchFrom);
    for (uintptr_t p = std::max(from, watched); p < std::min(from + ALength, watched + UnmapWatchCount); ++p)
        UnmappedNonZero += *reinterpret_cast<const uint8_t*>(p) != 0;
    return next(AAddr, ALength);
}

namespace {

// Watches a block's range for the scope.
struct TUnmapWatch {
    TUnmapWatch(const uint8_t* AFrom, size_t ACount) {
        UnmapWatchFrom = AFrom;
        UnmapWatchCount = ACount;
        UnmappedNonZero = 0;
    }
    ~TUnmapWatch() {
        UnmapWatchFrom = nullptr;
        UnmapWatchCount = 0;
    }
    TUnmapWatch(const TUnmapWatch&) = delete;
    TUnmapWatch& operator=(const TUnmapWatch&) = delete;
    size_t NonZero() const { return UnmappedNonZero; }
};

size_t Wiped = 0;
bool OnlyZeros = true;

void Watch(const uint8_t* AData, size_t ACount) {
    Wiped += ACount;
    for (size_t i = 0; i < ACount; ++i)
        OnlyZeros = OnlyZeros && AData[i] == 0;
}

class SecretStream : public ::testing::Test {
protected:
    void SetUp() override {
        Wiped = 0;
        OnlyZeros = true;
        TMemoryStream::SetWipeObserver(&Watch);
    }
    void TearDown() override { TMemoryStream::SetWipeObserver(nullptr); }
};

void WriteSecret(TMemoryStream& AStream, size_t ACount) {
    const std::vector<uint8_t> piece(1000, 'S');
    for (size_t done = 0; done < ACount; done += piece.size())
        AStream.WriteBuffer(piece.data(), static_cast<int64_t>(std::min(piece.size(), ACount - done)));
}

} // namespace

TEST_F(SecretStream, ZeroesWhatItLetsGo) {
    struct Case {
        const char* what;
        std::function<void(TMemoryStream&)> act; // on a secret stream of 100000 bytes
        size_t wiped;                            // bytes zeroed at least, the destruction included
        size_t left;                             // size after the act
    };
    const Case cases[] = {
        {"destroyed", [](TMemoryStream&) {}, 100000, 100000},
        {"cut short", [](TMemoryStream& s) { s.SetSize(10); }, 100000, 10},
        {"cleared", [](TMemoryStream& s) { s.Clear(); }, 100000, 0},
        {"loaded over",
         [](TMemoryStream& s) {
             TMemoryStream other(std::vector<uint8_t>(5, 'x'));
             s.LoadFromStream(other);
         },
         100000, 5},
        {"grown further", [](TMemoryStream& s) { WriteSecret(s, 300000); }, 400000, 400000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Wiped = 0;
        OnlyZeros = true;
        {
            TMemoryStream s;
            s.SetSecret(true);
            WriteSecret(s, 100000); // grows many times on the way
            c.act(s);
            EXPECT_EQ(s.Size(), static_cast<int64_t>(c.left));
            if (c.left > 0 && std::strcmp(c.what, "loaded over") != 0) {
                s.SetPosition(0);
                uint8_t b = 0;
                s.ReadBuffer(&b, 1);
                EXPECT_EQ(b, 'S') << "what stays is intact";
            }
        }
        // Every old block on the way up is zeroed before it is freed, and the last one when the stream goes.
        EXPECT_GE(Wiped, c.wiped);
        EXPECT_TRUE(OnlyZeros);
    }
}

TEST_F(SecretStream, PlainStreamsAreLeftAlone) {
    {
        TMemoryStream s;
        WriteSecret(s, 10000);
        s.SetSize(10);
        s.Clear();
    }
    EXPECT_EQ(Wiped, 0u);
}

// A secret block that grows keeps its bytes; the block it leaves is zeroed before it is freed, and what is held
// counts the new block only once the old one is gone (a mapping grows where it lies: none of its pages goes back
// to the system with the secret in it).
TEST_F(SecretStream, SecretBytesGrowKeepingTheBytes) {
    const struct {
        const char* what;
        size_t from, to;
        size_t wiped;    // the old block, when there is one to free
        size_t heldPeak; // the most held on the way
    } cases[] = {
        {"heap to heap", 100, 1000, 100, 1100},
        {"heap to mapping", 1000, 300000, 1000, 301000},
        {"mapping to mapping", 300000, 1000000, 0, 1000000},
    };
    {
        // The watch sees pages given back with bytes in them.
        void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(page, MAP_FAILED);
        std::memset(page, 'S', 100);
        const TUnmapWatch watch(static_cast<const uint8_t*>(page), 4096);
        ::munmap(page, 4096);
        ASSERT_EQ(watch.NonZero(), 100u);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t held = TSecretBytes::Held();
        TSecretBytes block(c.from);
        std::memset(block.Data(), 'S', c.from);
        Wiped = 0;
        OnlyZeros = true;
        TSecretBytes::ResetHeldPeak();
        {
            const TUnmapWatch watch(block.Data(), c.from);
            block.Grow(c.to);
            EXPECT_EQ(watch.NonZero(), 0u) << "bytes of the old block given back to the system";
        }
        ASSERT_EQ(block.Size(), c.to);
        EXPECT_EQ(Wiped, c.wiped);
        EXPECT_TRUE(OnlyZeros);
        EXPECT_EQ(TSecretBytes::Held() - held, c.to);
        EXPECT_EQ(TSecretBytes::HeldPeak() - held, c.heldPeak);
        EXPECT_EQ(std::count(block.Data(), block.Data() + c.from, uint8_t('S')), static_cast<ptrdiff_t>(c.from));
        std::memset(block.Data() + c.from, 'T', c.to - c.from); // the new bytes are there to write
        block.Free();
        EXPECT_EQ(TSecretBytes::Held(), held);
        EXPECT_EQ(Wiped, c.wiped + c.to);
        EXPECT_TRUE(OnlyZeros);
    }
}
