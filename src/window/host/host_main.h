// The process's start: sets up the host, starts the program thread and the
// display loop, opens the console window and runs its event loop for good.
#pragma once

// Called by the process entry with the arguments as received; they go to
// the window library untouched. Never returns: the process ends with exit
// code 0 through the exit sequence or a critical error, or with 1 when the
// display offers no suitable mode (or there is no display at all).
[[noreturn]] void hostMain(int argc, char** argv);
