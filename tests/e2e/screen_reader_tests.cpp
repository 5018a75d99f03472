// The pixel reading that every end-to-end check relies on, tried on pictures
// drawn here: no X server needed.
#include "screen_reader.h"

#include "window/host/display/vga_font.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

constexpr std::uint32_t black = 0x000000;
constexpr std::uint32_t grey = 0xAAAAAA;

// Paints clear pixels as well as set ones, so whatever the cell held before is replaced. The top
// bit of a font byte is the leftmost pixel, hence 0x80 >> c. Nothing is clipped: the caller must
// keep the whole glyph inside the picture, or the index runs into the next pixel row or past the
// vector.
void drawGlyph(Picture& picture, int left, int top, std::uint8_t byte, std::uint32_t ink,
               std::uint32_t paper) {
    for (int r = 0; r < glyphHeight; ++r) {
        for (int c = 0; c < glyphWidth; ++c) {
            bool set = (vgaFont[byte][static_cast<std::size_t>(r)] & (0x80 >> c)) != 0;
            picture.pixels[static_cast<std::size_t>((top + r) * picture.width + left + c)] =
                set ? ink : paper;
        }
    }
}

Picture blankConsole() {
    return Picture{640, 400, std::vector<std::uint32_t>(640 * 400, black)};
}

// Column and row count from 1, as in ScreenText: column 10, row 5 starts at pixel (72, 64).
void drawCell(Picture& picture, int column, int row, std::uint8_t byte, std::uint32_t ink = grey,
              std::uint32_t paper = black) {
    drawGlyph(picture, (column - 1) * glyphWidth, (row - 1) * glyphHeight, byte, ink, paper);
}

// Overwrites one pixel row of the cell, so it must come after drawCell, which would paint the line
// away. The offset assumes a picture 640 wide: column 3, row 8 fills x 16 to 23 at y 126.
void drawCursor(Picture& picture, int column, int row, std::uint32_t ink = grey) {
    for (int c = 0; c < glyphWidth; ++c) {
        picture.pixels[static_cast<std::size_t>(((row - 1) * glyphHeight + 14) * 640 +
                                                (column - 1) * glyphWidth + c)] = ink;
    }
}

TEST(ReadScreen, ReadsEveryPrintableCharacterAndPadsBlankRows) {
    Picture picture = blankConsole();
    std::string printable;
    for (int b = 32; b < 127; ++b) {
        printable.push_back(static_cast<char>(b));
    }
    // The 95 characters fill row 3 and 15 cells of row 4, which therefore starts with byte 32 + 80
    // = 112, the 'p' that findRow looks for below.
    for (std::size_t i = 0; i < printable.size(); ++i) {
        drawCell(picture, static_cast<int>(i % 80) + 1, static_cast<int>(i / 80) + 3,
                 static_cast<std::uint8_t>(printable[i]));
    }
    ScreenText screen = readScreen(picture);
    EXPECT_EQ(screen.unreadCells, 0);
    EXPECT_EQ(screen.row(1), fullRow(""));
    EXPECT_EQ(screen.row(3), printable.substr(0, 80));
    EXPECT_EQ(screen.row(4), fullRow(printable.substr(80)));
    EXPECT_FALSE(screen.cursor);
    EXPECT_EQ(screen.findRow("pqrs"), 4);
}

TEST(ReadScreen, SharedBitmapsReadAsTheirPreferredByte) {
    struct Case {
        std::uint8_t drawn;
        std::uint32_t ink;
        std::uint32_t paper;
        char read;
    };
    // Cells of a single colour are read without a font lookup. Black on grey is read only on the
    // second try, because grey is tried as the foreground first.
    const Case cases[] = {
        {0, grey, black, ' '},          {255, grey, black, ' '},
        {219, grey, black, '\xDB'},     // full block of the text colour
        {'A', black, grey, 'A'},        // colours the other way round
        {176, grey, black, '\xB0'},     // light shade, outside ASCII
        {'g', 0xFFFFFF, 0x0000AA, 'g'}, // other colours, the brighter as ink
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.drawn));
        Picture picture = blankConsole();
        drawCell(picture, 10, 5, c.drawn, c.ink, c.paper);
        ScreenText screen = readScreen(picture);
        EXPECT_EQ(screen.row(5)[9], c.read);
        EXPECT_EQ(screen.unreadCells, 0);
    }
}

TEST(ReadScreen, FindsTheCursorLineOverBlankAndLetter) {
    // The underscore is itself a low horizontal line, so it must be told apart from the cursor
    // drawn in the same cell.
    for (std::uint8_t under : {std::uint8_t{' '}, std::uint8_t{'c'}, std::uint8_t{'_'}}) {
        SCOPED_TRACE(static_cast<int>(under));
        Picture picture = blankConsole();
        drawCell(picture, 1, 8, '?');
        drawCell(picture, 3, 8, under);
        drawCursor(picture, 3, 8);
        ScreenText screen = readScreen(picture);
        ASSERT_TRUE(screen.cursor);
        EXPECT_EQ(*screen.cursor, (CellPosition{3, 8}));
        EXPECT_EQ(screen.row(8).substr(0, 3), std::string("? ") + static_cast<char>(under));
    }
}

TEST(ReadScreen, CountsCellsOfThreeColoursAsUnread) {
    Picture picture = blankConsole();
    drawCell(picture, 1, 1, 'x');
    // Pixel 0 lies in the cell at column 1, row 1 and adds a third colour to its black and grey.
    picture.pixels[0] = 0x123456;
    ScreenText screen = readScreen(picture);
    EXPECT_EQ(screen.unreadCells, 1);
    EXPECT_EQ(screen.row(1)[0], '?');
}

TEST(FindText, FindsTextAtAnyPixelOffsetInAnyTwoColours) {
    Picture picture{200, 60, std::vector<std::uint32_t>(200 * 60, 0xAAAAAA)};
    const std::string text = "Line:96";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // 13 and 21 are not multiples of the 8x16 cell, so a search that tried only cell corners
        // would miss this text.
        drawGlyph(picture, 13 + static_cast<int>(i) * glyphWidth, 21,
                  static_cast<std::uint8_t>(text[i]), 0x000000, 0xAAAAAA);
    }
    auto found = findText(picture, "Line:96");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->x, 13);
    EXPECT_EQ(found->y, 21);
    EXPECT_FALSE(findText(picture, "Line:97"));
}

} // namespace
} // namespace e2e
