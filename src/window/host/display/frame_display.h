// The decisions of showing pictures in the window: which slot to show, whether
// anything is new, the window size and full-screen changes to ask for, and
// where the picture goes. No drawing here; everything runs on the windowThread.
#pragma once

#include <cstdint>

#include "window/host/display/frame_composer.h"

// The window's display state; the windowThread's alone.
struct WindowDisplayState {
    // 0 windowed, 1 full screen stretched, 2 full screen with square pixels.
    int fullScreenMode = 0;
    // The mode asked for by Alt+Enter and not yet entered; -1 none.
    int pendingFullScreenMode = -1;
    // 1: linear filtering when stretched in full screen; 0: nearest pixel.
    int smoothing = 0;
    // The window's client size as last reported by the window library.
    int clientWidth = frameWidth;
    int clientHeight = frameHeight;
    // A size report arrived since the last drawing.
    bool newSizeReported = false;
    // A window resize was asked for and its size report has not arrived yet.
    bool resizeWaiting = false;
    // The frame size last shown.
    int shownWidth = frameWidth;
    int shownHeight = frameHeight;
    // The composer's latest number when the window was last drawn.
    std::uint64_t drawnNumber = 0;
    // The slot, and that slot's frame number, last drawn; -1 before the first.
    int drawnSlot = -1;
    std::uint64_t drawnSlotNumber = 0;
    // Set while a showFrame runs, so that a nested display callback returns.
    bool showing = false;
};

// Where the picture goes in the window, in window pixels from the top-left
// corner (OpenGL's viewport counts from the bottom: y_gl = H - y - height).
struct ViewRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool linearFiltering = false;  // false: nearest pixel
    bool operator==(const ViewRect&) const = default;
};

// The rectangle for a frame of w x h in a window of W x H, for a fullScreenMode
// and smoothing: windowed, the picture at its own size in the top-left corner;
// full screen, stretched over the window (mode 1) or, in mode 2, to the largest
// centred rectangle with square pixels. Linear filtering only when stretched
// and smoothing is 1. A window of equal size gets the whole window, nearest.
// An empty window (a side of 0 or less) gets an empty rectangle.
ViewRect viewRect(int windowWidth, int windowHeight, int frameWidth, int frameHeight,
                  int fullScreenMode, int smoothing);

// The slot to show now: the ready slot with the highest number above the shown
// slot's, which becomes shown while every older ready or shown slot is freed;
// else the shown slot again. -1 when there is no picture at all.
int takeSlotToShow(FrameSlots& slots);

// What showFrame must do this time.
struct ShowPlan {
    // False: nothing is new; return at once (and everything below is unset).
    bool draw = false;
    // The slot whose pixels to draw, and whether it differs from the last drawn.
    int slot = -1;
    bool newPicture = false;
    // Give the window a client area of reshapeWidth x reshapeHeight
    // (glutReshapeWindow), which also leaves full screen, and ask for a
    // redisplay (glutPostRedisplay).
    bool reshapeWindow = false;
    int reshapeWidth = 0;
    int reshapeHeight = 0;
    // Enter full screen (glutFullScreen).
    bool enterFullScreen = false;
    // Clear the window to black and draw the picture here.
    ViewRect view;
};

// Everything of showFrame but the drawing: takes the slot to show, decides
// whether anything is new, keeps a windowed client area at the frame size,
// applies a pending full-screen change, and records the drawing as done.
// The caller draws plan.view and swaps buffers unless paused. The caller
// also keeps state.showing set around the call and the drawing.
ShowPlan planShowFrame(WindowDisplayState& state, FrameSlots& slots);

// The reshape callback: the window's client area is now width x height.
void noteClientSize(WindowDisplayState& state, int width, int height);

// Alt+Enter: the next display state. From the start, successive calls give
// full screen stretched, stretched and smoothed, square pixels, square pixels
// and smoothed, windowed, and the same five again. Takes effect at the next
// showFrame through pendingFullScreenMode.
void requestFullScreenCycle(WindowDisplayState& state);
