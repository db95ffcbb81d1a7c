#pragma once
// Program identity and path globals, filled once at start-up.

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

extern QString PrgName;      // display name, set by the identity routine
extern QString PrgVersion;   // version text
extern QString PrgDate;      // build date text
extern QString PrgWebLink;   // product web page (about box)
extern QString PrgCopyright; // maker's notice (about box)
extern QString PrgInstPath;  // install folder, trailing "/"
extern QString PrgGSetPath;  // shared folder; only the fallback place of the logs folder
extern QString PrgUSetPath;  // per-user settings folder, trailing "/"
extern QString PrgLogsPath;  // logs folder, trailing "/"
extern QString PrgLanguage;  // base name of the current ".lng" file
extern QString PrgOptIni;    // all-users options file name, in PrgInstPath
extern QString PrgSetIni;    // per-user settings file name, in PrgUSetPath

// Debug mode: read by the background and log writer threads.
extern std::atomic<bool> Dbg;

// Text of a Boolean in log lines and generated texts: BoolStr[false], BoolStr[true].
extern const QString BoolStr[2];

inline const QString IniAbout = QStringLiteral("About");
inline const QString IniGlobal = QStringLiteral("Global");
inline const QString IniOptions = QStringLiteral("Options");
inline const QString IniSettings = QStringLiteral("Settings");

// Version record: major, minor, release, build.
struct TPrgVer {
    uint8_t V = 0;
    uint8_t M = 0;
    uint8_t R = 0;
    uint16_t B = 0;

    void FromStr(const QString& AVersion);
    QString ToStr() const;
    QString ToStrShort() const;
};

enum class TResolution { Exact, Day, Hour, Min, Sec };

class TIniFile;

using TInitSettingsProc = std::function<void()>;
using TInitAdvSettingsFunc = std::function<void(const QString& AExePath)>;
using TInitLogsProc = std::function<void(TIniFile& AOptions)>;

// Fills the identity and path globals once at start-up, before any window; paths already set are kept.
void InitGlobals(const TInitSettingsProc& ABefore = {}, const TInitAdvSettingsFunc& AAfterPaths = {},
                 const TInitLogsProc& AWithOptions = {});

// The full path of the running executable.
QString ExecutablePath();
// The user's home folder: HOME, else the password database's entry; empty when neither names a folder other
// than the file-system root.
QString UserHomeFolder();
