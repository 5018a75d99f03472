// Converts a body by the layout its header describes: the elements in
// header order, every value by its own size, every list by its own count,
// and whatever follows the last element copied as it is.
#pragma once

#include "window/conversion/conversion_state.h"
#include "window/conversion/program_context.h"

// The header read as a well-formed binary PLY header (state.header).
void LayoutBodyPass(ProgramContext& context, ConversionState& state);

// The rest of the input copied unchanged, up to its end: the body of a file
// that needs no conversion, or the bytes after the last element.
void CopyRestPass(ProgramContext& context, ConversionState& state);
