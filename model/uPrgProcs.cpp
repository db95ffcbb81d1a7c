#include "model/uPrgProcs.h"

#include "core/uHelpers.h"
#include "core/uLogs.h"
#include "core/uTypes.h"

#include <array>

namespace {

struct TLogSwitch {
    const char* Key;
    TLogType Type;
    bool Default;
};

constexpr std::array<TLogSwitch, 8> LogSwitches{{
    {"General", lgGeneral, true},
    {"Server", lgServer, true},
    {"Records", lgRecords, true},
    {"Access", lgAccess, true},
    {"Database", lgDB, true},
    {"ActiveDirectory", lgAD, false},
    {"Service", lgService, false},
    {"Transport", lgTransp, false},
}};

const QString IniLogs = QStringLiteral("Logs");

struct TCommonOption {
    const char* Key;
    bool IsInteger;
    int32_t IntDefault;
    const char* StrDefault;
};

// Written in this order.
constexpr std::array<TCommonOption, 16> CommonOptions{{
    {"OptionsForAll", true, 0, ""},
    {"Custom1", false, 0, "Custom 1"},
    {"Custom2", false, 0, "Custom 2"},
    {"Custom3", false, 0, "Custom 3"},
    {"Custom1Hide", true, 0, ""},
    {"Custom2Hide", true, 0, ""},
    {"Custom3Hide", true, 0, ""},
    {"DefaultComputer", false, 0, ""},
    {"DefaultDomain", false, 0, ""},
    {"DisableSaveLoginInfo", true, 0, ""},
    {"CountdownTime", true, 15, ""},
    {"HideInaccessible", true, 0, ""},
    {"ShowDeleted", true, 0, ""},
    {"AllowErase", true, 0, ""},
    {"AllowEditSecurityAdmin", true, 0, ""},
    {"ExportSecurityLevel", true, 0, ""},
}};

struct TKeyName {
    const char* Name;
    uint16_t Code;
};

// Windows virtual-key codes; 108 (separator) and 123 (F12) have no name.
constexpr std::array<TKeyName, 36> KeyNames{{
    {"PGUP", 33},  {"PGDOWN", 34}, {"END", 35},   {"HOME", 36},  {"LEFT", 37},  {"UP", 38},
    {"RIGHT", 39}, {"DOWN", 40},   {"INS", 45},   {"DEL", 46},   {"NUM0", 96},  {"NUM1", 97},
    {"NUM2", 98},  {"NUM3", 99},   {"NUM4", 100}, {"NUM5", 101}, {"NUM6", 102}, {"NUM7", 103},
    {"NUM8", 104}, {"NUM9", 105},  {"NUM*", 106}, {"NUM+", 107}, {"NUM-", 109}, {"NUM.", 110},
    {"NUM/", 111}, {"F1", 112},    {"F2", 113},   {"F3", 114},   {"F4", 115},   {"F5", 116},
    {"F6", 117},   {"F7", 118},    {"F8", 119},   {"F9", 120},   {"F10", 121},  {"F11", 122},
}};

char16_t AsciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

bool SameAsciiText(const QString& A, const char* B) {
    const qsizetype n = A.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (B[i] == '\0' || AsciiUpper(A[i].unicode()) != AsciiUpper(static_cast<unsigned char>(B[i]))) return false;
    }
    return B[n] == '\0';
}

} // namespace

void InitPrgInfo() {
    PrgName = QStringLiteral("Korvane");
    PrgVersion = QStringLiteral("7.0.0.62");
    PrgDate = QStringLiteral("March 18, 2024");
    PrgWebLink = QStringLiteral("https://korvane.example.com/");
}

void LoadLogOptions(TCustomIniFile& /*AIni*/) {
    TLogTypes types = LogsAll;
    {
        TMemIniFile ini(PrgInstPath + PrgOptIni);
        for (const TLogSwitch& s : LogSwitches)
            if (!ini.ReadBool(IniLogs, QLatin1String(s.Key), s.Default)) types = types - s.Type;
    }
    {
        TMemIniFile ini(PrgUSetPath + PrgSetIni);
        for (const TLogSwitch& s : LogSwitches)
            if (ini.ReadBool(IniLogs, QLatin1String(s.Key), s.Default)) types = types + s.Type;
    }
    SetLogTypes(types);
}

bool SaveCommonOptions(TCustomIniFile& AIni) {
    try {
        TMemIniFile ini(PrgUSetPath + PrgSetIni);
        for (const TCommonOption& o : CommonOptions) {
            const QString key = QLatin1String(o.Key);
            if (o.IsInteger)
                ini.WriteInteger(IniOptions, key, AIni.ReadInteger(IniOptions, key, o.IntDefault));
            else
                ini.WriteString(IniOptions, key, AIni.ReadString(IniOptions, key, QLatin1String(o.StrDefault)));
        }
        ini.UpdateFile();
    } catch (const EIniFileException& e) {
        // Called from the sign-in: an unwritable settings file must not end the program.
        AddLog(QStringLiteral("SaveCommonOptions: ") + QString::fromUtf8(e.what()), {lgError});
        return false;
    }
    return true;
}

QString KeyToName(uint16_t AKey) {
    for (const TKeyName& k : KeyNames)
        if (k.Code == AKey) return QLatin1String(k.Name);
    return QString();
}

uint16_t NameToKey(const QString& AName) {
    for (const TKeyName& k : KeyNames)
        if (SameAsciiText(AName, k.Name)) return k.Code;
    if (AName.size() != 1) return 0;
    const char16_t c = AName[0].unicode();
    if (c < u'!' || c > u'~') return 0;
    // Letters have one key each, the upper-case code; other characters give their own code.
    return AsciiUpper(c);
}
