/*
 * Shows a picker dialog that lays images out as square cells in a wrapping list. Each list item's
 * text is an index into Images, and TIconDelegate draws the image at that index in place of the
 * text. ShowModal copies the images, sizes the grid from the first image's height, adds items from
 * AStartIndex on, preselects AIndex, and returns the chosen row as a 1-based position. A double
 * click accepts the dialog at once.
 */
#include "dialogs/fIcons.Vcl.h"

#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uHelpers.h"
#include "core/uTypes.h"

#include "ui_fIcons.Vcl.h"

#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>

namespace {

// Draws each cell as its image on the cell's background, the selection colour for the selected one.
class TIconDelegate : public QStyledItemDelegate {
public:
    TIconDelegate(TFormIcons* AForm) : QStyledItemDelegate(AForm), FForm(AForm) {}

    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override {
        const bool selected = AOption.state & QStyle::State_Selected;
        const QPalette& palette = AOption.palette;
        APainter->fillRect(AOption.rect, selected ? palette.brush(QPalette::Highlight) : palette.brush(QPalette::Base));
        bool ok = false;
        // A text that is not a number, or an index outside Images, draws only the background.
        const int image = AIndex.data(Qt::DisplayRole).toString().toInt(&ok);
        if (ok && image >= 0 && image < FForm->Images.size())
            APainter->drawImage(AOption.rect.topLeft(), FForm->Images.at(image));
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // Every cell is a square as tall as the first image, or 48 pixels when there are no
        // images.
        const int size = FForm->Images.isEmpty() ? 48 : std::max(1, FForm->Images.first().height());
        return QSize(size, size);
    }

private:
    TFormIcons* FForm;
};

} // namespace

TFormIcons::TFormIcons(QWidget* AOwner) : QDialog(AOwner), ui(std::make_unique<Ui::TFormIcons>()) {
    ui->setupUi(this);
    lbIcons = ui->lbIcons;
    pnlBottom = ui->pnlBottom;
    lblIndex = ui->lblIndex;
    btnOK = ui->btnOK;
    btnCancel = ui->btnCancel;
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(369, 404);

    lbIcons->setItemDelegate(new TIconDelegate(this));
    lbIcons->setWrapping(true);

    connect(lbIcons, &QListWidget::itemSelectionChanged, this, [this] { lbIconsClick(); });
    // A double click takes the image at once.
    connect(lbIcons, &QListWidget::itemDoubleClicked, this, [this] { btnOK->click(); });
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    FormCreate();
}

TFormIcons::~TFormIcons() = default;

void TFormIcons::FormCreate() {
    TLng lng(IniGlobal);
    setWindowTitle(lng.Read(QStringLiteral("sImages"), QStringLiteral("Images")));
    btnOK->setText(lng.Read(QStringLiteral("sOK"), QStringLiteral("OK")));
    btnCancel->setText(lng.Read(QStringLiteral("sCancel"), QStringLiteral("Cancel")));
    lblIndex->setVisible(Dbg);
}

void TFormIcons::lbIconsClick() {
    const int row = lbIcons->currentRow();
    // Shows the 1-based row, or nothing after the prefix when no row is current. The label is
    // visible only when Dbg is set.
    lblIndex->setText(QStringLiteral("Index: ") + (row >= 0 ? QString::number(row + 1) : QString()));
}

int TFormIcons::ShowModal(const QList<QImage>& AImages, uint32_t AStartIndex, uint32_t& AIndex) {
    Images = AImages;

    // An image height of 0 cannot be laid out in cells; it counts as one column.
    const int size = Images.isEmpty() ? 0 : Images.first().height();
    const int cell = std::max(1, size);
    // Activating the layout first makes lbIcons->width() the laid-out width and not a stale one.
    layout()->activate();
    // Example: a list 330 pixels wide with 32-pixel images gives 330/32 = 10 columns. A narrow
    // list still gives at least 1.
    FColumns = size > 0 ? std::max(1, lbIcons->width() / size) : 1;
    lbIcons->setGridSize(QSize(cell, cell));
    lbIcons->setIconSize(QSize(cell, cell));

    lbIcons->clear();
    // Item texts are absolute indexes into Images, while rows count from AStartIndex, so row 0
    // shows image AStartIndex.
    for (qsizetype i = AStartIndex; i < Images.size(); ++i)
        lbIcons->addItem(QString::number(i));

    // An AIndex of 0, or one beyond the item count, preselects nothing.
    if (AIndex != 0 && AIndex <= static_cast<uint32_t>(lbIcons->count())) {
        lbIcons->setCurrentRow(static_cast<int>(AIndex - 1));
        lbIcons->scrollToItem(lbIcons->currentItem());
        lbIconsClick();
    }

    const int result = ExecModal(*this);
    // Cancel, or OK with nothing selected, leaves AIndex as the caller passed it.
    if (result == QDialog::Accepted && !lbIcons->selectedItems().isEmpty())
        AIndex = static_cast<uint32_t>(lbIcons->currentRow() + 1);
    return result;
}
