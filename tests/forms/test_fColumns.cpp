// The columns list: its lines against a tree header with an owner-drawn column, moving, showing and hiding the
// right column, Restore by tag, and the item mode's own copy of the caller's items.
#include "dialogs/fColumns.h"

#include "app/uUtils.Vcl.h"
#include "core/uTypes.h"
#include "platform/VirtualTree.h"
#include "tests/forms/FormTest.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Each line as "caption" with "+" when checked.
QStringList Lines(const TFormColumns& AForm) {
    // Builds one string per row in list order, so a comparison checks order and check state at
    // once. For example, the hidden Url column gives plain "Url".
    QStringList lines;
    for (int row = 0; row < AForm.lbColumns->count(); ++row) {
        const QListWidgetItem* item = AForm.lbColumns->item(row);
        lines << item->text() + (item->checkState() == Qt::Checked ? QStringLiteral("+") : QString());
    }
    return lines;
}

// The header's columns in display order, "-" for hidden ones.
QStringList Shown(const TVTHeader& AHeader) {
    // Walks positions 0 to Count-1 and for each finds the column whose Position equals it. The
    // result is in display order rather than index order, with hidden columns prefixed by "-".
    QStringList columns;
    for (int position = 0; position < AHeader.Count(); ++position)
        for (int column = 0; column < AHeader.Count(); ++column)
            if (AHeader.Position(column) == position)
                columns << (AHeader.ColumnVisible(column) ? QString() : QStringLiteral("-")) + AHeader.Text(column);
    return columns;
}

// Encodes which of the five buttons are enabled as letters in a fixed order U, S, H, D, X. For
// example, "UHD" means Up, Hide and Down are on while Show and Delete are off.
QString Buttons(const TFormColumns& AForm) {
    QString result;
    for (const auto& [button, letter] : {std::pair{AForm.btnUp, 'U'}, std::pair{AForm.btnShow, 'S'},
                                         std::pair{AForm.btnHide, 'H'}, std::pair{AForm.btnDown, 'D'},
                                         std::pair{AForm.btnDelete, 'X'}})
        if (button->isEnabled()) result += QLatin1Char(letter);
    return result;
}

// Selects a row as a click would; the tests read the button state and caption box right after
// this.
void Select(TFormColumns& AForm, int ARow) {
    AForm.lbColumns->setCurrentRow(ARow);
}

} // namespace

// init builds a fresh tree for every slot and cleanup drops it, so moves and visibility changes
// made by one test never reach the next.
class TestFormColumns : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void columnModeSkipsOwnerDrawn();
    void upAndDownMoveTheColumn();
    void showAndHideTheLinesOwnColumn();
    void checkMarkFollowsColumn();
    void restoreByTag();
    void itemModeKeepsItsOwnCopy();
    void longCaptionShowsItsStart();
    void captionsAndStartState();
    void growsWhileTheListScrolls();

private:
    void MakeTree();
    // Supplies the path used for PrgInstPath; cleanup resets it last, after the tree.
    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TVirtualStringTree> FTree;
};

void TestFormColumns::init() {
    // The globals point at an empty install folder with English as the language before the tree or
    // any dialog is created.
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    PrgInstPath = FDir->path() + QStringLiteral("/inst/");
    PrgLanguage = QStringLiteral("English");
    MakeTree();
}

void TestFormColumns::cleanup() {
    // The tree goes first, then the global path, then the directory it pointed into.
    FTree.reset();
    PrgInstPath.clear();
    FDir.reset();
}

// Name | Star (owner-drawn) | Login | Url (hidden); tags 1, 1, 0, 1.
void TestFormColumns::MakeTree() {
    // Column indexes are 0 Name, 1 Star (width 20), 2 Login, 3 Url. Star is owner-drawn, and
    // columnModeSkipsOwnerDrawn expects it to be left out of the list. Url starts hidden so the
    // Show button has work to do.
    FTree = std::make_unique<TVirtualStringTree>();
    TVTHeader& header = FTree->Header();
    header.AddColumn(QStringLiteral("Name"));
    header.AddColumn(QStringLiteral("Star"), 20);
    header.AddColumn(QStringLiteral("Login"));
    header.AddColumn(QStringLiteral("Url"));
    header.SetStyle(1, vsOwnerDraw);
    header.SetColumnVisible(3, false);
    header.SetTag(0, 1);
    header.SetTag(1, 1);
    header.SetTag(3, 1);
}

void TestFormColumns::columnModeSkipsOwnerDrawn() {
    TFormColumns form(nullptr, &FTree->Header());
    QCOMPARE(form.Type(), itColumns);
    // Star is skipped, so the list has three lines and row 2 stands for header column 3, not 2.
    QCOMPARE(Lines(form), QStringList({"Name+", "Login+", "Url"}));
    // Display order, not index order.
    FTree->Header().SetPosition(3, 0);
    // Moving Url to position 0 pushes the others right, and a new dialog lists Url first.
    TFormColumns moved(nullptr, &FTree->Header());
    QCOMPARE(Lines(moved), QStringList({"Url", "Name+", "Login+"}));
}

void TestFormColumns::upAndDownMoveTheColumn() {
    TFormColumns form(nullptr, &FTree->Header());
    Select(form, 1); // Login
    // Login is on row 1 of 3, so both Up and Down are on; Show is off because Login is already
    // visible.
    QCOMPARE(Buttons(form), QStringLiteral("UHD"));
    QTest::mouseClick(form.btnUp, Qt::LeftButton);
    QCOMPARE(Lines(form), QStringList({"Login+", "Name+", "Url"}));
    // The selection follows the moved line to row 0, where Up turns off.
    QCOMPARE(form.lbColumns->currentRow(), 0);
    QCOMPARE(Buttons(form), QStringLiteral("HD"));
    QCOMPARE(Shown(FTree->Header()), QStringList({"Name", "Login", "Star", "-Url"}));
    Select(form, 1); // Name
    // Down on Name, now row 1, moves it past Url to the last row.
    QTest::mouseClick(form.btnDown, Qt::LeftButton);
    QCOMPARE(Lines(form), QStringList({"Login+", "Url", "Name+"}));
    QCOMPARE(form.lbColumns->currentRow(), 2);
    // On the last row Down is off; Up and Hide remain.
    QCOMPARE(Buttons(form), QStringLiteral("UH"));
    QCOMPARE(Shown(FTree->Header()), QStringList({"Login", "Name", "Star", "-Url"}));
}

void TestFormColumns::showAndHideTheLinesOwnColumn() {
    TFormColumns form(nullptr, &FTree->Header());
    Select(form, 2); // Url: line 2, column 3 (column 2 is Login)
    // Url is hidden, so Show is on and Hide off, and Down is off on the last row.
    QCOMPARE(Buttons(form), QStringLiteral("US"));
    QTest::mouseClick(form.btnShow, Qt::LeftButton);
    QVERIFY(FTree->Header().ColumnVisible(3));
    // Column 2 staying visible shows that Show acted on the line's column, not on the column whose
    // index equals the row.
    QVERIFY(FTree->Header().ColumnVisible(2));
    QCOMPARE(Lines(form), QStringList({"Name+", "Login+", "Url+"}));
    QCOMPARE(Buttons(form), QStringLiteral("UH"));
    // After a move the line's column is still its own.
    Select(form, 0);
    QTest::mouseClick(form.btnDown, Qt::LeftButton); // Login, Name, Url
    Select(form, 0);                                   // Login: line 0, column 2
    // Row 0 now holds Login, which was Name's row before the move, and Hide must act on Login's
    // column 2.
    QTest::mouseClick(form.btnHide, Qt::LeftButton);
    QVERIFY(!FTree->Header().ColumnVisible(2));
    // Name, the former row 0, keeps its column visible.
    QVERIFY(FTree->Header().ColumnVisible(0));
    QCOMPARE(Lines(form), QStringList({"Login", "Name+", "Url+"}));
}

void TestFormColumns::checkMarkFollowsColumn() {
    TFormColumns form(nullptr, &FTree->Header());
    Select(form, 1);
    form.lbColumns->item(1)->setCheckState(Qt::Unchecked); // as a click on the box does
    // Unchecking the box hides Login's column without the Hide button.
    QVERIFY(!FTree->Header().ColumnVisible(2));
    // Login is now hidden, so Show replaces Hide; row 1 is in the middle, so Up and Down both stay
    // on.
    QCOMPARE(Buttons(form), QStringLiteral("USD"));
    form.lbColumns->item(2)->setCheckState(Qt::Checked);
    // Checking row 2 shows column 3, again by the line's own column.
    QVERIFY(FTree->Header().ColumnVisible(3));
}

void TestFormColumns::restoreByTag() {
    TVTHeader& header = FTree->Header();
    // Login moved first and Name hidden gives Restore both an order and a visibility to undo.
    header.SetPosition(2, 0);
    header.SetColumnVisible(0, false);
    TFormColumns form(nullptr, &header);
    QTest::mouseClick(form.btnRestore, Qt::LeftButton);
    // Index order; visible exactly with tag 1, and never the owner-drawn column.
    QCOMPARE(Shown(header), QStringList({"Name", "-Star", "-Login", "Url"}));
    // The list is rebuilt from the restored header, and Login stays unchecked because its tag is
    // 0.
    QCOMPARE(Lines(form), QStringList({"Name+", "Login", "Url+"}));
}

void TestFormColumns::itemModeKeepsItsOwnCopy() {
    const QList<TColItem> original{{QStringLiteral("Mail"), true},
                                   {QStringLiteral("Bank"), false},
                                   {QStringLiteral("Work"), true}};
    // The dialog is given this copy; comparing it with original later checks that nothing is
    // written back into it.
    QList<TColItem> items = original;
    {
        // The constructor that takes a list instead of a header selects item mode.
        TFormColumns form(nullptr, items);
        QCOMPARE(form.Type(), itList);
        QCOMPARE(Lines(form), QStringList({"Mail+", "Bank", "Work+"}));
        Select(form, 1);
        // Item mode offers Delete (X); Bank is unchecked, so Show is on instead of Hide.
        QCOMPARE(Buttons(form), QStringLiteral("USDX"));
        QCOMPARE(form.edtCaption->text(), QStringLiteral("Bank"));
        form.edtCaption->setText(QStringLiteral("Savings"));
        QTest::mouseClick(form.btnShow, Qt::LeftButton);
        // The caption box's text and Show's check mark both land on row 1.
        QCOMPARE(Lines(form), QStringList({"Mail+", "Savings+", "Work+"}));
        Select(form, 0);
        QTest::mouseClick(form.btnDelete, Qt::LeftButton);
        QCOMPARE(Lines(form), QStringList({"Savings+", "Work+"}));
        // Items() returns the dialog's working list, already without the deleted Mail.
        QCOMPARE(form.Items(),
                 QList<TColItem>({{QStringLiteral("Savings"), true}, {QStringLiteral("Work"), true}}));
        QCOMPARE(items, original);
        // Restore goes back to the items as given at construction, undoing both the rename and the
        // delete.
        QTest::mouseClick(form.btnRestore, Qt::LeftButton);
        QCOMPARE(Lines(form), QStringList({"Mail+", "Bank", "Work+"}));
        Select(form, 2);
        // One more unsaved delete before the dialog is destroyed, so the final check covers
        // closing with pending edits.
        QTest::mouseClick(form.btnDelete, Qt::LeftButton);
    }
    // Neither the edits nor the dialog's end touch the caller's list.
    QCOMPARE(items, original);
}

void TestFormColumns::longCaptionShowsItsStart() {
    // A bookmark's name is read from its start, as the record's own.
    const QString name = QStringLiteral("Web / Shopping / Online store of the household, the account for orders");
    // The list is a temporary, so the dialog can only work from its own copy of the items.
    TFormColumns form(nullptr, QList<TColItem>{{QStringLiteral("Mail"), true}, {name, true}});
    form.show();
    // Showing and exposing the form gives the caption box a real width for the check below.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Select(form, 1);
    QCOMPARE(form.edtCaption->text(), name);
    // Ensures the name really is wider than the box; otherwise a cursor at 0 would prove nothing.
    QVERIFY(form.edtCaption->fontMetrics().horizontalAdvance(name) > form.edtCaption->contentsRect().width());
    // A cursor at 0 keeps the start of the text in view instead of the end.
    QCOMPARE(form.edtCaption->cursorPosition(), 0);
}

void TestFormColumns::captionsAndStartState() {
    TFormColumns columns(nullptr, &FTree->Header());
    QCOMPARE(columns.windowTitle(), QStringLiteral("Columns"));
    QVERIFY(columns.btnDelete->isHidden());
    QVERIFY(columns.pnlCaption->isHidden());
    // Column mode starts with no row selected, so no button is enabled.
    QCOMPARE(Buttons(columns), QString());
    QVERIFY(!columns.edtCaption->isEnabled());
    QVERIFY(columns.btnOk->isDefault());
    QCOMPARE(columns.lblCaption->text(), QStringLiteral("Caption:"));
    TFormColumns items(nullptr, QList<TColItem>{{QStringLiteral("A"), true}});
    QCOMPARE(items.windowTitle(), QStringLiteral("Bookmarks"));
    // Item mode shows Delete and the caption panel that column mode hides.
    QVERIFY(!items.btnDelete->isHidden());
    QVERIFY(!items.pnlCaption->isHidden());
    // The caption box does not edit header columns.
    TFormColumns again(nullptr, &FTree->Header());
    Select(again, 0);
    again.edtCaption->setText(QStringLiteral("Other"));
    // Text typed into the caption box in column mode leaves the line as "Name".
    QCOMPARE(Lines(again).first(), QStringLiteral("Name+"));
    QTest::mouseClick(again.btnOk, Qt::LeftButton);
    // Ok still accepts the dialog after the ignored caption edit.
    QCOMPARE(again.result(), int(QDialog::Accepted));
}

void TestFormColumns::growsWhileTheListScrolls() {
    TFormColumns few(nullptr, QList<TColItem>{{QStringLiteral("A"), true}});
    // A one-item dialog's height is the baseline for growth.
    const int plain = few.height();
    QList<TColItem> many;
    for (int i = 0; i < 30; ++i)
        many.append({QStringLiteral("Item %1").arg(i), i % 2 == 0});
    TFormColumns grown(nullptr, many);
    // Thirty lines make the dialog taller rather than leaving it at the baseline.
    QVERIFY(grown.height() > plain);
    few.show();
    grown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grown));
    QVERIFY(!few.lbColumns->verticalScrollBar()->isVisible());
    // Neither list needs a scroll bar, because the dialog grew to fit its lines.
    QVERIFY(!grown.lbColumns->verticalScrollBar()->isVisible());
    // A list too long for the screen stops at the screen's height.
    QList<TColItem> endless;
    for (int i = 0; i < 2000; ++i)
        endless.append({QStringLiteral("Item %1").arg(i), true});
    TFormColumns bounded(nullptr, endless);
    // With 2000 lines the height is capped at the primary screen's available height.
    QVERIFY(bounded.height() <= QGuiApplication::primaryScreen()->availableGeometry().height());
}

KVN_FORM_TEST(TestFormColumns)
#include "test_fColumns.moc"
