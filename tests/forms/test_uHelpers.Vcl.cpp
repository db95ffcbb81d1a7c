/*
 * Tests drawing from an image list. A disabled draw turns every pixel with any alpha into opaque
 * grey at the mean of its channels. Fully transparent pixels leave the canvas untouched, and an
 * index outside the list draws nothing. Further tests cover the disabled look of an icon, the
 * string-list helpers, the integer tag kept on a tree item, and sorting a model's rows, children
 * included, by the tree header's sort indicator.
 */
#include "app/uHelpers.Vcl.h"

#include "tests/forms/FormTest.h"

#include <QHeaderView>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <QTreeWidgetItem>

namespace {

// This opaque colour fills the canvas, so any pixel a draw leaves alone must still equal it.
constexpr QRgb Background = 0xFF102030;

// 4 x 4: a transparent border around 2 x 2 opaque or half-transparent pixels.
QImage BorderedImage() {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // The grey means, rounded down, are 255/3 = 85, 60/3 = 20, 256/3 = 85 and 271/3 = 90. The last
    // two show that half and near-zero alpha still become fully opaque.
    image.setPixel(1, 1, qRgba(255, 0, 0, 255));
    image.setPixel(2, 1, qRgba(10, 20, 30, 255));
    image.setPixel(1, 2, qRgba(0, 255, 1, 128));
    image.setPixel(2, 2, qRgba(90, 90, 91, 1));
    return image;
}

QImage Canvas() {
    // The 8 x 8 canvas is larger than the image, so both the draw offset and the untouched area
    // around it can be checked.
    QImage canvas(8, 8, QImage::Format_ARGB32);
    canvas.fill(Background);
    return canvas;
}

} // namespace

class TestHelpersVcl : public QObject {
    Q_OBJECT

private slots:
    void disabledImageDrawsOpaquePixelsGrey();
    void enabledImageDrawsAsIs();
    void indexOutsideDrawsNothing();
    void iconHasGreyDisabledLook();
    void stringsHelper();
    void treeNodeTag();
    void sortByHeader();
};

void TestHelpersVcl::disabledImageDrawsOpaquePixelsGrey() {
    TImageList list(4, 4);
    QCOMPARE(list.Add(BorderedImage()), 0);
    QImage canvas = Canvas();
    {
        QPainter painter(&canvas);
        // Drawing at (2, 3) puts image pixel (1, 1) on canvas pixel (3, 4). The 2 x 2 inner block
        // therefore covers x 3 to 4 and y 4 to 5.
        list.DoDraw(0, painter, 2, 3, false);
    }
    // Every pixel with any alpha becomes opaque grey of the mean, rounded down.
    QCOMPARE(canvas.pixel(3, 4), qRgb(85, 85, 85));
    QCOMPARE(canvas.pixel(4, 4), qRgb(20, 20, 20));
    QCOMPARE(canvas.pixel(3, 5), qRgb(85, 85, 85));
    QCOMPARE(canvas.pixel(4, 5), qRgb(90, 90, 90));
    // The transparent border leaves the canvas as it was.
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            if (!(x >= 3 && x <= 4 && y >= 4 && y <= 5)) QCOMPARE(canvas.pixel(x, y), Background);
}

void TestHelpersVcl::enabledImageDrawsAsIs() {
    TImageList list(4, 4);
    list.Add(BorderedImage());
    QImage canvas = Canvas();
    {
        QPainter painter(&canvas);
        // Enabled at the origin, the opaque red pixel lands unchanged at (1, 1). The transparent
        // corner keeps the background.
        list.DoDraw(0, painter, 0, 0, true);
    }
    QCOMPARE(canvas.pixel(1, 1), qRgb(255, 0, 0));
    QCOMPARE(canvas.pixel(0, 0), Background);
}

void TestHelpersVcl::indexOutsideDrawsNothing() {
    TImageList list(4, 4);
    list.Add(BorderedImage());
    QImage canvas = Canvas();
    {
        QPainter painter(&canvas);
        // Index 1 is one past the only image and -1 lies before it. Neither draws anything,
        // whether enabled or not.
        list.DoDraw(1, painter, 0, 0, false);
        list.DoDraw(-1, painter, 0, 0, true);
    }
    QCOMPARE(canvas, Canvas());
    QVERIFY(list.Icon(5).isNull());
}

void TestHelpersVcl::iconHasGreyDisabledLook() {
    TImageList list(4, 4);
    list.Add(BorderedImage());
    const QImage disabled =
        list.Icon(0).pixmap(QSize(4, 4), QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(disabled.pixel(1, 1), qRgb(85, 85, 85));
    QCOMPARE(qAlpha(disabled.pixel(0, 0)), 0);
}

void TestHelpersVcl::stringsHelper() {
    const QStringList lines{QStringLiteral("one"), QStringLiteral("two")};
    std::unique_ptr<QStringList> copy = TStringsHelper::AsStringList(lines);
    QCOMPARE(*copy, lines);
    QCOMPARE(TStringsHelper::GetItem(lines, 1), QStringLiteral("two"));
    // Indexes past either end yield an empty string instead of failing.
    QCOMPARE(TStringsHelper::GetItem(lines, 2), QString());
    QCOMPARE(TStringsHelper::GetItem(lines, -1), QString());

    QStringList target{QStringLiteral("old")};
    // AssignAndFree takes ownership of the copy and replaces the target's old line with its
    // contents.
    TStringsHelper::AssignAndFree(target, std::move(copy));
    QCOMPARE(target, lines);
}

void TestHelpersVcl::treeNodeTag() {
    QTreeWidgetItem node(QStringList{QStringLiteral("n")});
    // An item never tagged reads as 0. Setting a negative tag leaves the item's text alone.
    QCOMPARE(TTreeNodeHelper::Tag(node), 0);
    TTreeNodeHelper::SetTag(node, -42);
    QCOMPARE(TTreeNodeHelper::Tag(node), -42);
    QCOMPARE(node.text(0), QStringLiteral("n"));
}

void TestHelpersVcl::sortByHeader() {
    QStandardItemModel model;
    model.setColumnCount(2);
    auto addRow = [](QStandardItem* AParent, const QString& AName, const QString& AValue) {
        auto* name = new QStandardItem(AName);
        AParent->appendRow({name, new QStandardItem(AValue)});
        return name;
    };
    QStandardItem* root = model.invisibleRootItem();
    QStandardItem* folder = addRow(root, QStringLiteral("folder"), QStringLiteral("b"));
    addRow(root, QStringLiteral("x"), QStringLiteral("a"));
    addRow(root, QStringLiteral("y"), QStringLiteral("c"));
    addRow(folder, QStringLiteral("child1"), QStringLiteral("1"));
    addRow(folder, QStringLiteral("child2"), QStringLiteral("2"));

    QTreeView tree;
    tree.setModel(&model);
    // Sorting descending on column 1, whose values are b, a and c, gives y, folder, x. The
    // folder's children, valued 1 and 2, come out as child2 then child1.
    tree.header()->setSortIndicator(1, Qt::DescendingOrder);
    TVirtualStringTreeHelper::Sort(tree);
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("y"));
    QCOMPARE(model.index(1, 0).data().toString(), QStringLiteral("folder"));
    QCOMPARE(model.index(2, 0).data().toString(), QStringLiteral("x"));
    // Children are sorted too.
    QCOMPARE(model.index(0, 0, model.index(1, 0)).data().toString(), QStringLiteral("child2"));
}

KVN_FORM_TEST(TestHelpersVcl)
#include "test_uHelpers.Vcl.moc"
