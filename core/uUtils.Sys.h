#pragma once
// Contact with the operating system: the desktop's opener, shell commands, key and button state,
// file-system helpers, the distribution, the program path and X11 window helpers.

#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>

class QWindow;
// Xlib's display handle; Xlib itself stays out of the headers (its macros clash with Qt).
struct _XDisplay;

class TSysFunc {
public:
    TSysFunc() = delete;

    // xdg-open with ACommand as its single argument, no shell in between, started detached: a viewer it
    // runs in the foreground never holds up the caller. True when xdg-open was started.
    static bool Open(const QString& ACommand);
    static bool OpenEmail(const QString& AEmail);
    // Starts AProgram (looked up in PATH unless it holds a "/") with AArgs as its arguments, detached and
    // without a shell; the child is reaped by the system, never waited for. True when the program started.
    static bool Start(const QString& AProgram, const QStringList& AArgs = {});
    // Splits a parameter line into arguments the way a shell groups words, and no further: blanks separate,
    // single quotes keep everything literal, double quotes keep everything but \" \\ \$ \` literal, and a
    // backslash outside quotes takes the next character literally. Variables, "~", globs and operators stay
    // plain text. An unclosed quote runs to the end of the line.
    static QStringList SplitArgs(const QString& AParams);
    // Through the shell on purpose: only for fixed command lines, never with outside text in them. Only a
    // shell that could not be started gives False; the command's exit status is not looked at.
    static bool Run(const QString& AProgram, const QString& AParams = QString());
    // The command's standard output, line feeds included, each byte taken as the character of
    // the same code. Empty when the command could not be started. ATimeOut and APath are not used.
    static QString RunCommand(const QString& ACommand, unsigned ATimeOut, const QString& APath);
    // AReturnFirstLine: only the first line, without its line break.
    static QString RunCommand(const QString& ACommand, bool AReturnFirstLine = false);
    static bool SearchOnline(const QString& AQuery);
};

class TSysKbd {
public:
    TSysKbd() = delete;

    static constexpr int KeyShift = 16;
    static constexpr int KeyCtrl = 17;
    static constexpr int KeyAlt = 18;

    // Modifier state as the application knows it; False without a GUI application.
    static bool IsAltPressed();
    static bool IsCtrlPressed();
    static bool IsShiftPressed();
    // The key that types AChar (KeyShift, KeyCtrl, KeyAlt as codes: the modifiers); False without a display.
    static bool IsPressed(QChar AChar);
};

class TSysMouse {
public:
    TSysMouse() = delete;

    // Physical buttons: 1 left, 2 right, 4 middle.
    static constexpr int ButtonLeft = 1;
    static constexpr int ButtonRight = 2;
    static constexpr int ButtonMiddle = 4;

    // The pointer map swaps buttons 1 and 3 (left-handed). All False without a display.
    static bool IsButtonsSwapped();
    // The primary button: the physical right one when swapped.
    static bool IsLeftButtonPressed();
    static bool IsMiddleButtonPressed();
    // The physical right button, swap or not.
    static bool IsRightButtonPressed();
};

class TFS {
public:
    TFS() = delete;

    // Probes by creating and removing a numbered sub-folder; whatever the probe created is removed again.
    static bool IsDirectoryWriteable(const QString& ADirectory);
    // Opens APath to all users (mode 01777: the sticky bit keeps users from deleting each other's files).
    static bool SetWriteAccess(const QString& APath);
    // Refuses an existing target. Errors raise EFOpenError (opening, creating) or EStreamError (copying);
    // a partly written target is removed. AHandle and AMove are not used.
    static bool CopyFile(void* AHandle, const QString& AFileFrom, const QString& AFileTo, bool AMove = false);
};

class TOS {
public:
    TOS() = delete;

    static constexpr bool IsLinux() {
#ifdef Q_OS_LINUX
        return true;
#else
        return false;
#endif
    }
    static constexpr bool IsMac() {
#ifdef Q_OS_MACOS
        return true;
#else
        return false;
#endif
    }
    static constexpr bool IsWindows() {
#ifdef Q_OS_WIN
        return true;
#else
        return false;
#endif
    }

    // ID and VERSION_ID of the release file, read once on first use.
    static QString Name();
    static QString Version();
    // The numbers before and after the first "." of Version; a part that is no number gives 0.
    static int VersionMajor();
    static int VersionMinor();
    static bool IsUbuntu();
    static bool IsCentOS();

    // Tests only: read another release file on the next call.
    static void SetReleaseFile(const QString& AFileName);
};

class TSysUtils {
public:
    TSysUtils() = delete;

    // The folder of the executable with a trailing "/" (not the working folder).
    static QString GetProgramPath();
};

// X11 windows are their XIDs; a platform window is a QWindow. Calls given no display open the default one
// and close it again. Without a display every call gives False, 0 or empty text.
class TSysWin {
public:
    TSysWin() = delete;

    using TDisplay = _XDisplay;
    using TWindow = unsigned long;
    // False skips the remaining siblings of the window (and its own subtree); the walk goes on one level up.
    using TEnumFunc = std::function<bool(TDisplay* ADisplay, TWindow AWindow)>;

    // Opens the default display into ADisplay unless it holds one already; close it with CloseDisplay.
    static bool OpenDisplay(TDisplay*& ADisplay);
    static void CloseDisplay(TDisplay*& ADisplay);

    // The root of the window's screen; the default root for 0.
    static TWindow GetRoot(TWindow AWindow = 0, TDisplay* ADisplay = nullptr);
    // Depth-first from the root: each child, then its subtree, then the next child. Always 0.
    static TWindow Enum(const TEnumFunc& AFunc, TDisplay* ADisplay = nullptr);
    // The last window met whose title contains AText; 0 when none.
    static TWindow Find(const QString& AText, TDisplay* ADisplay = nullptr);
    static QString GetText(TWindow AWindow, TDisplay* ADisplay = nullptr);
    // At most 2048 characters.
    static QString GetText(const QWindow* AWindow);
    // The root's _NET_ACTIVE_WINDOW.
    static TWindow GetActive(TDisplay* ADisplay = nullptr);
    static TWindow GetForeground(TDisplay* ADisplay = nullptr);
    // Asks the window manager to activate the window.
    static bool Activate(TWindow AWindow, TDisplay* ADisplay = nullptr);
    // _NET_WM_STATE does not hold _NET_WM_STATE_HIDDEN.
    static bool IsVisible(TWindow AWindow, TDisplay* ADisplay = nullptr);
    static bool Minimize(TWindow AWindow, TDisplay* ADisplay = nullptr);
    static bool Minimize(QWindow* AWindow);
    // Transient for AParent.
    static bool SetModal(TWindow AWindow, TWindow AParent, TDisplay* ADisplay = nullptr);
    // Asks the window manager for the modal and above states.
    static bool SetModal(TWindow AWindow, TDisplay* ADisplay = nullptr);
    // The outermost platform window at the screen point; nullptr when none.
    static QWindow* GetAtPos(int X, int Y);
    static int GetMenuHeight();
    // A platform window belongs to this process; an X11 window tells its own through _NET_WM_PID (0: unknown).
    static pid_t GetPID(const QWindow* AWindow);
    static pid_t GetPID(TWindow AWindow, TDisplay* ADisplay = nullptr);
    // Sets the window's owner (transient parent).
    static bool SetParent(QWindow* AWindow, QWindow* AParent);
    // Moves the window without resizing it.
    static bool SetPos(QWindow* AWindow, int X, int Y);
};
