#pragma once
// The main window: the session, the folder tree, the record list and the details panel, and the gateway
// through which every request of the program goes.

#include "app/uClientMsg.h"
#include "model/uPrgClasses.h"
#include "platform/VirtualTree.h"

#include <QHash>
#include <QMainWindow>
#include <QString>

#include <cstdint>

class QAction;
class TStream;

class TFormMain : public QMainWindow {
    Q_OBJECT

public:
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    // --- session ---
    uint32_t ClientId = 0; // 0 before the first logon; a logoff keeps it
    bool Connected = false;
    QString Computer;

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

private:
    void CreateActions();
    void CreateTrees();
    void ShowConnectionError(const QString& AHost);
    void UpdateNodeFromRec(TVirtualStringTree* ATree, PVirtualNode ANode, PFolderData AData, const TRec& ARec);
    void DropStaleNodes(PVirtualNode AParentNode, PFolderData& ASelectedData);
    void ApplyFolderChildState(PVirtualNode ANode, const TRec& ARec);
    PVirtualNode AddRecordNode(const TRec& ARec, uint64_t ARecTime, uint64_t AFldTime);
    QString GetSortText(TVirtualStringTree* ATree, PVirtualNode ANode);
    TDateTime GetSortDate(const TRec& ARec) const;
    void WaitPathStep();

    QHash<TRecId, PVirtualNode> FFolderIndex; // record id -> folder-tree node
    TVTImageList FImagesRecs20, FImagesRecs24, FImagesOvr20, FImagesOvr24;

    TMsgEngine FEngine;
};

// The one main window; dialogs reach the request engine and the tree through it.
extern TFormMain* FormMain;
