/*
 * Runs the options dialog. The constructor binds the generated controls, wires their signals and
 * calls FormCreate, which fills every page from the program globals and the settings file, loads
 * the captions and sizes the form. The four hot-key rows live in FRows, so loading, the clash
 * check and saving all walk one table, and CheckHotKeys keeps each row's Clash flag and edit
 * colour in step after any key or modifier change. btnOKClick validates the port first, then sets
 * PrgLanguage, PrgPort and SizeToPreview and writes the file. Signal blockers around programmatic
 * changes stop handlers from running on half-loaded state.
 */
#include "dialogs/uOptions.h"

#include "ui_uOptions.h"

#include "app/uPreviewOptions.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uLogs.h"
#include "core/uProcs.h"
#include "core/uTypes.h"
#include "model/uPrgProcs.h"
#include "model/uPrgTypes.h"
#include "platform/IniFiles.h"

#include <QKeyEvent>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStyle>

#include <algorithm>
#include <exception>

// Background colour that CheckHotKeys gives a hot-key edit whose key and modifiers equal those of
// another row.
const QColor TFormOptions::ClashColor(0xFF, 0xC0, 0xCB);

namespace {

QString SettingsFile() {
    // Empty when no per-user settings path is known; callers then read defaults and store nothing.
    return PrgUSetPath.isEmpty() ? QString() : PrgUSetPath + PrgSetIni;
}

// Shared by the port and size validators and by IsDigits; the pattern also matches the empty
// string, which IsDigits rules out itself.
const QRegularExpression& DigitsOnly() {
    static const QRegularExpression re(QStringLiteral("^[0-9]*$"));
    return re;
}

// True only for a non-empty run of ASCII digits, which tells a number too long for toLongLong
// apart from text that is no number at all.
bool IsDigits(const QString& AText) {
    return !AText.isEmpty() && DigitsOnly().match(AText).hasMatch();
}

// The preview size in KB: 1 when the text is no number, a size past the range is cut to it.
int32_t SizeFromText(const QString& AText) {
    const QString text = AText.trimmed();
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    // Example: "99999999999999999999" fails toLongLong yet is all digits, so it gives
    // MaxSizeToPreview; "abc" or an empty box gives 1.
    if (!ok) return IsDigits(text) ? TFormOptions::MaxSizeToPreview : 1;
    // Example: "5000" stays 5000, "3000000" is cut to 2097151 and "-5" becomes 0.
    return static_cast<int32_t>(std::clamp<qlonglong>(value, 0, TFormOptions::MaxSizeToPreview));
}

} // namespace

// BindControls must run before FormCreate, because the handlers that FormCreate calls directly use
// the bound pointers and the hot-key table.
TFormOptions::TFormOptions(QWidget* AOwner) : QDialog(AOwner), ui(std::make_unique<Ui::TFormOptions>()) {
    ui->setupUi(this);
    // Keeps a title bar whose only button is the close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    BindControls();
    FormCreate();
}

TFormOptions::~TFormOptions() = default;

// Copies the generated UI's pointers into the public fields, builds the hot-key table and connects
// the handlers. The Auto Type controls are hidden and kept out of FRows, so no row loop touches
// them.
void TFormOptions::BindControls() {
    tvOptions = ui->tvOptions;
    pnlPages = ui->pnlPages;
    pnlGlobal = ui->pnlGlobal;
    pnlPreview = ui->pnlPreview;
    pnlHotKeys = ui->pnlHotKeys;
    btnOK = ui->btnOK;
    btnCancel = ui->btnCancel;
    grpGlobal = ui->grpGlobal;
    lblLanguage = ui->lblLanguage;
    cmbLanguages = ui->cmbLanguages;
    lblPort = ui->lblPort;
    edtPort = ui->edtPort;
    chkUseDefaultPort = ui->chkUseDefaultPort;
    chkCheckPasswords = ui->chkCheckPasswords;
    chkMinimizeToTray = ui->chkMinimizeToTray;
    bvlMinimizeToTray = ui->bvlMinimizeToTray;
    grpExclude = ui->grpExclude;
    edtExclude = ui->edtExclude;
    grpMaximum = ui->grpMaximum;
    chkLoadCompletely = ui->chkLoadCompletely;
    chkLoad = ui->chkLoad;
    edtMaximum = ui->edtMaximum;
    lblKB = ui->lblKB;
    grpHotKeys = ui->grpHotKeys;
    chkHKEnable = ui->chkHKEnable;
    lblHKLogin = ui->lblHKLogin;
    lblHKPassword = ui->lblHKPassword;
    lblHKUrl = ui->lblHKUrl;
    lblHKMenu = ui->lblHKMenu;
    lblHKAutoType = ui->lblHKAutoType;
    edtLogin = ui->edtLogin;
    edtPassword = ui->edtPassword;
    edtUrl = ui->edtUrl;
    edtMenu = ui->edtMenu;
    edtAutoType = ui->edtAutoType;
    chkHKLoginCtrl = ui->chkHKLoginCtrl;
    chkHKLoginAlt = ui->chkHKLoginAlt;
    chkHKLoginShift = ui->chkHKLoginShift;
    chkHKPasswordCtrl = ui->chkHKPasswordCtrl;
    chkHKPasswordAlt = ui->chkHKPasswordAlt;
    chkHKPasswordShift = ui->chkHKPasswordShift;
    chkHKUrlCtrl = ui->chkHKUrlCtrl;
    chkHKUrlAlt = ui->chkHKUrlAlt;
    chkHKUrlShift = ui->chkHKUrlShift;
    chkHKMenuCtrl = ui->chkHKMenuCtrl;
    chkHKMenuAlt = ui->chkHKMenuAlt;
    chkHKMenuShift = ui->chkHKMenuShift;
    chkHKAutoTypeCtrl = ui->chkHKAutoTypeCtrl;
    chkHKAutoTypeAlt = ui->chkHKAutoTypeAlt;

    // Each row starts without a clash mark. The name builds its settings keys, and the default
    // letter is used when nothing is stored.
    const auto row = [](const char* AName, const char* ADefault, QLabel* ALabel, QLineEdit* AEdit, QCheckBox* ACtrl,
                        QCheckBox* AAlt, QCheckBox* AShift) {
        return THotKeyRow{QLatin1String(AName), QLatin1String(ADefault), ALabel, AEdit, ACtrl, AAlt, AShift, false};
    };
    FRows[0] = row("Login", "L", lblHKLogin, edtLogin, chkHKLoginCtrl, chkHKLoginAlt, chkHKLoginShift);
    FRows[1] =
        row("Password", "P", lblHKPassword, edtPassword, chkHKPasswordCtrl, chkHKPasswordAlt, chkHKPasswordShift);
    FRows[2] = row("Url", "U", lblHKUrl, edtUrl, chkHKUrlCtrl, chkHKUrlAlt, chkHKUrlShift);
    FRows[3] = row("Menu", "M", lblHKMenu, edtMenu, chkHKMenuCtrl, chkHKMenuAlt, chkHKMenuShift);
    // Taken before any clash colouring, so that CheckHotKeys can restore the normal look from it.
    FEditPalette = edtLogin->palette();

    // The validators are owned by their edits and only let digits be typed. An empty box still
    // passes them, so btnOKClick and SizeFromText handle that case.
    edtPort->setValidator(new QRegularExpressionValidator(DigitsOnly(), edtPort));
    edtMaximum->setValidator(new QRegularExpressionValidator(DigitsOnly(), edtMaximum));
    for (QWidget* w : {static_cast<QWidget*>(lblHKAutoType), static_cast<QWidget*>(edtAutoType),
                       static_cast<QWidget*>(chkHKAutoTypeCtrl), static_cast<QWidget*>(chkHKAutoTypeAlt)})
        w->hide();

    // OK closes the dialog only when btnOKClick accepts the input.
    connect(btnOK, &QPushButton::clicked, this, [this] {
        if (btnOKClick()) accept();
    });
    connect(chkUseDefaultPort, &QCheckBox::toggled, this, [this] { chkUseDefaultPortClick(); });
    connect(tvOptions, &QTreeWidget::currentItemChanged, this, [this] { tvOptionsChange(); });
    connect(chkHKEnable, &QCheckBox::toggled, this, [this] { chkHKEnableClick(); });
    for (THotKeyRow& row : FRows) {
        // The filter turns key presses into a single key name (see eventFilter); textChanged then
        // normalises the text and re-checks all rows.
        row.Edit->installEventFilter(this);
        connect(row.Edit, &QLineEdit::textChanged, this, [this, edit = row.Edit] { edtLoginChange(edit); });
        // A modifier change in any row re-runs the clash check for all rows.
        for (QCheckBox* box : {row.Ctrl, row.Alt, row.Shift})
            connect(box, &QCheckBox::toggled, this, [this] { chkHKLoginCtrlClick(); });
    }
}

// --- set-up ---

void TFormOptions::FormCreate() {
    // The port text is set first, so the default-port handling below can overwrite it with
    // PrgDefPort.
    edtPort->setText(QString::number(PrgPort));
    {
        // The click handling runs below even when the box keeps its state.
        const QSignalBlocker block(chkUseDefaultPort);
        chkUseDefaultPort->setChecked(PrgPort == PrgDefPort);
    }
    chkUseDefaultPortClick();

    QStringList names, bases;
    // The names become the items, the matching entries of bases become their data, and the
    // returned index becomes the selection; bases.value gives an empty string when bases is
    // shorter.
    const int current = FillLanguageList(names, &bases);
    cmbLanguages->clear();
    for (qsizetype i = 0; i < names.size(); ++i)
        cmbLanguages->addItem(names[i], bases.value(i));
    cmbLanguages->setCurrentIndex(current);

    // Without a settings path, or when opening the file throws, ini stays empty and every read
    // below falls back to its default.
    const QString file = SettingsFile();
    std::unique_ptr<TIniFile> ini;
    try {
        if (!file.isEmpty()) ini = std::make_unique<TIniFile>(file, TIniEncoding::UTF8);
    } catch (const std::exception& e) {
        // An unreadable file gives the defaults.
        AddLog(QStringLiteral("Options: ") + QString::fromUtf8(e.what()), {lgError});
        ini.reset();
    }
    // With no file the box is unticked.
    chkCheckPasswords->setChecked(ini && ini->ReadBool(IniOptions, QStringLiteral("CheckPasswords"), false));

    {
        // The box is unticked without its signal and disabled. chkHKEnableClick is then called
        // directly, so every row is greyed out whatever the box's earlier state.
        const QSignalBlocker block(chkHKEnable);
        chkHKEnable->setChecked(false);
    }
    chkHKEnable->setEnabled(false);
    chkHKEnableClick();
    for (THotKeyRow& row : FRows) {
        const QString key = QStringLiteral("HK") + row.Name;
        // A row is loaded whole before its check runs: a stored Alt-only key must not gain Ctrl halfway.
        {
            const QSignalBlocker b1(row.Ctrl), b2(row.Alt), b3(row.Shift), b4(row.Edit);
            // With no file a row defaults to Ctrl+Alt plus its letter, e.g. Ctrl+Alt+L for Login.
            row.Ctrl->setChecked(!ini || ini->ReadBool(IniOptions, key + QStringLiteral("Ctrl"), true));
            row.Alt->setChecked(!ini || ini->ReadBool(IniOptions, key + QStringLiteral("Alt"), true));
            row.Shift->setChecked(ini && ini->ReadBool(IniOptions, key + QStringLiteral("Shift"), false));
            row.Edit->setText(ini ? ini->ReadString(IniOptions, key, row.Default) : row.Default);
        }
        // Runs once per row with signals unblocked. It upper-cases the text, clears a name
        // NameToKey does not know and recomputes every row's clash mark.
        edtLoginChange(row.Edit);
    }

    edtExclude->setText(ExcludeExts);
    // Zero means loading completely; any other value ticks the size option and shows the number in
    // the box.
    if (SizeToPreview != 0) {
        chkLoad->setChecked(true);
        edtMaximum->setText(QString::number(SizeToPreview));
    } else {
        chkLoadCompletely->setChecked(true);
    }

    // Captions are loaded after the values and the layout is fitted after the captions, since
    // AdjustLayout measures the translated texts.
    LoadLanguage();
    AdjustLayout();

    // Opens on the first page. tvOptionsChange is called directly because no signal fires when
    // that item is already current.
    if (QTreeWidgetItem* first = tvOptions->topLevelItem(0)) tvOptions->setCurrentItem(first);
    tvOptionsChange();
    tvOptions->setFocus();
}

// Reads every caption from the language file with English defaults; the Login, Password, Url, OK
// and Cancel words come from the record, password and global sections instead.
void TFormOptions::LoadLanguage() {
    TLng lng(IniOptions);
    const auto get = [&lng](const char* AKey, const char* ADefault) {
        return lng.Read(QLatin1String(AKey), QString::fromUtf8(ADefault));
    };
    // Group titles get a space on each side and labels get a trailing colon, e.g. "Port" becomes
    // "Port:".
    const auto group = [](const QString& AText) { return QLatin1Char(' ') + AText + QLatin1Char(' '); };
    const auto label = [](const QString& AText) { return AText + QLatin1Char(':'); };

    setWindowTitle(get("sOptions", "Options"));
    // The open page is remembered across the rebuild; with no current item the index -1 becomes 0.
    const int page = std::max(0, tvOptions->indexOfTopLevelItem(tvOptions->currentItem()));
    {
        // Blocked so that clearing and refilling the tree does not switch pages through
        // tvOptionsChange.
        const QSignalBlocker block(tvOptions);
        tvOptions->clear();
        for (const QString& text : {get("sGlobal", "Global"), get("sPreview", "Preview"), get("sHotKeys", "Hot Keys")})
            tvOptions->addTopLevelItem(new QTreeWidgetItem(QStringList{text}));
        tvOptions->setCurrentItem(tvOptions->topLevelItem(page));
    }
    grpGlobal->setTitle(group(get("sGlobal", "Global")));
    lblLanguage->setText(label(get("sLanguage", "Language")));
    lblPort->setText(label(get("sPort", "Port")));
    chkUseDefaultPort->setText(get("sPortDefault", "Use Default Port"));
    chkCheckPasswords->setText(get("sCheckPasswords", "Check for expired passwords at startup"));
    grpExclude->setTitle(group(get("sExcludeTypes", "Exclude types of files")));
    grpMaximum->setTitle(group(get("sMaxSize", "Maximum size for loading")));
    chkLoadCompletely->setText(get("sLoadCompletely", "Load completely"));
    grpHotKeys->setTitle(group(get("sHotKeysOptions", "Hot Keys options")));
    chkHKEnable->setText(get("sEnableHotKeys", "Enable Hot Keys"));
    lblHKLogin->setText(label(lng.Read(IniRecord, QStringLiteral("sLogin"), QStringLiteral("Login"))));
    lblHKPassword->setText(label(lng.Read(IniPassword, QStringLiteral("sPassword"), QStringLiteral("Password"))));
    lblHKUrl->setText(label(lng.Read(IniRecord, QStringLiteral("sUrl"), QStringLiteral("Url"))));
    lblHKMenu->setText(label(get("sMenu", "Menu")));
    lblHKAutoType->setText(label(get("sAutoType", "Auto Type")));
    btnOK->setText(lng.Read(IniGlobal, QStringLiteral("sOK"), QStringLiteral("OK")));
    btnCancel->setText(lng.Read(IniGlobal, QStringLiteral("sCancel"), QStringLiteral("Cancel")));
}

// Estimates from the row size hints instead of asking the live scroll bars, so AdjustLayout can
// try widths the tree does not have yet.
bool TFormOptions::TreeShowsScrollBar(int AWidth, int AHeight, bool* AByHeight) const {
    const int frame = 2 * tvOptions->frameWidth();
    const int bar = tvOptions->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tvOptions);
    const int count = tvOptions->topLevelItemCount();
    // All rows are taken to be as tall as the first one.
    const int rowsHeight = count > 0 ? count * tvOptions->sizeHintForRow(0) : 0;
    // The tree's own measure, reached through the view's public face.
    const int rowsWidth = count > 0 ? static_cast<const QAbstractItemView*>(tvOptions)->sizeHintForColumn(0) : 0;
    const int width = AWidth - frame;
    const int height = AHeight - frame;
    // Example: 3 rows of 20 pixels in an inner height of 50 overflow by height, and no widening
    // can help then.
    const bool byHeight = rowsHeight > height;
    if (AByHeight) *AByHeight = byHeight;
    // Otherwise only wide rows bring a horizontal bar, and the vertical one follows when the rows lose its height.
    return byHeight || (rowsWidth > width && rowsHeight > height - bar);
}

int TFormOptions::AdjustLayout() {
    // The layout is settled first so that the tree's width and height are the real ones.
    if (layout()) layout()->activate();
    const int start = tvOptions->width();
    const int height = tvOptions->height();
    int width = start;
    // Widening removes only a bar that wide rows cause; the steps are bounded all the same.
    bool byHeight = false;
    // Each step adds 4 pixels, so with MaxTreeSteps at 50 the tree grows by 200 pixels at most; a
    // bar caused by height stops the loop at once.
    for (int step = 0; step < MaxTreeSteps && TreeShowsScrollBar(width, height, &byHeight) && !byHeight; ++step)
        width += 4;
    const int growth = width - start;
    if (growth > 0) {
        tvOptions->setFixedWidth(width);
        // The form grows by the same amount so the pages keep their width.
        resize(this->width() + growth, this->height());
        if (layout()) layout()->activate();
    }
    // The form widens only by how far the expiry box's width falls short of the width TextFitWidth
    // gives for it.
    const int missing = TextFitWidth(chkCheckPasswords) - chkCheckPasswords->width();
    if (missing > 0) resize(this->width() + missing, this->height());
    // Each call hides these two controls.
    chkMinimizeToTray->hide();
    bvlMinimizeToTray->hide();
    return growth;
}

// --- handlers ---

void TFormOptions::chkUseDefaultPortClick() {
    // The edit can be used only when the default port is not chosen. Choosing the default also
    // puts PrgDefPort in the edit, so btnOKClick reads that value.
    edtPort->setEnabled(!chkUseDefaultPort->isChecked());
    if (chkUseDefaultPort->isChecked()) edtPort->setText(QString::number(PrgDefPort));
}

void TFormOptions::tvOptionsChange() {
    const int index = tvOptions->indexOfTopLevelItem(tvOptions->currentItem());
    // A tree row selects the page with the same index; an index past the stack is ignored.
    if (index >= 0 && index < pnlPages->count()) pnlPages->setCurrentIndex(index);
}

bool TFormOptions::btnOKClick() {
    // A port is checked before anything is stored: a refused one leaves every setting as it was.
    const QString portText = edtPort->text().trimmed();
    // An empty box is neither a number nor digits, so the port falls back to PrgDefPort without a
    // message.
    int32_t port = PrgDefPort;
    bool ok = false;
    const qlonglong value = portText.toLongLong(&ok);
    if (ok || IsDigits(portText)) {
        // Examples: "70000" and "0" are out of range, and "99999999999999999999" is all digits but
        // overflows toLongLong. Each shows the warning and brings back the Global page with the
        // port selected.
        if (!ok || value < 1 || value > 65535) {
            MsgBox(TLng::Get(IniOptions, QStringLiteral("sPortInvalid"),
                             QStringLiteral("The port must be a number from 1 to 65535!")),
                   windowTitle(), MB_ICONWARNING | MB_OK);
            if (QTreeWidgetItem* first = tvOptions->topLevelItem(0)) tvOptions->setCurrentItem(first);
            edtPort->setFocus();
            edtPort->selectAll();
            return false;
        }
        port = static_cast<int32_t>(value);
    }

    const QString file = SettingsFile();
    bool saved = true;
    // The item data is preferred; without it the first word of the shown name is used. An empty
    // result changes neither PrgLanguage nor the file.
    QString language = cmbLanguages->currentData().toString();
    if (language.isEmpty()) language = cmbLanguages->currentText().section(QLatin1Char(' '), 0, 0);
    if (!language.isEmpty()) {
        PrgLanguage = language;
        // A failed language write is remembered and the remaining writes are still attempted.
        if (!file.isEmpty()) saved = TIni::Write(file, IniSettings, QStringLiteral("Language"), language);
    }
    PrgPort = port;
    // With the load-completely option 0 is stored; otherwise the typed size goes through
    // SizeFromText.
    SizeToPreview = chkLoadCompletely->isChecked() ? 0 : SizeFromText(edtMaximum->text());
    // ExcludeExts itself stays: previews follow the stored list from the next start.

    if (!file.isEmpty()) {
        try {
            TIniFile ini(file, TIniEncoding::UTF8);
            ini.WriteInteger(IniOptions, QStringLiteral("Port"), PrgPort);
            ini.WriteBool(IniOptions, QStringLiteral("CheckPasswords"), chkCheckPasswords->isChecked());
            ini.WriteString(IniOptions, QStringLiteral("ExcludeExts"), edtExclude->text());
            ini.WriteInteger(IniOptions, QStringLiteral("SizeToPreview"), SizeToPreview);
            // While any row clashes, the hot-key entries, HotKeyEnable included, keep their stored
            // values; the other options are still written.
            const bool clash =
                std::any_of(std::begin(FRows), std::end(FRows), [](const THotKeyRow& r) { return r.Clash; });
            if (!clash) {
                ini.WriteBool(IniOptions, QStringLiteral("HotKeyEnable"), chkHKEnable->isChecked());
                for (const THotKeyRow& row : FRows) {
                    const QString key = QStringLiteral("HK") + row.Name;
                    ini.WriteString(IniOptions, key, row.Edit->text());
                    ini.WriteBool(IniOptions, key + QStringLiteral("Ctrl"), row.Ctrl->isChecked());
                    ini.WriteBool(IniOptions, key + QStringLiteral("Alt"), row.Alt->isChecked());
                    ini.WriteBool(IniOptions, key + QStringLiteral("Shift"), row.Shift->isChecked());
                }
            }
            // Nothing reaches the file before UpdateFile; an exception anywhere above skips it and
            // is logged.
            ini.UpdateFile();
        } catch (const std::exception& e) {
            AddLog(QStringLiteral("Options: ") + QString::fromUtf8(e.what()), {lgError});
            saved = false;
        }
    }
    // The new values hold for this run either way; the user learns they will not survive it.
    if (!saved)
        ShowMsg(TLng::Get(IniOptions, QStringLiteral("sErrorSaveSettings"),
                          QStringLiteral("The settings could not be saved to %!"), file),
                MB_ICONERROR | MB_OK);
    return true;
}

// --- hot keys ---

TFormOptions::THotKeyRow* TFormOptions::RowOf(const QLineEdit* AEdit) {
    // A linear search over the four rows; any edit that is not in a row, such as the Auto Type
    // edit, gives null.
    for (THotKeyRow& row : FRows)
        if (row.Edit == AEdit) return &row;
    return nullptr;
}

const TFormOptions::THotKeyRow* TFormOptions::RowOf(const QLineEdit* AEdit) const {
    for (const THotKeyRow& row : FRows)
        if (row.Edit == AEdit) return &row;
    return nullptr;
}

// An edit that is not in any row counts as not clashing.
bool TFormOptions::IsClashing(const QLineEdit* AEdit) const {
    const THotKeyRow* row = RowOf(AEdit);
    return row && row->Clash;
}

void TFormOptions::chkHKEnableClick() {
    // The label, the edit and the three modifier boxes of each row all follow the box.
    const bool on = chkHKEnable->isChecked();
    for (THotKeyRow& row : FRows)
        for (QWidget* w :
             {static_cast<QWidget*>(row.Label), static_cast<QWidget*>(row.Edit), static_cast<QWidget*>(row.Ctrl),
              static_cast<QWidget*>(row.Alt), static_cast<QWidget*>(row.Shift)})
            w->setEnabled(on);
}

// Keypad keys are tried first, then named keys, function keys, letters and digits. Anything else
// gives 0, which eventFilter takes as a key to be typed.
uint16_t TFormOptions::HotKeyCode(int AQtKey, Qt::KeyboardModifiers AModifiers) {
    struct TKeyCode {
        int QtKey;
        uint16_t Code;
    };
    // The keypad point and the keypad comma both give 110.
    static constexpr TKeyCode PadKeys[] = {{Qt::Key_Asterisk, 106}, {Qt::Key_Plus, 107},  {Qt::Key_Minus, 109},
                                           {Qt::Key_Period, 110},   {Qt::Key_Comma, 110}, {Qt::Key_Slash, 111}};
    static constexpr TKeyCode NamedKeys[] = {
        {Qt::Key_PageUp, 33}, {Qt::Key_PageDown, 34}, {Qt::Key_End, 35},  {Qt::Key_Home, 36},   {Qt::Key_Left, 37},
        {Qt::Key_Up, 38},     {Qt::Key_Right, 39},    {Qt::Key_Down, 40}, {Qt::Key_Insert, 45}, {Qt::Key_Delete, 46}};
    if (AModifiers & Qt::KeypadModifier) {
        // Keypad digits give 96 plus the digit, e.g. keypad 5 gives 101; the same digit off the
        // keypad falls through to the letter-and-digit case.
        if (AQtKey >= Qt::Key_0 && AQtKey <= Qt::Key_9) return static_cast<uint16_t>(96 + (AQtKey - Qt::Key_0));
        for (const TKeyCode& k : PadKeys)
            if (k.QtKey == AQtKey) return k.Code;
    }
    for (const TKeyCode& k : NamedKeys)
        if (k.QtKey == AQtKey) return k.Code;
    // F12 has no name; its code would read as a character.
    if (AQtKey >= Qt::Key_F1 && AQtKey <= Qt::Key_F11) return static_cast<uint16_t>(112 + (AQtKey - Qt::Key_F1));
    // Qt's codes for A to Z and 0 to 9 equal their ASCII values, so they pass through unchanged,
    // e.g. Qt::Key_A gives 65.
    if ((AQtKey >= Qt::Key_A && AQtKey <= Qt::Key_Z) || (AQtKey >= Qt::Key_0 && AQtKey <= Qt::Key_9))
        return static_cast<uint16_t>(AQtKey);
    return 0;
}

void TFormOptions::edtLoginKeyDown(QLineEdit* ASender, uint16_t& AKey) {
    // A code that KeyToName does not name but that lies in 33 to 126 is shown as its character,
    // e.g. 65 shows "A"; any other unnamed code leaves the text as it was.
    const QString name = KeyToName(AKey);
    if (!name.isEmpty())
        ASender->setText(name);
    else if (AKey >= 33 && AKey <= 126)
        ASender->setText(QString(QChar(AKey)));
    AKey = 0;
}

void TFormOptions::edtLoginKeyPress(QLineEdit* ASender, QChar& AKey) {
    // Only printable ASCII from 33 to 126 passes, and only into an empty edit; once a key is set,
    // a typed character is dropped, while keys with a code still replace it.
    if (AKey.unicode() < 33 || AKey.unicode() > 126 || !ASender->text().isEmpty()) AKey = QChar();
}

void TFormOptions::edtLoginChange(QLineEdit* ASender) {
    // Example: a typed "l" becomes "L". The rewrite runs with signals blocked so this handler is
    // not entered again, and the clash check runs on every change.
    const QString text = ASender->text();
    QString shown = text.toUpper();
    if (!shown.isEmpty() && NameToKey(shown) == 0) shown.clear();
    if (shown != text) {
        const QSignalBlocker block(ASender);
        ASender->setText(shown);
    }
    CheckHotKeys();
}

void TFormOptions::chkHKLoginCtrlClick() {
    // A modifier toggle only needs the shared clash check.
    CheckHotKeys();
}

void TFormOptions::CheckHotKeys() {
    // A row needs at least Ctrl. Ticking it before the comparison gives what ticking it and checking again gives.
    for (THotKeyRow& row : FRows) {
        if (!row.Ctrl->isChecked() && !row.Alt->isChecked() && !row.Shift->isChecked()) {
            const QSignalBlocker block(row.Ctrl);
            row.Ctrl->setChecked(true);
        }
    }
    // Each row is compared with every other row, so both rows of a clashing pair get the mark.
    // Example: Login and Url both on Ctrl+Alt+L clash, and ticking Shift on one clears both marks.
    for (THotKeyRow& row : FRows) {
        row.Clash = false;
        const QString text = row.Edit->text();
        // An empty key does not clash, even when several rows are empty.
        if (!text.isEmpty()) {
            for (const THotKeyRow& other : FRows) {
                if (&other == &row) continue;
                if (text.compare(other.Edit->text(), Qt::CaseInsensitive) == 0 &&
                    row.Ctrl->isChecked() == other.Ctrl->isChecked() &&
                    row.Alt->isChecked() == other.Alt->isChecked() &&
                    row.Shift->isChecked() == other.Shift->isChecked())
                    row.Clash = true;
            }
        }
        // Starting from the saved palette also clears an earlier mark.
        QPalette palette = FEditPalette;
        if (row.Clash) palette.setColor(QPalette::Base, ClashColor);
        row.Edit->setPalette(palette);
    }
}

// Only key presses in the four hot-key edits are handled here; everything else goes to the default
// filter.
bool TFormOptions::eventFilter(QObject* AWatched, QEvent* AEvent) {
    auto* edit = qobject_cast<QLineEdit*>(AWatched);
    if (AEvent->type() != QEvent::KeyPress || !edit || !RowOf(edit)) return QDialog::eventFilter(AWatched, AEvent);
    const auto* event = static_cast<QKeyEvent*>(AEvent);
    const int key = event->key();
    // The dialog's own keys: focus, Cancel and OK.
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Escape || key == Qt::Key_Return ||
        key == Qt::Key_Enter)
        return QDialog::eventFilter(AWatched, AEvent);
    // A key with a code sets the text through edtLoginKeyDown; otherwise a single typed character
    // goes through edtLoginKeyPress. Returning true in both cases stops the edit's own editing, so
    // a key with neither a code nor one allowed character changes nothing.
    uint16_t code = HotKeyCode(event->key(), event->modifiers());
    if (code != 0) {
        edtLoginKeyDown(edit, code);
        return true;
    }
    const QString typed = event->text();
    if (typed.size() == 1) {
        QChar c = typed[0];
        edtLoginKeyPress(edit, c);
        if (!c.isNull()) edit->setText(QString(c));
    }
    return true;
}
