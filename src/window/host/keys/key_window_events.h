// What the window library's keyboard callbacks deliver, as key events. The
// callbacks pass these on to keyDown and keyUp; the values are the window
// library's own, repeated here so that this stays free of its headers.
// Pure functions: any thread.
#pragma once

#include "window/host/keys/key_table.h"
#include "window/host/keys/key_translation.h"

#include <optional>

// The special-key values of the special and special-up callbacks.
namespace windowKey {
constexpr int f1 = 1; // F1-F12 are 1-12
constexpr int f12 = 12;
constexpr int left = 100;
constexpr int up = 101;
constexpr int right = 102;
constexpr int down = 103;
constexpr int pageUp = 104;
constexpr int pageDown = 105;
constexpr int home = 106;
constexpr int end = 107;
constexpr int insert = 108;
constexpr int numLock = 109;
constexpr int begin = 110;
constexpr int deleteKey = 111;
constexpr int shiftLeft = 112;
constexpr int shiftRight = 113;
constexpr int ctrlLeft = 114;
constexpr int ctrlRight = 115;
constexpr int altLeft = 116;
constexpr int altRight = 117;
} // namespace windowKey

// A character callback value. The window system turns Ctrl with a letter
// into its control character, so with Ctrl held 1-26 go back to the letter
// (upper case when Shift is held too) and 10 to Enter; the key table then
// applies Ctrl. The byte 127 is the Delete key.
KeyCode characterKeyCode(unsigned char character, bool ctrlHeld, bool shiftHeld);

// A key with a character of its own (Enter, keypad Enter, Backspace, Tab, the
// space bar) typed with Ctrl. The window system here types its plain
// character (the space bar NUL), which the rule above would take for Ctrl
// with a letter: Ctrl+Enter would end a reply as Ctrl+M does. A PC keyboard
// types the line feed for Enter, 127 for Backspace, a space for the space bar
// and nothing for Tab; this gives that character, or nothing. Other values
// are returned as they are.
std::optional<unsigned char> ownKeyCharacterWithCtrl(unsigned char typed);

// A special callback value: a function key, a cursor-block key or one of the
// left and right Shift, Ctrl and Alt keys. Nothing for the keys that are not
// window key events here (Num Lock is polled) or that have no code.
std::optional<KeyCode> specialKeyCode(int special);

// The modifiers the window reports down just before a key event. Its Shift
// also counts Caps Lock, so it can only tell for certain that Shift is up.
struct ReportedModifiers {
    bool shiftOrCapsLock = false;
    bool ctrl = false;
    bool alt = false;
};

// A Shift, Ctrl or Alt key that heldKeys still holds while the window reports
// it up was released while another window had the keyboard (Alt+Tab to
// another program, for one): its release is reported now, before the key
// event, so that the key is not taken as a combination.
void releaseModifiersReportedUp(KeyTranslation& translation, ReportedModifiers reported);
