/*
 * Shows and edits the access list of one record or folder. The list is read from the server
 * through FormMain while the dialog is built. Each entry becomes a row whose TSecData owns its own
 * TSec, and each Sid's display name is asked for at most once and kept in FNames. Selecting a row
 * copies its rights into nine check boxes, which TagBits maps to bits by Tag; clicking a box
 * rewrites the row's rights following the Prerequisites table. OK and Apply send the explicit
 * rows, reload, drop rows made redundant, and send again if an explicit row went; Cancel sends
 * nothing.
 */
#include "dialogs/uSecurity.h"

#include "ui_uSecurity.h"

#include "app/uClient.h"
#include "app/uInterceptors.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uJson.h"
#include "core/uLogs.h"
#include "core/uTypes.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"

#include <QCheckBox>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <array>

namespace {

// Bits of an entry beside its rights.
constexpr TSecFlags bitGroup = 0x1;
constexpr TSecFlags bitInherited = 0x8;
constexpr TSecFlags bitOwner = 0x40;
constexpr TSecFlags bitPrivate = 0x100;
constexpr TSecFlags bitSecurity = 0x100000;
// Every right a box shows.
constexpr TSecFlags bitRights =
    bitPrivate | bitOwner | bitSecurity | secCreate | secDelete | secWrite | secPasswords | secRead | secNavigation;

// FirstTag and LastTag bound every Tag loop, and a Tag minus FirstTag indexes TagBits, so Tag 9
// gives index 7, which is secRead.
constexpr int FirstTag = 2;
constexpr int LastTag = 10;
// Bits of the boxes by Tag (2 .. 10).
constexpr std::array<TSecFlags, 9> TagBits = {bitPrivate, bitOwner,     bitSecurity, secCreate,    secDelete,
                                              secWrite,   secPasswords, secRead,     secNavigation};

// What a box needs checked to stay checked when a right is taken away, in the order the boxes are worked out.
struct TPrerequisite {
    int Tag;
    std::array<int, 5> Needs; // Tags; 0 ends the list
};
// chkNavigationClick reads this table top to bottom after a box is cleared. Each row keeps its box
// checked only if the entry still has that bit and every listed box is checked at that moment, so
// a box turned off higher up affects the rows below it. Owner (3) lists five Tags and has no 0, so
// all five are checked. Example: clearing Read (9) turns off Passwords (8), then Write (7) because
// 8 is now off, then Owner (3) and Private (2). Navigation, Security, Create and Delete stay.
constexpr std::array<TPrerequisite, 9> Prerequisites = {{
    {10, {0}},
    {9, {10, 0}},
    {8, {10, 9, 0}},
    {7, {10, 8, 0}},
    {6, {10, 0}},
    {5, {10, 0}},
    {4, {10, 0}},
    {3, {10, 4, 5, 6, 7}},
    {2, {10, 3, 0}},
}};

// Callers check that PrgUSetPath is not empty before using this path.
QString SettingsFile() {
    return PrgUSetPath + PrgSetIni;
}

// Results the request engine has already shown a box for.
bool ReportedByEngine(uint32_t ACode) {
    // When a request ends with one of these codes, callers skip their own error box so only one
    // message appears. Without FormMain the requests use msgErrRead, so then no box appears at
    // all.
    return ACode == msgErrRead || ACode == msgDisconnect;
}

// A person: head and shoulders, drawn into the square ARect.
void DrawPerson(QPainter& APainter, const QRectF& ARect, const QColor& AColor) {
    // Every size is taken from the width, so ARect should be square. The head is a circle of
    // radius 0.2·w centred 0.3·w below the top. The body is a closed curve from 0.12·w inside each
    // side down to the bottom edge. The outline is a darker shade of AColor, at least one pixel
    // wide.
    const qreal w = ARect.width();
    APainter.setBrush(AColor);
    APainter.setPen(QPen(AColor.darker(140), std::max<qreal>(1.0, w / 16)));
    APainter.drawEllipse(QPointF(ARect.center().x(), ARect.top() + w * 0.3), w * 0.2, w * 0.2);
    QPainterPath body;
    body.moveTo(ARect.left() + w * 0.12, ARect.bottom());
    body.cubicTo(ARect.left() + w * 0.12, ARect.top() + w * 0.5, ARect.right() - w * 0.12, ARect.top() + w * 0.5,
                 ARect.right() - w * 0.12, ARect.bottom());
    body.closeSubpath();
    APainter.drawPath(body);
}

// The four row images: group, user, inherited group, inherited user (inherited ones pale).
TVTImageList RowImages(int ASize) {
    // The order must match TSecData's image numbers. OnGetImageIndex subtracts imgGroup, so 19..22
    // become 0..3; here an even i is a group and i ≥ 2 is inherited. A group is drawn as two
    // figures: a smaller, lighter one behind and to the right.
    TVTImageList list;
    list.Size = QSize(ASize, ASize);
    for (int i = 0; i < 4; ++i) {
        const bool group = i % 2 == 0;
        const bool inherited = i >= 2;
        QPixmap pixmap(ASize, ASize);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inherited images are drawn at 45% opacity.
        if (inherited) painter.setOpacity(0.45);
        const QColor front = group ? QColor(0x2E, 0x7D, 0x32) : QColor(0x1E, 0x5A, 0xA8);
        if (group) {
            DrawPerson(painter, QRectF(ASize * 0.38, 0, ASize * 0.62, ASize * 0.62), front.lighter(130));
            DrawPerson(painter, QRectF(0, ASize * 0.3, ASize * 0.7, ASize * 0.7), front);
        } else {
            DrawPerson(painter, QRectF(ASize * 0.1, ASize * 0.1, ASize * 0.8, ASize * 0.9), front);
        }
        painter.end();
        list.Add(QIcon(pixmap));
    }
    return list;
}

} // namespace

// --- rows ---

TSecData* TSecData::AddItem(TVirtualStringTree* AList, const TSec& ASec) {
    // Only Sid and F are taken into the row's own TSec.
    TSecData data;
    data.S = std::make_unique<TSec>(ASec.Sid, ASec.F);
    PVirtualNode node = AList->AddChild(nullptr, std::move(data));
    PSecData d = AList->GetNodeData<TSecData>(node);
    // Index is the row count after the add, so the first row gets 1 and the third gets 3. When Dbg
    // is set it is shown after the name.
    d->Index = AList->RootNodeCount();
    d->UpdateImage();
    return d;
}

void TSecData::UpdateImage() {
    // A group entry gets imgGroup (19) and any other entry gets imgUser (20). The inherited bit
    // adds 2, so an inherited group is 21.
    I = (S->F & bitGroup) ? imgGroup : imgUser;
    if (S->F & bitInherited) I += 2;
}

// --- creation ---

TFormSecurity::TFormSecurity(QWidget* AOwner, const TRec& ARec)
    : QDialog(AOwner), FUi(std::make_unique<Ui::TFormSecurity>()), FRec(std::make_unique<TRec>()) {
    FRec->Assign(ARec, false);
    FUi->setupUi(this);
    setObjectName(QStringLiteral("FormSecurity"));
    tvUsers = FUi->tvUsers;
    btnAdd = FUi->btnAdd;
    btnDelete = FUi->btnDelete;
    chkPrivate = FUi->chkPrivate;
    chkOwner = FUi->chkOwner;
    chkSecurity = FUi->chkSecurity;
    chkCreate = FUi->chkCreate;
    chkDelete = FUi->chkDelete;
    chkWrite = FUi->chkWrite;
    chkPasswords = FUi->chkPasswords;
    chkRead = FUi->chkRead;
    chkNavigation = FUi->chkNavigation;
    chkAdvanced = FUi->chkAdvanced;
    pnlAccess = FUi->pnlAccess;
    pnlRights = FUi->pnlRights;
    pnlParent = FUi->pnlParent;
    chkParent = FUi->chkParent;
    btnOK = FUi->btnOK;
    btnCancel = FUi->btnCancel;
    btnApply = FUi->btnApply;
    // The access-time panel stays hidden and inert; its menu only completes it.
    popAccess = new QMenu(this);
    popAccess->setObjectName(QStringLiteral("popAccess"));
    popAccess->addAction(QStringLiteral("Days"));
    popAccess->addAction(QStringLiteral("Calendar"));
    FUi->btnAccess->setMenu(popAccess);

    tvUsers->setRootIsDecorated(false);
    tvUsers->SetFullRowSelect(true);
    TVTHeader& header = tvUsers->Header();
    header.AddColumn(QStringLiteral("Name"), 200);
    header.AddColumn(QStringLiteral("Access until"), 100);
    // Columns 2..10 match the box Tags, so tvUsersGetText can pass the column number to TagBit.
    // Each heading is the first letter of its box's text, or two letters for Private (Tag 2), e.g.
    // "Pr", which sets it apart from Passwords. LoadLanguage sets them again from the translated
    // texts.
    for (int tag = FirstTag; tag <= LastTag; ++tag)
        header.AddColumn(Box(tag)->text().left(tag == FirstTag ? 2 : 1), 20, Qt::AlignCenter);
    header.SetVisible(true);
    header.SetShowSortGlyphs(true);
    // NoColumn selects the strength order of tvUsersCompareNodes.
    header.SetSortColumn(NoColumn);
    header.SetSortDirection(sdAscending);
    header.SetAutoSizeIndex(0);
    header.SetAutoResize(true);

    tvUsers->OnGetText = [this](PVirtualNode n, int c, TVSTTextType) { return tvUsersGetText(n, c); };
    tvUsers->OnGetImageIndex = [this](PVirtualNode n, TVTImageKind k, int c) {
        PSecData d = RowData(n);
        if (!d || c > 0 || k == ikOverlay) return -1;
        return static_cast<int>(d->I) - static_cast<int>(TSecData::imgGroup);
    };
    tvUsers->OnCompare = [this](PVirtualNode a, PVirtualNode b, int c) { return tvUsersCompareNodes(a, b, c); };
    tvUsers->OnChange = [this](PVirtualNode n) { tvUsersChange(n); };
    tvUsers->OnHeaderClick = [this](const TVTHeaderHitInfo& h) { tvUsersHeaderClick(h); };

    // All nine boxes go to one handler, which finds the Tag by comparing the sender.
    // QAbstractButton::clicked is not emitted by setChecked, so the handlers' own box changes do
    // not call it again.
    for (int tag = FirstTag; tag <= LastTag; ++tag) {
        TCheckBox* box = Box(tag);
        connect(box, &QCheckBox::clicked, this, [this, box] { chkNavigationClick(box); });
    }
    connect(chkParent, &QCheckBox::clicked, this, [this] { chkParentClick(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnApply, &QPushButton::clicked, this, [this] { btnApplyClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // FormCreate loads the list, so Loaded is known by the time the constructor returns.
    FormCreate();
}

TFormSecurity::~TFormSecurity() {
    // Only a dialog that was shown has a size and a layout worth keeping.
    if (Loaded && !PrgUSetPath.isEmpty()) {
        TIni::Write(SettingsFile(), IniSecurity, QStringLiteral("Height"), height());
        TIni::Write(SettingsFile(), IniSecurity, QStringLiteral("Width"), width());
        SaveTreeColumns(*tvUsers, IniSecurity, QStringLiteral("RecCols"));
    }
    // The list's events use this dialog's members, which go before the list does.
    tvUsers->OnChange = nullptr;
    tvUsers->OnGetText = nullptr;
    tvUsers->OnCompare = nullptr;
    tvUsers->OnGetImageIndex = nullptr;
    tvUsers->OnHeaderClick = nullptr;
    // The handlers are unset before the clear, so deleting the rows cannot call back into the
    // dialog.
    tvUsers->Clear();
}

void TFormSecurity::FormCreate() {
    // Icons follow the font height and are never smaller than 16 pixels.
    const int iconSize = std::max(16, fontMetrics().height());
    tvUsers->SetImages(RowImages(iconSize));
    tvUsers->setIconSize(QSize(iconSize, iconSize));
    // A failed load skips everything below, including LoadLanguage, the read-only state and the
    // saved size.
    Loaded = LoadSecurity();
    if (!Loaded) return;
    RemoveRedundant();
    // The dialog is read-only when the user's own rights on the record include Private, or lack
    // Security. Example: own rights Read|Security give an editable dialog; Read alone gives a
    // read-only one.
    FReadOnly = (FRec->Sec & bitPrivate) != 0 || (FRec->Sec & bitSecurity) == 0;
    LoadLanguage();

    // Only an owner of an editable record can switch inheritance.
    chkParent->setEnabled(!FReadOnly && (FRec->Sec & bitOwner) != 0);
    // Set without the inheritance handler: opening the dialog changes nothing and asks nothing.
    chkParent->SetSilentChecked((FRec->F & 0x1000) == 0);
    pnlParent->setVisible(FRec->Id != 0);

    TVTHeader& header = tvUsers->Header();
    const int boxHeight = chkRead->sizeHint().height();
    // Each right column is as wide as a check box is tall.
    for (int column = FirstTag; column <= LastTag; ++column)
        header.SetWidth(column, boxHeight);
    // The saved size and column layout replace the defaults only when a settings path is known.
    // The destructor writes them under the same keys.
    if (!PrgUSetPath.isEmpty()) {
        resize(TIni::Read(SettingsFile(), IniSecurity, QStringLiteral("Width"), width()),
               TIni::Read(SettingsFile(), IniSecurity, QStringLiteral("Height"), height()));
        LoadTreeColumns(*tvUsers, IniSecurity, QStringLiteral("RecCols"));
    }
    // The access-time panel, column 1 and the advanced box stay hidden; column 1 always shows
    // empty text.
    pnlAccess->setVisible(false);
    chkAdvanced->setVisible(false);
    header.SetColumnVisible(1, false);
    if (FormMain && FormMain->tvFolders)
        tvUsers->SetSelectionColor(FormMain->tvFolders->palette().color(QPalette::Active, QPalette::Highlight));
    // Rows cannot be added from this dialog.
    btnAdd->setEnabled(false);
    // Nothing can be changed, so there is nothing to apply.
    btnApply->setEnabled(!FReadOnly);
    tvUsersChange(nullptr);
}

void TFormSecurity::LoadLanguage() {
    TLng lng(IniSecurity);
    QString caption = lng.Read(QStringLiteral("sSecurity"), QStringLiteral("Security"));
    // FormCreate sets FReadOnly before calling this, so the caption can say read only.
    if (FReadOnly)
        caption += QStringLiteral(" (") + lng.Read(QStringLiteral("sReadOnly"), QStringLiteral("Read Only")) +
                   QLatin1Char(')');
    setWindowTitle(caption);
    chkPrivate->setText(lng.Read(QStringLiteral("sPrivate"), QStringLiteral("Private")));
    chkOwner->setText(lng.Read(QStringLiteral("sOwner"), QStringLiteral("Owner")));
    chkSecurity->setText(lng.Read(QStringLiteral("sSecurity"), QStringLiteral("Security")));
    chkCreate->setText(lng.Read(QStringLiteral("sCreate"), QStringLiteral("Create")));
    chkDelete->setText(lng.Read(QStringLiteral("sDelete"), QStringLiteral("Delete")));
    chkWrite->setText(lng.Read(QStringLiteral("sWrite"), QStringLiteral("Write")));
    chkPasswords->setText(lng.Read(QStringLiteral("sPasswords"), QStringLiteral("Passwords")));
    chkRead->setText(lng.Read(QStringLiteral("sRead"), QStringLiteral("Read")));
    chkNavigation->setText(lng.Read(QStringLiteral("sNavigation"), QStringLiteral("Navigation")));
    chkParent->setText(
        lng.Read(QStringLiteral("sFromParent"), QStringLiteral("Allow inheritable permissions from the parent")));
    // Button texts come from the global section of the language file.
    btnAdd->setText(lng.Read(IniGlobal, QStringLiteral("sAdd"), QStringLiteral("Add")));
    btnDelete->setText(lng.Read(IniGlobal, QStringLiteral("sDelete"), QStringLiteral("Delete")));
    btnOK->setText(lng.Read(IniGlobal, QStringLiteral("sOK"), QStringLiteral("OK")));
    btnCancel->setText(lng.Read(IniGlobal, QStringLiteral("sCancel"), QStringLiteral("Cancel")));
    btnApply->setText(lng.Read(IniGlobal, QStringLiteral("sApply"), QStringLiteral("Apply")));

    TVTHeader& header = tvUsers->Header();
    header.SetText(0, lng.Read(QStringLiteral("sName"), QStringLiteral("Name")));
    for (int tag = FirstTag; tag <= LastTag; ++tag)
        header.SetText(tag, Box(tag)->text().left(tag == FirstTag ? 2 : 1));

    // The right-hand column takes the widest of its captions and buttons.
    int width = std::max({85, btnAdd->sizeHint().width(), btnDelete->sizeHint().width()});
    for (int tag = FirstTag; tag <= LastTag; ++tag)
        width = std::max(width, TextFitWidth(Box(tag)));
    pnlRights->setFixedWidth(width + 12);
}

// Tags outside 2..10 give nullptr. Every caller loops from FirstTag to LastTag or takes a Tag from
// Prerequisites after skipping 0.
TCheckBox* TFormSecurity::Box(int ATag) const {
    switch (ATag) {
    case 2:
        return chkPrivate;
    case 3:
        return chkOwner;
    case 4:
        return chkSecurity;
    case 5:
        return chkCreate;
    case 6:
        return chkDelete;
    case 7:
        return chkWrite;
    case 8:
        return chkPasswords;
    case 9:
        return chkRead;
    case 10:
        return chkNavigation;
    default:
        return nullptr;
    }
}

TSecFlags TFormSecurity::TagBit(int ATag) {
    // Tags outside 2..10 give 0, so column 1 tests no bit.
    return ATag >= FirstTag && ATag <= LastTag ? TagBits[static_cast<size_t>(ATag - FirstTag)] : 0;
}

PSecData TFormSecurity::RowData(PVirtualNode ANode) const {
    // A row whose TSec is missing counts as no row, so callers only need to test for nullptr.
    PSecData d = ANode ? tvUsers->GetNodeData<TSecData>(ANode) : nullptr;
    return d && d->S ? d : nullptr;
}

PSecData TFormSecurity::SelectedData() const {
    return RowData(tvUsers->GetFirstSelected());
}

// The test uses the row image, not the flag: images above imgUser are the inherited ones.
// chkParentClick's Yes path lowers the flag and the image together.
bool TFormSecurity::AnyInherited() const {
    for (PVirtualNode n = tvUsers->GetFirst(); n; n = tvUsers->GetNextSibling(n))
        if (PSecData d = RowData(n); d && d->I > TSecData::imgUser) return true;
    return false;
}

// --- requests ---

bool TFormSecurity::LoadSecurity() {
    QString reply;
    // The reply is a JSON array of entries. Without FormMain the code is msgErrRead.
    const uint32_t code = FormMain ? FormMain->Msg(msgSec, FRec->Id, 0x2000, QString(), reply) : msgErrRead;
    bool result = false;
    {
        // Updates are held while the list is rebuilt, and the scope ends before any message box.
        TVTUpdateScope update(*tvUsers);
        tvUsers->Clear();
        if (code == msgOk) {
            try {
                // An empty reply is read as an empty list, so a record with no entries still
                // loads.
                const ISuperArrayExt items = SA(reply.isEmpty() ? QStringLiteral("[]") : reply);
                for (int i = 0; i < items->Count(); ++i)
                    if (const ISuperObjectExt item = items->OGet(i)) TSecData::AddItem(tvUsers, TSec(item));
                result = true;
            } catch (const std::exception& e) {
                AddLog(QStringLiteral("LoadSecurity: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
                tvUsers->Clear();
            }
        }
    }
    if (!result && !ReportedByEngine(code))
        MsgBox(
            TLng::Get(IniSecurity, QStringLiteral("sLoadFailed"), QStringLiteral("The permissions could not be read!")),
            windowTitle(), MB_ICONERROR);
    // Names are fetched only for a loaded list. Sorting and clearing the boxes happen either way.
    if (result) FetchNames();
    SortList();
    tvUsersChange(nullptr);
    return result;
}

void TFormSecurity::FetchNames() {
    // Names are not fetched lazily: every Sid is named here, and each asks the server at most once
    // through GetSidName.
    for (PVirtualNode n = tvUsers->GetFirst(); n; n = tvUsers->GetNextSibling(n))
        if (PSecData d = RowData(n)) d->C = GetSidName(d->S->Sid);
}

QString TFormSecurity::GetSidName(const QString& ASid) {
    if (const auto it = FNames.constFind(ASid); it != FNames.constEnd()) return it.value();
    QString name;
    ++FNameRequests;
    // A failed request or an empty reply leaves the Sid itself as the name.
    const uint32_t code = FormMain ? FormMain->Msg(msgSec, 0, 0x2001, ASid, name) : msgErrRead;
    if (code != msgOk || name.isEmpty()) name = ASid;
    // Learned once, also when the server had no name: the Sid stands for it.
    FNames.insert(ASid, name);
    return name;
}

bool TFormSecurity::SaveSecurity() {
    bool owner = false;
    // Any row counts as an owner, inherited rows included; the loop stops at the first one found.
    for (PVirtualNode n = tvUsers->GetFirst(); n && !owner; n = tvUsers->GetNextSibling(n))
        if (PSecData d = RowData(n)) owner = (d->S->F & bitOwner) != 0;
    if (!owner) {
        MsgBox(TLng::Get(IniSecurity, QStringLiteral("sNeedOwner"),
                         QStringLiteral("It is necessary to set not less than one owner")) +
                   QLatin1Char('!'),
               windowTitle(), MB_ICONWARNING);
        return false;
    }
    // Redundant rows are dropped before the explicit rows are collected.
    RemoveRedundant();
    const ISuperArrayExt entries = SA();
    for (PVirtualNode n = tvUsers->GetFirst(); n; n = tvUsers->GetNextSibling(n))
        if (PSecData d = RowData(n); d && !(d->S->F & bitInherited)) entries->OAdd(d->S->ToX());
    QString reply;
    // When every row is inherited, an empty array is sent.
    const uint32_t code = FormMain ? FormMain->Msg(msgSec, FRec->Id, 0x4000, entries->ToJson(), reply) : msgErrRead;
    if (code == msgOk) return true;
    if (!ReportedByEngine(code))
        MsgBox(TLng::Get(IniSecurity, QStringLiteral("sSaveFailed"),
                         QStringLiteral("The permissions could not be saved!")),
               windowTitle(), MB_ICONERROR);
    return false;
}

// Example: one explicit row for a Sid has Read|Navigation and another row for the same Sid has
// Write|Read|Navigation. The first holds no right the second lacks, so it is deleted. Of two
// identical rows the earlier one goes and the later one stays, because by then the later row finds
// no match left.
bool TFormSecurity::RemoveRedundant() {
    bool result = false;
    TVTUpdateScope update(*tvUsers);
    // Explicit rows first, then inherited ones; each against the rows still there.
    for (const bool inheritedPass : {false, true}) {
        PVirtualNode n = tvUsers->GetFirst();
        while (n) {
            // next is taken before n may be deleted.
            PVirtualNode next = tvUsers->GetNextSibling(n);
            PSecData d = RowData(n);
            // Only rows with Navigation are candidates; a row without it is never deleted here.
            if (d && ((d->S->F & bitInherited) != 0) == inheritedPass && (d->S->F & secNavigation)) {
                const TSecFlags rights = d->S->F & bitRights;
                for (PVirtualNode o = tvUsers->GetFirst(); o; o = tvUsers->GetNextSibling(o)) {
                    PSecData od = RowData(o);
                    // Sids are matched without regard to case.
                    if (o == n || !od || od->S->Sid.compare(d->S->Sid, Qt::CaseInsensitive) != 0) continue;
                    // Only a row that holds every right of this one makes it redundant.
                    if ((od->S->F & rights) == rights) {
                        tvUsers->DeleteNode(n);
                        // Only explicit deletions set the result. btnOKClick and btnApplyClick use
                        // it to decide whether to save a second time.
                        if (!inheritedPass) result = true;
                        break;
                    }
                }
            }
            n = next;
        }
    }
    return result;
}

// --- list ---

void TFormSecurity::SortList() {
    // Sorts by the header's current column and direction; NoColumn sorts by strength.
    tvUsers->SortTree(tvUsers->Header().SortColumn(), tvUsers->Header().SortDirection());
}

QString TFormSecurity::tvUsersGetText(PVirtualNode ANode, int AColumn) {
    PSecData d = RowData(ANode);
    if (!d) return {};
    if (AColumn <= 0) {
        // Names were learned with the list; a row without one shows its Sid and asks nothing.
        QString text = d->C.isEmpty() ? FNames.value(d->S->Sid, d->S->Sid) : d->C;
        if (Dbg) text += QStringLiteral(" #") + QString::number(d->Index);
        return text;
    }
    // Column 1, the hidden access-time column, stays blank.
    if (AColumn == 1) return {};
    // Columns 2..10 show X when the entry has the bit of the box with that Tag; for example,
    // column 9 tests secRead.
    return (d->S->F & TagBit(AColumn)) ? QStringLiteral("X") : QStringLiteral(" ");
}

int TFormSecurity::tvUsersCompareNodes(PVirtualNode A, PVirtualNode B, int AColumn) {
    PSecData a = RowData(A);
    PSecData b = RowData(B);
    if (!a || !b) return 0;
    if (AColumn < 0) {
        // The stronger entry first; a user outranks a group with the same rights.
        const int64_t wa = TSecFlagsHelper::ToVal(a->S->F, true);
        const int64_t wb = TSecFlagsHelper::ToVal(b->S->F, true);
        return wa > wb ? -1 : wa < wb ? 1 : 0;
    }
    // The name sort compares display names without regard to case; C is filled by FetchNames.
    if (AColumn == 0) return a->C.compare(b->C, Qt::CaseInsensitive);
    // The right columns give no order of their own.
    return 0;
}

void TFormSecurity::tvUsersHeaderClick(const TVTHeaderHitInfo& AHitInfo) {
    // Each left click on the same column moves from ascending to descending, then back to the
    // strength order. Clicking a different column starts it ascending.
    if (AHitInfo.Button != Qt::LeftButton) return;
    TVTHeader& header = tvUsers->Header();
    if (AHitInfo.Column != header.SortColumn()) {
        header.SetSortColumn(AHitInfo.Column);
        header.SetSortDirection(sdAscending);
    } else if (header.SortDirection() == sdAscending) {
        header.SetSortDirection(sdDescending);
    } else {
        header.SetSortColumn(NoColumn);
        // With Ctrl held, the strength order is set descending.
        header.SetSortDirection(IsCtrlDown() ? sdDescending : sdAscending);
    }
    SortList();
}

void TFormSecurity::tvUsersChange(PVirtualNode ANode) {
    Q_UNUSED(ANode);
    PSecData d = SelectedData();
    if (!d) {
        btnDelete->setEnabled(false);
        for (int tag = FirstTag; tag <= LastTag; ++tag) {
            Box(tag)->setEnabled(false);
            Box(tag)->SetSilentChecked(false);
        }
        return;
    }
    const TSecFlags f = d->S->F;
    const TSecFlags own = FRec->Sec;
    // The user's own rights on the record limit which boxes are offered, and secAdmin counts as
    // every right.
    const auto ownHas = [own](TSecFlags ABit) { return (own & (ABit | secAdmin)) != 0; };
    // Inherited rows and read-only dialogs allow no change.
    const bool editable = !FReadOnly && !(f & bitInherited);
    // An owner row can be deleted or have its other rights changed only by a user who is an owner
    // or admin. Example: a user with Write but not Owner selects an owner row; Delete and every
    // box are disabled.
    const bool deletable = editable && (ownHas(bitOwner) || !(f & bitOwner));
    btnDelete->setEnabled(deletable);
    // Private is offered only for a user row, never for a group.
    chkPrivate->setEnabled(deletable && !(f & bitGroup) && ownHas(bitOwner));
    chkOwner->setEnabled(editable && ownHas(bitOwner));
    chkSecurity->setEnabled(deletable);
    chkCreate->setEnabled(deletable && ownHas(secCreate));
    chkDelete->setEnabled(deletable && ownHas(secDelete));
    chkWrite->setEnabled(deletable && ownHas(secWrite));
    chkPasswords->setEnabled(deletable && ownHas(secPasswords));
    chkRead->setEnabled(deletable && ownHas(secRead));
    chkNavigation->setEnabled(deletable);
    // The boxes show the row's bits without running their click handler.
    for (int tag = FirstTag; tag <= LastTag; ++tag)
        Box(tag)->SetSilentChecked((f & TagBit(tag)) != 0);
}

// --- changes ---

void TFormSecurity::chkNavigationClick(TCheckBox* ASender) {
    PVirtualNode node = tvUsers->GetFirstSelected();
    PSecData d = RowData(node);
    if (!d || !ASender) return;
    int clicked = 0;
    for (int tag = FirstTag; tag <= LastTag; ++tag)
        if (Box(tag) == ASender) clicked = tag;
    if (clicked == 0) return;

    // The box has already changed, so unchecked means a right was taken away.
    if (!ASender->isChecked()) {
        d->S->F &= ~TagBit(clicked);
        for (const TPrerequisite& p : Prerequisites) {
            bool keep = (d->S->F & TagBit(p.Tag)) != 0;
            for (int need : p.Needs)
                if (need != 0 && !Box(need)->isChecked()) keep = false;
            Box(p.Tag)->SetSilentChecked(keep);
        }
    } else {
        // Private can be given only when this is the only row.
        if (clicked == FirstTag && tvUsers->RootNodeCount() > 1) {
            MsgBox(TLng::Get(IniSecurity, QStringLiteral("sCancelPermissions"),
                             QStringLiteral("First you need to cancel inherited permissions and remove all other "
                                            "security permissions!")),
                   windowTitle(), MB_ICONWARNING);
            ASender->SetSilentChecked(false);
            // Running the handler again with the box cleared takes the removal path, which clears
            // Private and works out the rest.
            chkNavigationClick(ASender);
            return;
        }
        // A right brings every right after it in the table, as far as the user may grant them.
        for (int tag = FirstTag; tag <= LastTag; ++tag) {
            TCheckBox* box = Box(tag);
            // Disabled boxes are turned off, and boxes before the clicked one keep their state.
            // Example: clicking Create (5) checks Delete through Navigation where they are
            // enabled, and leaves Private, Owner and Security as they were.
            if (!box->isEnabled())
                box->SetSilentChecked(false);
            else if (tag >= clicked)
                box->SetSilentChecked(true);
        }
    }
    // The row's rights are rebuilt from the boxes; its group and inherited bits are kept.
    TSecFlags rights = 0;
    for (int tag = FirstTag; tag <= LastTag; ++tag)
        if (Box(tag)->isChecked()) rights |= TagBit(tag);
    d->S->F = (d->S->F & ~bitRights) | rights;
    tvUsers->InvalidateNode(node);
}

void TFormSecurity::btnDeleteClick() {
    // With a single private row nothing may be deleted. This check runs before the selection is
    // looked at.
    if (tvUsers->RootNodeCount() == 1) {
        if (PSecData only = RowData(tvUsers->GetFirst()); only && (only->S->F & bitPrivate)) {
            MsgBox(TLng::Get(IniSecurity, QStringLiteral("sEditPrivate"),
                             QStringLiteral("You can not change permissions for private records")) +
                       QLatin1Char('!'),
                   windowTitle(), MB_ICONWARNING);
            return;
        }
    }
    PVirtualNode node = tvUsers->GetFirstSelected();
    // btnDelete's state carries the checks from tvUsersChange, so a direct call obeys them too.
    if (!node || !btnDelete->isEnabled()) return;
    tvUsers->DeleteNode(node);
    // After the delete another row, or none, may be selected, so the boxes are refreshed.
    tvUsersChange(nullptr);
}

void TFormSecurity::chkParentClick() {
    // The same single-private-row rule applies here; the box is set back to its state before the
    // click.
    if (tvUsers->RootNodeCount() == 1) {
        if (PSecData only = RowData(tvUsers->GetFirst()); only && (only->S->F & bitPrivate)) {
            MsgBox(TLng::Get(IniSecurity, QStringLiteral("sEditPrivate"),
                             QStringLiteral("You can not change permissions for private records")),
                   windowTitle(), MB_ICONWARNING);
            chkParent->SetSilentChecked(!chkParent->isChecked());
            return;
        }
    }
    // Only turning inheritance off while inherited rows are present asks anything; turning it on
    // changes no row here.
    if (!chkParent->isChecked() && AnyInherited()) {
        const int answer =
            MsgBox(TLng::Get(IniSecurity, QStringLiteral("sCopyPermissions"),
                             QStringLiteral("To copy the permission entries that were previously applied from the "
                                            "parent to this object, click Yes")),
                   windowTitle(), MB_ICONWARNING | MB_YESNOCANCEL);
        // Yes keeps the inherited rows as explicit ones. The flag is cleared and the image moves
        // from 21 or 22 to 19 or 20, then redundant rows are dropped.
        if (answer == IDYES) {
            for (PVirtualNode n = tvUsers->GetFirst(); n; n = tvUsers->GetNextSibling(n))
                if (PSecData d = RowData(n)) {
                    d->S->F &= ~bitInherited;
                    if (d->I > TSecData::imgUser) d->I -= 2;
                }
            RemoveRedundant();
            tvUsers->Invalidate();
        } else if (answer == IDNO) {
            TVTUpdateScope update(*tvUsers);
            PVirtualNode n = tvUsers->GetFirst();
            while (n) {
                PVirtualNode next = tvUsers->GetNextSibling(n);
                if (PSecData d = RowData(n); d && d->I > TSecData::imgUser) tvUsers->DeleteNode(n);
                n = next;
            }
        } else {
            // Cancel undoes the click.
            chkParent->SetSilentChecked(true);
        }
    }
    tvUsersChange(tvUsers->GetFirstSelected());
}

void TFormSecurity::btnOKClick() {
    // A read-only list cannot have changed: nothing is sent.
    if (FReadOnly) {
        accept();
        return;
    }
    // When the save fails the dialog stays open with its changes.
    if (!SaveSecurity()) return;
    // The reload shows the server's list, which RemoveRedundant then thins. A second save happens
    // only when an explicit row went.
    LoadSecurity();
    if (RemoveRedundant() && !SaveSecurity()) return;
    accept();
}

void TFormSecurity::btnApplyClick() {
    // Apply is disabled in a read-only dialog; this check covers direct calls.
    if (FReadOnly) return;
    if (!SaveSecurity()) return;
    LoadSecurity();
    // Unlike OK, the list is reloaded once more after the second save, so the dialog shows what
    // the server holds.
    if (RemoveRedundant() && SaveSecurity()) LoadSecurity();
}
