// Attached files of the details panel against the fake server: saving, opening into the private temporary
// folder, and the preview.
#include "E2eFixture.h"

#include "app/uInterceptors.h"
#include "app/uPreviewOptions.h"
#include "dialogs/uPass.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr TRecId DbRecord = 23; // "db-01", with the attachment "notes.txt"

// A file that is missing or cannot be read gives "<missing>", so the comparison fails instead of
// matching an empty file.
QByteArray ReadFile(const QString& AFileName) {
    QFile file(AFileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// ASSERT_TRUE in a void helper returns only from the helper; the calling test keeps running.
void WriteFile(const QString& AFileName, const QByteArray& AData) {
    QFile file(AFileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(AData);
}

// Uses lstat so a symbolic link reports its own mode, not its target's. The setuid, setgid and
// sticky bits are kept with the permission bits, so a folder made with 0700 returns 0700. The
// result is -1 when nothing is at the path.
int Mode(const QString& APath) {
    struct stat st {};
    if (::lstat(QFile::encodeName(APath).constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// Fixture: each test starts signed in with record 23 shown. Dir serves both as a save target and,
// through TMPDIR, as the temporary root.
class DetailsFiles : public ServerTest {
protected:
    std::unique_ptr<TFormMain> Form;
    TFolderData Shown;
    QTemporaryDir Dir;

    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_TRUE(Dir.isValid());
        Form = std::make_unique<TFormMain>();
        ASSERT_TRUE(SignIn(*Form));
        Show(DbRecord);
    }
    void TearDown() override {
        Form.reset();
        // The tests change these process-wide settings; they are put back here so no test sees
        // another test's values.
        qunsetenv("TMPDIR");
        ExcludeExts = QStringLiteral("exe;dll;bmp;jpg");
        SizeToPreview = 1;
        TFormMain::PassStrengthRate = nullptr;
        TFormMain::PassStrengthName = nullptr;
        ServerTest::TearDown();
    }

    // Shows a record as a focus change does: loaded afresh, then its panel filled.
    void Show(TRecId AId) {
        // Only the id is filled in and the record time zeroed; the rest is left for FormSet to
        // load.
        Shown.Rec = std::make_unique<TRec>();
        Shown.Rec.Edit().Id = AId;
        Shown.RecTime = 0;
        Form->FormSet(nullptr, &Shown);
    }
    QByteArray ServerFile(const std::string& AName) {
        // Reads the bytes straight out of the fake server's state for record 23, which gives the
        // expected content; an unknown name yields an empty array.
        return Server->WithState([&](kvnfake::FakeState& s) {
            for (const auto& f : s.Find(DbRecord)->Files)
                if (f.Name == AName)
                    return QByteArray(reinterpret_cast<const char*>(f.Data.data()), static_cast<int>(f.Data.size()));
            return QByteArray();
        });
    }
    void AddServerFile(const std::string& AName, const std::string& AText) {
        Server->WithState([&](kvnfake::FakeState& s) {
            s.Find(DbRecord)->Files.push_back({AName, kvnfake::Bytes(AText.begin(), AText.end()), 1700000000});
            return 0;
        });
        // Re-showing the record is what makes the new file appear in the list.
        Show(DbRecord);
    }
    QTreeWidgetItem* FileRow(const QString& AName) {
        // Returns the first top-level row whose name column matches, or null when there is none.
        for (int i = 0; i < Form->lvFiles->topLevelItemCount(); ++i)
            if (Form->lvFiles->topLevelItem(i)->text(0) == AName) return Form->lvFiles->topLevelItem(i);
        return nullptr;
    }
    // Counts file requests logged from index ASince on; callers pass the RequestCount they took
    // just before the action.
    size_t FileRequests(size_t ASince) {
        size_t n = 0;
        const auto all = Server->Requests();
        for (size_t i = ASince; i < all.size(); ++i)
            n += all[i].Req.Code == msgFile;
        return n;
    }
    // Hidden entries are included, so a leftover temporary file with a dot name would also show
    // up.
    QStringList Entries() { return QDir(Dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }
};

} // namespace

TEST_F(DetailsFiles, ListShowsTheRecordsFiles) {
    ASSERT_EQ(Form->lvFiles->topLevelItemCount(), 1);
    EXPECT_EQ(Form->lvFiles->topLevelItem(0)->text(0), QStringLiteral("notes.txt"));
    // Column 2 holds the size in bytes, as stored on the server.
    EXPECT_EQ(Form->lvFiles->topLevelItem(0)->text(2), QString::number(ServerFile("notes.txt").size()));
}

TEST_F(DetailsFiles, SaveReplacesTheTargetWhole) {
    const QString target = Dir.filePath(QStringLiteral("notes.txt"));
    // The old text is longer than the attachment, so a save that overwrote without truncating
    // would leave its tail behind and fail the comparison.
    WriteFile(target, "an older, longer text that must not survive in part");
    ASSERT_TRUE(Form->SaveAttachment(QStringLiteral("notes.txt"), target));
    EXPECT_EQ(ReadFile(target), ServerFile("notes.txt"));
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("notes.txt")}) << "no temporary file is left";
    const auto last = Server->LastRequest();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->Req.Code, msgFile);
    EXPECT_EQ(last->Req.Id, DbRecord);
    EXPECT_EQ(last->Req.Flags, 0x2000u);
    EXPECT_EQ(last->Req.Text1, "{\"Name\":\"notes.txt\"}");
    EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(DetailsFiles, FailedSaveLeavesTheTargetUntouched) {
    const QString target = Dir.filePath(QStringLiteral("notes.txt"));
    WriteFile(target, "keep me");

    // Refused by the server: the reason comes back, nothing is written.
    Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgFile));
    QString error;
    EXPECT_FALSE(Form->SaveAttachment(QStringLiteral("notes.txt"), target, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadFile(target), QByteArray("keep me"));
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("notes.txt")});
    EXPECT_TRUE(Boxes.isEmpty());

    // The connection breaks mid-reply: the engine has said so; the target is still as it was.
    Server->AddFault(kvnfake::Fault::Cut().For(msgFile));
    error.clear();
    EXPECT_FALSE(Form->SaveAttachment(QStringLiteral("notes.txt"), target, &error));
    // After a cut the error text stays empty, and the single message box is the only report.
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(Boxes.size(), 1);
    EXPECT_EQ(ReadFile(target), QByteArray("keep me"));
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("notes.txt")});

    // A file that does not exist on the server creates nothing.
    const QString fresh = Dir.filePath(QStringLiteral("fresh.txt"));
    // The error text is not cleared here; only the return value and the absence of the file are
    // checked.
    EXPECT_FALSE(Form->SaveAttachment(QStringLiteral("missing.txt"), fresh, &error));
    EXPECT_FALSE(QFile::exists(fresh));
}

TEST_F(DetailsFiles, OpenWritesIntoThePrivateTemporaryFolder) {
    qputenv("TMPDIR", QFile::encodeName(Dir.path()));
    // The expected folder is KVN-<uid> directly under TMPDIR, which here is the scratch folder.
    const QString folder = Dir.path() + QStringLiteral("/KVN-%1/").arg(::getuid());
    const QString path = Form->DownloadToTemp(QStringLiteral("notes.txt"));
    EXPECT_EQ(path, folder + QStringLiteral("notes.txt"));
    EXPECT_EQ(ReadFile(path), ServerFile("notes.txt"));
    EXPECT_EQ(Mode(folder), 0700);
    EXPECT_EQ(Mode(path), 0600);
    // Opening it again replaces it, still private.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    EXPECT_EQ(Form->DownloadToTemp(QStringLiteral("notes.txt")), path);
    EXPECT_EQ(Mode(path), 0600);
}

TEST_F(DetailsFiles, ServerFileNamesStayInTheTemporaryFolder) {
    qputenv("TMPDIR", QFile::encodeName(Dir.path()));
    AddServerFile("../../escape.txt", "payload");
    const QString folder = Dir.path() + QStringLiteral("/KVN-%1/").arg(::getuid());
    // Locally only the last component of the server's name is kept: ../../escape.txt lands as
    // escape.txt inside the folder.
    EXPECT_EQ(Form->DownloadToTemp(QStringLiteral("../../escape.txt")), folder + QStringLiteral("escape.txt"));
    EXPECT_EQ(ReadFile(folder + QStringLiteral("escape.txt")), QByteArray("payload"));
    const auto last = Server->LastRequest();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->Req.Text1, "{\"Name\":\"../../escape.txt\"}") << "the server is asked for its own name";

    // A name that cannot name a file is refused before anything is asked.
    const size_t before = Server->RequestCount();
    // ".." has no usable last component, so the call returns an empty path, sends nothing and
    // shows one box.
    EXPECT_EQ(Form->DownloadToTemp(QStringLiteral("..")), QString());
    EXPECT_EQ(Server->RequestCount(), before);
    EXPECT_EQ(Boxes.size(), 1);
}

TEST_F(DetailsFiles, PlantedLinkStopsTheOpen) {
    qputenv("TMPDIR", QFile::encodeName(Dir.path()));
    const QString elsewhere = Dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // A symbolic link stands where the KVN-<uid> folder would be and points at another folder.
    ASSERT_TRUE(QFile::link(elsewhere, Dir.path() + QStringLiteral("/KVN-%1").arg(::getuid())));
    const size_t before = Server->RequestCount();
    // The open fails before any file request is sent, nothing is written through the link, and the
    // message names the link.
    EXPECT_EQ(Form->DownloadToTemp(QStringLiteral("notes.txt")), QString());
    EXPECT_EQ(Server->RequestCount(), before);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_TRUE(Boxes[0].Text.contains(QStringLiteral("symbolic link"))) << Boxes[0].Text.toStdString();
}

TEST_F(DetailsFiles, PreviewShowsTheFilesBeginning) {
    Form->chkFilePreview->setChecked(true);
    Form->lvFiles->setCurrentItem(FileRow(QStringLiteral("notes.txt")));
    EXPECT_EQ(Form->memPreviewFile->toPlainText().toUtf8(), ServerFile("notes.txt"));
    auto last = Server->LastRequest();
    ASSERT_TRUE(last.has_value());
    // The size sent, 1024, follows SizeToPreview counted in kilobytes; the case below with
    // SizeToPreview 0 sends 0.
    EXPECT_EQ(last->Req.Text1, "{\"Name\":\"notes.txt\",\"Size\":1024}");

    // Size 0 asks for the whole file; a failed download leaves the preview empty.
    SizeToPreview = 0;
    // Clearing the selection first lets the same row be selected again as a new selection, which
    // triggers another download.
    Form->lvFiles->clearSelection();
    Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgFile));
    Form->lvFiles->setCurrentItem(FileRow(QStringLiteral("notes.txt")));
    EXPECT_EQ(Form->memPreviewFile->toPlainText(), QString());
    last = Server->LastRequest();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->Req.Text1, "{\"Name\":\"notes.txt\",\"Size\":0}");
}

// A server that sends more than asked: the preview keeps at most SizeToPreview KB, never half a character; 0 keeps
// the whole reply.
TEST_F(DetailsFiles, PreviewKeepsNoMoreThanAsked) {
    struct Case {
        const char* what;
        int sizeKb;
        QString unit; // the reply is this text 3000 times
        int kept;     // units shown
    };
    // 1 KB is 1024 bytes. That holds 1024 one-byte x, 512 two-byte characters, or 341 three-byte
    // ones (the 1024th byte falls inside the 342nd, which is dropped), or 256 four-byte ones that
    // end exactly on the limit. 64 KB is more than the 3000-byte reply, and 0 keeps all 9000 bytes
    // of the three-byte case.
    const Case cases[] = {
        {"ascii", 1, QStringLiteral("x"), 1024},
        {"two-byte characters", 1, QStringLiteral("\u00E9"), 512},
        {"three-byte characters, cut inside one", 1, QStringLiteral("\u20AC"), 341},
        {"four-byte characters, cut between two", 1, QString::fromUcs4(U"\U0001F511", 1), 256},
        {"a cut past the reply", 64, QStringLiteral("x"), 3000},
        {"0 keeps the whole reply", 0, QStringLiteral("\u20AC"), 3000},
    };
    Form->chkFilePreview->setChecked(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SizeToPreview = c.sizeKb;
        Form->lvFiles->clearSelection();
        // The fault replaces the next file reply with the unit repeated 3000 times, encoded as
        // UTF-8.
        Server->AddFault(kvnfake::Fault::Payload(c.unit.repeated(3000).toStdString()).For(msgFile));
        Form->lvFiles->setCurrentItem(FileRow(QStringLiteral("notes.txt")));
        EXPECT_EQ(Form->memPreviewFile->toPlainText(), c.unit.repeated(c.kept));
    }
}

TEST_F(DetailsFiles, ExcludedFilesAreNotPreviewed) {
    // SETUP.EXE matches the exe entry of ExcludeExts despite its upper case, while README has no
    // extension and is previewed.
    AddServerFile("SETUP.EXE", "MZ");
    AddServerFile("README", "plain text");
    Form->chkFilePreview->setChecked(true);
    size_t before = Server->RequestCount();
    Form->lvFiles->setCurrentItem(FileRow(QStringLiteral("SETUP.EXE")));
    EXPECT_EQ(FileRequests(before), 0u);
    // The file is excluded only from the preview: it can still be opened.
    EXPECT_TRUE(Form->btnOpenFile->isEnabled());
    before = Server->RequestCount();
    Form->lvFiles->setCurrentItem(FileRow(QStringLiteral("README")));
    EXPECT_EQ(FileRequests(before), 1u);
    EXPECT_EQ(Form->memPreviewFile->toPlainText(), QStringLiteral("plain text"));
    // With the box off nothing is fetched.
    Form->chkFilePreview->setChecked(false);
    Form->lvFiles->clearSelection();
    before = Server->RequestCount();
    Form->lvFiles->setCurrentItem(FileRow(QStringLiteral("notes.txt")));
    EXPECT_EQ(FileRequests(before), 0u);
}

TEST_F(DetailsFiles, PasswordStrengthFromTheRating) {
    // Both hooks are set only for this test; TearDown sets them back to null.
    TFormMain::PassStrengthRate = GetPassStrength;
    TFormMain::PassStrengthName = TPassStrengthValueHelper::ToStr;
    Show(22);
    const QString password = Form->edtPassword->text();
    ASSERT_FALSE(password.isEmpty());
    // The tooltip must be the name of the rating that the same function gives for the shown
    // password.
    EXPECT_EQ(Form->imgPassword->toolTip(), TPassStrengthValueHelper::ToStr(GetPassStrength(password).Strength));
    EXPECT_NE(Form->imgPassword->property("ImageIndex").toInt(), -1);
}

TEST_F(DetailsFiles, OpenHandsTheDownloadedFileToTheDesktop) {
    // A stub xdg-open first on PATH records the argument it was given.
    const QString bin = Dir.filePath(QStringLiteral("bin"));
    // The stub writes its argument count and first argument to a .tmp file and then renames it to
    // this path, so the polling below never reads a half-written record.
    const QString record = Dir.filePath(QStringLiteral("opened.txt"));
    QDir().mkpath(bin);
    // The opener runs detached: its record appears whole, renamed into place.
    WriteFile(bin + QStringLiteral("/xdg-open"), ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + record +
                                                  ".tmp' && /bin/mv '" + record + ".tmp' '" + record + "'\n")
                                                     .toUtf8());
    QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    // The stub's folder goes first on PATH so it is found before any real opener. PATH is restored
    // right after the click, because the opener is started from inside it.
    qputenv("PATH", QFile::encodeName(bin) + ":" + oldPath);
    qputenv("TMPDIR", QFile::encodeName(Dir.path()));
    QTreeWidgetItem* row = FileRow(QStringLiteral("notes.txt"));
    ASSERT_NE(row, nullptr);
    Form->lvFiles->setCurrentItem(row);
    row->setSelected(true);
    Form->btnOpenFileClick();
    qputenv("PATH", oldPath);
    // Waits up to 500 rounds of 10 ms, about five seconds, for the detached opener to finish.
    for (int i = 0; i < 500 && !QFile::exists(record); ++i)
        ProcessEvents(10);
    const QString expected = Dir.path() + QStringLiteral("/KVN-%1/notes.txt").arg(::getuid());
    // The opener gets one argument, the copy inside KVN-<uid>, and that copy holds the server's
    // bytes.
    EXPECT_EQ(ReadFile(record), "1\n" + expected.toUtf8() + "\n") << "one argument: the private copy";
    EXPECT_EQ(ReadFile(expected), ServerFile("notes.txt"));

    // Without an opener on PATH the user is told which program is missing.
    EXPECT_TRUE(Boxes.isEmpty());
    // A PATH holding only a folder that does not exist leaves no program to start.
    qputenv("PATH", QFile::encodeName(Dir.filePath(QStringLiteral("nothing-here"))));
    Form->btnOpenFileClick();
    qputenv("PATH", oldPath);
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Text, QStringLiteral("\"xdg-open\" could not be started: it is missing or may not be run."));
    EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
}
