// The conversion: banner, the two prompts, opening the files, the header
// pass, the count check, the summary, the body pass, closing and the end
// prompt, each a numbered step. Runs on the program thread.
#pragma once

#include "converter/conversion_state.h"
#include "converter/program_context.h"

// The name after "Software by " on the first row.
inline constexpr const char* authorCredit = "the plyswap developers";

// Never returns normally: it ends in the end prompt or in a stop of the
// program thread, both of which unwind with ProgramThreadStop.
void runConversion(ProgramContext& context);
