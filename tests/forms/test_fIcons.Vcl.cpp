// The image picker: the items from the start index on, preselection, the position handed back on OK and kept on
// Cancel, the cells drawn from the images, and the index label of debug mode.
#include "dialogs/fIcons.Vcl.h"

#include "app/uImages.h"
#include "app/uUtils.Vcl.h"
#include "core/uTypes.h"
#include "tests/forms/FormTest.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <functional>

namespace {

// ACount images of ASize pixels, image i filled with a colour of its own.
QList<QImage> ColourImages(int ACount, int ASize = 48) {
    QList<QImage> images;
    for (int i = 0; i < ACount; ++i) {
        QImage image(ASize, ASize, QImage::Format_ARGB32);
        // Channels come from i: red is (i*4)%256, green is 255 minus that, blue is (i*37)%256, so
        // image 21 is (84, 171, 9). Red alone differs for each i below 64, so every image of a
        // 60-image set is distinct. ASize 0 gives images with no pixels.
        image.fill(QColor(i * 4 % 256, 255 - i * 4 % 256, (i * 37) % 256));
        images.append(image);
    }
    return images;
}

// While alive, installs a modal hook that counts each showing and hands the dialog to AAnswer cast
// to TFormIcons, so it may only answer forms of that type. The destructor puts back the hook that
// SetModalHook returned.
struct TModalAnswer {
    int Calls = 0;
    TModalHook Old;
    explicit TModalAnswer(std::function<void(TFormIcons&)> AAnswer) {
        // The hook captures this, so the object must stay where it was built while the hook is
        // installed.
        Old = SetModalHook([this, AAnswer](QDialog& ADialog) {
            ++Calls;
            AAnswer(static_cast<TFormIcons&>(ADialog));
        });
    }
    ~TModalAnswer() { SetModalHook(Old); }
};

} // namespace

class TestIcons : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void itemsFromStartIndex();
    void choosingReturnsPosition_data();
    void choosingReturnsPosition();
    void cellsShowTheirImages();
    void columnsFollowWidth();
    void recordImages();
    void indexLabelOnlyInDebugMode();
};

// Runs after each test function. It drops any modal hook and turns off the debug mode that
// indexLabelOnlyInDebugMode sets, so no test inherits either.
void TestIcons::cleanup() {
    SetModalHook({});
    Dbg = false;
}

void TestIcons::itemsFromStartIndex() {
    TFormIcons form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Images"));
    QCOMPARE(form.btnOK->text(), QStringLiteral("OK"));
    QCOMPARE(form.btnCancel->text(), QStringLiteral("Cancel"));
    // Positions count rows from 1 within the list, so position 5 preselects row 4, the item
    // labelled 24 when the list starts at image 20.
    uint32_t index = 5;
    int count = 0;
    QString first, last, label;
    int current = -1;
    // The list is read inside the hook, while the dialog is up. OK is then clicked with the
    // preselection unchanged, which ends the showing.
    TModalAnswer answer([&](TFormIcons& AForm) {
        count = AForm.lbIcons->count();
        first = AForm.lbIcons->item(0)->text();
        last = AForm.lbIcons->item(count - 1)->text();
        current = AForm.lbIcons->currentRow();
        label = AForm.lblIndex->text();
        AForm.btnOK->click();
    });
    QCOMPARE(form.ShowModal(ColourImages(60), 20, index), int(QDialog::Accepted));
    // 60 images from start 20 give 40 items, labelled with their image numbers 20 to 59.
    QCOMPARE(count, 40);
    QCOMPARE(first, QStringLiteral("20"));
    QCOMPARE(last, QStringLiteral("59"));
    QCOMPARE(current, 4);
    QCOMPARE(label, QStringLiteral("Index: 5"));
    QCOMPARE(index, 5u);
}

// On OK the result is the current row plus one. Cancel, and OK with nothing current, leave the
// given position as it was.
void TestIcons::choosingReturnsPosition_data() {
    QTest::addColumn<uint>("given");
    QTest::addColumn<int>("choose"); // row to select, -1 none
    QTest::addColumn<bool>("ok");
    QTest::addColumn<uint>("result");

    QTest::newRow("none given, seventh chosen") << 0u << 6 << true << 7u;
    QTest::newRow("fifth given, tenth chosen") << 5u << 9 << true << 10u;
    QTest::newRow("cancel keeps the index") << 5u << 9 << false << 5u;
    QTest::newRow("cancel with none") << 0u << 3 << false << 0u;
    QTest::newRow("OK without a selection") << 0u << -1 << true << 0u;
    // With 40 rows the last position is 40, so 41 preselects nothing and OK hands 41 back
    // unchanged.
    QTest::newRow("beyond the list: nothing selected") << 41u << -1 << true << 41u;
}

void TestIcons::choosingReturnsPosition() {
    QFETCH(uint, given);
    QFETCH(int, choose);
    QFETCH(bool, ok);
    QFETCH(uint, result);
    TFormIcons form;
    TModalAnswer answer([&](TFormIcons& AForm) {
        // Row -1 makes no selection here, leaving whatever the given position preselected.
        if (choose >= 0) AForm.lbIcons->setCurrentRow(choose);
        (ok ? AForm.btnOK : AForm.btnCancel)->click();
    });
    uint32_t index = given;
    QCOMPARE(form.ShowModal(ColourImages(60), 20, index), ok ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(index, result);
}

void TestIcons::cellsShowTheirImages() {
    const QList<QImage> images = ColourImages(60);
    TFormIcons form;
    QImage shot;
    QRect cell;
    TModalAnswer answer([&](TFormIcons& AForm) {
        // Waits for the window to be exposed before measuring and grabbing, so the list has its
        // laid-out geometry.
        QVERIFY(QTest::qWaitForWindowExposed(&AForm));
        cell = AForm.lbIcons->visualItemRect(AForm.lbIcons->item(1));
        shot = AForm.lbIcons->viewport()->grab().toImage();
        AForm.btnCancel->click();
    });
    uint32_t index = 0;
    form.ShowModal(images, 20, index);
    // Row 1 is position 2 and shows image 20 + 1 = 21. Its cell centre, scaled by the grab's
    // device pixel ratio, must match that image's middle pixel (24, 24).
    QCOMPARE(cell.size(), QSize(48, 48));
    // Position 2 shows image 21.
    QCOMPARE(shot.pixelColor(cell.center() * shot.devicePixelRatio()), images.at(21).pixelColor(24, 24));
}

void TestIcons::columnsFollowWidth() {
    TFormIcons form;
    TModalAnswer answer([](TFormIcons& AForm) { AForm.btnCancel->click(); });
    uint32_t index = 0;
    form.ShowModal(ColourImages(10), 0, index);
    // Columns is the list's width divided by the 48-pixel image size, so at least 6 columns means
    // a list at least 288 pixels wide.
    QCOMPARE(form.Columns(), form.lbIcons->width() / 48);
    QVERIFY(form.Columns() >= 6);

    // Images without height: one column, and no failure.
    TFormIcons flat;
    // The hook of answer is still installed, so this showing is cancelled as well. The images here
    // have zero size.
    flat.ShowModal(ColourImages(3, 0), 0, index);
    QCOMPARE(flat.Columns(), 1);
    QCOMPARE(flat.lbIcons->count(), 3);
}

void TestIcons::recordImages() {
    // The application's record images at 48 pixels, listed from the one after imgOwnIconBase.
    const QList<QImage> images = KvnImages::RecordImages(48);
    TFormIcons form;
    int count = 0;
    TModalAnswer answer([&](TFormIcons& AForm) {
        count = AForm.lbIcons->count();
        AForm.lbIcons->setCurrentRow(count - 1);
        AForm.btnOK->click();
    });
    uint32_t index = 0;
    form.ShowModal(images, KvnImages::imgOwnIconBase + 1, index);
    // Items run from imgOwnIconBase + 1 to the last record image, and choosing the last row hands
    // back position count.
    QCOMPARE(count, KvnImages::RecordImageCount - KvnImages::imgOwnIconBase - 1);
    QCOMPARE(index, uint32_t(count));
}

void TestIcons::indexLabelOnlyInDebugMode() {
    // Dbg is read when a form is built, so the label is hidden in a form built with it off and
    // shown in one built with it on. isVisibleTo checks this without showing the form.
    Dbg = false;
    TFormIcons plain;
    QVERIFY(!plain.lblIndex->isVisibleTo(&plain));
    Dbg = true;
    TFormIcons debug;
    QVERIFY(debug.lblIndex->isVisibleTo(&debug));
    TModalAnswer answer([](TFormIcons& AForm) {
        AForm.lbIcons->setCurrentRow(2);
        AForm.btnCancel->click();
    });
    uint32_t index = 0;
    debug.ShowModal(ColourImages(8), 0, index);
    // The label follows the current row, not the result: row 2 shows position 3 although the
    // dialog was cancelled and index stays 0.
    QCOMPARE(debug.lblIndex->text(), QStringLiteral("Index: 3"));
}

KVN_FORM_TEST(TestIcons)
#include "test_fIcons.Vcl.moc"
