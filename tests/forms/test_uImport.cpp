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

#include <memory>

namespace {

using TChoices = QList<QPair<int, int>>; // field, entry chosen, in order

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
    return ExchangeHeader(ADialog.SetOptions(), 46000.5).section(QLatin1Char(' '), -1);
}

// A stand-in import side. Exchange files here: a first line "KVNCSV", rows "name,login,password,...", passwords
// enciphered as "enc:" + the plain text + the time key; dates convert only as "2026-01-02".
struct TFakeSide {
    int Runs = 0;
    int Detects = 0;
    TExchangeOptions LastRun;

    TImportSide Side() {
        TImportSide s;
        s.OpenFile = [](const QString& AFile, QStringList& ALines, QString* AError) {
            QFile f(AFile);
            if (!f.open(QIODevice::ReadOnly)) {
                if (AError) *AError = QStringLiteral("cannot read ") + AFile;
                return false;
            }
            const QString text = QString::fromUtf8(f.readAll());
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
        s.Split = [](const QString& ALine, QChar ASep, QChar) { return ALine.split(ASep); };
        s.Decode = [](const QString& ACell, const TImportDetected&, bool AName) {
            return AName ? ACell.toUpper() : ACell;
        };
        s.ConvertDate = [](const QString& AText, const TFormatSettings&, TDateTime& AValue) {
            AValue = 46024.0;
            return AText == QStringLiteral("2026-01-02");
        };
        s.Decipher = [](const QString& ACell, const TImportDetected& AFile, QString& APlain) {
            if (!ACell.startsWith(QStringLiteral("enc:")) || !ACell.endsWith(AFile.TimeKey)) return false;
            APlain = ACell.mid(4, ACell.size() - 4 - AFile.TimeKey.size());
            return true;
        };
        s.Run = [this](const TExchangeOptions& AOptions, const TImportChoice&) {
            ++Runs;
            LastRun = AOptions;
            TImportOutcome o;
            o.Success = true;
            return o;
        };
        return s;
    }
};

} // namespace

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
    std::unique_ptr<kvnform::TSettingsDir> FDir;
    QList<TBox> FBoxes;
    TMsgBoxHook FOldHook;
    TFakeSide FFake;

    QString Data(const QString& AName, const QByteArray& AText) {
        const QString name = FDir->path() + QLatin1Char('/') + AName;
        WriteFile(name, AText);
        return name;
    }
};

void TestImport::init() {
    FDir = std::make_unique<kvnform::TSettingsDir>();
    QVERIFY(FDir->Ready());
    SetCommandLine(QStringList{QStringLiteral("KVNClient")});
    FBoxes.clear();
    FFake = TFakeSide();
    FOldHook = SetMsgBoxHook([this](const QString& AText, const QString&, int AFlags) {
        FBoxes.append({AText, AFlags});
        return IDOK;
    });
}

void TestImport::cleanup() {
    SetMsgBoxHook(FOldHook);
    FDir.reset();
}

// --- export: the column map keeps the written positions 1..n ---

void TestImport::exportColumnMap_data() {
    QTest::addColumn<TChoices>("choices");
    QTest::addColumn<QString>("columns"); // the header's column numbers afterwards
    QTest::newRow("Login not written: later fields move forward")
        << TChoices{{ecLogin, 0}} << QStringLiteral("01000203040506070809101112131415161718");
    QTest::newRow("Login back at 5: positions 5 onward move back")
        << TChoices{{ecLogin, 0}, {ecLogin, 5}} << QStringLiteral("01050203040607080910111213141516171819");
    QTest::newRow("Name at 3 swaps with Password")
        << TChoices{{ecName, 3}} << QStringLiteral("03020104050607080910111213141516171819");
    QTest::newRow("two fields dropped, one taken back last")
        << TChoices{{ecName, 0}, {ecFiles, 0}, {ecName, 18}}
        << QStringLiteral("18010203040506070809101112131415161700");
}

void TestImport::exportColumnMap() {
    QFETCH(TChoices, choices);
    QFETCH(QString, columns);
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
    QCOMPARE(dialog.Combos[ecName]->currentIndex(), 2);
    QCOMPARE(dialog.Indexes[ecName], uint8_t(2));
    // Other fields can be unmapped.
    dialog.Combos[ecLogin]->setCurrentIndex(0);
    dialog.cmbNameChange(dialog.Combos[ecLogin]);
    QCOMPARE(dialog.Indexes[ecLogin], uint8_t(0));
}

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
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestImport::importSeparatorAndQualifierDiffer() {
    TFormImport dialog(nullptr, false, QString(), 5, FFake.Side());
    QVERIFY(dialog.LoadCSVFile(Data(QStringLiteral("plain.csv"), "a,b,c")));
    dialog.Combos[ecName]->setCurrentIndex(1);
    dialog.cmbNameChange(dialog.Combos[ecName]);
    dialog.cmbQualifier->setCurrentIndex(0); // "," as both
    dialog.btnOKClick();
    QCOMPARE(FFake.Runs, 0);
    QVERIFY(FBoxes.last().Text.contains(QStringLiteral("same symbol")));
    dialog.cmbQualifier->setEditText(QStringLiteral("''"));
    dialog.btnOKClick();
    QCOMPARE(FFake.Runs, 0);
    QVERIFY(FBoxes.last().Text.contains(QStringLiteral("one character")));
}

void TestImport::secondFileDetectedAfresh() {
    TFormImport dialog(nullptr, false, QString(), 5, FFake.Side());
    QVERIFY(dialog.LoadCSVFile(Data(QStringLiteral("x.csv"), "KVNCSV\nn,l,p")));
    QCOMPARE(dialog.cmbFileType->currentIndex(), 1);
    QVERIFY(dialog.chkDecrypt->isChecked());
    QCOMPARE(dialog.edtStartLine->value(), 1);
    QCOMPARE(dialog.Indexes[ecName], uint8_t(1));
    QVERIFY(!dialog.chkSystemDateTime->isChecked());
    QVERIFY(dialog.LoadCSVFile(Data(QStringLiteral("y.csv"), "a,b")));
    QCOMPARE(FFake.Detects, 2);
    QCOMPARE(dialog.cmbFileType->currentIndex(), 0);
    QVERIFY(!dialog.chkDecrypt->isChecked());
    QCOMPARE(dialog.edtStartLine->value(), 0);
    QCOMPARE(dialog.Indexes[ecName], uint8_t(0));
    QVERIFY(dialog.chkSystemDateTime->isChecked());
    QCOMPARE(dialog.memContent->toPlainText(), QStringLiteral("a,b"));
}

void TestImport::fileButtons() {
    const QString file = Data(QStringLiteral("safe.txt"), "a\tb");
    QList<TFileDialogCall> calls;
    const TFileDialogHook old = SetFileDialogHook([&](TFileDialogCall& ACall) {
        calls.append(ACall);
        if (ACall.Kind == TFileDialogKind::Save) return QStringList{FDir->path() + QStringLiteral("/chosen.csv")};
        ACall.FilterIndex = 1; // Password Safe
        return QStringList{file};
    });
    {
        TFormImport dialog(nullptr, true, QString(), 5, FFake.Side());
        dialog.btnFileClick();
        QCOMPARE(dialog.edtFile->text(), FDir->path() + QStringLiteral("/chosen.csv"));
    }
    {
        TImportSide side = FFake.Side();
        int detectedAs = -1;
        side.Detect = [&](const QStringList&, TExchangeOptions&, TImportDetected& ADetected) {
            detectedAs = ADetected.FileType;
            return true;
        };
        TFormImport dialog(nullptr, false, QString(), 5, side);
        dialog.show();
        dialog.btnFileClick();
        QCOMPARE(detectedAs, 2);
        QCOMPARE(dialog.cmbFileType->currentIndex(), 2);
        QVERIFY(dialog.edtSpecialDelimiter->isVisible());
        QVERIFY(dialog.btnOK->isEnabled());
        QVERIFY(calls.last().Filter.contains(QStringLiteral("Password Safe Files (*.txt)")));
    }
    QCOMPARE(Value("FileType"), QStringLiteral("2"));
    {
        TFormImport dialog(nullptr, false, QString(), 5, FFake.Side());
        dialog.btnFileClick();
        QCOMPARE(calls.last().FilterIndex, 1); // the saved filter is offered first
    }
    SetFileDialogHook(old);
}

void TestImport::importAsksForTheFileOnce() {
    int asked = 0;
    const TFileDialogHook old = SetFileDialogHook([&](TFileDialogCall&) {
        ++asked;
        return QStringList();
    });
    TFormImport dialog(nullptr, false, QString(), 5, FFake.Side());
    dialog.show();
    QVERIFY(dialog.tmrImportDlg->isActive());
    QCOMPARE(dialog.tmrImportDlg->interval(), 1000);
    QTRY_COMPARE_WITH_TIMEOUT(asked, 1, 3000);
    dialog.hide();
    dialog.show();
    QVERIFY(!dialog.tmrImportDlg->isActive());
    SetFileDialogHook(old);
    TFormImport exportDialog(nullptr, true, QString(), 5, FFake.Side());
    exportDialog.show();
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
    QVERIFY(dialog.LoadCSVFile(Data(QStringLiteral("rows.csv"), text.trimmed())));
    dialog.Combos[ecName]->setCurrentIndex(1);
    dialog.cmbNameChange(dialog.Combos[ecName]);
    dialog.edtStartLine->setValue(start);
    dialog.FillPreview();
    int filled = 0;
    for (int r = 0; r < TFormImport::PreviewShown; ++r)
        if (!dialog.Preview[r][ecName].isEmpty()) ++filled;
    QCOMPARE(filled, rows);
    if (rows > 0) QCOMPARE(dialog.Preview[0][ecName], QStringLiteral("N%1").arg(start));
    // The box takes digits only.
    dialog.edtStartLine->clear();
    QTest::keyClicks(dialog.edtStartLine, QStringLiteral("1x2"));
    QCOMPARE(dialog.edtStartLine->value(), 12);
}

void TestImport::previewPasswordsAndDates() {
    TFormImport dialog(nullptr, false, QString(), 5, FFake.Side());
    QVERIFY(dialog.LoadCSVFile(Data(QStringLiteral("x.csv"), "KVNCSV\nn,l,enc:secretK,u,c,1,2,3,s,p,f,a,i,h,"
                                                             "2026-01-02,bad date,,sec,files")));
    dialog.FillPreview();
    QCOMPARE(dialog.Preview[0][ecName], QStringLiteral("N"));
    QCOMPARE(dialog.Preview[0][ecPassword], QStringLiteral("secret"));
    QCOMPARE(dialog.Preview[0][ecCreated], DateTimeToStr(46024.0));
    QCOMPARE(dialog.Preview[0][ecEdited], QStringLiteral("Convertation error!"));
    QCOMPARE(dialog.Preview[0][ecExpires], QString());
    QCOMPARE(dialog.tvPreview->RootNodeCount(), TFormImport::PreviewShown);
    dialog.chkDecrypt->setChecked(false);
    dialog.FillPreview();
    QCOMPARE(dialog.Preview[0][ecPassword], QStringLiteral("enc:secretK"));
}

// --- settings ---

void TestImport::settingsRoundTrip() {
    {
        TFormImport dialog(nullptr, true, QString(), 5, FFake.Side());
        QCOMPARE(dialog.edtFile->text(), PrgUSetPath + QStringLiteral("DataFile.csv"));
        dialog.chkEncrypt->setChecked(true);
        dialog.chkAddComments->setChecked(true);
        dialog.chkSystemDateTime->setChecked(false);
        dialog.chkSystemDateTimeClick();
        dialog.edtDateFormat->setText(QStringLiteral("dd.MM.yyyy"));
        dialog.edtDateSep->setText(QStringLiteral("."));
        dialog.edtFile->setText(FDir->path() + QStringLiteral("/out/x.csv"));
        dialog.resize(700, 500);
    }
    QCOMPARE(Value("EncryptRecords"), QStringLiteral("1"));
    QCOMPARE(Value("Path"), FDir->path() + QStringLiteral("/out"));
    TFormImport dialog(nullptr, true, QString(), 5, FFake.Side());
    QVERIFY(dialog.chkEncrypt->isChecked());
    QVERIFY(dialog.chkAddComments->isChecked());
    QVERIFY(!dialog.chkSystemDateTime->isChecked());
    QVERIFY(dialog.edtDateFormat->isEnabled());
    QCOMPARE(dialog.edtDateFormat->text(), QStringLiteral("dd.MM.yyyy"));
    QCOMPARE(dialog.edtDateSep->text(), QStringLiteral("."));
    QCOMPARE(dialog.edtFile->text(), FDir->path() + QStringLiteral("/out/DataFile.csv"));
    QCOMPARE(dialog.size(), QSize(700, 500));
    // An emptied separator box falls back to the locale's.
    dialog.edtDateSep->clear();
    QCOMPARE(dialog.SetOptions().FFS().DateSeparator, FormatSettings.DateSeparator);
}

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
    QCOMPARE(Value("DateFormat"), FormatSettings.ShortDateFormat);
}

void TestImport::batchWritesNoSettings() {
    WriteFile(SettingsFile(), "[Import]\nUseSystemDateTime=0\nTimeFormat=hh\n");
    const QByteArray before = ReadFile(SettingsFile());
    {
        TFormImport dialog(nullptr, true, FDir->path() + QStringLiteral("/batch.csv"), 0, FFake.Side());
        QCOMPARE(dialog.edtFile->text(), FDir->path() + QStringLiteral("/batch.csv"));
        QCOMPARE(dialog.edtTimeFormat->text(), QStringLiteral("hh"));
        dialog.chkEncrypt->setChecked(true);
    }
    QCOMPARE(ReadFile(SettingsFile()), before);
}

// --- the window's commands ---

void TestImport::commandsNeedAFolder() {
    TFormMain form;
    QVERIFY(!form.tvFolders->GetFirstSelected());
    form.actFileExportExecute(form.actFileExport);
    form.actFileImportExecute(form.actFileImport);
    QCOMPARE(FBoxes.size(), 2);
    QCOMPARE(FBoxes[0].Text, QStringLiteral("Please select a folder!"));
    QCOMPARE(FBoxes[1].Text, QStringLiteral("Plese select a folder!"));
    QCOMPARE(FBoxes[0].Flags, MB_ICONINFORMATION);
    QCOMPARE(FBoxes[1].Flags, MB_ICONINFORMATION);
}

KVN_FORM_TEST(TestImport)
#include "test_uImport.moc"
