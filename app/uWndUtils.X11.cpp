#include "app/uWndUtils.X11.h"

#include "app/uUtils.Vcl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Xlib after Qt: its macros (None, Bool, KeyPress, ...) clash with the Qt headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

constexpr uint8_t VkShift = 16;
constexpr uint8_t VkControl = 17;
constexpr uint8_t VkMenu = 18;
constexpr uint8_t VkCapital = 20;
constexpr uint8_t VkNumLock = 144;
constexpr uint8_t VkScroll = 145;
constexpr uint8_t VkF1 = 112;
constexpr uint8_t VkF16 = 127;

// Codes the Win32 key codes leave unassigned, handed out by VkKeyScan to characters without a key of their own.
// The sender treats none of them in a special way (Enter, the modifiers, the locks, the extended keys).
constexpr uint8_t CharCodes[] = {0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x97,
                                 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F};

// How long the windows are given to read the keys typed through spare key codes before those codes are mapped
// anew: a window reads a key with the mapping it fetches when it handles the change of mapping.
constexpr std::chrono::milliseconds MappingGrace(100);

// What a US layout types with a key, without and with Shift (the letters apart).
struct TUsKey {
    uint8_t Code;
    char Plain;
    char Shifted;
};
constexpr TUsKey UsKeys[] = {
    {32, ' ', ' '},  {48, '0', ')'},   {49, '1', '!'},  {50, '2', '@'},   {51, '3', '#'},  {52, '4', '$'},
    {53, '5', '%'},  {54, '6', '^'},   {55, '7', '&'},  {56, '8', '*'},   {57, '9', '('},  {186, ';', ':'},
    {187, '=', '+'}, {188, ',', '<'},  {189, '-', '_'}, {190, '.', '>'},  {191, '/', '?'}, {192, '`', '~'},
    {219, '[', '{'}, {220, '\\', '|'}, {221, ']', '}'}, {222, '\'', '"'},
};

// Keys that type no character.
struct TNamedKey {
    uint8_t Code;
    KeySym Sym;
};
constexpr TNamedKey NamedKeys[] = {
    {3, XK_Break},   {8, XK_BackSpace},  {9, XK_Tab},           {12, XK_Clear}, {13, XK_Return}, {20, XK_Caps_Lock},
    {27, XK_Escape}, {33, XK_Prior},     {34, XK_Next},         {35, XK_End},   {36, XK_Home},   {37, XK_Left},
    {38, XK_Up},     {39, XK_Right},     {40, XK_Down},         {42, XK_Print}, {45, XK_Insert}, {46, XK_Delete},
    {47, XK_Help},   {144, XK_Num_Lock}, {145, XK_Scroll_Lock},
};

KeySym NamedKeySym(uint8_t ACode) {
    if (ACode >= VkF1 && ACode <= VkF16) return XK_F1 + (ACode - VkF1);
    for (const TNamedKey& key : NamedKeys)
        if (key.Code == ACode) return key.Sym;
    return NoSymbol;
}

// The key symbol of a character; NoSymbol for the control characters and the surrogate halves.
KeySym KeySymOfChar(char32_t AChar) {
    if ((AChar >= 0x20 && AChar <= 0x7E) || (AChar >= 0xA0 && AChar <= 0xFF)) return AChar;
    if (AChar >= 0x100 && AChar <= 0x10FFFF && !(AChar >= 0xD800 && AChar <= 0xDFFF)) return 0x01000000 | AChar;
    return NoSymbol;
}

// The character a key symbol types; 0 for the symbols of neither the Latin-1 nor the Unicode range.
char32_t CharOfKeySym(KeySym ASym) {
    if ((ASym >= 0x20 && ASym <= 0x7E) || (ASym >= 0xA0 && ASym <= 0xFF)) return static_cast<char32_t>(ASym);
    if (ASym >= 0x01000100 && ASym <= 0x0110FFFF) return static_cast<char32_t>(ASym - 0x01000000);
    if (ASym == XK_EuroSign) return 0x20AC;
    return 0;
}

bool OnGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return qobject_cast<const QGuiApplication*>(app) && app->thread() == QThread::currentThread();
}

// Xlib's default error handler ends the process: a refused request must only fail the call.
thread_local bool XFailed = false;

TX11RequestHook RequestHook;
// Below the key code range of every display (8 at the least).
constexpr KeyCode RefusedKey = 0;

int RecordError(Display*, XErrorEvent*) {
    XFailed = true;
    return 0;
}

} // namespace

// One call of SendKeys on its own connection to the display.
class TX11KeysBackend::TSession {
public:
    explicit TSession(Display* ADisplay) : D(ADisplay) {
        XFailed = false;
        FPreviousHandler = XSetErrorHandler(&RecordError);
        XDisplayKeycodes(D, &FMinKey, &FMaxKey);
        FXkb = XkbGetMap(D, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
        if (!FXkb || !FXkb->map || !FXkb->map->modmap) {
            Close();
            throw EKeysError("the X11 display gives no keyboard map");
        }
        FindModifiers();
        FindSpares();
    }
    ~TSession() {
        if (!FFinished) {
            try {
                Finish();
            } catch (...) {
                // Already failing: the first error is the one reported.
            }
        }
        Close();
    }
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    void KeyDown(uint8_t AVk, char32_t AChar) {
        if (AVk == VkShift || AVk == VkControl || AVk == VkMenu) {
            ModifierDown(FModifiers[AVk - VkShift]);
            return;
        }
        if (const KeySym sym = NamedKeySym(AVk); sym != NoSymbol) {
            NamedKeyDown(AVk, sym);
            return;
        }
        if (AChar != 0) CharDown(AVk, AChar);
    }

    void KeyUp(uint8_t AVk) {
        if (AVk == VkShift || AVk == VkControl || AVk == VkMenu) {
            ModifierUp(FModifiers[AVk - VkShift]);
            return;
        }
        TDown down = std::exchange(FDown[AVk], TDown());
        if (down.Key) Fake(down.Key, false);
        for (auto it = down.ShiftPressed.rbegin(); it != down.ShiftPressed.rend(); ++it)
            Fake(*it, false);
        for (const auto& [key, ours] : down.ShiftReleased)
            Fake(key, true, ours);
    }

    bool ShiftActive() { return (State().mods & ShiftMask) != 0; }

    TKeysBackend::TKeyboardState KeyboardState() {
        TKeysBackend::TKeyboardState state{};
        const std::array<char, 32> keys = QueryKeymap();
        for (size_t i = 0; i < FModifiers.size(); ++i)
            for (KeyCode key : FModifiers[i].Keys)
                if (IsDown(keys, key)) state[VkShift + i] = 0x80;
        for (const uint8_t vk : {VkCapital, VkNumLock, VkScroll}) {
            if (LockOn(vk)) state[vk] |= 1;
            const KeyCode key = KeyOfSym(NamedKeySym(vk));
            if (key && IsDown(keys, key)) state[vk] |= 0x80;
        }
        return state;
    }

    void SetLocks(const TKeysBackend::TKeyboardState& AState) {
        for (const uint8_t vk : {VkCapital, VkNumLock, VkScroll}) {
            const bool on = (AState[vk] & 1) != 0;
            if (LockOn(vk) == on) continue;
            if (const KeyCode key = KeyOfSym(NamedKeySym(vk))) {
                Fake(key, true);
                Fake(key, false);
            } else if (const unsigned mask = LockModifiers(vk)) {
                XkbLockModifiers(D, XkbUseCoreKbd, mask, on ? mask : 0);
            } else {
                throw EKeysError("the keyboard has no key for a lock that was to be switched");
            }
        }
        Sync();
    }

    // Waits until the display has handled every request so far; raises when it refused one.
    void Sync() {
        XSync(D, False);
        if (XFailed) throw EKeysError("the X11 display refused a keyboard request");
    }

    void Pump() {
        Sync();
        if (OnGuiThread()) QCoreApplication::processEvents();
    }

    // Lets go of the keys still held by this call and maps the spare key codes back. Every step is tried; the
    // first error is raised after the last one.
    void Finish() {
        FFinished = true;
        XSync(D, False);
        const bool failedBefore = XFailed;
        // Keys a failed call left down (the sender puts the modifiers back itself). A refused request may have been
        // a release: then any key the call pressed may still be down.
        std::set<KeyCode> release = std::exchange(FPressed, {});
        if (failedBefore) release.merge(FOurs);
        for (KeyCode key : release)
            XTestFakeKeyEvent(D, key, False, CurrentTime);
        FDown.fill(TDown());
        bool bound = false;
        for (const TSpare& spare : FSpares)
            bound = bound || spare.Sym != NoSymbol;
        if (bound) {
            Settle();
            for (TSpare& spare : FSpares) {
                if (spare.Sym == NoSymbol) continue;
                std::vector<KeySym> original = spare.Original;
                XChangeKeyboardMapping(D, spare.Key, static_cast<int>(original.size()), original.data(), 1);
                spare.Sym = NoSymbol;
            }
        }
        XSync(D, False);
        if (XFailed && !failedBefore) throw EKeysError("the X11 display refused to let go of the keys");
        if (failedBefore) throw EKeysError("the X11 display refused a keyboard request");
    }

private:
    struct TModifier {
        const char* Name;
        std::vector<KeyCode> Keys;     // every key that sets the modifier
        KeyCode Main = 0;              // the one pressed for the sender
        std::vector<KeyCode> UserHeld; // let go of while the user held them; the next press is theirs
    };
    // What a key-down did, undone by its key-up.
    struct TDown {
        KeyCode Key = 0;
        std::vector<KeyCode> ShiftPressed;
        std::vector<std::pair<KeyCode, bool>> ShiftReleased; // with whether the call had pressed it
    };
    // A key code without symbols that can be lent to one.
    struct TSpare {
        KeyCode Key = 0;
        std::vector<KeySym> Original;
        KeySym Sym = NoSymbol; // lent to, NoSymbol while free
        unsigned long LastUse = 0;
    };

    void Close() {
        if (FXkb) XkbFreeKeyboard(FXkb, 0, True);
        FXkb = nullptr;
        if (D) {
            XSync(D, False);
            XSetErrorHandler(FPreviousHandler);
            XCloseDisplay(D);
        }
        D = nullptr;
    }

    // The symbols of a key in the layout's group and under the modifiers given; NoSymbol where it has none.
    KeySym SymAt(int AKey, int AGroup, unsigned AMods) const {
        const int groups = XkbKeyNumGroups(FXkb, AKey);
        if (groups == 0) return NoSymbol;
        int group = AGroup;
        if (group >= groups) {
            const unsigned info = XkbKeyGroupInfo(FXkb, AKey);
            switch (XkbOutOfRangeGroupAction(info)) {
            case XkbClampIntoRange:
                group = groups - 1;
                break;
            case XkbRedirectIntoRange:
                group = XkbOutOfRangeGroupNumber(info);
                if (group >= groups) group = 0;
                break;
            default:
                group %= groups;
            }
        }
        const XkbKeyTypePtr type = XkbKeyKeyType(FXkb, AKey, group);
        const unsigned mods = AMods & type->mods.mask;
        int level = 0;
        for (int i = 0; i < type->map_count; ++i) {
            if (type->map[i].active && type->map[i].mods.mask == mods) {
                level = type->map[i].level;
                break;
            }
        }
        if (level >= XkbKeyGroupsWidth(FXkb, AKey)) return NoSymbol;
        return XkbKeySymEntry(FXkb, AKey, level, group);
    }

    // The first key that gives ASym without modifiers in the layout's first group; 0 when none.
    KeyCode KeyOfSym(KeySym ASym) const {
        if (ASym == NoSymbol) return 0;
        for (int key = FMinKey; key <= FMaxKey; ++key)
            if (SymAt(key, 0, 0) == ASym && !IsLent(key)) return static_cast<KeyCode>(key);
        return 0;
    }

    bool IsLent(int AKey) const {
        return std::any_of(FSpares.begin(), FSpares.end(),
                           [AKey](const TSpare& s) { return s.Key == AKey && s.Sym != NoSymbol; });
    }

    void FindModifiers() {
        FModifiers[0].Name = "Shift";
        FModifiers[1].Name = "Ctrl";
        FModifiers[2].Name = "Alt";
        const auto isAlt = [](KeySym s) {
            return s == XK_Alt_L || s == XK_Alt_R || s == XK_Meta_L || s == XK_Meta_R || s == XK_ISO_Level3_Shift ||
                   s == XK_Mode_switch;
        };
        for (int key = FMinKey; key <= FMaxKey; ++key) {
            const unsigned mods = FXkb->map->modmap[key];
            if (!mods) continue;
            const KeySym sym = SymAt(key, 0, 0);
            if (mods & ShiftMask) FModifiers[0].Keys.push_back(static_cast<KeyCode>(key));
            if (mods & ControlMask) FModifiers[1].Keys.push_back(static_cast<KeyCode>(key));
            bool alt = false;
            for (int level = 0; level < XkbKeyGroupsWidth(FXkb, key) && XkbKeyNumGroups(FXkb, key) > 0; ++level)
                alt = alt || isAlt(XkbKeySymEntry(FXkb, key, level, 0));
            if (alt) FModifiers[2].Keys.push_back(static_cast<KeyCode>(key));
            if (sym == XK_Shift_L && !FModifiers[0].Main) FModifiers[0].Main = static_cast<KeyCode>(key);
            if (sym == XK_Control_L && !FModifiers[1].Main) FModifiers[1].Main = static_cast<KeyCode>(key);
            if (sym == XK_Alt_L && !FModifiers[2].Main) FModifiers[2].Main = static_cast<KeyCode>(key);
        }
        for (TModifier& modifier : FModifiers)
            if (!modifier.Main && !modifier.Keys.empty()) modifier.Main = modifier.Keys.front();
    }

    // Key codes without a symbol and without a modifier, highest first (the top of the range is the least used).
    void FindSpares() {
        int perKey = 0;
        KeySym* map = XGetKeyboardMapping(D, static_cast<KeyCode>(FMinKey), FMaxKey - FMinKey + 1, &perKey);
        if (!map) return;
        for (int key = FMaxKey; key >= FMinKey; --key) {
            const KeySym* syms = map + static_cast<ptrdiff_t>(key - FMinKey) * perKey;
            if (FXkb->map->modmap[key] || std::any_of(syms, syms + perKey, [](KeySym s) { return s != NoSymbol; }))
                continue;
            TSpare spare;
            spare.Key = static_cast<KeyCode>(key);
            spare.Original.assign(syms, syms + perKey);
            FSpares.push_back(std::move(spare));
        }
        XFree(map);
    }

    XkbStateRec State() {
        XkbStateRec state{};
        if (XkbGetState(D, XkbUseCoreKbd, &state) != Success) throw EKeysError("the X11 display gives no key state");
        return state;
    }

    std::array<char, 32> QueryKeymap() {
        std::array<char, 32> keys{};
        XQueryKeymap(D, keys.data());
        return keys;
    }

    static bool IsDown(const std::array<char, 32>& AKeys, KeyCode AKey) {
        return (static_cast<unsigned char>(AKeys[AKey / 8]) & (1u << (AKey % 8))) != 0;
    }

    // The key code a request of the call goes with; the test hook may have the display refuse it.
    KeyCode Requested(KeyCode AKey) {
        ++FRequests;
        return RequestHook && RequestHook(FRequests) ? RefusedKey : AKey;
    }

    // One key event. AOurs: a key-down the call lets go of at its end if nothing else does.
    void Fake(KeyCode AKey, bool ADown, bool AOurs = true) {
        if (!XTestFakeKeyEvent(D, Requested(AKey), ADown ? True : False, CurrentTime))
            throw EKeysError("the X11 display refused a key event");
        if (!ADown) {
            FPressed.erase(AKey);
        } else if (AOurs) {
            FPressed.insert(AKey);
            FOurs.insert(AKey);
        }
    }

    void ModifierDown(TModifier& AModifier) {
        if (!AModifier.UserHeld.empty()) {
            for (KeyCode key : std::exchange(AModifier.UserHeld, {}))
                Fake(key, true, false);
            return;
        }
        if (!AModifier.Main) throw EKeysError(std::string("the keyboard has no ") + AModifier.Name + " key");
        Fake(AModifier.Main, true);
    }

    // Every key of the modifier that is down goes up; those the call had not pressed are the user's.
    void ModifierUp(TModifier& AModifier) {
        const std::array<char, 32> keys = QueryKeymap();
        for (KeyCode key : AModifier.Keys) {
            if (!IsDown(keys, key)) continue;
            const bool ours = FPressed.count(key) != 0;
            Fake(key, false);
            if (!ours &&
                std::find(AModifier.UserHeld.begin(), AModifier.UserHeld.end(), key) == AModifier.UserHeld.end())
                AModifier.UserHeld.push_back(key);
        }
    }

    // A key that types no character goes with the modifiers held: Shift+Tab stays Shift+Tab.
    void NamedKeyDown(uint8_t AVk, KeySym ASym) {
        KeyCode key = KeyOfSym(ASym);
        if (!key) key = Lend(ASym);
        Fake(key, true);
        FDown[AVk] = TDown();
        FDown[AVk].Key = key;
    }

    // A character goes with the key of the layout that gives it under the modifiers of the moment, else with
    // Shift pressed or let go for it, else through a spare key code lent to it.
    void CharDown(uint8_t AVk, char32_t AChar) {
        const KeySym sym = KeySymOfChar(AChar);
        if (sym == NoSymbol) throw EKeysError("a character has no X11 key symbol");
        TDown down;
        for (TSpare& spare : FSpares) {
            if (spare.Sym == sym) {
                spare.LastUse = ++FClock;
                down.Key = spare.Key;
            }
        }
        if (!down.Key) {
            const XkbStateRec state = State();
            KeyCode flipped = 0;
            for (int key = FMinKey; key <= FMaxKey && !down.Key; ++key) {
                if (IsLent(key)) continue;
                if (CharOfKeySym(SymAt(key, state.group, state.mods)) == AChar)
                    down.Key = static_cast<KeyCode>(key);
                else if (!flipped && CharOfKeySym(SymAt(key, state.group, state.mods ^ ShiftMask)) == AChar)
                    flipped = static_cast<KeyCode>(key);
            }
            if (!down.Key && flipped && FModifiers[0].Main) {
                down.Key = flipped;
                if (state.mods & ShiftMask) {
                    const std::array<char, 32> keys = QueryKeymap();
                    for (KeyCode key : FModifiers[0].Keys) {
                        if (!IsDown(keys, key)) continue;
                        down.ShiftReleased.emplace_back(key, FPressed.count(key) != 0);
                        Fake(key, false);
                    }
                } else {
                    Fake(FModifiers[0].Main, true);
                    down.ShiftPressed.push_back(FModifiers[0].Main);
                }
            }
        }
        if (!down.Key) down.Key = Lend(sym);
        Fake(down.Key, true);
        FDown[AVk] = std::move(down);
    }

    // Maps a spare key code to ASym for the rest of the call. With every spare code lent, the one used longest
    // ago is taken back once the windows have had the time to read the keys typed with it.
    KeyCode Lend(KeySym ASym) {
        TSpare* spare = nullptr;
        for (TSpare& s : FSpares) {
            if (s.Sym == NoSymbol) {
                spare = &s;
                break;
            }
        }
        if (!spare) {
            for (TSpare& s : FSpares) {
                const bool held =
                    std::any_of(FDown.begin(), FDown.end(), [&s](const TDown& d) { return d.Key == s.Key; });
                if (!held && (!spare || s.LastUse < spare->LastUse)) spare = &s;
            }
            if (!spare) throw EKeysError("the keyboard has no free key code to type a character with");
            Settle();
        }
        KeySym syms[2] = {ASym, ASym};
        XChangeKeyboardMapping(D, Requested(spare->Key), 2, syms, 1);
        spare->Sym = ASym;
        spare->LastUse = ++FClock;
        Sync();
        return spare->Key;
    }

    // Gives the windows the time to read what was typed so far; the windows of this thread are served meanwhile.
    void Settle() {
        XSync(D, False);
        const bool gui = OnGuiThread();
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < MappingGrace.count()) {
            if (gui) QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The modifier a lock key locks; 0 for Scroll Lock, which locks none.
    unsigned LockModifiers(uint8_t AVk) {
        if (AVk == VkCapital) return LockMask;
        if (AVk == VkNumLock) return XkbKeysymToModifiers(D, XK_Num_Lock);
        return 0;
    }

    // From the keyboard's indicator of that name; from the locked modifiers where the keyboard has none.
    bool LockOn(uint8_t AVk) {
        const char* name = AVk == VkCapital ? "Caps Lock" : AVk == VkNumLock ? "Num Lock" : "Scroll Lock";
        int index = -1;
        Bool on = False;
        if (XkbGetNamedIndicator(D, XInternAtom(D, name, False), &index, &on, nullptr, nullptr) && index >= 0 &&
            index < 32) {
            unsigned indicators = 0;
            if (XkbGetIndicatorState(D, XkbUseCoreKbd, &indicators) == Success) return (indicators >> index) & 1;
        }
        const unsigned mask = LockModifiers(AVk);
        return mask && (State().locked_mods & mask) != 0;
    }

    Display* D;
    XkbDescPtr FXkb = nullptr;
    int FMinKey = 8;
    int FMaxKey = 255;
    int (*FPreviousHandler)(Display*, XErrorEvent*) = nullptr;
    std::array<TModifier, 3> FModifiers{};
    std::array<TDown, 256> FDown{};
    std::vector<TSpare> FSpares;
    std::set<KeyCode> FPressed;
    std::set<KeyCode> FOurs; // every key the call pressed for itself, up or down
    int FRequests = 0;
    unsigned long FClock = 0;
    bool FFinished = false;
};

TX11RequestHook SetX11RequestHook(TX11RequestHook AHook) {
    return std::exchange(RequestHook, std::move(AHook));
}

TX11KeysBackend::TX11KeysBackend() = default;

TX11KeysBackend::~TX11KeysBackend() = default;

TX11KeysBackend::TSession& TX11KeysBackend::Session() {
    if (!FSession) throw EKeysError("the keyboard is used outside a call of SendKeys");
    return *FSession;
}

void TX11KeysBackend::BeginSend() {
    FSession.reset();
    // A program without a screen has no window to type into, whatever DISPLAY says.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("offscreen") || platform.startsWith(QLatin1String("minimal")))
            throw EKeysError("there is no X11 display to type on: the program runs without a screen");
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) throw EKeysError("there is no X11 display to type on");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        throw EKeysError("the X11 display offers no XTest extension to type with");
    }
    int opcode = 0;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        throw EKeysError("the X11 display offers no keyboard extension (XKB)");
    }
    FSession = std::make_unique<TSession>(display);
}

void TX11KeysBackend::EndSend() {
    std::unique_ptr<TSession> session = std::move(FSession);
    FHighSurrogate = 0;
    if (session) session->Finish();
}

void TX11KeysBackend::KeybdEvent(uint8_t AVk, uint8_t, uint32_t AFlags) {
    TSession& session = Session();
    if (AFlags & KEYEVENTF_KEYUP) {
        session.KeyUp(AVk);
        return;
    }
    char32_t ch = 0;
    if (AVk >= 'A' && AVk <= 'Z') {
        ch = session.ShiftActive() ? AVk : AVk - 'A' + 'a';
    } else if (const auto it = std::find(std::begin(CharCodes), std::end(CharCodes), AVk); it != std::end(CharCodes)) {
        ch = FCharOfCode[AVk];
        if (ch == 0) return; // the first half of a surrogate pair
    } else {
        for (const TUsKey& key : UsKeys)
            if (key.Code == AVk) ch = static_cast<unsigned char>(session.ShiftActive() ? key.Shifted : key.Plain);
        if (ch == 0 && NamedKeySym(AVk) == NoSymbol && AVk != VkShift && AVk != VkControl && AVk != VkMenu)
            throw EKeysError("no key of the X11 display answers to virtual-key code " + std::to_string(AVk));
    }
    session.KeyDown(AVk, ch);
}

uint32_t TX11KeysBackend::MapVirtualKey(uint32_t, uint32_t) {
    return 0;
}

uint16_t TX11KeysBackend::VkKeyScan(char16_t AChar) {
    const char16_t high = std::exchange(FHighSurrogate, 0);
    char32_t ch = AChar;
    if (AChar >= u'a' && AChar <= u'z') return static_cast<uint16_t>(AChar - u'a' + 'A');
    if (AChar >= u'A' && AChar <= u'Z') return static_cast<uint16_t>(0x100 | AChar);
    for (const TUsKey& key : UsKeys) {
        if (AChar == static_cast<unsigned char>(key.Plain)) return key.Code;
        if (AChar == static_cast<unsigned char>(key.Shifted)) return static_cast<uint16_t>(0x100 | key.Code);
    }
    switch (AChar) {
    case u'\b':
        return 8;
    case u'\t':
        return 9;
    case u'\n':
    case u'\r':
        return 13;
    case 0x1B:
        return 27;
    default:
        break;
    }
    if (AChar >= 0xD800 && AChar <= 0xDBFF) {
        // Typed with the second half, which comes next.
        FHighSurrogate = AChar;
        ch = 0;
    } else if (AChar >= 0xDC00 && AChar <= 0xDFFF) {
        if (!high) return NoKey;
        ch = 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (AChar - 0xDC00);
    } else if (KeySymOfChar(ch) == NoSymbol) {
        return NoKey;
    }
    const uint8_t code = CharCodes[FNextCode];
    FNextCode = (FNextCode + 1) % std::size(CharCodes);
    FCharOfCode[code] = ch;
    return code;
}

TKeysBackend::TKeyboardState TX11KeysBackend::GetKeyboardState() {
    return Session().KeyboardState();
}

void TX11KeysBackend::SetKeyboardState(const TKeyboardState& AState) {
    Session().SetLocks(AState);
}

void TX11KeysBackend::PumpKeyboardMessages() {
    Session().Pump();
}

void TX11KeysBackend::MessageBox(const QString& AText, const QString& ACaption, int AFlags) {
    MsgBox(AText, ACaption, AFlags);
}
