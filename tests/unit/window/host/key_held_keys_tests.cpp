/*
 * Checks the set of keys held down: which key codes it accepts, how the left and right modifier
 * keys combine, and that two threads can change it at once without losing a change.
 */
#include "window/host/keys/held_keys.h"

#include <gtest/gtest.h>

#include <thread>

TEST(HeldKeys, HoldsEveryKeyCodeAndNothingElse) {
    const KeyCode keys[] = {0,
                            'a',
                            255,
                            256,
                            0x5300,
                            keyCode::lastExtended,
                            keyCode::pause,
                            keyCode::numLock,
                            keyCode::leftAlt,
                            keyCode::breakKey,
                            keyCode::scrollLockOn};
    HeldKeys held;
    // Keys stay in the set while later ones are added, so the check before add also shows that no
    // two of these codes share a bit.
    for (KeyCode key : keys) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(held.contains(key));
        held.add(key);
        EXPECT_TRUE(held.contains(key));
    }
    for (KeyCode stranger :
         {-1, 65536, keyCode::pause - 1, keyCode::breakKey + 1, 200010, 200012}) {
        SCOPED_TRACE(stranger);
        // A code outside the accepted ranges is ignored without an error; the list includes the
        // nearest neighbours of valid codes.
        held.add(stranger);
        EXPECT_FALSE(held.contains(stranger));
    }
    for (KeyCode key : keys) {
        held.remove(key);
        EXPECT_FALSE(held.contains(key));
    }
}

TEST(HeldKeys, EitherSideCountsForShiftCtrlAndAlt) {
    HeldKeys held;
    EXPECT_FALSE(held.shiftHeld() || held.ctrlHeld() || held.altHeld());
    held.add(keyCode::rightShift);
    held.add(keyCode::leftCtrl);
    held.add(keyCode::rightAlt);
    EXPECT_TRUE(held.shiftHeld() && held.ctrlHeld() && held.altHeld());
    held.add(keyCode::leftShift);
    held.remove(keyCode::rightShift);
    EXPECT_TRUE(held.shiftHeld()); // the left one is still down
}

// The window thread and the display loop change keys that share a word; a
// change made by one must never be lost to the other's.
TEST(HeldKeys, ChangesFromTwoThreadsDoNotInterfere) {
    HeldKeys held;
    constexpr int rounds = 100000;
    std::thread window([&] {
        for (int i = 0; i < rounds; ++i) {
            held.add(keyCode::pause);
            held.remove(keyCode::pause);
        }
        // The two threads end differently, Pause held and Shift released, so an update lost near
        // the end in either direction can show in the final checks.
        held.add(keyCode::pause);
    });
    std::thread display([&] {
        for (int i = 0; i < rounds; ++i) {
            held.add(keyCode::leftShift); // same 64-bit word as Pause's bit
            held.remove(keyCode::leftShift);
        }
    });
    window.join();
    display.join();
    EXPECT_TRUE(held.contains(keyCode::pause));
    EXPECT_FALSE(held.contains(keyCode::leftShift));
}
