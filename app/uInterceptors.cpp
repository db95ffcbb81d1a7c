#include "app/uInterceptors.h"

#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uTypes.h"
#include "core/uUtils.Sys.h"
#include "platform/IniFiles.h"

#include <QAction>
#include <QActionEvent>
#include <QEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeView>

#include <utility>

int ReadCountdownTime() {
    const QString countdownKey = QStringLiteral("CountdownTime");
    int secs = 15;
    bool own = false;
    if (!PrgUSetPath.isEmpty() && !PrgSetIni.isEmpty()) {
        TIniFile ini(PrgUSetPath + PrgSetIni, TIniEncoding::UTF8);
        if (ini.ReadBool(IniOptions, QStringLiteral("OptionsForAll"), false)) {
            secs = ini.ReadInteger(IniOptions, countdownKey, 15);
            own = true;
        }
    }
    if (!own && !PrgInstPath.isEmpty() && !PrgOptIni.isEmpty())
        secs = TIni::Read(PrgInstPath + PrgOptIni, IniOptions, countdownKey, 15);
    return secs > 98 ? 99 : secs;
}

// ---------------------------------------------------------------------------------------------------------------------
// TCheckBox

TCheckBox::TCheckBox(QWidget* AParent) : QCheckBox(AParent) {}

TCheckBox::TCheckBox(const QString& AText, QWidget* AParent) : QCheckBox(AText, AParent) {}

void TCheckBox::SetSilentChecked(bool AValue) {
    const QSignalBlocker blocker(this);
    setChecked(AValue);
}

// ---------------------------------------------------------------------------------------------------------------------
// TEdit

TEdit::TEdit(QWidget* AParent) : QLineEdit(AParent) {
    // setText leaves the caret at the end, and an edit narrower than its text then shows its tail, where an address,
    // a login or a date is read from its start. So a text the program puts in goes to the start, unless the user is
    // in the edit to type: what the user types, pastes or drops keeps its caret.
    connect(this, &QLineEdit::textEdited, this, [this] { FEdited = true; });
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (!std::exchange(FEdited, false)) ShowStart();
    });
    // The same text again is no change, but its caret still goes to the end: the next record with the same login.
    // Without the focus only the program moves the caret of a read-only edit.
    connect(this, &QLineEdit::cursorPositionChanged, this, [this](int, int ANew) {
        if (isReadOnly() && !hasFocus() && ANew > 0 && ANew == text().size() && !hasSelectedText())
            setCursorPosition(0);
    });
}

void TEdit::SetSilentText(const QString& AText) {
    {
        const QSignalBlocker blocker(this);
        setText(AText);
    }
    ShowStart();
}

void TEdit::ShowStartUnlessIn() {
    if (!hasFocus()) setCursorPosition(0);
}

void TEdit::ShowStart() {
    if (isReadOnly() || !hasFocus()) setCursorPosition(0);
}

bool TEdit::event(QEvent* AEvent) {
    // A tooltip must never become a way to read a secret.
    if (AEvent->type() == QEvent::ToolTip && (FHideContent || echoMode() != QLineEdit::Normal)) {
        AEvent->ignore();
        return true;
    }
    return QLineEdit::event(AEvent);
}

// ---------------------------------------------------------------------------------------------------------------------
// TComboBox

TComboBox::TComboBox(QWidget* AParent) : QComboBox(AParent) {
    setInsertPolicy(QComboBox::NoInsert);
}

void TComboBox::keyPressEvent(QKeyEvent* AEvent) {
    // Left unhandled, the key goes on to the parents, up to the dialog.
    if (isEditable() && (AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter)) {
        AEvent->ignore();
        return;
    }
    QComboBox::keyPressEvent(AEvent);
}

// ---------------------------------------------------------------------------------------------------------------------
// TValueListEditor

TValueListEditor::TValueListEditor(QWidget* AParent) : QTableWidget(AParent) {}

bool TValueListEditor::AtEnd(bool ANext) const {
    const QModelIndex current = currentIndex();
    if (!current.isValid()) return false;
    return ANext ? current.row() == rowCount() - 1 && current.column() == columnCount() - 1
                 : current.row() == 0 && current.column() == 0;
}

bool TValueListEditor::focusNextPrevChild(bool ANext) {
    // The view's own Tab handling wraps round from the last cell to the first: the grid would never let go.
    if (AtEnd(ANext)) return QWidget::focusNextPrevChild(ANext);
    return QTableWidget::focusNextPrevChild(ANext);
}

void TValueListEditor::closeEditor(QWidget* AEditor, QAbstractItemDelegate::EndEditHint AHint) {
    // Tab in an open editor: the delegate has committed it already; at the grid's end close it and leave.
    const bool next = AHint == QAbstractItemDelegate::EditNextItem;
    if ((next || AHint == QAbstractItemDelegate::EditPreviousItem) && AtEnd(next)) {
        QTableWidget::closeEditor(AEditor, QAbstractItemDelegate::NoHint);
        QWidget::focusNextPrevChild(next);
        return;
    }
    QTableWidget::closeEditor(AEditor, AHint);
}

// ---------------------------------------------------------------------------------------------------------------------
// TSpeedButton

TSpeedButton::TSpeedButton(QWidget* AParent) : QToolButton(AParent) {
    setAutoRaise(true);
    // A glyph beside an edit: Tab goes from edit to edit, and a key typed after Tab never presses it. The
    // keyboard reaches its command through the edit (Ctrl+C) or the window's shortcuts.
    setFocusPolicy(Qt::NoFocus);
    // Only the glyph shows; with the glyph cleared the caption (the seconds) shows in its place.
    setToolButtonStyle(Qt::ToolButtonIconOnly);

    FSecsDef = ReadCountdownTime();
    FSecs = FSecsDef;
    if (FSecs == 0 && FTag != 2) FTag = 1;

    FTimer = new QTimer(this);
    FTimer->setInterval(1000);
    connect(FTimer, &QTimer::timeout, this, &TSpeedButton::CountdownTick);
    connect(this, &QAbstractButton::pressed, this, &TSpeedButton::HandlePressed);
    connect(this, &QAbstractButton::clicked, this, &TSpeedButton::HandleClicked);
}

TSpeedButton::~TSpeedButton() {
    if (FWatchedWindow && FWatchedWindow != this) FWatchedWindow->removeEventFilter(this);
    // The window is going away with a copy still counting: do not leave the text behind.
    if (FTimer->isActive() && FGroupIndex == 0) {
        FTimer->stop();
        CaptureClipboardSerial();
        ClipboardClearIfHolds(FClipSerial);
    }
}

void TSpeedButton::SetGroupIndex(int AValue) {
    FGroupIndex = AValue;
    if (!defaultAction()) setCheckable(AValue != 0);
}

bool TSpeedButton::TimerEnabled() const {
    return FTimer->isActive();
}

void TSpeedButton::SetTimerEnabled(bool AValue) {
    if (!AValue && FTimer->isActive()) {
        FSecs = 0;
        CountdownTick();
    }
    if (AValue)
        FTimer->start();
    else
        FTimer->stop();
}

void TSpeedButton::Click(bool AIgnoreCtrl) {
    FIgnoreCtrl = AIgnoreCtrl;
    click();
    FIgnoreCtrl = false;
    CaptureClipboardSerial();
}

// Every handler of a click has run once the event that made it is handled.
void TSpeedButton::mouseReleaseEvent(QMouseEvent* AEvent) {
    QToolButton::mouseReleaseEvent(AEvent);
    CaptureClipboardSerial();
}

void TSpeedButton::keyReleaseEvent(QKeyEvent* AEvent) {
    QToolButton::keyReleaseEvent(AEvent);
    CaptureClipboardSerial();
}

bool TSpeedButton::Counting() const {
    return FTimer->isActive();
}

void TSpeedButton::HandlePressed() {
    FSerialAtPress = ClipboardLastSerial();
}

void TSpeedButton::HandleClicked() {
    // The countdown's own release of a toggle runs the handlers again; that is no click.
    if (FInTick) return;
    const bool wasCounting = FTimer->isActive();
    if (wasCounting && FTag != 2) setText(FCaption);

    const bool ctrl = !FIgnoreCtrl && IsCtrlDown();
    const bool run = FTag != 1 && !ctrl && (Down() || FGroupIndex == 0);
    if (run)
        FTimer->start();
    else
        FTimer->stop();

    if (run) {
        FSecs = FSecsDef;
        if (FTag != 2) {
            if (FGlyph.isNull()) FGlyph = icon();
            setIcon(QIcon());
        }
        FCaption = text();
        if (FTag != 2) setText(QString::number(FSecs));
        // Handlers connected after this button's own run after this; learn what they placed once they are done
        // (after the mouse or key event, or at the latest on the next turn of the event loop).
        FCapturePending = true;
        QTimer::singleShot(0, this, [this] { CaptureClipboardSerial(); });
    } else if (FTag != 1 && FTag != 2) {
        FCaption = text();
        setText(QString());
        if (!FGlyph.isNull()) setIcon(FGlyph);
    }
}

void TSpeedButton::CaptureClipboardSerial() {
    if (!FCapturePending) return;
    FCapturePending = false;
    const uint64_t last = ClipboardLastSerial();
    FClipSerial = last != FSerialAtPress ? last : 0;
}

void TSpeedButton::CountdownTick() {
    --FSecs;
    if (FSecs > 0) {
        if (FTag != 2) setText(QString::number(FSecs));
        return;
    }
    if (FTag != 2) {
        setText(FCaption);
        if (!FGlyph.isNull()) setIcon(FGlyph);
    }
    FTimer->stop();

    if (FGroupIndex != 0) {
        // Release the toggle and run its handler again (the show-password handlers mask the text again).
        FInTick = true;
        QAction* action = defaultAction();
        if (action && action->isCheckable()) {
            // The button follows its action; trigger only from the down state, so that this never shows anything.
            if (action->isChecked()) action->trigger();
            setChecked(false);
        } else {
            setChecked(false);
            if (action)
                action->trigger();
            else
                emit clicked(false);
        }
        FInTick = false;
    } else {
        CaptureClipboardSerial();
        ClipboardClearIfHolds(FClipSerial);
        FClipSerial = 0;
    }
}

void TSpeedButton::ShowCountdownLook() {
    if (!Counting() || FTag == 2) return;
    setIcon(QIcon());
    setText(QString::number(FSecs));
}

void TSpeedButton::actionEvent(QActionEvent* AEvent) {
    QToolButton::actionEvent(AEvent);
    // A change of the bound action puts its icon and text back; keep the countdown showing.
    if (AEvent->type() == QEvent::ActionChanged && AEvent->action() == defaultAction()) ShowCountdownLook();
}

void TSpeedButton::showEvent(QShowEvent* AEvent) {
    QToolButton::showEvent(AEvent);
    QWidget* window = this->window();
    if (window != FWatchedWindow) {
        if (FWatchedWindow) FWatchedWindow->removeEventFilter(this);
        FWatchedWindow = window;
        FWatchedWindow->installEventFilter(this);
        connect(FWatchedWindow, &QObject::destroyed, this, [this, window] {
            if (FWatchedWindow == window) FWatchedWindow = nullptr;
        });
    }
}

bool TSpeedButton::eventFilter(QObject* AWatched, QEvent* AEvent) {
    // The window closed (or was hidden by the program, not minimized): end the countdown as at zero.
    if (AWatched == FWatchedWindow && AEvent->type() == QEvent::Hide && !AEvent->spontaneous()) EndCountdownOnClose();
    return QToolButton::eventFilter(AWatched, AEvent);
}

void TSpeedButton::EndCountdownOnClose() {
    if (FTimer->isActive()) SetTimerEnabled(false);
}

// ---------------------------------------------------------------------------------------------------------------------

void SetSilentFocusedNode(QTreeView& ATree, const QModelIndex& AIndex) {
    QItemSelectionModel* selection = ATree.selectionModel();
    if (!selection) return;
    {
        const QSignalBlocker blocker(selection);
        selection->setCurrentIndex(AIndex, QItemSelectionModel::NoUpdate);
    }
    ATree.viewport()->update();
}
