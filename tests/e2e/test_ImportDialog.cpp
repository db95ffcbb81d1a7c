// File > Import driven as a user drives it: the command opens the dialog on the folder selected, the chooser picks
// the file, OK runs the import on the server, and the window shows the result. The keep-alive timer is stopped while
// the dialog is open.
#include "E2eFixture.h"

#include "dialogs/uExchange.h"
#include "dialogs/uImport.h"
#include "dialogs/uImportRun.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

namespace {

using kvnfake::Json;

// Src (10) is exported; Dst (50) is empty and receives the import.
const char* const Tree = R"({
  "users": [{"login": "demo", "password": "demo", "domain": "DEMO", "sid": "S-1-5-21-700-1001",
             "groups": ["S-1-5-21-700-513"]}],
  "root": {"Na": "", "R": 1738281600, "D": 1738281600, "children": [
    {"I": 10, "Na": "Src", "F": 16, "R": 1738281600, "D": 1738281600, "children": [
      {"I": 11, "Na": "Mail", "Lo": "me", "Pa": "p,\"w\"\\ü€ #44", "Cm": "line one\r\nline two\r\nline three",
       "R": 1738281600, "D": 1738281600},
      {"I": 14, "Na": "Sub", "F": 16, "R": 1738281600, "D": 1738281600, "children": [
        {"I": 15, "Na": "Deep", "Pa": "deep pw", "R": 1738281600, "D": 1738281600}
      ]}
    ]},
    {"I": 50, "Na": "Dst", "F": 16, "R": 1738281600, "D": 1738281600}
  ]}
})";

const Json* FindId(const Json& ANode, uint32_t AId) {
    if (ANode.is_object()) {
        if (ANode.contains("I") && ANode["I"].is_number() && ANode["I"].get<uint32_t>() == AId) return &ANode;
        for (const auto& [key, value] : ANode.items())
            if (value.is_structured())
                if (const Json* found = FindId(value, AId)) return found;
    } else if (ANode.is_array()) {
        for (const auto& item : ANode)
            if (const Json* found = FindId(item, AId)) return found;
    }
    return nullptr;
}

class ImportDialog : public ServerTest {
protected:
    QTemporaryDir Dir;
    std::unique_ptr<TFormMain> Form;
    QString File;
    std::function<void(TFormImport&)> Answer;
    QStringList Chooser; // the answers the file chooser gives, in turn
    bool TimerInside = true;
    int Opened = 0;

    void SetUp() override {
        ServerTest::SetUp();
        std::string error;
        ASSERT_TRUE(Server->LoadFixtureText(Tree, &error)) << error;
        ASSERT_TRUE(Dir.isValid());
        Form = std::make_unique<TFormMain>();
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
            return Chooser.isEmpty() ? QStringList() : QStringList{Chooser.takeFirst()};
        });
    }
    void TearDown() override {
        SetFileDialogHook(nullptr);
        SetModalHook(nullptr);
        Form.reset();
        FormMain = nullptr;
        ServerTest::TearDown();
    }

    void SelectFolder(TRecId AId) {
        Form->FoldersUpdate(true, Form->tvFolders->GetFirst(), false);
        Form->tvFolders->ClearSelection();
        Form->tvFolders->SetSelected(Form->FindFolderNode(AId), true);
    }
    void Export(bool AEncrypt) {
        TExchangeOptions o = TExchangeOptions::Defaults(TFormatSettings::Invariant());
        o.File = File;
        o.ParentId = 10;
        o.Batch = true;
        o.Encrypt = AEncrypt;
        const TExportReport report = ExportRecords(o, *Form);
        ASSERT_TRUE(report.Complete()) << report.Problems.join(QLatin1Char('\n')).toStdString();
    }
    // Chooses the file and presses OK.
    void RunImport() {
        Form->actFileImport->setEnabled(true);
        Form->actFileImport->trigger();
    }
    uint32_t Child(uint32_t AId, const std::string& AName) const {
        const Json snap = Server->Snapshot();
        if (const Json* node = FindId(snap, AId); node && node->contains("children"))
            for (const auto& c : (*node)["children"])
                if (c.value("Na", "") == AName) return c["I"].get<uint32_t>();
        return 0;
    }
    std::string Field(uint32_t AId, const char* AKey) const {
        const Json snap = Server->Snapshot();
        const Json* node = FindId(snap, AId);
        return node ? node->value(AKey, std::string()) : std::string();
    }
};

std::string Lf(std::string AText) {
    for (size_t p; (p = AText.find("\r\n")) != std::string::npos;)
        AText.erase(p, 1);
    return AText;
}

class ImportDialogRoundTrip : public ImportDialog, public ::testing::WithParamInterface<bool> {};

TEST_P(ImportDialogRoundTrip, AnExportChosenAndConfirmedLandsUnderTheSelectedFolder) {
    Export(GetParam());
    SelectFolder(50);
    Form->Timer->stop();
    TRecId parent = 0;
    Answer = [&](TFormImport& ADialog) {
        parent = ADialog.ParentId;
        Chooser = {File};
        ADialog.btnFile->click();
        ADialog.btnOK->click();
    };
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
    EXPECT_EQ(Field(mail, "Pa"), Field(11, "Pa"));
    EXPECT_EQ(Field(mail, "Lo"), "me");
    EXPECT_EQ(Lf(Field(mail, "Cm")), Lf(Field(11, "Cm")));
    const uint32_t deep = Child(Child(src, "Sub"), "Deep");
    ASSERT_NE(deep, 0u);
    EXPECT_EQ(Field(deep, "Pa"), "deep pw");
    EXPECT_NE(Form->FindFolderNode(src), nullptr) << "the window is refreshed";
}

INSTANTIATE_TEST_SUITE_P(PlainAndEnciphered, ImportDialogRoundTrip, ::testing::Bool());

// A generic CSV file: nothing is mapped until the user picks the columns in the combos.
TEST_F(ImportDialog, GenericCsvWithColumnsPickedInTheCombos) {
    {
        QFile f(File);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("pw one,First,note one\npw two,Second,note two\n");
    }
    SelectFolder(50);
    Answer = [&](TFormImport& ADialog) {
        Chooser = {File};
        ADialog.btnFile->click();
        const auto pick = [](QComboBox* ACombo, int AColumn) {
            ACombo->setCurrentIndex(AColumn);
            emit ACombo->activated(AColumn);
        };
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

} // namespace
