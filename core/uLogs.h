#pragma once
// Log entries with categories: formatted, filtered and kept in a cache (or a list, or a file).

#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>

enum TLogType {
    lgInfo,
    lgError,
    lgGeneral,
    lgClient,
    lgServer,
    lgRecords,
    lgAccess,
    lgDB,
    lgAD,
    lgService,
    lgPrn,
    lgTransp,
    lgCmd,
    lgNoCache,
    lgNoTime,
    lgMulti,
    lgStart,
    lgEnd,
};

// A set of TLogType in 32 bits, member n at bit 2^n.
class TLogTypes {
public:
    constexpr TLogTypes() = default;
    constexpr TLogTypes(std::initializer_list<TLogType> types) {
        for (TLogType t : types)
            FBits |= 1u << t;
    }
    static constexpr TLogTypes FromBits(uint32_t bits) {
        TLogTypes r;
        r.FBits = bits & 0x3FFFFu;
        return r;
    }
    constexpr uint32_t Bits() const { return FBits; }
    constexpr bool IsEnabled(TLogType t) const { return (FBits & (1u << t)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr TLogTypes operator+(TLogTypes o) const { return FromBits(FBits | o.FBits); }
    constexpr TLogTypes operator+(TLogType t) const { return FromBits(FBits | (1u << t)); }
    constexpr TLogTypes operator-(TLogType t) const { return FromBits(FBits & ~(1u << t)); }
    constexpr TLogTypes operator*(TLogTypes o) const { return FromBits(FBits & o.FBits); }
    constexpr bool operator==(const TLogTypes&) const = default;
    // Two-letter codes in ordinal order, joined by ","; lgNoCache has none.
    QString ToStr() const;

private:
    uint32_t FBits = 0;
};

inline constexpr TLogTypes LogsAll{lgInfo, lgGeneral, lgClient, lgServer, lgRecords, lgDB, lgAD, lgService, lgTransp};

// The unit's shared state: explicit calls from the program body, not static construction order.
void Logs_Initialize();
// Stops the writer thread and joins it.
void Logs_Finalize();

void AddLog(const QString& AText, TLogTypes ATypes);
// Configures delivery and starts the writer thread (once per run).
bool Init_Logs(const QString& AFileName, QStringList* AStrings, TLogTypes ATypes, bool AKeepInCache, bool AWriteThrough,
               unsigned ATimeStampMinutes);
bool Init_LogsList(QStringList* AStrings, TLogTypes ATypes, bool AKeepInCache, unsigned ATimeStampMinutes);
void SetLogTypes(TLogTypes ATypes);
TLogTypes GetLogTypes();
// Moves the cached entries to the end of AList and folds runs of quiet-period markers.
bool GetLogs(QStringList& AList, bool ACutTimestamps);
bool HasLogs();

// Shapes of the writer's lines, for readers of the log.
bool IsLogMarkerLine(const QString& ALine);
bool IsLogCutLine(const QString& ALine, int* ACount = nullptr);
