#include "platform/VirtualTree.h"

#include <QApplication>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace {

// A scope in which the tree's own changes to the view do not come back through its view handlers.
class TSyncScope {
public:
    // A counter rather than a flag, so scopes can nest: the view handlers check FSync and stay
    // silent until the outermost scope has ended.
    explicit TSyncScope(int& ACounter) : FCounter(ACounter) { ++FCounter; }
    ~TSyncScope() { --FCounter; }
    TSyncScope(const TSyncScope&) = delete;
    TSyncScope& operator=(const TSyncScope&) = delete;

private:
    int& FCounter;
};

// The nodes of a subtree, parents before children.
void CollectSubtree(PVirtualNode ANode, std::vector<PVirtualNode>& AOut) {
    // Breadth-first, with AOut itself as the queue starting at this call's first entry, so earlier
    // contents are kept and not walked. For A with children B and C, where B has child D, the call
    // appends A, B, C, D.
    const size_t start = AOut.size();
    AOut.push_back(ANode);
    for (size_t i = start; i < AOut.size(); ++i)
        for (PVirtualNode child = AOut[i]->FirstChild; child; child = child->NextSibling)
            AOut.push_back(child);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// Construction

TVirtualStringTree::TNodeWatch::TNodeWatch(TVirtualStringTree& ATree, PVirtualNode ANode) : Tree(ATree), Node(ANode) {
    // ForgetNode sets Node to nullptr when the watched node is freed, so code that runs user
    // events can test the watch afterwards instead of touching a dangling pointer.
    Tree.FWatches.push_back(this);
}

// Watches are scope objects; each removes itself so that ForgetNode never writes through a watch
// that has gone.
TVirtualStringTree::TNodeWatch::~TNodeWatch() {
    auto& watches = Tree.FWatches;
    watches.erase(std::remove(watches.begin(), watches.end(), this), watches.end());
}

TVirtualStringTree::TVirtualStringTree(QWidget* AParent) : QTreeView(AParent), FHeader(*this) {
    // The root is never a row of its own; visible and expanded, it is the invisible parent of the
    // top-level nodes, and its Shown list holds the model's top rows.
    FRoot.States = vsVisible | vsExpanded;
    FRoot.Row = 0;

    FModel = new TVirtualTreeModel(*this);
    FDelegate = new TVirtualTreeDelegate(*this);
    setModel(FModel);
    setItemDelegate(FDelegate);

    setUniformRowHeights(true);
    setSortingEnabled(false);
    // Double clicks and expansion go through the tree's own handlers, so the view must not expand
    // rows by itself.
    setExpandsOnDoubleClick(false);
    setAnimated(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAllColumnsShowFocus(true);

    QHeaderView* head = header();
    head->setSectionsClickable(true);
    head->setSortIndicatorShown(false);
    // Section -1 marks no column as sorted until a click or code sets one.
    head->setSortIndicator(-1, Qt::AscendingOrder);
    head->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter records the sort indicator, button and modifiers at each header press and
    // release, for HeaderSectionClicked.
    head->viewport()->installEventFilter(this);
    FHeader.ApplyAutoSize();

    // Each view signal is handed to a tree handler; those handlers ignore changes made while FSync
    // is raised, so the tree's own view updates do not come back as user actions.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& ACurrent, const QModelIndex&) { ViewCurrentChanged(ACurrent); });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& ASelected, const QItemSelection& ADeselected) {
                ViewSelectionChanged(ASelected, ADeselected);
            });
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& AIndex) { ViewExpanded(AIndex); });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& AIndex) { ViewCollapsed(AIndex); });
    connect(head, &QHeaderView::sectionClicked, this, [this](int ASection) { HeaderSectionClicked(ASection); });
    connect(head, &QHeaderView::sectionDoubleClicked, this, [this](int ASection) {
        // The double click is reported as a left-button hit with the modifiers held at that
        // moment.
        if (OnHeaderDblClick) OnHeaderDblClick({ASection, Qt::LeftButton, QApplication::keyboardModifiers()});
    });
    connect(head, &QHeaderView::sectionResized, this, [this](int ASection, int, int) {
        if (OnColumnResize) OnColumnResize(ASection);
    });
    connect(head, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& APoint) { HeaderContextMenu(APoint); });
}

TVirtualStringTree::~TVirtualStringTree() {
    // Every node is freed with its event; the view is told once and nothing else is run.
    FDestroying = true;
    FModel->beginResetModel();
    // The count is raised without BeginUpdate, so the deletes below queue and park instead of
    // signalling rows inside the reset, and no EndUpdate follows to sync the view or fire
    // OnChange.
    ++FUpdateCount;
    DeleteChildren(&FRoot, true);
    // DeleteChildren in this mode only marks the root dirty, so its Shown list is emptied here
    // directly.
    FRoot.Shown.clear();
    for (PVirtualNode node : FGraveyard)
        delete node;
    FGraveyard.clear();
    // The queued parents are freed or the root, and nothing must rebuild them later.
    FDirtyParents.clear();
    FModel->endResetModel();
}

// ---------------------------------------------------------------------------------------------------------------------
// Structure

bool TVirtualStringTree::InModel(PVirtualNode ANode) const {
    // A node is a model row only when it and every ancestor below the root has a Row in its
    // parent's Shown list and is not deleted; nullptr gives false, and for the root the loop is
    // empty and the result is true.
    for (PVirtualNode node = ANode; node && node != &FRoot; node = node->Parent)
        if (node->Row < 0 || (node->States & vsDeleted)) return false;
    return ANode != nullptr;
}

QModelIndex TVirtualStringTree::IndexOf(PVirtualNode ANode, int AColumn) const {
    return FModel->IndexOf(ANode, AColumn);
}

bool TVirtualStringTree::ShowsExpander(PVirtualNode ANode) const {
    // A node with no visible children but vsHasChildren and no children yet (children to be loaded
    // on expansion) still shows an expander; one whose children are all hidden shows none.
    if (!ANode->Shown.empty()) return true;
    // Children that are all hidden show no expander; none at all show one while the node says it has some.
    return (ANode->States & vsHasChildren) && ANode->ChildCount == 0;
}

// Indexes are renumbered lazily: only inserts before a sibling and unlinks from the middle set
// vsIndexDirty, while appends give the exact index at once.
void TVirtualStringTree::EnsureIndexes(PVirtualNode AParent) {
    if (!(AParent->States & vsIndexDirty)) return;
    int index = 0;
    for (PVirtualNode child = AParent->FirstChild; child; child = child->NextSibling)
        child->Index = index++;
    AParent->States &= ~vsIndexDirty;
}

void TVirtualStringTree::MarkShownDirty(PVirtualNode AParent) {
    // The flag keeps a parent from being queued twice in FDirtyParents; FlushUpdate clears it when
    // it rebuilds that parent.
    if (AParent->States & vsShownDirty) return;
    AParent->States |= vsShownDirty;
    FDirtyParents.push_back(AParent);
}

// Renumbers the sibling indexes as it goes, which is why it can clear vsIndexDirty; hidden
// children get Row -1, which InModel reads as not in the model.
void TVirtualStringTree::RebuildShown(PVirtualNode AParent) {
    AParent->Shown.clear();
    int index = 0;
    for (PVirtualNode child = AParent->FirstChild; child; child = child->NextSibling) {
        child->Index = index++;
        if (child->States & vsVisible) {
            child->Row = static_cast<int>(AParent->Shown.size());
            AParent->Shown.push_back(child);
        } else {
            child->Row = -1;
        }
    }
    AParent->States &= ~vsIndexDirty;
}

void TVirtualStringTree::InsertShown(PVirtualNode ANode) {
    PVirtualNode parent = ANode->Parent;
    // The new row is the Row of the first later sibling that is shown, else the end. With A at row
    // 0, B hidden and C at row 1, a node linked between A and B gets row 1 and C moves to row 2.
    int row = static_cast<int>(parent->Shown.size());
    // A last child has no later siblings, so the scan is skipped.
    if (ANode != parent->LastChild)
        for (PVirtualNode next = ANode->NextSibling; next; next = next->NextSibling)
            if (next->Row >= 0) {
                row = next->Row;
                break;
            }
    // Rows are only announced under a parent the view has an index for; under a hidden or unlisted
    // parent the Shown list changes without a signal.
    const bool signal = InModel(parent) || parent == &FRoot;
    TSyncScope sync(FSync);
    if (signal) FModel->beginInsertRows(IndexOf(parent), row, row);
    parent->Shown.insert(parent->Shown.begin() + row, ANode);
    // Every row from the insertion point on shifts by one and is renumbered inside the begin/end
    // pair.
    for (size_t i = static_cast<size_t>(row); i < parent->Shown.size(); ++i)
        parent->Shown[i]->Row = static_cast<int>(i);
    if (signal) FModel->endInsertRows();
}

void TVirtualStringTree::RemoveShown(PVirtualNode ANode) {
    PVirtualNode parent = ANode->Parent;
    const int row = ANode->Row;
    // A node with Row -1 is hidden or already removed and is not in Shown.
    if (row < 0) return;
    // Same rule as InsertShown: no signal when the parent is not a row the view knows.
    const bool signal = InModel(parent) || parent == &FRoot;
    TSyncScope sync(FSync);
    if (signal) FModel->beginRemoveRows(IndexOf(parent), row, row);
    parent->Shown.erase(parent->Shown.begin() + row);
    for (size_t i = static_cast<size_t>(row); i < parent->Shown.size(); ++i)
        parent->Shown[i]->Row = static_cast<int>(i);
    ANode->Row = -1;
    if (signal) FModel->endRemoveRows();
}

void TVirtualStringTree::NotifyDecoration(PVirtualNode ANode, bool AShowedExpander) {
    // The view caches whether a row has an expander; only a new layout makes it ask again.
    if (!Live() || ANode == &FRoot || ShowsExpander(ANode) == AShowedExpander || !InModel(ANode)) return;
    TSyncScope sync(FSync);
    emit FModel->layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    emit FModel->layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TVirtualStringTree::LinkNode(PVirtualNode ANode, PVirtualNode AParent, PVirtualNode ABefore) {
    // Read before linking, so NotifyDecoration can tell whether the new child changed the parent's
    // expander.
    const bool showedExpander = ShowsExpander(AParent);
    ANode->Parent = AParent;
    if (ABefore) {
        PVirtualNode prev = ABefore->PrevSibling;
        ANode->PrevSibling = prev;
        ANode->NextSibling = ABefore;
        ABefore->PrevSibling = ANode;
        if (prev)
            prev->NextSibling = ANode;
        else
            AParent->FirstChild = ANode;
        // A node put before a sibling shifts every later index, so they are renumbered lazily;
        // appending below needs no renumbering.
        AParent->States |= vsIndexDirty;
    } else {
        ANode->PrevSibling = AParent->LastChild;
        ANode->NextSibling = nullptr;
        if (AParent->LastChild)
            AParent->LastChild->NextSibling = ANode;
        else
            AParent->FirstChild = ANode;
        AParent->LastChild = ANode;
        // Read before the increment: the third child appended gets Index 2.
        ANode->Index = AParent->ChildCount;
    }
    ++AParent->ChildCount;
    ++FTotalCount;
    AParent->States |= vsHasChildren;
    // A new node changes tree order, so the cached order of selected nodes must be rebuilt.
    FSelectionOrderValid = false;
    // In a bulk update the parent's Shown list is rebuilt by FlushUpdate, and no row signal is
    // sent now.
    if (!Live()) {
        MarkShownDirty(AParent);
        return;
    }
    // Row -1 until InsertShown gives it a place.
    ANode->Row = -1;
    // A hidden child adds no row but can still change the expander: a parent with vsHasChildren
    // and no children showed one, and after getting a first, hidden child its ChildCount is 1 and
    // its Shown list is empty, so it shows none.
    if (ANode->States & vsVisible)
        InsertShown(ANode);
    else
        NotifyDecoration(AParent, showedExpander);
}

void TVirtualStringTree::UnlinkNode(PVirtualNode ANode) {
    PVirtualNode parent = ANode->Parent;
    // The row is removed first, while the node's Row and sibling links still locate it.
    if (Live())
        RemoveShown(ANode);
    else
        MarkShownDirty(parent);
    if (ANode->PrevSibling)
        ANode->PrevSibling->NextSibling = ANode->NextSibling;
    else
        parent->FirstChild = ANode->NextSibling;
    // Removing any child but the last shifts the indexes of the ones after it; removing the last
    // leaves the others correct.
    if (ANode->NextSibling) {
        ANode->NextSibling->PrevSibling = ANode->PrevSibling;
        parent->States |= vsIndexDirty;
    } else {
        parent->LastChild = ANode->PrevSibling;
    }
    ANode->PrevSibling = ANode->NextSibling = nullptr;
    // FTotalCount is not lowered here; FreeSubtrees lowers it once per freed node.
    --parent->ChildCount;
    FSelectionOrderValid = false;
}

PVirtualNode TVirtualStringTree::AddChild(PVirtualNode AParent) {
    return InsertNew(AParent, amAddChildLast, nullptr);
}

PVirtualNode TVirtualStringTree::InsertNode(PVirtualNode ANode, TVTNodeAttachMode AMode) {
    return InsertNew(ANode, AMode, nullptr);
}

// Resolves parent and insertion point from the mode: before or after a live anchor, or first or
// last child of ANode (nullptr meaning the root). A nullptr insertion point appends.
PVirtualNode TVirtualStringTree::InsertNew(PVirtualNode ANode, TVTNodeAttachMode AMode,
                                           std::unique_ptr<TVirtualNodeData> AData) {
    PVirtualNode parent = nullptr;
    PVirtualNode before = nullptr;
    switch (AMode) {
    case amInsertBefore:
    case amInsertAfter:
        if (!Alive(ANode)) return nullptr;
        parent = ANode->Parent;
        // Inserting after the last child gives a nullptr next sibling, which appends.
        before = AMode == amInsertBefore ? ANode : ANode->NextSibling;
        break;
    case amAddChildFirst:
        parent = ParentOrRoot(ANode);
        before = parent->FirstChild;
        break;
    case amAddChildLast:
        parent = ParentOrRoot(ANode);
        break;
    }
    if (parent != &FRoot && !Alive(parent)) return nullptr;
    auto* node = new TVirtualNode;
    node->Data = std::move(AData);
    node->Parent = parent;
    // OnInitNode runs before the node is linked, with Parent already set; the handler may delete
    // the parent or the anchor, which the two watches detect.
    if (OnInitNode) {
        TNodeWatch watch(*this, parent);
        TNodeWatch next(*this, before);
        OnInitNode(node);
        if (parent != &FRoot && !watch.Node) {
            // The parent went while the node was being set up.
            if (OnFreeNode) OnFreeNode(node);
            delete node;
            return nullptr;
        }
        // An anchor that was deleted or moved to another parent during the event no longer marks a
        // place, so the node is appended instead.
        if (before && (!next.Node || next.Node->Parent != parent)) before = nullptr;
    }
    LinkNode(node, parent, before);
    return node;
}

// Used before a subtree leaves the view by deletion or hiding: drops selection flags and tree
// focus for every node in it, and the view's current row if it lies inside. Gives whether any
// selection was lost, so the caller fires one OnChange once the structure is consistent again.
bool TVirtualStringTree::LeaveView(PVirtualNode ANode) {
    bool selectionChanged = false;
    // In a bulk update the view's current index is not consulted.
    const QModelIndex current = Live() ? selectionModel()->currentIndex() : QModelIndex();
    PVirtualNode viewFocused = FModel->NodeOf(current);
    bool clearViewFocus = false;
    std::vector<PVirtualNode> subtree;
    CollectSubtree(ANode, subtree);
    for (PVirtualNode node : subtree) {
        if (node->States & vsSelected) {
            SetSelectedFlag(node, false);
            selectionChanged = true;
        }
        if (node == FFocusedNode) FFocusedNode = nullptr;
        if (node == viewFocused) clearViewFocus = true;
    }
    if (clearViewFocus) {
        // Otherwise the view moves its current row to a neighbour.
        TSyncScope sync(FSync);
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    // The view's selection is rewritten later from FSelection.
    if (selectionChanged) FSelectionDirty = true;
    return selectionChanged;
}

// Clears every stored pointer to the node and every watch on it, so none is left pointing at freed
// memory.
void TVirtualStringTree::ForgetNode(PVirtualNode ANode) {
    if (FFocusedNode == ANode) FFocusedNode = nullptr;
    if (FScrollNode == ANode) FScrollNode = nullptr;
    if (FChangeNode == ANode) FChangeNode = nullptr;
    if (FCheckPressNode == ANode) FCheckPressNode = nullptr;
    for (TNodeWatch* watch : FWatches)
        if (watch->Node == ANode) watch->Node = nullptr;
}

// Runs in three passes: OnFreeNode and data release for all nodes, then pointers and flags, then
// memory.
void TVirtualStringTree::FreeSubtrees(const std::vector<PVirtualNode>& ATops) {
    std::vector<PVirtualNode> nodes;
    for (PVirtualNode top : ATops)
        CollectSubtree(top, nodes);
    // Children before their parents; every node is still whole while the events run.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        PVirtualNode node = *it;
        if (OnFreeNode) OnFreeNode(node);
        node->Data.reset();
    }
    // Only after every OnFreeNode has run are the nodes dropped from focus and selection and
    // marked vsDeleted, which InModel rejects; FTotalCount falls once per node, matching the rise
    // in LinkNode.
    for (PVirtualNode node : nodes) {
        ForgetNode(node);
        if (node->States & vsSelected) SetSelectedFlag(node, false);
        node->States |= vsDeleted;
        --FTotalCount;
    }
    if (Live()) {
        for (PVirtualNode node : nodes)
            delete node;
    } else {
        // Indexes the view still holds may point here until the update ends.
        FGraveyard.insert(FGraveyard.end(), nodes.begin(), nodes.end());
    }
}

void TVirtualStringTree::DeleteNode(PVirtualNode ANode) {
    if (!Alive(ANode)) return;
    // The order below matters: expander state is read before the unlink, LeaveView runs while the
    // subtree is still linked, and wasShown is read before RemoveShown resets Row to -1.
    PVirtualNode parent = ANode->Parent;
    const bool showedExpander = ShowsExpander(parent);
    const bool selectionChanged = LeaveView(ANode);
    const bool wasShown = Live() && ANode->Row >= 0;
    UnlinkNode(ANode);
    // When the last child goes, the parent stops claiming children and loses its expander.
    if (parent->ChildCount == 0) parent->States &= ~vsHasChildren;
    // A shown node's row removal already reaches the view; a hidden node, or any node during a
    // bulk update, only needs the expander check.
    if (!wasShown) NotifyDecoration(parent, showedExpander);
    FreeSubtrees({ANode});
    // OnChange fires last, after the subtree is freed and the tree is consistent.
    if (selectionChanged) FireChange(nullptr);
}

void TVirtualStringTree::DeleteChildren(PVirtualNode ANode, bool AResetHasChildren) {
    PVirtualNode parent = ParentOrRoot(ANode);
    if (parent != &FRoot && !Alive(parent)) return;
    // With no children there is nothing to free; only the vsHasChildren flag may change, through
    // SetHasChildren so the expander follows.
    if (parent->ChildCount == 0) {
        if (AResetHasChildren) SetHasChildren(parent, false);
        return;
    }
    const bool showedExpander = ShowsExpander(parent);
    bool selectionChanged = false;
    std::vector<PVirtualNode> children;
    children.reserve(static_cast<size_t>(parent->ChildCount));
    // Every child leaves the view before any link is cut, while CollectSubtree can still walk its
    // subtree.
    for (PVirtualNode child = parent->FirstChild; child; child = child->NextSibling) {
        children.push_back(child);
        if (LeaveView(child)) selectionChanged = true;
    }
    // One removal signal covers all of the parent's rows, 0 to Shown.size() - 1, when those rows
    // are in the view.
    const bool signal = Live() && !parent->Shown.empty() && (parent == &FRoot || InModel(parent));
    {
        TSyncScope sync(FSync);
        if (signal) FModel->beginRemoveRows(IndexOf(parent), 0, static_cast<int>(parent->Shown.size()) - 1);
        for (PVirtualNode child : children) {
            // In a bulk update the view's rows stay as they were until its end.
            if (Live()) child->Row = -1;
            child->PrevSibling = child->NextSibling = nullptr;
        }
        parent->FirstChild = parent->LastChild = nullptr;
        parent->ChildCount = 0;
        // With no children left there are no indexes to renumber.
        parent->States &= ~vsIndexDirty;
        if (Live())
            parent->Shown.clear();
        else
            MarkShownDirty(parent);
        if (AResetHasChildren) parent->States &= ~vsHasChildren;
        FSelectionOrderValid = false;
        if (signal) FModel->endRemoveRows();
    }
    // When no rows were announced (hidden parent, no shown children, or a bulk update), only the
    // expander may have changed.
    if (!signal) NotifyDecoration(parent, showedExpander);
    FreeSubtrees(children);
    if (selectionChanged) FireChange(nullptr);
}

void TVirtualStringTree::DeleteSelectedNodes() {
    // SelectedNodes gives a copy in tree order, so deleting from the tree does not disturb the
    // loop; the update scope groups all deletes.
    std::vector<PVirtualNode> nodes = SelectedNodes();
    if (nodes.empty()) return;
    TVTUpdateScope update(*this);
    // A selected node inside a deleted subtree goes with it.
    for (PVirtualNode node : nodes)
        if (Alive(node)) DeleteNode(node);
}

void TVirtualStringTree::Clear() {
    // Also clears the root's vsHasChildren.
    DeleteChildren(&FRoot, true);
}

void TVirtualStringTree::SetRootNodeCount(int ACount) {
    // Negative counts become 0. Growing appends root children and shrinking deletes from the end:
    // from 5 to 3 the fifth and then the fourth node go.
    if (ACount < 0) ACount = 0;
    if (ACount == FRoot.ChildCount) return;
    TVTUpdateScope update(*this);
    while (FRoot.ChildCount < ACount)
        AddChild(nullptr);
    while (FRoot.ChildCount > ACount)
        DeleteNode(FRoot.LastChild);
}

// ---------------------------------------------------------------------------------------------------------------------
// Navigation

PVirtualNode TVirtualStringTree::GetLast() const {
    // The last node in tree order, reached through last children at every level, whatever their
    // visibility or expansion.
    PVirtualNode node = FRoot.LastChild;
    while (node && node->LastChild)
        node = node->LastChild;
    return node;
}

// Pre-order walk over every node, ignoring visibility and expansion: the first child, else the
// next sibling of the node or of its nearest ancestor that has one.
PVirtualNode TVirtualStringTree::GetNext(PVirtualNode ANode) const {
    if (!ANode) return nullptr;
    if (ANode->FirstChild) return ANode->FirstChild;
    for (PVirtualNode node = ANode; node && node != &FRoot; node = node->Parent)
        if (node->NextSibling) return node->NextSibling;
    return nullptr;
}

PVirtualNode TVirtualStringTree::GetPrevious(PVirtualNode ANode) const {
    if (!ANode || ANode == &FRoot) return nullptr;
    // The node before is the deepest last descendant of the previous sibling; with no previous
    // sibling it is the parent, except that a top-level node has none.
    if (PVirtualNode node = ANode->PrevSibling) {
        while (node->LastChild)
            node = node->LastChild;
        return node;
    }
    return ANode->Parent == &FRoot ? nullptr : ANode->Parent;
}

PVirtualNode TVirtualStringTree::GetFirstChild(PVirtualNode ANode) const {
    return (ANode ? ANode : &FRoot)->FirstChild;
}

PVirtualNode TVirtualStringTree::GetLastChild(PVirtualNode ANode) const {
    return (ANode ? ANode : &FRoot)->LastChild;
}

PVirtualNode TVirtualStringTree::GetParent(PVirtualNode ANode) const {
    // Top-level nodes report no parent rather than the root.
    if (!ANode || ANode == &FRoot || ANode->Parent == &FRoot) return nullptr;
    return ANode->Parent;
}

int TVirtualStringTree::ChildCount(PVirtualNode ANode) const {
    return (ANode ? ANode : &FRoot)->ChildCount;
}

int TVirtualStringTree::GetNodeLevel(PVirtualNode ANode) const {
    // Top-level nodes are level 0; nullptr and the root also give 0 through the max.
    int level = -1;
    for (PVirtualNode node = ANode; node && node != &FRoot; node = node->Parent)
        ++level;
    return std::max(level, 0);
}

int TVirtualStringTree::Index(PVirtualNode ANode) {
    if (!ANode || ANode == &FRoot || !ANode->Parent) return 0;
    // Renumbers the siblings first if an insert or unlink left them dirty.
    EnsureIndexes(ANode->Parent);
    return ANode->Index;
}

PVirtualNode TVirtualStringTree::GetFirstVisibleChild(PVirtualNode ANode) const {
    for (PVirtualNode node = (ANode ? ANode : &FRoot)->FirstChild; node; node = node->NextSibling)
        if (node->States & vsVisible) return node;
    return nullptr;
}

PVirtualNode TVirtualStringTree::GetNextVisibleSibling(PVirtualNode ANode) const {
    for (PVirtualNode node = ANode ? ANode->NextSibling : nullptr; node; node = node->NextSibling)
        if (node->States & vsVisible) return node;
    return nullptr;
}

int TVirtualStringTree::VisibleChildCount(PVirtualNode ANode) const {
    int count = 0;
    for (PVirtualNode node = GetFirstVisibleChild(ANode); node; node = GetNextVisibleSibling(node))
        ++count;
    return count;
}

PVirtualNode TVirtualStringTree::GetFirstVisible() const {
    return GetFirstVisibleChild(nullptr);
}

PVirtualNode TVirtualStringTree::GetNextVisible(PVirtualNode ANode) const {
    if (!ANode) return nullptr;
    // Descends only into expanded nodes and skips hidden ones, then climbs to the next visible
    // sibling of the node or an ancestor.
    if (ANode->States & vsExpanded)
        if (PVirtualNode child = GetFirstVisibleChild(ANode)) return child;
    for (PVirtualNode node = ANode; node && node != &FRoot; node = node->Parent)
        if (PVirtualNode next = GetNextVisibleSibling(node)) return next;
    return nullptr;
}

PVirtualNode TVirtualStringTree::GetPreviousVisible(PVirtualNode ANode) const {
    if (!ANode || ANode == &FRoot) return nullptr;
    for (PVirtualNode node = ANode->PrevSibling; node; node = node->PrevSibling) {
        if (!(node->States & vsVisible)) continue;
        // The last visible node of that sibling's expanded subtree.
        for (;;) {
            if (!(node->States & vsExpanded)) return node;
            PVirtualNode last = nullptr;
            for (PVirtualNode child = node->LastChild; child; child = child->PrevSibling)
                if (child->States & vsVisible) {
                    last = child;
                    break;
                }
            if (!last) return node;
            node = last;
        }
    }
    // With no visible previous sibling the parent comes before, unless the node is top-level.
    return ANode->Parent == &FRoot ? nullptr : ANode->Parent;
}

bool TVirtualStringTree::IsFullyVisible(PVirtualNode ANode) const {
    if (!Alive(ANode) || !(ANode->States & vsVisible)) return false;
    // Each ancestor must be both visible and expanded for the node to show as a row.
    for (PVirtualNode node = ANode->Parent; node && node != &FRoot; node = node->Parent)
        if ((node->States & (vsVisible | vsExpanded)) != (vsVisible | vsExpanded)) return false;
    return true;
}

std::vector<PVirtualNode> TVirtualStringTree::SelectedNodes() {
    if (FSelection.empty()) return {};
    // A single selected node needs no ordering, and the cache is left as it is.
    if (FSelection.size() == 1) return {*FSelection.begin()};
    if (!FSelectionOrderValid) {
        // Tree order is the order of the paths of sibling indexes from the top.
        std::vector<std::pair<std::vector<int>, PVirtualNode>> keyed;
        keyed.reserve(FSelection.size());
        for (PVirtualNode node : FSelection) {
            std::vector<int> path;
            for (PVirtualNode n = node; n && n != &FRoot; n = n->Parent)
                path.push_back(Index(n));
            std::reverse(path.begin(), path.end());
            keyed.emplace_back(std::move(path), node);
        }
        std::sort(keyed.begin(), keyed.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
        FSelectionOrder.clear();
        FSelectionPos.clear();
        for (size_t i = 0; i < keyed.size(); ++i) {
            FSelectionOrder.push_back(keyed[i].second);
            // FSelectionPos maps each node to its place in FSelectionOrder, so GetNextSelected can
            // step in constant time.
            FSelectionPos[keyed[i].second] = i;
        }
        FSelectionOrderValid = true;
    }
    return FSelectionOrder;
}

PVirtualNode TVirtualStringTree::GetFirstSelected() {
    if (FSelection.empty()) return nullptr;
    if (FSelection.size() == 1) return *FSelection.begin();
    SelectedNodes();
    return FSelectionOrder.front();
}

PVirtualNode TVirtualStringTree::GetNextSelected(PVirtualNode ANode) {
    if (!ANode || FSelection.empty()) return nullptr;
    if (FSelection.size() > 1) {
        // Makes sure FSelectionOrder and FSelectionPos match the current selection before the
        // lookup.
        SelectedNodes();
        auto it = FSelectionPos.find(ANode);
        if (it != FSelectionPos.end())
            return it->second + 1 < FSelectionOrder.size() ? FSelectionOrder[it->second + 1] : nullptr;
    }
    // A node that is not selected (any more): walk on from it.
    for (PVirtualNode node = GetNext(ANode); node; node = GetNext(node))
        if (node->States & vsSelected) return node;
    return nullptr;
}

PVirtualNode TVirtualStringTree::GetFirstChecked(TCheckState AState) const {
    // Walks every node in tree order, hidden or collapsed ones included.
    for (PVirtualNode node = GetFirst(); node; node = GetNext(node))
        if (node->CheckState == AState) return node;
    return nullptr;
}

PVirtualNode TVirtualStringTree::GetNextChecked(PVirtualNode ANode, TCheckState AState) const {
    for (PVirtualNode node = GetNext(ANode); node; node = GetNext(node))
        if (node->CheckState == AState) return node;
    return nullptr;
}

PVirtualNode TVirtualStringTree::GetNodeAt(const QPoint& APoint) const {
    // The point is in viewport coordinates; a point on no row gives nullptr.
    return FModel->NodeOf(indexAt(APoint));
}

// ---------------------------------------------------------------------------------------------------------------------
// Node states

void TVirtualStringTree::SetVisible(PVirtualNode ANode, bool AVisible) {
    // Hiding drops selection and focus from the whole subtree before its row goes, then fires one
    // OnChange if any selection was lost; showing inserts the row and then restores the view's
    // expansion.
    if (!Alive(ANode) || bool(ANode->States & vsVisible) == AVisible) return;
    PVirtualNode parent = ANode->Parent;
    const bool showedExpander = ShowsExpander(parent);
    if (!AVisible) {
        const bool selectionChanged = LeaveView(ANode);
        ANode->States &= ~vsVisible;
        if (Live())
            RemoveShown(ANode);
        else
            MarkShownDirty(parent);
        NotifyDecoration(parent, showedExpander);
        if (selectionChanged) FireChange(nullptr);
        return;
    }
    ANode->States |= vsVisible;
    if (!Live()) {
        MarkShownDirty(parent);
        return;
    }
    InsertShown(ANode);
    NotifyDecoration(parent, showedExpander);
    // The view forgot the subtree's expanded nodes when it left.
    SyncExpansion(ANode);
}

void TVirtualStringTree::SetHasChildren(PVirtualNode ANode, bool AValue) {
    // Changes only the expander, for nodes whose children are added later; no row changes.
    if (!Alive(ANode) || bool(ANode->States & vsHasChildren) == AValue) return;
    const bool showedExpander = ShowsExpander(ANode);
    if (AValue)
        ANode->States |= vsHasChildren;
    else
        ANode->States &= ~vsHasChildren;
    NotifyDecoration(ANode, showedExpander);
}

void TVirtualStringTree::SetDisabled(PVirtualNode ANode, bool AValue) {
    if (!Alive(ANode) || bool(ANode->States & vsDisabled) == AValue) return;
    if (AValue)
        ANode->States |= vsDisabled;
    else
        ANode->States &= ~vsDisabled;
    // Only repaints; SetSelected, SelectAll and ToggleCheck read vsDisabled to refuse disabled
    // nodes.
    InvalidateNode(ANode);
}

void TVirtualStringTree::SetMarked(PVirtualNode ANode, bool AValue) {
    // Changes the flag only, with no repaint and no event.
    if (!Alive(ANode)) return;
    if (AValue)
        ANode->States |= vsMarked;
    else
        ANode->States &= ~vsMarked;
}

void TVirtualStringTree::SetExpanded(PVirtualNode ANode, bool AExpanded) {
    // A programmatic change: AFromView is false, so DoExpand refuses nodes with no children and no
    // vsHasChildren.
    if (!Alive(ANode)) return;
    if (AExpanded)
        DoExpand(ANode, false);
    else
        DoCollapse(ANode, false);
}

bool TVirtualStringTree::DoExpand(PVirtualNode ANode, bool AFromView) {
    if (ANode->States & vsExpanded) {
        // Already expanded: only makes the view agree.
        SyncNodeExpansion(ANode);
        return true;
    }
    if (ANode->States & vsExpanding) {
        // Asked again while its own OnExpanding runs (say, by a load that the event started).
        ANode->States |= vsExpanded;
        SyncNodeExpansion(ANode);
        return true;
    }
    // The view may expand any row, so a request from it always goes on; a programmatic one needs
    // children or vsHasChildren.
    if (!AFromView && ANode->ChildCount == 0 && !(ANode->States & vsHasChildren)) return false;
    bool allowed = true;
    // OnExpanding may delete the node, so it is watched across the event.
    TNodeWatch watch(*this, ANode);
    if (OnExpanding) {
        // The destructor clears both flags even if OnExpanding throws, and only when the node
        // still exists.
        struct TExpandingMark {
            TNodeWatch& Watch;
            ~TExpandingMark() {
                if (Watch.Node) Watch.Node->States &= ~(vsExpanding | vsViewExpanding);
            }
        } mark{watch};
        ANode->States |= vsExpanding;
        // vsViewExpanding makes SyncExpansion keep this row expanded in the view while the event
        // runs, for instance while the event loads children.
        if (AFromView) ANode->States |= vsViewExpanding;
        OnExpanding(ANode, allowed);
    }
    if (!watch.Node) return false;
    if (!allowed) {
        // Clears vsExpanded as well, which a re-entrant expand during the event may have set, and
        // collapses the row the view expanded.
        ANode->States &= ~vsExpanded;
        SyncNodeExpansion(ANode);
        return false;
    }
    ANode->States |= vsExpanded;
    SyncNodeExpansion(ANode);
    // OnExpanded fires after the view already shows the node expanded.
    if (OnExpanded) OnExpanded(ANode);
    return true;
}

bool TVirtualStringTree::DoCollapse(PVirtualNode ANode, bool AFromView) {
    if (!(ANode->States & vsExpanded)) {
        // Not expanded in the tree: a view-side collapse is only echoed back so the view agrees.
        if (AFromView) SyncNodeExpansion(ANode);
        return true;
    }
    bool allowed = true;
    TNodeWatch watch(*this, ANode);
    if (OnCollapsing) OnCollapsing(ANode, allowed);
    if (!watch.Node) return false;
    if (!allowed) {
        // A vetoed collapse is undone in the view, which had already collapsed the row when it
        // came from there.
        SyncNodeExpansion(ANode);
        return false;
    }
    ANode->States &= ~vsExpanded;
    SyncNodeExpansion(ANode);
    if (OnCollapsed) OnCollapsed(ANode);
    return true;
}

void TVirtualStringTree::FullExpand(PVirtualNode ANode) {
    // The root counts as the whole tree.
    if (ANode == &FRoot) ANode = nullptr;
    if (ANode && !Alive(ANode)) return;
    TVTUpdateScope update(*this);
    PVirtualNode top = ANode;
    PVirtualNode node = ANode ? ANode : GetFirst();
    while (node) {
        TNodeWatch watch(*this, node);
        if (node->ChildCount > 0 || (node->States & vsHasChildren)) DoExpand(node, false);
        if (!watch.Node) break;
        // On through the subtree (and its children loaded just now), not beyond it.
        PVirtualNode next = node->FirstChild;
        // Climbs until an ancestor below top has a next sibling, never leaving top's subtree. With
        // top T holding A (child A1) and B: T, A, A1, then from A1 up to A whose sibling is B,
        // then from B up to T, where it stops.
        for (PVirtualNode up = node; !next && up && up != top && up != &FRoot; up = up->Parent)
            next = up == top ? nullptr : up->NextSibling;
        node = next;
    }
}

void TVirtualStringTree::FullCollapse(PVirtualNode ANode) {
    if (ANode == &FRoot) ANode = nullptr;
    TVTUpdateScope update(*this);
    std::vector<PVirtualNode> nodes;
    if (ANode) {
        if (!Alive(ANode)) return;
        CollectSubtree(ANode, nodes);
    } else {
        for (PVirtualNode top = FRoot.FirstChild; top; top = top->NextSibling)
            CollectSubtree(top, nodes);
    }
    // Collected nodes are watched before any OnCollapsing runs, since a handler may delete nodes
    // still waiting.
    std::vector<std::unique_ptr<TNodeWatch>> watches;
    for (PVirtualNode node : nodes)
        if (node->States & vsExpanded) watches.push_back(std::make_unique<TNodeWatch>(*this, node));
    // CollectSubtree lists level by level, so reversed it collapses deeper nodes before their
    // ancestors.
    for (auto it = watches.rbegin(); it != watches.rend(); ++it)
        if ((*it)->Node) DoCollapse((*it)->Node, false);
}

void TVirtualStringTree::SetCheckType(PVirtualNode ANode, TCheckType AType) {
    if (!Alive(ANode) || ANode->CheckType == AType) return;
    ANode->CheckType = AType;
    // Only repaints; check state is kept.
    InvalidateNode(ANode);
}

void TVirtualStringTree::SetCheckState(PVirtualNode ANode, TCheckState AState) {
    if (Alive(ANode)) DoSetCheckState(ANode, AState);
}

bool TVirtualStringTree::DoSetCheckState(PVirtualNode ANode, TCheckState AState) {
    // An unchanged state fires no events; OnChecking can veto, and the handler may delete the
    // node.
    if (ANode->CheckState == AState) return false;
    bool allowed = true;
    TNodeWatch watch(*this, ANode);
    if (OnChecking) OnChecking(ANode, AState, allowed);
    if (!allowed || !watch.Node) return false;
    ANode->CheckState = AState;
    InvalidateNode(ANode);
    if (OnChecked) OnChecked(ANode);
    return true;
}

void TVirtualStringTree::ToggleCheck(PVirtualNode ANode) {
    if (!Alive(ANode) || ANode->CheckType == ctNone || (ANode->States & vsDisabled)) return;
    // Checked becomes unchecked and any other state becomes checked, so a node in a third state is
    // checked by the toggle.
    DoSetCheckState(ANode, ANode->CheckState == csCheckedNormal ? csUncheckedNormal : csCheckedNormal);
}

// ---------------------------------------------------------------------------------------------------------------------
// Focus and selection

PVirtualNode TVirtualStringTree::FocusedNode() const {
    // The view's current row wins: it may have been set past the tree (signals blocked).
    if (Live() && !FDestroying)
        if (PVirtualNode node = FModel->NodeOf(selectionModel()->currentIndex()); node && node != FFocusedNode)
            FFocusedNode = node;
    // The cached focus may have just been updated from the view's current row, hence the write in
    // a const method.
    return FFocusedNode;
}

void TVirtualStringTree::SetFocusedNode(PVirtualNode ANode) {
    if (ANode && !Alive(ANode)) return;
    // Compared through FocusedNode(), so a current row set directly in the view already counts as
    // focused.
    if (ANode == FocusedNode()) return;
    FFocusedNode = ANode;
    FFocusedColumn = 0;
    // The view is updated first, then scrolled, then OnFocusChanged fires (deferred inside an
    // input scope).
    SyncFocusToView();
    if (ANode) ScrollIntoView(ANode);
    FireFocusChanged(ANode, FFocusedColumn);
}

void TVirtualStringTree::SetSilentFocusedNode(PVirtualNode ANode) {
    if (ANode && !Alive(ANode)) return;
    // Like SetFocusedNode but without the equality test, scrolling or OnFocusChanged.
    FFocusedNode = ANode;
    FFocusedColumn = 0;
    SyncFocusToView();
}

void TVirtualStringTree::SetSelectedFlag(PVirtualNode ANode, bool ASelected) {
    // The one place that keeps vsSelected and FSelection in step; it neither touches the view nor
    // fires events.
    if (ASelected) {
        ANode->States |= vsSelected;
        FSelection.insert(ANode);
    } else {
        ANode->States &= ~vsSelected;
        FSelection.erase(ANode);
    }
    FSelectionOrderValid = false;
}

void TVirtualStringTree::SetSelected(PVirtualNode ANode, bool ASelected) {
    if (!Alive(ANode) || Selected(ANode) == ASelected) return;
    if (ASelected && (ANode->States & vsDisabled)) return;
    // In single-select mode the other selected nodes are cleared first.
    if (ASelected && !FMultiSelect) {
        const std::vector<PVirtualNode> others(FSelection.begin(), FSelection.end());
        for (PVirtualNode other : others)
            SetSelectedFlag(other, false);
    }
    SetSelectedFlag(ANode, ASelected);
    // In multi-select mode one row is toggled in the view's selection directly; otherwise the
    // whole view selection is rewritten, now or when the update ends.
    if (Live() && InModel(ANode) && FMultiSelect) {
        TSyncScope sync(FSync);
        selectionModel()->select(IndexOf(ANode),
                                 (ASelected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                     QItemSelectionModel::Rows);
    } else {
        FSelectionDirty = true;
        if (Live()) SyncSelectionToView();
    }
    FireChange(ANode);
}

void TVirtualStringTree::SelectOnly(PVirtualNode ANode) {
    // Works in both modes; when the node is already the only selection, nothing happens and no
    // event fires.
    if (Selected(ANode) && FSelection.size() == 1) return;
    const std::vector<PVirtualNode> others(FSelection.begin(), FSelection.end());
    for (PVirtualNode other : others)
        if (other != ANode) SetSelectedFlag(other, false);
    SetSelectedFlag(ANode, true);
    FSelectionDirty = true;
    if (Live()) SyncSelectionToView();
    FireChange(ANode);
}

void TVirtualStringTree::ClearSelection() {
    if (FSelection.empty()) return;
    const std::vector<PVirtualNode> nodes(FSelection.begin(), FSelection.end());
    for (PVirtualNode node : nodes)
        SetSelectedFlag(node, false);
    FSelectionDirty = true;
    if (Live()) SyncSelectionToView();
    FireChange(nullptr);
}

void TVirtualStringTree::SelectAll() {
    if (!FMultiSelect) return;
    bool changed = false;
    for (PVirtualNode node = GetFirst(); node; node = GetNext(node))
        if (!(node->States & (vsSelected | vsDisabled)) && InModel(node)) {
            SetSelectedFlag(node, true);
            changed = true;
        }
    if (!changed) return;
    FSelectionDirty = true;
    if (Live()) SyncSelectionToView();
    FireChange(nullptr);
}

void TVirtualStringTree::SetMultiSelect(bool AValue) {
    if (FMultiSelect == AValue) return;
    FMultiSelect = AValue;
    setSelectionMode(AValue ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    // Going back to single selection keeps only the first selected node in tree order and fires
    // one OnChange naming it.
    if (!AValue && FSelection.size() > 1) {
        // One selected node stays: the first.
        PVirtualNode keep = GetFirstSelected();
        const std::vector<PVirtualNode> nodes(FSelection.begin(), FSelection.end());
        for (PVirtualNode node : nodes)
            if (node != keep) SetSelectedFlag(node, false);
        FSelectionDirty = true;
        if (Live()) SyncSelectionToView();
        FireChange(keep);
    }
}

void TVirtualStringTree::SyncSelectionToView() {
    FSelectionDirty = false;
    // Rows of one parent that follow each other make one range.
    std::vector<std::pair<PVirtualNode, int>> rows;
    rows.reserve(FSelection.size());
    // Nodes that are not rows in the model are left out of the view's selection.
    for (PVirtualNode node : FSelection)
        if (InModel(node)) rows.emplace_back(node->Parent, node->Row);
    // Sorted by parent and then row, so rows of one parent that follow each other sit together.
    // Rows 2, 3, 4 and 7 of one parent become the ranges 2-4 and 7-7, each over all columns.
    std::sort(rows.begin(), rows.end(), [](const auto& A, const auto& B) {
        return A.first != B.first ? std::less<PVirtualNode>()(A.first, B.first) : A.second < B.second;
    });
    QItemSelection selection;
    const int lastColumn = FModel->columnCount() - 1;
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1].first == rows[i].first && rows[j + 1].second == rows[j].second + 1)
            ++j;
        PVirtualNode parent = rows[i].first;
        const QModelIndex parentIndex = IndexOf(parent);
        selection.append(QItemSelectionRange(FModel->index(rows[i].second, 0, parentIndex),
                                             FModel->index(rows[j].second, lastColumn, parentIndex)));
        i = j + 1;
    }
    TSyncScope sync(FSync);
    // ClearAndSelect replaces the view's whole selection with the tree's.
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void TVirtualStringTree::SyncFocusToView() {
    // In a bulk update the view's current row is set later by FlushUpdate.
    if (!Live()) {
        FFocusDirty = true;
        return;
    }
    FFocusDirty = false;
    const QModelIndex index = FFocusedNode ? IndexOf(FFocusedNode) : QModelIndex();
    // Compared at column 0, so a current index in another column of the focused row stays as it
    // is.
    if (selectionModel()->currentIndex().siblingAtColumn(0) == index) return;
    TSyncScope sync(FSync);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

void TVirtualStringTree::FireChange(PVirtualNode ANode) {
    if (!Live() || FInputDepth > 0) {
        // One event for all changes of the update or user action; a node only when it was the one change.
        ++FChangeCount;
        // Two changes in one update give FChangeCount 2 and no node, so TakePendingChange falls
        // back to the single selected node if exactly one remains.
        FChangeNode = FChangeCount == 1 ? ANode : nullptr;
        FChangePending = true;
        return;
    }
    if (OnChange) OnChange(ANode);
}

void TVirtualStringTree::FireFocusChanged(PVirtualNode ANode, int AColumn) {
    // Bulk updates do not defer focus events; only input scopes do.
    if (FInputDepth > 0) {
        FFocusPending = true;
        return;
    }
    if (OnFocusChanged) OnFocusChanged(ANode, EventColumn(AColumn));
}

void TVirtualStringTree::FlushInputEvents() {
    // Called once an input scope has closed; nothing is delivered while one is still open.
    if (FInputDepth > 0) return;
    if (FFocusPending) {
        FFocusPending = false;
        if (OnFocusChanged) OnFocusChanged(FFocusedNode, EventColumn(FFocusedColumn));
    }
    // During a bulk update the pending OnChange waits for FlushUpdate.
    if (FChangePending && Live()) {
        PVirtualNode node = TakePendingChange();
        if (OnChange) OnChange(node);
    }
}

PVirtualNode TVirtualStringTree::TakePendingChange() {
    // The node of the only change, or else the only selected node, if any.
    PVirtualNode node = FChangeCount == 1 ? FChangeNode : (FSelection.size() == 1 ? *FSelection.begin() : nullptr);
    FChangePending = false;
    FChangeNode = nullptr;
    FChangeCount = 0;
    return node;
}

void TVirtualStringTree::ViewCurrentChanged(const QModelIndex& ACurrent) {
    if (FSync || FDestroying) return;
    PVirtualNode node = FModel->NodeOf(ACurrent);
    const int column = ACurrent.isValid() ? ACurrent.column() : 0;
    // The same row in another column only moves the focused column and fires no event.
    if (node == FFocusedNode) {
        FFocusedColumn = column;
        return;
    }
    FFocusedNode = node;
    FFocusedColumn = column;
    FireFocusChanged(node, column);
}

void TVirtualStringTree::ViewSelectionChanged(const QItemSelection& ASelected, const QItemSelection& ADeselected) {
    // Applies the view's selection change to the nodes, deselections first.
    if (FSync || FDestroying) return;
    bool changed = false;
    PVirtualNode first = nullptr;
    int count = 0;
    auto apply = [&](const QItemSelection& ARanges, bool ASelect) {
        for (const QItemSelectionRange& range : ARanges) {
            if (!range.isValid()) continue;
            // A range with an invalid parent lies at the top level, under the root.
            PVirtualNode parent = range.parent().isValid() ? FModel->NodeOf(range.parent()) : &FRoot;
            if (!parent) continue;
            for (int row = range.top(); row <= range.bottom(); ++row) {
                // Rows outside the parent's Shown list are skipped.
                if (row < 0 || row >= static_cast<int>(parent->Shown.size())) continue;
                PVirtualNode node = parent->Shown[static_cast<size_t>(row)];
                if (bool(node->States & vsSelected) == ASelect) continue;
                SetSelectedFlag(node, ASelect);
                changed = true;
                ++count;
                if (ASelect && !first) first = node;
            }
        }
    };
    apply(ADeselected, false);
    apply(ASelected, true);
    if (!changed) return;
    // Like a programmatic change: the node when one was selected, else none.
    FireChange(count == 1 || (first && FSelection.size() == 1) ? first : nullptr);
}

// ---------------------------------------------------------------------------------------------------------------------
// Expansion in the view

void TVirtualStringTree::SyncNodeExpansion(PVirtualNode ANode) {
    if (!Live()) {
        // In a bulk update the whole tree's expansion is resynced by FlushUpdate instead.
        FExpansionDirty = true;
        return;
    }
    if (!InModel(ANode)) return;
    const QModelIndex index = IndexOf(ANode);
    const bool want = ANode->States & vsExpanded;
    if (isExpanded(index) == want) return;
    TSyncScope sync(FSync);
    setExpanded(index, want);
}

void TVirtualStringTree::SyncExpansion(PVirtualNode AFrom) {
    if (!Live()) {
        FExpansionDirty = true;
        return;
    }
    // The root has no index of its own, so it is accepted while any other node must be a row.
    if (AFrom != &FRoot && !InModel(AFrom)) return;
    TSyncScope sync(FSync);
    std::vector<PVirtualNode> stack{AFrom};
    while (!stack.empty()) {
        PVirtualNode node = stack.back();
        stack.pop_back();
        if (node != &FRoot) {
            // The index is built from the node's Row directly, since every node on the stack is a
            // shown row under a shown parent.
            const QModelIndex index = FModel->createIndex(node->Row, 0, node);
            const bool want = node->States & (vsExpanded | vsViewExpanding);
            if (isExpanded(index) != want) setExpanded(index, want);
        }
        for (PVirtualNode child : node->Shown)
            if (!child->Shown.empty() || (child->States & vsExpanded)) stack.push_back(child);
    }
}

void TVirtualStringTree::ViewExpanded(const QModelIndex& AIndex) {
    if (FSync || FDestroying) return;
    // A user expansion goes through DoExpand, so OnExpanding can veto it and the row is collapsed
    // again.
    if (PVirtualNode node = FModel->NodeOf(AIndex)) DoExpand(node, true);
}

void TVirtualStringTree::ViewCollapsed(const QModelIndex& AIndex) {
    if (FSync || FDestroying) return;
    if (PVirtualNode node = FModel->NodeOf(AIndex)) DoCollapse(node, true);
}

// ---------------------------------------------------------------------------------------------------------------------
// Bulk updates

void TVirtualStringTree::BeginUpdate() {
    // Nested calls only count; the outermost call stores whether painting was enabled and turns it
    // off.
    if (FUpdateCount++ > 0) return;
    // From here on the view's current row may lag behind; the tree keeps its own.
    FocusedNode();
    FUpdatesWereEnabled = updatesEnabled();
    setUpdatesEnabled(false);
}

void TVirtualStringTree::EndUpdate() {
    // An EndUpdate without a BeginUpdate is ignored, and only the outermost one flushes.
    if (FUpdateCount == 0) return;
    if (FUpdateCount > 1) {
        --FUpdateCount;
        return;
    }
    FlushUpdate(true);
}

void TVirtualStringTree::EndUpdateQuiet() {
    if (FUpdateCount == 0) return;
    if (FUpdateCount > 1) {
        --FUpdateCount;
        return;
    }
    // Same as EndUpdate except that any pending OnChange is dropped.
    FlushUpdate(false);
}

void TVirtualStringTree::FlushUpdate(bool AFireEvents) {
    // A layout change is needed only when Shown lists are stale or nodes are parked in the
    // graveyard.
    if (!FDirtyParents.empty() || !FGraveyard.empty()) {
        TSyncScope sync(FSync);
        emit FModel->layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // The view's persistent indexes are read before the rebuild; each holds its node as
        // internal pointer, so the new index comes from that node's new Row, and a node no longer
        // in the model gets an invalid index.
        const QModelIndexList from = FModel->persistentIndexList();
        for (PVirtualNode parent : FDirtyParents) {
            parent->States &= ~vsShownDirty;
            // Deleted parents are skipped: they wait in the graveyard and have no rows to rebuild.
            if (!(parent->States & vsDeleted)) RebuildShown(parent);
        }
        FDirtyParents.clear();
        // Every index the view keeps (current, selected, expanded rows) moves with its node.
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& index : from) {
            auto* node = static_cast<PVirtualNode>(index.internalPointer());
            to.append(node && InModel(node) ? FModel->createIndex(node->Row, index.column(), node) : QModelIndex());
        }
        FModel->changePersistentIndexList(from, to);
        emit FModel->layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        // Parked nodes are freed only after the remap, since the old indexes still pointed at them
        // until then.
        for (PVirtualNode node : FGraveyard)
            delete node;
        FGraveyard.clear();
        // Rows whose indexes became invalid may have lost expansion or current state in the view,
        // so both are resynced.
        FExpansionDirty = true;
        FFocusDirty = true;
    }
    // The count is zeroed before the syncs below, which call Live() and would otherwise only mark
    // themselves dirty again.
    FUpdateCount = 0;
    if (FExpansionDirty) {
        FExpansionDirty = false;
        SyncExpansion(&FRoot);
    }
    if (FSelectionDirty) SyncSelectionToView();
    if (FFocusDirty) SyncFocusToView();
    setUpdatesEnabled(FUpdatesWereEnabled);
    // A scroll requested during the update is done once painting is back on.
    if (FScrollNode) {
        PVirtualNode node = FScrollNode;
        FScrollNode = nullptr;
        ScrollIntoView(node, FScrollCenter);
    }
    if (!AFireEvents) {
        TakePendingChange();
        return;
    }
    // If an input scope is still open, OnChange stays pending for FlushInputEvents.
    if (FChangePending && FInputDepth == 0) {
        PVirtualNode node = TakePendingChange();
        if (OnChange) OnChange(node);
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// Sorting

int TVirtualStringTree::DoCompare(PVirtualNode A, PVirtualNode B, int AColumn) const {
    if (OnCompare) return OnCompare(A, B, AColumn);
    // With no OnCompare handler, texts are compared ignoring case.
    return Text(A, AColumn).compare(Text(B, AColumn), Qt::CaseInsensitive);
}

void TVirtualStringTree::SortChildren(PVirtualNode AParent, int AColumn, TSortDirection ADirection) {
    if (AParent->ChildCount < 2) return;
    std::vector<PVirtualNode> children;
    children.reserve(static_cast<size_t>(AParent->ChildCount));
    for (PVirtualNode child = AParent->FirstChild; child; child = child->NextSibling)
        children.push_back(child);
    // Stable both ways: equal nodes keep their order. Children already in order (a list built in order, a folder
    // listed again) cost one comparison each.
    const auto sort = [&](auto ABefore) {
        // The predicates are strict (less than 0, greater than 0), so equal nodes keep their order
        // in both directions and an already ordered list is not reordered.
        if (!std::is_sorted(children.begin(), children.end(), ABefore))
            std::stable_sort(children.begin(), children.end(), ABefore);
    };
    if (ADirection == sdAscending)
        sort([&](PVirtualNode A, PVirtualNode B) { return DoCompare(A, B, AColumn) < 0; });
    else
        sort([&](PVirtualNode A, PVirtualNode B) { return DoCompare(A, B, AColumn) > 0; });
    // The sibling links and indexes are rebuilt in the new order, so the indexes are exact
    // afterwards.
    PVirtualNode prev = nullptr;
    for (size_t i = 0; i < children.size(); ++i) {
        PVirtualNode child = children[i];
        child->Index = static_cast<int>(i);
        child->PrevSibling = prev;
        child->NextSibling = i + 1 < children.size() ? children[i + 1] : nullptr;
        prev = child;
    }
    AParent->FirstChild = children.front();
    AParent->LastChild = children.back();
    AParent->States &= ~vsIndexDirty;
    FSelectionOrderValid = false;
    // Row order in the view only changes when FlushUpdate rebuilds the Shown list; Sort and
    // SortTree call this inside an update scope.
    MarkShownDirty(AParent);
}

void TVirtualStringTree::Sort(PVirtualNode ANode, int AColumn, TSortDirection ADirection) {
    // Column numbers below NoColumn are refused.
    if (AColumn < NoColumn) return;
    PVirtualNode parent = ParentOrRoot(ANode);
    if (parent != &FRoot && !Alive(parent)) return;
    TVTUpdateScope update(*this);
    SortChildren(parent, AColumn, ADirection);
}

void TVirtualStringTree::SortTree(int AColumn, TSortDirection ADirection) {
    if (AColumn < NoColumn) return;
    TVTUpdateScope update(*this);
    // Every parent that has children is sorted, using a stack, so each level is sorted by itself.
    std::vector<PVirtualNode> parents{&FRoot};
    while (!parents.empty()) {
        PVirtualNode parent = parents.back();
        parents.pop_back();
        SortChildren(parent, AColumn, ADirection);
        for (PVirtualNode child = parent->FirstChild; child; child = child->NextSibling)
            if (child->ChildCount > 0) parents.push_back(child);
    }
}

void TVirtualStringTree::SortTree() {
    // Sorts by the column and direction FHeader reports.
    SortTree(FHeader.SortColumn(), FHeader.SortDirection());
}

// ---------------------------------------------------------------------------------------------------------------------
// Incremental search

bool TVirtualStringTree::IsSearchable(PVirtualNode ANode) const {
    // isVisibleOnly needs a node that shows as a row; otherwise a node under collapsed ancestors
    // qualifies, but not one with a hidden ancestor.
    if (FIncrementalSearch == isVisibleOnly) return IsFullyVisible(ANode);
    for (PVirtualNode node = ANode; node && node != &FRoot; node = node->Parent)
        if (!(node->States & vsVisible)) return false;
    return true;
}

PVirtualNode TVirtualStringTree::NextSearchable(PVirtualNode ANode) const {
    if (FIncrementalSearch == isVisibleOnly) return ANode ? GetNextVisible(ANode) : GetFirstVisible();
    // GetNext also enters collapsed subtrees; hidden subtrees are skipped whole.
    PVirtualNode node = ANode ? GetNext(ANode) : GetFirst();
    while (node && !(node->States & vsVisible)) {
        // Past a hidden subtree.
        PVirtualNode next = nullptr;
        // Climbs from the hidden node to the next sibling of it or of an ancestor.
        for (PVirtualNode up = node; !next && up && up != &FRoot; up = up->Parent)
            next = up->NextSibling;
        node = next;
    }
    return node;
}

bool TVirtualStringTree::SearchMatches(PVirtualNode ANode, const QString& AText) const {
    // A handler result of 0 means a match; without one, column 0's text (or NoColumn's when the
    // header has no columns) must start with the text, ignoring case.
    if (OnIncrementalSearch) return OnIncrementalSearch(ANode, AText) == 0;
    const int column = FHeader.Count() == 0 ? NoColumn : 0;
    return Text(ANode, column).startsWith(AText, Qt::CaseInsensitive);
}

PVirtualNode TVirtualStringTree::IncrementalSearchFor(const QString& AText) {
    if (FIncrementalSearch == isNone) return nullptr;
    // The buffer is kept only while keys follow each other within FSearchTimeout milliseconds, so
    // typing "a" then "b" quickly searches for "ab".
    if (!FSearchTimer.isValid() || FSearchTimer.elapsed() > FSearchTimeout) FSearchBuffer.clear();
    FSearchTimer.restart();
    FSearchBuffer += AText;
    if (FSearchBuffer.isEmpty()) return nullptr;

    // From the focused node on (so that typing on refines the same hit), then from the top.
    PVirtualNode start = FocusedNode();
    if (!start || !IsSearchable(start)) start = NextSearchable(nullptr);
    PVirtualNode hit = nullptr;
    // Searches from the start to the end of the tree, then wraps around from the top up to the
    // start.
    for (PVirtualNode node = start; node && !hit; node = NextSearchable(node))
        if (SearchMatches(node, FSearchBuffer)) hit = node;
    for (PVirtualNode node = NextSearchable(nullptr); node && node != start && !hit; node = NextSearchable(node))
        if (SearchMatches(node, FSearchBuffer)) hit = node;
    if (!hit) return nullptr;

    // Expanding, selecting and focusing run user events that may delete the hit.
    TNodeWatch watch(*this, hit);
    {
        // Events raised here are deferred and delivered together by FlushInputEvents below.
        TInputScope input(*this);
        for (PVirtualNode parent = hit->Parent; watch.Node && parent && parent != &FRoot; parent = parent->Parent)
            if (!(parent->States & vsExpanded)) SetExpanded(parent, true);
        if (watch.Node) SelectOnly(hit);
        if (watch.Node) SetFocusedNode(hit);
    }
    FlushInputEvents();
    // nullptr when the hit was deleted during those events.
    return watch.Node;
}

void TVirtualStringTree::keyboardSearch(const QString& ASearch) {
    if (FIncrementalSearch == isNone) return;
    // Replaces the view's own type-ahead with the tree's search.
    IncrementalSearchFor(ASearch);
    FlushInputEvents();
}

// ---------------------------------------------------------------------------------------------------------------------
// Input

void TVirtualStringTree::keyPressEvent(QKeyEvent* AEvent) {
    int key = AEvent->key();
    if (OnKeyDown) {
        OnKeyDown(key, AEvent->modifiers());
        // A handler that sets the key to 0 takes the key, and the view never sees it.
        if (key == 0) {
            AEvent->accept();
            return;
        }
    }
    const QString text = AEvent->text();
    if (!text.isEmpty() && OnKeyPress) {
        QChar ch = text.at(0);
        OnKeyPress(ch);
        // Same for OnKeyPress with a null character.
        if (ch.isNull()) {
            AEvent->accept();
            return;
        }
    }
    const Qt::KeyboardModifiers modifiers = AEvent->modifiers();
    const bool plain = !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    // While a search is in progress, Space joins the search text instead of toggling a check box.
    const bool searching = FIncrementalSearch != isNone && !FSearchBuffer.isEmpty() && FSearchTimer.isValid() &&
                           FSearchTimer.elapsed() <= FSearchTimeout;
    if (AEvent->key() == Qt::Key_Space && plain && !searching) {
        PVirtualNode node = FocusedNode();
        if (node && node->CheckType != ctNone) {
            ToggleCheck(node);
            AEvent->accept();
            return;
        }
    }
    // The last character is removed and the rest searched again from scratch; the buffer is
    // cleared first because IncrementalSearchFor appends, so "abc" becomes a new search for "ab".
    if (AEvent->key() == Qt::Key_Backspace && searching) {
        FSearchBuffer.chop(1);
        if (!FSearchBuffer.isEmpty()) {
            const QString rest = FSearchBuffer;
            FSearchBuffer.clear();
            IncrementalSearchFor(rest);
            FlushInputEvents();
        }
        AEvent->accept();
        return;
    }
    // The keypad's + - * open and close nodes; any other printable character searches.
    const bool keypadToggle =
        (modifiers & Qt::KeypadModifier) && (key == Qt::Key_Plus || key == Qt::Key_Minus || key == Qt::Key_Asterisk);
    if (FIncrementalSearch != isNone && plain && !keypadToggle && !text.isEmpty() && text.at(0).isPrint()) {
        IncrementalSearchFor(text);
        FlushInputEvents();
        AEvent->accept();
        return;
    }
    {
        // Keys the tree does not handle go to the view inside an input scope, and their events are
        // delivered afterwards.
        TInputScope input(*this);
        QTreeView::keyPressEvent(AEvent);
    }
    FlushInputEvents();
}

bool TVirtualStringTree::CheckBoxHit(const QModelIndex& AIndex, const QPoint& APoint) const {
    // Check boxes exist only in column 0.
    if (!AIndex.isValid() || AIndex.column() != 0) return false;
    PVirtualNode node = FModel->NodeOf(AIndex);
    if (!node || node->CheckType == ctNone || (node->States & vsDisabled)) return false;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(AIndex);
    // The style option is built as the delegate builds it for painting, so the hit area matches
    // the drawn check indicator.
    FDelegate->InitOption(&option, AIndex);
    return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this).contains(APoint);
}

void TVirtualStringTree::mousePressEvent(QMouseEvent* AEvent) {
    const QPoint point = AEvent->position().toPoint();
    if (OnMouseDown) OnMouseDown(AEvent->button(), AEvent->modifiers(), point);
    // A focus gain by mouse left OnEnter pending; it runs now, after OnMouseDown.
    FlushEnter();
    const QModelIndex index = indexAt(point);
    if (AEvent->button() == Qt::LeftButton && CheckBoxHit(index, point)) {
        // A click on a check box toggles it (on release) and leaves the selection alone.
        FCheckPressNode = FModel->NodeOf(index);
        AEvent->accept();
        return;
    }
    // Without FRightClickSelect a right press is swallowed, so the view moves neither current row
    // nor selection.
    if (AEvent->button() == Qt::RightButton && !FRightClickSelect) {
        AEvent->accept();
        return;
    }
    {
        TInputScope input(*this);
        QTreeView::mousePressEvent(AEvent);
    }
    FlushInputEvents();
}

void TVirtualStringTree::mouseReleaseEvent(QMouseEvent* AEvent) {
    const QPoint point = AEvent->position().toPoint();
    if (FCheckPressNode) {
        PVirtualNode node = FCheckPressNode;
        FCheckPressNode = nullptr;
        const QModelIndex index = indexAt(point);
        // The toggle happens only when the release is on the check box of the same node that was
        // pressed; otherwise the press is dropped.
        if (AEvent->button() == Qt::LeftButton && FModel->NodeOf(index) == node && CheckBoxHit(index, point))
            ToggleCheck(node);
        AEvent->accept();
    } else {
        {
            TInputScope input(*this);
            QTreeView::mouseReleaseEvent(AEvent);
        }
        FlushInputEvents();
    }
    // OnMouseUp fires after either path.
    if (OnMouseUp) OnMouseUp(AEvent->button(), AEvent->modifiers(), point);
}

void TVirtualStringTree::mouseDoubleClickEvent(QMouseEvent* AEvent) {
    const QPoint point = AEvent->position().toPoint();
    if (AEvent->button() == Qt::LeftButton && CheckBoxHit(indexAt(point), point)) {
        // The second click of a double click on a check box toggles it again.
        FCheckPressNode = FModel->NodeOf(indexAt(point));
        AEvent->accept();
        return;
    }
    {
        TInputScope input(*this);
        QTreeView::mouseDoubleClickEvent(AEvent);
    }
    FlushInputEvents();
    if (AEvent->button() == Qt::LeftButton && OnDblClick) OnDblClick();
}

void TVirtualStringTree::focusInEvent(QFocusEvent* AEvent) {
    // Getting the focus does not focus a node (the view would take the first row).
    const QModelIndex current = selectionModel()->currentIndex();
    {
        TSyncScope sync(FSync);
        // The base handler runs under FSync and its change of current row is undone without firing
        // tree events.
        QTreeView::focusInEvent(AEvent);
        if (selectionModel()->currentIndex() != current)
            selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    }
    if (AEvent->reason() == Qt::MouseFocusReason) {
        // The press that brought the focus comes next; its OnMouseDown runs first.
        FEnterPending = true;
        // If no press reaches the tree, the zero-delay timer still raises OnEnter; FEnterPending
        // keeps it from firing twice.
        QTimer::singleShot(0, this, [this] { FlushEnter(); });
        return;
    }
    if (OnEnter) OnEnter();
}

void TVirtualStringTree::focusOutEvent(QFocusEvent* AEvent) {
    QTreeView::focusOutEvent(AEvent);
    // A pending OnEnter is delivered before OnExit, so each exit follows an enter.
    FlushEnter();
    if (OnExit) OnExit();
}

void TVirtualStringTree::FlushEnter() {
    if (!FEnterPending) return;
    FEnterPending = false;
    if (OnEnter) OnEnter();
}

// ---------------------------------------------------------------------------------------------------------------------
// Header

bool TVirtualStringTree::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (AWatched == header()->viewport() &&
        (AEvent->type() == QEvent::MouseButtonRelease || AEvent->type() == QEvent::MouseButtonPress)) {
        // The header flips its sort indicator on a click by itself; the tree decides instead.
        auto* event = static_cast<QMouseEvent*>(AEvent);
        // Recorded before the header acts on the click, so HeaderSectionClicked can undo the
        // header's own flip; button and modifiers are kept because sectionClicked carries neither.
        FPressSortColumn = header()->sortIndicatorSection();
        FPressSortOrder = header()->sortIndicatorOrder();
        FHeaderButton = event->button();
        FHeaderModifiers = event->modifiers();
    }
    return QTreeView::eventFilter(AWatched, AEvent);
}

void TVirtualStringTree::HeaderSectionClicked(int ASection) {
    QHeaderView* head = header();
    // Restores the indicator as it stood at the press.
    if (head->sortIndicatorSection() != FPressSortColumn || head->sortIndicatorOrder() != FPressSortOrder)
        head->setSortIndicator(FPressSortColumn, FPressSortOrder);
    const TVTHeaderHitInfo info{ASection, FHeaderButton, FHeaderModifiers};
    if (OnHeaderClick) OnHeaderClick(info);
    // Only left clicks sort, and only when FClickAutoSort is set; OnHeaderClick fires for every
    // click.
    if (!FHeader.FClickAutoSort || info.Button != Qt::LeftButton) return;
    // A click on the sorted column flips the direction; a click on another column sorts it
    // ascending.
    if (ASection == FHeader.SortColumn()) {
        head->setSortIndicator(ASection,
                               FHeader.SortDirection() == sdAscending ? Qt::DescendingOrder : Qt::AscendingOrder);
    } else {
        head->setSortIndicator(ASection, Qt::AscendingOrder);
    }
    SortTree();
}

void TVirtualStringTree::HeaderContextMenu(const QPoint& APoint) {
    if (!FHeader.FPopupMenu || FHeader.Count() == 0) return;
    // The menu is freed when exec returns and the pointer goes out of scope.
    std::unique_ptr<QMenu> menu = FHeader.CreatePopupMenu();
    menu->exec(header()->viewport()->mapToGlobal(APoint));
}
