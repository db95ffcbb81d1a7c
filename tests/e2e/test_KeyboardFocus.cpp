// Keyboard focus in every window: the small glyph buttons beside edits never take it, so Tab goes from edit to
// edit and a key typed after Tab reaches an edit.
#include "E2eFixture.h"

#include "app/uConnect.h"
#include "app/uInterceptors.h"
#include "dialogs/fDateRange.h"
#include "dialogs/uField.h"
#include "dialogs/uImport.h"
#include "dialogs/uOptions.h"
#include "dialogs/uPassGen.h"
#include "dialogs/uRecord.h"
#include "dialogs/uSearch.h"
#include "dialogs/uSecurity.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>

#include <map>

namespace {

bool IsEdit(const QWidget* AWidget) {
    if (const auto* combo = qobject_cast<const QComboBox*>(AWidget)) return combo->isEditable();
    return qobject_cast<const QLineEdit*>(AWidget) || qobject_cast<const QPlainTextEdit*>(AWidget) ||
           qobject_cast<const QTextEdit*>(AWidget) || qobject_cast<const QAbstractSpinBox*>(AWidget);
}

// An edit, or a nested layout holding one (an edit with its strength gauge under it).
bool HoldsEdit(QLayoutItem* AItem) {
    if (!AItem) return false;
    if (AItem->widget()) return IsEdit(AItem->widget());
    if (QLayout* inner = AItem->layout())
        for (int i = 0; i < inner->count(); ++i)
            if (HoldsEdit(inner->itemAt(i))) return true;
    return false;
}

QAbstractButton* SmallButton(QLayoutItem* AItem) {
    QWidget* w = AItem ? AItem->widget() : nullptr;
    if (qobject_cast<QToolButton*>(w) || qobject_cast<QPushButton*>(w)) return static_cast<QAbstractButton*>(w);
    return nullptr;
}

// The buttons that follow an edit in its row, up to the first thing that is not a button.
QList<QAbstractButton*> ButtonsBesideEdits(QWidget* AWindow) {
    QList<QAbstractButton*> found;
    auto follow = [&](const QList<QLayoutItem*>& ARow, int AFrom) {
        for (int j = AFrom; j < ARow.size(); ++j) {
            QAbstractButton* b = SmallButton(ARow[j]);
            if (!b) break;
            if (b->isVisibleTo(AWindow) && !found.contains(b)) found << b;
        }
    };
    for (QLayout* layout : AWindow->findChildren<QLayout*>()) {
        if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
            std::map<int, std::map<int, QLayoutItem*>> rows;
            for (int i = 0; i < grid->count(); ++i) {
                int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
                grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
                rows[row][column] = grid->itemAt(i);
            }
            for (const auto& [row, cells] : rows) {
                QList<QLayoutItem*> line;
                for (const auto& [column, item] : cells)
                    line << item;
                for (int i = 0; i < line.size(); ++i)
                    if (HoldsEdit(line[i])) follow(line, i + 1);
            }
        } else {
            QList<QLayoutItem*> line;
            for (int i = 0; i < layout->count(); ++i)
                line << layout->itemAt(i);
            for (int i = 0; i < line.size(); ++i)
                if (HoldsEdit(line[i])) follow(line, i + 1);
        }
    }
    return found;
}

// Buttons that may keep the focus: the keyboard has no other way to their command.
bool KeepsFocus(const QAbstractButton* AButton) {
    const QString name = AButton->objectName();
    // The search's date scopes make the text read-only: its button is the only way to a date range.
    if (name == QStringLiteral("btnBrowse") && AButton->window()->inherits("TFormSearch")) return true;
    // The details panel's star: no command or shortcut stars a record.
    return name == QStringLiteral("imgRecStar");
}

class KeyboardFocus : public ServerTest {
protected:
    std::unique_ptr<TFormMain> Form;
    QTemporaryDir Dir;
    TFolderData Shown;

    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_TRUE(Dir.isValid());
        PrgUSetPath = Dir.path() + QStringLiteral("/");
        PrgSetIni = QStringLiteral("Settings.ini");
        Form = std::make_unique<TFormMain>();
        FormMain = Form.get();
        ASSERT_TRUE(SignIn(*Form));
        Form->FoldersUpdate(true, Form->tvFolders->GetFirst(), false);
    }
    void TearDown() override {
        Form.reset();
        FormMain = nullptr;
        PrgUSetPath.clear();
        ServerTest::TearDown();
    }

    // Every glyph button beside an edit in AWindow; none may take the focus. AExpectSome guards the walk itself.
    void Check(QWidget* AWindow, bool AExpectSome = true) {
        const QString window = AWindow->metaObject()->className();
        const QList<QAbstractButton*> buttons = ButtonsBesideEdits(AWindow);
        if (AExpectSome) {
            EXPECT_FALSE(buttons.isEmpty()) << window.toStdString() << ": no button beside an edit found";
        }
        for (const QAbstractButton* b : buttons) {
            if (KeepsFocus(b)) continue;
            EXPECT_EQ(b->focusPolicy(), Qt::NoFocus)
                << window.toStdString() << ": " << b->objectName().toStdString() << " takes the focus";
        }
        for (const TSpeedButton* b : AWindow->findChildren<TSpeedButton*>())
            EXPECT_EQ(b->focusPolicy(), Qt::NoFocus)
                << window.toStdString() << ": " << b->objectName().toStdString() << " takes the focus";
    }
};

} // namespace

TEST_F(KeyboardFocus, NoGlyphButtonBesideAnEditTakesTheFocus) {
    // The details panel, showing a record with every row.
    Shown.Rec = std::make_unique<TRec>();
    Shown.Rec.Edit().Id = 13;
    Form->FormSet(nullptr, &Shown);
    ASSERT_TRUE(Form->pnlPassword->isVisibleTo(Form.get()));
    Check(Form.get());

    {
        TFormRecord dlg(Form.get());
        dlg.Mode = mdEdit;
        ASSERT_TRUE(Form->LoadRec(13, *dlg.Rec));
        dlg.show();
        QCoreApplication::processEvents();
        Check(&dlg);
        dlg.reject();
    }
    for (TFieldType type : {ftSSH, ftProgram, ftFolder}) {
        TFormField dlg(Form.get(), type, QString(), QString(), QString(), QString());
        Check(&dlg);
    }
    {
        TFormPassGen dlg(Form.get());
        Check(&dlg);
    }
    {
        TFormConnect dlg(Form.get(), true, true, true, true, true, true, TOKFunc());
        Check(&dlg);
    }
    for (bool isExport : {false, true}) {
        TFormImport dlg(Form.get(), isExport, QString(), 11);
        Check(&dlg, !isExport);
    }
    {
        TFormSearch dlg(Form.get(), 0, stSearch);
        Check(&dlg, false);
    }
    for (QWidget* other : std::initializer_list<QWidget*>{new TFormOptions(Form.get()),
                                                          new TFormDateRange(Form.get(), true, true)}) {
        Check(other, false);
        delete other;
    }
    TRec folder;
    ASSERT_TRUE(Form->LoadRec(11, folder));
    TFormSecurity security(Form.get(), folder);
    Check(&security, false);
}
