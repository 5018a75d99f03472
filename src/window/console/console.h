// Console: what printing and reply reading act on: the visible screen, the
// current output target (the visible screen, or a scratch copy while a reply
// is rebuilt), the key queue and the error state. Program thread only.
#pragma once

#include "window/console/key_queue.h"
#include "window/console/text_screen.h"

struct ErrorState;

struct Console {
    Console(TextScreen& visibleScreen, KeyQueue& keyQueue, ErrorState& errorState)
        : visible(visibleScreen), target(&visibleScreen), keys(keyQueue), errors(errorState) {}

    TextScreen& visible;
    TextScreen* target;
    KeyQueue& keys;
    ErrorState& errors;
    // How the bell (250 ms) and the reply poll (10 ms) sleep; tests may
    // replace it. Null means a real sleep.
    void (*sleepMs)(int milliseconds) = nullptr;
};
