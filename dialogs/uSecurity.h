#pragma once
// The access rights dialog: the access list of one record or folder, one row per user or group with its rights.
// The list is loaded while the dialog is made; changes stay local until OK or Apply sends the explicit entries.

#include "model/uPrgClasses.h"
#include "platform/VirtualTree.h"

#include <QDialog>
#include <QHash>
#include <QString>

#include <memory>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QMenu;
class QPushButton;
class QSpinBox;
class QToolButton;
class TCheckBox;

namespace Ui {
class TFormSecurity;
}

// One row of the list.
struct TSecData {
    uint32_t I = 0;          // image: 19 group, 20 user, 21 inherited group, 22 inherited user
    QString C;               // display name; empty until the account's name is known
    std::unique_ptr<TSec> S; // the entry; the row owns it
    int Index = 0;           // the number of rows just after this one was added

    // Adds a row for a copy of ASec at the top level of AList.
    static TSecData* AddItem(TVirtualStringTree* AList, const TSec& ASec);
    void UpdateImage();

    static constexpr uint32_t imgGroup = 19;
    static constexpr uint32_t imgUser = 20;
    static constexpr uint32_t imgInheritedGroup = 21;
    static constexpr uint32_t imgInheritedUser = 22;
};
using PSecData = TSecData*;

class TFormSecurity : public QDialog {
    Q_OBJECT

public:
    // ARec is copied without its access list; only its id, flags and the user's own rights are used. The list is
    // loaded here: show the dialog only when Loaded.
    TFormSecurity(QWidget* AOwner, const TRec& ARec);
    ~TFormSecurity() override;

    bool Loaded = false;

    // Controls (their names are those of the layout).
    TVirtualStringTree* tvUsers = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnDelete = nullptr;
    TCheckBox* chkPrivate = nullptr;
    TCheckBox* chkOwner = nullptr;
    TCheckBox* chkSecurity = nullptr;
    TCheckBox* chkCreate = nullptr;
    TCheckBox* chkDelete = nullptr;
    TCheckBox* chkWrite = nullptr;
    TCheckBox* chkPasswords = nullptr;
    TCheckBox* chkRead = nullptr;
    TCheckBox* chkNavigation = nullptr;
    QCheckBox* chkAdvanced = nullptr;
    QWidget* pnlAccess = nullptr;
    QWidget* pnlRights = nullptr;
    QWidget* pnlParent = nullptr;
    TCheckBox* chkParent = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnApply = nullptr;
    QMenu* popAccess = nullptr;

    // The nine right boxes in Tag order (Tag 2 .. 10); the Tag is also the list column of the right.
    TCheckBox* Box(int ATag) const;
    static TSecFlags TagBit(int ATag);

    bool ReadOnly() const { return FReadOnly; }
    const TRec& Rec() const { return *FRec; }

    // The requests. LoadSecurity fills the list (cleared even when the request fails) and learns the names of
    // accounts not seen before; SaveSecurity sends the explicit rows and is False when nothing was saved.
    bool LoadSecurity();
    bool SaveSecurity();
    // Deletes rows whose rights another row of the same account holds too; True when an explicit row went.
    bool RemoveRedundant();
    // The account's display name (the Sid itself when the server has none); asked once per Sid.
    QString GetSidName(const QString& ASid);
    // How many name requests were sent (each Sid once).
    int NameRequests() const { return FNameRequests; }

    void LoadLanguage();

    // Handlers, callable as the user's action. The box and inheritance handlers run after the box has changed.
    void tvUsersChange(PVirtualNode ANode);
    void chkNavigationClick(TCheckBox* ASender);
    void btnDeleteClick();
    void chkParentClick();
    void btnOKClick();
    void btnApplyClick();
    void tvUsersHeaderClick(const TVTHeaderHitInfo& AHitInfo);
    QString tvUsersGetText(PVirtualNode ANode, int AColumn);
    int tvUsersCompareNodes(PVirtualNode A, PVirtualNode B, int AColumn);

    PSecData RowData(PVirtualNode ANode) const;
    PSecData SelectedData() const;

private:
    void FormCreate();
    void SortList();
    void FetchNames();
    bool AnyInherited() const;

    std::unique_ptr<Ui::TFormSecurity> FUi;
    std::unique_ptr<TRec> FRec;
    bool FReadOnly = false;
    QHash<QString, QString> FNames; // Sid -> display name, learned once per dialog
    int FNameRequests = 0;
    bool FInParentClick = false;
};
