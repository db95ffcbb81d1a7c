#pragma once
// Columns list: the order, visibility and captions of a tree's columns, or of a list of named items, edited in a
// check list. Nothing in the program opens it yet.

#include "platform/VirtualTree.h"

#include "ui_fColumns.h"

#include <QDialog>
#include <QList>
#include <QString>

// One named item of the item mode.
class TColItem {
public:
    QString Caption;
    bool Visible = false;

    bool operator==(const TColItem&) const = default;
};

enum TItemsType {
    itColumns, // the columns of a tree header
    itList,    // a list of TColItem
};

class TFormColumns : public QDialog, public Ui::TFormColumns {
    Q_OBJECT

public:
    // Column mode: the header's columns change as the user edits them; they stay the caller's.
    TFormColumns(QWidget* AOwner, TVirtualTreeColumns* AColumns);
    // Item mode: the dialog edits its own copy; AItems is never changed.
    TFormColumns(QWidget* AOwner, const QList<TColItem>& AItems);

    TItemsType Type() const { return FType; }
    // Item mode: the items as edited, in the list's order (captions and check marks).
    QList<TColItem> Items() const;

    void lbColumnsClick();
    void lbColumnsClickCheck(QListWidgetItem* AItem);
    void btnUpClick();
    void btnDownClick();
    void btnShowClick();
    void btnHideClick();
    void edtCaptionChange();
    void btnDeleteClick();
    void btnRestoreClick();

private:
    void Init();
    void FillList();
    void AddLine(const QString& ACaption, bool AChecked, int AColumn);
    // The header column a line stands for; -1 in item mode.
    int LineColumn(const QListWidgetItem* AItem) const;
    void MoveLine(int ADelta);
    void SetLineChecked(bool AChecked);
    bool ListScrolls() const;
    void GrowWhileScrolling();

    TItemsType FType;
    TVirtualTreeColumns* FColumns = nullptr;
    QList<TColItem> FItems; // the copy taken at creation, for Restore
};
