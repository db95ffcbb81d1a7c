// The import and export dialog at its default and at its minimum size, at the default font: every caption, box and
// chooser is shown whole (the field map may scroll down, never cut a row short).
#include "dialogs/uImport.h"

#include "core/uClasses.h"
#include "core/uTypes.h"
#include "tests/forms/FormTest.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// The part of AWidget its ancestors up to ATop leave visible, in AWidget's coordinates. Inside a scroll area only
// across: scrolling down is how the field map shows its lower rows.
QRect VisiblePart(const QWidget* AWidget, const QWidget* ATop) {
    QRect visible = AWidget->rect();
    bool scrolled = false;
    for (const QWidget* w = AWidget->parentWidget(); w; w = w->parentWidget()) {
        QRect clip(AWidget->mapFrom(w, QPoint(0, 0)), w->size());
        scrolled = scrolled || qobject_cast<const QScrollArea*>(w->parentWidget());
        if (scrolled) {
            clip.setTop(visible.top());
            clip.setBottom(visible.bottom());
        }
        visible &= clip;
        if (w == ATop) break;
    }
    return visible;
}

// The width AWidget needs to show its text whole.
int NeededWidth(const QWidget* AWidget) {
    if (const auto* edit = qobject_cast<const QLineEdit*>(AWidget)) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.lineWidth =
            edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
        const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        const QMargins margins = edit->textMargins();
        // The edit keeps 2 pixels free on each side of its text.
        return edit->width() - contents.width() + margins.left() + margins.right() + 4 +
               edit->fontMetrics().horizontalAdvance(edit->text());
    }
    return AWidget->sizeHint().width();
}

} // namespace

class TestImportLayout : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void everythingWhole_data();
    void everythingWhole();

private:
    std::unique_ptr<QTemporaryDir> FDir;
};

void TestImportLayout::init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    // No saved size: the dialog opens at its own default.
    PrgUSetPath = FDir->path() + QStringLiteral("/user/");
    PrgSetIni = QStringLiteral("Settings.ini");
    PrgLanguage = QStringLiteral("English");
}

void TestImportLayout::cleanup() {
    PrgUSetPath.clear();
    FDir.reset();
}

void TestImportLayout::everythingWhole_data() {
    QTest::addColumn<bool>("isExport");
    QTest::addColumn<bool>("minimum");
    QTest::addColumn<bool>("ownFormats");
    QTest::newRow("export, default size") << true << false << false;
    QTest::newRow("export, minimum size, own formats") << true << true << true;
    QTest::newRow("import, default size, own formats") << false << false << true;
    QTest::newRow("import, minimum size") << false << true << false;
}

void TestImportLayout::everythingWhole() {
    QFETCH(bool, isExport);
    QFETCH(bool, minimum);
    QFETCH(bool, ownFormats);
    TFormImport dialog(nullptr, isExport, QString(), 5);
    dialog.tmrImportDlg->setProperty("Tag", 1); // no file chooser
    if (ownFormats) {
        // The longest formats a user is likely to keep.
        dialog.chkSystemDateTime->setChecked(false);
        dialog.chkSystemDateTimeClick();
        dialog.edtDateFormat->setText(QStringLiteral("yyyy/MM/dd"));
        dialog.edtTimeFormat->setText(QStringLiteral("hh:mm:ss AM/PM"));
    }
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    if (minimum) dialog.resize(dialog.minimumSize());
    QCoreApplication::processEvents();
    dialog.layout()->activate();
    QCoreApplication::processEvents();
    QVERIFY(dialog.size().width() >= dialog.minimumSize().width());

    int checked = 0;
    for (QWidget* w : dialog.tabStructure->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&dialog)) continue;
        QString text;
        if (const auto* label = qobject_cast<QLabel*>(w))
            text = label->text();
        else if (const auto* button = qobject_cast<QAbstractButton*>(w))
            text = button->text();
        else if (const auto* combo = qobject_cast<QComboBox*>(w))
            text = combo->currentText();
        else if (const auto* spin = qobject_cast<QAbstractSpinBox*>(w))
            text = spin->text();
        else if (const auto* edit = qobject_cast<QLineEdit*>(w); edit && !qobject_cast<QComboBox*>(w->parentWidget()) &&
                                                                 !qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
            text = edit->text();
        else
            continue;
        const QRect visible = VisiblePart(w, &dialog);
        const QString what = w->objectName() + QStringLiteral(" \"") + text + QLatin1Char('"');
        QVERIFY2(w->width() >= NeededWidth(w),
                 qPrintable(what + QStringLiteral(": %1 wide, needs %2").arg(w->width()).arg(NeededWidth(w))));
        QVERIFY2(visible.width() == w->width(),
                 qPrintable(what + QStringLiteral(": %1 of %2 shown across").arg(visible.width()).arg(w->width())));
        QVERIFY2(w->height() >= qMin(w->sizeHint().height(), w->minimumSizeHint().height()),
                 qPrintable(what + QStringLiteral(": %1 high").arg(w->height())));
        ++checked;
    }
    // Every field caption and chooser of the map, the syntax rows and the options.
    QVERIFY2(checked >= 2 * ExchangeColumnCount + 12, qPrintable(QString::number(checked)));

    // The rows above and below the pages too.
    for (QWidget* w : {static_cast<QWidget*>(dialog.edtFile), static_cast<QWidget*>(dialog.btnFile),
                       static_cast<QWidget*>(dialog.cmbFileType), static_cast<QWidget*>(dialog.btnOK),
                       static_cast<QWidget*>(dialog.btnCancel)}) {
        const QRect visible = VisiblePart(w, &dialog);
        QVERIFY2(visible.size() == w->size(), qPrintable(w->objectName()));
    }
    QVERIFY(dialog.cmbFileType->width() >= dialog.cmbFileType->sizeHint().width());
}

KVN_FORM_TEST(TestImportLayout)
#include "test_uImport_Layout.moc"
