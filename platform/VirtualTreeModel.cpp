/*
 * Exposes a TVirtualStringTree's nodes to QTreeView through an item model and a delegate, and
 * holds the tree's display helpers and its header's column functions. Each model index carries its
 * node pointer, and rows come from each parent's Shown list and the node's Row. Texts, icons and
 * check states are asked from the tree's events on every request, and check changes made in the
 * view go back through DoSetCheckState. TVTHeader keeps texts, alignments, tags and styles in
 * FColumns, while widths, positions, visibility and the sort indicator live in the view's
 * QHeaderView. The model always has max(1, Count()) columns, so the unnamed column exists before
 * any AddColumn.
 */
#include "platform/VirtualTreeModel.h"

#include "platform/VirtualTree.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPalette>
#include <QSignalBlocker>
#include <QStyle>

// ---------------------------------------------------------------------------------------------------------------------
// TVirtualTreeModel

TVirtualTreeModel::TVirtualTreeModel(TVirtualStringTree& ATree) : QAbstractItemModel(&ATree), FTree(ATree) {}

// An index of another model or an invalid one gives nullptr. Otherwise the node comes from the
// internal pointer and may be marked vsDeleted inside a bulk update, so callers check that flag
// themselves.
PVirtualNode TVirtualTreeModel::NodeOf(const QModelIndex& AIndex) const {
    if (!AIndex.isValid() || AIndex.model() != this) return nullptr;
    return static_cast<PVirtualNode>(AIndex.internalPointer());
}

// The cached Row only means something while InModel holds. The root and nodes outside the model
// map to the invalid index, which is how the view names the top level.
QModelIndex TVirtualTreeModel::IndexOf(PVirtualNode ANode, int AColumn) const {
    if (!ANode || ANode == &FTree.FRoot || !FTree.InModel(ANode)) return QModelIndex();
    return createIndex(ANode->Row, AColumn, ANode);
}

// Only column 0 has children, as in any Qt tree model. A row past the parent's Shown list gives an
// invalid index: for a parent with 3 shown children, rows 0 to 2 are valid and row 3 is not.
QModelIndex TVirtualTreeModel::index(int ARow, int AColumn, const QModelIndex& AParent) const {
    if (ARow < 0 || AColumn < 0 || AColumn >= columnCount()) return QModelIndex();
    if (AParent.isValid() && AParent.column() != 0) return QModelIndex();
    PVirtualNode parent = AParent.isValid() ? NodeOf(AParent) : &FTree.FRoot;
    if (!parent || ARow >= static_cast<int>(parent->Shown.size())) return QModelIndex();
    return createIndex(ARow, AColumn, parent->Shown[static_cast<size_t>(ARow)]);
}

QModelIndex TVirtualTreeModel::parent(const QModelIndex& AChild) const {
    PVirtualNode node = NodeOf(AChild);
    if (!node) return QModelIndex();
    // Inside a bulk update the rows are those the view last heard of, freed nodes included (they live on
    // until its end), so that the view and the model never disagree.
    PVirtualNode parent = node->Parent;
    // A top-level node's parent is the root, which the view knows as the invalid index. A parent
    // whose Row is negative is reported the same way.
    if (!parent || parent == &FTree.FRoot || parent->Row < 0) return QModelIndex();
    return createIndex(parent->Row, 0, parent);
}

// The row count is the size of the parent's Shown list, so it need not equal ChildCount; cells of
// other columns never have rows.
int TVirtualTreeModel::rowCount(const QModelIndex& AParent) const {
    if (AParent.isValid() && AParent.column() != 0) return 0;
    PVirtualNode parent = AParent.isValid() ? NodeOf(AParent) : &FTree.FRoot;
    return parent ? static_cast<int>(parent->Shown.size()) : 0;
}

// With no named column the model still reports one column, so the view always has a section to
// draw into.
int TVirtualTreeModel::columnCount(const QModelIndex&) const {
    return std::max(1, FTree.FHeader.Count());
}

// ShowsExpander lets a node with the has-children state but no children yet get an expander, so
// OnExpanding can fill it when the user opens it.
bool TVirtualTreeModel::hasChildren(const QModelIndex& AParent) const {
    if (!AParent.isValid()) return !FTree.FRoot.Shown.empty();
    if (AParent.column() != 0) return false;
    PVirtualNode node = NodeOf(AParent);
    return node && FTree.ShowsExpander(node);
}

QVariant TVirtualTreeModel::data(const QModelIndex& AIndex, int ARole) const {
    PVirtualNode node = NodeOf(AIndex);
    if (!node || (node->States & vsDeleted)) return QVariant();
    // EventColumn gives NoColumn while the header has no named columns, so the events never see
    // column 0 for the unnamed column.
    const int column = FTree.EventColumn(AIndex.column());
    switch (ARole) {
    case Qt::DisplayRole:
        return FTree.Text(node, column);
    case Qt::DecorationRole: {
        const QIcon icon = FTree.NodeIcon(node, AIndex.column());
        return icon.isNull() ? QVariant() : QVariant(icon);
    }
    case Qt::CheckStateRole:
        if (AIndex.column() != 0 || node->CheckType == ctNone) return QVariant();
        switch (node->CheckState) {
        case csCheckedNormal:
            return static_cast<int>(Qt::Checked);
        case csMixedNormal:
            return static_cast<int>(Qt::PartiallyChecked);
        // Any other state, mixed or checked variants included, is shown as unchecked.
        default:
            return static_cast<int>(Qt::Unchecked);
        }
    case Qt::TextAlignmentRole:
        // Without named columns no alignment is given and the delegate's default applies.
        if (FTree.FHeader.Count() == 0) return QVariant();
        return static_cast<int>(FTree.FHeader.Alignment(AIndex.column()));
    default:
        return QVariant();
    }
}

// Only check-state changes in column 0 of a node with a check box are accepted. Any value other
// than Checked or PartiallyChecked becomes csUncheckedNormal, and DoSetCheckState's result tells
// the view whether the change took.
bool TVirtualTreeModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) {
    PVirtualNode node = NodeOf(AIndex);
    if (!node || ARole != Qt::CheckStateRole || AIndex.column() != 0 || node->CheckType == ctNone) return false;
    TCheckState state = csUncheckedNormal;
    switch (static_cast<Qt::CheckState>(AValue.toInt())) {
    case Qt::Checked:
        state = csCheckedNormal;
        break;
    case Qt::PartiallyChecked:
        state = csMixedNormal;
        break;
    default:
        break;
    }
    return FTree.DoSetCheckState(node, state);
}

Qt::ItemFlags TVirtualTreeModel::flags(const QModelIndex& AIndex) const {
    PVirtualNode node = NodeOf(AIndex);
    // A disabled node gets no flags at all, so the view neither selects it nor lets it be clicked
    // or checked.
    if (!node || (node->States & vsDisabled)) return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (AIndex.column() == 0 && node->CheckType != ctNone) result |= Qt::ItemIsUserCheckable;
    return result;
}

QVariant TVirtualTreeModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
    if (AOrientation != Qt::Horizontal || ASection < 0 || ASection >= FTree.FHeader.Count()) return QVariant();
    if (ARole == Qt::DisplayRole) return FTree.FHeader.Text(ASection);
    if (ARole == Qt::TextAlignmentRole) return static_cast<int>(FTree.FHeader.Alignment(ASection));
    return QVariant();
}

// QTreeView's own sort requests land here and sort every level, not just the top one.
void TVirtualTreeModel::sort(int AColumn, Qt::SortOrder AOrder) {
    FTree.SortTree(AColumn, AOrder == Qt::DescendingOrder ? sdDescending : sdAscending);
}

// ---------------------------------------------------------------------------------------------------------------------
// TVirtualTreeDelegate

TVirtualTreeDelegate::TVirtualTreeDelegate(TVirtualStringTree& ATree) : QStyledItemDelegate(&ATree), FTree(ATree) {}

QSize TVirtualTreeDelegate::sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const {
    QSize size = QStyledItemDelegate::sizeHint(AOption, AIndex);
    // A positive FDefaultNodeHeight replaces the measured height; the width stays the style's.
    if (FTree.FDefaultNodeHeight > 0) size.setHeight(FTree.FDefaultNodeHeight);
    return size;
}

void TVirtualTreeDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                                 const QModelIndex& AIndex) const {
    const int column = AIndex.column();
    // Style gives vsText for an index outside FColumns, so with no named columns every cell takes
    // the standard path.
    if (FTree.FHeader.Style(column) != vsOwnerDraw) {
        QStyledItemDelegate::paint(APainter, AOption, AIndex);
        return;
    }
    // The row's background, selection and focus as for any cell, without its text and image.
    QStyleOptionViewItem option = AOption;
    // This call goes to the override below, so OnPaintText's font and colour are still applied to
    // the background pass.
    initStyleOption(&option, AIndex);
    option.text.clear();
    option.icon = QIcon();
    // The features are cleared together with the values, so the style neither draws nor makes room
    // for text or an image.
    option.features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &option, APainter, widget);
    PVirtualNode node = FTree.FModel->NodeOf(AIndex);
    if (!FTree.OnDrawCell || !node || (node->States & vsDeleted)) return;
    // save and restore keep any pen, brush, clip or transform that OnDrawCell sets from reaching
    // the cells painted after it.
    APainter->save();
    FTree.OnDrawCell(*APainter, node, FTree.EventColumn(column), option.rect);
    APainter->restore();
}

// OnPaintText is preset with the colour the palette would use for this cell. The group follows the
// state, so a selected cell of an enabled but inactive window starts from the Inactive group's
// HighlightedText.
void TVirtualTreeDelegate::initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const {
    QStyledItemDelegate::initStyleOption(AOption, AIndex);
    if (!FTree.OnPaintText) return;
    PVirtualNode node = FTree.FModel->NodeOf(AIndex);
    if (!node || (node->States & vsDeleted)) return;
    const bool selected = AOption->state & QStyle::State_Selected;
    const QPalette::ColorGroup group =
        (AOption->state & QStyle::State_Enabled)
            ? ((AOption->state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive)
            : QPalette::Disabled;
    const QColor own = AOption->palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    QFont font = AOption->font;
    QColor color = own;
    FTree.OnPaintText(node, FTree.EventColumn(AIndex.column()), font, color);
    // The font metrics are replaced together with the font, so elision and layout measure the text
    // in the new font.
    if (font != AOption->font) {
        AOption->font = font;
        AOption->fontMetrics = QFontMetrics(font);
    }
    // A changed colour goes into both Text and HighlightedText so it holds whether or not the row
    // is selected. An unchanged one leaves the palette as it was.
    if (color != own) {
        AOption->palette.setColor(QPalette::Text, color);
        AOption->palette.setColor(QPalette::HighlightedText, color);
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// TVirtualStringTree: what the model and the delegate show

QString TVirtualStringTree::Text(PVirtualNode ANode, int AColumn) const {
    // Always asks for ttNormal. Without OnGetText, or for the root or a deleted node, the text is
    // empty.
    if (!OnGetText || !ANode || ANode == &FRoot || (ANode->States & vsDeleted)) return QString();
    return OnGetText(ANode, AColumn, ttNormal);
}

void TVirtualStringTree::InvalidateNode(PVirtualNode ANode) {
    // Inside a bulk update nothing is emitted, because EndUpdate tells the view everything at
    // once. Otherwise one dataChanged covers the node's cells from column 0 to the last.
    if (!Live() || !Alive(ANode) || !InModel(ANode)) return;
    emit FModel->dataChanged(IndexOf(ANode, 0), IndexOf(ANode, FModel->columnCount() - 1));
}

void TVirtualStringTree::Invalidate() {
    viewport()->update();
}

void TVirtualStringTree::ScrollIntoView(PVirtualNode ANode, bool ACenter) {
    if (!Alive(ANode)) return;
    if (!Live()) {
        // The request is kept for the end of the update, and a later call replaces it.
        FScrollNode = ANode;
        FScrollCenter = ACenter;
        return;
    }
    // Only a node whose parents are open: scrolling must not expand anything behind OnExpanding's back.
    if (!IsFullyVisible(ANode)) return;
    scrollTo(IndexOf(ANode), ACenter ? QAbstractItemView::PositionAtCenter : QAbstractItemView::EnsureVisible);
}

// The icon cache is keyed only by image indexes, so a new list makes every cached icon stale. The
// view's icon size follows the list.
void TVirtualStringTree::SetImages(const TVTImageList& AImages) {
    FImages = AImages;
    FIconCache.clear();
    setIconSize(FImages.Size);
    viewport()->update();
}

void TVirtualStringTree::SetOverlayImages(const TVTImageList& AImages) {
    FOverlayImages = AImages;
    FIconCache.clear();
    viewport()->update();
}

void TVirtualStringTree::SetDefaultNodeHeight(int AHeight) {
    // A negative height is clamped to 0, which means the style's height.
    FDefaultNodeHeight = std::max(0, AHeight);
    // The view keeps the row height it measured; a new layout measures again.
    if (Live()) doItemsLayout();
}

// Only the Active and Inactive groups change; the Disabled group keeps its highlight.
void TVirtualStringTree::SetSelectionColor(const QColor& AColor) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Active, QPalette::Highlight, AColor);
    palette.setColor(QPalette::Inactive, QPalette::Highlight, AColor);
    setPalette(palette);
}

// Selected nodes are asked for ikSelected first and fall back to ikNormal when that gives a
// negative index. The overlay is asked separately, and the two are combined into one cached icon.
QIcon TVirtualStringTree::NodeIcon(PVirtualNode ANode, int AModelColumn) const {
    if (!OnGetImageIndex) return QIcon();
    const int column = EventColumn(AModelColumn);
    int index = -1;
    if (ANode->States & vsSelected) index = OnGetImageIndex(ANode, ikSelected, column);
    if (index < 0) index = OnGetImageIndex(ANode, ikNormal, column);
    int overlay = OnGetImageIndex(ANode, ikOverlay, column);
    // Overlays come from OverlayImages only when that list has entries, otherwise from Images.
    const TVTImageList& overlays = FOverlayImages.Count() > 0 ? FOverlayImages : FImages;
    // An index past the end of its list counts as no image, the same as a negative one.
    if (index >= FImages.Count()) index = -1;
    if (overlay >= overlays.Count()) overlay = -1;
    if (index < 0 && overlay < 0) return QIcon();
    // The image index fills the high 32 bits and the overlay the low ones. Image 2 without an
    // overlay gives (2 << 32) | 0xFFFFFFFF, so each pair has its own key.
    const quint64 key = (quint64(quint32(index)) << 32) | quint32(overlay);
    auto cached = FIconCache.constFind(key);
    if (cached != FIconCache.constEnd()) return *cached;
    // The overlay is drawn over the image, both from the top-left corner.
    QPixmap pixmap(FImages.Size);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        if (index >= 0) painter.drawPixmap(0, 0, FImages.Icons[index].pixmap(FImages.Size));
        if (overlay >= 0) painter.drawPixmap(0, 0, overlays.Icons[overlay].pixmap(overlays.Size));
    }
    QIcon icon;
    // The same pixmap serves the Selected mode, so a selected row shows the image unchanged
    // instead of a tinted one.
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Selected);
    FIconCache.insert(key, icon);
    return icon;
}

// ---------------------------------------------------------------------------------------------------------------------
// TVTHeader

QHeaderView* TVTHeader::View() const {
    return FTree.header();
}

// The first column only renames the model's existing column. Later ones are wrapped in
// beginInsertColumns and endInsertColumns so the view adds a section: with two columns the next
// one is inserted at index 2. The width is set after the view has the section.
int TVTHeader::AddColumn(const QString& AText, int AWidth, Qt::Alignment AAlignment) {
    const int column = Count();
    if (column == 0) {
        // The model always has one column; the first named one takes its place.
        FColumns.push_back({AText, AAlignment});
        emit FTree.FModel->headerDataChanged(Qt::Horizontal, 0, 0);
    } else {
        FTree.FModel->beginInsertColumns(QModelIndex(), column, column);
        FColumns.push_back({AText, AAlignment});
        FTree.FModel->endInsertColumns();
    }
    View()->resizeSection(column, AWidth);
    ApplyAutoSize();
    return column;
}

// Sections 1 to Count()-1 are removed through the model, and section 0 stays as the unnamed
// column. With three columns, columns 1 to 2 go and FColumns shrinks to 1, then empties. Section 0
// is shown again because it may have been hidden.
void TVTHeader::ClearColumns() {
    if (FColumns.empty()) return;
    if (Count() > 1) {
        FTree.FModel->beginRemoveColumns(QModelIndex(), 1, Count() - 1);
        FColumns.resize(1);
        FTree.FModel->endRemoveColumns();
    }
    FColumns.clear();
    emit FTree.FModel->headerDataChanged(Qt::Horizontal, 0, 0);
    View()->setSectionHidden(0, false);
    ApplyAutoSize();
}

QString TVTHeader::Text(int AColumn) const {
    return AColumn >= 0 && AColumn < Count() ? FColumns[static_cast<size_t>(AColumn)].Text : QString();
}

void TVTHeader::SetText(int AColumn, const QString& AText) {
    if (AColumn < 0 || AColumn >= Count()) return;
    FColumns[static_cast<size_t>(AColumn)].Text = AText;
    emit FTree.FModel->headerDataChanged(Qt::Horizontal, AColumn, AColumn);
}

Qt::Alignment TVTHeader::Alignment(int AColumn) const {
    return AColumn >= 0 && AColumn < Count() ? FColumns[static_cast<size_t>(AColumn)].Alignment
                                             : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void TVTHeader::SetAlignment(int AColumn, Qt::Alignment AAlignment) {
    if (AColumn < 0 || AColumn >= Count()) return;
    FColumns[static_cast<size_t>(AColumn)].Alignment = AAlignment;
    emit FTree.FModel->headerDataChanged(Qt::Horizontal, AColumn, AColumn);
    FTree.viewport()->update();
}

// The bound is the view's section count, at least 1, so the unnamed column also reports its width.
int TVTHeader::Width(int AColumn) const {
    QHeaderView* view = View();
    if (AColumn < 0 || AColumn >= view->count()) return 0;
    if (!view->isSectionHidden(AColumn)) return view->sectionSize(AColumn);
    // A hidden section reports 0; show it for a moment, unseen by anyone listening, to learn its width.
    const QSignalBlocker blocker(view);
    view->showSection(AColumn);
    const int width = view->sectionSize(AColumn);
    view->hideSection(AColumn);
    return width;
}

void TVTHeader::SetWidth(int AColumn, int AWidth) {
    QHeaderView* view = View();
    if (AColumn < 0 || AColumn >= view->count()) return;
    if (!view->isSectionHidden(AColumn)) {
        view->resizeSection(AColumn, AWidth);
        return;
    }
    // The same hidden-section trick as in Width, so a hidden column keeps the new width for when
    // it is shown again.
    const QSignalBlocker blocker(view);
    view->showSection(AColumn);
    view->resizeSection(AColumn, AWidth);
    view->hideSection(AColumn);
}

int TVTHeader::Position(int AColumn) const {
    return View()->visualIndex(AColumn);
}

void TVTHeader::SetPosition(int AColumn, int APosition) {
    QHeaderView* view = View();
    if (AColumn < 0 || AColumn >= view->count() || APosition < 0 || APosition >= view->count()) return;
    // moveSection takes visual indexes: the column moves from its current position to APosition.
    view->moveSection(view->visualIndex(AColumn), APosition);
}

bool TVTHeader::ColumnVisible(int AColumn) const {
    return AColumn >= 0 && AColumn < View()->count() && !View()->isSectionHidden(AColumn);
}

void TVTHeader::SetColumnVisible(int AColumn, bool AVisible) {
    if (AColumn < 0 || AColumn >= View()->count()) return;
    View()->setSectionHidden(AColumn, !AVisible);
}

int TVTHeader::VisibleCount() const {
    // Counts the view's sections, so the unnamed column counts as one.
    return View()->count() - View()->hiddenSectionCount();
}

int TVTHeader::ColumnAt(int X) const {
    const int column = View()->logicalIndexAt(X);
    // Outside every section logicalIndexAt gives -1. Without named columns the single section also
    // gives NoColumn, matching what the events get.
    return column < 0 || Count() == 0 ? NoColumn : column;
}

int TVTHeader::Tag(int AColumn) const {
    return AColumn >= 0 && AColumn < Count() ? FColumns[static_cast<size_t>(AColumn)].Tag : 0;
}

void TVTHeader::SetTag(int AColumn, int ATag) {
    if (AColumn >= 0 && AColumn < Count()) FColumns[static_cast<size_t>(AColumn)].Tag = ATag;
}

TVirtualTreeColumnStyle TVTHeader::Style(int AColumn) const {
    return AColumn >= 0 && AColumn < Count() ? FColumns[static_cast<size_t>(AColumn)].Style : vsText;
}

void TVTHeader::SetStyle(int AColumn, TVirtualTreeColumnStyle AStyle) {
    if (AColumn < 0 || AColumn >= Count()) return;
    FColumns[static_cast<size_t>(AColumn)].Style = AStyle;
    FTree.viewport()->update();
}

bool TVTHeader::Visible() const {
    return !FTree.isHeaderHidden();
}

void TVTHeader::SetVisible(bool AVisible) {
    FTree.setHeaderHidden(!AVisible);
}

bool TVTHeader::ShowSortGlyphs() const {
    return View()->isSortIndicatorShown();
}

void TVTHeader::SetShowSortGlyphs(bool AValue) {
    View()->setSortIndicatorShown(AValue);
}

bool TVTHeader::ColumnsMovable() const {
    return View()->sectionsMovable();
}

void TVTHeader::SetColumnsMovable(bool AValue) {
    View()->setSectionsMovable(AValue);
}

int TVTHeader::SortColumn() const {
    const int column = View()->sortIndicatorSection();
    // The view's -1 for no sort indicator becomes NoColumn.
    return column < 0 ? NoColumn : column;
}

void TVTHeader::SetSortColumn(int AColumn) {
    // Anything below NoColumn is clamped to it. An unchanged column returns early, so AutoSort
    // only sorts on a real change.
    if (AColumn < NoColumn) AColumn = NoColumn;
    if (AColumn == SortColumn()) return;
    View()->setSortIndicator(AColumn, View()->sortIndicatorOrder());
    if (FAutoSort) FTree.SortTree();
}

TSortDirection TVTHeader::SortDirection() const {
    return View()->sortIndicatorOrder() == Qt::DescendingOrder ? sdDescending : sdAscending;
}

void TVTHeader::SetSortDirection(TSortDirection ADirection) {
    if (ADirection == SortDirection()) return;
    // The sort section stays; only the order changes.
    View()->setSortIndicator(View()->sortIndicatorSection(),
                             ADirection == sdDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
    if (FAutoSort) FTree.SortTree();
}

void TVTHeader::SetAutoResize(bool AValue) {
    FAutoResize = AValue;
    ApplyAutoSize();
}

void TVTHeader::SetAutoSizeIndex(int AColumn) {
    FAutoSizeIndex = AColumn;
    ApplyAutoSize();
}

// Called after every change of the columns, AutoResize or AutoSizeIndex. With named columns every
// section is Interactive except the AutoSizeIndex one, which stretches while AutoResize is on; an
// index outside the sections stretches none.
void TVTHeader::ApplyAutoSize() {
    QHeaderView* view = View();
    if (FColumns.empty()) {
        // The one unnamed column fills the view.
        view->setStretchLastSection(true);
        return;
    }
    view->setStretchLastSection(false);
    for (int i = 0; i < view->count(); ++i)
        view->setSectionResizeMode(i, FAutoResize && i == FAutoSizeIndex ? QHeaderView::Stretch
                                                                         : QHeaderView::Interactive);
}

std::unique_ptr<QMenu> TVTHeader::CreatePopupMenu() {
    // The menu is a child of the tree, but the caller owns it through the unique_ptr and decides
    // when it is destroyed.
    auto menu = std::make_unique<QMenu>(&FTree);
    QHeaderView* view = View();
    // The visible count is taken once, before any entry can change it.
    const int visible = VisibleCount();
    for (int position = 0; position < Count(); ++position) {
        // Walking display positions and mapping each to its logical index puts the entries in
        // display order. A position without a section gives -1 and is skipped.
        const int column = view->logicalIndex(position);
        if (column < 0) continue;
        QAction* action = menu->addAction(Text(column));
        action->setData(column);
        action->setCheckable(true);
        action->setChecked(ColumnVisible(column));
        // The last visible column stays: a tree without columns would show nothing.
        if (visible <= 1 && ColumnVisible(column)) action->setEnabled(false);
        // The connection's context is the tree, so it ends with the tree. The column is captured
        // by value, so each entry toggles its own column.
        QObject::connect(action, &QAction::triggered, &FTree, [this, column](bool AChecked) {
            SetColumnVisible(column, AChecked);
            if (FTree.OnHeaderPopupColumnChange) FTree.OnHeaderPopupColumnChange(column, AChecked);
        });
    }
    if (FTree.OnHeaderPopup) FTree.OnHeaderPopup(*menu);
    return menu;
}
