// The flags that the window thread, the display loop and the program thread
// use to hand the process's life over to each other. Each one has exactly one
// writer (named below) and is polled by the other side with short sleeps.
#pragma once

#include <atomic>

struct HostFlags {
    // Set by the window thread when the user asks to close the window;
    // polled by the display loop, which then runs the exit sequence.
    std::atomic<bool> closeRequested{false};
    // Set by the program thread (end of the run, No in the error dialog) or
    // by the window thread (Ctrl+Break); polled by the display loop.
    std::atomic<bool> exitRequested{false};
    // Set once by the display loop when the exit sequence begins; polled by
    // the program thread while it waits for keys, pauses or is stopped.
    std::atomic<bool> stopping{false};
    // Set by the window thread on Pause and cleared by it at the next key;
    // read by the program thread at step ends and by the window's display.
    std::atomic<bool> paused{false};
    // Set by the program thread when it has stopped for good; polled by the
    // display loop before it closes the channels and ends the process.
    std::atomic<bool> programStopped{false};
};

static_assert(std::atomic<bool>::is_always_lock_free);
