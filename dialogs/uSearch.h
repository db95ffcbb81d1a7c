#pragma once
// The search window and the expiry list: asks the server for the records of a folder's subtree that match a text
// or a condition, or for the records whose passwords expire soon, and lists them. From the list a record can be
// edited, its rights changed, its fields copied, or it can be shown in the main window.

#include "model/uPrgClasses.h"
#include "platform/VirtualTree.h"
#include "ui_uSearch.h"

#include <QDialog>

class QAction;
class QMenu;

enum TSearchType { stSearch, stExp, stExpUI };

class TFormSearch : public QDialog, public Ui::TFormSearch {
    Q_OBJECT

public:
    TFormSearch(QWidget* AOwner, TRecId AId, TSearchType ASearchType);
    ~TFormSearch() override;

    TRecId Id = 0;
    TSearchType SearchType = stSearch;
    // The expiry check returned at least one record.
    bool Found() const { return FFound; }

    QMenu* popRecords = nullptr;
    QAction* mnCopyName = nullptr;
    QAction* mnCopyLogin = nullptr;
    QAction* mnCopyPassword = nullptr;
    QAction* mnEditRecord = nullptr;
    QAction* mnSecurity = nullptr;
    QAction* mnGotoRecord = nullptr;

    // The JSON text of a search request: the period, then "Scope" and "Str".
    static QString SearchParams(TSearchScope AScope, const QString& AText);
    // Whether the scope change from AOld to ANew clears the text box.
    static bool ScopeChangeClears(int AOld, int ANew);

    void btnSearchClick();
    void CheckExpired();
    void cmbScopeChange();
    void edtSearchForChange();
    void btnBrowseClick();
    void tvRecordsChange();
    void btnEditClick();
    void mnSecurityClick();
    void btnGotoClick();
    void CopyField(int AField);
    // The record of the focused, enabled row; nullptr for none.
    const TRec* SelectedRec();

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    void FormCreate();
    void LoadLanguage();
    void AddRecords(const QString& AReply);
    void SortList();
    QString GetText(PVirtualNode ANode, int AColumn);
    // Runs the list again after an edit: the expiry check for the expiry list, the search otherwise.
    void Rerun();

    bool FFound = false;
    bool FPrepared = false;
    bool FShown = false;
    int FScope = 0;
};
