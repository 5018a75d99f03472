// Reading a window's pixels back as text: the console's 80x25 cells are
// matched against the program's own glyph table, and a text drawn anywhere
// (a message box's lines and buttons) can be searched for. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// Pixels as 0xRRGGBB, rows from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

struct CellPosition {
    int column = 0; // 1-based
    int row = 0;    // 1-based
    bool operator==(const CellPosition&) const = default;
};

struct ScreenText {
    // rows[0] is row 1; each is 80 bytes.
    std::array<std::string, 25> rows;
    // A cell that shows the cursor line over its glyph.
    std::optional<CellPosition> cursor;
    // Cells that matched no glyph (shown as '?'); 0 for a clean picture.
    int unreadCells = 0;

    const std::string& row(int oneBased) const {
        return rows[static_cast<std::size_t>(oneBased - 1)];
    }
    // The number (1-based) of the first row that begins with prefix, or 0.
    int findRow(const std::string& prefix) const;
};

// Decodes a 640x400 console picture: light grey on black is expected, but a
// cell's two colours are also tried the other way round.
ScreenText readScreen(const Picture& picture);

// text padded with spaces to a full 80-byte row.
std::string fullRow(const std::string& text);

struct PixelPoint {
    int x = 0;
    int y = 0;
};

// Where text is drawn in one colour over another at any pixel offset: the
// top-left pixel of its first glyph, or nothing.
std::optional<PixelPoint> findText(const Picture& picture, const std::string& text);

} // namespace e2e
