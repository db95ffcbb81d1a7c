// The import and export dialog offscreen: the export's column map, the import's file loading, column map and preview
// through an injected import side, its settings, and the window's commands that open it.
#include "dialogs/uImport.h"

#include "app/uClient.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uHelpers.h"
#include "core/uTypes.h"
#include "model/uPrgTypes.h"
#include "platform/CmdLine.h"
#include "tests/PaintLog.h"
#include "tests/forms/FormTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using TChoices = QList<QPair<int, int>>; // field, entry chosen, in order

// One message box the hook caught: the text it showed and the flags it was asked with, such as
// MB_ICONINFORMATION.
struct TBox {
    QString Text;
    int Flags = 0;
};

using kvnform::ReadFile;
using kvnform::SettingsFile;
using kvnform::WriteFile;

QString Value(const char* AKey) {
    TMemIniFile ini(SettingsFile(), TIniEncoding::UTF8);
    return ini.ReadString(IniImport, QLatin1String(AKey), QStringLiteral("<none>"));
}

// The column numbers of the exchange file's header, two digits per field in the fixed order.
QString HeaderColumns(const TFormImport& ADialog) {
    // Builds the exchange header from the dialog's current options at a fixed time value and keeps
    // only its last space-separated part. That part is the field map, two digits per field, so the
    // result depends on nothing but the map.
    return ExchangeHeader(ADialog.SetOptions(), 46000.5).section(QLatin1Char(' '), -1);
}

// A stand-in import side. Exchange files here: a first line "KVNCSV", rows "name,login,password,...", passwords
// enciphered as "enc:" + the plain text + the time key; dates convert only as "2026-01-02".
struct TFakeSide {
    // Counts Run calls, so a test can see whether OK really reached the import.
    int Runs = 0;
    // Counts Detect calls, so a test can prove each loaded file is detected again.
    int Detects = 0;
    // A copy of the options the last Run received, for example its ParentId.
    TExchangeOptions LastRun;
    // What a run gives; OnRun, when set, runs inside it first.
    TImportOutcome Outcome{true, false, 0, {}};
    // When set, Run throws after OnRun and after counting, so the run counts as started but gives
    // no outcome.
    bool Throws = false;
    // Called inside Run before the outcome, while the dialog is still busy; it lets a test look at
    // the dialog and send progress mid-run.
    std::function<void(const TExchangeOptions&)> OnRun;

    // Detect and Run capture this, so the TFakeSide must live as long as any dialog given its
    // side. FFake is a member that init reassigns in place, which keeps its address for the
    // lambdas.
    TImportSide Side() {
        TImportSide s;
        // Reads the whole file as UTF-8 and splits it on '\n'. A file that cannot be opened
        // returns false and fills AError when one is given, which the dialog turns into a message
        // box.
        s.OpenFile = [](const QString& AFile, QStringList& ALines, QString* AError) {
            QFile f(AFile);
            if (!f.open(QIODevice::ReadOnly)) {
                if (AError) *AError = QStringLiteral("cannot read ") + AFile;
                return false;
            }
            const QString text = QString::fromUtf8(f.readAll());
            // An empty file gives no lines rather than one empty line: "" gives 0 lines,
            // "a,b,c\nd,e,f" gives 2. A trailing "\n" leaves one empty last line.
            ALines = text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
            return true;
        };
        s.Detect = [this](const QStringList& ALines, TExchangeOptions& AOptions, TImportDetected& ADetected) {
            ++Detects;
            if (!ALines.first().startsWith(QStringLiteral("KVNCSV"))) return true;
            ADetected.FileType = 1;
            ADetected.StartLine = 1;
            ADetected.Decrypt = true;
            ADetected.SystemDateTime = false;
            ADetected.TimeKey = QStringLiteral("K");
            for (int j = 0; j < ExchangeColumnCount; ++j)
                AOptions.Indexes[j] = static_cast<uint8_t>(j + 1);
            AOptions.DateFormat = QStringLiteral("yyyy-MM-dd");
            return true;
        };
        // Splits on the separator alone and ignores the qualifier, so quoted cells are not kept
        // together here.
        s.Split = [](const QString& ALine, QChar ASep, QChar) { return ALine.split(ASep); };
        // Upper-cases a cell only when it is read as a name. That is why the preview shows "N" for
        // "n", which proves names went through Decode.
        s.Decode = [](const QString& ACell, const TImportDetected&, bool AName) {
            return AName ? ACell.toUpper() : ACell;
        };
        // Always writes the same value but reports success only for the exact text "2026-01-02".
        // So the preview shows DateTimeToStr of that value for that cell and an error text for any
        // other non-empty date.
        s.ConvertDate = [](const QString& AText, const TFormatSettings&, TDateTime& AValue) {
            AValue = 46024.0;
            return AText == QStringLiteral("2026-01-02");
        };
        // A cell deciphers only with the "enc:" prefix and the time key as suffix. For
        // "enc:secretK" with key "K" it takes mid(4, 11 - 4 - 1 = 6), which is "secret".
        s.Decipher = [](const QString& ACell, const TImportDetected& AFile, QString& APlain) {
            if (!ACell.startsWith(QStringLiteral("enc:")) || !ACell.endsWith(AFile.TimeKey)) return false;
            APlain = ACell.mid(4, ACell.size() - 4 - AFile.TimeKey.size());
            return true;
        };
        // Counts and records first, then runs OnRun, then throws if asked. So Runs and LastRun are
        // set even for a run that breaks off.
        s.Run = [this](const TExchangeOptions& AOptions, const TImportChoice&) {
            ++Runs;
            LastRun = AOptions;
            if (OnRun) OnRun(AOptions);
            if (Throws) throw std::runtime_error("broken off");
            return Outcome;
        };
        return s;
    }
};

} // namespace

// Drives TFormImport offscreen with the fake import side or DefaultImportSide, and drives
// TFormMain for its commands. Message boxes and file choosers are answered through hooks instead
// of being shown.
class TestImport : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void exportColumnMap_data();
    void exportColumnMap();
    void exportCombosOfferTheWrittenRange();
    void importNameCannotBeUnmapped();
    void importOkNeedsAFileAndAName();
    void importSeparatorAndQualifierDiffer();
    void importEndsAfterARunThatCreated_data();
    void importEndsAfterARunThatCreated();
    void importShowsItsProgress();
    void genericFileKeepsTheUsersColumnMap();
    void previewShowsWhatIsStored();
    void secondFileDetectedAfresh();
    void fileButtons();
    void importAsksForTheFileOnce();
    void previewStartLine_data();
    void previewStartLine();
    void previewPasswordsAndDates();
    void settingsRoundTrip();
    void formatsWrittenOnlyWhenUnticked();
    void batchWritesNoSettings();
    void commandsNeedAFolder();

private:
    // A temporary settings folder for one test. It holds the settings file and every data file
    // Data writes, and cleanup drops it.
    std::unique_ptr<kvnform::TSettingsDir> FDir;
    // Every message box shown during one test, in the order shown.
    QList<TBox> FBoxes;
    // The message box hook that was in place before init, put back by cleanup.
    TMsgBoxHook FOldHook;
    // Reset in init so counts, outcome and callbacks never carry over between tests.
    TFakeSide FFake;

    // Writes AText into a file named AName in the test's folder and returns its full path, which
    // is ready for LoadCSVFile.
    QString Data(const QString& AName, const QByteArray& AText) {
        const QString name = FDir->path() + QLatin1Char('/') + AName;
        WriteFile(name, AText);
        return name;
    }
};

// Each test starts from an empty settings folder, a command line holding only the program name, no
// caught boxes and a fresh fake side.
void TestImport::init() {
    FDir = std::make_unique<kvnform::TSettingsDir>();
    QVERIFY(FDir->Ready());
    SetCommandLine(QStringList{QStringLiteral("KVNClient")});
    FBoxes.clear();
    FFake = TFakeSide();
    // Every box is recorded and answered with IDOK at once, so no test waits on a modal box.
    FOldHook = SetMsgBoxHook([this](const QString& AText, const QString&, int AFlags) {
        FBoxes.append({AText, AFlags});
        return IDOK;
    });
}

// The hook is put back before the folder goes, so later tests see no boxes recorded into this
// one's list.
void TestImport::cleanup() {
    SetMsgBoxHook(FOldHook);
    FDir.reset();
}

// --- export: the column map keeps the written positions 1..n ---

void TestImport::exportColumnMap_data() {
    // Each row applies field and entry pairs in order and gives the header's column digits
    // afterwards, in field order, 19 fields of two digits each.
    QTest::addColumn<TChoices>("choices");
    QTest::addColumn<QString>("columns"); // the header's column numbers afterwards
    // Login to Empty: Name stays at 01, Login becomes 00, and every field after it moves up one,
    // from 02 to 18.
    QTest::newRow("Login not written: later fields move forward")
        << TChoices{{ecLogin, 0}} << QStringLiteral("01000203040506070809101112131415161718");
    // Login returns at 5: fields that were at 5 or later move back one, so the fifth field goes
    // from 05 to 06 and the last reaches 19.
    QTest::newRow("Login back at 5: positions 5 onward move back")
        << TChoices{{ecLogin, 0}, {ecLogin, 5}} << QStringLiteral("01050203040607080910111213141516171819");
    // Name takes column 3 and the field that held 3 (Password) gets Name's old 1, while Login
    // stays at 2.
    QTest::newRow("Name at 3 swaps with Password")
        << TChoices{{ecName, 3}} << QStringLiteral("03020104050607080910111213141516171819");
    // Name and then Files (the last field) go to Empty, which leaves 17 columns. Name back at 18
    // goes after them and Files stays 00.
    QTest::newRow("two fields dropped, one taken back last")
        << TChoices{{ecName, 0}, {ecFiles, 0}, {ecName, 18}}
        << QStringLiteral("18010203040506070809101112131415161700");
}

// Sets the combo and then calls cmbNameChange with that combo as sender, as a user change would.
// Afterwards each combo's index must match Indexes, so the dialog redraws combos it moved itself.
void TestImport::exportColumnMap() {
    QFETCH(TChoices, choices);
    QFETCH(QString, columns);
    // true opens the dialog for export. The 5 is the parent id the run receives, as
    // importOkNeedsAFileAndAName shows.
    TFormImport dialog(nullptr, true, QString(), 5, FFake.Side());
    for (const auto& [field, entry] : choices) {
        dialog.Combos[field]->setCurrentIndex(entry);
        dialog.cmbNameChange(dialog.Combos[field]);
    }
    QCOMPARE(HeaderColumns(dialog), columns);
    QVERIFY(dialog.SetOptions().IndexesValid());
    for (int j = 0; j < ExchangeColumnCount; ++j)
        QCOMPARE(dialog.Combos[j]->currentIndex(), int(dialog.Indexes[j]));
}

// The offered positions follow the number of written fields. With all 19 written, each combo has
// Empty plus 1..19.
void TestImport::exportCombosOfferTheWrittenRange() {
    TFormImport dialog(nullptr, true, QString(), 5, FFake.Side());
    for (QComboBox* combo : dialog.Combos)
        QCOMPARE(combo->count(), 20); // Empty and Column 1..19
    QCOMPARE(dialog.Combos[ecName]->itemText(0), QStringLiteral("Empty"));
    QCOMPARE(dialog.Combos[ecName]->itemText(19), QStringLiteral("Column 19"));
    dialog.Combos[ecLogin]->setCurrentIndex(0);
    dialog.cmbNameChange(dialog.Combos[ecLogin]);
    // 18 written: a written field offers 1..18, the unwritten one 1..19.
    QCOMPARE(dialog.Combos[ecName]->count(), 19);
    QCOMPARE(dialog.Combos[ecLogin]->count(), 20);
    QCOMPARE(dialog.GetNColumns(), 18);
}

// --- import: file, column map, OK ---

void TestImport::importNameCannotBeUnmapped() {
    // Import combos list Empty and columns 1..30 whatever the file holds. Name starts on Empty for
    // a generic file and, once mapped, cannot be set back to Empty.
    TFormImport dialog(nullptr, false, QString(), 5, FFake.Side());
    QCOMPARE(dialog.Combos[ecName]->currentIndex(), 0);
    QCOMPARE(dialog.Combos[ecName]->count(), 31); // Empty and Column 1..30
    QVERIFY(dialog.LoadCSVFile(Data(QStringLiteral("plain.csv"), "a,b,c\nd,e,f")));
    QCOMPARE(dialog.Indexes[ecName], uint8_t(0)); // a generic file starts with Name on Empty
    dialog.Combos[ecName]->setCurrentIndex(2);
    dialog.cmbNameChange(dialog.Combos[ecName]);
    QCOMPARE(dialog.Indexes[ecName], uint8_t(2));
    dialog.Combos[ecName]->setCurrentIndex(0);
    dialog.cmbNameChange(dialog.Combos[ecName]);
    // Choosing Empty for Name is undone, and both the combo and Indexes keep column 2.
    QCOMPARE(dialog.Combos[ecName]->currentIndex(), 2);
    QCOMPARE(dialog.Indexes[ecName], uint8_t(2));
    // Other fields can be unmapped.
    dialog.Combos[ecLogin]->setCurrentIndex(0);
    dialog.cmbNameChange(dialog.Combos[ecLogin]);
    QCOMPARE(dialog.Indexes[ecLogin], uint8_t(0));
}

// OK turns on only after a file with at least one line loads. An empty file leaves it off, and a
// missing file leaves it off and shows one box.
void TestImport::importOkNeedsAFileAndAName() {
    TFormImport dialog(nullptr, false, QString(), 5, FFake.Side());
    QVERIFY(!dialog.btnOK->isEnabled());
    QVERIFY(dialog.LoadCSVFile(Data(QStringLiteral("empty.csv"), "")));
    QVERIFY(!dialog.btnOK->isEnabled());
    QVERIFY(!dialog.LoadCSVFile(FDir->path() + QStringLiteral("/missing.csv")));
    QVERIFY(!dialog.btnOK->isEnabled());
    QCOMPARE(FBoxes.size(), 1);
    QVERIFY(dialog.LoadCSVFile(Data(QStringLiteral("plain.csv"), "a,b,c")));
    QVERIFY(dialog.btnOK->isEnabled());
    // Without a Name column nothing is imported.
    dialog.btnOKClick();
    QCOMPARE(FFake.Runs, 0);
    QCOMPARE(FBoxes.size(), 2);
    QCOMPARE(FBoxes.last().Text, QStringLiteral("Please choose the column that holds the names!"));
    dialog.Combos[ecName]->setCurrentIndex(1);
    dialog.cmbNameChange(dialog.Combos[ecName]);
    dialog.btnOKClick();
    QCOMPARE(FFake.Runs, 1);
    QCOMPARE(FFake.LastRun.ParentId, TRecId(5));
    // A successful run passes the constructor's parent id and closes the dialog as accepted.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

// Both checks run before the import, so Run is never called; the message text tells which rule
// failed.
void TestImport::importSeparatorAndQualifierDiffer() {
    TFormImport dialog(nullptr, false, QString(), 5, FFake.Side());
    QVERIFY(dialog.LoadCSVFile(Data(QStringLiteral("plain.csv"), "a,b,c")));
    dialog.Combos[ecName]->setCurrentIndex(1);
    dialog.cmbNameChange(dialog.Combos[ecName]);
    // Entry 0 of the qualifier list is "," here, the same as the separator.
    dialog.cmbQualifier->setCurrentIndex(0); // "," as both
    dialog.btnOKClick();
    QCOMPARE(FFake.Runs, 0);
    QVERIFY(FBoxes.last().Text.contains(QStringLiteral("same symbol")));
    // A two-character qualifier is refused even though it differs from the separator.
    dialog.cmbQualifier->setEditText(QStringLiteral("''"));
    dialog.btnOKClick();
    QCOMPARE(FFake.Runs, 0);
    QVERIFY(FBoxes.last().Text.contains(QStringLiteral("one character")));
}

// The dialog closes (ends) when the run created at least one record or threw. It stays open when
// the file was refused or every line failed, so the user can change settings and try again.
void TestImport::importEndsAfterARunThatCreated_data() {
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("created");
    QTest::addColumn<QStringList>("problems");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<bool>("ends");
    QTest::newRow("complete") << true << false << 3 << QStringList() << false << true;
    QTest::newRow("created, with a note")
        << false << false << 3 << QStringList{QStringLiteral("Line 4: a note")} << false << true;
    QTest::newRow("created, with lines that failed")
        << false << false << 1 << QStringList{QStringLiteral("Line 2 failed"), QStringLiteral("Line 3 failed")} << false
        << true;
    QTest::newRow("refused: the file cannot be read")
        << false << true << 0 << QStringList{QStringLiteral("Can't open the selected file!")} << false << false;
    QTest::newRow("nothing created: every line failed")
        << false << false << 0 << QStringList{QStringLiteral("Line 1 failed")} << false << false;
    QTest::newRow("the run broke off") << false << false << 0 << QStringList() << true << true;
}

// The problems go into one box joined by newlines, shown before the dialog finishes. The progress
// panel is hidden again after every outcome.
void TestImport::importEndsAfterARunThatCreated() {
    QFETCH(bool, success);
    QFETCH(bool, refused);
    QFETCH(int, created);
    QFETCH(QStringList, problems);
    QFETCH(bool, throws);
    QFETCH(bool, ends);
    FFake.Outcome = TImportOutcome{success, refused, created, problems};
    FFake.Throws = throws;
    TFormImport dialog(nullptr, false, QString(), 5, FFake.Side());
    dialog.show();
    QVERIFY(dialog.LoadCSVFile(Data(QStringLiteral("x.csv"), "KVNCSV\nn,l,p")));
    // The report comes first, in one box.
    int boxesBeforeEnd = -1;
    // Records the box count at the moment the dialog finishes. Equal to the final count, it proves
    // no box came after the end.
    connect(&dialog, &QDialog::finished, this, [&] { boxesBeforeEnd = int(FBoxes.size()); });
    dialog.btnOK->click();
    QCOMPARE(FFake.Runs, 1);
    // One box when there are problems or the run threw, none for a clean complete run.
    QCOMPARE(FBoxes.size(), problems.isEmpty() && !throws ? 0 : 1);
    if (!problems.isEmpty()) QCOMPARE(FBoxes.first().Text, problems.join(QLatin1Char('\n')));
    QCOMPARE(dialog.isVisible(), !ends);
    QCOMPARE(dialog.result(), int(ends ? QDialog::Accepted : QDialog::Rejected));
    if (ends) QCOMPARE(boxesBeforeEnd, int(FBoxes.size()));
    QVERIFY(!dialog.pnlImport->isVisible());
    // A second OK runs again only when nothing was created.
    QCOMPARE(dialog.btnOK->isEnabled(), !ends);
    dialog.btnOK->click();
    dialog.btnOKClick();
    QCOMPARE(FFake.Runs, ends ? 1 : 3);
}

// OnRun is called synchronously inside the click, so whatever it sees is the state during the
// import. Without the event loop, the panel must already be shown, laid out and painted.
void TestImport::importShowsItsProgress() {
    TFormImport dialog(nullptr, false, QString(), 5, FFake.Side());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(dialog.LoadCSVFile(Data(QStringLiteral("x.csv"), "KVNCSV\nn,l,p")));
    // Collects the texts lblImport paints, in order.
    TPaintLog paints(dialog.lblImport);
    QRect panel;
    FFake.OnRun = [&](const TExchangeOptions& AOptions) {
        // Shown, laid out inside the dialog and painted before the first line, without the event loop.
        QVERIFY(dialog.pnlImport->isVisible());
        panel = QRect(dialog.pnlImport->mapTo(&dialog, QPoint(0, 0)), dialog.pnlImport->size());
        QVERIFY(AOptions.OnProgress);
        AOptions.OnProgress(QStringLiteral("Imported: 11 / 30 Records"));
        AOptions.OnProgress(QStringLiteral("Imported: 22 / 30 Records"));
    };
    dialog.btnOK->click();
    QVERIFY(!panel.isEmpty());
    QVERIFY(dialog.rect().contains(panel));
    // "Preparing" is painted before the first record and each progress text is painted at once, so
    // neither is merged away by later updates.
    QCOMPARE(paints.Painted, (QStringList{QStringLiteral("Preparing"), QStringLiteral("Imported: 11 / 30 Records"),
                                          QStringLiteral("Imported: 22 / 30 Records")}));
}

// Uses DefaultImportSide, so detection of generic and exchange files comes from the real code.
void TestImport::genericFileKeepsTheUsersColumnMap() {
    TFormImport dialog(nullptr, false, QString(), 5, DefaultImportSide());
    // The map a generic file starts with: each field at its own position, Name on Empty.
    TExchangeIndexes start{};
    for (int j = 0; j < ExchangeColumnCount; ++j)
        start[j] = uint8_t(j + 1);
    start[ecName] = 0;
    const auto shown = [&dialog] {
        TExchangeIndexes map{};
        for (int j = 0; j < ExchangeColumnCount; ++j)
            map[j] = uint8_t(dialog.Combos[j]->currentIndex());
        return map;
    };
    // A generic file: every field at its position, Name on Empty.
    QVERIFY(dialog.LoadCSVFile(Data(QStringLiteral("a.csv"), "a,b,c\n")));
    QCOMPARE(dialog.Indexes, start);
    QCOMPARE(shown(), start);
    // The user's choices stay for the next generic file.
    dialog.Combos[ecName]->setCurrentIndex(3);
    dialog.cmbNameChange(dialog.Combos[ecName]);
    dialog.Combos[ecLogin]->setCurrentIndex(0);
    dialog.cmbNameChange(dialog.Combos[ecLogin]);
    TExchangeIndexes chosen = start;
    chosen[ecName] = 3;
    chosen[ecLogin] = 0;
    // The user's map survives loading a second generic file.
    QVERIFY(dialog.LoadCSVFile(Data(QStringLiteral("b.csv"), "d,e,f\n")));
    QCOMPARE(dialog.Indexes, chosen);
    QCOMPARE(shown(), chosen);
    // An exchange file brings its own map; a generic file after it does not read its columns by that map.
    QVERIFY(dialog.LoadCSVFile(Data(QStringLiteral("c.csv"), "KVNCSV: \"d\" \"t\" \"-\" \"yyyy-MM-dd\" \":\" "
                                                             "\"hh:mm:ss\" 00000402 00000006 0201\nLogin,Name\n")));
    QCOMPARE(dialog.Indexes[ecName], uint8_t(2));
    QCOMPARE(dialog.Indexes[ecPassword], uint8_t(0));
    // The next generic file goes back to the start map, not the exchange file's, because reading
    // plain columns by that map would misplace them.
    QVERIFY(dialog.LoadCSVFile(Data(QStringLiteral("d.csv"), "g,h,i\n")));
    QCOMPARE(dialog.Indexes, start);
    QCOMPARE(shown(), start);
}

// Each case writes the file type the open dialog would offer, builds a fresh dialog that reads it,
// loads the text and compares the first preview row's Name and Login.
void TestImport::previewShowsWhatIsStored() {
    struct TCase {
        const char* Name;
        QByteArray Text;
        int Filter; // the open dialog's filter: 2 for Password Safe
        bool Trim;
        QString Name0, Login0;
    };
    const TCase cases[] = {
        {"generic CSV: the old notation is text", "Pa#44word, lo#44gin \n", 0, false, QStringLiteral("Pa#44word"),
         QStringLiteral(" lo#44gin ")},
        {"generic CSV, trimmed", "Pa#44word, lo#44gin \n", 0, true, QStringLiteral("Pa#44word"),
         QStringLiteral("lo#44gin")},
        {"Password Safe", "Title\tUser\nPa#44word\tlo#44gin\n", 2, false, QStringLiteral("Pa#44word"),
         QStringLiteral("lo#44gin")},
        {"exchange file of the old notation",
         "KVNCSV: \"d\" \"t\" \"-\" \"yyyy-MM-dd\" \":\" \"hh:mm:ss\" 00000402 00000002 0102\nName,Login\n"
         "Pa#44word#92x,lo#44gin\n",
         0, false, QStringLiteral("Pa,word\\x"), QStringLiteral("lo,gin")},
        {"exchange file of the new notation",
         "KVNCSV: \"d\" \"t\" \"-\" \"yyyy-MM-dd\" \":\" \"hh:mm:ss\" 00000402 00000006 0102\nName,Login\n"
         "Pa#44word$%^#92x,a$%^#13b\n",
         0, false, QStringLiteral("Pa#44word\\x"), QStringLiteral("a\r\nb")},
    };
    for (const auto& c : cases) {
        // A fresh settings file per case, so one case's FileType never leaks into the next.
        WriteFile(SettingsFile(), "[Import]\nFileType=" + QByteArray::number(c.Filter) + "\n");
        TFormImport dialog(nullptr, false, QString(), 5, DefaultImportSide());
        QVERIFY2(dialog.LoadCSVFile(Data(QStringLiteral("p.csv"), c.Text)), c.Name);
        // Files whose detection leaves Name unmapped get Name on column 1, so the preview has
        // names to show.
        if (dialog.Indexes[ecName] == 0) {
            dialog.Combos[ecName]->setCurrentIndex(1);
            dialog.cmbNameChange(dialog.Combos[ecName]);
        }
        dialog.chkTrim->setChecked(c.Trim);
        dialog.FillPreview();
        // The first row read, whatever its line.
        const QString name = dialog.Preview[0][ecName], login = dialog.Preview[0][ecLogin];
        QVERIFY2(name == c.Name0, qPrintable(QString::fromUtf8(c.Name) + QStringLiteral(": ") + name));
        QVERIFY2(login == c.Login0, qPrintable(QString::fromUtf8(c.Name) + QStringLiteral(": ") + login));
    }
}

// Loading a second file must undo what the first file's detection set, not keep it.
void TestImport::secondFileDetectedAfresh() {
    TFormImport dialog(nullptr, false, QString(), 5, FFake.Side());
    QVERIFY(dialog.LoadCSVFile(Data(QStringLiteral("x.csv"), "KVNCSV\nn,l,p")));
    QCOMPARE(dialog.cmbFileType->currentIndex(), 1);
    QVERIFY(dialog.chkDecrypt->isChecked());
    QCOMPARE(dialog.edtStartLine->value(), 1);
    QCOMPARE(dialog.Indexes[ecName], uint8_t(1));
    QVERIFY(!dialog.chkSystemDateTime->isChecked());
    // Detect leaves a plain file untouched, so the values checked below are the dialog's own
    // resets before detection.
    QVERIFY(dialog.LoadCSVFile(Data(QStringLiteral("y.csv"), "a,b")));
    QCOMPARE(FFake.Detects, 2);
    QCOMPARE(dialog.cmbFileType->currentIndex(), 0);
    QVERIFY(!dialog.chkDecrypt->isChecked());
    QCOMPARE(dialog.edtStartLine->value(), 0);
    QCOMPARE(dialog.Indexes[ecName], uint8_t(0));
    QVERIFY(dialog.chkSystemDateTime->isChecked());
    // The content box shows the newly loaded file, not the earlier one.
    QCOMPARE(dialog.memContent->toPlainText(), QStringLiteral("a,b"));
}

// The hook answers any Save with chosen.csv and any Open with safe.txt and filter 1. It records
// each call before changing FilterIndex, so calls keeps what the dialog offered.
void TestImport::fileButtons() {
    const QString file = Data(QStringLiteral("safe.txt"), "a\tb");
    QList<TFileDialogCall> calls;
    // Saved so the test's hook is undone at the end.
    const TFileDialogHook old = SetFileDialogHook([&](TFileDialogCall& ACall) {
        calls.append(ACall);
        if (ACall.Kind == TFileDialogKind::Save) return QStringList{FDir->path() + QStringLiteral("/chosen.csv")};
        ACall.FilterIndex = 1; // Password Safe
        return QStringList{file};
    });
    {
        TFormImport dialog(nullptr, true, QString(), 5, FFake.Side());
        // For export the button asks where to save and puts the answer into the file box.
        dialog.btnFileClick();
        QCOMPARE(dialog.edtFile->text(), FDir->path() + QStringLiteral("/chosen.csv"));
    }
    {
        TImportSide side = FFake.Side();
        int detectedAs = -1;
        // Records the file type the dialog passes to Detect; filter 1 becomes type 2.
        side.Detect = [&](const QStringList&, TExchangeOptions&, TImportDetected& ADetected) {
            detectedAs = ADetected.FileType;
            return true;
        };
        TFormImport dialog(nullptr, false, QString(), 5, side);
        dialog.show();
        dialog.btnFileClick();
        QCOMPARE(detectedAs, 2);
        QCOMPARE(dialog.cmbFileType->currentIndex(), 2);
        // Type 2 shows the special delimiter box.
        QVERIFY(dialog.edtSpecialDelimiter->isVisible());
        QVERIFY(dialog.btnOK->isEnabled());
        QVERIFY(calls.last().Filter.contains(QStringLiteral("Password Safe Files (*.txt)")));
    }
    // The chosen type is saved when the dialog closes.
    QCOMPARE(Value("FileType"), QStringLiteral("2"));
    {
        TFormImport dialog(nullptr, false, QString(), 5, FFake.Side());
        dialog.btnFileClick();
        // The next dialog offers the saved type's filter first.
        QCOMPARE(calls.last().FilterIndex, 1); // the saved filter is offered first
    }
    SetFileDialogHook(old);
}

// The hook counts requests and answers with no file, as a cancelled chooser would.
void TestImport::importAsksForTheFileOnce() {
    int asked = 0;
    const TFileDialogHook old = SetFileDialogHook([&](TFileDialogCall&) {
        ++asked;
        return QStringList();
    });
    TFormImport dialog(nullptr, false, QString(), 5, FFake.Side());
    dialog.show();
    // Showing an import dialog starts a one-second timer that opens the file chooser.
    QVERIFY(dialog.tmrImportDlg->isActive());
    QCOMPARE(dialog.tmrImportDlg->interval(), 1000);
    // Asked exactly once, after the timer fired.
    QTRY_COMPARE_WITH_TIMEOUT(asked, 1, 3000);
    dialog.hide();
    dialog.show();
    // A second show does not start the timer again, so the chooser is not opened twice.
    QVERIFY(!dialog.tmrImportDlg->isActive());
    SetFileDialogHook(old);
    TFormImport exportDialog(nullptr, true, QString(), 5, FFake.Side());
    exportDialog.show();
    // An export dialog never starts the timer and shows file type 1.
    QVERIFY(!exportDialog.tmrImportDlg->isActive());
    QCOMPARE(exportDialog.cmbFileType->currentIndex(), 1);
}

// --- preview ---

void TestImport::previewStartLine_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("rows");
    QTest::newRow("0") << 0 << 11;
    QTest::newRow("16") << 16 << 1;
    QTest::newRow("17") << 17 << 0;
    QTest::newRow("32767") << 32767 << 0;
}

void TestImport::previewStartLine() {
    QFETCH(int, start);
    QFETCH(int, rows);
    QByteArray text;
    for (int i = 0; i < 30; ++i)
        text += "n" + QByteArray::number(i) + ",x\n";
    TFormImport dialog(nullptr, false, QString(), 5, FFake.Side());
    // trimmed drops the last newline, so there is no empty 31st line.
    QVERIFY(dialog.LoadCSVFile(Data(QStringLiteral("rows.csv"), text.trimmed())));
    dialog.Combos[ecName]->setCurrentIndex(1);
    dialog.cmbNameChange(dialog.Combos[ecName]);
    dialog.edtStartLine->setValue(start);
    dialog.FillPreview();
    int filled = 0;
    for (int r = 0; r < TFormImport::PreviewShown; ++r)
        if (!dialog.Preview[r][ecName].isEmpty()) ++filled;
    QCOMPARE(filled, rows);
    // The first filled row is the start line, upper-cased by the fake Decode: "N16" for start 16.
    if (rows > 0) QCOMPARE(dialog.Preview[0][ecName], QStringLiteral("N%1").arg(start));
    // The box takes digits only.
    dialog.edtStartLine->clear();
    // The x is refused, so "1x2" becomes 12.
    QTest::keyClicks(dialog.edtStartLine, QStringLiteral("1x2"));
    QCOMPARE(dialog.edtStartLine->value(), 12);
}

// The exchange line maps each field to its own column. Decrypt and the key "K" come from the fake
// detection, so the password cell deciphers.
void TestImport::previewPasswordsAndDates() {
    TFormImport dialog(nullptr, false, QString(), 5, FFake.Side());
    QVERIFY(dialog.LoadCSVFile(Data(QStringLiteral("x.csv"), "KVNCSV\nn,l,enc:secretK,u,c,1,2,3,s,p,f,a,i,h,"
                                                             "2026-01-02,bad date,,sec,files")));
    dialog.FillPreview();
    QCOMPARE(dialog.Preview[0][ecName], QStringLiteral("N"));
    QCOMPARE(dialog.Preview[0][ecPassword], QStringLiteral("secret"));
    QCOMPARE(dialog.Preview[0][ecCreated], DateTimeToStr(46024.0));
    // A date that fails to convert shows this text instead of the raw cell.
    QCOMPARE(dialog.Preview[0][ecEdited], QStringLiteral("Convertation error!"));
    // An empty date cell stays empty.
    QCOMPARE(dialog.Preview[0][ecExpires], QString());
    // The tree shows all PreviewShown rows even when the file holds fewer.
    QCOMPARE(dialog.tvPreview->RootNodeCount(), TFormImport::PreviewShown);
    dialog.chkDecrypt->setChecked(false);
    dialog.FillPreview();
    // With deciphering off the raw cell is shown.
    QCOMPARE(dialog.Preview[0][ecPassword], QStringLiteral("enc:secretK"));
}

// --- settings ---

void TestImport::settingsRoundTrip() {
    {
        // The changes are saved when the dialog is destroyed at the end of this block.
        TFormImport dialog(nullptr, true, QString(), 5, FFake.Side());
        // With no saved path the export file defaults to DataFile.csv in the user settings folder.
        QCOMPARE(dialog.edtFile->text(), PrgUSetPath + QStringLiteral("DataFile.csv"));
        dialog.chkEncrypt->setChecked(true);
        dialog.chkAddComments->setChecked(true);
        dialog.chkSystemDateTime->setChecked(false);
        // The click handler is called because setChecked alone does not run it, and it turns the
        // format boxes on.
        dialog.chkSystemDateTimeClick();
        dialog.edtDateFormat->setText(QStringLiteral("dd.MM.yyyy"));
        dialog.edtDateSep->setText(QStringLiteral("."));
        dialog.edtFile->setText(FDir->path() + QStringLiteral("/out/x.csv"));
        dialog.resize(700, 500);
    }
    QCOMPARE(Value("EncryptRecords"), QStringLiteral("1"));
    // Only the folder of the chosen file is saved, without its name.
    QCOMPARE(Value("Path"), FDir->path() + QStringLiteral("/out"));
    TFormImport dialog(nullptr, true, QString(), 5, FFake.Side());
    QVERIFY(dialog.chkEncrypt->isChecked());
    QVERIFY(dialog.chkAddComments->isChecked());
    QVERIFY(!dialog.chkSystemDateTime->isChecked());
    QVERIFY(dialog.edtDateFormat->isEnabled());
    QCOMPARE(dialog.edtDateFormat->text(), QStringLiteral("dd.MM.yyyy"));
    QCOMPARE(dialog.edtDateSep->text(), QStringLiteral("."));
    // The saved folder is joined with the default name, not x.csv.
    QCOMPARE(dialog.edtFile->text(), FDir->path() + QStringLiteral("/out/DataFile.csv"));
    QCOMPARE(dialog.size(), QSize(700, 500));
    // An emptied separator box falls back to the locale's.
    dialog.edtDateSep->clear();
    // A blank date separator falls back to FormatSettings.
    QCOMPARE(dialog.SetOptions().FFS().DateSeparator, FormatSettings.DateSeparator);
}

// While the system date and time are used, only that flag is written, so no format keys are left
// behind.
void TestImport::formatsWrittenOnlyWhenUnticked() {
    {
        TFormImport dialog(nullptr, true, QString(), 5, FFake.Side());
        QVERIFY(dialog.chkSystemDateTime->isChecked());
        QVERIFY(!dialog.edtTimeFormat->isEnabled());
    }
    QCOMPARE(Value("UseSystemDateTime"), QStringLiteral("1"));
    for (const char* key : {"TimeFormat", "DateFormat", "TimeSeparator", "DateSeparator"})
        QCOMPARE(Value(key), QStringLiteral("<none>"));
    {
        TFormImport dialog(nullptr, true, QString(), 5, FFake.Side());
        dialog.chkSystemDateTime->setChecked(false);
        dialog.chkSystemDateTimeClick();
        dialog.edtTimeFormat->setText(QStringLiteral("HH.mm"));
    }
    QCOMPARE(Value("UseSystemDateTime"), QStringLiteral("0"));
    QCOMPARE(Value("TimeFormat"), QStringLiteral("HH.mm"));
    // Once unticked all four formats are written, including a date format the user never typed,
    // taken from FormatSettings.
    QCOMPARE(Value("DateFormat"), FormatSettings.ShortDateFormat);
}

void TestImport::batchWritesNoSettings() {
    // A dialog given a file name (a batch export) reads the saved settings but never writes them.
    WriteFile(SettingsFile(), "[Import]\nUseSystemDateTime=0\nTimeFormat=hh\n");
    const QByteArray before = ReadFile(SettingsFile());
    {
        TFormImport dialog(nullptr, true, FDir->path() + QStringLiteral("/batch.csv"), 0, FFake.Side());
        QCOMPARE(dialog.edtFile->text(), FDir->path() + QStringLiteral("/batch.csv"));
        QCOMPARE(dialog.edtTimeFormat->text(), QStringLiteral("hh"));
        dialog.chkEncrypt->setChecked(true);
    }
    // Byte for byte the same, although a box was changed before the dialog closed.
    QCOMPARE(ReadFile(SettingsFile()), before);
}

// --- the window's commands ---

void TestImport::commandsNeedAFolder() {
    // With no folder selected, each command shows one information box and opens no dialog.
    TFormMain form;
    QVERIFY(!form.tvFolders->GetFirstSelected());
    form.actFileExportExecute(form.actFileExport);
    form.actFileImportExecute(form.actFileImport);
    QCOMPARE(FBoxes.size(), 2);
    QCOMPARE(FBoxes[0].Text, QStringLiteral("Please select a folder!"));
    // The two commands' texts are compared exactly, each as it stands.
    QCOMPARE(FBoxes[1].Text, QStringLiteral("Plese select a folder!"));
    QCOMPARE(FBoxes[0].Flags, MB_ICONINFORMATION);
    QCOMPARE(FBoxes[1].Flags, MB_ICONINFORMATION);
}

KVN_FORM_TEST(TestImport)
#include "test_uImport.moc"
