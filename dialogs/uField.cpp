/*
 * A modal dialog that edits the four values of an SSH, program or folder entry: the field itself,
 * its parameters, a login and a password. The constructor binds the designer's widgets, wires each
 * edit to a handler and then loads the given values. Each handler marks its edit as changed when
 * its text differs from the value the dialog was given, and the title then reports the change. The
 * password handler also drives a strength gauge. OK copies back only the edits marked changed, and
 * the destructor saves the dialog's size to the user's settings file.
 */
#include "dialogs/uField.h"

#include "app/uImages.h"
#include "app/uInterceptors.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uHelpers.h"
#include "core/uTypes.h"
#include "dialogs/uPass.h"
#include "dialogs/uPassGen.h"
#include "model/uPrgTypes.h"

#include "ui_uField.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace {

// Keys under the dialog's own settings section; only the width is read back, because the height is
// fixed by the rows.
const QString KeyWidth = QStringLiteral("Width");
const QString KeyHeight = QStringLiteral("Height");
// The dynamic property that holds an edit's changed mark: 1 when its text differs from the given
// value, else 0.
const char* const TagProperty = "Tag";

// Typing limits; the password is allowed a longer text than the other three edits.
constexpr int kFieldMaxLength = 100;
constexpr int kPasswordMaxLength = 250;

QString SettingsFile() {
    return PrgUSetPath + PrgSetIni;
}

} // namespace

// The given values are stored before setupUi, so the handlers that fire while FormCreate loads the
// texts compare against them and leave every mark at 0.
TFormField::TFormField(QWidget* AOwner, TFieldType AFieldType, const QString& AField, const QString& AParams,
                       const QString& ALogin, const QString& APassword)
    : QDialog(AOwner), FFieldType(AFieldType), FField(AField), FParams(AParams), FLogin(ALogin), FPassword(APassword),
      ui(std::make_unique<Ui::TFormField>()) {
    ui->setupUi(this);
    BindControls();
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    // The browse and generate buttons count nothing down; the show toggle masks the text again at zero.
    btnField->SetTag(1);
    btnPassword->SetTag(1);
    btnShowPassword->SetGroupIndex(1);
    btnShowPassword->setIcon(KvnImages::EyeIcon(this));
    btnPassword->setIcon(KvnImages::GenerateIcon(this));
    for (TSpeedButton* b : {btnField, btnShowPassword, btnPassword})
        b->setToolButtonStyle(b == btnField ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    edtPassword->SetHideContent(true);

    SetTypingLimit(edtField, kFieldMaxLength);
    SetTypingLimit(edtParams, kFieldMaxLength);
    SetTypingLimit(edtLogin, kFieldMaxLength);
    SetTypingLimit(edtPassword, kPasswordMaxLength);

    connect(edtField, &QLineEdit::textChanged, this, [this] { edtFieldChange(); });
    connect(edtParams, &QLineEdit::textChanged, this, [this] { edtParamsChange(); });
    connect(edtLogin, &QLineEdit::textChanged, this, [this] { edtLoginChange(); });
    connect(edtPassword, &QLineEdit::textChanged, this, [this] { edtPasswordChange(); });
    connect(btnPassword, &QToolButton::clicked, this, [this] { btnPasswordClick(); });
    connect(btnShowPassword, &QToolButton::clicked, this, [this] { btnShowPasswordClick(); });
    connect(btnField, &QToolButton::clicked, this, [this] { btnFieldClick(); });
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Runs after the connections, so loading the texts also sets the gauge and the changed marks
    // through the handlers.
    FormCreate();
}

TFormField::~TFormField() {
    // The size is kept for the next time; a settings file that cannot be written costs only that.
    try {
        TIniFile ini(SettingsFile(), TIniEncoding::UTF8);
        ini.WriteInteger(IniField, KeyHeight, height());
        ini.WriteInteger(IniField, KeyWidth, width());
        ini.UpdateFile();
    } catch (const EIniFileException&) {
    }
}

std::unique_ptr<TFormField> TFormField::CreateForm(QWidget* AOwner, TFieldType AFieldType, const QString& AField,
                                                   const QString& AParams, const QString& ALogin,
                                                   const QString& APassword) {
    return std::make_unique<TFormField>(AOwner, AFieldType, AField, AParams, ALogin, APassword);
}

void TFormField::BindControls() {
    pnlMain = ui->pnlMain;
    lblField = ui->lblField;
    lblParams = ui->lblParams;
    lblLogin = ui->lblLogin;
    lblPassword = ui->lblPassword;
    edtField = ui->edtField;
    btnField = ui->btnField;
    edtParams = ui->edtParams;
    edtLogin = ui->edtLogin;
    edtPassword = ui->edtPassword;
    trStrength = ui->trStrength;
    btnShowPassword = ui->btnShowPassword;
    btnPassword = ui->btnPassword;
    btnOK = ui->btnOK;
    btnCancel = ui->btnCancel;
}

void TFormField::FormCreate() {
    // The gauge shows only its bar, on the form's own colour.
    QPalette gauge = trStrength->palette();
    gauge.setColor(QPalette::Base, palette().color(QPalette::Window));
    gauge.setColor(QPalette::Window, palette().color(QPalette::Window));
    trStrength->setPalette(gauge);

    LoadFields();

    // The height follows the rows; the width is the user's, at least the design minimum.
    layout()->activate();
    // The layout is activated first so the size hint reflects the translated labels. For example,
    // a hint of 140 still gives a height of 161.
    const int fixedHeight = std::max(161, minimumSizeHint().height());
    setFixedHeight(fixedHeight);
    setMinimumWidth(std::max(285, minimumSizeHint().width()));
    TIniFile ini(SettingsFile(), TIniEncoding::UTF8);
    // A saved width below the minimum is raised to it: a saved 200 against a minimum of 285 gives
    // 285. With no saved width the default is 365.
    resize(std::max(minimumWidth(), ini.ReadInteger(IniField, KeyWidth, 365)), fixedHeight);
}

void TFormField::LoadFields() {
    LoadLanguage();
    // Only a program is chosen from the disk; without the button the field edit takes the whole row.
    btnField->setVisible(FFieldType == ftProgram);
    edtField->setText(FField);
    edtParams->setText(FParams);
    edtLogin->setText(FLogin);
    // SetPassword is used rather than setText, so an empty given password still updates the gauge.
    SetPassword(FPassword);
    CheckChanges();
}

void TFormField::LoadLanguage() {
    TLng lng(IniRecord);
    // Any other field type leaves sCaption unchanged.
    switch (FFieldType) {
    case ftSSH:
        sCaption = lng.Read(QStringLiteral("sSSH"), QStringLiteral("SSH"));
        break;
    case ftProgram:
        sCaption = lng.Read(QStringLiteral("sProgram"), QStringLiteral("Program"));
        break;
    case ftFolder:
        sCaption = lng.Read(QStringLiteral("sFolder"), QStringLiteral("Folder"));
        break;
    }
    setWindowTitle(sCaption);
    lblField->setText(sCaption + QStringLiteral(":  "));
    lblParams->setText(lng.Read(QStringLiteral("sParameters"), QStringLiteral("Parameters")) + QStringLiteral(":  "));
    lblLogin->setText(lng.Read(QStringLiteral("sLogin"), QStringLiteral("Login")) + QStringLiteral(":  "));
    lblPassword->setText(lng.Read(IniPassword, QStringLiteral("sPassword"), QStringLiteral("Password")) +
                         QStringLiteral(":  "));
    btnPassword->setToolTip(
        lng.Read(IniPassword, QStringLiteral("sGenerateNew"), QStringLiteral("Generate new password")));
    sLngChanged = lng.Read(QStringLiteral("sChanged"), QStringLiteral("Changed"));
    btnOK->setText(lng.Read(IniGlobal, QStringLiteral("sOK"), QStringLiteral("OK")));
    btnCancel->setText(lng.Read(IniGlobal, QStringLiteral("sCancel"), QStringLiteral("Cancel")));

    // The label column is as wide as the widest label.
    int widest = 0;
    for (QLabel* label : {lblField, lblParams, lblLogin, lblPassword})
        widest = std::max(widest, label->sizeHint().width());
    if (auto* grid = qobject_cast<QGridLayout*>(pnlMain->layout())) grid->setColumnMinimumWidth(0, widest);
    for (QLabel* label : {lblField, lblParams, lblLogin, lblPassword})
        label->setMinimumWidth(widest);
}

bool TFormField::EditChanged(const QLineEdit* AEdit) {
    return AEdit->property(TagProperty).toInt() == 1;
}

bool TFormField::IsChanged() const {
    return EditChanged(edtField) || EditChanged(edtParams) || EditChanged(edtLogin) || EditChanged(edtPassword);
}

void TFormField::SetChanged(QLineEdit* AEdit, const QString& AGiven) {
    // The mark compares with the given value rather than the previous text, so typing a change and
    // then undoing it clears the mark again.
    AEdit->setProperty(TagProperty, AEdit->text() != AGiven ? 1 : 0);
}

void TFormField::CheckChanges() {
    QString caption = sCaption;
    // With the edits marked, the title reads, for example, "SSH (Changed)"; with none marked, the
    // plain caption.
    if (IsChanged()) caption += QStringLiteral(" (") + sLngChanged + QStringLiteral(")");
    setWindowTitle(caption);
}

// The text is compared before it is set because setText emits no textChanged when the text is
// unchanged. The handler is then called directly so the gauge and the mark are still refreshed.
void TFormField::SetPassword(const QString& APassword) {
    const bool same = edtPassword->text() == APassword;
    edtPassword->setText(APassword);
    if (same) edtPasswordChange();
}

// --- handlers ---

void TFormField::edtFieldChange() {
    SetChanged(edtField, FField);
    CheckChanges();
}

void TFormField::edtParamsChange() {
    SetChanged(edtParams, FParams);
    CheckChanges();
}

void TFormField::edtLoginChange() {
    SetChanged(edtLogin, FLogin);
    CheckChanges();
}

void TFormField::edtPasswordChange() {
    const TPassStrength strength = GetPassStrength(edtPassword->text());
    // The progress is clamped to the bar's 0..100 range, and the bar's highlight colour is set to
    // the strength's colour.
    trStrength->setValue(std::clamp(strength.Progress, 0, 100));
    QPalette gauge = trStrength->palette();
    gauge.setColor(QPalette::Highlight, TPassStrengthValueHelper::Color(strength.Strength));
    trStrength->setPalette(gauge);
    SetChanged(edtPassword, FPassword);
    CheckChanges();
}

void TFormField::btnPasswordClick() {
    // Ctrl-click takes a password of the saved generator settings without opening the generator.
    if (IsCtrlDown()) {
        SetPassword(GenerateDefaultPassword());
        return;
    }
    QString password = edtPassword->text();
    if (ShowPassGen(this, password)) SetPassword(password);
}

void TFormField::btnShowPasswordClick() {
    // The caret and selection are read before the echo mode changes so they can be set back
    // afterwards.
    const int cursor = edtPassword->cursorPosition();
    const int selStart = edtPassword->selectionStart();
    const int selLength = edtPassword->selectionLength();
    edtPassword->setEchoMode(btnShowPassword->Down() ? QLineEdit::Normal : QLineEdit::Password);
    // For example, with a selection of start 2 and length 3 and the caret at 2, setSelection(5,
    // -3) selects the same three characters with the caret back at 2.
    if (selStart >= 0 && selLength > 0) {
        // The caret stays at the end of the selection it was at.
        if (cursor == selStart)
            edtPassword->setSelection(selStart + selLength, -selLength);
        else
            edtPassword->setSelection(selStart, selLength);
    } else {
        edtPassword->setCursorPosition(cursor);
    }
}

void TFormField::btnFieldClick() {
    const QString chosen = ChooseOpenFile(this, sCaption, edtField->text(), QStringLiteral("All files (*)"));
    // Cancelled: the current text, which is taken when it names an existing file all the same.
    const QString path = chosen.isEmpty() ? edtField->text() : chosen;
    // Nothing happens when neither the chosen path nor the current text names an existing file.
    if (path.isEmpty() || !QFileInfo(path).isFile()) return;
    const bool same = edtField->text() == path;
    edtField->setText(path);
    // A chosen path equal to the current text emits no textChanged, so the handler is called
    // directly.
    if (same) edtFieldChange();
}

void TFormField::btnOKClick() {
    // Only edits marked changed are copied back; the other values stay exactly as they were given.
    if (EditChanged(edtField)) FField = edtField->text();
    if (EditChanged(edtParams)) FParams = edtParams->text();
    if (EditChanged(edtLogin)) FLogin = edtLogin->text();
    if (EditChanged(edtPassword)) FPassword = edtPassword->text();
    accept();
}
