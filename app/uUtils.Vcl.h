#pragma once
// Helpers every window shares: message boxes, the clipboard, placing a form on its monitor, caption widths,
// the edit fields' context menu, and saving and restoring column layouts.

#include <QByteArray>
#include <Qt>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class QCheckBox;
class QDialog;
class QHeaderView;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPlainTextEdit;
class QRadioButton;
class QTreeView;
class QWidget;
class TCustomIniFile;

// --- message boxes ---

// Flags: buttons in the low nibble, the icon in 0x70.
inline constexpr int MB_OK = 0x00;
inline constexpr int MB_OKCANCEL = 0x01;
inline constexpr int MB_YESNOCANCEL = 0x03;
inline constexpr int MB_YESNO = 0x04;
inline constexpr int MB_ICONERROR = 0x10;
inline constexpr int MB_ICONQUESTION = 0x20;
inline constexpr int MB_ICONWARNING = 0x30;
inline constexpr int MB_ICONINFORMATION = 0x40;
// Results: the button chosen.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Receives every box in place of a dialog and returns the button result.
using TMsgBoxHook = std::function<int(const QString& AText, const QString& ACaption, int AFlags)>;
// Installs AHook (an empty one brings the dialogs back); returns the hook it replaces. Tests answer boxes this
// way; a run without a user routes them to MsgBoxToLog.
TMsgBoxHook SetMsgBoxHook(TMsgBoxHook AHook);

// Modal message box; the result is IDOK, IDCANCEL, IDYES or IDNO. A box asked for off the GUI thread is shown
// by the GUI thread while the caller waits (so the GUI thread must not be waiting for that caller).
int MsgBox(const QString& AText, const QString& ACaption, int AFlags);
// MsgBox captioned by its icon: the language's "Warning" for warnings, "Error" for errors, none otherwise.
int ShowMsg(const QString& AText, int AFlags);
// What a box answers when it is closed without a choice: OK for a box with only OK, Cancel when it has Cancel,
// otherwise No.
int MsgBoxDismissResult(int AFlags);
// A program the user asked for (the opener, the terminal, a record's program) could not be started: one error box
// naming it, and a log entry. A record's program is named as stored, before its placeholders are filled in.
void ShowStartFailed(const QString& AProgram);
// A hook for runs without a user: writes the box to standard error and to the log and answers as a dismissed box.
int MsgBoxToLog(const QString& AText, const QString& ACaption, int AFlags);
// The dialog MsgBox would show for these flags, not yet run; text is shown as plain text.
std::unique_ptr<QMessageBox> CreateMsgBox(const QString& AText, const QString& ACaption, int AFlags,
                                          QWidget* AParent = nullptr);
// The result of the button that closed a box made by CreateMsgBox (QMessageBox::exec's value).
int MsgBoxResult(int AExecResult, int AFlags);

// --- clipboard ---

// MIME format that tells clipboard managers not to keep an entry, and its value.
inline constexpr const char* ClipboardSecretFormat = "x-kde-passwordManagerHint";
inline constexpr const char* ClipboardSecretValue = "secret";

// Puts AText on the clipboard, trying up to AAttempts times 100 ms apart. With ATimeoutSecs of 1 or more the
// clipboard is emptied that many seconds later, on the GUI thread, but only while it still holds this text.
// ASecret adds the hint that keeps clipboard managers from storing it. Result: whether the text was placed.
// Called off the GUI thread, the work is handed to the GUI thread and the result is True.
bool ClipboardSetText(const QString& AText, int ATimeoutSecs, bool ASecret = true, int AAttempts = 5);
// Number of the last ClipboardSetText call on the GUI thread (0: none yet); each call takes a new one.
uint64_t ClipboardLastSerial();
// The seconds after which the text of that call is emptied again; 0 when no clearing was scheduled for it.
int ClipboardLastTimeout();
// Whether the clipboard still holds what call ASerial placed.
bool ClipboardHolds(uint64_t ASerial);
// Empties the clipboard when it still holds what call ASerial placed; result: whether it did.
bool ClipboardClearIfHolds(uint64_t ASerial);
// Empties the clipboard when it holds any text this process placed through ClipboardSetText (for the exit).
bool ClipboardClearOwn();
// The length of one second of ClipboardSetText's ATimeoutSecs, in milliseconds (1000); tests shorten it.
void SetClipboardSecondMs(int AMs);

// --- forms and controls ---

// Moves the top-level widget so that it lies wholly in the work area of its monitor; the size is kept, and a
// form larger than the area ends at the area's left and top edges.
void FitFormToMonitor(QWidget* AForm);
// Width of the caption in the control's font plus the control's height (room for the box or circle).
int TextFitWidth(const QCheckBox* ACheckBox);
int TextFitWidth(const QRadioButton* ARadioButton);

// Typing limits: only what the user adds past AMax characters is refused, and a paste or drop that does not fit
// whole is cut to what fits, as a line edit's own maximum length cuts it. A text the program set is taken whole
// (a value loaded from the server is never cut), and a longer one may still be shortened.
void SetTypingLimit(QLineEdit* AEdit, int AMax);
// The memo's form; AProgramSets says whether the program is setting the text at the moment.
void SetTypingLimit(QPlainTextEdit* AMemo, int AMax, std::function<bool()> AProgramSets);
// What is left of a change from AOld to ANew when the text may not grow past AMax characters: the text inserted
// before the caret ACaret is cut to what fits. AOld when nothing of it fits; ACaret then ends where it was put,
// otherwise after the text kept.
QString CutToTypingLimit(const QString& AOld, const QString& ANew, int AMax, int& ACaret);

// An extra item of the edit context menu: element 0 the caption, element 1 the text that replaces the selection.
using TStrMenuItem = QStringList;
using TMenuItems = QList<TStrMenuItem>;
// The context menu of a QLineEdit, QPlainTextEdit or QTextEdit: its standard entries, then AItems. The caller
// owns the menu. nullptr for any other widget.
QMenu* CreateEditContextMenu(QWidget* AEdit, const TMenuItems& AItems);
// Shows that menu at the mouse pointer and runs the entry chosen.
void ShowEditContextMenu(QWidget* AEdit, const TMenuItems& AItems = {});

// --- column layouts ---
//
// One value per header: 4 bytes per column in index order: the display position, 1 when visible, and the width
// as a little-endian 16-bit number. A list view stores (index, 1, width) and restores only widths. A value whose
// size does not fit the header's column count is ignored.

// Sizes read from a settings file are held to 0..SettingsPixelsMax before any arithmetic: a hand-edited or
// damaged file must not overflow the layout.
constexpr int SettingsPixelsMax = 32767;
int SettingsPixels(int64_t AValue);

QByteArray TreeColumnsValue(const QHeaderView& AHeader);
// False, with nothing changed, when the value does not fit.
bool ApplyTreeColumns(QHeaderView& AHeader, const QByteArray& AValue);
QByteArray ListViewColumnsValue(const QHeaderView& AHeader);
bool ApplyListViewColumns(QHeaderView& AHeader, const QByteArray& AValue);

// Through an INI object the caller holds (no write-back).
void SaveTreeColumns(const QTreeView& ATree, TCustomIniFile& AIni, const QString& ASection, const QString& AKey);
bool LoadTreeColumns(QTreeView& ATree, TCustomIniFile& AIni, const QString& ASection, const QString& AKey);
void SaveListViewColumns(const QTreeView& AList, TCustomIniFile& AIni, const QString& ASection, const QString& AKey);
bool LoadListViewColumns(QTreeView& AList, TCustomIniFile& AIni, const QString& ASection, const QString& AKey);

// Through the per-user "Settings.ini"; Save writes the file back and reports whether that worked.
bool SaveTreeColumns(const QTreeView& ATree, const QString& ASection, const QString& AKey);
bool LoadTreeColumns(QTreeView& ATree, const QString& ASection, const QString& AKey);
bool SaveListViewColumns(const QTreeView& AList, const QString& ASection, const QString& AKey);
bool LoadListViewColumns(QTreeView& AList, const QString& ASection, const QString& AKey);
// A width that shows a date and time text of the program's format whole in one of the view's columns.
int DateTimeColumnWidth(const QTreeView& AView);

// --- modifier keys ---

// Receives every modifier query in place of the application's state (tests press Ctrl, Shift or Alt this way).
using TModifiersHook = std::function<Qt::KeyboardModifiers()>;
// Installs AHook (an empty one brings the real state back); returns the hook it replaces.
TModifiersHook SetModifiersHook(TModifiersHook AHook);
// The modifier keys as of the last input event the application handled.
Qt::KeyboardModifiers KeyboardModifiers();
bool IsCtrlDown();
bool IsShiftDown();
bool IsAltDown();

// --- file choosers ---

enum class TFileDialogKind { Open, OpenMany, Save, Folder };

// One file chooser: what the caller asks and, on return, what was chosen.
struct TFileDialogCall {
    TFileDialogKind Kind = TFileDialogKind::Open;
    QWidget* Parent = nullptr;
    QString Caption;
    QString Path;   // the starting folder or file
    QString Filter; // Qt's form: "Text files (*.txt);;All files (*)"
    int FilterIndex = 0; // 0-based; in: the filter shown first, out: the one chosen
};
// Receives every chooser in place of a dialog; returns the paths chosen (empty: cancelled) and may set
// FilterIndex.
using TFileDialogHook = std::function<QStringList(TFileDialogCall& ACall)>;
TFileDialogHook SetFileDialogHook(TFileDialogHook AHook);
// Shows the chooser; the paths chosen, none when cancelled. Open, Save and Folder give at most one.
QStringList ChooseFiles(TFileDialogCall& ACall);
// One path, or the empty text when cancelled; AFilterIndex (0-based) in and out when given.
QString ChooseOpenFile(QWidget* AParent, const QString& ACaption, const QString& APath, const QString& AFilter,
                       int* AFilterIndex = nullptr);
QStringList ChooseOpenFiles(QWidget* AParent, const QString& ACaption, const QString& APath, const QString& AFilter,
                            int* AFilterIndex = nullptr);
QString ChooseSaveFile(QWidget* AParent, const QString& ACaption, const QString& APath, const QString& AFilter,
                       int* AFilterIndex = nullptr);

// --- modal dialogs ---

// Receives every dialog that ExecModal would run, already shown, in place of its modal loop. It answers the way a
// user would (fills controls, clicks OK, calls done()); the dialog's result() is then the result. A dialog the hook
// leaves open is closed as rejected.
using TModalHook = std::function<void(QDialog& ADialog)>;
TModalHook SetModalHook(TModalHook AHook);
// QDialog::exec, or the hook's answer: QDialog::Accepted or QDialog::Rejected (or any value passed to done()).
int ExecModal(QDialog& ADialog);
// How many dialogs (ExecModal) and message boxes (MsgBox on the GUI thread, a hook's answer too) are running at the
// moment, one inside the other (0: none).
int ModalDepth();
