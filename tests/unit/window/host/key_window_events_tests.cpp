/*
 * Two tables pin down how window input turns into key codes: one for character bytes combined with
 * the Ctrl and Shift states, one for the numbers of special keys. Each row is checked by itself
 * under a trace, so a failure names its input and the remaining rows still run.
 */
#include "window/host/keys/key_window_events.h"

#include <gtest/gtest.h>

#include <optional>

TEST(KeyWindowEvents, CharacterValuesBecomeKeyCodes) {
    struct Case {
        unsigned char character;
        bool ctrl;
        bool shift;
        KeyCode key;
    };
    // With Ctrl held, bytes 1 to 26 turn back into letters: 1 gives 'a', or 'A' with Shift, and 26
    // gives 'z'. Byte 10 is the exception, giving 13. Without Ctrl, 1, 8 and 10 pass through
    // unchanged.
    const Case cases[] = {
        {'a', false, false, 'a'}, {'A', false, true, 'A'},     {1, true, false, 'a'},
        {26, true, false, 'z'},   {1, true, true, 'A'},        {10, true, false, 13},
        {10, false, false, 10},   {13, true, false, 'm'},      {8, false, false, 8},
        {27, true, false, 27},    {127, false, false, 0x5300}, {127, true, false, 0x5300},
        {200, false, false, 200}, {0, true, false, 0},         {1, false, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int{c.character} << " ctrl " << c.ctrl << " shift " << c.shift);
        EXPECT_EQ(characterKeyCode(c.character, c.ctrl, c.shift), c.key);
    }
}

TEST(KeyWindowEvents, SpecialValuesBecomeKeyCodes) {
    struct Case {
        int special;
        std::optional<KeyCode> key;
    };
    // An empty optional means that the number yields no key code, which differs from a key code of
    // 0.
    const Case cases[] = {
        {windowKey::f1, 0x3B00},
        {10, 0x4400},
        {11, 0x8500},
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
        {windowKey::deleteKey, 0x5300},
        {windowKey::shiftLeft, keyCode::leftShift},
        {windowKey::shiftRight, keyCode::rightShift},
        {windowKey::ctrlLeft, keyCode::leftCtrl},
        {windowKey::ctrlRight, keyCode::rightCtrl},
        {windowKey::altLeft, keyCode::leftAlt},
        {windowKey::altRight, keyCode::rightAlt},
        {windowKey::numLock, std::nullopt},
        {windowKey::begin, std::nullopt},
        {0, std::nullopt},
        {13, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.special);
        EXPECT_EQ(specialKeyCode(c.special), c.key);
    }
}
