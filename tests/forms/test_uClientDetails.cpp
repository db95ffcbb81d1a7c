// The details panel: what an item shows and which commands its rights enable, the attached-files list, the
// preview rules, the strength mark, hidden content, and the details view of the record list.
#include "app/uClient.h"

#include "app/uImages.h"
#include "app/uInterceptors.h"
#include "app/uUtils.Vcl.h"
#include "core/uTypes.h"
#include "model/uPrgTypes.h"
#include "platform/DateTime.h"
#include "platform/Ticks.h"
#include "tests/forms/FormTest.h"

#include <QAction>
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <array>
#include <memory>

namespace {

// Single-bit masks for the Sec rights word of a record. The data rows OR them together and check
// the panel against what each combination must allow. Each has its own bit, so any mix can be
// tested on its own.
constexpr uint32_t R = 0x10, W = 0x20, C = 0x80, D = 0x400, P = 0x800, A = 0x4;
// Full ORs five of the masks and leaves A out, so only the rows that add A on purpose exercise it.
constexpr uint32_t Full = R | W | C | D | P;

// A node's data as the trees hold it, fresh so that showing it sends no request.
std::unique_ptr<TFolderData> Item(TRecId AId, uint32_t AFlags, uint32_t ASec) {
    // Every text field gets content, so each row of the panel has something to show. Tests then
    // clear single fields to see their rows hide. The item's flags and rights come only from the
    // arguments.
    auto d = std::make_unique<TFolderData>();
    d->Rec = std::make_unique<TRec>();
    TRec& r = d->Rec.Edit();
    r.Id = AId;
    r.F = AFlags;
    r.Sec = ASec;
    r.Name = QStringLiteral("Mail");
    r.Login = QStringLiteral("jsmith");
    r.Password = QStringLiteral("Pa55-word!");
    r.Url = QStringLiteral("https://mail.example.com");
    r.Ssh = QStringLiteral("mail.example.com");
    r.Prg = QStringLiteral("/usr/bin/thunderbird");
    r.Fld = QStringLiteral("/srv/mail");
    r.Custom1 = QStringLiteral("1234");
    r.Custom2 = QStringLiteral("blue");
    r.Custom3 = QStringLiteral("recovery words");
    r.Comment = QStringLiteral("the team mailbox");
    r.Addit = QStringLiteral("Port=993\nServer=imap=1");
    // Expires lies thirty days ahead, so the record does not count as expired unless a test moves
    // the date. Edited lies three days back.
    r.Expires = IncDay(Now(), 30);
    r.Edited = IncDay(Now(), -3);
    r.Editor = QStringLiteral("DEMO\\demo");
    // Both times get the same current tick. The trees compare against these stamps when they
    // decide whether the node's data is fresh.
    d->RecTime = GetTickCount64();
    d->FldTime = GetTickCount64();
    return d;
}

// The rows are listed in a fixed order, so comparing against a QStringList checks order as well as
// membership. isVisibleTo(pnlMain) asks whether the row would show inside the main panel. The form
// never has to be shown on screen for this to work.
QStringList ShownRows(const TFormMain& AForm) {
    const std::pair<const char*, QWidget*> rows[] = {
        {"Login", AForm.pnlLogin},     {"Password", AForm.pnlPassword}, {"Url", AForm.pnlUrl},
        {"SSH", AForm.pnlSSH},         {"Program", AForm.pnlProgram},   {"Folder", AForm.pnlFolder},
        {"Custom1", AForm.pnlCustom1}, {"Custom2", AForm.pnlCustom2},   {"Custom3", AForm.pnlCustom3},
        {"Comment", AForm.pnlComment}, {"Expires", AForm.pnlExpires},   {"Edited", AForm.pnlEdited},
        {"Created", AForm.pnlCreated}};
    QStringList shown;
    for (const auto& [name, row] : rows)
        if (row->isVisibleTo(AForm.pnlMain)) shown << QLatin1String(name);
    return shown;
}

// Only the actions' enabled state is read, not their visibility. A hidden but enabled action still
// counts here, and ShownCommands covers visibility apart.
QStringList EnabledCommands(const TFormMain& AForm) {
    const std::pair<const char*, QAction*> commands[] = {{"NewFolder", AForm.actEditNewFolder},
                                                         {"NewRecord", AForm.actEditNewRecord},
                                                         {"Edit", AForm.actEditRecord},
                                                         {"Duplicate", AForm.actEditDuplicate},
                                                         {"AsFolder", AForm.actEditAsFolder},
                                                         {"AsRecord", AForm.actEditAsRecord},
                                                         {"Copy", AForm.actEditCopy},
                                                         {"Move", AForm.actEditMove},
                                                         {"RestoreErased", AForm.actEditRestoreErased},
                                                         {"Delete", AForm.actEditDelete},
                                                         {"Bookmark", AForm.actBookmarksAdd},
                                                         {"Security", AForm.actEditSecurity}};
    QStringList enabled;
    for (const auto& [name, action] : commands)
        if (action->isEnabled()) enabled << QLatin1String(name);
    return enabled;
}

// The star is a widget, checked against its own parent panel. The three actions use
// QAction::isVisible, which reports their own visible flag and does not depend on any window being
// on screen.
QStringList ShownCommands(const TFormMain& AForm) {
    QStringList shown;
    if (AForm.imgRecStar->isVisibleTo(AForm.pnlName)) shown << QStringLiteral("Star");
    if (AForm.actEditRestore->isVisible()) shown << QStringLiteral("Restore");
    if (AForm.actEditAsFolder->isVisible()) shown << QStringLiteral("AsFolder");
    if (AForm.actEditAsRecord->isVisible()) shown << QStringLiteral("AsRecord");
    return shown;
}

// A folder of the tree under the root, it and its records read already: listing it sends no request. Its records
// have the ids after its own.
PVirtualNode FolderWith(TFormMain& AForm, const QStringList& ANames, TRecId AId = 100) {
    // The root with id 0 is reused only when its caption is "server". Otherwise a new root is
    // added, so a test that lists several folders in one form keeps them all under one root.
    PVirtualNode rootNode = AForm.FindFolderNode(0);
    if (rootNode == nullptr || AForm.NodeData(AForm.tvFolders, rootNode)->Caption != QStringLiteral("server"))
        rootNode = AForm.AddRootNode(0x1, QStringLiteral("server"));
    PFolderData root = AForm.NodeData(AForm.tvFolders, rootNode);
    // The root gets fresh stamps as well, so listing the folder does not trigger a read of its
    // parent either.
    root->RecTime = root->FldTime = GetTickCount64();
    // The folder itself carries recFolder and the full rights plus secNavigation. Its name is made
    // unique from its id so that each listed folder can be told apart.
    auto folder = Item(AId, recFolder, Full | secNavigation);
    folder->Rec.Edit().Name = QStringLiteral("Folder %1").arg(AId);
    PVirtualNode node = AForm.tvFolders->AddChild(AForm.FindFolderNode(0), std::move(*folder));
    for (int i = 0; i < ANames.size(); ++i) {
        // Children take the ids that follow the folder's own. With AId 100 and two names they get
        // 101 and 102, and both point back to 100 as their Parent.
        auto d = Item(AId + static_cast<TRecId>(i + 1), 0, Full | secNavigation);
        d->Rec.Edit().Name = ANames[i];
        d->Rec.Edit().Parent = AId;
        AForm.tvFolders->AddChild(node, std::move(*d));
    }
    // The folder node is returned, not the root. Callers pass it to FoldersUpdate to list its
    // children.
    return node;
}

QStringList Split(const char* AList) {
    // SkipEmptyParts means a stray comma adds no empty entry. Split of an empty text gives an
    // empty list, which equals QStringList().
    return QString::fromLatin1(AList).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// Every tooltip of the panel and of the commands bound to it.
QStringList Tooltips(const TFormMain& AForm) {
    // findChildren searches recursively, so every widget at any depth under the client panel is
    // included. The status tips of all actions join the tooltips, because they are shown to the
    // user too.
    QStringList tips;
    for (QWidget* w : AForm.pnlClientClient->findChildren<QWidget*>())
        tips << w->toolTip();
    for (QAction* a : AForm.findChildren<QAction*>())
        tips << a->toolTip() << a->statusTip();
    return tips;
}

} // namespace

// QtTest runs each private slot as a test function. Each _data slot fills the rows for the
// function of the same name, and init and cleanup run around every row of every function.
class TestClientDetails : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readabilityAndRights_data();
    void readabilityAndRights();
    void rootWithSecurityAdminGetsReadAndWrite();
    void fieldsOfARecord();
    void editsShowTheStartOfTheirText_data();
    void editsShowTheStartOfTheirText();
    void createdAndEditedRowsFollowOptions();
    void expiredAndDeletedColours();
    void erasableRecordCountsDown_data();
    void erasableRecordCountsDown();
    void hiddenCustomFields_data();
    void hiddenCustomFields();
    void hiddenContentNeverInATooltip();
    void strengthMark_data();
    void strengthMark();
    void formResetEmptiesEverything();
    void additionalFieldsSelectValues();

    void fillFilesList_data();
    void fillFilesList();
    void previewExclusion_data();
    void previewExclusion();
    void localFileName_data();
    void localFileName();
    void filesButtonsFollowSelection();

    void detailsViewKeepsColumnLayout();
    void headerClickSorts();
    void headerMenus();
    void checkBoxesFollowSelection();
    void dateColumnsFitTheirTexts();
    void detailsViewShowsTheDatesBesideTheNames_data();
    void detailsViewShowsTheDatesBesideTheNames();
    void aDateTickedWhileNameFillsTheList_data();
    void aDateTickedWhileNameFillsTheList();

private:
    // A new instance is created in init and destroyed in cleanup, so each test function starts
    // from its own settings directory. Two forms made within one function share it, which
    // detailsViewKeepsColumnLayout relies on.
    std::unique_ptr<kvnform::TSettingsDir> FDir;
    // The hook that was in place before init. cleanup puts it back, so the capture of this test
    // object does not outlive the test.
    TMsgBoxHook FOldHook;
    // Texts of the message boxes raised during a test. They are gathered by the hook so a test can
    // assert that none appeared.
    QStringList FBoxes;
};

// A fresh settings directory for each test, so options saved by one test do not carry into the
// next.
void TestClientDetails::init() {
    FDir = std::make_unique<kvnform::TSettingsDir>();
    QVERIFY(FDir->Ready());
    // EraseAllow and EraseDays are globals that outlive any form. They are reset before each test
    // because data rows set them.
    EraseAllow = false;
    EraseDays = 0;
    FBoxes.clear();
    // Every box is answered with IDOK without showing anything. No modal dialog can then block the
    // test, and the text is kept for later checks.
    FOldHook = SetMsgBoxHook([this](const QString& AText, const QString&, int) {
        FBoxes << AText;
        return IDOK;
    });
}

// The state set up in init is undone here, so a failing test cannot leave the hook or the globals
// behind for the next one.
void TestClientDetails::cleanup() {
    SetMsgBoxHook(FOldHook);
    // The strength callbacks are static and may capture locals of a finished test, such as
    // strengthMark's list taken by reference. Clearing them keeps a later form from calling into a
    // dead frame.
    TFormMain::PassStrengthRate = nullptr;
    TFormMain::PassStrengthName = nullptr;
    EraseAllow = false;
    EraseDays = 0;
    FDir.reset();
}

// --- rights ---

void TestClientDetails::readabilityAndRights_data() {
    // Each row gives the item's id, flags and rights, and an optional parent folder. It then
    // states what the name edit shows and which rows and commands FormSet leaves on.
    QTest::addColumn<uint>("id");
    QTest::addColumn<uint>("flags");
    QTest::addColumn<uint>("sec");
    QTest::addColumn<int>("parentSec"); // -1: shown from the folder tree, no selected folder passed
    QTest::addColumn<uint>("parentFlags");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("eraseAllow");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QStringList>("shown");

    // These are all the rows except Expires. readOnlyRows also drops Password, and folderRows
    // keeps only the custom fields, the comment and the two date rows.
    const QStringList recordRows = Split("Login,Password,Url,SSH,Program,Folder,Custom1,Custom2,Custom3,Comment,"
                                         "Edited,Created");
    const QStringList readOnlyRows = Split("Login,Url,SSH,Program,Folder,Custom1,Custom2,Custom3,Comment,Edited,"
                                           "Created");
    const QStringList folderRows = Split("Custom1,Custom2,Custom3,Comment,Edited,Created");
    // Every row that expects this name also expects no detail rows at all.
    const QString denied = QStringLiteral("Mail (Access denied)");

    // These are the expected results for every combination tested. The enabled and shown lists are
    // kept in the order the helpers walk them.
    QTest::newRow("record, all rights")
        << 5u << 0u << Full << -1 << 0u << true << false << "Mail" << recordRows
        << Split("NewFolder,NewRecord,Edit,Duplicate,AsFolder,Copy,Move,Delete,Bookmark,Security")
        << Split("Star,AsFolder");
    QTest::newRow("record, read only") << 5u << 0u << R << -1 << 0u << true << false << "Mail" << readOnlyRows
                                       << Split("Bookmark,Security") << Split("Star,AsFolder");
    QTest::newRow("folder") << 7u << 0x10u << (R | W | C) << -1 << 0u << true << false << "Mail" << folderRows
                            << Split("NewFolder,NewRecord,Edit,RestoreErased,Bookmark,Security")
                            << Split("Star,Restore");
    QTest::newRow("record shown as folder")
        << 5u << 0x4000u << (R | W) << -1 << 0u << true << false << "Mail" << readOnlyRows
        << Split("Edit,AsRecord,Bookmark,Security") << Split("Star,AsRecord");
    QTest::newRow("restore folder") << 9u << 0x10000010u << (R | W) << -1 << 0u << true << false << "Mail" << folderRows
                                    << Split("RestoreErased,Bookmark,Security") << Split("Star,Restore");
    QTest::newRow("expiry date set") << 5u << 0x20u << R << -1 << 0u << true << false << "Mail"
                                     << Split("Login,Url,SSH,Program,Folder,Custom1,"
                                              "Custom2,Custom3,Comment,Expires,Edited,"
                                              "Created")
                                     << Split("Bookmark,Security") << Split("Star,AsFolder");
    // With a parent passed, the parent's rights decide whether the two New commands are enabled,
    // even though the item itself has only R.
    QTest::newRow("selected folder gives Create")
        << 5u << 0u << R << int(C) << 0u << true << false << "Mail" << readOnlyRows
        << Split("NewFolder,NewRecord,Bookmark,Security") << Split("Star,AsFolder");
    // Flags 0x11 on the parent carry the bit that the deleted-record rows use. Adding it takes
    // back the New commands that the same parent rights gave in the row above.
    QTest::newRow("deleted selected folder gives nothing")
        << 5u << 0u << R << int(C) << 0x11u << true << false << "Mail" << readOnlyRows << Split("Bookmark,Security")
        << Split("Star,AsFolder");
    QTest::newRow("deleted record, erasing not allowed")
        << 5u << 0x1u << (R | D) << -1 << 0u << true << false << "Mail" << readOnlyRows
        << Split("Move,Bookmark,Security") << Split("Star,Restore,AsFolder");
    // This row differs from the one above only in EraseAllow. The difference shows as Delete in
    // the enabled list.
    QTest::newRow("deleted record, erasing allowed")
        << 5u << 0x1u << (R | D) << -1 << 0u << true << true << "Mail" << readOnlyRows
        << Split("Move,Delete,Bookmark,Security") << Split("Star,Restore,AsFolder");
    QTest::newRow("deleted record without Delete, erasing allowed")
        << 5u << 0x1u << R << -1 << 0u << true << true << "Mail" << readOnlyRows << Split("Bookmark,Security")
        << Split("Star,Restore,AsFolder");
    QTest::newRow("deleted record cannot make children")
        << 5u << 0x1u << (R | C) << -1 << 0u << true << false << "Mail" << readOnlyRows << Split("Bookmark,Security")
        << Split("Star,Restore,AsFolder");
    QTest::newRow("security-admin access on a record")
        << 5u << 0u << (A | R | W | D) << -1 << 0u << true << false << denied << QStringList()
        << Split("Edit,AsFolder,Move,Delete,Bookmark,Security") << Split("AsFolder");
    // With A as the only right, Delete, Bookmark and Security stay enabled, and the name still
    // reads as denied.
    QTest::newRow("security-admin access alone erases")
        << 5u << 0u << A << -1 << 0u << true << false << denied << QStringList() << Split("Delete,Bookmark,Security")
        << Split("AsFolder");
    QTest::newRow("no read right, deleted")
        << 5u << 0x1u << (W | C | D) << -1 << 0u << true << false << denied << QStringList()
        << Split("NewFolder,NewRecord,Edit,AsFolder,Move,Delete,Bookmark,Security") << Split("Restore,AsFolder");
    QTest::newRow("no read right, folder in a creatable folder")
        << 7u << 0x10u << 0u << int(C | R) << 0u << true << false << denied << QStringList()
        << Split("NewFolder,NewRecord,RestoreErased,Bookmark,Security") << QStringList();
    // Disconnected, the name stays empty and only Security is enabled. The connected column also
    // stands for whether RecSel ends up holding a record.
    QTest::newRow("no read right, disconnected")
        << 5u << 0u << W << -1 << 0u << false << false << "" << QStringList() << Split("Security") << QStringList();
}

void TestClientDetails::readabilityAndRights() {
    QFETCH(uint, id);
    QFETCH(uint, flags);
    QFETCH(uint, sec);
    QFETCH(int, parentSec);
    QFETCH(uint, parentFlags);
    QFETCH(bool, connected);
    QFETCH(bool, eraseAllow);
    // EraseAllow is set before the form is built, so the form sees the row's value from the start.
    EraseAllow = eraseAllow;
    TFormMain form;
    form.Connected = connected;
    // Everything on first, so that what FormSet leaves on is its own doing.
    for (QAction* a :
         {form.actEditNewFolder, form.actEditRecord, form.actEditDelete, form.actEditAsFolder, form.actEditRestore})
        a->setVisible(true), a->setEnabled(true);
    auto item = Item(id, flags, sec);
    std::unique_ptr<TFolderData> parent;
    // A parent exists only when parentSec is not negative. It gets id 3 and always carries 0x10 on
    // top of parentFlags, the same bit the "folder" row sets on its item.
    if (parentSec >= 0) parent = Item(3, parentFlags | 0x10, static_cast<uint32_t>(parentSec));
    // parent.get() is nullptr when no parent was made, which is the folder-tree case of the data
    // rows.
    form.FormSet(parent.get(), item.get());
    QTEST(form.edtName->text(), "name");
    QTEST(ShownRows(form), "rows");
    QTEST(EnabledCommands(form), "enabled");
    QTEST(ShownCommands(form), "shown");
    // QTEST compares HasRec with the connected column. A disconnected form must therefore end up
    // without a selected record.
    QTEST(form.RecSel.HasRec(), "connected");
}

void TestClientDetails::rootWithSecurityAdminGetsReadAndWrite() {
    TFormMain form;
    form.Connected = true;
    // Id 0 with the folder bit and only A as its right. The caption, not the record's name, is
    // what the panel must show for it.
    auto root = Item(0, 0x10, A);
    root->Caption = QStringLiteral("srv01");
    form.FormSet(nullptr, root.get());
    // FormSet widens the rights of the item passed in: R and W are ORed into its Sec. The record
    // held by RecSel carries the same value.
    QCOMPARE(root->Rec->Sec, A | R | W);
    QCOMPARE(form.RecSel.Rec->Sec, A | R | W);
    QCOMPARE(form.edtName->text(), QStringLiteral("srv01"));
    QCOMPARE(EnabledCommands(form), Split("Edit,RestoreErased,Security"));
    QCOMPARE(ShownCommands(form), Split("Restore")); // the root has no star
    // At the root the Custom 3 label reads Description rather than the usual Custom 3 caption.
    QCOMPARE(form.lblCustom3->text(), QStringLiteral("Description:  "));
}

void TestClientDetails::fieldsOfARecord() {
    TFormMain form;
    // Flags 0x2000 select star image 29. After F is reset to 0 further down, the star shows image
    // 30 instead.
    auto item = Item(5, 0x2000, Full);
    item->Rec.Edit().Prg = QStringLiteral("C:\\Tools\\putty.exe");
    item->Rec.Edit().Creator = QStringLiteral("DEMO\\admin");
    form.FormSet(nullptr, item.get());
    const TRec& r = *item->Rec;
    QCOMPARE(form.edtLogin->text(), r.Login);
    QCOMPARE(form.edtPassword->text(), r.Password);
    QCOMPARE(form.edtPassword->echoMode(), QLineEdit::Password);
    QCOMPARE(form.edtUrl->text(), r.Url);
    QCOMPARE(form.edtSSH->text(), r.Ssh);
    // Only the file name of the program path is shown. The backslash path must be cut at its last
    // backslash as well.
    QCOMPARE(form.edtProgram->text(), QStringLiteral("putty.exe"));
    QCOMPARE(form.edtFolder->text(), r.Fld);
    QCOMPARE(form.memCustom3->toPlainText(), r.Custom3);
    QCOMPARE(form.memComment->toPlainText(), r.Comment);
    // FormSet keeps the shown login and password in these members as well as in the edits.
    QCOMPARE(form.sActiveLogin, r.Login);
    QCOMPARE(form.sActivePassword, r.Password);
    QCOMPARE(form.edtExpires->text(), DateToStr(r.Expires));
    // The Edited row joins the date-time and the editor with " - ". Once the editor is cleared
    // below, only the date-time remains.
    QCOMPARE(form.edtEdited->toPlainText(), DateTimeToStr(r.Edited) + QStringLiteral(" - DEMO\\demo"));
    QCOMPARE(form.edtCreated->text(), DateTimeToStr(r.Created) + QStringLiteral(" - DEMO\\admin"));
    QCOMPARE(form.imgRecStar->property("ImageIndex").toInt(), 29);
    QCOMPARE(form.lblCustom3->text(), QStringLiteral("Custom 3:  "));
    // A caption set in sCustom3 replaces the default label on the next FormSet, with the same
    // colon and two spaces appended.
    form.sCustom3 = QStringLiteral("Seed");
    form.FormSet(nullptr, item.get());
    QCOMPARE(form.lblCustom3->text(), QStringLiteral("Seed:  "));
    item->Rec.Edit().F = 0;
    item->Rec.Edit().Editor.clear();
    form.FormSet(nullptr, item.get());
    QCOMPARE(form.imgRecStar->property("ImageIndex").toInt(), 30);
    QCOMPARE(form.edtEdited->toPlainText(), DateTimeToStr(r.Edited));
    // Rows without content stay hidden.
    item->Rec.Edit().Ssh.clear();
    item->Rec.Edit().Comment.clear();
    item->Rec.Edit().Custom3.clear();
    form.FormSet(nullptr, item.get());
    QCOMPARE(ShownRows(form), Split("Login,Password,Url,Program,Folder,Custom1,Custom2,Edited,Created"));
    // With the comment empty, its splitter hides and pnlFill takes its place in the main panel.
    QVERIFY(!form.splComment->isVisibleTo(form.pnlMain));
    QVERIFY(form.pnlFill->isVisibleTo(form.pnlMain));
}

// Every edit of the panel, its text far wider than the edit in a small window, shows the start of it: an address,
// a login or a date is read from there. So does the next record, whether its texts are the same or others.
void TestClientDetails::editsShowTheStartOfTheirText_data() {
    // One row per single-line edit of the panel. The Edited row is a multi-line edit and the memos
    // wrap, so none of them take part.
    QTest::addColumn<QString>("edit");
    for (const char* edit : {"edtName", "edtLogin", "edtPassword", "edtUrl", "edtSSH", "edtProgram", "edtFolder",
                             "edtCustom1", "edtCustom2", "edtExpires", "edtCreated"})
        QTest::newRow(edit) << QString::fromLatin1(edit);
}

void TestClientDetails::editsShowTheStartOfTheirText() {
    QFETCH(QString, edit);
    // The date written out, as some systems have it: a date the Expires row cuts.
    const TFormatSettings saved = FormatSettings;
    const auto restore = qScopeGuard([&saved] { FormatSettings = saved; });
    // ShortDateFormat takes the long format, so the Expires row, written with DateToStr, is long
    // enough to overflow its edit. The scope guard puts the settings back even when a check fails.
    FormatSettings.ShortDateFormat = FormatSettings.LongDateFormat;

    TFormMain form;
    form.LoadSettings();
    // A fixed small window makes every text wider than its edit. check asserts exactly that, so a
    // row whose text fits fails instead of passing for nothing.
    form.resize(820, 560);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* e = form.findChild<TEdit*>(edit);
    QVERIFY(e);
    // AOther is put in front of every text. An empty AOther repeats the first record's texts,
    // while "x" makes all of them different.
    const auto record = [](TRecId AId, const QString& AOther) {
        auto d = Item(AId, recExpires, Full);
        TRec& r = d->Rec.Edit();
        r.Name = AOther + QStringLiteral("Online store of the household, the account for orders and returns");
        r.Login = AOther + QStringLiteral("jonathan.smithson-whitfield@accounts.example-company.com");
        r.Password = AOther + QStringLiteral("correct-horse-battery-staple-and-then-some-more");
        r.Url = AOther + QStringLiteral("https://online-store.shopping.example.com/account/sign-in?return=orders");
        r.Ssh = AOther + QStringLiteral("administrator@bastion.north-datacentre.example.com -p 2222");
        r.Prg = QStringLiteral("/opt/tools/") + AOther + QStringLiteral("remote-desktop-client-with-a-long-name");
        r.Fld = AOther + QStringLiteral("/srv/shared/departments/accounting/quarterly-reports/2024");
        r.Custom1 = AOther + QStringLiteral("customer number 4711-0815-2342 of the loyalty programme");
        r.Custom2 = AOther + QStringLiteral("the answer to the security question about the first pet");
        // Wednesdays of September: the longest names.
        r.Expires = EncodeDate(2027, 9, AOther.isEmpty() ? 22 : 29);
        r.Created = EncodeDateTime(2024, 9, AOther.isEmpty() ? 18 : 25, 8, 17, 21, 0);
        r.Creator = AOther + QStringLiteral("DEMO\\demo");
        return d;
    };
    // The caret must sit at 0, and its rectangle must leave the first character inside the
    // contents rect. Both can only be true if the edit shows its start.
    const auto check = [e](const char* AWhen) {
        QVERIFY2(e->isVisible(), AWhen);
        // Drawing it scrolls the edit to its caret.
        e->grab();
        const QRect box = e->contentsRect();
        const QString shown = e->displayText();
        QVERIFY2(e->fontMetrics().horizontalAdvance(shown) > box.width(), AWhen);
        QVERIFY2(e->cursorPosition() == 0, AWhen);
        // The first character is drawn inside the edit.
        const QRect caret = e->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const int first = e->fontMetrics().horizontalAdvance(shown.left(1));
        // The caret's centre must be at or right of the box's left edge. Adding the first
        // character's width must still end within the right edge.
        QVERIFY2(caret.center().x() >= box.left() && caret.center().x() + first <= box.right(), AWhen);
    };
    // The second entry has the same texts as the first under a new id. The third differs in every
    // text.
    const std::pair<const char*, QString> shown[] = {{"the first record", QString()},
                                                     {"a record with the same texts", QString()},
                                                     {"another record", QStringLiteral("x")}};
    TRecId id = 5;
    for (const auto& [when, other] : shown) {
        auto item = record(id++, other);
        form.FormSet(nullptr, item.get());
        check(when);
        // A failed QVERIFY2 inside the lambda returns only from the lambda. Without this check the
        // loop would go on after a failure.
        if (QTest::currentTestFailed()) return;
    }

    // The user reads the field to its end, then another one, goes back to the list and clicks a record with the
    // same texts: they show from their start again. While the user is in a field, its caret stays where they put it.
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    e->setFocus(Qt::MouseFocusReason);
    QVERIFY(e->hasFocus());
    QTest::keyClick(e, Qt::Key_End);
    // Key_End puts the caret at the text's length. That length is the position expected to survive
    // the next steps.
    const int end = static_cast<int>(e->text().size());
    QCOMPARE(e->cursorPosition(), end);
    // This record repeats the "x" texts of the third record. A FormSet while the edit has focus
    // must leave its caret where the user put it.
    auto same = record(id++, QStringLiteral("x"));
    form.FormSet(nullptr, same.get());
    QCOMPARE(e->cursorPosition(), end);
    // Some other edit is picked, so moving the focus away from e can be checked on its own.
    TEdit* next = e == form.edtUrl ? form.edtLogin : form.edtUrl;
    next->setFocus(Qt::TabFocusReason);
    QTest::keyClick(next, Qt::Key_End);
    QCOMPARE(e->cursorPosition(), end);
    // Focus goes to the record list. This stands for the user going back to the list before
    // clicking the next record.
    form.tvRecords->setFocus(Qt::MouseFocusReason);
    QVERIFY(form.tvRecords->hasFocus());
    QCOMPARE(e->cursorPosition(), end);
    auto again = record(id++, QStringLiteral("x"));
    // With the focus outside the panel, the same texts again must start at position 0 in both
    // edits.
    form.FormSet(nullptr, again.get());
    check("the same texts after the user read to the end");
    if (QTest::currentTestFailed()) return;
    QCOMPARE(next->cursorPosition(), 0);
}

void TestClientDetails::createdAndEditedRowsFollowOptions() {
    TFormMain form;
    auto item = Item(5, 0, R);
    // The two options are independent. Each FormSet reflects the option set just before it, and
    // turning one off leaves the other row shown.
    form.SetShowCreated(false);
    form.FormSet(nullptr, item.get());
    QVERIFY(!ShownRows(form).contains(QStringLiteral("Created")));
    QVERIFY(ShownRows(form).contains(QStringLiteral("Edited")));
    form.SetShowCreated(true);
    form.SetShowEdited(false);
    form.FormSet(nullptr, item.get());
    QVERIFY(ShownRows(form).contains(QStringLiteral("Created")));
    QVERIFY(!ShownRows(form).contains(QStringLiteral("Edited")));
}

void TestClientDetails::expiredAndDeletedColours() {
    TFormMain form;
    // Flags 0x20 are the ones the "expiry date set" row uses to bring up the Expires row. A date
    // one day past turns both the edit's text and its label red.
    auto item = Item(5, 0x20, R);
    item->Rec.Edit().Expires = IncDay(Now(), -1);
    form.FormSet(nullptr, item.get());
    QCOMPARE(form.edtExpires->palette().color(QPalette::Text), QColor(Qt::red));
    QCOMPARE(form.lblExpires->palette().color(QPalette::WindowText), QColor(Qt::red));
    QCOMPARE(form.lblEdited->text(), QStringLiteral("Edited:  "));
    // A deleted record is not shown as expired; its Edited row says Deleted, in red.
    item->Rec.Edit().F = 0x21;
    form.FormSet(nullptr, item.get());
    QVERIFY(form.edtExpires->palette().color(QPalette::Text) != QColor(Qt::red));
    QCOMPARE(form.lblEdited->text(), QStringLiteral("Deleted:  "));
    QCOMPARE(form.lblEdited->palette().color(QPalette::WindowText), QColor(Qt::red));
    item->Rec.Edit().F = 0x20;
    // With the deleted bit off and the date one day ahead, neither the expiry nor the Edited label
    // may stay red from the previous FormSet.
    item->Rec.Edit().Expires = IncDay(Now(), 1);
    form.FormSet(nullptr, item.get());
    QVERIFY(form.edtExpires->palette().color(QPalette::Text) != QColor(Qt::red));
    QVERIFY(form.lblEdited->palette().color(QPalette::WindowText) != QColor(Qt::red));
}

void TestClientDetails::erasableRecordCountsDown_data() {
    QTest::addColumn<int>("eraseDays");
    QTest::addColumn<int>("editedDaysAgo");
    QTest::addColumn<uint>("flags");
    QTest::addColumn<QString>("second");
    // A record edited 10 days ago under a 60-day period shows 60 − 10 = 50 days. Edited 70 days
    // ago it would come to −10, and the expected text shows 0.
    QTest::newRow("past the period") << 60 << 70 << 0x1u << "Will be available 0 days";
    QTest::newRow("within the period") << 60 << 10 << 0x1u << "Will be available 50 days";
    // A period of 0 and a record that is not deleted both give no second line.
    QTest::newRow("no erasing period") << 0 << 10 << 0x1u << "";
    QTest::newRow("not deleted") << 60 << 10 << 0x0u << "";
}

void TestClientDetails::erasableRecordCountsDown() {
    QFETCH(int, eraseDays);
    QFETCH(int, editedDaysAgo);
    QFETCH(uint, flags);
    QFETCH(QString, second);
    EraseDays = eraseDays;
    TFormMain form;
    auto item = Item(5, flags, R);
    item->Rec.Edit().Edited = IncDay(Now(), -editedDaysAgo);
    form.FormSet(nullptr, item.get());
    // lines.value(1) returns an empty string when there is only one line. The single-line cases
    // therefore compare equal to "".
    const QStringList lines = form.edtEdited->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.value(1), second);
    // The Edited edit grows to exactly two of edtCreated's line heights when the countdown line is
    // present.
    QCOMPARE(form.edtEdited->height(), form.edtCreated->sizeHint().height() * (second.isEmpty() ? 1 : 2));
    // The template itself is kept for the next record.
    QCOMPARE(form.sWillAvailable, QStringLiteral("Will be available % days"));
}

void TestClientDetails::hiddenCustomFields_data() {
    QTest::addColumn<int>("mark");
    QTest::addColumn<uint>("sec");
    QTest::addColumn<uint>("flags");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("custom3");
    // mark 1 is the hide mark for all three fields. sec decides whether the hidden fields still
    // show, and flags 0x10 marks the folder row.
    QTest::newRow("not hidden") << 0 << R << 0u << true << "recovery words";
    QTest::newRow("hidden, no Passwords right") << 1 << R << 0u << false << "*** Content hidden ***";
    QTest::newRow("hidden, Passwords right") << 1 << (R | P) << 0u << true << "*** Content hidden ***";
    QTest::newRow("hidden on a folder") << 1 << R << 0x10u << false << "recovery words";
}

void TestClientDetails::hiddenCustomFields() {
    QFETCH(int, mark);
    QFETCH(uint, sec);
    QFETCH(uint, flags);
    QFETCH(bool, shown);
    QFETCH(QString, custom3);
    TFormMain form;
    // All three custom fields get the same mark, so one row covers them together.
    form.Custom1Hide = form.Custom2Hide = form.Custom3Hide = mark;
    auto item = Item(5, flags, sec);
    form.FormSet(nullptr, item.get());
    QCOMPARE(form.pnlCustom1->isVisibleTo(form.pnlMain), shown);
    QCOMPARE(form.pnlCustom2->isVisibleTo(form.pnlMain), shown);
    // A folder's Custom 3 is its description and always shows.
    QCOMPARE(form.pnlCustom3->isVisibleTo(form.pnlMain), shown || (flags & 0x10));
    QCOMPARE(form.memCustom3->toPlainText(), custom3);
    // The real text stays in sActiveCustom3 even while the memo shows the hidden marker.
    QCOMPARE(form.sActiveCustom3, QStringLiteral("recovery words"));
    // HideContent follows the mark alone. It is true in the folder row as well, although there the
    // text shows in full.
    QCOMPARE(form.edtCustom1->HideContent(), mark == 1);
}

void TestClientDetails::hiddenContentNeverInATooltip() {
    // Stub callbacks make the strength tooltip predictable. That way it can be told apart from any
    // leak of the password itself.
    TFormMain::PassStrengthRate = [](const QString&) { return TPassStrength{80, psStrong, 70}; };
    TFormMain::PassStrengthName = [](TPassStrengthValue) { return QStringLiteral("Strong"); };
    TFormMain form;
    // LoadLanguage sets the texts and tips as the running program has them. Tooltips built from
    // them are what get searched.
    form.LoadLanguage();
    form.Custom3Hide = 1;
    form.Custom1Hide = 1;
    auto item = Item(5, 0, Full);
    form.FormSet(nullptr, item.get());
    // The three texts searched for are the hidden Custom 3 content, the password and the hidden
    // Custom 1 content. None may appear in any tooltip or status tip.
    for (const QString& tip : Tooltips(form)) {
        QVERIFY2(!tip.contains(QStringLiteral("recovery words")), qPrintable(tip));
        QVERIFY2(!tip.contains(QStringLiteral("Pa55-word!")), qPrintable(tip));
        QVERIFY2(!tip.contains(QStringLiteral("1234")), qPrintable(tip));
    }
    // The password's mark shows the strength name from the stub, never the password.
    QCOMPARE(form.imgPassword->toolTip(), QStringLiteral("Strong"));
    // Content that is not hidden may show in the memo's tooltip.
    form.Custom3Hide = 0;
    form.FormSet(nullptr, item.get());
    QCOMPARE(form.memCustom3->toolTip(), QStringLiteral("recovery words"));
}

void TestClientDetails::strengthMark_data() {
    QTest::addColumn<int>("strength");
    QTest::addColumn<int>("image");
    QTest::newRow("very weak") << int(psVeryWeak) << KvnImages::imgStrengthWeak;
    QTest::newRow("weak") << int(psWeak) << KvnImages::imgStrengthWeak;
    QTest::newRow("medium") << int(psMedium) << KvnImages::imgStrengthMedium;
    QTest::newRow("strong") << int(psStrong) << KvnImages::imgStrengthStrong;
    QTest::newRow("very strong") << int(psVeryStrong) << KvnImages::imgStrengthStrong;
}

void TestClientDetails::strengthMark() {
    QFETCH(int, strength);
    QFETCH(int, image);
    QStringList rated;
    // The stub captures rated and strength by reference, both locals of this test. cleanup clears
    // the pointer, so nothing calls the stub after the test ends.
    TFormMain::PassStrengthRate = [&](const QString& APassword) {
        rated << APassword;
        TPassStrength s;
        s.Strength = static_cast<TPassStrengthValue>(strength);
        return s;
    };
    TFormMain::PassStrengthName = [](TPassStrengthValue AValue) { return QStringLiteral("band %1").arg(AValue); };
    TFormMain form;
    // SetPassword is called without a FormSet. It rates the text once and sets the mark's image,
    // its tip and its pixmap.
    form.SetPassword(QStringLiteral("secret"));
    QCOMPARE(rated, QStringList{QStringLiteral("secret")});
    QVERIFY(form.imgPassword->isVisibleTo(form.pnlPassword));
    QCOMPARE(form.imgPassword->property("ImageIndex").toInt(), image);
    QCOMPARE(form.imgPassword->toolTip(), QStringLiteral("band %1").arg(strength));
    QVERIFY(!form.imgPassword->pixmap().isNull());
    // An empty password hides the mark without being rated. rated keeps its single entry.
    form.SetPassword(QString());
    QVERIFY(!form.imgPassword->isVisibleTo(form.pnlPassword));
    QCOMPARE(rated.size(), 1);
}

void TestClientDetails::formResetEmptiesEverything() {
    TFormMain form;
    // The item comes with additional fields, so the table has rows for the reset to empty.
    auto item = Item(5, 0x2020, Full);
    form.FormSet(nullptr, item.get());
    QVERIFY(form.valFields->rowCount() > 0);
    // A reset with a name shows that name and hides every row and command. A reset with an empty
    // name, below, also drops the record from RecSel.
    form.FormReset(QStringLiteral("gone"));
    QCOMPARE(form.edtName->text(), QStringLiteral("gone"));
    // A name keeps the record.
    QVERIFY(form.RecSel.HasRec());
    QCOMPARE(ShownRows(form), QStringList());
    QCOMPARE(EnabledCommands(form), QStringList());
    // Convert to Folder stays in the menu, disabled.
    QCOMPARE(ShownCommands(form), Split("AsFolder"));
    QCOMPARE(form.edtLogin->text(), QString());
    QCOMPARE(form.edtPassword->text(), QString());
    QCOMPARE(form.memComment->toPlainText(), QString());
    QCOMPARE(form.valFields->rowCount(), 0);
    QCOMPARE(form.lvFiles->topLevelItemCount(), 0);
    QCOMPARE(form.sActivePassword, QString());
    form.FormReset(QString());
    QVERIFY(!form.RecSel.HasRec());
}

void TestClientDetails::additionalFieldsSelectValues() {
    TFormMain form;
    auto item = Item(5, 0, R);
    form.FormSet(nullptr, item.get());
    // Each line of Addit is one row, split at its first '=' only. "Server=imap=1" therefore gives
    // the value "imap=1".
    QCOMPARE(form.valFields->rowCount(), 2);
    QCOMPARE(form.valFields->item(0, 0)->text(), QStringLiteral("Port"));
    QCOMPARE(form.valFields->item(0, 1)->text(), QStringLiteral("993"));
    QCOMPARE(form.valFields->item(1, 1)->text(), QStringLiteral("imap=1"));
    // The copy button shows only once a cell is current. Picking column 0 moves the current cell
    // to the value column 1 of the same row.
    QVERIFY(!form.btnAdditionalCopy->isVisibleTo(form.pnlAdditional));
    form.valFields->setCurrentCell(1, 0);
    QCOMPARE(form.valFields->currentColumn(), 1);
    QCOMPARE(form.valFields->currentRow(), 1);
    QVERIFY(form.btnAdditionalCopy->isVisibleTo(form.pnlAdditional));
}

// --- attached files ---

void TestClientDetails::fillFilesList_data() {
    // att is the Att text of a record: a JSON array of objects with N, D and S. The expected names
    // keep array order, and the sizes are grouped in threes by spaces.
    QTest::addColumn<QString>("att");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("sizes");
    QTest::newRow("empty text") << "" << QStringList() << QStringList();
    QTest::newRow("empty array") << "[]" << QStringList() << QStringList();
    QTest::newRow("in array order")
        << R"([{"N":"b.txt","D":1700000000,"S":1234567},{"N":"a.pdf","D":1600000000,"S":12}])"
        << QStringList{"b.txt", "a.pdf"} << QStringList{"1 234 567", "12"};
    // An element that is not an object is skipped. The object after it is still listed.
    QTest::newRow("an element that is no object") << R"([1,{"N":"x","S":0}])" << QStringList{"x"} << QStringList{"0"};
    QTest::newRow("not JSON") << "{broken" << QStringList() << QStringList();
    QTest::newRow("an object, not an array") << R"({"N":"x"})" << QStringList() << QStringList();
}

void TestClientDetails::fillFilesList() {
    QFETCH(QString, att);
    QFETCH(QStringList, names);
    QFETCH(QStringList, sizes);
    QTreeWidget list;
    list.setColumnCount(3);
    // A stale row is added first. Since no expected list contains it, every case also checks that
    // FillFilesList empties the list before filling it.
    new QTreeWidgetItem(&list, QStringList{QStringLiteral("stale")});
    TFormMain::FillFilesList(&list, att);
    QStringList gotNames, gotSizes;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list.topLevelItem(i);
        gotNames << item->text(0);
        gotSizes << item->text(2);
        // The whole element stays with its row, and the tip shows the whole name where the column cuts it.
        const ISuperObjectExt element = SO(item->data(0, Qt::UserRole).toString());
        QCOMPARE(element->SGet(QStringLiteral("N")), item->text(0));
        QCOMPARE(item->toolTip(0), item->text(0));
        // Column 1 shows D as a date-time, converted with the same DateTimeToStr used elsewhere.
        QCOMPARE(item->text(1), DateTimeToStr(element->UGet(QStringLiteral("D"))));
    }
    QCOMPARE(gotNames, names);
    QCOMPARE(gotSizes, sizes);
}

void TestClientDetails::previewExclusion_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("exclude");
    QTest::addColumn<bool>("excluded");
    // The list is split at semicolons and matched case-insensitively against the text after the
    // file's last dot. Only a whole item counts. Blanks, dots and empty items in the list match
    // nothing by themselves.
    QTest::newRow("listed") << "setup.exe"
                            << "exe;dll;bmp;jpg" << true;
    QTest::newRow("capitals") << "SETUP.EXE"
                              << "exe;dll" << true;
    QTest::newRow("list in capitals") << "photo.jpg"
                                      << "EXE;JPG" << true;
    QTest::newRow("not listed") << "notes.txt"
                                << "exe;dll;bmp;jpg" << false;
    QTest::newRow("part of an item") << "x.e"
                                     << "exe" << false;
    QTest::newRow("longer than an item") << "x.exe2"
                                         << "exe" << false;
    QTest::newRow("spanning two items") << "x.e;d"
                                        << "exe;dll" << false;
    QTest::newRow("no extension") << "Makefile"
                                  << "exe;;dll" << false;
    QTest::newRow("ending in a dot") << "file."
                                     << "exe;" << false;
    QTest::newRow("blanks and dots in the list") << "a.dll"
                                                 << "exe; .dll " << true;
    QTest::newRow("last dot counts") << "archive.tar.gz"
                                     << "tar" << false;
    QTest::newRow("empty list") << "a.exe"
                                << "" << false;
}

void TestClientDetails::previewExclusion() {
    QFETCH(QString, file);
    QFETCH(QString, exclude);
    QTEST(TFormMain::PreviewExcluded(file, exclude), "excluded");
}

void TestClientDetails::localFileName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("local");
    // Only the part after the last slash or backslash is kept. A result of ".", "..", empty, or a
    // name holding NUL gives an empty name.
    QTest::newRow("plain") << "report.pdf"
                           << "report.pdf";
    QTest::newRow("path") << "/etc/passwd"
                          << "passwd";
    QTest::newRow("climbing") << "../../.bashrc"
                              << ".bashrc";
    QTest::newRow("backslashes") << "..\\..\\x.txt"
                                 << "x.txt";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("dot") << "."
                         << "";
    QTest::newRow("dot dot") << ".."
                             << "";
    QTest::newRow("ends in a slash") << "dir/"
                                     << "";
    QTest::newRow("dot dot at the end") << "a/.."
                                        << "";
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << "";
}

void TestClientDetails::localFileName() {
    QFETCH(QString, name);
    QTEST(TFormMain::LocalFileName(name), "local");
}

void TestClientDetails::filesButtonsFollowSelection() {
    TFormMain form;
    // The item has one attached file, named a.exe. Until a row is selected, neither file button
    // may be enabled.
    auto item = Item(5, 0x100, R);
    item->Rec.Edit().Att = QStringLiteral(R"([{"N":"a.exe","D":1700000000,"S":1}])");
    form.FormSet(nullptr, item.get());
    QCOMPARE(form.lvFiles->topLevelItemCount(), 1);
    QVERIFY(!form.btnOpenFile->isEnabled());
    QVERIFY(!form.btnSaveFile->isEnabled());
    // Turning the preview on for an excluded file asks nothing (there is no server here to ask).
    form.chkFilePreview->setChecked(true);
    QVERIFY(form.memPreviewFile->isVisibleTo(form.pnlFiles));
    form.lvFiles->topLevelItem(0)->setSelected(true);
    QVERIFY(form.btnOpenFile->isEnabled());
    QVERIFY(form.btnSaveFile->isEnabled());
    // No message box may have been raised by turning on the preview or by selecting the file.
    QVERIFY(FBoxes.isEmpty());
    // Clearing the selection disables the buttons again. Unticking the preview, below, hides its
    // memo.
    form.lvFiles->clearSelection();
    QVERIFY(!form.btnOpenFile->isEnabled());
    form.chkFilePreview->setChecked(false);
    QVERIFY(!form.memPreviewFile->isVisibleTo(form.pnlFiles));
}

// --- details view of the record list ---

void TestClientDetails::detailsViewKeepsColumnLayout() {
    TFormMain form;
    // A reference to the record list's header, so the layout can be changed and read back between
    // the toggles.
    TVTHeader& header = form.tvRecords->Header();
    // Each trigger of the checkable action toggles the details view.
    form.actViewDetails->trigger();
    QVERIFY(form.actViewDetails->isChecked());
    QVERIFY(header.Visible());
    QVERIFY(form.tvRecords->MultiSelect());
    QVERIFY(!header.AutoResize());
    // Hiding column 2 and widening column 1 give a layout that differs from the default, so that
    // its return can be checked.
    header.SetColumnVisible(2, false);
    header.SetWidth(1, 177);

    // Off: the layout is stored, then the list is a plain list of names.
    form.actViewDetails->trigger();
    QVERIFY(!header.Visible());
    QVERIFY(!form.tvRecords->MultiSelect());
    QVERIFY(header.AutoResize());
    // In the plain list only Name is visible. It resizes itself and sorts first.
    QCOMPARE(header.AutoSizeIndex(), 0);
    QCOMPARE(header.VisibleCount(), 1);
    QCOMPARE(header.SortColumn(), 0);

    // On again: the stored layout comes back.
    form.actViewDetails->trigger();
    QVERIFY(header.ColumnVisible(1));
    QVERIFY(!header.ColumnVisible(2));
    QVERIFY(header.ColumnVisible(3));
    QCOMPARE(header.Width(1), 177);

    // A start with the view off leaves the stored layout alone.
    form.actViewDetails->trigger();
    // The second form loads settings from the same directory the first one wrote to when it was
    // switched off. Turning its view on must bring back the same layout.
    TFormMain again;
    again.LoadSettings();
    again.actViewDetails->trigger();
    QVERIFY(!again.tvRecords->Header().ColumnVisible(2));
    QCOMPARE(again.tvRecords->Header().Width(1), 177);
}

void TestClientDetails::headerClickSorts() {
    TFormMain form;
    form.actViewDetails->trigger();
    TVTHeader& header = form.tvRecords->Header();
    // The click carries column, button and modifiers. A second left click on the same column
    // reverses the direction. A click on another column starts ascending, and a right click
    // changes nothing.
    form.tvRecordsHeaderClick({2, Qt::LeftButton, {}});
    QCOMPARE(header.SortColumn(), 2);
    QCOMPARE(header.SortDirection(), sdAscending);
    form.tvRecordsHeaderClick({2, Qt::LeftButton, {}});
    QCOMPARE(header.SortDirection(), sdDescending);
    form.tvRecordsHeaderClick({1, Qt::LeftButton, {}});
    QCOMPARE(header.SortColumn(), 1);
    QCOMPARE(header.SortDirection(), sdAscending);
    form.tvRecordsHeaderClick({3, Qt::RightButton, {}});
    QCOMPARE(header.SortColumn(), 1);
}

void TestClientDetails::headerMenus() {
    TFormMain form;
    TVTHeader& header = form.tvRecords->Header();
    // The Detail View menu: column entries only in the details view, ticked by visibility.
    form.mnViewDetails->aboutToShow();
    QVERIFY(!form.mnViewDetailsColName->isEnabled());
    QVERIFY(form.mnViewDetailsColName->isChecked());
    QVERIFY(!form.mnViewDetailsColCreated->isEnabled());
    form.actViewDetails->trigger();
    // Columns 1 to 3 are Created, Edited and Expires, the order used by
    // aDateTickedWhileNameFillsTheList. Here Expires is hidden, so its entry must be unticked.
    header.SetColumnVisible(3, false);
    form.mnViewDetails->aboutToShow();
    QVERIFY(form.mnViewDetailsColExpires->isEnabled());
    QVERIFY(!form.mnViewDetailsColExpires->isChecked());
    QVERIFY(form.mnViewDetailsColEdited->isChecked());
    // Triggering an entry toggles its column: Expires comes back and Edited goes away.
    form.mnViewDetailsColExpires->trigger();
    QVERIFY(header.ColumnVisible(3));
    form.mnViewDetailsColEdited->trigger();
    QVERIFY(!header.ColumnVisible(2));

    // The header's own menu: Name cannot be hidden; one column left resizes itself.
    std::unique_ptr<QMenu> menu = header.CreatePopupMenu();
    // Each entry's data is its column index. Only Name, with index 0, must be disabled.
    for (QAction* a : menu->actions())
        QCOMPARE(a->isEnabled(), a->data().toInt() != 0);
    // With Edited already hidden, hiding 1 and 3 leaves Name alone. popHeaderColumnChange is then
    // called as the header's menu would call it.
    header.SetColumnVisible(1, false);
    header.SetColumnVisible(3, false);
    form.popHeaderColumnChange();
    QVERIFY(header.AutoResize());
    QCOMPARE(header.AutoSizeIndex(), 0);
    header.SetColumnVisible(1, true);
    form.popHeaderColumnChange();
    QVERIFY(!header.AutoResize());
    // A second visible column turns auto-resizing off, and no column is named for it.
    QCOMPARE(header.AutoSizeIndex(), NoColumn);
}

void TestClientDetails::checkBoxesFollowSelection() {
    TFormMain form;
    form.actViewDetails->trigger();
    TVirtualStringTree* tree = form.tvRecords;
    // Three top-level nodes with check boxes, in the details view so that several can be selected
    // at once.
    PVirtualNode nodes[3];
    for (int i = 0; i < 3; ++i) {
        TFolderData d;
        d.Rec = std::make_unique<TRec>();
        d.Rec.Edit().Id = static_cast<TRecId>(i + 1);
        d.Rec.Edit().Name = QStringLiteral("r%1").arg(i);
        nodes[i] = tree->AddChild(nullptr, std::move(d));
        tree->SetCheckType(nodes[i], ctCheckBox);
    }
    // Checking selects, and focuses when nothing was selected.
    tree->SetCheckState(nodes[1], csCheckedNormal);
    QVERIFY(tree->Selected(nodes[1]));
    QCOMPARE(tree->FocusedNode(), nodes[1]);
    // Checking a second node adds it to the selection. The focus stays on the first one checked.
    tree->SetCheckState(nodes[2], csCheckedNormal);
    QVERIFY(tree->Selected(nodes[2]));
    QCOMPARE(tree->FocusedNode(), nodes[1]);
    tree->SetCheckState(nodes[1], csUncheckedNormal);
    QVERIFY(!tree->Selected(nodes[1]));
    // Selecting sets the boxes.
    tree->ClearSelection();
    tree->SetSelected(nodes[0], true);
    QCOMPARE(tree->CheckState(nodes[0]), csCheckedNormal);
    QCOMPARE(tree->CheckState(nodes[2]), csUncheckedNormal);
}

void TestClientDetails::dateColumnsFitTheirTexts() {
    // Without a saved layout: the longest date texts show whole in the record list and the files list.
    TFormMain form;
    // The width of the widest date text is taken over all twelve months at one fixed day and time,
    // since the month changes the text's width.
    const auto widest = [](const QWidget* AView) {
        int text = 0;
        for (int month = 1; month <= 12; ++month)
            text = std::max(text, QFontMetrics(AView->font())
                                      .horizontalAdvance(DateTimeToStr(EncodeDateTime(2088, month, 28, 20, 58, 58, 0))));
        return text;
    };
    // Columns 1 to 3 of the record list, and column 1 of the files list, where FillFilesList puts
    // the date, must each be wider than that text.
    for (int column = 1; column <= 3; ++column)
        QVERIFY2(form.tvRecords->Header().Width(column) > widest(form.tvRecords), qPrintable(QString::number(column)));
    QVERIFY(form.lvFiles->header()->sectionSize(1) > widest(form.lvFiles));
}

void TestClientDetails::detailsViewShowsTheDatesBesideTheNames_data() {
    // The dates are ticked beside Name.
    QTest::addColumn<bool>("dates");
    // The names in the list when the view is switched on.
    QTest::addColumn<QStringList>("before");
    // The folders listed one after the other once the view is on and the columns chosen, over an empty list.
    QTest::addColumn<QList<QStringList>>("later");
    // The user sets Name's width before those listings.
    QTest::addColumn<bool>("userWidth");
    // Three sets of names: some short, one far wider than the list, and two long ones that still
    // fit.
    const QStringList shortNames{QStringLiteral("Mail"), QStringLiteral("Bank account of the family")};
    const QStringList longName{QStringLiteral("Mail"), QStringLiteral("A very long name ").repeated(8)};
    const QStringList longNames{QStringLiteral("Auction site of the whole neighbourhood"),
                                QStringLiteral("Online store for everything the house needs")};
    QTest::newRow("short names") << true << shortNames << QList<QStringList>{} << false;
    QTest::newRow("a name longer than the list") << true << longName << QList<QStringList>{} << false;
    QTest::newRow("short names listed later") << true << QStringList{} << QList<QStringList>{shortNames} << false;
    QTest::newRow("a long name listed later") << true << QStringList{} << QList<QStringList>{longName} << false;
    QTest::newRow("short names, then long ones")
        << true << QStringList{} << QList<QStringList>{{QStringLiteral("Forum")}, longNames, longName} << false;
    QTest::newRow("Name alone: short names, then long ones")
        << false << QStringList{} << QList<QStringList>{{QStringLiteral("Forum")}, longNames, longName} << false;
    // userWidth makes the test set Name's width before the folders are listed, then check that the
    // listings keep it.
    QTest::newRow("a width set before the listings")
        << true << QStringList{} << QList<QStringList>{shortNames, longNames} << true;
}

void TestClientDetails::detailsViewShowsTheDatesBesideTheNames() {
    // As the program starts with the view off, at the default window size.
    QFETCH(bool, dates);
    QFETCH(QStringList, before);
    QFETCH(QList<QStringList>, later);
    QFETCH(bool, userWidth);
    TFormMain form;
    form.LoadSettings();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TVirtualStringTree* tree = form.tvRecords;
    QHeaderView* header = tree->header();
    // The refresh leaves these rows: it lists nothing without a server.
    for (int i = 0; i < before.size(); ++i) {
        auto d = Item(static_cast<TRecId>(i + 1), 0, Full);
        d->Rec.Edit().Name = before[i];
        tree->SetCheckType(tree->AddChild(nullptr, std::move(*d)), ctCheckBox);
    }
    // Name shows the names whole, or takes the most it may: half the list beside the dates, so that each date column
    // starts in view, or the whole list alone.
    const auto check = [&](const QStringList& ANames, const char* AWhen) {
        // Name counts as alone when fewer than two columns are visible. With a viewport 600 pixels
        // wide, most is 600 alone or 300 beside the dates, and each name needs its text width plus
        // 8.
        const bool alone = tree->Header().VisibleCount() < 2;
        const int most = alone ? tree->viewport()->width() : tree->viewport()->width() / 2;
        for (const QString& name : ANames) {
            const int text = tree->fontMetrics().horizontalAdvance(name) + 8;
            QVERIFY2(header->sectionSize(0) >= std::min(text, most), qPrintable(QStringLiteral("%1: \"%2\" cut")
                                                                                      .arg(QLatin1String(AWhen), name)));
        }
        // The width is capped at most, unless the section's own size hint is larger.
        QVERIFY2(header->sectionSize(0) <= std::max(most, header->sectionSizeHint(0)), AWhen);
        if (alone) return;
        const int caption = tree->fontMetrics().horizontalAdvance(QStringLiteral("Created"));
        // When dates are visible, the start of column 1 plus the width of the word Created must
        // still fall inside the viewport.
        QVERIFY2(header->sectionViewportPosition(1) + caption < tree->viewport()->width(), AWhen);
    };
    QVERIFY(!header->isVisible());
    // Over an empty list there are no names to fit Name to: the list is made narrower meanwhile, so that a width
    // taken then is too narrow for the names listed later.
    const QList<int> panes = form.splRecords->sizes();
    // The left pane is halved and the right one gets the difference, so the sum stays the same.
    // Panes of 400 and 600 become 200 and 800.
    if (!later.isEmpty()) form.splRecords->setSizes({panes[0] / 2, panes[1] + panes[0] - panes[0] / 2});
    form.actViewDetails->trigger();
    if (dates)
        for (QAction* column :
             {form.mnViewDetailsColCreated, form.mnViewDetailsColEdited, form.mnViewDetailsColExpires})
            column->trigger();
    QVERIFY(header->isVisible());
    // All three dates ticked make four visible columns; without them Name stands alone.
    QCOMPARE(tree->Header().VisibleCount(), dates ? 4 : 1);
    if (!later.isEmpty()) {
        QVERIFY(tree->GetFirst() == nullptr);
        // Switched on over an empty list, Name leaves the dates in view.
        check({}, "over an empty list");
        // The original pane sizes are put back. The comparison makes sure the splitter took them
        // as given.
        form.splRecords->setSizes(panes);
        QCOMPARE(form.splRecords->sizes(), panes);
    }
    // A width the user gives Name before the names come stays, here narrower than them.
    const int chosen = header->sectionSizeHint(0) + 13;
    if (userWidth) header->resizeSection(0, chosen);
    // Clicks on one folder after the other; an empty one between them leaves Name as it is.
    QList<PVirtualNode> folders;
    for (const QStringList& names : later) {
        // Each listed folder gets its own id range: 100, 200 and so on, with its records numbered
        // after it.
        folders << FolderWith(form, names, static_cast<TRecId>(100 * (folders.size() + 1)));
        form.FoldersUpdate(true, folders.last(), false);
        QCOMPARE(tree->RootNodeCount(), static_cast<int>(names.size()));
        if (userWidth) {
            QCOMPARE(header->sectionSize(0), chosen);
        } else {
            check(names, "when the names came");
            const int fitted = header->sectionSize(0);
            // An empty folder with an id far from the others empties the list. Name must keep the
            // width it was just fitted to.
            form.FoldersUpdate(true, FolderWith(form, {}, 10000 + static_cast<TRecId>(folders.size())), false);
            QCOMPARE(tree->RootNodeCount(), 0);
            QCOMPARE(header->sectionSize(0), fitted);
        }
    }
    // In the userWidth row the checks above are the whole test.
    if (userWidth) return;
    const QStringList shown = later.isEmpty() ? before : later.last();
    check(shown, "from the menu");

    // The header's own menu: Name alone fills the list, and gives way again when a date comes back.
    for (int column = 1; column <= 3; ++column)
        tree->Header().SetColumnVisible(column, false);
    form.popHeaderColumnChange();
    // QTRY_COMPARE polls, because the section may reach its new size only after pending events are
    // processed.
    QTRY_COMPARE(header->sectionSize(0), tree->viewport()->width());
    tree->Header().SetColumnVisible(1, true);
    form.popHeaderColumnChange();
    check(shown, "from the header's menu");

    // A width the user gave Name is kept with the layout, wider than the fitted one, and over the next listings.
    const int wide = tree->viewport()->width() - 20;
    header->resizeSection(0, wide);
    form.actViewDetails->trigger();
    form.actViewDetails->trigger();
    QCOMPARE(header->sectionSize(0), wide);
    for (PVirtualNode folder : folders) {
        form.FoldersUpdate(true, folder, false);
        QCOMPARE(header->sectionSize(0), wide);
    }
}

// Name alone fills the list with a name wider than it; one date ticked, from the View menu or from the header's own
// menu, gets its room: Name gives way to half the list and the date starts in view.
void TestClientDetails::aDateTickedWhileNameFillsTheList_data() {
    QTest::addColumn<bool>("headerMenu");
    QTest::addColumn<int>("column");
    const char* dates[] = {"Created", "Edited", "Expires"};
    for (const bool headerMenu : {false, true})
        for (int column = 1; column <= 3; ++column)
            QTest::addRow("%s, %s", headerMenu ? "the header's menu" : "the View menu", dates[column - 1])
                << headerMenu << column;
}

void TestClientDetails::aDateTickedWhileNameFillsTheList() {
    QFETCH(bool, headerMenu);
    QFETCH(int, column);
    TFormMain form;
    form.LoadSettings();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TVirtualStringTree* tree = form.tvRecords;
    QHeaderView* header = tree->header();
    form.actViewDetails->trigger();
    QCOMPARE(tree->Header().VisibleCount(), 1);
    // The default id 100 is used. A name eight times the repeated phrase is far wider than the
    // list, so Name alone takes the whole viewport.
    form.FoldersUpdate(true, FolderWith(form, {QStringLiteral("Mail"), QStringLiteral("A very long name ").repeated(8)}),
                       false);
    QCOMPARE(tree->RootNodeCount(), 2);
    QCOMPARE(header->sectionSize(0), tree->viewport()->width());

    if (headerMenu) {
        std::unique_ptr<QMenu> menu = tree->Header().CreatePopupMenu();
        QAction* entry = nullptr;
        for (QAction* a : menu->actions())
            if (a->data().toInt() == column) entry = a;
        QVERIFY(entry && entry->isEnabled() && !entry->isChecked());
        entry->trigger();
    } else {
        form.mnViewDetails->aboutToShow();
        // The View menu entries are indexed by column − 1 in the order Created, Edited, Expires.
        QAction* entry =
            std::array{form.mnViewDetailsColCreated, form.mnViewDetailsColEdited, form.mnViewDetailsColExpires}[column - 1];
        QVERIFY(entry->isEnabled() && !entry->isChecked());
        entry->trigger();
    }
    QCOMPARE(tree->Header().VisibleCount(), 2);
    QVERIFY(tree->Header().ColumnVisible(column));
    // Once a date is ticked, Name shrinks to at most half the viewport. The date's caption must
    // start and end within view.
    QVERIFY(header->sectionSize(0) <= tree->viewport()->width() / 2);
    const int caption = tree->fontMetrics().horizontalAdvance(tree->Header().Text(column));
    QVERIFY(header->sectionViewportPosition(column) + caption < tree->viewport()->width());
}

KVN_FORM_TEST(TestClientDetails)
#include "test_uClientDetails.moc"
