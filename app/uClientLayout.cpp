// The main window's panes, commands, menus, toolbar, status bar and tray icon.
#include "app/uClient.h"

#include "app/uImages.h"
#include "app/uInterceptors.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Creates an action owned by AOwner and stores ATag as its data(), so any handler can read the tag
// from the action; actions made without a tag carry 0. The object name is taken as Latin-1, so
// AName must be plain ASCII/Latin-1.
QAction* NewAction(QObject* AOwner, const char* AName, const QString& ACaption, int ATag = 0) {
    auto* a = new QAction(ACaption, AOwner);
    a->setObjectName(QLatin1String(AName));
    a->setData(ATag);
    return a;
}

// Checkable variant of NewAction with the tag left at 0; AChecked only sets the starting state.
QAction* NewCheckAction(QObject* AOwner, const char* AName, const QString& ACaption, bool AChecked) {
    QAction* a = NewAction(AOwner, AName, ACaption);
    a->setCheckable(true);
    a->setChecked(AChecked);
    return a;
}

// Asks the widget's own style rather than the application's, so a style set on this window also
// shapes the fallback icons.
QIcon StdIcon(const QWidget* AWidget, QStyle::StandardPixmap APixmap) {
    return AWidget->style()->standardIcon(APixmap);
}

} // namespace

// --- commands ---

void TFormMain::CreateLayoutActions() {
    // Context of every connection made by the layout: it goes first when the window's children are destroyed,
    // so no handler of this window runs on a window half torn down.
    FGuard = new QObject(this);
    // Toolbar and button icons by their freedesktop names, the style's own where the theme has none; looked up (and
    // decoded) when first drawn, so that menus nobody opens cost nothing at start-up.
    const auto Icon = [this](std::initializer_list<const char*> ANames, QStyle::StandardPixmap AFallback) {
        const QPointer<QWidget> self(this);
        return KvnImages::LazyThemeIcon(ANames, [self, AFallback] {
            return self ? StdIcon(self, AFallback) : QApplication::style()->standardIcon(AFallback);
        });
    };

    // Connect gets a caption and icon here; Disconnect only gets its icon. Their visibility is set
    // in CreateLayout and mirrored on the toolbar by CreateToolbar.
    actFileConnect = NewAction(this, "actFileConnect", QStringLiteral("Connect..."));
    actFileConnect->setIcon(Icon({"network-connect", "network-transmit-receive"}, QStyle::SP_DriveNetIcon));
    actFileDisconnect->setIcon(Icon({"network-disconnect", "network-offline"}, QStyle::SP_BrowserStop));
    actFileOpen = NewAction(this, "actFileOpen", QStringLiteral("Open..."));
    // Open and Close stay in the File menu but hidden, so the menu's separators and order stay
    // fixed if they are ever shown.
    actFileOpen->setVisible(false);
    actFileClose = NewAction(this, "actFileClose", QStringLiteral("Close"));
    actFileClose->setVisible(false);
    actFileExport = NewAction(this, "actFileExport", QStringLiteral("Export"));
    // Import carries tag 1 while Export carries the default 0.
    actFileImport = NewAction(this, "actFileImport", QStringLiteral("Import"), 1);
    actFileSearch = NewAction(this, "actFileSearch", QStringLiteral("Search..."));
    actFileSearch->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    actFileSearch->setIcon(Icon({"system-search", "edit-find"}, QStyle::SP_FileDialogContentsView));
    actFileCheckExpiration = NewAction(this, "actFileCheckExpiration", QStringLiteral("Check for expired passwords"));
    // These file commands start disabled; nothing in this file enables them.
    for (QAction* a : {actFileExport, actFileImport, actFileSearch, actFileCheckExpiration})
        a->setEnabled(false);
    actFileExit = NewAction(this, "actFileExit", QStringLiteral("Exit"));

    // The tags give New Folder 2, New Record 1, Edit Record 3 and Open Record 4, so one handler
    // can branch on data(). Copy/Move and Restore/Restore Erased are paired the same way with tags
    // 1 and 2.
    actEditNewFolder = NewAction(this, "actEditNewFolder", QStringLiteral("New Folder..."), 2);
    actEditNewFolder->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Insert));
    actEditNewFolder->setIcon(Icon({"folder-new"}, QStyle::SP_FileDialogNewFolder));
    actEditNewRecord = NewAction(this, "actEditNewRecord", QStringLiteral("New Record..."), 1);
    actEditNewRecord->setShortcut(QKeySequence(Qt::Key_Insert));
    actEditNewRecord->setIcon(Icon({"document-new"}, QStyle::SP_FileIcon));
    actEditRecord->setData(3);
    actEditRecord->setIcon(Icon({"document-properties", "document-edit"}, QStyle::SP_FileDialogInfoView));
    actEditOpenRecord = NewAction(this, "actEditOpenRecord", QStringLiteral("Open Record..."), 4);
    actEditOpenRecord->setVisible(false);
    actEditDuplicate = NewAction(this, "actEditDuplicate", QStringLiteral("Duplicate"));
    actEditAsFolder = NewAction(this, "actEditAsFolder", QStringLiteral("Convert to Folder"));
    actEditAsRecord = NewAction(this, "actEditAsRecord", QStringLiteral("Convert to Record"));
    actEditCopy = NewAction(this, "actEditCopy", QStringLiteral("Copy to ..."), 1);
    actEditMove = NewAction(this, "actEditMove", QStringLiteral("Move to ..."), 2);
    actEditRestore = NewAction(this, "actEditRestore", QStringLiteral("Restore"), 1);
    actEditRestore->setVisible(false);
    actEditRestoreErased = NewAction(this, "actEditRestoreErased", QStringLiteral("Restore Erased"), 2);
    actEditDelete = NewAction(this, "actEditDelete", QStringLiteral("Delete"), 0);
    actEditDelete->setShortcut(QKeySequence(Qt::Key_Delete));
    actEditDelete->setIcon(Icon({"edit-delete", "user-trash"}, QStyle::SP_TrashIcon));
    actEditSecurity = NewAction(this, "actEditSecurity", QStringLiteral("Security..."));
    actEditSecurity->setIcon(Icon({"security-high", "changes-prevent"}, QStyle::SP_MessageBoxWarning));
    // Every item-editing command starts disabled, including the ones that carry shortcuts
    // (Shift+Ins, Ins, Del), so the shortcuts do nothing until these are enabled.
    for (QAction* a : {actEditNewFolder, actEditNewRecord, actEditDuplicate, actEditAsFolder, actEditAsRecord,
                       actEditCopy, actEditMove, actEditRestoreErased, actEditDelete, actEditSecurity})
        a->setEnabled(false);

    actEditCopyName = NewAction(this, "actEditCopyName", QStringLiteral("Copy Name"));
    // These copy actions have no caption; they are told apart by the copy icon and the tooltip set
    // in the loop below.
    actEditCopyLogin = NewAction(this, "actEditCopyLogin", QString());
    actEditCopyPassword = NewAction(this, "actEditCopyPassword", QString());
    actEditCopyUrl = NewAction(this, "actEditCopyUrl", QString());
    actEditCopySSH = NewAction(this, "actEditCopySSH", QString());
    actEditCopyProgram = NewAction(this, "actEditCopyProgram", QString());
    actEditCopyFolder = NewAction(this, "actEditCopyFolder", QString());
    actEditCopyAdditional = NewAction(this, "actEditCopyAdditional", QString());
    actEditCopyCustom1 = NewAction(this, "actEditCopyCustom1", QString());
    actEditCopyCustom2 = NewAction(this, "actEditCopyCustom2", QString());
    // Drawn in the text colour: the theme's copy icon looks greyed out on enabled buttons.
    const QIcon copyIcon = KvnImages::CopyIcon(this);
    for (QAction* a : {actEditCopyLogin, actEditCopyPassword, actEditCopyUrl, actEditCopySSH, actEditCopyProgram,
                       actEditCopyFolder, actEditCopyAdditional, actEditCopyCustom1, actEditCopyCustom2}) {
        a->setIcon(copyIcon);
        a->setToolTip(QStringLiteral("Copy to Clipboard"));
    }
    // Show Password is icon-only as well, with its tooltip as its only text.
    actEditShowPassword = NewAction(this, "actEditShowPassword", QString());
    actEditShowPassword->setToolTip(QStringLiteral("Show Password"));
    actEditShowPassword->setIcon(KvnImages::EyeIcon(this));
    actEditOpenUrl = NewAction(this, "actEditOpenUrl", QString());
    actEditOpenSSH = NewAction(this, "actEditOpenSSH", QString());
    actEditOpenProgram = NewAction(this, "actEditOpenProgram", QString());
    actEditOpenFolder = NewAction(this, "actEditOpenFolder", QString());
    actEditOpenUrl->setIcon(Icon({"web-browser", "applications-internet"}, QStyle::SP_DialogOpenButton));
    actEditOpenSSH->setIcon(Icon({"utilities-terminal", "terminal"}, QStyle::SP_DialogOpenButton));
    actEditOpenProgram->setIcon(Icon({"system-run", "application-x-executable"}, QStyle::SP_DialogOpenButton));
    actEditOpenFolder->setIcon(Icon({"folder-open", "folder"}, QStyle::SP_DirOpenIcon));
    // The four open actions share the tooltip "Open"; only their icons differ, and three of them
    // share one style fallback.
    for (QAction* a : {actEditOpenUrl, actEditOpenSSH, actEditOpenProgram, actEditOpenFolder})
        a->setToolTip(QStringLiteral("Open"));
    actEditAddFile = NewAction(this, "actEditAddFile", QStringLiteral("Add File"));
    actEditDeleteFile = NewAction(this, "actEditDeleteFile", QStringLiteral("Delete File"));
    actEditAddFile->setEnabled(false);
    actEditDeleteFile->setEnabled(false);

    // The view toggles start checked, so the matching bars and panes are expected to be shown at
    // first.
    actViewStandardButtons = NewCheckAction(this, "actViewStandardButtons", QStringLiteral("Standard Buttons"), true);
    actViewSearchButton = NewCheckAction(this, "actViewSearchButton", QStringLiteral("Search"), true);
    actViewDetailsButton = NewCheckAction(this, "actViewDetailsButton", QStringLiteral("Detail View"), true);
    actViewAddressBar = NewCheckAction(this, "actViewAddressBar", QStringLiteral("Address Bar"), true);
    // Address Bar is checked but hidden, so it never appears in a menu.
    actViewAddressBar->setVisible(false);
    actViewLargeIcons = NewCheckAction(this, "actViewLargeIcons", QStringLiteral("Large Icons"), true);
    actViewStatusBar = NewCheckAction(this, "actViewStatusBar", QStringLiteral("Status Bar"), true);
    actViewDetails->setIcon(Icon({"view-list-details", "view-list"}, QStyle::SP_FileDialogDetailedView));
    actViewDetails->setIconVisibleInMenu(false);
    actViewRefresh = NewAction(this, "actViewRefresh", QStringLiteral("Refresh"));
    actViewRefresh->setShortcut(QKeySequence(Qt::Key_F5));
    actViewRefresh->setIcon(Icon({"view-refresh"}, QStyle::SP_BrowserReload));

    actOptionsPassGen = NewAction(this, "actOptionsPassGen", QStringLiteral("Password Generator..."));
    actOptionsSettings = NewAction(this, "actOptionsSettings", QStringLiteral("Settings..."));
    actOptionsSettings->setIcon(Icon({"preferences-system", "emblem-system"}, QStyle::SP_ComputerIcon));
    actOptionsRestoreFolder =
        NewCheckAction(this, "actOptionsRestoreFolder", QStringLiteral("Restore previous folder at startup"), false);
    actOptionsAdmin = NewAction(this, "actOptionsAdmin", QStringLiteral("Execute Admin"));
    actOptionsAdmin->setVisible(false);

    actHelpHelp = NewAction(this, "actHelpHelp", QStringLiteral("Help"));
    actHelpHelp->setShortcut(QKeySequence(Qt::Key_F1));
    actHelpCheckUpdates = NewAction(this, "actHelpCheckUpdates", QStringLiteral("Check for Updates"));
    actHelpAbout = NewAction(this, "actHelpAbout", QStringLiteral("About..."));
    actBookmarksAdd = NewAction(this, "actBookmarksAdd", QStringLiteral("Add Bookmark"));
    actBookmarksEdit = NewAction(this, "actBookmarksEdit", QStringLiteral("Edit Bookmarks"));
    actBookmarksEmpty = NewAction(this, "actBookmarksEmpty", QStringLiteral("<Empty>"));
    actBookmarksAdd->setEnabled(false);
    actBookmarksEmpty->setEnabled(false);
    actFolderUp_ = NewAction(this, "actFolderUp_", QStringLiteral("Folder Up"));
    // Folder Up is created disabled and is placed in no menu or toolbar in this file.
    actFolderUp_->setEnabled(false);

    mnOptionsDesktopFile = NewAction(this, "mnOptionsDesktopFile", QStringLiteral("Create .desktop file"));
    mnOptionsDebugEnable = NewCheckAction(this, "mnOptionsDebugEnable", QStringLiteral("Enable Debug Mode"), false);
    mnOptionsDebugMessage = NewAction(this, "mnOptionsDebugMessage", QStringLiteral("Run Test"));
    // The desktop-file and debug entries sit at the end of the Options menu but are hidden.
    for (QAction* a : {mnOptionsDesktopFile, mnOptionsDebugEnable, mnOptionsDebugMessage})
        a->setVisible(false);
    mnViewDetailsColumns = NewAction(this, "mnViewDetailsColumns", QStringLiteral("&Columns:"));
    mnViewDetailsColumns->setEnabled(false);
    mnViewDetailsColName = NewCheckAction(this, "mnViewDetailsColName", QStringLiteral("&Name"), true);
    mnViewDetailsColName->setEnabled(false);
    mnViewDetailsColCreated = NewCheckAction(this, "mnViewDetailsColCreated", QStringLiteral("&Created"), false);
    mnViewDetailsColEdited = NewCheckAction(this, "mnViewDetailsColEdited", QStringLiteral("&Edited"), false);
    mnViewDetailsColExpires = NewCheckAction(this, "mnViewDetailsColExpires", QStringLiteral("&Expires"), false);

    // The toggles of the layout; the other commands are bound with their handlers (CreateCommands).
    BindAction(actViewStandardButtons, &TFormMain::actViewStandardButtonsExecute, "actViewStandardButtonsExecute");
    BindAction(actViewSearchButton, &TFormMain::actViewSearchButtonExecute, "actViewSearchButtonExecute");
    BindAction(actViewDetailsButton, &TFormMain::actViewDetailsButtonExecute, "actViewDetailsButtonExecute");
    BindAction(actViewLargeIcons, &TFormMain::actViewLargeIconsExecute, "actViewLargeIconsExecute");
    BindAction(actViewStatusBar, &TFormMain::actViewStatusBarExecute, "actViewStatusBarExecute");
    BindAction(actViewCompact, &TFormMain::actViewCompactExecute, "actViewCompactExecute");
    BindAction(actViewDetails, &TFormMain::actViewDetailsExecute, "actViewDetailsExecute");
    BindAction(actOptionsPassGen, &TFormMain::actOptionsPassGenExecute, "actOptionsPassGenExecute");
    BindAction(mnOptionsDebugEnable, &TFormMain::mnOptionsDebugEnableClick, "mnOptionsDebugEnableClick");
    BindAction(mnViewDetailsColCreated, &TFormMain::mnViewDetailsColCreatedClick, "mnViewDetailsColCreatedClick");
    BindAction(mnViewDetailsColEdited, &TFormMain::mnViewDetailsColEditedClick, "mnViewDetailsColEditedClick");
    BindAction(mnViewDetailsColExpires, &TFormMain::mnViewDetailsColExpiresClick, "mnViewDetailsColExpiresClick");
}

// Builds the menu bar and the shared popup from actions made in CreateLayoutActions. It relies on
// FGuard and those actions existing, and on tvFolders and tvRecords being built before it runs.
void TFormMain::CreateMenus() {
    MainMenu = menuBar();
    menuFile = MainMenu->addMenu(QStringLiteral("&File"));
    menuFile->setObjectName(QStringLiteral("menuFile"));
    menuFile->addActions({actFileConnect, actFileDisconnect});
    menuFile->addSeparator();
    menuFile->addActions({actFileOpen, actFileClose});
    menuFile->addSeparator();
    menuFile->addActions({actFileExport, actFileImport});
    menuFile->addSeparator();
    menuFile->addAction(actFileSearch);
    menuFile->addSeparator();
    menuFile->addAction(actFileCheckExpiration);
    menuFile->addSeparator();
    menuFile->addAction(actFileExit);

    menuEdit = MainMenu->addMenu(QStringLiteral("&Edit"));
    menuEdit->setObjectName(QStringLiteral("menuEdit"));
    menuEdit->addActions({actEditNewFolder, actEditNewRecord, actEditRecord, actEditOpenRecord});
    menuEdit->addSeparator();
    menuEdit->addAction(actEditDuplicate);
    menuEdit->addSeparator();
    menuEdit->addActions({actEditAsFolder, actEditAsRecord});
    menuEdit->addSeparator();
    menuEdit->addActions({actEditCopy, actEditMove});
    menuEdit->addSeparator();
    menuEdit->addActions({actEditRestore, actEditDelete});
    menuEdit->addSeparator();
    menuEdit->addAction(actEditSecurity);

    menuView = MainMenu->addMenu(QStringLiteral("&View"));
    menuView->setObjectName(QStringLiteral("menuView"));
    menuToolbars = menuView->addMenu(QStringLiteral("&Toolbars"));
    menuToolbars->setObjectName(QStringLiteral("menuToolbars"));
    menuToolbars->addActions({actViewStandardButtons, actViewSearchButton, actViewDetailsButton});
    menuToolbars->addSeparator();
    menuToolbars->addAction(actViewLargeIcons);
    menuView->addActions({actViewStatusBar, actViewCompact});
    menuView->addSeparator();
    mnViewDetails = menuView->addMenu(QStringLiteral("&Detail View"));
    mnViewDetails->setObjectName(QStringLiteral("mnViewDetails"));
    mnViewDetails->addAction(actViewDetails);
    mnViewDetails->addSeparator();
    mnViewDetails->addActions({mnViewDetailsColumns, mnViewDetailsColName, mnViewDetailsColCreated,
                               mnViewDetailsColEdited, mnViewDetailsColExpires});
    // The Detail View submenu is refreshed through mnViewDetailsClick each time it is about to
    // open. With FGuard as the context, the connection ends as soon as the guard is destroyed.
    connect(mnViewDetails, &QMenu::aboutToShow, FGuard, [this] { mnViewDetailsClick(); });
    menuView->addSeparator();
    menuView->addAction(actViewRefresh);

    menuBookmarks = MainMenu->addMenu(QStringLiteral("&Bookmarks"));
    menuBookmarks->setObjectName(QStringLiteral("menuBookmarks"));
    menuBookmarks->addActions({actBookmarksAdd, actBookmarksEdit});
    menuBookmarks->addSeparator();
    menuBookmarks->addAction(actBookmarksEmpty);
    // Hiding the menu's own action removes Bookmarks from the bar while its actions still exist.
    menuBookmarks->menuAction()->setVisible(false);

    menuOptions = MainMenu->addMenu(QStringLiteral("&Options"));
    menuOptions->setObjectName(QStringLiteral("menuOptions"));
    menuOptions->addAction(actOptionsPassGen);
    menuOptions->addSeparator();
    menuOptions->addAction(actOptionsSettings);
    menuOptions->addSeparator();
    menuOptions->addActions({actOptionsRestoreFolder, actOptionsHide});
    menuOptions->addSeparator();
    menuOptions->addAction(actOptionsDeleted);
    menuOptions->addSeparator();
    menuOptions->addActions({mnOptionsDesktopFile, mnOptionsDebugEnable, mnOptionsDebugMessage, actOptionsAdmin});

    menuHelp = MainMenu->addMenu(QStringLiteral("&Help"));
    menuHelp->setObjectName(QStringLiteral("menuHelp"));
    menuHelp->addAction(actHelpHelp);
    menuHelp->addSeparator();
    menuHelp->addAction(actHelpCheckUpdates);
    menuHelp->addSeparator();
    menuHelp->addAction(actHelpAbout);

    // One popup serves both trees and repeats the Edit menu minus Open Record and the conversions.
    // Because the actions are shared, their enabled state matches the menu's.
    popRecords = new QMenu(this);
    popRecords->setObjectName(QStringLiteral("popRecords"));
    popRecords->addActions({actEditNewFolder, actEditNewRecord, actEditRecord});
    popRecords->addSeparator();
    popRecords->addAction(actEditDuplicate);
    popRecords->addSeparator();
    popRecords->addActions({actEditCopy, actEditMove});
    popRecords->addSeparator();
    popRecords->addActions({actEditRestore, actEditDelete});
    popRecords->addSeparator();
    popRecords->addAction(actEditSecurity);
    // The request point arrives in the tree's viewport coordinates, so it is mapped from the
    // viewport, not from the tree, before the popup is placed.
    for (TVirtualStringTree* tree : {tvFolders, tvRecords}) {
        tree->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(tree, &QWidget::customContextMenuRequested, FGuard,
                [this, tree](const QPoint& APoint) { popRecords->popup(tree->viewport()->mapToGlobal(APoint)); });
    }
    // Actions that are in no visible menu still answer their shortcuts.
    addActions({actFileSearch, actEditNewFolder, actEditNewRecord, actEditDelete, actViewRefresh, actHelpHelp});
}

// Adds the fixed top toolbar and fills it with tool buttons. Each button's toolbar QAction is kept
// in a tbi* field so its visibility can be switched separately from the command.
void TFormMain::CreateToolbar() {
    tbStandardButtons = new QToolBar(QStringLiteral("Standard Buttons"), this);
    tbStandardButtons->setObjectName(QStringLiteral("tbStandardButtons"));
    tbStandardButtons->setMovable(false);
    tbStandardButtons->setFloatable(false);
    // Hiding the toggle action, together with PreventContextMenu, leaves the user no way to close
    // the bar except through the View menu.
    tbStandardButtons->toggleViewAction()->setVisible(false);
    tbStandardButtons->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(Qt::TopToolBarArea, tbStandardButtons);

    const auto button = [this](const char* AName, QAction* AAction, QAction*& AItem) {
        auto* b = new QToolButton(tbStandardButtons);
        b->setObjectName(QLatin1String(AName));
        if (AAction) b->setDefaultAction(AAction);
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        // As a toolbar's own buttons: Tab goes from the trees to the panel's fields, not through the toolbar.
        b->setFocusPolicy(Qt::NoFocus);
        // addWidget returns the QAction that controls the button's visibility inside the toolbar.
        // Hiding that item, not the button, is what removes the button and its space.
        AItem = tbStandardButtons->addWidget(b);
        return b;
    };
    // Collects the items of buttons that are never shown or hidden one by one; each call
    // overwrites it.
    QAction* item = nullptr;
    btnConnect = button("btnConnect", actFileConnect, tbiConnect);
    btnDisconnect = button("btnDisconnect", actFileDisconnect, tbiDisconnect);
    tbStandardButtons->addSeparator();
    btnFileSearch = button("btnFileSearch", actFileSearch, tbiSearch);
    tbiSearchSep = tbStandardButtons->addSeparator();
    // The Detail View button toggles the details view; it keeps its own caption ("Enabled" is the menu's).
    btnViewDetails = button("btnViewDetails", nullptr, tbiDetails);
    btnViewDetails->setCheckable(true);
    // The icon is copied once, so a later icon change on actViewDetails does not reach the button.
    btnViewDetails->setIcon(actViewDetails->icon());
    btnViewDetails->setText(QStringLiteral("Detail View"));
    btnViewDetails->setToolTip(QStringLiteral("Detail View"));
    btnViewDetails->setChecked(actViewDetails->isChecked());
    connect(btnViewDetails, &QToolButton::clicked, FGuard, [this](bool AChecked) {
        if (actViewDetails->isChecked() != AChecked) actViewDetails->trigger();
    });
    connect(actViewDetails, &QAction::toggled, btnViewDetails, &QToolButton::setChecked);
    tbiDetailsSep = tbStandardButtons->addSeparator();
    btnEditNewFolder = button("btnEditNewFolder", actEditNewFolder, item);
    btnEditNewRecord = button("btnEditNewRecord", actEditNewRecord, item);
    btnEditRecord = button("btnEditRecord", actEditRecord, item);
    tbStandardButtons->addSeparator();
    btnEditDelete = button("btnEditDelete", actEditDelete, item);
    tbStandardButtons->addSeparator();
    btnEditSecurity = button("btnEditSecurity", actEditSecurity, item);
    tbiSettingsSep = tbStandardButtons->addSeparator();
    btnOptionsSettings = button("btnOptionsSettings", actOptionsSettings, tbiSettings);
    // The Settings button and its separator are on the bar but hidden from the start.
    tbiSettingsSep->setVisible(false);
    tbiSettings->setVisible(false);
    // Connect and Disconnect take turns on the bar as the session opens and closes.
    for (const auto& turn : {std::pair{actFileConnect, tbiConnect}, std::pair{actFileDisconnect, tbiDisconnect}}) {
        QAction* const action = turn.first;
        QAction* const entry = turn.second;
        connect(action, &QAction::changed, FGuard, [action, entry] { entry->setVisible(action->isVisible()); });
        entry->setVisible(action->isVisible());
    }
}

// --- panes ---

void TFormMain::CreateLayout() {
    setObjectName(QStringLiteral("FormMain"));
    // The toolbar is built before the menus, and the panes below need tvFolders, tvRecords and
    // FGuard to exist already.
    CreateToolbar();
    CreateMenus();

    auto* central = new QWidget(this);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    splLogs = new QSplitter(Qt::Vertical, central);
    splLogs->setObjectName(QStringLiteral("splLogs"));
    // Non-collapsible splitters keep every pane at a minimum size however far a handle is dragged.
    splLogs->setChildrenCollapsible(false);
    centralLayout->addWidget(splLogs);

    pnlLockStack = new QStackedWidget(splLogs);
    pnlUnlocked = new QWidget(pnlLockStack);
    pnlUnlocked->setObjectName(QStringLiteral("pnlUnlocked"));
    auto* unlockedLayout = new QHBoxLayout(pnlUnlocked);
    unlockedLayout->setContentsMargins(0, 0, 0, 0);
    splFolders = new QSplitter(Qt::Horizontal, pnlUnlocked);
    splFolders->setObjectName(QStringLiteral("splFolders"));
    splFolders->setChildrenCollapsible(false);
    unlockedLayout->addWidget(splFolders);
    splFolders->addWidget(tvFolders);
    pnlClient = new QWidget(splFolders);
    pnlClient->setObjectName(QStringLiteral("pnlClient"));
    splFolders->addWidget(pnlClient);
    splFolders->setStretchFactor(0, 0);
    splFolders->setStretchFactor(1, 1);
    auto* clientLayout = new QHBoxLayout(pnlClient);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    splRecords = new QSplitter(Qt::Horizontal, pnlClient);
    splRecords->setObjectName(QStringLiteral("splRecords"));
    splRecords->setChildrenCollapsible(false);
    clientLayout->addWidget(splRecords);
    splRecords->addWidget(tvRecords);
    // CreateDetailsPanel must create pnlClientClient, since the next line adds it to the splitter.
    CreateDetailsPanel();
    splRecords->addWidget(pnlClientClient);
    splRecords->setStretchFactor(0, 0);
    splRecords->setStretchFactor(1, 1);
    pnlLockStack->addWidget(pnlUnlocked);

    pnlLocked = new QWidget(pnlLockStack);
    pnlLocked->setObjectName(QStringLiteral("pnlLocked"));
    auto* lockedLayout = new QVBoxLayout(pnlLocked);
    lblLocked = new QLabel(
        QStringLiteral("Program is locked due to inactivity. To unlock it, connect to the database again."), pnlLocked);
    lblLocked->setObjectName(QStringLiteral("lblLocked"));
    lblLocked->setAlignment(Qt::AlignCenter);
    lblLocked->setWordWrap(true);
    QFont bold = lblLocked->font();
    bold.setBold(true);
    lblLocked->setFont(bold);
    lockedLayout->addWidget(lblLocked);
    pnlLockStack->addWidget(pnlLocked);
    pnlLockStack->setCurrentWidget(pnlUnlocked);
    splLogs->addWidget(pnlLockStack);

    pnlLogs = new QWidget(splLogs);
    pnlLogs->setObjectName(QStringLiteral("pnlLogs"));
    auto* logsLayout = new QHBoxLayout(pnlLogs);
    logsLayout->setContentsMargins(2, 2, 2, 2);
    memLogs = new QPlainTextEdit(pnlLogs);
    memLogs->setObjectName(QStringLiteral("memLogs"));
    memLogs->setReadOnly(true);
    memLogs->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The log uses the system fixed-width font without wrapping, so columns in log lines stay
    // aligned.
    memLogs->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    logsLayout->addWidget(memLogs, 1);
    auto* logsButtons = new QVBoxLayout();
    btnLogsCopy = new QPushButton(QStringLiteral("Copy"), pnlLogs);
    btnLogsCopy->setObjectName(QStringLiteral("btnLogsCopy"));
    btnLogsClear = new QPushButton(QStringLiteral("Clear"), pnlLogs);
    btnLogsClear->setObjectName(QStringLiteral("btnLogsClear"));
    chkScroll = new TCheckBox(QStringLiteral("Scroll"), pnlLogs);
    chkScroll->setObjectName(QStringLiteral("chkScroll"));
    chkScroll->setChecked(true);
    logsButtons->addWidget(btnLogsCopy);
    logsButtons->addWidget(btnLogsClear);
    logsButtons->addWidget(chkScroll);
    logsButtons->addStretch(1);
    logsLayout->addLayout(logsButtons);
    splLogs->addWidget(pnlLogs);
    // The logs pane gets no extra height on resize and starts hidden.
    splLogs->setStretchFactor(0, 1);
    splLogs->setStretchFactor(1, 0);
    pnlLogs->setVisible(false);
    setCentralWidget(central);

    StatusBar = statusBar();
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(true);
    // Panel 0 stretches but is capped at 250; FormResize later replaces that cap. Panels 1 and 2
    // are fixed at 270 and 50 and sit on the permanent right side of the status bar.
    const int widths[3] = {250, 270, 50};
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel(StatusBar);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        if (i == 0) {
            StatusPanels[i]->setMinimumWidth(0);
            StatusPanels[i]->setMaximumWidth(widths[i]);
            StatusBar->addWidget(StatusPanels[i], 1);
        } else {
            StatusPanels[i]->setFixedWidth(widths[i]);
            StatusBar->addPermanentWidget(StatusPanels[i]);
        }
    }

    TrayIcon = new QSystemTrayIcon(this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    // Uses the application's window icon when one is set, or the style's network-drive icon
    // otherwise, so the tray entry never has an empty icon.
    TrayIcon->setIcon(QApplication::windowIcon().isNull() ? StdIcon(this, QStyle::SP_DriveNetIcon)
                                                          : QApplication::windowIcon());
    connect(TrayIcon, &QSystemTrayIcon::activated, FGuard, [this](QSystemTrayIcon::ActivationReason AReason) {
        // Only a plain click toggles the window; double-clicks, middle clicks and the context
        // request are ignored here.
        if (AReason == QSystemTrayIcon::Trigger) TrayIconClick();
    });

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    // The interval is only set here; the timer is not started in this file.
    Timer->setInterval(FirstTickMs);

    // The disconnected appearance until a session opens.
    actFileConnect->setVisible(true);
    // Set after CreateToolbar, so the change signals hide the Disconnect toolbar item and show the
    // Connect one.
    actFileDisconnect->setVisible(false);

    setGeometry(QRect(120, 80, 1000, 660));
    // The first geometry is kept as FDesignBounds before any saved or restored size is applied.
    FDesignBounds = geometry();
    // Sizes are computed against the 1000-pixel design width. For example, with FFolderWidth 200
    // and FRecordsWidth 300, splFolders gets {200, 800} and splRecords gets {300, 500}, since the
    // records splitter only spans the width left of the folders.
    splFolders->setSizes({FFolderWidth, 1000 - FFolderWidth});
    splRecords->setSizes({FRecordsWidth, 1000 - FFolderWidth - FRecordsWidth});
    // After each drag, the first pane's width is stored again; value(0) yields 0 if the splitter
    // reports no sizes.
    connect(splFolders, &QSplitter::splitterMoved, FGuard, [this] { FFolderWidth = splFolders->sizes().value(0); });
    connect(splRecords, &QSplitter::splitterMoved, FGuard, [this] { FRecordsWidth = splRecords->sizes().value(0); });
    FormReset(QString());
}

// --- window events ---

void TFormMain::resizeEvent(QResizeEvent* AEvent) {
    // The base handling runs first, then the status panel cap is recomputed from the new width.
    QMainWindow::resizeEvent(AEvent);
    FormResize();
}

void TFormMain::FormResize() {
    // Caps panel 0 at the window width minus 300, never below 0. For example, a width of 1000
    // gives 700 and a width of 250 gives 0. The null check covers a resize before CreateLayout has
    // made the panels.
    if (StatusPanels[0]) StatusPanels[0]->setMaximumWidth(std::max(0, width() - 300));
}

// Toggles between restoring and minimizing. A restore also raises and focuses the window so it
// comes to the front.
void TFormMain::TrayIconClick() {
    if (isMinimized()) {
        showNormal();
        raise();
        activateWindow();
    } else {
        showMinimized();
        // When the tray icon is showing, the minimized window is also hidden, so it can then be
        // brought back from the tray.
        if (TrayIcon && TrayIcon->isVisible()) hide();
    }
}
