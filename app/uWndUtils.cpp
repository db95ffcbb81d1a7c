#include "app/uWndUtils.h"

#include "app/uWndUtils.X11.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <utility>

namespace {

constexpr uint8_t VK_ENTER = 13;
constexpr uint8_t VK_SHIFT = 16;
constexpr uint8_t VK_CONTROL = 17;
constexpr uint8_t VK_MENU = 18; // Alt
constexpr uint8_t VK_CAPITAL = 20;
constexpr uint8_t VK_NUMLOCK = 144;
// Shift plus these codes type the braces on the layout the codes assume.
constexpr uint16_t KeyOpenBrace = 0x100 | 219;
constexpr uint16_t KeyCloseBrace = 0x100 | 221;
constexpr int MaxNameLength = 255;

const QString Caption = QStringLiteral("SendKeys");

struct TKeyName {
    const char* Name;
    uint8_t Code;
};

// Sorted by name as bytes: looked up by binary search.
constexpr std::array<TKeyName, 41> KeyNames{{
    {"BACKSPACE", 8}, {"BKSP", 8},        {"BREAK", 3},     {"BS", 8},       {"CAPSLOCK", 20}, {"CLEAR", 12},
    {"DEL", 46},      {"DELETE", 46},     {"DOWN", 40},     {"END", 35},     {"ENTER", 13},    {"ESC", 27},
    {"ESCAPE", 27},   {"F1", 112},        {"F10", 121},     {"F11", 122},    {"F12", 123},     {"F13", 124},
    {"F14", 125},     {"F15", 126},       {"F16", 127},     {"F2", 113},     {"F3", 114},      {"F4", 115},
    {"F5", 116},      {"F6", 117},        {"F7", 118},      {"F8", 119},     {"F9", 120},      {"HELP", 47},
    {"HOME", 36},     {"INS", 45},        {"LEFT", 37},     {"NUMLOCK", 144}, {"PGDN", 34},    {"PGUP", 33},
    {"PRTSC", 42},    {"RIGHT", 39},      {"SCROLLLOCK", 145}, {"TAB", 9},   {"UP", 38},
}};

constexpr bool NamesSorted() {
    for (size_t i = 1; i < KeyNames.size(); ++i) {
        const char* a = KeyNames[i - 1].Name;
        const char* b = KeyNames[i].Name;
        while (*a && *a == *b) {
            ++a;
            ++b;
        }
        if (static_cast<unsigned char>(*a) >= static_cast<unsigned char>(*b)) return false;
    }
    return true;
}
static_assert(NamesSorted(), "the key names are searched by halves");

uint16_t FindKeyName(const QString& AName) {
    const QByteArray name = AName.toLatin1();
    const auto it = std::lower_bound(KeyNames.begin(), KeyNames.end(), name,
                                     [](const TKeyName& AItem, const QByteArray& AKey) {
                                         return std::strcmp(AItem.Name, AKey.constData()) < 0;
                                     });
    if (it == KeyNames.end() || name != it->Name || AName.size() != name.size()) return TKeysBackend::NoKey;
    return it->Code;
}

// Page up and down, end, home, the arrows, insert and delete.
bool IsExtendedKey(uint8_t ACode) {
    return (ACode >= 33 && ACode <= 40) || ACode == 45 || ACode == 46;
}

TKeysBackend* CurrentBackend = nullptr;

// One call of SendKeys.
class TKeySender {
public:
    TKeySender(TKeysBackend& ABackend, bool AWait) : FKeys(ABackend), FWait(AWait) {}

    bool Run(const QString& AText) {
        if (AText.isEmpty()) return false;
        FKeys.BeginSend();
        bool result = false;
        try {
            result = Walk(AText);
        } catch (...) {
            // Already failing: the keys are put back as far as the backend allows, and the first error goes on.
            Finish(false);
            EndQuietly();
            throw;
        }
        try {
            Finish(true);
        } catch (...) {
            EndQuietly();
            throw;
        }
        FKeys.EndSend();
        return result;
    }

private:
    void Event(uint8_t ACode, uint32_t AFlags) {
        const auto scan = static_cast<uint8_t>(FKeys.MapVirtualKey(ACode, 0) & 0xFF);
        FKeys.KeybdEvent(ACode, scan, AFlags);
        if (FWait) FKeys.PumpKeyboardMessages();
    }

    void Press(uint8_t ACode, int ACount, bool ARelease) {
        if (ACode == VK_NUMLOCK) {
            TKeysBackend::TKeyboardState state = FKeys.GetKeyboardState();
            state[VK_NUMLOCK] ^= 1;
            FKeys.SetKeyboardState(state);
            return;
        }
        const uint32_t flags = IsExtendedKey(ACode) ? TKeysBackend::KEYEVENTF_EXTENDEDKEY : 0;
        for (int i = 0; i < ACount; ++i) {
            Event(ACode, flags);
            if (ARelease) Event(ACode, flags | TKeysBackend::KEYEVENTF_KEYUP);
        }
    }

    void Release(uint8_t ACode) { Event(ACode, TKeysBackend::KEYEVENTF_KEYUP); }

    void SendKeyValue(uint16_t AValue, int ACount) {
        const auto shift = static_cast<uint8_t>(AValue >> 8);
        const auto code = static_cast<uint8_t>(AValue & 0xFF);
        if (shift & 1) Press(VK_SHIFT, 1, false);
        if (shift & 2) Press(VK_CONTROL, 1, false);
        if (shift & 4) Press(VK_MENU, 1, false);
        Press(code, ACount, true);
        if (shift & 1) Release(VK_SHIFT);
        if (shift & 2) Release(VK_CONTROL);
        if (shift & 4) Release(VK_MENU);
    }

    // Each mark is cleared once its key is up, so that a failed release is tried again at the end.
    void ReleasePrefixes(bool AForce = false) {
        if (FGroup && !AForce) return;
        if (FShift) {
            Release(VK_SHIFT);
            FShift = false;
        }
        if (FCtrl) {
            Release(VK_CONTROL);
            FCtrl = false;
        }
        if (FAlt) {
            Release(VK_MENU);
            FAlt = false;
        }
    }

    void Prefix(bool& AMark, uint8_t ACode) {
        AMark = true;
        Press(ACode, 1, false);
    }

    void ShowError(const QString& AText) { FKeys.MessageBox(AText, Caption, 0); }

    void EndQuietly() {
        try {
            FKeys.EndSend();
        } catch (...) {
            // The error that ended the call is the one to report.
        }
    }

    bool Walk(const QString& AText) {
        const TKeysBackend::TKeyboardState state = FKeys.GetKeyboardState();
        if (state[VK_MENU] & 0x80) {
            Release(VK_MENU);
            FHeldAlt = true;
        }
        if (state[VK_CAPITAL] == 1) {
            Press(VK_CAPITAL, 1, true);
            FCapsOn = true;
        }
        if (state[VK_CONTROL] & 0x80) {
            Release(VK_CONTROL);
            FHeldCtrl = true;
        }
        if (state[VK_SHIFT] & 0x80) {
            Release(VK_SHIFT);
            FHeldShift = true;
        }

        const qsizetype length = AText.size();
        qsizetype i = 0;
        while (i < length) {
            const QChar ch = AText.at(i);
            switch (ch.unicode()) {
            case '+':
                Prefix(FShift, VK_SHIFT);
                ++i;
                break;
            case '^':
                Prefix(FCtrl, VK_CONTROL);
                ++i;
                break;
            case '%':
                Prefix(FAlt, VK_MENU);
                ++i;
                break;
            case '(':
                FGroup = true;
                ++i;
                break;
            case ')':
                FGroup = false;
                ReleasePrefixes();
                ++i;
                break;
            case '~':
                Press(VK_ENTER, 1, true);
                ReleasePrefixes();
                ++i;
                break;
            case '{':
                if (!Braces(AText, i)) return false;
                break;
            default: {
                const uint16_t key = FKeys.VkKeyScan(ch.unicode());
                if (key == TKeysBackend::NoKey) {
                    ShowError(QStringLiteral("Invalid KeyName"));
                } else {
                    SendKeyValue(key, 1);
                    ReleasePrefixes();
                }
                ++i;
                break;
            }
            }
        }
        return true;
    }

    // The text from the opening brace at AIndex; AIndex ends after it. False when no closing brace follows.
    bool Braces(const QString& AText, qsizetype& AIndex) {
        const qsizetype length = AText.size();
        if (AIndex + 1 < length && AText.at(AIndex + 1) == QLatin1Char('{')) {
            SendKeyValue(KeyOpenBrace, 1);
            ReleasePrefixes();
            AIndex += 3;
            return true;
        }
        QString name;
        qsizetype j = AIndex + 1;
        for (; j < length && AText.at(j) != QLatin1Char('}'); ++j) {
            QChar c = AText.at(j);
            if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 'a' + 'A');
            if (name.size() < MaxNameLength) name += c;
        }
        if (j >= length) {
            ShowError(QStringLiteral("No Close"));
            return false;
        }
        if (j + 1 < length && AText.at(j + 1) == QLatin1Char('}')) {
            SendKeyValue(KeyCloseBrace, 1);
            ReleasePrefixes();
            AIndex = j + 2;
            return true;
        }
        AIndex = j + 1;

        int count = 1;
        bool valid = true;
        const qsizetype blank = name.indexOf(QLatin1Char(' '));
        if (blank >= 0) {
            count = name.mid(blank + 1).toInt(&valid, 10);
            name.truncate(blank);
        }
        uint16_t key = TKeysBackend::NoKey;
        if (valid) key = name.size() == 1 ? FKeys.VkKeyScan(name.at(0).unicode()) : FindKeyName(name);
        if (key == TKeysBackend::NoKey) {
            ShowError(QStringLiteral("Invalid Key Name"));
            return true;
        }
        SendKeyValue(key, count);
        ReleasePrefixes();
        return true;
    }

    // Lets go of the prefixes (an open group too) and puts back what the user held. Every step is tried; with
    // ARaise the first error is raised after the last step.
    void Finish(bool ARaise) {
        std::exception_ptr first;
        const auto attempt = [&first](const std::function<void()>& AStep) {
            try {
                AStep();
            } catch (...) {
                if (!first) first = std::current_exception();
            }
        };
        FGroup = false;
        attempt([this] { ReleasePrefixes(true); });
        // A mark still set means its release failed: drop it, there is nothing more to try.
        FShift = FCtrl = FAlt = false;
        if (FHeldAlt) attempt([this] { Press(VK_MENU, 1, false); });
        if (FCapsOn) attempt([this] { Press(VK_CAPITAL, 1, true); });
        if (FHeldCtrl) attempt([this] { Press(VK_CONTROL, 1, false); });
        if (FHeldShift) attempt([this] { Press(VK_SHIFT, 1, false); });
        if (ARaise && first) std::rethrow_exception(first);
    }

    TKeysBackend& FKeys;
    bool FWait;
    bool FGroup = false;
    bool FShift = false;
    bool FCtrl = false;
    bool FAlt = false;
    // Released (Caps Lock: switched off) by this call, to be put back at its end.
    bool FHeldAlt = false;
    bool FHeldCtrl = false;
    bool FHeldShift = false;
    bool FCapsOn = false;
};

} // namespace

TKeysBackend* SetKeysBackend(TKeysBackend* ABackend) {
    return std::exchange(CurrentBackend, ABackend);
}

bool SendKeys(TKeysBackend& ABackend, const QString& AText, bool AWait) {
    return TKeySender(ABackend, AWait).Run(AText);
}

bool SendKeys(const QString& AText, bool AWait) {
    if (CurrentBackend) return SendKeys(*CurrentBackend, AText, AWait);
    TX11KeysBackend keys;
    return SendKeys(keys, AText, AWait);
}

QString SendKeysEscape(const QString& AText) {
    QString result;
    result.reserve(AText.size() * 2);
    for (const QChar ch : AText) {
        switch (ch.unicode()) {
        case '{':
            result += QStringLiteral("{{}");
            break;
        case '}':
            result += QStringLiteral("{}}");
            break;
        case '+':
        case '^':
        case '%':
        case '~':
        case '(':
        case ')':
            result += QLatin1Char('{') + ch + QLatin1Char('}');
            break;
        default:
            result += ch;
        }
    }
    return result;
}
