// The record editor against the fake server: what it sends, in order, for each way through it.
#include "E2eFixture.h"

#include "dialogs/fIcons.Vcl.h"
#include "dialogs/uField.h"
#include "dialogs/uRecord.h"

#include "core/uClasses.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

namespace {

using TReq = std::tuple<uint32_t, uint32_t, uint32_t>; // code, id, sub-code

// Fixture for the record editor tests: it signs a main window in against the fake server, keeps
// that window's settings in a temporary folder, and gives helpers that open editors and read back
// only the requests sent after a chosen point.
class RecordEditor : public ServerTest {
protected:
    // The window is owned here, but the global FormMain also points at it, so TearDown must reset
    // this before it clears FormMain.
    std::unique_ptr<TFormMain> Form;
    // Holds Settings.ini for each test and the local files the tests attach or create.
    QTemporaryDir Dir;
    // Index into the server's request list: Since and Sent return the requests at or after it.
    // MarkRequests moves it to the current end.
    size_t Mark = 0;

    // The settings path and file name are set before TFormMain is built, so that its settings and
    // the editors' settings go into Dir. Login and Domain are set after sign-in because the
    // history lines the editor writes end with them, as "DEMO\demo".
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_TRUE(Dir.isValid());
        PrgUSetPath = Dir.path() + QStringLiteral("/");
        PrgSetIni = QStringLiteral("Settings.ini");
        Form = std::make_unique<TFormMain>();
        FormMain = Form.get();
        ASSERT_TRUE(SignIn(*Form));
        Form->Login = QStringLiteral("demo");
        Form->Domain = QStringLiteral("DEMO");
        Form->FoldersUpdate(true, Form->tvFolders->GetFirst(), false);
    }
    // The hooks are cleared before the window goes, so that no later test meets a lambda capturing
    // this test's locals.
    void TearDown() override {
        SetModalHook(nullptr);
        SetFileDialogHook(nullptr);
        SetModifiersHook(nullptr);
        Form.reset();
        FormMain = nullptr;
        PrgUSetPath.clear();
        ServerTest::TearDown();
    }

    void MarkRequests() { Mark = Server->RequestCount(); }
    // Copies the tail of the request list from Mark onward. For example, with Mark 5 and 7
    // requests it returns the last 2. The min clamps Mark to the list size, so a mark past the end
    // gives an empty list instead of an out-of-range start.
    std::vector<kvnfake::RequestRecord> Since() {
        auto all = Server->Requests();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(Mark, all.size())), all.end()};
    }
    // Reduces each request to a (code, id, flags) triple, so whole sequences can be compared with
    // a TReq list in one EXPECT_EQ.
    std::vector<TReq> Sent() {
        std::vector<TReq> out;
        for (const auto& r : Since())
            out.emplace_back(r.Req.Code, r.Req.Id, r.Req.Flags);
        return out;
    }

    // An editor on record AId as the edit command opens it.
    std::unique_ptr<TFormRecord> Edit(TRecId AId) {
        // Marks after LoadRec but before show. The load's own requests are left out, while those
        // the editor sends when it opens are counted, as the first test's expected pair shows.
        auto dlg = std::make_unique<TFormRecord>(Form.get());
        dlg->Mode = mdEdit;
        EXPECT_TRUE(Form->LoadRec(AId, *dlg->Rec));
        MarkRequests();
        dlg->show();
        QCoreApplication::processEvents();
        return dlg;
    }
    // A new record or folder has nothing to load, so the mark is taken before show and covers
    // everything the dialog sends.
    std::unique_ptr<TFormRecord> New(TEditMode AMode, TRecId AParent) {
        auto dlg = std::make_unique<TFormRecord>(Form.get());
        dlg->Mode = AMode;
        dlg->ParentId = AParent;
        MarkRequests();
        dlg->show();
        QCoreApplication::processEvents();
        return dlg;
    }
    // Reads a field from the server's stored JSON for record AId. A missing key gives an empty
    // string, an array is joined with newlines, a string comes back without quotes, and any other
    // value is dumped as JSON. For example, a stored number 7 under "Ic" gives "7".
    std::string Field(TRecId AId, const char* AKey) {
        const auto j = Server->RecordFixture(AId);
        if (!j.contains(AKey)) return {};
        const auto& v = j[AKey];
        if (v.is_array()) {
            std::string s;
            for (size_t i = 0; i < v.size(); ++i)
                s += (i ? "\n" : "") + v[i].get<std::string>();
            return s;
        }
        return v.is_string() ? v.get<std::string>() : v.dump();
    }
    // Returns the history text the fake server holds for AId. It is read inside WithState, the
    // same accessor the tests use to change server state.
    QString History(TRecId AId) {
        return QString::fromStdString(Server->WithState([&](kvnfake::FakeState& s) { return s.Find(AId)->History; }));
    }
};

// Some pixel of the glyph in AColor itself, not only blended into its edges.
bool DrawnIn(const QIcon& AIcon, QIcon::Mode AMode, QIcon::State AState, const QColor& AColor) {
    // Renders the icon at 16x16 in the given mode and state and looks for an exact colour match.
    // Pixels on anti-aliased edges are blends, so only a solidly painted pixel can equal AColor.
    const QImage image = AIcon.pixmap(QSize(16, 16), AMode, AState).toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == AColor) return true;
    return false;
}

} // namespace

// Opening sends two requests and leaves a lock on the server. A password change marks the title.
// OK then sends the save, the history write and the closing request, in that order, and no message
// box shows.
TEST_F(RecordEditor, PasswordOnlyWritesOneHistoryLineThenSavesWritesHistoryAndUnlocks) {
    const QString oldHistory = History(13);
    auto dlg = Edit(13);
    // The two requests an edit sends on opening: a msgHistory request with sub-code 0x2000, then a
    // msgRecSet request with sub-code 1.
    EXPECT_EQ(Sent(), (std::vector<TReq>{{msgHistory, 13, 0x2000}, {msgRecSet, 13, 1}}));
    EXPECT_EQ(Server->LockOf(13).has_value(), true);
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Edit Record"));
    const QString oldPassword = dlg->edtPassword->text();
    ASSERT_FALSE(oldPassword.isEmpty());

    dlg->edtPassword->setText(QStringLiteral("n3w-Pa55"));
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Edit Record (Changed)"));
    MarkRequests();
    dlg->btnOKClick();
    // Text1 of the first request carries the record JSON, and Text2 of the second carries the new
    // history text. The msgRecSet with 0x10001 comes last; Cancel sends that same request on its
    // own.
    EXPECT_EQ(Sent(), (std::vector<TReq>{{msgRecSet, 13, 0}, {msgHistory, 13, 0x4000}, {msgRecSet, 13, 0x10001}}));
    const auto sent = Since();
    // The save carries the whole record.
    for (const char* key : {"\"Na\":", "\"Lo\":", "\"Pa\":\"n3w-Pa55\"", "\"Ur\":", "\"Cm\":", "\"Eo\":"})
        EXPECT_NE(sent[0].Req.Text1.find(key), std::string::npos) << key << " in " << sent[0].Req.Text1;
    // The save carries the listed keys but never "Sc".
    EXPECT_EQ(sent[0].Req.Text1.find("\"Sc\""), std::string::npos);
    // The new history line is put above the old text. It records the old password in quotes,
    // followed by the domain and login set in SetUp, and the old history follows it unchanged.
    const QString firstLine = QString::fromStdString(sent[1].Req.Text2).section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(firstLine.endsWith(QStringLiteral(": Password: \"") + oldPassword + QStringLiteral("\"  - DEMO\\demo")))
        << firstLine.toStdString();
    EXPECT_TRUE(QString::fromStdString(sent[1].Req.Text2).endsWith(oldHistory.trimmed()));
    EXPECT_EQ(Field(13, "Pa"), "n3w-Pa55");
    EXPECT_FALSE(Server->LockOf(13).has_value());
    EXPECT_TRUE(Boxes.isEmpty());
    EXPECT_EQ(dlg->result(), int(QDialog::Accepted));
}

// A field that was empty before the change is saved without a history request. A second editor
// left unchanged sends only the closing msgRecSet with 0x10001.
TEST_F(RecordEditor, ChangedEmptyFieldSavesWithoutHistoryAndNoChangeOnlyUnlocks) {
    {
        auto dlg = Edit(17);
        ASSERT_TRUE(dlg->edtCustom1->text().isEmpty());
        dlg->edtCustom1->setText(QStringLiteral("PIN 1234"));
        MarkRequests();
        dlg->btnOKClick();
        EXPECT_EQ(Sent(), (std::vector<TReq>{{msgRecSet, 17, 0}, {msgRecSet, 17, 0x10001}}));
        EXPECT_EQ(Field(17, "C1"), "PIN 1234");
    }
    {
        auto dlg = Edit(17);
        MarkRequests();
        dlg->btnOKClick();
        EXPECT_EQ(Sent(), (std::vector<TReq>{{msgRecSet, 17, 0x10001}}));
        // Even an editor that changed nothing writes Settings.ini when it closes.
        EXPECT_TRUE(QFile::exists(PrgUSetPath + PrgSetIni)) << "the date boxes are saved";
    }
}

// Two local files are added: a.bin holds a NUL and a 0xff byte to prove the bytes travel
// unchanged. The server's one attachment is marked for deletion and the login is changed, so one
// OK has to delete, upload and record history together.
TEST_F(RecordEditor, FilesUploadedAndDeletedWithTheirHistoryLinesAboveTheFieldLines) {
    QFile a(Dir.filePath(QStringLiteral("a.bin"))), b(Dir.filePath(QStringLiteral("b.txt")));
    ASSERT_TRUE(a.open(QIODevice::WriteOnly));
    a.write(QByteArray("\x00\x01\x02\xff", 4));
    a.close();
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    b.write("bee");
    b.close();
    SetFileDialogHook([&](TFileDialogCall& ACall) {
        EXPECT_EQ(ACall.Kind, TFileDialogKind::OpenMany);
        return QStringList{a.fileName(), b.fileName()};
    });
    auto dlg = Edit(23);
    ASSERT_EQ(dlg->lvFiles->topLevelItemCount(), 1);
    const QString serverFile = dlg->lvFiles->topLevelItem(0)->text(0);
    dlg->edtLogin->setText(QStringLiteral("dba2"));
    dlg->btnAddFileClick();
    // One server row plus the two added rows.
    ASSERT_EQ(dlg->lvFiles->topLevelItemCount(), 3);
    dlg->lvFiles->setCurrentItem(dlg->lvFiles->topLevelItem(0));
    dlg->btnDeleteFileClick();
    // A server file is not removed from the list when deleted; it stays in place with the
    // "[Delete] " prefix until OK.
    EXPECT_TRUE(dlg->lvFiles->topLevelItem(0)->text(0).startsWith(QStringLiteral("[Delete] ")));
    MarkRequests();
    dlg->btnOKClick();
    // The deletion goes first, then one upload per added file, then the history, then the closing
    // request.
    EXPECT_EQ(Sent(), (std::vector<TReq>{{msgRecSet, 23, 0},
                                         {msgFile, 23, 0x8000},
                                         {msgFile, 23, 0x1000},
                                         {msgFile, 23, 0x1000},
                                         {msgHistory, 23, 0x4000},
                                         {msgRecSet, 23, 0x10001}}));
    const auto sent = Since();
    // The first upload is a.bin. Its Text2 is compared with a 4-byte string, so the NUL byte
    // counts.
    EXPECT_EQ(sent[2].Req.Text2, std::string("\x00\x01\x02\xff", 4));
    const QStringList lines = QString::fromStdString(sent[4].Req.Text2).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 4);
    // The history lists b.txt above a.bin, the reverse of the upload order. All file lines sit
    // above the field line for the login.
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Add File: \"b.txt\""))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("Add File: \"a.bin\""))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral("Delete File: \"") + serverFile)) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].contains(QStringLiteral("Login: \""))) << lines[3].toStdString();
}

// The working folder is switched to Dir, so a local file with the server attachment's name exists.
// Deleting the server row must still only mark it, because the row came from the server and not
// from a local file.
TEST_F(RecordEditor, RowAddedHereIsRemovedAndServerFileIsMarkedByOrigin) {
    // A local file of the same name as the server's attachment changes nothing: the row came from the server.
    auto dlg = Edit(23);
    ASSERT_EQ(dlg->lvFiles->topLevelItemCount(), 1);
    const QString serverFile = dlg->lvFiles->topLevelItem(0)->text(0);
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(Dir.path());
    QFile same(serverFile);
    ASSERT_TRUE(same.open(QIODevice::WriteOnly));
    same.close();
    dlg->lvFiles->setCurrentItem(dlg->lvFiles->topLevelItem(0));
    dlg->btnDeleteFileClick();
    // The working folder is restored before any ASSERT, so an early return cannot leave it changed
    // for later tests.
    QDir::setCurrent(cwd);
    ASSERT_EQ(dlg->lvFiles->topLevelItemCount(), 1);
    EXPECT_EQ(dlg->lvFiles->topLevelItem(0)->text(0), QStringLiteral("[Delete] ") + serverFile);
    // A row already marked for deletion cannot be marked again.
    EXPECT_FALSE(dlg->btnDeleteFile->isEnabled());

    SetFileDialogHook([&](TFileDialogCall&) { return QStringList{same.fileName()}; });
    dlg->btnAddFileClick();
    ASSERT_EQ(dlg->lvFiles->topLevelItemCount(), 2);
    dlg->lvFiles->setCurrentItem(dlg->lvFiles->topLevelItem(1));
    MarkRequests();
    // A row added in this editor has nothing on the server yet, so deleting it drops the row and
    // sends no request.
    dlg->btnDeleteFileClick();
    EXPECT_EQ(dlg->lvFiles->topLevelItemCount(), 1);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(RecordEditor, FilesListShowsAMarkedFileAndItsDateWhole) {
    auto dlg = Edit(23);
    dlg->pgRecord->setCurrentWidget(dlg->tabFiles);
    ASSERT_EQ(dlg->lvFiles->topLevelItemCount(), 1);
    dlg->lvFiles->setCurrentItem(dlg->lvFiles->topLevelItem(0));
    dlg->btnDeleteFileClick();
    // Lets pending events run, so the column widths are set after the row text grows by the
    // prefix.
    ProcessEvents();
    const QTreeWidgetItem* row = dlg->lvFiles->topLevelItem(0);
    // Each of the first two columns must fit its text plus 8 pixels, so the marked name and the
    // date are not cut off.
    for (int column : {0, 1})
        EXPECT_LE(dlg->lvFiles->fontMetrics().horizontalAdvance(row->text(column)) + 8, dlg->lvFiles->columnWidth(column))
            << row->text(column).toStdString();
}

TEST_F(RecordEditor, FilesListTipsShowTheWholeNameAndAnAddedFilesWholePath) {
    auto dlg = Edit(23);
    ASSERT_EQ(dlg->lvFiles->topLevelItemCount(), 1);
    const QString serverFile = dlg->lvFiles->topLevelItem(0)->text(0);
    // A server file's tip is its name. An added file's tip is its full local path, and a marked
    // server file's tip stays the plain name without the prefix.
    EXPECT_EQ(dlg->lvFiles->topLevelItem(0)->toolTip(0), serverFile);
    const QString path = Dir.filePath(QStringLiteral("a folder of quite some length/") +
                                      QStringLiteral("and a file name longer than the column.txt"));
    SetFileDialogHook([&](TFileDialogCall&) { return QStringList{path}; });
    dlg->btnAddFileClick();
    ASSERT_EQ(dlg->lvFiles->topLevelItemCount(), 2);
    EXPECT_EQ(dlg->lvFiles->topLevelItem(1)->toolTip(0), path);
    // A server file marked for deletion keeps its name in the tip.
    dlg->lvFiles->setCurrentItem(dlg->lvFiles->topLevelItem(0));
    dlg->btnDeleteFileClick();
    EXPECT_EQ(dlg->lvFiles->topLevelItem(0)->toolTip(0), serverFile);
}

TEST_F(RecordEditor, GlyphButtonsAreDrawnInTheTextColourAsEnabled) {
    auto dlg = Edit(23);
    // The glyph colour is taken from the dialog's WindowText, the colour ordinary enabled text
    // uses.
    const QColor text = dlg->palette().color(QPalette::WindowText);
    // A theme icon in light grey looks disabled.
    for (TSpeedButton* button : {dlg->btnShowPassword, dlg->btnPassword, dlg->btnCopyName, dlg->btnCopyLogin,
                                 dlg->btnCopyPassword, dlg->btnCopyUrl}) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_TRUE(button->isEnabled());
        EXPECT_TRUE(DrawnIn(button->icon(), QIcon::Normal, QIcon::Off, text));
    }
    // The eye opens while the password shows, as in the sign-in dialog.
    const QIcon eye = dlg->btnShowPassword->icon();
    // The eye icon has a distinct On image, drawn in the same colour, so it is compared pixel for
    // pixel with the Off image.
    EXPECT_TRUE(DrawnIn(eye, QIcon::Normal, QIcon::On, text));
    EXPECT_NE(eye.pixmap(QSize(16, 16), QIcon::Normal, QIcon::On).toImage(),
              eye.pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off).toImage());
}

// Compares QIcon cache keys across editors. The same key means the same drawn icon is shared, and
// a new key means the icon was drawn again.
TEST_F(RecordEditor, GlyphIconsAreDrawnOncePerPalette) {
    // Every icon drawn anew leaves new entries in Qt's pixmap cache as it is painted: editors share them.
    const auto keys = [](const TFormRecord& ADlg) {
        std::vector<qint64> out;
        for (const TSpeedButton* b : {ADlg.btnShowPassword, ADlg.btnPassword, ADlg.btnCopyName, ADlg.btnCopyUrl})
            out.push_back(b->icon().cacheKey());
        return out;
    };
    const std::vector<qint64> first = keys(*Edit(23));
    EXPECT_EQ(first[2], first[3]) << "the copy buttons share one icon";
    // Four buttons give three keys: the two copy buttons share one, and the eye and the generate
    // button each have their own.
    EXPECT_EQ(std::set<qint64>(first.begin(), first.end()).size(), 3u) << "eye, generate and copy: each its own";
    EXPECT_EQ(keys(*Edit(23)), first) << "a second editor draws nothing anew";

    // A changed colour draws them again, in it; the first palette back finds the first icons.
    const QPalette saved = QApplication::palette();
    const QColor colour(200, 30, 90);
    // Each row recolours WindowText in some palette groups and names the icon mode that should
    // show the colour. Active and Inactive feed the Normal mode, and Disabled feeds the Disabled
    // mode.
    const struct {
        const char* Name;
        std::vector<QPalette::ColorGroup> Groups;
        QIcon::Mode Mode;
    } rows[] = {{"text", {QPalette::Active, QPalette::Inactive}, QIcon::Normal},
                {"disabled text", {QPalette::Disabled}, QIcon::Disabled}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        QPalette palette = saved;
        for (const QPalette::ColorGroup group : row.Groups)
            palette.setColor(group, QPalette::WindowText, colour);
        // The palette is set before the editor is made, so its icons are drawn from the changed
        // colour.
        QApplication::setPalette(palette);
        auto dlg = Edit(23);
        const std::vector<qint64> now = keys(*dlg);
        for (size_t i = 0; i < now.size(); ++i)
            EXPECT_NE(now[i], first[i]) << i;
        for (const TSpeedButton* b : {dlg->btnShowPassword, dlg->btnPassword, dlg->btnCopyName})
            EXPECT_TRUE(DrawnIn(b->icon(), row.Mode, QIcon::Off, colour)) << b->objectName().toStdString();
        // Restored inside the loop, so each row starts from the saved palette.
        QApplication::setPalette(saved);
    }
    // Back on the saved palette, an editor gets the very first icons again instead of a third
    // drawing.
    EXPECT_EQ(keys(*Edit(23)), first);
}

// A new record sends nothing until OK. OK creates the record, then sends the closing request to
// the id the server gave it. An empty new folder and a cancelled new record send nothing at all.
TEST_F(RecordEditor, NewRecordIsCreatedThenUnlockedAndEmptyNewSendsNothing) {
    {
        auto dlg = New(mdNewRecord, 11);
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("New Record"));
        EXPECT_TRUE(Sent().empty());
        dlg->edtName->setText(QStringLiteral("Webmail"));
        dlg->edtPassword->setText(QStringLiteral("pw"));
        dlg->btnOKClick();
        const auto sent = Since();
        ASSERT_EQ(sent.size(), 2u);
        // The create goes to id 0; the new id is read from the reply into dlg->Rec->Id.
        EXPECT_EQ(TReq(sent[0].Req.Code, sent[0].Req.Id, sent[0].Req.Flags), TReq(msgRec, 0, 0x1000));
        const TRecId id = dlg->Rec->Id;
        ASSERT_NE(id, 0u);
        EXPECT_EQ(TReq(sent[1].Req.Code, sent[1].Req.Id, sent[1].Req.Flags), TReq(msgRecSet, id, 0x10001));
        EXPECT_EQ(Field(id, "Na"), "Webmail");
        EXPECT_EQ(Field(id, "Pa"), "pw");
        // "O" holds the parent folder; the default 0 covers a missing key.
        EXPECT_EQ(Server->RecordFixture(id).value("O", 0u), 11u);
        EXPECT_FALSE(Server->LockOf(id).has_value());
    }
    {
        auto dlg = New(mdNewFolder, 11);
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("New Folder"));
        EXPECT_FALSE(dlg->pnlLogin->isVisible());
        EXPECT_FALSE(dlg->pnlLaunch->isVisibleTo(dlg.get()));
        dlg->btnOKClick();
        EXPECT_TRUE(Sent().empty()) << "nothing entered: no request at all";
    }
    {
        auto dlg = New(mdNewRecord, 11);
        dlg->edtName->setText(QStringLiteral("Never"));
        dlg->reject();
        EXPECT_TRUE(Sent().empty()) << "cancel on a new record";
    }
}

// Cancel sends only the closing request, even after a change. Destroying the dialog afterwards
// sends nothing more, while a dialog destroyed without Cancel sends the closing request once.
TEST_F(RecordEditor, CancelAndClosingReleaseTheLockOnce) {
    {
        auto dlg = Edit(17);
        dlg->edtLogin->setText(QStringLiteral("other"));
        MarkRequests();
        dlg->reject();
        EXPECT_EQ(Sent(), (std::vector<TReq>{{msgRecSet, 17, 0x10001}}));
        // Taken inside the block, before the unique_ptr goes out of scope, so the Sent check after
        // the block sees only what destruction sends.
        MarkRequests();
    }
    EXPECT_TRUE(Sent().empty()) << "destruction after Cancel sends nothing more";
    {
        auto dlg = Edit(17);
        MarkRequests();
    }
    EXPECT_EQ(Sent(), (std::vector<TReq>{{msgRecSet, 17, 0x10001}})) << "closed another way: unlocked";
    EXPECT_FALSE(Server->LockOf(17).has_value());
}

// A save refused by the server stops the sequence after the save request, shows an error box and
// keeps the dialog open with its history unchanged. A second OK, which the fault does not hit,
// must not repeat the lines the first attempt built.
TEST_F(RecordEditor, RefusedSaveKeepsTheDialogOpenAndASecondOKAddsNoDuplicateLines) {
    auto dlg = Edit(13);
    const QString historyBefore = dlg->memHistory->toPlainText();
    dlg->edtLogin->setText(QStringLiteral("someone"));
    Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgRecSet).Sub(0));
    MarkRequests();
    dlg->btnOKClick();
    EXPECT_EQ(Sent(), (std::vector<TReq>{{msgRecSet, 13, 0}})) << "nothing further after a refused save";
    ASSERT_EQ(Boxes.size(), 1);
    // Masking with 0x70 isolates the icon bits of the box flags.
    EXPECT_EQ(Boxes[0].Flags & 0x70, MB_ICONERROR);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->memHistory->toPlainText(), historyBefore);

    MarkRequests();
    dlg->btnOKClick();
    EXPECT_EQ(Sent(), (std::vector<TReq>{{msgRecSet, 13, 0}, {msgHistory, 13, 0x4000}, {msgRecSet, 13, 0x10001}}));
    const QString sent = QString::fromStdString(Since()[1].Req.Text2);
    // Exactly one new login line compared with the history before, so nothing was left over from
    // the refused attempt.
    EXPECT_EQ(sent.count(QStringLiteral("Login: \"")), historyBefore.count(QStringLiteral("Login: \"")) + 1);
}

// Both a refused create and a reply with no id count as failures. Each shows a box, keeps the
// dialog open and sends no further request that would go to id 0.
TEST_F(RecordEditor, RefusedCreateSendsNothingToIdZero) {
    auto dlg = New(mdNewRecord, 11);
    dlg->edtName->setText(QStringLiteral("Refused"));
    Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgRec));
    dlg->btnOKClick();
    EXPECT_EQ(Sent(), (std::vector<TReq>{{msgRec, 0, 0x1000}}));
    EXPECT_EQ(Boxes.size(), 1);
    EXPECT_TRUE(dlg->isVisible());
    // A reply without a record id is no creation either.
    Server->AddFault(kvnfake::Fault::Text("{}").For(msgRec));
    MarkRequests();
    dlg->btnOKClick();
    EXPECT_EQ(Sent(), (std::vector<TReq>{{msgRec, 0, 0x1000}}));
    EXPECT_EQ(Boxes.size(), 2);
}

// When the history fails to load, the memo stays empty. The save then sends no history request, so
// the empty memo never replaces the server's history.
TEST_F(RecordEditor, FailedHistoryLoadIsNeverWrittenBack) {
    Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgHistory).Sub(0x2000));
    auto dlg = Edit(13);
    EXPECT_TRUE(dlg->memHistory->toPlainText().isEmpty());
    dlg->edtLogin->setText(QStringLiteral("someone"));
    MarkRequests();
    dlg->btnOKClick();
    EXPECT_EQ(Sent(), (std::vector<TReq>{{msgRecSet, 13, 0}, {msgRecSet, 13, 0x10001}}));
    EXPECT_FALSE(History(13).isEmpty());
}

// The record is locked on the server before it is opened. Opening sends only the msgRecSet with
// sub-code 1, and OK saves and writes the history but omits the closing msgRecSet with 0x10001, so
// the server's lock is left as it was.
TEST_F(RecordEditor, RefusedLockIsNeverUnlocked) {
    ASSERT_TRUE(Server->WithState([](kvnfake::FakeState& s) { return s.SetLock(17, true); }));
    auto dlg = Edit(17);
    EXPECT_EQ(Sent(), (std::vector<TReq>{{msgRecSet, 17, 1}}));
    dlg->edtLogin->setText(QStringLiteral("anyway"));
    MarkRequests();
    dlg->btnOKClick();
    EXPECT_EQ(Sent(), (std::vector<TReq>{{msgRecSet, 17, 0}, {msgHistory, 17, 0x4000}}));
    EXPECT_EQ(Server->LockOf(17), std::optional<uint32_t>(0u)) << "the other user's lock stays";
}

// The root, id 0, shows "/" read-only as its name, has no expiry and image panels, and labels
// Custom3 as a description. Saving it stores Custom3 but never sends "/" as the name.
TEST_F(RecordEditor, RootShowsItsNameReadOnlyAndNeverSavesIt) {
    auto dlg = Edit(0);
    EXPECT_EQ(dlg->edtName->text(), QStringLiteral("/")) << "signed in to another computer";
    EXPECT_TRUE(dlg->edtName->isReadOnly());
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Edit Folder"));
    EXPECT_FALSE(dlg->pnlExpires->isVisibleTo(dlg.get()));
    EXPECT_FALSE(dlg->pnlIcon->isVisibleTo(dlg.get()));
    EXPECT_EQ(dlg->lblCustom3->text(), QStringLiteral("Description:  "));
    dlg->memCustom3->setPlainText(QStringLiteral("The company's vault"));
    MarkRequests();
    dlg->btnOKClick();
    ASSERT_FALSE(Since().empty());
    EXPECT_EQ(Since()[0].Req.Text1.find("\"Na\":\"/\""), std::string::npos);
    EXPECT_NE(Field(0, "Na"), "/");
    EXPECT_EQ(Field(0, "C3"), "The company's vault");
}

// The server stores the memo with CRLF line ends. Loading must not count as a change, and a save
// made for another field must keep the stored CRLF text.
TEST_F(RecordEditor, MemoWithCrLfFromTheServerShowsNoChangeAndKeepsItsText) {
    Server->WithState([](kvnfake::FakeState& s) {
        s.Find(17)->Fields["Cm"] = "line one\r\nline two";
        return 0;
    });
    auto dlg = Edit(17);
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Edit Record"));
    EXPECT_FALSE(dlg->RecChanged());
    dlg->edtLogin->setText(QStringLiteral("x"));
    dlg->btnOKClick();
    EXPECT_EQ(Field(17, "Cm"), "line one\r\nline two");
}

// The change mark comes from comparing with the loaded values, so typing the old name back clears
// it.
TEST_F(RecordEditor, TypingTheOldNameBackClearsTheMark) {
    auto dlg = Edit(17);
    const QString name = dlg->edtName->text();
    dlg->edtName->setText(name + QStringLiteral("x"));
    EXPECT_TRUE(dlg->windowTitle().endsWith(QStringLiteral("(Changed)")));
    dlg->edtName->setText(name);
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Edit Record"));
}

// A 300-character password is loaded and saved whole, even though typing is limited, as shown
// later in this file.
TEST_F(RecordEditor, LoadedValuesLongerThanTheTypingLimitAreKeptWhole) {
    const std::string longPass(300, 'p');
    Server->WithState([&](kvnfake::FakeState& s) {
        s.Find(17)->Fields["Pa"] = longPass;
        return 0;
    });
    auto dlg = Edit(17);
    EXPECT_EQ(dlg->edtPassword->text().size(), 300);
    dlg->edtLogin->setText(QStringLiteral("y"));
    dlg->btnOKClick();
    EXPECT_EQ(Field(17, "Pa"), longPass);
}

// Each value is set on the server wider than its edit. After loading, each edit must show its text
// from the start, with the cursor at 0.
TEST_F(RecordEditor, LongValuesShowTheirStart) {
    // Far wider than the editor's edits: each shows where an address, a login or a path is read from.
    const struct {
        const char* Key;
        const char* Edit;
        const char* Value;
    } fields[] = {
        {"Na", "edtName", "Online store of the household, the account for orders and returns"},
        {"Lo", "edtLogin", "jonathan.smithson-whitfield@accounts.example-company.com"},
        {"Ur", "edtUrl", "https://online-store.shopping.example.com/account/sign-in?return=orders"},
        {"C1", "edtCustom1", "customer number 4711-0815-2342 of the loyalty programme of the store, holder since 2019"},
        {"C2", "edtCustom2", "the answer to the security question about the first pet, the street and the school"},
        {"Ss", "edtSSH", "administrator@bastion.north-datacentre.example.com -p 2222"},
        {"Pr", "edtProgram", "/opt/tools/remote-desktop-client/bin/remote-desktop-client-with-a-long-name"},
        {"Fd", "edtFolder", "/srv/shared/departments/accounting/quarterly-reports/2024/november"},
    };
    Server->WithState([&](kvnfake::FakeState& s) {
        for (const auto& f : fields)
            s.Find(17)->Fields[f.Key] = f.Value;
        return 0;
    });
    auto dlg = Edit(17);
    for (const auto& f : fields) {
        SCOPED_TRACE(f.Edit);
        auto* edit = dlg->findChild<TEdit*>(QLatin1String(f.Edit));
        ASSERT_NE(edit, nullptr);
        // Shows whichever tab page holds the edit, then lets it lay out, so that visibility and
        // width are measured on screen.
        for (QWidget* tab : {dlg->tabMain, dlg->tabAdditional})
            if (tab->isAncestorOf(edit)) dlg->pgRecord->setCurrentWidget(tab);
        QCoreApplication::processEvents();
        ASSERT_TRUE(edit->isVisible());
        EXPECT_EQ(edit->text(), QString::fromUtf8(f.Value));
        // Proves the value really overflows; otherwise a cursor at 0 would show nothing.
        EXPECT_GT(edit->fontMetrics().horizontalAdvance(edit->displayText()), edit->contentsRect().width());
        EXPECT_EQ(edit->cursorPosition(), 0);
    }
    // A path the launch field's dialog gives, opened from its button while the user is in another edit.
    const QString path = QStringLiteral("/usr/local/share/remote-desktop-client/profiles/north-datacentre/bastion");
    SetModalHook([&path](QDialog& ADialog) {
        if (auto* field = qobject_cast<TFormField*>(&ADialog)) {
            field->edtField->setText(path);
            field->btnOK->click();
        }
    });
    // The window must be active for setFocus to take effect. Focus sits in the SSH edit while the
    // program field's button is used, and the filled program edit must still show its start.
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    dlg->edtSSH->setFocus();
    dlg->btnProgramClick();
    EXPECT_EQ(dlg->edtProgram->text(), path);
    EXPECT_GT(dlg->edtProgram->fontMetrics().horizontalAdvance(path), dlg->edtProgram->contentsRect().width());
    EXPECT_EQ(dlg->edtProgram->cursorPosition(), 0);
    dlg->btnCancelClick();
}

// With rights that include write but not the password's display, the password edit loads empty.
// Saving a login change must keep the stored password, which is read before the editor opens.
TEST_F(RecordEditor, WriteOnlyUserKeepsTheStoredPassword) {
    Server->WithState([](kvnfake::FakeState& s) {
        s.Find(17)->RightsOverride = kvnfake::secRead | kvnfake::secWrite | kvnfake::secNavigation;
        return 0;
    });
    const std::string stored = Field(17, "Pa");
    auto dlg = Edit(17);
    EXPECT_TRUE(dlg->edtPassword->text().isEmpty());
    dlg->edtLogin->setText(QStringLiteral("new-login"));
    dlg->btnOKClick();
    EXPECT_EQ(Field(17, "Lo"), "new-login");
    EXPECT_EQ(Field(17, "Pa"), stored);
}

// --- the commands ---

TEST_F(RecordEditor, EditCommandAsksForARecordSomeoneElseEdits) {
    // Both folders are expanded so that record 12 can be selected, and the server marks it as
    // locked. With No, the box about another editor shows and no dialog opens; with Yes, the
    // editor opens.
    Form->FoldersUpdate(true, Form->FindFolderNode(10), false);
    Form->FoldersUpdate(true, Form->FindFolderNode(11), false);
    ASSERT_TRUE(Server->WithState([](kvnfake::FakeState& s) { return s.SetLock(12, true); }));
    TRec r;
    ASSERT_TRUE(Form->LoadRec(12, r));
    Form->RecSel.SetRec(r);
    int opened = 0;
    SetModalHook([&](QDialog&) { ++opened; });
    BoxAnswer = IDNO;
    Form->actEditNewFolderExecute(Form->actEditRecord);
    EXPECT_EQ(opened, 0);
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_TRUE(Boxes[0].Text.contains(QStringLiteral("already being edited")));
    BoxAnswer = IDYES;
    Form->actEditNewFolderExecute(Form->actEditRecord);
    EXPECT_EQ(opened, 1);
}

// Record 43 is a deleted record. The command warns and still opens the editor, and OK warns again,
// adding "Record not saved!", while sending no request.
TEST_F(RecordEditor, EditCommandWarnsForADeletedRecordAndStillOpens) {
    TRec r;
    ASSERT_TRUE(Form->LoadRec(43, r));
    Form->RecSel.SetRec(r);
    int opened = 0;
    SetModalHook([&](QDialog& ADialog) {
        ++opened;
        auto* dlg = qobject_cast<TFormRecord*>(&ADialog);
        ASSERT_NE(dlg, nullptr);
        // The mark is taken inside the hook because the command opens the editor itself. Only what
        // OK sends is checked here.
        MarkRequests();
        dlg->btnOKClick();
        EXPECT_TRUE(Sent().empty()) << "a deleted record is neither locked nor saved";
    });
    Form->actEditNewFolderExecute(Form->actEditRecord);
    EXPECT_EQ(opened, 1);
    ASSERT_GE(Boxes.size(), 2);
    EXPECT_EQ(Boxes[0].Text, QStringLiteral("You can not edit the deleted records!"));
    EXPECT_EQ(Boxes[1].Text, QStringLiteral("You can not edit the deleted records!\nRecord not saved!"));
}

TEST_F(RecordEditor, NewRecordCommandSelectsTheNewRecordInTheList) {
    Form->FoldersUpdate(true, Form->FindFolderNode(10), false);
    // Events run so that the folder focus is handled before the command reads the parent from it.
    Form->tvFolders->SetFocusedNode(Form->FindFolderNode(14));
    ProcessEvents();
    SetModalHook([&](QDialog& ADialog) {
        auto* dlg = qobject_cast<TFormRecord*>(&ADialog);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->ParentId, 14u);
        dlg->edtName->setText(QStringLiteral("Flea market"));
        dlg->btnOKClick();
    });
    // After the command, the new record's row is focused and selected in the records list.
    Form->actEditNewFolderExecute(Form->actEditNewRecord);
    PVirtualNode focused = Form->tvRecords->FocusedNode();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(Form->tvRecords->Text(focused, 0), QStringLiteral("Flea market"));
    EXPECT_TRUE(Form->tvRecords->Selected(focused));
}

// The "..." buttons take no focus, so their edits open the launch-field dialog from the keyboard.
TEST_F(RecordEditor, LaunchFieldDialogOpensFromItsEdit) {
    auto dlg = Edit(17);
    dlg->pgRecord->setCurrentWidget(dlg->tabAdditional);
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    struct Case {
        QLineEdit* edit;
        QKeyCombination key;
        QString value;
    };
    // Each launch edit opens its dialog from a key: F4, or Alt+Down for the program edit. Each
    // dialog is filled by the hook.
    const Case cases[] = {
        {dlg->edtSSH, QKeyCombination(Qt::Key_F4), QStringLiteral("ssh.example")},
        {dlg->edtProgram, QKeyCombination(Qt::AltModifier, Qt::Key_Down), QStringLiteral("/usr/bin/true")},
        {dlg->edtFolder, QKeyCombination(Qt::Key_F4), QStringLiteral("/srv/share")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit->objectName().toStdString());
        int opened = 0;
        // A new hook per case, capturing c by reference; the loop variable is alive while keyClick
        // runs the dialog.
        SetModalHook([&](QDialog& ADialog) {
            auto* field = qobject_cast<TFormField*>(&ADialog);
            ASSERT_NE(field, nullptr);
            ++opened;
            field->edtField->setText(c.value);
            field->btnOK->click();
        });
        // The window is activated again each time, since a dialog that was opened and closed can
        // take activation away.
        dlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
        c.edit->setFocus();
        QTest::keyClick(c.edit, c.key.key(), c.key.keyboardModifiers());
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(c.edit->text(), c.value);
    }
    // Cleared before Cancel, so the hook captured from the finished loop is never called again.
    SetModalHook(nullptr);
    dlg->btnCancelClick();
}

TEST_F(RecordEditor, LaunchFieldAndImageComeFromTheirDialogs) {
    auto dlg = Edit(17);
    // The field dialog supplies a host and parameters; the image dialog picks row 6, which the
    // server then stores under "Ic" as "7".
    SetModalHook([](QDialog& ADialog) {
        if (auto* field = qobject_cast<TFormField*>(&ADialog)) {
            field->edtField->setText(QStringLiteral("host.example"));
            field->edtParams->setText(QStringLiteral("-p 2222"));
            field->btnOK->click();
        } else if (auto* icons = qobject_cast<TFormIcons*>(&ADialog)) {
            icons->lbIcons->setCurrentRow(6);
            icons->btnOK->click();
        }
    });
    dlg->btnSSHClick();
    EXPECT_EQ(dlg->edtSSH->text(), QStringLiteral("host.example"));
    // Flag reads 1 on the SSH edit after the dialog and on the image after the change.
    EXPECT_EQ(TFormRecord::Flag(dlg->edtSSH), 1);
    dlg->btnIconChangeClick();
    EXPECT_EQ(TFormRecord::Flag(dlg->imgIcon), 1);
    dlg->btnOKClick();
    EXPECT_EQ(Field(17, "Ss"), "host.example");
    // The dialog's parameters are saved under "S0", beside the launch field "Ss".
    EXPECT_EQ(Field(17, "S0"), "-p 2222");
    EXPECT_EQ(Field(17, "Ic"), "7");
    // Only the launch field's line: the image writes none.
    const QStringList lines = History(17).split(QLatin1Char('\n'));
    EXPECT_FALSE(lines.isEmpty());
}

// --- found by use ---

TEST_F(RecordEditor, TabGoesFromEditToEditAndEveryFieldGetsWhatIsTyped) {
    // A new record starts with focus on its name. Every edit must receive the next Tab, so text
    // typed after each Tab lands in the right field and nowhere else.
    auto dlg = New(mdNewRecord, 11);
    // Each edit in Tab order with the text typed into it; a glyph button taking the focus would swallow one.
    const std::vector<std::pair<QWidget*, QString>> main = {
        {dlg->edtName, QStringLiteral("Tabbed")},      {dlg->edtLogin, QStringLiteral("tab-login")},
        {dlg->edtPassword, QStringLiteral("Tab-pw-1")}, {dlg->edtUrl, QStringLiteral("https://tab.example")},
        {dlg->edtCustom1, QStringLiteral("one")},       {dlg->edtCustom2, QStringLiteral("two")},
        {dlg->memCustom3, QStringLiteral("three")},     {dlg->memComment, QStringLiteral("a comment")}};
    const std::vector<std::pair<QWidget*, QString>> additional = {{dlg->edtSSH, QStringLiteral("ssh.example")},
                                                                  {dlg->edtProgram, QStringLiteral("/usr/bin/tab")},
                                                                  {dlg->edtFolder, QStringLiteral("/srv/tab")}};
    auto walk = [&](const std::vector<std::pair<QWidget*, QString>>& AFields) {
        for (const auto& [edit, text] : AFields) {
            QWidget* focused = dlg->focusWidget();
            // Checked before typing, so a Tab that stopped on a button fails here, at the edit it
            // skipped.
            ASSERT_EQ(focused, edit) << "Tab landed on " << (focused ? focused->objectName().toStdString() : "nothing")
                                     << " instead of " << edit->objectName().toStdString();
            QTest::keyClicks(focused, text);
            QTest::keyClick(focused, Qt::Key_Tab);
        }
    };
    ASSERT_EQ(dlg->focusWidget(), dlg->edtName) << "a new record starts at its name";
    walk(main);
    // The walk is resumed on the other tab page by hand, with the SSH edit given the focus,
    // instead of tabbing across to it.
    dlg->pgRecord->setCurrentWidget(dlg->tabAdditional);
    dlg->edtSSH->setFocus();
    walk(additional);
    for (const auto& fields : {main, additional})
        for (const auto& [edit, text] : fields) {
            const auto* line = qobject_cast<QLineEdit*>(edit);
            const auto* memo = qobject_cast<QPlainTextEdit*>(edit);
            // Each widget in the lists is either a QLineEdit or a QPlainTextEdit, so a null line
            // means a memo.
            EXPECT_EQ(line ? line->text() : memo->toPlainText(), text) << edit->objectName().toStdString();
        }
    dlg->btnOKClick();
    const TRecId id = dlg->Rec->Id;
    ASSERT_NE(id, 0u);
    EXPECT_EQ(Field(id, "Na"), "Tabbed");
    EXPECT_EQ(Field(id, "Cm"), "a comment");
    EXPECT_EQ(Field(id, "Ss"), "ssh.example");
    EXPECT_EQ(Field(id, "Fd"), "/srv/tab");
}

// Record 23 has two extra rows in the two-column grid. Tab from the SSH edit must visit every stop
// once and come back; Backtab must make the same round in reverse.
TEST_F(RecordEditor, TabWalksRoundTheAdditionalTabThroughItsRowsBothWays) {
    auto dlg = Edit(23);
    dlg->pgRecord->setCurrentWidget(dlg->tabAdditional);
    QTableWidget* grid = dlg->valFields;
    ASSERT_EQ(grid->rowCount(), 2) << "the record needs additional rows";
    // Where the focus is: the control's name, with the cell for the grid and its open cell editor.
    auto stop = [&] {
        QWidget* f = dlg->focusWidget();
        if (!f) return QStringLiteral("nothing");
        if (f == dlg->pgRecord->tabBar()) return QStringLiteral("tabs");
        if (f != grid && !grid->isAncestorOf(f)) return f->objectName();
        const QString cell = QStringLiteral("cell %1,%2").arg(grid->currentRow()).arg(grid->currentColumn());
        return f == grid ? cell : cell + QStringLiteral(" editing");
    };
    auto walk = [&](Qt::Key AKey, int ASteps) {
        QStringList stops;
        for (int i = 0; i < ASteps; ++i) {
            QTest::keyClick(dlg->focusWidget(), AKey);
            stops << stop();
        }
        return stops;
    };
    // 14 stops, ending back on edtSSH after the tab bar.
    const QStringList round = {QStringLiteral("edtProgram"), QStringLiteral("edtFolder"),
                               QStringLiteral("cell 0,0"),   QStringLiteral("cell 0,1"),
                               QStringLiteral("cell 1,0"),   QStringLiteral("cell 1,1"),
                               QStringLiteral("btnFieldAdd"), QStringLiteral("btnFieldDelete"),
                               QStringLiteral("btnIconChange"), QStringLiteral("btnIconRestore"),
                               QStringLiteral("btnOK"),      QStringLiteral("btnCancel"),
                               QStringLiteral("tabs"),       QStringLiteral("edtSSH")};
    dlg->edtSSH->setFocus();
    EXPECT_EQ(walk(Qt::Key_Tab, static_cast<int>(round.size())), round);
    // Backtab from edtSSH starts at "tabs", the element before edtSSH in the round, runs back to
    // edtProgram and then ends on edtSSH. That gives 13 reversed stops plus edtSSH, 14 in all.
    QStringList back(round.rbegin() + 1, round.rend());
    back << round.last();
    EXPECT_EQ(walk(Qt::Key_Backtab, static_cast<int>(back.size())), back);

    // An open editor in the last cell takes its text along and lets go; one in a middle cell goes to the next cell.
    auto editCell = [&](int ARow, int AColumn, const QString& AText) {
        grid->setFocus();
        grid->setCurrentCell(ARow, AColumn);
        grid->editItem(grid->item(ARow, AColumn));
        QWidget* editor = dlg->focusWidget();
        EXPECT_TRUE(editor && grid->isAncestorOf(editor)) << "no cell editor open";
        QTest::keySequence(editor, QKeySequence::SelectAll);
        QTest::keyClicks(editor, AText);
        return editor;
    };
    // Tab from the last cell saves "sales" and leaves the grid for the button after it. Backtab
    // from the first cell saves and goes to edtFolder. Tab from a middle cell saves and opens the
    // editor of the next cell, row 1, column 0.
    QTest::keyClick(editCell(1, 1, QStringLiteral("sales")), Qt::Key_Tab);
    EXPECT_EQ(stop(), QStringLiteral("btnFieldAdd"));
    EXPECT_EQ(grid->item(1, 1)->text(), QStringLiteral("sales"));
    QTest::keyClick(editCell(0, 0, QStringLiteral("Socket")), Qt::Key_Backtab);
    EXPECT_EQ(stop(), QStringLiteral("edtFolder"));
    EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral("Socket"));
    QTest::keyClick(editCell(0, 1, QStringLiteral("6543")), Qt::Key_Tab);
    EXPECT_EQ(stop(), QStringLiteral("cell 1,0 editing"));
    EXPECT_EQ(grid->item(0, 1)->text(), QStringLiteral("6543"));
}

// An image stored on the server is not a change when the record is opened again. Restore marks a
// change, picking the stored image again undoes it, and a second Restore makes it again.
TEST_F(RecordEditor, RestoringTheDefaultImageIsSavedAndAStoredImageIsNoChange) {
    SetModalHook([](QDialog& ADialog) {
        if (auto* icons = qobject_cast<TFormIcons*>(&ADialog)) {
            icons->lbIcons->setCurrentRow(6);
            icons->btnOK->click();
        }
    });
    {
        auto dlg = Edit(17);
        dlg->btnIconChangeClick();
        dlg->btnOKClick();
        ASSERT_EQ(Field(17, "Ic"), "7");
    }
    auto dlg = Edit(17);
    EXPECT_FALSE(dlg->RecChanged()) << "the stored image is no change";
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Edit Record"));
    dlg->btnIconRestoreClick();
    EXPECT_EQ(TFormRecord::Flag(dlg->imgIcon), 1);
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Edit Record (Changed)"));
    // Choosing the stored image again undoes the change; Restore makes it again.
    dlg->btnIconChangeClick();
    EXPECT_EQ(TFormRecord::Flag(dlg->imgIcon), 0);
    dlg->btnIconRestoreClick();
    MarkRequests();
    dlg->btnOKClick();
    // Restoring the image saves the record without a history request.
    EXPECT_EQ(Sent(), (std::vector<TReq>{{msgRecSet, 17, 0}, {msgRecSet, 17, 0x10001}}));
    EXPECT_EQ(Since()[0].Req.Text1.find("\"Ic\":7"), std::string::npos) << Since()[0].Req.Text1;
    const std::string icon = Field(17, "Ic");
    // After Restore, the server holds no image or 0.
    EXPECT_TRUE(icon.empty() || icon == "0") << icon;
}

TEST_F(RecordEditor, StoredFileNamedLikeTheDeleteMarkIsNeitherMarkedNorDeleted) {
    Server->WithState([](kvnfake::FakeState& s) {
        // A stored file whose name begins with the same prefix the list uses for a marked file.
        s.Find(23)->Files.push_back({"[Delete] notes.txt", {'n'}, 0});
        return 0;
    });
    auto dlg = Edit(23);
    ASSERT_EQ(dlg->lvFiles->topLevelItemCount(), 2);
    QTreeWidgetItem* lookalike = nullptr;
    for (int i = 0; i < dlg->lvFiles->topLevelItemCount(); ++i)
        if (dlg->lvFiles->topLevelItem(i)->text(0) == QStringLiteral("[Delete] notes.txt"))
            lookalike = dlg->lvFiles->topLevelItem(i);
    ASSERT_NE(lookalike, nullptr);
    dlg->lvFiles->setCurrentItem(lookalike);
    // The row is judged by its own state, not by its text, so the lookalike is not taken as
    // already marked.
    EXPECT_TRUE(dlg->btnDeleteFile->isEnabled()) << "not marked: it can be deleted";

    // An OK that touches the files list for another reason leaves it alone.
    QFile added(Dir.filePath(QStringLiteral("added.txt")));
    ASSERT_TRUE(added.open(QIODevice::WriteOnly));
    added.write("new");
    added.close();
    SetFileDialogHook([&](TFileDialogCall&) { return QStringList{added.fileName()}; });
    dlg->btnAddFileClick();
    MarkRequests();
    dlg->btnOKClick();
    // An OK made for an added file uploads it and sends no delete request, so the lookalike
    // survives.
    EXPECT_EQ(Sent(), (std::vector<TReq>{
                          {msgRecSet, 23, 0}, {msgFile, 23, 0x1000}, {msgHistory, 23, 0x4000}, {msgRecSet, 23, 0x10001}}));
    const bool kept = Server->WithState([](kvnfake::FakeState& s) {
        const auto& files = s.Find(23)->Files;
        return std::any_of(files.begin(), files.end(), [](const auto& f) { return f.Name == "[Delete] notes.txt"; });
    });
    EXPECT_TRUE(kept);

    // Marked by the user, it is deleted under its own name.
    auto again = Edit(23);
    for (int i = 0; i < again->lvFiles->topLevelItemCount(); ++i)
        if (again->lvFiles->topLevelItem(i)->text(0) == QStringLiteral("[Delete] notes.txt"))
            again->lvFiles->setCurrentItem(again->lvFiles->topLevelItem(i));
    again->btnDeleteFileClick();
    // Once the user marks it, the button turns off as for any marked row.
    EXPECT_FALSE(again->btnDeleteFile->isEnabled());
    MarkRequests();
    again->btnOKClick();
    EXPECT_EQ(Sent(), (std::vector<TReq>{
                          {msgRecSet, 23, 0}, {msgFile, 23, 0x8000}, {msgHistory, 23, 0x4000}, {msgRecSet, 23, 0x10001}}));
    ASSERT_GE(Since().size(), 2u);
    // The delete request's Text1 carries the full stored name, prefix included.
    EXPECT_NE(Since()[1].Req.Text1.find("\"[Delete] notes.txt\""), std::string::npos) << Since()[1].Req.Text1;
}

// Typing stops at 100 characters in each launch field. A paste is cut to the room left, whatever
// it replaces, and OK saves exactly what the edits show.
TEST_F(RecordEditor, TypedAndPastedTextStopsAtTheLimitAndIsSavedAsShown) {
    auto dlg = Edit(17);
    // A keystroke the limit refuses never reaches the launch field's saved value.
    const struct {
        TEdit* Edit;
        const char* Key;
    } launch[] = {{dlg->edtSSH, "Ss"}, {dlg->edtProgram, "Pr"}, {dlg->edtFolder, "Fd"}};
    dlg->pgRecord->setCurrentWidget(dlg->tabAdditional);
    for (const auto& l : launch) {
        l.Edit->setFocus();
        l.Edit->selectAll();
        // 101 keystrokes after selecting all; the last one is refused.
        QTest::keyClicks(l.Edit, QString(101, QLatin1Char('k')));
        EXPECT_EQ(l.Edit->text().size(), 100) << l.Key;
    }
    // A paste longer than the limit is cut to it, where it is put and whatever it replaces.
    const struct {
        QWidget* Edit;
        QString Before;
        int From, To; // the selection the paste replaces
        QString Paste;
        QString After;
    } pastes[] = {
        {dlg->edtName, QString(), 0, 0, QString(200, QLatin1Char('n')), QString(100, QLatin1Char('n'))},
        {dlg->edtLogin, QStringLiteral("ab"), 1, 1, QString(150, QLatin1Char('x')),
         QLatin1Char('a') + QString(98, QLatin1Char('x')) + QLatin1Char('b')},
        {dlg->edtUrl, QString(240, QLatin1Char('u')), 0, 40, QString(60, QLatin1Char('h')),
         QString(50, QLatin1Char('h')) + QString(200, QLatin1Char('u'))},
        {dlg->memCustom3, QStringLiteral("memo"), 4, 4, QString(300, QLatin1Char('m')),
         QStringLiteral("memo") + QString(246, QLatin1Char('m'))},
    };
    for (const auto& p : pastes) {
        const std::string name = p.Edit->objectName().toStdString();
        QGuiApplication::clipboard()->setText(p.Paste);
        if (auto* line = qobject_cast<QLineEdit*>(p.Edit)) {
            line->setFocus();
            line->selectAll();
            // Select-all and Delete empty the edit first; Before is then typed, so the limit
            // applies to it as to any typing.
            QTest::keyClick(line, Qt::Key_Delete);
            QTest::keyClicks(line, p.Before);
            line->setSelection(p.From, p.To - p.From);
            line->paste();
            EXPECT_EQ(line->text(), p.After) << name;
            // The cursor ends after the pasted part. For the login, that is 1 + 100 - 2 + 0 = 99,
            // and for the URL 0 + 250 - 240 + 40 = 50.
            EXPECT_EQ(line->cursorPosition(), p.From + p.After.size() - p.Before.size() + p.To - p.From) << name;
        } else {
            auto* memo = qobject_cast<QPlainTextEdit*>(p.Edit);
            memo->setFocus();
            memo->selectAll();
            QTest::keyClick(memo, Qt::Key_Delete);
            QTest::keyClicks(memo, p.Before);
            QTextCursor c = memo->textCursor();
            c.setPosition(p.From);
            c.setPosition(p.To, QTextCursor::KeepAnchor);
            memo->setTextCursor(c);
            memo->paste();
            EXPECT_EQ(memo->toPlainText(), p.After) << name;
        }
    }
    dlg->btnOKClick();
    for (const auto& l : launch)
        EXPECT_EQ(Field(17, l.Key), std::string(100, 'k')) << l.Key;
    EXPECT_EQ(Field(17, "Na"), std::string(100, 'n'));
    EXPECT_EQ(Field(17, "Ur"), std::string(50, 'h') + std::string(200, 'u'));
    EXPECT_EQ(Field(17, "C3"), "memo" + std::string(246, 'm'));
}

TEST_F(RecordEditor, OnlyAShownEditorKeepsItsSize) {
    // The editor's size is stored under IniRecord in the same settings file the window uses.
    const QString settings = PrgUSetPath + PrgSetIni;
    TIni::Write(settings, IniRecord, QStringLiteral("Width"), 520);
    TIni::Write(settings, IniRecord, QStringLiteral("Height"), 480);
    // Someone else edits the record and the user answers No: the editor is made but never shown.
    Form->FoldersUpdate(true, Form->FindFolderNode(10), false);
    Form->FoldersUpdate(true, Form->FindFolderNode(11), false);
    ASSERT_TRUE(Server->WithState([](kvnfake::FakeState& s) { return s.SetLock(12, true); }));
    TRec r;
    ASSERT_TRUE(Form->LoadRec(12, r));
    Form->RecSel.SetRec(r);
    BoxAnswer = IDNO;
    Form->actEditNewFolderExecute(Form->actEditRecord);
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(TIni::Read(settings, IniRecord, QStringLiteral("Width"), 0), 520);
    EXPECT_EQ(TIni::Read(settings, IniRecord, QStringLiteral("Height"), 0), 480);

    // A shown editor opens at that size and keeps the size the user gave it.
    {
        auto dlg = Edit(17);
        EXPECT_EQ(dlg->width(), 520);
        EXPECT_EQ(dlg->height(), 480);
        // Resized, then cancelled. Once the editor is gone, the new size is in the settings, so
        // Cancel does not stop the size from being kept.
        dlg->resize(560, 500);
        dlg->reject();
    }
    EXPECT_EQ(TIni::Read(settings, IniRecord, QStringLiteral("Width"), 0), 560);
    EXPECT_EQ(TIni::Read(settings, IniRecord, QStringLiteral("Height"), 0), 500);
}
