#pragma once
// Byte streams: a position, a size, and Read/Write that may move fewer bytes than asked.

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Raised by ReadBuffer/WriteBuffer and by file streams that cannot be opened.
class EStreamError : public std::runtime_error {
public:
    explicit EStreamError(const std::string& msg) : std::runtime_error(msg) {}
};

class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;

    // Return the number of bytes moved, possibly fewer than count.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    virtual int64_t Size();
    virtual void SetSize(int64_t newSize) = 0;

    // All or nothing: fewer bytes raise EStreamError.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);

    // Copies count bytes from source's position (count 0: all of source from position 0).
    int64_t CopyFrom(TStream& source, int64_t count);

    // The whole stream from position 0, leaving the position where it was.
    std::vector<uint8_t> Bytes();
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> data) : FData(std::move(data)) {}
    TMemoryStream(const TMemoryStream&) = default;
    TMemoryStream(TMemoryStream&&) = default;
    TMemoryStream& operator=(const TMemoryStream&) = default;
    TMemoryStream& operator=(TMemoryStream&&) = default;
    ~TMemoryStream() override;

    // A stream holding a secret (a deciphered reply, say) zeroes every byte it lets go of: on growth, when cut
    // short, on Clear and when destroyed, so that nothing of it stays in freed memory.
    void SetSecret(bool AOn) { FSecret = AOn; }
    bool Secret() const { return FSecret; }
    // Tests watch the zeroing: called with each range just after it was zeroed, before it is freed or reused.
    using TWipeObserver = void (*)(const uint8_t* AData, size_t ACount);
    static void SetWipeObserver(TWipeObserver AObserver);

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t newSize) override;

    void Clear();
    uint8_t* Memory() { return FData.data(); }
    const std::vector<uint8_t>& Data() const { return FData; }

    void LoadFromFile(const QString& fileName);
    void SaveToFile(const QString& fileName);
    void LoadFromStream(TStream& source);
    void SaveToStream(TStream& dest);

private:
    void Resize(size_t ACount);
    void Wipe(size_t AFrom);

    std::vector<uint8_t> FData;
    int64_t FPos = 0;
    bool FSecret = false;
};

// A block of bytes, no zero-fill and no copy when it is made (the caller writes every byte before reading it back).
// It may hold a secret, so it is zeroed when freed, and the memory stream's wipe observer sees that. Large blocks
// are mapped from the system and given back whole when freed, so a big reply leaves no hole in the heap behind it.
class TSecretBytes {
public:
    TSecretBytes() = default;
    explicit TSecretBytes(size_t ASize);
    TSecretBytes(TSecretBytes&& AOther) noexcept { Swap(AOther); }
    TSecretBytes& operator=(TSecretBytes&& AOther) noexcept {
        TSecretBytes(std::move(AOther)).Swap(*this);
        return *this;
    }
    TSecretBytes(const TSecretBytes&) = delete;
    TSecretBytes& operator=(const TSecretBytes&) = delete;
    ~TSecretBytes() { Free(); }

    uint8_t* Data() { return FData; }
    const uint8_t* Data() const { return FData; }
    size_t Size() const { return FSize; }
    // Zeroes and frees the bytes now.
    void Free();
    // Lengthens the block to ASize, keeping its bytes (the new ones are undefined). A mapped block grows where its
    // pages lie: the system moves them, nothing is copied or left behind. A heap block is copied and the old one
    // zeroed before it is freed.
    void Grow(size_t ASize);

    // Tests watch what the blocks hold: the bytes of all blocks alive now, and the most they held at once since
    // the last ResetHeldPeak.
    static size_t Held();
    static size_t HeldPeak();
    static void ResetHeldPeak();

private:
    void Swap(TSecretBytes& AOther) noexcept {
        std::swap(FData, AOther.FData);
        std::swap(FSize, AOther.FSize);
        std::swap(FMapped, AOther.FMapped);
    }

    uint8_t* FData = nullptr;
    size_t FSize = 0;
    bool FMapped = false;
};

// Open modes of a file stream.
enum TFileMode : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmCreate = 0xFF00, // create or truncate, read and write
};

class TFileStream : public TStream {
public:
    // Raises EFOpenError when the file cannot be opened or created.
    TFileStream(const QString& fileName, unsigned mode, unsigned permissions = 0644);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;

    const QString& FileName() const { return FFileName; }

private:
    int FHandle = -1;
    QString FFileName;
};
