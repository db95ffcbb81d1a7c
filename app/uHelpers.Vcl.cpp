/*
 * Keeps images of one size as 32-bit ARGB and derives grey versions of them for disabled drawing
 * and icons, alongside small free helpers for string lists, an integer tag on tree items and
 * re-sorting a tree view's model. Image is the one bounds-checked access that DoDraw and Icon both
 * go through, and GrayImage is the grey conversion they share.
 */
#include "app/uHelpers.Vcl.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QPainter>
#include <QPixmap>
#include <QTreeView>
#include <QTreeWidgetItem>

namespace {

// The data role of TTreeNodeHelper's tag: far from the roles item views use themselves.
constexpr int TagRole = Qt::UserRole + 0x7A6;

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// TImageList

TImageList::TImageList(int AWidth, int AHeight) : FWidth(AWidth), FHeight(AHeight) {}

int TImageList::Add(const QImage& AImage) {
    // A null AImage stays null but is still stored and still gets an index, so indexes keep
    // matching the order of Add calls.
    QImage image = AImage.convertToFormat(QImage::Format_ARGB32);
    // Only a non-null image of another size is scaled, ignoring aspect ratio; the result is
    // converted again so every stored image keeps the ARGB32 format Image promises.
    if (!image.isNull() && image.size() != QSize(FWidth, FHeight))
        image = image.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .convertToFormat(QImage::Format_ARGB32);
    FImages.append(image);
    return Count() - 1;
}

QImage TImageList::Image(int AIndex) const {
    // An index outside the list gives a null image, which DoDraw and Icon both take as nothing to
    // draw.
    if (AIndex < 0 || AIndex >= Count()) return QImage();
    return FImages.at(AIndex);
}

QImage TImageList::GrayImage(const QImage& AImage) {
    QImage gray = AImage.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < gray.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(gray.scanLine(y));
        for (int x = 0; x < gray.width(); ++x) {
            const QRgb pixel = line[x];
            // Wholly transparent pixels become 0 and stay transparent; any other pixel is made
            // opaque by qRgb, e.g. (200, 100, 30) at alpha 128 becomes opaque grey 110 (330 / 3,
            // truncated).
            if (qAlpha(pixel) == 0) {
                line[x] = 0;
                continue;
            }
            const int v = (qRed(pixel) + qGreen(pixel) + qBlue(pixel)) / 3;
            line[x] = qRgb(v, v, v);
        }
    }
    return gray;
}

void TImageList::DoDraw(int AIndex, QPainter& ACanvas, int X, int Y, bool AEnabled) const {
    const QImage image = Image(AIndex);
    if (image.isNull()) return;
    ACanvas.drawImage(X, Y, AEnabled ? image : GrayImage(image));
}

QIcon TImageList::Icon(int AIndex) const {
    const QImage image = Image(AIndex);
    if (image.isNull()) return QIcon();
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(image), QIcon::Normal);
    icon.addPixmap(QPixmap::fromImage(GrayImage(image)), QIcon::Disabled);
    return icon;
}

// ---------------------------------------------------------------------------------------------------------------------
// Helpers

std::unique_ptr<QStringList> TStringsHelper::AsStringList(const QStringList& AStrings) {
    return std::make_unique<QStringList>(AStrings);
}

void TStringsHelper::AssignAndFree(QStringList& AStrings, std::unique_ptr<QStringList> AList) {
    AStrings.clear();
    // The list is cleared first, so a null AList leaves it empty; the unique_ptr frees the source
    // list when this returns.
    if (AList) AStrings = std::move(*AList);
}

QString TStringsHelper::GetItem(const QStringList& AStrings, int AIndex) {
    return AStrings.value(AIndex);
}

int TTreeNodeHelper::Tag(const QTreeWidgetItem& ANode) {
    return ANode.data(0, TagRole).toInt();
}

void TTreeNodeHelper::SetTag(QTreeWidgetItem& ANode, int AValue) {
    ANode.setData(0, TagRole, AValue);
}

void TVirtualStringTreeHelper::Sort(QTreeView& ATree) {
    QAbstractItemModel* model = ATree.model();
    const int column = ATree.header()->sortIndicatorSection();
    // Without a sort column the header reports -1; the upper check also covers a model with fewer
    // columns than the header.
    if (!model || column < 0 || column >= model->columnCount()) return;
    model->sort(column, ATree.header()->sortIndicatorOrder());
}
