// Copies the vertex and face records after the header, reversing every
// 4-byte value and copying each face's count byte as it is.
#pragma once

#include "window/conversion/conversion_state.h"
#include "window/conversion/program_context.h"

// Named as a pass, not a verb: the step range 218-286 of the conversion.
void BodyPass(ProgramContext& context, ConversionState& state);
