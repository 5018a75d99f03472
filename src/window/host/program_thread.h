// The programThread: the conversion from its first step to its end. Runs on
// a thread of its own, started at start-up before the window exists.
#pragma once

#include "window/host/host_state.h"

// Sets the floating-point unit to extended precision, installs the handler
// that turns an arithmetic fault into the critical error, makes sure written
// bytes reach the system before a critical error ends the process, and runs
// the conversion. Returns once the host has stopped the thread.
void runProgramThread(HostState& host);
