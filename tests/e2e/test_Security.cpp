// The access rights dialog against the fake server: what opening it removes and asks, which controls a row
// enables for the user's own rights, how the right boxes follow each other, and what OK, Apply and the
// inheritance box send.
#include "E2eFixture.h"

#include "app/uInterceptors.h"
#include "core/uClasses.h"
#include "dialogs/uSecurity.h"

#include <QPushButton>
#include <QTemporaryDir>

namespace {

// Each right is one bit of a mask, and the dialog's rights table works on these masks. G marks a
// group row and Inh an inherited one, as the expected rows show. Admin appears only in the user's
// own rights here, never in a row.
constexpr uint32_t G = 0x1, Inh = 0x8, R = 0x10, W = 0x20, O = 0x40, C = 0x80, Pr = 0x100, N = 0x200, D = 0x400,
                   P = 0x800, S = 0x100000, Admin = 0x4;
// Full is every right a user row can hold, without G, Inh, Pr or Admin.
// 0x10+0x20+0x40+0x80+0x200+0x400+0x800+0x100000 = 0x100EF0, which is the 1052400 that the
// inheritance test expects to be sent for the demo user.
constexpr uint32_t Full = R | W | O | C | N | D | P | S;

// These Sids are spelled as the fixture and the sent JSON spell them. Users is the one whose rows
// carry G.
const QString Demo = QStringLiteral("S-1-5-21-700-1001");
const QString Reader = QStringLiteral("S-1-5-21-700-1002");
const QString Users = QStringLiteral("S-1-5-21-700-513");
const QString Owner6 = QStringLiteral("S-1-5-21-700-1006");
const QString Private5 = QStringLiteral("S-1-5-21-700-1005");

// Each test signs in to the fake server loaded with the security fixture, then opens the dialog on
// one record through Open.
class Security : public ServerTest {
protected:
    // TearDown resets the window before the base fixture tears down, so the window goes first.
    std::unique_ptr<TFormMain> Form;

    void SetUp() override {
        ServerTest::SetUp();
        std::string error;
        ASSERT_TRUE(Server->LoadFixtureFile(KVN_FAKESERVER_DIR "/security.json", &error)) << error;
        Form = std::make_unique<TFormMain>();
        FormMain = Form.get(); // the dialogs reach the window through it
        // Asserting the sign-in stops the test before any dialog is built on a session that
        // failed.
        ASSERT_TRUE(SignIn(*Form));
    }
    void TearDown() override {
        Form.reset();
        ServerTest::TearDown();
    }

    // Gives a record of the fixture this access list, own security (no inherited rows) unless AInherit, and,
    // when AOwn is not 0, these rights for the user.
    void SetAcl(uint32_t AId, std::vector<kvnfake::SecEntry> AAcl, bool AInherit = false, uint32_t AOwn = 0) {
        // The change goes straight into the fake server's state, so the next Open reads it.
        // WithState hands back the lambda's value, as the OK test uses it to read a list back.
        Server->WithState([&](kvnfake::FakeState& s) {
            kvnfake::Record* r = s.Find(AId);
            // The whole list is replaced, so entries left over from a previous case cannot
            // survive.
            r->Acl = AAcl;
            // Flag 0x1000 set means own security with no inherited rows. With AInherit it is
            // cleared, and the fixture's inherited rows, such as Demo with Full|Inh, appear again.
            r->Flags = AInherit ? (r->Flags & ~0x1000u) : (r->Flags | 0x1000u);
            // RightsOverride replaces the user's rights on this record. It is reset when AOwn is
            // 0, so 0 can never be given as a right set.
            if (AOwn != 0)
                r->RightsOverride = AOwn;
            else
                r->RightsOverride.reset();
            return 0;
        });
    }

    // Returns null when the record cannot be loaded. The log is cleared after LoadRec, so Sent and
    // Count see only what the dialog's constructor sends: first the list read (msgSec sub 0x2000),
    // then the name requests.
    std::unique_ptr<TFormSecurity> Open(TRecId AId) {
        TRec rec;
        if (!Form->LoadRec(AId, rec)) return nullptr;
        Server->ClearRequests();
        return std::make_unique<TFormSecurity>(Form.get(), rec);
    }

    // The rows in list order: "Sid:flags" in hexadecimal.
    static QStringList Rows(TFormSecurity& ADialog) {
        QStringList rows;
        // Only top-level rows are walked, through GetNextSibling, and rows without data are
        // skipped. For example, the reader's N|R|W|P row gives "S-1-5-21-700-1002:a30".
        for (PVirtualNode n = ADialog.tvUsers->GetFirst(); n; n = ADialog.tvUsers->GetNextSibling(n))
            if (PSecData d = ADialog.RowData(n)) rows << d->S->Sid + QLatin1Char(':') + QString::number(d->S->F, 16);
        return rows;
    }
    // Builds the same text as Rows, so expected lists compare directly. For example, Row(Demo,
    // Full|Inh) is "S-1-5-21-700-1001:100ef8".
    static QString Row(const QString& ASid, uint32_t AFlags) {
        return ASid + QLatin1Char(':') + QString::number(AFlags, 16);
    }
    // Matches Sid and flags together, because one Sid can have two rows. It returns the first
    // match, or null, which callers assert against. The Sid comparison here is case-sensitive.
    static PVirtualNode FindRow(TFormSecurity& ADialog, const QString& ASid, uint32_t AFlags) {
        for (PVirtualNode n = ADialog.tvUsers->GetFirst(); n; n = ADialog.tvUsers->GetNextSibling(n))
            if (PSecData d = ADialog.RowData(n); d && d->S->Sid == ASid && d->S->F == AFlags) return n;
        return nullptr;
    }
    // Leaves exactly one row selected, then runs tvUsersChange on it. The Delete button and the
    // boxes that this handler sets are what the tests read right after.
    static void Select(TFormSecurity& ADialog, PVirtualNode ANode) {
        ADialog.tvUsers->ClearSelection();
        ADialog.tvUsers->SetSelected(ANode, true);
        ADialog.tvUsersChange(ANode);
    }

    // Requests since the last ClearRequests: "code/sub-code/id text".
    QStringList Sent() const {
        // A list read looks like "msgSec/2000/100 ": code name, sub-code in hex, record id, then
        // Text1. Text1 is empty there and leaves the trailing space; for a save it carries the
        // JSON list.
        QStringList list;
        for (const auto& r : Server->Requests())
            list << QStringLiteral("%1/%2/%3 %4")
                        .arg(MsgToStr(r.Req.Code))
                        .arg(r.Req.Flags, 0, 16)
                        .arg(r.Req.Id)
                        .arg(QString::fromStdString(r.Req.Text1));
        return list;
    }
    // Counts requests whose code and sub-code both match; each comparison adds 1 or 0.
    int Count(uint32_t ACode, uint32_t ASub) const {
        int n = 0;
        for (const auto& r : Server->Requests())
            n += r.Req.Code == ACode && r.Req.Flags == ASub;
        return n;
    }
    // The texts of the message boxes the fixture has caught, in the order they were shown.
    QStringList BoxTexts() const {
        QStringList texts;
        for (const auto& b : Boxes)
            texts << b.Text;
        return texts;
    }
};

} // namespace

// Record 100 inherits, and the fixture's reply holds redundant rows that opening must drop.
TEST_F(Security, OpeningDropsRedundantRowsAndAsksEachNameOnce) {
    auto dialog = Open(100);
    ASSERT_TRUE(dialog && dialog->Loaded);
    // The weaker of the reader's two entries and the explicit copy (other case) of an inherited group go.
    EXPECT_EQ(Rows(*dialog),
              (QStringList{Row(Demo, Full | Inh), Row(Reader, N | R | W | P), Row(Users, G | N | R | Inh)}));
    const QStringList sent = Sent();
    ASSERT_FALSE(sent.isEmpty());
    // The list read comes before every name request.
    EXPECT_EQ(sent.first(), QStringLiteral("msgSec/2000/100 "));
    // One name request per distinct Sid of the reply (the reader's appears twice there).
    EXPECT_EQ(Count(msgSec, 0x2001), 4);
    EXPECT_EQ(dialog->tvUsers->Text(dialog->tvUsers->GetFirst(), 0), QStringLiteral("DEMO\\demo"));

    // Asking each row's text again and forcing a paint must leave the request count where it was
    // after opening.
    const size_t before = Server->RequestCount();
    dialog->show();
    for (PVirtualNode n = dialog->tvUsers->GetFirst(); n; n = dialog->tvUsers->GetNextSibling(n))
        dialog->tvUsers->Text(n, 0);
    dialog->tvUsers->Invalidate();
    dialog->grab();
    ProcessEvents(20);
    EXPECT_EQ(Server->RequestCount(), before) << "painting sends nothing";
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Security"));
    EXPECT_TRUE(dialog->chkParent->isChecked()) << "the record inherits";
    EXPECT_TRUE(dialog->chkParent->isEnabled());
    EXPECT_FALSE(dialog->btnAdd->isEnabled());
    // Column 1 starts hidden; the layout test calls it Access until.
    EXPECT_FALSE(dialog->tvUsers->Header().ColumnVisible(1));
    EXPECT_TRUE(dialog->pnlAccess->isHidden());
    // Opening shows no box.
    EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(Security, RemoveRedundantKeepsRowsWhoseRightsAreNotHeldElsewhere) {
    struct Case {
        const char* Name;
        std::vector<kvnfake::SecEntry> Acl;
        bool Inherit;
        QStringList Expected;
    };
    const std::string reader = Reader.toStdString(), users = Users.toStdString(), demo = Demo.toStdString();
    // The cases show the rule. A row goes when another row of the same Sid holds at least its
    // rights. Of two equal explicit rows the first goes, and an explicit row equal to an inherited
    // one goes, with the Sid compared without regard to case (the lower-case 513 entry). Rows
    // without N all stay, and sets that are not nested keep both. The list order need not follow
    // the reply: N|S comes before N|R|W|P here.
    const Case cases[] = {
        {"weaker explicit",
         {{demo, Full}, {reader, N | R}, {reader, N | R | W | P}},
         false,
         {Row(Demo, Full), Row(Reader, N | R | W | P)}},
        {"equal explicit: the first goes",
         {{demo, Full}, {reader, N | R}, {reader, N | R}},
         false,
         {Row(Demo, Full), Row(Reader, N | R)}},
        {"explicit equal to inherited",
         {{"s-1-5-21-700-513", G | N | R}},
         true,
         {Row(Demo, Full | Inh), Row(Users, G | N | R | Inh)}},
        {"sets that are not nested",
         {{demo, Full}, {reader, N | R | W | P}, {reader, N | S}},
         false,
         {Row(Demo, Full), Row(Reader, N | S), Row(Reader, N | R | W | P)}},
        {"rows without Navigation stay",
         {{demo, Full}, {reader, R | W}, {reader, R | W}},
         false,
         {Row(Demo, Full), Row(Reader, R | W), Row(Reader, R | W)}},
        {"inherited rows weaker than explicit ones",
         {{demo, Full}, {users, G | N | R | P}},
         true,
         {Row(Demo, Full | Inh), Row(Users, G | N | R | P)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Own rights of Full make the user an owner who may change rows. Each case rewrites record
        // 130 and opens it again.
        SetAcl(130, c.Acl, c.Inherit, Full);
        auto dialog = Open(130);
        ASSERT_TRUE(dialog && dialog->Loaded);
        EXPECT_EQ(Rows(*dialog), c.Expected);
    }
    // Of two equal rows the later one stays.
    SetAcl(130, {{demo, Full}, {reader, N | R}, {reader, N | R}}, false, Full);
    auto dialog = Open(130);
    ASSERT_TRUE(dialog);
    // The surviving row carries the later copy's Index, 3, not the earlier copy's.
    EXPECT_EQ(dialog->RowData(FindRow(*dialog, Reader, N | R))->Index, 3);
}

TEST_F(Security, RowSelectionEnablesWhatTheUserMayGrant) {
    // Enabled controls: "X" for Delete, then the boxes in Tag order (Private .. Navigation) as letters.
    struct Case {
        const char* Name;
        uint32_t Own;
        QString Sid;
        uint32_t RowFlags;
        QString Expected;
    };
    // Record 130 inherits, and each case sets the user's own rights and selects one row. Only user
    // rows can get Pr, so the group row lacks it. Inherited rows enable nothing. Without O, the
    // user may touch only rows without O, and only the boxes of rights the user holds (S C R N).
    // Admin with S opens even an Owner row in full. A read-only dialog enables nothing.
    const Case cases[] = {
        {"owner, user row", Full, Reader, N | R, "X Pr O S C D W P R N"},
        {"owner, group row", Full, Users, G | N | R | W, "X O S C D W P R N"},
        {"owner, inherited row", Full, Demo, Full | Inh, ""},
        {"no Owner, row without Owner", S | C | R | N, Reader, N | R, "X S C R N"},
        {"no Owner, Owner row", S | C | R | N, Owner6, Full, ""},
        {"grant option, Owner row", S | Admin | N, Owner6, Full, "X Pr O S C D W P R N"},
        {"owner, private row", Full, Private5, Full | Pr, "X Pr O S C D W P R N"},
        {"no Security: read-only", Full & ~S, Reader, N | R, ""},
        {"own Private: read-only", Full | Pr, Reader, N | R, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The same four explicit rows every time, plus the inherited ones, so FindRow finds each
        // case's row.
        SetAcl(130,
               {{Reader.toStdString(), N | R},
                {Owner6.toStdString(), Full},
                {Users.toStdString(), G | N | R | W},
                {Private5.toStdString(), Full | Pr}},
               true, c.Own);
        auto dialog = Open(130);
        ASSERT_TRUE(dialog && dialog->Loaded);
        PVirtualNode row = FindRow(*dialog, c.Sid, c.RowFlags);
        ASSERT_NE(row, nullptr) << Rows(*dialog).join(QLatin1Char(' ')).toStdString();
        Select(*dialog, row);
        QStringList enabled;
        if (dialog->btnDelete->isEnabled()) enabled << QStringLiteral("X");
        const char* letters[] = {"Pr", "O", "S", "C", "D", "W", "P", "R", "N"};
        // Tag t maps to letters[t-2]: 2 is Pr, 3 O, 4 S, 7 W, 9 R and 10 N. Each box must also be
        // checked exactly when the row has that tag's bit.
        for (int tag = 2; tag <= 10; ++tag) {
            if (dialog->Box(tag)->isEnabled()) enabled << QLatin1String(letters[tag - 2]);
            EXPECT_EQ(dialog->Box(tag)->isChecked(), (c.RowFlags & TFormSecurity::TagBit(tag)) != 0) << tag;
        }
        EXPECT_EQ(enabled.join(QLatin1Char(' ')), c.Expected);
        // Read-only means no S or a Pr among the user's own rights. Full & ~S lacks S, and Full |
        // Pr has Pr.
        const bool readOnly = !(c.Own & S) || (c.Own & Pr);
        EXPECT_EQ(dialog->ReadOnly(), readOnly);
        EXPECT_EQ(dialog->windowTitle(),
                  readOnly ? QStringLiteral("Security (Read Only)") : QStringLiteral("Security"));
        EXPECT_EQ(dialog->btnApply->isEnabled(), !readOnly);
        // The inheritance box also needs O among the user's rights, besides write access.
        EXPECT_EQ(dialog->chkParent->isEnabled(), !readOnly && (c.Own & O));
    }
}

TEST_F(Security, BoxClicksFollowTheRightsTable) {
    struct Case {
        const char* Name;
        uint32_t Own;
        uint32_t Start;
        int Tag;
        bool Check;
        uint32_t Expected;
        bool Warned;
    };
    // Tags as in the selection test. Unchecking Read on Full drops R and the rights that need it
    // (W, P and O), leaving N|D|C|S = 0x100680. Checking Write on N adds P and R: 0x200 becomes
    // 0xA30. A right the user cannot grant (D here) is cleared on the same click.
    const Case cases[] = {
        {"unchecking Read keeps what does not need it", Full, Full, 9, false, N | D | C | S, false},
        {"unchecking Navigation clears everything", Full, Full, 10, false, 0, false},
        {"unchecking Security clears Owner", Full, Full, 4, false, N | R | P | W | D | C, false},
        {"checking Write brings Passwords, Read, Navigation", Full, N, 7, true, N | R | P | W, false},
        {"checking clears rights the user may not grant", Full & ~D, N | D, 7, true, N | R | P | W, false},
        {"checking Owner", Full, N, 3, true, Full, false},
        {"group bit kept when unchecking", Full, G | N | R, 9, false, G | N, false},
        {"group bit kept when checking", Full, G | N, 9, true, G | N | R, false},
        {"Private with other rows is refused", Full, Full, 2, true, Full, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Boxes.clear();
        // The demo row with Full keeps an owner and a second row present; the Private case is
        // refused because of that other row.
        SetAcl(130, {{Reader.toStdString(), c.Start}, {Demo.toStdString(), Full}}, false, c.Own);
        auto dialog = Open(130);
        ASSERT_TRUE(dialog && dialog->Loaded);
        PVirtualNode row = FindRow(*dialog, Reader, c.Start);
        ASSERT_NE(row, nullptr);
        Select(*dialog, row);
        TCheckBox* box = dialog->Box(c.Tag);
        ASSERT_TRUE(box->isEnabled());
        // The box must start in the other state, so each click really toggles it.
        ASSERT_NE(box->isChecked(), c.Check);
        box->click();
        EXPECT_EQ(dialog->RowData(row)->S->F, c.Expected);
        for (int tag = 2; tag <= 10; ++tag)
            EXPECT_EQ(dialog->Box(tag)->isChecked(), (c.Expected & TFormSecurity::TagBit(tag)) != 0) << tag;
        EXPECT_EQ(BoxTexts().contains(QStringLiteral("First you need to cancel inherited permissions and remove all "
                                                     "other security permissions!")),
                  c.Warned);
        // Column 9 shows "X" when R is set and a space otherwise, redrawn from the new flags.
        EXPECT_EQ(dialog->tvUsers->Text(row, 9), (c.Expected & R) ? QStringLiteral("X") : QStringLiteral(" "));
    }
}

// With inherited rows beside it, Private is refused: the box unticks, the flags stay and one box
// is shown. With own security and a single row, the same click adds Pr.
TEST_F(Security, PrivateIsRefusedBesideInheritedRowsAndAllowedAlone) {
    SetAcl(130, {{Reader.toStdString(), Full}}, true, Full);
    auto dialog = Open(130);
    ASSERT_TRUE(dialog);
    PVirtualNode own = FindRow(*dialog, Reader, Full);
    ASSERT_NE(own, nullptr);
    Select(*dialog, own);
    dialog->chkPrivate->click();
    EXPECT_FALSE(dialog->chkPrivate->isChecked());
    EXPECT_EQ(dialog->RowData(own)->S->F, Full);
    ASSERT_EQ(Boxes.size(), 1);

    SetAcl(130, {{Reader.toStdString(), Full}}, false, Full);
    // Reassigning the pointer destroys the first dialog before the second is used.
    dialog = Open(130);
    own = FindRow(*dialog, Reader, Full);
    Select(*dialog, own);
    dialog->chkPrivate->click();
    EXPECT_EQ(dialog->RowData(own)->S->F, Full | Pr);
}

TEST_F(Security, OkWritesOnlyTheExplicitEntriesAndReloads) {
    auto dialog = Open(100);
    ASSERT_TRUE(dialog);
    Server->ClearRequests();
    dialog->btnOK->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    const QStringList sent = Sent();
    ASSERT_EQ(sent.size(), 2) << sent.join(QLatin1Char('\n')).toStdString();
    // Only the reader's explicit entry is sent, with F 2608 = 0xA30 = N|R|W|P. The inherited Demo
    // and Users rows are not part of the save.
    EXPECT_EQ(sent[0], QStringLiteral(R"(msgSec/4000/100 [{"S":"S-1-5-21-700-1002","F":2608}])"));
    EXPECT_EQ(sent[1], QStringLiteral("msgSec/2000/100 ")) << "names are known already";
    // The server's stored list for record 100 now holds only that entry.
    const auto acl = Server->WithState([](kvnfake::FakeState& s) { return s.Find(100)->Acl; });
    ASSERT_EQ(acl.size(), 1u);
    EXPECT_EQ(acl[0].F, N | R | W | P);
}

TEST_F(Security, ApplySavesReloadsAndStaysOpen) {
    SetAcl(130, {{Demo.toStdString(), Full}, {Reader.toStdString(), N | R | W | P}}, false, Full);
    auto dialog = Open(130);
    Select(*dialog, FindRow(*dialog, Reader, N | R | W | P));
    // Unchecking Write on N|R|W|P removes only W, so the reload shows N|R|P.
    dialog->chkWrite->click();
    Server->ClearRequests();
    dialog->btnApply->click();
    // Apply saves and reloads but does not close the dialog with Accepted.
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(Count(msgSec, 0x4000), 1);
    EXPECT_EQ(Count(msgSec, 0x2000), 1);
    EXPECT_EQ(Rows(*dialog), (QStringList{Row(Demo, Full), Row(Reader, N | R | P)}));
    EXPECT_FALSE(dialog->btnDelete->isEnabled()) << "the reload leaves no row selected";
}

TEST_F(Security, WithoutAnOwnerNothingIsSent) {
    // The only row lacks O, so the dialog has no owner to save with.
    SetAcl(130, {{Reader.toStdString(), N | R | W | P}}, false, Full);
    auto dialog = Open(130);
    ASSERT_TRUE(dialog);
    Server->ClearRequests();
    dialog->btnOK->click();
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(BoxTexts(), (QStringList{"It is necessary to set not less than one owner!"}));
    EXPECT_TRUE(Sent().isEmpty());
}

TEST_F(Security, RefusedSaveIsShownAndTheDialogStaysOpen) {
    auto dialog = Open(100);
    ASSERT_TRUE(dialog);
    Server->ClearRequests();
    // The fault answers the save (sub-code 0x4000) with msgErr, and the dialog reports it with an
    // error icon.
    Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgSec).Sub(0x4000));
    dialog->btnOK->click();
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(BoxTexts(), (QStringList{"The permissions could not be saved!"}));
    EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
    EXPECT_EQ(Count(msgSec, 0x2000), 0) << "no reload after a refused save";
    EXPECT_EQ(Rows(*dialog).size(), 3) << "the rows are kept for another try";
}

TEST_F(Security, InheritanceBoxYesNoCancel) {
    const QString question =
        QStringLiteral("To copy the permission entries that were previously applied from the parent to this object, "
                       "click Yes");
    {
        SCOPED_TRACE("Yes: inherited rows become explicit and are sent");
        // BoxAnswer is what the fixture's box hook returns for the question raised by the click.
        BoxAnswer = IDYES;
        auto dialog = Open(100);
        dialog->chkParent->click();
        EXPECT_EQ(BoxTexts(), QStringList{question});
        EXPECT_EQ(Boxes[0].Flags, 0x33);
        // Yes turns the inherited rows into explicit ones, with Inh dropped: Full|Inh becomes
        // Full.
        EXPECT_EQ(Rows(*dialog), (QStringList{Row(Demo, Full), Row(Reader, N | R | W | P), Row(Users, G | N | R)}));
        for (PVirtualNode n = dialog->tvUsers->GetFirst(); n; n = dialog->tvUsers->GetNextSibling(n))
            EXPECT_LE(dialog->RowData(n)->I, TSecData::imgUser);
        Server->ClearRequests();
        dialog->btnOK->click();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        ASSERT_FALSE(Sent().isEmpty());
        // All three rows are now sent, in list order: Full = 1052400, N|R|W|P = 2608 and G|N|R =
        // 529.
        EXPECT_EQ(Sent()[0], QStringLiteral(R"(msgSec/4000/100 [{"S":"S-1-5-21-700-1001","F":1052400},)"
                                            R"({"S":"S-1-5-21-700-1002","F":2608},{"S":"S-1-5-21-700-513","F":529}])"));
    }
    {
        SCOPED_TRACE("No: inherited rows go, and without an owner OK refuses");
        Boxes.clear();
        BoxAnswer = IDNO;
        // Inheriting with no AOwn leaves the reader's row, which lacks O, as the only explicit
        // one.
        SetAcl(100, {{Reader.toStdString(), N | R | W | P}}, true);
        auto dialog = Open(100);
        dialog->chkParent->click();
        // No drops the inherited rows and leaves only the explicit one.
        EXPECT_EQ(Rows(*dialog), (QStringList{Row(Reader, N | R | W | P)}));
        EXPECT_FALSE(dialog->chkParent->isChecked());
        dialog->btnOK->click();
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(BoxTexts().last(), QStringLiteral("It is necessary to set not less than one owner!"));
        EXPECT_EQ(Count(msgSec, 0x4000), 0);
    }
    {
        SCOPED_TRACE("Cancel: nothing changes");
        Boxes.clear();
        BoxAnswer = IDCANCEL;
        // Record 100 inherits again, as the earlier blocks left the fixture unsaved or saved with
        // own rows only through the dialog. Cancel must leave both the box and the rows as they
        // were.
        auto dialog = Open(100);
        const QStringList rows = Rows(*dialog);
        dialog->chkParent->click();
        EXPECT_TRUE(dialog->chkParent->isChecked());
        EXPECT_EQ(Rows(*dialog), rows);
    }
}

TEST_F(Security, ReadOnlySendsNothing) {
    // Record 120 opens read-only for this user.
    auto dialog = Open(120);
    ASSERT_TRUE(dialog && dialog->Loaded);
    EXPECT_TRUE(dialog->ReadOnly());
    EXPECT_FALSE(dialog->btnApply->isEnabled());
    EXPECT_FALSE(dialog->chkParent->isEnabled());
    Server->ClearRequests();
    dialog->btnOK->click();
    // OK still closes with Accepted, but sends nothing.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(Sent().isEmpty());
    // Apply is disabled, so a click would not reach it; its slot is called directly to show that
    // it sends nothing either.
    dialog->btnApplyClick();
    EXPECT_TRUE(Sent().isEmpty());
}

TEST_F(Security, DeletingTheOnlyPrivateEntryIsRefused) {
    // Record 110 has one row, and it is Private.
    auto dialog = Open(110);
    ASSERT_TRUE(dialog && dialog->Loaded);
    ASSERT_EQ(Rows(*dialog), (QStringList{Row(Demo, Full | Pr)}));
    // The inheritance panel is shown because the record is not the root.
    EXPECT_FALSE(dialog->pnlParent->isHidden()) << "not the root";
    Select(*dialog, dialog->tvUsers->GetFirst());
    ASSERT_TRUE(dialog->btnDelete->isEnabled());
    dialog->btnDelete->click();
    EXPECT_EQ(BoxTexts(), (QStringList{"You can not change permissions for private records!"}));
    EXPECT_EQ(Rows(*dialog).size(), 1);

    // The inheritance box is put back with the text without "!".
    dialog->chkParent->click();
    EXPECT_EQ(BoxTexts().last(), QStringLiteral("You can not change permissions for private records"));
    EXPECT_FALSE(dialog->chkParent->isChecked()) << "own security: the box stays clear";
}

TEST_F(Security, FailedLoadIsReportedAndNotShown) {
    // The list read (sub-code 0x2000) fails, so the constructor leaves the dialog empty and not
    // loaded.
    Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgSec).Sub(0x2000));
    auto dialog = Open(100);
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->Loaded);
    EXPECT_EQ(dialog->tvUsers->RootNodeCount(), 0);
    EXPECT_EQ(BoxTexts(), (QStringList{"The permissions could not be read!"}));
}

TEST_F(Security, HeaderClicksCycleTheSort) {
    auto dialog = Open(100);
    ASSERT_TRUE(dialog);
    TVTHeader& header = dialog->tvUsers->Header();
    EXPECT_EQ(header.SortColumn(), NoColumn);
    // Builds a hit with only the column set and calls the header handler directly.
    const auto click = [&](int AColumn) {
        TVTHeaderHitInfo hit;
        hit.Column = AColumn;
        dialog->tvUsersHeaderClick(hit);
    };
    // The cycle is column 0 ascending by name, then descending, then NoColumn ascending, which is
    // the default order with the strongest row first.
    click(0);
    EXPECT_EQ(header.SortColumn(), 0);
    EXPECT_EQ(Rows(*dialog).first(), Row(Demo, Full | Inh)) << "DEMO\\demo before DEMO\\Domain Users";
    click(0);
    EXPECT_EQ(header.SortDirection(), sdDescending);
    EXPECT_EQ(Rows(*dialog).first(), Row(Reader, N | R | W | P));
    click(0);
    EXPECT_EQ(header.SortColumn(), NoColumn);
    EXPECT_EQ(header.SortDirection(), sdAscending);
    EXPECT_EQ(Rows(*dialog).first(), Row(Demo, Full | Inh)) << "the strongest first";
    // These two clicks bring back column 0 ascending and then descending. The Ctrl-click that
    // follows then gives NoColumn descending, with the weakest row first.
    click(0);
    click(0);
    SetModifiersHook([] { return Qt::KeyboardModifiers(Qt::ControlModifier); });
    click(0);
    // The hook is cleared so that later code sees no modifiers.
    SetModifiersHook(nullptr);
    EXPECT_EQ(header.SortColumn(), NoColumn);
    EXPECT_EQ(header.SortDirection(), sdDescending);
    EXPECT_EQ(Rows(*dialog).first(), Row(Users, G | N | R | Inh)) << "the weakest first";
}

TEST_F(Security, SizeAndColumnLayoutAreKeptBetweenRuns) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString oldPath = PrgUSetPath;
    // The trailing slash is needed because file names are appended straight to PrgUSetPath.
    PrgUSetPath = dir.path() + QLatin1Char('/');
    {
        // The block's end destroys the dialog, which writes its size and column layout to the
        // settings.
        auto dialog = Open(100);
        ASSERT_TRUE(dialog && dialog->Loaded);
        dialog->resize(640, 430);
        dialog->tvUsers->Header().SetWidth(0, 150);
    }
    const QString file = PrgUSetPath + PrgSetIni;
    EXPECT_EQ(TIni::Read(file, IniSecurity, QStringLiteral("Width"), 0), 640);
    EXPECT_EQ(TIni::Read(file, IniSecurity, QStringLiteral("Height"), 0), 430);
    EXPECT_FALSE(TIni::Read(file, IniSecurity, QStringLiteral("RecCols"), QString()).isEmpty());
    {
        auto dialog = Open(100);
        EXPECT_EQ(dialog->size(), QSize(640, 430));
        EXPECT_FALSE(dialog->tvUsers->Header().ColumnVisible(1)) << "Access until stays hidden";
    }
    {
        // A dialog whose list could not be read was never shown: it keeps nothing.
        TIni::Write(file, IniSecurity, QStringLiteral("Width"), 700);
        Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgSec).Sub(0x2000));
        auto dialog = Open(100);
        EXPECT_FALSE(dialog->Loaded);
    }
    EXPECT_EQ(TIni::Read(file, IniSecurity, QStringLiteral("Width"), 0), 700);
    // Restores the global for the tests that follow.
    PrgUSetPath = oldPath;
}
