// The search window and the expiry list against the fake server.
#include "E2eFixture.h"

#include "app/uTimerGuard.h"
#include "dialogs/fDateRange.h"
#include "dialogs/uSearch.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>

namespace {

// End-to-end tests drive the search dialog and the expiry list of the main window against the fake
// server held by the base fixture. Each test gets a freshly created main window that has signed
// in, keeps its settings file in a temporary directory and has its folder tree loaded from the
// server, so searches have a folder to run in. Tests call the dialog's slots and set its widgets
// directly, while a modal hook takes the place of dialogs that would block and message boxes are
// read back from Boxes. Afterwards the recorded server requests are counted or inspected. TearDown
// clears the global hooks and pointers so no test leaks into the next.
class Search : public ServerTest {
protected:
    // Owns the main window; the global FormMain is pointed at the same object so code reaching the
    // window through the global sees this one.
    std::unique_ptr<TFormMain> Form;
    // Settings are redirected here through PrgUSetPath, so the ini files written by tests and
    // dialogs start empty per test and vanish with the fixture.
    QTemporaryDir Dir;

    // The settings path is set before the window is created so the window and its dialogs read and
    // write the temporary file, and the folders are loaded from the first folder node after
    // sign-in.
    void SetUp() override {
        ServerTest::SetUp();
        PrgUSetPath = Dir.path() + QStringLiteral("/");
        PrgSetIni = QStringLiteral("Settings.ini");
        Form = std::make_unique<TFormMain>();
        FormMain = Form.get();
        ASSERT_TRUE(SignIn(*Form));
        Form->FoldersUpdate(true, Form->tvFolders->GetFirst(), false);
    }
    // Hooks are cleared first and FormMain is nulled only after the window is destroyed, so the
    // global never points at a deleted window.
    void TearDown() override {
        SetModalHook(nullptr);
        DateRangeNow = nullptr;
        Form.reset();
        FormMain = nullptr;
        PrgUSetPath.clear();
        ServerTest::TearDown();
    }
    // Walks only top-level rows, sibling to sibling from the first, taking column 0; child nodes
    // are not visited.
    QStringList Rows(TFormSearch& ADlg) {
        QStringList rows;
        for (PVirtualNode n = ADlg.tvRecords->GetFirst(); n; n = ADlg.tvRecords->GetNextSibling(n))
            rows << ADlg.tvRecords->Text(n, 0);
        return rows;
    }
    // Counts search requests recorded at index ABefore or later, where ABefore is a RequestCount
    // snapshot taken before the action; each match adds the bool as 0 or 1.
    size_t SearchesSince(size_t ABefore) {
        size_t n = 0;
        const auto all = Server->Requests();
        for (size_t i = ABefore; i < all.size(); ++i)
            n += all[i].Req.Code == msgSearch;
        return n;
    }
};

} // namespace

TEST_F(Search, RequestTextFollowsScopeAndPeriod) {
    // Time is fixed at 13 March 2024 10:30 so the Current Month period resolves to 1 March through
    // 31 March.
    DateRangeNow = [] { return EncodeDateTime(2024, 3, 13, 10, 30, 0, 0); };
    TIni::Write(PrgUSetPath + PrgSetIni, QStringLiteral("DateRange"), QStringLiteral("DateRange"), 2);
    const ISuperObjectExt created = SO(TFormSearch::SearchParams(TSearchScope::Created, QStringLiteral("Current Month")));
    EXPECT_TRUE(created->BGet(QStringLiteral("From")));
    EXPECT_TRUE(created->BGet(QStringLiteral("To")));
    EXPECT_EQ(created->UGet(QStringLiteral("DTFrom")), EncodeDate(2024, 3, 1));
    EXPECT_EQ(created->UGet(QStringLiteral("DTTo")), EncodeDate(2024, 3, 31));
    EXPECT_EQ(created->SGet(QStringLiteral("Scope")), QStringLiteral("Created"));
    EXPECT_EQ(created->SGet(QStringLiteral("Str")), QStringLiteral("Current Month"));
    // Besides values, the Name scope checks the JSON text itself: key order is fixed with From
    // first and Scope and Str last, and From is false.
    const QString name = TFormSearch::SearchParams(TSearchScope::Name, QStringLiteral("mail"));
    EXPECT_TRUE(name.startsWith(QStringLiteral("{\"From\":false,\"DTFrom\":"))) << name.toStdString();
    EXPECT_TRUE(name.endsWith(QStringLiteral("\"Scope\":\"Name\",\"Str\":\"mail\"}"))) << name.toStdString();
    // The Expires scope sends only an upper bound: From is false and To is true.
    const ISuperObjectExt expires = SO(TFormSearch::SearchParams(TSearchScope::Expires, QString()));
    EXPECT_FALSE(expires->BGet(QStringLiteral("From")));
    EXPECT_TRUE(expires->BGet(QStringLiteral("To")));
}

TEST_F(Search, ScopeChangesClearTheTextByGroup) {
    // text 0..6, security 7, date 8..10, other 11..13
    const struct {
        int From, To;
        bool Clears;
    } cases[] = {{1, 2, false}, {1, 8, true},  {8, 9, false}, {8, 11, true}, {11, 8, false}, {11, 13, false},
                 {11, 1, true}, {7, 7, false}, {1, 7, true},  {7, 1, true},  {8, 1, true},   {8, 7, true}};
    // Pairs crossing a group boundary clear the text and pairs inside one group do not, in both
    // directions: 8 to 11 clears, 11 to 8 and 11 to 13 keep it, and the single security scope 7
    // clears against both text and date.
    for (const auto& c : cases)
        EXPECT_EQ(TFormSearch::ScopeChangeClears(c.From, c.To), c.Clears) << c.From << " -> " << c.To;
}

TEST_F(Search, EmptyResultShowsOneDisabledRowThatEnablesNothing) {
    // Scope index 1 takes free text; the unmatched text makes the server return no records, which
    // the dialog shows as one placeholder row.
    TFormSearch dlg(Form.get(), 10, stSearch);
    dlg.cmbScope->setCurrentIndex(1);
    dlg.edtSearchFor->setText(QStringLiteral("no such record"));
    EXPECT_TRUE(dlg.btnSearch->isEnabled());
    dlg.btnSearchClick();
    EXPECT_EQ(Rows(dlg), QStringList{QStringLiteral("No Records")});
    PVirtualNode row = dlg.tvRecords->GetFirst();
    EXPECT_TRUE(dlg.tvRecords->IsDisabled(row));
    // Focusing and selecting the disabled placeholder, then firing the change handler, must still
    // leave Edit, Goto and every popup action disabled.
    dlg.tvRecords->SetFocusedNode(row);
    dlg.tvRecords->SetSelected(row, true);
    dlg.tvRecordsChange();
    EXPECT_FALSE(dlg.btnEdit->isEnabled());
    EXPECT_FALSE(dlg.btnGoto->isEnabled());
    for (QAction* a : dlg.popRecords->actions())
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
}

TEST_F(Search, FoundRecordCanBeReachedInTheMainWindow) {
    TFormSearch dlg(Form.get(), 0, stSearch);
    dlg.cmbScope->setCurrentIndex(1);
    dlg.edtSearchFor->setText(QStringLiteral("Gmail"));
    dlg.btnSearchClick();
    ASSERT_EQ(Rows(dlg).size(), 1);
    EXPECT_TRUE(Rows(dlg).first().endsWith(QStringLiteral("Gmail")));
    PVirtualNode row = dlg.tvRecords->GetFirst();
    dlg.tvRecords->SetFocusedNode(row);
    dlg.tvRecords->SetSelected(row, true);
    dlg.tvRecordsChange();
    EXPECT_TRUE(dlg.btnGoto->isEnabled());
    EXPECT_TRUE(dlg.mnCopyPassword->isEnabled());
    // Zero wait between path steps lets Goto select the record in the main window without the test
    // waiting on timers.
    Form->PathStepWaitMs = 0;
    dlg.btnGotoClick();
    ASSERT_TRUE(Form->RecSel.HasRec());
    EXPECT_EQ(Form->RecSel.Rec->Name, QStringLiteral("Gmail"));
}

TEST_F(Search, ExpiryCheckAtStartUpShowsOnlyWhatExpiresAndLeavesTheTimerRunning) {
    // Nothing expires: never shown, the window's settings untouched.
    Server->WithState([](kvnfake::FakeState& s) {
        // Clearing the expires flag on records 15 and 27 leaves nothing expiring on the fake
        // server; the lambda's return value is not used by this test.
        for (uint32_t id : {15u, 27u})
            s.Find(id)->Flags &= ~kvnfake::recExpires;
        return 0;
    });
    int shown = 0;
    SetModalHook([&](QDialog&) { ++shown; });
    // The timer is stopped first so the later isActive check proves the start-up check, called
    // with a null sender, restarts it.
    Form->Timer->stop();
    Form->actFileCheckExpirationExecute(nullptr);
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(Form->Timer->isActive());
    // No Search section in the settings means no dialog stored its layout, so none was created.
    EXPECT_FALSE(TMemIniFile(PrgUSetPath + PrgSetIni).SectionExists(QStringLiteral("Search")));
    // From the menu it always shows.
    Form->actFileCheckExpirationExecute(Form->actFileCheckExpiration);
    EXPECT_EQ(shown, 1);
}

TEST_F(Search, ExpiryListShowsExpiringRecordsAndEditRunsTheCheckAgain) {
    int shown = 0;
    size_t before = 0;
    // Any dialog that is not a TFormSearch is the record editor opened by Edit, and is accepted at
    // once so the edit completes.
    SetModalHook([&](QDialog& ADialog) {
        auto* dlg = qobject_cast<TFormSearch*>(&ADialog);
        if (!dlg) {
            ADialog.accept(); // the record editor
            return;
        }
        ++shown;
        EXPECT_TRUE(dlg->Found());
        EXPECT_FALSE(Rows(*dlg).isEmpty());
        PVirtualNode row = dlg->tvRecords->GetFirst();
        dlg->tvRecords->SetFocusedNode(row);
        dlg->tvRecords->SetSelected(row, true);
        dlg->tvRecordsChange();
        // The request count is taken just before Edit, so only the requests caused by the edit and
        // what follows are examined.
        before = Server->RequestCount();
        if (dlg->btnEdit->isEnabled()) dlg->btnEditClick();
        dlg->accept();
    });
    Form->actFileCheckExpirationExecute(nullptr);
    EXPECT_EQ(shown, 1);
    ASSERT_GT(before, 0u);
    // After the edit the expiry check runs again, not the stored search scope.
    const auto all = Server->Requests();
    // Each later search overwrites the result, so it ends up reflecting the last search sent,
    // which must carry Flags 1, the expiry check, rather than the search scope kept in the
    // settings.
    bool rechecked = false;
    for (size_t i = before; i < all.size(); ++i)
        if (all[i].Req.Code == msgSearch) rechecked = all[i].Req.Flags == 1;
    EXPECT_TRUE(rechecked);
}

TEST_F(Search, SearchCommandNeedsAFolder) {
    Form->tvFolders->SetFocusedNode(nullptr);
    Form->actFileSearchExecute(Form->actFileSearch);
    // With no focused folder the command shows exactly one box with this text and caption instead
    // of opening the dialog.
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Text, QStringLiteral("Plese select a folder!"));
    EXPECT_EQ(Boxes[0].Caption, QStringLiteral("Search"));
}

TEST_F(Search, ExpiryListAlwaysShowsTheExpiresColumn) {
    // The search, shown and closed, stores the shared layout with its Expires column hidden.
    {
        TFormSearch search(Form.get(), 0, stSearch);
        search.show();
        // Column 2 carries the expiry date; showing and then destroying the search stores the
        // layout the lists below load first.
        EXPECT_FALSE(search.tvRecords->Header().ColumnVisible(2));
    }
    // stExpUI is the menu path and stExp the start-up path; both must force column 2 visible
    // whatever layout was stored.
    for (TSearchType type : {stExpUI, stExp}) {
        SCOPED_TRACE(type == stExp ? "at start-up" : "from the menu");
        TFormSearch list(Form.get(), 0, type);
        ASSERT_TRUE(list.Found());
        EXPECT_TRUE(list.tvRecords->Header().ColumnVisible(2));
        PVirtualNode row = list.tvRecords->GetFirst();
        ASSERT_NE(row, nullptr);
        EXPECT_FALSE(list.tvRecords->Text(row, 2).isEmpty()) << "the expiry date is shown";
        list.show();
    }
    // The expiry list stored its layout with the column shown; the search keeps hiding it.
    TFormSearch search(Form.get(), 0, stSearch);
    EXPECT_FALSE(search.tvRecords->Header().ColumnVisible(2));
}

TEST_F(Search, EnterInTheExpiryListClosesItAndInTheSearchTextSearches) {
    // The expiry list hides the search's default button: Enter in the list is its OK.
    for (TSearchType type : {stExpUI, stExp})
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(type == stExp ? "at start-up" : "from the menu");
            SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Enter");
            TFormSearch list(Form.get(), 0, type);
            ASSERT_TRUE(list.Found());
            list.show();
            list.tvRecords->setFocus();
            // Keypad Enter arrives as Key_Enter with KeypadModifier, so both keys are sent the way
            // a keyboard produces them.
            QTest::keyClick(list.tvRecords, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            EXPECT_FALSE(list.isVisible());
            EXPECT_EQ(list.result(), QDialog::Accepted);
        }
    // The search window keeps Search as its default.
    TFormSearch search(Form.get(), 0, stSearch);
    search.show();
    search.cmbScope->setCurrentIndex(1);
    search.edtSearchFor->setText(QStringLiteral("Gmail"));
    search.edtSearchFor->setFocus();
    // Return in the text field must send exactly one search and leave the window open, unlike in
    // the expiry list.
    const size_t before = Server->RequestCount();
    QTest::keyClick(search.edtSearchFor, Qt::Key_Return);
    EXPECT_EQ(SearchesSince(before), 1u);
    EXPECT_TRUE(search.isVisible());
}

TEST_F(Search, DefaultColumnsShowLoginsAndDatesWholeAndSavedWidthsWin) {
    // A column fits when every row's text width plus an 8-pixel margin is no wider than the
    // column.
    auto fits = [](TVirtualStringTree& ATree, int AColumn) {
        for (PVirtualNode n = ATree.GetFirst(); n; n = ATree.GetNextSibling(n)) {
            const QString text = ATree.Text(n, AColumn);
            EXPECT_LE(ATree.fontMetrics().horizontalAdvance(text) + 8, ATree.columnWidth(AColumn)) << text.toStdString();
        }
    };
    {
        TFormSearch search(Form.get(), 0, stSearch);
        search.show();
        // Scope index 2 with "demo" matches at least two records, so the width check covers more
        // than one row.
        search.cmbScope->setCurrentIndex(2);
        search.edtSearchFor->setText(QStringLiteral("demo"));
        search.btnSearchClick();
        ProcessEvents();
        ASSERT_GE(Rows(search).size(), 2);
        fits(*search.tvRecords, 1);
        // No part of the header stands empty right of the last column.
        const QHeaderView* header = search.tvRecords->header();
        // The right edge of column 1 must reach the viewport width minus one pixel, which leaves
        // no empty header strip.
        EXPECT_GE(header->sectionViewportPosition(1) + header->sectionSize(1), search.tvRecords->viewport()->width() - 1);
    }
    {
        TFormSearch list(Form.get(), 0, stExpUI);
        list.show();
        ProcessEvents();
        fits(*list.tvRecords, 1);
        fits(*list.tvRecords, 2);
        EXPECT_LE(list.tvRecords->header()->length(), list.tvRecords->viewport()->width());
        // The width set here is stored when the list is destroyed and must beat the computed
        // default when the next list opens.
        list.tvRecords->setColumnWidth(1, 222);
    }
    TFormSearch again(Form.get(), 0, stExpUI);
    EXPECT_EQ(again.tvRecords->columnWidth(1), 222) << "the saved width wins";
}

TEST_F(Search, CopyPasswordIsClearedAfterTheCountdown) {
    // Options apply to all users and the countdown is 1 second, so a password copy must clear
    // after about one second.
    TIni::Write(PrgUSetPath + PrgSetIni, IniOptions, QStringLiteral("OptionsForAll"), true);
    TIni::Write(PrgUSetPath + PrgSetIni, IniOptions, QStringLiteral("CountdownTime"), 1);
    QClipboard* clipboard = QGuiApplication::clipboard();
    TFormSearch dlg(Form.get(), 0, stSearch);
    dlg.cmbScope->setCurrentIndex(1);
    dlg.edtSearchFor->setText(QStringLiteral("Gmail"));
    dlg.btnSearchClick();
    PVirtualNode row = dlg.tvRecords->GetFirst();
    ASSERT_NE(row, nullptr);
    dlg.tvRecords->SetFocusedNode(row);
    dlg.tvRecords->SetSelected(row, true);
    dlg.tvRecordsChange();
    ASSERT_TRUE(dlg.mnCopyPassword->isEnabled());

    // Name and login are plain copies that stay.
    dlg.mnCopyLogin->trigger();
    EXPECT_EQ(clipboard->text(), QStringLiteral("demo.user@mail.example.com"));
    // A zero last timeout shows the login copy armed no countdown.
    EXPECT_EQ(ClipboardLastTimeout(), 0);

    dlg.mnCopyPassword->trigger();
    EXPECT_EQ(clipboard->text(), QStringLiteral("Gm@il-2024-demo"));
    // A secret copy also places a marker format next to the text, and arms the 1-second countdown.
    EXPECT_EQ(clipboard->mimeData()->data(QString::fromLatin1(ClipboardSecretFormat)), QByteArray(ClipboardSecretValue));
    EXPECT_EQ(ClipboardLastTimeout(), 1) << "the countdown of every secret copy";
    QElapsedTimer t;
    t.start();
    // Polls in 20 ms steps for up to 4 seconds; at least 800 ms elapsed shows the clipboard was
    // not emptied right away but near the 1-second countdown.
    while (!clipboard->text().isEmpty() && t.elapsed() < 4000)
        ProcessEvents(20);
    EXPECT_TRUE(clipboard->text().isEmpty()) << "emptied when the countdown ends";
    EXPECT_GE(t.elapsed(), 800);
}

// A search that failed shows one box and leaves the list empty; "No Records" means the server answered with nothing.
TEST_F(Search, FailedSearchSaysSoAndListsNothing) {
    // Fault is empty for the case where the server answers normally with nothing matched; Boxes
    // lists the expected box texts in order, each of which must use the error icon.
    struct Case {
        const char* Name;
        std::optional<kvnfake::Fault> Fault;
        QStringList Boxes;
    };
    const QString error = QStringLiteral("Error connecting to the 127.0.0.1!");
    const Case cases[] = {
        {"refused", kvnfake::Fault::Code(msgErr).For(msgSearch), {"The server refused the search."}},
        {"refused, other code", kvnfake::Fault::Code(msgErrParams).For(msgSearch), {"The server refused the search."}},
        {"not JSON", kvnfake::Fault::Text("[{\"Na\":").For(msgSearch), {"The answer to the search could not be read."}},
        {"not a list of records", kvnfake::Fault::Text("[1,2]").For(msgSearch),
         {"The answer to the search could not be read."}},
        {"no reply", kvnfake::Fault::Close().For(msgSearch), {error}},
        {"nothing matched", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Boxes.clear();
        // Each fault is scoped to search requests and removed by ClearFaults at the end of the
        // case, so the next case starts against a healthy server.
        if (c.Fault) Server->AddFault(*c.Fault);
        TFormSearch dlg(Form.get(), 0, stSearch);
        dlg.cmbScope->setCurrentIndex(1);
        dlg.edtSearchFor->setText(QStringLiteral("Gmail"));
        // Without a fault the text is changed to one nothing matches, so the server answers with
        // an empty list.
        if (!c.Fault) dlg.edtSearchFor->setText(QStringLiteral("no such record"));
        dlg.btnSearchClick();
        QStringList texts;
        for (const auto& b : Boxes) {
            texts << b.Text;
            EXPECT_EQ(b.Flags, MB_ICONERROR);
        }
        EXPECT_EQ(texts, c.Boxes);
        // A failed search leaves the list with no rows at all, whereas an empty answer shows the
        // No Records placeholder row.
        EXPECT_EQ(Rows(dlg), c.Fault ? QStringList() : QStringList{QStringLiteral("No Records")});
        EXPECT_FALSE(dlg.btnEdit->isEnabled());
        Server->ClearFaults();
    }
}
