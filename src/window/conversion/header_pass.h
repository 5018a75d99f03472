// Copies the header byte by byte to the output, rewriting line 2 with the
// opposite byte order and taking the counts from lines at fixed columns.
#pragma once

#include "window/conversion/conversion_state.h"
#include "window/conversion/program_context.h"

enum class HeaderOutcome {
    complete,        // "end_header" was copied, or the input ended
    firstLineRejected,
};

// Named as a pass, not a verb: the step range 114-203 of the conversion.
HeaderOutcome HeaderPass(ProgramContext& context, ConversionState& state);
