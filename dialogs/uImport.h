#pragma once
// The import and export dialog: the file, its syntax and formats, which columns are written or read and where, a
// preview and the raw text of an import file; OK runs the export or the import.

#include "dialogs/uExchange.h"
#include "platform/VirtualTree.h"

#include <QDialog>

#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QWidget;

namespace Ui {
class TFormImport;
}

// What the detection of an import file found besides the options it fills.
struct TImportDetected {
    int FileType = 0; // 0 generic CSV, 1 exchange file, 2 Password Safe
    int StartLine = 0;
    bool Decrypt = false;
    bool RestoreTree = false;
    bool SystemDateTime = true; // false: the file gave its own formats
    QString SpecialDelimiter;
    int Version = 0; // the cell notation: 0 none (generic CSV, Password Safe), 1 "#13", 2 "$%^#"
    QString TimeKey; // the header's time text, the key of enciphered passwords
};

// What the dialog adds to the options for an import run.
struct TImportChoice {
    int FileType = 0;
    int StartLine = 0;
    bool Decrypt = false;
    bool Trim = false;
    bool RestoreTree = false;
    QString SpecialDelimiter;
};

struct TImportOutcome {
    bool Success = false;
    bool Refused = false; // nothing was tried: the file could not be read or no name column
    int Created = 0;      // items created on the server: the same file must not be imported again
    QStringList Problems;
};

// The import side the dialog calls: file reading, detection, the cell rules the preview shares with the run, and the
// run itself. Provided by the import unit (DefaultImportSide); tests inject their own.
struct TImportSide {
    std::function<bool(const QString& AFile, QStringList& ALines, QString* AError)> OpenFile;
    std::function<bool(const QStringList& ALines, TExchangeOptions& AOptions, TImportDetected& ADetected)> Detect;
    std::function<QStringList(const QString& ALine, QChar ASep, QChar AQual)> Split;
    // A cell as the run reads it (AName: the name rules).
    std::function<QString(const QString& ACell, const TImportDetected& AFile, bool AName)> Decode;
    std::function<bool(const QString& AText, const TFormatSettings& AFFS, TDateTime& AValue)> ConvertDate;
    // A password cell deciphered under the file's time text; false when it does not decipher.
    std::function<bool(const QString& ACell, const TImportDetected& AFile, QString& APlain)> Decipher;
    std::function<TImportOutcome(const TExchangeOptions& AOptions, const TImportChoice& AChoice)> Run;

    bool Complete() const { return OpenFile && Detect && Split && Decode && ConvertDate && Decipher && Run; }
};

// The import side of this build; incomplete (Complete() false) when the import unit is not part of it.
TImportSide DefaultImportSide();

class TFormImport : public QDialog {
    Q_OBJECT

public:
    // AIsExport: the direction; AFile: a batch export to that file, run by RunBatch without showing the dialog;
    // AParentId: the folder exported from or imported into.
    TFormImport(QWidget* AOwner, bool AIsExport, const QString& AFile, TRecId AParentId,
                TImportSide ASide = DefaultImportSide());
    ~TFormImport() override;

    const bool IsExport;
    const TRecId ParentId;
    TExchangeIndexes Indexes{};
    // The rows of the preview: 17 of 501 cells.
    static constexpr int PreviewRows = 17;
    static constexpr int PreviewShown = 11;
    std::array<std::array<QString, ExchangeColumnCount>, PreviewRows> Preview;
    QString sColumn, sConvertError;
    bool bShowDateTimeError = false;

    // Controls (named as laid out).
    QLineEdit* edtFile = nullptr;
    QPushButton* btnFile = nullptr;
    QComboBox* cmbFileType = nullptr;
    QLabel* lblSpecialDelimiter = nullptr;
    QLineEdit* edtSpecialDelimiter = nullptr;
    QTabWidget* Pages = nullptr;
    QWidget* tabStructure = nullptr;
    QWidget* tabPreview = nullptr;
    QWidget* tabContent = nullptr;
    QComboBox* cmbSeparator = nullptr;
    QComboBox* cmbQualifier = nullptr;
    QLabel* lblStartLine = nullptr;
    QSpinBox* edtStartLine = nullptr;
    QCheckBox* chkSystemDateTime = nullptr;
    QLineEdit* edtTimeFormat = nullptr;
    QLineEdit* edtTimeSep = nullptr;
    QLineEdit* edtDateFormat = nullptr;
    QLineEdit* edtDateSep = nullptr;
    QCheckBox* chkTrim = nullptr;
    QCheckBox* chkRestoreTree = nullptr;
    QCheckBox* chkDecrypt = nullptr;
    QCheckBox* chkDuplicate = nullptr;
    QCheckBox* chkEncrypt = nullptr;
    QCheckBox* chkAddComments = nullptr;
    QCheckBox* chkAlignColumns = nullptr;
    std::array<QComboBox*, ExchangeColumnCount> Combos{};
    TVirtualStringTree* tvPreview = nullptr;
    QPlainTextEdit* memContent = nullptr;
    QWidget* pnlImport = nullptr;
    QLabel* lblImport = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QTimer* tmrImportDlg = nullptr;

    // The batch export: the whole tree to the file given, with the saved export settings; nothing shown, no
    // settings written.
    TExportReport RunBatch();

    // The options the runs take, from the controls.
    TExchangeOptions SetOptions() const;
    TImportChoice ImportChoice() const;
    // The number of columns written (export).
    int GetNColumns() const;
    // Reads the import file (detection afresh); false when it could not be read.
    bool LoadCSVFile(const QString& AFile);
    void FillPreview();

    // Handlers, callable as the user's action.
    void btnFileClick();
    void btnOKClick();
    void cmbNameChange(QComboBox* ASender);
    void chkSystemDateTimeClick();
    void cmbFileTypeChange();
    void tmrImportDlgTimer();
    void PagesChanging();

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    void LoadSettings();
    void LoadLanguage();
    void SaveSettings();
    void AdjustColumnCombo(int AColumn, int ACount);
    void SelectCombo(int AColumn, int AIndex);
    void SetBusy(const QString& AText);
    // The progress text, painted at once: the run holds the event loop.
    void ShowProgress(const QString& AText);
    void FitToContents();

    std::unique_ptr<Ui::TFormImport> FUi;
    TImportSide FSide;
    QString FBatchFile;
    TImportDetected FDetected; // what the detection of the loaded file found
    bool FUpdating = false;
    bool FFitted = false; // FitToContents ran at the first show
    int FOpenFilterIndex = 0;
    bool FMapFromFile = false; // the column map is the loaded file's (an exchange header, the Password Safe preset)
    bool FImported = false;    // an import created items: OK never runs it again
};
