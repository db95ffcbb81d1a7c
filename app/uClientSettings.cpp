// The main window's settings ([Client] and [Settings] of the per-user "Settings.ini"), the options that govern
// the trees and erasing, the captions of the current language, the view toggles and the temporary folder.
#include "app/uClient.h"

#include "app/uInterceptors.h"
#include "app/uPreviewOptions.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uHelpers.h"
#include "core/uLogs.h"
#include "core/uProcs.h"
#include "core/uTypes.h"
#include "core/uUtils.Sys.h"
#include "model/uPrgTypes.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Semicolon-separated list. LoadPreviewOptions falls back to this same text when the key is
// missing, so change both together.
QString ExcludeExts = QStringLiteral("exe;dll;bmp;jpg");
// LoadPreviewOptions keeps this between 0 and INT32_MAX/1024. A value times 1024 therefore still
// fits a 32-bit number.
int32_t SizeToPreview = 1;

namespace {

// LoadSettings reads these key names and SaveSettings writes them back. Renaming one leaves the
// stored value unread. KeyHide and KeyDeleted are used in both the IniSettings and the IniOptions
// sections.
const QString KeyLeft = QStringLiteral("Left");
const QString KeyTop = QStringLiteral("Top");
const QString KeyWidth = QStringLiteral("Width");
const QString KeyHeight = QStringLiteral("Height");
const QString KeyMaximized = QStringLiteral("Maximized");
const QString KeyFolderWidth = QStringLiteral("FolderWidth");
const QString KeyRecordsWidth = QStringLiteral("RecordsWidth");
const QString KeyCustomHeight = QStringLiteral("CustomHeight");
const QString KeyPreviewHeight = QStringLiteral("PreviewHeight");
const QString KeyDetailsView = QStringLiteral("DetailsView");
const QString KeyRestoreFolder = QStringLiteral("RestoreFolder");
const QString KeyRestorePath = QStringLiteral("RestorePath");
const QString KeyFilePreview = QStringLiteral("FilePreview");
const QString KeyShowEdited = QStringLiteral("ShowEdited");
const QString KeyShowCreated = QStringLiteral("ShowCreated");
const QString KeyRecCols = QStringLiteral("RecCols");
const QString KeyFilesCols = QStringLiteral("FilesCols");
const QString KeyHide = QStringLiteral("HideInaccessible");
const QString KeyDeleted = QStringLiteral("ShowDeleted");
const QString KeyAllowErase = QStringLiteral("AllowErase");
const QString KeyDaysToErase = QStringLiteral("DaysToErase");
const QString KeySecAdmin = QStringLiteral("AllowEditSecurityAdmin");
const QString KeyOptionsForAll = QStringLiteral("OptionsForAll");

// Empty while no settings folder is known: nothing is then read or written.
QString SettingsFileName() {
    return PrgUSetPath.isEmpty() ? QString() : PrgUSetPath + PrgSetIni;
}
// Same rule for the shared options file. LoadOptions reads it only while OptionsForAll is off in
// the user's file.
QString OptionsFileName() {
    return PrgInstPath.isEmpty() ? QString() : PrgInstPath + PrgOptIni;
}

// Writes only in debug mode. Errors elsewhere call AddLog directly, so they are logged regardless
// of Dbg.
void Log(const QString& AText, TLogTypes ATypes) {
    if (Dbg) AddLog(AText, ATypes);
}

// Sets the size of one pane of a splitter, the others sharing what is left.
void SetPaneSize(QSplitter* ASplitter, int AIndex, int ASize) {
    QList<int> sizes = ASplitter->sizes();
    int total = 0;
    for (int s : sizes)
        total += s;
    // A splitter not yet laid out can report sizes that add up to less than the wanted one. For
    // example, {0, 0} with a size of 250 gives a total of 650, so the other pane gets 400.
    if (total <= ASize) total = ASize + 400;
    const int rest = total - ASize;
    const int others = static_cast<int>(sizes.size()) - 1;
    for (int i = 0; i < sizes.size(); ++i)
        sizes[i] = i == AIndex ? ASize : (others > 0 ? rest / others : 0);
    ASplitter->setSizes(sizes);
}

// The '&' makes the first letter the menu mnemonic. Dots adds the same prefix plus a trailing
// "...".
QString Amp(const QString& AText) {
    return QLatin1Char('&') + AText;
}
QString Dots(const QString& AText) {
    return QLatin1Char('&') + AText + QStringLiteral("...");
}
// For example, "Login" becomes "Login:  ". The two spaces separate the caption from its field.
QString Label(const QString& AText) {
    return AText + QStringLiteral(":  ");
}

// --- the temporary folder ---

QString SystemError(int AErrno) {
    // The system's message for the errno value, decoded in the local 8-bit encoding.
    return QString::fromLocal8Bit(std::strerror(AErrno));
}

// Removes a file, link or folder below AParentFd without following any link; false when anything stayed.
bool RemoveTreeAt(int AParentFd, const char* AName) {
    struct stat st {};
    // An entry that is already gone counts as removed. Any other stat failure makes the call fail.
    if (::fstatat(AParentFd, AName, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    // Files, links and other non-folders are unlinked themselves. A link is never followed to its
    // target.
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(AParentFd, AName, 0) == 0 || errno == ENOENT;
    // O_NOFOLLOW makes the open fail if the name was swapped for a link after the stat, instead of
    // descending into the link's target.
    const int fd = ::openat(AParentFd, AName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // Once fdopendir succeeds, the stream owns fd and closedir closes it. So fd is closed by hand
    // only when fdopendir fails.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // The recursive call comes before "&& ok", so every entry is still tried after one fails.
        ok = RemoveTreeAt(::dirfd(dir), entry->d_name) && ok;
    }
    ::closedir(dir);
    // The folder goes only after its children. If anything stayed inside, this rmdir fails and so
    // does the result.
    return ::unlinkat(AParentFd, AName, AT_REMOVEDIR) == 0 && ok;
}

QString TempFolderName() {
    // The numeric user id keeps users apart in a shared temporary folder. For example, uid 1000
    // gives "KVN-1000".
    return QStringLiteral("KVN-%1").arg(::getuid());
}

// Keeps a lone "/" so the root stays valid. For example, "/tmp//" becomes "/tmp", and callers then
// add exactly one '/'.
QString TrimSlashes(QString APath) {
    while (APath.size() > 1 && APath.endsWith(QLatin1Char('/')))
        APath.chop(1);
    return APath;
}

} // namespace

// --- preview options ---

void TFormMain::LoadPreviewOptions() {
    // Without a settings folder, both globals keep their current values.
    const QString file = SettingsFileName();
    if (file.isEmpty()) return;
    TMemIniFile ini(file, TIniEncoding::UTF8);
    // The default matches the initial value of ExcludeExts. Any stored "SizeToPreview", even a
    // negative one, is clamped before use.
    ExcludeExts = ini.ReadString(IniOptions, QStringLiteral("ExcludeExts"), QStringLiteral("exe;dll;bmp;jpg"));
    // "Size" travels in bytes as a 32-bit number.
    SizeToPreview = std::clamp(ini.ReadInteger(IniOptions, QStringLiteral("SizeToPreview"), 1), 0, INT32_MAX / 1024);
}

// --- settings ---

void TFormMain::ApplyFixedLook() {
    // The name field takes the window's text color and the name panel's background, so it blends
    // into that panel.
    QPalette namePalette = edtName->palette();
    namePalette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    namePalette.setColor(QPalette::Base, pnlName->palette().color(QPalette::Window));
    edtName->setPalette(namePalette);
    for (TVirtualStringTree* tree : {tvFolders, tvRecords})
        tree->SetSelectionColor(QColor(0xE9, 0x54, 0x20));
    // Newer Ubuntu docks cover the window's lowest pixels.
    if (TOS::IsUbuntu() && TOS::VersionMajor() >= 19) pnlUnlocked->layout()->setContentsMargins(0, 0, 0, 20);
    PClickedFld = nullptr;
}

void TFormMain::LoadSettings() {
    // Dbg still has its earlier value here; LoadOptions below sets the debug menu from it.
    Log(QStringLiteral("LoadSettings"), {lgClient, lgStart});
    ApplyFixedLook();
    {
        TMemIniFile ini(SettingsFileName(), TIniEncoding::UTF8);
        // Only a first command-line argument of exactly "-reset" triggers this. The section is
        // erased in the in-memory copy.
        if (ParamValue(1) == QLatin1String("-reset")) {
            // Only what is read below falls back to the defaults; the file is rewritten by the next save.
            ini.EraseSection(IniClient);
            MsgBox(QStringLiteral("Settings removed"), PrgName, MB_OK);
        }

        // Held to what a screen can hold before QRect adds them up; the monitor fit below does the rest.
        const auto position = [&](const QString& AKey, int ADefault) {
            return std::clamp(ini.ReadInteger(IniClient, AKey, ADefault), -SettingsPixelsMax, SettingsPixelsMax);
        };
        const auto pixels = [&](const QString& AKey, int ADefault) {
            return SettingsPixels(ini.ReadInteger(IniClient, AKey, ADefault));
        };
        QRect bounds(position(KeyLeft, FDesignBounds.x()), position(KeyTop, FDesignBounds.y()),
                     pixels(KeyWidth, FDesignBounds.width()), pixels(KeyHeight, FDesignBounds.height()));
        // A stored width or height below the form's minimum, or not positive, falls back to the
        // design size.
        if (bounds.width() < minimumWidth() || bounds.width() <= 0) bounds.setWidth(FDesignBounds.width());
        if (bounds.height() < minimumHeight() || bounds.height() <= 0) bounds.setHeight(FDesignBounds.height());
        // The form is un-maximised before setGeometry so the bounds apply to its normal state.
        // Maximising again afterwards keeps those bounds for when the user restores the window.
        setWindowState(windowState() & ~Qt::WindowMaximized);
        setGeometry(bounds);
        FitFormToMonitor(this);
        if (ini.ReadBool(IniClient, KeyMaximized, false)) setWindowState(windowState() | Qt::WindowMaximized);

        // Each pane is at least 20 pixels. A missing key keeps the field's current value.
        FFolderWidth = std::max(20, pixels(KeyFolderWidth, FFolderWidth));
        FRecordsWidth = std::max(20, pixels(KeyRecordsWidth, FRecordsWidth));
        FCustomHeight = std::max(20, pixels(KeyCustomHeight, FCustomHeight));
        FPreviewHeight = std::max(20, pixels(KeyPreviewHeight, FPreviewHeight));
        SetPaneSize(splFolders, 0, FFolderWidth);
        SetPaneSize(splRecords, 0, FRecordsWidth);
        SetPaneSize(splComment, 0, FCustomHeight);
        // In splPreview the preview is the second pane, so index 1 gets its height.
        SetPaneSize(splPreview, 1, FPreviewHeight);

        // Each entry ties a key, its action, the handler that applies the action's state and the
        // default used when the key is absent.
        struct TToggle {
            const char* Key;
            QAction* Action;
            void (TFormMain::*Handler)(QObject*);
            bool Default;
        };
        const TToggle toggles[] = {
            {"StandardButtonsBar", actViewStandardButtons, &TFormMain::actViewStandardButtonsExecute, true},
            {"SearchButton", actViewSearchButton, &TFormMain::actViewSearchButtonExecute, true},
            {"DetailsButton", actViewDetailsButton, &TFormMain::actViewDetailsButtonExecute, true},
            {"LargeIcons", actViewLargeIcons, &TFormMain::actViewLargeIconsExecute, true},
            {"StatusBar", actViewStatusBar, &TFormMain::actViewStatusBarExecute, false},
            {"Compact", actViewCompact, &TFormMain::actViewCompactExecute, false},
        };
        // Each handler gets a null Sender. actViewCompactExecute reads that as a load, not a user
        // click, and so does not write "Compact" back to the file. The keys must match the
        // literals in SaveSettings.
        for (const TToggle& t : toggles) {
            t.Action->setChecked(ini.ReadBool(IniClient, QLatin1String(t.Key), t.Default));
            (this->*t.Handler)(nullptr);
        }

        actViewDetails->setIconVisibleInMenu(false);
        // The checked state is set first because actViewDetailsExecute applies whatever the action
        // currently shows.
        actViewDetails->setChecked(ini.ReadBool(IniClient, KeyDetailsView, false));
        actViewDetailsExecute(nullptr);
        actOptionsRestoreFolder->setChecked(ini.ReadBool(IniClient, KeyRestoreFolder, false));
        chkFilePreview->setChecked(ini.ReadBool(IniClient, KeyFilePreview, false));
        SetShowEdited(ini.ReadBool(IniClient, KeyShowEdited, true));
        SetShowCreated(ini.ReadBool(IniClient, KeyShowCreated, true));
        // Port comes from the [Options] section of the same per-user file. A missing key keeps the
        // current PrgPort.
        PrgPort = ini.ReadInteger(IniOptions, QStringLiteral("Port"), PrgPort);
    }
    // The file list's columns are read only when a settings file is known.
    if (!SettingsFileName().isEmpty()) LoadListViewColumns(*lvFiles, IniClient, KeyFilesCols);

    // Options come before the language. LoadLanguage then captions every action, including those
    // LoadOptions may have hidden, and redraws the disconnected root.
    LoadOptions();
    LoadLanguage();
    Tabs->setCurrentIndex(0);
    Log(QStringLiteral("Done"), {lgClient, lgEnd});
}

void TFormMain::SaveSettings() {
    const QString file = SettingsFileName();
    // No settings folder means nothing is saved, not even the column layouts below.
    if (file.isEmpty()) return;
    Log(QStringLiteral("SaveSettings"), {lgClient, lgStart});
    try {
        TMemIniFile ini(file, TIniEncoding::UTF8);
        // A maximised window keeps its state: its normal bounds are what the next start restores it to.
        const bool maximized = isMaximized();
        ini.WriteBool(IniClient, KeyMaximized, maximized);
        QRect bounds = maximized ? normalGeometry() : geometry();
        // normalGeometry can be invalid, for example for a window never shown in its normal state.
        // The current geometry is then stored instead.
        if (!bounds.isValid()) bounds = geometry();
        ini.WriteInteger(IniClient, KeyLeft, bounds.x());
        ini.WriteInteger(IniClient, KeyTop, bounds.y());
        ini.WriteInteger(IniClient, KeyWidth, bounds.width());
        ini.WriteInteger(IniClient, KeyHeight, bounds.height());
        ini.WriteInteger(IniClient, KeyFolderWidth, FFolderWidth);
        ini.WriteInteger(IniClient, KeyRecordsWidth, FRecordsWidth);
        ini.WriteInteger(IniClient, KeyCustomHeight, FCustomHeight);
        ini.WriteInteger(IniClient, KeyPreviewHeight, FPreviewHeight);
        ini.WriteBool(IniClient, QStringLiteral("StandardButtonsBar"), actViewStandardButtons->isChecked());
        ini.WriteBool(IniClient, QStringLiteral("SearchButton"), actViewSearchButton->isChecked());
        ini.WriteBool(IniClient, QStringLiteral("DetailsButton"), actViewDetailsButton->isChecked());
        ini.WriteBool(IniClient, QStringLiteral("LargeIcons"), actViewLargeIcons->isChecked());
        ini.WriteBool(IniClient, QStringLiteral("StatusBar"), actViewStatusBar->isChecked());
        ini.WriteBool(IniClient, QStringLiteral("Compact"), actViewCompact->isChecked());
        ini.WriteBool(IniClient, KeyDetailsView, actViewDetails->isChecked());
        ini.WriteBool(IniClient, KeyRestoreFolder, actOptionsRestoreFolder->isChecked());
        // The path is that of the session's tree: with none shown (a Disconnect while not connected, the exit after
        // a Disconnect) the stored one is kept for the next logon.
        if (!actOptionsRestoreFolder->isChecked())
            ini.DeleteKey(IniClient, KeyRestorePath);
        else if (TreeShowsSession())
            ini.WriteString(IniClient, KeyRestorePath, GetDataPath());
        // Hide and Deleted go to [Settings]. LoadOptions falls back to these when the shared file
        // leaves a key at 0.
        ini.WriteBool(IniClient, KeyFilePreview, chkFilePreview->isChecked());
        ini.WriteBool(IniSettings, KeyHide, actOptionsHide->isChecked());
        ini.WriteBool(IniSettings, KeyDeleted, actOptionsDeleted->isChecked());
        // The writes above stay in memory until this call.
        ini.UpdateFile();
    } catch (const std::exception& e) {
        // A failure is only logged. The column layouts below are still saved.
        AddLog(QStringLiteral("SaveSettings: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
    }
    // Outside the details view the record list's layout is the one stored when that view was left.
    if (actViewDetails->isChecked()) SaveTreeColumns(*tvRecords, IniClient, KeyRecCols);
    // The file list's columns are saved on every call, whatever the view.
    SaveListViewColumns(*lvFiles, IniClient, KeyFilesCols);
    Log(QStringLiteral("Done"), {lgClient, lgEnd});
}

void TFormMain::LoadOptions() {
    // Every option starts at 0, which means off and changeable by the user.
    int hide = 0, deleted = 0, allowErase = 0, daysToErase = 0, adminSecurity = 0;
    {
        TMemIniFile user(SettingsFileName(), TIniEncoding::UTF8);
        // OptionsForAll in the user's own [Options] section decides where the options come from.
        if (user.ReadBool(IniOptions, KeyOptionsForAll, false)) {
            // The server's options, copied here by the password check.
            hide = user.ReadInteger(IniOptions, KeyHide, 0);
            deleted = user.ReadInteger(IniOptions, KeyDeleted, 0);
            allowErase = user.ReadInteger(IniOptions, KeyAllowErase, 0);
            daysToErase = user.ReadInteger(IniOptions, KeyDaysToErase, 0);
            adminSecurity = user.ReadInteger(IniOptions, KeySecAdmin, 0);
        } else {
            // Each key in the shared options file wins when it is not 0. A 0 there leaves the
            // choice to the user's [Settings] value written by SaveSettings.
            TMemIniFile all(OptionsFileName(), TIniEncoding::UTF8);
            const auto read = [&](const QString& AKey) {
                const int value = all.ReadInteger(IniOptions, AKey, 0);
                return value != 0 ? value : user.ReadInteger(IniSettings, AKey, 0);
            };
            hide = read(KeyHide);
            deleted = read(KeyDeleted);
            allowErase = read(KeyAllowErase);
            daysToErase = read(KeyDaysToErase);
            // Editing security is taken from the shared file alone; no value in the user's file
            // can grant it.
            adminSecurity = all.ReadInteger(IniOptions, KeySecAdmin, 0);
        }
    }
    // 1: on, and the user may change it; 2: fixed by the administrator.
    actOptionsHide->setChecked(hide > 0);
    // For example, a hide value of 2 leaves the item checked but hidden, so it cannot be turned
    // off.
    actOptionsHide->setVisible(hide < 2);
    // Only 1 checks this item. A value of 2 leaves it unchecked and hidden, so deleted items stay
    // out of view.
    actOptionsDeleted->setChecked(deleted == 1);
    actOptionsDeleted->setVisible(deleted < 2);
    EraseAllow = allowErase > 0;
    EraseDays = daysToErase;
    SecAdminAllow = adminSecurity > 0;
    // The menu is set from Dbg and then reapplied, which shows or hides the log panel and
    // refreshes the caption for the current mode.
    mnOptionsDebugEnable->setChecked(Dbg);
    mnOptionsDebugEnableClick();
}

void TFormMain::LoadLanguage() {
    // Menu repainting is off while the menus are renamed one by one. It is turned back on at the
    // end.
    MainMenu->setUpdatesEnabled(false);
    // rec reads from the IniRecord section. get takes its section explicitly. Both return the
    // English default when a key is missing.
    TLng lng(IniRecord);
    const auto rec = [&lng](const char* AKey, const char* ADefault) {
        return lng.Read(QLatin1String(AKey), QString::fromUtf8(ADefault));
    };
    const auto get = [&lng](const QString& ASection, const char* AKey, const char* ADefault) {
        return lng.Read(ASection, QLatin1String(AKey), QString::fromUtf8(ADefault));
    };
    // The tooltip and the status-bar tip always get the same text.
    const auto hint = [](QAction* AAction, const QString& AText) {
        AAction->setToolTip(AText);
        AAction->setStatusTip(AText);
    };

    const QString sFile = rec("sFile", "File");
    const QString sNewFolder = rec("sNewFolder", "New Folder");
    const QString sNewRecord = rec("sNewRecord", "New Record");
    const QString sEditRecord = rec("sEditRecord", "Edit Record");
    const QString sName = rec("sName", "Name");
    const QString sCreated = rec("sCreated", "Created");
    const QString sEditedText = rec("sEdited", "Edited");
    const QString sExpires = rec("sExpires", "Expires");
    const QString sCopyToClipboard = rec("sCopyToClipboard", "Copy to Clipboard");
    const QString sShowPassword = rec("sShowPassword", "Show Password");
    const QString sCustom = rec("sCustom", "Custom");
    const QString sConnect = get(IniConnect, "sConnect", "Connect");
    const QString sDisconnect = get(IniConnect, "sDisconnect", "Disconnect");
    const QString sOpen = get(IniGlobal, "sOpen", "Open");
    const QString sDelete = get(IniGlobal, "sDelete", "Delete");
    const QString sHelp = get(IniGlobal, "sHelp", "Help");
    const QString sSearch = get(IniSearch, "sSearch", "Search");
    const QString sSecurity = get(IniSecurity, "sSecurity", "Security");
    const QString sDetailView = get(IniMenu, "sDetailView", "Detail View");

    // Menus.
    menuFile->setTitle(Amp(sFile));
    menuEdit->setTitle(Amp(get(IniMenu, "sEdit", "Edit")));
    menuView->setTitle(Amp(get(IniMenu, "sView", "View")));
    menuToolbars->setTitle(Amp(get(IniMenu, "sToolbars", "Toolbars")));
    mnViewDetails->setTitle(Amp(sDetailView));
    menuOptions->setTitle(Amp(get(IniOptions, "sOptions", "Options")));
    menuBookmarks->setTitle(Amp(get(IniGlobal, "sBookmarks", "Bookmarks")));
    menuHelp->setTitle(Amp(sHelp));

    // Commands.
    actFileConnect->setText(Dots(sConnect));
    hint(actFileConnect, sConnect);
    actFileDisconnect->setText(Amp(sDisconnect));
    hint(actFileDisconnect, sDisconnect);
    actFileOpen->setText(Dots(sOpen));
    actFileClose->setText(Amp(get(IniGlobal, "sClose", "Close")));
    actFileExport->setText(Dots(get(IniImport, "sExport", "Export")));
    actFileImport->setText(Dots(get(IniImport, "sImport", "Import")));
    actFileSearch->setText(Dots(sSearch));
    actFileCheckExpiration->setText(Dots(get(IniPassword, "sCheckExpired", "Check for expired passwords")));
    actFileExit->setText(Amp(get(IniGlobal, "sExit", "Exit")));
    actEditNewFolder->setText(Dots(sNewFolder));
    hint(actEditNewFolder, sNewFolder);
    actEditNewRecord->setText(Dots(sNewRecord));
    hint(actEditNewRecord, sNewRecord);
    actEditRecord->setText(Dots(sEditRecord));
    hint(actEditRecord, sEditRecord);
    actEditDuplicate->setText(Amp(get(IniGlobal, "sDuplicate", "Duplicate")));
    actEditAsFolder->setText(Amp(rec("sAsFolder", "Convert to Folder")));
    actEditAsRecord->setText(Amp(rec("sAsRecord", "Convert to Record")));
    actEditCopy->setText(Dots(rec("sCopyTo", "Copy to")));
    actEditMove->setText(Dots(rec("sMoveTo", "Move to")));
    actEditRestore->setText(Amp(get(IniGlobal, "sRestore", "Restore")));
    actEditRestoreErased->setText(Amp(get(IniGlobal, "sRestoreErased", "Restore Erased")));
    actEditDelete->setText(Amp(sDelete));
    hint(actEditDelete, sDelete);
    actEditSecurity->setText(Dots(sSecurity));
    hint(actEditSecurity, sSecurity);
    hint(actEditShowPassword, sShowPassword);
    for (QAction* a : {actEditOpenUrl, actEditOpenSSH, actEditOpenProgram, actEditOpenFolder})
        hint(a, sOpen);
    for (QAction* a : {actEditCopyLogin, actEditCopyPassword, actEditCopyUrl, actEditCopySSH, actEditCopyProgram,
                       actEditCopyFolder, actEditCopyAdditional, actEditCopyCustom1, actEditCopyCustom2})
        hint(a, sCopyToClipboard);
    actViewStandardButtons->setText(Amp(get(IniMenu, "sStandardButtons", "Standard Buttons")));
    actViewSearchButton->setText(Amp(sSearch));
    actViewDetailsButton->setText(Amp(sDetailView));
    actViewLargeIcons->setText(Amp(get(IniMenu, "sLargeIcons", "Large Icons")));
    actViewStatusBar->setText(Amp(get(IniMenu, "sStatusBar", "Status Bar")));
    actViewCompact->setText(Amp(get(IniMenu, "sCompact", "Compact")));
    actViewDetails->setText(Amp(get(IniGlobal, "sEnabled", "Enabled")));
    btnViewDetails->setText(sDetailView);
    btnViewDetails->setToolTip(sDetailView);
    actViewRefresh->setText(Amp(get(IniMenu, "sRefresh", "Refresh")));
    // For example, "&Columns:". The trailing colon marks the item as the heading for the column
    // items below it.
    mnViewDetailsColumns->setText(Amp(get(IniGlobal, "sColumns", "Columns")) + QLatin1Char(':'));
    mnViewDetailsColName->setText(Amp(sName));
    mnViewDetailsColCreated->setText(Amp(sCreated));
    mnViewDetailsColEdited->setText(Amp(sEditedText));
    mnViewDetailsColExpires->setText(Amp(sExpires));
    actOptionsPassGen->setText(Dots(get(IniPassword, "sGenerator", "Password Generator")));
    actOptionsSettings->setText(Dots(get(IniOptions, "sOptions", "Options")));
    actOptionsRestoreFolder->setText(Amp(get(IniOptions, "sRestoreFolder", "Restore previous folder at startup")));
    actOptionsHide->setText(Amp(get(IniOptions, "sHideInaccessible", "Hide inaccessible records and folders")));
    actOptionsDeleted->setText(Amp(get(IniOptions, "sShowDeleted", "Show deleted records and folders")));
    actOptionsAdmin->setText(Amp(get(IniGlobal, "sExecuteAdmin", "Execute KVN Admin")));
    actBookmarksAdd->setText(Amp(get(IniMenu, "sBookmarksAdd", "Add Bookmark")));
    actBookmarksEdit->setText(Dots(get(IniMenu, "sBookmarksEdit", "Edit Bookmark")));
    // For example, "<Empty>". This is the placeholder shown when there are no bookmarks.
    actBookmarksEmpty->setText(QLatin1Char('<') + get(IniGlobal, "sEmpty", "Empty") + QLatin1Char('>'));
    actHelpHelp->setText(Dots(sHelp));
    hint(actHelpHelp, sHelp);
    actHelpCheckUpdates->setText(Dots(get(IniAbout, "sCheckUpdates", "Check Updates")));
    actHelpAbout->setText(Dots(get(IniAbout, "sAbout", "About")));

    // The record list's header.
    TVTHeader& header = tvRecords->Header();
    // Header columns 0 to 3 are Name, Created, Edited and Expires, the same order as the
    // mnViewDetailsCol items.
    header.SetText(0, sName);
    header.SetText(1, sCreated);
    header.SetText(2, sEditedText);
    header.SetText(3, sExpires);

    // Texts kept for the other parts of the window.
    sRestore = get(IniGlobal, "sRecovered", "Recovered");
    // For example, "*** Content hidden ***".
    sContentHidden = QStringLiteral("*** ") + rec("sContentHidden", "Content hidden") + QStringLiteral(" ***");
    sDeleted = Label(rec("sDeleted", "Deleted"));
    sEdited = Label(sEditedText);
    sWillAvailable = rec("sWillAvailable", "Will be available % days");
    sDescrLng = rec("sDescription", "Description");
    // For example, "Custom 3". lblCustom3 falls back to it below.
    sCustom3Lng = sCustom + QStringLiteral(" 3");

    // When not connected, the disconnected root is shown again, so that its caption follows the language.
    if (!Connected) SetDisconnected();

    // The details panel.
    Tabs->setTabText(0, QLatin1Char(' ') + rec("sMain", "Main") + QLatin1Char(' '));
    Tabs->setTabText(1, QLatin1Char(' ') + rec("sAdditional", "Additional") + QLatin1Char(' '));
    Tabs->setTabText(2, QLatin1Char(' ') + rec("sFiles", "Files") + QLatin1Char(' '));
    lblLogin->setText(Label(rec("sLogin", "Login")));
    lblPassword->setText(Label(get(IniPassword, "sPassword", "Password")));
    lblUrl->setText(Label(rec("sUrl", "Url")));
    lblSSH->setText(Label(rec("sSSH", "SSH")));
    lblProgram->setText(Label(rec("sProgram", "Program")));
    lblFolder->setText(Label(rec("sFolder", "Folder")));
    // Custom labels fall back to the language's text only while no custom name is set. For
    // example, "Custom 1:  ", the same text Label would give.
    if (sCustom1.isEmpty()) lblCustom1->setText(sCustom + QStringLiteral(" 1:  "));
    if (sCustom2.isEmpty()) lblCustom2->setText(sCustom + QStringLiteral(" 2:  "));
    if (sCustom3.isEmpty()) lblCustom3->setText(Label(sCustom3Lng));
    lblComment->setText(Label(rec("sComment", "Comment")));
    lblExpires->setText(Label(sExpires));
    lblEdited->setText(sEdited);
    lblCreated->setText(Label(sCreated));
    valFields->setHorizontalHeaderLabels({rec("sField", "Field"), rec("sValue", "Value")});
    lvFiles->setHeaderLabels({sFile, sCreated, rec("sSize", "Size")});
    chkFilePreview->setText(rec("sFilePreview", "File Preview"));
    btnOpenFile->setText(sOpen);
    btnSaveFile->setText(get(IniGlobal, "sSave", "Save"));
    UpdateCaptionWidth();

    const QFontMetrics fm(font());
    // The width in pixels of the wider of the Open and Save captions in the form's font.
    const int buttons = std::max(fm.horizontalAdvance(btnOpenFile->text()), fm.horizontalAdvance(btnSaveFile->text()));
    // The panel is 12 pixels wider than that caption, with at least 65 pixels. Captions of 40 and
    // 52 pixels give 65; a 70-pixel caption gives 82.
    pnlFilesRight->setFixedWidth(std::max(buttons + 12, 65));
    // Called only when this callback has been set.
    if (PassStrengthReset) PassStrengthReset();
    MainMenu->setUpdatesEnabled(true);
}

// --- view toggles ---

void TFormMain::actViewStandardButtonsExecute(QObject* Sender) {
    Q_UNUSED(Sender);
    tbStandardButtons->setVisible(actViewStandardButtons->isChecked());
}

void TFormMain::actViewSearchButtonExecute(QObject* Sender) {
    Q_UNUSED(Sender);
    tbiSearch->setVisible(actViewSearchButton->isChecked());
    // The separator is shown or hidden together with its button.
    tbiSearchSep->setVisible(actViewSearchButton->isChecked());
}

void TFormMain::actViewDetailsButtonExecute(QObject* Sender) {
    Q_UNUSED(Sender);
    tbiDetails->setVisible(actViewDetailsButton->isChecked());
    tbiDetailsSep->setVisible(actViewDetailsButton->isChecked());
}

void TFormMain::actViewLargeIconsExecute(QObject* Sender) {
    Q_UNUSED(Sender);
    const bool large = actViewLargeIcons->isChecked();
    // Large icons are 32 pixels and small ones 16. The minimum button sizes below leave room
    // around them.
    tbStandardButtons->setIconSize(large ? QSize(32, 32) : QSize(16, 16));
    for (QToolButton* b : tbStandardButtons->findChildren<QToolButton*>())
        b->setMinimumSize(large ? QSize(40, 39) : QSize(24, 23));
    // The bar is the buttons' row (40 or 24 pixels) and 4 pixels of its own.
    tbStandardButtons->setFixedHeight((large ? 40 : 24) + 4);
}

void TFormMain::actViewStatusBarExecute(QObject* Sender) {
    Q_UNUSED(Sender);
    StatusBar->setVisible(actViewStatusBar->isChecked());
}

void TFormMain::actViewCompactExecute(QObject* Sender) {
    const bool compact = actViewCompact->isChecked();
    for (TVirtualStringTree* tree : {tvFolders, tvRecords}) {
        TVTUpdateScope update(*tree);
        // Row height is 22 pixels in compact mode and 26 otherwise, for both trees.
        tree->SetDefaultNodeHeight(compact ? 22 : 26);
    }
    SetTreeImages(compact);
    // The user's choice is kept at once, so that it survives an abnormal end.
    const QString file = SettingsFileName();
    if (Sender != nullptr && !file.isEmpty()) TIni::Write(file, IniClient, QStringLiteral("Compact"), compact);
}

void TFormMain::mnOptionsDebugEnableClick() {
    // Dbg gates Log in this file, so logging starts or stops with this item.
    Dbg = mnOptionsDebugEnable->isChecked();
    pnlLogs->setVisible(Dbg);
    UpdateCaption(); // shows the session id in debug mode
    // After Dbg changes, both tree views are repainted.
    tvFolders->viewport()->update();
    tvRecords->viewport()->update();
}

// --- temporary folder ---

QString TFormMain::TempBase(QString& AName) {
    // The session's runtime folder is made by the system for this user alone: no one else can take a name there
    // first. Used only when it is a real folder of ours that nobody else may enter.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    struct stat st {};
    // The runtime folder is used only if it is absolute, a real folder, not a link, owned by this
    // user and closed to group and others. Otherwise the system temporary folder is used.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) &&
        ::lstat(QFile::encodeName(runtime).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 077) == 0) {
        // Inside a per-user folder, no user id is needed in the name.
        AName = QStringLiteral("KVN");
        return runtime;
    }
    // In the shared temporary folder, the name carries the user id, as in "KVN-1000".
    AName = TempFolderName();
    return QDir::tempPath();
}

QString TFormMain::TempPathIn(const QString& ABase, QString* AError, const QString& AName) {
    // On failure, the reason goes into AError when one is given, and an empty path is returned.
    const auto fail = [AError](const QString& AText) {
        if (AError) *AError = AText;
        return QString();
    };
    if (ABase.isEmpty()) return fail(QStringLiteral("no temporary directory is known"));
    // An empty AName falls back to the same user-specific name TempBase uses for the shared
    // folder.
    const QString path = TrimSlashes(ABase) + QLatin1Char('/') + (AName.isEmpty() ? TempFolderName() : AName);
    const QByteArray native = QFile::encodeName(path);
    // An existing entry is accepted here, but the checks below must still prove it is a private
    // folder of ours.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return fail(QStringLiteral("\"%1\" cannot be created: %2").arg(path, SystemError(errno)));
    struct stat st {};
    // lstat does not follow a link at that name, so the link check below sees the link itself.
    if (::lstat(native.constData(), &st) != 0)
        return fail(QStringLiteral("\"%1\" cannot be read: %2").arg(path, SystemError(errno)));
    if (S_ISLNK(st.st_mode)) return fail(QStringLiteral("\"%1\" is a symbolic link").arg(path));
    if (!S_ISDIR(st.st_mode)) return fail(QStringLiteral("\"%1\" is not a folder").arg(path));
    if (st.st_uid != ::getuid()) return fail(QStringLiteral("\"%1\" belongs to another user").arg(path));
    // Any mode other than exactly 0700, for example 0755 or one with the sticky bit, is narrowed
    // to 0700.
    if ((st.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return fail(QStringLiteral("\"%1\" cannot be made private: %2").arg(path, SystemError(errno)));
    // The trailing '/' lets callers append a file name directly.
    return path + QLatin1Char('/');
}

bool TFormMain::ClearTempPathIn(const QString& ABase, const QString& AName) {
    if (ABase.isEmpty()) return false;
    // The base is opened once so the check and the removal below work relative to that folder.
    const int baseFd = ::open(QFile::encodeName(TrimSlashes(ABase)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0) return false;
    const QByteArray name = QFile::encodeName(AName.isEmpty() ? TempFolderName() : AName);
    bool ok = true;
    struct stat st {};
    // If nothing exists under that name, ok stays true: there is nothing to clear.
    if (::fstatat(baseFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Only our own folder goes; a link or someone else's entry there is left alone.
        if (S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
            ok = RemoveTreeAt(baseFd, name.constData());
        else
            ok = false;
    }
    ::close(baseFd);
    return ok;
}

QString TFormMain::GetTempPath() {
    QString error, name;
    const QString base = TempBase(name);
    // TempBase chooses both the folder and the name. TempPathIn creates that entry or checks an
    // existing one.
    const QString path = TempPathIn(base, &error, name);
    // On failure the path is empty. The error is logged and shown to the user, and callers get the
    // empty path back.
    if (path.isEmpty()) {
        AddLog(QStringLiteral("GetTempPath: ") + error, {lgClient, lgError});
        ShowMsg(TLng::Get(IniGlobal, QStringLiteral("sErrorTempFolder"),
                          QStringLiteral("The temporary folder cannot be used: %"), error),
                MB_ICONERROR);
    }
    return path;
}

void TFormMain::ClearTempPath() {
    QString name;
    // TempBase gives the same base and name that GetTempPath used, so the same folder is removed.
    // A failed removal is not reported.
    const QString base = TempBase(name);
    ClearTempPathIn(base, name);
}
