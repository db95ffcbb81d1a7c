// The main window's commands against the fake server: delete, erase and restore with every question,
// star and convert, duplicate, refresh with the selection kept, Run Test, and the session mends (the title, the
// restore path after Disconnect, a folder that may not be browsed). Fixture: tests/data/commands.json.
#include "E2eFixture.h"

#include "app/uInterceptors.h"
#include "core/uClasses.h"
#include "core/uHelpers.h"
#include "model/uPrgTypes.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

namespace {

// The texts of the boxes the window is expected to show. Shown() compares them exactly, so any
// change of wording in the window must be made here too.
const QString Sure = QStringLiteral("Are you sure?");
const QString EraseSure = QStringLiteral("It will be impossible to restore\n\nAre you sure?");
const QString AccessSeveral =
    QStringLiteral("You don't have access to some records!\n\nSkip such records and continue?");
// The one-record form of the access question, with the record's path quoted between the same two
// sentences. For example, AccessPath("\\Shared\\Private note") gives the text with
// "\"\\Shared\\Private note\"" on a line of its own.
QString AccessPath(const QString& APath) {
    return QStringLiteral("You don't have access to some records!\n\"") + APath +
           QStringLiteral("\"\n\nSkip such records and continue?");
}
const QString RestoreParent = QStringLiteral("You need to restore the parent folder!");
const QString NotSaved = QStringLiteral("Record not saved!");
const QString ErrorConnect = QStringLiteral("Error connecting to the 127.0.0.1!");
const QString CheckFailed = QStringLiteral("The contents of the folder could not be checked. Nothing was changed.");

// A yes/no question with a warning icon. These are the flags the hook receives, and the flags
// FlagsOf rebuilds from a real box.
constexpr int Ask = MB_ICONWARNING | MB_YESNO;

// A request that changes records, reduced to its code, record id, sub-flags and first text. The
// defaulted == compares all four fields, so whole request lists can be checked with one EXPECT_EQ.
struct TSent {
    uint32_t Code = 0, Id = 0, Flags = 0;
    std::string Text;
    bool operator==(const TSent&) const = default;
};
// Prints the code and sub-flags in hex and the id in decimal, switching back to std::dec after
// each hex part so the rest of the gtest output is not in hex. For example, Rec(11, 0x8000) prints
// as id 11, sub 0x8000, "".
void PrintTo(const TSent& s, std::ostream* os) {
    *os << std::hex << "{0x" << s.Code << ", id " << std::dec << s.Id << ", sub 0x" << std::hex << s.Flags << std::dec
        << ", \"" << s.Text << "\"}";
}

// A box as these tests compare it: text and flags only. The caption is dropped from the captured
// TCapturedBox because the tables do not check it.
struct TBox {
    QString Text;
    int Flags = 0;
    bool operator==(const TBox&) const = default;
};
void PrintTo(const TBox& b, std::ostream* os) {
    *os << "{\"" << b.Text.toStdString() << "\", 0x" << std::hex << b.Flags << std::dec << "}";
}

// The flags a real box was made from, as far as these tests ask them.
int FlagsOf(const QMessageBox& ABox) {
    // Only the warning icon and exactly the Yes|No button pair are mapped. Any other icon gives 0,
    // and any other set of buttons leaves MB_YESNO out, so an error box read this way compares
    // with flags 0.
    int flags = ABox.icon() == QMessageBox::Warning ? MB_ICONWARNING : 0;
    if (ABox.standardButtons() == (QMessageBox::Yes | QMessageBox::No)) flags |= MB_YESNO;
    return flags;
}

// Each test starts from a window signed in to commands.json, with every message box answered from
// Answers. The globals the window reads (settings folder, program name, erase permission, debug)
// are set for the test and put back afterwards.
class Commands : public ServerTest {
protected:
    std::unique_ptr<TFormMain> Form;
    // Consumed by the hook in SetUp, one per box in the order the boxes appear. A question asked
    // after the list is empty gets IDYES, so a case only has to list the answers that are not Yes.
    QList<int> Answers; // the buttons chosen for the next boxes, in order; Yes once they are used up
    QTemporaryDir Dir;
    // These initialisers run when the fixture is constructed, before SetUp changes the globals, so
    // they hold the values TearDown must put back.
    QString OldUSet = PrgUSetPath, OldName = PrgName;
    bool OldErase = EraseAllow;
    bool OldDbg = Dbg;

    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_TRUE(Dir.isValid());
        // Settings are written into a temporary folder that QTemporaryDir removes. The trailing
        // slash matters because SettingsValue appends the file name directly.
        PrgUSetPath = Dir.path() + QStringLiteral("/");
        PrgName = QStringLiteral("Korvane");
        EraseAllow = true;
        Dbg = false;
        // Replaces the hook ServerTest installed. That hook always returned BoxAnswer; this one
        // takes its answers from Answers. ServerTest::TearDown still clears it.
        SetMsgBoxHook([this](const QString& AText, const QString& ACaption, int AFlags) {
            Boxes.append({AText, ACaption, AFlags});
            return Answers.isEmpty() ? IDYES : Answers.takeFirst();
        });
        Fresh();
    }
    void TearDown() override {
        // The window goes first, so it is destroyed while the server still runs and before the
        // globals it reads are restored.
        Form.reset();
        EraseAllow = OldErase;
        PrgUSetPath = OldUSet;
        PrgName = OldName;
        Dbg = OldDbg;
        ServerTest::TearDown();
    }

    // The fixture as it was and a new window signed in to it.
    void Fresh(const QString& ALogin = QStringLiteral("demo")) {
        // The old window is dropped before the fixture is reloaded, so no window of the previous
        // case is left signed in to the fresh state.
        Form.reset();
        std::string error;
        // Reloading the fixture each time lets every table case start from the same records,
        // whatever the case before it deleted or erased.
        ASSERT_TRUE(Server->LoadFixtureFile(KVN_TEST_DATA "/commands.json", &error)) << error;
        Form = std::make_unique<TFormMain>();
        Form->PathStepWaitMs = 0;
        Form->show();
        // ASSERT_TRUE in a void helper returns only from Fresh. A caller in a loop goes on with a
        // window that is not signed in, and the failure is reported there.
        ASSERT_TRUE(SignIn(*Form, ALogin));
        Form->Login = ALogin;
        Form->Domain = QStringLiteral("DEMO");
        // Lists the folders from the root that SignIn added.
        Form->FoldersUpdate(true, Form->tvFolders->GetFirst(), false);
        // Then everything the sign-in and listing produced is cleared, so a test counts only its
        // own boxes and requests.
        Boxes.clear();
        Answers.clear();
        Server->ClearRequests();
    }
    void ShowDeleted() {
        // Checks the option and then refreshes explicitly, so the deleted records are listed
        // before the next Go.
        Form->actOptionsDeleted->setChecked(true);
        Form->actViewRefreshExecute(nullptr);
    }
    void DetailsView() {
        Form->actViewDetails->setChecked(true);
        Form->actViewDetailsExecute(nullptr);
    }
    // Shows a folder ("Box/") or a record ("Box/Alpha") as a user reaching it would.
    void Go(const QString& APath) {
        Form->SetDataPath(QStringLiteral("R/127.0.0.1/") + APath);
        Boxes.clear();
        Server->ClearRequests();
    }
    void GoRoot() {
        PVirtualNode root = Form->tvFolders->GetFirst();
        // Focus first, then the selection is cleared and set, so only the root is selected when
        // the command runs.
        Form->tvFolders->SetFocusedNode(root);
        Form->tvFolders->ClearSelection();
        Form->tvFolders->SetSelected(root, true);
        Boxes.clear();
        Server->ClearRequests();
    }
    // Several records of Box selected in the details view, deleted ones shown, the first one focused.
    void SelectInBox(const QList<TRecId>& AIds) {
        DetailsView();
        ShowDeleted();
        Go(QStringLiteral("Box/"));
        Select(AIds);
    }
    // Several records of the shown folder selected, the first one focused.
    void Select(const QList<TRecId>& AIds) {
        // Walks only the top-level siblings of the record list, so only records directly in the
        // shown folder can match. The first match in list order is focused, not the first id
        // given. When nothing matches, the focused node is set to nullptr.
        TVirtualStringTree* list = Form->tvRecords;
        list->ClearSelection();
        PVirtualNode first = nullptr;
        for (PVirtualNode n = list->GetFirst(); n; n = list->GetNextSibling(n))
            if (AIds.contains(Form->NodeData(list, n)->Rec->Id)) {
                list->SetSelected(n, true);
                if (!first) first = n;
            }
        list->SetFocusedNode(first);
        // The list takes the keyboard focus. The two restore cases at 861 and 875 show that the
        // focused tree changes what a command acts on.
        list->setFocus();
        Boxes.clear();
        Server->ClearRequests();
    }

    // The requests that change records (listings and loads left out).
    std::vector<TSent> Sent() const {
        // Keeps msgRec, msgRecSet and msgTest in the order sent. Listings and loads are dropped,
        // so a case's expected requests do not depend on how often the window relists.
        std::vector<TSent> out;
        for (const auto& r : Server->Requests())
            if (r.Req.Code == msgRec || r.Req.Code == msgRecSet || r.Req.Code == msgTest)
                out.push_back({r.Req.Code, r.Req.Id, r.Req.Flags, r.Req.Text1});
        return out;
    }
    // Counts msgRecsGet requests. The tables use a count above zero as proof that the command
    // refreshed the list.
    size_t Listings() const {
        size_t n = 0;
        for (const auto& r : Server->Requests())
            n += r.Req.Code == msgRecsGet;
        return n;
    }
    QList<TBox> Shown() const {
        QList<TBox> out;
        for (const auto& b : Boxes)
            out.append({b.Text, b.Flags});
        return out;
    }
    uint32_t Flags(uint32_t AId) {
        return Server->WithState([AId](kvnfake::FakeState& s) { return s.Find(AId)->Flags; });
    }
    // Bit 0x1 of a record's flags is what these tests treat as deleted. The refresh test sets it
    // directly to make a record vanish.
    bool Deleted(uint32_t AId) { return (Flags(AId) & 0x1) != 0; }
    bool Erased(uint32_t AId) {
        return Server->WithState([AId](kvnfake::FakeState& s) { return s.Find(AId)->Erased; });
    }
    QStringList Records() const {
        QStringList names;
        for (PVirtualNode n = Form->tvRecords->GetFirst(); n; n = Form->tvRecords->GetNextSibling(n))
            names << Form->NodeData(Form->tvRecords, n)->Rec->Name;
        return names;
    }
    // Gives the id of the record RecSel holds, or 0xFFFFFFFF when nothing is shown. The tests
    // compare this against real record ids.
    TRecId Shows() const { return Form->RecSel.HasRec() ? Form->RecSel.Rec->Id : 0xFFFFFFFF; }
    QString SettingsValue(const QString& AKey) const {
        TMemIniFile ini(PrgUSetPath + PrgSetIni, TIniEncoding::UTF8);
        return ini.ReadString(IniClient, AKey, QStringLiteral("<none>"));
    }
};

// The expected msgRec request for record AId with sub-flags ASub. An empty text is the default for
// commands that act on one record.
TSent Rec(uint32_t AId, uint32_t ASub, std::string AText = {}) {
    return {msgRec, AId, ASub, std::move(AText)};
}
// The text that, in these cases, is sent with sub 4 on a folder before the folder is deleted,
// erased or restored.
const std::string CheckFolder = R"({"Sc":1024,"Count":1})";

} // namespace

// --- delete, erase and restore ---

TEST_F(Commands, DeleteTable) {
    // One row per command situation. Show prepares the window, Tag picks the action, Answers feeds
    // the questions, and Boxes, Requests and Refreshed are what must follow.
    struct Case {
        const char* Name;
        std::function<void()> Show; // what is shown and selected when the command runs
        int Tag;
        QList<int> Answers;
        QList<TBox> Boxes;
        std::vector<TSent> Requests;
        std::function<void()> Check; // the server and the window afterwards
        // True by default. A case that stops at a box or refusal sets it to false, because no
        // listing may follow then.
        bool Refreshed = true;
    };
    const QString lockedText = QStringLiteral("Record: \"Locked\"\nThis record is already being edited by other "
                                              "user!\nEdited by DEMO\\other");
    // In these rows the sub-flags gain 0x8 when more ids follow in the text as a JSON array:
    // 0x8000 becomes 0x8008, 0x10 becomes 0x18, and 0x20 becomes 0x28. The focused record is the
    // request's id.
    const Case cases[] = {
        {"one live record",
         [&] { Go(QStringLiteral("Box/Alpha")); },
         0,
         {IDYES},
         {{Sure, Ask}},
         {Rec(11, 0x8000)},
         [&] { EXPECT_TRUE(Deleted(11)); }},
        {"one live record, No",
         [&] { Go(QStringLiteral("Box/Alpha")); },
         0,
         {IDNO},
         {{Sure, Ask}},
         {},
         [&] { EXPECT_FALSE(Deleted(11)); }},
        {"one deleted record is erased",
         [&] {
             // A deleted record only appears once deleted ones are shown. Deleting it again asks
             // EraseSure and sends an erase (0x10) instead of a delete.
             ShowDeleted();
             Go(QStringLiteral("Box/Old one"));
         },
         0,
         {IDYES},
         {{EraseSure, Ask}},
         {Rec(14, 0x10)},
         [&] { EXPECT_TRUE(Erased(14)); }},
        {"the root", [&] { GoRoot(); }, 0, {}, {}, {}, [&] {}, false},
        {"a record another user edits",
         [&] { Go(QStringLiteral("Box/Locked")); },
         0,
         {},
         {{lockedText, MB_ICONWARNING}},
         {},
         [&] { EXPECT_FALSE(Deleted(16)); },
         false},
        {"a folder holding an item the user may not delete, No",
         [&] { Go(QStringLiteral("Shared/")); },
         0,
         {IDYES, IDNO},
         {{Sure, Ask}, {AccessPath(QStringLiteral("\\Shared\\Private note")), Ask}},
         {Rec(20, 4, CheckFolder)},
         [&] { EXPECT_FALSE(Deleted(20)); },
         false},
        {"a folder holding an item the user may not delete, Yes",
         [&] { Go(QStringLiteral("Shared/")); },
         0,
         {IDYES, IDYES},
         {{Sure, Ask}, {AccessPath(QStringLiteral("\\Shared\\Private note")), Ask}},
         {Rec(20, 4, CheckFolder), Rec(20, 0x8000)},
         [&] {
             EXPECT_TRUE(Deleted(20));
             EXPECT_TRUE(Deleted(21));
             // The check only warns: the server deletes what the user may delete inside the folder
             // and leaves the rest.
             EXPECT_FALSE(Deleted(22)) << "skipped by the server";
         }},
        {"a folder check the server refuses",
         [&] {
             Go(QStringLiteral("Shared/"));
             // The three fault cases differ only in how the sub-4 check fails: an error code, a
             // cut JSON text, or JSON without MR. Each must end in CheckFailed with no delete
             // sent.
             Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgRec).Sub(4));
         },
         0,
         {IDYES},
         {{Sure, Ask}, {CheckFailed, MB_ICONERROR}},
         {Rec(20, 4, CheckFolder)},
         [&] { EXPECT_FALSE(Deleted(20)); },
         false},
        {"a folder check whose reply is not JSON",
         [&] {
             Go(QStringLiteral("Shared/"));
             Server->AddFault(kvnfake::Fault::Text(R"({"MR":)").For(msgRec).Sub(4));
         },
         0,
         {IDYES},
         {{Sure, Ask}, {CheckFailed, MB_ICONERROR}},
         {Rec(20, 4, CheckFolder)},
         [&] {
             EXPECT_FALSE(Deleted(20));
             EXPECT_FALSE(Deleted(21));
         },
         false},
        {"a folder check whose reply has no MR",
         [&] {
             Go(QStringLiteral("Shared/"));
             Server->AddFault(kvnfake::Fault::Text(R"({"Ph":"x"})").For(msgRec).Sub(4));
         },
         0,
         {IDYES},
         {{Sure, Ask}, {CheckFailed, MB_ICONERROR}},
         {Rec(20, 4, CheckFolder)},
         [&] { EXPECT_FALSE(Deleted(20)); },
         false},
        {"a deleted folder from the folder tree is erased",
         [&] {
             ShowDeleted();
             Go(QStringLiteral("Trash/"));
         },
         0,
         {IDYES},
         {{EraseSure, Ask}},
         {Rec(30, 4, CheckFolder), Rec(30, 0x10)},
         [&] {
             EXPECT_TRUE(Erased(30));
             // After the erase, the folder's node is removed from the folder tree.
             EXPECT_EQ(Form->FindFolderNode(30), nullptr);
         }},
        {"a record without the Delete right",
         [&] { Go(QStringLiteral("Box/Guarded")); },
         0,
         {IDYES},
         {{Sure, Ask}},
         {Rec(17, 0x8000)},
         [&] { EXPECT_FALSE(Deleted(17)); }},
        {"three live records",
         [&] {
             SelectInBox({11, 12, 13});
         },
         0,
         {IDYES},
         {{Sure, Ask}},
         {Rec(11, 0x8008, "[12,13]")},
         [&] {
             for (uint32_t id : {11u, 12u, 13u})
                 EXPECT_TRUE(Deleted(id)) << id;
         }},
        {"several, No",
         [&] {
             SelectInBox({11, 12});
         },
         0,
         {IDNO},
         {{Sure, Ask}},
         {},
         [&] { EXPECT_FALSE(Deleted(11)); }},
        {"a mixed selection",
         [&] {
             // A mixed selection asks once, with EraseSure. The live records (11, 12) are deleted
             // in one request and the deleted ones (14, 15) erased in another.
             SelectInBox({11, 12, 14, 15});
         },
         0,
         {IDYES},
         {{EraseSure, Ask}},
         {Rec(11, 0x8008, "[12]"), Rec(14, 0x18, "[15]")},
         [&] {
             EXPECT_TRUE(Deleted(11));
             EXPECT_TRUE(Deleted(12));
             EXPECT_TRUE(Erased(14));
             EXPECT_TRUE(Erased(15));
         }},
        {"one live and one deleted",
         [&] {
             // The ids are given in the reverse of list order. The delete of 12 still comes before
             // the erase of 14.
             SelectInBox({14, 12});
         },
         0,
         {IDYES},
         {{EraseSure, Ask}},
         {Rec(12, 0x8000), Rec(14, 0x10)},
         [&] {
             EXPECT_TRUE(Deleted(12));
             EXPECT_TRUE(Erased(14));
         }},
        {"a mixed selection where erasing is not allowed",
         [&] {
             // With erasing not allowed, the deleted record 14 is left out of the command, and the
             // question falls back to Sure. Check sets EraseAllow back; TearDown would too.
             EraseAllow = false;
             SelectInBox({11, 12, 14});
         },
         0,
         {IDYES},
         {{Sure, Ask}},
         {Rec(11, 0x8008, "[12]")},
         [&] {
             EXPECT_TRUE(Deleted(11));
             EXPECT_FALSE(Erased(14));
             EraseAllow = true;
         }},
        {"several with one lacking the Delete right, No",
         [&] {
             SelectInBox({11, 17});
         },
         0,
         {IDYES, IDNO},
         {{Sure, Ask}, {AccessSeveral, Ask}},
         {},
         [&] { EXPECT_FALSE(Deleted(11)); },
         false},
        {"several with one lacking the Delete right, Yes",
         [&] {
             // After Yes to the access question, 17 is still sent in the id list; only the server
             // leaves it undeleted.
             SelectInBox({11, 17});
         },
         0,
         {IDYES, IDYES},
         {{Sure, Ask}, {AccessSeveral, Ask}},
         {Rec(11, 0x8008, "[17]")},
         [&] {
             EXPECT_TRUE(Deleted(11));
             EXPECT_FALSE(Deleted(17));
         }},
        {"restore a deleted record",
         [&] {
             ShowDeleted();
             Go(QStringLiteral("Box/Old one"));
         },
         1,
         {IDYES},
         {{Sure, Ask}},
         {Rec(14, 0x20)},
         [&] { EXPECT_FALSE(Deleted(14)); }},
        {"restore several",
         [&] {
             SelectInBox({14, 15});
         },
         1,
         {IDYES},
         {{Sure, Ask}},
         {Rec(14, 0x28, "[15]")},
         [&] {
             EXPECT_FALSE(Deleted(14));
             EXPECT_FALSE(Deleted(15));
         }},
        {"restore under a deleted folder",
         [&] {
             ShowDeleted();
             // A record under a deleted folder cannot be restored alone. A warning is shown,
             // nothing is sent and nothing is refreshed.
             Go(QStringLiteral("Trash/Inside"));
         },
         1,
         {},
         {{RestoreParent, MB_ICONWARNING}},
         {},
         [&] { EXPECT_TRUE(Deleted(31)); },
         false},
        {"restore a deleted folder chosen in the folder tree",
         [&] {
             ShowDeleted();
             Go(QStringLiteral("Trash/"));
             // With the folder tree focused, the folder itself is checked and restored along with
             // its content (31). With the record list focused (875), the same folder gives
             // RestoreParent instead.
             Form->tvFolders->setFocus();
         },
         1,
         {IDYES},
         {{Sure, Ask}},
         {Rec(30, 4, CheckFolder), Rec(30, 0x20)},
         [&] {
             EXPECT_FALSE(Deleted(30));
             EXPECT_FALSE(Deleted(31));
         }},
        {"restore a deleted folder shown from the record list",
         [&] {
             ShowDeleted();
             Go(QStringLiteral("Trash/"));
             Form->tvRecords->setFocus();
         },
         1,
         {},
         {{RestoreParent, MB_ICONWARNING}},
         {},
         [&] { EXPECT_TRUE(Deleted(30)); },
         false},
        {"restore erased",
         [&] { Go(QStringLiteral("Box/")); },
         2,
         {IDYES, IDYES},
         {{Sure, Ask}, {AccessPath(QStringLiteral("\\Box\\Guarded")), Ask}},
         {Rec(10, 4, CheckFolder), Rec(10, 0x40)},
         [&] {
             EXPECT_FALSE(Erased(18));
             EXPECT_TRUE(Records().contains(QStringLiteral("Erased one"))) << Records().join(',').toStdString();
         }},
    };
    // Each case runs on a fresh window. Answers is set after Show, so any box that Show raises is
    // cleared by Go or Select instead of using up an answer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Fresh();
        c.Show();
        Answers = c.Answers;
        // The handler is called directly with the action as its argument; the action's Tag selects
        // delete, restore or restore erased. The menu path is checked in
        // ActionsReachTheDeleteHandler.
        QAction* action = c.Tag == 0   ? Form->actEditDelete
                          : c.Tag == 1 ? Form->actEditRestore
                                       : Form->actEditRestoreErased;
        Form->actEditDeleteExecute(action);
        EXPECT_EQ(Shown(), c.Boxes);
        EXPECT_EQ(Sent(), c.Requests);
        EXPECT_EQ(Listings() > 0, c.Refreshed);
        // Check runs last, after the boxes, requests and listings have been compared.
        c.Check();
    }
}

TEST_F(Commands, ErasedRecordLeavesTheListAtOnce) {
    ShowDeleted();
    Go(QStringLiteral("Box/Old one"));
    ASSERT_TRUE(Records().contains(QStringLiteral("Old one")));
    // The refresh after the command cannot list: only the command itself can have removed the node.
    Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgRecsGet).Repeat(10));
    Form->actEditDeleteExecute(Form->actEditDelete);
    EXPECT_TRUE(Erased(14));
    EXPECT_FALSE(Records().contains(QStringLiteral("Old one")));
    EXPECT_TRUE(Records().contains(QStringLiteral("Older one")));
    // Faults are cleared before Fresh, so the reload's sign-in and folder listing are not refused.
    Server->ClearFaults();

    // So do the erased ones of a mixed selection, and only those.
    Fresh();
    DetailsView();
    ShowDeleted();
    Go(QStringLiteral("Box/"));
    // 11 is live and 15 is deleted. Only 15 is erased and leaves at once; 11 is only marked
    // deleted and stays listed, since deleted records are shown.
    Select({11, 15});
    Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgRecsGet).Repeat(10));
    Form->actEditDeleteExecute(Form->actEditDelete);
    EXPECT_TRUE(Erased(15));
    EXPECT_TRUE(Deleted(11));
    EXPECT_FALSE(Records().contains(QStringLiteral("Older one")));
    EXPECT_TRUE(Records().contains(QStringLiteral("Alpha")));
}

TEST_F(Commands, ActionsReachTheDeleteHandler) {
    // The menu entries run the handler with their own Tag.
    Go(QStringLiteral("Box/Alpha"));
    ASSERT_TRUE(Form->actEditDelete->isEnabled());
    // No keeps the delete from sending anything, so the three triggers can share one window.
    Answers = {IDNO};
    Form->actEditDelete->trigger();
    EXPECT_EQ(Shown(), (QList<TBox>{{Sure, Ask}}));

    ShowDeleted();
    Go(QStringLiteral("Trash/Inside"));
    ASSERT_TRUE(Form->actEditRestore->isVisible());
    // The restore warning asks nothing, so it needs no answer.
    Form->actEditRestore->trigger();
    EXPECT_EQ(Shown(), (QList<TBox>{{RestoreParent, MB_ICONWARNING}}));

    Go(QStringLiteral("Box/"));
    ASSERT_TRUE(Form->actEditRestoreErased->isEnabled());
    Answers = {IDNO};
    Form->actEditRestoreErased->trigger();
    EXPECT_EQ(Shown(), (QList<TBox>{{Sure, Ask}}));
    // None of the three triggers may have sent a changing request.
    EXPECT_TRUE(Sent().empty());
}

// --- star and convert ---

TEST_F(Commands, StarTwiceKeepsEveryField) {
    // Runs once as demo and once as writer. Writer gets the password blank, so the two star saves
    // must not write that blank back over the stored record.
    for (const QString& login : {QStringLiteral("demo"), QStringLiteral("writer")}) {
        SCOPED_TRACE(login.toStdString());
        Fresh(login);
        const kvnfake::Json before = Server->RecordFixture(11);
        Go(QStringLiteral("Box/Alpha"));
        ASSERT_EQ(Shows(), 11u);
        if (login == QLatin1String("writer")) {
            EXPECT_TRUE(Form->RecSel.Rec->Password.isEmpty()) << "no Passwords right: the server sends them blank";
            EXPECT_EQ(Form->RecSel.Rec->Sec & 0x820, 0x20u);
        }
        ASSERT_TRUE(Form->imgRecStar->isVisible());
        // One save (msgRecSet, sub 0) sets the star bit 0x2000. The refresh after it must keep the
        // record shown.
        Form->imgRecStar->click();
        EXPECT_NE(Flags(11) & 0x2000, 0u) << "starred";
        const auto first = Sent();
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].Code, msgRecSet);
        EXPECT_EQ(first[0].Id, 11u);
        EXPECT_EQ(first[0].Flags, 0u);
        EXPECT_EQ(Shows(), 11u) << "the refresh keeps the record shown";
        EXPECT_EQ(Form->imgRecStar->property("ImageIndex").toInt(), 29) << "the filled star";

        Form->imgRecStar->click();
        EXPECT_EQ(Flags(11) & 0x2000, 0u);
        // Two clicks must leave the stored record exactly as the fixture had it.
        EXPECT_EQ(Server->RecordFixture(11), before) << Server->RecordFixture(11).dump();
        EXPECT_TRUE(Boxes.isEmpty());
    }
}

TEST_F(Commands, StarSendsTheWholeRecord) {
    Go(QStringLiteral("Box/Alpha"));
    Form->imgRecStar->click();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const kvnfake::Json j = kvnfake::Json::parse(sent[0].Text);
    // Every field that Alpha sets must travel in the save, so a partial record cannot clear the
    // others on the server.
    for (const char* key :
         {"Na", "Lo", "Do", "Pa", "Ur", "Ss", "S0", "SL", "SP", "Pr", "P0", "PL", "PP", "Fd", "F0", "FL", "FP", "A",
          "C1", "C2", "C3", "Cm", "Ic", "R",  "Co", "D",  "Eo", "X",  "F",  "I",  "O",  "C",  "P",  "N",  "F2", "Fs"})
        EXPECT_TRUE(j.contains(key)) << key; // every field of Alpha is set; empty texts are left out ("S")
    // Sc and Ph must not be sent in the save.
    EXPECT_FALSE(j.contains("Sc"));
    EXPECT_FALSE(j.contains("Ph"));
    EXPECT_EQ(j["Pa"], "Alpha-Pass-1");
    EXPECT_EQ(j["F"].get<uint32_t>() & 0x2000, 0x2000u);
}

TEST_F(Commands, StarNeedsWriteAndAsksForALockedRecord) {
    // Without Write the star does nothing at all, not even the load of the record.
    Go(QStringLiteral("Box/Guarded")); // Read without Write
    Form->imgRecStarClick();
    EXPECT_TRUE(Server->Requests().empty()) << "not even loaded";

    Go(QStringLiteral("Box/Locked"));
    // The locked warning becomes a question here: the same text with "Are you sure?" added, asked
    // with the Ask flags.
    const QString locked = QStringLiteral("Record: \"Locked\"\nThis record is already being edited by other user!\n"
                                          "Edited by DEMO\\other\n\nAre you sure?");
    // The first press is answered No and must send nothing. The second press, answered Yes, must
    // send exactly one save.
    Answers = {IDNO};
    Form->imgRecStarClick();
    EXPECT_EQ(Shown(), (QList<TBox>{{locked, Ask}}));
    EXPECT_TRUE(Sent().empty());
    Boxes.clear();
    Answers = {IDYES};
    Form->imgRecStarClick();
    EXPECT_EQ(Shown(), (QList<TBox>{{locked, Ask}}));
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_NE(Flags(16) & 0x2000, 0u);
}

TEST_F(Commands, ConvertToFolderAndBack) {
    const kvnfake::Json before = Server->RecordFixture(11);
    Go(QStringLiteral("Box/Alpha"));
    ASSERT_TRUE(Form->actEditAsFolder->isVisible());
    ASSERT_FALSE(Form->actEditAsRecord->isVisible());
    Form->actEditAsFolder->trigger();
    // Bit 0x4000 marks a folder. The record leaves the record list and gets a node in the folder
    // tree.
    EXPECT_EQ(Flags(11) & 0x4000, 0x4000u);
    EXPECT_FALSE(Records().contains(QStringLiteral("Alpha"))) << "it is a folder now";
    ASSERT_NE(Form->FindFolderNode(11), nullptr);

    // The trailing slash shows it as a folder. actEditAsRecord turns it back into a record, and
    // the stored record must then match the fixture again.
    Go(QStringLiteral("Box/Alpha/"));
    ASSERT_EQ(Shows(), 11u);
    ASSERT_TRUE(Form->actEditAsRecord->isVisible());
    ASSERT_FALSE(Form->actEditAsFolder->isVisible());
    Form->actEditAsRecord->trigger();
    EXPECT_EQ(Flags(11) & 0x4000, 0u);
    Go(QStringLiteral("Box/"));
    EXPECT_TRUE(Records().contains(QStringLiteral("Alpha")));
    EXPECT_EQ(Server->RecordFixture(11), before);
    EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(Commands, RefusedSaveGivesOneErrorBox) {
    Go(QStringLiteral("Box/Alpha"));
    // A refused save shows NotSaved once, and the star must not be set on the server.
    Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgRecSet));
    Form->imgRecStar->click();
    EXPECT_EQ(Shown(), (QList<TBox>{{NotSaved, MB_ICONERROR}}));
    EXPECT_EQ(Flags(11) & 0x2000, 0u);

    // A lost connection: the request engine's box only.
    Go(QStringLiteral("Box/Alpha"));
    // When the connection is cut, the request engine's box is the only one; NotSaved must not
    // follow it.
    Server->AddFault(kvnfake::Fault::Cut().For(msgRecSet));
    Form->actEditAsFolder->trigger();
    EXPECT_EQ(Shown(), (QList<TBox>{{ErrorConnect, MB_ICONERROR}}));

    // Refused conversions are told as well.
    Go(QStringLiteral("Box/Beta"));
    // msgErrParams is reported like msgErr.
    Server->AddFault(kvnfake::Fault::Code(msgErrParams).For(msgRecSet));
    Form->actEditAsFolder->trigger();
    EXPECT_EQ(Shown(), (QList<TBox>{{NotSaved, MB_ICONERROR}}));
}

// A timer tick while the save's question is open is not part of the save: its failed keep-alive has its own box,
// and the save is still sent and tells its own result. The question is answered by the hook, or shown as the real
// box with the tick run from inside its modal loop (the tick's own error box then goes to the hook).
TEST_F(Commands, KeepAliveFailingDuringTheSaveQuestion) {
    const QString locked = QStringLiteral("Record: \"Locked\"\nThis record is already being edited by other user!\n"
                                          "Edited by DEMO\\other\n\nAre you sure?");
    struct Case {
        const char* Name;
        uint32_t SaveReply;
        bool RealBox; // the question is a real message box
        QList<TBox> Boxes;
    };
    const Case cases[] = {
        {"save accepted", msgOk, false, {{locked, Ask}, {ErrorConnect, MB_ICONERROR}}},
        {"save refused", msgErr, false, {{locked, Ask}, {ErrorConnect, MB_ICONERROR}, {NotSaved, MB_ICONERROR}}},
        {"save accepted, through the real box", msgOk, true, {{locked, Ask}, {ErrorConnect, MB_ICONERROR}}},
        {"save refused, through the real box",
         msgErr,
         true,
         {{locked, Ask}, {ErrorConnect, MB_ICONERROR}, {NotSaved, MB_ICONERROR}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Fresh();
        // The interval is set so the tick the hook runs sends the keep-alive. The Close fault on
        // msgClient sub 0x4000 then makes that keep-alive fail.
        Form->Timer->setInterval(119000); // past the first tick: a tick sends the keep-alive
        Go(QStringLiteral("Box/Locked"));
        Server->AddFault(kvnfake::Fault::Close().For(msgClient).Sub(0x4000));
        if (c.SaveReply != msgOk) Server->AddFault(kvnfake::Fault::Code(c.SaveReply).For(msgRecSet));
        // Runs the tick only for the yes/no question, so the tick falls inside the save's
        // question. The tick's error box and NotSaved reach this hook without running it again.
        const TMsgBoxHook answer = [this](const QString& AText, const QString& ACaption, int AFlags) {
            Boxes.append({AText, ACaption, AFlags});
            if (AFlags & MB_YESNO) Form->TimerTimer();
            return IDYES;
        };
        // With RealBox the hook is removed, so the window opens a real QMessageBox.
        SetMsgBoxHook(c.RealBox ? nullptr : answer);
        // TRealBoxAnswer polls for that box. It records the box, installs the hook so the tick's
        // error box is captured, runs the tick inside the modal loop, and clicks Yes. Without a
        // real box it returns at once.
        const TRealBoxAnswer real([&](QMessageBox& ABox) {
            if (!c.RealBox) return;
            Boxes.append({ABox.text(), ABox.windowTitle(), FlagsOf(ABox)});
            SetMsgBoxHook(answer);
            Form->TimerTimer();
            QAbstractButton* yes = ABox.button(QMessageBox::Yes);
            ASSERT_NE(yes, nullptr);
            yes->click();
        });
        Form->actEditAsFolder->trigger();
        // TimedOut is set only when the guard had to reject a modal that was still open after five
        // seconds.
        EXPECT_FALSE(real.TimedOut) << "a real box was left open";
        std::vector<uint32_t> codes;
        for (const auto& r : Server->Requests())
            if (r.Req.Code == msgClient || r.Req.Code == msgRecSet) codes.push_back(r.Req.Code);
        // The failed keep-alive must not stop the save: the msgClient request comes first and the
        // msgRecSet request is still sent after it.
        EXPECT_EQ(codes, (std::vector<uint32_t>{msgClient, msgRecSet})) << "the keep-alive, then the save";
        EXPECT_EQ(Shown(), c.Boxes);
        EXPECT_EQ(Flags(16) & 0x4000, c.SaveReply == msgOk ? 0x4000u : 0u);
        // The failed keep-alive must leave the session connected.
        EXPECT_TRUE(Form->Connected);
    }
}

// --- duplicate ---

TEST_F(Commands, Duplicate) {
    // Counts the children of Box (id 10) on the server, so each duplicate can be seen as one more
    // child.
    const auto children = [this] {
        return Server->WithState([](kvnfake::FakeState& s) { return s.Find(10)->Children.size(); });
    };
    const size_t count = children();

    // The details view with the list focused and nothing checked: nothing is sent, nothing refreshed.
    DetailsView();
    Go(QStringLiteral("Box/Alpha"));
    Form->tvRecords->ClearSelection();
    Form->tvRecords->setFocus();
    ASSERT_EQ(Form->tvRecords->GetFirstChecked(), nullptr);
    Server->ClearRequests();
    Form->actEditDuplicateExecute(Form->actEditDuplicate);
    EXPECT_EQ(Shown(), (QList<TBox>{{Sure, Ask}}));
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Listings(), 0u);

    // The checked records, each with the folder of the shown one.
    Select({12, 13});
    Form->actEditDuplicate->trigger();
    EXPECT_EQ(Sent(), (std::vector<TSent>{Rec(12, 0x20001, R"({"I":10})"), Rec(13, 0x20001, R"({"I":10})")}));
    EXPECT_EQ(children(), count + 2);
    EXPECT_GT(Listings(), 0u);

    // No.
    Select({12});
    // Select has already cleared the requests, so Sent() holds only what No let through.
    Answers = {IDNO};
    Form->actEditDuplicate->trigger();
    EXPECT_TRUE(Sent().empty());

    // Outside the details view: the shown record.
    Fresh();
    // Outside the details view only the shown record is duplicated.
    Go(QStringLiteral("Box/Beta"));
    Form->actEditDuplicate->trigger();
    EXPECT_EQ(Sent(), (std::vector<TSent>{Rec(12, 0x20001, R"({"I":10})")}));
    EXPECT_EQ(children(), count + 1);
}

// --- refresh ---

TEST_F(Commands, RefreshKeepsTheSelection) {
    DetailsView();
    Go(QStringLiteral("Box/Beta"));
    QString reply;
    // Adds Delta behind the window's back, so only a real relisting can show it.
    ASSERT_EQ(Form->Msg(msgRec, 0, 0x1000, QStringLiteral(R"({"Na":"Delta","O":10})"), reply), msgOk);
    Server->ClearRequests();
    Form->actViewRefresh->trigger();
    EXPECT_TRUE(Records().contains(QStringLiteral("Delta"))) << "listed afresh";
    PVirtualNode focused = Form->tvRecords->FocusedNode();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(Form->NodeData(Form->tvRecords, focused)->Rec->Name, QStringLiteral("Beta"));
    // Focus, selection, check and the folder-tree selection must all survive the relisting.
    EXPECT_TRUE(Form->tvRecords->Selected(focused));
    EXPECT_EQ(Form->tvRecords->CheckState(focused), csCheckedNormal);
    EXPECT_EQ(Form->tvRecords->SelectedCount(), 1);
    EXPECT_EQ(Shows(), 12u);
    EXPECT_EQ(Form->tvFolders->GetFirstSelected(), Form->FindFolderNode(10));

    // The record is gone: the folder is shown.
    Server->WithState([](kvnfake::FakeState& s) { return s.Find(12)->Flags |= 0x1; });
    Form->actViewRefresh->trigger();
    EXPECT_FALSE(Records().contains(QStringLiteral("Beta")));
    EXPECT_EQ(Form->tvRecords->FocusedNode(), nullptr);
    EXPECT_EQ(Shows(), 10u);

    // A folder alone stays shown.
    Go(QStringLiteral("Shared/"));
    Form->actViewRefresh->trigger();
    EXPECT_EQ(Shows(), 20u);
    EXPECT_EQ(Records(), (QStringList{"Open door", "Private note"}));

    // The folder is gone: nothing is shown.
    Go(QStringLiteral("Shared/"));
    // When the shown folder itself goes, nothing is shown and the list is emptied.
    Server->WithState([](kvnfake::FakeState& s) { return s.Find(20)->Flags |= 0x1; });
    Form->actViewRefresh->trigger();
    EXPECT_FALSE(Form->RecSel.HasRec());
    EXPECT_TRUE(Records().isEmpty());
}

// One action that cannot reach the server shows one box and asks nothing more; the next action starts afresh.
TEST_F(Commands, ActionThatCannotReachTheServerShowsOneBox) {
    Go(QStringLiteral("Box/Alpha"));
    // Every request is closed. The refresh must stop at its first failure with one box, and
    // RequestCount shows it sent only one request.
    Server->AddFault(kvnfake::Fault::Close().Repeat(50));
    Form->actViewRefresh->trigger();
    EXPECT_EQ(Shown(), (QList<TBox>{{ErrorConnect, MB_ICONERROR}}));
    EXPECT_EQ(Server->RequestCount(), 1u) << "the refresh stops at its first failed request";

    // A click on a folder whose listings are due.
    Boxes.clear();
    Server->ClearRequests();
    // With the cache cleared, focusing folder 20 needs a listing. The failure again gives one box
    // and one request.
    Form->ClearCache();
    Form->tvFolders->SetFocusedNode(Form->FindFolderNode(20));
    EXPECT_EQ(Shown(), (QList<TBox>{{ErrorConnect, MB_ICONERROR}}));
    EXPECT_EQ(Server->RequestCount(), 1u);

    // No server at all.
    Boxes.clear();
    // One attempt with no pause keeps the unreachable port quick. Port 1 is expected to have no
    // server, and it is set back before the faults are cleared.
    Form->Engine().ConnectAttempts = 1;
    Form->Engine().RetryPauseMs = 0;
    PrgPort = 1;
    Form->actViewRefresh->trigger();
    EXPECT_EQ(Shown(), (QList<TBox>{{ErrorConnect, MB_ICONERROR}}));
    PrgPort = Server->Port();

    Server->ClearFaults();
    Boxes.clear();
    // With the faults gone, the next action works normally and shows no box.
    Form->actViewRefresh->trigger();
    EXPECT_TRUE(Boxes.isEmpty());
    EXPECT_TRUE(Records().contains(QStringLiteral("Alpha")));
}

TEST_F(Commands, OptionTogglesRefresh) {
    Go(QStringLiteral("Box/Alpha"));
    EXPECT_FALSE(Records().contains(QStringLiteral("Old one")));
    // Each toggle relists at once and keeps Alpha shown.
    Form->actOptionsDeleted->trigger();
    EXPECT_TRUE(Records().contains(QStringLiteral("Old one")));
    EXPECT_EQ(Shows(), 11u);
    Form->actOptionsDeleted->trigger();
    EXPECT_FALSE(Records().contains(QStringLiteral("Old one")));

    // Hiding inaccessible items hides the folder without the Navigation right.
    ASSERT_TRUE(Form->tvFolders->IsVisible(Form->FindFolderNode(50)));
    // Hiding inaccessible items hides folder 50, the one without the Navigation right, from the
    // folder tree, while the shown record stays.
    Form->actOptionsHide->trigger();
    EXPECT_FALSE(Form->tvFolders->IsVisible(Form->FindFolderNode(50)));
    EXPECT_EQ(Shows(), 11u);
}

// --- Run Test ---

TEST_F(Commands, RunTestBox) {
    Form->mnOptionsDebugMessage->trigger();
    // Run Test sends msgTest with id 0, sub 0 and the text "Test Message". The reply's echo is
    // reported in an information box.
    EXPECT_EQ(Sent(), (std::vector<TSent>{{msgTest, 0, 0, "Test Message"}}));
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Text, QStringLiteral("Done!\nMessage: \"Test Message\"\nAnswer: \"Echo: Test Message\""));
    EXPECT_EQ(Boxes[0].Caption, QStringLiteral("Test Message"));
    EXPECT_EQ(Boxes[0].Flags, MB_ICONINFORMATION);

    Boxes.clear();
    Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgTest));
    Form->mnOptionsDebugMessage->trigger();
    ASSERT_EQ(Boxes.size(), 1);
    // A refused test reports an error box with an empty quoted answer.
    EXPECT_EQ(Boxes[0].Text, QStringLiteral("Error: \"\""));
    EXPECT_EQ(Boxes[0].Caption, QStringLiteral("Test Message"));
    EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
}

// --- session mends ---

TEST_F(Commands, TitleAfterDisconnect) {
    const QString display = QGuiApplication::applicationDisplayName();
    Form->UpdateCaption();
    // The session is shown only in the window title. The application display name, which dialogs
    // use, must not change.
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Korvane (127.0.0.1, DEMO\\demo)"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), display) << "dialogs' titles must not carry the session";
    Form->actFileDisconnect->trigger();
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Korvane"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), display);
    // The native window's title is checked as well as the widget's.
    EXPECT_EQ(Form->windowHandle()->title(), QStringLiteral("Korvane"));
}

TEST_F(Commands, RestorePathSurvivesASecondDisconnect) {
    // A real sign-in, so that the root names the computer signed in to.
    Form.reset();
    // A fresh window signed in through CheckPassword and Connect instead of SignIn, so the root
    // carries the connected computer's name.
    Form = std::make_unique<TFormMain>();
    Form->PathStepWaitMs = 0;
    Form->LoadSettings(); // as at start-up: the disconnected root
    Form->actOptionsRestoreFolder->setChecked(true);
    QString options;
    ASSERT_EQ(Form->CheckPassword(QStringLiteral("127.0.0.1"), QStringLiteral("demo"), QStringLiteral("demo"),
                                  QStringLiteral("DEMO"), QString(), options),
              msgOk);
    Form->Login = QStringLiteral("demo");
    Form->Domain = QStringLiteral("DEMO");
    ASSERT_TRUE(Form->Connect(QStringLiteral("127.0.0.1")));
    Go(QStringLiteral("Box/Beta"));
    ASSERT_EQ(Shows(), 12u);
    const QString path = Form->GetDataPath();
    EXPECT_EQ(path, QStringLiteral("R/127.0.0.1/Box/Beta"));

    Form->actFileDisconnect->trigger();
    // The first Disconnect saves the shown path. The second Disconnect, made while already
    // disconnected, and the exit's SaveSettings must both leave it unchanged.
    EXPECT_EQ(SettingsValue(QStringLiteral("RestorePath")), path);
    Form->actFileDisconnectExecute(nullptr);
    EXPECT_EQ(SettingsValue(QStringLiteral("RestorePath")), path) << "a second Disconnect keeps it";
    Form->SaveSettings(); // as the exit does
    EXPECT_EQ(SettingsValue(QStringLiteral("RestorePath")), path);

    // The next logon goes back there.
    ASSERT_TRUE(Form->Connect(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(Shows(), 12u);

    // Turned off, the key goes, connected or not.
    Form->actOptionsRestoreFolder->setChecked(false);
    Form->actFileDisconnectExecute(nullptr);
    EXPECT_EQ(SettingsValue(QStringLiteral("RestorePath")), QStringLiteral("<none>"));
}

TEST_F(Commands, FolderWithoutNavigationEmptiesTheList) {
    Go(QStringLiteral("Box/Alpha"));
    ASSERT_FALSE(Records().isEmpty());
    // Straight from Box to Closed, as a click in the folder tree goes.
    PVirtualNode closed = Form->FindFolderNode(50);
    ASSERT_NE(closed, nullptr);
    // Focus first, then the selection, as a click does. The list must empty without listing
    // Closed, and the window must still show Closed, id 50.
    Form->tvFolders->SetFocusedNode(closed);
    Form->tvFolders->ClearSelection();
    Form->tvFolders->SetSelected(closed, true);
    EXPECT_EQ(Shows(), 50u);
    EXPECT_TRUE(Records().isEmpty()) << "the records of Box must not look like those of Closed";
    EXPECT_EQ(Listings(), 0u) << "Closed itself is never listed";
}
