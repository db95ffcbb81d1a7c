// File > Import driven as a user drives it: the command opens the dialog on the folder selected, the chooser picks
// the file, OK runs the import on the server, and the window shows the result. The keep-alive timer is stopped while
// the dialog is open.
#include "E2eFixture.h"

#include "dialogs/uExchange.h"
#include "dialogs/uImport.h"
#include "dialogs/uImportRun.h"
#include "tests/PaintLog.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

namespace {

using kvnfake::Json;

// Src (10) is exported; Dst (50) is empty and receives the import. Full (16) has every kind of field; Many (20)
// holds enough records for the progress to show.
const char* const Tree = R"({
  "users": [{"login": "demo", "password": "demo", "domain": "DEMO", "sid": "S-1-5-21-700-1001",
             "groups": ["S-1-5-21-700-513"]}],
  "root": {"Na": "", "R": 1738281600, "D": 1738281600, "children": [
    {"I": 10, "Na": "Src", "F": 16, "Cm": "folder note", "Lo": "flog", "R": 1738281600, "D": 1738281600,
     "children": [
      {"I": 11, "Na": "Mail", "Lo": "me", "Pa": "p,\"w\"\\ü€ #44", "Cm": "line one\r\nline two\r\nline three",
       "R": 1738281600, "D": 1738281600},
      {"I": 14, "Na": "Sub", "F": 16, "R": 1738281600, "D": 1738281600, "children": [
        {"I": 15, "Na": "Deep", "Pa": "deep pw", "R": 1738281600, "D": 1738281600}
      ]},
      {"I": 16, "Na": "Full, \"x\" \\ y", "Lo": "lo,\"q\"", "Pa": "pw;1", "Ur": "https://m.example/?a=1,b",
       "Cm": "c one\r\nc two", "C1": "c1 ,\"", "C2": "c2", "C3": "x\r\ny", "A": "add\r\nmore",
       "Ss": "10.0.0.1", "S0": "-p 2222", "SL": "admin", "SP": "sshpw", "Pr": "/bin/prog", "P0": "--x",
       "Fd": "/tmp", "FL": "fl", "Ic": 7, "F": 4128, "X": 1767225600, "R": 1738281600, "D": 1738332309,
       "acl": [{"S": "S-1-5-21-700-1001", "F": 1052656}, {"S": "S-1-5-32-544", "F": 528}],
       "history": ["old one", "old two"],
       "files": [{"name": "notes.txt", "text": "hello"}, {"name": "bin.dat", "base64": "AP+JUE5HDQoaCg0A"}]},
      {"I": 20, "Na": "Many", "F": 16, "R": 1738281600, "D": 1738281600, "children": [
        {"I": 21, "Na": "m01"}, {"I": 22, "Na": "m02"}, {"I": 23, "Na": "m03"}, {"I": 24, "Na": "m04"},
        {"I": 25, "Na": "m05"}, {"I": 26, "Na": "m06"}, {"I": 27, "Na": "m07"}, {"I": 28, "Na": "m08"},
        {"I": 29, "Na": "m09"}, {"I": 30, "Na": "m10"}, {"I": 31, "Na": "m11"}, {"I": 32, "Na": "m12"}
      ]}
    ]},
    {"I": 50, "Na": "Dst", "F": 16, "R": 1738281600, "D": 1738281600}
  ]}
})";

// Depth-first search for the object whose numeric "I" equals AId, trying the node itself before
// anything below it and array items in order. It returns a pointer into ANode, so the snapshot
// passed in must outlive the result. It returns nullptr when nothing matches. The root in Tree has
// no "I", so an AId of 0 finds nothing.
const Json* FindId(const Json& ANode, uint32_t AId) {
    if (ANode.is_object()) {
        // The is_number test comes first so that a non-numeric "I" is skipped and get<uint32_t> is
        // never asked to convert it.
        if (ANode.contains("I") && ANode["I"].is_number() && ANode["I"].get<uint32_t>() == AId) return &ANode;
        // Only objects and arrays are descended into, since scalar values cannot hold a record.
        for (const auto& [key, value] : ANode.items())
            if (value.is_structured())
                if (const Json* found = FindId(value, AId)) return found;
    } else if (ANode.is_array()) {
        for (const auto& item : ANode)
            if (const Json* found = FindId(item, AId)) return found;
    }
    return nullptr;
}

// Signs a main window in against the fake server loaded with Tree. Hooks answer the import dialog
// and the file chooser in place of a user, and record what each test checks afterwards.
class ImportDialog : public ServerTest {
protected:
    // Holds the data file and any files written beside it; it is removed with the fixture.
    QTemporaryDir Dir;
    std::unique_ptr<TFormMain> Form;
    QString File;
    // Runs inside the modal hook for each TFormImport shown; it drives the dialog while it is
    // open.
    std::function<void(TFormImport&)> Answer;
    QStringList Chooser; // the answers the file chooser gives, in turn
    // Captured for every modal dialog, not only the import one, so the last dialog shown decides
    // it.
    bool TimerInside = true;
    // Counts only TFormImport dialogs, so a test can check the command opened exactly one.
    int Opened = 0;

    void SetUp() override {
        ServerTest::SetUp();
        std::string error;
        // The fixture must be loaded before the window signs in, so the first folder refresh
        // already sees Src and Dst.
        ASSERT_TRUE(Server->LoadFixtureText(Tree, &error)) << error;
        ASSERT_TRUE(Dir.isValid());
        Form = std::make_unique<TFormMain>();
        // FormMain is the global the application code reads; it is pointed at this window and
        // cleared in TearDown.
        FormMain = Form.get();
        ASSERT_TRUE(SignIn(*Form));
        File = Dir.path() + QStringLiteral("/DataFile.csv");
        SetModalHook([this](QDialog& ADialog) {
            TimerInside = Form->Timer->isActive();
            if (auto* dialog = qobject_cast<TFormImport*>(&ADialog)) {
                ++Opened;
                if (Answer) Answer(*dialog);
            }
        });
        SetFileDialogHook([this](TFileDialogCall& ACall) {
            EXPECT_EQ(ACall.Kind, TFileDialogKind::Open);
            // Hands out one queued path per call, then an empty list once the queue is exhausted.
            return Chooser.isEmpty() ? QStringList() : QStringList{Chooser.takeFirst()};
        });
    }
    void TearDown() override {
        // The hooks are removed before the window is destroyed, because their lambdas reach Form
        // through this.
        SetFileDialogHook(nullptr);
        SetModalHook(nullptr);
        Form.reset();
        FormMain = nullptr;
        ServerTest::TearDown();
    }

    void SelectFolder(TRecId AId) {
        // Refreshes the folder tree from its first node so that folders created by earlier steps
        // can be found, then makes AId the only selected folder.
        Form->FoldersUpdate(true, Form->tvFolders->GetFirst(), false);
        Form->tvFolders->ClearSelection();
        Form->tvFolders->SetSelected(Form->FindFolderNode(AId), true);
    }
    void Export(bool AEncrypt) {
        // Exports folder 10 (Src) in batch mode with invariant formatting. AEncrypt is the only
        // setting that varies between runs.
        TExchangeOptions o = TExchangeOptions::Defaults(TFormatSettings::Invariant());
        o.File = File;
        o.ParentId = 10;
        o.Batch = true;
        o.Encrypt = AEncrypt;
        const TExportReport report = ExportRecords(o, *Form);
        // On failure the report's problems are printed one per line.
        ASSERT_TRUE(report.Complete()) << report.Problems.join(QLatin1Char('\n')).toStdString();
    }
    // Chooses the file and presses OK.
    void RunImport() {
        // A disabled QAction ignores trigger(), so the action is enabled first, whatever state the
        // window left it in.
        Form->actFileImport->setEnabled(true);
        Form->actFileImport->trigger();
    }
    // Reads a fresh snapshot and returns the id of the first direct child of AId named AName. It
    // returns 0 when the parent is absent, has no children or has no such child. Because it
    // returns 0, nested calls such as Child(Child(src, "Sub"), "Deep") fall through to 0 when any
    // level is missing.
    uint32_t Child(uint32_t AId, const std::string& AName) const {
        const Json snap = Server->Snapshot();
        if (const Json* node = FindId(snap, AId); node && node->contains("children"))
            for (const auto& c : (*node)["children"])
                if (c.value("Na", "") == AName) return c["I"].get<uint32_t>();
        return 0;
    }
    int CreatedInLog() const {
        int n = 0;
        // Counts successful, non-faulted requests with code msgRec and flags 0x1000, the same pair
        // the fault in the dialog round trip targets. The server's request log must be cleared
        // first for the count to cover one run.
        for (const auto& r : Server->Requests())
            if (r.Req.Code == msgRec && r.Req.Flags == 0x1000 && r.ReplyCode == msgOk && !r.Faulted) ++n;
        return n;
    }
    std::string Field(uint32_t AId, const char* AKey) const {
        const Json snap = Server->Snapshot();
        const Json* node = FindId(snap, AId);
        // Yields an empty string when the record or the key is missing.
        return node ? node->value(AKey, std::string()) : std::string();
    }
};

// Drops the CR of each CRLF so that multi-line fields compare equal whether or not line endings
// were converted. For example, "a\r\nb" becomes "a\nb".
std::string Lf(std::string AText) {
    for (size_t p; (p = AText.find("\r\n")) != std::string::npos;)
        AText.erase(p, 1);
    return AText;
}

// The bool parameter is passed to Export as AEncrypt.
class ImportDialogRoundTrip : public ImportDialog, public ::testing::WithParamInterface<bool> {};

TEST_P(ImportDialogRoundTrip, AnExportChosenAndConfirmedLandsUnderTheSelectedFolder) {
    Export(GetParam());
    SelectFolder(50);
    // The timer is stopped first, so the later isActive check can only pass if the import path
    // starts it again.
    Form->Timer->stop();
    TRecId parent = 0;
    Answer = [&](TFormImport& ADialog) {
        // ParentId shows which folder the dialog took from the selection. It should be 50, which
        // was selected just before.
        parent = ADialog.ParentId;
        Chooser = {File};
        ADialog.btnFile->click();
        ADialog.btnOK->click();
    };
    // Clearing the boxes first means that any message box counted below came from the import
    // itself.
    Boxes.clear();
    RunImport();
    EXPECT_EQ(Opened, 1);
    EXPECT_EQ(parent, 50u);
    EXPECT_FALSE(TimerInside);
    EXPECT_TRUE(Form->Timer->isActive()) << "started again after the dialog";
    EXPECT_TRUE(Boxes.empty()) << (Boxes.empty() ? std::string() : Boxes[0].Text.toStdString());

    const uint32_t src = Child(50, "Src");
    ASSERT_NE(src, 0u) << "the exported folder is rebuilt under the selected one";
    const uint32_t mail = Child(src, "Mail");
    ASSERT_NE(mail, 0u);
    // The password holds quotes, a backslash, a comma and non-ASCII characters, so equality with
    // record 11 shows the CSV quoting survived the round trip.
    EXPECT_EQ(Field(mail, "Pa"), Field(11, "Pa"));
    EXPECT_EQ(Field(mail, "Lo"), "me");
    EXPECT_EQ(Lf(Field(mail, "Cm")), Lf(Field(11, "Cm")));
    const uint32_t deep = Child(Child(src, "Sub"), "Deep");
    ASSERT_NE(deep, 0u);
    EXPECT_EQ(Field(deep, "Pa"), "deep pw");
    EXPECT_NE(Form->FindFolderNode(src), nullptr) << "the window is refreshed";
}

// Bool() instantiates the suite twice, once with false and once with true.
INSTANTIATE_TEST_SUITE_P(PlainAndEnciphered, ImportDialogRoundTrip, ::testing::Bool());

// A generic CSV file: nothing is mapped until the user picks the columns in the combos.
TEST_F(ImportDialog, GenericCsvWithColumnsPickedInTheCombos) {
    {
        QFile f(File);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // No header line, so every column must be mapped by hand.
        f.write("pw one,First,note one\npw two,Second,note two\n");
    }
    SelectFolder(50);
    Answer = [&](TFormImport& ADialog) {
        Chooser = {File};
        ADialog.btnFile->click();
        // setCurrentIndex does not emit activated, which Qt raises only for user interaction, so
        // the signal is emitted by hand as a user's pick would.
        const auto pick = [](QComboBox* ACombo, int AColumn) {
            ACombo->setCurrentIndex(AColumn);
            emit ACombo->activated(AColumn);
        };
        // Index 2 picks the second column ("First"), index 1 the first ("pw one") and index 3 the
        // third, matching the values checked below.
        pick(ADialog.Combos[ecName], 2);
        pick(ADialog.Combos[ecPassword], 1);
        pick(ADialog.Combos[ecComment], 3);
        ADialog.btnOK->click();
    };
    Boxes.clear();
    RunImport();
    EXPECT_EQ(Opened, 1);
    EXPECT_TRUE(Boxes.empty()) << (Boxes.empty() ? std::string() : Boxes[0].Text.toStdString());
    const uint32_t first = Child(50, "First");
    const uint32_t second = Child(50, "Second");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(Field(first, "Pa"), "pw one");
    EXPECT_EQ(Field(second, "Cm"), "note two");
}

// The whole way through the dialog: the tree exported with the dialog, imported into another folder with the dialog
// while the server refuses one row and a history file is missing. The progress is painted as the run goes, the
// report names what was not created, the dialog ends after it, and a second OK creates nothing.
TEST_F(ImportDialog, RoundTripThroughTheDialogEndsWithItsReport) {
    SelectFolder(10);
    Answer = [&](TFormImport& ADialog) {
        // A failed ASSERT here only returns from the lambda, so the dialog would close without OK
        // and the later checks would fail.
        ASSERT_TRUE(ADialog.IsExport);
        // The path is typed into the field, so the chooser hook, which expects an Open dialog, is
        // never called for this export.
        ADialog.edtFile->setText(File);
        ADialog.btnOK->click();
    };
    Boxes.clear();
    Form->actFileExport->setEnabled(true);
    Form->actFileExport->trigger();
    ASSERT_TRUE(Boxes.empty()) << Boxes[0].Text.toStdString();
    QStringList lines;
    {
        QFile f(File);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Src, Mail, Sub, Deep, Full, Many and m01 to m12 make the 18 rows.
    ASSERT_EQ(lines.size(), 20); // header, titles, 18 rows
    // A folder's records come before its folders.
    ASSERT_TRUE(lines[4].startsWith(QStringLiteral("\"Full"))) << lines.join(QLatin1Char('\n')).toStdString();
    // Counting from 0, the rows run Src, Mail, Full, then Sub at 4+1 and Deep at 6, so Src's
    // records precede its subfolder.
    ASSERT_TRUE(lines[6].startsWith(QStringLiteral("Deep,"))) << lines.join(QLatin1Char('\n')).toStdString();
    QString history;
    // The export writes history beside the CSV in a file whose name ends with _History; deleting
    // it makes the importer report a missing history.
    for (const QString& name : QDir(Dir.path()).entryList(QDir::Files))
        if (name.endsWith(QStringLiteral("_History"))) history = name;
    ASSERT_FALSE(history.isEmpty());
    ASSERT_TRUE(QFile::remove(Dir.path() + QLatin1Char('/') + history));

    // The fifth item created is Deep: Src, Mail, Full, Sub, Deep.
    Server->ClearRequests();
    // Nth(5) refuses only the fifth create, which is Deep, so the other 17 rows still go through.
    Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgRec).Sub(0x1000).Nth(5));
    SelectFolder(50);
    std::unique_ptr<TPaintLog> paints;
    QStringList painted;
    // -1 marks a count the lambda never reached.
    int createdByFirst = -1, createdAfterSecond = -1;
    bool visibleAfter = true;
    int result = -1;
    Answer = [&](TFormImport& ADialog) {
        Chooser = {File};
        ADialog.btnFile->click();
        // The paint log is attached after the file is chosen, so its first entry comes from the
        // run that OK starts.
        paints = std::make_unique<TPaintLog>(ADialog.lblImport);
        ADialog.btnOK->click();
        createdByFirst = CreatedInLog();
        visibleAfter = ADialog.isVisible();
        result = ADialog.result();
        // However OK is reached again, nothing more is created.
        ADialog.btnOK->click();
        // Calling the slot directly reaches OK even if the button has been disabled.
        ADialog.btnOKClick();
        createdAfterSecond = CreatedInLog();
        painted = paints->Painted;
        paints.reset();
    };
    Boxes.clear();
    RunImport();
    // 18 rows minus the refused Deep.
    EXPECT_EQ(createdByFirst, 17);
    EXPECT_EQ(createdAfterSecond, createdByFirst);
    EXPECT_FALSE(visibleAfter);
    EXPECT_EQ(result, int(QDialog::Accepted));
    EXPECT_EQ(painted.value(0), QStringLiteral("Preparing")) << painted.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(painted.contains(QStringLiteral("Imported: 11 / 20 Records")))
        << painted.join(QLatin1Char('|')).toStdString();

    ASSERT_EQ(Boxes.size(), 1);
    const QStringList reported = Boxes[0].Text.split(QLatin1Char('\n'));
    ASSERT_EQ(reported.size(), 2) << Boxes[0].Text.toStdString();
    EXPECT_EQ(reported[0], QStringLiteral("The history file of line 5 is missing; its name was kept as the history."));
    EXPECT_TRUE(reported[1].startsWith(QStringLiteral("Line 7 was not imported: the server did not create \"Deep\".")))
        << reported[1].toStdString();

    const uint32_t src = Child(50, "Src");
    ASSERT_NE(src, 0u);
    EXPECT_NE(Form->FindFolderNode(src), nullptr) << "the window is refreshed";
    EXPECT_EQ(Field(src, "Lo"), "flog");
    // Deep is absent, yet Sub and the rest of the tree were still created.
    EXPECT_EQ(Child(Child(src, "Sub"), "Deep"), 0u);
    const uint32_t full = Child(src, "Full, \"x\" \\ y");
    ASSERT_NE(full, 0u);
    for (const char* key : {"Lo", "Pa", "Ur", "C1", "C2", "Ss", "S0", "SL", "SP", "Pr", "P0", "Fd", "FL"})
        EXPECT_EQ(Field(full, key), Field(16, key)) << key;
    // These fields hold CRLFs, so they are compared after Lf.
    for (const char* key : {"Cm", "C3", "A"})
        EXPECT_EQ(Lf(Field(full, key)), Lf(Field(16, key))) << key;
    const Json snap = Server->Snapshot();
    const Json* copy = FindId(snap, full);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->value("Ic", 0), 7);
    EXPECT_EQ((*copy)["files"].size(), 2u);
    EXPECT_EQ((*copy)["acl"].size(), 2u);
    // Since the history file was gone, the record's history holds the removed file's name.
    EXPECT_EQ(Lf(copy->value("history", std::string())), history.section(QLatin1Char('\\'), -1).toStdString())
        << "the missing file's name was kept";
    // m12 is the last row, so the run continued past the refused one.
    EXPECT_NE(Child(Child(src, "Many"), "m12"), 0u);
}

// A run refused before anything was created leaves the dialog open for a correction.
TEST_F(ImportDialog, ARefusedRunKeepsTheDialogOpen) {
    {
        QFile f(File);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One row, with the name in the first column.
        f.write("First,pw\n");
    }
    SelectFolder(50);
    bool visible = false, offered = false;
    Answer = [&](TFormImport& ADialog) {
        Chooser = {File};
        ADialog.btnFile->click();
        ADialog.Combos[ecName]->setCurrentIndex(1);
        emit ADialog.Combos[ecName]->activated(1);
        // The file is removed after it has been chosen but before OK, so opening it fails inside
        // the run.
        QFile::remove(File); // the file is gone by the time OK is pressed
        ADialog.btnOK->click();
        visible = ADialog.isVisible();
        offered = ADialog.btnOK->isEnabled();
    };
    Boxes.clear();
    RunImport();
    EXPECT_TRUE(visible);
    EXPECT_TRUE(offered) << "OK is offered again";
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Text, QStringLiteral("Can't open the selected file!"));
    // Nothing was created, which is why the dialog stays open instead of ending with a report.
    EXPECT_EQ(CreatedInLog(), 0);
}

} // namespace
