#include "window/host/display/frame_display.h"

#include <cmath>

namespace {

// Frees a slot older than the one now shown. A ready slot is first claimed as
// shown, so the composer cannot retake it meanwhile; if it turns out to hold a
// picture published since the look at its number, it is handed back as ready.
void freeOlderSlot(FrameSlot& slot, std::uint64_t shownNumber) {
    SlotState state = slot.state.load(std::memory_order_acquire);
    if (state == SlotState::ready) {
        if (!slot.state.compare_exchange_strong(state, SlotState::shown,
                                                std::memory_order_acq_rel)) {
            return;  // the composer took it first
        }
        state = SlotState::shown;
        if (slot.number.load(std::memory_order_relaxed) > shownNumber) {
            slot.state.store(SlotState::ready, std::memory_order_release);
            return;
        }
    }
    if (state == SlotState::shown && slot.number.load(std::memory_order_relaxed) < shownNumber) {
        slot.state.store(SlotState::free, std::memory_order_release);
    }
}

}  // namespace

ViewRect viewRect(int windowWidth, int windowHeight, int frameWidth, int frameHeight,
                  int fullScreenMode, int smoothing) {
    if (windowWidth <= 0 || windowHeight <= 0 || frameWidth <= 0 || frameHeight <= 0) {
        return {};  // a minimised window: nothing to draw into
    }
    const ViewRect wholeWindow{0, 0, windowWidth, windowHeight, false};
    if (windowWidth == frameWidth && windowHeight == frameHeight) {
        return wholeWindow;
    }
    if (fullScreenMode == 0) {
        return {0, 0, frameWidth, frameHeight, false};
    }
    const bool linear = smoothing == 1;
    const float windowRatio = static_cast<float>(windowWidth) / static_cast<float>(windowHeight);
    const float frameRatio = static_cast<float>(frameWidth) / static_cast<float>(frameHeight);
    if (fullScreenMode == 2 && windowRatio != frameRatio) {
        if (windowRatio > frameRatio) {
            const int width = static_cast<int>(std::trunc(static_cast<float>(windowHeight) * frameRatio));
            return {windowWidth / 2 - width / 2, 0, width, windowHeight, linear};
        }
        const int height = static_cast<int>(std::trunc(static_cast<float>(windowWidth) / frameRatio));
        return {0, windowHeight / 2 - height / 2, windowWidth, height, linear};
    }
    return {0, 0, windowWidth, windowHeight, linear};
}

int takeSlotToShow(FrameSlots& slots) {
    for (;;) {
        int shown = -1;
        std::uint64_t shownNumber = 0;
        for (int i = 0; i < FrameSlots::slotCount; ++i) {
            const FrameSlot& slot = slots.slots[i];
            if (slot.state.load(std::memory_order_acquire) == SlotState::shown) {
                shown = i;
                shownNumber = slot.number.load(std::memory_order_relaxed);
            }
        }
        int found = -1;
        std::uint64_t foundNumber = 0;
        for (int i = 0; i < FrameSlots::slotCount; ++i) {
            const FrameSlot& slot = slots.slots[i];
            if (slot.state.load(std::memory_order_acquire) != SlotState::ready) {
                continue;
            }
            const std::uint64_t number = slot.number.load(std::memory_order_relaxed);
            if ((shown < 0 || number > shownNumber) && (found < 0 || number > foundNumber)) {
                found = i;
                foundNumber = number;
            }
        }
        if (found < 0) {
            return shown;
        }
        SlotState expected = SlotState::ready;
        // Fails only when the composer has just retaken the slot: look again.
        if (!slots.slots[found].state.compare_exchange_strong(expected, SlotState::shown,
                                                              std::memory_order_acq_rel)) {
            continue;
        }
        // The slot is ours now, and its number is final.
        foundNumber = slots.slots[found].number.load(std::memory_order_relaxed);
        for (int i = 0; i < FrameSlots::slotCount; ++i) {
            if (i != found) {
                freeOlderSlot(slots.slots[i], foundNumber);
            }
        }
        return found;
    }
}

ShowPlan planShowFrame(WindowDisplayState& state, FrameSlots& slots) {
    ShowPlan plan;
    const std::uint64_t latest = slots.latestNumber.load(std::memory_order_acquire);
    const int slotIndex = takeSlotToShow(slots);
    if (slotIndex < 0) {
        return plan;
    }
    const FrameSlot& slot = slots.slots[slotIndex];
    const std::uint64_t slotNumber = slot.number.load(std::memory_order_relaxed);
    const bool pending = state.pendingFullScreenMode != -1;
    if (latest == state.drawnNumber && slotIndex == state.drawnSlot && !pending &&
        !state.newSizeReported) {
        return plan;
    }
    plan.draw = true;
    plan.slot = slotIndex;
    plan.newPicture = slotIndex != state.drawnSlot || slotNumber != state.drawnSlotNumber;

    // Windowed, the client area is held at the frame size: a dragged border or
    // a maximised window springs back.
    const bool wrongSize = state.clientWidth != slot.width || state.clientHeight != slot.height;
    if (state.fullScreenMode == 0 && !pending && wrongSize) {
        plan.reshapeWindow = true;
    } else if (!state.resizeWaiting && pending) {
        // A change waits for the size report of a resize asked for earlier,
        // so that the window is not moved twice at once.
        if (state.pendingFullScreenMode > 0) {
            plan.enterFullScreen = state.fullScreenMode == 0;
        } else if (state.fullScreenMode != 0) {
            plan.reshapeWindow = true;
        }
        state.fullScreenMode = state.pendingFullScreenMode;
        state.pendingFullScreenMode = -1;
    }
    if (plan.reshapeWindow) {
        plan.reshapeWidth = slot.width;
        plan.reshapeHeight = slot.height;
        state.resizeWaiting = true;
    }

    plan.view = viewRect(state.clientWidth, state.clientHeight, slot.width, slot.height,
                         state.fullScreenMode, state.smoothing);
    state.shownWidth = slot.width;
    state.shownHeight = slot.height;
    state.drawnNumber = latest;
    state.drawnSlot = slotIndex;
    state.drawnSlotNumber = slotNumber;
    state.newSizeReported = false;
    return plan;
}

void noteClientSize(WindowDisplayState& state, int width, int height) {
    state.clientWidth = width;
    state.clientHeight = height;
    state.newSizeReported = true;
    state.resizeWaiting = false;
}

void requestFullScreenCycle(WindowDisplayState& state) {
    int mode = state.pendingFullScreenMode != -1 ? state.pendingFullScreenMode : state.fullScreenMode;
    if (mode == 2 && state.smoothing == 1) {
        mode = 0;  // smoothing stays 1 and is ignored while windowed
    } else if (state.smoothing == 0 && mode != 0) {
        state.smoothing = 1;
    } else {
        mode += 1;
        state.smoothing = 0;
    }
    // Back at the current mode, an earlier pending change is void: several
    // presses between two drawings must end where the same presses end
    // one drawing apart.
    state.pendingFullScreenMode = mode != state.fullScreenMode ? mode : -1;
}
