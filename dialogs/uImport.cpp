/*
 * Drives one dialog that either exports records to a file or imports them from a text file, chosen
 * by IsExport. Its combos map each exchange field to a file column, kept in Indexes, where 0 means
 * unmapped and a combo's index equals the column number; an export keeps the written positions
 * contiguous, while an import lets each field pick any column. For an import, a one-second timer
 * opens the file chooser after the first show, and LoadCSVFile reads and detects the file through
 * FSide and sets the controls. FillPreview then decodes the first lines whenever the page changes,
 * and btnOKClick checks the choices and hands SetOptions and ImportChoice to FSide.Run. An export
 * goes through ExportRecords, either from OK or, with a batch file, from RunBatch without the form
 * being shown; settings come from the user's ini on construction and go back on destruction unless
 * the run was a batch.
 */
#include "dialogs/uImport.h"

#include "ui_uImport.h"

#include "app/uClient.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uHelpers.h"
#include "core/uLogs.h"
#include "core/uTypes.h"
#include "model/uPrgTypes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QTimer>

#include <exception>

namespace {

// Index 0 is "Empty" and index i is "Column i", so a combo's current index can be stored in
// Indexes unchanged.
constexpr int ComboColumns = 30; // an import combo offers Column 1..30

// The callers here only touch this file while PrgUSetPath is not empty (the destructor checks
// before SaveSettings).
QString SettingsFile() {
    return PrgUSetPath + PrgSetIni;
}

// The index of the entry whose text is AText, or -1 (a typed symbol).
int SymbolIndex(const QComboBox* ABox) {
    // The current index counts only while its item text still equals the edit text: with index 0
    // selected and the user typing another character over it, the texts differ and the result is
    // -1, so SetOptions passes the typed text instead.
    const int i = ABox->currentIndex();
    return i >= 0 && ABox->itemText(i) == ABox->currentText() ? i : -1;
}

// The import's column map as the dialog starts: every field at its own position, Name not mapped.
TExchangeIndexes ImportStartIndexes() {
    // The array starts value-initialised, then field j goes to column j+1 (the field at index 1
    // reads column 2); Name is then cleared, so its column stays unused until the user picks one.
    TExchangeIndexes indexes{};
    for (int j = 0; j < ExchangeColumnCount; ++j)
        indexes[j] = static_cast<uint8_t>(j + 1);
    indexes[ecName] = 0;
    return indexes;
}

// The width a line edit needs to show AWidth pixels of text whole.
int EditWidthFor(const QLineEdit* AEdit, int AWidth) {
    QStyleOptionFrame option;
    option.initFrom(AEdit);
    // A frameless edit adds no frame width to the size the style computes.
    option.lineWidth =
        AEdit->hasFrame() ? AEdit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, AEdit) : 0;
    const QMargins margins = AEdit->textMargins();
    // The edit keeps 2 pixels free on each side of its text.
    const QSize text(AWidth + 4 + margins.left() + margins.right(), AEdit->fontMetrics().height());
    // The style adds its own frame and padding around the text box, so the result is the whole
    // edit's width, not just the text's.
    return AEdit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, AEdit).width();
}

// An index outside the list, including the -1 SymbolIndex gives for a typed symbol, puts AText
// into the editable box instead of selecting an entry.
void SelectSymbol(QComboBox* ABox, int AIndex, const QString& AText) {
    if (AIndex >= 0 && AIndex < ABox->count())
        ABox->setCurrentIndex(AIndex);
    else
        ABox->setEditText(AText);
}

} // namespace

// The order matters: the controls are bound first, LoadSettings then fills the combos and reads
// the ini, and only after that are the visibility, the column map and the file path set from the
// mode.
TFormImport::TFormImport(QWidget* AOwner, bool AIsExport, const QString& AFile, TRecId AParentId, TImportSide ASide)
    : QDialog(AOwner), IsExport(AIsExport), ParentId(AParentId), FUi(std::make_unique<Ui::TFormImport>()),
      FSide(std::move(ASide)), FBatchFile(AFile) {
    FUi->setupUi(this);
    setObjectName(QStringLiteral("FormImport"));
    setWindowFlags((windowFlags() | Qt::WindowCloseButtonHint) & ~Qt::WindowContextHelpButtonHint);
    edtFile = FUi->edtFile;
    btnFile = FUi->btnFile;
    cmbFileType = FUi->cmbFileType;
    lblSpecialDelimiter = FUi->lblSpecialDelimiter;
    edtSpecialDelimiter = FUi->edtSpecialDelimiter;
    Pages = FUi->Pages;
    tabStructure = FUi->tabStructure;
    tabPreview = FUi->tabPreview;
    tabContent = FUi->tabContent;
    cmbSeparator = FUi->cmbSeparator;
    cmbQualifier = FUi->cmbQualifier;
    lblStartLine = FUi->lblStartLine;
    edtStartLine = FUi->edtStartLine;
    chkSystemDateTime = FUi->chkSystemDateTime;
    edtTimeFormat = FUi->edtTimeFormat;
    edtTimeSep = FUi->edtTimeSep;
    edtDateFormat = FUi->edtDateFormat;
    edtDateSep = FUi->edtDateSep;
    chkTrim = FUi->chkTrim;
    chkRestoreTree = FUi->chkRestoreTree;
    chkDecrypt = FUi->chkDecrypt;
    chkDuplicate = FUi->chkDuplicate;
    chkEncrypt = FUi->chkEncrypt;
    chkAddComments = FUi->chkAddComments;
    chkAlignColumns = FUi->chkAlignColumns;
    Combos = {FUi->cmbName,    FUi->cmbLogin,      FUi->cmbPassword, FUi->cmbUrl,     FUi->cmbComment,
              FUi->cmbCustom1, FUi->cmbCustom2,    FUi->cmbCustom3,  FUi->cmbSSH,     FUi->cmbProgram,
              FUi->cmbFolder,  FUi->cmbAdditional, FUi->cmbImage,    FUi->cmbHistory, FUi->cmbCreated,
              FUi->cmbEdited,  FUi->cmbExpires,    FUi->cmbSecurity, FUi->cmbFiles};
    tvPreview = FUi->tvPreview;
    memContent = FUi->memContent;
    pnlImport = FUi->pnlImport;
    lblImport = FUi->lblImport;
    btnOK = FUi->btnOK;
    btnCancel = FUi->btnCancel;
    // Single-shot with a one-second delay, so the import's file chooser opens only after the
    // dialog is already on screen.
    tmrImportDlg = new QTimer(this);
    tmrImportDlg->setObjectName(QStringLiteral("tmrImportDlg"));
    tmrImportDlg->setSingleShot(true);
    tmrImportDlg->setInterval(1000);
    // Stays hidden until SetBusy gets a non-empty text.
    pnlImport->setVisible(false);

    // The preview grid: 19 movable columns over 11 rows.
    const QStringList titles = ExchangeColumnTitles();
    for (const QString& title : titles)
        tvPreview->Header().AddColumn(title, 80);
    tvPreview->header()->setSectionsMovable(true);
    tvPreview->setRootIsDecorated(false);
    // Rows past PreviewRows or columns past the field count give an empty cell rather than reading
    // outside Preview.
    tvPreview->OnGetText = [this](PVirtualNode ANode, int AColumn, TVSTTextType) -> QString {
        const int row = tvPreview->Index(ANode);
        if (row < 0 || row >= PreviewRows || AColumn < 0 || AColumn >= ExchangeColumnCount) return {};
        return Preview[row][AColumn];
    };
    tvPreview->SetRootNodeCount(PreviewShown);

    // LoadLanguage inside it rebuilds the combos, so every combo selection has to come after this
    // call.
    LoadSettings();
    edtFile->setEnabled(IsExport);
    Pages->setCurrentIndex(0);
    Pages->setTabVisible(Pages->indexOf(tabPreview), !IsExport);
    Pages->setTabVisible(Pages->indexOf(tabContent), !IsExport);
    for (QWidget* w : {static_cast<QWidget*>(lblStartLine), static_cast<QWidget*>(edtStartLine),
                       static_cast<QWidget*>(chkTrim), static_cast<QWidget*>(chkRestoreTree),
                       static_cast<QWidget*>(chkDuplicate), static_cast<QWidget*>(chkDecrypt)})
        w->setVisible(!IsExport);
    chkEncrypt->setVisible(IsExport);
    chkAddComments->setVisible(IsExport);
    chkAlignColumns->setVisible(false);
    // Without a sender, an import returns at once; an export only trims each combo to the written
    // positions.
    cmbNameChange(nullptr);
    // An import keeps OK disabled until LoadCSVFile has read lines.
    btnOK->setEnabled(IsExport);
    cmbFileTypeChange();

    // A batch file wins; otherwise an empty edit gets the saved folder (default the settings
    // folder) with a trailing slash and "DataFile.csv".
    if (!FBatchFile.isEmpty()) {
        edtFile->setText(FBatchFile);
    } else if (edtFile->text().isEmpty()) {
        QString path = TIni::Read(SettingsFile(), IniImport, QStringLiteral("Path"), PrgUSetPath);
        if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
        edtFile->setText(path + QStringLiteral("DataFile.csv"));
    }

    connect(btnFile, &QPushButton::clicked, this, [this] { btnFileClick(); });
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(tmrImportDlg, &QTimer::timeout, this, [this] { tmrImportDlgTimer(); });
    connect(chkSystemDateTime, &QCheckBox::clicked, this, [this] { chkSystemDateTimeClick(); });
    connect(Pages, &QTabWidget::currentChanged, this, [this] { PagesChanging(); });
    // Connected to activated, so only the user's picks reach cmbNameChange, never the programmatic
    // setCurrentIndex calls.
    for (QComboBox* combo : Combos)
        connect(combo, &QComboBox::activated, this, [this, combo] { cmbNameChange(combo); });
}

TFormImport::~TFormImport() {
    // A batch run never showed the form: its values are not the user's choices.
    if (FBatchFile.isEmpty() && !PrgUSetPath.isEmpty()) {
        try {
            SaveSettings();
        } catch (const std::exception& e) {
            AddLog(QStringLiteral("Import: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
        }
    }
    // The lambda captures this; clearing it keeps the tree, destroyed after this body with the
    // dialog's children, from calling back into a dialog that is half gone.
    tvPreview->OnGetText = nullptr;
}

// The captions follow the language and the font: the field map and the format boxes get the room their texts need,
// and the dialog is never smaller than what it holds (a saved size included).
void TFormImport::FitToContents() {
    QScrollArea* fields = FUi->sbFields;
    // The minimum is the field panel's preferred width plus the vertical scroll bar and both frame
    // sides, so the map never needs horizontal scrolling.
    fields->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fields->setMinimumWidth(FUi->pnlFields->sizeHint().width() + fields->verticalScrollBar()->sizeHint().width() +
                            2 * fields->frameWidth());
    const QFontMetrics metrics = edtDateFormat->fontMetrics();
    // The sample text is a lower bound; a longer format already in either edit widens both edits
    // to match it.
    int text = metrics.horizontalAdvance(QStringLiteral("hh:mm:ss AM/PM"));
    for (const QLineEdit* edit : {edtDateFormat, edtTimeFormat})
        text = qMax(text, metrics.horizontalAdvance(edit->text()));
    for (QLineEdit* edit : {edtDateFormat, edtTimeFormat})
        edit->setMinimumWidth(EditWidthFor(edit, text));
    // The new minimums reach the dialog's layout through the layouts between them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    layout()->activate();
    // Both calls only grow, so a larger saved size is kept and a smaller one is raised to the
    // layout's minimum.
    setMinimumSize(minimumSize().expandedTo(layout()->totalMinimumSize()));
    resize(size().expandedTo(minimumSize()));
}

// LoadLanguage goes first because it clears and refills the combos; the selections made here from
// Indexes would be lost otherwise.
void TFormImport::LoadSettings() {
    LoadLanguage();
    FUpdating = true;
    cmbSeparator->setCurrentIndex(0);
    cmbQualifier->setCurrentIndex(4);
    Indexes = ImportStartIndexes();
    // An export starts with Name written at position 1.
    if (IsExport) Indexes[ecName] = 1;
    if (!PrgUSetPath.isEmpty()) {
        TMemIniFile ini(SettingsFile(), TIniEncoding::UTF8);
        const int w = ini.ReadInteger(IniImport, QStringLiteral("Width"), width());
        const int h = ini.ReadInteger(IniImport, QStringLiteral("Height"), height());
        // A saved size smaller than the dialog's minimum is raised to that minimum.
        resize(qMax(w, minimumWidth()), qMax(h, minimumHeight()));
        // Counted from 1, as btnFileClick expects.
        FOpenFilterIndex = ini.ReadInteger(IniImport, QStringLiteral("FileType"), 0);
        chkSystemDateTime->setChecked(ini.ReadBool(IniImport, QStringLiteral("UseSystemDateTime"), true));
        chkEncrypt->setChecked(ini.ReadBool(IniImport, QStringLiteral("EncryptRecords"), false));
        chkAddComments->setChecked(ini.ReadBool(IniImport, QStringLiteral("AddComments"), false));
        chkAlignColumns->setChecked(ini.ReadBool(IniImport, QStringLiteral("AlignColumns"), false));
        LoadTreeColumns(*tvPreview, ini, IniImport, QStringLiteral("RecCols"));
    } else {
        chkSystemDateTime->setChecked(true);
    }
    // Fills and enables the four format edits to match the checkbox just set.
    chkSystemDateTimeClick();
    for (int j = 0; j < ExchangeColumnCount; ++j)
        SelectCombo(j, Indexes[j]);
    FUpdating = false;
}

void TFormImport::LoadLanguage() {
    TLng lng(IniImport);
    // Reads AKey from the dialog's own section, falling back to the built-in English text.
    const auto text = [&lng](const char* AKey, const char* ADefault) {
        return lng.Read(QString::fromLatin1(AKey), QString::fromUtf8(ADefault));
    };
    setWindowTitle(IsExport ? text("sExport", "Export") : text("sImport", "Import"));
    FUi->lblFile->setText(lng.Read(IniRecord, QStringLiteral("sFile"), QStringLiteral("File")) + QStringLiteral(":"));
    FUi->lblFileType->setText(text("sFileType", "File Type") + QStringLiteral(":"));
    lblSpecialDelimiter->setText(text("sSpecialDelimiter", "Special Delimiter") + QStringLiteral(":"));
    Pages->setTabText(Pages->indexOf(tabStructure), text("sStructure", "Structure"));
    Pages->setTabText(Pages->indexOf(tabPreview), text("sPreview", "Preview"));
    Pages->setTabText(Pages->indexOf(tabContent), text("sContent", "Content"));
    FUi->gbSyntax->setTitle(text("sSyntax", "Syntax"));
    FUi->lblSeparator->setText(text("sFieldSeparator", "Field separator") + QStringLiteral(":"));
    FUi->lblQualifier->setText(text("sTextQualifier", "Text qualifier") + QStringLiteral(":"));
    lblStartLine->setText(text("sStartWith", "Start with line number") + QStringLiteral(":"));
    chkSystemDateTime->setText(text("sUseSystemDateTime", "Use system date and time settings"));
    FUi->lblTime->setText(text("sTime", "Time") + QStringLiteral(":  "));
    FUi->lblTimeFormat->setText(text("sFormat", "Format") + QStringLiteral(":  "));
    FUi->lblDateFormat->setText(text("sFormat", "Format") + QStringLiteral(":  "));
    FUi->lblTimeSep->setText(text("sSeparator", "Separator") + QStringLiteral(":  "));
    FUi->lblDateSep->setText(text("sSeparator", "Separator") + QStringLiteral(":  "));
    FUi->lblDate->setText(text("sDate", "Date") + QStringLiteral(":   "));
    FUi->gbOptions->setTitle(text("sOptions", "Options"));
    chkTrim->setText(text("sRemoveWhitespace", "Remove whitespace from beginning/end of fields"));
    chkRestoreTree->setText(text("sRestoreTree", "Restore a folders tree"));
    chkDuplicate->setText(text("sAllowDuplicate", "Allow duplicate names"));
    chkDecrypt->setText(text("sDecryptPasswords", "Decrypt passwords"));
    chkEncrypt->setText(text("sEncryptPasswords", "Encrypt passwords"));
    chkAddComments->setText(text("sAddComments", "Add Comments"));
    chkAlignColumns->setText(text("sAlignColumns", "Align columns"));
    FUi->gbFields->setTitle(text("sFields", "Fields"));
    // Keeps its trailing space; AdjustColumnCombo builds new items from it.
    sColumn = text("sColumn", "Column") + QStringLiteral(" ");
    sConvertError = text("sConvertError", "Convertation error") + QStringLiteral("!");
    btnOK->setText(lng.Read(IniGlobal, QStringLiteral("sOK"), QStringLiteral("OK")));
    btnCancel->setText(lng.Read(IniGlobal, QStringLiteral("sCancel"), QStringLiteral("Cancel")));

    // Row captions: the column titles with the caption's colon.
    const QStringList titles = ExchangeColumnTitles();
    const std::array<QLabel*, ExchangeColumnCount> labels = {
        FUi->lblName,    FUi->lblLogin,      FUi->lblPassword, FUi->lblUrl,     FUi->lblComment,
        FUi->lblCustom1, FUi->lblCustom2,    FUi->lblCustom3,  FUi->lblSSH,     FUi->lblProgram,
        FUi->lblFolder,  FUi->lblAdditional, FUi->lblImage,    FUi->lblHistory, FUi->lblCreated,
        FUi->lblEdited,  FUi->lblExpires,    FUi->lblSecurity, FUi->lblFiles};
    for (int j = 0; j < ExchangeColumnCount; ++j)
        labels[j]->setText(titles.value(j) + QStringLiteral(":  "));

    // A record is one line: "{New Line}" can be neither separator nor qualifier.
    for (QComboBox* box : {cmbSeparator, cmbQualifier})
        if (box->count() > ExchangeSymbols.size()) box->removeItem(box->count() - 1);

    FUpdating = true;
    const QString empty = text("sEmpty", "Empty");
    // Each combo becomes "Empty" plus Column 1..30, which resets its selection; LoadSettings and
    // LoadCSVFile select again from Indexes afterwards.
    for (QComboBox* combo : Combos) {
        combo->clear();
        combo->addItem(empty);
        for (int i = 1; i <= ComboColumns; ++i)
            combo->addItem(sColumn + QString::number(i));
    }
    FUpdating = false;
}

void TFormImport::SaveSettings() {
    TMemIniFile ini(SettingsFile(), TIniEncoding::UTF8);
    ini.WriteInteger(IniImport, QStringLiteral("Width"), width());
    ini.WriteInteger(IniImport, QStringLiteral("Height"), height());
    ini.WriteInteger(IniImport, QStringLiteral("FileType"), FOpenFilterIndex);
    ini.WriteBool(IniImport, QStringLiteral("UseSystemDateTime"), chkSystemDateTime->isChecked());
    // The formats are the user's only while the system's are not used.
    if (!chkSystemDateTime->isChecked()) {
        ini.WriteString(IniImport, QStringLiteral("TimeFormat"), edtTimeFormat->text());
        ini.WriteString(IniImport, QStringLiteral("DateFormat"), edtDateFormat->text());
        ini.WriteString(IniImport, QStringLiteral("TimeSeparator"), edtTimeSep->text());
        ini.WriteString(IniImport, QStringLiteral("DateSeparator"), edtDateSep->text());
    }
    ini.WriteBool(IniImport, QStringLiteral("EncryptRecords"), chkEncrypt->isChecked());
    ini.WriteBool(IniImport, QStringLiteral("AddComments"), chkAddComments->isChecked());
    ini.WriteBool(IniImport, QStringLiteral("AlignColumns"), chkAlignColumns->isChecked());
    // Only the folder is kept, and only when the edit has a path; the constructor adds the default
    // file name to it.
    const QString folder = QFileInfo(edtFile->text()).path();
    if (!edtFile->text().isEmpty()) ini.WriteString(IniImport, QStringLiteral("Path"), folder);
    SaveTreeColumns(*tvPreview, ini, IniImport, QStringLiteral("RecCols"));
    // Nothing reaches the disk until this call.
    ini.UpdateFile();
}

void TFormImport::chkSystemDateTimeClick() {
    // Set when the user's own formats apply, that is, when the system settings are not used.
    const bool own = !chkSystemDateTime->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(edtTimeFormat), static_cast<QWidget*>(edtTimeSep),
                       static_cast<QWidget*>(edtDateFormat), static_cast<QWidget*>(edtDateSep),
                       static_cast<QWidget*>(FUi->lblTimeFormat), static_cast<QWidget*>(FUi->lblTimeSep),
                       static_cast<QWidget*>(FUi->lblDateFormat), static_cast<QWidget*>(FUi->lblDateSep)})
        w->setEnabled(own);
    const TFormatSettings& fs = FormatSettings;
    // A null separator character becomes an empty string rather than a string holding a null.
    const auto ch = [](QChar AChar) { return AChar.isNull() ? QString() : QString(AChar); };
    QString timeFormat = fs.ShortTimeFormat, dateFormat = fs.ShortDateFormat;
    QString timeSep = ch(fs.TimeSeparator), dateSep = ch(fs.DateSeparator);
    // The saved formats override the locale only in own mode and only when a settings path exists.
    if (own && !PrgUSetPath.isEmpty()) {
        TMemIniFile ini(SettingsFile(), TIniEncoding::UTF8);
        timeFormat = ini.ReadString(IniImport, QStringLiteral("TimeFormat"), timeFormat);
        dateFormat = ini.ReadString(IniImport, QStringLiteral("DateFormat"), dateFormat);
        timeSep = ini.ReadString(IniImport, QStringLiteral("TimeSeparator"), timeSep);
        dateSep = ini.ReadString(IniImport, QStringLiteral("DateSeparator"), dateSep);
    }
    edtTimeFormat->setText(timeFormat);
    edtDateFormat->setText(dateFormat);
    // The separator edits hold one character, so a longer saved value keeps only its first.
    edtTimeSep->setText(timeSep.left(1));
    edtDateSep->setText(dateSep.left(1));
}

void TFormImport::cmbFileTypeChange() {
    // File type 2 is the one whose filter btnFileClick counts as 2; only it uses the special
    // delimiter.
    const bool passSafe = cmbFileType->currentIndex() == 2;
    lblSpecialDelimiter->setVisible(passSafe);
    FUi->pnlSpecialDelimiter->setVisible(passSafe);
}

// Counts the mapped fields: Name at 1, Login at 2 and every other field at 0 gives 2.
int TFormImport::GetNColumns() const {
    int n = 0;
    for (uint8_t i : Indexes)
        if (i > 0) ++n;
    return n;
}

void TFormImport::SelectCombo(int AColumn, int AIndex) {
    QComboBox* combo = Combos[AColumn];
    const bool was = FUpdating;
    FUpdating = true;
    // The index is clamped into the combo's list, so a position the combo no longer offers selects
    // its last item.
    combo->setCurrentIndex(qBound(0, AIndex, combo->count() - 1));
    // Restoring the previous value instead of clearing it keeps an outer caller's FUpdating in
    // force.
    FUpdating = was;
}

void TFormImport::AdjustColumnCombo(int AColumn, int ACount) {
    QComboBox* combo = Combos[AColumn];
    // With n = 3 positions, a written field's combo ends at Column 3 (four items), while an
    // unwritten one also offers Column 4, which would append the field at the end.
    const int last = Indexes[AColumn] > 0 ? ACount : ACount + 1;
    const bool was = FUpdating;
    FUpdating = true;
    while (combo->count() - 1 > last)
        combo->removeItem(combo->count() - 1);
    while (combo->count() - 1 < last)
        combo->addItem(sColumn + QString::number(combo->count()));
    FUpdating = was;
    SelectCombo(AColumn, Indexes[AColumn]);
}

void TFormImport::cmbNameChange(QComboBox* ASender) {
    if (FUpdating) return;
    const int j = ASender ? static_cast<int>(std::find(Combos.begin(), Combos.end(), ASender) - Combos.begin()) : -1;
    // An import only records the pick: several fields may read the same column, and nothing is
    // renumbered.
    if (!IsExport) {
        if (j < 0 || j >= ExchangeColumnCount) return;
        // A record needs its name: once mapped, Name cannot be unmapped.
        if (j == ecName && ASender->currentIndex() == 0 && Indexes[ecName] > 0) {
            SelectCombo(j, Indexes[ecName]);
            return;
        }
        // qMax turns the -1 of an empty combo into 0, unmapped.
        Indexes[j] = static_cast<uint8_t>(qMax(0, ASender->currentIndex()));
        return;
    }
    // For an export the positions are renumbered so they stay a gapless 1..n with no repeats.
    if (j >= 0 && j < ExchangeColumnCount) {
        const int old = Indexes[j];
        const int now = qMax(0, ASender->currentIndex());
        Indexes[j] = static_cast<uint8_t>(now);
        for (int k = 0; k < ExchangeColumnCount; ++k) {
            if (k == j) continue;
            int v = Indexes[k];
            // Removing a field: with Name 1, Login 2 and Password 3, Login set to Empty moves
            // Password from 3 to 2.
            if (now == 0) {
                if (old > 0 && v > old) --v;
            } else if (old > 0) {
                // Moving a written field swaps it: Login moved from 2 to 3 hands Password its old
                // 2.
                if (v == now) v = old;
            } else if (v >= now) {
                // Adding a field inserts it: Url chosen at 2 moves Login 2→3 and Password 3→4,
                // while unmapped fields stay 0 because now is at least 1.
                ++v;
            }
            Indexes[k] = static_cast<uint8_t>(v);
        }
    }
    // The written positions stay 1..n; a combo offers them, and one more when its field is not written.
    const int n = GetNColumns();
    for (int k = 0; k < ExchangeColumnCount; ++k)
        AdjustColumnCombo(k, n);
}

TExchangeOptions TFormImport::SetOptions() const {
    TExchangeOptions o = TExchangeOptions::Defaults();
    // A -1 index tells the run to use the typed text rather than a listed symbol.
    o.SepIndex = SymbolIndex(cmbSeparator);
    o.SepText = cmbSeparator->currentText();
    o.QualIndex = SymbolIndex(cmbQualifier);
    o.QualText = cmbQualifier->currentText();
    // An emptied separator box keeps the locale's separator.
    o.DateSep = edtDateSep->text().isEmpty() ? o.DateSep : edtDateSep->text();
    o.TimeSep = edtTimeSep->text().isEmpty() ? o.TimeSep : edtTimeSep->text();
    o.DateFormat = edtDateFormat->text();
    o.TimeFormat = edtTimeFormat->text();
    o.Indexes = Indexes;
    o.Encrypt = chkEncrypt->isChecked();
    o.Comments = chkAddComments->isChecked();
    o.Align = chkAlignColumns->isChecked();
    o.File = edtFile->text();
    o.ParentId = ParentId;
    // The batch flag is set whenever the dialog was given a file, whatever the mode.
    o.Batch = !FBatchFile.isEmpty();
    return o;
}

TImportChoice TFormImport::ImportChoice() const {
    // Collects the choices only an import uses; FSide.Run takes them next to the shared options.
    TImportChoice c;
    c.FileType = cmbFileType->currentIndex();
    c.StartLine = edtStartLine->value();
    c.Decrypt = chkDecrypt->isChecked();
    c.Trim = chkTrim->isChecked();
    c.RestoreTree = chkRestoreTree->isChecked();
    c.SpecialDelimiter = edtSpecialDelimiter->text();
    return c;
}

TExportReport TFormImport::RunBatch() {
    // Anything but an export with a batch file and a main form returns an empty report without
    // writing.
    if (!IsExport || FBatchFile.isEmpty() || !FormMain) return {};
    return ExportRecords(SetOptions(), *FormMain);
}

void TFormImport::SetBusy(const QString& AText) {
    lblImport->setText(AText);
    pnlImport->setVisible(!AText.isEmpty());
    if (AText.isEmpty()) return;
    // The run holds the event loop: lay the panel out and paint the window now, or it shows only afterwards.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    repaint();
}

// Repaints only the panel, since the run holds the event loop between its progress steps.
void TFormImport::ShowProgress(const QString& AText) {
    lblImport->setText(AText);
    pnlImport->repaint();
}

void TFormImport::btnFileClick() {
    TLng lng(IniImport);
    const QString csv = lng.Read(QStringLiteral("sFilesCSV"), QStringLiteral("CSV Files")) + QStringLiteral(" (*.csv)");
    const QString all = lng.Read(QStringLiteral("sFilesAll"), QStringLiteral("All Files")) + QStringLiteral(" (*)");
    // An export only picks a target file and loads nothing.
    if (IsExport) {
        const QString file = ChooseSaveFile(this, windowTitle(), edtFile->text(), csv + QStringLiteral(";;") + all);
        if (!file.isEmpty()) edtFile->setText(file);
        return;
    }
    const QString passSafe = QStringLiteral("Password Safe ") +
                             lng.Read(IniRecord, QStringLiteral("sFiles"), QStringLiteral("Files")) +
                             QStringLiteral(" (*.txt)");
    // The setting counts the filters from 1, so 2 is the Password Safe filter; the chooser counts from 0.
    int filter = qMax(0, FOpenFilterIndex - 1);
    const QString file = ChooseOpenFile(this, windowTitle(), edtFile->text(),
                                        csv + QStringLiteral(";;") + passSafe + QStringLiteral(";;") + all, &filter);
    if (file.isEmpty()) return;
    // The chooser's 0-based filter is stored back 1-based, so the next open starts on the same
    // filter.
    FOpenFilterIndex = filter + 1;
    edtFile->setText(file);
    // Only an existing regular file is loaded; any other chosen path is left in the edit unread.
    if (QFileInfo(file).isFile()) LoadCSVFile(file);
}

bool TFormImport::LoadCSVFile(const QString& AFile) {
    // Content, OK and detection are reset first, so a file that fails leaves nothing of the
    // previous one and an import that cannot proceed.
    memContent->clear();
    btnOK->setEnabled(false);
    FDetected = TImportDetected();
    // Without a complete FSide nothing is read and OK stays disabled.
    if (!FSide.Complete()) return false;
    QStringList lines;
    QString error;
    bool ok = false;
    try {
        ok = FSide.OpenFile(AFile, lines, &error);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!ok) {
        // An empty error message falls back to showing the file name.
        ShowMsg(error.isEmpty() ? AFile : error, MB_ICONERROR);
        return false;
    }
    memContent->setPlainText(lines.join(QLatin1Char('\n')));

    // Every file is detected afresh: nothing of the previous one stays. A generic file keeps the user's column map;
    // a map that came from the previous file describes that file's columns, so it gives way to the starting one.
    TExchangeOptions o = TExchangeOptions::Defaults();
    // Detection starts from file type 2 only when the chooser's filter was 2; FSide.Detect may
    // change it.
    FDetected.FileType = FOpenFilterIndex == 2 ? 2 : 0;
    o.Indexes = FMapFromFile ? ImportStartIndexes() : Indexes;
    if (!lines.isEmpty()) {
        try {
            FSide.Detect(lines, o, FDetected);
        } catch (const std::exception& e) {
            AddLog(QStringLiteral("Import: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
        }
        // Only a non-empty file updates this; an empty one keeps the previous flag.
        FMapFromFile = FDetected.FileType != 0;
    }
    cmbFileType->setCurrentIndex(qBound(0, FDetected.FileType, 2));
    SelectSymbol(cmbSeparator, o.SepIndex, o.SepText);
    SelectSymbol(cmbQualifier, o.QualIndex, o.QualText);
    // The start line is clamped to 0..32767 before it reaches the spin box.
    edtStartLine->setValue(qBound(0, FDetected.StartLine, 32767));
    chkRestoreTree->setChecked(FDetected.RestoreTree);
    chkDecrypt->setChecked(FDetected.Decrypt);
    chkSystemDateTime->setChecked(FDetected.SystemDateTime);
    // First resets the format edits to the locale or saved values; the detected formats below
    // replace them only when the file does not use the system's.
    chkSystemDateTimeClick();
    if (!FDetected.SystemDateTime) {
        edtDateSep->setText(o.DateSep.left(1));
        edtDateFormat->setText(o.DateFormat);
        edtTimeSep->setText(o.TimeSep.left(1));
        edtTimeFormat->setText(o.TimeFormat);
    }
    if (!FDetected.SpecialDelimiter.isEmpty()) edtSpecialDelimiter->setText(FDetected.SpecialDelimiter);
    Indexes = o.Indexes;
    for (int j = 0; j < ExchangeColumnCount; ++j)
        SelectCombo(j, Indexes[j]);
    cmbFileTypeChange();
    // An empty file loads but leaves OK disabled, so neither the preview nor the run can start.
    btnOK->setEnabled(!lines.isEmpty());
    return true;
}

void TFormImport::PagesChanging() {
    // Only an import with a loaded file has lines to preview.
    if (IsExport || !btnOK->isEnabled()) return;
    FillPreview();
}

void TFormImport::FillPreview() {
    bShowDateTimeError = true;
    // Cleared first, so rows the new options no longer reach show empty.
    for (auto& row : Preview)
        row.fill(QString());
    if (FSide.Complete()) {
        const TExchangeOptions o = SetOptions();
        const TFormatSettings ffs = o.FFS();
        const bool decrypt = chkDecrypt->isChecked();
        const bool trim = chkTrim->isChecked();
        const QStringList lines = memContent->toPlainText().split(QLatin1Char('\n'));
        // An empty memo gives 0 lines, not the single empty line split would return.
        const int lineCount = memContent->toPlainText().isEmpty() ? 0 : static_cast<int>(lines.size());
        const int start = edtStartLine->value();
        try {
            for (int k = start; k < lineCount && k < PreviewRows; ++k) {
                // For file type 1 a line equal to the comments marker, in any case, ends the
                // records.
                if (FDetected.FileType == 1 && lines[k].compare(ExchangeComments, Qt::CaseInsensitive) == 0) break;
                const QStringList cells = FSide.Split(lines[k], o.Separator(), o.Qualifier());
                for (int j = 0; j < ExchangeColumnCount; ++j) {
                    const int col = Indexes[j];
                    if (col == 0) continue;
                    // What the run stores: the cell decoded in the file's notation, trimmed when asked.
                    QString cell = FSide.Decode(cells.value(col - 1), FDetected, j == ecName);
                    if (trim) cell = cell.trimmed();
                    if (j == ecPassword && decrypt && !cell.isEmpty()) {
                        // The run's own routine, so an enciphered exchange file previews its real passwords.
                        QString plain;
                        if (FSide.Decipher(cell, FDetected, plain)) cell = plain;
                    } else if ((j == ecCreated || j == ecEdited || j == ecExpires) && !cell.isEmpty()) {
                        TDateTime value = 0;
                        // A date that does not convert shows the conversion error text in its cell
                        // rather than stopping the preview.
                        cell = FSide.ConvertDate(cell, ffs, value) ? DateTimeToStr(value) : sConvertError;
                    }
                    Preview[k - start][j] = cell;
                }
            }
        } catch (const std::exception& e) {
            AddLog(QStringLiteral("Import: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
        }
    }
    // The grid reads Preview only through OnGetText, so it has to be repainted to show the new
    // values.
    tvPreview->viewport()->update();
}

void TFormImport::showEvent(QShowEvent* AEvent) {
    // Measured as shown: the pages and the style's metrics are only final now.
    if (!FFitted) {
        FFitted = true;
        FitToContents();
    }
    QDialog::showEvent(AEvent);
    // A batch run neither changes the file type nor opens the chooser.
    if (!FBatchFile.isEmpty()) return;
    if (IsExport) {
        cmbFileType->setCurrentIndex(1);
    } else if (tmrImportDlg->property("Tag").toInt() == 0) {
        tmrImportDlg->start();
    }
}

void TFormImport::tmrImportDlgTimer() {
    tmrImportDlg->stop();
    // Set before opening the chooser, so a later show does not start the timer again.
    tmrImportDlg->setProperty("Tag", 1);
    btnFileClick();
}

void TFormImport::btnOKClick() {
    // An import that created items is over: the same file again would create them twice.
    if (FImported) return;
    try {
        const TExchangeOptions o = SetOptions();
        // A typed separator or qualifier is one character: the rest would be lost silently.
        if ((o.SepIndex < 0 && o.SepText.size() > 1) || (o.QualIndex < 0 && o.QualText.size() > 1)) {
            ShowMsg(TLng::Get(IniImport, QStringLiteral("sOneSymbol"),
                              QStringLiteral("The field separator and the text qualifier are one character each!")),
                    MB_ICONINFORMATION);
            return;
        }
        // An export is checked only for one-character symbols; separator, qualifier and Name are
        // not checked here.
        if (IsExport) {
            if (!FormMain) return;
            SetBusy(TLng::Get(IniImport, QStringLiteral("sExport"), QStringLiteral("Export")));
            TExchangeOptions run = o;
            run.OnProgress = [this](const QString& AText) {
                lblImport->setText(AText);
                lblImport->repaint();
            };
            const TExportReport report = ExportRecords(run, *FormMain);
            SetBusy(QString());
            ShowExportProblems(report);
            // A report that wrote nothing leaves the dialog open.
            if (report.Written) accept();
            return;
        }
        if (!btnOK->isEnabled() || !FSide.Complete()) return;
        // A null separator, or one equal to the qualifier, would leave no way to split the lines
        // into cells.
        if (o.Separator().isNull() || o.Separator() == o.Qualifier()) {
            ShowMsg(
                TLng::Get(IniImport, QStringLiteral("sSameSymbol"),
                          QStringLiteral("You can't use the same symbol for the field separator and text qualifier!")),
                MB_ICONINFORMATION);
            return;
        }
        if (Indexes[ecName] == 0) {
            ShowMsg(TLng::Get(IniImport, QStringLiteral("sNoNameColumn"),
                              QStringLiteral("Please choose the column that holds the names!")),
                    MB_ICONWARNING);
            return;
        }
        TExchangeOptions run = o;
        run.OnProgress = [this](const QString& AText) { ShowProgress(AText); };
        // Disabled for the length of the run, so a second click cannot start a second import.
        btnOK->setEnabled(false);
        SetBusy(TLng::Get(IniImport, QStringLiteral("sPreparing"), QStringLiteral("Preparing")));
        TImportOutcome outcome;
        bool broken = false;
        try {
            outcome = FSide.Run(run, ImportChoice());
        } catch (const std::exception& e) {
            // What the run created before it broke off is unknown: the dialog ends as after any run.
            broken = true;
            outcome.Problems << QString::fromUtf8(e.what());
            AddLog(QStringLiteral("Import: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
        }
        SetBusy(QString());
        if (!outcome.Problems.isEmpty()) {
            // At most 20 problems are listed: 27 give the first 20 and a line "... (+7)".
            QStringList shown = outcome.Problems.mid(0, 20);
            if (outcome.Problems.size() > 20) shown << QStringLiteral("... (+%1)").arg(outcome.Problems.size() - 20);
            ShowMsg(shown.join(QLatin1Char('\n')), MB_ICONWARNING);
        }
        // A run that created anything ends the dialog after its report; one that created nothing (refused, or every
        // line failed) leaves it open for a correction.
        if (outcome.Success || outcome.Created > 0 || broken) {
            FImported = true;
            accept();
            return;
        }
        btnOK->setEnabled(true);
    } catch (const std::exception& e) {
        SetBusy(QString());
        if (!IsExport && !FImported) btnOK->setEnabled(true);
        AddLog(QStringLiteral("Import: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
        ShowMsg(QString::fromUtf8(e.what()), MB_ICONERROR);
    }
}
