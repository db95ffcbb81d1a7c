#pragma once
// Window utilities: the keystroke sender, which types a text with a small markup as synthetic key events.
//
// Markup: "+", "^" and "%" hold Shift, Ctrl and Alt for the next key, or for a group in parentheses; "~" is
// Enter; "{NAME}" or "{NAME count}" is a named key (or one character) repeated; "{{}" and "{}}" are the braces.

#include <QString>

#include <array>
#include <cstdint>
#include <stdexcept>

// The keyboard functions SendKeys works through, shaped after the Win32-style keyboard API: virtual-key codes,
// a 256-byte keyboard state (bit 7: down, bit 0: toggled on) and key values whose low byte is the code and whose
// high byte the shift state (bit 0 Shift, bit 1 Ctrl, bit 2 Alt).
class TKeysBackend {
public:
    using TKeyboardState = std::array<uint8_t, 256>;

    static constexpr uint32_t KEYEVENTF_EXTENDEDKEY = 0x1;
    static constexpr uint32_t KEYEVENTF_KEYUP = 0x2;
    static constexpr uint16_t NoKey = 0xFFFF;

    virtual ~TKeysBackend() = default;
    // Around one call of SendKeys. Begin comes before anything else: a keyboard that cannot type raises there,
    // before any key is sent. End comes on every exit once Begin has succeeded, after the keys are put back: it
    // lets go of whatever the backend still holds.
    virtual void BeginSend() {}
    virtual void EndSend() {}
    // One synthetic key event.
    virtual void KeybdEvent(uint8_t AVk, uint8_t AScan, uint32_t AFlags) = 0;
    // The scan code of a virtual key (map type 0).
    virtual uint32_t MapVirtualKey(uint32_t ACode, uint32_t AMapType) = 0;
    // The key value that types the character; NoKey when no key does.
    virtual uint16_t VkKeyScan(char16_t AChar) = 0;
    virtual TKeyboardState GetKeyboardState() = 0;
    virtual void SetKeyboardState(const TKeyboardState& AState) = 0;
    // Dispatches the keyboard events waiting for the calling thread, until none is left.
    virtual void PumpKeyboardMessages() = 0;
    // A message box without an owner window.
    virtual void MessageBox(const QString& AText, const QString& ACaption, int AFlags) = 0;
};

// What the program's backend raises when it cannot type: no X11 display to type on, no XTest on it, or a key
// event the display refused. The text names the reason, never a key typed.
class EKeysError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The backend SendKeys uses; nullptr brings back the program's own, which types on the X11 display through XTest
// (app/uWndUtils.X11.h). Returns the one it replaces (nullptr for the program's own). Tests install a recording
// backend this way.
TKeysBackend* SetKeysBackend(TKeysBackend* ABackend);

// Types AText as key events for the window with the keyboard focus. With AWait the keyboard events are dispatched
// after every key event. False for an empty text and for a brace without its closing one ("No Close"); an unknown
// key name ("Invalid Key Name") or character ("Invalid KeyName") is reported and skipped. Modifier keys the user
// held and Caps Lock are released while typing and put back on every exit; an error of the backend reaches the
// caller after that. An empty text touches no keyboard.
bool SendKeys(const QString& AText, bool AWait);
bool SendKeys(TKeysBackend& ABackend, const QString& AText, bool AWait);
// AText with every markup character in braces, so that SendKeys types it as it is.
QString SendKeysEscape(const QString& AText);
