#pragma once
// The main window: the session, the folder tree, the record list and the details panel, and the gateway
// through which every request of the program goes.

#include "app/uClientMsg.h"
#include "dialogs/uPass.h"
#include "model/uPrgClasses.h"
#include "platform/VirtualTree.h"

#include <QHash>
#include <QMainWindow>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <thread>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QResizeEvent;
class QSplitter;
class QStackedWidget;
class QStatusBar;
class QSystemTrayIcon;
class QTableWidget;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class TCheckBox;
class TEdit;
class TSpeedButton;
class TStream;

class TFormMain : public QMainWindow {
    Q_OBJECT

public:
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    // --- session ---
    uint32_t ClientId = 0; // 0 before the first logon; a logoff keeps it
    bool Connected = false;
    QString Computer;      // the computer of the open session; empty otherwise
    QString Login, Domain; // of the last sign-in
    bool Batch = false;    // batch export mode
    QString LogonFile;     // the export INI file given on the command line
    QString ExportFile;    // its [Export] File

    void actFileConnectExecute(QObject* Sender);
    void actFileDisconnectExecute(QObject* Sender);
    bool Connect(const QString& AComputer);
    // A non-empty value logs on to that computer; the empty text logs off.
    void SetComputer(const QString& Value);
    void SetDisconnected();
    void UpdateCaption();
    uint32_t CheckPassword(const QString& AComputer, const QString& ALogin, const QString& APassword,
                           const QString& ADomain, const QString& ACode, QString& AOptions);
    bool ConnectOKFunc(const QString& AComputer, const QString& ALogin, const QString& APassword,
                       const QString& ADomain, const QString& ACode, bool& ASaveLogin, bool& AUseCode);
    void SendKeepAlive();

    // --- program life: creation, first show, timer, shutdown ---
    void FormCreate();
    void TimerTimer();
    // The delay of the timer's first tick, which signs in; tests shorten it.
    static inline int FirstTickMs = 500;
    // Saves, logs off, stops the background thread; the program's exit code.
    int Shutdown(int AExitCode);

    // --- folder tree, record list and cache ---
    TVirtualStringTree* tvFolders = nullptr;
    TVirtualStringTree* tvRecords = nullptr;
    PVirtualNode PClickedFld = nullptr; // folder-tree node under the last mouse press
    TRecSelected RecSel;                // the record shown in the details panel
    QString sRestore = QStringLiteral("Recovered");
    int PathStepWaitMs = 400; // SetDataPath's pause after each folder

    void FoldersUpdate(bool AWithRecords, PVirtualNode ANode, bool ARefresh);
    bool FoldersLoad(bool AWithRecords, PVirtualNode AParentNode, PFolderData& ASelectedData);
    bool FoldersShow(bool AWithRecords, PVirtualNode ANode);
    void ItemUpdate(PFolderData AData, bool ARefresh);
    void ItemLoad(PFolderData AData);
    bool LoadRec(TRecId AId, TRec& ARec);
    void ClearCache();
    QString GetDataPath();
    PVirtualNode SetDataPath(const QString& Path);
    bool ShowEditedDlg(const TRec& ARec, bool AAllowYes);
    static uint16_t GetIconIndex(uint32_t ADataFlags, uint32_t AFlags, uint16_t AIndex);
    // The root node (the computer signed in to), record id 0, registered for lookups by id.
    PVirtualNode AddRootNode(uint32_t AFlags, const QString& ACaption);
    // The folder-tree node of a record id, or nullptr; nodes are found again by id after a request.
    PVirtualNode FindFolderNode(TRecId AId) const;
    PFolderData NodeData(TVirtualStringTree* ATree, PVirtualNode ANode) const;
    // Stale when never loaded (0) or older than TicksToUpdate.
    static bool IsStale(uint64_t AStamp);
    void SetTreeImages(bool ACompact);
    // The 20-pixel record images, for the lists of the dialogs.
    const TVTImageList& ImagesRecs20() const { return FImagesRecs20; }

    // --- details panel ---
    void FormSet(PFolderData AParentData, PFolderData AData);
    void FormReset(const QString& Name);

    // --- request engine: every request of the program ---
    uint32_t Msg(uint32_t AMsg, TStream& AStream, TStream* AResult);
    uint32_t Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, TStream* AResult);
    uint32_t Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, const QString& AString,
                 TStream* AResult);
    uint32_t Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, TStream* AStream,
                 TStream* AResult);
    uint32_t Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, TStream* AStream,
                 QString& AResult);
    uint32_t Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, QString& AResult);
    uint32_t Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, const QString& AParams, TReplyText& AResult);
    bool Msg(uint32_t AMsg, uint32_t AId, uint32_t AFlags, uint32_t& AResult);

    TMsgEngine& Engine() { return FEngine; }

    // --- actions ---
    QAction* actFileDisconnect = nullptr;
    QAction* actEditRecord = nullptr;
    QAction* actOptionsHide = nullptr;
    QAction* actOptionsDeleted = nullptr;
    QAction* actViewDetails = nullptr;
    QAction* actViewCompact = nullptr;

    // Tree events.
    void tvFoldersFocusChanged(PVirtualNode ANode);
    void tvRecordsFocusChanged(PVirtualNode ANode);
    void tvFoldersExpanding(PVirtualNode ANode, bool& AAllowed);
    QString tvFoldersGetText(TVirtualStringTree* ATree, PVirtualNode ANode, int AColumn);
    void tvFoldersPaintText(TVirtualStringTree* ATree, PVirtualNode ANode, int AColumn, QFont& AFont, QColor& AColor);
    int tvRecordsGetImageIndexEx(TVirtualStringTree* ATree, PVirtualNode ANode, TVTImageKind AKind, int AColumn);
    int tvFoldersCompareNodes(TVirtualStringTree* ATree, PVirtualNode A, PVirtualNode B, int AColumn);
    int tvFoldersIncrementalSearch(TVirtualStringTree* ATree, PVirtualNode ANode, const QString& AText);
    void tvFoldersKeyPress(QChar& AKey);
    void tvRecordsKeyPress(QChar& AKey);
    void tvFoldersDblClick();
    void tvRecordsDblClick();
    void tvFoldersEnter();
    void tvRecordsEnter();
    void tvFoldersMouseDown(const QPoint& APoint);
    void tvFoldersMouseUp();
    void tvRecordsChange(PVirtualNode ANode);

    // --- search and expiry check ---
    void actFileSearchExecute(QObject* Sender);
    // With a sender (the menu) the list always shows; without (after sign-in) only when something expires.
    void actFileCheckExpirationExecute(QObject* Sender);

    // --- record editing commands ---
    // New folder, new record, edit and open: the sender's tag chooses the editor's mode.
    void actEditNewFolderExecute(QObject* Sender);

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    void CreateActions();
    void CreateTrees();
    void ConnectSessionActions();
    void ConnectEditActions();
    void ConnectSearchActions();
    bool ApplySharedOptions(const QString& AOptions, bool& ASaveLogin);
    void WriteSavedLogin(const QString& AComputer, const QString& ALogin, const QString& APassword,
                         const QString& ADomain, const QString& ACode);
    void RestoreLastFolder();
    bool WalkToPath(QString ARest);
    void SetStatusPanel(int APanel, const QString& AText);
    void ApplyCustomFields();
    void SetSessionActionsEnabled(bool AEnabled);
    void StartBackgroundThread();
    void FinishBatch(bool ASignedIn);
    bool FSaveLoginCleared = false;
    QStringList FLogLines; // the entries the log pane shows, oldest first
    bool FCreated = false;
    bool FThreadStarted = false;
    std::thread FThread; // the background thread; joined before the window goes
    void StopBackgroundThread();
    bool FShown = false;
    bool FBatchExported = false;
    int FBatchResult = 2;
    void ShowConnectionError(const QString& AHost);
    // The node takes the received record: moved into the node's own record when no other node shares that one (so
    // what a caller holds of it stays valid), else held in its place.
    void UpdateNodeFromRec(TVirtualStringTree* ATree, PVirtualNode ANode, PFolderData AData, TRecRef&& ARec);
    // Marks and stamps a node that holds its record already, and shows or hides it.
    void MarkNodeLoaded(TVirtualStringTree* ATree, PVirtualNode ANode, PFolderData AData);
    void DropStaleNodes(PVirtualNode AParentNode, PFolderData& ASelectedData);
    void ApplyFolderChildState(PVirtualNode ANode, const TRec& ARec);
    // A record-list node holding the same record as the folder tree's node.
    PVirtualNode AddRecordNode(const TRecRef& ARec, uint64_t ARecTime, uint64_t AFldTime);
    QString GetSortText(TVirtualStringTree* ATree, PVirtualNode ANode);
    TDateTime GetSortDate(const TRec& ARec) const;
    void WaitPathStep();

    QHash<TRecId, PVirtualNode> FFolderIndex; // record id -> folder-tree node
    bool FLoadExpands = false;                // a listing opens its own folder: nothing more to load for that
    TVTImageList FImagesRecs20, FImagesRecs24, FImagesOvr20, FImagesOvr24;

    TMsgEngine FEngine;

    // --- commands of the window ---
public:
    // Binds an action's trigger to a handler of this window (the handler gets the action as its sender) and names
    // the handler on the action, in the dynamic property "OnExecute", so that the action list can be checked.
    // Every command of the window is bound through here.
    void BindAction(QAction* AAction, void (TFormMain::*AHandler)(QObject*), const char* AName);
    void BindAction(QAction* AAction, void (TFormMain::*AHandler)(), const char* AName);
    // The name BindAction gave the action's handler; empty when it has none.
    static QString BoundHandler(const QAction* AAction);

    void actFileOpenExecute(QObject* Sender);
    void actFileCloseExecute(QObject* Sender);
    void actFileExitExecute(QObject* Sender);
    // Delete or erase (Tag 0), restore (Tag 1), restore erased (Tag 2): the sender's Tag (its data()).
    void actEditDeleteExecute(QObject* Sender);
    void imgRecStarClick();
    void actEditAsFolderExecute(QObject* Sender);
    void actEditAsRecordExecute(QObject* Sender);
    void actEditDuplicateExecute(QObject* Sender);
    // Reloads the tree with the cache cleared, keeping the folder and the record selected; only while connected.
    void actViewRefreshExecute(QObject* Sender = nullptr);
    void actOptionsRestoreFolderExecute(QObject* Sender);
    void actOptionsHideExecute(QObject* Sender);
    void actOptionsDeletedExecute(QObject* Sender);
    void actOptionsAdminExecute(QObject* Sender);
    void actHelpHelpExecute(QObject* Sender);
    void actHelpCheckUpdatesExecute(QObject* Sender);
    // The web pages the help commands open.
    static QString HelpPage();
    static QString UpdatePage();
    // As the Options menu opens: the hidden entries by the modifier keys, "Execute Admin" by KVNAdmin.exe.
    void menuOptionsClick();
    void mnOptionsDebugMessageClick();
    void mnOptionsDesktopFileClick();
    void btnLogsCopyClick();
    void btnLogsClearClick();
    // Moves the entries logged since the last call into the log pane, appended below those it shows.
    void UpdateLogPane();
    int LogPaneMaxLines = 10000; // older entries leave the pane
    void ApplicationEventsMinimize();
    void ApplicationEventsRestore();
    void btnEditSecurityMouseDown(Qt::MouseButton AButton);

protected:
    void changeEvent(QEvent* AEvent) override;

private:
    void CreateCommands();
    // Whether the window's focus is on AWidget (also while a box of the window is up).
    bool HasFocusOn(const QWidget* AWidget) const;
    // The root node shows an open session (after a logoff too, until the tree is reset).
    bool TreeShowsSession() const;
    // Star and convert: the current record loaded afresh, changed and saved whole; then a refresh.
    void SaveRecordChange(const std::function<void(TRec&)>& AChange);
    void DeleteCurrent(int ATag, uint32_t ASubCode, int ASelected);
    void DeleteSelected(int ATag);
    // One request for the ids (several: sub-code + 8 with the others as a JSON array); the reply code.
    uint32_t SendRecCommand(const QList<TRecId>& AIds, uint32_t ASubCode);
    void RemoveRecordNodes(const QList<TRecId>& AIds);

    // --- layout, settings and language ---
public:
    // Commands of the window (the six above are made with the trees). Handlers of the commands are bound where
    // those commands are written (BindAction); these are made disabled or hidden as the window starts.
    QAction* actFileConnect = nullptr;
    QAction* actFileOpen = nullptr;
    QAction* actFileClose = nullptr;
    QAction* actFileExport = nullptr;
    QAction* actFileImport = nullptr;
    QAction* actFileSearch = nullptr;
    QAction* actFileCheckExpiration = nullptr;
    QAction* actFileExit = nullptr;
    QAction* actEditNewFolder = nullptr;
    QAction* actEditNewRecord = nullptr;
    QAction* actEditOpenRecord = nullptr;
    QAction* actEditDuplicate = nullptr;
    QAction* actEditAsFolder = nullptr;
    QAction* actEditAsRecord = nullptr;
    QAction* actEditCopy = nullptr;
    QAction* actEditMove = nullptr;
    QAction* actEditRestore = nullptr;
    QAction* actEditRestoreErased = nullptr;
    QAction* actEditDelete = nullptr;
    QAction* actEditSecurity = nullptr;
    QAction* actEditCopyName = nullptr;
    QAction* actEditCopyLogin = nullptr;
    QAction* actEditCopyPassword = nullptr;
    QAction* actEditCopyUrl = nullptr;
    QAction* actEditCopySSH = nullptr;
    QAction* actEditCopyProgram = nullptr;
    QAction* actEditCopyFolder = nullptr;
    QAction* actEditCopyAdditional = nullptr;
    QAction* actEditCopyCustom1 = nullptr;
    QAction* actEditCopyCustom2 = nullptr;
    QAction* actEditShowPassword = nullptr;
    QAction* actEditOpenUrl = nullptr;
    QAction* actEditOpenSSH = nullptr;
    QAction* actEditOpenProgram = nullptr;
    QAction* actEditOpenFolder = nullptr;
    QAction* actEditAddFile = nullptr;
    QAction* actEditDeleteFile = nullptr;
    QAction* actViewStandardButtons = nullptr;
    QAction* actViewSearchButton = nullptr;
    QAction* actViewDetailsButton = nullptr;
    QAction* actViewAddressBar = nullptr;
    QAction* actViewLargeIcons = nullptr;
    QAction* actViewStatusBar = nullptr;
    QAction* actViewRefresh = nullptr;
    QAction* actOptionsPassGen = nullptr;
    QAction* actOptionsSettings = nullptr;
    QAction* actOptionsRestoreFolder = nullptr;
    QAction* actOptionsAdmin = nullptr;
    QAction* actHelpHelp = nullptr;
    QAction* actHelpCheckUpdates = nullptr;
    QAction* actHelpAbout = nullptr;
    QAction* actBookmarksAdd = nullptr;
    QAction* actBookmarksEdit = nullptr;
    QAction* actBookmarksEmpty = nullptr;
    QAction* actFolderUp_ = nullptr;
    // Plain menu entries.
    QAction* mnOptionsDesktopFile = nullptr;
    QAction* mnOptionsDebugEnable = nullptr;
    QAction* mnOptionsDebugMessage = nullptr;
    QAction* mnViewDetailsColumns = nullptr; // the disabled "Columns:" heading
    QAction* mnViewDetailsColName = nullptr;
    QAction* mnViewDetailsColCreated = nullptr;
    QAction* mnViewDetailsColEdited = nullptr;
    QAction* mnViewDetailsColExpires = nullptr;

    QMenuBar* MainMenu = nullptr;
    QMenu* menuFile = nullptr;
    QMenu* menuEdit = nullptr;
    QMenu* menuView = nullptr;
    QMenu* menuToolbars = nullptr;
    QMenu* mnViewDetails = nullptr;
    QMenu* menuBookmarks = nullptr;
    QMenu* menuOptions = nullptr;
    QMenu* menuHelp = nullptr;
    QMenu* popRecords = nullptr;

    // The toolbar band and its buttons; the tbi... entries are the toolbar's own items (their visibility is the
    // button's place on the bar).
    QToolBar* tbStandardButtons = nullptr;
    QToolButton* btnConnect = nullptr;
    QToolButton* btnDisconnect = nullptr;
    QToolButton* btnFileSearch = nullptr;
    QToolButton* btnViewDetails = nullptr;
    QToolButton* btnEditNewFolder = nullptr;
    QToolButton* btnEditNewRecord = nullptr;
    QToolButton* btnEditRecord = nullptr;
    QToolButton* btnEditDelete = nullptr;
    QToolButton* btnEditSecurity = nullptr;
    QToolButton* btnOptionsSettings = nullptr;
    QAction* tbiConnect = nullptr;
    QAction* tbiDisconnect = nullptr;
    QAction* tbiSearch = nullptr;
    QAction* tbiSearchSep = nullptr;
    QAction* tbiDetails = nullptr;
    QAction* tbiDetailsSep = nullptr;
    QAction* tbiSettingsSep = nullptr;
    QAction* tbiSettings = nullptr;

    // Panes: the locked and unlocked client areas on top of each other, the log pane below them.
    QStackedWidget* pnlLockStack = nullptr;
    QWidget* pnlLocked = nullptr;
    QLabel* lblLocked = nullptr;
    QWidget* pnlUnlocked = nullptr;
    QSplitter* splFolders = nullptr; // tvFolders | pnlClient
    QWidget* pnlClient = nullptr;
    QSplitter* splRecords = nullptr; // tvRecords | pnlClientClient
    QSplitter* splLogs = nullptr;    // client area | pnlLogs
    QWidget* pnlLogs = nullptr;
    QPlainTextEdit* memLogs = nullptr;
    QPushButton* btnLogsCopy = nullptr;
    QPushButton* btnLogsClear = nullptr;
    TCheckBox* chkScroll = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusPanels[3] = {nullptr, nullptr, nullptr}; // 250, 270 and 50 pixels wide
    QSystemTrayIcon* TrayIcon = nullptr;
    QTimer* Timer = nullptr; // FirstTickMs, started by the window's creation

    // Options read by LoadOptions.
    bool SecAdminAllow = false;
    // Texts for the other parts of the window, set by LoadLanguage.
    QString sContentHidden = QStringLiteral("*** Content hidden ***");
    QString sDeleted = QStringLiteral("Deleted:  ");
    QString sEdited = QStringLiteral("Edited:  ");
    QString sWillAvailable = QStringLiteral("Will be available % days");
    QString sCustom3Lng = QStringLiteral("Custom 3");
    QString sDescrLng = QStringLiteral("Description");

    // Reads the preview settings (app/uPreviewOptions.h); run once before the window is made.
    static void LoadPreviewOptions();
    void LoadSettings();
    void SaveSettings();
    void LoadOptions();
    void LoadLanguage();
    // The program's private temporary folder, made when missing (mode 0700): "$XDG_RUNTIME_DIR/KVN/" when that
    // variable names a private folder of this user, else "<tmp>/KVN-<uid>/". Empty, after an error box, when that
    // path is not a folder of this user (a link planted there, say).
    QString GetTempPath();
    // Deletes that folder and everything in it; links are removed, never followed. Safe off the GUI thread.
    void ClearTempPath();
    // The base folder of GetTempPath, and in AName the folder's name there.
    static QString TempBase(QString& AName);
    // The temporary folder AName ("KVN-<uid>" when empty) under ABase; empty with AError set when it cannot be used.
    static QString TempPathIn(const QString& ABase, QString* AError = nullptr, const QString& AName = QString());
    static bool ClearTempPathIn(const QString& ABase, const QString& AName = QString());
    bool AddHotKeys() { return true; }
    void DelHotKeys() {}

    // Options and About dialogs (app/uClientOptions.cpp).
    void actOptionsSettingsExecute(QObject* Sender = nullptr);
    void actHelpAboutExecute(QObject* Sender = nullptr);

    // View toggles: a Sender means the user's click (the check state has flipped already); without one the
    // handler only applies the current state.
    void actViewStandardButtonsExecute(QObject* Sender = nullptr);
    void actViewSearchButtonExecute(QObject* Sender = nullptr);
    void actViewDetailsButtonExecute(QObject* Sender = nullptr);
    void actViewLargeIconsExecute(QObject* Sender = nullptr);
    void actViewStatusBarExecute(QObject* Sender = nullptr);
    void actViewCompactExecute(QObject* Sender = nullptr);
    // Debug mode follows the menu entry: the log pane is shown exactly while it is on.
    void mnOptionsDebugEnableClick();
    // The password generator (Options menu).
    void actOptionsPassGenExecute(QObject* Sender = nullptr);
    void FormResize();
    void TrayIconClick();

protected:
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    void CreateLayoutActions();
    void ConnectOptionsActions();
    void CreateMenus();
    void CreateToolbar();
    void CreateLayout();
    void ApplyFixedLook();

    QObject* FGuard = nullptr; // context of the layout's connections; the first of its children to go
    QRect FDesignBounds;       // the bounds the window is built with: the defaults of the settings

    // Pane sizes as last read or set; used while the splitters have not been laid out yet.
    int FFolderWidth = 220;
    int FRecordsWidth = 320;
    int FCustomHeight = 70;
    int FPreviewHeight = 120;

    // --- details panel ---
public:
    QWidget* pnlClientClient = nullptr;
    QWidget* pnlName = nullptr;
    TEdit* edtName = nullptr;
    QToolButton* imgRecStar = nullptr;
    QTabWidget* Tabs = nullptr;
    // Main tab: one row per field.
    QWidget* pnlMain = nullptr;
    QWidget* pnlLogin = nullptr;
    QWidget* pnlPassword = nullptr;
    QWidget* pnlUrl = nullptr;
    QWidget* pnlSSH = nullptr;
    QWidget* pnlProgram = nullptr;
    QWidget* pnlFolder = nullptr;
    QWidget* pnlCustom1 = nullptr;
    QWidget* pnlCustom2 = nullptr;
    QWidget* pnlCustom3 = nullptr;
    QWidget* pnlComment = nullptr;
    QWidget* pnlFill = nullptr; // takes the height when neither Custom 3 nor the comment shows
    QWidget* pnlExpires = nullptr;
    QWidget* pnlEdited = nullptr;
    QWidget* pnlCreated = nullptr;
    QSplitter* splComment = nullptr; // pnlCustom3 | pnlComment
    QLabel* lblLogin = nullptr;
    QLabel* lblPassword = nullptr;
    QLabel* lblUrl = nullptr;
    QLabel* lblSSH = nullptr;
    QLabel* lblProgram = nullptr;
    QLabel* lblFolder = nullptr;
    QLabel* lblCustom1 = nullptr;
    QLabel* lblCustom2 = nullptr;
    QLabel* lblCustom3 = nullptr;
    QLabel* lblComment = nullptr;
    QLabel* lblExpires = nullptr;
    QLabel* lblEdited = nullptr;
    QLabel* lblCreated = nullptr;
    TEdit* edtLogin = nullptr;
    TEdit* edtPassword = nullptr;
    TEdit* edtUrl = nullptr;
    TEdit* edtSSH = nullptr;
    TEdit* edtProgram = nullptr;
    TEdit* edtFolder = nullptr;
    TEdit* edtCustom1 = nullptr;
    TEdit* edtCustom2 = nullptr;
    TEdit* edtCreated = nullptr;
    TEdit* edtExpires = nullptr;
    QPlainTextEdit* edtEdited = nullptr; // one line, two for a deleted record that will be erased
    QPlainTextEdit* memCustom3 = nullptr;
    QPlainTextEdit* memComment = nullptr;
    QLabel* imgPassword = nullptr; // the strength mark; its "ImageIndex" property is the record image shown
    TSpeedButton* btnShowPassword = nullptr;
    TSpeedButton* btnCopyLogin = nullptr;
    TSpeedButton* btnCopyPassword = nullptr;
    TSpeedButton* btnCopyUrl = nullptr;
    TSpeedButton* btnCopySSH = nullptr;
    TSpeedButton* btnCopyProgram = nullptr;
    TSpeedButton* btnCopyFolder = nullptr;
    TSpeedButton* btnCopyCustom1 = nullptr;
    TSpeedButton* btnCopyCustom2 = nullptr;
    TSpeedButton* btnEditOpenUrl = nullptr;
    TSpeedButton* btnEditOpenSSH = nullptr;
    TSpeedButton* btnEditOpenProgram = nullptr;
    TSpeedButton* btnEditOpenFolder = nullptr;
    // Additional tab.
    QWidget* pnlAdditional = nullptr;
    QTableWidget* valFields = nullptr;
    TSpeedButton* btnAdditionalCopy = nullptr;
    // Files tab.
    QWidget* pnlFiles = nullptr;
    QTreeWidget* lvFiles = nullptr;
    QWidget* pnlFilesRight = nullptr;
    QPushButton* btnOpenFile = nullptr;
    QPushButton* btnSaveFile = nullptr;
    TCheckBox* chkFilePreview = nullptr;
    QSplitter* splPreview = nullptr; // lvFiles | memPreviewFile
    QPlainTextEdit* memPreviewFile = nullptr;

    // Captions of the custom fields from the server's options (empty: the language's), and their hidden-content
    // marks (1: shown only with the Passwords right, the two edits masked), both set at logon.
    QString sCustom1, sCustom2, sCustom3;
    int Custom1Hide = 0;
    int Custom2Hide = 0;
    int Custom3Hide = 0;
    // The login and password of the shown record, then of the last launch that started; and the record's Custom 3
    // text, which the memo may show masked. Hidden content is kept here and never in a tooltip.
    QString sActiveLogin, sActivePassword, sActiveCustom3;

    bool ShowEdited() const { return FShowEdited; }
    void SetShowEdited(bool AValue) { FShowEdited = AValue; }
    bool ShowCreated() const { return FShowCreated; }
    void SetShowCreated(bool AValue) { FShowCreated = AValue; }

    // Password rating for the strength mark. The rating lives with the dialogs, whose library is linked after
    // this one, so the program connects it at start-up (GetPassStrength, TPassStrengthValueHelper::ToStr and
    // ::ResetStr); unconnected, no strength mark is shown.
    static inline std::function<TPassStrength(const QString&)> PassStrengthRate;
    static inline std::function<QString(TPassStrengthValue)> PassStrengthName;
    static inline std::function<void()> PassStrengthReset;

    void SetPassword(const QString& APassword);
    void UpdateCaptionWidth();

    // Attached files. FillFilesList: one row per element of the record's "Att" array (file name, date, size),
    // the element's JSON text kept under Qt::UserRole of column 0; an empty text is no file.
    static void FillFilesList(QTreeWidget* AList, const QString& AAtt);
    // Whether a file's extension is one of AExcludeExts (";"-separated, case ignored); no extension: never.
    static bool PreviewExcluded(const QString& AFileName, const QString& AExcludeExts);
    // The last path component of a file name given by the server; empty for a name that cannot name a file.
    static QString LocalFileName(const QString& AName);
    // Downloads an attachment of the shown record and puts it at ATarget only when the whole reply came:
    // through a temporary file beside it, renamed over it. AError says why not.
    bool SaveAttachment(const QString& AName, const QString& ATarget, QString* AError = nullptr);
    // Downloads an attachment into the temporary folder (mode 0600); its path, or empty.
    QString DownloadToTemp(const QString& AName);

    void chkFilePreviewClick();
    void btnOpenFileClick();
    void btnSaveFileClick();
    void lvFilesSelectItem();
    void lvFilesDblClick();
    void valFieldsSelectCell(int ARow, int AColumn);
    void actViewDetailsExecute(QObject* Sender = nullptr);
    void tvRecordsHeaderClick(const TVTHeaderHitInfo& AHitInfo);
    void tvRecordsHeaderDblClick();
    void tvRecordsColumnResize(int AColumn);
    // Fits Name to the names in view (FitNameColumn) while it follows them: from the details view switched on
    // without a saved layout until the user sizes it. With no names in view it stays, unless AToRoom (the columns
    // changed): then it takes the room the dates leave it.
    void FitNames(bool AToRoom = false);
    void popHeaderPopup(QMenu& AMenu);
    void popHeaderColumnChange();
    void tvRecordsChecked(PVirtualNode ANode);
    void mnViewDetailsClick();
    void mnViewDetailsColCreatedClick();
    void mnViewDetailsColEditedClick();
    void mnViewDetailsColExpiresClick();

private:
    void CreateDetailsPanel();
    void ShowPreview(const QString& AName);
    QString SelectedFileName() const;

    bool FShowEdited = true;
    bool FShowCreated = true;
    bool FSyncingChecks = false;
    // Name follows the names listed until the user sizes it.
    bool FFitNames = false;
    bool FFittingNames = false;
    QPixmap FStrengthImages[3]; // weak, medium, strong

    // --- dialog commands: copy and move, access rights ---
public:
    // Tag 2 of the sending action moves; anything else copies.
    void actEditCopyExecute(QObject* Sender);
    void actEditSecurityExecute(QObject* Sender);
    // Export and import from the folder selected; in batch mode the export takes the whole tree, shows nothing and
    // leaves its exit code for the shutdown.
    void actFileExportExecute(QObject* Sender);
    void actFileImportExecute(QObject* Sender);

private:
    void CreateDialogCommands();

    // --- launch and clipboard commands ---
public:
    // The launch's own login when it has one, else the record's.
    static QString GetFieldLogin(const QString& ALoginMain, const QString& ALoginField);
    // Empty while the password row is hidden (no Passwords right); else the launch's own, else the record's.
    QString GetFieldPassword(const QString& APasswordMain, const QString& APasswordField) const;

    // Copies put the field on the clipboard; the copy button's countdown empties it again.
    void actEditCopyNameExecute(QObject* Sender = nullptr);
    void actEditCopyLoginExecute(QObject* Sender = nullptr);
    void actEditCopyPasswordExecute(QObject* Sender = nullptr);
    void actEditCopyUrlExecute(QObject* Sender = nullptr);
    void actEditCopyCustom1Execute(QObject* Sender = nullptr);
    void actEditCopyCustom2Execute(QObject* Sender = nullptr);
    void actEditCopySSHExecute(QObject* Sender = nullptr);
    void actEditCopyProgramExecute(QObject* Sender = nullptr);
    void actEditCopyFolderExecute(QObject* Sender = nullptr);
    void actEditCopyAdditionalExecute(QObject* Sender = nullptr);
    // Shows or masks the password and the hidden custom fields as the (checkable) action's state says.
    void actEditShowPasswordExecute(QObject* Sender = nullptr);
    // Launches: nothing runs through a shell; a launch that started stores its login and password in
    // sActiveLogin and sActivePassword.
    void actEditOpenUrlExecute(QObject* Sender = nullptr);
    void actEditOpenSSHExecute(QObject* Sender = nullptr);
    void actEditOpenProgramExecute(QObject* Sender = nullptr);
    void actEditOpenFolderExecute(QObject* Sender = nullptr);

    // Ctrl+C (3) and Ctrl+X (24) in a field edit click its copy button; True when the key was taken, so that the
    // edit's own copy cannot replace the text the button will clear.
    bool edtLoginKeyPress(QChar AKey);
    bool edtPasswordKeyPress(QChar AKey);
    bool edtUrlKeyPress(QChar AKey);
    bool edtCustom1KeyPress(QChar AKey);
    bool edtCustom2KeyPress(QChar AKey);
    bool edtSSHKeyPress(QChar AKey);
    bool edtProgramKeyPress(QChar AKey);
    bool edtFolderKeyPress(QChar AKey);
    // The link edits: the hand pointer while there is something to launch; a click launches.
    void edtUrlChange(TEdit* AEdit);
    void edtUrlClick();
    void edtSSHClick();
    void edtProgramClick();
    void edtFolderClick();

private:
    void CreateLaunchCommands();
    bool FieldCopyKey(TSpeedButton* AButton, QChar AKey);
    void CopyField(TSpeedButton* AButton, const QString& AText, bool ASecret = true, int AAttempts = 5);
    bool Custom3Masked() const;

    // --- paste menu: types the last launch's login or password, or the web address, as keystrokes. Nothing
    // opens it. ---
public:
    QMenu* popPaste = nullptr;
    QAction* mnPasteLogin = nullptr;
    QAction* mnPastePassword = nullptr;
    QAction* mnPasteUrl = nullptr;
    QAction* mnPasteAutoType = nullptr; // hidden; does nothing
    QAction* mnPasteCancel = nullptr;   // does nothing
    void mnPasteLoginClick();
    void mnPastePasswordClick();
    void mnPasteUrlClick();

private:
    void CreatePasteMenu();
    void PasteKeys(const QString& AText);
};

// The one main window; dialogs reach the request engine and the tree through it.
extern TFormMain* FormMain;

// The program: settings, the desktop-entry switches, then the main window and its loop; the exit code.
// AOnCreated sees the window made and not yet started (a benchmark watches its start-up through it).
int ClientMain(int argc, char** argv, const std::function<void(TFormMain&)>& AOnCreated = {});
