#pragma once
// What the keystroke tests see of the X server through a connection of their own, with Xlib kept out of the Qt
// test's translation unit (its macros clash with Qt's headers).

#include <string>
#include <vector>

class TXProbe {
public:
    explicit TXProbe(const std::string& ADisplay);
    ~TXProbe();
    TXProbe(const TXProbe&) = delete;
    TXProbe& operator=(const TXProbe&) = delete;

    bool IsOpen() const { return FDisplay != nullptr; }
    // The key codes that are down now.
    std::vector<int> KeysDown();
    // The whole key mapping: every key code's symbols, in order.
    std::vector<unsigned long> KeyMapping();
    // The key code of the first key with the symbol named (as Xlib names them: "Shift_L"); 0 when none.
    int KeyOf(const char* ASymName);
    // Presses or lets go of that key as the user would, through XTest.
    bool Key(const char* ASymName, bool ADown);
    // The keyboard indicator of that name ("Caps Lock", "Num Lock").
    bool Indicator(const char* AName);
    // The window with the input focus.
    unsigned long FocusWindow();

private:
    void Sync();

    struct _XDisplay* FDisplay = nullptr;
};
