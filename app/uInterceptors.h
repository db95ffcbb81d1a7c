#pragma once
// Controls with extra behaviour that the forms use in place of the plain ones: a check box that can be set
// without its handlers running, an edit that knows it holds hidden content and shows a text the program puts in
// from its start, a combo box whose Enter is the dialog's, the copy button that counts down and then empties the
// clipboard, and the name/value grid that Tab leaves at its ends.

#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QLineEdit>
#include <QString>
#include <QTableWidget>
#include <QToolButton>

#include <cstdint>

class QEvent;
class QModelIndex;
class QTimer;
class QTreeView;

class TCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit TCheckBox(QWidget* AParent = nullptr);
    explicit TCheckBox(const QString& AText, QWidget* AParent = nullptr);

    // Sets the check state without any of the box's signals (clicked, toggled, state changed) firing.
    void SetSilentChecked(bool AValue);
};

// An edit that shows a text the program puts in from its start, and never shows a secret in a tooltip.
class TEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TEdit(QWidget* AParent = nullptr);

    // Marks an edit whose text is a secret. Such an edit, like any masked one, never shows a tooltip.
    bool HideContent() const { return FHideContent; }
    void SetHideContent(bool AValue) { FHideContent = AValue; }

    // Sets the text without the edit's signals firing; it is shown from its start all the same.
    void SetSilentText(const QString& AText);
    // Shows the text from its start unless the user is in the edit, whose caret and selection stay theirs. For a
    // text shown again: setting the text the edit holds moves nothing, so a tail the user read would stay in view.
    void ShowStartUnlessIn();

protected:
    bool event(QEvent* AEvent) override;

private:
    void ShowStart();

    bool FHideContent = false;
    // The user's edit (typing, paste, drop) whose change is being reported.
    bool FEdited = false;
};

// A combo box whose typed text stays out of its list. Editable, Return and Enter leave the text as it is and go on
// to the dialog, which presses its default button, as from an edit: Qt's own handling would put a list entry in
// place of a wholly selected text (as Tab leaves it) and keep the key from the dialog.
class TComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TComboBox(QWidget* AParent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* AEvent) override;
};

// A name/value grid. Tab and Shift+Tab go from cell to cell inside it, but leave it from its last and first cell,
// as from any other control; an open cell editor is committed first.
class TValueListEditor : public QTableWidget {
    Q_OBJECT
public:
    explicit TValueListEditor(QWidget* AParent = nullptr);

protected:
    bool focusNextPrevChild(bool ANext) override;
    void closeEditor(QWidget* AEditor, QAbstractItemDelegate::EndEditHint AHint) override;

private:
    // Whether the current cell is the last (ANext) or the first one, where Tab or Shift+Tab leaves the grid.
    bool AtEnd(bool ANext) const;
};

// The countdown length of copy buttons, in seconds: the user's own when the user keeps options for all, else the
// shared one; at most 99. Secrets copied without a button are cleared after the same time.
int ReadCountdownTime();

// Copy button. Tag and GroupIndex choose its behaviour:
// - Tag 0, GroupIndex 0: a copy button; a click counts down in its caption (the glyph hidden meanwhile) and at
//   zero empties the clipboard if it still holds the text put there during the click (through ClipboardSetText).
// - Tag 1: no countdown (also given at creation when the countdown length is 0).
// - Tag 2: counts down without changing its look.
// - GroupIndex not 0: a toggle button; the countdown runs while it is down, and at zero it is released and its
//   handler runs again: its checkable default action is triggered, or without one clicked(false) is emitted.
// A click with Ctrl held starts no countdown and ends a running one. A countdown still running when the
// button's window is closed (or hidden by the program) ends as at zero; when the button is destroyed, a copy
// button's text is cleared in the same way.
// The button's own handling of a click runs before handlers connected to clicked later; what they put on the
// clipboard during the click is still the text it clears. A toggle bound to an action needs a checkable action.
class TSpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget* AParent = nullptr);
    ~TSpeedButton() override;

    int Tag() const { return FTag; }
    void SetTag(int AValue) { FTag = AValue; }
    int GroupIndex() const { return FGroupIndex; }
    // Not 0 makes the button a toggle.
    void SetGroupIndex(int AValue);
    bool Down() const { return isChecked(); }
    void SetDown(bool AValue) { setChecked(AValue); }

    // Whether the countdown runs. Writing False while it runs ends it at once, as at zero.
    bool TimerEnabled() const;
    void SetTimerEnabled(bool AValue);

    // Seconds left, and the countdown length read from the options at creation (at most 99).
    int Secs() const { return FSecs; }
    int SecsDef() const { return FSecsDef; }

    // A click in code. With AIgnoreCtrl a Ctrl key held meanwhile (Ctrl+C in an edit) does not stop the countdown.
    void Click(bool AIgnoreCtrl = false);
    // One second of the countdown; the timer runs it.
    void CountdownTick();

protected:
    void actionEvent(QActionEvent* AEvent) override;
    void mouseReleaseEvent(QMouseEvent* AEvent) override;
    void keyReleaseEvent(QKeyEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    void showEvent(QShowEvent* AEvent) override;

private:
    void HandlePressed();
    void HandleClicked();
    void CaptureClipboardSerial();
    void ShowCountdownLook();
    void EndCountdownOnClose();
    bool Counting() const;

    int FSecs = 0;
    int FSecsDef = 0;
    QIcon FGlyph;
    QString FCaption;
    QTimer* FTimer = nullptr;

    int FTag = 0;
    int FGroupIndex = 0;
    bool FIgnoreCtrl = false;
    bool FInTick = false;
    // What ClipboardSetText had placed last when the button was pressed, and what this click placed (0: none).
    uint64_t FSerialAtPress = 0;
    bool FCapturePending = false;
    uint64_t FClipSerial = 0;
    QWidget* FWatchedWindow = nullptr;
};

// Makes AIndex the tree's current item without the selection model's signals (current changed) firing.
void SetSilentFocusedNode(QTreeView& ATree, const QModelIndex& AIndex);
