#pragma once
// A tree view over nodes that the tree owns and the caller fills: each node carries one data record of the
// caller's type, the texts, images and fonts come from events, and hidden nodes, lazy children, check boxes,
// sorting through a compare event, incremental search and bulk updates are built in.
//
// Node pointers stay valid until the node is deleted (DeleteNode, DeleteChildren, Clear, the tree's end).
// OnFreeNode runs exactly once for every node, children before their parent, before its data record is destroyed.
// A window whose handlers use its own members should Clear() its trees in its destructor: the trees, as child
// widgets, outlive those members.

#include "platform/VirtualTreeModel.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QHeaderView>
#include <QString>
#include <QTreeView>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QMenu;
class QPainter;

struct TVTHeaderHitInfo {
    int Column = NoColumn;
    Qt::MouseButton Button = Qt::LeftButton;
    Qt::KeyboardModifiers Shift;
};

// The header of a tree: its columns (the sections of the view's QHeaderView by logical index), sorting state and
// look. Column layouts saved from the QHeaderView (positions, visibility, widths) are this header's.
class TVTHeader {
public:
    explicit TVTHeader(TVirtualStringTree& ATree) : FTree(ATree) {}

    QHeaderView* View() const;

    // Columns. Without any column the tree has one unnamed column and the events get NoColumn.
    int AddColumn(const QString& AText, int AWidth = 100, Qt::Alignment AAlignment = Qt::AlignLeft | Qt::AlignVCenter);
    void ClearColumns();
    int Count() const { return static_cast<int>(FColumns.size()); }
    QString Text(int AColumn) const;
    void SetText(int AColumn, const QString& AText);
    Qt::Alignment Alignment(int AColumn) const;
    void SetAlignment(int AColumn, Qt::Alignment AAlignment);
    // Width in pixels, also of a hidden column (the width it gets back when shown).
    int Width(int AColumn) const;
    void SetWidth(int AColumn, int AWidth);
    // Display position (0 = leftmost).
    int Position(int AColumn) const;
    void SetPosition(int AColumn, int APosition);
    bool ColumnVisible(int AColumn) const;
    void SetColumnVisible(int AColumn, bool AVisible);
    int VisibleCount() const;
    // The column at a point of the header (its own coordinates); NoColumn outside.
    int ColumnAt(int X) const;
    // A number the caller keeps with the column (0 at first); the tree never reads it.
    int Tag(int AColumn) const;
    void SetTag(int AColumn, int ATag);
    // A text column shows OnGetText; an owner-drawn one gets its row's background and OnDrawCell paints the rest.
    TVirtualTreeColumnStyle Style(int AColumn) const;
    void SetStyle(int AColumn, TVirtualTreeColumnStyle AStyle);

    bool Visible() const;
    void SetVisible(bool AVisible);
    bool ShowSortGlyphs() const;
    void SetShowSortGlyphs(bool AValue);
    bool ColumnsMovable() const;
    void SetColumnsMovable(bool AValue);

    // NoColumn means no sort column: Sort() then still calls OnCompare, with NoColumn.
    int SortColumn() const;
    void SetSortColumn(int AColumn);
    TSortDirection SortDirection() const;
    void SetSortDirection(TSortDirection ADirection);

    // With AutoResize, column AutoSizeIndex takes the width the others leave.
    bool AutoResize() const { return FAutoResize; }
    void SetAutoResize(bool AValue);
    int AutoSizeIndex() const { return FAutoSizeIndex; }
    void SetAutoSizeIndex(int AColumn);

    // A click on a column sorts by it: the sort column's click reverses the direction, another column's makes
    // it the sort column, ascending. OnHeaderClick runs first either way.
    bool ClickAutoSort() const { return FClickAutoSort; }
    void SetClickAutoSort(bool AValue) { FClickAutoSort = AValue; }
    // Setting the sort column or direction sorts the tree at once.
    bool AutoSort() const { return FAutoSort; }
    void SetAutoSort(bool AValue) { FAutoSort = AValue; }

    // A right click on the header shows a menu of the columns with their visibility (CreatePopupMenu).
    bool PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(bool AValue) { FPopupMenu = AValue; }
    // That menu: one checkable entry per column in display order, its data the column index. The last visible
    // column's entry is disabled. Choosing an entry shows or hides its column and runs OnHeaderPopupColumnChange.
    // OnHeaderPopup may change the menu before it is shown.
    std::unique_ptr<QMenu> CreatePopupMenu();

private:
    friend class TVirtualStringTree;
    friend class TVirtualTreeModel;

    struct TColumn {
        QString Text;
        Qt::Alignment Alignment;
        int Tag = 0;
        TVirtualTreeColumnStyle Style = vsText;
    };
    void ApplyAutoSize();

    TVirtualStringTree& FTree;
    std::vector<TColumn> FColumns;
    bool FAutoResize = false;
    int FAutoSizeIndex = NoColumn;
    bool FClickAutoSort = false;
    bool FAutoSort = false;
    bool FPopupMenu = false;
};

// The columns of a tree are its header's.
using TVirtualTreeColumns = TVTHeader;

class TVirtualStringTree : public QTreeView {
    Q_OBJECT
public:
    explicit TVirtualStringTree(QWidget* AParent = nullptr);
    ~TVirtualStringTree() override;

    // ---- Nodes ------------------------------------------------------------------------------------------------
    // The invisible root; its children are the top-level nodes. Passing nullptr as a parent means the root.
    PVirtualNode RootNode() { return &FRoot; }
    PVirtualNode AddChild(PVirtualNode AParent);
    // A child whose data record starts as AData.
    template <class T> PVirtualNode AddChild(PVirtualNode AParent, T AData) {
        return InsertNew(AParent, amAddChildLast, MakeData(std::move(AData)));
    }
    PVirtualNode InsertNode(PVirtualNode ANode, TVTNodeAttachMode AMode);
    template <class T> PVirtualNode InsertNode(PVirtualNode ANode, TVTNodeAttachMode AMode, T AData) {
        return InsertNew(ANode, AMode, MakeData(std::move(AData)));
    }
    void DeleteNode(PVirtualNode ANode);
    // The node itself stays; it keeps its has-children state unless AResetHasChildren.
    void DeleteChildren(PVirtualNode ANode, bool AResetHasChildren = false);
    void DeleteSelectedNodes();
    void Clear();
    int RootNodeCount() const { return FRoot.ChildCount; }
    // Adds or deletes top-level nodes at the end to get ACount of them.
    void SetRootNodeCount(int ACount);
    // Every node but the root.
    int TotalCount() const { return FTotalCount; }

    // The node's data record as T, made (value-initialised) on first use. nullptr for nullptr, the root, or a
    // node whose record is of another type.
    template <class T> T* GetNodeData(PVirtualNode ANode) {
        if (!ANode || ANode == &FRoot || (ANode->States & vsDeleted)) return nullptr;
        if (!ANode->Data) ANode->Data = std::make_unique<TVirtualNodeDataOf<T>>();
        if (ANode->Data->Type() != &TVirtualNodeDataOf<T>::TypeKey) return nullptr;
        return &static_cast<TVirtualNodeDataOf<T>*>(ANode->Data.get())->Value;
    }
    // Replaces the node's record (the old one is destroyed without OnFreeNode).
    template <class T> void SetNodeData(PVirtualNode ANode, T AData) {
        if (!ANode || ANode == &FRoot || (ANode->States & vsDeleted)) return;
        ANode->Data = MakeData(std::move(AData));
        InvalidateNode(ANode);
    }

    // ---- Navigation (all nodes, hidden ones included, in tree order) -------------------------------------------
    PVirtualNode GetFirst() const { return FRoot.FirstChild; }
    PVirtualNode GetLast() const;
    PVirtualNode GetNext(PVirtualNode ANode) const;
    PVirtualNode GetPrevious(PVirtualNode ANode) const;
    PVirtualNode GetFirstChild(PVirtualNode ANode) const;
    PVirtualNode GetLastChild(PVirtualNode ANode) const;
    PVirtualNode GetNextSibling(PVirtualNode ANode) const { return ANode ? ANode->NextSibling : nullptr; }
    PVirtualNode GetPreviousSibling(PVirtualNode ANode) const { return ANode ? ANode->PrevSibling : nullptr; }
    // nullptr for top-level nodes.
    PVirtualNode GetParent(PVirtualNode ANode) const;
    int ChildCount(PVirtualNode ANode) const;
    // 0 for top-level nodes.
    int GetNodeLevel(PVirtualNode ANode) const;
    // Position among all siblings, hidden ones included.
    int Index(PVirtualNode ANode);

    // Visible nodes: not hidden, and every parent expanded and not hidden (what the user can scroll to).
    PVirtualNode GetFirstVisible() const;
    PVirtualNode GetNextVisible(PVirtualNode ANode) const;
    PVirtualNode GetPreviousVisible(PVirtualNode ANode) const;
    bool IsFullyVisible(PVirtualNode ANode) const;
    // Children that are not hidden.
    PVirtualNode GetFirstVisibleChild(PVirtualNode ANode) const;
    PVirtualNode GetNextVisibleSibling(PVirtualNode ANode) const;
    int VisibleChildCount(PVirtualNode ANode) const;

    // Selected and checked nodes in tree order.
    PVirtualNode GetFirstSelected();
    PVirtualNode GetNextSelected(PVirtualNode ANode);
    int SelectedCount() const { return static_cast<int>(FSelection.size()); }
    std::vector<PVirtualNode> SelectedNodes();
    PVirtualNode GetFirstChecked(TCheckState AState = csCheckedNormal) const;
    PVirtualNode GetNextChecked(PVirtualNode ANode, TCheckState AState = csCheckedNormal) const;

    // The node at a point of the viewport; nullptr on empty space.
    PVirtualNode GetNodeAt(const QPoint& APoint) const;
    PVirtualNode GetNodeAt(int X, int Y) const { return GetNodeAt(QPoint(X, Y)); }

    // ---- Node states --------------------------------------------------------------------------------------------
    // A hidden node and its subtree leave the view (they are deselected and lose the focus) but stay in the tree.
    bool IsVisible(PVirtualNode ANode) const { return ANode && (ANode->States & vsVisible); }
    void SetVisible(PVirtualNode ANode, bool AVisible);
    // Shows an expander before children exist (OnExpanding may then add them). A node whose children are all
    // hidden shows none. Adding a child sets it; deleting the last child with DeleteNode clears it.
    bool HasChildren(PVirtualNode ANode) const { return ANode && (ANode->States & vsHasChildren); }
    void SetHasChildren(PVirtualNode ANode, bool AValue);
    // Expanding runs OnExpanding (which may add children or veto) and OnExpanded; collapsing OnCollapsing and
    // OnCollapsed, the same for the user's clicks and for these calls. A node without children and without the
    // has-children state does not expand. Expanding a node again from inside its own OnExpanding only sets the
    // state.
    bool Expanded(PVirtualNode ANode) const { return ANode && (ANode->States & vsExpanded); }
    void SetExpanded(PVirtualNode ANode, bool AExpanded);
    void ToggleNode(PVirtualNode ANode) { SetExpanded(ANode, !Expanded(ANode)); }
    // nullptr: the whole tree.
    void FullExpand(PVirtualNode ANode = nullptr);
    void FullCollapse(PVirtualNode ANode = nullptr);
    bool IsDisabled(PVirtualNode ANode) const { return ANode && (ANode->States & vsDisabled); }
    void SetDisabled(PVirtualNode ANode, bool AValue);
    // A spare flag for the caller; the tree never reads it.
    bool Marked(PVirtualNode ANode) const { return ANode && (ANode->States & vsMarked); }
    void SetMarked(PVirtualNode ANode, bool AValue);

    // The check box, drawn in the first column. Setting the state runs OnChecking (may veto) and OnChecked, as a
    // click or the space key does.
    TCheckType CheckType(PVirtualNode ANode) const { return ANode ? ANode->CheckType : ctNone; }
    void SetCheckType(PVirtualNode ANode, TCheckType AType);
    TCheckState CheckState(PVirtualNode ANode) const { return ANode ? ANode->CheckState : csUncheckedNormal; }
    void SetCheckState(PVirtualNode ANode, TCheckState AState);

    // ---- Focus and selection ------------------------------------------------------------------------------------
    // Setting the focus runs OnFocusChanged (also for nullptr). Deleting or hiding the focused node drops the
    // focus without the event.
    PVirtualNode FocusedNode() const;
    void SetFocusedNode(PVirtualNode ANode);
    // The same without OnFocusChanged.
    void SetSilentFocusedNode(PVirtualNode ANode);
    int FocusedColumn() const { return FFocusedColumn; }
    // Selection changes run OnChange: with the node for one, with nullptr for several or when selected nodes
    // are deleted or hidden. In a bulk update it runs once, at its end.
    bool Selected(PVirtualNode ANode) const { return ANode && (ANode->States & vsSelected); }
    void SetSelected(PVirtualNode ANode, bool ASelected);
    void ClearSelection();
    void SelectAll();
    bool MultiSelect() const { return FMultiSelect; }
    void SetMultiSelect(bool AValue);
    bool FullRowSelect() const { return allColumnsShowFocus(); }
    void SetFullRowSelect(bool AValue) { setAllColumnsShowFocus(AValue); }
    // Whether a right click selects and focuses the node under the mouse.
    bool RightClickSelect() const { return FRightClickSelect; }
    void SetRightClickSelect(bool AValue) { FRightClickSelect = AValue; }

    // ---- Bulk updates -------------------------------------------------------------------------------------------
    // Between BeginUpdate and the matching EndUpdate the view gets no signal per node; EndUpdate tells it all at
    // once, keeping the expanded, selected and focused nodes and the scroll position. Calls nest. Outside an
    // update, adding a node at the end costs the same, but deleting, hiding or inserting one moves the rows after
    // it: many of those belong in an update.
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    // ---- Sorting ------------------------------------------------------------------------------------------------
    // Sorts the children of ANode (nullptr: the top-level nodes) through OnCompare, stable. InvalidColumn sorts
    // nothing; NoColumn is passed on to OnCompare.
    void Sort(PVirtualNode ANode, int AColumn, TSortDirection ADirection);
    // Sorts every level; without arguments by the header's sort column and direction.
    void SortTree(int AColumn, TSortDirection ADirection);
    void SortTree();

    // ---- Display ------------------------------------------------------------------------------------------------
    TVTHeader& Header() { return FHeader; }
    const TVTHeader& Header() const { return FHeader; }
    TVirtualTreeModel* Model() const { return FModel; }
    // Asks the events again for one node's cells.
    void InvalidateNode(PVirtualNode ANode);
    void Invalidate();
    // Scrolls a visible node into view; a node under a collapsed or hidden parent is left alone.
    void ScrollIntoView(PVirtualNode ANode, bool ACenter = false);
    // The text that OnGetText gives for a cell (column NoColumn or an index).
    QString Text(PVirtualNode ANode, int AColumn) const;

    // Images of OnGetImageIndex; overlay indexes refer to OverlayImages when that list is not empty.
    const TVTImageList& Images() const { return FImages; }
    void SetImages(const TVTImageList& AImages);
    const TVTImageList& OverlayImages() const { return FOverlayImages; }
    void SetOverlayImages(const TVTImageList& AImages);
    // Row height in pixels; 0 = the style's.
    int DefaultNodeHeight() const { return FDefaultNodeHeight; }
    void SetDefaultNodeHeight(int AHeight);
    // The colour of selected rows.
    void SetSelectionColor(const QColor& AColor);
    // Whether a double click toggles the node's expanded state (default off: the caller's OnDblClick decides).
    bool ToggleOnDblClick() const { return expandsOnDoubleClick(); }
    void SetToggleOnDblClick(bool AValue) { setExpandsOnDoubleClick(AValue); }

    TVTIncrementalSearch IncrementalSearch() const { return FIncrementalSearch; }
    void SetIncrementalSearch(TVTIncrementalSearch AValue) { FIncrementalSearch = AValue; }
    // Milliseconds after the last typed key at which the next key starts a new search.
    int IncrementalSearchTimeout() const { return FSearchTimeout; }
    void SetIncrementalSearchTimeout(int AMilliseconds) { FSearchTimeout = AMilliseconds; }
    // Searches as typing does: appends AText to the search text (a new one after the timeout) and focuses and
    // selects the first matching node from the focused node on, wrapping around. Result: the hit or nullptr.
    PVirtualNode IncrementalSearchFor(const QString& AText);
    QString SearchBuffer() const { return FSearchBuffer; }

    // ---- Events -------------------------------------------------------------------------------------------------
    std::function<QString(PVirtualNode, int AColumn, TVSTTextType)> OnGetText;
    // Font and colour of a cell, preset to the row's own.
    std::function<void(PVirtualNode, int AColumn, QFont&, QColor&)> OnPaintText;
    // Paints a cell of an owner-drawn column over its background, in viewport coordinates.
    std::function<void(QPainter&, PVirtualNode, int AColumn, const QRect& ACellRect)> OnDrawCell;
    // Image index for a cell, -1 for none. Selected nodes are asked for ikSelected first.
    std::function<int(PVirtualNode, TVTImageKind, int AColumn)> OnGetImageIndex;
    // Negative, 0 or positive for the ascending order of two nodes; without it the texts are compared, case
    // ignored.
    std::function<int(PVirtualNode, PVirtualNode, int AColumn)> OnCompare;
    std::function<void(PVirtualNode, int AColumn)> OnFocusChanged;
    std::function<void(PVirtualNode)> OnChange;
    std::function<void(PVirtualNode, TCheckState ANewState, bool& AAllowed)> OnChecking;
    std::function<void(PVirtualNode)> OnChecked;
    std::function<void(PVirtualNode, bool& AAllowed)> OnExpanding;
    std::function<void(PVirtualNode)> OnExpanded;
    std::function<void(PVirtualNode, bool& AAllowed)> OnCollapsing;
    std::function<void(PVirtualNode)> OnCollapsed;
    std::function<void(PVirtualNode)> OnFreeNode;
    // Runs once for every new node, before the view sees it (the node has its parent and data, no siblings yet).
    std::function<void(PVirtualNode)> OnInitNode;
    // A typed character; setting it to a null QChar swallows it. Return comes as '\r'.
    std::function<void(QChar& AKey)> OnKeyPress;
    // Any key (Qt::Key); setting it to 0 swallows it.
    std::function<void(int& AKey, Qt::KeyboardModifiers)> OnKeyDown;
    std::function<void()> OnDblClick;
    // 0 when the node matches the typed text; without it a node matches when its first column's text begins
    // with the typed text, case ignored.
    std::function<int(PVirtualNode, const QString& AText)> OnIncrementalSearch;
    std::function<void(const TVTHeaderHitInfo&)> OnHeaderClick;
    std::function<void(const TVTHeaderHitInfo&)> OnHeaderDblClick;
    std::function<void(int AColumn)> OnColumnResize;
    std::function<void(QMenu&)> OnHeaderPopup;
    std::function<void(int AColumn, bool AVisible)> OnHeaderPopupColumnChange;
    // The tree gets or loses the input focus. After a click OnEnter follows OnMouseDown.
    std::function<void()> OnEnter;
    std::function<void()> OnExit;
    std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, const QPoint&)> OnMouseDown;
    std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, const QPoint&)> OnMouseUp;

protected:
    void keyPressEvent(QKeyEvent* AEvent) override;
    void keyboardSearch(const QString& ASearch) override;
    void mousePressEvent(QMouseEvent* AEvent) override;
    void mouseReleaseEvent(QMouseEvent* AEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* AEvent) override;
    void focusInEvent(QFocusEvent* AEvent) override;
    void focusOutEvent(QFocusEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    friend class TVirtualTreeModel;
    friend class TVirtualTreeDelegate;
    friend class TVTHeader;
    friend class TVTUpdateScope;

    // Keeps a pointer that is cleared when its node is freed.
    struct TNodeWatch {
        TNodeWatch(TVirtualStringTree& ATree, PVirtualNode ANode);
        ~TNodeWatch();
        TNodeWatch(const TNodeWatch&) = delete;
        TNodeWatch& operator=(const TNodeWatch&) = delete;
        TVirtualStringTree& Tree;
        PVirtualNode Node;
    };
    // Collects focus and selection events of one user action and runs them after it, in that order.
    struct TInputScope {
        explicit TInputScope(TVirtualStringTree& ATree) : Tree(ATree) { ++Tree.FInputDepth; }
        ~TInputScope() { --Tree.FInputDepth; }
        TInputScope(const TInputScope&) = delete;
        TInputScope& operator=(const TInputScope&) = delete;
        TVirtualStringTree& Tree;
    };

    template <class T> static std::unique_ptr<TVirtualNodeData> MakeData(T AData) {
        return std::make_unique<TVirtualNodeDataOf<std::decay_t<T>>>(std::move(AData));
    }

    bool Live() const { return FUpdateCount == 0; }
    bool Alive(PVirtualNode ANode) const { return ANode && ANode != &FRoot && !(ANode->States & vsDeleted); }
    PVirtualNode ParentOrRoot(PVirtualNode ANode) { return ANode ? ANode : &FRoot; }
    bool InModel(PVirtualNode ANode) const;
    QModelIndex IndexOf(PVirtualNode ANode, int AColumn = 0) const;
    int EventColumn(int AModelColumn) const { return FHeader.Count() == 0 ? NoColumn : AModelColumn; }
    bool ShowsExpander(PVirtualNode ANode) const;

    PVirtualNode InsertNew(PVirtualNode ANode, TVTNodeAttachMode AMode, std::unique_ptr<TVirtualNodeData> AData);
    void LinkNode(PVirtualNode ANode, PVirtualNode AParent, PVirtualNode ABefore);
    void UnlinkNode(PVirtualNode ANode);
    void InsertShown(PVirtualNode ANode);
    void RemoveShown(PVirtualNode ANode);
    void RebuildShown(PVirtualNode AParent);
    void MarkShownDirty(PVirtualNode AParent);
    void EnsureIndexes(PVirtualNode AParent);
    void NotifyDecoration(PVirtualNode ANode, bool AShowedExpander);
    // Deselects the subtree and drops the focus from it; true when the selection changed.
    bool LeaveView(PVirtualNode ANode);
    void FreeSubtrees(const std::vector<PVirtualNode>& ATops);
    void ForgetNode(PVirtualNode ANode);

    void FlushUpdate(bool AFireEvents);
    void EndUpdateQuiet();
    void SyncExpansion(PVirtualNode AFrom);
    void SyncNodeExpansion(PVirtualNode ANode);
    void SyncSelectionToView();
    void SyncFocusToView();
    void SetSelectedFlag(PVirtualNode ANode, bool ASelected);
    bool DoExpand(PVirtualNode ANode, bool AFromView);
    bool DoCollapse(PVirtualNode ANode, bool AFromView);
    bool DoSetCheckState(PVirtualNode ANode, TCheckState AState);
    void ToggleCheck(PVirtualNode ANode);
    void SortChildren(PVirtualNode AParent, int AColumn, TSortDirection ADirection);
    int DoCompare(PVirtualNode A, PVirtualNode B, int AColumn) const;
    bool SearchMatches(PVirtualNode ANode, const QString& AText) const;
    PVirtualNode NextSearchable(PVirtualNode ANode) const;
    bool IsSearchable(PVirtualNode ANode) const;
    bool CheckBoxHit(const QModelIndex& AIndex, const QPoint& APoint) const;
    QIcon NodeIcon(PVirtualNode ANode, int AModelColumn) const;

    void FireChange(PVirtualNode ANode);
    PVirtualNode TakePendingChange();
    void SelectOnly(PVirtualNode ANode);
    void FireFocusChanged(PVirtualNode ANode, int AColumn);
    void FlushInputEvents();
    void FlushEnter();

    void ViewCurrentChanged(const QModelIndex& ACurrent);
    void ViewSelectionChanged(const QItemSelection& ASelected, const QItemSelection& ADeselected);
    void ViewExpanded(const QModelIndex& AIndex);
    void ViewCollapsed(const QModelIndex& AIndex);
    void HeaderSectionClicked(int ASection);
    void HeaderContextMenu(const QPoint& APoint);

    TVirtualNode FRoot;
    TVirtualTreeModel* FModel = nullptr;
    TVirtualTreeDelegate* FDelegate = nullptr;
    TVTHeader FHeader;
    int FTotalCount = 0;

    int FUpdateCount = 0;
    bool FDestroying = false;
    std::vector<PVirtualNode> FDirtyParents;
    std::vector<PVirtualNode> FGraveyard;
    bool FSelectionDirty = false;
    bool FExpansionDirty = false;
    bool FFocusDirty = false;
    PVirtualNode FScrollNode = nullptr;
    bool FScrollCenter = false;
    bool FUpdatesWereEnabled = true;

    // Guards the tree's own changes to the view against its own handlers of the view's signals.
    int FSync = 0;
    int FInputDepth = 0;
    bool FFocusPending = false;
    bool FChangePending = false;
    PVirtualNode FChangeNode = nullptr;
    int FChangeCount = 0;
    bool FEnterPending = false;

    mutable PVirtualNode FFocusedNode = nullptr;
    int FFocusedColumn = 0;
    std::unordered_set<PVirtualNode> FSelection;
    std::vector<PVirtualNode> FSelectionOrder;
    std::unordered_map<PVirtualNode, size_t> FSelectionPos;
    bool FSelectionOrderValid = false;
    bool FMultiSelect = false;
    bool FRightClickSelect = false;

    std::vector<TNodeWatch*> FWatches;
    PVirtualNode FCheckPressNode = nullptr;

    TVTIncrementalSearch FIncrementalSearch = isNone;
    int FSearchTimeout = 1000;
    QString FSearchBuffer;
    QElapsedTimer FSearchTimer;

    TVTImageList FImages;
    TVTImageList FOverlayImages;
    mutable QHash<quint64, QIcon> FIconCache;
    int FDefaultNodeHeight = 0;

    int FPressSortColumn = NoColumn;
    Qt::SortOrder FPressSortOrder = Qt::AscendingOrder;
    Qt::MouseButton FHeaderButton = Qt::LeftButton;
    Qt::KeyboardModifiers FHeaderModifiers;
};

// Holds a bulk update of a tree for a scope. Left by an exception, it still ends the update but runs no event.
class TVTUpdateScope {
public:
    explicit TVTUpdateScope(TVirtualStringTree& ATree) : FTree(ATree), FExceptions(std::uncaught_exceptions()) {
        FTree.BeginUpdate();
    }
    ~TVTUpdateScope() {
        if (std::uncaught_exceptions() > FExceptions)
            FTree.EndUpdateQuiet();
        else
            FTree.EndUpdate();
    }
    TVTUpdateScope(const TVTUpdateScope&) = delete;
    TVTUpdateScope& operator=(const TVTUpdateScope&) = delete;

private:
    TVirtualStringTree& FTree;
    int FExceptions;
};
