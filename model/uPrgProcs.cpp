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

// ---------------------------------------------------------------------------------------------------------------------
// Desktop installation

#include "core/uUtils.Sys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString TestProgramPath;
QString TestProgramName;
QString TestSystemShareDir;

const QString NotWriteable = QStringLiteral("  Error! Directory is not writeable!");

QString ProgramPath() {
    return TestProgramPath.isEmpty() ? TSysUtils::GetProgramPath() : TestProgramPath;
}

QString ProgramName() {
    return TestProgramName.isEmpty() ? QFileInfo(ExecutablePath()).completeBaseName() : TestProgramName;
}

QString DesktopFileName() {
    return ProgramName() + QStringLiteral(".desktop");
}

QString IconThemeDir(bool AUser) {
    return GetShareDir(AUser) + QStringLiteral("icons/hicolor/");
}

QString ApplicationsDir(bool AUser) {
    return GetShareDir(AUser) + QStringLiteral("applications");
}

// The progress line goes straight to standard output: no shell sees the paths it holds.
void Say(const QString& AText) {
    const QByteArray line = AText.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

bool ExistsOrLink(const QString& APath) {
    const QFileInfo info(APath);
    return info.exists() || info.isSymLink();
}

// Like "cp": an existing target is overwritten, a new one gets the source's mode less the umask. A symbolic link in
// the target's place is not followed (the copy may run as root into a user's folder), copying a file onto itself is
// refused, and a target left half written is removed.
bool CopyFileLikeCp(const QString& AFrom, const QString& ATo) {
    const QByteArray from = QFile::encodeName(AFrom);
    const QByteArray to = QFile::encodeName(ATo);
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat source {};
    struct stat target {};
    if (::fstat(in, &source) != 0 || !S_ISREG(source.st_mode) ||
        (::stat(to.constData(), &target) == 0 && target.st_dev == source.st_dev && target.st_ino == source.st_ino)) {
        ::close(in);
        return false;
    }
    const int out =
        ::open(to.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, source.st_mode & 0777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof(buffer));
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < got && ok;) {
            const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno != EINTR) ok = false;
            if (put > 0) done += put;
        }
        if (!ok) break;
    }
    ::close(in);
    if (::close(out) != 0) ok = false;
    if (!ok) ::unlink(to.constData());
    return ok;
}

// String values of a desktop entry: backslash and control characters escaped, a leading blank kept.
QString DesktopString(const QString& AValue) {
    QString result;
    result.reserve(AValue.size());
    for (qsizetype i = 0; i < AValue.size(); ++i) {
        const QChar c = AValue[i];
        if (c == u'\\')
            result += QStringLiteral("\\\\");
        else if (c == u'\n')
            result += QStringLiteral("\\n");
        else if (c == u'\t')
            result += QStringLiteral("\\t");
        else if (c == u'\r')
            result += QStringLiteral("\\r");
        else if (c == u' ' && i == 0)
            result += QStringLiteral("\\s");
        else
            result += c;
    }
    return result;
}

// One argument of an Exec line: in double quotes when it holds a character that the line reserves, with the
// characters that stay special inside the quotes escaped; a "%" doubled so that it is no field code.
QString ExecArgument(const QString& AArg) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    static const QString quotedSpecial = QStringLiteral("\"`$\\");
    bool quote = false;
    for (const QChar c : AArg)
        if (reserved.contains(c)) quote = true;
    QString result;
    if (quote) {
        result += u'"';
        for (const QChar c : AArg) {
            if (quotedSpecial.contains(c)) result += u'\\';
            result += c;
        }
        result += u'"';
    } else {
        result = AArg;
    }
    result.replace(QStringLiteral("%"), QStringLiteral("%%"));
    return result;
}

QString HomeDir() {
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) {
        if (const passwd* pw = ::getpwuid(::getuid())) home = QFile::decodeName(pw->pw_dir);
    }
    while (home.size() > 1 && home.endsWith(u'/'))
        home.chop(1);
    return home == QStringLiteral("/") ? QString() : home;
}

// Lets all users read and start the entry (never write it: its Exec line is run) and, when started through sudo,
// hands it to the invoking user and that user's group
// of the same name. Failures are not reported: the entry is usable without them. The file is reached through a
// descriptor opened without following links, so the change lands on the entry just written and nowhere else.
void SetEntryAccess(const QString& AFile) {
    Say(QStringLiteral("chmod 755 ") + AFile);
    const int fd = ::open(QFile::encodeName(AFile).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0) (void)::fchmod(fd, 0755);

    QString user = qEnvironmentVariable("SUDO_USER");
    const qsizetype lf = user.indexOf(u'\n');
    if (lf >= 0) user.truncate(lf);
    if (!user.isEmpty()) {
        Say(QStringLiteral("chown ") + user + u':' + user + u' ' + AFile);
        const QByteArray name = user.toLocal8Bit();
        const passwd* pw = ::getpwnam(name.constData());
        const uid_t uid = pw ? pw->pw_uid : static_cast<uid_t>(-1);
        const group* gr = ::getgrnam(name.constData());
        // Like "chown user:user": an unknown user or group changes nothing.
        if (fd >= 0 && pw && gr) (void)::fchown(fd, uid, gr->gr_gid);
    }
    if (fd >= 0) ::close(fd);
}

} // namespace

void SetDesktopTestPaths(const QString& AProgramPath, const QString& AProgramName, const QString& ASystemShareDir) {
    TestProgramPath = AProgramPath;
    TestProgramName = AProgramName;
    TestSystemShareDir = ASystemShareDir;
}

QString GetShareDir(bool AUser) {
    if (AUser) return HomeDir() + QStringLiteral("/.local/share/");
    return TestSystemShareDir.isEmpty() ? QStringLiteral("/usr/share/") : TestSystemShareDir;
}

bool CreateDesktopFile(const QString& ADir) {
    QString dir = ADir.isEmpty() ? ProgramPath() : ADir;
    // Exec must name the program by an absolute path.
    if (QDir::isRelativePath(dir)) dir = QDir(dir).absolutePath();
    if (!dir.endsWith(u'/')) dir += u'/';
    const QString name = ProgramName();
    const QString file = dir + name + QStringLiteral(".desktop");

    Say(QStringLiteral("Creating a ") + file + QStringLiteral(" file..."));
    if (ExistsOrLink(file)) QFile::remove(file);
    if (ExistsOrLink(file)) return false;

    QString path = dir;
    if (path.size() > 1) path.chop(1);
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Version=1.0\n"
                                        "Type=Application\n"
                                        "Terminal=false\n"
                                        "Name=Korvane\n"
                                        "Comment=Korvane Client\n") +
                         QStringLiteral("Path=") + DesktopString(path) + u'\n' + QStringLiteral("Exec=") +
                         DesktopString(ExecArgument(dir + name)) + u'\n' + QStringLiteral("Icon=") +
                         DesktopString(name) + u'\n';
    {
        // A new file only: whatever took the old one's place in between is not written through.
        QFile out(file);
        if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const QByteArray bytes = text.toUtf8();
            const bool written = out.write(bytes) == bytes.size();
            out.close();
            // A half-written entry would count as installed.
            if (!written || out.error() != QFileDevice::NoError) QFile::remove(file);
        }
    }

    const bool result = QFileInfo::exists(file);
    if (result) SetEntryAccess(file);
    Say(QStringLiteral("Done"));
    return result;
}

bool InstallDesktop(bool AUser) {
    const QString programPath = ProgramPath();
    const QString name = ProgramName();
    const QString iconDir = IconThemeDir(AUser);
    const QString appsDir = ApplicationsDir(AUser);

    Say(QStringLiteral("Copying images to ") + iconDir + QStringLiteral("..."));
    if (!TFS::IsDirectoryWriteable(iconDir)) {
        Say(NotWriteable);
    } else {
        const QDir images(programPath + QStringLiteral("images"));
        if (images.exists()) {
            const QFileInfoList sources =
                images.entryInfoList({QStringLiteral("*.png")}, QDir::Files | QDir::CaseSensitive, QDir::Name);
            for (const QFileInfo& source : sources) {
                const QString sizeDir = iconDir + source.completeBaseName() + QStringLiteral("/apps/");
                const QString target = sizeDir + name + QStringLiteral(".png");
                Say(QStringLiteral("mkdir -p ") + sizeDir);
                QDir().mkpath(sizeDir);
                Say(QStringLiteral("cp ") + source.filePath() + u' ' + target);
                CopyFileLikeCp(source.filePath(), target);
            }
        }
    }

    CreateDesktopFile(programPath);

    const QString entry = DesktopFileName();
    Say(QStringLiteral("Copying ") + entry + QStringLiteral(" to ") + appsDir + QStringLiteral("..."));
    if (!TFS::IsDirectoryWriteable(appsDir)) {
        Say(NotWriteable);
    } else {
        Say(QStringLiteral("cp ") + programPath + entry + u' ' + appsDir);
        // A fresh account may lack the folder; the entry must land inside it, not in a file of its name.
        QDir().mkpath(appsDir);
        CopyFileLikeCp(programPath + entry, appsDir + u'/' + entry);
    }

    const bool result = QFileInfo::exists(appsDir + u'/' + entry);
    Say(QStringLiteral("Done"));
    return result;
}

bool UninstallDesktop(bool AUser) {
    const QString name = ProgramName();
    const QString iconDir = IconThemeDir(AUser);
    const QString appsDir = ApplicationsDir(AUser);

    Say(QStringLiteral("Uninstalling for ") + appsDir + QStringLiteral("..."));
    const QString entry = appsDir + u'/' + DesktopFileName();
    if (ExistsOrLink(entry)) {
        Say(QStringLiteral("rm ") + entry);
        QFile::remove(entry);
    }
    // Gives a desktop that watches the folder time to notice the entry is gone before its icons go.
    QThread::msleep(250);

    const QFileInfoList sizes = QDir(iconDir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& size : sizes) {
        const QString icon = size.filePath() + QStringLiteral("/apps/") + name + QStringLiteral(".png");
        if (ExistsOrLink(icon)) {
            Say(QStringLiteral("rm ") + icon);
            QFile::remove(icon);
        }
    }

    const bool result = !ExistsOrLink(entry);
    Say(QStringLiteral("Done"));
    return result;
}
