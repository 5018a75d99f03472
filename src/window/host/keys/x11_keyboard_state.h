// The keyboard's state as the X server reports it, on connections of their
// own (never the window's): which modifier keys are down at start-up, and
// which lock keys are on.
#pragma once

#include "window/host/keys/key_translation.h"

#include <optional>

#include "window/host/window/x11_headers.h"

// The Shift, Ctrl and Alt keys down and the locks on right now, from a
// short-lived connection; nothing when there is no display.
std::optional<StartKeyState> readStartKeys();

// Caps Lock, Num Lock and Scroll Lock through the keyboard's indicators.
// Used by one thread at a time.
class LockKeyPoller {
public:
    LockKeyPoller() = default;
    ~LockKeyPoller();
    LockKeyPoller(const LockKeyPoller&) = delete;
    LockKeyPoller& operator=(const LockKeyPoller&) = delete;

    // Opens the connection; false when there is no display.
    bool open();
    // Nothing when the connection is not open.
    std::optional<LockKeyState> read();

    // For LockKeyReader.
    static std::optional<LockKeyState> readFor(void* poller) {
        return static_cast<LockKeyPoller*>(poller)->read();
    }

private:
    Display* display_ = nullptr;
    // The indicator bits of the three locks; 0 when the keyboard has none.
    unsigned int capsLockBit_ = 0;
    unsigned int numLockBit_ = 0;
    unsigned int scrollLockBit_ = 0;
};
