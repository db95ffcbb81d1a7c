#pragma once
// The node tree behind TVirtualStringTree and the item model through which the Qt view shows it.
// The tree (VirtualTree.h) owns the nodes; the model only answers the view's questions about them and emits
// the signals the tree asks for.

#include <QAbstractItemModel>
#include <QIcon>
#include <QList>
#include <QSize>
#include <QStyledItemDelegate>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class TVirtualStringTree;

// The column the events get when the header has no columns.
inline constexpr int NoColumn = -1;
// A column that sorts nothing.
inline constexpr int InvalidColumn = -2;

// Per-node state bits. The first group is what callers read and set through the tree; the rest is bookkeeping.
enum TVirtualNodeState : uint32_t {
    vsVisible = 0x0001,     // not hidden (IsVisible)
    vsHasChildren = 0x0002, // shows an expander even before children exist
    vsExpanded = 0x0004,
    vsSelected = 0x0008,
    vsDisabled = 0x0010,
    vsMarked = 0x0020, // a spare flag for the caller (e.g. "seen in this pass")

    vsDeleted = 0x0100,       // freed, waiting for the end of a bulk update to be released
    vsIndexDirty = 0x0200,    // the children's Index fields need renumbering
    vsShownDirty = 0x0400,    // the Shown list needs rebuilding (bulk update)
    vsExpanding = 0x0800,     // OnExpanding runs for this node
    vsViewExpanding = 0x1000, // ... after the view expanded it (the view keeps it open meanwhile)
};

enum TCheckType { ctNone, ctCheckBox, ctTriStateCheckBox };
enum TCheckState { csUncheckedNormal, csCheckedNormal, csMixedNormal };
enum TSortDirection { sdAscending, sdDescending };
enum TVTImageKind { ikNormal, ikSelected, ikOverlay };
enum TVSTTextType { ttNormal, ttStatic };
enum TVTNodeAttachMode { amInsertBefore, amInsertAfter, amAddChildFirst, amAddChildLast };
// Which nodes typing searches: none, the nodes the user can see (visible, parents expanded), or every node that
// is not hidden (a hit's parents are expanded).
enum TVTIncrementalSearch { isNone, isVisibleOnly, isAll };
// What a column's cells show: the text events, or what the caller paints (TVirtualStringTree::OnDrawCell).
enum TVirtualTreeColumnStyle { vsText, vsOwnerDraw };

// Holder of a node's data record; the record itself is TVirtualNodeDataOf<T>::Value.
class TVirtualNodeData {
public:
    virtual ~TVirtualNodeData() = default;
    // The holder's record type, compared before a static cast: the data accessor runs for every painted cell
    // and every sort comparison, where a dynamic cast shows.
    const void* Type() const { return FType; }

protected:
    explicit TVirtualNodeData(const void* AType) : FType(AType) {}

private:
    const void* FType;
};

template <class T> class TVirtualNodeDataOf final : public TVirtualNodeData {
public:
    // One distinct address per record type.
    static constexpr char TypeKey = 0;

    TVirtualNodeDataOf() : TVirtualNodeData(&TypeKey) {}
    explicit TVirtualNodeDataOf(T AValue) : TVirtualNodeData(&TypeKey), Value(std::move(AValue)) {}
    T Value{};
};

// One node. Read and change it only through the tree: Index and Row are kept lazily, and the tree must see every
// change to emit the view's signals.
struct TVirtualNode {
    TVirtualNode* Parent = nullptr;
    TVirtualNode* PrevSibling = nullptr;
    TVirtualNode* NextSibling = nullptr;
    TVirtualNode* FirstChild = nullptr;
    TVirtualNode* LastChild = nullptr;
    int ChildCount = 0;
    int Index = 0; // position among all siblings; valid unless the parent has vsIndexDirty
    int Row = -1;  // row among the shown siblings (the model's row); -1 while hidden
    uint32_t States = vsVisible;
    TCheckType CheckType = ctNone;
    TCheckState CheckState = csUncheckedNormal;
    std::vector<TVirtualNode*> Shown; // the children that are not hidden, in order: this node's rows
    std::unique_ptr<TVirtualNodeData> Data;
};
using PVirtualNode = TVirtualNode*;

// Images by index, all drawn at one size.
struct TVTImageList {
    QList<QIcon> Icons;
    QSize Size{16, 16};

    int Count() const { return static_cast<int>(Icons.size()); }
    int Add(const QIcon& AIcon) {
        Icons.append(AIcon);
        return Count() - 1;
    }
};

// The view's model over a TVirtualStringTree's nodes: row r of a node is its Shown[r].
class TVirtualTreeModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TVirtualTreeModel(TVirtualStringTree& ATree);

    QModelIndex index(int ARow, int AColumn, const QModelIndex& AParent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& AChild) const override;
    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;
    // Sorts the whole tree through the tree's compare event.
    void sort(int AColumn, Qt::SortOrder AOrder = Qt::AscendingOrder) override;

    // The node of an index of this model; nullptr for the invisible root and for foreign indexes.
    PVirtualNode NodeOf(const QModelIndex& AIndex) const;
    // The index of a node the view has (not hidden, nor under a hidden node); invalid otherwise.
    QModelIndex IndexOf(PVirtualNode ANode, int AColumn = 0) const;

private:
    friend class TVirtualStringTree;
    friend class TVTHeader;

    TVirtualStringTree& FTree;
};

// Draws a row as the tree's paint event asks (font, colour) and gives rows the tree's node height.
class TVirtualTreeDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TVirtualTreeDelegate(TVirtualStringTree& ATree);

    QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override;
    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override;
    // The option a cell is drawn with, for hit tests of its check box.
    void InitOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const {
        initStyleOption(AOption, AIndex);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const override;

private:
    TVirtualStringTree& FTree;
};
