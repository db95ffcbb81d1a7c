// Records, access lists and rights: letter and weight forms, the record's JSON for any field set, the owning
// array's edge cases, and dates under more than one time zone.
#include "model/uPrgClasses.h"

#include "core/uJson.h"
#include "core/uProcs.h"
#include "platform/DateTime.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>

#include <cstdint>
#include <ctime>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using kvntest::ScopedTZ;

// Offsets that differ from each other and from UTC in both halves of the year.
const char* const kZones[] = {"UTC", "Asia/Tokyo"};

// Counts live instances so that frees and leaks show.
struct Tracked {
    static inline int Alive = 0;
    int V = 0;
    Tracked() { ++Alive; }
    explicit Tracked(int v) : V(v) { ++Alive; }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    ~Tracked() { --Alive; }
    void Assign(const Tracked& other) { V = other.V; }
};

// No one-argument Assign: a list of these cannot copy.
struct NoAssign {
    int V = 0;
};

class PrgClassesTracked : public ::testing::Test {
protected:
    void SetUp() override { Tracked::Alive = 0; }
    // TearDown runs after the test body has returned, so lists declared in the body have already
    // been destroyed. A leak shows as a positive count and a double free as a negative one.
    void TearDown() override { EXPECT_EQ(Tracked::Alive, 0) << "leaked or double-freed items"; }
};

// Builds QStrings from UTF-8 literals, so the non-ASCII password in FillRec and the folding cases
// for search scopes keep their characters.
QString Q(const char* s) {
    return QString::fromUtf8(s);
}

// A record with every field set to a distinct value; dates on whole seconds.
void FillRec(TRec& r) {
    // The quotes in Name and the backslash in Password must come out escaped in kFullJson. The
    // slash and the ä are written as they are.
    r.Name = Q("Mail \"main\"");
    r.Login = Q("jdoe");
    r.Domain = Q("CORP");
    r.Password = Q("p\\w/ä");
    r.Url = Q("https://mail.example/");
    r.Ssh = Q("host1");
    r.SshParams = Q("-p 22");
    r.SshLogin = Q("root");
    r.SshPass = Q("sp");
    r.Prg = Q("/usr/bin/app");
    r.PrgParams = Q("--x");
    r.PrgLogin = Q("pl");
    r.PrgPass = Q("pp");
    r.Fld = Q("/srv/share");
    r.FldParams = Q("ro");
    r.FldLogin = Q("fl");
    r.FldPass = Q("fp");
    r.Addit = Q("line1\nline2");
    r.Custom1 = Q("c1");
    r.Custom2 = Q("c2");
    r.Custom3 = Q("c3");
    r.Comment = Q("note");
    r.Icon = 7;
    // Written as "R":1710757230. Taking away 19800 whole days of 86400 seconds leaves 37230
    // seconds, which is 10 h 20 min 30 s.
    r.Created = EncodeDateTime(2024, 3, 18, 10, 20, 30, 0);
    r.Creator = Q("admin");
    r.Edited = EncodeDateTime(2024, 7, 1, 0, 30, 0, 0);
    r.Editor = Q("editor");
    r.Expires = EncodeDateTime(2025, 1, 1, 0, 0, 0, 0);
    // 32 + 256 + 268435456 = 268435744, the "F" in kFullJson. The 0x20 bit is what lets ToJson
    // write "X" for Expires.
    r.F = 0x20 | 0x100 | 0x10000000;
    r.Id = 42;
    // Parent at the 32-bit maximum checks that unsigned links are written without turning
    // negative.
    r.Parent = 4294967295u;
    r.Child = 3;
    r.Prev = 4;
    r.Next = 5;
    r.F2 = 1;
    r.Att = Q(R"([{"N":"a.txt"}])");
    r.S = Q("someone");
    // The top bit is set: 0x80000010 is written as 2147483664, not as a negative number.
    r.Sec = 0x80000010u;
}

// The JSON of FillRec for every field, "Sc" and "Ph": members in field order.
const char* const kFullJson =
    R"({"Na":"Mail \"main\"","Lo":"jdoe","Do":"CORP","Pa":"p\\w/ä","Ur":"https://mail.example/","Ss":"host1",)"
    R"("S0":"-p 22","SL":"root","SP":"sp","Pr":"/usr/bin/app","P0":"--x","PL":"pl","PP":"pp","Fd":"/srv/share",)"
    R"("F0":"ro","FL":"fl","FP":"fp","A":"line1\nline2","C1":"c1","C2":"c2","C3":"c3","Cm":"note","Ic":7,)"
    R"("R":1710757230,"Co":"admin","D":1719793800,"Eo":"editor","X":1735689600,"F":268435744,"I":42,)"
    R"("O":4294967295,"C":3,"P":4,"N":5,"F2":1,"Fs":"[{\"N\":\"a.txt\"}]","S":"someone","Sc":2147483664,)"
    R"("Ph":"/a/b"})";

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// Rights

TEST(PrgClassesSecFlags, LettersAndWeights) {
    struct Case {
        TSecFlags flags;
        const char* letters;
        uint32_t val;     // without the user bonus
        uint32_t valUser; // with it
    };
    // From this table, each known flag has one letter. The weights are P 10^8, S 10^6, W 10^3, p
    // 10^2, R 10 and N 1, with O, C and D together weighing 10110000 and G weighing nothing.
    // Letters come out in falling weight order. Unknown bits such as 0x4, 0x8, 0x2, 0x1000 and
    // 0x80000000 add nothing. The user bonus is +1 when 0x1 is clear: 0x100 gives 100000000 and
    // 100000001.
    const Case cases[] = {
        {0x100000 | 0x800 | 0x10, "SpR", 1000110, 1000111},
        {0x1 | 0x100, "GP", 100000000, 100000000},
        {0x4 | 0x8, "", 0, 1},
        {0x30, "WR", 1010, 1011},
        {0x31, "GWR", 1010, 1010},
        {0x200, "N", 1, 2},
        {0x800, "p", 100, 101},
        {0x100, "P", 100000000, 100000001},
        {0x40 | 0x80 | 0x400, "OCD", 10110000, 10110001},
        {0x1 | 0x100 | 0x40 | 0x100000 | 0x80 | 0x400 | 0x20 | 0x800 | 0x10 | 0x200, "GPOSCDWpRN", 111111111,
         111111111},
        {0x100 | 0x40 | 0x100000 | 0x80 | 0x400 | 0x20 | 0x800 | 0x10 | 0x200, "POSCDWpRN", 111111111, 111111112},
        {0, "", 0, 1},
        {0x80000000u | 0x2 | 0x1000, "", 0, 1},
        {0xFFFFFFFFu, "GPOSCDWpRN", 111111111, 111111111},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(TSecFlagsHelper::ToStr(c.flags), Q(c.letters));
        EXPECT_EQ(TSecFlagsHelper::ToVal(c.flags, false), c.val);
        EXPECT_EQ(TSecFlagsHelper::ToVal(c.flags, true), c.valUser);
        // IsGroup looks only at bit 0x1, so 0xFFFFFFFF counts as a group and gets no bonus.
        EXPECT_EQ(TSecFlagsHelper::IsGroup(c.flags), (c.flags & 1) != 0);
    }
}

TEST(PrgClassesSec, JsonFormAndPartialAssign) {
    // F is written unsigned, so all 32 bits give 4294967295. A default TSec writes an empty sid
    // and 0.
    EXPECT_EQ(TSec(Q("S-1-5-21"), 0xFFFFFFFFu).ToJson(), Q(R"({"S":"S-1-5-21","F":4294967295})"));
    EXPECT_EQ(TSec().ToJson(), Q(R"({"S":"","F":0})"));

    // Keys are matched by name, not by position: "F" before "S" still fills both.
    TSec s(SO(Q(R"({"F":48,"S":"grp"})")));
    EXPECT_EQ(s.Sid, Q("grp"));
    EXPECT_EQ(s.F, 48u);
    // Assign from an object changes only the members present in it. A missing key leaves the old
    // value.
    s.Assign(SO(Q(R"({"F":16})")));
    EXPECT_EQ(s.Sid, Q("grp"));
    EXPECT_EQ(s.F, 16u);
    s.Assign(SO(Q(R"({"S":"usr"})")));
    EXPECT_EQ(s.Sid, Q("usr"));
    EXPECT_EQ(s.F, 16u);
    // An empty object is accepted and changes nothing.
    s.Assign(ISuperObjectExt());
    EXPECT_EQ(s.Sid, Q("usr"));

    TSec copy;
    // Assign from another TSec copies both members, shown by equal JSON.
    copy.Assign(s);
    EXPECT_EQ(copy.ToJson(), s.ToJson());
}

// ---------------------------------------------------------------------------------------------------------------------
// Access lists

TEST(PrgClassesSecList, SetItemMergesByWeight) {
    struct Step {
        const char* sid;
        TSecFlags f;
        bool existed;
        TSecFlags after; // rights of that sid afterwards
    };
    // SetItem returns whether the sid was already listed. It replaces the rights only when the new
    // weight is strictly higher. 0x600 is N + D = 10001 against 1010 for 0x30, so it wins, while
    // 0x31 ties at 1010 and loses. For bob, 0x200 weighs 1 against 0.
    const Step steps[] = {
        {"alice", 0x30, false, 0x30},
        {"alice", 0x10, true, 0x30},           // weaker keeps
        {"alice", 0x31, true, 0x30},           // equal weight (the group mark weighs nothing) keeps
        {"alice", 0x200 | 0x400, true, 0x600}, // 10001 > 1010 replaces
        {"Alice", 0x10, false, 0x10},          // case matters
        {"bob", 0, false, 0},
        {"bob", 0x200, true, 0x200},
    };
    TFastList<TSec> list;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.sid);
        EXPECT_EQ(TSecListHelper::SetItem(list, Q(s.sid), s.f), s.existed);
        TSec* sec = TSecListHelper::Search(list, Q(s.sid));
        ASSERT_NE(sec, nullptr);
        EXPECT_EQ(sec->F, s.after);
    }
    // "alice" and "Alice" are separate entries, so IndexOf and Search compare case-sensitively and
    // give -1 or nullptr for anything unlisted.
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(TSecListHelper::IndexOf(list, Q("alice")), 0);
    EXPECT_EQ(TSecListHelper::IndexOf(list, Q("Alice")), 1);
    EXPECT_EQ(TSecListHelper::IndexOf(list, Q("ALICE")), -1);
    EXPECT_EQ(TSecListHelper::Search(list, Q("carol")), nullptr);
}

TEST(PrgClassesSecList, SortByWeightUserBeforeGroupEmptySlotsLast) {
    TFastList<TSec> list;
    // private weighs 10^8 and owner more than either read entry. u-read and g-read both weigh 10
    // without the bonus. The expected order puts the user entry first, so ties go to the entry
    // without the group bit.
    list.Add(new TSec(Q("g-read"), 0x11));
    list.Add(new TSec(Q("owner"), 0x40));
    list.Add(3, new TSec(Q("u-read"), 0x10)); // slot 2 stays empty
    list.Add(new TSec(Q("private"), 0x100));
    TSecListHelper::Sort(list);
    // Sort keeps Count at 5: the one null slot moves to the end. Callers walking Items must still
    // check for null.
    ASSERT_EQ(list.Count(), 5);
    const char* order[] = {"private", "owner", "u-read", "g-read"};
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(list.Items[i], nullptr) << i;
        EXPECT_EQ(list.Items[i]->Sid, Q(order[i]));
    }
    EXPECT_EQ(list.Items[4], nullptr);
    EXPECT_EQ(TSecListHelper::IndexOf(list, Q("nobody")), -1); // walks past the empty slot
}

TEST(PrgClassesSecList, JsonRoundTrip) {
    TFastList<TSec> list;
    // An empty list writes "[]", not empty text.
    EXPECT_EQ(TSecListHelper::ToJson(list), Q("[]"));

    list.Add(new TSec(Q("S-1-5-32-544"), 0x1 | 0x100000 | 0x10));
    list.Add(2, new TSec(Q("jdoe"), 0xFFFFFFFFu)); // slot 1 empty: not written
    const QString json = TSecListHelper::ToJson(list);
    // 1048593 is 0x100000 + 0x10 + 0x1. The null slot adds no element to the array.
    EXPECT_EQ(json, Q(R"([{"S":"S-1-5-32-544","F":1048593},{"S":"jdoe","F":4294967295}])"));

    TFastList<TSec> back;
    back.Add(new TSec(Q("old"), 0x10));
    // No sid repeats, so FromJson returns false. It replaces what the list held, so "old" is gone
    // and the written form equals the input.
    EXPECT_FALSE(TSecListHelper::FromJson(back, json));
    EXPECT_EQ(TSecListHelper::ToJson(back), json);
    EXPECT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Items.size(), 2u); // the update is closed
    EXPECT_FALSE(back.Updating());
}

TEST(PrgClassesSecList, FromJsonMergesAndDefaults) {
    struct Case {
        const char* json;
        bool merged;
        const char* result;
    };
    // The middle member is the return value. It is true only when a sid appeared more than once
    // and was merged into one entry, which keeps the heavier rights: 32 beats 16 in either order.
    // Empty text reads as an empty list, a missing S gives "" and a missing F gives 0. The stale
    // entry added below never survives.
    const Case cases[] = {
        {"", false, "[]"},
        {"[]", false, "[]"},
        {R"([{}])", false, R"([{"S":"","F":0}])"},
        {R"([{"S":"a"},{"F":16}])", false, R"([{"S":"a","F":0},{"S":"","F":16}])"},
        {R"([{"S":"a","F":16},{"S":"a","F":32},{"S":"b","F":1}])", true, R"([{"S":"a","F":32},{"S":"b","F":1}])"},
        {R"([{"S":"a","F":32},{"S":"a","F":16}])", true, R"([{"S":"a","F":32}])"},
        {R"([{"S":"a","F":16},{"S":"A","F":16}])", false, R"([{"S":"a","F":16},{"S":"A","F":16}])"},
        {R"([{"S":"a","F":4294967296}])", false, R"([{"S":"a","F":0}])"}, // the low 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        TFastList<TSec> list;
        list.Add(new TSec(Q("stale"), 0x10));
        EXPECT_EQ(TSecListHelper::FromJson(list, Q(c.json)), c.merged);
        EXPECT_EQ(TSecListHelper::ToJson(list), Q(c.result));
    }
}

TEST(PrgClassesSecList, BadTextLeavesTheListUnchanged) {
    // The inputs are not an array, an array holding a non-object or null, unfinished text, and
    // whitespace only. Each must raise ESuperObjectError.
    const char* bad[] = {
        "not json", "{}", R"({"S":"a","F":1})", "[1]", R"([{"S":"a","F":1},2])", "[null]", R"([{"S":"a")", " ",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        TFastList<TSec> list;
        TSec* kept = new TSec(Q("keep"), 0x30);
        list.Add(kept);
        // Comparing Items[0] with the saved pointer, not just its values, shows the list was
        // neither rebuilt nor left inside an update.
        EXPECT_THROW(TSecListHelper::FromJson(list, Q(text)), ESuperObjectError);
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list.Items[0], kept);
        EXPECT_EQ(kept->Sid, Q("keep"));
        EXPECT_EQ(kept->F, 0x30u);
        EXPECT_FALSE(list.Updating());
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// TFastArray / TFastList

TEST(PrgClassesFastArray, AddAtIndexGrowsWithEmptySlots) {
    TFastArray<int> a;
    // Adding at index 5 of an empty array fills slots 0 to 4 with zero ints and returns the index
    // used.
    EXPECT_EQ(a.Add(5, 9), 5);
    EXPECT_EQ(a.Count(), 6);
    ASSERT_EQ(a.Items.size(), 6u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(a.Items[i], 0);
    EXPECT_EQ(a.Items[5], 9);
    // A plain Add appends at Count and returns that index, 6 here.
    EXPECT_EQ(a.Add(7), 6);
    EXPECT_EQ(a.Add(2, 8), 2); // inside: replaced, Count unchanged
    EXPECT_EQ(a.Count(), 7);
    EXPECT_EQ(a.Items, (std::vector<int>{0, 0, 8, 0, 0, 9, 7}));

    // A negative index is refused with -1, and so is INT_MAX. Neither Count nor the storage
    // changes.
    EXPECT_EQ(a.Add(-1, 3), -1);
    EXPECT_EQ(a.Add(std::numeric_limits<int>::max(), 3), -1);
    EXPECT_EQ(a.Count(), 7);
    EXPECT_EQ(a.Items.size(), 7u);
}

TEST(PrgClassesFastArray, UpdateGrowsInStepsAndEndCutsToCount) {
    TFastArray<int> a;
    // BeginUpdate makes room for Count + 100 slots at once: 100 here, and 103 the second time.
    // Items.size() runs ahead of Count until EndUpdate cuts it back.
    a.BeginUpdate();
    EXPECT_EQ(a.Items.size(), 100u);
    for (int i = 0; i < 3; ++i)
        a.Add(i);
    EXPECT_EQ(a.Items.size(), 100u);
    a.EndUpdate();
    EXPECT_EQ(a.Count(), 3);
    EXPECT_EQ(a.Items.size(), 3u);

    a.BeginUpdate(); // 103 slots
    // The 104th element does not fit in 103 slots, so the storage grows to 203.
    for (int i = 0; i < 101; ++i)
        a.Add(i);
    EXPECT_EQ(a.Count(), 104);
    EXPECT_EQ(a.Items.size(), 203u);
    // 203 + 251 + 100 = 554 slots. Slot 249 lies between the old Count and the new item and stays
    // 0.
    EXPECT_EQ(a.Add(250, 1), 250); // old length + new Count + 100
    EXPECT_EQ(a.Items.size(), 203u + 251u + 100u);
    EXPECT_EQ(a.Items[249], 0);
    a.EndUpdate();
    EXPECT_EQ(a.Items.size(), 251u);

    // Clear drops the storage as well as the count.
    a.Clear();
    EXPECT_EQ(a.Count(), 0);
    EXPECT_TRUE(a.Items.empty());
}

TEST(PrgClassesFastArray, PlainArrayCopiesByAdding) {
    TFastArray<int> a;
    a.Add(1);
    // For an int array AddCopy appends a copy and returns its index, 1 after the first Add.
    EXPECT_EQ(a.AddCopy(4), 1);
    // Assign replaces the whole content rather than appending to it.
    EXPECT_TRUE(a.Assign({7, 8, 9}));
    EXPECT_EQ(a.Items, (std::vector<int>{7, 8, 9}));
    // The source is the array's own storage, so it must be read before it is cleared for the
    // result to keep 7, 8, 9.
    a.Assign(a.Items); // its own items
    EXPECT_EQ(a.Items, (std::vector<int>{7, 8, 9}));
}

TEST_F(PrgClassesTracked, OwningListFreesWhatItDropsOnce) {
    {
        TFastList<Tracked> list;
        // A default TFastList owns its items and deletes those it drops.
        EXPECT_TRUE(list.OwnsObjects());
        Tracked* a = new Tracked(1);
        list.Add(a);
        list.Add(4, new Tracked(2)); // slots 1 .. 3 empty
        EXPECT_EQ(Tracked::Alive, 2);

        list.Add(0, a); // the same item: kept
        EXPECT_EQ(Tracked::Alive, 2);
        EXPECT_EQ(list.Items[0]->V, 1);

        // The item replaced at slot 0 is a, which sits in no other slot, so it is deleted. One
        // object was created and one freed, so Alive stays 2.
        list.Add(0, new Tracked(3)); // replaced: released
        EXPECT_EQ(Tracked::Alive, 2);

        Tracked* b = list.Items[4];
        list.Add(1, b);              // one object in two slots
        list.Add(4, new Tracked(5)); // b is still at 1: not released
        // The three live objects are Tracked(3), b with value 2 and Tracked(5).
        EXPECT_EQ(Tracked::Alive, 3);
        EXPECT_EQ(list.Items[1]->V, 2);

        list.Add(2, list.Items[0]); // freed once at the end, not twice
        // A negative index is refused even with a null item.
        EXPECT_EQ(list.Add(-3, nullptr), -1);
        EXPECT_EQ(list.Count(), 5);
    }
    // Destroying the list freed every distinct object once, including the one placed in two slots.
    EXPECT_EQ(Tracked::Alive, 0);

    TFastList<Tracked> list;
    list.Add(new Tracked(1));
    list.Add(3, new Tracked(2));
    // Clear deletes the two items and skips the empty slots 1 and 2.
    list.Clear();
    EXPECT_EQ(Tracked::Alive, 0);
    EXPECT_EQ(list.Count(), 0);

    Tracked kept(9);
    EXPECT_EQ(list.Add(-1, &kept), -1); // rejected, not taken
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(PrgClassesTracked, NonOwningListNeitherFreesNorCopies) {
    Tracked a(1), b(2);
    {
        // Passing false makes the list non-owning, so it can hold the stack objects a and b.
        TFastList<Tracked> list(false);
        EXPECT_FALSE(list.OwnsObjects());
        list.Add(&a);
        list.Add(0, &b); // replaced, not released
        // A non-owning list refuses AddCopy with -1 and adds nothing.
        EXPECT_EQ(list.AddCopy(&a), -1);
        EXPECT_EQ(list.Count(), 1);
        list.Assign({&a, &b}); // cleared, nothing copied
        EXPECT_EQ(list.Count(), 0);
        list.Add(&a);
    }
    // Both stack objects are still alive after the list is gone: it deleted neither.
    EXPECT_EQ(Tracked::Alive, 2);
}

TEST_F(PrgClassesTracked, CopiesAreDistinctAndSkipEmpty) {
    Tracked a(1), b(2);
    TFastList<Tracked> list;
    // AddCopy of a null is refused.
    EXPECT_EQ(list.AddCopy(nullptr), -1);
    // The copy is a new Tracked filled through Assign, so its address differs from a.
    EXPECT_EQ(list.AddCopy(&a), 0);
    EXPECT_NE(list.Items[0], &a);
    EXPECT_EQ(list.Items[0]->V, 1);

    // Assign from pointers skips the null and copies the rest in order, giving Count 2. Alive 4
    // counts a, b and two copies; the earlier AddCopy copy was freed when Assign cleared the list.
    EXPECT_TRUE(list.Assign({&b, nullptr, &a}));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items[0]->V, 2);
    EXPECT_EQ(list.Items[1]->V, 1);
    EXPECT_EQ(Tracked::Alive, 4);

    list.Assign(list.Items); // its own items: copied before the old ones go
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items[0]->V, 2);
    EXPECT_EQ(list.Items[1]->V, 1);
    EXPECT_EQ(Tracked::Alive, 4);
    list.Clear();
    // Clear frees the two copies, leaving a and b.
    EXPECT_EQ(Tracked::Alive, 2);
}

TEST(PrgClassesFastArray, ClassUtilsNeedsAssign) {
    // This test does not use the fixture, so it resets the counter itself.
    Tracked::Alive = 0;
    Tracked a(4);
    // CreateInstance returns a new default-constructed object, freed here by the unique_ptr.
    std::unique_ptr<Tracked> d(TClassUtils<Tracked>::CreateInstance());
    // CallMethod looks the method up by name. "Copy" is not found and gives false, while "Assign"
    // runs Tracked::Assign and copies V.
    EXPECT_FALSE(TClassUtils<Tracked>::CallMethod(Q("Copy"), d.get(), &a));
    EXPECT_TRUE(TClassUtils<Tracked>::CallMethod(Q("Assign"), d.get(), &a));
    EXPECT_EQ(d->V, 4);

    NoAssign n;
    TFastList<NoAssign> list;
    // Without a one-argument Assign, AddCopy returns -1 and Count stays 0.
    EXPECT_EQ(list.AddCopy(&n), -1);
    EXPECT_EQ(list.Count(), 0);
}

// ---------------------------------------------------------------------------------------------------------------------
// Field keys and field sets

TEST(PrgClassesRecFields, KeysAndSetOperations) {
    // Keys in enum order: each TRF value is its index here, and its bit in a field set is 1
    // shifted by that index.
    const char* keys[] = {"Na", "Lo", "Do", "Pa", "Ur", "Ss", "S0", "SL", "SP", "Pr", "P0", "PL", "PP",
                          "Fd", "F0", "FL", "FP", "A",  "C1", "C2", "C3", "Cm", "Ic", "R",  "Co", "D",
                          "Eo", "X",  "F",  "I",  "O",  "C",  "P",  "N",  "F2", "Fs", "S",  "Sc", "Ph"};
    // Fails to compile if the key table and TRFCount differ in length.
    static_assert(static_cast<int>(std::size(keys)) == TRFCount);
    for (int i = 0; i < TRFCount; ++i)
        EXPECT_EQ(TRFHelper::ToStr(static_cast<TRF>(i)), Q(keys[i])) << i;
    // Values at or past TRFCount have no key and give an empty QString.
    EXPECT_EQ(TRFHelper::ToStr(static_cast<TRF>(TRFCount)), QString());
    EXPECT_EQ(TRFHelper::ToStr(static_cast<TRF>(255)), QString());

    constexpr TRecFields np{TRF::Name, TRF::Path};
    // Name is field 0 and Path is field 38, the last of 39.
    EXPECT_EQ(np.Bits(), 1ull | (1ull << 38));
    EXPECT_TRUE(np.Contains(TRF::Path));
    EXPECT_FALSE(np.Contains(TRF::Login));
    EXPECT_EQ(np + TRF::Login, (TRecFields{TRF::Name, TRF::Login, TRF::Path}));
    EXPECT_EQ(np - TRF::Name, TRecFields{TRF::Path});
    // The operator * intersects sets, + adds one field and - removes one.
    EXPECT_EQ((np * TRecFields{TRF::Path, TRF::Sec}), TRecFields{TRF::Path});
    EXPECT_TRUE(TRecFields{}.Empty());
    // FromBits keeps only the 39 defined bits, so all 64 set gives 2^39 - 1.
    EXPECT_EQ(TRecFields::FromBits(~0ull).Bits(), (1ull << 39) - 1);
    // A field number past the range sets no bit.
    EXPECT_EQ(TRecFields{static_cast<TRF>(60)}.Bits(), 0u);

    // RecFieldsAll covers fields 0 to 36 only. Sec (37) and Path (38) must be added, as the JSON
    // tests do.
    EXPECT_EQ(RecFieldsAll.Bits(), (1ull << 37) - 1);
    EXPECT_FALSE(RecFieldsAll.Contains(TRF::Sec));
    EXPECT_FALSE(RecFieldsAll.Contains(TRF::Path));
    EXPECT_TRUE(RecFieldsAll.Contains(TRF::S));
}

// ---------------------------------------------------------------------------------------------------------------------
// Record JSON

TEST(PrgClassesRecJson, WholeFieldSetInFieldOrder) {
    // The same numbers are expected under UTC and Tokyo. This shows ToJson and the text
    // constructor convert dates without a zone offset.
    for (const char* zone : kZones) {
        ScopedTZ tz(zone);
        SCOPED_TRACE(zone);
        TRec r;
        FillRec(r);
        // Path is not a record member: "Ph" is written from the second argument, and only when
        // Path is in the set.
        EXPECT_EQ(r.ToJson(RecFieldsAll + TRF::Sec + TRF::Path, Q("/a/b")).toStdString(), std::string(kFullJson));

        // Read back: every field, the dates on the same local clock.
        TRec back(Q(kFullJson));
        EXPECT_EQ(back.ToJson(RecFieldsAll + TRF::Sec + TRF::Path, Q("/a/b")).toStdString(), std::string(kFullJson));
        // Comparing the doubles shows the whole-second dates survive the trip exactly.
        EXPECT_DOUBLE_EQ(back.Created, r.Created);
        EXPECT_DOUBLE_EQ(back.Edited, r.Edited);
        EXPECT_DOUBLE_EQ(back.Expires, r.Expires);
        EXPECT_EQ(back.Att, r.Att);
        EXPECT_EQ(back.Sec, r.Sec);
        EXPECT_EQ(back.Parent, r.Parent);
    }
}

TEST(PrgClassesRecJson, NewRecordWritesOnlyTheAlwaysMembers) {
    for (const char* zone : kZones) {
        ScopedTZ tz(zone);
        SCOPED_TRACE(zone);
        TRec r;
        // A new record takes both dates from one clock reading, so the expected R and D use the
        // same seconds t.
        const QString t = QString::number(DateTimeToUnixTime(r.Created));
        // Na, Lo, Pa, the two dates and I, O, C, P, N and F2 are always written. Empty optional
        // texts, a zero Icon or F, empty attachments and an Expires without the 0x20 flag are left
        // out.
        EXPECT_EQ(r.ToJson(RecFieldsAll), Q(R"({"Na":"","Lo":"","Pa":"","R":)") + t + Q(R"(,"D":)") + t +
                                              Q(R"(,"I":0,"O":0,"C":0,"P":0,"N":0,"F2":0})"));
    }
}

// A server's date far out of range reads as the nearest date a record can hold and writes back as that date,
// never as a wrapped or undefined number.
TEST(PrgClassesRecJson, DatesAtTheLimitsRoundTrip) {
    struct Case {
        const char* what;
        const char* r; // "R" as the server sent it
        int64_t back;  // "R" as the record writes it back
    };
    // Out-of-range values are clamped. UnixTimeMax is what 253402300799 writes back as, and
    // UnixTimeMin what -62135596800 writes back as. Anything past them is held there.
    const Case cases[] = {
        {"zero", "0", 0},
        {"before 1970", "-86400", -86400},
        {"a usual date", "1700000000", 1700000000},
        {"last second that fits", "253402300799", UnixTimeMax},
        {"first second that fits", "-62135596800", UnixTimeMin},
        {"one past the last", "253402300800", UnixTimeMax},
        {"int64 max", "9223372036854775807", UnixTimeMax},
        {"int64 min", "-9223372036854775808", UnixTimeMin},
        {"uint64 max", "18446744073709551615", -1}, // read as a signed number, as every integer member is
        {"a huge float", "1e300", 0},               // no integer: 0
        {"2^62", "4611686018427387904", UnixTimeMax},
    };
    ScopedTZ tz("UTC");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same number feeds both R and D, and both must come back alike.
        const TRec r(Q(R"({"R":)") + Q(c.r) + Q(R"(,"D":)") + Q(c.r) + Q("}"));
        EXPECT_EQ(r.ToJson({TRF::Created, TRF::Edited}),
                  Q(R"({"R":)") + QString::number(c.back) + Q(R"(,"D":)") + QString::number(c.back) + Q("}"));
    }
    // Dates that no record can hold are held to the limits too.
    EXPECT_EQ(DateTimeToUnixTime(1e300), UnixTimeMax);
    EXPECT_EQ(DateTimeToUnixTime(-1e300), UnixTimeMin);
    EXPECT_EQ(DateTimeToUnixTime(std::numeric_limits<double>::infinity()), UnixTimeMax);
    // NaN has no nearest limit and gives 0.
    EXPECT_EQ(DateTimeToUnixTime(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(PrgClassesRecJson, SingleFieldsAndOmissionRules) {
    struct Case {
        const char* what;
        TRecFields fields;
        const char* path;
        void (*setup)(TRec&);
        const char* json;
    };
    // Created and Expires are set to unix 86400 and Edited to 172800 before each setup. So
    // "X":86400 appears only when F has 0x20. "dates always" writes R before D although the set
    // lists Edited first, because output follows field order and not set order.
    const Case cases[] = {
        {"F2 zero", {TRF::F2}, "", [](TRec&) {}, R"({"F2":0})"},
        {"F2 locked", {TRF::F2}, "", [](TRec& r) { r.F2 = 1; }, R"({"F2":1})"},
        {"Id root", {TRF::Id}, "", [](TRec&) {}, R"({"I":0})"},
        {"Id max", {TRF::Id}, "", [](TRec& r) { r.Id = 0xFFFFFFFFu; }, R"({"I":4294967295})"},
        {"Sec zero", {TRF::Sec}, "", [](TRec&) {}, R"({"Sc":0})"},
        {"Sec", {TRF::Sec}, "", [](TRec& r) { r.Sec = 0x100214; }, R"({"Sc":1049108})"},
        {"Expires without 0x20", {TRF::Expires}, "", [](TRec& r) { r.F = 0x10; }, "{}"},
        {"Expires with 0x20", {TRF::Expires}, "", [](TRec& r) { r.F = 0x20; }, R"({"X":86400})"},
        {"Att []", {TRF::Files}, "", [](TRec& r) { r.Att = Q("[]"); }, "{}"},
        {"Att empty", {TRF::Files}, "", [](TRec&) {}, "{}"},
        {"Att as a string",
         {TRF::Files},
         "",
         [](TRec& r) { r.Att = Q(R"([{"N":"x"}])"); },
         R"({"Fs":"[{\"N\":\"x\"}]"})"},
        {"Path without text", {TRF::Path}, "", [](TRec&) {}, "{}"},
        {"Path", {TRF::Path}, "/x", [](TRec&) {}, R"({"Ph":"/x"})"},
        {"path not in the set", {TRF::Id}, "/x", [](TRec&) {}, R"({"I":0})"},
        {"empty set", {}, "/x", [](TRec&) {}, "{}"},
        {"Icon and F zero", {TRF::Icon, TRF::F}, "", [](TRec&) {}, "{}"},
        {"Icon and F",
         {TRF::F, TRF::Icon},
         "",
         [](TRec& r) {
             r.Icon = 3;
             r.F = 0x80000000u;
         },
         R"({"Ic":3,"F":2147483648})"},
        {"empty optional strings",
         {TRF::Domain, TRF::Url, TRF::Comment, TRF::Creator, TRF::Editor, TRF::S},
         "",
         [](TRec&) {},
         "{}"},
        {"always strings", {TRF::Pass, TRF::Name, TRF::Login}, "", [](TRec&) {}, R"({"Na":"","Lo":"","Pa":""})"},
        {"dates always", {TRF::Edited, TRF::Created}, "", [](TRec&) {}, R"({"R":86400,"D":172800})"},
    };
    for (const char* zone : kZones) {
        ScopedTZ tz(zone);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(zone) + " " + c.what);
            TRec r;
            // Whole-day seconds round-trip to the same numbers under both zones, so one expected
            // JSON serves both.
            r.Created = UnixTimeToDateTime(86400);
            r.Edited = UnixTimeToDateTime(172800);
            r.Expires = UnixTimeToDateTime(86400);
            c.setup(r);
            EXPECT_EQ(r.ToJson(c.fields, Q(c.path)), Q(c.json));
        }
    }

    // Values outside the set are never written.
    TRec full;
    FillRec(full);
    // FillRec set every field, yet only the requested one is written.
    EXPECT_EQ(full.ToJson({TRF::Login}), Q(R"({"Lo":"jdoe"})"));
    EXPECT_EQ(full.ToJson({TRF::F2}), Q(R"({"F2":1})"));
}

TEST(PrgClassesRecJson, AssignTakesOnlyWhatIsThere) {
    TRec r;
    FillRec(r);
    // A snapshot of everything but Path, compared with the record after the failed reads below.
    const QString before = r.ToJson(RecFieldsAll + TRF::Sec);

    // Assign from text returns true for a JSON object and changes only the keys it holds.
    EXPECT_TRUE(r.Assign(Q(R"({"Na":"renamed"})")));
    EXPECT_EQ(r.Name, Q("renamed"));
    TRec expected;
    FillRec(expected);
    expected.Name = Q("renamed");
    EXPECT_EQ(r.ToJson(RecFieldsAll + TRF::Sec), expected.ToJson(RecFieldsAll + TRF::Sec));

    // Unknown keys and "Ph" are ignored; present keys of every kind are taken.
    EXPECT_TRUE(r.Assign(Q(R"({"Ph":"/p","Zz":1,"F2":0,"Sc":16,"Fs":"[]","X":0,"S":""})")));
    EXPECT_EQ(r.F2, 0u);
    EXPECT_EQ(r.Sec, 16u);
    EXPECT_EQ(r.Att, Q("[]"));
    // An "X" of 0 gives UnixDateDelta, the date of unix second 0: zero is taken as a value, not as
    // absent.
    EXPECT_EQ(r.Expires, UnixDateDelta);
    // An empty "S" is present, so it overwrites "someone".
    EXPECT_EQ(r.S, QString());
    EXPECT_EQ(r.Login, Q("jdoe"));

    // An empty object gives false.
    EXPECT_FALSE(r.Assign(ISuperObjectExt()));

    // A text that is not an object raises and changes nothing.
    TRec kept;
    FillRec(kept);
    // Empty text throws here, unlike TSecListHelper::FromJson, which reads it as an empty list.
    for (const char* bad : {"", "nonsense", "[1]", R"({"Na":)"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(kept.Assign(Q(bad)), ESuperObjectError);
        EXPECT_EQ(kept.ToJson(RecFieldsAll + TRF::Sec), before);
        // The text constructor throws on the same inputs.
        EXPECT_THROW(TRec{Q(bad)}, ESuperObjectError);
    }
}

TEST(PrgClassesRecJson, ConstructorDefaultsAndLocalClock) {
    for (const char* zone : kZones) {
        ScopedTZ tz(zone);
        SCOPED_TRACE(zone);
        // Now is read before and after construction to bound the default Created.
        const TDateTime before = Now();
        TRec fresh;
        TRec noDates(Q(R"({"Na":"x"})"));
        const TDateTime after = Now();
        // With no dates in the input, Edited and Expires copy Created rather than reading the
        // clock again.
        for (const TRec* r : {&fresh, &noDates}) {
            EXPECT_GE(r->Created, before);
            EXPECT_LE(r->Created, after);
            EXPECT_EQ(r->Edited, r->Created);
            EXPECT_EQ(r->Expires, r->Created);
        }
        // The seconds count the local clock: they differ from UTC by the zone's offset.
        const int64_t offset = QDateTime::currentDateTime().offsetFromUtc();
        const int64_t written = SO(fresh.ToJson({TRF::Created}))->IGet(Q("R"));
        // Under Tokyo the difference is about 32400 s, under UTC about 0. The 2 s tolerance covers
        // the clock moving between the two readings.
        EXPECT_NEAR(static_cast<double>(written - QDateTime::currentSecsSinceEpoch()), static_cast<double>(offset), 2);

        // A record given only "R" takes Edited and Expires from it.
        TRec withR(Q(R"({"R":1710757230})"));
        EXPECT_DOUBLE_EQ(withR.Created, EncodeDateTime(2024, 3, 18, 10, 20, 30, 0));
        EXPECT_EQ(withR.Edited, withR.Created);
        EXPECT_EQ(withR.Expires, withR.Created);

        TRec all(SO(Q(R"({"R":86400,"D":172800,"X":259200})")));
        // 86400, 172800 and 259200 are one, two and three days after the epoch.
        EXPECT_EQ(all.Created, EncodeDate(1970, 1, 2));
        EXPECT_EQ(all.Edited, EncodeDate(1970, 1, 3));
        EXPECT_EQ(all.Expires, EncodeDate(1970, 1, 4));

        // The flags-and-name constructor sets F and Name and gives an owning access list.
        TRec flagged(0x4010, Q("Folder"));
        EXPECT_EQ(flagged.F, 0x4010u);
        EXPECT_EQ(flagged.Name, Q("Folder"));
        EXPECT_EQ(flagged.Expires, flagged.Created);
        EXPECT_TRUE(flagged.SecList.OwnsObjects());
    }
}

// A listing's records read in one pass from its text give what a record made from each object gives; the clock is
// read once, for the records without a creation date.
TEST(PrgClassesRecJson, ListFromJsonMatchesTheObjectsAndReadsTheClockOnce) {
    // The records vary: R and D without X, X only, values of unexpected types with an array for
    // Fs, a negative F with R of 0, and the unknown key Zz. Both ways of reading must treat each
    // case alike.
    const QString text = Q(R"([{"Na":"a","I":7,"F":16,"R":86400,"D":172800,"Sc":33,"Ph":"/x","Zz":[1]},)"
                           R"({"Na":"b","Lo":"u","Pa":"p","Ur":"https://e","I":4294967295,"X":259200},)"
                           R"({"Na":"c","I":"12","Cm":5,"Fs":[{"n":1}]},)"
                           R"({"Na":"d","F":-1,"R":0}])");
    // SA parses the same text into an array whose objects the loop turns into records one at a
    // time.
    const ISuperArrayExt list = SA(text);
    ScopedTZ tz("Asia/Tokyo");
    const TDateTime before = Now();
    const TRec::TList read = TRec::ListFromJson(text);
    const TDateTime after = Now();
    EXPECT_TRUE(read.Complete);
    ASSERT_EQ(read.Recs.size(), 4u);
    // Record 1 has no R, so its Created is the single clock reading that every record without a
    // date shares.
    const TDateTime now = read.Recs[1]->Created;
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const TRec& listed = *read.Recs[static_cast<size_t>(i)];
        const TRec copied(list->OGet(i));
        // Every field but the defaulted dates agrees.
        const auto fields = RecFieldsAll + TRF::Sec - TRecFields{TRF::Created, TRF::Edited, TRF::Expires};
        EXPECT_EQ(listed.ToJson(fields), copied.ToJson(fields));
        // Unix second 0 is a date like any other: only an absent "R" takes the clock, the same reading for all.
        const TDateTime created = i == 0 ? EncodeDate(1970, 1, 2) : i == 3 ? UnixTimeToDateTime(0) : now;
        EXPECT_EQ(listed.Created, created);
        EXPECT_EQ(listed.Edited, i == 0 ? EncodeDate(1970, 1, 3) : created);
        EXPECT_EQ(listed.Expires, i == 1 ? EncodeDate(1970, 1, 4) : created);
    }

    // A non-object element stops the read. The records before it are kept and Complete is false.
    const TRec::TList cut = TRec::ListFromJson(Q(R"([{"Na":"a"},"x",{"Na":"b"}])"));
    EXPECT_FALSE(cut.Complete);
    ASSERT_EQ(cut.Recs.size(), 1u);
    EXPECT_EQ(cut.Recs[0]->Name, Q("a"));
    EXPECT_TRUE(TRec::ListFromJson(Q("[]")).Recs.empty());
    // An unclosed array, an object, empty text and text after the array throw instead.
    for (const char* bad : {R"([{"Na":"a"})", "{}", "", "[1] x"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(TRec::ListFromJson(Q(bad)), ESuperObjectError);
    }

    // Clone copies every field, but its access list starts empty.
    const std::unique_ptr<TRec> clone = read.Recs[0]->Clone();
    EXPECT_EQ(clone->ToJson(RecFieldsAll + TRF::Sec), read.Recs[0]->ToJson(RecFieldsAll + TRF::Sec));
    EXPECT_EQ(clone->SecList.Count(), 0);
}

// Reading a listing record by record hands over each record as soon as its object closes, and nothing at all of a
// text that does not parse: a caller may merge as it reads.
TEST(PrgClassesRecJson, ReadListHandsOverEachRecordAndNothingOfABadText) {
    std::vector<QString> names;
    // Each record arrives as the sole holder of its TRecRef, so the callback may keep or change it
    // without a copy.
    const auto collect = [&](TRecRef&& ARec) {
        EXPECT_FALSE(ARec.Shared());
        names.push_back(ARec->Name);
    };
    EXPECT_TRUE(TRec::ReadList(R"([{"Na":"a","I":1},{"Na":"b\u00e9","I":2}])", collect));
    EXPECT_EQ(names, (std::vector<QString>{Q("a"), Q("b") + QChar(0xE9)}));
    names.clear();
    // A non-object element ends the read with false, after the records before it were handed over.
    EXPECT_FALSE(TRec::ReadList(R"([{"Na":"a"},7,{"Na":"b"}])", collect));
    EXPECT_EQ(names, (std::vector<QString>{Q("a")}));
    // Each text holds a complete first object before its fault: an unclosed array, a bad escape,
    // trailing text, a broken byte sequence, or a number too large.
    for (const char* bad : {R"([{"Na":"a"},{"Na":"b"})", R"([{"Na":"a"},{"Na":"b\x"}])", R"([{"Na":"a"}] 1)",
                            "[{\"Na\":\"\xC3\"}]", R"([{"Na":"a","I":1e999}])"}) {
        SCOPED_TRACE(bad);
        names.clear();
        EXPECT_THROW(TRec::ReadList(bad, collect), ESuperObjectError);
        EXPECT_TRUE(names.empty()) << "nothing of a text that does not parse is handed over";
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// Shared records (copy on write)

// Two holders share one record until one of them changes it: the change (and a reload, which changes it too) goes
// to that holder's own copy, access list included, and the other holder keeps what it had.
TEST(PrgClassesRecRef, SharedUntilChangedThroughOneSide) {
    // Blank makes a new record with one holder, and Edit returns it for change.
    TRecRef tree = TRecRef::Blank();
    tree.Edit().Name = Q("first");
    tree.Edit().SecList.Add(new TSec(Q("S-1"), 0x10));
    // Copying the reference shares the record, and Shared reports more than one holder.
    TRecRef list = tree;
    EXPECT_TRUE(tree.Shared());
    EXPECT_TRUE(list.SameAs(tree));
    EXPECT_EQ(list->Name, Q("first"));

    // Reading through either side keeps the record shared.
    const TRecRef& reader = list;
    // Reading through -> on a const reference does not detach.
    EXPECT_EQ(reader->Name, tree->Name);
    EXPECT_TRUE(list.SameAs(tree));

    // Edit on a shared record first makes a full copy for this holder, after which neither holder
    // is shared.
    list.Edit().Name = Q("changed in the list");
    EXPECT_FALSE(list.SameAs(tree));
    EXPECT_FALSE(tree.Shared());
    EXPECT_FALSE(list.Shared());
    EXPECT_EQ(tree->Name, Q("first")) << "the other side keeps what it had";
    EXPECT_EQ(list->Name, Q("changed in the list"));
    ASSERT_EQ(list->SecList.Count(), 1) << "a copy made on change is whole";
    EXPECT_EQ(list->SecList.Items[0]->Sid, Q("S-1"));
    // The copy's access list holds new TSec objects, not the other record's pointers.
    EXPECT_NE(list->SecList.Items[0], tree->SecList.Items[0]);

    // A sole holder changes its record in place.
    const TRec* before = tree.get();
    tree.Edit().Login = Q("u");
    // The address is unchanged: no copy was made.
    EXPECT_EQ(tree.get(), before);

    // The last holder frees it; Take hands a sole holder's record over, a shared one as a copy.
    TRecRef again = tree;
    // again shares with tree, so Take returns a copy and leaves again empty.
    std::unique_ptr<TRec> taken = again.Take();
    EXPECT_FALSE(again);
    ASSERT_TRUE(taken);
    EXPECT_NE(taken.get(), tree.get());
    EXPECT_EQ(taken->Login, Q("u"));
    EXPECT_FALSE(tree.Shared());
    // tree is now the only holder, so Take hands over the original object.
    std::unique_ptr<TRec> sole = tree.Take();
    EXPECT_EQ(sole.get(), before);
    // reset drops the holder, and an empty TRecRef tests false.
    list.reset();
    EXPECT_FALSE(list);
}

// Moving a received record into a node's record swaps the texts in and leaves the access list alone.
TEST(PrgClassesRec, MoveFromTakesEveryFieldButTheAccessList) {
    TRec node(0x10, Q("old"));
    node.SecList.Add(new TSec(Q("S-1"), 0x10));
    TRec received;
    // Assigned from text, so received has the given fields and defaults for the rest.
    received.Assign(Q(R"({"Na":"new","Lo":"l","Pa":"p","I":5,"F":2,"X":86400,"Sc":512,"Fs":"[1]"})"));
    const QString expected = received.ToJson(RecFieldsAll + TRF::Sec);
    // MoveFrom swaps rather than copies: node gets the received values and received gets node's.
    node.MoveFrom(received);
    EXPECT_EQ(node.ToJson(RecFieldsAll + TRF::Sec), expected);
    EXPECT_EQ(received.Name, Q("old")) << "the received record keeps the old texts, to be freed with it";
    // The node's access list keeps its one entry.
    EXPECT_EQ(node.SecList.Count(), 1);
}

// ---------------------------------------------------------------------------------------------------------------------
// Record tests and copies

TEST(PrgClassesRec, FolderTests) {
    struct Case {
        TRecFlags f;
        TRecId id;
        bool folder, anyFolder;
    };
    // IsFolder is true for the 0x10 flag or for Id 0, so a flagless record with Id 0 is a folder.
    // IsAnyFolder also accepts 0x4000 but ignores the Id.
    const Case cases[] = {
        {0, 0, true, false},      {0, 5, false, false},    {0x10, 5, true, true},
        {0x4000, 5, false, true}, {0x4010, 5, true, true}, {0x10000010, 9, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        TRec r(c.f, Q("x"));
        r.Id = c.id;
        EXPECT_EQ(r.IsFolder(), c.folder);
        EXPECT_EQ(r.IsAnyFolder(), c.anyFolder);
        // The flags helper checks only the 0x10 bit.
        EXPECT_EQ(TRecFlagsHelper::IsFolder(c.f), (c.f & 0x10) != 0);
    }
    TRec r;
    EXPECT_FALSE(r.LoadFiles());
}

TEST(PrgClassesRec, IsExpired) {
    struct Case {
        TRecFlags f;
        int64_t secondsFromNow;
        bool expired;
    };
    // Expiry needs both the 0x20 flag and an Expires date already past. Five seconds ago counts
    // and an hour ahead does not. A past date without 0x20, as with 0 or 0x10 alone, never
    // expires.
    const Case cases[] = {
        {0x20, -5, true}, {0x20, 3600, false}, {0, -5, false}, {0x10, -86400, false}, {0x21, -86400, true},
    };
    for (const char* zone : kZones) {
        ScopedTZ tz(zone);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(zone) + " " + std::to_string(c.secondsFromNow));
            TRec r(c.f, Q("x"));
            // IncSecond moves Now by signed seconds, and both sides read the local clock, so the
            // zone does not change the outcome.
            r.Expires = IncSecond(Now(), c.secondsFromNow);
            EXPECT_EQ(r.IsExpired(), c.expired);
        }
    }
}

TEST(PrgClassesRec, AssignCopiesEveryFieldAndTheListOnlyWhenAsked) {
    TRec src;
    FillRec(src);
    // src has an access list, so the checks below can see whether Assign copies it.
    src.SecList.Add(new TSec(Q("u"), 0x30));

    TRec plain;
    plain.SecList.Add(new TSec(Q("mine"), 0x10));
    // With false, Assign copies every field but leaves the target's own access list.
    EXPECT_TRUE(plain.Assign(src, false));
    EXPECT_EQ(plain.ToJson(RecFieldsAll + TRF::Sec), src.ToJson(RecFieldsAll + TRF::Sec));
    ASSERT_EQ(plain.SecList.Count(), 1);
    EXPECT_EQ(plain.SecList.Items[0]->Sid, Q("mine"));

    TRec deep;
    // With true, the access list is copied deep: equal contents in new objects.
    EXPECT_TRUE(deep.Assign(src, true));
    ASSERT_EQ(deep.SecList.Count(), 1);
    EXPECT_NE(deep.SecList.Items[0], src.SecList.Items[0]);
    EXPECT_EQ(deep.SecList.Items[0]->ToJson(), src.SecList.Items[0]->ToJson());

    // Assigning a record to itself with its list keeps the one entry.
    EXPECT_TRUE(src.Assign(src, true));
    EXPECT_EQ(src.SecList.Count(), 1);
    EXPECT_EQ(src.SecList.Items[0]->Sid, Q("u"));

    // TAcc's constructor sets the three account texts, and its dates come from one clock reading,
    // so Edited equals Created.
    TAcc acc(Q("jdoe"), Q("CORP"), Q("pw"));
    EXPECT_EQ(acc.Login, Q("jdoe"));
    EXPECT_EQ(acc.Domain, Q("CORP"));
    EXPECT_EQ(acc.Password, Q("pw"));
    EXPECT_EQ(acc.Edited, acc.Created);
}

TEST(PrgClassesRec, SelectionOwnsOneCopy) {
    TRec a(0x10, Q("first"));
    a.SecList.Add(new TSec(Q("u"), 0x10));
    TRec b(0, Q("second"));

    TRecSelected sel;
    EXPECT_FALSE(sel.HasRec());
    // SetRec from a reference stores an owned copy of the fields without the access list.
    sel.SetRec(a);
    ASSERT_TRUE(sel.HasRec());
    TRec* held = sel.Rec.get();
    EXPECT_NE(held, &a);
    EXPECT_EQ(held->Name, Q("first"));
    EXPECT_EQ(held->SecList.Count(), 0);

    // SetRec from a pointer reuses the held object and overwrites its fields, F included.
    sel.SetRec(&b);
    EXPECT_EQ(sel.Rec.get(), held);
    EXPECT_EQ(held->Name, Q("second"));
    EXPECT_EQ(held->F, 0u);

    // A null pointer drops the held copy.
    sel.SetRec(nullptr);
    EXPECT_FALSE(sel.HasRec());
    sel.SetRec(a);
    sel.Clear();
    EXPECT_FALSE(sel.HasRec());
}

// ---------------------------------------------------------------------------------------------------------------------
// Ids and search scopes

TEST(PrgClassesRecId, TextForms) {
    EXPECT_EQ(TRecIdHelper::ToStr(0), Q("0"));
    EXPECT_EQ(TRecIdHelper::ToStr(4294967295u), Q("4294967295"));
    // ToAtt forms "/<id>_<name>.att", and the other paths start with the same slash and id.
    EXPECT_EQ(TRecIdHelper::ToAtt(12, Q("report.pdf")), Q("/12_report.pdf.att"));
    EXPECT_EQ(TRecIdHelper::ToFileOld(12, 3), Q("/12_3.dat"));
    EXPECT_EQ(TRecIdHelper::ToHist(12), Q("/12_H.dat"));
    EXPECT_EQ(TRecIdHelper::ToRecPath(12), Q("/12.rec"));
    EXPECT_EQ(TRecIdHelper::ToSecPath(12), Q("/12.sec"));
    EXPECT_EQ(TRecIdHelper::ToAccPath(12), Q("/Users/12.acc"));

    struct Case {
        const char* path;
        const char* name;
    };
    // NameFromAtt takes what follows the first underscore and strips ".att". A name with
    // underscores survives, and a path without ".att" gives empty text. Without an underscore, the
    // whole stem is the name.
    const Case cases[] = {
        {"/12_report.pdf.att", "report.pdf"},
        {"/12_my_file.att", "my_file"},
        {"/12_.att", ""},
        {"/12_ab", ""},
        {"", ""},
        {"report.att", "report"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TRecIdHelper::NameFromAtt(Q(c.path)), Q(c.name)) << c.path;
    // The round trip holds for names with spaces and underscores.
    EXPECT_EQ(TRecIdHelper::NameFromAtt(TRecIdHelper::ToAtt(7, Q("a b_c.txt"))), Q("a b_c.txt"));
}

TEST(PrgClassesSearchScope, NamesBothWays) {
    const char* names[] = {"Anywhere", "Name",    "Login",  "Password", "Url",       "Comment",  "Star",
                           "Security", "Created", "Edited", "Expires",  "WithFiles", "WeakPass", "Erased"};
    // Scopes and names run in the same order, 0 to 13, and Assign from each name gives back its
    // scope.
    for (int i = 0; i < 14; ++i) {
        const auto scope = static_cast<TSearchScope>(i);
        EXPECT_EQ(TSearchScopeHelper::ToStr(scope), Q(names[i]));
        TSearchScope back = TSearchScope::Erased;
        EXPECT_TRUE(TSearchScopeHelper::Assign(back, Q(names[i])));
        EXPECT_EQ(back, scope);
    }
    // Past the last scope, ToStr gives empty text.
    EXPECT_EQ(TSearchScopeHelper::ToStr(static_cast<TSearchScope>(14)), QString());

    struct Case {
        const char* text;
        bool found;
        TSearchScope scope;
    };
    // Assign folds ASCII case but does not trim. On failure it returns false and sets Anywhere,
    // whatever the value was before.
    const Case cases[] = {
        {"erased", true, TSearchScope::Erased},      {"WITHFILES", true, TSearchScope::WithFiles},
        {"wEaKpAsS", true, TSearchScope::WeakPass},  {"nothing", false, TSearchScope::Anywhere},
        {"", false, TSearchScope::Anywhere},         {" Name", false, TSearchScope::Anywhere},
        {"Paſſword", false, TSearchScope::Anywhere}, // only ASCII letters fold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TSearchScope s = TSearchScope::Star;
        EXPECT_EQ(TSearchScopeHelper::Assign(s, Q(c.text)), c.found);
        EXPECT_EQ(s, c.scope);
    }
}
