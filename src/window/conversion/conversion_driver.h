// The conversion: banner, the two prompts, opening the files, the header
// pass, the count check, the summary, the body pass, closing and the end
// prompt, each a numbered step. Runs on the program thread.
#pragma once

#include "window/conversion/conversion_state.h"
#include "window/conversion/program_context.h"

// The name after "Software by " on the first row.
inline constexpr const char* authorCredit = "the plyswap developers";

enum class ChannelConversionEnd {
    finished,          // the body was converted or copied and both channels closed
    firstLineRejected, // line 1 was not "ply"
    countsMissing,     // the window's count check found no vertex or no face count
};

// Steps 105 to 300 on channels 12 and 13, already open: the header pass,
// the count check, the summary, the body pass and the closing. Channels
// still open when it returns are left to the caller.
ChannelConversionEnd convertChannels(ProgramContext& context, ConversionState& state);

// Never returns normally: it ends in the end prompt or in a stop of the
// program thread, both of which unwind with ProgramThreadStop.
void runConversion(ProgramContext& context);
