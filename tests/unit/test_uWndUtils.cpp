// The keystroke sender against a recording keyboard: the markup, the key events with their flags, the modifier
// keys put back on every exit, and the program's own keyboard, which needs a screen to type on.
#include "app/uWndUtils.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <utility>

namespace {

class ERecordedFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Letters give their capital's code (Shift for capitals), other printable ASCII its own code.
class TRecordingKeys final : public TKeysBackend {
public:
    // "d16" key down, "u16" key up; capital D and U for extended keys.
    QStringList Events;
    QStringList Boxes;
    TKeyboardState State{};
    int Pumps = 0;
    int Begins = 0;
    int Ends = 0;
    int FailOnCode = -1;  // a key-down of this code fails ...
    bool FailAfter = false; // ... and with this every later event fails too
    bool Failing = false;

    void KeybdEvent(uint8_t AVk, uint8_t AScan, uint32_t AFlags) override {
        if (Failing || (AVk == FailOnCode && !(AFlags & KEYEVENTF_KEYUP))) {
            if (FailAfter) Failing = true;
            throw ERecordedFailure("key " + std::to_string(AVk));
        }
        EXPECT_EQ(AScan, static_cast<uint8_t>((AVk + 7) & 0xFF)) << "scan code of " << int(AVk);
        QString event = QLatin1String((AFlags & KEYEVENTF_KEYUP) ? "u" : "d") + QString::number(AVk);
        if (AFlags & KEYEVENTF_EXTENDEDKEY) event[0] = event[0].toUpper();
        Events << event;
    }
    uint32_t MapVirtualKey(uint32_t ACode, uint32_t AMapType) override {
        EXPECT_EQ(AMapType, 0u);
        return 0x300 + ACode + 7;
    }
    uint16_t VkKeyScan(char16_t AChar) override {
        if (AChar >= u'a' && AChar <= u'z') return static_cast<uint16_t>(AChar - u'a' + u'A');
        if (AChar >= u'A' && AChar <= u'Z') return static_cast<uint16_t>(0x100 | AChar);
        if (AChar >= u' ' && AChar <= u'~') return AChar; // other printable ASCII: the code itself
        return NoKey;
    }
    void BeginSend() override { ++Begins; }
    void EndSend() override {
        EXPECT_EQ(Ends, Begins - 1) << "one end for each begin";
        ++Ends;
    }
    TKeyboardState GetKeyboardState() override { return State; }
    void SetKeyboardState(const TKeyboardState& AState) override { State = AState; }
    void PumpKeyboardMessages() override { ++Pumps; }
    void MessageBox(const QString& AText, const QString& ACaption, int AFlags) override {
        EXPECT_EQ(ACaption, QStringLiteral("SendKeys"));
        EXPECT_EQ(AFlags, 0);
        Boxes << AText;
    }
};

QString Join(const QStringList& AList) {
    return AList.join(QLatin1Char(' '));
}

QString Repeat(const QString& AText, int ACount) {
    QStringList parts;
    for (int i = 0; i < ACount; ++i)
        parts << AText;
    return parts.join(QLatin1Char(' '));
}

struct TCase {
    const char* Text;
    bool Result;
    QString Events;
    QString Boxes;
};

TEST(SendKeys, Markup) {
    const TCase cases[] = {
        {"ab", true, QStringLiteral("d65 u65 d66 u66"), {}},
        {"A", true, QStringLiteral("d16 d65 u65 u16"), {}},
        {"{{}", true, QStringLiteral("d16 d219 u219 u16"), {}},
        {"{}}", true, QStringLiteral("d16 d221 u221 u16"), {}},
        {"x{}}y", true, QStringLiteral("d88 u88 d16 d221 u221 u16 d89 u89"), {}},
        {"{LEFT 5}", true, Repeat(QStringLiteral("D37 U37"), 5), {}},
        {"{left 5}", true, Repeat(QStringLiteral("D37 U37"), 5), {}},
        {"{a 3}", true, QStringLiteral("d16 ") + Repeat(QStringLiteral("d65 u65"), 3) + QStringLiteral(" u16"), {}},
        {"{ENTER}~", true, QStringLiteral("d13 u13 d13 u13"), {}},
        {"+(ab)c", true, QStringLiteral("d16 d65 u65 d66 u66 u16 d67 u67"), {}},
        {"^a%{F4}", true, QStringLiteral("d17 d65 u65 u17 d18 d115 u115 u18"), {}},
        {"+{DEL}", true, QStringLiteral("d16 D46 U46 u16"), {}},
        // An unknown name is reported and skipped; the prefix waits for the next key.
        {"{NOPE}x", true, QStringLiteral("d88 u88"), QStringLiteral("Invalid Key Name")},
        {"^{NOPE}x", true, QStringLiteral("d17 d88 u88 u17"), QStringLiteral("Invalid Key Name")},
        {"{}x", true, QStringLiteral("d88 u88"), QStringLiteral("Invalid Key Name")},
        // A count that is not a number is a bad name too.
        {"{LEFT x}y", true, QStringLiteral("d89 u89"), QStringLiteral("Invalid Key Name")},
        {"a\u00e9b", true, QStringLiteral("d65 u65 d66 u66"), QStringLiteral("Invalid KeyName")},
        // Nothing after an unclosed brace is sent; a prefix already down is let go.
        {"ab{LEFT", false, QStringLiteral("d65 u65 d66 u66"), QStringLiteral("No Close")},
        {"+{LEFT", false, QStringLiteral("d16 u16"), QStringLiteral("No Close")},
        // A group left open does not keep Shift down after the call.
        {"+(ab", true, QStringLiteral("d16 d65 u65 d66 u66 u16"), {}},
        {"", false, {}, {}},
    };
    for (const TCase& c : cases) {
        const QString text = QString::fromUtf8(c.Text);
        SCOPED_TRACE(c.Text);
        TRecordingKeys keys;
        EXPECT_EQ(SendKeys(keys, text, false), c.Result);
        EXPECT_EQ(Join(keys.Events), c.Events);
        EXPECT_EQ(Join(keys.Boxes), c.Boxes);
        EXPECT_EQ(keys.Pumps, 0);
        // Every call that touched the keyboard ends, an unclosed brace too; an empty text touches nothing.
        EXPECT_EQ(keys.Begins, text.isEmpty() ? 0 : 1);
        EXPECT_EQ(keys.Ends, keys.Begins);
    }
}

TEST(SendKeys, EveryKeyName) {
    const std::pair<const char*, int> names[] = {
        {"BACKSPACE", 8}, {"BKSP", 8},    {"BREAK", 3},    {"BS", 8},       {"CAPSLOCK", 20},    {"CLEAR", 12},
        {"DEL", 46},      {"DELETE", 46}, {"DOWN", 40},    {"END", 35},     {"ENTER", 13},       {"ESC", 27},
        {"ESCAPE", 27},   {"F1", 112},    {"F10", 121},    {"F11", 122},    {"F12", 123},        {"F13", 124},
        {"F14", 125},     {"F15", 126},   {"F16", 127},    {"F2", 113},     {"F3", 114},         {"F4", 115},
        {"F5", 116},      {"F6", 117},    {"F7", 118},     {"F8", 119},     {"F9", 120},         {"HELP", 47},
        {"HOME", 36},     {"INS", 45},    {"LEFT", 37},    {"PGDN", 34},    {"PGUP", 33},        {"PRTSC", 42},
        {"RIGHT", 39},    {"SCROLLLOCK", 145}, {"TAB", 9}, {"UP", 38},
    };
    for (const auto& [name, code] : names) {
        SCOPED_TRACE(name);
        TRecordingKeys keys;
        EXPECT_TRUE(SendKeys(keys, QLatin1Char('{') + QLatin1String(name) + QLatin1Char('}'), false));
        const bool extended = (code >= 33 && code <= 40) || code == 45 || code == 46;
        const QString down = QLatin1String(extended ? "D" : "d") + QString::number(code);
        const QString up = QLatin1String(extended ? "U" : "u") + QString::number(code);
        EXPECT_EQ(Join(keys.Events), down + QLatin1Char(' ') + up);
        EXPECT_TRUE(keys.Boxes.isEmpty());
    }
    // Num Lock flips its state bit instead of sending events; the 41st name.
    TRecordingKeys keys;
    EXPECT_TRUE(SendKeys(keys, QStringLiteral("{NUMLOCK}"), false));
    EXPECT_TRUE(keys.Events.isEmpty());
    EXPECT_EQ(keys.State[144], 1);
    EXPECT_TRUE(SendKeys(keys, QStringLiteral("{numlock}"), false));
    EXPECT_EQ(keys.State[144], 0);
}

TEST(SendKeys, HeldModifiersAreReleasedAndPutBack) {
    TRecordingKeys keys;
    keys.State[18] = 0x80;
    keys.State[20] = 1; // Caps Lock on
    keys.State[17] = 0x81;
    keys.State[16] = 0x80;
    EXPECT_TRUE(SendKeys(keys, QStringLiteral("a"), false));
    EXPECT_EQ(Join(keys.Events), QStringLiteral("u18 d20 u20 u17 u16 d65 u65 d18 d20 u20 d17 d16"));

    // Also after an unclosed brace.
    keys.Events.clear();
    EXPECT_FALSE(SendKeys(keys, QStringLiteral("{TAB"), false));
    EXPECT_EQ(Join(keys.Events), QStringLiteral("u18 d20 u20 u17 u16 d18 d20 u20 d17 d16"));

    // Caps Lock that is held down (not just on) is left alone; an empty text touches nothing.
    TRecordingKeys caps;
    caps.State[20] = 0x81;
    caps.State[16] = 0x80;
    EXPECT_TRUE(SendKeys(caps, QStringLiteral("b"), false));
    EXPECT_EQ(Join(caps.Events), QStringLiteral("u16 d66 u66 d16"));
    caps.Events.clear();
    EXPECT_FALSE(SendKeys(caps, QString(), false));
    EXPECT_TRUE(caps.Events.isEmpty());
}

TEST(SendKeys, BackendErrorStillPutsKeysBack) {
    TRecordingKeys keys;
    keys.State[16] = 0x80;
    keys.FailOnCode = 65;
    try {
        SendKeys(keys, QStringLiteral("^a"), false);
        ADD_FAILURE() << "no error";
    } catch (const ERecordedFailure& e) {
        EXPECT_STREQ(e.what(), "key 65");
    }
    EXPECT_EQ(Join(keys.Events), QStringLiteral("u16 d17 u17 d16"));
    EXPECT_EQ(keys.Ends, 1);

    // When the cleanup fails as well, the first error is the one that comes out.
    TRecordingKeys broken;
    broken.State[16] = 0x80;
    broken.FailOnCode = 65;
    broken.FailAfter = true;
    try {
        SendKeys(broken, QStringLiteral("^a"), false);
        ADD_FAILURE() << "no error";
    } catch (const ERecordedFailure& e) {
        EXPECT_STREQ(e.what(), "key 65");
    }
    EXPECT_EQ(Join(broken.Events), QStringLiteral("u16 d17"));
    EXPECT_EQ(broken.Ends, 1);
}

TEST(SendKeys, WaitDispatchesAfterEveryEvent) {
    TRecordingKeys keys;
    EXPECT_TRUE(SendKeys(keys, QStringLiteral("+a{LEFT 2}"), true));
    EXPECT_EQ(keys.Pumps, keys.Events.size());
    EXPECT_EQ(keys.Pumps, 8);
}

TEST(SendKeys, EscapedTextIsTypedAsItIs) {
    const QString text = QStringLiteral("p+w^d%~(x){y}}{");
    TRecordingKeys keys;
    EXPECT_TRUE(SendKeys(keys, SendKeysEscape(text), false));
    TRecordingKeys plain;
    QStringList expected;
    for (const QChar ch : text) {
        const uint16_t key = plain.VkKeyScan(ch.unicode());
        if (key == u'{')
            expected << QStringLiteral("d16 d219 u219 u16");
        else if (key == u'}')
            expected << QStringLiteral("d16 d221 u221 u16");
        else if (key & 0x100)
            expected << QStringLiteral("d16 d%1 u%1 u16").arg(key & 0xFF);
        else {
            // This layout's codes are the characters' own, so "%" and "(" land on extended keys.
            const bool extended = (key >= 33 && key <= 40) || key == 45 || key == 46;
            expected << QString::fromLatin1(extended ? "D%1 U%1" : "d%1 u%1").arg(key);
        }
    }
    EXPECT_EQ(Join(keys.Events).toStdString(), expected.join(QLatin1Char(' ')).toStdString());
    EXPECT_TRUE(keys.Boxes.isEmpty());
}

TEST(SendKeys, ProgramKeyboardNeedsAScreen) {
    TRecordingKeys keys;
    EXPECT_EQ(SetKeysBackend(&keys), nullptr);
    EXPECT_TRUE(SendKeys(QStringLiteral("a"), true));
    EXPECT_EQ(Join(keys.Events), QStringLiteral("d65 u65"));
    EXPECT_EQ(SetKeysBackend(nullptr), &keys);
    // The tests run offscreen: the program's keyboard refuses before any key, whatever DISPLAY says.
    try {
        SendKeys(QStringLiteral("a"), true);
        ADD_FAILURE() << "no error";
    } catch (const EKeysError& e) {
        EXPECT_STREQ(e.what(), "there is no X11 display to type on: the program runs without a screen");
    }
    // An empty text touches no keyboard at all.
    EXPECT_FALSE(SendKeys(QString(), true));
}

} // namespace
