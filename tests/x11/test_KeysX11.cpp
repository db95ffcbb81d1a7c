// The keystroke sender typing for real: a private Xvfb, Qt on its xcb platform, and the program's own keyboard
// typing through XTest into focused line edits, which are read back.
#include "app/uClient.h"

#include "app/uInterceptors.h"
#include "app/uUtils.Vcl.h"
#include "app/uWndUtils.X11.h"
#include "core/uTypes.h"
#include "tests/TestXvfb.h"
#include "tests/x11/XProbe.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A window of line edits, shown, with the keyboard focus in the first.
class TEdits {
public:
    explicit TEdits(int ACount = 1) {
        auto* layout = new QVBoxLayout(&Window);
        for (int i = 0; i < ACount; ++i) {
            auto* edit = new QLineEdit(&Window);
            edit->setObjectName(QStringLiteral("edit%1").arg(i));
            layout->addWidget(edit);
            Edits.push_back(edit);
        }
        Window.setWindowTitle(QStringLiteral("kvn keys"));
        Window.show();
        Window.activateWindow();
    }
    QLineEdit* operator[](int AIndex) const { return Edits[static_cast<size_t>(AIndex)]; }

    QWidget Window;
    std::vector<QLineEdit*> Edits;
};

// Lets the key events reach the window; nothing more may come after the text expected.
#define KVN_COMPARE_TYPED(edit, expected)                                                                              \
    do {                                                                                                               \
        QTRY_COMPARE((edit)->text(), (expected));                                                                      \
        QTest::qWait(50);                                                                                              \
        QCOMPARE((edit)->text(), (expected));                                                                          \
    } while (false)

// Passes the events on to the display's keyboard and fails on one of them, as a keyboard that goes away would.
class TFailingKeys final : public TKeysBackend {
public:
    TX11KeysBackend Real;
    uint8_t FailCode = 0;
    uint32_t FailOn = 0; // KEYEVENTF_KEYUP: the key-up fails, the key-down having gone through

    void BeginSend() override { Real.BeginSend(); }
    void EndSend() override { Real.EndSend(); }
    void KeybdEvent(uint8_t AVk, uint8_t AScan, uint32_t AFlags) override {
        if (AVk == FailCode && (AFlags & KEYEVENTF_KEYUP) == FailOn) throw EKeysError("the keyboard went away");
        Real.KeybdEvent(AVk, AScan, AFlags);
    }
    uint32_t MapVirtualKey(uint32_t ACode, uint32_t AMapType) override { return Real.MapVirtualKey(ACode, AMapType); }
    uint16_t VkKeyScan(char16_t AChar) override { return Real.VkKeyScan(AChar); }
    TKeyboardState GetKeyboardState() override { return Real.GetKeyboardState(); }
    void SetKeyboardState(const TKeyboardState& AState) override { Real.SetKeyboardState(AState); }
    void PumpKeyboardMessages() override { Real.PumpKeyboardMessages(); }
    void MessageBox(const QString& AText, const QString& ACaption, int AFlags) override {
        Real.MessageBox(AText, ACaption, AFlags);
    }
};

} // namespace

class TestKeysX11 : public QObject {
    Q_OBJECT

public:
    explicit TestKeysX11(const std::string& ADisplay) : FProbe(ADisplay) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void typesTheMarkup_data();
    void typesTheMarkup();
    void enterAndTabMoveOn();
    void moreCharactersThanSpareKeys();
    void heldModifiersAndCapsLockArePutBack();
    void numLockIsSwitched();
    void nothingStaysDownWhenASendFails();
    void nothingStaysDownWhenTheDisplayRefuses();
    void pasteMenuTypesTheValuesAsTheyAre();

private:
    bool Focus(TEdits& AEdits, int AIndex = 0);

    TXProbe FProbe;
    QStringList FBoxes;
    std::vector<unsigned long> FMapping;
};

bool TestKeysX11::Focus(TEdits& AEdits, int AIndex) {
    if (!QTest::qWaitForWindowActive(&AEdits.Window)) return false;
    AEdits[AIndex]->setFocus();
    // The display sends the keys to the window it gives the input focus.
    const auto ours = static_cast<unsigned long>(AEdits.Window.winId());
    return QTest::qWaitFor([&] { return AEdits[AIndex]->hasFocus() && FProbe.FocusWindow() == ours; });
}

void TestKeysX11::initTestCase() {
    QVERIFY(FProbe.IsOpen());
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // Any box would wait for a click no one gives.
    SetMsgBoxHook([this](const QString& AText, const QString&, int) {
        FBoxes << AText;
        return IDOK;
    });
}

void TestKeysX11::init() {
    FBoxes.clear();
    FMapping = FProbe.KeyMapping();
    QVERIFY(FProbe.KeysDown().empty());
}

// After every send: no key down, every spare key code mapped back, no box.
void TestKeysX11::cleanup() {
    SetX11RequestHook(nullptr);
    QVERIFY(FProbe.KeysDown().empty());
    QVERIFY(FProbe.KeyMapping() == FMapping);
    QCOMPARE(FBoxes, QStringList());
}

void TestKeysX11::typesTheMarkup_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("typed");
    QTest::newRow("plain") << QStringLiteral("Hello, World 0123456789 .,;:'\"`-=[]\\/<>?|_!@#$&*")
                           << QStringLiteral("Hello, World 0123456789 .,;:'\"`-=[]\\/<>?|_!@#$&*");
    // Characters without a key in the layout go through spare key codes, the pairs of surrogates too.
    QTest::newRow("unicode") << QStringLiteral("Grüße, мир — 価格 5 € ✓ Ω ½ 😀 ok")
                             << QStringLiteral("Grüße, мир — 価格 5 € ✓ Ω ½ 😀 ok");
    QTest::newRow("shift group") << QStringLiteral("+(abc)d") << QStringLiteral("ABCd");
    QTest::newRow("shift prefix") << QStringLiteral("+ab+1") << QStringLiteral("Ab!");
    QTest::newRow("select all") << QStringLiteral("abc^ax") << QStringLiteral("x");
    QTest::newRow("literals") << QStringLiteral("{{}{}}{(}{)}{+}{^}{%}{~}") << QStringLiteral("{}()+^%~");
    QTest::newRow("named keys") << QStringLiteral("{x 3}{LEFT 2}{BS}y{END}{HOME}{DEL}z") << QStringLiteral("zXX");
    QTest::newRow("escaped") << SendKeysEscape(QStringLiteral("p{w}%~(x)+^é")) << QStringLiteral("p{w}%~(x)+^é");
}

void TestKeysX11::typesTheMarkup() {
    QFETCH(QString, text);
    QFETCH(QString, typed);
    for (const bool wait : {false, true}) {
        TEdits edits;
        QVERIFY(Focus(edits));
        QVERIFY(SendKeys(text, wait));
        KVN_COMPARE_TYPED(edits[0], typed);
    }
}

void TestKeysX11::enterAndTabMoveOn() {
    TEdits edits(5);
    QVERIFY(Focus(edits));
    QSignalSpy returns(edits[0], &QLineEdit::returnPressed);
    // Shift+Tab stays Shift+Tab: a key that types no character goes with the modifiers held.
    QVERIFY(SendKeys(QStringLiteral("ab{ENTER}c~{TAB 3}d+{TAB}e"), true));
    KVN_COMPARE_TYPED(edits[2], QStringLiteral("e"));
    QCOMPARE(edits[0]->text(), QStringLiteral("abc"));
    QCOMPARE(returns.count(), 2);
    QCOMPARE(edits[3]->text(), QStringLiteral("d"));
    QVERIFY(edits[2]->hasFocus());
    QCOMPARE(edits[1]->text(), QString());
    QCOMPARE(edits[4]->text(), QString());
}

void TestKeysX11::moreCharactersThanSpareKeys() {
    // More letters than the display has key codes without symbols: the codes are lent more than once.
    QString text;
    for (char16_t c = u'α'; c <= u'ω'; ++c)
        if (c != u'ς') text += QChar(c);
    for (char16_t c = u'Α'; c <= u'Ω'; ++c)
        if (c != 0x03A2) text += QChar(c);
    text += text;
    TEdits edits;
    QVERIFY(Focus(edits));
    QVERIFY(SendKeys(text, false));
    KVN_COMPARE_TYPED(edits[0], text);
}

void TestKeysX11::heldModifiersAndCapsLockArePutBack() {
    TEdits edits;
    QVERIFY(Focus(edits));
    const int shift = FProbe.KeyOf("Shift_L");
    const int ctrl = FProbe.KeyOf("Control_L");
    // The user holds Shift and Ctrl, and Caps Lock is on: the text still comes as written ...
    QVERIFY(FProbe.Key("Caps_Lock", true));
    QVERIFY(FProbe.Key("Caps_Lock", false));
    QVERIFY(FProbe.Indicator("Caps Lock"));
    QVERIFY(FProbe.Key("Shift_L", true));
    QVERIFY(FProbe.Key("Control_L", true));
    QVERIFY(SendKeys(QStringLiteral("xaB+c"), true));
    KVN_COMPARE_TYPED(edits[0], QStringLiteral("xaBC"));
    // ... and afterwards they are as the user left them.
    std::vector<int> down = FProbe.KeysDown();
    std::sort(down.begin(), down.end());
    std::vector<int> held{shift, ctrl};
    std::sort(held.begin(), held.end());
    QVERIFY(down == held);
    QVERIFY(FProbe.Indicator("Caps Lock"));
    QVERIFY(FProbe.Key("Control_L", false));
    QVERIFY(FProbe.Key("Shift_L", false));
    QVERIFY(FProbe.Key("Caps_Lock", true));
    QVERIFY(FProbe.Key("Caps_Lock", false));
    QVERIFY(!FProbe.Indicator("Caps Lock"));
}

void TestKeysX11::numLockIsSwitched() {
    TEdits edits;
    QVERIFY(Focus(edits));
    const bool before = FProbe.Indicator("Num Lock");
    QVERIFY(SendKeys(QStringLiteral("{NUMLOCK}a"), false));
    KVN_COMPARE_TYPED(edits[0], QStringLiteral("a"));
    QCOMPARE(FProbe.Indicator("Num Lock"), !before);
    QVERIFY(SendKeys(QStringLiteral("{numlock}"), false));
    QTRY_COMPARE(FProbe.Indicator("Num Lock"), before);
}

void TestKeysX11::nothingStaysDownWhenASendFails() {
    // Failing on a key-down, with Shift held by a group and a spare key code lent; then on a key-up, with the
    // key down: either way the keys are up and the mapping is back afterwards.
    for (const uint32_t failOn : {0u, uint32_t(TKeysBackend::KEYEVENTF_KEYUP)}) {
        TEdits edits;
        QVERIFY(Focus(edits));
        TFailingKeys keys;
        keys.FailCode = 'C';
        keys.FailOn = failOn;
        try {
            SendKeys(keys, QStringLiteral("+(ab€cd)e"), true);
            QFAIL("no error");
        } catch (const EKeysError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("the keyboard went away"));
        }
        KVN_COMPARE_TYPED(edits[0], failOn ? QStringLiteral("AB€C") : QStringLiteral("AB€"));
        QVERIFY(FProbe.KeysDown().empty());
        QVERIFY(FProbe.KeyMapping() == FMapping);
    }
}

void TestKeysX11::nothingStaysDownWhenTheDisplayRefuses() {
    // Shift held by a group, a spare key code lent, a named key: the display refuses each request of the call in
    // turn (a release too, which leaves its key down), and the call fails with every key up and the mapping back.
    const QString text = QStringLiteral("+(ab€c{LEFT})d");
    for (const bool wait : {true, false}) {
        TEdits edits;
        QVERIFY(Focus(edits));
        int requests = 0;
        SetX11RequestHook([&requests](int ARequest) {
            requests = std::max(requests, ARequest);
            return false;
        });
        QVERIFY(SendKeys(text, wait));
        QVERIFY(requests >= 14);
        for (int refused = 1; refused <= requests; ++refused) {
            const QByteArray what = "request " + QByteArray::number(refused) + (wait ? " waiting" : "");
            SetX11RequestHook([refused](int ARequest) { return ARequest == refused; });
            try {
                SendKeys(text, wait);
                QFAIL(what.constData());
            } catch (const EKeysError& e) {
                QVERIFY2(QByteArray(e.what()) == "the X11 display refused a keyboard request", what.constData());
            }
            QVERIFY2(FProbe.KeysDown().empty(), what.constData());
            QVERIFY2(FProbe.KeyMapping() == FMapping, what.constData());
        }
    }
}

void TestKeysX11::pasteMenuTypesTheValuesAsTheyAre() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PrgUSetPath = dir.path() + QStringLiteral("/user/");
    PrgInstPath = dir.path() + QStringLiteral("/inst/");
    PrgSetIni = QStringLiteral("Settings.ini");
    PrgOptIni = QStringLiteral("Options.ini");
    PrgLanguage = QStringLiteral("English");
    QVERIFY(QDir().mkpath(PrgUSetPath));
    {
        TFormMain form;
        // No sign-in: the window is only the paste menu's owner here.
        form.Timer->stop();
        form.sActiveLogin = QStringLiteral("ann+1@mail.example");
        form.sActivePassword = QStringLiteral("p{a}s(s)+w^o%r~d [x] \"'\\| é€😀 {ENTER} ~");
        form.edtUrl->setText(QStringLiteral("https://mail.example/(x)?a=1&b={2}"));
        const std::pair<QAction*, QString> items[] = {
            {form.mnPasteLogin, form.sActiveLogin},
            {form.mnPastePassword, form.sActivePassword},
            {form.mnPasteUrl, form.edtUrl->text()},
        };
        for (const auto& [item, value] : items) {
            TEdits edits;
            QVERIFY(Focus(edits));
            item->trigger();
            KVN_COMPARE_TYPED(edits[0], value);
        }
    }
    PrgUSetPath.clear();
    PrgInstPath.clear();
}

int main(int argc, char** argv) {
    const std::string program = kvntest::FindOnPath("Xvfb");
    if (program.empty()) {
        std::fprintf(stderr, "Xvfb is not installed (scripts/install-deps.sh installs it)\n");
        return 1;
    }
    kvntest::TXvfb server(program);
    if (server.Name().empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", QByteArray::fromStdString(server.Name()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Keys straight to the widgets, with no input method in between.
    qunsetenv("QT_IM_MODULE");
    qunsetenv("WAYLAND_DISPLAY");
    // Nothing of the desktop session: no session bus (Qt on xcb would look for one through the display).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    QApplication app(argc, argv);
    TestKeysX11 test(server.Name());
    return QTest::qExec(&test, argc, argv);
}

#include "test_KeysX11.moc"
