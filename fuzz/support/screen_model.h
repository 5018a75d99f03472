// A plain model of the 80x25 text screen and of printing onto it, written
// straight from the printing rules and kept apart from the real screen code,
// so that the fuzz targets can tell whether the real screen shows what those
// rules say it should.
#pragma once

#include "window/console/text_screen.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace fuzzmodel {

// Replays printing on an array of cells and a cursor so that difference can set the outcome beside
// a real TextScreen. A model starts blank or is copied from a screen by from, and must then be
// given the same prints and area changes as that screen. printText walks the bytes, glyph writes
// one cell and decides on wrapping, and newLine scrolls the print area. The held flag carries a
// postponed wrap from one print to the next, so it belongs to the state just as the cursor does.
struct ScreenModel {
    static constexpr int width = 80;
    static constexpr int height = 25;

    std::array<std::uint8_t, width * height> characters{};
    int printTop = 1;
    int printBottom = 24;
    int column = 1;
    int row = 1;
    bool held = false;

    ScreenModel() { characters.fill(' '); }

    // Takes over the cells and the cursor of a real screen.
    static ScreenModel from(const TextScreen& screen) {
        ScreenModel model;
        for (int r = 1; r <= height; ++r) {
            for (int c = 1; c <= width; ++c) {
                model.at(c, r) = screen.character(c, r);
            }
        }
        // The cells alone do not settle what the next print does: the print area decides when to
        // scroll, and the held flag whether a new line comes first.
        model.printTop = screen.printTop;
        model.printBottom = screen.printBottom;
        model.column = screen.cursorColumn.load();
        model.row = screen.cursorRow.load();
        model.held = screen.heldAtEdge;
        return model;
    }

    std::uint8_t& at(int c, int r) {
        // Columns and rows count from 1, so (1, 1) is index 0 and (80, 25) is 24 * 80 + 79 = 1999,
        // the last cell.
        return characters[static_cast<std::size_t>((r - 1) * width + (c - 1))];
    }
    std::uint8_t at(int c, int r) const {
        return characters[static_cast<std::size_t>((r - 1) * width + (c - 1))];
    }

    std::string rowText(int r) const {
        std::string text;
        for (int c = 1; c <= width; ++c) {
            text.push_back(static_cast<char>(at(c, r)));
        }
        return text;
    }

    void blankRow(int r) { std::fill_n(&at(1, r), width, std::uint8_t{' '}); }

    void newLine() {
        ++row;
        column = 1;
        if (row <= printBottom) {
            return;
        }
        // Moves the area up one row: with an area of 1 to 24, rows 2 to 24 land on 1 to 23 and row
        // 24 is then blanked. The ranges overlap, which std::copy allows because the destination
        // starts before the source. Rows outside the area stay put.
        std::copy(&at(1, printTop + 1), &at(1, printBottom) + width, &at(1, printTop));
        blankRow(printBottom);
        row = printBottom;
    }

    void clear() {
        row = printTop;
        column = 1;
        for (int r = printTop; r <= printBottom; ++r) {
            blankRow(r);
        }
        // The bottom row is blanked even when it lies outside the print area; other rows outside
        // the area keep their text.
        blankRow(height);
    }

    // Moves the cursor to the area's first cell and drops a postponed wrap, but leaves every cell
    // as it is.
    void setPrintArea(int top, int bottom) {
        printTop = top;
        printBottom = bottom;
        row = top;
        column = 1;
        held = false;
    }

    void makeFit(std::size_t length) {
        // A held cursor needs no help, as printText starts the new line itself. At column 1 a new
        // line would gain no room, so an item wider than the screen just wraps.
        if (held || column == 1) {
            return;
        }
        // At column 75 an item of 6 ends at column 80 and stays; an item of 7 would reach 81 and
        // moves to the next line.
        if (column + static_cast<long>(length) - 1 > width) {
            newLine();
        }
    }

    // Returns whether the glyph wrapped the line.
    bool glyph(std::uint8_t b, bool last, bool endLine) {
        at(column, row) = b;
        ++column;
        if (column <= width) {
            return false;
        }
        // Column 80 has just been filled. The line wraps at once if more text or a line end
        // follows; otherwise the wrap is put off, so that printing into the last cell does not
        // scroll the screen yet.
        if (endLine || !last) {
            newLine();
            return true;
        }
        column = width;
        held = true;
        return false;
    }

    void printText(std::string_view text, bool endLine) {
        // Settles a wrap left by an earlier print. With text to come, the new line happens now;
        // with only a line end, the flag is cleared and the line end below does the move, so the
        // cursor goes down once and not twice.
        if (held) {
            if (!text.empty()) {
                held = false;
                newLine();
            } else if (endLine) {
                held = false;
            }
        }
        // Tells whether the last byte already wrapped the line, in which case the line end adds
        // nothing: 80 characters from column 1 end at the start of the next row, with no blank row
        // between. It is reset for each byte, and codes 10 and 13 leave it false, so a line end
        // after them moves down again.
        bool wrapped = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto b = static_cast<std::uint8_t>(text[i]);
            const bool last = i + 1 == text.size();
            wrapped = false;
            switch (b) {
            case 7:
                break;
            // Writes blanks up to and including the next column divisible by 8: from column 3 it
            // fills 3 to 8 and leaves the cursor at 9. The test uses the column before the write
            // because glyph may already have wrapped.
            case 9: {
                int writtenAt = 0;
                do {
                    writtenAt = column;
                    wrapped = glyph(' ', last, endLine);
                } while (writtenAt % 8 != 0);
                break;
            }
            case 10:
            case 13:
                newLine();
                break;
            case 11:
                column = 1;
                row = printTop;
                break;
            case 12:
                clear();
                break;
            case 28:
                // Steps right, from column 80 to the start of the next row, but stays put on the
                // area's last cell, so it never scrolls.
                if (row < printBottom || column < width) {
                    if (++column > width) {
                        column = 1;
                        ++row;
                    }
                }
                break;
            case 29:
                // Steps left, from column 1 to column 80 of the row above. It stops at column 1 of
                // the area's top row, and also at column 1 of a row below the area.
                if ((row != printTop && row <= printBottom) || column != 1) {
                    if (--column == 0) {
                        --row;
                        column = width;
                    }
                }
                break;
            case 30:
                // Up and down keep the column and work only within the print area; at its edge, or
                // with the cursor outside it, nothing moves.
                if (printTop < row && row <= printBottom) {
                    --row;
                }
                break;
            case 31:
                if (printTop <= row && row < printBottom) {
                    ++row;
                }
                break;
            default:
                wrapped = glyph(b, last, endLine);
                break;
            }
        }
        if (endLine && !wrapped) {
            newLine();
        }
    }

    // A displayed line: each item fitted and printed, then the line end.
    void printLine(std::initializer_list<std::string_view> items) {
        for (std::string_view item : items) {
            makeFit(item.size());
            printText(item, false);
        }
        // If the items ended exactly in column 80, this empty print turns the postponed wrap into
        // the line end, so no blank row follows.
        printText({}, true);
    }
};

// The first difference between the model and a real screen, or "" when the
// characters, the attributes (all 0x07 here) and the cursor agree.
inline std::string difference(const ScreenModel& model, const TextScreen& screen) {
    // The cells are read directly: this runs at every poll, and the screen's
    // own accessors would also count towards the fuzzer's coverage.
    for (int r = 1; r <= ScreenModel::height; ++r) {
        for (int c = 1; c <= ScreenModel::width; ++c) {
            // Each cell takes two entries, the character and then its attribute, so column 2 of
            // row 1 starts at index 2.
            const std::size_t cell =
                static_cast<std::size_t>((r - 1) * ScreenModel::width + (c - 1)) * 2;
            if (screen.cells[cell].load(std::memory_order_relaxed) != model.at(c, r)) {
                return "character at column " + std::to_string(c) + " row " + std::to_string(r) +
                       ": screen row \"" + rowText(screen, r) + "\" model row \"" +
                       model.rowText(r) + "\"";
            }
            if (screen.cells[cell + 1].load(std::memory_order_relaxed) !=
                TextScreen::defaultAttribute) {
                return "attribute at column " + std::to_string(c) + " row " + std::to_string(r);
            }
        }
    }
    if (screen.cursorColumn.load() != model.column || screen.cursorRow.load() != model.row) {
        return "cursor at " + std::to_string(screen.cursorColumn.load()) + "," +
               std::to_string(screen.cursorRow.load()) + ", model " + std::to_string(model.column) +
               "," + std::to_string(model.row);
    }
    // Compared as well because it shows in no cell: a wrong flag would only surface at the next
    // print, far from its cause.
    if (screen.heldAtEdge != model.held) {
        return "held state " + std::to_string(screen.heldAtEdge) + ", model " +
               std::to_string(model.held);
    }
    return {};
}

// The cursor lies on the screen.
inline bool cursorInside(const TextScreen& screen) {
    const int c = screen.cursorColumn.load();
    const int r = screen.cursorRow.load();
    return c >= 1 && c <= ScreenModel::width && r >= 1 && r <= ScreenModel::height;
}

} // namespace fuzzmodel
