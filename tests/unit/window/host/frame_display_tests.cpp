/*
 * Checks the decisions made before a picture is drawn, without opening a window: where the picture
 * goes, which display state a key press leads to, whether a drawing is due and which slot it
 * shows. A request for another mode leaves it pending in WindowDisplayState; the next
 * planShowFrame applies it and picks the slot, and noteClientSize then reports the size the window
 * got. State and slots carry over from call to call, so the tests play these steps in order.
 */
#include "window/host/display/frame_display.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

// Mode 0 ignores the window size, mode 1 fills the window and mode 2 keeps the 640 by 400 shape,
// centred. For 1366 by 768 in mode 2 the height limits: 768 * 640 / 400 is 1228.8, cut to 1228,
// and the left margin is (1366 - 1228) / 2 = 69.
TEST(ViewRect, PlacesThePictureForEachMode) {
    struct Case {
        const char* name;
        int windowWidth;
        int windowHeight;
        int mode;
        int smoothing;
        // Left, top, width, height and whether the picture is filtered; filtering needs smoothing
        // on, full screen, and a size other than the frame's.
        ViewRect expected;
    };
    const Case cases[] = {
        {"windowed at frame size", 640, 400, 0, 0, {0, 0, 640, 400, false}},
        {"windowed, larger: own size, top-left", 800, 600, 0, 1, {0, 0, 640, 400, false}},
        {"windowed, smaller", 320, 200, 0, 0, {0, 0, 640, 400, false}},
        {"full screen at frame size: never smoothed", 640, 400, 1, 1, {0, 0, 640, 400, false}},
        {"stretched", 1920, 1080, 1, 0, {0, 0, 1920, 1080, false}},
        {"stretched and smoothed", 1920, 1080, 1, 1, {0, 0, 1920, 1080, true}},
        {"square pixels, wider window", 1920, 1080, 2, 0, {96, 0, 1728, 1080, false}},
        {"square pixels, wider, odd sizes", 1366, 768, 2, 1, {69, 0, 1228, 768, true}},
        {"square pixels, taller window", 1280, 1024, 2, 0, {0, 112, 1280, 800, false}},
        {"square pixels, taller, odd sizes", 1001, 1001, 2, 0, {0, 188, 1001, 625, false}},
        {"square pixels, same shape", 1280, 800, 2, 1, {0, 0, 1280, 800, true}},
        {"minimised window", 1920, 0, 2, 0, {0, 0, 0, 0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(viewRect(c.windowWidth, c.windowHeight, frameWidth, frameHeight, c.mode, c.smoothing),
                  c.expected);
    }
}

// Applies a pending change the way the next drawing does.
void settle(WindowDisplayState& state) {
    // -1 means no change is waiting; 0 could not serve for that, since it is the windowed mode.
    if (state.pendingFullScreenMode != -1) {
        state.fullScreenMode = state.pendingFullScreenMode;
        state.pendingFullScreenMode = -1;
    }
}

TEST(RequestFullScreenCycle, StepsThroughFiveDisplayStates) {
    // Two full rounds: the fifth press returns to windowed with smoothing still 1, and the sixth
    // must give {1, 0} all the same, so the step out of windowed has to reset smoothing.
    const std::pair<int, int> expected[] = {
        {1, 0}, {1, 1}, {2, 0}, {2, 1}, {0, 1},  // mode, smoothing
        {1, 0}, {1, 1}, {2, 0}, {2, 1}, {0, 1},
    };
    WindowDisplayState state;
    for (const auto& [mode, smoothing] : expected) {
        requestFullScreenCycle(state);
        settle(state);
        EXPECT_EQ(state.fullScreenMode, mode);
        EXPECT_EQ(state.smoothing, smoothing);
    }
}

// Presses faster than the window draws end where the same presses would.
TEST(RequestFullScreenCycle, PressesBetweenTwoDrawingsAddUp) {
    // A press has to count from the pending mode when there is one. Three quick presses must give
    // mode 2 without smoothing, although fullScreenMode still reads 0 until settle runs; counting
    // from that 0 would never get past mode 1.
    for (int presses = 1; presses <= 10; ++presses) {
        SCOPED_TRACE(presses);
        WindowDisplayState quick;
        WindowDisplayState slow;
        for (int i = 0; i < presses; ++i) {
            requestFullScreenCycle(quick);
            requestFullScreenCycle(slow);
            settle(slow);
        }
        settle(quick);
        EXPECT_EQ(quick.fullScreenMode, slow.fullScreenMode);
        EXPECT_EQ(quick.smoothing, slow.smoothing);
    }
}

class PlanShowFrame : public ::testing::Test {
public:
    // What composeFrame does when it publishes a picture, or takes a slot and
    // finds nothing new.
    void publish(int slot) {
        const std::uint64_t number = slots->latestNumber.load() + 1;
        slots->slots[static_cast<std::size_t>(slot)].number.store(number);
        slots->slots[static_cast<std::size_t>(slot)].state.store(SlotState::ready);
        slots->latestNumber.store(number);
    }
    void composeNothing() { slots->latestNumber.store(slots->latestNumber.load() + 1); }

    std::unique_ptr<FrameSlots> slots = std::make_unique<FrameSlots>();
    WindowDisplayState state;
};

TEST_F(PlanShowFrame, DrawsOnlyWhenSomethingIsNew) {
    EXPECT_FALSE(planShowFrame(state, *slots).draw);  // no picture yet

    publish(2);
    ShowPlan plan = planShowFrame(state, *slots);
    EXPECT_TRUE(plan.draw);
    EXPECT_EQ(plan.slot, 2);
    EXPECT_TRUE(plan.newPicture);
    EXPECT_EQ(plan.view, (ViewRect{0, 0, 640, 400, false}));
    EXPECT_FALSE(plan.reshapeWindow);
    EXPECT_FALSE(plan.enterFullScreen);

    EXPECT_FALSE(planShowFrame(state, *slots).draw);

    // The composer ran but published nothing: drawn again, same picture.
    composeNothing();
    // latestNumber moved but no slot became ready, which is why draw and newPicture are separate
    // answers.
    plan = planShowFrame(state, *slots);
    EXPECT_TRUE(plan.draw);
    EXPECT_FALSE(plan.newPicture);

    publish(1);
    plan = planShowFrame(state, *slots);
    EXPECT_EQ(plan.slot, 1);
    EXPECT_TRUE(plan.newPicture);
    EXPECT_EQ(slots->slots[2].state.load(), SlotState::free);

    // A size report calls for one drawing even when the size is the frame's own; the plan after
    // that has nothing left to do.
    noteClientSize(state, 640, 400);
    EXPECT_TRUE(planShowFrame(state, *slots).draw);
    EXPECT_FALSE(planShowFrame(state, *slots).draw);
}

TEST_F(PlanShowFrame, WindowedClientAreaSpringsBackToTheFrameSize) {
    publish(2);
    planShowFrame(state, *slots);
    noteClientSize(state, 900, 700);  // border dragged
    // The view stays at 640 by 400 whatever size was reported, and the plan asks for the client
    // area to be set back. The later report of 640 by 400 ends the request.
    ShowPlan plan = planShowFrame(state, *slots);
    EXPECT_TRUE(plan.draw);
    EXPECT_TRUE(plan.reshapeWindow);
    EXPECT_EQ(plan.reshapeWidth, 640);
    EXPECT_EQ(plan.reshapeHeight, 400);
    EXPECT_EQ(plan.view, (ViewRect{0, 0, 640, 400, false}));

    noteClientSize(state, 640, 400);
    plan = planShowFrame(state, *slots);
    EXPECT_TRUE(plan.draw);
    EXPECT_FALSE(plan.reshapeWindow);
}

TEST_F(PlanShowFrame, FullScreenComesAndGoesAtTheNextDrawing) {
    publish(2);
    planShowFrame(state, *slots);

    requestFullScreenCycle(state);  // full screen stretched
    ShowPlan plan = planShowFrame(state, *slots);
    EXPECT_TRUE(plan.draw);
    EXPECT_TRUE(plan.enterFullScreen);
    EXPECT_EQ(state.fullScreenMode, 1);
    EXPECT_EQ(state.pendingFullScreenMode, -1);
    // The view follows from the size reported here, not from the request for full screen.
    noteClientSize(state, 1920, 1080);
    plan = planShowFrame(state, *slots);
    EXPECT_FALSE(plan.enterFullScreen);
    EXPECT_EQ(plan.view, (ViewRect{0, 0, 1920, 1080, false}));

    requestFullScreenCycle(state);  // smoothed: no pending change, drawn on new pictures
    EXPECT_FALSE(planShowFrame(state, *slots).draw);
    publish(1);
    EXPECT_TRUE(planShowFrame(state, *slots).view.linearFiltering);

    requestFullScreenCycle(state);  // square pixels: already full screen
    plan = planShowFrame(state, *slots);
    EXPECT_FALSE(plan.enterFullScreen);
    EXPECT_FALSE(plan.reshapeWindow);
    EXPECT_EQ(plan.view, (ViewRect{96, 0, 1728, 1080, false}));

    requestFullScreenCycle(state);
    requestFullScreenCycle(state);  // windowed
    plan = planShowFrame(state, *slots);
    EXPECT_TRUE(plan.reshapeWindow);
    EXPECT_EQ(plan.reshapeWidth, 640);
    EXPECT_EQ(state.fullScreenMode, 0);

    // Another change waits for the size report of that resize.
    requestFullScreenCycle(state);
    // The resize asked for above has not been reported back yet, so the mode stays pending at 1
    // while drawing goes on.
    plan = planShowFrame(state, *slots);
    EXPECT_TRUE(plan.draw);
    EXPECT_FALSE(plan.enterFullScreen);
    EXPECT_EQ(state.pendingFullScreenMode, 1);
    noteClientSize(state, 640, 400);
    plan = planShowFrame(state, *slots);
    EXPECT_TRUE(plan.enterFullScreen);
    EXPECT_EQ(state.fullScreenMode, 1);
}

// The highest number among the ready slots wins: in the third case slot 1 with 7 is shown, and the
// slots with 5 and 6 are freed. Without a ready slot the shown one is returned again, and without
// either the result is -1. A composing slot stays untouched even when its number is higher.
TEST(TakeSlotToShow, ShowsTheNewestReadyPictureAndFreesOlderOnes) {
    using S = SlotState;
    struct Case {
        const char* name;
        std::vector<S> states;
        std::vector<std::uint64_t> numbers;
        int shown;
        std::vector<S> after;
    };
    const std::vector<Case> cases = {
        {"nothing at all", {S::free, S::free, S::composing}, {0, 0, 0}, -1, {S::free, S::free, S::composing}},
        {"nothing newer", {S::shown, S::free, S::composing}, {5, 0, 6}, 0, {S::shown, S::free, S::composing}},
        {"newer ready", {S::shown, S::ready, S::ready}, {5, 7, 6}, 1, {S::free, S::shown, S::free}},
        {"first picture", {S::free, S::ready, S::composing}, {0, 1, 2}, 1, {S::free, S::shown, S::composing}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto slots = std::make_unique<FrameSlots>();
        for (std::size_t i = 0; i < c.states.size(); ++i) {
            slots->slots[i].state.store(c.states[i]);
            slots->slots[i].number.store(c.numbers[i]);
        }
        EXPECT_EQ(takeSlotToShow(*slots), c.shown);
        std::vector<S> after;
        for (const FrameSlot& slot : slots->slots) {
            after.push_back(slot.state.load());
        }
        EXPECT_EQ(after, c.after);
    }
}

}  // namespace
