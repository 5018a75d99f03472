/*
 * Checks a text screen on its own: what a new one holds, that copies are complete and independent,
 * and how colours become an attribute byte.
 */
#include "window/console/text_screen.h"

#include "console_rig.h"

#include <gtest/gtest.h>

using console_test::blankRow;
using console_test::paddedRow;

TEST(TextScreen, StartsBlankWithHiddenCursorAtHome) {
    const TextScreen screen;
    for (int row = 1; row <= 25; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(rowText(screen, row), blankRow());
        for (int column = 1; column <= 80; ++column) {
            ASSERT_EQ(screen.attribute(column, row), 0x07);
        }
    }
    EXPECT_EQ(screen.cursorColumn.load(), 1);
    EXPECT_EQ(screen.cursorRow.load(), 1);
    EXPECT_EQ(screen.printTop, 1);
    EXPECT_EQ(screen.printBottom, 24);
    EXPECT_FALSE(screen.heldAtEdge);
    EXPECT_EQ(screen.cursorVisible.load(), 0);
}

// Cells and cursor fields are atomics, which cannot be copied by default, so the screen needs its
// own copy constructor and assignment; both are tested. Changing the source afterwards must leave
// the copy as it was.
TEST(TextScreen, CopyTakesRecordAndCellsAndStaysIndependent) {
    console_test::ConsoleRig rig;
    rig.write(1, 3, "hello");
    rig.write(80, 25, "z");
    rig.placeCursor(80, 24);
    rig.screen.heldAtEdge = true;
    rig.screen.printTop = 2;
    rig.screen.cursorVisible = 1;

    TextScreen copy(rig.screen);
    rig.write(1, 3, "HELLO");
    EXPECT_EQ(rowText(copy, 3), paddedRow("hello"));
    EXPECT_EQ(copy.character(80, 25), 'z');
    EXPECT_EQ(copy.cursorColumn.load(), 80);
    EXPECT_EQ(copy.cursorRow.load(), 24);
    EXPECT_TRUE(copy.heldAtEdge);
    EXPECT_EQ(copy.printTop, 2);
    EXPECT_EQ(copy.cursorVisible.load(), 1);

    TextScreen assigned;
    assigned = copy;
    EXPECT_EQ(rowText(assigned, 3), paddedRow("hello"));
    EXPECT_TRUE(assigned.heldAtEdge);
    EXPECT_EQ(assigned.cursorColumn.load(), 80);
}

// The low four bits of the foreground fill the low half, three bits of background go to bits 4 to
// 6 and blink to bit 7. For 17 on 9: 0x01, plus 9 & 7 = 1 shifted to 0x10, plus 0x80, gives 0x91.
TEST(TextScreen, CurrentAttributeCombinesColoursAndBlinkBit) {
    struct Case {
        int foreground;
        int background;
        std::uint8_t attribute;
    };
    const Case cases[] = {
        {7, 0, 0x07}, // the only colours this program uses
        {15, 1, 0x1F},
        {17, 9, 0x91}, // foreground 16+ sets blink; background keeps 3 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.foreground);
        TextScreen screen;
        screen.foreground = c.foreground;
        screen.background = c.background;
        EXPECT_EQ(screen.currentAttribute(), c.attribute);
    }
}
