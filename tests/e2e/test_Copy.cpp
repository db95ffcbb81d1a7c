// The copy and move dialog against the fake server: which folders it loads and lets the user choose, and the
// requests OK sends.
#include "E2eFixture.h"

#include "core/uClasses.h"
#include "dialogs/uCopy.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

// Fixture: each test gets its own signed-in main window, with FormMain pointing at it, and helpers
// that open the dialog and read back the requests the fake server logged.
class Copy : public ServerTest {
protected:
    std::unique_ptr<TFormMain> Form;

    void SetUp() override {
        ServerTest::SetUp();
        Form = std::make_unique<TFormMain>();
        FormMain = Form.get(); // the dialogs reach the window through it
        ASSERT_TRUE(SignIn(*Form));
    }
    void TearDown() override {
        Form.reset();
        ServerTest::TearDown();
    }

    std::unique_ptr<TFormCopy> Open(TCopyMode AMode, TRecIdArray ARecs, TRecId AParent) {
        // Clearing the log first means every request the tests inspect was sent by this dialog,
        // starting with its constructor, so a test can read entry 0 as the dialog's own root read.
        Server->ClearRequests();
        return std::make_unique<TFormCopy>(Form.get(), AMode, ARecs, AParent);
    }
    static PVirtualNode Root(TFormCopy& ADialog) { return ADialog.tvFolders->GetFirst(); }
    // Lists the display texts of a node's direct children in tree order; a node that is not
    // expanded or has no children gives an empty list.
    static QStringList Children(TFormCopy& ADialog, PVirtualNode AParent) {
        QStringList names;
        for (PVirtualNode c = ADialog.tvFolders->GetFirstChild(AParent); c; c = ADialog.tvFolders->GetNextSibling(c))
            names << ADialog.tvFolders->Text(c, NoColumn);
        return names;
    }
    // Selects the node of a loaded folder; whether OK may take it.
    static bool Choose(TFormCopy& ADialog, TRecId AId) {
        // A folder inside a parent that was never expanded has no node yet, so this returns false
        // instead of selecting anything.
        PVirtualNode n = ADialog.FindNode(AId);
        if (!n) return false;
        // Clearing first leaves exactly one node selected, so the OK state reflects only this
        // node.
        ADialog.tvFolders->ClearSelection();
        ADialog.tvFolders->SetSelected(n, true);
        return ADialog.btnOK->isEnabled();
    }
    // Counts the listing requests since the last Open; tests take it before and after an expand to
    // see whether the dialog asked the server.
    int Listings() const {
        int n = 0;
        for (const auto& r : Server->Requests())
            n += r.Req.Code == msgRecsGet;
        return n;
    }
    // The msgRec requests: "sub-code/id text".
    QStringList CopyRequests() const {
        QStringList list;
        // Flags are printed in hex, so a request with flags 2, id 21 and text {"I":24} reads 2/21
        // {"I":24}.
        for (const auto& r : Server->Requests())
            if (r.Req.Code == msgRec)
                list << QStringLiteral("%1/%2 %3")
                            .arg(r.Req.Flags, 0, 16)
                            .arg(r.Req.Id)
                            .arg(QString::fromStdString(r.Req.Text1));
        return list;
    }
};

} // namespace

TEST_F(Copy, TheRootIsTheServerAndExpandsIntoFoldersOnly) {
    // Copies record 12 out of folder 11. Nothing is selected yet, so OK starts disabled and the
    // permissions option starts unchecked.
    auto dialog = Open(cmCopy, {12}, 11);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Copy to..."));
    EXPECT_FALSE(dialog->pnlOptions->isHidden());
    EXPECT_FALSE(dialog->chkCopyPermissions->isChecked());
    EXPECT_FALSE(dialog->btnOK->isEnabled());
    PVirtualNode root = Root(*dialog);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(dialog->tvFolders->Text(root, NoColumn), QStringLiteral("127.0.0.1"));
    const auto first = Server->Requests().at(0).Req;
    EXPECT_EQ(first.Code, msgRecGet);
    EXPECT_EQ(first.Flags, 0x20000u);

    // Expanding the root sends the folder listing, so the listing is the last request in the log
    // right after.
    dialog->tvFolders->SetExpanded(root, true);
    EXPECT_EQ(Children(*dialog, root), (QStringList{"Finance", "Personal", "Servers", "Web"}));
    const auto listing = Server->LastRequest()->Req;
    EXPECT_EQ(listing.Code, msgRecsGet);
    EXPECT_EQ(listing.Flags, 0x60000u);
    // rfind with position 0 can only match at the start, so this checks that the text begins with
    // the Sc key.
    EXPECT_EQ(listing.Text1.rfind("{\"Sc\":", 0), 0u) << listing.Text1;

    PVirtualNode servers = dialog->FindNode(20);
    dialog->tvFolders->SetExpanded(servers, true);
    EXPECT_EQ(Children(*dialog, servers), (QStringList{"Production", "Staging"})) << "records never show";
    PVirtualNode staging = dialog->FindNode(24);
    dialog->tvFolders->SetExpanded(staging, true);
    EXPECT_FALSE(dialog->tvFolders->Expanded(staging)) << "no folders inside";
    EXPECT_FALSE(dialog->tvFolders->HasChildren(staging));

    EXPECT_TRUE(Choose(*dialog, 0)) << "the root takes records";
    EXPECT_TRUE(Choose(*dialog, 24));
}

TEST_F(Copy, FoldersBeingMovedAndTheSourceFolderCannotBeChosen) {
    // Moves records 21 and 26 out of folder 20; for a move the options panel is hidden.
    auto dialog = Open(cmMove, {21, 26}, 20);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Move to..."));
    EXPECT_TRUE(dialog->pnlOptions->isHidden());
    dialog->tvFolders->SetExpanded(Root(*dialog), true);
    EXPECT_FALSE(Choose(*dialog, 20)) << "the folder the records come from";
    PVirtualNode servers = dialog->FindNode(20);
    dialog->tvFolders->SetExpanded(servers, true);
    EXPECT_TRUE(dialog->tvFolders->Expanded(servers)) << "it still opens: a subfolder of it can take them";
    EXPECT_FALSE(Choose(*dialog, 21)) << "a folder being moved";
    const int before = Listings();
    dialog->tvFolders->SetExpanded(dialog->FindNode(21), true);
    EXPECT_FALSE(dialog->tvFolders->Expanded(dialog->FindNode(21)));
    EXPECT_EQ(Listings(), before) << "a folder being moved is not loaded";
    EXPECT_TRUE(Choose(*dialog, 24));

    dialog->btnOK->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // One msgRec request per record, in the order of the array, each naming folder 24 as the
    // target; Boxes staying empty means no message was shown.
    EXPECT_EQ(CopyRequests(), (QStringList{R"(2/21 {"I":24})", R"(2/26 {"I":24})"}));
    EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(Copy, CollapsingDropsTheLevelAndExpandingAsksAgain) {
    auto dialog = Open(cmCopy, {12}, 11);
    PVirtualNode root = Root(*dialog);
    // Opens the root and folder 10, then selects 14 inside it so OK is enabled before the
    // collapse.
    dialog->tvFolders->SetExpanded(root, true);
    dialog->tvFolders->SetExpanded(dialog->FindNode(10), true);
    Choose(*dialog, 14);
    EXPECT_TRUE(dialog->btnOK->isEnabled());
    const int before = Listings();
    dialog->tvFolders->SetExpanded(root, false);
    // Collapsing removes the child nodes but keeps the has-children mark, so the root can still be
    // expanded and listed again.
    EXPECT_EQ(dialog->tvFolders->ChildCount(root), 0);
    EXPECT_TRUE(dialog->tvFolders->HasChildren(root));
    EXPECT_FALSE(dialog->btnOK->isEnabled()) << "the chosen folder went with its level";
    dialog->tvFolders->SetExpanded(root, true);
    // Re-expanding sends exactly one new listing and rebuilds the four root folders.
    EXPECT_EQ(Listings(), before + 1);
    EXPECT_EQ(Children(*dialog, root).size(), 4);
}

TEST_F(Copy, FoldersWithoutRightsCanBeNeitherOpenedNorChosen) {
    Form = std::make_unique<TFormMain>();
    FormMain = Form.get();
    ASSERT_TRUE(SignIn(*Form, QStringLiteral("reader")));
    Server->WithState([](kvnfake::FakeState& s) {
        // Navigation and Read only on Personal: it opens but takes nothing.
        s.Find(40)->RightsOverride = 0x210;
        return 0;
    });
    auto dialog = Open(cmCopy, {12}, 11);
    dialog->tvFolders->SetExpanded(Root(*dialog), true);
    // Finance, folder 30, neither stays open nor adds a listing when expanded, and OK accepts
    // neither it nor Personal.
    PVirtualNode finance = dialog->FindNode(30);
    ASSERT_NE(finance, nullptr);
    const int before = Listings();
    dialog->tvFolders->SetExpanded(finance, true);
    EXPECT_FALSE(dialog->tvFolders->Expanded(finance));
    EXPECT_EQ(Listings(), before) << "no Navigation: no listing";
    EXPECT_FALSE(Choose(*dialog, 30));
    EXPECT_FALSE(Choose(*dialog, 40));
}

TEST_F(Copy, WithoutTheRootNothingCanBeDone) {
    // With the root read failing, the root reads Disconnected and has no children, expanding it
    // sends no listing, and it cannot be chosen.
    Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgRecGet).Sub(0x20000));
    auto dialog = Open(cmCopy, {12}, 11);
    PVirtualNode root = Root(*dialog);
    EXPECT_EQ(dialog->tvFolders->Text(root, NoColumn), QStringLiteral("Disconnected"));
    EXPECT_FALSE(dialog->tvFolders->HasChildren(root));
    dialog->tvFolders->SetExpanded(root, true);
    EXPECT_EQ(Listings(), 0);
    EXPECT_FALSE(Choose(*dialog, 0));
}

TEST_F(Copy, OkSendsOneRequestPerRecordInOrder) {
    struct Case {
        const char* Name;
        TCopyMode Mode;
        bool Permissions;
        uint32_t Sub;
    };
    // Each case pairs a mode and the permissions box with the sub-code that every msgRec request
    // must carry.
    const Case cases[] = {
        {"copy", cmCopy, false, 1},
        {"copy with permissions", cmCopy, true, 0x20001},
        {"move", cmMove, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Reloading the fixture data and signing in a new window each time starts every case from
        // the same server state, whatever the previous case copied or moved.
        ASSERT_TRUE(Server->LoadFixtureFile(KVN_FAKESERVER_DIR "/demo.json"));
        Form = std::make_unique<TFormMain>();
        FormMain = Form.get();
        ASSERT_TRUE(SignIn(*Form));
        // Records 42, 17 and 41 from folder 40; the requests must follow this order, not a sorted
        // one.
        auto dialog = Open(c.Mode, {42, 17, 41}, 40);
        dialog->tvFolders->SetExpanded(Root(*dialog), true);
        ASSERT_TRUE(Choose(*dialog, 20));
        dialog->chkCopyPermissions->setChecked(c.Permissions);
        dialog->btnOK->click();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        // Printed in hex as CopyRequests does, so 0x20001 becomes 20001.
        const QString sub = QString::number(c.Sub, 16);
        EXPECT_EQ(CopyRequests(),
                  (QStringList{sub + R"(/42 {"I":20})", sub + R"(/17 {"I":20})", sub + R"(/41 {"I":20})"}));
        EXPECT_TRUE(Boxes.isEmpty());
        EXPECT_EQ(dialog->Failed(), 0);
    }
}

TEST_F(Copy, RefusedRequestsAreCountedAndReported) {
    // Only the request for record 17 is refused; the other two go through.
    Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgRec).Id(17));
    auto dialog = Open(cmCopy, {42, 17, 41}, 40);
    dialog->tvFolders->SetExpanded(Root(*dialog), true);
    ASSERT_TRUE(Choose(*dialog, 20));
    dialog->btnOK->click();
    EXPECT_EQ(CopyRequests().size(), 3) << "the others are still sent";
    EXPECT_EQ(dialog->Failed(), 1);
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Text, QStringLiteral("1 of 3 records could not be copied or moved."));
    EXPECT_EQ(Boxes[0].Flags, 0x30);
    EXPECT_EQ(dialog->result(), QDialog::Accepted) << "what went through is shown by the refresh";
}

TEST_F(Copy, SizeIsKeptBetweenRuns) {
    // Settings are written into a scratch folder; the trailing slash is needed because the ini
    // file name is appended directly.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString oldPath = PrgUSetPath;
    PrgUSetPath = dir.path() + QLatin1Char('/');
    {
        // The dialog is destroyed at the end of this block, and the ini file is checked for its
        // size only after that.
        auto dialog = Open(cmCopy, {12}, 11);
        dialog->resize(350, 500);
    }
    EXPECT_EQ(TIni::Read(PrgUSetPath + PrgSetIni, IniCopy, QStringLiteral("Width"), 0), 350);
    // A dialog opened in the other mode gets the same size, so both modes share the saved entry.
    EXPECT_EQ(Open(cmMove, {12}, 11)->size(), QSize(350, 500));
    PrgUSetPath = oldPath;
}
