// The keyboard's facts: the codes that name key events, and the table that
// turns a key and the modifiers held into the two bytes the PC keyboard
// buffer would hold (US layout, scan code set 1). Constant data: any thread
// may read it.
#pragma once

#include <array>
#include <cstdint>

// One key event. 0-255: a character with that byte value; 256-65535: an
// extended key, its scan code times 256 (Up is 0x4800); above that, the keys
// that never reach the key queue (modifiers, locks, Pause, Break).
using KeyCode = std::int32_t;

namespace keyCode {
constexpr KeyCode lastCharacter = 255;
constexpr KeyCode lastExtended = 65535;
constexpr KeyCode enter = 13;
constexpr KeyCode deleteKey = 0x5300;
constexpr KeyCode pause = 100019;
constexpr KeyCode numLock = 100300;
constexpr KeyCode capsLock = 100301;
constexpr KeyCode rightShift = 100303;
constexpr KeyCode leftShift = 100304;
constexpr KeyCode rightCtrl = 100305;
constexpr KeyCode leftCtrl = 100306;
constexpr KeyCode rightAlt = 100307;
constexpr KeyCode leftAlt = 100308;
constexpr KeyCode breakKey = 100318; // Ctrl+Pause
// Not a key event: the entry that says Scroll Lock is on.
constexpr KeyCode scrollLockOn = 200011;
} // namespace keyCode

// What a key produces in each modifier column. A value of 0 produces
// nothing; 1-255 the pair (value, scanCode); 256 and above the extended pair
// (0, value / 256).
struct KeyRecord {
    std::int32_t scanCode = 0;
    std::int32_t plain = 0;
    std::int32_t shift = 0;
    std::int32_t ctrl = 0;
    std::int32_t alt = 0;
};

// Record c (0-255) belongs to the character c, record 256 + s to the
// extended key with scan code s. A character record with scan code 0 passes
// its byte through as (c, 0); an extended record with plain value 0 gives
// (0, s) in every column.
inline constexpr int keyTableSize = 512;
using KeyTable = std::array<KeyRecord, keyTableSize>;

extern const KeyTable keyTable;
