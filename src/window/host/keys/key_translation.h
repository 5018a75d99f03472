// The key translation: key events become key-queue entries, and Pause,
// Break and Alt+Enter act on the host instead. keyDown and keyUp run on the
// window thread for window key events, and on the display loop for the lock
// keys it polls; only the window thread ever appends to the key queue, since
// the lock keys never produce an entry.
#pragma once

#include "window/console/key_queue.h"
#include "window/errors/host_flags.h"
#include "window/errors/runtime_error.h"
#include "window/host/keys/held_keys.h"
#include "window/host/keys/key_table.h"

#include <cstdint>
#include <optional>

// The two bytes one key press appends to the key queue.
struct KeyPair {
    std::uint8_t character = 0;
    std::uint8_t scanCode = 0;
    bool operator==(const KeyPair&) const = default;
};

// Alt+Enter: switches the window to its next display mode. Called on the
// window thread.
struct FullScreenCycleRequest {
    void (*run)(void* context) = nullptr;
    void* context = nullptr;
};

struct KeyTranslation {
    KeyTranslation(KeyQueue& keyQueue, HostFlags& hostFlags, ErrorState& errorState,
                   FullScreenCycleRequest cycle = {})
        : queue(keyQueue), flags(hostFlags), errors(errorState), fullScreenCycle(cycle) {}

    KeyQueue& queue;
    HostFlags& flags;
    ErrorState& errors;
    FullScreenCycleRequest fullScreenCycle;
    HeldKeys heldKeys;
};

// The pair a key makes with the modifiers in held: Alt's column if Alt is
// held, else Ctrl's, else Shift's, else the plain one. Nothing for keys that
// never reach the queue and for combinations that produce nothing.
std::optional<KeyPair> keyPairFor(KeyCode key, const HeldKeys& held);

void keyDown(KeyTranslation& translation, KeyCode key);
void keyUp(KeyTranslation& translation, KeyCode key);

// The lock keys as the system reports them.
struct LockKeyState {
    bool capsLock = false;
    bool numLock = false;
    bool scrollLock = false;
};

// Display loop: a Caps Lock or Num Lock that turned on since heldKeys last
// saw it is a keyDown, one that turned off a keyUp; Scroll Lock is only
// entered in or taken out of heldKeys.
void reportLockKeys(KeyTranslation& translation, LockKeyState locks);

// The keys already down or locked when the program starts.
struct StartKeyState {
    bool leftShift = false;
    bool rightShift = false;
    bool leftCtrl = false;
    bool rightCtrl = false;
    bool leftAlt = false;
    bool rightAlt = false;
    LockKeyState locks;
};

// Start-up: reports them as key-downs through the ordinary rules, so they
// never add to the key queue: Scroll Lock (heldKeys only), the left and
// right Shift, Ctrl and Alt keys, Caps Lock, Num Lock.
void recordStartKeys(KeyTranslation& translation, const StartKeyState& keys);
