/*
 * Drives and inspects an X server through one Xlib connection of its own, opened in the
 * constructor and closed in the destructor. Tests read which keys are down, the whole key mapping,
 * the indicators and the focus window, and press keys through XTest.
 */
#include "tests/x11/XProbe.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

TXProbe::TXProbe(const std::string& ADisplay) : FDisplay(XOpenDisplay(ADisplay.c_str())) {}

TXProbe::~TXProbe() {
    if (FDisplay) XCloseDisplay(FDisplay);
}

void TXProbe::Sync() {
    XSync(FDisplay, False);
}

std::vector<int> TXProbe::KeysDown() {
    std::vector<int> down;
    char keys[32] = {};
    XQueryKeymap(FDisplay, keys);
    for (int key = 0; key < 256; ++key)
        if (static_cast<unsigned char>(keys[key / 8]) & (1u << (key % 8))) down.push_back(key);
    return down;
}

std::vector<unsigned long> TXProbe::KeyMapping() {
    int min = 0, max = 0, perKey = 0;
    XDisplayKeycodes(FDisplay, &min, &max);
    KeySym* map = XGetKeyboardMapping(FDisplay, static_cast<KeyCode>(min), max - min + 1, &perKey);
    std::vector<unsigned long> result;
    if (map) {
        // The map holds perKey symbols for each code from min to max, copied before XFree releases
        // it.
        result.assign(map, map + static_cast<size_t>(max - min + 1) * static_cast<size_t>(perKey));
        XFree(map);
    }
    return result;
}

int TXProbe::KeyOf(const char* ASymName) {
    const KeySym sym = XStringToKeysym(ASymName);
    return sym == NoSymbol ? 0 : XKeysymToKeycode(FDisplay, sym);
}

bool TXProbe::Key(const char* ASymName, bool ADown) {
    const int key = KeyOf(ASymName);
    // Fails without a matching key code or when XTest refuses; the sync lets later queries see the
    // event.
    if (!key || !XTestFakeKeyEvent(FDisplay, static_cast<unsigned>(key), ADown ? True : False, CurrentTime))
        return false;
    Sync();
    return true;
}

bool TXProbe::Indicator(const char* AName) {
    int index = -1;
    Bool on = False;
    // The indicator is looked up by atom; an unknown name reads as off.
    if (!XkbGetNamedIndicator(FDisplay, XInternAtom(FDisplay, AName, False), &index, &on, nullptr, nullptr))
        return false;
    return on;
}

unsigned long TXProbe::FocusWindow() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(FDisplay, &focus, &revert);
    return focus;
}
