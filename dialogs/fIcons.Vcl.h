#pragma once
// The image picker: the record images from a start index on, one cell per image; the choice is returned as its
// 1-based position.

#include <QDialog>
#include <QImage>
#include <QList>

#include <cstdint>
#include <memory>

class QLabel;
class QListWidget;
class QPushButton;
class QWidget;

namespace Ui {
class TFormIcons;
}

class TFormIcons : public QDialog {
    Q_OBJECT

public:
    explicit TFormIcons(QWidget* AOwner = nullptr);
    ~TFormIcons() override;

    // Lists AImages from AStartIndex on and runs the dialog. AIndex is the 1-based position counted from
    // AStartIndex (0: none): it preselects that item and, on OK with an item selected, takes the position chosen.
    // Otherwise it is left as it was. Returns the dialog's result.
    int ShowModal(const QList<QImage>& AImages, uint32_t AStartIndex, uint32_t& AIndex);

    // The image list shown; the list items' texts are indexes into it.
    QList<QImage> Images;
    // Cells across the list: its width divided by the image height.
    int Columns() const { return FColumns; }

    QListWidget* lbIcons = nullptr;
    QWidget* pnlBottom = nullptr;
    QLabel* lblIndex = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    void lbIconsClick();

private:
    void FormCreate();

    std::unique_ptr<Ui::TFormIcons> ui;
    int FColumns = 1;
};
