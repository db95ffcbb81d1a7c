/*
 * Tests the system helpers through their visible effects: launching and argument splitting in
 * TSysFunc, release-file parsing in TOS, folder probing and copying in TFS, the program path, and
 * window, keyboard and mouse queries, both with no display and on a private Xvfb server. Launch
 * tests put a recording script named xdg-open on PATH and read back the NUL-separated arguments it
 * wrote. OS tests point TOS at temporary release files and restore the system path afterwards. X11
 * tests start their own server, set DISPLAY for the test's scope and build windows with raw Xlib
 * calls before asking TSysWin about them.
 */
#include "core/uUtils.Sys.h"

#include "platform/Streams.h"

#include "tests/TestXvfb.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Readable failure messages.
static void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join(QStringLiteral("|")).toStdString() << ']';
}

namespace {

// Sets an environment variable for one scope.
class TEnvScope {
public:
    // Saves the prior value, if any, before overwriting it, so the destructor can put it back. An
    // unset variable is kept as an empty optional, which is different from a variable that is set
    // but empty.
    TEnvScope(const char* name, const QByteArray& value) : FName(name) {
        if (const char* old = std::getenv(name)) FOld = std::string(old);
        setenv(name, value.constData(), 1);
    }
    // Restores the state seen at construction: a variable that was absent is removed again rather
    // than left set to an empty string.
    ~TEnvScope() {
        if (FOld)
            setenv(FName, FOld->c_str(), 1);
        else
            unsetenv(FName);
    }

private:
    // Points at the caller's string, which must outlive the scope; every use here passes a string
    // literal.
    const char* FName;
    // Empty when the variable was not set at construction.
    std::optional<std::string> FOld;
};

// ASSERT_TRUE in a void helper ends only this helper on failure, not the calling test, which then
// goes on with whatever is on disk.
void WriteFile(const QString& fileName, const QByteArray& data) {
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// Yields an empty array when the file cannot be opened, so a missing record compares as no
// arguments.
QByteArray ReadFile(const QString& fileName) {
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Includes hidden entries and sorts by name, so leftover dot-files from a probe would show up in
// the list comparisons.
QStringList Entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace

// ---- TSysFunc

class UtilsSysFuncOpen : public ::testing::Test {
protected:
    // Every test in this fixture needs the recording script in place before it runs.
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        FArgsFile = FDir.filePath("args");
        // Records each argument NUL-terminated, so that a split argument shows; the record appears whole (renamed
        // into place), since the opener runs detached.
        WriteFile(FDir.filePath("xdg-open"), "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + QFile::encodeName(FArgsFile) +
                                                 ".tmp' && /bin/mv '" + QFile::encodeName(FArgsFile) + ".tmp' '" +
                                                 QFile::encodeName(FArgsFile) + "'\n");
        // Mode 0755 makes the script executable, which it must be to be found through PATH and
        // started.
        ASSERT_EQ(::chmod(QFile::encodeName(FDir.filePath("xdg-open")).constData(), 0755), 0);
    }

    // The arguments of the last start, waiting up to 5 s for it.
    QList<QByteArray> RecordedArgs() {
        // Polls every 10 ms, up to 500 times, because the opener runs detached and its record may
        // land after Open has returned.
        for (int i = 0; i < 500 && !QFile::exists(FArgsFile); ++i)
            ::usleep(10000);
        QByteArray data = ReadFile(FArgsFile);
        // printf with '%s\0' ends each argument with a NUL, so splitting leaves one trailing empty
        // piece. For example, "a\0b\0" splits to a, b and "", and only that last one is dropped;
        // an empty argument in the middle stays.
        QList<QByteArray> args = data.split('\0');
        if (!args.isEmpty() && args.back().isEmpty()) args.removeLast();
        return args;
    }

    // Removed with its content when the fixture ends, taking the script and the record with it.
    QTemporaryDir FDir;
    // The script writes args.tmp and renames it to this name, so the file's existence means the
    // record is complete.
    QString FArgsFile;
};

TEST_F(UtilsSysFuncOpen, HandsTheWholeTextAsOneArgument) {
    // PATH holds only the fixture folder, so the only opener that can be found is the recording
    // script.
    TEnvScope path("PATH", QFile::encodeName(FDir.path()));
    // Each case holds characters a shell would split, expand or run, plus non-ASCII text, so the
    // check shows the address reaches the opener unchanged as UTF-8 bytes.
    const QString cases[] = {
        QStringLiteral("https://example.com/search?q=a b&lang=en; rm -rf x"),
        QStringLiteral("/tmp/a folder/it's \"quoted\" $HOME `id`"),
        QStringLiteral("/tmp/Grüße/файл.txt"),
    };
    for (const QString& address : cases) {
        // Removing the old record makes RecordedArgs wait for this case's run instead of reading
        // the previous one.
        QFile::remove(FArgsFile);
        EXPECT_TRUE(TSysFunc::Open(address));
        QList<QByteArray> args = RecordedArgs();
        ASSERT_EQ(args.size(), 1) << address.toStdString();
        EXPECT_EQ(args[0], address.toUtf8());
    }
}

TEST_F(UtilsSysFuncOpen, EmailAndSearchGoThroughTheOpener) {
    TEnvScope path("PATH", QFile::encodeName(FDir.path()));
    // The address is expected to reach the opener with a mailto: prefix.
    EXPECT_TRUE(TSysFunc::OpenEmail("someone@example.com"));
    ASSERT_EQ(RecordedArgs().size(), 1);
    // RecordedArgs is called a second time here; it returns at once because the record already
    // exists.
    EXPECT_EQ(RecordedArgs()[0], "mailto:someone@example.com");

    QFile::remove(FArgsFile);
    // The expected ending shows the query is percent-encoded: & becomes %26 and the blank becomes
    // %20, so neither can split the search address.
    EXPECT_TRUE(TSysFunc::SearchOnline("a&b c"));
    ASSERT_EQ(RecordedArgs().size(), 1);
    // The query must stay one query parameter.
    EXPECT_TRUE(RecordedArgs()[0].endsWith("a%26b%20c")) << RecordedArgs()[0].toStdString();
}

TEST_F(UtilsSysFuncOpen, MissingOpenerIsFalse) {
    QTemporaryDir empty;
    // PATH points at an empty folder, so no opener can be found and Open must report false.
    TEnvScope path("PATH", QFile::encodeName(empty.path()));
    EXPECT_FALSE(TSysFunc::Open("https://example.com"));
}

TEST_F(UtilsSysFuncOpen, NeverWaitsForTheViewer) {
    // An opener whose viewer stays in the foreground while "hold" exists (30 s at most): Open returns while it
    // still runs, and the viewer ends with the test. It writes nothing to the test's output.
    const QString started = FDir.filePath("started");
    const QString hold = FDir.filePath("hold");
    WriteFile(hold, "");
    // The script silences its output, marks that it started, then loops while hold exists for up
    // to 600 rounds of 0.05 s (30 s), and only afterwards writes the record. The record's presence
    // therefore means the viewer has ended.
    WriteFile(FDir.filePath("xdg-open"), "#!/bin/sh\nexec > /dev/null 2>&1\n: > '" + QFile::encodeName(started) +
                                             "'\ni=0\nwhile [ -e '" + QFile::encodeName(hold) +
                                             "' ] && [ $i -lt 600 ]; do /bin/sleep 0.05; i=$((i + 1)); done\n: > '" +
                                             QFile::encodeName(FArgsFile) + "'\n");
    TEnvScope path("PATH", QFile::encodeName(FDir.path()));
    EXPECT_TRUE(TSysFunc::Open("/tmp"));
    // Checked right after Open returns; the record could only exist already if Open had waited for
    // the script's loop.
    EXPECT_FALSE(QFile::exists(FArgsFile)) << "Open came back before the viewer ended";
    // Up to 3000 polls of 10 ms (30 s) for the detached script to begin.
    for (int i = 0; i < 3000 && !QFile::exists(started); ++i)
        ::usleep(10000);
    EXPECT_TRUE(QFile::exists(started));
    EXPECT_FALSE(QFile::exists(FArgsFile));
    // Let go: the viewer ends.
    QFile::remove(hold);
    // Once hold is removed, the loop notices within one 0.05 s round and writes the record.
    for (int i = 0; i < 3000 && !QFile::exists(FArgsFile); ++i)
        ::usleep(10000);
    EXPECT_TRUE(QFile::exists(FArgsFile)) << "the viewer ran until it was let go";
}

// Start is given the script by its full path, so no PATH change is needed.
TEST_F(UtilsSysFuncOpen, StartPassesAnArgumentVector) {
    const QByteArray program = QFile::encodeName(FDir.filePath("xdg-open"));
    // Nothing in an argument reaches a shell.
    const QStringList args = {"one two", "'; touch x; '", "$(id)", QString()};
    EXPECT_TRUE(TSysFunc::Start(QFile::decodeName(program), args));
    const QList<QByteArray> recorded = RecordedArgs();
    ASSERT_EQ(recorded.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(recorded[i], args[i].toUtf8());
    // Had any argument reached a shell, the "touch x" piece would have created x in the working
    // folder.
    EXPECT_FALSE(QFile::exists(QDir::current().filePath("x")));
    // Start returns false both for a program that does not exist and for an empty program name.
    EXPECT_FALSE(TSysFunc::Start(FDir.filePath("no-such-program")));
    EXPECT_FALSE(TSysFunc::Start(QString()));
}

TEST(UtilsSysFuncSplitArgs, GroupsLikeAShellAndInterpretsNothingElse) {
    struct TCase {
        const char* line;
        QStringList args;
    };
    const TCase cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"-p 2222  -v", {"-p", "2222", "-v"}},
        {"'a b' \"c d\"", {"a b", "c d"}},
        {"a'b c'd", {"ab cd"}},
        {"'' \"\"", {"", ""}},
        {"'it\\'s'", {"it\\s"}},
        {"\"say \\\"hi\\\" \\\\ \\$x \\n\"", {"say \"hi\" \\ $x \\n"}},
        {"a\\ b c\\'d", {"a b", "c'd"}},
        {"$HOME ~/.ssh/id *.txt a;b a|b $(id) `id`", {"$HOME", "~/.ssh/id", "*.txt", "a;b", "a|b", "$(id)", "`id`"}},
        {"{PASSWORD} -l{LOGIN}", {"{PASSWORD}", "-l{LOGIN}"}},
        {"'open to the end", {"open to the end"}},
        {"\"open \\\"too", {"open \"too"}},
        {"end\\", {"end\\"}},
        {"one\\\ntwo", {"onetwo"}},
        {"Grüße 'файл x'", {"Grüße", "файл x"}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TSysFunc::SplitArgs(QString::fromUtf8(c.line)), c.args) << c.line;
}

TEST(UtilsSysFuncRun, JoinsParamsWithOneBlankAndIgnoresExitStatus) {
    QTemporaryDir dir;
    const QString target = dir.filePath("made by run");
    // Run joins the command and its parameters with one blank and hands the result to a shell; the
    // single quotes keep the blank-containing target together as one word.
    EXPECT_TRUE(TSysFunc::Run("touch", "'" + target + "'"));
    EXPECT_TRUE(QFile::exists(target));
    // Exit status 3 still gives true, whether the status is in the command or in the parameters.
    EXPECT_TRUE(TSysFunc::Run("exit 3"));
    EXPECT_TRUE(TSysFunc::Run("exit", "3"));
}

TEST(UtilsSysFuncRunCommand, Output) {
    struct TCase {
        const char* command;
        bool firstLine;
        QString expected;
    };
    // With firstLine set, the text stops before the first \n or \r, so "dos\r\nline" gives "dos"
    // and output starting with a newline gives "". Without it, the full output is kept, including
    // a trailing newline. Each byte becomes one Latin-1 character, so the UTF-8 pair C3 BC comes
    // back as two characters.
    const TCase cases[] = {
        {"printf 'one\\ntwo\\n'", true, "one"},
        {"printf 'one\\ntwo\\n'", false, "one\ntwo\n"},
        {"printf 'one\\ntwo'", false, "one\ntwo"},
        {"true", true, ""},
        {"true", false, ""},
        {"printf '\\n\\nthird'", true, ""},
        {"printf 'dos\\r\\nline'", true, "dos"},
        {"printf 'no break'", true, "no break"},
        // Bytes are taken one by one, not decoded as UTF-8.
        {"printf '\\303\\274'", false, QString::fromLatin1("\xC3\xBC")},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TSysFunc::RunCommand(c.command, c.firstLine), c.expected) << c.command;
}

TEST(UtilsSysFuncRunCommand, LinesLongerThanOnePieceStayWhole) {
    // The test expects a 1500-byte line to span more than one read piece; the checks show the
    // pieces are joined and firstLine returns the whole long line, not just its first piece.
    const QString result = TSysFunc::RunCommand("head -c 1500 /dev/zero | tr '\\0' x; printf '\\nend\\n'", false);
    EXPECT_EQ(result, QString(1500, QLatin1Char('x')) + "\nend\n");
    EXPECT_EQ(TSysFunc::RunCommand("head -c 1500 /dev/zero | tr '\\0' x; printf '\\nend\\n'", true),
              QString(1500, QLatin1Char('x')));
    // The time-out form reads the same.
    EXPECT_EQ(TSysFunc::RunCommand("printf 'a\\nb\\n'", 10u, "/nonexistent"), "a\nb\n");
}

// ---- TOS

class UtilsSysOS : public ::testing::Test {
protected:
    // TOS keeps what it has read, so each test ends by pointing it back at /etc/os-release for the
    // tests that follow.
    void TearDown() override { TOS::SetReleaseFile("/etc/os-release"); }
    QTemporaryDir FDir;
};

TEST_F(UtilsSysOS, ReleaseFile) {
    struct TCase {
        QByteArray content;
        QString name;
        QString version;
        int major;
        int minor;
        bool ubuntu;
        bool centos;
    };
    // Values may be quoted and lines may end in \r. ID_LIKE does not count as ID, ID may appear
    // after other keys, and Name keeps its letter case while IsUbuntu ignores case. Version parts
    // come from the dots: "22.04" gives 22 and 4, ".5" gives 0 and 5, and "8.10.1" gives 8 and 0.
    // A version with no number, such as "rolling", gives zeros.
    const TCase cases[] = {
        {"NAME=\"Ubuntu\"\nID=ubuntu\nVERSION_ID=\"22.04\"\n", "ubuntu", "22.04", 22, 4, true, false},
        {"ID=\"centos\"\nVERSION_ID=\"9\"\n", "centos", "9", 9, 0, false, true},
        {"ID=Ubuntu\nVERSION_ID=8.10.1\n", "Ubuntu", "8.10.1", 8, 0, true, false},
        {"ID=debian\r\nVERSION_ID=\"12\"\r\n", "debian", "12", 12, 0, false, false},
        {"# comment\nID_LIKE=rhel\nVERSION_ID=rolling\nID=arch\n", "arch", "rolling", 0, 0, false, false},
        {"ID=x\nVERSION_ID=.5\n", "x", ".5", 0, 5, false, false},
        {"", "", "", 0, 0, false, false},
    };
    int n = 0;
    for (const TCase& c : cases) {
        const QString file = FDir.filePath(QString::number(++n));
        WriteFile(file, c.content);
        // Pointing TOS at a new file makes it read afresh, so each case sees its own content.
        TOS::SetReleaseFile(file);
        SCOPED_TRACE(c.content.toStdString());
        EXPECT_EQ(TOS::Name(), c.name);
        EXPECT_EQ(TOS::Version(), c.version);
        EXPECT_EQ(TOS::VersionMajor(), c.major);
        EXPECT_EQ(TOS::VersionMinor(), c.minor);
        EXPECT_EQ(TOS::IsUbuntu(), c.ubuntu);
        EXPECT_EQ(TOS::IsCentOS(), c.centos);
    }
}

TEST_F(UtilsSysOS, MissingFileLeavesEverythingEmpty) {
    // A missing file gives an empty name and version and zero numbers, while IsLinux stays true
    // and the other platform checks stay false.
    TOS::SetReleaseFile(FDir.filePath("none"));
    EXPECT_EQ(TOS::Name(), "");
    EXPECT_EQ(TOS::Version(), "");
    EXPECT_EQ(TOS::VersionMajor(), 0);
    EXPECT_EQ(TOS::VersionMinor(), 0);
    EXPECT_TRUE(TOS::IsLinux());
    EXPECT_FALSE(TOS::IsWindows());
    EXPECT_FALSE(TOS::IsMac());
}

TEST_F(UtilsSysOS, ReadOnceThenKept) {
    const QString file = FDir.filePath("os-release");
    WriteFile(file, "ID=ubuntu\nVERSION_ID=\"20.10\"\n");
    TOS::SetReleaseFile(file);
    EXPECT_EQ(TOS::VersionMinor(), 10);
    // The file is rewritten after the first query, yet the answers still come from the first read;
    // TOS reads the file once per SetReleaseFile.
    WriteFile(file, "ID=centos\nVERSION_ID=\"7\"\n");
    EXPECT_EQ(TOS::Name(), "ubuntu");
    EXPECT_EQ(TOS::VersionMajor(), 20);
}

// ---- TFS

TEST(UtilsSysFS, WriteableProbeLeavesNothingBehind) {
    QTemporaryDir dir;
    // Missing folders, several levels deep: created for the probe, then all removed.
    EXPECT_TRUE(TFS::IsDirectoryWriteable(dir.filePath("new/deeper/")));
    EXPECT_TRUE(TFS::IsDirectoryWriteable(dir.filePath("new")));
    EXPECT_TRUE(Entries(dir.path()).isEmpty()) << Entries(dir.path()).join(",").toStdString();

    // An existing folder keeps its content; taken numbers are stepped over.
    ASSERT_TRUE(QDir(dir.path()).mkdir("1"));
    WriteFile(dir.filePath("2"), "file");
    // Only "1" and "2" remain after the probe, so whatever entry it created has been removed.
    EXPECT_TRUE(TFS::IsDirectoryWriteable(dir.path()));
    EXPECT_EQ(Entries(dir.path()), QStringList({"1", "2"}));
}

TEST(UtilsSysFS, NotWriteable) {
    QTemporaryDir dir;
    WriteFile(dir.filePath("file"), "x");
    // A path naming a regular file and an empty path both give false.
    EXPECT_FALSE(TFS::IsDirectoryWriteable(dir.filePath("file")));
    EXPECT_FALSE(TFS::IsDirectoryWriteable(""));
    // Nothing can be created under /proc, not even by root.
    EXPECT_FALSE(TFS::IsDirectoryWriteable("/proc/kvn-probe/deeper"));
    // Also shows that the failed probe under /proc left no created level behind.
    EXPECT_FALSE(QFileInfo::exists("/proc/kvn-probe"));

    // Root is not stopped by mode 0555, so the locked-folder checks run only for other users.
    if (::geteuid() != 0) {
        const QString locked = dir.filePath("locked");
        ASSERT_TRUE(QDir(dir.path()).mkdir("locked"));
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
        EXPECT_FALSE(TFS::IsDirectoryWriteable(locked));
        EXPECT_FALSE(TFS::IsDirectoryWriteable(locked + "/sub/deeper"));
        EXPECT_TRUE(Entries(locked).isEmpty());
        ::chmod(QFile::encodeName(locked).constData(), 0755);
    }
    // "locked" is expected only when the non-root branch created it.
    EXPECT_EQ(Entries(dir.path()), QStringList({"file"}) + (::geteuid() != 0 ? QStringList{"locked"} : QStringList{}));
}

TEST(UtilsSysFS, SetWriteAccessOpensToAllWithStickyBit) {
    QTemporaryDir dir;
    const QString sub = dir.filePath("logs");
    ASSERT_TRUE(QDir(dir.path()).mkdir("logs"));
    ASSERT_EQ(::chmod(QFile::encodeName(sub).constData(), 0700), 0);
    // SetWriteAccess turns mode 0700 into 01777: read, write and search for everyone, plus the
    // sticky bit.
    EXPECT_TRUE(TFS::SetWriteAccess(sub));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(sub).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    // A missing folder gives false rather than an exception.
    EXPECT_FALSE(TFS::SetWriteAccess(dir.filePath("missing")));
}

TEST(UtilsSysFS, CopyFile) {
    QTemporaryDir dir;
    const QString from = dir.filePath("from");
    QByteArray content;
    // Each byte is i*7 truncated to char, so the content holds every byte value, NUL and high
    // bytes included, and any text conversion during the copy would show.
    for (int i = 0; i < 200000; ++i)
        content.append(static_cast<char>(i * 7));
    WriteFile(from, content);

    // The copy leaves the source in place and the target byte-for-byte equal to it.
    EXPECT_TRUE(TFS::CopyFile(nullptr, from, dir.filePath("to"), false));
    EXPECT_EQ(ReadFile(dir.filePath("to")), content);
    EXPECT_TRUE(QFile::exists(from));

    // An existing target is never overwritten.
    WriteFile(dir.filePath("kept"), "old");
    // An existing target raises EFOpenError and keeps its old content, even with the last argument
    // true.
    EXPECT_THROW(TFS::CopyFile(nullptr, from, dir.filePath("kept"), true), EFOpenError);
    EXPECT_EQ(ReadFile(dir.filePath("kept")), "old");

    // A missing source also raises EFOpenError, and no target file is created.
    EXPECT_THROW(TFS::CopyFile(nullptr, dir.filePath("missing"), dir.filePath("to2"), false), EFOpenError);
    EXPECT_FALSE(QFile::exists(dir.filePath("to2")));
}

// ---- TSysUtils

TEST(UtilsSysPath, ProgramPathIsTheExecutablesFolder) {
    // The expected value is the running executable's folder with a trailing slash.
    const QString expected = QCoreApplication::applicationDirPath() + "/";
    EXPECT_EQ(TSysUtils::GetProgramPath(), expected);

    // Not the working folder.
    QTemporaryDir dir;
    const QString before = QDir::currentPath();
    // Changing the working folder shows the result does not follow it; the old folder is restored
    // before the checks run.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QString path = TSysUtils::GetProgramPath();
    QDir::setCurrent(before);
    EXPECT_EQ(path, expected);
    EXPECT_TRUE(path.endsWith('/'));
}

// ---- keyboard, mouse and windows without a display

TEST(UtilsSysWin, NoDisplayGivesEmptyAnswers) {
    // A display name with no server behind it makes every open fail, so each query below must
    // return its empty answer.
    TEnvScope display("DISPLAY", ":kvn-no-such-display");
    TSysWin::TDisplay* d = nullptr;
    EXPECT_FALSE(TSysWin::OpenDisplay(d));
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(TSysWin::GetRoot(), 0u);
    int calls = 0;
    // With no display, Enum never calls the callback and returns 0.
    EXPECT_EQ(TSysWin::Enum([&](TSysWin::TDisplay*, TSysWin::TWindow) { return ++calls, true; }), 0u);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(TSysWin::Find(""), 0u);
    EXPECT_EQ(TSysWin::GetText(TSysWin::TWindow(1)), "");
    EXPECT_EQ(TSysWin::GetActive(), 0u);
    EXPECT_FALSE(TSysWin::Activate(1));
    EXPECT_FALSE(TSysWin::IsVisible(1));
    EXPECT_FALSE(TSysWin::Minimize(TSysWin::TWindow(1)));
    EXPECT_FALSE(TSysWin::SetModal(1, TSysWin::TWindow(2)));
    EXPECT_FALSE(TSysWin::SetModal(TSysWin::TWindow(1)));
    EXPECT_EQ(TSysWin::GetPID(TSysWin::TWindow(1)), 0);
    EXPECT_FALSE(TSysKbd::IsPressed('a'));
    EXPECT_FALSE(TSysMouse::IsButtonsSwapped());
    EXPECT_FALSE(TSysMouse::IsLeftButtonPressed());
    EXPECT_FALSE(TSysMouse::IsRightButtonPressed());
    EXPECT_FALSE(TSysMouse::IsMiddleButtonPressed());
    // The offscreen application has no key held.
    EXPECT_FALSE(TSysKbd::IsCtrlPressed());
    EXPECT_FALSE(TSysKbd::IsPressed(QChar(TSysKbd::KeyShift)));
}

// ---- windows on a real X server

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using kvntest::FindOnPath;
using kvntest::TXvfb;

class UtilsSysWinX11 : public ::testing::Test {
protected:
    // Skips when Xvfb is missing. Otherwise it starts the server, then sets DISPLAY so TSysWin
    // calls without a display argument reach it, then opens the fixture's own connection to build
    // windows.
    void SetUp() override {
        const std::string program = FindOnPath("Xvfb");
        if (program.empty()) GTEST_SKIP() << "Xvfb is not installed";
        FServer.emplace(program);
        ASSERT_FALSE(FServer->Name().empty()) << "Xvfb did not start";
        FEnv.emplace("DISPLAY", QByteArray::fromStdString(FServer->Name()));
        FDisplay = XOpenDisplay(FServer->Name().c_str());
        ASSERT_NE(FDisplay, nullptr);
        FRoot = DefaultRootWindow(FDisplay);
    }
    // Closes the fixture's connection first, then restores DISPLAY, then stops the server.
    void TearDown() override {
        if (FDisplay) XCloseDisplay(FDisplay);
        FEnv.reset();
        FServer.reset();
    }

    Window MakeWindow(Window parent, const char* name) {
        // Creates an unmapped 10×10 window. XSync makes sure it exists on the server before
        // TSysWin asks about it over its own connection.
        Window w = XCreateSimpleWindow(FDisplay, parent, 0, 0, 10, 10, 0, 0, 0);
        if (name) XStoreName(FDisplay, w, name);
        XSync(FDisplay, False);
        return w;
    }

    // Optional so the server and DISPLAY can start in SetUp after the skip check and be stopped in
    // a set order in TearDown.
    std::optional<TXvfb> FServer;
    std::optional<TEnvScope> FEnv;
    // Null until SetUp opens it, so TearDown after a skip closes nothing.
    Display* FDisplay = nullptr;
    Window FRoot = 0;
};

TEST_F(UtilsSysWinX11, EnumWalksDepthFirstAndSkipsSiblingsOnFalse) {
    const Window a = MakeWindow(FRoot, "kvn a");
    const Window a1 = MakeWindow(a, "kvn a1");
    const Window a11 = MakeWindow(a1, "kvn a11");
    const Window a2 = MakeWindow(a, "kvn a2");
    const Window b = MakeWindow(FRoot, "kvn b");
    const std::vector<Window> ours = {a, a1, a11, a2, b};
    // Records only the test's own windows, in visit order, and returns false at stopAt. walk(0)
    // never stops because no window has id 0, and it yields a, a1, a11, a2, b: children are
    // visited before later siblings, in creation order.
    auto walk = [&](Window stopAt) {
        std::vector<Window> seen;
        TSysWin::Enum([&](TSysWin::TDisplay*, TSysWin::TWindow w) {
            if (std::find(ours.begin(), ours.end(), w) != ours.end()) seen.push_back(w);
            return w != stopAt;
        });
        return seen;
    };
    EXPECT_EQ(walk(0), ours);
    // False on a1: its subtree and its sibling a2 go, the walk goes on with b.
    EXPECT_EQ(walk(a1), std::vector<Window>({a, a1, b}));
}

TEST_F(UtilsSysWinX11, FindAndGetText) {
    const Window a = MakeWindow(FRoot, "KVNClient - first");
    const Window a1 = MakeWindow(a, "KVNClient - inner");
    const Window b = MakeWindow(FRoot, nullptr);
    // A UTF-8 title, as toolkits set it.
    char title[] = "Grüße KVNClient";
    char* list[] = {title};
    XTextProperty property{};
    // Encodes the title as a UTF8_STRING property; its value buffer is Xlib-allocated and must be
    // released with XFree.
    ASSERT_EQ(Xutf8TextListToTextProperty(FDisplay, list, 1, XUTF8StringStyle, &property), Success);
    XSetWMName(FDisplay, b, &property);
    XFree(property.value);
    XSync(FDisplay, False);

    EXPECT_EQ(TSysWin::GetText(a), "KVNClient - first");
    // GetText decodes the UTF-8 title. The second argument reuses the fixture's connection instead
    // of opening one.
    EXPECT_EQ(TSysWin::GetText(b, FDisplay), QString::fromUtf8("Grüße KVNClient"));
    EXPECT_EQ(TSysWin::Find("inner"), a1);
    EXPECT_EQ(TSysWin::Find("first", FDisplay), a);
    // The last window met wins.
    EXPECT_EQ(TSysWin::Find("KVNClient"), b);
    EXPECT_EQ(TSysWin::Find("nowhere"), 0u);

    // A window that is gone fails the call, not the process.
    XDestroyWindow(FDisplay, a1);
    XSync(FDisplay, False);
    // Queries on the destroyed window give empty, zero and false answers, and the following call
    // on a live window still works.
    EXPECT_EQ(TSysWin::GetText(a1), "");
    EXPECT_EQ(TSysWin::GetRoot(a1), 0u);
    EXPECT_FALSE(TSysWin::IsVisible(a1, FDisplay));
    EXPECT_EQ(TSysWin::GetText(a, FDisplay), "KVNClient - first");
}

TEST_F(UtilsSysWinX11, PropertiesAndRequests) {
    const Window a = MakeWindow(FRoot, "a");
    const Window b = MakeWindow(FRoot, "b");
    TSysWin::TDisplay* d = nullptr;
    ASSERT_TRUE(TSysWin::OpenDisplay(d));
    // OpenDisplay fills d, and CloseDisplay resets it to null.
    EXPECT_EQ(TSysWin::GetRoot(a, d), FRoot);
    EXPECT_EQ(TSysWin::GetRoot(), FRoot);
    TSysWin::CloseDisplay(d);
    EXPECT_EQ(d, nullptr);

    // No window manager here: no active window, and no state means visible.
    EXPECT_EQ(TSysWin::GetActive(), 0u);
    // Writing the root's _NET_ACTIVE_WINDOW directly makes both GetActive and GetForeground report
    // b.
    XChangeProperty(FDisplay, FRoot, XInternAtom(FDisplay, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&b), 1);
    XSync(FDisplay, False);
    EXPECT_EQ(TSysWin::GetActive(), b);
    EXPECT_EQ(TSysWin::GetForeground(), b);

    EXPECT_TRUE(TSysWin::IsVisible(a));
    // _NET_WM_STATE holds HIDDEN after another atom, so IsVisible has to search the whole list to
    // report false.
    const long states[] = {static_cast<long>(XInternAtom(FDisplay, "_NET_WM_STATE_ABOVE", False)),
                           static_cast<long>(XInternAtom(FDisplay, "_NET_WM_STATE_HIDDEN", False))};
    XChangeProperty(FDisplay, a, XInternAtom(FDisplay, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states), 2);
    XSync(FDisplay, False);
    EXPECT_FALSE(TSysWin::IsVisible(a));

    // Declared long because Xlib passes format-32 property data as an array of long.
    const long pid = 4242;
    XChangeProperty(FDisplay, a, XInternAtom(FDisplay, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSync(FDisplay, False);
    EXPECT_EQ(TSysWin::GetPID(a), 4242);
    // b has no _NET_WM_PID property, which gives 0.
    EXPECT_EQ(TSysWin::GetPID(b), 0);

    // SetModal(b, a) makes a the owner in b's WM_TRANSIENT_FOR hint, which is read back below.
    // Activate and Minimize still return true with no window manager running.
    EXPECT_TRUE(TSysWin::SetModal(b, a));
    Window owner = 0;
    ASSERT_TRUE(XGetTransientForHint(FDisplay, b, &owner));
    EXPECT_EQ(owner, a);
    EXPECT_TRUE(TSysWin::SetModal(b));
    EXPECT_TRUE(TSysWin::Activate(a));
    EXPECT_TRUE(TSysWin::Minimize(a));
}

TEST_F(UtilsSysWinX11, MouseAndKeyboard) {
    EXPECT_FALSE(TSysMouse::IsButtonsSwapped());
    EXPECT_FALSE(TSysMouse::IsLeftButtonPressed());
    EXPECT_FALSE(TSysMouse::IsRightButtonPressed());
    EXPECT_FALSE(TSysMouse::IsMiddleButtonPressed());
    EXPECT_FALSE(TSysKbd::IsPressed('a'));

    // Swapping the first and third entries of the pointer map exchanges the left and right
    // buttons, which IsButtonsSwapped must then report.
    unsigned char map[32] = {};
    const int count = XGetPointerMapping(FDisplay, map, sizeof(map));
    ASSERT_GE(count, 3);
    std::swap(map[0], map[2]);
    ASSERT_EQ(XSetPointerMapping(FDisplay, map, count), MappingSuccess);
    XSync(FDisplay, False);
    EXPECT_TRUE(TSysMouse::IsButtonsSwapped());
}
