/*
 * Tests TVirtualStringTree, a node tree that is also a Qt tree view with its own item model. TTree
 * keeps a TItem per node, shows its Name, and has a QAbstractItemModelTester check every model
 * change. Each slot builds its own tree and sets event handlers such as OnExpanding or OnChange as
 * lambdas that record into local lists. It then compares the node API, the model's rows and the
 * view's state. The helpers time bulk and live insertion in thread CPU time so one test can
 * compare 2,000 and 20,000 nodes.
 */
#include "platform/VirtualTree.h"

#include "tests/forms/FormTest.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>

#include <ctime>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// The tests' node record. Key gives the order in OnCompare handlers and the column-1 text in
// headerClickSorts.
struct TItem {
    QString Name;
    int Key = 0;
    std::shared_ptr<int> Token; // shared with the test: its use count shows whether the record still lives
};

// Test tree whose text for every column is the node's TItem name; a test may replace OnGetText.
class TTree : public TVirtualStringTree {
public:
    TTree() {
        OnGetText = [this](PVirtualNode ANode, int, TVSTTextType) { return Name(ANode); };
        // Every change of the model is checked against what the view expects.
        Tester =
            std::make_unique<QAbstractItemModelTester>(Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    // Stores a TItem without a token and returns the node, so subtrees can be built from it.
    PVirtualNode Add(PVirtualNode AParent, const QString& AName, int AKey = 0) {
        return AddChild(AParent, TItem{AName, AKey, nullptr});
    }
    // Empty for a node that holds no TItem, such as one holding another type.
    QString Name(PVirtualNode ANode) {
        TItem* item = GetNodeData<TItem>(ANode);
        return item ? item->Name : QString();
    }
    // Dereferences without a check, so only for nodes known to hold a TItem.
    int Key(PVirtualNode ANode) { return GetNodeData<TItem>(ANode)->Key; }
    // Names of all children of a node, hidden ones included.
    QStringList Children(PVirtualNode AParent) {
        QStringList names;
        for (PVirtualNode node = GetFirstChild(AParent); node; node = GetNextSibling(node))
            names << Name(node);
        return names;
    }
    // What the view shows under a row.
    QStringList Rows(const QModelIndex& AParent = QModelIndex()) {
        QStringList names;
        for (int row = 0; row < Model()->rowCount(AParent); ++row)
            names << Model()->index(row, 0, AParent).data().toString();
        return names;
    }
    QModelIndex IndexOfNode(PVirtualNode ANode) { return Model()->IndexOf(ANode); }
    // Finds a node by name in tree order.
    PVirtualNode Find(const QString& AName) {
        for (PVirtualNode node = GetFirst(); node; node = GetNext(node))
            if (Name(node) == AName) return node;
        return nullptr;
    }

    // Reset by tests that measure time or destroy the tree with an update still open.
    std::unique_ptr<QAbstractItemModelTester> Tester;
};

// A transparent 16x16 icon with only ARect filled, so a test can read back where an image or
// overlay landed.
QIcon SolidIcon(const QColor& AColor, const QRect& ARect = QRect(0, 0, 16, 16)) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.fillRect(ARect, AColor);
    painter.end();
    return QIcon(pixmap);
}

// CPU time of this thread: the measure stays meaningful on a machine busy with other work.
qint64 ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // Seconds and nanoseconds become one nanosecond count: 1 s and 250 ns give 1000000250.
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The time of filling one parent with ACount children and then deleting every other one, each in one bulk update.
qint64 BulkPassTime(int ACount) {
    TVirtualStringTree tree;
    tree.resize(300, 400);
    // The parent is added before the clock starts, so only the bulk work is timed.
    PVirtualNode parent = tree.AddChild(nullptr, TItem{QStringLiteral("parent"), 0, nullptr});
    const qint64 start = ThreadCpuNs();
    tree.BeginUpdate();
    for (int i = 0; i < ACount; ++i) {
        PVirtualNode node = tree.AddChild(parent, TItem{QString::number(i), i, nullptr});
        // Every third child is hidden, so the bulk path also handles hidden nodes.
        if (i % 3 == 0) tree.SetVisible(node, false);
    }
    tree.SetExpanded(parent, true);
    tree.EndUpdate();
    tree.BeginUpdate();
    // next is taken before the delete so the walk goes on from a live node; odd keys go, leaving
    // ACount - ACount / 2 children.
    for (PVirtualNode node = tree.GetFirstChild(parent); node;) {
        PVirtualNode next = tree.GetNextSibling(node);
        if (tree.GetNodeData<TItem>(node)->Key % 2) tree.DeleteNode(node);
        node = next;
    }
    tree.EndUpdate();
    // Sorted after the update ends but still inside the timed span.
    tree.Sort(parent, 0, sdDescending);
    const qint64 elapsed = ThreadCpuNs() - start;
    // A wrong child count makes the pass return -1, and BestOf turns that into a failed measure;
    // with 2000 children, 1000 must remain.
    if (tree.ChildCount(parent) != ACount - ACount / 2) return -1;
    return elapsed;
}

// Appending rows one by one without a bulk update, to an open parent of a shown tree, then laying them out.
qint64 LiveAppendTime(int ACount) {
    TVirtualStringTree tree;
    tree.resize(300, 400);
    tree.show();
    PVirtualNode parent = tree.AddChild(nullptr, TItem{QStringLiteral("parent"), 0, nullptr});
    // The parent is opened before timing starts, so each AddChild lands in an expanded row of a
    // shown view.
    tree.SetHasChildren(parent, true);
    tree.SetExpanded(parent, true);
    QCoreApplication::processEvents();
    const qint64 start = ThreadCpuNs();
    for (int i = 0; i < ACount; ++i)
        tree.AddChild(parent, TItem{QString::number(i), i, nullptr});
    // Inside the timed span, so the view's layout of the new rows is measured too.
    QCoreApplication::processEvents();
    const qint64 elapsed = ThreadCpuNs() - start;
    if (tree.Model()->rowCount(tree.Model()->IndexOf(parent)) != ACount) return -1;
    return elapsed;
}

// The smallest of ARuns timings, or -1 as soon as any pass fails its count check.
qint64 BestOf(int ARuns, int ACount, qint64 (*APass)(int) = BulkPassTime) {
    qint64 best = -1;
    for (int i = 0; i < ARuns; ++i) {
        const qint64 t = APass(ACount);
        if (t < 0) return -1;
        if (best < 0 || t < best) best = t;
    }
    return best;
}

} // namespace

// One Qt Test slot per behaviour; each slot builds a fresh tree, so no state carries over between
// slots.
class TestVirtualTree : public QObject {
    Q_OBJECT

private slots:
    void navigationAndRows();
    void ownerDrawnColumnsAndTags();
    void insertModes();
    void nodeDataIsTyped();
    void freeNodeRunsOncePerNode();
    void destructionFreesEveryNode();
    void hiddenNodes();
    void hasChildrenShowsExpander();
    void lazyLoadAndVeto();
    void expandingFromTheView();
    void reentrantExpanding();
    void collapseDropsChildren();
    void checkStates();
    void checkBoxClickKeepsSelection();
    void sortWithCompare();
    void sortNoColumnAndInvalid();
    void headerClickSorts();
    void focusEvents();
    void clickEventsComeAfterTheChange();
    void multiSelection();
    void deletingSelectedAndFocused();
    void incrementalSearch();
    void incrementalSearchHandler();
    void bulkUpdateOf20000();
    void bulkUpdateIsLinear();
    void bulkUpdateKeepsViewState();
    void headerColumns();
    void headerPopupMenu();
    void paintAndImages();
    void keyEvents();
    void enterFollowsMouseDown();
};

// Builds a with children a1 and a2 (a2 holding a21), and b. It checks depth-first order both ways,
// parents, levels and counts, then the model's rows.
void TestVirtualTree::navigationAndRows() {
    TTree tree;
    PVirtualNode a = tree.Add(nullptr, "a");
    PVirtualNode a1 = tree.Add(a, "a1");
    PVirtualNode a2 = tree.Add(a, "a2");
    PVirtualNode a21 = tree.Add(a2, "a21");
    PVirtualNode b = tree.Add(nullptr, "b");

    // TotalCount counts every node under the invisible root, here 5; RootNodeCount counts only a
    // and b.
    QCOMPARE(tree.TotalCount(), 5);
    QCOMPARE(tree.RootNodeCount(), 2);
    QStringList order;
    for (PVirtualNode node = tree.GetFirst(); node; node = tree.GetNext(node))
        order << tree.Name(node);
    QCOMPARE(order, QStringList({"a", "a1", "a2", "a21", "b"}));
    QStringList back;
    for (PVirtualNode node = tree.GetLast(); node; node = tree.GetPrevious(node))
        back << tree.Name(node);
    QCOMPARE(back, QStringList({"b", "a21", "a2", "a1", "a"}));

    QCOMPARE(tree.GetParent(a21), a2);
    QCOMPARE(tree.GetParent(a), nullptr);
    QCOMPARE(tree.GetNodeLevel(a), 0);
    QCOMPARE(tree.GetNodeLevel(a21), 2);
    QCOMPARE(tree.ChildCount(a), 2);
    // A null parent stands for the root.
    QCOMPARE(tree.ChildCount(nullptr), 2);
    QCOMPARE(tree.Index(a2), 1);
    QVERIFY(tree.HasChildren(a));
    QVERIFY(!tree.HasChildren(b));

    // The model's rows are the nodes, and a node's index leads back to it.
    QCOMPARE(tree.Rows(), QStringList({"a", "b"}));
    QCOMPARE(tree.Rows(tree.IndexOfNode(a)), QStringList({"a1", "a2"}));
    QCOMPARE(tree.Model()->NodeOf(tree.IndexOfNode(a21)), a21);
    QCOMPARE(tree.Model()->parent(tree.IndexOfNode(a21)), tree.IndexOfNode(a2));

    // Deleting renumbers the siblings that follow.
    tree.DeleteNode(a1);
    QCOMPARE(tree.Index(a2), 0);
    QCOMPARE(tree.IndexOfNode(a2).row(), 0);
    QCOMPARE(tree.TotalCount(), 4);
}

// Inserting before or after m adds siblings, and the child modes add children of m. The roots end
// as before, m, after, and m's children as first, last.
void TestVirtualTree::insertModes() {
    TTree tree;
    PVirtualNode m = tree.Add(nullptr, "m");
    tree.InsertNode(m, amInsertBefore, TItem{"before", 0, nullptr});
    tree.InsertNode(m, amInsertAfter, TItem{"after", 0, nullptr});
    tree.InsertNode(m, amAddChildLast, TItem{"last", 0, nullptr});
    tree.InsertNode(m, amAddChildFirst, TItem{"first", 0, nullptr});
    QCOMPARE(tree.Children(nullptr), QStringList({"before", "m", "after"}));
    QCOMPARE(tree.Children(m), QStringList({"first", "last"}));
    QCOMPARE(tree.Rows(), QStringList({"before", "m", "after"}));
    QCOMPARE(tree.Index(tree.Find("after")), 2);
    // Inserting beside the root is refused and returns null.
    QCOMPARE(tree.InsertNode(nullptr, amInsertBefore), nullptr);

    // A new node is set up before the view sees it.
    QStringList inits;
    // OnInitNode can already read the node's record, since Name finds "x".
    tree.OnInitNode = [&](PVirtualNode ANode) { inits << tree.Name(ANode); };
    tree.Add(m, "x");
    QCOMPARE(inits, QStringList({"x"}));

    // Growing the root count from 3 to 5 adds two nodes; shrinking to 1 keeps only the first,
    // before.
    tree.SetRootNodeCount(5);
    QCOMPARE(tree.RootNodeCount(), 5);
    tree.SetRootNodeCount(1);
    QCOMPARE(tree.Children(nullptr), QStringList({"before"}));
}

// GetNodeData returns the record only when the stored type is the one asked for; a null node, the
// root or another type gives null.
void TestVirtualTree::nodeDataIsTyped() {
    struct TOther {
        int X = 7;
    };
    TTree tree;
    // AddChild without a record still gives a TItem the test can read and change in place.
    PVirtualNode plain = tree.AddChild(nullptr);
    TItem* made = tree.GetNodeData<TItem>(plain);
    QVERIFY(made);
    QVERIFY(made->Name.isEmpty());
    made->Name = "changed";
    QCOMPARE(tree.GetNodeData<TItem>(plain), made);
    QCOMPARE(tree.GetNodeData<TOther>(plain), nullptr);
    QCOMPARE(tree.GetNodeData<TItem>(nullptr), nullptr);
    QCOMPARE(tree.GetNodeData<TItem>(tree.RootNode()), nullptr);

    PVirtualNode other = tree.AddChild(nullptr, TOther{});
    QCOMPARE(tree.GetNodeData<TOther>(other)->X, 7);
    // SetNodeData replaces both the record and its type: the node turns from TOther into TItem.
    tree.SetNodeData(other, TItem{"now an item", 1, nullptr});
    QCOMPARE(tree.Name(other), QStringLiteral("now an item"));
    QCOMPARE(tree.GetNodeData<TOther>(other), nullptr);
}

// Every record holds a copy of token, so use_count is one more than the number of live records.
void TestVirtualTree::freeNodeRunsOncePerNode() {
    QStringList freed; // outlives the tree, whose end runs the event too
    TTree tree;
    tree.OnFreeNode = [&](PVirtualNode ANode) {
        // The record is still there, and the parent still whole.
        freed << tree.Name(ANode) + "/" + QString::number(tree.ChildCount(tree.GetParent(ANode)));
    };
    auto token = std::make_shared<int>(0);
    PVirtualNode a = tree.AddChild(nullptr, TItem{"a", 0, token});
    tree.AddChild(a, TItem{"a1", 0, token});
    PVirtualNode a2 = tree.AddChild(a, TItem{"a2", 0, token});
    tree.AddChild(a2, TItem{"a21", 0, token});
    PVirtualNode b = tree.AddChild(nullptr, TItem{"b", 0, token});
    tree.AddChild(b, TItem{"b1", 0, token});
    tree.AddChild(b, TItem{"b2", 0, token});
    tree.AddChild(nullptr, TItem{"c", 0, token});
    // Eight nodes plus the test's own copy: 9.
    QCOMPARE(token.use_count(), 9);

    // Children before their parent, each once; the node is already out of its parent.
    tree.DeleteNode(a2);
    QCOMPARE(freed, QStringList({"a21/1", "a2/1"}));
    // a2 and a21 are gone: 9 - 2 = 7.
    QCOMPARE(token.use_count(), 7);

    freed.clear();
    // Frees b1 and b2, leaving 5.
    tree.DeleteChildren(b);
    QCOMPARE(freed.size(), 2);
    QCOMPARE(tree.ChildCount(b), 0);
    QVERIFY(tree.HasChildren(b)); // kept unless asked
    // With true, the has-children state goes too; a1 is freed, leaving a, b, c and the test's
    // copy: 4.
    tree.DeleteChildren(a, true);
    QVERIFY(!tree.HasChildren(a));
    QCOMPARE(token.use_count(), 4);

    // Inside a bulk update the events run at once too, and nothing runs twice at its end.
    freed.clear();
    tree.BeginUpdate();
    tree.Clear();
    QCOMPARE(freed.size(), 3);
    tree.EndUpdate();
    QCOMPARE(freed.size(), 3);
    // Only the test's own copy is left.
    QCOMPARE(token.use_count(), 1);
    QCOMPARE(tree.TotalCount(), 0);
    QCOMPARE(tree.Model()->rowCount(), 0);

    // Deleting the last child with DeleteNode drops the parent's expander.
    PVirtualNode p = tree.Add(nullptr, "p");
    PVirtualNode only = tree.Add(p, "only");
    tree.DeleteNode(only);
    QVERIFY(!tree.HasChildren(p));
    // Null and the root are ignored, so p survives and TotalCount stays 1.
    tree.DeleteNode(nullptr);
    tree.DeleteNode(tree.RootNode());
    QCOMPARE(tree.TotalCount(), 1);
}

// Destroying the tree runs OnFreeNode for each of the three nodes and releases their records,
// though BeginUpdate is never ended.
void TestVirtualTree::destructionFreesEveryNode() {
    auto token = std::make_shared<int>(0);
    int freed = 0;
    {
        auto tree = std::make_unique<TTree>();
        tree->OnFreeNode = [&](PVirtualNode) { ++freed; };
        PVirtualNode a = tree->AddChild(nullptr, TItem{"a", 0, token});
        tree->AddChild(a, TItem{"a1", 0, token});
        tree->AddChild(nullptr, TItem{"b", 0, token});
        tree->BeginUpdate(); // an update left open does not stop the end
        tree->Tester.reset();
    }
    QCOMPARE(freed, 3);
    QCOMPARE(token.use_count(), 1);
}

// A hidden node keeps its place and subtree among its siblings but has no model row. Hiding it
// moves the rows after it up and drops its focus and selection.
void TestVirtualTree::hiddenNodes() {
    TTree tree;
    PVirtualNode a = tree.Add(nullptr, "a");
    PVirtualNode b = tree.Add(nullptr, "b");
    PVirtualNode c = tree.Add(nullptr, "c");
    PVirtualNode b1 = tree.Add(b, "b1");
    tree.SetExpanded(b, true);

    tree.SetVisible(b, false);
    QVERIFY(!tree.IsVisible(b));
    QCOMPARE(tree.Rows(), QStringList({"a", "c"}));
    QCOMPARE(tree.IndexOfNode(c).row(), 1);
    // b1 has no index while its parent is hidden, even though b is expanded.
    QVERIFY(!tree.IndexOfNode(b1).isValid());
    QCOMPARE(tree.GetNextVisible(a), c);
    QCOMPARE(tree.Children(nullptr), QStringList({"a", "b", "c"})); // still in the tree
    // Index counts hidden siblings, so c stays at 2 while its row is 1.
    QCOMPARE(tree.Index(c), 2);

    // Shown again at its place, with its subtree as it was.
    tree.SetVisible(b, true);
    QCOMPARE(tree.Rows(), QStringList({"a", "b", "c"}));
    QVERIFY(tree.isExpanded(tree.IndexOfNode(b)));
    QCOMPARE(tree.GetNextVisible(b), b1);
    QCOMPARE(tree.GetNextVisible(b1), c);
    QCOMPARE(tree.GetPreviousVisible(c), b1);

    // Hiding the focused and selected node drops both; only the selection change is told.
    int focusEvents = 0;
    QList<PVirtualNode> changes;
    tree.OnFocusChanged = [&](PVirtualNode, int) { ++focusEvents; };
    tree.OnChange = [&](PVirtualNode ANode) { changes << ANode; };
    tree.SetFocusedNode(b1);
    tree.SetSelected(b1, true);
    focusEvents = 0;
    changes.clear();
    tree.SetVisible(b, false);
    QCOMPARE(tree.FocusedNode(), nullptr);
    QVERIFY(!tree.Selected(b1));
    QCOMPARE(tree.SelectedCount(), 0);
    QCOMPARE(focusEvents, 0);
    // One OnChange with null reports that the selection changed as a whole.
    QCOMPARE(changes, QList<PVirtualNode>({nullptr}));
    // IsFullyVisible is false for a node with a hidden ancestor.
    QVERIFY(!tree.IsFullyVisible(b1));

    // Hidden in a bulk update: the same after its end.
    tree.BeginUpdate();
    tree.SetVisible(a, false);
    tree.SetVisible(b, true);
    tree.SetVisible(c, false);
    tree.EndUpdate();
    // After EndUpdate only b is a row, and its children are rows again.
    QCOMPARE(tree.Rows(), QStringList({"b"}));
    QCOMPARE(tree.Rows(tree.IndexOfNode(b)), QStringList({"b1"}));
    QCOMPARE(tree.GetFirstVisible(), b);
}

// The model's hasChildren follows the has-children state even with zero rows, so the view can draw
// an expander before anything is loaded.
void TestVirtualTree::hasChildrenShowsExpander() {
    TTree tree;
    PVirtualNode folder = tree.Add(nullptr, "folder");
    QVERIFY(!tree.Model()->hasChildren(tree.IndexOfNode(folder)));
    tree.SetHasChildren(folder, true);
    QVERIFY(tree.Model()->hasChildren(tree.IndexOfNode(folder)));
    QCOMPARE(tree.Model()->rowCount(tree.IndexOfNode(folder)), 0);

    // Children that are all hidden show no expander (a folder of records in the folder tree).
    PVirtualNode record = tree.Add(folder, "record");
    tree.SetVisible(record, false);
    QVERIFY(!tree.Model()->hasChildren(tree.IndexOfNode(folder)));
    tree.SetVisible(record, true);
    QVERIFY(tree.Model()->hasChildren(tree.IndexOfNode(folder)));
}

// OnExpanding may add children and then allow or refuse. lazy gets x, y, z and opens, empty stays
// shut, and plain, with neither children nor the state, raises no event.
void TestVirtualTree::lazyLoadAndVeto() {
    TTree tree;
    PVirtualNode lazy = tree.Add(nullptr, "lazy");
    PVirtualNode empty = tree.Add(nullptr, "empty");
    PVirtualNode plain = tree.Add(nullptr, "plain");
    tree.SetHasChildren(lazy, true);
    tree.SetHasChildren(empty, true);
    QStringList events;
    tree.OnExpanding = [&](PVirtualNode ANode, bool& AAllowed) {
        events << "expanding " + tree.Name(ANode);
        // Loads only the first time, while lazy has no children.
        if (ANode == tree.Find("lazy") && tree.ChildCount(ANode) == 0) {
            tree.BeginUpdate();
            for (const char* name : {"x", "y", "z"})
                tree.Add(ANode, name);
            tree.EndUpdate();
        }
        AAllowed = tree.ChildCount(ANode) > 0; // refused unless children were found
    };
    tree.OnExpanded = [&](PVirtualNode ANode) { events << "expanded " + tree.Name(ANode); };

    tree.SetExpanded(lazy, true);
    QVERIFY(tree.Expanded(lazy));
    QVERIFY(tree.isExpanded(tree.IndexOfNode(lazy)));
    QCOMPARE(tree.Rows(tree.IndexOfNode(lazy)), QStringList({"x", "y", "z"}));
    tree.SetExpanded(empty, true);
    QVERIFY(!tree.Expanded(empty));
    QVERIFY(!tree.isExpanded(tree.IndexOfNode(empty)));
    // Neither children nor the has-children state: nothing to expand, no event.
    tree.SetExpanded(plain, true);
    QVERIFY(!tree.Expanded(plain));
    // OnExpanded follows only the allowed expansion; the refused one on empty leaves just its
    // expanding entry.
    QCOMPARE(events, QStringList({"expanding lazy", "expanded lazy", "expanding empty"}));

    // Expanding again runs no event; collapsing keeps the children.
    events.clear();
    tree.SetExpanded(lazy, true);
    QVERIFY(events.isEmpty());
    bool allowCollapse = false;
    // Collapsing has its own veto: while allowCollapse is false, lazy stays open.
    tree.OnCollapsing = [&](PVirtualNode, bool& AAllowed) { AAllowed = allowCollapse; };
    tree.SetExpanded(lazy, false);
    QVERIFY(tree.Expanded(lazy));
    allowCollapse = true;
    tree.SetExpanded(lazy, false);
    QVERIFY(!tree.Expanded(lazy));
    QVERIFY(!tree.isExpanded(tree.IndexOfNode(lazy)));
    QCOMPARE(tree.ChildCount(lazy), 3);

    tree.FullExpand();
    QVERIFY(tree.Expanded(lazy));
    tree.FullCollapse();
    QVERIFY(!tree.Expanded(lazy));
}

// The view's own expand() and a click on the expander run OnExpanding just as SetExpanded does,
// and a refusal leaves the view collapsed too.
void TestVirtualTree::expandingFromTheView() {
    TTree tree;
    tree.resize(300, 300);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    PVirtualNode lazy = tree.Add(nullptr, "lazy");
    PVirtualNode refused = tree.Add(nullptr, "refused");
    tree.SetHasChildren(lazy, true);
    tree.SetHasChildren(refused, true);
    int expanding = 0;
    tree.OnExpanding = [&](PVirtualNode ANode, bool& AAllowed) {
        ++expanding;
        if (ANode == tree.Find("refused")) {
            AAllowed = false;
            return;
        }
        // Loaded in a bulk update, while the view already shows the node open.
        TVTUpdateScope update(tree);
        // Deletes first, so each expansion leaves exactly one child however often it runs.
        tree.DeleteChildren(ANode);
        tree.Add(ANode, "child");
    };

    // The user's expansion (the view's own) goes through the same event.
    tree.expand(tree.IndexOfNode(lazy));
    QCOMPARE(expanding, 1);
    QVERIFY(tree.Expanded(lazy));
    QCOMPARE(tree.Rows(tree.IndexOfNode(lazy)), QStringList({"child"}));
    tree.expand(tree.IndexOfNode(refused));
    QCOMPARE(expanding, 2);
    QVERIFY(!tree.Expanded(refused));
    QVERIFY(!tree.isExpanded(tree.IndexOfNode(refused)));

    // A click on the expander.
    tree.collapse(tree.IndexOfNode(lazy));
    QVERIFY(!tree.Expanded(lazy));
    const QRect rect = tree.visualRect(tree.IndexOfNode(lazy));
    // Half an indentation left of a root row's rect hits its branch indicator.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                      QPoint(rect.left() - tree.indentation() / 2, rect.center().y()));
    QCOMPARE(expanding, 3);
    QVERIFY(tree.Expanded(lazy));
    QVERIFY(tree.isExpanded(tree.IndexOfNode(lazy)));
    QCOMPARE(tree.Rows(tree.IndexOfNode(lazy)), QStringList({"child"}));
    // The child row starts right under lazy, so the view laid out the row added during the
    // expansion.
    QCOMPARE(tree.visualRect(tree.Model()->index(0, 0, tree.IndexOfNode(lazy))).top(), rect.bottom() + 1);
}

// load expands the node it loads, and the OnExpanding that triggers calls load again. The test
// expects exactly two loads, with the root expanded in both tree and view.
void TestVirtualTree::reentrantExpanding() {
    TTree tree;
    PVirtualNode root = tree.Add(nullptr, "root");
    tree.SetHasChildren(root, true);
    int loads = 0;
    // A loader that expands the node it loads, as a folder load does for the root.
    std::function<void(PVirtualNode)> load = [&](PVirtualNode ANode) {
        ++loads;
        tree.BeginUpdate();
        if (tree.ChildCount(ANode) == 0) tree.Add(ANode, "child");
        if (!tree.Expanded(ANode)) tree.SetExpanded(ANode, true);
        tree.EndUpdate();
    };
    tree.OnExpanding = [&](PVirtualNode ANode, bool&) { load(ANode); };
    load(root);
    QVERIFY(tree.Expanded(root));
    QCOMPARE(loads, 2);
    QVERIFY(tree.isExpanded(tree.IndexOfNode(root)));
}

void TestVirtualTree::collapseDropsChildren() {
    // The copy dialog's way: collapsing deletes the level, expanding asks again.
    TTree tree;
    PVirtualNode folder = tree.Add(nullptr, "folder");
    tree.SetHasChildren(folder, true);
    int loads = 0;
    tree.OnExpanding = [&](PVirtualNode ANode, bool& AAllowed) {
        ++loads;
        // Each load adds a differently named child, so sub2 shows the second expansion loaded
        // again.
        tree.Add(ANode, "sub" + QString::number(loads));
        AAllowed = true;
    };
    tree.OnCollapsed = [&](PVirtualNode ANode) {
        tree.DeleteChildren(ANode);
        // Keeps the expander that the next expansion relies on, which the hasChildren check below
        // confirms.
        tree.SetHasChildren(ANode, true);
    };
    tree.SetExpanded(folder, true);
    QCOMPARE(tree.Children(folder), QStringList({"sub1"}));
    tree.SetExpanded(folder, false);
    QCOMPARE(tree.ChildCount(folder), 0);
    QVERIFY(tree.Model()->hasChildren(tree.IndexOfNode(folder)));
    tree.SetExpanded(folder, true);
    QCOMPARE(tree.Children(folder), QStringList({"sub2"}));
    QCOMPARE(loads, 2);
}

// Check boxes appear only after SetCheckType: before it CheckStateRole has no value; after it the
// state is Unchecked and the item is user-checkable.
void TestVirtualTree::checkStates() {
    TTree tree;
    PVirtualNode a = tree.Add(nullptr, "a");
    PVirtualNode b = tree.Add(nullptr, "b");
    QVERIFY(!tree.Model()->data(tree.IndexOfNode(a), Qt::CheckStateRole).isValid());
    tree.SetCheckType(a, ctCheckBox);
    tree.SetCheckType(b, ctCheckBox);
    QCOMPARE(tree.Model()->data(tree.IndexOfNode(a), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QVERIFY(tree.Model()->flags(tree.IndexOfNode(a)) & Qt::ItemIsUserCheckable);

    QStringList events;
    tree.OnChecking = [&](PVirtualNode ANode, TCheckState AState, bool& AAllowed) {
        events << "checking " + tree.Name(ANode);
        // Vetoes only checking b; unchecking b would still be allowed.
        AAllowed = !(ANode == tree.Find("b") && AState == csCheckedNormal);
    };
    tree.OnChecked = [&](PVirtualNode ANode) { events << "checked " + tree.Name(ANode); };
    tree.SetCheckState(a, csCheckedNormal);
    tree.SetCheckState(a, csCheckedNormal); // no change, no event
    tree.SetCheckState(b, csCheckedNormal);
    QCOMPARE(events, QStringList({"checking a", "checked a", "checking b"}));
    QCOMPARE(tree.CheckState(a), csCheckedNormal);
    // The veto leaves b unchecked, and no checked event follows.
    QCOMPARE(tree.CheckState(b), csUncheckedNormal);
    QCOMPARE(tree.Model()->data(tree.IndexOfNode(a), Qt::CheckStateRole).toInt(), int(Qt::Checked));

    // Through the model, as the view's delegate does.
    QVERIFY(tree.Model()->setData(tree.IndexOfNode(a), int(Qt::Unchecked), Qt::CheckStateRole));
    QCOMPARE(tree.CheckState(a), csUncheckedNormal);

    tree.SetCheckState(a, csCheckedNormal);
    PVirtualNode c = tree.Add(nullptr, "c");
    tree.SetCheckType(c, ctCheckBox);
    tree.SetCheckState(c, csCheckedNormal);
    // The checked walk goes in tree order, a then c, skipping the unchecked b.
    QCOMPARE(tree.GetFirstChecked(), a);
    QCOMPARE(tree.GetNextChecked(a), c);
    QCOMPARE(tree.GetNextChecked(c), nullptr);
}

// In a multi-select tree, a click on b's check box toggles it without selecting or focusing b. The
// space key toggles the focused node's box.
void TestVirtualTree::checkBoxClickKeepsSelection() {
    TTree tree;
    tree.SetMultiSelect(true);
    tree.resize(300, 300);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    PVirtualNode a = tree.Add(nullptr, "a");
    PVirtualNode b = tree.Add(nullptr, "b");
    tree.SetCheckType(a, ctCheckBox);
    tree.SetCheckType(b, ctCheckBox);
    tree.SetSelected(a, true);
    QList<PVirtualNode> checked;
    tree.OnChecked = [&](PVirtualNode ANode) { checked << ANode; };

    // The check box of b: a click toggles it and leaves the selection and focus alone.
    const QModelIndex index = tree.IndexOfNode(b);
    // Asks the style for the check indicator's rect in b's row, so the click lands on the box and
    // not on the text.
    QStyleOptionViewItem option;
    option.initFrom(&tree);
    option.rect = tree.visualRect(index);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = tree.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &tree);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, box.center());
    QCOMPARE(tree.CheckState(b), csCheckedNormal);
    QCOMPARE(checked, QList<PVirtualNode>({b}));
    QCOMPARE(tree.SelectedNodes(), std::vector<PVirtualNode>({a}));
    QVERIFY(tree.FocusedNode() != b);

    // The space key toggles the focused node's box.
    tree.setFocus();
    tree.SetFocusedNode(a);
    QTest::keyClick(&tree, Qt::Key_Space);
    QCOMPARE(tree.CheckState(a), csCheckedNormal);
    QTest::keyClick(&tree, Qt::Key_Space);
    QCOMPARE(tree.CheckState(a), csUncheckedNormal);
}

// Sorting one level orders it by OnCompare and keeps equal keys in their order. Sorting through
// the model reaches every level, and without a handler the texts decide.
void TestVirtualTree::sortWithCompare() {
    TTree tree;
    // Keys with a tie (two 2s) to see that the order of equals stays.
    const QList<QPair<QString, int>> items{{"p", 3}, {"q", 1}, {"r", 2}, {"s", 2}, {"t", 0}};
    PVirtualNode parent = tree.Add(nullptr, "parent");
    for (const auto& item : items)
        tree.Add(parent, item.first, item.second);
    PVirtualNode nested = tree.Find("p");
    tree.Add(nested, "p2", 2);
    tree.Add(nested, "p1", 1);
    tree.SetExpanded(parent, true);
    QList<int> columns;
    tree.OnCompare = [&](PVirtualNode A, PVirtualNode B, int AColumn) {
        columns << AColumn;
        // Three-way result from the key difference: key 1 against 2 gives -1, so q goes first.
        return tree.Key(A) - tree.Key(B);
    };

    tree.Sort(parent, 0, sdAscending);
    // Keys 0, 1, 2, 2, 3 in order; r stays ahead of s, its equal.
    QCOMPARE(tree.Children(parent), QStringList({"t", "q", "r", "s", "p"}));
    QCOMPARE(tree.Rows(tree.IndexOfNode(parent)), tree.Children(parent));
    QCOMPARE(tree.Children(nested), QStringList({"p2", "p1"})); // one level only
    QVERIFY(std::all_of(columns.begin(), columns.end(), [](int c) { return c == 0; }));
    QCOMPARE(tree.Index(tree.Find("p")), 4);

    tree.Sort(parent, 0, sdDescending);
    // Descending reverses the keys but not the equals: r still comes before s.
    QCOMPARE(tree.Children(parent), QStringList({"p", "r", "s", "q", "t"}));

    // Every level, through the model as the view would ask.
    tree.Model()->sort(0, Qt::AscendingOrder);
    QCOMPARE(tree.Children(nested), QStringList({"p1", "p2"}));
    QCOMPARE(tree.Children(parent), QStringList({"t", "q", "r", "s", "p"}));

    // Without a compare event the texts decide, case ignored.
    TTree plain;
    for (const char* name : {"b", "C", "a", "B"})
        plain.Add(nullptr, name);
    plain.SortTree(0, sdAscending);
    // Case is ignored, and b stays ahead of B, which was added after it.
    QCOMPARE(plain.Children(nullptr), QStringList({"a", "b", "B", "C"}));
}

// SortTree without a sort column still sorts, passing NoColumn to the compare event; InvalidColumn
// sorts nothing and calls no compare.
void TestVirtualTree::sortNoColumnAndInvalid() {
    TTree tree;
    for (int key : {2, 3, 1})
        tree.Add(nullptr, QString::number(key), key);
    QList<int> columns;
    tree.OnCompare = [&](PVirtualNode A, PVirtualNode B, int AColumn) {
        columns << AColumn;
        return tree.Key(A) - tree.Key(B);
    };
    // No sort column still sorts, through the event with NoColumn.
    QCOMPARE(tree.Header().SortColumn(), NoColumn);
    tree.SortTree();
    QCOMPARE(tree.Children(nullptr), QStringList({"1", "2", "3"}));
    QVERIFY(!columns.isEmpty());
    QVERIFY(std::all_of(columns.begin(), columns.end(), [](int c) { return c == NoColumn; }));
    columns.clear();
    tree.SortTree(InvalidColumn, sdDescending);
    QVERIFY(columns.isEmpty());
    QCOMPARE(tree.Children(nullptr), QStringList({"1", "2", "3"}));

    // Once AutoSort is on, a direction change re-sorts the root, so descending keys give 3, 2, 1.
    tree.Header().SetSortDirection(sdDescending);
    tree.Header().SetAutoSort(true);
    tree.Header().SetSortDirection(sdAscending);
    tree.Header().SetSortDirection(sdDescending);
    QCOMPARE(tree.Children(nullptr), QStringList({"3", "2", "1"}));
}

// With OnHeaderClick set, a header click only reports column and button. With ClickAutoSort and no
// handler, the click sets the sort column and flips the direction on a repeated click.
void TestVirtualTree::headerClickSorts() {
    TTree tree;
    tree.Header().AddColumn("Name", 80);
    tree.Header().AddColumn("Key", 80);
    tree.Header().SetShowSortGlyphs(true);
    tree.resize(300, 300);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    for (int key : {2, 3, 1})
        tree.Add(nullptr, QString::number(key * 10), key);
    tree.OnGetText = [&](PVirtualNode ANode, int AColumn, TVSTTextType) {
        return AColumn == 1 ? QString::number(tree.Key(ANode)) : tree.Name(ANode);
    };
    QList<TVTHeaderHitInfo> clicks;
    tree.OnHeaderClick = [&](const TVTHeaderHitInfo& AInfo) {
        clicks << AInfo;
        // The header has not turned its indicator on its own.
        QCOMPARE(tree.Header().SortColumn(), NoColumn);
    };
    QHeaderView* head = tree.header();
    auto clickColumn = [&](int AColumn) {
        // Five pixels into the section, so the click hits the intended column.
        QTest::mouseClick(head->viewport(), Qt::LeftButton, {}, QPoint(head->sectionViewportPosition(AColumn) + 5, 5));
    };
    clickColumn(1);
    QCOMPARE(clicks.size(), 1);
    QCOMPARE(clicks[0].Column, 1);
    QCOMPARE(clicks[0].Button, Qt::LeftButton);
    QCOMPARE(tree.Header().SortColumn(), NoColumn);

    tree.OnHeaderClick = nullptr;
    tree.Header().SetClickAutoSort(true);
    clickColumn(1);
    QCOMPARE(tree.Header().SortColumn(), 1);
    QCOMPARE(tree.Header().SortDirection(), sdAscending);
    // Column 1 shows the keys, so ascending order gives the names 10, 20, 30.
    QCOMPARE(tree.Children(nullptr), QStringList({"10", "20", "30"}));
    clickColumn(1);
    QCOMPARE(tree.Header().SortDirection(), sdDescending);
    QCOMPARE(tree.Children(nullptr), QStringList({"30", "20", "10"}));
    clickColumn(0);
    QCOMPARE(tree.Header().SortColumn(), 0);
    // A new column starts ascending again.
    QCOMPARE(tree.Header().SortDirection(), sdAscending);
}

// Focus changes are reported once per real change, with NoColumn, after FocusedNode already
// returns the new node. Keyboard moves report too, SetSilentFocusedNode does not, and inside an
// update the view catches up at EndUpdate.
void TestVirtualTree::focusEvents() {
    TTree tree;
    PVirtualNode a = tree.Add(nullptr, "a");
    PVirtualNode b = tree.Add(nullptr, "b");
    QList<PVirtualNode> focused;
    tree.OnFocusChanged = [&](PVirtualNode ANode, int AColumn) {
        QCOMPARE(AColumn, NoColumn);
        QCOMPARE(tree.FocusedNode(), ANode);
        focused << ANode;
    };
    tree.SetFocusedNode(a);
    // The same node again raises no second event.
    tree.SetFocusedNode(a);
    QCOMPARE(focused, QList<PVirtualNode>({a}));
    QCOMPARE(tree.currentIndex(), tree.IndexOfNode(a));
    QVERIFY(!tree.Selected(a)); // focus and selection are apart

    // Keyboard moves come as focus changes.
    tree.setFocus();
    QTest::keyClick(&tree, Qt::Key_Down);
    QCOMPARE(tree.FocusedNode(), b);
    QCOMPARE(focused, QList<PVirtualNode>({a, b}));

    tree.SetSilentFocusedNode(a);
    QCOMPARE(tree.FocusedNode(), a);
    // The silent move left the count at two.
    QCOMPARE(focused.size(), 2);
    tree.SetFocusedNode(nullptr);
    // Clearing the focus reports null and leaves the view with no current index.
    QCOMPARE(focused.last(), nullptr);
    QVERIFY(!tree.currentIndex().isValid());

    // Inside a bulk update the focus is told at once and the view follows at its end.
    tree.BeginUpdate();
    PVirtualNode c = tree.Add(nullptr, "c");
    tree.SetFocusedNode(c);
    QCOMPARE(focused.last(), c);
    tree.EndUpdate();
    QCOMPARE(tree.currentIndex(), tree.IndexOfNode(c));
}

// A left click yields mouse down, then focus with the node already selected, then the selection
// change. A double click calls OnDblClick, and a right click selects only with
// SetRightClickSelect.
void TestVirtualTree::clickEventsComeAfterTheChange() {
    TTree tree;
    tree.resize(300, 300);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    tree.Add(nullptr, "a");
    PVirtualNode b = tree.Add(nullptr, "b");
    QStringList events;
    tree.OnMouseDown = [&](Qt::MouseButton, Qt::KeyboardModifiers, const QPoint& APoint) {
        events << "down " + tree.Name(tree.GetNodeAt(APoint));
    };
    tree.OnFocusChanged = [&](PVirtualNode ANode, int) {
        // The selection is already in place when the focus event runs.
        events << QString("focus %1 %2").arg(tree.Name(ANode)).arg(tree.Selected(ANode));
    };
    tree.OnChange = [&](PVirtualNode ANode) { events << "change " + tree.Name(ANode); };
    tree.OnDblClick = [&] { events << "dblclick"; };
    const QPoint point = tree.visualRect(tree.IndexOfNode(b)).center();
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, point);
    // "1" is the printed Selected(b): true when the focus event ran.
    QCOMPARE(events, QStringList({"down b", "focus b 1", "change b"}));
    QCOMPARE(tree.GetFirstSelected(), b);

    events.clear();
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, point);
    QVERIFY(events.contains("dblclick"));
    // A double click does not expand b, which has no children.
    QVERIFY(!tree.Expanded(b));

    // A right click selects nothing unless asked to.
    events.clear();
    const QPoint first = tree.visualRect(tree.IndexOfNode(tree.GetFirst())).center();
    QTest::mouseClick(tree.viewport(), Qt::RightButton, {}, first);
    QCOMPARE(tree.GetFirstSelected(), b);
    tree.SetRightClickSelect(true);
    QTest::mouseClick(tree.viewport(), Qt::RightButton, {}, first);
    QCOMPARE(tree.GetFirstSelected(), tree.GetFirst());
}

// Single selection keeps one node; multi-select keeps several, listed in tree order. Selections
// made in the view's selection model reach the nodes, and disabled nodes cannot be selected.
void TestVirtualTree::multiSelection() {
    TTree tree;
    PVirtualNode a = tree.Add(nullptr, "a");
    PVirtualNode a1 = tree.Add(a, "a1");
    PVirtualNode b = tree.Add(nullptr, "b");
    PVirtualNode c = tree.Add(nullptr, "c");
    QList<PVirtualNode> changes;
    tree.OnChange = [&](PVirtualNode ANode) { changes << ANode; };

    // Single selection: selecting one deselects the other.
    tree.SetSelected(b, true);
    tree.SetSelected(c, true);
    QCOMPARE(tree.SelectedCount(), 1);
    QVERIFY(tree.Selected(c));
    // Each selection is reported with the node just selected.
    QCOMPARE(changes, QList<PVirtualNode>({b, c}));
    QCOMPARE(tree.selectionModel()->selectedRows().size(), 1);

    tree.SetMultiSelect(true);
    tree.SetSelected(a1, true);
    tree.SetSelected(a, true);
    QCOMPARE(tree.SelectedCount(), 3);
    // Tree order, not the order of selecting: a before a1 before c.
    QCOMPARE(tree.SelectedNodes(), std::vector<PVirtualNode>({a, a1, c}));
    QCOMPARE(tree.GetFirstSelected(), a);
    QCOMPARE(tree.GetNextSelected(a), a1);
    QCOMPARE(tree.GetNextSelected(a1), c);
    QCOMPARE(tree.GetNextSelected(c), nullptr);
    QCOMPARE(tree.selectionModel()->selectedRows().size(), 3);

    // The view's own selection changes reach the nodes.
    changes.clear();
    tree.selectionModel()->select(tree.IndexOfNode(b), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QVERIFY(tree.Selected(b));
    QCOMPARE(changes, QList<PVirtualNode>({b}));
    tree.selectionModel()->clearSelection();
    QCOMPARE(tree.SelectedCount(), 0);
    // Clearing in the selection model reports null.
    QCOMPARE(changes.last(), nullptr);

    tree.SelectAll();
    // All four nodes, the child a1 included.
    QCOMPARE(tree.SelectedCount(), 4);
    tree.ClearSelection();
    QCOMPARE(tree.SelectedCount(), 0);
    QVERIFY(tree.selectionModel()->selectedRows().isEmpty());

    // A disabled node cannot be selected.
    tree.SetDisabled(b, true);
    tree.SetSelected(b, true);
    QVERIFY(!tree.Selected(b));
    // A disabled node's model flags drop ItemIsSelectable too.
    QVERIFY(!(tree.Model()->flags(tree.IndexOfNode(b)) & Qt::ItemIsSelectable));
}

// Deleting a subtree that holds the focused and selected nodes clears the focus silently and
// reports the selection change once. Inside a bulk update that report waits for EndUpdate.
void TestVirtualTree::deletingSelectedAndFocused() {
    TTree tree;
    tree.SetMultiSelect(true);
    PVirtualNode a = tree.Add(nullptr, "a");
    PVirtualNode b = tree.Add(nullptr, "b");
    PVirtualNode b1 = tree.Add(b, "b1");
    PVirtualNode c = tree.Add(nullptr, "c");
    tree.SetFocusedNode(b1);
    tree.SetSelected(b1, true);
    tree.SetSelected(c, true);
    int focusEvents = 0;
    QList<PVirtualNode> changes;
    tree.OnFocusChanged = [&](PVirtualNode, int) { ++focusEvents; };
    tree.OnChange = [&](PVirtualNode ANode) { changes << ANode; };

    // The focus goes without an event; the selection change is told once.
    tree.DeleteNode(b);
    QCOMPARE(tree.FocusedNode(), nullptr);
    QVERIFY(!tree.currentIndex().isValid()); // not moved to a neighbour either
    QCOMPARE(focusEvents, 0);
    QCOMPARE(changes, QList<PVirtualNode>({nullptr}));
    // b1 went with b, so only c stays selected.
    QCOMPARE(tree.SelectedNodes(), std::vector<PVirtualNode>({c}));

    // The same in a bulk update, told at its end.
    changes.clear();
    tree.SetFocusedNode(c);
    tree.BeginUpdate();
    tree.DeleteNode(c);
    // Inside the update the selection change waits, unlike OnFreeNode, which runs at once.
    QVERIFY(changes.isEmpty());
    tree.EndUpdate();
    QCOMPARE(changes, QList<PVirtualNode>({nullptr}));
    QCOMPARE(tree.FocusedNode(), nullptr);
    QCOMPARE(tree.SelectedCount(), 0);

    tree.SetSelected(a, true);
    tree.SetSelected(tree.Add(nullptr, "d"), true);
    tree.Add(nullptr, "e");
    // Deletes a and d, the selected nodes, leaving e.
    tree.DeleteSelectedNodes();
    QCOMPARE(tree.Children(nullptr), QStringList({"e"}));
    QCOMPARE(tree.Rows(), QStringList({"e"}));
}

// Typed letters build a search buffer and move the focus and selection to the first match.
// Backspace shortens the buffer, the timeout starts a new search, and the mode decides which nodes
// count.
void TestVirtualTree::incrementalSearch() {
    TTree tree;
    tree.SetIncrementalSearch(isVisibleOnly);
    tree.SetIncrementalSearchTimeout(60000);
    PVirtualNode alpha = tree.Add(nullptr, "Alpha");
    PVirtualNode folder = tree.Add(nullptr, "Folder");
    tree.Add(folder, "Bx"); // under a collapsed parent
    PVirtualNode hidden = tree.Add(nullptr, "Bz");
    tree.SetVisible(hidden, false);
    PVirtualNode beta = tree.Add(nullptr, "Beta");
    PVirtualNode bravo = tree.Add(nullptr, "Bravo");
    QList<PVirtualNode> focused;
    tree.OnFocusChanged = [&](PVirtualNode ANode, int) { focused << ANode; };

    tree.setFocus();
    // With isVisibleOnly, "b" skips Bx under the collapsed folder and the hidden Bz and lands on
    // Beta, selecting it.
    QTest::keyClicks(&tree, "b");
    QCOMPARE(tree.FocusedNode(), beta);
    QVERIFY(tree.Selected(beta));
    QTest::keyClicks(&tree, "r");
    QCOMPARE(tree.FocusedNode(), bravo);
    QCOMPARE(tree.SearchBuffer(), QStringLiteral("br"));
    // Backspace shortens the buffer but keeps the focus, because Bravo still starts with b.
    QTest::keyClick(&tree, Qt::Key_Backspace);
    QCOMPARE(tree.SearchBuffer(), QStringLiteral("b"));
    QCOMPARE(tree.FocusedNode(), bravo); // still a match
    QCOMPARE(focused, QList<PVirtualNode>({beta, bravo}));

    // No match: nothing moves.
    QTest::keyClicks(&tree, "q");
    QCOMPARE(tree.FocusedNode(), bravo);

    // After the timeout a new search starts; it wraps around from the focused node.
    tree.SetIncrementalSearchTimeout(0);
    QTest::qWait(5);
    // The search starts after Bravo and wraps to the top to find Alpha.
    QCOMPARE(tree.IncrementalSearchFor("a"), alpha);
    QCOMPARE(tree.SelectedNodes(), std::vector<PVirtualNode>({alpha}));

    // With the parent expanded its child is visible and found.
    tree.SetExpanded(folder, true);
    QTest::qWait(5);
    QCOMPARE(tree.IncrementalSearchFor("bx"), tree.Find("Bx"));

    // Everything that is not hidden, opening the parents of a hit.
    tree.SetExpanded(folder, false);
    // isAll also searches collapsed children and expands the parents of a hit.
    tree.SetIncrementalSearch(isAll);
    tree.SetFocusedNode(alpha);
    QTest::qWait(5);
    QCOMPARE(tree.IncrementalSearchFor("bx"), tree.Find("Bx"));
    QVERIFY(tree.Expanded(folder));

    tree.SetIncrementalSearch(isNone);
    // isNone turns typing off, so the focus stays on Bx.
    QTest::keyClicks(&tree, "beta");
    QCOMPARE(tree.FocusedNode(), tree.Find("Bx"));
}

void TestVirtualTree::incrementalSearchHandler() {
    // The record lists' rule: the shorter of the two texts decides, letter case ignored.
    TTree tree;
    tree.SetIncrementalSearch(isVisibleOnly);
    tree.SetIncrementalSearchTimeout(60000);
    tree.Add(nullptr, "Mail");
    PVirtualNode bank = tree.Add(nullptr, "Bank");
    tree.OnIncrementalSearch = [&](PVirtualNode ANode, const QString& AText) {
        const QString name = tree.Name(ANode);
        const int n = std::min(name.size(), AText.size());
        // Compares only the common prefix: "BANKING" against "Bank" compares "BANK" with "Bank",
        // equal without case, and 0 means a match.
        return QString::compare(name.left(n), AText.left(n), Qt::CaseInsensitive);
    };
    QCOMPARE(tree.IncrementalSearchFor("BANKING"), bank);
}

// Adding 20,000 children to an open parent inside one bulk update raises a single layoutChanged
// and no row or reset signals. Afterwards every row is reachable by number.
void TestVirtualTree::bulkUpdateOf20000() {
    TTree tree;
    tree.Tester.reset(); // its checks per signal are not what is measured here
    tree.resize(300, 400);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    PVirtualNode parent = tree.Add(nullptr, "parent");
    tree.SetHasChildren(parent, true);
    tree.SetExpanded(parent, true);
    QSignalSpy inserted(tree.Model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy layout(tree.Model(), &QAbstractItemModel::layoutChanged);
    QSignalSpy reset(tree.Model(), &QAbstractItemModel::modelReset);

    tree.BeginUpdate();
    for (int i = 0; i < 20000; ++i)
        tree.Add(parent, QString::number(i), i);
    tree.EndUpdate();
    // One layoutChanged for the whole update, whatever the count.
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(layout.size(), 1);
    QCOMPARE(reset.size(), 0);
    QCOMPARE(tree.ChildCount(parent), 20000);
    const QModelIndex parentIndex = tree.IndexOfNode(parent);
    QCOMPARE(tree.Model()->rowCount(parentIndex), 20000);
    QCOMPARE(tree.Model()->index(12345, 0, parentIndex).data().toString(), QStringLiteral("12345"));
    QVERIFY(tree.isExpanded(parentIndex));
    QCoreApplication::processEvents();

    // Live changes of single rows after it keep the rows numbered.
    PVirtualNode node = tree.Find("100");
    tree.DeleteNode(tree.Find("50"));
    // Deleting "50" moves "100" from row 100 to 99, in both the model and the node index.
    QCOMPARE(tree.IndexOfNode(node).row(), 99);
    QCOMPARE(tree.Index(node), 99);
    QCOMPARE(inserted.size(), 0);
}

void TestVirtualTree::bulkUpdateIsLinear() {
    // Linear work grows 10 times from 2,000 to 20,000 nodes, quadratic work 100 times. Single deletions
    // outside a bulk update move the rows after them, as any list does; they are not measured.
    BestOf(1, 2000); // warm up
    const qint64 small = BestOf(5, 2000);
    const qint64 large = BestOf(5, 20000);
    QVERIFY(small > 0 && large > 0);
    const double ratio = double(large) / double(small);
    qInfo("2,000: %.1f ms, 20,000: %.1f ms, ratio %.1f", small / 1e6, large / 1e6, ratio);
    // The limit of 40 sits well above the linear factor of 10, leaving room for noise, and below
    // the quadratic 100.
    QVERIFY2(ratio < 40, qPrintable(QString::number(ratio)));

    // Appending needs no bulk update to stay linear.
    const qint64 liveSmall = BestOf(5, 2000, LiveAppendTime);
    const qint64 liveLarge = BestOf(5, 20000, LiveAppendTime);
    QVERIFY(liveSmall > 0 && liveLarge > 0);
    const double liveRatio = double(liveLarge) / double(liveSmall);
    qInfo("appending 2,000: %.1f ms, 20,000: %.1f ms, ratio %.1f", liveSmall / 1e6, liveLarge / 1e6, liveRatio);
    QVERIFY2(liveRatio < 40, qPrintable(QString::number(liveRatio)));
}

// Deletions and insertions before the focused, selected and expanded rows inside a bulk update
// leave the view's state on the same nodes. Nested updates report once, and an update scope ends
// during an exception.
void TestVirtualTree::bulkUpdateKeepsViewState() {
    TTree tree;
    tree.SetMultiSelect(true);
    PVirtualNode a = tree.Add(nullptr, "a");
    PVirtualNode b = tree.Add(nullptr, "b");
    PVirtualNode b1 = tree.Add(b, "b1");
    PVirtualNode b2 = tree.Add(b, "b2");
    tree.SetExpanded(b, true);
    tree.SetSelected(b2, true);
    tree.SetFocusedNode(b2);
    // A persistent index like the view's own; it must follow b2 while rows around it change.
    const QPersistentModelIndex kept(tree.IndexOfNode(b2));

    // Rows before them go and come: the view's own indexes follow the nodes.
    tree.BeginUpdate();
    tree.DeleteNode(a);
    tree.DeleteNode(b1);
    tree.InsertNode(b, amInsertBefore, TItem{"new", 0, nullptr});
    tree.InsertNode(b2, amInsertBefore, TItem{"new child", 0, nullptr});
    tree.EndUpdate();
    QCOMPARE(tree.Rows(), QStringList({"new", "b"}));
    QVERIFY(tree.isExpanded(tree.IndexOfNode(b)));
    QCOMPARE(tree.currentIndex(), tree.IndexOfNode(b2));
    QCOMPARE(tree.selectionModel()->selectedRows(), QModelIndexList({tree.IndexOfNode(b2)}));
    QCOMPARE(QModelIndex(kept), tree.IndexOfNode(b2));
    // Under b, "new child" now comes before b2, so b2 is row 1.
    QCOMPARE(kept.row(), 1);

    // Nested updates tell the view once, at the outer end.
    QSignalSpy layout(tree.Model(), &QAbstractItemModel::layoutChanged);
    tree.BeginUpdate();
    tree.BeginUpdate();
    tree.Add(nullptr, "x");
    tree.EndUpdate();
    QCOMPARE(layout.size(), 0);
    // UpdateCount counts the nesting: 1 after the inner end.
    QCOMPARE(tree.UpdateCount(), 1);
    tree.EndUpdate();
    QCOMPARE(layout.size(), 1);

    // An exception inside a scope still ends the update.
    try {
        TVTUpdateScope update(tree);
        tree.Add(nullptr, "y");
        throw std::runtime_error("failed");
    } catch (const std::runtime_error&) {
    }
    // TVTUpdateScope's destructor ran while the exception unwound, so y is among the rows.
    QCOMPARE(tree.UpdateCount(), 0);
    QCOMPARE(tree.Rows().last(), QStringLiteral("y"));
}

// Columns added to the header become model columns with their title, alignment and width. The
// tests then cover hiding, moving, auto-resize, the sort indicator and clearing back to one
// column.
void TestVirtualTree::headerColumns() {
    TTree tree;
    QList<int> textColumns;
    tree.OnGetText = [&](PVirtualNode, int AColumn, TVSTTextType) {
        textColumns << AColumn;
        return QString::number(AColumn);
    };
    PVirtualNode node = tree.Add(nullptr, "n");
    QCOMPARE(tree.Model()->columnCount(), 1);
    // With no columns the model still has one column, and the text event gets NoColumn.
    QCOMPARE(tree.Model()->index(0, 0).data().toString(), QString::number(NoColumn));

    TVTHeader& header = tree.Header();
    header.AddColumn("Name", 120);
    header.AddColumn("Created", 90);
    header.AddColumn("Edited", 90);
    header.AddColumn("Expires", 70, Qt::AlignRight | Qt::AlignVCenter);
    QCOMPARE(header.Count(), 4);
    QCOMPARE(tree.Model()->columnCount(), 4);
    QCOMPARE(tree.Model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Created"));
    // Column 3's text is "3" because the handler returns its column number.
    QCOMPARE(tree.Model()->index(0, 3).data().toString(), QStringLiteral("3"));
    QCOMPARE(tree.Model()->index(0, 3).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(header.Width(3), 70);
    QCOMPARE(header.View()->count(), 4);

    header.SetColumnVisible(2, false);
    QVERIFY(!header.ColumnVisible(2));
    QVERIFY(tree.isColumnHidden(2));
    QCOMPARE(header.VisibleCount(), 3);
    QCOMPARE(header.Width(2), 90); // hidden, it keeps its width
    header.SetWidth(2, 95);
    QVERIFY(!header.ColumnVisible(2));
    header.SetColumnVisible(2, true);
    QCOMPARE(header.Width(2), 95);

    // Position is the visual place: moving column 3 to the front shifts column 0 to position 1.
    header.SetPosition(3, 0);
    QCOMPARE(header.Position(3), 0);
    QCOMPARE(header.Position(0), 1);
    QCOMPARE(header.View()->logicalIndex(0), 3);

    header.SetVisible(false);
    QVERIFY(tree.isHeaderHidden());
    header.SetVisible(true);
    QVERIFY(header.Visible());

    // The auto-size column takes the free width.
    header.SetAutoSizeIndex(0);
    header.SetAutoResize(true);
    QCOMPARE(header.View()->sectionResizeMode(0), QHeaderView::Stretch);
    QCOMPARE(header.View()->sectionResizeMode(1), QHeaderView::Interactive);
    header.SetAutoResize(false);
    QCOMPARE(header.View()->sectionResizeMode(0), QHeaderView::Interactive);

    header.SetSortColumn(2);
    header.SetSortDirection(sdDescending);
    QCOMPARE(header.View()->sortIndicatorSection(), 2);
    QCOMPARE(header.View()->sortIndicatorOrder(), Qt::DescendingOrder);
    header.SetSortColumn(NoColumn);
    QCOMPARE(header.SortColumn(), NoColumn);

    tree.InvalidateNode(node);
    header.ClearColumns();
    QCOMPARE(tree.Model()->columnCount(), 1);
    // After ClearColumns the model is back to its single column.
    QCOMPARE(header.Count(), 0);
}

// The popup menu lists the columns by position, each action holding its column index. Triggering
// one toggles the column, and the last visible column's entry is disabled.
void TestVirtualTree::headerPopupMenu() {
    TTree tree;
    TVTHeader& header = tree.Header();
    header.AddColumn("Name");
    header.AddColumn("Created");
    header.AddColumn("Edited");
    header.SetPosition(2, 1);
    header.SetPopupMenu(true);
    // The handler can change the menu before use; here it disables the first entry.
    tree.OnHeaderPopup = [](QMenu& AMenu) { AMenu.actions().first()->setEnabled(false); };
    QList<QPair<int, bool>> changes;
    tree.OnHeaderPopupColumnChange = [&](int AColumn, bool AVisible) { changes << qMakePair(AColumn, AVisible); };

    std::unique_ptr<QMenu> menu = header.CreatePopupMenu();
    QList<QAction*> actions = menu->actions();
    QCOMPARE(actions.size(), 3);
    QStringList texts;
    for (QAction* action : actions)
        texts << action->text();
    QCOMPARE(texts, QStringList({"Name", "Edited", "Created"})); // by position
    // Edited sits at position 1 and holds column index 2.
    QCOMPARE(actions[1]->data().toInt(), 2);
    QVERIFY(!actions[0]->isEnabled());
    QVERIFY(actions[1]->isChecked());

    actions[1]->trigger();
    QVERIFY(!header.ColumnVisible(2));
    QCOMPARE(changes, (QList<QPair<int, bool>>{{2, false}}));

    // The last visible column cannot be hidden.
    header.SetColumnVisible(1, false);
    tree.OnHeaderPopup = nullptr;
    menu = header.CreatePopupMenu();
    actions = menu->actions();
    // Name is now the only visible column, so its entry is disabled; the entry for the hidden
    // Edited is enabled.
    QVERIFY(!actions[0]->isEnabled());
    QVERIFY(actions[1]->isEnabled());
    actions[2]->trigger();
    QVERIFY(header.ColumnVisible(1));
}

// Header tags and styles read back as set, with 0 outside the columns. Only a vsOwnerDraw column
// is handed to OnDrawCell, with its cell rect.
void TestVirtualTree::ownerDrawnColumnsAndTags() {
    TTree tree;
    tree.Header().AddColumn("Name", 100);
    tree.Header().AddColumn("Mark", 40);
    tree.resize(300, 200);
    QCOMPARE(tree.Header().Tag(1), 0);
    tree.Header().SetTag(1, 1);
    QCOMPARE(tree.Header().Tag(1), 1);
    QCOMPARE(tree.Header().Tag(5), 0); // outside: nothing
    QCOMPARE(tree.Header().Style(0), vsText);
    tree.Header().SetStyle(1, vsOwnerDraw);
    QCOMPARE(tree.Header().Style(1), vsOwnerDraw);
    PVirtualNode node = tree.Add(nullptr, "one");
    QList<int> drawn;
    QRect cell;
    tree.OnDrawCell = [&](QPainter& APainter, PVirtualNode ANode, int AColumn, const QRect& ARect) {
        QCOMPARE(ANode, node);
        drawn << AColumn;
        cell = ARect;
        APainter.fillRect(ARect.adjusted(2, 2, -2, -2), Qt::magenta);
    };
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    const QImage shot = tree.viewport()->grab().toImage();
    // Only the owner-drawn column is handed over, at its place in the row.
    QVERIFY(!drawn.isEmpty());
    QVERIFY(!drawn.contains(0));
    QCOMPARE(cell, tree.visualRect(tree.Model()->index(0, 1)));
    // The grab is in device pixels, so the cell centre is scaled by the ratio before the magenta
    // is read.
    QCOMPARE(shot.pixelColor(cell.center() * shot.devicePixelRatio()), QColor(Qt::magenta));
}

// Node images come from OnGetImageIndex per kind and column: the selected image when selected,
// with the overlay drawn on top. OnPaintText is asked per cell, and the default node height sets
// the row height.
void TestVirtualTree::paintAndImages() {
    TTree tree;
    tree.Header().AddColumn("Name", 100);
    tree.Header().AddColumn("Other", 100);
    tree.resize(300, 200);
    TVTImageList images;
    images.Add(SolidIcon(Qt::red));
    images.Add(SolidIcon(Qt::green));
    TVTImageList overlays;
    // The overlay fills only a 4x4 square at the bottom left, so the base image shows everywhere
    // else.
    overlays.Add(SolidIcon(Qt::blue, QRect(0, 12, 4, 4)));
    tree.SetImages(images);
    tree.SetOverlayImages(overlays);
    QCOMPARE(tree.iconSize(), QSize(16, 16));
    PVirtualNode plain = tree.Add(nullptr, "plain");
    PVirtualNode marked = tree.Add(nullptr, "marked");
    // Column 0 only: image 0 normally, image 1 when selected, and overlay 0 only for marked.
    tree.OnGetImageIndex = [&](PVirtualNode ANode, TVTImageKind AKind, int AColumn) {
        if (AColumn != 0) return -1;
        switch (AKind) {
        case ikNormal:
            return 0;
        case ikSelected:
            return 1;
        case ikOverlay:
            return ANode == tree.Find("marked") ? 0 : -1;
        }
        return -1;
    };
    QList<int> paintColumns;
    tree.OnPaintText = [&](PVirtualNode ANode, int AColumn, QFont& AFont, QColor& AColor) {
        paintColumns << AColumn;
        if (ANode == tree.Find("marked")) {
            AFont.setBold(true);
            AColor = Qt::red;
        }
    };

    auto pixel = [&](PVirtualNode ANode, const QPoint& APoint) {
        const QIcon icon = qvariant_cast<QIcon>(tree.Model()->data(tree.IndexOfNode(ANode), Qt::DecorationRole));
        return icon.pixmap(16, 16).toImage().pixelColor(APoint);
    };
    // Pixel (1,13) lies in the overlay square: red for plain, blue for marked; (8,8) shows
    // marked's base red.
    QCOMPARE(pixel(plain, QPoint(1, 13)), QColor(Qt::red));
    QCOMPARE(pixel(marked, QPoint(1, 13)), QColor(Qt::blue)); // the overlay on top
    QCOMPARE(pixel(marked, QPoint(8, 8)), QColor(Qt::red));
    tree.SetSelected(plain, true);
    // Once selected, plain uses image 1, so it is green.
    QCOMPARE(pixel(plain, QPoint(8, 8)), QColor(Qt::green));
    QVERIFY(!tree.Model()->data(tree.Model()->index(0, 1), Qt::DecorationRole).isValid());

    // Drawing asks the paint event per cell, with the column.
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    const QImage shot = tree.grab().toImage();
    QVERIFY(!shot.isNull());
    QVERIFY(paintColumns.contains(0));
    QVERIFY(paintColumns.contains(1));

    tree.SetDefaultNodeHeight(30);
    QCoreApplication::processEvents();
    // The new default height reaches existing rows once events have run.
    QCOMPARE(tree.visualRect(tree.IndexOfNode(marked)).height(), 30);
}

// OnKeyPress gets the typed characters and OnKeyDown the key codes, and either can swallow a key
// by clearing it. Without OnKeyDown, Down moves the focus again.
void TestVirtualTree::keyEvents() {
    TTree tree;
    tree.Add(nullptr, "a");
    PVirtualNode b = tree.Add(nullptr, "b");
    QString pressed;
    QList<int> downs;
    tree.OnKeyPress = [&](QChar& AKey) {
        pressed += AKey;
        // Clearing the character swallows it, though pressed has already recorded the \r.
        if (AKey == QLatin1Char('\r')) AKey = QChar();
    };
    tree.OnKeyDown = [&](int& AKey, Qt::KeyboardModifiers) {
        downs << AKey;
        if (AKey == Qt::Key_Down) AKey = 0; // swallowed
    };
    tree.setFocus();
    tree.SetFocusedNode(tree.GetFirst());
    QTest::keyClick(&tree, Qt::Key_Return);
    QTest::keyClick(&tree, Qt::Key_X);
    QTest::keyClick(&tree, Qt::Key_Down);
    QCOMPARE(pressed, QStringLiteral("\rx"));
    QCOMPARE(downs, QList<int>({Qt::Key_Return, Qt::Key_X, Qt::Key_Down}));
    // Down was swallowed, so the focus stays on a.
    QCOMPARE(tree.FocusedNode(), tree.GetFirst());
    tree.OnKeyDown = nullptr;
    QTest::keyClick(&tree, Qt::Key_Down);
    QCOMPARE(tree.FocusedNode(), b);
}

// A mouse click that brings focus into the tree reports down before enter and focus. Focus
// arriving by Tab reports enter without focusing a node.
void TestVirtualTree::enterFollowsMouseDown() {
    QStringList events; // outlives the window, whose end takes the focus away
    QWidget window;
    auto* edit = new QLineEdit(&window);
    auto* tree = new TTree;
    tree->setParent(&window);
    edit->setGeometry(0, 0, 200, 30);
    tree->setGeometry(0, 40, 200, 200);
    PVirtualNode a = tree->Add(nullptr, "a");
    tree->OnMouseDown = [&](Qt::MouseButton, Qt::KeyboardModifiers, const QPoint&) { events << "down"; };
    tree->OnEnter = [&] { events << "enter"; };
    tree->OnExit = [&] { events << "exit"; };
    tree->OnFocusChanged = [&](PVirtualNode, int) { events << "focus"; };
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());

    // The click that brings the focus: the mouse first, so that a handler of the entry knows what was hit.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(tree->IndexOfNode(a)).center());
    QCoreApplication::processEvents();
    QCOMPARE(events, QStringList({"down", "enter", "focus"}));

    // Getting the focus by the keyboard focuses no node.
    events.clear();
    // Clears the focused node, and the events that causes, before the keyboard part.
    tree->SetFocusedNode(nullptr);
    events.clear();
    edit->setFocus();
    tree->setFocus(Qt::TabFocusReason);
    // Moving to the edit ends the tree's focus (exit); Tab focus back gives enter, and no node
    // gets focus.
    QCOMPARE(events, QStringList({"exit", "enter"}));
    QCOMPARE(tree->FocusedNode(), nullptr);
    QVERIFY(!tree->currentIndex().isValid());
}

// Either test_VirtualTree or TestVirtualTree selects this class on the command line.
KVN_FORM_TEST(TestVirtualTree)
#include "test_VirtualTree.moc"
