/*
 * Builds and runs a sign-in dialog that asks for a computer, user, password, domain and optional
 * code, then hands them to a check function given by the caller. The constructor's flags decide
 * which rows exist. CreateControls builds every widget, then FormCreate hides rows, LoadSettings
 * fills the combos from two ini files, and LoadLanguage sets the captions. On Connect the check
 * function runs, and only when it accepts are the entries written back to the settings file; the
 * computer list is stored by StringsToCommaText and read back by CommaTextToStrings. A worker
 * thread may refill the domain list after loading, and the destructor stops or detaches it.
 */
#include "app/uConnect.h"

#include "app/uImages.h"
#include "app/uInterceptors.h"
#include "core/uHelpers.h"
#include "core/uLogs.h"
#include "core/uProcs.h"
#include "core/uTypes.h"
#include "model/uPrgTypes.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <utility>

namespace {

// Key names inside the ini sections; Computers holds the whole computer list as one comma-text
// value.
const QString KeyComputer = QStringLiteral("Computer");
const QString KeyComputers = QStringLiteral("Computers");
const QString KeyUserName = QStringLiteral("UserName");
const QString KeyDomain = QStringLiteral("Domain");
const QString KeySaveLogin = QStringLiteral("SaveLogin");
const QString KeyDefaultComputer = QStringLiteral("DefaultComputer");
const QString KeyDefaultDomain = QStringLiteral("DefaultDomain");
const QString KeyDisableSaveLoginInfo = QStringLiteral("DisableSaveLoginInfo");

// Blanks and control characters, which unquoted comma text takes as separators.
bool IsCommaBlank(QChar AChar) {
    // NUL is not counted as a blank; CommaTextToStrings cuts the text at the first NUL before it
    // scans.
    return AChar.unicode() >= 1 && AChar.unicode() <= 32;
}

bool NeedsCommaQuotes(const QString& AItem) {
    // Any blank or control character, quote or comma would split or end the item when read back,
    // so such items are written quoted.
    for (QChar c : AItem)
        if (c.unicode() <= 32 || c == QLatin1Char('"') || c == QLatin1Char(',')) return true;
    return false;
}

QString OptionsFileName() {
    return PrgInstPath + PrgOptIni;
}

QString SettingsFileName() {
    return PrgUSetPath + PrgSetIni;
}

QLabel* NewImage(const char* AName, const QIcon& AIcon, QWidget* AParent) {
    auto* image = new QLabel(AParent);
    image->setObjectName(QString::fromLatin1(AName));
    // The icon is drawn at 24x24 and the label is fixed to that size, so every row's image column
    // lines up.
    image->setFixedSize(24, 24);
    image->setScaledContents(true);
    image->setPixmap(AIcon.pixmap(24, 24));
    return image;
}

QLabel* NewLabel(const char* AName, const QString& AText, QWidget* AParent) {
    auto* label = new QLabel(AText, AParent);
    label->setObjectName(QString::fromLatin1(AName));
    return label;
}

TEdit* NewSecretEdit(const char* AName, QWidget* AParent) {
    auto* edit = new TEdit(AParent);
    edit->setObjectName(QString::fromLatin1(AName));
    edit->SetHideContent(true);
    edit->setEchoMode(QLineEdit::Password);
    // Masked with "*" rather than the platform's dot.
    edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    return edit;
}

TSpeedButton* NewShowButton(const char* AName, int AGroupIndex, QWidget* AParent) {
    auto* button = new TSpeedButton(AParent);
    button->setObjectName(QString::fromLatin1(AName));
    button->SetTag(2);
    button->SetGroupIndex(AGroupIndex);
    button->setIcon(KvnImages::EyeIcon(AParent));
    return button;
}

QComboBox* NewCombo(const char* AName, QWidget* AParent) {
    // As typed, the text stays out of the list; only the program fills it.
    auto* combo = new TComboBox(AParent);
    combo->setObjectName(QString::fromLatin1(AName));
    combo->setEditable(true);
    return combo;
}

} // namespace

// Drops every control character and DEL, so a value written to the ini file stays on one line:
// "a\tb\r\n" becomes "ab".
QString SingleLine(const QString& AValue) {
    QString result;
    result.reserve(AValue.size());
    for (QChar c : AValue)
        if (c.unicode() >= 32 && c.unicode() != 127) result.append(c);
    return result;
}

// ---------------------------------------------------------------------------------------------------------------------
// Comma text

QString StringsToCommaText(const QStringList& AStrings) {
    // A single empty item is written as "" so that it reads back as one empty string; an empty
    // list gives empty text, which reads back as an empty list.
    if (AStrings.size() == 1 && AStrings.first().isEmpty()) return QStringLiteral("\"\"");
    QString result;
    for (qsizetype i = 0; i < AStrings.size(); ++i) {
        if (i > 0) result.append(QLatin1Char(','));
        const QString& item = AStrings.at(i);
        // Items are quoted only when needed, with inner quotes doubled: ["a b", "c"] becomes "a
        // b",c and [x"y] becomes "x""y". An empty item among several is written bare, so ["", "x"]
        // gives ,x.
        if (NeedsCommaQuotes(item)) {
            QString quoted = item;
            quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            result.append(QLatin1Char('"') + quoted + QLatin1Char('"'));
        } else {
            result.append(item);
        }
    }
    return result;
}

QStringList CommaTextToStrings(const QString& AText) {
    QStringList result;
    QString text = AText;
    // The text ends at a NUL character, as it always has for this format.
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0) text.truncate(nul);
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Leading blanks are skipped; text that is empty or only blanks gives an empty list.
    while (i < n && IsCommaBlank(text.at(i)))
        ++i;
    while (i < n) {
        QString item;
        // Inside quotes a doubled quote stands for one quote, and a single quote ends the item. If
        // no closing quote is found, the rest of the text becomes the item.
        if (text.at(i) == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (text.at(i) == QLatin1Char('"')) {
                    if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                        item.append(QLatin1Char('"'));
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item.append(text.at(i));
                ++i;
            }
        } else {
            // An unquoted item ends at the first blank or comma, so "a b" reads as two items,
            // ["a", "b"], just as "a,b" does.
            const qsizetype start = i;
            while (i < n && text.at(i).unicode() > 32 && text.at(i) != QLatin1Char(','))
                ++i;
            item = text.mid(start, i - start);
        }
        result.append(item);
        while (i < n && IsCommaBlank(text.at(i)))
            ++i;
        // A comma as the very last character adds a trailing empty item. Trace of a, "b ""c""",:
        // items "a", then b "c", then "" for the final comma.
        if (i < n && text.at(i) == QLatin1Char(',')) {
            if (i + 1 == n) result.append(QString());
            do
                ++i;
            while (i < n && IsCommaBlank(text.at(i)));
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------------------------
// TFormConnect

TFormConnect::TFormConnect(QWidget* AOwner, bool ALogin, bool APass, bool ADomain, bool ACode, bool ASaveLogin,
                           bool AUseCode, TOKFunc AOKFunc)
    : QDialog(AOwner), FLogin(ALogin), FPass(APass), FDomain(ALogin && ADomain), FCode(ALogin && ACode),
      FSaveLogin(ALogin && ASaveLogin), FUseCode(ALogin && AUseCode), FOKFunc(std::move(AOKFunc)) {
    // CreateControls must come first: FormCreate shows and hides the widgets it builds and loads
    // settings into them.
    CreateControls();
    FormCreate();
}

TFormConnect::~TFormConnect() {
    if (FThread) {
        // Terminate only asks the worker to stop; whether it has finished decides who frees it.
        FThread->Terminate();
        // The dialog does not wait for the worker: one still running frees itself when it ends.
        if (FThread->Finished())
            delete FThread;
        else
            FThread->SetFreeOnTerminate(true);
        FThread = nullptr;
    }
}

void TFormConnect::CreateControls() {
    setObjectName(QStringLiteral("FormConnect"));
    setWindowTitle(QStringLiteral("Connect"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    auto* root = new QVBoxLayout(this);
    // With a fixed-size constraint the dialog always takes its layout's size hint, so hiding a row
    // shrinks the window instead of leaving a gap.
    root->setSizeConstraint(QLayout::SetFixedSize);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    pnlMain = new QWidget(this);
    pnlMain->setObjectName(QStringLiteral("pnlMain"));
    auto* mainLayout = new QHBoxLayout(pnlMain);
    mainLayout->setContentsMargins(0, 8, 12, 4);
    mainLayout->setSpacing(0);
    root->addWidget(pnlMain);

    pnlClientLeft = new QWidget(pnlMain);
    pnlClientLeft->setObjectName(QStringLiteral("pnlClientLeft"));
    pnlClientLeft->setFixedWidth(12);
    mainLayout->addWidget(pnlClientLeft);

    pnlClient = new QWidget(pnlMain);
    pnlClient->setObjectName(QStringLiteral("pnlClient"));
    mainLayout->addWidget(pnlClient, 1);

    const QStyle* st = style();
    using KvnImages::ThemeIcon;
    imgComputer =
        NewImage("imgComputer", ThemeIcon({"computer"}, st->standardIcon(QStyle::SP_ComputerIcon)), pnlClient);
    imgUsername = NewImage("imgUsername",
                           ThemeIcon({"avatar-default", "user-identity", "system-users", "stock_person"},
                                     st->standardIcon(QStyle::SP_DirHomeIcon)),
                           pnlClient);
    imgPass = NewImage("imgPass",
                       ThemeIcon({"dialog-password", "changes-prevent", "security-high"},
                                 st->standardIcon(QStyle::SP_MessageBoxQuestion)),
                       pnlClient);
    imgDomain = NewImage("imgDomain",
                         ThemeIcon({"network-workgroup", "network-server"}, st->standardIcon(QStyle::SP_DriveNetIcon)),
                         pnlClient);

    lblComputer = NewLabel("lblComputer", QStringLiteral("Computer:"), pnlClient);
    lblUsername = NewLabel("lblUsername", QStringLiteral("User:"), pnlClient);
    lblPass = NewLabel("lblPass", QStringLiteral("Password:"), pnlClient);
    lblDomain = NewLabel("lblDomain", QStringLiteral("Domain:"), pnlClient);
    lblCode = NewLabel("lblCode", QStringLiteral("Code:"), pnlClient);

    cmbComputer = NewCombo("cmbComputer", pnlClient);
    cmbComputer->setMaxVisibleItems(16);
    cmbComputer->setMinimumWidth(240);

    edtUsername = new TEdit(pnlClient);
    edtUsername->setObjectName(QStringLiteral("edtUsername"));

    edtPass = NewSecretEdit("edtPass", pnlClient);
    btnShowPass = NewShowButton("btnShowPass", 1, pnlClient);

    cmbDomain = NewCombo("cmbDomain", pnlClient);

    edtCode = NewSecretEdit("edtCode", pnlClient);
    btnShowCode = NewShowButton("btnShowCode", 2, pnlClient);

    chkSaveLogin = new TCheckBox(QStringLiteral("Save Login info"), pnlClient);
    chkSaveLogin->setObjectName(QStringLiteral("chkSaveLogin"));

    for (QLabel* label : {lblComputer, lblUsername, lblPass, lblDomain, lblCode})
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblComputer->setBuddy(cmbComputer);
    lblUsername->setBuddy(edtUsername);
    lblPass->setBuddy(edtPass);
    lblDomain->setBuddy(cmbDomain);
    lblCode->setBuddy(edtCode);

    auto* grid = new QGridLayout(pnlClient);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(8);
    // Column 2 takes the spare width. The password and code edits use only column 2 so their show
    // buttons fit in column 3, while the other rows span both columns.
    grid->setColumnStretch(2, 1);
    grid->addWidget(imgComputer, 0, 0);
    grid->addWidget(lblComputer, 0, 1);
    grid->addWidget(cmbComputer, 0, 2, 1, 2);
    grid->addWidget(imgUsername, 1, 0);
    grid->addWidget(lblUsername, 1, 1);
    grid->addWidget(edtUsername, 1, 2, 1, 2);
    grid->addWidget(imgPass, 2, 0);
    grid->addWidget(lblPass, 2, 1);
    grid->addWidget(edtPass, 2, 2);
    grid->addWidget(btnShowPass, 2, 3);
    grid->addWidget(imgDomain, 3, 0);
    grid->addWidget(lblDomain, 3, 1);
    grid->addWidget(cmbDomain, 3, 2, 1, 2);
    grid->addWidget(lblCode, 4, 1);
    grid->addWidget(edtCode, 4, 2);
    grid->addWidget(btnShowCode, 4, 3);
    grid->addWidget(chkSaveLogin, 5, 1, 1, 3, Qt::AlignBottom);

    pnlBottom = new QWidget(this);
    pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    auto* bottom = new QHBoxLayout(pnlBottom);
    bottom->setContentsMargins(12, 6, 12, 10);
    root->addWidget(pnlBottom);

    chk2FA = new TCheckBox(QStringLiteral("2FA Code"), pnlBottom);
    chk2FA->setObjectName(QStringLiteral("chk2FA"));
    chk2FA->setChecked(true);
    btnConnect = new QPushButton(QStringLiteral("Connect"), pnlBottom);
    btnConnect->setObjectName(QStringLiteral("btnConnect"));
    btnConnect->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), pnlBottom);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    bottom->addWidget(chk2FA);
    bottom->addStretch(1);
    bottom->addWidget(btnConnect);
    bottom->addWidget(btnCancel);

    // Both show buttons share one handler, which tells them apart by the sender passed here.
    connect(btnShowPass, &QAbstractButton::clicked, this, [this] { btnShowPassClick(btnShowPass); });
    connect(btnShowCode, &QAbstractButton::clicked, this, [this] { btnShowPassClick(btnShowCode); });
    // Every change of the domain text, typed or set by code, re-checks whether Connect may be
    // enabled.
    connect(cmbDomain, &QComboBox::editTextChanged, this, [this] { cmbDomainChange(); });
    connect(chk2FA, &QAbstractButton::toggled, this, [this] { chk2FAClick(); });
    connect(btnConnect, &QAbstractButton::clicked, this, [this] { btnConnectClick(); });
    connect(btnCancel, &QAbstractButton::clicked, this, &QDialog::reject);
}

void TFormConnect::FormCreate() {
    // Rows are hidden before LoadSettings, which may also hide the save-login box according to the
    // options.
    chkSaveLogin->setVisible(FSaveLogin);
    for (QWidget* w : std::initializer_list<QWidget*>{imgDomain, lblDomain, cmbDomain})
        w->setVisible(FDomain);
    for (QWidget* w : std::initializer_list<QWidget*>{imgPass, lblPass, edtPass, btnShowPass})
        w->setVisible(FPass);
    for (QWidget* w : std::initializer_list<QWidget*>{imgUsername, lblUsername, edtUsername})
        w->setVisible(FLogin);
    chk2FA->setVisible(FUseCode);
    // Checked in the form: unchecking runs chk2FAClick, which hides the code row.
    chk2FA->setChecked(FCode);
    LoadSettings();
    // Captions now, so that the dialog has its final size when it is centred on its owner.
    LoadLanguage();
    UpdateSize();
}

void TFormConnect::LoadSettings() {
    TMemIniFile ini(SettingsFileName(), TIniEncoding::UTF8);
    const QString host = ComputerName();

    // Computers
    QStringList computers;
    if (ini.ValueExists(IniConnect, KeyComputers))
        computers = CommaTextToStrings(ini.ReadString(IniConnect, KeyComputers, QString()));
    if (computers.isEmpty()) computers.append(host);

    // The default computer is read first from the options file, then from the settings file. Only
    // this default is added to the list (case-insensitively: "SRV1" is not added beside "srv1");
    // the last-used Computer value and the host name only fill the edit text.
    QString computer = TIni::Read(OptionsFileName(), IniOptions, KeyDefaultComputer, QString());
    if (computer.isEmpty()) computer = ini.ReadString(IniOptions, KeyDefaultComputer, QString());
    // The default computer joins the list once; the saved list would otherwise grow at every sign-in.
    if (!computer.isEmpty() && !computers.contains(computer, Qt::CaseInsensitive)) computers.append(computer);
    if (computer.isEmpty()) computer = ini.ReadString(IniConnect, KeyComputer, QString());
    if (computer.isEmpty()) computer = host;
    cmbComputer->clear();
    cmbComputer->addItems(computers);
    cmbComputer->setEditText(computer);

    // User name
    if (FLogin && ini.ValueExists(IniConnect, KeyUserName))
        edtUsername->setText(ini.ReadString(IniConnect, KeyUserName, QString()));

    // Domain
    QString domain;
    if (FDomain) {
        // The domains list holds at most the default domain here, so the host name is always put
        // ahead of it. The edit text falls back from the default domain to the last-used domain
        // and then to the host name.
        QStringList domains;
        domain = TIni::Read(OptionsFileName(), IniOptions, KeyDefaultDomain, QString());
        if (domain.isEmpty()) domain = ini.ReadString(IniOptions, KeyDefaultDomain, QString());
        if (!domain.isEmpty()) domains.append(domain);
        if (domain.isEmpty()) domain = ini.ReadString(IniConnect, KeyDomain, QString());
        if (domains.size() < 2) domains.prepend(host);
        if (domain.isEmpty()) domain = host;
        cmbDomain->clear();
        cmbDomain->addItems(domains);
        cmbDomain->setEditText(domain);
    }

    // Save login
    if (FSaveLogin) {
        // A nonzero DisableSaveLoginInfo in the options file or in the settings file hides the
        // box; the saved choice is restored only when neither sets it.
        if (TIni::Read(OptionsFileName(), IniOptions, KeyDisableSaveLoginInfo, 0) != 0)
            chkSaveLogin->setVisible(false);
        else if (ini.ReadInteger(IniOptions, KeyDisableSaveLoginInfo, 0) != 0)
            chkSaveLogin->setVisible(false);
        else if (ini.ValueExists(IniConnect, KeySaveLogin))
            chkSaveLogin->SetSilentChecked(ini.ReadBool(IniConnect, KeySaveLogin, false));
    }

    // Sets the Connect button for the domain text loaded above; the call returns at once when
    // there is no domain row.
    cmbDomainChange();

    FThread = nullptr;
    // The domain list is refilled in the background only when the domain row is shown and the
    // saved-login box is unchecked.
    if (!chkSaveLogin->isChecked() && FDomain) StartDomainThread(domain);
}

void TFormConnect::StartDomainThread(const QString& ADomain) {
    // The domain text is copied so that the finishing function can restore it after clearing the
    // combo, which would otherwise change the edit text.
    const QString sDomain = ADomain;
    FThread = new TAnonymousThread<QString>(
        [] {
            // The work function builds the list as line text; the finishing function below splits
            // that text back into lines to form the domain list.
            TLineList list;
            list.append(ComputerName());
            return list.Text();
        },
        [this, sDomain](QString& AResult) {
            cmbDomain->clear();
            cmbDomain->addItems(TCustomMemIniFile::SplitLines(AResult));
            if (!sDomain.isEmpty()) cmbDomain->setEditText(sDomain);
            cmbDomain->lineEdit()->deselect();
        },
        // Stopped: the dialog may be gone, leave it alone.
        [](QString&) {}, nullptr, false, false);
}

void TFormConnect::SaveSettings() {
    // A domain of "*" skips saving everything, not just the domain.
    if (cmbDomain->currentText() == QLatin1String("*")) return;
    try {
        TMemIniFile ini(SettingsFileName(), TIniEncoding::UTF8);
        ini.WriteString(IniConnect, KeyComputer, SingleLine(cmbComputer->currentText()));
        QStringList computers;
        // Only the combo's items are stored, not its edit text, which is saved separately under
        // Computer.
        for (int i = 0; i < cmbComputer->count(); ++i)
            computers.append(SingleLine(cmbComputer->itemText(i)));
        ini.WriteString(IniConnect, KeyComputers, StringsToCommaText(computers));
        if (FLogin) ini.WriteString(IniConnect, KeyUserName, SingleLine(edtUsername->text()));
        if (FDomain) ini.WriteString(IniConnect, KeyDomain, SingleLine(cmbDomain->currentText()));
        if (FSaveLogin) ini.WriteBool(IniConnect, KeySaveLogin, chkSaveLogin->isChecked());
        // Nothing reaches the file until UpdateFile; an exception anywhere in the block is logged
        // and the dialog still closes as accepted.
        ini.UpdateFile();
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("Connect settings not saved: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
    }
}

void TFormConnect::LoadLanguage() {
    TLng lng(IniConnect);
    const QString colon = QStringLiteral(":  ");
    setWindowTitle(lng.Read(QStringLiteral("sConnection"), QStringLiteral("Connection")));
    lblComputer->setText(lng.Read(QStringLiteral("sComputer"), QStringLiteral("Computer")) + colon);
    lblUsername->setText(lng.Read(QStringLiteral("sUsername"), QStringLiteral("User")) + colon);
    lblPass->setText(lng.Read(QStringLiteral("sPassword"), QStringLiteral("Password")) + colon);
    lblDomain->setText(lng.Read(QStringLiteral("sDomain"), QStringLiteral("Domain")) + colon);
    lblCode->setText(lng.Read(QStringLiteral("sCode"), QStringLiteral("Code")) + colon);
    chkSaveLogin->setText(lng.Read(QStringLiteral("sSaveLogin"), QStringLiteral("Save Login Info")));
    chk2FA->setText(lng.Read(QStringLiteral("s2FACode"), QStringLiteral("2FA Code")));
    btnConnect->setText(lng.Read(QStringLiteral("sConnect"), QStringLiteral("Connect")));
    // Cancel's caption is read from the global section, not the connection section.
    btnCancel->setText(lng.Read(IniGlobal, QStringLiteral("sCancel"), QStringLiteral("Cancel")));

    // The button's minimum width only ever grows, so text measured at creation and again on each
    // showing never makes it shrink.
    const int width = btnConnect->fontMetrics().horizontalAdvance(btnConnect->text()) + 16;
    if (btnConnect->minimumWidth() < width) btnConnect->setMinimumWidth(width);
}

void TFormConnect::showEvent(QShowEvent* AEvent) {
    QDialog::showEvent(AEvent);
    // Coming back from the task bar is no new showing.
    if (AEvent->spontaneous()) return;
    LoadLanguage();
    UpdateSize();
    raise();
    activateWindow();
    // Focus jumps to the password only when computer and user are already filled and the password
    // row is shown and enabled.
    if (!cmbComputer->currentText().isEmpty() && !edtUsername->text().isEmpty() && edtPass->isVisibleTo(this) &&
        edtPass->isEnabled()) {
        edtPass->setFocus(Qt::OtherFocusReason);
        cmbDomain->lineEdit()->deselect();
    }
}

void TFormConnect::btnConnectClick() {
    // A request inside the callback may run the event loop; one check at a time.
    if (FInCallback) return;
    // Without a check function, Connect closes the dialog as cancelled.
    if (!FOKFunc) {
        reject();
        return;
    }
    bool saveLogin = chkSaveLogin->isChecked();
    bool useCode = chk2FA->isChecked();
    bool accepted = false;
    FInCallback = true;
    // If the check throws, accepted stays false, so the dialog stays open just as on a refused
    // sign-in.
    try {
        accepted = FOKFunc(cmbComputer->currentText(), edtUsername->text(), edtPass->text(), cmbDomain->currentText(),
                           edtCode->text(), saveLogin, useCode);
    } catch (const std::exception&) {
        // The values may be part of the error's text: name none of them.
        AddLog(QStringLiteral("Connect: the sign-in check failed with an error"), {lgClient, lgError});
    }
    FInCallback = false;
    if (!accepted) {
        // The callback's box has closed by now. The password is what is most often wrong: typing replaces it whole,
        // Enter alone tries it again (the server may only have been away).
        if (edtPass->isVisibleTo(this) && edtPass->isEnabled()) {
            // Without a window manager nothing hands the keyboard back to the dialog when the box goes.
            if (isVisible()) activateWindow();
            edtPass->setFocus(Qt::OtherFocusReason);
            edtPass->selectAll();
        }
        return;
    }
    // Settings are written only after the check accepts, so a failed attempt leaves the saved
    // entries unchanged.
    SaveSettings();
    accept();
}

void TFormConnect::btnShowPassClick(QObject* ASender) {
    TEdit* edit = ASender == btnShowPass ? edtPass : edtCode;
    const TSpeedButton* button = ASender == btnShowPass ? btnShowPass : btnShowCode;
    // Selection and cursor are read before the echo mode changes and put back afterwards. When the
    // button is down the text shows plainly; otherwise it is masked.
    const int selStart = edit->selectionStart();
    const int selLength = edit->selectionLength();
    const int cursor = edit->cursorPosition();
    edit->setEchoMode(button->Down() ? QLineEdit::Normal : QLineEdit::Password);
    // A backwards selection, where the cursor sits at its start, is rebuilt from its far end:
    // selStart 2, length 3, cursor 2 gives setSelection(5, -3), which leaves the cursor at 2.
    if (selStart < 0)
        edit->setCursorPosition(cursor);
    else if (cursor == selStart)
        edit->setSelection(selStart + selLength, -selLength);
    else
        edit->setSelection(selStart, selLength);
}

void TFormConnect::cmbDomainChange() {
    // Without a domain row there is nothing to ask for.
    if (!FDomain) return;
    // Text of blanks only counts as empty, so "  " disables Connect.
    btnConnect->setEnabled(!cmbDomain->currentText().trimmed().isEmpty());
}

void TFormConnect::chk2FAClick() {
    const bool show = chk2FA->isChecked();
    const int before = height();
    lblCode->setVisible(show);
    edtCode->setVisible(show);
    btnShowCode->setVisible(show);
    UpdateSize();
    // On screen the dialog grows or shrinks about its middle.
    if (isVisible()) {
        // The move is half the height change: growing by 30 pixels moves the top up by 15.
        const int d = height() - before;
        move(x(), y() - d / 2);
    }
}

void TFormConnect::UpdateSize() {
    // The panels' layouts keep their old sizes until their widgets are shown; make them take the rows shown now.
    for (QWidget* panel : {pnlClient, pnlMain, pnlBottom})
        panel->updateGeometry();
    // Activating the root layout makes the fixed-size constraint resize the dialog to the rows now
    // visible.
    layout()->activate();
}
