#include "window/console/screen_output.h"

#include "window/errors/runtime_error.h"

#include <cassert>
#include <chrono>
#include <cstddef>
#include <thread>

namespace {

// The bytes that act instead of showing a glyph. Every other value, 0, 8
// and 27 included, is written to the screen as it is.
namespace controlByte {
constexpr std::uint8_t bell = 7;
constexpr std::uint8_t tab = 9;
constexpr std::uint8_t lineFeed = 10;
constexpr std::uint8_t home = 11;
constexpr std::uint8_t formFeed = 12;
constexpr std::uint8_t carriageReturn = 13;
constexpr std::uint8_t cursorRight = 28;
constexpr std::uint8_t cursorLeft = 29;
constexpr std::uint8_t cursorUp = 30;
constexpr std::uint8_t cursorDown = 31;
} // namespace controlByte

constexpr int bellMilliseconds = 250;
constexpr int tabStop = 8;

std::size_t cellOffset(const TextScreen& screen, int column, int row) {
    assert(column >= 1 && column <= screen.width && "cursor column outside the screen");
    assert(row >= 1 && row <= screen.height && "cursor row outside the screen");
    return (static_cast<std::size_t>(row - 1) * screen.width +
            static_cast<std::size_t>(column - 1)) *
           2;
}

int column(const TextScreen& screen) {
    return screen.cursorColumn.load(std::memory_order_relaxed);
}

int row(const TextScreen& screen) {
    return screen.cursorRow.load(std::memory_order_relaxed);
}

void setCursor(TextScreen& screen, int newColumn, int newRow) {
    screen.cursorColumn.store(static_cast<std::int16_t>(newColumn), std::memory_order_relaxed);
    screen.cursorRow.store(static_cast<std::int16_t>(newRow), std::memory_order_relaxed);
}

void putCell(TextScreen& screen, std::size_t offset, std::uint8_t character,
             std::uint8_t attribute) {
    screen.cells[offset].store(character, std::memory_order_relaxed);
    screen.cells[offset + 1].store(attribute, std::memory_order_relaxed);
}

void blankRow(TextScreen& screen, int blankedRow) {
    const std::uint8_t attribute = screen.currentAttribute();
    const std::size_t first = cellOffset(screen, 1, blankedRow);
    for (int i = 0; i < screen.width; ++i) {
        putCell(screen, first + 2 * static_cast<std::size_t>(i), TextScreen::blankCharacter,
                attribute);
    }
}

void blankScreen(TextScreen& screen) {
    setCursor(screen, 1, screen.printTop);
    for (int r = screen.printTop; r <= screen.printBottom; ++r) {
        blankRow(screen, r);
    }
    if (screen.printBottom != screen.height) {
        blankRow(screen, screen.height);
    }
}

void sleepFor(const Console& console, int milliseconds) {
    if (console.sleepMs != nullptr) {
        console.sleepMs(milliseconds);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

// Writes one glyph at the cursor and moves on. Past the last column the line
// wraps at once, unless this glyph ends a print without line end: then the
// cursor waits on the last column (held), so that a line end or the next
// print decides whether a new row is needed. That keeps an item that exactly
// fills a row from leaving a blank row behind it. Returns whether it wrapped.
bool putGlyph(TextScreen& screen, std::uint8_t character, bool lastByte, bool endLine) {
    putCell(screen, cellOffset(screen, column(screen), row(screen)), character,
            screen.currentAttribute());
    const int next = column(screen) + 1;
    if (next <= screen.width) {
        screen.cursorColumn.store(static_cast<std::int16_t>(next), std::memory_order_relaxed);
        return false;
    }
    if (endLine || !lastByte) {
        newLine(screen);
        return true;
    }
    screen.heldAtEdge = true;
    return false;
}

// Spaces up to the next multiple of 8, at least one; each counts as the tab
// byte itself for the wrap decision.
bool putTab(TextScreen& screen, bool lastByte, bool endLine) {
    bool wrapped = false;
    int writtenAt = 0;
    do {
        writtenAt = column(screen);
        wrapped = putGlyph(screen, TextScreen::blankCharacter, lastByte, endLine);
    } while (writtenAt % tabStop != 0);
    return wrapped;
}

// Cursor right never scrolls: on the last cell of the print area it stays.
void moveRight(TextScreen& screen) {
    if (row(screen) < screen.printBottom || column(screen) < screen.width) {
        if (column(screen) + 1 > screen.width) {
            setCursor(screen, 1, row(screen) + 1);
        } else {
            setCursor(screen, column(screen) + 1, row(screen));
        }
    }
}

// Cursor left wraps to the end of the row above, but not above printTop.
void moveLeft(TextScreen& screen) {
    if ((row(screen) != screen.printTop && row(screen) <= screen.printBottom) ||
        column(screen) != 1) {
        if (column(screen) - 1 == 0) {
            setCursor(screen, screen.width, row(screen) - 1);
        } else {
            setCursor(screen, column(screen) - 1, row(screen));
        }
    }
}

// Carries out a control byte. Returns false when b is to be shown instead.
bool actOnControl(Console& console, TextScreen& screen, std::uint8_t b) {
    switch (b) {
    case controlByte::bell:
        sleepFor(console, bellMilliseconds);
        return true;
    case controlByte::lineFeed:
    case controlByte::carriageReturn:
        newLine(screen);
        return true;
    case controlByte::home:
        setCursor(screen, 1, screen.printTop);
        return true;
    case controlByte::formFeed:
        blankScreen(screen);
        return true;
    case controlByte::cursorRight:
        moveRight(screen);
        return true;
    case controlByte::cursorLeft:
        moveLeft(screen);
        return true;
    case controlByte::cursorUp:
        if (screen.printTop < row(screen) && row(screen) <= screen.printBottom) {
            setCursor(screen, column(screen), row(screen) - 1);
        }
        return true;
    case controlByte::cursorDown:
        if (screen.printTop <= row(screen) && row(screen) < screen.printBottom) {
            setCursor(screen, column(screen), row(screen) + 1);
        }
        return true;
    default:
        return false;
    }
}

} // namespace

void makeFit(Console& console, const TextValue& text) {
    TextScreen& screen = *console.target;
    if (screen.heldAtEdge || column(screen) == 1) {
        return;
    }
    // An item whose last byte lands exactly on the last column still fits.
    if (column(screen) + text.length() - 1 > screen.width) {
        newLine(screen);
    }
}

void printText(Console& console, const TextValue& text, bool endLine) {
    if (errorPending(console.errors)) {
        return;
    }
    TextScreen& screen = *console.target;
    if (screen.heldAtEdge) {
        // The wrap owed by the previous print: taken now if anything is
        // shown, or folded into this line end so that it happens only once.
        if (!text.empty()) {
            screen.heldAtEdge = false;
            newLine(screen);
        } else if (endLine) {
            screen.heldAtEdge = false;
        }
    }
    bool wrapped = false;
    const std::string_view bytes = text.view();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        const bool lastByte = i + 1 == bytes.size();
        wrapped = false;
        if (b == controlByte::tab) {
            wrapped = putTab(screen, lastByte, endLine);
        } else if (!actOnControl(console, screen, b)) {
            wrapped = putGlyph(screen, b, lastByte, endLine);
        }
    }
    // A glyph that wrapped has already ended the line.
    if (endLine && !wrapped) {
        newLine(screen);
    }
}

void newLine(TextScreen& screen) {
    const int nextRow = row(screen) + 1;
    if (nextRow <= screen.printBottom) {
        setCursor(screen, 1, nextRow);
        return;
    }
    // Scroll the print area only; rows outside it (the last row) stay put.
    // One block move of the rows below printTop up by one row; moving up, a
    // forward copy never reads a cell it has already overwritten.
    const std::size_t rowBytes = 2 * static_cast<std::size_t>(screen.width);
    const std::size_t to = cellOffset(screen, 1, screen.printTop);
    const std::size_t from = to + rowBytes;
    const std::size_t count =
        static_cast<std::size_t>(screen.printBottom - screen.printTop) * rowBytes;
    for (std::size_t i = 0; i < count; ++i) {
        screen.cells[to + i].store(screen.cells[from + i].load(std::memory_order_relaxed),
                                   std::memory_order_relaxed);
    }
    blankRow(screen, screen.printBottom);
    setCursor(screen, 1, screen.printBottom);
}

void setPrintArea(Console& console, int top, int bottom) {
    if (errorPending(console.errors)) {
        return;
    }
    TextScreen& screen = *console.target;
    if (top < 1 || top > screen.height || bottom < top || bottom > screen.height) {
        raiseError(console.errors, errorNumber::illegalFunctionCall);
        return;
    }
    screen.printTop = static_cast<std::int16_t>(top);
    screen.printBottom = static_cast<std::int16_t>(bottom);
    setCursor(screen, 1, top);
    screen.heldAtEdge = false;
}
