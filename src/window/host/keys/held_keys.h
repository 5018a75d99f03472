// heldKeys: the keys held down and the lock keys that are on. The window
// thread changes it with every key event and the display loop with its lock
// polling, at the same time and without a lock: each change is one atomic
// read-modify-write of the word that holds the key's bit, so neither side
// can undo the other's change.
#pragma once

#include "window/host/keys/key_table.h"

#include <array>
#include <atomic>
#include <cstdint>

class HeldKeys {
public:
    void add(KeyCode key);
    void remove(KeyCode key);
    // Codes that name no key (below 0, or above 65535 and not listed in
    // key_table.h) are never held.
    bool contains(KeyCode key) const;

    bool shiftHeld() const;
    bool ctrlHeld() const;
    bool altHeld() const;

private:
    // Bits 0-65535: the characters and extended keys; then one bit for each
    // code from Pause (100019) to Break (100318); then Scroll Lock on.
    static constexpr int namedKeysFirstBit = 65536;
    static constexpr int namedKeyCount = keyCode::breakKey - keyCode::pause + 1;
    static constexpr int scrollLockBit = namedKeysFirstBit + namedKeyCount;
    static constexpr int wordCount = scrollLockBit / 64 + 1;

    // The bit of a key, or -1 when the code names no key.
    static int bitOf(KeyCode key);

    std::array<std::atomic<std::uint64_t>, wordCount> words{};
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
