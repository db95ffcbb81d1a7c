/*
 * Defines the program's identity and path globals and fills them at start-up. InitGlobals works
 * through a fixed order: the caller's first hook, then the install path and build date from the
 * executable, the shared and per-user settings folders, the language, the logs folder and the
 * debug flag. After that come the second hook with the executable path, the debug log lines, the
 * third hook with the options file, and last the per-user language. Paths already set before the
 * call are kept, so the first hook can override any of them. TPrgVer converts between a dotted
 * version text and its four numeric parts.
 */
#include "core/uTypes.h"

#include <QStringList>
#include "core/uClasses.h"
#include "core/uLogs.h"
#include "core/uProcs.h"
#include "core/uUtils.Sys.h"
#include "platform/DateTime.h"
#include "platform/IniFiles.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

QString PrgName;
QString PrgVersion;
QString PrgDate;
QString PrgWebLink = QStringLiteral("https://korvane.example.com/");
QString PrgCopyright = QStringLiteral("Copyright \u00A9 Korvane developers");
QString PrgInstPath;
QString PrgGSetPath;
QString PrgUSetPath;
QString PrgLogsPath;
QString PrgLanguage = QStringLiteral("English");
QString PrgOptIni = QStringLiteral("Options.ini");
QString PrgSetIni = QStringLiteral("Settings.ini");

// Debug mode starts off; InitGlobals only ever switches it on, from either settings file.
std::atomic<bool> Dbg{false};

const QString BoolStr[2] = {QStringLiteral("False"), QStringLiteral("True")};

void TPrgVer::FromStr(const QString& AVersion) {
    const QStringList parts = AVersion.split(QLatin1Char('.'));
    for (int i = 0; i < parts.size() && i < 4; ++i) {
        bool ok = false;
        const qlonglong n = parts[i].trimmed().toLongLong(&ok);
        const uint64_t v = ok ? static_cast<uint64_t>(n) : 0;
        switch (i) {
        case 0:
            V = static_cast<uint8_t>(v);
            break;
        case 1:
            M = static_cast<uint8_t>(v);
            break;
        case 2:
            R = static_cast<uint8_t>(v);
            break;
        default:
            B = static_cast<uint16_t>(v);
            break;
        }
    }
}

QString TPrgVer::ToStr() const {
    QString s = ToStrShort();
    if (R != 0 || B != 0) s += QLatin1Char('.') + QString::number(R);
    if (B != 0) s += QLatin1Char('.') + QString::number(B);
    return s;
}

QString TPrgVer::ToStrShort() const {
    return QString::number(V) + QLatin1Char('.') + QString::number(M);
}

// --- start-up ---

namespace {

// Adds one "/" unless the path already ends in one; the empty path stays empty, so an unset path
// is still seen as unset.
QString WithDelimiter(const QString& path) {
    return path.isEmpty() || path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString HomeFolder() {
    return UserHomeFolder();
}

// XDG_PUBLICSHARE_DIR of user-dirs.dirs, "$HOME" expanded; empty when the file or the entry is missing.
QString PublicShareFolder() {
    // XDG_CONFIG_HOME wins; without it the file is looked for in the home folder's ".config".
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) config = HomeFolder() + QStringLiteral("/.config");
    QFile f(config + QStringLiteral("/user-dirs.dirs"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    const QString key = QStringLiteral("XDG_") + QStringLiteral("PUBLICSHARE") + QStringLiteral("_DIR");
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        // Comment lines are skipped, and the first line whose key matches decides, so a later
        // duplicate entry is ignored.
        if (line.startsWith(QLatin1Char('#'))) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || line.left(eq).trimmed() != key) continue;
        // Quotes are removed and "$HOME" expanded: XDG_PUBLICSHARE_DIR="$HOME/Public" with home
        // /home/u gives /home/u/Public.
        QString value = line.mid(eq + 1).trimmed();
        value.remove(QLatin1Char('"'));
        value.replace(QStringLiteral("$HOME"), HomeFolder());
        return value;
    }
    return {};
}

} // namespace

QString UserHomeFolder() {
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = QFile::decodeName(pw->pw_dir);
    }
    // "/home/u//" becomes "/home/u"; a lone "/" is kept so the test below can recognise it.
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    // The root's folders are no user's.
    return home == QStringLiteral("/") ? QString() : home;
}

QString ExecutablePath() {
    // Empty when the link can't be read.
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

void InitGlobals(const TInitSettingsProc& ABefore, const TInitAdvSettingsFunc& AAfterPaths,
                 const TInitLogsProc& AWithOptions) {
    if (ABefore) ABefore();
    const QString exePath = ExecutablePath();
    const QFileInfo exe(exePath);
    // The build date comes from the executable's modification date, and only when no date was set
    // before.
    if (PrgDate.isEmpty() && exe.exists()) {
        const QDateTime written = exe.lastModified();
        TDateTime stamp;
        if (TryEncodeDate(written.date().year(), written.date().month(), written.date().day(), stamp))
            PrgDate = FormatDateTime(QStringLiteral("mmmm dd, yyyy"), stamp);
    }
    // The install folder defaults to the executable's folder and always ends in "/" afterwards;
    // the options file is read from there.
    if (PrgInstPath.isEmpty()) PrgInstPath = exe.absolutePath();
    PrgInstPath = WithDelimiter(PrgInstPath);

    TIniFile options(PrgInstPath + PrgOptIni);
    // "/<PrgName>/", appended to the shared and the per-user folder.
    const QString s = QLatin1Char('/') + PrgName + QLatin1Char('/');

    if (PrgGSetPath.isEmpty()) {
        QString share = PublicShareFolder();
        // Never a folder directly below the file-system root.
        if (share.isEmpty() && !HomeFolder().isEmpty()) share = HomeFolder() + QStringLiteral("/Public");
        // No share and no home: the per-user folder below serves.
        if (!share.isEmpty()) PrgGSetPath = QDir::cleanPath(share + s) + QLatin1Char('/');
    }

    if (PrgUSetPath.isEmpty()) {
        const QString home = HomeFolder();
        if (!home.isEmpty()) {
            PrgUSetPath = home + QStringLiteral("/.config") + s;
        } else {
            // Without any home folder: a folder of this user's own under the temporary directory, never one
            // that someone else made there.
            const QString own = QDir::tempPath() + QStringLiteral("/.config-") + QString::number(::getuid());
            const QByteArray path = QFile::encodeName(own);
            ::mkdir(path.constData(), 0700);
            struct stat st {};
            // lstat does not follow links, so the folder counts only if it is a real directory
            // owned by this user with no group or other permissions; otherwise PrgUSetPath stays
            // empty. A failing mkdir is not checked because an existing folder passes the same
            // test.
            if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
                (st.st_mode & 077) == 0)
                PrgUSetPath = own + s;
        }
    }
    QDir().mkpath(PrgUSetPath);
    // The shared folder falls back to the per-user folder when neither a share nor a home gave
    // one.
    if (PrgGSetPath.isEmpty()) PrgGSetPath = PrgUSetPath;
    QDir().mkpath(PrgGSetPath);

    // Read here so the debug lines and the hooks see a language; it is read again at the end,
    // after the options hook, with this value as the default.
    PrgLanguage = ReadLanguage();

    PrgLogsPath = options.ReadString(IniOptions, QStringLiteral("LogsPath"), QString());
    if (PrgLogsPath.isEmpty()) PrgLogsPath = PrgInstPath + QStringLiteral("Logs");
    // The configured or install folder is used only if a probe folder can be made in it. The
    // shared folder is tried next, and the per-user folder is taken without a test.
    if (!TFS::IsDirectoryWriteable(PrgLogsPath)) {
        // The fallback is tested too; the per-user folder is ours to write in any case.
        PrgLogsPath = PrgGSetPath + QStringLiteral("Logs");
        if (!TFS::IsDirectoryWriteable(PrgLogsPath)) PrgLogsPath = PrgUSetPath + QStringLiteral("Logs");
    }
    PrgLogsPath = WithDelimiter(PrgLogsPath);

    // Either file can switch debug on; neither switches off a flag that is already set.
    if (!Dbg) Dbg = options.ReadBool(IniOptions, QStringLiteral("Debug"), false);
    if (!Dbg) Dbg = TIni::Read(PrgUSetPath + PrgSetIni, IniOptions, QStringLiteral("Debug"), false);

    if (AAfterPaths) AAfterPaths(exePath);

    if (Dbg) {
        AddLog(QStringLiteral("Version: ") + PrgVersion + QStringLiteral("; Computer: ") + ComputerName() +
                   QStringLiteral("; User: ") + ReadUserName(),
               {lgInfo});
        // Cleared after the version line, so the path lines that follow are stamped without the
        // date.
        bNowToStrWithDate = false;
        AddLog(QStringLiteral("InstallPath: ") + PrgInstPath, {lgInfo});
        AddLog(QStringLiteral("GlobalSettingsPath: ") + PrgGSetPath, {lgInfo});
        AddLog(QStringLiteral("UserSettingsPath: ") + PrgUSetPath, {lgInfo});
        AddLog(QStringLiteral("LogsPath: ") + PrgLogsPath, {lgInfo});
    }

    if (AWithOptions) AWithOptions(options);

    // The per-user file's [Settings] Language has the last word; when it is missing, the value
    // read above stays.
    PrgLanguage = TIni::Read(PrgUSetPath + PrgSetIni, IniSettings, QStringLiteral("Language"), PrgLanguage);
    if (Dbg) AddLog(QStringLiteral("Language: ") + PrgLanguage, {lgInfo});
}
