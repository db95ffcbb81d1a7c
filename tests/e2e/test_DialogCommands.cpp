// The window's copy, move and security commands: which records they take, what they skip, the dialogs they
// open, and the keep-alive timer around the security dialog.
#include "E2eFixture.h"

#include "app/uTimerGuard.h"
#include "dialogs/uCopy.h"
#include "dialogs/uImport.h"
#include "dialogs/uSecurity.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <stdexcept>

namespace {

// Fixture: a signed-in window, with a modal hook that records each dialog run through ExecModal
// and hands it to the test's Answer while it is open.
class DialogCommands : public ServerTest {
protected:
    std::unique_ptr<TFormMain> Form;
    QStringList Opened; // class names of the dialogs run through ExecModal
    // Runs inside the hook while the dialog is still open; when it is empty, the hook only records
    // the class name.
    std::function<void(QDialog&)> Answer;

    void SetUp() override {
        ServerTest::SetUp();
        Form = std::make_unique<TFormMain>();
        FormMain = Form.get(); // the dialogs reach the window through it
        ASSERT_TRUE(SignIn(*Form));
        SetModalHook([this](QDialog& ADialog) {
            Opened << QString::fromLatin1(ADialog.metaObject()->className());
            if (Answer) Answer(ADialog);
        });
    }
    void TearDown() override {
        // The hook is removed before the window is destroyed, so later dialogs are not recorded
        // into this fixture.
        SetModalHook(nullptr);
        Form.reset();
        ServerTest::TearDown();
    }

    // Shows a record in the details panel the way selecting it does, with the list's details view off.
    void ShowRecord(TRecId AId, TSecFlags ASec = 0) {
        TRec rec;
        ASSERT_TRUE(Form->LoadRec(AId, rec));
        // ASec 0 keeps the rights read from the server; any other value replaces them.
        if (ASec != 0) rec.Sec = ASec;
        Form->RecSel.SetRec(rec);
        Form->actViewDetails->setChecked(false);
    }
    // Counts requests of one code across the whole log since it was last cleared.
    int Count(uint32_t ACode) const {
        int n = 0;
        for (const auto& r : Server->Requests())
            n += r.Req.Code == ACode;
        return n;
    }
};

} // namespace

TEST_F(DialogCommands, CommandsAreReachableFromMenusPopUpAndToolbar) {
    EXPECT_TRUE(Form->menuEdit->actions().contains(Form->actEditCopy));
    EXPECT_TRUE(Form->menuEdit->actions().contains(Form->actEditMove));
    EXPECT_TRUE(Form->menuEdit->actions().contains(Form->actEditSecurity));
    EXPECT_TRUE(Form->popRecords->actions().contains(Form->actEditCopy));
    EXPECT_TRUE(Form->popRecords->actions().contains(Form->actEditMove));
    EXPECT_TRUE(Form->popRecords->actions().contains(Form->actEditSecurity));
    EXPECT_EQ(Form->btnEditSecurity->defaultAction(), Form->actEditSecurity);

    // Each action is enabled by hand before it is triggered, so only the command itself is under
    // test.
    ShowRecord(12);
    for (QAction* a : {Form->actEditCopy, Form->actEditMove, Form->actEditSecurity}) {
        a->setEnabled(true);
        a->trigger();
    }
    // Copy and move share the TFormCopy dialog.
    EXPECT_EQ(Opened, (QStringList{"TFormCopy", "TFormCopy", "TFormSecurity"}));
}

TEST_F(DialogCommands, CopyTakesTheShownRecordWithItsFolder) {
    ShowRecord(12);
    TFormCopy* seen = nullptr;
    TCopyMode mode = cmCopy;
    TRecIdArray recs;
    TRecId parent = 0;
    // The dialog's fields are read inside the hook, while it exists; after trigger only the
    // pointer's non-null value is used.
    Answer = [&](QDialog& ADialog) {
        seen = qobject_cast<TFormCopy*>(&ADialog);
        if (!seen) return;
        mode = seen->Mode;
        recs = seen->Recs;
        parent = seen->RecsParent;
    };
    Form->actEditMove->setEnabled(true);
    Form->actEditMove->trigger();
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(mode, cmMove);
    EXPECT_EQ(recs, TRecIdArray{12});
    EXPECT_EQ(parent, 11u);
    const auto requests = Server->Requests();
    bool fresh = false;
    // A msgRecGet for record 12 with flags 0 is the fresh read of the record.
    for (const auto& r : requests)
        fresh = fresh || (r.Req.Code == msgRecGet && r.Req.Id == 12 && r.Req.Flags == 0);
    EXPECT_TRUE(fresh) << "the record is read afresh before it is taken";
}

TEST_F(DialogCommands, CheckedRowsOfTheListAreTaken) {
    Form->actViewDetails->setChecked(true);
    // Expands the root and folder 40 in the folder tree, then selects 40 so the list shows its
    // records.
    Form->FoldersUpdate(true, Form->tvFolders->GetFirst(), false);
    Form->FoldersUpdate(true, Form->FindFolderNode(40), false);
    Form->tvFolders->ClearSelection();
    Form->tvFolders->SetSelected(Form->FindFolderNode(40), true);
    int checked = 0;
    // Every top-level row of the list gets a ticked check box, and the command must take all of
    // them.
    for (PVirtualNode n = Form->tvRecords->GetFirst(); n; n = Form->tvRecords->GetNextSibling(n)) {
        Form->tvRecords->SetCheckType(n, ctCheckBox);
        Form->tvRecords->SetCheckState(n, csCheckedNormal);
        ++checked;
    }
    ASSERT_GE(checked, 2);
    // Focus on the list makes the command take its checked rows instead of the details record.
    Form->tvRecords->setFocus();
    TRecIdArray recs;
    TRecId parent = 0;
    Answer = [&](QDialog& ADialog) {
        if (auto* copy = qobject_cast<TFormCopy*>(&ADialog)) {
            recs = copy->Recs;
            parent = copy->RecsParent;
        }
    };
    Form->actEditCopy->setEnabled(true);
    Form->actEditCopy->trigger();
    EXPECT_EQ(static_cast<int>(recs.size()), checked);
    EXPECT_EQ(parent, 40u);
}

TEST_F(DialogCommands, MoveWithoutDeleteAndLockedRecordsAreSkipped) {
    ShowRecord(12, 0x210 | 0x800); // Navigation, Read, Passwords: no Delete
    Server->ClearRequests();
    Form->actEditMove->setEnabled(true);
    Form->actEditMove->trigger();
    EXPECT_TRUE(Opened.isEmpty()) << "nothing left to move";
    // The rights check comes before any read: the record is refused, so no msgRecGet is sent and
    // no dialog opens.
    EXPECT_EQ(Count(msgRecGet), 0);
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Text, QStringLiteral("1 of 1 records can not be moved: you may not delete them."));

    // A copy needs no Delete, but a record another user is editing is not taken.
    Boxes.clear();
    // Locks record 12 on the server with a note, which the message shown must quote.
    Server->WithState([](kvnfake::FakeState& s) { return s.SetLock(12, true, "Edited by DEMO\\other"); });
    Form->actEditCopy->setEnabled(true);
    Form->actEditCopy->trigger();
    EXPECT_TRUE(Opened.isEmpty());
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_TRUE(Boxes[0].Text.contains(QStringLiteral("This record is already being edited by other user!")));
    EXPECT_TRUE(Boxes[0].Text.contains(QStringLiteral("Edited by DEMO\\other")));

    // A failed read leaves the record taken.
    Boxes.clear();
    Server->WithState([](kvnfake::FakeState& s) { return s.SetLock(12, false); });
    Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgRecGet).Sub(0));
    // actEditCopy is still enabled from the step above; the failed re-read does not stop the
    // dialog from opening.
    Form->actEditCopy->trigger();
    EXPECT_EQ(Opened, QStringList{"TFormCopy"});
}

TEST_F(DialogCommands, SecurityStopsTheTimerAndRestoresItsState) {
    ShowRecord(12);
    // Runs once with the timer running and once with it stopped, checking each time that the timer
    // comes back with the state and interval it had before.
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "running before" : "stopped before");
        if (running)
            Form->Timer->start(119000);
        else
            Form->Timer->stop();
        bool activeInside = true;
        Answer = [&](QDialog& ADialog) {
            activeInside = Form->Timer->isActive();
            // Cancelling closes the security dialog without changes.
            if (auto* security = qobject_cast<TFormSecurity*>(&ADialog)) security->btnCancel->click();
        };
        Form->actEditSecurity->setEnabled(true);
        Form->actEditSecurity->trigger();
        EXPECT_FALSE(activeInside) << "no keep-alive while the dialog is open";
        EXPECT_EQ(Form->Timer->isActive(), running);
        EXPECT_EQ(Form->Timer->interval(), 119000) << "the interval is kept";
    }
}

TEST_F(DialogCommands, TimerIsRestoredWhenTheDialogThrows) {
    ShowRecord(12);
    Form->Timer->start(119000);
    // The hook throws from inside the modal run, taking the place of a dialog that fails.
    Answer = [](QDialog&) { throw std::runtime_error("dialog failed"); };
    Form->actEditSecurity->setEnabled(true);
    Form->actEditSecurity->trigger();
    // The timer runs again, and the exception's text reaches the user as one error box.
    EXPECT_TRUE(Form->Timer->isActive());
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Text, QStringLiteral("dialog failed"));
    EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
}

// Export from the folder selected: the dialog gets the folder, OK writes the file, and the keep-alive timer, stopped
// while the dialog is open, runs afterwards even when it was stopped before.
TEST_F(DialogCommands, ExportRunsFromTheDialogWithTheTimerStopped) {
    Form->FoldersUpdate(true, Form->tvFolders->GetFirst(), false);
    Form->tvFolders->ClearSelection();
    Form->tvFolders->SetSelected(Form->FindFolderNode(40), true);
    // Stopped beforehand, to show that the export starts it afterwards regardless.
    Form->Timer->stop();
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/out.csv");
    bool activeInside = true;
    TRecId parent = 0;
    Answer = [&](QDialog& ADialog) {
        activeInside = Form->Timer->isActive();
        if (auto* dialog = qobject_cast<TFormImport*>(&ADialog)) {
            parent = dialog->ParentId;
            dialog->edtFile->setText(file);
            dialog->btnOK->click();
        }
    };
    Form->actFileExport->setEnabled(true);
    Form->actFileExport->trigger();
    EXPECT_EQ(Opened, QStringList{QStringLiteral("TFormImport")});
    EXPECT_EQ(parent, 40u);
    EXPECT_FALSE(activeInside);
    EXPECT_TRUE(Form->Timer->isActive()) << "always started afterwards";
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    // The file starts with the UTF-8 byte order mark, followed by the KVNCSV header.
    EXPECT_TRUE(out.readAll().startsWith("\xEF\xBB\xBFKVNCSV: "));
    bool listed = false;
    for (const auto& r : Server->Requests())
        listed |= r.Req.Code == msgRecsGet && r.Req.Id == 40;
    EXPECT_TRUE(listed) << "the walk starts at the folder selected";
}

TEST(TimerGuard, BothEndingsHoldOnAnException) {
    QTimer timer;
    timer.setInterval(1000);
    // Each run creates a guard, checks that the timer is stopped while the guard lives, and can
    // leave the scope by an exception.
    const auto run = [&](TTimerEnd AEnd, bool AThrow) {
        try {
            TTimerGuard guard(&timer, AEnd);
            EXPECT_FALSE(timer.isActive());
            if (AThrow) throw std::runtime_error("x");
        } catch (const std::runtime_error&) {
        }
    };
    // In each round a stopped timer stays stopped under Restore, Start leaves it running, and
    // Restore after that keeps it running, both with and without a throw.
    for (const bool thrown : {false, true}) {
        timer.stop();
        run(TTimerEnd::Restore, thrown);
        EXPECT_FALSE(timer.isActive());
        run(TTimerEnd::Start, thrown);
        EXPECT_TRUE(timer.isActive());
        run(TTimerEnd::Restore, thrown);
        EXPECT_TRUE(timer.isActive());
    }
    // A timer that goes while the guard holds is left alone.
    auto owned = std::make_unique<QTimer>();
    {
        TTimerGuard guard(owned.get(), TTimerEnd::Start);
        // The timer is deleted while the guard still points at it; the guard's destructor runs
        // afterwards.
        owned.reset();
    }
    // Reaching this line without a crash is the pass condition.
    SUCCEED();
}
