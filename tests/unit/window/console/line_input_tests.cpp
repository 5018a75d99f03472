/*
 * Checks how keys travel from the key queue through readKey and readReply into a text value and
 * its echo on the screen. Tests put keys straight into the queue, which holds 15 and drops the
 * rest, or give them to the rig's script, which refills the queue at each 10 ms poll of a waiting
 * readReply. The scripted keyboard is shared global state that belongs to the first live rig, so a
 * test builds its rig before touching it, and the case loops build a fresh rig for each case.
 */
#include "window/console/line_input.h"

#include "console_rig.h"
#include "window/console/screen_output.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using console_test::blankRow;
using console_test::ConsoleRig;
using console_test::keyboard;
using console_test::paddedRow;

namespace {

TextValue bytes(std::string_view text) {
    return TextValue(text);
}

// The conversion's prompt: "? " without a fit check, then the reply.
TextValue prompt(ConsoleRig& rig) {
    printText(rig.console, "? ", false);
    // Starting with text in the target shows that readReply replaces it: Enter alone must give the
    // empty text, not "left over".
    TextValue reply("left over");
    readReply(rig.console, reply, true);
    return reply;
}

} // namespace

TEST(KeyQueue, StartsEmptyAtTheFirstSlot) {
    const KeyQueue keys;
    EXPECT_EQ(keys.head(), 0x1E);
    EXPECT_EQ(keys.tail(), 0x1E);
    EXPECT_EQ(keys.block[0x1A].load(), 0x1E);
    EXPECT_EQ(keys.block[0x1C].load(), 0x1E);
}

// Slots run from 0x1E to 0x3C in steps of two bytes, 16 in all. Fifteen appends move the tail by
// 30 to 0x3C; a sixteenth would bring it round to the head, which would read as empty, so append
// returns false and the tail stays.
TEST(KeyQueue, HoldsFifteenEntriesAndDropsTheSixteenth) {
    KeyQueue keys;
    for (int i = 0; i < 15; ++i) {
        EXPECT_TRUE(keys.append(static_cast<std::uint8_t>('a' + i), 0x10));
    }
    EXPECT_FALSE(keys.append('p', 0x19));
    EXPECT_EQ(keys.tail(), 0x3C); // the slot before head stays free
    EXPECT_EQ(keys.block[0x3A].load(), 'o');
    EXPECT_EQ(keys.block[0x3B].load(), 0x10);

    keys.reset();
    EXPECT_EQ(keys.head(), keys.tail());
    EXPECT_EQ(keys.head(), 0x1E);
}

TEST(ReadKey, GivesOneOrTwoBytesPerEntry) {
    ConsoleRig rig;
    rig.keys.append('a', 0x1E);  // ordinary key: scan code not read
    rig.keys.append(0, 0x4B);    // extended key
    rig.keys.append(0, 0);       // character 0
    rig.keys.append(0xE0, 0x48); // a nonzero character is always ordinary
    EXPECT_EQ(readKey(rig.console), bytes("a"));
    EXPECT_EQ(readKey(rig.console), bytes(std::string_view("\0\x4b", 2)));
    EXPECT_EQ(readKey(rig.console), bytes(std::string_view("\0", 1)));
    EXPECT_EQ(readKey(rig.console), bytes("\xe0"));
    EXPECT_EQ(readKey(rig.console), TextValue());
    // Four entries of two bytes take the head from 0x1E to 0x26; the fifth read found the queue
    // empty and left the head alone.
    EXPECT_EQ(rig.keys.head(), 0x26);
}

// Each key is read before the next is appended, so 40 keys pass through 16 slots with at most one
// waiting. The head must return to 0x1E after 0x3C, which happens twice, and ends at 0x2E after
// the last 8 keys.
TEST(ReadKey, HeadWrapsFromTheLastSlotToTheFirst) {
    ConsoleRig rig;
    std::string seen;
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(rig.keys.append(static_cast<std::uint8_t>('A' + i), 0));
        seen += readKey(rig.console).view();
        const std::uint8_t head = rig.keys.head();
        ASSERT_TRUE(head >= 0x1E && head <= 0x3C && head % 2 == 0) << int(head);
    }
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        expected.push_back(static_cast<char>('A' + i));
    }
    EXPECT_EQ(seen, expected);
}

// One producer and one consumer, as the window thread and the program
// thread run them; every entry must arrive once, whole and in order.
TEST(KeyQueue, ProducerAndConsumerThreadsAgreeOnEveryEntry) {
    ConsoleRig rig;
    constexpr int total = 20000;
    auto entryFor = [](int i) {
        // The value runs from 1 to 255, so an entry is either an ordinary key (even i) or an
        // extended one (odd i), never character 0. Because 255 is odd, a value comes back as the
        // other kind: 1 is ordinary at i = 0 and extended at i = 255.
        const auto value = static_cast<std::uint8_t>(1 + i % 255);
        return i % 2 == 0 ? std::pair<std::uint8_t, std::uint8_t>(value, 0)
                          : std::pair<std::uint8_t, std::uint8_t>(0, value);
    };
    std::thread producer([&] {
        for (int i = 0; i < total; ++i) {
            const auto entry = entryFor(i);
            while (!rig.keys.append(entry.first, entry.second)) {
                std::this_thread::yield();
            }
        }
    });
    int received = 0;
    int mismatches = 0;
    while (received < total) {
        const TextValue key = readKey(rig.console);
        if (key.empty()) {
            continue;
        }
        const auto entry = entryFor(received);
        const TextValue expected =
            entry.first != 0 ? TextValue(std::string(1, static_cast<char>(entry.first)))
                             : TextValue(std::string{'\0', static_cast<char>(entry.second)});
        // Mismatches are counted, not asserted: a fatal assertion would leave the test before
        // join, and destroying a thread that is still joinable ends the process.
        mismatches += key == expected ? 0 : 1;
        ++received;
    }
    producer.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(readKey(rig.console), TextValue());
}

TEST(ReadReply, EchoesTheReplyAndEndsTheLine) {
    ConsoleRig rig;
    rig.queue("a.ply\r");
    EXPECT_EQ(prompt(rig), bytes("a.ply"));
    EXPECT_EQ(rowText(rig.screen, 1), paddedRow("? a.ply"));
    EXPECT_EQ(rig.row(), 2);
    EXPECT_EQ(rig.column(), 1);
    EXPECT_EQ(rig.screen.cursorVisible.load(), 0);
    EXPECT_EQ(rig.keys.head(), rig.keys.tail());
}

TEST(ReadReply, WaitsWithRealSleepsWhenNoSleepIsGiven) {
    ConsoleRig rig;
    // The scripted keyboard works through the function removed here, so nothing refills the queue
    // or sets stopping. The whole reply, Enter included, must be waiting before the call.
    rig.console.sleepMs = nullptr;
    rig.queue("ok\r");
    EXPECT_EQ(prompt(rig), bytes("ok"));
}

TEST(ReadReply, EnterAloneGivesTheEmptyText) {
    ConsoleRig rig;
    rig.queue("\r");
    EXPECT_EQ(prompt(rig), TextValue());
    EXPECT_EQ(rowText(rig.screen, 1), paddedRow("? "));
    EXPECT_EQ(rig.row(), 2);
}

// Once Enter is read, readReply puts cursorVisible back to what it found: 0 in the first half, 1
// in the second.
TEST(ReadReply, CursorIsShownOnlyWhileWaiting) {
    ConsoleRig rig;
    rig.queue("x\r");
    rig.screen.cursorVisible = 0;
    keyboard.stopAfterPolls = -1;
    TextValue reply;
    readReply(rig.console, reply, true);
    EXPECT_EQ(rig.screen.cursorVisible.load(), 0);

    rig.screen.cursorVisible = 1; // a caller that had it on keeps it on
    rig.queue("\r");
    readReply(rig.console, reply, true);
    EXPECT_EQ(rig.screen.cursorVisible.load(), 1);
}

// Only a quote typed as the first byte opens a quoted field. It and its closing quote are echoed
// but left out of the value, so a,b in quotes shows five bytes and gives three. After a leading
// blank, quotes are plain text.
TEST(ReadReply, QuotesAndCommasFollowTheOneFieldRule) {
    struct Case {
        const char* typed;
        const char* value;
        const char* shown;
    };
    const Case cases[] = {
        {"\"a,b\"", "a,b", "\"a,b\""},  // commas inside quotes stay
        {"a,b", "ab", "ab"},            // a comma outside is refused
        {"\"abc\"x", "abc", "\"abc\""}, // nothing may follow a closing quote
        {"\"abc", "abc", "\"abc"},      // Enter with the quote still open
        {"ab\"c", "ab\"c", "ab\"c"},    // a quote after the start is a byte
        {" \"abc\"", " \"abc\"", " \"abc\""},
        {"  x.ply  ", "  x.ply  ", "  x.ply  "},
        {"\"\"", "", "\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ConsoleRig rig;
        rig.script(c.typed);
        rig.script("\r");
        EXPECT_EQ(prompt(rig), bytes(c.value));
        EXPECT_EQ(rowText(rig.screen, 1), paddedRow("? " + std::string(c.shown)));
    }
}

// Tab stops count reply bytes, not screen columns, so the prompt plays no part: after abc five
// spaces are added to reach 8, where a stop counted from screen column 6 would give three. Already
// on a multiple, a tab adds a full eight.
TEST(ReadReply, TabInsertsSpacesToTheNextMultipleOfEightReplyBytes) {
    struct Case {
        const char* typed;
        const char* value;
    };
    const Case cases[] = {
        {"abc\tx", "abc     x"},
        {"abcdefgh\tx", "abcdefgh        x"},
        {"\t", "        "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ConsoleRig rig;
        rig.script(c.typed);
        rig.script("\r");
        EXPECT_EQ(prompt(rig), bytes(c.value));
        EXPECT_EQ(rowText(rig.screen, 1), paddedRow("? " + std::string(c.value)));
    }
}

TEST(ReadReply, MovingKeysAndExtendedKeysDoNothing) {
    ConsoleRig rig;
    rig.script("a\n\v\f\x1c\x1d\x1e\x1f");
    rig.scriptExtended(0x4B); // cursor left
    rig.scriptExtended(0x53); // Delete
    rig.script("\x1b\a\rb");
    EXPECT_EQ(prompt(rig), bytes("a\x1b"));
    EXPECT_EQ(rowText(rig.screen, 1), paddedRow("? a\x1b"));
    EXPECT_EQ(keyboard.bellSleeps, 1);
    EXPECT_EQ(rig.row(), 2);
}

// The bell prints nothing, but as a print it takes the line end that an
// echo ending on column 80 still owes: what is typed next starts the next
// row. A rebuild of the line puts the cursor back where the echo left it.
TEST(ReadReply, BellAfterAnEchoOnTheLastColumnTakesTheOwedLineEnd) {
    // The prompt and 78 letters fill row 1 and leave the line end owed. In the first case y stands
    // on row 2 and Enter goes to row 3. In the second the rebuilt line is held on column 80 of row
    // 1 again, so Enter goes to row 2.
    const std::string full(78, 'x');
    struct Case {
        std::string keys;
        std::string value;
        std::string row2;
        int endRow;
    };
    const Case cases[] = {
        {full + "\ay\r", full + "y", paddedRow("y"), 3},
        {full + "\ay\b\r", full, blankRow(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endRow);
        ConsoleRig rig;
        rig.script(c.keys);
        EXPECT_EQ(prompt(rig), TextValue(c.value));
        EXPECT_EQ(rowText(rig.screen, 1), "? " + full);
        EXPECT_EQ(rowText(rig.screen, 2), c.row2);
        EXPECT_EQ(rig.row(), c.endRow);
        EXPECT_EQ(rig.column(), 1);
    }
}

// Of 300 letters 255 are kept; Backspace makes room for one byte, which y takes, and z is refused.
TEST(ReadReply, StopsAcceptingAt255Bytes) {
    ConsoleRig rig;
    rig.script(std::string(300, 'x'));
    rig.script("\b");
    rig.script("yz\r");
    const TextValue reply = prompt(rig);
    EXPECT_EQ(reply, TextValue(std::string(254, 'x') + "y"));
    // "? " and 255 bytes fill three rows and 17 columns of a fourth.
    EXPECT_EQ(rowText(rig.screen, 1), "? " + std::string(78, 'x'));
    EXPECT_EQ(rowText(rig.screen, 2), std::string(80, 'x'));
    EXPECT_EQ(rowText(rig.screen, 3), std::string(80, 'x'));
    EXPECT_EQ(rowText(rig.screen, 4), paddedRow(std::string(16, 'x') + "y"));
    EXPECT_EQ(rig.row(), 5);
}

// From 250 bytes the next multiple of eight is 256, six spaces away; the limit of 255 lets five
// in.
TEST(ReadReply, TabSpacesBeyondTheLimitAreDropped) {
    ConsoleRig rig;
    rig.script(std::string(250, 'x'));
    rig.script("\t\r");
    EXPECT_EQ(prompt(rig), TextValue(std::string(250, 'x') + "     "));
}

TEST(ReadReply, BackspaceOnEmptyReplyChangesNothing) {
    ConsoleRig rig;
    rig.labelRows();
    rig.placeCursor(10, 5);
    printText(rig.console, "? ", false);
    const auto before = rig.rows();
    rig.script("\b\b\r");
    TextValue reply;
    readReply(rig.console, reply, false);
    EXPECT_EQ(reply, TextValue());
    EXPECT_EQ(rig.rows(), before);
    EXPECT_EQ(rig.column(), 12);
}

// Backspacing over a wrap and the scroll it caused must give back the rows
// the scroll moved away: the screen ends as if only the shortened reply had
// ever been typed.
TEST(ReadReply, BackspaceAcrossWrapAndScrollRestoresTheScreen) {
    ConsoleRig rig;
    rig.labelRows();
    rig.placeCursor(1, 24);
    printText(rig.console, "? ", false);

    // Built second, so the scripted keyboard stays with rig; with the two the other way round,
    // rig.script would fail its assertion.
    ConsoleRig expected;
    expected.labelRows();
    expected.placeCursor(1, 24);
    printText(expected.console, "? ", false);
    printText(expected.console, TextValue(std::string(77, 'k')), false);

    // 80 bytes: the 79th wraps and scrolls rows 1-24 up.
    rig.script(std::string(77, 'k') + "lmn\b\b\b\r");
    TextValue reply;
    readReply(rig.console, reply, false);
    EXPECT_EQ(reply, TextValue(std::string(77, 'k')));
    EXPECT_EQ(rig.rows(), expected.rows());
    EXPECT_EQ(rowText(rig.screen, 1), paddedRow("row 1"));
    EXPECT_EQ(rig.column(), 80);
    EXPECT_EQ(rig.row(), 24);
    EXPECT_FALSE(rig.screen.heldAtEdge);
}

// A held cursor and a free one can both stand on column 80, and only the flag tells them apart.
// Typing a scrolls the screen, so going back to the start must restore the flag along with the
// rows.
TEST(ReadReply, BackspaceToStartRestoresAHeldStartExactly) {
    ConsoleRig rig;
    rig.labelRows();
    rig.placeCursor(79, 24);
    printText(rig.console, "? ", false); // ends held on column 80
    const auto before = rig.rows();
    rig.script("ab\b\b\r");
    TextValue reply;
    readReply(rig.console, reply, false);
    EXPECT_EQ(rig.rows(), before);
    EXPECT_EQ(rig.column(), 80);
    EXPECT_EQ(rig.row(), 24);
    EXPECT_TRUE(rig.screen.heldAtEdge);
}

TEST(ReadReply, ReplyEndingOnColumn80KeepsItsRowThroughBackspaceAndEnter) {
    ConsoleRig rig;
    rig.placeCursor(71, 5);
    printText(rig.console, "? ", false);
    // h fills column 80 and holds; Backspace takes it back, x goes to
    // column 80 of the same row and holds again; Enter ends the line once.
    rig.script("abcdefgh\bx\r");
    TextValue reply;
    readReply(rig.console, reply, true);
    EXPECT_EQ(reply, bytes("abcdefgx"));
    EXPECT_EQ(rowText(rig.screen, 5).substr(70), "? abcdefgx");
    EXPECT_EQ(rowText(rig.screen, 6), blankRow());
    EXPECT_EQ(rig.row(), 6);
    EXPECT_EQ(rig.column(), 1);
}

TEST(ReadReply, SixteenQueuedKeysDeliverTheFirstFifteen) {
    ConsoleRig rig;
    rig.queue("abcdefghijklmnop");
    // Enter goes through the script because the full queue would drop it; the script keeps a key
    // until append takes it.
    rig.script("\r");
    EXPECT_EQ(prompt(rig), bytes("abcdefghijklmno"));
}

TEST(ReadReply, PendingErrorLeavesTargetAndQueueAlone) {
    ConsoleRig rig;
    rig.queue("abc\r");
    rig.errors.pendingError = 53;
    TextValue reply("kept");
    readReply(rig.console, reply, true);
    EXPECT_EQ(reply, bytes("kept"));
    EXPECT_EQ(rig.keys.tail() - rig.keys.head(), 8);
    EXPECT_EQ(rig.screen.cursorVisible.load(), 0);
    EXPECT_EQ(keyboard.polls, 0);
}

// A stopped wait still writes the target, with what was typed so far, but skips the closing steps:
// no line end, and the cursor stays shown, unlike after Enter. Even with stopping set beforehand
// one poll is made.
TEST(ReadReply, StoppingEndsTheWaitWithoutALineEnd) {
    struct Case {
        const char* name;
        bool stoppingBefore;
        int stopAtPoll;
    };
    const Case cases[] = {
        {"stopping before the call", true, -1},
        {"stopping while waiting", false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleRig rig;
        rig.placeCursor(1, 3);
        rig.flags.stopping = c.stoppingBefore;
        keyboard.stopAfterPolls = c.stopAtPoll;
        if (!c.stoppingBefore) {
            rig.queue("ab");
        }
        TextValue reply("old");
        readReply(rig.console, reply, true);
        EXPECT_EQ(keyboard.polls, c.stoppingBefore ? 1 : 5);
        EXPECT_EQ(reply, c.stoppingBefore ? TextValue() : bytes("ab"));
        EXPECT_EQ(rig.row(), 3); // no line end
        EXPECT_EQ(rig.screen.cursorVisible.load(), 1);
    }
}
