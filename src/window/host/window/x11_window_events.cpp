#include "window/host/window/x11_window_events.h"

#include "window/host/keys/key_table.h"

#include <array>
#include <optional>

#define KeyCode XKeyCode
#include <X11/Xlibint.h>
#undef KeyCode

namespace {

// X sends positions as 16-bit numbers, so no real event is this far left.
constexpr int markY = -40000;
constexpr int markXBase = -40000;

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

constexpr int keycodeCount = 256;

// What the hook knows; set up at installation, used on the window thread.
struct HookState {
    HostFlags* flags = nullptr;
    KeyTranslation* keys = nullptr;
    Atom deleteWindow = None;
    WireToEvent previousClientMessage = nullptr;
    WireToEvent previousKeyPress = nullptr;
    WireToEvent previousKeyRelease = nullptr;
    WireToEvent previousExpose = nullptr;
    // The key that carries rewritten Pause and Break events; 0 when none.
    unsigned int numLockKeycode = 0;
    // Per keycode: the Pause key (Break is its Ctrl level), a Break key of
    // its own, and the Tab key whose Shift level is the back-tab.
    std::array<bool, keycodeCount> pauseKey{};
    std::array<bool, keycodeCount> breakFirst{};
    std::array<bool, keycodeCount> breakWithCtrl{};
    std::array<bool, keycodeCount> backTabWithShift{};
    // Enter, keypad Enter, Backspace, Tab and the space bar.
    std::array<bool, keycodeCount> ownCharacter{};
    // The code each Pause key reported at its press, for its release: Ctrl
    // may be let go before the key.
    std::array<MarkedKey, keycodeCount> pressedAs{};
    bool exposed = false;
};

HookState hook;

void markAs(XKeyEvent& key, MarkedKey marked) {
    key.x = markXBase - static_cast<int>(marked);
    key.y = markY;
}

// Pause and Break: the library has no callback for them, so the event is
// made into a press or release of the Num Lock key, which it reports through
// the special callback, marked so that it is told from a real Num Lock.
Bool rewritePauseKey(XKeyEvent& key, bool press) {
    const unsigned int code = key.keycode;
    MarkedKey marked = MarkedKey::pause;
    if (press) {
        const bool ctrl = (key.state & ControlMask) != 0;
        if (hook.breakFirst[code] || (ctrl && hook.breakWithCtrl[code])) {
            marked = MarkedKey::breakKey;
        }
        hook.pressedAs[code] = marked;
    } else if (hook.pressedAs[code] != MarkedKey::none) {
        marked = hook.pressedAs[code];
        hook.pressedAs[code] = MarkedKey::none;
    }
    if (hook.numLockKeycode == 0) {
        const KeyCode reported = marked == MarkedKey::breakKey ? keyCode::breakKey : keyCode::pause;
        if (press) {
            keyDown(*hook.keys, reported);
        } else {
            keyUp(*hook.keys, reported);
        }
        return False; // handled here; the library would do nothing with it
    }
    key.keycode = hook.numLockKeycode;
    key.state = 0;
    markAs(key, marked);
    return True;
}

Bool onKeyEvent(Display* display, XEvent* event, xEvent* wire, WireToEvent previous, bool press) {
    if (!previous(display, event, wire)) {
        return False;
    }
    XKeyEvent& key = event->xkey;
    if (key.keycode >= keycodeCount) {
        return True;
    }
    if (hook.pauseKey[key.keycode]) {
        return rewritePauseKey(key, press);
    }
    if (hook.ownCharacter[key.keycode] && (key.state & ControlMask) != 0) {
        // With Shift as well, Tab is the back-tab, which types nothing with
        // Ctrl: it is left to the library, which drops it.
        markAs(key, MarkedKey::ownKeyWithCtrl);
        return True;
    }
    if (hook.backTabWithShift[key.keycode] && (key.state & ShiftMask) != 0) {
        // The back-tab has no character, so the library would drop it;
        // without Shift in its state the key is the Tab character again.
        key.state &= ~static_cast<unsigned int>(ShiftMask);
        markAs(key, MarkedKey::shiftTab);
    }
    return True;
}

Bool onKeyPress(Display* display, XEvent* event, xEvent* wire) {
    return onKeyEvent(display, event, wire, hook.previousKeyPress, true);
}

Bool onKeyRelease(Display* display, XEvent* event, xEvent* wire) {
    return onKeyEvent(display, event, wire, hook.previousKeyRelease, false);
}

// The window manager's close request would make the library destroy the
// window and end the process; the host ends it its own way instead.
Bool onClientMessage(Display* display, XEvent* event, xEvent* wire) {
    if (!hook.previousClientMessage(display, event, wire)) {
        return False;
    }
    if (static_cast<Atom>(event->xclient.data.l[0]) == hook.deleteWindow) {
        hook.flags->closeRequested.store(true, std::memory_order_release);
        return False; // dropped: the library never sees it
    }
    return True;
}

Bool onExpose(Display* display, XEvent* event, xEvent* wire) {
    if (!hook.previousExpose(display, event, wire)) {
        return False;
    }
    hook.exposed = true;
    return True;
}

void learnKeyboard(Display* display) {
    int first = 0;
    int last = 0;
    XDisplayKeycodes(display, &first, &last);
    for (int code = first; code <= last && code < keycodeCount; ++code) {
        const auto keycode = static_cast<XKeyCode>(code);
        const KeySym plain = XkbKeycodeToKeysym(display, keycode, 0, 0);
        const KeySym second = XkbKeycodeToKeysym(display, keycode, 0, 1);
        hook.breakFirst[code] = plain == XK_Break;
        hook.breakWithCtrl[code] = second == XK_Break;
        hook.pauseKey[code] = plain == XK_Pause || hook.breakFirst[code];
        hook.backTabWithShift[code] = plain == XK_Tab && second == XK_ISO_Left_Tab;
        hook.ownCharacter[code] = plain == XK_Return || plain == XK_KP_Enter ||
                                  plain == XK_BackSpace || plain == XK_Tab || plain == XK_space;
    }
    const XKeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    if (numLock != 0 && XkbKeycodeToKeysym(display, numLock, 0, 0) == XK_Num_Lock) {
        hook.numLockKeycode = numLock;
    }
}

} // namespace

MarkedKey markedKey(int x, int y) {
    if (y != markY) {
        return MarkedKey::none;
    }
    switch (markXBase - x) {
    case static_cast<int>(MarkedKey::pause):
        return MarkedKey::pause;
    case static_cast<int>(MarkedKey::breakKey):
        return MarkedKey::breakKey;
    case static_cast<int>(MarkedKey::shiftTab):
        return MarkedKey::shiftTab;
    case static_cast<int>(MarkedKey::ownKeyWithCtrl):
        return MarkedKey::ownKeyWithCtrl;
    default:
        return MarkedKey::none;
    }
}

void installWindowEventHook(Display* display, WindowEventTargets targets) {
    hook.flags = &targets.flags;
    hook.keys = &targets.keys;
    hook.deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    learnKeyboard(display);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);

    hook.previousClientMessage = XESetWireToEvent(display, ClientMessage, &onClientMessage);
    hook.previousKeyPress = XESetWireToEvent(display, KeyPress, &onKeyPress);
    hook.previousKeyRelease = XESetWireToEvent(display, KeyRelease, &onKeyRelease);
    hook.previousExpose = XESetWireToEvent(display, Expose, &onExpose);
}

bool takeWindowExposed() {
    const bool exposed = hook.exposed;
    hook.exposed = false;
    return exposed;
}
