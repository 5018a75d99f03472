/*
 * Turns key codes into pairs of character and scan code and feeds them to the key queue. keyDown
 * first records the key in heldKeys, then handles exit, pause and full screen, and appends a pair
 * when none of those took the key. Caps Lock and Num Lock go through the same path when polled or
 * found on at start-up, while Scroll Lock just marks heldKeys.
 */
#include "window/host/keys/key_translation.h"

namespace {

// A table value as a pair: 0 is nothing, 1-255 a character with the record's
// scan code, 256 and above an extended key.
std::optional<KeyPair> pairFromValue(std::int32_t value, std::int32_t scanCode) {
    if (value == 0) {
        return std::nullopt;
    }
    if (value >= 256) {
        return KeyPair{0, static_cast<std::uint8_t>(value / 256)};
    }
    return KeyPair{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(scanCode)};
}

// The order of the tests decides when several modifiers are held: with Ctrl and Alt, 'a' takes its
// Alt value 0x1E00, which becomes (0, 0x1E).
std::int32_t columnValue(const KeyRecord& record, const HeldKeys& held) {
    if (held.altHeld()) {
        return record.alt;
    }
    if (held.ctrlHeld()) {
        return record.ctrl;
    }
    if (held.shiftHeld()) {
        return record.shift;
    }
    return record.plain;
}

// The comparison with heldKeys makes one key event out of repeated reports: without it, a lock
// that stays on would be a new keyDown at each poll and would end a pause.
void setLock(KeyTranslation& translation, KeyCode lock, bool on) {
    if (on == translation.heldKeys.contains(lock)) {
        return;
    }
    if (on) {
        keyDown(translation, lock);
    } else {
        keyUp(translation, lock);
    }
}

} // namespace

std::optional<KeyPair> keyPairFor(KeyCode key, const HeldKeys& held) {
    if (key < 0 || key > keyCode::lastExtended) {
        return std::nullopt;
    }
    if (key <= keyCode::lastCharacter) {
        const KeyRecord& record = keyTable[key];
        if (record.scanCode == 0) {
            return KeyPair{static_cast<std::uint8_t>(key), 0};
        }
        return pairFromValue(columnValue(record, held), record.scanCode);
    }
    // Up is 0x4800, so the scan code is 0x48 and the record 256 + 72 = 328; with Ctrl its value
    // 0x8D00 gives (0, 0x8D). The largest code, 65535, reaches record 511, the table's last.
    const int scanCode = key / 256;
    const KeyRecord& record = keyTable[256 + scanCode];
    if (record.plain == 0) {
        return KeyPair{0, static_cast<std::uint8_t>(scanCode)};
    }
    return pairFromValue(columnValue(record, held), record.scanCode);
}

void keyDown(KeyTranslation& translation, KeyCode key) {
    HeldKeys& held = translation.heldKeys;
    HostFlags& flags = translation.flags;
    // Entered before the early returns, so a modifier whose press ends a pause still counts as
    // held for the next key.
    held.add(key);
    if (key == keyCode::breakKey) {
        flags.exitRequested.store(true, std::memory_order_release);
        return;
    }
    // Tested before the paused check, so Pause pressed again during a pause keeps it on instead of
    // ending it.
    if (key == keyCode::pause || (key == keyCode::numLock && held.ctrlHeld())) {
        flags.paused.store(true, std::memory_order_release);
        translation.errors.eventFlag.store(true, std::memory_order_release);
        return;
    }
    if (flags.paused.load(std::memory_order_acquire)) {
        // The key that ends a pause does nothing else.
        flags.paused.store(false, std::memory_order_release);
        return;
    }
    if (key == keyCode::enter && held.altHeld()) {
        if (translation.fullScreenCycle.run != nullptr) {
            translation.fullScreenCycle.run(translation.fullScreenCycle.context);
        }
        return;
    }
    if (const auto pair = keyPairFor(key, held)) {
        // A full queue drops the key without a sign.
        translation.queue.append(pair->character, pair->scanCode);
    }
}

void keyUp(KeyTranslation& translation, KeyCode key) {
    translation.heldKeys.remove(key);
}

void reportLockKeys(KeyTranslation& translation, LockKeyState locks) {
    setLock(translation, keyCode::capsLock, locks.capsLock);
    setLock(translation, keyCode::numLock, locks.numLock);
    // Scroll Lock bypasses keyDown, which would let it end a pause. Repeating the same add or
    // remove at each poll changes nothing.
    if (locks.scrollLock) {
        translation.heldKeys.add(keyCode::scrollLockOn);
    } else {
        translation.heldKeys.remove(keyCode::scrollLockOn);
    }
}

void recordStartKeys(KeyTranslation& translation, const StartKeyState& keys) {
    if (keys.locks.scrollLock) {
        translation.heldKeys.add(keyCode::scrollLockOn);
    }
    const struct {
        bool down;
        KeyCode key;
    } inOrder[] = {
        {keys.leftShift, keyCode::leftShift},     {keys.rightShift, keyCode::rightShift},
        {keys.leftCtrl, keyCode::leftCtrl},       {keys.rightCtrl, keyCode::rightCtrl},
        {keys.leftAlt, keyCode::leftAlt},         {keys.rightAlt, keyCode::rightAlt},
        {keys.locks.capsLock, keyCode::capsLock}, {keys.locks.numLock, keyCode::numLock},
    };
    for (const auto& entry : inOrder) {
        if (entry.down) {
            keyDown(translation, entry.key);
        }
    }
}
