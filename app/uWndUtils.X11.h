#pragma once
// The keystroke sender's keyboard on an X11 display: key events through the XTest extension.

#include "app/uWndUtils.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>

// Types on the display of DISPLAY, for the window that has the input focus there. Virtual-key codes are those of
// a US layout: a character key with the Shift state of the moment stands for the character that layout gives,
// which is then typed with the key of the display's own layout that gives it. A character no key gives is typed
// through a spare key code mapped to it for the length of the call and mapped back at its end. VkKeyScan hands
// out codes of their own to characters a US layout has no key for. Caps Lock and Num Lock are read from the
// keyboard's indicators. Modifier keys held when typing begins are let go and pressed again by the sender; at
// the end of a call every other key the call pressed is up.
class TX11KeysBackend final : public TKeysBackend {
public:
    TX11KeysBackend();
    ~TX11KeysBackend() override;
    TX11KeysBackend(const TX11KeysBackend&) = delete;
    TX11KeysBackend& operator=(const TX11KeysBackend&) = delete;

    // Raises EKeysError when the program runs without a screen (the offscreen platform), no display can be
    // opened (Wayland without XWayland, no desktop at all) or the display has no XTest.
    void BeginSend() override;
    // Lets go of the keys the call still holds (after a refused request, every key it pressed) and maps the spare
    // key codes back; raises EKeysError when the display refused a request of the call.
    void EndSend() override;
    void KeybdEvent(uint8_t AVk, uint8_t AScan, uint32_t AFlags) override;
    // X11 keys have no scan codes: always 0.
    uint32_t MapVirtualKey(uint32_t ACode, uint32_t AMapType) override;
    uint16_t VkKeyScan(char16_t AChar) override;
    TKeyboardState GetKeyboardState() override;
    // Only the lock keys (Caps Lock, Num Lock, Scroll Lock) are set: each whose bit 0 differs is toggled.
    void SetKeyboardState(const TKeyboardState& AState) override;
    // Waits until the display has taken every event so far, then lets this thread's windows handle theirs.
    void PumpKeyboardMessages() override;
    void MessageBox(const QString& AText, const QString& ACaption, int AFlags) override;

private:
    class TSession;
    TSession& Session();

    std::unique_ptr<TSession> FSession;
    // The characters of the codes VkKeyScan hands out; 0 for the first half of a surrogate pair, which types
    // nothing by itself.
    std::array<char32_t, 256> FCharOfCode{};
    size_t FNextCode = 0;
    char16_t FHighSurrogate = 0;
};

// Tests only: asked before each key event and each change of the key mapping a call types with, numbered from 1 in
// each call; True sends that request with a key code no display accepts, so that the display refuses it. What the
// end of a call sends to put the keys and the mapping back is not asked about. Installs AHook (an empty one sends
// every request as it is); returns the hook it replaces.
using TX11RequestHook = std::function<bool(int ARequest)>;
TX11RequestHook SetX11RequestHook(TX11RequestHook AHook);
