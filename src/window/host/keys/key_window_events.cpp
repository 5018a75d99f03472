/*
 * Converts keyboard callback values into the key codes that keyDown and keyUp take. Control
 * characters go back to the letter or key that made them, so that the key table can apply its Ctrl
 * column; special values are looked up in a list. For a key with a character of its own typed with
 * Ctrl, ownKeyCharacterWithCtrl has to come before characterKeyCode.
 */
#include "window/host/keys/key_window_events.h"

namespace {

struct SpecialKey {
    int special;
    KeyCode key;
};

// Function and cursor keys carry their scan code in the high byte, as 0x3B00 does for F1. The
// modifiers' codes lie above 65535, so they change heldKeys but make no queue entry.
constexpr SpecialKey specialKeys[] = {
    {windowKey::f1 + 0, 0x3B00}, // F1-F10 have consecutive scan codes
    {windowKey::f1 + 1, 0x3C00},
    {windowKey::f1 + 2, 0x3D00},
    {windowKey::f1 + 3, 0x3E00},
    {windowKey::f1 + 4, 0x3F00},
    {windowKey::f1 + 5, 0x4000},
    {windowKey::f1 + 6, 0x4100},
    {windowKey::f1 + 7, 0x4200},
    {windowKey::f1 + 8, 0x4300},
    {windowKey::f1 + 9, 0x4400},
    {windowKey::f1 + 10, 0x8500}, // F11
    {windowKey::f12, 0x8600},
    {windowKey::left, 0x4B00},
    {windowKey::up, 0x4800},
    {windowKey::right, 0x4D00},
    {windowKey::down, 0x5000},
    {windowKey::pageUp, 0x4900},
    {windowKey::pageDown, 0x5100},
    {windowKey::home, 0x4700},
    {windowKey::end, 0x4F00},
    {windowKey::insert, 0x5200},
    // The main Delete key arrives as the character 127; the keypad's, with
    // Num Lock off, as this special key.
    {windowKey::deleteKey, keyCode::deleteKey},
    {windowKey::shiftLeft, keyCode::leftShift},
    {windowKey::shiftRight, keyCode::rightShift},
    {windowKey::ctrlLeft, keyCode::leftCtrl},
    {windowKey::ctrlRight, keyCode::rightCtrl},
    {windowKey::altLeft, keyCode::leftAlt},
    {windowKey::altRight, keyCode::rightAlt},
};

constexpr unsigned char backspace = 8;
constexpr unsigned char tab = 9;
constexpr unsigned char lineFeed = 10;
constexpr unsigned char carriageReturn = 13;
constexpr unsigned char space = 32;
constexpr unsigned char deleteCharacter = 127;

} // namespace

KeyCode characterKeyCode(unsigned char character, bool ctrlHeld, bool shiftHeld) {
    KeyCode key = character;
    if (ctrlHeld) {
        // Tested before the range 1-26, in which 10 also lies: Ctrl+Enter would otherwise become
        // 'j'.
        if (character == lineFeed) {
            key = keyCode::enter;
        } else if (character >= 1 && character <= 26) {
            // Ctrl+C arrives as 3 and becomes 3 + 96 = 99, 'c', or with Shift 67, 'C'; the table's
            // Ctrl column turns either back into 3.
            key = character + (shiftHeld ? 64 : 96);
        }
    }
    if (key == deleteCharacter) {
        return keyCode::deleteKey;
    }
    return key;
}

std::optional<unsigned char> ownKeyCharacterWithCtrl(unsigned char typed) {
    switch (typed) {
    case carriageReturn:
        // Left as 13 it would become 'm'; as 10 it becomes Enter, whose Ctrl column gives the pair
        // (10, 0x1C).
        return lineFeed;
    case backspace:
        return deleteCharacter;
    case tab:
        // A 9 passed on with Ctrl held would become 'i'.
        return std::nullopt;
    case 0:
        return space;
    default:
        return typed;
    }
}

std::optional<KeyCode> specialKeyCode(int special) {
    for (const auto& entry : specialKeys) {
        if (entry.special == special) {
            return entry.key;
        }
    }
    return std::nullopt;
}

void releaseModifiersReportedUp(KeyTranslation& translation, ReportedModifiers reported) {
    const struct {
        bool down;
        KeyCode left;
        KeyCode right;
    } modifiers[] = {
        {reported.shiftOrCapsLock, keyCode::leftShift, keyCode::rightShift},
        {reported.ctrl, keyCode::leftCtrl, keyCode::rightCtrl},
        {reported.alt, keyCode::leftAlt, keyCode::rightAlt},
    };
    for (const auto& modifier : modifiers) {
        if (modifier.down) {
            continue;
        }
        // The report does not tell left from right, so when it says up, both sides are released.
        for (KeyCode key : {modifier.left, modifier.right}) {
            if (translation.heldKeys.contains(key)) {
                keyUp(translation, key);
            }
        }
    }
}
