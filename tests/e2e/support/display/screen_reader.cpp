/*
 * Turns a picture of the console back into text by comparing pixels with the VGA font. For a whole
 * screen, each 8x16 cell is reduced to its colours, one of them is taken as foreground, and the
 * resulting bitmap is looked up in an index built once from the font. A cell that matches nothing
 * is counted rather than guessed, so callers can tell a clean reading from a partial one.
 * Searching for text at free pixel positions bypasses the index and compares the glyphs directly
 * at every offset.
 */
#include "screen_reader.h"

#include "window/host/display/vga_font.h"

#include <algorithm>
#include <map>

namespace e2e {

namespace {

constexpr int columns = 80;
constexpr int rows = 25;
constexpr std::uint32_t black = 0x000000;
constexpr std::uint32_t lightGrey = 0xAAAAAA;
// The cursor of this program is one full pixel row near the cell's bottom.
constexpr int cursorLine = 14;

using Bitmap = std::array<std::uint8_t, glyphHeight>;

// Several bytes share a bitmap (0, 32 and 255 are all blank). The reading
// prefers printable ASCII, lowest first, then the remaining codes in order.
std::vector<int> preferenceOrder() {
    std::vector<int> order;
    for (int b = 32; b < 127; ++b) {
        order.push_back(b);
    }
    for (int b = 0; b < 256; ++b) {
        if (b < 32 || b >= 127) {
            order.push_back(b);
        }
    }
    return order;
}

Bitmap withoutCursorLine(Bitmap bitmap) {
    bitmap[cursorLine] = 0;
    return bitmap;
}

struct GlyphIndex {
    std::map<Bitmap, std::uint8_t> exact;
    // Keyed by the bitmap with the cursor line cleared, for cells that show
    // the cursor over their glyph.
    std::map<Bitmap, std::uint8_t> underCursor;

    GlyphIndex() {
        for (int b : preferenceOrder()) {
            Bitmap glyph;
            for (int r = 0; r < glyphHeight; ++r) {
                glyph[static_cast<std::size_t>(r)] =
                    vgaFont[static_cast<std::size_t>(b)][static_cast<std::size_t>(r)];
            }
            // emplace keeps the first entry for a bitmap, so the order of the loop decides which
            // byte wins: a blank reads as 32 because 32 comes before 0 and 255.
            exact.emplace(glyph, static_cast<std::uint8_t>(b));
            underCursor.emplace(withoutCursorLine(glyph), static_cast<std::uint8_t>(b));
        }
    }
};

// Built on the first call and shared, unchanged, by all later lookups; rebuilding two maps of the
// font for each of 2000 cells would be wasteful.
const GlyphIndex& glyphIndex() {
    static const GlyphIndex index;
    return index;
}

// The defaults are the result of a failed reading: an unread cell shows as '?', and only the read
// flag tells it from a real question mark.
struct CellReading {
    bool read = false;
    std::uint8_t character = '?';
    bool cursor = false;
};

// Every colour other than the foreground counts as clear. A pixel row with the foreground only at
// its two ends gives 0x80 | 0x01 = 0x81.
Bitmap bitmapOf(const Picture& picture, int left, int top, std::uint32_t foreground) {
    Bitmap bitmap{};
    for (int r = 0; r < glyphHeight; ++r) {
        std::uint8_t bits = 0;
        for (int c = 0; c < glyphWidth; ++c) {
            if (picture.at(left + c, top + r) == foreground) {
                bits = static_cast<std::uint8_t>(bits | (0x80 >> c));
            }
        }
        bitmap[static_cast<std::size_t>(r)] = bits;
    }
    return bitmap;
}

CellReading readWith(const Picture& picture, int left, int top, std::uint32_t foreground) {
    const GlyphIndex& index = glyphIndex();
    Bitmap bitmap = bitmapOf(picture, left, top, foreground);
    // The exact lookup comes first, so a glyph whose own pixel row 14 is full is not mistaken for
    // one under the cursor.
    if (auto found = index.exact.find(bitmap); found != index.exact.end()) {
        return {true, found->second, false};
    }
    // The cursor hides what the glyph had in this row, so glyphs that differ only there read as
    // the preferred byte.
    if (bitmap[cursorLine] == 0xFF) {
        if (auto found = index.underCursor.find(withoutCursorLine(bitmap));
            found != index.underCursor.end()) {
            return {true, found->second, true};
        }
    }
    return {};
}

std::uint32_t brightness(std::uint32_t rgb) {
    return ((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF);
}

// Column and row count from 0 here; readScreen adds 1 when it reports a position.
CellReading readCell(const Picture& picture, int column, int row) {
    int left = column * glyphWidth;
    int top = row * glyphHeight;
    std::vector<std::uint32_t> colours;
    for (int y = top; y < top + glyphHeight; ++y) {
        for (int x = left; x < left + glyphWidth; ++x) {
            std::uint32_t c = picture.at(x, y);
            if (std::find(colours.begin(), colours.end(), c) == colours.end()) {
                colours.push_back(c);
                // A glyph has one ink and one paper, so a third colour settles that the cell
                // cannot be read.
                if (colours.size() > 2) {
                    return {};
                }
            }
        }
    }
    if (colours.size() == 1) {
        // One colour: blank on black, else a full block of the text colour.
        return {true, colours[0] == black ? std::uint8_t{' '} : std::uint8_t{219}, false};
    }
    std::uint32_t a = colours[0];
    std::uint32_t b = colours[1];
    // The expected foreground first: the colour that is not black, light
    // grey when neither is, else the brighter one.
    auto isForeground = [](std::uint32_t x, std::uint32_t y) {
        if (x == black || y == black) {
            return y == black;
        }
        if (x == lightGrey || y == lightGrey) {
            return x == lightGrey;
        }
        // A plain sum of the channels: white on 0x0000AA compares 765 with 170, so white is tried
        // first.
        return brightness(x) >= brightness(y);
    };
    std::uint32_t foreground = isForeground(a, b) ? a : b;
    std::uint32_t other = foreground == a ? b : a;
    if (CellReading reading = readWith(picture, left, top, foreground); reading.read) {
        return reading;
    }
    // Inverted text lands here: for black on grey, the grey pixels form the negative of the glyph,
    // and black gives its true shape.
    return readWith(picture, left, top, other);
}

} // namespace

// Returns the first matching row, counted from 1, so that 0 can mean none. The prefix must stand
// at the left edge, and an empty one matches row 1.
int ScreenText::findRow(const std::string& prefix) const {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].compare(0, prefix.size(), prefix) == 0) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

ScreenText readScreen(const Picture& picture) {
    ScreenText screen;
    // A picture too small for 80x25 cells counts as 2000 unread cells and its rows stay as
    // constructed. In a larger one only the top-left 640x400 pixels are read.
    if (picture.width < columns * glyphWidth || picture.height < rows * glyphHeight) {
        screen.unreadCells = columns * rows;
        return screen;
    }
    for (int r = 0; r < rows; ++r) {
        std::string& text = screen.rows[static_cast<std::size_t>(r)];
        for (int c = 0; c < columns; ++c) {
            CellReading cell = readCell(picture, c, r);
            if (!cell.read) {
                ++screen.unreadCells;
            }
            if (cell.cursor) {
                screen.cursor = CellPosition{c + 1, r + 1};
            }
            // Unread cells are added too, or the characters after them would shift to the left.
            text.push_back(static_cast<char>(cell.character));
        }
    }
    return screen;
}

// Pads to 80 characters so that the result can be compared with a whole row: "? cu" gains 76
// spaces. Longer text is returned uncut.
std::string fullRow(const std::string& text) {
    std::string row = text;
    if (row.size() < static_cast<std::size_t>(columns)) {
        row.append(static_cast<std::size_t>(columns) - row.size(), ' ');
    }
    return row;
}

namespace {

// Whether text is drawn at (left, top): every set pixel of its glyphs in one
// colour, every clear pixel in another.
bool textAt(const Picture& picture, const std::string& text, int left, int top) {
    std::optional<std::uint32_t> ink;
    std::optional<std::uint32_t> paper;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto& glyph = vgaFont[static_cast<std::uint8_t>(text[i])];
        for (int r = 0; r < glyphHeight; ++r) {
            for (int c = 0; c < glyphWidth; ++c) {
                std::uint32_t pixel =
                    picture.at(left + static_cast<int>(i) * glyphWidth + c, top + r);
                bool set = (glyph[static_cast<std::size_t>(r)] & (0x80 >> c)) != 0;
                // A reference, so that the first pixel of each kind sets the colour that all later
                // ones must match.
                std::optional<std::uint32_t>& expected = set ? ink : paper;
                if (!expected) {
                    expected = pixel;
                } else if (*expected != pixel) {
                    return false;
                }
            }
        }
    }
    // Both colours must have been seen and differ, so empty text, spaces alone and a plain area
    // never match.
    return ink && paper && *ink != *paper;
}

} // namespace

// Scans from the top, each pixel row from the left, and returns the top-left corner of the first
// match. The glyphs must stand 8 pixels apart on one line; text wider than the picture leaves no
// offset to try.
std::optional<PixelPoint> findText(const Picture& picture, const std::string& text) {
    int width = static_cast<int>(text.size()) * glyphWidth;
    for (int y = 0; y + glyphHeight <= picture.height; ++y) {
        for (int x = 0; x + width <= picture.width; ++x) {
            if (textAt(picture, text, x, y)) {
                return PixelPoint{x, y};
            }
        }
    }
    return std::nullopt;
}

} // namespace e2e
