#pragma once
// An image list that draws its disabled images in grey, and small helpers on string lists, tree items and
// tree views.

#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QModelIndex;
class QPainter;
class QTreeView;
class QTreeWidgetItem;

// Images of one size, drawn normally or, when disabled, in grey.
class TImageList {
public:
    TImageList(int AWidth = 16, int AHeight = 16);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Count() const { return static_cast<int>(FImages.size()); }
    // Adds AImage (scaled to the list's size when it differs); result: its index.
    int Add(const QImage& AImage);
    void Clear() { FImages.clear(); }
    // The image at AIndex, as 32-bit ARGB; a null image outside the list.
    QImage Image(int AIndex) const;

    // Draws image AIndex with its top-left corner at (X, Y). Disabled, every pixel that is not wholly transparent
    // becomes an opaque grey of its mean (red + green + blue) / 3; transparent pixels leave the canvas alone.
    // An index outside the list draws nothing.
    void DoDraw(int AIndex, QPainter& ACanvas, int X, int Y, bool AEnabled) const;
    // The image as an icon whose disabled look is the grey one.
    QIcon Icon(int AIndex) const;

    // The grey form of AImage that DoDraw draws for disabled images.
    static QImage GrayImage(const QImage& AImage);

private:
    int FWidth;
    int FHeight;
    QList<QImage> FImages;
};

struct TStringsHelper {
    // A copy of the lines.
    static std::unique_ptr<QStringList> AsStringList(const QStringList& AStrings);
    // AStrings takes the lines of AList, which is freed.
    static void AssignAndFree(QStringList& AStrings, std::unique_ptr<QStringList> AList);
    // The line at AIndex; empty outside the list.
    static QString GetItem(const QStringList& AStrings, int AIndex);
};

// An integer kept on a tree item (column 0, its own data role); 0 until written.
struct TTreeNodeHelper {
    static int Tag(const QTreeWidgetItem& ANode);
    static void SetTag(QTreeWidgetItem& ANode, int AValue);
};

struct TVirtualStringTreeHelper {
    // Sorts the whole tree by its header's sort column and direction; nothing without a sort column.
    static void Sort(QTreeView& ATree);
};
