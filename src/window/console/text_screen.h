// TextScreen: the 80x25 grid of character and attribute bytes with a cursor.
// Only the program thread writes it; the display loop reads the cells and the
// cursor fields at any moment without a lock. Those fields are relaxed atomics:
// a picture may catch a print half done, by design, and the next one is whole.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

struct TextScreen {
    static constexpr int screenColumns = 80;
    static constexpr int screenRows = 25;
    static constexpr std::uint8_t blankCharacter = 0x20;
    static constexpr std::uint8_t defaultAttribute = 0x07;

    TextScreen();
    // A whole copy, record and cells: line input keeps two of them.
    TextScreen(const TextScreen& other);
    TextScreen& operator=(const TextScreen& other);

    std::uint16_t width = screenColumns;
    std::uint16_t height = screenRows;
    // Cell (c, r), both 1-based, starts at byte ((r-1)*width + (c-1))*2:
    // the character code, then the attribute.
    std::array<std::atomic<std::uint8_t>, 2 * screenColumns * screenRows> cells;
    int foreground = 7;
    int background = 0;
    std::int16_t printTop = 1;
    std::int16_t printBottom = 24;
    std::atomic<std::int16_t> cursorColumn{1};
    std::atomic<std::int16_t> cursorRow{1};
    bool heldAtEdge = false;
    std::atomic<std::uint8_t> cursorVisible{0};
    std::atomic<std::uint8_t> cursorStartLine{4};
    std::atomic<std::uint8_t> cursorEndLine{4};

    std::uint8_t character(int column, int row) const;
    std::uint8_t attribute(int column, int row) const;
    // The attribute that written characters get from the current colours.
    std::uint8_t currentAttribute() const;
};

// Copies every cell of from over the cells of to in one pass; the cursor and
// the rest of the record stay as they are.
void copyCells(TextScreen& to, const TextScreen& from);

// The characters of one row (1-based), 80 bytes, for tests and diagnostics.
std::string rowText(const TextScreen& screen, int row);
