// The details panel of the main window: the item focused in the folder tree or the record list, its fields,
// additional fields and attached files, the commands its rights allow, and the details view of the record list.
#include "app/uClient.h"

#include "app/uImages.h"
#include "app/uInterceptors.h"
#include "app/uPreviewOptions.h"
#include "app/uUtils.Vcl.h"
#include "core/uClasses.h"
#include "core/uJson.h"
#include "core/uLogs.h"
#include "core/uTypes.h"
#include "core/uUtils.Str.h"
#include "core/uUtils.Sys.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"
#include "platform/DateTime.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds the details panel once, fills it from the focused record, and runs the commands on that
// record's attached files and on the record list's details view. CreateDetailsPanel creates every
// widget and connects its signals; FormSet then fills the widgets from a record it hands to
// RecSel, and FormReset empties them. Previewing, opening and saving a file all read
// RecSel.Rec->Id, send a msgFile request through Msg with fileDownload as its third argument, and
// write the bytes they get back with ReplaceFile. In the details view, FFitNames decides whether
// FitNames sizes the Name column after each listing, and a width the user gives that column clears
// it. FSyncingChecks stops the check boxes and the selection from updating each other in an
// endless loop.
constexpr uint32_t fileDownload = 0x2000;

constexpr int imgStarred = 29;
constexpr int imgNotStarred = 30;

// Writes only while Dbg is set, so the calls in this file cost nothing outside debugging.
void Log(const QString& AText, TLogTypes ATypes) {
    if (Dbg) AddLog(AText, ATypes);
}

// The star of the name bar: filled for a starred record, outlined otherwise.
QIcon StarIcon(bool AFilled) {
    // The pixmap is 16 by 16, and its centre sits at (8, 8.3) with a slight downward shift.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath star;
    // The ten corners alternate between the outer radius 7.5 and the inner radius 3.2, 36 degrees
    // apart, starting straight up at -pi/2. The first point is therefore (8, 0.8).
    for (int i = 0; i < 10; ++i) {
        const double r = (i % 2 == 0) ? 7.5 : 3.2;
        const double a = -M_PI / 2 + i * M_PI / 5;
        const QPointF pt(8 + r * std::cos(a), 8.3 + r * std::sin(a));
        if (i == 0)
            star.moveTo(pt);
        else
            star.lineTo(pt);
    }
    star.closeSubpath();
    p.setPen(QPen(QColor(190, 140, 0), 1));
    // The outlined star has a transparent brush, so only the pen's ring shows.
    p.setBrush(AFilled ? QColor(255, 200, 0) : QColor(Qt::transparent));
    p.drawPath(star);
    return QIcon(pixmap);
}

// Every button is 24 by 24, the size that valFieldsSelectCell centres on. A null action leaves the
// button with no default action.
TSpeedButton* NewButton(QWidget* AParent, const char* AName, QAction* AAction) {
    auto* b = new TSpeedButton(AParent);
    b->setObjectName(QLatin1String(AName));
    if (AAction) b->setDefaultAction(AAction);
    b->setFixedSize(24, 24);
    return b;
}

// The panel's edits only show data, so each one is made read-only.
TEdit* NewEdit(QWidget* AParent, const char* AName) {
    auto* e = new TEdit(AParent);
    e->setObjectName(QLatin1String(AName));
    e->setReadOnly(true);
    return e;
}

QPlainTextEdit* NewMemo(QWidget* AParent, const char* AName) {
    auto* m = new QPlainTextEdit(AParent);
    m->setObjectName(QLatin1String(AName));
    m->setReadOnly(true);
    return m;
}

// One row of the Main tab: a right-aligned label, the field and its buttons.
QWidget* NewRow(QWidget* AParent, const char* AName, QLabel*& ALabel, const char* ALabelName, QWidget* AField,
                std::initializer_list<QWidget*> AButtons, Qt::Alignment ALabelAlign = Qt::AlignVCenter) {
    // The field and the buttons are reparented into the new row, and ALabel is set to the row's
    // new label. With AlignTop the label and the buttons sit at the top of a tall field such as a
    // memo; with any other value the label is centred vertically and the buttons use the layout's
    // default alignment.
    auto* row = new QWidget(AParent);
    row->setObjectName(QLatin1String(AName));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    ALabel = new QLabel(row);
    ALabel->setObjectName(QLatin1String(ALabelName));
    ALabel->setAlignment(Qt::AlignRight | (ALabelAlign == Qt::AlignTop ? Qt::AlignTop : Qt::AlignVCenter));
    layout->addWidget(ALabel, 0, ALabelAlign == Qt::AlignTop ? Qt::AlignTop : Qt::Alignment());
    AField->setParent(row);
    layout->addWidget(AField, 1);
    for (QWidget* b : AButtons) {
        b->setParent(row);
        layout->addWidget(b, 0, ALabelAlign == Qt::AlignTop ? Qt::AlignTop : Qt::Alignment());
    }
    return row;
}

// For example, a date followed by " - " and the user name. When the user is empty, the date
// appears alone.
QString DateTimeWithUser(TDateTime AWhen, const QString& AUser) {
    QString text = DateTimeToStr(AWhen);
    if (!AUser.isEmpty()) text += QStringLiteral(" - ") + AUser;
    return text;
}

// Both WindowText and Text are set, so one call serves a label and an edit alike. When ARed is
// false, the colours are taken from ANormal, a widget of the same kind that is never turned red.
void SetRed(QWidget* AWidget, bool ARed, QWidget* ANormal) {
    QPalette p = AWidget->palette();
    const QPalette normal = ANormal->palette();
    p.setColor(QPalette::WindowText, ARed ? QColor(Qt::red) : normal.color(QPalette::WindowText));
    p.setColor(QPalette::Text, ARed ? QColor(Qt::red) : normal.color(QPalette::Text));
    AWidget->setPalette(p);
}

QString SystemError(int AErrno) {
    return QString::fromLocal8Bit(std::strerror(AErrno));
}

// Writes AData to a new file beside ATarget and renames it over ATarget: the target is either replaced whole or
// left as it was. A new file gets AMode; an existing one keeps its permission bits unless AForceMode.
bool ReplaceFile(const QString& ATarget, const std::vector<uint8_t>& AData, mode_t AMode, bool AForceMode,
                 QString& AError) {
    const QFileInfo info(ATarget);
    // The temporary file is created in the target's own folder, so the rename at the end stays on
    // one file system. mkostemp replaces the six X characters in place.
    QByteArray temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.kvn-download-XXXXXX"));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        AError = QStringLiteral("\"%1\": %2").arg(ATarget, SystemError(errno));
        return false;
    }
    bool ok = true;
    size_t done = 0;
    // The loop handles partial writes and retries after EINTR. A zero-byte write counts as a
    // failure, so the loop cannot spin forever. With empty AData the loop is skipped and the
    // result is an empty file.
    while (ok && done < AData.size()) {
        const ssize_t n = ::write(fd, AData.data() + done, AData.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    mode_t mode = AMode;
    struct stat st {};
    const QByteArray target = QFile::encodeName(ATarget);
    // The mode is copied only from an existing regular file, and only its 07777 permission bits.
    // Any other kind of target, or a missing one, gets AMode.
    if (!AForceMode && ::stat(target.constData(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
    // fsync runs before the rename, so the name never points at data that has not yet reached the
    // disk.
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // The error is captured before close, which may set errno again. A failure in close or rename
    // replaces it with that step's own error.
    int savedErrno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && ::rename(temp.constData(), target.constData()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    // On any failure the temporary file is removed and the target is left untouched.
    if (!ok) {
        ::unlink(temp.constData());
        AError = QStringLiteral("\"%1\": %2").arg(ATarget, SystemError(savedErrno));
    }
    return ok;
}

// The Name column of the details view when it stops filling the list: as wide as the names in view, within half the
// list so that the date columns beside it start in view, or within the whole list when Name is the only column.
// With no name in view it stays as it is, unless AToRoom: then it takes all the room it may have.
void FitNameColumn(TVirtualStringTree& ATree, bool AToRoom) {
    QHeaderView* view = ATree.Header().View();
    // The section's size hint is the lower bound, so the header text always fits.
    const int least = view->sectionSizeHint(0);
    // For example, with a 600-pixel viewport and more than one column, the room is 300; with Name
    // alone it is all 600.
    const int room = ATree.Header().VisibleCount() > 1 ? ATree.viewport()->width() / 2 : ATree.viewport()->width();
    const int most = std::max(least, room);
    // The rows in view, with a gap before the dates.
    const int gap = 2 * ATree.style()->pixelMetric(QStyle::PM_HeaderMargin);
    int names = 0;
    // Rows are walked from the top-left item down through indexBelow. The walk ends at the first
    // row that starts below the viewport, or at the end of the list.
    for (QModelIndex row = ATree.indexAt(QPoint(0, 0)).siblingAtColumn(0);
         row.isValid() && ATree.visualRect(row).top() < ATree.viewport()->height(); row = ATree.indexBelow(row))
        names = std::max(names, ATree.sizeHintForIndex(row).width() + gap);
    // For example, with the widest visible name plus the gap at 220, a bound of 300 and a hint of
    // 80, the column becomes 220. A name needing 400 is held to 300.
    if (names != 0)
        view->resizeSection(0, std::clamp(names, least, most));
    else if (AToRoom)
        view->resizeSection(0, most);
}

} // namespace

// --- set-up ---

void TFormMain::CreateDetailsPanel() {
    // Every widget that FormSet, FormReset and the file commands use is created here, so this must
    // run before any of them.
    pnlClientClient = new QWidget(this);
    pnlClientClient->setObjectName(QStringLiteral("pnlClientClient"));
    auto* clientLayout = new QVBoxLayout(pnlClientClient);
    clientLayout->setContentsMargins(2, 0, 0, 0);
    clientLayout->setSpacing(2);

    pnlName = new QWidget(pnlClientClient);
    pnlName->setObjectName(QStringLiteral("pnlName"));
    auto* nameLayout = new QHBoxLayout(pnlName);
    nameLayout->setContentsMargins(0, 2, 0, 2);
    edtName = NewEdit(pnlName, "edtName");
    edtName->setAlignment(Qt::AlignCenter);
    QFont nameFont = edtName->font();
    nameFont.setBold(true);
    edtName->setFont(nameFont);
    nameLayout->addWidget(edtName, 1);
    imgRecStar = new QToolButton(pnlName);
    imgRecStar->setObjectName(QStringLiteral("imgRecStar"));
    imgRecStar->setAutoRaise(true);
    imgRecStar->setIcon(StarIcon(false));
    // The ImageIndex property mirrors the star's state, and FormSet keeps it in step with the
    // icon.
    imgRecStar->setProperty("ImageIndex", imgNotStarred);
    nameLayout->addWidget(imgRecStar);
    clientLayout->addWidget(pnlName);

    Tabs = new QTabWidget(pnlClientClient);
    Tabs->setObjectName(QStringLiteral("Tabs"));
    clientLayout->addWidget(Tabs, 1);

    // Main tab.
    pnlMain = new QWidget(Tabs);
    pnlMain->setObjectName(QStringLiteral("pnlMain"));
    auto* mainLayout = new QVBoxLayout(pnlMain);
    mainLayout->setContentsMargins(4, 4, 4, 4);
    mainLayout->setSpacing(2);
    edtLogin = NewEdit(pnlMain, "edtLogin");
    edtPassword = NewEdit(pnlMain, "edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    // The password stays masked in the edit itself. The show button, through actEditShowPassword,
    // decides when it is revealed.
    edtPassword->SetHideContent(true);
    edtUrl = NewEdit(pnlMain, "edtUrl");
    edtSSH = NewEdit(pnlMain, "edtSSH");
    edtProgram = NewEdit(pnlMain, "edtProgram");
    edtFolder = NewEdit(pnlMain, "edtFolder");
    edtCustom1 = NewEdit(pnlMain, "edtCustom1");
    edtCustom2 = NewEdit(pnlMain, "edtCustom2");
    btnCopyLogin = NewButton(pnlMain, "btnCopyLogin", actEditCopyLogin);
    btnCopyPassword = NewButton(pnlMain, "btnCopyPassword", actEditCopyPassword);
    btnCopyUrl = NewButton(pnlMain, "btnCopyUrl", actEditCopyUrl);
    btnCopySSH = NewButton(pnlMain, "btnCopySSH", actEditCopySSH);
    btnCopyProgram = NewButton(pnlMain, "btnCopyProgram", actEditCopyProgram);
    btnCopyFolder = NewButton(pnlMain, "btnCopyFolder", actEditCopyFolder);
    btnCopyCustom1 = NewButton(pnlMain, "btnCopyCustom1", actEditCopyCustom1);
    btnCopyCustom2 = NewButton(pnlMain, "btnCopyCustom2", actEditCopyCustom2);
    btnShowPassword = NewButton(pnlMain, "btnShowPassword", actEditShowPassword);
    btnEditOpenUrl = NewButton(pnlMain, "btnEditOpenUrl", actEditOpenUrl);
    btnEditOpenSSH = NewButton(pnlMain, "btnEditOpenSSH", actEditOpenSSH);
    btnEditOpenProgram = NewButton(pnlMain, "btnEditOpenProgram", actEditOpenProgram);
    btnEditOpenFolder = NewButton(pnlMain, "btnEditOpenFolder", actEditOpenFolder);
    imgPassword = new QLabel(pnlMain);
    imgPassword->setObjectName(QStringLiteral("imgPassword"));
    imgPassword->setFixedSize(24, 24);
    // ImageIndex -1 means no strength mark is shown. SetPassword sets the real index.
    imgPassword->setProperty("ImageIndex", -1);

    pnlLogin = NewRow(pnlMain, "pnlLogin", lblLogin, "lblLogin", edtLogin, {btnCopyLogin});
    pnlPassword = NewRow(pnlMain, "pnlPassword", lblPassword, "lblPassword", edtPassword,
                         {btnShowPassword, imgPassword, btnCopyPassword});
    pnlUrl = NewRow(pnlMain, "pnlUrl", lblUrl, "lblUrl", edtUrl, {btnEditOpenUrl, btnCopyUrl});
    pnlSSH = NewRow(pnlMain, "pnlSSH", lblSSH, "lblSSH", edtSSH, {btnEditOpenSSH, btnCopySSH});
    pnlProgram = NewRow(pnlMain, "pnlProgram", lblProgram, "lblProgram", edtProgram, {btnEditOpenProgram, btnCopyProgram});
    pnlFolder = NewRow(pnlMain, "pnlFolder", lblFolder, "lblFolder", edtFolder, {btnEditOpenFolder, btnCopyFolder});
    pnlCustom1 = NewRow(pnlMain, "pnlCustom1", lblCustom1, "lblCustom1", edtCustom1, {btnCopyCustom1});
    pnlCustom2 = NewRow(pnlMain, "pnlCustom2", lblCustom2, "lblCustom2", edtCustom2, {btnCopyCustom2});
    // This order, from login down to the second custom field, is the order of the rows on screen.
    for (QWidget* row : {pnlLogin, pnlPassword, pnlUrl, pnlSSH, pnlProgram, pnlFolder, pnlCustom1, pnlCustom2})
        mainLayout->addWidget(row);

    splComment = new QSplitter(Qt::Vertical, pnlMain);
    splComment->setObjectName(QStringLiteral("splComment"));
    // Neither memo can be dragged to zero height. FCustomHeight remembers where the user left the
    // divider.
    splComment->setChildrenCollapsible(false);
    memCustom3 = NewMemo(pnlMain, "memCustom3");
    memComment = NewMemo(pnlMain, "memComment");
    pnlCustom3 = NewRow(splComment, "pnlCustom3", lblCustom3, "lblCustom3", memCustom3, {}, Qt::AlignTop);
    pnlComment = NewRow(splComment, "pnlComment", lblComment, "lblComment", memComment, {}, Qt::AlignTop);
    splComment->addWidget(pnlCustom3);
    splComment->addWidget(pnlComment);
    splComment->setStretchFactor(0, 0);
    // Extra height goes to the comment. The Custom3 memo keeps the height it was given.
    splComment->setStretchFactor(1, 1);
    mainLayout->addWidget(splComment, 1);
    // The filler takes the spare height whenever neither memo is shown, so the date rows stay at
    // the bottom. FormSet and FormReset switch it.
    pnlFill = new QWidget(pnlMain);
    pnlFill->setObjectName(QStringLiteral("pnlFill"));
    mainLayout->addWidget(pnlFill, 1);

    edtExpires = NewEdit(pnlMain, "edtExpires");
    edtEdited = NewMemo(pnlMain, "edtEdited");
    edtEdited->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edtEdited->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edtEdited->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The Edited memo starts one edit-line high. FormSet doubles its height when it adds the erase
    // notice.
    edtEdited->setFixedHeight(edtExpires->sizeHint().height());
    edtCreated = NewEdit(pnlMain, "edtCreated");
    pnlExpires = NewRow(pnlMain, "pnlExpires", lblExpires, "lblExpires", edtExpires, {});
    pnlEdited = NewRow(pnlMain, "pnlEdited", lblEdited, "lblEdited", edtEdited, {}, Qt::AlignTop);
    pnlCreated = NewRow(pnlMain, "pnlCreated", lblCreated, "lblCreated", edtCreated, {});
    for (QWidget* row : {pnlExpires, pnlEdited, pnlCreated})
        mainLayout->addWidget(row);
    // Rows that do not fit scroll, so that the window can be made small.
    auto* mainScroll = new QScrollArea(Tabs);
    mainScroll->setObjectName(QStringLiteral("scrMain"));
    mainScroll->setWidget(pnlMain);
    mainScroll->setWidgetResizable(true);
    mainScroll->setFrameShape(QFrame::NoFrame);
    // With no horizontal scrolling, the rows shrink to the tab's width instead of widening it.
    mainScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Tabs->addTab(mainScroll, QStringLiteral(" Main "));

    // Additional tab: the copy button stands beside the selected row.
    pnlAdditional = new QWidget(Tabs);
    pnlAdditional->setObjectName(QStringLiteral("pnlAdditional"));
    auto* addLayout = new QHBoxLayout(pnlAdditional);
    addLayout->setContentsMargins(4, 4, 4, 4);
    valFields = new QTableWidget(0, 2, pnlAdditional);
    valFields->setObjectName(QStringLiteral("valFields"));
    valFields->setHorizontalHeaderLabels({QStringLiteral("Field"), QStringLiteral("Value")});
    valFields->verticalHeader()->setVisible(false);
    valFields->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    valFields->verticalHeader()->setDefaultSectionSize(20);
    valFields->horizontalHeader()->resizeSection(0, 100);
    valFields->horizontalHeader()->resizeSection(1, 160);
    valFields->horizontalHeader()->setStretchLastSection(true);
    valFields->setEditTriggers(QAbstractItemView::NoEditTriggers);
    valFields->setSelectionMode(QAbstractItemView::SingleSelection);
    // Single cell selection lets valFieldsSelectCell steer the current cell to the Value column.
    valFields->setSelectionBehavior(QAbstractItemView::SelectItems);
    addLayout->addWidget(valFields, 1);
    // The spacing keeps a strip free for the copy button. The button belongs to the panel but not
    // to the layout, and valFieldsSelectCell moves it by hand.
    addLayout->addSpacing(28);
    btnAdditionalCopy = NewButton(pnlAdditional, "btnAdditionalCopy", actEditCopyAdditional);
    btnAdditionalCopy->setVisible(false);
    // Both signals lead to the same handler, so pressing the cell that is already current still
    // places the button. FGuard is the context object, so these connections end when it is
    // destroyed.
    connect(valFields, &QTableWidget::currentCellChanged, FGuard,
            [this](int ARow, int AColumn, int, int) { valFieldsSelectCell(ARow, AColumn); });
    connect(valFields, &QTableWidget::cellPressed, FGuard,
            [this](int ARow, int AColumn) { valFieldsSelectCell(ARow, AColumn); });
    Tabs->addTab(pnlAdditional, QStringLiteral(" Additional "));

    // Files tab.
    pnlFiles = new QWidget(Tabs);
    pnlFiles->setObjectName(QStringLiteral("pnlFiles"));
    auto* filesLayout = new QVBoxLayout(pnlFiles);
    filesLayout->setContentsMargins(4, 4, 4, 4);
    splPreview = new QSplitter(Qt::Vertical, pnlFiles);
    splPreview->setObjectName(QStringLiteral("splPreview"));
    splPreview->setChildrenCollapsible(false);
    filesLayout->addWidget(splPreview);
    auto* filesTop = new QWidget(splPreview);
    auto* filesGrid = new QGridLayout(filesTop);
    filesGrid->setContentsMargins(0, 0, 0, 0);
    lvFiles = new QTreeWidget(filesTop);
    lvFiles->setObjectName(QStringLiteral("lvFiles"));
    lvFiles->setColumnCount(3);
    lvFiles->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Created"), QStringLiteral("Size")});
    lvFiles->setRootIsDecorated(false);
    lvFiles->setUniformRowHeights(true);
    lvFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvFiles->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    lvFiles->header()->setStretchLastSection(false);
    lvFiles->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The Created column is at least 115 pixels wide, or wider if DateTimeColumnWidth asks for
    // more.
    lvFiles->header()->resizeSection(1, std::max(115, DateTimeColumnWidth(*lvFiles)));
    lvFiles->header()->resizeSection(2, 75);
    filesGrid->addWidget(lvFiles, 0, 0);
    pnlFilesRight = new QWidget(filesTop);
    pnlFilesRight->setObjectName(QStringLiteral("pnlFilesRight"));
    auto* rightLayout = new QVBoxLayout(pnlFilesRight);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    btnOpenFile = new QPushButton(QStringLiteral("Open"), pnlFilesRight);
    btnOpenFile->setObjectName(QStringLiteral("btnOpenFile"));
    btnSaveFile = new QPushButton(QStringLiteral("Save"), pnlFilesRight);
    btnSaveFile->setObjectName(QStringLiteral("btnSaveFile"));
    btnOpenFile->setEnabled(false);
    btnSaveFile->setEnabled(false);
    rightLayout->addWidget(btnOpenFile);
    rightLayout->addWidget(btnSaveFile);
    rightLayout->addStretch(1);
    filesGrid->addWidget(pnlFilesRight, 0, 1);
    chkFilePreview = new TCheckBox(QStringLiteral("File Preview"), filesTop);
    chkFilePreview->setObjectName(QStringLiteral("chkFilePreview"));
    filesGrid->addWidget(chkFilePreview, 1, 0, 1, 2);
    splPreview->addWidget(filesTop);
    memPreviewFile = NewMemo(splPreview, "memPreviewFile");
    splPreview->addWidget(memPreviewFile);
    splPreview->setStretchFactor(0, 1);
    splPreview->setStretchFactor(1, 0);
    // The preview memo stays hidden until the File Preview box is checked. chkFilePreviewClick
    // then sets both sizes.
    memPreviewFile->setVisible(false);
    Tabs->addTab(pnlFiles, QStringLiteral(" Files "));

    connect(lvFiles, &QTreeWidget::itemSelectionChanged, FGuard, [this] { lvFilesSelectItem(); });
    connect(lvFiles, &QTreeWidget::itemDoubleClicked, FGuard, [this] { lvFilesDblClick(); });
    connect(btnOpenFile, &QPushButton::clicked, FGuard, [this] { btnOpenFileClick(); });
    connect(btnSaveFile, &QPushButton::clicked, FGuard, [this] { btnSaveFileClick(); });
    connect(chkFilePreview, &QCheckBox::toggled, FGuard, [this] { chkFilePreviewClick(); });
    connect(splComment, &QSplitter::splitterMoved, FGuard, [this] {
        // The height is recorded only while Custom3 is shown. Otherwise sizes() would report the
        // Comment-only layout, and FormSet could not restore the user's divider.
        if (pnlCustom3->isVisible()) FCustomHeight = splComment->sizes().value(0);
    });
    connect(splPreview, &QSplitter::splitterMoved, FGuard, [this] {
        // FPreviewHeight is what chkFilePreviewClick gives the preview when it is shown again.
        if (memPreviewFile->isVisible()) FPreviewHeight = splPreview->sizes().value(1);
    });

    // Strength marks of the password, drawn once.
    FStrengthImages[0] = QPixmap::fromImage(KvnImages::RecordImage(KvnImages::imgStrengthWeak, 24));
    FStrengthImages[1] = QPixmap::fromImage(KvnImages::RecordImage(KvnImages::imgStrengthMedium, 24));
    FStrengthImages[2] = QPixmap::fromImage(KvnImages::RecordImage(KvnImages::imgStrengthStrong, 24));

    // The record list's details view.
    TVTHeader& header = tvRecords->Header();
    // The header's menu is switched on here; popHeaderPopup and popHeaderColumnChange below are
    // hooked to that menu.
    header.SetPopupMenu(true);
    tvRecords->OnHeaderClick = [this](const TVTHeaderHitInfo& AInfo) { tvRecordsHeaderClick(AInfo); };
    tvRecords->OnHeaderDblClick = [this](const TVTHeaderHitInfo&) { tvRecordsHeaderDblClick(); };
    tvRecords->OnColumnResize = [this](int AColumn) { tvRecordsColumnResize(AColumn); };
    tvRecords->OnHeaderPopup = [this](QMenu& AMenu) { popHeaderPopup(AMenu); };
    tvRecords->OnHeaderPopupColumnChange = [this](int, bool) { popHeaderColumnChange(); };
    tvRecords->OnChecked = [this](PVirtualNode ANode) { tvRecordsChecked(ANode); };

    CreateLaunchCommands();
}

// --- showing an item ---

void TFormMain::FormSet(PFolderData AParentData, PFolderData AData) {
    // A null item, or one with no record, leaves the panel exactly as it was.
    if (AData == nullptr || !AData->Rec) return;
    Log(QStringLiteral("FormSet"), {lgClient, lgStart});
    // Every edit the user is not in shows the item's texts from their start, the same texts as before too.
    const auto showStarts = qScopeGuard([this] {
        for (TEdit* e : pnlClientClient->findChildren<TEdit*>())
            e->ShowStartUnlessIn();
    });
    actEditAsFolder->setVisible(false);
    actEditAsRecord->setVisible(false);
    imgRecStar->setVisible(false);
    if (Connected) ItemUpdate(AData, false);
    // For the root, the administrator right grants read and write on the item's own record, before
    // the copy below is taken.
    if (AData->Rec->Id == 0 && (AData->Rec->Sec & secAdmin)) AData->Rec.Edit().Sec |= secRead | secWrite;
    // From here on, r reads the record held by RecSel, not AData's. The file commands later use
    // RecSel's Id.
    RecSel.SetRec(*AData->Rec);
    const TRec& r = *RecSel.Rec;
    // A caption, when the item has one, is shown in place of the record's name.
    const QString name = AData->Caption.isEmpty() ? r.Name : AData->Caption;
    edtName->setText(name);

    // Security-administrator access opens only the root.
    const bool readable = (r.Sec & secAdmin) ? r.Id == 0 : (r.Sec & secRead) != 0;
    // The root always counts as a folder, whatever its flags say.
    const bool isFolder = (r.F & recFolder) || r.Id == 0;
    const bool deleted = (r.F & recDeleted) != 0;
    const bool notRoot = r.Id != 0;
    const auto has = [&r](uint32_t ABits) { return (r.Sec & ABits) != 0; };

    // An unreadable record shows no fields. When connected, it shows its name with the
    // access-denied note, and its commands still follow its rights. New items depend on the
    // parent's Create right, or on the record's own right when there is no parent.
    if (!readable) {
        if (!Connected) {
            // An empty name also clears RecSel. The connected branch passes a name, so RecSel
            // keeps the unreadable record.
            FormReset(QString());
        } else {
            FormReset(r.Name + QStringLiteral(" (") +
                      TLng::Get(IniGlobal, QStringLiteral("sAccessDenied"), QStringLiteral("Access denied")) +
                      QLatin1Char(')'));
            const TRec* creator = (AParentData && AParentData->Rec) ? AParentData->Rec.get() : &r;
            actEditNewFolder->setEnabled((creator->Sec & secCreate) != 0);
            actEditNewRecord->setEnabled((creator->Sec & secCreate) != 0);
            actEditRecord->setEnabled(has(secWrite));
            actEditDuplicate->setEnabled(notRoot && has(secPasswords));
            actEditAsFolder->setVisible(notRoot && !isFolder && !(r.F & recAsFolder));
            actEditAsFolder->setEnabled(has(secWrite));
            actEditAsRecord->setVisible(notRoot && (r.F & recAsFolder));
            actEditAsRecord->setEnabled(has(secWrite));
            actEditCopy->setEnabled(notRoot && has(secPasswords));
            actEditMove->setEnabled(notRoot && has(secDelete));
            // Restore is offered only for a deleted record that may also be moved.
            actEditRestore->setVisible(actEditMove->isEnabled() && deleted);
            actEditRestoreErased->setEnabled(isFolder);
            actEditDelete->setEnabled(notRoot && has(secDelete | secAdmin));
            actBookmarksAdd->setEnabled(notRoot);
        }
        // FormReset disabled Security, so it is enabled again on both paths.
        actEditSecurity->setEnabled(true);
        Log(QStringLiteral("Done"), {lgClient, lgEnd});
        return;
    }

    // Painting is paused until every field and row below is set. No return lies between here and
    // where painting resumes.
    setUpdatesEnabled(false);
    imgRecStar->setVisible(notRoot);
    const bool starred = (r.F & recStarred) != 0;
    imgRecStar->setIcon(StarIcon(starred));
    imgRecStar->setProperty("ImageIndex", starred ? imgStarred : imgNotStarred);

    edtLogin->setText(r.Login);
    SetPassword(r.Password);
    edtUrl->setText(r.Url);
    edtSSH->setText(r.Ssh);
    {
        // Only the file name after the last slash or backslash is shown. With no separator,
        // lastIndexOf gives -1 and the whole text stays. For example, "C:\bin\a.exe" shows as
        // "a.exe".
        const qsizetype cut = std::max(r.Prg.lastIndexOf(QLatin1Char('/')), r.Prg.lastIndexOf(QLatin1Char('\\')));
        edtProgram->setText(r.Prg.mid(cut + 1));
    }
    edtFolder->setText(r.Fld);
    valFields->clearContents();
    valFields->setRowCount(0);
    // Each line is read as name=value and split at the first '=', so a value may contain '='. For
    // example, "pin=1=2" gives the name "pin" and the value "1=2". Lines ending in CR are
    // accepted, blank lines are skipped, and a line with no '=' becomes a name with an empty
    // value.
    const QStringList lines = r.Addit.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.isEmpty()) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const int row = valFields->rowCount();
        valFields->insertRow(row);
        valFields->setItem(row, 0, new QTableWidgetItem(eq < 0 ? line : line.left(eq)));
        valFields->setItem(row, 1, new QTableWidgetItem(eq < 0 ? QString() : line.mid(eq + 1)));
    }
    // The active login and password are taken from the edits just filled.
    sActiveLogin = edtLogin->text();
    sActivePassword = edtPassword->text();
    edtExpires->setText(DateToStr(r.Expires));

    // A deleted record is never marked expired. Otherwise it is marked only when it has an expiry
    // date and that date has passed.
    const bool expired = !deleted && (r.F & recExpires) && Now() > r.Expires;
    SetRed(lblExpires, expired, lblCreated);
    SetRed(edtExpires, expired, edtCreated);
    // A deleted record relabels the Edited row as the deletion and shows it in red.
    lblEdited->setText(deleted ? sDeleted : sEdited);
    SetRed(lblEdited, deleted, lblCreated);
    SetRed(edtEdited, deleted, edtCreated);
    edtEdited->setPlainText(DateTimeWithUser(r.Edited, r.Editor));
    edtCreated->setText(DateTimeWithUser(r.Created, r.Creator));

    edtCustom1->setText(r.Custom1);
    edtCustom2->setText(r.Custom2);
    // A setting of 1 hides that field's content in its edit.
    edtCustom1->SetHideContent(Custom1Hide == 1);
    edtCustom2->SetHideContent(Custom2Hide == 1);
    sActiveCustom3 = r.Custom3;
    // While the show button is down the hidden fields show, the next record's as well.
    const bool custom3Masked =
        Custom3Hide == 1 && !isFolder && !r.Custom3.isEmpty() && !actEditShowPassword->isChecked();
    // Folders are never masked, so a folder's description always shows.
    memCustom3->setPlainText(custom3Masked ? sContentHidden : r.Custom3);
    // Hidden content is never shown in a tooltip.
    memCustom3->setToolTip(Custom3Hide == 1 ? QString() : r.Custom3);
    memComment->setPlainText(r.Comment);
    memCustom3->moveCursor(QTextCursor::Start);
    memComment->moveCursor(QTextCursor::Start);

    const bool passwords = has(secPasswords);
    pnlCreated->setVisible(FShowCreated);
    pnlEdited->setVisible(FShowEdited);
    // The expiry row is shown only for records that have an expiry date.
    pnlExpires->setVisible((r.F & recExpires) != 0);
    pnlLogin->setVisible(!isFolder);
    // The password row needs both a record and the Passwords right.
    pnlPassword->setVisible(!isFolder && passwords);
    pnlUrl->setVisible(!isFolder);
    pnlSSH->setVisible(!isFolder && !edtSSH->text().isEmpty());
    pnlProgram->setVisible(!isFolder && !edtProgram->text().isEmpty());
    pnlFolder->setVisible(!isFolder && !edtFolder->text().isEmpty());
    // A custom field shows when it is not empty and is either not hidden or readable through the
    // Passwords right.
    pnlCustom1->setVisible(!edtCustom1->text().isEmpty() && (Custom1Hide == 0 || passwords));
    pnlCustom2->setVisible(!edtCustom2->text().isEmpty() && (Custom2Hide == 0 || passwords));
    // For a folder the Custom3 row is always shown; it holds the folder's description and is
    // labelled as such just below.
    const bool custom3 = isFolder || (!memCustom3->toPlainText().isEmpty() && (Custom3Hide == 0 || passwords));
    const bool comment = !memComment->toPlainText().isEmpty();
    pnlCustom3->setVisible(custom3);
    lblCustom3->setText(isFolder ? sDescrLng + QStringLiteral(":  ")
                                 : (sCustom3.isEmpty() ? sCustom3Lng : sCustom3) + QStringLiteral(":  "));
    pnlComment->setVisible(comment);
    splComment->setVisible(custom3 || comment);
    pnlFill->setVisible(!custom3 && !comment);
    // The remembered split is applied only when both memos share the splitter. The comment gets
    // the rest of the height, but never less than 40 pixels.
    if (custom3 && comment) splComment->setSizes({FCustomHeight, std::max(40, splComment->height() - FCustomHeight)});

    const bool restoreFolder = (r.F & recRestore) != 0;
    // A folder marked for restoring is never editable, even with the Write right.
    const bool editable = has(secWrite) && !restoreFolder;
    // Creating is allowed through a parent that has the Create right and is not deleted. Otherwise
    // the record itself must have the right and not be deleted.
    const bool parentCreates =
        AParentData && AParentData->Rec && (AParentData->Rec->Sec & secCreate) && !(AParentData->Rec->F & recDeleted);
    const bool creates = parentCreates || (has(secCreate) && !deleted);
    actEditNewFolder->setEnabled(creates);
    actEditNewRecord->setEnabled(creates);
    actEditRecord->setEnabled(editable);
    actEditDuplicate->setEnabled(notRoot && passwords);
    actEditAsFolder->setVisible(notRoot && !isFolder && !(r.F & recAsFolder));
    actEditAsFolder->setEnabled(editable);
    actEditAsRecord->setVisible(notRoot && (r.F & recAsFolder));
    actEditAsRecord->setEnabled(editable);
    actEditCopy->setEnabled(notRoot && passwords);
    actEditMove->setEnabled(notRoot && has(secDelete));
    actEditRestore->setVisible(deleted || isFolder);
    actEditRestoreErased->setEnabled(isFolder);
    // Erasing a deleted record needs the Delete right as deleting does, and erasing to be allowed.
    actEditDelete->setEnabled(notRoot && has(secDelete) && (!deleted || EraseAllow));
    actBookmarksAdd->setEnabled(notRoot);

    const int rowHeight = edtCreated->sizeHint().height();
    // Days left equal EraseDays minus the days since the last edit, never below zero. For example,
    // with EraseDays 30 and an edit 12 days ago, 18 replaces the '%' in the notice, and the memo
    // grows to two lines to hold it.
    if (EraseDays > 0 && deleted) {
        const int64_t left = std::max<int64_t>(0, EraseDays - DaysBetween(Now(), r.Edited));
        edtEdited->appendPlainText(QString(sWillAvailable).replace(QLatin1Char('%'), QString::number(left)));
        edtEdited->setFixedHeight(rowHeight * 2);
    } else {
        edtEdited->setFixedHeight(rowHeight);
    }
    edtEdited->moveCursor(QTextCursor::Start);
    // The Files tab is refilled from the record's attachment list, and any old preview is cleared.
    FillFilesList(lvFiles, r.Att);
    memPreviewFile->clear();
    setUpdatesEnabled(true);

    actEditSecurity->setEnabled(true);
    Log(QStringLiteral("Done"), {lgClient, lgEnd});
}

void TFormMain::FormReset(const QString& Name) {
    Log(QStringLiteral("FormReset"), {lgStart});
    // An empty name also drops the selected record. When a name is given, RecSel keeps what it
    // holds.
    if (Name.isEmpty()) RecSel.Clear();
    imgRecStar->setVisible(false);
    for (QWidget* row : {pnlFolder, pnlProgram, pnlSSH, pnlUrl, pnlPassword, pnlLogin, pnlCustom1, pnlCustom2,
                         pnlCustom3, pnlComment, pnlCreated, pnlEdited, pnlExpires})
        row->setVisible(false);
    splComment->setVisible(false);
    pnlFill->setVisible(true);
    btnAdditionalCopy->setVisible(false);
    edtName->setText(Name);
    for (TEdit* e : {edtLogin, edtUrl, edtSSH, edtProgram, edtFolder, edtCustom1, edtCustom2, edtCreated, edtExpires})
        e->clear();
    SetPassword(QString());
    for (QPlainTextEdit* m : {memCustom3, memComment, edtEdited})
        m->clear();
    memCustom3->setToolTip(QString());
    sActiveLogin.clear();
    sActivePassword.clear();
    sActiveCustom3.clear();
    valFields->clearContents();
    valFields->setRowCount(0);
    // Every command starts disabled; FormSet enables the ones the record's rights allow.
    for (QAction* a :
         {actEditNewFolder, actEditNewRecord, actEditRecord, actEditDuplicate, actEditAsFolder, actEditAsRecord,
          actEditCopy, actEditMove, actEditRestoreErased, actEditDelete, actEditSecurity, actBookmarksAdd})
        a->setEnabled(false);
    actEditRestore->setVisible(false);
    lvFiles->clear();
    memPreviewFile->clear();
    Log(QString(), {lgEnd});
}

void TFormMain::SetPassword(const QString& APassword) {
    edtPassword->setText(APassword);
    // Strength is rated only for a password that is not empty, and only when a rating function is
    // set.
    const bool rated = !APassword.isEmpty() && PassStrengthRate;
    imgPassword->setVisible(rated);
    // The old mark, tooltip and index are cleared first, so a stale mark never stays beside a new
    // password.
    imgPassword->clear();
    imgPassword->setToolTip(QString());
    imgPassword->setProperty("ImageIndex", -1);
    if (!rated) return;
    const TPassStrengthValue strength = PassStrengthRate(APassword).Strength;
    if (PassStrengthName) imgPassword->setToolTip(PassStrengthName(strength));
    // psMedium maps to slot 1, psStrong and psVeryStrong to slot 2, and any other value to the
    // weak slot 0.
    int slot = 0;
    int index = KvnImages::imgStrengthWeak;
    if (strength == psMedium) {
        slot = 1;
        index = KvnImages::imgStrengthMedium;
    } else if (strength == psStrong || strength == psVeryStrong) {
        slot = 2;
        index = KvnImages::imgStrengthStrong;
    }
    imgPassword->setPixmap(FStrengthImages[slot]);
    imgPassword->setProperty("ImageIndex", index);
}

void TFormMain::UpdateCaptionWidth() {
    const QFontMetrics fm(font());
    int width = 0;
    for (QLabel* l : {lblLogin, lblPassword, lblUrl, lblSSH, lblProgram, lblFolder, lblCustom1, lblCustom2, lblComment,
                      lblExpires, lblEdited, lblCreated})
        width = std::max(width, fm.horizontalAdvance(l->text()));
    // The Custom3 label is measured by both texts FormSet may give it, not by its current text, so
    // switching between a folder and a record does not shift the fields.
    width = std::max(width, fm.horizontalAdvance(sCustom3Lng + QStringLiteral(":  ")));
    width = std::max(width, fm.horizontalAdvance(sDescrLng + QStringLiteral(":  ")));
    // Every label gets the same width, the widest text plus 2, so all the fields start at the same
    // x.
    for (QLabel* l : {lblLogin, lblPassword, lblUrl, lblSSH, lblProgram, lblFolder, lblCustom1, lblCustom2, lblCustom3,
                      lblComment, lblExpires, lblEdited, lblCreated})
        l->setFixedWidth(width + 2);
}

// --- Additional tab ---

void TFormMain::valFieldsSelectCell(int ARow, int AColumn) {
    // A negative row comes when the table has no current cell. The button then stays where it was.
    if (ARow < 0) return;
    btnAdditionalCopy->setVisible(true);
    btnAdditionalCopy->raise();
    if (AColumn != 1) {
        // Only values can be selected.
        valFields->setCurrentCell(ARow, 1);
        return;
    }
    const QRect cell = valFields->visualRect(valFields->model()->index(ARow, 1));
    const QPoint top = valFields->viewport()->mapTo(pnlAdditional, cell.topLeft());
    // The button stands 3 pixels right of the table, centred on the cell's height. For example, a
    // 20-pixel cell gives max(0, -2) = 0, so the button is aligned to the cell's top.
    btnAdditionalCopy->move(valFields->geometry().right() + 3, top.y() + std::max(0, (cell.height() - 24) / 2));
}

// --- Files tab ---

void TFormMain::FillFilesList(QTreeWidget* AList, const QString& AAtt) {
    AList->clear();
    try {
        // The attachments are a JSON array of objects whose keys N, D and S hold the name, the
        // date and the size. An empty text is read as an empty array. Text that cannot be parsed
        // is logged, and the list keeps whatever rows were added before the error.
        const ISuperArrayExt items = SA(AAtt.isEmpty() ? QStringLiteral("[]") : AAtt);
        for (int i = 0; i < items->Count(); ++i) {
            ISuperObjectExt item;
            try {
                item = items->OGet(i);
            } catch (const std::exception&) {
                continue; // not an object: no file
            }
            if (!item) continue;
            // The size is held to the uint32 range before it is formatted. For example, a negative
            // size shows as 0.
            const int64_t size = std::clamp<int64_t>(item->IGet(QStringLiteral("S")), 0, UINT32_MAX);
            auto* row = new QTreeWidgetItem(AList);
            row->setText(0, item->SGet(QStringLiteral("N")));
            // A long name is cut in the column: the tip shows it whole.
            row->setToolTip(0, row->text(0));
            row->setText(1, DateTimeToStr(item->UGet(QStringLiteral("D"))));
            row->setText(2, FormatThousands(static_cast<uint32_t>(size)));
            row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
            // Each row keeps the attachment's whole JSON object under UserRole.
            row->setData(0, Qt::UserRole, item->ToJson());
        }
    } catch (const std::exception& e) {
        Log(QStringLiteral("FillFilesList: ") + QString::fromUtf8(e.what()), {lgClient, lgError});
    }
}

// AExcludeExts is a semicolon list whose items may have spaces and a leading dot, compared without
// regard to case. For example, "a.Log" against "exe; .log" is excluded. A name with no extension,
// or one that LocalFileName rejects, is never excluded.
bool TFormMain::PreviewExcluded(const QString& AFileName, const QString& AExcludeExts) {
    const QString name = LocalFileName(AFileName);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    const QString ext = name.mid(dot + 1);
    if (ext.isEmpty()) return false;
    for (QString item : AExcludeExts.split(QLatin1Char(';'))) {
        item = item.trimmed();
        if (item.startsWith(QLatin1Char('.'))) item.remove(0, 1);
        if (!item.isEmpty() && item.compare(ext, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// Only the part after the last slash or backslash is kept. An empty part, ".", ".." or a name
// containing NUL gives an empty result, so the name cannot leave the folder it is written into.
// For example, "../x/y.txt" gives "y.txt", and "a/.." gives an empty name.
QString TFormMain::LocalFileName(const QString& AName) {
    const qsizetype cut = std::max(AName.lastIndexOf(QLatin1Char('/')), AName.lastIndexOf(QLatin1Char('\\')));
    const QString name = AName.mid(cut + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(0)))
        return {};
    return name;
}

QString TFormMain::SelectedFileName() const {
    const QList<QTreeWidgetItem*> items = lvFiles->selectedItems();
    // The list allows a single selection, so the first selected item is the one selected. With no
    // selection the result is empty.
    return items.isEmpty() ? QString() : items.first()->text(0);
}

void TFormMain::lvFilesSelectItem() {
    // The preview is cleared on every change of selection, so an old file's text never stays under
    // a new name.
    memPreviewFile->clear();
    const QString name = SelectedFileName();
    const bool selected = !lvFiles->selectedItems().isEmpty();
    btnOpenFile->setEnabled(selected);
    btnSaveFile->setEnabled(selected);
    if (selected && chkFilePreview->isChecked() && !PreviewExcluded(name, ExcludeExts)) ShowPreview(name);
}

void TFormMain::ShowPreview(const QString& AName) {
    if (!RecSel.HasRec()) return;
    const QString params =
        SO()->SAdd(QStringLiteral("Name"), AName).IAdd(QStringLiteral("Size"), int64_t(SizeToPreview) * 1024).ToJson();
    TMemoryStream reply;
    // On a failed request the memo stays empty, since the caller has already cleared it.
    if (Msg(msgFile, RecSel.Rec->Id, fileDownload, params, &reply) != msgOk) return;
    // A server may send more than asked: keep at most what was asked for, and no second copy of the reply.
    const std::vector<uint8_t>& bytes = reply.Data();
    size_t n = bytes.size();
    if (SizeToPreview > 0 && n > size_t(SizeToPreview) * 1024) {
        n = size_t(SizeToPreview) * 1024;
        // Not half a character at the cut: back up over continuation bytes to the character's start.
        size_t start = n;
        // The loop backs up over at most three continuation bytes, the most a UTF-8 character has.
        // For example, with a limit of 1024 and a three-byte character starting at byte 1022,
        // start stops at 1023. The lead byte gives a length of 3, only 2 bytes fit, so n becomes
        // 1022. A character that ends exactly at the cut is kept.
        while (start > 0 && n - start < 4 && (bytes[start - 1] & 0xC0) == 0x80)
            --start;
        if (start > 0 && n - start < 4 && bytes[start - 1] >= 0xC0) {
            const uint8_t lead = bytes[start - 1];
            const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (n - (start - 1) < length) n = start - 1;
        }
    }
    // Bytes that are not valid UTF-8 become replacement characters through QString::fromUtf8.
    memPreviewFile->setPlainText(QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), qsizetype(n)));
}

void TFormMain::chkFilePreviewClick() {
    const bool on = chkFilePreview->isChecked();
    memPreviewFile->setVisible(on);
    if (on) {
        // The splitter's total height is at least the preview's height plus 60, so the list keeps
        // 60 pixels. For example, with a 200-pixel splitter and FPreviewHeight 180, the sizes
        // become 60 and 180.
        const int total = std::max(splPreview->height(), FPreviewHeight + 60);
        splPreview->setSizes({total - FPreviewHeight, FPreviewHeight});
        // Turning the preview on fetches the preview of the file already selected.
        lvFilesSelectItem();
    }
}

bool TFormMain::SaveAttachment(const QString& AName, const QString& ATarget, QString* AError) {
    // AError may be null; every failure then just returns false.
    const auto fail = [AError](const QString& AText) {
        if (AError) *AError = AText;
        return false;
    };
    if (!RecSel.HasRec()) return fail(QStringLiteral("no record is shown"));
    if (ATarget.isEmpty()) return fail(QStringLiteral("no file name"));
    const QString params = SO()->SAdd(QStringLiteral("Name"), AName).ToJson();
    TMemoryStream reply;
    const uint32_t code = Msg(msgFile, RecSel.Rec->Id, fileDownload, params, &reply);
    if (code != msgOk) {
        // A lost connection has had its box from the request engine already.
        const bool reported = code == msgErrRead || code == msgDisconnect;
        return fail(reported ? QString() : QStringLiteral("\"%1\": %2").arg(AName, MsgToStr(code)));
    }
    QString error;
    // A new file gets 0600. An existing target keeps its own permission bits.
    if (!ReplaceFile(ATarget, reply.Bytes(), 0600, false, error)) return fail(error);
    return true;
}

QString TFormMain::DownloadToTemp(const QString& AName) {
    const QString local = LocalFileName(AName);
    // A name that LocalFileName rejects is reported and never requested.
    if (local.isEmpty()) {
        ShowMsg(TLng::Get(IniRecord, QStringLiteral("sErrorFileName"),
                          QStringLiteral("The file name \"%\" cannot be used."), AName),
                MB_ICONERROR);
        return {};
    }
    const QString folder = GetTempPath();
    if (folder.isEmpty() || !RecSel.HasRec()) return {};
    const QString params = SO()->SAdd(QStringLiteral("Name"), AName).ToJson();
    TMemoryStream reply;
    // A failed request returns an empty path without a message of its own.
    if (Msg(msgFile, RecSel.Rec->Id, fileDownload, params, &reply) != msgOk) return {};
    QString error;
    // The mode is forced to 0600, so a file already in the temporary folder under that name is
    // reset too. The path is GetTempPath's result with the name appended directly.
    if (!ReplaceFile(folder + local, reply.Bytes(), 0600, true, error)) {
        ShowMsg(TLng::Get(IniRecord, QStringLiteral("sErrorSaveFile"), QStringLiteral("The file could not be saved: %"),
                          error),
                MB_ICONERROR);
        return {};
    }
    return folder + local;
}

void TFormMain::btnOpenFileClick() {
    const QString name = SelectedFileName();
    if (name.isEmpty()) return;
    const QString path = DownloadToTemp(name);
    // An empty path means DownloadToTemp has already reported the failure or stayed silent. Only a
    // failure to open the downloaded file is reported here.
    if (!path.isEmpty() && !TSysFunc::Open(path)) ShowStartFailed(QStringLiteral("xdg-open"));
}

void TFormMain::lvFilesDblClick() {
    // Open is enabled only while a row is selected, so a double click elsewhere does nothing.
    if (btnOpenFile->isEnabled()) btnOpenFileClick();
}

void TFormMain::btnSaveFileClick() {
    const QString name = SelectedFileName();
    if (name.isEmpty()) return;
    const QString local = LocalFileName(name);
    if (local.isEmpty()) {
        ShowMsg(TLng::Get(IniRecord, QStringLiteral("sErrorFileName"),
                          QStringLiteral("The file name \"%\" cannot be used."), name),
                MB_ICONERROR);
        return;
    }
    const QString filter =
        TLng::Get(IniImport, QStringLiteral("sFilesAll"), QStringLiteral("All Files")) + QStringLiteral(" (*)");
    // The dialog suggests the cleaned name. Cancelling it returns an empty target and ends the
    // command.
    const QString target = ChooseSaveFile(this, QString(), local, filter);
    if (target.isEmpty()) return;
    QString error;
    // An empty error means the failure has already been reported.
    if (!SaveAttachment(name, target, &error) && !error.isEmpty())
        ShowMsg(TLng::Get(IniRecord, QStringLiteral("sErrorSaveFile"), QStringLiteral("The file could not be saved: %"),
                          error),
                MB_ICONERROR);
}

// --- details view of the record list ---

void TFormMain::actViewDetailsExecute(QObject* Sender) {
    TVTHeader& header = tvRecords->Header();
    bool fitNames = false;
    // Switching on shows the header and turns off stretching. Name is fitted only if it was
    // stretching before, which is its state at start-up.
    if (actViewDetails->isChecked()) {
        header.SetVisible(true);
        // Name stops filling the list (at start-up it never did); a saved layout wins.
        fitNames = header.AutoResize();
        header.SetAutoResize(false);
        tvRecords->SetFullRowSelect(true);
        tvRecords->SetMultiSelect(true);
        // A loaded layout cancels the fitting, so the saved widths stand.
        if (LoadTreeColumns(*tvRecords, IniClient, QStringLiteral("RecCols"))) fitNames = false;
    } else {
        // Leaving the view keeps its layout for the next time; at start-up there is none to keep yet.
        if (Sender != nullptr && !PrgUSetPath.isEmpty())
            SaveTreeColumns(*tvRecords, IniClient, QStringLiteral("RecCols"));
        // Leaving the view sorts by Name ascending, hides columns 1 to 3, and lets Name fill the
        // list again.
        header.SetAutoSizeIndex(0);
        header.SetSortColumn(0);
        header.SetSortDirection(sdAscending);
        for (int column = 1; column <= 3; ++column)
            header.SetColumnVisible(column, false);
        header.SetVisible(false);
        header.SetAutoResize(true);
        tvRecords->SetFullRowSelect(false);
        tvRecords->SetMultiSelect(false);
    }
    // Switched on without a saved layout, Name is fitted to the names the refresh lists, with their check boxes, and
    // to those of every later listing until the user sizes it; switched off, it follows nothing.
    FFitNames = fitNames;
    // The refresh runs first, so the fitting measures the rows it has just listed. When FFitNames
    // is false, FitNames returns at once.
    actViewRefresh->trigger();
    FitNames(true);
}

void TFormMain::FitNames(bool AToRoom) {
    if (!FFitNames) return;
    // While the flag is set, the column-0 resize that the fitting causes does not count as the
    // user's and leaves FFitNames on.
    FFittingNames = true;
    FitNameColumn(*tvRecords, AToRoom);
    FFittingNames = false;
}

void TFormMain::tvRecordsHeaderClick(const TVTHeaderHitInfo& AHitInfo) {
    // Only the left button on a real column sorts.
    if (AHitInfo.Button != Qt::LeftButton || AHitInfo.Column < 0) return;
    TVTHeader& header = tvRecords->Header();
    // Clicking the sorted column again reverses its direction. Any other column becomes the sort
    // column, ascending.
    if (header.SortColumn() == AHitInfo.Column) {
        header.SetSortDirection(header.SortDirection() == sdAscending ? sdDescending : sdAscending);
    } else {
        header.SetSortColumn(AHitInfo.Column);
        header.SetSortDirection(sdAscending);
    }
    tvRecords->SortTree();
}

void TFormMain::tvRecordsHeaderDblClick() {
    tvRecords->doItemsLayout();
}

void TFormMain::tvRecordsColumnResize(int AColumn) {
    // A width the user gives Name stays over every later listing.
    if (AColumn == 0 && !FFittingNames) FFitNames = false;
    tvRecords->viewport()->update();
}

void TFormMain::popHeaderPopup(QMenu& AMenu) {
    // Entries carrying the data 0 are disabled. QVariant's toInt also gives 0 for an entry with no
    // data.
    for (QAction* a : AMenu.actions())
        if (a->data().toInt() == 0) a->setEnabled(false);
}

void TFormMain::popHeaderColumnChange() {
    TVTHeader& header = tvRecords->Header();
    // With Name alone, fitting stops and the header stretches Name over the whole list.
    if (header.VisibleCount() < 2) {
        FFitNames = false;
        header.SetAutoSizeIndex(0);
        header.SetAutoResize(true);
    } else {
        // Name stretched by the header (alone from this menu) follows the names again; while it follows them, as
        // from the View menu, it is fitted again so that the date starts in view. A width the user gave it stays.
        const bool stretched = header.AutoResize();
        header.SetAutoResize(false);
        // With no auto-sized column, each column keeps the width it is given.
        header.SetAutoSizeIndex(NoColumn);
        if (stretched) FFitNames = true;
        FitNames(true);
    }
}

void TFormMain::mnViewDetailsClick() {
    const bool details = actViewDetails->isChecked();
    const TVTHeader& header = tvRecords->Header();
    // The Name entry is always checked and can never be changed.
    mnViewDetailsColName->setEnabled(false);
    mnViewDetailsColName->setChecked(true);
    const std::pair<QAction*, int> entries[] = {
        {mnViewDetailsColCreated, 1}, {mnViewDetailsColEdited, 2}, {mnViewDetailsColExpires, 3}};
    // Columns 1, 2 and 3 are the Created, Edited and Expires entries. They can be changed only in
    // the details view, and each shows whether its column is visible.
    for (const auto& [entry, column] : entries) {
        entry->setEnabled(details);
        entry->setChecked(header.ColumnVisible(column));
    }
}

void TFormMain::mnViewDetailsColCreatedClick() {
    // Showing or hiding a date column changes Name's bound, so Name is fitted again.
    tvRecords->Header().SetColumnVisible(1, mnViewDetailsColCreated->isChecked());
    FitNames(true);
}

void TFormMain::mnViewDetailsColEditedClick() {
    tvRecords->Header().SetColumnVisible(2, mnViewDetailsColEdited->isChecked());
    FitNames(true);
}

void TFormMain::mnViewDetailsColExpiresClick() {
    tvRecords->Header().SetColumnVisible(3, mnViewDetailsColExpires->isChecked());
    FitNames(true);
}

void TFormMain::tvRecordsChecked(PVirtualNode ANode) {
    // FSyncingChecks is set while tvRecordsChange writes the boxes, so those writes do not select
    // or deselect nodes again here.
    if (FSyncingChecks || ANode == nullptr) return;
    if (tvRecords->CheckState(ANode) == csCheckedNormal) {
        const bool none = tvRecords->SelectedCount() == 0;
        tvRecords->SetSelected(ANode, true);
        // Focus moves to the node only when it is the first one selected, so an existing focus is
        // kept.
        if (none) tvRecords->SetFocusedNode(ANode);
    } else {
        tvRecords->SetSelected(ANode, false);
    }
}

void TFormMain::tvRecordsChange(PVirtualNode ANode) {
    Q_UNUSED(ANode);
    // Check boxes follow the selection only in the details view.
    if (!actViewDetails->isChecked() || FSyncingChecks) return;
    // Each box shows whether its record is selected.
    FSyncingChecks = true;
    bool changed = false;
    // Only top-level nodes are walked, from GetFirst through GetNextSibling, and nodes with no
    // check box are skipped.
    for (PVirtualNode n = tvRecords->GetFirst(); n; n = tvRecords->GetNextSibling(n)) {
        if (tvRecords->CheckType(n) == ctNone) continue;
        const TCheckState state = tvRecords->Selected(n) ? csCheckedNormal : csUncheckedNormal;
        if (tvRecords->CheckState(n) != state) {
            tvRecords->SetCheckState(n, state);
            changed = true;
        }
    }
    FSyncingChecks = false;
    // The viewport is repainted once, and only when a box actually changed.
    if (changed) tvRecords->viewport()->update();
}
