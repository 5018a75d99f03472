/*
 * Checks how text reaches the screen of 25 rows and 80 columns: makeFit may start a new row before
 * an item, printText writes bytes or acts on control bytes, newLine scrolls the print area and
 * setPrintArea chooses its rows. They share the cursor, the print area and heldAtEdge, which marks
 * a cursor waiting on column 80 after a byte was written there, its line end still owed. The next
 * byte written or a requested line end takes that line end, once. A fresh rig starts at row 1,
 * column 1, with rows 1 to 24 as print area.
 */
#include "window/console/screen_output.h"

#include "console_rig.h"

#include <gtest/gtest.h>

#include <string>

using console_test::blankRow;
using console_test::ConsoleRig;
using console_test::paddedRow;

namespace {

TextValue bytes(std::string_view text) {
    return TextValue(text);
}

// The conversion's way of showing one item of a line.
void printItem(Console& console, std::string_view item) {
    makeFit(console, bytes(item));
    printText(console, bytes(item), false);
}

} // namespace

// An item fits when column + length - 1 is at most 80: from column 71, 10 bytes end on 80 and 11
// would end on 81. From column 1 a new row would gain nothing. A held cursor is left to the next
// print, which takes the owed line end itself.
TEST(MakeFit, StartsNewLineOnlyWhenTheItemOverrunsTheRow) {
    struct Case {
        const char* name;
        int column;
        bool held;
        int length;
        bool newLine;
    };
    const Case cases[] = {
        {"last byte lands on column 80", 71, false, 10, false},
        {"one byte too many", 71, false, 11, true},
        {"column 1 never moves", 1, false, 200, false},
        {"empty item", 80, false, 0, false},
        {"held cursor", 80, true, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleRig rig;
        rig.placeCursor(c.column, 3);
        rig.screen.heldAtEdge = c.held;
        makeFit(rig.console, TextValue(std::string(static_cast<std::size_t>(c.length), 'x')));
        EXPECT_EQ(rig.row(), c.newLine ? 4 : 3);
        EXPECT_EQ(rig.column(), c.newLine ? 1 : c.column);
    }
}

TEST(PrintText, ItemsWithoutLineEndFollowOnTheSameRow) {
    ConsoleRig rig;
    printText(rig.console, "abc", false);
    printText(rig.console, "def", false);
    EXPECT_EQ(rowText(rig.screen, 1), paddedRow("abcdef"));
    EXPECT_EQ(rig.column(), 7);
}

// Columns 71 to 80 are filled, but the cursor stays on row 1 with the line end owed. The empty
// text with a line end then moves to row 2, not row 3: the owed line end and the requested one are
// the same.
TEST(PrintText, ItemEndingOnLastColumnHoldsCursorAndEndsLineOnce) {
    ConsoleRig rig;
    rig.placeCursor(71, 1);
    printItem(rig.console, "0123456789");
    EXPECT_EQ(rowText(rig.screen, 1).substr(70), "0123456789");
    EXPECT_EQ(rig.column(), 80);
    EXPECT_EQ(rig.row(), 1);
    EXPECT_TRUE(rig.screen.heldAtEdge);

    printText(rig.console, "", false); // an empty item owes nothing
    EXPECT_TRUE(rig.screen.heldAtEdge);
    EXPECT_EQ(rig.row(), 1);

    printText(rig.console, "", true);
    EXPECT_FALSE(rig.screen.heldAtEdge);
    EXPECT_EQ(rig.row(), 2);
    EXPECT_EQ(rig.column(), 1);
}

TEST(PrintText, HeldCursorWrapsBeforeTheNextItem) {
    ConsoleRig rig;
    rig.placeCursor(78, 1);
    printItem(rig.console, "abc");
    printItem(rig.console, "de");
    EXPECT_EQ(rowText(rig.screen, 1).substr(77), "abc");
    EXPECT_EQ(rowText(rig.screen, 2), paddedRow("de"));
    EXPECT_FALSE(rig.screen.heldAtEdge);
}

// The 80th byte owes a line end and the call asks for one; a single move meets both.
TEST(PrintText, FullRowWithLineEndEndsTheLineOnce) {
    ConsoleRig rig;
    printText(rig.console, TextValue(std::string(80, 'x')), true);
    EXPECT_FALSE(rig.screen.heldAtEdge);
    EXPECT_EQ(rig.row(), 2);
    EXPECT_EQ(rig.column(), 1);
    EXPECT_EQ(rowText(rig.screen, 2), blankRow());
}

TEST(PrintText, LongItemWrapsAsOftenAsNeeded) {
    const std::string item = std::string(80, 'a') + std::string(80, 'b') + "ccc";
    {
        SCOPED_TRACE("from column 1");
        ConsoleRig rig;
        printItem(rig.console, item);
        EXPECT_EQ(rowText(rig.screen, 1), std::string(80, 'a'));
        EXPECT_EQ(rowText(rig.screen, 2), std::string(80, 'b'));
        EXPECT_EQ(rowText(rig.screen, 3), paddedRow("ccc"));
        EXPECT_EQ(rig.column(), 4);
    }
    {
        SCOPED_TRACE("from column 5 it starts on a new row");
        ConsoleRig rig;
        printItem(rig.console, "abcd");
        // Four bytes leave the cursor on column 5, where 163 bytes do not fit, so the item starts
        // on row 2 and its last three bytes land on row 4.
        printItem(rig.console, item);
        EXPECT_EQ(rowText(rig.screen, 1), paddedRow("abcd"));
        EXPECT_EQ(rowText(rig.screen, 2), std::string(80, 'a'));
        EXPECT_EQ(rowText(rig.screen, 4), paddedRow("ccc"));
    }
}

// The carriage return moves to row 2 at once and leaves nothing owed, so the requested line end is
// a second one, unlike after a full row.
TEST(PrintText, CarriageReturnLastWithLineEndGivesTwoLineEnds) {
    ConsoleRig rig;
    printText(rig.console, "ab\r", true);
    EXPECT_EQ(rig.row(), 3);
    EXPECT_EQ(rig.column(), 1);
}

TEST(PrintText, TabRunsToTheNextMultipleOfEight) {
    struct Case {
        int startColumn;
        const char* after; // printed after the tab in the same text
        int endColumn;
        int endRow;
        bool held;
    };
    const Case cases[] = {
        {1, "", 9, 1, false},   {8, "", 9, 1, false},
        {9, "", 17, 1, false},  {73, "", 80, 1, true}, // the last space waits on column 80
        {75, "x", 2, 2, false},                        // the tab's last space wraps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startColumn);
        ConsoleRig rig;
        rig.write(1, 1, std::string(80, '.'));
        rig.placeCursor(c.startColumn, 1);
        printText(rig.console, TextValue("\t" + std::string(c.after)), false);
        EXPECT_EQ(rig.column(), c.endColumn);
        EXPECT_EQ(rig.row(), c.endRow);
        EXPECT_EQ(rig.screen.heldAtEdge, c.held);
        // Last column of row 1 that the tab blanks: 80 when the cursor is held there or has gone
        // on to row 2, otherwise the one before the cursor. From column 9 the cursor ends on 17,
        // so columns 9 to 16 are blank.
        const int spacesTo = c.endRow == 1 ? (c.held ? 80 : c.endColumn - 1) : 80;
        const std::string row = rowText(rig.screen, 1);
        EXPECT_EQ(row.substr(0, static_cast<std::size_t>(c.startColumn - 1)),
                  std::string(static_cast<std::size_t>(c.startColumn - 1), '.'));
        EXPECT_EQ(row.substr(static_cast<std::size_t>(c.startColumn - 1),
                             static_cast<std::size_t>(spacesTo - c.startColumn + 1)),
                  std::string(static_cast<std::size_t>(spacesTo - c.startColumn + 1), ' '));
        EXPECT_EQ(row.substr(static_cast<std::size_t>(spacesTo)),
                  std::string(static_cast<std::size_t>(80 - spacesTo), '.'));
    }
}

// Backspace and Escape are plain glyphs to printText; editing with Backspace belongs to readReply.
// The explicit length keeps the leading zero byte in the text.
TEST(PrintText, OtherLowBytesAreGlyphs) {
    ConsoleRig rig;
    printText(rig.console, TextValue(std::string_view("\0\b\x1b\xff", 4)), false);
    EXPECT_EQ(rowText(rig.screen, 1).substr(0, 4), std::string("\0\b\x1b\xff", 4));
    EXPECT_EQ(rig.column(), 5);
}

TEST(PrintText, BellPausesAndWritesNothing) {
    ConsoleRig rig;
    printText(rig.console, "a\ab", false);
    EXPECT_EQ(console_test::keyboard.bellSleeps, 1);
    EXPECT_EQ(rowText(rig.screen, 1), paddedRow("ab"));
}

// These bytes move the cursor, change no cell and here never scroll. Right from column 80 of row
// 10 goes to row 11, but on row 24, the last of the print area, it stays put. Left from column 1
// goes to column 80 of the row above.
TEST(PrintText, CursorControlBytesStayInsideThePrintArea) {
    struct Case {
        const char* name;
        int column;
        int row;
        char control;
        int endColumn;
        int endRow;
    };
    const Case cases[] = {
        {"home", 40, 10, 11, 1, 1},
        {"right", 5, 10, 28, 6, 10},
        {"right at row end", 80, 10, 28, 1, 11},
        {"right at last cell never scrolls", 80, 24, 28, 80, 24},
        {"left", 5, 10, 29, 4, 10},
        {"left at row start", 1, 10, 29, 80, 9},
        {"left at first cell", 1, 1, 29, 1, 1},
        {"up", 5, 10, 30, 5, 9},
        {"up at top", 5, 1, 30, 5, 1},
        {"down", 5, 10, 31, 5, 11},
        {"down at bottom", 5, 24, 31, 5, 24},
        {"line feed", 5, 10, 10, 1, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleRig rig;
        rig.labelRows();
        const auto before = rig.rows();
        rig.placeCursor(c.column, c.row);
        printText(rig.console, TextValue(std::string(1, c.control)), false);
        EXPECT_EQ(rig.column(), c.endColumn);
        EXPECT_EQ(rig.row(), c.endRow);
        EXPECT_EQ(rig.rows(), before);
    }
}

TEST(PrintText, FormFeedBlanksPrintAreaAndLastRowThenWritesAtHome) {
    ConsoleRig rig;
    rig.labelRows();
    rig.placeCursor(30, 12);
    printText(rig.console, "ab\fcd", false);
    EXPECT_EQ(rowText(rig.screen, 1), paddedRow("cd"));
    for (int row = 2; row <= 25; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(rowText(rig.screen, row), blankRow());
    }
    EXPECT_EQ(rig.column(), 3);
}

TEST(PrintText, DoesNothingWhileAnErrorIsPending) {
    ConsoleRig rig;
    rig.placeCursor(80, 3);
    rig.screen.heldAtEdge = true;
    rig.errors.pendingError = 53;
    printText(rig.console, "abc\f", true);
    // The temporary rig supplies a blank screen to compare with; the form feed and the text would
    // otherwise have moved the cursor too.
    EXPECT_EQ(rig.rows(), ConsoleRig().rows());
    EXPECT_EQ(rig.column(), 80);
    EXPECT_EQ(rig.row(), 3);
    EXPECT_TRUE(rig.screen.heldAtEdge);
}

TEST(NewLine, ScrollsThePrintAreaAndLeavesOtherRows) {
    struct Case {
        int top;
        int bottom;
    };
    const Case cases[] = {{1, 24}, {5, 10}, {25, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.top);
        ConsoleRig rig;
        rig.labelRows();
        rig.screen.printTop = static_cast<std::int16_t>(c.top);
        rig.screen.printBottom = static_cast<std::int16_t>(c.bottom);
        rig.placeCursor(17, c.bottom);
        rig.screen.heldAtEdge = true;
        const auto before = rig.rows();

        newLine(rig.screen);

        auto expected = before;
        for (int row = c.top; row < c.bottom; ++row) {
            // Row r sits at index r - 1, so this gives each row the text of the row below it. For
            // 5 to 10, rows 5 to 9 take rows 6 to 10; for 25 to 25 the loop does not run and the
            // row is just blanked.
            expected[static_cast<std::size_t>(row - 1)] = before[static_cast<std::size_t>(row)];
        }
        expected[static_cast<std::size_t>(c.bottom - 1)] = blankRow();
        EXPECT_EQ(rig.rows(), expected);
        EXPECT_EQ(rig.row(), c.bottom);
        EXPECT_EQ(rig.column(), 1);
        // newLine leaves the flag as it was; printText is what clears it once the line end is
        // taken.
        EXPECT_TRUE(rig.screen.heldAtEdge);
    }
}

// x and y fill columns 79 and 80; z takes the line end, which scrolls rows 1 to 24 up, so the old
// row 24 is found on row 23 with xy at its end.
TEST(PrintText, WrapOnRow24ScrollsAndKeepsRow25) {
    ConsoleRig rig;
    rig.labelRows();
    rig.placeCursor(79, 24);
    printText(rig.console, "xyz", false);
    EXPECT_EQ(rowText(rig.screen, 1), paddedRow("row 2"));
    EXPECT_EQ(rowText(rig.screen, 23), paddedRow("row 24").substr(0, 78) + "xy");
    EXPECT_EQ(rowText(rig.screen, 24), paddedRow("z"));
    EXPECT_EQ(rowText(rig.screen, 25), paddedRow("row 25"));
}

// Home is the top row of the print area, here row 3, not row 1. Rows 1, 2 and 21 to 24 keep their
// text.
TEST(PrintText, FormFeedBlanksOnlyThePrintAreaAndTheLastRow) {
    ConsoleRig rig;
    rig.labelRows();
    rig.screen.printTop = 3;
    rig.screen.printBottom = 20;
    rig.placeCursor(50, 7);
    const auto before = rig.rows();

    printText(rig.console, "\f", false);

    for (int row = 1; row <= 25; ++row) {
        SCOPED_TRACE(row);
        const bool blanked = (row >= 3 && row <= 20) || row == 25;
        EXPECT_EQ(rowText(rig.screen, row),
                  blanked ? blankRow() : before[static_cast<std::size_t>(row - 1)]);
    }
    EXPECT_EQ(rig.column(), 1);
    EXPECT_EQ(rig.row(), 3);
}

// setPrintArea moves the cursor into the new area and drops the owed line end. In an area of one
// row a line end scrolls that row away, so row 25 turns blank and the cursor stays on it.
TEST(SetPrintArea, LastRowAloneTakesTheEndPrompt) {
    ConsoleRig rig;
    rig.labelRows();
    rig.placeCursor(80, 12);
    rig.screen.heldAtEdge = true;
    const auto before = rig.rows();

    setPrintArea(rig.console, 25, 25);
    EXPECT_FALSE(rig.screen.heldAtEdge);
    printText(rig.console, "", true);

    auto expected = before;
    expected[24] = blankRow();
    EXPECT_EQ(rig.rows(), expected);
    EXPECT_EQ(rig.column(), 1);
    EXPECT_EQ(rig.row(), 25);
    EXPECT_EQ(rig.errors.pendingError.load(), 0);
}

// The cases cover rows before the first, rows past 25 and a bottom above its top. A refused call
// must keep the old area, the cursor and the owed line end.
TEST(SetPrintArea, RowsOutsideTheScreenRaiseFiveAndChangeNothing) {
    struct Case {
        int top;
        int bottom;
    };
    const Case cases[] = {{0, 24}, {26, 26}, {10, 9}, {1, 26}, {-1, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.top) + "," + std::to_string(c.bottom));
        ConsoleRig rig;
        rig.placeCursor(80, 7);
        rig.screen.heldAtEdge = true;
        setPrintArea(rig.console, c.top, c.bottom);
        EXPECT_EQ(rig.errors.pendingError.load(), errorNumber::illegalFunctionCall);
        EXPECT_EQ(rig.screen.printTop, 1);
        EXPECT_EQ(rig.screen.printBottom, 24);
        EXPECT_EQ(rig.column(), 80);
        EXPECT_EQ(rig.row(), 7);
        EXPECT_TRUE(rig.screen.heldAtEdge);
    }
}

TEST(SetPrintArea, DoesNothingWhileAnErrorIsPending) {
    ConsoleRig rig;
    rig.errors.pendingError = 53;
    // These rows are valid, so the pending error alone stops the call, and its number is kept.
    setPrintArea(rig.console, 25, 25);
    EXPECT_EQ(rig.screen.printTop, 1);
    EXPECT_EQ(rig.row(), 1);
    EXPECT_EQ(rig.errors.pendingError.load(), 53);
}
