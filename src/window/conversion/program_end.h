// The two halves of the end of the process: the end prompt that the program
// thread shows after the last step, and the exit sequence the display loop
// runs when the process is to end.
#pragma once

#include "window/conversion/program_context.h"

inline constexpr const char* endPromptText = "Press any key to continue";

// Closes the channels, shows the end prompt on row 25, waits for a fresh key
// and asks the host to end the process. Never returns.
[[noreturn]] void endProgram(ProgramContext& context);

// Tells the program thread to stop, waits until it has, and closes the
// channels. The caller then ends the process with exit code 0.
void exitSequence(ProgramContext& context);
