// The main window's folder tree and record list: the folder tree is the client's cache of the server's tree.
#include "app/uClient.h"

#include "app/uImages.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uJson.h"
#include "core/uLogs.h"
#include "core/uTypes.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"
#include "platform/DateTime.h"
#include "platform/Ticks.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHeaderView>

namespace {

// Bits of a folder node's own Flags, kept apart from the record's F bits. nodeRoot selects the
// root icon, sort group 0 and the 'R' that starts a data path.
constexpr uint32_t nodeRoot = 0x1;
// Used together with nodeRoot, this selects the offline root icon. tvRecordsFocusChanged shows
// nothing for a node that carries it.
constexpr uint32_t nodeOffline = 0x100000;

// Every trace of loading passes through here, and nothing is written unless Dbg is set.
void Log(const QString& text, TLogTypes types) {
    if (Dbg) AddLog(text, types);
}

// The bool indexes BoolStr directly: false reads entry 0 and true reads entry 1.
QString BoolText(bool b) {
    return BoolStr[b];
}

// Keeps a tree in a bulk update for a scope, also when an error ends the pass.
class TBulkUpdate {
public:
    // The constructor begins the bulk update and the destructor ends it. Copying is deleted, so
    // each BeginUpdate is paired with exactly one EndUpdate.
    explicit TBulkUpdate(TVirtualStringTree* tree) : FTree(tree) { FTree->BeginUpdate(); }
    ~TBulkUpdate() { FTree->EndUpdate(); }
    TBulkUpdate(const TBulkUpdate&) = delete;
    TBulkUpdate& operator=(const TBulkUpdate&) = delete;

private:
    // The tree is not owned; it must outlive the guard.
    TVirtualStringTree* FTree;
};

// Each image is drawn when a node first shows it.
TVTImageList MakeImageList(int ACount, QImage (*AImage)(int, int), int ASize) {
    TVTImageList list;
    list.Size = QSize(ASize, ASize);
    // Entry i of the list is image i from AImage at ASize. The lambda captures by value because it
    // runs after this function has returned.
    for (int i = 0; i < ACount; ++i)
        list.Add(KvnImages::LazyIcon([AImage, i, ASize] { return QIcon(QPixmap::fromImage(AImage(i, ASize))); }));
    return list;
}

} // namespace

// --- set-up ---

void TFormMain::CreateTrees() {
    // Both sizes are built once, so SetTreeImages only swaps lists.
    FImagesRecs20 = MakeImageList(KvnImages::RecordImageCount, &KvnImages::RecordImage, 20);
    FImagesRecs24 = MakeImageList(KvnImages::RecordImageCount, &KvnImages::RecordImage, 24);
    FImagesOvr20 = MakeImageList(KvnImages::OverlayImageCount, &KvnImages::OverlayImage, 20);
    FImagesOvr24 = MakeImageList(KvnImages::OverlayImageCount, &KvnImages::OverlayImage, 24);

    tvFolders = new TVirtualStringTree(this);
    tvFolders->setObjectName(QStringLiteral("tvFolders"));
    tvFolders->setHeaderHidden(true);
    tvRecords = new TVirtualStringTree(this);
    tvRecords->setObjectName(QStringLiteral("tvRecords"));
    tvRecords->setRootIsDecorated(false);
    tvRecords->SetFullRowSelect(true);
    tvRecords->SetMultiSelect(true);
    // Column indexes 0 to 3 are the ones tvFoldersGetText and tvFoldersCompareNodes switch on: 0
    // is the name, and 1 to 3 are the dates.
    TVTHeader& h = tvRecords->Header();
    h.AddColumn(QStringLiteral("Name"), 250);
    h.AddColumn(QStringLiteral("Created"), 130);
    h.AddColumn(QStringLiteral("Edited"), 130);
    h.AddColumn(QStringLiteral("Expires"), 130);
    h.SetSortColumn(0);
    h.SetSortDirection(sdAscending);

    // Both trees share the same handlers. The captured tree pointer makes each handler read node
    // data from the tree that raised it.
    for (TVirtualStringTree* tree : {tvFolders, tvRecords}) {
        tree->SetIncrementalSearch(isVisibleOnly);
        tree->OnGetText = [this, tree](PVirtualNode n, int c, TVSTTextType) { return tvFoldersGetText(tree, n, c); };
        tree->OnPaintText = [this, tree](PVirtualNode n, int c, QFont& f, QColor& col) {
            tvFoldersPaintText(tree, n, c, f, col);
        };
        tree->OnGetImageIndex = [this, tree](PVirtualNode n, TVTImageKind k, int c) {
            return tvRecordsGetImageIndexEx(tree, n, k, c);
        };
        tree->OnCompare = [this, tree](PVirtualNode a, PVirtualNode b, int c) {
            return tvFoldersCompareNodes(tree, a, b, c);
        };
        tree->OnIncrementalSearch = [this, tree](PVirtualNode n, const QString& t) {
            return tvFoldersIncrementalSearch(tree, n, t);
        };
    }
    // The index entry is erased only if it still points at this node. FoldersLoad can re-map an id
    // to a newer node, and erasing that entry would lose it. PClickedFld is cleared so
    // tvFoldersEnter never reads a freed node.
    tvFolders->OnFreeNode = [this](PVirtualNode n) {
        if (PFolderData d = NodeData(tvFolders, n)) {
            if (d->Rec) {
                const auto it = FFolderIndex.find(d->Rec->Id);
                if (it != FFolderIndex.end() && it.value() == n) FFolderIndex.erase(it);
            }
            if (PClickedFld == n) PClickedFld = nullptr;
            d->Rec.reset();
        }
    };
    // Record-list nodes are not in FFolderIndex; they only give up their share of the record.
    tvRecords->OnFreeNode = [this](PVirtualNode n) {
        if (PFolderData d = NodeData(tvRecords, n)) d->Rec.reset();
    };
    // A click in a tree is one action: a listing that could not be had stops the loads that would follow it.
    tvFolders->OnFocusChanged = [this](PVirtualNode n, int) {
        const TMsgAction action(FEngine);
        tvFoldersFocusChanged(n);
    };
    tvRecords->OnFocusChanged = [this](PVirtualNode n, int) {
        const TMsgAction action(FEngine);
        tvRecordsFocusChanged(n);
    };
    tvRecords->OnChange = [this](PVirtualNode n) { tvRecordsChange(n); };
    // Expanding is one action too, because it can start a listing through FoldersUpdate.
    tvFolders->OnExpanding = [this](PVirtualNode n, bool& allowed) {
        const TMsgAction action(FEngine);
        tvFoldersExpanding(n, allowed);
    };
    tvFolders->OnKeyPress = [this](QChar& k) { tvFoldersKeyPress(k); };
    tvRecords->OnKeyPress = [this](QChar& k) { tvRecordsKeyPress(k); };
    tvFolders->OnDblClick = [this] { tvFoldersDblClick(); };
    tvRecords->OnDblClick = [this] { tvRecordsDblClick(); };
    tvFolders->OnEnter = [this] { tvFoldersEnter(); };
    tvRecords->OnEnter = [this] { tvRecordsEnter(); };
    tvFolders->OnMouseDown = [this](Qt::MouseButton, Qt::KeyboardModifiers, const QPoint& p) { tvFoldersMouseDown(p); };
    tvFolders->OnMouseUp = [this](Qt::MouseButton, Qt::KeyboardModifiers, const QPoint&) { tvFoldersMouseUp(); };
    tvRecords->setDragEnabled(false);
    tvRecords->setAcceptDrops(false); // a drag over the record list is never accepted
    // The trees get their larger font here, before the loop below measures the date columns with
    // DateTimeColumnWidth.
    SetTreeImages(false);
    // Until a layout is saved the dates show whole, in the trees' own (larger) font.
    for (int column = 1; column <= 3; ++column)
        h.SetWidth(column, std::max(130, DateTimeColumnWidth(*tvRecords)));
}

// Compact mode uses the 20-pixel lists and the window font. Otherwise the trees use the 24-pixel
// lists and a font 2 points larger.
void TFormMain::SetTreeImages(bool ACompact) {
    for (TVirtualStringTree* tree : {tvFolders, tvRecords}) {
        tree->SetImages(ACompact ? FImagesRecs20 : FImagesRecs24);
        tree->SetOverlayImages(ACompact ? FImagesOvr20 : FImagesOvr24);
        QFont f = font();
        // A font set in pixels reports a point size of -1 or less; it is then left unchanged.
        if (!ACompact && f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() + 2);
        tree->setFont(f);
        tree->setIconSize(ACompact ? QSize(20, 20) : QSize(24, 24));
    }
}

// The root carries a fresh TRec and is indexed under id 0. FoldersLoad's test parentId == 0 relies
// on this to recognise the root.
PVirtualNode TFormMain::AddRootNode(uint32_t AFlags, const QString& ACaption) {
    TFolderData d;
    d.Flags = AFlags;
    d.Caption = ACaption;
    d.Rec = std::make_unique<TRec>();
    PVirtualNode node = tvFolders->AddChild(nullptr, std::move(d));
    FFolderIndex.insert(0, node);
    return node;
}

// A null node gives null data, so callers can write NodeData(tree, FindFolderNode(id)) without
// checking the lookup first.
PFolderData TFormMain::NodeData(TVirtualStringTree* ATree, PVirtualNode ANode) const {
    return ANode ? ATree->GetNodeData<TFolderData>(ANode) : nullptr;
}

// Returns nullptr for an unknown id. Each id maps to at most one node.
PVirtualNode TFormMain::FindFolderNode(TRecId AId) const {
    return FFolderIndex.value(AId, nullptr);
}

// A stamp of 0 means never loaded, so it is always stale. Otherwise the stamp is stale once more
// than TicksToUpdate ticks have passed; for example, stamp 1000 is stale at tick 1001 +
// TicksToUpdate.
bool TFormMain::IsStale(uint64_t AStamp) {
    return AStamp == 0 || GetTickCount64() - AStamp > static_cast<uint64_t>(TicksToUpdate);
}

// Checks run in priority order. Node flags win first, then the record's own icon, offset so that
// index 3 becomes imgOwnIconBase + 3, and last the folder or record kind.
uint16_t TFormMain::GetIconIndex(uint32_t ADataFlags, uint32_t AFlags, uint16_t AIndex) {
    if (ADataFlags & nodeRoot) return (ADataFlags & nodeOffline) ? KvnImages::imgRootOffline : KvnImages::imgRoot;
    if (AIndex != 0) return static_cast<uint16_t>(AIndex + KvnImages::imgOwnIconBase);
    return (AFlags & recFolder) ? KvnImages::imgFolder : KvnImages::imgRecord;
}

// --- loading ---

void TFormMain::FoldersUpdate(bool AWithRecords, PVirtualNode ANode, bool ARefresh) {
    // Works in two steps. First the parent's listing is brought up to date, which also refreshes
    // this node's record as one of its children; for a node without a parent, only its own record
    // is reloaded. Second, the node's own children are listed or shown.
    PFolderData data = NodeData(tvFolders, ANode);
    if (data == nullptr || !data->Rec) return;
    Log(QStringLiteral("FoldersUpdate: %1, Refresh: %2").arg(data->Rec->Id).arg(BoolText(ARefresh)),
        {lgClient, lgStart});
    const TRecId id = data->Rec->Id;
    TRecId parentId = 0;
    PVirtualNode parent = tvFolders->GetParent(ANode);
    if (PFolderData parentData = NodeData(tvFolders, parent); parentData && parentData->Rec) {
        parentId = parentData->Rec->Id;
        if (ARefresh || IsStale(parentData->FldTime)) {
            // data is passed by reference. DropStaleNodes sets it to null when the new listing no
            // longer holds this node, and that makes the second step find no node.
            FoldersLoad(false, parent, data);
            // The listing may have dropped the parent's node or re-made it: find it again by id.
            if (PFolderData again = NodeData(tvFolders, FindFolderNode(parentId))) again->FldTime = GetTickCount64();
        } else {
            // When the parent is fresh, only the cached children of this node are shown.
            FoldersShow(AWithRecords, ANode);
        }
    } else {
        // A node without a parent, such as the root, only needs its own record reloaded, and only
        // when it is stale or a refresh is asked for.
        ItemUpdate(data, ARefresh);
    }
    // The node itself may be gone now.
    ANode = data ? FindFolderNode(id) : nullptr;
    data = NodeData(tvFolders, ANode);
    // The node's children are listed only while its record still names the parent found above (0
    // when there is none). A record that the parent's listing moved elsewhere is skipped.
    if (data && data->Rec && data->Rec->Parent == parentId) {
        if (ARefresh || IsStale(data->FldTime)) {
            FoldersLoad(AWithRecords, ANode, data);
            // The stamp is set on the node found again by id, because the load may have re-made
            // it.
            if (PFolderData again = NodeData(tvFolders, FindFolderNode(id))) again->FldTime = GetTickCount64();
        } else {
            FoldersShow(AWithRecords, ANode);
        }
    }
    // FitNames runs only when the record list was refilled.
    if (AWithRecords) FitNames();
    Log(QStringLiteral("Done"), {lgClient, lgEnd});
}

void TFormMain::UpdateNodeFromRec(TVirtualStringTree* ATree, PVirtualNode ANode, PFolderData AData,
                                  TRecRef&& ARec) {
    // When no other holder, such as a record-list node, shares the record, the existing object is
    // overwritten in place.
    if (AData->Rec && !AData->Rec.Shared()) {
        // The node's record stays the same object; the received one (with the old texts) goes at once.
        AData->Rec.Edit().MoveFrom(ARec.Edit());
        ARec.reset();
    } else {
        // A new node, or one whose record the record list still shows: that side keeps what it has. An access list
        // the node held stays with it.
        if (AData->Rec && AData->Rec->SecList.Count() > 0) {
            const TFastList<TSec>& kept = AData->Rec->SecList;
            // The first Count() entries of the kept access list are copied into the received
            // record before it replaces the old one.
            ARec.Edit().SecList.Assign(std::vector<TSec*>(kept.Items.begin(), kept.Items.begin() + kept.Count()));
        }
        AData->Rec = std::move(ARec);
    }
    // The mark is what keeps the node from DropStaleNodes at the end of a listing.
    MarkNodeLoaded(ATree, ANode, AData);
}

// Marking protects the node from removal, and RecTime makes IsStale report it fresh. With the hide
// option on, a record without secNavigation is hidden.
void TFormMain::MarkNodeLoaded(TVirtualStringTree* ATree, PVirtualNode ANode, PFolderData AData) {
    ATree->SetMarked(ANode, true);
    AData->RecTime = GetTickCount64();
    const bool visible = !actOptionsHide->isChecked() || (AData->Rec->Sec & secNavigation) != 0;
    ATree->SetVisible(ANode, visible);
}

// A node gets an expand arrow when it has subfolders, or when it has deleted subfolders and
// deleted records are shown. Otherwise it is collapsed before the arrow goes, so no node is left
// open with no children.
void TFormMain::ApplyFolderChildState(PVirtualNode ANode, const TRec& ARec) {
    const bool showDeleted = actOptionsDeleted->isChecked();
    if ((ARec.F & recHasFolders) || (showDeleted && (ARec.F & recFolderWithDeleted))) {
        tvFolders->SetHasChildren(ANode, true);
    } else {
        tvFolders->SetExpanded(ANode, false);
        tvFolders->SetHasChildren(ANode, false);
    }
}

// The new record node shares ARec with the folder-tree node. In details view the node also gets a
// checkbox.
PVirtualNode TFormMain::AddRecordNode(const TRecRef& ARec, uint64_t ARecTime, uint64_t AFldTime) {
    TFolderData d;
    d.Rec = ARec;
    d.RecTime = ARecTime;
    d.FldTime = AFldTime;
    PVirtualNode node = tvRecords->AddChild(nullptr, std::move(d));
    if (actViewDetails->isChecked()) tvRecords->SetCheckType(node, ctCheckBox);
    return node;
}

bool TFormMain::FoldersLoad(bool AWithRecords, PVirtualNode AParentNode, PFolderData& ASelectedData) {
    PFolderData parentData = NodeData(tvFolders, AParentNode);
    if (parentData == nullptr || !parentData->Rec) return false;
    // Without secNavigation the folder's contents may not be listed, so no request is sent.
    const bool navigation = (parentData->Rec->Sec & secNavigation) != 0;
    Log(QStringLiteral("FoldersLoad: %1, Recs: %2, Navigation: %3")
            .arg(parentData->Rec->Id)
            .arg(BoolText(AWithRecords), BoolText(navigation)),
        {lgClient, lgStart});
    if (!navigation) {
        // Nothing of the folder may be listed: the list must not go on showing another folder's records.
        if (AWithRecords) tvRecords->Clear();
        Log(QStringLiteral("Done"), {lgClient, lgEnd});
        return false;
    }
    const TRecId parentId = parentData->Rec->Id;
    TReplyText reply;
    // Two flag sets for the request, chosen by the show-deleted option.
    const uint32_t flags = actOptionsDeleted->isChecked() ? 0x78000 : 0x70000;
    const uint32_t code = Msg(msgRecsGet, parentId, flags, parentData->Rec->ToJson({TRF::Sec}), reply);
    // On a failed request nothing has changed yet, and both trees keep what they showed.
    if (code != msgOk) {
        Log(QStringLiteral("Done"), {lgClient, lgEnd});
        return false;
    }
    // The request ran the event loop: the parent must still be there.
    AParentNode = FindFolderNode(parentId);
    parentData = NodeData(tvFolders, AParentNode);
    if (parentData == nullptr) {
        Log(QStringLiteral("Done"), {lgClient, lgEnd});
        return false;
    }
    bool result = true;
    {
        TBulkUpdate recordsUpdate(tvRecords);
        TBulkUpdate foldersUpdate(tvFolders);
        if (AWithRecords) tvRecords->Clear();
        // The record children this listing brought, for the record list once the folder tree is sorted.
        std::vector<PVirtualNode> listed;
        try {
            // Children by id, once: merging a listing stays linear in its length.
            QHash<TRecId, PVirtualNode> children;
            children.reserve(tvFolders->ChildCount(AParentNode));
            // All children are unmarked first; merge marks each one the listing names, and
            // DropStaleNodes removes the rest.
            for (PVirtualNode c = tvFolders->GetFirstChild(AParentNode); c; c = tvFolders->GetNextSibling(c)) {
                tvFolders->SetMarked(c, false);
                if (PFolderData cd = NodeData(tvFolders, c); cd && cd->Rec) children.insert(cd->Rec->Id, c);
            }
            const bool showDeleted = actOptionsDeleted->isChecked();
            // Each record is merged as it is read (a text that does not parse is refused before the first one), so
            // the old listing's records go while the new one comes in. The record list shares the tree's record.
            const auto merge = [&](TRecRef&& received) {
                const TRecId id = received->Id;
                PVirtualNode node = children.value(id, nullptr);
                // An unknown id gets a new child. Inserting it into children makes a second entry
                // with the same id update that same node.
                if (node == nullptr) {
                    node = tvFolders->AddChild(AParentNode, TFolderData{});
                    children.insert(id, node);
                }
                PFolderData data = NodeData(tvFolders, node);
                UpdateNodeFromRec(tvFolders, node, data, std::move(received));
                const TRec& rec = *data->Rec;
                FFolderIndex.insert(rec.Id, node);
                // Records stay as hidden children of the folder tree, so FoldersShow can later
                // refill the record list from this cache.
                if (rec.F & recAnyFolder) {
                    ApplyFolderChildState(node, rec);
                } else {
                    tvFolders->SetVisible(node, false);
                    if (AWithRecords) listed.push_back(node);
                }
                if (rec.F & recRestore) {
                    // A restore folder shows the caption "[" + sRestore + "]". It is hidden when
                    // it holds nothing that would be shown.
                    data->Caption = QLatin1Char('[') + sRestore + QLatin1Char(']');
                    if (!(rec.F & (recHasFolders | recHasOther)) && !((rec.F & recFolderWithDeleted) && showDeleted))
                        tvFolders->SetVisible(node, false);
                }
            };
            // An empty reply is read as an empty array. No child is then marked, and
            // DropStaleNodes removes them all.
            const bool complete =
                TRec::ReadList(reply.IsEmpty() ? std::string_view("[]") : reply.Utf8(), merge);
            reply.Clear();
            // The records before an element that is not an object are taken; the pass ends there.
            if (!complete) throw ESuperObjectError("JSON array element is not an object");
            // Reached only after a complete read, so a partial listing never drops nodes.
            DropStaleNodes(AParentNode, ASelectedData);
        } catch (const std::exception& e) {
            Log(QStringLiteral("FoldersLoad: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
            // The pass did not finish: keep the nodes, forget the marks.
            for (PVirtualNode c = tvFolders->GetFirstChild(AParentNode); c; c = tvFolders->GetNextSibling(c))
                tvFolders->SetMarked(c, false);
            result = false;
        }
        // Whether the parent has an arrow is decided by its visible children after the merge.
        if (tvFolders->GetFirstVisibleChild(AParentNode) != nullptr) {
            tvFolders->SetHasChildren(AParentNode, true);
            if (!tvFolders->Expanded(AParentNode)) {
                // The root opens with the listing just read: its expanding must not ask for the same list again.
                const bool outer = FLoadExpands;
                FLoadExpands = true;
                // Only the root (parentId 0) opens here; other folders stay collapsed.
                // FLoadExpands is saved and restored so that a nested pass keeps the outer value,
                // and tvFoldersExpanding returns early while it is set.
                tvFolders->SetExpanded(AParentNode, parentId == 0);
                FLoadExpands = outer;
            }
        } else {
            tvFolders->SetExpanded(AParentNode, false);
            tvFolders->SetHasChildren(AParentNode, false);
        }
        tvFolders->Sort(AParentNode, tvFolders->Header().SortColumn(), tvFolders->Header().SortDirection());
        if (AWithRecords) {
            // In the folder tree's order, so that a record list sorted the same way is in order already. A node the
            // listing named twice is one record.
            std::vector<PVirtualNode> ordered(static_cast<size_t>(tvFolders->ChildCount(AParentNode)), nullptr);
            for (PVirtualNode n : listed)
                if (const int i = tvFolders->Index(n); i >= 0 && static_cast<size_t>(i) < ordered.size())
                    ordered[static_cast<size_t>(i)] = n;
            for (PVirtualNode n : ordered) {
                const PFolderData d = NodeData(tvFolders, n);
                // Empty slots and folders are skipped.
                if (!d || !d->Rec || (d->Rec->F & recAnyFolder)) continue;
                // The record node is added with zero times, and MarkNodeLoaded then stamps it with
                // the current tick.
                PVirtualNode rn = AddRecordNode(d->Rec, 0, 0);
                MarkNodeLoaded(tvRecords, rn, NodeData(tvRecords, rn));
            }
            // The records are in the folder tree's order, but the record list sorts again by its
            // own header column.
            tvRecords->SortTree();
        }
    }
    Log(QStringLiteral("Done"), {lgClient, lgEnd});
    return result;
}

// next is read before a deletion because DeleteNode frees c. Freeing also runs OnFreeNode, which
// removes the index entry.
void TFormMain::DropStaleNodes(PVirtualNode AParentNode, PFolderData& ASelectedData) {
    PVirtualNode c = tvFolders->GetFirstChild(AParentNode);
    while (c) {
        PVirtualNode next = tvFolders->GetNextSibling(c);
        if (tvFolders->Marked(c)) {
            tvFolders->SetMarked(c, false);
        } else {
            PFolderData d = NodeData(tvFolders, c);
            // When the dropped node holds the caller's record, matched by id, the caller's pointer
            // is cleared and the form reset before the node is freed.
            if (ASelectedData && ASelectedData->Rec && d && d->Rec && ASelectedData->Rec->Id == d->Rec->Id) {
                ASelectedData = nullptr;
                FormReset(QString());
            }
            tvFolders->DeleteNode(c);
        }
        c = next;
    }
}

// Rebuilds the view from the children already cached under ANode, without asking the server. It
// returns false only when there is no record or no navigation right.
bool TFormMain::FoldersShow(bool AWithRecords, PVirtualNode ANode) {
    PFolderData data = NodeData(tvFolders, ANode);
    if (data == nullptr || !data->Rec) return false;
    Log(QStringLiteral("FoldersShow: %1").arg(data->Rec->Id), {lgClient, lgStart});
    if (!(data->Rec->Sec & secNavigation)) {
        if (AWithRecords) tvRecords->Clear();
        Log(QStringLiteral("Done"), {lgClient, lgEnd});
        return false;
    }
    {
        TBulkUpdate foldersUpdate(tvFolders);
        TBulkUpdate recordsUpdate(tvRecords);
        if (AWithRecords) tvRecords->Clear();
        const bool showDeleted = actOptionsDeleted->isChecked();
        bool folderShown = false;
        for (PVirtualNode c = tvFolders->GetFirstChild(ANode); c; c = tvFolders->GetNextSibling(c)) {
            PFolderData cd = NodeData(tvFolders, c);
            if (!cd || !cd->Rec) continue;
            const TRec& r = *cd->Rec;
            if (r.F & recAnyFolder) {
                // Deleted folders are hidden unless deleted records are shown. The rules for a
                // restore folder match FoldersLoad's.
                if ((r.F & recDeleted) && !showDeleted) {
                    tvFolders->SetVisible(c, false);
                    continue;
                }
                tvFolders->SetVisible(c, true);
                folderShown = true;
                if ((r.F & recRestore) && !(r.F & (recHasFolders | recHasOther)) &&
                    !((r.F & recFolderWithDeleted) && showDeleted))
                    tvFolders->SetVisible(c, false);
                ApplyFolderChildState(c, r);
            } else if (AWithRecords && (!(r.F & recDeleted) || showDeleted)) {
                // The record node keeps the cached stamps rather than fresh ones, since nothing
                // was loaded.
                AddRecordNode(cd->Rec, cd->RecTime, cd->FldTime);
            }
        }
        if (folderShown) {
            tvFolders->SetHasChildren(ANode, true);
        } else {
            tvFolders->SetExpanded(ANode, false);
            tvFolders->SetHasChildren(ANode, false);
        }
        tvFolders->Sort(ANode, tvFolders->Header().SortColumn(), tvFolders->Header().SortDirection());
        if (AWithRecords) tvRecords->SortTree();
    }
    Log(QStringLiteral("Done"), {lgClient, lgEnd});
    return true;
}

void TFormMain::ItemUpdate(PFolderData AData, bool ARefresh) {
    if (AData == nullptr || !AData->Rec) return;
    Log(QStringLiteral("ItemUpdate: %1, Refresh: %2").arg(AData->Rec->Id).arg(BoolText(ARefresh)), {lgClient, lgStart});
    // Reloads only when a refresh is forced or RecTime is stale.
    if (ARefresh || IsStale(AData->RecTime)) ItemLoad(AData);
    Log(QStringLiteral("Done"), {lgClient, lgEnd});
}

void TFormMain::ItemLoad(PFolderData AData) {
    Log(QStringLiteral("ItemLoad: %1").arg(AData->Rec->Id), {lgClient});
    // A reload changes this node's record only: another node sharing it keeps what it showed.
    if (LoadRec(AData->Rec->Id, AData->Rec.Edit()) && Connected) AData->RecTime = GetTickCount64();
    Log(QStringLiteral("Done"), {lgClient});
}

bool TFormMain::LoadRec(TRecId AId, TRec& ARec) {
    QString reply;
    if (Msg(msgRecGet, AId, 0x20000, QString(), reply) != msgOk) return false;
    // Keys absent from the reply keep their values; a reply that fails part-way changes nothing.
    TRec loaded;
    // The record's current values are copied first, and the reply is parsed over that copy. ARec
    // is written only after the parse succeeds.
    loaded.Assign(ARec, true);
    try {
        if (!loaded.Assign(reply)) return false;
    } catch (const std::exception& e) {
        Log(QStringLiteral("LoadRec: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
        return false;
    }
    ARec.Assign(loaded, true);
    return true;
}

// Zeroing both stamps makes IsStale true for every node, so the next focus or expand reloads from
// the server. The recursion goes as deep as the tree.
void TFormMain::ClearCache() {
    Log(QStringLiteral("ClearCashe"), {lgDB});
    // Depth first, each sibling level one indentation deeper in the log.
    std::function<void(PVirtualNode)> walk = [&](PVirtualNode first) {
        Log(QString(), {lgStart});
        for (PVirtualNode n = first; n; n = tvFolders->GetNextSibling(n)) {
            if (PFolderData d = NodeData(tvFolders, n)) {
                d->RecTime = 0;
                d->FldTime = 0;
                Log(QStringLiteral("Id = %1").arg(d->Rec ? d->Rec->Id : 0), {lgDB});
            }
            if (PVirtualNode child = tvFolders->GetFirstChild(n)) walk(child);
        }
        Log(QString(), {lgEnd});
    };
    if (PVirtualNode first = tvFolders->GetFirst()) walk(first);
    Log(QStringLiteral("Done"), {lgDB});
}

// --- display ---

QString TFormMain::GetSortText(TVirtualStringTree* ATree, PVirtualNode ANode) {
    // The prefix orders groups: "0" for the root, "9" for restore folders and "1" for the rest.
    // For example, the root "Home" becomes "0Home". A node without a record gives "1".
    PFolderData d = NodeData(ATree, ANode);
    if (!d || !d->Rec) return QStringLiteral("1");
    const QChar group = (d->Flags & nodeRoot)      ? QLatin1Char('0')
                        : (d->Rec->F & recRestore) ? QLatin1Char('9')
                                                   : QLatin1Char('1');
    return group + d->Rec->Name;
}

TDateTime TFormMain::GetSortDate(const TRec& ARec) const {
    // A record without recExpires compares as 0 in the Expires column.
    return (ARec.F & recExpires) ? ARec.Expires : 0;
}

namespace {
// The group of GetSortText's prefix: the root first, restore folders last.
int SortGroup(const TFolderData& d) {
    // Must keep the same groups as GetSortText's prefix, or the two orders differ.
    return (d.Flags & nodeRoot) ? 0 : (d.Rec->F & recRestore) ? 9 : 1;
}
} // namespace

int TFormMain::tvFoldersCompareNodes(TVirtualStringTree* ATree, PVirtualNode A, PVirtualNode B, int AColumn) {
    PFolderData a = NodeData(ATree, A);
    PFolderData b = NodeData(ATree, B);
    if (!a || !b || !a->Rec || !b->Rec) return 0;
    // A column of 0 or less, NoColumn included, sorts by group and then by case-insensitive name.
    // For example, root against restore gives 0 - 9 = -9.
    if (AColumn <= 0) {
        // The same order as comparing GetSortText, without building the texts for every comparison.
        const int ga = SortGroup(*a), gb = SortGroup(*b);
        if (ga != gb) return ga - gb;
        return a->Rec->Name.compare(b->Rec->Name, Qt::CaseInsensitive);
    }
    TDateTime x = 0, y = 0;
    switch (AColumn) {
    case 1:
        x = a->Rec->Created, y = b->Rec->Created;
        break;
    case 2:
        x = a->Rec->Edited, y = b->Rec->Edited;
        break;
    default:
        x = GetSortDate(*a->Rec), y = GetSortDate(*b->Rec);
        break;
    }
    // Returns -1, 0 or 1 by date.
    return x > y ? 1 : x < y ? -1 : 0;
}

QString TFormMain::tvFoldersGetText(TVirtualStringTree* ATree, PVirtualNode ANode, int AColumn) {
    PFolderData d = NodeData(ATree, ANode);
    if (!d || !d->Rec) return {};
    const TRec& r = *d->Rec;
    switch (AColumn) {
    case NoColumn:
    case 0: {
        // A caption, as set on roots and restore folders, replaces the name. In debug mode the id
        // is appended.
        QString text = d->Caption.isEmpty() ? r.Name : d->Caption;
        if (Dbg) text += QStringLiteral(" #%1").arg(r.Id);
        return text;
    }
    case 1:
        return DateTimeToStr(r.Created);
    case 2:
        return DateTimeToStr(r.Edited);
    case 3:
        return (r.F & recExpires) ? DateTimeToStr(r.Expires) : QString();
    default:
        return {};
    }
}

void TFormMain::tvFoldersPaintText(TVirtualStringTree* ATree, PVirtualNode ANode, int AColumn, QFont& AFont,
                                   QColor& AColor) {
    PFolderData d = NodeData(ATree, ANode);
    // Deleted records keep the default painting. Starred records are bold in the name column, and
    // expired ones are red.
    if (!d || !d->Rec || (d->Rec->F & recDeleted)) return;
    if ((d->Rec->F & recStarred) && AColumn <= 0) AFont.setBold(true);
    if (d->Rec->IsExpired()) AColor = Qt::red;
}

int TFormMain::tvRecordsGetImageIndexEx(TVirtualStringTree* ATree, PVirtualNode ANode, TVTImageKind AKind,
                                        int AColumn) {
    // Images appear only in the name column. For the overlay, deleted takes precedence over
    // restore.
    if (AColumn > 0) return -1;
    PFolderData d = NodeData(ATree, ANode);
    if (!d || !d->Rec) return -1;
    if (AKind == ikOverlay) {
        if (d->Rec->F & recDeleted) return KvnImages::ovrDeleted;
        if (d->Rec->F & recRestore) return KvnImages::ovrRestore;
        return -1;
    }
    // Only the low 16 bits of Icon pick the record's own icon.
    return GetIconIndex(d->Flags, d->Rec->F, static_cast<uint16_t>(d->Rec->Icon & 0xFFFF));
}

int TFormMain::tvFoldersIncrementalSearch(TVirtualStringTree* ATree, PVirtualNode ANode, const QString& AText) {
    PFolderData d = NodeData(ATree, ANode);
    if (!d || !d->Rec) return 1;
    // Only the common prefix is compared, so a name that starts with the typed text matches: "ab"
    // against "Abc" gives 0.
    const qsizetype n = std::min(AText.size(), d->Rec->Name.size());
    // ASCII letters only ignore case, as the names are compared elsewhere.
    for (qsizetype i = 0; i < n; ++i) {
        QChar a = AText[i], b = d->Rec->Name[i];
        if (a.unicode() < 128) a = QChar(QLatin1Char(static_cast<char>(std::tolower(a.unicode()))));
        if (b.unicode() < 128) b = QChar(QLatin1Char(static_cast<char>(std::tolower(b.unicode()))));
        if (a != b) return a.unicode() < b.unicode() ? -1 : 1;
    }
    return 0;
}

// --- navigation by path ---

QString TFormMain::GetDataPath() {
    // Walks from the selected folder up to the top, prepending "/Name" at each level and an R at
    // the root. For example, root PC, folder Docs and record Bank give "R/PC/Docs/Bank". Without a
    // selected record the path ends in "/".
    QString path;
    if (RecSel.HasRec()) {
        for (PVirtualNode n = tvFolders->GetFirstSelected(); n; n = tvFolders->GetParent(n)) {
            PFolderData d = NodeData(tvFolders, n);
            if (!d || !d->Rec) break;
            path.prepend(QLatin1Char('/') + d->Rec->Name);
            if (d->Flags & nodeRoot) path.prepend(QLatin1Char('R'));
        }
    }
    path += QLatin1Char('/');
    if (PFolderData d = NodeData(tvRecords, tvRecords->GetFirstSelected()); d && d->Rec) path += d->Rec->Name;
    return path;
}

// Lets events run for PathStepWaitMs milliseconds, with user input excluded, so that the loads
// started by focusing or expanding can settle before the next step of the path.
void TFormMain::WaitPathStep() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < PathStepWaitMs)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
}

// Follows a path in the form GetDataPath produces. It returns the focused record, the last folder
// when the path ends in "/", or nullptr when a name is not found.
PVirtualNode TFormMain::SetDataPath(const QString& Path) {
    PVirtualNode node = tvFolders->GetFirst();
    // Any path that does not start with "R/" leaves the tree alone and returns the first node.
    if (!Path.startsWith(QStringLiteral("R/")) || node == nullptr) return node;
    QString text = Path.mid(2);
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    const QString computer = slash < 0 ? text : text.left(slash);
    text = slash < 0 ? QString() : text.mid(slash + 1);
    // The first segment must equal Computer, ignoring case. For "R/PC/Docs/Bank" that segment is
    // "PC", and "Docs/Bank" remains.
    if (computer.compare(Computer, Qt::CaseInsensitive) != 0 || text.isEmpty()) return node;

    const TRecId rootId =
        NodeData(tvFolders, node) && NodeData(tvFolders, node)->Rec ? NodeData(tvFolders, node)->Rec->Id : 0;
    // Focusing runs tvFoldersFocusChanged, which loads the root, so the node is looked up again by
    // id.
    tvFolders->SetFocusedNode(node);
    node = FindFolderNode(rootId); // focusing loads, and a load may re-make nodes
    if (!node) return nullptr;
    tvFolders->ClearSelection();
    tvFolders->SetSelected(node, true);
    if (tvFolders->HasChildren(node)) tvFolders->SetExpanded(node, true);
    WaitPathStep();
    node = tvFolders->GetFirstChild(FindFolderNode(rootId));

    while (node && !text.isEmpty()) {
        const qsizetype cut = text.indexOf(QLatin1Char('/'));
        // The last segment is a record name. It is searched in the record list that focusing the
        // previous folder has just filled.
        if (cut < 0) {
            const QString name = text;
            text.clear();
            for (PVirtualNode r = tvRecords->GetFirst(); r; r = tvRecords->GetNextSibling(r)) {
                PFolderData d = NodeData(tvRecords, r);
                if (d && d->Rec && d->Rec->Name.compare(name, Qt::CaseInsensitive) == 0) {
                    tvRecords->SetFocusedNode(r);
                    tvRecords->ClearSelection();
                    tvRecords->SetSelected(r, true);
                    tvRecords->setFocus();
                    return r;
                }
            }
            return nullptr;
        }
        const QString name = text.left(cut);
        text = text.mid(cut + 1);
        PVirtualNode match = nullptr;
        for (PVirtualNode n = node; n; n = tvFolders->GetNextSibling(n)) {
            PFolderData d = NodeData(tvFolders, n);
            if (d && d->Rec && d->Rec->Name.compare(name, Qt::CaseInsensitive) == 0) {
                match = n;
                break;
            }
        }
        if (!match) return nullptr;
        const TRecId matchId = NodeData(tvFolders, match)->Rec->Id;
        // The parent is opened so the match is visible before it takes the focus.
        if (PVirtualNode parent = tvFolders->GetParent(match)) tvFolders->SetExpanded(parent, true);
        tvFolders->SetFocusedNode(match);
        match = FindFolderNode(matchId);
        if (!match) return nullptr;
        tvFolders->ClearSelection();
        tvFolders->SetSelected(match, true);
        if (tvFolders->HasChildren(match)) tvFolders->SetExpanded(match, true);
        WaitPathStep();
        match = FindFolderNode(matchId);
        if (!match) return nullptr;
        node = match;
        if (!text.isEmpty()) {
            if (PVirtualNode child = tvFolders->GetFirstChild(match)) node = child;
        }
    }
    // For "R/PC/Docs/" the final cut leaves no text, so the Docs node is returned.
    return node;
}

// The warning names the record and shows ARec.S. Yes and No are offered only when AAllowYes is
// set, and the result is true only for Yes then.
bool TFormMain::ShowEditedDlg(const TRec& ARec, bool AAllowYes) {
    QString text = TLng::Get(QStringLiteral("Record"), QStringLiteral("sRecord"), QStringLiteral("Record")) +
                   QStringLiteral(": \"") + ARec.Name + QStringLiteral("\"\n") +
                   TLng::Get(QStringLiteral("Record"), QStringLiteral("sRecordEdited"),
                             QStringLiteral("This record is already being edited by other user!")) +
                   QLatin1Char('\n') + ARec.S;
    int flags = MB_ICONWARNING;
    if (AAllowYes) {
        text += QStringLiteral("\n\n") +
                TLng::Get(IniGlobal, QStringLiteral("sAreYouSure"), QStringLiteral("Are you sure?"));
        flags |= MB_YESNO;
    }
    const int answer = ShowMsg(text, flags);
    return AAllowYes && answer == IDYES;
}

// --- events ---

void TFormMain::tvFoldersFocusChanged(PVirtualNode ANode) {
    PFolderData data = NodeData(tvFolders, ANode);
    // With no connection or no record, the form is cleared instead of loading.
    if (!Connected || !data || !data->Rec) {
        FormReset(QString());
        return;
    }
    const TRecId id = data->Rec->Id;
    FoldersUpdate(true, ANode, false);
    // FoldersUpdate may have re-listed the parent: look the node up again.
    if (PFolderData again = NodeData(tvFolders, FindFolderNode(id)))
        FormSet(nullptr, again);
    else
        FormReset(QString());
}

void TFormMain::tvRecordsFocusChanged(PVirtualNode ANode) {
    // The record-list actions are brought up to date first. When no folder is selected, the first
    // node stands in.
    tvRecordsChange(nullptr);
    PVirtualNode folder = tvFolders->GetFirstSelected();
    if (!folder) folder = tvFolders->GetFirst();
    PFolderData folderData = NodeData(tvFolders, folder);
    PFolderData recData = NodeData(tvRecords, ANode);
    PFolderData shown = recData ? recData : folderData;
    // Nothing is shown for an offline node.
    if (!shown || (shown->Flags & nodeOffline)) return;
    if (recData)
        FormSet(NodeData(tvFolders, tvFolders->GetFirstSelected()), recData);
    else
        FormSet(nullptr, folderData);
}

void TFormMain::tvFoldersExpanding(PVirtualNode ANode, bool& AAllowed) {
    Q_UNUSED(AAllowed);
    PFolderData d = NodeData(tvFolders, ANode);
    // Ignored while FoldersLoad expands a node itself. AAllowed is left as it is, so the expansion
    // always goes on.
    if (!d || !d->Rec || FLoadExpands) return;
    Log(QStringLiteral("Expanding"), {lgClient, lgStart});
    const TRecId id = d->Rec->Id;
    FoldersUpdate(false, ANode, false);
    // When the update leaves no visible child, the arrow is removed from the node found again by
    // id.
    if (PVirtualNode again = FindFolderNode(id); again && tvFolders->GetFirstVisibleChild(again) == nullptr)
        tvFolders->SetHasChildren(again, false);
    Log(QString(), {lgEnd});
}

void TFormMain::tvFoldersDblClick() {
    PVirtualNode n = tvFolders->GetFirstSelected();
    if (!n) return;
    if (tvFolders->Expanded(n))
        tvFolders->SetExpanded(n, false);
    else if (tvFolders->HasChildren(n))
        tvFolders->SetExpanded(n, true);
}

void TFormMain::tvRecordsDblClick() {
    if (actEditRecord->isEnabled()) actEditRecord->trigger();
}

void TFormMain::tvFoldersKeyPress(QChar& AKey) {
    // The Enter key (character 13) opens the record editor when that action is enabled; the record
    // list uses the same handler.
    if (AKey == QChar(13) && actEditRecord->isEnabled()) actEditRecord->trigger();
}

void TFormMain::tvRecordsKeyPress(QChar& AKey) {
    tvFoldersKeyPress(AKey);
}

void TFormMain::tvFoldersMouseDown(const QPoint& APoint) {
    // Remembers the node under a mouse press so tvFoldersEnter can tell a click from keyboard
    // focus. The release clears it again.
    PClickedFld = tvFolders->GetNodeAt(APoint);
}

void TFormMain::tvFoldersMouseUp() {
    PClickedFld = nullptr;
}

void TFormMain::tvFoldersEnter() {
    if (!Connected || !PClickedFld) return;
    PFolderData clicked = NodeData(tvFolders, PClickedFld);
    PFolderData selected = NodeData(tvFolders, tvFolders->GetFirstSelected());
    if (clicked && selected && clicked->Rec && selected->Rec && clicked->Rec->Id == selected->Rec->Id) {
        // A click on the current folder shows that folder again.
        tvRecords->SetFocusedNode(nullptr);
        tvRecords->ClearSelection();
    }
}

void TFormMain::tvRecordsEnter() {
    if (!Connected) return;
    // Coming back to the record list shows its selected record again.
    if (PVirtualNode n = tvRecords->GetFirstSelected()) tvRecordsFocusChanged(n);
}
