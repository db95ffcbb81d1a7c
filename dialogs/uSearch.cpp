/*
 * Runs the record search dialog, and also the list of passwords that expire within seven days,
 * both in one tree of results. The constructor builds the context menu and connections, then
 * FormCreate sets up the tree and, for the expiry types, fills the list before anything else and
 * may stop early. A search sends a JSON request built by SearchParams through FormMain->Msg, and
 * AddRecords turns the reply into top-level nodes. After every refill tvRecordsChange enables the
 * buttons and menu items from the selected record's security bits. Edit, Security, Go to and the
 * copy items all act on SelectedRec, and an accepted edit reruns the same query.
 */
#include "dialogs/uSearch.h"

#include "app/uClient.h"
#include "app/uInterceptors.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uJson.h"
#include "core/uLogs.h"
#include "core/uTypes.h"
#include "dialogs/fDateRange.h"
#include "dialogs/uRecord.h"
#include "dialogs/uSecurity.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPalette>
#include <QStyle>

namespace {


// Scope groups: the text box is cleared on a move between groups, with the exceptions of the table.
enum TScopeGroup { sgText, sgSecurity, sgDate, sgOther };

// Maps a scope index to its group: 7 is security, 8 to 10 are dates, 11 to 13 are other, and every
// other value is text, negatives included. For example, GroupOf(9) is sgDate and GroupOf(3) is
// sgText.
TScopeGroup GroupOf(int AScope) {
    if (AScope == 7) return sgSecurity;
    if (AScope >= 8 && AScope <= 10) return sgDate;
    if (AScope >= 11 && AScope <= 13) return sgOther;
    return sgText;
}

// True for Created, Edited and Expires, at indexes 8 to 10 of ScopeNames.
bool IsDateScope(int AScope) {
    return AScope >= 8 && AScope <= 10;
}

// The index is cast directly, so the combo items, TSearchScope and ScopeNames must keep the same
// order. An index out of range, such as -1 from an empty combo, falls back to Anywhere.
TSearchScope ScopeOf(int AIndex) {
    return AIndex >= 0 && AIndex <= 13 ? static_cast<TSearchScope>(AIndex) : TSearchScope::Anywhere;
}

// The scope names sent to the server, by index.
const char* const ScopeNames[14] = {"Anywhere", "Name",     "Login",   "Password", "Url",       "Comment",  "Star",
                                    "Security", "Created",  "Edited",  "Expires",  "WithFiles", "WeakPass", "Erased"};

// Shows the wait cursor for the life of the guard and restores it on every exit, exceptions
// included.
struct TCursorGuard {
    TCursorGuard() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TCursorGuard() { QApplication::restoreOverrideCursor(); }
};

} // namespace

TFormSearch::TFormSearch(QWidget* AOwner, TRecId AId, TSearchType ASearchType)
    : QDialog(AOwner), Id(AId), SearchType(ASearchType) {
    setupUi(this);
    chkCaseSensitive->setVisible(false);
    edtSearchFor->setMaxLength(100);

    popRecords = new QMenu(this);
    mnCopyName = popRecords->addAction(QStringLiteral("Copy Name"));
    mnCopyLogin = popRecords->addAction(QStringLiteral("Copy Login"));
    mnCopyPassword = popRecords->addAction(QStringLiteral("Copy Password"));
    popRecords->addSeparator();
    mnEditRecord = popRecords->addAction(QStringLiteral("Edit Record..."));
    popRecords->addSeparator();
    mnSecurity = popRecords->addAction(QStringLiteral("Security..."));
    popRecords->addSeparator();
    mnGotoRecord = popRecords->addAction(QStringLiteral("Go to Record..."));
    // Every item stays disabled until tvRecordsChange finds a selected record.
    for (QAction* a : popRecords->actions())
        a->setEnabled(false);

    connect(mnCopyName, &QAction::triggered, this, [this] { CopyField(0); });
    connect(mnCopyLogin, &QAction::triggered, this, [this] { CopyField(1); });
    connect(mnCopyPassword, &QAction::triggered, this, [this] { CopyField(2); });
    connect(mnEditRecord, &QAction::triggered, this, [this] { btnEditClick(); });
    connect(mnSecurity, &QAction::triggered, this, [this] { mnSecurityClick(); });
    connect(mnGotoRecord, &QAction::triggered, this, [this] { btnGotoClick(); });
    connect(btnSearch, &QPushButton::clicked, this, [this] { btnSearchClick(); });
    connect(btnEdit, &QPushButton::clicked, this, [this] { btnEditClick(); });
    connect(btnGoto, &QPushButton::clicked, this, [this] { btnGotoClick(); });
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
    connect(edtSearchFor, &QLineEdit::textChanged, this, [this] { edtSearchForChange(); });

    tvRecords->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position comes in viewport coordinates and is mapped to the screen for the popup.
    connect(tvRecords, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& APoint) { popRecords->popup(tvRecords->viewport()->mapToGlobal(APoint)); });
    // Runs last because it may call CheckExpired, whose tvRecordsChange needs the menu actions and
    // buttons made above.
    FormCreate();
}

TFormSearch::~TFormSearch() {
    // Only a window that was prepared and shown keeps its size and columns: an expiry check at start-up that found
    // nothing must not overwrite them.
    if (FPrepared && FShown && !PrgUSetPath.isEmpty()) {
        const QString settings = PrgUSetPath + PrgSetIni;
        TIni::Write(settings, IniSearch, QStringLiteral("Height"), height());
        TIni::Write(settings, IniSearch, QStringLiteral("Width"), width());
        SaveTreeColumns(*tvRecords, IniSearch, QStringLiteral("RecCols"));
    }
    tvRecords->Clear();
}

void TFormSearch::showEvent(QShowEvent* AEvent) {
    QDialog::showEvent(AEvent);
    // Read by the destructor, which saves the size and columns only for a window that was shown.
    FShown = true;
}

void TFormSearch::FormCreate() {
    TVirtualStringTree* t = tvRecords;
    t->setRootIsDecorated(false);
    t->SetFullRowSelect(true);
    t->SetRightClickSelect(true);
    t->SetDefaultNodeHeight(20);
    TVTHeader& h = t->Header();
    h.AddColumn(TLng::Get(IniRecord, QStringLiteral("sName"), QStringLiteral("Name")), 260);
    // A login of mail address length shows whole; the name takes what the other columns leave, in the search
    // (Expires hidden) as in the expiry list.
    const int loginWidth = t->fontMetrics().horizontalAdvance(QStringLiteral("firstname.lastname@example.com")) +
                           3 * t->style()->pixelMetric(QStyle::PM_HeaderMargin);
    h.AddColumn(TLng::Get(IniRecord, QStringLiteral("sLogin"), QStringLiteral("Login")), std::max(140, loginWidth));
    h.AddColumn(TLng::Get(IniRecord, QStringLiteral("sExpires"), QStringLiteral("Expires")), 110);
    h.SetAutoSizeIndex(0);
    h.SetAutoResize(true);
    h.SetSortColumn(0);
    h.SetSortDirection(sdAscending);
    if (FormMain) {
        t->SetImages(FormMain->ImagesRecs20());
        t->setIconSize(QSize(20, 20));
        if (FormMain->tvRecords) {
            QPalette p = t->palette();
            p.setColor(QPalette::Highlight, FormMain->tvRecords->palette().color(QPalette::Highlight));
            t->setPalette(p);
            QFont hf = t->header()->font();
            hf.setPointSizeF(FormMain->tvRecords->header()->font().pointSizeF());
            t->header()->setFont(hf);
        }
    }
    t->OnGetText = [this](PVirtualNode n, int c, TVSTTextType) { return GetText(n, c); };
    t->OnGetImageIndex = [this](PVirtualNode n, TVTImageKind k, int c) {
        // Only column 0 gets an icon, and never an overlay.
        if (c != 0 || k == ikOverlay) return -1;
        const TFolderData* d = tvRecords->GetNodeData<TFolderData>(n);
        if (!d || !d->Rec) return -1;
        // The icon comes from the node flags, the record flags and the record's own icon number.
        return static_cast<int>(TFormMain::GetIconIndex(d->Flags, d->Rec->F, static_cast<uint16_t>(d->Rec->Icon)));
    };
    t->OnPaintText = [this](PVirtualNode n, int, QFont& AFont, QColor&) {
        const TFolderData* d = tvRecords->GetNodeData<TFolderData>(n);
        // Starred records are drawn in bold.
        if (d && d->Rec && (d->Rec->F & recStarred)) AFont.setBold(true);
    };
    t->OnCompare = [this](PVirtualNode a, PVirtualNode b, int) {
        // Path then name, whatever the column.
        auto key = [this](PVirtualNode n) {
            const TFolderData* d = tvRecords->GetNodeData<TFolderData>(n);
            return d && d->Rec ? d->Caption + d->Rec->Name : QString();
        };
        // The key ignores the column, so sorting by Login still orders rows by path and name. For
        // example, "Work\Bank" comes before "work\Mail", because case is ignored.
        return key(a).compare(key(b), Qt::CaseInsensitive);
    };
    t->OnFreeNode = [this](PVirtualNode n) {
        // Releases the node's record when the tree frees the node.
        if (TFolderData* d = tvRecords->GetNodeData<TFolderData>(n)) d->Rec.reset();
    };
    t->OnChange = [this](PVirtualNode) { tvRecordsChange(); };
    // Both a selection change and a focus change refresh the enabled state, since SelectedRec
    // needs the node to be both focused and selected.
    t->OnFocusChanged = [this](PVirtualNode, int) { tvRecordsChange(); };
    t->OnDblClick = [this] {
        // A double-click edits only when the record's write bit has enabled the Edit button.
        if (btnEdit->isEnabled()) btnEditClick();
    };

    // The expiry types fill the list before the language and settings load. For stExp with nothing
    // found the function returns here and leaves FPrepared false, so the destructor saves nothing.
    if (SearchType != stSearch) {
        CheckExpired();
        if (SearchType == stExp && !FFound) return;
    }

    LoadLanguage();
    const QString settings = PrgUSetPath + PrgSetIni;
    // The saved sizes are clamped to 0..32767 and default to the current size. The resize below
    // keeps at least 200 by 150.
    const int hgt = TIni::Read(settings, IniSearch, QStringLiteral("Height"), height(), 0, 32767);
    const int wdt = TIni::Read(settings, IniSearch, QStringLiteral("Width"), width(), 0, 32767);
    resize(std::max(wdt, 200), std::max(hgt, 150));
    // The saved scope is clamped to the 14 items. It is set only after LoadLanguage has filled the
    // combo, because before that the index would have no item to select.
    FScope = TIni::Read(settings, IniSearch, QStringLiteral("SearchIndex"), 0, 0, 13);
    {
        const QSignalBlocker block(cmbScope);
        cmbScope->setCurrentIndex(FScope);
    }
    LoadTreeColumns(*tvRecords, IniSearch, QStringLiteral("RecCols"));
    // Gives the scope panel 12 pixels of space beyond its preferred height.
    pnlScope->setMinimumHeight(pnlScope->sizeHint().height() + 12);
    connect(cmbScope, &QComboBox::currentIndexChanged, this, [this] { cmbScopeChange(); });

    if (SearchType == stSearch) {
        // Run once by hand. FScope already equals the current index, so nothing is cleared, but
        // the Browse button, read-only state and Search button are set for the restored scope.
        cmbScopeChange();
        // A date scope shows the caption of the saved period as its text.
        if (IsDateScope(cmbScope->currentIndex())) edtSearchFor->setText(DatePeriodCaption());
        // The search list hides the Expires column.
        tvRecords->Header().SetColumnVisible(2, false);
    } else {
        pnlSearchFor->setVisible(false);
        pnlScope->setVisible(false);
        btnSearch->setVisible(false);
        // The hidden Search button was the default: without this Enter would do nothing here.
        btnOK->setDefault(true);
        // The layout is shared with the search, which hides the Expires column: the expiry list always shows it.
        tvRecords->Header().SetColumnVisible(2, true);
    }
    FPrepared = true;
}

void TFormSearch::LoadLanguage() {
    setWindowTitle(SearchType == stSearch
                       ? TLng::Get(IniSearch, QStringLiteral("sSearch"), QStringLiteral("Search"))
                       : TLng::Get(QStringLiteral("Password"), QStringLiteral("sExpired"), QStringLiteral("Expired passwords")));
    // Labels get a colon after the translated text.
    lblSearch->setText(TLng::Get(IniSearch, QStringLiteral("sSearchFor"), QStringLiteral("Search for")) + QLatin1Char(':'));
    lblScope->setText(TLng::Get(IniSearch, QStringLiteral("sScope"), QStringLiteral("Scope")) + QLatin1Char(':'));
    const QString rec = IniRecord;
    // The order of these items must match ScopeNames and GroupOf, since the combo index is sent as
    // the scope.
    const QStringList items{
        TLng::Get(IniSearch, QStringLiteral("sAnywhere"), QStringLiteral("Anywhere")),
        TLng::Get(rec, QStringLiteral("sName"), QStringLiteral("Name")),
        TLng::Get(rec, QStringLiteral("sLogin"), QStringLiteral("Login")),
        TLng::Get(QStringLiteral("Password"), QStringLiteral("sPassword"), QStringLiteral("Password")),
        TLng::Get(rec, QStringLiteral("sUrl"), QStringLiteral("Url")),
        TLng::Get(rec, QStringLiteral("sComment"), QStringLiteral("Comment")),
        TLng::Get(IniSearch, QStringLiteral("sWithStar"), QStringLiteral("Favorites (With Star)")),
        TLng::Get(QStringLiteral("Security"), QStringLiteral("sSecurity"), QStringLiteral("Security")),
        TLng::Get(rec, QStringLiteral("sCreated"), QStringLiteral("Created")),
        TLng::Get(rec, QStringLiteral("sEdited"), QStringLiteral("Edited")),
        TLng::Get(rec, QStringLiteral("sExpires"), QStringLiteral("Expires")),
        TLng::Get(IniSearch, QStringLiteral("sWithFiles"), QStringLiteral("With files")),
        TLng::Get(IniSearch, QStringLiteral("sWeakPasswords"), QStringLiteral("Weak passwords")),
        TLng::Get(IniSearch, QStringLiteral("sErased"), QStringLiteral("Erased Records")),
    };
    {
        const QSignalBlocker block(cmbScope);
        cmbScope->clear();
        cmbScope->addItems(items);
    }
    chkCaseSensitive->setText(TLng::Get(IniSearch, QStringLiteral("sCaseSensitive"), QStringLiteral("Case sensitive")));
    mnCopyName->setText(TLng::Get(rec, QStringLiteral("sCopyName"), QStringLiteral("Copy Name")));
    mnCopyLogin->setText(TLng::Get(rec, QStringLiteral("sCopyLogin"), QStringLiteral("Copy Login")));
    mnCopyPassword->setText(TLng::Get(rec, QStringLiteral("sCopyPassword"), QStringLiteral("Copy Password")));
    mnEditRecord->setText(TLng::Get(rec, QStringLiteral("sEditRecord"), QStringLiteral("Edit Record")) + QStringLiteral("..."));
    mnSecurity->setText(TLng::Get(QStringLiteral("Security"), QStringLiteral("sSecurity"), QStringLiteral("Security")) +
                        QStringLiteral("..."));
    mnGotoRecord->setText(TLng::Get(rec, QStringLiteral("sGotoRecord"), QStringLiteral("Go to Record")) + QStringLiteral("..."));
    btnSearch->setText(TLng::Get(IniSearch, QStringLiteral("sSearch"), QStringLiteral("Search")));
    btnEdit->setText(TLng::Get(IniGlobal, QStringLiteral("sEdit"), QStringLiteral("Edit")) + QStringLiteral("..."));
    btnGoto->setText(TLng::Get(IniGlobal, QStringLiteral("sGoto"), QStringLiteral("Go to")) + QStringLiteral("..."));
    btnOK->setText(TLng::Get(IniGlobal, QStringLiteral("sOK"), QStringLiteral("OK")));
}

// ---------------------------------------------------------------------------------------------------------------------
// Requests

QString TFormSearch::SearchParams(TSearchScope AScope, const QString& AText) {
    // Every request carries a period, which starts with both ends off at the current time. A date
    // scope with Expires and empty text turns on only the upper end, at now. Any other date scope
    // loads the saved period, and non-date scopes send the default. The scope name and text are
    // then added. For example, index 2 with "bob" sends Scope "Login" and Str "bob".
    const int scope = static_cast<int>(AScope);
    TDatePeriod period(false, Now(), false, Now());
    if (IsDateScope(scope)) {
        if (AScope == TSearchScope::Expires && AText.isEmpty())
            period.bTo = true;
        else
            LoadDatePeriod(period);
    }
    ISuperObjectExt x = SO(period.ToJson());
    x->SAdd(QStringLiteral("Scope"), QString::fromLatin1(ScopeNames[scope])).SAdd(QStringLiteral("Str"), AText);
    return x->ToJson();
}

void TFormSearch::AddRecords(const QString& AReply) {
    // An empty text is an empty list.
    const ISuperArrayExt items = SA(AReply.isEmpty() ? QStringLiteral("[]") : AReply);
    // Each reply element becomes a top-level node. Its "Ph" value becomes the Caption, which is
    // put before the name both in the Name column and in the sort key. Callers wrap this in a try,
    // since a bad reply can fail part way.
    for (int i = 0; i < items->Count(); ++i) {
        const ISuperObjectExt o = items->OGet(i);
        TFolderData d;
        d.Rec = std::make_unique<TRec>(o);
        d.Caption = o->SGet(QStringLiteral("Ph"));
        tvRecords->AddChild(nullptr, std::move(d));
    }
}

void TFormSearch::SortList() {
    // A negative sort column, meaning none is set, sorts by column 0.
    int column = tvRecords->Header().SortColumn();
    if (column < 0) column = 0;
    tvRecords->SortTree(column, tvRecords->Header().SortDirection());
}

void TFormSearch::btnSearchClick() {
    const TCursorGuard cursor;
    const TSearchScope scope = ScopeOf(cmbScope->currentIndex());
    const QString text = edtSearchFor->text();
    tvRecords->BeginUpdate();
    // "No Records" only for an answer that matched nothing; a failed search leaves the list empty and says why.
    bool failed = false;
    QString failure; // the box of a failed search; empty when the request engine has shown its own
    try {
        tvRecords->Clear();
        QString reply;
        // Without FormMain the code behaves as if there had been a read error: the search counts
        // as failed and no box is shown. Id is passed as the message parameter.
        const uint32_t code =
            FormMain ? FormMain->Msg(msgSearch, Id, 0, SearchParams(scope, text), reply) : msgErrRead;
        failed = code != msgOk;
        // Read errors and disconnects get no box here. Any other refusal gets the refusal text.
        if (code == msgOk)
            AddRecords(reply);
        else if (code != msgErrRead && code != msgDisconnect)
            failure =
                TLng::Get(IniSearch, QStringLiteral("sSearchRefused"), QStringLiteral("The server refused the search."));
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("Search: bad reply: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
        // Cleared again because AddRecords may have added some nodes before the reply failed.
        tvRecords->Clear();
        failed = true;
        failure = TLng::Get(IniSearch, QStringLiteral("sSearchUnreadable"),
                            QStringLiteral("The answer to the search could not be read."));
    }
    if (failed) {
        tvRecords->setProperty("Placeholder", false);
    } else if (!tvRecords->GetFirst()) {
        // A successful empty answer gets one disabled "No Records" node with Id 0 and an empty
        // name. Being disabled, it is never returned by SelectedRec, so no action can run on it.
        TFolderData d;
        d.Rec = std::make_unique<TRec>();
        d.Caption = TLng::Get(IniGlobal, QStringLiteral("sNoRecords"), QStringLiteral("No Records"));
        d.Rec.Edit().Id = 0;
        PVirtualNode n = tvRecords->AddChild(nullptr, std::move(d));
        tvRecords->SetDisabled(n, true);
        tvRecords->setProperty("Placeholder", true);
    } else {
        tvRecords->setProperty("Placeholder", false);
    }
    // The update ends before sorting and the button refresh, and the error box comes only after
    // the list and buttons are final.
    tvRecords->EndUpdate();
    SortList();
    tvRecordsChange();
    if (!failure.isEmpty()) ShowMsg(failure, MB_ICONERROR);
}

// Asks with record 0, parameter 1 and a seven-day window. A reply other than msgOk leaves the list
// empty and FFound as it was, and shows no message, unlike the search.
void TFormSearch::CheckExpired() {
    tvRecords->BeginUpdate();
    try {
        tvRecords->Clear();
        QString reply;
        if (FormMain &&
            FormMain->Msg(msgSearch, 0, 1, SO()->IAdd(QStringLiteral("Days"), 7).ToJson(), reply) == msgOk) {
            AddRecords(reply);
            FFound = tvRecords->GetFirst() != nullptr;
        }
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("Expiry check: bad reply: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
        tvRecords->Clear();
        FFound = false;
    }
    tvRecords->EndUpdate();
    SortList();
    tvRecordsChange();
}

// Repeats whichever query this dialog shows, for use after an accepted edit.
void TFormSearch::Rerun() {
    if (SearchType == stSearch)
        btnSearchClick();
    else
        CheckExpired();
}

// ---------------------------------------------------------------------------------------------------------------------
// Scope and text

bool TFormSearch::ScopeChangeClears(int AOld, int ANew) {
    // Moving within a group keeps the text, and so does moving from Other to Date or Other. For
    // example, Name to Login keeps it, With files to Created keeps it, Created to With files
    // clears it, and Url to Created clears it.
    const TScopeGroup from = GroupOf(AOld), to = GroupOf(ANew);
    if (from == to) return false;
    if (from == sgOther && (to == sgDate || to == sgOther)) return false;
    return true;
}

void TFormSearch::cmbScopeChange() {
    // The old scope is read from FScope before FScope is replaced, and the new index is saved at
    // once.
    const int scope = cmbScope->currentIndex();
    const int old = FScope;
    TIni::Write(PrgUSetPath + PrgSetIni, IniSearch, QStringLiteral("SearchIndex"), scope);
    FScope = scope;
    btnBrowse->setVisible(IsDateScope(scope));
    if (ScopeChangeClears(old, scope)) edtSearchFor->clear();
    edtSearchForChange();
    // Date scopes take their text only from the range dialog, and Weak passwords takes none, so
    // both are read-only.
    edtSearchFor->setReadOnly(IsDateScope(scope) || scope == 12);
}

void TFormSearch::edtSearchForChange() {
    const int scope = cmbScope->currentIndex();
    // Star, Security, With files, Weak passwords and Erased can search with empty text. Every
    // other scope, the date scopes included, needs text, which for a date is the period caption.
    btnSearch->setEnabled(scope == 7 || !edtSearchFor->text().isEmpty() || scope == 6 || scope == 11 || scope == 12 ||
                          scope == 13);
}

void TFormSearch::btnBrowseClick() {
    if (!IsDateScope(cmbScope->currentIndex())) return;
    TFormDateRange dlg(this, false, false);
    // After an accepted range dialog the text shows DatePeriodCaption again.
    if (ExecModal(dlg) == QDialog::Accepted) edtSearchFor->setText(DatePeriodCaption());
}

// ---------------------------------------------------------------------------------------------------------------------
// The list

QString TFormSearch::GetText(PVirtualNode ANode, int AColumn) {
    // Column 0 and NoColumn show the path caption followed by the name. Expires shows a date only
    // when the record has recExpires.
    const TFolderData* d = tvRecords->GetNodeData<TFolderData>(ANode);
    if (!d || !d->Rec) return QString();
    const TRec& r = *d->Rec;
    switch (AColumn) {
    case 0:
    case NoColumn:
        return d->Caption + r.Name;
    case 1:
        return r.Login;
    case 2:
        return (r.F & recExpires) ? DateToStr(r.Expires) : QString();
    default:
        return QString();
    }
}

const TRec* TFormSearch::SelectedRec() {
    // The focused node counts only when it is also selected and not disabled, which leaves out the
    // placeholder.
    PVirtualNode n = tvRecords->FocusedNode();
    if (!n || tvRecords->IsDisabled(n) || !tvRecords->Selected(n)) return nullptr;
    TFolderData* d = tvRecords->GetNodeData<TFolderData>(n);
    return d && d->Rec ? d->Rec.get() : nullptr;
}

void TFormSearch::tvRecordsChange() {
    // Everything is disabled first, so any early return leaves no stale actions enabled.
    for (QAction* a : popRecords->actions())
        a->setEnabled(false);
    btnEdit->setEnabled(false);
    btnGoto->setEnabled(false);
    PVirtualNode n = tvRecords->FocusedNode();
    const TRec* r = SelectedRec();
    if (!r) return;
    if (FormMain) {
        TFolderData* d = tvRecords->GetNodeData<TFolderData>(n);
        // ItemUpdate may change the node's data, so the record is read again from the node rather
        // than kept from SelectedRec.
        FormMain->ItemUpdate(d, false);
        r = d && d->Rec ? d->Rec.get() : nullptr;
        if (!r) return;
    }
    mnCopyName->setEnabled(true);
    mnCopyLogin->setEnabled(true);
    mnSecurity->setEnabled(true);
    // Name, login and Security are always available for a selected record. Edit needs secWrite, Go
    // to needs secRead, and copying the password needs secPasswords.
    btnEdit->setEnabled((r->Sec & secWrite) != 0);
    mnEditRecord->setEnabled(btnEdit->isEnabled());
    btnGoto->setEnabled((r->Sec & secRead) != 0);
    mnGotoRecord->setEnabled(btnGoto->isEnabled());
    mnCopyPassword->setEnabled((r->Sec & secPasswords) != 0);
}

void TFormSearch::btnEditClick() {
    const TRec* selected = SelectedRec();
    if (!selected || !FormMain) return;
    bool edited = false;
    {
        TFormRecord dlg(this);
        // The dialog gets a fresh copy from the server rather than the list's record, and a failed
        // load opens nothing.
        if (!FormMain->LoadRec(selected->Id, *dlg.Rec)) return;
        // When bit 0 of F2 is set, ShowEditedDlg is shown instead and the record dialog never
        // opens.
        if (dlg.Rec->F2 & 1) {
            FormMain->ShowEditedDlg(*dlg.Rec, false);
            return;
        }
        dlg.Mode = mdEdit;
        // The dialog goes out of scope before Rerun, which clears the list and the record that
        // selected points to.
        edited = ExecModal(dlg) == QDialog::Accepted;
    }
    if (edited) Rerun();
}

void TFormSearch::mnSecurityClick() {
    const TRec* selected = SelectedRec();
    if (!selected || !FormMain) return;
    TFormSecurity dlg(this, *selected);
    // A dialog that did not load is never shown.
    if (!dlg.Loaded) return;
    // An accepted change refreshes the main view, not this list.
    if (ExecModal(dlg) == QDialog::Accepted && FormMain->actViewRefresh) FormMain->actViewRefresh->trigger();
}

void TFormSearch::btnGotoClick() {
    PVirtualNode n = tvRecords->FocusedNode();
    const TRec* r = SelectedRec();
    if (!r || !FormMain) return;
    const TFolderData* d = tvRecords->GetNodeData<TFolderData>(n);
    // SelectedRec returned a record, so the node data is present here.
    QString path = d->Caption + r->Name;
    // Folders and Id 0 get a trailing separator. For example, Caption "Work\" with folder "Mail"
    // becomes "Work/Mail/" and is sent as "R/" plus Computer plus "Work/Mail/".
    if ((r->F & recFolder) || r->Id == 0) path += QLatin1Char('\\');
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    FormMain->SetDataPath(QStringLiteral("R/") + FormMain->Computer + path);
}

void TFormSearch::CopyField(int AField) {
    const TRec* r = SelectedRec();
    if (!r) return;
    switch (AField) {
    case 0:
        // Name and login are copied with a countdown of 0.
        ClipboardSetText(r->Name, 0, false);
        break;
    case 1:
        ClipboardSetText(r->Login, 0, false);
        break;
    default:
        // A password is cleared after the countdown, like every secret copy.
        if (r->Sec & secPasswords) ClipboardSetText(r->Password, ReadCountdownTime());
        break;
    }
}
