// The console window's callbacks: showing the newest picture, the redisplay
// tick, the keyboard, the size reports and the mouse. Window thread only.
#pragma once

#include "window/host/host_state.h"

// Registers every callback on the current window and arms the first
// redisplay tick. host must outlive the window.
void registerConsoleWindowCallbacks(HostState& host);
