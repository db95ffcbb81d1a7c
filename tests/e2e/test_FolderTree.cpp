// The folder tree as the client's cache: listings, refresh by age, merging, rights and navigation by path.
#include "E2eFixture.h"

#include "app/uImages.h"
#include "core/uLogs.h"
#include "model/uPrgTypes.h"

#include <QAction>
#include <QThread>

namespace {

// Each test gets a new TFormMain signed in to the fake server. PathStepWaitMs is set to 0 so
// SetDataPath does not pause between steps. TearDown puts back the global TicksToUpdate, which one
// test lowers to make every stamp stale.
class FolderTree : public ServerTest {
protected:
    std::unique_ptr<TFormMain> Form;
    // Copied from the global when the fixture is built, before any test body changes it. TearDown
    // writes it back so a lowered age limit does not carry over into the next test.
    int OldTicks = TicksToUpdate;

    void SetUp() override {
        ServerTest::SetUp();
        Form = std::make_unique<TFormMain>();
        Form->PathStepWaitMs = 0;
        ASSERT_TRUE(SignIn(*Form));
    }
    void TearDown() override {
        // The form is destroyed before the base fixture's teardown runs, the reverse of SetUp's
        // order.
        Form.reset();
        TicksToUpdate = OldTicks;
        ServerTest::TearDown();
    }

    // The first node of tvFolders is the root folder, whose children are filled by the first
    // listing.
    PVirtualNode Root() { return Form->tvFolders->GetFirst(); }
    PVirtualNode Node(TRecId id) { return Form->FindFolderNode(id); }
    PFolderData Data(PVirtualNode n) { return Form->NodeData(Form->tvFolders, n); }

    // Names of the node's children, hidden ones in brackets.
    QStringList Children(PVirtualNode parent) {
        // Walks GetFirstChild and GetNextSibling in tree order, so the list keeps the tree's sort.
        // A record that is a hidden child comes out as "(VPN)". A node whose children were never
        // listed gives an empty list.
        QStringList names;
        for (PVirtualNode c = Form->tvFolders->GetFirstChild(parent); c; c = Form->tvFolders->GetNextSibling(c)) {
            const QString text = Form->tvFolders->Text(c, NoColumn);
            names << (Form->tvFolders->IsVisible(c) ? text : QLatin1Char('(') + text + QLatin1Char(')'));
        }
        return names;
    }
    QStringList Records() {
        // Only top-level nodes are walked, reading column 0, which is how the record list shows
        // the records of the selected folder.
        QStringList names;
        for (PVirtualNode c = Form->tvRecords->GetFirst(); c; c = Form->tvRecords->GetNextSibling(c))
            names << Form->tvRecords->Text(c, 0);
        return names;
    }
    size_t ListingsSince(size_t before) {
        // Counts the msgRecsGet requests in the server log from index before onward. Callers take
        // before from RequestCount just ahead of the step, so a cache hit gives 0 and a re-listing
        // of a folder and its parent gives 2.
        size_t n = 0;
        const auto all = Server->Requests();
        for (size_t i = before; i < all.size(); ++i)
            n += all[i].Req.Code == msgRecsGet;
        return n;
    }
};

} // namespace

TEST_F(FolderTree, FirstListingFillsTheRootAndTheRecordList) {
    // With its first argument true, FoldersUpdate also fills the record list; the last test shows
    // that false re-lists for the tree alone. Listing the root is the first request the tree makes
    // after sign-in.
    Form->FoldersUpdate(true, Root(), false);
    EXPECT_EQ(Children(Root()), (QStringList{"Finance", "Personal", "Servers", "Web"}));
    // The root is expanded by the listing itself, while Web (id 10) stays closed.
    EXPECT_TRUE(Form->tvFolders->Expanded(Root())) << "the root opens by itself";
    EXPECT_FALSE(Form->tvFolders->Expanded(Node(10)));
    // Web is not listed yet but already reports children, so the tree can draw an expander without
    // a request.
    EXPECT_TRUE(Form->tvFolders->HasChildren(Node(10)));
    const auto last = Server->LastRequest();
    ASSERT_TRUE(last.has_value());
    // These are the request flags when deleted items are hidden. The restore-folder test expects
    // 0x78000 once deleted items are shown, which is 0x8000 more.
    EXPECT_EQ(last->Req.Flags, 0x70000u);
    // rfind at position 0 is a starts-with check: the request text must open with the "Sc" key.
    EXPECT_EQ(last->Req.Text1.rfind("{\"Sc\":", 0), 0u) << last->Req.Text1;

    Form->FoldersUpdate(true, Node(20), false);
    // Under Servers, folders and records sort together by name. Records are hidden children of the
    // tree and the only entries of the record list.
    EXPECT_EQ(Children(Node(20)), (QStringList{"Production", "(Router admin)", "Staging", "(VPN)"}));
    EXPECT_EQ(Records(), (QStringList{"Router admin", "VPN"}));
}

TEST_F(FolderTree, FreshListsComeFromTheCacheStaleOnesAreAskedAgain) {
    Form->FoldersUpdate(true, Root(), false);
    Form->FoldersUpdate(true, Node(10), false);
    // Taken after two listings, so only what the third call sends is counted. A fresh stamp means
    // it sends nothing, yet the record list is still filled from the cache.
    const size_t before = Server->RequestCount();
    Form->FoldersUpdate(true, Node(10), false);
    EXPECT_EQ(ListingsSince(before), 0u);
    EXPECT_EQ(Records(), (QStringList{"Forum"}));

    // A forced refresh lists Web's parent (the root) and Web itself, which is 2 listings.
    Form->FoldersUpdate(true, Node(10), true); // refresh asked: parent and folder again
    EXPECT_EQ(ListingsSince(before), 2u);

    const size_t beforeClear = Server->RequestCount();
    Form->ClearCache();
    // ClearCache zeroes both kinds of stamp, FldTime on a folder's children and RecTime on its
    // records.
    EXPECT_EQ(Data(Root())->FldTime, 0u);
    EXPECT_EQ(Data(Node(10))->RecTime, 0u);
    Form->FoldersUpdate(true, Node(10), false); // a cleared stamp is stale whatever the clock says
    EXPECT_EQ(ListingsSince(beforeClear), 2u);

    // With the age limit at 0 and 5 ms of sleep, every stamp is older than the limit, so the same
    // non-forced call lists again. TearDown restores the limit.
    TicksToUpdate = 0; // everything is older than that
    QThread::msleep(5);
    const size_t beforeAge = Server->RequestCount();
    Form->FoldersUpdate(true, Node(10), false);
    EXPECT_EQ(ListingsSince(beforeAge), 2u);
}

TEST_F(FolderTree, ListingsMergeByIdAndDropWhatIsGone) {
    Form->FoldersUpdate(true, Root(), false);
    Form->FoldersUpdate(true, Node(10), false);
    PVirtualNode mail = Node(11);
    PVirtualNode shop = Node(14);
    // Focusing Shopping shows it in the details panel through RecSel, which the end of the test
    // checks is emptied.
    Form->tvFolders->SetFocusedNode(Node(14)); // shown in the details panel
    ASSERT_TRUE(Form->RecSel.HasRec());
    EXPECT_EQ(Form->RecSel.Rec->Name, QStringLiteral("Shopping"));

    // WithState changes the server's data directly, without any request from the form.
    Server->WithState([](kvnfake::FakeState& s) {
        s.Find(11)->Fields["Na"] = "Mailboxes"; // changed
        s.Find(14)->Flags |= 0x1;               // gone from a listing without deleted items
        return 0;
    });
    QString reply;
    // Travel is created under Web through the form's own message path, so the next listing of Web
    // brings an id the tree has never seen.
    ASSERT_EQ(Form->Msg(msgRec, 0, 0x1000, QStringLiteral(R"({"Na":"Travel","F":16,"O":10})"), reply), msgOk);

    // Refreshing the shown folder re-lists its parent first, which drops it.
    Form->FoldersUpdate(true, shop, true);
    // Merging goes by id: Mail keeps the very node pointer it had before the rename.
    EXPECT_EQ(Node(11), mail) << "a child that is still there keeps its node";
    EXPECT_EQ(Node(14), nullptr);
    // Shopping is removed, Mail takes its new name, Travel is added, and the record Forum stays a
    // hidden child.
    EXPECT_EQ(Children(Node(10)), (QStringList{"(Forum)", "Mailboxes", "Travel"}));
    EXPECT_FALSE(Form->RecSel.HasRec()) << "the shown item was dropped: the details panel is empty";
}

TEST_F(FolderTree, FolderWithoutNavigationIsNeverListed) {
    // The assignment destroys the form that SetUp signed in and makes a new one for the "reader"
    // login.
    Form = std::make_unique<TFormMain>();
    ASSERT_TRUE(SignIn(*Form, QStringLiteral("reader")));
    Form->FoldersUpdate(true, Root(), false);
    PFolderData finance = Data(Node(30));
    ASSERT_NE(finance, nullptr);
    // For this user the Finance record lacks bit 0x200 in Sec, and the tree then never asks for
    // its listing.
    EXPECT_EQ(finance->Rec->Sec & 0x200, 0u);
    const size_t before = Server->RequestCount();
    Form->FoldersUpdate(true, Node(30), false);
    EXPECT_EQ(ListingsSince(before), 0u);
    // The folder still gets a stamp, so it counts as cached and a later call sends nothing either.
    EXPECT_NE(Data(Node(30))->FldTime, 0u) << "stamped all the same";
    EXPECT_TRUE(Children(Node(30)).isEmpty());
}

TEST_F(FolderTree, RestoreFolderRules) {
    Server->WithState([](kvnfake::FakeState& s) {
        // Both Personal (40) and Servers (20) get the restore bit. Only Personal's caption and
        // look are checked.
        s.Find(40)->Flags |= 0x10000000; // Personal becomes a restore folder with content
        s.Find(20)->Flags |= 0x10000000;
        return 0;
    });
    Form->FoldersUpdate(true, Root(), false);
    // Caption is replaced for display; the check does not rest on the record's Name.
    EXPECT_EQ(Data(Node(40))->Caption, QStringLiteral("[Recovered]"));
    // Sorting puts the restore folder after "Web" even though its caption begins with a bracket.
    EXPECT_EQ(Children(Root()).last(), QStringLiteral("[Recovered]")) << "restore folders sort last";
    // The overlay image index is asked through the tree's own image callback.
    EXPECT_EQ(Form->tvFolders->OnGetImageIndex(Node(40), ikOverlay, 0), KvnImages::ovrRestore);

    // An empty restore folder is hidden.
    Server->WithState([](kvnfake::FakeState& s) {
        // Marking Personal's three items with 0x1 takes them out of a listing without deleted
        // items, so the restore folder lists as empty.
        for (uint32_t id : {41u, 42u, 43u})
            s.Find(id)->Flags |= 0x1;
        return 0;
    });
    Form->FoldersUpdate(true, Root(), true);
    EXPECT_FALSE(Form->tvFolders->IsVisible(Node(40)));
    // Shown again while deleted items are shown, as it holds some.
    Form->actOptionsDeleted->setChecked(true);
    Form->FoldersUpdate(true, Root(), true);
    EXPECT_TRUE(Form->tvFolders->IsVisible(Node(40)));
    EXPECT_EQ(Server->LastRequest()->Req.Flags, 0x78000u);
}

TEST_F(FolderTree, DeletedAndStarredAndExpiredLook) {
    // Deleted items are shown from the start, so the deleted record under Personal appears in the
    // record list.
    Form->actOptionsDeleted->setChecked(true);
    Form->FoldersUpdate(true, Root(), false);
    Form->FoldersUpdate(true, Node(40), false);
    EXPECT_TRUE(Records().contains(QStringLiteral("Old email account")));
    PVirtualNode old = Form->tvRecords->GetFirst();
    // Walks the top-level records until the text matches; it ends at nullptr if the record is
    // absent.
    while (old && Form->tvRecords->Text(old, 0) != QStringLiteral("Old email account"))
        old = Form->tvRecords->GetNextSibling(old);
    ASSERT_NE(old, nullptr);
    // A deleted record is drawn with the deleted overlay.
    EXPECT_EQ(Form->tvRecords->OnGetImageIndex(old, ikOverlay, 0), KvnImages::ovrDeleted);
    Form->FoldersUpdate(true, Node(10), false);
    Form->FoldersUpdate(true, Node(11), false);
    PVirtualNode gmail = Form->tvRecords->GetFirst();
    while (gmail && Form->tvRecords->Text(gmail, 0) != QStringLiteral("Gmail"))
        gmail = Form->tvRecords->GetNextSibling(gmail);
    ASSERT_NE(gmail, nullptr);
    // OnPaintText changes the font and colour it is given, so a default font and black start make
    // any change visible.
    QFont f;
    QColor c = Qt::black;
    Form->tvRecords->OnPaintText(gmail, 0, f, c);
    EXPECT_TRUE(f.bold()) << "starred";
}

TEST_F(FolderTree, DataPathRoundTrip) {
    Form->FoldersUpdate(true, Root(), false);
    // A path naming a host other than the root's stops at the root instead of failing.
    EXPECT_EQ(Form->SetDataPath(QStringLiteral("R/other-host/Web/")), Root()) << "another computer";
    PVirtualNode reached = Form->SetDataPath(QStringLiteral("R/127.0.0.1/Web/Mail/Gmail"));
    ASSERT_NE(reached, nullptr);
    EXPECT_EQ(Form->tvRecords->Text(reached, 0), QStringLiteral("Gmail"));
    // Reaching a record also selects its folder in tvFolders: Mail, id 11.
    EXPECT_EQ(Form->NodeData(Form->tvFolders, Form->tvFolders->GetFirstSelected())->Rec->Id, 11u);
    Form->RecSel.SetRec(*Data(Node(11))->Rec);
    // The root record's name is set to the host so that GetDataPath builds the same path back from
    // the root, the folder and the shown record.
    Data(Root())->Rec.Edit().Name = QStringLiteral("127.0.0.1");
    EXPECT_EQ(Form->GetDataPath(), QStringLiteral("R/127.0.0.1/Web/Mail/Gmail"));
    // A step that names no existing folder makes the whole call return nullptr.
    EXPECT_EQ(Form->SetDataPath(QStringLiteral("R/127.0.0.1/Web/Nowhere/x")), nullptr);
    PVirtualNode folder = Form->SetDataPath(QStringLiteral("R/127.0.0.1/Servers/"));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(Data(folder)->Rec->Id, 20u) << "a path ending in / stops at the folder";
}

TEST_F(FolderTree, ShowEditedDlgTexts) {
    TRec rec;
    rec.Name = QStringLiteral("Bank");
    rec.S = QStringLiteral("DEMO\\other since 10:00");
    // BoxAnswer is the canned answer every message box gets, and Boxes records each box's text and
    // flags.
    BoxAnswer = IDYES;
    EXPECT_TRUE(Form->ShowEditedDlg(rec, true));
    ASSERT_EQ(Boxes.size(), 1);
    // The text is built from the record's name and its S field, which names who is editing and
    // since when.
    EXPECT_EQ(Boxes[0].Text, QStringLiteral("Record: \"Bank\"\nThis record is already being edited by other user!\n"
                                            "DEMO\\other since 10:00\n\nAre you sure?"));
    EXPECT_EQ(Boxes[0].Flags, MB_ICONWARNING | MB_YESNO);
    // Without the yes/no buttons the box has only OK, so the call returns false even though the
    // canned answer is still IDYES.
    EXPECT_FALSE(Form->ShowEditedDlg(rec, false)) << "an OK box never says yes";
    EXPECT_EQ(Boxes[1].Flags, MB_ICONWARNING);
}

TEST(IconIndex, Table) {
    // Each row feeds the static GetIconIndex, so no form is needed. Icon 5 gives 24 whether flags
    // is 0x10 or 0, while icon 0 gives 20 with 0x10 and 45 with neither.
    const struct {
        uint32_t dataFlags, flags;
        uint16_t icon;
        uint16_t index;
    } cases[] = {{0x1, 0, 0, 1}, {0x100001, 0, 0, 2}, {0, 0x10, 5, 24}, {0, 0, 5, 24}, {0, 0x10, 0, 20}, {0, 0, 0, 45}};
    for (const auto& c : cases)
        EXPECT_EQ(TFormMain::GetIconIndex(c.dataFlags, c.flags, c.icon), c.index);
}

// A malformed record reply goes to the debug log by its error kind and position only: nothing of the reply's
// text, which may hold a password, reaches the log pane.
TEST_F(FolderTree, MalformedRecordReplyLogsNoSecret) {
    // The three replies break JSON in different ways: an unclosed string, a missing comma, and an
    // unquoted value. Each carries this text.
    const QString password = QStringLiteral("Zq7-wombat-Kx9");
    const char* const replies[] = {
        R"({"Na":"db-01","Pa":"Zq7-wombat-Kx9)",
        R"({"Pa":"Zq7-wombat-Kx9" "Lo":"a"})",
        R"({"Pa":Zq7-wombat-Kx9})",
    };
    Logs_Initialize();
    QStringList pane;
    // The log pane is the QStringList, and GetLogs reads back what was written. Dbg is turned on
    // so the debug-level line is written at all.
    ASSERT_TRUE(Init_LogsList(&pane, LogsAll, true, 0));
    Dbg = true;
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        // The fake server answers the next msgRecGet with this text instead of a record.
        Server->AddFault(kvnfake::Fault::Text(reply).For(msgRecGet));
        TRec rec;
        // LoadRec reports the failure by returning false.
        EXPECT_FALSE(Form->LoadRec(23, rec));
        QStringList lines;
        GetLogs(lines, false);
        EXPECT_TRUE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("LoadRec: JSON parse error")))
            << lines.join(QLatin1Char('\n')).toStdString();
        // Every 3-character slice of the password is looked for, so even a partial echo fails. The
        // 14-character password gives 12 slices, i from 0 to 11.
        for (qsizetype i = 0; i + 3 <= password.size(); ++i)
            for (const QString& line : lines)
                EXPECT_FALSE(line.contains(password.mid(i, 3))) << line.toStdString();
    }
    // Dbg is reset and the logs closed so later tests do not write to this pane.
    Dbg = false;
    Logs_Finalize();
}

// A record of a listing is made once: the folder tree's hidden child and the record list's node hold the same one.
// A reload on one side, or a re-listing that renews only the tree, gives that side its own copy; the other side
// goes on showing what it had.
TEST_F(FolderTree, SharedRecordsChangeOnOneSideOnly) {
    Form->FoldersUpdate(true, Root(), false);
    Form->FoldersUpdate(true, Node(20), false);
    // Finds the record list's data for an id by walking the top-level records; it returns nullptr
    // when the id is not listed.
    const auto listed = [this](TRecId AId) -> PFolderData {
        for (PVirtualNode n = Form->tvRecords->GetFirst(); n; n = Form->tvRecords->GetNextSibling(n))
            if (PFolderData d = Form->NodeData(Form->tvRecords, n); d && d->Rec && d->Rec->Id == AId) return d;
        return nullptr;
    };
    const auto rename = [this](TRecId AId, const char* AName) {
        // Renames a record on the server only. The form sees the change only when it loads again.
        Server->WithState([&](kvnfake::FakeState& s) { s.Find(AId)->Fields["Na"] = AName; });
    };
    ASSERT_NE(listed(26), nullptr);
    // SameAs checks that both nodes hold one shared record, not two equal copies.
    EXPECT_TRUE(listed(26)->Rec.SameAs(Data(Node(26))->Rec)) << "one record for both trees";
    EXPECT_TRUE(listed(27)->Rec.SameAs(Data(Node(27))->Rec));

    // Showing a record in the details reloads the record list's node: the tree's child keeps its record.
    rename(26, "Renamed");
    // Reloading the item for the details panel replaces only the record list's record.
    Form->ItemUpdate(listed(26), true);
    EXPECT_EQ(listed(26)->Rec->Name, QStringLiteral("Renamed"));
    EXPECT_EQ(Data(Node(26))->Rec->Name, QStringLiteral("Router admin"));
    EXPECT_FALSE(listed(26)->Rec.SameAs(Data(Node(26))->Rec));
    EXPECT_TRUE(listed(27)->Rec.SameAs(Data(Node(27))->Rec)) << "the other records stay shared";

    // Expanding the folder again re-lists it for the tree alone: the record list keeps what it shows.
    rename(27, "VPN renamed");
    // First argument false: the folder is re-listed for the tree alone, so the tree's hidden child
    // takes the new name and the record list keeps "VPN".
    Form->FoldersUpdate(false, Node(20), true);
    EXPECT_EQ(Data(Node(27))->Rec->Name, QStringLiteral("VPN renamed"));
    EXPECT_EQ(listed(27)->Rec->Name, QStringLiteral("VPN"));
    // Id 26 now shows "Renamed" on the tree side as well, because this listing brought the
    // server's current name.
    EXPECT_EQ(Data(Node(26))->Rec->Name, QStringLiteral("Renamed"));
    EXPECT_EQ(Records(), (QStringList{"Renamed", "VPN"}));

    // A listing with the record list shares again, whatever each side had.
    Form->FoldersUpdate(true, Node(20), true);
    EXPECT_EQ(Records(), (QStringList{"Renamed", "VPN renamed"}));
    EXPECT_TRUE(listed(26)->Rec.SameAs(Data(Node(26))->Rec));
    EXPECT_TRUE(listed(27)->Rec.SameAs(Data(Node(27))->Rec));
}

// A listing that does not parse changes nothing; one with an element that is not an object takes the records before
// it and drops nothing.
TEST_F(FolderTree, BadListingsKeepTheTree) {
    Form->FoldersUpdate(true, Root(), false);
    Form->FoldersUpdate(true, Node(10), false);
    const QStringList before = Children(Node(10));
    const QString mailName = Data(Node(11))->Rec->Name;

    // The answer is an array whose closing bracket is missing, and Id(10) applies it only to Web's
    // listing. Nothing may change.
    Server->AddFault(kvnfake::Fault::Text(R"([{"I":11,"Na":"Half","F":16,"O":10})").For(msgRecsGet).Id(10));
    Form->FoldersUpdate(true, Node(10), true);
    EXPECT_EQ(Children(Node(10)), before);
    EXPECT_EQ(Data(Node(11))->Rec->Name, mailName);

    // Element 7 is not an object. Mail before it is renamed, and record 12 after it is never read.
    Server->AddFault(kvnfake::Fault::Text(R"([{"I":11,"Na":"Renamed","F":16,"O":10},7,{"I":12,"Na":"Never","O":10}])")
                         .For(msgRecsGet)
                         .Id(10));
    Form->FoldersUpdate(true, Node(10), true);
    EXPECT_EQ(Data(Node(11))->Rec->Name, QStringLiteral("Renamed"));
    // Because the pass stopped early, no child is dropped, so Shopping (14) is still there.
    EXPECT_EQ(Children(Node(10)).size(), before.size()) << "nothing dropped after a pass that did not finish";
    EXPECT_NE(Node(14), nullptr);
}
