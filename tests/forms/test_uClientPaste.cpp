// The main window's paste menu: its items, what each types through the keystroke sender, and the error box when
// the program's keyboard has no screen to type on.
#include "app/uClient.h"

#include "app/uInterceptors.h"
#include "app/uUtils.Vcl.h"
#include "app/uWndUtils.h"
#include "core/uTypes.h"
#include "tests/forms/FormTest.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Records the characters typed (key-down events without the Shift key) and how often events were dispatched.
class TTypedKeys final : public TKeysBackend {
public:
    // Only key-down events of keys other than Shift add to Typed, so each plain key gives one
    // character; Events counts every call, key-up and key-down alike.
    QString Typed;
    int Events = 0;
    // Counts how often pending events are dispatched; pasteTypesTheValuesAsTheyAre expects exactly
    // one dispatch per key event.
    int Pumps = 0;

    void KeybdEvent(uint8_t AVk, uint8_t, uint32_t AFlags) override {
        ++Events;
        // Codes 219 and 221 are turned back into the braces that VkKeyScan answered with them. Any
        // other code is taken as the character itself. For example, '+' (0x2B) arrives as 0x2B
        // down and then up, and adds "+" once.
        if (!(AFlags & KEYEVENTF_KEYUP) && AVk != 16) Typed += QChar(AVk == 219 ? u'{' : AVk == 221 ? u'}' : AVk);
    }
    uint32_t MapVirtualKey(uint32_t, uint32_t) override { return 0; }
    // Answers each character with its own code, except the braces. Those get 219 or 221 with the
    // 0x100 high-byte bit, which in the VkKeyScan convention marks a shifted key. The Shift events
    // around them are then left out of Typed.
    uint16_t VkKeyScan(char16_t AChar) override {
        if (AChar == u'{') return 0x100 | 219;
        if (AChar == u'}') return 0x100 | 221;
        return AChar;
    }
    TKeyboardState GetKeyboardState() override { return {}; }
    void SetKeyboardState(const TKeyboardState&) override {}
    void PumpKeyboardMessages() override { ++Pumps; }
    // A box raised through the backend lands in Typed behind a '!', so any such box makes the
    // typed-text comparisons fail.
    void MessageBox(const QString& AText, const QString&, int) override { Typed += QLatin1Char('!') + AText; }
};

} // namespace

class TestClientPaste : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void items();
    void pasteTypesTheValuesAsTheyAre();
    void autoTypeAndCancelDoNothing();
    void programKeyboardGivesAnErrorBox();

private:
    std::unique_ptr<kvnform::TSettingsDir> FDir;
    // The hook that was in place before init; cleanup puts it back so later tests get the usual
    // message boxes.
    TMsgBoxHook FOldHook;
    QStringList FBoxes;
    // QtTest runs every slot on one object, so init resets this member and points the keystroke
    // sender at it. Cleanup detaches it before anything else.
    TTypedKeys FKeys;
};

void TestClientPaste::init() {
    FDir = std::make_unique<kvnform::TSettingsDir>();
    QVERIFY(FDir->Ready());
    FBoxes.clear();
    // Boxes are recorded instead of shown and answered with IDOK, so no test blocks on a modal
    // box.
    FOldHook = SetMsgBoxHook([this](const QString& AText, const QString&, int) {
        FBoxes << AText;
        return IDOK;
    });
    FKeys = TTypedKeys();
    SetKeysBackend(&FKeys);
}

void TestClientPaste::cleanup() {
    SetKeysBackend(nullptr);
    SetMsgBoxHook(FOldHook);
    FDir.reset();
}

void TestClientPaste::items() {
    TFormMain form;
    QVERIFY(form.popPaste);
    QStringList captions;
    // Separators read "-" and hidden items get a trailing "*". The expected list thus shows that
    // Auto Type is present but not visible.
    for (QAction* action : form.popPaste->actions())
        captions << (action->isSeparator() ? QStringLiteral("-")
                                           : action->text() + (action->isVisible() ? QString() : QStringLiteral("*")));
    QCOMPARE(captions, QStringList({QStringLiteral("Paste Login"), QStringLiteral("Paste Password"),
                                    QStringLiteral("Paste Url"), QStringLiteral("Auto Type*"), QStringLiteral("-"),
                                    QStringLiteral("Cancel")}));
    // Nothing opens it: no menu or command of the window leads there.
    for (QAction* action : form.findChildren<QAction*>())
        if (action != form.popPaste->menuAction()) QVERIFY(action->menu() != form.popPaste);
    for (QMenu* menu : form.findChildren<QMenu*>())
        QVERIFY(!menu->actions().contains(form.popPaste->menuAction()));
    QVERIFY(!form.popPaste->isVisible());
}

void TestClientPaste::pasteTypesTheValuesAsTheyAre() {
    TFormMain form;
    form.sActiveLogin = QStringLiteral("ann+1");
    form.sActivePassword = QStringLiteral("p{w}%~");
    form.edtUrl->setText(QStringLiteral("https://mail.example/(x)"));
    // The values hold '+', braces, '%', '~' and parentheses, and each must arrive character for
    // character.
    form.mnPasteLogin->trigger();
    QCOMPARE(FKeys.Typed, QStringLiteral("ann+1"));
    // Waiting is on: the events are dispatched after each one.
    QCOMPARE(FKeys.Pumps, FKeys.Events);
    FKeys.Typed.clear();
    form.mnPastePassword->trigger();
    QCOMPARE(FKeys.Typed, QStringLiteral("p{w}%~"));
    FKeys.Typed.clear();
    form.mnPasteUrl->trigger();
    QCOMPARE(FKeys.Typed, QStringLiteral("https://mail.example/(x)"));
    QVERIFY(FBoxes.isEmpty());
}

void TestClientPaste::autoTypeAndCancelDoNothing() {
    TFormMain form;
    form.sActiveLogin = QStringLiteral("ann");
    form.sActivePassword = QStringLiteral("pw");
    // Both items are triggered while a login and a password are set, yet no key event may follow.
    form.mnPasteAutoType->trigger();
    form.mnPasteCancel->trigger();
    QCOMPARE(FKeys.Events, 0);
    // Nothing launched yet: nothing to type.
    form.sActiveLogin.clear();
    form.mnPasteLogin->trigger();
    QCOMPARE(FKeys.Events, 0);
    QVERIFY(FBoxes.isEmpty());
}

void TestClientPaste::programKeyboardGivesAnErrorBox() {
    // With no test backend the program's own keyboard is used, which in the offscreen test run
    // reports through the hooked message box.
    SetKeysBackend(nullptr);
    TFormMain form;
    form.sActivePassword = QStringLiteral("secret");
    form.mnPastePassword->trigger();
    // Offscreen there is no window to type into: one box, no key typed.
    QCOMPARE(FBoxes, QStringList{QStringLiteral(
                         "SendKeys: there is no X11 display to type on: the program runs without a screen")});
}

KVN_FORM_TEST(TestClientPaste)
#include "test_uClientPaste.moc"
