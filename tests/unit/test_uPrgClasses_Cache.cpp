// The group-membership cache (answers, refresh by age, eviction, its task and its locks under many threads) and
// the old fixed records with their conversions.
#include "model/uPrgClasses.h"

#include "core/uTypes.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A membership check that counts its calls; "admins" holds every user whose name begins with "a".
struct TCounter {
    std::atomic<int> Calls{0};
    TGrpCheckProc Proc() {
        // The middle argument (the domain) is ignored, so only user and group decide the answer:
        // ann in admins gives true and bob gives false.
        return [this](const QString& AUser, const QString&, const QString& AGroup) {
            ++Calls;
            return AGroup == QLatin1String("admins") && AUser.startsWith(QLatin1Char('a'));
        };
    }
};

// A clock the test moves by hand.
struct TClock {
    // Starts at 1000, so an answer fetched before the test moves the clock carries Timestamp 1000.
    uint64_t Now = 1000;
    TTickFunc Func() {
        // The lambda captures this, so the clock must outlive any cache built from it; each test
        // declares the clock before the cache, so the cache is destroyed first.
        return [this] { return Now; };
    }
};

// The cache reads time from the given clock and starts no task of its own, so refreshes and
// evictions happen only when a test calls RefreshCycle.
TCacheOptions Manual(TClock& AClock) {
    TCacheOptions options;
    options.Ticks = AClock.Func();
    options.StartTask = false;
    return options;
}

// Linear search by the composed key that returns a pointer into AEntries; the pointer is valid
// only while that vector lives, so callers keep the Entries() copy in a local.
const TGrpRec* Find(const std::vector<TGrpRec>& AEntries, const QString& AKey) {
    for (const TGrpRec& rec : AEntries)
        if (rec.Key() == AKey) return &rec;
    return nullptr;
}

TEST(TCache, InGroupAsksOnceThenCounts) {
    TCounter check;
    TClock clock;
    TCache cache(10, 60000, check.Proc(), Manual(clock));
    EXPECT_TRUE(cache.InGroup(QStringLiteral("ann"), QStringLiteral("corp"), QStringLiteral("admins")));
    EXPECT_TRUE(cache.InGroup(QStringLiteral("ann"), QStringLiteral("corp"), QStringLiteral("admins")));
    EXPECT_FALSE(cache.InGroup(QStringLiteral("bob"), QStringLiteral("corp"), QStringLiteral("admins")));
    // Two calls: ann's first question and bob's question; ann's second question is answered from
    // the cache.
    EXPECT_EQ(check.Calls, 2);
    const auto entries = cache.Entries();
    ASSERT_EQ(entries.size(), 2u);
    const TGrpRec* ann = Find(entries, QStringLiteral("ann:corp:admins"));
    ASSERT_NE(ann, nullptr);
    // The question that creates the entry leaves its count at 0, and only the later hit raises it
    // to 1.
    EXPECT_EQ(ann->AccessCount, 1);
    EXPECT_EQ(ann->Timestamp, 1000u);
    EXPECT_EQ(cache.Count(), 2);
}

TEST(TCache, StoredAnswerReplacesAndIsNotAskedAgain) {
    TCounter check;
    TClock clock;
    TCache cache(10, 60000, check.Proc(), Manual(clock));
    // Add with an explicit answer stores it directly, without calling the check.
    cache.Add(QStringLiteral("bob"), QStringLiteral("corp"), QStringLiteral("admins"), true);
    EXPECT_TRUE(cache.InGroup(QStringLiteral("bob"), QStringLiteral("corp"), QStringLiteral("admins")));
    // The second Add replaces the entry rather than adding another, so Count stays 1.
    cache.Add(QStringLiteral("bob"), QStringLiteral("corp"), QStringLiteral("admins"), false);
    EXPECT_FALSE(cache.InGroup(QStringLiteral("bob"), QStringLiteral("corp"), QStringLiteral("admins")));
    EXPECT_EQ(check.Calls, 0);
    EXPECT_EQ(cache.Count(), 1);
    // A new answer starts counting again.
    EXPECT_EQ(cache.Entries().front().AccessCount, 1);
}

TEST(TCache, CheckErrorReachesTheCallerAndStoresNothing) {
    TClock clock;
    TCache cache(
        10, 60000, [](const QString&, const QString&, const QString&) -> bool { throw std::runtime_error("down"); },
        Manual(clock));
    // InGroup does not catch the check's exception, and the failed question leaves no entry
    // behind.
    EXPECT_THROW(cache.InGroup(QStringLiteral("a"), QStringLiteral("d"), QStringLiteral("g")), std::runtime_error);
    EXPECT_EQ(cache.Count(), 0);
    // Construction with a zero age and an empty check procedure throws invalid_argument.
    EXPECT_THROW(TCache(10, 0, TGrpCheckProc()), std::invalid_argument);
}

TEST(TCache, QueuedQuestionsAreAnsweredByACycle) {
    TCounter check;
    TClock clock;
    TCache cache(10, 60000, check.Proc(), Manual(clock));
    cache.Add(QStringLiteral("amy"), QStringLiteral("corp"), QStringLiteral("admins"), false);
    cache.InGroup(QStringLiteral("amy"), QStringLiteral("corp"), QStringLiteral("admins"));
    // Add without an answer only queues a question for the next cycle, even when the key is
    // already stored.
    cache.Add(QStringLiteral("amy"), QStringLiteral("corp"), QStringLiteral("admins"));
    cache.Add(QStringLiteral("bob"), QStringLiteral("corp"), QStringLiteral("admins"));
    EXPECT_EQ(cache.QueueCount(), 2);
    EXPECT_EQ(check.Calls, 0);
    clock.Now = 5000;
    cache.RefreshCycle();
    EXPECT_EQ(cache.QueueCount(), 0);
    // Both queued questions are asked in the cycle; amy's stored entry is only 4000 old (5000 -
    // 1000), below the 60000 limit, so it is not refreshed as well.
    EXPECT_EQ(check.Calls, 2);
    const auto entries = cache.Entries();
    const TGrpRec* amy = Find(entries, QStringLiteral("amy:corp:admins"));
    ASSERT_NE(amy, nullptr);
    // The question's answer replaces the stored one, count and time included.
    EXPECT_TRUE(amy->InGroup);
    EXPECT_EQ(amy->AccessCount, 0);
    EXPECT_EQ(amy->Timestamp, 5000u);
    ASSERT_NE(Find(entries, QStringLiteral("bob:corp:admins")), nullptr);
}

TEST(TCache, RefreshByAge) {
    TCounter check;
    TClock clock;
    TCache cache(10, 60000, check.Proc(), Manual(clock));
    cache.Add(QStringLiteral("amy"), QStringLiteral("corp"), QStringLiteral("admins"), false); // at 1000
    cache.InGroup(QStringLiteral("amy"), QStringLiteral("corp"), QStringLiteral("admins"));
    clock.Now = 50000;
    cache.Add(QStringLiteral("bob"), QStringLiteral("corp"), QStringLiteral("admins"), true); // at 50000
    // The entries here are amy at 1000 and bob at 50000.
    clock.Now = 61000; // amy exactly 60000 old: not older than the limit
    cache.RefreshCycle();
    EXPECT_EQ(check.Calls, 0);
    clock.Now = 61001;
    // At 61001 amy is 60001 old, past the limit, while bob is only 11001 old, so exactly one check
    // runs.
    cache.RefreshCycle();
    EXPECT_EQ(check.Calls, 1);
    auto entries = cache.Entries();
    const TGrpRec* amy = Find(entries, QStringLiteral("amy:corp:admins"));
    ASSERT_NE(amy, nullptr);
    EXPECT_TRUE(amy->InGroup);
    EXPECT_EQ(amy->Timestamp, 61001u);
    // A refresh by age keeps the access count from the earlier hit, unlike the answer to a queued
    // question, which resets it to 0.
    EXPECT_EQ(amy->AccessCount, 1);
    const TGrpRec* bob = Find(entries, QStringLiteral("bob:corp:admins"));
    ASSERT_NE(bob, nullptr);
    EXPECT_TRUE(bob->InGroup); // not asked: still the stored answer
    EXPECT_EQ(bob->Timestamp, 50000u);
}

TEST(TCache, NegativeTimeAsksEveryEntryEveryCycle) {
    TCounter check;
    TClock clock;
    TCache cache(10, -1, check.Proc(), Manual(clock));
    cache.Add(QStringLiteral("amy"), QStringLiteral("corp"), QStringLiteral("admins"), false);
    cache.Add(QStringLiteral("bob"), QStringLiteral("corp"), QStringLiteral("admins"), false);
    cache.RefreshCycle();
    cache.RefreshCycle();
    // With a negative age, each of the two entries is asked in each of the two cycles: 2 × 2 = 4
    // calls.
    EXPECT_EQ(check.Calls, 4);
}

TEST(TCache, FullCacheEvictsOneLeastUsedEntryPerCycle) {
    TCounter check;
    TClock clock;
    // The three Adds below exceed the limit of 2, which shows that Add does not evict; eviction
    // waits for a cycle.
    TCache cache(2, -1, check.Proc(), Manual(clock));
    cache.Add(QStringLiteral("amy"), QStringLiteral("corp"), QStringLiteral("admins"), true);
    cache.Add(QStringLiteral("bob"), QStringLiteral("corp"), QStringLiteral("admins"), false);
    cache.Add(QStringLiteral("cid"), QStringLiteral("corp"), QStringLiteral("admins"), false);
    for (int i = 0; i < 5; ++i)
        cache.InGroup(QStringLiteral("amy"), QStringLiteral("corp"), QStringLiteral("admins"));
    // Counts 5, 0, 0: the first entry with 0 in walking order goes.
    QString expected;
    // The victim is read from Entries() in its walking order instead of being fixed by name,
    // because bob and cid both have count 0.
    for (const TGrpRec& rec : cache.Entries())
        if (rec.AccessCount == 0) {
            expected = rec.Key();
            break;
        }
    cache.RefreshCycle();
    const auto entries = cache.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(Find(entries, expected), nullptr);
    EXPECT_NE(Find(entries, QStringLiteral("amy:corp:admins")), nullptr);
    // At the limit nothing is refreshed, not even with a negative age.
    EXPECT_EQ(check.Calls, 0);
    // Two entries still equal the limit of 2, so this cycle evicts again and leaves only amy,
    // whose count is 5.
    cache.RefreshCycle();
    EXPECT_EQ(cache.Count(), 1);
    EXPECT_NE(Find(cache.Entries(), QStringLiteral("amy:corp:admins")), nullptr);
}

TEST(TCache, TaskSurvivesAFailingCheck) {
    TClock clock;
    // Atomic because the check reads it during a cycle while the test changes it between cycles.
    std::atomic<bool> fail{true};
    TCache cache(
        10, -1,
        [&fail](const QString&, const QString&, const QString&) -> bool {
            if (fail) throw std::runtime_error("directory down");
            return true;
        },
        Manual(clock));
    cache.Add(QStringLiteral("amy"), QStringLiteral("corp"), QStringLiteral("admins"), false);
    cache.Add(QStringLiteral("bob"), QStringLiteral("corp"), QStringLiteral("admins"));
    // Amy is refreshed because of the negative age and bob is a queued question, so the check
    // throws for both in this cycle.
    cache.RefreshCycle();
    // The stored answer stays as it was; the unanswered question is dropped.
    ASSERT_EQ(cache.Count(), 1);
    EXPECT_FALSE(cache.Entries().front().InGroup);
    EXPECT_EQ(cache.QueueCount(), 0);
    fail = false;
    // The next cycle refreshes amy again, now with a check that answers true.
    cache.RefreshCycle();
    EXPECT_TRUE(cache.Entries().front().InGroup);
}

TEST(TGrpRec, LogLine) {
    TGrpRec rec(QStringLiteral("ann"), QStringLiteral("CORP"), QStringLiteral("S-1-5-32"), true, 7);
    rec.AccessCount = 3;
    // An empty lookup shows the group as stored, while a lookup that returns a name shows it as
    // Name (group); BoolStr[1] is the text used for true.
    EXPECT_EQ(rec.ToLogText({}),
              QStringLiteral("User: CORP\\ann; Group: S-1-5-32; InGroup=") + BoolStr[1] +
                  QStringLiteral("; AccessCount=3"));
    EXPECT_EQ(rec.ToLogText([](const QString&) { return QStringLiteral("Admins"); }),
              QStringLiteral("User: CORP\\ann; Group: Admins (S-1-5-32); InGroup=") + BoolStr[1] +
                  QStringLiteral("; AccessCount=3"));
    // The key keeps the letter case of each part and joins user, domain and group with colons, in
    // that order.
    EXPECT_EQ(rec.Key(), QStringLiteral("ann:CORP:S-1-5-32"));
}

// --- the task and the locks under load (meant for the sanitizer build) ---

TEST(TCacheThreads, CallersAndTaskTogether) {
    std::atomic<int> calls{0};
    TCacheOptions options;
    // The task starts here, and a 1 ms wait between cycles keeps refreshes and evictions running
    // while the threads call in.
    options.CycleWaitMs = 1;
    TCache cache(
        16, -1,
        [&calls](const QString& AUser, const QString&, const QString&) {
            ++calls;
            return AUser.size() % 2 == 0;
        },
        options);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 400; ++i) {
                // The expression (t*7+i)%40 gives each thread its own walk over u0 to u39, so
                // threads hit the same keys; for example, thread 1 at i=35 uses u2.
                const QString user = QStringLiteral("u") + QString::number((t * 7 + i) % 40);
                // Each group of four steps does one queued Add, one stored true answer and two
                // questions.
                switch (i % 4) {
                case 0:
                    cache.Add(user, QStringLiteral("d"), QStringLiteral("g"));
                    break;
                case 1:
                    cache.Add(user, QStringLiteral("d"), QStringLiteral("g"), true);
                    break;
                default:
                    // Stored answers (true) and checked ones (even length) may both be seen here.
                    (void)cache.InGroup(user, QStringLiteral("d"), QStringLiteral("g"));
                    // Only 40 distinct users exist, so Count can never pass 40, whatever the limit
                    // of 16 and the pace of eviction.
                    EXPECT_LE(cache.Count(), 40);
                    break;
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Checks ran, whether for queued questions, misses or refreshes by the task.
    EXPECT_GT(calls.load(), 0);
    EXPECT_LE(cache.Count(), 40);
}

TEST(TCacheThreads, DestroyedDuringACycle) {
    std::atomic<int> inside{0};
    std::atomic<int> entered{0};
    {
        TCacheOptions options;
        options.CycleWaitMs = 1;
        TCache cache(
            100, -1,
            [&](const QString&, const QString&, const QString&) {
                ++inside;
                ++entered;
                // The sleep makes it likely that the destructor starts while this call is still
                // inside the check.
                std::this_thread::sleep_for(20ms);
                --inside;
                return true;
            },
            options);
        for (int i = 0; i < 5; ++i)
            cache.Add(QStringLiteral("u") + QString::number(i), QStringLiteral("d"), QStringLiteral("g"), false);
        // Polling against a 5 s deadline keeps a stalled task from hanging the test; the ASSERT
        // then fails instead.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (entered == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_GT(entered.load(), 0);
    }
    // The destructor waited for the cycle it interrupted.
    EXPECT_EQ(inside.load(), 0);
}

TEST(TCacheThreads, CreatedAndDestroyedAtOnce) {
    // Some tasks are cancelled before they start, some while they run their first cycle.
    for (int i = 0; i < 200; ++i) {
        TCacheOptions options;
        // A zero wait lets the task begin its next cycle at once, so destruction races with cycles
        // that are starting or running.
        options.CycleWaitMs = 0;
        TCache cache(4, -1, [](const QString&, const QString&, const QString&) { return true; }, options);
        cache.Add(QStringLiteral("u"), QStringLiteral("d"), QStringLiteral("g"), false);
    }
    // The test passes by finishing without a crash, a hang or a sanitizer report.
    SUCCEED();
}

// --- old fixed records ---

TEST(TDataRecord, CommentKeptUnderFlag0x200) {
    // FromRec writes into an existing record, so a field it skips keeps its earlier value.
    TDataRecord data;
    data.Comment.Assign(QStringLiteral("old comment"));
    TRec rec;
    rec.Comment = QStringLiteral("new comment");
    // With bit 0x200 set in F, FromRec leaves Comment alone; with F at 0 it copies rec.Comment.
    rec.F = 0x200;
    data.FromRec(rec);
    EXPECT_EQ(data.Comment.ToString(), QStringLiteral("old comment"));
    rec.F = 0;
    data.FromRec(rec);
    EXPECT_EQ(data.Comment.ToString(), QStringLiteral("new comment"));
}

TEST(TDataRecord, TextsAreCutToTheirWidths) {
    TRec rec;
    rec.Name = QString(150, QLatin1Char('n'));
    rec.Password = QString(300, QLatin1Char('p'));
    TDataRecord data;
    data.FromRec(rec);
    // Name is cut from 150 to 100 characters and Password from 300 to 250.
    EXPECT_EQ(data.Name.Length, 100);
    EXPECT_EQ(data.Name.ToString(), QString(100, QLatin1Char('n')));
    EXPECT_EQ(data.Password.ToString(), QString(250, QLatin1Char('p')));
    // Multi-byte characters are never split by the cut.
    rec.Name = QString(60, QChar(0x00E9));
    data.FromRec(rec);
    const QString name = data.Name.ToString();
    EXPECT_FALSE(name.contains(QChar::ReplacementCharacter));
    EXPECT_TRUE(QString(60, QChar(0x00E9)).startsWith(name));
    EXPECT_LE(name.toLocal8Bit().size(), 100);
}

TEST(TDataRecord, RoundTripOfTheCarriedFields) {
    TRec rec;
    rec.Name = QStringLiteral("Mail");
    rec.Login = QStringLiteral("ann");
    rec.Domain = QStringLiteral("CORP"); // not carried
    rec.Password = QStringLiteral("s3cret");
    rec.Url = QStringLiteral("https://mail.example");
    rec.Custom1 = QStringLiteral("c1");
    rec.Custom2 = QStringLiteral("c2");
    rec.Custom3 = QStringLiteral("c3");
    rec.Comment = QStringLiteral("note");
    rec.Icon = 0x12345; // cut to 16 bits
    rec.Created = 45000.25;
    rec.Edited = 45001.5;
    rec.Expires = 46000;
    rec.F = 0x2020;
    rec.Id = 7;
    rec.Parent = 1;
    rec.Child = 9;
    rec.Prev = 6;
    rec.Next = 8;
    TDataRecord data;
    data.FromRec(rec);
    TRec back;
    data.ToRec(back);
    EXPECT_EQ(back.Name, rec.Name);
    EXPECT_EQ(back.Login, rec.Login);
    EXPECT_TRUE(back.Domain.isEmpty());
    EXPECT_EQ(back.Password, rec.Password);
    EXPECT_EQ(back.Url, rec.Url);
    EXPECT_EQ(back.Custom1, rec.Custom1);
    EXPECT_EQ(back.Custom2, rec.Custom2);
    EXPECT_EQ(back.Custom3, rec.Custom3);
    EXPECT_EQ(back.Comment, rec.Comment);
    // Only the low 16 bits of 0x12345 survive, giving 0x2345.
    EXPECT_EQ(back.Icon, 0x2345u);
    // The dates are doubles compared exactly, so the conversion must carry them unchanged both
    // ways.
    EXPECT_EQ(back.Created, rec.Created);
    EXPECT_EQ(back.Edited, rec.Edited);
    EXPECT_EQ(back.Expires, rec.Expires);
    EXPECT_EQ(back.F, rec.F);
    EXPECT_EQ(back.Id, 7u);
    EXPECT_EQ(back.Parent, 1u);
    EXPECT_EQ(back.Child, 9u);
    EXPECT_EQ(back.Prev, 6u);
    EXPECT_EQ(back.Next, 8u);

    // ToSec copies Name into Sid and RecType into F.
    TSecurity security;
    security.Name.Assign(QStringLiteral("S-1-5-21-1"));
    security.RecType = 0x830;
    TSec sec;
    security.ToSec(sec);
    EXPECT_EQ(sec.Sid, QStringLiteral("S-1-5-21-1"));
    EXPECT_EQ(sec.F, 0x830u);
}

// --- declared-only types ---

TEST(DeclaredTypes, ClientFields) {
    TClient client;
    client.L = QStringLiteral("ann");
    client.D = QStringLiteral("CORP");
    client.C = QStringLiteral("pc1");
    client.V = QStringLiteral("7.0");
    client.I = 42;
    client.FT = 45000.5;
    // Field 0 joins D and L with a backslash, domain first.
    EXPECT_EQ(client.GetField(0), QStringLiteral("CORP\\ann"));
    EXPECT_EQ(client.GetField(1), QStringLiteral("pc1"));
    EXPECT_EQ(client.GetField(2), QStringLiteral("7.0"));
    EXPECT_EQ(client.GetField(3), DateTimeToStr(45000.5));
    EXPECT_EQ(client.GetField(5), QStringLiteral("42"));
    // Indexes outside those shown, such as 6 and -1, give empty text rather than failing.
    EXPECT_TRUE(client.GetField(6).isEmpty());
    EXPECT_TRUE(client.GetField(-1).isEmpty());
    // With cfAdmin in F, field 0 gains the prefix ": ".
    client.F = {cfAdmin};
    EXPECT_EQ(client.GetField(0), QStringLiteral(": CORP\\ann"));
}

TEST(DeclaredTypes, JsonForms) {
    PTestClass test;
    test.C = QStringLiteral("x");
    test.V = -3;
    // The JSON lists C before V, and negative numbers are written with their sign.
    EXPECT_EQ(test.AsJSON(), QStringLiteral("{\"C\":\"x\",\"V\":-3}"));
    PTestClass back;
    back.AssignFromJSON(test.AsJSON());
    EXPECT_EQ(back.C, QStringLiteral("x"));
    EXPECT_EQ(back.V, -3);
    // The never-written forms give no text.
    EXPECT_TRUE(TConnectRec::ToJSON(QStringLiteral("pc"), QStringLiteral("ann"), QStringLiteral("CORP"), 1, TPrgVer())
                    .isEmpty());
    EXPECT_TRUE(TConnectRes::ToJSON(1, 0).isEmpty());
    EXPECT_TRUE(TPasswordRec::ToJSON(QStringLiteral("ann"), QStringLiteral("CORP"), QStringLiteral("pw")).isEmpty());
    EXPECT_TRUE(TDateRec::ToJSON(45000).isEmpty());
    TGetRecordsParams params;
    // Assign takes PID first and then F, storing both as given.
    params.Assign(5, 0x70000);
    EXPECT_EQ(params.PID, 5u);
    EXPECT_EQ(params.F, 0x70000u);
}

} // namespace
