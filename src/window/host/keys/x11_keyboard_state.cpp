/*
 * Reads modifier and lock keys from the X server. A modifier's state comes from the server's key
 * map, a lock's from its keyboard light, which is found by name, turned into a bit mask and tested
 * against the indicator word. readStartKeys does all of this once, on a connection it closes
 * itself; LockKeyPoller finds the masks in open and reuses them in read.
 */
#include "window/host/keys/x11_keyboard_state.h"

namespace {

// The indicator bit the keyboard gives a lock's light, found by its name.
unsigned int indicatorBit(Display* display, const char* name) {
    int index = -1;
    const Atom atom = XInternAtom(display, name, False);
    if (!XkbGetNamedIndicator(display, atom, &index, nullptr, nullptr, nullptr) || index < 0 ||
        index >= XkbNumIndicators) {
        // A mask of 0 makes the lock read as off in locksFrom. The upper bound on index keeps the
        // shift below within 32 bits.
        return 0;
    }
    return 1u << index;
}

// Whether any key that produces the keysym is down in the key map.
bool keysymDown(Display* display, const char keys[32], KeySym keysym) {
    const XKeyCode code = XKeysymToKeycode(display, keysym);
    // The key map has one bit per key code: code 50 is bit 2 of byte 6. Code 0 means that no key
    // produces the keysym.
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

LockKeyState locksFrom(unsigned int indicators, unsigned int caps, unsigned int num,
                       unsigned int scroll) {
    return {.capsLock = (indicators & caps) != 0,
            .numLock = (indicators & num) != 0,
            .scrollLock = (indicators & scroll) != 0};
}

} // namespace

std::optional<StartKeyState> readStartKeys() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return std::nullopt;
    }
    char keys[32] = {};
    XQueryKeymap(display, keys);
    StartKeyState state;
    state.leftShift = keysymDown(display, keys, XK_Shift_L);
    state.rightShift = keysymDown(display, keys, XK_Shift_R);
    state.leftCtrl = keysymDown(display, keys, XK_Control_L);
    state.rightCtrl = keysymDown(display, keys, XK_Control_R);
    state.leftAlt = keysymDown(display, keys, XK_Alt_L);
    state.rightAlt = keysymDown(display, keys, XK_Alt_R);
    // Stays 0, which reads as all locks off, if the request below fails.
    unsigned int indicators = 0;
    XkbGetIndicatorState(display, XkbUseCoreKbd, &indicators);
    state.locks =
        locksFrom(indicators, indicatorBit(display, "Caps Lock"), indicatorBit(display, "Num Lock"),
                  indicatorBit(display, "Scroll Lock"));
    XCloseDisplay(display);
    return state;
}

LockKeyPoller::~LockKeyPoller() {
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
}

bool LockKeyPoller::open() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
        return false;
    }
    capsLockBit_ = indicatorBit(display_, "Caps Lock");
    numLockBit_ = indicatorBit(display_, "Num Lock");
    scrollLockBit_ = indicatorBit(display_, "Scroll Lock");
    return true;
}

std::optional<LockKeyState> LockKeyPoller::read() {
    if (display_ == nullptr) {
        return std::nullopt;
    }
    unsigned int indicators = 0;
    if (XkbGetIndicatorState(display_, XkbUseCoreKbd, &indicators) != Success) {
        // A failed request gives nothing rather than three locks off, which reportLockKeys would
        // take for locks being turned off.
        return std::nullopt;
    }
    return locksFrom(indicators, capsLockBit_, numLockBit_, scrollLockBit_);
}
