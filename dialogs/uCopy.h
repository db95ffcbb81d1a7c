#pragma once
// The copy and move dialog: the server's folder tree, loaded level by level, in which the user picks the folder
// that takes the records; OK sends one copy or move request per record.

#include "model/uPrgClasses.h"
#include "platform/VirtualTree.h"

#include <QDialog>

#include <memory>
#include <vector>

class QCheckBox;
class QPushButton;

namespace Ui {
class TFormCopy;
}

enum TCopyMode { cmCopy, cmMove };
using TRecIdArray = std::vector<TRecId>;

class TFormCopy : public QDialog {
    Q_OBJECT

public:
    // ARecs are the records to copy or move, ARecsParent the folder they come from.
    TFormCopy(QWidget* AOwner, TCopyMode AMode, const TRecIdArray& ARecs, TRecId ARecsParent);
    ~TFormCopy() override;

    const TCopyMode Mode;
    const TRecIdArray Recs;
    const TRecId RecsParent;

    TVirtualStringTree* tvFolders = nullptr;
    QWidget* pnlOptions = nullptr;
    QCheckBox* chkCopyPermissions = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    // How many of the requests sent by the last OK were refused.
    int Failed() const { return FFailed; }

    // Handlers, callable as the user's action.
    void tvFoldersExpanding(PVirtualNode ANode, bool& AAllowed);
    void tvFoldersCollapsed(PVirtualNode ANode);
    void tvFoldersChange(PVirtualNode ANode);
    void btnOKClick();

    PFolderData NodeData(PVirtualNode ANode) const;
    // The node of a loaded folder, or nullptr.
    PVirtualNode FindNode(TRecId AId) const;

private:
    void FormCreate();
    void AddRootNode();
    bool IsCopied(TRecId AId) const;

    std::unique_ptr<Ui::TFormCopy> FUi;
    int FFailed = 0;
};
