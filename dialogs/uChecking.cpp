/*
 * Builds the wait notice as a title-only dialog whose one label holds padded text from the
 * language file, sized to fit and centred over the main window, or over the primary screen when
 * there is no main window.
 */
#include "dialogs/uChecking.h"

#include "app/uClient.h"
#include "core/uClasses.h"
#include "model/uPrgTypes.h"

#include <QGuiApplication>
#include <QScreen>

TFormChecking::TFormChecking(QWidget* AOwner) : QDialog(AOwner) {
    setupUi(this);
    // A notice, not a window to close: no border icons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    lblChecking->setText(QStringLiteral("  ") +
                         TLng::Get(IniPassword, QStringLiteral("sCheckingExpired"),
                                   QStringLiteral("Checking for expired passwords. Please wait.")) +
                         QStringLiteral("  "));
    adjustSize();
    QRect area;
    if (FormMain)
        area = FormMain->frameGeometry();
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // Centring uses rect() after adjustSize, so the text's width sets the offset; with neither
    // window nor screen the area stays invalid and the window system places the notice.
    if (area.isValid()) move(area.center() - rect().center());
}
