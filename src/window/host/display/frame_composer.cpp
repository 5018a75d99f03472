#include "window/host/display/frame_composer.h"

#include <algorithm>
#include <cstddef>

#include "window/host/display/text_palette.h"
#include "window/host/display/vga_font.h"

namespace {

constexpr std::size_t cellBytes = 2 * TextScreen::screenColumns * TextScreen::screenRows;
using CellBytes = std::array<std::uint8_t, cellBytes>;

// One consistent reading of the screen: the program thread may be printing
// meanwhile, so everything is read once and the picture and the memory are
// both made from this copy.
struct ScreenSnapshot {
    CellBytes cells{};
    int width = 0;
    int height = 0;
    // The drawable part: what fits both the frame and the cell array.
    int columns = 0;
    int rows = 0;
    int cursorColumn = 0;
    int cursorRow = 0;
    bool cursorVisible = false;
    int cursorStartLine = 0;
    int cursorEndLine = 0;
};

ScreenSnapshot takeSnapshot(const TextScreen& screen) {
    ScreenSnapshot shot;
    for (std::size_t i = 0; i < cellBytes; ++i) {
        shot.cells[i] = screen.cells[i].load(std::memory_order_relaxed);
    }
    shot.width = screen.width;
    shot.height = screen.height;
    shot.columns = std::min(shot.width, TextScreen::screenColumns);
    shot.rows = std::min({shot.height, TextScreen::screenRows,
                          static_cast<int>(cellBytes / 2) / std::max(shot.width, 1)});
    shot.cursorColumn = screen.cursorColumn.load(std::memory_order_relaxed);
    shot.cursorRow = screen.cursorRow.load(std::memory_order_relaxed);
    shot.cursorVisible = screen.cursorVisible.load(std::memory_order_relaxed) != 0;
    shot.cursorStartLine = screen.cursorStartLine.load(std::memory_order_relaxed);
    shot.cursorEndLine = screen.cursorEndLine.load(std::memory_order_relaxed);
    return shot;
}

// Byte offset of cell (column, row), both 0-based, in the cell array.
std::size_t cellOffset(const ScreenSnapshot& shot, int column, int row) {
    return 2 * (static_cast<std::size_t>(row) * static_cast<std::size_t>(shot.width) +
                static_cast<std::size_t>(column));
}

// Takes a slot for composing: the free slot with the highest index, else the
// ready slot with the lowest number. The slot that holds the last published
// picture is taken only when nothing else is available, because the next
// picture is copied from it; `tookSource` then tells the caller to draw whole.
// Returns -1 when every slot is composing or shown.
int takeSlotToCompose(FrameSlots& slots, const ComposerMemory& memory, bool& tookSource) {
    for (;;) {
        tookSource = false;
        for (int i = FrameSlots::slotCount - 1; i >= 0; --i) {
            SlotState expected = SlotState::free;
            if (slots.slots[i].state.compare_exchange_strong(expected, SlotState::composing,
                                                             std::memory_order_acq_rel)) {
                return i;
            }
        }
        int oldest = -1;
        int source = -1;
        std::uint64_t oldestNumber = 0;
        for (int i = 0; i < FrameSlots::slotCount; ++i) {
            const FrameSlot& slot = slots.slots[i];
            if (slot.state.load(std::memory_order_acquire) != SlotState::ready) {
                continue;
            }
            const std::uint64_t number = slot.number.load(std::memory_order_relaxed);
            if (memory.valid && number == memory.publishedNumber) {
                source = i;
            } else if (oldest < 0 || number < oldestNumber) {
                oldest = i;
                oldestNumber = number;
            }
        }
        const int chosen = oldest >= 0 ? oldest : source;
        if (chosen < 0) {
            return -1;
        }
        SlotState expected = SlotState::ready;
        // Fails only when the window has just shown or freed the slot: look again.
        if (slots.slots[chosen].state.compare_exchange_strong(expected, SlotState::composing,
                                                              std::memory_order_acq_rel)) {
            tookSource = chosen == source;
            return chosen;
        }
    }
}

// The slot that holds the picture of the remembered cells, or null.
const FrameSlot* publishedSlot(const FrameSlots& slots, const ComposerMemory& memory) {
    for (const FrameSlot& slot : slots.slots) {
        const SlotState state = slot.state.load(std::memory_order_acquire);
        if ((state == SlotState::ready || state == SlotState::shown) &&
            slot.number.load(std::memory_order_relaxed) == memory.publishedNumber) {
            return &slot;
        }
    }
    return nullptr;
}

bool cursorAt(const ScreenSnapshot& shot, int column, int row) {
    return shot.cursorColumn == column + 1 && shot.cursorRow == row + 1;
}

void drawCell(std::uint32_t* pixels, const ScreenSnapshot& shot, int column, int row,
              bool blinkPhase) {
    const std::size_t offset = cellOffset(shot, column, row);
    const std::uint8_t character = shot.cells[offset];
    const std::uint8_t attribute = shot.cells[offset + 1];
    const int ownForeground = attribute & 15;
    const int background = (attribute >> 4) & 7;
    // Bit 7 asks for blinking: while the phase is on the glyph is hidden.
    const int foreground = (attribute & 0x80) != 0 && blinkPhase ? background : ownForeground;
    const std::uint32_t on = TextPalette[static_cast<std::size_t>(foreground)];
    const std::uint32_t off = TextPalette[static_cast<std::size_t>(background)];
    const auto& glyph = vgaFont[character];
    std::uint32_t* cellTop = pixels + row * glyphHeight * frameWidth + column * glyphWidth;
    for (int y = 0; y < glyphHeight; ++y) {
        std::uint32_t* line = cellTop + y * frameWidth;
        const unsigned bits = glyph[static_cast<std::size_t>(y)];
        for (int x = 0; x < glyphWidth; ++x) {
            line[x] = (bits & (0x80u >> x)) != 0 ? on : off;
        }
    }
    if (!shot.cursorVisible || !blinkPhase || !cursorAt(shot, column, row)) {
        return;
    }
    // Scan lines 4..4 of the cursor shape are pixel row 14 of the 16-row cell;
    // other shapes keep the same offset of 10 rows and are cut to the cell.
    const int first = std::max(shot.cursorStartLine + 10, 0);
    const int last = std::min(shot.cursorEndLine + 10, glyphHeight - 1);
    const std::uint32_t cursor = TextPalette[static_cast<std::size_t>(ownForeground)];
    for (int y = first; y <= last; ++y) {
        std::fill_n(cellTop + y * frameWidth, glyphWidth, cursor);
    }
}

}  // namespace

bool blinkPhaseOf(std::uint64_t composingCycle) {
    return ((composingCycle >> 3) & 1) != 0;
}

void composeFrame(const TextScreen& screen, std::uint64_t composingCycle, FrameSlots& slots,
                  ComposerMemory& memory, ComposerAlert alert) {
    bool tookSource = false;
    const int slotIndex = takeSlotToCompose(slots, memory, tookSource);
    if (slotIndex < 0) {
        if (alert != nullptr) {
            alert("Software frame buffer: Failed to find available frame");
        }
        return;
    }
    FrameSlot& slot = slots.slots[slotIndex];
    // Only this thread writes latestNumber, so reading it back is exact.
    const std::uint64_t number = slots.latestNumber.load(std::memory_order_relaxed) + 1;
    slot.number.store(number, std::memory_order_relaxed);

    const ScreenSnapshot shot = takeSnapshot(screen);
    const bool blinkPhase = blinkPhaseOf(composingCycle);
    // The palette is fixed, so only a change of screen size voids the memory.
    if (shot.width != memory.screenWidth || shot.height != memory.screenHeight || tookSource) {
        memory.valid = false;
    }
    const bool phaseChanged = blinkPhase != memory.blinkPhase;
    const bool cursorMoved =
        shot.cursorColumn != memory.cursorColumn || shot.cursorRow != memory.cursorRow;
    if (memory.valid && !phaseChanged && !cursorMoved && shot.cells == memory.cells) {
        slot.state.store(SlotState::free, std::memory_order_release);
        slots.latestNumber.store(number, std::memory_order_release);
        return;
    }

    bool drawAll = !memory.valid;
    if (!drawAll) {
        const FrameSlot* previous = publishedSlot(slots, memory);
        if (previous != nullptr) {
            std::copy(previous->pixels.begin(), previous->pixels.end(), slot.pixels.begin());
        } else {
            if (alert != nullptr) {
                alert("Text Screen Update: Failed to locate previous frame's data for comparison");
            }
            drawAll = true;
        }
    }
    slot.width = frameWidth;
    slot.height = frameHeight;
    std::uint32_t* pixels = slot.pixels.data();
    if (drawAll && (shot.columns < TextScreen::screenColumns || shot.rows < TextScreen::screenRows)) {
        // A screen smaller than the frame leaves a margin; keep it black.
        std::fill(slot.pixels.begin(), slot.pixels.end(), TextPalette[0]);
    }
    for (int row = 0; row < shot.rows; ++row) {
        for (int column = 0; column < shot.columns; ++column) {
            bool draw = drawAll;
            if (!draw) {
                const std::size_t offset = cellOffset(shot, column, row);
                const bool cellChanged = shot.cells[offset] != memory.cells[offset] ||
                                         shot.cells[offset + 1] != memory.cells[offset + 1];
                const bool blinks = (shot.cells[offset + 1] & 0x80) != 0;
                const bool wasCursor =
                    memory.cursorColumn == column + 1 && memory.cursorRow == row + 1;
                // The new cursor cell waits for the next change of phase or of
                // the cell; the cell the cursor left is cleaned at once.
                draw = cellChanged || (blinks && phaseChanged) ||
                       (cursorAt(shot, column, row) && phaseChanged) || (wasCursor && cursorMoved);
            }
            if (draw) {
                drawCell(pixels, shot, column, row, blinkPhase);
            }
        }
    }

    memory.cells = shot.cells;
    memory.blinkPhase = blinkPhase;
    memory.cursorColumn = shot.cursorColumn;
    memory.cursorRow = shot.cursorRow;
    memory.screenWidth = shot.width;
    memory.screenHeight = shot.height;
    memory.valid = true;
    memory.publishedNumber = number;
    slot.state.store(SlotState::ready, std::memory_order_release);
    slots.latestNumber.store(number, std::memory_order_release);
}
