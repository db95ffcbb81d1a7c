/*
 * Formats categorized log entries and routes each one to a caller's list, to an in-memory cache or
 * to the log file, while a background writer thread drains the cache to the file. AddLog builds
 * the entry from a category prefix, the indent, an error tag, a timestamp and padding for
 * multi-line text, then delivers it according to the KeepInCache and WriteThrough flags and
 * lgNoCache. Init_Logs sets the shared state and starts the writer, which about every ten seconds
 * appends the drained cache and, after a quiet period, a timestamp marker line. Logs_Finalize
 * stops and joins the writer and leaves Stop set, so a later Init_Logs returns false until
 * Logs_Initialize clears it. GetLogs lets a reader take the cached entries and folds runs of
 * markers into a count line.
 */
#include "core/uLogs.h"

#include "core/uClasses.h"
#include "core/uProcs.h"
#include "core/uTypes.h"
#include "core/uUtils.Sys.h"
#include "platform/DateTime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// One instance is shared by AddLog, the writer thread and GetLogs; each field is an atomic or a
// TTS wrapper, and WriterLock is taken only around starting and stopping Writer.
struct TLogState {
    // An entry is kept when it has at least one kind from this bit set; it starts as LogsAll.
    std::atomic<uint32_t> Enabled{LogsAll.Bits()};
    TTSStringList Cache;
    TTSString FileName;
    TTSString Indent;
    // Time of the last entry with text or the last marker; the writer emits a marker once this is
    // a full period old.
    TTS<Clock::time_point> QuietClock{Clock::now()};
    // The caller's list; entries reach it only while KeepInCache is off, and Logs_Finalize clears
    // the pointer.
    std::atomic<QStringList*> List{nullptr};
    std::atomic<bool> KeepInCache{false};
    std::atomic<bool> WriteThrough{false};
    std::atomic<bool> Stop{false};
    std::atomic<bool> Done{false};
    std::thread Writer;
    std::mutex WriterLock; // guards Writer
};

TLogState& State() {
    static TLogState state;
    return state;
}

// Indexed by TLogType up to lgCmd; lgInfo, lgError and lgAccess have no prefix.
const char* const kPrefixes[] = {
    nullptr,     nullptr,     "General: ", "Client : ", "Server : ", "Records: ", nullptr,
    "DB     : ", "AD     : ", "Service: ", "Printer: ", "Transp : ", "Cmd    : ",
};

// With the date this uses the program's short date and long time formats; without it, the time to
// the millisecond.
QString StampFor(TDateTime t, bool withDate) {
    if (withDate)
        return FormatDateTime(FormatSettings.ShortDateFormat + QLatin1Char(' ') + FormatSettings.LongTimeFormat, t);
    return FormatDateTime(QStringLiteral("hh:nn:ss.zzz"), t);
}

void RestartQuietClock() {
    State().QuietClock.SetValue(Clock::now());
}

// Each level is two blanks; lgStart widens, lgEnd narrows.
void ChangeIndent(bool widen) {
    TTSString& indent = State().Indent;
    if (widen)
        indent.Add(QStringLiteral("  "));
    else
        indent.Remove(0, 2);
}

// One entry to the file, with up to five numbered retries; a lost entry is not reported.
void WriteEntryToFile(const QString& entry) {
    const QString name = State().FileName.Value();
    if (name.isEmpty()) return;
    QString text = entry + QLatin1Char('\n');
    // Attempt -1 is the first try; five retries follow, 50 ms apart, each carrying its number
    // after the line break, " (*0)" to " (*4)".
    for (int attempt = -1; attempt < 5; ++attempt) {
        if (attempt >= 0) {
            QThread::msleep(50);
            text = entry + QLatin1Char('\n') + QStringLiteral(" (*%1)").arg(attempt);
        }
        QFile f(name);
        if (f.open(QIODevice::WriteOnly | QIODevice::Append)) {
            const QByteArray bytes = text.toUtf8();
            // Success only when every byte is written; otherwise the next attempt runs.
            if (f.write(bytes) == bytes.size()) return;
        }
    }
}

void DeliverToList(QStringList* list, const QString& entry) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object, or when already on its thread, the list is appended directly.
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        list->append(entry);
        return;
    }
    // The list belongs to the main thread: hand the entry over and wait until it is there.
    QMetaObject::invokeMethod(
        app, [list, entry] { list->append(entry); }, Qt::BlockingQueuedConnection);
}

QString MarkerLine(unsigned minutes) {
    const TDateTime now = Now();
    const TDateTime before = IncMinute(now, -static_cast<int64_t>(minutes));
    // Looking back one period: if that crosses midnight the marker carries the full date and " New
    // Day"; e.g. 10 minutes at 00:05 reach the previous day.
    if (!IsSameTime(TResolution::Day, before, now))
        return StampFor(now, true) + QStringLiteral(" New Day") + QStringLiteral(" Timestamp");
    return StampFor(now, bNowToStrWithDate) + QStringLiteral(" Timestamp");
}

void WriterLoop(unsigned minutes) {
    TLogState& s = State();
    // N minutes less 180 ms; e.g. 5 minutes give 299820 ms.
    const int64_t quietMs = static_cast<int64_t>(minutes) * 60000 - 180;
    while (!s.Stop) {
        QStringList batch;
        // With KeepInCache the cache stays for GetLogs and this cycle writes nothing.
        if (!s.KeepInCache) {
            s.Cache.LockWrite();
            for (int i = 0; i < s.Cache.LCount(); ++i)
                batch << s.Cache.LItems(i);
            s.Cache.LClear();
            s.Cache.UnlockWrite();
        }
        QString marker;
        if (minutes > 0) {
            // A marker comes only after a period without drained entries; any drained entry
            // restarts the period.
            if (batch.isEmpty()) {
                const auto since = Clock::now() - s.QuietClock.Value();
                if (std::chrono::duration_cast<std::chrono::milliseconds>(since).count() >= quietMs) {
                    marker = MarkerLine(minutes);
                    RestartQuietClock();
                }
            } else {
                RestartQuietClock();
            }
        }
        if (!s.KeepInCache) {
            if (!marker.isEmpty()) batch << marker;
            const QString name = s.FileName.Value();
            // Without a file name the drained batch goes nowhere.
            if (!batch.isEmpty() && !name.isEmpty()) {
                try {
                    AppendStringsToFile(name, &batch);
                } catch (const std::exception&) {
                    // The batch is lost and the writer ends; finalization still joins it at once.
                    s.Done = true;
                    return;
                }
            }
        } else if (!marker.isEmpty()) {
            // The marker goes to the cache, or with WriteThrough through AddLog to the file, where
            // it is kept only if lgNoTime is among the enabled kinds.
            if (!s.WriteThrough)
                s.Cache.Add(marker);
            else
                AddLog(marker, {lgNoTime});
        }
        // About ten seconds in 100 ms steps, so a Stop is seen within 100 ms.
        for (int i = 0; i < 100 && !s.Stop; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    s.Done = true;
}

const QRegularExpression& CutLinePattern() {
    static const QRegularExpression re(QStringLiteral("^\\.\\.\\. (\\S*) Timestamps cut off \\.\\.\\.$"));
    return re;
}

const QRegularExpression& TimeStampPattern() {
    static const QRegularExpression re(QStringLiteral("^\\d{2}:\\d{2}:\\d{2}\\.\\d{3}$"));
    return re;
}

} // namespace

QString TLogTypes::ToStr() const {
    // Indexed by ordinal; lgNoCache at 13 has no code and is skipped.
    static const char* const codes[] = {"In", "Er", "Gn", "Cl", "Sv",    "Rc", "Ac", "DB", "AD",
                                        "Sc", "Pr", "Tr", "Cm", nullptr, "NT", "Mt", "St", "En"};
    QStringList parts;
    for (int t = lgInfo; t <= lgEnd; ++t)
        if (IsEnabled(static_cast<TLogType>(t)) && codes[t] != nullptr) parts << QLatin1String(codes[t]);
    return parts.join(QLatin1Char(','));
}

void Logs_Initialize() {
    TLogState& s = State();
    s.Enabled = LogsAll.Bits();
    s.Cache.Clear();
    s.FileName.SetValue(QString());
    s.Indent.SetValue(QString());
    s.List = nullptr;
    s.KeepInCache = false;
    s.WriteThrough = false;
    RestartQuietClock();
    std::lock_guard<std::mutex> g(s.WriterLock);
    // Stop is cleared only when no writer is held, which lets Init_Logs start one again after
    // Logs_Finalize.
    if (!s.Writer.joinable()) s.Stop = false;
}

void Logs_Finalize() {
    TLogState& s = State();
    std::lock_guard<std::mutex> g(s.WriterLock);
    // Stop stays set, so Init_Logs refuses until Logs_Initialize.
    s.Stop = true;
    if (s.Writer.joinable()) s.Writer.join();
    s.List = nullptr;
}

void AddLog(const QString& AText, TLogTypes ATypes) {
    TLogState& s = State();
    // A bare lgStart with no text only opens an indent level.
    if (ATypes == TLogTypes{lgStart} && AText.isEmpty()) {
        ChangeIndent(true);
        return;
    }
    // Narrowing before formatting puts the closing entry at the outer level; lgStart widens only
    // after its entry, so the opening entry is outer too.
    if (ATypes.IsEnabled(lgEnd)) {
        ChangeIndent(false);
        if (ATypes == TLogTypes{lgEnd} && AText.isEmpty()) return;
    }
    // Flags such as lgNoTime and lgMulti count as kinds in this test too.
    if (!(ATypes * TLogTypes::FromBits(s.Enabled)).Empty()) {
        QString entry;
        // An empty text leaves the entry empty; it is still delivered.
        if (!AText.isEmpty()) {
            // The highest kind that has a prefix wins; e.g. {lgClient, lgDB} gives "DB     : ".
            for (int t = lgCmd; t >= lgGeneral; --t) {
                if (ATypes.IsEnabled(static_cast<TLogType>(t)) && kPrefixes[t] != nullptr) {
                    entry = QLatin1String(kPrefixes[t]);
                    break;
                }
            }
            entry += s.Indent.Value();
            if (ATypes.IsEnabled(lgError)) entry += QStringLiteral("Error: ");
            // The stamp goes first, giving stamp, prefix, indent, error tag, then the text.
            if (!ATypes.IsEnabled(lgNoTime)) entry = StampFor(Now(), bNowToStrWithDate) + QLatin1Char(' ') + entry;
            if (!ATypes.IsEnabled(lgMulti)) {
                entry += AText;
            } else {
                // Continuation lines are padded to the header's width so they line up; e.g.
                // "10:00:00.000 General: " gives 22 blanks. One trailing line break is dropped.
                QStringList pieces = AText.split(QLatin1Char('\n'));
                if (pieces.size() > 1 && pieces.last().isEmpty()) pieces.removeLast();
                const QString pad(entry.size(), QLatin1Char(' '));
                entry += pieces.takeFirst();
                for (const QString& piece : pieces)
                    entry += QLatin1Char('\n') + pad + piece;
            }
            // Only entries with text count as activity against the marker period.
            RestartQuietClock();
        }
        // WriteThrough or lgNoCache bypass the cache and append the entry to the file at once, on
        // the caller's thread.
        if (!s.WriteThrough && !ATypes.IsEnabled(lgNoCache)) {
            QStringList* list = s.List;
            // KeepInCache keeps entries in the cache even when a list is set.
            if (!s.KeepInCache && list != nullptr)
                DeliverToList(list, entry);
            else
                s.Cache.Add(entry);
        } else {
            WriteEntryToFile(entry);
        }
    }
    if (ATypes.IsEnabled(lgStart)) ChangeIndent(true);
}

namespace {

// The shared logs folders are opened to all users (each user's program writes there). The fallback inside the
// per-user settings folder holds one user's logs only and is never opened to others.
void PrepareLogsFolder() {
    if (PrgLogsPath.isEmpty()) return;
    // Personal when the logs path is the settings folder's "Logs", compared after cleaning both
    // paths.
    const bool personal =
        !PrgUSetPath.isEmpty() && QDir::cleanPath(PrgLogsPath) == QDir::cleanPath(PrgUSetPath + QStringLiteral("Logs"));
    if (!personal) {
        if (QDir().mkpath(PrgLogsPath)) TFS::SetWriteAccess(PrgLogsPath);
        return;
    }
    if (!QDir().mkpath(PrgUSetPath)) return;
    const QByteArray path = QFile::encodeName(QDir::cleanPath(PrgLogsPath));
    ::mkdir(path.constData(), 0700);
    // An existing folder of ours is made private too; a link or another user's folder is left alone.
    struct stat st {};
    // lstat does not follow a link, so a link in the folder's place fails S_ISDIR.
    if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 07777) != 0700)
        ::chmod(path.constData(), 0700);
}

} // namespace

bool Init_Logs(const QString& AFileName, QStringList* AStrings, TLogTypes ATypes, bool AKeepInCache, bool AWriteThrough,
               unsigned ATimeStampMinutes) {
    TLogState& s = State();
    PrepareLogsFolder();
    // These settings apply even when the call then returns false because a writer exists.
    s.List = AStrings;
    s.Enabled = ATypes.Bits();
    s.WriteThrough = AWriteThrough;
    s.KeepInCache = AKeepInCache;
    s.FileName.SetValue(AFileName);

    std::lock_guard<std::mutex> g(s.WriterLock);
    // One writer per run: refused while one is held, or after Logs_Finalize until Logs_Initialize.
    if (s.Writer.joinable() || s.Stop) return false;
    s.Done = false;
    // Without a list or a file name there is nowhere to deliver, and no writer starts.
    const bool result = AStrings != nullptr || !AFileName.isEmpty();
    if (!AFileName.isEmpty()) {
        if (!PrgLogsPath.isEmpty()) QDir().mkpath(PrgLogsPath);
        // With no lines, this only opens the file, creating it when absent.
        AppendStringsToFile(AFileName, nullptr);
    }
    if (result) s.Writer = std::thread(WriterLoop, ATimeStampMinutes);
    return result;
}

bool Init_LogsList(QStringList* AStrings, TLogTypes ATypes, bool AKeepInCache, unsigned ATimeStampMinutes) {
    // A list-only setup always enables lgError, with no file and no write-through.
    return Init_Logs(QString(), AStrings, ATypes + lgError, AKeepInCache, false, ATimeStampMinutes);
}

void SetLogTypes(TLogTypes ATypes) {
    State().Enabled = ATypes.Bits();
    // Logged as lgInfo, so it is kept only if the new set enables lgInfo.
    if (Dbg) AddLog(QStringLiteral("Logs: ") + ATypes.ToStr(), {lgInfo});
}

TLogTypes GetLogTypes() {
    return TLogTypes::FromBits(State().Enabled);
}

// Only the cache counts; entries already sent to a list or file do not.
bool HasLogs() {
    return State().Cache.Count() > 0;
}

bool IsLogCutLine(const QString& ALine, int* ACount) {
    const QRegularExpressionMatch m = CutLinePattern().match(ALine);
    if (!m.hasMatch()) return false;
    if (ACount != nullptr) {
        bool ok = false;
        // An empty or non-numeric count gives 0.
        const int n = m.captured(1).toInt(&ok);
        *ACount = ok ? n : 0;
    }
    return true;
}

bool IsLogMarkerLine(const QString& ALine) {
    static const QString tail = QStringLiteral(" Timestamp");
    static const QString newDay = QStringLiteral(" New Day");
    if (!ALine.endsWith(tail)) return false;
    QString stamp = ALine.left(ALine.size() - tail.size());
    if (stamp.endsWith(newDay)) stamp.chop(newDay.size());
    if (stamp.isEmpty()) return false;
    // The stamp may be the short time form, or any text TryStrToDateTime accepts.
    if (TimeStampPattern().match(stamp).hasMatch()) return true;
    TDateTime dummy;
    return TryStrToDateTime(stamp, dummy);
}

bool GetLogs(QStringList& AList, bool ACutTimestamps) {
    TLogState& s = State();
    const qsizetype n0 = AList.size();
    s.Cache.LockWrite();
    const int moved = s.Cache.LCount();
    for (int i = 0; i < moved; ++i)
        AList << s.Cache.LItems(i);
    s.Cache.LClear();
    s.Cache.UnlockWrite();

    // Folding needs exactly one new entry and two old lines: prev is the last old line, before the
    // one above it, fresh the new one.
    if (ACutTimestamps && n0 > 1 && moved == 1) {
        const QString& prev = AList[n0 - 1];
        QString& before = AList[n0 - 2];
        const QString& fresh = AList[n0];
        // E.g. markers 10:00 and 10:05 plus a fresh 10:10 turn 10:05 into "... 1 Timestamps cut
        // off ..."; a fresh 10:15 then raises the count to 2 and drops 10:10.
        if (IsLogMarkerLine(prev) && !prev.contains(QStringLiteral(" New Day")) && IsLogMarkerLine(fresh)) {
            int count = 0;
            if (!IsLogCutLine(before, &count)) {
                if (IsLogMarkerLine(before)) AList[n0 - 1] = QStringLiteral("... 1 Timestamps cut off ...");
            } else {
                before = QStringLiteral("... %1 Timestamps cut off ...").arg(count + 1);
                AList.removeAt(n0 - 1);
            }
        }
    }
    // True when anything moved, whether or not lines were folded.
    return moved > 0;
}
