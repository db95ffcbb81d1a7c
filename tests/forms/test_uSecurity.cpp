// The access rights dialog's layout and its rows, without a window to load from: every control the dialog is
// built from, the inert access-time panel, the column titles, and the row images.
#include "dialogs/uSecurity.h"

#include "app/uClient.h"
#include "app/uInterceptors.h"
#include "app/uUtils.Vcl.h"
#include "tests/forms/FormTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

// Each slot builds TFormSecurity or TSecData rows directly; init and cleanup wrap every slot in a
// message-box hook, so a box raised by the dialog is recorded instead of blocking the run.
class TestSecurity : public QObject {
    Q_OBJECT

private:
    // Texts of the boxes the hook caught during the current test; init empties it before each slot
    // runs.
    QStringList FBoxes;

private slots:
    void init() {
        FBoxes.clear();
        // The hook answers IDOK and shows nothing, so a dialog that reports an error cannot wait
        // for a click.
        SetMsgBoxHook([this](const QString& AText, const QString&, int) {
            FBoxes << AText;
            return IDOK;
        });
    }
    // Removing the hook gives later tests real boxes again.
    void cleanup() { SetMsgBoxHook(nullptr); }

    // With no FormMain the constructor has nothing to load the record's rights from, even for a
    // nonzero Id: Loaded stays false, the user tree stays empty, and no box is raised.
    void withoutWindowNothingIsLoadedOrShown() {
        QCOMPARE(FormMain, nullptr);
        TRec rec;
        rec.Id = 7;
        TFormSecurity dialog(nullptr, rec);
        QVERIFY(!dialog.Loaded);
        QCOMPARE(dialog.tvUsers->RootNodeCount(), 0);
        // No request could be sent: that is the engine's to report, not a refusal of the server.
        QVERIFY(FBoxes.isEmpty());
    }

    void layoutHasEveryControl() {
        TFormSecurity dialog(nullptr, TRec());
        const char* names[] = {
            "tvUsers",   "btnAdd",   "btnDelete",    "chkPrivate",     "chkOwner",       "chkSecurity", "chkCreate",
            "chkDelete", "chkWrite", "chkPasswords", "chkRead",        "chkNavigation",  "chkAdvanced", "pnlParent",
            "chkParent", "btnOK",    "btnCancel",    "btnApply",       "pnlAccess",      "chkAccess",   "edtAccess",
            "cmbAccess", "dtAccess", "btnAccess",    "lblAccessAfter", "cmbAccessAfter", "chkReplace",  "popAccess"};
        // Looking each control up by object name makes a missing or renamed control fail with that
        // name as the message.
        for (const char* name : names)
            QVERIFY2(dialog.findChild<QObject*>(QLatin1String(name)) != nullptr, name);
        QCOMPARE(dialog.minimumSize(), QSize(489, 325));
        QVERIFY(dialog.btnOK->isDefault());
        // Tags 2 to 10 are the same range as the nine single-letter rights columns checked in
        // columnsAndCaptions; before any user row is chosen, every one of these boxes is disabled.
        for (int tag = 2; tag <= 10; ++tag) {
            QVERIFY(dialog.Box(tag) != nullptr);
            QVERIFY(!dialog.Box(tag)->isEnabled());
        }
        QVERIFY(!dialog.btnDelete->isEnabled());
        // The access-time panel and the advanced box start hidden, so nothing on them can be
        // changed until the dialog shows them.
        QVERIFY(dialog.pnlAccess->isHidden());
        QVERIFY(dialog.chkAdvanced->isHidden());
        const auto* units = dialog.findChild<QComboBox*>(QStringLiteral("cmbAccess"));
        QCOMPARE(units->count(), 5);
        QCOMPARE(units->itemText(4), QStringLiteral("Years"));
        QCOMPARE(dialog.findChild<QComboBox*>(QStringLiteral("cmbAccessAfter"))->count(), 4);
        const auto* spin = dialog.findChild<QSpinBox*>(QStringLiteral("edtAccess"));
        QCOMPARE(spin->minimum(), 1);
        QCOMPARE(spin->maximum(), 99);
        QCOMPARE(dialog.popAccess->actions().size(), 2);
    }

    // The captions and column titles are only in place after LoadLanguage.
    void columnsAndCaptions() {
        TFormSecurity dialog(nullptr, TRec());
        dialog.LoadLanguage();
        const TVTHeader& header = dialog.tvUsers->Header();
        QCOMPARE(header.Count(), 11);
        QStringList titles;
        for (int column = 0; column < header.Count(); ++column)
            titles << header.Text(column);
        QCOMPARE(titles, (QStringList{"Name", "Access until", "Pr", "O", "S", "C", "D", "W", "P", "R", "N"}));
        for (int column = 2; column <= 10; ++column)
            QCOMPARE(header.Alignment(column), Qt::Alignment(Qt::AlignCenter));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Security"));
        QCOMPARE(dialog.chkParent->text(), QStringLiteral("Allow inheritable permissions from the parent"));
        // The rights panel is as wide as the widest of a floor of 85, each rights box's fitted
        // text width and the two buttons' size hints, plus 12. For example, if every box fits in
        // 70 and both buttons hint 75, it is 85 + 12 = 97 wide.
        int widest = 85;
        for (int tag = 2; tag <= 10; ++tag)
            widest = std::max(widest, TextFitWidth(dialog.Box(tag)));
        QCOMPARE(dialog.pnlRights->width(),
                 std::max({widest, dialog.btnAdd->sizeHint().width(), dialog.btnDelete->sizeHint().width()}) + 12);
    }

    // Each row pairs a flag word with the image index AddItem should pick; the row names tell
    // which flags stand for groups and inherited entries.
    void rowImages_data() {
        QTest::addColumn<uint>("flags");
        QTest::addColumn<uint>("image");
        QTest::newRow("user") << 0x210u << 20u;
        QTest::newRow("group") << 0x211u << 19u;
        QTest::newRow("inherited user") << 0x218u << 22u;
        QTest::newRow("inherited group") << 0x219u << 21u;
    }
    void rowImages() {
        QFETCH(uint, flags);
        QFETCH(uint, image);
        TVirtualStringTree list;
        // Adding an item first shows that AddItem numbers items from 1 upward, one step per call.
        PSecData first = TSecData::AddItem(&list, TSec(QStringLiteral("S-1"), 0x40));
        PSecData row = TSecData::AddItem(&list, TSec(QStringLiteral("S-2"), flags));
        QCOMPARE(row->I, image);
        QCOMPARE(row->Index, 2);
        QCOMPARE(first->Index, 1);
        // The new row's caption starts empty, and its S keeps the flag word exactly as it was
        // passed.
        QVERIFY(row->C.isEmpty());
        QCOMPARE(row->S->F, flags);
    }
};

KVN_FORM_TEST(TestSecurity)
#include "test_uSecurity.moc"
