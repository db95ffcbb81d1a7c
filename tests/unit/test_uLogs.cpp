// Log entry format, filtering, indentation, the cache and the writer thread.
#include "core/uLogs.h"
#include "core/uProcs.h"
#include "core/uTypes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace {

class Logs : public ::testing::Test {
protected:
    // Each test starts from a freshly initialized log state with time-only stamps, so Unstamped
    // can cut a fixed-width prefix; Dbg is switched off.
    void SetUp() override {
        Logs_Initialize();
        bNowToStrWithDate = false;
        Dbg = false;
    }
    // Puts the date flag back to true and clears the logs path, so the tests outside this fixture
    // see those defaults again.
    void TearDown() override {
        Logs_Finalize();
        bNowToStrWithDate = true;
        PrgLogsPath.clear();
    }
    // Drains the cache through GetLogs with its second argument false; EntryFormat relies on each
    // call returning only the entries added since the previous one.
    static QStringList Take() {
        QStringList l;
        GetLogs(l, false);
        return l;
    }
    // Drops the "hh:nn:ss.zzz " stamp after checking its shape.
    static QString Unstamped(const QString& entry) {
        static const QRegularExpression re(QStringLiteral("^\\d{2}:\\d{2}:\\d{2}\\.\\d{3} "));
        EXPECT_TRUE(re.match(entry).hasMatch()) << entry.toStdString();
        // 13 is the width of "hh:nn:ss.zzz" (12 characters) plus the following space.
        return entry.mid(13);
    }
};

} // namespace

TEST(LogTypes, SetBitsAndCodes) {
    EXPECT_EQ(LogsAll.Bits(), 3005u);
    // lgNoCache contributes no code to ToStr; only lgInfo and lgEnd show up, as "In" and "En".
    EXPECT_EQ((TLogTypes{lgInfo, lgNoCache, lgEnd}).ToStr(), QStringLiteral("In,En"));
    // lgEnd occupies bit 17 (1 << 17 = 131072), above every category in LogsAll.
    EXPECT_EQ((TLogTypes{lgEnd}).Bits(), 131072u);
    EXPECT_EQ(LogsAll.ToStr(), QStringLiteral("In,Gn,Cl,Sv,Rc,DB,AD,Sc,Tr"));
    // Neither lgError nor lgCmd is in LogsAll, so both are filtered out until they are enabled
    // explicitly.
    EXPECT_FALSE(LogsAll.IsEnabled(lgError));
    EXPECT_FALSE(LogsAll.IsEnabled(lgCmd));
}

// The prefix comes from the category that is later in ToStr order, not later in the list: Server
// beats Client and Transp beats General. lgError inserts "Error: " after the prefix. lgMulti drops
// a trailing newline and indents continuation lines by the stamp width plus the prefix width, e.g.
// 13 + 9 = 22 spaces after "General: ".
TEST_F(Logs, EntryFormat) {
    struct Case {
        QString text;
        TLogTypes types;
        QString expected; // without the time stamp
    } cases[] = {
        {"plain", {lgInfo}, "plain"},
        {"one prefix", {lgClient, lgServer}, "Server : one prefix"},
        {"last wins", {lgTransp, lgGeneral}, "Transp : last wins"},
        {"failed", {lgServer, lgError}, "Server : Error: failed"},
        {"a\nb", {lgInfo, lgMulti}, "a\n             b"},
        {"a\nb\n", {lgGeneral, lgMulti}, "General: a\n                      b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        AddLog(c.text, c.types);
        const QStringList l = Take();
        ASSERT_EQ(l.size(), 1);
        EXPECT_EQ(Unstamped(l[0]), c.expected);
    }
    // lgNoTime leaves out the stamp, and an empty text still produces one (empty) entry.
    AddLog(QStringLiteral("no stamp"), {lgInfo, lgNoTime});
    EXPECT_EQ(Take(), QStringList{QStringLiteral("no stamp")});
    AddLog(QString(), {lgInfo});
    EXPECT_EQ(Take(), QStringList{QString()});
}

// lgStart raises the depth after the entry is written, and lgEnd lowers it before. Each level adds
// two spaces between the prefix and "Error: ". Trace: depth 1, then "outer" at 2 spaces, "inner"
// at 4, the filtered "dropped" still raises the depth to 3, "deeper" at 6, "back" drops to 2 and
// shows 4 spaces, and three bare lgEnd calls go 1, 0, 0.
TEST_F(Logs, IndentationAndFiltering) {
    AddLog(QString(), {lgStart}); // indentation only
    EXPECT_FALSE(HasLogs());
    AddLog(QStringLiteral("outer"), {lgServer, lgError, lgStart});
    AddLog(QStringLiteral("inner"), {lgServer});
    // lgError on its own is not enabled, whereas "outer" is kept because it also carries the
    // enabled lgServer.
    AddLog(QStringLiteral("dropped"), {lgError, lgStart}); // not enabled, still indents
    AddLog(QStringLiteral("deeper"), {lgInfo});
    AddLog(QStringLiteral("back"), {lgInfo, lgEnd});
    AddLog(QString(), {lgEnd});
    AddLog(QString(), {lgEnd});
    AddLog(QString(), {lgEnd}); // never below zero
    AddLog(QStringLiteral("flat"), {lgInfo});
    const QStringList l = Take();
    ASSERT_EQ(l.size(), 5);
    EXPECT_EQ(Unstamped(l[0]), QStringLiteral("Server :   Error: outer"));
    EXPECT_EQ(Unstamped(l[1]), QStringLiteral("Server :     inner"));
    EXPECT_EQ(Unstamped(l[2]), QStringLiteral("      deeper"));
    EXPECT_EQ(Unstamped(l[3]), QStringLiteral("    back"));
    EXPECT_EQ(Unstamped(l[4]), QStringLiteral("flat"));

    // SetLogTypes replaces the whole filter, so lgInfo is dropped from now on.
    SetLogTypes({lgCmd});
    AddLog(QStringLiteral("x"), {lgInfo});
    EXPECT_FALSE(HasLogs());
    AddLog(QStringLiteral("y"), {lgCmd});
    EXPECT_EQ(Unstamped(Take().value(0)), QStringLiteral("Cmd    : y"));
}

TEST_F(Logs, DateInStampWhenAsked) {
    bNowToStrWithDate = true;
    AddLog(QStringLiteral("dated"), {lgInfo});
    const QString e = Take().value(0);
    EXPECT_TRUE(e.endsWith(QStringLiteral(" dated")));
    // With the date enabled, the stamp is longer than the time-only form.
    EXPECT_GT(e.size(), QStringLiteral("hh:nn:ss.zzz dated").size()) << e.toStdString();
}

// GetLogs with true folds marker runs in the pane. When one new marker arrives after two markers,
// the middle one becomes a cut line; later markers raise its count and replace the tail marker.
// Trace: [X, t1, t2] plus t3 gives [X, t1, "... 1 …", t3], then t4 gives "... 2 …" followed by t4.
TEST_F(Logs, GetLogsFoldsRunsOfMarkers) {
    const QString t1 = QStringLiteral("10:00:00.000 Timestamp");
    const QString t2 = QStringLiteral("10:10:00.000 Timestamp");
    const QString t3 = QStringLiteral("10:20:00.000 Timestamp");
    const QString t4 = QStringLiteral("10:30:00.000 Timestamp");
    QStringList pane{QStringLiteral("12:00:00.000 X"), t1, t2};
    const auto arrive = [&](const QString& line) {
        AddLog(line, {lgInfo, lgNoTime});
        return GetLogs(pane, true);
    };
    EXPECT_TRUE(arrive(t3));
    EXPECT_EQ(pane, (QStringList{"12:00:00.000 X", t1, "... 1 Timestamps cut off ...", t3}));
    arrive(t4);
    EXPECT_EQ(pane, (QStringList{"12:00:00.000 X", t1, "... 2 Timestamps cut off ...", t4}));

    // A day change is never folded away; nor is an ordinary entry that mentions " Timestamp".
    QStringList day{QStringLiteral("A"), t1, QStringLiteral("10:00:00.000 New Day Timestamp")};
    AddLog(t2, {lgInfo, lgNoTime});
    GetLogs(day, true);
    // The "New Day" marker breaks the run, so t2 is appended rather than folded.
    EXPECT_EQ(day.size(), 4);
    QStringList chatter{t1, QStringLiteral("10:05:00.000 Server : Timestamp"), t2};
    AddLog(t3, {lgInfo, lgNoTime});
    GetLogs(chatter, true);
    // "Server : Timestamp" is not a marker line, so there is no run of two markers before t3.
    EXPECT_EQ(chatter.size(), 4);

    // Two entries at once never fold.
    QStringList two{QStringLiteral("X"), t1, t2};
    AddLog(t3, {lgInfo, lgNoTime});
    AddLog(t4, {lgInfo, lgNoTime});
    GetLogs(two, true);
    // Folding only happens when exactly one entry arrives, so t3 and t4 are both appended: 3 + 2 =
    // 5.
    EXPECT_EQ(two.size(), 5);
    QStringList none;
    // GetLogs returns false when the cache holds nothing to hand over.
    EXPECT_FALSE(GetLogs(none, true));
}

// Entries cached before Init_Logs are moved by the writer thread into the file, which begins with
// a UTF-8 byte order mark. The logs folder is created with mode 01777 (open to all, sticky). The
// loop polls for up to 5 s because the write is asynchronous.
TEST_F(Logs, WriterMovesCacheToFile) {
    QTemporaryDir dir;
    PrgLogsPath = dir.filePath(QStringLiteral("logs/"));
    const QString file = PrgLogsPath + QStringLiteral("client.log");
    AddLog(QStringLiteral("first entry"), {lgClient});
    ASSERT_TRUE(Init_Logs(file, nullptr, LogsAll, false, false, 0));
    EXPECT_FALSE(Init_Logs(file, nullptr, LogsAll, false, false, 0)); // once per run
    struct stat st {};
    ASSERT_EQ(::stat(PrgLogsPath.toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    QElapsedTimer t;
    t.start();
    QByteArray content;
    while (t.elapsed() < 5000) {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly)) content = f.readAll();
        if (content.contains("first entry")) break;
        QThread::msleep(20);
    }
    EXPECT_TRUE(content.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(content.contains("Client : first entry\n"));
    // Once the writer has moved the entries to the file, the cache is empty.
    EXPECT_FALSE(HasLogs());
    Logs_Finalize(); // joins the writer well within its 10 s wait
    EXPECT_LT(t.elapsed(), 8000);
}

// The shared logs folders are opened to all; the per-user fallback stays private, even when it was left open.
TEST_F(Logs, LogsFolderModes) {
    // Init_LogsList creates the logs folder and sets its mode. A folder under PrgUSetPath counts
    // as per-user and is forced to 0700, even if it already existed with 01777.
    struct Case {
        const char* what;
        const char* folder; // below the temporary folder; "user/" is the per-user settings folder
        int before;         // mode of an existing folder, -1: none
        unsigned mode;
    };
    const Case cases[] = {
        {"shared folder", "inst/Logs/", -1, 01777},
        {"per-user fallback", "user/Logs/", -1, 0700},
        {"per-user fallback left open", "user/Logs/", 01777, 0700},
        {"per-user fallback without the slash", "user/Logs", -1, 0700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        PrgUSetPath = dir.filePath(QStringLiteral("user/"));
        PrgLogsPath = dir.filePath(QString::fromLatin1(c.folder));
        if (c.before >= 0) {
            ASSERT_TRUE(QDir().mkpath(PrgLogsPath));
            ASSERT_EQ(::chmod(QFile::encodeName(PrgLogsPath).constData(), static_cast<mode_t>(c.before)), 0);
        }
        QStringList pane;
        ASSERT_TRUE(Init_LogsList(&pane, LogsAll, true, 0));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(PrgLogsPath).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        // Initialization succeeds only once per run, so each case finalizes and re-initializes
        // before the next one.
        Logs_Finalize();
        Logs_Initialize();
    }
    PrgUSetPath.clear();
}

// With the fourth argument true, lgNoCache entries are written to the file at once; the file holds
// exactly that line with no byte order mark. Other entries stay in the cache.
TEST_F(Logs, WriteThroughAndNoCacheGoToTheFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("direct.log"));
    QStringList pane;
    ASSERT_TRUE(Init_Logs(file, &pane, LogsAll, true, false, 0));
    AddLog(QStringLiteral("to file"), {lgInfo, lgNoCache, lgNoTime});
    AddLog(QStringLiteral("to cache"), {lgInfo, lgNoTime});
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("to file\n"));
    EXPECT_EQ(Take(), QStringList{QStringLiteral("to cache")});
    EXPECT_TRUE(pane.isEmpty()); // keep-in-cache: the pane takes entries with GetLogs
}

TEST_F(Logs, InitNeedsAListOrAFile) {
    // With no file and no list there is nowhere to log, so initialization fails.
    EXPECT_FALSE(Init_Logs(QString(), nullptr, LogsAll, true, false, 10));
    QStringList pane;
    EXPECT_TRUE(Init_LogsList(&pane, LogsAll, true, 10));
    // After Init_LogsList with last argument 10, lgError is enabled even though LogsAll lacks it.
    EXPECT_TRUE(GetLogTypes().IsEnabled(lgError));
}

// A worker thread logs while the main thread keeps processing events for up to 5 s. The entry is
// expected in the pane after the join, with no stamp because of lgNoTime.
TEST_F(Logs, EntriesFromOtherThreadsReachTheListOnTheMainThread) {
    QStringList pane;
    ASSERT_TRUE(Init_LogsList(&pane, LogsAll, false, 0));
    std::atomic<bool> done{false};
    std::thread worker([&] {
        AddLog(QStringLiteral("from worker"), {lgInfo, lgNoTime});
        done = true;
    });
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    EXPECT_EQ(pane, QStringList{QStringLiteral("from worker")});
}

// A marker is a stamp followed by exactly "Timestamp" or "New Day Timestamp". A cut line must
// start with "..." and reports its count through the optional pointer.
TEST(LogShapes, MarkerAndCutLines) {
    EXPECT_TRUE(IsLogMarkerLine(QStringLiteral("10:20:30.400 Timestamp")));
    EXPECT_TRUE(IsLogMarkerLine(QStringLiteral("10:20:30.400 New Day Timestamp")));
    EXPECT_FALSE(IsLogMarkerLine(QStringLiteral("10:20:30.400 Client : Timestamp")));
    EXPECT_FALSE(IsLogMarkerLine(QStringLiteral(" Timestamp")));
    int n = -1;
    EXPECT_TRUE(IsLogCutLine(QStringLiteral("... 12 Timestamps cut off ..."), &n));
    EXPECT_EQ(n, 12);
    EXPECT_FALSE(IsLogCutLine(QStringLiteral("x ... 1 Timestamps cut off ...")));
}
