/*
 * Keeps the text grid as one flat array of byte pairs, the character first and its attribute next.
 * Reads by column and row go through cellOffset, while filling and copying walk the array
 * directly. Each access to the cells is a relaxed atomic one, so a reader on another thread gets
 * whole bytes but no ordering between them.
 */
#include "window/console/text_screen.h"

#include <cassert>
#include <cstddef>

namespace {

// The offset is even and names the character byte. On an 80x25 screen column 1 of row 2 gives 160,
// and column 80 of row 25 gives (24 * 80 + 79) * 2 = 3998, the last pair of 4000 bytes. The
// asserts vanish when NDEBUG is defined, so callers must keep to the range.
std::size_t cellOffset(const TextScreen& screen, int column, int row) {
    assert(column >= 1 && column <= screen.width && "column outside the screen");
    assert(row >= 1 && row <= screen.height && "row outside the screen");
    return (static_cast<std::size_t>(row - 1) * screen.width +
            static_cast<std::size_t>(column - 1)) *
           2;
}

} // namespace

TextScreen::TextScreen() {
    for (std::size_t i = 0; i < cells.size(); i += 2) {
        cells[i].store(blankCharacter, std::memory_order_relaxed);
        cells[i + 1].store(defaultAttribute, std::memory_order_relaxed);
    }
}

// Atomic members rule out a generated copy, so the work is left to the assignment, which
// overwrites every cell.
TextScreen::TextScreen(const TextScreen& other) {
    *this = other;
}

TextScreen& TextScreen::operator=(const TextScreen& other) {
    if (this == &other) {
        return *this;
    }
    width = other.width;
    height = other.height;
    // The cells go before the cursor, so a concurrent reader can see new text with the old cursor
    // position for a moment.
    copyCells(*this, other);
    foreground = other.foreground;
    background = other.background;
    printTop = other.printTop;
    printBottom = other.printBottom;
    cursorColumn.store(other.cursorColumn.load(std::memory_order_relaxed),
                       std::memory_order_relaxed);
    cursorRow.store(other.cursorRow.load(std::memory_order_relaxed), std::memory_order_relaxed);
    heldAtEdge = other.heldAtEdge;
    cursorVisible.store(other.cursorVisible.load(std::memory_order_relaxed),
                        std::memory_order_relaxed);
    cursorStartLine.store(other.cursorStartLine.load(std::memory_order_relaxed),
                          std::memory_order_relaxed);
    cursorEndLine.store(other.cursorEndLine.load(std::memory_order_relaxed),
                        std::memory_order_relaxed);
    return *this;
}

std::uint8_t TextScreen::character(int column, int row) const {
    return cells[cellOffset(*this, column, row)].load(std::memory_order_relaxed);
}

std::uint8_t TextScreen::attribute(int column, int row) const {
    return cells[cellOffset(*this, column, row) + 1].load(std::memory_order_relaxed);
}

// Foreground 20 on background 1 gives 4 | 16 | 128 = 148: colour 4, blinking.
std::uint8_t TextScreen::currentAttribute() const {
    // Bits 0-3 text colour, bits 4-6 background, bit 7 blink (foreground 16+).
    const int value = (foreground & 15) | ((background & 7) << 4) | ((foreground & 16) << 3);
    return static_cast<std::uint8_t>(value);
}

void copyCells(TextScreen& to, const TextScreen& from) {
    // Cell by cell with relaxed stores: the display may read `to` meanwhile,
    // and a picture of a half-done copy is put right by the next one.
    for (std::size_t i = 0; i < to.cells.size(); ++i) {
        to.cells[i].store(from.cells[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
}

// Attributes are skipped and the character codes are copied raw, so a cell holding 0 puts a zero
// byte in the string.
std::string rowText(const TextScreen& screen, int row) {
    std::string text;
    text.reserve(screen.width);
    for (int column = 1; column <= screen.width; ++column) {
        text.push_back(static_cast<char>(screen.character(column, row)));
    }
    return text;
}
