// The copy and move dialog's layout, and what it does without a window to load from.
#include "dialogs/uCopy.h"

#include "app/uClient.h"
#include "app/uUtils.Vcl.h"
#include "tests/forms/FormTest.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

class TestCopy : public QObject {
    Q_OBJECT

private slots:
    void init() {
        SetMsgBoxHook([](const QString&, const QString&, int) { return IDOK; });
    }
    // Clearing the hook keeps the next test from inheriting an auto-answered message box.
    void cleanup() { SetMsgBoxHook(nullptr); }

    void modesAndControls() {
        // Copy mode for records 5 and 6 under parent 3. The dialog must keep both ids and the
        // parent as given, show the options panel, and leave permission copying off by default.
        TFormCopy copy(nullptr, cmCopy, {5, 6}, 3);
        for (const char* name : {"tvFolders", "pnlOptions", "chkCopyPermissions", "btnOK", "btnCancel"})
            QVERIFY2(copy.findChild<QObject*>(QLatin1String(name)) != nullptr, name);
        QCOMPARE(copy.windowTitle(), QStringLiteral("Copy to..."));
        QVERIFY(!copy.pnlOptions->isHidden());
        QVERIFY(!copy.chkCopyPermissions->isChecked());
        QCOMPARE(copy.minimumSize(), QSize(172, 172));
        QCOMPARE(copy.Recs, (TRecIdArray{5, 6}));
        QCOMPARE(copy.RecsParent, 3u);
        QVERIFY(copy.tvFolders->isHeaderHidden());
        QCOMPARE(copy.tvFolders->DefaultNodeHeight(), 24);
        QCOMPARE(copy.tvFolders->indentation(), 8);

        // The same dialog in move mode hides the options panel, since only copying offers options.
        TFormCopy move(nullptr, cmMove, {5}, 3);
        QCOMPARE(move.windowTitle(), QStringLiteral("Move to..."));
        QVERIFY(move.pnlOptions->isHidden());
    }

    void withoutWindowTheRootIsDisconnected() {
        // This test needs FormMain to be null. With no main window, the tree gets a single
        // "Disconnected" root that has no children, even after expanding. OK then stays disabled,
        // and calling its handler anyway fails nothing and leaves the dialog rejected.
        QCOMPARE(FormMain, nullptr);
        TFormCopy dialog(nullptr, cmCopy, {5}, 3);
        PVirtualNode root = dialog.tvFolders->GetFirst();
        QVERIFY(root != nullptr);
        QCOMPARE(dialog.NodeData(root)->Rec->Name, QStringLiteral("Disconnected"));
        QVERIFY(!dialog.tvFolders->HasChildren(root));
        dialog.tvFolders->SetExpanded(root, true);
        QCOMPARE(dialog.tvFolders->ChildCount(root), 0);
        dialog.tvFolders->SetSelected(root, true);
        QVERIFY(!dialog.btnOK->isEnabled());
        dialog.btnOKClick();
        QCOMPARE(dialog.Failed(), 0);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
};

KVN_FORM_TEST(TestCopy)
#include "test_uCopy.moc"
