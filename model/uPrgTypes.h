#pragma once
// Globals of the records model shared by the main window, the request engine and the dialogs.

#include "core/uJson.h"
#include "core/uTypes.h"
#include "platform/DateTime.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <vector>

// Server version announced at logon.
inline const QString PrgSvr = QStringLiteral("7.0");
// Default server port offered by the options dialog.
inline constexpr int32_t PrgDefPort = 9906;

// Server port of every request; set from the options.
extern int32_t PrgPort;
// Age in milliseconds after which a tree node's records or child folders are loaded again.
extern int32_t TicksToUpdate;
// Deleted records may be erased, and after how many days; set from the options.
extern bool EraseAllow;
extern int32_t EraseDays;

// The main window is closing: its background thread stops.
extern std::atomic<bool> FAppTerminated;
// The main window's background thread has ended.
extern std::atomic<bool> FAppThreadDone;

// Section names in the settings and language files.
inline const QString IniClient = QStringLiteral("Client");
inline const QString IniConnect = QStringLiteral("Connect");
inline const QString IniImport = QStringLiteral("Import");
inline const QString IniMenu = QStringLiteral("Menu");
inline const QString IniPassword = QStringLiteral("Password");
inline const QString IniRecord = QStringLiteral("Record");
inline const QString IniField = QStringLiteral("Field");
inline const QString IniSearch = QStringLiteral("Search");
inline const QString IniCopy = QStringLiteral("Copy");
inline const QString IniSecurity = QStringLiteral("Security");

// ---------------------------------------------------------------------------------------------------------------------
// Types shared with the server's build and with older versions of the program. The client declares them so that the
// model is complete; nothing in it creates or fills them.

// The bytes of AValue in the system's code page, cut after the last whole character that fits in AMaxBytes.
QByteArray FitShortAnsi(const QString& AValue, int AMaxBytes);

// A length-prefixed 8-bit text of at most N bytes in the system's code page, as the old fixed records keep it.
template <int N> struct TShortAnsiString {
    static_assert(N > 0 && N < 256, "the length is one byte");
    uint8_t Length = 0;
    std::array<char, N> Chars{};

    // Encodes AValue and keeps the longest run of whole characters that fits in N bytes.
    void Assign(const QString& AValue) {
        const QByteArray bytes = FitShortAnsi(AValue, N);
        Length = static_cast<uint8_t>(bytes.size());
        Chars.fill(0);
        std::copy(bytes.begin(), bytes.end(), Chars.begin());
    }
    QString ToString() const {
        return QString::fromLocal8Bit(Chars.data(), std::min<int>(Length, N));
    }
};

using String100 = TShortAnsiString<100>;
using String200 = TShortAnsiString<200>;
using String250 = TShortAnsiString<250>;

// A class that the JSON pack reads and writes by its members' names.
class PTestClass {
public:
    QString C;
    int32_t V = 0;

    // {"C":C,"V":V}
    QString AsJSON() const;
    ISuperObjectExt AsJSONObject() const;
    // Absent members keep their fields; raises ESuperObjectError when AJson is not an object.
    void AssignFromJSON(const QString& AJson);
};

// The JSON forms of the records below were never written: ToJSON gives the empty text and FromJSON reads nothing.
struct TConnectRec {
    QString C, L, D; // computer, login, domain
    uint32_t I = 0;
    TPrgVer V;

    class TConnectClass {
    public:
        QString fC, fL, fD;
        uint32_t fI = 0;
        TPrgVer fV;
    };

    static QString ToJSON(const QString& AComputer, const QString& ALogin, const QString& ADomain, uint32_t AId,
                          const TPrgVer& APrgVer);
    QString ToJSON() const { return QString(); }
    void FromJSON(const QString& /*AJSON*/) {}
};

struct TConnectRes {
    uint32_t I = 0;
    uint32_t R = 0;
    TPrgVer V;

    class TConnectResClass {
    public:
        uint32_t fI = 0;
        uint32_t fR = 0;
        TPrgVer fV;
    };

    // Fills I, R and the program's own version.
    static QString ToJSON(uint32_t AId, uint32_t AResult);
    QString ToJSON() const { return QString(); }
    void FromJSON(const QString& /*AJSON*/) {}
};

struct TPasswordRec {
    QString L, D, P; // login, domain, password

    class TPasswordClass {
    public:
        QString fL, fD, fP;
    };

    static QString ToJSON(const QString& ALogin, const QString& ADomain, const QString& APassword);
    QString ToJSON() const { return QString(); }
    void FromJSON(const QString& /*AJSON*/) {}
};

struct TDateRec {
    TDateTime DT = 0;

    class TDateClass {
    public:
        TDateTime fDT = 0;
    };

    static QString ToJSON(TDateTime ADateTime);
    QString ToJSON() const { return QString(); }
    void FromJSON(const QString& /*AJSON*/) {}
};

struct TGetRecordsParams {
    uint32_t PID = 0; // parent id
    uint32_t F = 0;   // flags

    void Assign(uint32_t AParentId, uint32_t AFlags) {
        PID = AParentId;
        F = AFlags;
    }
    QString ToJSON() const { return QString(); }
    void FromJSON(const QString& /*AJSON*/) {}
};

enum TClientFlag : uint8_t { cfAdmin };

// A set of TClientFlag.
class TClientFlags {
public:
    constexpr TClientFlags() = default;
    constexpr TClientFlags(std::initializer_list<TClientFlag> AFlags) {
        for (TClientFlag f : AFlags)
            FBits |= static_cast<uint8_t>(1u << f);
    }
    constexpr bool Contains(TClientFlag AFlag) const { return (FBits & (1u << AFlag)) != 0; }
    constexpr bool operator==(const TClientFlags&) const = default;

private:
    uint8_t FBits = 0;
};

// A signed-in client as the server lists it.
struct TClient {
    TClientFlags F;
    QString C, V, L, D; // computer, version, login, domain
    uint32_t I = 0;
    TDateTime FT = 0; // first time
    TDateTime LT = 0; // last time
    uint32_t FF = 0;

    // Put before an administrator's name; nothing in the client sets it.
    static inline QString AdminPrefix;

    // 0 domain\login (an administrator's after AdminPrefix + ": "), 1 computer, 2 version, 3 first time,
    // 4 last time, 5 the id; empty for any other index.
    QString GetField(int32_t AIndex) const;
};
using TClientArray = std::vector<TClient>;

struct TClientConnected {
    String250 Login;
    String250 Domain;
    String250 Computer;
    uint32_t LastTime = 0;
    uint32_t ClientId = 0;
};

struct TLockedRec {
    uint32_t Id = 0;
    String250 Login;
    String250 Computer;
};

enum TComparisonMode { cmLess, cmLessOrEqual, cmEqual, cmMoreOrEqual, cmMore, cmNotEqual };

enum TKVNMenuItemType { miConnect, miDisconnect, miOptions, miHelp, miAbout, miExit };

struct TKVNMenuItem {
    QString Text;
    bool Visible = false;
};
// One item per TKVNMenuItemType.
using TKVNMenu = std::array<TKVNMenuItem, 6>;

// The request service of the server's side.
class IMsgService {
public:
    virtual ~IMsgService() = default;
    virtual uint32_t Msg(uint32_t AMsg, const QString& AParams, QString& AResult) = 0;
    virtual QString GetSidName(const QString& ASidStr) = 0;
};
