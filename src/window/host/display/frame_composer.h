// The pictures of the text screen and their hand-over between threads.
// composeFrame runs on the displayLoop only; it draws the TextScreen into one
// of three FrameSlots, which the windowThread then shows (frame_display.h).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "window/console/text_screen.h"

// A picture: frameWidth x frameHeight pixels of 0xAARRGGBB, rows from the top,
// the pixels of a row from the left (index y * frameWidth + x). Character cell
// (c, r), both 1-based, covers x = 8(c-1)..8(c-1)+7 and y = 16(r-1)..16(r-1)+15.
inline constexpr int frameWidth = 640;
inline constexpr int frameHeight = 400;
inline constexpr int framePixelCount = frameWidth * frameHeight;

// A slot goes free -> composing -> ready -> shown -> free, or composing -> free
// when nothing changed, or ready -> free when a newer picture is shown first.
enum class SlotState : std::uint8_t {
    free = 1,       // nobody's; the composer may take it
    composing = 2,  // the composer's alone, pixels being written
    ready = 3,      // published; the composer may retake it, the window may show or free it
    shown = 4,      // the window's alone, pixels being read
};

// Ownership passes by `state` alone. The side that moves a slot out of free or
// ready does it with a compare-exchange, so the composer retaking a ready slot
// and the window showing it can never both succeed. Pixels, size and number are
// written before `state` is stored with release, and read after an acquire load.
struct FrameSlot {
    // Written by composeFrame while the slot is composing; read by showFrame
    // while it is shown, and by composeFrame as the source of the next picture.
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(framePixelCount);
    int width = frameWidth;
    int height = frameHeight;
    // Written by composeFrame when it takes the slot; read by showFrame to find
    // the newest ready picture. Atomic because the window may read it while the
    // composer retakes the slot; the state check after it settles who owns it.
    std::atomic<std::uint64_t> number{0};
    // Written by both sides under the rules above; read by both.
    std::atomic<SlotState> state{SlotState::free};
};
static_assert(std::atomic<SlotState>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

struct FrameSlots {
    static constexpr int slotCount = 3;
    std::array<FrameSlot, slotCount> slots;
    // The number of the slot that composeFrame took last, published or not.
    // Written by composeFrame (release); read by showFrame (acquire), which
    // redraws when it differs from the number it drew last.
    std::atomic<std::uint64_t> latestNumber{0};
};

// What composeFrame remembers between pictures; the displayLoop's alone.
struct ComposerMemory {
    // The TextScreen cells (character, attribute pairs) as last drawn.
    std::array<std::uint8_t, 2 * TextScreen::screenColumns * TextScreen::screenRows> cells{};
    bool blinkPhase = false;
    int cursorColumn = 0;
    int cursorRow = 0;
    // The screen size the cells were drawn at; a change invalidates the memory.
    int screenWidth = 0;
    int screenHeight = 0;
    // False at start: the next picture is drawn whole.
    bool valid = false;
    // The number of the slot that holds the picture of `cells`.
    std::uint64_t publishedNumber = 0;
};

// Shows an "Alert" message box with an OK button and no owner. It guards states
// that cannot occur with three slots; null means nobody is told.
using ComposerAlert = void (*)(const char* message);

// The blink phase for a composing cycle: on for 8 cycles, off for 8.
bool blinkPhaseOf(std::uint64_t composingCycle);

// Draws the screen into a slot and publishes it, unless nothing visible has
// changed since the last picture (cells, blink phase, cursor position): then no
// picture is published. Only changed cells are redrawn over a copy of the last
// picture. The cursor is pixel row 14 of its cell (rows 0-15), in the cell's
// foreground, while cursorVisible is set and the blink phase is on; for other
// cursorStartLine/cursorEndLine values it spans rows start+10..end+10 (clamped
// to the cell). Call on the displayLoop only.
void composeFrame(const TextScreen& screen, std::uint64_t composingCycle, FrameSlots& slots,
                  ComposerMemory& memory, ComposerAlert alert = nullptr);
