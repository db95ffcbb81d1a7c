#include "dialogs/uAbout.h"

#include "ui_uAbout.h"

#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uTypes.h"
#include "core/uUtils.Sys.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace {

// The program's icon: the application's own, else the one installed beside the program.
QIcon MainIcon(const QWidget* AWidget) {
    // The fallbacks are tried in order: the application's window icon, then images/48x48.png under
    // the program path, then the style's standard drive-net icon.
    QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) return icon;
    const QString file = TSysUtils::GetProgramPath() + QStringLiteral("images/48x48.png");
    if (QFile::exists(file)) return QIcon(file);
    return AWidget->style()->standardIcon(QStyle::SP_DriveNetIcon);
}

void MakeLink(QLabel* ALabel) {
    // Only the look changes here; the label acts on clicks only through eventFilter.
    QPalette palette = ALabel->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    ALabel->setPalette(palette);
    QFont font = ALabel->font();
    font.setUnderline(true);
    ALabel->setFont(font);
    ALabel->setCursor(Qt::PointingHandCursor);
}

} // namespace

TFormAbout::TFormAbout(QWidget* AOwner) : QDialog(AOwner), ui(std::make_unique<Ui::TFormAbout>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    pbIcon = ui->pbIcon;
    lblProgramName = ui->lblProgramName;
    pnlVersion = ui->pnlVersion;
    lblVersionCaption = ui->lblVersionCaption;
    lblProgramVersion = ui->lblProgramVersion;
    lblDateCaption = ui->lblDateCaption;
    lblProgramDate = ui->lblProgramDate;
    pnlImages = ui->pnlImages;
    lblImagesCaption = ui->lblImagesCaption;
    lblImages = ui->lblImages;
    lblCopyright = ui->lblCopyright;
    lblwww = ui->lblwww;
    btnOK = ui->btnOK;
    // Without these filters, the icon box would stay blank and the links would not react to
    // clicks.
    pbIcon->installEventFilter(this);
    for (QLabel* link : {lblImages, lblwww}) {
        MakeLink(link);
        link->installEventFilter(this);
    }
    FormCreate();
}

TFormAbout::~TFormAbout() = default;

std::unique_ptr<TFormAbout> TFormAbout::CreateForm(QWidget* AOwner) {
    return std::make_unique<TFormAbout>(AOwner);
}

void TFormAbout::FormCreate() {
    TLng lng(IniAbout);
    setWindowTitle(lng.Read(QStringLiteral("sAbout"), QStringLiteral("About")));
    lblVersionCaption->setText(lng.Read(QStringLiteral("sVersion"), QStringLiteral("Version")) + QStringLiteral(":  "));
    lblDateCaption->setText(lng.Read(QStringLiteral("sDate"), QStringLiteral("Date")) + QStringLiteral(":  "));
    lblImagesCaption->setText(lng.Read(IniGlobal, QStringLiteral("sImages"), QStringLiteral("Images")) +
                              QStringLiteral(":  "));
    btnOK->setText(lng.Read(IniGlobal, QStringLiteral("sOK"), QStringLiteral("OK")));

    lblProgramName->setText(QStringLiteral("Korvane"));
    QFont font = lblProgramName->font();
    font.setPointSize(15);
    font.setBold(true);
    lblProgramName->setFont(font);
    lblProgramVersion->setText(PrgVersion);
    lblProgramDate->setText(PrgDate);
    lblCopyright->setText(PrgCopyright);
    lblwww->setText(PrgWebLink);

    // The design width, or what the captions need when that is more; then 16 pixels of room.
    if (layout()) layout()->activate();
    // Example: a design width of 300 with a minimum hint of 340 gives a fixed width of 340 + 16 =
    // 356. The height is the larger of the current height and the hint.
    FDesignWidth = std::max(width(), minimumSizeHint().width());
    setFixedSize(FDesignWidth + 16, std::max(height(), minimumSizeHint().height()));
}

void TFormAbout::pbIconPaint() {
    QPainter painter(pbIcon);
    // The background is filled first, since the paint event never reaches the widget's own
    // handler.
    painter.fillRect(pbIcon->rect(), pbIcon->palette().brush(pbIcon->backgroundRole()));
    painter.drawPixmap(0, 0, MainIcon(this).pixmap(32, 32));
}

void TFormAbout::lblwwwClick() {
    // The web label opens PrgWebLink after GetFull, while the images label opens its shown text as
    // it stands. A failed open is reported with the name "xdg-open".
    if (!TSysFunc::Open(TLinkStrHelper::GetFull(PrgWebLink))) ShowStartFailed(QStringLiteral("xdg-open"));
}

void TFormAbout::lblImagesClick() {
    if (!TSysFunc::Open(lblImages->text())) ShowStartFailed(QStringLiteral("xdg-open"));
}

bool TFormAbout::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (AWatched == pbIcon && AEvent->type() == QEvent::Paint) {
        pbIconPaint();
        // Returning true consumes the event, so the watched widget does not handle it as well.
        // Every other widget and event passes on to QDialog.
        return true;
    }
    if ((AWatched == lblwww || AWatched == lblImages) && AEvent->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(AEvent)->button() == Qt::LeftButton) {
        if (AWatched == lblwww)
            lblwwwClick();
        else
            lblImagesClick();
        return true;
    }
    return QDialog::eventFilter(AWatched, AEvent);
}
