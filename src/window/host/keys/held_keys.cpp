/*
 * Maps a key code to one bit in an array of 64-bit atomic words, and sets, clears or reads that
 * bit. A code without a bit is ignored by add and remove and reads as not held. The modifier tests
 * may make two separate reads, so they are no joint snapshot.
 */
#include "window/host/keys/held_keys.h"

int HeldKeys::bitOf(KeyCode key) {
    if (key >= 0 && key <= keyCode::lastExtended) {
        return key;
    }
    // Left Shift, 100304, gets bit 65536 + 285 = 65821, which is bit 29 of word 1028.
    if (key >= keyCode::pause && key <= keyCode::breakKey) {
        return namedKeysFirstBit + (key - keyCode::pause);
    }
    if (key == keyCode::scrollLockOn) {
        return scrollLockBit;
    }
    return -1;
}

void HeldKeys::add(KeyCode key) {
    const int bit = bitOf(key);
    if (bit >= 0) {
        words[bit / 64].fetch_or(std::uint64_t{1} << (bit % 64), std::memory_order_relaxed);
    }
}

void HeldKeys::remove(KeyCode key) {
    const int bit = bitOf(key);
    if (bit >= 0) {
        words[bit / 64].fetch_and(~(std::uint64_t{1} << (bit % 64)), std::memory_order_relaxed);
    }
}

bool HeldKeys::contains(KeyCode key) const {
    const int bit = bitOf(key);
    if (bit < 0) {
        return false;
    }
    return (words[bit / 64].load(std::memory_order_relaxed) >> (bit % 64) & 1) != 0;
}

bool HeldKeys::shiftHeld() const {
    return contains(keyCode::leftShift) || contains(keyCode::rightShift);
}

bool HeldKeys::ctrlHeld() const {
    return contains(keyCode::leftCtrl) || contains(keyCode::rightCtrl);
}

bool HeldKeys::altHeld() const {
    return contains(keyCode::leftAlt) || contains(keyCode::rightAlt);
}
