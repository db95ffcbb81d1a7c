#pragma once
// The options dialog: interface language, server port, the expiry check at start-up, the preview rules of
// attached files and a page of hot keys that is shown but cannot be switched on. Settings go to the per-user
// "Settings.ini" ([Settings] Language, [Options] the rest).

#include <QDialog>
#include <QPalette>
#include <QString>

#include <cstdint>
#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTreeWidget;
class QWidget;

namespace Ui {
class TFormOptions;
}

class TFormOptions : public QDialog {
    Q_OBJECT

public:
    // The largest preview size in KB: its size in bytes must fit a signed 32-bit number.
    static constexpr int MaxSizeToPreview = 2097151;
    // Widening steps of the option tree while it shows a scroll bar, at most.
    static constexpr int MaxTreeSteps = 50;
    // The clash mark of a hot-key edit.
    static const QColor ClashColor;

    // Created by its caller with the main window as owner, shown through ExecModal and freed by the caller.
    explicit TFormOptions(QWidget* AOwner);
    ~TFormOptions() override;

    // Controls, as the layout names them.
    QTreeWidget* tvOptions = nullptr;
    QStackedWidget* pnlPages = nullptr;
    QWidget* pnlGlobal = nullptr;
    QWidget* pnlPreview = nullptr;
    QWidget* pnlHotKeys = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QGroupBox* grpGlobal = nullptr;
    QLabel* lblLanguage = nullptr;
    QComboBox* cmbLanguages = nullptr;
    QLabel* lblPort = nullptr;
    QLineEdit* edtPort = nullptr;
    QCheckBox* chkUseDefaultPort = nullptr;
    QCheckBox* chkCheckPasswords = nullptr;
    QCheckBox* chkMinimizeToTray = nullptr;
    QFrame* bvlMinimizeToTray = nullptr;
    QGroupBox* grpExclude = nullptr;
    QLineEdit* edtExclude = nullptr;
    QGroupBox* grpMaximum = nullptr;
    QRadioButton* chkLoadCompletely = nullptr;
    QRadioButton* chkLoad = nullptr;
    QLineEdit* edtMaximum = nullptr;
    QLabel* lblKB = nullptr;
    QGroupBox* grpHotKeys = nullptr;
    QCheckBox* chkHKEnable = nullptr;
    QLabel* lblHKLogin = nullptr;
    QLabel* lblHKPassword = nullptr;
    QLabel* lblHKUrl = nullptr;
    QLabel* lblHKMenu = nullptr;
    QLabel* lblHKAutoType = nullptr;
    QLineEdit* edtLogin = nullptr;
    QLineEdit* edtPassword = nullptr;
    QLineEdit* edtUrl = nullptr;
    QLineEdit* edtMenu = nullptr;
    QLineEdit* edtAutoType = nullptr;
    QCheckBox* chkHKLoginCtrl = nullptr;
    QCheckBox* chkHKLoginAlt = nullptr;
    QCheckBox* chkHKLoginShift = nullptr;
    QCheckBox* chkHKPasswordCtrl = nullptr;
    QCheckBox* chkHKPasswordAlt = nullptr;
    QCheckBox* chkHKPasswordShift = nullptr;
    QCheckBox* chkHKUrlCtrl = nullptr;
    QCheckBox* chkHKUrlAlt = nullptr;
    QCheckBox* chkHKUrlShift = nullptr;
    QCheckBox* chkHKMenuCtrl = nullptr;
    QCheckBox* chkHKMenuAlt = nullptr;
    QCheckBox* chkHKMenuShift = nullptr;
    QCheckBox* chkHKAutoTypeCtrl = nullptr;
    QCheckBox* chkHKAutoTypeAlt = nullptr;

    // Handlers, callable as the user's action.
    void FormCreate();
    // Checks and stores the settings; False (after a message) keeps the dialog open.
    bool btnOKClick();
    void chkUseDefaultPortClick();
    void tvOptionsChange();
    void chkHKEnableClick();
    // A key pressed in a hot-key edit (a virtual-key code): the edit shows its name; AKey is consumed (0).
    void edtLoginKeyDown(QLineEdit* ASender, uint16_t& AKey);
    // A character typed in a hot-key edit; set to 0 when it is dropped.
    void edtLoginKeyPress(QLineEdit* ASender, QChar& AKey);
    void edtLoginChange(QLineEdit* ASender);
    void chkHKLoginCtrlClick();
    void LoadLanguage();
    void CheckHotKeys();
    // The layout step of the set-up: widens the tree by 4 pixels while it shows a vertical scroll bar that
    // widening can remove (at most MaxTreeSteps times), and the form for the expiry box's caption. The tree's
    // total growth.
    int AdjustLayout();
    // Whether a tree of this outer size shows a vertical scroll bar, and whether its rows alone overflow the
    // height (then no width removes the bar).
    bool TreeShowsScrollBar(int AWidth, int AHeight, bool* AByHeight = nullptr) const;

    // Whether the hot-key edit carries the clash mark.
    bool IsClashing(const QLineEdit* AEdit) const;
    // The virtual-key code of a key event for the hot-key edits; 0 for keys that only type a character.
    static uint16_t HotKeyCode(int AQtKey, Qt::KeyboardModifiers AModifiers);

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    struct THotKeyRow {
        QString Name; // "Login", "Password", "Url", "Menu": the keys HK<Name>, HK<Name>Ctrl, ...
        QString Default;
        QLabel* Label = nullptr;
        QLineEdit* Edit = nullptr;
        QCheckBox* Ctrl = nullptr;
        QCheckBox* Alt = nullptr;
        QCheckBox* Shift = nullptr;
        bool Clash = false;
    };
    THotKeyRow* RowOf(const QLineEdit* AEdit);
    const THotKeyRow* RowOf(const QLineEdit* AEdit) const;
    void BindControls();

    std::unique_ptr<Ui::TFormOptions> ui;
    THotKeyRow FRows[4];
    QPalette FEditPalette; // the hot-key edits' normal look
};
