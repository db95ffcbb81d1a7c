#pragma once
// The record and folder editor: creates records and folders, edits them with their launch fields, additional
// fields and image, keeps the change history and adds and removes attached files. While an existing record is
// open it holds the record's edit lock on the server.

#include "model/uPrgClasses.h"
#include "ui_uRecord.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

enum TEditMode { mdEmpty, mdNewRecord, mdNewFolder, mdEdit, mdOpen };

class TFormRecord : public QDialog, public Ui::TFormRecord {
    Q_OBJECT

public:
    explicit TFormRecord(QWidget* AOwner = nullptr);
    ~TFormRecord() override;

    // 1 new record, 2 new folder, 3 edit, 4 open; anything else mdEmpty.
    static TEditMode GetMode(uint32_t AValue);

    // Set by the caller before the dialog is shown; Rec holds what the server returned afterwards.
    std::unique_ptr<TRec> Rec;
    TRecId ParentId = 0;
    TEditMode Mode = mdEmpty;
    QString FileName;

    // Puts APassword into the password edit; its change handling runs even when the text is the same.
    void SetPassword(const QString& APassword);
    // Whether any control differs from the record.
    bool RecChanged() const;
    // The control's change flag (1: differs from the value loaded).
    static int Flag(const QObject* AControl);

    // Handlers, public for the window's tests.
    void LoadSettings();
    void btnOKClick();
    void btnCancelClick();
    void btnPasswordClick();
    void btnShowPasswordClick();
    void btnSSHClick();
    void btnProgramClick();
    void btnFolderClick();
    void btnIconChangeClick();
    void btnIconRestoreClick();
    void btnAddFileClick();
    void btnDeleteFileClick();
    void lvFilesSelectItem();
    void CheckChanges();
    void reject() override;

protected:
    void showEvent(QShowEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;
    void keyReleaseEvent(QKeyEvent* AEvent) override;

private:
    enum TLaunch { lnSsh, lnPrg, lnFld };
    struct TPending {
        QString Value, Params, Login, Pass;
    };

    void LoadLanguage();
    void ConnectHandlers();
    void SetFlag(QObject* AControl, bool AChanged);
    void UpdateFlags();
    void EditLaunch(TLaunch AKind);
    void LaunchChanged(TLaunch AKind);
    TPending RecLaunch(TLaunch AKind) const;
    void SetIconImage(int AImage);
    int IconPreselection() const;
    void SetFoldersLayout(bool AFolder, bool ARoot);
    QString GridText() const;
    void SetGridText(const QString& AText);
    void UpdateStrength();
    void ApplyMasks();
    void FormToRec(TRec& ARec) const;
    void AddHistoryLine(const QString& ACaption, const QString& AOldValue);
    bool SendFiles(QStringList& AProblems);
    void Unlock();
    void SaveViewSettings();
    bool IsRoot() const { return Mode == mdEdit && Rec->Id == 0; }

    QString sCaption;
    QString sChanged = QStringLiteral("Changed");
    QString sDelete = QStringLiteral("[Delete] ");
    QString sHistory;
    QString FPrefix, FSuffix;
    bool Edited = false; // the edit lock was asked for
    bool Saved = false;  // OK or Cancel has run
    bool FLocked = false;   // the server granted the lock
    bool FCreated = false;  // this dialog created the record
    bool FHistoryFailed = false;
    bool FHistoryChanged = false;
    bool FHistoryDetached = false;
    bool FShown = false;
    bool FLoading = false;
    bool FCustom1Hide = false;
    bool FCustom2Hide = false;
    TPending FNew[3];
    uint32_t NewIcon = 0;
};
