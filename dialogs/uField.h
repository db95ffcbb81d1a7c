#pragma once
// The launch-field dialog: one SSH, program or folder field of a record with its parameters, login and password.
// It hands back the edited values and says whether any of them changed.

#include <QDialog>
#include <QString>

#include <cstdint>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;
class TEdit;
class TSpeedButton;

namespace Ui {
class TFormField;
}

enum TFieldType : uint8_t { ftSSH, ftProgram, ftFolder };

class TFormField : public QDialog {
    Q_OBJECT

public:
    TFormField(QWidget* AOwner, TFieldType AFieldType, const QString& AField, const QString& AParams,
               const QString& ALogin, const QString& APassword);
    ~TFormField() override;
    static std::unique_ptr<TFormField> CreateForm(QWidget* AOwner, TFieldType AFieldType, const QString& AField,
                                                  const QString& AParams, const QString& ALogin,
                                                  const QString& APassword);

    // Whether any edit differs from the value it was given.
    bool IsChanged() const;
    // The changed flag of one edit (1: differs from the value given).
    static bool EditChanged(const QLineEdit* AEdit);

    TFieldType FFieldType;
    // The values given and, after OK, the edited ones (only the changed edits are copied).
    QString FField, FParams, FLogin, FPassword;
    QString sCaption;    // the caption without the change mark
    QString sLngChanged; // "Changed" in the current language

    // Controls, as named in the layout.
    QWidget* pnlMain = nullptr;
    QLabel* lblField = nullptr;
    QLabel* lblParams = nullptr;
    QLabel* lblLogin = nullptr;
    QLabel* lblPassword = nullptr;
    TEdit* edtField = nullptr;
    TSpeedButton* btnField = nullptr;
    TEdit* edtParams = nullptr;
    TEdit* edtLogin = nullptr;
    TEdit* edtPassword = nullptr;
    QProgressBar* trStrength = nullptr;
    TSpeedButton* btnShowPassword = nullptr;
    TSpeedButton* btnPassword = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    void LoadLanguage();
    void LoadFields();
    // Puts APassword into the edit; its change handling runs once even when the text stays the same.
    void SetPassword(const QString& APassword);
    // The caption, with the change mark while any edit is changed.
    void CheckChanges();

    // Handlers.
    void edtFieldChange();
    void edtParamsChange();
    void edtLoginChange();
    void edtPasswordChange();
    void btnPasswordClick();
    void btnShowPasswordClick();
    void btnFieldClick();
    void btnOKClick();

private:
    void FormCreate();
    void BindControls();
    void SetChanged(QLineEdit* AEdit, const QString& AGiven);

    std::unique_ptr<Ui::TFormField> ui;
};
