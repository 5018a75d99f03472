// Whole records that both channels hold in memory are converted in one
// sweep, with the result the numbered steps give value by value: the same
// bytes, the same positions. A sweep never raises anything and ends at
// whatever the steps must handle themselves: an event (a pause, a stop), the
// edge of what is in memory, a record the steps must look at. What it left
// is then done by the steps, which fetch the next bytes and report any
// failure at their own step; the sweep takes over again after.
#pragma once

#include "converter/conversion_state.h"
#include "converter/program_context.h"

#include <cstdint>

struct Sweep {
    const std::uint8_t* from = nullptr;
    std::uint8_t* to = nullptr;
    std::int64_t length = 0; // bytes both sides can move
};

// What both channels hold at the two positions; empty while an event waits.
Sweep startSweep(ProgramContext& context, const ConversionState& state);
// The channels and positions move past the bytes swept; the progress hook
// hears of it.
void endSweep(ProgramContext& context, ConversionState& state, std::int64_t bytes);
bool eventWaiting(const ProgramContext& context);
