#include "window/host/display/frame_composer.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "window/host/display/frame_display.h"
#include "window/host/display/text_palette.h"
#include "window/host/display/vga_font.h"

namespace {

std::vector<std::string> alerts;

void recordAlert(const char* message) {
    alerts.emplace_back(message);
}

// A pixel value no palette colour has, to see whether a cell was redrawn.
constexpr std::uint32_t stamp = 0x12345678;

struct Place {
    int column;
    int row;
    bool operator<(const Place& other) const {
        return column != other.column ? column < other.column : row < other.row;
    }
};

std::size_t pixelIndex(Place cell, int x, int y) {
    return static_cast<std::size_t>((cell.row - 1) * glyphHeight + y) * frameWidth +
           static_cast<std::size_t>((cell.column - 1) * glyphWidth + x);
}

// A cell's 16 rows of 8 pixels as palette numbers in hex, '?' for any other value.
std::string cellPicture(const FrameSlot& slot, Place cell) {
    std::string picture;
    for (int y = 0; y < glyphHeight; ++y) {
        for (int x = 0; x < glyphWidth; ++x) {
            const std::uint32_t pixel = slot.pixels[pixelIndex(cell, x, y)];
            char digit = '?';
            for (std::size_t colour = 0; colour < TextPalette.size(); ++colour) {
                if (TextPalette[colour] == pixel) {
                    digit = "0123456789ABCDEF"[colour];
                }
            }
            picture += digit;
        }
        picture += '\n';
    }
    return picture;
}

std::string glyphPicture(std::uint8_t character, int foreground, int background) {
    std::string picture;
    for (int y = 0; y < glyphHeight; ++y) {
        for (int x = 0; x < glyphWidth; ++x) {
            const bool set = (vgaFont[character][static_cast<std::size_t>(y)] & (0x80 >> x)) != 0;
            picture += "0123456789ABCDEF"[set ? foreground : background];
        }
        picture += '\n';
    }
    return picture;
}

std::string withRows(std::string picture, int first, int last, int colour) {
    for (int y = first; y <= last; ++y) {
        picture.replace(static_cast<std::size_t>(y) * (glyphWidth + 1), glyphWidth, glyphWidth,
                        "0123456789ABCDEF"[colour]);
    }
    return picture;
}

class ComposeFrame : public ::testing::Test {
public:
    void SetUp() override { alerts.clear(); }

    void put(Place cell, std::uint8_t character, std::uint8_t attribute) {
        const std::size_t offset =
            2 * static_cast<std::size_t>((cell.row - 1) * TextScreen::screenColumns + cell.column - 1);
        screen.cells[offset].store(character);
        screen.cells[offset + 1].store(attribute);
    }
    void placeCursor(Place cell, bool visible) {
        screen.cursorColumn.store(static_cast<std::int16_t>(cell.column));
        screen.cursorRow.store(static_cast<std::int16_t>(cell.row));
        screen.cursorVisible.store(visible ? 1 : 0);
    }
    void compose(std::uint64_t cycle) { composeFrame(screen, cycle, *slots, memory, recordAlert); }

    // The slot holding the last published picture.
    FrameSlot& newest() {
        for (FrameSlot& slot : slots->slots) {
            const SlotState state = slot.state.load();
            if ((state == SlotState::ready || state == SlotState::shown) &&
                slot.number.load() == memory.publishedNumber) {
                return slot;
            }
        }
        ADD_FAILURE() << "no published picture";
        return slots->slots[0];
    }
    std::vector<SlotState> states() const {
        std::vector<SlotState> result;
        for (const FrameSlot& slot : slots->slots) {
            result.push_back(slot.state.load());
        }
        return result;
    }

    TextScreen screen;
    std::unique_ptr<FrameSlots> slots = std::make_unique<FrameSlots>();
    ComposerMemory memory;
};

TEST_F(ComposeFrame, DrawsGlyphsInTheAttributeColours) {
    struct Case {
        Place cell;
        std::uint8_t character;
        std::uint8_t attribute;
        int foreground;
        int background;
    };
    const Case cases[] = {
        {{1, 1}, 'A', 0x1E, 14, 1},
        {{80, 25}, 219, 0x4F, 15, 4},
        {{40, 13}, 201, 0x07, 7, 0},
        {{2, 1}, 176, 0x70, 0, 7},
        {{3, 1}, 'A', 0xF0, 0, 7},  // blink bit: shown while the phase is off
        {{5, 5}, ' ', 0x07, 7, 0},  // untouched cell
    };
    for (const Case& c : cases) {
        put(c.cell, c.character, c.attribute);
    }
    compose(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cell.column << "," << c.cell.row);
        EXPECT_EQ(cellPicture(newest(), c.cell), glyphPicture(c.character, c.foreground, c.background));
    }
    EXPECT_EQ(slots->latestNumber.load(), 1u);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(ComposeFrame, BlinkingCellsHideTheirGlyphWhileThePhaseIsOn) {
    struct Case {
        std::uint64_t cycle;
        bool hidden;
    };
    const Case cases[] = {{0, false}, {7, false}, {8, true}, {15, true}, {16, false}, {24, true}};
    put({1, 1}, 'A', 0x9E);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cycle);
        compose(c.cycle);
        EXPECT_EQ(cellPicture(newest(), {1, 1}), glyphPicture('A', c.hidden ? 1 : 14, 1));
    }
}

TEST_F(ComposeFrame, CursorIsDrawnInTheCellsOwnForegroundWhileThePhaseIsOn) {
    struct Case {
        const char* name;
        bool visible;
        std::uint64_t cycle;
        std::uint8_t startLine;
        std::uint8_t endLine;
        int firstRow;  // cursor rows expected; none when firstRow > lastRow
        int lastRow;
    };
    const Case cases[] = {
        {"phase on", true, 8, 4, 4, 14, 14},
        {"phase off", true, 0, 4, 4, 1, 0},
        {"cursor hidden", false, 8, 4, 4, 1, 0},
        {"taller shape cut at the cell", true, 8, 0, 9, 10, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextScreen fresh;
        ComposerMemory freshMemory;
        auto freshSlots = std::make_unique<FrameSlots>();
        // Blinking yellow on blue: the cursor keeps the yellow that the blink hides.
        const std::size_t offset = 2 * (2 * TextScreen::screenColumns + 4);
        fresh.cells[offset].store('A');
        fresh.cells[offset + 1].store(0x9E);
        fresh.cursorColumn.store(5);
        fresh.cursorRow.store(3);
        fresh.cursorVisible.store(c.visible ? 1 : 0);
        fresh.cursorStartLine.store(c.startLine);
        fresh.cursorEndLine.store(c.endLine);
        composeFrame(fresh, c.cycle, *freshSlots, freshMemory);
        const FrameSlot& slot = freshSlots->slots[FrameSlots::slotCount - 1];
        const bool phaseOn = blinkPhaseOf(c.cycle);
        EXPECT_EQ(cellPicture(slot, {5, 3}),
                  withRows(glyphPicture('A', phaseOn ? 1 : 14, 1), c.firstRow, c.lastRow, 14));
    }
}

TEST_F(ComposeFrame, PublishesNothingWhenNothingVisibleChanged) {
    put({1, 1}, 'A', 0x07);
    placeCursor({2, 1}, true);
    compose(0);
    const std::vector<SlotState> before = states();
    const std::uint64_t published = memory.publishedNumber;

    compose(1);                    // same phase, same cells, same cursor
    screen.cursorVisible.store(0);  // visibility alone does not count
    compose(2);
    EXPECT_EQ(states(), before);
    EXPECT_EQ(memory.publishedNumber, published);
    // Every slot taken gets a number, published or not.
    EXPECT_EQ(slots->latestNumber.load(), 3u);

    compose(8);  // the blink phase turns on
    EXPECT_NE(memory.publishedNumber, published);
    EXPECT_EQ(memory.publishedNumber, 4u);
}

// Cells that need no redrawing keep the pixels of the previous picture, so a
// stamp put into them survives; a redrawn cell loses it.
TEST_F(ComposeFrame, RedrawsOnlyTheCellsThatChanged) {
    const Place plain{1, 1};
    const Place blinking{2, 1};
    const Place cursor{3, 1};
    const Place target{4, 1};
    struct Case {
        const char* name;
        void (*change)(ComposeFrame&);
        std::uint64_t cycle;
        std::set<Place> redrawn;
    };
    const Case cases[] = {
        {"character changed", [](ComposeFrame& t) { t.put({1, 1}, 'x', 0x07); }, 8, {plain}},
        {"attribute changed", [](ComposeFrame& t) { t.put({1, 1}, 'a', 0x70); }, 8, {plain}},
        {"phase turned off", [](ComposeFrame&) {}, 16, {blinking, cursor}},
        {"cursor moved", [](ComposeFrame& t) { t.placeCursor({4, 1}, true); }, 8, {cursor}},
        {"cursor moved, phase off", [](ComposeFrame& t) { t.placeCursor({4, 1}, true); }, 16,
         {blinking, cursor, target}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen = TextScreen();
        memory = ComposerMemory();
        slots = std::make_unique<FrameSlots>();
        put(plain, 'a', 0x07);
        put(blinking, 'b', 0x87);
        put(cursor, 'c', 0x07);
        put(target, 'd', 0x07);
        placeCursor(cursor, true);
        compose(8);
        // The window shows it; the next picture is copied from the shown slot.
        ASSERT_GE(takeSlotToShow(*slots), 0);
        for (Place cell : {plain, blinking, cursor, target}) {
            newest().pixels[pixelIndex(cell, 0, 0)] = stamp;
        }
        c.change(*this);
        compose(c.cycle);
        for (Place cell : {plain, blinking, cursor, target}) {
            SCOPED_TRACE(cell.column);
            EXPECT_EQ(newest().pixels[pixelIndex(cell, 0, 0)] != stamp, c.redrawn.count(cell) == 1);
        }
    }
    // The cell the cursor left is clean again.
    EXPECT_EQ(cellPicture(newest(), cursor), glyphPicture('c', 7, 0));
}

TEST_F(ComposeFrame, SlotsPassBetweenComposerAndWindow) {
    using S = SlotState;
    char next = 'a';
    auto composeChange = [&] {
        put({1, 1}, static_cast<std::uint8_t>(next++), 0x07);
        compose(0);
    };
    // Free slots go first, the highest index first.
    composeChange();
    composeChange();
    composeChange();
    EXPECT_EQ(states(), (std::vector<S>{S::ready, S::ready, S::ready}));
    // None free: the ready slot with the lowest number is taken again.
    composeChange();
    EXPECT_EQ(slots->slots[2].number.load(), 4u);
    EXPECT_EQ(cellPicture(slots->slots[2], {1, 1}), glyphPicture('d', 7, 0));

    // The window shows the newest and frees the older pictures.
    EXPECT_EQ(takeSlotToShow(*slots), 2);
    EXPECT_EQ(states(), (std::vector<S>{S::free, S::free, S::shown}));
    composeChange();
    composeChange();
    EXPECT_EQ(states(), (std::vector<S>{S::ready, S::ready, S::shown}));
    // The shown slot is never retaken, nor the last picture while another is ready.
    composeChange();
    EXPECT_EQ(states(), (std::vector<S>{S::ready, S::ready, S::shown}));
    EXPECT_EQ(slots->slots[1].number.load(), 7u);
    EXPECT_EQ(cellPicture(slots->slots[1], {1, 1}), glyphPicture('g', 7, 0));
    EXPECT_EQ(cellPicture(slots->slots[2], {1, 1}), glyphPicture('d', 7, 0));

    EXPECT_EQ(takeSlotToShow(*slots), 1);
    EXPECT_EQ(states(), (std::vector<S>{S::free, S::shown, S::free}));
    EXPECT_EQ(takeSlotToShow(*slots), 1);  // nothing newer: the same again
    EXPECT_TRUE(alerts.empty());
}

// The composer and the window run at once: a picture the window holds is never
// written meanwhile, so every shown picture is whole, and none is older than
// the one before it.
TEST_F(ComposeFrame, ShownPicturesAreNeverWrittenMeanwhile) {
    constexpr int pictures = 400;
    std::atomic<bool> done{false};
    std::thread composer([&] {
        for (int i = 0; i < pictures; ++i) {
            for (int column = 1; column <= 10; ++column) {
                put({column, 1}, static_cast<std::uint8_t>('a' + i % 26), 0x07);
            }
            compose(0);
        }
        done.store(true);
    });
    std::uint64_t lastNumber = 0;
    int checked = 0;
    while (!done.load() || checked == 0) {
        const int shown = takeSlotToShow(*slots);
        if (shown < 0) {
            continue;
        }
        const FrameSlot& slot = slots->slots[static_cast<std::size_t>(shown)];
        const std::uint64_t number = slot.number.load();
        ASSERT_GE(number, lastNumber);
        lastNumber = number;
        const std::string first = cellPicture(slot, {1, 1});
        for (int column = 2; column <= 10; ++column) {
            ASSERT_EQ(cellPicture(slot, {column, 1}), first) << "picture " << number;
        }
        ++checked;
    }
    composer.join();
    EXPECT_TRUE(alerts.empty());
}

TEST_F(ComposeFrame, RetakingTheLastPictureRedrawsItWhole) {
    put({1, 1}, 'a', 0x07);
    compose(0);
    ASSERT_EQ(slots->slots[2].state.load(), SlotState::ready);
    // The window holds the other two for a moment: only the last picture is left.
    slots->slots[0].state.store(SlotState::shown);
    slots->slots[1].state.store(SlotState::shown);
    put({1, 1}, 'b', 0x07);
    compose(0);
    EXPECT_EQ(slots->slots[2].state.load(), SlotState::ready);
    EXPECT_EQ(slots->slots[2].number.load(), 2u);
    EXPECT_EQ(cellPicture(slots->slots[2], {1, 1}), glyphPicture('b', 7, 0));
    EXPECT_EQ(cellPicture(slots->slots[2], {2, 1}), glyphPicture(' ', 7, 0));
    EXPECT_TRUE(alerts.empty());
}

TEST_F(ComposeFrame, AlertsWhenNoSlotIsAvailable) {
    slots->slots[0].state.store(SlotState::shown);
    slots->slots[1].state.store(SlotState::composing);
    slots->slots[2].state.store(SlotState::shown);
    compose(0);
    EXPECT_EQ(alerts, std::vector<std::string>{"Software frame buffer: Failed to find available frame"});
    EXPECT_EQ(slots->latestNumber.load(), 0u);
    EXPECT_FALSE(memory.valid);
}

TEST_F(ComposeFrame, AlertsAndRedrawsWholeWhenThePreviousPictureIsGone) {
    compose(0);
    // Lost to the composer's own bookkeeping: no longer ready or shown.
    newest().state.store(SlotState::composing);
    put({1, 1}, 'a', 0x07);
    compose(0);
    EXPECT_EQ(alerts, std::vector<std::string>{
                          "Text Screen Update: Failed to locate previous frame's data for comparison"});
    // The new slot was never drawn before, so an untouched cell shows the redraw.
    EXPECT_EQ(cellPicture(newest(), {80, 25}), glyphPicture(' ', 7, 0));
    EXPECT_EQ(cellPicture(newest(), {1, 1}), glyphPicture('a', 7, 0));
}

}  // namespace
