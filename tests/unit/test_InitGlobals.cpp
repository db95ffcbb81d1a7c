// Start-up paths, the language list and web links.
#include "core/uClasses.h"
#include "core/uLogs.h"
#include "core/uProcs.h"
#include "core/uTypes.h"
#include "platform/IniFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

namespace {

// Makes the parent folders first, so files can go deep below the fake home; the file closes when f
// leaves scope.
void WriteFile(const QString& name, const QByteArray& content) {
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// Globals and environment as a fresh process has them; restored afterwards.
class StartUp : public ::testing::Test {
protected:
    // Holds the fake home and install folders and is deleted with the fixture.
    QTemporaryDir root;
    QString home;
    // Saved so TearDown can restore the real environment; an empty XDG_CONFIG_HOME is restored as
    // unset.
    QByteArray oldHome, oldConfig;

    // HOME points into the temporary folder and XDG_CONFIG_HOME is unset so the user settings path
    // comes from HOME. Reset runs before PrgInstPath is set because it clears that path too, and
    // logging starts last.
    void SetUp() override {
        oldHome = qgetenv("HOME");
        oldConfig = qgetenv("XDG_CONFIG_HOME");
        home = root.filePath(QStringLiteral("home"));
        QDir().mkpath(home);
        qputenv("HOME", home.toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
        Reset();
        PrgInstPath = root.filePath(QStringLiteral("inst")) + QLatin1Char('/');
        QDir().mkpath(PrgInstPath);
        Logs_Initialize();
    }
    // Environment first, then globals, then logging is stopped.
    void TearDown() override {
        qputenv("HOME", oldHome);
        if (oldConfig.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfig);
        Reset();
        Logs_Finalize();
    }
    // Puts the globals back to fresh-start values: empty paths so InitGlobals derives them,
    // English, debug off.
    static void Reset() {
        PrgName = QStringLiteral("Korvane");
        PrgVersion.clear();
        PrgDate.clear();
        PrgInstPath.clear();
        PrgGSetPath.clear();
        PrgUSetPath.clear();
        PrgLogsPath.clear();
        PrgLanguage = QStringLiteral("English");
        Dbg = false;
        bNowToStrWithDate = true;
    }
};

} // namespace

TEST_F(StartUp, PathsFromTheEnvironmentAndCallbacksInOrder) {
    // user-dirs.dirs names the public share relative to $HOME, and the user Settings.ini sets the
    // language.
    WriteFile(home + QStringLiteral("/.config/user-dirs.dirs"),
              "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PUBLICSHARE_DIR=\"$HOME/Shared\"\n");
    WriteFile(home + QStringLiteral("/.config/Korvane/Settings.ini"), "[Settings]\nLanguage=Polski\n");
    QStringList calls;
    // The callbacks record order and what each sees: the first runs before the user path is set,
    // the second gets a non-empty executable path, the third runs after the language was read from
    // the user settings.
    InitGlobals([&] { calls << QStringLiteral("before:") + PrgUSetPath; },
                [&](const QString& exe) { calls << QStringLiteral("after:") + (exe.isEmpty() ? "" : "exe"); },
                [&](TIniFile&) { calls << QStringLiteral("options:") + PrgLanguage; });
    EXPECT_EQ(calls, (QStringList{"before:", "after:exe", "options:Polski"}));
    EXPECT_EQ(PrgGSetPath, home + QStringLiteral("/Shared/Korvane/"));
    EXPECT_EQ(PrgUSetPath, home + QStringLiteral("/.config/Korvane/"));
    EXPECT_TRUE(QDir(PrgGSetPath).exists());
    EXPECT_TRUE(QDir(PrgUSetPath).exists());
    // Without Options.ini the logs folder sits below the install path.
    EXPECT_EQ(PrgLogsPath, PrgInstPath + QStringLiteral("Logs/"));
    EXPECT_FALSE(QDir(PrgLogsPath).exists()) << "the logs folder is made later, by the logging";
    EXPECT_EQ(PrgLanguage, QStringLiteral("Polski"));
    EXPECT_FALSE(Dbg);
    EXPECT_TRUE(bNowToStrWithDate);
    EXPECT_FALSE(PrgDate.isEmpty());
}

// Paths and date set before InitGlobals are kept; the logs path and debug flag come from
// Options.ini in the install folder.
TEST_F(StartUp, PresetPathsAreKeptAndOptionsAreRead) {
    PrgGSetPath = root.filePath(QStringLiteral("g")) + QLatin1Char('/');
    PrgUSetPath = root.filePath(QStringLiteral("u")) + QLatin1Char('/');
    PrgDate = QStringLiteral("given");
    const QString logs = root.filePath(QStringLiteral("custom-logs"));
    WriteFile(PrgInstPath + QStringLiteral("Options.ini"), ("[Options]\nLogsPath=" + logs + "\nDebug=1\n").toUtf8());
    InitGlobals();
    EXPECT_EQ(PrgGSetPath, root.filePath(QStringLiteral("g")) + QLatin1Char('/'));
    EXPECT_EQ(PrgUSetPath, root.filePath(QStringLiteral("u")) + QLatin1Char('/'));
    EXPECT_EQ(PrgDate, QStringLiteral("given"));
    // A trailing slash is added to the configured logs path.
    EXPECT_EQ(PrgLogsPath, logs + QLatin1Char('/'));
    EXPECT_TRUE(Dbg);
    EXPECT_FALSE(bNowToStrWithDate) << "only the first debug line carries the date";
    QStringList lines;
    // With debug on, start-up logs at least six lines, first the version and install path, last
    // the language.
    GetLogs(lines, false);
    ASSERT_GE(lines.size(), 6);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Version: ")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("InstallPath: ") + PrgInstPath));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("Language: English")));
}

// Debug is taken from the user Settings.ini when no Options.ini gives it.
TEST_F(StartUp, DebugFromTheUserSettingsWhenOptionsSayNothing) {
    WriteFile(home + QStringLiteral("/.config/Korvane/Settings.ini"), "[Options]\nDebug=1\n");
    InitGlobals();
    EXPECT_TRUE(Dbg);
}

// Without user-dirs.dirs the shared folder is Public below home.
TEST_F(StartUp, NoPublicShareEntryNeverMeansTheRootFolder) {
    InitGlobals();
    EXPECT_EQ(PrgGSetPath, home + QStringLiteral("/Public/Korvane/"));
    EXPECT_TRUE(QDir(PrgGSetPath).exists());
}

// No folder can be made under /proc, so the logs go below the shared settings path instead.
TEST_F(StartUp, UnwritableLogsFolderFallsBackToAWritableOne) {
    WriteFile(PrgInstPath + QStringLiteral("Options.ini"), "[Options]\nLogsPath=/proc/no-logs-here\n");
    InitGlobals();
    EXPECT_EQ(PrgLogsPath, PrgGSetPath + QStringLiteral("Logs/"));
}

TEST_F(StartUp, LanguageList) {
    QTemporaryDir inst;
    PrgInstPath = inst.path() + QLatin1Char('/');
    QDir().mkpath(PrgInstPath + QStringLiteral("Languages"));
    for (const char* f : {"German.lng", "english.lng", "Polski.lng"})
        QFile::copy(QStringLiteral(KVN_TEST_DATA "/languages/") + QLatin1String(f),
                    PrgInstPath + QStringLiteral("Languages/") + QLatin1String(f));
    // Matching the current language ignores case, so polski selects Polski.
    PrgLanguage = QStringLiteral("polski");
    QStringList names;
    // English comes first; a file whose native name differs from its base name shows as base name
    // plus native name in parentheses.
    const int current = FillLanguageList(names);
    ASSERT_EQ(names.size(), 3);
    EXPECT_EQ(names[0], QStringLiteral("English"));
    EXPECT_TRUE(names.contains(QStringLiteral("German (Deutsch)")));
    EXPECT_TRUE(names.contains(QStringLiteral("Polski"))) << "same native name: the name alone";
    EXPECT_EQ(names.value(current), QStringLiteral("Polski"));
    // An unknown language selects index 0; with no Languages folder the list holds English alone.
    PrgLanguage = QStringLiteral("Klingon");
    EXPECT_EQ(ListLanguages(names), 0);
    PrgInstPath = inst.path() + QStringLiteral("/nothing/");
    EXPECT_EQ(ListLanguages(names), 0);
    EXPECT_EQ(names, QStringList{QStringLiteral("English")});
}

TEST_F(StartUp, LanguageListKeepsBaseNames) {
    // A file name with a blank: the display text alone cannot tell where the base name ends.
    QTemporaryDir inst;
    PrgInstPath = inst.path() + QLatin1Char('/');
    QDir().mkpath(PrgInstPath + QStringLiteral("Languages"));
    QFile::copy(QStringLiteral(KVN_TEST_DATA "/languages/German.lng"),
                PrgInstPath + QStringLiteral("Languages/German.lng"));
    {
        QFile f(PrgInstPath + QStringLiteral("Languages/Brazilian Portuguese.lng"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The native name is UTF-8 and differs from the base name, so the entry is shown with it
        // in parentheses.
        f.write("[Info]\nNativeName=Portugu\xC3\xAAs do Brasil\n");
    }
    PrgLanguage = QStringLiteral("Brazilian Portuguese");
    QStringList names, bases;
    // The optional second list gets each entry's base name, index for index, so callers need not
    // parse the display text.
    const int current = FillLanguageList(names, &bases);
    ASSERT_EQ(names.size(), 3);
    ASSERT_EQ(bases.size(), names.size());
    EXPECT_EQ(bases[0], QStringLiteral("English"));
    for (int i = 0; i < names.size(); ++i)
        EXPECT_TRUE(names[i].startsWith(bases[i])) << names[i].toStdString();
    EXPECT_TRUE(bases.contains(QStringLiteral("German")));
    EXPECT_EQ(names.value(current), QStringLiteral("Brazilian Portuguese (Portugu\u00EAs do Brasil)"));
    EXPECT_EQ(bases.value(current), QStringLiteral("Brazilian Portuguese"));
}

// Full appends version and language after ? or &, depending on whether a query exists; Root keeps
// only scheme and host; InsertPath puts the path before any query.
TEST(Links, Helpers) {
    PrgVersion = QStringLiteral("7.0.1");
    PrgLanguage = QStringLiteral("English");
    EXPECT_EQ(TLinkStrHelper::Full(QStringLiteral("https://k.example/about")),
              QStringLiteral("https://k.example/about?ver=7.0.1&lng=English"));
    EXPECT_EQ(TLinkStrHelper::Full(QStringLiteral("https://k.example/?a=1")),
              QStringLiteral("https://k.example/?a=1&ver=7.0.1&lng=English"));
    EXPECT_EQ(TLinkStrHelper::Root(QStringLiteral("https://k.example/a/b?x")), QStringLiteral("https://k.example"));
    EXPECT_EQ(TLinkStrHelper::Root(QStringLiteral("k.example/a")), QStringLiteral("k.example"));
    EXPECT_EQ(TLinkStrHelper::Root(QStringLiteral("https://k.example")), QStringLiteral("https://k.example"));
    EXPECT_EQ(TLinkStrHelper::Update(QStringLiteral("https://k.example/d")),
              QStringLiteral("https://k.example/d?update"));
    EXPECT_EQ(TLinkStrHelper::InsertPath(QStringLiteral("https://k.example?q=1"), QStringLiteral("/p")),
              QStringLiteral("https://k.example/p?q=1"));
    EXPECT_EQ(TLinkStrHelper::InsertPath(QStringLiteral("https://k.example"), QStringLiteral("/p")),
              QStringLiteral("https://k.example/p"));
    // The version is cleared again so other tests see it empty.
    PrgVersion.clear();
}

TEST(Names, ComputerNameIsKept) {
    EXPECT_FALSE(ComputerName().isEmpty());
    // Repeated calls give the same name as ReadComputerName.
    EXPECT_EQ(ComputerName(), ReadComputerName());
    EXPECT_TRUE(ReadUserName().isEmpty());
}

TEST_F(StartUp, WithoutHomeTheUserFolderComesFromThePasswordDatabase) {
    // The expected folder is the password database entry with trailing slashes removed; the root
    // itself becomes empty.
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    QString fromDatabase = QFile::decodeName(pw->pw_dir);
    while (fromDatabase.size() > 1 && fromDatabase.endsWith(QLatin1Char('/')))
        fromDatabase.chop(1);
    if (fromDatabase == QStringLiteral("/")) fromDatabase.clear();
    // Unset and empty HOME both fall back to the database, a HOME of / gives an empty result, and
    // doubled trailing slashes are removed.
    qunsetenv("HOME");
    EXPECT_EQ(UserHomeFolder(), fromDatabase);
    qputenv("HOME", "");
    EXPECT_EQ(UserHomeFolder(), fromDatabase);
    qputenv("HOME", "/");
    EXPECT_EQ(UserHomeFolder(), QString()) << "never the file-system root";
    qputenv("HOME", (home + QStringLiteral("//")).toUtf8());
    EXPECT_EQ(UserHomeFolder(), home);

    // HOME naming the root and no share: both folders are private ones of this user, none below the root.
    qputenv("HOME", "/");
    InitGlobals();
    // Both settings folders land below a per-user folder in the system temporary folder.
    for (const QString& path : {PrgUSetPath, PrgGSetPath}) {
        EXPECT_TRUE(path.startsWith(QDir::tempPath() + QStringLiteral("/.config-"))) << path.toStdString();
        EXPECT_TRUE(QDir(path).exists());
    }
    // That temporary user folder lies outside root and outlives the fixture, so it is removed
    // here.
    if (PrgUSetPath.endsWith(QStringLiteral("/Korvane/"))) QDir(PrgUSetPath).removeRecursively();
}
