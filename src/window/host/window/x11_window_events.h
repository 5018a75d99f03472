// The window events that the window library does not deliver as the program
// needs them, caught on the window's own connection as they arrive: the close
// request, which must not destroy the window; the Pause and Break keys and
// Shift+Tab, which the library never reports; the keys with a character of
// their own typed with Ctrl, whose character alone would not tell them from
// Ctrl with a letter; and the exposure of a covered
// part of the window. Everything here runs on the window thread.
#pragma once

#include "window/errors/host_flags.h"
#include "window/host/keys/key_translation.h"

#include "window/host/window/x11_headers.h"

// A key event that the hook rewrote so that the window library delivers it,
// in order with the other keys, through an ordinary key callback. The hook
// marks it by a pointer position that no real event can have.
enum class MarkedKey {
    none,
    pause,    // delivered as the Num Lock special key
    breakKey, // likewise
    shiftTab, // delivered as the character 9 with Shift taken out of its state
    // Enter, keypad Enter, Backspace, Tab or the space bar with Ctrl: the
    // character delivered is the key's plain one, not a Ctrl+letter.
    ownKeyWithCtrl,
};

MarkedKey markedKey(int x, int y);

struct WindowEventTargets {
    HostFlags& flags;
    // Used only when the keyboard has no Num Lock key to deliver Pause and
    // Break through; they are then reported as they arrive.
    KeyTranslation& keys;
};

// Installs the hook on the connection of the window library's window, and
// asks the server to report a held key's repeats as presses only.
void installWindowEventHook(Display* display, WindowEventTargets targets);

// Whether part of the window was uncovered since the last call; its picture
// must then be drawn again even when nothing else is new.
bool takeWindowExposed();
