/*
 * Tests for the desktop integration procedures on Linux: writing the program's .desktop entry,
 * installing it and the PNG icons into the user's or the all-users share folder, and uninstalling
 * them. Each DesktopTest runs inside a QTemporaryDir. SetUp points HOME at a folder below it and
 * hands the program folder, program name and all-users share folder to SetDesktopTestPaths, and
 * TearDown clears them with empty strings. The procedures report each action as a line on standard
 * output, so StdoutCapture redirects file descriptor 1 to a temporary file and the tests compare
 * those lines exactly. Quietly throws the lines away for steps whose output is not checked, and
 * ScopedEnv returns HOME and SUDO_USER to their earlier state.
 */
#include "model/uPrgProcs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Readable failure messages (internal linkage: other test files may have their own).
static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Program name given to SetDesktopTestPaths. The literal KVNClient in Entry's Icon line and in the
// expected icon and entry paths must match it, so a change here means changing those too.
const QString Name = QStringLiteral("KVNClient");

// The "<unreadable>" marker makes a missing file compare unequal to every expected content, the
// empty one included.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Truncate makes the file hold exactly these bytes even if it was longer before. An ASSERT in this
// void helper only leaves the helper; it does not end the calling test.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Builds the exact bytes of an expected entry: the fixed header lines, the given Path and Exec
// lines, then the Icon line, each ended by '\n'. For a program folder /t/prog the two lines are
// "Path=/t/prog" and "Exec=/t/prog/KVNClient".
QByteArray Entry(const QString& pathLine, const QString& execLine) {
    return QByteArrayLiteral("[Desktop Entry]\nVersion=1.0\nType=Application\nTerminal=false\nName=Korvane\n"
                             "Comment=Korvane Client\n") +
           pathLine.toUtf8() + '\n' + execLine.toUtf8() + QByteArrayLiteral("\nIcon=KVNClient\n");
}

// Everything written to file descriptor 1 while it lives, as lines.
class StdoutCapture {
public:
    // Flushing first sends text already buffered to the real output instead of the capture. The
    // original descriptor is kept through dup, and fd 1 is only redirected when both the temporary
    // file and the dup succeeded; otherwise Lines finds nothing.
    StdoutCapture() {
        std::fflush(stdout);
        FFile = std::tmpfile();
        FSaved = ::dup(1);
        if (FFile && FSaved >= 0) ::dup2(::fileno(FFile), 1);
    }
    // Restoring here gives stdout back even when an ASSERT ends the test before Lines is called.
    ~StdoutCapture() { Restore(); }
    // Restores fd 1 first, which also flushes pending output into the file, then reads the file
    // from its start. The last '\n' leaves an empty final element, which is dropped, so "a\nb\n"
    // gives {"a", "b"}. Output written after this call is no longer captured.
    QStringList Lines() {
        Restore();
        QByteArray all;
        if (FFile) {
            std::rewind(FFile);
            char buffer[4096];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof(buffer), FFile)) > 0)
                all.append(buffer, static_cast<qsizetype>(got));
        }
        QStringList lines = QString::fromUtf8(all).split(u'\n');
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }

private:
    // FSaved set to -1 makes repeated calls do nothing. The flush pushes the C stdio buffer into
    // the temporary file before fd 1 is switched back.
    void Restore() {
        if (FSaved < 0) return;
        std::fflush(stdout);
        ::dup2(FSaved, 1);
        ::close(FSaved);
        FSaved = -1;
    }
    std::FILE* FFile = nullptr;
    int FSaved = -1;
};

// The progress lines of a step that a test does not look at.
template <class F> bool Quietly(F step) {
    // The capture lives only for the duration of step, so its lines are discarded.
    StdoutCapture capture;
    return step();
}

// Remembers whether the variable was set and its old value, then sets it or, for a null value,
// removes it. The destructor brings back exactly that state, so a variable that was unset before
// is removed again rather than left empty.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray* value) : FName(name), FHad(qEnvironmentVariableIsSet(name)) {
        FOld = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv() {
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }

private:
    // Stored as a pointer and used again in the destructor, so the name must outlive the object;
    // string literals are passed here.
    const char* FName;
    bool FHad;
    QByteArray FOld;
};

// A temporary HOME, program folder and all-users share folder; nothing is written outside the temporary folder.
class DesktopTest : public ::testing::Test {
protected:
    // The ScopedEnv members were built before SetUp runs, so HOME is already recorded and unset,
    // and SetUp then sets it to the temporary home.
    void SetUp() override {
        ASSERT_TRUE(Root.isValid());
        Base = Root.path();
        // The expected texts below take the temporary folder's path as it is.
        ASSERT_FALSE(Base.contains(u' ') || Base.contains(u'\\') || Base.contains(u'%')) << Base.toStdString();
        Home = Base + QStringLiteral("/home");
        System = Base + QStringLiteral("/usr/share/");
        ASSERT_TRUE(QDir().mkpath(Home));
        ASSERT_TRUE(QDir().mkpath(System));
        qputenv("HOME", Home.toUtf8());
        UseProgramFolder(Base + QStringLiteral("/prog"));
    }
    // Runs before the members are destroyed, so the paths are cleared before HOME and SUDO_USER
    // are restored.
    void TearDown() override { SetDesktopTestPaths(QString(), QString(), QString()); }

    // Prog always ends with '/', so Prog + Name + ".desktop" is the entry's path. The call
    // registers the paths again and keeps System.
    void UseProgramFolder(const QString& dir) {
        Prog = dir + u'/';
        ASSERT_TRUE(QDir().mkpath(Prog));
        SetDesktopTestPaths(Prog, Name, System);
    }
    void AddImage(const QString& fileName, const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(Prog + QStringLiteral("images")));
        WriteFile(Prog + QStringLiteral("images/") + fileName, bytes);
    }
    // The user share folder that GetShareDir(true) derives from HOME.
    QString UserShare() const { return Home + QStringLiteral("/.local/share/"); }

    QTemporaryDir Root;
    QString Base, Home, System, Prog;
    // Restored afterwards; SetUp points HOME at the temporary folder.
    ScopedEnv HomeEnv{"HOME", nullptr};
    // A null value removes SUDO_USER for the whole test, so the chown line appears only in tests
    // that set it.
    ScopedEnv SudoEnv{"SUDO_USER", nullptr};
};

// A trailing slash on HOME is not doubled. The all-users folder is whatever SetDesktopTestPaths
// received, and an empty one falls back to /usr/share/.
TEST_F(DesktopTest, ShareDirs) {
    qputenv("HOME", "/home/ann");
    EXPECT_EQ(GetShareDir(true), QStringLiteral("/home/ann/.local/share/"));
    qputenv("HOME", "/home/ann/");
    EXPECT_EQ(GetShareDir(true), QStringLiteral("/home/ann/.local/share/"));
    EXPECT_EQ(GetShareDir(false), System);
    SetDesktopTestPaths(Prog, Name, QString());
    EXPECT_EQ(GetShareDir(false), QStringLiteral("/usr/share/"));
}

// With no folder argument the entry goes into the program folder, and exactly three lines are
// printed.
TEST_F(DesktopTest, EntryContentAndLines) {
    const QString file = Prog + Name + QStringLiteral(".desktop");
    QStringList lines;
    {
        StdoutCapture capture;
        ASSERT_TRUE(CreateDesktopFile());
        lines = capture.Lines();
    }
    const QString path = Base + QStringLiteral("/prog");
    EXPECT_EQ(ReadAll(file), Entry(QStringLiteral("Path=") + path, QStringLiteral("Exec=") + path + u'/' + Name));
    EXPECT_EQ(lines, QStringList({QStringLiteral("Creating a ") + file + QStringLiteral(" file..."),
                                  QStringLiteral("chmod 755 ") + file, QStringLiteral("Done")}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u); // nobody else may change what the entry runs
}

// The old, longer content must vanish completely, and no entry may appear in the program folder.
TEST_F(DesktopTest, EntryInGivenFolderReplacesOldOne) {
    const QString dir = Base + QStringLiteral("/other");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString file = dir + u'/' + Name + QStringLiteral(".desktop");
    WriteFile(file, QByteArrayLiteral("old content that is longer than the new entry ").repeated(20));
    ASSERT_TRUE(Quietly([&] { return CreateDesktopFile(dir); }));
    EXPECT_EQ(ReadAll(file), Entry(QStringLiteral("Path=") + dir, QStringLiteral("Exec=") + dir + u'/' + Name));
    EXPECT_FALSE(QFileInfo::exists(Prog + Name + QStringLiteral(".desktop")));
}

// An existing symbolic link in the entry's place is replaced by a regular file; the file it
// pointed at keeps its content.
TEST_F(DesktopTest, LinkInEntryPlaceIsReplacedNotWrittenThrough) {
    const QString victim = Base + QStringLiteral("/victim");
    WriteFile(victim, "keep");
    const QString file = Prog + Name + QStringLiteral(".desktop");
    ASSERT_TRUE(QFile::link(victim, file));
    ASSERT_TRUE(Quietly([&] { return CreateDesktopFile(); }));
    EXPECT_EQ(ReadAll(victim), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo(file).isSymLink());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(victim).constData(), &st), 0);
    EXPECT_NE(st.st_mode & 0777, 0777u);
}

TEST_F(DesktopTest, UndeletableOldEntryStopsAtOnce) {
    // A non-empty folder in the entry's place cannot be deleted as a file, not even by root.
    const QString file = Prog + Name + QStringLiteral(".desktop");
    ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/inner")));
    // Only the first line appears: there is no chmod and no Done, and the call returns false.
    StdoutCapture capture;
    EXPECT_FALSE(CreateDesktopFile());
    EXPECT_EQ(capture.Lines(), QStringList{QStringLiteral("Creating a ") + file + QStringLiteral(" file...")});
}

// The Exec line keeps the program one argument and no field code, whatever the folder's name holds.
TEST_F(DesktopTest, ExecQuotingOfFolderNames) {
    // Path keeps the folder name as it is except that a backslash is doubled. Exec is quoted when
    // the name has a blank, quote, dollar, backtick or backslash, and inside the quotes each of
    // these gets two backslashes. A percent sign is doubled without quoting.
    struct Case {
        const char* Folder;
        const char* PathValue; // after the base folder
        const char* ExecValue; // "@" stands for the base folder
    };
    // In these C++ literals every backslash is itself escaped, so "\\\\\"" in the source is two
    // backslashes and a quote in the file. For example "it's" gives Exec="@/it's/KVNClient" with
    // the quotes.
    const Case cases[] = {
        {"plain-dir", "/plain-dir", "@/plain-dir/KVNClient"},
        {"my programs", "/my programs", "\"@/my programs/KVNClient\""},
        {"it's", "/it's", "\"@/it's/KVNClient\""},
        {"say \"hi\" $HOME `id`", "/say \"hi\" $HOME `id`",
         "\"@/say \\\\\"hi\\\\\" \\\\$HOME \\\\`id\\\\`/KVNClient\""},
        {"100%", "/100%", "@/100%%/KVNClient"},
        {"back\\slash", "/back\\\\slash", "\"@/back\\\\\\\\slash/KVNClient\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Folder);
        const QString dir = Base + u'/' + QString::fromUtf8(c.Folder);
        ASSERT_TRUE(QDir().mkpath(dir));
        ASSERT_TRUE(Quietly([&] { return CreateDesktopFile(dir); }));
        // Base is put in only after decoding and is never escaped, which is why SetUp refuses base
        // paths holding characters that would need escaping.
        const QString exec = QString::fromUtf8(c.ExecValue).replace(u'@', Base);
        EXPECT_EQ(
            ReadAll(dir + u'/' + Name + QStringLiteral(".desktop")),
            Entry(QStringLiteral("Path=") + Base + QString::fromUtf8(c.PathValue), QStringLiteral("Exec=") + exec));
    }
}

// Only the size-named PNG files become icons, each renamed to KVNClient.png under its size folder,
// and notes.txt is ignored. The entry is created in the program folder first and then copied into
// applications.
TEST_F(DesktopTest, InstallForUserCopiesIconsAndEntry) {
    AddImage(QStringLiteral("16x16.png"), "small");
    AddImage(QStringLiteral("48x48.png"), "large");
    AddImage(QStringLiteral("notes.txt"), "not an icon");
    const QString icons = UserShare() + QStringLiteral("icons/hicolor/");
    const QString apps = UserShare() + QStringLiteral("applications");
    const QString entry = Prog + Name + QStringLiteral(".desktop");

    StdoutCapture capture;
    ASSERT_TRUE(InstallDesktop(true));
    const QStringList lines = capture.Lines();

    EXPECT_EQ(ReadAll(icons + QStringLiteral("16x16/apps/KVNClient.png")), QByteArray("small"));
    EXPECT_EQ(ReadAll(icons + QStringLiteral("48x48/apps/KVNClient.png")), QByteArray("large"));
    // entryList sorts by name, so the size folders are compared in that order.
    EXPECT_EQ(QDir(icons).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("16x16"), QStringLiteral("48x48")}));
    EXPECT_TRUE(QFileInfo(apps).isDir());
    EXPECT_EQ(ReadAll(apps + QStringLiteral("/KVNClient.desktop")), ReadAll(entry));
    EXPECT_TRUE(ReadAll(entry).startsWith("[Desktop Entry]\n"));

    const QStringList expected = {
        QStringLiteral("Copying images to ") + icons + QStringLiteral("..."),
        QStringLiteral("mkdir -p ") + icons + QStringLiteral("16x16/apps/"),
        QStringLiteral("cp ") + Prog + QStringLiteral("images/16x16.png ") + icons +
            QStringLiteral("16x16/apps/KVNClient.png"),
        QStringLiteral("mkdir -p ") + icons + QStringLiteral("48x48/apps/"),
        QStringLiteral("cp ") + Prog + QStringLiteral("images/48x48.png ") + icons +
            QStringLiteral("48x48/apps/KVNClient.png"),
        QStringLiteral("Creating a ") + entry + QStringLiteral(" file..."),
        QStringLiteral("chmod 755 ") + entry,
        QStringLiteral("Done"),
        QStringLiteral("Copying KVNClient.desktop to ") + apps + QStringLiteral("..."),
        QStringLiteral("cp ") + entry + u' ' + apps,
        QStringLiteral("Done"),
    };
    EXPECT_EQ(lines, expected);
}

// A second install copies over the icon already in place.
TEST_F(DesktopTest, InstallTwiceOverwritesIcons) {
    AddImage(QStringLiteral("48x48.png"), "first");
    ASSERT_TRUE(Quietly([&] { return InstallDesktop(true); }));
    AddImage(QStringLiteral("48x48.png"), "2nd");
    ASSERT_TRUE(Quietly([&] { return InstallDesktop(true); }));
    EXPECT_EQ(ReadAll(UserShare() + QStringLiteral("icons/hicolor/48x48/apps/KVNClient.png")), QByteArray("2nd"));
}

// With no images folder only one line comes before entry creation.
TEST_F(DesktopTest, InstallWithoutImagesStillInstallsEntry) {
    StdoutCapture capture;
    ASSERT_TRUE(InstallDesktop(true));
    const QStringList lines = capture.Lines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Creating a "))) << lines[1].toStdString();
}

// false selects the all-users share folder, and the user's share folder is never created.
TEST_F(DesktopTest, InstallForAllUsers) {
    AddImage(QStringLiteral("48x48.png"), "icon");
    ASSERT_TRUE(Quietly([&] { return InstallDesktop(false); }));
    EXPECT_EQ(ReadAll(System + QStringLiteral("icons/hicolor/48x48/apps/KVNClient.png")), QByteArray("icon"));
    EXPECT_TRUE(QFileInfo::exists(System + QStringLiteral("applications/KVNClient.desktop")));
    EXPECT_FALSE(QFileInfo::exists(UserShare()));
}

// A regular file where the share folder should be makes both copy steps fail. Each step prints an
// error and the install carries on, so the entry is still created. Only the applications step
// prints Done after its error, and the overall result is false.
TEST_F(DesktopTest, UnwriteableShareReportsAndFails) {
    // A file in the share folder's place: nothing can be created below it.
    const QString blocker = Base + QStringLiteral("/blocker");
    WriteFile(blocker, "x");
    SetDesktopTestPaths(Prog, Name, blocker + u'/');
    AddImage(QStringLiteral("48x48.png"), "icon");
    const QString entry = Prog + Name + QStringLiteral(".desktop");

    StdoutCapture capture;
    EXPECT_FALSE(InstallDesktop(false));
    const QStringList expected = {
        QStringLiteral("Copying images to ") + blocker + QStringLiteral("/icons/hicolor/..."),
        QStringLiteral("  Error! Directory is not writeable!"),
        QStringLiteral("Creating a ") + entry + QStringLiteral(" file..."),
        QStringLiteral("chmod 755 ") + entry,
        QStringLiteral("Done"),
        QStringLiteral("Copying KVNClient.desktop to ") + blocker + QStringLiteral("/applications..."),
        QStringLiteral("  Error! Directory is not writeable!"),
        QStringLiteral("Done"),
    };
    EXPECT_EQ(capture.Lines(), expected);
    EXPECT_TRUE(QFileInfo::exists(entry));
}

// Folder names reach no shell: none of these commands may run.
TEST_F(DesktopTest, ShellCharactersInPathsRunNothing) {
    // The folder name holds shell syntax that would create pwned1 to pwned4 if any part of it ran
    // in a shell. The current folder is set to Base so such files would show up there.
    UseProgramFolder(Base + QStringLiteral("/x'; touch pwned1; ' $(touch pwned2) `touch pwned3` \"; touch pwned4"));
    AddImage(QStringLiteral("48x48.png"), "icon");
    const QString savedCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Base));
    {
        StdoutCapture capture;
        EXPECT_TRUE(InstallDesktop(true));
        EXPECT_TRUE(UninstallDesktop(true));
    }
    // The current folder is put back before the checks, so later tests do not start in the
    // temporary folder.
    QDir::setCurrent(savedCwd);
    EXPECT_TRUE(QDir(Base).entryList({QStringLiteral("pwned*")}).isEmpty());
    // Uninstalling leaves the source image in the program folder alone.
    EXPECT_EQ(ReadAll(Prog + QStringLiteral("images/48x48.png")), QByteArray("icon"));
}

// A link already at the icon's target does not make the install fail, and its target keeps its
// content.
TEST_F(DesktopTest, LinkInIconPlaceIsNotWrittenThrough) {
    AddImage(QStringLiteral("48x48.png"), "icon");
    const QString victim = Base + QStringLiteral("/victim");
    WriteFile(victim, "keep");
    const QString appsDir = UserShare() + QStringLiteral("icons/hicolor/48x48/apps/");
    ASSERT_TRUE(QDir().mkpath(appsDir));
    ASSERT_TRUE(QFile::link(victim, appsDir + QStringLiteral("KVNClient.png")));
    StdoutCapture capture;
    EXPECT_TRUE(InstallDesktop(true));
    EXPECT_EQ(ReadAll(victim), QByteArray("keep"));
}

// Only files named KVNClient are removed: first the entry in applications, then each icon in size
// order. Other files in the same folders, and the entry and images in the program folder, stay.
TEST_F(DesktopTest, UninstallRemovesOnlyWhatWasInstalled) {
    AddImage(QStringLiteral("16x16.png"), "small");
    AddImage(QStringLiteral("48x48.png"), "large");
    ASSERT_TRUE(Quietly([&] { return InstallDesktop(true); }));
    const QString icons = UserShare() + QStringLiteral("icons/hicolor/");
    const QString apps = UserShare() + QStringLiteral("applications");
    WriteFile(icons + QStringLiteral("48x48/apps/other.png"), "other");
    WriteFile(apps + QStringLiteral("/other.desktop"), "other");

    StdoutCapture capture;
    ASSERT_TRUE(UninstallDesktop(true));
    const QStringList expected = {
        QStringLiteral("Uninstalling for ") + apps + QStringLiteral("..."),
        QStringLiteral("rm ") + apps + QStringLiteral("/KVNClient.desktop"),
        QStringLiteral("rm ") + icons + QStringLiteral("16x16/apps/KVNClient.png"),
        QStringLiteral("rm ") + icons + QStringLiteral("48x48/apps/KVNClient.png"),
        QStringLiteral("Done"),
    };
    EXPECT_EQ(capture.Lines(), expected);
    EXPECT_FALSE(QFileInfo::exists(apps + QStringLiteral("/KVNClient.desktop")));
    EXPECT_FALSE(QFileInfo::exists(icons + QStringLiteral("16x16/apps/KVNClient.png")));
    EXPECT_FALSE(QFileInfo::exists(icons + QStringLiteral("48x48/apps/KVNClient.png")));
    EXPECT_TRUE(QFileInfo::exists(icons + QStringLiteral("48x48/apps/other.png")));
    EXPECT_TRUE(QFileInfo::exists(apps + QStringLiteral("/other.desktop")));
    EXPECT_TRUE(QFileInfo::exists(Prog + QStringLiteral("KVNClient.desktop")));
    EXPECT_TRUE(QFileInfo::exists(Prog + QStringLiteral("images/48x48.png")));
}

// With nothing installed, both calls return true and print only the header and Done.
TEST_F(DesktopTest, UninstallWhenNothingInstalled) {
    StdoutCapture capture;
    EXPECT_TRUE(UninstallDesktop(true));
    EXPECT_TRUE(UninstallDesktop(false));
    const QStringList expected = {
        QStringLiteral("Uninstalling for ") + UserShare() + QStringLiteral("applications..."),
        QStringLiteral("Done"),
        QStringLiteral("Uninstalling for ") + System + QStringLiteral("applications..."),
        QStringLiteral("Done"),
    };
    EXPECT_EQ(capture.Lines(), expected);
}

// For a user unknown to the system the chown line is still printed and the call still succeeds,
// but the file keeps the current user as its owner.
TEST_F(DesktopTest, UnknownSudoUserIsReportedAndChangesNothing) {
    qputenv("SUDO_USER", "no-such-user-kvn");
    const QString file = Prog + Name + QStringLiteral(".desktop");
    StdoutCapture capture;
    ASSERT_TRUE(CreateDesktopFile());
    EXPECT_EQ(capture.Lines(),
              QStringList({QStringLiteral("Creating a ") + file + QStringLiteral(" file..."),
                           QStringLiteral("chmod 755 ") + file,
                           QStringLiteral("chown no-such-user-kvn:no-such-user-kvn ") + file, QStringLiteral("Done")}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getuid());
}

// Run as root through sudo: the entry goes to the invoking user and that user's group of the same name.
TEST_F(DesktopTest, SudoUserOwnsEntry) {
    // Skipped unless the test runs as effective root and both a user and a group named daemon
    // exist, because the group is looked up by the user's name.
    const passwd* pw = ::getpwnam("daemon");
    const group* gr = ::getgrnam("daemon");
    if (::geteuid() != 0 || !pw || !gr) GTEST_SKIP() << "needs root and a user and group named daemon";
    const uid_t uid = pw->pw_uid;
    const gid_t gid = gr->gr_gid;
    qputenv("SUDO_USER", "daemon");
    const QString file = Prog + Name + QStringLiteral(".desktop");
    StdoutCapture capture;
    ASSERT_TRUE(CreateDesktopFile());
    EXPECT_TRUE(capture.Lines().contains(QStringLiteral("chown daemon:daemon ") + file));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_EQ(st.st_mode & 0777, 0755u); // nobody else may change what the entry runs
}

} // namespace
