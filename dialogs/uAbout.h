#pragma once
// The about box: the program's icon, name, version, build date and copyright, a link to the product's web page
// and one to the site of the program's images. It sends no requests and stores no settings.

#include <QDialog>

#include <memory>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace Ui {
class TFormAbout;
}

class TFormAbout : public QDialog {
    Q_OBJECT

public:
    // The box sets itself up (FormCreate); its caller shows it through ExecModal and frees it.
    explicit TFormAbout(QWidget* AOwner);
    ~TFormAbout() override;
    static std::unique_ptr<TFormAbout> CreateForm(QWidget* AOwner);

    QWidget* pbIcon = nullptr;
    QLabel* lblProgramName = nullptr;
    QWidget* pnlVersion = nullptr;
    QLabel* lblVersionCaption = nullptr;
    QLabel* lblProgramVersion = nullptr;
    QLabel* lblDateCaption = nullptr;
    QLabel* lblProgramDate = nullptr;
    QWidget* pnlImages = nullptr;
    QLabel* lblImagesCaption = nullptr;
    QLabel* lblImages = nullptr;
    QLabel* lblCopyright = nullptr;
    QLabel* lblwww = nullptr;
    QPushButton* btnOK = nullptr;

    // The form's width as laid out in its design, before the set-up widens it.
    int DesignWidth() const { return FDesignWidth; }

    void FormCreate();
    void pbIconPaint();
    // Open the product's page (with the version and language) and the image site, through the desktop's opener;
    // without one, the box that says it is missing.
    void lblwwwClick();
    void lblImagesClick();

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    std::unique_ptr<Ui::TFormAbout> ui;
    int FDesignWidth = 0;
};
