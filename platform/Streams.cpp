/*
 * Implements the byte streams. The base stream builds size, all-or-nothing transfer, copying and
 * whole-content reads on the virtual Read, Write and Seek. The memory stream keeps its bytes in a
 * vector with a position that may lie past the end, and in secret mode zeroes every byte it gives
 * up. The secret block holds its bytes on the heap or in a mapping of its own, and keeps a
 * process-wide count of them. The file stream wraps a POSIX descriptor. Secret memory streams and
 * secret blocks report each zeroed range to one shared wipe observer.
 */
#include "platform/Streams.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Measures by seeking to the end and then back to the saved position, so the position is unchanged
// afterwards.
int64_t TStream::Size() {
    const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    // A short Read raises even when it returns 0 at the end of the stream; a count of 0 or less
    // reads nothing and never raises.
    if (count > 0 && Read(buffer, count) != count) throw EStreamError(SReadError);
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EStreamError(SWriteError);
}

// With count 0 the source is rewound and its whole size is copied: a 100-byte source at position
// 40 copies 100 bytes, not 60. Any other count copies from the source's current position in chunks
// of at most 64 KiB, and a source that runs short raises from ReadBuffer after the earlier chunks
// are already written.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const int64_t total = count;
    uint8_t buf[64 * 1024];
    while (count > 0) {
        const int64_t n = std::min<int64_t>(count, sizeof buf);
        source.ReadBuffer(buf, n);
        WriteBuffer(buf, n);
        count -= n;
    }
    return total;
}

std::vector<uint8_t> TStream::Bytes() {
    const int64_t pos = Position();
    // A negative size, as a failed seek gives, is taken as empty; a short Read trims the result to
    // the bytes actually read.
    std::vector<uint8_t> out(static_cast<size_t>(std::max<int64_t>(Size(), 0)));
    SetPosition(0);
    const int64_t n = out.empty() ? 0 : Read(out.data(), static_cast<int64_t>(out.size()));
    out.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
    SetPosition(pos);
    return out;
}

// --- TMemoryStream ---

namespace {
// Atomic, so setting and reading it from different threads is well defined.
std::atomic<TMemoryStream::TWipeObserver> WipeObserver{nullptr};
} // namespace

void TMemoryStream::SetWipeObserver(TWipeObserver AObserver) {
    WipeObserver = AObserver;
}

TMemoryStream::~TMemoryStream() {
    if (FSecret) Wipe(0);
}

// Zeroes the bytes from AFrom to the end; explicit_bzero is never left out by the optimiser.
void TMemoryStream::Wipe(size_t AFrom) {
    // Nothing lies at or past the end, so there is nothing to zero; the observer runs after
    // zeroing, so it sees the range as zeros.
    if (AFrom >= FData.size()) return;
    ::explicit_bzero(FData.data() + AFrom, FData.size() - AFrom);
    if (const TWipeObserver observer = WipeObserver) observer(FData.data() + AFrom, FData.size() - AFrom);
}

// Outside secret mode the vector resizes as usual; in either mode new bytes are zero.
void TMemoryStream::Resize(size_t ACount) {
    if (!FSecret) {
        FData.resize(ACount, 0);
        return;
    }
    // Shrinking zeroes the tail before it is cut off; growth within the capacity keeps the same
    // block, so it needs nothing extra.
    if (ACount < FData.size()) {
        Wipe(ACount);
    } else if (ACount > FData.capacity()) {
        // Grow by hand: the vector would free the old block with the secret still in it.
        std::vector<uint8_t> bigger;
        // Doubling keeps growth amortised: capacity 100 growing to 150 reserves 200, growing to
        // 500 reserves 500. The old block is zeroed before the swap hands it to bigger, which
        // frees it when it leaves scope.
        bigger.reserve(std::max(ACount, FData.capacity() * 2));
        bigger.assign(FData.begin(), FData.end());
        Wipe(0);
        FData.swap(bigger);
    }
    FData.resize(ACount, 0);
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || FPos >= Size()) return 0;
    const int64_t n = std::min(count, Size() - FPos);
    std::memcpy(buffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // Writing past the end lengthens the stream first: with size 10 and position 20, a 5-byte
    // write gives size 25, with bytes 10 to 19 zero.
    const int64_t end = FPos + count;
    if (end > Size()) Resize(static_cast<size_t>(end));
    std::memcpy(FData.data() + FPos, buffer, static_cast<size_t>(count));
    FPos = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    switch (origin) {
    case TSeekOrigin::soBeginning:
        FPos = offset;
        break;
    case TSeekOrigin::soCurrent:
        FPos += offset;
        break;
    case TSeekOrigin::soEnd:
        FPos = Size() + offset;
        break;
    }
    // Positions are clamped at 0 but not at the end, so a Read from a position past the data
    // returns 0.
    if (FPos < 0) FPos = 0;
    return FPos;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) newSize = 0;
    // New bytes are zeroed: nothing of an earlier content can leak through a lengthened stream.
    Resize(static_cast<size_t>(newSize));
    if (FPos > newSize) FPos = newSize;
}

void TMemoryStream::Clear() {
    if (FSecret) Wipe(0);
    FData.clear();
    FPos = 0;
}

void TMemoryStream::LoadFromFile(const QString& fileName) {
    TFileStream f(fileName, fmOpenRead);
    LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const QString& fileName) {
    TFileStream f(fileName, fmCreate);
    SaveToStream(f);
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const int64_t n = source.Size();
    // The old contents are zeroed first in secret mode, because assign can reallocate.
    if (FSecret) Wipe(0);
    FData.assign(static_cast<size_t>(n), 0);
    FPos = 0;
    if (n > 0) source.ReadBuffer(FData.data(), n);
}

void TMemoryStream::SaveToStream(TStream& dest) {
    // Writes from offset 0 whatever the position; an empty stream writes nothing.
    if (!FData.empty()) dest.WriteBuffer(FData.data(), Size());
}

// --- TSecretBytes ---

namespace {
// From this size on a block is mapped on its own: the heap's free lists would keep it (and split it) otherwise.
constexpr size_t kMapFrom = 256 * 1024;

std::atomic<size_t> SecretHeld{0};
std::atomic<size_t> SecretHeldPeak{0};

void HoldMore(size_t ACount) {
    // The add returns the new total. The loop raises the peak only while that total is higher, and
    // retries when another thread changed the peak, since compare_exchange_weak reloads peak on
    // failure.
    const size_t now = SecretHeld += ACount;
    size_t peak = SecretHeldPeak;
    while (now > peak && !SecretHeldPeak.compare_exchange_weak(peak, now)) {
    }
}
} // namespace

size_t TSecretBytes::Held() {
    return SecretHeld;
}

size_t TSecretBytes::HeldPeak() {
    return SecretHeldPeak;
}

void TSecretBytes::ResetHeldPeak() {
    // The next reading then shows the most held from this point on.
    SecretHeldPeak = SecretHeld.load();
}

TSecretBytes::TSecretBytes(size_t ASize) {
    // A zero size allocates nothing and counts nothing; Data() stays null.
    if (ASize == 0) return;
    if (ASize >= kMapFrom) {
        // Its pages are made at once: one call instead of a fault for each page as the reply comes in.
        void* p = ::mmap(nullptr, ASize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        FData = static_cast<uint8_t*>(p);
        FMapped = true;
    } else {
        // Below 256 KiB the heap is used, and the bytes are left unset.
        FData = static_cast<uint8_t*>(::operator new(ASize));
    }
    FSize = ASize;
    HoldMore(ASize);
}

void TSecretBytes::Grow(size_t ASize) {
    if (ASize <= FSize) return;
    if (FMapped) {
        // The pages move as they are: no copy of the secret is made, and none stays behind in the old range.
        void* p = ::mremap(FData, FSize, ASize, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) throw std::bad_alloc();
        FData = static_cast<uint8_t*>(p);
        HoldMore(ASize - FSize);
        FSize = ASize;
        return;
    }
    // For a heap block both blocks are alive during the copy, so the peak counts both: growing
    // 1000 bytes to 2000 reaches 3000 held, then drops to 2000 when the old block is freed.
    TSecretBytes bigger(ASize);
    if (FSize > 0) std::memcpy(bigger.FData, FData, FSize);
    Swap(bigger); // the old block goes with bigger, zeroed as it is freed
}

void TSecretBytes::Free() {
    if (!FData) return;
    ::explicit_bzero(FData, FSize);
    // The observer sees the zeroed range before it is released; the held count then drops by the
    // full size.
    if (const TMemoryStream::TWipeObserver observer = WipeObserver) observer(FData, FSize);
    if (FMapped)
        ::munmap(FData, FSize);
    else
        ::operator delete(FData);
    SecretHeld -= FSize;
    FData = nullptr;
    FSize = 0;
    FMapped = false;
}

// --- TFileStream ---

TFileStream::TFileStream(const QString& fileName, unsigned mode, unsigned permissions) : FFileName(fileName) {
    // fmCreate is compared whole because its value sets bits outside the two access bits; other
    // modes are decided by those two bits, and any other value opens read-only.
    int flags = O_CLOEXEC;
    if (mode == fmCreate)
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    else if ((mode & 3) == fmOpenWrite)
        flags |= O_WRONLY;
    else if ((mode & 3) == fmOpenReadWrite)
        flags |= O_RDWR;
    else
        flags |= O_RDONLY;
    const QByteArray path = fileName.toUtf8();
    // Retries an open interrupted by a signal; the permissions matter only when O_CREAT creates
    // the file.
    do {
        FHandle = ::open(path.constData(), flags, permissions);
    } while (FHandle < 0 && errno == EINTR);
    if (FHandle < 0) {
        const char* what = mode == fmCreate ? "Cannot create file" : "Cannot open file";
        throw EFOpenError(std::string(what) + " \"" + path.toStdString() + "\". " + std::strerror(errno));
    }
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    ssize_t n;
    do {
        n = ::read(FHandle, buffer, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    // An error reads as 0 bytes, which ReadBuffer turns into EStreamError.
    return n < 0 ? 0 : n;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    ssize_t n;
    do {
        n = ::write(FHandle, buffer, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    // A failed write likewise counts as 0 bytes; a partial write returns its count and is not
    // retried here.
    return n < 0 ? 0 : n;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t r = ::lseek(FHandle, offset, whence);
    return r < 0 ? -1 : r;
}

void TFileStream::SetSize(int64_t newSize) {
    // A truncation failure raises; a position past the new end is pulled back to it.
    if (::ftruncate(FHandle, newSize) != 0) throw EStreamError(SWriteError);
    if (Position() > newSize) SetPosition(newSize);
}
