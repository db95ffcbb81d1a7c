/*
 * Runs the copy or move dialog for a fixed set of records. The constructor builds the form, and
 * FormCreate styles the folder tree after the main window's tree, routes its text, image, paint,
 * compare and search callbacks to FormMain, then adds one root node. Expanding a node asks the
 * server for that folder's subfolders through FormMain->Msg, and collapsing drops them so the next
 * expansion asks again. Each selection change decides again whether OK is enabled. OK sends one
 * request per record, counts the refusals in FFailed and closes with accept.
 */
#include "dialogs/uCopy.h"

#include "ui_uCopy.h"

#include "app/uClient.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uJson.h"
#include "core/uLogs.h"
#include "core/uTypes.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"

#include <QCheckBox>
#include <QPushButton>

#include <algorithm>

namespace {

// Bits kept in each node's TFolderData.Flags: the root node, and a root that stands for a failed
// connection.
constexpr uint32_t nodeRoot = 0x1;
constexpr uint32_t nodeOffline = 0x100000;

// The per-user settings file that keeps the dialog's size; it is used only when PrgUSetPath is not
// empty.
QString SettingsFile() {
    return PrgUSetPath + PrgSetIni;
}

// Results the request engine has already shown a box for: the connection is gone.
bool ReportedByEngine(uint32_t ACode) {
    // btnOKClick uses this to stop sending once the connection is reported gone.
    return ACode == msgErrRead || ACode == msgDisconnect;
}

} // namespace

// Mode, Recs and RecsParent stay fixed for the dialog's life. The generated form is set up before
// its widgets are copied to the public pointers, and FormCreate runs last because it uses them.
TFormCopy::TFormCopy(QWidget* AOwner, TCopyMode AMode, const TRecIdArray& ARecs, TRecId ARecsParent)
    : QDialog(AOwner), Mode(AMode), Recs(ARecs), RecsParent(ARecsParent), FUi(std::make_unique<Ui::TFormCopy>()) {
    FUi->setupUi(this);
    setObjectName(QStringLiteral("FormCopy"));
    tvFolders = FUi->tvFolders;
    pnlOptions = FUi->pnlOptions;
    chkCopyPermissions = FUi->chkCopyPermissions;
    btnOK = FUi->btnOK;
    btnCancel = FUi->btnCancel;
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    FormCreate();
}

// The size is saved only when there is a settings path, as in the read in FormCreate.
TFormCopy::~TFormCopy() {
    if (!PrgUSetPath.isEmpty()) {
        TIni::Write(SettingsFile(), IniCopy, QStringLiteral("Height"), height());
        TIni::Write(SettingsFile(), IniCopy, QStringLiteral("Width"), width());
    }
    // The tree's events use this dialog, which goes before the tree does.
    tvFolders->OnChange = nullptr;
    tvFolders->OnExpanding = nullptr;
    tvFolders->OnCollapsed = nullptr;
    // Clear runs after the handlers are gone, so removing nodes calls nothing in this dialog.
    tvFolders->Clear();
}

void TFormCopy::FormCreate() {
    TLng lng(IniRecord);
    // The title follows Mode, with "..." appended to either text.
    setWindowTitle((Mode == cmCopy ? lng.Read(QStringLiteral("sCopyTo"), QStringLiteral("Copy to"))
                                   : lng.Read(QStringLiteral("sMoveTo"), QStringLiteral("Move to"))) +
                   QStringLiteral("..."));
    chkCopyPermissions->setText(lng.Read(QStringLiteral("sCopyPermissions"), QStringLiteral("Copy Permissions")));
    // Unchecked each time the dialog opens: the choice is not stored.
    chkCopyPermissions->setChecked(false);
    btnOK->setText(lng.Read(IniGlobal, QStringLiteral("sOK"), QStringLiteral("OK")));
    btnCancel->setText(lng.Read(IniGlobal, QStringLiteral("sCancel"), QStringLiteral("Cancel")));
    // Only copying shows the option panel, so Copy Permissions is never offered for a move.
    pnlOptions->setVisible(Mode == cmCopy);

    // The main folder tree's look: its images, font, colours and its text, image, order, paint and search rules.
    tvFolders->setHeaderHidden(true);
    // Sorting by column 0 ascending is set here; tvFoldersExpanding reads these header values when
    // it sorts new children.
    tvFolders->SetDefaultNodeHeight(24);
    tvFolders->setIndentation(8);
    tvFolders->SetIncrementalSearch(isVisibleOnly);
    tvFolders->Header().SetSortColumn(0);
    tvFolders->Header().SetSortDirection(sdAscending);
    // Without a main window or its tree the dialog keeps its own look and sets no text, image,
    // compare or search callbacks.
    if (FormMain && FormMain->tvFolders) {
        TVirtualStringTree* main = FormMain->tvFolders;
        tvFolders->SetImages(main->Images());
        tvFolders->SetOverlayImages(main->OverlayImages());
        tvFolders->setIconSize(main->iconSize());
        tvFolders->setFont(main->font());
        tvFolders->SetSelectionColor(main->palette().color(QPalette::Active, QPalette::Highlight));
        // The lambdas capture the tree pointer, not this, and test FormMain at every call; once it
        // is gone they return empty text, -1, 0 or 1.
        TVirtualStringTree* tree = tvFolders;
        tvFolders->OnGetText = [tree](PVirtualNode n, int c, TVSTTextType) {
            return FormMain ? FormMain->tvFoldersGetText(tree, n, c) : QString();
        };
        tvFolders->OnPaintText = [tree](PVirtualNode n, int c, QFont& f, QColor& col) {
            if (FormMain) FormMain->tvFoldersPaintText(tree, n, c, f, col);
        };
        tvFolders->OnGetImageIndex = [tree](PVirtualNode n, TVTImageKind k, int c) {
            return FormMain ? FormMain->tvRecordsGetImageIndexEx(tree, n, k, c) : -1;
        };
        tvFolders->OnCompare = [tree](PVirtualNode a, PVirtualNode b, int c) {
            return FormMain ? FormMain->tvFoldersCompareNodes(tree, a, b, c) : 0;
        };
        tvFolders->OnIncrementalSearch = [tree](PVirtualNode n, const QString& t) {
            return FormMain ? FormMain->tvFoldersIncrementalSearch(tree, n, t) : 1;
        };
    }
    // These three call into this dialog, which is why the destructor removes them.
    tvFolders->OnExpanding = [this](PVirtualNode n, bool& allowed) { tvFoldersExpanding(n, allowed); };
    tvFolders->OnCollapsed = [this](PVirtualNode n) { tvFoldersCollapsed(n); };
    tvFolders->OnChange = [this](PVirtualNode n) { tvFoldersChange(n); };

    // The root is always added, online or offline, so the tree is never empty.
    AddRootNode();

    // Restores the saved size; the current width and height are the defaults when nothing is
    // stored.
    if (!PrgUSetPath.isEmpty())
        resize(TIni::Read(SettingsFile(), IniCopy, QStringLiteral("Width"), width()),
               TIni::Read(SettingsFile(), IniCopy, QStringLiteral("Height"), height()));
}

// A failed request, a reply that Assign rejects, or an exception while reading all lead to the
// offline root.
void TFormCopy::AddRootNode() {
    TFolderData data;
    data.Rec = std::make_unique<TRec>();
    QString reply;
    // The && keeps Msg from being called when FormMain is null.
    bool ok = FormMain && FormMain->Msg(msgRecGet, 0, 0x20000, QString(), reply) == msgOk;
    if (ok) {
        try {
            ok = data.Rec.Edit().Assign(reply);
        } catch (const std::exception& e) {
            AddLog(QStringLiteral("Copy: root: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
            ok = false;
        }
    }
    if (ok) {
        data.Flags = nodeRoot;
        // The root shows the main window's Computer name instead of the record's own name.
        data.Rec.Edit().Name = FormMain->Computer;
    } else {
        // A record that grants nothing: it can be neither chosen nor expanded.
        data.Rec = std::make_unique<TRec>();
        data.Flags = nodeRoot | nodeOffline;
        data.Rec.Edit().Name = TLng::Get(IniConnect, QStringLiteral("sDisconnected"), QStringLiteral("Disconnected"));
    }
    PVirtualNode root = tvFolders->AddChild(nullptr, std::move(data));
    // Only a root read from the server gets an expand button; the offline root cannot be opened.
    tvFolders->SetHasChildren(root, ok);
}

// Returns null for a null node, a node without data or data whose Rec is empty, so callers can
// skip such nodes with one test.
PFolderData TFormCopy::NodeData(PVirtualNode ANode) const {
    PFolderData d = ANode ? tvFolders->GetNodeData<TFolderData>(ANode) : nullptr;
    return d && d->Rec ? d : nullptr;
}

// Walks every node in tree order, so only folders already loaded are found, and the first match is
// returned.
PVirtualNode TFormCopy::FindNode(TRecId AId) const {
    for (PVirtualNode n = tvFolders->GetFirst(); n; n = tvFolders->GetNext(n))
        if (PFolderData d = NodeData(n); d && d->Rec->Id == AId) return n;
    return nullptr;
}

// A linear search through Recs.
bool TFormCopy::IsCopied(TRecId AId) const {
    return std::find(Recs.begin(), Recs.end(), AId) != Recs.end();
}

// AAllowed starts false so that each early return refuses the expansion. Children already loaded
// are reused; otherwise the folder is listed once and each subfolder found is added, marked as
// expandable until it is opened.
void TFormCopy::tvFoldersExpanding(PVirtualNode ANode, bool& AAllowed) {
    AAllowed = false;
    PFolderData d = NodeData(ANode);
    if (!d || (d->Flags & nodeOffline) || !FormMain) return;
    if (tvFolders->ChildCount(ANode) > 0) {
        AAllowed = true;
        return;
    }
    // A folder that is itself being copied or moved is not a way into itself; one without Navigation cannot be
    // listed.
    if (IsCopied(d->Rec->Id) || !(d->Rec->Sec & secNavigation)) {
        tvFolders->SetHasChildren(ANode, false);
        return;
    }
    QString reply;
    // A refused request leaves the node unexpanded but still marked as having children, so the
    // user can try again.
    if (FormMain->Msg(msgRecsGet, d->Rec->Id, 0x60000, d->Rec->ToJson({TRF::Sec}), reply) != msgOk) return;
    std::vector<TFolderData> children;
    try {
        // An empty reply is read as an empty array.
        const ISuperArrayExt items = SA(reply.isEmpty() ? QStringLiteral("[]") : reply);
        for (int i = 0; i < items->Count(); ++i) {
            const ISuperObjectExt item = items->OGet(i);
            if (!item) continue;
            const TRec rec(item);
            // Only folders are kept, and any with recRestore set is left out.
            if (!(rec.F & recAnyFolder) || (rec.F & recRestore)) continue;
            TFolderData child;
            child.Rec = std::make_unique<TRec>();
            child.Rec.Edit().Assign(rec, false);
            children.push_back(std::move(child));
        }
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("Copy: listing: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
        return;
    }
    // A folder with no subfolders loses its expand button.
    if (children.empty()) {
        tvFolders->SetHasChildren(ANode, false);
        return;
    }
    {
        // All children are added and then sorted by the header's column and direction inside one
        // update scope.
        TVTUpdateScope update(*tvFolders);
        for (TFolderData& child : children) {
            PVirtualNode node = tvFolders->AddChild(ANode, std::move(child));
            tvFolders->SetHasChildren(node, true);
        }
        tvFolders->Sort(ANode, tvFolders->Header().SortColumn(), tvFolders->Header().SortDirection());
    }
    AAllowed = true;
}

void TFormCopy::tvFoldersCollapsed(PVirtualNode ANode) {
    // The next expansion asks the server again.
    tvFolders->DeleteChildren(ANode);
    // Marked again so the expand button stays after the children are deleted.
    tvFolders->SetHasChildren(ANode, true);
}

// Reads the current selection instead of ANode, and starts disabled so that no selection, the
// offline root or a node without a record leaves OK off.
void TFormCopy::tvFoldersChange(PVirtualNode ANode) {
    Q_UNUSED(ANode);
    btnOK->setEnabled(false);
    PFolderData d = NodeData(tvFolders->GetFirstSelected());
    if (!d || (d->Flags & nodeOffline)) return;
    const TRec& r = *d->Rec;
    // OK needs the 0x40 or secCreate right on the target, a target that is not the records' own
    // folder, and one that is not among them. Example: selecting RecsParent keeps OK off even with
    // every right.
    btnOK->setEnabled((r.Sec & (0x40 | secCreate)) != 0 && r.Id != RecsParent && !IsCopied(r.Id));
}

void TFormCopy::btnOKClick() {
    PFolderData target = NodeData(tvFolders->GetFirstSelected());
    // The button state is checked again because this handler can be called directly.
    if (!target || !btnOK->isEnabled() || !FormMain) return;
    // The sub-code is 1 for a copy and 2 for a move, with 0x20000 added when copying with
    // permissions; a copy with permissions sends 0x20001.
    uint32_t sub = Mode == cmCopy ? 1 : 2;
    if (Mode == cmCopy && chkCopyPermissions->isChecked()) sub += 0x20000;
    // Every request carries the same text: the target's Id as JSON.
    const QString text = target->Rec->ToJson({TRF::Id});
    FFailed = 0;
    bool connectionLost = false;
    for (const TRecId id : Recs) {
        // Once the engine has reported a lost connection, the rest would only fail one box at a time.
        if (connectionLost) {
            ++FFailed;
            continue;
        }
        QString reply;
        const uint32_t code = FormMain->Msg(msgRec, id, sub, text, reply);
        if (code != msgOk) {
            ++FFailed;
            connectionLost = ReportedByEngine(code);
        }
    }
    // Reports how many of Recs.size() failed, e.g. "3 of 10"; records sent after a lost connection
    // count as failed.
    if (FFailed > 0)
        ShowMsg(TLng::Get(IniRecord, QStringLiteral("sCopyFailed"),
                          QStringLiteral("%1 of %2 records could not be copied or moved."))
                    .arg(FFailed)
                    .arg(Recs.size()),
                MB_ICONWARNING);
    // Some may have gone through: the caller refreshes in any case.
    accept();
}
