/*
 * Tests the thread-safe holders and lists, the worker thread with its main-thread delivery and its
 * pool, and the language and ini file readers. Thread tests start workers and then pump the main
 * thread's event loop with PumpUntil or PumpFor. They expect the finished, terminated and error
 * procedures to run only from that loop. Results go into a TOutcome, which records which
 * procedures ran, in what order, and whether every call came on the main thread. The file fixtures
 * copy test data into a QTemporaryDir. For TLng they also repoint the global PrgInstPath and
 * PrgLanguage, which TearDown restores.
 */
#include "core/uClasses.h"

#include "core/ElAES.h"
#include "core/uHelpers.h"
#include "core/uTypes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <future>
#include <random>
#include <thread>

// Thrown by a worker to check how an object that is no exception reaches the error procedure.
struct TUClassesThrownThing {
    // Code is never read; only the type's name matters, since the error procedure is expected to
    // see it as e.what().
    int Code = 7;
};

namespace {

using namespace std::chrono_literals;

// Runs the main thread's event loop until APred holds or the time is up.
bool PumpUntil(const std::function<bool()>& APred, int ATimeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    // The predicate is checked before any pumping, so a condition that already holds returns true
    // at once. Each pass handles events for up to 10 ms and then sleeps 1 ms, so the loop does not
    // spin. It returns false only after more than ATimeoutMs has passed.
    while (!APred()) {
        if (timer.elapsed() > ATimeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Pumps for a fixed time even when nothing is expected, so a late or unwanted delivery shows up in
// the check that follows.
void PumpFor(int AMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < AMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(1ms);
    }
}

bool OnMainThread() {
    // Dereferences QCoreApplication::instance(), so the tests need an application object to exist.
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Count and Items are separate calls, so the copy is only consistent while no other thread changes
// the list, which holds in these single-threaded checks.
QStringList Items(TTSStringList& AList) {
    QStringList result;
    for (int i = 0; i < AList.Count(); ++i)
        result << AList.Items(i);
    return result;
}

// ---------------------------------------------------------------------------------------------------------------------
// TTS

TEST(uClassesTTS, ValueAndLockedAccess) {
    TTS<int> holder(5);
    EXPECT_EQ(holder.Value(), 5);
    holder.SetValue(6);
    EXPECT_EQ(holder.LValue(), 6);

    // The write lock stays held through p until UnlockWrite, and the Value() call below locks
    // again on the same thread.
    TTS<int>::P p = holder.LockWrite();
    *p = 9;
    // Re-entrant: a locked operation on the same thread does not block while the lock is held.
    EXPECT_EQ(holder.Value(), 9);
    holder.UnlockWrite();
}

TEST(uClassesTTS, ReadersExcludeOtherThreads) {
    TTS<int> holder(1);
    holder.LockRead();
    auto other = std::async(std::launch::async, [&] { return holder.Value(); });
    // The second thread's Value() must stay blocked for 100 ms while this thread holds a read
    // lock, so readers on different threads exclude each other rather than share. After
    // UnlockRead, it must finish within 5 s and see 1.
    EXPECT_EQ(other.wait_for(100ms), std::future_status::timeout) << "a second reader got in while the lock was held";
    holder.UnlockRead();
    ASSERT_EQ(other.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(other.get(), 1);
}

TEST(uClassesTTS, ConcurrentAddsAreNotLost) {
    TTSString text;
    std::vector<std::thread> threads;
    // Four threads each append 2000 one-character strings; a final length of 8000 shows that no
    // interleaved Add was lost.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                text.Add(QStringLiteral("x"));
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(text.Value().size(), 8000);
}

TEST(uClassesTTS, StringRemove) {
    struct Case {
        const char* Text;
        int Index;
        int Count;
        const char* Expected;
    };
    // The cases cover a count running past the end ("abc", 1, 10 gives "a"), an index at the end
    // or below zero, and a zero count, all leaving the text unchanged, and removal from an empty
    // string.
    const Case cases[] = {
        {"    ", 0, 2, "  "}, {"a", 0, 2, ""},       {"abcdef", 2, 2, "abef"}, {"abc", 1, 10, "a"},
        {"abc", 3, 1, "abc"}, {"abc", -1, 1, "abc"}, {"abc", 0, 0, "abc"},     {"", 0, 1, ""},
    };
    for (const Case& c : cases) {
        TTSString text(QString::fromUtf8(c.Text));
        text.Remove(c.Index, c.Count);
        EXPECT_EQ(text.Value(), QString::fromUtf8(c.Expected)) << c.Text << " " << c.Index << " " << c.Count;
    }
}

TEST(uClassesTTS, PassKeepsOnlyCipherText) {
    TAESKey256 key{};
    // Key bytes follow i * 7 + 1, so the test is repeatable. The decryption schedule is derived
    // from a copy of the encryption one.
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 7 + 1);
    TAESExpandedKey256 exKey;
    AESExpandKeyEnc256(key, exKey);
    TAESExpandedKey256 dexKey = exKey;
    AESExpandKeyDec256(dexKey);

    // Value() gives the plain text and LValue() the stored cipher text. The stored form must not
    // contain the password and must change each time the same text is set again.
    TTSPass pass(QStringLiteral("s3cret"), exKey, dexKey);
    EXPECT_EQ(pass.Value(), QStringLiteral("s3cret"));
    const QString cipher1 = pass.LValue();
    EXPECT_FALSE(cipher1.contains(QStringLiteral("s3cret")));
    pass.SetValue(QStringLiteral("s3cret"));
    EXPECT_NE(pass.LValue(), cipher1) << "the random filler should change the cipher text";
    EXPECT_EQ(pass.Value(), QStringLiteral("s3cret"));

    // Editing works on the plain text, not on the cipher text.
    pass.Add(QStringLiteral("!!"));
    // Add and Remove work on the decrypted text: "s3cret" plus "!!", then 2 characters dropped at
    // index 0, gives "cret!!".
    EXPECT_EQ(pass.Value(), QStringLiteral("s3cret!!"));
    pass.Remove(0, 2);
    EXPECT_EQ(pass.Value(), QStringLiteral("cret!!"));
}

// ---------------------------------------------------------------------------------------------------------------------
// TTSList

TEST(uClassesTTSList, IndexRulesAndLockRelease) {
    TTSList<int> list;
    // Add returns the new item's index. Out-of-range indexes make GetItem and the L-prefixed calls
    // raise EListError, while Delete ignores 5 and -1 and the count stays 2.
    EXPECT_EQ(list.Add(3), 0);
    EXPECT_EQ(list.Add(1), 1);
    EXPECT_THROW(list.GetItem(2), EListError);
    EXPECT_THROW(list.LSetItem(-1, 0), EListError);
    EXPECT_THROW(list.LInsert(3, 0), EListError);
    EXPECT_THROW(list.LDelete(5), EListError);
    list.Delete(5); // quietly ignored
    list.Delete(-1);
    EXPECT_EQ(list.Count(), 2);

    // The failed GetItem must not have kept the lock.
    auto other = std::async(std::launch::async, [&] { return list.Count(); });
    ASSERT_EQ(other.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(other.get(), 2);
}

TEST(uClassesTTSList, SortedFlagAndCustomComparer) {
    // The comparer returns b - a, so larger values sort first, and switching sorting on turns {2,
    // 5, 1} into {5, 2, 1}.
    TTSList<int> list([](const int& a, const int& b) { return b - a; }); // descending
    for (int v : {2, 5, 1})
        list.Add(v);
    list.SetLSorted(true);
    // LockReadList hands out the list while a read lock is held, so each check is followed by
    // UnlockRead.
    EXPECT_EQ(*list.LockReadList(), QList<int>({5, 2, 1}));
    list.UnlockRead();
    // The index is where the value was appended, before the list is sorted again.
    EXPECT_EQ(list.Add(3), 3);
    EXPECT_EQ(*list.LockReadList(), QList<int>({5, 3, 2, 1}));
    list.UnlockRead();
}

TEST(uClassesTTSList, GetCopyAndClear) {
    TTSList<int> list;
    QList<int> dest{9};
    // On an empty list, GetCopyAndClear returns false and leaves dest alone. Otherwise it appends
    // to dest instead of replacing it, then empties the source.
    EXPECT_FALSE(list.GetCopyAndClear(dest));
    EXPECT_EQ(dest, QList<int>({9}));
    list.Add(1);
    list.Add(2);
    EXPECT_TRUE(list.GetCopyAndClear(dest));
    EXPECT_EQ(dest, QList<int>({9, 1, 2}));
    EXPECT_EQ(list.Count(), 0);
}

// ---------------------------------------------------------------------------------------------------------------------
// TTSStringList

TEST(uClassesTTSStringList, DuplicatesRules) {
    struct Case {
        TDuplicates Rule;
        QStringList Expected;
        bool Raises;
    };
    // With sorting on, "A" goes before "b", and "a" compares equal to "A" under case folding, so
    // it is the duplicate. Ignore keeps the list and returns 0, Accept inserts "a" before its
    // equal, and Error throws and leaves the list unchanged.
    const Case cases[] = {
        {TDuplicates::dupIgnore, {"A", "b"}, false},
        {TDuplicates::dupAccept, {"a", "A", "b"}, false},
        {TDuplicates::dupError, {"A", "b"}, true},
    };
    for (const Case& c : cases) {
        // Failures are tagged with the rule's numeric value.
        SCOPED_TRACE(static_cast<int>(c.Rule));
        TTSStringList list;
        list.SetDuplicates(c.Rule);
        list.SetSorted(true);
        EXPECT_EQ(list.Add("b"), 0);
        EXPECT_EQ(list.Add("A"), 0);
        if (c.Raises) {
            EXPECT_THROW(list.Add("a"), EListError);
        } else {
            EXPECT_EQ(list.Add("a"), 0);
        }
        EXPECT_EQ(Items(list), c.Expected);
    }
}

TEST(uClassesTTSStringList, AcceptInsertsBeforeAllEquals) {
    TTSStringList list;
    list.SetDuplicates(TDuplicates::dupAccept);
    list.SetSorted(true);
    // Each duplicate goes in before all items equal to it: m, x, M, a, m, M builds up to a, M, m,
    // M, m, x. LFind then reports the first equal position, 1 for "m". For the absent "n", it
    // returns false with index 5, the place before "x" where "n" would go.
    for (const char* s : {"m", "x", "M", "a", "m", "M"})
        list.Add(s);
    EXPECT_EQ(Items(list), QStringList({"a", "M", "m", "M", "m", "x"}));
    int index = -1;
    list.LockRead();
    EXPECT_TRUE(list.LFind("m", index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(list.LFind("n", index));
    EXPECT_EQ(index, 5);
    list.UnlockRead();
}

TEST(uClassesTTSStringList, UnsortedAppends) {
    TTSStringList list;
    EXPECT_EQ(list.Add("b"), 0);
    EXPECT_EQ(list.Add("a"), 1);
    EXPECT_EQ(list.Add("b"), 2);
    // Unsorted Add appends, returns Count - 1 and keeps duplicates.
    EXPECT_EQ(Items(list), QStringList({"b", "a", "b"}));
    // Switching sorting on sorts first; duplicates already there stay.
    list.SetSorted(true);
    // Sorting in place keeps both "b" items under the default duplicates rule.
    EXPECT_EQ(Items(list), QStringList({"a", "b", "b"}));
}

TEST(uClassesTTSStringList, OrdinalComparisonFoldsAsciiToUpper) {
    TTSStringList list;
    struct Case {
        QString A;
        QString B;
        int Sign;
    };
    // Only the sign is compared, via (r > 0) - (r < 0). Since only a to z fold, "a" compares as
    // 'A' (0x41) below '_', "z" as 'Z' (0x5A) below '[', and "a" below "Z". Accented letters stay
    // as code units, so "é" (U+00E9) ranks above "É" (U+00C9), and "ä" (U+00E4) above "b", which
    // compares as 'B'.
    const Case cases[] = {
        {"abc", "ABC", 0},
        {"ab", "abc", -1},
        {"", "a", -1},
        // Folding to upper case puts letters before "_" (0x5F) and "[" (0x5B).
        {"a", "_", -1},
        {"z", "[", -1},
        {"Z", "a", 1},
        // Only a-z fold: other letters compare by code unit.
        {QString::fromUtf8("é"), QString::fromUtf8("É"), 1},
        {QString::fromUtf8("ä"), "b", 1},
    };
    for (const Case& c : cases) {
        int r = list.CompareStrings(c.A, c.B);
        EXPECT_EQ((r > 0) - (r < 0), c.Sign) << c.A.toStdString() << " vs " << c.B.toStdString();
    }
}

TEST(uClassesTTSStringList, LocaleComparisonIgnoresCase) {
    TTSStringList list;
    // With the locale flag set, comparison is expected to ignore case and still put a prefix
    // before the longer string.
    list.SetLUseLocale(true);
    EXPECT_EQ(list.CompareStrings("abc", "ABC"), 0);
    EXPECT_LT(list.CompareStrings("a", "B"), 0);
    EXPECT_GT(list.CompareStrings("b", "A"), 0);
    EXPECT_LT(list.CompareStrings("ab", "abc"), 0);
}

TEST(uClassesTTSStringList, CustomSort) {
    TTSStringList list;
    std::mt19937 rng(42);
    QStringList reference;
    for (int i = 0; i < 300; ++i) {
        QString s = QString::number(rng() % 1000);
        list.Add(s);
        reference << s;
    }
    // Compares by numeric value, returning -1, 0 or 1 for two indexes into the list being sorted,
    // so "9" sorts before "10".
    auto byNumber = [](TTSStringList& l, int i, int j) {
        int a = l.LItems(i).toInt();
        int b = l.LItems(j).toInt();
        return (a > b) - (a < b);
    };
    list.LCustomSort(byNumber);
    // std::sort is not stable, but equal numbers are equal strings here, so the order of ties
    // cannot differ.
    std::sort(reference.begin(), reference.end(),
              [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    EXPECT_EQ(Items(list), reference);

    // A list kept sorted is left alone.
    TTSStringList sorted;
    sorted.SetSorted(true);
    for (const char* s : {"10", "9", "100"})
        sorted.Add(s);
    sorted.LCustomSort(byNumber);
    // A list kept sorted ignores LCustomSort and keeps its string order, where "100" precedes "9".
    EXPECT_EQ(Items(sorted), QStringList({"10", "100", "9"}));
}

TEST(uClassesTTSStringList, GetCopyAndClearToStringList) {
    TTSStringList list;
    list.Add("one");
    list.Add("two");
    QStringList dest{"zero"};
    EXPECT_TRUE(list.GetCopyAndClear(dest));
    EXPECT_EQ(dest, QStringList({"zero", "one", "two"}));
    // The second call finds the source empty, returns false and leaves dest at three items.
    EXPECT_FALSE(list.GetCopyAndClear(dest));
    EXPECT_EQ(dest.size(), 3);
}

// ---------------------------------------------------------------------------------------------------------------------
// TAnonymousThread

// What the procedures saw, and on which thread.
struct TOutcome {
    QStringList Calls;
    int Result = 0;
    QString Error;
    // Starts true and is ANDed with each call's thread check, so a single call off the main thread
    // makes it false for good.
    bool AllOnMain = true;
};

// Builds a thread whose finished and terminated procedures both record the result. The error
// procedure is set only when AWithErrorProc is true; otherwise it stays empty. Every procedure
// writes through AOut, so AOut must outlive any delivery.
TAnonymousThread<int>* MakeThread(TOutcome& AOut, std::function<int()> AFunc, bool AWithErrorProc,
                                  bool ACreateSuspended = false, bool AFreeOnTerminate = true) {
    auto note = [&AOut](const char* what) {
        AOut.Calls << what;
        AOut.AllOnMain = AOut.AllOnMain && OnMainThread();
    };
    TAnonymousThread<int>::TErrorProc onError;
    if (AWithErrorProc)
        onError = [&AOut, note](const std::exception& e) {
            note("error");
            AOut.Error = QString::fromStdString(e.what());
        };
    return new TAnonymousThread<int>(
        std::move(AFunc),
        [&AOut, note](int& r) {
            note("finished");
            AOut.Result = r;
        },
        [&AOut, note](int& r) {
            note("terminated");
            AOut.Result = r;
        },
        onError, ACreateSuspended, AFreeOnTerminate);
}

TEST(uClassesThread, DispatcherChoosesOneProcedure) {
    enum TEnd { Returns, RaisesError, RaisesOther };
    struct Case {
        const char* Name;
        TEnd End;
        bool Terminate;
        bool WithErrorProc;
        const char* Expected;
        int Result;
    };
    // Expected outcomes: a normal end gives finished with 42, and a stop request with a normal
    // return gives terminated with 42. An exception with an error procedure gives error, even
    // while stopping. An exception without one gives terminated, with the result at its default 0.
    const Case cases[] = {
        {"normal end", Returns, false, true, "finished", 42},
        {"asked to stop", Returns, true, true, "terminated", 42},
        {"raised, error proc", RaisesError, false, true, "error", 0},
        {"raised while stopping, error proc", RaisesError, true, true, "error", 0},
        {"raised, no error proc", RaisesError, false, false, "terminated", 0},
        {"raised other, no error proc", RaisesOther, false, false, "terminated", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TOutcome out;
        // Starts at -1, so a procedure that reports the default 0 can be told apart from none
        // having run.
        out.Result = -1;
        std::promise<void> go;
        std::shared_future<void> goFuture = go.get_future().share();
        auto* thread = MakeThread(
            out,
            [goFuture, end = c.End]() -> int {
                // The worker waits on this future, so Terminate is requested before the function
                // can return or throw.
                goFuture.wait();
                if (end == RaisesError) throw std::runtime_error("boom");
                if (end == RaisesOther) throw TUClassesThrownThing{};
                return 42;
            },
            c.WithErrorProc);
        if (c.Terminate) thread->Terminate();
        go.set_value();
        ASSERT_TRUE(PumpUntil([&] { return !out.Calls.isEmpty(); }));
        // Waits another 20 ms after the first call, to catch a second procedure that should not
        // run.
        PumpFor(20);
        EXPECT_EQ(out.Calls, QStringList({c.Expected}));
        EXPECT_TRUE(out.AllOnMain);
        // The error path does not report a result, so Result is checked only on the other paths.
        if (c.Expected != QStringLiteral("error")) {
            EXPECT_EQ(out.Result, c.Result);
        }
        if (c.End == RaisesError && c.WithErrorProc) {
            EXPECT_EQ(out.Error, QStringLiteral("boom"));
        }
    }
}

TEST(uClassesThread, NonExceptionReachesErrorProcWithItsTypeName) {
    TOutcome out;
    std::string type;
    new TAnonymousThread<int>([]() -> int { throw TUClassesThrownThing{}; }, nullptr, nullptr,
                              [&](const std::exception& e) {
                                  // A thrown object that is not a std::exception is expected to
                                  // arrive wrapped in EAnonymousThreadException, with what()
                                  // giving the thrown type's name.
                                  type = dynamic_cast<const EAnonymousThreadException*>(&e) ? "wrapper" : "other";
                                  out.Error = QString::fromStdString(e.what());
                              });
    ASSERT_TRUE(PumpUntil([&] { return !out.Error.isEmpty(); }));
    EXPECT_EQ(type, "wrapper");
    EXPECT_EQ(out.Error, QStringLiteral("TUClassesThrownThing"));
}

TEST(uClassesThread, DeliveredOnlyThroughTheEventLoop) {
    TOutcome out;
    auto* thread = MakeThread(
        out, [] { return 5; }, true, false, false);
    ASSERT_TRUE(thread->WaitFor(5000));
    std::this_thread::sleep_for(20ms);
    // Even after WaitFor reports the worker done, nothing is delivered and Finished() stays false
    // until the event loop runs, though Result() is already readable.
    EXPECT_TRUE(out.Calls.isEmpty()) << "delivered before the main thread processed its events";
    EXPECT_FALSE(thread->Finished());
    EXPECT_EQ(thread->Result(), 5);
    ASSERT_TRUE(PumpUntil([&] { return thread->Finished(); }));
    EXPECT_EQ(out.Calls, QStringList({"finished"}));
    EXPECT_EQ(out.Result, 5);
    delete thread;
}

TEST(uClassesThread, FreeOnTerminateFreesAfterDelivery) {
    // Counts are compared with their value before the test, so the check does not depend on
    // threads from earlier tests.
    const int pendingBefore = TAnonymousThreadBase::PendingCount();
    // The worker's function holds a copy of token, so use_count falls back to 1 only once that
    // function has been destroyed.
    auto token = std::make_shared<int>(0);
    bool done = false;
    new TAnonymousThread<QString>([token] { return QStringLiteral("host\n"); },
                                  [&done](QString& r) { done = r == QStringLiteral("host\n"); }, nullptr);
    EXPECT_EQ(TAnonymousThreadBase::PendingCount(), pendingBefore + 1);
    ASSERT_TRUE(PumpUntil([&] { return done; }));
    EXPECT_EQ(TAnonymousThreadBase::PendingCount(), pendingBefore);
    // The thread object and its function are gone.
    EXPECT_TRUE(PumpUntil([&] { return token.use_count() == 1; }, 2000));
}

TEST(uClassesThread, SuspendedRunsOnlyAfterStart) {
    TOutcome out;
    std::atomic<bool> ran{false};
    auto* thread = MakeThread(
        out,
        [&] {
            ran = true;
            return 1;
        },
        true, true, false);
    // Created suspended: StartSuspended reports it, and 50 ms of pumping must not run the function
    // until Start is called.
    EXPECT_TRUE(thread->StartSuspended());
    PumpFor(50);
    EXPECT_FALSE(ran);
    thread->Start();
    ASSERT_TRUE(PumpUntil([&] { return thread->Finished(); }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(out.Calls, QStringList({"finished"}));
    delete thread;
}

TEST(uClassesThread, FreedBeforeDeliveryCallsNothing) {
    TOutcome out;
    auto* thread = MakeThread(
        out, [] { return 1; }, true, false, false);
    ASSERT_TRUE(thread->WaitFor(5000));
    // Deleting the object after the worker finished but before the event loop ran must cancel the
    // queued call, so no procedure runs during the pump.
    delete thread; // the delivery is still queued
    PumpFor(100);
    EXPECT_TRUE(out.Calls.isEmpty());
}

TEST(uClassesThread, FreeingWaitsForAStoppingWorker) {
    TOutcome out;
    std::atomic<bool> workerDone{false};
    auto* thread = MakeThread(
        out,
        [&] {
            while (!TAnonymousThreadBase::CheckTerminated())
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(20ms);
            workerDone = true;
            return 0;
        },
        true, false, false);
    std::this_thread::sleep_for(20ms);
    // The worker runs until CheckTerminated, then 20 ms more. Delete must ask it to stop and block
    // until it returns, so workerDone is already true when delete returns.
    delete thread;
    EXPECT_TRUE(workerDone);
    PumpFor(50);
    EXPECT_TRUE(out.Calls.isEmpty());
}

TEST(uClassesThread, ProcedureMayFreeItsOwnThread) {
    // The sign-in dialog's pattern: the thread is kept (not freeing itself) and freed from the main thread.
    TAnonymousThread<int>* thread = nullptr;
    bool called = false;
    // The finished procedure deletes its own thread object from inside the delivery. The later 20
    // ms pump would surface any use of the freed object.
    thread = new TAnonymousThread<int>([] { return 3; },
                                       [&](int&) {
                                           called = true;
                                           delete thread;
                                           thread = nullptr;
                                       },
                                       nullptr, nullptr, false, false);
    ASSERT_TRUE(PumpUntil([&] { return called; }));
    EXPECT_EQ(thread, nullptr);
    PumpFor(20);
}

TEST(uClassesThread, LeftToFreeItselfAfterTerminate) {
    // Asked to stop, then handed over to free itself when it ends: only the terminated path runs.
    TOutcome out;
    auto* thread = MakeThread(
        out,
        [] {
            while (!TAnonymousThreadBase::CheckTerminated())
                std::this_thread::sleep_for(1ms);
            return 8;
        },
        false, false, false);
    thread->Terminate();
    // Either the thread has already finished and is deleted here, or it is set to free itself. The
    // worker returns 8 once it sees the stop request, and only the terminated procedure runs.
    if (thread->Finished())
        delete thread;
    else
        thread->SetFreeOnTerminate(true);
    ASSERT_TRUE(PumpUntil([&] { return !out.Calls.isEmpty(); }));
    EXPECT_EQ(out.Calls, QStringList({"terminated"}));
    EXPECT_EQ(out.Result, 8);
}

TEST(uClassesThread, ShutdownStopsAndFreesRunningThreads) {
    const int pendingBefore = TAnonymousThreadBase::PendingCount();
    TOutcome out;
    auto token = std::make_shared<int>(0);
    std::atomic<bool> stopped{false};
    MakeThread(
        out,
        [token, &stopped] {
            while (!TAnonymousThreadBase::CheckTerminated())
                std::this_thread::sleep_for(1ms);
            stopped = true;
            return 0;
        },
        true);
    std::this_thread::sleep_for(20ms);
    // ShutdownAll must stop a running thread that frees itself, free it, bring PendingCount back
    // and drop its delivery.
    TAnonymousThreadBase::ShutdownAll(5000);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(TAnonymousThreadBase::PendingCount(), pendingBefore);
    PumpFor(50); // the dropped delivery may still be queued
    EXPECT_TRUE(out.Calls.isEmpty());
    EXPECT_EQ(token.use_count(), 1) << "the thread that frees itself was not freed";

    // Threads made afterwards still deliver.
    TOutcome later;
    // ShutdownAll must not block threads created after it.
    MakeThread(
        later, [] { return 2; }, true);
    ASSERT_TRUE(PumpUntil([&] { return !later.Calls.isEmpty(); }));
    EXPECT_EQ(later.Calls, QStringList({"finished"}));
}

TEST(uClassesThread, CheckTerminatedOutsideAWorker) {
    // Outside a worker there is no stop request to report, so CheckTerminated returns false.
    EXPECT_FALSE(TAnonymousThreadBase::CheckTerminated());
}

// ---------------------------------------------------------------------------------------------------------------------
// TAnonymousThreadPool

TEST(uClassesThreadPool, TracksItsThreadsAndStopsThemOnRestart) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> sawStop{0};
    // Each waiter polls every 1 ms until released, and counts and returns early if it sees a stop
    // request.
    auto waiting = [released, &sawStop] {
        while (released.wait_for(1ms) != std::future_status::ready)
            if (TAnonymousThreadBase::CheckTerminated()) {
                ++sawStop;
                return;
            }
    };
    {
        TAnonymousThreadPool pool;
        // Starting a second batch tells the three waiting threads to stop. Once they end, Count
        // reaches 0 and both new functions have run.
        pool.Start({waiting, waiting, waiting});
        EXPECT_EQ(pool.Count(), 3);

        std::atomic<int> ran{0};
        pool.Start({[&ran] { ++ran; }, [&ran] { ++ran; }});
        EXPECT_TRUE(PumpUntil([&] { return sawStop == 3; }));
        EXPECT_TRUE(PumpUntil([&] { return pool.Count() == 0; }));
        EXPECT_EQ(ran, 2);

        pool.Start({waiting});
    } // the pool goes first; its thread is told to stop and ends on its own
    // sawStop reaching 4 shows that the waiter left in the destroyed pool still saw its stop
    // request. The release and the 20 ms sleep let any remaining waiter leave before the locals it
    // refers to go out of scope.
    EXPECT_TRUE(PumpUntil([&] { return sawStop == 4; }));
    release.set_value();
    std::this_thread::sleep_for(20ms);
}

// ---------------------------------------------------------------------------------------------------------------------
// TLng, TIni

// Points the install path at a temporary folder holding the fixture as the current language's file.
class uClassesLng : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        // The globals are saved before they change, and TearDown restores them.
        FSavedPath = PrgInstPath;
        FSavedLanguage = PrgLanguage;
        ASSERT_TRUE(QDir(FDir.path()).mkpath(QStringLiteral("Languages")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KVN_TEST_DATA "/uClasses_Deutsch.lng"),
                                FDir.filePath(QStringLiteral("Languages/Deutsch.lng"))));
        // FileName is expected to join this path, Languages and the language name plus ".lng", as
        // the first test checks.
        PrgInstPath = FDir.path() + QLatin1Char('/');
        PrgLanguage = QStringLiteral("Deutsch");
    }
    void TearDown() override {
        PrgInstPath = FSavedPath;
        PrgLanguage = FSavedLanguage;
    }

    QTemporaryDir FDir;
    QString FSavedPath;
    QString FSavedLanguage;
};

TEST_F(uClassesLng, ReadsWithDefaults) {
    EXPECT_EQ(TLng::FileName(), FDir.filePath(QStringLiteral("Languages/Deutsch.lng")));
    TLng lng(QStringLiteral("Connect"));
    struct Case {
        QString Section;
        QString Ident;
        QString Default;
        QString Expected;
    };
    // Read without a section is expected to look in the section given to the constructor. The
    // cases cover a hit, a missing ident falling back to the English default, an explicit section,
    // an unknown section, and UTF-8 text that must come back intact.
    const Case cases[] = {
        {"", "sConnect", "Connect", "Verbinden"},
        {"", "sMissing", "English text", "English text"},
        {"Global", "sCancel", "Cancel", "Abbrechen"},
        {"NoSuchSection", "sCancel", "Cancel", "Cancel"},
        {"Global", "sUmlaut", "x", QString::fromUtf8("Größe – ändern")},
    };
    for (const Case& c : cases) {
        QString text = c.Section.isEmpty() ? lng.Read(c.Ident, c.Default) : lng.Read(c.Section, c.Ident, c.Default);
        EXPECT_EQ(text, c.Expected) << c.Ident.toStdString();
    }
    EXPECT_EQ(TLng::Get(QStringLiteral("Global"), QStringLiteral("sCancel"), QStringLiteral("Cancel")),
              QStringLiteral("Abbrechen"));
}

TEST_F(uClassesLng, ReplacesEveryPercent) {
    TLng lng(QStringLiteral("Connect"));
    // Every % is replaced by the argument: in the translation, which uses it twice, and in the
    // English default when nothing is found. The static Get behaves the same.
    EXPECT_EQ(lng.Read(QStringLiteral("Connect"), QStringLiteral("sErrorConnect"),
                       QStringLiteral("Error connecting to the %!"), QStringLiteral("srv1")),
              QStringLiteral("Fehler beim Verbinden mit srv1 (srv1)!"));
    // The English default is treated the same way.
    EXPECT_EQ(
        TLng::Get(QStringLiteral("Connect"), QStringLiteral("sNone"), QStringLiteral("% and %"), QStringLiteral("x")),
        QStringLiteral("x and x"));
    EXPECT_EQ(TLng::Get(QStringLiteral("Connect"), QStringLiteral("sErrorConnect"),
                        QStringLiteral("Error connecting to the %!"), QStringLiteral("h")),
              QStringLiteral("Fehler beim Verbinden mit h (h)!"));
}

TEST_F(uClassesLng, NoFileGivesDefaults) {
    // An unknown language finds no file, and an empty install path gives an empty FileName; in
    // both cases the default text is returned.
    PrgLanguage = QStringLiteral("Klingon");
    EXPECT_EQ(TLng::Get(QStringLiteral("Connect"), QStringLiteral("sConnect"), QStringLiteral("Connect")),
              QStringLiteral("Connect"));
    PrgLanguage = QStringLiteral("Deutsch");
    PrgInstPath.clear();
    EXPECT_TRUE(TLng::FileName().isEmpty());
    EXPECT_EQ(TLng::Get(QStringLiteral("Connect"), QStringLiteral("sConnect"), QStringLiteral("Connect")),
              QStringLiteral("Connect"));
}

class uClassesIni : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        FFile = FDir.filePath(QStringLiteral("Settings.ini"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KVN_TEST_DATA "/uClasses_Values.ini"), FFile));
        // Owner read and write are set, so later tests can write to the copy whatever the source's
        // permissions.
        QFile::setPermissions(FFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    QTemporaryDir FDir;
    QString FFile;
};

TEST_F(uClassesIni, ReadLimitsToTheRange) {
    struct Case {
        const char* Ident;
        int Default;
        int Expected;
    };
    // With the range 1 to 100, stored values are clamped (Zero gives 1, Big 100, Negative 1). An
    // unreadable or missing value takes the default, which is clamped too: Text gives 1 for
    // default 0, 100 for 500 and 30 for 30.
    const Case cases[] = {
        {"Zero", 50, 1},  {"Big", 50, 100},   {"Fifty", 7, 50}, {"Text", 0, 1},      {"Text", 500, 100},
        {"Text", 30, 30}, {"Missing", -5, 1}, {"Hex", 0, 32},   {"Negative", 50, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TIni::Read(FFile, QStringLiteral("Range"), QString::fromUtf8(c.Ident), c.Default, 1, 100), c.Expected)
            << c.Ident << " default " << c.Default;
    }
    // The overload that takes a loaded TMemIniFile clamps the same way.
    TMemIniFile ini(FFile, TIniEncoding::UTF8);
    EXPECT_EQ(TIni::Read(ini, QStringLiteral("Range"), QStringLiteral("Big"), 0, 1, 100), 100);
    EXPECT_EQ(TIni::Read(ini, QStringLiteral("Range"), QStringLiteral("Zero"), 0, 1, 100), 1);
}

TEST_F(uClassesIni, ReadsBooleansAndIntegers) {
    struct BoolCase {
        const char* Ident;
        bool Default;
        bool Expected;
    };
    // Any nonzero integer reads as true and zero as false. The value under True follows the
    // default, so it is not parsed as a boolean; missing and empty values take the default.
    const BoolCase bools[] = {
        {"One", false, true},   {"Zero", true, false}, {"Two", false, true},    {"MinusOne", false, true},
        {"True", false, false}, {"True", true, true},  {"Missing", true, true}, {"Empty", true, true},
    };
    for (const BoolCase& c : bools)
        EXPECT_EQ(TIni::Read(FFile, QStringLiteral("Bool"), QString::fromUtf8(c.Ident), c.Default), c.Expected)
            << c.Ident << " default " << c.Default;

    struct IntCase {
        const char* Ident;
        int Expected;
    };
    const IntCase ints[] = {
        {"Plain", 42}, {"Blanks", 42}, {"Negative", -7}, {"Dollar", 255}, {"Hex", 31}, {"Mixed", -1}, {"Missing", -1},
    };
    for (const IntCase& c : ints)
        EXPECT_EQ(TIni::Read(FFile, QStringLiteral("Int"), QString::fromUtf8(c.Ident), -1), c.Expected) << c.Ident;

    // The string overload returns the stored text unchanged, or the default when the key is
    // absent.
    EXPECT_EQ(TIni::Read(FFile, QStringLiteral("Int"), QStringLiteral("Plain"), "none"), QStringLiteral("42"));
    EXPECT_EQ(TIni::Read(FFile, QStringLiteral("Int"), QStringLiteral("Nothing"), "none"), QStringLiteral("none"));
}

TEST_F(uClassesIni, WritesAndReportsFailure) {
    const QString file = FDir.filePath(QStringLiteral("New.ini"));
    EXPECT_TRUE(TIni::Write(file, QStringLiteral("Client"), QStringLiteral("Compact"), true));
    EXPECT_TRUE(TIni::Write(file, QStringLiteral("Client"), QStringLiteral("Width"), 640));
    EXPECT_TRUE(TIni::Write(file, QStringLiteral("Client"), QStringLiteral("Name"), "Ä b"));
    EXPECT_TRUE(TIni::Read(file, QStringLiteral("Client"), QStringLiteral("Compact"), false));
    EXPECT_EQ(TIni::Read(file, QStringLiteral("Client"), QStringLiteral("Width"), 0), 640);
    EXPECT_EQ(TIni::Read(file, QStringLiteral("Client"), QStringLiteral("Name"), ""), QString::fromUtf8("Ä b"));
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // The exact bytes pin the format: keys in write order, one per line, a boolean written as 1,
    // and no trailing newline.
    EXPECT_EQ(raw.readAll(), QByteArray("\xEF\xBB\xBF[Client]\nCompact=1\nWidth=640\nName=\xC3\x84 b"));
    raw.close();

    QStringList keys;
    TIni::ReadSection(file, QStringLiteral("Client"), keys);
    EXPECT_EQ(keys, QStringList({"Compact", "Width", "Name"}));
    TIni::DeleteKey(file, QStringLiteral("Client"), QStringLiteral("Width"));
    // After DeleteKey, Read falls back to the default 0.
    EXPECT_EQ(TIni::Read(file, QStringLiteral("Client"), QStringLiteral("Width"), 0), 0);

    const QString nowhere = FDir.filePath(QStringLiteral("no/such/folder/x.ini"));
    // Writing to a path whose folder does not exist returns false and creates no file.
    EXPECT_FALSE(TIni::Write(nowhere, QStringLiteral("Client"), QStringLiteral("Width"), 1));
    EXPECT_FALSE(QFile::exists(nowhere));
}

TEST_F(uClassesIni, BinaryValues) {
    const uint8_t bytes[8] = {0, 1, 2, 0xAB, 0xCD, 0xEF, 0x10, 0xFF};
    EXPECT_TRUE(TIni::Write(FFile, QStringLiteral("Bin"), QStringLiteral("Key"), bytes, 8));
    // Bytes are stored as two uppercase hex digits each, so the value can also be read back as a
    // string.
    EXPECT_EQ(TIni::Read(FFile, QStringLiteral("Bin"), QStringLiteral("Key"), ""), QStringLiteral("000102ABCDEF10FF"));
    uint8_t same[8] = {};
    EXPECT_EQ(TIni::Read(FFile, QStringLiteral("Bin"), QStringLiteral("Key"), same, 8), 8);
    EXPECT_TRUE(std::equal(bytes, bytes + 8, same));
    uint8_t larger[16];
    std::fill(std::begin(larger), std::end(larger), 0x55);
    // When the buffer size differs from the stored length, Read returns the stored 8 and copies
    // nothing, which the unchanged 0x55 filler shows.
    EXPECT_EQ(TIni::Read(FFile, QStringLiteral("Bin"), QStringLiteral("Key"), larger, 16), 8);
    EXPECT_TRUE(std::all_of(std::begin(larger), std::end(larger), [](uint8_t b) { return b == 0x55; }));
}

} // namespace
