#pragma once
// The sign-in dialog: server computer, user name, password, domain and an optional two-factor code. It never
// talks to the server itself; the values go to a callback of its creator, and the dialog closes with OK only when
// the callback accepts them. The last choices are kept in [Connect] of the per-user "Settings.ini".

#include "core/uClasses.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QShowEvent;
class QWidget;
class TCheckBox;
class TEdit;
class TSpeedButton;

// Called on Connect with the texts as entered and, by reference, the save-login and two-factor states; True
// accepts the values (the dialog closes with OK), False keeps the dialog open (the callback has said why).
using TOKFunc = std::function<bool(const QString& AComputer, const QString& AUserName, const QString& APassword,
                                   const QString& ADomain, const QString& ACode, bool& ASaveLogin, bool& AUseCode)>;

// Comma text of a string list: items joined by ",", an item holding a blank (or any control character), a comma
// or a double quote is put in double quotes with its quotes doubled; a list of one empty item is "\"\"".
QString StringsToCommaText(const QStringList& AStrings);
// Reads comma text as above. Unquoted blanks separate items too, "a,,b" holds an empty item, a comma at the very
// end adds one, and an unterminated quote runs to the end of the text.
QStringList CommaTextToStrings(const QString& AText);

// A value bound for one INI line: control characters dropped, so that a pasted line break cannot start a line
// (a key) of its own there.
QString SingleLine(const QString& AValue);

class TFormConnect : public QDialog {
    Q_OBJECT

public:
    // ADomain, ACode, ASaveLogin and AUseCode count only together with ALogin. The result of exec() is
    // QDialog::Accepted when the callback accepted the values, QDialog::Rejected otherwise.
    TFormConnect(QWidget* AOwner, bool ALogin, bool APass, bool ADomain, bool ACode, bool ASaveLogin, bool AUseCode,
                 TOKFunc AOKFunc);
    ~TFormConnect() override;

    // The caller reads cmbComputer, edtUsername, edtPass, cmbDomain, edtCode and chkSaveLogin after the dialog
    // has closed, and may set chkSaveLogin before showing it.
    QComboBox* cmbComputer = nullptr;
    TEdit* edtUsername = nullptr;
    TEdit* edtPass = nullptr;
    TSpeedButton* btnShowPass = nullptr;
    QComboBox* cmbDomain = nullptr;
    QLabel* lblCode = nullptr;
    TEdit* edtCode = nullptr;
    TSpeedButton* btnShowCode = nullptr;
    TCheckBox* chkSaveLogin = nullptr;
    TCheckBox* chk2FA = nullptr;
    QPushButton* btnConnect = nullptr;
    QPushButton* btnCancel = nullptr;
    QLabel* lblComputer = nullptr;
    QLabel* lblUsername = nullptr;
    QLabel* lblPass = nullptr;
    QLabel* lblDomain = nullptr;
    QLabel* imgComputer = nullptr;
    QLabel* imgUsername = nullptr;
    QLabel* imgPass = nullptr;
    QLabel* imgDomain = nullptr;
    QWidget* pnlMain = nullptr;
    QWidget* pnlClientLeft = nullptr;
    QWidget* pnlClient = nullptr;
    QWidget* pnlBottom = nullptr;

    // Captions in the current language.
    void LoadLanguage();

    // Handlers, callable as the user's action.
    void btnConnectClick();
    // ASender is btnShowPass or btnShowCode: unmasks its edit while the button is down.
    void btnShowPassClick(QObject* ASender);
    void cmbDomainChange();
    void chk2FAClick();

    // The domain-list worker while it has not been let go (none when the dialog started none).
    TAnonymousThread<QString>* DomainThread() const { return FThread; }

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    void CreateControls();
    void FormCreate();
    void LoadSettings();
    void SaveSettings();
    void StartDomainThread(const QString& ADomain);
    void UpdateSize();

    bool FLogin;
    bool FPass;
    bool FDomain;
    bool FCode;
    bool FSaveLogin;
    bool FUseCode;
    TOKFunc FOKFunc;
    TAnonymousThread<QString>* FThread = nullptr;
    bool FInCallback = false;
};
