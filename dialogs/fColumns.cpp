/*
 * A dialog for ordering, showing and hiding entries. It works either on the columns of a
 * TVirtualTreeColumns (column mode) or on a copy of caption/visible pairs (list mode, titled
 * Bookmarks, where captions can also be edited and lines deleted). In column mode each move and
 * check goes straight into FColumns. In list mode the list widget holds every edit, and Items()
 * reads them back. Code that changes the list blocks its signals, then calls lbColumnsClick once
 * so the buttons match the current line.
 */
#include "dialogs/fColumns.h"

#include "app/uInterceptors.h"
#include "core/uClasses.h"
#include "core/uTypes.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QEvent>
#include <QScreen>
#include <QSignalBlocker>

#include <algorithm>

namespace {
// Item data role holding the tree column a line stands for; list-mode lines store -1.
constexpr int ColumnRole = Qt::UserRole;
// Each step grows the form by this much while the list still scrolls.
constexpr int GrowStep = 2;
// Caps growth at 1000 steps of GrowStep, so the form grows by 2000 pixels at most.
constexpr int MaxGrowSteps = 1000;
} // namespace

// Column mode: edits reach AColumns immediately; a null AColumns leaves the list empty.
TFormColumns::TFormColumns(QWidget* AOwner, TVirtualTreeColumns* AColumns)
    : QDialog(AOwner), FType(itColumns), FColumns(AColumns) {
    Init();
}

// List mode: FItems stays as given, so the edited state must be read through Items().
TFormColumns::TFormColumns(QWidget* AOwner, const QList<TColItem>& AItems)
    : QDialog(AOwner), FType(itList), FItems(AItems) {
    Init();
}

void TFormColumns::Init() {
    setupUi(this);
    TLng lng(IniGlobal);
    setWindowTitle(FType == itColumns ? lng.Read(QStringLiteral("sColumns"), QStringLiteral("Columns"))
                                      : lng.Read(QStringLiteral("sBookmarks"), QStringLiteral("Bookmarks")));
    btnUp->setText(lng.Read(QStringLiteral("sUp"), QStringLiteral("Up")));
    btnDown->setText(lng.Read(QStringLiteral("sDown"), QStringLiteral("Down")));
    btnShow->setText(lng.Read(QStringLiteral("sShow"), QStringLiteral("Show")));
    btnHide->setText(lng.Read(QStringLiteral("sHide"), QStringLiteral("Hide")));
    btnDelete->setText(lng.Read(QStringLiteral("sDelete"), QStringLiteral("Delete")));
    btnRestore->setText(lng.Read(QStringLiteral("sRestore"), QStringLiteral("Restore")));
    lblCaption->setText(lng.Read(QStringLiteral("sCaption"), QStringLiteral("Caption")) + QLatin1Char(':'));
    btnOk->setText(lng.Read(QStringLiteral("sOK"), QStringLiteral("OK")));
    btnDelete->setVisible(FType == itList);
    pnlCaption->setVisible(FType == itList);

    connect(lbColumns, &QListWidget::currentRowChanged, this, [this] { lbColumnsClick(); });
    connect(lbColumns, &QListWidget::itemClicked, this, [this] { lbColumnsClick(); });
    connect(lbColumns, &QListWidget::itemChanged, this, [this](QListWidgetItem* AItem) { lbColumnsClickCheck(AItem); });
    connect(btnUp, &QPushButton::clicked, this, [this] { btnUpClick(); });
    connect(btnDown, &QPushButton::clicked, this, [this] { btnDownClick(); });
    connect(btnShow, &QPushButton::clicked, this, [this] { btnShowClick(); });
    connect(btnHide, &QPushButton::clicked, this, [this] { btnHideClick(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    connect(btnRestore, &QPushButton::clicked, this, [this] { btnRestoreClick(); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(edtCaption, &QLineEdit::textChanged, this, [this] { edtCaptionChange(); });

    // The list is filled before growing, because the growth measures its rows.
    FillList();
    GrowWhileScrolling();
}

void TFormColumns::AddLine(const QString& ACaption, bool AChecked, int AColumn) {
    auto* item = new QListWidgetItem(ACaption, lbColumns);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(AChecked ? Qt::Checked : Qt::Unchecked);
    item->setData(ColumnRole, AColumn);
}

// Lines appear in display order. For each position, every column is scanned for the one at that
// position, and only vsText columns get a line. Example: Count 3 with positions col0→2, col1→0,
// col2→1 gives the lines col1, col2, col0.
void TFormColumns::FillList() {
    {
        // Without the blocker, setting check states would fire itemChanged and write visibility
        // back into FColumns while filling.
        const QSignalBlocker blocker(lbColumns);
        lbColumns->clear();
        if (FType == itColumns) {
            if (FColumns) {
                const int count = FColumns->Count();
                for (int position = 0; position < count; ++position)
                    for (int column = 0; column < count; ++column)
                        if (FColumns->Position(column) == position && FColumns->Style(column) == vsText)
                            AddLine(FColumns->Text(column), FColumns->ColumnVisible(column), column);
            }
        } else {
            for (const TColItem& item : FItems)
                AddLine(item.Caption, item.Visible, -1);
        }
    }
    lbColumnsClick();
}

int TFormColumns::LineColumn(const QListWidgetItem* AItem) const {
    // Null items and list mode give -1.
    return AItem && FType == itColumns ? AItem->data(ColumnRole).toInt() : -1;
}

// Current order, captions and check marks, in either mode.
QList<TColItem> TFormColumns::Items() const {
    QList<TColItem> items;
    for (int row = 0; row < lbColumns->count(); ++row) {
        const QListWidgetItem* line = lbColumns->item(row);
        items.append(TColItem{line->text(), line->checkState() == Qt::Checked});
    }
    return items;
}

// Up is off on the first row and Down on the last. Show and Hide need an enabled line and follow
// its check mark.
void TFormColumns::lbColumnsClick() {
    QListWidgetItem* line = lbColumns->currentItem();
    const int row = lbColumns->currentRow();
    const bool selected = line != nullptr;
    const bool enabled = selected && (line->flags() & Qt::ItemIsEnabled);
    const bool checked = selected && line->checkState() == Qt::Checked;
    btnUp->setEnabled(selected && row > 0);
    btnDelete->setEnabled(selected && FType == itList);
    lblCaption->setEnabled(selected);
    edtCaption->setEnabled(selected);
    btnDown->setEnabled(selected && row < lbColumns->count() - 1);
    btnShow->setEnabled(enabled && !checked);
    btnHide->setEnabled(enabled && checked);
    edtCaption->SetSilentText(selected ? line->text() : QString());
}

// Moves the current line by ADelta; a move past either end does nothing. In column mode that
// line's tree column gets its Position shifted by ADelta too.
void TFormColumns::MoveLine(int ADelta) {
    const int row = lbColumns->currentRow();
    const int target = row + ADelta;
    if (row < 0 || target < 0 || target >= lbColumns->count()) return;
    if (FColumns && FType == itColumns) {
        const int column = LineColumn(lbColumns->item(row));
        FColumns->SetPosition(column, FColumns->Position(column) + ADelta);
    }
    {
        // Blocked so the take and insert do not refresh the buttons halfway; lbColumnsClick runs
        // once afterwards.
        const QSignalBlocker blocker(lbColumns);
        QListWidgetItem* line = lbColumns->takeItem(row);
        lbColumns->insertItem(target, line);
        lbColumns->setCurrentRow(target);
    }
    lbColumnsClick();
}

void TFormColumns::btnUpClick() {
    MoveLine(-1);
}

void TFormColumns::btnDownClick() {
    MoveLine(1);
}

// Runs for every check change, whether it comes from a click or from SetLineChecked. The buttons
// are updated only when the changed line is the current one.
void TFormColumns::lbColumnsClickCheck(QListWidgetItem* AItem) {
    if (!AItem) return;
    // The item mode's visibility is the check mark itself.
    if (FColumns && FType == itColumns)
        FColumns->SetColumnVisible(LineColumn(AItem), AItem->checkState() == Qt::Checked);
    if (AItem == lbColumns->currentItem()) {
        const bool checked = AItem->checkState() == Qt::Checked;
        const bool enabled = AItem->flags() & Qt::ItemIsEnabled;
        btnShow->setEnabled(enabled && !checked);
        btnHide->setEnabled(enabled && checked);
    }
}

// The check is set with signals blocked, and lbColumnsClickCheck is then called directly, so it
// runs exactly once.
void TFormColumns::SetLineChecked(bool AChecked) {
    QListWidgetItem* line = lbColumns->currentItem();
    if (!line) return;
    {
        const QSignalBlocker blocker(lbColumns);
        line->setCheckState(AChecked ? Qt::Checked : Qt::Unchecked);
    }
    // The line's own column, not the one at the line's index: lines skip owner-drawn columns and move.
    lbColumnsClickCheck(line);
}

void TFormColumns::btnShowClick() {
    SetLineChecked(true);
}

void TFormColumns::btnHideClick() {
    SetLineChecked(false);
}

// Blocked so the rename does not reach lbColumnsClickCheck through itemChanged.
void TFormColumns::edtCaptionChange() {
    if (FType != itList) return;
    QListWidgetItem* line = lbColumns->currentItem();
    if (!line) return;
    const QSignalBlocker blocker(lbColumns);
    line->setText(edtCaption->text());
}

// The selection moves to the line that took the deleted one's place, or to the new last line.
// Example: with 3 lines, deleting row 2 leaves count 2 and selects row 1. On an emptied list, min
// gives -1 and nothing is selected.
void TFormColumns::btnDeleteClick() {
    if (FType != itList) return;
    const int row = lbColumns->currentRow();
    if (row < 0) return;
    {
        const QSignalBlocker blocker(lbColumns);
        delete lbColumns->takeItem(row);
        lbColumns->setCurrentRow(std::min(row, lbColumns->count() - 1));
    }
    lbColumnsClick();
}

// In column mode, positions return to index order, and only columns with Tag 1 and vsText stay
// visible. In list mode, FillList reloads the untouched FItems, dropping every deletion, rename,
// move and check.
void TFormColumns::btnRestoreClick() {
    if (FType == itColumns && FColumns) {
        for (int column = 0; column < FColumns->Count(); ++column) {
            FColumns->SetPosition(column, column);
            FColumns->SetColumnVisible(column, FColumns->Tag(column) == 1 && FColumns->Style(column) == vsText);
        }
    }
    FillList();
}

// True when the rows' summed size hints exceed the list's visible height.
bool TFormColumns::ListScrolls() const {
    int content = 0;
    for (int row = 0; row < lbColumns->count(); ++row)
        content += lbColumns->sizeHintForRow(row);
    return content > lbColumns->contentsRect().height();
}

// The limit is the available height of the parent's screen, else the primary screen, else 2000.
// Example: rows needing 30 more pixels take 15 steps.
void TFormColumns::GrowWhileScrolling() {
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const int limit = screen ? screen->availableGeometry().height() : 2000;
    for (int step = 0; step < MaxGrowSteps; ++step) {
        // Lay the form out at its size (also while hidden) before the list is measured.
        layout()->invalidate();
        layout()->activate();
        if (!ListScrolls() || height() + GrowStep > limit) break;
        resize(width(), height() + GrowStep);
        // The dialog is not shown yet, so the layout request posted by resize is handled now; the
        // next measurement then sees the new height.
        QCoreApplication::sendPostedEvents(this, QEvent::LayoutRequest);
    }
}
