/*
 * Feeds key presses to a key translation and compares the pairs that reach its queue, along with
 * the pause, exit and display changes that some keys cause instead. Modifiers are key presses too:
 * keyDown records them in heldKeys, and the pair for the next key depends on that set, so they
 * have to go down first. The tests of window values, lock polling, start-up keys and missed
 * releases go through the window layer's helpers, which act on the same translation. Each test or
 * table case builds its own KeyRig, so no held key or pause leaks into the next.
 */
#include "unit/window/host/key_rig.h"
#include "window/host/keys/key_translation.h"
#include "window/host/keys/key_window_events.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <vector>

using key_test::KeyRig;

namespace {

constexpr KeyCode shift = keyCode::leftShift;
constexpr KeyCode ctrl = keyCode::leftCtrl;
constexpr KeyCode alt = keyCode::leftAlt;

struct PairCase {
    const char* name;
    std::initializer_list<KeyCode> modifiers;
    KeyCode key;
    // Empty when nothing may be queued, which differs from KeyPair{0, 0}, a real entry.
    std::optional<KeyPair> pair;
};

} // namespace

TEST(KeyTranslation, KeyWithModifiersQueuesThePcPair) {
    // Each pair is character, then scan code; character 0 marks a key that is told by its scan
    // code alone. Ctrl with a letter or one of [ to _ gives the low five bits of the character:
    // 'Z' is 0x5A, so 26, and '_' is 0x5F, so 31. When Ctrl and Alt are both down, Alt decides.
    const PairCase cases[] = {
        {"a", {}, 'a', KeyPair{0x61, 0x1E}},
        {"Shift+A", {shift}, 'A', KeyPair{0x41, 0x1E}},
        {"right Shift+A", {keyCode::rightShift}, 'A', KeyPair{0x41, 0x1E}},
        {"Ctrl+a", {ctrl}, 'a', KeyPair{1, 0x1E}},
        {"right Ctrl+Z", {keyCode::rightCtrl}, 'Z', KeyPair{26, 0x2C}},
        {"Ctrl+[", {ctrl}, '[', KeyPair{27, 0x1A}},
        {"Ctrl+_", {ctrl, shift}, '_', KeyPair{31, 0x0C}},
        {"Ctrl+2", {ctrl}, '2', KeyPair{0, 0x03}},
        {"Ctrl+@", {ctrl, shift}, '@', KeyPair{0, 0x03}},
        {"Ctrl+space", {ctrl}, ' ', KeyPair{32, 0x39}},
        {"Ctrl+!", {ctrl, shift}, '!', std::nullopt},
        {"Alt+1", {alt}, '1', KeyPair{0, 0x78}},
        {"Alt+=", {alt}, '=', KeyPair{0, 0x83}},
        {"Alt+)", {alt, shift}, ')', KeyPair{0, 0x81}},
        {"Alt+a", {alt}, 'a', KeyPair{0, 0x1E}},
        {"AltGr (Ctrl+Alt) takes the Alt column", {ctrl, keyCode::rightAlt}, 'q', KeyPair{0, 0x10}},
        {"Alt+space", {alt}, ' ', std::nullopt},
        {"Alt+F4", {alt}, 0x3E00, KeyPair{0, 0x6B}},
        {"Shift+F1", {shift}, 0x3B00, KeyPair{0, 0x54}},
        {"Shift+F11 keeps the plain code", {shift}, 0x8500, KeyPair{0, 0x85}},
        {"Ctrl+Up", {ctrl}, 0x4800, KeyPair{0, 0x8D}},
        {"Delete", {}, keyCode::deleteKey, KeyPair{0, 0x53}},
        {"extended key without a record", {ctrl}, 0x5700, KeyPair{0, 0x57}},
        {"Tab", {}, 9, KeyPair{9, 0x0F}},
        {"Shift+Tab", {shift}, 9, KeyPair{0, 0x0F}},
        {"Ctrl+Tab", {ctrl}, 9, KeyPair{0, 0x94}},
        {"Alt+Tab", {alt}, 9, std::nullopt},
        {"Enter", {}, 13, KeyPair{13, 0x1C}},
        {"Ctrl+Enter", {ctrl}, 13, KeyPair{10, 0x1C}},
        {"Backspace", {}, 8, KeyPair{8, 0x0E}},
        {"Ctrl+Backspace", {ctrl}, 8, KeyPair{127, 0x0E}},
        {"Alt+Backspace", {alt}, 8, KeyPair{0, 0x0E}},
        {"Esc", {}, 27, KeyPair{27, 0x01}},
        {"byte 200 passes through", {alt}, 200, KeyPair{200, 0}},
        {"byte 0 passes through", {}, 0, KeyPair{0, 0}},
        {"Shift alone", {}, shift, std::nullopt},
        {"Caps Lock is no Shift", {keyCode::capsLock}, 'a', KeyPair{0x61, 0x1E}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyRig rig;
        rig.type(c.modifiers, c.key);
        std::vector<KeyPair> expected;
        if (c.pair) {
            expected.push_back(*c.pair);
        }
        EXPECT_EQ(rig.queued(), expected);
    }
}

// With Ctrl down, one character value can come from two keys: 13 is Ctrl+m or Ctrl+Enter. ownKey
// tells them apart, and the pairs differ: {13, 0x32} for the letter, {10, 0x1C} for Enter.
TEST(KeyTranslation, WindowValuesReachTheQueueAsTyped) {
    struct Case {
        const char* name;
        std::initializer_list<int> specialsHeld;
        // Typed on Enter, Backspace, Tab or the space bar (the window layer
        // marks these when Ctrl is down), not on a letter key.
        bool ownKey;
        // Unsigned, so that 0xE9 stays 233 and does not turn negative where plain char is signed.
        unsigned char character;
        std::optional<KeyPair> pair;
    };
    // What the window reports: control characters for Ctrl with a letter,
    // 127 for the Delete key, the plain character (NUL for the space bar)
    // for a key with a character of its own typed with Ctrl.
    const Case cases[] = {
        {"Ctrl+a", {windowKey::ctrlLeft}, false, 1, KeyPair{1, 0x1E}},
        {"Ctrl+Shift+a", {windowKey::ctrlRight, windowKey::shiftLeft}, false, 1, KeyPair{1, 0x1E}},
        {"Ctrl+m", {windowKey::ctrlLeft}, false, 13, KeyPair{13, 0x32}},
        {"Ctrl+j", {windowKey::ctrlLeft}, false, 10, KeyPair{10, 0x1C}},
        {"Ctrl+Enter is no Ctrl+m", {windowKey::ctrlLeft}, true, 13, KeyPair{10, 0x1C}},
        {"Ctrl+Shift+Enter",
         {windowKey::ctrlLeft, windowKey::shiftRight},
         true,
         13,
         KeyPair{10, 0x1C}},
        {"Ctrl+Backspace is no Ctrl+h", {windowKey::ctrlRight}, true, 8, KeyPair{0, 0x93}},
        {"Ctrl+Tab types nothing", {windowKey::ctrlLeft}, true, 9, std::nullopt},
        {"Ctrl+space", {windowKey::ctrlLeft}, true, 0, KeyPair{32, 0x39}},
        {"Delete", {}, false, 127, KeyPair{0, 0x53}},
        {"Ctrl+Delete", {windowKey::ctrlLeft}, false, 127, KeyPair{0, 0x93}},
        {"Alt+x", {windowKey::altRight}, false, 'x', KeyPair{0, 0x2D}},
        {"Latin-1 byte", {}, false, 0xE9, KeyPair{0xE9, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyRig rig;
        for (int special : c.specialsHeld) {
            // The dereference needs a key code for each special key, so the cases may list only
            // keys that specialKeyCode knows.
            keyDown(rig.translation, *specialKeyCode(special));
        }
        const HeldKeys& held = rig.translation.heldKeys;
        // An empty result, as for Ctrl+Tab, means the key is never passed to keyDown at all.
        const std::optional<unsigned char> typed =
            c.ownKey ? ownKeyCharacterWithCtrl(c.character) : c.character;
        if (typed) {
            keyDown(rig.translation, characterKeyCode(*typed, held.ctrlHeld(), held.shiftHeld()));
        }
        std::vector<KeyPair> expected;
        if (c.pair) {
            expected.push_back(*c.pair);
        }
        EXPECT_EQ(rig.queued(), expected);
    }
}

TEST(KeyTranslation, PauseHoldsUntilTheNextKeyWhichItConsumes) {
    KeyRig rig;
    keyDown(rig.translation, keyCode::pause);
    EXPECT_TRUE(rig.flags.paused.load());
    EXPECT_TRUE(rig.errors.eventFlag.load());
    keyUp(rig.translation, keyCode::pause);
    keyDown(rig.translation, keyCode::pause); // again while paused: still paused
    EXPECT_TRUE(rig.flags.paused.load());

    // Releasing Pause or pressing it again does not resume; the first other key does, and it is
    // swallowed. So 'a' is missing from the queue and 'b' is the first entry.
    rig.type({}, 'a');
    EXPECT_FALSE(rig.flags.paused.load());
    EXPECT_TRUE(rig.queued().empty());
    rig.type({}, 'b');
    EXPECT_EQ(rig.queued(), (std::vector<KeyPair>{{0x62, 0x30}}));
}

TEST(KeyTranslation, AnyKeyPressEndsAPause) {
    // Modifiers and Caps Lock queue nothing by themselves, yet they end a pause just as Enter
    // does, whose own pair is swallowed here.
    for (KeyCode key : {shift, alt, keyCode::capsLock, keyCode::enter}) {
        SCOPED_TRACE(key);
        KeyRig rig;
        keyDown(rig.translation, keyCode::pause);
        rig.type({}, key);
        EXPECT_FALSE(rig.flags.paused.load());
        EXPECT_TRUE(rig.queued().empty());
    }
}

TEST(KeyTranslation, CtrlNumLockPausesButNumLockAloneDoesNot) {
    KeyRig rig;
    keyDown(rig.translation, keyCode::numLock);
    EXPECT_FALSE(rig.flags.paused.load());
    keyUp(rig.translation, keyCode::numLock);

    // Num Lock takes its meaning from the keys already held when it arrives, so Ctrl has to go
    // down first.
    keyDown(rig.translation, ctrl);
    keyDown(rig.translation, keyCode::numLock);
    EXPECT_TRUE(rig.flags.paused.load());
    EXPECT_TRUE(rig.errors.eventFlag.load());
}

TEST(KeyTranslation, AltEnterCyclesTheDisplayAndQueuesNothing) {
    KeyRig rig;
    // The callback counts in the rig itself, and both Alt keys must trigger it.
    rig.type({alt}, keyCode::enter);
    rig.type({keyCode::rightAlt}, keyCode::enter);
    EXPECT_EQ(rig.fullScreenCycles, 2);
    EXPECT_TRUE(rig.queued().empty());

    rig.type({}, keyCode::enter); // Alt released: an ordinary Enter again
    EXPECT_EQ(rig.fullScreenCycles, 2);
    EXPECT_EQ(rig.queued(), (std::vector<KeyPair>{{13, 0x1C}}));
}

TEST(KeyTranslation, BreakAsksForTheExitAndQueuesNothing) {
    KeyRig rig;
    rig.type({ctrl}, keyCode::breakKey);
    // Break sets a flag for others to act on; it must not be mistaken for a pause.
    EXPECT_TRUE(rig.flags.exitRequested.load());
    EXPECT_FALSE(rig.flags.paused.load());
    EXPECT_TRUE(rig.queued().empty());
}

TEST(KeyTranslation, SixteenthWaitingKeyIsDropped) {
    KeyRig rig;
    // The array also holds a closing NUL, which the loop leaves out because byte 0 would count as
    // a key.
    const char typed[] = "abcdefghijklmnop"; // 16 keys
    for (int i = 0; i < 16; ++i) {
        rig.type({}, typed[i]);
    }
    const std::vector<KeyPair> pairs = rig.queued();
    // KeyRig::queued reads head equal to tail as empty, so a full ring has to keep one slot
    // unused. With 15 keys waiting, the newest one, 'p', is lost and the older ones stay.
    ASSERT_EQ(pairs.size(), 15u);
    EXPECT_EQ(pairs.front(), (KeyPair{'a', 0x1E}));
    EXPECT_EQ(pairs.back(), (KeyPair{'o', 0x18}));
}

TEST(KeyTranslation, LockPollingReportsOnlyChanges) {
    KeyRig rig;
    const HeldKeys& held = rig.translation.heldKeys;
    // Each poll gives the full lock state, and only a difference from heldKeys counts as a press
    // or release.
    reportLockKeys(rig.translation, {.capsLock = true, .numLock = false, .scrollLock = true});
    EXPECT_TRUE(held.contains(keyCode::capsLock));
    EXPECT_TRUE(held.contains(keyCode::scrollLockOn));

    // A pause survives the polls that find nothing new ...
    keyDown(rig.translation, keyCode::pause);
    reportLockKeys(rig.translation, {.capsLock = true, .numLock = false, .scrollLock = true});
    // Scroll Lock going off is a release, so unlike a lock key going on it leaves the pause alone.
    reportLockKeys(rig.translation, {.capsLock = true, .numLock = false, .scrollLock = false});
    EXPECT_TRUE(rig.flags.paused.load());
    EXPECT_FALSE(held.contains(keyCode::scrollLockOn));
    // ... and a lock key turned on is a key press, so it ends the pause.
    reportLockKeys(rig.translation, {.capsLock = true, .numLock = true, .scrollLock = false});
    EXPECT_FALSE(rig.flags.paused.load());

    reportLockKeys(rig.translation, {});
    EXPECT_FALSE(held.contains(keyCode::capsLock));
    EXPECT_FALSE(held.contains(keyCode::numLock));
    EXPECT_TRUE(rig.queued().empty());
}

TEST(KeyTranslation, CtrlWithNumLockTurningOnPausesWhenPolled) {
    KeyRig rig;
    keyDown(rig.translation, keyCode::rightCtrl);
    // A Num Lock change found by polling is handled like a key press, so with Ctrl held it pauses
    // too.
    reportLockKeys(rig.translation, {.capsLock = false, .numLock = true, .scrollLock = false});
    EXPECT_TRUE(rig.flags.paused.load());
}

TEST(KeyTranslation, KeysHeldAtStartCountAsModifiersAndQueueNothing) {
    KeyRig rig;
    // The pause checked below requires Ctrl to be recorded before Num Lock, and no start key
    // recorded after them may count as the press that ends it.
    recordStartKeys(rig.translation,
                    {.leftShift = false,
                     .rightShift = false,
                     .leftCtrl = false,
                     .rightCtrl = true,
                     .leftAlt = false,
                     .rightAlt = false,
                     .locks = {.capsLock = true, .numLock = true, .scrollLock = true}});
    const HeldKeys& held = rig.translation.heldKeys;
    EXPECT_TRUE(held.contains(keyCode::capsLock));
    EXPECT_TRUE(held.contains(keyCode::numLock));
    EXPECT_TRUE(held.contains(keyCode::scrollLockOn));
    EXPECT_TRUE(rig.queued().empty());
    // Num Lock on with Ctrl down is Ctrl+Num Lock, at start-up as at any time.
    EXPECT_TRUE(rig.flags.paused.load());

    rig.type({}, 'x'); // ends the pause
    // Right Ctrl is still held from the start, since type releases only what it pressed, so 'a'
    // arrives as character 1.
    rig.type({}, 'a');
    EXPECT_EQ(rig.queued(), (std::vector<KeyPair>{{1, 0x1E}}));
}

TEST(KeyTranslation, ModifierReleasedInAnotherWindowIsReleasedAtTheNextKey) {
    KeyRig rig;
    keyDown(rig.translation, keyCode::leftAlt);   // Alt+Tab away: the release
    keyDown(rig.translation, keyCode::rightCtrl); // goes to another window
    keyDown(rig.translation, keyCode::leftShift);

    // Back in the window, 'a' is typed with only Shift (or Caps Lock) down.
    releaseModifiersReportedUp(rig.translation,
                               {.shiftOrCapsLock = true, .ctrl = false, .alt = false});
    // The stale modifiers have to be dropped before this call: with Alt still in the set, 'a'
    // would queue {0, 0x1E} instead.
    keyDown(rig.translation, 'a');
    EXPECT_EQ(rig.queued(), (std::vector<KeyPair>{{'a', 0x1E}}));
    const HeldKeys& held = rig.translation.heldKeys;
    EXPECT_FALSE(held.altHeld() || held.ctrlHeld());
    // shiftOrCapsLock cannot say which of the two is down, so a true value leaves Shift held.
    EXPECT_TRUE(held.shiftHeld());

    releaseModifiersReportedUp(rig.translation, {});
    EXPECT_FALSE(held.shiftHeld());
}
